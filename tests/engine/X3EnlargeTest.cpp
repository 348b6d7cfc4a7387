/*
 * Checks a threefold picture enlarger from its parts up to whole pictures. Enlarge3X fills a
 * target three times as wide and high, and BuildEdgeMap, InterpolateThree and NeighbourGain are
 * also called directly, so their results can be compared with values worked out by hand. Settings
 * go in through m_params before the call, or through a parameter block when Run is used. The edge
 * map stays readable in the CX3Enlarge object afterwards, which lets tests look at its codes as
 * well as the pixels. The last test compares row kernels of several widths with a baseline result
 * bit by bit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/EngineFakes.h"
#include "engine/X3Enlarge.h"

namespace {

using enginetest::FillPattern;
// A picture whose B, G and R are value(x, y) and whose alpha is opaque.
void Paint(Bitmap64* b, uint32_t w, uint32_t h, const std::function<uint16_t(int, int)>& value) {
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = b->Row(y) + x * 4;
            p[0] = p[1] = p[2] = value(int(x), int(y));
            p[3] = 0xFFFF;
        }
}

// Map entries lie row by row, one 16-bit value for each source pixel.
uint16_t Entry(const CX3Enlarge& e, int x, int y) { return e.m_edgeMap.pixels[size_t(y) * e.m_edgeMap.width + x]; }

TEST(X3Enlarge, FlatPictureStaysFlatWithEveryOption) {
    for (int post = 0; post <= 1; ++post)
        for (int smooth = 0; smooth <= 1; ++smooth) {
            OwnedBitmap64 src, dst;
            ASSERT_EQ(src.Create(13, 11), 1);
            // The four channels hold different values, one of them at the 65535 limit, so a
            // mixed-up channel or a rounding step shows as a changed value.
            for (size_t i = 0; i < 13 * 11; ++i) {
                src.pixels[i * 4 + 0] = 1234;
                src.pixels[i * 4 + 1] = 40000;
                src.pixels[i * 4 + 2] = 65535;
                src.pixels[i * 4 + 3] = 30000;
            }
            CX3Enlarge e;
            e.m_params.postPass = post;
            e.m_params.smoothing = smooth;
            ASSERT_EQ(Enlarge3X(&e, &src, &dst), 1);
            ASSERT_EQ(dst.width, 39u);
            ASSERT_EQ(dst.height, 33u);
            for (size_t i = 0; i < 39 * 33; ++i)
                ASSERT_TRUE(dst.pixels[i * 4] == 1234 && dst.pixels[i * 4 + 1] == 40000 &&
                            dst.pixels[i * 4 + 2] == 65535 && dst.pixels[i * 4 + 3] == 30000)
                    << "pixel " << i << " post " << post << " smooth " << smooth;
        }
}

// With no neighbours at all, the single pixel must be repeated unchanged, alpha included.
TEST(X3Enlarge, OnePixelBecomesNineCopies) {
    OwnedBitmap64 src, dst;
    ASSERT_EQ(src.Create(1, 1), 1);
    const uint16_t px[4] = {11, 22, 33, 44};
    std::memcpy(src.pixels, px, 8);
    CX3Enlarge e;
    ASSERT_EQ(Enlarge3X(&e, &src, &dst), 1);
    ASSERT_EQ(dst.width, 3u);
    ASSERT_EQ(dst.height, 3u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(std::memcmp(dst.pixels + i * 4, px, 8), 0);
}

TEST(X3Enlarge, DirectionCodesFollowLines) {
    struct Case {
        const char* name;
        std::function<bool(int, int)> onLine;
        int code;
        int type, cls;  // corner at (4, 4)
    };
    // The expected directions advance by 4 for each eighth of a turn: horizontal 0, rising 4,
    // vertical 8, falling 12.
    const Case cases[] = {
        {"horizontal", [](int, int y) { return y == 4; }, 0, 1, 2},
        {"vertical", [](int x, int) { return x == 4; }, 8, 1, 3},
        {"falling", [](int x, int y) { return x == y; }, 12, 3, 1},
        {"rising", [](int x, int y) { return x + y == 8; }, 4, 1, 0},
    };
    for (const Case& c : cases) {
        OwnedBitmap64 src;
        Paint(&src, 9, 9, [&](int x, int y) { return c.onLine(x, y) ? 60000 : 1000; });
        CX3Enlarge e;
        ASSERT_EQ(BuildEdgeMap(&e, &src), 1);
        // One entry packs three fields: the direction under its mask, and two-bit type and class
        // values at their own shifts. Direction 0 is also what pixels without a direction hold, so
        // for the horizontal line it is type 1 and class 2 that show it was recognised.
        const uint16_t v = Entry(e, 4, 4);
        EXPECT_EQ(v & kEdgeDirectionMask, c.code) << c.name;
        EXPECT_EQ((v >> kEdgeTypeShift) & 3, c.type) << c.name;
        EXPECT_EQ((v >> kEdgeClassShift) & 3, c.cls) << c.name;
        // Outside the computed rows and columns the map stays 0.
        EXPECT_EQ(Entry(e, 0, 4), 0) << c.name;
        EXPECT_EQ(Entry(e, 8, 8), 0) << c.name;
        EXPECT_EQ(Entry(e, 4, 7) & kEdgeDirectionMask, 0) << c.name;
    }
    // A picture below 5 x 5 gets no direction codes.
    OwnedBitmap64 small;
    // The same falling diagonal gives code 12 in the 9 x 9 picture, so the zeros expected here
    // come from the size and not from the content.
    Paint(&small, 4, 4, [](int x, int y) { return x == y ? 60000 : 0; });
    CX3Enlarge e;
    ASSERT_EQ(BuildEdgeMap(&e, &small), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Entry(e, x, y) & kEdgeDirectionMask, 0);
}

TEST(X3Enlarge, AlphaIsOnlyInterpolated) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 12, 10, 3);
    CX3Enlarge e;
    // Smoothing is switched on so that the test would notice if it touched alpha.
    e.m_params.smoothing = 1;
    ASSERT_EQ(Enlarge3X(&e, &src, &dst), 1);
    OwnedPlane16 alpha, sub;
    // The expected alpha is made by taking channel 3 out of the source and running only the plain
    // interpolation over it, which gives 36 x 30 values from 12 x 10.
    ASSERT_EQ(alpha.FromChannel(&src, 3), 1);
    ASSERT_EQ(sub.Create(36, 30), 1);
    InterpolateThree(&alpha, &sub);
    for (size_t i = 0; i < 36 * 30; ++i)
        ASSERT_EQ(dst.pixels[i * 4 + 3], sub.pixels[i]) << i;
}

TEST(X3Enlarge, InterpolationTable) {
    OwnedPlane16 ch, sub;
    ASSERT_EQ(ch.Create(3, 3), 1);
    const uint16_t v[9] = {100, 200, 300, 400, 500, 600, 700, 800, 900};
    std::memcpy(ch.pixels, v, sizeof v);
    ASSERT_EQ(sub.Create(9, 9), 1);
    InterpolateThree(&ch, &sub);
    // Source pixel (x, y) owns the 3 x 3 block starting at (3x, 3y), so the centre pixel's block
    // covers 3 to 5 in both directions.
    auto s = [&](int x, int y) { return sub.pixels[y * 9 + x]; };
    // Centre pixel P = 500: U 200, D 800, L 400, R 600, UL 100, UR 300, DL 700, DR 900.
    EXPECT_EQ(s(3, 3), (100 + 800 + 2000 + 400) / 9);
    // A position beside the block's middle weighs the pixel 2 and its direct neighbour 1: (200 +
    // 1000) / 3 = 400.
    EXPECT_EQ(s(4, 3), (200 + 1000) / 3);
    // A corner position weighs the pixel 4, the two side neighbours 2 each and the diagonal one 1.
    // Here that is 2000 + 1200 + 400 + 300 = 3900, and 3900 / 9 drops its fraction to 433.
    EXPECT_EQ(s(5, 3), (300 + 1200 + 2000 + 400) / 9);
    EXPECT_EQ(s(3, 4), (400 + 1000) / 3);
    // The middle of the block is the source value itself, with no share from the neighbours.
    EXPECT_EQ(s(4, 4), 500);
    EXPECT_EQ(s(5, 5), (900 + 1200 + 2000 + 1600) / 9);
    // Edge pixels fill their block.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(s(x, y), 100);
}

TEST(X3Enlarge, NeighbourGain) {
    // Equal pixels share the weight of the pair.
    EXPECT_FLOAT_EQ(NeighbourGain(0.01f, 0.01f, 500, 500, 500, 500), 0.01f * 0.667f / 0.02f);
    // Otherwise limited by the pixel's own weight and to 0.01 .. 1.
    const float g = NeighbourGain(0.5f, 0.25f, 100, 200, 120, 180);
    EXPECT_LE(g, 0.5f);
    EXPECT_GE(g, 0.01f);
    const float s = 1.0f / 100.0f;
    // The scale s is one over the pair's difference of 100, and 80 is the distance from 100 to 180
    // as well as from 200 to 120. This gives l = 1.3 * 0.5 + 1.3 = 1.95 and 1.4 / l of about 0.72,
    // so the weight 0.5 is the smaller and becomes the gain.
    const float l = (80 * s + 0.5f) * 0.25f / 0.5f + (80 * s + 0.5f);
    EXPECT_FLOAT_EQ(g, std::min(1.4f / l, 0.5f));
}

TEST(X3Enlarge, RunCopiesItsBlock) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 8, 6, 5);
    X3EnlargeParams block{24, 0, {50, 100, 1}, 0, 1};
    CX3Enlarge e;
    // Run takes its pictures and settings from these three pointers, so they have to be set before
    // the call. The block outlives the call here.
    e.m_pSource = &src;
    e.m_pTarget = &dst;
    e.m_pParams = &block;
    ASSERT_EQ(e.Run(), 1);
    EXPECT_EQ(e.m_params.postPass, 0);
    EXPECT_EQ(e.m_params.smoothing, 1);
    EXPECT_EQ(dst.width, 24u);
    EXPECT_EQ(dst.height, 18u);
}

}  // namespace

namespace {

TEST(X3Enlarge, StepEdgeStaysInRangeAndSharp) {
    OwnedBitmap64 src, dst;
    // The integer division moves the step one pixel to the left every three rows, from x 8 at the
    // top to x 5 at the bottom, giving a steep slanted edge.
    Paint(&src, 16, 12, [](int x, int y) { return x + y / 3 < 8 ? 5000 : 50000; });
    CX3Enlarge e;
    ASSERT_EQ(Enlarge3X(&e, &src, &dst), 1);
    for (uint32_t y = 0; y < dst.height; ++y)
        for (uint32_t x = 0; x < dst.width; ++x) {
            // Sharpening may not overshoot: results have to stay between the two source values,
            // not just within 16 bits.
            const uint16_t v = dst.Row(y)[x * 4];
            ASSERT_GE(v, 5000);
            ASSERT_LE(v, 50000);
        }
    // Away from the edge the sides keep their values.
    EXPECT_EQ(dst.Row(18)[3 * 4], 5000);
    EXPECT_EQ(dst.Row(18)[45 * 4], 50000);
}

}  // namespace

namespace {

TEST(X3Enlarge, BaselineAndWideRowLoopsAgree) {
    // Odd sizes, so that the vector loops end in a partial step; every row
    // kernel this processor runs (8, 16 and 32 lanes) against the per-pixel code.
    // The last picture is black and white only: the gains' clamps at 0 and
    // 65535 and the equal-neighbour rule everywhere.
    for (auto size : {std::pair<uint32_t, uint32_t>{37, 23}, {6, 9}, {101, 12}, {70, 41}, {53, 29}}) {
        OwnedBitmap64 src, plain;
        FillPattern(&src, size.first, size.second, 7);
        // Soften the noise into shapes: a quarter of the pixels copy their left neighbour.
        for (uint32_t i = 1; i < size.first * size.second; i += 4)
            std::memcpy(src.pixels + i * 4, src.pixels + (i - 1) * 4, 8);
        // Width 53 picks out the last picture. One bit of each 16-bit value decides between 65535
        // and 0, separately for each channel and for alpha, so the pixels take mixed extreme
        // values.
        if (size.first == 53)
            for (uint32_t i = 0; i < size.first * size.second * 4; ++i)
                src.pixels[i] = src.pixels[i] & 0x100 ? 65535 : 0;
        CX3Enlarge b;
        ForceX3EnlargeBaseline(true);
        ASSERT_EQ(Enlarge3X(&b, &src, &plain), 1);
        for (int32_t lanes : {-1, 8, 16, 32}) {
            // A return of 0 means the requested width cannot run here and is skipped; -1 asks for
            // the default choice and is tried whatever the call returns.
            if (ForceX3EnlargeLanes(lanes) == 0 && lanes != -1)
                continue;  // not on this processor
            OwnedBitmap64 wide;
            CX3Enlarge a;
            const int32_t ok = Enlarge3X(&a, &src, &wide);
            // The choice is put back before the result is checked, because a failing ASSERT leaves
            // the test at once and would carry the forced width into later tests.
            ForceX3EnlargeLanes(-1);
            ASSERT_EQ(ok, 1);
            EXPECT_TRUE(enginetest::SamePixels(wide, plain)) << size.first << " x " << size.second << ", " << lanes;
            // The map is compared over its whole byteSize, so a difference in the codes is caught
            // even where the enlarged pixels happen to agree.
            EXPECT_EQ(std::memcmp(a.m_edgeMap.pixels, b.m_edgeMap.pixels, a.m_edgeMap.byteSize), 0);
        }
        ForceX3EnlargeBaseline(false);
    }
}

}  // namespace
