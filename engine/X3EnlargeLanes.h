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

#if X3_LANES == 16 && defined(X3_WITH_BW)
// The post-pass in 32 lanes of 16 bits (AVX-512BW), without gathers: each
// read position (dx, dy) of a lane is a two-register permute of its row of
// the window around the 32 sub-pixels, chosen among the rows by dy. The
// blends are halving averages, exact in 16 bits:
// (u + v) >> 1 = (u & v) + ((u ^ v) >> 1), (3u + v) >> 2 = (u + ((u + v) >> 1)) >> 1,
// and (a + 2t + b) >> 2 = (((a + b) >> 1) + t) >> 1 (floor of a floor is the floor).
inline __m512i Halve(__m512i u, __m512i v) {
    return _mm512_add_epi16(_mm512_and_si512(u, v), _mm512_srli_epi16(_mm512_xor_si512(u, v), 1));
}

void PostRowBw(const PostRowArgs& g) {
    constexpr int kW = 32;
    // Per code, for each read position (a, a's second, b, b's second, f1,
    // f1's second, f2, f2's second): 2 + dx, the permute index into the two
    // registers that start two sub-pixels left of the lanes, and 2 + dy; per
    // read whether it blends three quarters. Looked up by a 16-bit permute.
    alignas(64) uint16_t index[8][kW] = {}, rowOf[8][kW] = {}, quarter[4][kW] = {}, lanes[kW], blockOf[3][kW];
    for (int k = 0; k < 16; ++k) {
        const SubRead reads[4] = {kPost[k].a, kPost[k].b, kPost[k].f1, kPost[k].f2};
        for (int r = 0; r < 4; ++r) {
            const SubRead& p = reads[r];
            index[2 * r][k] = uint16_t(2 + p.x1);
            rowOf[2 * r][k] = uint16_t(2 + p.y1);
            index[2 * r + 1][k] = uint16_t(2 + (p.kind == 0 ? p.x1 : p.x2));
            rowOf[2 * r + 1][k] = uint16_t(2 + (p.kind == 0 ? p.y1 : p.y2));
            quarter[r][k] = p.kind == 2 ? 0xFFFF : 0;
        }
    }
    // Lane i of a step starting at column x lies in block x / 3 + (x % 3 + i) / 3,
    // and in its block's middle column when (x % 3 + i) % 3 = 1.
    __mmask32 middleColumn[3] = {0, 0, 0};
    for (int i = 0; i < kW; ++i) {
        lanes[i] = uint16_t(i);
        for (int m = 0; m < 3; ++m) {
            blockOf[m][i] = uint16_t((m + i) / 3);
            if ((m + i) % 3 == 1)
                middleColumn[m] |= __mmask32(1) << i;
        }
    }
    __m512i idxTable[8], rowTable[8], quarterTable[4];
    for (int p = 0; p < 8; ++p) {
        idxTable[p] = _mm512_load_si512(index[p]);
        rowTable[p] = _mm512_load_si512(rowOf[p]);
    }
    for (int r = 0; r < 4; ++r)
        quarterTable[r] = _mm512_load_si512(quarter[r]);
    const __m512i laneVector = _mm512_load_si512(lanes), fifteen = _mm512_set1_epi16(15);
    for (int32_t i = 0; i < g.rows; ++i) {
        const uint16_t* copy = g.copy + i * g.sw;
        uint16_t* out = g.out + i * g.sw;
        const bool middleRow = (g.firstMod3 + i) % 3 == 1;
        const int reads = middleRow ? 2 : 4;
        for (int64_t x = g.x0; x < g.x1; x += kW) {
            const int64_t bx = x / 3;
            const int m = int(x - bx * 3);
            // The 32 lanes span at most 12 blocks; the masked load reads no further.
            const __m512i codes = _mm512_and_si512(
                _mm512_permutexvar_epi16(_mm512_load_si512(blockOf[m]), _mm512_maskz_loadu_epi16(0xFFF, g.map + bx)),
                fifteen);
            __m512i lo[5] = {}, hi[5] = {};
            for (int dy = -2; dy <= 2; ++dy) {
                if (reads == 2 && (dy == -2 || dy == 2))
                    continue;
                const uint16_t* row = copy + dy * g.sw + x - 2;
                lo[dy + 2] = _mm512_loadu_si512(row);
                hi[dy + 2] = _mm512_loadu_si512(row + 32);
            }
            __m512i v[4] = {};
            for (int r = 0; r < reads; ++r) {
                __m512i pos[2];
                for (int k = 0; k < 2; ++k) {
                    const __m512i idx = _mm512_add_epi16(laneVector, _mm512_permutexvar_epi16(codes, idxTable[2 * r + k]));
                    const __m512i dy = _mm512_permutexvar_epi16(codes, rowTable[2 * r + k]);
                    // a and b lie within one row of the sub-pixel, f1 and f2 within two.
                    const int d0 = r < 2 ? 1 : 0, d1 = r < 2 ? 3 : 4;
                    __m512i value = _mm512_permutex2var_epi16(lo[d0], idx, hi[d0]);
                    for (int d = d0 + 1; d <= d1; ++d)
                        value = _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(dy, _mm512_set1_epi16(int16_t(d))),
                                                        value, _mm512_permutex2var_epi16(lo[d], idx, hi[d]));
                    pos[k] = value;
                }
                const __m512i h = Halve(pos[0], pos[1]);
                const __m512i q = Halve(pos[0], h);
                const __m512i quarters = _mm512_permutexvar_epi16(codes, quarterTable[r]);
                v[r] = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(quarters, quarters), h, q);
            }
            const __m512i c = _mm512_loadu_si512(copy + x);
            const __m512i a = v[0], b = v[1];
            const __m512i t = _mm512_max_epu16(_mm512_min_epu16(c, _mm512_max_epu16(a, b)), _mm512_min_epu16(a, b));
            const __m512i mid = Halve(Halve(a, b), t);
            __m512i result = mid;
            if (!middleRow) {
                // (2t + a + b + f1 + f2) / 6 in two halves of 32-bit lanes.
                alignas(64) uint16_t in[5][kW], sixth[kW];
                _mm512_store_si512(in[0], t);
                _mm512_store_si512(in[1], a);
                _mm512_store_si512(in[2], b);
                _mm512_store_si512(in[3], v[2]);
                _mm512_store_si512(in[4], v[3]);
                for (int half = 0; half < kW; half += kLanes) {
                    const VI sum = 2 * Load16(in[0] + half) + Load16(in[1] + half) + Load16(in[2] + half) +
                                   Load16(in[3] + half) + Load16(in[4] + half);
                    Store16(sixth + half, Div(sum, 6.0f));
                }
                result = _mm512_mask_blend_epi16(middleColumn[m], _mm512_load_si512(sixth), mid);
            }
            _mm512_storeu_si512(out + x, result);
        }
    }
}
#endif
