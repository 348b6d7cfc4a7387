// Dynamic-range enhancement: the copies, the global curve over its range of
// settings, the local blend, and the limits of the block's values.
#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "engine/EngineFakes.h"
#include "filters/EnhanceDynamic.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/GeometryFixtures.h"
#include "filters/support/RunFilter.h"
#include "filters/support/StoredBlock.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::Pixel;
using filtertest::RunFilter;
using filtertest::RunFilterOf;

namespace {

EnhanceDynamicParams Enhance(int32_t mode, int32_t shadows, int32_t highlights) {
    EnhanceDynamicParams p;
    p.mode = mode;
    p.shadows = shadows;
    p.highlights = highlights;
    return p;
}

// Dark on the left, bright on the right, a ramp between; alpha varies.
void FillDarkAndBright(Bitmap64* b, uint32_t w, uint32_t h) {
    // With a width of 300, columns 0 to 99 hold 3000, the ramp rises by 570 per column up to 59430
    // at column 199, and the rest holds 60000. Multiplying before dividing keeps the ramp's steps
    // even.
    filtertest::Fill64(b, w, h, [w](uint32_t x, uint32_t) {
        return uint16_t(x < w / 3 ? 3000 : x < 2 * w / 3 ? 3000 + (x - w / 3) * 57000 / (w / 3) : 60000);
    });
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            Pixel(*b, x, y)[3] = uint16_t(65535 - x - y);
}

}  // namespace

TEST(EnhanceDynamic, NothingToDoCopies) {
    OwnedBitmap64 src;
    FillPattern(&src, 40, 30);
    // Modes 2, -1 and 7 copy whatever their settings are. Mode 0 copies when both settings are 0,
    // and mode 1 already when highlights is 0, even with shadows at 20.
    const std::tuple<int32_t, int32_t, int32_t> cases[] = {
        {0, 0, 0}, {1, 0, 0}, {2, 50, 50}, {-1, 30, 0}, {7, 0, 100}, {1, 20, 0},  // identity curves
        {0, -30, -25}, {1, -1000, -1000},  // clamped to nothing
    };
    for (const auto& [mode, s, h] : cases) {
        OwnedBitmap64 dst;
        ASSERT_EQ(RunFilterOf<CEnhanceDynamic>(src, &dst, Enhance(mode, s, h)), 1) << mode << " " << s << " " << h;
        EXPECT_TRUE(SamePixels(src, dst)) << mode << " " << s << " " << h;
    }
}

// Shadows and highlights each move one point of the curve, at 8000 and near 57355. At 100 and 100
// these lie at 18000 and 47536, still in order, so the curve can rise throughout.
TEST(EnhanceDynamic, GlobalCurveStaysMonotoneAndInRange) {
    OwnedBitmap64 src;
    FillPattern(&src, 8, 8);
    for (int32_t s : {0, 1, 10, 25, 50, 75, 99, 100}) {
        for (int32_t h : {0, 1, 10, 25, 50, 75, 99, 100}) {
            // Both at 0 is the plain copy tested above, which isn't held to the curve's points.
            if (s == 0 && h == 0)
                continue;
            CEnhanceDynamic op;
            OwnedBitmap64 dst;
            const EnhanceDynamicParams p = Enhance(0, s, h);
            ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
            const uint16_t* t = op.m_curve.get();
            EXPECT_EQ(t[0], 0);
            EXPECT_EQ(t[65535], 65535);
            // Equal neighbours are allowed; only a fall is an error.
            for (int v = 1; v < 65536; ++v)
                ASSERT_LE(t[v - 1], t[v]) << "s " << s << " h " << h << " at " << v;
            // One level of tolerance allows for rounding: shadows 25 should give 10500 here.
            EXPECT_NEAR(t[8000], 8000 + 100 * s, 1);
            EXPECT_NEAR(t[57355], 57536 - 100 * h, 1);
        }
    }
}

