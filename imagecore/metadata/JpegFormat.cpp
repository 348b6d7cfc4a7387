#include "imagecore/metadata/JpegFormat.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/metadata/ExifPropertiesDetail.h"
#include "imagecore/metadata/XmpExtension.h"
#include "imagecore/metadata/XmpTextEdit.h"
#include "platform/ByteOrder.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace jpeg_format {
namespace {

const uint8_t kJpegEnd[2] = {0xFF, 0xD9};
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its zero byte
// A JPEG segment's body after its marker and length field.
constexpr size_t kSegmentBodyBytes = 0xFFFF - 2;
// The order of a JPEG's components (Y, Cb, Cr), which a new EXIF directory
// states.
constexpr ExifDirectoryEntry kComponentsConfiguration = {37121, {1, 2, 3, 0}};
// What readers expect in the first directory of a JPEG's EXIF.
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagYCbCrPositioning = 531;
// A JFIF segment's body: its name, version, units and two densities.
constexpr size_t kJfifBytes = 12;

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One JPEG segment of `marker` with `body`; empty when the body is too long.
std::vector<uint8_t> Segment(uint8_t marker, const uint8_t* id, size_t idBytes, const uint8_t* body, size_t size) {
    if (idBytes + size > kSegmentBodyBytes)
        return {};
    const size_t length = 2 + idBytes + size;
    std::vector<uint8_t> out = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), id, id + idBytes);
    out.insert(out.end(), body, body + size);
    return out;
}

// Whether the segment is an APP1 segment named as an EXIF block.
bool IsExifSegment(const uint8_t* bytes, const JpegSegment& segment) {
    return segment.marker == 0xE1 && segment.size - 4 >= sizeof kExifBlockId &&
           std::memcmp(bytes + segment.offset + 4, kExifBlockId, sizeof kExifBlockId) == 0;
}

// Segments that hold nothing, yet for which exiv2 reads no EXIF or refuses
// the whole file: the first EXIF segment, when its TIFF block has no readable
// first directory (a bad byte-order mark, or the directory at or past the
// block's end), and every segment whose length is below 2, which the decoder
// takes as the length alone. Removes them; true when one was removed.
bool DropUnreadableSegments(std::vector<uint8_t>& jpeg) {
    std::vector<JpegSegment> segments;
    ListJpegSegments(jpeg.data(), jpeg.size(), segments);
    bool exifSeen = false, dropped = false;
    std::vector<uint8_t> out;
    size_t at = 0;
    for (const JpegSegment& segment : segments) {
        bool drop = plat::GetBE16(jpeg.data() + segment.offset + 2) < 2;
        if (IsExifSegment(jpeg.data(), segment) && !exifSeen) {
            exifSeen = true;
            const uint8_t* body = jpeg.data() + segment.offset + 4 + sizeof kExifBlockId;
            drop = !TiffBlockNamesDirectory(body, segment.size - 4 - sizeof kExifBlockId);
        }
        if (!drop)
            continue;
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(segment.offset));
        at = segment.offset + segment.size;
        dropped = true;
    }
    if (!dropped)
        return false;
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    jpeg = std::move(out);
    return true;
}

// Where a JPEG's header segments end: after its first scan's header or at
// its end-of-image marker; or, for a JPEG whose walk ends before either (a
// segment runs past the end, a start marker and a preallocated or sparse
// tail, which exiv2 would read a byte at a time looking for the next marker,
// or a head past what a head may hold), as far past the last segment as any
// segment reaches. -1 for a file that is not a JPEG. A bound, not a
// reading: the walk passes over the segments' bodies a block at a time, so a
// phone's extension of megabytes is never held.
int64_t JpegHeadersEnd(plat::CFile& file) {
    const int64_t length = file.GetLength();
    JpegFileBytes bytes(file);
    JpegSegmentWalk walk(bytes);
    if (length <= 0 || !walk.Start())
        return -1;
    JpegSegment segment;
    uint64_t reach = walk.Position();  // past the last marker or segment passed
    while (reach <= kMaxHeadBytes && !CxStopRequested() && walk.NextMarker(&segment)) {
        if (segment.marker == kJpegEndOfImage)
            return int64_t(walk.Position());
        if (!JpegMarkerStandsAlone(segment.marker) && !walk.PassSegment(&segment))
            break;
        reach = walk.Position();
        if (segment.marker == kJpegStartOfScan)
            return int64_t(reach);
    }
    return std::min<int64_t>(length, int64_t(reach + kJpegMaxGapBytes));
}

