/*
 * Checks what a single frame composes into the back buffer and shows on the screen: which tiles,
 * in which layer order and at which scale. Several tests overwrite finished pixels with a
 * sentinel, run a frame and look for where the sentinel was replaced, which tells composed areas
 * from untouched ones. Others follow a finished sprite from the frame that drops it from the list
 * to the dispatch that deletes it, or change the window's size and density. Expected tile counts
 * come from 64-pixel tiles, with partial tiles at the right and bottom edges counted whole.
 */
#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"
#include "ui/SpriteRegistry.h"

namespace {

using uitest::Bgra;
using uitest::CFillSprite;

// Differs from every sprite colour used here and from the 0 of an uncovered area, so a pixel still
// holding it was not composed.
constexpr uint32_t kSentinel = 0x5A5A5A5Au;

class RenderFrame : public uitest::WindowFixture {
protected:
    // Writes the pixels directly and marks nothing as changed, so the next frame has no reason to
    // repair them.
    void FillBackBuffer(uint32_t v) {
        Bitmap32& bb = window->BackBufferForTest();
        for (uint32_t y = 0; y < bb.height; ++y)
            for (uint32_t x = 0; x < bb.width; ++x)
                bb.Row32(y)[x] = v;
    }
    void FillScreen(uint32_t v) {
        const plat::Point size = wnd->ClientSize();
        std::vector<uint32_t> pixels(size_t(size.x) * size.y, v);
        wnd->Blit(0, 0, size.x, size.y, pixels.data(), size_t(size.x));
    }
    // Whether every composed pixel still holds the sentinel.
    bool BackBufferIsSentinel() {
        const Bitmap32& bb = window->BackBuffer();
        for (uint32_t y = 0; y < bb.height; ++y)
            for (uint32_t x = 0; x < bb.width; ++x)
                if (bb.Row32(y)[x] != kSentinel)
                    return false;
        return true;
    }
};

// The second sprite fills exactly the tile from (128, 64) to (192, 128), so recolouring it must
// compose one tile. The first sprite must keep the sentinel although it is visible.
TEST_F(RenderFrame, OnlyChangedTilesAreComposedAndShown) {
    OpenWindow(320, 200);
    auto a = AddSprite(plat::Rect{0, 0, 64, 64}, 5, Bgra(0, 0, 255, 255));
    auto b = AddSprite(plat::Rect{128, 64, 192, 128}, 5, Bgra(0, 255, 0, 255));
    Frame();
    EXPECT_EQ(Screen(130, 70), Bgra(0, 255, 0, 255));

    FillBackBuffer(kSentinel);
    FillScreen(kSentinel);
    b->SetColour(Bgra(255, 0, 0, 255));
    Frame();
    EXPECT_EQ(window->LastComposedTiles(), 1);
    // A step of 7 does not divide 64, so the samples fall at different offsets within the tiles.
    for (int32_t y = 0; y < 200; y += 7) {
        for (int32_t x = 0; x < 320; x += 7) {
            const bool changed = x >= 128 && x < 192 && y >= 64 && y < 128;
            const uint32_t expected = changed ? Bgra(255, 0, 0, 255) : kSentinel;
            ASSERT_EQ(Composed(x, y), expected) << x << "," << y;
            ASSERT_EQ(Screen(x, y), expected) << x << "," << y;
        }
    }

    // A frame without a change composes nothing.
    Frame();
    EXPECT_EQ(Composed(0, 0), kSentinel);
}

// Even without changes the whole window is composed again every kRefreshFrames frames. The first
// loop only finds a refresh to count from, because the frame counter's state at that point is not
// known.
TEST_F(RenderFrame, EveryThreeHundredThirtyThirdFrameComposesTheWholeWindow) {
    OpenWindow(320, 200);
    auto a = AddSprite(plat::Rect{0, 0, 64, 64}, 5);
    Frame();
    // Run up to a periodic refresh, then count the frames to the next one.
    FillBackBuffer(kSentinel);
    int frames = 0;
    // The cap of 400 turns a refresh that never comes into a failure instead of an endless loop.
    while (BackBufferIsSentinel() && frames < 400) {
        Frame();
        ++frames;
    }
    ASSERT_LT(frames, 400);
    FillBackBuffer(kSentinel);
    // Stops one frame short of the period: all of these must leave the sentinel alone, and the
    // Frame() after the loop must replace it.
    for (int i = 1; i < CRenderWindow::kRefreshFrames; ++i) {
        Frame();
        ASSERT_TRUE(BackBufferIsSentinel()) << "frame " << i;
    }
    Frame();
    // 320 / 64 gives 5 columns, and 200 / 64 = 3.125 rounds up to 4 rows.
    EXPECT_EQ(window->LastComposedTiles(), 5 * 4);
    // No sprite covers this point, so composing must clear it to 0 and not keep the old pixel.
    EXPECT_EQ(Composed(300, 190), 0u);
    EXPECT_EQ(Composed(10, 10), Bgra(0, 0, 255, 255));
}

TEST_F(RenderFrame, HigherLayerCoversWhateverTheListOrder) {
    OpenWindow(320, 200);
    auto high = AddSprite(plat::Rect{0, 0, 50, 50}, 20, Bgra(1, 1, 1, 255));
    auto low = AddSprite(plat::Rect{25, 25, 75, 75}, 10, Bgra(2, 2, 2, 255));
    // As an unsigned value -1 is 0xFFFFFFFF, so this sprite lies above layer 200, although that
    // one is added later.
    auto unsignedTop = AddSprite(plat::Rect{100, 0, 150, 50}, -1, Bgra(3, 3, 3, 255));  // layers compare unsigned
    auto under = AddSprite(plat::Rect{100, 0, 150, 50}, 200, Bgra(4, 4, 4, 255));
    Frame();
    EXPECT_EQ(Composed(30, 30), Bgra(1, 1, 1, 255));
    EXPECT_EQ(Composed(60, 60), Bgra(2, 2, 2, 255));
    EXPECT_EQ(Composed(120, 20), Bgra(3, 3, 3, 255));
    // The hit test goes from the highest layer down.
    EXPECT_EQ(window->HitTestTopLevel({30, 30}), high.get());
    EXPECT_EQ(window->HitTestTopLevel({60, 60}), low.get());
}

// Removal and deletion are separate steps: the frame takes both sprites off the list, and only
// dispatching the window's pending messages deletes the owned one.
TEST_F(RenderFrame, FinishedOwnedSpriteLeavesTheListAndIsDeletedOnTheUiThread) {
    OpenWindow(320, 200);
    auto* owned = new CFillSprite;
    ASSERT_TRUE(owned->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 30, 30}, 5));
    owned->m_bOwned = 1;
    window->AddTopLevelSprite(owned);
    auto kept = AddSprite(plat::Rect{50, 0, 80, 30}, 5);
    // Kept because the pointer must not be used once the sprite is deleted; the id can still be
    // looked up.
    const int id = owned->m_nRegistryId;
    Frame();
    window->MarkFinished(owned);
    kept->m_bClosing = 1;  // not owned: leaves the list, not deleted
    window->RenderFrame(2000);
    EXPECT_EQ(window->TopLevelSprites().size(), 0u);
    EXPECT_TRUE(IsSpriteIdAlive(id));  // the render thread does not delete it
    wnd->DispatchPending();
    EXPECT_FALSE(IsSpriteIdAlive(id));
    EXPECT_TRUE(IsSpriteAlive(kept.get()));
}

