// The two-times enlarger of the resizer's fifth method.
#pragma once

#include <cstdint>

#include "engine/Algorithm.h"

// The two-times enlarger of method 5: each strip is enlarged three times by
// CX3Enlarge and box-reduced to two times, and written into the target rows.
class C2XEnlarge : public CAlgorithm {
public:
    C2XEnlarge() = default;
    ~C2XEnlarge() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    // Creates the target at 2W x 2H and runs the strips (margin 3, 128 input
    // rows each: 122 own rows). Shared by Run and CImageSize::EnlargeTwoTimes.
    int32_t EnlargeInStrips();
};
