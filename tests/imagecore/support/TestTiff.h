// TIFF fixtures: pages written by libtiff itself (any photometric, depth,
// orientation, strip or tile layout, several pages), and files assembled tag
// by tag for the malformed cases libtiff refuses to write. Shared by the
// tests and the fuzz seed generator, so nothing here depends on the test
// framework.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testtiff {

struct Page {
    uint32_t width = 4, height = 3;
    uint16_t samples = 1, bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t orientation = 0;                // 0: no tag
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sampleFormat = 0;               // 0: no tag
    int faxMode = -1;                        // the fax encoder's mode (FAXMODE_NOEOL...); -1: its default
    int zipQuality = 0;                      // deflate's level; 0: the library's default
    uint32_t rowsPerStrip = 0;               // 0: the library's default
    uint32_t tileSide = 0;                   // tiled when not 0 (a multiple of 16)
    std::vector<uint16_t> colourMap;         // red, green and blue arrays of 2^bits each
    std::vector<uint16_t> extraSamples;
    float xResolution = 0, yResolution = 0;  // 0: no tags
    std::vector<uint8_t> rows;               // file rows top-down; 16-bit samples in host order
};

inline size_t RowBytes(const Page& p) { return (size_t(p.width) * p.samples * p.bits + 7) / 8; }

namespace detail {
inline bool WriteTiles(TIFF* tif, const Page& p) {
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    const size_t pixelBytes = size_t(p.samples) * p.bits / 8, rowBytes = RowBytes(p);
    for (uint32_t ty = 0; ty < p.height; ty += p.tileSide)
        for (uint32_t tx = 0; tx < p.width; tx += p.tileSide) {
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t y = ty; y < std::min(ty + p.tileSide, p.height); ++y)
                for (uint32_t x = tx; x < std::min(tx + p.tileSide, p.width); ++x)
                    std::memcpy(tile.data() + ((y - ty) * size_t(p.tileSide) + (x - tx)) * pixelBytes,
                                p.rows.data() + y * rowBytes + x * pixelBytes, pixelBytes);
            if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                return false;
        }
    return true;
}

inline bool WritePage(TIFF* tif, const Page& p) {
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.orientation)
        ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.sampleFormat)
        ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    if (p.faxMode >= 0)
        ok = ok && TIFFSetField(tif, TIFFTAG_FAXMODE, p.faxMode);
    if (p.zipQuality)
        ok = ok && TIFFSetField(tif, TIFFTAG_ZIPQUALITY, p.zipQuality);
    if (!p.extraSamples.empty())
        ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
    if (!p.colourMap.empty()) {
        const size_t n = size_t(1) << p.bits;
        ok = ok && p.colourMap.size() == 3 * n &&
             TIFFSetField(tif, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + n,
                          p.colourMap.data() + 2 * n);
    }
    if (p.xResolution > 0)
        ok = ok && TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(p.xResolution)) &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(p.yResolution)) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!ok || p.rows.size() < RowBytes(p) * p.height)
        return false;
    if (p.tileSide) {
        ok = TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileSide) && TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileSide);
        return ok && WriteTiles(tif, p) && TIFFWriteDirectory(tif);
    }
    if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : TIFFDefaultStripSize(tif, 0)))
        return false;
    std::vector<uint8_t> line(RowBytes(p));
    for (uint32_t y = 0; y < p.height; ++y) {
        std::memcpy(line.data(), p.rows.data() + y * line.size(), line.size());
        if (TIFFWriteScanline(tif, line.data(), y, 0) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}
}  // namespace detail

inline bool Write(const std::string& path, const std::vector<Page>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const Page& p : pages)
        ok = ok && detail::WritePage(tif, p);
    TIFFClose(tif);
    return ok;
}

// The raw strips or tiles of every page, as libtiff reads them, in order:
// what a rewrite of the metadata must leave as it was. Empty when the file
// cannot be read.
inline std::vector<uint8_t> RawPictureData(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    std::vector<uint8_t> data;
    bool ok = true;
    do {
        const bool tiled = TIFFIsTiled(tif);
        const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (uint32_t i = 0; ok && i < count; ++i) {
            std::vector<uint8_t> block(size_t(TIFFGetStrileByteCount(tif, i)));
            const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, block.data(), tmsize_t(block.size()))
                                       : TIFFReadRawStrip(tif, i, block.data(), tmsize_t(block.size()));
            ok = got == tmsize_t(block.size());
            data.insert(data.end(), block.begin(), block.end());
        }
    } while (ok && TIFFReadDirectory(tif));
    TIFFClose(tif);
    return ok ? data : std::vector<uint8_t>();
}

