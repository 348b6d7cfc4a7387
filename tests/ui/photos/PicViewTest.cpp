// The picture view: fitting, zoom steps and menu, the navigator, dragging,
// notices to the owner and a source resized while the render thread draws.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ui/controls/DrawLock.h"
#include "ui/photos/PicView.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

// A picture filled with one colour.
void Fill(Bitmap32& b, uint32_t w, uint32_t h, uint32_t colour) {
    // A failed assertion leaves only this helper, not the test that called it, so the caller goes
    // on with whatever the bitmap then holds.
    ASSERT_TRUE(b.Create(w, h));
    std::fill_n(b.Row32(0), size_t(w) * h, colour);
}

// What a view reported, copied out of the message so that it can be checked after the message is
// gone; data is compared with the view that sent it.
struct Notice {
    uint64_t word;
    uint64_t lparam;
    void* data;
};

class CNoticePage : public uitest::CFillSprite {
public:
    // Records the notice first and then hands the message on, so the base class still handles
    // every code.
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        if (m->code == SM_VIEW_CHANGED)
            notices.push_back({m->wparam, m->lparam, m->data});
        return CFillSprite::OnSpriteMessage(m);
    }
    std::vector<Notice> notices;
};

// Views are children of a page that records their notices. The picture is a member of the fixture,
// so it is destroyed only after TearDown has freed the views that draw from it.
class PicViewTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        holder = AddChild<CNoticePage>(page.get(), plat::Rect{0, 0, 1000, 660});
    }
    // The order matters: the views leave their parent before they are freed, and the parent goes
    // before the base fixture takes down the page that holds it.
    void TearDown() override {
        for (auto& v : views)
            v->Detach();
        views.clear();
        holder.reset();
        ControlsFixture::TearDown();
    }
    // The fixture owns the view, so the returned pointer holds until TearDown. Its area for the
    // picture is 8 less in width and 39 less in height: 500 x 409 gives 492 x 370.
    CSPicView* View(int32_t width, int32_t height) {
        auto v = std::make_unique<CSPicView>();
        EXPECT_TRUE(v->Create(holder.get(), nullptr, 7, plat::Rect{0, 0, width, height}, 0));
        holder->AddChild(v.get());
        v->SetRect(0, 0, width, height);
        views.push_back(std::move(v));
        return views.back().get();
    }
    void Frames(int n = 2) { driver->Frames(n); }
    uint64_t Notices(uint64_t word) const {
        uint64_t n = 0;
        for (const Notice& e : holder->notices)
            n += e.word == word;
        return n;
    }

    std::unique_ptr<CNoticePage> holder;
    std::vector<std::unique_ptr<CSPicView>> views;
    OwnedBitmap32 picture;
};

TEST_F(PicViewTest, SmallPictureShowsAtRealSizeCentredAndCannotBeDragged) {
    CSPicView* view = View(400, 300);
    Fill(picture, 100, 50, 0xFF2040C0u);
    view->SetImage(&picture, u"small");
    Frames();
    // The picture would fit at 3.92 times its size (392 / 100), but fitting does not enlarge
    // beyond 1.
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    // Area {4, 35, 396, 296}: 392 x 261.
    EXPECT_EQ(view->m_pictureRect.left, 4 + (392 - 100) / 2);
    // Whole-number division rounds the odd margin down: 211 / 2 is 105, so the top is 140.
    EXPECT_EQ(view->m_pictureRect.top, 35 + (261 - 50) / 2);
    EXPECT_EQ(view->m_pictureRect.right - view->m_pictureRect.left, 100);
    EXPECT_EQ(view->m_backBuffer.Row32(uint32_t(view->m_pictureRect.top + 5))[view->m_pictureRect.left + 5],
              0xFF2040C0u);
    // The label reads "100%": its width is the text's plus 20.
    OwnedBitmap32 text;
    // The expected width is measured by rendering the same text with the same skin images, so the
    // check does not depend on the glyph sizes.
    ASSERT_TRUE(RenderText(UIResources().skinImages, u"100%", &text, nullptr, 0, 0, nullptr));
    EXPECT_EQ(view->m_labelImage.width, text.width + 20);
    EXPECT_EQ(view->m_labelImage.height, 24u);
    const plat::Point at{view->m_pictureRect.left + 10, view->m_pictureRect.top + 10};
    view->OnLButtonDown(at, 0);
    // The whole picture is in view, so a press on it has nothing to move and starts no drag.
    EXPECT_EQ(view->m_bDragging, 0);
    view->OnLButtonUp(at, 0);
}

