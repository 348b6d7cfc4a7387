// An edit of a photo's metadata (a field of the EXIF dialog, a tag added)
// writes the field into the photo's own structures and changes nothing else:
// photos as cameras, phones and other programs leave them (maker notes whose
// offsets count from the TIFF header, a note with its own preview, IPTC, a
// PNG's eXIf chunk, old-style JPEG TIFFs, pyramids, long and UTF-16
// packets, packets not well-formed, a second packet, an extension named in
// another encoding) read the same in exiftool after the edit but for the
// field, and their pictures decode the same; what cannot be written so is
// refused with its reason, the photo byte for byte as it was. A PNG is
// edited where the album reads it, and refused where it reads nothing.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/OwnedString.h"
#include "imagecore/StagedSave.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/PhotoTails.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestPng.h"
#include "imagecore/support/TestTiff.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace exif_edit_test {

namespace {

using Bytes = std::vector<uint8_t>;
using testexif::TiffBlock;

Bytes Text(const std::string& text) {
    return Bytes(text.c_str(), text.c_str() + text.size() + 1);
}

void Put16(Bytes& b, size_t at, uint16_t v, bool big) {
    big ? plat::PutBE16(b.data() + at, v) : plat::PutLE16(b.data() + at, v);
}
void Put32(Bytes& b, size_t at, uint32_t v, bool big) {
    big ? plat::PutBE32(b.data() + at, v) : plat::PutLE32(b.data() + at, v);
}

// Appends a directory entry.
void Entry(Bytes& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool big) {
    const size_t at = b.size();
    b.resize(at + 12, 0);
    Put16(b, at, tag, big);
    Put16(b, at + 2, type, big);
    Put32(b, at + 4, count, big);
    if (type == 3 && count <= 2)
        Put16(b, at + 8, uint16_t(value), big);
    else
        Put32(b, at + 8, value, big);
}

// A block whose maker note (made by `note` once it knows where the note
// lands) holds entries whose offsets count from the TIFF header, as most
// cameras write them.
Bytes BlockWithNote(bool big, const std::string& make, const std::function<Bytes(uint32_t noteAt)>& note) {
    const auto build = [&](const Bytes& body) {
        TiffBlock block(big);
        block.Ascii(TiffBlock::kMain, 271, make);
        block.Ascii(TiffBlock::kMain, 272, make + " test model");
        block.Ascii(TiffBlock::kMain, 306, "2004:05:06 07:08:09");
        block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
        block.Rational(TiffBlock::kExif, 33434, 1, 250);
        block.Add(TiffBlock::kExif, 37500, 7, uint32_t(body.size()), body);
        block.Thumbnail(testexif::PlainJpeg(16, 12, 7));
        return block.Build();
    };
    const Bytes first = note(0);
    const Bytes placed = build(first);
    const auto at = std::search(placed.begin(), placed.end(), first.begin(), first.end());
    return build(note(uint32_t(at - placed.begin())));
}

// A note of two entries, a camera's settings and a text, their values after
// the note's table at offsets from the TIFF header.
Bytes CanonLikeNote(uint32_t noteAt, bool big) {
    Bytes note;
    note.resize(2);
    Put16(note, 0, 2, big);
    Entry(note, 1, 3, 4, noteAt + 30, big);
    Entry(note, 6, 2, 16, noteAt + 38, big);
    note.resize(note.size() + 4, 0);
    for (uint16_t v : {uint16_t(8), uint16_t(2), uint16_t(0), uint16_t(3)}) {
        note.resize(note.size() + 2);
        Put16(note, note.size() - 2, v, big);
    }
    const Bytes text = Text("Test image type");
    note.insert(note.end(), text.begin(), text.end());
    return note;
}

// A note with a TIFF header of its own, offsets counted from it, holding
// an ISO setting and a preview directory with its picture.
Bytes NikonLikeNote() {
    const Bytes preview = testexif::PlainJpeg(24, 16, 3);
    Bytes note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    Bytes inner(note.begin() + 10, note.end());
    inner.resize(8);
    inner.push_back(0);
    inner.push_back(2);
    Entry(inner, 0x0002, 3, 2, 200, true);
    Entry(inner, 0x0011, 4, 1, 38, true);
    inner.resize(inner.size() + 4, 0);
    inner.push_back(0);
    inner.push_back(2);
    Entry(inner, 0x0201, 4, 1, 68, true);
    Entry(inner, 0x0202, 4, 1, uint32_t(preview.size()), true);
    inner.resize(inner.size() + 4, 0);
    inner.insert(inner.end(), preview.begin(), preview.end());
    note.resize(10);
    note.insert(note.end(), inner.begin(), inner.end());
    return note;
}

// Photoshop's block with IPTC whose time has no zone, and the digest of it.
Bytes IptcSegment() {
    const auto dataset = [](uint8_t number, const std::string& value) {
        Bytes d = {0x1C, 2, number, uint8_t(value.size() >> 8), uint8_t(value.size())};
        d.insert(d.end(), value.begin(), value.end());
        return d;
    };
    Bytes iptc = dataset(0, std::string("\0\4", 2));
    for (const Bytes& d : {dataset(55, "20050929"), dataset(60, "165100"), dataset(80, "A Photographer")})
        iptc.insert(iptc.end(), d.begin(), d.end());
    const auto resource = [](uint16_t id, const Bytes& data) {
        Bytes r = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 0, 0, 0};
        plat::PutBE32(r.data() + 8, uint32_t(data.size()));
        r.insert(r.end(), data.begin(), data.end());
        if (r.size() & 1)
            r.push_back(0);
        return r;
    };
    gsize digestSize = 16;
    Bytes digest(digestSize);
    GChecksum* md5 = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(md5, iptc.data(), gssize(iptc.size()));
    g_checksum_get_digest(md5, digest.data(), &digestSize);
    g_checksum_free(md5);
    Bytes body = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    for (const Bytes& r : {resource(0x0404, iptc), resource(0x0425, digest)})
        body.insert(body.end(), r.begin(), r.end());
    Bytes segment = {0xFF, 0xED, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    segment.insert(segment.end(), body.begin(), body.end());
    return segment;
}

// A PNG with the block in an eXIf chunk after its header.
Bytes PngWithExif(const Bytes& block) {
    Bytes png = testpng::WithTexts({{"Comment", "a PNG with EXIF", false}});
    Bytes chunk = {0, 0, 0, 0, 'e', 'X', 'I', 'f'};
    plat::PutBE32(chunk.data(), uint32_t(block.size()));
    chunk.insert(chunk.end(), block.begin(), block.end());
    chunk.resize(chunk.size() + 4);
    plat::PutBE32(chunk.data() + chunk.size() - 4, uint32_t(crc32(0, chunk.data() + 4, uInt(block.size() + 4))));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// `png` with `chunks` put in at `at` (8: before IHDR).
Bytes WithChunks(Bytes png, size_t at, const std::vector<Bytes>& chunks) {
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
        png.insert(png.begin() + std::ptrdiff_t(at), it->begin(), it->end());
    return png;
}

// A TIFF page of its JPEG picture stored whole, as old-style JPEG TIFFs
// hold it, with an EXIF directory.
Bytes OldStyleJpegTiff() {
    const Bytes jpeg = testexif::PlainJpeg(32, 24, 5);
    const auto build = [&](uint32_t jpegAt) {
        TiffBlock block(false);
        block.Long(TiffBlock::kMain, 256, 32);
        block.Long(TiffBlock::kMain, 257, 24);
        block.Add(TiffBlock::kMain, 258, 3, 3, {8, 0, 8, 0, 8, 0});
        block.Short(TiffBlock::kMain, 259, 6);
        block.Short(TiffBlock::kMain, 262, 6);
        block.Long(TiffBlock::kMain, 273, jpegAt);
        block.Short(TiffBlock::kMain, 277, 3);
        block.Long(TiffBlock::kMain, 278, 24);
        block.Long(TiffBlock::kMain, 279, uint32_t(jpeg.size()));
        block.Long(TiffBlock::kMain, 513, jpegAt);
        block.Long(TiffBlock::kMain, 514, uint32_t(jpeg.size()));
        block.Ascii(TiffBlock::kMain, 315, "Old Artist Name");
        block.Ascii(TiffBlock::kExif, 36867, "2001:02:03 04:05:06");
        Bytes bytes = block.Build();
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        return bytes;
    };
    return build(uint32_t(build(0).size() - jpeg.size()));
}

// One strip of grey without its byte counts, the artist's text lying in the
// strip's bytes, which hold it as pixels.
Bytes StripHoldingArtist() {
    constexpr uint32_t width = 16, height = 8;
    Bytes pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 13 + 5);
    const std::string artist = "Old Artist Name";
    std::copy(artist.begin(), artist.end(), pixels.begin() + 40);
    pixels[40 + artist.size()] = 0;
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(width, height, uint32_t(pixels.size()));
    std::erase_if(entries, [](const testtiff::Entry& e) { return e.tag == 279; });
    entries.push_back(testtiff::Ascii(315, artist));
    Bytes tiff = testtiff::Assemble(entries, pixels);
    // The artist's entry names the text in the strip.
    const size_t dir = plat::GetLE32(tiff.data() + 4);
    for (size_t i = 0, n = plat::GetLE16(tiff.data() + dir); i < n; ++i)
        if (plat::GetLE16(tiff.data() + dir + 2 + 12 * i) == 315)
            plat::PutLE32(tiff.data() + dir + 2 + 12 * i + 8, testtiff::kRawDataOffset + 40);
    return tiff;
}

// A pyramid: the full picture, and two reduced levels, the first named by
// the page's sub-directories entry and the second by the first's next link.
Bytes Pyramid() {
    Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<size_t> pictures;
    for (uint32_t side : {16u, 8u, 4u}) {
        pictures.push_back(out.size());
        for (uint32_t i = 0; i < side * side; ++i)
            out.push_back(uint8_t(i * 3 + side));
    }
    const auto directory = [&](uint32_t side, size_t picture, bool sub, bool first) {
        Bytes d(2);
        Put16(d, 0, uint16_t(first ? 10 : 9), false);
        if (sub)
            Entry(d, 254, 4, 1, 1, false);
        Entry(d, 256, 4, 1, side, false);
        Entry(d, 257, 4, 1, side, false);
        Entry(d, 258, 3, 1, 8, false);
        Entry(d, 259, 3, 1, 1, false);
        Entry(d, 262, 3, 1, 1, false);
        Entry(d, 273, 4, 1, uint32_t(picture), false);
        Entry(d, 278, 4, 1, side, false);
        Entry(d, 279, 4, 1, side * side, false);
        if (first) {
            Entry(d, 315, 2, 4, 0x6E6E41, false);  // "Ann"
            Entry(d, 330, 4, 1, 0, false);
        }
        d.resize(d.size() + 4, 0);
        return d;
    };
    if (out.size() & 1)
        out.push_back(0);
    const size_t first = out.size();
    Bytes main = directory(16, pictures[0], false, true);
    const size_t level1 = first + main.size(), level2 = level1 + 2 + 9 * 12 + 4;
    Put32(main, 2 + 9 * 12 + 8, uint32_t(level1), false);
    Bytes one = directory(8, pictures[1], true, false), two = directory(4, pictures[2], true, false);
    Put32(one, one.size() - 4, uint32_t(level2), false);
    Put32(out, 4, uint32_t(first), false);
    for (const Bytes* d : {&main, &one, &two})
        out.insert(out.end(), d->begin(), d->end());
    return out;
}

std::string Utf16(const std::string& utf8) {
    gsize written = 0;
    gchar* converted = g_convert(utf8.data(), gssize(utf8.size()), "UTF-16BE", "UTF-8", nullptr, &written, nullptr);
    std::string out(converted, written);
    g_free(converted);
    return out;
}

// `text` with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A packet of `notes` properties beside copies of the artist and a date,
// padded as writers pad them, in UTF-8 or UTF-16 big-endian.
std::string PacketWithCopies(size_t notes, bool utf16) {
    std::string body;
    for (size_t i = 0; i < notes; ++i)
        body += "<xmp:Note" + std::to_string(i) + ">n</xmp:Note" + std::to_string(i) + ">\n";
    const std::string packet =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n <rdf:Description rdf:about='' "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Artist='Old Artist Name' xmp:Rating='4'>\n"
        "  <dc:creator><rdf:Seq><rdf:li>Old Artist Name</rdf:li></rdf:Seq></dc:creator>\n" +
        body + " </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n" + std::string(2000, ' ') + "\n<?xpacket end='w'?>";
    return utf16 ? Utf16(packet) : packet;
}

Bytes ArtistBlock() {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 315, "Old Artist Name");
    return block.Build();
}

