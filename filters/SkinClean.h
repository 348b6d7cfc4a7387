// Skin smoothing: a soft mask of the pixels whose hue, saturation and
// lightness lie near a reference skin colour; a base picture (a film-look
// exposure and a colour shift, inside the mask only); the base smoothed
// inside the mask (by the noise reduction or by a Gaussian that mixes only
// masked pixels); the smoothed result blended back by mask and strength; and
// optional fine grain inside the mask. On the algorithm thread; the nested
// film look and noise reduction use the strip workers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The block of CSkinClean; the batch scheme stores it verbatim.
struct SkinCleanParams {
    uint16_t size = 40;
    uint16_t reserved = 0;
    int32_t radius = 1;          // of the masked Gaussian, at least 1
    int32_t strength = 0;        // percent of the smoothed picture, 0 .. 100
    int32_t exposure = 0;        // the film look's exposure
    int32_t colourShift = 0;     // t: blue gain 1 + 0.0025 t, red and green 1 - 0.00125 t
    int32_t noiseReduction = 0;  // non-zero: smooth with the noise reduction
    int32_t grain = 0;           // non-zero: grain inside the mask
    int32_t reserved2 = 0;
    uint16_t skin[4] = {};       // reference colour B, G, R, A in the working space
};
static_assert(sizeof(SkinCleanParams) == 40);
static_assert(offsetof(SkinCleanParams, radius) == 4);
static_assert(offsetof(SkinCleanParams, strength) == 8);
static_assert(offsetof(SkinCleanParams, exposure) == 12);
static_assert(offsetof(SkinCleanParams, colourShift) == 16);
static_assert(offsetof(SkinCleanParams, noiseReduction) == 20);
static_assert(offsetof(SkinCleanParams, grain) == 24);
static_assert(offsetof(SkinCleanParams, skin) == 32);

// A radius below 1 has no weights, a strength beyond 100 overshoots, and a
// shift outside -400 .. 800 turns a gain negative.
inline void LimitSkinCleanParams(SkinCleanParams* p) {
    p->radius = std::max(p->radius, 1);
    p->strength = std::clamp(p->strength, 0, 100);
    p->colourShift = std::clamp(p->colourShift, -400, 800);
}
// A reference saturation or lightness of full scale leaves its falling ramp
// no width.
constexpr int32_t kSkinReferenceMax = 65534;

// Entries of the weight table: entry 128 + i weighs offset i (-127 .. 127).
constexpr int32_t kSkinWeights = 256;

class CSkinClean : public CAlgorithm {
public:
    CSkinClean() = default;
    ~CSkinClean() override = default;

    // Nonzero on success; 0 when an allocation or a nested operation fails.
    int32_t Run() override;
    // The soft skin mask of the source.
    int32_t BuildSkinMask();
    // The film look and colour shift of the source, inside the mask only.
    int32_t PrepareBase();
    // The weights of the masked Gaussian for the block's radius.
    void BuildWeights();
    // The masked Gaussian from the base into the target, rows then columns.
    int32_t SmoothMasked();
    // One line of n pixels (and mask bytes) `step` elements apart.
    void SmoothLine(const uint16_t* in, uint16_t* out, const uint8_t* mask, int64_t n, int64_t step) const;
    // The target mixed with the base by mask and strength.
    void BlendByStrength();
    // Fine grain on the target, weighted by the mask.
    int32_t AddGrain();

    SkinCleanParams m_params;
    OwnedPlane8 m_mask;
    int32_t m_weights[kSkinWeights] = {};
    int32_t m_nTaps = 0;
    OwnedBitmap64 m_base;
};
