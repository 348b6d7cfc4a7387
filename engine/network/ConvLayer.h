// The valid two-dimensional convolution layer (stride 1) and its nodes, one
// per output channel. The deconvolution layers build on it.
#pragma once

#include <memory>
#include <vector>

#include "engine/network/Layer.h"

class CConvLayer;

// Limits of a convolution that a model may ask for.
constexpr int32_t kNNMaxWeightsPerNode = 8000;  // k * k * in
constexpr int32_t kNNMaxNodes = 1024;

class CConvNode : public CNNode {
public:
    int32_t activationKind = 2;
    float activationParam = 0.05f;  // the PReLU slope
    CConvLayer* owner = nullptr;
    int32_t k = 0;
    int32_t in = 0;
    int32_t step = 1;
    std::vector<float> weights;  // kernel row, kernel column, input channel fastest
    int32_t tapsPerChannel = 0;
    float bias = 0.0f;

    void Release() override { weights.clear(); }
};

class CConvLayer : public CLayer {
public:
    std::vector<std::unique_ptr<CConvNode>> nodes;
    NNMatrix weightTable;   // N blocks of k * k * in weights, node order
    NNMatrix flippedTable;  // rotated kernels for the backward convolution (training)
    NNMatrix biasTable;     // N biases
    // The weight table regrouped for the vector kernels: blocks of 16 output
    // channels, each k * k * in rows of 16 weights (zeros past N).
    NNMatrix packedTable;
    NNMatrix packedBias;   // the biases and PReLU slopes in the same blocks of 16
    NNMatrix packedSlope;
    // What the vector kernels do after the sums (NNKernelActivation): the
    // simple activations themselves, or bare sums (the sigmoid, mixed kinds)
    // that the design's scalar step finishes.
    int32_t packedActivation = 0;
    int32_t k = 0;
    int32_t in = 0;
    int32_t backwardBorder = 0;
    int32_t nodeCount = 0;
    NNMatrix flattenVector;  // filled by the network when a dense layer follows
    float momentum = 0.9f;
    float deltaScale = 1.0f;

    ~CConvLayer() override { CConvLayer::Release(); }

    void Release() override;
    int Forward(CNNImage* src) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    // Training: the error from a target at the last layer.
    virtual int BackwardFromTarget(CNNImage* target) {
        (void)target;
        return 0;
    }
    virtual int PrepareWeightTables();

    // Creates N nodes of k * k * in weights. Loading and copying overwrite the
    // weights, so they start at zero; a training set-up asks for small random
    // ones (from a generator of the layer's own, never the C library's).
    int InitNodes(int32_t n, int32_t kernel, int32_t inputs, int32_t tapStep, int32_t kind,
                  bool randomWeights = false);

private:
    // The convolution core, bias and activation of the forward pass on an
    // input whose depth and size were checked, into the sized output.
    int Convolve(const CNNImage* src);
    // The design's bias and activation over output rows [y0, y1) of bare sums.
    void FinishRows(int32_t y0, int32_t y1);
};
