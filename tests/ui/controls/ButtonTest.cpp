// The push button on the headless window.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/Tip.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Makes push buttons on the fixture's page, so that their commands arrive as messages the tests
// can count.
class ButtonTest : public uitest::ControlsFixture {
protected:
    std::unique_ptr<CSButton> Button(const char16_t* caption, plat::Rect rect = {20, 20, 140, 52}, int32_t id = 7) {
        return Control<CSButton>(id, rect, 0, caption, nullptr, 0);
    }
};

TEST_F(ButtonTest, CutCaptionShowsItsFullTextAsTooltipAfterSixFrames) {
    const char16_t* caption = u"Save the enlarged picture under another name";
    auto button = Button(caption);
    EXPECT_EQ(std::u16string(button->TipText()), caption);
    const std::u16string shown = button->Caption();
    EXPECT_EQ(shown, caption);  // the field keeps the text; the mask is cut
    // The default button is 120 pixels wide, and the drawn caption must leave 20 of them free, so
    // its mask is at most 100 wide.
    EXPECT_LE(int32_t(button->m_captionMask.width), button->Width() - 20);

    auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
    ASSERT_NE(tip, nullptr);
    driver->Hover(button.get());
    // The level climbs by one a frame under the cursor, and the tooltip appears on the frame that
    // brings it to 6, not before.
    for (int frame = 1; frame <= 5; ++frame) {
        driver->Frames(1);
        EXPECT_EQ(button->Level(), frame);
        EXPECT_FALSE(tip->m_bVisible.load()) << frame;
    }
    driver->Frames(1);
    EXPECT_EQ(button->Level(), 6);
    EXPECT_TRUE(tip->m_bVisible.load());
    EXPECT_EQ(std::u16string(tip->Text()), caption);
    // At the button's bottom-right corner.
    plat::Point corner{button->Width(), button->Height()};
    button->PointToWindow(corner);
    EXPECT_EQ(tip->m_rect.left, corner.x);
    EXPECT_EQ(tip->m_rect.top, corner.y);
    // Leaving hides it and the level falls back.
    driver->MoveTo({900, 600});
    // The tooltip goes away with the mouse move itself, before another frame is rendered, while
    // the level needs six frames to fall back to 0.
    EXPECT_FALSE(tip->m_bVisible.load());
    driver->Frames(6);
    EXPECT_EQ(button->Level(), 0);
}

TEST_F(ButtonTest, LongCaptionAndTipAreCutWithDots) {
    const std::u16string seventy(70, u'x');
    auto button = Button(seventy.c_str(), {20, 20, 100, 52});
    // With its two dots a cut caption is 63 characters long, and a cut tooltip 125 + 2 = 127.
    EXPECT_EQ(std::u16string(button->Caption()), std::u16string(61, u'x') + u"..");
    const std::u16string hundredThirty(130, u'y');
    auto second = Button(hundredThirty.c_str(), {20, 60, 100, 92}, 8);
    EXPECT_EQ(std::u16string(second->TipText()), std::u16string(125, u'y') + u"..");
    // The same caption again only marks the button.
    OwnedBitmap32 before;
    before.CopyFrom(&button->m_captionMask);
    // Cleared by hand, so that a set flag afterwards can come only from SetCaption.
    button->m_bDirty = 0;
    const std::u16string stored = button->Caption();
    button->SetCaption(stored.c_str());
    EXPECT_TRUE(button->m_bDirty.load());
    EXPECT_EQ(button->m_captionMask.byteSize, before.byteSize);
}

// Two half clicks are tried first, one released outside and one pressed outside, and neither may
// send a command. The full click at the end then yields exactly one, carrying the button's id.
TEST_F(ButtonTest, PressAndReleaseMustBothBeInside) {
    auto button = Button(u"Open");
    const plat::Point inside = driver->Centre(button.get());
    const plat::Point outside = driver->ClientPoint(button.get(), {200, 100});
    // Inside, moved out, released outside.
    driver->MoveTo(inside);
    driver->Press(inside);
    driver->MoveTo(outside);
    driver->Release(outside);
    // Outside, moved in, released inside.
    driver->MoveTo(outside);
    driver->Press(outside);
    driver->MoveTo(inside);
    driver->Release(inside);
    EXPECT_TRUE(Messages(SM_COMMAND).empty());
    driver->Click(button.get());
    ASSERT_EQ(Messages(SM_COMMAND).size(), 1u);
    EXPECT_EQ(Messages(SM_COMMAND)[0].wparam, 7u);
}

