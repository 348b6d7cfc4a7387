// The vector convolution kernels. Every function that uses the wider
// instructions carries its own target attribute, so the rest of the program
// stays baseline x86-64; nothing here calls an inline function of a library
// header (its shared copy could be emitted with these instructions). The
// build compiles this file without fused multiply-adds (-ffp-contract=off):
// a fused product would round differently from the reference's.
//
// The micro-kernel is register-blocked over P neighbouring output pixels of
// one row and NV blocks of output channels (one register each): a register
// holds one tap's weights for 8 or 16 nodes, and each pixel's input value is
// broadcast against it, so every input value loaded serves all the nodes of
// the block. Each (pixel, block) keeps the reference's four partial sums in
// four registers. Pixels are independent, so a row's last block simply
// overlaps the one before it instead of needing kernels for every shorter
// length.
#include "engine/network/ConvKernels.h"

#include <immintrin.h>

#include <algorithm>

#define NN_AVX2 __attribute__((target("avx2")))
#define NN_AVX512 __attribute__((target("avx512f")))

namespace {

// A micro-kernel: output pixels x ... x + P - 1 of one row, nodes from node0
// on (as many as the kernel covers). `in` is the input pixel x of the row's
// first kernel row, `out` the output pixel x.
using MicroFn = void (*)(const NNConvRows& a, const float* in, int32_t node0, float* out);

// The kernels are built for the channel counts of the shipped networks, so
// that a pixel's input lies at a fixed distance (FC; 0: any count). With a
// multiple of 4 channels a window row is whole groups of four taps, each
// group contiguous in the input: one offset serves the group.
template <int FC>
constexpr bool kWholeGroups = FC > 0 && FC % 4 == 0;

// ------------------------------------------------------------------ AVX2

template <int P, int NV, int FC>
NN_AVX2 void MulAddAvx2(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    const int32_t C = FC ? FC : a.channels;
    const int32_t taps = a.rows * a.cols * C;
    const int32_t groups = NNTapGroups(taps);
    // Blocks of 16 nodes, each tap a row of 16 weights; node0 is a multiple of 8.
    const float* w = a.packed + int64_t(node0 / 16) * taps * 16 + node0 % 16;
    const int64_t* off = a.tapOffsets;
    __m256 acc[4][P][NV];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p)
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                acc[j][p][v] = _mm256_setzero_ps();
    for (int32_t g = 0; g < groups; ++g, off += 4, w += 64) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const float* x = kWholeGroups<FC> ? in + off[0] + j : in + off[j];
            __m256 wv[NV];
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                wv[v] = _mm256_load_ps(w + j * 16 + v * 8);
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
                const __m256 b = _mm256_broadcast_ss(x + p * C);
#pragma GCC unroll 2
                for (int v = 0; v < NV; ++v)
                    acc[j][p][v] = _mm256_add_ps(acc[j][p][v], _mm256_mul_ps(b, wv[v]));
            }
        }
    }
    const int32_t left = taps - 4 * groups;
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) {
        const int32_t nodesLeft = a.nodes - node0 - v * 8;
        if (nodesLeft <= 0)
            break;
        const __m256i mask =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(nodesLeft), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 bv = _mm256_load_ps(a.bias + node0 + v * 8);
        const __m256 sv = _mm256_load_ps(a.slope + node0 + v * 8);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            __m256 s = _mm256_add_ps(_mm256_add_ps(acc[0][p][v], acc[1][p][v]),
                                     _mm256_add_ps(acc[2][p][v], acc[3][p][v]));
            // The tail: one sum of four products, or single products.
            __m256 four = zero;
            for (int32_t i = 0; i < left; ++i) {
                const __m256 q = _mm256_mul_ps(_mm256_broadcast_ss(in + off[i] + p * C),
                                               _mm256_load_ps(w + i * 16 + v * 8));
                if (left < 4)
                    s = _mm256_add_ps(s, q);
                else
                    four = i == 0 ? q : _mm256_add_ps(four, q);
            }
            if (left == 4)
                s = _mm256_add_ps(s, four);
            if (a.activation != kNNActRaw)
                s = _mm256_add_ps(s, bv);
            if (a.activation == kNNActRelu)
                s = _mm256_and_ps(s, _mm256_cmp_ps(s, zero, _CMP_GE_OQ));
            else if (a.activation == kNNActSlope)
                s = _mm256_blendv_ps(_mm256_mul_ps(s, sv), s, _mm256_cmp_ps(s, zero, _CMP_GE_OQ));
            float* o = out + int64_t(p) * a.nodes + node0 + v * 8;
            if (nodesLeft >= 8)
                _mm256_storeu_ps(o, s);
            else
                _mm256_maskstore_ps(o, mask, s);
        }
    }
}

