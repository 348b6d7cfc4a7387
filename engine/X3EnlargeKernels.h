// Vector row kernels of the three-times enlarger's block refinement and
// directional post-pass. Each gives every byte the plain per-pixel code gives:
// the same integer arithmetic and the same float operations in the same order
// (built without fused multiply-add).
#pragma once

#include <cstdint>

// Contrast weight and 3 x 3 mean of columns x0 .. x1 - 1 of one row, all with
// a 1-pixel border; (x1 - x0) is a multiple of the kernel's lanes.
struct ContrastRowArgs {
    const uint16_t* row;  // channel row y; rows y - 1 and y + 1 at -w and +w
    int64_t w;
    float* weight;        // row y of the weights
    int32_t* mean;        // row y of the means
    int64_t x0, x1;
};

// Refined 3 x 3 blocks of columns x0 .. x1 - 1 of one row, all with a
// 2-pixel border; (x1 - x0) is a multiple of the kernel's lanes.
struct RefineRowArgs {
    const uint16_t* row;   // channel row y; rows y - 1 and y + 1 at -w and +w
    const uint16_t* map;   // edge map row y, same stride
    const float* weight;   // weights row y, same stride
    const int32_t* mean;   // means row y, same stride
    int64_t w;
    uint16_t* sub;         // sub-pixel row 3y; block x starts at sub + 3x
    int64_t sw;            // sub-pixel stride
    int64_t x0, x1;
};

// The post-pass over sub-pixel columns x0 .. x1 - 1 of `rows` sub-pixel rows
// y .. y + rows - 1 of one pixel row, all with a 4-sub-pixel border;
// (x1 - x0) is a multiple of the kernel's lanes.
struct PostRowArgs {
    const uint16_t* copy;  // sub-pixel row y of the plane read, stride sw
    const uint16_t* map;   // edge map row y / 3
    uint16_t* out;         // sub-pixel row y of the plane written
    int64_t sw;
    int32_t firstMod3;     // y mod 3
    int32_t rows;          // 1 .. 3
    int64_t x0, x1;
};

// The post-pass reads of each direction code, in sub-pixels around x, y.
// A read of the copy: one sub-pixel, the mean of two (>> 1), or three
// quarters of the first and one of the second (>> 2).
struct SubRead {
    int8_t x1, y1, x2, y2;
    int8_t kind;  // 0 single, 1 half, 2 three quarters
};
struct PostCode {
    SubRead a, b, f1, f2;
};
inline constexpr SubRead PostS(int x, int y) { return {int8_t(x), int8_t(y), 0, 0, 0}; }
inline constexpr SubRead PostH(int x1, int y1, int x2, int y2) { return {int8_t(x1), int8_t(y1), int8_t(x2), int8_t(y2), 1}; }
inline constexpr SubRead PostQ(int x1, int y1, int x2, int y2) { return {int8_t(x1), int8_t(y1), int8_t(x2), int8_t(y2), 2}; }

inline constexpr PostCode kPost[16] = {
    {PostS(1, 0), PostS(-1, 0), PostS(-2, 0), PostS(2, 0)},
    {PostQ(1, 0, 1, -1), PostQ(-1, 0, -1, 1), PostH(-2, 1, -2, 0), PostH(2, -1, 2, 0)},
    {PostH(1, -1, 1, 0), PostH(-1, 1, -1, 0), PostS(-2, 1), PostS(2, -1)},
    {PostQ(1, -1, 1, 0), PostQ(-1, 1, -1, 0), PostH(-2, 2, -2, 1), PostH(2, -1, 2, -2)},
    {PostS(1, -1), PostS(-1, 1), PostS(-1, 1), PostS(1, -1)},
    {PostQ(1, -1, 0, -1), PostQ(-1, 1, 0, 1), PostH(1, -2, 2, -2), PostH(-2, 2, -1, 2)},
    {PostH(1, -1, 0, -1), PostH(-1, 1, 0, 1), PostS(1, -2), PostS(-1, 2)},
    {PostQ(0, -1, 1, -1), PostQ(0, 1, -1, 1), PostH(1, -2, 0, -2), PostH(-1, 2, 0, 2)},
    {PostS(0, 1), PostS(0, -1), PostS(0, -2), PostS(0, 2)},
    {PostQ(0, 1, 1, 1), PostQ(0, -1, -1, -1), PostH(0, -2, -1, -2), PostH(1, 2, 0, 2)},
    {PostH(1, 1, 0, 1), PostH(-1, -1, 0, -1), PostS(-1, -2), PostS(1, 2)},
    {PostQ(1, 1, 0, 1), PostQ(-1, -1, 0, -1), PostH(-1, -2, -2, -2), PostH(2, 2, 1, 2)},
    {PostS(1, 1), PostS(-1, -1), PostS(-1, -1), PostS(1, 1)},
    {PostQ(1, 1, 1, 0), PostQ(-1, -1, -1, 0), PostH(-2, -2, -2, -1), PostH(2, 2, 2, 1)},
    {PostH(1, 1, 1, 0), PostH(-1, -1, -1, 0), PostS(-2, -1), PostS(2, 1)},
    {PostQ(1, 0, 1, 1), PostQ(-1, 0, -1, -1), PostH(-2, 0, -2, -1), PostH(2, 0, 2, 1)},
};

struct X3RowKernels {
    int32_t lanes = 0;      // of contrast and refine; 0: none (the per-pixel code runs)
    int32_t postLanes = 0;  // of post
    void (*contrast)(const ContrastRowArgs&) = nullptr;
    void (*refine)(const RefineRowArgs&) = nullptr;
    void (*post)(const PostRowArgs&) = nullptr;
};

// The kernels of `lanes` lanes (8 AVX2, 16 AVX-512, 32 AVX-512 with the
// 16-bit post-pass, -1 the widest this processor runs); lanes 0 when none fits.
X3RowKernels FindX3RowKernels(int32_t lanes);
