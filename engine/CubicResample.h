// The separable cubic resize of the resizer's third method, one direction at
// a time: the planner that merges the weighted source lines of each target
// line, and the transposition between the two passes.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"

// One direction of the cubic resize: m lines of `length` u16 values into n
// lines, merging the weighted lines of each output pairwise with 8-bit blends.
// 0 when its scratch cannot be allocated.
int32_t ResampleCubicRows(const uint16_t* source, uint64_t length, uint32_t m, uint16_t* target, uint32_t n);

// target row j, column i = source row i, column j. The target must hold
// height x width pixels.
void TransposePixels(const Bitmap64* source, Bitmap64* target);
// out = (q x first + r x second) >> 8 over `count` u16 values.
void BlendRows8(uint16_t* out, const uint16_t* first, const uint16_t* second, int32_t q, int32_t r,
                uint64_t count);
