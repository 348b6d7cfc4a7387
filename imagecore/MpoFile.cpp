/*
 * Builds a stereo file from two JPEG encodings and a template, and reads and rewrites the index
 * that says where the pictures of such a file lie. AssembleMpo cuts the template, measures both
 * pictures, fills in the index segment and only then appends the two. For a file that exists,
 * FindMpoIndex records the absolute offsets of the index fields; PlaceMpoIndex writes through
 * them, and MoveMpoIndex turns an index read before an edit into new places for it. Starts in the
 * index count from the MP header while MpoPlace counts from the file's start, so crossing between
 * them adds or subtracts the header's offset.
 */
#include "imagecore/MpoFile.h"

#include <algorithm>
#include <cstring>

#include "imagecore/JpegSegments.h"
#include "platform/ByteOrder.h"

bool SplitMpoTemplate(const uint8_t* data, size_t size, MpoTemplate* out) {
    if (!data || !out || size == 0)
        return false;
    // The search starts at the second byte because the first one is the 0xFF of the index
    // segment's own marker. No later byte of that segment may be 0xFF, or the cut would fall
    // there.
    const void* next = size > 1 ? std::memchr(data + 1, 0xFF, size - 1) : nullptr;
    if (!next)
        return false;
    const size_t split = size_t(static_cast<const uint8_t*>(next) - data);
    // The last value filled in takes four bytes at offset 82, so the segment must reach 86.
    // AssembleMpo writes into it without another check.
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
    // No segment can start at the end of the data, so `size` cannot be mistaken for a table's
    // offset.
    return size;
}

namespace {

// The start marker and an APP0 segment of length 16 (18 bytes with its marker).
bool HasJfifHead(const uint8_t* jpeg, size_t size) {
    // The size must exceed the head, not just equal it: AppendMpoPicture copies all 20 bytes
    // unchecked.
    return jpeg && size > kMpoJpegHeadBytes && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF &&
           jpeg[3] == 0xE0 && jpeg[4] == 0x00 && jpeg[5] == 0x10;
}

void AppendMpoPicture(std::vector<uint8_t>& out, const uint8_t* jpeg, const std::vector<uint8_t>& segment,
                      size_t tail, size_t size) {
    // The second picture goes behind the first, so the marker changed below is found from where
    // this picture begins.
    const size_t head = out.size();
    out.insert(out.end(), jpeg, jpeg + kMpoJpegHeadBytes);
    // Byte 3 is the code of the first segment's marker; E0 becomes E1 and the segment's length and
    // contents stay as they are.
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
    // Searching from 20 on keeps the tail from overlapping the head, which is copied separately.
    const size_t tailL = FindJpegQuantTable(left, leftSize, kMpoJpegHeadBytes);
    const size_t tailR = FindJpegQuantTable(right, rightSize, kMpoJpegHeadBytes);
    if (tailL == leftSize || tailR == rightSize)
        return false;
    // Both lengths are needed before anything is appended, since the first picture's index names
    // them. With a 90-byte index segment and a 1000-byte tail, `first` is 20 + 90 + 1000 = 1110;
    // the MP header lies at 20 + 8 = 28, so `start` is 1110 - 28 = 1082.
    const uint64_t first = kMpoJpegHeadBytes + parts.index.size() + (leftSize - tailL);
    const uint64_t second = kMpoJpegHeadBytes + parts.attributes.size() + (rightSize - tailR);
    // The MP header sits 8 bytes into the index segment.
    const uint64_t start = first - kMpoJpegHeadBytes - 8;
    if (first + second > UINT32_MAX)
        return false;
    // The values go in low byte first, so the template's MP header has to be little-endian. They
    // change the copy in `parts`, not the caller's template.
    plat::PutLE32(parts.index.data() + kMpoFirstSizeAt, uint32_t(first));
    plat::PutLE32(parts.index.data() + kMpoSecondSizeAt, uint32_t(second));
    plat::PutLE32(parts.index.data() + kMpoSecondStartAt, uint32_t(start));
    try {
        // Reserving the exact total lets both appends run without moving the bytes; a failed
        // allocation ends in the handler, which empties `out`.
        out->reserve(size_t(first + second));
        AppendMpoPicture(*out, left, parts.index, tailL, leftSize);
        AppendMpoPicture(*out, right, parts.attributes, tailR, rightSize);
    } catch (...) {
        out->clear();
        return false;
    }
    return true;
}

namespace {

constexpr uint8_t kApp2 = 0xE2;
constexpr char kMpfId[4] = {'M', 'P', 'F', 0};
constexpr uint16_t kTagMpEntry = 0xB002;
constexpr uint16_t kTypeUndefined = 7;
constexpr size_t kMpEntryBytes = 16;
constexpr size_t kMpIfdEntryBytes = 12;

// The MP header's bytes: the segment after its marker, length and id.
struct MpHeader {
    const uint8_t* bytes;
    size_t size;
    bool big;

