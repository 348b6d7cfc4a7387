// The vector convolution kernels. The kernels that use the wider
// instructions are compiled in target regions of their own, so the rest of
// the program stays baseline x86-64; nothing in them calls an inline
// function of a library header (its shared copy could be emitted with these
// instructions). The build compiles this file without fused multiply-adds
// (-ffp-contract=off): a fused product would round differently from the
// reference's. The kernels are written once (ConvKernelsX86Body.h) over the
// operations of a vector register, and built for AVX2 (8 lanes) and
// AVX-512F (16 lanes). The Winograd form (ConvWinogradX86Body.h), which
// does not claim the reference's bits, asks for its fused multiply-adds by
// name.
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

}  // namespace

// ------------------------------------------------------------------ AVX2

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace nn_avx2 {
namespace {

struct Vec {
    using V = __m256;
    static constexpr int kLanes = 8;
    // Pixels a kernel covers: the sums, weights and products fill the 16
    // registers (broadcast: 3 pixels of 8 nodes, 12 sums; quads by
    // registers of nodes).
    static constexpr int kPixels = 3;
    static constexpr int kQuadPixels[4] = {8, 5, 3, 2};

    static V Zero() { return _mm256_setzero_ps(); }
    static V Load(const float* p) { return _mm256_load_ps(p); }
    static V Set1(const float* p) { return _mm256_broadcast_ss(p); }
    static V Broadcast4(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    // The Winograd form's own (ConvWinogradX86Body.h).
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V Const(float v) { return _mm256_set1_ps(v); }
    static V LoadU(const float* p) { return _mm256_loadu_ps(p); }
    static void StoreA(float* p, V v) { _mm256_store_ps(p, v); }
    static V Relu(V s) { return _mm256_and_ps(s, _mm256_cmp_ps(s, Zero(), _CMP_GE_OQ)); }
    static V Slope(V s, V slope) {
        return _mm256_blendv_ps(_mm256_mul_ps(s, slope), s, _mm256_cmp_ps(s, Zero(), _CMP_GE_OQ));
    }
    // Each group of four lanes' sum, (s0 + s1) + (s2 + s3), in its first lane.
    static V SumQuads(V a) {
        const V t = _mm256_add_ps(a, _mm256_permute_ps(a, 0xB1));
        return _mm256_add_ps(t, _mm256_permute_ps(t, 0x4E));
    }
    // The first lanes of the groups of u[0] .. u[3] in node order.
    static V Gather(const V* u) {
        // Nodes 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in the high, then in order.
        const V even = _mm256_shuffle_ps(_mm256_unpacklo_ps(u[0], u[1]), _mm256_unpacklo_ps(u[2], u[3]),
                                         _MM_SHUFFLE(1, 0, 1, 0));
        return _mm256_permutevar8x32_ps(even, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    static void Store(float* o, V s, int32_t nodesLeft) {
        if (nodesLeft >= 8) {
            _mm256_storeu_ps(o, s);
            return;
        }
        const __m256i mask =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(nodesLeft), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_ps(o, mask, s);
    }
};

#include "engine/network/ConvKernelsX86Body.h"
#include "engine/network/ConvWinogradX86Body.h"

}  // namespace
}  // namespace nn_avx2
#pragma GCC pop_options

// ------------------------------------------------------------------ AVX-512

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace nn_avx512 {
namespace {

// The masked forms with every lane: the plain ones warn in GCC 12.
constexpr __mmask16 kAll = 0xFFFF;

struct Vec {
    using V = __m512;
    static constexpr int kLanes = 16;
    // Of the 32 registers: 6 pixels of 16 nodes, 24 sums (broadcast); up to
    // 24 sums by registers of nodes (quads).
    static constexpr int kPixels = 6;
    static constexpr int kQuadPixels[4] = {16, 12, 8, 6};

    static V Zero() { return _mm512_setzero_ps(); }
    static V Load(const float* p) { return _mm512_load_ps(p); }
    static V Set1(const float* p) { return _mm512_set1_ps(*p); }
    static V Broadcast4(const float* p) { return _mm512_maskz_broadcast_f32x4(kAll, _mm_loadu_ps(p)); }
    static V Add(V a, V b) { return _mm512_add_ps(a, b); }
    static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V Fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V Const(float v) { return _mm512_set1_ps(v); }
    static V LoadU(const float* p) { return _mm512_loadu_ps(p); }
    static void StoreA(float* p, V v) { _mm512_store_ps(p, v); }
    static V Relu(V s) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(s, Zero(), _CMP_GE_OQ), s); }
    static V Slope(V s, V slope) {
        const __mmask16 neg = _mm512_cmp_ps_mask(s, Zero(), _CMP_GE_OQ) ^ kAll;
        return _mm512_mask_mul_ps(s, neg, s, slope);
    }
    static V SumQuads(V a) {
        const V t = _mm512_add_ps(a, _mm512_maskz_permute_ps(kAll, a, 0xB1));
        return _mm512_add_ps(t, _mm512_maskz_permute_ps(kAll, t, 0x4E));
    }
    // Node 4q + i sits at lane 4i of u[q].
    static V Gather(const V* u) {
        const __m512i pick = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
        return _mm512_maskz_shuffle_f32x4(kAll, _mm512_permutex2var_ps(u[0], pick, u[1]),
                                          _mm512_permutex2var_ps(u[2], pick, u[3]), _MM_SHUFFLE(1, 0, 1, 0));
    }
    static void Store(float* o, V s, int32_t nodesLeft) {
        _mm512_mask_storeu_ps(o, nodesLeft >= 16 ? kAll : __mmask16((1u << nodesLeft) - 1u), s);
    }
};

#include "engine/network/ConvKernelsX86Body.h"
#include "engine/network/ConvWinogradX86Body.h"

}  // namespace
}  // namespace nn_avx512
#pragma GCC pop_options

void NNConvRowsAvx2(const NNConvRows& a, int32_t y0, int32_t y1) { nn_avx2::Rows(a, y0, y1); }

void NNConvRowsAvx512(const NNConvRows& a, int32_t y0, int32_t y1) { nn_avx512::Rows(a, y0, y1); }

int32_t NNWinogradBlockAvx2(int32_t nodeStride) { return nn_avx2::wino::Block(nodeStride); }

int32_t NNWinogradBlockAvx512(int32_t nodeStride) { return nn_avx512::wino::Block(nodeStride); }

int64_t NNWinogradScratch(const NNWinograd& a, int32_t block) {
    const int64_t r = a.tile + 2;
    return r * r * block * (int64_t(a.channels) + a.nodeStride) + (int64_t(block) * a.tile + 2) * r * a.channels;
}

void NNWinogradAvx2(const NNWinograd& a, int32_t tileRow, int32_t tile0, int32_t tile1, float* scratch) {
    nn_avx2::wino::Run(a, tileRow, tile0, tile1, scratch);
}

void NNWinogradAvx512(const NNWinograd& a, int32_t tileRow, int32_t tile0, int32_t tile1, float* scratch) {
    nn_avx512::wino::Run(a, tileRow, tile0, tile1, scratch);
}
