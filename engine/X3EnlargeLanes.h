// Body of the three-times enlarger's row kernels, included once per
// instruction set by X3EnlargeKernelsX86.cpp with X3_LANES set (no include
// guard on purpose). It calls no inline function of a library header: a shared
// copy could be emitted with the wider instructions.
// Every value is the per-pixel code's: integer sums and comparisons are exact
// in 32-bit lanes; the divisions by 3, 6 and 9 of non-negative sums below 2^20
// go through float, where the truncated quotient is exact (the remainder keeps
// the quotient at least 1/9 below the next integer, far above the rounding);
// the gains and weights use the float operations of the per-pixel code in its
// order, and the build contracts no multiply-add.

typedef float VF __attribute__((vector_size(X3_LANES * 4)));
typedef int32_t VI __attribute__((vector_size(X3_LANES * 4)));
typedef uint16_t VU16 __attribute__((vector_size(X3_LANES * 2)));

constexpr int32_t kLanes = X3_LANES;

inline VI Load16(const uint16_t* p) {
    VU16 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, VI);
}
inline void Store16(uint16_t* p, VI v) {
    const VU16 u = __builtin_convertvector(v, VU16);
    std::memcpy(p, &u, sizeof u);
}
inline VI LoadI(const int32_t* p) {
    VI v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline VF LoadF(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline VF ToF(VI v) { return __builtin_convertvector(v, VF); }
inline VI Trunc(VF v) { return __builtin_convertvector(v, VI); }
inline VI Min(VI a, VI b) { return a < b ? a : b; }
inline VI Max(VI a, VI b) { return a > b ? a : b; }
// v / d truncated, for 0 <= v < 2^20 and d of 3, 6 or 9.
inline VI Div(VI v, float d) { return Trunc(ToF(v) / d); }

void ContrastRow(const ContrastRowArgs& g) {
    const int64_t w = g.w;
    const VF small = VF{} + 0.01f, one = VF{} + 1.0f;
    for (int64_t x = g.x0; x < g.x1; x += kLanes) {
        VI sum = VI{}, lo = VI{} + 65535, hi = VI{};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const VI v = Load16(g.row + dy * w + x + dx);
                sum += v;
                lo = Min(lo, v);
                hi = Max(hi, v);
            }
        const VI m = Div(sum, 9.0f), P = Load16(g.row + x);
        const VI above = m < P;
        const VF num = ToF(above ? hi - P : P - lo), den = ToF(above ? hi - m : m - lo);
        VF wt = num / den;
        wt = wt < small ? small : (one < wt ? one : wt);
        const VI flat = (m == hi) | (m == lo);
        wt = flat ? small : wt;
        std::memcpy(g.weight + x, &wt, sizeof wt);
        std::memcpy(g.mean + x, &m, sizeof m);
    }
}

namespace {

inline VF Gain(VF a, VF b, VI p, VI n, VI m, VI mN) {
    const VF s = 1.0f / ToF(n - p);
    const VF l = (ToF(mN - p) * s + 0.5f) * b / a + (ToF(n - m) * s + 0.5f);
    const VI use = (p != n) & (l >= 0.01f);
    VF g = (a > b ? VF{} + 1.4f : VF{} + 1.0f) / l;
    g = a < g ? a : g;
    g = g < 0.01f ? VF{} + 0.01f : (1.0f < g ? VF{} + 1.0f : g);
    const VF other = a * 0.667f / (a + b);
    return use ? g : other;
}

inline VI Lift(VI t, VF g, VI p) {
    VF v = ToF(t) * g + ToF(p);
    v = v > 0.0f ? v : VF{};
    v = v < 65535.0f ? v : VF{} + 65535.0f;
    return Trunc(v);
}

inline VI TypeOf(const uint16_t* map) { return (Load16(map) >> 8) & 3; }

}  // namespace

void RefineRow(const RefineRowArgs& g) {
    const int64_t w = g.w, sw = g.sw;
    for (int64_t x = g.x0; x < g.x1; x += kLanes) {
        VI h[9], lo = VI{} + 65535, hi = VI{};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const VI v = Load16(g.row + dy * w + x + dx);
                h[(dy + 1) * 3 + dx + 1] = v;
                lo = Min(lo, v);
                hi = Max(hi, v);
            }
        const VI P = h[4], m = LoadI(g.mean + x);
        const VF a = LoadF(g.weight + x);
        auto gain = [&](int64_t dx, int64_t dy) {
            const int64_t j = x + dy * w + dx;
            return Gain(a, LoadF(g.weight + j), P, h[(dy + 1) * 3 + dx + 1], m, LoadI(g.mean + j));
        };
        const VF gU = gain(0, -1), gL = gain(-1, 0), gR = gain(1, 0), gD = gain(0, 1);
        VI out[9];
        out[1] = Lift(h[1] - m, gU, P);
        out[3] = Lift(h[3] - m, gL, P);
        out[5] = Lift(h[5] - m, gR, P);
        out[7] = Lift(h[7] - m, gD, P);
        out[4] = Lift(P - m, (gU + gL + gR + gD) / 4.0f, P);
        // A marked corner keeps its interpolated value.
        const VI P4 = 4 * P;
        out[0] = TypeOf(g.map - w + x - 1) != 1 ? Lift(h[0] - m, gain(-1, -1), P)
                                                : Div(h[0] + 2 * h[3] + P4 + 2 * h[1], 9.0f);
        out[2] = TypeOf(g.map - w + x) != 3 ? Lift(h[2] - m, gain(1, -1), P)
                                            : Div(h[2] + 2 * h[5] + P4 + 2 * h[1], 9.0f);
        out[6] = TypeOf(g.map + x - 1) != 3 ? Lift(h[6] - m, gain(-1, 1), P)
                                            : Div(h[6] + 2 * h[3] + P4 + 2 * h[7], 9.0f);
        out[8] = TypeOf(g.map + x) != 1 ? Lift(h[8] - m, gain(1, 1), P)
                                        : Div(h[8] + 2 * h[5] + P4 + 2 * h[7], 9.0f);
        uint16_t cells[9][kLanes];
        for (int k = 0; k < 9; ++k)
            Store16(cells[k], Max(lo, Min(out[k], hi)));
        for (int r = 0; r < 3; ++r) {
            uint16_t* o = g.sub + r * sw + 3 * x;
            for (int i = 0; i < kLanes; ++i) {
                o[3 * i] = cells[r * 3][i];
                o[3 * i + 1] = cells[r * 3 + 1][i];
                o[3 * i + 2] = cells[r * 3 + 2][i];
            }
        }
    }
}

