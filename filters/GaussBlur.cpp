/*
 * Blurs 16-bit four-channel pictures and 8-bit planes with an integer Gaussian kernel, rows first
 * and then columns. For a wide sigma, SplitSigma chooses a reduction factor; the picture is shrunk
 * by box means, blurred with the smaller working sigma and enlarged again. SplitSigma leaves its
 * two results in members that BlurImage and BlurPlane read straight afterwards, so one object can
 * serve only one blur at a time. Failures come back as 0 or false, and the target may then be
 * partly processed.
 */
#include "filters/GaussBlur.h"

#include "platform/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Not e: the weights of stored pictures depend on this exact base.
constexpr double kGaussBase = 2.7188282;
// Below this a blur is a copy.
constexpr double kGaussMinSigma = 0.1;
// BlurPlaneDirect's widest sigma: its kernel still ends inside the table.
constexpr double kGaussMaxDirectSigma = 4.0;

using plat::AllocArray;

// The convolution of one line, `channels` interleaved samples per element.
template <typename T, int channels>
void ConvolveLine(const T* in, uint64_t step, uint64_t length, T* out, const GaussKernel& k) {
    // `taps` counts the weights from the centre outward, so the window reaches taps - 1 elements
    // to each side and is cut at the ends of the line. `out` must not overlap `in`, because later
    // elements still read earlier inputs.
    const int64_t n = k.taps, len = int64_t(length);
    for (int64_t j = 0; j < len; ++j) {
        const int64_t lo = std::max<int64_t>(0, j - n + 1), hi = std::min<int64_t>(len, j + n);
        int32_t sum[channels] = {};
        int32_t weights = 0;
        for (int64_t i = lo; i < hi; ++i) {
            // The kernel is symmetric, so only one half is stored and the distance is the index.
            const int32_t w = k.weight[i < j ? j - i : i - j];
            const T* p = in + uint64_t(i) * step * channels;
            for (int c = 0; c < channels; ++c)
                sum[c] += w * p[c];
            // Dividing by the weights really used keeps the ends of a line from darkening, and
            // also makes up for weights that were rounded down. They total at most 2048, so a sum
            // of 16-bit samples stays within int32.
            weights += w;
        }
        T* o = out + uint64_t(j) * channels;
        for (int c = 0; c < channels; ++c)
            o[c] = weights > 0 ? T(sum[c] / weights) : in[uint64_t(j) * step * channels + c];
    }
}

// Row pass, then column pass, in place over `image` (rows of `width`
// elements). Each line goes through a working line sized to it.
template <typename T, int channels>
bool ConvolveInPlace(T* image, uint64_t width, uint64_t height, const GaussKernel& k) {
    // This handles the rows; both callers follow with ConvolveColumns for the vertical half. The
    // working line is needed because a filtered sample must not feed its neighbours.
    auto line = AllocArray<T>(std::max(width, height) * channels);
    if (!line)
        return false;
    const size_t rowBytes = size_t(width) * channels * sizeof(T);
    for (uint64_t y = 0; y < height; ++y) {
        T* row = image + y * width * channels;
        ConvolveLine<T, channels>(row, 1, width, line.get(), k);
        std::memcpy(row, line.get(), rowBytes);
    }
    return true;
}

template <typename T, int channels>
bool ConvolveColumns(T* image, uint64_t width, uint64_t height, const GaussKernel& k) {
    // Sized to the picture's height: tall pictures get a column as tall.
    auto column = AllocArray<T>(height * channels);
    if (!column)
        return false;
    for (uint64_t x = 0; x < width; ++x) {
        T* top = image + x * channels;
        // The step of `width` elements walks down one column. The result is contiguous in `column`
        // and is scattered back only once the whole column is done.
        ConvolveLine<T, channels>(top, width, height, column.get(), k);
        for (uint64_t y = 0; y < height; ++y)
            std::memcpy(top + y * width * channels, column.get() + y * channels, channels * sizeof(T));
    }
    return true;
}

