// The application data: the folders every part needs, the user's favourite
// folders, the album's current folder and search scope (kept in config.dat of
// the per-user data folder), the language list, and the temporary files of
// the run.
//
// config.dat, little-endian, packed:
//   0            1        format byte, written 1, not tested
//   1            2        N favourites (at most 256)
//   3            N*2624   FavouriteEntry records
//   3+N*2624     2        n, length of the current folder (at most 1023)
//   5+N*2624     2n       the current folder, UTF-16, no terminator
//   5+N*2624+2n  2        M scope folders
//   7+N*2624+2n  M*2048   ScopeFolder records
// The file is untrusted: only whole records are read, and every text read is
// terminated in its last unit.
//
// Temporary files are "<prefix><seconds since 1970>.zktmp" in the private
// temporary folder.
//
// User-interface thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "shell/LanguageSelect.h"

struct FavouriteEntry {
    char16_t name[32];
    char16_t path[1024];
    uint8_t reserved[512];  // kept as read, never interpreted
};
static_assert(sizeof(FavouriteEntry) == 2624);
static_assert(offsetof(FavouriteEntry, name) == 0);
static_assert(offsetof(FavouriteEntry, path) == 64);
static_assert(offsetof(FavouriteEntry, reserved) == 2112);

struct ScopeFolder {
    char16_t path[1024];
};
static_assert(sizeof(ScopeFolder) == 2048);

struct TempFileName {
    char16_t name[64];
};

constexpr size_t kMaxFavourites = 256;
constexpr size_t kMaxFolderChars = 1023;

struct CAppData {
    std::vector<TempFileName> tempNames;
    std::vector<FavouriteEntry> favourites;
    std::vector<ScopeFolder> scopeFolders;
    char16_t currentFolder[1024] = {};
    char16_t configPath[1024] = {};
    char16_t dataFolder[1024] = {};     // ends in '/'
    char16_t programFolder[1024] = {};  // ends in '/'
    std::vector<LanguageEntry> languages;
    char16_t currentLanguage[256] = {};
};

// The one instance.
CAppData& AppData();

// Fills the folders (creating the per-user data folder with its parents),
// loads config.dat, purges stale temporary files and stores the program's
// path in the settings. False ends the start.
bool InitAppData();

// Reads config.dat into the favourites, current folder and search scope. A
// missing file: My Pictures, and the file written at once. A damaged file:
// favourites dropped and My Pictures unless the current folder was read and
// exists; scope records read before the damage stay. False only for more than
// 256 favourites.
bool LoadConfig();
// The same from bytes (fuzzing, tests): 1 accepted, 0 folder not accepted
// (the caller then drops the favourites), -1 too many favourites.
int ParseConfig(const uint8_t* bytes, size_t size, CAppData& data);

// Writes config.dat atomically; on failure says so in the message box and
// keeps the old file. True when written.
bool SaveConfig();
// The bytes SaveConfig writes.
std::vector<uint8_t> SerializeConfig(const CAppData& data);

// Writes the full path of "<prefix><now>.zktmp" into `path` (`size`
// characters) and lists the name. The caller creates the file. False when
// the temporary folder is unusable or the path does not fit.
bool NewTempFileName(char16_t* path, size_t size, const char16_t* prefix);
// Deletes every listed temporary file, ignoring failures; the number of names.
size_t DeleteSessionTempFiles();
// Deletes ".zktmp" files of the temporary folder dated (UTC calendar day of
// their last change) two or more days before today.
void PurgeOldTempFiles();
// The same with a given "now" (tests).
void PurgeOldTempFiles(time_t now);
