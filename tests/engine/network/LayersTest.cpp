// The layer types beyond the plain convolution: their sizes, margins,
// payload bytes, the refusals of what they cannot take, and the training
// rules that are not plain gradients.
#include <gtest/gtest.h>

#include <cmath>

#include "NetworkTestUtil.h"
#include "engine/network/DeconvLayer.h"
#include "engine/network/ElementLayers.h"
#include "engine/network/FlatLayer.h"
#include "engine/network/LineConv.h"
#include "engine/network/NestedLayers.h"
#include "engine/network/PoolLayers.h"

namespace layers_test {

using namespace nntest;

namespace {

// A k x k convolution of `in` -> `in` channels that passes the centre pixel
// through: the input cropped by (k - 1) / 2 on every side.
Bytes CentreConv(int k, int in) {
    // The centre pixel needs an odd k. The header is followed by one block per node: k * k * in
    // weights, the bias 0 and one more float.
    Bytes b = Bytes{}.ConvHeader(1, k, in, in, 4);
    for (int n = 0; n < in; ++n) {
        // Weights run through the channels of a pixel first, then through the pixels. For k = 3,
        // in = 2 and n = 1 the single 1 sits at (1 * 3 + 1) * 2 + 1 = 9 of 18, which is channel 1
        // of the centre pixel.
        for (int t = 0; t < k * k * in; ++t)
            b.F32(t == ((k / 2) * k + k / 2) * in + n ? 1.0f : 0.0f);
        b.F32(0.0f).F32(0.05f);
    }
    return b;
}

// One layer's record with a 1 x 1 convolution of `in` -> `in` in front, so
// that the layer sees a known depth.
Bytes AfterConv(uint8_t code, int in, const Bytes& payload) {
    // A record lists all its type codes before the payloads, which follow in the same order.
    return Bytes::Record({kNNConv, code}, Bytes{}.Conv(1, in, in, 4).Raw(payload.b.data(), payload.b.size()));
}

// ASSERT_TRUE returns from this helper only, so after a failed Create the calling test is marked
// as failed but runs on.
void MakeTensor(CNNImage& t, int w, int h, int c, uint32_t seed) {
    ASSERT_TRUE(t.Create(w, h, c));
    FillRandom(t, seed);
}

}  // namespace

TEST(DeconvLayer, SizesAndMarginsOfBothModes) {
    // With stride byte 0 read as 1, each row obeys outWidth = stride * (width - margin), so the
    // margin counts input pixels. Padding mode has margin k - 1 - 2p: for k = 5 and p = 3 that is
    // 4 - 6 = -2, and 10 grows to 12. In stride mode, stride 3 with k = 5 gives 3 * (10 - 1) = 27.
    const struct {
        int stride, k, p, width, outWidth, margin;
    } cases[] = {
        {1, 3, 1, 10, 10, 0},  // padding mode: the input's size
        {0, 3, 1, 10, 10, 0},  // stride byte 0 is the padding mode too
        {1, 3, 0, 10, 8, 2},   // no border: a plain convolution, which consumes k - 1
        {1, 5, 3, 10, 12, -2}, // a wide border enlarges
        {2, 3, 0, 10, 18, 1},  // e = 0
        {3, 5, 0, 10, 27, 1},  // e = 1
        {3, 3, 0, 4, 12, 0},   // e = 2
        {2, 1, 0, 5, 10, 0},
    };
    for (const auto& c : cases) {
        CNNetwork reference;
        ASSERT_TRUE(ReadRecord(reference, Bytes::Record({kNNDeconv}, Bytes{}.Deconv(c.stride, c.k, 2, c.p, 5, 3)).b))
            << c.stride << " " << c.k;
        EXPECT_EQ(reference.GetMargin(), c.margin) << c.stride << " " << c.k << " " << c.p;
        CNNImage input;
    MakeTensor(input, c.width, 7, 2, 3);
        // The reference kernel's result becomes the yardstick for the other kernels, so the table
        // only has to state sizes.
        reference.cpuInfo.convKernel = kNNKernelReference;
        ASSERT_TRUE(reference.Forward(&input));
        EXPECT_EQ(reference.GetOutputImage()->width, c.outWidth);
        // The vector kernels skip the inserted zeros in stride mode.
        for (int32_t kernel : AvailableKernels()) {
            // The record is built again from the same arguments, so that only the kernel differs
            // between the two networks.
            CNNetwork fast;
            ASSERT_TRUE(ReadRecord(fast, Bytes::Record({kNNDeconv}, Bytes{}.Deconv(c.stride, c.k, 2, c.p, 5, 3)).b));
            fast.cpuInfo.convKernel = kernel;
            ASSERT_TRUE(fast.Forward(&input));
            EXPECT_LT(MaxRelativeError(*fast.GetOutputImage(), *reference.GetOutputImage()), 1e-5) << kernel;
        }
    }
    // Stride mode needs an odd kernel.
    CNNetwork even;
    // A layer that refuses its own payload is not kept, which is why the network is empty
    // afterwards.
    EXPECT_FALSE(ReadRecord(even, Bytes::Record({kNNDeconv}, Bytes{}.Deconv(2, 4, 2, 0, 5, 3)).b));
    EXPECT_TRUE(even.layers.empty());
}

TEST(DeconvLayer, PaddingZeroComputesTheConvolution) {
    CNNetwork deconv, conv;
    // Both layers take 2 channels, have 4 nodes and use seed 9, so they hold the same weights.
    // Comparing bits rather than values demands that both sum in the same order.
    ASSERT_TRUE(ReadRecord(deconv, Bytes::Record({kNNDeconv}, Bytes{}.Deconv(1, 3, 2, 0, 4, 1, 9)).b));
    ASSERT_TRUE(ReadRecord(conv, Bytes::Record({kNNConv}, Bytes{}.Conv(3, 2, 4, 1, 9)).b));
    CNNImage input;
    MakeTensor(input, 9, 6, 2, 4);
    ASSERT_TRUE(deconv.Forward(&input));
    ASSERT_TRUE(conv.Forward(&input));
    EXPECT_TRUE(SameBits(*deconv.GetOutputImage(), *conv.GetOutputImage()));
}

TEST(DensConvLayer, RunsAddTheInputsOfTheirLayers) {
    // 2, 13, 13, 2 with p = (k - 1) / 2: the run is positions 1 and 2.
    const Bytes first = Bytes{}.Deconv(1, 3, 3, 1, 3, 4, 5);
    const Bytes second = Bytes{}.Deconv(1, 3, 3, 1, 3, 4, 6);
    Bytes payloads = Bytes{}.Conv(1, 2, 3, 4, 7);
    payloads.Raw(first.b.data(), first.b.size()).Raw(second.b.data(), second.b.size()).Conv(1, 3, 1, 4);
    CNNetwork net;
    ASSERT_TRUE(ReadRecord(net, Bytes::Record({kNNConv, kNNDensConv, kNNDensConv, kNNConv}, payloads).b));
    CNNImage input;
    MakeTensor(input, 6, 5, 2, 8);
    ASSERT_TRUE(net.Forward(&input));
    // The output of layer 0 is the input of the run's first layer, and the output of layer 1 the
    // input of its second.
    const CNNImage& in1 = net.layers[0]->output;
    const CNNImage& in2 = net.layers[1]->output;

    // The same kernels without the run.
    CNNetwork plain1, plain2;
    ASSERT_TRUE(ReadRecord(plain1, Bytes::Record({kNNDeconv}, first).b));
    ASSERT_TRUE(ReadRecord(plain2, Bytes::Record({kNNDeconv}, second).b));
    ASSERT_TRUE(plain1.Forward(const_cast<CNNImage*>(&in1)));
    ASSERT_TRUE(plain2.Forward(const_cast<CNNImage*>(&in2)));
    // A border of 1 with a 3 x 3 kernel keeps the size, so one index reaches the same value in all
    // the tensors. The first layer of the run adds its own input, the second adds its own and the
    // first one's.
    for (int64_t i = 0; i < int64_t(in1.byteSize) / 4; ++i) {
        EXPECT_NEAR(net.layers[1]->output.data[i], plain1.GetOutputImage()->data[i] + in1.data[i], 1e-5);
        EXPECT_NEAR(net.layers[2]->output.data[i], plain2.GetOutputImage()->data[i] + in1.data[i] + in2.data[i],
                    1e-5);
    }

    // A linked layer of another depth has no defined add: refused at load,
    // and a pass that meets one anyway fails.
    Bytes other = Bytes{}.Conv(1, 2, 3, 4);
    // The first layer of this run turns 3 channels into 4, so its 3-channel input does not fit a
    // 4-channel result.
    other.Deconv(1, 3, 3, 1, 4, 4).Deconv(1, 3, 4, 1, 4, 4).Conv(1, 4, 1, 4);
    CNNetwork mismatched;
    EXPECT_FALSE(ReadRecord(mismatched, Bytes::Record({kNNConv, kNNDensConv, kNNDensConv, kNNConv}, other).b));
    // The refusal comes after all four layers have been read, and they stay in the network. That
    // lets the test link them by hand and run the pass the load has refused.
    ASSERT_EQ(mismatched.layers.size(), 4u);
    mismatched.LinkDenseLayers();
    EXPECT_FALSE(mismatched.Forward(&input));
    // A linked input smaller than the output (the second layer's border
    // wider than the kernel's reach) fails the pass.
    Bytes wide = Bytes{}.Conv(1, 2, 3, 4);
    // The depths agree, so the load succeeds. On the 6 x 5 input the first layer of the run gives
    // 4 x 3 and the second 4 + 6 - 2 = 8 by 7, so neither linked input covers the result.
    wide.Deconv(1, 3, 3, 0, 3, 4).Deconv(1, 3, 3, 3, 3, 4).Conv(1, 3, 1, 4);
    CNNetwork grows;
    ASSERT_TRUE(ReadRecord(grows, Bytes::Record({kNNConv, kNNDensConv, kNNDensConv, kNNConv}, wide).b));
    EXPECT_FALSE(grows.Forward(&input));
}

TEST(PoolLayer, BytesWindowsAndTies) {
    // The high half of the byte is the window and the low half the mode. A high half of 0 loads as
    // window 2 and is written out as 2, so 0x01 returns as 0x21. Windows 1 and 4 and modes 0 and 3
    // are refused.
    const struct {
        uint8_t byte;
        bool loads;
        int window, mode;
        uint8_t written;
    } bytes[] = {
        {0x31, true, 3, 1, 0x31}, {0x01, true, 2, 1, 0x21}, {0x02, true, 2, 2, 0x22}, {0x22, true, 2, 2, 0x22},
        {0x03, false, 0, 0, 0},   {0x00, false, 0, 0, 0},   {0x41, false, 0, 0, 0},   {0x11, false, 0, 0, 0},
    };
    for (const auto& c : bytes) {
        CNNetwork net;
        // A pool cannot be last: a convolution follows.
        Bytes b = Bytes::Record({kNNPool, kNNConv}, Bytes{}.U8(c.byte).Conv(1, 1, 1, 4));
        EXPECT_EQ(ReadRecord(net, b.b) != 0, c.loads) << int(c.byte);
        if (!c.loads)
            continue;
        auto* pool = static_cast<CPoolLayer*>(net.layers[0].get());
        EXPECT_EQ(pool->window, c.window);
        EXPECT_EQ(pool->mode, c.mode);
        CNNArchive out;
        ASSERT_TRUE(net.Serialize(out, 0));
        // Byte 3 is the pool's payload: the layer count and the two type codes come before it.
        EXPECT_EQ(out.Bytes()[3], c.written);
    }

    CPoolLayer pool;
    CNNImage in;
    ASSERT_TRUE(in.Create(4, 2, 1));
    // The tensor is 4 wide, so the first four values are the top row. The left window is 1, 5
    // above 5, 0.
    const float values[] = {1, 5, 7, 7, 5, 0, 7, 7};  // windows (1, 5, 5, 0) and (7, 7, 7, 7)
    std::memcpy(in.data, values, sizeof(values));
    ASSERT_TRUE(pool.Forward(&in));
    EXPECT_EQ(pool.output.data[0], 5.0f);
    // The index counts through the window row by row. The value 5 stands at 1 and 2, and the first
    // one wins a tie.
    EXPECT_EQ(pool.argmax.data[0], 1);
    EXPECT_EQ(pool.output.data[1], 7.0f);
    EXPECT_EQ(pool.argmax.data[1], 0);
    CNNImage five;
    MakeTensor(five, 5, 5, 2, 1);
    // Only whole windows count: 5 / 2 rounds down to 2, and the last row and column are left out.
    ASSERT_TRUE(pool.Forward(&five));
    EXPECT_EQ(pool.output.width, 2);
    EXPECT_EQ(pool.output.height, 2);
    CNNImage one;
    MakeTensor(one, 1, 4, 2, 1);
    // A width of 1 holds no whole window, so the pass fails instead of giving an empty map.
    EXPECT_FALSE(pool.Forward(&one));
}

TEST(UpsamplingLayer, PutsEveryMaximumBackWithCropsZeroAndTwo) {
    // Each 3 x 3 centre convolution between the pool and the upsampling takes one pixel off every
    // side of the pooled map, so the crop equals the number of convolutions. The upsampling must
    // shift its positions by that much.
    for (int crop : {0, 2}) {
        Bytes payloads = Bytes{}.U8(0x21);
        std::vector<uint8_t> codes{kNNPool};
        for (int i = 0; i < crop; ++i) {
            codes.push_back(kNNConv);
            Bytes c = CentreConv(3, 2);
            payloads.Raw(c.b.data(), c.b.size());
        }
        codes.push_back(kNNUpsampling);
        CNNetwork net;
        ASSERT_TRUE(ReadRecord(net, Bytes::Record(codes, payloads).b)) << crop;
        CNNImage input;
    MakeTensor(input, 16, 14, 2, 11);
        ASSERT_TRUE(net.Forward(&input));
        const CNNImage& out = *net.GetOutputImage();
        // The pool turns 16 x 14 into 8 x 7. With crop 2 the convolutions leave 4 x 3, and the
        // upsampling gives 8 x 6.
        ASSERT_EQ(out.width, 2 * (8 - 2 * crop));
        ASSERT_EQ(out.height, 2 * (7 - 2 * crop));
        // Every output value is its window's maximum at the maximum's place,
        // or 0 elsewhere.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < 2; ++c) {
                    // For crop 2 and x = 5 the window column is 5 / 2 + 2 = 4, which covers input
                    // columns 8 and 9. The value itself is compared with input column 2 * 2 + 5 =
                    // 9.
                    const int wx = x / 2 + crop, wy = y / 2 + crop;
                    float best = -INFINITY;
                    for (int i = 0; i < 4; ++i)
                        best = std::max(best, input.PixelAt(2 * wx + i % 2, 2 * wy + i / 2)[c]);
                    const float here = input.PixelAt(2 * crop + x, 2 * crop + y)[c];
                    // This check relies on each window having a single maximum. With a tie it
                    // would expect the value in both places, while the pool records only one.
                    EXPECT_EQ(out.PixelAt(x, y)[c], here == best ? best : 0.0f) << crop << " " << x << " " << y;
                }
    }

