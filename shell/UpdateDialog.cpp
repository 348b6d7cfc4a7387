/*
 * Downloads an installer from the OK button and stores the auto-check choice. OnOK disables the
 * button, shows the window's busy indicator and calls DownloadInstaller, which takes the address
 * from the service thread object and the target from InstallerPath; progress comes back through a
 * callback. OnOK waits for the result and passes on to the base class only on success.
 */
#include "shell/UpdateDialog.h"

#include <iterator>

#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/RegistrySettings.h"
#include "shell/ServerThread.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Progress.h"
#include "ui/resources/StringTable.h"

int32_t CUpdateDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_CHECK_TOGGLED && message->wparam == uint64_t(kAutoCheckId)) {
        m_nAutoCheck = m_nAutoCheck ? 0 : 1;
        if (CDialogControl* box = GetControl(kAutoCheckId))
            box->SetValue(m_nAutoCheck ? u"1" : u"0");
        // Stored at the toggle, so the choice does not depend on how the dialog ends.
        RegWriteDword(kRegAutoCheckUpdate.section, kRegAutoCheckUpdate.name, m_nAutoCheck);
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CUpdateDlg::OnCommand(int32_t controlId) {
    // The change-log address is never filled, so the button opens nothing.
    if (controlId == kChangeLogId)
        return;
    CDialogSprite::OnCommand(controlId);
}

void CUpdateDlg::OnOK() {
    CDialogControl* ok = GetControl(1);
    if (ok)
        ok->m_bEnabled = 0;
    plat::Rect rect{};
    CSProgress* progress = nullptr;
    if (m_pWindow && m_pWindow->m_pBusy) {
        m_pWindow->ShowBusyIndicator(rect);
        // Null when the busy sprite is not a CSProgress; the download then runs without showing a
        // percentage.
        progress = dynamic_cast<CSProgress*>(m_pWindow->m_pBusy.get());
    }
    const bool done = DownloadInstaller(TheServerThread(), m_szInstaller, [&](int32_t percent) {
        if (progress)
            progress->SetPercent(uint32_t(percent));
    });
    // Hidden before the outcome is looked at, so success and failure both take the indicator down.
    if (m_pWindow && m_pWindow->m_pBusy)
        m_pWindow->HideBusyIndicator();
    if (!done) {
        ShowMessageBox(LookupText(u"dlgDLExeWrong"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return;  // the dialog stays, OK disabled
    }
    // There is no installer to start on this system: the file stays where it is.
    CDialogSprite::OnOK();
}

void ShowUpdateDialog(int32_t argument) {
    CUpdateDlg dialog;
    dialog.m_nArgument = argument;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CUpdateDlg::kTemplate, rect))
        return;
    // The initialisation refuses, so this returns 0 at once and the program goes on.
    dialog.RunModal();
    dialog.Detach();
}

std::u16string InstallerPath() {
    const std::u16string folder = plat::TempFolder();
    return folder.empty() ? std::u16string() : plat::JoinPath(folder, u"orbisca-update-setup");
}

bool DownloadInstaller(const CServerThread& server, char16_t (&installer)[512], const DownloadProgress& progress) {
    const std::u16string path = InstallerPath();
    // The array holds 511 units and a terminator, so a path of 512 is refused: cut short, it would
    // name another file than the one downloaded.
    if (path.empty() || path.size() >= 512)
        return false;
    // Filled before the download, so the caller has the path even when the result is false.
    plat::StrCopy(installer, 512, path);
    const char16_t* address = server.m_szDownload;
    size_t length = 0;
    // The bound is tested first, so an array without a terminator yields 512 units and no read
    // past its end.
    while (length < std::size(server.m_szDownload) && address[length])
        ++length;
    return DownloadFile(std::u16string(address, length), path, progress);
}
