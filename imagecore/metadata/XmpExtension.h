// The extension of a JPEG's XMP packet: the part of a packet too long for
// the one segment a JPEG gives it. The packet's main part names the
// extension by the MD5 digest of its bytes, and each extension segment
// holds that name, the extension's full length, the offset of its piece and
// the piece. Walked over untrusted bytes.
#pragma once

#include "imagecore/JpegSegments.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The property by which the main part names its extension.
constexpr char kXmpExtensionKey[] = "Xmp.xmpNote.HasExtendedXMP";

// Whether the segment is an APP1 segment of the XMP packet's extension.
bool IsXmpExtensionSegment(const uint8_t* bytes, const JpegSegment& segment);
// Whether the segment is the APP1 segment of the XMP packet itself.
bool IsXmpSegment(const uint8_t* bytes, const JpegSegment& segment);
// The name of an extension segment (32 characters), or empty for any other segment.
std::string_view XmpExtensionSegmentGuid(const uint8_t* bytes, const JpegSegment& segment);

// The name an extension goes by: the MD5 digest of its bytes as 32
// upper-case hexadecimal digits.
std::string XmpExtensionGuid(std::string_view extension);

enum class XmpExtensionJoin {
    kJoined,
    // Whole, but its digest is not its name (a writer changed it and kept
    // the name): readers that take it by its name show it all the same.
    kOtherDigest,
    kNotWhole,
};

// Joins the pieces of the extension named `guid` (32 hexadecimal digits)
// into `extension` when the pieces cover its full length of at most
// maxBytes; kJoined when their digest matches the name. The pieces are
// checked against each other before a byte is copied or hashed, so the work
// is that of the bytes the segments hold, whatever length they claim; a stop
// of the calling thread (CxStopScope) ends it, kNotWhole. `extension` is
// empty unless the pieces joined.
XmpExtensionJoin JoinXmpExtension(const uint8_t* bytes, const std::vector<JpegSegment>& segments,
                                  std::string_view guid, size_t maxBytes, std::string& extension);
// The APP1 segments that carry `extension` under the name `guid`, one after
// the other.
std::vector<uint8_t> XmpExtensionSegments(std::string_view extension, std::string_view guid);
