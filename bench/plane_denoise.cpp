// The plane denoiser on a 12-megapixel luma plane: the scalar pixels (the
// reference) beside the AVX2 and AVX-512 rows, at 1 thread and at all, in one
// run, with the largest difference of the vector result against the
// reference and how many pixels differ.
//
//   bench_plane_denoise [width height]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/Denoise.h"
#include "engine/DenoiseKernels.h"
#include "platform/Thread.h"

int main(int argc, char** argv) {
    const uint32_t w = argc > 2 ? uint32_t(std::atoi(argv[1])) : 4000;
    const uint32_t h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 3000;
    OwnedBitmap32 photo;
    OwnedPlane8 luma;
    if (!bench::MakePhoto(&photo, w, h) || !luma.Create(w, h))
        return 1;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        luma.pixels[i] = photo.pixels[i * 4 + 1];

    OwnedPlane8 reference;
    std::printf("plane denoiser, %u x %u, %d processors (machine shared: wall times are noisy, "
                "compare the ratios)\n",
                w, h, plat::ProcessorCount());
    std::printf("%-10s %8s %10s %10s %8s %12s\n", "kernel", "threads", "seconds", "MP/s", "speedup", "max diff");
    for (int threads : {1, 0}) {
        double scalarTime = 0;
        for (int32_t lanes : {0, 8, 16}) {
            int32_t have = lanes;
            if (lanes && !FindDenoiseRowKernel(&have))
                continue;
            plat::ParallelismLimit limit(threads ? threads : plat::ProcessorCount());
            OwnedPlane8 out;
            const double t = bench::BestSeconds(
                [&] {
                    DenoiseParams p;
                    p.lanes = lanes;
                    return NonLocalMeansDenoise(&p, &luma, &out) == 1;
                },
                lanes == 0 ? 1 : 3);
            int worst = 0;
            size_t differing = 0;
            if (lanes == 0) {
                scalarTime = t;
                if (!reference.HasPixels()) {
                    reference.Create(w, h);
                    std::memcpy(reference.pixels, out.pixels, size_t(w) * h);
                }
            } else {
                for (size_t i = 0; i < size_t(w) * h; ++i) {
                    const int d = std::abs(int(out.pixels[i]) - int(reference.pixels[i]));
                    worst = std::max(worst, d);
                    differing += d != 0;
                }
            }
            char diff[48];
            std::snprintf(diff, sizeof diff, "%d (%zu px)", worst, differing);
            std::printf("%-10s %8d %10.3f %10.1f %7.1fx %12s\n",
                        lanes == 0 ? "scalar" : lanes == 8 ? "avx2" : "avx512",
                        threads ? threads : plat::ProcessorCount(), t, w * double(h) / 1e6 / t, scalarTime / t,
                        lanes ? diff : "-");
        }
    }
    return 0;
}
