// Skin smoothing: the mask by colour, the base, the two smoothings, the blend,
// the grain, and the limits of the block's values.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "engine/EngineFakes.h"
#include "engine/GrainRandom.h"
#include "filters/SkinClean.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/RunFilter.h"
#include "filters/support/StoredBlock.h"
#include "imagecore/ColourPipeline.h"

using enginetest::SamePixels;
using filtertest::Pixel;
using filtertest::RunFilter;
using filtertest::RunFilterOf;

namespace {

constexpr uint16_t kSkin[3] = {12000, 18000, 30000};  // B, G, R

// The defaults are not neutral: exposure 3 and colourShift 40 change skin pixels even at strength
// 0, so a test that wants the smoothing alone has to zero both.
SkinCleanParams Skin(int32_t radius, int32_t strength, int32_t noiseReduction = 0, int32_t grain = 0) {
    SkinCleanParams p;
    p.radius = radius;
    p.strength = strength;
    p.exposure = 3;
    p.colourShift = 40;
    p.noiseReduction = noiseReduction;
    p.grain = grain;
    p.skin[0] = kSkin[0];
    p.skin[1] = kSkin[1];
    p.skin[2] = kSkin[2];
    p.skin[3] = 0xFFFF;
    return p;
}

// A linear congruential step on 32-bit wrapping arithmetic. The state is advanced through the
// pointer, and the top ten bits are returned, since the low bits of such a generator repeat
// quickly.
uint32_t Jitter(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 22;  // 0 .. 1023
}

// A noisy skin-coloured square inside a noisy green-blue ground.
void FillPortrait(Bitmap64* b, uint32_t w, uint32_t h, uint32_t left, uint32_t right) {
    // A fatal assertion leaves this helper only, not the test that called it, which is also why
    // the function returns void.
    ASSERT_EQ(b->Create(w, h), 1);
    // The fixed start value gives the same noise on every call, so pictures of equal size differ
    // only where the skin columns differ.
    uint32_t s = 99;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = Pixel(*b, x, y);
            // The square covers the middle three fifths of the height: for h = 120 that is rows 24
            // to 95. Equal left and right give a picture without skin.
            const bool skin = x >= left && x < right && y >= h / 5 && y < h * 4 / 5;
            // One offset from -512 to 511 goes to all three colours. The channel values then stay
            // between 4488 and 30511, so the casts below cannot wrap.
            const int32_t n = int32_t(Jitter(&s)) - 512;
            p[0] = uint16_t((skin ? kSkin[0] : 30000) + n);
            p[1] = uint16_t((skin ? kSkin[1] : 25000) + n);
            p[2] = uint16_t((skin ? kSkin[2] : 5000) + n);
            p[3] = 0xFFFF;
        }
}

// Standard deviation of the green channel over a half-open rectangle, as the root of the mean
// square less the squared mean. The rectangle must hold at least one pixel, or the division is by
// zero.
double Spread(const Bitmap64& b, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    double sum = 0, sq = 0;
    size_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const double v = Pixel(b, x, y)[1];
            sum += v;
            sq += v * v;
            ++n;
        }
    return std::sqrt(sq / double(n) - (sum / double(n)) * (sum / double(n)));
}

}  // namespace

TEST(SkinClean, NoSkinLeavesTheSource) {
    // No skin colour at all, or a skin stripe narrower than the erosion's
    // disc: the mask is empty and neither smoothing nor grain shows.
    OwnedBitmap64 ground, stripe;
    FillPortrait(&ground, 120, 90, 0, 0);
    FillPortrait(&stripe, 120, 90, 50, 53);
    // The override outlives this statement, so the test puts it back to -1 at its end; otherwise
    // later grain runs would inherit the seed.
    GrainSeedOverride() = 5;
    for (const Bitmap64* src : {&ground, &stripe}) {
        for (int32_t nr : {0, 1}) {
            OwnedBitmap64 dst;
            CSkinClean op;
            const SkinCleanParams p = Skin(4, 100, nr, 1);
            ASSERT_EQ(RunFilter(&op, *src, &dst, &p), 1);
            EXPECT_TRUE(SamePixels(*src, dst)) << nr;
            // The mask is read as well as the picture: an equal output alone would not show that
            // the mask was empty.
            for (size_t i = 0; i < size_t(120) * 90; ++i)
                ASSERT_EQ(op.m_mask.pixels[i], 0);
        }
    }
    GrainSeedOverride() = -1;
}

