#include "engine/ImageSize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "engine/AlgorithmThread.h"
#include "engine/Convolution.h"
#include "engine/DocumentResize.h"
#include "engine/X3Enlarge.h"
#include "imagecore/Resample.h"
#include "platform/Compiler.h"
#include "platform/Memory.h"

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

struct AxisTap {
    uint32_t i0, i1;
    int32_t f;  // 0 .. 256
};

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

// Taps k = 0 .. 4 of every target index t: g = (t + (k - 2) x step) x from / to.
std::unique_ptr<AxisTap[]> BuildTaps(uint32_t from, uint32_t to, double step) {
    auto taps = AllocArray<AxisTap>(uint64_t(to) * 5);
    if (!taps)
        return taps;
    for (uint64_t t = 0; t < to; ++t)
        for (int k = 0; k < 5; ++k)
            taps[t * 5 + k] = MakeTap((double(t) + double(k - 2) * step) * double(from) / double(to), from - 1);
    return taps;
}

// One bilinear sample per channel with 8-bit fractions.
inline void SampleTap(const Bitmap64* s, const AxisTap& tx, const AxisTap& ty, int32_t out[4]) {
    const uint16_t* r0 = s->Row(ty.i0);
    const uint16_t* r1 = s->Row(ty.i1);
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

// SampleKernel5x5 over the whole target: the weighted sum of 25 bilinear
// samples spaced `step` target pixels apart, truncation(sum + 0.5) clamped.
// weights null is the plain 3 x 3 mean (1/9 on the centre, 0 on the ring):
// its sum of nine samples S rounds as (2S + 9) / 18, which the double sum can
// never differ from (its fraction is a multiple of 1/18, never 1/2).
int32_t SampleResize(const Bitmap64* s, Bitmap64* dst, double step, const double* weights, ProgressTicker* ticker) {
    const uint32_t w = dst->width, h = dst->height;
    auto tx = BuildTaps(s->width, w, step);
    auto ty = BuildTaps(s->height, h, step);
    if (!tx || !ty)
        return 0;
    ForEachRowBand(h, uint64_t(w) * (weights ? 25 : 9), [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            if (ticker->Stopped())
                return;
            uint16_t* out = dst->Row(y);
            const AxisTap* row = &ty[uint64_t(y) * 5];
            for (uint32_t x = 0; x < w; ++x) {
                const AxisTap* col = &tx[uint64_t(x) * 5];
                int32_t v[4];
                if (!weights) {
                    int32_t sum[4] = {0, 0, 0, 0};
                    for (int i = 1; i <= 3; ++i)
                        for (int j = 1; j <= 3; ++j) {
                            SampleTap(s, col[j], row[i], v);
                            for (int c = 0; c < 4; ++c)
                                sum[c] += v[c];
                        }
                    for (int c = 0; c < 4; ++c)
                        out[x * 4 + c] = uint16_t((2 * sum[c] + 9) / 18);
                    continue;
                }
                double sum[4] = {0, 0, 0, 0};
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j) {
                        SampleTap(s, col[j], row[i], v);
                        for (int c = 0; c < 4; ++c)
                            sum[c] += double(v[c]) * weights[i * 5 + j];
                    }
                for (int c = 0; c < 4; ++c) {
                    const double r = sum[c] + 0.5;
                    out[x * 4 + c] = r <= 0 ? 0 : r >= 65535 ? 65535 : uint16_t(r);
                }
            }
            ticker->Advance(1);
        }
    });
    return 1;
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

}  // namespace

// --- helpers of the cubic resize ---

VECTORISED_ROW_LOOP void BlendRows8(uint16_t* out, const uint16_t* first, const uint16_t* second, int32_t q, int32_t r,
                uint64_t count) {
    const uint32_t uq = uint32_t(q), ur = uint32_t(r);
    for (uint64_t i = 0; i < count; ++i)
        out[i] = uint16_t((uq * first[i] + ur * second[i]) >> 8);
}

