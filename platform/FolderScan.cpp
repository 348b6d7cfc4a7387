/*
 * Walks a folder through one descriptor, with each entry's stat taken relative to it, and fills
 * the caller's list and a parallel list of device and inode pairs. Staging folders go to the
 * CCutSaveScan instead of the list, regular files to both. The busy flags are set from the pairs
 * once the walk is over.
 */
#include "platform/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileReplace.h"
#include "platform/InPlaceJournal.h"
#include "platform/Path.h"

namespace plat {

bool ScanFolder(std::u16string_view folder, std::vector<FolderStat>& entries) {
    entries.clear();
    const std::string path = ToNativePath(folder);
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    CCutSaveScan cut(fd);
    std::vector<std::pair<uint64_t, uint64_t>> files;  // each entry's device and inode, 0 for none
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (IsStagingFolderName(name)) {
            cut.StagingFolder(entry->d_name);
            continue;
        }
        FolderStat item;
        item.name = FromNativePath(name);
        struct stat st {};
        // The second call describes a broken link by itself. If both fail, the entry is still
        // listed, as a file with size and time 0.
        if (::fstatat(fd, entry->d_name, &st, 0) == 0 ||
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.isFolder = S_ISDIR(st.st_mode);
            item.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
            item.lastWriteSec = int64_t(st.st_mtim.tv_sec);
            // Whole milliseconds, rounded down: 987654321 ns gives 987.
            item.lastWriteMs = int32_t(st.st_mtim.tv_nsec / 1000000);
        }
        if (S_ISREG(st.st_mode)) {
            cut.File(entry->d_name, uint64_t(st.st_dev), uint64_t(st.st_ino));
            files.emplace_back(uint64_t(st.st_dev), uint64_t(st.st_ino));
        } else {
            // Keeps both lists at the same index; the loop after the walk skips inode 0.
            files.emplace_back(0, 0);
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);  // closes fd too
    // After every entry: a staging folder may come after its photo.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].busy = files[i].second != 0 && IsBeingPutBack(files[i].first, files[i].second);
    return true;
}

}  // namespace plat
