// The layers that pick maxima or averages over windows: the pool, the
// un-pooling that undoes it, and the sliding local maximum.
#pragma once

#include "engine/network/Layer.h"

class CUpsamplingLayer;

class CPoolLayer : public CLayer {
public:
    CUpsamplingLayer* partner = nullptr;
    CNNPosMap argmax;    // per output value, the winner's index in its window
    uint8_t mode = 1;    // 1 maximum, 2 average
    uint8_t window = 2;  // 2 or 3

    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    void AddMargin(int32_t& scale, int32_t& sum) const override {
        (void)sum;
        scale *= 2;
    }
    void AddWork(NNWorkload& work) const override { work.Step(work.side / 2, 0.0); }
};

class CUpsamplingLayer : public CLayer {
public:
    CPoolLayer* partner = nullptr;

    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int CopyParameters(CLayer* other) override {
        (void)other;
        return 1;
    }
    void AddMargin(int32_t& scale, int32_t& sum) const override {
        (void)sum;
        scale /= 2;
    }
    void AddWork(NNWorkload& work) const override { work.Step(work.side * 2, 0.0); }
    bool YieldsTensor() const override { return true; }
    // Only a 2 x 2 pool can be undone into twice the size.
    int CheckPlace(const CLayer* previous) const override {
        (void)previous;
        return partner && partner->window == 2;
    }
    // Pairs with the nearest earlier pool that has no partner yet.
    void Joined() override;
    void Leaving() override;
};

class CLocalMaxLayer : public CLayer {
public:
    CNNPosMap argmax;
    CNNImage hits;  // training: how many outputs each input won
    uint8_t window = 0;

    int Forward(CNNImage* src) override;
    int PropagateDelta(CNNImage* target, int32_t start) override;
    int Serialize(CNNArchive& file, int reading) override;
    int CopyParameters(CLayer* other) override;
    void AddMargin(int32_t& scale, int32_t& sum) const override { sum += scale * (window - 1); }
    // Comparisons, counted as multiply-adds.
    void AddWork(NNWorkload& work) const override { work.Step(work.side, double(window) * window); }
};
