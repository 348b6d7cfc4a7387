// The enlargement pipeline of the enlarger page and of the batch scheme's
// enlarging resize step. Four modes: the luma enlarged by a network fed with
// the guidance image (0) or by the plain network (1), each with a second pass
// above three times and the colour rebuilt from a bilinear enlargement; the
// classic three-times enlarger in strips (2); plain bicubic (3). Every mode
// can denoise the luma first and add film grain at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Algorithm.h"
#include "engine/network/Network.h"
#include "imagecore/PixelRecords.h"

constexpr uint16_t kAdvResizeGuided = 0;    // "SSRNN.nnm" with the guidance image
constexpr uint16_t kAdvResizeNetwork = 1;   // "enlargenorm.nnm"
constexpr uint16_t kAdvResizeClassic = 2;   // the three-times enlarger
constexpr uint16_t kAdvResizeBicubic = 3;

// How a network pass shares the threads: every thread whole tiles of its
// own on a copy of the network (a large plane), or one tile after the other
// with its layers and rows split over the threads (a plane of few tiles);
// chosen by the plane, or either one (tests and benchmarks).
constexpr int32_t kAdvTilesAuto = 0;
constexpr int32_t kAdvTilesOnThreads = 1;
constexpr int32_t kAdvTilesSplit = 2;

class BilinearEnlarger;
class CColourMerge;
class GrainNoise;

// Target sides from this on are refused before anything is allocated.
constexpr uint32_t kAdvResizeSideLimit = 20001;

struct AdvResizeParams {
    uint16_t size = 552;
    uint16_t width = 0;                 // target size
    uint16_t height = 0;
    uint16_t mode = kAdvResizeGuided;
    char16_t modelFolder[260] = {};     // prefix of the model files, ending with '/'
    int32_t noiseReduction = 0;         // nonzero: denoise the luma plane
    Bitmap32* preparedGuide = nullptr;  // mode 0: a guidance image of this source; null: make one
    int32_t grain = 0;                  // grain strength in percent; 0: none
};
static_assert(sizeof(void*) == 8, "the block holds a 64-bit pointer");
static_assert(sizeof(AdvResizeParams) == 552);
static_assert(offsetof(AdvResizeParams, width) == 2);
static_assert(offsetof(AdvResizeParams, height) == 4);
static_assert(offsetof(AdvResizeParams, mode) == 6);
static_assert(offsetof(AdvResizeParams, modelFolder) == 8);
static_assert(offsetof(AdvResizeParams, noiseReduction) == 528);
static_assert(offsetof(AdvResizeParams, preparedGuide) == 536);
static_assert(offsetof(AdvResizeParams, grain) == 544);

// Seconds spent in each step of the last Run (read by the benchmark). In
// mode 2 the strip pass counts as pass 1; in mode 3 the bicubic resize. The
// reduction of a banded last pass counts in that pass, and so does the colour
// merge of its bands where it runs beside the tiles of the next band; the
// rest of the merge counts as the merge.
struct AdvResizeStepTimes {
    double guide = 0;
    double luma = 0;    // luma plane, denoising, work image
    double pass1 = 0;
    double pass2 = 0;
    double shrink = 0;  // the last plane brought to the target size
    double merge = 0;   // colour rebuild and the conversion back
    double grain = 0;
};

class CAdvResize : public CAlgorithm {
public:
    CAdvResize();
    ~CAdvResize() override;