TEST(EnhanceDynamic, GlobalCurveWithoutShadowsIsLinearBelowItsFirstPoint) {
    OwnedBitmap64 src;
    FillPattern(&src, 8, 8);
    CEnhanceDynamic op;
    OwnedBitmap64 dst;
    const EnhanceDynamicParams p = Enhance(0, 0, 60);
    ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
    for (int v = 0; v <= 8000; ++v)
        ASSERT_NEAR(op.m_curve[v], v, 1) << v;
    // Highlights 0: the upper point sits at 57536, so levels near 57355 rise.
    const EnhanceDynamicParams q = Enhance(0, 40, 0);
    // The same operation runs again with other settings, so its curve must be rebuilt: with the
    // old highlights of 60 this entry would be near 51536.
    ASSERT_EQ(RunFilter(&op, src, &dst, &q), 1);
    EXPECT_NEAR(op.m_curve[57355], 57536, 1);
    // Colour values are plain lookups in the curve, and alpha bypasses it.
    for (size_t i = 0; i < size_t(8) * 8 * 4; ++i)
        EXPECT_EQ(dst.pixels[i], i % 4 == 3 ? src.pixels[i] : op.m_curve[src.pixels[i]]);
}

TEST(EnhanceDynamic, LocalBlendLiftsShadowsAndHoldsHighlights) {
    OwnedBitmap64 src, dst;
    FillDarkAndBright(&src, 300, 60);
    ASSERT_EQ(RunFilterOf<CEnhanceDynamic>(src, &dst, Enhance(1, 100, 100)), 1);
    // Columns 10 and 290 lie well inside the flat dark and bright areas, so the limits apply to
    // known inputs of 3000 and 60000: more than tripled on the left, lowered by over 5000 on the
    // right.
    EXPECT_GT(Pixel(dst, 10, 30)[1], 3000 * 3);
    EXPECT_LT(Pixel(dst, 290, 30)[1], 60000 - 5000);
    for (size_t i = 0; i < size_t(300) * 60; ++i)
        ASSERT_EQ(dst.pixels[i * 4 + 3], src.pixels[i * 4 + 3]);
    // Shadows 0 with highlights set: the shadow gain is 0, dark levels fall.
    ASSERT_EQ(RunFilterOf<CEnhanceDynamic>(src, &dst, Enhance(1, 0, 50)), 1);
    EXPECT_LT(Pixel(dst, 10, 30)[1], 3000);
}

TEST(EnhanceDynamic, OutOfRangeValuesAreClamped) {
    OwnedBitmap64 src;
    FillDarkAndBright(&src, 120, 40);
    const int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    // Each row gives the mode, the wild shadows and highlights, and then the values in 0 .. 100
    // that they must act like. In the two mode 1 rows whose highlights end at 0, both runs are
    // copies; the mode 0 row with -24 still goes through a curve.
    const std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t> cases[] = {
        {0, 1000, kMax, 100, 100}, {0, kMin, 300, 0, 100}, {1, 500, -25, 100, 0},
        {1, 30, -400, 30, 0},      {1, -5, kMax, 0, 100},  {0, 60, -24, 60, 0},
    };
    for (const auto& [mode, s, h, cs, ch] : cases) {
        OwnedBitmap64 wild, clamped;
        ASSERT_EQ(RunFilterOf<CEnhanceDynamic>(src, &wild, Enhance(mode, s, h)), 1);
        ASSERT_EQ(RunFilterOf<CEnhanceDynamic>(src, &clamped, Enhance(mode, cs, ch)), 1);
        EXPECT_TRUE(SamePixels(wild, clamped)) << mode << " " << s << " " << h;
    }
}

// Mode 1 is used with both settings above 0, so the picture depends on all three values arriving
// intact from the stored block.
TEST(EnhanceDynamic, StoredBlockIsReadToItsOwnSize) {
    OwnedBitmap64 src, direct, stored;
    FillDarkAndBright(&src, 60, 30);
    ASSERT_EQ(RunFilterOf<CEnhanceDynamic>(src, &direct, Enhance(1, 40, 30)), 1);
    CEnhanceDynamic op;
    ASSERT_EQ(filtertest::RunStoredBlock(&op, src, &stored, Enhance(1, 40, 30), 12, 0x33), 1);
    EXPECT_TRUE(SamePixels(direct, stored));
}
