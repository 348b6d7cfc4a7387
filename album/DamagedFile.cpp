/*
 * Holds one damaged path at a time and copies that file aside when a save targets it; an empty
 * path_ means nothing waits to be kept.
 */
#include "album/DamagedFile.h"

#include <vector>

#include "platform/File.h"

void CDamagedFile::Mark(std::u16string_view path, std::u16string message) {
    path_ = path;
    message_ = std::move(message);
}

void CDamagedFile::Reset() {
    path_.clear();
    message_.clear();
}

bool CDamagedFile::KeepBeforeSave(std::u16string_view target) {
    if (path_.empty() || path_ != target)
        return true;
    std::vector<uint8_t> bytes;
    // The file may have gone meanwhile: then there is nothing left to keep.
    if (plat::FileExists(path_)) {
        if (!plat::ReadWholeFile(path_, bytes))
            return false;
        if (!plat::WriteFileAtomic(path_ + u".bad", bytes.data(), bytes.size()))
            return false;
    }
    // Reached only without a failed copy; after a failure the mark stays and the next save tries
    // again.
    path_.clear();
    return true;
}
