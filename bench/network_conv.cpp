// The network layers the enlargement networks spend their time in, beside
// PyTorch's same layers (tools/nnm/bench_torch.py, run from here when
// /usr/bin/python3 has torch), at one thread and at all threads:
// - the peak: the clock measured by a chain of dependent adds, times the
//   vector multiply-adds a cycle measured by independent chains, times the
//   lanes; the convolutions' share of it for the threads they ran on, and of
//   the processor time they got (the mean over the passes, of every thread:
//   on a shared machine the threads get less than whole processors);
// - conv: one 3 x 3 convolution of 32 to 32 channels over a 135 x 135 tile,
//   and conv16, the same at 16 -> 16 channels (the layers of the second-pass
//   net), for every kernel (the reference dot product and the vector
//   kernels), exact and in the Winograd forms F(2,3), F(4,3) and F(6,3), with each
//   kernel's ratio to the reference; a Winograd form is counted in the
//   multiply-adds of the exact convolution it replaces;
// - net16: the shipped second-pass net (models/enlargenorm.nnm) on the input
//   of a 126-pixel tile, as the enlarger runs it;
// - the same net over a 1200 x 900 plane, tile by tile with each layer split
//   over the threads, in the tiles of 120 to 130 pixels and in those its cost
//   model picks, and as the enlarger runs it (each thread whole tiles, or
//   the chosen tiles with their layers and their rows split: "split");
// - deconv (stride 3, kernel 5, 32 -> 9 channels, 64 x 64 input), shuffle
//   (by 2, 32 channels), residual (two 3 x 3 32-channel convolutions and
//   the skip) and lines (1 x 5 then 5 x 1, 32 -> 32), with the fastest kernel.
// Figures are GFLOP/s of useful multiply-adds (2 per multiply-add), the
// shuffle's GB/s of bytes read and written. Past the conv tables the layers
// run as the program runs them (the fastest kernel, Winograd where it pays).
#include <immintrin.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/AdvResize.h"
#include "engine/network/ConvLayer.h"
#include "engine/network/DeconvLayer.h"
#include "engine/network/ElementLayers.h"
#include "engine/network/LineConv.h"
#include "engine/network/NestedLayers.h"
#include "engine/network/Network.h"
#include "platform/Thread.h"

namespace {

constexpr int kTile = 135, kIn = 32, kOut = 32, kK = 3;
constexpr int kDeconvTile = 64, kDeconvOut = 9, kDeconvK = 5, kDeconvStride = 3;
constexpr int kLine = 5;
constexpr int kNetTile = 126 + 18;  // a tile of the enlarger and the net's margin

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const char* KernelName(int32_t kind) {
    switch (kind) {
    case kNNKernelAvx2:
        return "avx2";
    case kNNKernelAvx512:
        return "avx512f";
    default:
        return "reference";
    }
}

// The clock while this thread runs: a chain of dependent adds takes one
// cycle an add. The fastest of many short tries: the machine is shared, and
// a try that lost the processor for a while is slower.
double ClockGHz() {
    using clock = std::chrono::steady_clock;
    double best = 0.0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const uint64_t n = 1000000;
        uint64_t x = 0;
        auto t0 = clock::now();
        for (uint64_t i = 0; i < n; ++i)
            asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(x));
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        best = std::max(best, 8.0 * double(n) / s / 1e9);
    }
    return best;
}

struct KernelRun {
    int32_t kernel;
    int32_t transform;
};

std::string RunName(const KernelRun& run) {
    std::string name = KernelName(run.kernel);
    if (run.transform == kNNTransformF2)
        name += " F(2,3)";
    else if (run.transform == kNNTransformF4)
        name += " F(4,3)";
    else if (run.transform == kNNTransformF6)
        name += " F(6,3)";
    return name;
}

