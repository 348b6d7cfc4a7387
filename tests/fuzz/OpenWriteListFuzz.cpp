// The list of a user's writes in place still open, as the start and the
// listings read it (any bytes: a damaged disk, another program): the reader
// takes only whole entries that name a staging folder by an absolute path,
// what it takes is written again as the same entries, and the start's
// recovery over such a list (its folders made to lie beside a photo, where
// none is) changes no file, and drops the entries of folders that are gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileReplace.h"
#include "platform/InPlaceJournal.h"
#include "platform/OpenWriteList.h"
#include "FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::PutFile;
    using fuzz::ReadFile;
    std::vector<plat::OpenWrite> entries;
    const bool list = plat::ParseOpenWriteList(data, size, &entries);
    for (const plat::OpenWrite& entry : entries) {
        const std::string last = std::filesystem::path(entry.staging).filename().string();
        if (entry.staging.empty() || entry.staging[0] != '/' || !plat::IsStagingFolderName(last) ||
            entry.staging.find('\0') != std::string::npos)
            __builtin_trap();
    }
    std::vector<plat::OpenWrite> again;
    const std::string bytes = plat::OpenWriteListBytes(entries);
    if (!plat::ParseOpenWriteList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &again) ||
        again.size() != entries.size())
        __builtin_trap();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].staging != entries[i].staging || again[i].head.inode != entries[i].head.inode)
            __builtin_trap();
    if (!list || entries.empty())
        return 0;

    // The start over these entries, moved beside a photo of a folder of ours.
    const std::string folder = fuzz::ScratchFolder("openwrites");
    const std::string photos = folder + "/photos", home = folder + "/data";
    if (folder.empty() || ::mkdir(photos.c_str(), 0700) != 0 || !PutFile(photos + "/photo.jpg", "the photo's own bytes"))
        return 0;
    struct stat photo;
    ::stat((photos + "/photo.jpg").c_str(), &photo);
    for (plat::OpenWrite& entry : entries) {
        entry.staging = photos + "/" + std::filesystem::path(entry.staging).filename().string();
        if (entry.head.inode % 2)
            entry.head.inode = uint64_t(photo.st_ino);
    }
    const char* previous = std::getenv("ORBISCA_DATA_DIR");
    const std::string kept = previous ? previous : "";
    ::setenv("ORBISCA_DATA_DIR", home.c_str(), 1);
    if (::mkdir(home.c_str(), 0700) == 0 && PutFile(home + "/openwrites.dat", plat::OpenWriteListBytes(entries))) {
        plat::RecoverCutWrites();
        plat::WaitForPutBacks();
        plat::TakePutBackNotices();
        // Nothing changed beside the photo; every entry's folder is gone, and so is the list.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(photos))
            names.push_back(entry.path().filename().string());
        if (names != std::vector<std::string>{"photo.jpg"} || ReadFile(photos + "/photo.jpg") != "the photo's own bytes" ||
            !plat::ReadOpenWrites().empty())
            __builtin_trap();
    }
    if (previous)
        ::setenv("ORBISCA_DATA_DIR", kept.c_str(), 1);
    else
        ::unsetenv("ORBISCA_DATA_DIR");
    fuzz::RemoveScratch(folder);
    return 0;
}
