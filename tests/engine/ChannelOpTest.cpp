/*
 * Checks dilation and erosion of 8-bit masks on planes small enough to work out by hand. Each test
 * fills a plane, sets pixels by row * width + column, runs one CChannelOP call that must return 1,
 * then compares the output. Expected values follow from a disc that takes in every offset with dx
 * * dx + dy * dy <= r * r: dilation gives the largest value under it, erosion the smallest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/ChannelOps.h"

namespace {

// ASSERT_EQ returns only from this helper, so after a failed Create the calling test still runs
// on.
void Zero(Plane8* p, uint32_t w, uint32_t h) {
    ASSERT_EQ(p->Create(w, h), 1);
    std::memset(p->pixels, 0, size_t(w) * h);
}

uint8_t At(const Plane8& p, int x, int y) { return p.pixels[size_t(y) * p.width + x]; }

TEST(ChannelOp, DilationSpreadsOneValueOverTheRadiusTwoDisc) {
    OwnedPlane8 mask, out;
    Zero(&mask, 11, 9);
    // Row 4, column 5: the disc covers rows 2 to 6 and columns 3 to 7, so no picture edge cuts it.
    mask.pixels[4 * 11 + 5] = 200;
    CChannelOP op;
    ASSERT_EQ(op.DilateMaskByTwo(&mask, &out), 1);
    int count = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x) {
            const int dx = x - 5, dy = y - 4;
            const bool inside = dx * dx + dy * dy <= 4;
            EXPECT_EQ(At(out, x, y), inside ? 200 : 0) << x << "," << y;
            count += inside;
        }
    // The rows of the disc hold 1 + 3 + 5 + 3 + 1 pixels; this guards the formula used above.
    EXPECT_EQ(count, 13);
}

TEST(ChannelOp, DilationKeepsFullValuesAndEmptyMasks) {
    OwnedPlane8 mask, out;
    Zero(&mask, 6, 6);
    mask.pixels[2 * 6 + 2] = 255;
    mask.pixels[2 * 6 + 3] = 100;
    mask.pixels[0] = 50;  // at the corner: the disc is cut by the picture
    CChannelOP op;
    ASSERT_EQ(op.DilateMaskByTwo(&mask, &out), 1);
    EXPECT_EQ(At(out, 2, 2), 255);
    EXPECT_EQ(At(out, 3, 2), 255);
    EXPECT_EQ(At(out, 1, 0), 50);
    EXPECT_EQ(At(out, 4, 2), 255);  // two right of the 255
    // Three right of the 255 but two right of the 100, so only the weaker disc reaches it.
    EXPECT_EQ(At(out, 5, 2), 100);
    EXPECT_EQ(At(out, 5, 5), 0);

    OwnedPlane8 empty;
    Zero(&empty, 5, 5);
    // Fills the old 6 x 6 result with nines, so bytes the next call failed to write would show up
    // as non-zero.
    std::memset(out.pixels, 9, out.width * out.height);
    ASSERT_EQ(op.DilateMaskByTwo(&empty, &out), 1);
    for (size_t i = 0; i < 25; ++i)
        EXPECT_EQ(out.pixels[i], 0);

    // Into itself.
    ASSERT_EQ(op.DilateMaskByTwo(&mask, &mask), 1);
    EXPECT_EQ(At(mask, 4, 2), 255);
}

TEST(ChannelOp, ErosionKeepsOnlyWhereTheDiscFits) {
    OwnedPlane8 mask, out;
    Zero(&mask, 20, 20);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x)
            mask.pixels[y * 20 + x] = 255;
    CChannelOP op;
    ASSERT_EQ(op.ErodeMask(&mask, &out, 3), 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            bool fits = true;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    if (dx * dx + dy * dy <= 9 && !(x + dx >= 5 && x + dx < 15 && y + dy >= 5 && y + dy < 15))
                        fits = false;
            // The box covers 5 to 14, so a radius of 3 leaves 8 to 11 on both axes, a block of 4 x
            // 4.
            EXPECT_EQ(At(out, x, y), fits ? 255 : 0) << x << "," << y;
        }
    // A box narrower than 2r leaves nothing.
    ASSERT_EQ(op.ErodeMask(&mask, &out, 6), 1);
    for (size_t i = 0; i < 400; ++i)
        ASSERT_EQ(out.pixels[i], 0);
}

TEST(ChannelOp, ErosionIgnoresThePictureEdgeAndTakesTheMinimum) {
    OwnedPlane8 mask, out;
    ASSERT_EQ(mask.Create(12, 10), 1);
    std::memset(mask.pixels, 180, 120);
    CChannelOP op;
    ASSERT_EQ(op.ErodeMask(&mask, &out, 2), 1);
    // A zero assumed outside the picture would darken the outer two rows and columns.
    for (size_t i = 0; i < 120; ++i)
        ASSERT_EQ(out.pixels[i], 180);
    mask.pixels[5 * 12 + 6] = 40;
    ASSERT_EQ(op.ErodeMask(&mask, &out, 2), 1);
    // Exactly two to the right of the 40 at column 6, row 5: the radius itself belongs to the
    // disc.
    EXPECT_EQ(At(out, 8, 5), 40);
    EXPECT_EQ(At(out, 7, 6), 40);
    EXPECT_EQ(At(out, 8, 6), 180);  // distance sqrt(5) > 2
    EXPECT_EQ(At(out, 0, 0), 180);
}

}  // namespace
