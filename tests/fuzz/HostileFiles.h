// Small files made to cost a decoder seconds and gigabytes: few bytes that
// claim a huge picture, or repeat work without end. Each is written by code
// here, never kept as an opaque blob: the table test decodes them all, and
// writes them into the fuzz regressions when ORBISCA_WRITE_FUZZ_REGRESSIONS
// names tests/fuzz/regressions. Nothing here depends on the test framework.
#pragma once

#include "imagecore/support/TestTiff.h"
#include "imagecore/support/TestWmf.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline void Put16BE(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void Put16LE(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void Put32LE(Bytes& b, uint32_t v) {
    Put16LE(b, v & 0xFFFF);
    Put16LE(b, v >> 16);
}

inline void Append(Bytes& b, const Bytes& more) {
    for (uint8_t v : more)  // push_back: GCC 12 warns falsely about range inserts
        b.push_back(v);
}

// A marker segment: FF, the marker, its length, its bytes.
inline void Segment(Bytes& b, uint8_t marker, const Bytes& body) {
    b.push_back(0xFF);
    b.push_back(marker);
    Put16BE(b, uint32_t(body.size() + 2));
    Append(b, body);
}

// The tables every hand-made JPEG here shares: quantisers of 1, and Huffman
// tables of one 1-bit code each (DC difference 0; AC end of block), so that
// a zero byte codes whole blocks.
inline void JpegTables(Bytes& b) {
    Bytes dqt{0};
    dqt.resize(65, 1);
    Segment(b, 0xDB, dqt);
    for (uint8_t table : {uint8_t(0x00), uint8_t(0x10)}) {
        Bytes dht{table, 1};
        dht.resize(17, 0);
        dht.push_back(0);  // the one symbol: DC category 0, or AC end of block
        Segment(b, 0xC4, dht);
    }
}

inline void StartOfFrame(Bytes& b, uint8_t marker, uint32_t width, uint32_t height, int components) {
    Bytes sof{8};
    Put16BE(sof, height);
    Put16BE(sof, width);
    sof.push_back(uint8_t(components));
    for (int c = 0; c < components; ++c) {
        sof.push_back(uint8_t(c + 1));
        sof.push_back(0x11);  // no subsampling
        sof.push_back(0);     // quantiser 0
    }
    Segment(b, marker, sof);
}

