// The settings store that replaces the registry: sections holding named values,
// each a 32-bit number or a text. A store is one small UTF-8 file, read at
// every query (there is no cache, so a value written by another instance is
// seen at once) and rewritten atomically at every change, so a reader never
// meets a torn file. Section and value names compare without regard to case.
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
// that does not follow the format (a damaged or hand-broken file) is ignored,
// and so are values before the first valid section header and after an invalid
// one; the next write drops such lines. When a value appears twice, the last
// one counts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace plat {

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
    bool Read(std::u16string_view section, std::u16string_view name, Entry& out) const;
    bool Write(std::u16string_view section, std::u16string_view name, const Entry& value);

    mutable std::mutex lock_;
    std::u16string path_;
};

// The per-user store, <UserConfigFolder>/settings.conf.
CSettingsStore& UserSettings();
// The machine-wide store, <MachineConfigFolder>/settings.conf (for example the
// service switch); the program only reads it.
CSettingsStore& MachineSettings();

}  // namespace plat