TEST_F(RenderFrame, NewClientSizeGetsANewBackBufferComposedWhole) {
    OpenWindow(320, 200);
    auto a = AddSprite(plat::Rect{0, 0, 64, 64}, 5);
    Frame();
    wnd->ShowWindow(plat::SW_RESTORE);
    wnd->MoveWindow(0, 0, 400, 300);
    Frame();
    EXPECT_EQ(window->BackBuffer().width, 400u);
    EXPECT_EQ(window->BackBuffer().height, 300u);
    // 400 / 64 = 6.25 rounds up to 7 columns and 300 / 64 = 4.69 to 5 rows, so every tile of the
    // new buffer was composed.
    EXPECT_EQ(window->LastComposedTiles(), 7 * 5);
}

// The factor moves in steps, not in proportion: the pairs 139/140 and 179/180 pin both sides of
// each threshold.
TEST(ScaleFactor, FollowsTheDisplayDensity) {
    EXPECT_EQ(ScaleFactorForDensity(96), 1.0);
    EXPECT_EQ(ScaleFactorForDensity(139), 1.0);
    EXPECT_EQ(ScaleFactorForDensity(140), 1.5);
    EXPECT_EQ(ScaleFactorForDensity(179), 1.5);
    EXPECT_EQ(ScaleFactorForDensity(180), 2.0);
}

// A full-window sprite of one colour covers the whole screen at every factor
// and odd size: no tile leaves a gap or reaches past the buffers.
class ScaledRender : public RenderFrame, public ::testing::WithParamInterface<std::tuple<const char*, int, int>> {};

TEST_P(ScaledRender, ScaledTilesCoverTheScreen) {
    const auto [dpi, w, h] = GetParam();
    OpenWindow(w, h, dpi);
    const double factor = window->ScaleFactor();
    // The logical size is cut to whole pixels. At factor 1.5 a height of 133 gives 88, which
    // scales back to only 132, yet the loop below requires the last row to be covered too.
    EXPECT_EQ(window->LogicalSize().x, int32_t(w / factor));
    EXPECT_EQ(window->LogicalSize().y, int32_t(h / factor));
    auto all = AddSprite(plat::Rect{0, 0, 2000, 2000}, 5, Bgra(10, 20, 30, 255));
    Frame();
    // Alpha is masked out, so only the colour channels are compared.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(Screen(x, y) & 0xFFFFFF, Bgra(10, 20, 30, 0)) << x << "," << y;
    // A logical click lands where the sprite is.
    EXPECT_EQ(window->ClientToLogical({w - 1, h - 1}).x, int32_t((w - 1) * window->LogicalSize().x / w));
}

// The odd sizes leave a remainder at the edge. In the smallest case, 3 by 3 at factor 2, a single
// logical pixel has to fill all nine screen pixels.
INSTANTIATE_TEST_SUITE_P(Factors, ScaledRender,
                         ::testing::Values(std::make_tuple("144", 201, 133), std::make_tuple("144", 97, 65),
                                           std::make_tuple("192", 201, 133), std::make_tuple("192", 129, 67),
                                           std::make_tuple("192", 3, 3)));

}  // namespace
