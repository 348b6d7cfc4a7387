/*
 * Reads one icon out of an icon file into the image, and writes the image as a file holding a
 * single icon. Both directions share one layout: a 6-byte directory, 16-byte entries, then per
 * icon an info header, the palette, the colour rows and a 1-bit mask. Decode follows the chosen
 * entry to its header, fills the rows and folds the mask into the alpha plane. Encode computes all
 * sizes first, since the entry that states them goes out ahead of the data, and then writes
 * strictly in sequence without seeking.
 */
#include "imagecore/codecs/CxImageICO.h"
#include "imagecore/codecs/CxFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kDirectorySize = 6;
constexpr uint32_t kEntrySize = 16;

// Mask rows hold one bit a pixel and are padded to 4 bytes: a width of 32 takes 4 bytes, 33 takes
// 8.
uint32_t MaskRowBytes(int32_t width) { return ((uint32_t(width) + 31) / 32) * 4; }

// Zero bytes count as success, so an image without a palette can pass its empty table here. A
// failed write throws a text, which ends the codec body.
void IcoWrite(CxFile* file, const void* data, size_t bytes) {
    if (bytes && file->Write(data, bytes, 1) != 1)
        throw "Can't write icon file";
}

}  // namespace

bool CxImageICO::Decode(CxFile* file) {
    if (!file) {
        SetError("Null stream");
        return false;
    }
    return RunCodecBody(*this, [&] {
        // Offsets in the directory count from where the stream stands now, not from its beginning,
        // so an icon can sit inside a larger stream.
        const int64_t start = file->Tell();
        uint8_t directory[kDirectorySize];
        if (start < 0 || file->Read(directory, sizeof directory, 1) != 1 || GetLE16(directory) != 0 ||
            GetLE16(directory + 2) != 1)
            throw "Not an icon file";
        const uint32_t count = GetLE16(directory + 4);
        info.frameCount = int32_t(count);
        std::vector<uint8_t> entries(size_t(count) * kEntrySize);
        // Only entries read whole count. A directory cut short still gives the icons before the
        // cut, while a count of 0 makes any frameIndex fail below.
        size_t entriesRead = count ? file->Read(entries.data(), kEntrySize, count) : 0;
        if (info.frameIndex < 0 || uint32_t(info.frameIndex) >= entriesRead)
            throw "Icon not found";

        const uint8_t* entry = entries.data() + size_t(info.frameIndex) * kEntrySize;
        const int32_t width = entry[0], height = entry[1];
        const uint32_t colourCount = entry[2];
        const uint32_t entryBits = GetLE16(entry + 6);
        const uint32_t imageOffset = GetLE32(entry + 12);
        if (!CheckDecodeSize(width, height))
            return false;

        // The image's own header must describe the picture the directory
        // names (its height counts the mask rows too, or not), in a depth of
        // the format; a directory that names no depth takes the header's.
        BITMAPINFOHEADER bi{};
        if (!SeekAbsolute(file, start + int64_t(imageOffset)) || file->Read(&bi, sizeof bi, 1) != 1 ||
            bi.biSize != kInfoHeaderSize || bi.biWidth != width ||
            (bi.biHeight != 2 * height && bi.biHeight != height))
            throw "Corrupted icon";
        // A colour count in the entry outranks its bit field: 16 colours give depth 4 whatever
        // entryBits says. With a count of 0, entryBits of 24 gives 24 and 8 gives 8.
        uint32_t depth;
        if (colourCount == 0 && entryBits == 0)
            depth = bi.biBitCount;
        else if (colourCount == 0)
            depth = entryBits >= 9 ? entryBits : 8;
        else if (colourCount <= 2)
            depth = 1;
        else if (colourCount <= 16)
            depth = 4;
        else
            depth = 8;
        if (bi.biBitCount != depth ||
            (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32))
            throw "Corrupted icon";

        if (!Allocate(width, height, depth, CXIMAGE_FORMAT_ICO))
            throw "Can't allocate memory";
        if (uint32_t colours = ColorsUsed())
            if (file->Read(PaletteTable(), sizeof(CxRgbQuad), colours) != colours)
                throw "Corrupted icon";

        const size_t w = size_t(width), h = size_t(height);
        // Pixels of 32 bits are split: three bytes go to the 24-bit row, the fourth to the alpha
        // plane. Such rows need no padding, being multiples of 4 bytes already.
        if (depth > 24) {
            std::vector<uint8_t> packed(w * h * 4);
            if (file->Read(packed.data(), 1, packed.size()) != packed.size())
                throw "Corrupted icon";
            if (!alphaPlane && !CreateAlphaPlane())
                throw "Can't allocate memory";
            for (size_t y = 0; y < h; ++y) {
                uint8_t* row = Row(int32_t(y));
                for (size_t x = 0; x < w; ++x) {
                    const uint8_t* p = &packed[(y * w + x) * 4];
                    row[3 * x] = p[0];
                    row[3 * x + 1] = p[1];
                    row[3 * x + 2] = p[2];
                    alphaPlane[y * w + x] = p[3];
                }
            }
        } else if (file->Read(info.pixelRows, 1, header.biSizeImage) != header.biSizeImage) {
            throw "Corrupted icon";
        }

        // The transparency rows: a set bit makes its pixel transparent. Rows
        // missing at the end of the file leave their pixels opaque.
        const uint32_t maskRow = MaskRowBytes(width);
        std::vector<uint8_t> mask(size_t(maskRow) * h, 0);
        file->Read(mask.data(), 1, mask.size());
        // Remembers whether the plane exists only for the mask. One filled from 32-bit pixels must
        // survive even when the mask marks nothing.
        const bool created = alphaPlane == nullptr;
        if (created) {
            if (!CreateAlphaPlane())
                throw "Can't allocate memory";
            FillAlphaOpaque();
        }
        bool anyTransparent = false;
        // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. A set bit overrides
        // the alpha a 32-bit pixel brought along.
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                if ((mask[y * maskRow + x / 8] >> (7 - x % 8)) & 1) {
                    alphaPlane[y * w + x] = 0;
                    anyTransparent = true;
                }
        if (created && !anyTransparent)
            DeleteAlphaPlane();
        return true;
    });
}

