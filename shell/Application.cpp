#include "shell/Application.h"

#include "engine/AlgorithmThread.h"
#include "platform/InPlaceJournal.h"
#include "platform/MessageBox.h"
#include "shell/AppData.h"
#include "shell/CrashStatus.h"
#include "shell/MenuImages.h"
#include "shell/ProgramEnd.h"
#include "ui/SpriteRegistry.h"
#include "ui/resources/UIResources.h"

void CDunmereApp::ConstructStaticObjects() {
    // Built now, destroyed in reverse order after main returns. The photo
    // index, the scan and service threads, the editor tools and the
    // thumbnail loaders join with their modules.
    AppData();
    MenuImageList();
    UIResources();
    GlobalSpriteRegistry();
    (void)theAlgorithmThread.m_bBusy.load();
}

bool CDunmereApp::Start(plat::CWindow* window, std::vector<std::u16string> args) {
    ResetProcessEnded();
    // Common controls, OLE, the framework and sockets have no counterpart here.
    if (!InitAppData()) {
        plat::SystemMessageBox(u"Orbisca", u"Init application data failed");
        m_nExitCode = kExitAppDataFailed;
        return false;
    }
    InstallCrashStatusHook();
    // Every save of this user's cut short, wherever its photo is, is put
    // back on the journal's own thread while the window comes up.
    plat::RecoverCutWrites();
    m_nExitCode = kExitDone;
    m_pMainWindow = std::make_unique<CDunmereDlg>(std::move(args));
    m_pMainWindow->SetRenderThreadEnabled(m_bRenderThread);
    plat::WindowOptions options = CRenderWindow::DefaultWindowOptions();
    if (!window || !m_pMainWindow->Create(window, options)) {
        // The start failed inside the window: it said so and is gone.
        m_nExitCode = window ? kExitStartFailed : kExitNoWindow;
        Finish();
        return false;
    }
    return true;
}

int CDunmereApp::RunMainWindow() {
    if (!m_pMainWindow)
        return m_nExitCode;
    m_pMainWindow->RunModalLoop();
    int32_t code = 0;
    if (ProcessEnded(&code)) {
        // Ended from inside (an exchange mode): nothing is saved.
        m_pMainWindow.reset();
        return m_nExitCode = code;
    }
    if (!m_pMainWindow->StartedWell())
        m_nExitCode = kExitStartFailed;
    Finish();
    return m_nExitCode;
}

void CDunmereApp::Finish() {
    SaveConfig();
    DeleteSessionTempFiles();
    m_pMainWindow.reset();
}

int CDunmereApp::InitInstance(plat::CWindow* window, std::vector<std::u16string> args) {
    if (!Start(window, std::move(args)))
        return m_nExitCode;
    return RunMainWindow();
}
