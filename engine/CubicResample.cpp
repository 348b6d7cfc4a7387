/*
 * Resizes a stack of lines with a cubic filter: each output line mixes the source lines in a
 * window around its centre. Init must succeed first, because it sets the step, filter width and
 * centres that the other methods read. Lines splits each window into positively and negatively
 * weighted lines, has CubicPlan list pairwise blends for both groups, runs that list over short
 * chunks and combines the two mixes. SourceBegin and SourceEnd tell which source lines a range of
 * output lines needs, so Lines can work from part of the source.
 */
#include "engine/CubicResample.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "imagecore/Resample.h"
#include "platform/Compiler.h"
#include "platform/Memory.h"

using plat::AllocArray;

// With q + r = 256, as Lines passes them, the sum is at most 256 x 65535 and fits 32 bits. The
// shift drops the fraction: 64 x 1000 + 192 x 2000 = 448000 gives 1750.
VECTORISED_ROW_LOOP void BlendRows8(uint16_t* out, const uint16_t* first, const uint16_t* second, int32_t q, int32_t r,
                uint64_t count) {
    const uint32_t uq = uint32_t(q), ur = uint32_t(r);
    for (uint64_t i = 0; i < count; ++i)
        out[i] = uint16_t((uq * first[i] + ur * second[i]) >> 8);
}

