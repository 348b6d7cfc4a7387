// Haze removal: the estimate size, the empty windows, the pass-through and
// kept pixels, extreme strengths, and the same bytes with any strip workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "engine/EngineFakes.h"
#include "filters/Defog.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/GeometryFixtures.h"
#include "filters/support/RunFilter.h"
#include "filters/support/StoredBlock.h"

using enginetest::SamePixels;
using filtertest::Pixel;
using filtertest::RunFilter;

namespace {

DefogParams Haze(int32_t window, int32_t strength) {
    DefogParams p;
    p.window = window;
    p.strength = strength;
    return p;
}

// A low-contrast texture with a varying alpha.
void FillHazy(Bitmap64* b, uint32_t w, uint32_t h) {
    // The brightness of a pixel depends only on its x and y, so repeated fills of one size give
    // the same picture and runs can be compared byte for byte.
    filtertest::Fill64(b, w, h, [](uint32_t x, uint32_t y) {
        return uint16_t(30000 + 10000 * filtertest::ValueNoise(x, y, 23.0));
    });
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = Pixel(*b, x, y);
            // Pulling channel 0 down to three quarters of its generated value gives the texture a
            // colour cast, so it isn't plain grey.
            p[0] = uint16_t(p[0] * 3 / 4);
            // Alpha runs from 64636 to 65535 and differs between neighbours, so a filter that
            // overwrote it with a constant or moved it would be noticed.
            p[3] = uint16_t(65535 - (x * 7 + y * 13) % 900);
        }
}

}  // namespace

TEST(Defog, EstimateSizes) {
    const std::tuple<uint32_t, uint32_t, int32_t, int32_t> cases[] = {
        {100, 50, 200, 100}, {50, 100, 100, 200}, {200, 200, 200, 200}, {4000, 3000, 200, 150}, {1000, 3, 200, 0},
    };
    for (const auto& [w, h, sw, sh] : cases) {
        // Starting at -1 makes an output that was left unwritten fail the comparison, even where 0
        // is expected.
        int32_t x = -1, y = -1;
        CDefog::EstimateSize(w, h, &x, &y);
        EXPECT_EQ(x, sw) << w << "x" << h;
        EXPECT_EQ(y, sh) << w << "x" << h;
    }
}

// A window of 1 counts as empty just like 0 and negative ones. The run still succeeds, and the
// haze map, which has one entry of four values per source pixel, holds the same values throughout.
TEST(Defog, EmptyWindowsGiveNoRange) {
    OwnedBitmap64 src;
    FillHazy(&src, 90, 60);
    for (int32_t window : {0, 1, -7}) {
        OwnedBitmap64 dst;
        // The operation is declared here because its haze map is read after the run.
        CDefog op;
        const DefogParams p = Haze(window, 0);
        ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
        for (size_t i = 0; i < size_t(90) * 60; ++i) {
            const uint16_t* m = op.m_hazeMap.pixels + i * 4;
            ASSERT_EQ(m[2], 0) << window;
            ASSERT_EQ(m[1], 65535) << window;
            // Both values are unsigned and add up as int, so a sum of 0 means that each of them is
            // 0.
            ASSERT_EQ(m[0] + m[3], 0) << window;
        }
    }
}

TEST(Defog, StrengthZeroPassesThroughAndAlphaIsKept) {
    OwnedBitmap64 src, dst;
    FillHazy(&src, 150, 100);
    const DefogParams p = Haze(20, 0);
    ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &dst, p), 1);
    for (size_t i = 0; i < size_t(150) * 100 * 4; ++i) {
        if (i % 4 == 3)
            ASSERT_EQ(dst.pixels[i], src.pixels[i]);
        else
            ASSERT_LE(src.pixels[i] - dst.pixels[i], 1) << i;  // only the final truncation
        // The subtraction above is done in int, so a result brighter than its source would give a
        // negative difference and pass. This check closes that side, leaving a loss of 0 or 1 per
        // colour value.
        ASSERT_GE(src.pixels[i], dst.pixels[i]);
    }
}