Bytes JpegWithPacket(const std::string& packet) {
    return testjpeg::WithSegment(testexif::JpegWithBlock(ArtistBlock()), testexif::XmpApp1(packet));
}

// A JPEG whose packet's extension holds the copy of the artist, the packet
// changed by `change` once its name is the extension's digest.
Bytes JpegWithExtendedCopy(const std::function<void(testexif::ExtendedXmp&)>& change) {
    testexif::ExtendedXmp x =
        testexif::ExtendedPacket(3, "", "<dc:creator><rdf:Seq><rdf:li>Old Artist Name</rdf:li></rdf:Seq></dc:creator>");
    change(x);
    return testexif::ExtendedXmpJpeg(x, {}, testexif::ExifApp1(ArtistBlock()));
}

Bytes TiffWithPacket(const std::string& packet) {
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(8, 8, 64);
    entries.push_back(testtiff::Ascii(315, "Old Artist Name"));
    entries.push_back(testtiff::Entry{700, 1, uint32_t(packet.size()), Bytes(packet.begin(), packet.end())});
    return testtiff::Assemble(entries, Bytes(64, 0x80));
}

// A camera's block padded with zeros to the 65,534 bytes a segment holds,
// as Nikon's DSLRs write it.
Bytes PaddedBlock() {
    TiffBlock block(true);
    block.Ascii(TiffBlock::kMain, 271, "NIKON CORPORATION");
    block.Ascii(TiffBlock::kMain, 272, "NIKON D90");
    block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    block.Rational(TiffBlock::kExif, 33434, 1, 250);
    block.Thumbnail(testexif::PlainJpeg(16, 12, 7));
    Bytes bytes = block.Build();
    bytes.resize(0xFFFE - 2 - 6, 0);
    return bytes;
}

