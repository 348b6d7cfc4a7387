// EXIF fixtures built byte by byte: a TIFF block (the content of the EXIF
// segment) in either byte order, JPEGs that carry one, and XMP packets with
// a JPEG's extension of them.
#pragma once

#include "imagecore/support/TestJpeg.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testexif {

// Collects the entries of up to four EXIF directories and a thumbnail, then lays them out as one
// TIFF block whose pointers are computed, so tests state tags and values but no offsets. Entries
// are encoded in the block's byte order as they are added, and Build works out every position
// before it writes a byte. The functions after the class find an entry in a finished block, wrap
// blocks and XMP packets as APP1 segments and put those into generated JPEGs. A packet too long
// for one segment is made as a main part naming the MD5 digest of its extension, which is then cut
// into numbered pieces.
class TiffBlock {
public:
    // The values index dirs_, pointers_ and Build's tables, and their order is the order of the
    // directories in the block, so a new one needs a slot in each.
    enum Dir { kMain, kExif, kGps, kInterop };

    explicit TiffBlock(bool big) : big_(big) {}

    // Count and bytes are stored as given and not compared, so a test can declare a count that its
    // data doesn't match. The layout follows the number of bytes, not the count.
    void Add(Dir dir, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) {
        dirs_[dir].push_back(Entry{tag, type, count, std::move(bytes)});
    }
    void Ascii(Dir dir, uint16_t tag, const std::string& text) {
        // The terminating zero is part of an ASCII value and of its count: "abc" gives count 4 and
        // four bytes, which still fit inside the entry.
        Add(dir, tag, 2, uint32_t(text.size() + 1), std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1));
    }
    void Short(Dir dir, uint16_t tag, uint16_t v) { Add(dir, tag, 3, 1, U16(v)); }
    void Long(Dir dir, uint16_t tag, uint32_t v) { Add(dir, tag, 4, 1, U32(v)); }
    // Numerator first, then denominator, eight bytes in all, so the value lies outside the entry.
    // Passing type 10 makes a signed rational of the same bytes.
    void Rational(Dir dir, uint16_t tag, uint32_t n, uint32_t d, uint16_t type = 5) {
        std::vector<uint8_t> b = U32(n), dd = U32(d);
        b.insert(b.end(), dd.begin(), dd.end());
        Add(dir, tag, type, 1, b);
    }
    // The six numbers are three numerator and denominator pairs in turn, stored as one value of
    // count 3 and 24 bytes.
    void Rationals3(Dir dir, uint16_t tag, const uint32_t (&v)[6]) {
        std::vector<uint8_t> b;
        for (uint32_t x : v) {
            std::vector<uint8_t> u = U32(x);
            b.insert(b.end(), u.begin(), u.end());
        }
        Add(dir, tag, 5, 3, b);
    }
    // An empty thumbnail means that no second directory is written, and entries given to
    // ThumbnailEntry are then left out too.
    void Thumbnail(std::vector<uint8_t> jpeg) { thumbnail_ = std::move(jpeg); }
    // An entry of the thumbnail's directory beside its place and length.
    void ThumbnailEntry(uint16_t tag, uint16_t v) { ifd1_.push_back(Entry{tag, 3, 1, U16(v)}); }
    // The type and count of the pointer to `dir` (a LONG of one value unless
    // told), and the directory the interoperability pointer is in.
    void Pointer(Dir dir, uint16_t type, uint32_t count) { pointers_[dir] = {type, count}; }
    void InteropIn(Dir dir) { interopIn_ = dir; }

    // Only the low 16 bits of the argument are kept.
    std::vector<uint8_t> U16(uint32_t v) const {
        return big_ ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)} : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    }
    std::vector<uint8_t> U32(uint32_t v) const {
        // The half that comes first in the file is chosen here and U16 orders the bytes within
        // each half: 0x11223344 becomes 11 22 33 44 in big-endian order and 44 33 22 11 in
        // little-endian.
        std::vector<uint8_t> a = U16(big_ ? v >> 16 : v & 0xFFFF), b = U16(big_ ? v & 0xFFFF : v >> 16);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    std::vector<uint8_t> Build() const {
        // Pointers are added to copies, so Build leaves the object as it was and can be called
        // again after more entries are added.
        std::vector<Entry> dirs[4] = {dirs_[kMain], dirs_[kExif], dirs_[kGps], dirs_[kInterop]};
        static const uint16_t kPointerTags[4] = {0, 34665, 34853, 40965};
        // A directory gets a pointer only if it has entries at this moment. The interoperability
        // pointer comes last, so kExif needs an entry of its own to be reachable when it holds
        // that pointer. The four zero bytes keep the place, so the sizes below are already final.
        for (Dir dir : {kExif, kGps, kInterop})
            if (!dirs[dir].empty())
                dirs[dir == kInterop ? interopIn_ : kMain].push_back(
                    Entry{kPointerTags[dir], pointers_[dir].type, pointers_[dir].count, U32(0)});
        std::vector<Entry> ifd1;
        if (!thumbnail_.empty()) {
            ifd1 = {Entry{259, 3, 1, U16(6)}, Entry{513, 4, 1, U32(0)}, Entry{514, 4, 1, U32(uint32_t(thumbnail_.size()))}};
            ifd1.insert(ifd1.end(), ifd1_.begin(), ifd1_.end());
        }
        // The directories in order, each after the one before.
        uint32_t at[4] = {8, 0, 0, 0};
        // An empty directory has size 0 and shares its position with the next. With a SHORT in the
        // main directory and one rational in kExif, the main one has two entries, pointer
        // included: 2 + 24 + 4 = 30 bytes, so kExif starts at 38. It takes 18 + 8 = 26, which puts
        // what follows at 64.
        for (int d = 1; d < 4; ++d)
            at[d] = at[d - 1] + Size(dirs[d - 1]);
        const uint32_t ifd1At = at[3] + Size(dirs[3]);
        const uint32_t thumbAt = ifd1At + Size(ifd1);
        // Fills in the real positions. Four bytes replace four, so no size computed above changes.
        // The match is by tag alone, whoever added the entry.
        for (std::vector<Entry>& entries : dirs)
            for (Entry& e : entries)
                for (int d = 1; d < 4; ++d)
                    if (e.tag == kPointerTags[d])
                        e.bytes = U32(at[d]);
        for (Entry& e : ifd1)
            if (e.tag == 513)
                e.bytes = U32(thumbAt);
        std::vector<uint8_t> out = big_ ? std::vector<uint8_t>{'M', 'M', 0, 42} : std::vector<uint8_t>{'I', 'I', 42, 0};
        Append(out, U32(at[0]));
        // Only the main directory links to a next one, the thumbnail's; a link of 0 ends the
        // chain. The order of writing must stay that of the positions computed above.
        Serialise(out, dirs[kMain], ifd1.empty() ? 0 : ifd1At);
        for (int d = 1; d < 4; ++d)
            Serialise(out, dirs[d], 0);
        Serialise(out, ifd1, 0);
        Append(out, thumbnail_);
        return out;
    }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> bytes;
    };

    // Must agree byte for byte with what Serialise writes, or every later offset is wrong. It
    // counts the entry number, 12 bytes an entry, the link to the next directory, and each value
    // over four bytes rounded up to even: five bytes take six.
    static uint32_t Size(const std::vector<Entry>& entries) {
        if (entries.empty())
            return 0;
        uint32_t size = 2 + 12 * uint32_t(entries.size()) + 4;
        for (const Entry& e : entries)
            if (e.bytes.size() > 4)
                size += uint32_t((e.bytes.size() + 1) & ~size_t(1));
        return size;
    }
    static void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }

    void Serialise(std::vector<uint8_t>& out, std::vector<Entry> entries, uint32_t next) const {
        if (entries.empty())
            return;
        // TIFF wants entries in ascending tag order. The stable sort keeps entries with the same
        // tag in the order they were added. The list is taken by value, so the caller's order is
        // untouched.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const uint32_t start = uint32_t(out.size());
        // Offsets count from the start of the block, so `out` must hold the block from its first
        // byte and nothing before it. For two entries at 8, the values begin at 8 + 2 + 24 + 4 =
        // 38.
        uint32_t data = start + 2 + 12 * uint32_t(entries.size()) + 4;
        std::vector<uint8_t> area;
        Append(out, U16(uint32_t(entries.size())));
        for (const Entry& e : entries) {
            Append(out, U16(e.tag));
            Append(out, U16(e.type));
            Append(out, U32(e.count));
            // Values of up to four bytes sit in the entry itself, at the front of the field
            // whatever the byte order, with zeros behind.
            if (e.bytes.size() <= 4) {
                std::vector<uint8_t> v = e.bytes;
                v.resize(4, 0);
                Append(out, v);
            } else {
                Append(out, U32(data + uint32_t(area.size())));
                Append(area, e.bytes);
                // Keeps the next value at an even offset, matching the rounding in Size.
                if (area.size() % 2)
                    area.push_back(0);
            }
        }
        Append(out, U32(next));
        Append(out, area);
    }

    // How a directory's pointer is declared; its four bytes are the same whatever is set here.
    struct Form {
        uint16_t type = 4;
        uint32_t count = 1;
    };

    bool big_;
    std::vector<Entry> dirs_[4];
    Form pointers_[4];
    Dir interopIn_ = kExif;
    std::vector<uint8_t> thumbnail_;
    std::vector<Entry> ifd1_;
};

