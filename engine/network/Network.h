// One feed-forward network: the ordered layers, created from type codes, read
// from and written to .nnm model files, evaluated on a tensor.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/network/Layer.h"
#include "platform/Thread.h"

// Model files larger than this are refused without being read.
constexpr uint64_t kNNMaxModelFileBytes = uint64_t(256) << 20;
// The work a loaded model may ask for: some 16 times that of the largest
// model the program ships (58,752 multiply-adds per input pixel, no
// enlargement), and an enlargement of 8 per side. A tiny file can otherwise
// ask for a 255-fold deconvolution or hundreds of wide layers.
constexpr double kNNMaxWorkPerPixel = 1 << 20;
constexpr double kNNMaxEnlargement = 8.0;

// The tensors of one pass over a tile (the input and every layer's output,
// which the layers keep) stay within this: 48 MiB, so that one layer's input
// and output stay in a large last-level cache.
constexpr double kNNTileBytes = 48.0 * 1024 * 1024;
// A tile's fixed cost a layer, as the layer's work on this many pixels:
// starting and joining a layer's parallel loop takes some 10 to 20 us on 8
// threads, the time of a few thousand pixels of a 16-channel layer.
constexpr double kNNTileFixedPixels = 4096.0;

class CNNetwork {
public:
    std::vector<std::unique_ptr<CLayer>> layers;  // evaluated front to back
    NNCpuInfo cpuInfo;
    int32_t parallel = 1;  // the layers split their loops over processors
    // Held by the network's users around Forward and the reading of its
    // output; the network never takes it itself.
    plat::CRecursiveLock lock;

    CNNetwork();
    ~CNNetwork();
    CNNetwork(const CNNetwork&) = delete;
    CNNetwork& operator=(const CNNetwork&) = delete;

    void Clear();
    // The new last layer, or null for a code this build cannot create.
    CLayer* AddLayer(uint32_t code);
    // Appends the file's layers (callers clear first). 0 when the file cannot
    // be read or its record is refused; the layers read before a refused one
    // stay.
    int LoadFile(std::u16string_view path);
    // Reads or writes one network record.
    int Serialize(CNNArchive& file, int reading);
    // Not re-entrant: the layers keep their results. The caller holds the lock.
    int Forward(CNNImage* input);
    // The last layer's output tensor, or null when it has none.
    CNNImage* GetOutputImage();
    // Output depth after `layer` (the last when null); 0 when unknown, and
    // for a first layer asked about by name.
    int32_t GetOutputChannels(const CLayer* layer = nullptr) const;
    // The depth every input must have (the first layer's); 0 when any will do
    // or the network is empty.
    int32_t GetInputChannels() const;
    // The depth the layers before `layer` give; 0 when not known there.
    int32_t DepthBefore(const CLayer* layer) const;
    // Follows the layers' work (see NNWorkload).
    void AddWork(NNWorkload& work) const;
    // Input pixels of context that the network consumes.
    int32_t GetMargin() const;
    // The side of the square tiles to run the network in over a plane of
    // width x height, each tile grown by half the margin on every side: the
    // side that costs least, counting the work on the margins (computed and
    // cut away, so larger tiles waste less) and a fixed cost a tile, with the
    // tensors of one pass within kNNTileBytes. Results do not depend on it.
    // 0 for layers that change the scale (not modelled). A tile that one
    // thread runs alone (parallel off) costs less a layer and should stay
    // small, since every thread then holds its own tensors: the caller gives
    // the bytes and the fixed cost (in pixels of a layer's work) instead.
    // Such a tile's runs of convolutions hold only rings of rows
    // (ForwardBands), so the bytes counted are then an upper bound.
    int32_t ChooseTileSide(int32_t width, int32_t height, double tileBytes = kNNTileBytes,
                           double fixedPixels = kNNTileFixedPixels) const;
    void LinkDenseLayers();
    int CopyFrom(const CNNetwork* other);
    // Training: from the error of the output (`outputDelta`, the output's
    // shape; target - output for a squared loss) every layer's error, back to
    // the error of the input, which `inputDelta` receives in the input's
    // shape. Errors pass back linearly: for any G the input's error is the
    // gradient of sum(G x output). Each layer's ParameterGradients and
    // UpdateWeights then work from them; the steps follow the error.
    int Backward(CNNImage* outputDelta, CNNImage* inputDelta);

    CLayer* LastLayer() const { return layers.empty() ? nullptr : layers.back().get(); }
    int32_t IndexOf(const CLayer* layer) const;

    // The runs [start, end) of consecutive dense-convolution layers (code 13);
    // the last layer never belongs to a run.
    static std::vector<std::pair<int32_t, int32_t>> DenseRuns(const uint32_t* codes, int32_t count);

private:
    // On one thread, the run of convolutions from layer `first` on (over
    // `input`) that go by rows (RowBand), every layer a band of rows at a time
    // as soon as the rows it reads are there, so that they are still in the
    // processor's caches; the sums are Forward's own. The layers but the
    // last hold only a ring of rows (bandRings), not their outputs. The
    // layers it ran (at least 2), 0 when there is no such run (nothing ran),
    // -1 on failure.
    int32_t ForwardBands(size_t first, CNNImage* input);
    // The plain Forward: every layer over the whole tensor, keeping its output.
    int ForwardLayers(CNNImage* input, bool bands);
    // Bands a ring of rows holds besides what the next layer reads at once,
    // so that moving the rows back seldom happens.
    static constexpr int32_t kRingBands = 6;
    std::vector<std::unique_ptr<CNNImage>> bandRings;
    // The last Forward went by bands: Backward makes the whole outputs first.
    bool banded = false;
    void RemoveLast();
    // The checks of a loaded record that the payloads alone cannot make.
    int CheckLayers() const;
    // Output depth after layer i (0 when unknown), -1 when some layer up to
    // it cannot take the depth it is given.
    int32_t DepthAfter(int32_t i) const;
};

// The layers' parallel loop over [0, n): through ParallelFor while the owner's
// parallel flag is set and n >= 2, otherwise in order on the calling thread.
// The body gets sub-ranges; it returns only after every index has run.
void NNParallelFor(const CLayer* layer, int64_t n, const std::function<void(int64_t, int64_t)>& body);
