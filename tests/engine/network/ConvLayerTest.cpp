// Worker threads: the layers split their rows over the parallel loop's workers
// (tbb::), so the thread-sanitizer build runs these too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NetworkTestUtil.h"

namespace conv_layer_test {

using namespace nntest;

namespace {

// A network of one convolution layer with weights from `seed`.
CConvLayer* AddConv(CNNetwork& net, int n, int k, int in, int kind, uint32_t seed, float param = 0.05f) {
    auto* conv = static_cast<CConvLayer*>(net.AddLayer(kNNConv));
    EXPECT_NE(conv, nullptr);
    EXPECT_TRUE(conv->InitNodes(n, k, in, 1, kind));
    std::mt19937 gen(seed);
    const float scale = 1.0f / std::sqrt(float(k * k * in));
    std::uniform_real_distribution<float> d(-scale, scale);
    for (auto& node : conv->nodes) {
        for (float& w : node->weights)
            w = d(gen);
        node->bias = d(gen);
        node->activationParam = param;
    }
    EXPECT_TRUE(conv->PrepareWeightTables());
    return conv;
}

}  // namespace

TEST(NNActivation, KindsFollowTheDesign) {
    EXPECT_EQ(NNActivation(2, 0.7f, -1.0f), -0.05f);  // the stored slope is not used
    EXPECT_EQ(NNActivation(2, 0.7f, 3.0f), 3.0f);
    EXPECT_EQ(NNActivation(3, 0.25f, -1.0f), -0.25f);
    EXPECT_EQ(NNActivation(3, 0.25f, 0.0f), 0.0f);
    EXPECT_EQ(NNActivation(7, 0.25f, -1.5f), -1.5f);
    EXPECT_EQ(NNActivation(1, 0.0f, -2.0f), 0.0f);
    EXPECT_EQ(NNActivation(1, 0.0f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(NNActivation(0, 0.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(NNActivation(0, 0.0f, 2.0f), float(1.0 / (std::pow(2.718281828, -2.0) + 1.0)));
    EXPECT_EQ(NNActivationDerivative(0, 0.0f, 0.25f), 0.1875f);
    EXPECT_EQ(NNActivationDerivative(2, 0.0f, -1.0f), 0.05f);
    EXPECT_EQ(NNActivationDerivative(3, 0.3f, -1.0f), 0.3f);
    EXPECT_EQ(NNActivationDerivative(4, 0.0f, -1.0f), 1.0f);
    // Every identity kind passes the error unchanged, and a ReLU only where
    // it let the value through.
    EXPECT_EQ(NNActivationDerivative(9, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(NNActivationDerivative(1, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(NNActivationDerivative(1, 0.0f, 0.5f), 1.0f);
}

TEST(NNDotProduct, KindsAgreeWithAPreciseSumForEveryTailLength) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> a(80), b(80);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = d(gen), b[i] = d(gen);
    for (int n = 0; n <= 80; ++n) {
        double exact = 0.0, magnitude = 0.0;
        for (int i = 0; i < n; ++i) {
            exact += double(a[i]) * b[i];
            magnitude += std::fabs(double(a[i]) * b[i]);
        }
        for (int kind : {1, 4})
            EXPECT_NEAR(NNDotProduct(a.data(), b.data(), n, kind), exact, 1e-6 * (magnitude + 1)) << n << " " << kind;
        EXPECT_EQ(NNDotProduct(a.data(), b.data(), n, 2), 0.0f);
    }
    const float ones[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(NNDotProduct(ones, ones, 5, 4), 5.0f);
    EXPECT_EQ(NNDotProduct(ones, ones, 0, 4), 0.0f);
}

TEST(NNCpuInfo, ProbeReportsTheDesignsDotKind) {
    NNCpuInfo info = NNCpuInfo::Probe();
    EXPECT_EQ(info.dotKind, 4);  // every x86-64 processor has SSE2
    EXPECT_GE(info.processorCount, 1);
    // The widest kernel the processor (or ORBISCA_CPU_FEATURES) allows.
    const plat::CpuFeatures& f = plat::GetCpuFeatures();
    EXPECT_EQ(info.convKernel, f.avx512f ? kNNKernelAvx512 : f.avx2 && f.fma ? kNNKernelAvx2 : kNNKernelReference);
}

// The tiny PyTorch model of the fixture gives PyTorch's output with every kernel.
TEST(ConvLayer, GoldenModelMatchesPyTorch) {
    CNNImage input, expected;
    ASSERT_TRUE(ReadTensor(DataPath("golden_input.bin"), input));
    ASSERT_TRUE(ReadTensor(DataPath("golden_output.bin"), expected));
    for (int32_t kernel : AvailableKernels()) {
        for (int32_t parallel : {0, 1}) {
            CNNetwork net;
            ASSERT_TRUE(net.LoadFile(U16(DataPath("golden.nnm"))));
            net.cpuInfo.convKernel = kernel;
            net.parallel = parallel;
            ASSERT_TRUE(net.Forward(&input));
            CNNImage* out = net.GetOutputImage();
            ASSERT_NE(out, nullptr);
            EXPECT_LT(MaxRelativeError(*out, expected), 1e-5) << "kernel " << kernel;
        }
    }
}

// Random layers of awkward shapes: node counts around the vector widths and
// the few-node kernels, widths around the pixel blocks (overlapping last
// blocks, rows narrower than a block), every activation.
TEST(ConvLayer, FastKernelsMatchTheReference) {
    const struct {
        int k, in, n, w, h, kind;
    } shapes[] = {
        {1, 1, 1, 1, 1, 4},   {3, 3, 5, 7, 4, 1},    {3, 32, 32, 20, 9, 3}, {5, 7, 17, 29, 6, 2},
        {2, 4, 33, 13, 3, 0}, {1, 64, 16, 15, 2, 4}, {3, 16, 48, 26, 5, 1}, {4, 2, 8, 30, 7, 9},
        {3, 1, 1, 14, 3, 2},  {7, 3, 40, 19, 8, 3},  {3, 32, 1, 27, 3, 1}, {3, 32, 6, 5, 4, 3},
        {2, 8, 7, 30, 4, 0},  {1, 16, 3, 24, 2, 2},  {3, 12, 8, 14, 3, 4}, {1, 9, 2, 1, 6, 1},
    };
    uint32_t seed = 10;
    for (const auto& s : shapes) {
        CNNImage input;
        ASSERT_TRUE(input.Create(s.w, s.h, s.in));
        FillRandom(input, ++seed);
        CNNetwork reference;
        AddConv(reference, s.n, s.k, s.in, s.kind, seed, 0.2f);
        reference.cpuInfo.convKernel = kNNKernelReference;
        ASSERT_TRUE(reference.Forward(&input));
        for (int32_t kernel : AvailableKernels()) {
            CNNetwork fast;
            AddConv(fast, s.n, s.k, s.in, s.kind, seed, 0.2f);
            fast.cpuInfo.convKernel = kernel;
            fast.cpuInfo.convTransform = kNNTransformNone;  // the Winograd form has a test of its own
            ASSERT_TRUE(fast.Forward(&input));
            EXPECT_LT(MaxRelativeError(*fast.GetOutputImage(), *reference.GetOutputImage()), 1e-5)
                << "kernel " << kernel << " k " << s.k << " in " << s.in << " n " << s.n << " w " << s.w;
        }
    }
}

// The vector kernels sum every output in the reference's order, so they give
// its bits: on the shapes of the shipped networks and around them (node
// counts about the register widths, channel counts without a kernel of their
// own, window rows of whole groups of four taps and not, windows whose last
// taps are one to four), over output widths below, at
// and past the pixel blocks, odd heights, and every activation (-1: mixed).
TEST(ConvLayer, VectorKernelsGiveTheReferenceBits) {
    const struct {
        int k, in, n;
    } shapes[] = {
        {3, 1, 16}, {3, 16, 16}, {3, 16, 9}, {3, 3, 32}, {3, 32, 32}, {3, 32, 9}, {1, 1, 1},
        {3, 5, 7},  {2, 16, 17}, {1, 3, 24}, {5, 2, 8},  {1, 4, 1},   {2, 1, 33}, {4, 1, 5}, {2, 6, 12},
    };
    const struct {
        int w, h;
    } outputs[] = {{1, 1}, {5, 3}, {6, 1}, {7, 2}, {13, 5}, {31, 3}};
    uint32_t seed = 40;
    for (const auto& s : shapes)
        for (const auto& o : outputs)
            for (int kind : {-1, 0, 1, 2, 3, 4}) {
                CNNImage input;
                ASSERT_TRUE(input.Create(o.w + s.k - 1, o.h + s.k - 1, s.in));
                FillRandom(input, ++seed);
                CNNImage reference;
                for (int32_t kernel : AvailableKernels()) {
                    CNNetwork net;
                    CConvLayer* conv = AddConv(net, s.n, s.k, s.in, kind < 0 ? 3 : kind, seed, 0.2f);
                    for (size_t i = 0; kind < 0 && i < conv->nodes.size(); i += 2)
                        conv->nodes[i]->activationKind = 1;
                    ASSERT_TRUE(conv->PrepareWeightTables());
                    net.cpuInfo.convKernel = kernel;
                    net.cpuInfo.convTransform = kNNTransformNone;
                    ASSERT_TRUE(net.Forward(&input));
                    if (kernel == kNNKernelReference)
                        ASSERT_TRUE(reference.CopyFrom(net.GetOutputImage()));
                    else
                        EXPECT_TRUE(SameBits(*net.GetOutputImage(), reference))
                            << "kernel " << kernel << " k " << s.k << " in " << s.in << " n " << s.n << " output "
                            << o.w << "x" << o.h << " kind " << kind;
                }
            }
}

// The shipped models, whole, on a tile of odd size: every exact kernel gives
// the reference's bits; the Winograd forms (in the layers of 16 and 32
// channels, chosen for them) stay within a small part of an 8-bit step of
// them, the forward pass's output being the enlarged luma on 0 ... 1.
TEST(ConvLayer, ShippedModelsGiveTheReferenceBitsWithEveryKernel) {
    for (const char* name : {"enlargenorm.nnm", "SSRNN.nnm", "preprocess.nnm"}) {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(U16(std::string(ORBISCA_SOURCE_DIR) + "/models/" + name))) << name;
        CNNImage input;
        ASSERT_TRUE(input.Create(53, 41, net.GetInputChannels()));
        FillRandom(input, 7, 0.0f, 1.0f);
        CNNImage reference;
        for (int32_t kernel : AvailableKernels()) {
            net.cpuInfo.convKernel = kernel;
            net.cpuInfo.convTransform = kNNTransformNone;
            ASSERT_TRUE(net.Forward(&input)) << name;
            if (kernel == kNNKernelReference) {
                ASSERT_TRUE(reference.CopyFrom(net.GetOutputImage()));
                continue;
            }
            EXPECT_TRUE(SameBits(*net.GetOutputImage(), reference)) << name << " kernel " << kernel;
            for (int32_t transform : {kNNTransformAuto, kNNTransformF2, kNNTransformF4, kNNTransformF6}) {
                net.cpuInfo.convTransform = transform;
                ASSERT_TRUE(net.Forward(&input)) << name;
                EXPECT_LT(MaxAbsoluteError(*net.GetOutputImage(), reference), 0.02 / 255)
                    << name << " kernel " << kernel << " transform " << transform;
            }
        }
        for (const auto& layer : net.layers) {
            const auto* conv = dynamic_cast<const CConvLayer*>(layer.get());
            ASSERT_NE(conv, nullptr);
            const bool form = conv->k == 3 && (conv->in == 16 || conv->in == 32);
            EXPECT_EQ(conv->core.TransformTile(kNNTransformAuto), form ? 6 : 0) << name << " in " << conv->in;
            EXPECT_EQ(conv->core.TransformTile(kNNTransformNone), 0);
        }
    }
}

// The Winograd forms against the exact kernels, on the layer shapes of the
// shipped networks (16 and 32 channels into as many or into 9) and wider
// ones, over outputs that are not whole tiles of any side (single pixels,
// rows and columns short of a tile, several tiles and a partial one) and
// every activation (-1: mixed kinds). The sums differ from the exact ones only in
// rounding: by far less than a thousandth of the outputs' range.
TEST(ConvLayer, WinogradFormsStayCloseToTheExactKernels) {
    const struct {
        int in, n;
    } shapes[] = {{16, 16}, {16, 9}, {32, 32}, {32, 9}, {48, 20}, {64, 64}};
    const struct {
        int w, h;
    } outputs[] = {{1, 1}, {2, 3}, {5, 4}, {7, 9}, {13, 6}, {50, 5}};
    std::vector<int32_t> kernels = AvailableKernels();
    kernels.erase(kernels.begin());  // the form runs with the vector kernels only
    uint32_t seed = 90;
    int kind = -1;
    for (const auto& s : shapes)
        for (const auto& o : outputs) {
            kind = kind == 4 ? -1 : kind + 1;
            CNNImage input;
            ASSERT_TRUE(input.Create(o.w + 2, o.h + 2, s.in));
            FillRandom(input, ++seed);
            CNNetwork net;
            CConvLayer* conv = AddConv(net, s.n, 3, s.in, kind < 0 ? 3 : kind, seed, 0.2f);
            for (size_t i = 0; kind < 0 && i < conv->nodes.size(); i += 2)
                conv->nodes[i]->activationKind = 1;
            ASSERT_TRUE(conv->PrepareWeightTables());
            net.cpuInfo.convTransform = kNNTransformNone;
            ASSERT_TRUE(net.Forward(&input));
            CNNImage exact;
            ASSERT_TRUE(exact.CopyFrom(net.GetOutputImage()));
            for (int32_t kernel : kernels)
                for (int32_t transform : {kNNTransformF2, kNNTransformF4, kNNTransformF6}) {
                    net.cpuInfo.convKernel = kernel;
                    net.cpuInfo.convTransform = transform;
                    ASSERT_TRUE(net.Forward(&input));
                    EXPECT_LT(MaxAbsoluteError(*net.GetOutputImage(), exact), 2e-6 * std::sqrt(9.0 * s.in))
                        << "kernel " << kernel << " F(" << transform << ",3) in " << s.in << " n " << s.n
                        << " output " << o.w << "x" << o.h << " kind " << kind;
                }
        }
}

TEST(ConvLayer, ResultsDoNotDependOnTheThreadCount) {
    CNNImage input;
    ASSERT_TRUE(input.Create(41, 23, 12));
    FillRandom(input, 5);
    for (int32_t kernel : AvailableKernels()) {
        CNNetwork net;
        AddConv(net, 20, 3, 12, 1, 6);
        net.cpuInfo.convKernel = kernel;
        ASSERT_TRUE(net.Forward(&input));
        CNNImage all;
        ASSERT_TRUE(all.CopyFrom(net.GetOutputImage()));
        {
            plat::ParallelismLimit one(1);
            ASSERT_TRUE(net.Forward(&input));
            EXPECT_TRUE(SameBits(all, *net.GetOutputImage())) << kernel;
        }
        net.parallel = 0;
        ASSERT_TRUE(net.Forward(&input));
        EXPECT_TRUE(SameBits(all, *net.GetOutputImage())) << kernel;
    }
}

// On one thread a run of convolutions goes band by band through rings of
// rows: the same sums as layer after layer, in the Winograd forms and
// exact. The nets: a first layer outside the form (one channel in), then
// 16 channels ending in 9, one layer of mixed kinds (finished after the
// sums); and 16 channels into 32, a 5 x 5 layer and a 1 x 1 one. Inputs from
// a single band to many times a ring (its rows moved back, heights that are
// no whole band). Training after such a pass sees the whole outputs.
TEST(ConvLayer, BandsOfRowsGiveTheLayersBits) {
    std::vector<int32_t> kernels = AvailableKernels();
    kernels.erase(kernels.begin());
    const struct {
        int w, h;
    } inputs[] = {{13, 12}, {23, 19}, {11, 75}, {30, 61}};
    uint32_t seed = 300;
    for (int net = 0; net < 2; ++net)
        for (const auto& size : inputs) {
            const int32_t depth = net == 0 ? 1 : 16;
            CNNImage input;
            ASSERT_TRUE(input.Create(size.w, size.h, depth));
            FillRandom(input, ++seed);
            for (int32_t kernel : kernels)
                for (int32_t transform : {kNNTransformNone, kNNTransformF2, kNNTransformF4, kNNTransformF6}) {
                    CNNImage whole, wholeGradient;
                    for (int32_t parallel : {1, 0}) {
                        CNNetwork n;
                        uint32_t s = seed;
                        if (net == 0) {
                            AddConv(n, 16, 3, 1, 3, ++s, 0.2f);
                            AddConv(n, 16, 3, 16, 3, ++s, 0.2f);
                            CConvLayer* mixed = AddConv(n, 16, 3, 16, 3, ++s, 0.2f);
                            for (size_t i = 0; i < mixed->nodes.size(); i += 2)
                                mixed->nodes[i]->activationKind = 1;
                            ASSERT_TRUE(mixed->PrepareWeightTables());
                            AddConv(n, 16, 3, 16, 3, ++s, 0.2f);
                            AddConv(n, 9, 3, 16, 4, ++s);
                        } else {
                            AddConv(n, 32, 3, 16, 1, ++s);
                            AddConv(n, 16, 5, 32, 3, ++s, 0.2f);
                            AddConv(n, 5, 1, 16, 4, ++s);
                        }
                        n.cpuInfo.convKernel = kernel;
                        n.cpuInfo.convTransform = transform;
                        n.parallel = parallel;
                        ASSERT_TRUE(n.Forward(&input));
                        const CNNImage* out = n.GetOutputImage();
                        if (parallel) {
                            ASSERT_TRUE(whole.CopyFrom(out));
                        } else {
                            EXPECT_EQ(n.layers[1]->output.data, nullptr);  // its rows went through a ring
                            EXPECT_TRUE(SameBits(*out, whole))
                                << "net " << net << " " << size.w << "x" << size.h << " kernel " << kernel
                                << " F(" << transform << ",3)";
                        }
                        if (&size != inputs)
                            continue;  // training once a net and form
                        CNNImage error, gradient;
                        ASSERT_TRUE(error.Create(out->width, out->height, out->channels));
                        FillRandom(error, seed + 7);
                        ASSERT_TRUE(n.Backward(&error, &gradient));
                        if (parallel)
                            ASSERT_TRUE(wholeGradient.CopyFrom(&gradient));
                        else
                            EXPECT_TRUE(SameBits(gradient, wholeGradient)) << "net " << net;
                    }
                }
        }
}

TEST(ConvLayer, OneByOneKernelIsAPerPixelLinearMap) {
    CNNetwork net;
    CConvLayer* conv = AddConv(net, 2, 1, 3, 4, 1);
    conv->nodes[0]->weights = {1.0f, 2.0f, 3.0f};
    conv->nodes[0]->bias = 0.5f;
    conv->nodes[1]->weights = {-1.0f, 0.0f, 1.0f};
    conv->nodes[1]->bias = 0.0f;
    ASSERT_TRUE(conv->PrepareWeightTables());
    CNNImage input;
    ASSERT_TRUE(input.Create(4, 3, 3));
    FillRandom(input, 9);
    for (int32_t kernel : AvailableKernels()) {
        net.cpuInfo.convKernel = kernel;
        ASSERT_TRUE(net.Forward(&input));
        const CNNImage& out = conv->output;
        ASSERT_EQ(out.width, 4);
        ASSERT_EQ(out.height, 3);
        ASSERT_EQ(out.channels, 2);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const float* p = input.PixelAt(x, y);
                EXPECT_NEAR(out.PixelAt(x, y)[0], p[0] + 2 * p[1] + 3 * p[2] + 0.5f, 1e-5);
                EXPECT_NEAR(out.PixelAt(x, y)[1], p[2] - p[0], 1e-6);
            }
    }
}

TEST(ConvLayer, InputSizeAndDepthAreChecked) {
    CNNetwork net;
    CConvLayer* conv = AddConv(net, 4, 3, 2, 1, 2);
    CNNImage input;
    ASSERT_TRUE(input.Create(3, 3, 2));
    FillRandom(input, 1);
    ASSERT_TRUE(net.Forward(&input));
    EXPECT_EQ(conv->output.width, 1);
    EXPECT_EQ(conv->output.height, 1);
    EXPECT_EQ(conv->input, &input);

    CNNImage narrow;
    ASSERT_TRUE(narrow.Create(2, 3, 2));
    EXPECT_FALSE(net.Forward(&narrow));
    CNNImage wrongDepth;
    ASSERT_TRUE(wrongDepth.Create(5, 5, 3));
    EXPECT_FALSE(net.Forward(&wrongDepth));
    CNNImage empty;
    EXPECT_FALSE(net.Forward(&empty));
    EXPECT_FALSE(net.Forward(nullptr));
}

TEST(ConvLayer, InitNodesLimitsAndRandomWeights) {
    CConvLayer conv;
    EXPECT_TRUE(conv.InitNodes(1, 20, 20, 1, 2));   // 8000 weights
    EXPECT_FALSE(conv.InitNodes(1, 21, 20, 1, 2));  // 8820
    EXPECT_FALSE(conv.InitNodes(1, 3, 3, 2, 2));    // step 2 would leave taps out
    EXPECT_FALSE(conv.InitNodes(1, 3, 3, 0, 2));
    EXPECT_FALSE(conv.InitNodes(1025, 1, 1, 1, 2));
    EXPECT_FALSE(conv.InitNodes(0, 1, 1, 1, 2));
    EXPECT_TRUE(conv.nodes.empty());

    // A training set-up gets small weights of zero mean.
    ASSERT_TRUE(conv.InitNodes(2, 3, 4, 1, 1, true));
    for (const auto& node : conv.nodes) {
        double sum = 0.0;
        bool varied = false;
        for (float w : node->weights) {
            sum += w;
            EXPECT_LT(std::fabs(w), 0.001f);
            varied = varied || w != node->weights[0];
        }
        EXPECT_NEAR(sum, 0.0, 1e-6);
        EXPECT_TRUE(varied);
        EXPECT_EQ(node->activationKind, 1);
        EXPECT_EQ(node->bias, 0.0f);
    }
}

TEST(ConvLayer, WeightTablesHoldTheNodesInDesignOrder) {
    CNNetwork net;
    CConvLayer* conv = AddConv(net, 3, 2, 2, 4, 8);
    const int taps = 8;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(conv->core.bias.data[i], conv->nodes[i]->bias);
        for (int t = 0; t < taps; ++t)
            EXPECT_EQ(conv->core.weights.data[i * taps + t], conv->nodes[i]->weights[t]);
    }
    // Flipped: channel, row, column, node; the kernel turned half round.
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r)
            for (int q = 0; q < 2; ++q)
                for (int n = 0; n < 3; ++n)
                    EXPECT_EQ(conv->flippedTable.data[((c * 2 + r) * 2 + q) * 3 + n],
                              conv->nodes[n]->weights[((1 - r) * 2 + (1 - q)) * 2 + c]);
}

}  // namespace conv_layer_test
