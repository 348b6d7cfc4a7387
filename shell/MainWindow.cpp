#include "shell/MainWindow.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "engine/AlgorithmThread.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/PixelRecords.h"
#include "platform/DesktopOpen.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Path.h"
#include "platform/Seams.h"
#include "platform/Text.h"
#include "shell/AlbumHooks.h"
#include "shell/AppData.h"
#include "shell/CrashStatus.h"
#include "shell/EditorHooks.h"
#include "shell/ExchangeFile.h"
#include "shell/LanguageSelect.h"
#include "shell/MenuImages.h"
#include "shell/PageOpen.h"
#include "shell/ProgramEnd.h"
#include "shell/RegistrySettings.h"
#include "shell/ServerProtocol.h"
#include "shell/ServerThread.h"
#include "ui/AnimationSetting.h"
#include "ui/DialogSprite.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// How long the shut-down lets a service request under way finish.
constexpr uint32_t kServerStopWaitMs = 2000;

constexpr const char16_t* kAppName = u"Orbisca";

CDunmereDlg* g_mainWindow = nullptr;

uint64_t StatvfsFreeBytes(const std::u16string& path) {
    struct statvfs fs {};
    if (statvfs(plat::ToNativePath(path).c_str(), &fs) != 0)
        return 0;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

CDunmereDlg::FreeSpaceProbe g_freeSpace = &StatvfsFreeBytes;

// Why the temporary folder cannot hold the run's files, in words for the user.
std::u16string TempFolderMessage(const plat::TempFolderCheck& check) {
    using plat::TempFolderFault;
    static constexpr struct {
        TempFolderFault fault;
        const char16_t* key;
        const char16_t* english;
    } kTexts[] = {
        {TempFolderFault::kCannotCreate, u"tempFolderNotMade",
         u"The folder for temporary files, %s, cannot be created or examined. The program cannot start."},
        {TempFolderFault::kNotAFolder, u"tempFolderNotFolder",
         u"%s, named for temporary files, is not a folder: it is a file or a link. The program cannot start."},
        {TempFolderFault::kNotOurs, u"tempFolderNotOurs",
         u"The folder for temporary files, %s, belongs to another user. The program cannot start."},
        {TempFolderFault::kOpenToOthers, u"tempFolderOpen",
         u"The folder for temporary files, %s, is open to other users; it must be yours alone (mode 0700). The "
         u"program cannot start."},
    };
    for (const auto& text : kTexts)
        if (text.fault == check.fault)
            return FormatText(text.key, text.english, check.path);
    return {};
}

// A text of the main table that no language file changes: an entry the
// table already has takes it, else it is added.
void SetFixedText(std::u16string_view key, std::u16string_view text) {
    CStringTable& table = UIResources().stringTable;
    if (table.HasText(key)) {
        CStringTable one;
        one.AddText(key, text);
        table.ApplyLanguage(one);
        return;
    }
    table.AddText(key, text);
    table.Sort();
}

void DestroyMainWindow() {
    if (g_mainWindow && g_mainWindow->Wnd() && g_mainWindow->Wnd()->IsWindow())
        g_mainWindow->Wnd()->DestroyWindow();
}

}  // namespace

AlbumHooks& MainAlbumHooks() {
    static AlbumHooks hooks;
    return hooks;
}

namespace {

[[maybe_unused]] const bool kAlbumHookSeams =
    plat::RegisterSeam("AlbumHooks::makeMainTabFrame", [] { return MainAlbumHooks().makeMainTabFrame != nullptr; }) &&
    plat::RegisterSeam("AlbumHooks::makeAlbumPage", [] { return MainAlbumHooks().makeAlbumPage != nullptr; }) &&
    plat::RegisterSeam("AlbumHooks::initFolderTree", [] { return MainAlbumHooks().initFolderTree != nullptr; }) &&
    plat::RegisterSeam("AlbumHooks::showServerNews", [] { return MainAlbumHooks().showServerNews != nullptr; });

}  // namespace

CDunmereDlg::FreeSpaceProbe CDunmereDlg::SetFreeSpaceProbe(FreeSpaceProbe probe) {
    FreeSpaceProbe previous = g_freeSpace;
    g_freeSpace = probe ? probe : &StatvfsFreeBytes;
    return previous;
}

