/*
 * Checks how a layer is constructed, numbered and copied. Ids come from one counter shared by all
 * layers, so the tests compare an id with that of an earlier layer and never with a fixed number.
 * The copy tests fill a source with values unlike the defaults, call CopyFrom on a second layer,
 * then look at what arrived, what the target kept and whether the buffers are separate.
 */
#include "imagecore/Layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes a rising run of 16-bit values, four per pixel, so that a shifted or partial copy shows in
// a byte comparison: 3 x 2 with seed 10 gives 10 to 33. A failed ASSERT here leaves this helper
// but not the test that called it.
void FillPixels(Bitmap64* b, uint32_t w, uint32_t h, uint16_t seed) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t i = 0; i < w * h * 4; ++i)
        b->pixels[i] = uint16_t(seed + i);
}

TEST(Layer, ConstructorDefaultsAndIdsFromTheCounter) {
    CZKLayer a;
    CZKLayer b;
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.opacity, 255);
    EXPECT_EQ(a.blend, kBlendNormal);
    EXPECT_EQ(a.visible, 1);
    EXPECT_EQ(a.addedLayer, 1u);
    EXPECT_EQ(a.kind, 0u);
    EXPECT_EQ(a.name[0], 0);
    EXPECT_FALSE(a.pixels.HasPixels());
    EXPECT_FALSE(a.mask.HasPixels());

    // A stored id read back pushes the counter past it; a lower one does not.
    RaiseLayerCounterPast(b.id + 100);
    // With b.id at 7 the counter is raised past 107, so this layer gets 108.
    CZKLayer c;
    EXPECT_EQ(c.id, b.id + 101);
    RaiseLayerCounterPast(3);
    CZKLayer d;
    EXPECT_EQ(d.id, c.id + 1);
}

TEST(Layer, TextLayerKindAndStyleDefaults) {
    CTextLayer t;
    EXPECT_TRUE(t.IsText());
    EXPECT_EQ(std::u16string(t.style.faceName), u"Tahoma");
    EXPECT_EQ(t.style.size, 20);
    EXPECT_EQ(t.style.lineSpacing, 20);
    EXPECT_EQ(t.style.antialias, 1);
    for (uint16_t c : t.style.colour)
        EXPECT_EQ(c, 0);
}

TEST(Layer, CopyFromCopiesEverythingButIdAndKind) {
    CZKLayer src;
    FillPixels(&src.pixels, 3, 2, 10);
    ASSERT_EQ(src.mask.Create(3, 2), 1);
    // One byte per mask pixel: 3 x 2 makes 6.
    std::memset(src.mask.pixels, 77, 6);
    src.x = -4;
    src.y = 9;
    std::memcpy(src.name, u"Sky", 8);
    src.opacity = 90;
    src.blend = kBlendScreen;
    src.visible = 0;
    src.addedLayer = 0;

    CTextLayer dst;  // a text layer copying a plain one keeps its own kind
    const uint32_t id = dst.id;
    ASSERT_EQ(dst.CopyFrom(&src), 1);
    EXPECT_EQ(dst.id, id);
    EXPECT_TRUE(dst.IsText());
    EXPECT_EQ(dst.x, -4);
    EXPECT_EQ(dst.y, 9);
    EXPECT_EQ(std::u16string(dst.name), u"Sky");
    EXPECT_EQ(dst.opacity, 90);
    EXPECT_EQ(dst.blend, kBlendScreen);
    EXPECT_EQ(dst.visible, 0);
    EXPECT_EQ(dst.addedLayer, 0u);
    ASSERT_TRUE(dst.pixels.HasPixels());
    // The byte comparison alone would also pass if both layers shared one buffer, hence the check
    // that the pointers differ.
    EXPECT_NE(dst.pixels.pixels, src.pixels.pixels);
    EXPECT_EQ(0, std::memcmp(dst.pixels.pixels, src.pixels.pixels, src.pixels.byteSize));
    ASSERT_TRUE(dst.mask.HasPixels());
    EXPECT_NE(dst.mask.pixels, src.mask.pixels);
    EXPECT_EQ(dst.mask.pixels[5], 77);

    // A source without pixels or mask leaves none behind.
    CZKLayer empty;
    // dst still holds the pixels and mask of the first copy, so this shows that they are dropped.
    ASSERT_EQ(dst.CopyFrom(&empty), 1);
    EXPECT_FALSE(dst.pixels.HasPixels());
    EXPECT_FALSE(dst.mask.HasPixels());
}

TEST(Layer, TextLayerCopiesTextAndStyle) {
    CTextLayer src;
    FillPixels(&src.pixels, 2, 2, 0);
    // 24 bytes are the 11 characters and their terminator, two bytes each. The last element set
    // next lies beyond that terminator, where a copy that stops at the end of the string would
    // miss it.
    std::memcpy(src.text, u"Hello\rworld", 24);
    src.text[kLayerTextLength - 1] = u'Z';  // all 1025 characters travel
    std::memcpy(src.style.faceName, u"Serif", 12);
    src.style.size = 31;
    src.style.bold = 1;
    src.style.italic = 1;
    src.style.underline = 1;
    src.style.alignment = 2;
    src.style.colour[0] = 1;
    src.style.colour[1] = 2;
    src.style.colour[2] = 3;
    src.style.colour[3] = 0xFFFF;
    src.style.lineSpacing = 150;
    src.style.antialias = 0;
    src.style.charset = 204;
    std::memcpy(src.style.secondName, u"alt", 8);
    std::memset(src.style.reserved1, 0xAA, sizeof src.style.reserved1);

    CTextLayer dst;
    // A fill unlike the source's 0xAA, so that the last check can tell kept bytes from copied
    // ones.
    std::memset(dst.style.reserved1, 0x55, sizeof dst.style.reserved1);
    ASSERT_EQ(dst.CopyFrom(&src), 1);
    EXPECT_EQ(std::u16string(dst.text), u"Hello\rworld");
    EXPECT_EQ(dst.text[kLayerTextLength - 1], u'Z');
    EXPECT_EQ(std::u16string(dst.style.faceName), u"Serif");
    EXPECT_EQ(dst.style.size, 31);
    EXPECT_EQ(dst.style.bold + dst.style.italic + dst.style.underline, 3);
    EXPECT_EQ(dst.style.alignment, 2);
    EXPECT_EQ(dst.style.colour[2], 3);
    EXPECT_EQ(dst.style.colour[3], 0xFFFF);
    EXPECT_EQ(dst.style.lineSpacing, 150);
    EXPECT_EQ(dst.style.antialias, 0);
    EXPECT_EQ(dst.style.charset, 204);
    EXPECT_EQ(std::u16string(dst.style.secondName), u"alt");
    EXPECT_EQ(dst.style.reserved1[0], 0x55) << "reserved bytes are not style";
}

}  // namespace
