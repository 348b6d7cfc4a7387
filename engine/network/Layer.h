// The layer interface of the network library, the node base, the processor
// probe, the dot product and the activation functions that every layer shares.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/network/NNArchive.h"
#include "engine/network/NNImage.h"

class CNNetwork;

// Which convolution kernel the layers run: the reference dot product, or a
// register-blocked kernel for the vector units the processor has.
enum NNConvKernel : int32_t {
    kNNKernelReference = 0,
    kNNKernelAvx2 = 1,    // AVX2 (the probe asks for FMA too, though the kernels use none)
    kNNKernelAvx512 = 2,  // AVX-512F
};

// Whether the forward passes of 3 x 3 convolutions may run in the Winograd
// form (a vector kernel only): close to the exact sums but not bit-identical
// to them. Training always runs the exact kernels.
enum NNConvTransform : int32_t {
    kNNTransformNone = 0,  // the exact kernels everywhere
    kNNTransformAuto = 1,  // the form that pays for the layer's shape, if any
    kNNTransformF2 = 2,    // output tiles of 2 x 2 wherever the form applies
    kNNTransformF4 = 4,    // output tiles of 4 x 4 wherever the form applies
    kNNTransformF6 = 6,    // output tiles of 6 x 6 wherever the form applies
};

// Filled once per network. Only dotKind, convKernel and convTransform are
// read afterwards.
struct NNCpuInfo {
    int32_t sse2 = 0;
    int32_t avx = 0;
    int32_t processorCount = 1;
    int32_t dotKind = 1;                  // 4 with SSE2, else 1
    int32_t convKernel = kNNKernelReference;
    int32_t convTransform = kNNTransformAuto;

    // convTransform is the process's default (NNSetDefaultConvTransform).
    static NNCpuInfo Probe();
};

// The convTransform of networks made from now on, for owners whose networks
// are out of reach (tests and benchmarks that compare with the exact
// kernels). It starts as ORBISCA_CONV_TRANSFORM says: "exact" (none), "2",
// "4", "6", anything else automatic.
void NNSetDefaultConvTransform(int32_t transform);
int32_t NNDefaultConvTransform();

// Sum of a[i] * b[i] for i < n. Kind 4: four partial sums, kind 1: blocks of
// eight, four, one; any other kind: 0. The kinds differ only in the last bits.
float NNDotProduct(const float* a, const float* b, int32_t n, int32_t kind);

// Activation kinds: 0 sigmoid, 1 ReLU, 2 leaky ReLU with the fixed slope 0.05,
// 3 PReLU with the slope `param`, any other the identity. Inline: the layers
// call it once per value.
inline float NNActivation(int32_t kind, float param, float x) {
    switch (kind) {
    case 0:
        return float(1.0 / (std::pow(2.718281828, -double(x)) + 1.0));
    case 1:
        return x >= 0.0f ? x : 0.0f;  // NaN fails the test and gives 0
    case 2:
        return x >= 0.0f ? x : float(double(x) * 0.05);
    case 3:
        return x >= 0.0f ? x : x * param;
    default:
        return x;
    }
}
// Derivative at the activation's output y (training); kind 3 answers the slope.
// Every kind that the activation leaves as the identity has derivative 1.
float NNActivationDerivative(int32_t kind, float param, float y);

// Type codes of the model format.
enum NNLayerCode : uint32_t {
    kNNFlat = 1,
    kNNConv = 2,
    kNNPool = 3,
    kNNDeconv = 4,
    kNNUpsampling = 5,
    kNNLocalMax = 6,
    kNNAbs = 7,
    kNNShuffle = 8,
    kNNBatchNorm = 9,
    kNNResnet = 10,
    kNNLineConv = 11,
    kNNHub = 12,
    kNNDensConv = 13,
};

// The work a model asks for, followed through its layers on a square tile
// of kNNWorkTile input pixels: the tile's side after each layer, its
// largest side and the multiply-adds so far. Margins are not taken off, so
// the figure per input pixel does not depend on the tile; the padding and
// the zeros of the deconvolutions are counted, so it does.
constexpr double kNNWorkTile = 16.0;
struct NNWorkload {
    double side = kNNWorkTile;
    double peakSide = kNNWorkTile;
    double multiplyAdds = 0.0;

