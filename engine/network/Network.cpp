#include "engine/network/Network.h"

#include <new>

#include "engine/network/ConvLayer.h"
#include "platform/File.h"

namespace {

// Codes whose layer leaves a tensor that the network's users can read.
bool ProducesTensor(uint32_t code) {
    switch (code) {
    case kNNConv:
    case kNNDeconv:
    case kNNUpsampling:
    case kNNShuffle:
    case kNNResnet:
    case kNNHub:
    case kNNDensConv:
        return true;
    default:
        return false;
    }
}

// A new layer of the code with its defaults; null for a code this build has
// no class for.
CLayer* CreateLayer(uint32_t code) {
    switch (code) {
    case kNNConv:
        return new (std::nothrow) CConvLayer;
    default:
        return nullptr;
    }
}

// Output depth after layer i (0 when unknown), also for the first layer.
int32_t DepthAfter(const CNNetwork& net, int32_t i);

}  // namespace

void NNParallelFor(const CLayer* layer, int64_t n, const std::function<void(int64_t, int64_t)>& body) {
    if (n <= 0)
        return;
    const bool parallel = !layer || !layer->owner || layer->owner->parallel;
    if (n == 1 || !parallel) {
        body(0, n);
        return;
    }
    plat::ParallelForRange(0, n, 1, body);
}

CNNetwork::CNNetwork() : cpuInfo(NNCpuInfo::Probe()) {}

CNNetwork::~CNNetwork() { Clear(); }

void CNNetwork::Clear() {
    for (auto& layer : layers)
        layer->Release();
    layers.clear();
}

CLayer* CNNetwork::AddLayer(uint32_t code) {
    CLayer* layer = CreateLayer(code);
    if (!layer)
        return nullptr;
    layer->owner = this;
    layer->typeCode = code;
    CLayer* last = LastLayer();
    try {
        layers.emplace_back(layer);
    } catch (const std::bad_alloc&) {
        delete layer;
        return nullptr;
    }
    if (last)
        last->next = layer;
    return layer;
}

void CNNetwork::RemoveLast() {
    if (layers.empty())
        return;
    layers.back()->Release();
    layers.pop_back();
    if (!layers.empty())
        layers.back()->next = nullptr;
}

int CNNetwork::LoadFile(std::u16string_view path) {
    std::vector<uint8_t> bytes;
    if (!plat::ReadWholeFile(path, bytes, kNNMaxModelFileBytes))
        return 0;
    CNNArchive file(bytes.data(), bytes.size());
    int result = Serialize(file, 1);
    LinkDenseLayers();
    return result;
}

int CNNetwork::Serialize(CNNArchive& file, int reading) {
    if (file.depth >= kNNMaxNesting)
        return 0;
    ++file.depth;
    int result = 1;
    if (reading) {
        uint8_t count = 0;
        uint8_t codes[255];
        if (!file.ReadU8(count) || count == 0 || !file.Read(codes, count)) {
            result = 0;
        } else {
            for (int i = 0; i < count && result; ++i) {
                CLayer* layer = AddLayer(codes[i]);
                if (!layer) {
                    result = 0;
                } else if (!layer->Serialize(file, 1)) {
                    RemoveLast();  // the layers before it stay
                    result = 0;
                }
            }
            if (result)
                result = CheckLayers();
        }
    } else {
        const size_t count = layers.size();
        if (count == 0 || count > 255 || !file.WriteU8(uint8_t(count)))
            result = 0;
        for (size_t i = 0; i < count && result; ++i)
            result = file.WriteU8(uint8_t(layers[i]->typeCode)) ? 1 : 0;
        for (size_t i = 0; i < count && result; ++i)
            result = layers[i]->Serialize(file, 0);
    }
    --file.depth;
    return result;
}

int CNNetwork::CheckLayers() const {
    const CLayer* last = LastLayer();
    if (!last || !ProducesTensor(last->typeCode))
        return 0;
    // Every layer with a fixed input depth must get what the layers before it give.
    for (size_t i = 1; i < layers.size(); ++i) {
        const CLayer* layer = layers[i].get();
        if (layer->typeCode != kNNConv)
            continue;
        int32_t depth = DepthAfter(*this, int32_t(i) - 1);
        if (depth != 0 && depth != static_cast<const CConvLayer*>(layer)->in)
            return 0;
    }
    return 1;
}

