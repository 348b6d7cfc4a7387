#include "engine/Convolution.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "imagecore/Resample.h"

namespace {

// Kernels larger than this are no kernel of the program; the cap keeps every
// product and index small.
constexpr int32_t kMaxKernelSide = 255;

struct Tap {
    int32_t dx;  // column offset from the output pixel
    int32_t dy;
    int64_t weight;
};

// The non-zero cells of a valid kernel, and the largest |sum| they can give
// on channels below maxValue + 1.
bool CollectTaps(const ConvolutionKernel* k, std::vector<Tap>* taps, int64_t* bound, int64_t maxValue) {
    if (!k || !k->weights || k->divisor == 0 || k->width < 1 || k->height < 1 ||
        k->width > kMaxKernelSide || k->height > kMaxKernelSide)
        return false;
    int64_t absSum = 0;
    for (int32_t j = 0; j < k->height; ++j)
        for (int32_t i = 0; i < k->width; ++i) {
            const int32_t w = k->weights[j * k->width + i];
            if (w == 0)
                continue;
            taps->push_back({i - k->centreX, j - k->centreY, w});
            absSum += std::llabs(int64_t(w));
        }
    *bound = absSum * maxValue;
    return true;
}

// Each output row: every tap adds weight x the clamped source row, shifted by
// the tap's column offset with the edge columns repeated. Equal to reading the
// window pixel by pixel with clamped coordinates.
template <typename T, typename Acc>
int Convolve(const std::vector<Tap>& taps, int32_t divisor, const T* src, T* dst, uint32_t w, uint32_t h) {
    std::atomic<bool> failed{false};
    ForEachRowBand(h, uint64_t(w) * std::max<size_t>(taps.size(), 1), [&](uint32_t y0, uint32_t y1) {
        std::unique_ptr<Acc[]> acc(new (std::nothrow) Acc[size_t(w) * 3]);
        if (!acc) {
            failed = true;
            return;
        }
        const int64_t W = w, H = h;
        for (uint32_t y = y0; y < y1; ++y) {
            std::fill(acc.get(), acc.get() + size_t(w) * 3, Acc(0));
            for (const Tap& t : taps) {
                const int64_t sy = std::clamp<int64_t>(int64_t(y) + t.dy, 0, H - 1);
                const T* row = src + uint64_t(sy) * w * 4;
                const Acc wt = Acc(t.weight);
                // Columns whose source column x + dx lies inside the picture.
                const int64_t first = std::clamp<int64_t>(-t.dx, 0, W);
                const int64_t end = std::clamp<int64_t>(W - t.dx, first, W);
                for (int64_t x = 0; x < first; ++x)
                    for (int c = 0; c < 3; ++c)
                        acc[x * 3 + c] += wt * Acc(row[c]);
                Acc* a = acc.get();
                for (int64_t x = first; x < end; ++x) {
                    const T* p = row + (x + t.dx) * 4;
                    a[x * 3 + 0] += wt * Acc(p[0]);
                    a[x * 3 + 1] += wt * Acc(p[1]);
                    a[x * 3 + 2] += wt * Acc(p[2]);
                }
                const T* last = row + (W - 1) * 4;
                for (int64_t x = std::max(end, first); x < W; ++x)
                    for (int c = 0; c < 3; ++c)
                        acc[x * 3 + c] += wt * Acc(last[c]);
            }
            T* out = dst + uint64_t(y) * w * 4;
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    out[x * 4 + c] = T(acc[size_t(x) * 3 + c] / Acc(divisor));  // stored unclamped: kernels keep results in range
        }
    });
    return failed ? 0 : 1;
}

template <typename T>
int ConvolveChannels(const ConvolutionKernel* kernel, const T* src, T* dst, uint32_t w, uint32_t h,
                     int64_t maxValue) {
    std::vector<Tap> taps;
    int64_t bound = 0;
    if (!CollectTaps(kernel, &taps, &bound, maxValue))
        return 0;
    if (bound <= INT32_MAX)
        return Convolve<T, int32_t>(taps, kernel->divisor, src, dst, w, h);
    return Convolve<T, int64_t>(taps, kernel->divisor, src, dst, w, h);
}

}  // namespace

int ConvolveImage(const ConvolutionKernel* kernel, const Bitmap64* source, Bitmap64* target) {
    if (!kernel || !source || !source->HasPixels() || !target)
        return 0;
    // Convolving a record into itself reads from a copy.
    OwnedBitmap64 copy;
    const Bitmap64* from = source;
    if (source == target) {
        if (!copy.CopyFrom(source))
            return 0;
        from = &copy;
    } else if (!target->CopyFrom(source)) {
        return 0;
    }
    return ConvolveChannels<uint16_t>(kernel, from->pixels, target->pixels, from->width, from->height, 65535);
}

int ConvolveBitmap32(const ConvolutionKernel* kernel, const Bitmap32* source, Bitmap32* target) {
    if (!kernel || !source || !source->HasPixels() || !target || !target->HasPixels() ||
        target->width != source->width || target->height != source->height)
        return 0;
    OwnedBitmap32 copy;
    const Bitmap32* from = source;
    if (source == target) {
        if (!copy.CopyFrom(source))
            return 0;
        from = &copy;
    }
    return ConvolveChannels<uint8_t>(kernel, from->pixels, target->pixels, from->width, from->height, 255);
}
