#include "imagecore/codecs/CxImageTGA.h"
#include "imagecore/codecs/CxFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

struct TgaHeader {
    uint8_t idLength;
    uint8_t mapType;
    uint8_t imageType;
    uint16_t mapFirst;
    uint16_t mapLength;
    uint8_t mapEntryBits;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;  // bits 0-3 alpha bits, bit 4 right to left, bit 5 top to bottom
};

namespace {

constexpr size_t kTgaHeaderSize = 18;

TgaHeader ParseHeader(const uint8_t* h) {
    return TgaHeader{h[0], h[1], h[2], GetLE16(h + 3), GetLE16(h + 5), h[7],
                     GetLE16(h + 12), GetLE16(h + 14), h[16], h[17]};
}

uint32_t BytesPerPixel(uint32_t depth) { return (depth + 7) / 8; }

// Grey pictures of 16 bits: a grey byte, then alpha.
bool Grey(const TgaHeader& tga) { return (tga.imageType == 3 || tga.imageType == 11) && tga.pixelDepth == 16; }

// Stored row of file row y: bottom-up files are the usual case.
int32_t StoredRow(const TgaHeader& tga, int32_t y, int32_t height) { return (tga.descriptor & 0x20) ? height - 1 - y : y; }

bool KnownDepth(uint32_t depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }

// A 5-5-5 word: each channel keeps its five bits at the top of its byte.
CxRgbQuad FromWord(uint32_t w) {
    return CxRgbQuad{uint8_t((w & 31) << 3), uint8_t((w >> 2) & 0xF8), uint8_t((w >> 7) & 0xF8), 0};
}

// One colour map entry of 15, 16, 24 or 32 bits; other sizes give black.
// The fourth byte of a 32-bit entry is its alpha; the others are opaque.
CxRgbQuad MapEntry(const uint8_t* p, uint32_t bits) {
    if (bits == 15 || bits == 16)
        return FromWord(GetLE16(p));
    if (bits == 24)
        return CxRgbQuad{p[0], p[1], p[2], 0};
    if (bits == 32)
        return CxRgbQuad{p[0], p[1], p[2], p[3]};
    return CxRgbQuad{0, 0, 0, 0};
}

void TgaWrite(CxFile* file, const void* data, size_t bytes) {
    if (bytes && file->Write(data, bytes, 1) != 1)
        throw "Can't write TGA file";
}

}  // namespace

bool CxImageTGA::Decode(CxFile* file) {
    if (!file)
        return false;
    return RunCodecBody(*this, [&] {
        uint8_t raw[kTgaHeaderSize];
        if (file->Read(raw, 1, sizeof raw) != sizeof raw)
            throw "Not a TGA";
        const TgaHeader tga = ParseHeader(raw);
        if (tga.idLength && !file->Seek(tga.idLength, 1))
            throw "corrupted TGA";
        // Pixels of other depths would leave a picture nothing was read into.
        if (!KnownDepth(tga.pixelDepth))
            throw "Unknown TGA pixel depth";
        if (!CheckDecodeSize(tga.width, tga.height))
            return false;
        // 16-bit grey is a grey byte and an alpha byte; rows of 24 bits carry
        // the alpha plane where a palette image would not.
        if (!Allocate(tga.width, tga.height, tga.pixelDepth, CXIMAGE_FORMAT_TGA))
            throw "TGA Create failed";
        // A 16-bit file with no alpha bits in its descriptor is opaque.
        const bool alpha = tga.pixelDepth == 32 || (tga.pixelDepth == 16 && (tga.descriptor & 0x0F) != 0);
        if (alpha && !CreateAlphaPlane())
            throw "TGA Create failed";
        if (Cancelled())
            throw "Cancelled";

        if (tga.mapType != 0) {
            // Entries in the file's own size, the first for index mapFirst;
            // those past the 256 of the palette are dropped.
            const uint32_t entryBytes = BytesPerPixel(tga.mapEntryBits);
            std::vector<uint8_t> map(size_t(tga.mapLength) * entryBytes);
            if (!map.empty() && file->Read(map.data(), 1, map.size()) != map.size())
                throw "corrupted TGA";
            const uint32_t first = std::min<uint32_t>(tga.mapFirst, ColorsUsed());
            const uint32_t n = entryBytes ? std::min<uint32_t>(tga.mapLength, ColorsUsed() - first) : 0;
            // With 32-bit entries each index carries its own alpha; the
            // indices the map does not give stay opaque.
            if (tga.mapEntryBits == 32 && (tga.imageType == 1 || tga.imageType == 9) && ColorsUsed()) {
                info.paletteAlpha = true;
                for (uint32_t i = 0; i < ColorsUsed(); ++i) {
                    CxRgbQuad c = PaletteEntryAt(i);
                    c.reserved = 255;
                    PutPaletteEntry(i, c);
                }
            }
            for (uint32_t i = 0; i < n; ++i)
                PutPaletteEntry(first + i, MapEntry(&map[size_t(i) * entryBytes], tga.mapEntryBits));
        }
        if (tga.imageType == 3 || tga.imageType == 11)
            SetGreyPalette();
        if (tga.imageType == 0 || (tga.imageType >= 4 && tga.imageType <= 8) || tga.imageType > 11)
            throw "Unknown TGA image type";
        const bool rle = tga.imageType >= 9;

        const int32_t height = Height();
        if (rle)
            ExpandRle(tga, file);
        for (int32_t y = 0; y < height && !rle; ++y) {
            if (Cancelled())
                throw "Cancelled";
            if (file->Eof())
                throw "corrupted TGA";
            ExpandRawRow(tga, file, Width(), StoredRow(tga, y, height), 0);
        }
        if ((tga.descriptor & 0x10) && !MirrorHorizontal())
            throw "Can't allocate memory";
        return true;
    });
}

