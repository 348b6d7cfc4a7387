#include "platform/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileReplace.h"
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
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (IsStagingFolderName(name)) {
            RemoveAbandonedStaging(fd, entry->d_name);
            continue;
        }
        FolderStat item;
        item.name = FromNativePath(name);
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, 0) == 0 ||
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.isFolder = S_ISDIR(st.st_mode);
            item.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
            item.lastWriteSec = int64_t(st.st_mtim.tv_sec);
            item.lastWriteMs = int32_t(st.st_mtim.tv_nsec / 1000000);
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);  // closes fd too
    return true;
}

}  // namespace plat
