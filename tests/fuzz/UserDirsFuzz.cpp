// The user's folders file (user-dirs.dirs): lines NAME="$HOME/sub" read for
// the documents, pictures and desktop folders. The file lies in a folder of
// this process that XDG_CONFIG_HOME names.
#include "FuzzFiles.h"

#include "platform/Folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The folder, made once; empty when it could not be.
const std::string& ConfigFolder() {
    static const std::string folder = [] {
        std::string path = fuzz::InputPath("config");
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        for (const char* name : {"ORBISCA_DOCUMENTS_DIR", "ORBISCA_PICTURES_DIR", "ORBISCA_DESKTOP_DIR"})
            unsetenv(name);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ConfigFolder().empty())
        return 0;
    const std::string file = ConfigFolder() + "/user-dirs.dirs";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written)
        return 0;
    plat::DocumentsFolder();
    plat::PicturesFolder();
    plat::DesktopFolder();
    std::remove(file.c_str());
    return 0;
}
