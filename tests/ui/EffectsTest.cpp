// The click wave and the fade effect on the headless window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "UiTestSupport.h"
#include "support/PixelDigest.h"
#include "support/UiDriver.h"
#include "ui/DialogBaseLayer.h"
#include "ui/Effects.h"

namespace {

using uitest::Bgra;
using uitest::CUiDriver;

// Walks the top-level list and returns the first sprite whose dynamic type fits, or null. The
// tests also use the null result to see that an effect has ended, because a finished effect leaves
// the list. The pointer is borrowed, so look the sprite up again after a frame that may have
// removed it.
template <typename T>
T* FindTopLevel(CRenderWindow& window) {
    for (CSprite* s : window.TopLevelSprites())
        if (auto* t = dynamic_cast<T*>(s))
            return t;
    return nullptr;
}

uint32_t AlphaAt(const Bitmap32& image, uint32_t x, uint32_t y) { return image.Row32(y)[x] >> 24; }

class WaveTest : public uitest::WindowFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaveTest, RingGrowsFadesAndGoesAfterHalfASecond) {
    OpenWindow(600, 400, GetParam());
    CUiDriver driver(*wnd, *window);
    // 301 is not a multiple of 1.5 or 2, so the logical centre needs rounding at the larger
    // factors. The expected point therefore comes from the window's own conversion.
    driver.MoveTo({301, 201});
    window->CreateClickWave();
    auto* wave = FindTopLevel<CClickWave>(*window);
    ASSERT_NE(wave, nullptr);
    // Centred on the cursor in logical coordinates.
    const plat::Point cursor = window->ClientToLogical({301, 201});
    EXPECT_EQ((wave->m_rect.left + wave->m_rect.right) / 2, cursor.x);
    EXPECT_EQ((wave->m_rect.top + wave->m_rect.bottom) / 2, cursor.y);
    EXPECT_EQ(wave->m_nLayer, 205);
    EXPECT_EQ(uint32_t(wave->m_nStartTick), wnd->Now());

    // Each step probes two pixels on row 100, to the right of the centre at (100, 100): one that
    // must be covered and one that must be clear. At 250 ms the clear probe at distance 30 lies in
    // the hole of the ring, which a filled disc would cover.
    const struct {
        uint32_t at;
        uint32_t insideDistance, insideAlpha, outsideDistance;
    } steps[] = {
        {0, 5, 63, 15},     // a disc of radius 10 at alpha 63
        {250, 45, 31, 30},  // m 127: a ring from 35 to 55
    };
    for (const auto& s : steps) {
        window->RenderFrame(uint32_t(wave->m_nStartTick) + s.at);
        // Held while the back buffer is read, since composing a frame writes to it. The guard ends
        // with each pass, before the next RenderFrame.
        std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
        const Bitmap32& back = wave->m_backBuffer;
        EXPECT_EQ(AlphaAt(back, 100 + s.insideDistance, 100), s.insideAlpha) << s.at;
        // The colour stays full white while the alpha falls, so the pixels are not premultiplied.
        EXPECT_EQ(back.Row32(100)[100 + s.insideDistance] & 0xFFFFFFu, 0xFFFFFFu);
        EXPECT_EQ(AlphaAt(back, 100 + s.outsideDistance, 100), 0u) << s.at;
    }
    // The end is exclusive: the wave is still listed at 499 ms and gone at 500.
    window->RenderFrame(uint32_t(wave->m_nStartTick) + 499);
    EXPECT_NE(FindTopLevel<CClickWave>(*window), nullptr);
    window->RenderFrame(uint32_t(wave->m_nStartTick) + 500);
    EXPECT_EQ(FindTopLevel<CClickWave>(*window), nullptr);
    wnd->DispatchPending();
}

INSTANTIATE_TEST_SUITE_P(Factors, WaveTest, ::testing::Values("96", "144", "192"));

class FadeTest : public uitest::WindowFixture {
protected:
    void SetUp() override {
        OpenWindow(320, 200);
        page = AddSprite(plat::Rect{0, 0, 320, 200}, 1, Bgra(40, 80, 120, 255));
        // The page has to be composed once before a fade starts, because a fade without a picture
        // copies what the window last showed.
        Frame();
    }
    std::unique_ptr<uitest::CFillSprite> page;
};

