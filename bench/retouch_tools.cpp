// The retouch tools on a 6000 x 4000 (24-megapixel) photo-like layer: a
// camera segment and a red-eye preview segment at brush sizes 100 and 500
// (the whole PaintSegment, the mask laid and the tool's pixels, and the
// tool's ApplyStroke alone); the end of a pupil-sized red-eye stroke and of a
// 200 x 200 repair stroke at brush size 16, by phase. The operations read the
// before-image and write a fresh working picture (their first step copies the
// one into the other); the red-eye tool puts the before-image back into the
// layer while its run goes. In the same run a plain copy of the layer, the
// unit of the goals.
//
// Goals: a camera or red-eye preview segment within 4 ms at size 100; the
// red-eye stroke's end within 8 plain copies; the repair's own share (all
// but the inpainting run) within 4 plain copies.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "bench/AlgorithmRun.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/AlgorithmThread.h"
#include "editor/EditView.h"
#include "editor/RetouchTools.h"
#include "filters/Inpainting.h"
#include "filters/RedEye.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/UndoHistory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kRuns = 7;

bool MakeDocument(CZKDoc* doc) {
    OwnedBitmap32 photo;
    OwnedBitmap64 working;
    return bench::MakePhoto(&photo, kWidth, kHeight) && working.FromBitmap32(&photo, kColourModeSrgb) &&
           doc->AddLayer(&working, u"photo", -1) != 0;
}

// A tool of the family on the document's layer, between strokes.
bool Prepare(CPaintTool* tool, CSEditView* view, CZKDoc* doc, int32_t size) {
    tool->m_pView = view;
    tool->m_pLayerPixels = &doc->layers[0]->pixels;
    tool->m_brush.size = size;
    tool->m_brush.softness = 50;
    tool->m_brush.opacity = 100;
    if (!tool->m_brush.BuildTip() || !tool->m_mask.Create(doc->width, doc->height) ||
        !tool->m_before.CopyFrom(tool->m_pLayerPixels))
        return false;
    std::fill_n(tool->m_mask.pixels, size_t(doc->width) * doc->height, uint8_t(0));
    tool->m_stroke = tool->m_segment = plat::Rect{0, 0, 0, 0};
    return true;
}

double Ms(double seconds) { return seconds * 1000.0; }

void Row(const char* what, double ms, double copyMs) {
    std::printf("%-44s %10.2f ms %8.2f copies\n", what, ms, ms / copyMs);
}

// Segments of 12 pixels, the next one each run, as a pointer moves.
void SegmentRows(const char* name, CPaintTool* tool, int32_t size, double copyMs, double* at100) {
    int32_t x = 1000;
    const double whole = bench::BestSeconds(
        [&] {
            tool->PaintSegment(plat::Point{x, 2000}, plat::Point{x + 12, 2000});
            x += 12;
            return true;
        },
        kRuns);
    const double apply = bench::BestSeconds(
        [&] {
            tool->ApplyStroke();
            return true;
        },
        kRuns);
    std::string label = std::string(name) + " segment, size " + std::to_string(size);
    Row(label.c_str(), Ms(whole), copyMs);
    label = "  of which " + std::string(name) + " ApplyStroke";
    Row(label.c_str(), Ms(apply), copyMs);
    if (size == 100)
        *at100 = std::max(*at100, Ms(whole));
}

}  // namespace