// The f x f box mean of `channels` interleaved samples into floor(w / f) x floor(h / f).
template <typename T, int channels>
void ShrinkBlocks(const T* in, uint64_t w, uint64_t f, T* out, uint64_t rw, uint64_t rh, uint64_t* sums) {
    // Rows and columns beyond the last full block are not read: 10 columns with f = 3 give 3
    // means, and column 9 is left out.
    const uint64_t area = f * f;
    for (uint64_t ry = 0; ry < rh; ++ry) {
        // `sums` holds one accumulator per reduced sample and is cleared for every band of f rows,
        // so the source is read row by row.
        std::fill(sums, sums + rw * channels, uint64_t(0));
        for (uint64_t y = ry * f; y < (ry + 1) * f; ++y) {
            const T* row = in + y * w * channels;
            for (uint64_t x = 0; x < rw * f; ++x)
                for (int c = 0; c < channels; ++c)
                    sums[(x / f) * channels + c] += row[x * channels + c];
        }
        T* o = out + ry * rw * channels;
        for (uint64_t i = 0; i < rw * channels; ++i)
            o[i] = T(sums[i] / area);
    }
}

}  // namespace

// Returns a kernel with taps 0 when it cannot be built, which the callers treat as failure. For
// sigma 1 the raw weights are 1024, 621, 138 and 11, and the fifth truncates to 0, so taps is 4.
// Their two-sided sum is 2564, which scales them to 817, 496, 110 and 8.
GaussKernel BuildGaussKernel(double sigma) {
    GaussKernel k;
    if (!(sigma > 0) || !std::isfinite(sigma))
        return k;
    const double b = 1.0 / (2.0 * sigma * sigma);
    int32_t raw[16] = {};
    int64_t sum = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < 16; ++i) {
        raw[i] = int32_t(1024.0 * std::pow(kGaussBase, -double(i * i) * b));
        if (raw[i] == 0) {
            n = i;
            break;
        }
        // Every weight but the centre applies on both sides, so it counts twice.
        sum += i == 0 ? raw[i] : 2 * int64_t(raw[i]);
    }
    // At sigma 4 the last entry is about 0.9 and truncates to 0, giving 15 taps; a slightly wider
    // sigma fills all 16 entries and ends here.
    if (n == 0)
        return k;  // no weight reached 0 inside the table
    for (int32_t i = 0; i < n; ++i)
        k.weight[i] = int32_t(int64_t(raw[i]) * 2048 / sum);
    k.taps = n;
    return k;
}

// `step` counts whole pixels of four samples, not bytes or samples.
void GaussConvolveLine64(const uint16_t* in, uint64_t step, uint64_t length, uint16_t* out,
                         const GaussKernel& kernel) {
    ConvolveLine<uint16_t, 4>(in, step, length, out, kernel);
}

void GaussConvolveRow8(const uint8_t* in, uint64_t step, uint64_t length, uint8_t* out,
                       const GaussKernel& kernel) {
    ConvolveLine<uint8_t, 1>(in, step, length, out, kernel);
}

// Sets m_nFactor and m_dWorkingSigma. False, for a sigma that is not finite, leaves the factor at
// 1 and must stop the caller.
bool CGaussBlur::SplitSigma(double sigma, uint32_t shortSide) {
    m_nFactor = 1;
    m_dWorkingSigma = sigma;
    if (!std::isfinite(sigma))
        return false;
    sigma = std::min(sigma, kGaussMaxSigma);
    m_dWorkingSigma = sigma;
    if (sigma <= kGaussDirectSigma)
        return true;
    // The first k from 2 on with sigma / k <= 2.5, found from its estimate.
    int64_t k = std::max<int64_t>(2, int64_t(sigma / kGaussDirectSigma));
    // The two loops correct the truncated estimate in either direction. Sigma 10 stays at 4 with a
    // working sigma of 2.5; sigma 11 also starts at 4, but 2.75 is too wide, so it becomes 5 with
    // 2.2.
    while (k > 2 && sigma / double(k - 1) <= kGaussDirectSigma)
        --k;
    while (sigma / double(k) > kGaussDirectSigma)
        ++k;
    // A factor beyond the shorter side would leave no reduced pixel; the
    // blur there is as wide as the picture allows.
    const int64_t limit = std::max<int64_t>(1, shortSide);
    // With a shorter side of 3, sigma 10 gets the factor 3 and a working sigma cut from 3.33 to
    // 2.5. A side of 1 gives the factor 1, and the callers blur directly.
    if (k > limit) {
        k = limit;
        m_dWorkingSigma = std::min(sigma / double(k), kGaussDirectSigma);
    } else {
        m_dWorkingSigma = sigma / double(k);
    }
    m_nFactor = int32_t(k);
    return true;
}

