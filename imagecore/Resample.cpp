#include "imagecore/Resample.h"

#include "platform/Memory.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
#include <emmintrin.h>
#endif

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

// The horizontal blend of source row `row` for every destination column:
// tl * (255 - f) + tr * f, which stays below 65536; no right neighbour past
// the last column.
template <int C>
void BlendRow(const uint8_t* row, uint32_t srcW, const uint32_t* ix, const uint32_t* fx, uint32_t W,
              uint16_t* out) {
    for (uint32_t x = 0; x < W; ++x) {
        const uint32_t sx = ix[x], wx = fx[x];
        const uint8_t* tl = row + uint64_t(sx) * C;
        const bool lastCol = sx + 1 >= srcW;
        for (int c = 0; c < C; ++c)
            out[uint64_t(x) * C + c] = uint16_t(tl[c] * (255 - wx) + (lastCol ? 0 : tl[C + c]) * wx);
    }
}

// One destination row from the blends of its two source rows:
// (upper * (255 - wy)) >> 16 + (lower * wy) >> 16, without the lower term on
// the last row (lower null).
void BlendRows(const uint16_t* upper, const uint16_t* lower, uint32_t wy, uint8_t* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
    const __m128i wu = _mm_set1_epi16(int16_t(255 - wy)), wl = _mm_set1_epi16(int16_t(wy));
    for (; i + 16 <= n; i += 16) {
        __m128i v[2];
        for (int h = 0; h < 2; ++h) {
            v[h] = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i + 8 * h)), wu);
            if (lower)
                v[h] = _mm_add_epi16(
                    v[h], _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i + 8 * h)), wl));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v[0], v[1]));
    }
#endif
    for (; i < n; ++i)
        out[i] = uint8_t(((uint32_t(upper[i]) * (255 - wy)) >> 16) + (lower ? (uint32_t(lower[i]) * wy) >> 16 : 0));
}

