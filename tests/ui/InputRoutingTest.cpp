#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Cursor.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/SpriteRegistry.h"

namespace input_routing_test {

namespace {

using uitest::Bgra;
using uitest::CFillSprite;
using namespace plat;

// Stand-ins for the shared sprites that their own modules build.
class TestFocusFrame : public CFocusFrameSprite {};

class TestTip : public CTooltipSprite {
public:
    int SetText(const char16_t* t) override {
        text = t ? t : u"";
        return fail ? 0 : 1;
    }
    Point TextSize() const override { return Point{int32_t(text.size()) * 6, 10}; }
    std::u16string text;
    bool fail = false;
};

class TestBusy : public CBusyIndicatorSprite {
public:
    void Show(int32_t flag) override {
        shows.push_back(flag);
        SetVisible(flag != 0);
    }
    std::vector<int32_t> shows;
};

class TestBaseLayer : public CBaseLayerSprite {
public:
    void SetImage(const Bitmap32* image) override { imageWidth = image ? int(image->width) : -1; }
    int imageWidth = 0;
};

class TestMenu : public CPopupMenuSprite {
public:
    bool Measure() override {
        m_nMenuWidth = 100;
        m_nContentHeight = 80;
        return true;
    }
};

class InputRouting : public uitest::WindowFixture {
protected:
    void SetUp() override {
        install = [](CRenderWindow& w) {
            w.m_pFocusFrame = std::make_unique<TestFocusFrame>();
            w.m_pTip = std::make_unique<TestTip>();
            w.m_pBusy = std::make_unique<TestBusy>();
            w.m_pBaseLayer = std::make_unique<TestBaseLayer>();
        };
        OpenWindow(320, 200);
    }
    TestTip& Tip() { return static_cast<TestTip&>(*window->m_pTip); }
    void Later() { wnd->AdvanceTime(600); }  // past the double-click and key-repeat windows
};

TEST_F(InputRouting, SharedSpritesAreCreatedInTheirLayersAndHidden) {
    const auto list = window->TopLevelSprites();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(window->m_pBusy->m_nLayer, CRenderWindow::kBusyLayer);
    EXPECT_EQ(window->m_pTip->m_nLayer, CRenderWindow::kTooltipLayer);
    EXPECT_EQ(window->m_pFocusFrame->m_nLayer, CRenderWindow::kFocusFrameLayer);
    EXPECT_EQ(window->m_pBaseLayer->m_nLayer, CRenderWindow::kBaseLayerLayer);
    for (CSprite* s : list)
        EXPECT_EQ(s->m_bVisible.load(), 0);
}

TEST_F(InputRouting, ClickGoesToTheHighestInputSpriteInItsCoordinates) {
    auto low = AddSprite(Rect{0, 0, 100, 100}, 5);
    auto high = AddSprite(Rect{50, 50, 150, 150}, 6);
    auto disabled = AddSprite(Rect{60, 60, 80, 80}, 7);
    disabled->m_bEnabled = 0;
    auto plain = AddSprite(Rect{90, 90, 100, 100}, 8);
    plain->m_nFlags = 0;  // not an input sprite
    wnd->InjectClick(70, 70);
    ASSERT_EQ(high->Of("ldown").size(), 1u);
    EXPECT_EQ(high->Of("ldown")[0].point.x, 20);
    EXPECT_EQ(high->Of("lup").size(), 1u);
    EXPECT_TRUE(low->Of("ldown").empty());
    Later();
    wnd->InjectClick(95, 95);
    EXPECT_EQ(high->Of("ldown").size(), 2u);
    Later();
    wnd->InjectClick(10, 10);
    EXPECT_EQ(low->Of("ldown").size(), 1u);
    wnd->InjectWheel(1, 10, 10);
    ASSERT_EQ(low->Of("wheel").size(), 1u);
    EXPECT_EQ(low->Of("wheel")[0].wparam, 120u);
    // An inactive window ignores the mouse.
    wnd->InjectActivate(false);
    Later();
    wnd->InjectClick(10, 10);
    EXPECT_EQ(low->Of("ldown").size(), 1u);
}

TEST_F(InputRouting, EnabledModalPopupTakesEveryClick) {
    auto under = AddSprite(Rect{0, 0, 100, 100}, 5);
    auto dialog = std::make_unique<CFillSprite>();
    ASSERT_TRUE(dialog->Create(nullptr, window.get(), 9, Rect{200, 100, 300, 190}, 50));
    window->PushModal(dialog.get());
    EXPECT_EQ(window->TopModal(), dialog.get());
    EXPECT_EQ(window->FocusSprite(), dialog.get());
    wnd->InjectClick(10, 10);
    ASSERT_EQ(dialog->Of("ldown").size(), 1u);
    EXPECT_EQ(dialog->Of("ldown")[0].point.x, -190);
    EXPECT_TRUE(under->Of("ldown").empty());
    dialog->m_bEnabled = 0;  // a disabled popup takes nothing outside itself
    Later();
    wnd->InjectClick(10, 10);
    EXPECT_EQ(under->Of("ldown").size(), 1u);
    window->PopModal(dialog.get());
    EXPECT_EQ(dialog->m_bClosing.load(), 1);
    EXPECT_EQ(window->TopModal(), nullptr);
}

TEST_F(InputRouting, CaptureStackGetsEventsInItsOwnCoordinatesUntilItChanges) {
    auto parent = AddSprite(Rect{100, 50, 200, 150}, 5);
    auto first = AddChild(parent.get(), Rect{10, 10, 20, 20});
    auto second = AddSprite(Rect{0, 0, 10, 10}, 6);
    auto other = AddSprite(Rect{250, 150, 300, 200}, 7);
    window->SetMouseCapture(first.get());
    window->SetMouseCapture(second.get());
    window->SetMouseCapture(first.get());  // already there
    ASSERT_EQ(window->CaptureStack().size(), 2u);
    EXPECT_TRUE(wnd->HasCapture());
    wnd->InjectMouseMove(260, 160);
    ASSERT_EQ(first->Of("move").size(), 1u);
    EXPECT_EQ(first->Of("move")[0].point.x, 260 - 110);
    EXPECT_EQ(first->Of("move")[0].point.y, 160 - 60);
    EXPECT_TRUE(first->Of("move")[0].flags & kCapturedEvent);
    ASSERT_EQ(second->Of("move").size(), 1u);
    EXPECT_EQ(second->Of("move")[0].point.x, 260);
    EXPECT_TRUE(other->Of("move").empty());
    // The first releases its capture during the press: the second does not get it.
    first->releaseCaptureOnEvent = true;
    wnd->InjectButton(0, true, 260, 160);
    EXPECT_EQ(first->Of("ldown").size(), 1u);
    EXPECT_EQ(first->Of("capturelost").size(), 1u);
    EXPECT_TRUE(second->Of("ldown").empty());
    wnd->InjectButton(0, false, 260, 160);
    EXPECT_EQ(second->Of("lup").size(), 1u);
    window->ReleaseMouseCapture(second.get());
    EXPECT_TRUE(window->CaptureStack().empty());
    EXPECT_FALSE(wnd->HasCapture());
}

TEST_F(InputRouting, HoverTimerReleasesCapturesAwayFromTheCursorAndDeletedOnes) {
    auto near = AddSprite(Rect{0, 0, 50, 50}, 5);
    auto far = AddSprite(Rect{200, 100, 250, 150}, 5);
    auto gone = AddSprite(Rect{0, 0, 10, 10}, 5);
    window->SetMouseCapture(near.get());
    window->SetMouseCapture(far.get());
    window->SetMouseCapture(gone.get());
    gone.reset();  // a deleted sprite leaves the stack at once
    EXPECT_EQ(window->CaptureStack().size(), 2u);
    wnd->InjectMouseMove(80, 80);  // within 32 pixels of near, far from far
    window->OnHoverTimer();
    ASSERT_EQ(window->CaptureStack().size(), 1u);
    EXPECT_EQ(window->CaptureStack()[0], near.get());
    EXPECT_EQ(far->Of("capturelost").size(), 1u);
}

TEST_F(InputRouting, ClickFocusesTheDeepestFocusableSpriteAfterTheButtonDown) {
    auto panel = AddSprite(Rect{0, 0, 200, 200}, 5);
    auto edit = AddChild(panel.get(), Rect{10, 10, 110, 40}, Bgra(1, 1, 1, 255), true);
    wnd->InjectClick(20, 20);
    EXPECT_EQ(window->FocusSprite(), edit.get());
    auto& frame = *window->m_pFocusFrame;
    EXPECT_EQ(frame.m_nAlpha.load(), 32);
    EXPECT_EQ(frame.m_bVisible.load(), 1);
    EXPECT_EQ(frame.m_pTarget, edit.get());
    EXPECT_EQ(frame.m_rect.left, 10);
    EXPECT_EQ(frame.m_rect.bottom, 40);
    // The old and the new focus sprite are told, in that order.
    Frame();
    ASSERT_EQ(edit->Of("msg").size(), 1u);
    EXPECT_EQ(edit->Of("msg")[0].flags, SM_FOCUS_CHANGED);
    EXPECT_EQ(edit->Of("msg")[0].wparam, 1u);
    // Inside a dialog the mouse-given frame is invisible.
    panel->m_nFlags |= SF_DIALOG;
    edit->m_nFlags |= SF_DIALOG;
    window->SetFocusSprite(nullptr, false);
    EXPECT_EQ(frame.m_bVisible.load(), 0);
    Later();
    wnd->InjectClick(20, 20);
    EXPECT_EQ(frame.m_nAlpha.load(), 0);
}

TEST_F(InputRouting, TabMovesTheFocusInTreeOrderAndWraps) {
    auto a = AddSprite(Rect{0, 0, 50, 50}, 5, Bgra(1, 1, 1, 255), true);
    auto panel = AddSprite(Rect{60, 0, 200, 50}, 5);
    auto b = AddChild(panel.get(), Rect{0, 0, 20, 20}, Bgra(1, 1, 1, 255), true);
    auto hidden = AddChild(panel.get(), Rect{30, 0, 50, 20}, Bgra(1, 1, 1, 255), true);
    hidden->SetVisible(false);
    // A disabled control takes no keys: Tab passes it as it passes a hidden one.
    auto disabled = AddChild(panel.get(), Rect{30, 25, 50, 45}, Bgra(1, 1, 1, 255), true);
    disabled->m_bEnabled = 0;
    auto c = AddChild(panel.get(), Rect{60, 0, 80, 20}, Bgra(1, 1, 1, 255), true);

    wnd->InjectKeyPress(VK_TAB);
    EXPECT_EQ(window->FocusSprite(), a.get());
    EXPECT_EQ(window->m_pFocusFrame->m_nAlpha.load(), 255);  // by keyboard
    Later();
    wnd->InjectKeyPress(VK_TAB);
    EXPECT_EQ(window->FocusSprite(), b.get());
    Later();
    wnd->InjectKeyPress(VK_TAB);
    EXPECT_EQ(window->FocusSprite(), c.get());
    Later();
    wnd->InjectKeyPress(VK_TAB);
    EXPECT_EQ(window->FocusSprite(), a.get());
    // Shift+Tab on the first goes to the last.
    Later();
    wnd->InjectKey(VK_SHIFT, true);
    wnd->InjectKeyPress(VK_TAB);
    wnd->InjectKey(VK_SHIFT, false);
    EXPECT_EQ(window->FocusSprite(), c.get());
    // The focus sprite had the Tab characters too.
    EXPECT_FALSE(c->Of("char").empty());
}

TEST_F(InputRouting, KeysGoToTheFocusSpriteAndAnAutoRepeatWithinTheRepeatTimeIsDropped) {
    auto a = AddSprite(Rect{0, 0, 50, 50}, 5, Bgra(1, 1, 1, 255), true);
    window->SetFocusSprite(a.get(), true);
    wnd->InjectKey('B', true);
    wnd->InjectKey('B', true, true);
    EXPECT_EQ(a->Of("keydown").size(), 1u);
    wnd->AdvanceTime(99);
    wnd->InjectKey('B', true, true);
    EXPECT_EQ(a->Of("keydown").size(), 1u);
    wnd->AdvanceTime(1);  // 100 ms after the delivered one
    wnd->InjectKey('B', true, true);
    EXPECT_EQ(a->Of("keydown").size(), 2u);
    wnd->InjectKey('C', true);  // another key is not a repeat
    EXPECT_EQ(a->Of("keydown").size(), 3u);
    wnd->InjectKey('C', false);
    EXPECT_EQ(a->Of("keyup").size(), 1u);
    wnd->InjectText(u"xy");
    ASSERT_EQ(a->Of("char").size(), 2u);
    EXPECT_EQ(a->Of("char")[1].wparam, uint64_t(u'y'));
}

TEST_F(InputRouting, DistinctPressesOfOneKeyAreNeverDropped) {
    auto a = AddSprite(Rect{0, 0, 50, 50}, 5, Bgra(1, 1, 1, 255), true);
    window->SetFocusSprite(a.get(), true);
    // Five Backspaces typed 30 ms apart: five key-downs.
    for (int i = 0; i < 5; ++i) {
        wnd->InjectKey(VK_BACK, true);
        wnd->InjectKey(VK_BACK, false);
        wnd->AdvanceTime(30);
    }
    EXPECT_EQ(a->Of("keydown").size(), 5u);
    // The same key held for the same time: its auto-repeats 30 ms apart reach the
    // sprite at most once per 100 ms.
    wnd->InjectKey(VK_BACK, true);
    for (int i = 0; i < 4; ++i) {
        wnd->AdvanceTime(30);
        wnd->InjectKey(VK_BACK, true, true);
    }
    wnd->InjectKey(VK_BACK, false);
    EXPECT_EQ(a->Of("keydown").size(), 7u);  // the press and the repeat at 120 ms
    // A new press right after a dropped repeat still counts.
    wnd->InjectKey(VK_BACK, true);
    EXPECT_EQ(a->Of("keydown").size(), 8u);
}

TEST_F(InputRouting, AcceleratorsFireOnlyWithoutModifiersAndTakeTheKey) {
    auto focus = AddSprite(Rect{0, 0, 50, 50}, 5, Bgra(1, 1, 1, 255), true);
    auto button = AddSprite(Rect{60, 0, 100, 50}, 5, Bgra(1, 1, 1, 255), true);
    auto hiddenButton = AddSprite(Rect{60, 60, 100, 100}, 5, Bgra(1, 1, 1, 255), true);
    hiddenButton->SetVisible(false);
    window->SetFocusSprite(focus.get(), false);
    window->AddAccelerator(button.get(), 'S');
    window->AddAccelerator(button.get(), 'S');  // once
    window->AddAccelerator(hiddenButton.get(), 'S');
    EXPECT_EQ(window->Accelerators().size(), 2u);

    wnd->InjectKeyPress('S');
    EXPECT_EQ(button->Of("keydown").size(), 1u);
    EXPECT_EQ(button->Of("keyup").size(), 1u);
    EXPECT_TRUE(hiddenButton->Of("keydown").empty());
    EXPECT_TRUE(focus->Of("keydown").empty());  // not passed on

    Later();
    wnd->InjectKey(VK_CONTROL, true);
    Later();
    wnd->InjectKeyPress('S');
    wnd->InjectKey(VK_CONTROL, false);
    EXPECT_EQ(button->Of("keydown").size(), 1u);
    EXPECT_EQ(focus->Of("keydown").size(), 2u);  // Ctrl, then Ctrl+S reach the focus sprite

    window->RemoveAccelerators(button.get());
    EXPECT_EQ(window->Accelerators().size(), 1u);
}

TEST_F(InputRouting, WithAModalPopupKeysReachOnlySpritesInsideIt) {
    auto outside = AddSprite(Rect{0, 0, 50, 50}, 5, Bgra(1, 1, 1, 255), true);
    window->AddAccelerator(outside.get(), 'K');
    auto dialog = std::make_unique<CFillSprite>();
    ASSERT_TRUE(dialog->Create(nullptr, window.get(), 9, Rect{100, 50, 300, 190}, 50));
    auto field = AddChild(dialog.get(), Rect{10, 10, 50, 30}, Bgra(1, 1, 1, 255), true);
    window->PushModal(dialog.get());
    window->SetFocusSprite(outside.get(), false);
    wnd->InjectKeyPress('K');
    wnd->InjectText(u"a");
    EXPECT_TRUE(outside->Of("keydown").empty());
    EXPECT_TRUE(outside->Of("char").empty());
    window->SetFocusSprite(field.get(), true);
    Later();
    wnd->InjectText(u"b");
    wnd->InjectKeyPress('L');
    EXPECT_EQ(field->Of("char").size(), 1u);
    EXPECT_EQ(field->Of("keydown").size(), 1u);
    // Tab stays inside the dialog.
    Later();
    wnd->InjectKeyPress(VK_TAB);
    EXPECT_EQ(window->FocusSprite(), field.get());
    window->PopModal(dialog.get());
}

TEST_F(InputRouting, PopupRepushedWhileClosingIsModalAgain) {
    auto popup = std::make_unique<CFillSprite>();
    ASSERT_TRUE(popup->Create(nullptr, window.get(), 9, Rect{0, 0, 50, 50}, 50));
    window->PushModal(popup.get());
    window->PopModal(popup.get());
    EXPECT_EQ(popup->m_bClosing.load(), 1);
    window->PushModal(popup.get());  // before a frame took it out of the list
    EXPECT_EQ(popup->m_bClosing.load(), 0);
    EXPECT_EQ(window->TopModal(), popup.get());
    Frame();
    EXPECT_TRUE(window->IsTopLevelSprite(popup.get()));
    wnd->InjectClick(300, 190);
    EXPECT_EQ(popup->Of("ldown").size(), 1u);
    window->PopModal(popup.get());
    Frame();
    EXPECT_FALSE(window->IsTopLevelSprite(popup.get()));
    window->PushModal(popup.get());  // after it left: added again
    EXPECT_TRUE(window->IsTopLevelSprite(popup.get()));
    window->PopModal(popup.get());
}

// The second press of a double-click reaches only the control that took the
// first, and only while nothing opened or closed since. A popup that opened
// under the pointer (the next question), a sprite left under a menu that
// closed, a control that appeared under the pointer, or anything after a popup
// came and went elsewhere takes neither that press nor its release.
TEST_F(InputRouting, ASecondPressGoesOnlyWhereTheFirstWentWhileNothingOpenedOrClosed) {
    enum Between { kNothing, kPopupOpens, kMenuCloses, kControlAppears, kPopupComesAndGoes };
    const struct {
        Between between;
        size_t basePresses, childPresses, popupPresses;
        size_t baseReleases;
    } cases[] = {
        {kNothing, 2, 0, 0, 2},           {kPopupOpens, 1, 0, 0, 1},        {kMenuCloses, 0, 0, 1, 0},
        {kControlAppears, 1, 0, 0, 1},    {kPopupComesAndGoes, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        auto base = AddSprite(Rect{0, 0, 200, 200}, 5);
        auto child = AddChild(base.get(), Rect{90, 90, 110, 110});
        child->SetVisible(false);
        auto popup = std::make_unique<CFillSprite>();
        ASSERT_TRUE(popup->Create(nullptr, window.get(), 9, Rect{50, 50, 150, 150}, 50));
        if (c.between == kMenuCloses)
            window->PushModal(popup.get());
        Later();
        wnd->InjectClick(100, 100);
        switch (c.between) {
        case kNothing: break;
        case kPopupOpens: window->PushModal(popup.get()); break;
        case kMenuCloses: window->PopModal(popup.get()); break;
        case kControlAppears: child->SetVisible(true); break;
        case kPopupComesAndGoes:
            popup->SetRect(250, 150, 50, 40);
            window->PushModal(popup.get());
            window->PopModal(popup.get());
            break;
        }
        wnd->InjectClick(101, 100);
        EXPECT_EQ(base->Of("ldown").size(), c.basePresses) << c.between;
        EXPECT_EQ(base->Of("lup").size(), c.baseReleases) << c.between;
        EXPECT_EQ(child->Of("ldown").size() + child->Of("lup").size(), c.childPresses) << c.between;
        EXPECT_EQ(popup->Of("ldown").size(), c.popupPresses) << c.between;
        EXPECT_EQ(popup->Of("lup").size(), c.popupPresses) << c.between;
        window->PopModal(popup.get());
        // The press after the one that was nothing is a press of its own, and its release counts.
        Later();
        const size_t presses = base->Of("ldown").size(), releases = base->Of("lup").size();
        wnd->InjectClick(20, 20);
        EXPECT_EQ(base->Of("ldown").size(), presses + 1) << c.between;
        EXPECT_EQ(base->Of("lup").size(), releases + 1) << c.between;
    }
}

// A closed popup gives the keys back to the sprite that had them: the grid
// after a dialog, the field of a dialog after its menu. A sprite gone, hidden
// or disabled meanwhile, or one outside the popup left open, does not get them.
TEST_F(InputRouting, AClosedPopupGivesTheFocusBackToWhatHadIt) {
    auto field = AddSprite(Rect{0, 0, 50, 50}, 5, Bgra(1, 1, 1, 255), true);
    auto dialog = std::make_unique<CFillSprite>();
    ASSERT_TRUE(dialog->Create(nullptr, window.get(), 9, Rect{100, 50, 300, 190}, 50));
    auto inner = AddChild(dialog.get(), Rect{10, 10, 50, 30}, Bgra(1, 1, 1, 255), true);
    auto menu = std::make_unique<CFillSprite>();
    ASSERT_TRUE(menu->Create(nullptr, window.get(), 9, Rect{120, 60, 200, 120}, 60));

    window->SetFocusSprite(field.get(), false);
    window->PushModal(dialog.get());
    window->SetFocusSprite(inner.get(), true);
    window->PushModal(menu.get());
    EXPECT_EQ(window->FocusSprite(), menu.get());
    window->PopModal(menu.get());
    EXPECT_EQ(window->FocusSprite(), inner.get());
    window->PopModal(dialog.get());
    EXPECT_EQ(window->FocusSprite(), field.get());

    // Under the dialog, a sprite outside it: the dialog keeps the keys.
    window->PushModal(dialog.get());
    window->SetFocusSprite(field.get(), false);
    window->PushModal(menu.get());
    window->PopModal(menu.get());
    EXPECT_EQ(window->FocusSprite(), dialog.get());
    window->PopModal(dialog.get());

    const struct {
        const char* what;
        std::function<void()> change;
    } lost[] = {
        {"hidden", [&] { field->SetVisible(false); }},
        {"disabled", [&] { field->m_bEnabled = 0; }},
        {"gone", [&] { field.reset(); }},
    };
    for (const auto& c : lost) {
        window->SetFocusSprite(field.get(), false);
        window->PushModal(dialog.get());
        c.change();
        window->PopModal(dialog.get());
        EXPECT_EQ(window->FocusSprite(), nullptr) << c.what;
        if (field) {
            field->SetVisible(true);
            field->m_bEnabled = 1;
        }
    }
}

TEST_F(InputRouting, DimmingPopupShowsTheBaseLayerUntilTheLastPopupGoes) {
    auto& base = static_cast<TestBaseLayer&>(*window->m_pBaseLayer);
    auto dialog = std::make_unique<CFillSprite>();
    ASSERT_TRUE(dialog->Create(nullptr, window.get(), 9, Rect{0, 0, 50, 50}, 50));
    dialog->m_nFlags |= SF_DIMMING;
    dialog->m_bDimRequest = 1;
    auto menu = std::make_unique<CFillSprite>();
    ASSERT_TRUE(menu->Create(nullptr, window.get(), 9, Rect{0, 0, 50, 50}, 60));
    window->PushModal(dialog.get());
    EXPECT_EQ(base.m_bVisible.load(), 1);
    EXPECT_EQ(base.imageWidth, 320);
    window->PushModal(menu.get());
    window->PopModal(menu.get());
    EXPECT_EQ(window->FocusSprite(), dialog.get());
    EXPECT_EQ(base.m_bVisible.load(), 1);
    window->PopModal(dialog.get());
    EXPECT_EQ(base.m_bVisible.load(), 0);
    EXPECT_EQ(window->FocusSprite(), nullptr);
}

TEST_F(InputRouting, DroppedFilesReachTheSpriteUnderTheDrop) {
    auto a = AddSprite(Rect{100, 100, 200, 200}, 5);
    wnd->InjectDrop({u"/tmp/a.jpg", u"/tmp/b.png"}, 150, 120);
    ASSERT_EQ(a->Of("drop").size(), 1u);
    EXPECT_EQ(a->Of("drop")[0].point.x, 50);
    EXPECT_EQ(a->Of("drop")[0].point.y, 20);
    EXPECT_EQ(a->Of("drop")[0].wparam, 2u);
    const Point screen = wnd->ClientToScreen({150, 120});
    EXPECT_EQ(window->DragOverAt(screen), 0);
}

TEST_F(InputRouting, TooltipIsKeptInsideTheWindow) {
    struct Case {
        int32_t x, y;
        bool left;
        Rect expected;
    } cases[] = {
        {10, 10, false, {10, 10, 10 + 38, 10 + 18}},   // "hello": 30 x 10 text, 38 x 18 tip
        {300, 10, false, {320 - 38, 10, 320, 28}},     // past the right edge
        {10, 195, false, {10, 200 - 18, 48, 200}},     // past the bottom
        {100, 10, true, {100 - 38, 10, 100, 28}},      // left of the point
    };
    for (const Case& c : cases) {
        window->ShowTooltip(c.x, c.y, u"hello", 1, c.left);
        const Rect& r = window->m_pTip->m_rect;
        EXPECT_EQ(r.left, c.expected.left) << c.x;
        EXPECT_EQ(r.top, c.expected.top) << c.x;
        EXPECT_EQ(r.right, c.expected.right) << c.x;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.x;
        EXPECT_EQ(window->m_pTip->m_bVisible.load(), 1);
        EXPECT_EQ(window->m_pTip->m_bOpaque, 1);
    }
    // The hover timer hides a tip far from the cursor.
    window->ShowTooltip(10, 10, u"hello", 0, false);
    wnd->InjectMouseMove(300, 10);
    window->OnHoverTimer();
    EXPECT_EQ(window->m_pTip->m_bVisible.load(), 0);
    // A text that cannot be rendered shows nothing.
    Tip().fail = true;
    window->ShowTooltip(10, 10, u"x", 0, false);
    EXPECT_EQ(window->m_pTip->m_bVisible.load(), 0);
}

// A tip goes with its owner: when a sprite above covers it (the album's
// preview over the grid), a modal popup opens over it, or it is hidden; a tip
// without an owner stays until it is hidden.
TEST_F(InputRouting, ATipGoesWhenItsOwnerIsCovered) {
    auto grid = AddSprite(Rect{0, 0, 200, 150}, 5);
    auto preview = AddSprite(Rect{0, 0, 200, 150}, 6);
    preview->SetVisible(false);
    auto tipShown = [&] { return window->m_pTip->m_bVisible.load() != 0; };
    struct Case {
        const char* what;
        std::function<void()> cover, uncover;
    } cases[] = {
        {"a sprite shown above", [&] { preview->SetVisible(true); }, [&] { preview->SetVisible(false); }},
        {"the owner hidden", [&] { grid->SetVisible(false); }, [&] { grid->SetVisible(true); }},
        {"a modal popup", [&] { window->PushModal(preview.get()); },
         [&] {
             window->PopModal(preview.get());
             Frame();
             preview->SetVisible(false);
         }},
    };
    for (const Case& c : cases) {
        window->ShowTooltip(20, 20, u"info", 0, false, grid.get());
        window->HideCoveredTooltip();
        EXPECT_TRUE(tipShown()) << c.what;  // the owner is what the user sees
        c.cover();
        window->HideCoveredTooltip();  // as after any message or key
        EXPECT_FALSE(tipShown()) << c.what;
        c.uncover();
    }
    window->ShowTooltip(20, 20, u"info", 0, false);
    preview->SetVisible(true);
    window->HideCoveredTooltip();
    EXPECT_TRUE(tipShown());
}

TEST_F(InputRouting, BusyIndicatorDefaultsToTheCentredSquareWithTheWaitCursor) {
    auto& busy = static_cast<TestBusy&>(*window->m_pBusy);
    Rect r{};
    window->ShowBusyIndicator(r);
    // 320 x 200: half side 20 around (160, 100).
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(r.right, 180);
    EXPECT_EQ(r.bottom, 120);
    EXPECT_EQ(busy.m_rect.left, 140);
    EXPECT_EQ(busy.m_bVisible.load(), 1);
    EXPECT_EQ(wnd->EffectiveCursor(), CCursor::System(IDC_WAIT));
    window->HideBusyIndicator();
    EXPECT_EQ(busy.m_bVisible.load(), 0);
    EXPECT_NE(wnd->EffectiveCursor(), CCursor::System(IDC_WAIT));
}

TEST(MenuPlacement, OpensWhereThereIsRoom) {
    struct Case {
        Point p;
        bool down, right;
        int32_t left;
        bool up, leftward;
    } cases[] = {
        {{10, 10}, true, true, 10, false, false},
        {{10, 150}, true, true, 10, true, false},    // less room below than the height, more above
        {{10, 50}, false, true, 10, false, false},   // upward asked, but y < height
        {{10, 150}, false, true, 10, true, false},
        {{250, 10}, true, true, 150, false, true},   // no room to the right
        {{250, 10}, true, false, 150, false, true},
        {{50, 10}, true, false, 50, false, false},   // no room to the left
    };
    for (const Case& c : cases) {
        const MenuPlacement m = PlaceMenu(c.p, c.down, c.right, 100, 80, 320, 200);
        EXPECT_EQ(m.left, c.left) << c.p.x << "," << c.p.y;
        EXPECT_EQ(m.upward, c.up) << c.p.x << "," << c.p.y;
        EXPECT_EQ(m.leftward, c.leftward) << c.p.x << "," << c.p.y;
    }
}

TEST_F(InputRouting, PopupMenuIsPlacedAsAFullHeightColumnAndPushed) {
    auto receiver = AddSprite(Rect{0, 0, 10, 10}, 5);
    TestMenu menu;
    ASSERT_TRUE(menu.Create(nullptr, window.get(), 0, Rect{0, 0, 10, 10}, 180));
    window->ShowTooltip(10, 10, u"tip", 0, false);
    window->PopupMenuAt(&menu, Point{250, 150}, true, true, receiver.get());
    EXPECT_EQ(window->m_pTip->m_bVisible.load(), 0);
    EXPECT_EQ(menu.m_pReceiver, receiver.get());
    EXPECT_EQ(menu.m_rect.left, 150);
    EXPECT_EQ(menu.m_rect.top, 0);
    EXPECT_EQ(menu.m_rect.right, 250);
    EXPECT_EQ(menu.m_rect.bottom, 200);
    EXPECT_EQ(menu.m_nAnchorY, 150);
    EXPECT_EQ(menu.m_bOpensUpward, 1);
    EXPECT_EQ(menu.m_bOpensLeftward, 1);
    EXPECT_EQ(window->TopModal(), &menu);
    window->PopModal(&menu);
}

}  // namespace

}  // namespace input_routing_test
