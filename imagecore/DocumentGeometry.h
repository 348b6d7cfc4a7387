// Shape changes of pictures and documents without resampling filters: the
// quarter turns, mirror and flip of a Bitmap64 (members declared in
// PixelRecords.h), cutting a Bitmap64 or Plane8 to a rectangle, cropping a
// whole document, and the perspective crop of the current layer. All run on
// the caller's thread; a failure leaves the record or document as it was.
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstdint>

class CZKDoc;

// A rectangle with right and bottom inclusive. The crops normalise it in the
// caller's variable (reversed sides swapped) and clip it to what they cut.
struct CropRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The mapping of the perspective crop, kept by the crop tools: 12 terms for x,
// 12 for y (see PerspectiveMap), and the size of the upright result.
struct PerspectiveTransform {
    double coefficients[24] = {};
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
};

struct CornerPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// The quadrilateral to straighten, in pixel coordinates of the current layer:
// top-left, top-right, bottom-left, bottom-right of the result.
struct CornerSet {
    CornerPoint points[4];
};

// Fills the coefficients of the bilinear map taking (0, 0), (1, 0), (0, 1),
// (1, 1) to the four corners.
void SetPerspectiveCorners(PerspectiveTransform* transform, const CornerSet* corners);
// The layer position of (t, u) in the unit square.
void PerspectiveMap(const PerspectiveTransform* transform, double t, double u, double* x, double* y);

// Crops every layer, the selection mask and the saved areas to a rectangle
// of the canvas (clipped to the canvas). 1 done or nothing to do; 0 when the
// rectangle misses the canvas, no layer would remain or memory runs out, and
// then nothing has changed.
int CropDocument(CZKDoc* doc, CropRect* rect);

// Straightens the quadrilateral of the current layer (at least 2 x 2 pixels)
// into an upright layer of the mean side lengths; the canvas takes its size,
// the selection and saved areas are dropped. 0 when the result would be
// narrower or lower than 5 pixels (nothing changed) or memory runs out.
int PerspectiveCrop(PerspectiveTransform* transform, CZKDoc* doc, const CornerSet* corners);

// Smallest side the perspective crop makes.
constexpr int32_t kPerspectiveMinSide = 5;

