/*
 * Exercises the image class on small images built in memory, comparing pixels, palette entries and
 * raw row bytes with values worked out by hand. Allocate normally comes first, because it fixes
 * the depth, row stride and palette that the later calls index into; calling it again replaces
 * what the image held. The copy, take-over and ghost tests follow who owns the pixel and alpha
 * blocks, and the closing tests go through the format codes and file paths. Colours change order
 * between calls: PutPixelColor takes 0xBBGGRR and PutPaletteRgb takes red, green, blue, while
 * ExpectBgr lists blue, green, red.
 */
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageWMF.h"
#include "CodecTestBytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(CxImage, InitialisedDefaults) {
    CxImage image(CXIMAGE_FORMAT_PNG);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.info.formatCode, uint32_t(CXIMAGE_FORMAT_PNG));
    EXPECT_EQ(image.info.quality, 75);
    EXPECT_EQ(image.info.dpiX, 72);
    EXPECT_EQ(image.info.dpiY, 72);
    // The header keeps the resolution in pixels per metre, rounded to nearest: 72 / 0.0254 =
    // 2834.6, hence 2835.
    EXPECT_EQ(image.header.biXPelsPerMeter, 2835);
    EXPECT_EQ(image.header.biYPelsPerMeter, 2835);
    EXPECT_EQ(image.header.biSize, 40u);
    EXPECT_EQ(image.info.transparentIndex, -1);
    EXPECT_EQ(image.info.alphaMax, 255);
    EXPECT_EQ(image.info.standardSubsampling, 1);
    EXPECT_TRUE(image.info.enabled);
    EXPECT_EQ(image.info.jpegQuantTable, nullptr);
    EXPECT_STREQ(image.info.lastError, "");
}

TEST(CxImage, AllocateGeometry) {
    CxImage image(0);
    // Two bits per pixel is not a stored depth, so it is raised to 4. A row is then 5 x 4 = 20
    // bits, which takes 3 bytes and is padded to 4, and three rows make the 12 bytes of
    // biSizeImage. The last argument becomes the format code.
    ASSERT_NE(image.Allocate(5, 3, 2, 7), nullptr);
    EXPECT_EQ(image.Bits(), 4u);
    EXPECT_EQ(image.ColorsUsed(), 16u);
    EXPECT_EQ(image.info.effWidth, 4u);
    EXPECT_EQ(image.header.biSizeImage, 12u);
    EXPECT_EQ(image.info.formatCode, 7u);
    // Header, then 16 palette entries of 4 bytes, then the rows.
    EXPECT_EQ(image.TotalSize(), 40u + 64u + 12u);
    EXPECT_EQ(image.PixelBits(), image.info.pixelRows);
    // A new image's selection box has its left at the width and its bottom at the height, not at
    // 0.
    EXPECT_EQ(image.info.selectionBox.left, 5);
    EXPECT_EQ(image.info.selectionBox.bottom, 3);

    struct Case { uint32_t bits, expect, colours; };
    // Depths round up to 1, 4, 8 or 24, and anything above 8 becomes 24 bits with no palette. The
    // same image is allocated again on each pass, so a palette left from an earlier depth would
    // show up in the PaletteTable check.
    for (Case c : {Case{0, 1, 2}, Case{1, 1, 2}, Case{3, 4, 16}, Case{5, 8, 256}, Case{8, 8, 256},
                   Case{9, 24, 0}, Case{16, 24, 0}, Case{32, 24, 0}}) {
        ASSERT_NE(image.Allocate(3, 2, c.bits, 0), nullptr) << c.bits;
        EXPECT_EQ(image.Bits(), c.expect) << c.bits;
        EXPECT_EQ(image.ColorsUsed(), c.colours) << c.bits;
        EXPECT_EQ(image.PaletteTable() != nullptr, c.colours != 0);
    }
    // Reads the state left by the last pass of the loop, the 32-bit request stored as 24.
    EXPECT_EQ(image.info.effWidth, 12u);  // 3 x 24 bits = 9 bytes, padded to 12
}

