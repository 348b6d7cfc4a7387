// Frame time of the render window on the headless backend: a 1920 x 1080
// window with its frame, ten buttons whose hover level keeps moving, a
// 200 x 200 busy indicator and a fade over 800 x 600 that restarts when it
// ends, at scale factors 1 and 2. The baseline is a plain copy of the
// window's screen buffer, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/Window.h"
#include "ui/Effects.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Button.h"
#include "ui/controls/Progress.h"

namespace {

constexpr int kFrames = 300;

class CPage : public CMessageSprite {
public:
    CPage() { m_nFlags = SF_INPUT; }
    bool Draw(uint32_t) override {
        if (!m_bDirty.load() || !m_backBuffer.HasPixels())
            return false;
        std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, 0xFF282828u);
        MarkAllDirty();
        return true;
    }
};

struct Result {
    double meanMs = 0, maxMs = 0, cpuMs = 0, copyMs = 0;
};

// Processor time of the whole process (every thread), in milliseconds: what a
// frame costs even when a shared machine keeps it waiting.
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool HasFade(CRenderWindow& window) {
    for (CSprite* s : window.TopLevelSprites())
        if (dynamic_cast<CSFadeEffect*>(s))
            return true;
    return false;
}

bool Run(const char* dpi, bool fade, Result& result) {
    setenv("ORBISCA_DPI", dpi, 1);
    plat::HeadlessOptions options;
    options.workArea = plat::Rect{0, 0, 1920, 1080};
    auto wnd = std::make_unique<plat::CHeadlessWindow>(options);
    auto window = std::make_unique<CRenderWindow>();
    window->SetRenderThreadEnabled(false);
    if (!window->Create(wnd.get(), CRenderWindow::DefaultWindowOptions()))
        return false;
    window->SetReady(true);
    window->RenderFrame(wnd->Now());
    const plat::Point size = window->LogicalSize();

    CPage page;
    if (!page.Create(nullptr, window.get(), 1, plat::Rect{8, 40, size.x - 8, size.y - 8}, 1))
        return false;
    window->AddTopLevelSprite(&page);
    std::vector<std::unique_ptr<CSButton>> buttons;
    for (int i = 0; i < 10; ++i) {
        auto b = std::make_unique<CSButton>();
        const int32_t x = 20 + (i % 5) * 130, y = 20 + (i / 5) * 44;
        if (!b->Create(&page, nullptr, 100 + i, plat::Rect{x, y, x + 120, y + 32}, 0, u"Enlarge", nullptr, 0))
            return false;
        page.AddChild(b.get());
        buttons.push_back(std::move(b));
    }
    CSProgress spinner;
    if (!spinner.Create(&page, nullptr, 200, plat::Rect{700, 20, 900, 220}, 0))
        return false;
    page.AddChild(&spinner);
    spinner.SetPercent(42);

    std::vector<double> times;
    const double cpu0 = ProcessCpuMs();
    for (int frame = 0; frame < kFrames; ++frame) {
        // The mouse sweeps over the buttons: each rises for six frames and falls for six.
        for (auto& b : buttons)
            b->m_bHovered = (frame / 6) % 2 == 0 ? 1 : 0;
        if (fade && !HasFade(*window))
            window->StartFadeOut(plat::Rect{100, 200, 900, 800}, nullptr);
        wnd->AdvanceTime(CRenderWindow::kFrameMs);
        const auto t0 = std::chrono::steady_clock::now();
        window->RenderFrame(wnd->Now());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        wnd->DispatchPending();
    }
    result.cpuMs = (ProcessCpuMs() - cpu0) / kFrames;
    double sum = 0;
    for (double t : times)
        sum += t;
    result.meanMs = sum / double(times.size());
    result.maxMs = *std::max_element(times.begin(), times.end());

    // Baseline: one copy of the whole screen buffer, best of 20.
    const plat::Point client = wnd->ClientSize();
    std::vector<uint32_t> from(size_t(client.x) * size_t(client.y), 0x12345678u), to(from.size());
    double best = 1e300;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), from.size() * 4);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        from[size_t(i)] = to[size_t(i) + 1];
    }
    result.copyMs = best;

    page.Detach();
    page.Release(0);
    window.reset();
    return true;
}

}  // namespace

int main() {
    std::printf("ui_frame: 1920 x 1080, frame + 10 hovering buttons + 200 x 200 spinner + fade 800 x 600, %d frames\n",
                kFrames);
    std::printf("%-14s %10s %10s %10s %14s %12s %8s\n", "factor", "mean ms", "max ms", "cpu ms", "buffer copy ms",
                "mean/copy", "<30 ms");
    int status = 0;
    for (const bool fade : {true, false}) {
        for (const char* dpi : {"96", "192"}) {
            Result r;
            if (!Run(dpi, fade, r)) {
                std::printf("%-14s failed to set up\n", dpi);
                return 1;
            }
            const bool under = r.maxMs < 30.0;
            char label[32];
            std::snprintf(label, sizeof label, "%s%s", std::strcmp(dpi, "96") == 0 ? "1" : "2",
                          fade ? "" : " (no fade)");
            std::printf("%-14s %10.2f %10.2f %10.2f %14.3f %12.1f %8s\n", label, r.meanMs, r.maxMs, r.cpuMs,
                        r.copyMs, r.meanMs / r.copyMs, under ? "yes" : "NO");
            if (!under)
                status = 1;
        }
    }
    return status;
}
