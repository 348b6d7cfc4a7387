/*
 * Holds the ratio presets in memory and converts them to and from the records of their file. The
 * base class is given the file's name and size limit and reaches the conversion through the two
 * overrides, ParseBytes and FileBytes. Adding, removing and sorting change only the list in
 * memory; the caller has to save afterwards.
 */
#include "enlarger/LockRatioPresets.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

constexpr char16_t kLockRatioFile[] = u"lockratio.set";

char16_t FoldAsciiLetter(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// Compares unit by unit with only a to z folded, so other characters sort by their code: "b" comes
// before "C", as B is below C. Equal names give false, which the sort requires of its ordering.
bool NameLess(const LockRatioPreset& a, const LockRatioPreset& b) {
    for (size_t i = 0; i < 32; ++i) {
        const char16_t x = FoldAsciiLetter(a.name[i]), y = FoldAsciiLetter(b.name[i]);
        if (x != y)
            return x < y;
        if (x == 0)
            return false;
    }
    return false;
}

}  // namespace

bool ParseLockRatioFile(const uint8_t* bytes, size_t size, std::vector<LockRatioPreset>& out) {
    if (!bytes || size < 2) {
        out.clear();
        return true;
    }
    const size_t recordSize = plat::GetLE16(bytes);
    if (recordSize > kLockRatioRecordSize)
        return false;
    out.clear();
    // A record size of 0 would never reach the end of the file.
    if (recordSize == 0)
        return true;
    // The subtraction cannot wrap, since `at` starts at 2 and grows only by what is still there.
    // With 150 bytes and records of 72, records start at 2 and 74; at 146 only 4 bytes remain and
    // the loop ends.
    for (size_t at = 2; size - at >= recordSize; at += recordSize) {
        // Zeroed for each record, so fields that a short record lacks read as 0: a record of 68
        // bytes has a width but a height of 0.
        uint8_t record[kLockRatioRecordSize] = {};
        std::memcpy(record, bytes + at, recordSize);
        LockRatioPreset preset;
        for (size_t i = 0; i < 32; ++i)
            preset.name[i] = char16_t(plat::GetLE16(record + 2 * i));
        preset.name[31] = 0;
        preset.ratioWidth = plat::GetLE32(record + 64);
        preset.ratioHeight = plat::GetLE32(record + 68);
        out.push_back(preset);
    }
    return true;
}

std::vector<uint8_t> LockRatioFileBytes(const std::vector<LockRatioPreset>& presets) {
    std::vector<uint8_t> bytes(2 + presets.size() * kLockRatioRecordSize, 0);
    plat::PutLE16(bytes.data(), kLockRatioRecordSize);
    uint8_t* p = bytes.data() + 2;
    for (const LockRatioPreset& preset : presets) {
        for (size_t i = 0; i < 32; ++i)
            plat::PutLE16(p + 2 * i, preset.name[i]);
        plat::PutLE32(p + 64, preset.ratioWidth);
        plat::PutLE32(p + 68, preset.ratioHeight);
        p += kLockRatioRecordSize;
    }
    return bytes;
}

LockRatioPresets::LockRatioPresets() : CPresetFile(kLockRatioFile, kLockRatioMaxFileBytes) {}

bool LockRatioPresets::ParseBytes(const uint8_t* bytes, size_t size) {
    return ParseLockRatioFile(bytes, size, m_presets);
}

std::vector<uint8_t> LockRatioPresets::FileBytes() const {
    return LockRatioFileBytes(m_presets);
}

void LockRatioPresets::AddOrReplace(const char16_t* name, uint32_t ratioWidth, uint32_t ratioHeight) {
    LockRatioPreset preset;
    // Copied first, so that names are compared in the form they are stored in. A match keeps its
    // old spelling and takes only the new ratio.
    plat::StrCopy(preset.name, 32, name);
    for (LockRatioPreset& p : m_presets) {
        if (plat::StrCompareNoCase(p.name, preset.name) == 0) {
            p.ratioWidth = ratioWidth;
            p.ratioHeight = ratioHeight;
            return;
        }
    }
    preset.ratioWidth = ratioWidth;
    preset.ratioHeight = ratioHeight;
    m_presets.push_back(preset);
}

bool LockRatioPresets::RemoveRatio(uint32_t ratioWidth, uint32_t ratioHeight) {
    for (auto it = m_presets.begin(); it != m_presets.end(); ++it) {
        if (it->ratioWidth == ratioWidth && it->ratioHeight == ratioHeight) {
            m_presets.erase(it);
            return true;
        }
    }
    return false;
}

// Stable, so names that differ only in case keep their order in the list.
void LockRatioPresets::SortByName() { std::stable_sort(m_presets.begin(), m_presets.end(), NameLess); }
