/*
 * Pins the arithmetic of blending on single 16-bit pixels, with exact expected values at black,
 * white and on both sides of the branches. BlendPixel64, which weighs nothing, comes first; then
 * the weight made from an opacity and an alpha, the composite step that takes such a weight, and
 * the merge that also yields an alpha. Pixels are local arrays of four values, alpha last, so the
 * tests share no state and run in any order.
 */
#include "imagecore/Blend.h"

#include "imagecore/Layer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct BlendCase {
    int mode;
    uint16_t b, s, expected;
};

TEST(BlendPixel64, EveryModeOnEveryChannel) {
    // Overlay branches on the backdrop: 16384 with 32768 gives 2 * 16384 * 32768 / 65536 = 16384,
    // while 49152 with 16384 gives 65535 - 2 * 16383 * 49151 / 65536 = 40961. Hard light makes the
    // same choice by the source, so swapping b and s there gives overlay's result.
    const BlendCase cases[] = {
        {kBlendPixelDarken, 1000, 2000, 1000},
        {kBlendPixelDarken, 2000, 1000, 1000},
        {kBlendPixelLighten, 1000, 2000, 2000},
        {kBlendPixelLighten, 2000, 1000, 2000},
        {kBlendPixelMultiply, 65535, 65535, 65534},  // rounds, but never reaches white
        {kBlendPixelMultiply, 32768, 32768, 16384},
        {kBlendPixelMultiply, 0, 65535, 0},
        {kBlendPixelScreen, 65535, 0, 65535},  // white backdrop stays white whatever s
        {kBlendPixelScreen, 65535, 12345, 65535},
        {kBlendPixelScreen, 0, 0, 0},
        {kBlendPixelScreen, 32768, 32768, 49152},
        {kBlendPixelOverlay, 16384, 32768, 16384},  // dark backdrop: multiply branch
        {kBlendPixelOverlay, 49152, 16384, 40961},  // light backdrop: screen branch
        {kBlendPixelHardLight, 49152, 16384, 24576},  // picked by the source instead
        {kBlendPixelHardLight, 16384, 49152, 40961},
        {kBlendPixelSoftLight, 16384, 16384, 24575},
        {kBlendPixelSoftLight, 49152, 1000, 15226},  // C <= 0.25: the cubic D
        {kBlendPixelSoftLight, 49152, 40000, 51199},
        {kBlendPixelSoftLight, 0, 65535, 65535},
        {kBlendPixelSoftLight, 65535, 0, 0},
        {kBlendPixelDifference, 1000, 60000, 59000},
        {kBlendPixelDifference, 60000, 1000, 59000},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " b " << c.b << " s " << c.s);
        const uint16_t backdrop[4] = {c.b, c.b, c.b, 100};
        const uint16_t source[4] = {c.s, c.s, c.s, 200};
        // The output starts with values that no case expects, so a channel left unwritten fails.
        // Its alpha differs from both inputs' alphas, so a copy from either would show.
        uint16_t out[4] = {1, 2, 3, 4321};
        BlendPixel64(backdrop, source, out, c.mode);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], c.expected);
        EXPECT_EQ(out[2], c.expected);
        EXPECT_EQ(out[3], 4321) << "the output's alpha is the caller's";
    }
}

TEST(BlendPixel64, CopyingModesTakeTheWholeSource) {
    // These modes copy alpha too, unlike the modes in the table above, which leave the output's
    // alpha alone.
    for (int mode : {2, 3, 10, -1, 99}) {
        const uint16_t backdrop[4] = {1, 2, 3, 4};
        const uint16_t source[4] = {500, 600, 700, 800};
        uint16_t out[4] = {0, 0, 0, 0};
        BlendPixel64(backdrop, source, out, mode);
        EXPECT_EQ(out[0], 500) << mode;
        EXPECT_EQ(out[1], 600) << mode;
        EXPECT_EQ(out[2], 700) << mode;
        EXPECT_EQ(out[3], 800) << mode;
    }
}

