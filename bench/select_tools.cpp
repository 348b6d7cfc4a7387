// The selection, colour-range and move tools on a 6000 x 4000 (24-megapixel)
// photo-like document: the ellipse mask of a 5000 x 3500 ellipse, the polygon
// mask of a 2000-point freehand path, the add and subtract combines, the
// colour-range mask (hue range, midtones and edges) with its preview image
// (the dialog makes both again every 20 frames while the hue bar moves), and
// one outline move step (the shifted reference mask) with the view's render
// after it in a 1600 x 1000 area at the fitted zoom. Beside them, in the same
// run, a plain fill and copy of a 24-megapixel plane. All threads (wall
// time), then one (its processor time).
//
// Goals on 8 cores: each mask build within 150 ms; a combine within 30 ms;
// the colour-range mask and preview together within 300 ms; an outline move
// step within 40 ms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/EditViewHost.h"
#include "bench/PhotoPicture.h"
#include "editor/ColorRangeTool.h"
#include "editor/EditView.h"
#include "editor/MoveTool.h"
#include "editor/SelectTools.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kRuns = 5;

bool g_threadCpu = false;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Best of the runs in ms: wall time, or the thread's processor time with one thread.
double BestMs(const std::function<bool()>& run) {
    if (!g_threadCpu)
        return 1e3 * bench::BestSeconds(run, kRuns);
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = ThreadCpuSeconds();
        if (!run())
            return -1;
        best = std::min(best, ThreadCpuSeconds() - t0);
    }
    return 1e3 * best;
}

void Print(const char* name, double ms, double goal) {
    if (goal > 0 && !g_threadCpu)
        std::printf("%-52s %9.2f   goal %5.0f %s\n", name, ms, goal, ms <= goal ? "met" : "MISSED");
    else
        std::printf("%-52s %9.2f\n", name, ms);
}

}  // namespace

int main() {
    bench::HeadlessHost host;
    if (!host.Open()) {
        std::fprintf(stderr, "select_tools: no window\n");
        return 1;
    }
    CSEditView view;
    if (!bench::CreateEditView(host, view)) {
        std::fprintf(stderr, "select_tools: no view\n");
        return 1;
    }

    CZKDoc doc;
    OwnedBitmap32 photo;
    OwnedBitmap64 working;
    if (!bench::MakePhoto(&photo, kWidth, kHeight) || !working.FromBitmap32(&photo, kColourModeSrgb) ||
        !doc.AddLayer(&working, u"photo", -1)) {
        std::fprintf(stderr, "select_tools: the document could not be made\n");
        return 1;
    }
    view.m_pDoc = &doc;
    view.ZoomToFit();

    // The freehand path: 2000 points round a wobbling circle.
    std::vector<plat::Point> path;
    for (int i = 0; i < 2000; ++i) {
        const double t = i * 2 * 3.14159265 / 2000, r = 1800 + 150 * std::sin(t * 17);
        path.push_back(plat::Point{int32_t(3000 + r * std::cos(t)), int32_t(2000 + r * std::sin(t))});
    }
    // A soft selection for the combines and the move.
    OwnedPlane8 shape, selection;
    if (!FillEllipseMask(&shape, kWidth, kHeight, 500, 250, 5500, 3750) ||
        !FillEllipseMask(&selection, kWidth, kHeight, 0, 0, 4000, 3000)) {
        std::fprintf(stderr, "select_tools: no masks\n");
        return 1;
    }
    ColorRangeValues values;
    values.hueRange = values.midtone = values.edge = 1;
    values.offset = 20000;
    const int32_t handles[4] = {7712, 15904, 24096, 32288};
    std::copy(std::begin(handles), std::end(handles), values.handles);

    // The plain pass over a plane of the same size.
    OwnedPlane8 a, b;
    a.Create(kWidth, kHeight);
    b.Create(kWidth, kHeight);

    for (int threads : {0, 1}) {
        std::unique_ptr<plat::ParallelismLimit> limit;
        if (threads)
            limit = std::make_unique<plat::ParallelismLimit>(threads);
        g_threadCpu = threads == 1;
        std::printf("\n%s; %u x %u canvas; best of %d; ms\n",
                    threads ? "one thread, its processor time" : "all threads, wall time", kWidth, kHeight, kRuns);
        OwnedPlane8 mask;
        Print("ellipse mask, 5000 x 3500", BestMs([&] {
                  return FillEllipseMask(&mask, kWidth, kHeight, 500, 250, 5500, 3750) == 1;
              }),
              150);
        Print("freehand mask, 2000 points", BestMs([&] { return FillPolygonPoints(path, kWidth, kHeight, &mask) == 1; }),
              150);
        OwnedPlane8 target;
        Print("add combine", BestMs([&] { return target.CopyFrom(&selection) && CombineSelection(&target, shape, 1); }) -
                                 BestMs([&] { return target.CopyFrom(&selection) != 0; }),
              30);
        Print("subtract combine",
              BestMs([&] { return target.CopyFrom(&selection) && CombineSelection(&target, shape, 2); }) -
                  BestMs([&] { return target.CopyFrom(&selection) != 0; }),
              30);
        OwnedBitmap32 preview;
        const double maskMs = BestMs([&] { return BuildColorRangeMask(doc, values, &mask); });
        const double previewMs =
            BestMs([&] { return RenderColorRangePreview(doc, mask, kColorPreviewTransparent, &preview); });
        Print("colour-range mask (hue, midtones, edges)", maskMs, 0);
        Print("colour-range preview image", previewMs, 0);
        Print("colour-range mask and preview", maskMs + previewMs, 300);

        // The outline move: the background with a selection moves its outline.
        doc.selection.CopyFrom(&selection);
        CMoveTool move;
        move.m_pView = &view;
        if (move.Activate() != 1 || move.m_nKind != CMoveTool::kOutline) {
            std::fprintf(stderr, "select_tools: the move tool refused\n");
            return 1;
        }
        int32_t step = 0;
        Print("outline move step with the render", BestMs([&] {
                  ++step;
                  move.MoveOutline(plat::Point{step, step / 2});
                  view.RenderCanvas();
                  return view.m_display.HasPixels();
              }),
              40);
        move.Deactivate();
        ReleasePixels(&doc.selection);

        Print("plain pass: fill a 24-megapixel plane", BestMs([&] {
                  std::memset(a.pixels, 7, size_t(kWidth) * kHeight);
                  return a.pixels[17] == 7;
              }),
              0);
        Print("plain pass: copy a 24-megapixel plane", BestMs([&] {
                  std::memcpy(b.pixels, a.pixels, size_t(kWidth) * kHeight);
                  return b.pixels[17] == 7;
              }),
              0);
    }
    view.Release(1);
    return 0;
}