int32_t CGaussBlur::Run() {
    double sigma = 0;
    if (!CopyParameterBlock(&sigma, sizeof sigma, BlockLayout::kFixed))
        return 0;
    return BlurImage(m_pSource, m_pTarget, sigma);
}

int32_t CGaussBlur::ProcessStrip(AlgorithmStrip* strip) {
    return BlurImage(strip->input, strip->output, m_dWorkingSigma);
}

int32_t CGaussBlur::BlurImage(const Bitmap64* source, Bitmap64* target, double sigma) {
    if (!target)
        return 0;
    // NaN, negative and very small values give a copy; infinity passes this test and is refused by
    // SplitSigma.
    if (std::isnan(sigma) || sigma < kGaussMinSigma)
        return target->CopyFrom(source);
    if (!source || !source->HasPixels())
        return 0;
    if (!SplitSigma(sigma, std::min(source->width, source->height)))
        return 0;
    if (m_nFactor == 1)
        return BlurImageDirect(source, target, m_dWorkingSigma);

    // The size is taken before target->Create, and the source is not read after the shrinking, so
    // a target that is also the source does not disturb the later steps.
    const uint32_t w = source->width, h = source->height;
    OwnedBitmap64 reduced, blurred;
    if (!ShrinkImage(source, &reduced, m_nFactor))
        return 0;
    SetProgress(30);
    if (!BlurImageDirect(&reduced, &blurred, m_dWorkingSigma))
        return 0;
    SetProgress(70);
    if (!target->Create(w, h))
        return 0;
    EnlargeImage(&blurred, target, m_nFactor);
    SetProgress(100);
    return 1;
}

int32_t CGaussBlur::BlurImageDirect(const Bitmap64* source, Bitmap64* target, double sigma) {
    if (!source || !source->HasPixels() || !target)
        return 0;
    // The kernel is checked before the copy, so an unusable sigma leaves the target untouched.
    const GaussKernel kernel = BuildGaussKernel(sigma);
    if (kernel.taps == 0 || !target->CopyFrom(source))
        return 0;
    const uint64_t w = target->width, h = target->height;
    if (!ConvolveInPlace<uint16_t, 4>(target->pixels, w, h, kernel))
        return 0;
    SetProgress(50);
    return ConvolveColumns<uint16_t, 4>(target->pixels, w, h, kernel) ? 1 : 0;
}

// Unlike BlurImage this refuses a sigma that is not positive instead of copying. A tiny one still
// works: at 0.1 only the centre weight remains, 2048, and each sample comes out unchanged.
int32_t CGaussBlur::BlurPlane(const Plane8* source, Plane8* target, double sigma) {
    if (!source || !source->HasPixels() || !target || !(sigma > 0))
        return 0;
    if (!SplitSigma(sigma, std::min(source->width, source->height)))
        return 0;
    if (m_nFactor == 1)
        return BlurPlaneDirect(source, target, m_dWorkingSigma);
    OwnedPlane8 reduced, blurred;
    if (!ShrinkPlane(source, &reduced, m_nFactor) || !BlurPlaneDirect(&reduced, &blurred, m_dWorkingSigma))
        return 0;
    return blurred.ResizeTo(target, source->width, source->height);
}

