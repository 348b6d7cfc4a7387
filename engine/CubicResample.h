// The separable cubic resize of the resizer's third method, one direction at
// a time: the planner that merges the weighted source lines of each target
// line, and the transposition between the two passes.
#pragma once

#include <cstdint>
#include <memory>

#include "imagecore/PixelRecords.h"

// One direction of the cubic resize: m lines of `length` u16 values into n
// lines, merging the weighted lines of each output pairwise with 8-bit blends.
// 0 when its scratch cannot be allocated.
int32_t ResampleCubicRows(const uint16_t* source, uint64_t length, uint32_t m, uint16_t* target, uint32_t n);

// The plan of ResampleCubicRows for m lines into n, any range of target lines
// at a time: the same bytes as the whole resize for every line.
class CubicPlanner {
public:
    int32_t Init(uint32_t m, uint32_t n);
    // Target lines t0 .. t1 - 1 read source lines SourceBegin(t0) .. SourceEnd(t1) - 1.
    uint32_t SourceBegin(uint32_t t0) const;
    uint32_t SourceEnd(uint32_t t1) const;
    // Target lines t0 .. t1 - 1 into target (line t at (t - t0) x length),
    // source line k read at source + (k - firstLine) x length.
    int32_t Lines(const uint16_t* source, uint32_t firstLine, uint64_t length, uint16_t* target, uint32_t t0,
                  uint32_t t1) const;

private:
    void Window(uint32_t t, int64_t* first, int64_t* last) const;
    uint32_t m_ = 0, n_ = 0;
    float d_ = 0, e_ = 0, f_ = 0;
    uint64_t maxWindow_ = 0;
    std::unique_ptr<float[]> centres_;
};

// target row j, column i = source row i, column j. The target must hold
// height x width pixels.
void TransposePixels(const Bitmap64* source, Bitmap64* target);
// out = (q x first + r x second) >> 8 over `count` u16 values.
void BlendRows8(uint16_t* out, const uint16_t* first, const uint16_t* second, int32_t q, int32_t r,
                uint64_t count);
