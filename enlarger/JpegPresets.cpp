/*
 * Turns the list of named JPEG settings into the bytes of its file and back, compares two sets of
 * settings, and works out the encoder's size target. Reading, writing and comparing all go through
 * StoredJpegOptions, so the addresses and path a run leaves in a block neither reach the file, nor
 * come out of it, nor make two equal sets differ. The class's ParseBytes and FileBytes only pass
 * its records to the free functions.
 */
#include "enlarger/JpegPresets.h"

#include <bit>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

// The option block is copied as bytes: its fields are little-endian here.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char16_t kJpegPresetFile[] = u"jpgsave.set";

}  // namespace

JpegSaveOptions StoredJpegOptions(const JpegSaveOptions& options) {
    JpegSaveOptions stored = options;
    stored.outputFlags = 0;
    std::memset(stored.path, 0, sizeof stored.path);
    stored.source = nullptr;
    stored.work = nullptr;
    stored.extra = nullptr;
    return stored;
}

bool SameJpegOptions(const JpegSaveOptions& a, const JpegSaveOptions& b) {
    const JpegSaveOptions x = StoredJpegOptions(a), y = StoredJpegOptions(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

bool ParseJpegPresetFile(const uint8_t* bytes, size_t size, std::vector<JpegPreset>& out) {
    if (!bytes || size < 2) {
        out.clear();
        return true;
    }
    const size_t recordSize = plat::GetLE16(bytes);
    if (recordSize > kJpegPresetRecordSize)
        return false;
    out.clear();
    // A record size of 0 would never reach the end of the file.
    if (recordSize == 0)
        return true;
    // The subtraction cannot wrap: size is at least 2 here, and `at` moves on only when a whole
    // record remained. A file of 4900 bytes with 2432-byte records gives records at 2 and 2434,
    // then stops with 34 bytes left over.
    for (size_t at = 2; size - at >= recordSize; at += recordSize) {
        uint8_t record[kJpegPresetRecordSize] = {};
        // Fields beyond the end of a short record read as 0, because the whole option block is
        // then copied from this zeroed buffer.
        std::memcpy(record, bytes + at, recordSize);
        JpegPreset preset;
        std::memcpy(preset.name, record, sizeof preset.name);
        preset.name[31] = 0;
        JpegSaveOptions options;
        std::memcpy(static_cast<void*>(&options), record + offsetof(JpegPreset, options), sizeof options);
        preset.options = StoredJpegOptions(options);
        out.push_back(preset);
    }
    return true;
}

std::vector<uint8_t> JpegPresetFileBytes(const std::vector<JpegPreset>& presets) {
    std::vector<uint8_t> bytes(2 + presets.size() * kJpegPresetRecordSize, 0);
    plat::PutLE16(bytes.data(), kJpegPresetRecordSize);
    uint8_t* p = bytes.data() + 2;
    for (const JpegPreset& preset : presets) {
        JpegPreset stored = preset;
        stored.name[31] = 0;
        stored.options = StoredJpegOptions(preset.options);
        std::memcpy(p, &stored, kJpegPresetRecordSize);
        p += kJpegPresetRecordSize;
    }
    return bytes;
}

JpegPresets::JpegPresets() : CPresetFile(kJpegPresetFile, kJpegPresetMaxFileBytes) {}

bool JpegPresets::ParseBytes(const uint8_t* bytes, size_t size) {
    return ParseJpegPresetFile(bytes, size, m_records);
}

std::vector<uint8_t> JpegPresets::FileBytes() const {
    return JpegPresetFileBytes(m_records);
}

int JpegPresets::Find(const char16_t* name) const {
    for (size_t i = 0; i < m_records.size(); ++i)
        if (plat::StrCompare(m_records[i].name, name) == 0)
            return int(i);
    return -1;
}

int32_t JpegTargetAfterMetadata(int32_t kb, uint32_t metadataBytes) {
    // Widened to 64 bits so that the product cannot overflow. 200 KB with 10000 bytes of metadata
    // gives 194800 bytes, hence 190; 5 KB with 6000 bytes would be negative, is raised to 1024 and
    // gives 1.
    int64_t bytes = int64_t(kb) * 1024 - int64_t(metadataBytes);
    if (metadataBytes > 0 && bytes < 1024)
        bytes = 1024;
    return int32_t((bytes + 512) / 1024);
}
