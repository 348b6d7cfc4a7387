// The settings store that replaces the registry: sections holding named values,
// each a 32-bit number or a text. A store is one small UTF-8 file, looked at
// on every query (a value written by another instance is seen at once) but
// parsed only when it changed, in one pass whatever its size; it is rewritten
// atomically at every change, so a reader never meets a torn file. Section and
// value names compare without regard to case.
//
// File format (documented for people who edit it):
//
//   # comment                          lines starting with # or ; are ignored
//   [Program]                          a section
//   Animation = dword 1                a 32-bit number, decimal
//   Language = string "Deutsch"        a text in double quotes
//   ["Last Path"]                      names may be quoted too
//   "Save JPG" = string "C:\\x\"y\n"   escapes: \\ \" \n \r \t \uXXXX (a UTF-16 unit)
//
// Names are written bare when they hold no character among "[]=\#; and no
// control character and do not start or end with a blank, else quoted. A line
// that does not follow the format (a damaged or hand-broken file, or a newer
// program's) is ignored, and so are values before the first valid section
// header and after an invalid one; a write keeps such lines as they are, for
// it changes or adds only its own line (a new section goes at the end). When
// a value appears twice, the last one counts, and a write changes that one.
// A file over 4 MiB is no settings file of ours: reads give the defaults, and
// the first write moves it aside as "<name>.bad", says so in a system message
// box, and starts afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct stat;

namespace plat {

struct SettingsDocument;

class CSettingsStore {
public:
    CSettingsStore() = default;
    explicit CSettingsStore(std::u16string path) : path_(std::move(path)) {}
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    // Points the store at another file (tests).
    void SetPath(std::u16string path);
    std::u16string Path() const;

    // False (and `value` unchanged) when the file, section or value is missing
    // or the value has the other type.
    bool ReadDword(std::u16string_view section, std::u16string_view name, uint32_t& value) const;
    bool ReadString(std::u16string_view section, std::u16string_view name, std::u16string& value) const;
    uint32_t GetDword(std::u16string_view section, std::u16string_view name, uint32_t def) const;
    std::u16string GetString(std::u16string_view section, std::u16string_view name,
                             std::u16string_view def) const;

    // Creates the folder, section and value as needed and rewrites the file
    // atomically (under a lock on the folder, so that instances do not lose
    // each other's values). False on failure; the old file is then untouched.
    // Empty section or value names are refused.
    bool WriteDword(std::u16string_view section, std::u16string_view name, uint32_t value);
    bool WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view value);

private:
    struct Entry;
    // Which version of the file was parsed: a write by any instance renames a
    // new file into place, and an edit in place changes its times.
    struct FileStamp {
        uint64_t device = 0, inode = 0;
        int64_t size = -1, modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const struct stat& st);
    std::shared_ptr<const SettingsDocument> Load() const;
    bool Read(std::u16string_view section, std::u16string_view name, Entry& out) const;
    bool Write(std::u16string_view section, std::u16string_view name, const Entry& value);
    // Write under the locks; `keptAs` names where a file too large to be
    // settings was moved before the store started afresh.
    bool WriteLocked(std::u16string_view section, std::u16string_view name, const Entry& value,
                     std::u16string& keptAs);

    mutable std::mutex lock_;
    std::u16string path_;
    mutable std::shared_ptr<const SettingsDocument> parsed_;
    mutable FileStamp stamp_;
};

// The per-user store, <UserConfigFolder>/settings.conf.
CSettingsStore& UserSettings();
// The machine-wide store, <MachineConfigFolder>/settings.conf (for example the
// service switch); the program only reads it.
CSettingsStore& MachineSettings();

}  // namespace plat
