#include "engine/ImageSize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "engine/2XEnlarge.h"
#include "engine/AlgorithmThread.h"
#include "engine/Convolution.h"
#include "engine/CubicResample.h"
#include "engine/DocumentResize.h"
#include "imagecore/Resample.h"
#include "platform/Compiler.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using plat::AllocArray;

// The source of a method, read through a copy when it is the target itself
// (the target is re-created before it is read).
class SourceView {
public:
    SourceView(const Bitmap64* source, const Bitmap64* target) : p_(source) {
        if (source && source == target)
            p_ = own_.CopyFrom(source) ? &own_ : nullptr;
        if (p_ && !p_->HasPixels())
            p_ = nullptr;
    }
    SourceView(const SourceView&) = delete;
    SourceView& operator=(const SourceView&) = delete;
    const Bitmap64* get() const { return p_; }

private:
    OwnedBitmap64 own_;
    const Bitmap64* p_;
};

// A requested size: negative fails, 0 counts as 1 (as Bitmap64::Create takes it).
bool TargetSize(int32_t w, int32_t h, uint32_t* tw, uint32_t* th) {
    if (w < 0 || h < 0)
        return false;
    *tw = w ? uint32_t(w) : 1;
    *th = h ? uint32_t(h) : 1;
    return true;
}

// What every method starts from: its readable source and the target size.
// Valid when the source has pixels, there is a target and the size is not
// negative.
class Request {
public:
    Request(const Bitmap64* source, const Bitmap64* target, int32_t width, int32_t height)
        : view_(source, target) {
        ok_ = view_.get() && target && TargetSize(width, height, &w, &h);
    }
    explicit operator bool() const { return ok_; }
    const Bitmap64* Source() const { return view_.get(); }
    uint32_t w = 1, h = 1;

private:
    SourceView view_;
    bool ok_ = false;
};

inline void CopyPixel(uint16_t* dst, const uint16_t* src) { std::memcpy(dst, src, 8); }

// Progress at units phase, phase + step, ... of `units`, reported as the work
// (`total` rows of whatever the pass walks) completes: unit u is due once
// done x units >= u x total. Rows run in parallel bands; reports still come in
// increasing order. With `cancellable`, a report followed by a cancel request
// stops the pass.
class ProgressTicker {
public:
    ProgressTicker(CAlgorithm* op, uint64_t total, uint64_t units, uint64_t step, uint64_t phase,
                   std::function<int32_t(uint64_t)> value, bool enabled, bool cancellable)
        : op_(op), total_(total), units_(units), step_(step), next_(phase), value_(std::move(value)),
          enabled_(enabled), cancellable_(cancellable) {
        Advance(0);
    }
    void Advance(uint64_t work) {
        if (!enabled_)
            return;
        const uint64_t done = done_.fetch_add(work) + work;
        std::lock_guard<std::mutex> g(m_);
        while (next_ < units_ && (unsigned __int128)(next_)*total_ <= (unsigned __int128)(done)*units_) {
            op_->SetProgress(value_(next_));
            next_ += step_;
            if (cancellable_ && theAlgorithmThread.IsCancelRequested())
                stop_ = true;
        }
    }
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }

private:
    CAlgorithm* op_;
    const uint64_t total_, units_, step_;
    uint64_t next_;
    std::function<int32_t(uint64_t)> value_;
    const bool enabled_, cancellable_;
    std::atomic<uint64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::mutex m_;
};

// --- bilinear taps of the sampled reductions ---

}  // namespace

struct AxisTap {
    uint32_t i0, i1;
    int32_t f;  // 0 .. 256
};

