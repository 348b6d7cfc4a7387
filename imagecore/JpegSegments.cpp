/*
 * Finds the markers and segments of a JPEG, over bytes in memory or in a file, without decoding
 * the picture. A JpegBytes hands out runs of bytes, FindFF and MarkerAfter search them for a
 * marker, and NextMarker and PassSegment move the walk's position past it. Start comes first, as
 * it sets the position behind the start marker. Once Stop has recorded a reason, NextMarker,
 * PassSegment and SkipScanData fail at once.
 */
#include "imagecore/JpegSegments.h"

#include "imagecore/codecs/CxFile.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint8_t kTemporary = 0x01;
constexpr uint8_t kRestart0 = 0xD0;
constexpr uint8_t kNumberOfLines = 0xDC;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kComment = 0xFE;
constexpr size_t kFileBlockBytes = size_t(64) << 10;

}  // namespace

bool JpegBytes::Copy(uint64_t at, uint8_t* into, size_t count) {
    while (count > 0) {
        const uint8_t* bytes = nullptr;
        const size_t n = std::min(At(at, &bytes), count);
        if (n == 0)
            return false;
        std::memcpy(into, bytes, n);
        into += n;
        at += n;
        count -= n;
    }
    return true;
}

size_t JpegMemoryBytes::At(uint64_t at, const uint8_t** bytes) {
    if (!bytes_ || at >= size_)
        return 0;
    *bytes = bytes_ + at;
    return size_ - size_t(at);
}

// Keeps one block, which starts at the very position that missed it rather than at a multiple of
// 64 KiB: after a block at 0, asking for 70000 loads the bytes from 70000 on. A later miss
// overwrites the block, so a pointer given out holds only until the next call.
size_t JpegFileBytes::At(uint64_t at, const uint8_t** bytes) {
    if (at < blockAt_ || at - blockAt_ >= blockSize_) {
        // Emptied before anything can fail, so that a failed seek or read leaves no block that a
        // later call would take as good.
        blockSize_ = 0;
        if (block_.empty()) {
            try {
                block_.resize(kFileBlockBytes);
            } catch (const std::bad_alloc&) {
                return 0;
            }
        }
        if (at > uint64_t(INT64_MAX) || file_.Seek(int64_t(at), plat::CFile::begin) != int64_t(at))
            return 0;
        blockAt_ = at;
        blockSize_ = file_.Read(block_.data(), block_.size());
        if (blockSize_ == 0)
            return 0;
    }
    *bytes = block_.data() + (at - blockAt_);
    return blockSize_ - size_t(at - blockAt_);
}

bool JpegMarkerStandsAlone(uint8_t marker) {
    return marker == kTemporary || (marker >= kRestart0 && marker <= kJpegEndOfImage);
}

bool JpegSegmentPassedByLength(uint8_t marker) {
    return (marker >= kApp0 && marker <= kApp0 + 15) || marker == kComment || marker == kNumberOfLines;
}

int JpegSegmentWalk::ByteAt(uint64_t at) {
    const uint8_t* bytes = nullptr;
    return bytes_.At(at, &bytes) > 0 ? bytes[0] : -1;
}

bool JpegSegmentWalk::Stop(JpegWalkEnd why, uint64_t at) {
    ended_ = why;
    at_ = at;
    return false;
}

bool JpegSegmentWalk::FindFF(uint64_t at, uint64_t end, uint64_t* found) {
    while (at < end) {
        const uint8_t* bytes = nullptr;
        size_t n = bytes_.At(at, &bytes);
        if (n == 0)
            return Stop(JpegWalkEnd::kBytesEnd, at);
        n = size_t(std::min<uint64_t>(n, end - at));
        if (const void* ff = std::memchr(bytes, 0xFF, n)) {
            *found = at + uint64_t(static_cast<const uint8_t*>(ff) - bytes);
            return true;
        }
        at += n;
    }
    return Stop(JpegWalkEnd::kNoMarker, end);
}

// `end` bounds the 0xFF, not the code behind it, which may lie at `end` itself. With FF FF FF DB
// at offset 10, the bytes at 11 and 12 are passed as fill, so `last` becomes 12 and 0xDB is
// returned.
int JpegSegmentWalk::MarkerAfter(uint64_t ff, uint64_t end, uint64_t* last) {
    for (uint64_t at = ff;; ++at) {
        if (at >= end) {
            Stop(JpegWalkEnd::kNoMarker, end);
            return -1;
        }
        const int code = ByteAt(at + 1);
        if (code < 0) {
            Stop(JpegWalkEnd::kBytesEnd, at + 1);
            return -1;
        }
        if (code != 0xFF) {
            *last = at;
            return code;
        }
    }
}

bool JpegSegmentWalk::Start() {
    if (ByteAt(0) != 0xFF || ByteAt(1) != kJpegStartOfImage)
        return Stop(JpegWalkEnd::kNoMarker, 0);
    at_ = 2;
    return true;
}

bool JpegSegmentWalk::NextMarker(JpegSegment* segment) {
    if (ended_ != JpegWalkEnd::kNone)
        return false;
    // The marker's 0xFF lies at most kJpegMaxGapBytes past where the walk stands.
    const uint64_t end = at_ + kJpegMaxGapBytes + 1;
    uint64_t at = at_, ff = 0, last = 0;
    int code = 0;
    // `end` stays fixed through the loop, so a long run of 0xFF 0x00 pairs uses up the same gap
    // allowance as other stray bytes.
    while (code == 0) {
        if (!FindFF(at, end, &ff))
            return false;
        code = MarkerAfter(ff, end, &last);
        if (code < 0)
            return false;
        at = last + 2;  // past a coded 0xFF 0x00, which the decoder passes over too
    }
    segment->marker = uint8_t(code);
    segment->offset = size_t(last);
    segment->size = 2;
    at_ = last + 2;
    return true;
}

