#include "imagecore/metadata/ExifEdit.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/metadata/TiffEdit.h"
#include "imagecore/metadata/XmpExtension.h"
#include "imagecore/metadata/XmpTextEdit.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/FileCopy.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace exif_edit {
namespace {

constexpr uint16_t kTagXmp = 700;
constexpr uint32_t kLastGpsTag = 31;
const uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its zero byte
// A JPEG segment's body after its marker and length field.
constexpr size_t kSegmentBodyBytes = 0xFFFF - 2;
// What the EXIF standard asks of a new EXIF directory.
constexpr uint16_t kTagExifVersion = 36864;
constexpr uint16_t kTagFlashpixVersion = 40960;
constexpr uint16_t kTagComponentsConfiguration = 37121;
// What readers expect in the first directory of a JPEG's EXIF.
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagYCbCrPositioning = 531;
// A JFIF segment's body: its name, version, units and two densities.
constexpr size_t kJfifBytes = 12;
const std::vector<uint8_t> kExifVersion = {'0', '2', '3', '2'};
const std::vector<uint8_t> kFlashpixVersion = {'0', '1', '0', '0'};
const std::vector<uint8_t> kJpegComponents = {1, 2, 3, 0};
constexpr uint32_t kChunkIdat = PngChunkType("IDAT");
constexpr uint32_t kChunkIend = PngChunkType("IEND");
constexpr uint32_t kChunkExif = PngChunkType("eXIf");
constexpr uint32_t kChunkItxt = PngChunkType("iTXt");
// The texts older writers keep a PNG's EXIF in, as hexadecimal digits.
constexpr const char* kRawProfileKeywords[] = {"Raw profile type exif", "Raw profile type APP1"};
constexpr size_t kRawProfileBytesPerLine = 36;

MetadataEditRefusal RefusalOf(TiffEditOpen opened) {
    switch (opened) {
    case TiffEditOpen::kOpened:
        return MetadataEditRefusal::kNone;
    case TiffEditOpen::kBigTiff:
        return MetadataEditRefusal::kBigTiff;
    case TiffEditOpen::kNotTiff:
        return MetadataEditRefusal::kNotEditable;
    case TiffEditOpen::kFirstDirectoryUnreadable:
        break;
    }
    return MetadataEditRefusal::kFirstDirectoryUnreadable;
}

MetadataEditRefusal RefusalOf(TiffEditBlock blocked) {
    switch (blocked) {
    case TiffEditBlock::kNone:
        return MetadataEditRefusal::kNone;
    case TiffEditBlock::kUnreadable:
        return MetadataEditRefusal::kDirectoryUnreadable;
    case TiffEditBlock::kPointerUnreadable:
        return MetadataEditRefusal::kPointerUnreadable;
    case TiffEditBlock::kShared:
        break;
    }
    return MetadataEditRefusal::kDirectoryShared;
}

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

// The raw profile's bytes from its text ("\n<name>\n<length>\n<hex digits>");
// false when it is not such a text.
bool DecodeRawProfile(std::string_view text, std::string& name, std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i < text.size() && text[i] == '\n')
        ++i;
    const size_t nameEnd = text.find('\n', i);
    if (nameEnd == std::string_view::npos)
        return false;
    name.assign(text.substr(i, nameEnd - i));
    i = nameEnd + 1;
    while (i < text.size() && text[i] == ' ')
        ++i;
    uint64_t length = 0;
    const size_t digits = i;
    while (i < text.size() && g_ascii_isdigit(text[i]) && length <= text.size())
        length = length * 10 + uint64_t(text[i++] - '0');
    if (i == digits || length > text.size() / 2)
        return false;
    bytes.clear();
    bytes.reserve(size_t(length));
    int high = -1;
    for (; i < text.size() && bytes.size() < length; ++i) {
        const int value = g_ascii_xdigit_value(text[i]);
        if (value < 0) {
            if (!g_ascii_isspace(text[i]))
                return false;
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    return bytes.size() == length;
}

std::string EncodeRawProfile(const std::string& name, const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    char count[32];
    g_snprintf(count, sizeof count, "%8zu", bytes.size());
    std::string text = "\n" + name + "\n" + count + "\n";
    text.reserve(text.size() + bytes.size() * 2 + bytes.size() / kRawProfileBytesPerLine + 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
        if (i % kRawProfileBytesPerLine == kRawProfileBytesPerLine - 1)
            text += '\n';
    }
    return text + "\n";
}

}  // namespace
}  // namespace exif_edit

