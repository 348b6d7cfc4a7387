// The colour merge of the network enlargement (the enlarged luma with the
// chroma of a bilinear enlargement) and the grain, on a 12-megapixel target
// enlarged 2x from its source, at 1 thread and at all. The machine may be
// shared: compare figures printed by one run.
//
//   bench_colour_merge [source-width source-height [factor]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/AdvResize.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Thread.h"

int main(int argc, char** argv) {
    const uint32_t w = argc > 2 ? uint32_t(std::atoi(argv[1])) : 2000;
    const uint32_t h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 1500;
    const uint32_t f = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[3]))) : 2;
    BuildColourTables();
    OwnedBitmap32 photo, big;
    OwnedBitmap64 source, target;
    OwnedPlane8 luma;
    if (!bench::MakePhoto(&photo, w, h) || !bench::MakePhoto(&big, f * w, f * h) || !source.FromBitmap32(&photo, 0) ||
        !luma.Create(f * w, f * h))
        return 1;
    for (size_t i = 0; i < size_t(f) * f * w * h; ++i)
        luma.pixels[i] = big.pixels[i * 4 + 1];
    std::printf("colour merge and grain, %u x %u to %u x %u (shared machine: compare within the run)\n", w, h, f * w,
                f * h);
    for (int threads : {1, plat::ProcessorCount()}) {
        plat::ParallelismLimit limit(threads);
        const double merge = bench::BestSeconds([&] { return MergeLumaWithColour(&luma, &source, &target) == 1; }, 3);
        const double grain = bench::BestSeconds([&] { return ApplyGrain(&target, 40) == 1; }, 3);
        // A digest of the merged and grained pixels: equal across versions of
        // the code when the results are.
        uint64_t digest = 1469598103934665603ull;
        for (size_t i = 0; i < size_t(target.width) * target.height * 4; ++i)
            digest = (digest ^ target.pixels[i]) * 1099511628211ull;
        std::printf("threads %2d   merge %8.1f ms   grain %8.1f ms   digest %016llx\n", threads, merge * 1000,
                    grain * 1000, (unsigned long long)digest);
    }
    return 0;
}
