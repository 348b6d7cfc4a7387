// PNG and TIFF pictures made and read with libpng and libtiff directly, so a
// test meets files that no code of ours wrote, and checks ours with a reader
// that is not ours.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testpngtiff {

// Writes one small fixed RGB picture as a PNG or a TIFF file and looks at what such files hold.
// Both writers fill their rows from one pixel formula, and the TIFF check computes that formula
// again instead of keeping a reference picture, so size and formula are shared by all three. PNG
// bytes are examined without a decoder, by walking the chunks in memory.
constexpr uint32_t kPicW = 9, kPicH = 7;

// The sum wraps modulo 256: the last sample, x 8, y 6, c 2, gives 232 + 66 + 140 = 438, stored as
// 182.
inline uint8_t PixelByte(uint32_t x, uint32_t y, uint32_t c) {
    return uint8_t(x * 29 + y * 11 + c * 70);
}

inline bool WritePng(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handler given, libpng reports a later failure by jumping back here, so this
    // one branch cleans up for every step below. The null tests come first because png_jmpbuf
    // needs a live struct.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kPicW, kPicH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(kPicW * 3);
    for (uint32_t y = 0; y < kPicH; ++y) {
        for (uint32_t x = 0; x < kPicW; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                row[x * 3 + c] = PixelByte(x, y, c);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write.
    return std::fclose(f) == 0;
}

// The concatenated data of every chunk of a type.
inline std::vector<uint8_t> PngChunks(const std::vector<uint8_t>& png, const char* type) {
    std::vector<uint8_t> out;
    // Skips the 8-byte signature, which is not checked.
    size_t at = 8;
    // A chunk costs 12 bytes besides its data: length, type and CRC, 4 each. An IHDR of 13 data
    // bytes thus moves the position from 8 to 33.
    while (at + 12 <= png.size()) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        // A chunk cut short ends the walk; what was gathered before it is still returned.
        if (at + 12 + length > png.size())
            break;
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            out.insert(out.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    return out;
}

inline bool WriteTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kPicW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kPicH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Seven rows at 3 per strip make strips of 3, 3 and 1 rows, so the file has several strips and
    // a short last one.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "libtiff fixture");
    bool ok = true;
    std::vector<uint8_t> row(kPicW * 3);
    for (uint32_t y = 0; y < kPicH; ++y) {
        for (uint32_t x = 0; x < kPicW; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                row[x * 3 + c] = PixelByte(x, y, c);
        ok &= TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// The handlers are global to libtiff and are not put back here, so the silence outlasts the call.
inline void SilenceLibtiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// True when libtiff reads the file's first picture with the fixture's pixels.
inline bool TiffPixelsIntact(const std::string& path) {
    SilenceLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The scanline size is tested before any read because libtiff fills a whole scanline: 27 bytes
    // fit the row below, while 16-bit samples would need 54.
    bool ok = w == kPicW && h == kPicH && TIFFScanlineSize(tif) == tmsize_t(kPicW * 3);
    std::vector<uint8_t> row(kPicW * 3);
    for (uint32_t y = 0; ok && y < kPicH; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
        for (uint32_t x = 0; ok && x < kPicW; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ok &= row[x * 3 + c] == PixelByte(x, y, c);
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace testpngtiff
