// Inpainting and halftone removal.
//
// Inpainting of a 12-megapixel photo-like picture with a 200 x 200 and a
// 600 x 60 stroke at patch sizes 8, 16 and 32: seconds per stroke and hole
// megapixels per second, beside OpenCV's cv2.inpaint (fast marching, a
// cheaper diffusion fill) on the same mask when python3-opencv is installed.
//
// Halftone removal in megapixels per second with 1 strip worker and with all,
// with the transform's share of the time; our 512-point FFT over 512 rows and
// our 2-D cosine transform of a 256 x 256 tile (forward and back) beside
// scipy's fft.fft and fft.dctn / idctn (bench/repair_filters.py) when
// python3-scipy is installed.
//
//   bench_repair_filters                 both tables
//   bench_repair_filters --inpainting    the inpainting table only
//   bench_repair_filters --halftone      the halftone table only
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/AlgorithmRun.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/AlgorithmThread.h"
#include "filters/Descreen.h"
#include "filters/Inpainting.h"
#include "imagecore/ColourPipeline.h"

namespace {

const std::string kScript = std::string(ORBISCA_SOURCE_DIR) + "/bench/repair_filters.py";
// The system's Python, where Debian's python3-opencv and python3-scipy live.
const std::string kPython = "/usr/bin/python3";

// The lines a program prints; empty when it cannot run or fails.
std::vector<double> Numbers(const std::string& command) {
    std::vector<double> out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    char line[128];
    while (fgets(line, sizeof line, pipe))
        out.push_back(std::atof(line));
    if (pclose(pipe) != 0)
        out.clear();
    return out;
}

bool HasPython(const char* module) { return bench::RunProgram({kPython, "-c", std::string("import ") + module}); }

struct Stroke {
    const char* name;
    uint32_t left, top, width, height;
};

void WriteRaw(const std::string& path, const void* data, size_t bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(data, 1, bytes, f);
        fclose(f);
    }
}

void BenchInpainting() {
    const uint32_t w = 4000, h = 3000;
    OwnedBitmap32 photo;
    OwnedBitmap64 source;
    if (!bench::MakePhoto(&photo, w, h) || !source.FromBitmap32(&photo, kColourModeSrgb))
        return;
    const Stroke strokes[] = {{"200 x 200", 1700, 1300, 200, 200}, {"600 x 60", 1500, 2000, 600, 60}};
    const bool opencv = HasPython("cv2");
    std::printf("Inpainting, 12 MP picture\n");
    std::printf("%-10s %6s %10s %12s %14s\n", "stroke", "patch", "seconds", "hole MP/s", "cv2.inpaint s");
    for (const Stroke& s : strokes) {
        OwnedPlane8 mask;
        mask.Create(w, h);
        std::memset(mask.pixels, 0, size_t(w) * h);
        for (uint32_t y = s.top; y < s.top + s.height; ++y)
            std::memset(mask.Row(y) + s.left, 255, s.width);
        double reference = -1;
        if (opencv) {
            std::vector<uint8_t> bgr(size_t(w) * h * 3);
            for (size_t i = 0; i < size_t(w) * h; ++i)
                std::memcpy(&bgr[i * 3], photo.pixels + i * 4, 3);
            const std::string dir = "/tmp/bench_repair_" + std::to_string(getpid());
            WriteRaw(dir + ".bgr", bgr.data(), bgr.size());
            WriteRaw(dir + ".mask", mask.pixels, size_t(w) * h);
            const auto n = Numbers(kPython + " " + kScript + " inpaint " + dir + ".bgr " + dir + ".mask " +
                                   std::to_string(w) + " " + std::to_string(h));
            if (!n.empty())
                reference = n[0];
            unlink((dir + ".bgr").c_str());
            unlink((dir + ".mask").c_str());
        }
        for (int32_t patch : {8, 16, 32}) {
            OwnedBitmap64 target;
            const double seconds = bench::BestSeconds(
                [&] {
                    InpaintingParams block;
                    block.mask = &mask;
                    block.patchSize = patch;
                    CImageInpainting op;
                    op.m_pSource = &source;
                    op.m_pTarget = &target;
                    op.m_pParams = &block;
                    return op.Run() == 1;
                },
                1);
            const double hole = double(s.width) * s.height / 1e6;
            std::printf("%-10s %6d %10.3f %12.3f", s.name, patch, seconds, hole / seconds);
            if (reference >= 0)
                std::printf(" %14.3f\n", reference);
            else
                std::printf(" %14s\n", "-");
        }
    }
}

