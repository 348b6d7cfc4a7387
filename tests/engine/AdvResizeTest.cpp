#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/AdvResizeTestSupport.h"
#include "engine/GrainRandom.h"
#include "engine/ImageSize.h"
#include "imagecore/ColourPipeline.h"

namespace adv_resize_test {

namespace {

using namespace enlargetest;

TEST(ChooseTileSizeTest, PicksTheFullestLastTile) {
    struct Case {
        int32_t w, h, tile;
    } cases[] = {
        {1920, 1080, 121},  // last tiles of 105 and 112
        {1000, 700, 126},
        {120, 120, 121},    // 120 divides evenly and scores 0
        {1, 1, 120},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTileSize(c.w, c.h), c.tile) << c.w << " x " << c.h;
}

TEST(AdvResizeModelsTest, PlaceholderModelsHaveTheirShapes) {
    const struct {
        const char16_t* name;
        int32_t inputs, outputs, margin;
    } models[] = {
        {u"preprocess.nnm", 1, 1, 0},
        {u"SSRNN.nnm", 3, 9, 2},
        {u"enlargenorm.nnm", 1, 9, 2},
    };
    for (const auto& m : models) {
        CNNetwork net;
        ASSERT_EQ(net.LoadFile(PlaceholderModels() + m.name), 1);
        ASSERT_EQ(net.layers.size(), 1u);
        const auto* conv = dynamic_cast<const CConvLayer*>(net.layers[0].get());
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->in, m.inputs);
        EXPECT_EQ(conv->nodeCount, m.outputs);
        EXPECT_EQ(net.GetMargin(), m.margin);
    }
}

// Pixel replication through the tiling: any offset or seam between tiles
// shows as a wrong byte.
TEST(AdvResizeTilingTest, NearestModelReplicatesExactly) {
    CNNetwork net;
    ASSERT_EQ(net.LoadFile(plat::FromUtf8(TestDataPath("nearest3x.nnm"))), 1);
    for (auto size : {std::pair<uint32_t, uint32_t>{1920, 1080}, {120, 120}, {1, 1}, {121, 250}}) {
        OwnedPlane8 in, out;
        FillRandomPlane(&in, size.first, size.second);
        CAdvResize op;
        ASSERT_EQ(op.RunNetworkTiled(&net, &in, &out, nullptr), 1);
        ASSERT_EQ(out.width, 3 * size.first);
        ASSERT_EQ(out.height, 3 * size.second);
        for (uint32_t y = 0; y < out.height; ++y) {
            const uint8_t* o = out.Row(y);
            const uint8_t* i = in.Row(y / 3);
            for (uint32_t x = 0; x < out.width; ++x)
                ASSERT_EQ(o[x], i[x / 3]) << size.first << " x " << size.second << " at " << x << "," << y;
        }
    }
}

// The placeholder enlargers: the bilinear phases of a three-times enlargement,
// rounded, so a flat plane stays flat and a ramp stays in order.
TEST(AdvResizeTilingTest, PlaceholderEnlargerIsBilinear) {
    CNNetwork net;
    ASSERT_EQ(net.LoadFile(PlaceholderModels() + u"enlargenorm.nnm"), 1);
    OwnedPlane8 in, out;
    ASSERT_EQ(in.Create(130, 4), 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 130; ++x)
            in.Row(y)[x] = uint8_t(x * 3 / 2);  // steps of 0, 1 or 2
    CAdvResize op;
    ASSERT_EQ(op.RunNetworkTiled(&net, &in, &out, nullptr), 1);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 1; x + 1 < out.width / 3; ++x) {
            // The middle sub-pixel is the pixel itself.
            ASSERT_EQ(out.Row(y)[3 * x + 1], in.Row(0)[x]);
            // The outer ones lie a third of the way towards the neighbours.
            const double left = (2.0 * in.Row(0)[x] + in.Row(0)[x - 1]) / 3;
            const double right = (2.0 * in.Row(0)[x] + in.Row(0)[x + 1]) / 3;
            ASSERT_NEAR(out.Row(y)[3 * x], left, 0.5 + 1e-4);
            ASSERT_NEAR(out.Row(y)[3 * x + 2], right, 0.5 + 1e-4);
        }
}

