#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/EngineFakes.h"
#include "filters/GaussBlur.h"
#include "filters/support/FilterFixtures.h"

using enginetest::FillPattern;
using enginetest::MessageRecorder;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;

TEST(GaussKernel, WeightsOfKnownSigmas) {
    const GaussKernel tiny = BuildGaussKernel(0.1);
    EXPECT_EQ(tiny.taps, 1);
    EXPECT_EQ(tiny.weight[0], 2048);

    const GaussKernel one = BuildGaussKernel(1.0);
    ASSERT_EQ(one.taps, 4);
    EXPECT_EQ(one.weight[0], 817);
    EXPECT_EQ(one.weight[1], 496);
    EXPECT_EQ(one.weight[2], 110);
    EXPECT_EQ(one.weight[3], 8);

    // The widest direct sigma keeps a last weight of 0 in its window.
    const GaussKernel wide = BuildGaussKernel(2.5);
    EXPECT_EQ(wide.taps, 10);
    EXPECT_EQ(wide.weight[9], 0);

    EXPECT_EQ(BuildGaussKernel(20.0).taps, 0) << "no weight reaches 0 inside the table";
}

TEST(GaussBlur, SplitsLargeSigmas) {
    struct Case {
        double sigma;
        int32_t factor;
        double working;
    };
    const Case cases[] = {{2.5, 1, 2.5}, {2.51, 2, 1.255}, {5.0, 2, 2.5}, {5.01, 3, 5.01 / 3}, {25.0, 10, 2.5}};
    OwnedBitmap64 src, dst;
    FillPattern(&src, 40, 40);
    for (const Case& c : cases) {
        CGaussBlur blur;
        ASSERT_EQ(blur.BlurImage(&src, &dst, c.sigma), 1) << c.sigma;
        EXPECT_EQ(blur.m_nFactor, c.factor) << c.sigma;
        EXPECT_DOUBLE_EQ(blur.m_dWorkingSigma, c.working) << c.sigma;
        EXPECT_EQ(dst.width, 40u);
        EXPECT_EQ(dst.height, 40u);
    }
}

TEST(GaussBlur, TinySigmasCopy) {
    OwnedBitmap64 src;
    FillPattern(&src, 17, 9);
    for (double sigma : {0.05, 0.1, std::numeric_limits<double>::quiet_NaN(), -3.0}) {
        OwnedBitmap64 dst;
        CGaussBlur blur;
        ASSERT_EQ(blur.BlurImage(&src, &dst, sigma), 1) << sigma;
        EXPECT_TRUE(SamePixels(src, dst)) << sigma;
    }
}

TEST(GaussBlur, RefusesAnInfiniteSigmaAndBoundsHugeOnes) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 30, 20);
    CGaussBlur blur;
    EXPECT_EQ(blur.BlurImage(&src, &dst, std::numeric_limits<double>::infinity()), 0);

    // Would split for ever; the factor stops at the shorter side, where one
    // reduced pixel holds the mean of the 20 x 20 block.
    ASSERT_EQ(blur.BlurImage(&src, &dst, 1e300), 1);
    EXPECT_EQ(blur.m_nFactor, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 30; ++x)
            ASSERT_EQ(0, std::memcmp(Pixel(dst, x, y), Pixel(dst, 0, 0), 8));

    // A factor of 4 would read past the three columns of a thin picture.
    OwnedBitmap64 thin, thinOut;
    FillPattern(&thin, 3, 100);
    ASSERT_EQ(blur.BlurImage(&thin, &thinOut, 10.0), 1);
    EXPECT_EQ(blur.m_nFactor, 3);
    EXPECT_LE(blur.m_dWorkingSigma, kGaussDirectSigma);

    Plane8 none{};
    OwnedPlane8 plane, out;
    ASSERT_EQ(plane.Create(8, 8), 1);
    std::memset(plane.pixels, 7, 64);
    EXPECT_EQ(blur.BlurPlane(&plane, &out, 0.0), 0);
    EXPECT_EQ(blur.BlurPlane(&plane, &out, std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(blur.BlurPlane(&none, &out, 1.0), 0);
    EXPECT_EQ(blur.BlurPlaneDirect(&plane, &out, 4.5), 0);
}

// A one-pixel-wide column of 12000 rows (taller than any fixed working
// column) with one bright pixel: the row pass keeps it, the column pass
// spreads it by the sigma-1 weights, cut and renormalised at the top.
TEST(GaussBlur, TallColumnSpreadsTheKernel) {
    constexpr uint32_t kRows = 12000, kSpot = 11500;
    constexpr uint16_t v = 2045 * 20;  // the full window's weight sum divides it
    OwnedBitmap64 src, dst;
    FillFlat(&src, 1, kRows, 0, 0);
    Pixel(src, 0, kSpot)[1] = v;
    Pixel(src, 0, 0)[2] = 1431 * 40;  // at the top edge only 817 + 496 + 110 + 8 remain
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurImage(&src, &dst, 1.0), 1);
    EXPECT_EQ(Pixel(dst, 0, kSpot)[1], 817 * 20);
    EXPECT_EQ(Pixel(dst, 0, kSpot - 1)[1], 496 * 20);
    EXPECT_EQ(Pixel(dst, 0, kSpot + 2)[1], 110 * 20);
    EXPECT_EQ(Pixel(dst, 0, kSpot + 3)[1], 8 * 20);
    EXPECT_EQ(Pixel(dst, 0, kSpot + 4)[1], 0);
    EXPECT_EQ(Pixel(dst, 0, 0)[2], 817 * 40);
    EXPECT_EQ(Pixel(dst, 0, 100)[0], 0);
}