TEST(CxImage, AllocateRefusesBadSizesWithoutWrapping) {
    struct Case { int64_t w, h; uint32_t bits; };
    // Sizes are held in 64 bits here so that they reach the call whole. 0x40000000 pixels of 24
    // bits are 6 x 2^32 bits, which is 0 in 32-bit arithmetic, and a width of 2^32 cut to 32 bits
    // is also 0. 46341 is the smallest side whose square passes 2^31.
    for (Case c : {Case{0, 10, 24}, Case{10, 0, 24}, Case{-1, 10, 8}, Case{10, -5, 8},
                   Case{INT32_MAX, INT32_MAX, 24},  // would wrap a 32-bit size
                   Case{0x40000000, 2, 24}, Case{int64_t(1) << 32, 1, 1},
                   Case{46341, 46341, 8}}) {         // 2^31 bytes and more
        CxImage image(0);
        EXPECT_EQ(image.Allocate(c.w, c.h, c.bits, 0), nullptr) << c.w << " x " << c.h;
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.info.pixelRows, nullptr);
        // Every accessor tolerates the empty image.
        image.PutPixelIndex(0, 0, 1);
        image.PutPixelColor(0, 0, 0xFFFFFF);
        EXPECT_EQ(image.PixelIndexAt(0, 0), 0);
        EXPECT_EQ(image.PaletteTable(), nullptr);
    }
}

TEST(CxImage, PixelIndexLayoutsAndOutside) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(9, 2, 1, 0));
    image.PutPixelIndex(0, 0, 1);
    image.PutPixelIndex(8, 0, 3);  // 1 bit keeps index AND 1
    // The leftmost pixel is the highest bit of its byte, so pixel 0 sets 0x80 in byte 0 and pixel
    // 8 sets 0x80 in byte 1.
    EXPECT_EQ(image.Row(0)[0], 0x80);
    EXPECT_EQ(image.Row(0)[1], 0x80);
    EXPECT_EQ(image.PixelIndexAt(8, 0), 1);

    ASSERT_TRUE(image.Allocate(3, 1, 4, 0));
    image.PutPixelIndex(0, 0, 0x1A);  // high nibble of byte 0, index AND 15
    image.PutPixelIndex(1, 0, 0x05);
    image.PutPixelIndex(2, 0, 0x0C);
    // 0x1A is cut to 0xA in the high nibble and 5 goes in the low one. Pixel 2 starts the next
    // byte, giving 0xC0.
    EXPECT_EQ(image.Row(0)[0], 0xA5);
    EXPECT_EQ(image.Row(0)[1], 0xC0);
    EXPECT_EQ(image.PixelIndexAt(1, 0), 5);

    // Outside the image: the transparent index when there is one, else 0; writes do nothing.
    EXPECT_EQ(image.PixelIndexAt(-1, 0), 0);
    image.info.transparentIndex = 7;
    EXPECT_EQ(image.PixelIndexAt(3, 0), 7);
    EXPECT_EQ(image.PixelIndexAt(0, 1), 7);
    // The snapshot covers the row padding too. With three 4-bit pixels, x = 3 would land in the
    // low nibble of byte 1, inside the allocated row, so only comparing the bytes can reveal a
    // stray write.
    std::vector<uint8_t> before(image.info.pixelRows, image.info.pixelRows + image.header.biSizeImage);
    image.PutPixelIndex(3, 0, 9);
    image.PutPixelIndex(0, -1, 9);
    EXPECT_EQ(std::vector<uint8_t>(image.info.pixelRows, image.info.pixelRows + image.header.biSizeImage), before);
}

