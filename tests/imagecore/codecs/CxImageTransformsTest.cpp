/*
 * Exercises the turns, flips and resizing of CxImage against results worked out beforehand. The
 * helpers write a fill or pattern and flatten an image to bytes, so that a test can compare whole
 * pictures by value. The transforms change the image they are called on, so later steps in a test
 * start from the previous result. Resizing is tested along two paths: 24-bit images that shrink
 * both ways are box averaged, while enlarged, mixed and palette images are interpolated between
 * neighbours.
 */
#include "imagecore/codecs/CxImage.h"
#include "CodecTestBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

void FillSolid(CxImage& image, uint32_t colour) {
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            image.PutPixelColor(x, y, colour);
}

// Distinct colours and alpha for every pixel.
void FillPattern(CxImage& image) {
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x) {
            // A colour count of zero means there is no palette, so a colour is stored directly.
            // Otherwise the remainder keeps the index inside the palette: with 2 entries, pixel
            // (1, 1) gives 10 % 2 = 0.
            if (image.ColorsUsed())
                image.PutPixelIndex(x, y, uint8_t((x * 7 + y * 3) % image.ColorsUsed()));
            else
                image.PutPixelColor(x, y, uint32_t(x * 40 + 1) | (uint32_t(y * 30 + 2) << 8) | (uint32_t(x + y) << 16));
            // Unique while x and y stay below 16; beyond x = 15 the byte wraps. The 9 x 4 image
            // reaches 8 * 16 + 3 = 131.
            image.PutAlpha(x, y, uint8_t(x * 16 + y));
        }
}

// Five bytes per pixel, read through the accessors so that row padding never enters the
// comparison. The size is not recorded: 5 x 3 and 3 x 5 images give equally long results, so
// callers check the width separately.
std::vector<uint8_t> Snapshot(const CxImage& image) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x) {
            CxRgbQuad c = image.PixelColorAt(x, y);
            out.insert(out.end(), {c.blue, c.green, c.red, image.PixelIndexAt(x, y), image.AlphaAt(x, y)});
        }
    return out;
}

TEST(CxImageTransforms, QuarterTurnsAndFlipsRestoreTheImage) {
    struct Case { int32_t w, h; uint32_t bits; };
    // No case is square, so swapped sides show up. 7 pixels of 4 bits and 9 pixels of 1 bit end
    // partway through a byte, which the turns and mirrors have to handle.
    for (Case c : {Case{5, 3, 24}, Case{7, 2, 4}, Case{9, 4, 1}, Case{3, 6, 8}}) {
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(c.w, c.h, c.bits, 0));
        image.SetGreyPalette();
        image.CreateAlphaPlane();
        FillPattern(image);
        const std::vector<uint8_t> original = Snapshot(image);

        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(image.RotateLeft90());
        EXPECT_EQ(Snapshot(image), original) << c.w << "x" << c.h << " at " << c.bits;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(image.RotateRight90());
        EXPECT_EQ(Snapshot(image), original);
        // Four equal turns restore the image whichever way they go. A left turn undone by a right
        // one also shows that the two are opposite.
        ASSERT_TRUE(image.RotateLeft90());
        EXPECT_EQ(image.Width(), c.h);
        ASSERT_TRUE(image.RotateRight90());
        EXPECT_EQ(Snapshot(image), original);
        // A flip that did nothing would pass these paired calls too; the next test checks where
        // single flips move a pixel.
        ASSERT_TRUE(image.FlipVertical());
        ASSERT_TRUE(image.FlipVertical());
        EXPECT_EQ(Snapshot(image), original);
        ASSERT_TRUE(image.MirrorHorizontal());
        ASSERT_TRUE(image.MirrorHorizontal());
        EXPECT_EQ(Snapshot(image), original);
    }
}