// What one layout of file keeps of its metadata's places, and how it writes
// them back.
class CExifEdit::Layout {
public:
    virtual ~Layout() = default;

    // Walks the file; false with `refusal`, or with errno when it could not
    // be read.
    virtual bool Open() = 0;
    // The XMP packets as the file has them, every one a reader may show (of
    // a JPEG its main parts, the first naming the extension); one too long
    // to be read sets packetTooLong.
    virtual std::vector<std::string> Packets() = 0;
    virtual void SetPacket(size_t index, const std::string& packet) = 0;
    // False, with `refusal`, when the copies of the fields in a packet
    // cannot be fixed: it is too long to be read, or not XML to be sure of.
    virtual bool FixXmp(const XmpPropertyFix* fixes, size_t count, bool* changed) {
        std::vector<std::string> packets = Packets();
        return FixPackets(packets, 0, fixes, count, changed);
    }
    virtual bool IsJpeg() const { return false; }
    // The edit as splices over the file; false with `refusal`.
    virtual bool Splices(std::vector<ByteSplice>& splices) = 0;

    plat::CFile source;
    uint64_t length = 0;
    CTiffEdit tiff;
    bool packetTooLong = false;
    MetadataEditRefusal refusal = MetadataEditRefusal::kNone;

protected:
    bool Refuse(MetadataEditRefusal why) {
        refusal = why;
        return false;
    }
    // The fixes applied to the packets from `first` on, each set where they
    // changed it.
    bool FixPackets(std::vector<std::string>& packets, size_t first, const XmpPropertyFix* fixes, size_t count,
                    bool* changed) {
        if (packetTooLong)
            return Refuse(MetadataEditRefusal::kPacketTooLong);
        for (size_t i = first; i < packets.size(); ++i) {
            bool fixed = false;
            if (!FixText(packets[i], fixes, count, &fixed))
                return false;
            if (fixed) {
                SetPacket(i, packets[i]);
                *changed = true;
            }
        }
        return true;
    }
    // The fixes applied to a packet's text; `changed` set when they changed
    // it. False, refused, when it is not XML to be sure of.
    bool FixText(std::string& packet, const XmpPropertyFix* fixes, size_t count, bool* changed) {
        switch (EditXmpPacketText(packet, fixes, count)) {
        case XmpTextEdit::kUnchanged:
            return true;
        case XmpTextEdit::kChanged:
            *changed = true;
            return true;
        case XmpTextEdit::kUnreadable:
            break;
        }
        return Refuse(MetadataEditRefusal::kPacketUnreadable);
    }
    // Whether the EXIF block's edit was placed; else refused, `full` naming
    // what passing its length means in this layout.
    bool Finished(TiffEditFinish result, MetadataEditRefusal full) {
        switch (result) {
        case TiffEditFinish::kDone:
            return true;
        case TiffEditFinish::kTooLarge:
            return Refuse(full);
        case TiffEditFinish::kNamesPastEnd:
            return Refuse(MetadataEditRefusal::kNamesPastEnd);
        case TiffEditFinish::kPictureFarPastEnd:
            return Refuse(MetadataEditRefusal::kPictureFarPastEnd);
        case TiffEditFinish::kUnplaceable:
            break;
        }
        return Refuse(MetadataEditRefusal::kUnplaceable);
    }
};

namespace exif_edit {
namespace {

// A layout whose EXIF block and packets are held in memory while the edit
// runs: a JPEG's segments, a PNG's chunks.
class HeldLayout : public CExifEdit::Layout {
public:
    std::vector<std::string> Packets() override {
        std::vector<std::string> texts;
        for (const HeldPacket& packet : packets_)
            texts.push_back(packet.text);
        return texts;
    }
    void SetPacket(size_t index, const std::string& packet) override {
        packets_[index].text = packet;
        packets_[index].changed = true;
    }

protected:
    // The edit's structure: the block found (held in block_), or a new one.
    bool OpenBlock(bool found) {
        if (!found) {
            tiff.OpenNew(false);
            block_ = CTiffEdit::HeaderBytes(false);
            return true;
        }
        const TiffEditOpen opened =
            tiff.Open(TiffMemoryRead(block_.data(), block_.size()), block_.size(), 4 * block_.size() + 4096,
                      TiffEditStructure::kBlock);
        return opened == TiffEditOpen::kOpened || Refuse(RefusalOf(opened));
    }