// --- files assembled tag by tag, little-endian ---------------------------------

// The pixel data of an assembled file starts at this offset.
constexpr uint32_t kRawDataOffset = 8;

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // little-endian, count items of the type
};

inline Entry Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
    Entry e{tag, TIFF_SHORT, uint32_t(values.size()), {}};
    for (uint16_t v : values)
        e.value.insert(e.value.end(), {uint8_t(v), uint8_t(v >> 8)});
    return e;
}
inline Entry Short(uint16_t tag, uint16_t v) { return Shorts(tag, {v}); }

inline Entry Longs(uint16_t tag, const std::vector<uint32_t>& values) {
    Entry e{tag, TIFF_LONG, uint32_t(values.size()), {}};
    for (uint32_t v : values)
        e.value.insert(e.value.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    return e;
}
inline Entry Long(uint16_t tag, uint32_t v) { return Longs(tag, {v}); }

// Replaces the entry of the same tag, or adds it.
inline void SetEntry(std::vector<Entry>& entries, const Entry& e) {
    for (Entry& x : entries)
        if (x.tag == e.tag) {
            x = e;
            return;
        }
    entries.push_back(e);
}

// A text with its zero byte.
inline Entry Ascii(uint16_t tag, const std::string& text) {
    return Entry{tag, TIFF_ASCII, uint32_t(text.size() + 1), std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1)};
}

namespace detail {
// Appends the directory (entries sorted by tag) and the values that do not
// fit in an entry, and points the header at it.
inline void PutDirectory(std::vector<uint8_t>& out, std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (out.size() & 1)
        out.push_back(0);
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        put16(b, at, v & 0xFFFF);
        put16(b, at + 2, v >> 16);
    };
    const size_t ifd = out.size();
    put32(out, 4, uint32_t(ifd));
    out.resize(ifd + 2 + entries.size() * 12 + 4, 0);
    put16(out, ifd, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t at = ifd + 2 + i * 12;
        put16(out, at, e.tag);
        put16(out, at + 2, e.type);
        put32(out, at + 4, e.count);
        if (e.value.size() <= 4) {
            std::copy(e.value.begin(), e.value.end(), out.begin() + long(at + 8));
        } else {
            const size_t where = out.size();
            put32(out, at + 8, uint32_t(where));
            out.insert(out.end(), e.value.begin(), e.value.end());
            if (out.size() & 1)
                out.push_back(0);
        }
    }
}
}  // namespace detail

// Header, the pixel data at kRawDataOffset, then the directory (entries
// sorted by tag) and the values that do not fit in an entry.
inline std::vector<uint8_t> Assemble(std::vector<Entry> entries, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out{'I', 'I', 42, 0, 0, 0, 0, 0};
    out.insert(out.end(), data.begin(), data.end());
    detail::PutDirectory(out, std::move(entries));
    return out;
}

