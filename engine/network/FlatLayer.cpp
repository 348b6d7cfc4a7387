/*
 * Evaluates a dense layer over a matrix whose columns are independent input vectors, and trains it
 * by gradient steps with momentum. Evaluate fills vectorOut and keeps a pointer to its input;
 * SetDelta turns the output error into the error of the weighted sums; BackwardToTensor and
 * UpdateWeights both read that error. In a training step UpdateWeights comes last, because the
 * error passed back must still be formed with the weights that produced the output. The input
 * matrix has to stay alive and unchanged until then.
 */
#include "engine/network/FlatLayer.h"

#include <cstring>
#include <new>
#include <random>

#include "engine/network/Network.h"

void CFlatLayer::Release() {
    for (auto& node : nodes)
        node->Release();
    nodes.clear();
    nodeCount = 0;
    inputLength = 0;
    vectorOut.Free();
    vectorDelta.Free();
    lastInput = nullptr;
}

int CFlatLayer::InitNodes(int32_t length, int32_t n, int32_t kind) {
    Release();
    // The product is formed in 64 bits so that large sizes cannot wrap below the limit: 4096
    // inputs by 16384 nodes is exactly 2^26 weights and still passes.
    if (length < 1 || n < 1 || int64_t(length) * n > (int64_t(1) << 26))
        return 0;
    std::minstd_rand random(1);
    std::uniform_real_distribution<float> d(-0.1f, 0.1f);
    try {
        for (int32_t i = 0; i < n; ++i) {
            auto node = std::make_unique<CFlatNode>();
            node->activationKind = kind;
            node->weights.resize(size_t(length));
            for (float& w : node->weights)
                w = d(random);
            node->weightCount = length;
            nodes.push_back(std::move(node));
        }
        // Each node owns length + 1 consecutive entries: with length 3, node 2 starts at entry 8
        // and its bias is entry 11. UpdateWeights relies on this layout.
        gradients.assign(size_t(length + 1) * size_t(n), 0.0f);
        previousStep.assign(gradients.size(), 0.0f);
    } catch (const std::bad_alloc&) {
        // Drops the nodes already built, so a failed set-up leaves an empty layer and not a
        // partial one.
        Release();
        return 0;
    }
    inputLength = length;
    nodeCount = n;
    batch = 0;
    return 1;
}

int CFlatLayer::Evaluate(const NNMatrix* in) {
    lastInput = in;
    if (nodes.empty()) {
        vectorOut.Free();  // columns of length 0
        return 1;
    }
    if (!in || !in->data || in->length != inputLength || !vectorOut.Create(nodeCount, in->count))
        return 0;
    // Kind 4 is plain C++ in NNDotProduct, so a layer without a network can use it on any
    // processor.
    const int32_t kind = owner ? owner->cpuInfo.dotKind : 4;
    for (int32_t i = 0; i < in->count; ++i)
        for (int32_t j = 0; j < nodeCount; ++j) {
            CFlatNode& node = *nodes[size_t(j)];
            node.lastSum = NNDotProduct(in->Column(i), node.weights.data(), node.weightCount, kind) + node.bias;
            node.lastValue = NNActivation(node.activationKind, node.activationParam, node.lastSum);
            vectorOut.Column(i)[j] = node.lastValue;
        }
    return 1;
}

int CFlatLayer::SetDelta(CNNImage* d) {
    if (nodes.empty() || !d || !d->data || !vectorOut.data || int64_t(d->byteSize) / 4 != vectorOut.total ||
        !vectorDelta.Create(vectorOut.length, vectorOut.count))
        return 0;
    std::memcpy(vectorDelta.data, d->data, size_t(d->byteSize));
    // The error of the sums: times the activation derivative at the output.
    for (int32_t i = 0; i < vectorOut.count; ++i)
        for (int32_t j = 0; j < nodeCount; ++j)
            vectorDelta.Column(i)[j] *= NNActivationDerivative(nodes[size_t(j)]->activationKind,
                                                               nodes[size_t(j)]->activationParam,
                                                               vectorOut.Column(i)[j]);
    return 1;
}

int CFlatLayer::BackwardToTensor(CNNImage* tensor) {
    if (nodes.empty() || !tensor || !tensor->data || !vectorDelta.data || vectorDelta.count != 1 ||
        int64_t(tensor->byteSize) / 4 != inputLength)
        return 0;
    // Multiplies by the transposed weights: input value i collects each node's error times the
    // weight that node gave it.
    for (int32_t i = 0; i < inputLength; ++i) {
        float sum = 0.0f;
        for (int32_t j = 0; j < nodeCount; ++j)
            sum += vectorDelta.data[j] * nodes[size_t(j)]->weights[size_t(i)];
        tensor->data[i] = sum;
    }
    return 1;
}

int CFlatLayer::UpdateWeights(int32_t accumulate) {
    if (nodes.empty() || !lastInput || !lastInput->data || !vectorDelta.data || lastInput->count != vectorDelta.count ||
        lastInput->length != inputLength)
        return 0;
    const int32_t count = vectorDelta.count;
    const size_t stride = size_t(inputLength) + 1;  // weights, then the bias
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < nodeCount; ++j) {
            const float e = vectorDelta.Column(i)[j];
            float* g = gradients.data() + size_t(j) * stride;
            const float* x = lastInput->Column(i);
            for (int32_t t = 0; t < inputLength; ++t)
                g[t] += e * x[t];
            g[inputLength] += e;
        }
    // Counts columns over all accumulating calls, so the step is an average: two accumulating
    // calls of 3 columns and a final one of 2 divide the summed gradient by 8.
    batch += count;
    if (accumulate)
        return 1;
    const float scale = learningRate / float(batch);
    for (int32_t j = 0; j < nodeCount; ++j) {
        CFlatNode& node = *nodes[size_t(j)];
        float* g = gradients.data() + size_t(j) * stride;
        float* p = previousStep.data() + size_t(j) * stride;
        for (size_t t = 0; t < stride; ++t) {
            // The step is added to the weights, so the error given to SetDelta must be target
            // minus output, as CLayer::BackwardError forms it.
            p[t] = scale * g[t] + momentum * p[t];
            g[t] = 0.0f;
        }
        for (int32_t t = 0; t < inputLength; ++t)
            node.weights[size_t(t)] += p[t];
        node.bias += p[inputLength];
    }
    batch = 0;
    return 1;
}
