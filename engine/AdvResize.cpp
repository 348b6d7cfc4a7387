#include "engine/AdvResize.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "engine/AlgorithmThread.h"
#include "engine/Denoise.h"
#include "engine/EnlargeHelp.h"
#include "engine/GrainRandom.h"
#include "engine/ImageSize.h"
#include "engine/MergeRows.h"
#include "engine/X3Enlarge.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/DocumentGeometry.h"
#include "imagecore/Resample.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

class StepClock {
public:
    StepClock() : start_(std::chrono::steady_clock::now()) {}
    // Adds the time since the last call (or construction) to `into`.
    void Lap(double& into) {
        const auto now = std::chrono::steady_clock::now();
        into += std::chrono::duration<double>(now - start_).count();
        start_ = now;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Channel 0 of a network input: plane byte / 255 as the design's double.
constexpr double kByteToUnit = 0.00392156862745098;

// Loads a model and checks that its first layer takes 1 .. maxInputs
// channels; on any failure the network is left empty.
int32_t LoadModel(CNNetwork* net, const char16_t* folder, const char16_t* name, int32_t maxInputs) {
    char16_t path[260];
    net->Clear();
    if (!EnlargeModelPath(path, std::size(path), folder, 260, name))
        return 0;
    if (!net->LoadFile(path)) {
        net->Clear();
        return 0;
    }
    const int32_t inputs = net->GetInputChannels();
    if (inputs < 1 || inputs > maxInputs) {
        net->Clear();
        return 0;
    }
    return 1;
}

// Centre-aligned bilinear enlargement of a plane in 1/256 steps, rounded;
// only for targets at least as large as the source in both directions.
int32_t EnlargePlaneBilinear(const Plane8* src, Plane8* dst, uint32_t w, uint32_t h) {
    const uint32_t sw = src->width, sh = src->height;
    if (w < sw || h < sh || !dst->Create(w, h))
        return 0;
    struct Tap {
        uint32_t i0, i1;
        int32_t f;
    };
    auto table = [](uint32_t n, uint32_t sn, std::vector<Tap>& taps) {
        taps.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Position in 1/256 source pixels, pixel centres aligned.
            const int64_t p = ((2 * int64_t(i) + 1) * sn * 256) / (2 * int64_t(n)) - 128;
            const int64_t q = std::max<int64_t>(p, 0);
            const uint32_t i0 = uint32_t(std::min<int64_t>(q >> 8, sn - 1));
            const uint32_t i1 = std::min(i0 + 1, sn - 1);
            taps[i] = {i0, i1, i0 == i1 ? 0 : int32_t(q & 255)};
        }
    };
    std::vector<Tap> xs, ys;
    table(w, sw, xs);
    table(h, sh, ys);
    ForEachRowBand(h, w, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const Tap ty = ys[y];
            const uint8_t* r0 = src->Row(ty.i0);
            const uint8_t* r1 = src->Row(ty.i1);
            uint8_t* out = dst->Row(y);
            for (uint32_t x = 0; x < w; ++x) {
                const Tap tx = xs[x];
                const int32_t top = r0[tx.i0] * (256 - tx.f) + r0[tx.i1] * tx.f;
                const int32_t bottom = r1[tx.i0] * (256 - tx.f) + r1[tx.i1] * tx.f;
                out[x] = uint8_t((top * (256 - ty.f) + bottom * ty.f + 32768) >> 16);
            }
        }
    });
    return 1;
}

// The last network plane brought to w x h: area reduction, and above nine
// times (where the plane is smaller) an enlarging resample after it.
int32_t FitLumaPlane(Plane8* plane, Plane8* out, uint32_t w, uint32_t h) {
    if (plane->width == w && plane->height == h) {
        TakePixels(out, plane);
        return 1;
    }
    const uint32_t sw = std::min(plane->width, w), sh = std::min(plane->height, h);
    if (sw == w && sh == h)
        return plane->ShrinkArea(out, w, h);
    OwnedPlane8 reduced;
    const Plane8* from = plane;
    if (sw != plane->width || sh != plane->height) {
        if (!plane->ShrinkArea(&reduced, sw, sh))
            return 0;
        from = &reduced;
    }
    return EnlargePlaneBilinear(from, out, w, h);
}

// Hands the memory freed by the steps so far back to the system. The threads'
// tensors and tiles were freed into their own heaps, which keep it for later
// requests of theirs: without this the target of the next step would come on
// top of them.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// A row of the work image: the source's pixels with the grey of the 8-bit
// (possibly denoised) plane. The plane is the source's own grey in 8 bits, so
// a pixel it keeps stays whole; one the denoiser moved moves its luma by as
// much, its chroma kept: its luma set to the 8-bit value would shift its colour.
void WorkRow(const uint16_t* source, const uint8_t* luma, uint32_t w, uint16_t* out) {
    std::memcpy(out, source, size_t(w) * Bitmap64::kBytesPerPixel);
    for (uint32_t x = 0; x < w; ++x, out += 4) {
        const uint8_t own = GreyByte(out);
        if (luma[x] != own)
            ShiftColour(out, GreyShift(own, luma[x]));
    }
}

// Rows r0 .. r1 - 1 of a record as a record of their own (not owned).
void RowsOf(const Bitmap64* b, uint32_t r0, uint32_t r1, Bitmap64* view) {
    view->pixels = b->Row(r0);
    view->width = b->width;
    view->height = r1 - r0;
    view->pixelCount = view->width * view->height;
    view->byteSize = view->pixelCount * Bitmap64::kBytesPerPixel;
}

// The rows of an enlarger's input from which its output rows p0 .. p1 - 1
// come out as they do from the whole input of `limit` rows: each output row
// depends on the input rows within kX3Context of its own.
constexpr int64_t kX3Context = 4;
void X3InputRows(int64_t p0, int64_t p1, int64_t limit, int64_t* i0, int64_t* i1) {
    *i0 = std::max<int64_t>(0, p0 / 3 - kX3Context);
    *i1 = std::min<int64_t>(limit, (p1 - 1) / 3 + 1 + kX3Context);
}

// The cut of a strip (row i at rows[i]) enlarged into target rows
// t0 .. t0 + n - 1.
int32_t EnlargeCut(const uint16_t* const* rows, uint32_t cutW, uint32_t cutH, Bitmap64* target, uint32_t t0,
                   uint32_t n) {
    OwnedBitmap64 cut, scaled;
    if (!cut.Create(cutW, cutH))
        return 0;
    for (uint32_t y = 0; y < cutH; ++y)
        std::memcpy(cut.Row(y), rows[y], size_t(cutW) * Bitmap64::kBytesPerPixel);
    CImageSize resizer;
    resizer.m_nSliceFrom = -1;  // a strip is finished whole, cancel or not
    if (!resizer.ResizeBilinear(&cut, &scaled, int32_t(target->width), int32_t(n)) ||
        scaled.width != target->width || scaled.height != n)
        return 0;
    std::memcpy(target->Row(t0), scaled.pixels, scaled.byteSize);
    return 1;
}

