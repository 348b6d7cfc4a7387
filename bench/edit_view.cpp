// The edit view's render of a 6000 x 4000 (24-megapixel) document of three
// layers (one translucent, one blended with multiply) under a full-canvas soft
// selection, in a 1600 x 1000 canvas area of a view on the headless host:
// RenderCanvas with the outline, badge and thumbnail at zooms 1/8 to 4, one
// 64-pixel scroll step, and a 6-megapixel document at zooms 1 and above (the
// cost follows the view, not the document). Beside them, in the same run, a
// plain copy of a display image of the area's size. All threads (wall time),
// then one (its processor time, which a busy machine does not inflate).
//
// Goals on 8 cores: one layer within 16 ms, three within 30 ms at every zoom;
// the outline and badge add at most 5 ms; the 6-megapixel times within 20 %
// of the 24-megapixel ones at zooms 1 and above.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/EditViewHost.h"
#include "bench/PhotoPicture.h"
#include "editor/EditView.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "platform/Thread.h"

namespace {

constexpr int kRuns = 7;
constexpr double kZooms[] = {0.125, 0.25, 0.5, 1, 2, 4};

bool MakeDocument(CZKDoc* doc, uint32_t w, uint32_t h, int layers) {
    OwnedBitmap32 photo;
    OwnedBitmap64 working;
    if (!bench::MakePhoto(&photo, w, h) || !working.FromBitmap32(&photo, kColourModeSrgb))
        return false;
    for (int i = 0; i < layers; ++i)
        if (!doc->AddLayer(&working, u"layer", -1))
            return false;
    if (layers >= 2)
        doc->layers[1]->opacity = 140;
    if (layers >= 3) {
        doc->layers[2]->blend = kBlendMultiply;
        doc->layers[2]->opacity = 200;
    }
    return true;
}

// A soft selection over the whole canvas: highest in the middle, fading out.
bool SelectSoftly(CZKDoc* doc) {
    Plane8& mask = doc->selection;
    if (!mask.Create(doc->width, doc->height))
        return false;
    const double cx = doc->width / 2.0, cy = doc->height / 2.0;
    for (uint32_t y = 0; y < doc->height; ++y) {
        uint8_t* row = mask.Row(y);
        for (uint32_t x = 0; x < doc->width; ++x) {
            const double d = std::hypot((x - cx) / cx, (y - cy) / cy);
            row[x] = uint8_t(std::max(1.0, 255.0 * (1.0 - std::min(1.0, d * 0.8))));
        }
    }
    return true;
}

// Best processor time of the calling thread over the runs, in seconds: with
// one thread it is the render's own cost even on a machine that keeps the
// thread waiting.
double BestThreadCpuSeconds(const std::function<bool()>& run, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        if (!run())
            return -1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        best = std::min(best, double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9);
    }
    return best;
}

bool g_threadCpu = false;  // time rows by the thread's processor time (one thread)

double Best(const std::function<bool()>& run, int runs) {
    return g_threadCpu ? BestThreadCpuSeconds(run, runs) : bench::BestSeconds(run, runs);
}

struct Row {
    double ms[std::size(kZooms)] = {};
};

// RenderCanvas at each zoom, the view centred on the canvas.
Row RenderTimes(CSEditView& view, CZKDoc& doc) {
    Row row;
    view.m_pDoc = &doc;
    for (size_t i = 0; i < std::size(kZooms); ++i) {
        const double z = kZooms[i];
        view.m_dZoom = z;
        view.ScrollTo(plat::Point{int32_t(doc.width / 2 - 800 / z), int32_t(doc.height / 2 - 500 / z)});
        row.ms[i] = 1e3 * Best(
                              [&] {
                                  view.RenderCanvas();
                                  return view.m_display.HasPixels();
                              },
                              kRuns);
    }
    return row;
}

void PrintRow(const char* name, const Row& row) {
    std::printf("%-34s", name);
    for (double ms : row.ms)
        std::printf(" %8.2f", ms);
    std::printf("\n");
}

}  // namespace

