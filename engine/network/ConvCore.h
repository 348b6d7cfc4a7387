// The convolution core that every convolution-like layer runs: a valid
// convolution (stride 1) with a kernel of `rows` x `cols` pixels over `in`
// channels into N output channels, then bias and activation. The square
// convolution, the deconvolutions, the line convolutions and the backward
// passes of training all go through it, so they share the vector kernels.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/network/Layer.h"

struct NNConvTensors;

// A node of the convolution family: one output channel's weights (in the
// file's order), bias and activation, and the PReLU slope's training state.
class CWeightNode : public CNNode {
public:
    std::vector<float> weights;
    float bias = 0.0f;
    int32_t activationKind = 2;
    float activationParam = 0.05f;  // the PReLU slope
    double slopeSum = 0.0;
    int64_t slopeCount = 0;
    float slopeVelocity = 0.0f;

    void Release() override { weights.clear(); }
};

// A layer's nodes as the helpers below take them.
using NNNodeList = std::vector<CWeightNode*>;
// Empty when memory runs out, which every helper treats as a failure.
template <class Node>
NNNodeList NNNodes(const std::vector<std::unique_ptr<Node>>& nodes) {
    NNNodeList list;
    try {
        list.reserve(nodes.size());
    } catch (const std::bad_alloc&) {
        return list;
    }
    for (const auto& n : nodes)
        list.push_back(n.get());
    return list;
}

// Rows of a tensor `height` rows high that `image` holds from row `top` on
// (its row 0); the rest of its shape is the tensor's.
struct NNRowView {
    CNNImage* image;
    int32_t top;
    int32_t height;
};

struct NNConvCore {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t in = 0;
    int32_t nodes = 0;
    NNMatrix weights;  // N blocks of rows * cols * in weights: row, column, channel fastest
    NNMatrix bias;     // N biases
    std::vector<int32_t> kinds;  // per node activation kind and parameter
    std::vector<float> params;
    // The weight table regrouped for the vector kernels: blocks of 16 output
    // channels, each rows * cols * in rows of 16 weights (zeros past N).
    NNMatrix packed;
    // When a window row is whole groups of four taps (cols * in a multiple
    // of 4): per block of 16 nodes, per group of taps 4g ... 4g + 3, 64
    // weights, node 4q + i's tap 4g + j at 16q + 4i + j (zeros past N).
    NNMatrix quads;
    NNMatrix packedBias;   // the biases and slopes in the same blocks of 16
    NNMatrix packedSlope;
    // What the vector kernels do after the sums (NNKernelActivation): the
    // simple activations themselves, or bare sums (the sigmoid, the fixed
    // slope, mixed kinds) that the scalar step finishes.
    int32_t packedActivation = 0;
    // The Winograd form's transformed kernels, for output tiles of 2, 4 and
    // 6 pixels a side: per position of a transformed tile, `in` rows of
    // nodeStride (N rounded up to 16) weights. Only forward cores of 3 x 3
    // kernels over 16, 32, 48 or 64 channels into at most 64 have them
    // (PrepareTransforms); the others always run exact.
    NNMatrix winograd2;
    NNMatrix winograd4;
    NNMatrix winograd6;
    int32_t nodeStride = 0;

    // Copies the tables from `w` (N blocks), `b` (N biases, or none for 0)
    // and the per-node kinds and parameters. 0 when memory runs out or the
    // shape is not one the kernels take (N above 1024).
    int Prepare(int32_t n, int32_t kernelRows, int32_t kernelCols, int32_t inputs, const float* w, const float* b,
                const int32_t* nodeKinds, const float* nodeParams);
    void Release();
    int Ready() const { return weights.data != nullptr; }
    // The Winograd tables for the forward passes, after Prepare (which drops
    // them). 1 also when the shape has no Winograd form; 0 when memory runs out.
    int PrepareTransforms();
    // The output tile side the forward pass runs the Winograd form with, for
    // a network's convTransform; 0 for the exact kernels.
    int32_t TransformTile(int32_t transform) const;

    // The forward pass by bands of rows, for `layer`'s network (its kernel and
    // convTransform): the rows of a band (the Winograd form's tile side, 4
    // for the exact vector kernels), 0 for the reference kernel (it goes by
    // columns).
    int32_t RowBand(const CLayer* layer) const;
    // Run for the output rows [y0, y1) only (clipped to the output), y0 a
    // multiple of the band: the views must hold the input rows y0 ...
    // y1 + rows - 2 and the output rows. 0 without a band or when memory runs
    // out.
    int RunRows(const CLayer* layer, const NNRowView& src, const NNRowView& out, int32_t y0, int32_t y1) const;