// Where the first entry of `tag` lies in a block: in its first directory,
// the directories its pointers name, or the next one; 0 when it has none.
inline size_t EntryOffset(const std::vector<uint8_t>& block, uint16_t tag) {
    // The block needs at least its eight header bytes, since the first directory's offset is read
    // from byte 4 without a length check.
    const bool big = block.size() > 1 && block[0] == 'M';
    const auto u16 = [&](size_t at) { return big ? size_t(block[at]) << 8 | block[at + 1] : size_t(block[at + 1]) << 8 | block[at]; };
    const auto u32 = [&](size_t at) { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
    std::vector<size_t> tables = {u32(4)};
    // The list grows while it is walked, hence the index. Stopping after eight tables ends the
    // search even when pointers form a loop.
    for (size_t t = 0; t < tables.size() && t < 8; ++t) {
        const size_t table = tables[t];
        if (table + 2 > block.size())
            continue;
        const size_t n = u16(table);
        // A table cut short by the end of the block is searched as far as its complete entries go.
        for (size_t i = 0; i < n && table + 2 + 12 * (i + 1) <= block.size(); ++i) {
            const size_t entry = table + 2 + 12 * i;
            // The result is the start of the 12-byte entry: type at +2, count at +4, value or
            // offset at +8. An entry begins at least two bytes into the block, so 0 is free to
            // mean none.
            if (u16(entry) == tag)
                return entry;
            if (u16(entry) == 34665 || u16(entry) == 34853 || u16(entry) == 40965)
                tables.push_back(u32(entry + 8));
        }
        if (t == 0 && table + 2 + 12 * n + 4 <= block.size() && u32(table + 2 + 12 * n) != 0)
            tables.push_back(u32(table + 2 + 12 * n));
    }
    return 0;
}

inline std::vector<uint8_t> ExifApp1(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), block.begin(), block.end());
    // The length field counts itself but not the two marker bytes: a block of 100 bytes makes a
    // segment of 110 and a length of 108. A larger block is kept whole while the field stops at
    // 65535.
    const size_t length = std::min<size_t>(segment.size() - 2, 0xFFFF);
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length);
    return segment;
}

