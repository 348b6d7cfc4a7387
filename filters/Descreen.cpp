/*
 * Removes regular dot patterns by damping outstanding peaks in the cosine spectrum of 256 x 256
 * tiles. ProcessStrip copies its input to the output, then walks tiles from left to right: it
 * loads encoded levels into DctPlanes, transforms them, lets FilterSpectrum cut the peaks against
 * the means from MeasureBands, transforms back and stores the result. The DCTs run through
 * ComplexFft at twice their length, with twiddles, rotations and bit-reversed indices from tables
 * built on first use. Neighbouring tiles share 64 columns, and a tile reads what its left
 * neighbour has already written, so the order of the tiles affects the result.
 */
#include "filters/Descreen.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imagecore/ColourPipeline.h"

namespace {

// The rounded circle constants the transform has always used; results depend
// on them in the last digits.
constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;

constexpr int32_t kFftMax = 1 << kFftMaxLog2;
constexpr int32_t kDctMaxLog2 = kFftMaxLog2 - 1;
constexpr int32_t kDctMax = 1 << kDctMaxLog2;

// Twiddles of the 512-point FFT; a shorter FFT of n points takes every
// (512 / n)-th one, which is the same value as its own (the ratio is a power
// of two, so i / n is exact either way).
struct Twiddles {
    // Half a circle is enough, because a butterfly stage of m points uses the angles of k = 0 .. m
    // / 2 - 1.
    FftComplex w[kFftMax / 2];
    Twiddles() {
        for (int32_t i = 0; i < kFftMax / 2; ++i) {
            const double a = -kTwoPi * double(i) / double(kFftMax);
            w[i] = {std::cos(a), std::sin(a)};
        }
    }
};

const Twiddles& FftTwiddles() {
    static const Twiddles table;
    return table;
}

// cos and sin of theta_k = pi k / (2N) for every DCT length.
struct DctAngles {
    // The first index is the log2 of the DCT length, the second is k; entries from k = 2^l on stay
    // unset and must not be read.
    FftComplex rot[kDctMaxLog2 + 1][kDctMax];
    DctAngles() {
        for (int32_t l = 0; l <= kDctMaxLog2; ++l) {
            const int32_t n = 1 << l;
            for (int32_t k = 0; k < n; ++k) {
                const double theta = kPi * double(k) / double(2 * n);
                rot[l][k] = {std::cos(theta), std::sin(theta)};
            }
        }
    }
};

const DctAngles& DctRotations() {
    static const DctAngles table;
    return table;
}

// Every index with its bits reversed, for each FFT length.
struct BitReversedIndex {
    // For 8 points (l = 3) index 1 (001) maps to 4 (100) and index 6 (110) to 3 (011).
    uint16_t index[kFftMaxLog2 + 1][kFftMax];
    BitReversedIndex() {
        for (int32_t l = 0; l <= kFftMaxLog2; ++l)
            for (uint32_t i = 0; i < (1u << l); ++i) {
                uint32_t r = 0;
                for (int32_t b = 0; b < l; ++b)
                    r |= ((i >> b) & 1u) << (l - 1 - b);
                index[l][i] = uint16_t(r);
            }
    }
};

const BitReversedIndex& BitReversal() {
    static const BitReversedIndex table;
    return table;
}

// Mirrors a column index into 0 .. width - 1 without repeating the edge
// column, as often as needed; a picture one column wide has only column 0.
int32_t ReflectColumn(int32_t j, int32_t width) {
    // One column would make the period 0, and the remainder below would divide by it.
    if (width <= 1)
        return 0;
    // A width of 5 gives a period of 8: column -1 becomes 7 and then 1, and column 5 becomes 3.
    const int32_t period = 2 * (width - 1);
    j %= period;
    // The remainder takes the sign of j in C++, so columns left of the picture need one period
    // added.
    if (j < 0)
        j += period;
    return j < width ? j : period - j;
}

}  // namespace

