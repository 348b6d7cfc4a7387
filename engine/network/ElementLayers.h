// Layers that rearrange or transform values without kernels: the absolute
// value, the depth-to-space shuffle and the per-channel normalisation.
#pragma once

#include "engine/network/Layer.h"

class CAbsLayer : public CLayer {
public:
    CNNPosMap sign;  // 1 where the input was positive

    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
};

class CShuffleLayer : public CLayer {
public:
    int32_t factor = 1;  // 2 ... 4 once read

    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    int32_t OutputDepth(int32_t depth) const override {
        const int32_t f2 = factor * factor;
        return depth == 0 ? 0 : f2 < 1 || depth % f2 != 0 ? -1 : depth / f2;
    }
    void AddMargin(int32_t& scale, int32_t& sum) const override {
        (void)sum;
        if (factor > 0)
            scale /= factor;
    }
    void AddWork(NNWorkload& work) const override { work.Step(work.side * factor, 0.0); }
    bool YieldsTensor() const override { return true; }
};

// Normalises every channel by the mean and deviation of the tensor being
// processed (no running statistics), then scales by gamma and adds beta.
class CBNLayer : public CLayer {
public:
    // The nine floats of a channel's record.
    enum { kGamma, kBeta, kMean, kVariance, kGammaGrad, kBetaGrad, kSum1, kSum2, kDeviation, kRecord };

    int32_t depth = 0;
    NNMatrix table;  // one column of kRecord floats per channel
    CNNImage normalised;

    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int UpdateWeights(int32_t accumulate) override;
    int Serialize(CNNArchive& file, int reading) override;
    int ParameterGradients(std::vector<float>* out) override;
    int32_t OutputDepth(int32_t d) const override { return d && d != depth ? -1 : depth; }
    int32_t InputChannels() const override { return depth; }

private:
    int ComputeGradients();
};