TEST(CxImage, ColoursAndPalette) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(2, 2, 8, 0));
    image.PutPaletteRgb(1, 10, 20, 30);
    // The quad's members are in the order blue, green, red, reserved; a non-zero reserved byte is
    // what makes PaletteHasAlpha true here.
    image.PutPaletteEntry(2, CxRgbQuad{1, 2, 3, 128});
    image.PutPaletteRgb(256, 1, 1, 1);  // ignored
    image.PutPixelIndex(0, 0, 1);
    image.PutPixelIndex(1, 0, 2);
    ExpectBgr(image.PixelColorAt(0, 0), 30, 20, 10);
    EXPECT_EQ(image.PixelColorAt(1, 0).reserved, 128);
    EXPECT_TRUE(image.PaletteHasAlpha());
    uint8_t r, g, b;
    EXPECT_TRUE(image.PaletteRgbAt(1, &r, &g, &b));
    EXPECT_EQ(r, 10);
    // Past the last entry PaletteRgbAt reports failure, whereas PaletteEntryAt has no way to fail
    // and returns a zero entry.
    EXPECT_FALSE(image.PaletteRgbAt(256, &r, &g, &b));
    EXPECT_EQ(image.PaletteEntryAt(300).blue, 0);

    // Outside: the transparent index's entry, or the transparent colour.
    image.info.transparentColor = CxRgbQuad{5, 6, 7, 0};
    ExpectBgr(image.PixelColorAt(5, 5), 5, 6, 7);
    // The index takes precedence over transparentColor, which still holds 5, 6, 7 at this point.
    image.info.transparentIndex = 1;
    ExpectBgr(image.PixelColorAt(5, 5), 30, 20, 10);
    ExpectBgr(image.TransparentColorOf(), 30, 20, 10);

    // A colour put on a palette image stores the nearest index.
    image.PutPixelColor(1, 1, 0x1F1409);  // red 9, green 20, blue 31
    // Entry 1 is red 10, green 20, blue 30, one level away in red and in blue.
    EXPECT_EQ(image.PixelIndexAt(1, 1), 1);

    CxImage rgb(0);
    ASSERT_TRUE(rgb.Allocate(2, 1, 24, 0));
    rgb.PutPixelColor(1, 0, 0x332211);
    ExpectBgr(rgb.PixelColorAt(1, 0), 0x33, 0x22, 0x11);
    EXPECT_EQ(rgb.Row(0)[3], 0x33);  // stored blue, green, red
    // The kind is 1 for a palette image, 2 for 24 bits and 4 for 24 bits with an alpha plane, so
    // adding the plane alone changes it.
    EXPECT_EQ(rgb.ColorKind(), 2);
    rgb.CreateAlphaPlane();
    EXPECT_EQ(rgb.ColorKind(), 4);
    EXPECT_EQ(image.ColorKind(), 1);
}

TEST(CxImage, NearestPaletteIndexTakesTheLowerOfTwoEqualEntries) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(1, 1, 4, 0));
    image.PutPaletteRgb(0, 200, 200, 200);
    image.PutPaletteRgb(3, 10, 10, 10);
    image.PutPaletteRgb(5, 30, 10, 10);
    // The entries other than 3 and 5 are all light, which leaves those two as the only near
    // candidates for the dark colours looked up below.
    for (uint32_t i = 6; i < 16; ++i)
        image.PutPaletteRgb(i, 250, 250, 250);
    for (uint32_t i : {1u, 2u, 4u})
        image.PutPaletteRgb(i, 250, 250, 250);
    // Red 20 lies between entry 3 (red 10) and entry 5 (red 30) with green and blue equal, so the
    // search must replace its best match only on a strictly smaller distance.
    EXPECT_EQ(image.NearestPaletteIndex(ColorToEntry(0x0A0A14)), 3);  // red 20: 10 from both
    EXPECT_EQ(image.NearestPaletteIndex(ColorToEntry(0x0A0A1E)), 5);  // exact
    CxImage empty(0);
    EXPECT_EQ(empty.NearestPaletteIndex(CxRgbQuad{1, 2, 3, 0}), 0);
}