namespace {

// A bilinear tap at coordinate g of an axis whose last index is `last`: a
// negative coordinate reads index 0 with fraction 256; beyond the end both
// indices are the last (the fraction then has no effect and is capped).
AxisTap MakeTap(double g, uint32_t last) {
    if (g < 0)
        return {0, 0, 256};
    const uint32_t i0 = uint32_t(std::min(g, double(last)));
    const uint32_t i1 = std::min(i0 + 1, last);
    const double f = (g - i0) * 256;
    return {i0, i1, f >= 256 ? 256 : int32_t(f)};
}

// Taps k = 0 .. 4 of the target indices t = first .. end - 1 (of `to`), at
// (t - first) x 5 + k: g = (t + (k - 2) x step) x from / to.
std::unique_ptr<AxisTap[]> BuildTaps(uint32_t from, uint32_t to, double step, uint32_t first, uint32_t end) {
    auto taps = AllocArray<AxisTap>(uint64_t(end - first) * 5);
    if (!taps)
        return taps;
    for (uint64_t t = first; t < end; ++t)
        for (int k = 0; k < 5; ++k)
            taps[(t - first) * 5 + k] =
                MakeTap((double(t) + double(k - 2) * step) * double(from) / double(to), from - 1);
    return taps;
}

// One bilinear sample per channel with 8-bit fractions; rows[i] is source row i.
inline void SampleTap(const uint16_t* const* rows, const AxisTap& tx, const AxisTap& ty, int32_t out[4]) {
    const uint16_t* r0 = rows[ty.i0];
    const uint16_t* r1 = rows[ty.i1];
    const uint16_t* c00 = r0 + uint64_t(tx.i0) * 4;
    const uint16_t* c01 = r0 + uint64_t(tx.i1) * 4;
    const uint16_t* c10 = r1 + uint64_t(tx.i0) * 4;
    const uint16_t* c11 = r1 + uint64_t(tx.i1) * 4;
    for (int c = 0; c < 4; ++c) {
        const int32_t a = uint16_t(c00[c] + (((int32_t(c01[c]) - c00[c]) * tx.f) >> 8));
        const int32_t b = uint16_t(c10[c] + (((int32_t(c11[c]) - c10[c]) * tx.f) >> 8));
        out[c] = uint16_t(a + (((b - a) * ty.f) >> 8));
    }
}

// A source row blended across into w pixels: value = first + (second -
// first) x f >> 8 per channel, as SampleTap blends a row.
void BlendAcrossFrom(const uint16_t* row, const AxisTap* xt, uint32_t x0, uint32_t w, uint16_t* out) {
    for (uint32_t x = x0; x < w; ++x) {
        const uint16_t* c0 = row + uint64_t(xt[x].i0) * 4;
        const uint16_t* c1 = row + uint64_t(xt[x].i1) * 4;
        const int32_t f = xt[x].f;
        for (int c = 0; c < 4; ++c)
            out[uint64_t(x) * 4 + c] = uint16_t(c0[c] + (((int32_t(c1[c]) - c0[c]) * f) >> 8));
    }
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// Two pixels' channels as 32-bit values: the first (or with `second` the
// other) tap pixel of a and of b.
inline __m256i TapPixels(const uint16_t* row, const AxisTap& a, const AxisTap& b, bool second) {
    const uint32_t ia = second ? a.i1 : a.i0, ib = second ? b.i1 : b.i0;
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + uint64_t(ia) * 4));
    const __m128i q =
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(p), reinterpret_cast<const double*>(row + uint64_t(ib) * 4)));
    return _mm256_cvtepu16_epi32(q);
}

inline __m256i BlendTwo(const uint16_t* row, const AxisTap& a, const AxisTap& b) {
    const __m256i c0 = TapPixels(row, a, b, false), c1 = TapPixels(row, a, b, true);
    const __m256i f = _mm256_setr_epi32(a.f, a.f, a.f, a.f, b.f, b.f, b.f, b.f);
    return _mm256_add_epi32(c0, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(c1, c0), f), 8));
}

// Four pixels at a time in 32-bit lanes, two pixels to a vector.
void BlendAcrossAvx2(const uint16_t* row, const AxisTap* xt, uint32_t w, uint16_t* out) {
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const __m256i ab = BlendTwo(row, xt[x], xt[x + 1]), cd = BlendTwo(row, xt[x + 2], xt[x + 3]);
        // The pack goes lane by lane (a, c, b, d): back to a, b, c, d.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(ab, cd), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + uint64_t(x) * 4), packed);
    }
    BlendAcrossFrom(row, xt, x, w, out);
}
#pragma GCC pop_options
#endif

void BlendAcross(const uint16_t* row, const AxisTap* xt, uint32_t w, uint16_t* out) {
#if defined(__x86_64__)
    static const bool avx2 = plat::GetCpuFeatures().avx2;
    if (avx2)
        return BlendAcrossAvx2(row, xt, w, out);
#endif
    BlendAcrossFrom(row, xt, 0, w, out);
}

// out = upper + (lower - upper) x f >> 8 over whole rows.
VECTORISED_ROW_LOOP void BlendDown(uint16_t* out, const uint16_t* upper, const uint16_t* lower, int32_t f,
                                   uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        out[i] = uint16_t(upper[i] + (((int32_t(lower[i]) - int32_t(upper[i])) * f) >> 8));
}

// The plain mean of nine samples, the rows of the middle 3 x 3 taps: with S
// the sum over the nine pairs j of SampleTap's vertical blend of the
// across-blended rows upper[j] and lower[j], out[k] = (2 S + 9) / 18 over n
// values. Built for the baseline, AVX2 and AVX-512; no library function is
// called inside (a shared copy could be emitted with wider instructions).
#define MEAN_OF_NINE_BODY                                                                                  \
    _Pragma("GCC ivdep") for (uint64_t k = 0; k < n; ++k) {                                               \
        uint32_t s = 0;                                                                                    \
        _Pragma("GCC unroll 9") for (int j = 0; j < 9; ++j) s +=                                           \
            uint16_t(upper[j][k] + (((int32_t(lower[j][k]) - int32_t(upper[j][k])) * f[j]) >> 8));         \
        out[k] = uint16_t((2 * s + 9) / 18);                                                               \
    }
