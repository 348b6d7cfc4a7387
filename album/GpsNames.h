// Place names of the GPS search tree: a name belongs to a position and a
// grouping level (tolerance 1000 for an area, 200 for a spot, in degrees x
// 10000) and names every node of that level whose centre lies within the
// tolerance. The names live in gpsname.set in the per-user data folder; a
// copy in the program folder serves while the user has none. File, little-
// endian: u16 record size r (344 as written), then r-byte records to the end.
// A damaged file is read up to the damage, reported with a message naming
// it, and kept as "<name>.bad" before the first save replaces it. User-
// interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "album/DamagedFile.h"
#include "album/SearchCriteria.h"

struct GpsNameRecord {
    CriteriaSlot latitude;   // the named node's slot 23: near, latitude x 10000, tolerance
    CriteriaSlot longitude;  // slot 24, west positive
    char16_t name[32];       // NUL-terminated
};
static_assert(sizeof(GpsNameRecord) == 344);
static_assert(offsetof(GpsNameRecord, longitude) == 140 && offsetof(GpsNameRecord, name) == 280);

constexpr uint16_t kGpsNameRecordSize = 344;
constexpr size_t kGpsNameMaxFileBytes = size_t(16) << 20;
// What a file of the largest size holds as written: a shorter record size
// widens every record, so the bytes alone do not bound the list.
constexpr size_t kGpsNameMaxRecords = (kGpsNameMaxFileBytes - 2) / sizeof(GpsNameRecord);
inline constexpr char16_t kGpsNameFileName[] = u"gpsname.set";

struct GpsNameList {
    std::vector<GpsNameRecord> records;
    std::u16string folderPath;  // the per-user folder; empty until formed
    std::u16string filePath;    // folderPath + gpsname.set
    std::u16string error;       // what the last failed load or save found
    CDamagedFile damaged;
};

// Forms the per-user paths and creates the folder; false when it cannot.
bool InitGpsNamePath(GpsNameList& list);
// Fills the list from the per-user file, else from the program folder's copy;
// true with the list unchanged when there is neither. A damaged file gives
// false and a message; the records read before the damage stay (none for a
// record size of 0 or over 344). More records than kGpsNameMaxRecords, or
// memory running out, are damage too.
bool LoadGpsNames(GpsNameList& list);
// Writes the per-user file (temporary file, then rename).
bool SaveGpsNames(GpsNameList& list);
// False when memory runs out or the list holds kGpsNameMaxRecords already.
bool AppendGpsName(GpsNameList& list, const GpsNameRecord& record);
// The first record whose conditions match the node's slots 23 and 24, or -1.
int32_t FindGpsName(const GpsNameList& list, const CSearchNode* node);
// Names the node's place `name` (at most 31 units kept): replaces the name of
// its record or appends one, renames the node and saves. False when the save
// failed (the name stays in memory).
bool RenameGpsPlace(GpsNameList& list, CSearchNode& node, std::u16string_view name);

// The records of a gpsname.set image, appended to `records`. False with
// `error` for a damaged image; the records before the damage are appended.
bool ParseGpsNames(const uint8_t* data, size_t size, std::vector<GpsNameRecord>& records, std::u16string& error);
std::vector<uint8_t> SerializeGpsNames(const std::vector<GpsNameRecord>& records);
