// Noise reduction: the parameters of the strength and mode, the pictures left
// alone, the edge analysis, where the block pass writes, how much noise it
// removes, and the same bytes with any number of strip workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/NoiseReduction.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/GeometryFixtures.h"
#include "filters/support/RunFilter.h"
#include "filters/support/StoredBlock.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::Pixel;
using filtertest::RunFilter;
using filtertest::RunFilterOf;

namespace {

// Checks a noise filter on pictures of four 16-bit channels, mainly by comparing two runs that
// must agree or differ in a known way. The helpers build a smooth gradient, add repeatable noise
// and measure the error left after filtering. Some tests drive CNoiseReduction by hand, and there
// the order matters: fill m_work, convert it, take its channel 2 as m_luma, run AnalyseEdges, and
// only then match blocks. ReferenceBlock is a slow second implementation of that last stage,
// working on the object's own planes and settings. An object keeps settings from one run to the
// next, so cases that must not affect each other each construct their own.
NoiseReductionParams Noise(int32_t strength, uint8_t mode, int32_t chroma = 0, int32_t skipLuma = 0) {
    NoiseReductionParams p;
    p.strength = strength;
    p.mode = mode;
    p.chroma = chroma;
    p.skipLuma = skipLuma;
    return p;
}

// A smooth colour gradient, and the same with noise of about `sigma` added
// to every channel.
void FillGradient(Bitmap64* b, uint32_t w, uint32_t h) {
    // ASSERT_EQ returns only from this helper, so the calling test goes on after a failed Create.
    // The slopes keep the largest picture used here far below 65535, so no channel wraps when it
    // is narrowed to 16 bits.
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = Pixel(*b, x, y);
            p[0] = uint16_t(8000 + 30 * x);
            p[1] = uint16_t(10000 + 40 * y + 10 * x);
            p[2] = uint16_t(12000 + 25 * x + 20 * y);
            p[3] = 0xFFFF;
        }
}

// The seed fixes the whole sequence, so two calls with equal arguments give the same noise. The
// generator relies on 32-bit unsigned wrap-around, and dropping the low 8 bits leaves a 24-bit
// fraction in 0 .. 1, with 1 excluded.
void AddNoise(Bitmap64* b, int32_t sigma, uint32_t seed = 7) {
    uint32_t s = seed;
    auto uniform = [&s] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    // One draw is shared by the three colour channels of a pixel, so differences between its
    // channels survive unless a value is clamped. Four uniforms have a variance of 4/12 and a
    // deviation of 0.577, which the factor 1.732 brings to 1 before sigma scales it. The offset
    // can never exceed about 3.46 sigma.
    for (size_t i = 0; i < size_t(b->width) * b->height; ++i) {
        // The sum of four uniforms is close enough to a Gaussian.
        const double n = (uniform() + uniform() + uniform() + uniform() - 2.0) * sigma * 1.732;
        for (int c = 0; c < 3; ++c) {
            const double v = b->pixels[i * 4 + c] + n;
            b->pixels[i * 4 + c] = uint16_t(std::clamp(v, 0.0, 65535.0));
        }
    }
}

// Both pictures must have the same size, since only the bounds of `a` are checked, and must be
// larger than twice the border, or n stays 0 and the result is not a number. Adding the border to
// the coordinate, rather than subtracting it from the size, avoids unsigned underflow.
double RmsError(const Bitmap64& a, const Bitmap64& b, uint32_t border) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = border; y + border < a.height; ++y)
        for (uint32_t x = border; x + border < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(Pixel(a, x, y)[c]) - Pixel(b, x, y)[c];
                sum += d * d;
                ++n;
            }
    return std::sqrt(sum / double(n));
}