// A geotagged block whose GPS pointer is of `type` and `count`.
Bytes GeotaggedBlock(uint16_t type, uint32_t count) {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Canon");
    block.Ascii(TiffBlock::kMain, 272, "Canon PowerShot S5 IS");
    block.Ascii(TiffBlock::kExif, 36867, "2008:05:06 07:08:09");
    block.Ascii(TiffBlock::kGps, 1, "N");
    block.Rationals3(TiffBlock::kGps, 2, {35, 1, 30, 1, 1234, 100});
    block.Ascii(TiffBlock::kGps, 3, "E");
    block.Rationals3(TiffBlock::kGps, 4, {139, 1, 45, 1, 0, 1});
    block.Pointer(TiffBlock::kGps, type, count);
    return block.Build();
}

// A block whose interoperability directory is named from the first
// directory, as a thermal camera's TIFF names it.
Bytes InteropInFirstDirectory() {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "DJI");
    block.Ascii(TiffBlock::kExif, 36867, "2020:05:06 07:08:09");
    block.Ascii(TiffBlock::kInterop, 1, "R98");
    block.Add(TiffBlock::kInterop, 2, 7, 4, {'0', '1', '0', '0'});
    block.InteropIn(TiffBlock::kMain);
    return block.Build();
}

// A block whose EXIF directory, of values within its entries, ends it
// without its next pointer, as piexif writes it.
Bytes ExifWithoutNext() {
    TiffBlock block(true);
    block.Short(TiffBlock::kMain, 274, 1);
    block.Rational(TiffBlock::kMain, 282, 72, 1);
    block.Long(TiffBlock::kExif, 40962, 600);
    block.Long(TiffBlock::kExif, 40963, 450);
    Bytes bytes = block.Build();
    bytes.resize(bytes.size() - 4);
    return bytes;
}

// A JPEG whose maker note names a preview after the picture, by an offset
// from the TIFF header, as Minolta's cameras keep it, beside settings within
// the note.
Bytes PreviewAfterPicture() {
    const Bytes preview = testexif::PlainJpeg(24, 16, 3);
    const auto build = [&](uint32_t previewAt) {
        return testexif::JpegWithBlock(BlockWithNote(true, "Minolta Co., Ltd.", [&](uint32_t noteAt) {
            Bytes note(2);
            Put16(note, 0, 3, true);
            Entry(note, 0x0000, 7, 4, 0x4D4C5430, true);  // "MLT0"
            Entry(note, 0x0001, 7, 8, noteAt + 2 + 3 * 12 + 4, true);
            Entry(note, 0x0081, 7, uint32_t(preview.size()), previewAt, true);
            note.resize(note.size() + 4);
            for (uint8_t setting = 1; setting <= 8; ++setting)
                note.push_back(setting);
            return note;
        }));
    };
    // The block starts after the start marker, the segment's marker and
    // length, and its name.
    constexpr uint32_t kBlockAt = 2 + 4 + 6;
    Bytes jpeg = build(uint32_t(build(0).size() - kBlockAt));
    jpeg.insert(jpeg.end(), preview.begin(), preview.end());
    return jpeg;
}

// A block whose thumbnail directory, of values within its entries, the end
// of its PNG chunk cuts before its next pointer.
Bytes Ifd1CutAtTheEnd() {
    TiffBlock block(true);
    block.Short(TiffBlock::kMain, 274, 6);
    block.Ascii(TiffBlock::kMain, 271, "Phone");
    Bytes bytes = block.Build();
    const size_t next = 8 + 2 + 12 * 2;
    Put32(bytes, next, uint32_t(bytes.size()), true);
    bytes.resize(bytes.size() + 2);
    Put16(bytes, bytes.size() - 2, 3, true);
    for (const auto& [tag, value] : {std::pair{259, 6}, std::pair{296, 2}, std::pair{531, 1}})
        Entry(bytes, uint16_t(tag), 3, 1, uint32_t(value), true);
    return bytes;
}

// A block whose EXIF entry `tag` names its value from `past` bytes past the
// block's end: the block lost it.
Bytes ValuePastTheEnd(uint16_t tag, uint32_t past) {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Camera");
    block.Rational(TiffBlock::kExif, 37386, 50, 1);
    block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    Bytes bytes = block.Build();
    Put32(bytes, testexif::EntryOffset(bytes, tag) + 8, uint32_t(bytes.size()) + past, false);
    return bytes;
}

// A block whose interoperability pointer names `at` (the first directory,
// or where a grown block's new bytes would go).
Bytes InteropNaming(uint32_t at) {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Camera");
    block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    block.Ascii(TiffBlock::kInterop, 1, "R98");
    Bytes bytes = block.Build();
    Put32(bytes, testexif::EntryOffset(bytes, 40965) + 8, at ? at : uint32_t(bytes.size()), false);
    return bytes;
}

// A block whose thumbnail directory's next pointer names the first
// directory: a loop readers stop at.
Bytes LoopToTheFirstDirectory() {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Camera");
    block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    block.Thumbnail(testexif::PlainJpeg(16, 12, 7));
    Bytes bytes = block.Build();
    // Its entries are the compression, the thumbnail's place and length.
    Put32(bytes, testexif::EntryOffset(bytes, 259) + 3 * 12, 8, false);
    return bytes;
}

// An old camera's block: a first directory of few entries and a thumbnail
// directory of more.
Bytes SmallFirstDirectory() {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Panasonic");
    block.Thumbnail(testexif::PlainJpeg(16, 12, 5));
    for (uint16_t tag : {256, 257, 262, 274, 277, 296, 531})
        block.ThumbnailEntry(tag, 2);
    return block.Build();
}

// A block whose thumbnail directory names an EXIF directory of its own,
// whose values end the block, a sound file's name of none among them, as an
// Olympus compact writes it.
Bytes SecondExifDirectory() {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "OLYMPUS");
    block.Rational(TiffBlock::kExif, 37386, 1004, 100);
    Bytes bytes = block.Build();
    const uint32_t ifd1 = uint32_t(bytes.size()), exif = ifd1 + 2 + 12 + 4, values = exif + 2 + 2 * 12 + 4;
    Put32(bytes, 8 + 2 + 12 * plat::GetLE16(bytes.data() + 8), ifd1, false);
    for (const auto& [count, tag, type, n, value] :
         {std::tuple{1, 34665, 4, 1u, exif}, std::tuple{2, 37386, 5, 1u, values}}) {
        bytes.resize(bytes.size() + 2);
        Put16(bytes, bytes.size() - 2, uint16_t(count), false);
        Entry(bytes, uint16_t(tag), uint16_t(type), n, value, false);
        if (count == 2)
            Entry(bytes, 40964, 2, 13, values + 8, false);
        bytes.resize(bytes.size() + 4, 0);
    }
    bytes.resize(bytes.size() + 8);
    Put32(bytes, values, 1004, false);
    Put32(bytes, values + 4, 100, false);
    bytes.resize(bytes.size() + 13, 0);
    return bytes;
}

