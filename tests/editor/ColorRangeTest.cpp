// The colour range's mask, edge weight, selection limit and preview on small
// documents made by code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/ColorRangeTool.h"
#include "editor/support/EditorFixtures.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"

namespace {

// Values are listed blue first, so {0, 0, 65535} is pure red. Alpha is opaque unless given.
struct Px {
    uint16_t b, g, r, a = 0xFFFF;
};

// A document whose one layer holds the pixels in a row (or w x h).
void MakeRow(CZKDoc* doc, const std::vector<Px>& pixels, uint32_t h = 1) {
    // The number of pixels must be a multiple of h, since the loop below writes every one of them:
    // 30 pixels with h 5 make a picture 6 wide.
    const uint32_t w = uint32_t(pixels.size()) / h;
    OwnedBitmap64 picture;
    ASSERT_TRUE(picture.Create(w, h));
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint16_t* p = picture.pixels + i * 4;
        p[0] = pixels[i].b, p[1] = pixels[i].g, p[2] = pixels[i].r, p[3] = pixels[i].a;
    }
    ASSERT_TRUE(doc->AddLayer(&picture, u"row", -1));
}

// Ids count from 1, so 0 is not valid here. Fields not set below keep their defaults, which leaves
// highlight, shadow and edge out of the preset's mask.
ColorRangeValues Preset(uint32_t id) {
    ColorRangeValues v;
    const ColorRangePreset& p = kColorRangePresets[id - 1];
    v.hueRange = 1;
    v.midtone = p.midtone ? 1 : 0;
    v.offset = p.offset;
    std::copy(std::begin(p.handles), std::end(p.handles), v.handles);
    return v;
}

// The copy is row by row, so the pixel at x, y is element y * width + x, with the width of the
// canvas and not of the layer.
std::vector<uint8_t> MaskOf(const CZKDoc& doc, const ColorRangeValues& v) {
    OwnedPlane8 mask;
    EXPECT_TRUE(BuildColorRangeMask(doc, v, &mask));
    return std::vector<uint8_t>(mask.pixels, mask.pixels + size_t(mask.width) * mask.height);
}

// A grey of that luma (R = G = B).
Px Grey(uint16_t v) { return Px{v, v, v}; }

TEST(ColorRangeMask, TheRedPresetByHue) {
    CZKDoc doc;
    // Red (hue 0), magenta-red (hue -2731), yellow (60 degrees, on the fade),
    // chartreuse (90 degrees, past it), and blue.
    MakeRow(&doc, {{0, 0, 65535}, {16383, 0, 65535}, {0, 65535, 65535}, {0, 65535, 32767}, {65535, 0, 0}});
    const std::vector<uint8_t> m = MaskOf(doc, Preset(1));
    EXPECT_EQ(m[0], 255);
    EXPECT_EQ(m[1], 255) << "within 4096 of the centre";
    // c = 10922 + 20000 lies 6826 into the 8192-wide fade: 255 - 6826 * 255 / 8192.
    EXPECT_EQ(m[2], 43);
    // A full turn is 65536, so 90 degrees is about 16384 and c is 36384. The fade starts at 20000
    // + 4096 = 24096 and ends 8192 later at 32288, so this colour is past it.
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m[4], 0);
}

TEST(ColorRangeMask, GreyOnlyThroughTheBandsAndTheLightnessWeight) {
    BuildColourTables();
    // Halfway between the two table entries, the grey lies well inside the midtone band and gets
    // its full weight.
    const uint16_t mid = uint16_t((SrgbToLinearTable[100] + SrgbToLinearTable[160]) / 2);
    CZKDoc doc;
    // A mid grey, a dark red (lightness 200), a near-white red (lightness 62767).
    MakeRow(&doc, {Grey(mid), {0, 0, 400}, {60000, 60000, 65535}});
    ColorRangeValues red = Preset(1);
    std::vector<uint8_t> m = MaskOf(doc, red);
    EXPECT_EQ(m[0], 0) << "grey has no saturation";
    // The weight grows with the lightness near black: 256 * 200 * 255 / 65536 is 199 in whole
    // numbers.
    EXPECT_EQ(m[1], 256 * 200 * 255 / 65536);
    // Near white the weight falls again, by the distance to 65536: 2769 / 22 is 125, which gives
    // 124.
    EXPECT_EQ(m[2], 256 * ((65536 - 62767) / 22) * 255 / 65536);
    ColorRangeValues bands;
    // Without the hue range the saturation plays no part, so the same grey that was 0 above is now
    // fully selected.
    bands.midtone = 1;
    m = MaskOf(doc, bands);
    EXPECT_EQ(m[0], 255);
    red.midtone = 1;
    m = MaskOf(doc, red);
    EXPECT_EQ(m[0], 0) << "hue and band multiply";
}

