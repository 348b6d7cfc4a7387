#include "engine/network/Network.h"

#include <cstring>
#include <iterator>
#include <new>

#include "engine/network/ConvLayer.h"
#include "engine/network/DeconvLayer.h"
#include "engine/network/ElementLayers.h"
#include "engine/network/FlatLayer.h"
#include "engine/network/LineConv.h"
#include "engine/network/NestedLayers.h"
#include "engine/network/PoolLayers.h"
#include "platform/File.h"

namespace {

template <typename Layer>
CLayer* Make() {
    return new (std::nothrow) Layer;
}

// The factory: one row per type code of the model format.
CLayer* (*const kFactory[])() = {
    nullptr,
    Make<CFlatLayer>,        // 1
    Make<CConvLayer>,        // 2
    Make<CPoolLayer>,        // 3
    Make<CDeconvLayer>,      // 4
    Make<CUpsamplingLayer>,  // 5
    Make<CLocalMaxLayer>,    // 6
    Make<CAbsLayer>,         // 7
    Make<CShuffleLayer>,     // 8
    Make<CBNLayer>,          // 9
    Make<CResnetLayer>,      // 10
    Make<CLineConv>,         // 11
    Make<CHubLayer>,         // 12
    Make<CDensConvLayer>,    // 13
};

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
    if (code == 0 || code >= std::size(kFactory))
        return nullptr;
    CLayer* layer = kFactory[code]();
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
    layer->Joined();
    return layer;
}

void CNNetwork::RemoveLast() {
    if (layers.empty())
        return;
    layers.back()->Leaving();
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
        LinkDenseLayers();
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
    if (!last || !last->YieldsTensor())
        return 0;
    for (size_t i = 0; i < layers.size(); ++i)
        if (!layers[i]->CheckPlace(i ? layers[i - 1].get() : nullptr))
            return 0;
    // Every layer with a fixed input depth must get what the layers before it give.
    if (DepthAfter(int32_t(layers.size()) - 1) < 0)
        return 0;
    NNWorkload work;
    AddWork(work);
    if (work.Enlargement() > kNNMaxEnlargement || work.PerInputPixel() > kNNMaxWorkPerPixel)
        return 0;
    // A dense convolution adds the inputs of its run up to itself: they must
    // have its output's depth.
    std::vector<uint32_t> codes;
    try {
        for (const auto& layer : layers)
            codes.push_back(layer->typeCode);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const auto& run : DenseRuns(codes.data(), int32_t(codes.size())))
        for (int32_t k = run.first; k < run.second; ++k)
            for (int32_t q = run.first; q <= k; ++q)
                if (layers[size_t(q)]->InputChannels() != layers[size_t(k)]->OutputDepth(0))
                    return 0;
    return 1;
}

int CNNetwork::Forward(CNNImage* input) {
    CNNImage* current = input;
    const NNMatrix* vector = nullptr;
    for (size_t i = 0; i < layers.size(); ++i) {
        CLayer* layer = layers[i].get();
        if (!layer->IsDense()) {
            if (!layer->Forward(current))
                return 0;
            current = &layer->output;
            vector = nullptr;
            continue;
        }
        // Dense layers work on vectors: the first of a row reads the tensor
        // of the convolution layer before it, flattened; the others the
        // vector of the dense layer before.
        auto* dense = static_cast<CFlatLayer*>(layer);
        if (!vector) {
            NNMatrix* flat = i ? layers[i - 1]->FlattenVector() : nullptr;
            if (!flat || !current || !current->data ||
                !flat->Create(int32_t(int64_t(current->byteSize) / 4), 1))
                return 0;
            std::memcpy(flat->data, current->data, size_t(current->byteSize));
            vector = flat;
        }
        if (!dense->Evaluate(vector))
            return 0;
        vector = &dense->vectorOut;
    }
    return 1;
}

int CNNetwork::Backward(CNNImage* outputDelta, CNNImage* inputDelta) {
    if (layers.empty() || !layers.back()->SetDelta(outputDelta))
        return 0;
    for (size_t i = layers.size() - 1; i-- > 0;) {
        CLayer* layer = layers[i].get();
        if (!layer->IsDense() && !layer->BackwardError(nullptr, layers[i + 1].get()))
            return 0;
    }
    return layers.front()->PropagateDelta(inputDelta, 0);
}

