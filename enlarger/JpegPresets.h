// Named JPEG save option sets, kept in jpgsave.set of the per-user data
// folder (a read-only copy may ship in the program folder).
//
// The file: a u16 record size (written as 2432), then records of that size
// one after the other up to the end of the file, little-endian. A record is a
// 32-unit name followed by the option block. A record shorter than 2432
// bytes fills the start of a zeroed record; a partial record at the end is
// dropped. The file is untrusted: a size above 2432 refuses it, a size of 0
// is an empty list, every name ends in its last unit, and the block's
// picture references, output path and output flags are never taken from it
// nor written to it (they hold run-time addresses).
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "enlarger/PresetFile.h"

#include "filters/JpegOptimize.h"

struct JpegPreset {
    char16_t name[32] = {};  // zero-terminated; the dialog lets the user type 30
    JpegSaveOptions options;
};
static_assert(sizeof(JpegPreset) == 2432, "the record of jpgsave.set");
static_assert(offsetof(JpegPreset, options) == 64);

constexpr uint16_t kJpegPresetRecordSize = 2432;
constexpr uint64_t kJpegPresetMaxFileBytes = uint64_t(1) << 26;

// The options as stored: references, output path and output flags zeroed.
JpegSaveOptions StoredJpegOptions(const JpegSaveOptions& options);
// Whether two option blocks save alike (their stored forms are equal).
bool SameJpegOptions(const JpegSaveOptions& a, const JpegSaveOptions& b);

// Parses the bytes of a preset file into `out` (emptied first). False only
// for a record size above 2432, which refuses the file; `out` is then
// unchanged. A file of fewer than two bytes is an empty list.
bool ParseJpegPresetFile(const uint8_t* bytes, size_t size, std::vector<JpegPreset>& out);
// The bytes Save writes.
std::vector<uint8_t> JpegPresetFileBytes(const std::vector<JpegPreset>& presets);

class JpegPresets : public CPresetFile {
public:
    JpegPresets();

    // Index of the preset with exactly this name, -1 when none.
    int Find(const char16_t* name) const;

    std::vector<JpegPreset> m_records;

private:
    bool ParseBytes(const uint8_t* bytes, size_t size) override;
    std::vector<uint8_t> FileBytes() const override;
};

// The encoder's target in KB for a target of `kb` KB when `metadataBytes`
// will be added after the encode: (kb x 1024 - metadata + 512) / 1024, the
// difference raised to 1024 bytes first whenever metadata is subtracted.
int32_t JpegTargetAfterMetadata(int32_t kb, uint32_t metadataBytes);