// Vector multiply-adds a second on this thread: twelve independent chains,
// more than the units' latency times their count. The fastest of many tries.
#define NN_FMA_RATE(V, LANES, SET1, FMA, ADD, STORE)                                    \
    using clock = std::chrono::steady_clock;                                           \
    double best = 0.0;                                                                 \
    for (int attempt = 0; attempt < 40; ++attempt) {                                   \
        V acc[12];                                                                     \
        _Pragma("GCC unroll 12") for (int j = 0; j < 12; ++j)                          \
            acc[j] = SET1(0.001f * float(j));                                          \
        const V scale = SET1(0.999f), step = SET1(0.001f);                             \
        const uint64_t n = 300000;                                                     \
        auto t0 = clock::now();                                                        \
        for (uint64_t i = 0; i < n; ++i)                                               \
            _Pragma("GCC unroll 12") for (int j = 0; j < 12; ++j)                      \
                acc[j] = FMA(acc[j], scale, step);                                     \
        const double s = std::chrono::duration<double>(clock::now() - t0).count();     \
        _Pragma("GCC unroll 12") for (int j = 1; j < 12; ++j)                          \
            acc[0] = ADD(acc[0], acc[j]);                                              \
        float sink[LANES];                                                             \
        STORE(sink, acc[0]);                                                           \
        if (sink[0] == 12345.0f)                                                       \
            std::printf(" ");                                                          \
        best = std::max(best, 12.0 * LANES * double(n) / s / 1e9);                     \
    }                                                                                  \
    return best;

__attribute__((target("avx512f"))) double FmaRate512() {
    NN_FMA_RATE(__m512, 16, _mm512_set1_ps, _mm512_fmadd_ps, _mm512_add_ps, _mm512_storeu_ps)
}

__attribute__((target("avx2,fma"))) double FmaRate256() {
    NN_FMA_RATE(__m256, 8, _mm256_set1_ps, _mm256_fmadd_ps, _mm256_add_ps, _mm256_storeu_ps)
}
#undef NN_FMA_RATE

// The clock /proc/cpuinfo gives (under a hypervisor often the nominal one).
double CpuinfoMHz() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    double mhz = 0.0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "cpu MHz : %lf", &mhz) == 1)
            break;
    if (f)
        std::fclose(f);
    return mhz;
}

// Fastest pass, after a warm-up, over at least `minSeconds`: the machine is
// shared, and the fastest pass is the one least disturbed.
// The processor time of the whole process so far (every thread), seconds.
double ProcessSeconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double TimePass(CNNetwork& net, CNNImage& input, double minSeconds, double* cpuPerPass = nullptr) {
    using clock = std::chrono::steady_clock;
    net.Forward(&input);
    std::vector<double> times;
    auto start = clock::now();
    const double cpu0 = ProcessSeconds();
    while (times.size() < 5 || std::chrono::duration<double>(clock::now() - start).count() < minSeconds) {
        auto t0 = clock::now();
        if (!net.Forward(&input)) {
            std::fprintf(stderr, "forward pass failed\n");
            return 0.0;
        }
        times.push_back(std::chrono::duration<double>(clock::now() - t0).count());
    }
    if (cpuPerPass)
        *cpuPerPass = (ProcessSeconds() - cpu0) / double(times.size());
    return *std::min_element(times.begin(), times.end());
}

std::mt19937 gen(1);

template <typename Node>
void Randomise(std::vector<std::unique_ptr<Node>>& nodes, float scale) {
    std::uniform_real_distribution<float> d(-scale, scale);
    for (auto& node : nodes) {
        for (float& w : node->weights)
            w = d(gen);
        node->bias = d(gen);
        node->activationParam = 0.2f;
    }
}

bool AddConv(CNNetwork& net, int n, int k, int in, int kind) {
    auto* conv = static_cast<CConvLayer*>(net.AddLayer(kNNConv));
    if (!conv || !conv->InitNodes(n, k, in, 1, kind))
        return false;
    Randomise(conv->nodes, 0.06f);
    return conv->PrepareWeightTables();
}

bool AddLine(CNNetwork& net, bool horizontal) {
    auto* line = static_cast<CLineConv*>(net.AddLayer(kNNLineConv));
    if (!line || !line->InitNodes(horizontal, kIn, kLine, kIn, 3))
        return false;
    Randomise(line->nodes, 0.06f);
    return line->PrepareWeightTables();
}

struct Row {
    const char* name;
    CNNetwork net;
    CNNImage input;
    double work;  // floating-point operations, or bytes for the shuffle
    const char* unit;
};

bool Fill(CNNImage& t, int w, int h, int c) {
    if (!t.Create(w, h, c))
        return false;
    std::uniform_real_distribution<float> v(0.0f, 1.0f);
    for (int64_t i = 0; i < int64_t(t.byteSize) / 4; ++i)
        t.data[i] = v(gen);
    return true;
}

