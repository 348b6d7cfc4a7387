/*
 * Checks how CThreshold reduces a picture to black and white by a global split, a local split,
 * diffusion of the error or a halftone pattern. Mode builds the parameter block, a fill helper
 * makes a source with known values, and the result is read through Grey, which also checks that
 * the three colours agree. Expected values are 16-bit linear ones; the halftone levels follow sRGB
 * bytes instead, so that test builds the colour tables before it searches them. The last test sets
 * up the operation by hand to watch its progress messages.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/EngineFakes.h"
#include "filters/Threshold.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/RunFilter.h"
#include "imagecore/ColourPipeline.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::FillPixels;
using filtertest::Pixel;
using filtertest::RunFilterOf;

namespace {

ThresholdParams Mode(int32_t mode, int32_t level = 50, int32_t softness = 0, int32_t radius = 0) {
    ThresholdParams p;
    p.mode = mode;
    p.level = level;
    p.softness = softness;
    p.radius = radius;
    return p;
}

// The checks are non-fatal because a fatal one cannot be used in a function that returns a value.
// A coloured pixel is reported as a failure, and its green value is still returned.
uint16_t Grey(const Bitmap64& b, uint32_t x, uint32_t y) {
    const uint16_t* p = Pixel(b, x, y);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    return p[1];
}

// Stops at the first pixel that is neither extreme. A picture without pixels passes.
bool BlackOrWhite(const Bitmap64& b) {
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x) {
            const uint16_t v = Grey(b, x, y);
            if (v != 0 && v != 65535)
                return false;
        }
    return true;
}

}  // namespace

TEST(Threshold, GlobalLevelsAndRamp) {
    OwnedBitmap64 src, dst;
    // The values stand in pairs on both sides of the ramp's start, the split and the ramp's end,
    // to catch an error of one.
    const std::vector<uint16_t> values = {0, 30766, 30767, 32766, 32767, 34766, 34767, 65535};
    filtertest::FillCycle(&src, uint32_t(values.size()), 1, values);
    struct Case {
        int32_t level, softness;
        std::vector<uint16_t> expected;
    };
    // Level 50 splits at 65535 x 50 / 100 = 32767, and a value equal to the split is white, which
    // is why level 0 turns even 0 white. On the ramp 32766 gives (32766 - 30767) x 65535 / 4000 =
    // 32751, cut to an integer.
    const Case cases[] = {
        {50, 0, {0, 0, 0, 0, 65535, 65535, 65535, 65535}},
        {0, 0, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}},
        // lo 30767, hi 34767: a ramp in between
        {50, 100, {0, 0, 0, 32751, 32767, 65518, 65535, 65535}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdGlobal, c.level, c.softness)), 1);
        for (uint32_t x = 0; x < values.size(); ++x)
            EXPECT_EQ(Grey(dst, x, 0), c.expected[x]) << c.level << " " << c.softness << " " << x;
        EXPECT_EQ(Pixel(dst, 0, 0)[3], 0xFFFF);
    }
}

TEST(Threshold, AdaptiveOnAFlatPictureUsesTheMinimumContrast) {
    // Flat 20000: the thresholds run from 5000 to 50000, so level L puts the
    // split at 5000 + 450 L: white up to level 33, black from 34.
    OwnedBitmap64 src, dst;
    FillFlat(&src, 240, 160, 20000);
    // Level 33 splits at 5000 + 14850 = 19850, below the picture's 20000; level 34 splits at
    // 20300, above it.
    ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdAdaptive, 33, 0, 10)), 1);
    EXPECT_EQ(Grey(dst, 17, 33), 65535);
    // The last pixel has its neighbourhood cut off by two edges and must still agree with the
    // inner one.
    EXPECT_EQ(Grey(dst, 239, 159), 65535);
    ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdAdaptive, 34, 0, 10)), 1);
    EXPECT_EQ(Grey(dst, 17, 33), 0);
    EXPECT_EQ(Grey(dst, 0, 0), 0);
}

TEST(Threshold, RandomDiffusion) {
    OwnedBitmap64 src, dst;
    FillFlat(&src, 40, 30, 32768);
    ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdDiffuse)), 1);
    EXPECT_EQ(Grey(dst, 0, 0), 0);  // white needs more than 32768
    EXPECT_TRUE(BlackOrWhite(dst));
    EXPECT_EQ(Pixel(dst, 5, 5)[3], 0xFFFF);  // the working alpha is restored
    size_t white = 0;
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            white += Grey(dst, x, y) == 65535;
    // A mid-grey should turn about half of the 1200 pixels white. The wide limits of a third and
    // two thirds leave room for the random spreading.
    EXPECT_GT(white, 400u);
    EXPECT_LT(white, 800u);

    // Narrow pictures: no share goes to a missing neighbour.
    for (auto [w, h] : {std::pair{1u, 9u}, {2u, 9u}, {9u, 1u}, {9u, 2u}, {1u, 1u}, {2u, 2u}}) {
        FillFlat(&src, w, h, 40000);
        ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdDiffuse)), 1);
        EXPECT_TRUE(BlackOrWhite(dst)) << w << "x" << h;
    }
    // Two pixels side by side spread nothing: both stay above 32768.
    FillFlat(&src, 2, 1, 40000);
    // If the first pixel passed on its whole error, 40000 - 65535 = -25535, the second would fall
    // to 14465 and turn black.
    ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdDiffuse)), 1);
    EXPECT_EQ(Grey(dst, 1, 0), 65535);
}

TEST(Threshold, HalftoneLevelsAndOtherModes) {
    BuildColourTables();
    // The linear value of an sRGB byte.
    auto linear = [](uint8_t srgb) {
        // Searches upward, so it finds the lowest linear value that maps to the byte. The table
        // must have been built already.
        for (uint32_t v = 0; v < 65536; ++v)
            if (LinearToSrgbTable[v] == srgb)
                return uint16_t(v);
        return uint16_t(0);
    };
    OwnedBitmap64 src, dst;
    struct Case {
        uint16_t value;
        size_t whitePerBlock;
    };
    // Bytes 0, 120 (level 8, no remainder) and 240 (level 16).
    const Case cases[] = {{0, 0}, {linear(120), 8}, {linear(240), 16}, {65535, 16}};
    // The cases fit one white pixel per 15 byte values: 120 / 15 = 8 and 240 / 15 = 16. Full white
    // stays at 16, all that a 4 x 4 block holds. Counting per block leaves the pattern's layout
    // open.
    for (const Case& c : cases) {
        FillFlat(&src, 16, 8, c.value);
        ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdHalftone)), 1);
        for (uint32_t by = 0; by < 2; ++by)
            for (uint32_t bx = 0; bx < 4; ++bx) {
                size_t white = 0;
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x)
                        white += Grey(dst, bx * 4 + x, by * 4 + y) == 65535;
                EXPECT_EQ(white, c.whitePerBlock) << c.value;
            }
    }
    // Edge blocks are clipped.
    FillFlat(&src, 5, 3, 65535);
    // In a 5 x 3 picture the second block keeps one column and three rows; pixel (4, 2) is its
    // last.
    ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(kThresholdHalftone)), 1);
    EXPECT_TRUE(BlackOrWhite(dst));
    EXPECT_EQ(Grey(dst, 4, 2), 65535);

    FillPattern(&src, 20, 10);
    // A mode that selects none of the effects above must deliver a plain copy.
    ASSERT_EQ(RunFilterOf<CThreshold>(src, &dst, Mode(5)), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

using ThresholdProgress = enginetest::ProgressFixture;

TEST_F(ThresholdProgress, AdaptiveHelpersReportThroughTheOperation) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 300, 200);
    CAlgorithm parent;
    CThreshold op;
    op.m_pParent = &parent;
    // With both ends at 0 the operation has no share of the progress to report. A message can then
    // come only from a helper that reports past the operation's own slice.
    op.m_nProgressFrom = op.m_nProgressTo = 0;  // a slice that reports nothing
    const ThresholdParams p = Mode(kThresholdAdaptive, 50, 10, 20);
    ASSERT_EQ(filtertest::RunFilter(&op, src, &dst, &p), 1);
    EXPECT_TRUE(enginetest::MessageRecorder::Get().Messages().empty());
}
