// The hover base and the tooltip balloon, and tooltip requests from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ui/controls/MoveOverSprite.h"
#include "ui/controls/Tip.h"
#include "ui/support/ControlsFixture.h"

namespace {

class HoverTipTest : public uitest::ControlsFixture {
protected:
    // The window holds its tip through a base pointer, and the tests need the balloon's own
    // methods.
    CSTip& Tip() { return *dynamic_cast<CSTip*>(window->m_pTip.get()); }
};

TEST_F(HoverTipTest, HoverAlphaRisesAndFallsBackTo192) {
    auto control = Control<CMoveOverSprite>(4, plat::Rect{100, 100, 300, 140}, 0);
    driver->Frames(1);
    EXPECT_EQ(control->m_nAlpha.load(), 192);
    driver->Hover(control.get());
    std::vector<int32_t> rising;
    for (int i = 0; i < 10; ++i) {
        driver->Frames(1);
        rising.push_back(control->m_nAlpha.load());
    }
    // Each frame adds a third of the distance left to 255, rounded down: 192 + 63 / 3 = 213, then
    // 213 + 42 / 3 = 227. At 253 the remaining 2 / 3 is 0, so the value stops there and does not
    // reach 255.
    EXPECT_EQ(rising, (std::vector<int32_t>{213, 227, 236, 242, 246, 249, 251, 252, 253, 253}));
    driver->MoveTo({900, 600});
    // The flag drops with the mouse move itself, before a frame is drawn. Only the alpha needs
    // frames to fall.
    EXPECT_EQ(control->m_bHovered.load(), 0);
    driver->Frames(20);
    EXPECT_EQ(control->m_nAlpha.load(), 192);
}

TEST_F(HoverTipTest, ALineBreakGivesTwoLines) {
    ASSERT_EQ(Tip().SetText(u"first"), 1);
    const plat::Point one = Tip().TextSize();
    ASSERT_EQ(Tip().SetText(u"first\nsecond line"), 1);
    const plat::Point two = Tip().TextSize();
    // Each line adds the same height, while the width is that of the longest line, here the
    // second.
    EXPECT_EQ(two.y, 2 * one.y);
    EXPECT_GT(two.x, one.x);
    // The same text keeps its mask.
    const void* pixels = Tip().TextMask().pixels;
    ASSERT_EQ(Tip().SetText(u"first\nsecond line"), 1);
    // An unchanged pixel pointer shows that setting the same text again does not build a new mask.
    EXPECT_EQ(Tip().TextMask().pixels, pixels);
}

TEST_F(HoverTipTest, LongTextIsCut) {
    const std::u16string text(1100, u'w');
    ASSERT_EQ(Tip().SetText(text.c_str()), 1);
    // The cut text has 1021 characters and two dots, 1023 in all.
    EXPECT_EQ(std::u16string(Tip().Text()), std::u16string(1021, u'w') + u"..");
}

TEST_F(HoverTipTest, ShownTipIsSizedToItsTextAndDrawn) {
    window->ShowTooltip(200, 200, u"Balloon", 1, false);
    ASSERT_TRUE(Tip().m_bVisible.load());
    EXPECT_EQ(Tip().Width(), Tip().TextSize().x + 8);
    EXPECT_EQ(Tip().m_nFlags, 0u);  // never takes the mouse
    driver->Frames(1);
    std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
    EXPECT_EQ(Tip().m_backBuffer.Row32(3)[3] >> 24, 255u);  // opaque style
}

TEST_F(HoverTipTest, RequestFromAnotherThreadIsSupersededByALaterShowOrHide) {
    // Joining at once fixes the order: the request is already queued when the tip is hidden.
    // Dispatching it afterwards must not bring the tip back, because the hide is newer.
    std::thread([&] { window->RequestTooltip(100, 100, u"from the render thread", 0, false); }).join();
    window->HideTooltip();
    wnd->DispatchPending();
    EXPECT_FALSE(Tip().m_bVisible.load());
    std::thread([&] { window->RequestTooltip(100, 100, u"shown later", 0, false); }).join();
    // A request from another thread shows nothing by itself. It takes effect when the window's own
    // thread dispatches its messages.
    EXPECT_FALSE(Tip().m_bVisible.load());
    wnd->DispatchPending();
    EXPECT_TRUE(Tip().m_bVisible.load());
    EXPECT_EQ(std::u16string(Tip().Text()), u"shown later");
    // Both requests wait in the queue together, and the later one, the hide, must decide.
    std::thread([&] {
        window->RequestTooltip(100, 100, u"first", 0, false);
        window->RequestHideTooltip();
    }).join();
    wnd->DispatchPending();
    EXPECT_FALSE(Tip().m_bVisible.load());
}

TEST_F(HoverTipTest, RenderThreadRequestsWhileTheUserInterfaceShowsAndHides) {
    std::atomic<bool> stop{false};
    std::thread render([&] {
        // Odd rounds ask for the tip and even rounds ask to hide it, so the requests keep
        // contradicting each other and the calls made by the other thread.
        for (uint32_t i = 0; !stop.load(); ++i) {
            window->RenderFrame(5000 + i * 30);
            if (i % 2)
                window->RequestTooltip(int32_t(i % 300), 100, u"request", 0, false);
            else
                window->RequestHideTooltip();
        }
    });
    // The rounds show, hide or do neither in turn, and each then dispatches, so queued requests
    // are handled after every kind of call.
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 0)
            window->ShowTooltip(50, 50 + i % 100, u"user interface", 0, false);
        else if (i % 3 == 1)
            window->HideTooltip();
        wnd->DispatchPending();
    }
    stop = true;
    render.join();
    // The render thread has ended, so no newer request can follow this hide. Whatever is still
    // queued is older and must not show the tip when dispatched.
    window->HideTooltip();
    wnd->DispatchPending();
    EXPECT_FALSE(Tip().m_bVisible.load());
}

}  // namespace
