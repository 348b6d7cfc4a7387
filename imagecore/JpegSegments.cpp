#include "imagecore/JpegSegments.h"

namespace {

constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;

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
