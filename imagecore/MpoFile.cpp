#include "imagecore/MpoFile.h"

#include <cstring>

#include "imagecore/JpegSegments.h"
#include "platform/ByteOrder.h"

bool SplitMpoTemplate(const uint8_t* data, size_t size, MpoTemplate* out) {
    if (!data || !out || size == 0)
        return false;
    const void* next = size > 1 ? std::memchr(data + 1, 0xFF, size - 1) : nullptr;
    if (!next)
        return false;
    const size_t split = size_t(static_cast<const uint8_t*>(next) - data);
    if (split < kMpoIndexMinBytes)
        return false;
    out->index.assign(data, data + split);
    out->attributes.assign(data + split, data + size);
    return true;
}

size_t FindJpegQuantTable(const uint8_t* data, size_t size, size_t from) {
    std::vector<JpegSegment> segments;
    ListJpegSegments(data, size, segments);
    for (const JpegSegment& segment : segments)
        if (segment.marker == 0xDB && segment.offset >= from)
            return segment.offset;
    return size;
}

namespace {

// The start marker and an APP0 segment of length 16 (18 bytes with its marker).
bool HasJfifHead(const uint8_t* jpeg, size_t size) {
    return jpeg && size > kMpoJpegHeadBytes && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF &&
           jpeg[3] == 0xE0 && jpeg[4] == 0x00 && jpeg[5] == 0x10;
}

void AppendMpoPicture(std::vector<uint8_t>& out, const uint8_t* jpeg, const std::vector<uint8_t>& segment,
                      size_t tail, size_t size) {
    const size_t head = out.size();
    out.insert(out.end(), jpeg, jpeg + kMpoJpegHeadBytes);
    out[head + 3] = 0xE1;
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg + tail, jpeg + size);
}

}  // namespace

bool AssembleMpo(const uint8_t* left, size_t leftSize, const uint8_t* right, size_t rightSize,
                 const uint8_t* templ, size_t templSize, std::vector<uint8_t>* out) {
    if (!out)
        return false;
    out->clear();
    MpoTemplate parts;
    if (!SplitMpoTemplate(templ, templSize, &parts) || !HasJfifHead(left, leftSize) || !HasJfifHead(right, rightSize))
        return false;
    const size_t tailL = FindJpegQuantTable(left, leftSize, kMpoJpegHeadBytes);
    const size_t tailR = FindJpegQuantTable(right, rightSize, kMpoJpegHeadBytes);
    if (tailL == leftSize || tailR == rightSize)
        return false;
    const uint64_t first = kMpoJpegHeadBytes + parts.index.size() + (leftSize - tailL);
    const uint64_t second = kMpoJpegHeadBytes + parts.attributes.size() + (rightSize - tailR);
    // The MP header sits 8 bytes into the index segment.
    const uint64_t start = first - kMpoJpegHeadBytes - 8;
    if (first + second > UINT32_MAX)
        return false;
    plat::PutLE32(parts.index.data() + kMpoFirstSizeAt, uint32_t(first));
    plat::PutLE32(parts.index.data() + kMpoSecondSizeAt, uint32_t(second));
    plat::PutLE32(parts.index.data() + kMpoSecondStartAt, uint32_t(start));
    try {
        out->reserve(size_t(first + second));
        AppendMpoPicture(*out, left, parts.index, tailL, leftSize);
        AppendMpoPicture(*out, right, parts.attributes, tailR, rightSize);
    } catch (...) {
        out->clear();
        return false;
    }
    return true;
}
