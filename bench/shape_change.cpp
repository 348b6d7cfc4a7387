// One pointer step of the shape change tool on a 6000 x 4000 (24-megapixel)
// document in a 1600 x 1000 canvas area, at the fit zoom and at zoom 1, with
// the brush Activate sizes (1333 pixels): the mesh push along a step of 8
// display pixels, the warp it starts on the algorithm thread and the store of
// the changed cells into the layer, until the completion is taken. Each run
// is a fresh stroke from the same press (the press itself, a copy of the
// picture, is not timed). Beside it, in the same run, a plain copy of the
// layer's pixels. All threads (wall time), then one thread.
//
// Goal on 8 cores: a step within 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/EditViewHost.h"
#include "bench/PhotoPicture.h"
#include "editor/EditView.h"
#include "editor/ShapeChangeTool.h"
#include "engine/AlgorithmThread.h"
#include "filters/MeshTransform.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "platform/Thread.h"

namespace {

constexpr int kRuns = 7;
constexpr int32_t kStep = 8;  // display pixels

}  // namespace

int main() {
    bench::HeadlessHost host;
    if (!host.Open()) {
        std::fprintf(stderr, "shape_change: no window\n");
        return 1;
    }
    if (!theAlgorithmThread.CreateThread()) {
        std::fprintf(stderr, "shape_change: no algorithm thread\n");
        return 1;
    }
    CSEditView view;
    if (!bench::CreateEditView(host, view)) {
        std::fprintf(stderr, "shape_change: no view\n");
        return 1;
    }
    CZKDoc doc;
    {
        OwnedBitmap32 photo;
        OwnedBitmap64 working;
        if (!bench::MakePhoto(&photo, 6000, 4000) || !working.FromBitmap32(&photo, kColourModeSrgb) ||
            !doc.AddLayer(&working, u"photo", -1)) {
            std::fprintf(stderr, "shape_change: the document could not be made\n");
            return 1;
        }
    }
    view.m_pDoc = &doc;
    view.ZoomToFit();
    const double fit = view.m_dZoom;
    CShapeChangeTool tool;
    tool.m_pView = &view;
    if (tool.Activate() != 1) {
        std::fprintf(stderr, "shape_change: the tool did not start\n");
        return 1;
    }

    // The baseline: a plain copy of the layer's pixels.
    OwnedBitmap64 copy;
    copy.CopyFrom(&doc.layers[0]->pixels);
    const double copyMs = 1e3 * bench::BestSeconds(
                                    [&] {
                                        std::memcpy(copy.pixels, doc.layers[0]->pixels.pixels, copy.byteSize);
                                        return copy.pixels[5] == doc.layers[0]->pixels.pixels[5];
                                    },
                                    kRuns);

    std::printf("shape change, 6000 x 4000, area 1600 x 1000, brush %d, grid spacing %d; best of %d; ms\n",
                tool.m_brush.size, tool.m_nSpacing, kRuns);
    double worst = 0;
    for (int threads : {0, 1}) {
        std::unique_ptr<plat::ParallelismLimit> limit;
        if (threads)
            limit = std::make_unique<plat::ParallelismLimit>(threads);
        std::printf("\n%s\n", threads ? "one thread" : "all threads");
        std::printf("%-44s %10s %10s\n", "", "fit zoom", "zoom 1");
        double ms[2] = {}, warpMs[2] = {};
        for (int k = 0; k < 2; ++k) {
            view.m_dZoom = k == 0 ? fit : 1.0;
            view.ScrollTo(plat::Point{k == 0 ? 0 : 2200, k == 0 ? 0 : 1500});
            const plat::Rect& area = view.m_area.m_area;
            const plat::Point a{(area.right - area.left) / 2, (area.bottom - area.top) / 2};
            const plat::Point b{a.x + kStep, a.y};
            double best = 1e300;
            for (int run = 0; run < kRuns; ++run) {
                tool.OnLButtonDown(1, a);
                const auto t0 = std::chrono::steady_clock::now();
                tool.OnMouseMove(1, a, b);
                tool.FinishWarps(true);
                best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                tool.OnLButtonUp(1, b);
            }
            ms[k] = 1e3 * best;
            // The warp of the step's grid alone, on this thread.
            OwnedBitmap64 target;
            target.CopyFrom(&tool.m_before);
            CMeshTransform warp;
            warp.SetMesh(tool.m_nodes.get(), tool.m_nSpacing, tool.m_nColumns, tool.m_nRows);
            warp.m_pSource = &tool.m_before;
            warp.m_pTarget = &target;
            warpMs[k] = 1e3 * bench::BestSeconds([&] { return warp.Run() == 1; }, kRuns);
        }
        std::printf("%-44s %10.2f %10.2f\n", "pointer step: push, warp, store", ms[0], ms[1]);
        std::printf("%-44s %10.2f %10.2f\n", "  of which the warp alone", warpMs[0], warpMs[1]);
        std::printf("%-44s %10.2f\n", "plain copy of the layer (baseline)", copyMs);
        std::printf("%-44s %10.2f %10.2f\n", "step / copy (ratio)", ms[0] / copyMs, ms[1] / copyMs);
        if (!threads)
            worst = std::max(ms[0], ms[1]);
    }
    std::printf("\ngoal: a step within 50 ms on 8 cores: %.1f %s (%d processors here)\n", worst,
                worst <= 50 ? "met" : "MISSED", plat::ProcessorCount());
    tool.Deactivate();
    view.Release(1);
    theAlgorithmThread.Shutdown();
    return 0;
}