// The shared bilinear scheme with weights 255 - f and f, each term shifted
// right by 16 on its own (so a plane of 255 comes out as 253). Neighbours past
// the last column or row of the source are not read. Each band blends a
// source row across once and keeps it for the destination rows that read it.
template <int C>
int Bilinear(const uint8_t* src, uint32_t srcW, uint32_t srcH, uint32_t usedW, uint32_t usedH,
             uint8_t* dst, uint32_t W, uint32_t H) {
    auto ix = AllocArray<uint32_t>(W), fx = AllocArray<uint32_t>(W);
    auto iy = AllocArray<uint32_t>(H), fy = AllocArray<uint32_t>(H);
    if (!ix || !fx || !iy || !fy)
        return 0;
    BilinearAxis(usedW, W, ix.get(), fx.get());
    BilinearAxis(usedH, H, iy.get(), fy.get());
    const uint64_t lineLength = uint64_t(W) * C;
    std::atomic<bool> failed{false};
    ForEachRowBand(H, W, [&](uint32_t y0, uint32_t y1) {
        std::unique_ptr<uint16_t[]> lines[2] = {AllocArray<uint16_t>(lineLength), AllocArray<uint16_t>(lineLength)};
        if (!lines[0] || !lines[1]) {
            failed = true;
            return;
        }
        uint32_t held[2] = {UINT32_MAX, UINT32_MAX};  // the source row in each line
        // The line holding source row r, blended now unless it is held; `keep` is not replaced.
        auto line = [&](uint32_t r, int keep) -> const uint16_t* {
            for (int k = 0; k < 2; ++k)
                if (held[k] == r)
                    return lines[k].get();
            const int k = keep == 0 ? 1 : 0;
            BlendRow<C>(src + uint64_t(r) * srcW * C, srcW, ix.get(), fx.get(), W, lines[k].get());
            held[k] = r;
            return lines[k].get();
        };
        for (uint32_t y = y0; y < y1; ++y) {
            const uint32_t sy = iy[y];
            const uint16_t* upper = line(sy, -1);
            const uint16_t* lower = nullptr;
            if (sy + 1 < srcH)
                lower = line(sy + 1, upper == lines[0].get() ? 0 : 1);
            BlendRows(upper, lower, fy[y], dst + uint64_t(y) * lineLength, size_t(lineLength));
        }
    });
    return failed ? 0 : 1;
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

// Pixels j0 .. j1 - 1 of one line of n BGRA pixels, `inStep` / `outStep`
// bytes apart. A window wholly inside the line is shifted by 11; at the ends
// the sum is divided by the weights actually used.
void BlurLine(const uint8_t* in, size_t inStep, uint8_t* out, size_t outStep, int64_t n, int64_t j0, int64_t j1,
              const BlurKernel& k) {
    const int64_t h = k.taps - 1;
    for (int64_t j = j0; j < j1; ++j) {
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

// The bytes of whole windows: out[i] = (w0 c[i] + sum over k of
// wk (c[i - k step] + c[i + k step])) >> 11 for i below `bytes`. A row pass
// steps by a pixel, a column pass by a row, so both read their neighbours as
// runs of bytes.
void BlurSpan(const uint8_t* c, ptrdiff_t step, uint8_t* out, size_t bytes, const BlurKernel& k) {
    size_t i = 0;
#if defined(__SSE2__) && !defined(ORBISCA_NO_SIMD)
    // Each tap pairs its two neighbours in 16-bit lanes, so one multiply-add
    // gives wk (left + right) per byte; the centre pairs with zero.
    const __m128i zero = _mm_setzero_si128();
    __m128i weights[16];
    for (int t = 0; t < k.taps; ++t)
        weights[t] = _mm_set1_epi32(t ? k.weights[t] * 0x10001 : k.weights[0]);
    for (; i + 16 <= bytes; i += 16) {
        __m128i acc[4] = {zero, zero, zero, zero};
        for (int t = 0; t < k.taps; ++t) {
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + ptrdiff_t(i) - t * step));
            const __m128i right =
                t ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + ptrdiff_t(i) + t * step)) : zero;
            const __m128i w = weights[t];
            const __m128i l8[2] = {_mm_unpacklo_epi8(left, zero), _mm_unpackhi_epi8(left, zero)};
            const __m128i r8[2] = {_mm_unpacklo_epi8(right, zero), _mm_unpackhi_epi8(right, zero)};
            for (int h = 0; h < 2; ++h) {
                acc[2 * h] = _mm_add_epi32(acc[2 * h], _mm_madd_epi16(_mm_unpacklo_epi16(l8[h], r8[h]), w));
                acc[2 * h + 1] = _mm_add_epi32(acc[2 * h + 1], _mm_madd_epi16(_mm_unpackhi_epi16(l8[h], r8[h]), w));
            }
        }
        for (__m128i& a : acc)
            a = _mm_srai_epi32(a, 11);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[3])));
    }
#endif
    for (; i < bytes; ++i) {
        int sum = k.weights[0] * c[i];
        for (int t = 1; t < k.taps; ++t)
            sum += k.weights[t] * (c[ptrdiff_t(i) - t * step] + c[ptrdiff_t(i) + t * step]);
        out[i] = uint8_t(sum >> 11);
    }
}

// Row y of a column pass near the top or bottom, where the window is cut: the
// sum of the rows inside, divided by their weights.
void BlurEdgeRow(const uint8_t* in, size_t rowBytes, uint32_t rows, uint32_t y, uint8_t* out, const BlurKernel& k) {
    const int64_t h = k.taps - 1;
    const int64_t a = std::max<int64_t>(0, int64_t(y) - h), b = std::min<int64_t>(int64_t(rows) - 1, int64_t(y) + h);
    int used = 0;
    for (int64_t p = a; p <= b; ++p)
        used += k.weights[p > y ? p - y : y - p];
    for (size_t i = 0; i < rowBytes; ++i) {
        int sum = 0;
        for (int64_t p = a; p <= b; ++p)
            sum += k.weights[p > y ? p - y : y - p] * in[size_t(p) * rowBytes + i];
        out[i] = uint8_t(sum / used);
    }
}

}  // namespace

