// Noise reduction and haze removal on a 12-megapixel photo-like picture with
// added noise, in megapixels per second at 1 thread and at all threads.
//
// Noise reduction at strength 50 in modes 0, 1 and 2, with and without the
// chroma pass, beside OpenCV's fastNlMeansDenoising (template 5, search 9)
// on the same 16-bit luma and on its 8-bit form (bench/noise_haze.py, when
// python3-opencv is installed).
//
// Haze removal (window 20, strength 50) beside `vips hist_local` with a window
// of the same full-resolution extent (window x long side / 200) on the 8-bit
// picture, when libvips-tools is installed; the vips time is that of the
// command less a `vips copy` of the same files. A plain copy of the 16-bit
// picture shows the memory bound.
//
// The references are bench-only tools, not in scripts/install-deps:
//   apt-get install python3-opencv libvips-tools
//
// Wall seconds and processor seconds: on a busy machine the processor time
// of the one-thread rows is the steadier figure to compare.
//
//   bench_noise_haze             both tables
//   bench_noise_haze --noise     the noise reduction table only
//   bench_noise_haze --haze      the haze removal table only
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlgorithmRun.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/AlgorithmThread.h"
#include "filters/Defog.h"
#include "filters/NoiseReduction.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Thread.h"

namespace {

const std::string kScript = std::string(ORBISCA_SOURCE_DIR) + "/bench/noise_haze.py";
// The system's Python, where Debian's python3-opencv lives.
const std::string kPython = "/usr/bin/python3";
constexpr uint32_t kWidth = 4000, kHeight = 3000;

// Wall and processor seconds of a run. On a busy machine the processor time
// of a one-thread run is the steadier figure.
struct Cost {
    double wall = -1, cpu = -1;
};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The run of `runs` with the least wall time; wall -1 when a run fails.
Cost Measure(const std::function<bool()>& run, int runs) {
    Cost best;
    for (int i = 0; i < runs; ++i) {
        const double c0 = ProcessCpuSeconds();
        const double wall = bench::BestSeconds(run, 1);
        const double cpu = ProcessCpuSeconds() - c0;
        if (wall < 0)
            return {};
        if (best.wall < 0 || wall < best.wall)
            best = {wall, cpu};
    }
    return best;
}

// The two numbers a reference script prints ("wall cpu").
Cost Reference(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return {};
    Cost c;
    const bool got = fscanf(pipe, "%lf %lf", &c.wall, &c.cpu) == 2;
    return pclose(pipe) == 0 && got ? c : Cost{};
}

void PrintRow(const char* threads, const std::string& name, const Cost& c, double mp) {
    if (c.wall > 0)
        std::printf("%-8s %-22s %10.3f %10.3f %10.2f\n", threads, name.c_str(), c.wall, c.cpu, mp / c.wall);
    else
        std::printf("%-8s %-22s %10s %10s %10s\n", threads, name.c_str(), "-", "-", "-");
}

bool WriteFile(const std::string& path, const void* data, size_t bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data, 1, bytes, f) == bytes;
    return fclose(f) == 0 && ok;
}

