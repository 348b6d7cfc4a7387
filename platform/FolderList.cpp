/*
 * Lists a folder in one readdir pass that also feeds the recovery of saves cut short. Staging
 * folders go only to the CCutSaveScan; entries that may be regular files go both to it and to the
 * caller's list. The scan object lives inside the try block, so it is gone before closedir closes
 * its descriptor.
 */
#include "platform/FolderList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/FileReplace.h"
#include "platform/InPlaceJournal.h"
#include "platform/Path.h"

namespace plat {

bool ListFolder(std::u16string_view folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const std::string native = ToNativePath(folder);
    DIR* dir = opendir(native.empty() ? "." : native.c_str());
    if (!dir)
        return false;
    try {
        CCutSaveScan cut(dirfd(dir));
        struct stat folderStat {};
        // An entry carries its inode but no device, so files are reported with the folder's.
        const uint64_t device = fstat(dirfd(dir), &folderStat) == 0 ? uint64_t(folderStat.st_dev) : 0;
        while (const dirent* e = readdir(dir)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..")
                continue;
            if (IsStagingFolderName(name)) {
                cut.StagingFolder(e->d_name);
                continue;
            }
            // A link stays out: its d_ino is the link's own inode, not its target's.
            if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)
                cut.File(e->d_name, device, uint64_t(e->d_ino));
            bool isFolder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st {};
                const std::string full = native + "/" + std::string(name);
                isFolder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            entries.push_back({FromNativePath(name), isFolder});
        }
    } catch (const std::bad_alloc&) {
        // Out of memory ends like a folder that cannot be opened, without a partial list.
        closedir(dir);
        entries.clear();
        return false;
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

}  // namespace plat