double PowerOfTwo(int32_t exponent) {
    const bool negative = exponent < 0;
    // Negated as unsigned, because the smallest int32_t has no positive counterpart. Each set bit
    // of e then multiplies in one squared base: 5 (101) gives 2 * 16 = 32.
    uint32_t e = negative ? 0u - uint32_t(exponent) : uint32_t(exponent);
    double result = 1.0, base = 2.0;
    while (e) {
        if (e & 1)
            result *= base;
        base *= base;
        e >>= 1;
    }
    return negative ? 1.0 / result : result;
}

int ComplexFft(const FftComplex* input, FftComplex* output, int32_t log2) {
    if (!input || !output || log2 < 0 || log2 > kFftMaxLog2)
        return 0;
    const int32_t n = 1 << log2;
    const FftComplex* w = FftTwiddles().w;
    // Decimation in frequency in place: each butterfly reads only the two
    // values it writes.
    FftComplex q[kFftMax];
    // The work happens in this local copy, which is what lets input and output be the same array.
    std::copy(input, input + n, q);
    // The stages down to blocks of 8; blocks of 4 and 2 follow unrolled.
    for (int32_t s = 0; s + 2 < log2; ++s) {
        const int32_t m = n >> s, half = m / 2;
        // Scales the step to the shared 512-point table: for n = 8 at stage 0 it is 64, so k = 1
        // picks w[64], an eighth of a turn.
        const int32_t wStep = (kFftMax / n) << s;
        for (int32_t o = 0; o < n; o += m) {
            FftComplex* lo = q + o;
            FftComplex* hi = lo + half;
            // The first twiddle is exactly 1.
            const FftComplex a0 = lo[0], b0 = hi[0];
            lo[0] = {a0.re + b0.re, a0.im + b0.im};
            hi[0] = {a0.re - b0.re, a0.im - b0.im};
            for (int32_t k = 1; k < half; ++k) {
                const FftComplex a = lo[k], b = hi[k];
                const FftComplex t = w[k * wStep];
                const double dr = a.re - b.re, di = a.im - b.im;
                lo[k] = {a.re + b.re, a.im + b.im};
                // The difference times the twiddle, written out as a complex product.
                hi[k] = {dr * t.re - di * t.im, dr * t.im + di * t.re};
            }
        }
    }
    if (log2 > 1) {
        // Blocks of 4: twiddles 1 and w[n / 4].
        const FftComplex t = w[kFftMax / 4];
        // With the rounded circle constant this twiddle is not exactly (0, -1), so the full
        // product is kept; swapping the parts instead would change the last digits.
        for (int32_t o = 0; o < n; o += 4) {
            const FftComplex a0 = q[o], a1 = q[o + 1], b0 = q[o + 2], b1 = q[o + 3];
            const double dr = a1.re - b1.re, di = a1.im - b1.im;
            q[o] = {a0.re + b0.re, a0.im + b0.im};
            q[o + 1] = {a1.re + b1.re, a1.im + b1.im};
            q[o + 2] = {a0.re - b0.re, a0.im - b0.im};
            q[o + 3] = {dr * t.re - di * t.im, dr * t.im + di * t.re};
        }
    }
    if (log2 > 0) {
        // The last stage: pairs, twiddle 1.
        for (int32_t o = 0; o < n; o += 2) {
            const FftComplex a = q[o], b = q[o + 1];
            q[o] = {a.re + b.re, a.im + b.im};
            q[o + 1] = {a.re - b.re, a.im - b.im};
        }
    }
    // Decimation in frequency leaves the results in bit-reversed order; this puts them back in
    // natural order.
    const uint16_t* reversed = BitReversal().index[log2];
    for (int32_t i = 0; i < n; ++i)
        output[i] = q[reversed[i]];
    return 1;
}

