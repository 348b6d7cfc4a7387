/*
 * Runs a stride-1 convolution forward, carries its error backward and turns that error into weight
 * changes. The nodes hold the weights, while the passes run on tables built from them, so a change
 * of weights here is followed by PrepareWeightTables. Training relies on an order: Forward leaves
 * the input and output, a backward call fills the bordered delta from them, and UpdateWeights or
 * PropagateDelta then reads that delta. Loading and copying also go through InitNodes and end by
 * building the tables.
 */
#include "engine/network/ConvLayer.h"

#include <cstring>
#include <new>
#include <random>

#include "engine/network/Network.h"

// Leaves k and in at their old values, so the methods test nodes, not the sizes, to see whether
// the layer is empty.
void CConvLayer::Release() {
    for (auto& node : nodes)
        node->Release();
    nodes.clear();
    output.Release();
    delta.Release();
    outputError.Release();
    core.Release();
    backCore.Release();
    flippedTable.Free();
    nodeCount = 0;
}

int CConvLayer::InitNodes(int32_t n, int32_t kernel, int32_t inputs, int32_t tapStep, int32_t kind,
                          bool randomWeights) {
    // Released before the checks, so a refused shape leaves the layer empty rather than with its
    // old nodes.
    Release();
    // Only step 1 gives the k * k * in weights that the tables and files expect.
    if (n < 1 || n > kNNMaxNodes || kernel < 1 || inputs < 1 || inputs > kNNMaxChannels || tapStep != 1)
        return 0;
    const int64_t taps = int64_t(kernel) * kernel * inputs;
    if (taps > kNNMaxWeightsPerNode)
        return 0;
    // Default-seeded on each call, so the same shape gets the same start weights every time; nodes
    // differ because they draw successive values from one generator.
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
                    // Steps of 0.00001 from -0.0005 to 0.00049; mean holds the plain sum until the
                    // division below.
                    w = float((random() % 100) * 0.00001) - 0.0005f;
                    mean += w;
                }
                // Taking the average off makes each node's weights sum to about zero.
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
    backCore.Release();  // rebuilt from the flipped table when training asks
    return NNPrepareNodeTables(NNNodes(nodes), k, k, in, core, flippedTable) && core.PrepareTransforms();
}

int CConvLayer::Forward(CNNImage* src) { return Convolve(src); }

int CConvLayer::Convolve(CNNImage* src) {
    if (!src || !src->data || nodes.empty() || src->channels != in)
        return 0;
    // Tables are built lazily here, for instance after InitNodes alone.
    if (!core.Ready() && !PrepareWeightTables())
        return 0;
    int32_t outW = 0, outH = 0;
    if (!core.OutputSize(*src, outW, outH) || !output.Create(outW, outH, nodeCount))
        return 0;
    // Only the pointer is kept: ParameterGradients reads this image again, so it must outlive the
    // training step.
    input = src;
    return core.Run(this, *src, output);
}

int32_t CConvLayer::RowBand(int32_t channels) {
    if (nodes.empty() || channels != in)
        return 0;
    if (!core.Ready() && !PrepareWeightTables())
        return 0;
    return core.RowBand(this);
}

// Checks nothing and builds no tables: RowBand must have returned a nonzero band first. The
// layer's own input and output are not set here.
int CConvLayer::ForwardRows(const NNRowView& src, const NNRowView& out, int32_t y0, int32_t y1) {
    return core.RunRows(this, src, out, y0, y1);
}

// ------------------------------------------------------------------ training

int CConvLayer::StartDelta() {
    if (!output.data)
        return 0;
    // A border of k - 1 lets the backward convolution regain the input size: with k = 3 and an
    // output 10 wide, delta is 14 wide and the gradient 14 - 2 = 12.
    backwardBorder = k - 1;
    if (!delta.Create(output.width + 2 * backwardBorder, output.height + 2 * backwardBorder, nodeCount))
        return 0;
    delta.Clear();
    return 1;
}

void CConvLayer::FinishDelta() {
    const int32_t b = backwardBorder;
    if (keepOutputError && outputError.Create(output.width, output.height, nodeCount))
        for (int32_t y = 0; y < output.height; ++y)
            std::memcpy(outputError.data + int64_t(y) * outputError.rowStride,
                        delta.data + int64_t(y + b) * delta.rowStride + int64_t(b) * nodeCount,
                        size_t(outputError.rowStride) * sizeof(float));
    NNNodeDerivative(delta, b, b, ActivationOutput(), core, NNNodes(nodes));
}

int CConvLayer::SetDelta(CNNImage* d) {
    if (!d || !d->data || d->width != output.width || d->height != output.height || d->channels != nodeCount ||
        !StartDelta() || !NNPlaceInside(&delta, backwardBorder, *d))
        return 0;
    FinishDelta();
    return 1;
}

int CConvLayer::BackwardError(CNNImage* target, CLayer* nextLayer) {
    // A target wins over a next layer; with neither, BackwardFromTarget refuses the null target.
    if (target || !nextLayer)
        return BackwardFromTarget(target);
    if (!StartDelta())
        return 0;
    // A dense layer hands back an error of the output's exact size, so it goes through a temporary
    // image; other layers write straight into delta at the border offset.
    if (nextLayer->IsDense()) {
        CNNImage error;
        if (!error.Create(output.width, output.height, nodeCount) || !nextLayer->BackwardToTensor(&error) ||
            !NNPlaceInside(&delta, backwardBorder, error))
            return 0;
    } else if (!nextLayer->PropagateDelta(&delta, backwardBorder)) {
        return 0;
    }
    FinishDelta();
    return 1;
}