using NineRows = const uint16_t* const[9];
VECTORISED_ROW_LOOP void MeanOfNineBase(uint16_t* __restrict out, NineRows upper, NineRows lower,
                                        const int32_t f[9], uint64_t n) {
    MEAN_OF_NINE_BODY
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) VECTORISED_ROW_LOOP void MeanOfNineAvx2(uint16_t* __restrict out, NineRows upper,
                                                                        NineRows lower, const int32_t f[9],
                                                                        uint64_t n) {
    MEAN_OF_NINE_BODY
}
__attribute__((target("avx512f,avx512bw,avx2"))) VECTORISED_ROW_LOOP void MeanOfNineAvx512(
    uint16_t* __restrict out, NineRows upper, NineRows lower, const int32_t f[9], uint64_t n) {
    MEAN_OF_NINE_BODY
}
#endif
#undef MEAN_OF_NINE_BODY

void MeanOfNine(uint16_t* out, NineRows upper, NineRows lower, const int32_t f[9], uint64_t n) {
#if defined(__x86_64__)
    static const plat::CpuFeatures& cpu = plat::GetCpuFeatures();
    static const bool avx512 = cpu.avx512f && __builtin_cpu_supports("avx512bw");
    if (avx512)
        return MeanOfNineAvx512(out, upper, lower, f, n);
    if (cpu.avx2)
        return MeanOfNineAvx2(out, upper, lower, f, n);
#endif
    MeanOfNineBase(out, upper, lower, f, n);
}

// The plain mean of SampleRows row by row. A sample is the vertical blend of
// two source rows each blended across at the sample's column; the three
// column taps of every target pixel blend a source row into rows of w
// pixels, made once per source row and kept while target rows read it (a
// target row reads at most six source rows). The right tap of a column is
// the left tap of the next (both at x + 0.5 target pixels): one row of w + 1
// serves both, shifted by a pixel; a middle tap on every pixel itself (the
// same width) reads the source row as it is. The same sums of the same
// values as SampleTap, so the same bytes.
class NineMeanRows {
public:
    // Column taps: tx of SampleRows (5 per target column).
    int32_t Init(const AxisTap* tx, uint32_t w) {
        w_ = w;
        outer_ = AllocArray<AxisTap>(uint64_t(w) + 1);
        middle_ = AllocArray<AxisTap>(w);
        right_ = AllocArray<AxisTap>(w);
        if (!outer_ || !middle_ || !right_)
            return 0;
        identity_ = shared_ = true;
        for (uint32_t x = 0; x < w; ++x) {
            const AxisTap* t = tx + uint64_t(x) * 5;
            outer_[x] = t[1];
            middle_[x] = t[2];
            right_[x] = t[3];
            identity_ = identity_ && t[2].i0 == x && t[2].f == 0;
            if (x + 1 < w) {
                const AxisTap& next = t[5 + 1];
                shared_ = shared_ && next.i0 == t[3].i0 && next.i1 == t[3].i1 && next.f == t[3].f;
            }
        }
        outer_[w] = right_[w - 1];
        const uint64_t values = uint64_t(w) * 4;
        for (Slot& s : slots_) {
            s.rows = AllocArray<uint16_t>(3 * values + 4);
            if (!s.rows)
                return 0;
        }
        return 1;
    }

    // Target row of row taps ty (taps 1 .. 3 used) into out.
    void Row(const uint16_t* const* rows, const AxisTap* ty, uint16_t* out) {
        uint32_t wanted[6];
        for (int i = 0; i < 3; ++i) {
            wanted[2 * i] = ty[1 + i].i0;
            wanted[2 * i + 1] = ty[1 + i].i1;
        }
        // A slot is only reused for a row the target row does not want, so
        // every row taken here stays until the mean is made.
        const uint16_t* upper[9];
        const uint16_t* lower[9];
        int32_t f[9];
        for (int i = 0; i < 3; ++i) {
            const uint32_t ru = wanted[2 * i], rl = wanted[2 * i + 1];
            const uint16_t* u = Across(rows, ru, wanted);
            const uint16_t* l = Across(rows, rl, wanted);
            upper[3 * i] = u;
            lower[3 * i] = l;
            upper[3 * i + 1] = identity_ ? rows[ru] : Middle(u);
            lower[3 * i + 1] = identity_ ? rows[rl] : Middle(l);
            upper[3 * i + 2] = Right(u);
            lower[3 * i + 2] = Right(l);
            f[3 * i] = f[3 * i + 1] = f[3 * i + 2] = ty[1 + i].f;
        }
        MeanOfNine(out, upper, lower, f, uint64_t(w_) * 4);
    }

private:
    struct Slot {
        int64_t row = -1;
        // The outer taps' row of w + 1 pixels, the middle's and the right's
        // (when not shared) of w.
        std::unique_ptr<uint16_t[]> rows;
    };
    const uint16_t* Middle(const uint16_t* slot) const { return slot + (uint64_t(w_) + 1) * 4; }
    const uint16_t* Right(const uint16_t* slot) const {
        return shared_ ? slot + 4 : slot + (2 * uint64_t(w_) + 1) * 4;
    }
    // Source row r blended across by the column taps, made into a slot that
    // holds none of the rows the target row wants when not held.
    const uint16_t* Across(const uint16_t* const* rows, uint32_t r, const uint32_t wanted[6]) {
        for (Slot& s : slots_)
            if (s.row == int64_t(r))
                return s.rows.get();
        Slot* free = nullptr;
        for (Slot& s : slots_) {
            if (s.row >= 0 && std::find(wanted, wanted + 6, uint32_t(s.row)) != wanted + 6)
                continue;
            free = &s;
            break;
        }
        // Six slots hold at most five other wanted rows.
        uint16_t* out = free->rows.get();
        BlendAcross(rows[r], outer_.get(), w_ + 1, out);
        if (!identity_)
            BlendAcross(rows[r], middle_.get(), w_, out + (uint64_t(w_) + 1) * 4);
        if (!shared_)
            BlendAcross(rows[r], right_.get(), w_, out + (2 * uint64_t(w_) + 1) * 4);
        free->row = r;
        return out;
    }

