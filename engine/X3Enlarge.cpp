/*
 * Enlarges a four-channel 16-bit bitmap to three times its width and height. Enlarge3X first has
 * BuildEdgeMap give each source pixel a word with a line direction and a corner type and class,
 * judged from the three colours together. Each colour channel then goes alone, as a plane, through
 * bilinear interpolation, contrast refinement with corner straightening, and an optional smoothing
 * along the mapped directions, before it is stored in the target; the fourth channel is
 * interpolated at most. The map must be complete before the first channel is refined, and it is
 * shared by the three colours. One process-wide lane setting picks between per-pixel code and
 * wider row loops, whose column ranges have to fit together without gaps.
 */
#include "engine/X3Enlarge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/Convolution.h"
#include "engine/X3EnlargeKernels.h"
#include "imagecore/Resample.h"
#include "platform/Compiler.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

namespace {

using plat::AllocArray;

// --- direction codes ---

// Each code is a line through the pixel with step v, in quarter pixels.
struct Quarter {
    int32_t x, y;
};
// The index in this table is the code stored in the edge map and later selects the post-pass
// function, so the order is fixed. y grows downward: code 4, {4, -4}, runs up and to the right.
// One component of each entry is 4 or -4, a whole pixel, so v and 2v land on a grid column or row
// and need blending along one axis at most.
constexpr Quarter kDirections[16] = {
    {4, 0},  {4, -1}, {4, -2}, {4, -3}, {4, -4}, {3, -4}, {2, -4}, {1, -4},
    {0, 4},  {1, 4},  {2, 4},  {3, 4},  {4, 4},  {4, 3},  {4, 2},  {4, 1},
};

// A sample at a quarter-pixel offset: grid pixel first + (second - first) x
// q / 4, where first is the grid pixel on the line's main axis and second the
// next one outward. Blends of x 25 / 100, x 50 / 100 and x 75 / 100 are
// x 1 / 4, x 2 / 4 and x 3 / 4: the same rationals, truncated the same way.
struct LineSample {
    // Offsets count values of a single-channel plane, not bytes and not four-channel pixels.
    int64_t first;  // pixel offsets from P
    int64_t second;
    int32_t q;      // 0 .. 3 quarters
};

// Example with stride 100 and 2v of code 1, (8, -2) quarters: x is 2 whole pixels, y is 0 whole
// and 2 quarters towards row -1. So first = 2, second = -98 and q = 2, the point halfway between
// those two pixels. If both axes had a fraction the y part would be dropped, which the direction
// table rules out.
LineSample MakeLineSample(int32_t qx, int32_t qy, int64_t stride) {
    auto axis = [](int32_t q, int32_t* whole, int32_t* next, int32_t* frac) {
        *whole = q / 4;  // toward zero
        *frac = q - *whole * 4;
        // Division toward zero leaves the remainder with the sign of q. For q = -6 the whole part
        // is -1 and the remainder -2, made 2 here, while next is -2: two quarters of the way
        // outward from -1.
        if (*frac < 0)
            *frac = -*frac;
        *next = *whole + (q < 0 ? -1 : 1);
    };
    int32_t wx, nx, fx, wy, ny, fy;
    axis(qx, &wx, &nx, &fx);
    axis(qy, &wy, &ny, &fy);
    // For a whole-pixel offset second stays equal to first and q stays 0. The row loops then add a
    // zero blend instead of branching, and the second read stays on a pixel that is in range
    // anyway.
    LineSample s{wy * stride + wx, wy * stride + wx, 0};
    if (fx) {
        s.second = wy * stride + nx;
        s.q = fx;
    } else if (fy) {
        s.second = ny * stride + wx;
        s.q = fy;
    }
    return s;
}

// cost[x] += |sample - P| along a row of one colour plane (p points at P of
// the first column); then best and code keep the lowest cost (equal costs keep
// the lower code). Built for the baseline and for AVX2, chosen by the
// processor probe; no library function is called inside.
#define ADD_SAMPLE_COST_BODY                                                \
    const int64_t o1 = s.first, o2 = s.second;                              \
    const int32_t q = s.q;                                                  \
    for (int64_t x = 0; x < n; ++x) {                                       \
        const int32_t a = p[x + o1], b = p[x + o2];                         \
        const int32_t d = a + (b - a) * q / 4 - int32_t(p[x]);              \
        cost[x] += d < 0 ? -d : d;                                          \
    }
// The cost of code k over a row, all twelve samples summed in one pass, and
// the lowest kept: the same integer sums as the two loops above.
#define CODE_COST_TERM(p, a, b, q)                                          \
    d = int32_t(p[x + a]) + (int32_t(p[x + b]) - int32_t(p[x + a])) * q / 4 - int32_t(p[x]); \
    cost += d < 0 ? -d : d;
// The division by 4 has to stay a signed division: with a = 10, b = 5 and q = 2 the blend is 10 +
// (-10 / 4) = 8, where a shift would give 7 and could change which code wins. Twelve differences
// of at most 65535 sum to 786420, far inside 32 bits.
#define CODE_COST_BODY                                                      \
    const uint16_t* __restrict p0 = planes[0];                              \
    const uint16_t* __restrict p1 = planes[1];                              \
    const uint16_t* __restrict p2 = planes[2];                              \
    const int64_t a0 = s[0].first, b0 = s[0].second, a1 = s[1].first;       \
    const int64_t b1 = s[1].second, a2 = s[2].first, b2 = s[2].second;      \
    const int64_t a3 = s[3].first, b3 = s[3].second;                        \
    const int32_t q0 = s[0].q, q1 = s[1].q, q2 = s[2].q, q3 = s[3].q;       \
    for (int64_t x = 0; x < n; ++x) {                                       \
        int32_t cost = 0, d;                                                \
        CODE_COST_TERM(p0, a0, b0, q0) CODE_COST_TERM(p0, a1, b1, q1)       \
        CODE_COST_TERM(p0, a2, b2, q2) CODE_COST_TERM(p0, a3, b3, q3)       \
        CODE_COST_TERM(p1, a0, b0, q0) CODE_COST_TERM(p1, a1, b1, q1)       \
        CODE_COST_TERM(p1, a2, b2, q2) CODE_COST_TERM(p1, a3, b3, q3)       \
        CODE_COST_TERM(p2, a0, b0, q0) CODE_COST_TERM(p2, a1, b1, q1)       \
        CODE_COST_TERM(p2, a2, b2, q2) CODE_COST_TERM(p2, a3, b3, q3)       \
        const bool lower = cost < best[x];                                  \
        best[x] = lower ? cost : best[x];                                   \
        code[x] = lower ? k : code[x];                                      \
    }
// Both arrays are written at each column, with the old value where the cost is not lower, so the
// loop has no branch and can be vectorised. Equal costs fall to the lower code because the caller
// tries the codes in rising order.
#define KEEP_LOWEST_BODY                                                    \
    for (int64_t x = 0; x < n; ++x) {                                       \
        const bool lower = cost[x] < best[x];                               \
        best[x] = lower ? cost[x] : best[x];                                \
        code[x] = lower ? k : code[x];                                      \
    }
// Adds to what cost already holds, so the caller clears the row before the first of the twelve
// samples of a code. The offsets reach two rows and two columns away from p, and the caller keeps
// the row that far inside the plane.
VECTORISED_ROW_LOOP void AddSampleCostBase(int32_t* cost, const uint16_t* p, const LineSample& s, int64_t n) {
    ADD_SAMPLE_COST_BODY
}
// best must start at INT32_MAX, so that code 0 is taken at each column and later codes have
// something to beat.
VECTORISED_ROW_LOOP void KeepLowestBase(int32_t* best, int32_t* code, const int32_t* cost, int32_t k, int64_t n) {
    KEEP_LOWEST_BODY
}
#if defined(__x86_64__)
// Same loop as the baseline, compiled with AVX2 instructions; it may be called only after UseAvx2
// has said yes, as the processor would otherwise meet unknown instructions.
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void AddSampleCostAvx2(int32_t* cost, const uint16_t* p,
                                                                            const LineSample& s, int64_t n) {
    ADD_SAMPLE_COST_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void KeepLowestAvx2(int32_t* best, int32_t* code,
                                                                         const int32_t* cost, int32_t k, int64_t n) {
    KEEP_LOWEST_BODY
}
#endif
#if defined(__x86_64__)
// Does the work of twelve AddSampleCost calls and one KeepLowest without a cost row in memory. The
// restrict marks promise that best, code and the planes do not overlap, which holds because the
// first two lie in the band's own buffer.
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void CodeCostAvx2(int32_t* __restrict best, int32_t* __restrict code,
                                                                       const uint16_t* const* planes,
                                                                       const LineSample* s, int32_t k, int64_t n) {
    CODE_COST_BODY
}
// Needs avx512bw as well as avx512f, which is why UseAvx512 tests for both.
VECTORISED_ROW_LOOP __attribute__((target("avx512f,avx512bw,avx2"))) void CodeCostAvx512(
    int32_t* __restrict best, int32_t* __restrict code, const uint16_t* const* planes, const LineSample* s, int32_t k,
    int64_t n) {
    CODE_COST_BODY
}
#endif
#undef CODE_COST_BODY
#undef CODE_COST_TERM
#undef ADD_SAMPLE_COST_BODY
#undef KEEP_LOWEST_BODY

// Lanes of the row kernels: -1 the widest the processor runs, 0 none (the
// per-pixel code), 8, 16 or 32 exactly those.
std::atomic<int32_t>& LanesWanted() {
    // One setting for the whole process. Relaxed loads are enough because the number announces no
    // other data; a thread needs just some value that was stored.
    static std::atomic<int32_t> lanes{-1};
    return lanes;
}

X3RowKernels RowKernels() { return FindX3RowKernels(LanesWanted().load(std::memory_order_relaxed)); }

bool UseAvx2() {
#if defined(__x86_64__)
    // The processor is asked once, the wanted lanes at each call, because the Force functions can
    // change them between runs. Any setting but 0 leaves the AVX2 row loops on, even where 16
    // lanes are wanted.
    static const bool avx2 = plat::GetCpuFeatures().avx2;
    return avx2 && LanesWanted().load(std::memory_order_relaxed) != 0;
#else
    return false;
#endif
}

// The 16-lane row loops, wherever the 16-lane kernels run.
bool UseAvx512() {
#if defined(__x86_64__)
    static const bool avx512 = plat::GetCpuFeatures().avx512f && __builtin_cpu_supports("avx512bw");
    const int32_t lanes = LanesWanted().load(std::memory_order_relaxed);
    // A setting of 8 rules these loops out although the processor could run them, so that narrower
    // code can be chosen on purpose. A setting of 32 still uses them: their sums are 32-bit,
    // sixteen to a 512-bit register.
    return avx512 && (lanes == -1 || lanes == 16 || lanes == 32);
#else
    return false;
#endif
}

// --- corner orientation ---

struct Pair {
    // Column and row offsets of two neighbouring pixels, relative to the pixel being classified.
    int8_t x1, y1, x2, y2;
};
// The pairs of the four tables lie in the 4 x 4 pixels from -1 to 2 around the corner that P
// shares with its right, lower and lower-right neighbours. The two pixels of a pair are neighbours
// along the direction of the table, so a low cost means the colour hardly changes that way.
constexpr Pair kRising[7] = {{1, -1, 0, 0}, {2, -1, 1, 0}, {1, 0, 0, 1}, {0, 0, -1, 1},
                             {2, 0, 1, 1},  {1, 1, 0, 2},  {0, 1, -1, 2}};
constexpr Pair kFalling[7] = {{0, -1, 1, 0}, {-1, -1, 0, 0}, {0, 0, 1, 1}, {1, 0, 2, 1},
                              {-1, 0, 0, 1}, {1, 1, 2, 2},   {0, 1, 1, 2}};
constexpr Pair kHorizontal[6] = {{-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 2, 0},
                                 {-1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 2, 1}};
constexpr Pair kVertical[6] = {{0, -1, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 2},
                               {1, -1, 1, 0}, {1, 0, 1, 1}, {1, 1, 1, 2}};

// Works on the four-channel bitmap, hence the factor 4 with a stride in pixels; the fourth channel
// is left out. Dividing by the number of pairs makes the sets of seven and of six comparable.
template <size_t N>
int32_t PairCost(const uint16_t* p, int64_t stride, const Pair (&pairs)[N]) {
    int32_t sum = 0;
    for (const Pair& q : pairs) {
        const uint16_t* u = p + (q.y1 * stride + q.x1) * 4;
        const uint16_t* v = p + (q.y2 * stride + q.x2) * 4;
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int32_t(u[c]) - int32_t(v[c]));
    }
    return sum / int32_t(N);
}

// The same four costs for a whole row from differences of neighbouring
// pixels summed over B, G and R, each computed once: dh (x, y) / (x + 1, y),
// dv (x, y) / (x, y + 1), df (x, y) / (x + 1, y + 1) and dr (x + 1, y) /
// (x, y + 1), kept for three rows (index y mod 3). Integer sums: any order
// gives the pair costs' values.
struct PairDiffRows {
    // Each difference serves several neighbouring pixels, so keeping the rows saves computing it
    // again for each of them. Three rows are enough because a corner looks at the differences
    // starting in rows y - 1, y and y + 1.
    int32_t* dh[3];
    int32_t* dv[3];
    int32_t* df[3];
    int32_t* dr[3];
};

// The argument is pasted onto a and b to name the plane pointers a0 .. a2 and b0 .. b2, so it has
// to be a literal 0, 1 or 2.
#define PAIR_DIFF_TERM(c)                                                               \
    {                                                                                   \
        const int32_t p = a##c[x], right = a##c[x + 1], down = b##c[x], diag = b##c[x + 1]; \
        h += p > right ? p - right : right - p;                                         \
        v += p > down ? p - down : down - p;                                            \
        f += p > diag ? p - diag : diag - p;                                            \
        r += right > down ? right - down : down - right;                                \
    }
// Reads column x + 1, so n may be at most the width less one. In terms of the pair tables, the
// rising pair (1, -1) / (0, 0) of pixel x is dr of row y - 1 at x, and (0, 1) / (-1, 2) is dr of
// row y + 1 at x - 1.
#define PAIR_DIFF_BODY                                                                  \
    const uint16_t* __restrict a0 = a[0];                                               \
    const uint16_t* __restrict a1 = a[1];                                               \
    const uint16_t* __restrict a2 = a[2];                                               \
    const uint16_t* __restrict b0 = b[0];                                               \
    const uint16_t* __restrict b1 = b[1];                                               \
    const uint16_t* __restrict b2 = b[2];                                               \
    for (int64_t x = 0; x < n; ++x) {                                                   \
        int32_t h = 0, v = 0, f = 0, r = 0;                                             \
        PAIR_DIFF_TERM(0) PAIR_DIFF_TERM(1) PAIR_DIFF_TERM(2)                           \
        dh[x] = h;                                                                      \
        dv[x] = v;                                                                      \
        df[x] = f;                                                                      \
        dr[x] = r;                                                                      \
    }
// Corner type and class of columns 1 .. n from the difference rows of y - 1
// (u), y (m) and y + 1 (d), or-ed into map.
#define CORNER_ROW_BODY                                                                 \
    for (int64_t x = 1; x <= n; ++x) {                                                  \
        const int32_t rising = (r0[x] + r0[x + 1] + r1[x] + r1[x - 1] + r1[x + 1] + r2[x] + r2[x - 1]) / 7; \
        const int32_t falling = (f0[x] + f0[x - 1] + f1[x] + f1[x + 1] + f1[x - 1] + f2[x + 1] + f2[x]) / 7; \
        const int32_t horizontal = (h1[x - 1] + h1[x] + h1[x + 1] + h2[x - 1] + h2[x] + h2[x + 1]) / 6;   \
        const int32_t vertical = (v0[x] + v1[x] + v2[x] + v0[x + 1] + v1[x + 1] + v2[x + 1]) / 6;        \
        const int32_t type = falling < rising ? 3 : 1;                                  \
        int32_t cls = 0, best = rising;                                                 \
        cls = falling < best ? 1 : cls;                                                 \
        best = falling < best ? falling : best;                                         \
        cls = horizontal < best ? 2 : cls;                                              \
        best = horizontal < best ? horizontal : best;                                   \
        cls = vertical < best ? 3 : cls;                                                \
        map[x] = uint16_t(map[x] | (type << kEdgeTypeShift) | (cls << kEdgeClassShift)); \
    }

// a holds the three planes at row y and b the same planes one row down. The four outputs must be
// separate rows, as the restrict marks promise.
VECTORISED_ROW_LOOP void PairDiffBase(const uint16_t* const* a, const uint16_t* const* b, int32_t* __restrict dh,
                                      int32_t* __restrict dv, int32_t* __restrict df, int32_t* __restrict dr, int64_t n) {
    PAIR_DIFF_BODY
}
// Reads difference columns 0 .. n + 1 for pixels 1 .. n, so with differences for columns 0 .. w -
// 2 the largest n is w - 3. The result is or-ed in, so type and class bits of the map must still
// be zero.
VECTORISED_ROW_LOOP void CornerRowBase(const int32_t* r0, const int32_t* r1, const int32_t* r2, const int32_t* f0,
                                       const int32_t* f1, const int32_t* f2, const int32_t* h1, const int32_t* h2,
                                       const int32_t* v0, const int32_t* v1, const int32_t* v2, uint16_t* map,
                                       int64_t n) {
    CORNER_ROW_BODY
}
#if defined(__x86_64__)
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void PairDiffAvx2(const uint16_t* const* a,
                                                                       const uint16_t* const* b, int32_t* __restrict dh,
                                                                       int32_t* __restrict dv, int32_t* __restrict df,
                                                                       int32_t* __restrict dr,
                                                                       int64_t n) {
    PAIR_DIFF_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void CornerRowAvx2(
    const int32_t* r0, const int32_t* r1, const int32_t* r2, const int32_t* f0, const int32_t* f1,
    const int32_t* f2, const int32_t* h1, const int32_t* h2, const int32_t* v0, const int32_t* v1,
    const int32_t* v2, uint16_t* map, int64_t n) {
    CORNER_ROW_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx512f,avx512bw,avx2"))) void PairDiffAvx512(
    const uint16_t* const* a, const uint16_t* const* b, int32_t* __restrict dh, int32_t* __restrict dv,
    int32_t* __restrict df, int32_t* __restrict dr, int64_t n) {
    PAIR_DIFF_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx512f,avx512bw,avx2"))) void CornerRowAvx512(
    const int32_t* r0, const int32_t* r1, const int32_t* r2, const int32_t* f0, const int32_t* f1,
    const int32_t* f2, const int32_t* h1, const int32_t* h2, const int32_t* v0, const int32_t* v1,
    const int32_t* v2, uint16_t* map, int64_t n) {
    CORNER_ROW_BODY
}
#endif
#undef PAIR_DIFF_BODY
#undef PAIR_DIFF_TERM
#undef CORNER_ROW_BODY

// --- post-pass ---


void ChannelToPlane(const Bitmap64* src, int c, Plane16* plane) {
    // Both sides are walked as one gap-free run of width x height, so the plane must already have
    // the source's size.
    const uint64_t n = uint64_t(src->width) * src->height;
    const uint16_t* p = src->pixels;
    uint16_t* out = plane->pixels;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = p[i * 4 + c];
}

// A pixel as one 64-bit word, so that the store of one channel is a masked
// word store the compiler vectorises.
typedef uint64_t PixelWord __attribute__((may_alias));

// out = (out & keep) | in << 16 c | set: channel c from the plane, and the
// bits of `set` (where `keep` is clear) with it.
#define STORE_CHANNEL_BODY                                           \
    const int shift = 16 * c;                                        \
    for (uint32_t x = 0; x < n; ++x)                                 \
        out[x] = (out[x] & keep) | (uint64_t(in[x]) << shift) | set;
// Channel c of a pixel in memory is bits 16c .. 16c + 15 of its word, which relies on
// little-endian storage. For c = 1, a value of 0x1234 goes in as 0x12340000, and keep has these
// sixteen bits clear so that the old value does not mix with it.
VECTORISED_ROW_LOOP void StoreChannelRowBase(const uint16_t* in, PixelWord* out, int c, uint64_t keep, uint64_t set,
                                             uint32_t n) {
    STORE_CHANNEL_BODY
}
#if defined(__x86_64__)
VECTORISED_ROW_LOOP __attribute__((target("avx2"))) void StoreChannelRowAvx2(const uint16_t* in, PixelWord* out, int c,
                                                                              uint64_t keep, uint64_t set,
                                                                              uint32_t n) {
    STORE_CHANNEL_BODY
}
VECTORISED_ROW_LOOP __attribute__((target("avx512f,avx512bw,avx2"))) void StoreChannelRowAvx512(
    const uint16_t* in, PixelWord* out, int c, uint64_t keep, uint64_t set, uint32_t n) {
    STORE_CHANNEL_BODY
}
#endif
#undef STORE_CHANNEL_BODY

// Channel c of dst from the plane; with an alpha of 0 or more, the
// transparency of every pixel set to it as well.
void PlaneToChannel(const Plane16* plane, int c, Bitmap64* dst, int32_t alpha = -1) {
    // The widest loop is tested first, because a processor that passes UseAvx512 would pass
    // UseAvx2 too.
    auto store = &StoreChannelRowBase;
#if defined(__x86_64__)
    if (UseAvx512())
        store = &StoreChannelRowAvx512;
    else if (UseAvx2())
        store = &StoreChannelRowAvx2;
#endif
    // Bits outside this mask survive, so the channels of a pixel can be stored in separate passes.
    // An alpha of 65535, for instance, adds the top sixteen bits to both the mask and the value
    // set.
    uint64_t clear = uint64_t(0xFFFF) << (16 * c), set = 0;
    if (alpha >= 0) {
        clear |= uint64_t(0xFFFF) << 48;
        set = uint64_t(alpha) << 48;
    }
    ForEachRowBand(dst->height, dst->width, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
            store(plane->Row(y), reinterpret_cast<PixelWord*>(dst->Row(y)), c, ~clear, set, dst->width);
    });
}

// The value every pixel of channel c holds, or -1 when they differ.
int32_t ConstantChannel(const Bitmap64* src, int c) {
    // Needs at least one pixel, since the first is the reference. A channel value is 0 .. 65535,
    // so -1 cannot be mistaken for one.
    const uint64_t n = uint64_t(src->width) * src->height;
    const uint16_t* p = src->pixels + c;
    for (uint64_t i = 1; i < n; ++i)
        if (p[i * 4] != p[0])
            return -1;
    return p[0];
}

// The sub-pixels the post-pass leaves (a 4-sub-pixel border) from `from`.
void CopyPostBorder(const Plane16* from, Plane16* to) {
    // The post-pass writes rows 4 .. sh - 5 and columns 4 .. sw - 5 of its output. This fills the
    // frame around them, which would otherwise keep whatever the plane held before.
    const uint64_t sw = from->width, sh = from->height;
    // With 8 sub-pixels or fewer in a direction nothing is left for the post-pass, so the whole
    // plane is copied; a source two pixels wide, 6 sub-pixels, is such a case. The unsigned sh - 4
    // below would also wrap for a very small plane.
    if (sw <= 8 || sh <= 8) {
        std::memcpy(to->pixels, from->pixels, sw * sh * 2);
        return;
    }
    std::memcpy(to->pixels, from->pixels, sw * 4 * 2);
    std::memcpy(to->Row(uint32_t(sh - 4)), from->Row(uint32_t(sh - 4)), sw * 4 * 2);
    for (uint64_t y = 4; y < sh - 4; ++y) {
        std::memcpy(to->Row(uint32_t(y)), from->Row(uint32_t(y)), 4 * 2);
        std::memcpy(to->Row(uint32_t(y)) + sw - 4, from->Row(uint32_t(y)) + sw - 4, 4 * 2);
    }
}

}  // namespace

