// The vector convolution kernels. Every function that uses the wider
// instructions carries its own target attribute, so the rest of the program
// stays baseline x86-64; nothing here calls an inline function of a library
// header (its shared copy could be emitted with these instructions).
//
// Two shapes of micro-kernel, both register-blocked over P neighbouring
// output pixels of one row:
// - broadcast: a register holds 8 or 16 nodes' weights of one tap; each
//   pixel's input value is broadcast against it. Best when there are many
//   nodes.
// - dot: a register holds 8 or 16 consecutive taps of one pixel's window,
//   multiplied with as many taps of a node's weights and summed across the
//   register at the end. Best for the few-node layers (a network's last).
// Pixels are independent, so a row's last block simply overlaps the one
// before it instead of needing kernels for every shorter length.
#include "engine/network/ConvKernels.h"

#include <immintrin.h>

#define NN_AVX2 __attribute__((target("avx2,fma")))
#define NN_AVX512 __attribute__((target("avx512f")))

namespace {

// A micro-kernel: output pixels x ... x + P - 1 of one row, nodes from node0
// on (as many as the kernel covers). `in` is the input pixel x of the row's
// first kernel row, `out` the output pixel x.
using MicroFn = void (*)(const NNConvRows& a, const float* in, int32_t node0, float* out);

// The bias and simple activation after a dot kernel's sum, as the vector
// epilogues do them.
inline float Finish(const NNConvRows& a, int32_t node, float v) {
    if (a.activation == kNNActRaw)
        return v;
    v += a.bias[node];
    if (a.activation == kNNActRelu)
        return v >= 0.0f ? v : 0.0f;
    if (a.activation == kNNActSlope)
        return v >= 0.0f ? v : v * a.slope[node];
    return v;
}

// ------------------------------------------------------------------ AVX2

// Broadcast: one block of 16 nodes (two registers) for P pixels; 2P
// accumulators, two weight registers and a broadcast fit the 16 registers.
constexpr int kAvx2Pixels = 6;

template <int P>
NN_AVX2 void BroadcastAvx2(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    __m256 acc[P][2];
#pragma GCC unroll 16
    for (int j = 0; j < P; ++j) {
        acc[j][0] = _mm256_setzero_ps();
        acc[j][1] = _mm256_setzero_ps();
    }
    const int32_t C = a.channels;
    const int32_t run = a.cols * C;  // one kernel row: cols pixels of C values, contiguous
    const float* w = a.packed + int64_t(node0 / 16) * a.rows * run * 16;
    for (int32_t r = 0; r < a.rows; ++r) {
        const float* row = in + r * a.inputRowStride;
        const float* wr = w + int64_t(r) * run * 16;
        for (int32_t t = 0; t < run; ++t) {
            const __m256 w0 = _mm256_load_ps(wr + t * 16);
            const __m256 w1 = _mm256_load_ps(wr + t * 16 + 8);
#pragma GCC unroll 16
            for (int j = 0; j < P; ++j) {
                const __m256 b = _mm256_broadcast_ss(row + j * C + t);
                acc[j][0] = _mm256_fmadd_ps(b, w0, acc[j][0]);
                acc[j][1] = _mm256_fmadd_ps(b, w1, acc[j][1]);
            }
        }
    }
    const __m256 zero = _mm256_setzero_ps();
    const int32_t nodesLeft = a.nodes - node0;
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
        const int32_t left = nodesLeft - v * 8;
        if (left <= 0)
            break;
        const __m256 bv = _mm256_load_ps(a.bias + node0 + v * 8);
        const __m256 sv = _mm256_load_ps(a.slope + node0 + v * 8);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
#pragma GCC unroll 16
        for (int j = 0; j < P; ++j) {
            __m256 x = acc[j][v];
            if (a.activation != kNNActRaw)
                x = _mm256_add_ps(x, bv);
            if (a.activation == kNNActRelu)
                x = _mm256_max_ps(x, zero);
            else if (a.activation == kNNActSlope)
                x = _mm256_blendv_ps(_mm256_mul_ps(x, sv), x, _mm256_cmp_ps(x, zero, _CMP_GE_OQ));
            float* o = out + int64_t(j) * a.nodes + node0 + v * 8;
            if (left >= 8)
                _mm256_storeu_ps(o, x);
            else
                _mm256_maskstore_ps(o, mask, x);
        }
    }
}

