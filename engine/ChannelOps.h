// Grey-level morphology on 8-bit masks: dilation by a disc of radius 2 and
// erosion by a disc of any radius. The operation class only carries the two
// methods; its users build one on their stack to call them.
#pragma once

#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

class CChannelOP : public CAlgorithm {
public:
    CChannelOP() = default;
    ~CChannelOP() override = default;

    // result = the mask where it is 255 or far from any mark; elsewhere the
    // largest mask value within distance 2 (the 13 pixels of the disc). A mask
    // without any non-zero value gives all zero. 0 on allocation failure.
    int32_t DilateMaskByTwo(const Plane8* mask, Plane8* result);
    // result = the smallest mask value within distance r of every non-zero
    // pixel (pixels outside the picture do not count), 0 elsewhere. A mark
    // narrower or lower than 2r vanishes. 0 on allocation failure.
    int32_t ErodeMask(const Plane8* mask, Plane8* result, int32_t radius);
};