TEST(AdvResizeTilingTest, GuideChannelsNeedAGuideOfThePlanesSize) {
    CNNetwork net;
    ModelFolder folder;
    folder.Write("two.nnm", NearestModel(2));
    ASSERT_EQ(net.LoadFile(folder.Prefix() + u"two.nnm"), 1);
    OwnedPlane8 in, out;
    FillRandomPlane(&in, 50, 40);
    OwnedBitmap32 guide;
    ASSERT_EQ(guide.Create(50, 39), 1);
    std::memset(guide.pixels, 0, guide.byteSize);
    CAdvResize op;
    EXPECT_EQ(op.RunNetworkTiled(&net, &in, &out, nullptr), 0);
    EXPECT_EQ(op.RunNetworkTiled(&net, &in, &out, &guide), 0);
    ASSERT_EQ(guide.Create(50, 40), 1);
    std::memset(guide.pixels, 0, guide.byteSize);
    EXPECT_EQ(op.RunNetworkTiled(&net, &in, &out, &guide), 1);
    CNNImage tensor;
    EXPECT_EQ(op.BuildNetworkInput(&tensor, -2, -2, 10, 10, &in, nullptr), 0);
}

TEST(AdvResizeTilingTest, GuideFillsTheExtraChannels) {
    OwnedPlane8 plane;
    FillRandomPlane(&plane, 5, 4);
    OwnedBitmap32 guide;
    ASSERT_EQ(guide.Create(5, 4), 1);
    for (uint32_t i = 0; i < 20; ++i) {
        guide.pixels[i * 4 + 0] = 128;
        guide.pixels[i * 4 + 1] = uint8_t(i * 10);
        guide.pixels[i * 4 + 2] = plane.pixels[i];
    }
    CAdvResize op;
    op.m_nInputChannels = 3;
    CNNImage t;
    ASSERT_EQ(op.BuildNetworkInput(&t, -1, -1, 6, 5, &plane, &guide), 1);
    ASSERT_EQ(t.width, 7);
    ASSERT_EQ(t.height, 6);
    ASSERT_EQ(t.channels, 3);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const uint32_t sx = uint32_t(std::clamp(x - 1, 0, 4)), sy = uint32_t(std::clamp(y - 1, 0, 3));
            const float* v = t.PixelAt(x, y);
            EXPECT_EQ(v[0], float(plane.Row(sy)[sx] * 0.00392156862745098));
            EXPECT_EQ(v[1], float((sy * 5 + sx) * 10 * 0.00392156862745098));
            EXPECT_EQ(v[2], float(128 * 0.00392156862745098));
        }
}

// --- the whole run ---

class AdvResizeRunTest : public ::testing::Test {};

TEST_F(AdvResizeRunTest, EveryModeAndScaleGivesTheRequestedSize) {
    OwnedBitmap64 src;
    FillPicture(&src, 24, 18);
    const struct {
        uint16_t w, h;
    } sizes[] = {{48, 36}, {72, 54}, {96, 72}, {216, 162}, {240, 180}, {240, 150}, {30, 100}};
    for (uint16_t mode = 0; mode <= 3; ++mode) {
        CAdvResize op;  // one object for all sizes, as the enlarger page keeps it
        for (const auto& s : sizes) {
            OwnedBitmap64 dst;
            AdvResizeParams p = Params(s.w, s.h, mode, ProgramModels());
            ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1) << mode << ": " << s.w << " x " << s.h;
            EXPECT_EQ(dst.width, s.w);
            EXPECT_EQ(dst.height, s.h);
        }
    }
}

TEST_F(AdvResizeRunTest, EqualSizeCopiesWithoutModels) {
    OwnedBitmap64 src, dst;
    FillPicture(&src, 31, 17, 1234);
    ModelFolder empty;
    for (uint16_t mode : {0, 1, 9}) {
        AdvResizeParams p = Params(31, 17, mode, empty.Prefix());
        CAdvResize op;
        ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
        EXPECT_TRUE(enginetest::SamePixels(src, dst));
    }
}

TEST_F(AdvResizeRunTest, ReductionsAndRefusals) {
    OwnedBitmap64 src, dst;
    FillPicture(&src, 40, 30);
    ModelFolder empty;
    CAdvResize op;
    AdvResizeParams p = Params(20, 15, 0, empty.Prefix());
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 1);  // no model needed to reduce
    EXPECT_EQ(dst.width, 20u);
    p = Params(20001, 60, 3, ProgramModels());
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    p = Params(80, 20001, 3, ProgramModels());
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    p = Params(80, 60, 0, empty.Prefix());  // enlargement without models
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    p = Params(80, 60, 1, empty.Prefix());
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    OwnedBitmap64 none;
    p = Params(80, 60, 3, ProgramModels());
    EXPECT_EQ(Enlarge(&op, &none, &dst, &p), 0);
}