    // A layer whose output has the side `newSide` and costs `perPixel`
    // multiply-adds for each of its output pixels.
    void Step(double newSide, double perPixel) {
        side = std::max(newSide, 1.0);
        peakSide = std::max(peakSide, side);
        multiplyAdds += side * side * perPixel;
    }
    double PerInputPixel() const { return multiplyAdds / (kNNWorkTile * kNNWorkTile); }
    double Enlargement() const { return peakSide / kNNWorkTile; }
};

class CLayer {
public:
    CNNetwork* owner = nullptr;
    CLayer* next = nullptr;
    uint32_t typeCode = 0;
    CNNImage* input = nullptr;  // last tensor given to Forward; not owned
    CNNImage output;
    CNNImage delta;             // training error
    float learningRate = 0.02f;
    float targetEnergy = 0.0f;
    float errorEnergy = 0.0f;

    CLayer() = default;
    virtual ~CLayer() = default;
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    virtual void Release() {}
    virtual int Forward(CNNImage* in) {
        (void)in;
        return 1;
    }
    // Training: the error of this layer, from a target or from the next layer.
    virtual int BackwardError(CNNImage* target, CLayer* nextLayer);
    virtual int SetDelta(CNNImage* d) { return delta.CopyFrom(d); }
    virtual int PropagateDelta(CNNImage* target, int32_t start) {
        (void)target;
        (void)start;
        return 1;
    }
    virtual int UpdateWeights(int32_t accumulate) {
        (void)accumulate;
        return 1;
    }
    virtual void SetLearningRate(float value) { learningRate = value; }
    // Reads or writes the layer's payload.
    virtual int Serialize(CNNArchive& file, int reading) {
        (void)file;
        (void)reading;
        return 1;
    }
    virtual int CopyParameters(CLayer* other) {
        (void)other;
        return 0;
    }

    // What the network asks of its layers.

    // The depth of the output for an input of `depth` channels (0: not
    // known); -1 when the layer cannot take that depth.
    virtual int32_t OutputDepth(int32_t depth) const { return depth; }
    // The depth every input must have; 0 when the layer takes any.
    virtual int32_t InputChannels() const { return 0; }
    // The layer's part of the network's context margin, in twelfths of an
    // input pixel at the current scale; layers that resample change the scale.
    virtual void AddMargin(int32_t& scale, int32_t& sum) const {
        (void)scale;
        (void)sum;
    }
    // The layer's part of the work (see NNWorkload); layers without weights
    // that keep the size add nothing.
    virtual void AddWork(NNWorkload& work) const { (void)work; }
    // Whether its output tensor is a network result when the layer is last.
    virtual bool YieldsTensor() const { return false; }
    // The checks of a loaded layer that need its place in the network:
    // `previous` is the layer before it (null for the first).
    virtual int CheckPlace(const CLayer* previous) const {
        (void)previous;
        return 1;
    }
    // Called by the factory once the layer is the network's last, and before
    // it is taken out again.
    virtual void Joined() {}
    virtual void Leaving() {}
    // The vector a dense layer after this one reads (convolution family
    // only), null for the others.
    virtual NNMatrix* FlattenVector() { return nullptr; }
    // Works on vectors, not tensors (the dense layer).
    virtual bool IsDense() const { return false; }
    // Training, dense layers: the error of the vector this layer read, as
    // the tensor it was flattened from.
    virtual int BackwardToTensor(CNNImage* tensor) {
        (void)tensor;
        return 0;
    }
    // Training: the gradients of the layer's parameters from the last forward
    // pass and the last backward pass, kept for UpdateWeights and appended to
    // `out` when given, in the order the file stores the parameters (per
    // node its weights, then its bias; per normalised channel gamma, beta;
    // nested layers in order). Activation slopes are not among them.
    virtual int ParameterGradients(std::vector<float>* out) {
        (void)out;
        return 1;
    }

    // The layers whose inputs a dense-convolution layer adds to its result
    // (its run up to itself) and whose errors it takes back (itself onwards);
    // set by CNNetwork::LinkDenseLayers. Other layers keep no links.
    virtual void SetDenseLinks(const std::vector<CLayer*>& addList, const std::vector<CLayer*>& reverseList) {
        (void)addList;
        (void)reverseList;
    }
};

class CNNode {
public:
    CNNode() = default;
    virtual ~CNNode() = default;
    CNNode(const CNNode&) = delete;
    CNNode& operator=(const CNNode&) = delete;
    virtual void Release() {}
};