void TransposePixels(const Bitmap64* source, Bitmap64* target) {
    const uint32_t w = source->width, h = source->height;
    constexpr uint32_t kTile = 16;
    ForEachRowBand(w, h, [&](uint32_t j0, uint32_t j1) {
        for (uint32_t i0 = 0; i0 < h; i0 += kTile) {
            const uint32_t i1 = std::min(h, i0 + kTile);
            for (uint32_t j = j0; j < j1; ++j) {
                uint16_t* out = target->Row(j);
                for (uint32_t i = i0; i < i1; ++i)
                    CopyPixel(out + uint64_t(i) * 4, source->Row(i) + uint64_t(j) * 4);
            }
        }
    });
}

namespace {

// One step of the merge of a target line: out = blend of two operands, or
// the final combination. An operand is a source line (slot < 0) or a scratch
// slot of the chunk being worked.
struct Operand {
    const uint16_t* line;  // source line, when slot < 0
    int32_t slot;
    int64_t weight;  // integer weight once merged
};

struct CubicPlan {
    // Blends in order: slot `out` = (q x a + (256 - q) x b) >> 8.
    struct Blend {
        Operand a, b;
        int32_t q;
        int32_t out;
    };
    Blend* blends;
    int32_t blendCount = 0;
    int32_t slots = 0;
    Operand positive{}, negative{};
    bool hasPositive = false, hasNegative = false;