TEST_F(ButtonTest, ClickWithoutAnInputParentPostsTheWindowCommand) {
    auto button = std::make_unique<CSButton>();
    // With no parent sprite to take the command, its id of 42 goes to the render window, which
    // records it.
    ASSERT_TRUE(button->Create(nullptr, window.get(), 42, plat::Rect{300, 300, 400, 330}, 5, u"Go", nullptr, 0));
    window->AddTopLevelSprite(button.get());
    driver->Frames(1);
    driver->Click(button.get());
    ASSERT_EQ(Recording().commands.size(), 1u);
    EXPECT_EQ(Recording().commands[0], 42u);
    // A click starts a wave at the cursor.
    bool wave = false;
    // The wave is a top-level sprite of its own, recognised here by its layer, 205.
    for (CSprite* s : window->TopLevelSprites())
        wave |= s->m_nLayer == 205;
    EXPECT_TRUE(wave);
}

TEST_F(ButtonTest, EnterClicksOnlyAVisibleEnabledButton) {
    auto button = Button(u"Open");
    button->OnKeyDown(13, 1, 0);
    EXPECT_EQ(Messages(SM_COMMAND).size(), 0u);  // queued, not yet delivered
    wnd->DispatchPending();
    EXPECT_EQ(Messages(SM_COMMAND).size(), 1u);
    button->SetVisible(false);
    // Enter on a hidden button, Enter on a disabled one and then the space key on a working one
    // must all queue nothing, so the count stays at 1 after the final dispatch.
    button->OnKeyDown(13, 1, 0);
    button->SetVisible(true);
    button->m_bEnabled = 0;
    button->OnKeyDown(13, 1, 0);
    button->m_bEnabled = 1;
    button->OnKeyDown(32, 1, 0);
    wnd->DispatchPending();
    EXPECT_EQ(Messages(SM_COMMAND).size(), 1u);
}

TEST_F(ButtonTest, ToggleStaysAtLevel14WhileDown) {
    auto button = Button(u"Toggle");
    button->m_bToggleMode = 1;
    const plat::Point centre = driver->Centre(button.get());
    driver->Click(button.get());
    EXPECT_EQ(button->m_bDown.load(), 1);
    // A move of one pixel puts the cursor over the button afresh, so the level is read in the
    // hovered state.
    driver->MoveTo({centre.x + 1, centre.y});
    driver->Frames(1);
    EXPECT_EQ(button->Level(), CSButton::kPressedLevel);
    driver->MoveTo({900, 600});
    // Five frames with the cursor away would lower an ordinary button's level; while the toggle is
    // down it holds.
    driver->Frames(5);
    EXPECT_EQ(button->Level(), CSButton::kPressedLevel);
    wnd->AdvanceTime(CRenderWindow::kFrameMs * 20);  // not a double-click
    driver->Click(button.get());
    EXPECT_EQ(button->m_bDown.load(), 0);
    driver->MoveTo({centre.x + 1, centre.y});
    driver->Frames(1);
    // Once released, the level drops straight to the hover maximum of 6 in one frame instead of
    // stepping down from the pressed level, and from there falls by one a frame.
    EXPECT_EQ(button->Level(), 6);
    driver->MoveTo({900, 600});
    driver->Frames(1);
    EXPECT_EQ(button->Level(), 5);
}

TEST_F(ButtonTest, FaceColourFollowsTheLevel) {
    auto button = Button(nullptr, {20, 20, 140, 52});
    button->m_bEnabled = 0;
    driver->Frames(1);
    // Without a face the brightness is a quarter: level 0 gives b = 78 / 4.
    button->ReleaseFace();
    // Marked by hand so that the next frame draws the button again without its face.
    button->m_bDirty = 1;
    driver->Frames(1);
    std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
    // The brightness is read from the top byte of the pixel, and integer division makes the
    // expected value 19. The frame lock keeps the buffer steady during the read.
    EXPECT_EQ(button->m_backBuffer.Row32(10)[60] >> 24, 78u / 4);
}

}  // namespace
