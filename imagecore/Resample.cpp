#include "imagecore/Resample.h"

#include "platform/Memory.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace {

using plat::AllocArray;

// Source column (or row) and 8-bit fraction of each destination column:
// c = X (w - 1), index c / (W - 1), fraction (c * 256 / (W - 1)) mod 256. A
// destination of one pixel maps onto source 0.
void BilinearAxis(uint32_t used, uint32_t out, uint32_t* index, uint32_t* frac) {
    for (uint32_t x = 0; x < out; ++x) {
        if (out == 1) {
            index[x] = 0;
            frac[x] = 0;
            continue;
        }
        uint64_t c = uint64_t(x) * (used - 1);
        index[x] = uint32_t(c / (out - 1));
        frac[x] = uint32_t((c * 256 / (out - 1)) % 256);
    }
}

// The shared bilinear scheme with weights 255 - f and f, each term shifted
// right by 16 on its own (so a plane of 255 comes out as 253). Neighbours past
// the last column or row of the source are not read.
template <int C>
int Bilinear(const uint8_t* src, uint32_t srcW, uint32_t srcH, uint32_t usedW, uint32_t usedH,
             uint8_t* dst, uint32_t W, uint32_t H) {
    auto ix = AllocArray<uint32_t>(W), fx = AllocArray<uint32_t>(W);
    auto iy = AllocArray<uint32_t>(H), fy = AllocArray<uint32_t>(H);
    if (!ix || !fx || !iy || !fy)
        return 0;
    BilinearAxis(usedW, W, ix.get(), fx.get());
    BilinearAxis(usedH, H, iy.get(), fy.get());
    ForEachRowBand(H, W, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint32_t sy = iy[y];
            const int wy = int(fy[y]);
            const bool lastRow = sy + 1 >= srcH;
            const uint8_t* top = src + uint64_t(sy) * srcW * C;
            const uint8_t* bottom = lastRow ? top : top + uint64_t(srcW) * C;
            uint8_t* out = dst + uint64_t(y) * W * C;
            for (uint32_t x = 0; x < W; ++x) {
                const uint32_t sx = ix[x];
                const int wx = int(fx[x]);
                const bool lastCol = sx + 1 >= srcW;
                const uint8_t* tl = top + uint64_t(sx) * C;
                const uint8_t* bl = bottom + uint64_t(sx) * C;
                for (int c = 0; c < C; ++c) {
                    int tr = lastCol ? 0 : tl[C + c];
                    int upper = int(tl[c]) * (255 - wx) + tr * wx;
                    int v = (upper * (255 - wy)) >> 16;
                    if (!lastRow) {
                        int br = lastCol ? 0 : bl[C + c];
                        int lower = int(bl[c]) * (255 - wx) + br * wx;
                        v += (lower * wy) >> 16;
                    }
                    out[uint64_t(x) * C + c] = uint8_t(v);
                }
            }
        }
    });
    return 1;
}

// The blur kernel: raw weights int(1024 * 2.7188282^(-k^2 / (2 r^2))) up to
// the first zero (at most 16 taps), normalised to a sum near 2048.
struct BlurKernel {
    int weights[16] = {};
    int taps = 0;

    explicit BlurKernel(int radius) {
        int raw[16];
        double r = radius;
        for (int k = 0; k < 16; ++k) {
            int w = int(1024.0 * std::pow(2.7188282, -double(k * k) / (2.0 * r * r)));
            if (w == 0)
                break;
            raw[taps++] = w;
        }
        int sum = raw[0];
        for (int k = 1; k < taps; ++k)
            sum += 2 * raw[k];
        for (int k = 0; k < taps; ++k)
            weights[k] = raw[k] * 2048 / sum;
    }
};