TEST_F(FadeTest, WindowCopyAtTheEdgeIsClampedGrownAndOpaque) {
    // The left edge is clamped from -20 to 0, then every side grows by 10. That gives -10 to 110
    // across and 40 to 160 down, an image 120 wide whose copied pixels begin at (10, 10).
    window->StartFadeOut(plat::Rect{-20, 50, 100, 150}, nullptr);
    auto* fade = FindTopLevel<CSFadeEffect>(*window);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->m_rect.left, -10);
    EXPECT_EQ(fade->m_rect.top, 40);
    EXPECT_EQ(fade->m_rect.right, 110);
    EXPECT_EQ(fade->m_rect.bottom, 160);
    EXPECT_EQ(fade->m_nLayer, 170);
    ASSERT_EQ(fade->m_image.width, 120u);
    // A quarter of the way to white, opaque, inside a clear margin.
    EXPECT_EQ(fade->m_image.Row32(10)[10], Bgra((3 * 40 + 255) / 4, (3 * 80 + 255) / 4, (3 * 120 + 255) / 4, 255));
    EXPECT_EQ(fade->m_image.Row32(5)[5], 0u);

    // The frame that removes the fade is not counted, so 11 drawn frames mean that it goes on the
    // twelfth. The bound of 100 only keeps a fade that never ends from hanging the test.
    int drawn = 0;
    uint32_t now = 2000;
    while (FindTopLevel<CSFadeEffect>(*window) && drawn < 100) {
        window->RenderFrame(now += 30);
        if (FindTopLevel<CSFadeEffect>(*window))
            ++drawn;
    }
    EXPECT_EQ(drawn, 11);
    wnd->DispatchPending();
}

TEST_F(FadeTest, GivenPictureOfTheExactSizeKeepsItsAlpha) {
    OwnedBitmap32 picture;
    picture.Create(50, 30);
    // Fills all 1500 pixels through row 0, which relies on the rows following each other without
    // padding.
    for (uint32_t i = 0; i < 50 * 30; ++i)
        picture.Row32(0)[i] = Bgra(0, 0, 0, 100);
    window->StartFadeOut(plat::Rect{10, 10, 60, 40}, &picture);
    auto* fade = FindTopLevel<CSFadeEffect>(*window);
    ASSERT_NE(fade, nullptr);
    // Black moves a quarter of the way to white, 255 / 4 = 63, while the alpha of 100 is left
    // alone.
    EXPECT_EQ(fade->m_image.Row32(10)[10], Bgra(63, 63, 63, 100));
    // A picture of another size is not used: the window is copied.
    window->StartFadeOut(plat::Rect{10, 10, 61, 40}, &picture);
    // No frame has run since the first fade began, so both are in the list and the first must be
    // skipped by its address.
    CSFadeEffect* second = nullptr;
    for (CSprite* s : window->TopLevelSprites())
        if (auto* f = dynamic_cast<CSFadeEffect*>(s); f && f != fade)
            second = f;
    ASSERT_NE(second, nullptr);
    // Alpha 255 shows that the pixels came from the window; the picture would have given 100.
    EXPECT_EQ(second->m_image.Row32(10)[10] >> 24, 255u);
}

TEST_F(FadeTest, AreaOutsideTheWindowFadesWithoutAPicture) {
    plat::Rect outside{400, 300, 500, 350};
    OwnedBitmap32 copy;
    EXPECT_FALSE(window->CopyWindowArea(outside, &copy));
    window->StartFadeOut(plat::Rect{400, 300, 500, 350}, nullptr);
    auto* fade = FindTopLevel<CSFadeEffect>(*window);
    ASSERT_NE(fade, nullptr);
    // With nothing to copy the fade still starts, but holds no pixels. It must survive its frames
    // and leave the list like any other.
    EXPECT_FALSE(fade->m_image.HasPixels());
    uint32_t now = 2000;
    for (int i = 0; i < 20 && FindTopLevel<CSFadeEffect>(*window); ++i)
        window->RenderFrame(now += 30);
    EXPECT_EQ(FindTopLevel<CSFadeEffect>(*window), nullptr);
    wnd->DispatchPending();
}

// Every step of the fade, pinned by digests of its back buffer taken from the
// plain whole-picture code: a faster step must leave every byte the same. A
// given picture with its own alpha (odd sizes, so the half steps round), at
// both scale factors, and an opaque copy of the window.
struct FadeCase {
    const char* dpi;
    bool given;
    // Not owned; points to one of the constant arrays below, which must hold a digest for each
    // step the test reads.
    const uint64_t* digests;  // eleven steps
};

