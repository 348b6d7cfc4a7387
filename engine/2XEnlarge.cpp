#include "engine/2XEnlarge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "engine/ImageSize.h"
#include "engine/X3Enlarge.h"
#include "platform/Compiler.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

struct C2XEnlarge::Scratch {
    CX3Enlarge three;
    OwnedBitmap64 big;
};

C2XEnlarge::C2XEnlarge() = default;
C2XEnlarge::~C2XEnlarge() = default;

std::unique_ptr<C2XEnlarge::Scratch> C2XEnlarge::TakeScratch() {
    {
        std::lock_guard<std::mutex> g(m_scratchLock);
        if (!m_scratch.empty()) {
            std::unique_ptr<Scratch> s = std::move(m_scratch.back());
            m_scratch.pop_back();
            return s;
        }
    }
    return std::unique_ptr<Scratch>(new (std::nothrow) Scratch);
}

void C2XEnlarge::ReturnScratch(std::unique_ptr<Scratch> s) {
    std::lock_guard<std::mutex> g(m_scratchLock);
    // The room was reserved before the strips ran: keeping a set never
    // allocates, and a set beyond it is freed.
    if (m_scratch.size() < m_scratch.capacity())
        m_scratch.push_back(std::move(s));
}

namespace {

std::atomic<bool>& ReferenceForced() {
    static std::atomic<bool> forced{false};
    return forced;
}

// The strip by the reference steps: the threefold picture box-reduced with
// sharpening by CImageSize, and the strip's own rows copied.
int32_t ReferenceStrip(const AlgorithmStrip* strip, Bitmap64* target) {
    const Bitmap64* in = strip->input;
    CX3Enlarge three;
    three.m_params = X3EnlargeParams{24, 0, {40, 100, 1}, 1, 0};
    CImageSize reduce;
    reduce.m_params.sharpness = 100;
    reduce.m_params.sharpenAmount = 50;
    OwnedBitmap64 big, two;
    const int64_t w2 = int64_t(in->width) * 2;
    int32_t ok = Enlarge3X(&three, in, &big) &&
                 reduce.ResizeDownBox(&big, &two, int32_t(w2), int32_t(int64_t(in->height) * 2));
    if (ok) {
        const int64_t from = 2 * (int64_t(strip->firstRow) - strip->inputFirstRow);
        const int64_t rows = 2 * (int64_t(strip->endRow) - strip->firstRow);
        ok = two.width == target->width && from >= 0 && from + rows <= int64_t(two.height) &&
             2 * int64_t(strip->endRow) <= int64_t(target->height);
        for (int64_t r = 0; ok && r < rows; ++r)
            std::memcpy(target->Row(uint32_t(2 * strip->firstRow + r)), two.Row(uint32_t(from + r)),
                        size_t(w2) * Bitmap64::kBytesPerPixel);
    }
    return ok;
}

}  // namespace

void ForceTwoTimesReference(bool reference) { ReferenceForced() = reference; }

int32_t C2XEnlarge::Run() { return EnlargeInStrips(); }

int32_t C2XEnlarge::EnlargeInStrips() {
    const Bitmap64* s = m_pSource;
    if (!s || !s->HasPixels() || !m_pTarget || m_pTarget == s)
        return 0;
    const uint64_t w = uint64_t(s->width) * 2, h = uint64_t(s->height) * 2;
    if (w > UINT32_MAX || h > UINT32_MAX || !m_pTarget->Create(uint32_t(w), uint32_t(h)))
        return 0;
    SplitIntoStrips(3, 128);
    {
        // Room for more sets than strips can run at once.
        std::lock_guard<std::mutex> g(m_scratchLock);
        m_scratch.clear();
        m_scratch.reserve(64);
    }
    RunStrips();
    std::lock_guard<std::mutex> g(m_scratchLock);
    m_scratch.clear();  // the working pictures are not kept past the run
    return m_bSuccess;
}