TEST(BlendPixel64, ChannelsAreIndependentAndOutputMayAliasTheBackdrop) {
    uint16_t pixel[4] = {100, 40000, 65535, 7};
    const uint16_t source[4] = {200, 30000, 0, 9};
    // Output and backdrop are one array, so a channel must be read before it is written. Alpha
    // stays 7 because Darken never writes it.
    BlendPixel64(pixel, source, pixel, kBlendPixelDarken);
    EXPECT_EQ(pixel[0], 100);
    EXPECT_EQ(pixel[1], 30000);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 7);
}

TEST(BlendCompositeWeight, OpaqueIsFullAndRounded) {
    EXPECT_EQ(CompositeWeight(255, 0xFFFF), 256);
    EXPECT_EQ(CompositeWeight(0, 0xFFFF), 0);
    EXPECT_EQ(CompositeWeight(255, 0x00FF), 0);  // only the alpha's high byte counts
    // Full weight is 256, not 255, so that a shift by 8 divides it out exactly. Half opacity and
    // half alpha both come to 129.
    EXPECT_EQ(CompositeWeight(128, 0xFFFF), 129);
    EXPECT_EQ(CompositeWeight(255, 0x8000), 129);
}

TEST(BlendCompositePixel, OpaqueNormalCoversAndBlendModesApply) {
    uint16_t d[4] = {65535, 65535, 65535, 0xFFFF};
    const uint16_t black[4] = {0, 0, 0, 0xFFFF};
    CompositePixel(d, black, kBlendNormal, 256);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[2], 0);

    uint16_t e[4] = {65535, 65535, 65535, 1234};
    CompositePixel(e, black, kBlendNormal, 129);
    EXPECT_EQ(e[0], 32511);  // 65535 + ((129 * -65535) >> 8), shifted arithmetically
    EXPECT_EQ(e[3], 1234);   // the destination's alpha never changes

    uint16_t f[4] = {30000, 30000, 30000, 0xFFFF};
    const uint16_t light[4] = {50000, 10000, 30000, 0xFFFF};
    // Darken picks the lower value in each channel, so only the second, 10000 against 30000,
    // changes at full weight.
    CompositePixel(f, light, kBlendDarken, 256);
    EXPECT_EQ(f[0], 30000);
    EXPECT_EQ(f[1], 10000);
    EXPECT_EQ(f[2], 30000);
}

TEST(BlendMergePixel, OpacityAndAlphaRules) {
    const uint16_t white[4] = {65535, 65535, 65535, 0xFFFF};
    const uint16_t clear[4] = {9, 9, 9, 0};
    const uint16_t black[4] = {0, 0, 0, 0xFFFF};
    const uint16_t halfBlack[4] = {0, 0, 0, 0x8000};
    uint16_t out[4];

    MergePixel64(white, black, kBlendNormal, 255, 255, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 65535);

    // An upper pixel of no weight leaves the lower one.
    MergePixel64(white, black, kBlendNormal, 0, 255, out);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[3], 0xFFFF);

    // Over a transparent pixel the colour stays and the alpha is the upper's.
    MergePixel64(clear, halfBlack, kBlendNormal, 255, 255, out);
    // Black replaces the lower pixel's 9 outright: a colour under zero alpha must not tint the
    // result.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0x8000);

    // Half over opaque white: q = 32768.
    MergePixel64(white, halfBlack, kBlendNormal, 255, 255, out);
    // White keeps 65535 - 32768 = 32767 of its value, and the alpha stays full because the lower
    // pixel was already opaque.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[3], 65535);

    // The upper layer's blend mode picks the colour.
    const uint16_t grey[4] = {40000, 40000, 40000, 0xFFFF};
    // Darken keeps the grey under an opaque white upper pixel, where the normal mode would give
    // white.
    MergePixel64(grey, white, kBlendDarken, 255, 255, out);
    EXPECT_EQ(out[0], 40000);
}

}  // namespace