// run(i) for the pieces i of [0, count) over the threads; 0 when one
// failed (the pieces not yet begun are then skipped).
int32_t RunPieces(uint32_t count, const std::function<int32_t(uint32_t)>& run) {
    std::atomic<int32_t> ok{1};
    plat::ParallelFor(0, count, [&](int64_t i) {
        if (ok.load() && !run(uint32_t(i)))
            ok.store(0);
    });
    return ok.load();
}

// body(i) for the rows i of [0, n), over the threads or in order.
void ForRows(int32_t n, bool parallel, const std::function<void(int32_t)>& body) {
    if (!parallel) {
        for (int32_t i = 0; i < n; ++i)
            body(i);
        return;
    }
    plat::ParallelForRange(0, n, 8, [&](int64_t a, int64_t b) {
        for (int64_t i = a; i < b; ++i)
            body(int32_t(i));
    });
}

// Tiles a thread runs alone: large enough that the margins computed and cut
// away cost little (some 20 % over the tile's own pixels for the shipped
// nets), small enough that every thread holding its own tensors stays within
// a few hundred MiB; a tile costs little more than its work.
constexpr double kThreadTileBytes = 24.0 * 1024 * 1024;
constexpr double kThreadTileFixedPixels = 256.0;

constexpr int32_t kGrainLevels = 31;
constexpr int32_t kGrainTableSize = 15903;
constexpr int32_t kGrainDrawn = 15872;

}  // namespace

struct CAdvResize::StripScratch {
    OwnedBitmap64 in, big, bigger;
    CX3Enlarge first, second;
};

CAdvResize::CAdvResize() = default;

CAdvResize::~CAdvResize() {
    ReleaseWork();
    ReleasePixels(&m_guide);
    m_firstNetwork.Clear();
    m_secondNetwork.Clear();
}

void CAdvResize::ReleaseWork() {
    ReleasePixels(&m_luma);
    ReleasePixels(&m_work);
}

int32_t CAdvResize::Run() {
    m_times = {};
    m_bCancelled = 0;
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    // A shorter block keeps the guide an earlier run made for its own source:
    // that guide is never a handed-over one.
    if (m_params.preparedGuide == &m_guide)
        m_params.preparedGuide = nullptr;
    Bitmap64* const source = m_pSource;
    Bitmap64* const target = m_pTarget;
    if (!source || !source->HasPixels() || !target)
        return 0;
    BuildColourTables();
    const uint32_t W = source->width, H = source->height;
    const uint32_t w = m_params.width, h = m_params.height;
    m_dScale = std::max(double(w) / W, double(h) / H);

    if (w == W && h == H)
        return target->CopyFrom(source) ? 1 : 0;
    if (w >= kAdvResizeSideLimit || h >= kAdvResizeSideLimit || w == 0 || h == 0)
        return 0;
    if (m_dScale <= 1) {
        CImageSize resizer;
        return resizer.ResizeDownHQ(source, target, int32_t(w), int32_t(h)) ? 1 : 0;
    }
    const uint16_t mode = m_params.mode;
    if (mode > kAdvResizeBicubic)
        return 0;

    StepClock clock;
    if (!LoadEnlargeModels())
        return 0;
    if (mode == kAdvResizeGuided) {
        // A handed-over guide serves only when it belongs to this source.
        const Bitmap32* given = m_params.preparedGuide;
        if (!given || !given->HasPixels() || given->width != W || given->height != H) {
            EnlargeHelpParams help;
            if (!EnlargeModelPath(help.modelPath, std::size(help.modelPath), m_params.modelFolder,
                                  std::size(m_params.modelFolder), u"preprocess.nnm"))
                return 0;
            help.output = &m_guide;
            CEnlargeHelp helper;
            helper.m_pParent = this;
            helper.m_nProgressFrom = 0;
            helper.m_nProgressTo = 5;
            helper.m_nDepth = m_nDepth + 1;
            helper.m_pSource = source;
            helper.m_pParams = &help;
            if (!helper.Run())
                return 0;
            m_params.preparedGuide = &m_guide;
        }
    }
    clock.Lap(m_times.guide);

    int32_t ok = PrepareLuma();
    clock.Lap(m_times.luma);
    m_bTwoPasses = m_dScale > 3 ? 1 : 0;

    switch (mode) {
    case kAdvResizeGuided:
    case kAdvResizeNetwork:
        ok = ok && EnlargeLumaByNetwork(source, target, int32_t(w), int32_t(h));
        m_firstNetwork.Clear();
        break;
    case kAdvResizeClassic:
        // The strips make the rows of the work image they read themselves.
        ok = ok && target->Create(w, h);
        if (ok) {
            // Rows a cancel leaves unwritten must hold defined values.
            ClearRows(target->pixels, h, size_t(w) * Bitmap64::kBytesPerPixel);
            m_bStripsOwnRows = true;
            SplitIntoStrips(5, 80);
            RunStrips();
            ok = m_bSuccess;
            m_scratch.clear();
        }
        clock.Lap(m_times.pass1);
        break;
    case kAdvResizeBicubic: {
        // The rows of the work image each band reads, made as it asks.
        CImageSize resizer;
        const Plane8& luma = m_luma;
        ok = ok && luma.width == W && luma.height == H &&
             resizer.ResizeBicubicRows(
                 W, H,
                 [&](uint32_t first, uint32_t end, const uint16_t** rows, Bitmap64* scratch) {
                     if (!scratch->Create(W, end - first))
                         return 0;
                     ForEachRowBand(end - first, W, [&](uint32_t b0, uint32_t b1) {
                         for (uint32_t y = b0; y < b1; ++y)
                             WorkRow(source->Row(first + y), luma.Row(first + y), W, scratch->Row(y));
                     });
                     *rows = scratch->pixels;
                     return 1;
                 },
                 target, int32_t(w), int32_t(h));
        clock.Lap(m_times.pass1);
        break;
    }
    }
    ReleaseWork();
    if (!ok)
        return 0;
    if (m_bCancelled || m_params.grain == 0 || mode == kAdvResizeGuided || mode == kAdvResizeNetwork)
        return 1;
    StepClock grainClock;
    ok = ApplyGrain(target, m_params.grain);
    grainClock.Lap(m_times.grain);
    return ok;
}

int32_t CAdvResize::LoadEnlargeModels() {
    const uint16_t mode = m_params.mode;
    if (mode != kAdvResizeGuided && mode != kAdvResizeNetwork)
        return 1;
    // The guide gives the first pass of mode 0 two more channels; every other
    // pass has the luma alone.
    const int32_t ok = mode == kAdvResizeGuided
                           ? LoadModel(&m_firstNetwork, m_params.modelFolder, u"SSRNN.nnm", 3)
                           : LoadModel(&m_firstNetwork, m_params.modelFolder, u"enlargenorm.nnm", 1);
    if (!ok)
        return 0;
    if (m_secondNetwork.layers.empty() &&
        !LoadModel(&m_secondNetwork, m_params.modelFolder, u"enlargenorm.nnm", 1))
        return 0;
    return 1;
}

