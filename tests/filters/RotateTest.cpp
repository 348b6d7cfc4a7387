// The turn by any angle, the lens correction and the crop to the covered
// rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/Rotate.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/RunFilter.h"
#include "filters/support/StoredBlock.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;
using filtertest::RunFilterOf;

namespace {

// Non-finite values for the angle and strength tests. NaN compares false with everything, so a
// plain test against zero does not catch it.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The angle is in radians. With crop 0 the target grows to hold the whole turned picture; with 1
// it is cut to the covered part.
RotateParams Turn(double angle, int32_t crop = 0) {
    RotateParams p;
    p.angle = angle;
    p.crop = crop;
    return p;
}

BarrelDistortParams Barrel(double k, int32_t crop = 0) {
    BarrelDistortParams p;
    p.strength = k;
    p.crop = crop;
    return p;
}

// Alpha above 0 counts as covered, so a partly covered border pixel passes as well.
bool Covered(const Bitmap64& b, uint32_t x, uint32_t y) { return Pixel(b, x, y)[3] != 0; }

}  // namespace

TEST(Rotate, NoTurnCopiesTheSource) {
    OwnedBitmap64 src;
    FillPattern(&src, 37, 23);
    // Crop is switched on here, yet the copy must be exact: without a turn the crop, which may
    // take a pixel a side, has to be skipped.
    for (double angle : {0.0, -0.0, kNaN, kInf, -kInf}) {
        OwnedBitmap64 dst;
        ASSERT_EQ(RunFilterOf<CRotate>(src, &dst, Turn(angle, 1)), 1) << angle;
        EXPECT_TRUE(SamePixels(src, dst)) << angle;
    }
}

TEST(Rotate, QuarterTurnSwapsTheSides) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 40, 30);
    ASSERT_EQ(RunFilterOf<CRotate>(src, &dst, Turn(M_PI / 2)), 1);
    EXPECT_EQ(dst.width, 30u);
    EXPECT_EQ(dst.height, 40u);
    // Clockwise: the source's bottom-left corner comes to the top-left (the
    // centres are integer halves, so the first column falls just outside).
    const uint16_t* s = Pixel(src, 0, 29);
    // The centres are (20, 15) in the source and (15, 20) in the target. Target (1, 0) is offset
    // (-14, -20), which turns back to source offset (-20, 14), that is (0, 29). Target (0, 0)
    // turns back to (0, 30), one row below the picture.
    const uint16_t* d = Pixel(dst, 1, 0);
    EXPECT_EQ(Pixel(dst, 0, 0)[3], 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(d[c], s[c], 1) << c;
}

TEST(Rotate, FlatGreyKeepsItsValueAndTheCoveredAreaIsOpaque) {
    OwnedBitmap64 src, dst;
    FillFlat(&src, 120, 80, 30000);
    ASSERT_EQ(RunFilterOf<CRotate>(src, &dst, Turn(0.5)), 1);
    ASSERT_GT(dst.width, 120u);
    uint32_t inside = 0;
    for (uint32_t y = 0; y < dst.height; ++y)
        for (uint32_t x = 0; x < dst.width; ++x) {
            const uint16_t* p = Pixel(dst, x, y);
            // Pixels with partial alpha lie on the slanted border and are left out; only full
            // coverage promises the exact grey.
            if (p[3] == 65535) {
                ++inside;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(p[c], 30000) << x << "," << y;
            }
        }
    // At least 8640 of the source's 9600 pixels must come out opaque; otherwise the loop above
    // could pass with hardly a pixel compared.
    EXPECT_GT(inside, 120u * 80u * 9 / 10);
    // The middle is well inside; the corners lie outside the turned picture.
    EXPECT_EQ(Pixel(dst, dst.width / 2, dst.height / 2)[3], 65535);
    for (auto [x, y] : {std::pair{0u, 0u}, {dst.width - 1, 0u}, {0u, dst.height - 1}, {dst.width - 1, dst.height - 1}})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(Pixel(dst, x, y)[c], 0) << x << "," << y << " channel " << c;
}

TEST(Rotate, CropLeavesNoUncoveredCorner) {
    OwnedBitmap64 src;
    FillPattern(&src, 90, 61);
    // The angles reach past a quarter and a half turn in both directions, and 100 radians is
    // almost 16 full turns, so the crop cannot rely on a small angle.
    for (double angle : {0.05, 0.3, -0.7, 1.2, 2.0, 3.0, -2.5, 100.0}) {
        OwnedBitmap64 turned, cropped;
        ASSERT_EQ(RunFilterOf<CRotate>(src, &turned, Turn(angle)), 1);
        ASSERT_EQ(RunFilterOf<CRotate>(src, &cropped, Turn(angle, 1)), 1);
        ASSERT_TRUE(cropped.HasPixels());
        EXPECT_LT(cropped.width, turned.width) << angle;
        EXPECT_LT(cropped.height, turned.height) << angle;
        // These are the last column and row. An empty result would wrap the unsigned subtraction,
        // hence the HasPixels check first.
        const uint32_t w = cropped.width - 1, h = cropped.height - 1;
        EXPECT_TRUE(Covered(cropped, 0, 0) && Covered(cropped, w, 0) && Covered(cropped, 0, h) &&
                    Covered(cropped, w, h))
            << angle;
    }
}

