// Frame time of the render window on the headless backend: a 1920 x 1080
// window with its frame, ten buttons whose hover level keeps moving, a
// 200 x 200 busy indicator and a fade over 800 x 600 that restarts when it
// ends, at scale factors 1 and 2; the first frame (the page's first
// composition and the fade's first step) is timed too. The baseline is a
// plain copy of the window's screen buffer, measured in the same run.
// Two more rows time a tab frame's switch over a 1920 x 1040 content area: one
// cross-fade frame (the blend and its composition) and one page snapshot,
// beside a plain copy of that area.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "bench/HeadlessHost.h"
#include "platform/Window.h"
#include "ui/Effects.h"
#include "ui/AnimationSetting.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Button.h"
#include "ui/controls/Progress.h"
#include "ui/controls/TabFrame.h"

namespace {

constexpr int kFrames = 300;
constexpr double kLargestFrameMs = 16.7;  // the goal for the largest frame, the first one included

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
    double meanMs = 0, maxMs = 0, firstMs = 0, cpuMs = 0, copyMs = 0;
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
    bench::HeadlessHost host;
    if (!host.Open())
        return false;
    auto& [wnd, window] = host;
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
    result.firstMs = times.front();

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

// A page like the enlarger's: a flat background with a row of buttons.
class CBenchPage : public CSTabPage {
public:
    explicit CBenchPage(const char16_t* title) : CSTabPage(title) {}
    bool Draw(uint32_t) override {
        if (!m_bDirty.load() || !m_backBuffer.HasPixels())
            return false;
        std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, 0xFF303030u);
        MarkAllDirty();
        return true;
    }
};

struct Timing {
    double meanMs = 0, maxMs = 0;
};

template <typename Step>
Timing Time(int count, Step step) {
    Timing t;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        step(i);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        sum += ms;
        t.maxMs = std::max(t.maxMs, ms);
    }
    t.meanMs = sum / count;
    return t;
}

// The cross-fade frame, the page snapshot and the plain copy of a 1920 x 1040 area.
bool RunTabRows(Timing& fade, Timing& snapshot, Timing& copy) {
    setenv("ORBISCA_DPI", "96", 1);
    bench::HeadlessHost host;
    if (!host.Open())
        return false;
    auto& [wnd, window] = host;
    SetAnimationSetting(0);
    CSTabFrame frame;
    if (!frame.Create(nullptr, window.get(), 1, plat::Rect{0, 0, 1920, 1074}, 1))
        return false;
    window->AddTopLevelSprite(&frame);
    frame.SetRect(0, 0, 1920, 1074);
    CBenchPage first(u"Size"), second(u"Options");
    if (frame.AddPage(&first) != 0 || frame.AddPage(&second) != 1)
        return false;
    std::vector<std::unique_ptr<CSButton>> buttons;
    for (int i = 0; i < 10; ++i) {
        auto b = std::make_unique<CSButton>();
        const int32_t x = 20 + i * 130;
        if (!b->Create(&second, nullptr, 100 + i, plat::Rect{x, 20, x + 120, 52}, 0, u"Enlarge", nullptr, 0))
            return false;
        second.AddChild(b.get());
        buttons.push_back(std::move(b));
    }
    window->RenderFrame(wnd->Now());
    if (frame.m_content.Width() != 1920 || frame.m_content.Height() != 1040)
        return false;

    snapshot = Time(20, [&](int i) { frame.SnapshotPage(i % 2 ? &frame.m_oldImage : &frame.m_newImage, &second); });
    frame.SnapshotPage(&frame.m_oldImage, &first);
    frame.SnapshotPage(&frame.m_newImage, &second);
    fade = Time(60, [&](int i) {
        {
            std::lock_guard<plat::CRecursiveLock> lock(window->FrameLock());
            frame.m_nTransitionAlpha = CSTabFrame::kStartAlpha + (i % 6) * CSTabFrame::kAlphaStep;
            frame.m_nAnimState = CSTabFrame::kAnimSwitch;
            frame.m_nStartTick = int32_t(wnd->Now());
            frame.m_nEndTick = int32_t(wnd->Now() + CSTabFrame::kSwitchMs);
        }
        wnd->AdvanceTime(CRenderWindow::kFrameMs);
        window->RenderFrame(wnd->Now());
    });
    std::vector<uint32_t> from(size_t(1920) * 1040, 0x12345678u), to(from.size());
    copy = Time(20, [&](int i) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        from[size_t(i)] = to[size_t(i) + 1];
    });
    {
        std::lock_guard<plat::CRecursiveLock> lock(window->FrameLock());
        frame.m_nAnimState = 0;
    }
    frame.Detach();
    frame.Release(0);
    window.reset();
    SetAnimationSetting(1);
    return true;
}

}  // namespace

int main() {
    std::printf("ui_frame: 1920 x 1080, frame + 10 hovering buttons + 200 x 200 spinner + fade 800 x 600, %d frames\n",
                kFrames);
    std::printf("%-14s %10s %10s %10s %10s %14s %12s %10s\n", "factor", "mean ms", "max ms", "first ms", "cpu ms",
                "buffer copy ms", "mean/copy", "<=16.7 ms");
    int status = 0;
    for (const bool fade : {true, false}) {
        for (const char* dpi : {"96", "192"}) {
            Result r;
            if (!Run(dpi, fade, r)) {
                std::printf("%-14s failed to set up\n", dpi);
                return 1;
            }
            const bool under = r.maxMs <= kLargestFrameMs;
            char label[32];
            std::snprintf(label, sizeof label, "%s%s", std::strcmp(dpi, "96") == 0 ? "1" : "2",
                          fade ? "" : " (no fade)");
            std::printf("%-14s %10.2f %10.2f %10.2f %10.2f %14.3f %12.1f %10s\n", label, r.meanMs, r.maxMs, r.firstMs,
                        r.cpuMs, r.copyMs, r.meanMs / r.copyMs, under ? "yes" : "NO");
            if (!under)
                status = 1;
        }
    }
    Timing fade, snapshot, copy;
    if (!RunTabRows(fade, snapshot, copy)) {
        std::printf("tab frame rows failed to set up\n");
        return 1;
    }
    std::printf("\ntab frame switch over a 1920 x 1040 content area\n");
    std::printf("%-20s %10s %10s %12s %8s\n", "row", "mean ms", "max ms", "mean/copy", "<30 ms");
    for (const auto& [label, t] : {std::pair{"cross-fade frame", fade}, std::pair{"page snapshot", snapshot}}) {
        const bool under = t.maxMs < 30.0;
        std::printf("%-20s %10.2f %10.2f %12.1f %8s\n", label, t.meanMs, t.maxMs, t.meanMs / copy.meanMs,
                    under ? "yes" : "NO");
        if (!under)
            status = 1;
    }
    std::printf("%-20s %10.3f %10.3f\n", "plain copy", copy.meanMs, copy.maxMs);
    return status;
}