int32_t CAdvResize::PrepareLuma() {
    if (m_params.mode == kAdvResizeGuided) {
        if (!m_luma.FromRedChannel(m_params.preparedGuide))
            return 0;
    } else {
        const Bitmap64* source = m_pSource;
        if (!source || !source->HasPixels() || !source->ToGreyPlane8(&m_luma))
            return 0;
    }
    if (m_params.noiseReduction && !DenoiseLumaPlane(&m_luma))
        return 0;
    return 1;
}

int32_t CAdvResize::PrepareWorkImage() {
    const Bitmap64* source = m_pSource;
    if (!source || !source->HasPixels() || !m_luma.HasPixels() || m_luma.width != source->width ||
        m_luma.height != source->height || !m_work.Create(source->width, source->height))
        return 0;
    BuildColourTables();
    ForEachRowBand(m_work.height, m_work.width, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
            WorkRow(source->Row(y), m_luma.Row(y), m_work.width, m_work.Row(y));
    });
    return 1;
}

int32_t CAdvResize::EnlargeLumaByNetwork(const Bitmap64* source, Bitmap64* target, int32_t width,
                                         int32_t height) {
    StepClock clock;
    const Bitmap32* guide = m_params.mode == kAdvResizeGuided ? m_params.preparedGuide : nullptr;
    const int32_t firstEnd = m_bTwoPasses ? 25 : 80;
    m_nPassFrom = 5;
    m_nPassTo = firstEnd;
    // Where the fitted plane and the merge's 8-bit luma of the whole target
    // would outweigh the tiles the threads hold during a pass, the last pass
    // rebuilds the colour band by band into a result of its own, which
    // replaces the target only when the run completes (a cancel leaves the
    // target as it was); elsewhere the merge follows the pass.
    const bool fuse = m_nFuseMerge != 0 ? m_nFuseMerge > 0
                                        : 2.0 * width * height > plat::ProcessorCount() * kThreadTileBytes;
    OwnedPlane8 first, fitted;
    OwnedBitmap64 result;
    CColourMerge merge;
    auto lastPass = [&](CNNetwork* network, const Plane8* input, const Bitmap32* g) {
        if (!fuse)
            return RunLastPass(network, input, g, uint32_t(width), uint32_t(height), &fitted) != 0;
        return merge.Init(source, &result, uint32_t(width), uint32_t(height), true, m_params.grain) &&
               RunLastPass(network, input, g, uint32_t(width), uint32_t(height), &fitted, &merge);
    };
    // The luma and the guide serve the first pass only.
    auto releaseInputs = [&]() {
        ReleasePixels(&m_luma);
        if (guide == &m_guide)
            ReleasePixels(&m_guide);
        m_params.preparedGuide = nullptr;
    };
    if (m_bTwoPasses ? !RunNetworkTiled(&m_firstNetwork, &m_luma, &first, guide)
                     : !lastPass(&m_firstNetwork, &m_luma, guide))
        return 0;
    releaseInputs();
    ReturnFreedMemory();
    clock.Lap(m_times.pass1);
    SetProgress(firstEnd);
    if (m_bCancelled || theAlgorithmThread.IsCancelRequested()) {
        m_bCancelled = 1;
        return 1;
    }
    if (m_bTwoPasses) {
        m_nPassFrom = 25;
        m_nPassTo = 80;
        if (!lastPass(&m_secondNetwork, &first, nullptr))
            return 0;
        clock.Lap(m_times.pass2);
        // A cancelled pass leaves its plane partly unwritten: stop as the first pass does.
        if (m_bCancelled)
            return 1;
    }
    if (fuse) {
        TakePixels(target, static_cast<Bitmap64*>(&result));
        // The merge inside the last pass's bands counts as the merge.
        (m_bTwoPasses ? m_times.pass2 : m_times.pass1) -= merge.Seconds();
        m_times.merge += merge.Seconds();
    } else {
        ReleasePixels(&first);
        ReturnFreedMemory();
        // The grain of Run goes into the merge's last pass.
        if (!MergeColourWithGrain(&fitted, source, target, m_params.grain))
            return 0;
    }
    clock.Lap(m_times.merge);
    SetProgress(95);
    return 1;
}

int32_t ChooseTileSize(int32_t width, int32_t height) {
    int32_t best = 120;
    double bestScore = -1.0;
    for (int32_t t = 120; t <= 130; ++t) {
        const int32_t a = width > 0 ? width % t : 0;
        const int32_t b = height > 0 ? height % t : 0;
        const double score = double(std::min(a, b)) / t;
        if (score > bestScore) {
            bestScore = score;
            best = t;
        }
    }
    return best;
}

// One tile through the network: the input over the tile grown by `grow` on
// every side, and the output written over the tile's own area of `output`.
// The caller holds the network.
int32_t CAdvResize::RunTile(CNNetwork* network, CNNImage* tensor, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            int32_t grow, const Plane8* input, Plane8* output, int64_t origin,
                            const Bitmap32* guide) {
    // A network that splits its layers over the threads gets its tile's rows
    // made and taken apart on them too.
    const bool rowsInParallel = network->parallel != 0;
    if (!BuildNetworkInput(tensor, x0 - grow, y0 - grow, x1 + grow, y1 + grow, input, guide, rowsInParallel))
        return 0;
    if (!network->Forward(tensor))
        return 0;
    // The copy writes the tile's own area only, so the output must have
    // exactly the tile's shape (sub-pixel) or three times it.
    const CNNImage* out = network->GetOutputImage();
    const int32_t tw = x1 - x0, th = y1 - y0;
    const size_t outWidth = output->width;
    if (!out || !out->data)
        return 0;
    if (network->GetOutputChannels() == 9) {
        if (out->width != tw || out->height != th || out->channels != 9)
            return 0;
        ForRows(th, rowsInParallel, [&](int32_t y) {
            const float* v = out->PixelAt(0, y);
            uint8_t* o = output->pixels + size_t(3 * int64_t(y0 + y) - origin) * outWidth + size_t(3 * x0);
            // A run of pixels' nine values to bytes, then each row's three.
            constexpr int32_t kRun = 256;
            uint8_t bytes[9 * kRun];
            for (int32_t p = 0; p < tw; p += kRun) {
                const int32_t n = std::min(kRun, tw - p);
                NetworkValuesToBytes(v + 9 * int64_t(p), uint64_t(9) * n, bytes);
                for (int32_t r = 0; r < 3; ++r)
                    for (int32_t x = 0; x < n; ++x)
                        std::memcpy(o + r * outWidth + 3 * (p + x), bytes + 9 * x + 3 * r, 3);
            }
        });
        return 1;
    }
    if (out->width != 3 * tw || out->height != 3 * th || out->channels < 1)
        return 0;
    ForRows(3 * th, rowsInParallel, [&](int32_t y) {
        const float* v = out->PixelAt(0, y);
        uint8_t* o = output->pixels + size_t(3 * int64_t(y0) + y - origin) * outWidth + size_t(3 * x0);
        if (out->channels == 1) {
            NetworkValuesToBytes(v, uint64_t(3) * tw, o);
            return;
        }
        for (int32_t x = 0; x < 3 * tw; ++x, v += out->channels)
            o[x] = NetworkValueToByte(*v);
    });
    return 1;
}