    uint32_t w_ = 0;
    std::unique_ptr<AxisTap[]> outer_, middle_, right_;
    bool identity_ = false, shared_ = false;
    Slot slots_[6];
};

// SampleKernel5x5 over target rows t0 .. t1 - 1 of a w x h target (row t
// at out + (t - t0) x stride): the weighted sum of 25 bilinear samples
// spaced `step` target pixels apart of the sw x sh source whose row i is
// rows[i], truncation(sum + 0.5) clamped. weights null is the plain 3 x 3
// mean (1/9 on the centre, 0 on the ring): its sum of nine samples S rounds as
// (2S + 9) / 18, which the double sum can never differ from (its fraction is
// a multiple of 1/18, never 1/2).
int32_t SampleRows(const uint16_t* const* rows, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t t0,
                   uint32_t t1, uint16_t* outRows, uint64_t stride, double step, const double* weights,
                   ProgressTicker* ticker) {
    auto tx = BuildTaps(sw, w, step, 0, w);
    auto ty = BuildTaps(sh, h, step, t0, t1);
    if (!tx || !ty)
        return 0;
    std::atomic<int32_t> ok{1};
    // A band of the plain mean blends each source row across once for all
    // its target rows: bands of a single row would blend some four times as
    // many.
    const uint32_t minRows = weights ? 1 : 16;
    ForEachRowBand(t1 - t0, uint64_t(w) * (weights ? 25 : 9), [&](uint32_t b0, uint32_t b1) {
        if (!weights) {
            NineMeanRows nine;
            if (!nine.Init(tx.get(), w)) {
                ok.store(0);
                return;
            }
            for (uint32_t y = t0 + b0; y < t0 + b1; ++y) {
                if (ticker && ticker->Stopped())
                    return;
                nine.Row(rows, &ty[uint64_t(y - t0) * 5], outRows + uint64_t(y - t0) * stride);
                if (ticker)
                    ticker->Advance(1);
            }
            return;
        }
        for (uint32_t y = t0 + b0; y < t0 + b1; ++y) {
            if (ticker && ticker->Stopped())
                return;
            uint16_t* out = outRows + uint64_t(y - t0) * stride;
            const AxisTap* row = &ty[uint64_t(y - t0) * 5];
            for (uint32_t x = 0; x < w; ++x) {
                const AxisTap* col = &tx[uint64_t(x) * 5];
                int32_t v[4];
                double sum[4] = {0, 0, 0, 0};
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j) {
                        SampleTap(rows, col[j], row[i], v);
                        for (int c = 0; c < 4; ++c)
                            sum[c] += double(v[c]) * weights[i * 5 + j];
                    }
                for (int c = 0; c < 4; ++c) {
                    const double r = sum[c] + 0.5;
                    out[x * 4 + c] = r <= 0 ? 0 : r >= 65535 ? 65535 : uint16_t(r);
                }
            }
            if (ticker)
                ticker->Advance(1);
        }
    }, minRows);
    return ok.load();
}

// SampleRows over the whole of s into the whole of dst.
int32_t SampleResize(const Bitmap64* s, Bitmap64* dst, double step, const double* weights, ProgressTicker* ticker) {
    auto rows = AllocArray<const uint16_t*>(s->height);
    if (!rows)
        return 0;
    for (uint32_t i = 0; i < s->height; ++i)
        rows[i] = s->Row(i);
    return SampleRows(rows.get(), s->width, s->height, dst->width, dst->height, 0, dst->height, dst->pixels,
                      uint64_t(dst->width) * 4, step, weights, ticker);
}

// --- box reduction ---

// Source span of each target index: the first index, the count, and the
// weights (stored from `offset` in a shared array) with their sum.
struct BoxSpan {
    uint32_t first;
    uint32_t count;
    uint64_t offset;
    double weightSum;
};

struct BoxAxis {
    std::unique_ptr<BoxSpan[]> spans;
    std::unique_ptr<double[]> weights;

