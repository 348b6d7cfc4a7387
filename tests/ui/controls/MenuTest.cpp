// The popup menu on the headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Tip.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Drives a CSMenu and a sub-menu through adding items, opening, fading, scrolling, choosing and
// closing, on a window whose frames, clock and input the test controls. A typical test fills the
// menu, opens it with PopupMenuAt, lets the fade settle, then injects keys, wheel steps or presses
// and reads the menu's state and the messages the fixture recorded. Both menus are fixture members
// bound to one window, so they live on past TearDown, which closes the main one first. Rows are 20
// pixels high and the menu adds 2 in all; the expected tops, heights and offsets are worked out
// from that.
class MenuTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        ASSERT_TRUE(menu.Create(nullptr, window.get(), 100, plat::Rect{0, 0, 100, 100}, 201));
        ASSERT_TRUE(sub.Create(nullptr, window.get(), 101, plat::Rect{0, 0, 100, 100}, 202));
    }
    void TearDown() override {
        // The animation setting outlives the fixture object, so it goes back to 1 here; otherwise
        // a test that turned it off would change the fades of the tests after it.
        SetAnimationSetting(1);
        // Closed before the base class takes its own parts down, since a test may end with the
        // menu still modal on the window.
        menu.Close(false);
        ControlsFixture::TearDown();
    }
    // Items "K0".."Kn-1" with ids 1..n.
    void Fill(CSMenu& m, int n, uint32_t firstId = 1) {
        // Keys begin at K0 on each call and AddItem's answer is not looked at, so filling a menu
        // that still holds these keys would quietly add nothing. Tests that fill twice depend on a
        // close or Release having emptied the menu in between.
        for (int i = 0; i < n; ++i) {
            const std::u16string key = plat::Format(u"K%d", i), caption = plat::Format(u"Item %d", i);
            m.AddItem(key.c_str(), firstId + uint32_t(i), caption.c_str(), nullptr, nullptr, nullptr);
        }
    }
    void Open(plat::Point at, bool downward = true) {
        window->PopupMenuAt(&menu, at, downward, true, page.get());
    }
    // Frames until the menu has faded in.
    void Settle(CSMenu& m) {
        // The limit of 20 frames keeps a menu that never becomes idle from hanging the test. The
        // same loop also waits out the fade after a choice, because a closing state is not kIdle
        // either.
        for (int i = 0; i < 20 && m.State() != CSMenu::kIdle; ++i)
            driver->Frames(1);
        driver->Frames(1);
    }
    // An item's top already has the scroll offset taken off, so the point is right only until the
    // next scroll. Adding 10 gives the middle of a 20-pixel row, but the lower edge of a
    // separator.
    plat::Point RowCentre(const CSMenu& m, int i) {
        return driver->ClientPoint(&m, plat::Point{m.Width() / 2, m.Item(size_t(i))->top + 10});
    }

    CSMenu menu;
    CSMenu sub;
};