TEST(CxImage, GreyPalettesAndRamp) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(1, 1, 4, 0));
    image.SetGreyPalette();
    // Sixteen greys spread over 0 to 255 are 255 / 15 = 17 apart.
    for (uint32_t i = 0; i < 16; ++i)
        ExpectBgr(image.PaletteEntryAt(i), int(i * 17), int(i * 17), int(i * 17));
    // Being grey is not enough for a ramp: here entry 1 is 17, while the 256-entry palette below
    // has entry i equal to i.
    EXPECT_FALSE(image.HasGreyRamp());
    ASSERT_TRUE(image.Allocate(1, 1, 1, 0));
    image.SetGreyPalette();
    ExpectBgr(image.PaletteEntryAt(1), 255, 255, 255);
    ASSERT_TRUE(image.Allocate(1, 1, 8, 0));
    image.SetGreyPalette();
    EXPECT_TRUE(image.HasGreyRamp());
    // Only the blue of one entry is off, by one level, so the ramp check has to look at each
    // channel.
    image.PutPaletteRgb(77, 77, 77, 78);
    EXPECT_FALSE(image.HasGreyRamp());
}

TEST(CxImage, PaletteSetters) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(1, 1, 1, 0));
    const uint8_t triplets[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The count is limited to the palette's size; the third triplet would otherwise be written
    // past the second entry, where the palette ends.
    image.SetPaletteTriplets(triplets, 3);  // only two entries exist
    ExpectBgr(image.PaletteEntryAt(1), 6, 5, 4);
    const uint8_t red[] = {10, 11}, green[] = {20, 21};
    image.SetPaletteChannels(2, red, green, nullptr);  // blue falls back on green
    ExpectBgr(image.PaletteEntryAt(0), 20, 20, 10);
    CxRgbQuad entries[4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}};
    image.SetPaletteEntries(entries, 4);
    // Whole entries are copied, the reserved byte included, unlike the setters that take separate
    // colours.
    EXPECT_EQ(image.PaletteEntryAt(1).reserved, 2);
}

TEST(CxImage, SwapWithIndexZero) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(3, 1, 8, 0));
    image.PutPaletteRgb(0, 1, 1, 1);
    image.PutPaletteRgb(4, 4, 4, 4);
    image.PutPixelIndex(0, 0, 0);
    image.PutPixelIndex(1, 0, 4);
    image.PutPixelIndex(2, 0, 2);
    // Pixels with index 0 and 4 trade values along with the two palette entries, so the picture
    // looks the same; index 2 is left alone.
    image.SwapWithIndexZero(4);
    EXPECT_EQ(image.PixelIndexAt(0, 0), 4);
    EXPECT_EQ(image.PixelIndexAt(1, 0), 0);
    EXPECT_EQ(image.PixelIndexAt(2, 0), 2);
    ExpectBgr(image.PaletteEntryAt(0), 4, 4, 4);
    ExpectBgr(image.PixelColorAt(1, 0), 4, 4, 4);  // colours unchanged
}

TEST(CxImage, SwapRedBlueStaysInsideTheLength) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(2, 1, 24, 0));  // effWidth 8
    auto* row = static_cast<uint8_t*>(std::malloc(8));  // exactly the row: no slack
    for (int i = 0; i < 8; ++i)
        row[i] = uint8_t(i);
    // The length of 100 is far beyond the 8-byte row and must be cut down to it. Only whole pixels
    // are swapped: bytes 0 to 5 hold two, and a third would start at byte 6 and need byte 8, so 6
    // and 7 keep their places.
    image.SwapRedBlue(row, 100);
    const uint8_t expect[8] = {2, 1, 0, 5, 4, 3, 6, 7};
    EXPECT_EQ(std::memcmp(row, expect, 8), 0);
    std::free(row);
}

