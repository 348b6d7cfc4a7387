// Worker threads: the row blocks run on the parallel loop's workers (tbb::), so the
// thread-sanitizer build runs these too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/Denoise.h"
#include "engine/DenoiseKernels.h"
#include "platform/Thread.h"

namespace {

// Deterministic noise in -amp .. amp.
int Noise(uint32_t* state, int amp) {
    *state = *state * 1664525u + 1013904223u;
    // Takes the upper half of the state, as the low bits of such a generator repeat after short
    // cycles. An amp of 10 gives a remainder of 0 to 20, hence -10 to 10; an amp of 0 gives a
    // remainder of 0 and no noise.
    return int((*state >> 16) % uint32_t(2 * amp + 1)) - amp;
}

// Fills the plane row by row with value(x, y) plus noise, clamped to a byte. The seed is taken by
// value, so equal arguments give equal planes. A plain function pointer accepts only lambdas that
// capture nothing.
void Fill(Plane8* p, uint32_t w, uint32_t h, int (*value)(int x, int y), int amp, uint32_t seed = 7) {
    ASSERT_EQ(p->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p->pixels[y * w + x] = uint8_t(std::clamp(value(int(x), int(y)) + Noise(&seed, amp), 0, 255));
}

// Inputs the filter must return unchanged: equal values average to themselves, a lone spike has no
// similar patch to be mixed with, and a single pixel has no neighbours. DenoiseLumaPlane works in
// place, so the plane passed in is also the result.
TEST(Denoise, ConstantPlaneSpikeAndSinglePixelStay) {
    OwnedPlane8 flat;
    Fill(
        &flat, 17, 13, [](int, int) { return 93; }, 0);
    ASSERT_EQ(DenoiseLumaPlane(&flat), 1);
    for (size_t i = 0; i < 17 * 13; ++i)
        ASSERT_EQ(flat.pixels[i], 93);

    OwnedPlane8 spike;
    Fill(
        &spike, 9, 9, [](int x, int y) { return x == 4 && y == 4 ? 255 : 0; }, 0);
    ASSERT_EQ(DenoiseLumaPlane(&spike), 1);
    // Index 40 is row 4, column 4 of the 9 x 9 plane.
    for (int i = 0; i < 81; ++i)
        EXPECT_EQ(spike.pixels[i], i == 40 ? 255 : 0) << i;

    OwnedPlane8 one;
    ASSERT_EQ(one.Create(1, 1), 1);
    one.pixels[0] = 17;
    ASSERT_EQ(DenoiseLumaPlane(&one), 1);
    EXPECT_EQ(one.pixels[0], 17);
}

// The same planes wide enough for the vector rows: each kernel keeps them
// exactly (an approximated weight must not pull a mean of equal values below
// the value).
TEST(Denoise, ConstantPlaneAndSpikeStayExactInEveryKernel) {
    // Lanes 0 runs the scalar filter; 8 and 16 ask for vector kernels and are skipped where none
    // is found.
    for (int32_t lanes : {0, 8, 16}) {
        int32_t have = lanes;
        if (lanes && !FindDenoiseRowKernel(&have))
            continue;
        for (int level : {0, 93, 254, 255}) {
            OwnedPlane8 flat, out;
            Fill(&flat, 43, 14, [](int, int) { return 0; }, 0);
            // The level is written here because a lambda capturing it could not be passed to Fill.
            std::memset(flat.pixels, level, 43 * 14);
            DenoiseParams p;
            p.lanes = lanes;
            ASSERT_EQ(NonLocalMeansDenoise(&p, &flat, &out), 1);
            for (size_t i = 0; i < 43 * 14; ++i)
                ASSERT_EQ(out.pixels[i], level) << lanes << " lanes, level " << level << " at " << i;
        }
        OwnedPlane8 spike, out;
        Fill(&spike, 41, 21, [](int x, int y) { return x == 20 && y == 10 ? 255 : 0; }, 0);
        DenoiseParams p;
        p.lanes = lanes;
        ASSERT_EQ(NonLocalMeansDenoise(&p, &spike, &out), 1);
        for (int i = 0; i < 41 * 21; ++i)
            ASSERT_EQ(out.pixels[i], i == 10 * 41 + 20 ? 255 : 0) << lanes << " lanes at " << i;
    }
}

TEST(Denoise, SmoothsANoisyRampAndKeepsAStep) {
    // The ramp runs from 40 to 198, so noise of up to 10 is never clamped and stays balanced
    // around the true value.
    auto ramp = [](int x, int) { return 40 + 2 * x; };
    OwnedPlane8 noisy;
    Fill(&noisy, 80, 40, ramp, 10);
    // Sums the absolute distance from the clean ramp, leaving out a border of two pixels where the
    // windows are cut.
    auto error = [&](const Plane8& p) {
        double e = 0;
        for (int y = 2; y < 38; ++y)
            for (int x = 2; x < 78; ++x)
                e += std::abs(int(p.pixels[y * 80 + x]) - ramp(x, y));
        return e;
    };
    // Has to be measured before the call, which overwrites the noisy plane.
    const double before = error(noisy);
    ASSERT_EQ(DenoiseLumaPlane(&noisy), 1);
    EXPECT_LT(error(noisy),
              before * 0.9);  // the filter favours the closest patches: a modest gain

    auto step = [](int x, int) { return x < 30 ? 40 : 200; };
    OwnedPlane8 edge;
    Fill(&edge, 60, 30, step, 6);
    ASSERT_EQ(DenoiseLumaPlane(&edge), 1);
    for (int y = 0; y < 30; ++y) {
        // Columns 29 and 30 are the last dark and first bright ones. Noise leaves them at 34 to 46
        // and 194 to 206, so mixing across the step, whose middle is 120, would soon break these
        // limits.
        EXPECT_LT(edge.pixels[y * 60 + 29], 60) << y;
        EXPECT_GT(edge.pixels[y * 60 + 30], 180) << y;
    }
}

TEST(Denoise, SameBytesSerialAndParallel) {
    auto wave = [](int x, int y) { return 128 + int(60 * std::sin(x * 0.21) * std::cos(y * 0.13)); };
    OwnedPlane8 a, b;
    Fill(&a, 211, 157, wave, 12);
    ASSERT_EQ(b.Create(211, 157), 1);
    // Copied before either run, since each filters its own plane in place.
    std::memcpy(b.pixels, a.pixels, 211 * 157);
    {
        // The limit lives only in this inner scope, so the second plane is filtered without it.
        plat::ParallelismLimit serial(1);
        ASSERT_EQ(DenoiseLumaPlane(&a), 1);
    }
    ASSERT_EQ(DenoiseLumaPlane(&b), 1);
    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, 211 * 157), 0);
}