// A block whose maker note, of a header `header`, names by its image type
// the `count` zeros its block is then padded with from their start (and on
// past its end when it names more), before an entry of a type no reader
// knows, where readers stop.
Bytes NoteNamingTheEnd(const Bytes& header, uint32_t count, uint32_t zeros) {
    const auto note = [&](uint32_t end) {
        return [&, end](uint32_t) {
            Bytes n = header;
            n.resize(header.size() + 2);
            Put16(n, header.size(), 2, false);
            Entry(n, 0x0006, 2, count, end, false);
            Entry(n, 0x7777, 0xFF, 4, 0x01020304, false);
            n.resize(n.size() + 4);
            return n;
        };
    };
    const size_t size = BlockWithNote(false, "Canon", note(0)).size();
    Bytes bytes = BlockWithNote(false, "Canon", note(uint32_t(size)));
    bytes.resize(size + zeros, 0);
    return bytes;
}

// A block whose user comment's offset lies in the header and whose bytes run
// past the block's end.
Bytes ValueFromTheHeader() {
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Camera");
    block.Add(TiffBlock::kExif, 37510, 7, 16, Bytes(16, 'c'));
    Bytes bytes = block.Build();
    const size_t entry = testexif::EntryOffset(bytes, 37510);
    Put32(bytes, entry + 4, uint32_t(bytes.size()), false);
    Put32(bytes, entry + 8, 4, false);
    return bytes;
}

struct Record {
    Record() { InitExifData(&r); }
    ~Record() { ReleaseExifData(&r); }
    CExifData r;
};

struct Written {
    StagedSaveResult result = StagedSaveResult::kFailed;
    MetadataEditRefusal refusal = MetadataEditRefusal::kNone;
};

// A field set as the EXIF dialog sets it: read, changed, committed over the
// file read.
Written EditField(const std::string& path, const std::function<void(CExifData&)>& change) {
    Record record;
    const std::u16string wide = plat::FromUtf8(path);
    plat::FileIdentity read;
    CStagedSave save;
    if (!plat::IdentityOf(wide, &read) || !ReadExif(&record.r, wide.c_str()) || !save.Begin(wide, &read))
        return {};
    change(record.r);
    Written written;
    written.result = save.Commit(&record.r, StagedMetadata::kEdit);
    written.refusal = save.Refusal();
    return written;
}

Written EditArtist(const std::string& path) {
    return EditField(path, [](CExifData& r) { SetOwnedString(&r.artist, u"Ann Edited"); });
}

// A field of the EXIF directory.
Written EditExposure(const std::string& path) {
    return EditField(path, [](CExifData& r) { r.exposureTime = {1, 500}; });
}

Written AddTag(const std::string& path) {
    Record record;
    CStagedSave save;
    Written written;
    AddPhotoTag(&record.r, plat::FromUtf8(path).c_str(), u"beach", &save, &written.result);
    written.refusal = save.Refusal();
    return written;
}

// What exiftool reads of each file, every value with its group, binary
// values whole: the lines of its JSON object, but for the file system's.
std::map<std::string, std::vector<std::string>> ExiftoolValues(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"exiftool", "-q", "-j", "-a", "-G1", "-n", "-u", "-b"};
    args.insert(args.end(), files.begin(), files.end());
    const ToolResult read = RunTool(args);
    std::map<std::string, std::vector<std::string>> values;
    std::istringstream lines(read.output);
    std::string file;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == ',')
            line.pop_back();
        const size_t name = line.find("\"SourceFile\": \"");
        if (name != std::string::npos) {
            file = line.substr(name + 15, line.size() - name - 16);
            continue;
        }
        if (line.find("\"System:") != std::string::npos || line.find("\"ExifTool:ExifToolVersion") != std::string::npos ||
            line.find('"') == std::string::npos)
            continue;
        values[file].push_back(line);
    }
    return values;
}

// The lines but for those of `tags` ("IFD0:Artist").
std::vector<std::string> Without(std::vector<std::string> lines, const std::vector<std::string>& tags) {
    std::erase_if(lines, [&](const std::string& line) {
        return std::any_of(tags.begin(), tags.end(),
                           [&](const std::string& tag) { return line.find("\"" + tag + "\":") != std::string::npos; });
    });
    return lines;
}

// The lines of one side that the other does not have, marked.
std::string Differences(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::string out;
    for (const std::string& line : a)
        if (std::find(b.begin(), b.end(), line) == b.end())
            out += "- " + line.substr(0, 200) + "\n";
    for (const std::string& line : b)
        if (std::find(a.begin(), a.end(), line) == a.end())
            out += "+ " + line.substr(0, 200) + "\n";
    return out;
}

// The pixels of every picture ImageMagick decodes from each file, read in
// one run, which ends at a file it refuses.
std::map<std::string, std::string> Pictures(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"identify", "-quiet", "-format", "%i|%#\n"};
    args.insert(args.end(), files.begin(), files.end());
    std::map<std::string, std::string> pictures;
    for (const std::string& file : files)
        pictures[file];
    // Its warnings are the files' metadata's, not their pictures'.
    std::istringstream lines(RunTool(args).output);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.rfind('|');
        const std::string hash = bar == std::string::npos ? std::string() : line.substr(bar + 1);
        if (hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) { return g_ascii_isxdigit(c); }) &&
            pictures.count(line.substr(0, bar)))
            pictures[line.substr(0, bar)] += hash + "\n";
    }
    return pictures;
}

}  // namespace

