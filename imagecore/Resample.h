// Small resamplers of 8-bit records (thumbnails, skin images, the fade
// blur), the plane resizers of the image-size and enlargement paths, and the
// cubic weight of the resize. The member functions are declared in
// imagecore/PixelRecords.h; what is shared with the colour pipeline's scaled
// display copy lives here.
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstdint>
#include <functional>
#include <memory>

// A source rectangle in pixels: columns left .. right - 1, rows top .. bottom - 1.
struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Six times the Mitchell-Netravali cubic (B 0.33, C 0.73) at |d / s|, in
// single precision.
float CubicWeight(float d, float s);
float CeilFloat(float v);

// Calls body(y0, y1) over bands of [0, rows), in parallel when the picture is
// large enough to pay for it. Bands never share a row, so a body that writes
// only its own rows gives the same result at any thread count. A band has at
// least minRows rows unless it is the last.
void ForEachRowBand(uint32_t rows, uint64_t pixelsPerRow, const std::function<void(uint32_t, uint32_t)>& body,
                    uint32_t minRows = 1);

// Sets `rows` rows of `rowBytes` each, from `first` on, to zero; over the
// threads when they are many: the first touch of a new block's pages costs
// far more than the clearing itself.
void ClearRows(void* first, uint32_t rows, size_t rowBytes);

// The area reduction of Plane8::ShrinkArea, any band of target rows at a
// time: a band reads only its own source rows, so a plane made band by band
// can be reduced as its rows are finished, with the same bytes.
class AreaShrink {
public:
    // sw x sh into tw x th (a reduction in both directions); 0 when refused
    // or out of memory.
    int Init(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th);
    // The source rows that target rows k0 .. k1 - 1 read are
    // SourceBegin(k0) .. SourceEnd(k1) - 1.
    uint32_t SourceBegin(uint32_t k0) const { return rowOf_[firstEntry_[k0]]; }
    uint32_t SourceEnd(uint32_t k1) const;
    // Target rows k0 .. k1 - 1 into out (row k at out + (k - k0) x stride),
    // source row j read from rowAt(j); rows in parallel.
    int Rows(uint32_t k0, uint32_t k1, const std::function<const uint8_t*(uint32_t)>& rowAt, uint8_t* out,
             uint64_t stride) const;

private:
    struct Axis {
        std::unique_ptr<uint32_t[]> target;  // k of each source pixel
        std::unique_ptr<int16_t[]> beyond;   // v, or -1 when the pixel lies wholly inside
        int Build(uint32_t from, uint32_t to);
    };
    uint32_t sw_ = 0, tw_ = 0, th_ = 0;
    int64_t divisor_ = 1;
    Axis cols_;
    std::unique_ptr<uint32_t[]> rowOf_;
    std::unique_ptr<int32_t[]> rowWeight_;
    std::unique_ptr<uint32_t[]> firstEntry_;
};

// The coordinate tables of the nearest / box resamplers: destination sample i
// of n per pixel reads source column x(i) = i * (right - left) / (n * width) + left.
class ScaleGrid {
public:
    // The request rules of both resamplers: an empty rectangle (right == left)
    // becomes the whole source and is written back (null stands for empty);
    // a width or height of 0 becomes 1. Returns the rectangle to sample.
    static PixelRect Normalise(PixelRect* rect, uint32_t srcW, uint32_t srcH, uint32_t* w, uint32_t* h);
    // Checks the rectangle against the source and fills the tables for a
    // destination of w x h with n x n samples per pixel (n below 1 counts as 1).
    // 0 when the rectangle leaves the source, n exceeds kMaxSamples or a table
    // cannot be allocated.
    int Build(uint32_t srcW, uint32_t srcH, uint32_t w, uint32_t h, int n, const PixelRect& rect);

    static constexpr int kMaxSamples = 1024;

    // The samples per side, and the source column (row) of sample a of
    // destination column x (row y): Xs()[x * n + a].
    uint32_t Samples() const { return n_; }
    const uint32_t* Xs() const { return xs_.get(); }
    const uint32_t* Ys() const { return ys_.get(); }

    // Destination pixel (x, y): the source pixel for n = 1, else the integer
    // mean of its n x n samples per channel. T is uint8_t or uint16_t, four
    // channels per pixel.
    template <typename T>
    void Sample(const T* src, uint32_t srcW, uint32_t x, uint32_t y, T out[4]) const {
        if (n_ == 1) {
            const T* p = src + (uint64_t(ys_[y]) * srcW + xs_[x]) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = p[3];
            return;
        }
        if (n_ == 2) {
            // Two by two, the thumbnails' case: four pixels, the sums fit in 32 bits.
            const uint32_t* xs = xs_.get() + uint64_t(x) * 2;
            const T* r0 = src + uint64_t(ys_[uint64_t(y) * 2]) * srcW * 4;
            const T* r1 = src + uint64_t(ys_[uint64_t(y) * 2 + 1]) * srcW * 4;
            const T *a = r0 + uint64_t(xs[0]) * 4, *b = r0 + uint64_t(xs[1]) * 4;
            const T *c = r1 + uint64_t(xs[0]) * 4, *d = r1 + uint64_t(xs[1]) * 4;
            for (int k = 0; k < 4; ++k)
                out[k] = T((uint32_t(a[k]) + b[k] + c[k] + d[k]) >> 2);
            return;
        }
        uint64_t sum[4] = {0, 0, 0, 0};
        for (uint32_t b = 0; b < n_; ++b) {
            const T* row = src + uint64_t(ys_[uint64_t(y) * n_ + b]) * srcW * 4;
            const uint32_t* xs = xs_.get() + uint64_t(x) * n_;
            for (uint32_t a = 0; a < n_; ++a) {
                const T* p = row + uint64_t(xs[a]) * 4;
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
                sum[3] += p[3];
            }
        }
        const uint64_t count = uint64_t(n_) * n_;
        for (int c = 0; c < 4; ++c)
            out[c] = T(sum[c] / count);
    }

    // Calls put(x, y, sample) for every pixel of the w x h destination, rows
    // in parallel bands.
    template <typename T, typename Put>
    void ForEach(const T* src, uint32_t srcW, uint32_t w, uint32_t h, const Put& put) const {
        ForEachRowBand(h, uint64_t(w) * n_ * n_, [&](uint32_t y0, uint32_t y1) {
            T sample[4];
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    Sample(src, srcW, x, y, sample);
                    put(x, y, sample);
                }
        });
    }

private:
    std::unique_ptr<uint32_t[]> xs_;
    std::unique_ptr<uint32_t[]> ys_;
    uint32_t n_ = 1;
};
