// The marker segments of a JPEG file before its picture data, walked over
// untrusted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegSegment {
    uint8_t marker = 0;
    size_t offset = 0;  // of its 0xFF
    size_t size = 0;    // marker and length field included
};

// The segments after the start-of-image marker up to the first scan (or the
// end-of-image marker); `scanAt`, when given, gets the offset where the
// picture data begins (the scan's marker). False when the bytes do not start
// a JPEG, no scan follows, or a segment runs past the end.
bool ListJpegSegments(const uint8_t* bytes, size_t size, std::vector<JpegSegment>& segments, size_t* scanAt = nullptr);