TEST(ExifEditTest, AnEditChangesOnlyTheFieldInPhotosOfEveryKind) {
    TempFolder temp("exifedit");
    struct Case {
        const char* name;
        const char* ext;
        Bytes bytes;
        MetadataEditRefusal refused;
        bool decodes = true;  // libtiff refuses a page with an entry of a type it does not know
        // What readers see differently but for the field: a pointer past the
        // end, whose warning goes once the block grows over it and it names
        // an empty directory.
        std::vector<std::string> alsoChanged = {};
    };
    const Bytes canonLittle = BlockWithNote(false, "Canon", [](uint32_t at) { return CanonLikeNote(at, false); });
    const Bytes canonBig = BlockWithNote(true, "Canon", [](uint32_t at) { return CanonLikeNote(at, true); });
    const Bytes nikon = BlockWithNote(false, "NIKON CORPORATION", [](uint32_t) { return NikonLikeNote(); });
    TiffBlock photoshop(true);
    photoshop.Short(TiffBlock::kMain, 262, 2);  // as Photoshop writes it into a JPEG
    photoshop.Ascii(TiffBlock::kMain, 305, "An image editor");
    // A first directory that names a TIFF's strip, as converters copy it
    // into a JPEG: nothing the block holds.
    TiffBlock copiedStrips(false);
    copiedStrips.Long(TiffBlock::kMain, 273, 8);
    copiedStrips.Long(TiffBlock::kMain, 279, 900000);
    copiedStrips.Ascii(TiffBlock::kMain, 271, "Converter");
    TiffBlock png(true);
    png.Short(TiffBlock::kMain, 274, 6);
    png.Ascii(TiffBlock::kMain, 271, "Phone");
    // A block as long as a segment holds, bar a few bytes.
    TiffBlock full(false);
    full.Add(TiffBlock::kExif, 37510, 7, 65470, Bytes(65470, 'c'));
    Bytes bigTiff;
    {
        const std::string plain = temp.Path() + "/plain.tif", big = temp.Path() + "/big.tif";
        testtiff::Page page;
        page.width = page.height = 8;
        page.rows.assign(64, 0x40);
        ASSERT_TRUE(testtiff::Write(plain, {page}));
        ASSERT_EQ(RunTool({"tiffcp", "-8", plain, big}).exitCode, 0);
        bigTiff = testjpeg::ReadBytes(big);
    }
    std::vector<testtiff::Entry> unknownType = testtiff::GreyEntries(8, 8, 64);
    unknownType.push_back(testtiff::Entry{50000, 0, 1, {1, 0, 0, 0}});
    unknownType.push_back(testtiff::Ascii(315, "Old Artist Name"));
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke\n";

    const Case cases[] = {
        {"maker note counting from the header", "jpg", testexif::JpegWithBlock(canonLittle), {}},
        {"maker note counting from the header, big-endian", "jpg", testexif::JpegWithBlock(canonBig), {}},
        {"maker note with its preview", "jpg", testexif::JpegWithBlock(nikon), {}},
        {"photometric in the first directory", "jpg", testexif::JpegWithBlock(photoshop.Build()), {}},
        {"strip of a TIFF named in a JPEG", "jpg", testexif::JpegWithBlock(copiedStrips.Build()), {}},
        {"IPTC without EXIF", "jpg", testjpeg::WithSegment(testexif::PlainJpeg(), IptcSegment()), {}},
        {"PNG with eXIf", "png", PngWithExif(png.Build()), {}},
        // libpng decodes no picture of it; its metadata is read.
        {"PNG with a text chunk before IHDR", "png",
         WithChunks(PngWithExif(png.Build()), 8, {EmptyPngChunk(PngChunkType("tEXt"))}), {}, false},
        {"old-style JPEG TIFF", "tif", OldStyleJpegTiff(), {}},
        {"strip without counts over the artist", "tif", StripHoldingArtist(), {}},
        {"pyramid", "tif", Pyramid(), {}},
        {"entry of an unknown type", "tif", testtiff::Assemble(unknownType, Bytes(64, 0x30)), {}, false},
        {"packet of 9,000 properties", "tif", TiffWithPacket(PacketWithCopies(9000, false)), {}},
        {"UTF-16 packet", "tif", TiffWithPacket(PacketWithCopies(3, true)), {}},
        // Packets not well-formed whose properties can be told all the same.
        {"packet with a comment never closed", "jpg",
         JpegWithPacket(Replaced(PacketWithCopies(3, false), "  <dc:creator>", "<!-- <dc:creator>")), {}},
        {"packet with text before its trailer", "jpg",
         JpegWithPacket(Replaced(PacketWithCopies(3, false), "</x:xmpmeta>\n", "</x:xmpmeta>\nwritten by a camera")),
         {}},
        {"extension named from inside a comment", "jpg", JpegWithExtendedCopy([](testexif::ExtendedXmp& x) {
             x.main = Replaced(x.main, "<x:xmpmeta",
                               "<!-- xmpNote:HasExtendedXMP='" + std::string(32, 'A') + "' --><x:xmpmeta");
         }),
         {}},
        {"copies in a second XMP segment", "jpg",
         testjpeg::WithSegment(JpegWithPacket(PacketWithCopies(3, false)), testexif::XmpApp1(testexif::PaddedPacket(600))),
         {}},
        {"extension behind a UTF-16 main packet", "jpg",
         JpegWithExtendedCopy([](testexif::ExtendedXmp& x) { x.main = Utf16(x.main); }), {}},
        {"extension whose digest is not its name", "jpg",
         JpegWithExtendedCopy([](testexif::ExtendedXmp& x) { x.extension = Replaced(x.extension, ">n<", ">m<"); }),
         {}},
        {"block padded to a full segment", "jpg", testexif::JpegWithBlock(PaddedBlock()), {}},
        {"GPS pointer of type SLONG", "jpg", testexif::JpegWithBlock(GeotaggedBlock(9, 1)), {}},
        {"GPS pointer of no count", "jpg", testexif::JpegWithBlock(GeotaggedBlock(4, 0)), {}},
        {"interoperability pointer in the first directory", "jpg", testexif::JpegWithBlock(InteropInFirstDirectory()),
         {}},
        {"EXIF directory without its next pointer", "jpg", testexif::JpegWithBlock(ExifWithoutNext()), {}},
        {"maker note's preview after the picture", "jpg", PreviewAfterPicture(), {}},
        {"thumbnail directory cut at the chunk's end", "png", PngWithExif(Ifd1CutAtTheEnd()), {}},
        {"interoperability pointer to the first directory", "jpg", testexif::JpegWithBlock(InteropNaming(8)), {}},
        {"thumbnail directory looping to the first", "jpg", testexif::JpegWithBlock(LoopToTheFirstDirectory()), {}},
        {"interoperability pointer past the end", "jpg", testexif::JpegWithBlock(InteropNaming(0)), {}, true,
         {"ExifTool:Warning"}},
        {"value far past the end", "jpg", testexif::JpegWithBlock(ValuePastTheEnd(37386, 40000)), {}},
        {"old camera's small first directory", "jpg", testexif::JpegWithBlock(SmallFirstDirectory()), {}},
        {"thumbnail directory naming an EXIF directory of its own", "jpg",
         testexif::JpegWithBlock(SecondExifDirectory()), {}},
        {"maker note not read whole naming the zeros at the end", "jpg",
         testexif::JpegWithBlock(NoteNamingTheEnd({}, 32, 32)), {}},
        {"PNG with an empty eXIf", "png", PngWithExif({}), {}, true, {"ExifTool:Warning", "PNG:eXIf"}},
        {"JPEG named as an MPO", "mpo", testexif::JpegWithBlock(ArtistBlock()), {}},
        {"value past the end", "jpg", testexif::JpegWithBlock(ValuePastTheEnd(37386, 2)),
         MetadataEditRefusal::kNamesPastEnd},
        {"segment full", "jpg", testexif::JpegWithBlock(full.Build()), MetadataEditRefusal::kSegmentFull},
        {"maker note of an unknown header naming past the end", "jpg",
         testexif::JpegWithBlock(NoteNamingTheEnd({'X', 'C', 'A', 'M', 0, 1, 0, 0}, 32, 20)),
         MetadataEditRefusal::kNamesPastEnd},
        {"value from the header past the end", "jpg", testexif::JpegWithBlock(ValueFromTheHeader()),
         MetadataEditRefusal::kNamesPastEnd},
        {"PNG whose eXIf holds no TIFF data", "png", PngWithExif(Text("no TIFF here")),
         MetadataEditRefusal::kBlockNotTiff},
        {"BigTIFF", "tif", bigTiff, MetadataEditRefusal::kBigTiff},
        {"EPS named as a JPEG", "jpg", Bytes(eps.begin(), eps.end()), MetadataEditRefusal::kNotEditable},
        {"PNG whose first chunk is no chunk", "png",
         WithChunks(PngWithExif(png.Build()), 8, {EmptyPngChunk(0x61623164)}), MetadataEditRefusal::kChunksUnreadable},
        {"copy a comment never closed leaves open", "jpg",
         JpegWithPacket(Replaced(PacketWithCopies(3, false), "Old Artist Name</rdf:li>", "Old Artist Name<!-- </rdf:li>")),
         MetadataEditRefusal::kPacketUnreadable},
    };
    std::vector<std::string> originals, artists, tags;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string base = temp.Path() + "/" + std::to_string(i);
        originals.push_back(base + "." + cases[i].ext);
        artists.push_back(base + "-artist." + cases[i].ext);
        tags.push_back(base + "-tag." + cases[i].ext);
        for (const std::string* path : {&originals.back(), &artists.back(), &tags.back()})
            ASSERT_TRUE(testjpeg::WriteBytes(*path, cases[i].bytes));
    }
    // A tag has no copy in the packet: a packet that cannot be read for
    // sure refuses only the artist.
    const auto refused = [&](size_t i, bool tag) {
        return tag && cases[i].refused == MetadataEditRefusal::kPacketUnreadable ? MetadataEditRefusal::kNone
                                                                                  : cases[i].refused;
    };
    std::vector<std::string> edited;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const bool tag : {false, true}) {
            const std::string& path = tag ? tags[i] : artists[i];
            const Written written = tag ? AddTag(path) : EditArtist(path);
            EXPECT_EQ(written.refusal, refused(i, tag));
            if (refused(i, tag) != MetadataEditRefusal::kNone) {
                EXPECT_EQ(written.result, StagedSaveResult::kFailed);
                EXPECT_TRUE(testjpeg::ReadBytes(path) == cases[i].bytes) << "the photo is left as it was";
            } else {
                EXPECT_EQ(written.result, StagedSaveResult::kSaved);
                edited.push_back(path);
            }
        }
    }
    std::vector<std::string> all = originals;
    all.insert(all.end(), edited.begin(), edited.end());
    const auto values = ExiftoolValues(all);
    // Nor does exiftool's validation find a directory short after the edit
    // that it does not find in the photo: it sizes the thumbnail's directory
    // by the bytes that follow the first directory.
    std::map<std::string, std::string> shortDirectories;
    {
        std::vector<std::string> args = {"exiftool", "-validate", "-warning", "-a", "-s"};
        args.insert(args.end(), all.begin(), all.end());
        std::istringstream lines(RunTool(args).output);
        std::string file;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("======== ", 0) == 0)
                file = line.substr(9);
            else if (line.find("Short directory size") != std::string::npos)
                shortDirectories[file] += line + "\n";
        }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const bool artistSaved = refused(i, false) == MetadataEditRefusal::kNone;
        const bool tagSaved = refused(i, true) == MetadataEditRefusal::kNone;
        if (!artistSaved && !tagSaved)
            continue;
        SCOPED_TRACE(cases[i].name);
        const std::vector<std::string>& before = values.at(originals[i]);
        ASSERT_GT(before.size(), 3u);
        // The name of a packet's extension is its digest, which changes with it.
        std::vector<std::string> artistTags = {"IFD0:Artist", "XMP-dc:Creator", "XMP-tiff:Artist",
                                               "XMP-xmpNote:HasExtendedXMP"};
        std::vector<std::string> tagTags = {"IFD0:Exif_0xcf61"};
        artistTags.insert(artistTags.end(), cases[i].alsoChanged.begin(), cases[i].alsoChanged.end());
        tagTags.insert(tagTags.end(), cases[i].alsoChanged.begin(), cases[i].alsoChanged.end());
        // A photo without EXIF gets a block, whose first directory in a JPEG
        // says the resolution as readers expect of any.
        const bool png = std::string(cases[i].ext) == "png";
        const std::vector<std::string> newBlockTags =
            png ? std::vector<std::string>{"File:ExifByteOrder"}
                : std::vector<std::string>{"File:ExifByteOrder", "IFD0:XResolution", "IFD0:YResolution",
                                           "IFD0:ResolutionUnit", "IFD0:YCbCrPositioning"};
        const bool newBlock = Without(before, {"File:ExifByteOrder"}) == before;
        if (newBlock) {
            artistTags.insert(artistTags.end(), newBlockTags.begin(), newBlockTags.end());
            tagTags.insert(tagTags.end(), newBlockTags.begin(), newBlockTags.end());
            for (const std::string& edited : {artists[i], tags[i]})
                EXPECT_EQ(Without(values.at(edited), newBlockTags).size() + newBlockTags.size(),
                          values.at(edited).size());
        }
        std::vector<std::string> pictured = {originals[i]};
        if (artistSaved) {
            const std::vector<std::string>& artist = values.at(artists[i]);
            EXPECT_EQ(Differences(Without(before, artistTags), Without(artist, artistTags)), "");
            EXPECT_NE(std::find(artist.begin(), artist.end(), "  \"IFD0:Artist\": \"Ann Edited\""), artist.end());
            // Nor does a copy of the old artist stay, in the packet or elsewhere.
            EXPECT_TRUE(std::none_of(artist.begin(), artist.end(), [](const std::string& line) {
                return line.find("Old Artist Name") != std::string::npos;
            }));
            EXPECT_EQ(shortDirectories[artists[i]], shortDirectories[originals[i]]);
            pictured.push_back(artists[i]);
        }
        if (tagSaved) {
            const std::vector<std::string>& tag = values.at(tags[i]);
            EXPECT_EQ(Differences(Without(before, tagTags), Without(tag, tagTags)), "");
            EXPECT_NE(std::find(tag.begin(), tag.end(), "  \"IFD0:Exif_0xcf61\": \"beach\""), tag.end());
            EXPECT_EQ(shortDirectories[tags[i]], shortDirectories[originals[i]]);
            pictured.push_back(tags[i]);
        }
        const auto pictures = Pictures(pictured);
        EXPECT_EQ(pictures.at(originals[i]).empty(), !cases[i].decodes);
        for (const std::string& path : pictured)
            EXPECT_EQ(pictures.at(path), pictures.at(originals[i])) << path;
    }
}