int32_t CGaussBlur::BlurPlaneDirect(const Plane8* source, Plane8* target, double sigma) {
    // The negated comparisons also reject NaN, which a plain sigma > limit would let through.
    if (!source || !source->HasPixels() || !target || !(sigma > 0) || !(sigma <= kGaussMaxDirectSigma))
        return 0;
    const GaussKernel kernel = BuildGaussKernel(sigma);
    if (kernel.taps == 0)
        return 0;
    const uint32_t w = source->width, h = source->height;
    // Blurring in place skips Create and the copy, since the pixels are already where the passes
    // work.
    if (source != target) {
        if (!target->Create(w, h))
            return 0;
        std::memcpy(target->pixels, source->pixels, size_t(w) * h);
    }
    return ConvolveInPlace<uint8_t, 1>(target->pixels, w, h, kernel) &&
                   ConvolveColumns<uint8_t, 1>(target->pixels, w, h, kernel)
               ? 1
               : 0;
}

// The target must be a different picture from the source, whose pixels are still read after
// Create. A factor larger than either side would leave no block and returns 0; the limit in
// SplitSigma keeps BlurImage from asking for that.
int32_t CGaussBlur::ShrinkImage(const Bitmap64* source, Bitmap64* target, int32_t factor) {
    if (!source || !source->HasPixels() || !target || factor < 1)
        return 0;
    const uint64_t f = uint64_t(factor), rw = source->width / f, rh = source->height / f;
    if (rw == 0 || rh == 0 || !target->Create(uint32_t(rw), uint32_t(rh)))
        return 0;
    auto sums = AllocArray<uint64_t>(rw * 4);
    if (!sums)
        return 0;
    ShrinkBlocks<uint16_t, 4>(source->pixels, source->width, f, target->pixels, rw, rh, sums.get());
    return 1;
}

// The one-channel twin of ShrinkImage, with the same rules.
int32_t CGaussBlur::ShrinkPlane(const Plane8* source, Plane8* target, int32_t factor) {
    if (!source || !source->HasPixels() || !target || factor < 1)
        return 0;
    const uint64_t f = uint64_t(factor), rw = source->width / f, rh = source->height / f;
    if (rw == 0 || rh == 0 || !target->Create(uint32_t(rw), uint32_t(rh)))
        return 0;
    auto sums = AllocArray<uint64_t>(rw);
    if (!sums)
        return 0;
    ShrinkBlocks<uint8_t, 1>(source->pixels, source->width, f, target->pixels, rw, rh, sums.get());
    return 1;
}

// Interpolates between reduced pixels, with the first pixel of each block taking the reduced value
// itself. The target must already have its final size, and `reduced` must not be empty.
void CGaussBlur::EnlargeImage(const Bitmap64* reduced, Bitmap64* target, int32_t factor) {
    const int64_t f = factor, rw = reduced->width, rh = reduced->height;
    // Each step keeps its 16-bit value and truncates toward zero.
    auto mix = [f](int64_t a, int64_t b, int64_t t) { return uint16_t(a + (b - a) * t / f); };
    for (uint32_t y = 0; y < target->height; ++y) {
        // Rows past the last full block are held at the last reduced row. There sy1 equals sy, so
        // the vertical mix changes nothing.
        const int64_t sy = std::min<int64_t>(y / f, rh - 1), fy = y % f;
        const int64_t sy1 = sy + 1 < rh ? sy + 1 : sy;
        const uint16_t* r0 = reduced->Row(uint32_t(sy));
        const uint16_t* r1 = reduced->Row(uint32_t(sy1));
        uint16_t* out = target->Row(y);
        for (uint32_t x = 0; x < target->width; ++x) {
            // With f = 4, x = 6 falls in reduced column 1 with fx = 2, halfway to column 2;
            // samples of 100 and 200 give 150.
            const int64_t sx = std::min<int64_t>(x / f, rw - 1), fx = x % f;
            const int64_t sx1 = sx + 1 < rw ? sx + 1 : sx;
            for (int c = 0; c < 4; ++c) {
                const uint16_t top = mix(r0[sx * 4 + c], r0[sx1 * 4 + c], fx);
                const uint16_t bottom = mix(r1[sx * 4 + c], r1[sx1 * 4 + c], fx);
                out[uint64_t(x) * 4 + c] = mix(top, bottom, fy);
            }
        }
    }
}