TEST(Denoise, PatchDistanceIsTheMeanSquare) {
    const float a[7] = {1, 2, 3, 4, 5, 6, 7};
    const float b[7] = {0, 0, 0, 0, 0, 0, 10};
    // The last difference is 7 - 10 = -3, adding 9 to 91: 100 / 7. The sum is divided by the
    // length, with no root taken.
    EXPECT_DOUBLE_EQ(PatchDistance(a, b, 7), (1 + 4 + 9 + 16 + 25 + 36 + 9) / 7.0);
    // The length also bounds what is read: only 1 + 4 + 9 + 16 = 30 counts, and the later values
    // are ignored.
    EXPECT_DOUBLE_EQ(PatchDistance(a, b, 4), 30 / 4.0);
    EXPECT_DOUBLE_EQ(PatchDistance(a, a, 7), 0.0);
}

TEST(Denoise, FilterSetsItsRadiusAndSpread) {
    OwnedPlane8 src, out;
    Fill(
        &src, 8, 8, [](int x, int y) { return x * 9 + y; }, 3);
    DenoiseParams p;
    // The parameters are written as well as read: the radius and spread set here are replaced by
    // the filter's own 2 and 16, so a caller cannot tune them this way.
    p.searchRadius = 5;
    p.spread = 1.0;
    ASSERT_EQ(NonLocalMeansDenoise(&p, &src, &out), 1);
    EXPECT_EQ(p.searchRadius, 2);
    EXPECT_EQ(p.spread, 16.0);
    // The contrast plane stays in the parameters after the call, where a caller can inspect it,
    // until ReleaseDenoiseScratch drops it.
    EXPECT_TRUE(p.contrast.HasPixels());
    ReleaseDenoiseScratch(&p);
    EXPECT_FALSE(p.contrast.HasPixels());
    // Source and target must be different planes here, unlike DenoiseLumaPlane, which takes just
    // one.
    EXPECT_EQ(NonLocalMeansDenoise(&p, &src, &src), 0);
}