// An edit that cannot be written is refused with what the photo has that it
// does not write, the photo byte for byte as it was; a directory it cannot
// write refuses only the edits that go there.
TEST(ExifEditTest, ARefusalNamesItsCause) {
    TempFolder temp("exifeditwhy");
    using Edit = Written (*)(const std::string&);
    const auto camera = [](TiffBlock& block) {
        block.Ascii(TiffBlock::kMain, 271, "Camera");
        block.Rational(TiffBlock::kExif, 33434, 1, 250);
        block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    };
    // Its first directory's entries run past its end.
    TiffBlock shortened(false);
    camera(shortened);
    shortened.Ascii(TiffBlock::kMain, 272, "Model");
    Bytes firstCut = shortened.Build();
    firstCut.resize(8 + 2 + 12);
    // Its EXIF directory lies past its end, or is named by a text, or is
    // the first directory.
    TiffBlock exifBlock(false);
    camera(exifBlock);
    const Bytes plain = exifBlock.Build();
    Bytes exifPast = plain, exifIsFirst = plain;
    Put32(exifPast, testexif::EntryOffset(plain, 34665) + 8, uint32_t(plain.size() + 10), false);
    Put32(exifIsFirst, testexif::EntryOffset(plain, 34665) + 8, 8, false);
    TiffBlock textPointer(false);
    camera(textPointer);
    textPointer.Pointer(TiffBlock::kExif, 2, 4);
    // Its segments end before any picture.
    const Bytes jpeg = testexif::JpegWithBlock(plain);
    const Bytes noPicture(jpeg.begin(), jpeg.end() - std::ptrdiff_t(testexif::ScanData(jpeg).size()));
    // Its maker note names bytes of a segment after its own, which a block
    // that grows moves.
    const Bytes comment = {0xFF, 0xFE, 0, 10, 'a', ' ', 'n', 'o', 't', 'e', '.', '.'};
    const auto noteNaming = [&](uint32_t at) {
        return testexif::JpegWithBlock(BlockWithNote(false, "Canon", [&](uint32_t) {
            Bytes note(2);
            Put16(note, 0, 1, false);
            Entry(note, 0x0001, 7, 8, at, false);
            note.resize(note.size() + 4);
            return note;
        }));
    };
    constexpr uint32_t kBlockAt = 2 + 4 + 6;
    const Bytes noted = noteNaming(0);
    const size_t commentAt = 2 + (size_t(noted[4]) << 8 | noted[5]) + 2;
    Bytes namingComment = noteNaming(uint32_t(commentAt + 4 - kBlockAt));
    namingComment.insert(namingComment.begin() + std::ptrdiff_t(commentAt), comment.begin(), comment.end());

    const struct {
        const char* name;
        Bytes bytes;
        Edit edit;
        MetadataEditRefusal refused;
    } cases[] = {
        {"first directory cut off", testexif::JpegWithBlock(firstCut), &EditArtist,
         MetadataEditRefusal::kFirstDirectoryUnreadable},
        {"EXIF directory past the end", testexif::JpegWithBlock(exifPast), &EditExposure,
         MetadataEditRefusal::kDirectoryUnreadable},
        {"EXIF directory past the end, an edit of the first", testexif::JpegWithBlock(exifPast), &EditArtist,
         MetadataEditRefusal::kNone},
        {"EXIF pointer of text", testexif::JpegWithBlock(textPointer.Build()), &EditExposure,
         MetadataEditRefusal::kPointerUnreadable},
        {"EXIF pointer to the first directory", testexif::JpegWithBlock(exifIsFirst), &EditExposure,
         MetadataEditRefusal::kDirectoryShared},
        {"segments without a picture", noPicture, &EditArtist, MetadataEditRefusal::kNoPictureStart},
        {"maker note naming another segment", namingComment, &EditArtist, MetadataEditRefusal::kNoteCannotFollow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.Path() + "/photo.jpg";
        ASSERT_TRUE(testjpeg::WriteBytes(path, c.bytes));
        const Written written = c.edit(path);
        EXPECT_EQ(written.refusal, c.refused);
        EXPECT_EQ(written.result,
                  c.refused == MetadataEditRefusal::kNone ? StagedSaveResult::kSaved : StagedSaveResult::kFailed);
        if (c.refused != MetadataEditRefusal::kNone) {
            EXPECT_TRUE(testjpeg::ReadBytes(path) == c.bytes) << "the photo is left as it was";
        }
    }
}

// A JPEG whose first EXIF segment holds no directory and whose second holds
// the camera's fields: the album reads the second, and an edit of the artist
// writes the artist there and removes none of the camera's fields. So in a
// JPEG whose comment before its EXIF segment is of length 0, which the
// decoder reads as the length alone (and exiftool reads as no JPEG): the
// artist is read back by ImageMagick too. A PNG's EXIF stays in its eXIf
// chunk, at its place among the chunks.
TEST(ExifEditTest, AnEditWritesWhereTheAlbumReads) {
    TempFolder temp("exifeditwhere");
    TiffBlock camera(false);
    camera.Ascii(TiffBlock::kMain, 271, "Camera");
    camera.Ascii(TiffBlock::kMain, 272, "Model One");
    camera.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    camera.Rational(TiffBlock::kExif, 33434, 1, 250);
    const Bytes entryless = {'I', 'I', 42, 0, 0xF0, 0, 0, 0};
    const std::string jpeg = temp.Path() + "/two.jpg", png = temp.Path() + "/exif.png",
                      comment = temp.Path() + "/comment.jpg";
    ASSERT_TRUE(testjpeg::WriteBytes(jpeg, testjpeg::WithSegment(testexif::JpegWithBlock(camera.Build()),
                                                                 testexif::ExifApp1(entryless))));
    ASSERT_TRUE(testjpeg::WriteBytes(comment, testjpeg::WithSegment(testexif::JpegWithBlock(camera.Build()),
                                                                    {0xFF, 0xFE, 0, 0})));
    ASSERT_TRUE(testjpeg::WriteBytes(png, PngWithExif(camera.Build())));
    const auto chunkTypes = [](const Bytes& bytes) {
        std::vector<PngChunk> chunks;
        ListPngChunks(bytes.data(), bytes.size(), chunks);
        std::vector<uint32_t> types;
        for (const PngChunk& c : chunks)
            types.push_back(c.type);
        return types;
    };
    const std::vector<uint32_t> pngChunks = chunkTypes(testjpeg::ReadBytes(png));
    for (const std::string& path : {jpeg, png, comment}) {
        SCOPED_TRACE(path);
        Record before;
        ASSERT_TRUE(ReadExif(&before.r, plat::FromUtf8(path).c_str()));
        ASSERT_NE(before.r.model, nullptr) << "the camera's segment is read";
        ASSERT_EQ(EditArtist(path).result, StagedSaveResult::kSaved);
        Record after;
        ASSERT_TRUE(ReadExif(&after.r, plat::FromUtf8(path).c_str()));
        ASSERT_NE(after.r.artist, nullptr);
        EXPECT_EQ(std::u16string(after.r.artist), u"Ann Edited");
        ASSERT_NE(after.r.model, nullptr);
        EXPECT_EQ(std::u16string(after.r.model), u"Model One");
        EXPECT_EQ(after.r.dateOriginal.wYear, 2004);
        EXPECT_EQ(after.r.exposureTime.denominator, 250u);
    }
    EXPECT_EQ(RunTool({"identify", "-format", "%[EXIF:Artist]|%[EXIF:Model]", comment}).output, "Ann Edited|Model One");
    EXPECT_EQ(chunkTypes(testjpeg::ReadBytes(png)), pngChunks);
}

// A PNG is edited where the album reads its metadata, and refused where the
// album reads none: a file one refuses, the other refuses, and what the edit
// writes the album reads back.
TEST(ExifEditTest, APngIsEditedWhereTheAlbumReadsIt) {
    TempFolder temp("exifeditpng");
    const Bytes png = PngWithExif(ArtistBlock());
    const std::vector<Bytes> manyTexts(1001, MakePngChunk(PngChunkType("tEXt"), Text("Comment").data(), 8));
    const Bytes noLetters = EmptyPngChunk(0x61623164);  // "ab1d"
    const struct {
        const char* name;
        Bytes bytes;
        MetadataEditRefusal refused;
    } cases[] = {
        {"a text chunk before IHDR", WithChunks(png, 8, {EmptyPngChunk(PngChunkType("tEXt"))}), {}},
        {"bytes after IEND", WithChunks(png, png.size(), {Text("tail")}), {}},
        {"a chunk of no letters before IHDR", WithChunks(png, 8, {noLetters}), MetadataEditRefusal::kChunksUnreadable},
        {"a chunk of no letters after eXIf", WithChunks(png, png.size() - 12, {noLetters}),
         MetadataEditRefusal::kChunksUnreadable},
        {"cut before IEND", Bytes(png.begin(), png.end() - 12), MetadataEditRefusal::kChunksUnreadable},
        {"1,001 texts before eXIf", WithChunks(png, 33, manyTexts), MetadataEditRefusal::kTooMuchMetadata},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.Path() + "/photo.png";
        ASSERT_TRUE(testjpeg::WriteBytes(path, c.bytes));
        const bool edited = c.refused == MetadataEditRefusal::kNone;
        Record before;
        ASSERT_TRUE(ReadExif(&before.r, plat::FromUtf8(path).c_str()));
        EXPECT_EQ(before.r.artist != nullptr, edited) << "read as edited";
        const Written written = EditArtist(path);
        EXPECT_EQ(written.refusal, c.refused);
        if (!edited) {
            EXPECT_TRUE(testjpeg::ReadBytes(path) == c.bytes) << "the photo is left as it was";
            continue;
        }
        EXPECT_EQ(written.result, StagedSaveResult::kSaved);
        Record after;
        ASSERT_TRUE(ReadExif(&after.r, plat::FromUtf8(path).c_str()));
        ASSERT_NE(after.r.artist, nullptr);
        EXPECT_EQ(std::u16string(after.r.artist), u"Ann Edited");
    }
}

// Edits one after another of a JPEG's field, longer and shorter: what an
// edit replaced is gone from the file, and the block does not grow with
// each edit, for the bytes a value left at the block's end are cut.
TEST(ExifEditTest, EditsOneAfterAnotherLeaveNoOldValueAndDoNotGrowTheBlock) {
    TempFolder temp("exifeditagain");
    const std::string path = temp.Path() + "/photo.jpg";
    TiffBlock block(false);
    block.Ascii(TiffBlock::kMain, 271, "Camera");
    block.Ascii(TiffBlock::kMain, 315, "Old Artist Name");
    block.Ascii(TiffBlock::kExif, 36867, "2004:05:06 07:08:09");
    ASSERT_TRUE(testjpeg::WriteBytes(path, testexif::JpegWithBlock(block.Build())));
    const auto holds = [](const Bytes& bytes, const std::string& text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    std::vector<size_t> sizes;
    const char16_t* const artists[] = {u"A much longer name than the old one", u"Ann", u"Another long name, again",
                                       u"Ann", u"Another long name, again"};
    std::string previous = "Old Artist Name";
    for (const char16_t* artist : artists) {
        Record record;
        const std::u16string wide = plat::FromUtf8(path);
        plat::FileIdentity read;
        ASSERT_TRUE(plat::IdentityOf(wide, &read) && ReadExif(&record.r, wide.c_str()));
        SetOwnedString(&record.r.artist, artist);
        CStagedSave save;
        ASSERT_TRUE(save.Begin(wide, &read));
        ASSERT_EQ(save.Commit(&record.r, StagedMetadata::kEdit), StagedSaveResult::kSaved);
        const Bytes bytes = testjpeg::ReadBytes(path);
        EXPECT_FALSE(holds(bytes, previous)) << previous;
        EXPECT_TRUE(holds(bytes, plat::ToUtf8(artist)));
        previous = plat::ToUtf8(artist);
        sizes.push_back(bytes.size());
    }
    EXPECT_EQ(sizes[3], sizes[1]) << "the same edit again";
    EXPECT_EQ(sizes[4], sizes[2]);
}

// A scan cut short within its strip, as a download that stopped leaves it:
// an edit that adds bytes puts them past what the strip lost, which reads
// as zeros, never as the edit's bytes. One whose strip's count names far
// more bytes than a scan holds is damaged: such an edit is refused, the
// scan as it was.
TEST(ExifEditTest, NewBytesNeverBecomeWhatAScanCutShortLost) {
    TempFolder temp("exifeditcut");
    constexpr size_t kLost = 100;
    for (const bool countFarPastTheEnd : {false, true}) {
        SCOPED_TRACE(countFarPastTheEnd ? "counted far past the end" : "cut short");
        Bytes scan = testtiff::ScanWithArtist(true);
        scan.resize(scan.size() - kLost);
        const size_t dir = plat::GetLE32(scan.data() + 4);
        for (size_t i = 0, n = plat::GetLE16(scan.data() + dir); i < n && countFarPastTheEnd; ++i)
            if (plat::GetLE16(scan.data() + dir + 2 + 12 * i) == 279)
                plat::PutLE32(scan.data() + dir + 2 + 12 * i + 8, 1u << 30);
        const std::string path = temp.Path() + "/scan.tif";
        ASSERT_TRUE(testjpeg::WriteBytes(path, scan));

        const Written written = AddTag(path);
        const Bytes after = testjpeg::ReadBytes(path);
        if (countFarPastTheEnd) {
            EXPECT_EQ(written.refusal, MetadataEditRefusal::kPictureFarPastEnd);
            EXPECT_TRUE(after == scan) << "the scan is left as it was";
            continue;
        }
        ASSERT_EQ(written.result, StagedSaveResult::kSaved);
        ASSERT_GT(after.size(), scan.size() + kLost);
        const size_t strip = scan.size() + kLost - 24 * 16;
        EXPECT_TRUE(std::equal(scan.begin() + strip, scan.end(), after.begin() + strip)) << "the strip's pixels";
        EXPECT_TRUE(std::all_of(after.begin() + scan.size(), after.begin() + scan.size() + kLost,
                                [](uint8_t b) { return b == 0; }))
            << "what the strip lost";
    }
}

// A photo followed by a long sparse tail (a preallocated download): an edit
// copies the tail's hole as a hole, in the time and disk its data costs.
TEST(ExifEditTest, ASparseTailStaysAHole) {
    TempFolder temp("exifeditsparse");
    constexpr off_t kTail = off_t(1) << 30;
    const std::string path = temp.Path() + "/sparse.jpg";
    const Bytes photo = testexif::JpegWithBlock(TiffBlock(false).Build());
    ASSERT_TRUE(testjpeg::WriteBytes(path, photo));
    const std::string end = "the tail's end";
    const int out = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(out, end.data(), end.size(), off_t(photo.size()) + kTail - off_t(end.size())), ssize_t(end.size()));
    ASSERT_EQ(close(out), 0);

    ASSERT_EQ(AddTag(path).result, StagedSaveResult::kSaved);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_size, off_t(photo.size()) + kTail);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(8) << 20) << "the hole was written out";
    std::string last(end.size(), '\0');
    const int in = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(in, last.data(), last.size(), st.st_size - off_t(last.size())), ssize_t(last.size()));
    close(in);
    EXPECT_EQ(last, end);
}

}  // namespace exif_edit_test