int CNNetwork::Forward(CNNImage* input) {
    CNNImage* current = input;
    for (auto& layer : layers) {
        // Dense layers work on vectors; no model this build reads has them.
        if (layer->typeCode == kNNFlat)
            return 0;
        if (!layer->Forward(current))
            return 0;
        current = &layer->output;
    }
    return 1;
}

CNNImage* CNNetwork::GetOutputImage() {
    CLayer* last = LastLayer();
    if (!last || !ProducesTensor(last->typeCode))
        return nullptr;
    return &last->output;
}

int32_t CNNetwork::IndexOf(const CLayer* layer) const {
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].get() == layer)
            return int32_t(i);
    return -1;
}

int32_t CNNetwork::GetOutputChannels(const CLayer* layer) const {
    const int32_t i = layer ? IndexOf(layer) : int32_t(layers.size()) - 1;
    // A first layer asked about by name reports 0 whatever its code: callers
    // then fall back to a count of their own.
    if (layer && i == 0)
        return 0;
    return DepthAfter(*this, i);
}

namespace {

int32_t DepthAfter(const CNNetwork& net, int32_t i) {
    // Walk back to the nearest layer that sets the depth; past the first
    // layer the depth is the input's, unknown here.
    for (; i >= 0 && size_t(i) < net.layers.size(); --i) {
        const CLayer* l = net.layers[size_t(i)].get();
        switch (l->typeCode) {
        case kNNConv:
            return static_cast<const CConvLayer*>(l)->nodeCount;
        case kNNPool:
        case kNNUpsampling:
        case kNNLocalMax:
        case kNNAbs:
        case kNNBatchNorm:
        case kNNLineConv:
            continue;
        default:
            return 0;
        }
    }
    return 0;
}

}  // namespace

int32_t CNNetwork::GetMargin() const {
    // Scale 12 lets pooling double and upsampling divide without fractions.
    int32_t scale = 12;
    int32_t sum = 0;
    for (const auto& layer : layers) {
        switch (layer->typeCode) {
        case kNNConv:
            sum += scale * (static_cast<const CConvLayer*>(layer.get())->k - 1);
            break;
        case kNNPool:
            scale *= 2;
            break;
        case kNNUpsampling:
            scale /= 2;
            break;
        default:
            break;
        }
    }
    return sum / 12;
}

std::vector<std::pair<int32_t, int32_t>> CNNetwork::DenseRuns(const uint32_t* codes, int32_t count) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    int32_t i = 0;
    while (i < count - 1) {
        if (codes[i] != kNNDensConv) {
            ++i;
            continue;
        }
        int32_t end = i + 1;
        while (end < count - 1 && codes[end] == kNNDensConv)
            ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    return runs;
}

void CNNetwork::LinkDenseLayers() {
    std::vector<uint32_t> codes;
    for (const auto& layer : layers)
        codes.push_back(layer->typeCode);
    for (const auto& run : DenseRuns(codes.data(), int32_t(codes.size()))) {
        for (int32_t k = run.first; k < run.second; ++k) {
            std::vector<CLayer*> add, reverse;
            for (int32_t j = run.first; j <= k; ++j)
                add.push_back(layers[size_t(j)].get());
            for (int32_t j = k; j < run.second; ++j)
                reverse.push_back(layers[size_t(j)].get());
            layers[size_t(k)]->SetDenseLinks(add, reverse);
        }
    }
}

int CNNetwork::CopyFrom(const CNNetwork* other) {
    if (!other || other == this)
        return 0;
    parallel = other->parallel;
    int result = 1;
    for (const auto& src : other->layers) {
        CLayer* layer = AddLayer(src->typeCode);
        if (!layer) {
            result = 0;
            break;
        }
        if (!layer->CopyParameters(src.get())) {
            RemoveLast();
            result = 0;
            break;
        }
    }
    LinkDenseLayers();
    return result;
}
