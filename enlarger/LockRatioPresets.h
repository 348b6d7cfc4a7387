// Named width-to-height ratios of the crop dialogs, kept in lockratio.set of
// the per-user data folder (a read-only copy may ship in the program folder).
//
// The file: a u16 record size (written as 72), then records of that size one
// after the other up to the end of the file, little-endian. A record shorter
// than 72 bytes fills the start of a zeroed record; a partial record at the
// end is dropped. The file is untrusted: a size of 73 or more refuses it, a
// size of 0 is an empty list, and every name ends in its last unit.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "enlarger/PresetFile.h"

struct LockRatioPreset {
    char16_t name[32] = {};  // at most 31 characters, zero-terminated
    uint32_t ratioWidth = 0;
    uint32_t ratioHeight = 0;
};
static_assert(sizeof(LockRatioPreset) == 72, "the record of lockratio.set");
static_assert(offsetof(LockRatioPreset, ratioWidth) == 64 && offsetof(LockRatioPreset, ratioHeight) == 68);

constexpr uint16_t kLockRatioRecordSize = 72;
constexpr uint64_t kLockRatioMaxFileBytes = uint64_t(1) << 24;

// Parses the bytes of a preset file into `out` (emptied first). False only
// for a record size of 73 or more, which refuses the file; `out` is then
// unchanged. A file of fewer than two bytes is an empty list.
bool ParseLockRatioFile(const uint8_t* bytes, size_t size, std::vector<LockRatioPreset>& out);
// The bytes Save writes.
std::vector<uint8_t> LockRatioFileBytes(const std::vector<LockRatioPreset>& presets);

class LockRatioPresets : public CPresetFile {
public:
    LockRatioPresets();

    // The preset with the name (without regard to case) takes the ratio, or
    // a new one is appended.
    void AddOrReplace(const char16_t* name, uint32_t ratioWidth, uint32_t ratioHeight);
    // Removes the first preset with that ratio; false when none has it.
    bool RemoveRatio(uint32_t ratioWidth, uint32_t ratioHeight);
    // Sorts by name, letters A to Z without regard to case.
    void SortByName();

    std::vector<LockRatioPreset> m_presets;

private:
    bool ParseBytes(const uint8_t* bytes, size_t size) override;
    std::vector<uint8_t> FileBytes() const override;
};
