/*
 * Runs and trains layers that contain whole networks. In a forward pass the nested networks get
 * the input or a cropped copy of it, and their results are combined: the residual layer adds the
 * centre of its input and applies the activations, while the hub interleaves the channels of its
 * branches. Both keep a pointer to the input, so that tensor must outlive the backward pass. In
 * training, BackwardError or SetDelta comes first, then PropagateDelta hands on the error of the
 * input, and UpdateWeights steps the nested layers. Margins, crops and offsets are derived after a
 * read and must be current before Forward.
 */
#include "engine/network/NestedLayers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/network/ConvCore.h"

namespace {

// Nested networks run with their owner's kernels and parallel flag.
void Inherit(CNNetwork& nested, const CLayer* layer) {
    // Forward calls this on each pass, so a setting changed in the owner takes effect at the next
    // one. A layer without an owner leaves the nested settings alone.
    if (layer->owner) {
        nested.cpuInfo = layer->owner->cpuInfo;
        nested.parallel = layer->owner->parallel;
    }
}

// o = r + s through a slope per channel, over a row of w pixels of d channels.
void SkipRow(float* __restrict o, const float* __restrict r, const float* __restrict s, const float* __restrict slope,
             int32_t w, int32_t d) {
    for (int32_t x = 0; x < w; ++x, o += d, r += d, s += d)
        for (int32_t c = 0; c < d; ++c) {
            // An identity channel has slope 1, so both arms give v; with slope 0.05 a sum of -2
            // becomes -0.1.
            const float v = r[c] + s[c];
            o[c] = v >= 0.0f ? v : v * slope[c];
        }
}

}  // namespace

int NNUpdateNested(CNNetwork& net, int32_t accumulate) {
    // A failure stops the walk with the later layers already stepped; nothing is rolled back.
    for (size_t i = net.layers.size(); i-- > 0;) {
        CLayer* layer = net.layers[i].get();
        if (!layer->IsDense() && !layer->UpdateWeights(accumulate))
            return 0;
    }
    return 1;
}

// ------------------------------------------------------------------ residual

int32_t CResnetLayer::OutputDepth(int32_t depth) const {
    // A nested depth of 0 counts as unknown: the comparison is skipped, or the incoming depth is
    // passed through. -1 reports a mismatch.
    const int32_t in = nested->GetInputChannels();
    if (depth && in && depth != in)
        return -1;
    const int32_t out = nested->GetOutputChannels();
    return out ? out : depth;
}

// Depths of 0 are unknown and pass here; Forward repeats the channel and record tests against the
// real tensors.
int CResnetLayer::CheckShape() const {
    // The skip adds the input to the output channel by channel, through one
    // record per channel, and crops it by half the nested margin.
    const int32_t in = nested->GetInputChannels();
    const int32_t out = nested->GetOutputChannels();
    if (in && out && in != out)
        return 0;
    if (out && int64_t(records.size()) < out)
        return 0;
    return crop >= 0 && nested->GetOutputImage() != nullptr;
}

