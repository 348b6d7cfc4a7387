// One folder's entries with their kind, size and last write, links followed.
// The album lists a folder this way at every change notice, so it reads the
// folder once (readdir) and each entry once (fstatat).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct FolderStat {
    std::u16string name;      // without the folder; never "." or ".."
    bool isFolder = false;    // a broken link counts as a file
    uint64_t size = 0;
    int64_t lastWriteSec = 0;  // seconds since 1970, UTC
    int32_t lastWriteMs = 0;
    // A save cut short is being put back: the bytes are not the photo's yet.
    bool busy = false;
};

// In directory order. False, with the list empty, when the folder cannot be opened.
// A save's staging folder is never listed; a save cut short is recovered
// (platform/InPlaceJournal.h), and a photo meanwhile listed as busy.
bool ScanFolder(std::u16string_view folder, std::vector<FolderStat>& entries);

}  // namespace plat
