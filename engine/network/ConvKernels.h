// Register-blocked convolution kernels for the vector units (AVX2 with FMA,
// AVX-512F). They compute the same valid convolution as the reference column
// strips and dot products, summing in another order: results differ from the
// reference only in the last bits. Each kernel is compiled for its own
// instruction set; callers choose one by the processor probe.
#pragma once

#include <cstdint>

// What the kernels do after the sums.
enum NNKernelActivation : int32_t {
    kNNActRaw = 0,    // store the bare sums; the caller adds bias and activation
    kNNActRelu = 1,   // bias, then max(x, 0)
    kNNActSlope = 2,  // bias, then x >= 0 ? x : x * slope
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
    const float* weights;     // the plain table: per node rows * cols * C weights
    const float* packed;      // blocks of 16 nodes: rows * cols * C rows of 16 weights
    const float* bias;        // per node, zeros up to the end of the last block of 16
    const float* slope;
    int32_t activation;       // NNKernelActivation
    int32_t nodes;            // output channels N
    float* output;            // pixel (0, 0) of the output tensor
    int64_t outputRowStride;
    int32_t outputWidth;
};

// Output rows [y0, y1).
void NNConvRowsAvx2(const NNConvRows& a, int32_t y0, int32_t y1);
void NNConvRowsAvx512(const NNConvRows& a, int32_t y0, int32_t y1);