// A setting of 0 turns off the kernels, the AVX2 loops and the AVX-512 loops together; -1 goes
// back to the widest available.
void ForceX3EnlargeBaseline(bool baseline) { LanesWanted() = baseline ? 0 : -1; }

int32_t X3EnlargeLanesWanted() { return LanesWanted().load(std::memory_order_relaxed); }

// Gives back the post-pass lanes of the kernels found for the request, so a caller can see what it
// got. The setting is stored whatever the answer, and 0 needs no lookup.
int32_t ForceX3EnlargeLanes(int32_t lanes) {
    LanesWanted() = lanes;
    return lanes == 0 ? 0 : FindX3RowKernels(lanes).postLanes;
}

// The size is set after the copy, so that whatever the copy left in that field is replaced by the
// size of this structure.
int32_t CX3Enlarge::Run() {
    if (m_pParams)
        CopyParameterBlock(&m_params, sizeof m_params);
    m_params.size = sizeof m_params;
    return Enlarge3X(this, m_pSource, m_pTarget) ? 1 : 0;
}

// Each map word has the direction code in its low bits, with type and class above it. Directions
// are found for pixels at least two from the border, corners for rows 1 .. h - 3 and columns 1 ..
// w - 3. Returns 0 when memory runs out, in which case the map may be partly filled.
int32_t BuildEdgeMap(CX3Enlarge* e, const Bitmap64* src) {
    const int64_t w = src->width, h = src->height;
    if (!e->m_edgeMap.Create(uint32_t(w), uint32_t(h)))
        return 0;
    // The border pixels are not written below and must read as direction 0 with type 0, which the
    // straightening takes as nothing to do. The or-ing of the corner bits needs the zeros too.
    std::memset(e->m_edgeMap.pixels, 0, size_t(w) * h * sizeof(uint16_t));

    // B, G and R as planes, so that a row of samples is contiguous.
    OwnedPlane16 planes[3];
    for (int c = 0; c < 3; ++c)
        if (!planes[c].FromChannel(src, c))
            return 0;
    // The offsets are the same for the three planes and each row, so they are worked out once. The
    // farthest samples, P - 2v and P + 2v, lie two pixels away, hence the 2-pixel border of the
    // direction search.
    LineSample samples[16][4];
    for (int k = 0; k < 16; ++k) {
        const Quarter v = kDirections[k];
        samples[k][0] = MakeLineSample(v.x, v.y, w);            // a = P + v
        samples[k][1] = MakeLineSample(-v.x, -v.y, w);          // b = P - v
        samples[k][2] = MakeLineSample(-2 * v.x, -2 * v.y, w);  // f1 = P - 2v
        samples[k][3] = MakeLineSample(2 * v.x, 2 * v.y, w);    // f2 = P + 2v
    }
    // Zero or negative for an image up to four pixels wide; the direction search is then skipped
    // and its buffers get a length of 1.
    const int64_t n = w - 4;  // columns 2 .. W-3
    auto addCost = &AddSampleCostBase;
    auto keepLowest = &KeepLowestBase;
#if defined(__x86_64__)
    if (UseAvx2()) {
        addCost = &AddSampleCostAvx2;
        keepLowest = &KeepLowestAvx2;
    }
#endif
    const bool wide = UseAvx2();
    auto pairDiff = &PairDiffBase;
    auto cornerRow = &CornerRowBase;
#if defined(__x86_64__)
    if (wide) {
        pairDiff = &PairDiffAvx2;
        cornerRow = &CornerRowAvx2;
    }
    const bool wider = UseAvx512();
    if (wider) {
        pairDiff = &PairDiffAvx512;
        cornerRow = &CornerRowAvx512;
    }
#endif
    const int64_t nd = std::max<int64_t>(w - 1, 1);  // difference columns 0 .. W-2
    // Atomic because bands may run on different threads; a band that gets no memory reports it
    // here and leaves its rows undone.
    std::atomic<bool> failed{false};
    ForEachRowBand(uint32_t(h), uint64_t(w) * 16 * 4, [&](uint32_t y0, uint32_t y1) {
        const int64_t nc = std::max<int64_t>(n, 1);
        // Each band has a buffer of its own, so bands share nothing they write but the flag and
        // separate rows of the map. The layout is current cost, best cost and best code, followed
        // for the wide path by four kinds of difference row in three slots each.
        auto cost = AllocArray<int32_t>(uint64_t(nc) * 3 + (wide ? uint64_t(nd) * 12 : 0));
        if (!cost) {
            failed = true;
            return;
        }
        int32_t* cur = cost.get();
        int32_t* best = cur + nc;
        int32_t* code = best + nc;
        PairDiffRows diff;
        for (int i = 0; i < 3; ++i) {
            diff.dh[i] = code + nc + (4 * i + 0) * nd;
            diff.dv[i] = code + nc + (4 * i + 1) * nd;
            diff.df[i] = code + nc + (4 * i + 2) * nd;
            diff.dr[i] = code + nc + (4 * i + 3) * nd;
        }
        // Difference rows of y (between rows y and y + 1) into slot y mod 3.
        auto diffRow = [&](int64_t y) {
            // The planes have no padding, so the next row begins w values on. y may therefore be h
            // - 2 at most.
            const uint16_t* a[3] = {planes[0].Row(uint32_t(y)), planes[1].Row(uint32_t(y)), planes[2].Row(uint32_t(y))};
            const uint16_t* b[3] = {a[0] + w, a[1] + w, a[2] + w};
            const int i = int(y % 3);
            pairDiff(a, b, diff.dh[i], diff.dv[i], diff.df[i], diff.dr[i], w - 1);
        };
        const int64_t cy0 = std::max<int64_t>(y0, 1), cy1 = std::min<int64_t>(y1, h - 2);  // corner rows
        // A band cannot use the difference rows of the band above, so it makes the first two
        // itself. From then on each corner row adds just the one below it, y + 1, over the slot
        // that is no longer needed.
        if (wide && cy0 < cy1) {
            diffRow(cy0 - 1);
            diffRow(cy0);
        }
        for (int64_t y = y0; y < int64_t(y1); ++y) {
            uint16_t* map = e->m_edgeMap.Row(uint32_t(y));
            if (y >= 2 && y <= h - 3 && n > 0) {
                std::fill(best, best + n, INT32_MAX);
                std::fill(code, code + n, 0);
                // Moved on by two so that index 0 of cost, best and code means pixel 2, the first
                // with a full set of samples.
                const uint16_t* rows[3] = {planes[0].Row(uint32_t(y)) + 2, planes[1].Row(uint32_t(y)) + 2,
                                           planes[2].Row(uint32_t(y)) + 2};
                for (int k = 0; k < 16; ++k) {
#if defined(__x86_64__)
                    if (wide) {
                        (wider ? CodeCostAvx512 : CodeCostAvx2)(best, code, rows, samples[k], k, n);
                        continue;
                    }
#endif
                    // The sample loop adds up, so the row starts from zero for each code.
                    std::fill(cur, cur + n, 0);
                    for (int c = 0; c < 3; ++c)
                        for (int s = 0; s < 4; ++s)
                            addCost(cur, rows[c], samples[k][s], n);
                    keepLowest(best, code, cur, k, n);
                }
                // A plain assignment, so it has to come before the corner bits of the same row are
                // or-ed in; the other way round it would wipe them.
                for (int64_t x = 0; x < n; ++x)
                    map[x + 2] = uint16_t(code[x]);
            }
            if (y >= 1 && y <= h - 3 && wide) {
                diffRow(y + 1);
                // (y + 2) mod 3 is the slot of y - 1 without a negative operand. For y = 7 the
                // slots are 0, 1 and 2, holding rows 6, 7 and 8.
                const int u = int((y + 2) % 3), m = int(y % 3), d = int((y + 1) % 3);
                cornerRow(diff.dr[u], diff.dr[m], diff.dr[d], diff.df[u], diff.df[m], diff.df[d], diff.dh[m],
                          diff.dh[d], diff.dv[u], diff.dv[m], diff.dv[d], map, w - 3);
            } else if (y >= 1 && y <= h - 3) {
                for (int64_t x = 1; x <= w - 3; ++x) {
                    const uint16_t* p = src->Row(uint32_t(y)) + x * 4;
                    // The position in this array is the class: 0 rising, 1 falling, 2 horizontal,
                    // 3 vertical. The strict comparisons below give ties to the lower class, and
                    // to type 1 between rising and falling, exactly as the row loops do.
                    const int32_t cost4[4] = {PairCost(p, w, kRising), PairCost(p, w, kFalling),
                                              PairCost(p, w, kHorizontal), PairCost(p, w, kVertical)};
                    const int32_t type = cost4[1] < cost4[0] ? 3 : 1;
                    int32_t cls = 0;
                    for (int i = 1; i < 4; ++i)
                        if (cost4[i] < cost4[cls])
                            cls = i;
                    map[x] = uint16_t(map[x] | (type << kEdgeTypeShift) | (cls << kEdgeClassShift));
                }
            }
        }
    });
    return failed ? 0 : 1;
}