// Uses the identity that the inverse transform is the conjugate of the forward transform of the
// conjugated input, divided by n. That way one FFT serves both directions.
int InverseComplexFft(const FftComplex* input, FftComplex* output, int32_t log2) {
    if (!input || !output || log2 < 0 || log2 > kFftMaxLog2)
        return 0;
    const int32_t n = 1 << log2;
    FftComplex conj[kFftMax];
    for (int32_t i = 0; i < n; ++i)
        conj[i] = {input[i].re, -input[i].im};
    ComplexFft(conj, output, log2);
    const double scale = 1.0 / double(n);
    for (int32_t i = 0; i < n; ++i)
        output[i] = {output[i].re * scale, -output[i].im * scale};
    return 1;
}

// Pads the n values with as many zeros and takes an FFT of 2n points. Turning bin k back by the
// angle theta_k and keeping the real part gives the cosine sum. The factors sqrt(1 / n) for k = 0
// and sqrt(2 / n) for the rest make the transform orthonormal, so InverseDct restores the input up
// to rounding.
int ForwardDct(const double* input, double* output, int32_t log2) {
    if (!input || !output || log2 < 0 || log2 > kDctMaxLog2)
        return 0;
    const int32_t n = 1 << log2;
    FftComplex work[kFftMax];
    for (int32_t i = 0; i < n; ++i)
        work[i] = {input[i], 0.0};
    for (int32_t i = n; i < 2 * n; ++i)
        work[i] = {0.0, 0.0};
    ComplexFft(work, work, log2 + 1);
    const double size = PowerOfTwo(log2);
    const double dc = 1.0 / std::sqrt(size), ac = std::sqrt(2.0 / size);
    const FftComplex* rot = DctRotations().rot[log2];
    output[0] = work[0].re * dc;
    for (int32_t k = 1; k < n; ++k)
        output[k] = ac * (rot[k].re * work[k].re + rot[k].im * work[k].im);
    return 1;
}

// Turns each coefficient forward by theta_k, pads with zeros and takes the real part of the
// inverse FFT of 2n points. The factor 2n undoes that FFT's own division. The sum weights
// coefficient 0 with sqrt(2 / n) like the others, so dcFix adds the difference to its proper
// weight sqrt(1 / n).
int InverseDct(const double* input, double* output, int32_t log2) {
    if (!input || !output || log2 < 0 || log2 > kDctMaxLog2)
        return 0;
    const int32_t n = 1 << log2;
    const FftComplex* rot = DctRotations().rot[log2];
    FftComplex work[kFftMax];
    for (int32_t k = 0; k < n; ++k)
        work[k] = {input[k] * rot[k].re, input[k] * rot[k].im};
    for (int32_t k = n; k < 2 * n; ++k)
        work[k] = {0.0, 0.0};
    const double x0 = input[0];
    InverseComplexFft(work, work, log2 + 1);
    const double size = PowerOfTwo(log2);
    const double ac = std::sqrt(2.0 / size);
    const double dcFix = (std::sqrt(1.0 / size) - ac) * x0;
    for (int32_t i = 0; i < n; ++i)
        output[i] = 2.0 * size * ac * work[i].re + dcFix;
    return 1;
}

int DctPlane::Create(int32_t sideLog2) {
    if (sideLog2 < 0 || sideLog2 > kDctMaxLog2)
        return 0;
    const int32_t side = 1 << sideLog2;
    values.reset(new (std::nothrow) double[size_t(side) * size_t(side)]);
    if (!values) {
        // Size and values go together: a failed allocation has already dropped the old values, so
        // the size must not outlive them. A side out of range returns earlier and leaves the plane
        // as it was.
        size = log2 = 0;
        return 0;
    }
    size = side;
    log2 = sideLog2;
    return 1;
}

