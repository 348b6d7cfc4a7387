// Convolution of a picture with a small integer kernel, on 16-bit and 8-bit
// records. Colour channels only: alpha keeps the source's values.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"

// Callers build it on their stack with the weights in a local array.
struct ConvolutionKernel {
    const int32_t* weights;  // width x height, row by row
    int32_t divisor;         // every channel sum is divided by it (truncating)
    int32_t width;
    int32_t height;
    int32_t centreX;  // kernel column that lies on the output pixel
    int32_t centreY;  // kernel row that lies on the output pixel
};

// The target becomes a copy of the source whose B, G and R are the convolution
// of the source; the edge pixels are repeated outward. Results are stored
// without clamping, so a kernel must keep them in range (non-negative weights
// summing to the divisor). 0 for a kernel without weights, a divisor of 0 or
// an allocation failure. Source and target may be the same record.
int ConvolveImage(const ConvolutionKernel* kernel, const Bitmap64* source, Bitmap64* target);

// The same on 8-bit pictures. The target must already have the source's size;
// its alpha bytes are not touched. 0 when it has not, or for a bad kernel.
int ConvolveBitmap32(const ConvolutionKernel* kernel, const Bitmap32* source, Bitmap32* target);