TEST(CxImageTransforms, DirectionsOfTheTurnsAndFlips) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(3, 2, 24, 0));
    // Colours are passed with red in the low byte, while ExpectBgr takes blue, green, red:
    // 0x0000FF is expected as 0, 0, 255.
    image.PutPixelColor(0, 1, 0x0000FF);  // top-left (y = 0 is the bottom row)
    image.PutPixelColor(2, 1, 0x00FF00);  // top-right
    ASSERT_TRUE(image.RotateRight90());
    ASSERT_EQ(image.Width(), 2);
    ASSERT_EQ(image.Height(), 3);
    // A right turn takes (x, y) to (y, 2 - x) for this width of 3, so (0, 1) lands on (1, 2).
    ExpectBgr(image.PixelColorAt(1, 2), 0, 0, 255);  // old top-left is now top-right
    ExpectBgr(image.PixelColorAt(1, 0), 0, 255, 0);  // old top-right is now bottom-right
    ASSERT_TRUE(image.RotateLeft90());
    ASSERT_TRUE(image.RotateLeft90());
    ExpectBgr(image.PixelColorAt(0, 0), 0, 0, 255);  // one right and two left turns: a left turn, top-left to bottom-left

    CxImage flip(0);
    ASSERT_TRUE(flip.Allocate(2, 2, 24, 0));
    flip.CreateAlphaPlane();
    flip.PutPixelColor(0, 0, 0x112233);
    flip.PutAlpha(0, 0, 9);
    // The marked pixel goes from (0, 0) to (0, 1) and then to (1, 1), and its alpha of 9 must
    // travel with it.
    ASSERT_TRUE(flip.FlipVertical());
    ExpectBgr(flip.PixelColorAt(0, 1), 0x11, 0x22, 0x33);
    EXPECT_EQ(flip.AlphaAt(0, 1), 9);
    ASSERT_TRUE(flip.MirrorHorizontal());
    ExpectBgr(flip.PixelColorAt(1, 1), 0x11, 0x22, 0x33);
    EXPECT_EQ(flip.AlphaAt(1, 1), 9);

    CxImage empty(0);
    EXPECT_FALSE(empty.FlipVertical());
    EXPECT_FALSE(empty.MirrorHorizontal());
    EXPECT_FALSE(empty.RotateLeft90());
    EXPECT_FALSE(empty.RotateRight90());
}

TEST(CxImageTransforms, AQuarterTurnThatCannotAllocateKeepsTheImage) {
    // 1 bit, 600 million wide: 75 MB; turned, 600 million rows of 4 bytes pass 2^31.
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(600000000, 1, 1, 0));
    // Marking the last pixel lets the final check show that the old pixels, not just the old size,
    // outlive both refused turns.
    image.PutPixelIndex(599999999, 0, 1);
    EXPECT_FALSE(image.RotateLeft90());
    EXPECT_FALSE(image.RotateRight90());
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.Width(), 600000000);
    EXPECT_EQ(image.PixelIndexAt(599999999, 0), 1);
}

TEST(CxImageTransforms, ResizeSizeRules) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(4, 4, 24, 0));
    FillPattern(image);
    // Kept to compare addresses: a needless reallocation would leave equal pixel values but could
    // move the rows.
    uint8_t* rows = image.info.pixelRows;
    EXPECT_TRUE(image.Resize(4, 4));
    EXPECT_EQ(image.info.pixelRows, rows);  // nothing changed
    EXPECT_FALSE(image.Resize(0, 3));
    EXPECT_FALSE(image.Resize(3, 0));
    EXPECT_EQ(image.Width(), 4);
    CxImage empty(0);
    EXPECT_FALSE(empty.Resize(2, 2));
}

TEST(CxImageTransforms, BoxAverage) {
    struct Case { int32_t from, to; };
    // 4 to 2 gives whole boxes. The others have fractional ones, 5 to 3 being 1.67 pixels wide, so
    // pixels at a box edge count in part.
    for (Case c : {Case{4, 2}, Case{5, 3}, Case{7, 2}, Case{10, 3}}) {
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(c.from, c.from, 24, 0));
        FillSolid(image, 0x4080C0);
        ASSERT_TRUE(image.Resize(c.to, c.to));
        ASSERT_EQ(image.Width(), c.to);
        for (int32_t y = 0; y < c.to; ++y)
            for (int32_t x = 0; x < c.to; ++x) {
                CxRgbQuad p = image.PixelColorAt(x, y);
                // The colour itself, or one less where the thousandths truncate.
                EXPECT_GE(p.blue, 0x40 - 1);
                EXPECT_LE(p.blue, 0x40);
                EXPECT_GE(p.green, 0x80 - 1);
                EXPECT_LE(p.green, 0x80);
                EXPECT_GE(p.red, 0xC0 - 1);
                EXPECT_LE(p.red, 0xC0);
            }
    }

    // Exact halves average their own quadrant only.
    CxImage quad(0);
    ASSERT_TRUE(quad.Allocate(4, 4, 24, 0));
    // Red depends on the column half and green on the row half, so a box reaching into its
    // neighbour would mix them. Blue alternates, and each box averages (50 + 100 + 100 + 50) / 4 =
    // 75.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            quad.PutPixelColor(x, y, (x < 2 ? 0x10 : 0x20) | ((y < 2 ? 0x30 : 0x40) << 8) | ((x + y) % 2 ? 100 : 50) << 16);
    ASSERT_TRUE(quad.Resize(2, 2));
    ExpectBgr(quad.PixelColorAt(0, 0), 75, 0x30, 0x10);
    ExpectBgr(quad.PixelColorAt(1, 0), 75, 0x30, 0x20);
    ExpectBgr(quad.PixelColorAt(0, 1), 75, 0x40, 0x10);
    ExpectBgr(quad.PixelColorAt(1, 1), 75, 0x40, 0x20);
}

