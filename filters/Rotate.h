// Two geometric warps with bilinear resampling and a shared automatic crop:
// the turn by any angle into a target that holds the whole turned picture
// (uncovered corners transparent black), and the radial lens correction
// around the picture centre. Both run on the algorithm thread without strips.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The block of CRotate; the batch scheme stores it verbatim.
struct RotateParams {
    uint16_t size = 24;
    uint8_t reserved[6] = {};
    double angle = 0;   // radians; positive turns clockwise on screen
    int32_t crop = 0;   // non-zero: CropToFilledRectangle after the turn
    int32_t reserved2 = 0;
};
static_assert(sizeof(RotateParams) == 24);
static_assert(offsetof(RotateParams, angle) == 8);
static_assert(offsetof(RotateParams, crop) == 16);

// The block of CBarrelDistort; the batch scheme stores it verbatim.
struct BarrelDistortParams {
    uint16_t size = 24;
    uint8_t reserved[6] = {};
    double strength = 0;  // k; 0 changes nothing, positive moves samples outward
    int32_t crop = 0;
    int32_t reserved2 = 0;
};
static_assert(sizeof(BarrelDistortParams) == 24);
static_assert(offsetof(BarrelDistortParams, strength) == 8);
static_assert(offsetof(BarrelDistortParams, crop) == 16);

// The bilinear sample at (sx, sy) with 8-bit weights that sum to 256, so a
// flat area keeps its value. Pixels outside the picture are 0 in every
// channel; a position that cannot touch the picture (or is not a number)
// gives 0 before any integer conversion. opaqueInside: every pixel of the
// picture counts as alpha 65535, so the sample's alpha tells the covered area.
void SampleWarp64(const Bitmap64* picture, double sx, double sy, bool opaqueInside, uint16_t out[4]);

// Crops the operation's target to the largest centred rectangle of its
// aspect ratio whose four corners are covered (alpha non-zero), found by
// bisection on the half diagonal. A target with no covered rectangle stays
// as it is. 0 when the crop cannot be allocated.
int32_t CropToFilledRectangle(CAlgorithm* op);

class CRotate : public CAlgorithm {
public:
    CRotate() = default;
    ~CRotate() override = default;

    // 1, or 0 when the target cannot be created or the crop fails. An angle
    // of 0 or one that is not finite copies the source.
    int32_t Run() override;
    // Every target pixel from the turned source.
    void RotateImage();

    RotateParams m_params;
    double m_dSin = 0, m_dCos = 1;
    int32_t m_nSourceX = 0, m_nSourceY = 0;  // source centre
    int32_t m_nTargetX = 0, m_nTargetY = 0;  // target centre
};

class CBarrelDistort : public CAlgorithm {
public:
    CBarrelDistort() = default;
    ~CBarrelDistort() override = default;

    // 1, or 0 when the copy or the crop fails. A strength of 0 or one that
    // is not finite copies the source.
    int32_t Run() override;

    BarrelDistortParams m_params;
};