int32_t C2XEnlarge::ProcessStrip(AlgorithmStrip* strip) {
    const Bitmap64* in = strip->input;
    Bitmap64* target = m_pTarget;
    if (!in || !in->HasPixels() || !target)
        return 0;
    int32_t ok = 0;
    if (ReferenceForced()) {
        ok = ReferenceStrip(strip, target);
    } else if (std::unique_ptr<Scratch> s = TakeScratch()) {
        s->three.m_params = X3EnlargeParams{24, 0, {40, 100, 1}, 1, 0};
        s->three.m_keepWorkPlanes = true;
        // The strip's own rows, past the doubled margin.
        const int64_t from = 2 * (int64_t(strip->firstRow) - strip->inputFirstRow);
        const int64_t rows = 2 * (int64_t(strip->endRow) - strip->firstRow);
        ok = in->width * uint64_t(2) == target->width && from >= 0 && from + rows <= 2 * int64_t(in->height) &&
             2 * int64_t(strip->endRow) <= int64_t(target->height) && Enlarge3X(&s->three, in, &s->big) &&
             ReduceThreeToTwoSharpened(&s->big, uint32_t(from), uint32_t(rows), target, 2 * strip->firstRow);
        ReturnScratch(std::move(s));
    }
    // The framework's copy-back does not fit this geometry.
    if (strip->output && strip->output != target)
        ReleasePixels(strip->output);
    return ok;
}

// --- the reduction from three times to two times ---
//
// With sharpness 100 the box spans of a 3 : 2 reduction are fixed: target 2k
// weighs source 3k - 1 and 3k by 3/4 each (target 0: source 0 alone), target
// 2k + 1 weighs 3k, 3k + 1 and 3k + 2 by 1/4, 1 and 1/4 (the last target: the
// third weight is 0). The weighted sums are exact in double and the quotient
// lies at least 1/6 below the next integer, so the truncated double quotient
// equals these integer quotients.