    // Source into target at the block's size. 1 on success, also after a
    // cancel (a cancelled network pass leaves the target untouched).
    int32_t Run() override;
    // One strip of mode 2, written into its own target rows.
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    // The steps of Run.
    int32_t LoadEnlargeModels();
    int32_t PrepareLuma();
    int32_t PrepareWorkImage();
    int32_t EnlargeLumaByNetwork(const Bitmap64* source, Bitmap64* target, int32_t width, int32_t height);
    // input (a x b) through the network into output (3a x 3b), tile by tile.
    // guide: the guidance image of the input's size for a network with more
    // than one input channel, else null. 1 also when cancelled (m_bCancelled).
    int32_t RunNetworkTiled(CNNetwork* network, const Plane8* input, Plane8* output, const Bitmap32* guide);
    // The last pass: input through the network, its output reduced to
    // width x height into `fitted`. Where that is an area reduction the pass
    // runs in bands of rows, each reduced as soon as its rows are complete,
    // so that the three-times plane is never whole; the same bytes.
    // With `merge`, each band's fitted rows go into the colour merge while
    // the next band's tiles run, and `fitted` holds only those two bands.
    int32_t RunLastPass(CNNetwork* network, const Plane8* input, const Bitmap32* guide, uint32_t width,
                        uint32_t height, Plane8* fitted, CColourMerge* merge = nullptr);
    struct PassPlan;
    class TilePool;
    // The pass's tile layout and thread sharing for an input of a x b.
    int32_t PlanPass(CNNetwork* network, const Plane8* input, const Bitmap32* guide, PassPlan* plan);
    // Work of its own that runs beside a band's tiles: `count` pieces, each
    // run(i) on some thread, 0 on failure.
    struct BesideTiles {
        uint32_t count = 0;
        std::function<int32_t(uint32_t)> run;
    };
    // The tiles of rows rows0 .. rows1 - 1 of the input (tiles cut at rows1);
    // output row r is written to row r - origin of `output`. The pieces of
    // `beside` run too, after the tiles on the threads that are free.
    int32_t RunPassRows(CNNetwork* network, const Plane8* input, const Bitmap32* guide, PassPlan* plan,
                        Plane8* output, int64_t origin, int32_t rows0, int32_t rows1,
                        const BesideTiles* beside = nullptr);
    // Those tiles on copies of the network (from the pool) and the pieces
    // beside them, taken in that order by the threads of the parallel loop,
    // each tile grown by the plan's context.
    int32_t RunTilesOnThreads(const Plane8* input, Plane8* output, const Bitmap32* guide, PassPlan* plan,
                              int64_t origin, int32_t rows0, int32_t rows1, const BesideTiles* beside);
    int32_t RunTile(CNNetwork* network, CNNImage* tensor, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    int32_t grow, const Plane8* input, Plane8* output, int64_t origin, const Bitmap32* guide);
    // The network input over columns x0 .. x1 - 1 and rows y0 .. y1 - 1,
    // coordinates clamped to the plane, m_nInputChannels channels.
    // rowsInParallel: the rows are made over the threads.
    int32_t BuildNetworkInput(CNNImage* tensor, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              const Plane8* plane, const Bitmap32* guide, bool rowsInParallel = false);

    AdvResizeParams m_params;
    int32_t m_bTwoPasses = 0;
    double m_dScale = 0;
    CNNetwork m_firstNetwork;   // reloaded by every run, cleared after it
    CNNetwork m_secondNetwork;  // loaded once, kept for the object's life
    Plane8 m_luma;
    Bitmap64 m_work;
    Bitmap32 m_guide;
    int32_t m_nInputChannels = 0;
    int32_t m_nPassFrom = 0;
    int32_t m_nPassTo = 0;
    int32_t m_bCancelled = 0;  // a network pass stopped on a cancel
    // How the network passes share the threads (kAdvTiles...).
    int32_t m_nTileSharing = kAdvTilesAuto;
    // Tests: input rows per band of a banded last pass (0: chosen by the plane).
    int32_t m_nBandRows = 0;
    // Tests: 1 rebuilds the colour inside the last pass's bands, -1 after
    // the pass (0: chosen by the size).
    int32_t m_nFuseMerge = 0;
    // Tests: target rows per band of a mode-2 strip (0: chosen by the strip).
    int32_t m_nStripBandRows = 0;
    AdvResizeStepTimes m_times;

private:
    void ReleaseWork();
    // What a mode-2 strip works in: its work rows, the enlargers with their
    // planes and their results. Handed on from strip to strip of a pass, so
    // that each is made (and its memory mapped by the system) once a worker
    // rather than once a strip.
    struct StripScratch;
    int32_t ProcessStripIn(AlgorithmStrip* strip, StripScratch* scratch);
    std::mutex m_scratchLock;
    std::vector<std::unique_ptr<StripScratch>> m_scratch;  // not in use by a strip
};

