// The training rules that are not plain gradients, the dense layer, and
// weight updates that learn.
#include <gtest/gtest.h>

#include "NetworkTestUtil.h"
#include "engine/network/FlatLayer.h"
#include "engine/network/PoolLayers.h"

namespace training_test {

using namespace nntest;

namespace {

double SquaredError(const CNNImage& a, const CNNImage& b) {
    double sum = 0.0;
    for (int64_t i = 0; i < int64_t(a.byteSize) / 4; ++i)
        sum += (double(a.data[i]) - b.data[i]) * (double(a.data[i]) - b.data[i]);
    return sum;
}

}  // namespace

TEST(LayerTraining, WindowLayersFollowTheirOwnRules) {
    CNNImage input, delta;
    ASSERT_TRUE(input.Create(4, 4, 1));
    FillRandom(input, 3);

    // Average pool: each error copied to every place of its window.
    CPoolLayer pool;
    pool.mode = 2;
    ASSERT_TRUE(pool.Forward(&input));
    ASSERT_TRUE(delta.Create(2, 2, 1));
    for (int i = 0; i < 4; ++i)
        delta.data[i] = float(i + 1);
    ASSERT_TRUE(pool.SetDelta(&delta));
    CNNImage back;
    ASSERT_TRUE(pool.PropagateDelta(&back, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(back.PixelAt(x, y)[0], float((y / 2) * 2 + x / 2 + 1));

    // Average upsampling: the mean of each 2 x 2 block of errors.
    CNNetwork pair;
    ASSERT_TRUE(ReadRecord(pair, Bytes::Record({kNNPool, kNNUpsampling}, Bytes{}.U8(0x22)).b));
    ASSERT_TRUE(pair.Forward(&input));
    CNNImage upError;
    ASSERT_TRUE(upError.Create(4, 4, 1));
    for (int i = 0; i < 16; ++i)
        upError.data[i] = float(i);
    CNNImage inputError;
    ASSERT_TRUE(pair.Backward(&upError, &inputError));
    // Back through the average pool, each block's mean lands on its window.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int bx = x / 2 * 2, by = y / 2 * 2;
            const float mean = (upError.PixelAt(bx, by)[0] + upError.PixelAt(bx + 1, by)[0] +
                                upError.PixelAt(bx, by + 1)[0] + upError.PixelAt(bx + 1, by + 1)[0]) * 0.25f;
            EXPECT_EQ(inputError.PixelAt(x, y)[0], mean);
        }

    // Local maximum: an input that won several windows takes their mean error.
    CLocalMaxLayer localMax;
    localMax.window = 2;
    CNNImage peak;
    ASSERT_TRUE(peak.Create(3, 3, 1));
    peak.Clear();
    peak.PixelAt(1, 1)[0] = 5.0f;  // wins all four windows
    ASSERT_TRUE(localMax.Forward(&peak));
    CNNImage errors;
    ASSERT_TRUE(errors.Create(2, 2, 1));
    const float e[] = {1.0f, 2.0f, 3.0f, 6.0f};
    std::memcpy(errors.data, e, sizeof(e));
    ASSERT_TRUE(localMax.SetDelta(&errors));
    CNNImage spread;
    ASSERT_TRUE(spread.Create(5, 5, 1));  // inside a border of 1
    spread.Clear();
    ASSERT_TRUE(localMax.PropagateDelta(&spread, 1));
    EXPECT_EQ(spread.PixelAt(2, 2)[0], 3.0f);
    EXPECT_EQ(spread.PixelAt(1, 1)[0], 0.0f);
    CNNImage wrongBorder;
    ASSERT_TRUE(wrongBorder.Create(4, 4, 1));
    EXPECT_FALSE(localMax.PropagateDelta(&wrongBorder, 1));
}

TEST(LayerTraining, ConvolutionUpdatesLowerTheLoss) {
    // A student convolution learns a teacher's from random inputs.
    CNNetwork teacher, student;
    ASSERT_TRUE(ReadRecord(teacher, Bytes::Record({kNNConv}, Bytes{}.Conv(3, 2, 2, 4, 41)).b));
    auto* conv = static_cast<CConvLayer*>(student.AddLayer(kNNConv));
    ASSERT_TRUE(conv->InitNodes(2, 3, 2, 1, 4, true));
    ASSERT_TRUE(conv->PrepareWeightTables());
    student.layers[0]->SetLearningRate(0.5f);
    CNNImage input, error, ignored;
    double first = 0.0, last = 0.0;
    for (int step = 0; step < 60; ++step) {
        ASSERT_TRUE(input.Create(12, 10, 2));
        FillRandom(input, 100 + uint32_t(step));
        ASSERT_TRUE(teacher.Forward(&input));
        ASSERT_TRUE(student.Forward(&input));
        const CNNImage& target = *teacher.GetOutputImage();
        const CNNImage& out = *student.GetOutputImage();
        const double loss = SquaredError(out, target);
        if (step == 0)
            first = loss;
        last = loss;
        ASSERT_TRUE(error.Create(out.width, out.height, out.channels));
        for (int64_t i = 0; i < int64_t(out.byteSize) / 4; ++i)
            error.data[i] = target.data[i] - out.data[i];
        ASSERT_TRUE(student.Backward(&error, &ignored));
        ASSERT_TRUE(student.layers[0]->UpdateWeights(step % 2 == 0));  // batches of two
    }
    EXPECT_LT(last, first * 0.05);
}

TEST(LayerTraining, DenseLayerLearnsAToyRegression) {
    // y = 2 a - b + 0.5 over vectors (a, b): a test-only set-up, since model
    // files leave dense layers without nodes.
    CFlatLayer dense;
    ASSERT_TRUE(dense.InitNodes(2, 1, 4));
    dense.SetLearningRate(0.1f);
    dense.momentum = 0.5f;
    NNMatrix batch;
    ASSERT_TRUE(batch.Create(2, 8));
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    CNNImage error;
    ASSERT_TRUE(error.Create(8, 1, 1));
    double first = 0.0, last = 0.0;
    for (int step = 0; step < 200; ++step) {
        for (int i = 0; i < batch.total; ++i)
            batch.data[i] = d(gen);
        ASSERT_TRUE(dense.Evaluate(&batch));
        double loss = 0.0;
        for (int i = 0; i < 8; ++i) {
            const float target = 2 * batch.Column(i)[0] - batch.Column(i)[1] + 0.5f;
            error.data[i] = target - dense.vectorOut.Column(i)[0];
            loss += double(error.data[i]) * error.data[i];
        }
        if (step == 0)
            first = loss;
        last = loss;
        ASSERT_TRUE(dense.SetDelta(&error));
        ASSERT_TRUE(dense.UpdateWeights(0));
    }
    EXPECT_LT(last, first * 1e-3);
    EXPECT_NEAR(dense.nodes[0]->weights[0], 2.0f, 0.01f);
    EXPECT_NEAR(dense.nodes[0]->bias, 0.5f, 0.01f);

    // The error handed back to a tensor: value i = sum over nodes of delta x weight i.
    CFlatLayer two;
    ASSERT_TRUE(two.InitNodes(3, 2, 4));
    NNMatrix one;
    ASSERT_TRUE(one.Create(3, 1));
    for (int i = 0; i < 3; ++i)
        one.data[i] = 0.1f * float(i);
    ASSERT_TRUE(two.Evaluate(&one));
    CNNImage nodeError, tensor;
    ASSERT_TRUE(nodeError.Create(2, 1, 1));
    nodeError.data[0] = 1.0f;
    nodeError.data[1] = -2.0f;
    ASSERT_TRUE(two.SetDelta(&nodeError));
    ASSERT_TRUE(tensor.Create(3, 1, 1));
    ASSERT_TRUE(two.BackwardToTensor(&tensor));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(tensor.data[i], two.nodes[0]->weights[size_t(i)] - 2.0f * two.nodes[1]->weights[size_t(i)]);
}

TEST(LayerTraining, DenseLayersInANetwork) {
    // From a file a dense layer has no nodes: it yields columns of length 0
    // and the tensor goes on to the next layer unchanged.
    CNNetwork net;
    ASSERT_TRUE(ReadRecord(net, Bytes::Record({kNNConv, kNNFlat, kNNConv}, Bytes{}.Conv(3, 1, 2, 4).Conv(1, 2, 1, 4)).b));
    CNNImage input;
    ASSERT_TRUE(input.Create(6, 5, 1));
    FillRandom(input, 8);
    ASSERT_TRUE(net.Forward(&input));
    EXPECT_EQ(net.GetOutputImage()->width, 4);
    EXPECT_EQ(static_cast<CFlatLayer*>(net.layers[1].get())->vectorOut.data, nullptr);

    // A network ending in a set-up dense layer trains its convolution through it.
    CNNetwork head;
    auto* conv = static_cast<CConvLayer*>(head.AddLayer(kNNConv));
    ASSERT_TRUE(conv->InitNodes(2, 3, 1, 1, 4, true));
    ASSERT_TRUE(conv->PrepareWeightTables());
    auto* dense = static_cast<CFlatLayer*>(head.AddLayer(kNNFlat));
    ASSERT_TRUE(dense->InitNodes(4 * 3 * 2, 3, 4));
    ASSERT_TRUE(head.Forward(&input));
    ASSERT_EQ(dense->vectorOut.length, 3);
    CNNImage error, back;
    ASSERT_TRUE(error.Create(3, 1, 1));
    FillRandom(error, 2);
    ASSERT_TRUE(head.Backward(&error, &back));
    EXPECT_EQ(back.width, 6);
    EXPECT_EQ(back.height, 5);
    // The convolution's error is the dense layer's handed back.
    CNNImage expected;
    ASSERT_TRUE(expected.Create(4, 3, 2));
    ASSERT_TRUE(dense->BackwardToTensor(&expected));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(conv->delta.PixelAt(x + 2, y + 2)[c], expected.PixelAt(x, y)[c]);
}

TEST(LayerTraining, EveryLayerTypeLearnsTowardsATarget) {
    for (const char* name : {"grad_conv.nnm", "grad_deconv_padding.nnm", "grad_deconv_stride.nnm", "grad_densconv.nnm",
                             "grad_pool.nnm", "grad_unpool.nnm", "grad_abs.nnm", "grad_shuffle.nnm",
                             "grad_batchnorm.nnm", "grad_resnet.nnm", "grad_hub.nnm", "grad_line.nnm"}) {
        CNNetwork net;
        ASSERT_TRUE(net.LoadFile(U16(DataPath(name)))) << name;
        for (auto& layer : net.layers)
            layer->SetLearningRate(0.5f);
        CNNImage input, target, error, ignored;
        ASSERT_TRUE(input.Create(12, 12, net.GetInputChannels()));
        FillRandom(input, 4);
        ASSERT_TRUE(net.Forward(&input)) << name;
        ASSERT_TRUE(target.CopyFrom(net.GetOutputImage()));
        // A target the network can reach: its own output, scaled and shifted.
        for (int64_t i = 0; i < int64_t(target.byteSize) / 4; ++i)
            target.data[i] = 0.8f * target.data[i] + 0.1f;
        double first = 0.0, last = 0.0;
        for (int step = 0; step < 30; ++step) {
            ASSERT_TRUE(net.Forward(&input)) << name;
            const CNNImage& out = *net.GetOutputImage();
            last = SquaredError(out, target);
            if (step == 0)
                first = last;
            ASSERT_TRUE(error.Create(out.width, out.height, out.channels));
            for (int64_t i = 0; i < int64_t(out.byteSize) / 4; ++i)
                error.data[i] = target.data[i] - out.data[i];
            ASSERT_TRUE(net.Backward(&error, &ignored)) << name;
            for (size_t i = net.layers.size(); i-- > 0;)
                ASSERT_TRUE(net.layers[i]->UpdateWeights(0)) << name << " layer " << i;
        }
        EXPECT_LT(last, first * 0.5) << name;
    }
}

}  // namespace training_test