CNNImage* CNNetwork::GetOutputImage() {
    CLayer* last = LastLayer();
    if (!last || !last->YieldsTensor())
        return nullptr;
    return &last->output;
}

int32_t CNNetwork::IndexOf(const CLayer* layer) const {
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].get() == layer)
            return int32_t(i);
    return -1;
}

int32_t CNNetwork::DepthAfter(int32_t i) const {
    // The input's depth is not known here: 0 until a layer sets one.
    int32_t depth = 0;
    for (int32_t j = 0; j <= i && size_t(j) < layers.size(); ++j) {
        depth = layers[size_t(j)]->OutputDepth(depth);
        if (depth < 0)
            return -1;
    }
    return depth;
}

int32_t CNNetwork::GetOutputChannels(const CLayer* layer) const {
    const int32_t i = layer ? IndexOf(layer) : int32_t(layers.size()) - 1;
    // A first layer asked about by name reports 0 whatever its code: callers
    // then fall back to a count of their own.
    if (i < 0 || (layer && i == 0))
        return 0;
    const int32_t depth = DepthAfter(i);
    return depth > 0 ? depth : 0;
}

int32_t CNNetwork::GetInputChannels() const { return layers.empty() ? 0 : layers.front()->InputChannels(); }

int32_t CNNetwork::DepthBefore(const CLayer* layer) const {
    const int32_t i = IndexOf(layer);
    const int32_t depth = i > 0 ? DepthAfter(i - 1) : 0;
    return depth > 0 ? depth : 0;
}

void CNNetwork::AddWork(NNWorkload& work) const {
    for (const auto& layer : layers)
        layer->AddWork(work);
}

int32_t CNNetwork::GetMargin() const {
    // Scale 12 lets pooling double and upsampling or shuffling divide
    // without fractions.
    int32_t scale = 12;
    int32_t sum = 0;
    for (const auto& layer : layers)
        layer->AddMargin(scale, sum);
    return sum / 12;
}

int32_t CNNetwork::ChooseTileSide(int32_t width, int32_t height, double tileBytes, double fixedPixels) const {
    // Per layer: the margin still left on its output (input pixels), its
    // multiply-adds an output pixel and its output depth.
    struct Step {
        int32_t left;
        double work;
        int32_t depth;
    };
    std::vector<Step> steps;
    int32_t depth = GetInputChannels();
    if (width < 1 || height < 1 || depth < 1)
        return 0;
    const int32_t margin = GetMargin();
    const int32_t grown = 2 * ((margin + 1) / 2);  // what a tile is grown by
    int32_t sum = 0;
    try {
        for (const auto& layer : layers) {
            int32_t scale = 12;
            layer->AddMargin(scale, sum);
            NNWorkload work;
            layer->AddWork(work);
            depth = layer->OutputDepth(depth);
            if (scale != 12 || work.side != kNNWorkTile || depth < 1)
                return 0;
            steps.push_back({grown - sum / 12, work.multiplyAdds / (kNNWorkTile * kNNWorkTile), depth});
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    constexpr int32_t kMinSide = 64;
    const int32_t maxSide = std::max(width, height);
    int32_t best = 0;
    double bestCost = 0.0;
    for (int32_t t = std::min(kMinSide, maxSide); t <= maxSide; ++t) {
        double bytes = double(t + grown) * (t + grown) * GetInputChannels() * sizeof(float);
        for (const Step& s : steps)
            bytes += double(t + s.left) * (t + s.left) * s.depth * sizeof(float);
        if (bytes > tileBytes && best)
            break;
        const double nx = double((int64_t(width) + t - 1) / t), ny = double((int64_t(height) + t - 1) / t);
        double cost = 0.0;
        for (const Step& s : steps)
            cost += s.work * ((width + nx * s.left) * (height + ny * s.left) + nx * ny * fixedPixels);
        if (!best || cost < bestCost) {
            best = t;
            bestCost = cost;
        }
    }
    return best;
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
    try {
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
    } catch (const std::bad_alloc&) {
        // The links stay as they were.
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
