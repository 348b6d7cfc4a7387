// The drawing primitives: their exact numbers, their clipping, and the pen
// that each thread keeps for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "ui/AlphaTables.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/support/ResourceFixtures.h"

namespace primitives_test {

using restest::At;
using restest::Bgra;

TEST(Primitives, NineSliceTilesTheMiddleAndKeepsCorners) {
    OwnedBitmap32 src, dst;
    restest::MakeCoordinateImage(src, 64, 64);
    dst.Create(64, 64);
    ASSERT_EQ(StretchNineSlice(&dst, &src, 0, 0), 1);
    // N = M = 17, L = T = 23, R = B = 24: only column 40 (Wd - R) comes from the middle tile.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(At(dst, x, y), At(src, x == 40 ? 23 : x, y)) << x << "," << y;

    // Larger: the middle tiles with period 17 from source column 23.
    OwnedBitmap32 big;
    big.Create(100, 30);
    StretchNineSlice(&big, &src, 0, 0);
    EXPECT_EQ(At(big, 0, 0), At(src, 0, 0));
    EXPECT_EQ(At(big, 99, 29), At(src, 63, 63));
    EXPECT_EQ(At(big, 23 + 17, 0), At(src, 23, 0));
    EXPECT_EQ(At(big, 23 + 18, 0), At(src, 24, 0));
    EXPECT_EQ(At(big, 77, 0), At(src, 41, 0));  // j > Wd - R = 76: j + W - Wd
}

TEST(Primitives, NineSliceClampsMarginsLargerThanTheSource) {
    OwnedBitmap32 src, dst;
    restest::MakeCoordinateImage(src, 20, 12);
    struct Margins {
        int32_t left, top;
    } cases[] = {{25, 5}, {200, 300}, {-50, -7}, {1, 1}, {0x7FFFFFF0, 0x7FFFFFF0}};
    for (const Margins& m : cases) {
        dst.Create(90, 41);
        ASSERT_EQ(StretchNineSlice(&dst, &src, m.left, m.top), 1);
        for (uint32_t y = 0; y < dst.height; ++y)
            for (uint32_t x = 0; x < dst.width; ++x) {
                const uint32_t p = At(dst, x, y);
                ASSERT_LT(p & 0xFF, 20u);
                ASSERT_LT((p >> 8) & 0xFF, 12u);
            }
    }
    // A source narrower than L + N + R keeps the middle at 10 pixels.
    dst.Create(40, 12);
    StretchNineSlice(&dst, &src, 0, 0);
    EXPECT_EQ(At(dst, 0, 0), At(src, 0, 0));
}

TEST(Primitives, AlphaBlendOpacityAndClip) {
    OwnedBitmap32 dst, src;
    restest::Fill(src, 4, 4, Bgra(10, 200, 30, 255));
    struct Case {
        int32_t opacity;
        uint32_t expected;
    } cases[] = {
        {256, Bgra(10, 200, 30, 100)},  // S[255][v] = v, D[255][w] = 0; alpha kept
        // a = 127: S[127][v] + D[127][100]
        {128, Bgra((127 + 127 * 10) / 255 + (127 + 128 * 100) / 255, (127 + 127 * 200) / 255 + (127 + 128 * 100) / 255,
                   (127 + 127 * 30) / 255 + (127 + 128 * 100) / 255, 100)},
        {0, Bgra(100, 100, 100, 100)},
    };
    for (const Case& c : cases) {
        restest::Fill(dst, 8, 8, Bgra(100, 100, 100, 100));
        plat::Rect clip{};
        AlphaBlendOnto(&dst, &src, 2, 2, false, &clip, c.opacity);
        EXPECT_EQ(clip.right, 8);  // the empty clip became the whole destination
        EXPECT_EQ(clip.bottom, 8);
        EXPECT_EQ(At(dst, 3, 3), c.expected) << c.opacity;
        EXPECT_EQ(At(dst, 1, 1), Bgra(100, 100, 100, 100));
    }
    // With alpha the destination alpha blends too; a clip cuts; off-image sources draw nothing.
    restest::Fill(dst, 8, 8, Bgra(0, 0, 0, 0));
    plat::Rect clip{0, 0, 3, 8};
    AlphaBlendOnto(&dst, &src, -2, 0, true, &clip, 256);
    EXPECT_EQ(At(dst, 1, 0), Bgra(10, 200, 30, 255));
    EXPECT_EQ(At(dst, 2, 0), Bgra(0, 0, 0, 0));
    AlphaBlendOnto(&dst, &src, 8, 0, true, nullptr, 256);
    AlphaBlendOnto(&dst, &src, -4, -4, true, nullptr, 256);
    EXPECT_EQ(At(dst, 7, 0), Bgra(0, 0, 0, 0));
    OwnedBitmap32 none;
    AlphaBlendOnto(&dst, &none, 0, 0, true, nullptr, 256);
}

// Every source alpha at several opacities, over runs that start and end off
// any four-pixel boundary: each pixel as the blend tables give it.
TEST(Primitives, AlphaBlendGivesTheTablesNumbersForEveryWeight) {
    const AlphaTables& t = *BlendTables();
    constexpr uint32_t kW = 515, kH = 24;
    OwnedBitmap32 src, under;
    src.Create(kW, kH);
    under.Create(kW + 3, kH);
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x)
            src.Row32(y)[x] = (next() & 0x00FFFFFFu) | (((x + 7 * y) & 0xFF) << 24);
        for (uint32_t x = 0; x < kW + 3; ++x)
            under.Row32(y)[x] = next();
    }
    for (const int32_t opacity : {256, 255, 200, 128, 1}) {
        for (const bool withAlpha : {false, true}) {
            OwnedBitmap32 dst;
            dst.Create(kW + 3, kH);
            std::copy_n(under.Row32(0), size_t(kW + 3) * kH, dst.Row32(0));
            AlphaBlendOnto(&dst, &src, 1, 0, withAlpha, nullptr, opacity);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const uint32_t s = src.Row32(y)[x], d = under.Row32(y)[x + 1];
                    const uint32_t a = ((s >> 24) * uint32_t(opacity)) >> 8;
                    uint32_t want = d;
                    if (a != 0) {
                        want = withAlpha ? uint32_t(t.t2[a][d >> 24] + t.t1[a][255]) << 24 : d & 0xFF000000u;
                        for (int sh = 0; sh < 24; sh += 8)
                            want |= uint32_t(t.t1[a][(s >> sh) & 0xFF] + t.t2[a][(d >> sh) & 0xFF]) << sh;
                    }
                    ASSERT_EQ(dst.Row32(y)[x + 1], want) << x << "," << y << " opacity " << opacity << " alpha "
                                                         << withAlpha;
                }
            ASSERT_EQ(dst.Row32(5)[0], under.Row32(5)[0]);
            ASSERT_EQ(dst.Row32(5)[kW + 1], under.Row32(5)[kW + 1]);
        }
    }
}