    // An upsampling layer needs a 2 x 2 pool that no earlier upsampling has taken. In the last row
    // the second upsampling finds only a pool that is already paired.
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"no pool", Bytes::Record({kNNConv, kNNUpsampling}, Bytes{}.Conv(1, 1, 1, 4))},
        {"3 x 3 pool", Bytes::Record({kNNPool, kNNUpsampling}, Bytes{}.U8(0x31))},
        {"pool paired already", Bytes::Record({kNNPool, kNNUpsampling, kNNUpsampling}, Bytes{}.U8(0x21))},
    };
    for (const auto& c : refused) {
        CNNetwork net;
        EXPECT_FALSE(ReadRecord(net, c.bytes.b)) << c.what;
    }

    // Codes 3, 3, 5, 5: the upsampling at 2 pairs with the pool at 1, the one at 3 with the pool at 0.
    CNNetwork pairs;
    // Pools and upsamplings nest like brackets. The inner pair, layers 1 and 2, is the average one
    // because byte 0x22 belongs to the second pool.
    ASSERT_TRUE(ReadRecord(pairs, Bytes::Record({kNNPool, kNNPool, kNNUpsampling, kNNUpsampling},
                                                Bytes{}.U8(0x21).U8(0x22)).b));
    EXPECT_EQ(static_cast<CUpsamplingLayer*>(pairs.layers[2].get())->partner, pairs.layers[1].get());
    EXPECT_EQ(static_cast<CUpsamplingLayer*>(pairs.layers[3].get())->partner, pairs.layers[0].get());
    // The average pair copies every value into its 2 x 2 block.
    CNNImage input;
    MakeTensor(input, 8, 8, 1, 2);
    ASSERT_TRUE(pairs.Forward(&input));
    const CNNImage& inner = pairs.layers[1]->output;
    const CNNImage& up = pairs.layers[2]->output;
    for (int y = 0; y < up.height; ++y)
        for (int x = 0; x < up.width; ++x)
            EXPECT_EQ(up.PixelAt(x, y)[0], inner.PixelAt(x / 2, y / 2)[0]);

    // An input larger than the pool's map leaves no place to put values.
    CNNetwork grown;
    // The 8 x 8 input pools to 4 x 4, and the border of 2 around a 3 x 3 kernel grows that to 4 +
    // 4 - 2 = 6. The load accepts this; only the pass sees the sizes.
    ASSERT_TRUE(ReadRecord(grown, Bytes::Record({kNNPool, kNNDeconv, kNNUpsampling},
                                                Bytes{}.U8(0x21).Deconv(1, 3, 1, 2, 1, 4)).b));
    CNNImage small;
    MakeTensor(small, 8, 8, 1, 3);
    EXPECT_FALSE(grown.Forward(&small));
}

