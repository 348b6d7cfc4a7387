// Red-eye correction inside a marked area: every pixel of the mark's bounding
// box is weighted by how red, saturated and mid-toned it is, the weights are
// softened, and red is pulled down to the larger of green and blue. The
// editor's red-eye tool runs it with the mark as its block.
#pragma once

#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

class CRedEye : public CAlgorithm {
public:
    CRedEye() = default;
    ~CRedEye() override = default;

    // The block is a pointer to the mask pointer: a Plane8 of the picture's
    // size whose non-zero values mark (and weight) the eyes. The target
    // becomes the corrected copy. 0 for a mark that is empty, under 4 pixels
    // or over half the picture in either direction, a mask of another size,
    // or when memory runs out.
    int32_t Run() override;

    // The mark's bounding box (right and bottom exclusive), with the checks.
    int FindBounds();
    // The eye weight of every pixel of the box.
    int BuildEyeMap();
    // Target = source with red pulled down where the eye map is set; 0 when
    // the copy fails.
    int ApplyCorrection();

    const Plane8* m_pMask = nullptr;
    OwnedPlane8 m_eyeMap;
    int32_t m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
};
