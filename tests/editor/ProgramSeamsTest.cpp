// Every seam of the program is filled by the program: its real composition
// (shell/OrbiscaMain.h) started on the headless backend, with no fake
// installed, leaves no registered seam empty; and every seam-like function a
// header of the program declares is either registered or named below as a
// replacement point whose default already does the program's work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "engine/AlgorithmThread.h"
#include "platform/MessageBox.h"
#include "platform/Seams.h"
#include "shell/Application.h"
#include "shell/OrbiscaMain.h"
#include "shell/ProgramEnd.h"
#include "shell/support/ShellHome.h"
#include "ui/support/ScriptedMessageBoxes.h"
#include "ui/support/UiDriver.h"

namespace {

// Replacement points that tests fill but whose default is the program's own
// behaviour, with what that default is; and seams only the desktop's window
// backend fills, which the headless backend does not run.
const std::map<std::string, std::string> kNotSeams = {
    {"InstallProcessEnd", "ends the process"},
    {"SetShellDialogRunner", "runs the dialog modally"},
    {"SetSaveDialogRunner", "runs the save dialog modally"},
    {"SetPrinterChooser", "the printer dialog"},
    {"SetFreeSpaceProbe", "statvfs"},
    {"SetFontSampleMakerForTest", "renders the face"},
    {"SetStagedCommitHookForTest", "nothing between a save's metadata and its rename"},
    {"SetRemovalListedHookForTest", "nothing between a delete's listing of a folder and its removal"},
    {"SetReplaceHookForTest", "nothing between a replacement's check and its rename"},
    {"SetRecordedDeviceHookForTest", "the system's device number of a photo written in place"},
    {"SetListedLookupHookForTest", "nothing before a listed open write is looked up"},
    {"SetBusyWorkHookForTest", "nothing at a busy work's reports of progress"},
    {"SetMountSource", "the system's mount table"},
    {"SetPrintSystem", "CUPS"},
    {"SetIdleHook", "the window backend's own wait"},
    {"SetClipboardPictureSource", "filled by the desktop window backend (X11) while its window runs, on X only"},
};

// The functions of a header's text that install, set or register something
// that carries behaviour: a parameter (any of them, named or not) that is a
// std::function, a function pointer, an interface pointer (IName*), or a type
// named as a hook, opener, callback or the like, plain, const, pointer or
// reference. The registry's own entry is not a seam.
std::set<std::string> SeamFunctionsIn(const std::string& text) {
    // The whole parameter list, function types within it included.
    static const std::regex declaration(
        R"(\b((?:Install|Set|Register|Use|Attach|Provide|Replace)\w*)\s*\(((?:[^()]|\([^()]*\))*)\))");
    static const std::regex behaviour(
        R"(std::function\s*<|\(\s*\*|\bI[A-Z]\w*\s*[*&]|\b[A-Z]\w*(?:Hook|Hooks|Opener|Callback|Callbacks|Sink|Runner|Service|Chooser|Probe|Maker|Factory|Sequence|End|System|Source|Provider|Handler|Listener|Observer)\b)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string parameters = (*it)[2].str();
        if ((*it)[1] != "RegisterSeam" && std::regex_search(parameters, behaviour))
            names.insert((*it)[1].str());
    }
    return names;
}

// The same for every header of the program.
std::set<std::string> DeclaredSeamFunctions() {
    std::set<std::string> names;
    for (const char* folder :
         {"platform", "imagecore", "engine", "filters", "ui", "shell", "enlarger", "album", "editor", "elevcopy"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::filesystem::path(ORBISCA_SOURCE_DIR) / folder)) {
            if (entry.path().extension() != ".h")
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            names.merge(SeamFunctionsIn(text.str()));
        }
    }
    return names;
}