int main() {
    CZKDoc doc;
    if (!MakeDocument(&doc)) {
        std::printf("the layer could not be made\n");
        return 1;
    }
    CZKLayer* layer = doc.layers[0];
    CSEditView view;  // never shown: DocumentChanged only marks the document
    view.m_pDoc = &doc;

    OwnedBitmap64 copy;
    copy.CopyFrom(&layer->pixels);
    const double copyMs = Ms(bench::BestSeconds([&] { return copy.CopyFrom(&layer->pixels) != 0; }, kRuns));
    std::printf("retouch tools on a %u x %u layer\n\n", kWidth, kHeight);
    Row("plain copy of the layer", copyMs, copyMs);

    // --- previews ---
    double segmentAt100 = 0;
    for (const int32_t size : {100, 500}) {
        CCameraTool camera;
        camera.m_offset = plat::Point{-300, -40};
        CRedeyeTool redeye;
        if (!Prepare(&camera, &view, &doc, size) || !Prepare(&redeye, &view, &doc, size))
            return 1;
        SegmentRows("camera", &camera, size, copyMs, &segmentAt100);
        SegmentRows("red-eye preview", &redeye, size, copyMs, &segmentAt100);
    }

    theAlgorithmThread.CreateThread();
    bench::ListenForCompletion();
    const std::u16string historyPath = plat::FromUtf8("/tmp/orbisca_bench_retouch_" + std::to_string(getpid()));
    {
        plat::CFile file;
        if (!file.Open(historyPath.c_str(), plat::CFile::modeCreate | plat::CFile::modeReadWrite))
            return 1;
    }
    CUndoHistory history;
    history.document = &doc;
    plat::StrCopy(history.historyPath, kHistoryPathLength, historyPath.c_str());
    history.AddHistoryStep(kStepDocument, -1, u"Open", 0, 0, nullptr, 0);  // the first step is a snapshot

    auto stepMs = [&](const CPaintTool& tool, uint16_t value) {
        const HistoryRect r{tool.m_stroke.left, tool.m_stroke.top, tool.m_stroke.right, tool.m_stroke.bottom};
        return Ms(bench::BestSeconds(
            [&] { return history.AddHistoryStep(kStepLayerRect, 0, u"Temp painting", 0, value, &r, sizeof r) == 1; },
            kRuns));
    };

    // --- the end of a pupil-sized red-eye stroke ---
    std::printf("\n");
    CRedeyeTool redeye;
    if (!Prepare(&redeye, &view, &doc, 30))
        return 1;
    redeye.PaintSegment(plat::Point{3000, 2000}, plat::Point{3004, 2001});
    OwnedPlane8 layerMask;
    const double redeyeCut =
        Ms(bench::BestSeconds([&] { return CutMaskToLayer(layer, &layerMask, &redeye.m_mask); }, kRuns));
    const double redeyeCopies = Ms(bench::BestSeconds(
        [&] {
            retouch::RestoreBeforeStroke(layer, &redeye.m_before);
            return true;
        },
        kRuns));
    double redeyeRun = 1e300;
    for (int i = 0; i < 3; ++i) {
        OwnedBitmap64 work;
        const Plane8* block = &layerMask;
        CRedEye op;
        double seconds = 0;
        if (bench::RunOnAlgorithmThread(&op, &redeye.m_before, &work, &block, &seconds) != 1) {
            std::printf("the red-eye run failed\n");
            return 1;
        }
        redeyeRun = std::min(redeyeRun, Ms(seconds));
    }
    const double redeyeTake = Ms(bench::BestSeconds(
        [&] {
            std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
            retouch::SwapPixels(&layer->pixels, &redeye.m_before);
            retouch::SwapPixels(&layer->pixels, &redeye.m_before);
            return true;
        },
        kRuns)) / 2;
    const double redeyeStep = stepMs(redeye, 9);
    const double redeyeTotal = redeyeCut + redeyeCopies + redeyeRun + redeyeTake + redeyeStep;
    Row("red-eye end: mask cut", redeyeCut, copyMs);
    Row("red-eye end: before-image put back", redeyeCopies, copyMs);
    Row("red-eye end: CRedEye (with its copy)", redeyeRun, copyMs);
    Row("red-eye end: result taken", redeyeTake, copyMs);
    Row("red-eye end: history step", redeyeStep, copyMs);
    Row("red-eye end: total", redeyeTotal, copyMs);

    // --- the end of a 200 x 200 repair stroke at size 16 ---
    std::printf("\n");
    CRepairTool repair;
    if (!Prepare(&repair, &view, &doc, 16))
        return 1;
    for (int32_t y = 1000; y < 1200; y += 10)
        repair.PaintSegment(plat::Point{2000, y}, plat::Point{2200, y});
    const double repairCut =
        Ms(bench::BestSeconds([&] { return CutMaskToLayer(layer, &layerMask, &repair.m_mask); }, kRuns));
    double repairRun = 0;
    {
        OwnedBitmap64 work;
        InpaintingParams params;
        params.mask = &layerMask;
        params.patchSize = 16;
        params.reserved = 1;
        CImageInpainting op;
        double seconds = 0;
        if (bench::RunOnAlgorithmThread(&op, &repair.m_before, &work, &params, &seconds) != 1) {
            std::printf("the repair run failed\n");
            return 1;
        }
        repairRun = Ms(seconds);
    }
    const double repairStep = stepMs(repair, 8);
    const double repairOwn = repairCut + redeyeTake + repairStep;
    Row("repair end: mask cut", repairCut, copyMs);
    Row("repair end: CImageInpainting::Run", repairRun, copyMs);
    Row("repair end: result taken", redeyeTake, copyMs);
    Row("repair end: history step", repairStep, copyMs);
    Row("repair end: own share (all but the run)", repairOwn, copyMs);

    plat::RemoveFile(historyPath);
    std::printf("\ngoals:\n");
    std::printf("  preview segment at size 100 <= 4 ms:      %s (%.2f ms)\n", segmentAt100 <= 4 ? "met" : "MISSED",
                segmentAt100);
    std::printf("  red-eye end <= 8 plain copies:            %s (%.2f)\n", redeyeTotal <= 8 * copyMs ? "met" : "MISSED",
                redeyeTotal / copyMs);
    std::printf("  repair own share <= 4 plain copies:       %s (%.2f)\n", repairOwn <= 4 * copyMs ? "met" : "MISSED",
                repairOwn / copyMs);
    theAlgorithmThread.Shutdown();
    return 0;
}