// A progressive grey JPEG of `scans` DC scans, each holding `dataBytes`
// zero bytes: one scan is a valid picture, repeated ones cost a pass each.
// With `spectral`, scan s > 0 codes AC coefficient s alone instead, as a
// valid progression does.
inline Bytes ProgressiveDcScans(uint32_t width, uint32_t height, int scans, size_t dataBytes, bool spectral = false) {
    Bytes b{0xFF, 0xD8};
    JpegTables(b);
    StartOfFrame(b, 0xC2, width, height, 1);
    for (int s = 0; s < scans; ++s) {
        const uint8_t band = uint8_t(spectral ? s : 0);
        Segment(b, 0xDA, {1, 1, 0x00, band, band, 0});  // component 1, tables 0/0, Ss, Se, Ah/Al 0
        b.resize(b.size() + dataBytes, 0);
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// A baseline grey JPEG of flat mid-grey: every block is two zero bits, a
// real picture of any size from few bytes.
inline Bytes FlatBaseline(uint32_t width, uint32_t height, const Bytes& app1 = {}) {
    Bytes b{0xFF, 0xD8};
    Append(b, app1);
    JpegTables(b);
    StartOfFrame(b, 0xC0, width, height, 1);
    Segment(b, 0xDA, {1, 1, 0x00, 0, 63, 0});
    const uint64_t blocks = uint64_t((width + 7) / 8) * ((height + 7) / 8);
    b.resize(b.size() + size_t((blocks * 2 + 7) / 8), 0);
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// An APP1 "Exif" segment whose second directory holds `thumbnail` as the
// JPEG thumbnail.
inline Bytes ExifWithThumbnail(const Bytes& thumbnail) {
    Bytes t{'I', 'I', 42, 0};
    Put32LE(t, 8);
    Put16LE(t, 0);   // IFD0: no entries
    Put32LE(t, 14);  // IFD1 follows
    Put16LE(t, 2);
    const uint32_t at = 14 + 2 + 2 * 12 + 4;
    for (const auto& [tag, value] : {std::pair{0x0201u, at}, std::pair{0x0202u, uint32_t(thumbnail.size())}}) {
        Put16LE(t, tag);
        Put16LE(t, 4);
        Put32LE(t, 1);
        Put32LE(t, value);
    }
    Put32LE(t, 0);
    Append(t, thumbnail);
    Bytes body{'E', 'x', 'i', 'f', 0, 0};
    Append(body, t);
    Bytes segment;
    Segment(segment, 0xE1, body);
    return segment;
}

// The JPEG with `bytes` of comments after its start marker: a file long
// enough for its picture whose coded data is not.
inline Bytes WithComments(const Bytes& jpeg, size_t bytes) {
    Bytes b{jpeg[0], jpeg[1]};
    for (size_t left = bytes; left > 0;) {
        const size_t n = left < 60000 ? left : 60000;
        Segment(b, 0xFE, Bytes(n, 'c'));
        left -= n;
    }
    for (size_t i = 2; i < jpeg.size(); ++i)
        b.push_back(jpeg[i]);
    return b;
}

// An arithmetic-coded JPEG, sequential or of progressive DC scans, each scan
// holding `dataBytes` zero bytes (the arithmetic decoder reads any bytes as
// data); `ended` closes it with an end marker, else the file stops short.
// Grey, or of 3 (RGB) or 4 (CMYK) components named by an Adobe marker, all
// in each scan.
inline Bytes ArithmeticJpeg(uint32_t width, uint32_t height, bool progressive, int scans, size_t dataBytes,
                            bool ended, int components = 1) {
    Bytes b{0xFF, 0xD8};
    if (components > 1)
        Segment(b, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});  // transform 0: RGB or CMYK
    Bytes dqt{0};
    dqt.resize(65, 1);
    Segment(b, 0xDB, dqt);
    StartOfFrame(b, progressive ? 0xCA : 0xC9, width, height, components);
    Bytes sos{uint8_t(components)};
    for (int c = 0; c < components; ++c)
        Append(sos, {uint8_t(c + 1), 0x00});
    Append(sos, {0, uint8_t(progressive ? 0 : 63), 0});
    for (int s = 0; s < scans; ++s) {
        Segment(b, 0xDA, sos);
        b.resize(b.size() + dataBytes, 0);
    }
    if (ended) {
        b.push_back(0xFF);
        b.push_back(0xD9);
    }
    return b;
}

// A grey arithmetic JPEG whose one scan holds `pairs` two-byte sequences
// that code no block: restart markers (a restart interval of one block), or
// with `stuffed` coded 0xFF bytes each with its stuffed zero.
inline Bytes ArithmeticScanOfMarkers(uint32_t width, uint32_t height, size_t pairs, bool stuffed) {
    Bytes b{0xFF, 0xD8};
    Bytes dqt{0};
    dqt.resize(65, 1);
    Segment(b, 0xDB, dqt);
    StartOfFrame(b, 0xC9, width, height, 1);
    Segment(b, 0xDD, {0, 1});  // DRI
    Segment(b, 0xDA, {1, 1, 0x00, 0, 63, 0});
    for (size_t i = 0; i < pairs; ++i) {
        b.push_back(0xFF);
        b.push_back(stuffed ? 0 : uint8_t(0xD0 + i % 8));
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// A GIF without a global table whose screen is `width` x `height`: a comment
// of `commentBytes`, then one 1 x 1 tile (so a true-colour picture).
inline Bytes CommentAndOneTileGif(uint16_t width, uint16_t height, size_t commentBytes) {
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    Put16LE(b, width);
    Put16LE(b, height);
    Append(b, {0, 0, 0});
    Append(b, {0x21, 0xFE});
    for (size_t left = commentBytes; left > 0;) {
        const size_t n = left < 255 ? left : 255;
        b.push_back(uint8_t(n));
        b.resize(b.size() + n, 'c');
        left -= n;
    }
    b.push_back(0);
    b.push_back(0x2C);
    for (int i = 0; i < 2; ++i)
        Put16LE(b, 0);
    Put16LE(b, 1);
    Put16LE(b, 1);
    Append(b, {0x80, 0, 0, 0, 255, 255, 255});  // a local table of two colours
    // Code size 2: clear (4), index 0, end (5) in 3-bit codes.
    Append(b, {2, 2, 0x44, 0x01, 0, 0x3B});
    return b;
}

// A BMP of 8-bit run-length data whose stream is `stream`.
inline Bytes RunLengthBmp(int32_t width, int32_t height, const Bytes& stream) {
    const uint32_t offset = 14 + 40 + 1024;
    Bytes b{'B', 'M'};
    Put32LE(b, uint32_t(offset + stream.size()));
    Put32LE(b, 0);
    Put32LE(b, offset);
    for (uint32_t v : {40u, uint32_t(width), uint32_t(height)})
        Put32LE(b, v);
    Put16LE(b, 1);
    Put16LE(b, 8);
    Put32LE(b, 1);  // run-length 8
    Put32LE(b, uint32_t(stream.size()));
    for (int i = 0; i < 4; ++i)
        Put32LE(b, 0);
    b.resize(offset, 0);
    Append(b, stream);
    return b;
}

// A grey TIFF of one PackBits strip holding `data`.
inline Bytes PackBitsTiff(uint32_t width, uint32_t height, const Bytes& data) {
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(width, height, uint32_t(data.size()));
    testtiff::SetEntry(entries, testtiff::Short(TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS));
    return testtiff::Assemble(entries, data);
}

// A grey TIFF of one strip of `data` under any compression and sample depth.
inline Bytes CompressedTiff(uint32_t width, uint32_t height, uint16_t compression, uint16_t bits, const Bytes& data) {
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(width, height, uint32_t(data.size()));
    testtiff::SetEntry(entries, testtiff::Short(TIFFTAG_COMPRESSION, compression));
    testtiff::SetEntry(entries, testtiff::Short(TIFFTAG_BITSPERSAMPLE, bits));
    return testtiff::Assemble(entries, data);
}

// A DNG whose one colour-filter strip claims lossless JPEG but holds `strip`.
inline Bytes LosslessJpegDng(uint32_t width, uint32_t height, const Bytes& strip) {
    using testtiff::Entry;
    std::vector<Entry> entries = testtiff::GreyEntries(width, height, uint32_t(strip.size()));
    testtiff::SetEntry(entries, testtiff::Long(TIFFTAG_SUBFILETYPE, 0));
    testtiff::SetEntry(entries, testtiff::Short(TIFFTAG_BITSPERSAMPLE, 16));
    testtiff::SetEntry(entries, testtiff::Short(TIFFTAG_COMPRESSION, COMPRESSION_JPEG));
    testtiff::SetEntry(entries, testtiff::Short(TIFFTAG_PHOTOMETRIC, 32803));  // colour filter array
    testtiff::SetEntry(entries, testtiff::Shorts(33421, {2, 2}));               // CFA repeat pattern
    testtiff::SetEntry(entries, Entry{33422, TIFF_BYTE, 4, {0, 1, 1, 2}});      // CFA pattern RGGB
    testtiff::SetEntry(entries, Entry{50706, TIFF_BYTE, 4, {1, 4, 0, 0}});      // DNG version
    testtiff::SetEntry(entries, Entry{TIFFTAG_MAKE, TIFF_ASCII, 8, {'O', 'r', 'b', 'i', 's', 'c', 'a', 0}});
    return testtiff::Assemble(entries, strip);
}

// An icon of one 16 x 16 entry at 8 bits whose image header and data are
// `image` (the header first).
inline Bytes Icon(const Bytes& image) {
    Bytes b;
    Put16LE(b, 0);
    Put16LE(b, 1);
    Put16LE(b, 1);
    Append(b, {16, 16, 0, 0});
    Put16LE(b, 1);
    Put16LE(b, 8);
    Put32LE(b, uint32_t(image.size()));
    Put32LE(b, 22);
    Append(b, image);
    return b;
}

inline Bytes IconImageHeader(int32_t width, int32_t height, uint16_t bits) {
    Bytes h;
    for (uint32_t v : {40u, uint32_t(width), uint32_t(height)})
        Put32LE(h, v);
    Put16LE(h, 1);
    Put16LE(h, bits);
    for (int i = 0; i < 6; ++i)
        Put32LE(h, 0);
    return h;
}

// Placeable metafiles of a `side` x `side` window and box at 96 units an
// inch (a unit a pixel) whose one drawing record would cost the library's
// drawing seconds to minutes.
inline testwmf::Metafile MetafileWindow(int side) {
    testwmf::Metafile m;
    m.Record(0x020C, {uint16_t(side), uint16_t(side)});  // SETWINDOWEXT
    return m.Objects(1);
}

// A polyline of `points` points drawn with a pen 16,000 units wide.
inline Bytes WidePenMetafile(uint16_t points) {
    testwmf::Metafile m = MetafileWindow(1000);
    m.Record(0x02FA, {0, 16000, 0, 0, 0});  // CREATEPENINDIRECT: solid, black
    m.Record(0x012D, {0});                  // SELECTOBJECT
    std::vector<uint16_t> line{points};
    for (int i = 0; i < points; ++i) {
        line.push_back(uint16_t(i * 37 % 1000));
        line.push_back(uint16_t(i * 91 % 1000));
    }
    m.Record(0x0325, line);  // POLYLINE
    return m.Placeable(1000, 1000, 96);
}

// `polygons` polygons of `corners` corners each across the picture, filled
// together.
inline Bytes PolyPolygonMetafile(int side, uint16_t polygons, uint16_t corners) {
    testwmf::Metafile m = MetafileWindow(side);
    m.Record(0x02FC, {0, 0xFF, 0, 0});  // CREATEBRUSHINDIRECT: solid red
    m.Record(0x012D, {0});
    std::vector<uint16_t> shapes{polygons};
    shapes.insert(shapes.end(), polygons, corners);
    for (int i = 0; i < polygons; ++i)
        for (int j = 0; j < corners; ++j) {
            shapes.push_back(uint16_t((i * 7 + j * 1301) % side));
            shapes.push_back(uint16_t((i * 11 + j * 1707) % side));
        }
    m.Record(0x0538, shapes);  // POLYPOLYGON
    return m.Placeable(int16_t(side), int16_t(side), 96);
}

// A filled pie (0x081A) or chord (0x0830) whose box reaches `reach` units
// beyond every side of a 1000-unit picture.
inline Bytes FarArcMetafile(uint16_t function, int16_t reach) {
    testwmf::Metafile m = MetafileWindow(1000);
    m.Record(0x02FC, {0, 0xFF, 0, 0});  // CREATEBRUSHINDIRECT: solid red
    m.Record(0x012D, {0});
    const uint16_t far = uint16_t(reach), near = uint16_t(-reach);
    m.Record(function, {0, far, far, 0, far, far, near, near});  // ends; bottom, right, top, left
    return m.Placeable(1000, 1000, 96);
}

// `fills` rectangles over the whole of a 1000-unit picture, filled with a
// brush of a `pattern` x `pattern` bitmap.
inline Bytes PatternFillMetafile(uint16_t fills, uint16_t pattern) {
    testwmf::Metafile m = MetafileWindow(1000);
    m.PatternBrush(pattern, pattern);
    m.Record(0x012D, {0});  // SELECTOBJECT
    for (int i = 0; i < fills; ++i)
        m.Record(0x041B, {1000, 1000, 0, 0});  // RECTANGLE bottom, right, top, left
    return m.Placeable(1000, 1000, 96);
}

// A 1000-unit picture whose clip is first narrowed to the picture when
// `narrowed`, then has `holes` holes of one unit cut in it, hole i at
// (7i, 13i) x `spread` (spread 0: the same hole again and again), then
// `fills` solid fills of the whole.
inline Bytes ClipHolesMetafile(uint16_t holes, uint16_t fills, bool narrowed, uint16_t spread) {
    testwmf::Metafile m = MetafileWindow(1000);
    m.Record(0x02FC, {0, 0xFF, 0, 0});  // CREATEBRUSHINDIRECT: solid red
    m.Record(0x012D, {0});
    if (narrowed)
        m.Record(0x0416, {1000, 1000, 0, 0});  // INTERSECTCLIPRECT bottom, right, top, left
    for (uint32_t i = 0; i < holes; ++i) {
        const uint16_t x = uint16_t(i * 7 * spread % 997), y = uint16_t(i * 13 * spread % 991);
        m.Record(0x0415, {uint16_t(y + 1), uint16_t(x + 1), y, x});  // EXCLUDECLIPRECT
    }
    for (int i = 0; i < fills; ++i)
        m.Record(0x041B, {1000, 1000, 0, 0});
    return m.Placeable(1000, 1000, 96);
}

// `count` filled shapes of `function` (a rectangle or an ellipse, or a whole
// pie or chord) in the box from (left, top) to (right, bottom) of a 1000-unit
// picture.
inline Bytes ShapesMetafile(uint16_t function, int16_t left, int16_t top, int16_t right, int16_t bottom,
                            uint16_t count) {
    testwmf::Metafile m = MetafileWindow(1000);
    m.Record(0x02FC, {0, 0xFF, 0, 0});
    m.Record(0x012D, {0});
    const std::vector<uint16_t> box{uint16_t(bottom), uint16_t(right), uint16_t(top), uint16_t(left)};
    std::vector<uint16_t> params = box;
    if (function == 0x081A || function == 0x0830)  // both ends at the top right: the whole round
        params.insert(params.begin(), {uint16_t(top), uint16_t(right), uint16_t(top), uint16_t(right)});
    for (int i = 0; i < count; ++i)
        m.Record(function, params);
    return m.Placeable(1000, 1000, 96);
}

// One line of text of `length` characters 30 units high.
inline Bytes LongTextMetafile(uint16_t length) {
    testwmf::Metafile m = MetafileWindow(1000);
    // CREATEFONTINDIRECT: height 30, weight 400, face "Arial"
    m.Record(0x02FB, {30, 0, 0, 0, 400, 0, 0, 0, 0, 0x7241, 0x6169, 0x006C});
    m.Record(0x012D, {0});
    std::vector<uint16_t> text{length};
    text.insert(text.end(), (length + 1) / 2, uint16_t('W' | 'W' << 8));
    text.push_back(10);  // y, x
    text.push_back(0);
    m.Record(0x0521, text);  // TEXTOUT
    return m.Placeable(1000, 1000, 96);
}

struct File {
    const char* harness;  // the fuzz harness whose regressions hold it
    const char* name;     // its extension chooses the loader
    Bytes bytes;
};

// A PNG chunk: length, type, data, CRC of type and data.
inline void PngChunk(Bytes& b, const char* type, const Bytes& data) {
    const uint32_t n = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(n >> shift));
    Bytes typed(type, type + 4);
    Append(typed, data);
    Append(b, typed);
    const uint32_t crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(crc >> shift));
}

// A PNG that claims width x height (8-bit samples of `colourType`) and whose
// one IDAT holds `rows` rows of zeros: a file that ends its data early.
inline Bytes ShortPng(uint32_t width, uint32_t height, uint8_t colourType, uint32_t rows) {
    const uint32_t channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    const Bytes raw(size_t(width * channels + 1) * rows, 0);
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9);
    packed.resize(packedSize);
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(uint8_t(v >> shift));
    Append(header, {8, colourType, 0, 0, 0});
    PngChunk(b, "IHDR", header);
    PngChunk(b, "IDAT", packed);
    PngChunk(b, "IEND", {});
    return b;
}

// A scan whose artist claims `count` bytes at 4 KiB: the start of a sparse
// file long enough to hold them, which takes a few KiB on disk.
inline Bytes ArtistClaimingTiff(uint32_t count) {
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(8, 8, 64);
    entries.push_back({TIFFTAG_ARTIST, TIFF_ASCII, count, {0x00, 0x10, 0x00, 0x00}});
    return testtiff::Assemble(entries, Bytes(64, 0x40));
}

// A PNG whose chunks before its picture data come `short` bytes short of
// `bound`, followed by a chunk that claims a gibibyte: with the picture's
// place counted, the head is past the bound before that chunk is met.
inline Bytes HeadNearBoundPng(size_t bound, size_t shortBy) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    PngChunk(b, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    PngChunk(b, "tEXt", Bytes(bound - shortBy - b.size() - 12, 'x'));
    PngChunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    Put16BE(b, 0x4000);  // 1 << 30
    Put16BE(b, 0);
    Append(b, {'t', 'E', 'X', 't'});
    return b;
}

// A 1 x 1 PNG whose chunk of `type` claims `claimed` bytes the file does not
// hold: right after the header (41 bytes in all), or after the picture's data.
inline Bytes HugeChunkPng(const char* type, uint32_t claimed, bool afterData = false) {
    Bytes b = ShortPng(1, 1, 2, 1);
    b.resize(b.size() - 12);  // the end chunk
    if (!afterData)
        b.resize(8 + 25);  // signature and header
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(claimed >> shift));
    Append(b, Bytes(type, type + 4));
    return b;
}