    // `at` is compared first so that `size - at` cannot wrap. U16 and U32 check nothing
    // themselves: a range must pass here before it is read.
    bool Has(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
    uint32_t U16(size_t at) const { return plat::Get16(bytes + at, big); }
    uint32_t U32(size_t at) const { return plat::Get32(bytes + at, big); }
};

// Follows the header's offset to the directory, looks for the MP entry tag and records the 16-byte
// entries it points to. Offsets in the header count from its first byte; adding `headerAt` makes
// the recorded ones count from the picture's start, ready for writing.
bool ReadIndex(const MpHeader& mp, size_t headerAt, MpoIndex* index) {
    if (!mp.Has(0, 8) || mp.U16(2) != 42)
        return false;
    const uint32_t ifd = mp.U32(4);
    if (!mp.Has(ifd, 2))
        return false;
    const uint32_t count = mp.U16(ifd);
    if (!mp.Has(uint64_t(ifd) + 2, uint64_t(count) * kMpIfdEntryBytes))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * kMpIfdEntryBytes;
        // The first directory entry with this tag decides; a later duplicate is not looked at.
        if (mp.U16(entry) != kTagMpEntry)
            continue;
        // The type is required to be one byte a value, so the entry's count is also the table's
        // length in bytes.
        const uint32_t bytes = mp.U32(entry + 4), at = mp.U32(entry + 8);
        // Entries of 16 bytes never fit in the directory entry: their bytes lie at `at`.
        if (mp.U16(entry + 2) != kTypeUndefined || bytes == 0 || bytes % kMpEntryBytes != 0 || !mp.Has(at, bytes))
            return false;
        // Nor do they lie over the header or their own directory, which
        // setting their sizes and starts would write over.
        const uint64_t tableEnd = uint64_t(ifd) + 2 + uint64_t(count) * kMpIfdEntryBytes + 4;
        // The directory ends with a 4-byte link after its entries. With `ifd` 8 and 3 entries it
        // covers bytes 8 to 49, so a table at 50 is accepted and one at 49 is refused.
        if (at < 8 || (at < tableEnd && ifd < uint64_t(at) + bytes))
            return false;
        for (uint32_t e = 0; e < bytes / kMpEntryBytes; ++e) {
            // Each entry holds its attribute at 0, size at 4 and start at 8.
            const size_t fields = at + e * kMpEntryBytes;
            index->entries.push_back(MpoIndex::Entry{headerAt + fields + 4, headerAt + fields + 8,
                                                     mp.U32(fields + 4), mp.U32(fields + 8), mp.U32(fields)});
        }
        return true;
    }
    return false;
}

}  // namespace

// The first segment with the MPF id settles the result: if its index cannot be read, no later
// segment is tried.
MpoIndexFound FindMpoIndex(const uint8_t* jpeg, size_t size, MpoIndex* index) {
    *index = MpoIndex{};
    std::vector<JpegSegment> segments;
    ListJpegSegments(jpeg, size, segments);
    for (const JpegSegment& segment : segments) {
        // The segment's size counts its marker and length, four bytes before the id. Checking it
        // first keeps the comparison inside the segment.
        if (segment.marker != kApp2 || segment.size < 4 + sizeof kMpfId ||
            std::memcmp(jpeg + segment.offset + 4, kMpfId, sizeof kMpfId) != 0)
            continue;
        const size_t headerAt = segment.offset + 4 + sizeof kMpfId;
        const uint8_t* header = jpeg + headerAt;
        const size_t headerSize = segment.offset + segment.size - headerAt;
        index->header = headerAt;
        index->big = headerSize >= 2 && header[0] == 'M' && header[1] == 'M';
        const bool little = headerSize >= 2 && header[0] == 'I' && header[1] == 'I';
        if ((!index->big && !little) || !ReadIndex(MpHeader{header, headerSize, index->big}, headerAt, index)) {
            index->entries.clear();
            return MpoIndexFound::kUnreadable;
        }
        return MpoIndexFound::kFound;
    }
    return MpoIndexFound::kNone;
}

bool MpoIndexMovable(const MpoIndex& index, uint64_t pictureEnd) {
    // The first picture starts at 0; an entry of a picture not in the file may too.
    return std::none_of(index.entries.begin(), index.entries.end(), [&](const MpoIndex::Entry& entry) {
        // A picture that starts exactly at `pictureEnd` may move. With the header at 28, a start
        // of 1082 lies at 1110, which passes for a `pictureEnd` of 1110 but not for 1111.
        return entry.start != 0 && index.header + uint64_t(entry.start) < pictureEnd;
    });
}

bool PlaceMpoIndex(uint8_t* picture, size_t size, const std::vector<MpoPlace>& places, size_t* changedAt,
                   size_t* changedSize) {
    MpoIndex index;
    if (FindMpoIndex(picture, size, &index) != MpoIndexFound::kFound || index.entries.size() != places.size())
        return false;
    // Every place is checked before the first write, which is what leaves the picture untouched on
    // failure. A start equal to the header's offset is refused because it would be stored as 0,
    // the value for a picture without a start.
    for (const MpoPlace& place : places)
        if (place.size > UINT32_MAX ||
            (place.start != 0 && (place.start <= index.header || place.start - index.header > UINT32_MAX)))
            return false;
    // The range runs from the lowest size field to the end of the highest start field. For two
    // entries with the first size field at 62 and the last start field at 82, it is 62 to 86, 24
    // bytes.
    size_t first = size, last = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        const MpoIndex::Entry& entry = index.entries[i];
        const uint64_t start = places[i].start == 0 ? 0 : places[i].start - index.header;
        (index.big ? plat::PutBE32 : plat::PutLE32)(picture + entry.sizeAt, uint32_t(places[i].size));
        (index.big ? plat::PutBE32 : plat::PutLE32)(picture + entry.startAt, uint32_t(start));
        first = std::min(first, entry.sizeAt);
        last = std::max(last, entry.startAt + 4);
    }
    *changedAt = first < last ? first : 0;
    *changedSize = first < last ? last - first : 0;
    return true;
}