// ------------------------------------------------------------------ AVX-512

template <int P, int NV, int FC>
NN_AVX512 void MulAddAvx512(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    const int32_t C = FC ? FC : a.channels;
    const int32_t taps = a.rows * a.cols * C;
    const int32_t groups = NNTapGroups(taps);
    const int64_t block = int64_t(taps) * 16;  // floats of one packed block
    const float* w = a.packed + (node0 / 16) * block;
    const int64_t* off = a.tapOffsets;
    __m512 acc[4][P][NV];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p)
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                acc[j][p][v] = _mm512_setzero_ps();
    for (int32_t g = 0; g < groups; ++g, off += 4, w += 64) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const float* x = kWholeGroups<FC> ? in + off[0] + j : in + off[j];
            __m512 wv[NV];
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                wv[v] = _mm512_load_ps(w + j * 16 + v * block);
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
                const __m512 b = _mm512_set1_ps(x[p * C]);
#pragma GCC unroll 2
                for (int v = 0; v < NV; ++v)
                    acc[j][p][v] = _mm512_add_ps(acc[j][p][v], _mm512_mul_ps(b, wv[v]));
            }
        }
    }
    const int32_t left = taps - 4 * groups;
    const __m512 zero = _mm512_setzero_ps();
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) {
        const int32_t nodesLeft = a.nodes - node0 - v * 16;
        if (nodesLeft <= 0)
            break;
        const __mmask16 mask = nodesLeft >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << nodesLeft) - 1u);
        const __m512 bv = _mm512_load_ps(a.bias + node0 + v * 16);
        const __m512 sv = _mm512_load_ps(a.slope + node0 + v * 16);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            __m512 s = _mm512_add_ps(_mm512_add_ps(acc[0][p][v], acc[1][p][v]),
                                     _mm512_add_ps(acc[2][p][v], acc[3][p][v]));
            __m512 four = zero;
            for (int32_t i = 0; i < left; ++i) {
                const __m512 q = _mm512_mul_ps(_mm512_set1_ps(in[off[i] + p * C]),
                                               _mm512_load_ps(w + i * 16 + v * block));
                if (left < 4)
                    s = _mm512_add_ps(s, q);
                else
                    four = i == 0 ? q : _mm512_add_ps(four, q);
            }
            if (left == 4)
                s = _mm512_add_ps(s, four);
            if (a.activation != kNNActRaw)
                s = _mm512_add_ps(s, bv);
            if (a.activation == kNNActRelu) {
                s = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(s, zero, _CMP_GE_OQ), s);
            } else if (a.activation == kNNActSlope) {
                const __mmask16 neg = _mm512_cmp_ps_mask(s, zero, _CMP_GE_OQ) ^ __mmask16(0xFFFF);
                s = _mm512_mask_mul_ps(s, neg, s, sv);
            }
            _mm512_mask_storeu_ps(out + int64_t(p) * a.nodes + node0 + v * 16, mask, s);
        }
    }
}

// ------------------------------------------------------------------ quads

// Where a window row is whole groups of four taps, a register holds the four
// partial sums of 4 nodes (AVX-512) or 2 (AVX2), node i's sum j at lane
// 4i + j: a group of taps, loaded once and repeated across the register,
// meets all those nodes' weights of the group in one multiply, and every
// product lands in the sum the reference gives it. At the end each node's
// sums are added as the reference adds them, (s0 + s1) + (s2 + s3).

template <int P, int ND, int FC>
NN_AVX2 void QuadAvx2(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    const int32_t C = FC ? FC : a.channels;
    const int32_t taps = a.rows * a.cols * C;
    const int32_t groups = NNTapGroups(taps);
    // node0 is a multiple of 8: half of a block of 16.
    const float* w = a.quads + int64_t(node0 / 16) * groups * 64 + (node0 % 16) * 4;
    const int64_t* off = a.tapOffsets;
    __m256 acc[P][ND];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
        for (int d = 0; d < ND; ++d)
            acc[p][d] = _mm256_setzero_ps();
    for (int32_t g = 0; g < groups; ++g, off += 4, w += 64) {
        const float* x = in + off[0];
        __m256 wv[ND];
#pragma GCC unroll 4
        for (int d = 0; d < ND; ++d)
            wv[d] = _mm256_load_ps(w + d * 8);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const __m256 xv = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x + p * C));
#pragma GCC unroll 4
            for (int d = 0; d < ND; ++d)
                acc[p][d] = _mm256_add_ps(acc[p][d], _mm256_mul_ps(xv, wv[d]));
        }
    }
    const float* wt = a.packed + int64_t(node0 / 16) * taps * 16 + node0 % 16 + int64_t(groups) * 64;
    const int32_t left = taps - 4 * groups;
    const int32_t nodesLeft = a.nodes - node0;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(nodesLeft), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 bv = _mm256_load_ps(a.bias + node0);
    const __m256 sv = _mm256_load_ps(a.slope + node0);
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
        __m256 v[4];
