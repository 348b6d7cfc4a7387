#include <gtest/gtest.h>

#include <cstring>

#include "engine/EngineFakes.h"
#include "filters/RedEye.h"
#include "filters/support/FilterFixtures.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;

namespace {

int32_t RunRedEye(const Bitmap64& src, Bitmap64* dst, const Plane8* mask) {
    CRedEye op;
    op.m_pSource = const_cast<Bitmap64*>(&src);
    op.m_pTarget = dst;
    op.m_pParams = &mask;
    return op.Run();
}

void SetRect(Bitmap64* b, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint16_t bl, uint16_t g,
             uint16_t r) {
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x) {
            uint16_t* p = Pixel(*b, x, y);
            p[0] = bl;
            p[1] = g;
            p[2] = r;
        }
}

void MaskRect(Plane8* mask, uint32_t w, uint32_t h, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    ASSERT_EQ(mask->Create(w, h), 1);
    std::memset(mask->pixels, 0, size_t(w) * h);
    for (uint32_t y = top; y < bottom; ++y)
        std::memset(mask->Row(y) + left, 255, right - left);
}

}  // namespace

TEST(RedEye, RedIsPulledDownOnlyWhereTheEyeIs) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask;
    FillFlat(&src, 100, 80, 20000, 40000);
    // Inside the marked box: a red pupil, then (well apart, beyond the blur)
    // grey, very dark and very light red patches, which all stay.
    SetRect(&src, 20, 20, 30, 30, 5000, 6000, 40000);   // red, mid-toned
    SetRect(&src, 36, 20, 40, 24, 20000, 20000, 20000);  // grey
    SetRect(&src, 36, 26, 40, 30, 100, 100, 1500);       // lightness 800
    SetRect(&src, 42, 20, 46, 30, 20000, 20000, 65535);  // lightness 42767
    SetRect(&src, 60, 20, 70, 30, 5000, 6000, 40000);    // red, not marked
    MaskRect(&mask, 100, 80, 18, 18, 48, 32);
    ASSERT_EQ(RunRedEye(src, &dst, &mask), 1);
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 100; ++x) {
            const uint16_t* s = Pixel(src, x, y);
            const uint16_t* d = Pixel(dst, x, y);
            ASSERT_EQ(d[0], s[0]);
            ASSERT_EQ(d[1], s[1]);
            ASSERT_EQ(d[3], s[3]);
            const bool pupil = x >= 20 && x < 30 && y >= 20 && y < 30;
            if (pupil && x >= 22 && x < 28 && y >= 22 && y < 28)
                ASSERT_EQ(d[2], 6000) << x << "," << y;  // a full eye value: max(G, B)
            else if (pupil)
                ASSERT_LT(d[2], s[2]);
            else
                ASSERT_EQ(d[2], s[2]) << x << "," << y;
        }
}

TEST(RedEye, RefusedMasks) {
    OwnedBitmap64 src, dst;
    OwnedPlane8 mask;
    FillPattern(&src, 40, 30);
    MaskRect(&mask, 40, 30, 10, 10, 13, 20);  // 3 wide
    EXPECT_EQ(RunRedEye(src, &dst, &mask), 0);
    MaskRect(&mask, 40, 30, 10, 10, 20, 13);  // 3 high
    EXPECT_EQ(RunRedEye(src, &dst, &mask), 0);
    MaskRect(&mask, 40, 30, 0, 0, 21, 10);  // over half the width
    EXPECT_EQ(RunRedEye(src, &dst, &mask), 0);
    MaskRect(&mask, 40, 30, 0, 0, 10, 16);  // over half the height
    EXPECT_EQ(RunRedEye(src, &dst, &mask), 0);
    MaskRect(&mask, 40, 30, 0, 0, 0, 0);  // empty
    EXPECT_EQ(RunRedEye(src, &dst, &mask), 0);
    EXPECT_EQ(RunRedEye(src, &dst, nullptr), 0);
    // A mask of another size would be read outside the picture.
    MaskRect(&mask, 80, 60, 30, 30, 40, 40);
    EXPECT_EQ(RunRedEye(src, &dst, &mask), 0);
    EXPECT_FALSE(dst.HasPixels());

    MaskRect(&mask, 40, 30, 10, 10, 20, 15);  // the largest accepted
    ASSERT_EQ(RunRedEye(src, &dst, &mask), 1);
    // Without a target there is no result to report.
    EXPECT_EQ(RunRedEye(src, nullptr, &mask), 0);
}