TEST(ElementLayers, LocalMaximumAbsShuffleAndNormalisation) {
    CLocalMaxLayer localMax;
    // With window 1 each value is its own maximum, so the output must repeat the input bit for
    // bit.
    localMax.window = 1;
    CNNImage in;
    MakeTensor(in, 3, 2, 2, 5);
    ASSERT_TRUE(localMax.Forward(&in));
    EXPECT_TRUE(SameBits(localMax.output, in));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(localMax.argmax.data[i], 0);
    // With all values below -1000 the search finds nothing: the output is the floor of -1000 and
    // the index is 255, which is no position in a 2 x 2 window.
    localMax.window = 2;
    for (int i = 0; i < 12; ++i)
        in.data[i] = -2000.0f;
    ASSERT_TRUE(localMax.Forward(&in));
    EXPECT_EQ(localMax.output.data[0], -1000.0f);
    EXPECT_EQ(localMax.argmax.data[0], 255);
    localMax.window = 4;
    EXPECT_FALSE(localMax.Forward(&in));  // window larger than the input

    CAbsLayer abs;
    CNNImage signs;
    ASSERT_TRUE(signs.Create(4, 1, 1));
    const float values[] = {-0.0f, 0.0f, -3.0f, 2.0f};
    std::memcpy(signs.data, values, sizeof(values));
    ASSERT_TRUE(abs.Forward(&signs));
    const float expected[] = {0.0f, 0.0f, 3.0f, 2.0f};
    // The sign is 1 only for values above zero, so both zeros count with the negative values.
    const uint8_t expectedSign[] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so this line does not tell which zero the layer
        // returns.
        EXPECT_EQ(abs.output.data[i], expected[i]);
        EXPECT_EQ(abs.sign.data[i], expectedSign[i]);
    }

    CShuffleLayer shuffle;
    shuffle.factor = 2;
    CNNImage pixel;
    ASSERT_TRUE(pixel.Create(1, 1, 4));
    // Channels fill each output block row by row: channel dy * 2 + dx lands at (dx, dy), so the
    // third channel, with value 3, goes to (0, 1).
    for (int i = 0; i < 4; ++i)
        pixel.data[i] = float(i + 1);
    ASSERT_TRUE(shuffle.Forward(&pixel));
    ASSERT_EQ(shuffle.output.width, 2);
    ASSERT_EQ(shuffle.output.channels, 1);
    EXPECT_EQ(shuffle.output.PixelAt(0, 0)[0], 1.0f);
    EXPECT_EQ(shuffle.output.PixelAt(1, 0)[0], 2.0f);
    EXPECT_EQ(shuffle.output.PixelAt(0, 1)[0], 3.0f);
    EXPECT_EQ(shuffle.output.PixelAt(1, 1)[0], 4.0f);
    CNNImage three;
    MakeTensor(three, 2, 2, 3, 1);
    EXPECT_FALSE(shuffle.Forward(&three));  // 3 is no multiple of 4
    // The factor is held between 2 and 4: bytes 0 and 1 give 2, and 9 gives 4. A depth of 144 is
    // divisible by 4, 9 and 16, so no factor is refused because of the depth.
    for (auto [byte, factor] : {std::pair{1, 2}, {0, 2}, {3, 3}, {9, 4}}) {
        CNNetwork net;
        ASSERT_TRUE(ReadRecord(net, AfterConv(kNNShuffle, 144, Bytes{}.U8(uint8_t(byte))).b));
        EXPECT_EQ(static_cast<CShuffleLayer*>(net.layers[1].get())->factor, factor) << byte;
    }

    // Normalisation: a constant channel gives beta, and so does any 1 x 1 input.
    CBNLayer bn;
    // The table holds the channel count and then gamma and beta for each channel in turn: 1.5 and
    // 0.25, then 2.0 and -1.0.
    const Bytes table = Bytes{}.I32(2).F32(1.5f).F32(0.25f).F32(2.0f).F32(-1.0f);
    CNNArchive file(table.b.data(), table.b.size());
    // A second argument of 1 reads from the archive, where 0 writes to it.
    ASSERT_TRUE(bn.Serialize(file, 1));
    CNNImage flat;
    MakeTensor(flat, 5, 4, 2, 6);
    // Channel 0 becomes constant and has no variance to divide by. The exact comparison with 0.25
    // below would also catch a NaN.
    for (int p = 0; p < 20; ++p)
        flat.data[p * 2] = 0.0f;
    ASSERT_TRUE(bn.Forward(&flat));
    const CNNImage& normalised = bn.output;
    // Channel 1 is checked by its statistics: normalised values scaled by gamma 2 and shifted by
    // beta -1 have mean -1 and variance 4. The variance is the mean square less the squared mean.
    double mean = 0.0, square = 0.0;
    for (int p = 0; p < 20; ++p) {
        EXPECT_EQ(normalised.data[p * 2], 0.25f);
        mean += normalised.data[p * 2 + 1];
        square += double(normalised.data[p * 2 + 1]) * normalised.data[p * 2 + 1];
    }
    EXPECT_NEAR(mean / 20, -1.0, 1e-5);                          // beta
    EXPECT_NEAR(square / 20 - (mean / 20) * (mean / 20), 4.0, 1e-3);  // gamma squared
    CNNImage single;
    MakeTensor(single, 1, 1, 2, 7);
    ASSERT_TRUE(bn.Forward(&single));
    EXPECT_EQ(bn.output.data[0], 0.25f);
    EXPECT_EQ(bn.output.data[1], -1.0f);
    CNNImage wrong;
    // Three channels do not match the table of two, so the pass is refused.
    MakeTensor(wrong, 3, 3, 3, 7);
    EXPECT_FALSE(bn.Forward(&wrong));
}

