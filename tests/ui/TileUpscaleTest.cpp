#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/PixelDigest.h"
#include "ui/TileUpscale.h"

namespace {

constexpr uint32_t Px(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
    return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (uint32_t(a) << 24);
}

// A picture whose pixel (x, y) has blue 10x, green 10y, red 100, alpha 255.
struct Picture {
    Bitmap32 bmp;
    Picture(uint32_t w, uint32_t h) {
        EXPECT_TRUE(bmp.Create(w, h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                bmp.Row32(y)[x] = Px(uint8_t(10 * x), uint8_t(10 * y), 100);
    }
    ~Picture() { ReleasePixels(&bmp); }
    uint32_t At(int x, int y) const { return bmp.Row32(uint32_t(y))[x]; }
};

uint32_t Avg(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8)
        out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
    return out;
}

TEST(TileUpscale, DoublesTowardTheLeftAndAbove) {
    Picture src(4, 4);
    std::vector<uint32_t> dst(4 * 4, 0xDEADBEEF);
    UpscaleTile2x(src.bmp, 1, 1, dst.data(), 4, 4, 4);
    // Source pixel E = (1, 1): A = (1, 0), L = (0, 1), AL = (0, 0).
    const uint32_t e = src.At(1, 1), a = src.At(1, 0), l = src.At(0, 1);
    EXPECT_EQ(dst[0], Px(uint8_t((0 + 10 + 0 + 10) / 4), uint8_t((0 + 0 + 10 + 10) / 4), 100, 0));
    EXPECT_EQ(dst[1], Avg(a, e));
    EXPECT_EQ(dst[4], Avg(l, e));
    EXPECT_EQ(dst[5], e);  // all four bytes
    EXPECT_EQ(dst[4 * 3 + 3], src.At(2, 2));
}

TEST(TileUpscale, EdgesUseThePixelItselfAtTheTopAndLeft) {
    Picture src(2, 2);
    std::vector<uint32_t> dst(2 * 2, 0);
    UpscaleTile2x(src.bmp, 0, 0, dst.data(), 2, 2, 2);
    const uint32_t e = src.At(0, 0);
    EXPECT_EQ(dst[0], Px(0, 0, 100, 0));
    EXPECT_EQ(dst[1], e & 0xFFFFFF);
    EXPECT_EQ(dst[2], e & 0xFFFFFF);
    EXPECT_EQ(dst[3], e);
}

TEST(TileUpscale, OneAndAHalfMakesThreeByThreeFromTwoByTwo) {
    Picture src(4, 4);
    std::vector<uint32_t> dst(3 * 3, 0);
    UpscaleTile15x(src.bmp, 0, 0, dst.data(), 3, 3, 3);
    const uint32_t p = src.At(0, 0), q = src.At(1, 0), r = src.At(0, 1), s = src.At(1, 1);
    const uint32_t expected[9] = {p, Avg(p, q), q, Avg(p, r), Avg(Avg(p, r), Avg(q, s)), Avg(q, s), r, Avg(r, s), s};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dst[size_t(i)], expected[i]) << i;
}

TEST(TileUpscale, OneAndAHalfRepeatsTheLastPairAtTheRightEdge) {
    Picture src(4, 1);
    std::vector<uint32_t> dst(9 * 3, 0);
    UpscaleTile15x(src.bmp, 0, 0, dst.data(), 9, 9, 3);
    // Groups start at source columns 0, 2, then stay at 2; the single row is its own lower row.
    EXPECT_EQ(dst[3], src.At(2, 0));
    EXPECT_EQ(dst[5], src.At(3, 0));
    EXPECT_EQ(dst[6], src.At(2, 0));
    EXPECT_EQ(dst[9 * 2 + 8], src.At(3, 0));
}

// Odd block sizes and tiles at the picture's right and bottom edges: every
// write stays inside the w x h block (exactly sized, so the address sanitizer
// sees an overrun) and every read inside the picture.
TEST(TileUpscale, OddSizesAtThePictureEdgeStayInBounds) {
    struct Case {
        uint32_t w, h;   // picture
        int32_t x0, y0;  // tile start
        int32_t bw, bh;  // block
    } cases[] = {
        {100, 66, 64, 64, 73, 5},  // 2x: a 36-column tile drawn 73 wide (the client-to-logical ratio)
        {1, 1, 0, 0, 3, 3},        {5, 3, 4, 2, 3, 3},   {67, 67, 64, 64, 7, 7},
        {134, 88, 128, 64, 11, 37}, {2, 1, 0, 0, 5, 1}, {64, 64, 0, 0, 129, 129},
    };
    for (const Case& c : cases) {
        Picture src(c.w, c.h);
        for (int factor = 0; factor < 2; ++factor) {
            std::vector<uint32_t> dst(size_t(c.bw) * size_t(c.bh), 0xDEADBEEF);
            if (factor == 0)
                UpscaleTile2x(src.bmp, c.x0, c.y0, dst.data(), c.bw, c.bw, c.bh);
            else
                UpscaleTile15x(src.bmp, c.x0, c.y0, dst.data(), c.bw, c.bw, c.bh);
            for (uint32_t v : dst)
                ASSERT_NE(v, 0xDEADBEEFu) << c.w << "x" << c.h << " factor " << factor;  // the block is filled
        }
    }
}

// Blocks of a noise picture doubled, pinned by digests taken from the plain
// pixel-by-pixel loop: at the top and left edges, inside, past the right and
// bottom edges, and odd block sizes. The block is drawn three pixels narrower
// than its rows, which must keep their fill.
TEST(TileUpscale, DoubledNoiseKeepsItsBytes) {
    struct {
        int32_t x0, y0, bw, bh;
        uint64_t digest;
    } cases[] = {
        {0, 0, 128, 128, 0xb8e253a5a32c9e8eull},
        {64, 0, 128, 128, 0x7b3694341bc7e209ull},
        {64, 30, 128, 128, 0xbd8a83b339d937c8ull},
        {128, 64, 44, 52, 0xb7da5c8cec0b807cull},
        {70, 40, 73, 51, 0x47c0b423e111b6bcull},
        {100, 89, 37, 3, 0xa27dca36301c98f6ull},
    };
    Bitmap32 src;
    ASSERT_TRUE(src.Create(150, 90));
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < src.byteSize; ++i)
        src.pixels[i] = uint8_t(rng());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.bw << "x" << c.bh);
        OwnedBitmap32 dst;
        ASSERT_TRUE(dst.Create(uint32_t(c.bw + 3), uint32_t(c.bh)));
        std::memset(dst.pixels, 0xA5, dst.byteSize);
        UpscaleTile2x(src, c.x0, c.y0, dst.Row32(0), c.bw + 3, c.bw, c.bh);
        EXPECT_EQ(PixelDigest(dst), c.digest);
    }
    ReleasePixels(&src);
}