namespace {
// Declared ahead because InterpolateThree, which stands outside the unnamed namespace, is defined
// before it.
void InterpolateThreeExcept(const Plane16* channel, Plane16* sub, int64_t skip0, int64_t skip1);
}  // namespace

// An empty skip range, so each block gets its nine sub-pixels.
void InterpolateThree(const Plane16* channel, Plane16* sub) { InterpolateThreeExcept(channel, sub, 0, 0); }

namespace {

// The blocks of columns skip0 .. skip1 - 1 of rows 2 .. H-3 are left out:
// the refinement's kernel writes all nine of their sub-pixels.
void InterpolateThreeExcept(const Plane16* channel, Plane16* sub, int64_t skip0, int64_t skip1) {
    const int64_t w = channel->width, h = channel->height, sw = w * 3;
    ForEachRowBand(uint32_t(h), uint64_t(w) * 9, [&](uint32_t y0, uint32_t y1) {
        for (int64_t y = y0; y < int64_t(y1); ++y) {
            const uint16_t* row = channel->Row(uint32_t(y));
            uint16_t* top = sub->pixels + uint64_t(3 * y) * sw;
            uint16_t* mid = top + sw;
            uint16_t* bot = mid + sw;
            const bool edgeRow = y == 0 || y == h - 1;
            // These are the rows in which the refinement's kernel runs. In the two rows at the top
            // and bottom it does not, so nothing may be skipped there.
            const bool skipping = y >= 2 && y < h - 2 && skip1 > skip0;
            for (int64_t x = 0; x < w; ++x) {
                if (skipping && x == skip0)
                    x = skip1;  // skip1 <= w - 2
                const int32_t P = row[x];
                uint16_t* t = top + 3 * x;
                uint16_t* m = mid + 3 * x;
                uint16_t* b = bot + 3 * x;
                // A border pixel lacks some neighbours, so its whole block repeats the pixel.
                if (edgeRow || x == 0 || x == w - 1) {
                    t[0] = t[1] = t[2] = m[0] = m[1] = m[2] = b[0] = b[1] = b[2] = uint16_t(P);
                    continue;
                }
                const uint16_t* up = row - w;
                const uint16_t* dn = row + w;
                const int32_t U = up[x], D = dn[x], L = row[x - 1], R = row[x + 1];
                const int32_t UL = up[x - 1], UR = up[x + 1], DL = dn[x - 1], DR = dn[x + 1];
                // Sub-pixel centres lie a third of a pixel apart, so each axis weighs P by 2/3 and
                // the neighbour by 1/3; at a corner that makes 4/9, 2/9, 2/9 and 1/9. With UL = 0,
                // U = L = 90 and P = 180 the result is (0 + 180 + 720 + 180) / 9 = 120.
                t[0] = uint16_t((UL + 2 * L + 4 * P + 2 * U) / 9);
                t[1] = uint16_t((U + 2 * P) / 3);
                t[2] = uint16_t((UR + 2 * R + 4 * P + 2 * U) / 9);
                m[0] = uint16_t((L + 2 * P) / 3);
                m[1] = uint16_t(P);
                m[2] = uint16_t((R + 2 * P) / 3);
                b[0] = uint16_t((DL + 2 * L + 4 * P + 2 * D) / 9);
                b[1] = uint16_t((D + 2 * P) / 3);
                b[2] = uint16_t((DR + 2 * R + 4 * P + 2 * D) / 9);
            }
        }
    });
}

}  // namespace