// One pixel value as it lies in the file, stored at x of row y.
void CxImageTGA::PutPixel(const TgaHeader& tga, const uint8_t* p, int32_t x, int32_t y) {
    uint8_t* row = Row(y);
    switch (tga.pixelDepth) {
    case 8:
        row[x] = p[0];
        break;
    case 15:
    case 16: {
        if (Grey(tga)) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = p[0];
            PutAlpha(x, y, p[1]);
            break;
        }
        const uint32_t w = GetLE16(p);
        const CxRgbQuad c = FromWord(w);
        row[3 * x] = c.blue;
        row[3 * x + 1] = c.green;
        row[3 * x + 2] = c.red;
        PutAlpha(x, y, (w & 0x8000) ? 128 : 0);
        break;
    }
    case 24:
    case 32:
        row[3 * x] = p[0];
        row[3 * x + 1] = p[1];
        row[3 * x + 2] = p[2];
        if (tga.pixelDepth == 32)
            PutAlpha(x, y, p[3]);
        break;
    default:
        break;  // refused by Decode
    }
}

// `count` pixels from column x0; pixels past the row's end are read and dropped.
void CxImageTGA::ExpandRawRow(const TgaHeader& tga, CxFile* file, int32_t count, int32_t y, int32_t x0) {
    const uint32_t bpp = BytesPerPixel(tga.pixelDepth);
    std::vector<uint8_t> bytes(size_t(count) * bpp, 0);
    file->Read(bytes.data(), 1, bytes.size());
    const int32_t end = std::min(Width(), x0 + count);
    for (int32_t x = x0; x < end; ++x)
        PutPixel(tga, &bytes[size_t(x - x0) * bpp], x, y);
}

// Packets run on across the ends of rows, as writers emit them; the last
// pixel of the picture ends a packet, whose extra pixels are read and
// dropped. The data may end within the last row.
void CxImageTGA::ExpandRle(const TgaHeader& tga, CxFile* file) {
    const uint32_t bpp = BytesPerPixel(tga.pixelDepth);
    const int32_t width = Width(), height = Height();
    int32_t x = 0, y = 0;
    const auto put = [&](const uint8_t* value) {
        if (y < height)
            PutPixel(tga, value, x, StoredRow(tga, y, height));
        if (++x == width) {
            x = 0;
            ++y;
        }
    };
    std::vector<uint8_t> bytes;
    while (y < height) {
        if (x == 0) {
            if (Cancelled())
                throw "Cancelled";
            if (file->Eof())
                throw "corrupted TGA";
        }
        const int32_t h = file->GetC();
        const int32_t n = (h & 0x7F) + 1;
        if (h >= 0 && !(h & 0x80)) {
            bytes.assign(size_t(n) * bpp, 0);
            file->Read(bytes.data(), 1, bytes.size());
            for (int32_t i = 0; i < n; ++i)
                put(&bytes[size_t(i) * bpp]);
            continue;
        }
        uint8_t value[4] = {};
        if (h < 0 || file->Read(value, 1, bpp) != bpp) {
            if (y < height - 1)
                throw "corrupted TGA";
            return;
        }
        for (int32_t i = 0; i < n; ++i)
            put(value);
    }
}

bool CxImageTGA::Encode(CxFile* file) {
    if (!file || !pixelBlock)
        return false;
    if (Bits() < 8) {
        SetError("Bit depth must be 8 or 24");
        return false;
    }
    if (Width() > 0xFFFF || Height() > 0xFFFF) {
        SetError("Image too large for TGA");
        return false;
    }
    return RunCodecBody(*this, [&] {
        const bool palette = Bits() == 8;
        const bool withAlpha = !palette && alphaPlane;
        uint8_t h[kTgaHeaderSize] = {};
        h[1] = palette ? 1 : 0;
        h[2] = palette ? 1 : 2;
        PutLE16(h + 5, palette ? 256 : 0);
        h[7] = palette ? 24 : 0;
        PutLE16(h + 12, uint16_t(Width()));
        PutLE16(h + 14, uint16_t(Height()));
        h[16] = withAlpha ? 32 : uint8_t(Bits());
        // Eight alpha bits declared, so that readers keep the alpha.
        h[17] = withAlpha ? 8 : 0;
        TgaWrite(file, h, sizeof h);
        if (palette) {
            uint8_t map[256 * 3];
            for (uint32_t i = 0; i < 256; ++i) {
                const CxRgbQuad c = PaletteEntryAt(i);
                map[3 * i] = c.blue;
                map[3 * i + 1] = c.green;
                map[3 * i + 2] = c.red;
            }
            TgaWrite(file, map, sizeof map);
        }
        const size_t w = size_t(Width());
        std::vector<uint8_t> out(w * 4);
        for (int32_t y = 0; y < Height(); ++y) {
            const uint8_t* row = Row(y);
            if (!withAlpha) {
                TgaWrite(file, row, w * (Bits() / 8));
                continue;
            }
            const uint8_t* a = alphaPlane + size_t(y) * w;
            for (size_t x = 0; x < w; ++x) {
                out[4 * x] = row[3 * x];
                out[4 * x + 1] = row[3 * x + 1];
                out[4 * x + 2] = row[3 * x + 2];
                out[4 * x + 3] = uint8_t(a[x] * info.alphaMax / 255);
            }
            TgaWrite(file, out.data(), out.size());
        }
        return true;
    });
}
