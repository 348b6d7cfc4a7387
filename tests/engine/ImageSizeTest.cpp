/*
 * Checks picture resizing by exact comparison with slow reference versions, with other methods
 * that must give the same pixels, and with values worked out by hand. ReferenceSample recomputes
 * the sampled reductions pixel by pixel, and ReferenceCubic recomputes the cubic resampling line
 * by line. The later tests read the recorded progress messages, raise the cancel flag and look at
 * how the two-times enlarger splits its strips. The cancel flags and the switches that force a
 * slower or narrower path are global, so each test resets them before its next check, and a
 * failure cannot leave them set for later tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/2XEnlarge.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineFakes.h"
#include "engine/EngineHooks.h"
#include "engine/CubicResample.h"
#include "engine/ImageSize.h"
#include "engine/X3Enlarge.h"
#include "imagecore/Resample.h"

namespace image_size_test {

namespace {

using namespace enginetest;

// --- references written straight from the rules, pixel by pixel ---

// SampleKernel5x5: 25 bilinear samples `step` target pixels apart.
uint16_t ReferenceSample(const Bitmap64& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         const double* weights, double step, int c) {
    // Splits a source coordinate into two neighbouring indices and a weight in 256ths: 2.75 with
    // last 9 gives 2, 3 and 192. Beyond either end both indices are the same, so their difference
    // is zero and the weight, whatever its size, has no effect.
    auto tap = [](double g, uint32_t last, uint32_t* i0, uint32_t* i1, int* f) {
        if (g < 0) {
            *i0 = *i1 = 0;
            *f = 256;
            return;
        }
        *i0 = std::min<uint32_t>(uint32_t(g), last);
        *i1 = std::min<uint32_t>(uint32_t(g) + 1, last);
        *f = int((g - *i0) * 256);
    };
    double sum = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // The spacing is in target pixels, so the ratio scales it: when halving, a step of 0.5
            // puts the taps one source pixel apart. The middle tap, i = 2, lies exactly at y *
            // s.height / h, with no half-pixel shift.
            const double gy = (y + (i - 2) * step) * s.height / h;
            const double gx = (x + (j - 2) * step) * s.width / w;
            uint32_t x0, x1, y0, y1;
            int fx, fy;
            tap(gx, s.width - 1, &x0, &x1, &fx);
            tap(gy, s.height - 1, &y0, &y1, &fy);
            auto px = [&](uint32_t xx, uint32_t yy) { return int(s.Row(yy)[xx * 4 + c]); };
            // The shift rounds a negative product down, not toward zero: a difference of -1 at
            // weight 128 gives -128 >> 8 = -1. Dividing by 256 would give 0 and miss the expected
            // value by one level.
            const int a = uint16_t(px(x0, y0) + (((px(x1, y0) - px(x0, y0)) * fx) >> 8));
            const int b = uint16_t(px(x0, y1) + (((px(x1, y1) - px(x0, y1)) * fx) >> 8));
            const int v = uint16_t(a + (((b - a) * fy) >> 8));
            sum += v * weights[i * 5 + j];
        }
    // Halves round up. The clamp comes before the narrowing because negative weights can push the
    // sum below 0 or above 65535, where a 16-bit value would wrap.
    const double r = std::trunc(sum + 0.5);
    return uint16_t(std::clamp(r, 0.0, 65535.0));
}

// A failed ASSERT here ends only this helper; the calling test carries on with its next size.
void ExpectSampled(const Bitmap64& src, const Bitmap64& dst, const double* weights, double step) {
    for (uint32_t y = 0; y < dst.height; ++y)
        for (uint32_t x = 0; x < dst.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(dst.Row(y)[x * 4 + c], ReferenceSample(src, x, y, dst.width, dst.height, weights, step, c))
                    << x << "," << y << " channel " << c;
}

// ResampleCubicRows on whole lines: merge pairs by the float weights, reduce
// by the integer weights, combine the two groups.
std::vector<uint16_t> ReferenceCubic(const std::vector<uint16_t>& src, size_t len, uint32_t m, uint32_t n) {
    // A merged line with its weight as a whole number of 256ths.
    struct Line {
        std::vector<uint16_t> v;
        int64_t weight;
    };
    // q is the share of a in 256ths and b gets the rest; the result is truncated. At q = 256 the
    // line a comes back unchanged.
    auto blend = [&](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int q) {
        std::vector<uint16_t> r(len);
        for (size_t i = 0; i < len; ++i)
            r[i] = uint16_t((q * a[i] + (256 - q) * b[i]) >> 8);
        return r;
    };
    // Merges a group of weighted lines into one. The group must hold at least one line, since the
    // end takes lv[0]; that is why neg is tested for being empty before its call.
    auto reduce = [&](const std::vector<std::pair<std::vector<uint16_t>, float>>& group) {
        std::vector<Line> lv;
        for (size_t k = 0; k + 1 < group.size(); k += 2) {
            const float w1 = group[k].second, w2 = group[k + 1].second;
            // Weights 0.75 and 0.25 give q = 192 and a merged weight of 256. Two zero weights
            // would divide by zero, so that pair is mixed half and half.
            const int q = w1 + w2 > 0 ? int(256.0f * w1 / (w1 + w2)) : 128;
            lv.push_back({blend(group[k].first, group[k + 1].first, q), int64_t(256.0f * (w1 + w2))});
        }
        // The odd line out keeps its pixels and only has its weight converted.
        if (group.size() % 2)
            lv.push_back({group.back().first, int64_t(256.0f * group.back().second)});
        // Each pass halves the list, now with whole-number weights: 256 and 128 give q = 256 * 256
        // / 384 = 170, truncated. Every merge rounds, so the pairing order is part of the result.
        while (lv.size() > 1) {
            std::vector<Line> next;
            for (size_t k = 0; k + 1 < lv.size(); k += 2) {
                const int64_t h1 = lv[k].weight, h2 = lv[k + 1].weight;
                const int q = h1 + h2 > 0 ? int(256 * h1 / (h1 + h2)) : 128;
                next.push_back({blend(lv[k].v, lv[k + 1].v, q), h1 + h2});
            }
            // A line without a partner moves up to the next pass as it is.
            if (lv.size() % 2)
                next.push_back(lv.back());
            lv = next;
        }
        return lv[0];
    };
    std::vector<uint16_t> out(len * n);
    // d is the number of source lines per target line, e the stretch of the weight curve and f its
    // reach to each side. For 7 lines to 3, d is 2.33, e 2.45 and f 4.9; when enlarging, e stays 1
    // and f 2.
    const float d = float(m) / float(n), e = std::max(1.0f, d * 1.05f), f = 2 * e;
    float o = 0;
    // The position o is a running float sum, which may round differently from t * d on later rows.
    for (uint32_t t = 0; t < n; ++t, o += d) {
        const int a = int(std::max(o - f, 0.0f)), b = int(std::min(float(m - 1), o + f));
        auto line = [&](int k) { return std::vector<uint16_t>(src.begin() + k * len, src.begin() + (k + 1) * len); };
        // With a single source line the window holds just that line, and it is copied without
        // weighting.
        if (a == b) {
            std::copy_n(src.begin() + a * len, len, out.begin() + t * len);
            continue;
        }
        std::vector<std::pair<std::vector<uint16_t>, float>> pos, neg;
        for (int k = a; k <= b; ++k) {
            // A weight of exactly zero joins the negative group. It adds nothing by itself but
            // takes a place in the pairing there.
            const float w = CubicWeight(float(k) - o, e);
            (w > 0 ? pos : neg).push_back({line(k), std::fabs(w)});
        }
        const Line p = reduce(pos);
        // The merges already give a weighted mean, so without negative weights nothing is left to
        // normalise.
        if (neg.empty()) {
            std::copy(p.v.begin(), p.v.end(), out.begin() + t * len);
            continue;
        }
        const Line q = reduce(neg);
        // Dividing by the difference makes the two shares add up to one: weights 288 and 32 scale
        // the groups by 1.125 and 0.125.
        const float wp = float(p.weight), wn = float(q.weight);
        for (size_t i = 0; i < len; ++i) {
            const float v = float(p.v[i]) * wp / (wp - wn) - float(q.v[i]) * wn / (wp - wn);
            // The subtraction can leave the 16-bit range on either side of a hard edge, so the
            // value is limited before it is rounded and narrowed.
            out[t * len + i] = v > 0 ? (v > 65535 ? 65535 : uint16_t(v + 0.5f)) : 0;
        }
    }
    return out;
}

// --- the methods ---

TEST(ImageSize, ConstructorAndShortBlocks) {
    CImageSize op;
    EXPECT_EQ(op.m_params.size, 72);
    EXPECT_EQ(op.m_params.document, nullptr);
    EXPECT_EQ(op.m_params.one, 1);
    EXPECT_EQ(op.m_params.sharpness, 100);
    EXPECT_EQ(op.m_params.sharpenAmount, 0);
    EXPECT_EQ(op.m_params.modelFolder, nullptr);
    EXPECT_EQ(op.m_nSliceFrom, 0);
    EXPECT_EQ(op.m_nSliceTo, 0);

    // A block of 16 bytes sets size and method and leaves the rest.
    OwnedBitmap64 src, dst;
    FillPattern(&src, 10, 8);
    ImageSizeParams block;
    block.size = 16;
    block.width = 5;
    block.height = 4;
    block.method = kResizeNearest;
    block.sharpness = 7;
    op.m_pSource = &src;
    op.m_pTarget = &dst;
    op.m_pParams = &block;
    ASSERT_EQ(op.Run(), 1);
    // The size field must stay 72 and not take over the 16 of the caller's block.
    EXPECT_EQ(op.m_params.size, 72);
    EXPECT_EQ(op.m_params.sharpness, 100);
    // Run moves the end of the progress slice from the constructor's 0 to 100. The tests that call
    // a method directly must set it themselves.
    EXPECT_EQ(op.m_nSliceTo, 100);
    EXPECT_EQ(dst.width, 5u);
    EXPECT_EQ(dst.height, 4u);

    // The same object has just succeeded, so a refusal shows that Run reads the method from the
    // block again on each call.
    for (int32_t bad : {0, 6, -1}) {
        block.method = bad;
        EXPECT_EQ(op.Run(), 0) << bad;
    }
}

TEST(ImageSize, NearestPicksPixelsWithoutWrapping) {
    CImageSize op;
    OwnedBitmap64 src, dst;
    FillPattern(&src, 7, 5);
    // The source index is the target index times the ratio, rounded down: column 2 takes 2 * 7 / 3
    // = 4 and row 8 takes 8 * 5 / 9 = 4. One side shrinks while the other grows.
    ASSERT_EQ(op.ResizeNearest(&src, &dst, 3, 9), 1);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            ASSERT_EQ(std::memcmp(dst.Row(y) + x * 4, src.Row(y * 5 / 9) + (x * 7 / 3) * 4, 8), 0);
    // 70000 x 69998 overflows 32 bits.
    OwnedBitmap64 wide, out;
    ASSERT_EQ(wide.Create(70000, 1), 1);
    // A column number up to 69999 does not fit one channel, so two channels hold its low and high
    // halves: column 65536 is stored as 0 and 1.
    for (uint32_t x = 0; x < 70000; ++x)
        wide.pixels[x * 4] = uint16_t(x), wide.pixels[x * 4 + 1] = uint16_t(x >> 16);
    ASSERT_EQ(op.ResizeNearest(&wide, &out, 69999, 1), 1);
    // The 64-bit type keeps the test's own product from wrapping. 65536 * 70000 also passes 32
    // bits, while 1234 * 70000 stays below.
    for (uint64_t x : {69998u, 65536u, 1234u}) {
        const uint64_t sx = x * 70000 / 69999;
        EXPECT_EQ(out.pixels[x * 4] | (uint32_t(out.pixels[x * 4 + 1]) << 16), sx);
    }
    EXPECT_EQ(op.ResizeNearest(&src, &dst, -1, 4), 0);
}

TEST(ImageSize, BilinearEnlargesAndHandsReductionsToAverage) {
    CImageSize op;
    OwnedBitmap64 src, a, b;
    FillPattern(&src, 100, 100, 2);
    // Only the width grows here, and the result must still be the one of ResizeAverage.
    ASSERT_EQ(op.ResizeBilinear(&src, &a, 200, 100), 1);
    ASSERT_EQ(op.ResizeAverage(&src, &b, 200, 100), 1);
    EXPECT_TRUE(SamePixels(a, b));

    OwnedBitmap64 tiny, big;
    FillPattern(&tiny, 2, 2, 3);
    ASSERT_EQ(op.ResizeBilinear(&tiny, &big, 4, 4), 1);
    auto p = [&](const Bitmap64& m, int x, int y, int c) { return int(m.Row(y)[x * 4 + c]); };
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(p(big, 0, 0, c), p(tiny, 0, 0, c));
        // Target column 1 lies at 1 * 2 / 4 = 0.5 in the source, hence the weight of 128 in 256.
        EXPECT_EQ(p(big, 1, 0, c), p(tiny, 0, 0, c) + (((p(tiny, 1, 0, c) - p(tiny, 0, 0, c)) * 128) >> 8));
        EXPECT_EQ(p(big, 3, 0, c), p(tiny, 1, 0, c));  // last column: no neighbour
        EXPECT_EQ(p(big, 3, 3, c), p(tiny, 1, 1, c));
    }
    // Column indices beyond 16 bits.
    OwnedBitmap64 wide, out;
    ASSERT_EQ(wide.Create(70000, 1), 1);
    for (uint32_t x = 0; x < 70000; ++x)
        wide.pixels[x * 4] = uint16_t(x % 60000);
    // Target column 139998 falls exactly on source column 69999, which holds 9999. An index cut to
    // 16 bits would read column 4463 instead.
    ASSERT_EQ(op.ResizeBilinear(&wide, &out, 140000, 2), 1);
    EXPECT_EQ(out.pixels[139998 * 4], 69999 % 60000);
}

TEST(ImageSize, AverageIsTheMeanOfNineSamples) {
    CImageSize op;
    OwnedBitmap64 src, dst;
    FillPattern(&src, 37, 29, 5);
    // The nine equal weights fill the inner 3 x 3 of the 5 x 5 table and the outer ring stays
    // zero, so ReferenceSample serves this method too.
    double mean[25] = {};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            mean[i * 5 + j] = 1.0 / 9;
    // The same size (the classic mode's three times), two thirds (its two
    // times), four ninths, widths about the vector widths, one pixel.
    for (auto [w, h] : {std::pair{20, 17}, {37, 11}, {9, 29}, {37, 29}, {24, 19}, {16, 13}, {8, 29}, {7, 3},
                        {17, 1}, {1, 29}, {1, 1}}) {
        ASSERT_EQ(op.ResizeAverage(&src, &dst, w, h), 1);
        ExpectSampled(src, dst, mean, 0.5);
        // Band by band, reading only the band's source rows.
        OwnedBitmap64 banded;
        ASSERT_EQ(banded.Create(uint32_t(w), uint32_t(h)), 1);
        for (uint32_t t0 = 0; t0 < uint32_t(h); t0 += 5) {
            const uint32_t t1 = std::min<uint32_t>(uint32_t(h), t0 + 5);
            uint32_t first = 0, end = 0;
            AverageSourceRows(src.height, uint32_t(h), t0, t1, &first, &end);
            // Rows outside the announced range stay null, so a read beyond it fails at once
            // instead of quietly finding valid pixels.
            std::vector<const uint16_t*> rows(src.height, nullptr);
            for (uint32_t i = first; i < end; ++i)
                rows[i] = src.Row(i);
            ASSERT_EQ(AverageRows(rows.data(), src.width, src.height, uint32_t(w), uint32_t(h), t0, t1,
                                  banded.Row(t0), uint64_t(w) * 4),
                      1);
        }
        EXPECT_TRUE(enginetest::SamePixels(banded, dst)) << w << " x " << h;
    }
}

TEST(ImageSize, DownHQRefusesEnlargementAndPicksItsReduction) {
    CImageSize op;
    OwnedBitmap64 src, dst, ref;
    FillPattern(&src, 40, 30, 6);
    // One side too large is enough for a refusal: 41 exceeds the width of 40, and 31 the height of
    // 30.
    EXPECT_EQ(op.ResizeDownHQ(&src, &dst, 41, 20), 0);
    EXPECT_EQ(op.ResizeDownHQ(&src, &dst, 20, 31), 0);

    ASSERT_EQ(op.ResizeDownHQ(&src, &dst, 40, 30), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    ASSERT_EQ(op.ResizeDownHQ(&src, &dst, 40, 12), 1);  // one side kept
    ASSERT_EQ(op.ResizeAverage(&src, &ref, 40, 12), 1);
    EXPECT_TRUE(SamePixels(dst, ref));

    ASSERT_EQ(op.ResizeDownHQ(&src, &dst, 20, 15), 1);  // half: the box
    ASSERT_EQ(op.ResizeDownBox(&src, &ref, 20, 15), 1);
    EXPECT_TRUE(SamePixels(dst, ref));

    // 0.6: the sampled reduction, spaced 0.333333 at sharpness 100.
    double w[25];
    for (int amount : {0, 90}) {
        op.m_params.sharpenAmount = amount;
        BuildSharpenSampleKernel(amount, w);
        ASSERT_EQ(op.ResizeDownHQ(&src, &dst, 24, 18), 1);
        // At this ratio a target pixel spans 40 / 24 = 1.67 source pixels, so a spacing of
        // 0.333333 puts the taps about 0.56 source pixels apart.
        ExpectSampled(src, dst, w, 0.666666 - 100 * 0.00333333);
    }
}

TEST(ImageSize, SharpenKernelSumsToOne) {
    double w[25];
    BuildSharpenSampleKernel(120, w);
    double sum = 0, ring = 0;
    for (int i = 0; i < 25; ++i) {
        sum += w[i];
        // Picks the 16 outer weights of the 5 x 5 table, by first and last row and column.
        if (i / 5 == 0 || i / 5 == 4 || i % 5 == 0 || i % 5 == 4)
            ring += w[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(ring, -2.0, 1e-12);
    // The inner nine weights of 3 / 9 add up to 3. The ring has four corners of 2, eight weights
    // of 4 and four of 6, which is 64 / 32 = 2 taken away, leaving 1.
    EXPECT_DOUBLE_EQ(w[6], 3.0 / 9);
    EXPECT_DOUBLE_EQ(w[0], -2.0 / 32);
    EXPECT_DOUBLE_EQ(w[1], -4.0 / 32);
    EXPECT_DOUBLE_EQ(w[2], -6.0 / 32);
}

TEST(ImageSize, BoxFourToTwo) {
    CImageSize op;
    OwnedBitmap64 src, dst;
    ASSERT_EQ(src.Create(4, 4), 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                src.Row(y)[x * 4 + c] = uint16_t(1000 * (y + 1) + 100 * x + c);
    ASSERT_EQ(op.ResizeDownBox(&src, &dst, 2, 2), 1);
    auto v = [&](uint32_t x, uint32_t y, int c) { return int(src.Row(y)[x * 4 + c]); };
    for (int c = 0; c < 4; ++c) {
        // Target 0 is source 0; target 1 the mean of sources 1 and 2, per pass.
        EXPECT_EQ(dst.Row(0)[c], v(0, 0, c));
        // Columns are averaged first, then rows, with whole-number division each time. In channel
        // 0 the rows give (2100 + 2200) / 2 = 2150 and (3100 + 3200) / 2 = 3150, and the target
        // gets 2650.
        const int row1 = (v(1, 1, c) + v(2, 1, c)) / 2, row2 = (v(1, 2, c) + v(2, 2, c)) / 2;
        EXPECT_EQ(dst.Row(1)[4 + c], (row1 + row2) / 2);
    }
}

TEST(ImageSize, ReductionsOfOneRowAndOddSettingsStayInside) {
    CImageSize op;
    OwnedBitmap64 row, dst;
    FillPattern(&row, 8, 1, 11);
    // A one-row source gives the vertical span no weight: it takes its row.
    ASSERT_EQ(op.ResizeDownBox(&row, &dst, 4, 1), 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(dst.pixels[c], row.pixels[c]);
    // Settings from a scheme file may be anything: spans and samples stay in the picture.
    OwnedBitmap64 src;
    FillPattern(&src, 30, 20, 12);
    // By the spacing formula of the sampled reduction, 900 gives about -2.33 and the two huge
    // values give millions of pixels. Only success is checked here, not the pixels.
    for (int32_t sharpness : {-2000000000, 2000000000, 900}) {
        op.m_params.sharpness = sharpness;
        EXPECT_EQ(op.ResizeDownHQ(&src, &dst, 20, 14), 1) << sharpness;
        EXPECT_EQ(op.ResizeDownHQ(&src, &dst, 10, 7), 1) << sharpness;
    }
}

TEST(ImageSize, BoxSharpeningBrightensTwiceAsStrongly) {
    CImageSize op;
    OwnedBitmap64 src, plain, sharp;
    ASSERT_EQ(src.Create(16, 16), 1);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c)
                src.Row(y)[x * 4 + c] = c == 3 ? 0xFFFF : (x / 4 == 2 ? 40000 : 20000);
    // Source columns 8 to 11 are bright. Target column 4 averages source columns 7 and 8 to 30000,
    // column 5 averages 9 and 10 to 40000, and column 6 averages 11 and 12 to 30000.
    ASSERT_EQ(op.ResizeDownBox(&src, &plain, 8, 8), 1);
    op.m_params.sharpenAmount = 100;
    ASSERT_EQ(op.ResizeDownBox(&src, &sharp, 8, 8), 1);
    // Plain columns: 20000 .. 20000, 30000, 40000, 30000, 20000. The blur
    // (4 6 4 / 6 8 6 / 4 6 4) / 48 gives 34166 at the peak (column 5) and
    // 22916 at column 3: +5834 x 100 / 100 and -2916 x 100 / 200.
    EXPECT_EQ(plain.Row(3)[5 * 4], 40000);
    EXPECT_EQ(sharp.Row(3)[5 * 4], 40000 + 5834);
    EXPECT_EQ(plain.Row(3)[3 * 4], 20000);
    EXPECT_EQ(sharp.Row(3)[3 * 4], 20000 - 1458);
    EXPECT_EQ(sharp.Row(3)[5 * 4 + 3], 0xFFFF);           // alpha untouched
    EXPECT_EQ(sharp.Row(0)[5 * 4], plain.Row(0)[5 * 4]);  // border rows untouched
}

TEST(ImageSize, CubicRowsFollowTheMergeRules) {
    for (auto [m, n] : {std::pair{7u, 3u}, {5u, 12u}, {10u, 10u}, {1u, 4u}, {50u, 17u}, {9u, 2u}, {300u, 7u}}) {
        const size_t len = 3000;  // more than one chunk of work
        std::vector<uint16_t> src(len * m), out(len * n);
        uint32_t s = m * 31 + n;
        for (auto& v : src) {
            // Unsigned arithmetic wraps by definition, so the same sizes produce the same noise on
            // every run.
            s = s * 1664525u + 1013904223u;
            v = uint16_t(s >> 16);
        }
        ASSERT_EQ(ResampleCubicRows(src.data(), len, m, out.data(), n), 1);
        EXPECT_EQ(out, ReferenceCubic(src, len, m, n)) << m << " -> " << n;
    }
}

TEST(ImageSize, BicubicOnOneRowAndOnFlatPictures) {
    CImageSize op;
    OwnedBitmap64 row, dst;
    FillPattern(&row, 30, 1, 8);
    ASSERT_EQ(op.ResizeBicubic(&row, &dst, 45, 5), 1);
    ASSERT_EQ(dst.width, 45u);
    ASSERT_EQ(dst.height, 5u);
    // With one source row the vertical step has nothing to mix, so the five target rows must be
    // identical.
    for (uint32_t y = 1; y < 5; ++y)
        EXPECT_EQ(std::memcmp(dst.Row(0), dst.Row(y), 45 * 8), 0);
    // The horizontal pass alone, through the cubic rows.
    std::vector<uint16_t> expect = ReferenceCubic([&] {
        // Columns as lines: 30 lines of 4 values.
        return std::vector<uint16_t>(row.pixels, row.pixels + 30 * 4);
    }(), 4, 30, 45);
    EXPECT_EQ(std::memcmp(dst.Row(0), expect.data(), 45 * 8), 0);

    OwnedBitmap64 flat, big;
    ASSERT_EQ(flat.Create(9, 7), 1);
    for (size_t i = 0; i < 63; ++i) {
        // The channels include both ends of the range, where rounding or overshoot would show.
        // Equal lines blend to themselves, and the two groups cancel: at weights 288 and 32, 1234
        // gives 1388.25 - 154.25 = 1234.
        const uint16_t px[4] = {0, 1234, 65535, 40000};
        std::memcpy(flat.pixels + i * 4, px, 8);
    }
    for (auto [w, h] : {std::pair{31, 20}, {4, 3}}) {
        ASSERT_EQ(op.ResizeBicubic(&flat, &big, w, h), 1);
        for (size_t i = 0; i < size_t(w) * h; ++i)
            ASSERT_EQ(std::memcmp(big.pixels + i * 4, flat.pixels, 8), 0) << i;
    }
}

TEST(ImageSize, MethodsLeaveTheSourceAndAcceptItAsTarget) {
    CImageSize op;
    OwnedBitmap64 src, copy, dst, same;
    FillPattern(&src, 24, 18, 9);
    ASSERT_EQ(copy.CopyFrom(&src), 1);
    for (int method = kResizeNearest; method <= kResizeTwoTimes; ++method) {
        // ResizeDownHQ refuses to enlarge, so it alone gets a target smaller than the 24 x 18
        // source.
        const int w = method == kResizeDownHQ ? 15 : 40, h = method == kResizeDownHQ ? 11 : 30;
        ASSERT_EQ(op.ResizeByMethod(method, &src, &dst, w, h), 1) << method;
        EXPECT_TRUE(SamePixels(src, copy)) << method;
        // The call below overwrites its source, so each method needs a fresh copy.
        ASSERT_EQ(same.CopyFrom(&src), 1);
        ASSERT_EQ(op.ResizeByMethod(method, &same, &same, w, h), 1) << method;
        EXPECT_TRUE(SamePixels(same, dst)) << method;
    }
}

// --- progress and cancel ---

class ImageSizeProgress : public EngineWithWorkers<2> {
protected:
    // Returns the reported percentages in the order they were recorded. Messages with a wparam of
    // 1000 or more are left out.
    std::vector<uint64_t> Progress() {
        std::vector<uint64_t> out;
        for (const auto& m : MessageRecorder::Get().Messages())
            if (m.wparam < 1000)
                out.push_back(m.wparam);
        return out;
    }
};

TEST_F(ImageSizeProgress, RowsReportIntoTheSlice) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 10, 200);
    CImageSize op;
    // A report is the slice start plus the row's share of the slice: row 40 of 100 gives 20 + 40 *
    // 40 / 100 = 36.
    op.m_nSliceFrom = 20;
    op.m_nSliceTo = 60;
    ASSERT_EQ(op.ResizeNearest(&src, &dst, 10, 100), 1);
    // Rows 0, 40, 80: 20, 36, 52.
    EXPECT_EQ(Progress(), (std::vector<uint64_t>{20, 36, 52}));

    // The recorder keeps adding to its list, so it is emptied before the next run is measured.
    MessageRecorder::Get().Clear();
    op.m_nSliceFrom = 0;
    op.m_nSliceTo = 100;
    ASSERT_EQ(op.ResizeAverage(&src, &dst, 5, 100), 1);
    // Rows 10, 50, 90.
    EXPECT_EQ(Progress(), (std::vector<uint64_t>{10, 50, 90}));

    MessageRecorder::Get().Clear();
    // A negative slice start turns the reports off.
    op.m_nSliceFrom = -1;
    ASSERT_EQ(op.ResizeAverage(&src, &dst, 5, 100), 1);
    EXPECT_TRUE(Progress().empty());
}

TEST_F(ImageSizeProgress, CancelEndsTheAverageEarlyWithSuccess) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 64, 400);
    CImageSize op;
    op.m_nSliceTo = 100;
    // The cancel is raised before the call, so the outcome does not depend on timing between
    // threads.
    theAlgorithmThread.m_bBusy = 1;
    theAlgorithmThread.m_bCancel = 1;
    const int32_t r = op.ResizeAverage(&src, &dst, 32, 300);
    theAlgorithmThread.m_bCancel = 0;
    theAlgorithmThread.m_bBusy = 0;
    EXPECT_EQ(r, 1);
    // Row 10 of 300 is 3.33 percent, reported as 3.
    EXPECT_EQ(Progress().front(), 3u);  // row 10 of 300; no report follows a cancel
    EXPECT_EQ(Progress().size(), 1u);
}

// --- two times ---

class StripRecorder : public C2XEnlarge {
public:
    int32_t ProcessStrip(AlgorithmStrip* s) override {
        {
            // Strips may run on several worker threads at once, so the lists are guarded. The lock
            // ends with the inner block, before the real work, so that strips are not forced to
            // run one after another.
            std::lock_guard<std::mutex> g(m);
            rows.push_back(s->endRow - s->firstRow);
            // Notes whether the strip reads the source picture itself or some other bitmap.
            onSource.push_back(s->input == m_pSource);
        }
        return C2XEnlarge::ProcessStrip(s);
    }
    std::mutex m;
    std::vector<int32_t> rows;
    std::vector<bool> onSource;
};

using TwoTimes = EngineWithWorkers<2>;

TEST_F(TwoTimes, StripsOf122RowsAndEveryRowWritten) {
    for (uint32_t height : {100u, 300u}) {
        OwnedBitmap64 src, dst;
        ASSERT_EQ(src.Create(20, height), 1);
        // One colour throughout, so the expected target is known for each pixel and a row left
        // unwritten or badly joined between strips stands out.
        for (size_t i = 0; i < size_t(20) * height; ++i) {
            const uint16_t px[4] = {300, 30000, 60000, 65535};
            std::memcpy(src.pixels + i * 4, px, 8);
        }
        StripRecorder op;
        op.m_pSource = &src;
        op.m_pTarget = &dst;
        ASSERT_EQ(op.Run(), 1);
        // The order in which strips start can vary, so only the sorted heights are compared.
        std::sort(op.rows.begin(), op.rows.end());
        if (height == 100) {
            EXPECT_EQ(op.rows, std::vector<int32_t>{100});
            EXPECT_EQ(op.onSource, std::vector<bool>{true});
        } else {
            // 300 rows split into 122 + 122 + 56, without counting a row twice.
            EXPECT_EQ(op.rows, (std::vector<int32_t>{56, 122, 122}));
        }
        ASSERT_EQ(dst.width, 40u);
        ASSERT_EQ(dst.height, 2 * height);
        for (size_t i = 0; i < size_t(40) * 2 * height; ++i)
            ASSERT_EQ(std::memcmp(dst.pixels + i * 4, src.pixels, 8), 0) << height << " pixel " << i;
    }
}

TEST_F(TwoTimes, MethodFiveIsTheTwoTimesEnlarger) {
    OwnedBitmap64 src, a, b;
    // 260 rows need more than one strip of 122, so the comparison also covers the joins.
    FillPattern(&src, 30, 260, 4);
    CImageSize op;
    ASSERT_EQ(op.EnlargeTwoTimes(&src, &a), 1);
    C2XEnlarge child;
    child.m_pSource = &src;
    child.m_pTarget = &b;
    ASSERT_EQ(child.Run(), 1);
    EXPECT_TRUE(SamePixels(a, b));
    EXPECT_EQ(a.width, 60u);
    EXPECT_EQ(a.height, 520u);
}

TEST(TwoTimesReduction, EqualsTheBoxReductionAndSharpening) {
    // Noise with black and white runs (the sharpening's clamps), on odd sizes
    // down to one source pixel; whole pictures and inner row ranges.
    for (auto size : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 1}, {1, 3}, {7, 5}, {33, 20}, {128, 9}}) {
        OwnedBitmap64 big, reference, out;
        FillPattern(&big, size.first * 3, size.second * 3, 11);
        // A step of 7 shares no factor with the four channels, so the extremes reach each channel
        // in turn, alpha included.
        for (uint64_t i = 0; i < uint64_t(big.width) * big.height * 4; i += 7)
            big.pixels[i] = big.pixels[i] & 1 ? 65535 : 0;
        const uint32_t w = size.first * 2, h = size.second * 2;
        CImageSize op;
        // ReduceThreeToTwoSharpened is given no settings, so the reference must be set to the
        // sharpening it applies.
        op.m_params.sharpness = 100;
        op.m_params.sharpenAmount = 50;
        ASSERT_EQ(op.ResizeDownBox(&big, &reference, int32_t(w), int32_t(h)), 1);
        ASSERT_EQ(out.Create(w, h), 1);
        // The row loops of every width this processor runs: 0 the baseline.
        for (int32_t lanes : {0, 8, 16})
            for (auto rows : {std::pair<uint32_t, uint32_t>{0, h}, {1, h / 2}, {h / 2, h - h / 2}, {h - 1, 1}}) {
                // The buffer is reused, and clearing it keeps rows from an earlier range or lane
                // width from passing as this one's.
                std::memset(out.pixels, 0, out.byteSize);
                ForceX3EnlargeLanes(lanes);
                const int32_t ok = ReduceThreeToTwoSharpened(&big, rows.first, rows.second, &out, 0);
                ForceX3EnlargeLanes(-1);
                ASSERT_EQ(ok, 1);
                // The output starts at row 0 of out whatever the range, so row r is compared with
                // row rows.first + r of the whole picture.
                for (uint32_t r = 0; r < rows.second; ++r)
                    ASSERT_EQ(std::memcmp(out.Row(r), reference.Row(rows.first + r), size_t(w) * 8), 0)
                        << size.first << " x " << size.second << ", row " << rows.first + r << ", " << lanes;
            }
    }
}

TEST_F(TwoTimes, EqualsTheReferenceSteps) {
    // Odd sizes, one strip and several; the reference: the per-pixel
    // enlarger, CImageSize's box reduction and sharpening, fresh pictures.
    for (auto size : {std::pair<uint32_t, uint32_t>{5, 3}, {41, 131}, {66, 250}}) {
        OwnedBitmap64 src, fast, reference;
        FillPattern(&src, size.first, size.second, 5);
        C2XEnlarge a, b;
        a.m_pSource = b.m_pSource = &src;
        a.m_pTarget = &fast;
        b.m_pTarget = &reference;
        ASSERT_EQ(a.Run(), 1);
        // The switches act on the whole program, so they go on after the fast run has finished and
        // enclose only the reference run. The result is kept in ok and checked once both are off
        // again.
        ForceTwoTimesReference(true);
        ForceX3EnlargeBaseline(true);
        const int32_t ok = b.Run();
        ForceX3EnlargeBaseline(false);
        ForceTwoTimesReference(false);
        ASSERT_EQ(ok, 1);
        EXPECT_TRUE(SamePixels(fast, reference)) << size.first << " x " << size.second;
    }
}

}  // namespace

}  // namespace image_size_test
