// A render window that records the window messages the tests look for
// (WM_CLOSE, WM_SPRITE_COMMAND, and counts WM_LBUTTONDBLCLK) and keeps
// WM_CLOSE from destroying it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WindowMessages.h"
#include "ui/RenderWindow.h"

namespace uitest {

class CRecordingWindow : public CRenderWindow {
public:
    int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) override {
        if (message == plat::WM_CLOSE) {
            ++closes;
            return 0;
        }
        if (message == plat::WM_LBUTTONDBLCLK)
            ++doubleClicks;
        if (message == WM_SPRITE_COMMAND) {
            commands.push_back(wparam);
            return 0;
        }
        return CRenderWindow::WindowProc(message, wparam, lparam);
    }

    int closes = 0;
    int doubleClicks = 0;  // passed on as usual
    std::vector<uint64_t> commands;  // word parameters of WM_SPRITE_COMMAND
};

}  // namespace uitest