TEST(Primitives, RectBorderLeavesCornersAndOutsideAlone) {
    OwnedBitmap32 dst;
    restest::Fill(dst, 6, 5, 0);
    DrawRectBorder(&dst, plat::Rect{1, 1, 5, 5}, Bgra(1, 2, 3, 0), 255);
    const uint32_t c = Bgra(1, 2, 3, 255);
    const char* expected[] = {"......", "..##..", ".#..#.", ".#..#.", "..##.."};
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(At(dst, x, y), expected[y][x] == '#' ? c : 0u) << x << "," << y;
}

TEST(Primitives, LineCoverageEndsAndPen) {
    CSkinImages skin;
    OwnedBitmap32 dst;
    restest::Fill(dst, 20, 5, 0);
    skin.Pen() = {0, 0};
    DrawLineAA(skin, &dst, {10, 0}, Bgra(255, 255, 255, 255), 10, false, 255);
    for (uint32_t x = 0; x <= 10; ++x) {
        EXPECT_EQ(At(dst, x, 0), Bgra(254, 254, 254, 254)) << x;  // k = 255: v + (255 * 255 >> 8)
        EXPECT_EQ(At(dst, x, 1), Bgra(0, 0, 0, 0)) << x;          // k = 1: 255 * 1 >> 8 = 0
    }
    EXPECT_EQ(At(dst, 11, 0), 0u);
    EXPECT_EQ(skin.Pen().x, 10);
    EXPECT_EQ(skin.Pen().y, 0);

    // Row 1 gets coverage 1 on a bright background: v + ((c - v) * 1 >> 8) moves it by -1.
    restest::Fill(dst, 20, 5, Bgra(200, 200, 200, 200));
    skin.Pen() = {0, 0};
    DrawLineAA(skin, &dst, {10, 0}, Bgra(0, 0, 0, 255), 10, false, 255);
    EXPECT_EQ(At(dst, 5, 1), Bgra(199, 199, 199, 200));
    EXPECT_EQ(At(dst, 11, 1), Bgra(200, 200, 200, 200));

    // A refused line keeps the pen; the next one starts there.
    skin.Pen() = {1, 1};
    restest::Fill(dst, 20, 5, 0);
    DrawLineAA(skin, &dst, {20001, 1}, Bgra(255, 255, 255, 255), 10, false, 255);
    EXPECT_EQ(skin.Pen().x, 1);
    EXPECT_EQ(At(dst, 5, 1), 0u);
    DrawLineAA(skin, &dst, {1, 4}, Bgra(255, 255, 255, 255), 10, false, 255);
    EXPECT_NE(At(dst, 1, 2), 0u);
    EXPECT_EQ(skin.Pen().y, 4);
}

