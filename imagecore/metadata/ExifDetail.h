// Helpers shared by the EXIF sources; not for callers of the record.
#pragma once

#include <cstdint>

struct CExifData;

// Nearest integer, halves up (floor(x + 0.5), also for negative values),
// clamped to the type's range; NaN gives 0.
uint32_t RoundNearestU32(double value);
int32_t RoundNearestI32(double value);

// A new tag item with a copy of the bytes, appended to the record's tags;
// false (nothing appended) when memory runs out.
bool AppendTagItem(CExifData* record, uint32_t id, uint32_t unitCode, uint16_t type, const uint8_t* bytes,
                   uint32_t length);