int CResnetLayer::Forward(CNNImage* src) {
    if (!src || !src->data)
        return 0;
    Inherit(*nested, this);
    if (!nested->Forward(src))
        return 0;
    const CNNImage* result = nested->GetOutputImage();
    const int32_t a = crop;
    // With a 64 x 64 input and a nested margin of 12, crop is 6 and the result 52 x 52, so 52 + 12
    // just fits in 64. output.Create comes last, so output is not reshaped for an input that fails
    // the other tests.
    if (!result || !result->data || result->channels != src->channels || int64_t(records.size()) < src->channels ||
        a < 0 || int64_t(result->width) + 2 * a > src->width || int64_t(result->height) + 2 * a > src->height ||
        !output.Create(result->width, result->height, result->channels))
        return 0;
    // Only the pointer is kept; PropagateDelta reads the input's shape through it.
    input = src;
    const int32_t d = output.channels;
    // PReLU and identity records are one slope per channel; the others take
    // the activation value by value.
    bool slopes = true;
    try {
        slope.resize(size_t(d));
    } catch (const std::bad_alloc&) {
        // Without the slope table the value-by-value loop below still does the work, so this is no
        // failure.
        slopes = false;
    }
    for (int32_t c = 0; c < d && slopes; ++c) {
        const NNChannelActivation& rec = records[size_t(c)];
        // Kinds 0 to 2 need NNActivation, and one such channel sends the whole layer down the
        // value-by-value path. Kinds outside 0 to 3 count as identity, with slope 1.
        slopes = rec.kind == 3 || rec.kind < 0 || rec.kind > 3;
        slope[size_t(c)] = rec.kind == 3 ? rec.param : 1.0f;
    }
    for (int32_t y = 0; y < output.height; ++y) {
        const float* r = result->data + int64_t(y) * result->rowStride;
        // Row y of the result pairs with input row y + a, starting a pixels in, which centres the
        // skip.
        const float* s = src->PixelAt(a, y + a);
        float* o = output.data + int64_t(y) * output.rowStride;
        if (slopes) {
            SkipRow(o, r, s, slope.data(), output.width, d);
            continue;
        }
        for (int32_t x = 0; x < output.width; ++x, r += d, s += d, o += d)
            for (int32_t c = 0; c < d; ++c) {
                const NNChannelActivation& rec = records[size_t(c)];
                o[c] = NNActivation(rec.kind, rec.param, r[c] + s[c]);
            }
    }
    return 1;
}

// Scales delta in place, so it must run once for each new error; a second run would apply the
// derivative twice.
void CResnetLayer::ApplyDerivative() {
    const int32_t d = output.channels;
    for (int64_t p = 0; p < output.pixelCount; ++p)
        for (int32_t c = 0; c < d; ++c) {
            NNChannelActivation& r = records[size_t(c)];
            const float y = output.data[p * d + c];
            float& e = delta.data[p * d + c];
            // The sum is taken before e is scaled below, so it uses the error at the layer's
            // output. y is the value after the activation, and positive outputs do not count.
            if (r.kind == 3 && y <= 0.0f) {
                r.slopeSum += double(y) * e;
                ++r.slopeCount;
            }
            e *= NNActivationDerivative(r.kind, r.param, y);
        }
}

int CResnetLayer::BackwardError(CNNImage* target, CLayer* nextLayer) {
    if (!CLayer::BackwardError(target, nextLayer))
        return 0;
    ApplyDerivative();
    return 1;
}

// The error is copied into delta first, so the scaling does not touch the caller's tensor.
int CResnetLayer::SetDelta(CNNImage* d) {
    if (!d || !d->data || d->width != output.width || d->height != output.height || d->channels != output.channels ||
        !delta.CopyFrom(d))
        return 0;
    ApplyDerivative();
    return 1;
}

int CResnetLayer::PropagateDelta(CNNImage* target, int32_t start) {
    if (!input || !delta.data || delta.width != output.width || delta.height != output.height)
        return 0;
    // delta already includes the activation derivative, which belongs to the sum of both paths, so
    // the same values go through the nested network and along the skip.
    CNNImage grad;
    if (!nested->Backward(&delta, &grad) || grad.width != input->width || grad.height != input->height ||
        grad.channels != input->channels)
        return 0;
    // The skip path hands the error straight back, centred.
    const int32_t a = crop, d = delta.channels;
    for (int32_t y = 0; y < delta.height; ++y) {
        const float* e = delta.data + int64_t(y) * delta.rowStride;
        // With crop 6, a 52-wide error is added to columns 6 to 57 of the 64-wide input gradient,
        // the ones Forward read.
        float* g = grad.PixelAt(a, y + a);
        for (int32_t i = 0; i < delta.width * d; ++i)
            g[i] += e[i];
    }
    return NNPlaceInside(target, start, grad);
}

int CResnetLayer::UpdateWeights(int32_t accumulate) {
    // Only kind 3 has a slope to learn. It steps from the sums gathered in ApplyDerivative;
    // accumulate is passed to the nested layers alone.
    for (auto& r : records)
        if (r.kind == 3)
            NNSlopeStep(r.param, r.slopeVelocity, r.slopeSum, r.slopeCount);
    return NNUpdateNested(*nested, accumulate);
}