// Takes the segment NextMarker just filled in. The length counts its own two bytes but not the
// marker: a marker at offset 2 with length 67 gives size 69 and leaves the walk at 71.
bool JpegSegmentWalk::PassSegment(JpegSegment* segment) {
    if (ended_ != JpegWalkEnd::kNone)
        return false;
    const uint64_t at = segment->offset + 2;
    const int high = ByteAt(at), low = ByteAt(at + 1);
    if (high < 0 || low < 0)
        return Stop(JpegWalkEnd::kBytesEnd, at);
    uint64_t length = uint64_t(high) << 8 | uint64_t(low);
    if (length < 2 && JpegSegmentPassedByLength(segment->marker))
        length = 2;
    // The segment's last byte must be there.
    if (length < 2 || ByteAt(at + length - 1) < 0)
        return Stop(JpegWalkEnd::kBadLength, at);
    segment->size = size_t(length + 2);
    at_ = at + length;
    return true;
}

bool JpegSegmentWalk::Next(JpegSegment* segment) {
    return NextMarker(segment) && (JpegMarkerStandsAlone(segment->marker) || PassSegment(segment));
}

bool JpegSegmentWalk::SkipScanData(uint64_t end) {
    if (ended_ != JpegWalkEnd::kNone)
        return false;
    uint64_t at = at_, ff = 0, last = 0;
    for (;;) {
        if (!FindFF(at, end, &ff))
            return false;
        const int code = MarkerAfter(ff, end, &last);
        if (code < 0)
            return false;
        // A coded 0xFF, a restart marker, or 0x01, which the decoder passes over.
        if (code != 0 && code != kTemporary && (code < kRestart0 || code > kRestart0 + 7)) {
            // Stands on the 0xFF, not past the code, so that the next NextMarker reads this marker
            // again.
            at_ = last;
            return true;
        }
        at = last + 2;
    }
}

// On false, the segments passed before the failure stay in the list; ReadJpegHead measures from
// them how far the walk came.
bool ListJpegSegments(const uint8_t* bytes, size_t size, std::vector<JpegSegment>& segments, size_t* scanAt) {
    segments.clear();
    if (!bytes || size < 4)
        return false;
    JpegMemoryBytes source(bytes, size);
    JpegSegmentWalk walk(source);
    if (!walk.Start())
        return false;
    JpegSegment segment;
    // The scan's header is the picture's: the walk ends at its marker.
    while (walk.NextMarker(&segment)) {
        if (segment.marker == kJpegStartOfScan || segment.marker == kJpegEndOfImage) {
            if (scanAt)
                *scanAt = segment.offset;
            return segment.marker == kJpegStartOfScan;
        }
        if (segment.marker == kJpegStartOfImage)
            return false;
        if (JpegMarkerStandsAlone(segment.marker))
            continue;
        if (!walk.PassSegment(&segment))
            return false;
        segments.push_back(segment);
    }
    return false;
}

bool FindJpegPictureEnd(JpegBytes& bytes, uint64_t end, uint64_t* pictureEnd) {
    JpegSegmentWalk walk(bytes);
    if (!walk.Start())
        return false;
    JpegSegment segment;
    while (walk.Next(&segment)) {
        // The walk itself knows nothing of `end`, so a segment that lies in the bytes but crosses
        // it is refused here.
        if (segment.offset + segment.size > end || segment.marker == kJpegStartOfImage)
            return false;
        if (segment.marker == kJpegEndOfImage) {
            *pictureEnd = segment.offset + 2;
            return true;
        }
        // A picture may hold several scans: after each, the loop goes on with the marker that
        // ended it, such as a table's or the next scan's.
        if (segment.marker == kJpegStartOfScan && !walk.SkipScanData(end))
            return false;
    }
    return false;
}

bool ReadJpegHead(plat::CFile& file, uint64_t length, size_t maxBytes, std::vector<uint8_t>& head, size_t& scanAt) {
    head.clear();
    // Each round appends to `head` and lists it afresh from the start; a segment cut off by the
    // end of `head` just fails the listing and brings another round.
    for (size_t want = size_t(1) << 16;;) {
        const size_t had = head.size();
        const size_t have = size_t(std::min<uint64_t>({want, length, maxBytes}));
        head.resize(have);
        if (CxStopRequested() || file.Seek(int64_t(had), plat::CFile::begin) != int64_t(had) ||
            file.Read(head.data() + had, have - had) != have - had) {
            // Where the file reports no error of its own, as on a stop request or a short read,
            // errno becomes EIO.
            errno = file.LastError() ? file.LastError() : EIO;
            head.clear();
            return false;
        }
        std::vector<JpegSegment> segments;
        if (ListJpegSegments(head.data(), have, segments, &scanAt) && have - scanAt >= 4) {
            const size_t scanHeader = 2 + plat::GetBE16(head.data() + scanAt + 2);
            if (have - scanAt >= scanHeader) {
                head.resize(scanAt + scanHeader);
                return true;
            }
        }
        if (have < 2 || head[0] != 0xFF || head[1] != 0xD8) {
            head.clear();
            return false;
        }
        const size_t reach = segments.empty() ? 2 : segments.back().offset + segments.back().size;
        // More bytes past the last segment than any segment holds: no more
        // headers follow.
        if (have == length || have == maxBytes || have - reach > kJpegMaxGapBytes) {
            head.clear();
            return false;
        }
        // Larger than `have`, which equals `want` here, because the gap test above has passed.
        // With 65536 bytes read and the last segment ending at 20000, the next round wants 262144,
        // the smaller of that and 1068577.
        want = std::min(want * 4, reach + kJpegMaxGapBytes + 1);
    }
}