#pragma GCC unroll 4
        for (int d = 0; d < 4; ++d) {
            if (d >= ND) {
                v[d] = zero;
                continue;
            }
            const __m256 t = _mm256_add_ps(acc[p][d], _mm256_permute_ps(acc[p][d], 0xB1));
            v[d] = _mm256_add_ps(t, _mm256_permute_ps(t, 0x4E));
        }
        // Nodes 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in the high, then in order.
        const __m256 even = _mm256_shuffle_ps(_mm256_unpacklo_ps(v[0], v[1]), _mm256_unpacklo_ps(v[2], v[3]),
                                              _MM_SHUFFLE(1, 0, 1, 0));
        __m256 s = _mm256_permutevar8x32_ps(even, order);
        __m256 four = zero;
        for (int32_t i = 0; i < left; ++i) {
            const __m256 q = _mm256_mul_ps(_mm256_broadcast_ss(in + off[i] + p * C), _mm256_load_ps(wt + i * 16));
            if (left < 4)
                s = _mm256_add_ps(s, q);
            else
                four = i == 0 ? q : _mm256_add_ps(four, q);
        }
        if (left == 4)
            s = _mm256_add_ps(s, four);
        if (a.activation != kNNActRaw)
            s = _mm256_add_ps(s, bv);
        if (a.activation == kNNActRelu)
            s = _mm256_and_ps(s, _mm256_cmp_ps(s, zero, _CMP_GE_OQ));
        else if (a.activation == kNNActSlope)
            s = _mm256_blendv_ps(_mm256_mul_ps(s, sv), s, _mm256_cmp_ps(s, zero, _CMP_GE_OQ));
        float* o = out + int64_t(p) * a.nodes + node0;
        if (nodesLeft >= 8)
            _mm256_storeu_ps(o, s);
        else
            _mm256_maskstore_ps(o, mask, s);
    }
}

// The masked forms with every lane: the plain ones warn in GCC 12.
constexpr __mmask16 kAll = 0xFFFF;

template <int P, int NQ, int FC>
NN_AVX512 void QuadAvx512(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    const int32_t C = FC ? FC : a.channels;
    const int32_t taps = a.rows * a.cols * C;
    const int32_t groups = NNTapGroups(taps);
    const float* w = a.quads + int64_t(node0 / 16) * groups * 64;
    const int64_t* off = a.tapOffsets;
    __m512 acc[P][NQ];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
        for (int q = 0; q < NQ; ++q)
            acc[p][q] = _mm512_setzero_ps();
    for (int32_t g = 0; g < groups; ++g, off += 4, w += 64) {
        const float* x = in + off[0];
        __m512 wv[NQ];
#pragma GCC unroll 4
        for (int q = 0; q < NQ; ++q)
            wv[q] = _mm512_load_ps(w + q * 16);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
            const __m512 xv = _mm512_maskz_broadcast_f32x4(kAll, _mm_loadu_ps(x + p * C));
#pragma GCC unroll 4
            for (int q = 0; q < NQ; ++q)
                acc[p][q] = _mm512_add_ps(acc[p][q], _mm512_mul_ps(xv, wv[q]));
        }
    }
    const float* wt = a.packed + int64_t(node0 / 16) * taps * 16 + int64_t(groups) * 64;
    const int32_t left = taps - 4 * groups;
    const int32_t nodesLeft = a.nodes - node0;
    const __mmask16 mask = nodesLeft >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << nodesLeft) - 1u);
    const __m512i pick = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 bv = _mm512_load_ps(a.bias + node0);
    const __m512 sv = _mm512_load_ps(a.slope + node0);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        __m512 u[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            if (q >= NQ) {
                u[q] = zero;
                continue;
            }
            const __m512 t = _mm512_add_ps(acc[p][q], _mm512_maskz_permute_ps(kAll, acc[p][q], 0xB1));
            u[q] = _mm512_add_ps(t, _mm512_maskz_permute_ps(kAll, t, 0x4E));
        }
        // Node 4q + i sits at lane 4i of u[q].
        __m512 s = _mm512_maskz_shuffle_f32x4(kAll, _mm512_permutex2var_ps(u[0], pick, u[1]),
                                              _mm512_permutex2var_ps(u[2], pick, u[3]), _MM_SHUFFLE(1, 0, 1, 0));
        __m512 four = zero;
        for (int32_t i = 0; i < left; ++i) {
            const __m512 q = _mm512_mul_ps(_mm512_set1_ps(in[off[i] + p * C]), _mm512_load_ps(wt + i * 16));
            if (left < 4)
                s = _mm512_add_ps(s, q);
            else
                four = i == 0 ? q : _mm512_add_ps(four, q);
        }
        if (left == 4)
            s = _mm512_add_ps(s, four);
        if (a.activation != kNNActRaw)
            s = _mm512_add_ps(s, bv);
        if (a.activation == kNNActRelu) {
            s = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(s, zero, _CMP_GE_OQ), s);
        } else if (a.activation == kNNActSlope) {
            const __mmask16 neg = _mm512_cmp_ps_mask(s, zero, _CMP_GE_OQ) ^ __mmask16(0xFFFF);
            s = _mm512_mask_mul_ps(s, neg, s, sv);
        }
        _mm512_mask_storeu_ps(out + int64_t(p) * a.nodes + node0, mask, s);
    }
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