    // from source pixels into `to`, widened by g target pixels on each side.
    int Build(uint32_t from, uint32_t to, double g) {
        spans = AllocArray<BoxSpan>(to);
        if (!spans)
            return 0;
        const double last = double(from) - 1;
        uint64_t total = 0;
        for (uint32_t j = 0; j < to; ++j) {
            double lo = (j - 0.5 - g) * from / to, hi = (j + 0.5 + g) * from / to;
            // Clamped to the picture at both ends: a widening that turns a span
            // inside out still reads inside.
            lo = std::clamp(lo, 0.0, last);
            hi = std::clamp(hi, 0.0, last);
            const uint32_t i0 = uint32_t(lo), i1 = std::max(uint32_t(hi), i0);
            spans[j] = {i0, i1 - i0 + 1, total, 0};
            total += i1 - i0 + 1;
        }
        weights = AllocArray<double>(total);
        if (!weights)
            return 0;
        for (uint32_t j = 0; j < to; ++j) {
            BoxSpan& s = spans[j];
            const double lo = std::clamp((j - 0.5 - g) * from / to, 0.0, last);
            const double hi = std::clamp((j + 0.5 + g) * from / to, 0.0, last);
            const uint32_t i1 = s.first + s.count - 1;
            double sum = 0;
            for (uint32_t i = s.first; i <= i1; ++i) {
                double wt = 1;
                if (i == s.first)
                    wt = 1 - (lo - s.first);
                if (i == i1)
                    wt = hi - i1;  // wins when the span has one pixel
                weights[s.offset + (i - s.first)] = wt;
                sum += wt;
            }
            if (!(sum > 0)) {
                // An empty span (only at the end of an axis) takes its first pixel.
                for (uint32_t i = 0; i < s.count; ++i)
                    weights[s.offset + i] = i == 0 ? 1 : 0;
                sum = 1;
            }
            s.weightSum = sum;
        }
        return 1;
    }
};

inline uint16_t BoxValue(double sum, double weightSum) { return uint16_t(int32_t(sum / weightSum)); }

// Sharpening after the box reduction: brightening differences from a blur
// count a / 100, darkening ones a / 200; the border is left alone.
int SharpenAfterBox(Bitmap64* img, int32_t amount) {
    static const int32_t kBlur[9] = {4, 6, 4, 6, 8, 6, 4, 6, 4};
    const ConvolutionKernel kernel{kBlur, 48, 3, 3, 1, 1};
    OwnedBitmap64 blurred;
    if (!ConvolveImage(&kernel, img, &blurred))
        return 0;
    const int64_t w = img->width, h = img->height;
    ForEachRowBand(uint32_t(h), uint64_t(w), [&](uint32_t y0, uint32_t y1) {
        for (int64_t y = std::max<int64_t>(y0, 1); y < std::min<int64_t>(y1, h - 1); ++y) {
            uint16_t* p = img->Row(uint32_t(y));
            const uint16_t* b = blurred.Row(uint32_t(y));
            for (int64_t x = 1; x < w - 1; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int64_t v = p[x * 4 + c];
                    const int64_t d = v - b[x * 4 + c];
                    const int64_t r = d >= 0 ? v + d * amount / 100 : v - (-d) * amount / 200;
                    p[x * 4 + c] = uint16_t(std::clamp<int64_t>(r, 0, 65535));
                }
        }
    });
    return 1;
}

// sum += row x weight over `count` values, and the truncated quotients.
VECTORISED_ROW_LOOP void AccumulateRow(double* sum, const uint16_t* row, double weight, uint64_t count) {
    for (uint64_t v = 0; v < count; ++v)
        sum[v] += double(row[v]) * weight;
}

VECTORISED_ROW_LOOP void StoreQuotients(uint16_t* out, const double* sum, double weightSum, uint64_t count) {
    for (uint64_t v = 0; v < count; ++v)
        out[v] = BoxValue(sum[v], weightSum);
}

}  // namespace

void BuildSharpenSampleKernel(int32_t amount, double weights[25]) {
    const double b = amount / 60.0, t = b / 32.0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            double v;
            if (i >= 1 && i <= 3 && j >= 1 && j <= 3)
                v = (1 + b) / 9;
            else if ((i == 0 || i == 4) && (j == 0 || j == 4))
                v = -t;  // corners
            else if (i == 2 || j == 2)
                v = -3 * t;  // middle of a side
            else
                v = -2 * t;  // next to a corner
            weights[i * 5 + j] = v;
        }
}

// --- CImageSize ---

int32_t CImageSize::SliceValue(int64_t r, int64_t n) const {
    if (n <= 0)
        return m_nSliceFrom;
    return int32_t(m_nSliceFrom + (int64_t(m_nSliceTo) - m_nSliceFrom) * r / n);
}

int32_t CImageSize::Run() {
    if (m_pParams)
        CopyParameterBlock(&m_params, sizeof m_params);
    m_params.size = sizeof m_params;
    m_nSliceFrom = 0;
    m_nSliceTo = 100;
    if (m_params.document)
        return ResizeDocument(this, m_params.document, m_params.width, m_params.height, m_params.method);
    return ResizeByMethod(m_params.method, m_pSource, m_pTarget, m_params.width, m_params.height);
}