// A JPEG's XMP segment holding the packet as it is.
inline std::vector<uint8_t> XmpApp1(const std::string& packet) {
    static const char kNamespace[] = "http://ns.adobe.com/xap/1.0/";
    // sizeof counts the identifier's zero byte, 29 in all, so the packet starts at byte 33. The
    // longest packet whose length fits the field is 65504 bytes.
    std::vector<uint8_t> segment(4 + sizeof kNamespace + packet.size());
    segment[0] = 0xFF;
    segment[1] = 0xE1;
    std::memcpy(segment.data() + 4, kNamespace, sizeof kNamespace);  // with its zero byte
    std::memcpy(segment.data() + 4 + sizeof kNamespace, packet.data(), packet.size());
    const size_t length = std::min<size_t>(segment.size() - 2, 0xFFFF);
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length);
    return segment;
}

// An XMP packet of exactly `size` bytes holding a rating of 3.
inline std::string PaddedPacket(size_t size) {
    const std::string head =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/></rdf:RDF></x:xmpmeta>\n";
    const std::string tail = "<?xpacket end='w'?>";
    // `size` must be at least the head and tail together; a smaller one wraps the unsigned
    // subtraction and the string constructor throws.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// Gives an empty vector when the picture can't be made. The pixels are released here once encoded.
inline std::vector<uint8_t> PlainJpeg(uint32_t w = 40, uint32_t h = 24, uint32_t seed = 1) {
    Bitmap32 picture;
    if (!testjpeg::MakePicture(&picture, w, h, seed))
        return {};
    std::vector<uint8_t> bytes = testjpeg::Encode(picture, 90, true);
    ReleasePixels(&picture);
    return bytes;
}

inline std::vector<uint8_t> JpegWithBlock(const std::vector<uint8_t>& block) {
    return testjpeg::WithSegment(PlainJpeg(), ExifApp1(block));
}

// A packet's main part and the extension it names, as a JPEG keeps a packet
// too long for one segment.
struct ExtendedXmp {
    std::string main;
    std::string extension;
    std::string guid;  // the extension's MD5 digest, upper-case hexadecimal
};

inline std::string Md5Upper(const std::string& bytes) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes.data()),
                                                bytes.size());
    std::string guid = digest;
    // GLib hands over a newly allocated string, so it is copied and then freed with g_free.
    g_free(digest);
    for (char& c : guid)
        c = g_ascii_toupper(c);
    return guid;
}