// How one pass runs its tiles: their side, whether threads take whole tiles,
// the context grown around each, and the progress over the whole pass.
struct CAdvResize::PassPlan {
    int32_t a = 0, b = 0;  // input size
    int32_t side = 0;
    int32_t grow = 0;
    bool onThreads = false;
    int64_t tilesDone = 0, tiles = 0;
    TilePool* pool = nullptr;
};

// The networks the threads run whole tiles on: a copy per thread at most,
// made when a thread first finds none free, kept for every band of a pass.
class CAdvResize::TilePool {
public:
    struct Worker {
        CNNetwork net;
        CNNImage tensor;
    };
    explicit TilePool(CNNetwork* network) : network_(network) {}

    Worker* Take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!idle_.empty()) {
            Worker* w = idle_.back();
            idle_.pop_back();
            return w;
        }
        std::unique_ptr<Worker> made(new (std::nothrow) Worker);
        if (!made)
            return nullptr;
        {
            std::lock_guard<plat::CRecursiveLock> lock(network_->lock);
            made->net.cpuInfo = network_->cpuInfo;  // the kernels the caller chose
            if (!made->net.CopyFrom(network_))
                return nullptr;
        }
        made->net.parallel = 0;
        // No exception may leave a loop body (a plain thread would end the
        // program): the free list has room for every worker made.
        try {
            idle_.reserve(all_.size() + 1);
            all_.push_back(std::move(made));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return all_.back().get();
    }
    void Give(Worker* w) {
        std::lock_guard<std::mutex> guard(lock_);
        idle_.push_back(w);
    }

private:
    CNNetwork* network_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Worker>> all_;
    std::vector<Worker*> idle_;
};

int32_t CAdvResize::PlanPass(CNNetwork* network, const Plane8* input, const Bitmap32* guide, PassPlan* plan) {
    if (!network || !input || !input->HasPixels())
        return 0;
    m_nInputChannels = network->GetInputChannels();
    const int32_t a = int32_t(input->width), b = int32_t(input->height);
    // Only the luma and the guide's green and blue exist as inputs, and the
    // guide is read at the plane's coordinates.
    if (m_nInputChannels < 1 || m_nInputChannels > 3)
        return 0;
    if (m_nInputChannels > 1 &&
        (!guide || !guide->HasPixels() || int64_t(guide->width) != a || int64_t(guide->height) != b))
        return 0;
    if (uint64_t(a) * 3 > UINT32_MAX || uint64_t(b) * 3 > UINT32_MAX)
        return 0;
    plan->a = a;
    plan->b = b;
    plan->grow = (network->GetMargin() + 1) / 2;
    plan->onThreads = false;
    plan->side = 0;

    // Where the plane has many tiles, each thread runs whole tiles on a copy
    // of the network: a tile's layers then need no parallel loop each. With
    // few tiles the threads would wait for the last ones, so the layers of
    // one tile after the other are split. The network's own cost model of its
    // margins picks the tiles; the results do not depend on them.
    const int64_t threads = plat::ProcessorCount();
    if (m_nTileSharing != kAdvTilesSplit && threads > 1) {
        const bool forced = m_nTileSharing == kAdvTilesOnThreads;
        double bytes = kThreadTileBytes;
        // Forced: smaller tiles where the plane has too few for the threads.
        for (int i = 0; i < (forced ? 4 : 1); ++i, bytes /= 2) {
            const int32_t side = network->ChooseTileSide(a, b, bytes, kThreadTileFixedPixels);
            if (side < 1)
                break;
            const int64_t tiles = ((int64_t(a) + side - 1) / side) * ((int64_t(b) + side - 1) / side);
            if (tiles >= (forced ? 4 : 8) * threads || (forced && i == 3)) {
                plan->side = side;
                plan->onThreads = true;
                break;
            }
        }
    }
    if (!plan->onThreads) {
        plan->side = network->ChooseTileSide(a, b);
        if (plan->side < 1)
            plan->side = ChooseTileSize(a, b);
    }
    const int64_t t = plan->side;
    plan->tiles = ((int64_t(a) + t - 1) / t) * ((int64_t(b) + t - 1) / t);
    plan->tilesDone = 0;
    return 1;
}

int32_t CAdvResize::RunPassRows(CNNetwork* network, const Plane8* input, const Bitmap32* guide, PassPlan* plan,
                                Plane8* output, int64_t origin, int32_t rows0, int32_t rows1,
                                const BesideTiles* beside) {
    if (plan->onThreads)
        return RunTilesOnThreads(input, output, guide, plan, origin, rows0, rows1, beside);
    if (beside && !RunPieces(beside->count, beside->run))
        return 0;
    const int32_t a = plan->a, b = plan->b, t = plan->side;
    CNNImage tensor;
    for (int32_t y0 = rows0; y0 < rows1; y0 += t) {
        SetProgress(int32_t(m_nPassFrom + int64_t(m_nPassTo - m_nPassFrom) * y0 / b));
        if (theAlgorithmThread.IsCancelRequested()) {
            m_bCancelled = 1;
            return 1;
        }
        const int32_t y1 = std::min(rows1, y0 + t);
        for (int32_t x0 = 0; x0 < a; x0 += t) {
            std::lock_guard<plat::CRecursiveLock> lock(network->lock);
            if (!RunTile(network, &tensor, x0, y0, std::min(a, x0 + t), y1, plan->grow, input, output, origin,
                         guide))
                return 0;
        }
    }
    return 1;
}

int32_t CAdvResize::RunNetworkTiled(CNNetwork* network, const Plane8* input, Plane8* output,
                                    const Bitmap32* guide) {
    PassPlan plan;
    if (!output || !PlanPass(network, input, guide, &plan))
        return 0;
    SetProgress(m_nPassFrom);
    if (!output->Create(uint32_t(plan.a) * 3, uint32_t(plan.b) * 3))
        return 0;
    TilePool pool(network);
    plan.pool = &pool;
    return RunPassRows(network, input, guide, &plan, output, 0, 0, plan.b);
}