namespace {

// Inlined into the block loop, which calls it eight times a pixel.
inline float Gain(float a, float b, int32_t p, int32_t n, int32_t m, int32_t mN) {
    // a and b are the contrast weights of the pixel and its neighbour, p and n their values, m and
    // mN their means. For a = b = 1, p = 100, n = 200 and both means 150, l is 2 and the gain 0.5:
    // Lift moves this side to about 125, and the same sum seen from the neighbour gives about 175.
    // Both sides approach each other without crossing. Equal values skip this, since the gap is a
    // divisor.
    if (p != n) {
        const float s = 1.0f / float(n - p);
        const float l = (float(mN - p) * s + 0.5f) * b / a + (float(n - m) * s + 0.5f);
        if (l >= 0.01f) {
            // The side with the larger weight may go 1.4 times as far, but no gain exceeds the
            // pixel's own weight a, so a local peak or valley with its small weight is hardly
            // moved.
            float g = (a > b ? 1.4f : 1.0f) / l;
            g = std::min(g, a);
            return std::clamp(g, 0.01f, 1.0f);
        }
    }
    // Reached for equal values and for an l that is tiny or negative, where 1 / l would be
    // useless. Equal weights of 1 give about 0.33. Weights are held at 0.01 or more, so neither a
    // nor a + b is zero.
    return a * 0.667f / (a + b);
}

}  // namespace

