/*
 * Compiles one lane-generic kernel body three times, each in its own namespace under its own
 * instruction set, and picks among the results at run time by what the processor reports. Other
 * platforms get an empty set.
 */
#include "engine/X3EnlargeKernels.h"

#include <algorithm>
#include <cstring>

#include "platform/Thread.h"

#if defined(__x86_64__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")
namespace x3_avx2 {
#define X3_LANES 8
#include "engine/X3EnlargeLanes.h"
#undef X3_LANES
}  // namespace x3_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
namespace x3_avx512 {
#define X3_LANES 16
#include "engine/X3EnlargeLanes.h"
#undef X3_LANES
}  // namespace x3_avx512
#pragma GCC pop_options

// Only its post-pass is taken: the other kernels stay free of the 16-bit
// instructions on a processor without them.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2")
namespace x3_avx512bw {
#define X3_LANES 16
#define X3_WITH_BW
#include "engine/X3EnlargeLanes.h"
#undef X3_WITH_BW
#undef X3_LANES
}  // namespace x3_avx512bw
#pragma GCC pop_options

// The tests run from the widest set down, so -1 takes the first that fits. A named width gets that
// set or nothing: 16 on a processor with AVX2 alone returns lanes 0.
X3RowKernels FindX3RowKernels(int32_t lanes) {
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    static const bool bw = __builtin_cpu_supports("avx512bw");
    // Here the two lane counts differ: contrast and refine step by 16 columns, the post-pass by
    // 32.
    if (f.avx512f && bw && (lanes == 32 || lanes == -1))
        return {16, 32, &x3_avx512::ContrastRow, &x3_avx512::RefineRow, &x3_avx512bw::PostRowBw};
    if (f.avx512f && (lanes == 16 || lanes == -1))
        return {16, 16, &x3_avx512::ContrastRow, &x3_avx512::RefineRow, &x3_avx512::PostRow};
    if (f.avx2 && (lanes == 8 || lanes == -1))
        return {8, 8, &x3_avx2::ContrastRow, &x3_avx2::RefineRow, &x3_avx2::PostRow};
    return {};
}

#else

X3RowKernels FindX3RowKernels(int32_t) { return {}; }

#endif