CDunmereDlg::CDunmereDlg(std::vector<std::u16string> args) : m_args(std::move(args)) {
    g_mainWindow = this;
    InstallShutdownSequence(&DestroyMainWindow);
}

CDunmereDlg::~CDunmereDlg() {
    if (g_mainWindow == this) {
        g_mainWindow = nullptr;
        InstallShutdownSequence(nullptr);
    }
    if (MainPageHost().window == this)
        MainPageHost() = PageHost{};
}

void CDunmereDlg::FailStart(const std::u16string& text) {
    m_bStartedWell = false;
    plat::SystemMessageBox(kAppName, text);
}

bool CDunmereDlg::OnInitDialog() {
    LoadLanguage(AppData().languages);
    if (!CRenderWindow::OnInitDialog()) {
        m_bStartedWell = false;
        return false;
    }

    // The temporary files of a run need room; a name of the folder tells where.
    char16_t probe[1024] = {};
    uint64_t freeBytes = 0;
    if (NewTempFileName(probe, std::size(probe), u"test"))
        freeBytes = g_freeSpace(std::u16string(plat::PathDirectory(probe)));
    else if (const plat::TempFolderCheck check = plat::CheckTempFolder(); check.fault != plat::TempFolderFault::kNone) {
        FailStart(TempFolderMessage(check));
        return false;
    }
    if (freeBytes < kMinFreeTempBytes) {
        FailStart(u"Not enough disk space to store temp files");
        return false;
    }
    if (!CreateMainChildren()) {
        WriteLog("Error on CreateOtherChilds");
        FailStart(LookupText(u"errinit"));
        return false;
    }
    WriteLog("Main Window inited, childs created.");
    {
        std::lock_guard<plat::CRecursiveLock> frame(FrameLock());
        const plat::Point client = Wnd()->ClientSize();
        Layout(int32_t(client.x / ScaleFactor()), int32_t(client.y / ScaleFactor()));
    }
    PlaceHiddenEdit(plat::Point{-10, -10});
    if (m_pAlbumPage)
        m_pTabFrame->SelectPage(m_pAlbumPage, false);
    if (LoadWindowIcon()) {
        Wnd()->SendMessage(plat::WM_SETICON, plat::ICON_BIG, reinterpret_cast<int64_t>(&m_icon));
        Wnd()->SendMessage(plat::WM_SETICON, plat::ICON_SMALL, reinterpret_cast<int64_t>(&m_icon));
    }
    Wnd()->SetTimer(kStartupTimer, kStartupPeriodMs);
    // Added after the language file, which therefore cannot change them.
    for (const char16_t* link : {u"homesite", u"productpage", u"feedbackpage", u"helppage"})
        SetFixedText(link, u"");
    SetFixedText(u"title", u"Kivaro Orbisca");
    Wnd()->SetTitle(LookupText(u"title"));
    SetAnimationSetting(int32_t(RegReadDword(kRegAnimation)));
    // The service client: news reach the album tab. A failed start is silent.
    SetServerNewsSink([this](const StartupNews& news) {
        if (!m_pAlbumPage || !MainAlbumHooks().showServerNews)
            return false;
        MainAlbumHooks().showServerNews(m_pAlbumPage, news);
        return true;
    });
    // Start reads the thread's switch and makes its queue before the thread
    // runs, so the start-up news request can be posted at once: no pause for
    // the thread to get going.
    TheServerThread().Start();
    // The rest of the start runs as soon as the loop takes this message, not
    // only at the timer's first tick: the window is drawn without waiting.
    Wnd()->PostMessage(WM_STARTUP_DEFERRED);
    return true;
}

