// The plane denoiser on a 12-megapixel luma plane, in one run:
// 1. speed: the scalar pixels (the reference) beside the AVX2 and AVX-512
//    rows, at 1 thread and at all, each as best / median / worst of several
//    runs, with the ratios to the reference's best and median;
// 2. fidelity: the largest difference of each vector kernel against the
//    reference, and how many pixels differ, on noisy, flat and edge planes at
//    the full size and at an odd size.
//
//   bench_plane_denoise [width height]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/PhotoPicture.h"
#include "engine/Denoise.h"
#include "engine/DenoiseKernels.h"
#include "platform/Thread.h"

namespace {

const char* KernelName(int32_t lanes) {
    return lanes == 0 ? "scalar" : lanes == 8 ? "avx2" : "avx512";
}

// The lanes this processor runs: 0 always, then 8 and 16 where present.
std::vector<int32_t> Kernels() {
    std::vector<int32_t> kernels{0};
    for (int32_t lanes : {8, 16}) {
        int32_t have = lanes;
        if (FindDenoiseRowKernel(&have))
            kernels.push_back(lanes);
    }
    return kernels;
}

bool Denoise(const Plane8& source, OwnedPlane8* out, int32_t lanes) {
    DenoiseParams p;
    p.lanes = lanes;
    return NonLocalMeansDenoise(&p, &source, out) == 1;
}

// Sorted seconds of `runs` runs.
std::vector<double> Times(const Plane8& source, int32_t lanes, int runs) {
    std::vector<double> t;
    OwnedPlane8 out;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!Denoise(source, &out, lanes))
            return {};
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t;
}

uint32_t Next(uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed >> 16;
}

// Test planes: "noisy" the photo's green with strong noise, "flat" a sky-like
// level with faint noise, "edges" blocks of dark and light with mild noise.
bool MakePlane(OwnedPlane8* plane, const char* kind, uint32_t w, uint32_t h) {
    OwnedBitmap32 photo;
    if (!plane->Create(w, h) || (kind[0] == 'n' && !bench::MakePhoto(&photo, w, h)))
        return false;
    uint32_t seed = w * 7 + h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            int v;
            if (kind[0] == 'n')
                v = photo.pixels[(size_t(y) * w + x) * 4 + 1] + int(Next(&seed) % 49) - 24;
            else if (kind[0] == 'f')
                v = 140 + int(Next(&seed) % 7) - 3;
            else
                v = (((x / 7) + (y / 5)) & 1 ? 230 : 20) + int(Next(&seed) % 11) - 5;
            plane->pixels[size_t(y) * w + x] = uint8_t(std::clamp(v, 0, 255));
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t w = argc > 2 ? uint32_t(std::atoi(argv[1])) : 4000;
    const uint32_t h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 3000;
    if (w == 0 || h == 0)
        return 1;
    OwnedBitmap32 photo;
    OwnedPlane8 luma;
    if (!bench::MakePhoto(&photo, w, h) || !luma.Create(w, h))
        return 1;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        luma.pixels[i] = photo.pixels[i * 4 + 1];
    const std::vector<int32_t> kernels = Kernels();
    const int all = plat::ProcessorCount();

    std::printf("plane denoiser, %u x %u photo plane, %d processors (machine shared: compare the ratios)\n", w, h,
                all);
    std::printf("%-8s %7s %5s %9s %9s %9s %9s %10s %10s\n", "kernel", "threads", "runs", "best s", "median s",
                "worst s", "MP/s", "x best", "x median");
    for (int threads : {1, all}) {
        plat::ParallelismLimit limit(threads);
        std::vector<double> reference;
        for (int32_t lanes : kernels) {
            // The reference takes seconds a run: fewer runs of it.
            const int runs = lanes == 0 ? (threads == 1 ? 2 : 3) : 7;
            const std::vector<double> t = Times(luma, lanes, runs);
            if (t.empty())
                return 1;
            if (lanes == 0)
                reference = t;
            const double median = t[t.size() / 2], refMedian = reference[reference.size() / 2];
            std::printf("%-8s %7d %5d %9.3f %9.3f %9.3f %9.1f %9.1fx %9.1fx\n", KernelName(lanes), threads, runs,
                        t.front(), median, t.back(), w * double(h) / 1e6 / t.front(), reference.front() / t.front(),
                        refMedian / median);
        }
    }

    std::printf("\nlargest difference against the scalar reference (all threads)\n");
    std::printf("%-8s %-13s %-8s %8s %14s\n", "plane", "size", "kernel", "max diff", "pixels differ");
    const uint32_t sizes[2][2] = {{w, h}, {w | 1, (h - 1) | 1}};  // then odd width and height
    for (const auto& size : sizes)
        for (const char* kind : {"noisy", "flat", "edges"}) {
            OwnedPlane8 plane, reference;
            if (!MakePlane(&plane, kind, size[0], size[1]) || !Denoise(plane, &reference, 0))
                return 1;
            for (int32_t lanes : kernels) {
                if (lanes == 0)
                    continue;
                OwnedPlane8 out;
                if (!Denoise(plane, &out, lanes))
                    return 1;
                int worst = 0;
                size_t differing = 0;
                for (size_t i = 0; i < size_t(size[0]) * size[1]; ++i) {
                    const int d = std::abs(int(out.pixels[i]) - int(reference.pixels[i]));
                    worst = std::max(worst, d);
                    differing += d != 0;
                }
                char dims[32];
                std::snprintf(dims, sizeof dims, "%u x %u", size[0], size[1]);
                std::printf("%-8s %-13s %-8s %8d %14zu\n", kind, dims, KernelName(lanes), worst, differing);
            }
        }
    return 0;
}
