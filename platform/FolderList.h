// One folder's entries (no "." or ".."), sorted by name in code-unit order,
// so a folder reads the same on every machine and file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct FolderEntry {
    std::u16string name;  // without the folder
    bool isFolder = false;
};

// False, with the list empty, when the folder cannot be opened. Entries whose
// kind cannot be read count as files. A save's staging folder is never
// listed; a save cut short is recovered (platform/InPlaceJournal.h).
bool ListFolder(std::u16string_view folder, std::vector<FolderEntry>& entries);

}  // namespace plat
