// A render window on the headless platform window, drawn on the bench's own
// thread: what the interface benchmarks measure against.
#pragma once

#include <memory>

#include "bench/BenchSupport.h"
#include "platform/Window.h"
#include "ui/RenderWindow.h"

namespace bench {

struct HeadlessHost {
    std::unique_ptr<plat::CHeadlessWindow> wnd;
    std::unique_ptr<CRenderWindow> window;

    // Makes the window ready to draw, with the build folder's skin, and draws
    // its first frame.
    bool Open(const plat::WindowOptions& windowOptions = CRenderWindow::DefaultWindowOptions(),
              plat::Rect workArea = plat::Rect{0, 0, 1920, 1080}) {
        UseBuildFolderData();
        plat::HeadlessOptions options;
        options.workArea = workArea;
        wnd = std::make_unique<plat::CHeadlessWindow>(options);
        window = std::make_unique<CRenderWindow>();
        window->SetRenderThreadEnabled(false);
        if (!window->Create(wnd.get(), windowOptions))
            return false;
        window->SetReady(true);
        window->RenderFrame(wnd->Now());
        return true;
    }
    // A frame at the current time, then the messages it posted.
    void Pump() {
        window->RenderFrame(wnd->Now());
        wnd->DispatchPending();
    }
    // The same one frame's time later.
    void Frame() {
        wnd->AdvanceTime(CRenderWindow::kFrameMs);
        Pump();
    }
};

}  // namespace bench
