// The panel: hover tint and tip, press, click and double-click messages, the
// item layouts, and items changed while another thread draws.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ui/controls/Panel.h"
#include "ui/controls/Tip.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

class PanelTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        panel = std::make_unique<CPanelSprite>();
        ASSERT_TRUE(panel->Create(page.get(), nullptr, 30, plat::Rect{100, 100, 500, 160}, 0));
        page->AddChild(panel.get());
    }
    plat::Point At(int32_t x, int32_t y) { return driver->ClientPoint(panel.get(), {x, y}); }
    CSTip& Tip() { return *dynamic_cast<CSTip*>(window->m_pTip.get()); }
    uint32_t Pixel(int32_t x, int32_t y) {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        return panel->m_backBuffer.Row32(uint32_t(y))[x];
    }
    static OwnedBitmap32* Picture(int32_t w, int32_t h, uint32_t colour) {
        auto* p = new OwnedBitmap32;
        EXPECT_TRUE(p->Create(uint32_t(w), uint32_t(h)));
        std::fill(p->Row32(0), p->Row32(0) + size_t(w) * size_t(h), colour);
        return p;
    }

    // The red test picture blended at the resting opacity 220 of 256 onto black.
    static bool IsRed(uint32_t p) { return ((p >> 16) & 0xFF) > 200 && (p & 0xFFFF) == 0; }

    std::unique_ptr<CPanelSprite> panel;
};

TEST_F(PanelTest, TipShowsAfterFourHoveredFramesButNotForThePressedItem) {
    ASSERT_EQ(panel->AddItem(1, {10, 10, 60, 50}, PanelItem::kButton, u"Go", u"Start the run", nullptr), 1);
    ASSERT_EQ(panel->AddItem(2, {70, 10, 120, 50}, PanelItem::kButton, u"Stop", u"Stop the run", nullptr), 1);
    driver->MoveTo(At(30, 30));
    for (int frame = 1; frame <= 3; ++frame) {
        driver->Frames(1);
        EXPECT_FALSE(Tip().m_bVisible.load()) << frame;
    }
    driver->Frames(1);
    EXPECT_EQ(panel->m_items[0]->hover, 128);
    ASSERT_TRUE(Tip().m_bVisible.load());
    EXPECT_EQ(std::u16string(Tip().Text()), u"Start the run");
    // The pressed item lights up fully and shows no tip.
    driver->MoveTo(At(90, 30));
    EXPECT_FALSE(Tip().m_bVisible.load());
    driver->Press(At(90, 30));
    driver->Frames(4);
    EXPECT_EQ(panel->m_items[1]->hover, 128);
    EXPECT_EQ(panel->m_items[0]->hover, 0);
    EXPECT_FALSE(Tip().m_bVisible.load());
    const uint32_t accent = SkinColour(kSkinAccent);
    EXPECT_EQ(Pixel(72, 12), accent | 0xFF000000u);
}

// Items laid out for a wider panel than the one drawn (a window's first
// frames) are drawn as far as they fall inside it, the rest not at all.
TEST_F(PanelTest, ItemsBeyondTheRightEdgeAreLeftOut) {
    ASSERT_EQ(panel->AddItem(1, {380, 10, 430, 50}, PanelItem::kButton, u"Half", u"", nullptr), 1);
    ASSERT_EQ(panel->AddItem(2, {450, 10, 500, 50}, PanelItem::kButton, u"Out", u"", nullptr), 1);
    driver->Frames(2);
    EXPECT_EQ(panel->m_backBuffer.width, 400u);
    EXPECT_EQ(Pixel(399, 12), Pixel(385, 12));  // the tint reaches the edge
}

