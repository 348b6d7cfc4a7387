// The named print sizes of the batch print dialog, kept in papersize.set of
// the per-user data folder (a read-only copy may ship in the program folder).
//
// The file: a u16 record size (written as 80), then records of that size up
// to the end of the file, little-endian: f64 width and f64 height in inches,
// then the name in 32 UTF-16 units. A record shorter than 80 bytes fills the
// start of a zeroed record; a partial record at the end is dropped. The file
// is untrusted: a size of 81 or more refuses it, a size of 0 is an empty
// list, every name ends in its last unit, and a record whose width or height
// is not a positive number is dropped.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "enlarger/PresetFile.h"

struct PaperSizePreset {
    double width = 0;  // inches
    double height = 0;
    char16_t name[32] = {};
};
static_assert(sizeof(PaperSizePreset) == 80, "the record of papersize.set");
static_assert(offsetof(PaperSizePreset, height) == 8 && offsetof(PaperSizePreset, name) == 16);

constexpr uint16_t kPaperSizeRecordSize = 80;
constexpr uint64_t kPaperSizeMaxFileBytes = uint64_t(1) << 24;

// Parses the bytes into `out` (emptied first). False only for a record size
// of 81 or more; `out` is then unchanged.
bool ParsePaperSizeFile(const uint8_t* bytes, size_t size, std::vector<PaperSizePreset>& out);
std::vector<uint8_t> PaperSizeFileBytes(const std::vector<PaperSizePreset>& presets);

class PaperSizePresets : public CPresetFile {
public:
    PaperSizePresets();
    // Smallest area first; equal areas keep their order.
    void SortByArea();

    std::vector<PaperSizePreset> m_presets;

private:
    bool ParseBytes(const uint8_t* bytes, size_t size) override;
    std::vector<uint8_t> FileBytes() const override;
};