NN_AVX2 float SumAvx2(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// Dot: NN nodes (1 ... 4) for P pixels, P * NN accumulators of 8 taps.
template <int P, int NN>
NN_AVX2 void DotAvx2(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    __m256 acc[P][NN];
#pragma GCC unroll 16
    for (int j = 0; j < P; ++j)
#pragma GCC unroll 4
        for (int n = 0; n < NN; ++n)
            acc[j][n] = _mm256_setzero_ps();
    const int32_t C = a.channels;
    const int32_t run = a.cols * C;
    const int64_t taps = int64_t(a.rows) * run;
    const int32_t full = run & ~7;
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(run - full), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const float* w = a.weights + node0 * taps;
    for (int32_t r = 0; r < a.rows; ++r) {
        const float* row = in + r * a.inputRowStride;
        const float* wr = w + int64_t(r) * run;
        for (int32_t t = 0; t < full; t += 8) {
            __m256 wv[NN];
#pragma GCC unroll 4
            for (int n = 0; n < NN; ++n)
                wv[n] = _mm256_loadu_ps(wr + n * taps + t);
#pragma GCC unroll 16
            for (int j = 0; j < P; ++j) {
                const __m256 x = _mm256_loadu_ps(row + j * C + t);
#pragma GCC unroll 4
                for (int n = 0; n < NN; ++n)
                    acc[j][n] = _mm256_fmadd_ps(x, wv[n], acc[j][n]);
            }
        }
        if (full < run) {
            __m256 wv[NN];
#pragma GCC unroll 4
            for (int n = 0; n < NN; ++n)
                wv[n] = _mm256_maskload_ps(wr + n * taps + full, tail);
#pragma GCC unroll 16
            for (int j = 0; j < P; ++j) {
                const __m256 x = _mm256_maskload_ps(row + j * C + full, tail);
#pragma GCC unroll 4
                for (int n = 0; n < NN; ++n)
                    acc[j][n] = _mm256_fmadd_ps(x, wv[n], acc[j][n]);
            }
        }
    }
#pragma GCC unroll 16
    for (int j = 0; j < P; ++j)
#pragma GCC unroll 4
        for (int n = 0; n < NN; ++n)
            out[int64_t(j) * a.nodes + node0 + n] = Finish(a, node0 + n, SumAvx2(acc[j][n]));
}

// ------------------------------------------------------------------ AVX-512

// Broadcast: NV blocks of 16 nodes (one register each) for P pixels; with
// NV = 2 and P = 12, 24 accumulators, two weights and a broadcast of the 32.
constexpr int kAvx512Pixels = 12;

template <int P, int NV>
NN_AVX512 void BroadcastAvx512(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    __m512 acc[P][NV];
#pragma GCC unroll 16
    for (int j = 0; j < P; ++j)
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v)
            acc[j][v] = _mm512_setzero_ps();
    const int32_t C = a.channels;
    const int32_t run = a.cols * C;
    const int64_t block = int64_t(a.rows) * run * 16;  // floats of one packed block
    const float* w = a.packed + (node0 / 16) * block;
    for (int32_t r = 0; r < a.rows; ++r) {
        const float* row = in + r * a.inputRowStride;
        const float* wr = w + int64_t(r) * run * 16;
        for (int32_t t = 0; t < run; ++t) {
            __m512 wv[NV];
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                wv[v] = _mm512_load_ps(wr + v * block + t * 16);
#pragma GCC unroll 16
            for (int j = 0; j < P; ++j) {
                const __m512 b = _mm512_set1_ps(row[j * C + t]);
#pragma GCC unroll 2
                for (int v = 0; v < NV; ++v)
                    acc[j][v] = _mm512_fmadd_ps(b, wv[v], acc[j][v]);
            }
        }
    }
    const __m512 zero = _mm512_setzero_ps();
    const int32_t nodesLeft = a.nodes - node0;
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) {
        const int32_t left = nodesLeft - v * 16;
        if (left <= 0)
            break;
        const __m512 bv = _mm512_load_ps(a.bias + node0 + v * 16);
        const __m512 sv = _mm512_load_ps(a.slope + node0 + v * 16);
        const __mmask16 mask = left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1u);
