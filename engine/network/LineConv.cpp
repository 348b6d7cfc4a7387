/*
 * Runs and trains a convolution along a line by giving the general convolution core a kernel with
 * one side of 1. The nodes hold the weights, while the cores and flippedTable are built from them,
 * so changed weights take effect only after PrepareWeightTables. For training, Forward leaves the
 * output and a pointer to its input, BackwardError or SetDelta builds a padded delta from the
 * output's error, and PropagateDelta and ParameterGradients read that delta. UpdateWeights follows
 * once the error has been passed back.
 */
#include "engine/network/LineConv.h"

#include <cstring>
#include <new>

#include "engine/network/ConvLayer.h"
#include "engine/network/Network.h"

void CLineConv::Release() {
    for (auto& node : nodes)
        node->Release();
    nodes.clear();
    output.Release();
    delta.Release();
    core.Release();
    backCore.Release();
    flippedTable.Free();
    nodeCount = 0;
}

// Accepts n = 0, which leaves an empty layer that Forward refuses. Weights start at zero, and no
// tables are built here.
int CLineConv::InitNodes(int32_t horizontalFlag, int32_t n, int32_t lineLength, int32_t inputs, int32_t kind) {
    Release();
    if (n < 0 || n > kNNMaxNodes || lineLength < 1 || inputs < 1 || inputs > kNNMaxChannels)
        return 0;
    horizontal = horizontalFlag ? 1 : 0;
    length = lineLength;
    in = inputs;
    weightsPerNode = lineLength * inputs;
    try {
        for (int32_t i = 0; i < n; ++i) {
            auto node = std::make_unique<CLineConvNode>();
            node->weights.assign(size_t(weightsPerNode), 0.0f);
            node->weightCount = weightsPerNode;
            node->activationKind = kind;
            nodes.push_back(std::move(node));
        }
    } catch (const std::bad_alloc&) {
        Release();
        return 0;
    }
    nodeCount = n;
    return 1;
}

int CLineConv::PrepareWeightTables() {
    // The backward core was made from the old flipped table; PropagateDelta prepares it again from
    // the new one.
    backCore.Release();
    return NNPrepareNodeTables(NNNodes(nodes), Rows(), Cols(), in, core, flippedTable);
}

int CLineConv::Forward(CNNImage* src) {
    if (!src || !src->data || nodes.empty() || src->channels != in)
        return 0;
    // Nodes fresh from InitNodes have no tables yet, so the first pass builds them.
    if (!core.Ready() && !PrepareWeightTables())
        return 0;
    int32_t w = 0, h = 0;
    if (!core.OutputSize(*src, w, h) || !output.Create(w, h, nodeCount))
        return 0;
    // Only the pointer is kept: the source must stay alive and unchanged until ParameterGradients
    // has read it.
    input = src;
    return core.Run(this, *src, output);
}

// ------------------------------------------------------------------ training

int CLineConv::StartDelta() {
    if (!output.data)
        return 0;
    // A margin of length - 1 at both ends of the line lets a valid convolution over the delta give
    // back the input's size. With length 5, an input 100 wide gives an output of 96, a padded
    // delta of 104 and, after the backward pass, 100 again. Across the line the margin is 0.
    backwardBorder = length - 1;
    if (!delta.Create(output.width + 2 * BorderX(), output.height + 2 * BorderY(), nodeCount))
        return 0;
    delta.Clear();
    return 1;
}

int CLineConv::FinishDelta(const CNNImage& error) {
    if (error.width != output.width || error.height != output.height || error.channels != nodeCount)
        return 0;
    const int32_t bx = BorderX(), by = BorderY();
    // Rows are copied one at a time because a horizontal layer's padded rows are longer than those
    // of the error. The offset bx counts pixels, hence the factor nodeCount for the interleaved
    // channels.
    for (int32_t y = 0; y < output.height; ++y)
        std::memcpy(delta.data + int64_t(y + by) * delta.rowStride + int64_t(bx) * nodeCount,
                    error.data + int64_t(y) * error.rowStride, size_t(error.rowStride) * sizeof(float));
    NNNodeDerivative(delta, bx, by, output, core, NNNodes(nodes));
    return 1;
}

int CLineConv::SetDelta(CNNImage* d) { return d && d->data && StartDelta() && FinishDelta(*d); }

int CLineConv::BackwardError(CNNImage* target, CLayer* nextLayer) {
    if (!StartDelta())
        return 0;
    CNNImage error;
    if (!error.Create(output.width, output.height, nodeCount))
        return 0;
    error.Clear();
    // A missing target with no next layer also enters this branch and fails, so the last layer of
    // a network needs a target.
    if (target || !nextLayer) {
        if (!target || !target->data || target->width != output.width || target->height != output.height ||
            target->channels != nodeCount)
            return 0;
        for (int64_t i = 0; i < int64_t(output.byteSize) / 4; ++i) {
            const float t = target->data[i];
            error.data[i] = t - output.data[i];
            targetEnergy += t * t;
            errorEnergy += error.data[i] * error.data[i];
        }
    } else if (nextLayer->IsDense()) {
        // A dense layer's error belongs to a vector, so it is asked for the error of the vector it
        // read, laid out as this output tensor.
        if (!nextLayer->BackwardToTensor(&error))
            return 0;
    } else if (!nextLayer->PropagateDelta(&error, 0)) {
        return 0;
    }
    return FinishDelta(error);
}