// The vector rows against the scalar pixels: at most 1 apart on every kind of
// plane, at widths around the vector sizes and the edge bands.
TEST(Denoise, VectorRowsStayWithinOneOfTheScalarFilter) {
    struct Case {
        const char* name;
        uint32_t w, h;
        int (*value)(int x, int y);
        int amp;
    };
    const Case cases[] = {
        {"noisy", 203, 67, [](int x, int y) { return 128 + int(70 * std::sin(x * 0.3) * std::cos(y * 0.2)); }, 40},
        {"flat", 64, 20, [](int, int) { return 77; }, 0},
        {"flat noisy", 37, 31, [](int, int) { return 200; }, 3},
        {"edges", 97, 45, [](int x, int y) { return ((x / 7 + y / 5) & 1) ? 230 : 20; }, 5},
        {"narrow", 9 + 16, 12, [](int x, int) { return x * 10; }, 20},
        {"narrower", 9 + 7, 12, [](int x, int) { return x * 10; }, 20},
        {"wide", 600, 9, [](int x, int y) { return (x * 7 + y * 3) & 255; }, 25},
        // Several column chunks, each carried down the rows of a block.
        {"wide blocks", 611, 27, [](int x, int y) { return 128 + int(90 * std::sin(x * 0.05 + y * 0.4)); }, 30},
        // Windows cut on both sides at once (the contrast plane's edge columns).
        {"tiny", 3, 2, [](int x, int y) { return x * 50 + y * 90; }, 10},
        {"five", 5, 6, [](int x, int y) { return (x * 61 + y * 37) & 255; }, 30},
    };
    int worst = 0;
    for (const Case& c : cases) {
        OwnedPlane8 src, slow;
        // The seed depends on the size, so the cases draw different noise yet repeat exactly on
        // each run.
        Fill(&src, c.w, c.h, c.value, c.amp, c.w * 31 + c.h);
        DenoiseParams b;
        // The scalar result is the reference for both vector widths, and its contrast plane is
        // checked first.
        b.lanes = 0;
        ASSERT_EQ(NonLocalMeansDenoise(&b, &src, &slow), 1) << c.name;
        // The contrast plane is the 5 x 5 range, cut at the edges.
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                // The window is cut, not padded: at 0,0 it holds 3 x 3 pixels. In the 3 x 2 case
                // every window covers the whole plane, so all six contrasts are equal.
                int lo = 255, hi = 0;
                for (int yy = std::max(0, int(y) - 2); yy <= std::min(int(c.h) - 1, int(y) + 2); ++yy)
                    for (int xx = std::max(0, int(x) - 2); xx <= std::min(int(c.w) - 1, int(x) + 2); ++xx) {
                        lo = std::min<int>(lo, src.pixels[yy * c.w + xx]);
                        hi = std::max<int>(hi, src.pixels[yy * c.w + xx]);
                    }
                ASSERT_EQ(b.contrast.pixels[y * c.w + x], hi - lo) << c.name << " " << x << "," << y;
            }
        for (int32_t lanes : {8, 16}) {
            // A copy goes in by address, so the lanes asked for below stay those of the loop
            // whatever the search writes back.
            int32_t have = lanes;
            if (!FindDenoiseRowKernel(&have))
                continue;  // this processor lacks the instructions
            OwnedPlane8 fast;
            DenoiseParams a;
            a.lanes = lanes;
            ASSERT_EQ(NonLocalMeansDenoise(&a, &src, &fast), 1) << c.name;
            for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
                const int d = std::abs(int(fast.pixels[i]) - int(slow.pixels[i]));
                ASSERT_LE(d, 1) << c.name << " " << lanes << " lanes " << i % c.w << "," << i / c.w;
                worst = std::max(worst, d);
            }
        }
    }
    // Puts the largest difference in the test report, to tell exact agreement from the permitted
    // 1. It also stays 0 when no vector kernel was available.
    RecordProperty("largest_difference", worst);
}

}  // namespace