int32_t CImageSize::ResizeByMethod(int32_t method, const Bitmap64* source, Bitmap64* target, int32_t width,
                                   int32_t height) {
    switch (method) {
    case kResizeNearest: return ResizeNearest(source, target, width, height);
    case kResizeBilinear: return ResizeBilinear(source, target, width, height);
    case kResizeBicubic: return ResizeBicubic(source, target, width, height);
    case kResizeDownHQ: return ResizeDownHQ(source, target, width, height);
    case kResizeTwoTimes: return EnlargeTwoTimes(source, target);
    default: return 0;
    }
}

int32_t CImageSize::ResizeNearest(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height) {
    Request req(source, target, width, height);
    const Bitmap64* s = req.Source();
    const uint32_t w = req.w, h = req.h;
    if (!req || !target->Create(w, h))
        return 0;
    auto xs = AllocArray<uint32_t>(w);
    auto ys = AllocArray<uint32_t>(h);
    if (!xs || !ys)
        return 0;
    // In 64 bits: x x W wraps 32 bits on wide pictures.
    for (uint64_t x = 0; x < w; ++x)
        xs[x] = uint32_t(x * s->width / w);
    for (uint64_t y = 0; y < h; ++y)
        ys[y] = uint32_t(y * s->height / h);
    ProgressTicker ticker(this, h, h, 40, 0, [this, h](uint64_t r) { return SliceValue(int64_t(r), h); }, true, false);
    ForEachRowBand(h, w, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint16_t* in = s->Row(ys[y]);
            uint16_t* out = target->Row(y);
            for (uint32_t x = 0; x < w; ++x)
                CopyPixel(out + uint64_t(x) * 4, in + uint64_t(xs[x]) * 4);
        }
        ticker.Advance(y1 - y0);
    });
    return 1;
}

int32_t CImageSize::ResizeBilinear(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height) {
    Request req(source, target, width, height);
    if (!req)
        return 0;
    const Bitmap64* s = req.Source();
    const uint32_t w = req.w, h = req.h;
    if (w <= s->width || h <= s->height)
        return ResizeAverage(s, target, width, height);
    BilinearEnlarger enlarger;
    return target->Create(w, h) && enlarger.Init(s, w, h) && enlarger.Rows(0, h, target->pixels, uint64_t(w) * 4);
}

BilinearEnlarger::BilinearEnlarger() = default;
BilinearEnlarger::~BilinearEnlarger() = default;

int32_t BilinearEnlarger::Init(const Bitmap64* s, uint32_t w, uint32_t h) {
    source_ = nullptr;
    if (!s || !s->HasPixels() || w <= s->width || h <= s->height)
        return 0;
    xt_ = AllocArray<AxisTap>(w);
    yt_ = AllocArray<AxisTap>(h);
    if (!xt_ || !yt_)
        return 0;
    // Pixel corners line up at 0; indices are 32-bit (16-bit ones wrapped
    // past 65535 columns).
    auto table = [](AxisTap* t, uint32_t from, uint32_t to) {
        for (uint32_t i = 0; i < to; ++i) {
            const double p = double(i) * double(from) * (1.0 / double(to));
            const uint32_t i0 = uint32_t(p);
            t[i] = i0 < from - 1 ? AxisTap{i0, i0 + 1, int32_t((p - i0) * 256)} : AxisTap{i0, i0, 0};
        }
    };
    table(xt_.get(), s->width, w);
    table(yt_.get(), s->height, h);
    source_ = s;
    w_ = w;
    h_ = h;
    return 1;
}

int32_t BilinearEnlarger::RowsAcross(uint32_t t0, uint32_t t1, const AcrossTake& take, bool onThisThread) const {
    if (!source_ || t1 <= t0 || t1 > h_)
        return 0;
    // Each sample is a horizontal blend of two source rows followed by a
    // vertical one: a band blends each source row across once, keeping the
    // two rows its target rows read. A band blends its first rows across
    // again, so bands have 16 rows or more.
    const uint32_t w = w_;
    const uint64_t values = uint64_t(w) * 4;
    std::atomic<bool> failed{false};
    auto band = [&](uint32_t b0, uint32_t b1) {
        auto across = AllocArray<uint16_t>(values * 2);
        if (!across) {
            failed = true;
            return;
        }
        uint16_t* upper = across.get();
        uint16_t* lower = upper + values;
        int64_t upperRow = -1, lowerRow = -1;
        for (uint32_t y = t0 + b0; y < t0 + b1; ++y) {
            const AxisTap& ty = yt_[y];
            if (int64_t(ty.i0) == lowerRow) {
                std::swap(upper, lower);
                std::swap(upperRow, lowerRow);
            }
            if (int64_t(ty.i0) != upperRow) {
                BlendAcross(source_->Row(ty.i0), xt_.get(), w, upper);
                upperRow = ty.i0;
            }
            if (int64_t(ty.i1) != lowerRow) {
                BlendAcross(source_->Row(ty.i1), xt_.get(), w, lower);
                lowerRow = ty.i1;
            }
            take(y, upper, lower, ty.f);
        }
    };
    if (onThisThread)
        band(0, t1 - t0);
    else
        ForEachRowBand(t1 - t0, w, band, 16);
    return failed ? 0 : 1;
}

