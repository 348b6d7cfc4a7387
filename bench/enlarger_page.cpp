// The enlarger page's preview on a 12-megapixel photo in a 1600 x 1000 view
// at two times, on the headless window: for each method, the time from a
// navigator jump until the preview is on the screen, beside the bare
// enlargement of the same area on the algorithm thread in the same run. The
// page's share (cut, hand-over, conversion, composition) is the difference.
// Then the frame time of the directly sampled view while panning.
//
// Measured (Release, 8 processors shared with other builds: load average 23
// to 26, so the columns vary by tens of percent from run to run):
//   method                  jump->shown       engine   page share
//   guided network          418-494 ms    435-479 ms   -4 .. +3 %
//   plain network           200-215 ms    162-191 ms   +5 .. +33 %
//   three-times enlarger    458-554 ms    374-537 ms  -15 .. +48 %
//   bicubic                   58-63 ms      54-60 ms   -4 .. +17 %
//   panning frame: median 12.5-16.8 ms, of which the view's drawing 5.3 ms
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISCA_BENCH=ON
//   cmake --build build/bench --target bench_enlarger_page orbisca_program_data
//   build/bench/bench_enlarger_page
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/HeadlessHost.h"
#include "bench/PhotoPicture.h"
#include "engine/AlgorithmThread.h"
#include "enlarger/EnlargerPage.h"
#include "enlarger/OptionPage.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Layer.h"
#include "platform/Window.h"
#include "ui/AnimationSetting.h"
#include "ui/RenderWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

using Host = bench::HeadlessHost;

// Renders and takes messages until the page's preview has ended and is shown.
void WaitForPreview(Host& host, CEnlargerPage& page) {
    for (;;) {
        theAlgorithmThread.WaitWhileBusy(2);
        host.Pump();
        if (!theAlgorithmThread.m_bBusy && !page.m_bRunning && !page.m_bRestartPending)
            break;
    }
    host.Pump();  // the shown result composed onto the screen
}

const char* const kMethodNames[] = {"guided network", "plain network", "three-times enlarger", "bicubic"};

}  // namespace

int main() {
    setenv("ORBISCA_DPI", "96", 1);
    SetAnimationSetting(0);
    Host host;
    plat::WindowOptions windowOptions;
    windowOptions.width = 1850;
    windowOptions.height = 1060;
    if (!host.Open(windowOptions, plat::Rect{0, 0, 1850, 1060}) || theAlgorithmThread.CreateThread() != 1) {
        std::fprintf(stderr, "the window or the algorithm thread cannot be made\n");
        return 1;
    }
    host.Pump();

    OwnedBitmap32 photo8;
    OwnedBitmap64 photo;
    if (!bench::MakePhoto(&photo8, 4000, 3000) || !photo.FromBitmap32(&photo8, kColourModeSrgb))
        return 1;
    auto page = std::make_unique<CEnlargerPage>(u"photo");
    page->m_doc.AddLayer(&photo, u"", -1);
    const auto created0 = Clock::now();
    if (!page->Create(nullptr, host.window.get(), 7, plat::Rect{0, 40, 1850, 1050}, 1)) {
        std::fprintf(stderr, "the page cannot be made (models next to the program?)\n");
        return 1;
    }
    host.window->AddTopLevelSprite(page.get());
    page->SetRect(0, 40, 1850, 1010);
    WaitForPreview(host, *page);
    std::printf("page creation with the guide of 4000 x 3000: %.0f ms\n", Ms(created0, Clock::now()));
    CSFilterPicView& view = page->m_view;
    std::printf("view %d x %d, target 8000 x 6000, %d processors\n", view.m_nViewWidth, view.m_nViewHeight,
                plat::ProcessorCount());
    view.SetTargetSize(8000, 6000);
    WaitForPreview(host, *page);

    std::printf("\n%-22s %12s %12s %12s\n", "method", "jump->shown", "engine", "page share");
    const plat::Rect n = view.m_navigator;
    const plat::Point jumps[] = {{n.left + n.Width() / 4, n.top + n.Height() / 4},
                                 {n.left + 3 * n.Width() / 4, n.top + 3 * n.Height() / 4}};
    for (uint16_t method = 0; method < 4; ++method) {
        page->m_pOptionPage->m_nMethod = method;
        page->m_options.method = method;
        double best = 1e300, engine = 1e300;
        OwnedBitmap64 result;  // reused, as the view reuses its own
        for (int run = 0; run < 4; ++run) {
            const auto t0 = Clock::now();
            view.OnLButtonDown(jumps[run % 2], 0);
            WaitForPreview(host, *page);
            best = std::min(best, Ms(t0, Clock::now()));
            // The same area and block, run bare.
            const auto e0 = Clock::now();
            if (!StartAlgorithm(&page->m_resize, &view.m_previewSource, &result, &page->m_params, 5))
                return 1;
            theAlgorithmThread.WaitWhileBusy();
            engine = std::min(engine, Ms(e0, Clock::now()));
            host.Pump();
        }
        std::printf("%-22s %9.0f ms %9.0f ms %10.1f %%\n", kMethodNames[method], best, engine,
                    100.0 * (best - engine) / engine);
    }

    // Panning: every frame samples the source directly.
    std::vector<double> frames, draws;
    const plat::Point press{view.m_content.left + 800, view.m_content.top + 500};
    view.OnLButtonDown(press, 0);
    for (int i = 1; i <= 60; ++i) {
        view.OnMouseMove(plat::Point{press.x - 4 * i, press.y - 2 * i}, 0);
        const auto f0 = Clock::now();
        host.Pump();
        frames.push_back(Ms(f0, Clock::now()));
        // The view's own drawing of the same frame, without the composition.
        std::lock_guard<plat::CRecursiveLock> frame(host.window->FrameLock());
        view.m_bDirty = 1;
        const auto d0 = Clock::now();
        view.Draw(0);
        draws.push_back(Ms(d0, Clock::now()));
    }
    view.OnLButtonUp(press, 0);
    WaitForPreview(host, *page);
    auto report = [](const char* what, std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double f : v)
            sum += f;
        std::printf("%-44s mean %5.1f ms, median %5.1f ms, max %5.1f ms\n", what, sum / double(v.size()),
                    v[v.size() / 2], v.back());
    };
    std::printf("\n");
    report("panning frame (direct sampling, 1600 x 1000):", frames);
    report("  of which the view's own drawing:", draws);

    page->CanClose();
    host.window->RemoveTopLevelSprite(page.get());
    page->Release(1);
    page.reset();
    theAlgorithmThread.Shutdown();
    return 0;
}