// Shared by the 96 and 192 DPI cases, so the fade's own buffer must not depend on the scale
// factor.
constexpr uint64_t kGiven[11] = {
    0x5f270c740eaf5d96ull, 0x068511b76b7eeaacull, 0x8918ec0ccd9c711cull, 0x6730f44d52618dcbull,
    0x9339f4a5abbfe404ull, 0xe53bbaa493ae4a92ull, 0x0e19bcfd518fd52full, 0x54d07d5f52fdf5daull,
    0x780aa4470b43e23cull, 0x9a09536cff4922d1ull, 0xcbca09d70cd8ae48ull,
};
// These also depend on the page colour and the rectangle used in the test; changing either changes
// every digest.
constexpr uint64_t kCopy[11] = {
    0xea6d1f68c9030568ull, 0x8ae85485303fc39full, 0x6cee5dabd20f5238ull, 0xa04d831dc0a4d943ull,
    0x7151e6e9b9f4d7f4ull, 0x23ad70dd26368617ull, 0x98a0d22862641312ull, 0xc85db96784c9e811ull,
    0x6e0369e2983fc92eull, 0xe8ca1dd7426396efull, 0x4ccce855dcdbadcaull,
};

class FadeStepsTest : public uitest::WindowFixture, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(FadeStepsTest, EveryFrameKeepsItsBytes) {
    const FadeCase& c = GetParam();
    OpenWindow(320, 200, c.dpi);
    auto page = AddSprite(plat::Rect{0, 0, 320, 200}, 1, Bgra(40, 80, 120, 255));
    Frame();
    OwnedBitmap32 picture;
    ASSERT_TRUE(picture.Create(57, 33));
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run, which the
    // stored digests need.
    uint32_t s = 99;
    for (int32_t y = 0; y < 33; ++y)
        for (int32_t x = 0; x < 57; ++x) {
            s = s * 1664525u + 1013904223u;
            // A disc around (20, 15) with a radius just under 11. It is opaque, while the alpha
            // outside varies from pixel to pixel, so both kinds of pixel and the edge between them
            // are covered.
            const bool disc = (x - 20) * (x - 20) + (y - 15) * (y - 15) < 120;
            picture.Row32(uint32_t(y))[x] =
                Bgra(uint8_t(x * 4), disc ? 230 : 20, uint8_t(s >> 24), uint8_t(disc ? 255 : (x * 7 + y * 3) & 0xFF));
        }
    // The rectangle is 57 by 33, exactly the size of the picture; with any other size the picture
    // would be ignored and the window copied.
    window->StartFadeOut(plat::Rect{30, 40, 87, 73}, c.given ? &picture : nullptr);
    auto* fade = FindTopLevel<CSFadeEffect>(*window);
    ASSERT_NE(fade, nullptr);
    uint32_t now = 2000;
    for (int step = 0; step < 11; ++step) {
        window->RenderFrame(now += 30);
        // Checked before the buffer is read: a fade that ended early would leave the pointer
        // unusable.
        ASSERT_EQ(FindTopLevel<CSFadeEffect>(*window), fade);
        std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
        EXPECT_EQ(PixelDigest(fade->m_backBuffer), c.digests[step]) << step;
    }
    window->RenderFrame(now += 30);
    EXPECT_EQ(FindTopLevel<CSFadeEffect>(*window), nullptr);
    wnd->DispatchPending();
}

INSTANTIATE_TEST_SUITE_P(Pictures, FadeStepsTest,
                         ::testing::Values(FadeCase{"96", true, kGiven}, FadeCase{"192", true, kGiven},
                                           FadeCase{"96", false, kCopy}));

// The window copy and the base layer read the composed window while frames run.
TEST_F(FadeTest, WindowCopiesWhileTheRenderThreadComposes) {
    // Read by the render thread and set by the test thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            // A new colour on each pass keeps the composed pixels changing while they are copied.
            // Which colour a copy catches depends on timing, so the test checks only that copying
            // succeeds and what size results.
            page->SetColour(Bgra(uint8_t(i), 80, 120, 255));
            window->RenderFrame(3000 + i * 30);
        }
    });
    CDialogBaseLayer base;
    ASSERT_TRUE(base.Create(nullptr, window.get(), 0, plat::Rect{0, 0, 10, 10}, 159));
    for (int i = 0; i < 100; ++i) {
        plat::Rect area{0, 0, 320, 200};
        OwnedBitmap32 copy;
        EXPECT_TRUE(window->CopyWindowArea(area, &copy));
        base.SetImage(&window->BackBuffer());
    }
    // Must come before the join, as the render loop has no other way to end.
    stop = true;
    render.join();
    // The layer was created 10 by 10, so a width of 320 shows that its buffer took the size of the
    // window image.
    EXPECT_EQ(base.m_backBuffer.width, 320u);
}

}  // namespace