// The extension named `name` from the segments of a JPEG's head, as its
// pieces hold it (the digest of the whole checked against the name).
bool ExtensionFromSegments(const uint8_t* bytes, size_t size, const std::string& name, std::string& extension) {
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    return ListJpegSegments(bytes, size, segments, &scanAt) &&
           JoinXmpExtension(bytes, segments, name, kMaxXmpPacketBytes, extension) == XmpExtensionJoin::kJoined;
}

class CJpegFormat final : public CHeldBlockFormat {
public:
    int ReadView(plat::CFile& file, int64_t length, const std::string& name, Exiv2::Image::AutoPtr& image) override {
        const int64_t end = JpegHeadersEnd(file);
        if (CxStopRequested())
            return kStatusNotLoaded;
        int status = ReadFromFile(name, end >= 0 ? end : INT64_MAX, image);
        if (end >= 0 && status != 0 && Guarded([&] { return ReadPastUnreadableSegments(file, uint64_t(length), image); }) == 0)
            status = 0;
        return status;
    }

    int ReadRewrite(uint64_t maxBytes, Exiv2::Image::AutoPtr& image) override {
        if (ReadSegments()) {
            // The segments and the scan's header, then an end marker: the
            // picture data stays in the file.
            head_.insert(head_.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
            dataAt_ = scanAt_;
            dataEnd_ = length_;
        } else if (!ReadWhole(maxBytes)) {
            return kStatusNotLoaded;
        }
        int status = ReadHead(image);
        // Segments that hold nothing lose nothing when they go (the write
        // makes a new EXIF segment for one without entries).
        if (status > 0 && DropUnreadableSegments(head_))
            status = ReadHead(image);
        return status;
    }

    bool WriteRewrite(const char16_t* path, const uint8_t* bytes, size_t size, const RewritePacket& packet) override {
        // A packet set here goes with its extension, and the file's own
        // extension segments of the packet joined go.
        std::vector<uint8_t> placed;
        if (packet.replaced &&
            !ChangeResult(bytes, size, placed, [&](std::vector<uint8_t>& jpeg) { return PlaceExtension(jpeg, packet); }))
            return false;
        if (HeadIsWhole())
            return WriteWhole(path, bytes, size);
        // The file's scans take the place of the scan's header and end marker
        // exiv2 was given.
        std::vector<JpegSegment> segments;
        size_t before = 0;
        if (!ListJpegSegments(bytes, size, segments, &before))
            return errno = EINVAL, false;
        std::vector<uint8_t> moved;
        if (!FollowMpoIndex(bytes, before, moved))
            return false;
        return WriteAroundData(path, moved.empty() ? bytes : moved.data(), before, nullptr, 0);
    }

    bool SplitsPacket() const override { return true; }
    bool HeadExtension(const std::string& name, std::string& text) const override {
        return !head_.empty() && ExtensionFromSegments(head_.data(), head_.size(), name, text);
    }

    // With the order of the components (Y, Cb, Cr).
    std::vector<ExifDirectoryEntry> NewExifDirectoryEntries() const override {
        std::vector<ExifDirectoryEntry> entries = CMetadataFormat::NewExifDirectoryEntries();
        entries.push_back(kComponentsConfiguration);
        return entries;
    }

    bool OpenEdit() override {
        // Typed as the edit's walk takes a JPEG: its first segment right after
        // the start marker.
        if (start_.size() < 3 || start_[2] != 0xFF)
            return Refuse(MetadataEditRefusal::kNotEditable);
        errno = 0;
        if (!ReadSegments())
            return errno ? false : Refuse(MetadataEditRefusal::kNoPictureStart);
        size_t scanAt = 0;
        if (!ListJpegSegments(head_.data(), head_.size(), segments_, &scanAt) || scanAt != scanAt_)
            return Refuse(MetadataEditRefusal::kNoPictureStart);
        insertAt_ = scanAt_;
        for (size_t i = 0; i < segments_.size(); ++i) {
            const JpegSegment& s = segments_[i];
            if (insertAt_ == scanAt_ && s.marker != 0xE0)
                insertAt_ = s.offset;
            const uint8_t* body = head_.data() + s.offset + 4;
            const size_t bodySize = s.size - 4;
            if (exif_ < 0 && IsExifSegment(head_.data(), s) &&
                TiffBlockNamesDirectory(body + sizeof kExifBlockId, bodySize - sizeof kExifBlockId)) {
                exif_ = int(i);
                block_.assign(body + sizeof kExifBlockId, body + bodySize);
            }
            if (IsXmpSegment(head_.data(), s))
                packets_.push_back(
                    {int(i), std::string(reinterpret_cast<const char*>(body) + sizeof kXmpId, bodySize - sizeof kXmpId),
                     {}});
        }
        return OpenBlock(exif_ >= 0);
    }

    // The copies may also be in the extension the main part names, which is
    // known by the main part's property, never by a text that only looks
    // like it (in a comment, in another encoding): it is fixed too when the
    // file holds it whole (readers take it by its name whatever its digest),
    // and the main part then names it by its new digest. A main part whose
    // text cannot tell which extension it names is refused when the file
    // holds one.
    bool FixEditPackets(const XmpPropertyFix* fixes, size_t count, bool* changed) override {
        std::vector<std::string> packets = EditPackets();
        if (packets.empty())
            return true;
        std::vector<XmpPropertyFix> mainFixes(fixes, fixes + count);
        std::string name, extension;
        const XmpValueRead named = ReadXmpPacketValue(packets[0], kXmpExtensionKey, name);
        if (named == XmpValueRead::kUnreadable &&
            std::any_of(segments_.begin(), segments_.end(),
                        [&](const JpegSegment& s) { return IsXmpExtensionSegment(head_.data(), s); }))
            return Refuse(MetadataEditRefusal::kPacketUnreadable);
        bool extensionFixed = false;
        if (named == XmpValueRead::kFound &&
            JoinXmpExtension(head_.data(), segments_, name, kMaxXmpPacketBytes, extension) !=
                XmpExtensionJoin::kNotWhole &&
            !FixText(extension, fixes, count, &extensionFixed))
            return false;
        if (extensionFixed) {
            extensionChanged_ = true;
            oldExtension_ = name;
            extension_ = std::move(extension);
            guid_ = XmpExtensionGuid(extension_);
            mainFixes.push_back({kXmpExtensionKey, guid_.c_str()});
            *changed = true;
        }
        std::vector<std::string> main(1, std::move(packets[0]));
        return FixPackets(main, 0, mainFixes.data(), mainFixes.size(), changed) &&
               FixPackets(packets, 1, fixes, count, changed);
    }

    bool EditSplices(std::vector<ByteSplice>& splices) override {
        if (exif_ < 0 && tiff_.Changed())
            AddResolution();
        std::vector<ByteSplice> blockSplices;
        if (!Finished(tiff_.Finish(kSegmentBodyBytes - sizeof kExifBlockId, blockSplices, true),
                      MetadataEditRefusal::kSegmentFull))
            return false;
        std::vector<uint8_t> out(head_.begin(), head_.begin() + 2);
        const auto exifSegment = [&] {
            const std::vector<uint8_t> block = ApplySplices(block_.data(), block_.size(), blockSplices);
            return Segment(0xE1, kExifBlockId, sizeof kExifBlockId, block.data(), block.size());
        };
        const bool newBlock = exif_ < 0 && tiff_.Changed();
        bool extensionPlaced = false;
        size_t at = 2;
        size_t blockAt = 0;  // where the EXIF block lies in `out`
        const auto placeNewBlock = [&](size_t before) {
            if (!newBlock || before != insertAt_)
                return true;
            const std::vector<uint8_t> segment = exifSegment();
            out.insert(out.end(), segment.begin(), segment.end());
            return !segment.empty();
        };
        for (size_t i = 0; i < segments_.size(); ++i) {
            const JpegSegment& s = segments_[i];
            out.insert(out.end(), head_.begin() + std::ptrdiff_t(at), head_.begin() + std::ptrdiff_t(s.offset));
            if (!placeNewBlock(s.offset))
                return Refuse(MetadataEditRefusal::kSegmentFull);
            at = s.offset + s.size;
            if (int(i) == exif_)
                blockAt = out.size() + 4 + sizeof kExifBlockId;
            std::vector<uint8_t> replaced;
            if (int(i) == exif_ && tiff_.Changed()) {
                replaced = exifSegment();
            } else if (const HeldPacket* packet = ChangedPacket(int(i))) {
                replaced = Segment(0xE1, reinterpret_cast<const uint8_t*>(kXmpId), sizeof kXmpId,
                                   reinterpret_cast<const uint8_t*>(packet->text.data()), packet->text.size());
            } else if (extensionChanged_ && SameName(XmpExtensionSegmentGuid(head_.data(), s), oldExtension_)) {
                // The extension's pieces go where its first piece was.
                if (!extensionPlaced) {
                    const std::vector<uint8_t> pieces = XmpExtensionSegments(extension_, guid_);
                    out.insert(out.end(), pieces.begin(), pieces.end());
                    extensionPlaced = true;
                }
                continue;
            } else {
                out.insert(out.end(), head_.begin() + std::ptrdiff_t(s.offset), head_.begin() + std::ptrdiff_t(at));
                continue;
            }
            if (replaced.empty())
                return Refuse(MetadataEditRefusal::kSegmentFull);
            out.insert(out.end(), replaced.begin(), replaced.end());
        }
        out.insert(out.end(), head_.begin() + std::ptrdiff_t(at), head_.begin() + std::ptrdiff_t(scanAt_));
        if (!placeNewBlock(scanAt_))
            return Refuse(MetadataEditRefusal::kSegmentFull);
        if (!FollowNote(out, blockAt))
            return Refuse(MetadataEditRefusal::kNoteCannotFollow);
        if (!FollowIndex(out))
            return Refuse(MetadataEditRefusal::kIndexCannotFollow);
        splices.clear();
        splices.push_back({0, scanAt_, std::move(out)});
        return true;
    }

private:
    // The segments up to the first scan into head_, scanAt_ where the scan's
    // marker lies; false, with errno when the file could not be read.
    bool ReadSegments() {
        return ReadJpegHead(source_, length_, kMaxHeadBytes, head_, scanAt_);
    }

    // For a view: the head read into memory without the segments exiv2
    // cannot read, which hold nothing. 0, or a status.
    int ReadPastUnreadableSegments(plat::CFile& file, uint64_t length, Exiv2::Image::AutoPtr& image) {
        size_t scanAt = 0;
        if (!ReadJpegHead(file, length, kMaxHeadBytes, head_, scanAt) || !DropUnreadableSegments(head_)) {
            head_.clear();
            return kStatusNotLoaded;
        }
        head_.insert(head_.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
        return ReadHead(image);
    }

    // The head exiv2 wrote with the extension the packet has placed, the
    // file's extension segments of the joined name gone; false when the
    // bytes are not a JPEG this can walk.
    static bool PlaceExtension(std::vector<uint8_t>& jpeg, const RewritePacket& packet) {
        std::vector<JpegSegment> segments;
        size_t scanAt = 0;
        if (!ListJpegSegments(jpeg.data(), jpeg.size(), segments, &scanAt))
            return false;
        const std::vector<uint8_t> pieces = XmpExtensionSegments(packet.extension, packet.guid);
        std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
        out.reserve(jpeg.size() + pieces.size());
        bool placed = pieces.empty();
        for (const JpegSegment& segment : segments) {
            // The extension joined into the packet goes with it; any other
            // stays, as nothing here read it.
            const std::string_view name = XmpExtensionSegmentGuid(jpeg.data(), segment);
            if (!name.empty() && SameName(name, packet.joined))
                continue;
            // Before the first segment that is not an application's, or after the main part.
            if (!placed && segment.marker < 0xE0) {
                out.insert(out.end(), pieces.begin(), pieces.end());
                placed = true;
            }
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(segment.offset),
                       jpeg.begin() + std::ptrdiff_t(segment.offset + segment.size));
            if (!placed && IsXmpSegment(jpeg.data(), segment)) {
                out.insert(out.end(), pieces.begin(), pieces.end());
                placed = true;
            }
        }
        if (!placed)
            out.insert(out.end(), pieces.begin(), pieces.end());
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(scanAt), jpeg.end());
        jpeg = std::move(out);
        return true;
    }

