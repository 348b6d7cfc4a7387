// Transposed convolutions on the convolution layer: the deconvolution
// spreads its input over a larger zero-filled image (zeros between the
// samples in stride mode, a zero border in padding mode) and convolves it;
// the dense convolution also adds the inputs of the earlier layers of its
// run of dense convolutions to its result.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/network/ConvLayer.h"

class CDeconvLayer : public CConvLayer {
public:
    int32_t stride = 1;  // 1 in padding mode
    int32_t marginTerm = 0;
    int32_t lead = 0;    // zero columns and rows before the first sample
    int32_t trail = 0;   // after the last; the padding byte of the file
    CNNImage padded;
    const CNNImage* unpadded = nullptr;  // the tensor last given to Forward

    // Stride mode (s >= 2): k must be odd.
    int InitStride(int32_t n, int32_t kernel, int32_t inputs, int32_t s, int32_t kind);
    // Padding mode: stride 1, a border of p zeros.
    int InitPadding(int32_t n, int32_t kernel, int32_t inputs, int32_t p, int32_t kind);

    void Release() override;
    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    int PrepareWeightTables() override;
    void AddMargin(int32_t& scale, int32_t& sum) const override { sum += scale * marginTerm; }
    // The kernel runs over every pixel of the padded input; the output keeps
    // what the padding adds beyond the kernel's margin.
    void AddWork(NNWorkload& work) const override {
        const double before = work.side, paddedSide = lead + before * stride + trail;
        work.Step(paddedSide, double(k) * k * in * nodeCount);
        work.side = std::max(before * stride, paddedSide - (k - 1));
    }

protected:
    const CNNImage* CoreInput() override;
    // Fills the padded input from src; 0 when it cannot be made.
    int PadInput(const CNNImage* src);
    // The gradient of the padded input (training); the dense convolution
    // adds its links' errors to it.
    virtual int PaddedInputGradient(CNNImage& grad) { return CoreInputGradient(grad); }
    // Whether the forward pass may skip the inserted zeros: then the padded
    // input is not made until training asks for it.
    bool skipZeros = true;

private:
    void SetMode(int32_t s, int32_t kernel, int32_t p);
    // Stride mode without the inserted zeros: every input pixel's
    // contributions to its k x k output positions come from one 1 x 1
    // convolution (k * k * N nodes) and are added into place.
    int ForwardStrided(const CNNImage* src);
    // Bias and activation over one output row of sums.
    void FinishRow(float* row, int32_t width) const;
    NNConvCore spreadCore;
    CNNImage spread;
    bool paddedValid = false;
};

class CDensConvLayer : public CDeconvLayer {
public:
    std::vector<CLayer*> addList;      // the run up to this layer
    std::vector<CLayer*> reverseList;  // this layer to the end of the run

    CDensConvLayer() {
        skipZeros = false;
        keepOutputError = true;
    }
    int Forward(CNNImage* src) override;
    void SetDenseLinks(const std::vector<CLayer*>& add, const std::vector<CLayer*>& reverse) override;

protected:
    int PaddedInputGradient(CNNImage& grad) override;
    const CNNImage& ActivationOutput() const override { return activated; }

private:
    CNNImage activated;  // the output before the adds (training)
};
