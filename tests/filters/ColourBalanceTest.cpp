/*
 * Runs the colour filters on small pictures and checks the 16-bit channels that come out.
 * Parameters go in through RunFilterOf, or through RunFilter where the test needs the filter
 * object itself afterwards. Neutral settings must give back the source exactly, or exactly what
 * the conversion there and back makes of it. Other settings are held to worked values, with a
 * small tolerance where rounding enters. Channels lie in the order blue, green, red, so index 2 is
 * red.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/AutoLevel.h"
#include "filters/ColorBalance.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/RunFilter.h"
#include "imagecore/ColourPipeline.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::FillPixels;
using filtertest::Pixel;
using filtertest::RunFilter;
using filtertest::RunFilterOf;

namespace {

// Red goes to bits 32 to 47, green to 16 to 31 and blue to the lowest 16; the top 16 bits stay 0.
uint64_t Packed(uint16_t r, uint16_t g, uint16_t b) { return (uint64_t(r) << 32) | (uint64_t(g) << 16) | b; }

// Counts strip calls, to see whether a strip pass ran.
class CountingAdjust : public CColorAdjust {
public:
    // Counts the call and passes it on, so the filter's result is unchanged.
    int32_t ProcessStrip(AlgorithmStrip* strip) override {
        ++strips;
        return CColorAdjust::ProcessStrip(strip);
    }
    int strips = 0;
};

}  // namespace

TEST(RgbToHue, SectorCentresAndLightness) {
    struct Case {
        uint16_t r, g, b;
        int64_t hue;
        uint16_t lightness;
    };
    // Lightness is half the sum of the largest and smallest channel, so 65535 and 0 give 32767.
    // Magenta's hue comes out negative and is not wrapped to the top of the turn, so it is
    // compared as a signed number.
    const Case cases[] = {
        {65535, 0, 0, 0, 32767},      {0, 65535, 0, 21760, 32767}, {0, 0, 65535, 43520, 32767},
        {65535, 0, 65535, -10922, 32767}, {20000, 20000, 20000, 0, 20000}, {65535, 65535, 0, 10922, 32767},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a lightness left unwritten would show.
        uint16_t lightness = 1;
        EXPECT_EQ(RgbToHue(Packed(c.r, c.g, c.b), &lightness), c.hue) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(lightness, c.lightness);
    }
}

TEST(WhiteBalance, AutomaticOnGreyEqualsAutoLevels) {
    OwnedBitmap64 src, dst, levels;
    // Grey has no cast to remove, so what remains of the automatic balance is the stretch that
    // auto levels makes.
    filtertest::FillCycle(&src, 40, 30, {9000, 14000, 21000, 30000, 38000, 45000});
    WhiteBalanceParams p;
    ASSERT_EQ(RunFilterOf<CWhiteBalance>(src, &dst, p), 1);
    ASSERT_EQ(CAutoLevel::AutoLevelsSrgb(&src, &levels, 0.0), 1);
    EXPECT_TRUE(SamePixels(dst, levels));
}

TEST(WhiteBalance, GivenPointModeAndNothingMode) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 20, 10);
    // Equal channels in the white point ask for no gain, so the copy must be exact.
    WhiteBalanceParams p{32768, 32768, 32768, kWhiteBalanceGiven};
    ASSERT_EQ(RunFilterOf<CWhiteBalance>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    // Mode 2 leaves the target exactly as it was.
    OwnedBitmap64 before;
    // Known contents that differ from the source, so that a copy would be noticed.
    FillFlat(&dst, 20, 10, 1234);
    ASSERT_EQ(before.CopyFrom(&dst), 1);
    p.mode = kWhiteBalanceNone;
    ASSERT_EQ(RunFilterOf<CWhiteBalance>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(before, dst));

    // A white point channel of 0 is lifted to 256 before any gain: blue is
    // pushed up, nothing divides by zero.
    FillFlat(&src, 4, 4, 100);
    // The filter is kept in a variable because the lifted point is read from its m_params after
    // the run.
    CWhiteBalance op;
    p = {0, 32768, 32768, kWhiteBalanceGiven};
    ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
    EXPECT_EQ(op.m_params.b, 256);
    EXPECT_GT(Pixel(dst, 0, 0)[0], 100);
    EXPECT_NEAR(Pixel(dst, 0, 0)[1], 100 * 29516 / 32768, 1);  // grey of the lifted point over 32768
}

TEST(ColorMixer, IdentityConstantsAndLargeCoefficients) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 16, 8);
    ColorMixerParams p;
    // Coefficients are percentages: 100 on the diagonal passes each channel through unchanged.
    p.rows[0][0] = p.rows[1][1] = p.rows[2][2] = 100;
    ASSERT_EQ(RunFilterOf<CColorMixer>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    p.rows[1][3] = 100;  // G: + 65535
    ASSERT_EQ(RunFilterOf<CColorMixer>(src, &dst, p), 1);
    for (uint32_t x = 0; x < 16; ++x)
        ASSERT_EQ(Pixel(dst, x, 3)[1], 65535);

    // 60000 x 40000 does not fit 32 bits: the mix saturates instead of wrapping.
    FillPixels(&src, 2, 1, {{0, 0, 60000}});
    ColorMixerParams big;
    // The product is 2,400,000,000, above the signed 32-bit limit of 2,147,483,647. Wrapped, it
    // would turn negative and its opposite positive, and the two results below would trade places.
    big.rows[0][0] = 40000;
    big.rows[1][0] = -40000;
    ASSERT_EQ(RunFilterOf<CColorMixer>(src, &dst, big), 1);
    EXPECT_EQ(Pixel(dst, 0, 0)[2], 65535);
    EXPECT_EQ(Pixel(dst, 0, 0)[1], 0);

    // The luma mixer keeps the chroma: identity luma rows leave grey grey.
    FillFlat(&src, 4, 4, 30000);
    ColorMixerParams luma;
    luma.lumaMode = 1;
    // The three weights add up to 100, so grey keeps its luma. The constant of 10 then adds a
    // tenth of 65535, 6553, and 30000 becomes 36553.
    luma.rows[3][0] = 30;
    luma.rows[3][1] = 59;
    luma.rows[3][2] = 11;
    luma.rows[3][3] = 10;
    ASSERT_EQ(RunFilterOf<CColorMixer>(src, &dst, luma), 1);
    const uint16_t* q = Pixel(dst, 1, 1);
    EXPECT_NEAR(q[0], 30000 + 6553, 3);
    EXPECT_NEAR(q[1], q[0], 2);
    EXPECT_NEAR(q[2], q[0], 2);
}

TEST(ColorAdjust, ZerosCopyWithoutAStripPass) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 20, 10);
    for (int32_t mode : {0, 1}) {
        ColorAdjustParams p;
        p.balanceMode = mode;
        CountingAdjust op;
        ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
        // The copy is made without a call to ProcessStrip, in both balance modes.
        EXPECT_EQ(op.strips, 0);
        EXPECT_TRUE(SamePixels(src, dst));
    }
}

TEST(ColorAdjust, HueSaturationAndBalance) {
    OwnedBitmap64 src, dst;
    FillPixels(&src, 2, 2, {{0, 0, 60000}, {10000, 20000, 50000}});
    ColorAdjustParams p;
    // Pure red at 60000 has to move wholly into green and blue.
    p.hue = 100;  // half a turn: red becomes cyan
    ASSERT_EQ(RunFilterOf<CColorAdjust>(src, &dst, p), 1);
    EXPECT_LE(Pixel(dst, 0, 0)[2], 2);
    EXPECT_NEAR(Pixel(dst, 0, 0)[1], 60000, 8);
    EXPECT_NEAR(Pixel(dst, 0, 0)[0], 60000, 8);

    p.hue = 0;
    p.saturation = -100;
    ASSERT_EQ(RunFilterOf<CColorAdjust>(src, &dst, p), 1);
    for (uint32_t x = 0; x < 2; ++x) {
        const uint16_t* q = Pixel(dst, x, 0);
        EXPECT_NEAR(q[0], q[1], 1);
        EXPECT_NEAR(q[1], q[2], 1);
    }

    // Equal break points weigh every hue 0: nothing changes.
    p.hueRange = 1;
    // The saturation of -100 is still set from the step above, so an exact copy shows that the
    // zero weight switches it off.
    p.breaks[0] = p.breaks[1] = p.breaks[2] = p.breaks[3] = 5000;
    ASSERT_EQ(RunFilterOf<CColorAdjust>(src, &dst, p), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    // Balance: R +127 puts R's white point at 65280, lowering red.
    ColorAdjustParams b;
    b.balanceMode = 1;
    b.balanceR = 127;
    ASSERT_EQ(RunFilterOf<CColorAdjust>(src, &dst, b), 1);
    EXPECT_LT(Pixel(dst, 1, 0)[2], 50000);
}

TEST(HSBCurve, NeutralTablesAreTheHslRoundTrip) {
    OwnedBitmap64 src, dst, expected;
    FillPattern(&src, 30, 20);
    // Three tables lie one after the other, with saturation in the middle; 32768 is the neutral
    // entry.
    std::vector<uint16_t> tables(3 * kToneTableSize, 32768);
    CHSBCurve op;
    ASSERT_EQ(RunFilter(&op, src, &dst, tables.data()), 1);
    ASSERT_EQ(expected.CopyFrom(&src), 1);
    // The expected picture goes through both conversions because rounding on the way may change a
    // value, so the source itself would be the wrong yardstick.
    RgbToHsl64(expected.pixels, size_t(30) * 20);
    HslToRgb64(expected.pixels, size_t(30) * 20);
    EXPECT_TRUE(SamePixels(expected, dst));

    // Saturation factor 0 everywhere greys the picture.
    std::fill(tables.begin() + kToneTableSize, tables.begin() + 2 * kToneTableSize, 0);
    ASSERT_EQ(RunFilter(&op, src, &dst, tables.data()), 1);
    const uint16_t* q = Pixel(dst, 3, 3);
    EXPECT_NEAR(q[0], q[2], 1);

    // A new filter, so no tables from the earlier runs can stand in for the missing ones.
    CHSBCurve none;
    EXPECT_EQ(RunFilter(&none, src, &dst, nullptr), 0);
}