// Dense nested layers receive the rate too, although NNUpdateNested passes over them.
void CResnetLayer::SetLearningRate(float value) {
    learningRate = value;
    for (auto& layer : nested->layers)
        layer->SetLearningRate(value);
}

// Walks the nested layers first to last, the reverse of NNUpdateNested. The slopes in this layer's
// records are not added.
int CResnetLayer::ParameterGradients(std::vector<float>* out) {
    for (auto& layer : nested->layers)
        if (!layer->IsDense() && !layer->ParameterGradients(out))
            return 0;
    return 1;
}

// The payload is a 16-bit record count, one 32-bit kind, a float per record, then the nested
// network: three records take 2 + 4 + 12 = 18 bytes before it. The single kind is that of the
// first record, and reading gives it to all of them.
int CResnetLayer::Serialize(CNNArchive& file, int reading) {
    if (!reading) {
        if (records.empty() || records.size() > 65535 || !file.WriteU16(uint16_t(records.size())) ||
            !file.WriteI32(records[0].kind))
            return 0;
        for (const auto& r : records)
            if (!file.WriteF32(r.param))
                return 0;
        return nested->Serialize(file, 0);
    }
    uint16_t count = 0;
    int32_t kind = 0;
    if (!file.ReadU16(count) || !file.ReadI32(kind) || uint64_t(count) * 4 > file.Remaining())
        return 0;
    try {
        records.assign(count, NNChannelActivation{});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (auto& r : records) {
        r.kind = kind;
        if (!file.ReadF32(r.param))
            return 0;
    }
    nested->Clear();
    if (!nested->Serialize(file, 1))
        return 0;
    // The margin is known only once the nested network has been read, and CheckShape needs the
    // crop. A margin of 12 gives 6.
    crop = nested->GetMargin() / 2;
    return CheckShape();
}

int CResnetLayer::CopyParameters(CLayer* other) {
    const auto* src = dynamic_cast<const CResnetLayer*>(other);
    // Copying from itself is refused because Clear below would empty the source.
    if (!src || src == this)
        return 0;
    nested->Clear();
    if (!nested->CopyFrom(src->nested.get()))
        return 0;
    try {
        // Records are copied whole, slope sums and velocity included. The resize then fits them to
        // the nested depth: surplus records go, and added ones get the defaults, kind 2 with 0.05.
        records = src->records;
        const int32_t channels = nested->GetOutputChannels();
        if (channels > 0)
            records.resize(size_t(channels));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    crop = src->crop;
    return 1;
}

// ------------------------------------------------------------------ hub

void CHubLayer::Release() {
    branches.clear();
    output.Release();
    errorTensor.Release();
    // An inputChannels of 0 tells Serialize and CopyParameters that no network branch has set the
    // depth yet.
    hubMargin = totalChannels = inputChannels = 0;
}

void CHubLayer::AddWork(NNWorkload& work) const {
    // Every branch runs on the whole input; the joined output is as large
    // as the largest branch result.
    const NNWorkload start = work;
    double side = start.side;
    for (const auto& b : branches) {
        if (!b->network)
            continue;
        NNWorkload branch = start;
        // Starting each branch from zero keeps the earlier work from being counted again. With 100
        // before the hub and branches of 30 and 50, the total is 180 rather than 380.
        branch.multiplyAdds = 0.0;
        b->network->AddWork(branch);
        work.multiplyAdds += branch.multiplyAdds;
        work.peakSide = std::max(work.peakSide, branch.peakSide);
        side = std::max(side, branch.side);
    }
    work.side = side;
}

// Two passes, because each crop depends on the largest margin. Branches with margins 8 and 4 plus
// an identity get crops 0, 4 and 8, so a 40-wide input enters them 40, 36 and 32 wide and leaves
// each 32 wide. With 16, 8 and 3 channels the offsets are 0, 16 and 24, and totalChannels is 27.
// inputChannels must be set beforehand, as identity branches take their count from it.
void CHubLayer::LinkBranches() {
    hubMargin = 0;
    for (const auto& b : branches)
        if (b->network && !b->network->layers.empty() && b->network->GetMargin() > hubMargin)
            hubMargin = b->network->GetMargin();
    int32_t total = 0;
    for (auto& b : branches) {
        if (b->network && !b->network->layers.empty()) {
            b->crop = hubMargin - b->network->GetMargin();
            b->count = b->network->GetOutputChannels();
        } else {
            b->crop = hubMargin;
            b->count = inputChannels;
        }
        b->offset = total;
        total += b->count;
    }
    totalChannels = total;
}

// A nested input depth of 0 is unknown and passes. The channel cap is that of the tensors, so a
// hub whose joined output could not be created is refused before it runs.
int CHubLayer::CheckBranches() const {
    if (inputChannels < 1 || totalChannels < 1 || totalChannels > kNNMaxChannels)
        return 0;
    for (const auto& b : branches) {
        if (b->count < 1)
            return 0;
        if (b->network) {
            const int32_t in = b->network->GetInputChannels();
            if ((in && in != inputChannels) || !b->network->GetOutputImage())
                return 0;
        }
    }
    return 1;
}

int CHubLayer::Forward(CNNImage* src) {
    if (!src || !src->data || src->channels != inputChannels || branches.empty())
        return 0;
    const int32_t M = hubMargin, W = src->width, H = src->height, D = src->channels;
    // An input no larger than the margin gives a side below 1, which Create refuses.
    if (!output.Create(W - M, H - M, totalChannels))
        return 0;
    input = src;
    for (auto& b : branches) {
        const int32_t d = b->crop;
        if (d < 0 || d >= W || d >= H || !b->input.Create(W - d, H - d, D))
            return 0;
        // The crop is centred; an odd d leaves the extra row and column at the bottom and right,
        // so d = 5 skips 2 before and 3 after.
        for (int32_t r = 0; r < H - d; ++r)
            std::memcpy(b->input.data + int64_t(r) * b->input.rowStride, src->PixelAt(d / 2, d / 2 + r),
                        size_t(b->input.rowStride) * sizeof(float));
        // An identity branch passes on its cropped input unchanged.
        const CNNImage* result = &b->input;
        if (b->network) {
            Inherit(*b->network, this);
            if (!b->network->Forward(&b->input) || !(result = b->network->GetOutputImage()))
                return 0;
        }
        if (!result->data || result->width != output.width || result->height != output.height ||
            result->channels != b->count || b->offset + b->count > totalChannels)
            return 0;
        // With totalChannels 27, offset 16 and count 8, pixel 2 of the branch fills floats 70 to
        // 77 of the output.
        for (int64_t p = 0; p < output.pixelCount; ++p)
            std::memcpy(output.data + p * totalChannels + b->offset, result->data + p * b->count,
                        size_t(b->count) * sizeof(float));
    }
    return 1;
}

int CHubLayer::BackwardBranches() {
    if (!input || !delta.data || delta.width != output.width || delta.height != output.height ||
        delta.channels != totalChannels || !errorTensor.Create(input->width, input->height, input->channels))
        return 0;
    // Create keeps the old values when the shape is unchanged, and the branches add into this
    // tensor, so it must start from zero.
    errorTensor.Clear();
    for (auto& b : branches) {
        if (!b->delta.Create(output.width, output.height, b->count))
            return 0;
        // This undoes the join in Forward: each branch gets back its own channels of delta.
        for (int64_t p = 0; p < output.pixelCount; ++p)
            std::memcpy(b->delta.data + p * b->count, delta.data + p * totalChannels + b->offset,
                        size_t(b->count) * sizeof(float));
        CNNImage grad;
        const CNNImage* g = &b->delta;
        if (b->network) {
            if (!b->network->Backward(&b->delta, &grad))
                return 0;
            g = &grad;
        }
        const int32_t d = b->crop;
        if (g->channels != errorTensor.channels || g->width + d > errorTensor.width ||
            g->height + d > errorTensor.height)
            return 0;
        // The gradient returns to where Forward cut the input, and overlapping branches sum. With
        // d = 4, a 36-wide gradient covers columns 2 to 37 of 40.
        for (int32_t y = 0; y < g->height; ++y) {
            const float* s = g->data + int64_t(y) * g->rowStride;
            float* e = errorTensor.PixelAt(d / 2, d / 2 + y);
            for (int32_t i = 0; i < g->rowStride; ++i)
                e[i] += s[i];
        }
    }
    return 1;
}

int CHubLayer::BackwardError(CNNImage* target, CLayer* nextLayer) {
    return CLayer::BackwardError(target, nextLayer) && BackwardBranches();
}

int CHubLayer::SetDelta(CNNImage* d) { return CLayer::SetDelta(d) && BackwardBranches(); }

// BackwardError or SetDelta must have run first: they already take the error through the branches,
// so only the placing of errorTensor is left.
int CHubLayer::PropagateDelta(CNNImage* target, int32_t start) {
    return errorTensor.data && NNPlaceInside(target, start, errorTensor);
}

int CHubLayer::UpdateWeights(int32_t accumulate) {
    // A zero rate freezes the hub: the nested networks are not stepped at all.
    if (learningRate == 0.0f)
        return 1;
    for (auto& b : branches)
        if (b->network && !NNUpdateNested(*b->network, accumulate))
            return 0;
    return 1;
}

void CHubLayer::SetLearningRate(float value) {
    for (auto& b : branches)
        if (b->network)
            for (auto& layer : b->network->layers)
                layer->SetLearningRate(value);
    learningRate = value;
}

int CHubLayer::ParameterGradients(std::vector<float>* out) {
    for (auto& b : branches)
        if (b->network)
            for (auto& layer : b->network->layers)
                if (!layer->IsDense() && !layer->ParameterGradients(out))
                    return 0;
    return 1;
}

// The payload is a 16-bit branch count, then one byte per branch: 1 followed by a network, or 0
// for an identity. A branch whose network is empty is written as 0 and comes back without one.
int CHubLayer::Serialize(CNNArchive& file, int reading) {
    if (!reading) {
        if (branches.empty() || !file.WriteU16(uint16_t(branches.size())))
            return 0;
        for (const auto& b : branches) {
            const bool net = b->network && !b->network->layers.empty();
            if (!file.WriteU8(net ? 1 : 0) || (net && !b->network->Serialize(file, 0)))
                return 0;
        }
        return 1;
    }
    Release();
    int16_t count = 0;
    if (!file.ReadI16(count) || count < 1 || count > 1024)
        return 0;
    bool anyNetwork = false;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t kind = 0;
        if (!file.ReadU8(kind) || kind > 1)
            return 0;
        std::unique_ptr<HubBranch> b;
        try {
            b = std::make_unique<HubBranch>();
            if (kind == 1)
                b->network = std::make_unique<CNNetwork>();
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (kind == 1) {
            if (!b->network->Serialize(file, 1))
                return 0;
            // The first network branch sets the depth every input must have.
            if (inputChannels == 0) {
                const CLayer* first = b->network->layers.front().get();
                if (first->typeCode != kNNConv)
                    return 0;
                inputChannels = first->InputChannels();
            }
            anyNetwork = true;
        }
        try {
            branches.push_back(std::move(b));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // Identity branches alone give no input depth, so at least one network is required.
    if (!anyNetwork)
        return 0;
    // Linking waits until the loop is done, since an identity branch may come before the network
    // that sets inputChannels.
    LinkBranches();
    return CheckBranches();
}

int CHubLayer::CopyParameters(CLayer* other) {
    const auto* src = dynamic_cast<const CHubLayer*>(other);
    if (!src || src == this)
        return 0;
    Release();
    // Only the networks are copied; crops and offsets are rebuilt below, and the branch tensors
    // start empty. If the source has identity branches alone, inputChannels stays 0 and
    // CheckBranches fails.
    for (const auto& from : src->branches) {
        std::unique_ptr<HubBranch> b;
        try {
            b = std::make_unique<HubBranch>();
            if (from->network && !from->network->layers.empty())
                b->network = std::make_unique<CNNetwork>();
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (b->network) {
            if (!b->network->CopyFrom(from->network.get()))
                return 0;
            if (inputChannels == 0) {
                const CLayer* first = b->network->layers.front().get();
                if (first->typeCode != kNNConv)
                    return 0;
                inputChannels = first->InputChannels();
            }
        }
        try {
            branches.push_back(std::move(b));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    LinkBranches();
    return CheckBranches();
}
