// Output megapixels per second of the four enlargement modes at 2, 3 and 4
// times for a 1- and a 12-megapixel source, with the time of each step (guide
// with the loading of the models, luma and denoising, pass 1, pass 2, shrink,
// colour merge, grain; in mode 2 pass 1 is the strip pass, in mode 3 the
// bicubic resize) and the
// peak memory of each run beside its goal (1.3 times the result's bytes in
// the working space, 8 per pixel, in MB, plus 200), and each mode's speed as
// a ratio to bicubic (mode 3) at the same size. Every run is a child process
// of its own, so that its peak memory is its own. For modes 0 and 1 the network passes are set beside
// PyTorch's time for the same models on the same plane size
// (tools/nnm/bench_enlarge_torch.py), when PyTorch is installed.
//
//   bench_enlarge_modes            the whole table
//   bench_enlarge_modes --small    the 1-megapixel source only
//   bench_enlarge_modes --against OTHER [runs]
//                                  the 12-megapixel source at 2 and 4 times in
//                                  the guided and network modes, timed by this
//                                  binary and by OTHER (an earlier build of this
//                                  bench, same model files) in turns; best of
//                                  `runs` (3), the spread, and ours over theirs
//   bench_enlarge_modes --one MODE WIDTH HEIGHT SCALE
//                                  one run (the children's form): its total
//                                  and step times in seconds
//   bench_enlarge_modes --photo FILE MODE SCALE
//                                  the same for a photo file, read and
//                                  decoded first: the whole process to set
//                                  beside another program enlarging that file
// ORBISCA_CONV_TRANSFORM=exact in the environment keeps the networks' 3 x 3
// layers on the exact kernels instead of the Winograd form (the children
// inherit it).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/AdvResize.h"
#include "bench/AlgorithmRun.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Text.h"

extern char** environ;

namespace {

const std::string kModels = std::string(ORBISCA_SOURCE_DIR) + "/models/";
const char* kPython = "/usr/bin/python3";

struct Source {
    const char* name;
    uint32_t w, h;
};
const Source kSources[] = {{"1 MP", 1152, 864}, {"12 MP", 4000, 3000}};
const int kScales[] = {2, 3, 4};
const char* kModeNames[] = {"guided", "network", "classic", "bicubic"};

struct Result {
    bool ok = false;
    double total = 0;
    AdvResizeStepTimes steps;
    double peakMiB = 0;
};

// A photo-like picture: smooth gradients with some texture.
void FillSource(Bitmap64* b, uint32_t w, uint32_t h) {
    b->Create(w, h);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t* p = b->Row(y);
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 26) - 32;
            p[0] = uint16_t(std::min(65535, 8000 + int(x * 40000 / w) + n * 40));
            p[1] = uint16_t(std::min(65535, 12000 + int(y * 30000 / h) + int((x / 7 + y / 5) % 3) * 4000));
            p[2] = uint16_t(std::min(65535, 20000 + int((x + y) * 20000 / (w + h)) + n * 60));
            p[3] = 65535;
        }
    }
}

// The child: one enlargement on the algorithm thread with its strip workers,
// as the enlarger page runs it, of a made picture of w x h or, with `photo`,
// of that file decoded into the working space; its step times on stdout.
int RunOne(int mode, uint32_t w, uint32_t h, int scale, const char* photo = nullptr) {
    BuildColourTables();
    Bitmap64 src, dst;
    if (!photo) {
        FillSource(&src, w, h);
    } else {
        Bitmap32 decoded;
        if (decoded.LoadFile(plat::FromUtf8(photo).c_str()) != 1 || src.FromBitmap32(&decoded, kColourModeSrgb) != 1) {
            std::printf("FAILED to read %s\n", photo);
            return 1;
        }
        ReleasePixels(&decoded);
        w = src.width;
        h = src.height;
    }
    AdvResizeParams p;
    p.width = uint16_t(w * scale);
    p.height = uint16_t(h * scale);
    p.mode = uint16_t(mode);
    p.noiseReduction = 1;
    p.grain = 50;
    plat::StrCopy(p.modelFolder, std::size(p.modelFolder), plat::FromUtf8(kModels));
    if (!theAlgorithmThread.CreateThread())
        return 1;
    bench::ListenForCompletion();
    CAdvResize op;
    double total = 0;
    const bool ok = bench::RunOnAlgorithmThread(&op, &src, &dst, &p, &total) == 1;
    theAlgorithmThread.Shutdown();
    if (!ok || dst.width != p.width || dst.height != p.height) {
        std::printf("FAILED\n");
        return 1;
    }
    const AdvResizeStepTimes& s = op.m_times;
    std::printf("RESULT %.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f\n", total, s.guide, s.luma, s.pass1, s.pass2,
                s.shrink, s.merge, s.grain);
    ReleasePixels(&src);
    ReleasePixels(&dst);
    return 0;
}