// The block matching written plainly: candidates one by one, rows top down
// and columns left to right, each distance summed in full, a candidate taken
// below the limit and placed after equal distances.
void ReferenceBlock(CNoiseReduction& op, int32_t x, int32_t y) {
    // m_work always has the full size, while m_luma and m_edges may have been halved, so each
    // needs its own row length.
    const int64_t w = op.m_work.width, lw = op.m_luma.width, lh = op.m_luma.height;
    const bool half = op.m_params.mode == kNoiseModeHalf;
    // In half mode the search is centred on the halved position, yet the block itself still comes
    // from the full-size picture: five full-size pixels are compared with five halved ones.
    const int64_t a = half ? x / 2 : x, b = half ? y / 2 : y, s = op.m_nSearch;
    auto luma = [&](int64_t px, int64_t py) { return int64_t(op.m_work.pixels[(py * w + px) * 4 + 2]); };
    auto edge = [&](int64_t px, int64_t py) { return int64_t(op.m_work.pixels[(py * w + px) * 4 + 3]); };
    // The block's own luma and edges, read once: the sanitizer builds check every read of this test code.
    int64_t blockLuma[25], blockEdge[25];
    for (int64_t k = 0; k < 5; ++k)
        for (int64_t j = 0; j < 5; ++j) {
            blockLuma[k * 5 + j] = luma(x + j, y + k);
            blockEdge[k * 5 + j] = edge(x + j, y + k);
        }
    std::vector<std::tuple<int64_t, int64_t, int64_t>> list;  // distance, cx, cy
    list.reserve(size_t(op.m_nMatches) + 1);
    // Until the list is full, the fixed limit decides which candidates enter. After that the worst
    // kept distance takes over, so a late candidate that only equals it is refused and the earlier
    // one stays.
    int64_t limit = op.m_nSadLimit;
    // The upper ends are exclusive, so a radius of 3 tries offsets -3 to 2. The bound of size
    // minus 5 keeps all five rows and columns of a candidate inside the plane.
    for (int64_t cy = std::max<int64_t>(b - s, 0); cy < std::min(b + s, lh - 5); ++cy)
        for (int64_t cx = std::max<int64_t>(a - s, 0); cx < std::min(a + s, lw - 5); ++cx) {
            // The exclusion is a diamond around the block's own position: 0 skips just that
            // position, 1 also its four direct neighbours. Without it the block would match itself
            // at or near distance 0 and take the largest weight.
            if (std::abs(cx - a) + std::abs(cy - b) <= op.m_nExclusion)
                continue;
            int64_t d = 0;
            for (int64_t k = 0; k < 5; ++k) {
                const uint16_t* lr = op.m_luma.pixels + (cy + k) * lw + cx;
                const uint16_t* er = op.m_edges.pixels + (cy + k) * lw + cx;
                for (int64_t j = 0; j < 5; ++j) {
                    const int64_t dl = blockLuma[k * 5 + j] - lr[j], de = blockEdge[k * 5 + j] - er[j];
                    d += (dl < 0 ? -dl : dl) + (de < 0 ? -de : de);
                }
            }
            if (d >= limit)
                continue;
            auto at = list.begin();
            while (at != list.end() && std::get<0>(*at) <= d)
                ++at;
            // Inserting behind equal distances keeps scan order among ties. That order matters,
            // because pop_back then drops the latest of the equals.
            list.insert(at, {d, cx, cy});
            if (int32_t(list.size()) > op.m_nMatches)
                list.pop_back();
            if (int32_t(list.size()) == op.m_nMatches)
                limit = std::get<0>(list.back());
        }
    if (list.empty())
        return;
    // The list is sorted, so its ends are the smallest and largest distance. No m exceeds dmax,
    // hence the unsigned subtraction below cannot wrap. With distances from 1000 to 3000 the
    // nearest match weighs 3001 / 100 + 1 = 31 and the farthest 1001 / 100 + 1 = 11. The added 1
    // keeps the total above zero.
    const uint64_t dmin = std::get<0>(list.front()), dmax = std::get<0>(list.back());
    std::vector<uint64_t> weight;
    weight.reserve(list.size());
    uint64_t total = 0;
    for (const auto& m : list) {
        weight.push_back((dmin + dmax + 1 - std::get<0>(m)) / 100 + 1);
        total += weight.back();
    }
    // The block's own pixel joins the average with the weight of the best match, so that weight is
    // counted twice in the divisor.
    total += weight[0];
    std::vector<uint16_t> out;
    for (int64_t m = op.m_nInner; m <= 4 - op.m_nInner; ++m)
        for (int64_t i = op.m_nInner; i <= 4 - op.m_nInner; ++i) {
            const int64_t cv = luma(x + i, y + m);
            uint64_t sum = uint64_t(cv) * weight[0];
            for (size_t k = 0; k < list.size(); ++k)
                sum += weight[k] * op.m_luma.pixels[(std::get<2>(list[k]) + m) * lw + std::get<1>(list[k]) + i];
            const int64_t avg = uint16_t(sum / total);
            // Strong edges take less of the average. Edge 0 gives f = 256 and a mix of 100
            // percent; from 10240 upwards f is 0 and the mix is m_nEdgeBlend. With edge 5120 and a
            // blend of 40, f is 128 and the mix (12800 + 5120) >> 8 = 70, so a pixel of 1000 with
            // an average of 1250 becomes 1175.
            const int64_t f = std::clamp<int64_t>(256 - edge(x + i, y + m) / 40, 0, 256);
            const int64_t mix = (f * 100 + (256 - f) * op.m_nEdgeBlend) >> 8;
            out.push_back(uint16_t(cv + (mix * (avg - cv)) / 100));
        }
    // Results go into m_work only, while the candidates in m_luma stay unfiltered. Neighbouring
    // blocks overlap in their margins, so a later block reads values written here, and the order
    // in which blocks are visited is part of the result.
    size_t q = 0;
    for (int64_t m = op.m_nInner; m <= 4 - op.m_nInner; ++m)
        for (int64_t i = op.m_nInner; i <= 4 - op.m_nInner; ++i)
            op.m_work.pixels[((y + m) * w + x + i) * 4 + 2] = out[q++];
}

}  // namespace