// A target much lower than the source (wider, so still an enlargement) maps
// some 70-row strips of mode 2 to no target row; those strips used to fail the run.
TEST_F(AdvResizeRunTest, StripsWithoutTargetRowsDoNotFailTheRun) {
    OwnedBitmap64 src;
    FillPicture(&src, 20, 300, 40000);
    CAdvResize op;
    OwnedBitmap64 dst;
    AdvResizeParams p = Params(60, 2, kAdvResizeClassic, ProgramModels());
    ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
    ASSERT_EQ(dst.width, 60u);
    ASSERT_EQ(dst.height, 2u);
    // Every row written: the alpha is the picture's, leaning to the white margin.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 60; ++x)
            EXPECT_GE(dst.Row(y)[x * 4 + 3], 39000) << x << ", " << y;
}

// An unknown mode used to report success with the target untouched.
TEST_F(AdvResizeRunTest, UnknownModeFails) {
    OwnedBitmap64 src, dst;
    FillPicture(&src, 20, 20);
    CAdvResize op;
    AdvResizeParams p = Params(60, 60, 4, ProgramModels());
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    EXPECT_FALSE(dst.HasPixels());
}

TEST_F(AdvResizeRunTest, NetworkModesComeOutOpaqueOthersKeepAlpha) {
    OwnedBitmap64 src;
    FillPicture(&src, 20, 16, 20000);
    for (uint16_t mode = 0; mode <= 3; ++mode) {
        OwnedBitmap64 dst;
        CAdvResize op;
        AdvResizeParams p = Params(50, 40, mode, ProgramModels());
        ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
        size_t opaque = 0;
        for (size_t i = 0; i < size_t(50) * 40; ++i)
            opaque += dst.pixels[i * 4 + 3] == 65535;
        if (mode <= 1)
            EXPECT_EQ(opaque, size_t(50) * 40) << mode;
        else
            EXPECT_EQ(opaque, 0u) << mode;
    }
}

// With the shipped placeholders both network modes enlarge the luma the same
// way (the guide channels weigh nothing), and a flat picture stays flat.
TEST_F(AdvResizeRunTest, NetworkModesAgreeAndKeepFlatAreas) {
    OwnedBitmap64 src;
    ASSERT_EQ(src.Create(12, 10), 1);
    for (size_t i = 0; i < size_t(12) * 10; ++i) {
        uint16_t* p = src.pixels + i * 4;
        p[0] = 65535, p[1] = 65535, p[2] = 65535, p[3] = 65535;
    }
    for (uint16_t scale : {2, 3, 4, 10}) {
        OwnedBitmap64 a, b;
        CAdvResize op0, op1;
        AdvResizeParams p0 = Params(uint16_t(12 * scale), uint16_t(10 * scale), 0, ProgramModels());
        AdvResizeParams p1 = Params(uint16_t(12 * scale), uint16_t(10 * scale), 1, ProgramModels());
        ASSERT_EQ(Enlarge(&op0, &src, &a, &p0), 1);
        ASSERT_EQ(Enlarge(&op1, &src, &b, &p1), 1);
        EXPECT_TRUE(enginetest::SamePixels(a, b)) << scale;
        // White stays the source's white at every scale, above nine times too.
        for (size_t i = 0; i < size_t(a.width) * a.height * 4; ++i)
            ASSERT_EQ(a.pixels[i], 65535) << scale << " at " << i;
    }
}