TEST_F(PicViewTest, SixteenBitSourceIsDrawnAndClearsTheEightBitOne) {
    CSPicView* view = View(400, 300);
    Fill(picture, 10, 10, 0xFFFFFFFFu);
    view->SetImage(&picture, nullptr);
    OwnedBitmap64 deep;
    ASSERT_TRUE(deep.Create(20, 20));
    // Four 16-bit channels for each pixel: 1600 values, all at full scale, which must come out as
    // opaque white in the 8-bit back buffer.
    std::fill_n(deep.pixels, size_t(20) * 20 * 4, uint16_t(0xFFFF));
    view->SetImage16(&deep, u"deep");
    EXPECT_EQ(view->m_pImage, nullptr);
    Frames();
    // A copy, because the same spot is looked at again once the source has been cleared.
    const plat::Rect r = view->m_pictureRect;
    EXPECT_EQ(r.right - r.left, 20);
    EXPECT_EQ(view->m_backBuffer.Row32(uint32_t(r.top + 3))[r.left + 3], 0xFFFFFFFFu);
    // Clearing the 16-bit source leaves only the background.
    view->SetImage16(nullptr, nullptr);
    EXPECT_FALSE(view->HasSource());
    Frames();
    EXPECT_EQ(view->m_backBuffer.Row32(uint32_t(r.top + 3))[r.left + 3], SkinColour(kSkinText));
}

TEST_F(PicViewTest, ZoomSteps) {
    CSPicView* view = View(500, 409);
    Fill(picture, 1000, 1000, 0xFF808080u);
    view->SetImage(&picture, nullptr);
    Frames();
    // Area 492 x 370: the fit is 0.37; the wheel over the picture steps from it.
    ASSERT_DOUBLE_EQ(view->Zoom(), 0.37);
    const plat::Point over{view->m_pictureRect.left + 5, view->m_pictureRect.top + 5};
    // 120 is one notch of the wheel. The fitted zoom is not itself a step, so zooming in goes to
    // the next step above 0.37.
    view->OnMouseWheel(over, 120);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.5);
    // Written straight to the field, so the step out starts from the same 0.37 and not from the
    // 0.5 just reached.
    view->m_dZoom = 0.37;
    view->OnMouseWheel(over, -120);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.333333333);

    struct Case {
        double from;
        bool in;
        double to;
    };
    // Steps end at 0.1 and 20: a step beyond stays there, and a zoom outside comes back to the
    // nearer end (0.05 in gives 0.1, 25 out gives 20). A zoom between steps goes to the next one
    // in that direction, as 0.2 out to 0.1.
    const Case cases[] = {{10, true, 20},  {20, false, 10},  {20, true, 20},      {0.1, false, 0.1},
                          {0.05, true, 0.1}, {25, false, 20}, {0.1, true, 0.25},   {0.2, false, 0.1},
                          {1, true, 2},    {1, false, 0.66666666666}};
    for (const Case& c : cases) {
        view->m_dZoom = c.from;
        view->StepZoom(c.in, {500, 500});
        EXPECT_DOUBLE_EQ(view->Zoom(), c.to) << c.from << (c.in ? " in" : " out");
    }
    // The anchor comes to the middle of the view.
    view->m_dZoom = 1;
    view->StepZoom(true, {500, 500});
    EXPECT_EQ(view->m_visible.left, 500 - int32_t(492 / 4.0));
    // At zoom 2 the 492 pixels of the area show 246 source pixels, 123 on each side of the anchor,
    // so the left edge is 377.
    EXPECT_EQ(view->m_visible.right - view->m_visible.left, 246);
    // Locked: neither the wheel nor the steps zoom, and only 1 may be set.
    view->m_bZoomLocked = 1;
    view->StepZoom(true, {0, 0});
    EXPECT_DOUBLE_EQ(view->Zoom(), 2);
    view->SetZoom(0.5);
    EXPECT_DOUBLE_EQ(view->Zoom(), 2);
    view->SetZoom(1);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1);
}