TEST_F(MenuTest, RepeatedKeyOrIdIsNotAddedSeparatorsAre) {
    EXPECT_TRUE(menu.AddItem(u"F", 1, u"File", nullptr, nullptr, nullptr));
    EXPECT_FALSE(menu.AddItem(u"F", 2, u"Again", nullptr, nullptr, nullptr));
    EXPECT_FALSE(menu.AddItem(u"G", 1, u"Same id", nullptr, nullptr, nullptr));
    // Keys are compared with their case, so "f" stands beside "F". An item without a key is
    // checked by its id alone.
    EXPECT_TRUE(menu.AddItem(u"f", 3, u"Case counts", nullptr, nullptr, nullptr));
    EXPECT_TRUE(menu.AddItem(nullptr, 4, u"No key", nullptr, nullptr, nullptr));
    // No key, id 0 and no caption make a separator. Neither the missing key nor the id 0 counts as
    // a repeat, so a second one is accepted.
    EXPECT_TRUE(menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    // Two of the seven calls were refused, which leaves F, f, the keyless item and two separators
    // at indices 0 to 4. Index 3 is therefore the first separator, half as high as a normal row.
    ASSERT_EQ(menu.ItemCount(), 5u);
    EXPECT_EQ(menu.Item(3)->rowHeight, 10);
    EXPECT_EQ(menu.FindItem(u"f", 0), 1);
    EXPECT_EQ(menu.FindItem(nullptr, 4), 2);
    EXPECT_EQ(menu.FindItem(u"Z", 0), -1);
    menu.EnableItem(4, 0);
    menu.CheckItem(99, 1);  // unknown: nothing
    EXPECT_EQ(menu.Item(2)->enabled, 0);
}

TEST_F(MenuTest, RowsFlyInFromFourOrTwoTimesTheDistance) {
    // 10 and 11 items lie on either side of the point where the factor changes from 4 to 2.
    for (int n : {10, 11}) {
        // Empties the menu before the second round, where Fill uses the keys K0 to K9 again.
        menu.Release(0);
        Fill(menu, n);
        Open({300, 100});
        ASSERT_EQ(window->TopModal(), &menu);
        const int32_t f = n < 11 ? 4 : 2;
        for (int i = 0; i < n; ++i) {
            const MenuItem* item = menu.Item(size_t(i));
            EXPECT_EQ(item->top, 100 + 1 + 20 * i);
            // The distance is measured from the anchor at y 100. Row 1 rests at 121, so it is
            // first drawn at 100 + 4 * 21 = 184 with 10 items and at 100 + 2 * 21 = 142 with 11.
            EXPECT_EQ(item->drawnTop, 100 + f * (item->top - 100)) << n << " " << i;
        }
        menu.Close(false);
    }
}

TEST_F(MenuTest, UpwardMenuReachingTheTopStartsAtTwentyScrolledToItsEnd) {
    Fill(menu, 30);  // 602 pixels of content above an anchor at 600
    Open({300, 600});
    EXPECT_TRUE(menu.m_bOpensUpward);
    EXPECT_EQ(menu.ItemArea().top, 20);
    EXPECT_EQ(menu.ItemArea().bottom, 600);
    // From 20 to 600 there is room for 580 of the 602 pixels, so showing the end needs an offset
    // of 22.
    EXPECT_EQ(menu.ScrollOffset(), 602 - 600 + 20);
    EXPECT_TRUE(menu.ScrollBarVisible());
    // The last row ends just above the anchor.
    const MenuItem* last = menu.Item(29);
    EXPECT_LE(last->top + last->rowHeight, 600);
    EXPECT_GT(last->top + last->rowHeight, 590);
}

TEST_F(MenuTest, OneItemShowsAndVanishesWithoutFadeSteps) {
    Fill(menu, 1);
    Open({300, 100});
    // Opening sets the opacity to 64 before any frame has run. A menu with a single item then goes
    // straight to 255 on the first frame, and straight to 0 when it closes.
    EXPECT_EQ(menu.m_nAlpha.load(), 64);
    driver->Frames(1);
    EXPECT_EQ(menu.m_nAlpha.load(), 255);
    Settle(menu);
    driver->Key(plat::VK_ESCAPE);
    EXPECT_EQ(menu.State(), CSMenu::kClosingCancelled);
    driver->Frames(1);
    EXPECT_EQ(menu.m_nAlpha.load(), 0);
    driver->Frames(2);
    EXPECT_FALSE(menu.m_bVisible.load());
    // A cancelled menu frees its items once it is hidden, and sends no message. That is why the
    // Fill below may use the same keys again.
    EXPECT_EQ(menu.ItemCount(), 0u);
    EXPECT_TRUE(Messages(SM_MENU_ITEM).empty());

    // Two items fade in over several frames.
    Fill(menu, 2);
    Open({300, 100});
    driver->Frames(1);
    // With two items the first frame goes only halfway from 64 to 255, which is 159 in whole
    // numbers.
    EXPECT_EQ(menu.m_nAlpha.load(), (64 + 255) / 2);
}

TEST_F(MenuTest, WheelMovesTwentyPixelsAndArrowsFour) {
    Fill(menu, 40);
    Open({300, 50});
    Settle(menu);
    ASSERT_TRUE(menu.ScrollBarVisible());
    EXPECT_EQ(menu.ScrollBar().m_rect.left, menu.Width() - 18);
    EXPECT_EQ(menu.ScrollBar().Height(), 680 - 50 - 2);
    // Taken once, before any scrolling. The rows move under this point later, but it stays over
    // the menu, which is all the wheel needs.
    const plat::Point over = RowCentre(menu, 2);
    wnd->InjectWheel(-3, over.x, over.y);  // the size of the delta does not matter
    EXPECT_EQ(menu.ScrollOffset(), 20);
    wnd->InjectWheel(-1, over.x, over.y);
    EXPECT_EQ(menu.ScrollOffset(), 40);
    EXPECT_EQ(menu.Item(0)->top, 50 + 1 - 40);
    EXPECT_EQ(menu.ScrollBar().m_nPos.load(), 40);
    // The thumb dragged: the bar's position becomes the offset.
    menu.ScrollBar().m_nPos = 100;
    menu.PostSpriteMessage(SM_SCROLLED, 0, 0, nullptr);
    wnd->DispatchPending();
    EXPECT_EQ(menu.ScrollOffset(), 100);
    // Six steps ask for 120 pixels back from 100, so the last one has to stop at 0.
    for (int i = 0; i < 6; ++i)
        wnd->InjectWheel(1, over.x, over.y);
    EXPECT_EQ(menu.ScrollOffset(), 0);
    menu.PostSpriteMessage(SM_SCROLL_ARROW_2, 0, 0, nullptr);
    wnd->DispatchPending();
    EXPECT_EQ(menu.ScrollOffset(), 4);
    // The first arrow goes from 4 to 0 and the second would reach -4, so this also checks the
    // lower limit.
    menu.PostSpriteMessage(SM_SCROLL_ARROW, 0, 0, nullptr);
    menu.PostSpriteMessage(SM_SCROLL_ARROW, 0, 0, nullptr);
    wnd->DispatchPending();
    EXPECT_EQ(menu.ScrollOffset(), 0);
    // The end: content - area height.
    for (int i = 0; i < 40; ++i)
        wnd->InjectWheel(-1, over.x, over.y);
    // 40 rows make 40 * 20 + 2 = 802 pixels. The steps above ask for 800, which is more than can
    // be scrolled, so the offset ends at the limit.
    EXPECT_EQ(menu.ScrollOffset(), 802 - (menu.ItemArea().bottom - menu.ItemArea().top));
}

TEST_F(MenuTest, MenuThatFitsDoesNotScroll) {
    Fill(menu, 3);
    Open({300, 100});
    Settle(menu);
    const plat::Point over = RowCentre(menu, 1);
    wnd->InjectWheel(-1, over.x, over.y);
    EXPECT_EQ(menu.ScrollOffset(), 0);
    EXPECT_EQ(menu.Item(0)->top, 101);
}

TEST_F(MenuTest, ChoiceReachesTheReceiverAfterTheFadeWithTheIdOnly) {
    Fill(menu, 3);
    Open({300, 100});
    Settle(menu);
    const plat::Point row = RowCentre(menu, 1);
    driver->MoveTo(row);
    EXPECT_EQ(menu.Highlighted(), 1);
    driver->Press(row);
    // The press only starts the closing. The receiver hears of the choice when the fade is over,
    // so nothing may have been sent at this point.
    EXPECT_EQ(menu.State(), CSMenu::kClosingChosen);
    EXPECT_TRUE(Messages(SM_MENU_ITEM).empty());
    Settle(menu);
    driver->Frames(1);
    const auto chosen = Messages(SM_MENU_ITEM);
    ASSERT_EQ(chosen.size(), 1u);
    // Row 1 carries id 2, because Fill numbers from 1 while rows count from 0.
    EXPECT_EQ(chosen[0].wparam, 2u);
    EXPECT_EQ(chosen[0].lparam, 0u);  // the item was freed with the menu
    EXPECT_EQ(menu.ItemCount(), 0u);
    EXPECT_EQ(window->TopModal(), nullptr);
}

TEST_F(MenuTest, WithoutAnimationTheChoiceNeedsOneFrame) {
    SetAnimationSetting(0);
    Fill(menu, 3);
    Open({300, 100});
    driver->Frames(1);
    EXPECT_EQ(menu.m_nAlpha.load(), 255);
    // Nothing is highlighted yet, so Down picks row 0, whose id is 1, and Return chooses it.
    driver->Key(plat::VK_DOWN);
    driver->Key(plat::VK_RETURN);
    driver->Frames(1);
    ASSERT_EQ(Messages(SM_MENU_ITEM).size(), 1u);
    EXPECT_EQ(Messages(SM_MENU_ITEM)[0].wparam, 1u);
}

TEST_F(MenuTest, SubMenuStaysForANeighbouringRowAndHidesFurtherAway) {
    // Ids from 50 keep the sub-menu's commands apart from the parent's 1 to 4.
    Fill(sub, 2, 50);
    menu.AddItem(u"A", 1, u"First", nullptr, nullptr, nullptr);
    menu.AddItem(u"S", 2, u"More", nullptr, nullptr, &sub);
    menu.AddItem(u"B", 3, u"Next", nullptr, nullptr, nullptr);
    menu.AddItem(u"C", 4, u"Far", nullptr, nullptr, nullptr);
    // AddItem itself sets the link back to the parent; the sub-menu needs it to pass the pointer
    // and keys on.
    EXPECT_EQ(sub.ParentMenu(), &menu);
    Open({300, 100});
    Settle(menu);
    menu.Activate(1);  // a row with a sub-menu opens it instead of closing
    EXPECT_EQ(menu.State(), CSMenu::kIdle);
    EXPECT_EQ(window->TopModal(), &sub);
    EXPECT_EQ(sub.m_rect.left, menu.m_rect.left + menu.m_nMenuWidth + 1);
    Settle(sub);
    // The pointer over the parent's neighbouring row reaches the parent through the sub-menu.
    driver->MoveTo(RowCentre(menu, 2));
    EXPECT_EQ(menu.Highlighted(), 2);
    EXPECT_EQ(menu.OpenSubMenu(), &sub);
    EXPECT_TRUE(sub.m_bVisible.load());
    // Row 3 is two away from row 1, which owns the sub-menu. Row 2 was one away and left it open.
    driver->MoveTo(RowCentre(menu, 3));
    EXPECT_EQ(menu.Highlighted(), 3);
    EXPECT_EQ(menu.OpenSubMenu(), nullptr);
    EXPECT_FALSE(sub.m_bVisible.load());
    EXPECT_EQ(sub.ItemCount(), 2u);  // hidden, not released
    EXPECT_EQ(window->TopModal(), &menu);
}

TEST_F(MenuTest, KeysSkipWhatCannotBeChosen) {
    menu.AddItem(u"A", 1, u"One", nullptr, nullptr, nullptr);
    menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    menu.AddItem(u"B", 2, u"Two", nullptr, nullptr, nullptr);
    menu.AddItem(u"C", 3, u"Off", nullptr, nullptr, nullptr);
    menu.EnableItem(3, 0);
    Open({300, 100});
    Settle(menu);
    // The steps form one sequence, each starting from the highlight the last one left. Rows 1 and
    // 3 are the separator and the disabled item, so only 0 and 2 can be reached; Up from -1
    // searches from the bottom, passes 3 and lands on 2.
    struct Step {
        int key;
        int32_t highlighted;
    // Down searches on from the next row and finds nothing after the last selectable one.
    } steps[] = {{plat::VK_DOWN, 0}, {plat::VK_DOWN, 2}, {plat::VK_DOWN, -1}, {plat::VK_UP, 2},
                 {plat::VK_UP, 0},   {plat::VK_END, 2},  {plat::VK_HOME, 0}};
    for (const Step& s : steps) {
        wnd->AdvanceTime(CRenderWindow::kKeyRepeatMs + 1);  // not a dropped repeat
        driver->Key(s.key);
        EXPECT_EQ(menu.Highlighted(), s.highlighted) << s.key;
    }
}

TEST_F(MenuTest, EndWithNothingSelectableClearsTheHighlight) {
    menu.AddItem(u"A", 1, u"Off", nullptr, nullptr, nullptr);
    menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    Open({300, 100});
    Settle(menu);
    menu.SetHighlight(0);
    EXPECT_EQ(menu.Highlighted(), 0);
    // The item is disabled while it is highlighted, so there is an old highlight that End must
    // clear rather than leave standing.
    menu.EnableItem(1, 0);
    driver->Key(plat::VK_END);
    EXPECT_EQ(menu.Highlighted(), -1);
    wnd->AdvanceTime(CRenderWindow::kKeyRepeatMs + 1);
    driver->Key(plat::VK_HOME);
    EXPECT_EQ(menu.Highlighted(), -1);
}

TEST_F(MenuTest, MnemonicClimbsToTheParentMenu) {
    Fill(sub, 2, 50);
    menu.AddItem(u"S", 2, u"More", nullptr, nullptr, &sub);
    menu.AddItem(u"Rotate", 7, u"Rotate", nullptr, nullptr, nullptr);
    Open({300, 100});
    Settle(menu);
    // Row 0 owns the sub-menu, so this opens it and moves the focus there; the key below goes to
    // the sub-menu first.
    menu.Activate(0);
    Settle(sub);
    ASSERT_EQ(window->FocusSprite(), &sub);
    driver->Key('R');  // not in the sub-menu: the parent's "Rotate"
    EXPECT_EQ(menu.State(), CSMenu::kClosingChosen);
    Settle(menu);
    driver->Frames(1);
    ASSERT_EQ(Messages(SM_MENU_ITEM).size(), 1u);
    EXPECT_EQ(Messages(SM_MENU_ITEM)[0].wparam, 7u);
    EXPECT_FALSE(sub.m_bVisible.load());
    EXPECT_EQ(window->TopModal(), nullptr);
}

TEST_F(MenuTest, ClickOutsideIsReplayedToTheSpriteBelowAfterAWait) {
    // The sprite's corner is at 600,300, so the click at 650,350 must arrive as 50,50 in its own
    // coordinates.
    auto below = AddSprite(plat::Rect{600, 300, 700, 400}, 5);
    struct Case {
        int button;
        uint64_t waitMs;
        const char* event;
    } cases[] = {{0, 500, "ldown"}, {1, 300, "rdown"}};
    for (const Case& c : cases) {
        Fill(menu, 3);
        Open({300, 100});
        Settle(menu);
        // Drops whatever the sprite recorded while the menu opened, so that exactly one press can
        // be counted.
        below->events.clear();
        const uint64_t before = wnd->Now64();
        wnd->InjectButton(c.button, true, 650, 350);
        // The wait passes inside the InjectButton call and shows on the window's clock: 500 ms for
        // the left button, 300 for the right.
        EXPECT_EQ(wnd->Now64() - before, c.waitMs);
        wnd->DispatchPending();
        EXPECT_EQ(window->TopModal(), nullptr);
        ASSERT_EQ(below->Of(c.event).size(), 1u) << c.event;
        EXPECT_EQ(below->Of(c.event)[0].point.x, 50);
        EXPECT_EQ(below->Of(c.event)[0].point.y, 50);
        // Lets the button go, so that the next round starts with none held down.
        wnd->InjectButton(c.button, false, 650, 350);
    }
}

TEST_F(MenuTest, MissingIconFailsMeasuringAndNothingShows) {
    menu.AddItem(u"A", 1, u"One", u"no-such-icon.png", nullptr, nullptr);
    Open({300, 100});
    EXPECT_EQ(window->TopModal(), nullptr);
    EXPECT_FALSE(menu.m_bVisible.load());
}

TEST_F(MenuTest, ItemTipIsShownWhenTheHighlightComesToRest) {
    Fill(menu, 3);
    // Written straight into the item's buffer of 512 units, as AddItem takes no tip text.
    plat::StrCopy(menu.Item(1)->tip, 512, u"Turns the picture");
    Open({300, 100});
    Settle(menu);
    driver->MoveTo(RowCentre(menu, 1));
    auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
    ASSERT_NE(tip, nullptr);
    driver->Frames(6);
    EXPECT_TRUE(tip->m_bVisible.load());
    EXPECT_EQ(std::u16string(tip->Text()), u"Turns the picture");
    driver->MoveTo(RowCentre(menu, 2));
    EXPECT_FALSE(tip->m_bVisible.load());
}

// The render thread only asks for the tip; the user-interface thread shows it.
TEST_F(MenuTest, ItemTipDrawnOnTheRenderThreadIsShownByTheUserInterfaceThread) {
    Fill(menu, 3);
    plat::StrCopy(menu.Item(2)->tip, 512, u"Saves a copy");
    Open({300, 100});
    Settle(menu);
    driver->MoveTo(RowCentre(menu, 2));
    auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
    ASSERT_NE(tip, nullptr);
    std::thread render([&] {
        for (uint32_t i = 0; i < 8; ++i)
            window->RenderFrame(wnd->Now() + 30 * (i + 1));
    });
    // Joined before the check, so all eight frames are over and the tip is still hidden. Only
    // DispatchPending, run on this thread, makes it visible.
    render.join();
    EXPECT_FALSE(tip->m_bVisible.load());
    wnd->DispatchPending();
    EXPECT_TRUE(tip->m_bVisible.load());
    EXPECT_EQ(std::u16string(tip->Text()), u"Saves a copy");
}

TEST_F(MenuTest, IconsCheckMarksAndArrowsWidenTheMenu) {
    menu.AddItem(u"C", 1, u"Copy", u"menucopy.png", u"Ctrl+C", nullptr);
    menu.AddItem(u"S", 2, u"More", nullptr, nullptr, &sub);
    menu.CheckItem(1, 1);
    // Measured without being opened, since the sizes and images do not depend on a place on the
    // screen.
    ASSERT_TRUE(menu.Measure());
    const MenuItem* copy = menu.Item(0);
    EXPECT_TRUE(copy->icon.HasPixels());
    EXPECT_TRUE(menu.Item(1)->shortcutImage.HasPixels());  // the arrow
    // Two rows of 20 and the 2 pixels of the menu itself make 42; an icon does not make its row
    // higher.
    EXPECT_EQ(menu.m_nContentHeight, 2 + 20 + 20);
    const MenuItem* more = menu.Item(1);
    // The widest single row counts, with its own caption and shortcut together. Taking the widest
    // caption and the widest shortcut from different rows would give too large a number.
    const int32_t widest = std::max(int32_t(copy->captionImage.width) + 13 + int32_t(copy->shortcutImage.width) + 50,
                                    int32_t(more->captionImage.width) + 13 + int32_t(more->shortcutImage.width) + 50);
    EXPECT_EQ(menu.m_nMenuWidth, 20 + widest + 5);
}

}  // namespace