// A handed-over guide is used only when it belongs to the source; otherwise
// the run makes its own, and the result is the same as with none.
TEST_F(AdvResizeRunTest, PreparedGuideIsCheckedBeforeUse) {
    OwnedBitmap64 src;
    FillPicture(&src, 30, 20);
    OwnedBitmap64 reference;
    {
        CAdvResize op;
        AdvResizeParams p = Params(75, 50, 0, ProgramModels());
        ASSERT_EQ(Enlarge(&op, &src, &reference, &p), 1);
    }
    OwnedBitmap32 empty, small;
    ASSERT_EQ(small.Create(29, 20), 1);
    std::memset(small.pixels, 0, small.byteSize);
    for (Bitmap32* given : {static_cast<Bitmap32*>(&empty), static_cast<Bitmap32*>(&small)}) {
        OwnedBitmap64 dst;
        CAdvResize op;
        AdvResizeParams p = Params(75, 50, 0, ProgramModels());
        p.preparedGuide = given;
        ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
        EXPECT_TRUE(enginetest::SamePixels(dst, reference));
    }

    // A matching guide is used as it is: no preparation model needed.
    OwnedBitmap32 guide;
    {
        EnlargeHelpParams hp;
        hp.output = &guide;
        ASSERT_TRUE(plat::StrCopy(hp.modelPath, 512, ProgramModels() + u"preprocess.nnm"));
        CEnlargeHelp help;
        help.m_pSource = &src;
        help.m_pParams = &hp;
        ASSERT_EQ(help.Run(), 1);
    }
    ModelFolder folder;
    folder.CopyIn(plat::ToUtf8(ProgramModels() + u"SSRNN.nnm"), "SSRNN.nnm");
    folder.CopyIn(plat::ToUtf8(ProgramModels() + u"enlargenorm.nnm"), "enlargenorm.nnm");
    OwnedBitmap64 dst;
    CAdvResize op;
    AdvResizeParams p = Params(75, 50, 0, folder.Prefix());
    p.preparedGuide = &guide;
    ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
    EXPECT_TRUE(enginetest::SamePixels(dst, reference));
    p.preparedGuide = nullptr;  // now it must make one, and cannot
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
}

// A block that stops after the mode keeps the earlier run's other fields,
// but never the guide that run made for its own source.
TEST_F(AdvResizeRunTest, ShortBlockMakesAGuideForTheNewSource) {
    OwnedBitmap64 first, second;
    FillPicture(&first, 30, 20);
    ASSERT_EQ(second.Create(30, 20), 1);
    for (size_t i = 0; i < size_t(30) * 20 * 4; ++i)
        second.pixels[i] = first.pixels[size_t(30) * 20 * 4 - 1 - i];
    OwnedBitmap64 reference;
    {
        CAdvResize op;
        AdvResizeParams p = Params(75, 50, 0, PlaceholderModels());
        ASSERT_EQ(Enlarge(&op, &second, &reference, &p), 1);
    }
    CAdvResize op;
    OwnedBitmap64 a, b;
    AdvResizeParams p = Params(75, 50, 0, PlaceholderModels());
    ASSERT_EQ(Enlarge(&op, &first, &a, &p), 1);
    p.size = uint16_t(offsetof(AdvResizeParams, modelFolder));
    ASSERT_EQ(Enlarge(&op, &second, &b, &p), 1);
    EXPECT_TRUE(enginetest::SamePixels(b, reference));
}

TEST_F(AdvResizeRunTest, NoiseReductionDenoisesTheLuma) {
    OwnedBitmap64 src;
    FillPicture(&src, 30, 20);
    for (uint16_t mode = 0; mode <= 3; ++mode) {
        OwnedBitmap64 plain, denoised;
        CAdvResize op;
        AdvResizeParams p = Params(60, 40, mode, ProgramModels());
        ASSERT_EQ(Enlarge(&op, &src, &plain, &p), 1);
        p.noiseReduction = 1;
        ASSERT_EQ(Enlarge(&op, &src, &denoised, &p), 1);
        EXPECT_FALSE(enginetest::SamePixels(plain, denoised)) << mode;
    }
}

// The models each pass may take: SSRNN up to three channels (luma and the
// guide's green and blue), enlargenorm one, since no guide of its plane exists.
TEST_F(AdvResizeRunTest, ModelsWithTooManyInputsAreRefusedAtLoad) {
    OwnedBitmap64 src;
    FillPicture(&src, 20, 20);
    const struct {
        int ssrnnInputs, normInputs;
        bool ok;
    } cases[] = {{1, 1, true}, {3, 1, true}, {4, 1, false}, {3, 2, false}};
    for (const auto& c : cases) {
        ModelFolder folder;
        folder.Write("SSRNN.nnm", NearestModel(c.ssrnnInputs));
        folder.Write("enlargenorm.nnm", NearestModel(c.normInputs));
        folder.CopyIn(plat::ToUtf8(ProgramModels() + u"preprocess.nnm"), "preprocess.nnm");
        OwnedBitmap64 dst;
        CAdvResize op;
        AdvResizeParams p = Params(120, 120, 0, folder.Prefix());  // two passes
        EXPECT_EQ(Enlarge(&op, &src, &dst, &p), c.ok ? 1 : 0) << c.ssrnnInputs << " " << c.normInputs;
        p.mode = 1;
        EXPECT_EQ(Enlarge(&op, &src, &dst, &p), c.normInputs == 1 ? 1 : 0);
    }
}