TEST(CxImage, AlphaPlane) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(3, 2, 24, 0));
    // Without a plane there is nothing to flip, and the call says so by returning false.
    EXPECT_FALSE(image.FlipAlphaPlane());
    uint8_t* plane = image.CreateAlphaPlane();
    ASSERT_NE(plane, nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(plane[i], 0);  // fully transparent
    image.FillAlphaOpaque();
    EXPECT_EQ(image.AlphaAt(2, 1), 255);
    image.PutAlpha(0, 0, 10);
    image.PutAlpha(9, 9, 10);  // ignored
    EXPECT_EQ(image.AlphaAt(9, 9), 0);
    EXPECT_TRUE(image.FlipAlphaPlane());
    // With two rows the flip takes (0, 0) to (0, 1), and the mirror below takes that to (2, 1) in
    // a width of 3.
    EXPECT_EQ(image.AlphaAt(0, 1), 10);
    EXPECT_TRUE(image.MirrorAlphaPlane());
    EXPECT_EQ(image.AlphaAt(2, 1), 10);
    image.DeleteAlphaPlane();
    EXPECT_FALSE(image.HasAlpha());
}

TEST(CxImage, DpiToPixelsPerMetre) {
    CxImage image(0);
    image.SetDpiX(300);
    image.SetDpiY(96);
    EXPECT_EQ(image.header.biXPelsPerMeter, 11811);
    // 96 / 0.0254 = 3779.5, so this value also tells rounding from truncation, which would give
    // 3779.
    EXPECT_EQ(image.header.biYPelsPerMeter, 3780);
}

TEST(CxImage, UnpackBitFields) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(2, 1, 24, 0));
    const uint8_t words[4] = {0xFF, 0x7F, 0x00, 0x7C};  // 0x7FFF, 0x7C00
    // The masks come in the order red, green, blue. A 5-bit channel is moved to the top of its
    // byte with the low bits left zero, so the full value 31 becomes 31 x 8 = 248 and not 255.
    image.UnpackBitFields(words, 0x7C00, 0x03E0, 0x001F, 16);
    ExpectBgr(image.PixelColorAt(0, 0), 248, 248, 248);
    ExpectBgr(image.PixelColorAt(1, 0), 0, 0, 248);

    // In place, from the start of the image's own rows, two rows.
    ASSERT_TRUE(image.Allocate(3, 2, 24, 0));
    // Three 16-bit pixels take 6 bytes, padded to 8, so the fourth word of each row is padding.
    const uint16_t packed[8] = {0x001F, 0x03E0, 0x7C00, 0, 0x7FFF, 0x0000, 0x4210, 0};
    std::memcpy(image.info.pixelRows, packed, sizeof packed);
    // Source and target overlap and each pixel grows from 2 bytes to 3. Writing pixel 0 first
    // would fill bytes 0 to 2 and destroy the word of pixel 1 at bytes 2 and 3, so the source must
    // be read before it is overwritten.
    image.UnpackBitFields(image.info.pixelRows, 0x7C00, 0x03E0, 0x001F, 16);
    ExpectBgr(image.PixelColorAt(0, 0), 248, 0, 0);
    ExpectBgr(image.PixelColorAt(1, 0), 0, 248, 0);
    ExpectBgr(image.PixelColorAt(2, 0), 0, 0, 248);
    ExpectBgr(image.PixelColorAt(0, 1), 248, 248, 248);
    // 0x4210 has 16 in each 5-bit channel, and 16 x 8 = 128.
    ExpectBgr(image.PixelColorAt(2, 1), 128, 128, 128);

    // Masks wider than 8 bits keep their top 8 bits, each channel its own.
    std::memset(image.info.pixelRows, 0xFF, 16);
    image.UnpackBitFields(image.info.pixelRows, 0xFFFF, 0xFFFF, 0xFFFF, 16);
    ExpectBgr(image.PixelColorAt(0, 0), 255, 255, 255);
    const uint8_t quads[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    ASSERT_TRUE(image.Allocate(2, 1, 24, 0));
    // With 32 bits and zero masks the bytes are taken as blue, green, red and a fourth that is
    // dropped, here 99.
    image.UnpackBitFields(quads, 0, 0, 0, 32);
    ExpectBgr(image.PixelColorAt(1, 0), 4, 5, 6);
}