bool Build(std::vector<std::unique_ptr<Row>>& rows) {
    auto add = [&](const char* name, double work, const char* unit) {
        rows.push_back(std::make_unique<Row>());
        rows.back()->name = name;
        rows.back()->work = work;
        rows.back()->unit = unit;
        return rows.back().get();
    };
    const int out = kTile - kK + 1;
    Row* conv = add("conv", 2.0 * out * out * kOut * kK * kK * kIn, "GFLOP/s");
    if (!AddConv(conv->net, kOut, kK, kIn, 3) || !Fill(conv->input, kTile, kTile, kIn))
        return false;

    // The narrow layers of the second-pass network.
    constexpr int kNarrow = 16;
    Row* conv16 = add("conv16", 2.0 * out * out * kNarrow * kK * kK * kNarrow, "GFLOP/s");
    if (!AddConv(conv16->net, kNarrow, kK, kNarrow, 3) || !Fill(conv16->input, kTile, kTile, kNarrow))
        return false;

    // The shipped second-pass net on the input of a 126-pixel tile; its
    // work is counted from the layers' outputs after a pass.
    Row* net16 = add("net16", 0.0, "GFLOP/s");
    if (!net16->net.LoadFile(U16(std::string(ORBISCA_SOURCE_DIR) + "/models/enlargenorm.nnm")) ||
        !Fill(net16->input, kNetTile, kNetTile, net16->net.GetInputChannels()) || !net16->net.Forward(&net16->input))
        return false;
    for (const auto& layer : net16->net.layers)
        if (const auto* c = dynamic_cast<const CConvLayer*>(layer.get()))
            net16->work += 2.0 * c->output.width * c->output.height * c->nodeCount * c->k * c->k * c->in;

    Row* deconv = add("deconv", 2.0 * kDeconvTile * kDeconvTile * kDeconvK * kDeconvK * kDeconvOut * kIn, "GFLOP/s");
    auto* d = static_cast<CDeconvLayer*>(deconv->net.AddLayer(kNNDeconv));
    if (!d || !d->InitStride(kDeconvOut, kDeconvK, kIn, kDeconvStride, 3))
        return false;
    Randomise(d->nodes, 0.06f);
    if (!d->PrepareWeightTables() || !Fill(deconv->input, kDeconvTile, kDeconvTile, kIn))
        return false;

    Row* shuffle = add("shuffle", 2.0 * kTile * kTile * kIn * 4, "GB/s");
    auto* s = static_cast<CShuffleLayer*>(shuffle->net.AddLayer(kNNShuffle));
    if (!s || !Fill(shuffle->input, kTile, kTile, kIn))
        return false;
    s->factor = 2;

    Row* residual = add("residual", 2.0 * kIn * kIn * kK * kK * (double(kTile - 2) * (kTile - 2) +
                                                                  double(kTile - 4) * (kTile - 4)), "GFLOP/s");
    auto* r = static_cast<CResnetLayer*>(residual->net.AddLayer(kNNResnet));
    if (!r || !AddConv(*r->nested, kIn, kK, kIn, 3) || !AddConv(*r->nested, kIn, kK, kIn, 4) ||
        !Fill(residual->input, kTile, kTile, kIn))
        return false;
    r->records.assign(kIn, NNChannelActivation{3, 0.2f});
    r->crop = r->nested->GetMargin() / 2;

    const double lineW = kTile - kLine + 1;
    Row* lines = add("lines", 2.0 * kIn * kIn * kLine * (lineW * kTile + lineW * lineW), "GFLOP/s");
    return AddLine(lines->net, true) && AddLine(lines->net, false) && Fill(lines->input, kTile, kTile, kIn);
}

// PyTorch's seconds per pass by layer and thread count, from bench_torch.py.
std::map<std::pair<std::string, int>, double> TorchFigures() {
    std::map<std::pair<std::string, int>, double> figures;
    const std::string cmd =
        std::string("/usr/bin/python3 ") + ORBISCA_SOURCE_DIR + "/tools/nnm/bench_torch.py --rows 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return figures;
    char name[32];
    int threads = 0;
    double seconds = 0.0;
    while (std::fscanf(p, "%31s %d %lf", name, &threads, &seconds) == 3)
        figures[{name, threads}] = seconds;
    pclose(p);
    return figures;
}

// The network over a plane in tiles of side t, as the enlarger runs it (the
// tiles' inputs built and passed; the bytes not copied out). Fastest of a
// few passes.
double PlanePass(CNNetwork& net, const Plane8& plane, int32_t t) {
    using clock = std::chrono::steady_clock;
    CAdvResize op;
    op.m_nInputChannels = net.GetInputChannels();
    const int32_t a = int32_t(plane.width), b = int32_t(plane.height), c = (net.GetMargin() + 1) / 2;
    CNNImage tensor;
    double best = 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto t0 = clock::now();
        for (int32_t y0 = 0; y0 < b; y0 += t)
            for (int32_t x0 = 0; x0 < a; x0 += t)
                if (!op.BuildNetworkInput(&tensor, x0 - c, y0 - c, std::min(a, x0 + t) + c, std::min(b, y0 + t) + c,
                                          &plane, nullptr) ||
                    !net.Forward(&tensor))
                    return 0.0;
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        best = attempt == 0 ? s : std::min(best, s);
    }
    return best;
}