// The expected values lie on straight lines: strength 50 gives 50 / 10 + 1 = 6 matches, and an
// edge blend halfway between 40 and 100, which is 70.
TEST(NoiseReduction, ParametersFollowTheStrength) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 12, 12);
    // strength, P1 .. P4; strengths outside 0 .. 100 are clamped.
    const std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t> cases[] = {
        {0, 1, 3, 3000, 40},      {50, 6, 6, 10000, 70},   {100, 11, 9, 17000, 100},
        {-20, 1, 3, 3000, 40},    {250, 11, 9, 17000, 100}, {INT32_MIN, 1, 3, 3000, 40},
    };
    for (const auto& [a, p1, p2, p3, p4] : cases) {
        CNoiseReduction op;
        const NoiseReductionParams p = Noise(a, 1);
        ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
        EXPECT_EQ(op.m_nMatches, p1) << a;
        EXPECT_EQ(op.m_nChromaRadius, p2) << a;
        EXPECT_EQ(op.m_nChromaLimit, p3) << a;
        EXPECT_EQ(op.m_nEdgeBlend, p4) << a;
    }
}

// Each row needs a fresh object because mode 1 inherits its settings; on a reused one the second
// row would show what mode 0 left. Mode 9 stands for an unlisted mode and must end up with the
// same values as mode 1.
TEST(NoiseReduction, ModeSettingsAndTheirPersistence) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 12, 12);
    // mode, inner margin, exclusion, search radius on a fresh object.
    const std::tuple<uint8_t, int32_t, int32_t, int32_t> cases[] = {
        {0, 2, 1, 3}, {1, 1, 1, 4}, {2, 2, 0, 2}, {9, 1, 1, 4},
    };
    for (const auto& [mode, l, e, s] : cases) {
        CNoiseReduction op;
        const NoiseReductionParams p = Noise(30, mode);
        ASSERT_EQ(RunFilter(&op, src, &dst, &p), 1);
        EXPECT_EQ(op.m_nInner, l) << int(mode);
        EXPECT_EQ(op.m_nExclusion, e) << int(mode);
        EXPECT_EQ(op.m_nSearch, s) << int(mode);
    }
    // Mode 1 keeps what an earlier run of the same object set.
    CNoiseReduction op;
    const NoiseReductionParams fine = Noise(30, 0), blocks = Noise(30, 1);
    ASSERT_EQ(RunFilter(&op, src, &dst, &fine), 1);
    ASSERT_EQ(RunFilter(&op, src, &dst, &blocks), 1);
    // A fresh object would have 1 and 4 here; 2 and 3 are what the mode 0 run left behind.
    EXPECT_EQ(op.m_nInner, 2);
    EXPECT_EQ(op.m_nSearch, 3);
}

