// The marker segments of a JPEG file, walked over untrusted bytes.
#pragma once

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JpegSegment {
    uint8_t marker = 0;
    size_t offset = 0;  // of its 0xFF
    size_t size = 0;    // marker and length field included; 2 for a marker without a segment
};

// ---- The one walk of a JPEG's markers --------------------------------------
//
// Every reader of a JPEG's structure (the decoder's header scan, the probe,
// the lossless turn, the metadata rewrite) walks it here, so that all of them
// agree with the decoder about what lies where. Before each marker the walk
// passes, as the decoder does, over stray bytes, pairs 0xFF 0x00 and fill
// bytes (0xFF); it gives up where more bytes pass without a marker than any
// segment holds (a start marker and a preallocated or sparse tail: nothing
// there is a header). Offsets are from the start of the bytes walked.

// The markers that bound a picture and its scans.
constexpr uint8_t kJpegStartOfImage = 0xD8;
constexpr uint8_t kJpegEndOfImage = 0xD9;
constexpr uint8_t kJpegStartOfScan = 0xDA;

// The most bytes the walk passes over between a segment's end and the next marker.
constexpr uint64_t kJpegMaxGapBytes = uint64_t(1) << 20;

// The bytes a walk reads, by position.
class JpegBytes {
public:
    // Points `bytes` at the bytes from `at` on that are at hand and gives
    // their count: at least 1, or 0 where the bytes end (or cannot be read).
    virtual size_t At(uint64_t at, const uint8_t** bytes) = 0;
    // Copies `count` bytes from `at`; false when they are not all there.
    bool Copy(uint64_t at, uint8_t* into, size_t count);

protected:
    ~JpegBytes() = default;
};

// Bytes in memory.
class JpegMemoryBytes final : public JpegBytes {
public:
    JpegMemoryBytes(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    size_t At(uint64_t at, const uint8_t** bytes) override;

private:
    const uint8_t* bytes_;
    size_t size_;
};

// The bytes of an open file from its start, read in blocks of 64 KiB; the
// file's position is left anywhere.
class JpegFileBytes final : public JpegBytes {
public:
    explicit JpegFileBytes(plat::CFile& file) : file_(file) {}
    size_t At(uint64_t at, const uint8_t** bytes) override;

private:
    plat::CFile& file_;
    std::vector<uint8_t> block_;
    uint64_t blockAt_ = 0;
    size_t blockSize_ = 0;
};

// Why a walk stopped.
enum class JpegWalkEnd {
    kNone,       // it has not
    kBytesEnd,   // the bytes ended
    kNoMarker,   // more than kJpegMaxGapBytes (or the caller's bound) passed without a marker
    kBadLength,  // a segment's length is below 2 (where the decoder stops there) or runs past the end
};

// Whether a marker stands without a segment: the start and end of the
// picture, the restart markers and 0x01; a length follows every other one.
bool JpegMarkerStandsAlone(uint8_t marker);
// Whether the decoder passes over a marker's segment by its length alone
// (an application's segment, a comment, a DNL): a length below 2 there is
// taken as 2, the segment its marker and length, as the decoder takes it.
// Of any other segment such a length stops the decoder.
bool JpegSegmentPassedByLength(uint8_t marker);

// One pass over the markers of a JPEG. One walk per object, on one thread.
class JpegSegmentWalk {
public:
    explicit JpegSegmentWalk(JpegBytes& bytes) : bytes_(bytes) {}

    // Whether the bytes begin with the start-of-image marker; the walk then
    // stands after it.
    bool Start();
    // The next marker and its segment; the walk then stands after it. False
    // when none follows (Ended() tells why; Position() is how far the walk
    // read then). A segment's bytes are not read, only its length.
    bool Next(JpegSegment* segment);
    // Next in two steps, for a caller that stops at a marker without reading
    // its segment (the scan's header, which is the picture's). NextMarker
    // finds the marker (size 2) and stands after its code; PassSegment then
    // reads its length and stands after its segment.
    bool NextMarker(JpegSegment* segment);
    bool PassSegment(JpegSegment* segment);
    // After a scan's header: passes over the scan's coded data, restart
    // markers and all, to the marker that ends it, where the walk then stands
    // (Next gives that marker). No further than offset `end`: false there,
    // as at the end of the bytes.
    bool SkipScanData(uint64_t end);

    uint64_t Position() const { return at_; }
    JpegWalkEnd Ended() const { return ended_; }

private:
    int ByteAt(uint64_t at);
    // The offset of the first 0xFF at or after `at`, before `end`; false when none.
    bool FindFF(uint64_t at, uint64_t end, uint64_t* found);
    // The marker code after the 0xFF at `ff` and its fill bytes, with the
    // offset of the last 0xFF; -1 where the bytes end or `end` is reached.
    int MarkerAfter(uint64_t ff, uint64_t end, uint64_t* last);
    bool Stop(JpegWalkEnd why, uint64_t at);

    JpegBytes& bytes_;
    uint64_t at_ = 0;
    JpegWalkEnd ended_ = JpegWalkEnd::kNone;
};

// The segments after the start-of-image marker up to the first scan (or the
// end-of-image marker); `scanAt`, when given, gets the offset where the
// picture data begins (the scan's marker). Markers without a segment are
// passed over, not listed. False when the bytes do not start a JPEG, no scan
// follows, a segment is broken, or a second start marker comes first (the
// decoder refuses such a file).
bool ListJpegSegments(const uint8_t* bytes, size_t size, std::vector<JpegSegment>& segments, size_t* scanAt = nullptr);

// Where the picture the bytes start with ends: just past its end-of-image
// marker, its scans' coded data and the segments between them walked as the
// decoder walks them (what follows, a phone's video or an MPO's next picture,
// is none of it). False when the bytes end or `end` is reached before that
// marker, or the walk meets a broken segment or a second start marker.
bool FindJpegPictureEnd(JpegBytes& bytes, uint64_t end, uint64_t* pictureEnd);

// A JPEG's segments up to its first scan, read from the file of `length`
// bytes in growing steps until the walk reaches the scan's header, at most
// `maxBytes`: `head` ends with that header, `scanAt` is where the scan's
// marker lies. False, with errno when the file could not be read, for a file
// that is not such a JPEG or when the thread is told to stop. The reading
// ends once more bytes than any segment holds pass the walk's last segment.
bool ReadJpegHead(plat::CFile& file, uint64_t length, size_t maxBytes, std::vector<uint8_t>& head, size_t& scanAt);
