// The valid two-dimensional convolution layer (stride 1) and its nodes, one
// per output channel. The deconvolution layers build on it.
#pragma once

#include <memory>
#include <vector>

#include "engine/network/ConvCore.h"
#include "engine/network/Layer.h"

class CConvLayer;

// Limits of a convolution that a model may ask for.
constexpr int32_t kNNMaxWeightsPerNode = 8000;  // k * k * in
constexpr int32_t kNNMaxNodes = 1024;

// Its weights run by kernel row, kernel column, input channel fastest.
class CConvNode : public CWeightNode {
public:
    CConvLayer* owner = nullptr;
    int32_t k = 0;
    int32_t in = 0;
    int32_t step = 1;
    int32_t tapsPerChannel = 0;
};

class CConvLayer : public CLayer {
public:
    std::vector<std::unique_ptr<CConvNode>> nodes;
    NNConvCore core;        // the weight and bias tables the forward pass runs
    NNMatrix flippedTable;  // rotated kernels for the backward convolution (training)
    int32_t k = 0;
    int32_t in = 0;
    int32_t backwardBorder = 0;
    int32_t nodeCount = 0;
    NNMatrix flattenVector;  // filled by the network when a dense layer follows
    float momentum = 0.9f;
    float deltaScale = 1.0f;
    NNWeightSteps steps;     // training

    ~CConvLayer() override { CConvLayer::Release(); }

    void Release() override;
    int Forward(CNNImage* src) override;
    int BackwardError(CNNImage* target, CLayer* nextLayer) override;
    int SetDelta(CNNImage* d) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int UpdateWeights(int32_t accumulate) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    // The forward pass a band of rows at a time (the network's bands of
    // consecutive convolutions). RowBand: the output rows of a band over an
    // input of `channels`, or 0 when the layer goes by columns (Forward then
    // does the whole pass) or refuses the depth. ForwardRows: output rows
    // [y0, y1), y0 a multiple of the band, from the input rows `src` holds
    // (y0 ... y1 + k - 2) into those `out` holds, both as Forward's shapes.
    int32_t RowBand(int32_t channels);
    int ForwardRows(const NNRowView& src, const NNRowView& out, int32_t y0, int32_t y1);
    // Training: the error from a target at the last layer.
    virtual int BackwardFromTarget(CNNImage* target);
    virtual int PrepareWeightTables();

    int32_t OutputDepth(int32_t depth) const override { return depth && depth != in ? -1 : nodeCount; }
    int32_t InputChannels() const override { return in; }
    void AddMargin(int32_t& scale, int32_t& sum) const override { sum += scale * (k - 1); }
    void AddWork(NNWorkload& work) const override { work.Step(work.side, double(k) * k * in * nodeCount); }
    bool YieldsTensor() const override { return true; }
    NNMatrix* FlattenVector() override { return &flattenVector; }
    int ParameterGradients(std::vector<float>* out) override;

    // Creates N nodes of k * k * in weights. Loading and copying overwrite the
    // weights, so they start at zero; a training set-up asks for small random
    // ones (from a generator of the layer's own, never the C library's).
    int InitNodes(int32_t n, int32_t kernel, int32_t inputs, int32_t tapStep, int32_t kind,
                  bool randomWeights = false);

protected:
    // The tensor the convolution core last ran on (the padded input of the
    // deconvolutions), made again when a faster path skipped it.
    virtual const CNNImage* CoreInput() { return input; }
    // The gradient of the core's input from the padded delta.
    int CoreInputGradient(CNNImage& grad);
    // Checks src's depth and size, makes the output and convolves.
    int Convolve(CNNImage* src);
    // The padded delta, cleared, for the current output.
    int StartDelta();
    // The error of the output (inside the border) times the activation
    // derivative; the error itself is kept first when keepOutputError is set.
    void FinishDelta();
    // The activation's result that the derivative is taken at: the output,
    // unless a layer adds to it afterwards.
    virtual const CNNImage& ActivationOutput() const { return output; }
    // Whether a payload of N nodes of k x k x in weights is one the layer
    // takes and whose bytes are all there, before anything is made for it.
    static bool PayloadFits(int32_t kernel, int32_t inputs, int32_t n, const CNNArchive& file);
    int AddNodesFrom(const CConvLayer* src);
    // The nodes' weights, then the tables; the layer is released on failure.
    int ReadNodes(CNNArchive& file);

    bool keepOutputError = false;
    CNNImage outputError;  // the error of the output before the derivative
    NNConvCore backCore;   // the flipped kernels as a convolution (training)
};