float NeighbourGain(float a, float b, int32_t p, int32_t n, int32_t m, int32_t mN) { return Gain(a, b, p, n, m, mN); }

namespace {

// Moves p by t x g and cuts off the fraction. The negated test also sends a NaN to 0, since
// converting one to an integer is undefined.
inline uint16_t Lift(int32_t t, float g, int32_t p) {
    const float v = float(t) * g + float(p);
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return uint16_t(v);
}

}  // namespace

namespace {

// Corner straightening as a table: for type 1 (index 0 .. 3 by class) and
// type 3 (4 .. 7) the two cells written, each from two cells (i, j) around
// S(0, 0), as (u + v) >> 1 or, marked `third`, (u + 2v) / 3. The two
// assignments of an entry read no cell the other writes.
struct Straighten {
    // Rows come before columns in each pair: t is the cell written, u and v the two cells read.
    int8_t ti, tj, ui, uj, vi, vj;
    bool third;
};
constexpr Straighten kStraighten[8][2] = {
    {{0, 0, -1, 1, 1, -1, false}, {1, 1, 2, 0, 0, 2, false}},
    {{0, 0, 2, 2, -1, -1, true}, {1, 1, -1, -1, 2, 2, true}},
    {{0, 0, 0, -1, 0, 1, false}, {1, 1, 1, 2, 1, 0, false}},
    {{0, 0, -1, 0, 1, 0, false}, {1, 1, 2, 1, 0, 1, false}},
    {{0, 1, 2, -1, -1, 2, true}, {1, 0, -1, 2, 2, -1, true}},
    {{0, 1, 1, 2, -1, 0, false}, {1, 0, 2, 1, 0, -1, false}},
    {{0, 1, 0, 2, 0, 0, false}, {1, 0, 1, -1, 1, 1, false}},
    {{0, 1, -1, 1, 1, 1, false}, {1, 0, 2, 0, 0, 0, false}},
};

// One row of pixels 1 .. w - 3 without a branch on the class: o points at
// S(0, 0) of pixel 0. Every entry of these rows has type 1 or 3.
void StraightenRow(uint16_t* o, const uint16_t* map, int64_t w, int64_t sw) {
    // The table with its cell positions turned into plain offsets for this stride, so the pixel
    // loop just looks them up.
    struct Offsets {
        int64_t t, u, v;
        int32_t third;
    };
    Offsets table[8][2];
    for (int e = 0; e < 8; ++e)
        for (int k = 0; k < 2; ++k) {
            const Straighten& c = kStraighten[e][k];
            table[e][k] = {c.ti * sw + c.tj, c.ui * sw + c.uj, c.vi * sw + c.vj, c.third ? 1 : 0};
        }
    for (int64_t x = 1; x <= w - 3; ++x) {
        const int32_t e = map[x];
        // Type 1 gives 0 and type 3 gives 4 from the upper type bit, and the class is added below
        // it: type 3 with class 2 is entry 6. A type of 0 or 2 would be read as one of these, so
        // the rows passed in must have had their corners classified.
        const int32_t index = (((e >> kEdgeTypeShift) & 2) << 1) | ((e >> kEdgeClassShift) & 3);
        // S(0, 0) is the lower-right sub-pixel of the pixel's block, so cells (0, 0), (0, 1), (1,
        // 0) and (1, 1) surround the corner where four blocks meet.
        uint16_t* p = o + 3 * x;
        const Offsets& a = table[index][0];
        const Offsets& b = table[index][1];
        const int32_t au = p[a.u], av = p[a.v], bu = p[b.u], bv = p[b.v];
        // With u = 30 and v = 60, the third form gives (30 + 120) / 3 = 50 and the half form 45.
        const int32_t ra = a.third ? (au + 2 * av) / 3 : (au + av) >> 1;
        const int32_t rb = b.third ? (bu + 2 * bv) / 3 : (bu + bv) >> 1;
        p[a.t] = uint16_t(ra);
        p[b.t] = uint16_t(rb);
    }
}

}  // namespace