void ForEachRowBand(uint32_t rows, uint64_t pixelsPerRow, const std::function<void(uint32_t, uint32_t)>& body,
                    uint32_t minRows) {
    if (rows == 0)
        return;
    constexpr uint64_t kSerialBelow = uint64_t(1) << 16;  // pixels: not worth a thread
    constexpr uint64_t kBandPixels = uint64_t(1) << 15;
    const uint64_t perRow = std::max<uint64_t>(1, pixelsPerRow);
    if (uint64_t(rows) * perRow < kSerialBelow) {
        body(0, rows);
        return;
    }
    const int64_t grain = int64_t(std::max<uint64_t>({1, kBandPixels / perRow, minRows}));
    plat::ParallelForRange(0, rows, grain,
                           [&](int64_t a, int64_t b) { body(uint32_t(a), uint32_t(b)); });
}

void ClearRows(void* first, uint32_t rows, size_t rowBytes) {
    uint8_t* const bytes = static_cast<uint8_t*>(first);
    ForEachRowBand(rows, std::max<uint64_t>(rowBytes / 4, 1), [&](uint32_t y0, uint32_t y1) {
        std::memset(bytes + size_t(y0) * rowBytes, 0, size_t(y1 - y0) * rowBytes);
    });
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
    if (grid.Samples() == 2) {
        // Two by two, the thumbnails' case: the four words summed two channels
        // at a time, each channel in 16 bits, as Sample averages them.
        const uint32_t *xs = grid.Xs(), *ys = grid.Ys();
        ForEachRowBand(h, uint64_t(w) * 4, [&](uint32_t y0, uint32_t y1) {
            constexpr uint32_t kEven = 0x00FF00FFu;
            for (uint32_t y = y0; y < y1; ++y) {
                const uint32_t *r0 = Row32(ys[2 * y]), *r1 = Row32(ys[2 * y + 1]);
                uint32_t* out = dst->Row32(y);
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t i = xs[2 * x], j = xs[2 * x + 1];
                    const uint32_t a = r0[i], b = r0[j], c = r1[i], d = r1[j];
                    const uint32_t even = (a & kEven) + (b & kEven) + (c & kEven) + (d & kEven);
                    const uint32_t odd = ((a >> 8) & kEven) + ((b >> 8) & kEven) + ((c >> 8) & kEven) + ((d >> 8) & kEven);
                    out[x] = ((even >> 2) & kEven) | (((odd >> 2) & kEven) << 8);
                }
            }
        });
        return 1;
    }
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
    const uint32_t w = src->width, h = src->height;
    const size_t rowBytes = size_t(w) * 4;
    // Rows into a picture of their own, so that blurring a record into itself
    // works and the columns read whole rows.
    auto rows = AllocArray<uint8_t>(uint64_t(rowBytes) * h);
    if (!rows || (dst != src && !dst->Create(w, h)))
        return 0;
    const int64_t half = kernel.taps - 1;
    ForEachRowBand(h, uint64_t(w) * kernel.taps, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* in = src->pixels + uint64_t(y) * rowBytes;
            uint8_t* out = rows.get() + uint64_t(y) * rowBytes;
            if (int64_t(w) <= 2 * half) {
                BlurLine(in, 4, out, 4, w, 0, w, kernel);
                continue;
            }
            BlurLine(in, 4, out, 4, w, 0, half, kernel);
            BlurSpan(in + half * 4, 4, out + half * 4, size_t(int64_t(w) - 2 * half) * 4, kernel);
            BlurLine(in, 4, out, 4, w, int64_t(w) - half, w, kernel);
        }
    });
    ForEachRowBand(h, uint64_t(w) * kernel.taps, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* out = dst->pixels + uint64_t(y) * rowBytes;
            if (int64_t(y) >= half && int64_t(y) + half < int64_t(h))
                BlurSpan(rows.get() + uint64_t(y) * rowBytes, ptrdiff_t(rowBytes), out, rowBytes, kernel);
            else
                BlurEdgeRow(rows.get(), rowBytes, h, y, out, kernel);
        }
    });
    return 1;
}

// --- area reduction ---