// The photo with extra noise of about 5 levels in every channel.
bool MakeNoisyPhoto(Bitmap32* photo) {
    if (!bench::MakePhoto(photo, kWidth, kHeight))
        return false;
    uint32_t s = 4242;
    for (size_t i = 0; i < size_t(kWidth) * kHeight * 4; ++i) {
        if (i % 4 == 3)
            continue;
        s = s * 1664525u + 1013904223u;
        const int v = photo->pixels[i] + int((s >> 24) % 11) - 5;
        photo->pixels[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return true;
}

struct Threads {
    const char* name;
    int workers;  // strip workers; the parallel loops follow
    int loops;    // 0: unlimited
};

// Runs `run` with the algorithm thread restarted at the thread count.
Cost Timed(const Threads& t, int runs, const std::function<bool()>& run) {
    theAlgorithmThread.Shutdown();
    theAlgorithmThread.CreateThread(t.workers);
    std::unique_ptr<plat::ParallelismLimit> limit;
    if (t.loops > 0)
        limit = std::make_unique<plat::ParallelismLimit>(t.loops);
    const Cost c = Measure(run, runs);
    theAlgorithmThread.Shutdown();
    return c;
}

const char* kHeader = "%-8s %-22s %10s %10s %10s\n";

int AllThreads() { return CAlgorithmThread::StripWorkerCountFor(plat::ProcessorCount()); }

void BenchNoise(Bitmap64* source, const std::vector<uint16_t>& luma16, const std::vector<uint8_t>& luma8) {
    const double mp = double(kWidth) * kHeight / 1e6;
    const bool opencv = bench::RunProgram({kPython, "-c", "import cv2"});
    const std::string base = "/tmp/bench_noise_haze_" + std::to_string(getpid());
    if (opencv && (!WriteFile(base + ".y16", luma16.data(), luma16.size() * 2) ||
                   !WriteFile(base + ".y8", luma8.data(), luma8.size())))
        return;
    const Threads threads[] = {{"1", 0, 1}, {"all", CAlgorithmThread::kAutomaticWorkers, 0}};
    std::printf("Noise reduction, %u x %u, strength 50 (MP/s)\n", kWidth, kHeight);
    std::printf(kHeader, "threads", "operation", "wall s", "cpu s", "MP/s");
    for (const Threads& t : threads) {
        const int n = t.loops > 0 ? 1 : AllThreads();
        for (uint8_t mode : {1, 0, 2}) {
            for (int32_t chroma : {0, 1}) {
                NoiseReductionParams block;
                block.strength = 50;
                block.mode = mode;
                block.chroma = chroma;
                OwnedBitmap64 target;
                const Cost c = Timed(t, 1, [&] {
                    CNoiseReduction op;
                    double seconds = 0;
                    return bench::RunOnAlgorithmThread(&op, source, &target, &block, &seconds) == 1;
                });
                PrintRow(t.name, "mode " + std::to_string(mode) + (chroma ? " + chroma" : ""), c, mp);
            }
        }
        for (int bits : {16, 8}) {
            const std::string name = std::string("cv2 nlmeans ") + (bits == 16 ? "16-bit" : "8-bit");
            const Cost c = opencv ? Reference(kPython + " " + kScript + " nlmeans " + base + (bits == 16 ? ".y16" : ".y8") +
                                              " " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
                                              std::to_string(bits) + " " + std::to_string(n))
                                  : Cost{};
            PrintRow(t.name, name, c, mp);
        }
    }
    unlink((base + ".y16").c_str());
    unlink((base + ".y8").c_str());
}

void BenchHaze(Bitmap64* source, const Bitmap32& photo) {
    const double mp = double(kWidth) * kHeight / 1e6;
    const bool vips = bench::RunProgram({"vips", "--version"});
    const std::string base = "/tmp/bench_noise_haze_" + std::to_string(getpid());
    const std::string in = base + ".ppm", out = base + ".v";
    if (vips) {
        std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
        const size_t header = ppm.size();
        ppm.resize(header + size_t(kWidth) * kHeight * 3);
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            for (int c = 0; c < 3; ++c)
                ppm[header + i * 3 + c] = char(photo.pixels[i * 4 + 2 - c]);
        if (!WriteFile(in, ppm.data(), ppm.size()))
            return;
    }
    DefogParams block;
    block.window = 20;
    block.strength = 50;
    const std::string window = std::to_string(block.window * int32_t(std::max(kWidth, kHeight)) / kDefogEstimateSide);
    const Threads threads[] = {{"1", 0, 1}, {"all", CAlgorithmThread::kAutomaticWorkers, 0}};
    std::printf("\nHaze removal, %u x %u, window 20, strength 50 (vips hist_local window %s)\n", kWidth, kHeight,
                window.c_str());
    std::printf(kHeader, "threads", "operation", "wall s", "cpu s", "MP/s");
    for (const Threads& t : threads) {
        OwnedBitmap64 target;
        PrintRow(t.name, "haze removal", Timed(t, 2, [&] {
            CDefog op;
            double seconds = 0;
            return bench::RunOnAlgorithmThread(&op, source, &target, &block, &seconds) == 1;
        }), mp);
        OwnedBitmap64 copy;
        copy.CopyFrom(source);
        PrintRow(t.name, "plain copy", Measure([&] { return copy.CopyFrom(source) == 1; }, 5), mp);
        if (!vips) {
            PrintRow(t.name, "vips hist_local", Cost{}, mp);
            continue;
        }
        const std::vector<std::string> env = {"VIPS_CONCURRENCY=" + std::to_string(t.loops > 0 ? 1 : AllThreads())};
        const double withCopy = bench::BestSeconds([&] { return bench::RunProgram({"vips", "copy", in, out}, env); }, 2);
        const double local = bench::BestSeconds(
            [&] { return bench::RunProgram({"vips", "hist_local", in, out, window, window}, env); }, 1);
        if (withCopy < 0 || local < 0) {
            PrintRow(t.name, "vips hist_local", Cost{}, mp);
            continue;
        }
        const double s = local - withCopy;
        std::printf("%-8s %-22s %10.3f %10s %10.2f   (command %.3f s, copy %.3f s)\n", t.name, "vips hist_local", s,
                    "-", mp / s, local, withCopy);
    }
    unlink(in.c_str());
    unlink(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    BuildColourTables();
    bench::ListenForCompletion();
    OwnedBitmap32 photo;
    OwnedBitmap64 source;
    if (!MakeNoisyPhoto(&photo) || !source.FromBitmap32(&photo, kColourModeSrgb))
        return 1;
    if (only != "--haze") {
        // The luma the noise reduction works on, and its 8-bit form.
        OwnedBitmap64 ycc;
        ycc.CopyFrom(&source);
        ycc.ToYCbCr();
        std::vector<uint16_t> luma16(size_t(kWidth) * kHeight);
        std::vector<uint8_t> luma8(luma16.size());
        for (size_t i = 0; i < luma16.size(); ++i) {
            luma16[i] = ycc.pixels[i * 4 + 2];
            luma8[i] = LinearToSrgbTable[luma16[i]];
        }
        BenchNoise(&source, luma16, luma8);
    }
    if (only != "--noise")
        BenchHaze(&source, photo);
    return 0;
}