TEST_F(PanelTest, PressAndReleaseMessages) {
    ASSERT_EQ(panel->AddItem(1, {10, 10, 60, 50}, PanelItem::kButton, u"One", nullptr, nullptr), 1);
    ASSERT_EQ(panel->AddItem(2, {70, 10, 120, 50}, PanelItem::kButton, u"Two", nullptr, nullptr), 1);
    panel->SetItemEnabled(2, 0);
    struct Case {
        const char* what;
        plat::Point press, release;
        size_t presses, clicks;
    } cases[] = {
        {"click", {20, 20}, {25, 27}, 1, 1},
        {"release outside the panel", {20, 20}, {-30, 200}, 1, 0},
        {"disabled item", {80, 20}, {80, 20}, 1, 0},
    };
    for (const Case& c : cases) {
        page->events.clear();
        wnd->AdvanceTime(1000);  // a press of its own, not a double-click
        driver->MoveTo(At(c.press.x, c.press.y));
        driver->Press(At(c.press.x, c.press.y));
        driver->MoveTo(At(c.release.x, c.release.y));
        driver->Release(At(c.release.x, c.release.y));
        driver->Frames(1);
        EXPECT_GE(Messages(SM_PANEL_ITEM_PRESS).size(), c.presses) << c.what;
        EXPECT_EQ(Messages(SM_PANEL_ITEM_CLICK).size(), c.clicks) << c.what;
        // The release ends the press: no item keeps the pressed tint behind a dialog it opened.
        EXPECT_EQ(panel->m_nPressed.load(), -1) << c.what;
        for (const auto& e : Messages(SM_PANEL_ITEM_PRESS))
            EXPECT_EQ(e.wparam, c.press.x < 60 ? 1u : 2u) << c.what;
    }
    // The click carries the item id and the place in the item; a second press makes a double-click.
    page->events.clear();
    driver->MoveTo(At(25, 27));
    driver->Press(At(25, 27));
    driver->Release(At(25, 27));
    driver->Press(At(25, 27));
    driver->Release(At(25, 27));
    driver->Frames(1);
    const auto clicks = Messages(SM_PANEL_ITEM_CLICK);
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(clicks[0].wparam, 1u);
    EXPECT_EQ(clicks[0].lparam, uint64_t(15 + 65536 * 17));
    ASSERT_EQ(Messages(SM_PANEL_ITEM_DBLCLK).size(), 1u);
    EXPECT_EQ(Messages(SM_PANEL_ITEM_DBLCLK)[0].wparam, 1u);
}

TEST_F(PanelTest, WrappedCaptionThatStillDoesNotFitLeavesThePictureAlone) {
    std::unique_ptr<OwnedBitmap32> red(Picture(10, 10, SkinPixel(255, 0, 0)));
    const char16_t* caption = u"Save every picture of the folder";
    ASSERT_EQ(panel->AddItem(1, {10, 10, 90, 30}, PanelItem::kButton, caption, nullptr, red.get()), 1);
    const PanelItem& item = *panel->FindItem(1);
    EXPECT_LE(int32_t(item.captionImage.width), 70);
    EXPECT_GT(int32_t(item.captionImage.height), 20);  // several lines at size 12
    driver->Frames(1);
    EXPECT_TRUE(IsRed(Pixel(50, 20)));
    const uint32_t rest = Pixel(12, 12);
    for (int32_t x = 12; x < 88; ++x)
        if (x < 45 || x >= 55) {
            ASSERT_EQ(Pixel(x, 20), rest) << x;  // no caption drawn
        }
}

// A window narrower than the panel's layout (a restored window at 2x) leaves
// items beyond the buffer's right edge: they are skipped, the others drawn.
TEST_F(PanelTest, ItemsBeyondTheBufferAreSkipped) {
    std::unique_ptr<OwnedBitmap32> red(Picture(10, 10, SkinPixel(255, 0, 0)));
    ASSERT_EQ(panel->AddItem(1, {10, 10, 90, 50}, PanelItem::kButton, nullptr, nullptr, red.get()), 1);
    ASSERT_EQ(panel->AddItem(2, {450, 10, 520, 50}, PanelItem::kButton, u"Far", nullptr, nullptr), 1);
    ASSERT_EQ(panel->AddItem(3, {10, 70, 90, 90}, PanelItem::kButton, u"Below", nullptr, nullptr), 1);
    driver->Frames(1);
    EXPECT_TRUE(IsRed(Pixel(50, 30)));
}