bool CDunmereDlg::CreateMainChildren() {
    const AlbumHooks& album = MainAlbumHooks();
    CSTabFrame* frame = album.makeMainTabFrame ? album.makeMainTabFrame() : new (std::nothrow) CSTabFrame;
    if (!frame)
        return false;
    if (!frame->Create(nullptr, this, kTabFrameId, plat::Rect{0, 0, 100, 100}, 2)) {
        frame->Release(1);
        delete frame;
        return false;
    }
    frame->m_bOwned = 1;
    AddTopLevelSprite(frame);
    m_pTabFrame = frame;

    CommandLine& line = MainCommandLine();
    bool noAlbum = ParseCommandLineMode(m_args, line) != 0;
    // A user who starts the program on a photo expects to see it: a file as
    // the only argument starts normally and opens it in a tab.
    if (noAlbum && line.pageMode == kModeNormal && m_args.size() == 1 && plat::FileExists(m_args[0])) {
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(plat::ToNativePath(m_args[0])), error);
        line.openPath = error ? m_args[0] : plat::FromNativePath(full.lexically_normal().string());
        noAlbum = false;
    }
    MainPageHost() = PageHost{this, frame, line.pageMode};
    if (!noAlbum && album.makeAlbumPage) {
        CSTabPage* page = album.makeAlbumPage(LookupText(u"Album"));
        if (!page)
            return false;
        if (frame->AddPage(page) < 0) {
            delete page;
            return false;
        }
        page->m_bOwned = 1;
        m_pAlbumPage = page;
    }

    if (!m_helpButton.Create(nullptr, this, kHelpButtonId, plat::Rect{0, 0, 100, 100}, 3, LookupText(u"btnHelp"),
                             u"help.png", 0))
        return false;
    AddTopLevelSprite(&m_helpButton);
    return true;
}

bool CDunmereDlg::LoadWindowIcon() {
    OwnedBitmap32 picture;
    if (!LoadBasicPicture(&picture, kWindowIconName) || !picture.HasPixels())
        return false;
    m_icon.width = int32_t(picture.width);
    m_icon.height = int32_t(picture.height);
    m_icon.pixels.resize(size_t(picture.width) * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.Row32(y), picture.width, m_icon.pixels.data() + size_t(y) * picture.width);
    return true;
}

void CDunmereDlg::OnPaint() {
    plat::CWindow* wnd = Wnd();
    if (!wnd->IsMinimized()) {
        Default(plat::WM_PAINT, 0, 0);
        return;
    }
    wnd->SendMessage(plat::WM_ICONERASEBKGND);
    const plat::Point client = wnd->ClientSize();
    const int32_t size = plat::kSystemIconSize;
    wnd->DrawIcon((client.x - size + 1) / 2, (client.y - size + 1) / 2, m_icon, size);
}

void CDunmereDlg::Layout(int32_t width, int32_t height) {
    CRenderWindow::Layout(width, height);
    if (m_pTabFrame)
        m_pTabFrame->SetRect(0, 40, width, height - 45);
    if (m_helpButton.m_pWindow)
        m_helpButton.SetRect(width - 145, 0, 70, 25);
}

void CDunmereDlg::PlaceHiddenEdit(plat::Point point) {
    // Our window takes the keys itself: the focus position is where composed
    // text input is edited.
    const double scale = ScaleFactor();
    if (Wnd())
        Wnd()->SetImePosition(plat::Point{int32_t(point.x * scale), int32_t(point.y * scale)});
}

bool CDunmereDlg::DeferredInit() {
    if (m_pAlbumPage && MainAlbumHooks().initFolderTree && !MainAlbumHooks().initFolderTree(m_pAlbumPage)) {
        FailStart(u"PageAlbum init failed");
        return false;
    }
    if (m_pAlbumPage && TheServerThread().Enabled())
        TheServerThread().Post(SRV_STARTUP_INFO);
    SetReady(true);
    if (!theAlgorithmThread.CreateThread()) {
        FailStart(u"Threads init failed");
        return false;
    }
    BuildColourTables();
    if (!LoadMenuImages()) {
        FailStart(u"MenuImage init failed");
        return false;
    }
    if (!EditorHooks().InitTools()) {
        FailStart(u"Tools init failed");
        return false;
    }
    const int32_t mode = MainCommandLine().pageMode;
    if ((mode == 1 || mode == 4) && !LoadPluginLayer())
        return true;  // the program was ended: nothing more to start
    RecoverFromCrashStatus();
    if (!MainCommandLine().openPath.empty() && Wnd())
        Wnd()->PostMessage(WM_OPEN_ARGUMENT);
    return true;
}