void DctPlane::Transform(bool forward) {
    if (!values)
        return;
    double in[kDctMax], out[kDctMax];
    const auto rows = [&](int (*dct)(const double*, double*, int32_t)) {
        for (int32_t y = 0; y < size; ++y) {
            double* row = Row(y);
            dct(row, out, log2);
            std::copy(out, out + size, row);
        }
    };
    const auto columns = [&](int (*dct)(const double*, double*, int32_t)) {
        for (int32_t x = 0; x < size; ++x) {
            // Column values lie a whole row apart, so they are gathered into a contiguous buffer
            // for the transform.
            for (int32_t y = 0; y < size; ++y)
                in[y] = Row(y)[x];
            dct(in, out, log2);
            for (int32_t y = 0; y < size; ++y)
                Row(y)[x] = out[y];
        }
    };
    if (forward) {
        rows(&ForwardDct);
        columns(&ForwardDct);
    } else {
        columns(&InverseDct);
        rows(&InverseDct);
    }
}

void CDescreen::MeasureBands(const double* a, double* bandMeans) {
    double sum[kBands] = {}, count[kBands] = {};
    for (int32_t i = 0; i < kTile; ++i)
        for (int32_t j = 0; j < kTile; ++j) {
            // Band b collects the two diagonals i + j = 2b and 2b + 1. The largest sum, 510, lands
            // in band 255.
            const int32_t band = (i + j) / 2;
            sum[band] += a[i * kTile + j];
            count[band] += 1;
        }
    double first[kBands];
    for (int32_t b = 0; b < kBands; ++b) {
        first[b] = count[b] > 0 ? sum[b] / count[b] : 0.0;
        sum[b] = count[b] = 0;
    }
    for (int32_t i = 0; i < kTile; ++i)
        for (int32_t j = 0; j < kTile; ++j) {
            const int32_t band = (i + j) / 2;
            const double v = a[i * kTile + j];
            // Keeps strong peaks from raising the mean they are judged against. With 99 values of
            // 1 and one of 101 the plain mean is 2, the limit is 8, and the second mean is 1. In a
            // band of zeros nothing is below the limit, so its count stays 0 and its mean becomes
            // 0.
            if (v < 4.0 * first[band]) {
                sum[band] += v;
                count[band] += 1;
            }
        }
    for (int32_t b = 0; b < kBands; ++b)
        bandMeans[b] = count[b] > 0 ? sum[b] / count[b] : 0.0;
}

int CDescreen::FilterSpectrum(DctPlane* plane) const {
    if (!plane || plane->size != kTile)
        return 0;
    int32_t lowest = kTile;
    switch (m_params.range) {
        case 0: lowest = 85; break;
        case 1: lowest = 51; break;
        case 2: lowest = 21; break;
        default: return 1;  // no band is examined
    }
    std::unique_ptr<double[]> magnitude(new (std::nothrow) double[size_t(kTile) * kTile]);
    if (!magnitude)
        return 0;
    double* p = plane->values.get();
    // Magnitudes are taken before anything is changed, so the means and ratios do not depend on
    // the order in which coefficients are damped.
    for (int32_t i = 0; i < kTile * kTile; ++i)
        magnitude[i] = std::fabs(p[i]);
    double means[kBands];
    MeasureBands(magnitude.get(), means);

    const int32_t s = std::clamp(m_params.strength, 0, 100);
    // Strength 100 gives h = 1, 50 gives 2.25 and 0 gives 3.5: the stronger the setting, the
    // closer to the mean damping begins.
    const double h = 1.0 + 0.025 * (100 - s);
    for (int32_t i = 0; i < kTile; ++i)
        for (int32_t j = 0; j < kTile; ++j) {
            const int32_t band = (i + j) / 2;
            // Low bands hold the tile's mean level and coarse shapes and pass untouched; range 0
            // examines bands 86 .. 255.
            if (band <= lowest)
                continue;
            double& x = p[i * kTile + j];
            const double a = magnitude[i * kTile + j], m = means[band];
            if (a < m)
                continue;
            // A coefficient standing out of a band of zeros is a peak of its own.
            const double ratio = m > 0 ? a / m : (a > 0 ? HUGE_VAL : 0.0);
            // At strength 50 a coefficient 3.25 times the mean is divided by 1 + 5 * (3.25 - 2.25)
            // = 6, and one above 4.05 times is removed. At strength 0 the divisor is 1, so just
            // those above 6.3 times the mean change.
            double v = a;
            if (ratio > 1.8 * h)
                v = 0;
            else if (ratio > h)
                v = a / (1.0 + 0.1 * s * (ratio - h));
            // The damping worked on the magnitude; this restores the sign.
            x = x >= 0 ? v : -v;
        }
    return 1;
}

