// The update dialog: offers to download and start a new installer. Its
// initialisation refuses, as designed, so ShowUpdateDialog returns at once and
// nothing is downloaded; the download itself is a plain HTTP/1.1 GET over the
// TCP client (no TLS: an "https" address fails).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Runs the update dialog; on OK the program would end (it never gets there).
void ShowUpdateDialog(int32_t argument);

// Progress of a download in percent, for the busy indicator.
using DownloadProgress = std::function<void(int32_t percent)>;
// Downloads the address (http:// only) into `path`: written through a
// temporary file in the same folder and renamed, only for status 200 and a
// complete body. False on any failure; the file is then left untouched.
bool DownloadFile(const std::u16string& address, const std::u16string& path, const DownloadProgress& progress,
                  uint32_t timeoutMs = 5000);
// The download of the update dialog: the service thread's download address
// into the private temporary folder's "orbiscaupdatesetup"; the path goes to `installer`.
bool DownloadInstaller(const CServerThread& server, char16_t (&installer)[512], const DownloadProgress& progress);