TEST(ResnetLayer, CropsTheSkipByHalfTheNestedMargin) {
    // Nested: two 3 x 3 convolutions of 2 channels; records of kind 2.
    Bytes nested = Bytes::Record({kNNConv, kNNConv}, Bytes{}.Conv(3, 2, 2, 4, 3).Conv(3, 2, 2, 4, 4));
    // The payload starts with the number of records and the activation kind, followed by one slope
    // per channel. The nested network's own record comes last.
    Bytes payload = Bytes{}.U16(2).I32(2).F32(0.7f).F32(0.7f);
    payload.Raw(nested.b.data(), nested.b.size());
    CNNetwork net;
    ASSERT_TRUE(ReadRecord(net, Bytes::Record({kNNResnet}, payload).b));
    auto* res = static_cast<CResnetLayer*>(net.layers[0].get());
    // Each 3 x 3 convolution consumes 2 pixels of width, 4 together. The crop here counts one
    // side, so it is 2.
    EXPECT_EQ(net.GetMargin(), 4);
    EXPECT_EQ(res->crop, 2);
    CNNImage input;
    MakeTensor(input, 20, 20, 2, 12);
    ASSERT_TRUE(net.Forward(&input));
    const CNNImage& out = *net.GetOutputImage();
    ASSERT_EQ(out.width, 16);
    const CNNImage& inner = *res->nested->GetOutputImage();
    for (int c = 0; c < 2; ++c) {
        // Output pixel (0, 0) joins the nested result's first pixel with the input at (2, 2), and
        // the activation is applied to the sum, not to the parts.
        const float v = inner.PixelAt(0, 0)[c] + input.PixelAt(2, 2)[c];
        EXPECT_EQ(out.PixelAt(0, 0)[c], NNActivation(2, 0.7f, v));  // the kind's fixed slope
    }
    // Kind 2 ignores the slope it is given: -2 becomes -0.1, a slope of 0.05, where 0.7 would give
    // -1.4.
    EXPECT_EQ(NNActivation(2, 0.7f, -2.0f), -0.1f);

    // Each row breaks one rule. The row that changes the depth has 3 records, enough for its 3
    // output channels, so the record count is not what refuses it.
    const struct {
        const char* what;
        Bytes nested;
        int records;
    } refused[] = {
        {"fewer records than channels", Bytes::Record({kNNConv}, Bytes{}.Conv(3, 2, 2, 4)), 1},
        {"depth changes", Bytes::Record({kNNConv}, Bytes{}.Conv(3, 2, 3, 4)), 3},
        {"nested result is no tensor", Bytes::Record({kNNConv, kNNAbs}, Bytes{}.Conv(3, 2, 2, 4)), 2},
        {"nested record cut short", Bytes{}.U8(1).U8(kNNConv).ConvHeader(1, 3, 2, 2, 4), 2},
    };
    for (const auto& c : refused) {
        Bytes p = Bytes{}.U16(uint16_t(c.records)).I32(2);
        for (int i = 0; i < c.records; ++i)
            p.F32(0.1f);
        p.Raw(c.nested.b.data(), c.nested.b.size());
        CNNetwork bad;
        EXPECT_FALSE(ReadRecord(bad, Bytes::Record({kNNResnet}, p).b)) << c.what;
    }

    // A nested result larger than the input less twice the crop fails the pass.
    Bytes grows = Bytes::Record({kNNDeconv}, Bytes{}.Deconv(2, 3, 2, 0, 2, 4));
    // Two channels go in and two come out, so the load succeeds. In the pass the 20 pixel input
    // grows to 2 * (20 - 1) = 38, wider than the skip can cover.
    Bytes p = Bytes{}.U16(2).I32(4).F32(0.1f).F32(0.1f);
    p.Raw(grows.b.data(), grows.b.size());
    CNNetwork larger;
    ASSERT_TRUE(ReadRecord(larger, Bytes::Record({kNNResnet}, p).b));
    EXPECT_FALSE(larger.Forward(&input));
}

