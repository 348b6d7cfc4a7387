#include "imagecore/JpegSegments.h"

#include "imagecore/Md5.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
// Both identifiers include their zero byte.
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtensionId[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kXmpIdBytes = sizeof(kXmpId);
constexpr size_t kExtensionIdBytes = sizeof(kExtensionId);
constexpr size_t kGuidChars = 32;
// Identifier, name, full length, offset.
constexpr size_t kPieceHeadBytes = kExtensionIdBytes + kGuidChars + 8;
constexpr size_t kMaxPieceBytes = 0xFFFF - 2 - kPieceHeadBytes;

bool StartsWith(const uint8_t* bytes, const JpegSegment& segment, const char* id, size_t idBytes) {
    return segment.marker == kApp1 && segment.size >= 4 + idBytes &&
           std::memcmp(bytes + segment.offset + 4, id, idBytes) == 0;
}

bool SameGuid(const uint8_t* a, std::string_view b) {
    if (b.size() != kGuidChars)
        return false;
    for (size_t i = 0; i < kGuidChars; ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
        if (upper(char(a[i])) != upper(b[i]))
            return false;
    }
    return true;
}

}  // namespace

bool ListJpegSegments(const uint8_t* bytes, size_t size, std::vector<JpegSegment>& segments, size_t* scanAt) {
    segments.clear();
    if (!bytes || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    size_t at = 2;
    for (;;) {
        // A marker may be preceded by fill bytes.
        while (at + 1 < size && bytes[at] == 0xFF && bytes[at + 1] == 0xFF)
            ++at;
        if (at + 2 > size || bytes[at] != 0xFF)
            return false;
        const uint8_t marker = bytes[at + 1];
        if (marker == kStartOfScan || marker == kEndOfImage) {
            if (scanAt)
                *scanAt = at;
            return marker == kStartOfScan;
        }
        if (at + 4 > size)
            return false;
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || length > size - at - 2)
            return false;
        segments.push_back(JpegSegment{marker, at, length + 2});
        at += length + 2;
    }
}

bool IsXmpExtensionSegment(const uint8_t* bytes, const JpegSegment& segment) {
    return StartsWith(bytes, segment, kExtensionId, kExtensionIdBytes);
}

bool IsXmpSegment(const uint8_t* bytes, const JpegSegment& segment) {
    return StartsWith(bytes, segment, kXmpId, kXmpIdBytes);
}

bool JoinXmpExtension(const uint8_t* bytes, const std::vector<JpegSegment>& segments, std::string_view guid,
                      size_t maxBytes, std::string& extension) {
    extension.clear();
    std::vector<std::pair<size_t, size_t>> pieces;  // offset, length
    size_t fullLength = 0;
    bool first = true;
    for (const JpegSegment& segment : segments) {
        if (!IsXmpExtensionSegment(bytes, segment) || segment.size < 2 + 2 + kPieceHeadBytes)
            continue;
        const uint8_t* head = bytes + segment.offset + 4 + kExtensionIdBytes;
        if (!SameGuid(head, guid))
            continue;
        const size_t full = plat::GetBE32(head + kGuidChars);
        const size_t offset = plat::GetBE32(head + kGuidChars + 4);
        const size_t length = segment.size - 4 - kPieceHeadBytes;
        if (first) {
            if (full == 0 || full > maxBytes)
                return false;
            fullLength = full;
            extension.assign(full, '\0');
            first = false;
        }
        if (full != fullLength || offset > fullLength || length > fullLength - offset)
            return false;
        std::memcpy(extension.data() + offset, head + kGuidChars + 8, length);
        pieces.emplace_back(offset, length);
    }
    if (first)
        return false;
    std::sort(pieces.begin(), pieces.end());
    size_t covered = 0;
    for (const auto& [offset, length] : pieces) {
        if (offset > covered)
            return false;
        covered = std::max(covered, offset + length);
    }
    const std::string digest = Md5Hex(extension.data(), extension.size());
    if (covered != fullLength || !SameGuid(reinterpret_cast<const uint8_t*>(digest.data()), guid)) {
        extension.clear();
        return false;
    }
    return true;
}

std::vector<uint8_t> XmpExtensionSegments(std::string_view extension, std::string_view guid) {
    std::vector<uint8_t> out;
    if (guid.size() != kGuidChars || extension.size() > 0xFFFFFFFFu)
        return out;
    for (size_t offset = 0; offset < extension.size(); offset += kMaxPieceBytes) {
        const size_t length = std::min(kMaxPieceBytes, extension.size() - offset);
        const size_t segmentLength = 2 + kPieceHeadBytes + length;
        uint8_t head[4 + kPieceHeadBytes] = {0xFF, kApp1, uint8_t(segmentLength >> 8), uint8_t(segmentLength)};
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