// The directory (its values after it) right after the header, then the
// pixel data of one strip, as scanners and converters lay a file out; the
// strip's offset is set to where the data lands.
inline std::vector<uint8_t> AssembleDirectoryFirst(std::vector<Entry> entries, const std::vector<uint8_t>& data) {
    SetEntry(entries, Long(TIFFTAG_STRIPOFFSETS, 0));
    std::vector<uint8_t> out{'I', 'I', 42, 0, 0, 0, 0, 0};
    detail::PutDirectory(out, entries);
    SetEntry(entries, Long(TIFFTAG_STRIPOFFSETS, uint32_t(out.size())));
    out.assign({'I', 'I', 42, 0, 0, 0, 0, 0});
    detail::PutDirectory(out, entries);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The one page of a file libtiff wrote (strips or tiles, any compression),
// laid out again with its directory before the pixel data, as many writers
// do: cut short, such a file keeps its directory and loses pixels only.
// Empty when the file cannot be read.
inline std::vector<uint8_t> DirectoryFirst(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    uint16_t bits = 8, samples = 1, photometric = 0, compression = COMPRESSION_NONE, predictor = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
    const bool tiled = TIFFIsTiled(tif);
    std::vector<Entry> entries = {Long(TIFFTAG_IMAGEWIDTH, width), Long(TIFFTAG_IMAGELENGTH, height),
                                  Shorts(TIFFTAG_BITSPERSAMPLE, std::vector<uint16_t>(samples, bits)),
                                  Short(TIFFTAG_COMPRESSION, compression), Short(TIFFTAG_PHOTOMETRIC, photometric),
                                  Short(TIFFTAG_SAMPLESPERPIXEL, samples)};
    if (predictor != 1)
        entries.push_back(Short(TIFFTAG_PREDICTOR, predictor));
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        entries.push_back(Long(TIFFTAG_TILEWIDTH, tileWidth));
        entries.push_back(Long(TIFFTAG_TILELENGTH, tileLength));
    } else {
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        entries.push_back(Long(TIFFTAG_ROWSPERSTRIP, rowsPerStrip));
    }
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<uint8_t> data;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> block(size_t(TIFFGetStrileByteCount(tif, i)));
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, block.data(), tmsize_t(block.size()))
                                   : TIFFReadRawStrip(tif, i, block.data(), tmsize_t(block.size()));
        if (got != tmsize_t(block.size())) {
            TIFFClose(tif);
            return {};
        }
        data.insert(data.end(), block.begin(), block.end());
        sizes.push_back(uint32_t(block.size()));
    }
    TIFFClose(tif);
    const uint16_t offsetsTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    entries.push_back(Longs(tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, sizes));
    // The directory's size does not depend on the offsets' values: a first
    // layout finds where the data starts.
    entries.push_back(Longs(offsetsTag, std::vector<uint32_t>(count, 0)));
    std::vector<uint8_t> out{'I', 'I', 42, 0, 0, 0, 0, 0};
    detail::PutDirectory(out, entries);
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0, at = uint32_t(out.size()); i < count; at += sizes[i++])
        offsets.push_back(at);
    entries.back() = Longs(offsetsTag, offsets);
    out.assign({'I', 'I', 42, 0, 0, 0, 0, 0});
    detail::PutDirectory(out, entries);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The usual tags of one strip of 8-bit grey pixels at kRawDataOffset.
inline std::vector<Entry> GreyEntries(uint32_t width, uint32_t height, uint32_t dataBytes) {
    return {Long(TIFFTAG_IMAGEWIDTH, width),      Long(TIFFTAG_IMAGELENGTH, height),
            Short(TIFFTAG_BITSPERSAMPLE, 8),      Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE),
            Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK),
            Long(TIFFTAG_STRIPOFFSETS, kRawDataOffset), Short(TIFFTAG_SAMPLESPERPIXEL, 1),
            Long(TIFFTAG_ROWSPERSTRIP, height),   Long(TIFFTAG_STRIPBYTECOUNTS, dataBytes)};
}

// A scan as scanners and converters leave it: one strip of 8-bit grey, its
// artist and description in its first directory, the directory after the
// pixels or before them.
inline std::vector<uint8_t> ScanWithArtist(bool directoryFirst, const std::string& artist = "Old Artist Name",
                                           const std::string& description = "Old scanner description") {
    constexpr uint32_t width = 24, height = 16;
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + i / 5);
    std::vector<Entry> entries = GreyEntries(width, height, uint32_t(pixels.size()));
    entries.push_back(Ascii(TIFFTAG_ARTIST, artist));
    entries.push_back(Ascii(TIFFTAG_IMAGEDESCRIPTION, description));
    return directoryFirst ? AssembleDirectoryFirst(entries, pixels) : Assemble(entries, pixels);
}

// An uncompressed 8-bit RGB page in one strip whose rows are a hole in the
// file: no byte of them is written (sparse on disk), every pixel is black.
inline bool WriteSparseRgb(const std::string& path, uint32_t width, uint32_t height) {
    constexpr uint32_t kDataOffset = 4096;
    const uint64_t rows = uint64_t(width) * height * 3;
    if (rows > UINT32_MAX)
        return false;
    const std::vector<uint8_t> head = Assemble(
        {Long(TIFFTAG_IMAGEWIDTH, width), Long(TIFFTAG_IMAGELENGTH, height), Shorts(TIFFTAG_BITSPERSAMPLE, {8, 8, 8}),
         Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE), Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB),
         Long(TIFFTAG_STRIPOFFSETS, kDataOffset), Short(TIFFTAG_SAMPLESPERPIXEL, 3), Long(TIFFTAG_ROWSPERSTRIP, height),
         Long(TIFFTAG_STRIPBYTECOUNTS, uint32_t(rows))},
        {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = head.size() <= kDataOffset && std::fwrite(head.data(), 1, head.size(), f) == head.size();
    return std::fclose(f) == 0 && written && truncate(path.c_str(), off_t(kDataOffset + rows)) == 0;
}

}  // namespace testtiff
