#include "engine/network/Network.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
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

int32_t CNNetwork::ForwardBands(size_t first, CNNImage* input) {
    // Each layer's band of output rows, the input rows past its output's
    // (kernel rows - 1), the rows done, its output's shape, and the first row
    // its ring holds.
    struct Stage {
        CConvLayer* layer;
        int32_t band, reach, done, width, rows, top;
    };
    std::vector<Stage> stages;
    try {
        int32_t w = input->width, h = input->height, depth = input->channels;
        for (size_t i = first; i < layers.size() && layers[i]->typeCode == kNNConv; ++i) {
            auto* conv = static_cast<CConvLayer*>(layers[i].get());
            const int32_t band = conv->RowBand(depth), reach = conv->k - 1;
            if (band < 1 || w <= reach || h <= reach)
                break;
            w -= reach;
            h -= reach;
            depth = conv->nodeCount;
            stages.push_back({conv, band, reach, 0, w, h, 0});
        }
        if (stages.size() < 2)
            return 0;
        while (bandRings.size() < stages.size() - 1)
            bandRings.push_back(std::make_unique<CNNImage>());
    } catch (const std::bad_alloc&) {
        return 0;  // the layers run one after the other
    }
    // Every layer but the last writes into a ring of rows that the next
    // reads; the last keeps its whole output. A ring holds enough rows for
    // the next layer never to wait on it (a band of each and the reach).
    const size_t last = stages.size() - 1;
    for (size_t s = 0; s < stages.size(); ++s) {
        Stage& st = stages[s];
        st.layer->input = s ? nullptr : input;
        if (s == last) {
            if (!st.layer->output.Create(st.width, st.rows, st.layer->nodeCount))
                return -1;
            continue;
        }
        st.layer->output.Release();
        const Stage& next = stages[s + 1];
        const int32_t held = std::min(st.rows, kRingBands * st.band + next.band + next.reach);
        if (!bandRings[s]->Create(st.width, held, st.layer->nodeCount))
            return -1;
    }
    const auto view = [&](size_t s) {
        return s < last ? NNRowView{bandRings[s].get(), stages[s].top, stages[s].rows}
                        : NNRowView{&stages[s].layer->output, 0, stages[s].rows};
    };
    // Sweeps over the layers, each taking at most one band, so that a layer
    // follows the one before it by a few rows: the rows it reads were written
    // just before and are still in the processor's caches. A ring full up to
    // the rows the next layer has still to read moves those to its start.
    banded = true;
    for (bool left = true; left;) {
        left = false;
        bool ran = false;
        for (size_t s = 0; s < stages.size(); ++s) {
            Stage& st = stages[s];
            if (st.done >= st.rows)
                continue;
            left = true;
            const Stage* before = s ? &stages[s - 1] : nullptr;
            if (before && before->done < before->rows && st.done + st.band + st.reach > before->done)
                continue;
            const int32_t end = std::min(st.rows, st.done + st.band);
            if (s < last && end - st.top > bandRings[s]->height) {
                const int32_t keep = stages[s + 1].done;
                if (end - keep > bandRings[s]->height)
                    continue;
                CNNImage& ring = *bandRings[s];
                std::memmove(ring.data, ring.data + int64_t(keep - st.top) * ring.rowStride,
                             size_t(st.done - keep) * size_t(ring.rowStride) * sizeof(float));
                st.top = keep;
            }
            const NNRowView src = s ? view(s - 1) : NNRowView{input, 0, input->height};
            if (!st.layer->ForwardRows(src, view(s), st.done, end))
                return -1;
            st.done = end;
            ran = true;
        }
        if (left && !ran)
            return -1;  // cannot happen with the rings' sizes; never loop on
    }
    return int32_t(stages.size());
}

int CNNetwork::Forward(CNNImage* input) { return ForwardLayers(input, !parallel); }

int CNNetwork::ForwardLayers(CNNImage* input, bool bands) {
    banded = false;
    CNNImage* current = input;
    const NNMatrix* vector = nullptr;
    for (size_t i = 0; i < layers.size(); ++i) {
        CLayer* layer = layers[i].get();
        // On one thread, runs of convolutions go band by band.
        if (bands && layer->typeCode == kNNConv && current && current->data) {
            const int32_t ran = ForwardBands(i, current);
            if (ran < 0)
                return 0;
            if (ran > 0) {
                i += size_t(ran) - 1;
                current = &layers[i]->output;
                vector = nullptr;
                continue;
            }
        }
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
    if (layers.empty())
        return 0;
    // The errors go back through every layer's output and input.
    if (banded && !ForwardLayers(layers.front()->input, false))
        return 0;
    if (!layers.back()->SetDelta(outputDelta))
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
