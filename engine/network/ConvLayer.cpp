#include "engine/network/ConvLayer.h"

#include <atomic>
#include <cstring>
#include <new>
#include <random>

#include "engine/network/ConvKernels.h"
#include "engine/network/Network.h"

namespace {

// The column strip of the reference kernel: one buffer per thread, grown as
// needed and kept. A loop body never waits inside, so a thread runs one body
// at a time and never shares its strip.
float* StripBuffer(size_t floats) {
    thread_local std::vector<float> strip;
    if (strip.size() < floats) {
        try {
            strip.resize(floats);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return strip.data();
}

int32_t DotKind(const CLayer* layer) { return layer->owner ? layer->owner->cpuInfo.dotKind : 4; }

int32_t KernelKind(const CLayer* layer) {
    return layer->owner ? layer->owner->cpuInfo.convKernel : int32_t(kNNKernelReference);
}

}  // namespace

void CConvLayer::Release() {
    for (auto& node : nodes)
        node->Release();
    nodes.clear();
    output.Release();
    weightTable.Free();
    flippedTable.Free();
    biasTable.Free();
    packedTable.Free();
    packedBias.Free();
    packedSlope.Free();
    packedActivation = kNNActRaw;
    nodeCount = 0;
}

int CConvLayer::InitNodes(int32_t n, int32_t kernel, int32_t inputs, int32_t tapStep, int32_t kind,
                          bool randomWeights) {
    Release();
    // Only step 1 gives the k * k * in weights that the tables and files expect.
    if (n < 1 || n > kNNMaxNodes || kernel < 1 || inputs < 1 || inputs > kNNMaxChannels || tapStep != 1)
        return 0;
    const int64_t taps = int64_t(kernel) * kernel * inputs;
    if (taps > kNNMaxWeightsPerNode)
        return 0;
    std::minstd_rand random;
    try {
        nodes.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            auto node = std::make_unique<CConvNode>();
            node->owner = this;
            node->activationKind = kind;
            node->k = kernel;
            node->in = inputs;
            node->step = tapStep;
            node->tapsPerChannel = kernel * kernel;
            node->weights.assign(size_t(taps), 0.0f);
            if (randomWeights) {
                double mean = 0.0;
                for (float& w : node->weights) {
                    w = float((random() % 100) * 0.00001) - 0.0005f;
                    mean += w;
                }
                const float shift = float(mean / double(taps));
                for (float& w : node->weights)
                    w -= shift;
            }
            nodes.push_back(std::move(node));
        }
    } catch (const std::bad_alloc&) {
        Release();
        return 0;
    }
    k = kernel;
    in = inputs;
    nodeCount = n;
    return 1;
}

int CConvLayer::PrepareWeightTables() {
    if (nodes.empty())
        return 0;
    const int32_t n = nodeCount;
    const int32_t taps = k * k * in;
    const int32_t blocks = (n + 15) / 16;
    if (!weightTable.Create(1, n * taps) || !flippedTable.Create(1, n * taps) || !biasTable.Create(1, n) ||
        !packedTable.Create(16, blocks * taps) || !packedBias.Create(16, blocks) ||
        !packedSlope.Create(16, blocks))
        return 0;
    std::memset(packedTable.data, 0, size_t(packedTable.total) * sizeof(float));
    std::memset(packedBias.data, 0, size_t(packedBias.total) * sizeof(float));
    std::memset(packedSlope.data, 0, size_t(packedSlope.total) * sizeof(float));
    const int32_t kind = nodes[0]->activationKind;
    bool sameKind = true;
    for (int32_t i = 0; i < n; ++i) {
        const CConvNode& node = *nodes[size_t(i)];
        std::memcpy(weightTable.data + int64_t(i) * taps, node.weights.data(), size_t(taps) * sizeof(float));
        biasTable.data[i] = node.bias;
        float* packed = packedTable.data + int64_t(i / 16) * taps * 16 + i % 16;
        for (int32_t t = 0; t < taps; ++t)
            packed[int64_t(t) * 16] = node.weights[size_t(t)];
        packedBias.data[i] = node.bias;
        packedSlope.data[i] = node.activationKind == 2 ? 0.05f : node.activationParam;
        sameKind = sameKind && node.activationKind == kind;
    }
    // For channel c, kernel row r, column q and node: the kernel turned half round.
    float* flipped = flippedTable.data;
    for (int32_t c = 0; c < in; ++c)
        for (int32_t r = 0; r < k; ++r)
            for (int32_t q = 0; q < k; ++q)
                for (int32_t i = 0; i < n; ++i)
                    *flipped++ = nodes[size_t(i)]->weights[size_t(((k - 1 - r) * k + (k - 1 - q)) * in + c)];
    // The vector kernels apply the simple activations themselves; the
    // sigmoid and mixed kinds take the design's scalar step afterwards.
    if (!sameKind || kind == 0)
        packedActivation = kNNActRaw;
    else if (kind == 1)
        packedActivation = kNNActRelu;
    else if (kind == 2 || kind == 3)
        packedActivation = kNNActSlope;
    else
        packedActivation = kNNActBias;
    return 1;
}

int CConvLayer::Forward(CNNImage* src) {
    if (!src || !src->data || nodes.empty() || src->channels != in)
        return 0;
    const int32_t outW = src->width - k + 1;
    const int32_t outH = src->height - k + 1;
    if (outW < 1 || outH < 1)
        return 0;
    if (!weightTable.data && !PrepareWeightTables())
        return 0;
    if (!output.Create(outW, outH, nodeCount))
        return 0;
    input = src;
    return Convolve(src);
}

int CConvLayer::Convolve(const CNNImage* src) {
    const int32_t outW = output.width;
    const int32_t outH = output.height;
    const int32_t n = nodeCount;
    const int32_t kernel = KernelKind(this);

    if (kernel != kNNKernelReference) {
        NNConvRows rows;
        rows.input = src->data;
        rows.inputRowStride = src->rowStride;
        rows.channels = in;
        rows.k = k;
        rows.weights = weightTable.data;
        rows.packed = packedTable.data;
        rows.bias = packedBias.data;
        rows.slope = packedSlope.data;
        rows.activation = packedActivation;
        rows.nodes = n;
        rows.output = output.data;
        rows.outputRowStride = output.rowStride;
        rows.outputWidth = outW;
        NNParallelFor(this, outH, [&](int64_t y0, int64_t y1) {
            if (kernel == kNNKernelAvx512)
                NNConvRowsAvx512(rows, int32_t(y0), int32_t(y1));
            else
                NNConvRowsAvx2(rows, int32_t(y0), int32_t(y1));
            if (packedActivation == kNNActRaw)
                FinishRows(int32_t(y0), int32_t(y1));
        });
        return 1;
    }

    // The design's kernel: per output column, a strip of the k pixels from
    // that column of every input row (k * in contiguous floats a row), so
    // that every window is one unbroken run in weight order.
    const int32_t run = k * in;
    const int32_t taps = k * run;
    const int32_t kind = DotKind(this);
    std::atomic<bool> failed{false};
    NNParallelFor(this, outW, [&](int64_t x0, int64_t x1) {
        float* strip = StripBuffer(size_t(src->height) * size_t(run));
        if (!strip) {
            failed = true;
            return;
        }
        for (int64_t x = x0; x < x1; ++x) {
            for (int32_t y = 0; y < src->height; ++y)
                std::memcpy(strip + int64_t(y) * run, src->data + int64_t(y) * src->rowStride + x * in,
                            size_t(run) * sizeof(float));
            for (int32_t y = 0; y < outH; ++y) {
                const float* window = strip + int64_t(y) * run;
                float* out = output.data + int64_t(y) * output.rowStride + x * n;
                for (int32_t i = 0; i < n; ++i) {
                    const CConvNode& node = *nodes[size_t(i)];
                    float v = NNDotProduct(window, weightTable.data + int64_t(i) * taps, taps, kind);
                    out[i] = NNActivation(node.activationKind, node.activationParam, v + biasTable.data[i]);
                }
            }
        }
    });
    return failed ? 0 : 1;
}

void CConvLayer::FinishRows(int32_t y0, int32_t y1) {
    const int32_t n = nodeCount;
    for (int32_t y = y0; y < y1; ++y) {
        float* out = output.data + int64_t(y) * output.rowStride;
        for (int32_t x = 0; x < output.width; ++x, out += n)
            for (int32_t i = 0; i < n; ++i) {
                const CConvNode& node = *nodes[size_t(i)];
                out[i] = NNActivation(node.activationKind, node.activationParam, out[i] + biasTable.data[i]);
            }
    }
}

int CConvLayer::Serialize(CNNArchive& file, int reading) {
    if (reading) {
        Release();
        NNConvHeader h;
        if (!file.Read(&h, sizeof(h)))
            return 0;
        const int32_t kernel = h.kernel, inputs = h.inputs, n = h.nodes;
        if (h.step != 1 || kernel < 1 || inputs < 1 || n < 1 || n > kNNMaxNodes)
            return 0;
        const int64_t taps = int64_t(kernel) * kernel * inputs;
        if (taps > kNNMaxWeightsPerNode)
            return 0;
        // The payload must be there before anything is made for it.
        if (uint64_t(n) * uint64_t(taps + 2) * sizeof(float) > file.Remaining())
            return 0;
        if (!InitNodes(n, kernel, inputs, 1, h.activation))
            return 0;
        for (auto& node : nodes) {
            if (!file.Read(node->weights.data(), size_t(taps) * sizeof(float)) || !file.ReadF32(node->bias) ||
                !file.ReadF32(node->activationParam)) {
                Release();
                return 0;
            }
        }
        if (!PrepareWeightTables()) {
            Release();
            return 0;
        }
        return 1;
    }
    if (nodes.empty())
        return 0;
    NNConvHeader h{};
    h.step = 1;
    h.kernel = uint8_t(k);
    h.inputs = uint16_t(in);
    h.nodes = uint16_t(nodeCount);
    h.activation = nodes[0]->activationKind;
    h.weightBytes = int32_t(int64_t(nodeCount) * in * k * k * 4);
    if (!file.Write(&h, sizeof(h)))
        return 0;
    for (const auto& node : nodes)
        if (!file.Write(node->weights.data(), node->weights.size() * sizeof(float)) || !file.WriteF32(node->bias) ||
            !file.WriteF32(node->activationParam))
            return 0;
    return 1;
}

int CConvLayer::CopyParameters(CLayer* other) {
    const CConvLayer* src = dynamic_cast<const CConvLayer*>(other);
    if (!src || src == this || src->nodes.empty())
        return 0;
    if (!nodes.empty()) {
        if (nodeCount != src->nodeCount || k != src->k || in != src->in)
            return 0;
    } else if (!InitNodes(src->nodeCount, src->k, src->in, 1, src->nodes[0]->activationKind)) {
        return 0;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->weights = src->nodes[i]->weights;
        nodes[i]->bias = src->nodes[i]->bias;
        nodes[i]->activationParam = src->nodes[i]->activationParam;
    }
    return PrepareWeightTables();
}