// A picture of 255 by 255 must come back unchanged, but one side of 256 is enough for filtering,
// even at a height of 10. Flat grey does pass through the filter, and it must survive both the
// colour conversion and the averaging exactly.
TEST(NoiseReduction, SmallPicturesAndFlatGreyStayAsTheyAre) {
    OwnedBitmap64 small;
    FillPattern(&small, 255, 255);
    for (uint8_t mode : {0, 1, 2}) {
        OwnedBitmap64 dst;
        ASSERT_EQ(RunFilterOf<CNoiseReduction>(small, &dst, Noise(80, mode, 1)), 1);
        EXPECT_TRUE(SamePixels(small, dst)) << int(mode);
    }
    OwnedBitmap64 wide, grey;
    FillPattern(&wide, 256, 10);
    filtertest::FillFlat(&grey, 300, 200, 23456);
    for (uint8_t mode : {0, 1, 2}) {
        OwnedBitmap64 dst;
        ASSERT_EQ(RunFilterOf<CNoiseReduction>(wide, &dst, Noise(80, mode)), 1);
        EXPECT_FALSE(SamePixels(wide, dst)) << int(mode);
        ASSERT_EQ(RunFilterOf<CNoiseReduction>(grey, &dst, Noise(80, mode, 1)), 1);
        EXPECT_TRUE(SamePixels(grey, dst)) << int(mode);
    }
}

TEST(NoiseReduction, EdgeAnalysisFindsDirectionsAndSmoothsAlongThem) {
    // A vertical step, a horizontal ramp and a horizontal step: each is
    // smoothed only along itself, so none changes; the strength is the
    // difference of the three pixels on either side.
    struct Case {
        uint16_t (*luma)(uint32_t x, uint32_t y);
        uint32_t x, y;
        uint16_t strength;
    };
    // The steps work out as 3 * (5000 - 1000) = 12000 and, on the ramp, 3 * (600 - 400) = 600. The
    // last case would reach 3 * 60000 = 180000 and must saturate at 65535 instead of wrapping.
    const Case cases[] = {
        {[](uint32_t x, uint32_t) { return uint16_t(x < 4 ? 1000 : 5000); }, 4, 3, 12000},
        {[](uint32_t x, uint32_t) { return uint16_t(100 * x); }, 5, 5, 600},
        {[](uint32_t, uint32_t y) { return uint16_t(y < 5 ? 60000 : 0); }, 2, 5, 65535},
    };
    for (const Case& c : cases) {
        CNoiseReduction op;
        ASSERT_EQ(op.m_luma.Create(9, 8), 1);
        ASSERT_EQ(op.m_work.Create(9, 8), 1);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 9; ++x) {
                op.m_luma.Row(y)[x] = c.luma(x, y);
                uint16_t* p = Pixel(op.m_work, x, y);
                p[0] = p[1] = 32768;
                p[2] = c.luma(x, y);
                p[3] = 0xABCD;
            }
        ASSERT_EQ(op.AnalyseEdges(), 1);
        EXPECT_EQ(op.m_edges.Row(c.y)[c.x], c.strength);
        EXPECT_EQ(Pixel(op.m_work, c.x, c.y)[3], c.strength);
        EXPECT_EQ(Pixel(op.m_work, 0, 0)[3], 0xABCD);  // borders keep their alpha
        EXPECT_EQ(op.m_edges.Row(0)[0], 0);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 9; ++x)
                ASSERT_EQ(op.m_luma.Row(y)[x], c.luma(x, y)) << x << "," << y;
    }
}

TEST(NoiseReduction, SkipLumaChangesOnlyTheEdgeSmoothing) {
    OwnedBitmap64 src, skipped, full;
    FillGradient(&src, 300, 260);
    AddNoise(&src, 1500);
    ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &skipped, Noise(60, 1, 0, 1)), 1);
    // The same by hand: the luma-chroma copy, the edge analysis, and back.
    CNoiseReduction op;
    ASSERT_EQ(op.m_work.CopyFrom(&src), 1);
    // The conversion must come before FromChannel, because channel 2 holds the luma only
    // afterwards.
    op.m_work.ToYCbCr();
    ASSERT_EQ(op.m_luma.FromChannel(&op.m_work, 2), 1);
    ASSERT_EQ(op.AnalyseEdges(), 1);
    OwnedBitmap64 expected;
    ASSERT_EQ(expected.CopyFrom(&src), 1);
    // AnalyseEdges has put edge strengths into the fourth channel of m_work, so just three
    // channels are copied and the fourth keeps the source's values.
    for (size_t i = 0; i < size_t(300) * 260; ++i)
        std::memcpy(expected.pixels + i * 4, op.m_work.pixels + i * 4, 3 * sizeof(uint16_t));
    expected.FromYCbCr();
    EXPECT_TRUE(SamePixels(expected, skipped));
    ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &full, Noise(60, 1)), 1);
    EXPECT_FALSE(SamePixels(full, skipped));
}