TEST(HubLayer, IdentityAndNetworkBranchesJoinTheirChannels) {
    Bytes conv = Bytes::Record({kNNConv}, Bytes{}.Conv(3, 4, 8, 4, 21));
    // The payload is the branch count, then a kind byte per branch: 0 is an identity and carries
    // nothing more, 1 is followed by a whole network record.
    Bytes payload = Bytes{}.U16(2).U8(0).U8(1);
    payload.Raw(conv.b.data(), conv.b.size());
    CNNetwork net;
    ASSERT_TRUE(ReadRecord(net, Bytes::Record({kNNHub}, payload).b));
    auto* hub = static_cast<CHubLayer*>(net.layers[0].get());
    // Here the crop counts both sides together, unlike the residual layer's: a crop of 2 moves the
    // identity by 1 pixel, as the loop below checks.
    EXPECT_EQ(hub->hubMargin, 2);
    EXPECT_EQ(hub->branches[0]->crop, 2);
    // The identity branch passes on the 4 input channels and the network branch adds its 8.
    EXPECT_EQ(hub->totalChannels, 12);
    EXPECT_EQ(net.GetOutputChannels(), 12);
    EXPECT_EQ(net.GetMargin(), 2);
    CNNImage input;
    MakeTensor(input, 9, 7, 4, 22);
    ASSERT_TRUE(net.Forward(&input));
    const CNNImage& out = *net.GetOutputImage();
    ASSERT_EQ(out.width, 7);
    ASSERT_EQ(out.height, 5);
    const CNNImage& branch = *hub->branches[1]->network->GetOutputImage();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(out.PixelAt(x, y)[c], input.PixelAt(x + 1, y + 1)[c]);  // identity first, offset 1
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(out.PixelAt(x, y)[4 + c], branch.PixelAt(x, y)[c]);
        }
    CNNImage wrongDepth;
    MakeTensor(wrongDepth, 9, 7, 3, 1);
    EXPECT_FALSE(net.Forward(&wrongDepth));

    // Builds a hub whose identity branches come first, with copies of one nested record filling
    // the rest. Passing as many identities as branches leaves out the nested record.
    auto hubOf = [](int branches, int identities, const Bytes& nested) {
        Bytes p = Bytes{}.U16(uint16_t(branches));
        for (int i = 0; i < branches; ++i) {
            if (i < identities) {
                p.U8(0);
            } else {
                p.U8(1);
                p.Raw(nested.b.data(), nested.b.size());
            }
        }
        return Bytes::Record({kNNHub}, p);
    };
    Bytes one = Bytes::Record({kNNConv}, Bytes{}.Conv(1, 1, 1, 4));
    CNNetwork edge;
    // This is the largest hub by both limits: 1023 identities of 1 channel and one convolution
    // with 1 node.
    EXPECT_TRUE(ReadRecord(edge, hubOf(1024, 1023, one).b));  // 1024 branches, 1024 channels
    // An identity branch stores no depth, and a hub made only of identities is refused. In the
    // last row three branches of 400 nodes make 1200 channels, although there are few branches.
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"no branches", hubOf(0, 0, one)},
        {"1025 branches", hubOf(1025, 1024, one)},
        {"identity branches only", hubOf(2, 2, one)},
        {"branch kind 2", Bytes::Record({kNNHub}, Bytes{}.U16(1).U8(2))},
        {"first network branch starts without a convolution",
         hubOf(1, 0, Bytes::Record({kNNDeconv}, Bytes{}.Deconv(1, 3, 1, 1, 1, 4)))},
        {"branches of other input depths",
         [] {
             // Both branches have one node, and only their input depths of 1 and 2 differ.
             Bytes a = Bytes::Record({kNNConv}, Bytes{}.Conv(1, 1, 1, 4));
             Bytes b = Bytes::Record({kNNConv}, Bytes{}.Conv(1, 2, 1, 4));
             Bytes p = Bytes{}.U16(2).U8(1);
             p.Raw(a.b.data(), a.b.size()).U8(1).Raw(b.b.data(), b.b.size());
             return Bytes::Record({kNNHub}, p);
         }()},
        {"more than 1024 channels", hubOf(3, 0, Bytes::Record({kNNConv}, Bytes{}.Conv(1, 1, 400, 4)))},
    };
    for (const auto& c : refused) {
        CNNetwork bad;
        EXPECT_FALSE(ReadRecord(bad, c.bytes.b)) << c.what;
    }

    // A branch whose result is larger than the others fails the pass.
    Bytes grows = Bytes::Record({kNNConv, kNNDeconv}, Bytes{}.Conv(1, 1, 1, 4).Deconv(2, 3, 1, 0, 1, 4));
    CNNetwork larger;
    // The identity keeps the 8 pixel input, while the stride 2 branch grows it to 2 * (8 - 1) =
    // 14. The sizes meet only in the pass, so loading succeeds.
    ASSERT_TRUE(ReadRecord(larger, hubOf(2, 1, grows).b));
    CNNImage small;
    MakeTensor(small, 8, 8, 1, 2);
    EXPECT_FALSE(larger.Forward(&small));
}