    void Add(const Operand& a, const Operand& b, int32_t q, Operand* merged, int64_t weight) {
        blends[blendCount++] = {a, b, q, slots};
        *merged = {nullptr, slots++, weight};
    }
    // Merges a group in pairs by first-level weights (floats), then reduces
    // the merged lines pairwise by their integer weights down to one.
    bool Group(const Operand* lines, const float* w, int32_t n, Operand* level, Operand* result) {
        if (n == 0)
            return false;
        int32_t count = 0;
        for (int32_t k = 0; k + 1 < n; k += 2) {
            const float w1 = w[k], w2 = w[k + 1], sum = w1 + w2;
            const int32_t q = sum > 0 ? int32_t(256.0f * w1 / sum) : 128;
            Add(lines[k], lines[k + 1], q, &level[count++], int64_t(256.0f * sum));
        }
        if (n % 2)
            level[count++] = {lines[n - 1].line, -1, int64_t(256.0f * w[n - 1])};
        while (count > 1) {
            int32_t next = 0;
            for (int32_t k = 0; k + 1 < count; k += 2) {
                const int64_t h1 = level[k].weight, h2 = level[k + 1].weight, sum = h1 + h2;
                const int32_t q = sum > 0 ? int32_t(256 * h1 / sum) : 128;
                Operand merged;
                Add(level[k], level[k + 1], q, &merged, sum);
                level[next++] = merged;
            }
            if (count % 2)
                level[next++] = level[count - 1];
            count = next;
        }
        *result = level[0];
        return true;
    }
};

// value = P x Wp / (Wp - Wn) - N x Wn / (Wp - Wn) in single precision,
// rounded half up inside 0 .. 65535.
VECTORISED_ROW_LOOP void CombineGroups(uint16_t* dst, const uint16_t* p, const uint16_t* n, float fp, float fn,
                                       float den, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const float v = float(p[i]) * fp / den - float(n[i]) * fn / den;
        // 0 at or below 0, 65535 above it, else truncation(v + 0.5).
        const float low = v > 0.0f ? v : 0.0f;
        dst[i] = uint16_t(int32_t((low < 65535.0f ? low : 65535.0f) + 0.5f));
    }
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

int32_t ResampleCubicRows(const uint16_t* source, uint64_t length, uint32_t m, uint16_t* target, uint32_t n) {
    if (!source || !target || m == 0 || n == 0 || length == 0)
        return 0;
    const float d = float(m) / float(n);
    const float e = std::max(1.0f, d * 1.05f);
    const float f = 2.0f * e;
    // Line centres, accumulated in single precision (not computed as t x d).
    auto centres = AllocArray<float>(n);
    if (!centres)
        return 0;
    float o = 0;
    for (uint32_t t = 0; t < n; ++t) {
        centres[t] = o;
        o += d;
    }
    const uint64_t maxWindow = std::min<uint64_t>(m, uint64_t(2 * CeilFloat(f)) + 2);
    constexpr uint64_t kChunk = 2048;  // values worked at a time, so the slots stay in cache
    const uint64_t chunk = std::min(length, kChunk);
    std::atomic<bool> failed{false};

    ForEachRowBand(n, length * std::min<uint64_t>(maxWindow, 16) / 4, [&](uint32_t t0, uint32_t t1) {
        auto lines = AllocArray<Operand>(maxWindow * 2);
        auto level = AllocArray<Operand>(maxWindow);
        auto weights = AllocArray<float>(maxWindow * 2);
        auto blends = AllocArray<CubicPlan::Blend>(maxWindow * 2);
        auto slots = AllocArray<uint16_t>(maxWindow * 2 * chunk);
        if (!lines || !level || !weights || !blends || !slots) {
            failed = true;
            return;
        }
        Operand* pos = lines.get();
        Operand* neg = lines.get() + maxWindow;
        float* wp = weights.get();
        float* wn = weights.get() + maxWindow;
        for (uint32_t t = t0; t < t1; ++t) {
            const float c = centres[t];
            int64_t a = int64_t(std::max(c - f, 0.0f));
            int64_t b = int64_t(std::min(float(m - 1), c + f));
            a = std::clamp<int64_t>(a, 0, m - 1);
            b = std::clamp<int64_t>(b, a, std::min<int64_t>(m - 1, a + int64_t(maxWindow) - 1));
            uint16_t* out = target + uint64_t(t) * length;
            if (a == b) {
                std::memcpy(out, source + uint64_t(a) * length, length * 2);
                continue;
            }
            int32_t np = 0, nn = 0;
            for (int64_t k = a; k <= b; ++k) {
                const float wt = CubicWeight(float(k) - c, e);
                const Operand line{source + uint64_t(k) * length, -1, 0};
                if (wt > 0) {
                    pos[np] = line;
                    wp[np++] = wt;
                } else {
                    neg[nn] = line;
                    wn[nn++] = -wt;
                }
            }
            CubicPlan plan;
            plan.blends = blends.get();
            plan.hasPositive = plan.Group(pos, wp, np, level.get(), &plan.positive);
            plan.hasNegative = plan.Group(neg, wn, nn, level.get(), &plan.negative);
            if (!plan.hasPositive) {
                // Cannot happen for a centre inside the lines; keep the nearest line.
                std::memcpy(out, source + uint64_t(a) * length, length * 2);
                continue;
            }
            const float fp = float(plan.positive.weight), fn = float(plan.negative.weight), den = fp - fn;
            for (uint64_t c0 = 0; c0 < length; c0 += chunk) {
                const uint64_t cn = std::min(chunk, length - c0);
                auto at = [&](const Operand& op) -> const uint16_t* {
                    return op.slot < 0 ? op.line + c0 : slots.get() + uint64_t(op.slot) * chunk;
                };
                for (int32_t k = 0; k < plan.blendCount; ++k) {
                    const CubicPlan::Blend& bl = plan.blends[k];
                    BlendRows8(slots.get() + uint64_t(bl.out) * chunk, at(bl.a), at(bl.b), bl.q, 256 - bl.q, cn);
                }
                const uint16_t* p = at(plan.positive);
                uint16_t* dst = out + c0;
                if (!plan.hasNegative || !(den > 0)) {
                    std::memcpy(dst, p, cn * 2);
                    continue;
                }
                CombineGroups(dst, p, at(plan.negative), fp, fn, den, cn);
            }
        }
    });
    return failed ? 0 : 1;
}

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
    if (!target->Create(w, h))
        return 0;
    auto xt = AllocArray<AxisTap>(w);
    auto yt = AllocArray<AxisTap>(h);
    if (!xt || !yt)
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
    table(xt.get(), s->width, w);
    table(yt.get(), s->height, h);
    ForEachRowBand(h, w, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint16_t* out = target->Row(y);
            for (uint32_t x = 0; x < w; ++x) {
                int32_t v[4];
                SampleTap(s, xt[x], yt[y], v);
                for (int c = 0; c < 4; ++c)
                    out[uint64_t(x) * 4 + c] = uint16_t(v[c]);
            }
        }
    });
    return 1;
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
    const uint32_t w = req.w, h = req.h;
    const uint32_t W = s->width, H = s->height;
    OwnedBitmap64 temp;
    int32_t ok = target->Create(W, h) && ResampleCubicRows(s->pixels, uint64_t(W) * 4, H, target->pixels, h);
    if (ok) {
        SetProgress(SliceValue(4, 10));
        ok = temp.Create(h, W);
    }
    if (ok) {
        TransposePixels(target, &temp);
        SetProgress(SliceValue(5, 10));
        ok = target->Create(h, w) && ResampleCubicRows(temp.pixels, uint64_t(h) * 4, W, target->pixels, w);
    }
    if (ok) {
        SetProgress(SliceValue(9, 10));
        ok = temp.Create(w, h);
    }
    if (ok) {
        TransposePixels(target, &temp);
        ok = target->CopyFrom(&temp);
        SetProgress(m_nSliceTo);
    }
    return ok ? 1 : 0;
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