// Runs argv as a child; its stdout and peak resident memory.
bool Spawn(const std::vector<std::string>& args, std::string* out, double* peakMiB) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    if (peakMiB)
        *peakMiB = double(usage.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result Measure(const std::string& binary, int mode, const Source& s, int scale) {
    Result r;
    std::string out;
    if (!Spawn({binary, "--one", std::to_string(mode), std::to_string(s.w), std::to_string(s.h), std::to_string(scale)},
               &out, &r.peakMiB))
        return r;
    const size_t at = out.find("RESULT ");
    if (at == std::string::npos)
        return r;
    AdvResizeStepTimes& t = r.steps;
    r.ok = std::sscanf(out.c_str() + at, "RESULT %lf %lf %lf %lf %lf %lf %lf %lf", &r.total, &t.guide, &t.luma,
                       &t.pass1, &t.pass2, &t.shrink, &t.merge, &t.grain) == 8;
    return r;
}

bool TorchAvailable() {
    std::string out;
    return Spawn({kPython, "-c", "import torch"}, &out, nullptr);
}

// PyTorch's seconds for the network passes of the mode, or -1.
double TorchPasses(int mode, const Source& s, int scale) {
    const std::string script = std::string(ORBISCA_SOURCE_DIR) + "/tools/nnm/bench_enlarge_torch.py";
    const std::string first = kModels + (mode == 0 ? "SSRNN.nnm" : "enlargenorm.nnm");
    std::string out;
    if (!Spawn({kPython, script, "--model", first, "--second", kModels + "enlargenorm.nnm", "--width",
                std::to_string(s.w), "--height", std::to_string(s.h), "--scale", std::to_string(scale),
                "--repeats", s.w * s.h > 4000000 ? "1" : "3"},
               &out, nullptr))
        return -1;
    int threads = 0;
    double p1 = 0, p2 = 0;
    const size_t at = out.find("torch ");
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "torch %d pass1 %lf pass2 %lf", &threads, &p1, &p2) != 3)
        return -1;
    return p1 + p2;
}

// The whole runs of this build beside an earlier one, alternating so that a
// change in the machine's load falls on both.
int Against(const std::string& self, const std::string& other, int runs) {
    const Source& s = kSources[1];
    std::printf("12 MP source, noise reduction on, grain 50; best of %d runs in turns (spread = worst - best)\n", runs);
    std::printf("earlier build: %s\n\n", other.c_str());
    std::printf("%-6s %-8s %14s %14s %9s %7s\n", "scale", "mode", "earlier s", "ours s", "ours/earl", "goal");
    for (int scale : {2, 4}) {
        for (int mode : {1, 0}) {
            double best[2] = {1e300, 1e300}, worst[2] = {0, 0};
            bool ok = true;
            for (int r = 0; r < runs && ok; ++r)
                for (int which = 0; which < 2 && ok; ++which) {
                    const Result res = Measure(which == 0 ? other : self, mode, s, scale);
                    ok = res.ok;
                    best[which] = std::min(best[which], res.total);
                    worst[which] = std::max(worst[which], res.total);
                }
            if (!ok) {
                std::printf("%-6d %-8s  failed\n", scale, kModeNames[mode]);
                continue;
            }
            const double goal = scale == 2 ? 0.40 : 0.45;
            const double ratio = best[1] / best[0];
            std::printf("%-6d %-8s %7.3f+%-6.3f %7.3f+%-6.3f %8.0f%% %6.0f%% %s\n", scale, kModeNames[mode], best[0],
                        worst[0] - best[0], best[1], worst[1] - best[1], ratio * 100, goal * 100,
                        ratio <= goal ? "met" : "not met");
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--one") == 0)
        return RunOne(std::atoi(argv[2]), uint32_t(std::atoi(argv[3])), uint32_t(std::atoi(argv[4])),
                      std::atoi(argv[5]));
    if (argc == 5 && std::strcmp(argv[1], "--photo") == 0)
        return RunOne(std::atoi(argv[3]), 0, 0, std::atoi(argv[4]), argv[2]);
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return 1;
    self[len] = 0;
    if (argc >= 3 && std::strcmp(argv[1], "--against") == 0)
        return Against(self, argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3);
    const bool torch = TorchAvailable();

    std::printf("Enlargement modes (noise reduction on, grain 50); times in seconds, peak = resident MiB of the run;\n");
    std::printf("x bicubic = output speed relative to bicubic at the same size; torch = PyTorch for the same network passes.\n\n");
    std::printf("%-6s %-5s %-8s %9s %8s %7s %7s %7s %7s %7s %7s %7s %8s %6s %9s %8s\n", "source", "scale", "mode",
                "out MP/s", "total", "guide", "luma", "pass1", "pass2", "shrink", "merge", "grain", "peak", "goal",
                "x bicubic", "torch");
    for (const Source& s : kSources) {
        if (small && s.w * s.h > 2000000)
            continue;
        for (int scale : kScales) {
            Result results[4];
            for (int mode = 3; mode >= 0; --mode)
                results[mode] = Measure(self, mode, s, scale);
            const double outMP = double(s.w) * scale * s.h * scale / 1e6;
            const double goal = 1.3 * outMP * 8 + 200;
            for (int mode = 0; mode < 4; ++mode) {
                const Result& r = results[mode];
                if (!r.ok) {
                    std::printf("%-6s %-5d %-8s  failed\n", s.name, scale, kModeNames[mode]);
                    continue;
                }
                const AdvResizeStepTimes& t = r.steps;
                const double ratio = results[3].ok ? results[3].total / r.total : 0.0;
                std::printf("%-6s %-5d %-8s %9.2f %8.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %8.0f %5.0f%s %9.2f",
                            s.name, scale, kModeNames[mode], outMP / r.total, r.total, t.guide, t.luma, t.pass1,
                            t.pass2, t.shrink, t.merge, t.grain, r.peakMiB, goal, r.peakMiB <= goal ? " " : "!",
                            ratio);
                if (mode <= 1 && torch) {
                    const double tp = TorchPasses(mode, s, scale);
                    if (tp >= 0)
                        std::printf(" %8.3f (ours %.3f, x%.1f)", tp, t.pass1 + t.pass2, tp / (t.pass1 + t.pass2));
                    else
                        std::printf(" %8s", "failed");
                } else if (mode <= 1) {
                    std::printf(" %8s", "no torch");
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