int CLineConv::PropagateDelta(CNNImage* target, int32_t start) {
    if (!delta.data || nodes.empty())
        return 0;
    // Going backward, the channel roles swap: the delta's nodeCount channels are the inputs, and
    // the result has one channel for each input channel of the layer.
    if (!NNPrepareBackward(backCore, flippedTable, in, Rows(), Cols(), nodeCount))
        return 0;
    CNNImage grad;
    int32_t w = 0, h = 0;
    if (!backCore.OutputSize(delta, w, h) || !grad.Create(w, h, in) || !backCore.Run(this, delta, grad))
        return 0;
    // The border of the target is the same on every side, as the
    // convolution layers' padded deltas have it.
    return NNPlaceInside(target, start, grad);
}

int CLineConv::ParameterGradients(std::vector<float>* out) {
    // The sizes are compared again because the input is only a pointer and may have been refilled
    // since Forward, and the delta may belong to an output of another size.
    if (nodes.empty() || !input || !input->data || !delta.data || input->channels != in ||
        input->width != output.width + Cols() - 1 || input->height != output.height + Rows() - 1 ||
        delta.width != output.width + 2 * BorderX() || delta.height != output.height + 2 * BorderY())
        return 0;
    return steps.Compute(this, *input, delta, BorderX(), BorderY(), Rows(), Cols(), nodeCount, out);
}

int CLineConv::UpdateWeights(int32_t accumulate) {
    if (!ParameterGradients(nullptr))
        return 0;
    // A zero from steps.Update ends the call with 1 and leaves the tables alone; otherwise they
    // are rebuilt so that the next Forward uses the new weights.
    return !steps.Update(learningRate, momentum, output.pixelCount, accumulate, NNNodes(nodes)) ||
           PrepareWeightTables();
}

// ------------------------------------------------------------------ files

int CLineConv::Serialize(CNNArchive& file, int reading) {
    if (reading) {
        Release();
        NNLineHeader h;
        if (!file.Read(&h, sizeof(h)))
            return 0;
        // The depth the layers before give; the header's count only for a
        // first layer.
        int32_t inputs = owner ? owner->DepthBefore(this) : 0;
        if (inputs == 0)
            inputs = h.inputs;
        const int32_t n = h.nodes, lineLength = h.length;
        if (n < 1 || n > kNNMaxNodes || lineLength < 1 || inputs < 1 || inputs > kNNMaxChannels)
            return 0;
        // The counts come from the file, so the bytes they imply are checked against what is left
        // before any node is allocated. For 3 nodes of length 5 over 4 inputs that is 3 * (20 + 2)
        // * 4 = 264 bytes.
        const uint64_t perNode = uint64_t(lineLength) * uint64_t(inputs) + 2;
        if (uint64_t(n) * perNode * sizeof(float) > file.Remaining())
            return 0;
        if (!InitNodes(h.horizontal, n, lineLength, inputs, h.activation))
            return 0;
        if (!NNReadNodes(file, NNNodes(nodes)) || !PrepareWeightTables()) {
            Release();
            return 0;
        }
        return 1;
    }
    if (nodes.empty())
        return 0;
    NNLineHeader h{};
    h.horizontal = uint8_t(horizontal);
    h.length = uint8_t(length);
    h.inputs = uint16_t(in);
    h.nodes = uint16_t(nodeCount);
    // The header has one activation kind for the whole layer, so node 0 speaks for all; InitNodes
    // gives every node the same kind.
    h.activation = nodes[0]->activationKind;
    // Counts the weights alone, without the two extra values per node: 3 nodes of length 5 over 4
    // inputs give 240. The reading branch does not use it.
    h.weightBytes = int32_t(int64_t(nodeCount) * length * in * 4);
    return file.Write(&h, sizeof(h)) && NNWriteNodes(file, NNNodes(nodes));
}

int CLineConv::CopyParameters(CLayer* other) {
    const CLineConv* src = dynamic_cast<const CLineConv*>(other);
    if (!src || src == this || src->nodes.empty())
        return 0;
    if (!nodes.empty()) {
        // A layer that already has nodes takes values only from one of the same shape and is left
        // untouched otherwise; an empty layer adopts the source's shape.
        if (nodeCount != src->nodeCount || length != src->length || in != src->in || horizontal != src->horizontal)
            return 0;
    } else if (!InitNodes(src->horizontal, src->nodeCount, src->length, src->in, src->nodes[0]->activationKind)) {
        return 0;
    }
    NNCopyNodes(NNNodes(nodes), NNNodes(src->nodes));
    return PrepareWeightTables();
}