// One line of n BGRA pixels, `inStep` / `outStep` bytes apart. A window wholly
// inside the line is shifted by 11; at the ends the sum is divided by the
// weights actually used.
void BlurLine(const uint8_t* in, size_t inStep, uint8_t* out, size_t outStep, int64_t n,
              const BlurKernel& k) {
    const int64_t h = k.taps - 1;
    for (int64_t j = 0; j < n; ++j) {
        int sum[4] = {0, 0, 0, 0};
        int used = 0;
        const int64_t a = std::max<int64_t>(0, j - h), b = std::min<int64_t>(n - 1, j + h);
        for (int64_t p = a; p <= b; ++p) {
            int w = k.weights[p > j ? p - j : j - p];
            const uint8_t* px = in + size_t(p) * inStep;
            sum[0] += w * px[0];
            sum[1] += w * px[1];
            sum[2] += w * px[2];
            sum[3] += w * px[3];
            used += w;
        }
        uint8_t* o = out + size_t(j) * outStep;
        const bool whole = j - h >= 0 && j + h <= n - 1;
        for (int c = 0; c < 4; ++c)
            o[c] = uint8_t(whole ? sum[c] >> 11 : sum[c] / used);
    }
}

}  // namespace

void ForEachRowBand(uint32_t rows, uint64_t pixelsPerRow,
                    const std::function<void(uint32_t, uint32_t)>& body) {
    if (rows == 0)
        return;
    constexpr uint64_t kSerialBelow = uint64_t(1) << 16;  // pixels: not worth a thread
    constexpr uint64_t kBandPixels = uint64_t(1) << 15;
    const uint64_t perRow = std::max<uint64_t>(1, pixelsPerRow);
    if (uint64_t(rows) * perRow < kSerialBelow) {
        body(0, rows);
        return;
    }
    const int64_t grain = int64_t(std::max<uint64_t>(1, kBandPixels / perRow));
    plat::ParallelForRange(0, rows, grain,
                           [&](int64_t a, int64_t b) { body(uint32_t(a), uint32_t(b)); });
}

float CubicWeight(float d, float s) {
    float x = std::fabs(d / s);
    if (x < 1.0f)
        return 4.65f * x * x * x - 9.66f * x * x + 5.34f;
    if (x < 2.0f)
        return 23.88f * x * x - 4.71f * x * x * x - 39.0f * x + 2.64f + 17.52f;
    return 0.0f;
}

float CeilFloat(float v) { return std::ceil(v); }

// --- nearest and box resampling ---

PixelRect ScaleGrid::Normalise(PixelRect* rect, uint32_t srcW, uint32_t srcH, uint32_t* w, uint32_t* h) {
    const PixelRect whole{0, 0, int32_t(srcW), int32_t(srcH)};
    PixelRect r = rect ? *rect : whole;
    if (r.right == r.left)
        r = whole;
    if (rect)
        *rect = r;
    if (*w == 0)
        *w = 1;
    if (*h == 0)
        *h = 1;
    return r;
}

int ScaleGrid::Build(uint32_t srcW, uint32_t srcH, uint32_t w, uint32_t h, int n,
                     const PixelRect& rect) {
    // Every sampled coordinate must land inside the source.
    if (rect.left < 0 || rect.top < 0 || rect.right < rect.left || rect.bottom < rect.top ||
        uint32_t(rect.right) > srcW || uint32_t(rect.bottom) > srcH ||
        uint32_t(rect.left) >= srcW || uint32_t(rect.top) >= srcH || w == 0 || h == 0)
        return 0;
    if (n > kMaxSamples)
        return 0;
    n_ = uint32_t(std::max(n, 1));
    const uint64_t nw = uint64_t(n_) * w, nh = uint64_t(n_) * h;
    xs_ = AllocArray<uint32_t>(nw);
    ys_ = AllocArray<uint32_t>(nh);
    if (!xs_ || !ys_)
        return 0;
    const uint64_t spanX = uint64_t(rect.right - rect.left), spanY = uint64_t(rect.bottom - rect.top);
    for (uint64_t i = 0; i < nw; ++i)
        xs_[i] = uint32_t(i * spanX / nw + uint64_t(rect.left));
    for (uint64_t j = 0; j < nh; ++j)
        ys_[j] = uint32_t(j * spanY / nh + uint64_t(rect.top));
    return 1;
}