TEST_F(PanelTest, LayoutsOfPictureAndCaption) {
    // A 100-pixel item with a 40-pixel picture and a caption of about 60 pixels.
    std::unique_ptr<OwnedBitmap32> red(Picture(40, 10, SkinPixel(255, 0, 0)));
    ASSERT_EQ(panel->AddItem(1, {0, 0, 100, 60}, PanelItem::kButton, u"Mmmmm", nullptr, red.get()), 1);
    const int32_t cw = int32_t(panel->FindItem(1)->captionImage.width);
    const int32_t ch = int32_t(panel->FindItem(1)->captionImage.height);
    ASSERT_GE(cw + 40 + 10, 100) << "the caption must be wide enough to stack";
    ASSERT_LT(ch + 10 + 10, 60);
    driver->Frames(1);
    // Stacked: the picture centred horizontally, its top at (60 - 10 - ch - 10) / 2.
    const int32_t top = (60 - 10 - ch - 10) / 2;
    EXPECT_TRUE(IsRed(Pixel(30, top + 5)));
    EXPECT_FALSE(IsRed(Pixel(30, top - 1)));
    // Side by side only: the caption does not fit beside the picture, so the picture goes.
    panel->m_nLayout = 1;
    panel->m_bDirty = 1;
    driver->Frames(1);
    for (int32_t y = 0; y < 60; ++y)
        ASSERT_FALSE(IsRed(Pixel(50, y))) << y;
}

TEST_F(PanelTest, LabelsShowNoTintAndKeepTheArrowCursor) {
    ASSERT_EQ(panel->AddItem(1, {10, 10, 60, 50}, PanelItem::kLabel, u"Size", nullptr, nullptr), 1);
    driver->Frames(1);
    const uint32_t before = Pixel(12, 12);
    driver->MoveTo(At(30, 30));
    driver->Frames(4);
    EXPECT_EQ(panel->m_items[0]->hover, 128);
    EXPECT_EQ(Pixel(12, 12), before);
    const plat::CCursor* hand = UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(plat::IDC_HAND);
    EXPECT_NE(wnd->ShownCursor(), hand);
    ASSERT_EQ(panel->AddItem(2, {70, 10, 120, 50}, PanelItem::kButton, u"Go", nullptr, nullptr), 1);
    driver->MoveTo(At(90, 30));
    EXPECT_EQ(wnd->ShownCursor(), hand);
}

TEST_F(PanelTest, ImageTileAndCentredText) {
    std::unique_ptr<OwnedBitmap32> red(Picture(8, 8, SkinPixel(255, 0, 0)));
    ASSERT_EQ(panel->AddImageTile(4, {0, 0, 42, 42}, red.get(), u"A tile"), 1);
    const PanelItem& tile = *panel->FindItem(4);
    EXPECT_EQ(tile.picture.width, 40u);
    EXPECT_EQ(tile.picture.Row32(20)[20] & 0xFFFFFFu, SkinPixel(255, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(panel->FindItem(5), nullptr);
    panel->SetItemChecked(5, 1);  // no such item: nothing
    OwnedBitmap32 target;
    ASSERT_TRUE(target.Create(100, 40));
    std::fill(target.Row32(0), target.Row32(0) + 4000, 0xFF000000u);
    EXPECT_TRUE(DrawTextCentered(&target, u"Centred", {0, 0, 100, 40}, SkinPixel(255, 255, 255)));
    int32_t left = 100, right = -1;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 100; ++x)
            if (target.Row32(uint32_t(y))[x] != 0xFF000000u) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left);
    EXPECT_NEAR(left + right, 99, 4);
}

TEST_F(PanelTest, ItemsChangeWhileAnotherThreadDraws) {
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (uint32_t i = 0; !stop.load(); ++i)
            window->RenderFrame(5000 + i * 30);
    });
    for (int32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(panel->AddItem(i, {i * 9, 5, i * 9 + 8, 50}, PanelItem::kButton, nullptr, u"tip", nullptr), 1);
        panel->SetItemEnabled(i / 2, uint8_t(i % 2));
        panel->SetItemShown(i / 3, uint8_t(i % 3 != 0));
        panel->SetItemChecked(i / 2, 1);
        std::unique_ptr<OwnedBitmap32> pic(Picture(4, 4, SkinPixel(0, 255, 0)));
        panel->SetItemImage(i, pic.get());
        wnd->InjectMouseMove(driver->ClientPoint(panel.get(), {i * 9 + 4, 20}).x, 120);
        wnd->DispatchPending();
    }
    stop = true;
    render.join();
    EXPECT_EQ(panel->ItemCount(), 40u);
}

}  // namespace