TEST(CropToFilledRectangle, FullyCoveredPictureLosesAboutAPixelASide) {
    for (auto [w, h] : {std::pair{100u, 100u}, {321u, 77u}, {5u, 400u}}) {
        OwnedBitmap64 pic;
        FillFlat(&pic, w, h, 1000);
        // The crop works in place on m_pTarget and needs no source, so a bare CAlgorithm is
        // enough.
        CAlgorithm op;
        op.m_pTarget = &pic;
        ASSERT_EQ(CropToFilledRectangle(&op), 1);
        // Adding 2 to the result avoids an unsigned subtraction from a small side: a side of 5 may
        // shrink to 3, one of 100 to 98.
        EXPECT_GE(pic.width + 2, w) << w;
        EXPECT_GE(pic.height + 2, h) << h;
    }
    // Nothing covered: nothing to crop to, the picture stays.
    OwnedBitmap64 clear;
    // Alpha 0 throughout. This counts as success, not as a failure.
    FillFlat(&clear, 50, 40, 1000, 0);
    CAlgorithm op;
    op.m_pTarget = &clear;
    ASSERT_EQ(CropToFilledRectangle(&op), 1);
    EXPECT_EQ(clear.width, 50u);
    EXPECT_EQ(clear.height, 40u);
}

TEST(BarrelDistort, NoStrengthCopiesAndAnyStrengthKeepsTheSize) {
    OwnedBitmap64 src;
    FillPattern(&src, 64, 48);
    for (double k : {0.0, kNaN, kInf, -kInf}) {
        OwnedBitmap64 dst;
        // As with the turn, crop is on but must not touch a plain copy.
        ASSERT_EQ(RunFilterOf<CBarrelDistort>(src, &dst, Barrel(k, 1)), 1) << k;
        EXPECT_TRUE(SamePixels(src, dst)) << k;
    }
    // Huge strengths sample far outside the picture: zeros, no overflow.
    for (double k : {0.5, -0.5, 1e12, -1e300, 1e300}) {
        OwnedBitmap64 dst;
        // Crop stays off, since it would change the size checked below. 1e300 is huge but finite,
        // so it must not take the copy path of the infinities above.
        ASSERT_EQ(RunFilterOf<CBarrelDistort>(src, &dst, Barrel(k)), 1) << k;
        EXPECT_EQ(dst.width, 64u);
        EXPECT_EQ(dst.height, 48u);
        EXPECT_FALSE(SamePixels(src, dst)) << k;
    }
}

TEST(BarrelDistort, FlatGreyAndItsCrop) {
    OwnedBitmap64 src, dst, cropped;
    FillFlat(&src, 200, 150, 20000);
    ASSERT_EQ(RunFilterOf<CBarrelDistort>(src, &dst, Barrel(0.3)), 1);
    // The centre samples the centre; positive k reaches past the corners.
    EXPECT_EQ(Pixel(dst, 100, 75)[1], 20000);
    // (100, 75) is half of each side, so its distance from the centre is zero and no strength can
    // move its sample.
    EXPECT_EQ(Pixel(dst, 100, 75)[3], 65535);
    EXPECT_EQ(Pixel(dst, 0, 0)[3], 0);
    ASSERT_EQ(RunFilterOf<CBarrelDistort>(src, &cropped, Barrel(0.3, 1)), 1);
    EXPECT_LT(cropped.width, 200u);
    // Two opposite corners are enough to show that the crop removed the uncovered corner seen in
    // the uncropped result.
    EXPECT_NE(Pixel(cropped, 0, 0)[3], 0);
    EXPECT_NE(Pixel(cropped, cropped.width - 1, cropped.height - 1)[3], 0);
}

TEST(Rotate, StoredBlocksAreReadToTheirOwnSize) {
    OwnedBitmap64 src, direct, stored;
    FillPattern(&src, 50, 40);
    ASSERT_EQ(RunFilterOf<CRotate>(src, &direct, Turn(0.4)), 1);
    CRotate turn;
    ASSERT_EQ(filtertest::RunStoredBlock(&turn, src, &stored, Turn(0.4), 16, 0xFF), 1);
    EXPECT_TRUE(SamePixels(direct, stored));
    // Both pictures are reused from the rotation, so the ASSERTs matter: a failed run stops the
    // test before leftovers are compared.
    ASSERT_EQ(RunFilterOf<CBarrelDistort>(src, &direct, Barrel(0.2)), 1);
    CBarrelDistort barrel;
    ASSERT_EQ(filtertest::RunStoredBlock(&barrel, src, &stored, Barrel(0.2), 16, 0xFF), 1);
    EXPECT_TRUE(SamePixels(direct, stored));
}
