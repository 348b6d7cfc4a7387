// Two stateless geometric helpers: an anti-aliased polygon mask (3 x 3
// sub-samples per pixel, even-odd rule) for the polygon selection, and the
// signed distance of a point from a line for the four-corner transform.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"

// The generic failure status of FillPolygonMask.
constexpr uint32_t kPolygonFailure = 0x80004005u;

// Overwrites the whole mask (already created at the wanted size) with the
// closed polygon: `count` points as x, y pairs, the last equal to the first.
// 0 on success; kPolygonFailure for fewer than 4 points, an open outline, a
// mask without pixels, or when memory runs out. Inside pixels are 255, a pixel
// with n of its 9 sub-samples inside 28 n + 3.
uint32_t FillPolygonMask(const int32_t* points, int32_t count, Plane8* mask);
// The same for the rows firstRow to endRow - 1 only (the others untouched),
// each computed exactly as the whole fill computes it: bands of rows can be
// filled on several threads.
uint32_t FillPolygonMaskRows(const int32_t* points, int32_t count, Plane8* mask, uint32_t firstRow, uint32_t endRow);

// Signed distance of P from the line through A and B: the same sign on one
// side, 0 on the line, not a number when A and B coincide.
double PointLineDistance(double px, double py, double ax, double ay, double bx, double by);
