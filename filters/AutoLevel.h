// Automatic levels: a black and a white point found in the histogram of each
// channel, or of the grey level, and a stretch between them. The functions
// are static and use no object state; users still build a CAutoLevel on the
// stack around the call.
#pragma once

#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

class CAutoLevel : public CAlgorithm {
public:
    CAutoLevel() = default;
    ~CAutoLevel() override = default;

    // Each makes the target a copy of the source and stretches B, G and R of
    // the target in place; alpha is untouched. 1, or 0 when the copy or the
    // histogram cannot be made. The clip is in per mille of the pixels at
    // each end; the black point stays at or below 30000, the white point at
    // or above 40000.

    // Per channel, in the sRGB-encoded domain.
    static int32_t AutoLevelsSrgb(const Bitmap64* source, Bitmap64* target, double clip);
    // One stretch found on the grey level, in the sRGB-encoded domain.
    static int32_t AutoContrastSrgb(const Bitmap64* source, Bitmap64* target, int32_t clip);
    // Per channel, linear, clip 2 per mille.
    static int32_t AutoLevelsLinear(const Bitmap64* source, Bitmap64* target);
    // One linear stretch found on the grey level, clip 2 per mille.
    static int32_t AutoContrastLinear(const Bitmap64* source, Bitmap64* target);
};