TEST(ProgramSeamScan, FindsEveryDeclarationShape) {
    const struct {
        const char* declaration;
        bool seam;
    } cases[] = {
        {"void SetClipboardTextHooks(const ClipboardTextHooks* hooks);", true},
        {"void SetIdleHook(std::function<bool()> hook);", true},
        {"void SetDoneCallback(const std::function<void(int, int)>& done);", true},
        {"void InstallThing(void (*thing)(int));", true},
        {"void SetService(IPictureService*);", true},
        {"static FreeSpaceProbe SetFreeSpaceProbe(FreeSpaceProbe probe);", true},
        {"void RegisterOpener(const char* type, PictureOpener opener, int order);", true},
        {"void UseLoader(std::shared_ptr<int> a, ThumbLoaderHandler&);", true},
        {"void ProvideSink(ns::RowSink* sink);", true},
        {"void SetRange(int64_t begin, int64_t rangeEnd);", false},
        {"void SetMessageBoxesRecorded(bool on);", false},
        {"void SetTitle(const std::u16string& title);", false},
        {"bool RegisterSeam(const char* name, SeamProbe filled);", false},
        {"void ParallelFor(int64_t b, int64_t e, const std::function<void(int64_t)>& body);", false},
    };
    for (const auto& c : cases) {
        const std::set<std::string> found = SeamFunctionsIn(c.declaration);
        EXPECT_EQ(found.size(), c.seam ? 1u : 0u) << c.declaration;
    }
}

class ProgramSeams : public shelltest::ShellHome {
protected:
    void SetUp() override {
        ShellHome::SetUp();
        Redirect("ORBISCA_DPI", "96");
        InstallProcessEnd([](int32_t) {});
        plat::SetMessageBoxesRecorded(true);
    }
    void TearDown() override {
        theAlgorithmThread.Shutdown();
        InstallProcessEnd(nullptr);
        plat::TakeRecordedMessageBoxes();
        plat::SetMessageBoxesRecorded(false);
        ShellHome::TearDown();
    }
};

TEST_F(ProgramSeams, TheProgramsStartFillsEverySeamItsLayersDeclare) {
    const std::vector<plat::Seam> seams = plat::RegisteredSeams();
    std::set<std::string> registered;
    for (const plat::Seam& seam : seams)
        registered.insert(seam.name);
    for (const std::string& name : DeclaredSeamFunctions())
        EXPECT_TRUE(registered.count(name) || kNotSeams.count(name))
            << name << " is declared like a seam: register it (platform/Seams.h) or name its default here";
    for (const auto& [name, why] : kNotSeams)
        EXPECT_FALSE(registered.count(name)) << name << " is registered and also named as having a default";
    // The registry is filled by the declaring files (at least these).
    for (const char* name : {"InstallFrameLockHook", "InstallBusyIndicatorHook", "InstallEditorHooks",
                             "RegisterImagePageFactory", "AlbumHooks::makeAlbumPage"})
        EXPECT_TRUE(registered.count(name)) << name;

    ComposeProgram();
    CDunmereApp app;
    plat::CHeadlessWindow wnd;
    app.SetRenderThreadEnabled(false);
    ASSERT_TRUE(app.Start(&wnd, {})) << app.ExitCode();
    CDunmereDlg* window = app.MainWindow();
    uitest::CUiDriver driver(wnd, *window);
    std::vector<std::string> empty;
    std::unique_ptr<uitest::CScriptedMessageBoxes> boxes;  // only to answer the close question
    EXPECT_EQ(driver.RunLoop([&] { return app.RunMainWindow(); },
                             {[&] { return window->IsReady(); }, uitest::CUiDriver::Act([&] {
                                  for (const plat::Seam& seam : seams)
                                      if (seam.filler == plat::SeamFiller::kProgram && !seam.filled())
                                          empty.push_back(seam.name);
                                  boxes = std::make_unique<uitest::CScriptedMessageBoxes>();
                                  boxes->answers = {MB_RESULT_YES};
                                  wnd.PostMessage(plat::WM_CLOSE);
                              })},
                             [&] { wnd.DestroyWindow(); }),
              0);
    EXPECT_EQ(empty, std::vector<std::string>{}) << "seams no installer of the program fills";
}

}  // namespace
