// Worker threads: a tile's layers split their rows over the parallel loop's
// workers (tbb::), so the thread-sanitizer build runs these too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NetworkTestUtil.h"
#include "engine/AdvResizeTestSupport.h"
#include "engine/EnlargeHelp.h"

namespace tiling_test {

using namespace nntest;

namespace {

std::u16string ShippedModel(const char* name) { return U16(std::string(ORBISCA_SOURCE_DIR) + "/models/" + name); }

// The bytes of a tile's tensors as the tiled pass holds them, the input and
// every layer's output, followed through the convolutions of a net.
double TileBytes(const CNNetwork& net, int32_t side) {
    int32_t s = side + 2 * ((net.GetMargin() + 1) / 2);
    double bytes = double(s) * s * net.GetInputChannels() * sizeof(float);
    for (const auto& layer : net.layers) {
        const auto* conv = dynamic_cast<const CConvLayer*>(layer.get());
        EXPECT_NE(conv, nullptr);
        s -= conv->k - 1;
        bytes += double(s) * s * conv->nodeCount * sizeof(float);
    }
    return bytes;
}

}  // namespace

// The shipped second-pass net over planes of several tiles of the side its
// cost model picks, the last tiles partial: the tiled pass gives the bytes of
// one pass over the whole plane, so the tiles do not change the result. With
// the exact kernels: the Winograd form's tiles follow the network's, so its
// rounding (and now and then a byte) differs with them; its bytes stay within
// one of the exact ones.
TEST(NetworkTiling, TiledPassEqualsOnePassOverThePlane) {
    CNNetwork net;
    net.cpuInfo.convTransform = kNNTransformNone;
    ASSERT_TRUE(net.LoadFile(ShippedModel("enlargenorm.nnm")));
    for (auto size : {std::pair<int32_t, int32_t>{611, 283}, {257, 530}}) {
        const int32_t a = size.first, b = size.second;
        const int32_t t = net.ChooseTileSide(a, b);
        ASSERT_GT(t, 0);
        ASSERT_LT(t, std::max(a, b));  // several tiles
        OwnedPlane8 in, tiled;
        enlargetest::FillRandomPlane(&in, uint32_t(a), uint32_t(b));
        CAdvResize op;
        ASSERT_EQ(op.RunNetworkTiled(&net, &in, &tiled, nullptr), 1);

        const int32_t c = (net.GetMargin() + 1) / 2;
        CNNImage whole;
        ASSERT_EQ(op.BuildNetworkInput(&whole, -c, -c, a + c, b + c, &in, nullptr), 1);
        ASSERT_TRUE(net.Forward(&whole));
        const CNNImage& out = *net.GetOutputImage();
        ASSERT_EQ(out.width, a);
        ASSERT_EQ(out.height, b);
        int64_t differ = 0;
        for (int32_t y = 0; y < b; ++y)
            for (int32_t x = 0; x < a; ++x)
                for (int32_t r = 0; r < 3; ++r)
                    for (int32_t s = 0; s < 3; ++s)
                        differ += tiled.Row(uint32_t(3 * y + r))[3 * x + s] !=
                                  NetworkValueToByte(out.PixelAt(x, y)[3 * r + s]);
        EXPECT_EQ(differ, 0) << a << " x " << b << " in tiles of " << t;

        // In the Winograd form every byte stays within one of the exact one.
        if (a != 611)
            continue;
        net.cpuInfo.convTransform = kNNTransformAuto;
        OwnedPlane8 form;
        ASSERT_EQ(op.RunNetworkTiled(&net, &in, &form, nullptr), 1);
        int largest = 0;
        for (size_t i = 0; i < size_t(9) * a * b; ++i)
            largest = std::max(largest, std::abs(int(form.pixels[i]) - int(tiled.pixels[i])));
        EXPECT_LE(largest, 1) << a << " x " << b;
        net.cpuInfo.convTransform = kNNTransformNone;
    }
}

// The tiles grow as far as the tensors of a pass may (the shipped nets on a
// large plane), fit a small plane whole, and are not chosen for layers that
// change the scale.
TEST(NetworkTiling, TileSideFollowsMemoryAndPlane) {
    for (const char* name : {"enlargenorm.nnm", "SSRNN.nnm"}) {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(ShippedModel(name)));
        const int32_t t = net.ChooseTileSide(12000, 9000);
        EXPECT_GE(t, 200) << name;
        EXPECT_LE(TileBytes(net, t), kNNTileBytes) << name;
        EXPECT_GT(TileBytes(net, t + 16), kNNTileBytes) << name;
        EXPECT_EQ(net.ChooseTileSide(40, 23), 40) << name;
        EXPECT_EQ(net.ChooseTileSide(1, 1), 1) << name;
        EXPECT_EQ(net.ChooseTileSide(0, 5), 0) << name;
    }
    CNNetwork pooled;
    ASSERT_TRUE(ReadRecord(pooled, Bytes::Record({kNNConv, kNNPool, kNNConv},
                                                 Bytes{}.Conv(3, 1, 4, 1).U8(0x22).Conv(3, 4, 9, 4)).b));
    EXPECT_EQ(pooled.ChooseTileSide(1000, 1000), 0);
}

}  // namespace tiling_test
