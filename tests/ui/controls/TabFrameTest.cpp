// The tab frame: pages and their ids, switching by mouse and keys, scrolling
// the strip, removal, titles, and the cross-fade run by another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Records the sprite messages it gets and the alpha of every cross-fade frame.
class CRecordingTabFrame : public CSTabFrame {
public:
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        codes.push_back(message->code);
        return CSTabFrame::OnSpriteMessage(message);
    }
    void BlendTransition(const Bitmap32* first, const Bitmap32* second, const plat::Rect& rect) override {
        alphas.push_back(m_nTransitionAlpha);
        CSTabFrame::BlendTransition(first, second, rect);
    }
    size_t Count(uint32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }

    std::vector<uint32_t> codes;
    std::vector<int32_t> alphas;  // under the draw locks
};

// A page that can refuse to be shown and counts its activations.
class CTestPage : public CSTabPage {
public:
    explicit CTestPage(const char16_t* title) : CSTabPage(title) {}
    bool OnActivate() override {
        ++activations;
        return accept;
    }
    void OnDeactivate() override { ++deactivations; }
    bool accept = true;
    int activations = 0;
    int deactivations = 0;
};

// A page that lays out a child of its own whenever it is placed.
class CLayoutPage : public CSTabPage {
public:
    CLayoutPage() : CSTabPage(u"Layout") {}
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
        CSTabPage::SetRect(x, y, width, height);
        childWidth = width - 10;
    }
    int32_t childWidth = 0;
};

class TabFrameTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        frame = std::make_unique<CRecordingTabFrame>();
        ASSERT_TRUE(frame->Create(page.get(), nullptr, 40, plat::Rect{20, 20, 620, 420}, 0));
        page->AddChild(frame.get());
        frame->SetRect(20, 20, 600, 400);
    }
    void TearDown() override {
        SetAnimationSetting(1);
        // A removed page is no longer registered, so the window cannot forget it: pages go first.
        pages.clear();
        frame.reset();
        ControlsFixture::TearDown();
    }
    CTestPage* Add(const char16_t* title) {
        pages.push_back(std::make_unique<CTestPage>(title));
        const int32_t index = frame->AddPage(pages.back().get());
        EXPECT_EQ(index, frame->PageCount() - 1);
        return pages.back().get();
    }
    // The middle of a tab in client pixels.
    plat::Point TabPoint(int32_t index) {
        int32_t l = 0, r = 0;
        frame->GetTabExtent(index, &l, &r);
        return driver->ClientPoint(frame.get(), {frame->m_nTabLeft + (l + r) / 2 - frame->m_nShownScroll, 16});
    }
    void ClickTab(int32_t index) {
        const plat::Point p = TabPoint(index);
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        driver->Frames(1);
    }
    std::vector<bool> Visible() const {
        std::vector<bool> v;
        for (const auto& p : pages)
            v.push_back(p->m_bVisible.load() != 0);
        return v;
    }

    // Renders on a thread of its own while this one, the user-interface
    // thread, waits in the window's sleep. Every frame is at the switch's own
    // start time: the fade then advances by its frame steps alone. The fake
    // clock races ahead in the waiting sleeps, and a free-running count of
    // frames could pass the switch's end before its second step on a busy
    // machine.
    class FadeRenderer {
    public:
        explicit FadeRenderer(TabFrameTest& test)
            : thread_([this, &test] {
                  while (!stop_.load()) {
                      uint32_t at;
                      {
                          std::lock_guard<plat::CRecursiveLock> lock(test.window->FrameLock());
                          at = uint32_t(test.frame->m_nStartTick);
                      }
                      test.window->RenderFrame(at);
                  }
              }) {}
        ~FadeRenderer() { Stop(); }
        void Stop() {
            stop_ = true;
            if (thread_.joinable())
                thread_.join();
        }

    private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };

    std::unique_ptr<CRecordingTabFrame> frame;
    std::vector<std::unique_ptr<CTestPage>> pages;
};

