// The up-scalers of the tile blit on dense displays. Each fills the top-left
// w x h pixels of dst (a row stride of dstStride pixels) from the tile of src
// whose top-left corner is (x0, y0); reads stay inside src and writes inside
// w x h, whatever the sizes. Interpolated pixels get alpha 0.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"

// Factor 2: each source pixel becomes a 2 x 2 block, interpolated toward the
// pixels above and to the left.
void UpscaleTile2x(const Bitmap32& src, int32_t x0, int32_t y0, uint32_t* dst, int32_t dstStride, int32_t w,
                   int32_t h);
// Factor 1.5: each 2 x 2 source block becomes a 3 x 3 block.
void UpscaleTile15x(const Bitmap32& src, int32_t x0, int32_t y0, uint32_t* dst, int32_t dstStride, int32_t w,
                    int32_t h);
