/*
 * Exercises the network reader, writer and evaluator with records built byte by byte and with
 * stored models. A record is a count, one code for each layer and then the layer payloads in the
 * same order; residual layers nest further records inside. A typical test reads a network from
 * memory or a file, checks the layers and their links, then runs Forward on a filled tensor and
 * looks at the output. Reading appends to the layers a network already holds, so a network must be
 * cleared before it is used for an unrelated record.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "NetworkTestUtil.h"

namespace network_test {

using namespace nntest;

namespace {

// A record of one layer of `code` nested `levels` deep in residual layers.
Bytes NestedResidual(int levels) {
    // Each level writes a one-layer header and leaves the nested record to the next pass, so two
    // levels give residual, residual, convolution. The innermost convolution is a valid record by
    // itself, which leaves the depth as the ground for refusal.
    Bytes b;
    for (int i = 0; i < levels; ++i)
        b.U8(1).U8(kNNResnet).U16(0).I32(1);
    b.U8(1).U8(kNNConv).Conv(1, 1, 1, 1);
    return b;
}

}  // namespace

// Where a size limit is tested, the payload holds as many nodes as the header announces, such as
// 1025 nodes of one weight, so the refusal comes from the limit and not from running out of bytes.
// The tiny header does the reverse: 89 * 89 = 7921 weights pass the limit for one node, and the
// record has to fail because its nodes are not there.
TEST(NetworkFile, MalformedRecordsAreRefused) {
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes{}},
        {"count 0", Bytes{}.U8(0)},
        {"codes cut short", Bytes{}.U8(3).U8(kNNConv)},
        {"unknown code", Bytes{}.U8(1).U8(14)},
        {"code 0", Bytes{}.U8(1).U8(0)},
        {"header cut short", Bytes{}.U8(1).U8(kNNConv).U8(1).U8(3).U16(1)},
        {"step 0", Bytes{}.U8(1).U8(kNNConv).ConvHeader(0, 3, 1, 1, 1).ConvNodes(1, 9)},
        {"step 2", Bytes{}.U8(1).U8(kNNConv).ConvHeader(2, 3, 1, 1, 1).ConvNodes(1, 9)},
        {"k 0", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 0, 1, 1, 1).ConvNodes(1, 1)},
        {"in 0", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 1, 0, 1, 1).ConvNodes(1, 1)},
        {"N 0", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 1, 1, 0, 1).ConvNodes(1, 1)},
        {"k*k*in 8820", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 21, 20, 1, 1).ConvNodes(1, 8820)},
        {"in 1025", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 1, 1025, 1, 1).ConvNodes(1, 1025)},
        {"N 1025", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 1, 1, 1025, 1).ConvNodes(1025, 1)},
        // 1024 nodes of 7921 weights: 32 MB asked for by a 19-byte file.
        {"tiny header asks for much", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 89, 1, 1024, 1)},
        {"weights cut short", [] {
             Bytes b = Bytes{}.U8(1).U8(kNNConv).Conv(3, 2, 4, 1);
             b.b.resize(b.b.size() - 4);
             return b;
         }()},
        {"second layer cut short", [] {
             Bytes b = Bytes{}.U8(2).U8(kNNConv).U8(kNNConv).Conv(3, 2, 4, 1).Conv(1, 4, 2, 1);
             b.b.resize(b.b.size() - 1);
             return b;
         }()},
        {"depths do not match", Bytes{}.U8(2).U8(kNNConv).U8(kNNConv).Conv(3, 3, 8, 1).Conv(3, 4, 2, 1)},
        {"last layer leaves no tensor", Bytes{}.U8(2).U8(kNNConv).U8(kNNAbs).Conv(3, 1, 2, 1)},
        {"nesting deeper than 8", NestedResidual(9)},
        // Every layer type refuses what it cannot evaluate.
        {"dense layer first", Bytes::Record({kNNFlat, kNNConv}, Bytes{}.Conv(1, 1, 1, 1))},
        {"dense layer after a pool", Bytes::Record({kNNConv, kNNPool, kNNFlat, kNNConv},
                                                   Bytes{}.Conv(1, 1, 1, 1).U8(0x21).Conv(1, 1, 1, 1))},
        {"pool mode 3", Bytes::Record({kNNPool, kNNConv}, Bytes{}.U8(0x23).Conv(1, 1, 1, 1))},
        {"pool payload missing", Bytes::Record({kNNPool}, Bytes{})},
        {"deconvolution stride mode, even k", Bytes::Record({kNNDeconv}, Bytes{}.Deconv(3, 2, 1, 0, 1, 1))},
        {"deconvolution k*k*in 8820", Bytes::Record({kNNDeconv}, Bytes{}.Deconv(1, 21, 20, 0, 1, 1))},
        {"deconvolution weights cut short", [] {
             Bytes b = Bytes::Record({kNNDeconv}, Bytes{}.Deconv(2, 3, 2, 0, 2, 1));
             b.b.resize(b.b.size() - 3);
             return b;
         }()},
        {"dense convolution N 0", Bytes::Record({kNNDensConv}, Bytes{}.Deconv(1, 3, 1, 1, 0, 1))},
        {"upsampling without a pool", Bytes::Record({kNNConv, kNNUpsampling}, Bytes{}.Conv(1, 1, 1, 1))},
        {"local maximum window 0", Bytes::Record({kNNLocalMax, kNNConv}, Bytes{}.U8(0).Conv(1, 1, 1, 1))},
        {"local maximum window 16", Bytes::Record({kNNLocalMax, kNNConv}, Bytes{}.U8(16).Conv(1, 1, 1, 1))},
        {"shuffle depth no multiple of f^2", Bytes::Record({kNNConv, kNNShuffle}, Bytes{}.Conv(1, 1, 6, 1).U8(2))},
        {"normalisation of another depth", Bytes::Record({kNNConv, kNNBatchNorm, kNNConv},
                                                         Bytes{}.Conv(1, 1, 3, 1).I32(2).F32(1).F32(0).F32(1).F32(0)
                                                             .Conv(1, 2, 1, 1))},
        {"normalisation depth 0", Bytes::Record({kNNBatchNorm, kNNConv}, Bytes{}.I32(0).Conv(1, 1, 1, 1))},
        {"normalisation depth -1", Bytes::Record({kNNBatchNorm, kNNConv}, Bytes{}.I32(-1).Conv(1, 1, 1, 1))},
        // 1000 channels from an 8-byte payload.
        {"normalisation table cut short", Bytes::Record({kNNBatchNorm, kNNConv}, Bytes{}.I32(1000).F32(1).F32(0))},
        {"residual records cut short", Bytes::Record({kNNResnet}, Bytes{}.U16(60000).I32(1).F32(0))},
        {"hub without branches", Bytes::Record({kNNHub}, Bytes{}.U16(0))},
        {"line convolution L 0", Bytes::Record({kNNLineConv, kNNConv}, Bytes{}.Line(true, 0, 1, 1, 1).Conv(1, 1, 1, 1))},
        {"line convolution N 0", Bytes::Record({kNNLineConv, kNNConv}, Bytes{}.Line(true, 3, 1, 0, 1).Conv(1, 1, 1, 1))},
        // 1024 nodes of 255 x 1024 weights asked for by a 20-byte file.
        {"line convolution asks for much", Bytes::Record({kNNLineConv}, Bytes{}.U8(1).U8(255).U16(1024).U16(1024)
                                                                          .U16(0).I32(1).I32(0))},
        {"line convolution last", Bytes::Record({kNNLineConv}, Bytes{}.Line(true, 3, 1, 1, 1))},
        {"pool window 1", Bytes{}.U8(3).U8(kNNConv).U8(kNNPool).U8(kNNConv).Conv(3, 1, 2, 1).U8(0x12).Conv(1, 2, 1, 1)},
    };
    for (const auto& c : cases) {
        CNNetwork net;
        EXPECT_FALSE(ReadRecord(net, c.bytes.b)) << c.what;
        // Whatever stayed is consistent and can be cleared.
        for (size_t i = 0; i + 1 < net.layers.size(); ++i)
            EXPECT_EQ(net.layers[i]->next, net.layers[i + 1].get()) << c.what;
        // A record refused before its first layer leaves nothing, and back() on an empty vector is
        // undefined.
        if (!net.layers.empty()) {
            EXPECT_EQ(net.layers.back()->next, nullptr) << c.what;
        }
        net.Clear();
        EXPECT_TRUE(net.layers.empty());

        // The same bytes as a file.
        std::string path = WriteTemp("malformed.nnm", c.bytes.b);
        EXPECT_FALSE(net.LoadFile(U16(path))) << c.what;
        std::remove(path.c_str());
    }
}

// Every stored model cut short at every length, and with bytes changed at
// random: the load fails or the model evaluates, and nothing reads or writes
// outside its buffers (the sanitizer builds watch).
TEST(NetworkFile, DamagedModelsOfEveryLayerTypeFailCleanly) {
    const char* models[] = {"mixed.nnm",         "grad_conv.nnm",   "grad_deconv_padding.nnm", "grad_deconv_stride.nnm",
                            "grad_densconv.nnm", "grad_pool.nnm",   "grad_unpool.nnm",         "grad_abs.nnm",
                            "grad_shuffle.nnm",  "grad_batchnorm.nnm", "grad_resnet.nnm",      "grad_hub.nnm",
                            "grad_line.nnm"};
    // The fixed seed gives the same damage on every run, and plain remainders keep it the same
    // across standard libraries, which the distribution classes do not promise.
    std::mt19937 gen(45);
    // Dense layers are linked even after a failed read, so linking has to cope with a network that
    // holds only some of its layers.
    auto tryModel = [](const std::vector<uint8_t>& bytes, bool evaluate) {
        CNNetwork net;
        const int loaded = ReadRecord(net, bytes);
        net.LinkDenseLayers();
        if (!loaded || !evaluate)
            return loaded;
        CNNImage input;
        // A damaged model may report no usable input depth; three channels then stand in so that
        // Forward still gets a tensor.
        const int32_t depth = net.GetInputChannels();
        EXPECT_TRUE(input.Create(9, 9, depth > 0 ? depth : 3));
        FillRandom(input, 1);
        net.Forward(&input);  // may fail, must not misbehave
        return loaded;
    };
    for (const char* name : models) {
        const std::vector<uint8_t> original = ReadBytes(DataPath(name));
        ASSERT_FALSE(original.empty()) << name;
        // The intact model has to load first, or the failure of its cut versions would prove
        // nothing.
        ASSERT_TRUE(tryModel(original, true)) << name;
        // Each length from 0 to one byte short must fail, so a stored model has no spare bytes at
        // its end.
        for (size_t n = 0; n < original.size(); ++n) {
            std::vector<uint8_t> cut(original.begin(), original.begin() + std::ptrdiff_t(n));
            EXPECT_FALSE(tryModel(cut, false)) << name << " cut at " << n;
        }
        for (int i = 0; i < 150; ++i) {
            std::vector<uint8_t> damaged = original;
            // One to three bytes change, and a draw may repeat a position or the old value, so a
            // damaged model can still load. Whether it does is therefore not checked.
            const int changes = 1 + int(gen() % 3);
            for (int c = 0; c < changes; ++c)
                damaged[gen() % damaged.size()] = uint8_t(gen());
            tryModel(damaged, true);
        }
    }
}

// The seeds of the model reader's fuzz corpus are models that load and run.
TEST(NetworkFile, FuzzSeedsLoadAndEvaluate) {
    const std::filesystem::path corpus = std::filesystem::path(ORBISCA_SOURCE_DIR) / "tests/fuzz/corpus/Nnm";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(U16(entry.path().string()))) << entry.path();
        CNNImage input;
        ASSERT_TRUE(input.Create(26, 26, net.GetInputChannels()));
        FillRandom(input, 2);
        EXPECT_TRUE(net.Forward(&input)) << entry.path();
        ++seeds;
    }
    // The count keeps the test from passing on an empty folder, where the loop would check
    // nothing.
    EXPECT_GE(seeds, 13);
}

// These are the accepted neighbours of cases refused above: 20 * 20 * 20 = 8000 weights in a node
// against 21 * 21 * 20 = 8820, and 1024 against 1025. Bytes after the record are ignored, since
// the layer count tells the reader where to stop.
TEST(NetworkFile, LimitsAtTheEdgeLoad) {
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"k*k*in 8000", Bytes{}.U8(1).U8(kNNConv).Conv(20, 20, 1, 1)},
        {"N 1024", Bytes{}.U8(1).U8(kNNConv).Conv(1, 1, 1024, 1)},
        {"in 1024", Bytes{}.U8(1).U8(kNNConv).Conv(1, 1024, 1, 1)},
        {"bytes after the record", Bytes{}.U8(1).U8(kNNConv).Conv(1, 1, 1, 1).U8(0xEE).U8(0xFF)},
    };
    for (const auto& c : cases) {
        CNNetwork net;
        EXPECT_TRUE(ReadRecord(net, c.bytes.b)) << c.what;
    }
}

TEST(NetworkFile, NestingIsLimitedToEightRecords) {
    Bytes one = Bytes{}.U8(1).U8(kNNConv).Conv(1, 1, 1, 1);
    for (int open = 0; open <= kNNMaxNesting; ++open) {
        CNNetwork net;
        CNNArchive file(one.b.data(), one.b.size());
        file.depth = open;  // records already open around this one
        // The new record is number open + 1, so with a limit of 8 it loads at 7 open and is
        // refused at 8.
        EXPECT_EQ(net.Serialize(file, 1), open < kNNMaxNesting ? 1 : 0) << open;
        // The depth must return to its start after a refusal as well, or a failed record would use
        // up nesting for good.
        EXPECT_EQ(file.depth, open);
    }
}

TEST(NetworkFile, FailedReadKeepsTheLayersBeforeAndLoadingAppends) {
    Bytes b = Bytes{}.U8(3).U8(kNNConv).U8(kNNConv).U8(14).Conv(3, 1, 4, 1).Conv(1, 4, 2, 1);
    CNNetwork net;
    // Codes are judged one at a time as their layers are read: code 14 stands third, and the two
    // payloads before it have already become layers.
    EXPECT_FALSE(ReadRecord(net, b.b));
    ASSERT_EQ(net.layers.size(), 2u);
    EXPECT_EQ(net.GetOutputChannels(), 2);

    CNNetwork golden;
    std::string path = DataPath("golden.nnm");
    ASSERT_TRUE(golden.LoadFile(U16(path)));
    ASSERT_EQ(golden.layers.size(), 5u);
    ASSERT_TRUE(golden.LoadFile(U16(path)));  // not cleared first: appended
    EXPECT_EQ(golden.layers.size(), 10u);
    EXPECT_EQ(golden.layers[4]->next, golden.layers[5].get());

    CNNetwork untouched;
    ASSERT_TRUE(untouched.LoadFile(U16(path)));
    EXPECT_FALSE(untouched.LoadFile(U16(path + ".missing")));
    EXPECT_EQ(untouched.layers.size(), 5u);
}

TEST(NetworkFile, WriteReadGivesTheSameBytesAndTheSameEvaluation) {
    std::vector<uint8_t> original = ReadBytes(DataPath("golden.nnm"));
    CNNetwork net;
    ASSERT_TRUE(net.LoadFile(U16(DataPath("golden.nnm"))));
    CNNArchive out;
    ASSERT_TRUE(net.Serialize(out, 0));
    EXPECT_EQ(out.Bytes(), original);

    CNNetwork again;
    std::string path = WriteTemp("roundtrip.nnm", out.Bytes());
    // The result is kept until the file is removed, because a failing ASSERT returns from the test
    // at once and would leave the file behind.
    const bool loaded = again.LoadFile(U16(path));
    std::remove(path.c_str());
    ASSERT_TRUE(loaded);
    CNNImage input;
    ASSERT_TRUE(ReadTensor(DataPath("golden_input.bin"), input));
    for (int32_t kernel : AvailableKernels()) {
        // Both networks switch to the same kernel in each round, so the bits are compared between
        // networks and not between kernels, whose rounding may differ.
        net.cpuInfo.convKernel = again.cpuInfo.convKernel = kernel;
        ASSERT_TRUE(net.Forward(&input));
        ASSERT_TRUE(again.Forward(&input));
        EXPECT_TRUE(SameBits(*net.GetOutputImage(), *again.GetOutputImage())) << kernel;
    }

    CNNetwork empty;
    CNNArchive none;
    EXPECT_FALSE(empty.Serialize(none, 0));
}

// Reseeding with 77 restarts the sequence, so the next rand() equals the first as long as loading
// leaves the generator where it was.
TEST(NetworkFile, LoadingLeavesTheCLibraryGeneratorAlone) {
    std::srand(77);
    int first = std::rand();
    std::srand(77);
    CNNetwork net;
    ASSERT_TRUE(net.LoadFile(U16(DataPath("golden.nnm"))));
    EXPECT_EQ(std::rand(), first);
}

TEST(Network, CopyFromEvaluatesAlike) {
    CNNetwork net;
    ASSERT_TRUE(net.LoadFile(U16(DataPath("golden.nnm"))));
    net.parallel = 0;
    CNNetwork copy;
    ASSERT_TRUE(copy.CopyFrom(&net));
    EXPECT_EQ(copy.parallel, 0);
    ASSERT_EQ(copy.layers.size(), 5u);
    // The copied layer must name the copy as its owner; a pointer still aimed at net would dangle
    // once net went away.
    EXPECT_EQ(copy.layers[0]->owner, &copy);
    CNNImage input;
    ASSERT_TRUE(ReadTensor(DataPath("golden_input.bin"), input));
    ASSERT_TRUE(net.Forward(&input));
    ASSERT_TRUE(copy.Forward(&input));
    EXPECT_TRUE(SameBits(*net.GetOutputImage(), *copy.GetOutputImage()));

    // A layer that already has nodes takes parameters only of its own shape.
    auto* first = static_cast<CConvLayer*>(copy.layers[0].get());
    EXPECT_TRUE(first->CopyParameters(net.layers[0].get()));
    EXPECT_FALSE(first->CopyParameters(net.layers[1].get()));
}

TEST(Network, MarginsAndChannels) {
    CNNetwork golden;
    ASSERT_TRUE(golden.LoadFile(U16(DataPath("golden.nnm"))));
    EXPECT_EQ(golden.GetMargin(), 2 + 2 + 0 + 2 + 1);
    EXPECT_EQ(golden.GetOutputChannels(), 3);
    EXPECT_EQ(golden.GetOutputChannels(golden.layers[1].get()), 18);
    // A first layer asked about by name reports 0, even with a count of its own.
    EXPECT_EQ(golden.GetOutputChannels(golden.layers[0].get()), 0);
    CNNetwork single;
    ASSERT_TRUE(ReadRecord(single, Bytes{}.U8(1).U8(kNNConv).Conv(3, 1, 4, 1).b));
    EXPECT_EQ(single.GetOutputChannels(), 4);
    EXPECT_EQ(single.GetOutputChannels(single.layers[0].get()), 0);

    // A valid convolution of size k shortens each side by k - 1, and the layers add up: kernels 7,
    // 7 and 2 give 6 + 6 + 1 = 13, which leaves 7 x 4 of the 20 x 17 input.
    const struct {
        std::vector<int> kernels;
        int margin;
    } chains[] = {{{3}, 2}, {{1}, 0}, {{5, 1, 3}, 6}, {{7, 7, 2}, 13}};
    for (const auto& c : chains) {
        Bytes b;
        b.U8(uint8_t(c.kernels.size()));
        for (size_t i = 0; i < c.kernels.size(); ++i)
            b.U8(kNNConv);
        // All codes come before the first payload, hence two loops over the kernels. Two channels
        // in and two out let the layers chain in any order.
        for (int k : c.kernels)
            b.Conv(k, 2, 2, 1);
        CNNetwork net;
        ASSERT_TRUE(ReadRecord(net, b.b));
        EXPECT_EQ(net.GetMargin(), c.margin);
        // Valid convolutions: the output is the input less the margin.
        CNNImage input;
        ASSERT_TRUE(input.Create(20, 17, 2));
        FillRandom(input, 4);
        ASSERT_TRUE(net.Forward(&input));
        EXPECT_EQ(net.GetOutputImage()->width, 20 - c.margin);
        EXPECT_EQ(net.GetOutputImage()->height, 17 - c.margin);
    }

    CNNetwork empty;
    EXPECT_EQ(empty.GetMargin(), 0);
    EXPECT_EQ(empty.GetOutputChannels(), 0);
    EXPECT_EQ(empty.GetOutputImage(), nullptr);
    CNNImage input;
    ASSERT_TRUE(input.Create(2, 2, 1));
    EXPECT_TRUE(empty.Forward(&input));  // nothing to do
}

TEST(Network, DenseRunsFollowTheDesign) {
    // A pair holds the first layer of a run of code 13 and the layer after the run, or the last
    // layer if the run ends the network. In 2, 13, 13, 13, 2 the run covers 1 to 3 and layer 4
    // follows, giving {1, 4}; in 2, 13, 13 nothing follows, giving {1, 2}. A lone 13 would start
    // and end at 0, so it yields no pair.
    const struct {
        std::vector<uint32_t> codes;
        std::vector<std::pair<int32_t, int32_t>> runs;
    } cases[] = {
        {{2, 13, 13, 13, 2}, {{1, 4}}},
        {{2, 13, 13}, {{1, 2}}},
        {{13}, {}},
        {{13, 13}, {{0, 1}}},
        {{13, 2, 13, 13, 2}, {{0, 1}, {2, 4}}},
        {{2, 2, 2}, {}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CNNetwork::DenseRuns(c.codes.data(), int32_t(c.codes.size())), c.runs);
}

TEST(Network, FactoryLinksLayersAndRefusesUnknownCodes) {
    CNNetwork net;
    CLayer* a = net.AddLayer(kNNConv);
    CLayer* b = net.AddLayer(kNNConv);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(a->owner, &net);
    EXPECT_EQ(b->typeCode, uint32_t(kNNConv));
    EXPECT_EQ(a->learningRate, 0.02f);
    EXPECT_EQ(net.AddLayer(0), nullptr);
    EXPECT_EQ(net.AddLayer(14), nullptr);
    EXPECT_EQ(net.layers.size(), 2u);
    // Layers without nodes cannot run.
    CNNImage input;
    ASSERT_TRUE(input.Create(4, 4, 1));
    EXPECT_FALSE(net.Forward(&input));
}

TEST(NetworkFile, WorkBeyondTheShippedModelsIsRefused) {
    const std::filesystem::path source(ORBISCA_SOURCE_DIR);
    // Models the program ships: their figures set the bounds.
    for (const char* name : {"preprocess.nnm", "SSRNN.nnm", "enlargenorm.nnm"}) {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(U16((source / "models" / name).string()))) << name;
        NNWorkload work;
        net.AddWork(work);
        EXPECT_EQ(work.Enlargement(), 1.0) << name;
        // The factor 16 demands headroom: each of these models may use at most a sixteenth of the
        // limit. With SSRNN at 58752 for an input pixel, the limit has to be at least 940032.
        EXPECT_LE(work.PerInputPixel() * 16, kNNMaxWorkPerPixel * 1.0) << name;
    }
    NNWorkload ssrnn;
    {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(U16((source / "models/SSRNN.nnm").string())));
        net.AddWork(ssrnn);
    }
    EXPECT_EQ(ssrnn.PerInputPixel(), 58752.0);

    // A run of dense convolutions, 32 channels of 3 x 3 each, then a last layer.
    auto denseStack = [](int layers) {
        // Each dense layer has 32 nodes of 3 * 3 * 32 = 288 weights, 9216 in all, so 80 layers
        // hold 737280 and 150 hold 1382400. A single layer is well within the limits, so the sum
        // decides.
        Bytes payloads;
        std::vector<uint8_t> codes;
        for (int i = 0; i < layers; ++i) {
            codes.push_back(kNNDensConv);
            payloads.Deconv(1, 3, 32, 1, 32, 3);
        }
        codes.push_back(kNNConv);
        payloads.Conv(1, 32, 1, 4);
        return Bytes::Record(codes, payloads);
    };
    // Enlargement factors multiply along the network: 3 * 3 = 9 is over the bound of 8 though each
    // layer alone is within it. In the shuffle case the first layer puts out 9 channels because a
    // factor of 3 uses up 3 * 3 of them; the depths are valid, which leaves enlargement as the
    // reason to refuse.
    const struct {
        const char* what;
        Bytes bytes;
        int loads;
    } cases[] = {
        {"8-fold deconvolution", Bytes{}.U8(1).U8(kNNDeconv).Deconv(8, 1, 1, 0, 1, 4), 1},
        {"9-fold deconvolution", Bytes{}.U8(1).U8(kNNDeconv).Deconv(9, 1, 1, 0, 1, 4), 0},
        {"two 3-fold deconvolutions", Bytes{}.U8(2).U8(kNNDeconv).U8(kNNDeconv).Deconv(3, 1, 1, 0, 1, 4)
                                          .Deconv(3, 1, 1, 0, 1, 4), 0},
        {"3-fold shuffle after a 3-fold deconvolution", Bytes{}.U8(2).U8(kNNDeconv).U8(kNNShuffle)
                                          .Deconv(3, 1, 1, 0, 9, 4).U8(3), 0},
        {"80 dense convolutions", denseStack(80), 1},
        {"150 dense convolutions", denseStack(150), 0},
    };
    for (const auto& c : cases) {
        CNNetwork net;
        EXPECT_EQ(ReadRecord(net, c.bytes.b), c.loads) << c.what;
    }
    // The stride-255 deconvolution the fuzzer found.
    CNNetwork net;
    // The refusal comes while loading, before any input exists, so the large stride costs no
    // evaluation time.
    EXPECT_FALSE(net.LoadFile(U16((source / "tests/fuzz/regressions/Nnm/deconv-stride-timeout.nnm").string())));
}

}  // namespace network_test
