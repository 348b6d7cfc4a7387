// The crop and transform tools on a 6000 x 4000 (24-megapixel) document in a
// 1600 x 1000 canvas area, at the fit zoom and at zoom 1:
// - crop pointer steps that push a corner 2000 pixels past the canvas edge,
//   without the ratio lock (the clamped pointer is accepted) and with a 1:1
//   lock (it is not), and one that pushes the whole frame against the edge;
//   beside each, the scan of the whole box between the last point and the
//   pointer that tries every point by storing the frame;
// - one crop DrawOverlay with shading, thirds and golden marks;
// - a transform preview of a 12-megapixel added layer (sample step 4 at the
//   fit zoom, 2 at zoom 1), its final render once, and a plain copy of the
//   layer in the same run.
// All threads (wall time), then one (its processor time).
//
// Goals on 8 cores: the unlocked corner push within 2 ms however far the
// jump; the other pushes no slower than the box scan; the overlay within
// 8 ms; the preview within 40 ms at the fit zoom and 150 ms at zoom 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "bench/EditViewHost.h"
#include "bench/PhotoPicture.h"
#include "editor/CropTools.h"
#include "editor/EditView.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "platform/Thread.h"

namespace {

constexpr int kRuns = 7;

bool g_threadCpu = false;

double BestMs(const std::function<bool()>& run, int runs = kRuns) {
    if (!g_threadCpu)
        return 1e3 * bench::BestSeconds(run, runs);
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        if (!run())
            return -1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        best = std::min(best, 1e3 * (double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9));
    }
    return best;
}

bool MakeLayerPicture(OwnedBitmap64* working, uint32_t w, uint32_t h) {
    OwnedBitmap32 photo;
    return bench::MakePhoto(&photo, w, h) && working->FromBitmap32(&photo, kColourModeSrgb);
}

// One pointer step of a crop drag as the tool makes it, from a fresh frame.
struct PushCase {
    const char* name;
    int32_t part;
    double ratio;  // 0: no lock
    plat::Point grip, to;
};

void SetFrame(CCropTool& tool, double ratio) {
    tool.m_bRatioLock = 0;
    tool.m_frame.angle = 0;
    tool.m_nHitPart = CCropTool::kPartNew;
    tool.SetFrame({1000, 1000}, {3000, 2500}, false, 0, 0);
    tool.m_bFrameShown = 1;
    if (ratio > 0) {
        tool.m_bRatioLock = 1;
        tool.m_dRatio = ratio;
    }
}

void Press(CCropTool& tool, const PushCase& c) {
    tool.m_nHitPart = c.part;
    tool.m_press = c.grip;
    tool.m_dPressAngle = 0;
    std::copy(tool.m_frame.corners, tool.m_frame.corners + 4, tool.m_pressCorners);
    tool.m_bDragging = 1;
    tool.m_nLastPart = CCropTool::kPartNone;
}

// The step through the tool: the ring search, one stored frame.
double ToolStep(CCropTool& tool, CSEditView& view, const PushCase& c, plat::Point* result) {
    const double ms = BestMs([&] {
        SetFrame(tool, c.ratio);
        Press(tool, c);
        tool.OnMouseMove(1, view.CanvasToOverlay(c.grip), view.CanvasToOverlay(c.to));
        return true;
    });
    *result = tool.m_frame.corners[CCropTool::kBR];
    return ms;
}

// The box scan: every point of the box tried by storing the frame, the nearest
// accepted one kept and stored again at the end.
double BoxScan(CCropTool& tool, const CSEditView& view, const CZKDoc& doc, const PushCase& c) {
    return BestMs([&] {
        SetFrame(tool, c.ratio);
        Press(tool, c);
        // The points as the pointer brings them, through the overlay.
        const plat::Point grip = view.ViewToCanvas(view.CanvasToOverlay(c.grip));
        const plat::Point to = view.ViewToCanvas(view.CanvasToOverlay(c.to));
        const int32_t w = int32_t(doc.width) - 1, h = int32_t(doc.height) - 1;
        const plat::Point s{std::clamp(grip.x, 0, w), std::clamp(grip.y, 0, h)};
        const plat::Point b{std::clamp(to.x, 0, w), std::clamp(to.y, 0, h)};
        int64_t best = -1;
        plat::Point kept = s;
        for (int32_t y = std::min(s.y, b.y); y <= std::max(s.y, b.y); ++y)
            for (int32_t x = std::min(s.x, b.x); x <= std::max(s.x, b.x); ++x)
                if (tool.DragTo({x, y})) {
                    const int64_t d = std::abs(y - b.y) + std::abs(x - b.x);
                    if (best < 0 || d < best) {
                        best = d;
                        kept = {x, y};
                    }
                }
        tool.DragTo(kept);
        return true;
    }, 1);
}

}  // namespace