int Bitmap32::ScaleTo(Bitmap32* dst, uint32_t w, uint32_t h, int n, PixelRect* rect) const {
    if (!dst || !pixels)
        return 0;
    const PixelRect r = ScaleGrid::Normalise(rect, width, height, &w, &h);
    if (w == width && h == height)
        return dst->CopyFrom(this);
    if (dst == this)
        return 0;
    ScaleGrid grid;
    if (!grid.Build(width, height, w, h, n, r) || !dst->Create(w, h))
        return 0;
    grid.ForEach(pixels, width, w, h, [&](uint32_t x, uint32_t y, const uint8_t* sample) {
        std::memcpy(dst->pixels + (uint64_t(y) * w + x) * 4, sample, 4);
    });
    return 1;
}

// --- bilinear ---

int Bitmap32::ScaleBilinear(const Bitmap32* src, Bitmap32* dst, uint32_t w, uint32_t h, int usedW,
                            int usedH) {
    if (!src || !src->pixels || !dst || !dst->pixels || dst == src || w == 0 || h == 0)
        return 0;
    // The destination must hold w x h pixels: it is written as a packed w x h picture.
    if (uint64_t(dst->width) * dst->height < uint64_t(w) * h)
        return 0;
    uint32_t uw = usedW <= 0 ? src->width : uint32_t(usedW);
    uint32_t uh = usedH <= 0 ? src->height : uint32_t(usedH);
    if (uw > src->width || uh > src->height)
        return 0;
    return Bilinear<4>(src->pixels, src->width, src->height, uw, uh, dst->pixels, w, h);
}

int Plane8::ResizeTo(Plane8* dst, uint32_t w, uint32_t h) const {
    if (!dst || !pixels || dst == this || !dst->Create(w, h))
        return 0;
    return Bilinear<1>(pixels, width, height, width, height, dst->pixels, dst->width, dst->height);
}

// --- blur ---

int Bitmap32::GaussBlur(const Bitmap32* src, Bitmap32* dst, int radius) {
    if (!src || !src->pixels || !dst || radius < 1)
        return 0;
    const BlurKernel kernel(radius);
    if (!dst->CopyFrom(src))
        return 0;
    const uint32_t w = dst->width, h = dst->height;
    std::atomic<bool> failed{false};

    // Rows: source row into the same destination row, through a copy of the
    // row so that blurring a record into itself works.
    ForEachRowBand(h, uint64_t(w) * kernel.taps, [&](uint32_t y0, uint32_t y1) {
        auto line = AllocArray<uint8_t>(uint64_t(w) * 4);
        if (!line) {
            failed = true;
            return;
        }
        for (uint32_t y = y0; y < y1; ++y) {
            std::memcpy(line.get(), src->pixels + uint64_t(y) * w * 4, size_t(w) * 4);
            BlurLine(line.get(), 4, dst->pixels + uint64_t(y) * w * 4, 4, w, kernel);
        }
    });
    if (failed)
        return 0;

    // Columns, a block of them at a time through a buffer as tall as the picture.
    constexpr uint32_t kBlock = 16;
    const uint32_t blocks = (w + kBlock - 1) / kBlock;
    ForEachRowBand(blocks, uint64_t(h) * kBlock * kernel.taps, [&](uint32_t b0, uint32_t b1) {
        auto column = AllocArray<uint8_t>(uint64_t(h) * kBlock * 4);
        if (!column) {
            failed = true;
            return;
        }
        for (uint32_t b = b0; b < b1; ++b) {
            const uint32_t x0 = b * kBlock, bw = std::min(kBlock, w - x0);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(column.get() + uint64_t(y) * bw * 4,
                            dst->pixels + (uint64_t(y) * w + x0) * 4, size_t(bw) * 4);
            for (uint32_t c = 0; c < bw; ++c)
                BlurLine(column.get() + c * 4, size_t(bw) * 4, dst->pixels + uint64_t(x0 + c) * 4,
                         size_t(w) * 4, h, kernel);
        }
    });
    return failed ? 0 : 1;
}

// --- area reduction ---

namespace {

// Where each source pixel of one axis goes when `from` pixels shrink to `to`:
// target pixel k covers [k * from / to, (k + 1) * from / to). A pixel wholly
// inside adds with weight 1024; one that straddles the end of k gives
// 1024 - v to k and v to k + 1, v = int((fraction beyond the end) * 1024).
// The ends are exact rationals: a running single-precision sum drifts by whole
// pixels on wide pictures and left the last target column without any source.
struct AreaAxis {
    std::unique_ptr<uint32_t[]> target;  // k of each source pixel
    std::unique_ptr<int16_t[]> beyond;   // v, or -1 when the pixel lies wholly inside

