/*
 * Builds the row filter of DenoiseLanes.h twice, with 8 lanes for AVX2 and FMA and with 16 for
 * AVX-512, each in its own namespace and target section, and picks one at run time from the
 * processor's features.
 */
#include "engine/DenoiseKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Thread.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace denoise_avx2 {
#define DENOISE_LANES 8
#include "engine/DenoiseLanes.h"
#undef DENOISE_LANES
}  // namespace denoise_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
namespace denoise_avx512 {
#define DENOISE_LANES 16
#include "engine/DenoiseLanes.h"
#undef DENOISE_LANES
}  // namespace denoise_avx512
#pragma GCC pop_options

DenoiseRowKernel FindDenoiseRowKernel(int32_t* lanes) {
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    const int32_t wanted = *lanes;
    *lanes = 0;
    if (wanted != 16 && wanted != 8 && wanted != -1)
        return nullptr;
    // A wanted value of -1 tries 16 lanes, then 8. A request for 16 without avx512f ends in null,
    // not in the 8-lane kernel.
    if (f.avx512f && wanted != 8) {
        *lanes = 16;
        return denoise_avx512::DenoiseRow;
    }
    if (f.avx2 && f.fma && wanted != 16) {
        *lanes = 8;
        return denoise_avx2::DenoiseRow;
    }
    return nullptr;
}

#else

DenoiseRowKernel FindDenoiseRowKernel(int32_t* lanes) {
    *lanes = 0;
    return nullptr;
}

#endif
