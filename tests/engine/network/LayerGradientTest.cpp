// Every layer type evaluated and trained against PyTorch: a model with a
// layer of every type code, and per layer type a tiny network whose
// backward pass must give PyTorch autograd's gradients.
#include <gtest/gtest.h>

#include "NetworkTestUtil.h"

namespace layer_gradient_test {

using namespace nntest;

// Each combination of kernel and parallel flag starts from a freshly loaded network, so no pass
// can lean on the state of the one before. The outputs are compared with a tolerance, the written
// bytes exactly.
TEST(NetworkLayers, MixedModelMatchesPyTorchAndWritesBackTheSameBytes) {
    CNNImage input, expected;
    ASSERT_TRUE(ReadTensor(DataPath("mixed_input.bin"), input));
    ASSERT_TRUE(ReadTensor(DataPath("mixed_output.bin"), expected));
    const std::vector<uint8_t> original = ReadBytes(DataPath("mixed.nnm"));
    for (int32_t kernel : AvailableKernels()) {
        for (int32_t parallel : {0, 1}) {
            CNNetwork net;
            ASSERT_TRUE(net.LoadFile(U16(DataPath("mixed.nnm"))));
            // Type codes index the vector directly, so slot 0 stays unused and 14 slots cover
            // codes 1 to 13. A new type code needs a longer vector and a later loop end.
            std::vector<bool> seen(14, false);
            for (auto& layer : net.layers)
                seen[layer->typeCode] = true;
            for (uint32_t code = 1; code <= 13; ++code)
                EXPECT_TRUE(seen[code]) << "no layer of code " << code;
            net.cpuInfo.convKernel = kernel;
            net.parallel = parallel;
            ASSERT_TRUE(net.Forward(&input)) << kernel;
            CNNImage* out = net.GetOutputImage();
            ASSERT_NE(out, nullptr);
            EXPECT_LT(MaxRelativeError(*out, expected), 1e-5) << "kernel " << kernel << " parallel " << parallel;

            CNNArchive written;
            // A second argument of 0 writes. Doing this after the forward pass shows that neither
            // loading nor evaluating changes what is stored.
            ASSERT_TRUE(net.Serialize(written, 0));
            EXPECT_EQ(written.Bytes(), original);
        }
    }
}

TEST(NetworkLayers, MixedModelCopiesOnlyWhereEveryLayerCan) {
    CNNetwork net;
    ASSERT_TRUE(net.LoadFile(U16(DataPath("mixed.nnm"))));
    // Dense, abs and normalisation layers cannot be copied.
    CNNetwork copy;
    // A failed copy is not rolled back: the layers copied before the refusal stay in the target.
    EXPECT_FALSE(copy.CopyFrom(&net));
    EXPECT_EQ(copy.layers.size(), 1u);  // the convolution before the dense layer
}

TEST(NetworkLayers, BackwardMatchesPyTorchAutograd) {
    const char* cases[] = {"conv",   "deconv_padding", "deconv_stride", "densconv", "pool",      "unpool",
                           "abs",    "shuffle",        "batchnorm",     "resnet",   "hub",       "line",
                           "conv_line", "hub_last"};
    for (const char* name : cases) {
        GradientFixture g;
        ASSERT_TRUE(ReadGradientFixture(DataPath((std::string("grad_") + name + ".bin").c_str()), g)) << name;
        for (int32_t kernel : AvailableKernels()) {
            CNNetwork net;
            ASSERT_TRUE(net.LoadFile(U16(DataPath((std::string("grad_") + name + ".nnm").c_str())))) << name;
            net.cpuInfo.convKernel = kernel;
            // Backward receives the output error but not the input, so Forward must run first on
            // the same network.
            ASSERT_TRUE(net.Forward(&g.input)) << name;
            CNNImage inputGradient;
            ASSERT_TRUE(net.Backward(&g.outputError, &inputGradient)) << name;
            EXPECT_LT(MaxRelativeError(inputGradient, g.inputGradient), 1e-4) << name << " kernel " << kernel;
            std::vector<float> parameters;
            // The gradients come out as one flat vector and must follow the order of the fixture's
            // parameters.
            ASSERT_TRUE(NetworkGradients(net, parameters)) << name;
            EXPECT_LT(MaxRelativeError(parameters, g.parameters), 1e-4) << name << " kernel " << kernel;
        }
    }
}

}  // namespace layer_gradient_test
