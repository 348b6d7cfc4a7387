// Records and codes shared by the codec image object and its format classes.
#pragma once

#include "platform/ByteOrder.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// The pixel block and the BMP and icon records are stored and written as they
// lie in memory, which is the files' little-endian order only on such a host.
static_assert(std::endian::native == std::endian::little, "codec records assume a little-endian host");

// Format codes of the codec layer (not the file-type codes of the image-file glue).
enum CxImageFormat : int32_t {
    CXIMAGE_FORMAT_UNKNOWN = -1,
    CXIMAGE_FORMAT_BMP = 0,
    CXIMAGE_FORMAT_GIF = 1,
    CXIMAGE_FORMAT_JPG = 2,
    CXIMAGE_FORMAT_PNG = 3,
    CXIMAGE_FORMAT_ICO = 4,
    CXIMAGE_FORMAT_TIF = 5,
    CXIMAGE_FORMAT_TGA = 6,
    CXIMAGE_FORMAT_PCX = 7,
    CXIMAGE_FORMAT_WBMP = 8,
    CXIMAGE_FORMAT_WMF = 9,
};
constexpr int32_t kCxImageFormatCount = 10;

// The device-independent bitmap's information header, as stored in files.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // files: negative means rows top-down
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
constexpr uint32_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;  // bit fields with an alpha mask after the colour ones

// A palette entry or colour: blue, green, red, reserved (alpha where a
// palette carries it).
struct CxRgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(CxRgbQuad) == 4);

// Colour as 0x00BBGGRR (red in the low byte) to a palette entry.
inline CxRgbQuad ColorToEntry(uint32_t colour) {
    return CxRgbQuad{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0};
}

// Little-endian fields of byte records, by the names the codecs use.
using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;