TEST(CxImage, CompareLuminanceSortsAscending) {
    const uint8_t dark[3] = {0, 0, 10}, light[3] = {0, 200, 0};
    // The results follow the qsort convention: negative when the first colour is darker, zero when
    // they are equal.
    EXPECT_EQ(CompareLuminance(dark, light), -1);
    EXPECT_EQ(CompareLuminance(light, dark), 1);
    EXPECT_EQ(CompareLuminance(dark, dark), 0);
}

TEST(CxImage, CopyKeepsGeometryPaletteAndAlpha) {
    CxImage source(0);
    ASSERT_TRUE(source.Allocate(4, 3, 8, 3));
    source.PutPaletteRgb(9, 1, 2, 3);
    source.PutPixelIndex(1, 1, 9);
    source.CreateAlphaPlane();
    source.PutAlpha(1, 1, 77);
    source.info.quality = 40;

    CxImage shallow(source);  // rows not copied
    EXPECT_EQ(shallow.Width(), 4);
    EXPECT_EQ(shallow.info.quality, 40);
    EXPECT_EQ(shallow.info.formatCode, 3u);
    ExpectBgr(shallow.PaletteEntryAt(9), 3, 2, 1);
    EXPECT_EQ(shallow.AlphaAt(1, 1), 77);
    // The copy has rows of its own, but they read as zero instead of the source's index 9.
    EXPECT_EQ(shallow.PixelIndexAt(1, 1), 0);

    CxImage deep(0);
    deep.CopyFrom(source, true, false);
    EXPECT_EQ(deep.PixelIndexAt(1, 1), 9);
    // The planes must be different blocks, since two images owning the same one would both free
    // it.
    EXPECT_NE(deep.AlphaPlane(), source.AlphaPlane());
}

TEST(CxImage, AGhostThatReceivesACopyFreesNothingOfItsOwner) {
    CxImage owner(0);
    ASSERT_TRUE(owner.Allocate(2, 2, 24, 0));
    CxImage other(0);
    ASSERT_TRUE(other.Allocate(3, 3, 8, 0));
    CxImage ghost(0);
    ghost.ShareFrom(owner);
    // The ghost's pointers still refer to the owner's storage here, so the copy has to let go of
    // them without freeing them before it allocates.
    ghost.CopyFrom(other, true, false);  // now owns a copy of its own
    EXPECT_EQ(ghost.info.ghostOf, nullptr);
    EXPECT_EQ(ghost.Width(), 3);
    EXPECT_NE(ghost.info.pixelRows, owner.info.pixelRows);
    owner.PutPixelColor(1, 1, 0x010203);  // the owner's block is still alive
}

TEST(CxImage, TakeOverLeavesTheSourceEmpty) {
    CxImage source(CXIMAGE_FORMAT_TGA);
    ASSERT_TRUE(source.Allocate(2, 2, 24, CXIMAGE_FORMAT_TGA));
    source.CreateAlphaPlane();
    source.SetDpiX(300);
    uint8_t* rows = source.info.pixelRows;
    CxImage target(0);
    ASSERT_TRUE(target.Allocate(5, 5, 8, 0));  // freed by the take-over
    target.TakeOver(source);
    // The same address shows that the block itself moved and was not copied.
    EXPECT_EQ(target.info.pixelRows, rows);
    EXPECT_EQ(target.Width(), 2);
    EXPECT_EQ(target.info.dpiX, 300);
    EXPECT_TRUE(target.HasAlpha());
    // The source must forget its pointers, or its destructor would free the blocks that the target
    // now owns.
    EXPECT_FALSE(source.IsValid());
    EXPECT_FALSE(source.HasAlpha());
    EXPECT_EQ(source.Width(), 0);
}  // each block freed once: the sanitizer build checks

