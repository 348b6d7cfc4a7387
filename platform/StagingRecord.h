// The record that marks a save's staging folder (platform/FileReplace.h) as
// the save's: a file in the folder named as the folder itself, which the
// save's own file (named as its target, a file beside the folder) can never
// be. A listing removes a staging folder only when it holds a valid record,
// and then only the files the record names. While the save writes its target
// in place, the record says so, names the target by device and inode, keeps
// its mode, owner and group (for the copies a recovery may make of it) and
// keeps the target's old bytes from kStagingKeptAt on, so that a listing can
// put them back after the save was cut short.
//
// Little-endian, byte for byte as laid out here; the name follows the head.
// The first layout (its magic ending in 1) had no mode, owner and group: its
// head ends at kStagingHeadV1Bytes, and is still read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

enum class StagingState : uint32_t {
    kStaging = 1,         // the save writes its file; the target is as it was
    kWritingInPlace = 2,  // the target's bytes are being replaced in place
    kCopiesKept = 3,      // as kWritingInPlace, and the target was not found at the saving
                          // user's start: its old and new bytes were made visible copies
};

struct StagingRecordHead {
    char magic[8];        // kStagingMagic
    uint32_t state;       // StagingState
    uint32_t nameBytes;   // the save's file name, right after the head
    uint64_t process;     // the saving process, for a person who finds the folder
    uint64_t device;      // kWritingInPlace: the target
    uint64_t inode;
    uint64_t oldLength;   // the target's length before; its bytes kept at kStagingKeptAt
    uint64_t newLength;   // the length the save's file gives it
    uint32_t mode;        // the target's permission bits (0: not known)
    uint32_t owner;       // the target's user and group
    uint32_t group;
    uint32_t reserved;    // 0
};
static_assert(sizeof(StagingRecordHead) == 72);
static_assert(offsetof(StagingRecordHead, state) == 8);
static_assert(offsetof(StagingRecordHead, nameBytes) == 12);
static_assert(offsetof(StagingRecordHead, process) == 16);
static_assert(offsetof(StagingRecordHead, device) == 24);
static_assert(offsetof(StagingRecordHead, inode) == 32);
static_assert(offsetof(StagingRecordHead, oldLength) == 40);
static_assert(offsetof(StagingRecordHead, newLength) == 48);
static_assert(offsetof(StagingRecordHead, mode) == 56);
static_assert(offsetof(StagingRecordHead, owner) == 60);
static_assert(offsetof(StagingRecordHead, group) == 64);
static_assert(offsetof(StagingRecordHead, reserved) == 68);

constexpr char kStagingMagic[8] = {'O', 'r', 'b', 'S', 'a', 'v', 'e', '\x02'};
constexpr char kStagingMagicV1[8] = {'O', 'r', 'b', 'S', 'a', 'v', 'e', '\x01'};
constexpr size_t kStagingHeadV1Bytes = offsetof(StagingRecordHead, mode);
// Where the kept bytes start: past the head and the longest name a folder takes.
constexpr uint64_t kStagingKeptAt = 4096;
constexpr size_t kStagingNameMax = 255;

struct StagingRecord {
    StagingRecordHead head{};
    std::string name;  // native bytes
};

// Reads a record from the first bytes of its file (at most kStagingKeptAt),
// in either layout (the first one's with mode, owner and group 0). False for
// anything a save did not write: another magic or state, a name that is
// empty, too long, ".", "..", or holds '/' or a zero byte.
bool ParseStagingRecord(const uint8_t* bytes, size_t size, StagingRecord* out);
// The head (with its magic, in the present layout) and name as the file holds them.
std::string StagingRecordBytes(const StagingRecord& record);

// Writes the record over the start of the file open as `fd` (the kept bytes
// stay) and waits for the disk. False, errno set.
bool WriteStagingRecord(int fd, const StagingRecord& record);
// Reads the record of the file open as `fd`; false for anything a save did not write.
bool ReadStagingRecord(int fd, StagingRecord* record);

}  // namespace plat
