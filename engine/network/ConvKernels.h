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

struct NNConvRows {
    const float* input;       // pixel (0, 0) of the input tensor
    int64_t inputRowStride;   // floats per input row
    int32_t channels;         // input channels C
    int32_t rows;             // kernel rows
    int32_t cols;             // kernel columns
    const int64_t* tapOffsets;  // per tap of a window (rows * cols * C): floats from the window's first value
    const float* packed;      // blocks of 16 nodes: rows * cols * C rows of 16 weights
    const float* quads;       // the weights by groups of four taps (NNConvCore::quads), or none
    const float* bias;        // per node, zeros up to the end of the last block of 16
    const float* slope;
    int32_t activation;       // NNKernelActivation
    int32_t nodes;            // output channels N
    float* output;            // pixel (0, 0) of the output tensor
    int64_t outputRowStride;
    int32_t outputWidth;
};

// The window's taps as the reference dot product groups them: four partial
// sums over the first 4 * NNTapGroups taps (tap t into sum t mod 4), the
// rest (1 to 4 taps) added one by one, or as one sum of four when four.
inline int32_t NNTapGroups(int32_t taps) { return taps > 0 ? (taps - 1) / 4 : 0; }

// Output rows [y0, y1).
void NNConvRowsAvx2(const NNConvRows& a, int32_t y0, int32_t y1);
void NNConvRowsAvx512(const NNConvRows& a, int32_t y0, int32_t y1);