// A main part with a rating of 4 and `mainBody` (properties of the xmp and
// dc namespaces), naming an extension of `properties` properties
// (xmp:Note0...) and `extensionBody`.
inline ExtendedXmp ExtendedPacket(size_t properties, const std::string& mainBody = "",
                                  const std::string& extensionBody = "") {
    ExtendedXmp x;
    x.extension = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                  "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
                  "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'>";
    for (size_t i = 0; i < properties; ++i)
        x.extension += "<xmp:Note" + std::to_string(i) + ">n</xmp:Note" + std::to_string(i) + ">";
    x.extension += extensionBody + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // The digest covers the finished extension, so nothing may be added to it after this line, and
    // the main part can only be written afterwards because it quotes the digest.
    x.guid = Md5Upper(x.extension);
    x.main = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
             "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' "
             "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' xmpNote:HasExtendedXMP='" +
             x.guid + "' xmp:Rating='4'>" + mainBody + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    return x;
}

// The extension's segments: pieces of at most `pieceBytes`, each saying
// the digest, the full length and its offset.
inline std::vector<std::vector<uint8_t>> ExtensionSegments(const ExtendedXmp& x, size_t pieceBytes = 65000) {
    static const char kId[] = "http://ns.adobe.com/xmp/extension/";
    std::vector<std::vector<uint8_t>> segments;
    // `pieceBytes` must be above 0 for the loop to advance. An extension of 150000 bytes gives
    // pieces at 0, 65000 and 130000, the last of 20000 bytes.
    for (size_t offset = 0; offset < x.extension.size(); offset += pieceBytes) {
        const size_t length = std::min(pieceBytes, x.extension.size() - offset);
        // Marker and length, identifier with its zero, digest, then two 32-bit numbers: 4 + 35 +
        // 32 + 8 = 79. The length isn't capped here, so a piece can have at most 65458 bytes.
        const size_t head = 4 + sizeof kId + x.guid.size() + 8;
        std::vector<uint8_t> s(head + length);
        s[0] = 0xFF;
        s[1] = 0xE1;
        s[2] = uint8_t((s.size() - 2) >> 8);
        s[3] = uint8_t(s.size() - 2);
        std::memcpy(s.data() + 4, kId, sizeof kId);
        std::memcpy(s.data() + 4 + sizeof kId, x.guid.data(), x.guid.size());
        // Full length, then offset, both big-endian whatever the EXIF byte order: offset 65000 is
        // written 00 00 FD E8.
        for (int i = 0; i < 4; ++i) {
            s[head - 8 + size_t(i)] = uint8_t(x.extension.size() >> (24 - 8 * i));
            s[head - 4 + size_t(i)] = uint8_t(offset >> (24 - 8 * i));
        }
        std::memcpy(s.data() + head, x.extension.data() + offset, length);
        segments.push_back(std::move(s));
    }
    return segments;
}

// A JPEG of the main part's segment followed by the given extension
// segments (all of them by default), the EXIF segment `exif` first when
// given.
inline std::vector<uint8_t> ExtendedXmpJpeg(const ExtendedXmp& x, std::vector<std::vector<uint8_t>> segments = {},
                                            const std::vector<uint8_t>& exif = {}) {
    // An empty list stands for all the segments, so it can't be used to ask for a JPEG without its
    // extension.
    if (segments.empty())
        segments = ExtensionSegments(x);
    std::vector<uint8_t> jpeg = PlainJpeg(48, 32);
    // Each segment is inserted ahead of those already there, so the last piece goes in first. The
    // file then reads EXIF, main packet, and the pieces in the order given.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        jpeg = testjpeg::WithSegment(jpeg, *it);
    jpeg = testjpeg::WithSegment(jpeg, XmpApp1(x.main));
    return exif.empty() ? jpeg : testjpeg::WithSegment(jpeg, exif);
}

// The JPEG without its APP1 segments: markers, tables and scan data.
inline std::vector<uint8_t> WithoutApp1(const std::vector<uint8_t>& jpeg) {
    // The start marker has no length field, so it is copied before the walk over segments begins.
    // The input must have at least these two bytes.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // Scan data follows this marker and has no segment lengths to step by, so the walk ends
        // and the rest is copied in one go below.
        if (marker == 0xDA)
            break;
        if (marker != 0xE1)
            out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        at += 2 + length;
    }
    // A dropped segment may declare more bytes than remain; the min then makes this an empty
    // range.
    out.insert(out.end(), jpeg.begin() + std::min(at, jpeg.size()), jpeg.end());
    return out;
}

// Returns everything from the first FF DA pair, marker included, to the end, or nothing if there
// is none. It searches bytes rather than stepping over segments, so a thumbnail's own scan marker
// in an earlier segment would be the one found.
inline std::vector<uint8_t> ScanData(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            return std::vector<uint8_t>(jpeg.begin() + i, jpeg.end());
    return {};
}

}  // namespace testexif