int32_t BilinearEnlarger::Rows(uint32_t t0, uint32_t t1, uint16_t* outRows, uint64_t stride) const {
    const uint64_t values = uint64_t(w_) * 4;
    return RowsAcross(t0, t1, [&](uint32_t y, const uint16_t* upper, const uint16_t* lower, int32_t f) {
        BlendDown(outRows + uint64_t(y - t0) * stride, upper, lower, f, values);
    });
}

int32_t CImageSize::ResizeAverage(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height) {
    Request req(source, target, width, height);
    const uint32_t h = req.h;
    if (!req || !target->Create(req.w, h))
        return 0;
    ProgressTicker ticker(this, h, h, 40, 10, [this, h](uint64_t r) { return SliceValue(int64_t(r), h); },
                          m_nSliceFrom != -1, true);
    return SampleResize(req.Source(), target, 0.5, nullptr, &ticker);  // a cancel leaves the rest as allocated
}

void AverageSourceRows(uint32_t sh, uint32_t h, uint32_t t0, uint32_t t1, uint32_t* first, uint32_t* end) {
    // The rows of the taps 1 .. 3 of BuildTaps at step 0.5, the first and
    // the last target row's.
    const AxisTap a = MakeTap((double(t0) - 0.5) * double(sh) / double(h), sh - 1);
    const AxisTap b = MakeTap((double(t1 - 1) + 0.5) * double(sh) / double(h), sh - 1);
    *first = a.i0;
    *end = b.i1 + 1;
}

int32_t AverageRows(const uint16_t* const* rows, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t t0,
                    uint32_t t1, uint16_t* out, uint64_t stride) {
    if (!rows || sw == 0 || sh == 0 || w == 0 || h == 0 || t1 <= t0 || t1 > h)
        return 0;
    return SampleRows(rows, sw, sh, w, h, t0, t1, out, stride, 0.5, nullptr, nullptr);
}

int32_t CImageSize::ResizeDownHQ(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height) {
    Request req(source, target, width, height);
    if (!req)
        return 0;
    const Bitmap64* s = req.Source();
    const uint32_t w = req.w, h = req.h, W = s->width, H = s->height;
    if (w == W && h == H)
        return target->CopyFrom(s);
    const double rx = double(w) / W, ry = double(h) / H, r = std::max(rx, ry);
    if (r > 1)
        return 0;
    if (r == 1)
        return ResizeAverage(s, target, width, height);
    if (rx <= 0.5)
        return ResizeDownBox(s, target, width, height);
    if (!target->Create(w, h))
        return 0;
    const int32_t amount = m_params.sharpenAmount;
    double weights[25];
    BuildSharpenSampleKernel(amount, weights);
    const double step = 0.666666 - m_params.sharpness * 0.00333333;
    ProgressTicker ticker(this, h, h, 40, 10, [this, h](uint64_t row) { return SliceValue(int64_t(row), h); }, true,
                          false);
    // Amount 0 is the plain mean of the centre 3 x 3 (the ring weighs -0).
    return SampleResize(s, target, step, amount ? weights : nullptr, &ticker);
}