// Where each source pixel of one axis goes when `from` pixels shrink to `to`:
// target pixel k covers [k * from / to, (k + 1) * from / to). A pixel wholly
// inside adds with weight 1024; one that straddles the end of k gives
// 1024 - v to k and v to k + 1, v = int((fraction beyond the end) * 1024).
// The ends are exact rationals: a running single-precision sum drifts by whole
// pixels on wide pictures and left the last target column without any source.
int AreaShrink::Axis::Build(uint32_t from, uint32_t to) {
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

int AreaShrink::Init(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th) {
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || tw > sw || th > sh)
        return 0;  // reduction only
    sw_ = sw;
    tw_ = tw;
    th_ = th;
    const float sx = float(sw) / float(tw), sy = float(sh) / float(th);
    divisor_ = int64_t(sx * 1024.0f * sy);

    Axis rows;
    if (!cols_.Build(sw, tw) || !rows.Build(sh, th))
        return 0;
    // The source rows of each target row with their vertical weights, in
    // target order: row j gives its own weight to its target and, when it
    // straddles, the rest to the next one.
    rowOf_ = AllocArray<uint32_t>(uint64_t(sh) * 2);
    rowWeight_ = AllocArray<int32_t>(uint64_t(sh) * 2);
    firstEntry_ = AllocArray<uint32_t>(uint64_t(th) + 1);
    if (!rowOf_ || !rowWeight_ || !firstEntry_)
        return 0;
    uint32_t entries = 0;
    uint32_t nextTarget = 0;
    auto add = [&](uint32_t target, uint32_t j, int32_t weight) {
        while (nextTarget <= target)
            firstEntry_[nextTarget++] = entries;
        rowOf_[entries] = j;
        rowWeight_[entries] = weight;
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
        firstEntry_[nextTarget++] = entries;
    return 1;
}

uint32_t AreaShrink::SourceEnd(uint32_t k1) const {
    return k1 == 0 ? 0 : rowOf_[firstEntry_[k1] - 1] + 1;
}

int AreaShrink::Rows(uint32_t k0, uint32_t k1, const std::function<const uint8_t*(uint32_t)>& rowAt,
                     uint8_t* out, uint64_t stride) const {
    const uint32_t sw = sw_, tw = tw_;
    std::atomic<bool> failed{false};
    ForEachRowBand(k1 - k0, uint64_t(sw) * (SourceEnd(k1) - SourceBegin(k0)) / std::max(1u, k1 - k0),
                   [&](uint32_t b0, uint32_t b1) {
        // 64-bit sums: a 32-bit one overflows once a target pixel covers more
        // than about 8000 source pixels.
        auto acc = AllocArray<int64_t>(tw);
        if (!acc) {
            failed = true;
            return;
        }
        for (uint32_t k = k0 + b0; k < k0 + b1; ++k) {
            std::fill(acc.get(), acc.get() + tw, 0);
            for (uint32_t e = firstEntry_[k]; e < firstEntry_[k + 1]; ++e) {
                const int32_t vw = rowWeight_[e];
                if (vw == 0)
                    continue;
                const uint8_t* row = rowAt(rowOf_[e]);
                for (uint32_t i = 0; i < sw; ++i) {
                    const int v = cols_.beyond[i];
                    const uint32_t x = cols_.target[i];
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
            uint8_t* o = out + uint64_t(k - k0) * stride;
            for (uint32_t x = 0; x < tw; ++x)
                o[x] = uint8_t(std::min<int64_t>(255, acc[x] / divisor_));
        }
    });
    return failed ? 0 : 1;
}

int Plane8::ShrinkArea(Plane8* dst, uint32_t w, uint32_t h) const {
    if (!dst || !pixels || dst == this)
        return 0;
    const uint32_t tw = w ? w : 1, th = h ? h : 1;
    AreaShrink shrink;
    if (!shrink.Init(width, height, tw, th) || !dst->Create(tw, th))
        return 0;
    const uint64_t sw = width;
    return shrink.Rows(0, th, [&](uint32_t j) -> const uint8_t* { return pixels + uint64_t(j) * sw; }, dst->pixels,
                       tw);
}