TEST(CxImage, GhostBorrowsAndFreesNothing) {
    CxImage owner(0);
    ASSERT_TRUE(owner.Allocate(2, 2, 24, 0));
    owner.CreateAlphaPlane();
    {
        // The inner scope destroys the ghost while the owner is still in use, so a ghost that
        // freed borrowed storage would make the write after the scope touch freed memory.
        CxImage ghost(0);
        ghost.ShareFrom(owner);
        EXPECT_EQ(ghost.info.ghostOf, &owner);
        EXPECT_EQ(ghost.info.pixelRows, owner.info.pixelRows);
        EXPECT_EQ(ghost.AlphaPlane(), owner.AlphaPlane());
    }
    owner.PutPixelColor(1, 1, 0x010203);  // the storage is still the owner's
    ExpectBgr(owner.PixelColorAt(1, 1), 1, 2, 3);
}

TEST(CxImage, DispatchRefusesUnknownFormats) {
    std::vector<uint8_t> bytes(64, 0);
    for (int32_t code : {-1, 10, 99, INT32_MIN}) {
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(1, 1, 24, 0));
        image.PutPixelColor(0, 0, 0x123456);
        EXPECT_FALSE(DecodeBytes(image, bytes, code)) << code;
        EXPECT_STREQ(image.info.lastError, "Unsupported operation for this format");
        ExpectBgr(image.PixelColorAt(0, 0), 0x12, 0x34, 0x56);  // unchanged
        // Clearing the text first proves that the message checked after encoding was set by the
        // encoder call and is not left over from decoding.
        image.SetError("");
        bool ok = true;
        EncodeBytes(image, code, &ok);
        EXPECT_FALSE(ok) << code;
        EXPECT_STREQ(image.info.lastError, "Unsupported operation for this format");
    }
}

TEST(CxImage, DispatchReachesIcoAndWmf) {
    std::vector<uint8_t> bytes(64, 0);
    CxImage image(0);
    image.info.frameIndex = 3;
    EXPECT_FALSE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_ICO));  // reserved 0 but type 0
    // Any other text shows that the icon decoder was reached and that it, not the dispatcher,
    // turned the bytes down.
    EXPECT_STRNE(image.info.lastError, "Unsupported operation for this format");
    EXPECT_EQ(image.info.frameIndex, 3);
    EXPECT_FALSE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_WMF));
    EXPECT_STREQ(image.info.lastError, "corrupted WMF");
}

TEST(CxImage, EncodeJpegToBufferLeavesAHeldBlockAlone) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(2, 2, 24, 0));
    uint8_t held = 0;
    // The buffer pointer is passed non-null. Replacing it would lose the caller's block, so the
    // call fails and leaves both the pointer and the size as they were.
    uint8_t* buffer = &held;
    int32_t size = 123;
    EXPECT_FALSE(image.EncodeJpegToBuffer(buffer, size));
    EXPECT_EQ(buffer, &held);
    EXPECT_EQ(size, 123);
}

TEST(CxImage, PathEntryPoints) {
    TempFolder dir;
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(3, 2, 24, 0));
    image.PutPixelColor(2, 1, 0xABCDEF);
    std::string path = dir.File("entry.bmp");
    ASSERT_TRUE(image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_BMP));
    CxImage loaded(0);
    ASSERT_TRUE(loaded.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_BMP));
    ExpectBgr(loaded.PixelColorAt(2, 1), 0xAB, 0xCD, 0xEF);

    // A path that cannot be opened leaves the error text alone.
    loaded.SetError("before");
    EXPECT_FALSE(loaded.LoadFromPath(dir.File("missing.bmp").c_str(), CXIMAGE_FORMAT_BMP));
    EXPECT_STREQ(loaded.info.lastError, "before");
    // The parent folders do not exist, so the file cannot be created and the text set above must
    // survive.
    EXPECT_FALSE(loaded.SaveToPath(dir.File("no/such/folder.bmp").c_str(), CXIMAGE_FORMAT_BMP));
    EXPECT_STREQ(loaded.info.lastError, "before");

    // A failed encode leaves the file it would have replaced as it was.
    EXPECT_FALSE(image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_WMF));
    EXPECT_STREQ(image.info.lastError, "Save WMF not supported");
    CxImage again(0);
    // The path still loads as a bitmap, so the failed save neither emptied nor removed the earlier
    // file.
    EXPECT_TRUE(again.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_BMP));
}

}  // namespace