// A model whose margin is odd answers a tile one pixel larger than asked: the
// pass fails instead of writing outside its plane.
TEST_F(AdvResizeRunTest, NetworkOutputOfAnotherShapeFails) {
    OwnedBitmap64 src;
    FillPicture(&src, 130, 20);
    const std::vector<uint8_t> models[] = {
        ConvModel(2, 1, 9, 0.0f, [](int, int, int, int) { return 0.25f; }),  // one pixel too many
        ConvModel(1, 1, 4, 0.0f, [](int, int, int, int) { return 1.0f; }),   // neither form
    };
    for (const auto& model : models) {
        ModelFolder folder;
        folder.Write("enlargenorm.nnm", model);
        OwnedBitmap64 dst;
        CAdvResize op;
        AdvResizeParams p = Params(260, 40, 1, folder.Prefix());
        EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    }
}

// A failed load of the second network left its first layers behind, and
// every later run used the half model.
TEST_F(AdvResizeRunTest, FailedSecondLoadKeepsNothing) {
    OwnedBitmap64 src;
    FillPicture(&src, 10, 10);
    ModelFolder broken;
    std::vector<uint8_t> half = NearestModel();
    half[0] = 2;                   // two layers announced
    half.insert(half.begin() + 2, 2);
    broken.Write("enlargenorm.nnm", half);
    CAdvResize op;
    OwnedBitmap64 dst;
    AdvResizeParams p = Params(40, 40, 1, broken.Prefix());
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    EXPECT_TRUE(op.m_secondNetwork.layers.empty());
    EXPECT_TRUE(op.m_firstNetwork.layers.empty());
    p = Params(40, 40, 1, PlaceholderModels());
    ASSERT_EQ(Enlarge(&op, &src, &dst, &p), 1);
    ASSERT_EQ(op.m_secondNetwork.layers.size(), 1u);
    EXPECT_EQ(op.m_secondNetwork.GetMargin(), 2);
}

// Model paths longer than their fields used to be cut silently.
TEST_F(AdvResizeRunTest, OverlongModelPathsFail) {
    OwnedBitmap64 src, dst;
    FillPicture(&src, 10, 10);
    CAdvResize op;
    AdvResizeParams p = Params(30, 30, 1, u"");
    // 250 characters + "enlargenorm.nnm" do not fit in 260.
    std::fill(p.modelFolder, p.modelFolder + 250, u'a');
    p.modelFolder[0] = u'/';
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
    // A folder field without a terminator.
    std::fill(std::begin(p.modelFolder), std::end(p.modelFolder), u'a');
    EXPECT_EQ(Enlarge(&op, &src, &dst, &p), 0);
}

TEST_F(AdvResizeRunTest, RunAfterModeTwoUsesTheCallersSource) {
    OwnedBitmap64 src;
    FillPicture(&src, 20, 20);
    CAdvResize op;
    OwnedBitmap64 a, b;
    AdvResizeParams p = Params(40, 40, 2, ProgramModels());
    ASSERT_EQ(Enlarge(&op, &src, &a, &p), 1);
    EXPECT_EQ(op.m_pSource, &src);
    ASSERT_EQ(Enlarge(&op, &src, &b, &p), 1);
    EXPECT_TRUE(enginetest::SamePixels(a, b));
}

// --- grain ---

TEST(AdvResizeGrainTest, NoiseLevelsAndUndrawnBytes) {
    for (auto size : {std::pair<uint32_t, uint32_t>{5, 4}, {9, 9}, {1, 7}, {700, 500}}) {
        OwnedPlane8 noise;
        ASSERT_EQ(noise.Create(size.first, size.second), 1);
        std::memset(noise.pixels, 0xAA, size_t(size.first) * size.second);
        ASSERT_EQ(BuildGrainNoise(&noise), 1);
        const size_t drawn = size_t(size.second / 3 * 3) * (size.first / 3 * 3);
        for (size_t i = 0; i < size_t(size.first) * size.second; ++i) {
            const int v = noise.pixels[i];
            if (i >= drawn)
                ASSERT_EQ(v, 128) << i;
            else
                ASSERT_TRUE(v >= 128 - 24 && v <= 128 + 24) << i << ": " << v;
        }
    }
}