int32_t CAdvResize::RunLastPass(CNNetwork* network, const Plane8* input, const Bitmap32* guide, uint32_t width,
                                uint32_t height, Plane8* fitted, CColourMerge* merge) {
    PassPlan plan;
    if (!fitted || !PlanPass(network, input, guide, &plan))
        return 0;
    const uint32_t ow = uint32_t(plan.a) * 3, oh = uint32_t(plan.b) * 3;
    // Above three times (the last plane smaller than the target) an
    // enlarging resample follows: whole planes.
    if (width > ow || height > oh) {
        OwnedPlane8 whole;
        if (!RunNetworkTiled(network, input, &whole, guide))
            return 0;
        if (m_bCancelled)
            return 1;
        if (!FitLumaPlane(&whole, fitted, width, height))
            return 0;
        ReturnFreedMemory();
        return !merge || merge->Advance(height, [&](uint32_t y) -> const uint8_t* { return fitted->Row(y); });
    }
    // Exactly three times the network's rows are the target's: they go
    // straight into the fitted rows. Below, a band's rows are reduced.
    const bool same = ow == width && oh == height;
    AreaShrink shrink;
    if (!same && !shrink.Init(ow, oh, width, height))
        return 0;
    auto sourceBegin = [&](uint32_t k) { return same ? k : shrink.SourceBegin(k); };
    auto sourceEnd = [&](uint32_t k) { return same ? k : shrink.SourceEnd(k); };
    SetProgress(m_nPassFrom);
    // Rows per band: enough tiles for every thread several times over (a
    // band ends when its last tile does), and the rows that a target row
    // still waiting for the next band keeps.
    const int64_t side = plan.side, across = (int64_t(plan.a) + side - 1) / side;
    const int64_t tileRows =
        plan.onThreads ? std::max<int64_t>(1, (16 * plat::ProcessorCount() + across - 1) / across) : 1;
    int64_t rows = tileRows * side;
    if (m_nBandRows > 0) {
        rows = m_nBandRows;
    } else {
        // Bands of even size in whole tile rows: a short last band would
        // leave threads without tiles.
        const int64_t bands = (plan.b + rows - 1) / rows;
        rows = ((plan.b + bands - 1) / bands + side - 1) / side * side;
    }
    const int32_t bandRows = int32_t(std::min<int64_t>(plan.b, rows));
    uint32_t carry = 0;
    for (uint32_t k = 0; k < height; ++k)
        carry = std::max(carry, sourceEnd(k + 1) - sourceBegin(k));
    OwnedPlane8 window;
    if (!same && !window.Create(ow, uint32_t(3 * int64_t(bandRows)) + carry))
        return 0;
    // With the merge, the fitted rows are two halves, each holding the
    // target rows of one band: the rows of the band before are merged while
    // the tiles of the next fill the other half.
    const uint32_t half =
        merge ? uint32_t(std::min<int64_t>(height, int64_t(3) * bandRows * height / oh + 2)) : height;
    if (!fitted->Create(width, merge ? 2 * half : height))
        return 0;
    struct Held {
        uint32_t first = 0, end = 0, at = 0;  // target rows first .. end - 1 at fitted row `at` on
    } held[2];
    auto lumaRow = [&](uint32_t y) -> const uint8_t* {
        const Held& h = y >= held[0].first && y < held[0].end ? held[0] : held[1];
        return fitted->Row(y - h.first + h.at);
    };
    TilePool pool(network);
    plan.pool = &pool;
    int64_t origin = 0;  // the output row held in the window's first row
    uint32_t next = 0;   // the first target row not yet made
    for (int32_t y0 = 0, band = 0; y0 < plan.b && next < height; y0 += bandRows, ++band) {
        const int32_t y1 = std::min(plan.b, y0 + bandRows);
        const uint32_t end = uint32_t(3 * int64_t(y1));
        Held& rows = held[band % 2];
        rows.first = rows.end = next;
        rows.at = merge ? uint32_t(band % 2) * half : next;
        // The merge of the band before runs beside this band's tiles.
        const uint32_t merging = held[(band + 1) % 2].end;
        BesideTiles beside;
        if (merge) {
            beside.count = merge->Pieces(merging);
            beside.run = [&](uint32_t i) { return merge->MakePiece(merging, i, lumaRow); };
        }
        if (same && end - next > half)
            return 0;  // the bound above does not hold
        if (!RunPassRows(network, input, guide, &plan, same ? fitted : &window,
                         same ? int64_t(next) - rows.at : origin, y0, y1, &beside))
            return 0;
        if (m_bCancelled)
            return 1;
        if (merge)
            merge->Made(merging);
        uint32_t last = next;
        while (last < height && sourceEnd(last + 1) <= end)
            ++last;
        if (last - next > half)
            return 0;  // the bound above does not hold
        if (!same && last > next &&
            !shrink.Rows(next, last, [&](uint32_t j) { return window.Row(uint32_t(j - origin)); },
                         fitted->Row(rows.at + (next - rows.first)), width))
            return 0;
        rows.end = next = last;
        if (!same && next < height) {
            // The rows the next target rows still read move to the top.
            const uint32_t keep = sourceBegin(next);
            std::memmove(window.pixels, window.Row(uint32_t(keep - origin)), size_t(end - keep) * ow);
            origin = keep;
        }
    }
    return !merge || merge->Advance(next, lumaRow);
}