int CConvLayer::BackwardFromTarget(CNNImage* target) {
    if (!target || !target->data || target->width != output.width || target->height != output.height ||
        target->channels != nodeCount || !StartDelta())
        return 0;
    const int32_t b = backwardBorder;
    for (int32_t y = 0; y < output.height; ++y) {
        const float* t = target->data + int64_t(y) * target->rowStride;
        const float* o = output.data + int64_t(y) * output.rowStride;
        float* d = delta.data + int64_t(y + b) * delta.rowStride + int64_t(b) * nodeCount;
        for (int32_t i = 0; i < output.rowStride; ++i) {
            // Target minus output: 1 against 0.75 gives 0.25, adding 1 to targetEnergy and 0.0625
            // to errorEnergy. deltaScale touches the delta alone, and the energies add up across
            // calls.
            const float e = t[i] - o[i];
            targetEnergy += t[i] * t[i];
            errorEnergy += e * e;
            d[i] = e * deltaScale;
        }
    }
    FinishDelta();
    return 1;
}

int CConvLayer::CoreInputGradient(CNNImage& grad) {
    if (!delta.data || nodes.empty() || backwardBorder != k - 1)
        return 0;
    // The roles swap going backward: the nodes become the input channels and the layer's inputs
    // become the outputs.
    if (!NNPrepareBackward(backCore, flippedTable, in, k, k, nodeCount))
        return 0;
    int32_t w = 0, h = 0;
    if (!backCore.OutputSize(delta, w, h) || !grad.Create(w, h, in))
        return 0;
    return backCore.Run(this, delta, grad);
}

int CConvLayer::PropagateDelta(CNNImage* target, int32_t start) {
    CNNImage grad;
    return CoreInputGradient(grad) && NNPlaceInside(target, start, grad);
}

int CConvLayer::ParameterGradients(std::vector<float>* out) {
    const CNNImage* src = CoreInput();
    // The sizes must fit one another, so an input that does not belong to this output is refused:
    // k = 3 and an output 10 wide need an input 12 wide.
    if (nodes.empty() || !src || !src->data || !delta.data || backwardBorder != k - 1 ||
        delta.width != output.width + 2 * backwardBorder || src->width != output.width + k - 1 ||
        src->height != output.height + k - 1 || src->channels != in)
        return 0;
    return steps.Compute(this, *src, delta, backwardBorder, backwardBorder, k, k, nodeCount, out);
}

int CConvLayer::UpdateWeights(int32_t accumulate) {
    if (!ParameterGradients(nullptr))
        return 0;
    // When Update returns 0 the tables stay as they are and the call still succeeds; otherwise
    // they are rebuilt, or the next Forward would run on the old weights.
    return !steps.Update(learningRate, momentum, output.pixelCount, accumulate, NNNodes(nodes)) ||
           PrepareWeightTables();
}

// ------------------------------------------------------------------ files

int CConvLayer::ReadNodes(CNNArchive& file) {
    if (NNReadNodes(file, NNNodes(nodes)) && PrepareWeightTables())
        return 1;
    Release();
    return 0;
}

int CConvLayer::Serialize(CNNArchive& file, int reading) {
    if (reading) {
        Release();
        NNConvHeader h;
        if (!file.Read(&h, sizeof(h)))
            return 0;
        const int32_t kernel = h.kernel, inputs = h.inputs, n = h.nodes;
        // The order matters: PayloadFits checks the header's sizes against the bytes left before
        // InitNodes allocates anything.
        return h.step == 1 && PayloadFits(kernel, inputs, n, file) && InitNodes(n, kernel, inputs, 1, h.activation) &&
               ReadNodes(file);
    }
    if (nodes.empty())
        return 0;
    NNConvHeader h{};
    h.step = 1;
    // The limits in InitNodes keep these casts lossless: k * k * in <= 8000 holds k to 89, and
    // nodes stop at 1024.
    h.kernel = uint8_t(k);
    h.inputs = uint16_t(in);
    h.nodes = uint16_t(nodeCount);
    h.activation = nodes[0]->activationKind;
    h.weightBytes = int32_t(int64_t(nodeCount) * in * k * k * 4);
    return file.Write(&h, sizeof(h)) && NNWriteNodes(file, NNNodes(nodes));
}

bool CConvLayer::PayloadFits(int32_t kernel, int32_t inputs, int32_t n, const CNNArchive& file) {
    if (kernel < 1 || inputs < 1 || n < 1 || n > kNNMaxNodes)
        return false;
    // Needs 64 bits: a header's largest kernel and input count, 255 and 65535, give over 4
    // billion.
    const int64_t taps = int64_t(kernel) * kernel * inputs;
    // Each node takes two floats besides its weights: 16 nodes of 3 x 3 x 16 need 16 * 146 * 4 =
    // 9344 bytes.
    return taps <= kNNMaxWeightsPerNode && uint64_t(n) * uint64_t(taps + 2) * sizeof(float) <= file.Remaining();
}

int CConvLayer::AddNodesFrom(const CConvLayer* src) {
    NNCopyNodes(NNNodes(nodes), NNNodes(src->nodes));
    return PrepareWeightTables();
}

int CConvLayer::CopyParameters(CLayer* other) {
    // The cast gives null for a null pointer or another kind of layer, and both are refused.
    const CConvLayer* src = dynamic_cast<const CConvLayer*>(other);
    if (!src || src == this || src->nodes.empty())
        return 0;
    // A filled layer must already have the source's shape; an empty one is created to match it.
    if (!nodes.empty()) {
        if (nodeCount != src->nodeCount || k != src->k || in != src->in)
            return 0;
    } else if (!InitNodes(src->nodeCount, src->k, src->in, 1, src->nodes[0]->activationKind)) {
        return 0;
    }
    return AddNodesFrom(src);
}
