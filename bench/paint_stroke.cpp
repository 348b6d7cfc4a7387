// The free paint tool on a 6000 x 4000 (24-megapixel) photo-like layer of a
// document with an undo history in a temporary folder, driven through its
// own slots on an edit view of the headless host at zoom 1: a 400-segment
// curved stroke of 6-pixel steps (an arc of a circle) at sizes 20, 100 and
// 500 (the limit on this canvas; softness 50, opacity 100), painting and
// erasing. Per segment (a move with the button: mask and layer), the mean
// and the worst; the press (before-image copy, mask clear, the first dot);
// the end (the history step), both at their best of five strokes. Then stamped strokes (size 455, softness 100:
// a 1024-pixel tip). Beside them, in the same run, a plain copy of the layer
// as the memory bound.
//
// Goals: a radial segment within 4 ms at size 100 and 16 ms at size 500; the
// press within twice the plain copy.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/EditViewHost.h"
#include "bench/PhotoPicture.h"
#include "editor/DocumentPage.h"
#include "editor/PaintTools.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Layer.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kSegments = 400;
constexpr double kStep = 6.0;

double Ms(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct StrokeTimes {
    double press = 0, mean = 0, worst = 0, end = 0;
};

// One stroke of `segments` moves along an arc of radius 380 around the
// canvas centre, each move about 6 pixels long.
StrokeTimes RunStroke(CFreePaintTool& tool, CSEditView& view, int segments, double startAngle) {
    const double r = 380, cx = kWidth / 2.0, cy = kHeight / 2.0, dAngle = kStep / r;
    const auto at = [&](int i) {
        const double a = startAngle + i * dAngle;
        return view.CanvasToOverlay(plat::Point{int32_t(cx + r * std::cos(a)), int32_t(cy + r * std::sin(a))});
    };
    StrokeTimes t;
    plat::Point last = at(0);
    t.press = Ms([&] { tool.OnLButtonDown(1, last); });
    double sum = 0;
    for (int i = 1; i <= segments; ++i) {
        const plat::Point p = at(i);
        const double ms = Ms([&] { tool.OnMouseMove(1, last, p); });
        sum += ms;
        t.worst = std::max(t.worst, ms);
        last = p;
    }
    t.mean = sum / segments;
    t.end = Ms([&] { tool.OnLButtonUp(1, last); });
    return t;
}

void PrintRow(const char* name, const StrokeTimes& t, double copyMs) {
    std::printf("%-36s %9.2f %9.2f %9.2f %9.2f %9.2f\n", name, t.mean, t.worst, t.press, t.press / copyMs, t.end);
}

}  // namespace

int main() {
    bench::HeadlessHost host;
    if (!host.Open()) {
        std::fprintf(stderr, "paint_stroke: no window\n");
        return 1;
    }
    // The history file and the settings go to a folder of the run's own.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orbisca-paint-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);  // a temporary folder only we enter
    setenv("ORBISCA_TEMP_DIR", folder.c_str(), 1);
    const std::u16string savedStore = plat::UserSettings().Path();
    plat::UserSettings().SetPath(plat::FromUtf8((folder / "settings.conf").string()));

    int code = 0;
    {
        CDocumentPage page(u"bench");
        CSEditView& view = page.m_view;
        OwnedBitmap32 photo;
        OwnedBitmap64 working;
        const char* failed = nullptr;
        if (!bench::MakePhoto(&photo, kWidth, kHeight) || !working.FromBitmap32(&photo, kColourModeSrgb))
            failed = "the photo";
        else if (!page.m_doc.AddLayer(&working, u"photo", -1))
            failed = "the layer";
        else if (!page.StartHistory())
            failed = "the history";
        else if (!bench::CreateEditView(host, view))
            failed = "the view";
        if (failed) {
            std::fprintf(stderr, "paint_stroke: %s could not be made\n", failed);
            return 1;
        }
        host.window->AddTopLevelSprite(&view);
        view.m_dZoom = 1;
        view.ScrollTo(plat::Point{int32_t(kWidth / 2 - 800), int32_t(kHeight / 2 - 500)});

        // The memory bound: the layer copied into a buffer of its size.
        const Bitmap64& layer = page.m_doc.layers[0]->pixels;
        OwnedBitmap64 copy;
        copy.CopyFrom(&layer);
        const double copyMs = 1e3 * bench::BestSeconds([&] { return copy.CopyFrom(&layer) == 1; }, 5);

        CFreePaintTool tool;
        tool.m_pView = &view;
        view.SetCurrentTool(&tool);
        if (tool.Activate() != 1) {
            std::fprintf(stderr, "paint_stroke: the tool refused\n");
            return 1;
        }
        std::printf("free paint on %u x %u, %d segments of %.0f pixels, zoom 1; ms\n", kWidth, kHeight, kSegments,
                    kStep);
        std::printf("%-36s %9s %9s %9s %9s %9s\n", "", "segment", "worst", "press", "/copy", "end");
        double worst100 = 0, worst500 = 0, pressRatio = 0;
        double angle = 0;
        for (const uint32_t erase : {0u, 1u}) {
            for (const int32_t size : {20, 100, 500}) {
                tool.m_bErase = erase;
                tool.m_brush.size = size;
                tool.m_brush.softness = 50;
                tool.m_brush.opacity = 100;
                tool.m_brush.BuildTip();
                StrokeTimes t = RunStroke(tool, view, kSegments, angle += 0.3);
                // The press and the end at their best of a few short strokes.
                for (int k = 0; k < 4; ++k) {
                    const StrokeTimes s = RunStroke(tool, view, 2, angle += 0.3);
                    t.press = std::min(t.press, s.press);
                    t.end = std::min(t.end, s.end);
                }
                char name[64];
                std::snprintf(name, sizeof name, "%s, size %d (tip %u)", erase ? "erase" : "paint", size,
                              tool.m_brush.tip.width);
                PrintRow(name, t, copyMs);
                if (size == 100)
                    worst100 = std::max(worst100, t.mean);
                if (size == 500)
                    worst500 = std::max(worst500, t.mean);
                pressRatio = std::max(pressRatio, t.press / copyMs);
            }
        }
        // Stamped: each segment lays the whole 1024-pixel tip at every pixel step.
        for (const uint32_t erase : {0u, 1u}) {
            tool.m_bErase = erase;
            tool.m_brush.size = 455;
            tool.m_brush.softness = 100;
            tool.m_brush.BuildTip();
            const StrokeTimes t = RunStroke(tool, view, 40, angle += 0.3);
            char name[64];
            std::snprintf(name, sizeof name, "%s, stamped 455 (tip %u), 40 seg.", erase ? "erase" : "paint",
                          tool.m_brush.tip.width);
            PrintRow(name, t, copyMs);
        }
        std::printf("%-36s %9.2f\n", "plain copy of the layer (bound)", copyMs);
        const double deactivateMs = Ms([&] { tool.Deactivate(); });
        std::printf("%-36s %9.2f\n", "deactivation after stamped strokes", deactivateMs);
        view.SetCurrentTool(nullptr);
        std::printf("\ngoals: segment at 100 %.2f <= 4 %s; at 500 %.2f <= 16 %s; press %.2f x copy <= 2 %s\n",
                    worst100, worst100 <= 4 ? "met" : "MISSED", worst500, worst500 <= 16 ? "met" : "MISSED",
                    pressRatio, pressRatio <= 2 ? "met" : "MISSED");
        view.Detach();
        view.Release(1);
    }
    plat::UserSettings().SetPath(savedStore);
    std::filesystem::remove_all(folder);
    return code;
}