int main() {
    bench::HeadlessHost host;
    if (!host.Open()) {
        std::fprintf(stderr, "edit_view: no window\n");
        return 1;
    }
    CSEditView view;
    if (!bench::CreateEditView(host, view)) {
        std::fprintf(stderr, "edit_view: no view\n");
        return 1;
    }

    CZKDoc one, three, small, plain;
    if (!MakeDocument(&one, 6000, 4000, 1) || !MakeDocument(&three, 6000, 4000, 3) ||
        !MakeDocument(&small, 3000, 2000, 3) || !MakeDocument(&plain, 6000, 4000, 3) || !SelectSoftly(&one) ||
        !SelectSoftly(&three) || !SelectSoftly(&small)) {
        std::fprintf(stderr, "edit_view: the documents could not be made\n");
        return 1;
    }

    // The baseline: a plain copy of a display image of the area's size.
    OwnedBitmap32 a, b;
    a.Create(1600, 1000);
    b.Create(1600, 1000);
    std::memset(a.pixels, 7, a.byteSize);
    const double copyMs = 1e3 * bench::BestSeconds(
                                    [&] {
                                        std::memcpy(b.pixels, a.pixels, a.byteSize);
                                        return b.pixels[17] == 7;
                                    },
                                    kRuns * 3);

    for (int threads : {0, 1}) {
        std::unique_ptr<plat::ParallelismLimit> limit;
        if (threads)
            limit = std::make_unique<plat::ParallelismLimit>(threads);
        g_threadCpu = threads == 1;
        std::printf("\n%s; area 1600 x 1000; best of %d; ms\n",
                    threads ? "one thread, its processor time" : "all threads, wall time", kRuns);
        std::printf("%-34s", "zoom");
        for (double z : kZooms)
            std::printf(" %8.3f", z);
        std::printf("\n");
        const Row r1 = RenderTimes(view, one), r3 = RenderTimes(view, three), rp = RenderTimes(view, plain),
                  rs = RenderTimes(view, small);
        PrintRow("24 MP, 1 layer, selection", r1);
        PrintRow("24 MP, 3 layers, selection", r3);
        PrintRow("24 MP, 3 layers, no selection", rp);
        PrintRow("6 MP, 3 layers, selection", rs);
        Row extra, ratio;
        for (size_t i = 0; i < std::size(kZooms); ++i) {
            extra.ms[i] = r3.ms[i] - rp.ms[i];
            ratio.ms[i] = rs.ms[i] / r3.ms[i];
        }
        PrintRow("outline and badge (difference)", extra);
        PrintRow("6 MP / 24 MP (ratio)", ratio);

        // One 64-pixel scroll step at zoom 1, render included.
        view.m_pDoc = &three;
        view.m_dZoom = 1;
        view.ScrollTo(plat::Point{0, 1000});
        int32_t x = 0;
        const double scrollMs = 1e3 * Best(
                                          [&] {
                                              x += 64;
                                              view.ScrollTo(plat::Point{x, 1000});
                                              return view.m_area.m_visible.left == x;
                                          },
                                          kRuns);
        std::printf("%-34s %8.2f\n", "scroll step of 64 pixels, zoom 1", scrollMs);
        std::printf("%-34s %8.3f\n", "plain copy of the display (baseline)", copyMs);
        if (!threads) {
            double worst1 = 0, worst3 = 0, worstExtra = 0, worstRatio = 0;
            for (size_t i = 0; i < std::size(kZooms); ++i) {
                worst1 = std::max(worst1, r1.ms[i]);
                worst3 = std::max(worst3, r3.ms[i]);
                worstExtra = std::max(worstExtra, extra.ms[i]);
                if (kZooms[i] >= 1)
                    worstRatio = std::max(worstRatio, std::fabs(ratio.ms[i] - 1));
            }
            std::printf("goals: 1 layer %.1f <= 16 %s; 3 layers %.1f <= 30 %s; outline and badge %.1f <= 5 %s; "
                        "6 MP within %.0f %% <= 20 %% %s\n",
                        worst1, worst1 <= 16 ? "met" : "MISSED", worst3, worst3 <= 30 ? "met" : "MISSED", worstExtra,
                        worstExtra <= 5 ? "met" : "MISSED", 100 * worstRatio, worstRatio <= 0.2 ? "met" : "MISSED");
        }
    }
    view.Release(1);
    return 0;
}