// The averages over whole bytes, up to 255 in every channel and any alpha:
// each block of a noisy picture against the rule computed byte by byte.
TEST(TileUpscale, AveragesTruncateEveryByteOfANoisyPicture) {
    Picture src(70, 70);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 70; ++x) {
            seed = seed * 1103515245u + 12345u;
            src.bmp.Row32(y)[x] = (seed >> 3) | (x % 7 == 0 ? 0x00FFFFFFu : 0);
        }
    const auto avg4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        uint32_t out = 0;
        for (int s = 0; s < 24; s += 8)
            out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF) + ((c >> s) & 0xFF) + ((d >> s) & 0xFF)) / 4) << s;
        return out;
    };
    std::vector<uint32_t> dst(128 * 128, 0);
    UpscaleTile2x(src.bmp, 3, 5, dst.data(), 128, 128, 128);
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 64; ++j) {
            const uint32_t e = src.At(3 + j, 5 + k), a = src.At(3 + j, 4 + k), l = src.At(2 + j, 5 + k),
                           al = src.At(2 + j, 4 + k);
            const size_t o = size_t(2 * k) * 128 + size_t(2 * j);
            ASSERT_EQ(dst[o], avg4(al, a, l, e)) << j << ", " << k;
            ASSERT_EQ(dst[o + 1], Avg(a, e));
            ASSERT_EQ(dst[o + 128], Avg(l, e));
            ASSERT_EQ(dst[o + 129], e);
        }
    UpscaleTile15x(src.bmp, 2, 4, dst.data(), 128, 96, 96);
    for (int g = 0; g < 32; ++g)
        for (int j = 0; j < 32; ++j) {
            const uint32_t p = src.At(2 + 2 * j, 4 + 2 * g), q = src.At(3 + 2 * j, 4 + 2 * g),
                           r = src.At(2 + 2 * j, 5 + 2 * g), t = src.At(3 + 2 * j, 5 + 2 * g);
            const size_t o = size_t(3 * g) * 128 + size_t(3 * j);
            ASSERT_EQ(dst[o + 1], Avg(p, q)) << j << ", " << g;
            ASSERT_EQ(dst[o + 129], Avg(Avg(p, r), Avg(q, t)));
            ASSERT_EQ(dst[o + 257], Avg(r, t));
        }
}

}  // namespace