TEST_F(TabFrameTest, FirstPageIsCurrentAndIdsAreNeverReused) {
    Add(u"Album");
    Add(u"Enlarge");
    Add(u"Print");
    EXPECT_EQ(frame->Current(), 0);
    EXPECT_EQ(Visible(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(pages[0]->m_nId, 1000);
    EXPECT_EQ(pages[1]->m_nId, 1001);
    EXPECT_EQ(pages[2]->m_nId, 1002);
    EXPECT_EQ(pages[1]->m_rect.top, 34);
    EXPECT_EQ(pages[1]->Height(), 400 - 34);
    frame->RemovePage(pages[2].get());
    Add(u"Again");
    EXPECT_EQ(pages[3]->m_nId, 1003);
    EXPECT_EQ(frame->AddPage(pages[1].get()), 1);  // already held
}

TEST_F(TabFrameTest, ClickingTabsSwitchesOnlyWhenAllowed) {
    Add(u"Album");
    Add(u"Enlarge");
    driver->Frames(1);
    page->events.clear();
    ClickTab(0);  // the current tab
    EXPECT_EQ(pages[0]->activations, 1);
    EXPECT_TRUE(Messages(SM_PAGE_SELECTED).empty());
    ClickTab(1);
    EXPECT_EQ(frame->Current(), 1);
    EXPECT_EQ(Visible(), (std::vector<bool>{false, true}));
    ASSERT_EQ(Messages(SM_PAGE_SELECTED).size(), 1u);
    EXPECT_EQ(Messages(SM_PAGE_SELECTED)[0].wparam, 1u);
    EXPECT_EQ(pages[0]->deactivations, 1);
    // Not allowed: no hit, no hand, no switch; a forced switch still works.
    frame->m_bSwitchAllowed = 0;
    const plat::CCursor* hand = UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(plat::IDC_HAND);
    driver->MoveTo({5, 5});
    ClickTab(0);
    EXPECT_EQ(frame->Current(), 1);
    EXPECT_NE(wnd->ShownCursor(), hand);
    EXPECT_FALSE(frame->SelectPage(pages[0].get(), false));
    EXPECT_TRUE(frame->SelectPage(pages[0].get(), true));
    EXPECT_EQ(frame->Current(), 0);
    // A page that refuses changes nothing.
    frame->m_bSwitchAllowed = 1;
    pages[1]->accept = false;
    EXPECT_FALSE(frame->SelectPage(pages[1].get(), false));
    EXPECT_EQ(frame->Current(), 0);
    EXPECT_EQ(Visible(), (std::vector<bool>{true, false}));
}

TEST_F(TabFrameTest, ArrowKeysStopAtTheEnds) {
    Add(u"One");
    Add(u"Two");
    Add(u"Three");
    struct Case {
        int32_t key, from, to;
    } cases[] = {
        {plat::VK_LEFT, 0, 0}, {plat::VK_UP, 0, 0},    {plat::VK_RIGHT, 0, 1}, {plat::VK_DOWN, 1, 2},
        {plat::VK_RIGHT, 2, 2}, {plat::VK_LEFT, 2, 1}, {65, 1, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(frame->SelectPage(pages[size_t(c.from)].get(), true));
        const int before = pages[size_t(c.to)]->activations;
        frame->OnKeyDown(c.key, 1, 0);
        EXPECT_EQ(frame->Current(), c.to) << c.key << " from " << c.from;
        EXPECT_EQ(pages[size_t(c.to)]->activations, before + (c.from != c.to ? 1 : 0));
    }
}

TEST_F(TabFrameTest, RightScrollButtonNeedsThreePagesAndScrollingShowsTheLeftOne) {
    frame->SetRect(20, 20, 300, 400);  // a tab area of 242 pixels
    Add(u"A long title for the first");
    Add(u"A long title for the second");
    driver->Frames(2);
    int32_t l = 0, r = 0;
    frame->GetTabExtent(1, &l, &r);
    ASSERT_GT(r, frame->m_nTabRight - frame->m_nTabLeft) << "the titles must overflow";
    EXPECT_FALSE(frame->m_rightButton.m_bVisible.load());
    EXPECT_FALSE(frame->m_leftButton.m_bVisible.load());
    Add(u"Third");
    driver->Frames(2);
    EXPECT_TRUE(frame->m_rightButton.m_bVisible.load());
    driver->Click(&frame->m_rightButton);
    driver->Frames(2);
    frame->GetTabExtent(0, &l, &r);
    EXPECT_EQ(frame->m_nTargetScroll, r);
    EXPECT_EQ(frame->m_nShownScroll, r);
    EXPECT_TRUE(frame->m_leftButton.m_bVisible.load());
    driver->Click(&frame->m_leftButton);
    driver->Frames(2);
    EXPECT_EQ(frame->m_nTargetScroll, 0);
    EXPECT_FALSE(frame->m_leftButton.m_bVisible.load());
    int32_t unset = 77;
    frame->GetTabExtent(3, &unset, &unset);
    EXPECT_EQ(unset, 77);
    frame->GetTabExtent(-1, &l, &r);
    EXPECT_EQ(l, -1);
    EXPECT_EQ(r, -1);
}

TEST_F(TabFrameTest, RemovingPages) {
    struct Case {
        const char* what;
        std::vector<int> selects;  // pages selected in turn after adding A, B, C, D
        int removed;
        int current;               // afterwards, as an index of the remaining pages
        const char16_t* shown;
    } cases[] = {
        {"current with a remembered previous page", {0, 2}, 2, 0, u"A"},
        {"current whose previous page is the removed one's neighbour", {1, 2}, 2, 1, u"B"},
        {"current without a previous page", {3}, 3, 2, u"C"},
        {"current with a remembered page behind it", {3, 1}, 1, 2, u"D"},
        {"a page before the current one", {2}, 1, 1, u"C"},
        {"a page after the current one", {1}, 3, 1, u"B"},
        {"the current first page", {0}, 0, 0, u"B"},
        {"the first page, not current", {2}, 0, 1, u"C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : pages)
            frame->RemovePage(p.get());
        pages.clear();
        for (const char16_t* t : {u"A", u"B", u"C", u"D"})
            Add(t);
        frame->m_nPrevious = -1;
        for (int s : c.selects)
            frame->SelectPage(pages[size_t(s)].get(), true);
        if (c.selects.size() == 1 && c.selects[0] != 0)
            frame->m_nPrevious = -1;
        driver->Frames(1);
        page->events.clear();
        CTestPage* removed = pages[size_t(c.removed)].get();
        frame->RemovePage(removed);
        EXPECT_EQ(frame->PageCount(), 3);
        EXPECT_TRUE(removed->m_bClosing.load());
        EXPECT_EQ(removed->m_pParent, nullptr);
        EXPECT_EQ(frame->Current(), c.current);
        CSTabPage* current = frame->Page(frame->Current());
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(std::u16string(current->Title()), c.shown);
        EXPECT_TRUE(current->m_bVisible.load());
        int shownCount = 0;
        for (int32_t i = 0; i < frame->PageCount(); ++i)
            shownCount += frame->Page(i)->m_bVisible.load() ? 1 : 0;
        EXPECT_EQ(shownCount, 1);
    }
    frame->RemovePage(nullptr);
    EXPECT_EQ(frame->PageCount(), 3);
}

TEST_F(TabFrameTest, ResizingTheFrameLaysOutEachPage) {
    CLayoutPage layout;
    ASSERT_GE(frame->AddPage(&layout), 0);
    frame->SetRect(20, 20, 500, 300);
    EXPECT_EQ(layout.Width(), 500);
    EXPECT_EQ(layout.childWidth, layout.Width() - 10);
    frame->RemovePage(&layout);
}

TEST_F(TabFrameTest, AnimationsOffSwitchAtOnceAndNotify) {
    Add(u"Album");
    Add(u"Enlarge");
    driver->Frames(1);
    page->events.clear();
    frame->codes.clear();
    ASSERT_TRUE(frame->SelectPage(pages[1].get(), false));
    EXPECT_EQ(Visible(), (std::vector<bool>{false, true}));
    EXPECT_FALSE(frame->m_oldImage.HasPixels());
    EXPECT_FALSE(frame->m_newImage.HasPixels());
    driver->Frames(2);
    EXPECT_TRUE(frame->alphas.empty());
    EXPECT_EQ(frame->Count(SM_REFRESH), 1u);
    EXPECT_EQ(Messages(SM_PAGE_SELECTED).size(), 1u);
}

TEST_F(TabFrameTest, PageThatCannotBePhotographedIsSwitchedToAtOnce) {
    frame->SetRect(20, 20, 600, 30);  // no room below the header: no snapshot can be made
    Add(u"Album");
    Add(u"Enlarge");
    SetAnimationSetting(1);
    driver->Frames(1);
    page->events.clear();
    ASSERT_TRUE(frame->SelectPage(pages[1].get(), false));
    EXPECT_EQ(frame->Current(), 1);
    EXPECT_EQ(Visible(), (std::vector<bool>{false, true}));
    EXPECT_EQ(frame->m_nAnimState & CSTabFrame::kAnimSwitch, 0);
    driver->Frames(1);
    EXPECT_TRUE(frame->alphas.empty());
    EXPECT_EQ(Messages(SM_PAGE_SELECTED).size(), 1u);
}

TEST_F(TabFrameTest, IconTitles) {
    OwnedBitmap32 icon;
    ASSERT_TRUE(LoadSkinPicture(&icon, u"left.png"));
    CSTabPage textOnly(u"Album");
    ASSERT_TRUE(textOnly.Create(page.get(), nullptr, 1, {0, 0, 10, 10}, 0));
    const uint32_t tw = textOnly.m_titleImage.width, th = textOnly.m_titleImage.height;
    struct Case {
        const char16_t* title;
        int32_t added;
        uint32_t width, height;
    } cases[] = {
        {u"icon:[left.png]Album", 0, icon.width + 5 + tw, std::max(icon.height, th)},
        {u"icon:[left.png]", 0, icon.width, icon.height},
        {u"icon:[left.pngAlbum", -1, 0, 0},
        {u"icon:[nothing-here.png]Album", -1, 0, 0},
        {u"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.title));
        CSTabFrame own;
        ASSERT_TRUE(own.Create(page.get(), nullptr, 41, plat::Rect{0, 0, 300, 200}, 0));
        CSTabPage tab(c.title);
        EXPECT_EQ(own.AddPage(&tab), c.added);
        if (c.added == 0) {
            EXPECT_EQ(tab.m_titleImage.width, c.width);
            EXPECT_EQ(tab.m_titleImage.height, c.height);
            // The icon's own pixels, then a transparent gap before the text.
            const uint32_t y = icon.height / 2;
            EXPECT_EQ(tab.m_titleImage.Row32(y)[icon.width / 2], icon.Row32(y)[icon.width / 2]);
            if (c.width > icon.width) {
                EXPECT_EQ(tab.m_titleImage.Row32(y)[icon.width + 2], 0u);
            }
        }
        own.Release(0);
    }
}

TEST_F(TabFrameTest, BlendRunsFromTheOldPageToTheNewOneInBothDirections) {
    Add(u"Album");
    OwnedBitmap32 older, newer;
    ASSERT_TRUE(older.Create(4, 4));
    ASSERT_TRUE(newer.Create(4, 4));
    std::fill(older.Row32(0), older.Row32(0) + 16, SkinPixel(200, 100, 0));
    std::fill(newer.Row32(0), newer.Row32(0) + 16, SkinPixel(0, 100, 255));
    std::lock_guard<plat::CRecursiveLock> lock(window->FrameLock());
    frame->m_nTransitionAlpha = 96;
    for (int direction : {0, 1}) {
        frame->m_bNewOnLeft = direction;
        if (direction)
            frame->CSTabFrame::BlendTransition(&newer, &older, {10, 50, 14, 54});
        else
            frame->CSTabFrame::BlendTransition(&older, &newer, {10, 50, 14, 54});
        const uint32_t p = frame->m_backBuffer.Row32(52)[12];
        EXPECT_EQ(p, SkinPixel((200 * 159) / 255, 100, (255 * 96) / 255)) << direction;
    }
}

// The cross-fade: another thread renders while this one, the user-interface
// thread, waits in the window's sleep.
TEST_F(TabFrameTest, CrossFadeRunsOnTheRenderThreadWhileTheInterfaceWaits) {
    Add(u"Album");
    Add(u"Enlarge");
    Add(u"Print");
    driver->Frames(1);
    SetAnimationSetting(1);
    FadeRenderer render(*this);
    struct Step {
        int to;
    } steps[] = {{2}, {0}, {1}};
    for (const Step& s : steps) {
        {
            std::lock_guard<plat::CRecursiveLock> lock(window->FrameLock());
            frame->alphas.clear();
        }
        ASSERT_TRUE(frame->SelectPage(pages[size_t(s.to)].get(), false));
        std::lock_guard<plat::CRecursiveLock> lock(window->FrameLock());
        EXPECT_EQ(frame->alphas, (std::vector<int32_t>{64, 96, 128, 160, 192, 224})) << s.to;
        EXPECT_EQ(frame->m_nTransitionAlpha, 255);
        EXPECT_EQ(frame->m_nAnimState, 0);
        EXPECT_EQ(frame->Current(), s.to);
        EXPECT_TRUE(pages[size_t(s.to)]->m_bVisible.load());
    }
    render.Stop();
    frame->codes.clear();
    page->events.clear();
    wnd->DispatchPending();
    EXPECT_EQ(frame->Count(SM_REFRESH), 3u);
    ASSERT_EQ(Messages(SM_PAGE_SELECTED).size(), 3u);
    EXPECT_EQ(Messages(SM_PAGE_SELECTED)[2].wparam, 1u);
    EXPECT_EQ(Visible(), (std::vector<bool>{false, true, false}));
}

// After a fade the frame's own pixels under the pages are its background
// again, not the fade's last blend, which a page's translucent parts show.
TEST_F(TabFrameTest, NoTraceOfTheFadeStaysUnderTheNewPage) {
    Add(u"Album");
    Add(u"Enlarge");
    auto block = AddChild(pages[0].get(), plat::Rect{10, 60, 110, 160}, uitest::Bgra(250, 20, 20, 255));
    driver->Frames(1);
    plat::Point at{50, 50};  // the block's middle, in the frame's pixels
    block->PointToWindow(at);
    frame->PointFromWindow(at);
    const uint32_t before = frame->m_backBuffer.Row32(uint32_t(at.y))[at.x];
    SetAnimationSetting(1);
    FadeRenderer render(*this);
    ASSERT_TRUE(frame->SelectPage(pages[1].get(), false));
    render.Stop();
    driver->Frames(1);
    EXPECT_EQ(frame->m_backBuffer.Row32(uint32_t(at.y))[at.x], before);
    block->Detach();
}

// The program's own arrangement: an SDL window (the dummy driver here) whose
// render thread composes while the user-interface thread waits in the window's
// sleep, which presents what the render thread drew.
TEST(TabFrameSdl, CrossFadePresentsItsFramesWhileTheInterfaceWaits) {
    std::unique_ptr<plat::CWindow> wnd = plat::CreateSdlWindow();
    ASSERT_TRUE(wnd);
    auto window = std::make_unique<CRenderWindow>();
    plat::WindowOptions options;
    options.width = 640;
    options.height = 480;
    ASSERT_TRUE(window->Create(wnd.get(), options));
    window->SetReady(true);
    SetAnimationSetting(1);
    CRecordingTabFrame frame;
    ASSERT_TRUE(frame.Create(nullptr, window.get(), 50, plat::Rect{0, 0, 600, 400}, 1));
    window->AddTopLevelSprite(&frame);
    frame.SetRect(0, 0, 600, 400);
    CSTabPage first(u"First"), second(u"Second");
    ASSERT_EQ(frame.AddPage(&first), 0);
    ASSERT_EQ(frame.AddPage(&second), 1);
    wnd->Sleep(100);
    const uint64_t presented = wnd->PresentCount();
    ASSERT_TRUE(frame.SelectPage(&second, false));
    {
        std::lock_guard<plat::CRecursiveLock> lock(window->FrameLock());
        EXPECT_EQ(frame.alphas, (std::vector<int32_t>{64, 96, 128, 160, 192, 224}));
    }
    // The fade is shown while the interface waits, not only at its end. A busy
    // machine may wake the waiting thread after two frames were drawn; it then
    // shows the newer one, so not every step is sure to be presented.
    EXPECT_GE(wnd->PresentCount(), presented + 3);
    EXPECT_TRUE(second.m_bVisible.load());
    EXPECT_FALSE(first.m_bVisible.load());
    frame.Detach();
    window.reset();  // joins the render thread
}

}  // namespace