TEST(AdvResizeGrainTest, SameAtAnyThreadCountAndEveryCall) {
    OwnedPlane8 a, b, c;
    ASSERT_EQ(a.Create(1500, 1200), 1);
    ASSERT_EQ(b.Create(1500, 1200), 1);
    ASSERT_EQ(c.Create(1500, 1200), 1);
    ASSERT_EQ(BuildGrainNoise(&a), 1);
    {
        plat::ParallelismLimit one(1);
        ASSERT_EQ(BuildGrainNoise(&b), 1);
    }
    ASSERT_EQ(std::memcmp(a.pixels, b.pixels, 1500 * 1200), 0);
    // A rand() in between (as loading a model may do) changes nothing.
    (void)std::rand();
    ASSERT_EQ(BuildGrainNoise(&c), 1);
    ASSERT_EQ(std::memcmp(a.pixels, c.pixels, 1500 * 1200), 0);
}

TEST(AdvResizeGrainTest, FollowsTheRuntimeGeneratorFromItsStart) {
    // The first draws of the runtime generator from seed 1: 41, 18467, 6334, 26500.
    OwnedPlane8 noise;
    ASSERT_EQ(noise.Create(3, 3), 1);
    ASSERT_EQ(BuildGrainNoise(&noise), 1);
    // Level of table entry 41 is 1 (magnitude 0); 18467 is odd: 128 + 0.
    EXPECT_EQ(noise.pixels[0], 128 + 0);
    // 6334 lies in level 8 (entries 6279 .. 7047): magnitude 6; 26500 even: 128 - 6.
    EXPECT_EQ(noise.pixels[1], 128 - 6);
}

TEST(AdvResizeGrainTest, InterleavedStreamsGiveTheOneSequence) {
    // The plain reading: one generator from its start, two draws a byte.
    int32_t levels[15903];
    int32_t n = 0;
    for (int32_t level = 1; level <= 31; ++level)
        for (int32_t i = 0; i < 993 - 32 * (level - 1); ++i)
            levels[n++] = level;
    // Sizes whose drawn bytes end inside a turn of the streams, after one
    // or two chunks.
    for (auto size : {std::pair<uint32_t, uint32_t>{7, 7}, {403, 173}, {20, 9}}) {
        OwnedPlane8 noise;
        ASSERT_EQ(noise.Create(size.first, size.second), 1);
        ASSERT_EQ(BuildGrainNoise(&noise), 1);
        const size_t drawn = size_t(size.second / 3 * 3) * (size.first / 3 * 3);
        GrainRandom random;
        for (size_t i = 0; i < drawn; ++i) {
            const int32_t magnitude = levels[random.Next() % 15872] * 24 / 30;
            const int32_t want = (random.Next() & 1) ? 128 + magnitude : 128 - magnitude;
            ASSERT_EQ(noise.pixels[i], want) << size.first << " x " << size.second << " byte " << i;
        }
    }
}

TEST_F(AdvResizeRunTest, GrainZeroChangesNothingAndGrainMovesTheLuma) {
    OwnedBitmap64 src;
    FillPicture(&src, 40, 30);
    // Mode 3 by hand: the work image resized bicubically.
    CAdvResize manual;
    AdvResizeParams p = Params(100, 75, 3, ProgramModels());
    manual.m_params = p;
    manual.m_pSource = &src;
    ASSERT_EQ(manual.PrepareLuma(), 1);
    ASSERT_EQ(manual.PrepareWorkImage(), 1);
    OwnedBitmap64 expected;
    CImageSize resizer;
    ASSERT_EQ(resizer.ResizeBicubic(&manual.m_work, &expected, 100, 75), 1);

    OwnedBitmap64 plain, grainy;
    CAdvResize op;
    ASSERT_EQ(Enlarge(&op, &src, &plain, &p), 1);
    EXPECT_TRUE(enginetest::SamePixels(plain, expected));
    p.grain = 100;
    ASSERT_EQ(Enlarge(&op, &src, &grainy, &p), 1);
    EXPECT_FALSE(enginetest::SamePixels(plain, grainy));
    // Grain 100 moves the 8-bit luma by at most 24 steps (one more for the
    // round trip through colour).
    plain.ToYCbCr();
    grainy.ToYCbCr();
    int worst = 0;
    for (size_t i = 0; i < size_t(100) * 75; ++i) {
        const int d = std::abs(int(LinearToSrgbTable[plain.pixels[i * 4 + 2]]) -
                               int(LinearToSrgbTable[grainy.pixels[i * 4 + 2]]));
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 25);
    EXPECT_GE(worst, 15);
}