#pragma GCC unroll 16
        for (int j = 0; j < P; ++j) {
            __m512 x = acc[j][v];
            if (a.activation != kNNActRaw)
                x = _mm512_add_ps(x, bv);
            if (a.activation == kNNActRelu) {
                x = _mm512_maskz_max_ps(__mmask16(0xFFFF), x, zero);  // the plain form warns in GCC 12
            } else if (a.activation == kNNActSlope) {
                const __mmask16 neg = _mm512_cmp_ps_mask(x, zero, _CMP_GE_OQ) ^ __mmask16(0xFFFF);
                x = _mm512_mask_mul_ps(x, neg, x, sv);
            }
            _mm512_mask_storeu_ps(out + int64_t(j) * a.nodes + node0 + v * 16, mask, x);
        }
    }
}

NN_AVX512 float SumAvx512(__m512 v) {
    // Halves through the masked extract: the plain forms warn in GCC 12.
    const __m512d d = _mm512_castps_pd(v);
    const __m256 lo = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(__mmask8(0xFF), d, 0));
    const __m256 hi = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(__mmask8(0xFF), d, 1));
    const __m256 s = _mm256_add_ps(lo, hi);
    __m128 q = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    q = _mm_add_ps(q, _mm_movehl_ps(q, q));
    q = _mm_add_ss(q, _mm_shuffle_ps(q, q, 1));
    return _mm_cvtss_f32(q);
}

// Dot: NN nodes (1 ... 4) for P pixels, P * NN accumulators of 16 taps.
template <int P, int NN>
NN_AVX512 void DotAvx512(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    __m512 acc[P][NN];
#pragma GCC unroll 24
    for (int j = 0; j < P; ++j)
#pragma GCC unroll 4
        for (int n = 0; n < NN; ++n)
            acc[j][n] = _mm512_setzero_ps();
    const int32_t C = a.channels;
    const int32_t run = a.cols * C;
    const int64_t taps = int64_t(a.rows) * run;
    const int32_t full = run & ~15;
    const __mmask16 tail = __mmask16((1u << (run - full)) - 1u);
    const float* w = a.weights + node0 * taps;
    for (int32_t r = 0; r < a.rows; ++r) {
        const float* row = in + r * a.inputRowStride;
        const float* wr = w + int64_t(r) * run;
        for (int32_t t = 0; t < full; t += 16) {
            __m512 wv[NN];
#pragma GCC unroll 4
            for (int n = 0; n < NN; ++n)
                wv[n] = _mm512_loadu_ps(wr + n * taps + t);
#pragma GCC unroll 24
            for (int j = 0; j < P; ++j) {
                const __m512 x = _mm512_loadu_ps(row + j * C + t);
#pragma GCC unroll 4
                for (int n = 0; n < NN; ++n)
                    acc[j][n] = _mm512_fmadd_ps(x, wv[n], acc[j][n]);
            }
        }
        if (tail) {
            __m512 wv[NN];
#pragma GCC unroll 4
            for (int n = 0; n < NN; ++n)
                wv[n] = _mm512_maskz_loadu_ps(tail, wr + n * taps + full);
#pragma GCC unroll 24
            for (int j = 0; j < P; ++j) {
                const __m512 x = _mm512_maskz_loadu_ps(tail, row + j * C + full);
#pragma GCC unroll 4
                for (int n = 0; n < NN; ++n)
                    acc[j][n] = _mm512_fmadd_ps(x, wv[n], acc[j][n]);
            }
        }
    }
#pragma GCC unroll 24
    for (int j = 0; j < P; ++j)
#pragma GCC unroll 4
        for (int n = 0; n < NN; ++n)
            out[int64_t(j) * a.nodes + node0 + n] = Finish(a, node0 + n, SumAvx512(acc[j][n]));
}

// ------------------------------------------------------------------ rows

// A run of nodes that one micro-kernel covers: `full` for `pixels` pixels
// at once, `one` for a single pixel (rows narrower than a block).
struct NodeGroup {
    int32_t node0;
    int32_t pixels;
    MicroFn full;
    MicroFn one;
};

// The kernel shape that fills more of its registers' lanes: the dot kernels
// use `lanes` taps of each window row a step, the broadcast kernels blocks of
// 16 nodes. Dot kernels serve at most eight nodes (two groups), and rows of
// fewer than 8 taps do not pay for their final sums across the register.
bool UseDot(const NNConvRows& a, int32_t lanes) {
    const int32_t run = a.cols * a.channels;
    if (a.nodes > 8 || run < 8)
        return false;
    const int32_t runSteps = (run + lanes - 1) / lanes;
    // run / (steps * lanes) > nodes / 16, in integers
    return int64_t(run) * 16 > int64_t(a.nodes) * runSteps * lanes;
}