TEST(SkinClean, SmoothsInsideTheMaskOnly) {
    OwnedBitmap64 src;
    // Wide enough for the noise reduction, which leaves small pictures alone.
    FillPortrait(&src, 300, 120, 40, 260);
    // Columns 60 to 239 and rows 40 to 79 lie at least 16 pixels inside the skin square, which
    // keeps its border out of the measure. Noise spread evenly over 1024 values has a deviation
    // near 296, so the limit below is about 177.
    const double before = Spread(src, 60, 240, 40, 80);
    for (int32_t nr : {0, 1}) {
        OwnedBitmap64 dst;
        CSkinClean op;
        SkinCleanParams p = Skin(3, 100, nr);
        p.exposure = p.colourShift = 0;  // the smoothing alone
        ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
        // Row takes y and the index is x: (80, 60) lies well inside the skin and has full mask,
        // (5, 5) lies in the ground and has none.
        EXPECT_EQ(op.m_mask.Row(60)[80], 255);
        EXPECT_EQ(op.m_mask.Row(5)[5], 0);
        EXPECT_LT(Spread(dst, 60, 240, 40, 80), before * 0.6) << nr << " " << before;
        // Far from the skin every pixel is the source's.
        for (uint32_t y = 0; y < 120; ++y)
            for (uint32_t x = 0; x < 20; ++x)
                ASSERT_EQ(std::memcmp(Pixel(dst, x, y), Pixel(src, x, y), 8), 0) << x << "," << y;
    }
}

TEST(SkinClean, StrengthZeroGivesTheBase) {
    OwnedBitmap64 src, dst;
    FillPortrait(&src, 100, 80, 20, 80);
    CSkinClean op;
    const SkinCleanParams p = Skin(3, 0);
    ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
    // The base stays readable in the operation after the run. At strength 0 the blend takes
    // nothing from the smoothed picture, so the output must equal the base exactly.
    EXPECT_TRUE(SamePixels(op.m_base, dst));
    EXPECT_FALSE(SamePixels(src, dst));  // the exposure and shift inside the skin
}

TEST(SkinClean, HueDistanceWrapsAroundTheCircle) {
    // A reference of hue about 100 and a picture of hue about 65450: both
    // nearly pure red, on either side of the circle's seam.
    uint16_t ref[4] = {20000, 20060, 40000, 0xFFFF}, pix[4] = {20060, 20000, 40000, 0xFFFF};
    // The conversion overwrites its input, so it works on copies; ref and pix are still needed as
    // B, G, R values below.
    uint16_t a[4] = {ref[0], ref[1], ref[2], ref[3]}, b[4] = {pix[0], pix[1], pix[2], pix[3]};
    RgbToHsl64(a, 1);
    RgbToHsl64(b, 1);
    // These two checks guard the setup. With hues below 200 and above 65400 the plain difference
    // exceeds 65200, while the way across the seam is under 340. Without the seam between them the
    // test would prove nothing.
    ASSERT_LT(a[2], 200);
    ASSERT_GT(b[2], 65400);
    OwnedBitmap64 src;
    filtertest::FillPixels(&src, 60, 60, {{pix[0], pix[1], pix[2]}});
    CSkinClean op;
    SkinCleanParams p = Skin(2, 0);
    std::copy(ref, ref + 4, p.skin);
    OwnedBitmap64 dst;
    ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
    // A distance taken without wrapping would put the two reds at opposite ends of the scale and
    // leave the mask empty here. The centre pixel is read to stay clear of the picture's edges.
    EXPECT_GT(op.m_mask.Row(30)[30], 200);
}

TEST(SkinClean, WeightTableStopsAtItsFirstZero) {
    const std::tuple<int32_t, int32_t> cases[] = {{1, 4}, {2, 7}, {10, 34}, {100, 128}, {100000, 128}};
    for (const auto& [radius, taps] : cases) {
        CSkinClean op;
        // The radius is set straight on the operation, as building the weights needs no picture
        // and no run.
        op.m_params.radius = radius;
        op.BuildWeights();
        // The tap count grows with the radius but stops at 128, the distance from the centre entry
        // to index 0. That is why radius 100 and radius 100000 give the same count.
        EXPECT_EQ(op.m_nTaps, taps) << radius;
        EXPECT_EQ(op.m_weights[128], 255);
        EXPECT_EQ(op.m_weights[128 - 1], op.m_weights[128 + 1]);
        EXPECT_EQ(op.m_weights[0], 0);
    }
}