// The colour rebuild of MergeLumaWithColour (and with `finish`, of
// MergeColourWithGrain) a run of rows at a time, as the rows of the luma
// plane come: the same bytes as the whole-plane merge. A target row reads
// only its own luma row. Pieces of rows are made each on one thread, which
// makes the bilinear colour of the rows their chroma search reads (8-bit
// luma, 16-bit colour and grey byte) into a ring of its own; each target
// pixel is written once.
class CColourMerge {
public:
    using LumaRows = std::function<const uint8_t*(uint32_t)>;
    CColourMerge();
    ~CColourMerge();
    // The target (created at w x h) from the colour source.
    int32_t Init(const Bitmap64* source, Bitmap64* target, uint32_t w, uint32_t h, bool finish, int32_t grain);
    // The luma rows before `end` are there, row y at luma(y): makes the
    // target rows from LumaFrom() up to `end` over the threads.
    int32_t Advance(uint32_t end, const LumaRows& luma);
    // The first target row not yet made.
    uint32_t LumaFrom() const { return done_; }
    // The rows LumaFrom() .. end - 1 as pieces: their count, piece i made on
    // the calling thread (pieces may run at once), and, once every piece is
    // made, the rows before `end` marked done.
    uint32_t Pieces(uint32_t end) const;
    int32_t MakePiece(uint32_t end, uint32_t i, const LumaRows& luma) const;
    void Made(uint32_t end);
    // The seconds spent in Advance since Init.
    double Seconds() const { return seconds_; }

private:
    int32_t MakeRows(uint32_t y0, uint32_t y1, const LumaRows& luma) const;
    const Bitmap64* source_ = nullptr;
    Bitmap64* target_ = nullptr;
    uint32_t w_ = 0, h_ = 0;
    int64_t r_ = 1;
    bool finish_ = false;
    int32_t offsets_[256] = {};
    bool average_ = false;
    std::unique_ptr<GrainNoise> noise_;
    std::unique_ptr<const uint16_t*[]> sourceRows_;
    std::unique_ptr<BilinearEnlarger> bilinear_;
    uint32_t done_ = 0;
    double seconds_ = 0;
};

// The tile side 120 .. 130 that leaves the last tile in each direction fullest.
int32_t ChooseTileSize(int32_t width, int32_t height);
// The target (of the luma plane's size) becomes a bilinear enlargement of the
// colour source whose grey is the plane and whose chroma is taken, per pixel,
// from the neighbour whose luma comes nearest: that neighbour's 16-bit colour
// with its luma moved as far as the plane's byte lies from its own grey byte
// (a plane that keeps the grey keeps the colour); left in luma-chroma, opaque.
int32_t MergeLumaWithColour(const Plane8* luma, const Bitmap64* source, Bitmap64* target);
// The colour of MergeLumaWithColour before its conversion to luma-chroma,
// then ApplyGrain(grain) unless grain is 0, folded into the merge's last
// pass: the same bytes.
int32_t MergeColourWithGrain(const Plane8* luma, const Bitmap64* source, Bitmap64* target, int32_t grain);
// Film grain of `strength` percent on the 8-bit sRGB luma of the target.
int32_t ApplyGrain(Bitmap64* target, int32_t strength);
// The noise plane: grain levels around 128 from the generator's fixed start.
int32_t BuildGrainNoise(Plane8* plane);
