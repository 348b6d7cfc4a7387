// The program's one window: the render window with the main tab strip (the
// album tab, when there is one, and a tab per opened picture) and the help
// button; the start that finishes as soon as the loop runs (at the latest on
// the first tick of the start-up timer);
// the close question and the shut-down sequence; and the keyboard
// translation that turns AltGr combinations into one character each.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/RenderWindow.h"
#include "ui/controls/Button.h"

class CSTabFrame;
class CSTabPage;
class CZKDoc;
class CUndoHistory;

// Posted to the main window at the end of its start: runs DeferredInit.
constexpr uint32_t WM_STARTUP_DEFERRED = plat::WM_USER + 258;
// Posted by the end of the start when a photo was named on the command line:
// opens it once the first frame of the window could be drawn.
constexpr uint32_t WM_OPEN_ARGUMENT = plat::WM_USER + 259;

class CDunmereDlg : public CRenderWindow {
public:
    static constexpr int32_t kTabFrameId = 100;
    static constexpr int32_t kHelpButtonId = 101;
    static constexpr uint32_t kStartupTimer = 123;
    static constexpr uint32_t kStartupPeriodMs = 100;
    static constexpr int kStartupTicks = 10;
    static constexpr uint64_t kMinFreeTempBytes = 104857600;  // 100 MiB
    static constexpr uint32_t kCloseRequestFlag = 0x10000;   // a popup the start-up closes (the about box)
    static constexpr const char16_t* kWindowIconName = u"appicon.png";  // in the basic skin folder

    // Bytes free to us on the file system of a path; 0 when unknown.
    using FreeSpaceProbe = uint64_t (*)(const std::u16string& path);
    static FreeSpaceProbe SetFreeSpaceProbe(FreeSpaceProbe probe);  // null: statvfs

    explicit CDunmereDlg(std::vector<std::u16string> args = {});
    ~CDunmereDlg() override;

    int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) override;
    bool OnInitDialog() override;
    void OnDestroy() override;
    void Layout(int32_t width, int32_t height) override;
    void PlaceHiddenEdit(plat::Point point) override;
    bool PreTranslateMessage(const plat::Message& message) override;
    // Minimised: the icon centred on the erased background; otherwise the
    // screen buffer as the render thread drew it.
    void OnPaint();

    bool CreateMainChildren();
    bool DeferredInit();
    // DeferredInit once, from the message posted at the end of OnInitDialog or
    // at the timer's first tick, whichever comes first; a failure ends the
    // window (false).
    bool RunDeferredInit();
    void OnStartupTimer();
    // Asks the close question when the window is free (CRenderWindow::HoldClose).
    void OnClose(uint64_t wparam = 0);
    // Opens the manual; always 1 (a failure is not reported).
    int32_t OpenHelpPdf();

    // The document and history of the current tab when it is a document page.
    CZKDoc* ActiveDocument();
    CUndoHistory* ActiveHistory();
    void CancelActiveTool();

    CSTabFrame* TabFrame() const { return m_pTabFrame; }
    CSTabPage* AlbumPage() const { return m_pAlbumPage; }
    CSButton& HelpButton() { return m_helpButton; }
    const plat::CIcon& Icon() const { return m_icon; }
    // False once a start-up step failed (the window then ends).
    bool StartedWell() const { return m_bStartedWell; }

private:
    // A start-up failure: the text in the system message box, then the window ends.
    void FailStart(const std::u16string& text);
    CSTabPage* CurrentPage() const;
    // The window icon from the skin; false when it is missing (the window then has none).
    bool LoadWindowIcon();

    std::vector<std::u16string> m_args;
    CSTabFrame* m_pTabFrame = nullptr;  // owned by the window's top-level list
    CSTabPage* m_pAlbumPage = nullptr;  // owned by the tab frame
    CSButton m_helpButton;
    plat::CIcon m_icon;  // the window icon, large and small
    int m_nStartupTicks = 0;
    bool m_bDeferredInitDone = false;
    bool m_bStartedWell = true;
    int m_nAltGrState = 0;  // 0, 1 after Ctrl, 2 after Ctrl then Alt
    bool m_bAltGrTextDue = false;
};