TEST(Primitives, LineWidthsAndDashes) {
    CSkinImages skin;
    OwnedBitmap32 dst;
    // Coverage by distance from a horizontal line at row 5; full coverage off
    // the line's own rows is cut (outside the box of its two points).
    struct Case {
        int32_t width;
        uint32_t row;
        uint32_t alpha;
    } cases[] = {
        {10, 5, 254}, {10, 6, 0},                 // h = 0.5: row 6 gets k = 1
        {20, 6, 127}, {20, 7, 0},                 // h = 1: k = 128
        {40, 6, 0},   {40, 7, 127}, {40, 8, 0},   // h = 2: row 6 full, cut
    };
    for (const Case& c : cases) {
        restest::Fill(dst, 30, 12, 0);
        skin.Pen() = {2, 5};
        DrawLineAA(skin, &dst, {25, 5}, Bgra(255, 255, 255, 255), c.width, false, 255);
        EXPECT_EQ(At(dst, 10, c.row) >> 24, c.alpha) << c.width << " row " << c.row;
    }
    // Dashes: about every fourth pixel changes between the colour and black.
    restest::Fill(dst, 30, 12, Bgra(0, 0, 200, 255));
    skin.Pen() = {0, 5};
    DrawLineAA(skin, &dst, {29, 5}, Bgra(0, 255, 0, 255), 10, true, 255);
    EXPECT_EQ((At(dst, 0, 5) >> 8) & 0xFF, 254u);
    EXPECT_EQ((At(dst, 4, 5) >> 8) & 0xFF, 0u);
    EXPECT_EQ(At(dst, 4, 5) & 0xFFFFFF, 0u);
    EXPECT_EQ((At(dst, 8, 5) >> 8) & 0xFF, 254u);
}

TEST(Primitives, OutlineAndEllipse) {
    CSkinImages skin;
    OwnedBitmap32 dst;
    restest::Fill(dst, 12, 12, 0);
    DrawRectOutline(skin, &dst, plat::Rect{2, 2, 9, 9}, Bgra(255, 255, 255, 255));
    EXPECT_NE(At(dst, 9, 9), 0u);  // right and bottom inclusive
    EXPECT_NE(At(dst, 2, 5), 0u);
    EXPECT_EQ(At(dst, 5, 5), 0u);
    EXPECT_EQ(skin.Pen().x, 2);

    restest::Fill(dst, 12, 12, 0);
    plat::Rect r{10, 10, 1, 1};
    DrawEllipse(skin, &dst, r, Bgra(255, 255, 255, 255));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 10);
    EXPECT_NE(At(dst, 10, 5), 0u);
    EXPECT_NE(At(dst, 5, 1), 0u);
    EXPECT_EQ(At(dst, 5, 5), 0u);
    plat::Rect flat{0, 3, 10, 3};
    restest::Fill(dst, 12, 12, 0);
    DrawEllipse(skin, &dst, flat, Bgra(255, 255, 255, 255));
    EXPECT_EQ(At(dst, 5, 3), 0u);
}