bool CDunmereDlg::RunDeferredInit() {
    if (m_bDeferredInitDone)
        return true;
    m_bDeferredInitDone = true;
    if (DeferredInit())
        return true;
    Wnd()->DestroyWindow();
    return false;
}

void CDunmereDlg::OnStartupTimer() {
    ++m_nStartupTicks;
    // A window that got its size while hidden was never told.
    const plat::Point client = Wnd()->ClientSize(), known = ClientSize();
    if (client.x > 0 && client.y > 0 && (client.x != known.x || client.y != known.y))
        OnSize(plat::SIZE_RESTORED, client.x, client.y);
    if (m_nStartupTicks == 1 && !RunDeferredInit())
        return;
    if (m_nStartupTicks == kStartupTicks) {
        // A box opened during the start that asked to be closed by it (the about box).
        if (!ModalStack().empty() && (ModalStack().front()->m_nFlags & kCloseRequestFlag))
            if (auto* dialog = dynamic_cast<CDialogSprite*>(ModalStack().front()))
                dialog->EndDialog(2);
        Wnd()->KillTimer(kStartupTimer);
        // Without a window manager nothing maximises the window (it may even
        // say it is): a window still of its restored size is maximised here.
        const plat::Rect work = Wnd()->GetWorkArea();
        const plat::Point client = Wnd()->ClientSize();
        const plat::WindowOptions restored = DefaultWindowOptions();
        if (!Wnd()->IsMinimized() && client.x == restored.width && client.y == restored.height &&
            (work.Width() > client.x || work.Height() > client.y)) {
            if (Wnd()->IsMaximized())
                Wnd()->ShowWindow(plat::SW_RESTORE);  // a maximised window keeps its size
            Wnd()->MoveWindow(work.left, work.top, work.Width(), work.Height());
        }
    }
}

void CDunmereDlg::OnClose(uint64_t wparam) {
    // Long work or an open box: asked later, or not taken.
    if (HoldClose(wparam))
        return;
    if (ShowMessageBox(LookupText(u"closeProgram"), MB_ICON_QUESTION, MB_BUTTONS_YESNO) == MB_RESULT_NO)
        return;
    if (MainCommandLine().pageMode > 0) {
        EndProgram(0);
        return;
    }
    std::vector<CSTabPage*> closing;
    for (int32_t i = 0; m_pTabFrame && i < m_pTabFrame->PageCount(); ++i) {
        CSTabPage* page = m_pTabFrame->Page(i);
        if (page->m_nFlags & (kPageDocument | kPageOperation))
            closing.push_back(page);
    }
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
        m_pTabFrame->SelectPage(*it, true);
        if (!ClosePage(*it))
            return;
    }
    DeleteWrittenCrashStatus();
    Wnd()->DestroyWindow();
}

void CDunmereDlg::OnDestroy() {
    EditorHooks().ReleaseTools();
    // Every page goes with the window, the enlarger's too: a run of the
    // algorithm thread must not go on writing into a page's pictures.
    if (theAlgorithmThread.m_bBusy.load()) {
        theAlgorithmThread.m_bCancel.store(1);
        theAlgorithmThread.WaitWhileBusy();
        theAlgorithmThread.m_bCancel.store(0);
    }
    // A request under way may finish for a while; then the connection is cut.
    TheServerThread().Stop(kServerStopWaitMs);
    SetServerNewsSink(nullptr);
    CRenderWindow::OnDestroy();
}

int32_t CDunmereDlg::OpenHelpPdf() {
    std::u16string path = AppData().programFolder;
    if (path.empty())
        path = plat::ProgramFolder() + u"/";
    path += u"Orbisca.pdf";
    if (path.size() > 512 || !plat::FileExists(path)) {
        ShowMessageBox(FormatText(u"helpmissing", u"The user's guide %s cannot be found.", path).c_str(),
                       MB_ICON_INFORMATION, MB_BUTTONS_OK);
    } else if (!plat::OpenWithDefaultApplication(path)) {
        ShowMessageBox(FormatText(u"helpnoviewer", u"No program to show %s was found.", path).c_str(),
                       MB_ICON_INFORMATION, MB_BUTTONS_OK);
    }
    return 1;
}