bool MoveMpoIndex(const MpoIndex& before, uint64_t beforeEnd, uint8_t* picture, size_t size, uint64_t length,
                  size_t* changedAt, size_t* changedSize) {
    MpoIndex after;
    // Movability is tested first: it guarantees that no later start lies before `beforeEnd`, so
    // the unsigned subtraction below cannot wrap.
    if (!MpoIndexMovable(before, beforeEnd) || FindMpoIndex(picture, size, &after) != MpoIndexFound::kFound ||
        after.big != before.big || after.entries.size() != before.entries.size())
        return false;
    // A later picture keeps its place after the first one's end; the first
    // picture's size follows its length.
    std::vector<MpoPlace> places;
    for (size_t i = 0; i < before.entries.size(); ++i) {
        const MpoIndex::Entry& was = before.entries[i];
        // The rewritten picture must still hold the old values. Once a call has changed them,
        // repeating it with the same `before` is refused instead of shifting twice.
        if (after.entries[i].size != was.size || after.entries[i].start != was.start)
            return false;
        MpoPlace place{was.size, 0};
        // With the header at 28, a start of 1072 lies at 1100. If the first picture grows from
        // 1000 to 1200 bytes, the place becomes 1100 - 1000 + 1200 = 1300, still 100 past its end.
        // The first size moves by the same 200, so 990 becomes 1190; a result below zero is
        // refused.
        if (was.start != 0)
            place.start = before.header + uint64_t(was.start) - beforeEnd + length;
        else if (i == 0 && int64_t(was.size) + int64_t(length) - int64_t(beforeEnd) >= 0)
            place.size = uint64_t(int64_t(was.size) + int64_t(length) - int64_t(beforeEnd));
        else if (i == 0)
            return false;
        // An entry after the first with start 0 passes through unchanged, as the file does not
        // hold its picture.
        places.push_back(place);
    }
    // The header may have moved in the rewritten picture, so PlaceMpoIndex finds it again and
    // counts the starts from there.
    return PlaceMpoIndex(picture, size, places, changedAt, changedSize);
}