int32_t CAdvResize::RunTilesOnThreads(const Plane8* input, Plane8* output, const Bitmap32* guide,
                                      PassPlan* plan, int64_t origin, int32_t rows0,
                                      int32_t rows1, const BesideTiles* beside) {
    const int32_t a = plan->a, t = plan->side;
    const int64_t nx = (int64_t(a) + t - 1) / t, ny = (int64_t(rows1 - rows0) + t - 1) / t;
    const int64_t tiles = nx * ny, items = tiles + (beside ? beside->count : 0);
    TilePool* pool = plan->pool;
    // One queue of every tile of the rows and then the pieces beside them,
    // so that no thread waits for the others before the end and the short
    // pieces come last; progress goes up as tiles finish, and a cancel stops
    // the items not yet begun.
    std::mutex progressLock;
    std::atomic<int32_t> failed{0};
    std::atomic<int32_t> cancelled{0};
    std::atomic<int64_t> taken{0};
    auto runItem = [&](int64_t i) {
        if (failed.load() || cancelled.load())
            return;
        if (theAlgorithmThread.IsCancelRequested()) {
            cancelled.store(1);
            return;
        }
        if (i >= tiles) {
            if (!beside->run(uint32_t(i - tiles)))
                failed.store(1);
            return;
        }
        TilePool::Worker* w = pool->Take();
        const int32_t x0 = int32_t(i % nx) * t, y0 = rows0 + int32_t(i / nx) * t;
        if (!w || !RunTile(&w->net, &w->tensor, x0, y0, std::min(a, x0 + t), std::min(rows1, y0 + t), plan->grow,
                           input, output, origin, guide))
            failed.store(1);
        if (w)
            pool->Give(w);
        // Under the lock the values go out in order.
        std::lock_guard<std::mutex> guard(progressLock);
        SetProgress(int32_t(m_nPassFrom + int64_t(m_nPassTo - m_nPassFrom) * ++plan->tilesDone / plan->tiles));
    };
    try {
        plat::ParallelFor(0, std::min<int64_t>(items, plat::ProcessorCount()), [&](int64_t) {
            for (int64_t i = taken++; i < items; i = taken++)
                runItem(i);
        });
        if (failed.load())
            return 0;
        if (cancelled.load())
            m_bCancelled = 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int32_t CAdvResize::BuildNetworkInput(CNNImage* tensor, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                      const Plane8* plane, const Bitmap32* guide, bool rowsInParallel) {
    const int32_t channels = m_nInputChannels;
    if (!tensor || !plane || !plane->HasPixels() || channels < 1 || channels > 3)
        return 0;
    if (channels > 1 &&
        (!guide || !guide->HasPixels() || guide->width != plane->width || guide->height != plane->height))
        return 0;
    if (!tensor->Create(x1 - x0, y1 - y0, channels))
        return 0;
    const int64_t maxX = int64_t(plane->width) - 1, maxY = int64_t(plane->height) - 1;
    ForRows(y1 - y0, rowsInParallel, [&](int32_t i) {
        const int32_t y = y0 + i;
        const uint32_t sy = uint32_t(std::clamp<int64_t>(y, 0, maxY));
        const uint8_t* row = plane->Row(sy);
        const uint8_t* guideRow = channels > 1 ? guide->pixels + size_t(sy) * guide->width * 4 : nullptr;
        float* out = tensor->PixelAt(0, y - y0);
        for (int32_t x = x0; x < x1; ++x, out += channels) {
            const size_t sx = size_t(std::clamp<int64_t>(x, 0, maxX));
            out[0] = float(row[sx] * kByteToUnit);
            if (channels > 1) {
                const uint8_t* g = guideRow + sx * 4;
                out[1] = float(g[1] * kByteToUnit);
                if (channels > 2)
                    out[2] = float(g[0] * kByteToUnit);
            }
        }
    });
    return 1;
}

// Draws the grain noise of a plane whose first `drawn` bytes get grain (the
// rest stay 128): any range of bytes, the same bytes whichever range or
// thread draws them.
class GrainNoise {
public:
    explicit GrainNoise(uint64_t drawn) : drawn_(drawn), others_(GrainRandom::LeapOf(2 * (kLanes - 1))) {
        uint8_t table[kGrainTableSize];
        int32_t n = 0;
        for (int32_t level = 1; level <= kGrainLevels; ++level)
            for (int32_t i = 0; i < 993 - 32 * (level - 1); ++i)
                table[n++] = uint8_t(level);
        // The magnitude each first draw (15 bits) gives.
        for (int32_t v = 0; v < 32768; ++v)
            magnitude_[v] = uint8_t(table[v % kGrainDrawn] * 24 / 30);
    }

    // Bytes [begin, end) of the plane into out[0 .. end - begin).
    void Draw(uint8_t* out, uint64_t begin, uint64_t end) const {
        const uint64_t stop = std::min(end, std::max(begin, drawn_));
        if (end > stop)
            std::memset(out + (stop - begin), 128, size_t(end - stop));
        // Byte i takes draws 2i and 2i + 1 of the generator: the streams jump
        // ahead to their first draw. Eight streams take turns (stream j draws
        // for bytes j, j + 8, ...), so that no byte waits for the previous
        // byte's draws.
        GrainRandom lanes[kLanes];
        for (int j = 0; j < kLanes; ++j)
            lanes[j].Skip(2 * (begin + uint64_t(j)));
        uint64_t i = begin;
        if (stop >= begin + kLanes) {
            uint32_t states[kLanes];
            for (int j = 0; j < kLanes; ++j)
                states[j] = lanes[j].State();
            const uint64_t count = (stop - begin) / kLanes * kLanes;
            GrainNoiseBytes(states, others_.mul, others_.add, magnitude_, out, count);
            lanes[0].Seed(states[0]);
            i += count;
        }
        // Stream 0 now stands at byte i.
        for (; i < stop; ++i) {
            const int32_t first = lanes[0].Next();
            out[i - begin] = uint8_t((lanes[0].Next() & 1) ? 128 + magnitude_[first] : 128 - magnitude_[first]);
        }
    }

    // The bytes of a w x h plane that get grain.
    static uint64_t Drawn(uint64_t w, uint64_t h) { return (h / 3 * 3) * (w / 3 * 3); }

private:
    static constexpr int kLanes = 8;
    uint64_t drawn_;
    GrainRandom::Jump others_;
    uint8_t magnitude_[32768];
};

namespace {

// Film grain of `strength` percent over every row of the target, in colour.
int32_t GrainRows(Bitmap64* target, const GrainNoise* noise, int32_t strength) {
    const uint32_t w = target->width;
    int32_t offsets[256];
    GrainOffsets(strength, offsets);
    std::atomic<int32_t> ok{1};
    ForEachRowBand(target->height, w, [&](uint32_t b0, uint32_t b1) {
        std::unique_ptr<uint8_t[]> n(new (std::nothrow) uint8_t[w]);
        if (!n) {
            ok.store(0);
            return;
        }
        for (uint32_t y = b0; y < b1; ++y) {
            noise->Draw(n.get(), uint64_t(y) * w, uint64_t(y) * w + w);
            GrainRow(target->Row(y), w, n.get(), offsets);
        }
    });
    return ok.load();
}

}  // namespace

int32_t CColourMerge::Init(const Bitmap64* source, Bitmap64* target, uint32_t w, uint32_t h, bool finish,
                           int32_t grain) {
    if (!source || !source->HasPixels() || !target || w == 0 || h == 0)
        return 0;
    source_ = source;
    target_ = target;
    w_ = w;
    h_ = h;
    r_ = std::max<int64_t>(1, int64_t(w / source->width) / 2);
    finish_ = finish;
    done_ = 0;
    seconds_ = 0;
    noise_.reset();
    GrainOffsets(grain, offsets_);
    if (finish && grain != 0) {
        noise_.reset(new (std::nothrow) GrainNoise(GrainNoise::Drawn(w, h)));
        if (!noise_)
            return 0;
    }
    // The colour comes from ResizeBilinear's enlargement, or its averaging
    // where a side is not enlarged.
    average_ = w <= source->width || h <= source->height;
    bilinear_.reset();
    if (average_) {
        sourceRows_ = plat::AllocArray<const uint16_t*>(source->height);
        if (!sourceRows_)
            return 0;
        for (uint32_t i = 0; i < source->height; ++i)
            sourceRows_[i] = source->Row(i);
    } else {
        bilinear_.reset(new (std::nothrow) BilinearEnlarger);
        if (!bilinear_ || !bilinear_->Init(source, w, h))
            return 0;
    }
    BuildColourTables();
    return target->Create(w, h);
}

int32_t CColourMerge::Advance(uint32_t end, const LumaRows& luma) {
    StepClock clock;
    const int32_t ok = RunPieces(Pieces(end), [&](uint32_t i) { return MakePiece(end, i, luma); });
    if (ok)
        Made(end);
    clock.Lap(seconds_);
    return ok;
}

namespace {

// Target rows a piece of the merge makes: each piece makes the colour of the
// r rows on either side of it again.
constexpr uint32_t kMergePieceRows = 32;

}  // namespace

uint32_t CColourMerge::Pieces(uint32_t end) const {
    end = std::min(end, h_);
    return end > done_ ? (end - done_ + kMergePieceRows - 1) / kMergePieceRows : 0;
}

int32_t CColourMerge::MakePiece(uint32_t end, uint32_t i, const LumaRows& luma) const {
    end = std::min(end, h_);
    const uint64_t y0 = done_ + uint64_t(i) * kMergePieceRows;
    if (y0 >= end)
        return 0;
    return MakeRows(uint32_t(y0), uint32_t(std::min<uint64_t>(end, y0 + kMergePieceRows)), luma);
}

void CColourMerge::Made(uint32_t end) {
    done_ = std::max(done_, std::min(end, h_));
}

// Rows y0 .. y1 - 1: the colour rows from r above to r below them are made
// in order into a ring of 2r + 1 rows, and each target row is searched and
// rebuilt as soon as the last row of its window is there: per pixel the
// colour of the window pixel whose 8-bit luma is nearest (the first one row
// by row), then the row rebuilt from its luma row and those colours, with
// `finish` back to colour with the grain.
int32_t CColourMerge::MakeRows(uint32_t y0, uint32_t y1, const LumaRows& luma) const {
    const uint32_t w = w_, h = h_;
    const int64_t r = r_;
    const uint64_t side = uint64_t(2 * r + 1);
    const uint32_t m0 = uint32_t(std::max<int64_t>(0, int64_t(y0) - r));
    const uint32_t m1 = uint32_t(std::min<int64_t>(h, int64_t(y1) + r));
    auto y8 = plat::AllocArray<uint8_t>(side * w);
    auto colours = plat::AllocArray<uint64_t>(side * w);
    std::vector<uint64_t> found;
    std::vector<uint8_t> noise;
    std::vector<const uint8_t*> y8Rows;
    std::vector<const uint64_t*> colourRows;
    try {
        found.resize(w);
        noise.resize(noise_ ? w : 0);
        y8Rows.resize(side);
        colourRows.resize(side);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!y8 || !colours)
        return 0;
    auto slot = [&](int64_t t) { return uint64_t(t) % side * w; };
    // Inside the picture the search runs over whole rows at once.
    const bool byRows = side * side <= 65536 && int64_t(w) > 2 * r && int64_t(h) > 2 * r;
    bool ok = true;
    uint32_t next = y0;
    // Every row whose window is made, the colour rows before `made` being.
    auto finishRows = [&](uint32_t made) {
        for (; ok && next < y1 && std::min<int64_t>(h, int64_t(next) + r + 1) <= made; ++next) {
            const uint32_t y = next;
            const uint8_t* l = luma(y);
            // The window's rows, clipped to the picture.
            const int64_t wy0 = std::max<int64_t>(0, int64_t(y) - r);
            const int64_t wy1 = std::min<int64_t>(h - 1, int64_t(y) + r);
            for (int64_t k = 0; k <= wy1 - wy0; ++k) {
                y8Rows[size_t(k)] = y8.get() + slot(wy0 + k);
                colourRows[size_t(k)] = colours.get() + slot(wy0 + k);
            }
            auto search = [&](uint32_t x) {
                found[x] = NearestColour(l[x], y8Rows.data(), colourRows.data(), int32_t(wy1 - wy0 + 1),
                                         std::max<int64_t>(0, int64_t(x) - r),
                                         std::min<int64_t>(w - 1, int64_t(x) + r));
            };
            if (!byRows || int64_t(y) < r || int64_t(y) + r >= int64_t(h)) {
                for (uint32_t x = 0; x < w; ++x)
                    search(x);
            } else {
                // The pixels whose whole window lies inside the picture at once.
                for (uint32_t x = 0; x < uint32_t(r); ++x)
                    search(x);
                if (!NearestColours(l, y8Rows.data(), colourRows.data(), int32_t(r), r, int64_t(w) - r,
                                    found.data())) {
                    ok = false;
                    return;
                }
                for (uint32_t x = uint32_t(w - r); x < w; ++x)
                    search(x);
            }
            if (noise_)
                noise_->Draw(noise.data(), uint64_t(y) * w, uint64_t(y) * w + w);
            MergeFinishRow(target_->Row(y), w, l, found.data(), noise_ ? noise.data() : nullptr, offsets_, finish_);
        }
    };
    auto take = [&](uint32_t t, const uint16_t* upper, const uint16_t* lower, int32_t f) {
        LumaAndColourRow(upper, lower, f, w, y8.get() + slot(t), colours.get() + slot(t));
        finishRows(t + 1);
    };
    if (!average_) {
        if (!bilinear_->RowsAcross(m0, m1, take, true))
            return 0;
    } else {
        const uint64_t values = uint64_t(w) * 4;
        auto band = plat::AllocArray<uint16_t>(uint64_t(m1 - m0) * values);
        if (!band || !AverageRows(sourceRows_.get(), source_->width, source_->height, w, h, m0, m1, band.get(), values))
            return 0;
        for (uint32_t t = m0; t < m1; ++t) {
            const uint16_t* row = band.get() + uint64_t(t - m0) * values;
            take(t, row, row, 0);
        }
    }
    return ok && next == y1;
}

CColourMerge::CColourMerge() = default;
CColourMerge::~CColourMerge() = default;

namespace {

// The colour rebuild of MergeLumaWithColour over a whole luma plane.
// finish: the last pass also brings the pixels back from luma-chroma and
// adds grain of `grain` percent (0: none), as FromYCbCr and ApplyGrain after
// it would.
int32_t MergeColour(const Plane8* luma, const Bitmap64* source, Bitmap64* target, bool finish, int32_t grain) {
    if (!luma || !luma->HasPixels() || !source || !source->HasPixels() || !target)
        return 0;
    CColourMerge merge;
    if (!merge.Init(source, target, luma->width, luma->height, finish, grain))
        return 0;
    return merge.Advance(luma->height, [&](uint32_t y) -> const uint8_t* { return luma->Row(y); });
}

}  // namespace

int32_t MergeLumaWithColour(const Plane8* luma, const Bitmap64* source, Bitmap64* target) {
    return MergeColour(luma, source, target, false, 0);
}

int32_t MergeColourWithGrain(const Plane8* luma, const Bitmap64* source, Bitmap64* target, int32_t grain) {
    return MergeColour(luma, source, target, true, grain);
}

int32_t CAdvResize::ProcessStrip(AlgorithmStrip* strip) {
    std::unique_ptr<StripScratch> scratch;
    {
        std::lock_guard<std::mutex> hold(m_scratchLock);
        if (!m_scratch.empty()) {
            scratch = std::move(m_scratch.back());
            m_scratch.pop_back();
        }
    }
    if (!scratch)
        scratch.reset(new (std::nothrow) StripScratch);
    if (!scratch)
        return 0;
    // While as many strips wait as there are processors, the other workers
    // have strips of their own: this one's loops stay on its thread. The
    // last strips spread theirs over the threads the pass leaves idle.
    size_t waiting = 0;
    {
        std::lock_guard<plat::CRecursiveLock> hold(m_lock);
        for (const AlgorithmStrip& s : m_strips)
            waiting += s.state == kStripWaiting;
    }
    plat::SerialLoops alone(waiting >= size_t(plat::ProcessorCount()));
    const int32_t ok = ProcessStripIn(strip, scratch.get());
    std::lock_guard<std::mutex> hold(m_scratchLock);
    m_scratch.push_back(std::move(scratch));
    return ok;
}

int32_t CAdvResize::ProcessStripIn(AlgorithmStrip* strip, StripScratch* scratch) {
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!strip || !source || !source->HasPixels() || !target || !target->HasPixels() || !m_luma.HasPixels() ||
        m_luma.width != source->width || m_luma.height != source->height)
        return 0;
    const bool inlineStrip = strip->output == target;

    const int64_t W = source->width, H = source->height;
    const int64_t f = strip->firstRow, e = strip->endRow;
    if (f < 0 || e <= f || e > H || e - f > 80)
        return 0;
    const int64_t w = target->width, h = target->height;
    const int64_t t0 = f * h / H, t1 = e * h / H;
    // A target lower than the source maps some strips to no row at all; the
    // neighbouring strips still cover every target row.
    if (t0 >= t1)
        return 1;
    // The rows of the work image with five rows of context above and below
    // and five columns on either side, all copies of the nearest edge pixel:
    // a white margin would lighten the picture's outer columns.
    OwnedBitmap64& in = scratch->in;
    if (!in.Create(uint32_t(W + 10), 90))
        return 0;
    for (int64_t i = 0; i < 90; ++i) {
        const uint32_t row = uint32_t(std::clamp<int64_t>(f - 5 + i, 0, H - 1));
        uint16_t* out = in.Row(uint32_t(i));
        WorkRow(source->Row(row), m_luma.Row(row), uint32_t(W), out + 5 * 4);
        for (int64_t x = 0; x < 5; ++x) {
            std::memcpy(out + x * 4, out + 5 * 4, 4 * sizeof(uint16_t));
            std::memcpy(out + (W + 5 + x) * 4, out + (W + 4) * 4, 4 * sizeof(uint16_t));
        }
    }
    // The input enlarged three times (nine with two passes) is cut at column
    // and row m to the strip's own rows, W k x (e - f) k, and reduced to the
    // strip's target rows. The cut is never made: a band of target rows at a
    // time, the enlargers make the rows that band reads (with the context
    // that makes them as the whole strip would), and the reduction reads them
    // where they are.
    const int64_t k = m_bTwoPasses ? 9 : 3, m = m_bTwoPasses ? 45 : 15;
    const uint32_t cutW = uint32_t(W * k), cutH = uint32_t((e - f) * k), n = uint32_t(t1 - t0);
    // Above nine times the cut is enlarged in both directions, by a plain
    // bilinear resize of the whole cut.
    const bool enlarging = w > cutW && n > cutH;
    auto rows = plat::AllocArray<const uint16_t*>(cutH);
    if (!rows)
        return 0;
    CX3Enlarge& first = scratch->first;
    CX3Enlarge& second = scratch->second;
    first.m_params.postPass = 1;
    first.m_params.smoothing = 0;
    second.m_params.postPass = 0;
    second.m_params.smoothing = 0;
    first.m_keepWorkPlanes = second.m_keepWorkPlanes = true;
    // Target rows per band: some 24 rows of the pass before the last besides
    // their context, which keeps a band's records and planes within some
    // 25 MiB (one pass) or 60 MiB (two) at 4000 columns.
    const int64_t made = 24;
    const uint32_t band = enlarging ? n
                          : m_nStripBandRows > 0 ? uint32_t(m_nStripBandRows)
                                                 : uint32_t(std::max<int64_t>(1, made * 3 * n / cutH));
    // The input rows [i0, i1) and first-pass rows [g0, g1) of each band. All
    // bands take as many rows as the largest (more context changes nothing),
    // so that the enlargers' records and planes
    // keep their size from band to band.
    struct Span {
        int64_t i0, i1, g0, g1;
        uint32_t c0, c1;
    };
    std::vector<Span> spans;
    int64_t mostI = 0, mostG = 0;
    for (uint32_t u0 = 0; u0 < n; u0 += band) {
        Span sp{0, 0, 0, 0, 0, cutH};
        if (!enlarging)
            AverageSourceRows(cutH, n, u0, std::min(n, u0 + band), &sp.c0, &sp.c1);
        if (m_bTwoPasses)
            X3InputRows(sp.c0 + m, sp.c1 + m, 270, &sp.g0, &sp.g1);
        mostG = std::max(mostG, sp.g1 - sp.g0);
        spans.push_back(sp);
    }
    auto widen = [](int64_t* a, int64_t* b, int64_t most, int64_t limit) {
        *b = std::min(limit, *a + most);
        *a = std::max<int64_t>(0, *b - most);
    };
    for (Span& sp : spans) {
        if (m_bTwoPasses) {
            widen(&sp.g0, &sp.g1, mostG, 270);
            X3InputRows(sp.g0, sp.g1, 90, &sp.i0, &sp.i1);
        } else {
            X3InputRows(sp.c0 + m, sp.c1 + m, 90, &sp.i0, &sp.i1);
        }
        mostI = std::max(mostI, sp.i1 - sp.i0);
    }
    OwnedBitmap64& big = scratch->big;
    OwnedBitmap64& bigger = scratch->bigger;
    for (uint32_t u0 = 0, s = 0; u0 < n; u0 += band, ++s) {
        const uint32_t u1 = std::min(n, u0 + band);
        Span& sp = spans[s];
        widen(&sp.i0, &sp.i1, mostI, 90);
        const uint32_t c0 = sp.c0, c1 = sp.c1;
        const int64_t i0 = sp.i0, i1 = sp.i1, g0 = sp.g0, g1 = sp.g1;
        Bitmap64 part;
        RowsOf(&in, uint32_t(i0), uint32_t(i1), &part);
        if (!Enlarge3X(&first, &part, &big))
            return 0;
        if (inlineStrip)
            SetProgress(33);
        const Bitmap64* last = &big;
        int64_t base = 3 * i0;  // the enlarged row in the last record's first row
        if (m_bTwoPasses) {
            RowsOf(&big, uint32_t(g0 - 3 * i0), uint32_t(g1 - 3 * i0), &part);
            if (!Enlarge3X(&second, &part, &bigger))
                return 0;
            last = &bigger;
            base = 3 * g0;
        }
        if (inlineStrip)
            SetProgress(66);
        for (uint32_t c = c0; c < c1; ++c)
            rows[c] = last->Row(uint32_t(c + m - base)) + m * 4;
        if (enlarging)
            return EnlargeCut(rows.get(), cutW, cutH, target, uint32_t(t0), n);
        // Rows of their own: no other strip writes them.
        if (!AverageRows(rows.get(), cutW, cutH, uint32_t(w), n, u0, u1, target->Row(uint32_t(t0 + u0)),
                         uint64_t(w) * 4))
            return 0;
    }
    return 1;
}

int32_t BuildGrainNoise(Plane8* plane) {
    if (!plane || !plane->HasPixels())
        return 0;
    const uint64_t size = uint64_t(plane->width) * plane->height;
    std::unique_ptr<GrainNoise> noise(new (std::nothrow) GrainNoise(GrainNoise::Drawn(plane->width, plane->height)));
    if (!noise)
        return 0;
    constexpr int64_t kChunk = int64_t(1) << 16;
    plat::ParallelFor(0, int64_t((size + kChunk - 1) / kChunk), [&](int64_t chunk) {
        const uint64_t begin = uint64_t(chunk) * kChunk;
        noise->Draw(plane->pixels + begin, begin, std::min<uint64_t>(size, begin + kChunk));
    });
    return 1;
}

int32_t ApplyGrain(Bitmap64* target, int32_t strength) {
    if (!target || !target->HasPixels())
        return 0;
    BuildColourTables();
    std::unique_ptr<GrainNoise> noise(new (std::nothrow) GrainNoise(GrainNoise::Drawn(target->width, target->height)));
    if (!noise)
        return 0;
    return GrainRows(target, noise.get(), strength);
}