CSTabPage* CDunmereDlg::CurrentPage() const {
    return m_pTabFrame ? m_pTabFrame->Page(m_pTabFrame->Current()) : nullptr;
}

CZKDoc* CDunmereDlg::ActiveDocument() {
    CSTabPage* page = CurrentPage();
    return page && (page->m_nFlags & kPageDocument) ? EditorHooks().PageDocument(page) : nullptr;
}

CUndoHistory* CDunmereDlg::ActiveHistory() {
    CSTabPage* page = CurrentPage();
    return page && (page->m_nFlags & kPageDocument) ? EditorHooks().PageHistory(page) : nullptr;
}

void CDunmereDlg::CancelActiveTool() {
    CSTabPage* page = CurrentPage();
    if (page && (page->m_nFlags & kPageDocument))
        EditorHooks().DeactivateCurrentTool(page);
}

bool CDunmereDlg::PreTranslateMessage(const plat::Message& msg) {
    using namespace plat;
    const uint32_t m = msg.message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_CHAR)
        return CRenderWindow::PreTranslateMessage(msg);
    const uint32_t lo = LoWord(uint64_t(msg.lparam)), hi = HiWord(uint64_t(msg.lparam));
    const int32_t key = int32_t(msg.wparam);
    // Ctrl then Alt is AltGr: its key gives the character the desktop's text
    // input delivers next, and that character alone.
    auto keyDown = [&] {
        if (!OnKeyDown(key, lo, hi))
            Default(WM_KEYDOWN, msg.wparam, msg.lparam);  // F1 becomes WM_HELP
    };
    auto character = [&] {
        if (!OnChar(uint32_t(msg.wparam), lo, hi))
            Default(WM_CHAR, msg.wparam, msg.lparam);
    };
    if (m == WM_KEYDOWN) {
        if (m_nAltGrState == 0 && key == VK_CONTROL) {
            m_nAltGrState = 1;
        } else if (m_nAltGrState == 1 && key == VK_MENU) {
            m_nAltGrState = 2;
        } else if (m_nAltGrState == 2 && key != VK_CONTROL && key != VK_MENU) {
            m_bAltGrTextDue = true;
        } else {
            if (m_nAltGrState == 1)
                m_nAltGrState = 0;
            keyDown();
        }
    } else if (m == WM_KEYUP) {
        if (m_nAltGrState != 0 && key == VK_MENU) {
            m_nAltGrState = 0;
            m_bAltGrTextDue = false;
        }
        // A Ctrl released alone was no AltGr: the next character is typed.
        if (m_nAltGrState == 1 && key == VK_CONTROL)
            m_nAltGrState = 0;
        if (!OnKeyUp(key, hi))
            Default(WM_KEYUP, msg.wparam, msg.lparam);
    } else if (m_nAltGrState == 0) {
        character();
    } else if (m_nAltGrState == 2 && m_bAltGrTextDue) {
        m_bAltGrTextDue = false;
        character();
    } else {
        m_nAltGrState = 0;  // the character of a combination that was not AltGr
        m_bAltGrTextDue = false;
    }
    return true;
}

int64_t CDunmereDlg::WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) {
    switch (message) {
    case plat::WM_TIMER:
        if (wparam == kStartupTimer) {
            OnStartupTimer();
            return 0;
        }
        break;
    case plat::WM_CLOSE:
        OnClose(wparam);
        return 0;
    case plat::WM_HELP:
        return OpenHelpPdf();
    case plat::WM_PAINT:
        OnPaint();
        return 0;
    case plat::WM_QUERYDRAGICON:
        return reinterpret_cast<int64_t>(&m_icon);
    case WM_STARTUP_DEFERRED:
        RunDeferredInit();
        return 0;
    case WM_OPEN_ARGUMENT:
        if (!MainCommandLine().openPath.empty())
            OpenImagePage(MainCommandLine().openPath.c_str(), 0, nullptr);
        return 0;
    case WM_SERVER_REPLY:
        return OnServerReply(TheServerThread(), wparam);
    case WM_SPRITE_COMMAND:
        if (wparam == uint64_t(kHelpButtonId))
            OpenHelpPdf();
        return 0;
    default:
        break;
    }
    return CRenderWindow::WindowProc(message, wparam, lparam);
}
