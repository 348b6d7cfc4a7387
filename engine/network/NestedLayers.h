// Layers that hold whole networks: the residual layer adds its input back
// to its nested network's result through a centred skip connection; the hub
// runs branches side by side on one input and joins their channels.
#pragma once

#include <memory>
#include <vector>

#include "engine/network/Network.h"

// A per-channel activation of the residual layer.
struct NNChannelActivation {
    int32_t kind = 2;
    float param = 0.05f;  // the PReLU slope
    double slopeSum = 0.0;
    int64_t slopeCount = 0;
    float slopeVelocity = 0.0f;
};

class CResnetLayer : public CLayer {
public:
    std::unique_ptr<CNNetwork> nested = std::make_unique<CNNetwork>();
    std::vector<NNChannelActivation> records;
    int32_t crop = 0;  // half the nested network's margin

    int Forward(CNNImage* src) override;
    int BackwardError(CNNImage* target, CLayer* nextLayer) override;
    int SetDelta(CNNImage* d) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int UpdateWeights(int32_t accumulate) override;
    void SetLearningRate(float value) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    int ParameterGradients(std::vector<float>* out) override;

    int32_t OutputDepth(int32_t depth) const override;
    int32_t InputChannels() const override { return nested->GetInputChannels(); }
    void AddMargin(int32_t& scale, int32_t& sum) const override { sum += scale * nested->GetMargin(); }
    void AddWork(NNWorkload& work) const override { nested->AddWork(work); }
    bool YieldsTensor() const override { return true; }

private:
    // The error of the output times each channel's activation derivative.
    void ApplyDerivative();
    // The checks that the payload alone allows.
    int CheckShape() const;
    std::vector<float> slope;  // per channel, for the PReLU and identity records
};

struct HubBranch {
    std::unique_ptr<CNNetwork> network;  // null for an identity branch
    int32_t crop = 0;
    CNNImage input;  // the cropped copy of the hub's input
    CNNImage delta;  // training
    int32_t offset = 0;  // first output channel
    int32_t count = 0;
};

class CHubLayer : public CLayer {
public:
    std::vector<std::unique_ptr<HubBranch>> branches;
    int32_t hubMargin = 0;
    CNNImage errorTensor;  // training: the error of the hub's input
    int32_t totalChannels = 0;
    int32_t inputChannels = 0;

    // Margins, crops, channel counts and offsets, after every read or copy.
    void LinkBranches();

    void Release() override;
    int Forward(CNNImage* src) override;
    int BackwardError(CNNImage* target, CLayer* nextLayer) override;
    int SetDelta(CNNImage* d) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int UpdateWeights(int32_t accumulate) override;
    void SetLearningRate(float value) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    int ParameterGradients(std::vector<float>* out) override;

    int32_t OutputDepth(int32_t depth) const override {
        return depth && depth != inputChannels ? -1 : totalChannels;
    }
    int32_t InputChannels() const override { return inputChannels; }
    void AddMargin(int32_t& scale, int32_t& sum) const override { sum += scale * hubMargin; }
    void AddWork(NNWorkload& work) const override;
    bool YieldsTensor() const override { return true; }

private:
    // Sends each branch its slice of the error and gathers the input's.
    int BackwardBranches();
    // The checks of the branches after a read or copy.
    int CheckBranches() const;
};

// Every layer of a nested network, last to first, dense layers skipped.
int NNUpdateNested(CNNetwork& net, int32_t accumulate);