TEST(LineConv, DirectionsLengthsAndTheDepthBefore) {
    CNNImage input;
    MakeTensor(input, 10, 4, 3, 31);
    for (bool horizontal : {true, false}) {
        CNNetwork one;
        // A line of length 1 has no direction to speak of, so both orientations must give the same
        // kind of result: the size is kept and each pixel is computed from itself.
        ASSERT_TRUE(ReadRecord(one, Bytes::Record({kNNLineConv, kNNConv}, Bytes{}.Line(horizontal, 1, 3, 2, 4, 5).Conv(1, 2, 1, 4)).b));
        ASSERT_TRUE(one.Forward(&input));
        const CNNImage& out = one.layers[0]->output;
        ASSERT_EQ(out.width, 10);
        ASSERT_EQ(out.height, 4);
        auto* line = static_cast<CLineConv*>(one.layers[0].get());
        for (int n = 0; n < 2; ++n) {
            const auto& node = *line->nodes[size_t(n)];
            // The expected value is worked out by hand from the node: its bias plus one product
            // for each of the 3 input channels.
            float v = node.bias;
            for (int c = 0; c < 3; ++c)
                v += node.weights[size_t(c)] * input.PixelAt(6, 2)[c];
            EXPECT_NEAR(out.PixelAt(6, 2)[n], v, 1e-5);
        }
    }
    CNNetwork h;
    ASSERT_TRUE(ReadRecord(h, Bytes::Record({kNNLineConv, kNNConv}, Bytes{}.Line(true, 5, 3, 2, 4).Conv(1, 2, 1, 4)).b));
    ASSERT_TRUE(h.Forward(&input));
    // A horizontal line of 5 shortens the width by 4 and leaves the height alone.
    EXPECT_EQ(h.layers[0]->output.width, 6);
    EXPECT_EQ(h.layers[0]->output.height, 4);
    EXPECT_EQ(h.GetMargin(), 4);
    CNNetwork v;
    ASSERT_TRUE(ReadRecord(v, Bytes::Record({kNNLineConv, kNNConv}, Bytes{}.Line(false, 5, 3, 2, 4).Conv(1, 2, 1, 4)).b));
    // A vertical line of 5 needs five rows and the input has four. The margin below is still 0,
    // since GetMargin does not count what vertical lines consume.
    EXPECT_FALSE(v.Forward(&input));
    EXPECT_EQ(v.GetMargin(), 0);
    CNNetwork pair;
    ASSERT_TRUE(ReadRecord(pair, Bytes::Record({kNNLineConv, kNNLineConv, kNNConv},
                                               Bytes{}.Line(true, 5, 3, 4, 4).Line(false, 5, 4, 2, 4).Conv(1, 2, 1, 4))
                                     .b));
    // Only the horizontal line of the pair adds to the margin, so it is 4 and not 8.
    EXPECT_EQ(pair.GetMargin(), 4);
    // The line layer's own depth: 4 after the first, 2 after the second.
    EXPECT_EQ(pair.GetOutputChannels(pair.layers[1].get()), 2);

    // After a convolution of 16 nodes the header's count gives way.
    CNNetwork after;
    ASSERT_TRUE(ReadRecord(after, Bytes::Record({kNNConv, kNNLineConv, kNNConv},
                                                Bytes{}.Conv(1, 3, 16, 4).Line(true, 3, 16, 2, 4).Conv(1, 2, 1, 4))
                                      .b));
    EXPECT_EQ(static_cast<CLineConv*>(after.layers[1].get())->in, 16);
    CNNetwork stated;
    // The header says 5 channels, so the record brings 3 * 5 * 2 = 30 line weights where 3 * 16 *
    // 2 = 96 are read.
    EXPECT_FALSE(ReadRecord(stated, Bytes::Record({kNNConv, kNNLineConv, kNNConv},
                                                  Bytes{}.Conv(1, 3, 16, 4).Line(true, 3, 5, 2, 4).Conv(1, 2, 1, 4))
                                        .b));  // the weights are read for 16 channels: the record runs short
}