    int Build(uint32_t from, uint32_t to) {
        target = AllocArray<uint32_t>(from);
        beyond = AllocArray<int16_t>(from);
        if (!target || !beyond)
            return 0;
        uint64_t k = 0;
        for (uint64_t i = 0; i < from; ++i) {
            target[i] = uint32_t(k);
            const uint64_t end = (i + 1) * to, limit = (k + 1) * from;
            if (end <= limit) {
                beyond[i] = -1;
                continue;
            }
            beyond[i] = int16_t((end - limit) * 1024 / to);
            if (k + 1 < to)
                ++k;
        }
        return 1;
    }
};

}  // namespace

int Plane8::ShrinkArea(Plane8* dst, uint32_t w, uint32_t h) const {
    if (!dst || !pixels || dst == this)
        return 0;
    const uint32_t sw = width, sh = height;
    const uint32_t tw = w ? w : 1, th = h ? h : 1;
    if (tw > sw || th > sh)
        return 0;  // reduction only
    const float sx = float(sw) / float(tw), sy = float(sh) / float(th);
    const int64_t t = int64_t(sx * 1024.0f * sy);

    AreaAxis cols, rows;
    if (!cols.Build(sw, tw) || !rows.Build(sh, th))
        return 0;
    // The source rows of each target row with their vertical weights, in
    // target order: row j gives its own weight to its target and, when it
    // straddles, the rest to the next one.
    auto rowOf = AllocArray<uint32_t>(uint64_t(sh) * 2);
    auto rowWeight = AllocArray<int32_t>(uint64_t(sh) * 2);
    auto firstEntry = AllocArray<uint32_t>(uint64_t(th) + 1);
    if (!rowOf || !rowWeight || !firstEntry)
        return 0;
    uint32_t entries = 0;
    uint32_t nextTarget = 0;
    auto add = [&](uint32_t target, uint32_t j, int32_t weight) {
        while (nextTarget <= target)
            firstEntry[nextTarget++] = entries;
        rowOf[entries] = j;
        rowWeight[entries] = weight;
        ++entries;
    };
    for (uint32_t j = 0; j < sh; ++j) {
        const uint32_t k = rows.target[j];
        const int v = rows.beyond[j];
        add(k, j, v < 0 ? 1024 : 1024 - v);
        if (v >= 0 && k + 1 < th)
            add(k + 1, j, v);
    }
    while (nextTarget <= th)
        firstEntry[nextTarget++] = entries;

    if (!dst->Create(tw, th))
        return 0;
    std::atomic<bool> failed{false};
    ForEachRowBand(th, uint64_t(sw) * sh / th, [&](uint32_t k0, uint32_t k1) {
        // 64-bit sums: a 32-bit one overflows once a target pixel covers more
        // than about 8000 source pixels.
        auto acc = AllocArray<int64_t>(tw);
        if (!acc) {
            failed = true;
            return;
        }
        for (uint32_t k = k0; k < k1; ++k) {
            std::fill(acc.get(), acc.get() + tw, 0);
            for (uint32_t e = firstEntry[k]; e < firstEntry[k + 1]; ++e) {
                const int32_t vw = rowWeight[e];
                if (vw == 0)
                    continue;
                const uint8_t* row = pixels + uint64_t(rowOf[e]) * sw;
                for (uint32_t i = 0; i < sw; ++i) {
                    const int v = cols.beyond[i];
                    const uint32_t x = cols.target[i];
                    const int64_t value = row[i];
                    if (v < 0) {
                        acc[x] += value * ((1024 * vw) >> 10);
                        continue;
                    }
                    acc[x] += value * (((1024 - v) * vw) >> 10);
                    if (x + 1 < tw)
                        acc[x + 1] += value * ((v * vw) >> 10);
                }
            }
            uint8_t* out = dst->pixels + uint64_t(k) * tw;
            for (uint32_t x = 0; x < tw; ++x)
                out[x] = uint8_t(std::min<int64_t>(255, acc[x] / t));
        }
    });
    return failed ? 0 : 1;
}