// The enlarger's tiled pass over the plane, as it runs it; best of three.
double EnlargerPass(CNNetwork& net, const Plane8& plane, bool tilesOnThreads) {
    CAdvResize op;
    op.m_nTileSharing = tilesOnThreads ? kAdvTilesOnThreads : kAdvTilesSplit;
    OwnedPlane8 out;
    double best = 0.0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto t0 = std::chrono::steady_clock::now();
        if (op.RunNetworkTiled(&net, &plane, &out, nullptr) != 1)
            return 0.0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = attempt == 0 ? s : std::min(best, s);
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::unique_ptr<Row>> rows;
    if (!Build(rows)) {
        std::fprintf(stderr, "could not build the layers\n");
        return 1;
    }
    std::vector<int32_t> kernels{kNNKernelReference};
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    if (f.avx2 && f.fma)
        kernels.push_back(kNNKernelAvx2);
    if (f.avx512f)
        kernels.push_back(kNNKernelAvx512);
    // The exact kernels, then each vector kernel in the Winograd forms.
    std::vector<KernelRun> runs;
    for (int32_t kernel : kernels)
        runs.push_back({kernel, kNNTransformNone});
    for (int32_t kernel : kernels)
        if (kernel != kNNKernelReference)
            for (int32_t transform : {kNNTransformF2, kNNTransformF4, kNNTransformF6})
                runs.push_back({kernel, transform});
    const int all = plat::ProcessorCount();
    std::vector<int> threadCounts{1};
    if (all > 1)
        threadCounts.push_back(all);

    // The peak a core: clock x vector FMA units x lanes x 2 operations.
    const double ghz = ClockGHz();
    const int lanes = f.avx512f ? 16 : 8;
    const double fmaRate = f.avx512f ? FmaRate512() : f.avx2 && f.fma ? FmaRate256() : 0.0;
    const double perCycle = fmaRate / ghz / lanes;
    const int units = std::max(1, int(perCycle + 0.5));
    const double peak = ghz * units * lanes * 2.0;
    std::printf("peak a core: %.2f GHz (a chain of dependent adds; /proc/cpuinfo says %.0f MHz) x %d FMA units "
                "(measured %.2f %d-lane FMAs a cycle) x %d lanes x 2 = %.1f GFLOP/s\n",
                ghz, CpuinfoMHz(), units, perCycle, lanes, lanes, peak);
    const auto ofPeak = [&](double gflops, int threads) { return 100.0 * gflops / (peak * threads); };

    for (size_t r = 0; r < 2; ++r) {
        Row& conv = *rows[r];
        const int channels = r == 0 ? kIn : 16;
        std::printf("\n%s %dx%d, %d -> %d channels, %dx%d tile: %.1f MFLOP a pass\n", conv.name, kK, kK, channels,
                    channels, kTile, kTile, conv.work / 1e6);
        std::printf("%-14s %8s %10s %10s %12s %8s %10s\n", "kernel", "threads", "ms/pass", "GFLOP/s", "x reference",
                    "% peak", "% peak/cpu");
        for (int threads : threadCounts) {
            plat::ParallelismLimit limit(threads);
            double reference = 0.0;
            for (const KernelRun& run : runs) {
                conv.net.cpuInfo.convKernel = run.kernel;
                conv.net.cpuInfo.convTransform = run.transform;
                double cpu = 0.0;
                double t = TimePass(conv.net, conv.input, run.kernel == kNNKernelReference ? 1.0 : 0.5, &cpu);
                if (t <= 0.0 || cpu <= 0.0)
                    return 1;
                double gflops = conv.work / t / 1e9;
                if (run.kernel == kNNKernelReference)
                    reference = gflops;
                // The share of the peak of the processors' time the passes got
                // (a busy machine lends fewer than `threads` of them).
                std::printf("%-14s %8d %10.3f %10.2f %12.2f %8.1f %10.1f\n", RunName(run).c_str(), threads, t * 1e3,
                            gflops, gflops / reference, ofPeak(gflops, threads), ofPeak(conv.work / cpu / 1e9, 1));
            }
        }
    }

    // The second-pass net over a plane: the fixed tiles against the chosen,
    // one tile at a time with each layer split over the threads, and the
    // enlarger's own pass, where every thread runs whole tiles of its own
    // (with the tile input and the output bytes), with its share of the peak
    // in useful multiply-adds (those of the plane's pixels).
    {
        Row& net16 = *rows[2];
        net16.net.cpuInfo.convKernel = kernels.back();
        OwnedPlane8 plane;
        const int32_t a = 1200, b = 900;
        if (!plane.Create(a, b))
            return 1;
        std::mt19937 bytes(5);
        for (size_t i = 0; i < size_t(a) * b; ++i)
            plane.pixels[i] = uint8_t(bytes() >> 24);
        const int32_t fixed = ChooseTileSize(a, b), chosen = net16.net.ChooseTileSide(a, b);
        std::printf("\nnet16 over a %dx%d plane with the %s kernel: tiles of %d (120 to 130) and of %d (chosen)\n", a, b,
                    KernelName(kernels.back()), fixed, chosen);
        NNWorkload work;
        net16.net.AddWork(work);
        const double flopPerPixel = 2.0 * work.multiplyAdds / (double(kNNWorkTile) * kNNWorkTile);
        std::printf("%-10s %8s %10s %10s %10s %8s\n", "tiles", "threads", "ms", "MP/s", "x fixed", "% peak");
        for (int threads : threadCounts) {
            plat::ParallelismLimit limit(threads);
            const double tFixed = PlanePass(net16.net, plane, fixed), tChosen = PlanePass(net16.net, plane, chosen);
            const double tOwn = EnlargerPass(net16.net, plane, true);
            const double tSplit = EnlargerPass(net16.net, plane, false);
            if (tFixed <= 0.0 || tChosen <= 0.0 || tOwn <= 0.0 || tSplit <= 0.0)
                return 1;
            const auto share = [&](double t) { return ofPeak(a * b * flopPerPixel / t / 1e9, threads); };
            std::printf("%-10d %8d %10.1f %10.2f %10.2f %8.1f\n", fixed, threads, tFixed * 1e3, a * b / tFixed / 1e6,
                        1.0, share(tFixed));
            std::printf("%-10d %8d %10.1f %10.2f %10.2f %8.1f\n", chosen, threads, tChosen * 1e3,
                        a * b / tChosen / 1e6, tFixed / tChosen, share(tChosen));
            std::printf("%-10s %8d %10.1f %10.2f %10.2f %8.1f\n", "threads'", threads, tOwn * 1e3, a * b / tOwn / 1e6,
                        tFixed / tOwn, share(tOwn));
            std::printf("%-10s %8d %10.1f %10.2f %10.2f %8.1f\n", "split", threads, tSplit * 1e3,
                        a * b / tSplit / 1e6, tFixed / tSplit, share(tSplit));
        }
    }

    // Every layer with the fastest kernel, beside PyTorch.
    const auto torch = TorchFigures();
    std::printf("\nlayers with the %s kernel beside PyTorch%s\n", KernelName(kernels.back()),
                torch.empty() ? " (not available: /usr/bin/python3 without torch)" : "");
    std::printf("%-10s %8s %10s %12s %10s %12s %8s %8s\n", "layer", "threads", "ms/pass", "ours", "torch ms", "torch",
                "ratio", "% peak");
    for (auto& row : rows) {
        row->net.cpuInfo.convKernel = kernels.back();
        const bool flops = std::string(row->unit) == "GFLOP/s";
        for (int threads : threadCounts) {
            plat::ParallelismLimit limit(threads);
            const double t = TimePass(row->net, row->input, 1.0);
            if (t <= 0.0)
                return 1;
            const double ours = row->work / t / 1e9;
            char share[16] = "-";
            if (flops)
                std::snprintf(share, sizeof share, "%.1f", ofPeak(ours, threads));
            auto it = torch.find({row->name, threads});
            if (it == torch.end()) {
                std::printf("%-10s %8d %10.3f %6.2f %-5s %10s %12s %8s %8s\n", row->name, threads, t * 1e3, ours,
                            row->unit, "-", "-", "-", share);
                continue;
            }
            const double theirs = row->work / it->second / 1e9;
            std::printf("%-10s %8d %10.3f %6.2f %-5s %10.3f %6.2f %-5s %8.2f %8s\n", row->name, threads, t * 1e3,
                        ours, row->unit, it->second * 1e3, theirs, row->unit, ours / theirs, share);
        }
    }
    return 0;
}
