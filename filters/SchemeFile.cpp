/*
 * Converts between a list of scheme steps and a flat sequence of little-endian records. LoadScheme
 * checks each record's lengths before building a step from it, clears the addresses the step
 * holds, and appends it to the list, stopping at the first record that does not fit. SaveScheme
 * goes the other way, gathering all records in memory before it writes the file. Both turn
 * backslashes in the path into slashes first.
 */
#include "filters/SchemeFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace {

constexpr uint32_t kRecordHeader = 6;  // type (2) and data length (4)

// Step types whose data hold addresses in memory, and where.
struct StoredAddress {
    int16_t type;
    uint32_t offset;
};
// One entry per address, so a type that holds two appears twice. A new step type with pointers in
// its data needs an entry here.
constexpr StoredAddress kStoredAddresses[] = {{12, 16}, {12, 64}, {25, 24}};

// An address read from a file means nothing in this process. Data may end inside an address, so
// only the bytes present are cleared: for type 12 with 70 bytes, the one at 64 has 6 bytes
// cleared.
void ZeroStoredAddresses(SchemeStep* step) {
    uint8_t* data = const_cast<uint8_t*>(SchemeStepData(step));
    for (const StoredAddress& a : kStoredAddresses) {
        if (a.type != step->type || step->dataLength <= a.offset)
            continue;
        const uint32_t count = std::min<uint32_t>(8, step->dataLength - a.offset);
        std::memset(data + a.offset, 0, count);
    }
}

std::u16string SlashPath(const char16_t* path) {
    std::u16string p(path);
    std::replace(p.begin(), p.end(), u'\\', u'/');
    return p;
}

void StoreName(SchemeStepList* list, const std::u16string& path) {
    // Long names are cut to leave room for the terminating zero.
    const size_t pathCount = std::min<size_t>(path.size(), std::size(list->path) - 1);
    std::copy_n(path.begin(), pathCount, list->path);
    list->path[pathCount] = 0;
    std::u16string_view title = plat::PathFileName(path);
    const size_t dot = title.rfind(u'.');
    // Only the last extension goes, so "a.b.zkscm" becomes "a.b"; a name whose only dot comes
    // first is kept whole.
    if (dot != std::u16string_view::npos && dot > 0)
        title = title.substr(0, dot);
    const size_t titleCount = std::min<size_t>(title.size(), std::size(list->title) - 1);
    std::copy_n(title.begin(), titleCount, list->title);
    list->title[titleCount] = 0;
}

}  // namespace

int32_t LoadScheme(SchemeStepList* list, const char16_t* path) {
    if (!list || !path)
        return 0;
    const std::u16string name = SlashPath(path);
    plat::CFile file;
    if (name.empty() || !file.Open(name, plat::CFile::modeRead))
        return 0;

    std::vector<uint8_t> record;
    try {
        // Sized once for the largest record, so the reads in the loop need no further allocation.
        // Each pass overwrites the buffer, so a step must not keep pointing into it.
        record.resize(kSchemeRecordLimit);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (uint32_t count = 0; count < kSchemeStepLimit; ++count) {
        uint8_t lengthWord[4];
        // A clean end of file also leaves the loop here, so an empty file still loads and sets the
        // name. The limit counts records of this call, not steps already in the list.
        if (file.Read(lengthWord, 4) != 4)
            break;
        const uint32_t length = plat::GetLE32(lengthWord);
        if (length < kRecordHeader || length > kSchemeRecordLimit)
            break;
        if (file.Read(record.data(), length) != length)
            break;
        const int16_t type = int16_t(plat::GetLE16(record.data()));
        const uint32_t dataLength = plat::GetLE32(record.data() + 2);
        // The length is known to be at least 6, so the subtraction cannot wrap. A record of length
        // 20 may hold up to 14 data bytes; any surplus is skipped, because the whole record has
        // already been read.
        if (dataLength > length - kRecordHeader)
            break;
        SchemeStep* step = MakeSchemeStep(type, record.data() + kRecordHeader, dataLength);
        if (!step)
            break;
        ZeroStoredAddresses(step);
        try {
            list->steps.push_back(step);
        } catch (const std::bad_alloc&) {
            // The list has not taken the step over, so both allocations are released here.
            delete[] step->separateData;
            delete step;
            break;
        }
    }
    StoreName(list, name);
    list->nothingToRun = 0;
    return 1;
}

int32_t SaveScheme(const SchemeStepList* list, const char16_t* path) {
    if (!list || !path)
        return 0;
    std::vector<uint8_t> bytes;
    try {
        for (const SchemeStep* step : list->steps) {
            // The largest data size is 65530 bytes, the same bound LoadScheme accepts.
            if (!step || step->dataLength > kSchemeRecordLimit - kRecordHeader)
                return 0;
            const uint8_t* data = SchemeStepData(step);
            if (step->dataLength > 0 && !data)
                return 0;
            uint8_t header[10];
            // The length word does not count itself: 24 data bytes give the value 30 and take 34
            // bytes in the file.
            plat::PutLE32(header, kRecordHeader + step->dataLength);
            plat::PutLE16(header + 4, uint16_t(step->type));
            plat::PutLE32(header + 6, step->dataLength);
            bytes.insert(bytes.end(), header, header + sizeof header);
            bytes.insert(bytes.end(), data, data + step->dataLength);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Reached only when every step has been encoded, so a bad step or lack of memory leaves the
    // file untouched.
    return plat::WriteFileAtomic(SlashPath(path), bytes.data(), bytes.size()) ? 1 : 0;
}