// --- C2XEnlarge ---

int32_t C2XEnlarge::Run() { return EnlargeInStrips(); }

int32_t C2XEnlarge::EnlargeInStrips() {
    const Bitmap64* s = m_pSource;
    if (!s || !s->HasPixels() || !m_pTarget || m_pTarget == s)
        return 0;
    const uint64_t w = uint64_t(s->width) * 2, h = uint64_t(s->height) * 2;
    if (w > UINT32_MAX || h > UINT32_MAX || !m_pTarget->Create(uint32_t(w), uint32_t(h)))
        return 0;
    SplitIntoStrips(3, 128);
    RunStrips();
    return m_bSuccess;
}

int32_t C2XEnlarge::ProcessStrip(AlgorithmStrip* strip) {
    const Bitmap64* in = strip->input;
    Bitmap64* target = m_pTarget;
    if (!in || !in->HasPixels() || !target)
        return 0;
    CX3Enlarge three;
    three.m_params = X3EnlargeParams{24, 0, {40, 100, 1}, 1, 0};
    CImageSize reduce;
    reduce.m_params.sharpness = 100;
    reduce.m_params.sharpenAmount = 50;
    OwnedBitmap64 big, two;
    const int64_t w2 = int64_t(in->width) * 2;
    int32_t ok = Enlarge3X(&three, in, &big) &&
                 reduce.ResizeDownBox(&big, &two, int32_t(w2), int32_t(int64_t(in->height) * 2));
    ReleasePixels(&big);  // the threefold picture is not needed for the copy
    if (ok) {
        // The strip's own rows, past the doubled margin.
        const int64_t from = 2 * (int64_t(strip->firstRow) - strip->inputFirstRow);
        const int64_t rows = 2 * (int64_t(strip->endRow) - strip->firstRow);
        ok = two.width == target->width && from >= 0 && from + rows <= int64_t(two.height) &&
             2 * int64_t(strip->endRow) <= int64_t(target->height);
        for (int64_t r = 0; ok && r < rows; ++r)
            std::memcpy(target->Row(uint32_t(2 * strip->firstRow + r)), two.Row(uint32_t(from + r)),
                        size_t(w2) * Bitmap64::kBytesPerPixel);
    }
    // The framework's copy-back does not fit this geometry.
    if (strip->output && strip->output != target)
        ReleasePixels(strip->output);
    return ok;
}