TEST(GaussBlur, RemainderColumnsAndRowsTakeTheLastReducedValues) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 9, 9);
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurImage(&src, &dst, 5.0), 1);
    ASSERT_EQ(blur.m_nFactor, 2);  // reduced to 4 x 4: columns and rows from 6 on
    for (uint32_t i = 0; i < 9; ++i) {
        for (uint32_t k = 7; k < 9; ++k) {
            EXPECT_EQ(0, std::memcmp(Pixel(dst, k, i), Pixel(dst, 6, i), 8)) << k << "," << i;
            EXPECT_EQ(0, std::memcmp(Pixel(dst, i, k), Pixel(dst, i, 6), 8)) << i << "," << k;
        }
    }
}

TEST(GaussBlur, KeepsATargetOfTheSameByteSizeAndBlursAlpha) {
    OwnedBitmap64 src, dst;
    FillFlat(&src, 20, 10, 30000);
    for (uint32_t y = 0; y < 10; ++y)
        Pixel(src, 0, y)[3] = 0;  // a transparent left edge
    ASSERT_EQ(dst.Create(10, 20), 1);
    const uint16_t* buffer = dst.pixels;
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurImage(&src, &dst, 1.0), 1);
    EXPECT_EQ(dst.pixels, buffer);
    EXPECT_EQ(dst.width, 20u);
    EXPECT_EQ(dst.height, 10u);
    EXPECT_EQ(Pixel(dst, 5, 5)[0], 30000);
    EXPECT_LT(Pixel(dst, 1, 5)[3], 0xFFFF);
    EXPECT_EQ(Pixel(dst, 10, 5)[3], 0xFFFF);
}

// The reduced path goes back through the plane resampler, whose 255-based
// weights lose up to a level in each direction.
TEST(GaussBlur, PlanesKeepAFlatValue) {
    OwnedPlane8 plane;
    ASSERT_EQ(plane.Create(37, 23), 1);
    std::memset(plane.pixels, 99, 37 * 23);
    for (double sigma : {0.6, 2.0, 6.0}) {
        OwnedPlane8 out;
        CGaussBlur blur;
        ASSERT_EQ(blur.BlurPlane(&plane, &out, sigma), 1) << sigma;
        ASSERT_EQ(out.width, 37u);
        ASSERT_EQ(out.height, 23u);
        for (uint32_t i = 0; i < 37 * 23; ++i)
            ASSERT_NEAR(out.pixels[i], 99, sigma <= kGaussDirectSigma ? 0 : 2) << sigma;
    }
}

using GaussBlurProgress = enginetest::ProgressFixture;

TEST_F(GaussBlurProgress, RunReadsItsSigmaAndReports) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 40, 30);
    double sigma = 6.0;
    CGaussBlur blur;
    blur.m_pSource = &src;
    blur.m_pTarget = &dst;
    blur.m_pParams = &sigma;
    ASSERT_EQ(blur.Run(), 1);
    EXPECT_EQ(blur.m_nFactor, 3);
    std::vector<uint64_t> values;
    for (const auto& m : MessageRecorder::Get().Messages())
        values.push_back(m.wparam);
    EXPECT_EQ(values, (std::vector<uint64_t>{30, 50, 70, 100}));

    // A block from data shorter than its double is refused.
    blur.m_nParamBytes = 4;
    EXPECT_EQ(blur.Run(), 0);
}
