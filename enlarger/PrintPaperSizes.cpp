/*
 * Converts the list of named print sizes to and from the bytes of its file. Two free functions do
 * the byte work, and the class passes them to its preset-file base through ParseBytes and
 * FileBytes. Reading accepts records shorter than the full layout, while writing produces full
 * records.
 */
#include "enlarger/PrintPaperSizes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"

namespace {

constexpr char16_t kPaperSizeFile[] = u"papersize.set";

double GetLEDouble(const uint8_t* p) {
    // The low word comes first, and the high one is widened before the shift so that its bits are
    // kept.
    return std::bit_cast<double>(uint64_t(plat::GetLE32(p)) | uint64_t(plat::GetLE32(p + 4)) << 32);
}

void PutLEDouble(uint8_t* p, double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    plat::PutLE32(p, uint32_t(bits));
    plat::PutLE32(p + 4, uint32_t(bits >> 32));
}

bool UsableSide(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

bool ParsePaperSizeFile(const uint8_t* bytes, size_t size, std::vector<PaperSizePreset>& out) {
    if (!bytes || size < 2) {
        out.clear();
        return true;
    }
    const size_t recordSize = plat::GetLE16(bytes);
    // This test comes before the list is emptied, so a refused file leaves the caller's presets as
    // they were.
    if (recordSize > kPaperSizeRecordSize)
        return false;
    out.clear();
    // A zero size has to leave here, since the loop below would never advance.
    if (recordSize == 0)
        return true;
    // The subtraction cannot wrap: `at` starts no higher than size and moves on when a whole
    // record is left. With 172 bytes and records of 80, those at 2 and 82 are read and the last 10
    // bytes are dropped.
    for (size_t at = 2; size - at >= recordSize; at += recordSize) {
        uint8_t record[kPaperSizeRecordSize] = {};
        // The zeroed buffer stands in for fields a short record lacks. A 16-byte record gives a
        // size without a name; an 8-byte one has a height of 0 and is dropped below.
        std::memcpy(record, bytes + at, recordSize);
        PaperSizePreset preset;
        preset.width = GetLEDouble(record);
        preset.height = GetLEDouble(record + 8);
        for (size_t i = 0; i < 32; ++i)
            preset.name[i] = char16_t(plat::GetLE16(record + 16 + 2 * i));
        preset.name[31] = 0;
        // A size that is no size would reach the layout as a negative cell.
        if (UsableSide(preset.width) && UsableSide(preset.height))
            out.push_back(preset);
    }
    return true;
}

std::vector<uint8_t> PaperSizeFileBytes(const std::vector<PaperSizePreset>& presets) {
    std::vector<uint8_t> bytes(2 + presets.size() * kPaperSizeRecordSize, 0);
    plat::PutLE16(bytes.data(), kPaperSizeRecordSize);
    uint8_t* p = bytes.data() + 2;
    for (const PaperSizePreset& preset : presets) {
        PutLEDouble(p, preset.width);
        PutLEDouble(p + 8, preset.height);
        for (size_t i = 0; i < 32; ++i)
            plat::PutLE16(p + 16 + 2 * i, preset.name[i]);
        p += kPaperSizeRecordSize;
    }
    return bytes;
}

PaperSizePresets::PaperSizePresets() : CPresetFile(kPaperSizeFile, kPaperSizeMaxFileBytes) {}

bool PaperSizePresets::ParseBytes(const uint8_t* bytes, size_t size) {
    return ParsePaperSizeFile(bytes, size, m_presets);
}

std::vector<uint8_t> PaperSizePresets::FileBytes() const {
    return PaperSizeFileBytes(m_presets);
}

void PaperSizePresets::SortByArea() {
    std::stable_sort(m_presets.begin(), m_presets.end(), [](const PaperSizePreset& a, const PaperSizePreset& b) {
        return a.width * a.height < b.width * b.height;
    });
}