// sub must already hold the interpolated plane, except for blocks the kernel writes whole. The
// steps cannot be merged: a block reads weights and means of the rows above and below, perhaps
// made by another band, and the straightening averages refined sub-pixels. Returns 0 when memory
// runs out, before sub is touched.
int32_t RefineThree(const Plane16* channel, Plane16* sub, const Plane16* edgeMap) {
    const int64_t w = channel->width, h = channel->height, sw = 3 * w;
    const uint64_t n = uint64_t(w) * h;
    auto weight = AllocArray<float>(n);
    auto mean = AllocArray<int32_t>(n);
    if (!weight || !mean)
        return 0;

    const X3RowKernels kernels = RowKernels();
    // Zero means there is no kernel, and the per-pixel loops then cover the full width.
    const int64_t lanes = kernels.lanes;

    // 1. Contrast weights: small at local peaks and valleys, 1 near the mean.
    // The kernel takes whole lane steps of the inner columns, the per-pixel
    // code the rest.
    const int64_t cx0 = 1, cx1 = lanes && w > 2 ? 1 + (w - 2) / lanes * lanes : 1;
    // With 8 lanes and w = 21 there are 19 inner columns; the kernel takes 16 of them, 1 .. 16,
    // and the per-pixel code does columns 0 and 17 .. 20.
    ForEachRowBand(uint32_t(h), uint64_t(w) * 9, [&](uint32_t y0, uint32_t y1) {
        for (int64_t y = y0; y < int64_t(y1); ++y) {
            const uint16_t* row = channel->Row(uint32_t(y));
            const bool inner = y >= 1 && y <= h - 2;
            if (inner && cx1 > cx0)
                kernels.contrast({row, w, weight.get() + y * w, mean.get() + y * w, cx0, cx1});
            for (int64_t x = 0; x < w; ++x) {
                if (inner && x == cx0 && cx1 > cx0)
                    x = cx1;  // done by the kernel; cx1 <= w - 1
                const uint64_t i = uint64_t(y) * w + x;
                // Border pixels keep these values: the least weight, and themselves as the mean.
                weight[i] = 0.01f;
                mean[i] = row[x];
                if (!inner || x < 1 || x > w - 2)
                    continue;
                int32_t sum = 0, lo = 65535, hi = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int32_t v = row[dy * w + x + dx];
                        sum += v;
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                const int32_t m = sum / 9, P = row[x];
                mean[i] = m;
                // The weight below would divide by zero here. Besides a flat window this catches
                // means truncated onto the lowest value: eight 10s and one 11 sum to 91, which
                // gives a mean of 10.
                if (m == hi || m == lo)
                    continue;
                // With lo = 0, hi = 300 and a mean of 100, a pixel of 200 gets (300 - 200) / (300
                // - 100) = 0.5, the peak of 300 gets 0, raised to 0.01, and a pixel equal to the
                // mean gets 1.
                float wt = m < P ? float(hi - P) / float(hi - m) : float(P - lo) / float(m - lo);
                weight[i] = std::clamp(wt, 0.01f, 1.0f);
            }
        }
    });

    // 2. Blocks of pixels with a 2-pixel border.
    const int64_t bx0 = 2, bx1 = lanes && w > 4 ? 2 + (w - 4) / lanes * lanes : 2;
    ForEachRowBand(uint32_t(h), uint64_t(w) * 9, [&](uint32_t y0, uint32_t y1) {
        for (int64_t y = std::max<int64_t>(y0, 2); y < std::min<int64_t>(y1, h - 2); ++y) {
            const uint16_t* row = channel->Row(uint32_t(y));
            const uint16_t* map = edgeMap->Row(uint32_t(y));
            // The kernel receives the row starts and does columns bx0 .. bx1 - 1 of three
            // sub-pixel rows; the loop below takes up at bx1.
            if (bx1 > bx0)
                kernels.refine({row, map, weight.get() + y * w, mean.get() + y * w, w,
                                sub->pixels + uint64_t(3 * y) * sw, sw, bx0, bx1});
            for (int64_t x = bx1 > bx0 ? bx1 : 2; x < w - 2; ++x) {
                const uint64_t i = uint64_t(y) * w + x;
                // The window is stored row by row, so hv[4] is the pixel itself and hv[1], hv[3],
                // hv[5] and hv[7] are the neighbours above, left, right and below.
                int32_t hv[9], lo = 65535, hi = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int32_t v = row[dy * w + x + dx];
                        hv[(dy + 1) * 3 + dx + 1] = v;
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                const int32_t P = hv[4], m = mean[i];
                const float a = weight[i];
                auto gain = [&](int64_t dx, int64_t dy) {
                    const uint64_t j = uint64_t(int64_t(i) + dy * w + dx);
                    return Gain(a, weight[j], P, hv[(dy + 1) * 3 + dx + 1], m, mean[j]);
                };
                const float gU = gain(0, -1), gL = gain(-1, 0), gR = gain(1, 0), gD = gain(0, 1);
                uint16_t* t = sub->pixels + uint64_t(3 * y) * sw + 3 * x;
                uint16_t* c = t + sw;
                uint16_t* b = c + sw;
                // A side sub-pixel moves from P by the neighbour's distance from P's mean, scaled
                // by the gain for that neighbour. A neighbour darker than the mean pulls its side
                // down and a brighter one pulls it up, which steepens the edge between them.
                t[1] = Lift(hv[1] - m, gU, P);
                c[0] = Lift(hv[3] - m, gL, P);
                c[2] = Lift(hv[5] - m, gR, P);
                b[1] = Lift(hv[7] - m, gD, P);
                // The centre moves away from the mean by the average of the four side gains: P =
                // 200 with a mean of 150 and an average of 0.5 becomes 225, before the clamp to
                // the window's range.
                c[1] = Lift(P - m, (gU + gL + gR + gD) / 4.0f, P);
                // A corner sub-pixel is left alone where step 3 will overwrite it. Type 1 writes
                // the lower-right sub-pixel of its own pixel and the upper-left one of the pixel
                // diagonally below; type 3 writes the other two cells around that corner. So each
                // of the four tests looks at the pixel whose corner it touches.
                auto type = [&](int64_t dx, int64_t dy) { return (map[dy * w + x + dx] >> kEdgeTypeShift) & 3; };
                if (type(-1, -1) != 1)
                    t[0] = Lift(hv[0] - m, gain(-1, -1), P);
                if (type(0, -1) != 3)
                    t[2] = Lift(hv[2] - m, gain(1, -1), P);
                if (type(-1, 0) != 3)
                    b[0] = Lift(hv[6] - m, gain(-1, 1), P);
                if (type(0, 0) != 1)
                    b[2] = Lift(hv[8] - m, gain(1, 1), P);
                // Holds the block within the lowest and highest value of the 3 x 3 source pixels,
                // so sharpening cannot leave a halo brighter or darker than its surroundings.
                for (uint16_t* r : {t, c, b})
                    for (int k = 0; k < 3; ++k)
                        r[k] = uint16_t(std::clamp<int32_t>(r[k], lo, hi));
            }
        }
    });

    // 3. Corner straightening. A pixel writes sub-pixel rows and columns
    // 3y + 2 .. 3y + 3 and reads 3y + 1 .. 3y + 4, which no other pixel
    // writes: bands give the same result as one pass from the top.
    ForEachRowBand(uint32_t(h), uint64_t(w), [&](uint32_t y0, uint32_t y1) {
        for (int64_t y = std::max<int64_t>(y0, 1); y < std::min<int64_t>(y1, h - 2); ++y) {
            const uint16_t* map = edgeMap->Row(uint32_t(y));
            // Gives the same values as the switch below; rows 1 .. h - 3 have type 1 or 3 in each
            // column it visits, as the table requires.
            if (lanes) {
                StraightenRow(sub->pixels + uint64_t(3 * y + 2) * sw + 2, map, w, sw);
                continue;
            }
            for (int64_t x = 1; x <= w - 3; ++x) {
                const int32_t e = map[x];
                const int32_t type = (e >> kEdgeTypeShift) & 3, cls = (e >> kEdgeClassShift) & 3;
                if (type != 1 && type != 3)
                    continue;
                uint16_t* o = sub->pixels + uint64_t(3 * y + 2) * sw + 3 * x + 2;
                auto S = [&](int64_t i, int64_t j) -> uint16_t& { return o[i * sw + j]; };
                auto half = [](int32_t u, int32_t v) { return uint16_t((u + v) >> 1); };
                auto third = [](int32_t u, int32_t v) { return uint16_t((u + 2 * v) / 3); };
                // Type 1 rewrites the two cells on the falling diagonal of the corner and type 3
                // the two on the rising one. The class then chooses where the new value comes
                // from: horizontal, for example, averages the cells left and right of the one
                // written, vertical those above and below.
                if (type == 1) {
                    switch (cls) {
                    case 0: S(0, 0) = half(S(-1, 1), S(1, -1)); S(1, 1) = half(S(2, 0), S(0, 2)); break;
                    case 1: S(0, 0) = third(S(2, 2), S(-1, -1)); S(1, 1) = third(S(-1, -1), S(2, 2)); break;
                    case 2: S(0, 0) = half(S(0, -1), S(0, 1)); S(1, 1) = half(S(1, 2), S(1, 0)); break;
                    default: S(0, 0) = half(S(-1, 0), S(1, 0)); S(1, 1) = half(S(2, 1), S(0, 1)); break;
                    }
                } else {
                    switch (cls) {
                    case 0: S(0, 1) = third(S(2, -1), S(-1, 2)); S(1, 0) = third(S(-1, 2), S(2, -1)); break;
                    case 1: S(0, 1) = half(S(1, 2), S(-1, 0)); S(1, 0) = half(S(2, 1), S(0, -1)); break;
                    case 2: S(0, 1) = half(S(0, 2), S(0, 0)); S(1, 0) = half(S(1, -1), S(1, 1)); break;
                    default: S(0, 1) = half(S(-1, 1), S(1, 1)); S(1, 0) = half(S(2, 0), S(0, 0)); break;
                    }
                }
            }
        }
    });
    return 1;
}