TEST_F(PicViewTest, MenuSixtySevenPercentAndToolBarCommands) {
    CSPicView* view = View(500, 409);
    Fill(picture, 1000, 1000, 0xFF808080u);
    view->SetImage(&picture, nullptr);
    Frames();
    SpriteMessage menu{nullptr, view, SM_MENU_ITEM, 0, 6, 0};
    view->OnSpriteMessage(&menu);
    // The menu sets its own constant, which differs from the 0.66666666666 of the steps by more
    // than this comparison allows.
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.666667);
    Frames();
    OwnedBitmap32 text;
    // The label rounds to the nearest percent: 66.6667 reads 67%, not 66%.
    ASSERT_TRUE(RenderText(UIResources().skinImages, u"67%", &text, nullptr, 0, 0, nullptr));
    EXPECT_EQ(view->m_labelImage.width, text.width + 20);

    struct Case {
        uint64_t command;
        double from;
        double to;
    };
    // In order: one step in, one step out, real size, and back to the fit, which is 370 / 1000
    // here.
    const Case cases[] = {{65537, 0.5, 0.66666666666}, {65538, 0.5, 0.333333333}, {65540, 0.5, 1}, {65541, 3, 0.37}};
    for (const Case& c : cases) {
        view->m_dZoom = c.from;
        SpriteMessage m{nullptr, view, SM_COMMAND, 0, c.command, 0};
        view->OnSpriteMessage(&m);
        EXPECT_DOUBLE_EQ(view->Zoom(), c.to) << c.command;
    }
}

TEST_F(PicViewTest, NavigatorOnlyUnderHalfAndOnALargeEnoughArea) {
    CSPicView* view = View(500, 500);  // area 492 x 461
    Fill(picture, 2000, 1000, 0xFFFFFFFFu);
    view->SetImage(&picture, nullptr);
    Frames();
    // Fitted at 492 / 2000 = 0.246 the whole picture is in view, so there is nothing to navigate.
    EXPECT_TRUE(RectIsEmpty(view->m_navigator));
    view->SetZoom(1);
    Frames();
    const plat::Rect nav = view->m_navigator;
    EXPECT_EQ(nav.right, 495);
    EXPECT_EQ(nav.left, 495 - 150);
    EXPECT_EQ(nav.top, 36);
    // The navigator is 150 wide and keeps the picture's shape: 150 x 1000 / 2000 = 75.
    EXPECT_EQ(nav.bottom, 36 + 75);
    // The border is (255 + 512) / 3, the parts out of view halved; the black
    // dot marks the middle of the viewport.
    const uint32_t* row = view->m_backBuffer.Row32(uint32_t(nav.top));
    EXPECT_EQ(row[nav.left + 10] & 0xFF, 255u);
    // White halved is 127, mixed half and half with the white picture beneath: 48896 >> 8 = 191.
    EXPECT_EQ(view->m_backBuffer.Row32(uint32_t(nav.top + 20))[nav.right - 5] & 0xFFu, (127u * 128 + 255u * 128) >> 8);

    // A press in the navigator jumps: the point becomes the middle of the view.
    const plat::Point centre{nav.left + 75, nav.top + 37};
    view->OnLButtonDown(centre, 0);
    view->OnLButtonUp(centre, 0);
    const int32_t mid = (view->m_visible.left + view->m_visible.right) / 2;
    // 75 of the navigator's 150 pixels stands for half of the 2000 source pixels; the tolerance
    // takes up the rounding.
    EXPECT_NEAR(mid, 1000, 2);

    // Narrower than 300: no navigator even under half.
    CSPicView* narrow = View(300, 500);
    narrow->SetImage(&picture, nullptr);
    narrow->SetZoom(1);
    Frames();
    EXPECT_TRUE(RectIsEmpty(narrow->m_navigator));
    // 300 x 300 exactly is enough.
    CSPicView* square = View(308, 339);
    // 308 - 8 and 339 - 39 both leave exactly 300, the smallest area that still gets a navigator.
    square->SetImage(&picture, nullptr);
    square->SetZoom(1);
    Frames();
    EXPECT_FALSE(RectIsEmpty(square->m_navigator));
}

