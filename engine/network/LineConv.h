// One-dimensional valid convolution along rows (horizontal) or columns
// (vertical): each output value combines L consecutive pixels of one row or
// column, all input channels, through one node per output channel. It runs
// on the convolution core with a 1 x L or L x 1 kernel.
#pragma once

#include <memory>
#include <vector>

#include "engine/network/ConvCore.h"
#include "engine/network/Layer.h"

// Its weights run by position along the line, then input channel.
class CLineConvNode : public CWeightNode {
public:
    int32_t weightCount = 0;
};

class CLineConv : public CLayer {
public:
    int32_t horizontal = 1;
    int32_t length = 0;  // L
    int32_t in = 0;
    int32_t nodeCount = 0;
    int32_t weightsPerNode = 0;
    float momentum = 0.9f;
    std::vector<std::unique_ptr<CLineConvNode>> nodes;
    NNConvCore core;
    NNMatrix flippedTable;
    int32_t backwardBorder = 0;
    NNWeightSteps steps;

    ~CLineConv() override { CLineConv::Release(); }

    int InitNodes(int32_t horizontalFlag, int32_t n, int32_t lineLength, int32_t inputs, int32_t kind);
    virtual int PrepareWeightTables();

    void Release() override;
    int Forward(CNNImage* src) override;
    int BackwardError(CNNImage* target, CLayer* nextLayer) override;
    int SetDelta(CNNImage* d) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int UpdateWeights(int32_t accumulate) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    int ParameterGradients(std::vector<float>* out) override;

    int32_t OutputDepth(int32_t depth) const override { return depth && depth != in ? -1 : nodeCount; }
    int32_t InputChannels() const override { return in; }
    void AddWork(NNWorkload& work) const override { work.Step(work.side, double(length) * in * nodeCount); }
    void AddMargin(int32_t& scale, int32_t& sum) const override {
        if (horizontal)
            sum += scale * (length - 1);
    }

private:
    int32_t Rows() const { return horizontal ? 1 : length; }
    int32_t Cols() const { return horizontal ? length : 1; }
    int32_t BorderX() const { return horizontal ? length - 1 : 0; }
    int32_t BorderY() const { return horizontal ? 0 : length - 1; }
    int StartDelta();
    // Places the output's error and multiplies it by the activation derivative.
    int FinishDelta(const CNNImage& error);
    NNConvCore backCore;
};