TEST(ColorRangeMask, HighlightAndShadowTogetherSelectBothEnds) {
    BuildColourTables();
    const uint16_t t64 = SrgbToLinearTable[64], t100 = SrgbToLinearTable[100], t160 = SrgbToLinearTable[160],
                   t192 = SrgbToLinearTable[192];
    CZKDoc doc;
    // In order: black, a midtone, white, and two greys between the bands. The last two must come
    // out partly selected, which shows that the shadow and highlight bands fade instead of ending
    // abruptly.
    MakeRow(&doc, {Grey(0), Grey(uint16_t((t100 + t160) / 2)), Grey(65535), Grey(uint16_t((t64 + t100) / 2)),
                   Grey(uint16_t((t160 + t192) / 2))});
    ColorRangeValues v;
    v.highlight = v.shadow = 1;
    const std::vector<uint8_t> m = MaskOf(doc, v);
    EXPECT_EQ(m[0], 255);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 255);
    EXPECT_GT(m[3], 0);
    EXPECT_LT(m[3], 255);
    EXPECT_GT(m[4], 0);
    EXPECT_LT(m[4], 255);
}

TEST(ColorRangeMask, HandlesThatMeetGiveHardSteps) {
    CZKDoc doc;
    MakeRow(&doc, {{0, 0, 65535}});  // hue 0: c is the offset
    const struct {
        int32_t offset;
        // Each pair of handles leaves a fade of width 0, which must not be divided by. The lower
        // end belongs to the range and the upper does not: 1000 and 1999 are selected, 999 and
        // 2000 are not.
        uint8_t expected;
    } cases[] = {{999, 0}, {1000, 255}, {1999, 255}, {2000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        ColorRangeValues v;
        v.hueRange = 1;
        v.offset = c.offset;
        v.handles[0] = v.handles[1] = 1000;
        v.handles[2] = v.handles[3] = 2000;
        EXPECT_EQ(MaskOf(doc, v)[0], c.expected);
    }
}

TEST(ColorRangeMask, OnlyEdgeIsThePrewittMagnitudeInsideTheLayerBox) {
    // A 10 x 8 canvas; a 6 x 5 added layer at (2, 2), black on its left three
    // columns and white on the right three.
    CZKDoc doc;
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 10, 8, 0, 0, 0));
    std::vector<Px> pixels;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            pixels.push_back(x < 3 ? Grey(0) : Grey(65535));
    MakeRow(&doc, pixels, 5);
    doc.layers[1]->x = 2;
    doc.layers[1]->y = 2;
    ColorRangeValues v;
    v.edge = 1;
    OwnedPlane8 mask;
    ASSERT_TRUE(BuildColorRangeMask(doc, v, &mask));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The layer covers x 2 to 7 and y 2 to 6. Its outermost pixels lack a neighbour on
            // some side and stay 0.
            const bool inner = x >= 3 && x <= 6 && y >= 3 && y <= 5;  // the box less its border
            // Black ends at canvas column 4 and white begins at 5. Those two columns have
            // neighbours of different colour left and right; columns 3 and 6 have equal ones, so
            // no edge is found there.
            const bool step = x == 4 || x == 5;
            EXPECT_EQ(mask.Row(y)[x], inner && step ? 255 : 0);
        }
    // With a band the weight multiplies: grey black and white are shadow and highlight.
    v.shadow = 1;
    ASSERT_TRUE(BuildColorRangeMask(doc, v, &mask));
    // Column 4 is black and keeps its edge value under the full shadow weight; column 5 is white,
    // where the shadow weight is 0.
    EXPECT_EQ(mask.Row(4)[4], 255);
    EXPECT_EQ(mask.Row(4)[5], 0);
}