int32_t CImageSize::ResizeDownBox(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height) {
    Request req(source, target, width, height);
    if (!req)
        return 0;
    const Bitmap64* s = req.Source();
    const uint32_t w = req.w, h = req.h;
    const uint32_t W = s->width, H = s->height;
    const double g = (100 - int64_t(m_params.sharpness)) * 0.0025;
    BoxAxis ax, ay;
    OwnedBitmap64 temp;
    if (!ax.Build(W, w, g) || !ay.Build(H, h, g) || !temp.Create(w, H))
        return 0;
    const int64_t span = int64_t(m_nSliceTo) - m_nSliceFrom;

    {  // columns: every source row into w columns
        ProgressTicker ticker(this, H, H, 100, 10,
                              [this, span, H](uint64_t row) { return int32_t(m_nSliceFrom + span * int64_t(row) / (2 * int64_t(H))); },
                              true, false);
        ForEachRowBand(H, uint64_t(W), [&](uint32_t y0, uint32_t y1) {
            for (uint32_t y = y0; y < y1; ++y) {
                const uint16_t* in = s->Row(y);
                uint16_t* out = temp.Row(y);
                for (uint32_t j = 0; j < w; ++j) {
                    const BoxSpan& sp = ax.spans[j];
                    const double* wt = &ax.weights[sp.offset];
                    const uint16_t* p = in + uint64_t(sp.first) * 4;
                    double sum[4] = {0, 0, 0, 0};
                    for (uint32_t i = 0; i < sp.count; ++i)
                        for (int c = 0; c < 4; ++c)
                            sum[c] += double(p[i * 4 + c]) * wt[i];
                    for (int c = 0; c < 4; ++c)
                        out[uint64_t(j) * 4 + c] = BoxValue(sum[c], sp.weightSum);
                }
            }
            ticker.Advance(y1 - y0);
        });
    }
    SetProgress(int32_t(m_nSliceFrom + span / 2));
    if (!target->Create(w, h))
        return 0;
    {  // rows: the same rule down every column, worked a target row at a time
        ProgressTicker ticker(this, h, w, 100, 10,
                              [this, span, w](uint64_t col) {
                                  return int32_t(m_nSliceFrom + span / 2 + span * int64_t(col) / (2 * int64_t(w)));
                              },
                              true, false);
        const uint64_t values = uint64_t(w) * 4;
        std::atomic<bool> failed{false};
        ForEachRowBand(h, uint64_t(w) * 3, [&](uint32_t y0, uint32_t y1) {
            auto sum = AllocArray<double>(values);
            if (!sum) {
                failed = true;
                return;
            }
            for (uint32_t y = y0; y < y1; ++y) {
                const BoxSpan& sp = ay.spans[y];
                const double* wt = &ay.weights[sp.offset];
                std::fill(sum.get(), sum.get() + values, 0.0);
                for (uint32_t i = 0; i < sp.count; ++i)
                    AccumulateRow(sum.get(), temp.Row(sp.first + i), wt[i], values);
                StoreQuotients(target->Row(y), sum.get(), sp.weightSum, values);
            }
            ticker.Advance(y1 - y0);
        });
        if (failed)
            return 0;
    }
    if (m_params.sharpenAmount != 0 && !SharpenAfterBox(target, m_params.sharpenAmount))
        return 0;
    return 1;
}

int32_t CImageSize::ResizeBicubic(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height) {
    Request req(source, target, width, height);
    if (!req)
        return 0;
    const Bitmap64* s = req.Source();
    return ResizeBicubicRows(
        s->width, s->height,
        [s](uint32_t first, uint32_t, const uint16_t** rows, Bitmap64*) {
            *rows = s->Row(first);
            return 1;
        },
        target, int32_t(req.w), int32_t(req.h));
}

int32_t CImageSize::ResizeBicubicRows(uint32_t W, uint32_t H, const BicubicSourceRows& sourceRows, Bitmap64* target,
                                      int32_t width, int32_t height) {
    uint32_t w, h;
    if (!target || W == 0 || H == 0 || !TargetSize(width, height, &w, &h))
        return 0;
    // Down first, then across, a band of target rows at a time: the band's
    // rows resampled down, turned so that the columns are lines, resampled
    // across and turned back into the target. Every value goes through the
    // same blends as a whole-picture pass; only a band is held besides.
    CubicPlanner down, across;
    if (!down.Init(H, h) || !across.Init(W, w) || !target->Create(w, h))
        return 0;
    // Bands of 512 rows: each line's blend plan across is made once a band,
    // few times over the picture.
    const uint32_t band = std::min<uint32_t>(h, m_nBicubicBandRows > 0 ? uint32_t(m_nBicubicBandRows) : 512);
    OwnedBitmap64 rows, lines, turned, scratch;
    if (!rows.Create(W, band) || !lines.Create(band, W) || !turned.Create(band, w))
        return 0;
    for (uint32_t y0 = 0; y0 < h; y0 += band) {
        const uint32_t y1 = std::min(h, y0 + band), n = y1 - y0;
        const uint32_t first = down.SourceBegin(y0), end = down.SourceEnd(y1);
        const uint16_t* from = nullptr;
        if (!sourceRows(first, end, &from, &scratch) || !from ||
            !down.Lines(from, first, uint64_t(W) * 4, rows.pixels, y0, y1))
            return 0;
        // The last band may be shorter: the records take its height.
        rows.height = n;
        lines.width = n;
        turned.width = n;
        TransposePixels(&rows, &lines);
        if (!across.Lines(lines.pixels, 0, uint64_t(n) * 4, turned.pixels, 0, w))
            return 0;
        Bitmap64 out;  // target rows y0 .. y1 - 1, not owned
        out.pixels = target->Row(y0);
        out.width = w;
        out.height = n;
        TransposePixels(&turned, &out);
        SetProgress(SliceValue(y1, h));
    }
    return 1;
}

int32_t CImageSize::EnlargeTwoTimes(const Bitmap64* source, Bitmap64* target) {
    SourceView view(source, target);
    C2XEnlarge child;
    child.m_pSource = const_cast<Bitmap64*>(view.get());  // read only
    child.m_pTarget = target;
    child.m_pParent = this;
    child.m_nProgressFrom = m_nSliceFrom;
    child.m_nProgressTo = m_nSliceTo;
    child.m_nDepth = m_nDepth + 1;
    return child.EnlargeInStrips();
}
