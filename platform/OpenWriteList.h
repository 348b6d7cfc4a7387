// The list of a user's writes in place still open (platform/InPlaceJournal.h):
// "openwrites.dat" in the user's data folder, beside config.dat. A write in
// place adds its staging folder before the first byte of its photo changes,
// and takes it out once the photo is whole again, so that the saving user's
// next start finds every save cut short, wherever its folder is, and a
// listing of any folder can tell a photo's other name by its inode.
//
// Little-endian, byte for byte as laid out here: the head, then the entries
// one after another, each a head and the staging folder's path. The file is
// replaced whole (written beside and renamed) under a lock on the data
// folder, so a reader sees one list or the next. It is untrusted when read:
// a count or path past the end, an entry that names no staging folder by an
// absolute path, ends the entries taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct OpenWriteListHead {
    char magic[8];     // kOpenWriteMagic
    uint32_t entries;  // how many follow
    uint32_t reserved; // 0
};
static_assert(sizeof(OpenWriteListHead) == 16);
static_assert(offsetof(OpenWriteListHead, entries) == 8);
static_assert(offsetof(OpenWriteListHead, reserved) == 12);

struct OpenWriteEntryHead {
    uint64_t device;     // the photo's when its write began (a disk may come back under another)
    uint64_t inode;      // the photo's
    uint64_t process;    // the saving process, for a person who reads the list
    uint32_t pathBytes;  // the staging folder's path, right after the head
    uint32_t reserved;   // 0
};
static_assert(sizeof(OpenWriteEntryHead) == 32);
static_assert(offsetof(OpenWriteEntryHead, device) == 0);
static_assert(offsetof(OpenWriteEntryHead, inode) == 8);
static_assert(offsetof(OpenWriteEntryHead, process) == 16);
static_assert(offsetof(OpenWriteEntryHead, pathBytes) == 24);
static_assert(offsetof(OpenWriteEntryHead, reserved) == 28);

constexpr char kOpenWriteMagic[8] = {'O', 'r', 'b', 'O', 'p', 'e', 'n', '\x01'};
constexpr size_t kOpenWritePathMax = 4095;
constexpr size_t kOpenWriteEntriesMax = 4096;

struct OpenWrite {
    OpenWriteEntryHead head{};
    std::string staging;  // native bytes, absolute
};

// The entries of a list's bytes, up to the first one that is not whole or
// names no staging folder (an absolute path of no "." or ".." part, no zero
// byte, whose last part is named as a staging folder). False, with none, for
// bytes that are no list at all (another magic, too short).
bool ParseOpenWriteList(const uint8_t* bytes, size_t size, std::vector<OpenWrite>* out);
// The bytes of a list of these entries (their reserved fields written 0).
std::string OpenWriteListBytes(const std::vector<OpenWrite>& entries);

// The list as the file holds it now; none when there is no file or it cannot be read.
std::vector<OpenWrite> ReadOpenWrites();
// Adds `entry` to the list, which reaches the disk before this returns. False,
// errno set, when it cannot: ENAMETOOLONG for a path no entry holds, else the
// data folder's cause (it is full, read-only or not the user's; EFBIG for a
// list already at its bound).
bool AddOpenWrite(const OpenWrite& entry);
// Takes every entry naming the staging folder `staging` out of the list; the
// file goes with its last entry. Failures are silent: an entry left names a
// folder the recovery finds clean, or gone.
void CloseOpenWrite(const std::string& staging);

}  // namespace plat
