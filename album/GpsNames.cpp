/*
 * Turns the bytes of a place-name file into records and back, and keeps the list that renaming a
 * search node changes. Loading picks a source file, parses it into a separate vector and hands the
 * records to the list only afterwards. Renaming looks for a record near the node, overwrites or
 * appends one, then saves the whole list. Load and save share the list's paths, error text and
 * damage mark: a damaged load sets the mark, and a later save deals with it before writing.
 */
#include "album/GpsNames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace {

// Within the record's tolerance (strictly) at the record's own level. The
// difference is taken in 64 bits: file values may lie anywhere.
bool SlotNear(const CriteriaSlot& stored, const CriteriaSlot& node) {
    // With a tolerance of 200 and a stored value of 525200, a node at 525399 matches and one at
    // 525400 does not. The tolerances must also be equal, so an area's name is not given to a spot
    // inside it.
    return std::llabs(int64_t(stored.value1) - int64_t(node.value1)) < int64_t(stored.value2) &&
           stored.value2 == node.value2;
}

}  // namespace

bool ParseGpsNames(const uint8_t* data, size_t size, std::vector<GpsNameRecord>& records, std::u16string& error) {
    if (size == 0)
        return true;
    if (size < 2) {
        error = u"cut record size";
        return false;
    }
    const size_t r = plat::GetLE16(data);
    // The copy below writes r bytes into one record, so a larger r would run past its end, and an
    // r of 0 would divide by zero.
    if (r == 0 || r > kGpsNameRecordSize) {
        error = plat::Format(u"record size %u outside 1 to 344", unsigned(r));
        return false;
    }
    // Counts whole records only: 700 bytes with r = 344 give (700 - 2) / 344 = 2, and the loop
    // ends at byte 690 with 10 bytes left over, which are reported as a cut record.
    const size_t count = std::min((size - 2) / r, kGpsNameMaxRecords);
    try {
        records.reserve(records.size() + count);
    } catch (const std::bad_alloc&) {
        error = u"out of memory";
        return false;
    }
    size_t pos = 2;
    for (size_t i = 0; i < count; ++i, pos += r) {
        GpsNameRecord record{};
        std::memcpy(&record, data + pos, r);  // a shorter record leaves its tail zero
        // Texts in the file may lack their terminator, so each one is ended here before anything
        // reads it as a string.
        TerminateSlotText(record.latitude);
        TerminateSlotText(record.longitude);
        record.name[31] = 0;
        records.push_back(record);
    }
    if (pos != size) {
        error = size - pos >= r ? plat::Format(u"more than %u records at byte %u", unsigned(kGpsNameMaxRecords),
                                               unsigned(pos))
                                : plat::Format(u"cut record at byte %u", unsigned(pos));
        return false;
    }
    return true;
}

std::vector<uint8_t> SerializeGpsNames(const std::vector<GpsNameRecord>& records) {
    std::vector<uint8_t> out(2 + records.size() * sizeof(GpsNameRecord));
    plat::PutLE16(out.data(), kGpsNameRecordSize);
    if (!records.empty())
        std::memcpy(out.data() + 2, records.data(), records.size() * sizeof(GpsNameRecord));
    return out;
}

bool InitGpsNamePath(GpsNameList& list) {
    if (!list.folderPath.empty())
        return true;
    const std::u16string folder = plat::UserDataFolder();
    if (folder.empty() || !plat::CreateDirectories(folder))
        return false;
    list.folderPath = folder + u"/";
    list.filePath = plat::JoinPath(folder, kGpsNameFileName);
    return true;
}

bool LoadGpsNames(GpsNameList& list) {
    if (!InitGpsNamePath(list))
        return false;
    std::u16string source = list.filePath;
    if (!plat::FileExists(source)) {
        source = plat::JoinPath(plat::ProgramFolder(), kGpsNameFileName);
        if (!plat::FileExists(source))
            return true;
    }
    std::vector<uint8_t> bytes;
    std::u16string problem;
    std::vector<GpsNameRecord> records;
    if (!plat::ReadWholeFile(source, bytes, kGpsNameMaxFileBytes)) {
        // The read is capped, so the size is looked up after a failure just to choose between the
        // two reasons in the message.
        problem = plat::GetFileSize(source) > int64_t(kGpsNameMaxFileBytes) ? u"file too large" : u"unreadable";
    } else if (ParseGpsNames(bytes.data(), bytes.size(), records, problem)) {
        list.records = std::move(records);
        return true;
    }
    // A file whose records could not be read at all leaves the list as it was.
    if (!records.empty())
        list.records = std::move(records);
    list.error = plat::Format(u"The place-name file %s is damaged (%s); it is kept as %s.bad", source, problem, source);
    list.damaged.Mark(source, list.error);
    return false;
}

bool SaveGpsNames(GpsNameList& list) {
    if (!InitGpsNamePath(list))
        return false;
    // Must come before the write, which would replace the damaged file and lose its bytes. If no
    // copy can be kept, the save stops and nothing is written.
    if (!list.damaged.KeepBeforeSave(list.filePath)) {
        list.error = plat::Format(u"Cannot keep the damaged place-name file %s as %s.bad", list.filePath,
                                  list.filePath);
        return false;
    }
    const std::vector<uint8_t> bytes = SerializeGpsNames(list.records);
    if (!plat::WriteFileAtomic(list.filePath, bytes.data(), bytes.size())) {
        list.error = plat::Format(u"Cannot write the place-name file %s", list.filePath);
        return false;
    }
    return true;
}

bool AppendGpsName(GpsNameList& list, const GpsNameRecord& record) {
    if (list.records.size() >= kGpsNameMaxRecords)  // the file could not hold it
        return false;
    try {
        list.records.push_back(record);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int32_t FindGpsName(const GpsNameList& list, const CSearchNode* node) {
    if (!node)
        return -1;
    const CriteriaSlot& latitude = node->criteria.slots[SearchCriteria::kLatitudeSlot];
    const CriteriaSlot& longitude = node->criteria.slots[SearchCriteria::kLongitudeSlot];
    // The earliest record wins where the tolerances of several overlap.
    for (size_t i = 0; i < list.records.size(); ++i) {
        if (SlotNear(list.records[i].latitude, latitude) && SlotNear(list.records[i].longitude, longitude))
            return int32_t(i);
    }
    return -1;
}

bool RenameGpsPlace(GpsNameList& list, CSearchNode& node, std::u16string_view name) {
    // Starts as zeros and takes at most 31 units, so the last unit stays the terminator whatever
    // the length of the name.
    char16_t field[32] = {};
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 31), field);
    const int32_t i = FindGpsName(list, &node);
    if (i < 0) {
        GpsNameRecord record{};
        record.latitude = node.criteria.slots[SearchCriteria::kLatitudeSlot];
        record.longitude = node.criteria.slots[SearchCriteria::kLongitudeSlot];
        std::memcpy(record.name, field, sizeof field);
        // Nothing about the node has changed yet: with a full list or no memory it keeps its old
        // name and no file is written.
        if (!AppendGpsName(list, record))
            return false;
    } else {
        std::memcpy(list.records[size_t(i)].name, field, sizeof field);
    }
    node.SetText(field);
    ReleasePixels(&node.textImage);  // drawn again with the new name
    return SaveGpsNames(list);
}
