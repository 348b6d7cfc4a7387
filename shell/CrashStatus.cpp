#include "shell/CrashStatus.h"

#include <vector>

#include "imagecore/Document.h"
#include "imagecore/HistoryHooks.h"
#include "imagecore/UndoHistory.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "shell/EditorHooks.h"
#include "shell/PageOpen.h"
#include "ui/MessageBoxService.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/StringTable.h"

namespace {

// The path the writer last wrote; the window deletes this one at close.
std::u16string g_writtenPath;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

bool Read16(plat::CFile& file, uint16_t& v) {
    uint8_t b[2];
    if (file.Read(b, 2) != 2)
        return false;
    v = plat::GetLE16(b);
    return true;
}

// One page record: opens the rebuilt page, or nothing when it does not replay.
// False when the file ends or its count is impossible: no record follows.
bool RecoverPage(plat::CFile& file) {
    CUndoHistory history;
    if (file.Read(history.historyPath, sizeof history.historyPath) != sizeof history.historyPath)
        return false;
    history.historyPath[kHistoryPathLength - 1] = 0;
    uint16_t n = 0;
    if (!Read16(file, n) || n < 1 || n > kMaxCrashEntries)
        return false;
    bool appended = true;
    for (uint16_t i = 0; i < n; ++i) {
        HistoryEntry entry;
        if (file.Read(&entry, sizeof entry) != sizeof entry)
            return false;
        entry.ownedBuffer = 0;
        appended = history.AppendHistoryEntry(entry) && appended;
    }
    CZKDoc doc;
    history.document = &doc;
    if (appended && history.GoToHistoryStep(int(n) - 1, 0))
        OpenImagePage(doc.path, kOpenRecovered, &doc);
    return true;
}

}  // namespace

std::u16string CrashStatusPath() {
    const std::u16string folder = plat::TempFolder();
    return folder.empty() ? std::u16string() : plat::JoinPath(folder, u"ZKStatus.flg");
}

void WriteCrashStatus() {
    const PageHost& host = MainPageHost();
    if (host.pageMode != 0)
        return;
    // Looked up each time (the data folder is the running home's); the last
    // one written is what the end of the program deletes.
    g_writtenPath = CrashStatusPath();
    if (g_writtenPath.empty())
        return;
    std::vector<CUndoHistory*> histories;
    for (int32_t i = 0; host.tabs && i < host.tabs->PageCount(); ++i) {
        CSTabPage* page = host.tabs->Page(i);
        if (!(page->m_nFlags & kPageDocument))
            continue;
        if (CUndoHistory* history = EditorHooks().PageHistory(page))
            histories.push_back(history);
    }
    if (histories.empty()) {
        plat::RemoveFile(g_writtenPath);
        return;
    }
    // Written whole beside the old file and renamed over it: a crash while
    // writing leaves the previous state, never a torn one.
    std::vector<uint8_t> bytes;
    const size_t pages = std::min<size_t>(histories.size(), kMaxCrashPages);
    Put16(bytes, uint16_t(pages));
    for (size_t p = 0; p < pages; ++p) {
        const CUndoHistory* history = histories[p];
        const auto* path = reinterpret_cast<const uint8_t*>(history->historyPath);
        bytes.insert(bytes.end(), path, path + sizeof history->historyPath);
        const size_t n = std::min<size_t>(history->entries.size(), kMaxCrashEntries);
        Put16(bytes, uint16_t(n));
        for (size_t i = 0; i < n; ++i) {
            HistoryEntry entry = history->entries[i];
            entry.ownedBuffer = 0;
            const auto* e = reinterpret_cast<const uint8_t*>(&entry);
            bytes.insert(bytes.end(), e, e + sizeof entry);
        }
    }
    plat::WriteFileAtomic(g_writtenPath, bytes.data(), bytes.size());
}

void InstallCrashStatusHook() { InstallSaveCrashStatusHook(&WriteCrashStatus); }

void DeleteWrittenCrashStatus() {
    if (!g_writtenPath.empty())
        plat::RemoveFile(g_writtenPath);
}

void RecoverFromCrashStatus() {
    if (MainPageHost().pageMode != 0)
        return;
    const std::u16string path = CrashStatusPath();
    plat::CFile file;
    if (path.empty() || !file.Open(path, plat::CFile::modeRead))
        return;
    if (ShowMessageBox(LookupText(u"crashfound"), MB_ICON_WARNING, MB_BUTTONS_YESNO) != MB_RESULT_YES)
        return;
    uint16_t pages = 0;
    if (Read16(file, pages) && pages >= 1 && pages <= kMaxCrashPages) {
        for (uint16_t p = 0; p < pages; ++p)
            if (!RecoverPage(file))
                break;
    }
    file.Close();
    plat::RemoveFile(path);
}