void RunRows(const NNConvRows& a, int32_t y0, int32_t y1, const NodeGroup* groups, int32_t count) {
    const int32_t width = a.outputWidth;
    for (int32_t y = y0; y < y1; ++y) {
        const float* inRow = a.input + int64_t(y) * a.inputRowStride;
        float* outRow = a.output + int64_t(y) * a.outputRowStride;
        for (int32_t g = 0; g < count; ++g) {
            const NodeGroup& group = groups[g];
            const int32_t p = group.pixels;
            if (width < p) {
                for (int32_t x = 0; x < width; ++x)
                    group.one(a, inRow + int64_t(x) * a.channels, group.node0, outRow + int64_t(x) * a.nodes);
                continue;
            }
            for (int32_t x = 0;; x += p) {
                if (x + p > width)
                    x = width - p;  // the last block overlaps the one before
                group.full(a, inRow + int64_t(x) * a.channels, group.node0, outRow + int64_t(x) * a.nodes);
                if (x + p >= width)
                    break;
            }
        }
    }
}

// Groups for the dot kernels: nodes in runs of up to four.
template <int PixelsOf1, int PixelsOf2, int PixelsOf3, int PixelsOf4, template <int, int> class Kernel>
int32_t DotGroups(int32_t nodes, NodeGroup* groups) {
    static const NodeGroup byCount[5] = {
        {0, 0, nullptr, nullptr},
        {0, PixelsOf1, Kernel<PixelsOf1, 1>::fn, Kernel<1, 1>::fn},
        {0, PixelsOf2, Kernel<PixelsOf2, 2>::fn, Kernel<1, 2>::fn},
        {0, PixelsOf3, Kernel<PixelsOf3, 3>::fn, Kernel<1, 3>::fn},
        {0, PixelsOf4, Kernel<PixelsOf4, 4>::fn, Kernel<1, 4>::fn},
    };
    int32_t count = 0;
    for (int32_t node0 = 0; node0 < nodes; node0 += 4) {
        groups[count] = byCount[nodes - node0 < 4 ? nodes - node0 : 4];
        groups[count++].node0 = node0;
    }
    return count;
}

template <int P, int NN>
struct DotAvx2Fn {
    static constexpr MicroFn fn = DotAvx2<P, NN>;
};
template <int P, int NN>
struct DotAvx512Fn {
    static constexpr MicroFn fn = DotAvx512<P, NN>;
};

constexpr int32_t kMaxGroups = (kNNMaxKernelNodes + 15) / 16;

}  // namespace

void NNConvRowsAvx2(const NNConvRows& a, int32_t y0, int32_t y1) {
    NodeGroup groups[kMaxGroups];
    int32_t count = 0;
    if (UseDot(a, 8)) {
        // 12 accumulators, the weights and the input in the 16 registers.
        count = DotGroups<12, 6, 4, 2, DotAvx2Fn>(a.nodes, groups);
    } else {
        for (int32_t node0 = 0; node0 < a.nodes; node0 += 16)
            groups[count++] = {node0, kAvx2Pixels, BroadcastAvx2<kAvx2Pixels>, BroadcastAvx2<1>};
    }
    RunRows(a, y0, y1, groups, count);
}

void NNConvRowsAvx512(const NNConvRows& a, int32_t y0, int32_t y1) {
    NodeGroup groups[kMaxGroups];
    int32_t count = 0;
    if (UseDot(a, 16)) {
        count = DotGroups<24, 12, 8, 6, DotAvx512Fn>(a.nodes, groups);
    } else {
        for (int32_t node0 = 0; node0 < a.nodes; node0 += 32) {
            if (a.nodes - node0 > 16)
                groups[count++] = {node0, kAvx512Pixels, BroadcastAvx512<kAvx512Pixels, 2>, BroadcastAvx512<1, 2>};
            else
                groups[count++] = {node0, kAvx512Pixels, BroadcastAvx512<kAvx512Pixels, 1>, BroadcastAvx512<1, 1>};
        }
    }
    RunRows(a, y0, y1, groups, count);
}