void BenchDescreen() {
    const uint32_t w = 3000, h = 2000;
    OwnedBitmap32 photo;
    OwnedBitmap64 source;
    if (!bench::MakePhoto(&photo, w, h) || !source.FromBitmap32(&photo, kColourModeSrgb))
        return;
    bench::ListenForCompletion();
    DescreenParams block;
    block.range = 0;
    block.strength = 60;
    std::printf("\nHalftone removal, %u x %u\n", w, h);
    std::printf("%-8s %10s %8s\n", "workers", "seconds", "MP/s");
    double single = 0;
    for (int workers : {0, CAlgorithmThread::kAutomaticWorkers}) {
        theAlgorithmThread.Shutdown();
        theAlgorithmThread.CreateThread(workers);
        const size_t count = theAlgorithmThread.StripWorkerCount();
        double best = 1e300;
        for (int run = 0; run < 2; ++run) {
            OwnedBitmap64 target;
            CDescreen op;
            double seconds = 0;
            if (bench::RunOnAlgorithmThread(&op, &source, &target, &block, &seconds) != 1)
                return;
            best = std::min(best, seconds);
        }
        if (workers == 0)
            single = best;
        std::printf("%-8zu %10.3f %8.2f\n", count ? count : 1, best, double(w) * h / 1e6 / best);
    }
    theAlgorithmThread.Shutdown();

    // The transform's share: every tile takes three planes forward and back.
    DctPlane plane;
    plane.Create(8);
    std::mt19937 rng(1);
    for (int32_t i = 0; i < 256 * 256; ++i)
        plane.values[i] = rng() % 256;
    const double tileTransform = bench::BestSeconds(
        [&] {
            plane.Transform(true);
            plane.Transform(false);
            return true;
        },
        20);
    const uint64_t strips = h <= 256 ? 1 : (h + 191) / 192;
    const uint64_t tiles = strips * ((w + 191) / 192);
    std::printf("transform share at 1 worker: %.0f %% (%llu tiles x 3 planes x %.2f ms)\n",
                100.0 * tiles * 3 * tileTransform / single, (unsigned long long)tiles, tileTransform * 1e3);

    std::vector<FftComplex> rows(512 * 512);
    for (auto& c : rows)
        c = {double(rng() % 1000), double(rng() % 1000)};
    std::vector<FftComplex> out(512);
    const double fft = bench::BestSeconds(
        [&] {
            for (int r = 0; r < 512; ++r)
                ComplexFft(&rows[size_t(r) * 512], out.data(), 9);
            return true;
        },
        20);
    std::printf("\n%-34s %10s %10s %8s\n", "one thread", "ours ms", "scipy ms", "ratio");
    std::vector<double> scipy;
    if (HasPython("scipy.fft"))
        scipy = Numbers(kPython + " " + kScript + " fft");
    const auto row = [&](const char* name, double ours, size_t k) {
        if (scipy.size() > k)
            std::printf("%-34s %10.2f %10.2f %8.2f\n", name, ours * 1e3, scipy[k] * 1e3, ours / scipy[k]);
        else
            std::printf("%-34s %10.2f %10s %8s\n", name, ours * 1e3, "-", "-");
    };
    row("512 rows of 512-point FFT", fft, 0);
    row("256 x 256 tile DCT, forward+back", tileTransform, 1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    BuildColourTables();
    if (only != "--halftone")
        BenchInpainting();
    if (only != "--inpainting")
        BenchDescreen();
    return 0;
}
