#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/EngineFakes.h"
#include "engine/GrainRandom.h"
#include "filters/FilmLook.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/RunFilter.h"

using enginetest::FillPattern;
using enginetest::MessageRecorder;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::FillPixels;
using filtertest::Pixel;
using filtertest::RunFilter;
using filtertest::RunFilterOf;

namespace {

// The film adjustment whose tables cannot be allocated.
class TablelessFilm : public CAFilmAdjust {
public:
    int32_t BuildTables() override { return 0; }
};

// Fixes the grain seed for one test.
struct FixedGrainSeed {
    explicit FixedGrainSeed(int32_t seed) { GrainSeedOverride() = seed; }
    ~FixedGrainSeed() { GrainSeedOverride() = -1; }
};

// Mean and standard deviation of the red change over the inner pixels.
void ChangeStatistics(const Bitmap64& before, const Bitmap64& after, double* mean, double* spread) {
    double sum = 0, squares = 0, n = 0;
    for (uint32_t y = 1; y + 1 < before.height; ++y)
        for (uint32_t x = 1; x + 1 < before.width; ++x) {
            const double d = double(Pixel(after, x, y)[2]) - Pixel(before, x, y)[2];
            sum += d;
            squares += d * d;
            ++n;
        }
    *mean = sum / n;
    *spread = std::sqrt(squares / n - *mean * *mean);
}

}  // namespace

using FilmProgress = enginetest::ProgressFixture;

TEST_F(FilmProgress, ZerosCopyAndReportDone) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 20, 10);
    FilmAdjustParams p;
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    const auto messages = MessageRecorder::Get().Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().wparam, 100u);
}

TEST(FilmAdjust, GrainOnlyTablesAndStatistics) {
    CAFilmAdjust op;
    op.m_params.grain = 50;
    ASSERT_EQ(op.BuildTables(), 1);
    for (int t = 0; t < 5; ++t)
        for (size_t i = 0; i < kToneTableSize; ++i) {
            const size_t expected = (t < 3 && i == 0) ? 1 : i;  // the contrast step lifts 0 to 1
            ASSERT_EQ(op.m_pTables[t * kToneTableSize + i], expected) << t << " " << i;
        }

    // Dark pixels get about twice the grain of bright ones; the mean stays near 0.
    FixedGrainSeed seed(7);
    OwnedBitmap64 dark, bright, out;
    FillFlat(&dark, 300, 200, 3000);
    FillFlat(&bright, 300, 200, 62000);
    FilmAdjustParams p;
    p.grain = 50;
    double darkMean, darkSpread, brightMean, brightSpread;
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(dark, &out, p), 1);
    ChangeStatistics(dark, out, &darkMean, &darkSpread);
    // Only the grain changes a pixel: G and B move with R.
    EXPECT_EQ(Pixel(out, 5, 5)[0], Pixel(out, 5, 5)[2]);
    EXPECT_EQ(Pixel(out, 0, 5)[2], 3000);  // the border gets none
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(bright, &out, p), 1);
    ChangeStatistics(bright, out, &brightMean, &brightSpread);
    EXPECT_GT(darkSpread, 300);
    EXPECT_LT(std::abs(darkMean), 0.2 * darkSpread);
    EXPECT_LT(std::abs(brightMean), 0.2 * brightSpread);
    EXPECT_NEAR(darkSpread / brightSpread, 64035.0 / 34535.0, 0.1);

    // The same seed gives the same grain.
    OwnedBitmap64 again;
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(bright, &again, p), 1);
    EXPECT_TRUE(SamePixels(out, again));
}

TEST(FilmAdjust, SaturationDownGreysTheChroma) {
    OwnedBitmap64 src, dst;
    FillPixels(&src, 2, 1, {{20000, 30000, 40000}, {30000, 25000, 12000}});
    FilmAdjustParams p;
    p.saturation = -50;
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(src, &dst, p), 1);
    for (uint32_t x = 0; x < 2; ++x) {
        const uint16_t* q = Pixel(dst, x, 0);
        EXPECT_NEAR(q[0], q[1], 2) << x;
        EXPECT_NEAR(q[2], q[1], 2) << x;
    }
}

TEST(FilmAdjust, ClaritySharpensEveryRowOfASingleStrip) {
    OwnedBitmap64 src, dst;
    filtertest::FillCycle(&src, 20, 6, {10000, 10000, 30000, 30000});
    FilmAdjustParams p;
    p.clarity = 60;
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(src, &dst, p), 1);
    for (uint32_t y : {0u, 5u}) {
        EXPECT_LT(Pixel(dst, 1, y)[1], 10000) << y;
        EXPECT_GT(Pixel(dst, 2, y)[1], 30000) << y;
    }
}

TEST(FilmAdjust, FailedTablesFailTheRun) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 20, 10);
    FilmAdjustParams p;
    p.exposure = 5;
    TablelessFilm op;
    EXPECT_EQ(RunFilter(&op, src, &dst, &p), 0);
}

