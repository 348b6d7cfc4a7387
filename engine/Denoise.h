// Non-local-means cleaning of an 8-bit luma plane: every pixel becomes a
// weighted mean of itself and of the pixels around it whose 5 x 5
// neighbourhoods look alike, with a tolerance that follows the local contrast
// so that flat areas are smoothed while edges survive.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"

struct DenoiseParams {
    int32_t patchRadius = 2;   // patches of 5 x 5 pixels, cut at the picture's edge
    int32_t searchRadius = 2;  // candidates are shifted by at most 2 pixels each way
    double spread = 16.0;      // scale of the patch-distance weighting
    const Plane8* source = nullptr;  // the plane read (a copy of the plane being cleaned)
    Plane8* output = nullptr;        // the plane written
    OwnedPlane8 contrast;            // local contrast per pixel
};

// A half-open rectangle of pixels.
struct DenoiseRect {
    int32_t x0, y0, x1, y1;
};

// Cleans the plane in place. 0 when a scratch plane cannot be made (the plane
// is then unchanged).
int32_t DenoiseLumaPlane(Plane8* plane);
// Filters source into output (created at the source's size); rows in blocks of
// four, in parallel. 0 on allocation failure.
int32_t NonLocalMeansDenoise(DenoiseParams* params, const Plane8* source, Plane8* output);
// contrast = max - min of the source over the 5 x 5 window around each pixel.
int32_t ComputeLocalContrast(DenoiseParams* params);
// Rows 4 x index .. min(H, 4 x index + 4) - 1, every column.
void DenoiseRowBlock(const DenoiseParams* params, int64_t index);
// One output pixel from its patch rectangle and the rectangle of candidate
// patch corners.
void DenoisePixel(const DenoiseParams* params, int32_t x, int32_t y, const DenoiseRect& patch,
                  const DenoiseRect& search);
// Mean squared difference of n values.
double PatchDistance(const float* a, const float* b, int32_t n);
// Frees the contrast plane before the parameters go (they free it themselves).
void ReleaseDenoiseScratch(DenoiseParams* params);