TEST(AdvResizeParallelTest, MergeAndGrainDoNotDependOnThreads) {
    OwnedBitmap64 src;
    FillPicture(&src, 300, 200);
    OwnedPlane8 luma;
    FillRandomPlane(&luma, 1200, 800);
    OwnedBitmap64 a, b;
    ASSERT_EQ(MergeLumaWithColour(&luma, &src, &a), 1);
    ASSERT_EQ(ApplyGrain(&a, 60), 1);
    {
        plat::ParallelismLimit one(1);
        ASSERT_EQ(MergeLumaWithColour(&luma, &src, &b), 1);
        ASSERT_EQ(ApplyGrain(&b, 60), 1);
    }
    EXPECT_TRUE(enginetest::SamePixels(a, b));
}

// The merge in colour is the luma-chroma merge's colour, and with the grain
// folded into its last pass it gives the bytes of the grain after it (odd
// sizes, grain off, and grain strengths that round differently).
TEST(AdvResizeMergeTest, FoldedGrainEqualsTheStepsInTurn) {
    OwnedBitmap64 src;
    FillPicture(&src, 61, 37);
    OwnedPlane8 luma;
    FillRandomPlane(&luma, 185, 113);  // rows and columns past the grain's thirds
    OwnedBitmap64 colour, lumaChroma;
    ASSERT_EQ(MergeColourWithGrain(&luma, &src, &colour, 0), 1);
    ASSERT_EQ(MergeLumaWithColour(&luma, &src, &lumaChroma), 1);
    OwnedBitmap64 converted;
    ASSERT_EQ(converted.CopyFrom(&colour), 1);
    converted.ToYCbCr();
    EXPECT_TRUE(enginetest::SamePixels(converted, lumaChroma));
    for (int32_t grain : {1, 35, 100}) {
        OwnedBitmap64 steps, folded;
        ASSERT_EQ(steps.CopyFrom(&colour), 1);
        ASSERT_EQ(ApplyGrain(&steps, grain), 1);
        ASSERT_EQ(MergeColourWithGrain(&luma, &src, &folded, grain), 1);
        EXPECT_TRUE(enginetest::SamePixels(steps, folded)) << grain;
    }
}

// The rebuilt colour takes, per pixel, the colour of the window pixel whose
// luma comes nearest, its luma moved as far as the plane's byte lies from
// that pixel's grey byte.
TEST(AdvResizeMergeTest, TakesChromaOfTheNearestLuma) {
    OwnedBitmap64 src;
    ASSERT_EQ(src.Create(2, 1), 1);
    // A dark red pixel and a light grey one.
    const uint16_t px[8] = {0, 0, 20000, 40000, 50000, 50000, 50000, 40000};
    std::memcpy(src.pixels, px, sizeof px);
    OwnedPlane8 luma;
    ASSERT_EQ(luma.Create(6, 3), 1);
    std::memset(luma.pixels, 250, 18);  // everything asks for a light luma
    OwnedBitmap64 dst;
    ASSERT_EQ(MergeLumaWithColour(&luma, &src, &dst), 1);
    // Left in luma-chroma, opaque; grey chroma wherever a light neighbour
    // lies within the search radius (k = 3, r = 1), with that grey moved to
    // the plane's byte.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(dst.Row(y)[x * 4 + 3], 65535);
    const uint16_t* right = dst.Row(1) + 5 * 4;
    EXPECT_EQ(right[0], 32768);
    EXPECT_EQ(right[1], 32768);
    EXPECT_EQ(right[2], 50000 + SrgbToLinearTable[250] - SrgbToLinearTable[LinearToSrgbTable[50000]]);
    // The top-left pixel sees only the red pixel's bilinear blend: red chroma.
    const uint16_t* left = dst.Row(0);
    EXPECT_GT(left[0], 128 * 256);
}

}  // namespace

}  // namespace adv_resize_test