int32_t CDescreen::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    // Done before the strips start, since each of them looks levels up in both directions between
    // linear and sRGB.
    BuildColourTables();
    SplitIntoStrips(kTileMargin, kTile);
    RunStrips();
    return m_bSuccess;
}

int32_t CDescreen::ProcessStrip(AlgorithmStrip* strip) {
    Bitmap64* out = strip->output;
    if (!out || !out->CopyFrom(strip->input))
        return 0;
    const int32_t width = int32_t(out->width), height = int32_t(out->height);
    if (width <= 0 || height <= 0)
        return 1;
    DctPlane planes[3];
    for (DctPlane& plane : planes)
        if (!plane.Create(8))
            return 0;
    const bool lumaOnly = m_params.lumaOnly != 0;
    if (lumaOnly)
        out->ToYCbCr();
    // Plane 0 is R (the luma when luma only), 1 is G, 2 is B.
    const int32_t channels = lumaOnly ? 1 : 3;
    // Maps plane numbers to positions in a pixel. With luma only, plane 0 alone is used, so both
    // chroma values stay as converted.
    constexpr int32_t kChannelOf[3] = {2, 1, 0};
    const int32_t rowsWritten = std::min(height, kTile);
    // Rounded up so that the last column is covered: a width of 500 takes 3 tiles, starting at
    // columns -32, 160 and 352.
    const int32_t tiles = (width + kTileStep - 1) / kTileStep;
    int32_t columnOf[kTile];
    int ok = 1;
    for (int32_t k = 0; k < tiles && ok; ++k) {
        const int32_t first = kTileStep * k - kTileMargin;
        for (int32_t t = 0; t < kTile; ++t)
            columnOf[t] = ReflectColumn(first + t, width);
        for (int32_t n = 0; n < kTile; ++n) {
            // A strip of fewer than 256 rows repeats its last row to fill the tile; the columns
            // are mirrored instead.
            const uint16_t* row = out->Row(uint32_t(std::min(height - 1, n)));
            for (int32_t c = 0; c < channels; ++c) {
                double* dst = planes[c].Row(n);
                const int32_t ch = kChannelOf[c];
                for (int32_t t = 0; t < kTile; ++t)
                    dst[t] = LinearToSrgbTable[row[size_t(columnOf[t]) * 4 + ch]];
            }
        }
        // A failure ends the loop, and the check on ok below keeps that tile from being written.
        for (int32_t c = 0; c < channels && ok; ++c) {
            planes[c].Transform(true);
            ok = FilterSpectrum(&planes[c]);
            planes[c].Transform(false);
        }
        for (int32_t n = 0; n < rowsWritten && ok; ++n) {
            uint16_t* row = out->Row(uint32_t(n));
            // Skips the tile columns that were mirrored in from outside: the first tile begins at
            // t = 32, which is column 0.
            for (int32_t t = std::max(0, -first); t < kTile && first + t < width; ++t) {
                for (int32_t c = 0; c < channels; ++c) {
                    // Rounds to the nearest level; the clamp is needed because removing
                    // coefficients can push values past either end.
                    const double v = std::trunc(planes[c].Row(n)[t] + 0.5);
                    const int32_t level = int32_t(std::clamp(v, 0.0, 255.0));
                    row[size_t(first + t) * 4 + kChannelOf[c]] = SrgbToLinearTable[level];
                }
            }
        }
    }
    if (lumaOnly)
        out->FromYCbCr();
    return ok;
}