TEST(CxImageTransforms, BoxAverageOfALargeReductionDoesNotOverflow) {
    // 1500 x 1500 white into one pixel: the sums pass 2^39.
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(1500, 1500, 24, 0));
    // Weighted in thousandths, each channel sums to 1500 * 1500 * 255 * 1000 = 573,750,000,000,
    // far beyond 32 bits.
    std::memset(image.info.pixelRows, 255, image.header.biSizeImage);
    ASSERT_TRUE(image.Resize(1, 1));
    CxRgbQuad p = image.PixelColorAt(0, 0);
    EXPECT_GE(p.blue, 254);
    EXPECT_GE(p.green, 254);
    EXPECT_GE(p.red, 254);
}

TEST(CxImageTransforms, BilinearCases) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(5, 5, 24, 0));
    FillSolid(image, 0x4080C0);
    ASSERT_TRUE(image.Resize(13, 9));  // enlarging: the colour exactly
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x)
            ExpectBgr(image.PixelColorAt(x, y), 0x40, 0x80, 0xC0);
    // Progress stays at the value for the last row, index 8 of 9: 88 in integer division, not 100.
    EXPECT_EQ(image.info.progress, 100 * 8 / 9);

    // A gradient doubled: every second new pixel lies half-way.
    CxImage ramp(0);
    ASSERT_TRUE(ramp.Allocate(3, 1, 24, 0));
    ramp.PutPixelColor(0, 0, 0);
    ramp.PutPixelColor(1, 0, 100);
    ramp.PutPixelColor(2, 0, 200);
    ASSERT_TRUE(ramp.Resize(6, 1));
    // The source step is 3 / 6 = 0.5, so x = 3 reads 1.5 and gives 150. x = 5 reads 2.5, which has
    // no right neighbour, and repeats the last pixel.
    const int expect[6] = {0, 50, 100, 150, 200, 200};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(ramp.PixelColorAt(x, 0).red, expect[x]) << x;

    // Wider but lower also takes the bilinear path.
    CxImage mixed(0);
    ASSERT_TRUE(mixed.Allocate(2, 4, 24, 0));
    FillSolid(mixed, 0x102030);
    ASSERT_TRUE(mixed.Resize(4, 2));
    ExpectBgr(mixed.PixelColorAt(3, 1), 0x10, 0x20, 0x30);
}

TEST(CxImageTransforms, ResizeOfAPaletteImageStoresNearestIndices) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(4, 4, 8, 0));
    image.PutPaletteRgb(1, 0, 0, 0);
    image.PutPaletteRgb(2, 200, 0, 0);
    image.PutPaletteRgb(3, 100, 0, 0);
    // Blue filler lies far from the blacks and reds, so only entries 1 to 3 can be nearest. A
    // blended red of 66 is 34 away from entry 3 and 66 away from entry 1.
    for (uint32_t i = 4; i < 256; ++i)
        image.PutPaletteRgb(i, 0, 0, 255);
    // Entry 0 is blue as well, so an index left at zero cannot pass for black.
    image.PutPaletteRgb(0, 0, 0, 255);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            image.PutPixelIndex(x, y, x < 2 ? 1 : 2);
    ASSERT_TRUE(image.Resize(3, 3));  // shrinking a palette image: bilinear
    EXPECT_EQ(image.Bits(), 8u);
    EXPECT_EQ(image.PixelIndexAt(0, 0), 1);
    // x = 1: source 1.33, between black and red 200 by a third: red 66, nearest 100 (index 3) or 0.
    EXPECT_EQ(image.PixelIndexAt(1, 0), 3);
    EXPECT_EQ(image.PixelIndexAt(2, 2), 2);
}

TEST(CxImageTransforms, ResizeKeepsASampledAlphaPlane) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(4, 4, 24, 0));
    image.CreateAlphaPlane();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            image.PutAlpha(x, y, uint8_t(10 * x + y));
    // Alpha is picked from one source pixel, not averaged: (1, 1) reads source (2, 2), 10 * 2 + 2
    // = 22.
    ASSERT_TRUE(image.Resize(2, 2));
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.AlphaAt(0, 0), 0);
    EXPECT_EQ(image.AlphaAt(1, 0), 20);
    EXPECT_EQ(image.AlphaAt(1, 1), 22);
    // This resize enlarges, so the alpha plane is checked on the bilinear path after the averaging
    // one.
    ASSERT_TRUE(image.Resize(5, 3));
    EXPECT_EQ(image.AlphaAt(4, 2), 22);  // trunc(4 x 0.4), trunc(2 x 0.67)
}

}  // namespace