// The target must already have the source's width and height exchanged, and must be a different
// record, since nothing is buffered.
void TransposePixels(const Bitmap64* source, Bitmap64* target) {
    const uint32_t w = source->width, h = source->height;
    constexpr uint32_t kTile = 16;
    ForEachRowBand(w, h, [&](uint32_t j0, uint32_t j1) {
        for (uint32_t i0 = 0; i0 < h; i0 += kTile) {
            const uint32_t i1 = std::min(h, i0 + kTile);
            for (uint32_t j = j0; j < j1; ++j) {
                uint16_t* out = target->Row(j);
                for (uint32_t i = i0; i < i1; ++i)
                    std::memcpy(out + uint64_t(i) * 4, source->Row(i) + uint64_t(j) * 4, Bitmap64::kBytesPerPixel);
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

// Recipe for one output line. Both groups append to one blend list and each blend gets a new slot,
// so the positive mix survives the negative group's blends. Blends may read slots of earlier ones,
// so the list must run in order. The blends array belongs to the caller.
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
            // The first line's share in 256ths, truncated; 128 avoids dividing by a zero sum.
            // Weights 0.5, 0.25, 0.25 give q = 170 and merged weight 192, and the odd third line
            // goes on with weight 64.
            const int32_t q = sum > 0 ? int32_t(256.0f * w1 / sum) : 128;
            Add(lines[k], lines[k + 1], q, &level[count++], int64_t(256.0f * sum));
        }
        if (n % 2)
            level[count++] = {lines[n - 1].line, -1, int64_t(256.0f * w[n - 1])};
        // Reduces in place, as next never runs ahead of k. Weights 192 and 64 give q = 192 and a
        // merged weight of 256.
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
        // P = 1000, N = 600, fp = 280, fn = 24 and den = 256 give 1093.75 - 56.25 = 1037.5, stored
        // as 1038.
        const float v = float(p[i]) * fp / den - float(n[i]) * fn / den;
        // 0 at or below 0, 65535 above it, else truncation(v + 0.5).
        const float low = v > 0.0f ? v : 0.0f;
        dst[i] = uint16_t(int32_t((low < 65535.0f ? low : 65535.0f) + 0.5f));
    }
}

}  // namespace

int32_t CubicPlanner::Init(uint32_t m, uint32_t n) {
    if (m == 0 || n == 0)
        return 0;
    m_ = m;
    n_ = n;
    // The filter widens with the step when shrinking but never drops below 1. 100 lines to 50 give
    // d = 2, e = 2.1, f = 4.2 and at most 2 x 5 + 2 = 12 lines per window.
    d_ = float(m) / float(n);
    e_ = std::max(1.0f, d_ * 1.05f);
    f_ = 2.0f * e_;
    // Line centres, accumulated in single precision (not computed as t x d).
    centres_ = AllocArray<float>(n);
    if (!centres_)
        return 0;
    float o = 0;
    for (uint32_t t = 0; t < n; ++t) {
        centres_[t] = o;
        o += d_;
    }
    maxWindow_ = std::min<uint64_t>(m, uint64_t(2 * CeilFloat(f_)) + 2);
    return 1;
}

void CubicPlanner::Window(uint32_t t, int64_t* first, int64_t* last) const {
    const float c = centres_[t], f = f_;
    const int64_t m = m_;
    int64_t a = int64_t(std::max(c - f, 0.0f));
    int64_t b = int64_t(std::min(float(m - 1), c + f));
    // These integer limits catch float rounding, such as float(m - 1) rounding up for a very large
    // m, and hold the window to the maxWindow_ lines that the buffers in Lines are sized for. The
    // range of b depends on a, so a comes first.
    a = std::clamp<int64_t>(a, 0, m - 1);
    b = std::clamp<int64_t>(b, a, std::min<int64_t>(m - 1, a + int64_t(maxWindow_) - 1));
    *first = a;
    *last = b;
}

// Centres never decrease, so the first output line's window starts lowest and the last one's, used
// in SourceEnd, ends highest.
uint32_t CubicPlanner::SourceBegin(uint32_t t0) const {
    int64_t a, b;
    Window(t0, &a, &b);
    return uint32_t(a);
}

// Both t1 and the result are exclusive ends; t1 must be at least 1.
uint32_t CubicPlanner::SourceEnd(uint32_t t1) const {
    int64_t a, b;
    Window(t1 - 1, &a, &b);
    return uint32_t(b + 1);
}

int32_t ResampleCubicRows(const uint16_t* source, uint64_t length, uint32_t m, uint16_t* target, uint32_t n) {
    CubicPlanner plan;
    return plan.Init(m, n) && plan.Lines(source, 0, length, target, 0, n) ? 1 : 0;
}

int32_t CubicPlanner::Lines(const uint16_t* source, uint32_t firstLine, uint64_t length, uint16_t* target,
                            uint32_t t0, uint32_t t1) const {
    if (!source || !target || length == 0 || t1 <= t0 || t1 > n_)
        return 0;
    const float e = e_;
    const uint64_t maxWindow = maxWindow_;
    constexpr uint64_t kChunk = 2048;  // values worked at a time, so the slots stay in cache
    const uint64_t chunk = std::min(length, kChunk);
    std::atomic<bool> failed{false};

    // Source line k is read at source + (k - firstLine) x length.
    auto lineAt = [&](int64_t k) { return source + uint64_t(k - firstLine) * length; };
    ForEachRowBand(t1 - t0, length * std::min<uint64_t>(maxWindow, 16) / 4, [&](uint32_t b0, uint32_t b1) {
        // Allocated per band, so bands share no scratch memory. A group of n lines needs n - 1
        // blends, so maxWindow * 2 covers both groups.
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
        for (uint32_t t = t0 + b0; t < t0 + b1; ++t) {
            const float c = centres_[t];
            int64_t a, b;
            Window(t, &a, &b);
            uint16_t* out = target + uint64_t(t - t0) * length;
            if (a == b) {
                std::memcpy(out, lineAt(a), length * 2);
                continue;
            }
            int32_t np = 0, nn = 0;
            for (int64_t k = a; k <= b; ++k) {
                const float wt = CubicWeight(float(k) - c, e);
                const Operand line{lineAt(k), -1, 0};
                if (wt > 0) {
                    pos[np] = line;
                    wp[np++] = wt;
                } else {
                    // Kept as a magnitude. A weight of exactly 0 also lands here, where it adds
                    // nothing.
                    neg[nn] = line;
                    wn[nn++] = -wt;
                }
            }
            CubicPlan plan;
            plan.blends = blends.get();
            plan.hasPositive = plan.Group(pos, wp, np, level.get(), &plan.positive);
            // level can be reused because the blends and plan.positive hold copies of their
            // operands.
            plan.hasNegative = plan.Group(neg, wn, nn, level.get(), &plan.negative);
            if (!plan.hasPositive) {
                // Cannot happen for a centre inside the lines; keep the nearest line.
                std::memcpy(out, lineAt(a), length * 2);
                continue;
            }
            const float fp = float(plan.positive.weight), fn = float(plan.negative.weight), den = fp - fn;
            // The whole blend list runs once per chunk, overwriting the slots: a length of 5000 is
            // worked as 2048, 2048 and 904 values.
            for (uint64_t c0 = 0; c0 < length; c0 += chunk) {
                const uint64_t cn = std::min(chunk, length - c0);
                auto at = [&](const Operand& op) -> const uint16_t* {
                    // Slots hold only the current chunk, so c0 applies to source lines alone.
                    return op.slot < 0 ? op.line + c0 : slots.get() + uint64_t(op.slot) * chunk;
                };
                for (int32_t k = 0; k < plan.blendCount; ++k) {
                    const CubicPlan::Blend& bl = plan.blends[k];
                    BlendRows8(slots.get() + uint64_t(bl.out) * chunk, at(bl.a), at(bl.b), bl.q, 256 - bl.q, cn);
                }
                const uint16_t* p = at(plan.positive);
                uint16_t* dst = out + c0;
                // Without a negative group the positive mix is the result. Testing den also keeps
                // CombineGroups from dividing by 0.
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