TEST(ToneMaker, CopiesGreysAndKeepsNeutralColours) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 30, 20);
    ToneMakerParams p;
    ASSERT_EQ(RunFilterOf<CToneMaker>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    p.weightR = 30;
    p.weightG = 59;
    p.weightB = 11;
    p.desaturation = 100;
    ASSERT_EQ(RunFilterOf<CToneMaker>(src, &dst, p), 1);
    for (uint32_t x = 0; x < 30; ++x) {
        const uint16_t* s = Pixel(src, x, 7);
        const uint16_t* d = Pixel(dst, x, 7);
        const uint16_t grey = uint16_t((30 * s[2] + 59 * s[1] + 11 * s[0]) / 100);
        ASSERT_EQ(d[0], grey);
        ASSERT_EQ(d[1], grey);
        ASSERT_EQ(d[2], grey);
        ASSERT_EQ(d[3], s[3]);
    }

    // A grey tone colour has factors 1: its tables are the identity.
    ToneMakerParams grey;
    grey.strength = 100;
    grey.shadow = grey.midtone = grey.highlight = {20000, 20000, 20000, 0};
    ASSERT_EQ(RunFilterOf<CToneMaker>(src, &dst, grey), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

TEST(ToneMaker, OutOfRangeBlocksAndBlackColours) {
    OwnedBitmap64 src, dst;
    FillPixels(&src, 2, 1, {{65535, 65535, 65535}, {1000, 1000, 1000}});
    // Weights over 100 and d, e beyond 100 are clamped before the lookup.
    ToneMakerParams p;
    p.weightR = p.weightG = p.weightB = 200;
    p.desaturation = 300;
    p.strength = 250;
    p.shadow = p.midtone = p.highlight = {30000, 30000, 30000, 0};
    ASSERT_EQ(RunFilterOf<CToneMaker>(src, &dst, p), 1);
    EXPECT_EQ(Pixel(dst, 0, 0)[2], 65535);
    // Extreme weights and d neither overflow nor index past the tables.
    p.weightR = p.weightG = INT32_MAX;
    p.desaturation = INT32_MIN;
    ASSERT_EQ(RunFilterOf<CToneMaker>(src, &dst, p), 1);

    // A black tone colour tones to black instead of dividing by zero.
    ToneMakerParams black;
    black.strength = 100;
    ASSERT_EQ(RunFilterOf<CToneMaker>(src, &dst, black), 1);
    EXPECT_EQ(Pixel(dst, 1, 0)[0], 0);
    EXPECT_EQ(Pixel(dst, 1, 0)[2], 0);
}

namespace {

// The two exposure renderings of a graduated filter with exposure x.
void ExposureSides(const Bitmap64& src, double x, Bitmap64* start, Bitmap64* end) {
    FilmAdjustParams f;
    f.exposure = int32_t((x - 1) * 10);
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(src, start, f), 1);
    f.exposure = int32_t((x + 1) * 10);
    ASSERT_EQ(RunFilterOf<CAFilmAdjust>(src, end, f), 1);
}

}  // namespace

TEST(GradientFilter, OpacityEdgeAndAngles) {
    OwnedBitmap64 src, dst, start, end;
    FillFlat(&src, 100, 100, 10000);
    ExposureSides(src, 0, &start, &end);
    ASSERT_LT(Pixel(start, 0, 0)[1], 10000);
    ASSERT_GT(Pixel(end, 0, 0)[1], 10000);

    GradientFilterParams p;
    p.exposureMode = 1;
    p.opacity = 0;
    ASSERT_EQ(RunFilterOf<CGradientFilter>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    // start = end = 50: a hard edge through the centre, across the angle.
    p.opacity = 100;
    p.rampStart = p.rampEnd = 50;
    for (int32_t angle : {0, 90}) {
        p.angle = angle;
        ASSERT_EQ(RunFilterOf<CGradientFilter>(src, &dst, p), 1);
        for (uint32_t y = 0; y < 100; ++y)
            for (uint32_t x = 0; x < 100; ++x) {
                const uint32_t along = angle == 0 ? y : x;
                const Bitmap64& side = along <= 50 ? start : end;
                ASSERT_EQ(Pixel(dst, x, y)[1], Pixel(side, x, y)[1]) << angle << " " << x << " " << y;
            }
    }

    // A full ramp at angle 0 brightens from the top to the bottom.
    p.angle = 0;
    p.rampStart = 0;
    p.rampEnd = 100;
    ASSERT_EQ(RunFilterOf<CGradientFilter>(src, &dst, p), 1);
    EXPECT_LT(Pixel(dst, 50, 10)[1], Pixel(dst, 50, 50)[1]);
    EXPECT_LT(Pixel(dst, 50, 50)[1], Pixel(dst, 50, 90)[1]);

    // Colour mode tints the two sides.
    GradientFilterParams c;
    c.startColour = {0, 0, 40000, 0};
    c.endColour = {40000, 0, 0, 0};
    c.rampStart = c.rampEnd = 50;
    ASSERT_EQ(RunFilterOf<CGradientFilter>(src, &dst, c), 1);
    EXPECT_GT(Pixel(dst, 50, 10)[2], Pixel(dst, 50, 10)[0]);
    EXPECT_LT(Pixel(dst, 50, 90)[2], Pixel(dst, 50, 90)[0]);

    // An exposure that is not a number fails the run.
    p.exposure = std::nan("");
    EXPECT_EQ(RunFilterOf<CGradientFilter>(src, &dst, p), 0);
    p.exposure = INFINITY;
    EXPECT_EQ(RunFilterOf<CGradientFilter>(src, &dst, p), 0);
}