TEST_F(PicViewTest, DragCountsFromFivePixelsAndClicksReportTheSourcePixel) {
    CSPicView* view = View(500, 500);
    Fill(picture, 2000, 2000, 0xFF808080u);
    view->SetImage(&picture, nullptr);
    view->SetZoom(1);
    view->m_bReportClicks = 1;
    Frames();
    const plat::Point p{view->m_pictureRect.left + 100, view->m_pictureRect.top + 100};
    const plat::Rect before = view->m_visible;

    // Setting the picture and zoom may have sent notices too, so each part counts from an empty
    // list.
    holder->notices.clear();
    view->OnLButtonDown(p, 0);
    ASSERT_EQ(view->m_bDragging, 1);
    // The view follows even this short move, though it ends as a click. These 4 pixels remain and
    // are part of the left edge expected after the next drag.
    view->OnMouseMove({p.x - 4, p.y}, 0);
    view->OnLButtonUp({p.x - 4, p.y}, 0);
    Frames();
    EXPECT_EQ(Notices(CSPicView::kNoticeDragEnded), 0u);
    ASSERT_EQ(Notices(CSPicView::kNoticeClick), 1u);
    EXPECT_EQ(view->m_bDragging, 0);

    holder->notices.clear();
    view->OnLButtonDown(p, 0);
    view->OnMouseMove({p.x - 5, p.y - 20}, 0);
    view->OnLButtonUp({p.x - 5, p.y - 20}, 0);
    Frames();
    EXPECT_EQ(Notices(CSPicView::kNoticeDragEnded), 1u);
    EXPECT_EQ(Notices(CSPicView::kNoticeClick), 0u);
    // The grabbed pixel stays under the cursor.
    EXPECT_EQ(view->m_visible.left, before.left + 5 + 4);
    EXPECT_EQ(view->m_visible.top, before.top + 20);

    // The click report carries y x 65536 + x of the source pixel.
    holder->notices.clear();
    const plat::Point q{view->m_pictureRect.left + 7, view->m_pictureRect.top + 3};
    // Taken before the press, while the view is where the click will find it.
    const plat::Point s = view->PointToSource(q);
    view->OnLButtonDown(q, 0);
    view->OnLButtonUp(q, 0);
    Frames();
    ASSERT_EQ(holder->notices.size(), 1u);
    EXPECT_EQ(holder->notices[0].lparam, uint64_t(s.y) * 65536 + uint64_t(s.x));
}

TEST_F(PicViewTest, TwoViewsKeptInStep) {
    CSPicView* before = View(400, 400);
    CSPicView* after = View(400, 400);
    Fill(picture, 3000, 2000, 0xFF808080u);
    before->SetImage(&picture, nullptr);
    after->SetImage(&picture, nullptr);
    Frames();
    holder->notices.clear();
    // The fit is about 0.13 (392 / 3000), so this step goes to 0.25, where only part of the
    // picture shows and the position matters as well as the zoom.
    before->StepZoom(true, {1500, 900});
    Frames();
    ASSERT_FALSE(holder->notices.empty());
    EXPECT_EQ(holder->notices[0].word, 0u);
    // The notice names its sender, so an owner of two views can tell which one to copy from.
    EXPECT_EQ(holder->notices[0].data, before);
    after->CopyZoomFrom(before);
    EXPECT_DOUBLE_EQ(after->Zoom(), before->Zoom());
    EXPECT_EQ(after->m_visible.left, before->m_visible.left);
    EXPECT_EQ(after->m_visible.top, before->m_visible.top);
    // Copying a view onto itself must change nothing.
    after->CopyZoomFrom(after);
    EXPECT_DOUBLE_EQ(after->Zoom(), before->Zoom());
}

TEST_F(PicViewTest, SourceResizedUnderTheLockWhileTheRenderThreadDraws) {
    CSPicView* view = View(400, 400);
    Fill(picture, 300, 200, 0xFF808080u);
    view->SetImage(&picture, nullptr);
    Frames();
    std::atomic<bool> stop{false};
    // Nothing between here and the join may leave the test: destroying a thread that is still
    // joinable ends the program. Marking the view dirty each time makes every frame draw it again.
    std::thread render([&] {
        uint32_t now = 5000;
        while (!stop.load()) {
            view->m_bDirty = 1;
            window->RenderFrame(now += 30);
        }
    });
    for (uint32_t i = 0; i < 40; ++i) {
        // Taken anew on each pass, so the render thread can draw between two sizes but never while
        // the pixels it reads are being replaced.
        CDrawLock g(view);
        Fill(picture, 300 + i * 7, 200 + i * 3, 0xFF000000u | i);
    }
    stop = true;
    render.join();
    view->m_bDirty = 1;
    Frames(3);
    // The last pass has i = 39, so 573 x 317. SetImage is not called again: the view has to pick
    // up the new size from the bitmap while drawing.
    EXPECT_EQ(view->m_nSourceWidth, 300u + 39 * 7);
    EXPECT_EQ(view->m_nSourceHeight, 200u + 39 * 3);
    EXPECT_LE(view->m_visible.right, int32_t(view->m_nSourceWidth));
}

}  // namespace
