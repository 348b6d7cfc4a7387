/*
 * Checks the descreening filter from its building blocks up to whole pictures. The Fourier and
 * cosine transforms are compared with directly summed formulas, then the spectrum filter is run on
 * hand-made coefficient planes, and last the complete operation runs on patterns, flat areas and a
 * synthetic dot screen. Results are judged in the 256 levels of the sRGB tables, which are shared
 * global state: a test that reads them before running the filter has to call BuildColourTables
 * first. Range 3 switches the spectrum filter off, which lets some tests look at the quantising
 * alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "engine/EngineFakes.h"
#include "filters/AutomationScheme.h"
#include "filters/Descreen.h"
#include "filters/support/FilterFixtures.h"
#include "filters/support/SchemeStepRun.h"
#include "imagecore/ColourPipeline.h"

using enginetest::FillPattern;
using enginetest::SamePixels;
using filtertest::FillFlat;
using filtertest::Pixel;

namespace {

// Runs the filter directly on the calling thread with a fresh operation. The parameter block is a
// local, which is enough because Run has returned before it goes out of scope.
int32_t RunDescreen(const Bitmap64& src, Bitmap64* dst, int32_t range, int32_t strength, int32_t lumaOnly = 0) {
    DescreenParams block;
    block.range = range;
    block.strength = strength;
    block.lumaOnly = lumaOnly;
    CDescreen op;
    op.m_pSource = const_cast<Bitmap64*>(&src);
    op.m_pTarget = dst;
    op.m_pParams = &block;
    return op.Run();
}

// A channel through the 256 levels of the 8-bit scale.
uint16_t Quantised(uint16_t v) { return SrgbToLinearTable[LinearToSrgbTable[v]]; }

// A picture in 8-bit levels: a smooth gradient under a dot screen of period 4.
void FillScreenedGradient(Bitmap64* b, uint32_t w, uint32_t h, double amplitude) {
    BuildColourTables();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The gradient climbs from 60 to just under 180, so a screen of amplitude 30 stays
            // within 30 .. 210 and the clamp below doesn't flatten any dots.
            const double base = 60 + 120.0 * (x + y) / (w + h);
            // Each cosine runs 1, 0, -1, 0, so the screen is nonzero only where x and y are both
            // even, with alternating sign.
            const double dots = amplitude * std::cos(M_PI * x / 2) * std::cos(M_PI * y / 2);
            const int level = int(std::lround(std::clamp(base + dots, 0.0, 255.0)));
            uint16_t* p = Pixel(*b, x, y);
            p[0] = p[1] = p[2] = SrgbToLinearTable[level];
            p[3] = uint16_t(1000 + x + y);
        }
}

// Energy of the dot screen in the sRGB levels of the green channel.
double ScreenEnergy(const Bitmap64& b) {
    // Correlates the picture with the pattern that FillScreenedGradient adds. Over a 4 x 4 block a
    // linear gradient cancels out, while a screen of amplitude 30 adds four times 30 = 120,
    // rounding aside.
    double sum = 0;
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            sum += LinearToSrgbTable[Pixel(b, x, y)[1]] * std::cos(M_PI * x / 2) * std::cos(M_PI * y / 2);
    // The sign is dropped, so a screen that came back inverted would count as well.
    return std::fabs(sum);
}

}  // namespace

TEST(DescreenTransform, FftMatchesNaiveDftAtEveryLength) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-100, 100);
    // Covers 8 to 512 points.
    for (int32_t l = 3; l <= 9; ++l) {
        const int32_t n = 1 << l;
        std::vector<FftComplex> in(n), out(n), back(n);
        for (auto& c : in)
            c = {value(rng), value(rng)};
        ASSERT_EQ(ComplexFft(in.data(), out.data(), l), 1);
        double norm = 0, worst = 0;
        for (int32_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0;
            for (int32_t t = 0; t < n; ++t)
                sum += std::complex<double>(in[t].re, in[t].im) * std::polar(1.0, -2 * M_PI * k * t / n);
            norm = std::max(norm, std::abs(sum));
            worst = std::max(worst, std::abs(sum - std::complex<double>(out[k].re, out[k].im)));
        }
        // The error limit is relative to the largest magnitude in the spectrum, since rounding
        // errors grow with the values and the length.
        EXPECT_LT(worst, 1e-5 * norm) << n;
        // The inverse must include the division by n, as its output is compared with the input
        // unscaled.
        ASSERT_EQ(InverseComplexFft(out.data(), back.data(), l), 1);
        for (int32_t t = 0; t < n; ++t)
            ASSERT_NEAR(back[t].re, in[t].re, 1e-9) << n;
    }
    // 1024 points are beyond the work buffers.
    std::vector<FftComplex> big(1024);
    // A length that is too large is refused with 0.
    EXPECT_EQ(ComplexFft(big.data(), big.data(), 10), 0);
    EXPECT_EQ(ForwardDct(nullptr, nullptr, 3), 0);
    EXPECT_EQ(PowerOfTwo(10), 1024.0);
    EXPECT_EQ(PowerOfTwo(-3), 0.125);
    EXPECT_EQ(PowerOfTwo(0), 1.0);
}

TEST(DescreenTransform, DctIsOrthonormalAndRoundTrips) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(0, 255);
    const int32_t n = 256;
    std::vector<double> x(n), coefficients(n), back(n);
    for (auto& v : x)
        v = value(rng);
    ASSERT_EQ(ForwardDct(x.data(), coefficients.data(), 8), 1);
    for (int32_t k : {0, 1, 17, 128, 255}) {
        double sum = 0;
        for (int32_t t = 0; t < n; ++t)
            sum += x[t] * std::cos(M_PI * k * (2 * t + 1) / (2.0 * n));
        // Orthonormal scaling: for n = 256 the constant term is weighted by 1/16 and the others by
        // the square root of 1/128.
        const double expected = sum * (k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n));
        // The added 1 keeps the tolerance from vanishing when the expected coefficient is close to
        // 0.
        EXPECT_NEAR(coefficients[k], expected, 1e-4 * (std::fabs(expected) + 1)) << k;
    }
    ASSERT_EQ(InverseDct(coefficients.data(), back.data(), 8), 1);
    for (int32_t t = 0; t < n; ++t)
        ASSERT_NEAR(back[t], x[t], 0.01) << t;

    DctPlane plane;
    ASSERT_EQ(plane.Create(8), 1);
    for (int32_t i = 0; i < n * n; ++i)
        plane.values[i] = value(rng);
    // Transform works in place, so the input has to be copied beforehand.
    std::vector<double> original(plane.values.get(), plane.values.get() + n * n);
    plane.Transform(true);
    plane.Transform(false);
    for (int32_t i = 0; i < n * n; ++i)
        ASSERT_NEAR(plane.values[i], original[i], 0.01) << i;
}

TEST(DescreenSpectrum, PeaksAreCutByStrength) {
    // Every magnitude 1 (signs alternating), a few peaks placed in bands of
    // their own; each case names a coefficient and its expected result.
    struct Peak {
        int32_t i, j;
        double value;
    };
    const auto filtered = [](int32_t range, int32_t strength, const std::vector<Peak>& peaks) {
        DctPlane plane;
        // EXPECT is used because an ASSERT can't stand in a lambda that returns a value.
        EXPECT_EQ(plane.Create(8), 1);
        for (int32_t i = 0; i < 256 * 256; ++i)
            plane.values[i] = (i & 1) ? -1.0 : 1.0;
        for (const Peak& p : peaks)
            plane.Row(p.i)[p.j] = p.value;
        // The parameters are set straight in the operation, as FilterSpectrum is called here
        // without Run.
        CDescreen op;
        op.m_params.range = range;
        op.m_params.strength = strength;
        EXPECT_EQ(op.FilterSpectrum(&plane), 1);
        std::vector<double> out;
        for (const Peak& p : peaks)
            out.push_back(plane.Row(p.i)[p.j]);
        return out;
    };
    // Strength 0: h = 3.5, removed above 6.3. Peaks of 5 and more lie above
    // four times the band's plain mean, so the robust mean stays 1.
    auto out = filtered(0, 0, {{0, 0, 500}, {85, 85, 50}, {100, 100, 7}, {120, 121, -6.5}, {140, 140, 6}, {160, 161, -5}});
    // The first two peaks lie in bands below the examined ones and stay. In the examined bands 7
    // and -6.5 exceed 6.3 and go, while 6 and -5 stay whole. Since -0.0 equals 0, the sign of a
    // removed peak isn't really compared.
    EXPECT_EQ(out, (std::vector<double>{500, 50, 0, -0.0, 6, -5}));

    // Strength 100: h = 1, removed above 1.8, divided by 1 + 10 (R - 1)
    // between; those peaks count into the robust mean of their band.
    const std::vector<Peak> gentle = {{100, 100, 1.5}, {120, 120, -1.7}, {140, 140, 1.9}, {160, 160, 0.5}};
    out = filtered(0, 100, gentle);
    double band[CDescreen::kBands];
    {
        // Rebuilds the magnitudes that the filter saw, so that the expected divisors use the same
        // band means, which the peaks lift slightly above 1.
        std::vector<double> magnitudes(256 * 256, 1.0);
        for (const Peak& p : gentle)
            magnitudes[p.i * 256 + p.j] = std::fabs(p.value);
        CDescreen::MeasureBands(magnitudes.data(), band);
    }
    // Only the first two peaks fall between the limits. With a band mean of about 1, 1.5 is
    // divided by about 6 and ends near 0.25, and -1.7 is divided by about 8 and ends near -0.21.
    for (size_t k = 0; k < 2; ++k) {
        const double r = std::fabs(gentle[k].value) / band[(gentle[k].i + gentle[k].j) / 2];
        EXPECT_NEAR(out[k], gentle[k].value / (1 + 10 * (r - 1)), 1e-12) << k;
    }
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0.5);

    // The lowest examined band follows the range; other ranges change nothing.
    EXPECT_EQ(filtered(1, 100, {{52, 52, 60}, {51, 51, 60}}), (std::vector<double>{0, 60}));
    // Range 2 reaches down to band 22, against band 52 for range 1.
    EXPECT_EQ(filtered(2, 100, {{22, 22, 60}, {21, 21, 60}}), (std::vector<double>{0, 60}));
    EXPECT_EQ(filtered(3, 100, {{200, 200, 60}}), (std::vector<double>{60}));
    // Strengths outside 0 .. 100 are taken as their nearest end.
    EXPECT_EQ(filtered(0, 1000, gentle), filtered(0, 100, gentle));
    EXPECT_EQ(filtered(0, -50, {{100, 100, 4.5}}), filtered(0, 0, {{100, 100, 4.5}}));
}

// A coefficient at row i, column j belongs to band (i + j) / 2. Band 100 has 403 of them, so the
// single 1e6 lifts its plain mean to about 2483; being far above four times that, it is left out
// and the mean returns to 2.
TEST(DescreenSpectrum, BandMeansIgnoreOutliers) {
    std::vector<double> magnitudes(256 * 256, 2.0);
    magnitudes[100 * 256 + 100] = 1e6;  // band 100
    double band[CDescreen::kBands];
    CDescreen::MeasureBands(magnitudes.data(), band);
    EXPECT_DOUBLE_EQ(band[100], 2.0);
    EXPECT_DOUBLE_EQ(band[0], 2.0);
    // Band 255 consists of the single coefficient in the last row and column.
    EXPECT_DOUBLE_EQ(band[255], 2.0);
    // No coefficient reaches band 256, so its mean is 0 and not the result of a division by zero.
    EXPECT_EQ(band[256], 0.0);
}

// No band is examined at range 3, so the strength of 50 has no effect.
TEST(Descreen, RangeThreeOnlyQuantisesAndAlphaStays) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 300, 120);
    ASSERT_EQ(RunDescreen(src, &dst, 3, 50), 1);
    ASSERT_EQ(dst.width, 300u);
    ASSERT_EQ(dst.height, 120u);
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            const uint16_t* s = Pixel(src, x, y);
            const uint16_t* d = Pixel(dst, x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(d[c], Quantised(s[c])) << x << "," << y;
            ASSERT_EQ(d[3], s[3]);
        }
}

TEST(Descreen, LumaOnlyLeavesTheChroma) {
    OwnedBitmap64 src, dst, expected;
    FillPattern(&src, 200, 90);
    ASSERT_EQ(RunDescreen(src, &dst, 3, 0, 1), 1);
    ASSERT_EQ(expected.CopyFrom(&src), 1);
    // The expected picture takes the same trip through YCbCr as the filter's, because the
    // conversion rounds too and a comparison with the source itself would fail on that. Channel 2
    // holds the luma and is the only one quantised.
    expected.ToYCbCr();
    for (size_t i = 0; i < size_t(200) * 90; ++i)
        expected.pixels[i * 4 + 2] = Quantised(expected.pixels[i * 4 + 2]);
    expected.FromYCbCr();
    EXPECT_TRUE(SamePixels(expected, dst));
}

TEST(Descreen, DotScreenLosesItsEnergy) {
    OwnedBitmap64 src, dst;
    FillScreenedGradient(&src, 400, 300, 30);
    ASSERT_EQ(RunDescreen(src, &dst, 0, 60), 1);
    const double before = ScreenEnergy(src), after = ScreenEnergy(dst);
    EXPECT_LT(after, 0.2 * before) << before << " " << after;
    // The gradient itself survives.
    double drift = 0;
    OwnedBitmap64 smooth;
    FillScreenedGradient(&smooth, 400, 300, 0);
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 400; ++x) {
            // Compared with the same gradient without dots. The untreated screen has a deviation
            // of 30 at one pixel in four, a mean of 7.5 levels, so the limit of 3 can't be met by
            // leaving it in.
            drift += std::abs(LinearToSrgbTable[Pixel(dst, x, y)[1]] - LinearToSrgbTable[Pixel(smooth, x, y)[1]]);
            ASSERT_EQ(Pixel(dst, x, y)[3], Pixel(src, x, y)[3]);
        }
    EXPECT_LT(drift / (400 * 300), 3.0);
}

TEST(Descreen, EveryWidthAndShortHeightStaysInside) {
    // Narrow pictures need more than one reflection; a single column has none.
    for (uint32_t w : {1u, 2u, 50u, 112u, 150u, 193u, 200u, 208u, 300u})
        for (uint32_t h : {1u, 7u, 255u}) {
            OwnedBitmap64 flat, out;
            BuildColourTables();
            FillFlat(&flat, w, h, SrgbToLinearTable[140], 777);
            ASSERT_EQ(RunDescreen(flat, &out, 0, 100), 1) << w << "x" << h;
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                // A flat picture has nothing to remove, so level 140 must return exactly, right up
                // to the borders.
                ASSERT_EQ(out.pixels[i * 4 + 1], SrgbToLinearTable[140]) << w << "x" << h << " " << i;
                ASSERT_EQ(out.pixels[i * 4 + 3], 777);
            }
            OwnedBitmap64 noisy;
            FillPattern(&noisy, w, h, w + h);
            // For the noisy picture only success is required. The target still holds the flat
            // result, so this run also covers writing to a bitmap already in use.
            ASSERT_EQ(RunDescreen(noisy, &out, 0, 100), 1) << w << "x" << h;
        }
}

TEST(Descreen, SchemeStepStoresTheBlockVerbatim) {
    OwnedBitmap64 src, direct, viaScheme;
    FillScreenedGradient(&src, 260, 80, 25);
    ASSERT_EQ(RunDescreen(src, &direct, 1, 70), 1);
    // lumaOnly keeps its default here while the direct run sets it to 0, so the two pictures match
    // only if both mean the same.
    DescreenParams block;
    block.range = 1;
    block.strength = 70;
    ASSERT_EQ(filtertest::RunLongBlockStep(kStepDescreen, block, 24, 0x7F, &src, &viaScheme), 1);
    EXPECT_TRUE(SamePixels(direct, viaScheme));
}

using DescreenWorkers = enginetest::EngineWithWorkers<8>;

TEST_F(DescreenWorkers, SameBytesWithAndWithoutStripWorkers) {
    OwnedBitmap64 src, strips, single;
    FillScreenedGradient(&src, 330, 700, 20);
    ASSERT_EQ(RunDescreen(src, &strips, 0, 80), 1);
    // The second run has no strip workers, and how the 700 rows were divided must not show in a
    // single byte.
    Restart(0);
    ASSERT_EQ(RunDescreen(src, &single, 0, 80), 1);
    EXPECT_TRUE(SamePixels(single, strips));
}