TEST(Primitives, FillRectAlphaSparesFirstAndLastColumn) {
    OwnedBitmap32 dst;
    struct Case {
        uint32_t before;
        uint32_t alpha;
        uint32_t after;
    } cases[] = {
        {Bgra(0, 0, 0, 0), 255, Bgra(200, 100, 50, 0) | 0xFF000000u},  // transparent + 255: opaque, full colour
        {Bgra(0, 0, 0, 0), 128, Bgra(0, 0, 0, 0)},                       // transparent stays
        {Bgra(100, 100, 100, 255), 128, Bgra(100 + 100 * 128 / 255, 100, 100 - 50 * 128 / 255, 255)},
        {Bgra(100, 100, 100, 51), 255, Bgra(100 + 100 * 51 / 255, 100, 100 - 50 * 51 / 255, 51)},
    };
    for (const Case& c : cases) {
        restest::Fill(dst, 6, 3, c.before);
        FillRectAlpha(&dst, plat::Rect{-5, -5, 50, 50}, Bgra(200, 100, 50, 0), c.alpha);
        for (uint32_t y = 0; y < 3; ++y) {
            EXPECT_EQ(At(dst, 0, y), c.before);
            EXPECT_EQ(At(dst, 5, y), c.before);
            for (uint32_t x = 1; x < 5; ++x)
                EXPECT_EQ(At(dst, x, y), c.after) << x;
        }
    }
}

TEST(Primitives, GradientLineRows) {
    OwnedBitmap32 dst;
    const uint32_t c0 = Bgra(0, 100, 200, 255), c1 = Bgra(255, 0, 100, 255);
    auto expected = [&](int f) {
        uint32_t out = 0xFF000000u;
        for (int s = 0; s < 24; s += 8) {
            const int a = (c0 >> s) & 0xFF, b = (c1 >> s) & 0xFF;
            out |= uint32_t(a + (((b - a) * f) >> 8)) << s;
        }
        return out;
    };
    restest::Fill(dst, 12, 12, 0);
    DrawGradientLine(&dst, {5, 0}, {5, 10}, c0, c1, false, 1.0);
    EXPECT_EQ(At(dst, 5, 0), c0);
    EXPECT_EQ(At(dst, 5, 9), expected(230));
    EXPECT_EQ(At(dst, 5, 10), 0u);
    // Upward, and stopping at the image's edge.
    restest::Fill(dst, 12, 12, 0);
    DrawGradientLine(&dst, {3, 11}, {3, -5}, c0, c1, false, 2.0);
    EXPECT_EQ(At(dst, 3, 11), c0);
    EXPECT_EQ(At(dst, 3, 0), expected(int(std::pow(11.0 / 16, 2) * 256)));
    // Mirrored: c0 in the middle, towards c1 at the ends.
    restest::Fill(dst, 12, 12, 0);
    DrawGradientLine(&dst, {0, 4}, {11, 4}, c0, c1, true, 1.0);
    EXPECT_EQ(At(dst, 5, 4), c0);
    EXPECT_EQ(At(dst, 0, 4), expected(255));
    EXPECT_EQ(At(dst, 11, 4), 0u);
    // Mirrored one pixel long: its pixel is the middle.
    for (plat::Point to : {plat::Point{7, 3}, plat::Point{8, 2}}) {
        restest::Fill(dst, 12, 12, 0);
        DrawGradientLine(&dst, {7, 2}, to, c0, c1, true, 1.0);
        EXPECT_EQ(At(dst, 7, 2), c0);
    }
    // Refused: equal points, negative x.
    restest::Fill(dst, 12, 12, 0);
    DrawGradientLine(&dst, {2, 2}, {2, 2}, c0, c1, false, 1.0);
    DrawGradientLine(&dst, {-1, 2}, {5, 2}, c0, c1, false, 1.0);
    EXPECT_EQ(At(dst, 2, 2), 0u);
}

TEST(Primitives, EachThreadDrawsFromItsOwnPen) {
    CSkinImages skin;
    OwnedBitmap32 a, b;
    restest::Fill(a, 64, 64, 0);
    restest::Fill(b, 64, 64, 0);
    auto draw = [&](Bitmap32* dst, int32_t y) {
        for (int round = 0; round < 200; ++round) {
            skin.Pen() = {0, y};
            DrawLineAA(skin, dst, {63, y}, Bgra(255, 255, 255, 255), 10, false, 255);
            EXPECT_EQ(skin.Pen().y, y);
        }
    };
    std::thread ui([&] { draw(&a, 10); });
    std::thread render([&] { draw(&b, 50); });
    ui.join();
    render.join();
    // Each line stayed on its own row.
    for (uint32_t x = 0; x < 64; ++x) {
        EXPECT_EQ(At(a, x, 30), 0u);
        EXPECT_EQ(At(b, x, 30), 0u);
    }
}

}  // namespace primitives_test