    // Output size of a valid convolution over src; 0 when it leaves nothing.
    bool OutputSize(const CNNImage& src, int32_t& w, int32_t& h) const;
    // Convolves src (depth `in`, checked by the caller) into out, which the
    // caller made OutputSize x N. `layer` says which kernel and whether to
    // spread the work over processors.
    int Run(const CLayer* layer, const CNNImage& src, CNNImage& out) const;

private:
    // Bias and activation of the bare sums in rows [y0, y1), columns [x0, x1).
    void FinishRows(CNNImage& out, int32_t y0, int32_t y1, int32_t x0, int32_t x1) const;
    void FillTensors(NNConvTensors& a, const CNNImage& src, CNNImage& out) const;
    // The Winograd form over the tile rows [tileRow0, tileRow1), the exact
    // vector kernels over the output rows [y0, y1).
    int RunWinograd(const CLayer* layer, const NNRowView& src, const NNRowView& out, int32_t tile, int32_t kernel,
                    int32_t tileRow0, int32_t tileRow1) const;
    int RunExact(const CLayer* layer, const NNRowView& src, const NNRowView& out, int32_t kernel, int32_t y0,
                 int32_t y1) const;
};

// What the layers of the convolution family do alike over their nodes.

// The core's tables (a kernel of rows x cols over `in` channels) and the
// flipped table of the backward pass from the nodes; 0 when memory runs out.
int NNPrepareNodeTables(const NNNodeList& nodes, int32_t rows, int32_t cols, int32_t in, NNConvCore& core,
                        NNMatrix& flipped);
// The backward core: the flipped table as a convolution of the padded error
// (nodes channels) into the input's `in` channels, without bias or activation.
int NNPrepareBackward(NNConvCore& back, const NNMatrix& flipped, int32_t in, int32_t rows, int32_t cols,
                      int32_t nodes);
// Per node its weights, bias and activation parameter, as the files store them.
int NNReadNodes(CNNArchive& file, const NNNodeList& nodes);
int NNWriteNodes(CNNArchive& file, const NNNodeList& nodes);
// Weights, bias and activation of every node from another list of the same shape.
void NNCopyNodes(const NNNodeList& to, const NNNodeList& from);

// Training helpers of the convolution family.

// Weight and bias gradients of a valid convolution: gradW (N blocks of
// rows * cols * in) and gradB (N) receive the sums over the output pixels of
// the error times the input window. `err` holds the error of output pixel
// (x, y) at (x + bx, y + by) (the border of the padded delta).
int NNConvGradients(const CLayer* layer, const CNNImage& input, const CNNImage& err, int32_t bx, int32_t by,
                    int32_t rows, int32_t cols, int32_t nodes, float* gradW, float* gradB);

// The kernels turned half round and regrouped so that the input gradient is a
// valid convolution of the padded error: for channel c, row r, column q and
// node n in that nesting, node n's weight at (rows - 1 - r, cols - 1 - q, c).
void NNFlipKernels(const float* w, int32_t n, int32_t rows, int32_t cols, int32_t in, float* flipped);

// Copies src into dst inside a border of `start` pixels. With start 0 an
// empty dst or one of another shape is made with src's shape; with a border
// dst must measure src plus twice the border. 0 otherwise.
int NNPlaceInside(CNNImage* dst, int32_t start, const CNNImage& src);

// Error times the activation derivative at the output, over the output's
// shape; the error sits inside a border (bx, by) of `err`. Slope statistics
// of PReLU nodes are summed into slopeSums / slopeCounts (per node) when given.
void NNApplyDerivative(CNNImage& err, int32_t bx, int32_t by, const CNNImage& output, const int32_t* kinds,
                       const float* params, double* slopeSums, int64_t* slopeCounts);

// NNApplyDerivative with the nodes' kinds and slopes, summing each PReLU
// node's slope statistics.
void NNNodeDerivative(CNNImage& err, int32_t bx, int32_t by, const CNNImage& output, const NNConvCore& core,
                      const NNNodeList& nodes);

// The slope step of a PReLU record after a batch of statistics.
void NNSlopeStep(float& slope, float& velocity, double& sum, int64_t& count);

// The weight steps of a trained layer with momentum: gradients in, velocities
// out, with batches accumulated when asked.
struct NNWeightSteps {
    std::vector<float> gradW, gradB;          // the last ParameterGradients
    std::vector<float> velocityW, velocityB;  // the steps to add
    std::vector<float> accumW, accumB;        // summed steps of a batch
    int32_t batch = 0;

    int Resize(size_t weights, size_t biases);
    // The gradients of a convolution over `input` with the error inside the
    // border (bx, by) of `err` (NNConvGradients), appended to `out` when given.
    int Compute(const CLayer* layer, const CNNImage& input, const CNNImage& err, int32_t bx, int32_t by, int32_t rows,
                int32_t cols, int32_t nodes, std::vector<float>* out);
    // Turns the gradients into steps (learning rate x gradient / pixels).
    // With `accumulate` the steps are summed and false is returned; otherwise
    // the batch's mean step enters the velocities (momentum x velocity +
    // step) and true says the caller adds them to its parameters now.
    bool Step(float learningRate, float momentum, int64_t pixels, int accumulate);
    // Appends per node its weight gradients, then its bias gradient.
    int Append(size_t taps, std::vector<float>* out) const;
    // Adds the velocities to the nodes' weights and biases and takes the
    // slope step of PReLU nodes.
    void Apply(const NNNodeList& nodes) const;
    // Step, then Apply when the batch is complete; true when the nodes changed.
    bool Update(float learningRate, float momentum, int64_t pixels, int accumulate, const NNNodeList& nodes);
};