namespace {

typedef uint16_t V8u16 __attribute__((vector_size(16)));
typedef int32_t V8i32 __attribute__((vector_size(32)));
typedef float V8f32 __attribute__((vector_size(32)));

// Target pixels 2k and 2k + 1 from the three source groups' pixels 3k - 1 ..
// 3k + 2: x holds 3k - 1 and 3k, y 3k and 3k + 1, z 3k + 1 and 3k + 2, so the
// first four lanes take (x + y) >> 1 and the last four (x + 4y + z) / 6.
// The quotient by 6 of a sum below 2^19 is exact through float (see above).
#define REDUCE_ROW_BODY                                                                     \
    for (int c = 0; c < 4; ++c) {                                                           \
        d[c] = s[c];                                                                        \
        if (W == 1)                                                                         \
            d[4 + c] = uint16_t((uint32_t(s[c]) + 4 * uint32_t(s[4 + c])) / 5);            \
    }                                                                                       \
    if (W == 1)                                                                             \
        return;                                                                             \
    for (int c = 0; c < 4; ++c)                                                             \
        d[4 + c] = uint16_t((uint32_t(s[c]) + 4 * uint32_t(s[4 + c]) + s[8 + c]) / 6);     \
    const V8i32 low = {1, 1, 1, 1, 0, 0, 0, 0};                                             \
    for (uint32_t k = 1; k + 1 < W; ++k) {                                                  \
        const uint16_t* p = s + uint64_t(k) * 12;                                           \
        V8u16 a, b, c;                                                                      \
        std::memcpy(&a, p - 4, 16);                                                         \
        std::memcpy(&b, p, 16);                                                             \
        std::memcpy(&c, p + 4, 16);                                                         \
        const V8i32 x = __builtin_convertvector(a, V8i32), y = __builtin_convertvector(b, V8i32); \
        const V8i32 z = __builtin_convertvector(c, V8i32);                                  \
        const V8i32 half = (x + y) >> 1;                                                    \
        const V8i32 sixth = __builtin_convertvector(__builtin_convertvector(x + 4 * y + z, V8f32) / 6.0f, V8i32); \
        const V8u16 o = __builtin_convertvector(low != 0 ? half : sixth, V8u16);            \
        std::memcpy(d + uint64_t(k) * 8, &o, 16);                                           \
    }                                                                                       \
    const uint16_t* p = s + uint64_t(W - 1) * 12;                                           \
    uint16_t* o = d + uint64_t(W - 1) * 8;                                                  \
    for (int c = 0; c < 4; ++c) {                                                           \
        o[c] = uint16_t((uint32_t(p[c - 4]) + p[c]) >> 1);                                  \
        o[4 + c] = uint16_t((uint32_t(p[c]) + 4 * uint32_t(p[4 + c])) / 5);                 \
    }

// Sharpening of amount 50 of an inner row: each colour value moves away from
// its 4 6 4 / 6 8 6 / 4 6 4 blur by half the difference when brighter and a
// quarter when darker. Alpha and the two edge pixels are copied.
#define SHARPEN_ROW_BODY                                                                    \
    const int32_t n = int32_t(w) * 4;                                                       \
    std::memcpy(out, row, 8);                                                               \
    for (int32_t i = 4; i < n - 4; ++i) {                                                   \
        const int32_t v = row[i];                                                           \
        const int32_t blur = (4 * (int32_t(up[i - 4]) + up[i + 4] + dn[i - 4] + dn[i + 4]) +  \
                              6 * (int32_t(up[i]) + dn[i] + row[i - 4] + row[i + 4]) + 8 * v) / 48; \
        const int32_t d = v - blur;                                                         \
        int32_t r = d >= 0 ? v + d * 50 / 100 : v - (-d) * 50 / 200;                        \
        r = r < 0 ? 0 : r > 65535 ? 65535 : r;                                              \
        out[i] = uint16_t(r);                                                               \
    }                                                                                       \
    for (int32_t i = 3; i < n; i += 4)                                                      \
        out[i] = row[i];                                                                    \
    std::memcpy(out + n - 4, row + n - 4, 8);

VECTORISED_ROW_LOOP void ReduceRowBase(const uint16_t* s, uint16_t* d, uint32_t W) { REDUCE_ROW_BODY }
VECTORISED_ROW_LOOP void SharpenRowBase(const uint16_t* __restrict up, const uint16_t* __restrict row,
                                        const uint16_t* __restrict dn, uint16_t* __restrict out, uint32_t w) {
    SHARPEN_ROW_BODY
}
#if defined(__x86_64__)
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void ReduceRowAvx2(const uint16_t* s, uint16_t* d, uint32_t W) {
    REDUCE_ROW_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void SharpenRowAvx2(const uint16_t* __restrict up,
                                                                         const uint16_t* __restrict row,
                                                                         const uint16_t* __restrict dn,
                                                                         uint16_t* __restrict out, uint32_t w) {
    SHARPEN_ROW_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx512f,avx512bw,avx2"))) void ReduceRowAvx512(const uint16_t* s, uint16_t* d,
                                                                                       uint32_t W) {
    REDUCE_ROW_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx512f,avx512bw,avx2"))) void SharpenRowAvx512(
    const uint16_t* __restrict up, const uint16_t* __restrict row, const uint16_t* __restrict dn,
    uint16_t* __restrict out, uint32_t w) {
    SHARPEN_ROW_BODY
}
#endif
#undef REDUCE_ROW_BODY
#undef SHARPEN_ROW_BODY

VECTORISED_ROW_LOOP void Mean2(const uint16_t* a, const uint16_t* b, uint16_t* d, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        d[i] = uint16_t((uint32_t(a[i]) + b[i]) >> 1);
}

VECTORISED_ROW_LOOP void Mean141(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* d, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        d[i] = uint16_t((uint32_t(a[i]) + 4 * uint32_t(b[i]) + c[i]) / 6);
}

VECTORISED_ROW_LOOP void Mean14(const uint16_t* a, const uint16_t* b, uint16_t* d, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        d[i] = uint16_t((uint32_t(a[i]) + 4 * uint32_t(b[i])) / 5);
}

}  // namespace

int32_t ReduceThreeToTwoSharpened(const Bitmap64* big, uint32_t from, uint32_t rows, Bitmap64* out, uint32_t outRow) {
    if (!big || !big->HasPixels() || big->width % 3 || big->height % 3 || !out)
        return 0;
    const uint32_t W = big->width / 3, H = big->height / 3, w = 2 * W, h = 2 * H;
    if (uint64_t(from) + rows > h || out->width != w || uint64_t(outRow) + rows > out->height)
        return 0;
    auto reduceRow = &ReduceRowBase;
    auto sharpenRow = &SharpenRowBase;
#if defined(__x86_64__)
    static const bool avx512 = plat::GetCpuFeatures().avx512f && __builtin_cpu_supports("avx512bw");
    const int32_t lanes = X3EnlargeLanesWanted();
    if (lanes == 0) {
        // the baseline loops
    } else if (avx512 && lanes != 8) {
        reduceRow = &ReduceRowAvx512;
        sharpenRow = &SharpenRowAvx512;
    } else if (plat::GetCpuFeatures().avx2) {
        reduceRow = &ReduceRowAvx2;
        sharpenRow = &SharpenRowAvx2;
    }
#endif
    // Bands of output rows, each with its own few reduced rows: the rows at a
    // band's edges are reduced twice, in return nothing of picture size is
    // written between the passes.
    constexpr uint32_t kBand = 32;
    const uint64_t n = uint64_t(w) * 4;
    std::atomic<bool> failed{false};
    plat::ParallelFor(0, (int64_t(rows) + kBand - 1) / kBand, [&](int64_t band) {
        const uint32_t ra = from + uint32_t(band) * kBand, rb = std::min(ra + kBand, from + rows);
        // Box rows ra - 1 .. rb for the blur, and the horizontally reduced
        // threefold rows they read.
        const uint32_t b0 = ra ? ra - 1 : 0, b1 = std::min(rb + 1, h);
        const uint32_t t0 = b0 % 2 ? 3 * (b0 / 2) : (b0 ? 3 * (b0 / 2) - 1 : 0);
        const uint32_t t1 = std::min((b1 - 1) % 2 ? 3 * ((b1 - 1) / 2) + 3 : 3 * ((b1 - 1) / 2) + 1, 3 * H);
        auto buffer = plat::AllocArray<uint16_t>(n * ((t1 - t0) + (b1 - b0)));
        if (!buffer) {
            failed = true;
            return;
        }
        uint16_t* temp = buffer.get();
        uint16_t* box = temp + n * (t1 - t0);
        auto tempRow = [&](uint32_t y) { return temp + n * (y - t0); };
        auto boxRow = [&](uint32_t r) { return box + n * (r - b0); };
        for (uint32_t y = t0; y < t1; ++y)
            reduceRow(big->Row(y), tempRow(y), W);
        for (uint32_t r = b0; r < b1; ++r) {
            const uint32_t k = r / 2;
            if (r == 0)
                std::memcpy(boxRow(0), tempRow(0), n * 2);
            else if (r % 2 == 0)
                Mean2(tempRow(3 * k - 1), tempRow(3 * k), boxRow(r), n);
            else if (k + 1 < H)
                Mean141(tempRow(3 * k), tempRow(3 * k + 1), tempRow(3 * k + 2), boxRow(r), n);
            else
                Mean14(tempRow(3 * k), tempRow(3 * k + 1), boxRow(r), n);
        }
        for (uint32_t r = ra; r < rb; ++r) {
            uint16_t* o = out->Row(outRow + (r - from));
            if (r == 0 || r + 1 == h || w < 3)
                std::memcpy(o, boxRow(r), n * 2);
            else
                sharpenRow(boxRow(r - 1), boxRow(r), boxRow(r + 1), o, w);
        }
    });
    return failed ? 0 : 1;
}
