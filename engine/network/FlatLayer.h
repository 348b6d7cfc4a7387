// The dense layer: every node a weighted sum of a whole vector (the tensor
// of the convolution layer before it, flattened) plus bias and activation.
// Model files carry no payload for it; only a training set-up gives it nodes.
#pragma once

#include <memory>
#include <vector>

#include "engine/network/Layer.h"

class CFlatNode : public CNNode {
public:
    int32_t activationKind = 4;
    float activationParam = 0.05f;
    std::vector<float> weights;
    int32_t weightCount = 0;
    float bias = 0.0f;
    float lastSum = 0.0f;
    float lastValue = 0.0f;

    void Release() override { weights.clear(); }
};

class CFlatLayer : public CLayer {
public:
    std::vector<std::unique_ptr<CFlatNode>> nodes;
    int32_t inputLength = 0;
    int32_t nodeCount = 0;
    NNMatrix vectorOut;  // output: one column of N values per input column
    NNMatrix vectorDelta;  // training: the error of the output columns
    std::vector<float> gradients, previousStep;
    const NNMatrix* lastInput = nullptr;
    int32_t batch = 0;
    float momentum = 0.0f;

    ~CFlatLayer() override { CFlatLayer::Release(); }

    // Training set-up: N nodes over vectors of `length` values, small
    // weights from a generator of the layer's own.
    int InitNodes(int32_t length, int32_t n, int32_t kind);
    // Output columns for every input column; none without nodes.
    int Evaluate(const NNMatrix* in);

    void Release() override;
    int Forward(CNNImage* src) override {
        (void)src;
        return 1;
    }
    int BackwardError(CNNImage* target, CLayer* nextLayer) override {
        (void)target;
        (void)nextLayer;
        return 0;
    }
    // The output columns' error, the tensor's values in memory order.
    int SetDelta(CNNImage* d) override;
    int UpdateWeights(int32_t accumulate) override;
    int BackwardToTensor(CNNImage* tensor) override;
    bool IsDense() const override { return true; }
    // Only a layer of the convolution family leaves a vector to read.
    int CheckPlace(const CLayer* previous) const override {
        return previous && const_cast<CLayer*>(previous)->FlattenVector() != nullptr;
    }
};