    // The new head (`head`, its `size` bytes up to the scan) of a JPEG whose
    // first picture keeps an MP index, with the index set to where the later
    // pictures now lie, into `moved`; left empty when the photo has no index
    // to follow or no picture after its first. False, with errno, when
    // pictures follow that the index cannot follow (EBADMSG) or the file
    // cannot be read.
    bool FollowMpoIndex(const uint8_t* head, size_t size, std::vector<uint8_t>& moved) {
        moved.clear();
        MpoIndex index;
        if (FindMpoIndex(head, size, &index) != MpoIndexFound::kFound)
            return true;
        // The index as the file has it (what was given to exiv2 is gone, and may
        // have lost an empty segment), and where the first picture ends there.
        std::vector<uint8_t> sourceHead;
        if (!ReadSource(0, size_t(dataAt_), sourceHead))
            return false;
        sourceHead.insert(sourceHead.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
        JpegFileBytes file(source_);
        uint64_t pictureEnd = 0;
        if (FindMpoIndex(sourceHead.data(), sourceHead.size(), &index) != MpoIndexFound::kFound ||
            !FindJpegPictureEnd(file, length_, &pictureEnd) || pictureEnd < dataAt_)
            return true;
        moved.assign(head, head + size);
        size_t at = 0, count = 0;
        if (MoveMpoIndex(index, pictureEnd, moved.data(), moved.size(), pictureEnd - dataAt_ + size, &at, &count))
            return true;
        moved.clear();
        // Without pictures after this one the index names none the edit could lose.
        return pictureEnd == length_ || (errno = EBADMSG, false);
    }

    // A new block's first directory says the picture's resolution, as
    // readers expect of every EXIF block: the JFIF segment's, else 72 pixels
    // per inch; and that chroma samples are centred.
    void AddResolution() {
        uint32_t x = 72, y = 72;
        uint16_t unit = 2;
        for (const JpegSegment& s : segments_) {
            const uint8_t* body = head_.data() + s.offset + 4;
            if (s.marker != 0xE0 || s.size < 4 + kJfifBytes || std::memcmp(body, "JFIF", 5) != 0)
                continue;
            // Its units (none, per inch, per centimetre) are EXIF's less one.
            if (body[7] <= 2 && plat::GetBE16(body + 8) != 0 && plat::GetBE16(body + 10) != 0) {
                unit = uint16_t(body[7] + 1);
                x = plat::GetBE16(body + 8);
                y = plat::GetBE16(body + 10);
            }
            break;
        }
        const auto set = [&](uint16_t tag, uint16_t type, const uint8_t* littleEndian, size_t size) {
            std::vector<uint8_t> value;
            if (!tiff_.Has(TiffEditDirectory::kMain, tag) &&
                TiffValueInOrder(type, littleEndian, size, tiff_.BigEndian(), value))
                tiff_.Set(TiffEditDirectory::kMain, tag, type, uint32_t(size / TiffTypeBytes(type)), value);
        };
        uint8_t bytes[8];
        for (const auto& [tag, value] : {std::pair{kTagXResolution, x}, std::pair{kTagYResolution, y}}) {
            plat::PutLE32(bytes, value);
            plat::PutLE32(bytes + 4, 1);
            set(tag, 5, bytes, 8);
        }
        for (const auto& [tag, value] : {std::pair{kTagResolutionUnit, unit}, std::pair{kTagYCbCrPositioning, uint16_t(1)}}) {
            plat::PutLE16(bytes, uint16_t(value));
            set(tag, 3, bytes, 2);
        }
    }

    // What a maker note names past its block by offsets from the TIFF
    // header (a preview some cameras keep after the picture) must still be
    // named after the edit. Past the head it moves with the head's length,
    // and the note's offsets follow it, as the MPF index follows the
    // pictures after the first; among the segments it must not move at all.
    bool FollowNote(std::vector<uint8_t>& out, size_t blockAt) const {
        if (exif_ < 0)
            return true;
        const size_t oldBlockAt = segments_[size_t(exif_)].offset + 4 + sizeof kExifBlockId;
        for (const TiffNoteReference& note : tiff_.NoteReferences()) {
            const uint64_t at = oldBlockAt + note.offset;
            if (at < scanAt_) {
                const size_t size = size_t(std::min<uint64_t>(note.size, scanAt_ - at));
                if (out.size() != scanAt_ || !std::equal(out.begin() + std::ptrdiff_t(at),
                                                         out.begin() + std::ptrdiff_t(at + size),
                                                         head_.begin() + std::ptrdiff_t(at)))
                    return false;
                continue;
            }
            // The note counts from its own base, which moves with the block.
            const uint64_t to = (at - scanAt_) + (out.size() - blockAt) - note.base;
            if (to > UINT32_MAX || blockAt + note.field + 4 > out.size())
                return false;
            note.bigEndian ? plat::PutBE32(out.data() + blockAt + note.field, uint32_t(to))
                           : plat::PutLE32(out.data() + blockAt + note.field, uint32_t(to));
        }
        return true;
    }

    // A multi-picture file's later pictures move with the length of the
    // first one's head, and its MP header with the segments before it: the
    // index follows them. It is left as it is when nothing moved.
    bool FollowIndex(std::vector<uint8_t>& out) const {
        MpoIndex before, after;
        const MpoIndexFound found = FindMpoIndex(head_.data(), scanAt_, &before);
        if (found == MpoIndexFound::kNone)
            return true;
        FindMpoIndex(out.data(), out.size(), &after);
        if (out.size() == scanAt_ && after.header == before.header)
            return true;
        size_t changedAt = 0, changedSize = 0;
        return found == MpoIndexFound::kFound &&
               MoveMpoIndex(before, scanAt_, out.data(), out.size(), out.size(), &changedAt, &changedSize);
    }

    size_t scanAt_ = 0;
    std::vector<JpegSegment> segments_;
    size_t insertAt_ = 0;  // where a new EXIF segment goes: after the JFIF segments
    int exif_ = -1;
    std::string oldExtension_, extension_, guid_;
    bool extensionChanged_ = false;
};

}  // namespace
}  // namespace jpeg_format

bool IsJpegStart(const uint8_t* start, size_t size) {
    return size >= 2 && start[0] == 0xFF && start[1] == 0xD8;
}

std::unique_ptr<CMetadataFormat> NewJpegFormat() {
    return std::make_unique<jpeg_format::CJpegFormat>();
}

bool ReadJpegXmpExtension(const char16_t* path, const std::string& name, std::string& text) {
    using namespace jpeg_format;
    plat::CFile file;
    if (!path || CxStopRequested() || !file.Open(path, plat::CFile::modeRead))
        return false;
    const int64_t length = file.GetLength();
    std::vector<uint8_t> head;
    size_t scanAt = 0;
    return length > 0 && ReadJpegHead(file, uint64_t(length), kMaxHeadBytes, head, scanAt) &&
           ExtensionFromSegments(head.data(), head.size(), name, text);
}