#if X3_LANES == 16
// The zero-masked form: the plain one starts from an undefined register,
// which this compiler reports as uninitialised.
// The sub-pixels at index of the lanes that are set in `use`; 0 in the others.
inline VI Gather(const uint16_t* base, VI index, VI use) {
    const __mmask16 m = _mm512_test_epi32_mask((__m512i)use, (__m512i)use);
    return (VI)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, (__m512i)index,
                                           static_cast<const void*>(base), 2) & 0xFFFF;
}
#else
// The sub-pixels at index of the lanes that are set in `use`; 0 in the others.
inline VI Gather(const uint16_t* base, VI index, VI use) {
    return (VI)_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(base),
                                           (__m256i)index, (__m256i)use, 2) & 0xFFFF;
}
#endif

void PostRow(const PostRowArgs& g) {
    // Per code and read: the two sub-pixel offsets and the first one's weight
    // in quarters (4 one sub-pixel, 2 the mean of two, 3 three quarters).
    alignas(64) int32_t first[4][16], second[4][16], weight[4][16];
    for (int k = 0; k < 16; ++k) {
        const SubRead reads[4] = {kPost[k].a, kPost[k].b, kPost[k].f1, kPost[k].f2};
        for (int r = 0; r < 4; ++r) {
            const SubRead& p = reads[r];
            first[r][k] = int32_t(p.y1 * g.sw + p.x1);
            second[r][k] = p.kind == 0 ? first[r][k] : int32_t(p.y2 * g.sw + p.x2);
            weight[r][k] = p.kind == 0 ? 4 : p.kind == 1 ? 2 : 3;
        }
    }
    // Per chunk of columns, what the pixel rows' three sub-pixel rows share:
    // the offsets and weights of each read and whether the column is its
    // block's middle one.
    constexpr int64_t kChunk = 128;
    alignas(64) int32_t off1[4][kChunk], off2[4][kChunk], quarters[4][kChunk], midColumn[kChunk];
    for (int64_t c0 = g.x0; c0 < g.x1; c0 += kChunk) {
        const int64_t c1 = c0 + kChunk < g.x1 ? c0 + kChunk : g.x1;
        for (int64_t x = c0; x < c1; ++x) {
            const int64_t bx = x / 3;
            midColumn[x - c0] = x - bx * 3 == 1 ? -1 : 0;
            const int32_t k = g.map[bx] & 15;
            for (int r = 0; r < 4; ++r) {
                off1[r][x - c0] = first[r][k] + int32_t(x);
                off2[r][x - c0] = second[r][k] + int32_t(x);
                quarters[r][x - c0] = weight[r][k];
            }
        }
        for (int32_t i = 0; i < g.rows; ++i) {
            const uint16_t* copy = g.copy + i * g.sw;
            uint16_t* out = g.out + i * g.sw;
            const bool middleRow = (g.firstMod3 + i) % 3 == 1;
            for (int64_t x = c0; x < c1; x += kLanes) {
                const int64_t j = x - c0;
                // The far reads only where the result takes them, and the
                // second sub-pixel only of a blend of two.
                const VI all = VI{} - 1, far = middleRow ? VI{} : ~LoadI(midColumn + j);
                VI v[4] = {VI{}, VI{}, VI{}, VI{}};
                for (int r = 0; r < (middleRow ? 2 : 4); ++r) {
                    const VI use = r < 2 ? all : far;
                    const VI q = LoadI(quarters[r] + j);
                    const VI u = Gather(copy, LoadI(off1[r] + j), use);
                    const VI s = Gather(copy, LoadI(off2[r] + j), use & (q != 4));
                    v[r] = (q * u + (4 - q) * s) >> 2;
                }
                const VI a = v[0], b = v[1];
                const VI t = Max(Min(Load16(copy + x), Max(a, b)), Min(a, b));
                const VI mid = (a + 2 * t + b) >> 2;
                const VI farValue = Div(2 * t + a + b + v[2] + v[3], 6.0f);
                Store16(out + x, far ? farValue : mid);
            }
        }
    }
}