TEST(NoiseReduction, BlockPassWritesOnlyInnerPixelsAwayFromTheLastRows) {
    // Heights whose last strip is one to three rows long: no block may reach
    // the picture's last rows.
    for (uint32_t h : {260u, 289u, 290u, 291u}) {
        OwnedBitmap64 src;
        FillGradient(&src, 270, h);
        AddNoise(&src, 2500, h);
        for (uint8_t mode : {0, 1, 2}) {
            OwnedBitmap64 skipped, done;
            // Both runs share everything up to the block pass, so any pixel that differs between
            // them was written by that pass.
            ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &skipped, Noise(70, mode, 0, 1)), 1);
            ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &done, Noise(70, mode)), 1);
            // The stride equals the width of the inner area, so the inner areas join without gaps
            // or overlap. For a side of 270 the last block starts at 264, making columns 1 to 267
            // writable with a margin of 1, and 2 to 266 with a margin of 2.
            const uint32_t l = mode == 1 ? 1 : 2, stride = 5 - 2 * l;
            // Whether each column or row lies among some block's inner pixels.
            auto inner = [&](uint32_t side) {
                std::vector<char> in(side, 0);
                for (uint32_t b = 0; b + 5 < side; b += stride)
                    for (uint32_t v = b + l; v <= b + 4 - l; ++v)
                        in[v] = 1;
                return in;
            };
            const std::vector<char> innerX = inner(270), innerY = inner(h);
            size_t changed = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < 270; ++x) {
                    const bool same = std::memcmp(Pixel(skipped, x, y), Pixel(done, x, y), 8) == 0;
                    changed += !same;
                    if (!innerX[x] || !innerY[y]) {
                        ASSERT_TRUE(same) << "mode " << int(mode) << " at " << x << "," << y << " of " << h;
                    }
                }
            // Without a lower bound on the changes, a block pass that did nothing would satisfy
            // the check above.
            EXPECT_GT(changed, size_t(270) * h / 4) << int(mode);
        }
    }
}

TEST(NoiseReduction, NoiseFallsWellBelowItsLevel) {
    OwnedBitmap64 clean, noisy;
    FillGradient(&clean, 320, 280);
    FillGradient(&noisy, 320, 280);
    AddNoise(&noisy, 1200);
    // The border of 8 leaves out the rim that the block pass never writes, where the noise would
    // remain and blur the comparison.
    const double before = RmsError(clean, noisy, 8);
    for (uint8_t mode : {0, 1, 2}) {
        for (int32_t chroma : {0, 1}) {
            OwnedBitmap64 out;
            ASSERT_EQ(RunFilterOf<CNoiseReduction>(noisy, &out, Noise(100, mode, chroma)), 1);
            const double after = RmsError(clean, out, 8);
            EXPECT_LT(after, before * (chroma ? 0.5 : 0.8)) << int(mode) << " chroma " << chroma;
        }
    }
}

TEST(NoiseReduction, BlockMatchingFollowsThePlainRule) {
    // One strip (no second pass): every block in order as written plainly.
    // Few distinct levels make many equal distances.
    OwnedBitmap64 random, levels;
    FillPattern(&random, 517, 90);
    FillPattern(&levels, 433, 80, 5);
    // Every channel becomes 20000, 23000 or 26000, which makes the tie rules of the matching
    // decide many results.
    for (size_t i = 0; i < size_t(433) * 80 * 4; ++i)
        levels.pixels[i] = uint16_t(20000 + (levels.pixels[i] % 3) * 3000);
    for (const Bitmap64* src : {static_cast<const Bitmap64*>(&random), static_cast<const Bitmap64*>(&levels)}) {
        for (uint8_t mode : {0, 1, 2}) {
            OwnedBitmap64 dst;
            // Chroma stays 0 because ReferenceBlock reproduces the luma work only.
            const NoiseReductionParams p = Noise(77, mode);
            ASSERT_EQ(RunFilterOf<CNoiseReduction>(*src, &dst, p), 1);
            CNoiseReduction op;
            op.m_params = p;
            op.SetParameters();
            ASSERT_EQ(op.m_work.CopyFrom(src), 1);
            op.m_work.ToYCbCr();
            ASSERT_EQ(op.m_luma.FromChannel(&op.m_work, 2), 1);
            ASSERT_EQ(op.AnalyseEdges(), 1);
            if (mode == kNoiseModeHalf) {
                // Halving has to follow AnalyseEdges, which needs the full-size luma. The
                // full-size edge strengths remain available in the fourth channel of m_work.
                ASSERT_TRUE(HalvePlane16(&op.m_edges) && HalvePlane16(&op.m_luma));
            }
            const int32_t w = int32_t(src->width), h = int32_t(src->height), s = 5 - 2 * op.m_nInner;
            for (int32_t y = 0; y < h - 5; y += s)
                for (int32_t x = 0; x < w - 5; x += s)
                    ReferenceBlock(op, x, y);
            OwnedBitmap64 expected;
            ASSERT_EQ(expected.CopyFrom(src), 1);
            for (size_t i = 0; i < size_t(w) * h; ++i)
                std::memcpy(expected.pixels + i * 4, op.m_work.pixels + i * 4, 3 * sizeof(uint16_t));
            expected.FromYCbCr();
            EXPECT_TRUE(SamePixels(expected, dst)) << int(mode) << " " << w;
        }
    }
}

