// Haze removal by a local levels stretch: each pixel's colour is stretched
// between a black and a white point that follow the local brightness range.
// The range is estimated on a grey copy of at most 200 pixels on its long
// side, kept as a map of local maxima (R) and minima (G), enlarged back to the
// full size and applied in strips. The strips read the source and the map,
// both read-only during the pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The block of CDefog; the batch scheme stores it verbatim.
struct DefogParams {
    uint16_t size = 12;
    uint16_t reserved = 0;
    int32_t window = 0;    // side of the search window in pixels of the 200-pixel copy
    int32_t strength = 0;  // how far the black and white points move; 0: none
};
static_assert(sizeof(DefogParams) == 12);
static_assert(offsetof(DefogParams, window) == 4);
static_assert(offsetof(DefogParams, strength) == 8);

// The long side of the estimate copy.
constexpr int32_t kDefogEstimateSide = 200;

// v stretched from black point lo .. white point hi to the full range in the
// sRGB-encoded domain (lo < hi; either may lie outside 0 .. 65535).
uint16_t SrgbLevelStretch(uint16_t v, int64_t lo, int64_t hi);

class CDefog : public CAlgorithm {
public:
    CDefog() = default;
    ~CDefog() override = default;

    // 0 when the estimate copy, its blur or the map cannot be made (no strip
    // has run then); otherwise the strip pass's success.
    int32_t Run() override;
    // The stretch of the strip's rows; cannot fail.
    int32_t ProcessStrip(AlgorithmStrip* strip) override;
    // The local maximum and minimum of the blurred grey of `small` (greyed
    // in place) into `map`; false when the blur or the map cannot be made.
    bool EstimateHazeMap(Bitmap64* small, Bitmap64* map);
    // The size of the estimate copy of a W x H picture.
    static void EstimateSize(uint32_t w, uint32_t h, int32_t* sw, int32_t* sh);

    DefogParams m_params;
    OwnedBitmap64 m_hazeMap;  // full size: R local maximum, G local minimum
};