// Every hostile file, by the harness that replays it.
inline std::vector<File> All() {
    const Bytes tinyThumbnail = ProgressiveDcScans(20000, 20000, 1, 1);
    Bytes icoShortPixels = IconImageHeader(16, 32, 8);
    icoShortPixels.resize(icoShortPixels.size() + 1024 + 100, 0x11);
    Bytes deltas;
    for (int i = 0; i < 100; ++i)
        Append(deltas, {0, 2, 255, 255});  // 255 rows up and 255 pixels on per 4 bytes
    Bytes icoWrongHeader = IconImageHeader(255, 510, 8);
    icoWrongHeader.resize(icoWrongHeader.size() + 1024 + 256 + 64, 0x22);
    Bytes rowJumps;  // a run of 255 pixels, then a delta 9 rows up, to the top
    for (int i = 0; i < 20000 / 9 + 1; ++i)
        Append(rowJumps, {255, 7, 0, 2, 0, 9});
    const Bytes strip(100, 0x55);
    return {
        {"JpegFile", "dc-scans-1000-of-8000x8000.jpg", ProgressiveDcScans(8000, 8000, 1000, 1)},
        {"JpegFile", "dc-scans-5000-of-8000x8000.jpg", ProgressiveDcScans(8000, 8000, 5000, 1)},
        {"JpegFile", "progressive-20000x20000-in-one-scan.jpg", tinyThumbnail},
        {"JpegFile", "dc-scans-100-cut-short-of-1000x1000.jpg", ProgressiveDcScans(1000, 1000, 100, 100)},
        {"JpegFile", "dc-scans-600-of-64x64.jpg", ProgressiveDcScans(64, 64, 600, 8)},
        {"JpegFile", "dc-scans-20-cut-short-of-1000x1000.jpg", ProgressiveDcScans(1000, 1000, 20, 100, true)},
        {"JpegFile", "exif-thumbnail-claims-20000x20000.jpg", FlatBaseline(2048, 1536, ExifWithThumbnail(tinyThumbnail))},
        {"JpegFile", "wider-than-65500.jpg", FlatBaseline(65528, 8)},
        {"BmpFile", "rle8-end-of-bitmap-20000x20000.bmp", RunLengthBmp(20000, 20000, {0, 1})},
        {"JpegFile", "arithmetic-20000x20000-cut-short.jpg", ArithmeticJpeg(20000, 20000, false, 1, 8, false)},
        {"JpegFile", "arithmetic-progressive-20000x20000-cut-short.jpg",
         ArithmeticJpeg(20000, 20000, true, 1, 8, false)},
        // Ended properly, a few coded bytes never run out: the decoder feeds
        // zero bits after the end marker without a word.
        {"JpegFile", "arithmetic-20000x20000-ended.jpg", ArithmeticJpeg(20000, 20000, false, 1, 64, true)},
        {"JpegFile", "arithmetic-progressive-20000x20000-ended.jpg", ArithmeticJpeg(20000, 20000, true, 1, 64, true)},
        {"JpegFile", "arithmetic-rgb-20000x20000-ended.jpg", ArithmeticJpeg(20000, 20000, false, 1, 64, true, 3)},
        {"JpegFile", "arithmetic-cmyk-progressive-20000x20000-ended.jpg",
         ArithmeticJpeg(20000, 20000, true, 1, 64, true, 4)},
        {"JpegFile", "progressive-10000x10000-padded-with-comments.jpg",
         WithComments(ProgressiveDcScans(10000, 10000, 1, 1), 120000)},
        {"JpegFile", "arithmetic-dc-scans-400-of-2000x2000.jpg", ArithmeticJpeg(2000, 2000, true, 400, 1, true)},
        {"JpegFile", "arithmetic-dc-scans-400-of-8000x8000.jpg", ArithmeticJpeg(8000, 8000, true, 400, 1, true)},
        // The lossless turn reads every scan of the file as the decode would.
        {"JpegRotate", "arithmetic-dc-scans-400-of-8000x8000.jpg", ArithmeticJpeg(8000, 8000, true, 400, 1, true)},
        {"JpegRotate", "arithmetic-20000x20000-ended.jpg", ArithmeticJpeg(20000, 20000, false, 1, 64, true)},
        // A photo whose EXIF thumbnail is such a file.
        {"JpegRotate", "exif-thumbnail-arithmetic-20000x20000.jpg",
         FlatBaseline(3000, 2000, ExifWithThumbnail(ArithmeticJpeg(20000, 20000, false, 1, 64, true)))},
        {"JpegFile", "arithmetic-20000x20000-of-restart-markers.jpg", ArithmeticScanOfMarkers(20000, 20000, 50000, false)},
        {"JpegFile", "arithmetic-20000x20000-of-stuffed-bytes.jpg", ArithmeticScanOfMarkers(20000, 20000, 50000, true)},
        {"JpegRotate", "arithmetic-20000x20000-of-restart-markers.jpg",
         ArithmeticScanOfMarkers(20000, 20000, 50000, false)},
        {"BmpFile", "rle8-deltas-only-20000x20000.bmp", RunLengthBmp(20000, 20000, deltas)},
        {"BmpFile", "rle8-runs-jump-rows-20000x20000.bmp", RunLengthBmp(20000, 20000, rowJumps)},
        {"Gif", "comment-and-one-tile-20000x20000.gif", CommentAndOneTileGif(20000, 20000, 150000)},
        {"Tiff", "next-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_NEXT, 2, strip)},
        {"Tiff", "thunderscan-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_THUNDERSCAN, 4, strip)},
        {"Tiff", "lzma-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_LZMA, 8, strip)},
        {"Tiff", "zstd-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_ZSTD, 8, strip)},
        {"Tiff", "webp-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_WEBP, 8, strip)},
        {"Tiff", "pixarlog-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_PIXARLOG, 8, strip)},
        {"Tiff", "jbig-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_JBIG, 1, strip)},
        {"Tiff", "sgilog-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_SGILOG, 16, strip)},
        {"Tiff", "jpeg-13k-20000x20000.tif", CompressedTiff(20000, 20000, COMPRESSION_JPEG, 8, Bytes(13000, 0x55))},
        {"Tiff", "deflate-50k-20000x20000.tif",
         CompressedTiff(20000, 20000, COMPRESSION_ADOBE_DEFLATE, 8, Bytes(50000, 0x55))},
        {"Tiff", "packbits-20000x20000-in-one-run.tif", PackBitsTiff(20000, 20000, {0x81, 0x00, 0x81, 0x00})},
        {"RawFile", "lossless-jpeg-strip-damaged-12000x12000.dng", LosslessJpegDng(12000, 12000, {0xFF, 0xD8, 0xFF, 0xD9})},
        {"IcoFile", "pixels-cut-short.ico", Icon(icoShortPixels)},
        {"IcoFile", "header-disagrees-with-directory.ico", Icon(icoWrongHeader)},
        {"Wmf", "pen-16000-wide-along-100-points.wmf", WidePenMetafile(100)},
        {"Wmf", "polypolygon-200x30-of-4000x4000.wmf", PolyPolygonMetafile(4000, 200, 30)},
        {"Wmf", "text-of-3000-characters.wmf", LongTextMetafile(3000)},
        {"Wmf", "polypolygon-13108-triangles.wmf", PolyPolygonMetafile(400, 13108, 3)},
        {"Wmf", "pie-30000-beyond-the-picture.wmf", FarArcMetafile(0x081A, 30000)},
        {"Wmf", "chord-30000-beyond-the-picture.wmf", FarArcMetafile(0x0830, 30000)},
        {"Wmf", "pattern-brush-fills-200-of-1000x1000.wmf", PatternFillMetafile(200, 8)},
        {"Wmf", "pattern-brush-of-512x512-fills-200.wmf", PatternFillMetafile(200, 512)},
        {"Wmf", "clip-holes-20000.wmf", ClipHolesMetafile(20000, 1, false, 1)},
        {"Wmf", "clip-of-900-holes-then-50-fills.wmf", ClipHolesMetafile(900, 50, true, 1)},
        {"Wmf", "clip-hole-cut-45000-times.wmf", ClipHolesMetafile(45000, 0, true, 0)},
        {"Wmf", "rectangle-30000-beyond-the-picture.wmf", ShapesMetafile(0x041B, -30000, -30000, 30000, 30000, 1)},
        {"Wmf", "ellipse-10000-beyond-the-picture.wmf", ShapesMetafile(0x0418, -10000, -10000, 10000, 10000, 1)},
        {"Wmf", "pies-10-tall-and-thin.wmf", ShapesMetafile(0x081A, 499, -30000, 501, 30000, 10)},
        {"Png", "rgba-20000x20000-with-16-rows.png", ShortPng(20000, 20000, 6, 16)},
        {"TiffDirectory", "artist-claims-1792-mib.tif", ArtistClaimingTiff(uint32_t(1792) << 20)},
        {"PngChunks", "head-6-short-of-4-kib-then-1-gib.png", HeadNearBoundPng(4096, 6)},
        {"Png", "text-chunk-claims-2-gib.png", HugeChunkPng("tEXt", 0x7FFFFFFF)},
        {"Png", "compressed-text-chunk-claims-1-gib.png", HugeChunkPng("zTXt", 1u << 30)},
        {"Png", "international-text-chunk-claims-1-gib.png", HugeChunkPng("iTXt", 1u << 30)},
        {"Png", "calibration-chunk-claims-1-gib.png", HugeChunkPng("pCAL", 1u << 30)},
        {"Png", "scale-chunk-claims-1-gib.png", HugeChunkPng("sCAL", 1u << 30)},
        {"Png", "palette-suggestion-chunk-claims-1-gib.png", HugeChunkPng("sPLT", 1u << 30)},
    };
}

}  // namespace hostile