TEST(NoiseReduction, VectorAndPlainDistancesAgree) {
    OwnedBitmap64 src;
    FillGradient(&src, 301, 150);
    AddNoise(&src, 3000);
    for (uint8_t mode : {0, 1, 2}) {
        OwnedBitmap64 vector, plain;
        const NoiseReductionParams p = Noise(77, mode);
        CNoiseReduction a, b;
        // This flag is the sole difference between the two objects, so unequal pictures would
        // point to the distance computation.
        b.m_bVectorRows = 0;
        ASSERT_EQ(RunFilter(&a, src, &vector, &p), 1);
        ASSERT_EQ(RunFilter(&b, src, &plain, &p), 1);
        EXPECT_TRUE(SamePixels(vector, plain)) << int(mode);
    }
}

TEST(NoiseReduction, HalvePlane) {
    OwnedPlane16 plane;
    ASSERT_EQ(plane.Create(5, 3), 1);
    // Each output is the mean of a 2 by 2 group, here 12000 / 4 = 3000 and 20000 / 4 = 5000. The
    // odd fifth column and third row are dropped.
    for (uint32_t i = 0; i < 15; ++i)
        plane.pixels[i] = uint16_t(1000 * i);
    ASSERT_EQ(HalvePlane16(&plane), 1);
    ASSERT_EQ(plane.width, 2u);
    ASSERT_EQ(plane.height, 1u);
    EXPECT_EQ(plane.pixels[0], (0 + 1000 + 5000 + 6000) / 4);
    EXPECT_EQ(plane.pixels[1], (2000 + 3000 + 7000 + 8000) / 4);
    // A side of 1 stays 1 instead of becoming 0, so 2 by 1 turns into 1 by 1.
    ASSERT_EQ(HalvePlane16(&plane), 1);
    EXPECT_EQ(plane.width, 1u);
    EXPECT_EQ(plane.height, 1u);
}

TEST(NoiseReduction, StoredBlockIsReadToItsOwnSize) {
    OwnedBitmap64 src, direct, stored;
    FillGradient(&src, 280, 120);
    AddNoise(&src, 1000);
    ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &direct, Noise(40, 1, 1)), 1);
    CNoiseReduction op;
    ASSERT_EQ(filtertest::RunStoredBlock(&op, src, &stored, Noise(40, 1, 1), 12, 0xEE), 1);
    EXPECT_TRUE(SamePixels(direct, stored));
}

using NoiseWorkers = enginetest::EngineWithWorkers<8>;

TEST_F(NoiseWorkers, SameBytesWithAnyStripWorkersAndOnEveryRun) {
    OwnedBitmap64 src;
    FillGradient(&src, 300, 230);  // three strips
    AddNoise(&src, 2000);
    const NoiseReductionParams blocks[] = {Noise(50, 1), Noise(90, 0), Noise(30, 2, 1)};
    std::vector<OwnedBitmap64> first(std::size(blocks));
    // These reference pictures are made before the first Restart, so every later worker count,
    // including 0, is compared with the same set.
    for (size_t i = 0; i < std::size(blocks); ++i)
        ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &first[i], blocks[i]), 1);
    for (int workers : {8, 1, 0}) {
        Restart(workers);
        for (size_t i = 0; i < std::size(blocks); ++i) {
            OwnedBitmap64 again;
            ASSERT_EQ(RunFilterOf<CNoiseReduction>(src, &again, blocks[i]), 1);
            EXPECT_TRUE(SamePixels(first[i], again)) << i << " with " << workers << " workers";
        }
    }
}
