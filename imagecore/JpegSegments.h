// The marker segments of a JPEG file before its picture data, walked over
// untrusted bytes, and the extension segments that carry the part of an XMP
// packet too long for one segment: the packet's main part names the
// extension by the MD5 digest of its bytes, and each extension segment holds
// that name, the extension's full length, the offset of its piece and the
// piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// Whether the segment is an APP1 segment of the XMP packet's extension.
bool IsXmpExtensionSegment(const uint8_t* bytes, const JpegSegment& segment);
// Whether the segment is the APP1 segment of the XMP packet itself.
bool IsXmpSegment(const uint8_t* bytes, const JpegSegment& segment);

// Joins the pieces of the extension named `guid` (32 hexadecimal digits);
// true, with `extension` whole, when the pieces cover its full length of at
// most maxBytes and their digest matches the name.
bool JoinXmpExtension(const uint8_t* bytes, const std::vector<JpegSegment>& segments, std::string_view guid,
                      size_t maxBytes, std::string& extension);
// The APP1 segments that carry `extension` under the name `guid`, one after
// the other.
std::vector<uint8_t> XmpExtensionSegments(std::string_view extension, std::string_view guid);