namespace {

// A read of the copy around sub-pixel x of the middle one of five rows
// (rows[2]); the code's offsets are constants here, so the compiler folds them.
template <int K, int I>
inline int32_t PostRead(const uint16_t* const* rows, int64_t x) {
    // The offsets may reach two rows up or down, since rows has five entries with the current one
    // in the middle.
    constexpr SubRead r = I == 0 ? kPost[K].a : I == 1 ? kPost[K].b : I == 2 ? kPost[K].f1 : kPost[K].f2;
    const int32_t u = rows[2 + r.y1][x + r.x1];
    if constexpr (r.kind == 0)
        return u;
    const int32_t v = rows[2 + r.y2][x + r.x2];
    if constexpr (r.kind == 1)
        return (u + v) >> 1;
    // Three quarters of the first cell and one quarter of the second: 100 and 200 give 125.
    return (3 * u + v) >> 2;
}

// The blocks bx0 .. bx1 - 1 of one sub-pixel row, all of direction code K.
template <int K>
void PostBlocks(const uint16_t* const* rows, uint16_t* out, int64_t bx0, int64_t bx1, int64_t xlo, int64_t sw,
                bool middleRow) {
    for (int64_t bx = bx0; bx < bx1; ++bx) {
        // A block is cut to the columns the pass may write. Block 1 covers sub-pixels 3 .. 5 but
        // starts at 4, and a block the kernel has partly done starts at xlo.
        const int64_t x0 = std::max<int64_t>(bx * 3, xlo), x1 = std::min<int64_t>(bx * 3 + 3, sw - 4);
        for (int64_t x = x0; x < x1; ++x) {
            const int32_t a = PostRead<K, 0>(rows, x), b = PostRead<K, 1>(rows, x);
            // a and b are the samples on either side along the line. A centre outside their range
            // is first pulled to the nearer one: a = 100, b = 200 and a centre of 500 give t =
            // 200, and the short form below makes (100 + 400 + 200) / 4 = 175.
            const int32_t t = std::clamp<int32_t>(rows[2][x], std::min(a, b), std::max(a, b));
            // The middle row and column of a block use three samples. Its four corner sub-pixels
            // use five, adding the two far samples f1 and f2, with weights that sum to 6.
            if (middleRow || x - bx * 3 == 1)
                out[x] = uint16_t((a + 2 * t + b) >> 2);
            else
                out[x] = uint16_t((2 * t + a + b + PostRead<K, 2>(rows, x) + PostRead<K, 3>(rows, x)) / 6);
        }
    }
}

using PostBlocksFn = void (*)(const uint16_t* const*, uint16_t*, int64_t, int64_t, int64_t, int64_t, bool);

template <size_t... K>
constexpr std::array<PostBlocksFn, sizeof...(K)> PostTable(std::index_sequence<K...>) {
    return {&PostBlocks<int(K)>...};
}
// One function per direction code, in code order, so the code from the map is the index. The
// direction becomes a compile-time constant and the sub-pixel loop needs no lookup.
constexpr auto kPostBlocks = PostTable(std::make_index_sequence<16>());

}  // namespace