bool CxImageICO::Encode(CxFile* file) {
    if (!file || !pixelBlock) {
        SetError(file ? "Empty image" : "Null stream");
        return false;
    }
    const int32_t width = Width(), height = Height();
    // The entry has one byte for each side, so 256 would be stored as 0.
    if (width > 255 || height > 255) {
        SetError("Can't save this image as icon");
        return false;
    }
    if (!PaletteTable() && Bits() <= 8) {
        SetError("Can't save this image as icon");
        return false;
    }
    return RunCodecBody(*this, [&] {
        // Palette images keep their indices even with an alpha plane; of that plane only the fully
        // transparent pixels survive, through the mask.
        const bool as32 = alphaPlane && !ColorsUsed();
        const uint16_t bitCount = as32 ? 32 : uint16_t(Bits());
        const size_t w = size_t(width), h = size_t(height);
        const uint32_t colourBytes = as32 ? uint32_t(w * h * 4) : header.biSizeImage;
        const uint32_t maskRow = MaskRowBytes(width);

        uint8_t directory[kDirectorySize + kEntrySize] = {};
        PutLE16(directory + 2, 1);
        PutLE16(directory + 4, 1);
        uint8_t* entry = directory + kDirectorySize;
        entry[0] = uint8_t(width);
        entry[1] = uint8_t(height);
        // 256 colours wrap to 0 in this byte; Decode then finds depth 8 from the bit count written
        // next.
        entry[2] = uint8_t(header.biClrUsed);
        PutLE16(entry + 6, bitCount);
        // Everything after the directory: a 32 x 32 icon of 256 colours takes 1024 + 1024 + 32 * 4
        // + 40 = 2216 bytes.
        PutLE32(entry + 8, colourBytes + PaletteBytes() + uint32_t(h) * maskRow + kInfoHeaderSize);
        PutLE32(entry + 12, kDirectorySize + kEntrySize);
        IcoWrite(file, directory, sizeof directory);

        BITMAPINFOHEADER bi{};
        bi.biSize = kInfoHeaderSize;
        bi.biWidth = width;
        // The height counts colour and mask rows together, one of the two forms Decode accepts.
        bi.biHeight = height * 2;
        bi.biPlanes = 1;
        bi.biBitCount = bitCount;
        bi.biSizeImage = colourBytes;
        IcoWrite(file, &bi, sizeof bi);
        IcoWrite(file, PaletteTable(), PaletteBytes());

        if (as32) {
            std::vector<uint8_t> row(w * 4);
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* src = Row(int32_t(y));
                for (size_t x = 0; x < w; ++x) {
                    row[4 * x] = src[3 * x];
                    row[4 * x + 1] = src[3 * x + 1];
                    row[4 * x + 2] = src[3 * x + 2];
                    row[4 * x + 3] = alphaPlane[y * w + x];
                }
                IcoWrite(file, row.data(), row.size());
            }
        } else {
            IcoWrite(file, info.pixelRows, header.biSizeImage);
        }

        // Transparency is matched by colour, not by index, so every pixel that shares the
        // transparent colour is masked out.
        const CxRgbQuad transparent = TransparentColorOf();
        const bool paletteAlpha = info.paletteAlpha && ColorsUsed();
        std::vector<uint8_t> mask(maskRow);
        for (int32_t y = 0; y < height; ++y) {
            // The buffer serves all rows and bits are only ever set in it, so the previous row's
            // must go first.
            std::fill(mask.begin(), mask.end(), 0);
            for (int32_t x = 0; x < width; ++x) {
                CxRgbQuad c = PixelColorAt(x, y);
                bool clear = (alphaPlane && AlphaAt(x, y) == 0) || (paletteAlpha && c.reserved == 0) ||
                             (info.transparentIndex != -1 && c.blue == transparent.blue &&
                              c.green == transparent.green && c.red == transparent.red);
                if (clear)
                    mask[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            IcoWrite(file, mask.data(), mask.size());
        }
        return true;
    });
}
