// Dynamic-range enhancement: opens up shadows and holds back highlights,
// either through one global tone curve (a cubic Hermite spline through five
// points, tabulated over every level) or locally, blending each pixel toward
// a lifted shadow curve and a compressed highlight curve by blurred masks of
// the dark and the bright areas. On the algorithm thread, without strips.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

constexpr int32_t kEnhanceGlobal = 0;
constexpr int32_t kEnhanceLocal = 1;  // any other mode copies

// The block of CEnhanceDynamic; the batch scheme stores it verbatim.
struct EnhanceDynamicParams {
    uint16_t size = 16;
    uint16_t reserved = 0;
    int32_t mode = kEnhanceGlobal;
    int32_t shadows = 0;     // shadow lift, 0 .. 100
    int32_t highlights = 0;  // highlight compression, 0 .. 100
};
static_assert(sizeof(EnhanceDynamicParams) == 16);
static_assert(offsetof(EnhanceDynamicParams, mode) == 4);
static_assert(offsetof(EnhanceDynamicParams, shadows) == 8);
static_assert(offsetof(EnhanceDynamicParams, highlights) == 12);

// Beyond 0 .. 100 the global curve leaves the level range and highlights of
// -25 or less give no gain at all.
inline void LimitEnhanceDynamicParams(EnhanceDynamicParams* p) {
    p->shadows = std::clamp(p->shadows, 0, 100);
    p->highlights = std::clamp(p->highlights, 0, 100);
}

// The cubic Hermite segment through (x0, y0) and (x1, y1) with slopes m0 and
// m1 (output units per input unit), at x.
double HermiteInterpolate(double x0, double x1, double y0, double y1, double m0, double m1, double x);

class CEnhanceDynamic : public CAlgorithm {
public:
    CEnhanceDynamic() = default;
    ~CEnhanceDynamic() override = default;

    // The target starts as a copy of the source; 0 when that copy fails or a
    // mask of the local mode cannot be made or blurred (the copy then stays).
    int32_t Run() override;
    // Mode 0: the five-point curve over B, G and R of the target.
    void ApplyGlobalCurve();
    // Mode 1: the masked blend toward the shadow and highlight curves.
    int32_t ApplyLocal();

    EnhanceDynamicParams m_params;
    std::unique_ptr<uint16_t[]> m_curve;  // the global curve, 65536 entries
};