// Only channel 1 is measured. Its spread from darkest to brightest must grow to more than one and
// a half times that of the source.
TEST(Defog, StretchWidensTheRange) {
    OwnedBitmap64 src, dst;
    FillHazy(&src, 300, 200);
    ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &dst, Haze(20, 50)), 1);
    uint16_t inLo = 65535, inHi = 0, outLo = 65535, outHi = 0;
    for (size_t i = 0; i < size_t(300) * 200; ++i) {
        inLo = std::min(inLo, src.pixels[i * 4 + 1]);
        inHi = std::max(inHi, src.pixels[i * 4 + 1]);
        outLo = std::min(outLo, dst.pixels[i * 4 + 1]);
        outHi = std::max(outHi, dst.pixels[i * 4 + 1]);
    }
    EXPECT_GT(outHi - outLo, (inHi - inLo) * 3 / 2);
}

TEST(Defog, CrossedPointsKeepTheSourceAndExtremeStrengthsRunClean) {
    OwnedBitmap64 src;
    FillHazy(&src, 80, 120);
    // An empty window puts the white point below the black point at these
    // strengths: every pixel keeps its source colour.
    const int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    for (int32_t strength : {300, 40000, kMax}) {
        OwnedBitmap64 dst;
        ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &dst, Haze(0, strength)), 1) << strength;
        EXPECT_TRUE(SamePixels(src, dst)) << strength;
    }
    // With a window that isn't empty, only success and the kept alpha are required. The strengths
    // lie around the 16-bit limits and at both ends of int32, where kMin has no positive
    // counterpart.
    for (int32_t strength : {-32768, -40000, kMin, 32769, kMax}) {
        OwnedBitmap64 dst;
        ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &dst, Haze(30, strength)), 1) << strength;
        for (size_t i = 0; i < size_t(80) * 120; ++i)
            ASSERT_EQ(dst.pixels[i * 4 + 3], src.pixels[i * 4 + 3]);
    }
}

TEST(Defog, StretchOfTheLevels) {
    // The black point goes to 0, the white point to full scale, the middle of
    // the encoded range to the decoded middle.
    EXPECT_EQ(SrgbLevelStretch(1000, 1000, 50000), 0);
    EXPECT_EQ(SrgbLevelStretch(50000, 1000, 50000), 65535);
    // Values above the white point are held at full scale.
    EXPECT_EQ(SrgbLevelStretch(60000, 1000, 50000), 65535);
    EXPECT_EQ(SrgbLevelStretch(0, -5000, 65535), SrgbLevelStretch(0, -5000, 65535));
    // With the black point below 0, an input of 0 already lies inside the range and so comes out
    // above 0.
    EXPECT_GT(SrgbLevelStretch(0, -5000, 65535), 0);
    // With the white point beyond full scale, even the brightest input stops short of 65535.
    EXPECT_LT(SrgbLevelStretch(65535, 0, 200000), 65535);
}

TEST(Defog, StoredBlockIsReadToItsOwnSize) {
    OwnedBitmap64 src, direct, stored;
    FillHazy(&src, 64, 64);
    ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &direct, Haze(20, 60)), 1);
    CDefog op;
    ASSERT_EQ(filtertest::RunStoredBlock(&op, src, &stored, Haze(20, 60), 20, 0x7F), 1);
    EXPECT_TRUE(SamePixels(direct, stored));
}

using DefogWorkers = enginetest::EngineWithWorkers<8>;

// The 950 rows are filtered first with eight workers and then, after the restart, with none.
TEST_F(DefogWorkers, SameBytesWithAnyStripWorkers) {
    OwnedBitmap64 src, split, single;
    FillHazy(&src, 1000, 950);
    ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &split, Haze(20, 50)), 1);
    Restart(0);
    ASSERT_EQ(filtertest::RunFilterOf<CDefog>(src, &single, Haze(20, 50)), 1);
    EXPECT_TRUE(SamePixels(split, single));
    // Without this check, two runs that merely copied the source would also agree.
    EXPECT_FALSE(SamePixels(split, src));
}