TEST(SkinClean, GrainFollowsItsSeedAndStaysInTheMask) {
    OwnedBitmap64 src, plain, first, second;
    FillPortrait(&src, 100, 80, 20, 80);
    GrainSeedOverride() = 1234;
    ASSERT_EQ(RunFilterOf<CSkinClean>(src, &plain, Skin(3, 50)), 1);
    ASSERT_EQ(RunFilterOf<CSkinClean>(src, &first, Skin(3, 50, 0, 1)), 1);
    ASSERT_EQ(RunFilterOf<CSkinClean>(src, &second, Skin(3, 50, 0, 1)), 1);
    GrainSeedOverride() = -1;
    // Both runs start from one setting of the seed, so equal pictures show that a run begins its
    // grain afresh instead of carrying on from the run before.
    EXPECT_TRUE(SamePixels(first, second));
    EXPECT_FALSE(SamePixels(first, plain));
    // The skin starts at column 20, so columns 0 to 9 lie outside the mask. Eight bytes are one
    // whole pixel, alpha included.
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            ASSERT_EQ(std::memcmp(Pixel(first, x, y), Pixel(plain, x, y), 8), 0);
}

TEST(SkinClean, OutOfRangeValuesRunClamped) {
    OwnedBitmap64 src;
    FillPortrait(&src, 100, 80, 20, 80);
    // The wild block and the block it is clamped to.
    auto with = [](int32_t radius, int32_t strength, int32_t shift) {
        SkinCleanParams p = Skin(radius, strength);
        p.colourShift = shift;
        return p;
    };
    // Pairs of equal output fix the limits: radius from 1, strength 0 to 100, colour shift -400 to
    // 800. The last pair has the same huge radius on both sides, so there it is merely shown to
    // run.
    const std::pair<SkinCleanParams, SkinCleanParams> cases[] = {
        {with(0, 50, 0), with(1, 50, 0)},         {with(-9, 50, 0), with(1, 50, 0)},
        {with(2, 400, 0), with(2, 100, 0)},        {with(2, -30, 0), with(2, 0, 0)},
        {with(2, 60, 5000), with(2, 60, 800)},     {with(2, 60, -1000), with(2, 60, -400)},
        {with(INT32_MAX, INT32_MAX, INT32_MIN), with(INT32_MAX, 100, -400)},
    };
    for (const auto& [wild, clamped] : cases) {
        OwnedBitmap64 a, b;
        ASSERT_EQ(RunFilterOf<CSkinClean>(src, &a, wild), 1);
        ASSERT_EQ(RunFilterOf<CSkinClean>(src, &b, clamped), 1);
        EXPECT_TRUE(SamePixels(a, b)) << wild.radius << " " << wild.strength << " " << wild.colourShift;
    }
    // A white or grey reference (saturation 0, lightness full scale) runs.
    for (uint16_t level : {uint16_t(65535), uint16_t(0), uint16_t(30000)}) {
        // A grey has no hue to compare with, so just the return value is checked, not the picture.
        SkinCleanParams p = Skin(2, 80);
        p.skin[0] = p.skin[1] = p.skin[2] = level;
        OwnedBitmap64 dst;
        EXPECT_EQ(RunFilterOf<CSkinClean>(src, &dst, p), 1) << level;
    }
}

TEST(SkinClean, StoredBlockIsReadToItsOwnSize) {
    OwnedBitmap64 src, direct, stored;
    FillPortrait(&src, 90, 70, 20, 70);
    ASSERT_EQ(RunFilterOf<CSkinClean>(src, &direct, Skin(3, 70)), 1);
    CSkinClean op;
    // The same parameters reach the operation as a stored block instead of a struct, and must give
    // the same picture as the direct run.
    ASSERT_EQ(filtertest::RunStoredBlock(&op, src, &stored, Skin(3, 70), 24, 0x44), 1);
    EXPECT_TRUE(SamePixels(direct, stored));
}
