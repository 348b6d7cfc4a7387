// The crash-status file ZKStatus.flg in the private temporary folder: every
// open document page with its history file and history entries, rewritten
// after each history step, so that work survives a crash; the next normal
// start asks and rebuilds the pages by replaying their histories.
//
// File, little-endian, packed: P (u16, pages, 1..256), then P records of the
// history file path (512 UTF-16 units, zero-terminated), n (u16, entries,
// 1..256) and n HistoryEntry records. Bytes after the last record are ignored.
//
// User-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCrashPathUnits = 512;
constexpr uint32_t kMaxCrashPages = 256;
constexpr uint32_t kMaxCrashEntries = 256;

// The file's path: "<temporary folder>/ZKStatus.flg".
std::u16string CrashStatusPath();

// Rewrites the file from the document pages of the main tab frame, or deletes
// it when there is none; nothing in an exchange mode. Installed as the undo
// history's crash-status hook by InstallCrashStatusHook. Failures are silent.
void WriteCrashStatus();
void InstallCrashStatusHook();

// Deletes the file at the path the writer used, if it wrote (closing the window).
void DeleteWrittenCrashStatus();

// At start in page mode 0: when the file exists, asks ("crashfound"); on Yes
// rebuilds each page and deletes the file, on No keeps it.
void RecoverFromCrashStatus();
