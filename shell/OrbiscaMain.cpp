// Entry point of the program: the static objects, the program's composition
// (shell/OrbiscaMain.h), then the application's run on the desktop's window.
// Not part of the shell's library: it links them all.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Path.h"
#include "platform/Window.h"
#include "shell/Application.h"
#include "shell/OrbiscaMain.h"

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CDunmereApp::ConstructStaticObjects();
    static CDunmereApp app;
    if (!HasDisplay()) {
        std::fputs("orbisca: no display to open the window on (DISPLAY is not set).\n", stderr);
        return kExitNoWindow;
    }
    std::vector<std::u16string> args = plat::ArgumentsFromNative(argc, argv);
    ComposeProgram();
    const std::unique_ptr<plat::CWindow> window = plat::CreateSdlWindow();
    return app.InitInstance(window.get(), std::move(args));
}
