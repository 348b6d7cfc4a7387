// Black and white: a global threshold with a soft ramp, an adaptive one that
// follows the local brightness, random-weight error diffusion, and a 4 x 4
// dot halftone. Runs wholly on the algorithm thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"

constexpr int32_t kThresholdGlobal = 0;
constexpr int32_t kThresholdAdaptive = 1;
constexpr int32_t kThresholdDiffuse = 2;
constexpr int32_t kThresholdHalftone = 3;

struct ThresholdParams {
    uint16_t size = 20;
    uint16_t reserved = 0;
    int32_t mode = kThresholdGlobal;  // other values leave the copy unchanged
    int32_t level = 50;               // percent (global and adaptive)
    int32_t softness = 0;             // ramp half width, steps of 20 (global) or 15 (adaptive)
    int32_t radius = 0;               // adaptive window: radius / 5 + 1 reduced pixels
};
static_assert(sizeof(ThresholdParams) == 20);
static_assert(offsetof(ThresholdParams, mode) == 4);
static_assert(offsetof(ThresholdParams, radius) == 16);

// A pixel of a halftone block is white when its entry is at most the block's level.
extern const uint8_t kHalftoneDots[4][4];

class CThreshold : public CAlgorithm {
public:
    CThreshold() = default;
    ~CThreshold() override = default;

    int32_t Run() override;
    void ThresholdGlobal();
    void ThresholdAdaptive();
    void DiffuseRandom();
    void Halftone();

    ThresholdParams m_params;
};