    struct HeldPacket {
        int place;                  // its segment or chunk
        std::string text;
        std::vector<uint8_t> data;  // of a PNG its chunk's data, whose fields the text goes back into
        bool changed = false;
    };
    // The packet changed of the segment or chunk `place`, or null.
    const HeldPacket* ChangedPacket(int place) const {
        for (const HeldPacket& packet : packets_)
            if (packet.place == place && packet.changed)
                return &packet;
        return nullptr;
    }

    std::vector<uint8_t> block_;
    std::vector<HeldPacket> packets_;
};

// A JPEG: its EXIF segment and XMP segments before the first scan.
class JpegLayout final : public HeldLayout {
public:
    bool Open() override {
        errno = 0;
        if (!ReadJpegHead(source, length, kMaxHeadBytes, head_, scanAt_))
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
            if (exif_ < 0 && s.marker == 0xE1 && bodySize >= sizeof kExifId &&
                std::memcmp(body, kExifId, sizeof kExifId) == 0 &&
                TiffBlockNamesDirectory(body + sizeof kExifId, bodySize - sizeof kExifId)) {
                exif_ = int(i);
                block_.assign(body + sizeof kExifId, body + bodySize);
            }
            if (IsXmpSegment(head_.data(), s))
                packets_.push_back(
                    {int(i), std::string(reinterpret_cast<const char*>(body) + sizeof kXmpId, bodySize - sizeof kXmpId),
                     {}});
        }
        return OpenBlock(exif_ >= 0);
    }
    bool IsJpeg() const override { return true; }

