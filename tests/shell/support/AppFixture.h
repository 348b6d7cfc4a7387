// The application run in the test process on the headless backend, in a
// redirected home, driven by the test driver: message boxes answered by
// script, the process end recorded instead of ending the tests, the desktop's
// default application recorded, and the fake picture page as the page factory.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/AlgorithmThread.h"
#include "platform/DesktopOpen.h"
#include "platform/MessageBox.h"
#include "shell/Application.h"
#include "shell/ExchangeFile.h"
#include "shell/PageOpen.h"
#include "shell/ProgramEnd.h"
#include "shell/support/FakeImagePage.h"
#include "shell/support/ShellHome.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/TabFrame.h"
#include "ui/support/ScriptedMessageBoxes.h"
#include "ui/support/UiDriver.h"

namespace shelltest {

class AppFixture : public ShellHome {
protected:
    using Step = uitest::CUiDriver::Step;

    void SetUp() override {
        ShellHome::SetUp();
        Redirect("ORBISCA_DPI", "96");
        InstallProcessEnd([](int32_t) {});
        plat::SetDesktopOpenRecorder(&opened);
        plat::SetMessageBoxesRecorded(true);
        plat::TakeRecordedMessageBoxes();
    }
    void TearDown() override {
        driver.reset();
        wnd.reset();
        theAlgorithmThread.Shutdown();
        InstallProcessEnd(nullptr);
        plat::SetDesktopOpenRecorder(nullptr);
        CDunmereDlg::SetFreeSpaceProbe(nullptr);
        MainCommandLine() = CommandLine{};
        MainPageHost() = PageHost{};
        SetAnimationSetting(0);
        ShellHome::TearDown();
    }

    // Runs the program with the arguments; the steps run inside its main
    // window's loop. The exit code.
    int Run(std::vector<std::u16string> args, std::vector<Step> steps = {}) {
        wnd = std::make_unique<plat::CHeadlessWindow>(screen);
        app.SetRenderThreadEnabled(false);
        if (!app.Start(wnd.get(), std::move(args)))
            return app.ExitCode();
        window = app.MainWindow();
        driver = std::make_unique<uitest::CUiDriver>(*wnd, *window);
        return driver->RunLoop([this] { return app.RunMainWindow(); }, std::move(steps),
                               [this] { wnd->DestroyWindow(); });
    }

    // Steps: the start finished (the first timer tick ran); asking to close.
    Step Started() {
        return [this] { return window->IsReady(); };
    }
    // The action from a message the program's loop dispatches (the driver
    // exists only once Run has started the program).
    Step Dispatched(std::function<void()> action) {
        return [this, action] { return driver->Dispatched(action)(); };
    }
    // Until the condition holds, in real time (see CUiDriver::WaitRealFor).
    Step WaitRealFor(std::function<bool()> condition) {
        return [this, condition] { return driver->WaitRealFor(condition)(); };
    }
    Step Close() {
        return uitest::CUiDriver::Act([this] { wnd->PostMessage(plat::WM_CLOSE); });
    }

    std::u16string ConfigPath() const { return AppData().configPath; }

    CFakePageFactory factory;
    uitest::CScriptedMessageBoxes boxes;
    std::vector<std::u16string> opened;
    CDunmereApp app;
    plat::HeadlessOptions screen;  // the desktop the program's window opens on
    std::unique_ptr<plat::CHeadlessWindow> wnd;
    CDunmereDlg* window = nullptr;
    std::unique_ptr<uitest::CUiDriver> driver;
};

}  // namespace shelltest