TEST(ColorRangeMask, CanvasOutsideTheCurrentLayerStaysZero) {
    CZKDoc doc;
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 8, 8, 0, 0, 65535));
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 4, 4, 0, 0, 65535));  // centred at (2, 2)
    // The layer now covers columns 6 to 9, of which 6 and 7 are on the canvas, in rows 2 to 5.
    // Both layers are red, so a 0 elsewhere shows that the lower layer is not looked at.
    doc.layers[1]->x = 6;  // half off the canvas
    const std::vector<uint8_t> m = MaskOf(doc, Preset(1));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(m[y * 8 + x], x >= 6 && y >= 2 && y < 6 ? 255 : 0) << x << "," << y;
    CZKDoc empty;
    OwnedPlane8 mask;
    EXPECT_FALSE(BuildColorRangeMask(empty, Preset(1), &mask)) << "no current layer";
}

TEST(ColorRangeMask, TheSelectionLimitsOnlyAtTheMasksSize) {
    CZKDoc doc;
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 6, 4, 0, 0, 65535));
    OwnedPlane8 mask;
    const auto fresh = [&] { ASSERT_TRUE(BuildColorRangeMask(doc, Preset(1), &mask)); };
    // One build serves all three cases, because the first two calls must leave the mask as it was.
    fresh();
    LimitToSelection(doc, &mask);
    EXPECT_EQ(mask.Row(3)[5], 255) << "no selection: the whole layer";
    // This selection is 3 x 2 and all zero against a 6 x 4 mask, so applying it by mistake would
    // clear pixels; the 6 bytes cleared are its whole area.
    ASSERT_TRUE(doc.selection.Create(3, 2));
    std::memset(doc.selection.pixels, 0, 6);
    LimitToSelection(doc, &mask);
    EXPECT_EQ(mask.Row(3)[5], 255) << "a selection of another size: the whole layer";
    ASSERT_TRUE(edtest::SelectRect(&doc, plat::Rect{0, 0, 3, 4}, 128));
    LimitToSelection(doc, &mask);
    // A full mask value of 255 under a selection of 128 becomes 128; x 4 lies outside the selected
    // columns 0 to 2 and becomes 0.
    EXPECT_EQ(mask.Row(1)[1], 128);
    EXPECT_EQ(mask.Row(1)[4], 0);
}

TEST(ColorRangePreview, GreyOrFadedOverTheCheckerboard) {
    CZKDoc doc;
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 20, 20, 0, 0, 65535));
    OwnedPlane8 mask;
    ASSERT_TRUE(mask.Create(20, 20));
    std::memset(mask.pixels, 0, 400);
    // A partial value tests both modes. As a grey it is 0xC8 in each channel. Over the light cell
    // red becomes 255 - 3 = 252, and green and blue become 51, since whole-number division drops
    // the fraction.
    mask.Row(0)[1] = 200;
    mask.Row(0)[2] = 255;
    OwnedBitmap32 image;
    ASSERT_TRUE(RenderColorRangePreview(doc, mask, kColorPreviewMask, &image));
    EXPECT_EQ(image.Row32(0)[1], 0xFFC8C8C8u);
    EXPECT_EQ(image.Row32(0)[0], 0xFF000000u);
    ASSERT_TRUE(RenderColorRangePreview(doc, mask, kColorPreviewTransparent, &image));
    EXPECT_EQ(image.Row32(0)[2], 0xFFFF0000u) << "opaque red";
    // The mask is 0 here and at x 8, so the red layer vanishes and the bare checkerboard shows,
    // with a cell border somewhere between the two points.
    EXPECT_EQ(image.Row32(0)[0], 0xFFF0F0F0u) << "light cell";
    EXPECT_EQ(image.Row32(0)[8], 0xFFA0A0A0u) << "dark cell";
    // Red at alpha 200 over grey 240: each channel c + (240 - c) * 55 / 255.
    EXPECT_EQ(image.Row32(0)[1], 0xFF000000u | uint32_t(255 + (240 - 255) * 55 / 255) << 16 |
                                     uint32_t(240 * 55 / 255) << 8 | uint32_t(240 * 55 / 255));
    OwnedPlane8 small;
    ASSERT_TRUE(small.Create(4, 4));
    EXPECT_FALSE(RenderColorRangePreview(doc, small, kColorPreviewMask, &image)) << "not canvas-sized";
}

}  // namespace
