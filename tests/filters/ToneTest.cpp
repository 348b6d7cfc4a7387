/*
 * Checks 16-bit tone mapping, first the lookup tables and then the operations that put pictures
 * through such tables. Scaling, contrast and sine rewrite a table in place, so their effects build
 * up in the order of the calls, and the tests go back to a fresh identity table where they need
 * one. The picture tests fill a source with a few repeating values and read the result at columns
 * whose input is known. RunBrightnessContrast and RunCurve connect source, target and parameters
 * to an operation and pass on what Run returns, 1 for success and 0 for refusal.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/AutoLevel.h"
#include "filters/ToneOperations.h"
#include "filters/ToneTables.h"
#include "filters/support/FilterFixtures.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillCycle;
using filtertest::FillFlat;
using filtertest::Pixel;

namespace {

std::vector<uint16_t> Identity() {
    std::vector<uint16_t> t(kToneTableSize);
    IdentityToneTable(t.data());
    return t;
}

}  // namespace

TEST(ToneTables, ScaleWithAndWithoutKnee) {
    auto t = Identity();
    // Twice 20000 is 40000, and twice 45535 would be 91070, so that entry has to end at full
    // scale.
    ScaleToneTable(t.data(), 2.0, 20000);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(t[20000], 40000);
    EXPECT_EQ(t[45535], 65535);

    t = Identity();
    ScaleToneTable(t.data(), 2.0, 0);
    // Without a knee the product is simply cut off: 80000 becomes 65535.
    EXPECT_EQ(t[40000], 65535);
    EXPECT_EQ(t[1001], 2002);

    t = Identity();
    ScaleToneTable(t.data(), 0.5, 0);
    // Half of 1001 is 500.5, which rounds up.
    EXPECT_EQ(t[1001], 501) << "to the nearest integer";

    // A negative gain (a brightness below -200) is no gain at all.
    t = Identity();
    // The whole table is checked, since a negative product stored in an unsigned entry would wrap
    // to a large value.
    ScaleToneTable(t.data(), -0.5, 0);
    for (size_t v = 0; v < kToneTableSize; ++v)
        ASSERT_EQ(t[v], 0) << v;
}

TEST(ToneTables, Contrast) {
    auto t = Identity();
    ContrastToneTable(t.data(), 1.0, 20000);
    // The contrast step lifts 0 to 1 even at factor 1, so the loop below starts at 1.
    EXPECT_EQ(t[0], 1);
    for (size_t v = 1; v < kToneTableSize; ++v)
        ASSERT_EQ(t[v], v);

    // Factor 0 flattens everything but the knee regions at both ends, which
    // ease back toward the input; a negative factor is taken as 0.
    for (double factor : {0.0, -0.5}) {
        t = Identity();
        ContrastToneTable(t.data(), factor, 20000);
        // With a knee of 20000 the flat stretch runs from 20000 to 65536 - 20000 = 45536.
        for (size_t v = 20000; v <= 45536; ++v)
            ASSERT_EQ(t[v], 32768) << v;
        // Halfway into the lower knee the result is halfway between input and mid-grey: (10000 +
        // 32768) / 2 = 21384.
        EXPECT_EQ(t[10000], 21384);
        EXPECT_EQ(t[0], 1);
        EXPECT_GT(t[65535], 65000);
    }
}

TEST(ToneTables, SineAndStretch) {
    auto t = Identity();
    SineToneTable(t.data(), 0.0);
    EXPECT_EQ(t, Identity());
    // Starts from the identity that amount 0 left behind. The extremes fall at a quarter and three
    // quarters of the range, where a full sine wave peaks.
    SineToneTable(t.data(), -1.0);  // clamped at both ends
    EXPECT_EQ(t[16384], 0);
    EXPECT_EQ(t[49152], 65535);

    // The table still holds the clamped sine result, yet 30000 comes out near 30000: the stretch
    // fills the table anew and does not build on its old content.
    StretchToneTable(t.data(), 0, 65535);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_NEAR(t[30000], 30000, 1);
    StretchToneTable(t.data(), 10000, 50000);
    EXPECT_EQ(t[10000], 0);
    EXPECT_EQ(t[50000], 65535);
}

TEST(ToneTables, CurvePoints) {
    std::vector<uint16_t> points(kCurvePoints);
    // A point whose value is its own position lies on the straight line, so expanding these points
    // must give the identity.
    for (int i = 0; i < kCurvePoints; ++i)
        points[i] = uint16_t(CurvePointX(i));
    // The filler 7 would show up in any entry that the expansion left unwritten, apart from entry
    // 7 itself.
    std::vector<uint16_t> t(kToneTableSize, 7);
    ExpandCurvePoints(t.data(), points.data());
    EXPECT_EQ(t, Identity());
    EXPECT_EQ(CurvePointX(5), 1024);
    EXPECT_EQ(CurvePointX(6), 1536);
    // From 1024 on the points are 512 apart: 1536 + 123 x 512 = 64512.
    EXPECT_EQ(CurvePointX(129), 64512);

    points.assign(kCurvePoints, 0);
    points[130] = 4000;  // the last segment 64512 .. 65535 ramps to it
    ExpandCurvePoints(t.data(), points.data());
    EXPECT_EQ(t[65535], 4000);
    EXPECT_EQ(t[64512], 0);
    // The last segment is 1023 long, not 512, because it ends at 65535. Entry 65024 is 512 steps
    // into it, and the integer division gives 2001.
    EXPECT_EQ(t[65024], 512 * 4000 / 1023);
}

TEST(AutoLevels, LinearStretchPoints) {
    // A fifth of the pixels at 10000, the rest at 50000: those become the points.
    OwnedBitmap64 src, dst;
    // The width is a multiple of the cycle's five values, so column 0 holds 10000 and column 1
    // holds 50000 however the cycle runs on from row to row.
    FillCycle(&src, 100, 10, {10000, 50000, 50000, 50000, 50000});
    ASSERT_EQ(CAutoLevel::AutoLevelsLinear(&src, &dst), 1);
    EXPECT_EQ(Pixel(dst, 0, 0)[0], 0);
    EXPECT_EQ(Pixel(dst, 1, 0)[2], 65535);
    EXPECT_EQ(Pixel(dst, 0, 0)[3], 0xFFFF);

    // Values all inside 35000 .. 38000: the points stop at 30000 and 40000.
    FillCycle(&src, 100, 10, {35000, 38000});
    // Both functions have to stop at the same limits, so they share the expected values; 8000 x
    // 65535 / 10000 = 52428 is the second one.
    for (auto run : {&CAutoLevel::AutoLevelsLinear, &CAutoLevel::AutoContrastLinear}) {
        ASSERT_EQ(run(&src, &dst), 1);
        EXPECT_EQ(Pixel(dst, 0, 0)[1], 32767);  // (35000 - 30000) x 65535 / 10000
        EXPECT_EQ(Pixel(dst, 1, 0)[1], 52428);
    }
}

TEST(AutoLevels, SrgbKeepsBlackAtZeroWithoutClip) {
    OwnedBitmap64 src, dst;
    // The values already reach both ends of the scale. With no clipping asked for, black and white
    // must stay where they are.
    FillCycle(&src, 50, 20, {0, 20000, 45000, 65535});
    ASSERT_EQ(CAutoLevel::AutoContrastSrgb(&src, &dst, 0), 1);
    EXPECT_EQ(Pixel(dst, 0, 0)[0], 0);
    EXPECT_EQ(Pixel(dst, 3, 0)[0], 65535);
    ASSERT_EQ(CAutoLevel::AutoLevelsSrgb(&src, &dst, 0.0), 1);
    EXPECT_EQ(Pixel(dst, 0, 0)[2], 0);

    // A bitmap without size or pixels must be refused with 0.
    Bitmap64 empty{};
    EXPECT_EQ(CAutoLevel::AutoLevelsSrgb(&empty, &dst, 2.0), 0);
}

namespace {

// The parameter block is a local that the operation merely points to, so the operation must not
// outlive this call. The cast is needed because the source pointer is not const; it relies on Run
// just reading the picture.
int32_t RunBrightnessContrast(const Bitmap64& src, Bitmap64* dst, int32_t brightness, int32_t contrast) {
    BrightnessContrastParams p;
    p.brightness = brightness;
    p.contrast = contrast;
    CBrightnessContrast op;
    op.m_pSource = const_cast<Bitmap64*>(&src);
    op.m_pTarget = dst;
    op.m_pParams = &p;
    return op.Run();
}

}  // namespace

TEST(BrightnessContrast, TableOfBrightnessAndContrast) {
    OwnedBitmap64 src, dst;
    FillCycle(&src, 10, 10, {1001, 20000, 44000, 60000});
    ASSERT_EQ(RunBrightnessContrast(src, &dst, 0, 0), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    // The scale differs by sign: -100 halves the values, so 1001 becomes 501 after rounding, while
    // +100 below doubles them and 60000 is cut to 65535.
    ASSERT_EQ(RunBrightnessContrast(src, &dst, -100, 0), 1);
    EXPECT_EQ(Pixel(dst, 0, 0)[0], 501);
    EXPECT_EQ(Pixel(dst, 1, 0)[1], 10000);
    EXPECT_EQ(Pixel(dst, 2, 0)[2], 22000);
    EXPECT_EQ(Pixel(dst, 0, 0)[3], 0xFFFF);

    ASSERT_EQ(RunBrightnessContrast(src, &dst, 100, 0), 1);
    EXPECT_EQ(Pixel(dst, 1, 0)[0], 40000);
    EXPECT_EQ(Pixel(dst, 3, 0)[0], 65535);

    // Below -200 brightness and -100 contrast the gain and factor would turn
    // negative: the picture goes black, and flat at mid-grey.
    ASSERT_EQ(RunBrightnessContrast(src, &dst, -500, 0), 1);
    EXPECT_EQ(Pixel(dst, 3, 0)[1], 1);  // the contrast step keeps 0 a step off black
    ASSERT_EQ(RunBrightnessContrast(src, &dst, 0, -400), 1);
    // Columns 1 and 2 hold 20000 and 44000, away from both ends of the range, where the contrast
    // curve eases back toward the input.
    EXPECT_EQ(Pixel(dst, 1, 0)[1], 32768);
    EXPECT_EQ(Pixel(dst, 2, 0)[1], 32768);
}

namespace {

// The entry count covers all tables together, not one table. The data is borrowed from the vector,
// which must stay alive until Run returns.
int32_t RunCurve(const Bitmap64& src, Bitmap64* dst, int32_t mode, const std::vector<uint16_t>& tables) {
    CurveParams p;
    p.channelMode = mode;
    p.entryCount = int32_t(tables.size());
    p.tables = tables.data();
    CCurve op;
    op.m_pSource = const_cast<Bitmap64*>(&src);
    op.m_pTarget = dst;
    op.m_pParams = &p;
    return op.Run();
}

}  // namespace

TEST(Curve, ChannelModes) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 30, 20);
    std::vector<uint16_t> tables(3 * kToneTableSize);
    // The tables lie one after another in the order R, G, B, but a pixel is stored as B, G, R, so
    // the first table applies to channel 2. Three unlike tables make a mix-up visible.
    for (size_t v = 0; v < kToneTableSize; ++v) {
        tables[v] = uint16_t(65535 - v);         // R
        tables[kToneTableSize + v] = uint16_t(v);  // G
        tables[2 * kToneTableSize + v] = 7;        // B
    }
    ASSERT_EQ(RunCurve(src, &dst, 2, tables), 1);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 30; ++x) {
            const uint16_t* s = Pixel(src, x, y);
            const uint16_t* d = Pixel(dst, x, y);
            ASSERT_EQ(d[2], 65535 - s[2]);
            ASSERT_EQ(d[1], s[1]);
            ASSERT_EQ(d[0], 7);
            ASSERT_EQ(d[3], s[3]);
        }

    // An unknown mode copies the source, even with valid tables at hand.
    ASSERT_EQ(RunCurve(src, &dst, 7, tables), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    // Three tables are needed for modes 1 to 3.
    std::vector<uint16_t> one(kToneTableSize);
    // One table where three are needed must be refused, or the lookups for the other channels
    // would read past the vector's end.
    EXPECT_EQ(RunCurve(src, &dst, 1, one), 0);
}

using CurveWorkers = enginetest::EngineWithWorkers<8>;

TEST_F(CurveWorkers, SameBytesWithAndWithoutStripWorkers) {
    OwnedBitmap64 src, single, strips;
    FillPattern(&src, 1000, 950);  // enough pixels to split
    std::vector<uint16_t> table(kToneTableSize);
    // The curve jumps up and down instead of rising evenly, so a pixel mapped twice or left out by
    // a strip is likely to show.
    for (size_t v = 0; v < kToneTableSize; ++v)
        table[v] = uint16_t((v * 7) ^ 0x5A5A);
    for (int32_t mode : {0, 4}) {
        ASSERT_EQ(RunCurve(src, &strips, mode, table), 1);
        // The fixture begins with eight workers. They are taken away for the single run and
        // brought back afterwards, so that the next mode is split into strips again.
        Restart(0);
        ASSERT_EQ(RunCurve(src, &single, mode, table), 1);
        Restart(8);
        EXPECT_TRUE(SamePixels(single, strips)) << mode;
    }
}