constexpr int32_t kMaxGroups = (kNNMaxKernelNodes + 7) / 8;

template <int P, int NV, int FC>
struct Avx2Fn {
    static constexpr MicroFn fn = MulAddAvx2<P, NV, FC>;
};
template <int P, int NV, int FC>
struct Avx512Fn {
    static constexpr MicroFn fn = MulAddAvx512<P, NV, FC>;
};
template <int P, int ND, int FC>
struct QuadAvx2Fn {
    static constexpr MicroFn fn = QuadAvx2<P, ND, FC>;
};
template <int P, int NQ, int FC>
struct QuadAvx512Fn {
    static constexpr MicroFn fn = QuadAvx512<P, NQ, FC>;
};

// The group of `K` kernels for P pixels and NV registers of nodes, built
// for the layer's channel count where there is one for it.
template <template <int, int, int> class K, int P, int NV>
NodeGroup Group(int32_t node0, int32_t channels) {
    switch (channels) {
    case 1:
        return {node0, P, K<P, NV, 1>::fn, K<1, NV, 1>::fn};
    case 3:
        return {node0, P, K<P, NV, 3>::fn, K<1, NV, 3>::fn};
    case 16:
        return {node0, P, K<P, NV, 16>::fn, K<1, NV, 16>::fn};
    case 32:
        return {node0, P, K<P, NV, 32>::fn, K<1, NV, 32>::fn};
    default:
        return {node0, P, K<P, NV, 0>::fn, K<1, NV, 0>::fn};
    }
}

// The quad kernels for a group of nodes of `regs` registers (1 ... 4): as
// many pixels as keep 24 sums (AVX-512) or about 8 (AVX2) in registers.
template <template <int, int, int> class K, int P1, int P2, int P3, int P4>
NodeGroup QuadGroup(int32_t node0, int32_t regs, int32_t channels) {
    switch (regs) {
    case 1:
        return Group<K, P1, 1>(node0, channels);
    case 2:
        return Group<K, P2, 2>(node0, channels);
    case 3:
        return Group<K, P3, 3>(node0, channels);
    default:
        return Group<K, P4, 4>(node0, channels);
    }
}

// Pixels a broadcast micro-kernel covers: the four partial sums of every
// pixel and register of nodes, the weights and the products fill the
// registers (16 for AVX2, 32 for AVX-512).
constexpr int kAvx2Pixels = 3;    // 8 nodes: 12 sums
constexpr int kAvx512Pixels = 6;  // 16 nodes: 24 sums

}  // namespace

void NNConvRowsAvx2(const NNConvRows& a, int32_t y0, int32_t y1) {
    NodeGroup groups[kMaxGroups];
    int32_t count = 0;
    for (int32_t node0 = 0; node0 < a.nodes; node0 += 8) {
        const int32_t regs = (std::min(a.nodes - node0, 8) + 1) / 2;
        groups[count++] = a.quads ? QuadGroup<QuadAvx2Fn, 8, 5, 3, 2>(node0, regs, a.channels)
                                  : Group<Avx2Fn, kAvx2Pixels, 1>(node0, a.channels);
    }
    RunRows(a, y0, y1, groups, count);
}

void NNConvRowsAvx512(const NNConvRows& a, int32_t y0, int32_t y1) {
    NodeGroup groups[kMaxGroups];
    int32_t count = 0;
    for (int32_t node0 = 0; node0 < a.nodes; node0 += 16) {
        const int32_t regs = (std::min(a.nodes - node0, 16) + 3) / 4;
        groups[count++] = a.quads ? QuadGroup<QuadAvx512Fn, 16, 12, 8, 6>(node0, regs, a.channels)
                                  : Group<Avx512Fn, kAvx512Pixels, 1>(node0, a.channels);
    }
    RunRows(a, y0, y1, groups, count);
}
