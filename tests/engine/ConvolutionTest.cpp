/*
 * Compares the convolution routines with sums worked out by hand and with a slow reference that
 * reads each sample by its coordinates. Samples beyond the picture repeat the nearest edge pixel,
 * the weighted sum is divided by the kernel's divisor, and only the three colour channels are
 * filtered. The 64-bit routine sizes its own target and carries the source alpha over; the 32-bit
 * one needs a target of the source's size and leaves the alpha already there. A return of 1 means
 * done, 0 refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/Convolution.h"
#include "engine/EngineFakes.h"

namespace {

using enginetest::FillPattern;
// The convolution read pixel by pixel with clamped coordinates.
template <typename T>
T Reference(const ConvolutionKernel& k, const T* px, int64_t w, int64_t h, int64_t x, int64_t y, int c) {
    // 64 bits keep the sum of 16-bit samples times 32-bit weights from overflowing before the
    // division.
    int64_t sum = 0;
    for (int j = 0; j < k.height; ++j)
        for (int i = 0; i < k.width; ++i) {
            // The kernel is not mirrored: weight column i reads column x - centreX + i. With
            // centreX 1 at x = 0, columns -1 and 0 both read column 0.
            const int64_t sx = std::clamp<int64_t>(x - k.centreX + i, 0, w - 1);
            const int64_t sy = std::clamp<int64_t>(y - k.centreY + j, 0, h - 1);
            sum += int64_t(k.weights[j * k.width + i]) * px[(sy * w + sx) * 4 + c];
        }
    // Integer division drops the fraction, and the cast does not clamp, so the weights and divisor
    // must keep the quotient within T.
    return T(sum / k.divisor);
}

TEST(Convolution, TwoByTwoCountsClampedSamplesAndKeepsAlpha) {
    OwnedBitmap64 src, dst;
    ASSERT_EQ(src.Create(2, 2), 1);
    const uint16_t v[4] = {900, 1800, 2700, 3600};  // top-left, top-right, bottom-left, bottom-right
    // Each channel gets a slightly different value, so a mixed-up channel changes the result;
    // alpha numbers the pixels.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            src.pixels[i * 4 + c] = c == 3 ? uint16_t(1000 + i) : uint16_t(v[i] + c);
    const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvolutionKernel k{ones, 9, 3, 3, 1, 1};
    ASSERT_EQ(ConvolveImage(&k, &src, &dst), 1);
    ASSERT_EQ(dst.width, 2u);
    // Top-left: itself four times, each neighbour twice, the opposite corner once.
    EXPECT_EQ(dst.pixels[0], (4 * 900 + 2 * 1800 + 2 * 2700 + 3600) / 9);
    // (3604 + 3602 + 5402 + 3601) / 9 = 16209 / 9 = 1801, one more than channel 0.
    EXPECT_EQ(dst.pixels[1], (4 * 901 + 2 * 1801 + 2 * 2701 + 3601) / 9);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dst.pixels[i * 4 + 3], 1000 + i);
}

TEST(Convolution, MatchesClampedReferenceForOffCentreKernels) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 23, 17, 4);
    for (size_t i = 0; i < size_t(23) * 17 * 4; ++i)
        src.pixels[i] >>= 4;  // room for the weights
    // The weights add up to 36, the divisor below, so results stay in the range of the samples.
    // They have no symmetry, so a mirrored or transposed kernel would not match.
    const int32_t weights[15] = {1, 0, 3, 2, 5, 0, 7, 1, 1, 4, 2, 0, 6, 3, 1};
    // Two corners, the middle, and a centre outside the kernel: (-3, 5) reads columns x + 3 to x +
    // 7 and rows y - 5 to y - 3.
    for (auto [cx, cy] : {std::pair{0, 0}, {4, 2}, {2, 1}, {-3, 5}}) {
        const ConvolutionKernel k{weights, 36, 5, 3, cx, cy};
        ASSERT_EQ(ConvolveImage(&k, &src, &dst), 1);
        for (int64_t y = 0; y < 17; ++y)
            for (int64_t x = 0; x < 23; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dst.pixels[(y * 23 + x) * 4 + c], Reference(k, src.pixels, 23, 17, x, y, c))
                        << x << "," << y << " centre " << cx << "," << cy;
    }
    // Into itself gives the same.
    OwnedBitmap64 same;
    // The source is copied first because the in-place call overwrites its input; reading
    // neighbours already filtered would make the two results differ.
    ASSERT_EQ(same.CopyFrom(&src), 1);
    const ConvolutionKernel k{weights, 36, 5, 3, 2, 1};
    ASSERT_EQ(ConvolveImage(&k, &src, &dst), 1);
    ASSERT_EQ(ConvolveImage(&k, &same, &same), 1);
    EXPECT_TRUE(enginetest::SamePixels(dst, same));
}

TEST(Convolution, Bitmap32KeepsTargetAlphaAndNeedsItsSize) {
    OwnedBitmap32 src, dst;
    ASSERT_EQ(src.Create(5, 4), 1);
    ASSERT_EQ(dst.Create(5, 4), 1);
    for (size_t i = 0; i < 5 * 4 * 4; ++i) {
        src.pixels[i] = uint8_t(i * 7);
        // A constant target alpha, unlike the varying source alpha, shows which of the two
        // survives.
        dst.pixels[i] = 77;
    }
    const int32_t kw[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    const ConvolutionKernel k{kw, 16, 3, 3, 1, 1};
    ASSERT_EQ(ConvolveBitmap32(&k, &src, &dst), 1);
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(dst.pixels[(y * 5 + x) * 4 + c], Reference(k, src.pixels, 5, 4, x, y, c));
            EXPECT_EQ(dst.pixels[(y * 5 + x) * 4 + 3], 77);
        }
    OwnedBitmap32 small;
    ASSERT_EQ(small.Create(4, 4), 1);
    // One column short of the source: the target is refused, not resized.
    EXPECT_EQ(ConvolveBitmap32(&k, &src, &small), 0);
}

TEST(Convolution, RefusesKernelsThatCannotBeApplied) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 4, 4);
    const int32_t kw[1] = {1};
    // Each kernel has one fault, a zero divisor, null weights or zero width, while the source is
    // valid, so the kernel alone causes the refusal.
    const ConvolutionKernel zeroDivisor{kw, 0, 1, 1, 0, 0};
    const ConvolutionKernel noWeights{nullptr, 1, 1, 1, 0, 0};
    const ConvolutionKernel empty{kw, 1, 0, 1, 0, 0};
    EXPECT_EQ(ConvolveImage(&zeroDivisor, &src, &dst), 0);
    EXPECT_EQ(ConvolveImage(&noWeights, &src, &dst), 0);
    EXPECT_EQ(ConvolveImage(&empty, &src, &dst), 0);
}

}  // namespace
