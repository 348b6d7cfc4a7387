// One 3 x 3 convolution of 32 to 32 channels over a 135 x 135 tile, the shape
// the enlargement networks spend their time in: GFLOP/s of the reference
// kernel (the scalar dot product) and of the vector kernels, at one thread
// and at all threads, with each kernel's ratio to the reference at the same
// thread count. tools/nnm/bench_torch.py runs the same layer in PyTorch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/network/ConvLayer.h"
#include "engine/network/Network.h"
#include "platform/Thread.h"

namespace {

constexpr int kTile = 135, kIn = 32, kOut = 32, kK = 3;

const char* KernelName(int32_t kind) {
    switch (kind) {
    case kNNKernelAvx2:
        return "avx2+fma";
    case kNNKernelAvx512:
        return "avx512f";
    default:
        return "reference";
    }
}

// Median seconds of one pass, after a warm-up, over at least `minSeconds`.
double TimePass(CNNetwork& net, CNNImage& input, double minSeconds) {
    using clock = std::chrono::steady_clock;
    net.Forward(&input);
    std::vector<double> times;
    auto start = clock::now();
    while (times.size() < 5 || std::chrono::duration<double>(clock::now() - start).count() < minSeconds) {
        auto t0 = clock::now();
        if (!net.Forward(&input)) {
            std::fprintf(stderr, "forward pass failed\n");
            return 0.0;
        }
        times.push_back(std::chrono::duration<double>(clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    CNNetwork net;
    auto* conv = static_cast<CConvLayer*>(net.AddLayer(kNNConv));
    if (!conv || !conv->InitNodes(kOut, kK, kIn, 1, 3))
        return 1;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(-0.06f, 0.06f);
    for (auto& node : conv->nodes) {
        for (float& w : node->weights)
            w = d(gen);
        node->bias = d(gen);
        node->activationParam = 0.2f;
    }
    if (!conv->PrepareWeightTables())
        return 1;
    CNNImage input;
    if (!input.Create(kTile, kTile, kIn))
        return 1;
    std::uniform_real_distribution<float> v(0.0f, 1.0f);
    for (int64_t i = 0; i < int64_t(input.byteSize) / 4; ++i)
        input.data[i] = v(gen);

    const int out = kTile - kK + 1;
    const double flops = 2.0 * out * out * kOut * kK * kK * kIn;
    std::vector<int32_t> kernels{kNNKernelReference};
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    if (f.avx2 && f.fma)
        kernels.push_back(kNNKernelAvx2);
    if (f.avx512f)
        kernels.push_back(kNNKernelAvx512);
    const int all = plat::ProcessorCount();

    std::printf("conv %dx%d, %d -> %d channels, %dx%d tile: %.1f MFLOP a pass\n", kK, kK, kIn, kOut, kTile, kTile,
                flops / 1e6);
    std::printf("%-10s %8s %10s %10s %12s\n", "kernel", "threads", "ms/pass", "GFLOP/s", "x reference");
    for (int threads : {1, all}) {
        plat::ParallelismLimit limit(threads);
        double reference = 0.0;
        for (int32_t kernel : kernels) {
            net.cpuInfo.convKernel = kernel;
            double t = TimePass(net, input, kernel == kNNKernelReference ? 1.0 : 0.5);
            if (t <= 0.0)
                return 1;
            double gflops = flops / t / 1e9;
            if (kernel == kNNKernelReference)
                reference = gflops;
            std::printf("%-10s %8d %10.3f %10.2f %12.2f\n", KernelName(kernel), threads, t * 1e3, gflops,
                        gflops / reference);
        }
        if (all == 1)
            break;
    }
    return 0;
}
