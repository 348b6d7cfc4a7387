// Throughput of the conversions between 8-bit sRGB and the working space on a
// 24-megapixel picture, against a plain copy of the same bytes in the same
// run (the memory-bandwidth limit). Prints megapixels per second and ratios.
#include "imagecore/ColourPipeline.h"
#include "imagecore/Resample.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace {

// 24.0 megapixels: 96 MB in the 8-bit record at 4 bytes a pixel, 192 MB in the 16-bit one at 8.
constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

// Best of several runs, in seconds.
double Time(int runs, const std::function<void()>& body) {
    // The start value is far above a real time, so the first run replaces it. Keeping the minimum
    // drops runs slowed by other work on the machine.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// A copy of `bytes` split into the same row bands the conversions use.
void CopyBands(uint8_t* dst, const uint8_t* src, uint64_t rowBytes, uint32_t rows) {
    // Each band covers rows y0 up to but not including y1. With 48000 bytes a row, the band 1000
    // to 2000 copies 48,000,000 bytes from offset 48,000,000; rowBytes is 64-bit, so the offsets
    // are too.
    ForEachRowBand(rows, kWidth, [&](uint32_t y0, uint32_t y1) {
        std::memcpy(dst + y0 * rowBytes, src + y0 * rowBytes, (y1 - y0) * rowBytes);
    });
}

// Best times in seconds, not rates; Print turns them into MP/s.
struct Figures {
    double from, to, copy64, copy32;
};

// The order matters: the first conversion fills work, which ToBitmap32 and the 16-bit copy then
// read. The caller allocates all five pictures at full size.
Figures Measure(const Bitmap32& photo, Bitmap64& work, Bitmap32& out, Bitmap64& copy64, Bitmap32& copy32) {
    Figures f;
    const int runs = 5;
    f.from = Time(runs, [&] { work.FromBitmap32(&photo, kColourModeSrgb); });
    f.to = Time(runs, [&] { work.ToBitmap32(&out); });
    f.copy64 = Time(runs, [&] {
        CopyBands(reinterpret_cast<uint8_t*>(copy64.pixels), reinterpret_cast<const uint8_t*>(work.pixels),
                  uint64_t(kWidth) * 8, kHeight);
    });
    f.copy32 = Time(runs, [&] { CopyBands(copy32.pixels, photo.pixels, uint64_t(kWidth) * 4, kHeight); });
    return f;
}

void Print(const char* label, const Figures& f) {
    std::printf("%s\n", label);
    std::printf("  copy of the 16-bit record (%.0f MB)   %8.1f MP/s\n", kMegapixels * 8, kMegapixels / f.copy64);
    std::printf("  copy of the 8-bit record  (%.0f MB)   %8.1f MP/s\n", kMegapixels * 4, kMegapixels / f.copy32);
    // Both conversions are set against the 16-bit copy, the larger of the two. At 0.03 s against
    // 0.02 s this prints 800.0 MP/s and 1.50 x, so a higher factor means slower.
    std::printf("  FromBitmap32 (sRGB in)              %8.1f MP/s   %.2f x the 16-bit copy time\n",
                kMegapixels / f.from, f.from / f.copy64);
    std::printf("  ToBitmap32 (out, error diffusion)   %8.1f MP/s   %.2f x the 16-bit copy time\n",
                kMegapixels / f.to, f.to / f.copy64);
}

}  // namespace

int main() {
    // Done ahead of everything else, which keeps the building of the tables out of the timed
    // conversions.
    BuildColourTables();
    Bitmap32 photo, out, copy32;
    Bitmap64 work, copy64;
    if (!photo.Create(kWidth, kHeight) || !out.Create(kWidth, kHeight) || !copy32.Create(kWidth, kHeight) ||
        !work.Create(kWidth, kHeight) || !copy64.Create(kWidth, kHeight)) {
        std::printf("cannot allocate the pictures\n");
        return 1;
    }
    // Smooth gradients with noise: a photo-like spread of values.
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = photo.pixels + (uint64_t(y) * kWidth + x) * 4;
            // The gradient gives the slow change and the random 0 to 7 the noise: at x = 3000 the
            // first channel is 127 to 134. The generator has a fixed seed, so the picture is the
            // same in each run of the program.
            p[0] = uint8_t(x * 255 / kWidth + rng() % 8);
            p[1] = uint8_t(y * 255 / kHeight + rng() % 8);
            p[2] = uint8_t((x + y) * 127 / (kWidth + kHeight) + rng() % 8);
            p[3] = 255;
        }
    std::memset(work.pixels, 0, work.byteSize);  // touch every page before timing
    std::memset(out.pixels, 0, out.byteSize);
    std::memset(copy64.pixels, 0, copy64.byteSize);
    std::memset(copy32.pixels, 0, copy32.byteSize);

    std::printf("colour pipeline, %u x %u (%.0f MP), %d processors, best of 5\n", kWidth, kHeight, kMegapixels,
                plat::ProcessorCount());
    Print("all threads:", Measure(photo, work, out, copy64, copy32));
    {
        // The limit lasts as long as this object, so the block confines it to the second
        // measurement.
        plat::ParallelismLimit one(1);
        Print("one thread:", Measure(photo, work, out, copy64, copy32));
    }
    for (auto* b : {&photo, &out, &copy32})
        ReleasePixels(b);
    ReleasePixels(&work);
    ReleasePixels(&copy64);
    return 0;
}