    // The copies may also be in the extension the main part names, which
    // is known by the main part's property, never by a text that only looks
    // like it (in a comment, in another encoding): it is fixed too when the
    // file holds it whole (readers take it by its name whatever its
    // digest), and the main part then names it by its new digest. A main
    // part whose text cannot tell which extension it names is refused when
    // the file holds one.
    bool FixXmp(const XmpPropertyFix* fixes, size_t count, bool* changed) override {
        std::vector<std::string> packets = Packets();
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

    bool Splices(std::vector<ByteSplice>& splices) override {
        if (exif_ < 0 && tiff.Changed())
            AddResolution();
        std::vector<ByteSplice> blockSplices;
        if (!Finished(tiff.Finish(kSegmentBodyBytes - sizeof kExifId, blockSplices, true),
                      MetadataEditRefusal::kSegmentFull))
            return false;
        std::vector<uint8_t> out(head_.begin(), head_.begin() + 2);
        const auto exifSegment = [&] {
            const std::vector<uint8_t> block = ApplySplices(block_.data(), block_.size(), blockSplices);
            return Segment(0xE1, kExifId, sizeof kExifId, block.data(), block.size());
        };
        const bool newBlock = exif_ < 0 && tiff.Changed();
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
                blockAt = out.size() + 4 + sizeof kExifId;
            std::vector<uint8_t> replaced;
            if (int(i) == exif_ && tiff.Changed()) {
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
            if (!tiff.Has(TiffEditDirectory::kMain, tag) &&
                TiffValueInOrder(type, littleEndian, size, tiff.BigEndian(), value))
                tiff.Set(TiffEditDirectory::kMain, tag, type, uint32_t(size / TiffTypeBytes(type)), value);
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
        const size_t oldBlockAt = segments_[size_t(exif_)].offset + 4 + sizeof kExifId;
        const bool big = tiff.BigEndian();
        for (const TiffNoteReference& note : tiff.NoteReferences()) {
            const uint64_t at = oldBlockAt + note.offset;
            if (at < scanAt_) {
                const size_t size = size_t(std::min<uint64_t>(note.size, scanAt_ - at));
                if (out.size() != scanAt_ || !std::equal(out.begin() + std::ptrdiff_t(at),
                                                         out.begin() + std::ptrdiff_t(at + size),
                                                         head_.begin() + std::ptrdiff_t(at)))
                    return false;
                continue;
            }
            const uint64_t to = (at - scanAt_) + (out.size() - blockAt);
            if (to > UINT32_MAX || blockAt + note.field + 4 > out.size())
                return false;
            big ? plat::PutBE32(out.data() + blockAt + note.field, uint32_t(to))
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

    std::vector<uint8_t> head_;
    size_t scanAt_ = 0;
    std::vector<JpegSegment> segments_;
    size_t insertAt_ = 0;    // where a new EXIF segment goes: after the JFIF segments
    int exif_ = -1;
    std::string oldExtension_, extension_, guid_;
    bool extensionChanged_ = false;
};

// A PNG: its eXIf chunk (or a raw profile text of older writers) and its
// XMP chunks, each rewritten in its place; a new eXIf chunk goes before the
// picture data. It is walked as the album's reading walks it, with the same
// bounds, so that a file the reading refuses is refused, and no metadata is
// written where the reading would not read it.
class PngLayout final : public HeldLayout {
public:
    bool Open() override {
        int readError = 0;
        const PngReadAt read = plat::ReaderAt(source, &readError);
        PngHead head;
        if (!ReadPngMetadataHead(read, length, PngHeadUse::kRead, head))
            return Unwalked(head.fault, readError);
        chunks_ = std::move(head.chunks);
        for (size_t i = 0; i < chunks_.size(); ++i) {
            // The head lists its chunks of metadata, each within its bound,
            // and the first of the picture data.
            const PngChunk& c = chunks_[i];
            if (c.type == kChunkIdat)
                insertAt_ = c.offset;
            const bool wanted = (c.type == kChunkExif && exif_ < 0) || c.type == kChunkItxt ||
                                (IsPngTextChunk(c.type) && raw_ < 0);
            if (!wanted)
                continue;
            std::vector<uint8_t> data(c.size - 12);
            if (!read(c.offset + 8, data.size(), data.data()))
                return errno = readError ? readError : EIO, false;
            if (c.type == kChunkExif)
                TakeExif(int(i), data);
            else if (c.type == kChunkItxt && IsPngXmpData(data.data(), data.size()))
                TakeXmp(int(i), data);
            else if (raw_ < 0)
                TakeRawProfile(int(i), c.type, data);
        }
        if (insertAt_ == 0)
            insertAt_ = chunks_.back().offset;
        // The eXIf chunk is what readers take first; an older text serves
        // when there is none.
        if (exif_ < 0 && raw_ >= 0) {
            exif_ = raw_;
            prefix_ = rawPrefix_;
            block_ = std::move(rawBlock_);
        } else {
            raw_ = -1;
        }
        return OpenBlock(exif_ >= 0);
    }

    bool Splices(std::vector<ByteSplice>& splices) override {
        splices.clear();
        std::vector<ByteSplice> blockSplices;
        if (!Finished(tiff.Finish(0x7FFFFFFF - prefix_.size(), blockSplices), MetadataEditRefusal::kTooLarge))
            return false;
        if (tiff.Changed()) {
            std::vector<uint8_t> data = prefix_;
            const std::vector<uint8_t> block = ApplySplices(block_.data(), block_.size(), blockSplices);
            data.insert(data.end(), block.begin(), block.end());
            std::vector<uint8_t> chunk;
            if (raw_ >= 0) {
                const std::string text = EncodeRawProfile(rawName_, data);
                chunk = PngTextChunkWithText(chunks_[size_t(raw_)].type, rawData_.data(), rawData_.size(), text);
            } else {
                chunk = MakePngChunk(kChunkExif, data.data(), data.size());
            }
            if (chunk.empty())
                return Refuse(MetadataEditRefusal::kTooLarge);
            if (exif_ >= 0)
                splices.push_back({chunks_[size_t(exif_)].offset, chunks_[size_t(exif_)].size, std::move(chunk)});
            else
                splices.push_back({insertAt_, 0, std::move(chunk)});
        }
        for (const HeldPacket& packet : packets_) {
            if (!packet.changed)
                continue;
            std::vector<uint8_t> chunk =
                PngTextChunkWithText(kChunkItxt, packet.data.data(), packet.data.size(), packet.text);
            if (chunk.empty())
                return Refuse(MetadataEditRefusal::kTooLarge);
            const PngChunk& place = chunks_[size_t(packet.place)];
            splices.push_back({place.offset, place.size, std::move(chunk)});
        }
        std::sort(splices.begin(), splices.end(),
                  [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
        return true;
    }

private:
    // A file the reading does not walk to IEND is refused: the reading
    // would not read what the edit writes.
    bool Unwalked(PngHeadFault fault, int readError) {
        switch (fault) {
        case PngHeadFault::kDamaged:
            return Refuse(MetadataEditRefusal::kChunksUnreadable);
        case PngHeadFault::kTooManyChunks:
        case PngHeadFault::kTooLarge:
            return Refuse(MetadataEditRefusal::kTooMuchMetadata);
        case PngHeadFault::kNone:
        case PngHeadFault::kNotRead:
            break;
        }
        errno = readError ? readError : EIO;
        return false;
    }

    void TakeExif(int index, const std::vector<uint8_t>& data) {
        // Some writers put the JPEG segment's name before the block.
        const size_t skip = data.size() >= sizeof kExifId && std::memcmp(data.data(), kExifId, sizeof kExifId) == 0
                                ? sizeof kExifId
                                : 0;
        exif_ = index;
        prefix_.assign(data.begin(), data.begin() + std::ptrdiff_t(skip));
        block_.assign(data.begin() + std::ptrdiff_t(skip), data.end());
    }

    void TakeXmp(int index, std::vector<uint8_t>& data) {
        // One that does not inflate no reader shows: it stays as it is.
        std::string packet;
        const PngXmpRead read = ReadPngXmpPacket(data.data(), data.size(), kMaxXmpPacketBytes, packet);
        packetTooLong = packetTooLong || read == PngXmpRead::kTooLong;
        if (read == PngXmpRead::kPacket)
            packets_.push_back({index, std::move(packet), std::move(data)});
    }

    void TakeRawProfile(int index, uint32_t type, std::vector<uint8_t>& data) {
        const auto named = [&](const char* name) {
            return data.size() > std::strlen(name) && std::memcmp(data.data(), name, std::strlen(name) + 1) == 0;
        };
        std::string text;
        if (std::none_of(std::begin(kRawProfileKeywords), std::end(kRawProfileKeywords), named) ||
            !ReadPngText(type, data.data(), data.size(), 2 * kMaxHeadBytes + kMaxHeadBytes / 8, text))
            return;
        std::vector<uint8_t> bytes;
        if (!DecodeRawProfile(text, rawName_, bytes))
            return;
        const size_t skip = bytes.size() >= sizeof kExifId && std::memcmp(bytes.data(), kExifId, sizeof kExifId) == 0
                                ? sizeof kExifId
                                : 0;
        if (!TiffBlockNamesDirectory(bytes.data() + skip, bytes.size() - skip))
            return;
        raw_ = index;
        rawData_ = std::move(data);
        rawPrefix_.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(skip));
        rawBlock_.assign(bytes.begin() + std::ptrdiff_t(skip), bytes.end());
    }

    std::vector<PngChunk> chunks_;
    uint64_t insertAt_ = 0;  // where a new eXIf chunk goes: before the picture data
    int exif_ = -1, raw_ = -1;
    std::vector<uint8_t> prefix_;
    std::string rawName_;
    std::vector<uint8_t> rawData_, rawPrefix_, rawBlock_;
};

// A TIFF: its own directories and its packet's entry.
class TiffLayout final : public CExifEdit::Layout {
public:
    bool Open() override {
        const TiffEditOpen opened = tiff.Open(plat::ReaderAt(source), length, kMaxHeadBytes, TiffEditStructure::kFile);
        return opened == TiffEditOpen::kOpened || Refuse(RefusalOf(opened));
    }

    std::vector<std::string> Packets() override {
        uint16_t type = 0;
        std::vector<uint8_t> bytes;
        if (!tiff.Value(TiffEditDirectory::kMain, kTagXmp, &type, &bytes))
            return {};
        if (bytes.size() > kMaxXmpPacketBytes) {
            packetTooLong = true;
            return {};
        }
        type_ = type;
        return {std::string(bytes.begin(), bytes.end())};
    }
    void SetPacket(size_t, const std::string& packet) override {
        tiff.Set(TiffEditDirectory::kMain, kTagXmp, type_ == 7 ? 7 : 1, uint32_t(packet.size()),
                 std::vector<uint8_t>(packet.begin(), packet.end()));
    }

    bool Splices(std::vector<ByteSplice>& splices) override {
        return Finished(tiff.Finish(uint64_t(UINT32_MAX), splices), MetadataEditRefusal::kTooLarge);
    }

private:
    uint16_t type_ = 1;
};

}  // namespace
}  // namespace exif_edit

CExifEdit::CExifEdit() = default;
CExifEdit::~CExifEdit() = default;

bool CExifEdit::Refuse(MetadataEditRefusal why) {
    refusal_ = why;
    return false;
}

bool CExifEdit::Open(const char16_t* path) {
    using namespace exif_edit;
    layout_.reset();
    changed_.clear();
    refusal_ = MetadataEditRefusal::kNone;
    plat::CFile file;
    if (!path || !file.Open(path, plat::CFile::modeRead)) {
        errno = file.LastError() ? file.LastError() : EINVAL;
        return false;
    }
    const int64_t length = file.GetLength();
    uint8_t magic[8] = {};
    if (length < int64_t(sizeof magic) || file.Read(magic, sizeof magic) != sizeof magic)
        return file.Failed() ? (errno = file.LastError(), false) : Refuse(MetadataEditRefusal::kNotEditable);
    // Typed by its content, as the program's own walks read it.
    std::unique_ptr<Layout> layout;
    if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        layout = std::make_unique<JpegLayout>();
    else if (std::memcmp(magic, kPngSignature, sizeof kPngSignature) == 0)
        layout = std::make_unique<PngLayout>();
    else if ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)))
        layout = std::make_unique<TiffLayout>();
    else
        return Refuse(MetadataEditRefusal::kNotEditable);
    layout->source = std::move(file);
    layout->length = uint64_t(length);
    if (!layout->Open())
        return layout->refusal != MetadataEditRefusal::kNone ? Refuse(layout->refusal) : false;
    layout_ = std::move(layout);
    return true;
}

bool CExifEdit::SetItem(uint32_t id, uint16_t type, const void* bytes, uint32_t length) {
    using namespace exif_edit;
    if (!layout_ || id > 0xFFFF || (length > 0 && !bytes) || IsExcludedExifTag(id) || IsPictureLayoutTag(id) ||
        id == kExifTagThumbnailData || id == kExifTagXmpPacket || IsTiffPointerTag(uint16_t(id)) || type < 1 ||
        type > 12)
        return false;
    CTiffEdit& tiff = layout_->tiff;
    std::vector<uint8_t> value;
    if (!TiffValueInOrder(type, static_cast<const uint8_t*>(bytes), length, tiff.BigEndian(), value))
        return false;
    const uint16_t tag = uint16_t(id);
    // GPS tags share the low ids; every other item keeps the directory it
    // is in, or goes where the EXIF standard puts it.
    TiffEditDirectory dir = TiffEditDirectory::kGps;
    if (id > kLastGpsTag) {
        dir = tiff.Has(TiffEditDirectory::kMain, tag)   ? TiffEditDirectory::kMain
              : tiff.Has(TiffEditDirectory::kExif, tag) ? TiffEditDirectory::kExif
              : IsExifDirectoryTag(id)                  ? TiffEditDirectory::kExif
                                                        : TiffEditDirectory::kMain;
    }
    // A directory the edit cannot write refuses the edit, not just the item.
    if (tiff.Blocked(dir) != TiffEditBlock::kNone)
        return Refuse(RefusalOf(tiff.Blocked(dir)));
    if (!tiff.Set(dir, tag, type, uint32_t(length / TiffTypeBytes(type)), value))
        return false;
    if (dir == TiffEditDirectory::kMain)
        tiff.Remove(TiffEditDirectory::kExif, tag);
    if (std::find(changed_.begin(), changed_.end(), id) == changed_.end())
        changed_.push_back(id);
    return true;
}

bool CExifEdit::RemoveItem(uint32_t id) {
    using namespace exif_edit;
    if (!layout_ || id > 0xFFFF || IsExcludedExifTag(id) || id == kExifTagXmpPacket)
        return false;
    CTiffEdit& tiff = layout_->tiff;
    bool removed = false;
    if (id <= kLastGpsTag) {
        removed = tiff.Remove(TiffEditDirectory::kGps, uint16_t(id));
    } else {
        removed = tiff.Remove(TiffEditDirectory::kMain, uint16_t(id));
        removed = tiff.Remove(TiffEditDirectory::kExif, uint16_t(id)) || removed;
    }
    if (removed && std::find(changed_.begin(), changed_.end(), id) == changed_.end())
        changed_.push_back(id);
    return true;
}

bool CExifEdit::FixXmpProperties(const XmpPropertyFix* fixes, size_t count, bool* changed) {
    bool any = false;
    const bool fixed = !layout_ || count == 0 || layout_->FixXmp(fixes, count, &any);
    if (changed)
        *changed = any;
    return fixed || Refuse(layout_->refusal);
}

bool CExifEdit::Write(const char16_t* path) {
    using namespace exif_edit;
    if (!layout_ || !path) {
        errno = EINVAL;
        return false;
    }
    if (refusal_ != MetadataEditRefusal::kNone)
        return false;
    Layout& layout = *layout_;
    CTiffEdit& tiff = layout.tiff;
    // A new EXIF directory gets the versions the standard asks of it.
    if (!tiff.HadDirectory(TiffEditDirectory::kExif) && tiff.HasDirectory(TiffEditDirectory::kExif)) {
        if (!tiff.Has(TiffEditDirectory::kExif, kTagExifVersion))
            tiff.Set(TiffEditDirectory::kExif, kTagExifVersion, 7, 4, kExifVersion);
        if (!tiff.Has(TiffEditDirectory::kExif, kTagFlashpixVersion))
            tiff.Set(TiffEditDirectory::kExif, kTagFlashpixVersion, 7, 4, kFlashpixVersion);
        if (layout.IsJpeg() && !tiff.Has(TiffEditDirectory::kExif, kTagComponentsConfiguration))
            tiff.Set(TiffEditDirectory::kExif, kTagComponentsConfiguration, 7, 4, kJpegComponents);
    }
    std::vector<ByteSplice> splices;
    if (!layout.Splices(splices))
        return Refuse(layout.refusal);

    plat::CAtomicFile out;
    // The cause the file system gave, if any, survives the clean-up.
    const auto failed = [&](const plat::CFile& file) {
        const int cause = file.LastError() ? file.LastError() : errno ? errno : EIO;
        out.Abandon();
        errno = cause;
        return false;
    };
    errno = 0;
    if (!out.Open(path))
        return failed(out.File());
    // The file's own bytes are copied with their holes (a sparse tail after
    // the picture stays one), the splices written between them.
    uint64_t written = 0;
    const auto copy = [&](uint64_t from, uint64_t to) {
        if (!plat::CopyFileBytes(layout.source.Descriptor(), from, out.File().Descriptor(), written, to - from))
            return failed(layout.source);
        written += to - from;
        if (out.File().Seek(int64_t(written), plat::CFile::begin) != int64_t(written))
            return failed(out.File());
        return true;
    };
    uint64_t at = 0;
    for (const ByteSplice& splice : splices) {
        if (!copy(at, splice.offset))
            return false;
        if (!out.Write(splice.bytes.data(), splice.bytes.size()))
            return failed(out.File());
        written += splice.bytes.size();
        at = splice.offset + splice.size;
    }
    // The file must still be as long as it was read.
    if (!copy(at, layout.length))
        return false;
    uint8_t more = 0;
    if (layout.source.Seek(int64_t(layout.length), plat::CFile::begin) < 0 || layout.source.Read(&more, 1) != 0) {
        out.Abandon();
        errno = EIO;
        return false;
    }
    if (!out.Commit())
        return failed(out.File());
    return true;
}