// Reads from copy and writes to plane, which must be different planes: written in place, a
// sub-pixel would feed on neighbours already smoothed. The 4-sub-pixel frame of plane is not
// written and must have been filled by the caller.
void DirectionalPostPass(const Plane16* copy, Plane16* plane, const Plane16* edgeMap) {
    const int64_t sw = copy->width, sh = copy->height;
    // The kernel takes whole lane steps from sub-pixel 4 on, the blocks the rest.
    const X3RowKernels kernels = RowKernels();
    // The post-pass has a lane count of its own, apart from the one the refinement uses.
    const int64_t pl = kernels.postLanes;
    const int64_t kx0 = 4, kx1 = pl && sw > 8 ? 4 + (sw - 8) / pl * pl : 4;
    // Pixel row by pixel row: its sub-pixel rows share the codes.
    ForEachRowBand(uint32_t(sh / 3), uint64_t(sw) * 3, [&](uint32_t p0, uint32_t p1) {
        for (int64_t py = p0; py < int64_t(p1); ++py) {
            // Pixel row 0 covers sub-pixel rows 0 .. 2 and leaves nothing to do; pixel row 1
            // covers 3 .. 5, cut to 4 and 5.
            const int64_t ya = std::max<int64_t>(3 * py, 4), yb = std::min<int64_t>(3 * py + 3, sh - 4);
            if (ya >= yb)
                continue;
            const uint16_t* map = edgeMap->Row(uint32_t(py));
            if (kx1 > kx0)
                kernels.post({copy->pixels + uint64_t(ya) * sw, map, plane->Row(uint32_t(ya)), sw, int32_t(ya % 3),
                              int32_t(yb - ya), kx0, kx1});
            for (int64_t y = ya; y < yb; ++y) {
                const uint16_t* row = copy->pixels + uint64_t(y) * sw;
                // The clipping to rows 4 .. sh - 5 keeps the two rows above and below inside the
                // plane.
                const uint16_t* const rows[5] = {row - 2 * sw, row - sw, row, row + sw, row + 2 * sw};
                uint16_t* out = plane->Row(uint32_t(y));
                const bool middleRow = y % 3 == 1;
                // Block by block: the three sub-pixels of a block share their
                // pixel's code; a run of blocks with one code is one call.
                const int64_t end = (sw - 4 + 2) / 3;  // first block with bx * 3 >= sw - 4
                // Starts in the block that holds kx1, which the kernel may have left unfinished.
                // With 16 lanes and sw = 60, kx1 is 52: block 17 covers 51 .. 53 and is taken from
                // 52 on, and the last block, 18, is cut to 54 and 55.
                for (int64_t bx = kx1 / 3; bx < end;) {
                    const int32_t code = map[bx] & kEdgeDirectionMask;
                    int64_t next = bx + 1;
                    while (next < end && (map[next] & kEdgeDirectionMask) == code)
                        ++next;
                    kPostBlocks[size_t(code)](rows, out, bx, next, kx1, sw, middleRow);
                    bx = next;
                }
            }
        }
    });
}

// Returns 1 on success and 0 on a null argument, an empty source, a size too large or a failed
// step. The target is created early, so after a 0 its former contents cannot be counted on.
int32_t Enlarge3X(CX3Enlarge* e, const Bitmap64* source, Bitmap64* target) {
    if (!e || !source || !source->HasPixels() || !target)
        return 0;
    int32_t ok = 0;
    {  // the working planes are freed before the smoothing pass
        // Enlarging a record into itself reads from a copy.
        OwnedBitmap64 own;
        if (source == target) {
            if (!own.CopyFrom(source))
                return 0;
            source = &own;
        }
        // 64-bit sizes keep w * 3 from wrapping before it is compared with the 32-bit limit.
        const uint64_t w = source->width, h = source->height;
        OwnedPlane16& channel = e->m_channel;
        OwnedPlane16* sub = &e->m_sub;
        OwnedPlane16* copy = &e->m_copy;
        // The chain stops at the first failure. The edge map comes last and reads the source,
        // which by now is a copy if the caller passed the same bitmap twice.
        ok = w * 3 <= UINT32_MAX && h * 3 <= UINT32_MAX && target->Create(uint32_t(w * 3), uint32_t(h * 3)) &&
             channel.Create(uint32_t(w), uint32_t(h)) && sub->Create(uint32_t(w * 3), uint32_t(h * 3)) &&
             BuildEdgeMap(e, source);
        const bool post = e->m_params.postPass != 0;
        if (ok && post)
            ok = copy->Create(sub->width, sub->height);
        // Blocks the refinement's kernel writes whole need no interpolation.
        const int64_t lanes = RowKernels().lanes;
        // Must equal the end of the kernel's block range in RefineThree, or blocks would be left
        // without values. For w = 30 and 8 lanes both give 2 + 26 / 8 * 8 = 26. Both take their
        // lanes from the same setting, so it must not change while an enlargement runs.
        const int64_t skip1 = lanes && w > 4 ? 2 + int64_t(w - 4) / lanes * lanes : 2;
        // Transparency is interpolated only: where it is the same over the
        // whole source (as in every photo) it is the same over the result,
        // set with the first channel.
        const int32_t alpha = ConstantChannel(source, 3);
        for (int c = 0; ok && c < (alpha >= 0 ? 3 : 4); ++c) {
            ChannelToPlane(source, c, &channel);
            // The fourth channel is not refined, so it passes an empty skip range and gets its
            // blocks from the interpolation.
            InterpolateThreeExcept(&channel, sub, 2, c < 3 ? skip1 : 2);
            Plane16* result = sub;
            if (c < 3) {
                ok = RefineThree(&channel, sub, &e->m_edgeMap);
                if (ok && post) {
                    // From the plane into the copy, which then holds the result.
                    CopyPostBorder(sub, copy);
                    DirectionalPostPass(sub, copy, &e->m_edgeMap);
                    result = copy;
                }
            }
            // The constant alpha goes in with channel 0. The later channels pass -1 and leave the
            // top bits of each pixel as they are.
            if (ok)
                PlaneToChannel(result, c, target, c == 0 ? alpha : -1);
        }
        // Reached after a failure too, so the planes are not held on to by accident. The edge map
        // stays with the engine in either case.
        if (!e->m_keepWorkPlanes) {
            ReleasePixels(&e->m_channel);
            ReleasePixels(&e->m_sub);
            ReleasePixels(&e->m_copy);
        }
    }
    // Runs on the finished target, in place, once the channels are stored.
    if (ok && e->m_params.smoothing) {
        // The weights sum to 8 x 1 + 4 = 12, the number passed with them below; change one
        // together with the other.
        static const int32_t kSmooth[9] = {1, 1, 1, 1, 4, 1, 1, 1, 1};
        const ConvolutionKernel kernel{kSmooth, 12, 3, 3, 1, 1};
        ok = ConvolveImage(&kernel, target, target);
    }
    return ok ? 1 : 0;
}