TEST(NetworkLayers, MarginOfPoolingAndUpsampling) {
    // conv 3, pool, conv 3, upsampling, conv 3: (12 * 2 + 24 * 2 + 12 * 2) / 12.
    CNNetwork net;
    // Each convolution consumes 2 pixels of its own input. Between the pool and the upsampling a
    // pixel is worth two input pixels, so the middle one counts double: 2 + 4 + 2 = 8.
    ASSERT_TRUE(ReadRecord(net, Bytes::Record({kNNConv, kNNPool, kNNConv, kNNUpsampling, kNNConv},
                                              Bytes{}.Conv(3, 1, 2, 4).U8(0x21).Conv(3, 2, 2, 4).Conv(3, 2, 1, 4))
                                    .b));
    EXPECT_EQ(net.GetMargin(), 8);
}

TEST(NetworkLayers, CopiesEvaluateAlike) {
    // The abs and batchnorm models are not in this list because such layers cannot be copied. A
    // name added here needs a model of copyable layers only.
    for (const char* name : {"grad_deconv_stride.nnm", "grad_densconv.nnm", "grad_unpool.nnm", "grad_shuffle.nnm",
                             "grad_resnet.nnm", "grad_hub.nnm", "grad_line.nnm"}) {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(U16(DataPath(name)))) << name;
        CNNetwork copy;
        ASSERT_TRUE(copy.CopyFrom(&net)) << name;
        CNNArchive a, b;
        ASSERT_TRUE(net.Serialize(a, 0));
        ASSERT_TRUE(copy.Serialize(b, 0));
        // Equal bytes show that the weights were copied. The links of dense runs and the partners
        // of upsamplings are not part of the bytes, so the forward passes below have to prove
        // those.
        EXPECT_EQ(a.Bytes(), b.Bytes()) << name;
        CNNImage input;
    MakeTensor(input, 12, 12, net.GetInputChannels(), 3);
        ASSERT_TRUE(net.Forward(&input)) << name;
        ASSERT_TRUE(copy.Forward(&input)) << name;
        EXPECT_TRUE(SameBits(*net.GetOutputImage(), *copy.GetOutputImage())) << name;
    }
}

TEST(NetworkAnswers, InputChannelsAndOutputNodes) {
    CNNetwork net;
    ASSERT_TRUE(net.LoadFile(U16(DataPath("golden.nnm"))));
    EXPECT_EQ(net.GetInputChannels(), 3);
    EXPECT_EQ(net.GetOutputChannels(), 3);
    CNNetwork mixed;
    ASSERT_TRUE(mixed.LoadFile(U16(DataPath("mixed.nnm"))));
    EXPECT_EQ(mixed.GetInputChannels(), 3);
    // A shuffle by 2 spends 2 * 2 channels on each output channel, so 8 / 4 = 2.
    EXPECT_EQ(mixed.GetOutputChannels(), 2);  // 8 nodes shuffled by 2
    CNNetwork empty;
    // A network without layers answers 0 here.
    EXPECT_EQ(empty.GetInputChannels(), 0);
}

}  // namespace layers_test
