// The application object: the order of the whole start and of every way the
// program ends, told from the shell's side. The program runs InitInstance;
// the test driver runs the same steps in two parts (Start, then
// RunMainWindow) so that it can act inside the main window's loop.
//
// User-interface thread (the thread that runs main).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "shell/MainWindow.h"

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitAppDataFailed = 1;  // InitAppData refused the start; nothing saved
constexpr int kExitStartFailed = 2;    // a step of the main window's start failed; config saved
constexpr int kExitNoWindow = 3;       // the platform window could not be made

class CDunmereApp {
public:
    // Builds the program's static objects in their order (the application
    // object itself is the first).
    static void ConstructStaticObjects();

    // The whole run on the window: start, the main window's loop, the end
    // steps. The exit code.
    int InitInstance(plat::CWindow* window, std::vector<std::u16string> args);

    // Up to the running main window: application data, the window created and
    // initialised. False when the start ended before the loop (ExitCode says how).
    bool Start(plat::CWindow* window, std::vector<std::u16string> args);
    // The loop until the window ends, then config.dat saved and the temporary
    // files deleted, unless the process was ended from inside. The exit code.
    int RunMainWindow();
    int ExitCode() const { return m_nExitCode; }
    // Off: the main window starts no render thread and its frames are
    // rendered by whoever drives it (the test driver).
    void SetRenderThreadEnabled(bool enabled) { m_bRenderThread = enabled; }
    CDunmereDlg* MainWindow() const { return m_pMainWindow.get(); }

private:
    // Steps 9 to 11 after a main window that ran (or failed to start).
    void Finish();

    std::unique_ptr<CDunmereDlg> m_pMainWindow;
    int m_nExitCode = kExitDone;
    bool m_bRenderThread = true;
};