int main() {
    bench::HeadlessHost host;
    if (!host.Open()) {
        std::fprintf(stderr, "crop_tools: no window\n");
        return 1;
    }
    CSEditView view;
    if (!bench::CreateEditView(host, view)) {
        std::fprintf(stderr, "crop_tools: no view\n");
        return 1;
    }
    CZKDoc doc;
    OwnedBitmap64 base, added;
    if (!MakeLayerPicture(&base, 6000, 4000) || !doc.AddLayer(&base, u"photo", -1) ||
        !MakeLayerPicture(&added, 4243, 2828) || !doc.AddLayer(&added, u"added", -1)) {
        std::fprintf(stderr, "crop_tools: the document could not be made\n");
        return 1;
    }
    view.m_pDoc = &doc;

    CCropTool crop;
    crop.m_pView = &view;
    // The crop tool's rotation part needs one layer; the pushes do not turn.
    crop.Activate();
    OwnedBitmap32 button;
    button.Create(24, 24);
    for (int i = 0; i < 3; ++i)
        crop.m_images.AppendCopy(&button);
    CTransTool trans;
    trans.m_pView = &view;

    const PushCase pushes[] = {
        {"corner push, no lock", CCropTool::kPartBottomRight, 0, {3000, 2500}, {8000, 3000}},
        {"corner push, 1:1 lock", CCropTool::kPartBottomRight, 1.0, {3000, 2500}, {8000, 3000}},
        {"frame push", CCropTool::kPartMove, 0, {2000, 1750}, {7000, 1750}},
    };
    OwnedBitmap32 overlay;
    overlay.Create(1600, 1000);
    const double fit = 0.25;

    for (int threads : {0, 1}) {
        std::unique_ptr<plat::ParallelismLimit> limit;
        if (threads)
            limit = std::make_unique<plat::ParallelismLimit>(threads);
        g_threadCpu = threads == 1;
        std::printf("\n%s; 6000 x 4000 in a 1600 x 1000 area; best of %d; ms\n",
                    threads ? "one thread, its processor time" : "all threads, wall time", kRuns);
        std::printf("%-40s %10s %10s\n", "zoom", "fit 0.25", "1");
        double worstUnlocked = 0, worstOverlay = 0, previewFit = 0, previewOne = 0;
        bool pushesKept = true;
        double tool[3][2] = {}, scan[3][2] = {}, draw[2] = {}, preview[2] = {};
        for (int z = 0; z < 2; ++z) {
            view.m_dZoom = z ? 1.0 : fit;
            view.ScrollTo(plat::Point{z ? 2200 : 0, z ? 1500 : 0});
            for (size_t i = 0; i < std::size(pushes); ++i) {
                plat::Point a, b;
                tool[i][z] = ToolStep(crop, view, pushes[i], &a);
                scan[i][z] = BoxScan(crop, view, doc, pushes[i]);
                b = crop.m_frame.corners[CCropTool::kBR];
                pushesKept = pushesKept && a.x == b.x && a.y == b.y;
            }
            SetFrame(crop, 0);
            crop.m_nHitPart = CCropTool::kPartNone;
            crop.m_bDragging = 0;
            draw[z] = BestMs([&] {
                crop.DrawOverlay(&overlay);
                return true;
            });
            // The transform preview: the added layer with its corner pulled out.
            doc.SelectLayer(1);
            if (trans.Activate() != 1) {
                std::fprintf(stderr, "crop_tools: the transform tool refused\n");
                return 1;
            }
            view.m_dZoom = z ? 1.0 : fit;
            trans.m_bRatioLock = 0;
            trans.m_nHitPart = CCropTool::kPartBottomRight;
            const plat::Point br = trans.m_frame.corners[CCropTool::kBR];
            trans.DragTo({br.x + 300, br.y + 150});
            preview[z] = BestMs([&] { return trans.RenderTransform(false); });
            trans.m_initial[0] = trans.m_initial[1] = plat::Point{};
            trans.Deactivate();
            trans.RestoreLayer();
        }
        for (size_t i = 0; i < std::size(pushes); ++i) {
            std::printf("%-40s %10.3f %10.3f\n", pushes[i].name, tool[i][0], tool[i][1]);
            char name[64];
            std::snprintf(name, sizeof name, "  box scan of the same step");
            std::printf("%-40s %10.3f %10.3f\n", name, scan[i][0], scan[i][1]);
        }
        std::printf("%-40s %10.3f %10.3f\n", "crop overlay, shading and guides", draw[0], draw[1]);
        std::printf("%-40s %10.3f %10.3f\n", "transform preview, 12 MP layer", preview[0], preview[1]);
        worstUnlocked = std::max(tool[0][0], tool[0][1]);
        worstOverlay = std::max(draw[0], draw[1]);
        previewFit = preview[0];
        previewOne = preview[1];

        // The final render once, on this thread as the algorithm thread runs it.
        CShapeTransform op;
        ShapeTransformParams params = trans.m_params;
        params.sampleStep = 1;
        OwnedBitmap64 target;
        const double finalMs = BestMs([&] { return op.Transform(&added, &target, &params) != 0; }, 1);
        OwnedBitmap64 copy;
        const double copyMs = BestMs([&] { return copy.CopyFrom(&added) != 0; });
        std::printf("%-40s %10.1f\n", "transform final render, 12 MP", finalMs);
        std::printf("%-40s %10.3f\n", "plain copy of the 12 MP layer", copyMs);
        if (!threads) {
            bool slower = false;
            for (int i = 1; i < 3; ++i)
                for (int z = 0; z < 2; ++z)
                    slower = slower || tool[i][z] > scan[i][z];
            std::printf("goals: unlocked push %.2f <= 2 %s; other pushes no slower than the scan %s; "
                        "overlay %.2f <= 8 %s; preview %.1f <= 40 %s (fit), %.1f <= 150 %s (zoom 1); "
                        "same frames as the scan %s\n",
                        worstUnlocked, worstUnlocked <= 2 ? "met" : "MISSED", slower ? "MISSED" : "met", worstOverlay,
                        worstOverlay <= 8 ? "met" : "MISSED", previewFit, previewFit <= 40 ? "met" : "MISSED",
                        previewOne, previewOne <= 150 ? "met" : "MISSED", pushesKept ? "yes" : "NO");
        }
    }
    view.Release(1);
    return 0;
}
