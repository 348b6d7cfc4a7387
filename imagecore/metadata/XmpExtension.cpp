/*
 * Recognises the JPEG APP1 segments that carry XMP, joins the pieces of an extended packet into
 * one string, and cuts such a string back into segments. Joining picks pieces by the GUID in their
 * heads, checks that they agree on the full length and leave no gap, and only then copies them and
 * compares the MD5 of the result with that GUID. Writing lays out the same head that joining
 * reads, so a change to one side must be made to the other.
 */
#include "imagecore/metadata/XmpExtension.h"

#include "imagecore/codecs/CxFile.h"
#include "platform/ByteOrder.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kXmpApp1 = 0xE1;
// Both identifiers include their zero byte.
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtensionId[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kXmpIdBytes = sizeof(kXmpId);
constexpr size_t kExtensionIdBytes = sizeof(kExtensionId);
constexpr size_t kGuidChars = 32;
// Identifier, name, full length, offset.
constexpr size_t kPieceHeadBytes = kExtensionIdBytes + kGuidChars + 8;
// A JPEG segment's 16-bit length counts its own 2 bytes, so with a head of 35 + 32 + 8 = 75 bytes
// a piece holds at most 65535 - 2 - 75 = 65458.
constexpr size_t kMaxPieceBytes = 0xFFFF - 2 - kPieceHeadBytes;
// The digest is taken in steps, so that a stop is heard within one.
constexpr size_t kDigestStepBytes = size_t(1) << 20;

bool HasId(const uint8_t* bytes, const JpegSegment& segment, const char* id, size_t idBytes) {
    // The segment's size counts the marker and length field, 4 bytes before the identifier;
    // testing it first keeps the comparison within the segment.
    return segment.marker == kXmpApp1 && segment.size >= 4 + idBytes &&
           std::memcmp(bytes + segment.offset + 4, id, idBytes) == 0;
}

bool SameGuid(std::string_view a, std::string_view b) {
    // An empty view, which stands for a segment without a readable GUID, therefore matches
    // nothing, not even another empty one.
    if (a.size() != kGuidChars || b.size() != kGuidChars)
        return false;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

struct ExtensionPiece {
    size_t offset;
    size_t length;
    const uint8_t* bytes;
};

}  // namespace

bool IsXmpExtensionSegment(const uint8_t* bytes, const JpegSegment& segment) {
    return HasId(bytes, segment, kExtensionId, kExtensionIdBytes);
}

bool IsXmpSegment(const uint8_t* bytes, const JpegSegment& segment) {
    return HasId(bytes, segment, kXmpId, kXmpIdBytes);
}

std::string_view XmpExtensionSegmentGuid(const uint8_t* bytes, const JpegSegment& segment) {
    if (!IsXmpExtensionSegment(bytes, segment) || segment.size < 4 + kPieceHeadBytes)
        return {};
    // The view points into `bytes` and lives no longer than they do.
    return std::string_view(reinterpret_cast<const char*>(bytes + segment.offset + 4 + kExtensionIdBytes), kGuidChars);
}

std::string XmpExtensionGuid(std::string_view extension) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
    for (size_t at = 0; at < extension.size(); at += kDigestStepBytes) {
        const size_t step = std::min(kDigestStepBytes, extension.size() - at);
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(extension.data() + at), gssize(step));
    }
    // The string belongs to the checksum, so it is copied before the free.
    std::string guid = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    for (char& c : guid)
        c = g_ascii_toupper(c);
    return guid;
}

XmpExtensionJoin JoinXmpExtension(const uint8_t* bytes, const std::vector<JpegSegment>& segments,
                                  std::string_view guid, size_t maxBytes, std::string& extension) {
    extension.clear();
    std::vector<ExtensionPiece> pieces;
    size_t fullLength = 0;
    for (const JpegSegment& segment : segments) {
        if (!SameGuid(XmpExtensionSegmentGuid(bytes, segment), guid))
            continue;
        const uint8_t* head = bytes + segment.offset + 4 + kExtensionIdBytes + kGuidChars;
        const size_t full = plat::GetBE32(head);
        const size_t offset = plat::GetBE32(head + 4);
        const size_t length = segment.size - 4 - kPieceHeadBytes;
        if (pieces.empty()) {
            // The first matching piece sets the length the others must repeat, and `maxBytes`
            // bounds it before anything of that size is allocated.
            if (full == 0 || full > maxBytes)
                return XmpExtensionJoin::kNotWhole;
            fullLength = full;
        }
        // Subtracting after the offset test cannot wrap, and it keeps every later copy inside the
        // joined string.
        if (full != fullLength || offset > fullLength || length > fullLength - offset)
            return XmpExtensionJoin::kNotWhole;
        pieces.push_back(ExtensionPiece{offset, length, head + 8});
    }
    if (pieces.empty())
        return XmpExtensionJoin::kNotWhole;
    // The pieces must cover the whole before the whole is made.
    std::sort(pieces.begin(), pieces.end(), [](const ExtensionPiece& a, const ExtensionPiece& b) { return a.offset < b.offset; });
    size_t covered = 0;
    for (const ExtensionPiece& piece : pieces) {
        // Overlaps and repeats pass, gaps do not: after a piece covering 0 to 100, one at 60 is
        // accepted and one at 120 fails.
        if (piece.offset > covered)
            return XmpExtensionJoin::kNotWhole;
        covered = std::max(covered, piece.offset + piece.length);
    }
    // A stop gives the same result as missing pieces, so callers cannot tell them apart by it.
    if (covered != fullLength || CxStopRequested())
        return XmpExtensionJoin::kNotWhole;
    extension.assign(fullLength, '\0');
    for (const ExtensionPiece& piece : pieces)
        std::memcpy(extension.data() + piece.offset, piece.bytes, piece.length);
    if (CxStopRequested()) {
        extension.clear();
        return XmpExtensionJoin::kNotWhole;
    }
    // On a digest mismatch the joined text stays in `extension`; the result alone tells that it
    // differs.
    return SameGuid(XmpExtensionGuid(extension), guid) ? XmpExtensionJoin::kJoined : XmpExtensionJoin::kOtherDigest;
}

std::vector<uint8_t> XmpExtensionSegments(std::string_view extension, std::string_view guid) {
    std::vector<uint8_t> out;
    // The head has room for exactly 32 GUID characters and a 32-bit length. The GUID is written as
    // given, without being compared with the digest.
    if (guid.size() != kGuidChars || extension.size() > 0xFFFFFFFFu)
        return out;
    // 100000 bytes become two segments: 65458 bytes at offset 0 and 34542 at offset 65458. An
    // empty extension yields none.
    for (size_t offset = 0; offset < extension.size(); offset += kMaxPieceBytes) {
        const size_t length = std::min(kMaxPieceBytes, extension.size() - offset);
        const size_t segmentLength = 2 + kPieceHeadBytes + length;
        uint8_t head[4 + kPieceHeadBytes] = {0xFF, kXmpApp1, uint8_t(segmentLength >> 8), uint8_t(segmentLength)};
        std::memcpy(head + 4, kExtensionId, kExtensionIdBytes);
        std::memcpy(head + 4 + kExtensionIdBytes, guid.data(), kGuidChars);
        plat::PutBE32(head + 4 + kExtensionIdBytes + kGuidChars, uint32_t(extension.size()));
        plat::PutBE32(head + 4 + kExtensionIdBytes + kGuidChars + 4, uint32_t(offset));
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), extension.begin() + std::ptrdiff_t(offset),
                   extension.begin() + std::ptrdiff_t(offset + length));
    }
    return out;
}
