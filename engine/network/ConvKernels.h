// Register-blocked convolution kernels for the vector units (AVX2, AVX-512F).
// They compute the same valid convolution as the reference column strips and
// dot products, and every output sums its products in the reference's order
// (four partial sums over the window, then the tail), with a separate
// multiply and add for each product: the results are bit-identical to the
// reference kernel's. Each kernel is compiled for its own instruction set;
// callers choose one by the processor probe.
#pragma once

#include <cstdint>

// What the kernels do after the sums.
enum NNKernelActivation : int32_t {
    kNNActRaw = 0,    // store the bare sums; the caller adds bias and activation
    kNNActRelu = 1,   // bias, then x >= 0 ? x : 0
    kNNActSlope = 2,  // bias, then x >= 0 ? x : x * slope (float product)
    kNNActBias = 3,   // bias only (identity)
};

// The kernels serve at most this many output channels.
constexpr int32_t kNNMaxKernelNodes = 1024;

// What every kernel reads and writes: the tensors and what follows the sums.
struct NNConvTensors {
    const float* input;       // pixel (0, 0) of the input tensor
    int64_t inputRowStride;   // floats per input row
    int32_t inputWidth;
    int32_t inputHeight;
    int32_t channels;         // input channels C
    const float* bias;        // per node, zeros up to the end of the last block of 16
    const float* slope;
    int32_t activation;       // NNKernelActivation
    int32_t nodes;            // output channels N
    float* output;            // pixel (0, 0) of the output tensor
    int64_t outputRowStride;
    int32_t outputWidth;
    int32_t outputHeight;
};

struct NNConvRows : NNConvTensors {
    int32_t rows;             // kernel rows
    int32_t cols;             // kernel columns
    const int64_t* tapOffsets;  // per tap of a window (rows * cols * C): floats from the window's first value
    const float* packed;      // blocks of 16 nodes: rows * cols * C rows of 16 weights
    const float* quads;       // the weights by groups of four taps (NNConvCore::quads), or none
};

// The window's taps as the reference dot product groups them: four partial
// sums over the first 4 * NNTapGroups taps (tap t into sum t mod 4), the
// rest (1 to 4 taps) added one by one, or as one sum of four when four.
inline int32_t NNTapGroups(int32_t taps) { return taps > 0 ? (taps - 1) / 4 : 0; }

// Output rows [y0, y1).
void NNConvRowsAvx2(const NNConvRows& a, int32_t y0, int32_t y1);
void NNConvRowsAvx512(const NNConvRows& a, int32_t y0, int32_t y1);

// The Winograd form of a 3 x 3 convolution (forward passes only): output
// tiles of m x m pixels (m = 2, 4 or 6) from input tiles of (m + 2)^2 pixels,
// each input tile and each kernel taken to the transformed domain, where a
// tile's convolution is (m + 2)^2 products a channel pair instead of 9 m^2;
// then back. The sums are not the reference's: the results differ from it in
// the last bits, far below what an 8-bit output shows. Fused multiply-adds.
struct NNWinograd : NNConvTensors {
    int32_t tile;              // m: 2, 4 or 6; C a multiple of 16
    // Per position of a transformed tile ((m + 2)^2 of them, row by row):
    // C rows of nodeStride transformed weights, zeros past N.
    const float* weights;
    int32_t nodeStride;        // N rounded up to 16
};

// The tiles of one work item (a run of tiles in a tile row) that a kernel
// takes at best; an item may have fewer.
int32_t NNWinogradBlockAvx2(int32_t nodeStride);
int32_t NNWinogradBlockAvx512(int32_t nodeStride);
// The floats of scratch an item of `block` tiles needs (64-byte aligned).
int64_t NNWinogradScratch(const NNWinograd& a, int32_t block);
// Output tiles [tile0, tile1) of tile row `tileRow`: the output pixels of
// columns tile0 * m ... tile1 * m - 1 (within the output) of rows
// tileRow * m ... tileRow * m + m - 1.
void NNWinogradAvx2(const NNWinograd& a, int32_t tileRow, int32_t tile0, int32_t tile1, float* scratch);
void NNWinogradAvx512(const NNWinograd& a, int32_t tileRow, int32_t tile0, int32_t tile1, float* scratch);
