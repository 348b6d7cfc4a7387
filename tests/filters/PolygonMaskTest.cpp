#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/PolygonMask.h"

namespace {

struct Mask : OwnedPlane8 {
    Mask(uint32_t w, uint32_t h) {
        EXPECT_EQ(Create(w, h), 1);
        std::memset(pixels, 0x77, byteSize);
    }
    uint8_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

uint32_t Fill(const std::vector<int32_t>& points, Plane8* mask) {
    return FillPolygonMask(points.data(), int32_t(points.size() / 2), mask);
}

}  // namespace

TEST(PolygonMask, RefusesBadOutlines) {
    Mask mask(8, 8);
    EXPECT_EQ(Fill({0, 0, 6, 0, 0, 6}, &mask), kPolygonFailure) << "3 points";
    EXPECT_EQ(Fill({0, 0, 6, 0, 0, 6, 1, 1}, &mask), kPolygonFailure) << "open";
    EXPECT_EQ(FillPolygonMask(nullptr, 4, &mask), kPolygonFailure);
    EXPECT_EQ(mask.At(3, 3), 0x77) << "nothing written";
    Plane8 empty;
    EXPECT_EQ(Fill({0, 0, 6, 0, 0, 6, 0, 0}, &empty), kPolygonFailure);
    EXPECT_EQ(Fill({0, 0, 6, 0, 0, 6, 0, 0}, &mask), 0u) << "a triangle as 4 points";
}

TEST(PolygonMask, CoverageLevels) {
    Mask mask(12, 12);
    ASSERT_EQ(Fill({2, 2, 9, 2, 9, 9, 2, 9, 2, 2}, &mask), 0u);
    EXPECT_EQ(mask.At(5, 5), 255);
    EXPECT_EQ(mask.At(0, 0), 0);
    EXPECT_EQ(mask.At(11, 5), 0);
    // Every value is 0 or 28 n + 3.
    for (uint32_t i = 0; i < 144; ++i)
        EXPECT_TRUE(mask.pixels[i] == 0 || (mask.pixels[i] - 3) % 28 == 0) << i;
    // Along 2 x + 3 y = 30 the pixel (1, 9) has only its sub-sample at
    // (1.33, 9.33) inside.
    Mask edge(16, 12);
    ASSERT_EQ(Fill({15, 0, 15, 10, 0, 10, 15, 0}, &edge), 0u);
    EXPECT_EQ(edge.At(1, 9), 31);
    EXPECT_EQ(edge.At(0, 9), 0);
    EXPECT_EQ(edge.At(12, 8), 255);
}

TEST(PolygonMask, SelfIntersectionFollowsEvenOdd) {
    // Two overlapping squares drawn as one outline: the overlap is covered twice.
    Mask mask(20, 20);
    ASSERT_EQ(Fill({1, 1, 11, 1, 11, 11, 6, 11, 6, 6, 16, 6, 16, 16, 6, 16, 6, 11, 1, 11, 1, 1}, &mask), 0u);
    EXPECT_EQ(mask.At(3, 3), 255);
    EXPECT_EQ(mask.At(13, 13), 255);
    EXPECT_EQ(mask.At(8, 8), 0) << "covered twice";
    // A bow tie: each wing inside.
    Mask tie(20, 20);
    ASSERT_EQ(Fill({0, 0, 18, 18, 18, 0, 0, 18, 0, 0}, &tie), 0u);
    EXPECT_EQ(tie.At(3, 9), 255);
    EXPECT_EQ(tie.At(15, 9), 255);
    EXPECT_EQ(tie.At(9, 3), 0);
    EXPECT_EQ(tie.At(9, 15), 0);
    // A star drawn in one stroke leaves its centre out.
    Mask star(40, 40);
    const double kPi = 3.14159265358979323846;
    std::vector<int32_t> points;
    for (int i = 0; i <= 5; ++i) {
        const double a = -kPi / 2 + (i % 5) * 4 * kPi / 5;
        points.push_back(int32_t(std::lround(20 + 18 * std::cos(a))));
        points.push_back(int32_t(std::lround(20 + 18 * std::sin(a))));
    }
    ASSERT_EQ(Fill(points, &star), 0u);
    EXPECT_EQ(star.At(20, 21), 0);
    EXPECT_EQ(star.At(20, 8), 255);
}

TEST(PolygonMask, PartsOutsideTheMaskAreIgnored) {
    // Allocated larger and read only through a window, so a write outside the
    // mask's own size would show in the spare rows.
    OwnedPlane8 block;
    ASSERT_EQ(block.Create(10, 14), 1);
    std::memset(block.pixels, 0x55, block.byteSize);
    Plane8 window;
    window.pixels = block.pixels + 20;
    window.width = 10;
    window.height = 10;
    window.byteSize = 100;
    ASSERT_EQ(Fill({-50, -40, 60, -30, 70, 80, -20, 90, -50, -40}, &window), 0u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(window.pixels[i], 255) << i;
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(block.pixels[i], 0x55);
        EXPECT_EQ(block.pixels[120 + i], 0x55);
    }
    // Far away coordinates cost no column walk and leave the mask empty.
    Mask mask(10, 10);
    ASSERT_EQ(Fill({-2000000000, 2, -1999999990, 2, -1999999990, 8, -2000000000, 2}, &mask), 0u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(mask.pixels[i], 0);
}

TEST(PolygonMask, PointLineDistance) {
    EXPECT_EQ(PointLineDistance(5, 5, 0, 0, 10, 10), 0);
    const double d = PointLineDistance(0, 4, 0, 0, 10, 0);
    EXPECT_NEAR(std::fabs(d), 4, 1e-12);
    EXPECT_EQ(PointLineDistance(0, 4, 10, 0, 0, 0), -d);
    EXPECT_GT(PointLineDistance(3, 7, 0, 0, 10, 0) * d, 0) << "same side, same sign";
    EXPECT_FALSE(std::isfinite(PointLineDistance(1, 1, 2, 2, 2, 2)));
}
