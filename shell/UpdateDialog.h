// The update dialog: offers to download and start a new installer. Its
// initialisation refuses, as designed, so ShowUpdateDialog returns at once and
// its handlers never run; nothing fills the download address either (the
// program offers no updates). The download is built all the same.
#pragma once

#include <cstdint>
#include <string>

#include "shell/HttpDownload.h"
#include "ui/DialogSprite.h"

class CServerThread;

class CUpdateDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 214;
    static constexpr int32_t kChangeLogId = 1238;
    static constexpr int32_t kAutoCheckId = 1240;

    // Refuses: the dialog never shows.
    bool OnInitDialog() override { return false; }
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnCommand(int32_t controlId) override;
    void OnOK() override;

    int32_t m_nArgument = 0;  // stored, not used
    uint32_t m_nAutoCheck = 0;
    char16_t m_szInstaller[512] = {};
};

// Runs the update dialog; it ends at once, so the program goes on.
void ShowUpdateDialog(int32_t argument);

// The file the installer is downloaded to: the private temporary folder's
// "orbisca-update-setup"; empty when that folder cannot be had.
std::u16string InstallerPath();
// The update dialog's download: the service thread's download address into
// InstallerPath, which goes to `installer`. False on any failure.
bool DownloadInstaller(const CServerThread& server, char16_t (&installer)[512], const DownloadProgress& progress);
