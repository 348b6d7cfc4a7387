// The record of a save's staging folder as a listing finds it after a save
// cut short (any bytes: another program of this user's, a damaged disk): the
// recovery removes nothing outside the staging folder and of it only what
// the record names, and changes the photo beside it only back to the bytes
// the record kept, and only when the record names that very photo (by its
// inode, whatever name it gives) as written in place; what it adds beside it
// is a copy of the kept bytes. A record that parses as written in place is
// given the photo's device and inode, which no input could know, so that
// the putting back is reached.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/InPlaceJournal.h"
#include "platform/StagingRecord.h"
#include "FuzzScratch.h"

namespace stagingrecordfuzz {

const std::string kPhoto = "the photo's own bytes";

}  // namespace stagingrecordfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace stagingrecordfuzz;
    using fuzz::PutFile;
    using fuzz::ReadFile;
    const std::string folder = fuzz::ScratchFolder("staging");
    const std::string name = ".orbisca-save-fuzzfuzz00";
    const std::string staging = folder + "/" + name;
    if (folder.empty() || ::mkdir(staging.c_str(), 0700) != 0 ||
        !PutFile(folder + "/photo.jpg", kPhoto.data(), kPhoto.size()) || !PutFile(folder + "/keep.txt", "k", 1) ||
        !PutFile(staging + "/photo.jpg", "staged", 6))
        return 0;
    std::string record(reinterpret_cast<const char*>(data), size);
    plat::StagingRecord parsed;
    const bool valid = plat::ParseStagingRecord(data, size, &parsed);
    struct stat photo;
    const bool inPlace = valid && parsed.head.state != uint32_t(plat::StagingState::kStaging);
    if (inPlace && ::stat((folder + "/photo.jpg").c_str(), &photo) == 0) {
        parsed.head.device = uint64_t(photo.st_dev);
        parsed.head.inode = uint64_t(photo.st_ino);
        const std::string head = plat::StagingRecordBytes(parsed);
        record.replace(0, head.size(), head);
    }
    if (!PutFile(staging + "/" + name, record.data(), record.size()))
        return 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    {
        plat::CCutSaveScan scan(fd);
        scan.StagingFolder(name.c_str());
    }
    plat::WaitForPutBacks();
    ::close(fd);
    plat::TakePutBackNotices();

    // Nothing outside the staging folder goes; the photo holds its own bytes or the kept ones.
    const std::string now = ReadFile(folder + "/photo.jpg");
    const bool kept = inPlace && record.size() >= plat::kStagingKeptAt && now == record.substr(plat::kStagingKeptAt);
    if (ReadFile(folder + "/keep.txt") != "k" || (now != kPhoto && !kept))
        __builtin_trap();
    // A copy made beside the photo holds the kept bytes.
    const std::string keptBytes = valid && record.size() >= plat::kStagingKeptAt ? record.substr(plat::kStagingKeptAt) : "";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string n = entry.path().filename().string();
        if (n != "photo.jpg" && n != "keep.txt" && n != name && (!valid || ReadFile(entry.path().string()) != keptBytes))
            __builtin_trap();
    }
    if (!valid && ReadFile(staging + "/photo.jpg") != "staged")
        __builtin_trap();
    fuzz::RemoveScratch(folder);
    return 0;
}
