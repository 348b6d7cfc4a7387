// The presets files (JPEG save presets, crop ratios, paper sizes): the user's
// copy in our per-user data folder, else the read-only copy shipped in the
// program folder; saves replace the user's copy atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads `userPath`, else the file named `fileName` in the program folder, each
// up to `maxBytes`. False when neither can be read (bytes empty).
bool ReadUserOrShippedFile(const std::u16string& userPath, const char16_t* fileName, size_t maxBytes,
                           std::vector<uint8_t>& bytes);

// One presets file; a list derives from it and says how its records are
// parsed from bytes and written back.
class CPresetFile {
public:
    CPresetFile(const char16_t* fileName, size_t maxBytes) : m_fileName(fileName), m_maxBytes(maxBytes) {}
    virtual ~CPresetFile() = default;

    // The per-user folder (created when missing) and the file path in it;
    // false when there is no such folder and it cannot be made.
    bool ResolvePath();
    // The per-user file, else the program folder's copy; with neither, true
    // and the list unchanged. False when the file is refused.
    bool Load();
    // Replaces the per-user file atomically; on failure the old file stays.
    bool Save();

    std::u16string m_folder;  // empty until ResolvePath
    std::u16string m_path;

protected:
    CPresetFile(const CPresetFile&) = default;
    CPresetFile& operator=(const CPresetFile&) = default;
    // The list from a file's bytes; false refuses the file.
    virtual bool ParseBytes(const uint8_t* bytes, size_t size) = 0;
    // The bytes Save writes.
    virtual std::vector<uint8_t> FileBytes() const = 0;

private:
    const char16_t* m_fileName;
    size_t m_maxBytes;
};
