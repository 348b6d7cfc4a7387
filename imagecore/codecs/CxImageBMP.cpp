#include "imagecore/codecs/CxImageBMP.h"
#include "imagecore/codecs/CxFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

const char kCxErrorBmpBitCount[] = "Invalid BMP bit count";

namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = 14;
// Run-length pictures must be written to an eighth by their runs.
constexpr uint64_t kRunLengthShare = 8;

// What one run-length pixel writes in a row: a byte, or a nibble of a 4-bit
// row; the row's count of them.
int64_t RunCellsPerRow(int64_t width, uint32_t bitCount, bool nibbles) {
    const int64_t rowBytes = (width * bitCount + 7) / 8;
    return !nibbles ? rowBytes : bitCount == 4 ? width : rowBytes * 2;
}

int32_t DpiFromPixelsPerMetre(int32_t ppm) { return int32_t(std::floor(ppm * 254.0 / 10000.0 + 0.5)); }

// The channel masks of a bit-field picture. All colour masks 0 is the plain
// layout of its bit count; any other masks read as UnpackBitFields reads
// them (overlapping ones each take their bits, a gap reads as 0 bits), as
// other readers do: no layout is refused.
struct BmpMasks {
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// The masks follow the first 40 bytes of the information header, inside
// the longer ones; alpha has its own from a 56-byte header on, or with the
// compression that names four masks. Bits beyond the pixel's never show.
// The stream is left where it was.
BmpMasks ReadMasks(CxFile* file, int64_t infoStart, uint32_t headerSize, uint32_t bitCount, bool alphaMask) {
    const int64_t here = file->Tell();
    uint8_t raw[16] = {};
    if (SeekAbsolute(file, infoStart + kInfoHeaderSize))
        file->Read(raw, 1, alphaMask || headerSize >= kInfoHeaderSize + 16 ? 16 : 12);
    SeekAbsolute(file, here);
    const uint32_t word = bitCount == 16 ? 0xFFFF : 0xFFFFFFFF;
    return BmpMasks{GetLE32(raw) & word, GetLE32(raw + 4) & word, GetLE32(raw + 8) & word, GetLE32(raw + 12) & word};
}

// The compressions each bit count is read with: the plain layout; runs up
// to 8 bits; masks, with or without alpha, at 16 and 32 bits.
bool CompressionReadable(uint32_t bitCount, uint32_t compression) {
    if (compression == BI_RGB)
        return true;
    if (bitCount <= 8)
        return compression == BI_RLE8 || compression == BI_RLE4;
    return (bitCount == 16 || bitCount == 32) && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool CxImageBMP::ReadInfoHeader(CxFile* file, BITMAPINFOHEADER& bi) {
    uint8_t raw[kInfoHeaderSize] = {};
    size_t got = file->Read(raw, 1, sizeof raw);
    if (got >= 12 && GetLE32(raw) == 12) {
        // The old header: 16-bit width, height, planes and bit count.
        bi = BITMAPINFOHEADER{};
        bi.biSize = 12;
        bi.biWidth = GetLE16(raw + 4);
        bi.biHeight = GetLE16(raw + 6);
        bi.biPlanes = GetLE16(raw + 8);
        bi.biBitCount = GetLE16(raw + 10);
        file->Seek(-int32_t(got - 12), 1);  // stand right after the 12 bytes
    } else if (const uint32_t size = got >= 4 ? GetLE32(raw) : 0; size > 12 && size < sizeof raw && got >= size) {
        // A short OS/2 2.x header: the fields it leaves out are 0 (no
        // compression), and its palette follows it.
        std::memset(raw + size, 0, sizeof raw - size);
        std::memcpy(&bi, raw, sizeof raw);
        file->Seek(-int32_t(got - size), 1);
    } else {
        if (got < sizeof raw)
            return false;
        std::memcpy(&bi, raw, sizeof raw);
    }
    if (bi.biSizeImage == 0) {
        uint64_t rowBytes = ((uint64_t(bi.biBitCount) * uint64_t(std::abs(int64_t(bi.biWidth))) + 31) / 32) * 4;
        uint64_t size = rowBytes * uint64_t(std::abs(int64_t(bi.biHeight)));
        bi.biSizeImage = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
    }
    if (bi.biClrUsed == 0 && bi.biBitCount <= 8)
        bi.biClrUsed = 1u << bi.biBitCount;
    return true;
}

bool CxImageBMP::Decode(CxFile* file) {
    if (!file) {
        SetError("Null stream");
        return false;
    }
    return RunCodecBody(*this, [&] {
        const int64_t start = file->Tell();
        uint8_t fileHeader[kFileHeaderSize];
        if (start < 0 || file->Read(fileHeader, sizeof fileHeader, 1) != 1)
            throw "Not a BMP";
        uint32_t pixelOffset = GetLE32(fileHeader + 10);
        int64_t infoStart = start + kFileHeaderSize;
        if (GetLE16(fileHeader) != kBmpType) {
            // A headerless DIB: the information header comes first.
            pixelOffset = 0;
            infoStart = start;
            SeekAbsolute(file, start);
        }

        BITMAPINFOHEADER bi;
        if (!ReadInfoHeader(file, bi))
            throw "Error reading BMP info";
        const uint32_t compression = bi.biCompression;
        const uint32_t bitCount = bi.biBitCount;
        const bool oldHeader = bi.biSize == 12;
        const uint32_t headerSize = bi.biSize;
        bi.biSize = kInfoHeaderSize;
        const bool alphaMask = compression == BI_ALPHABITFIELDS;
        const bool bitFields = (bitCount == 16 || bitCount == 32) && (compression == BI_BITFIELDS || alphaMask);
        const BmpMasks masks = bitFields ? ReadMasks(file, infoStart, headerSize, bitCount, alphaMask) : BmpMasks{};
        const int64_t width = bi.biWidth;
        int64_t height = bi.biHeight;
        const bool topDown = height < 0;
        if (topDown)
            height = -height;

        // A bit count the format does not define (0 among them) has no pixels
        // to read: refused, never an empty picture reported as loaded.
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
            throw kCxErrorBmpBitCount;
        // A compression this bit count is not read with would give wrong
        // colours reported as a whole picture: refused, with the reason.
        if (!CompressionReadable(bitCount, compression)) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "BMP compression %u is not supported at %u bits per pixel",
                          compression, bitCount);
            SetError(reason);
            return false;
        }
        // The header's size is checked before anything is allocated or read,
        // and so are rows read as they lie against the bytes left (the palette
        // among them). Run-length data writes at most 255 pixels with a 2-byte
        // run (deltas and ends of line write none): a picture of which its
        // bytes could not write an eighth is refused likewise.
        const bool runLength = bitCount <= 8 && (compression == BI_RLE8 || compression == BI_RLE4);
        // Rows as they lie stream to the row sink one at a time; run-length
        // pictures decode whole within its cap.
        CxRowSink* const sink = info.rowSink;
        const bool streams = sink && !runLength;
        if (!CheckDecodeSize(width, height, streams))
            return false;
        const uint64_t rowBytes = (uint64_t(bitCount) * uint64_t(width) + 31) / 32 * 4 * uint64_t(height);
        const int64_t dataBytes = int64_t(file->Size()) - file->Tell();
        if (!runLength && !CheckDataFills(rowBytes, dataBytes))
            return false;
        constexpr int64_t kRunCellsPerByte = (255 + 1) / 2;
        const uint64_t runCells = uint64_t(RunCellsPerRow(width, bitCount, compression == BI_RLE4)) * uint64_t(height);
        if (runLength &&
            !CheckDataFills(runCells, std::max<int64_t>(dataBytes, 0) * kRunCellsPerByte, kRunLengthShare))
            return false;
        if (!streams && !WholeFitsRowSink(width, height, 1))
            return false;
        uint32_t bits = (bitCount == 16 || bitCount == 32) ? 24 : bitCount;
        if (!Allocate(width, streams ? 1 : height, bits, CXIMAGE_FORMAT_BMP) ||
            (masks.alpha && !CreateAlphaPlane()))
            throw "Can't allocate memory";
        SetDpiX(DpiFromPixelsPerMetre(bi.biXPelsPerMeter));
        SetDpiY(DpiFromPixelsPerMetre(bi.biYPelsPerMeter));
        if (Cancelled())
            throw "Cancelled";

        // Longer headers (V4, V5) are followed by their palette, not after 40 bytes.
        if (!oldHeader && headerSize > kInfoHeaderSize)
            SeekAbsolute(file, infoStart + headerSize);
        if (uint32_t colours = ColorsUsed()) {
            CxRgbQuad* palette = PaletteTable();
            if (oldHeader) {
                uint8_t triplets[256 * 3];
                size_t n = file->Read(triplets, 3, colours);
                for (size_t i = 0; i < n; ++i)
                    palette[i] = CxRgbQuad{triplets[3 * i], triplets[3 * i + 1], triplets[3 * i + 2], 0};
            } else {
                file->Read(palette, sizeof(CxRgbQuad), colours);
            }
        }
        if (Cancelled())
            throw "Cancelled";
        // A pixel offset beyond what the stream can reach reads no pixels,
        // like a file that ends early.
        bool havePixels = true;
        // A file shorter than its header promises decodes with the rest
        // black, and says so.
        const auto noteShort = [&] {
            MarkDamaged("Premature end of BMP file");
        };
        const auto readAll = [&](void* into, size_t count) {
            if (file->Read(into, 1, count) != count)
                noteShort();
        };
        if (pixelOffset)
            havePixels = SeekAbsolute(file, start + pixelOffset);

        // Never more than the rows hold, whatever the file's size field says.
        uint8_t* rows = info.pixelRows;
        const uint64_t allocated = uint64_t(info.effWidth) * uint64_t(height);
        // A headerless DIB with a 40-byte header has its pixels right after the masks.
        if (bitFields && !pixelOffset && headerSize <= kInfoHeaderSize)
            SeekAbsolute(file, infoStart + kInfoHeaderSize + (alphaMask ? 16 : 12));
        if (streams) {
            if (!sink->Begin(int32_t(width), int32_t(height)))
                throw "Cancelled";
            // The bytes the whole decode reads, a row at a time; what the file
            // lacks stays zero.
            const size_t stride = bitCount == 32   ? size_t(width) * 4
                                  : bitCount == 16 ? size_t((width + 1) / 2) * 4
                                                   : info.effWidth;
            uint64_t left = bitCount <= 8 || bitCount == 24 ? std::min<uint64_t>(bi.biSizeImage, allocated)
                                                            : uint64_t(stride) * uint64_t(height);
            std::unique_ptr<uint8_t[]> packed(bitCount == 32 ? new uint8_t[stride] : nullptr);
            uint8_t* const into = bitCount == 32 ? packed.get() : rows;
            for (int64_t i = 0; i < height; ++i) {
                if (Cancelled())
                    throw "Cancelled";
                const size_t want = size_t(std::min<uint64_t>(stride, left));
                left -= want;
                const size_t got = havePixels && want ? file->Read(into, 1, want) : 0;
                havePixels = havePixels && got == want;
                std::memset(into + got, 0, stride - got);
                if (got != want)
                    noteShort();
                if (bitCount == 16 || bitCount == 32)
                    UnpackBitFields(into, masks.red, masks.green, masks.blue, bitCount, masks.alpha);
                if (!sink->TakeRow(*this, 0, int32_t(topDown ? i : height - 1 - i)))
                    throw "Cancelled";
            }
            return true;
        }
        switch (bitCount) {
        case 1:
        case 4:
        case 8:
            if (compression == BI_RGB) {
                if (havePixels)
                    readAll(rows, size_t(std::min<uint64_t>(bi.biSizeImage, allocated)));
            } else if (compression == BI_RLE8 || compression == BI_RLE4) {
                // An end of bitmap with most rows untouched, data that ends
                // before an eighth of them, or runs that wrote fewer than an
                // eighth of the pixels (deltas skip the rest) is no picture of
                // this size.
                bool endCode = false;
                int64_t written = 0;
                const int64_t reached =
                    havePixels ? DecodeRunLength(file, compression == BI_RLE4, &endCode, &written) : 0;
                const uint64_t rowSize = rowBytes / uint64_t(height);
                if (!CheckDataFills(rowBytes, reached * int64_t(rowSize), endCode ? 2 : 8) ||
                    !CheckDataFills(runCells, written, kRunLengthShare))
                    return false;
            }
            break;
        case 16: {
            uint64_t bytes = uint64_t((width + 1) / 2) * uint64_t(height) * 4;
            if (havePixels)
                readAll(rows, size_t(std::min(bytes, allocated)));
            UnpackBitFields(rows, masks.red, masks.green, masks.blue, 16, masks.alpha);
            break;
        }
        case 24:
            if (havePixels)
                readAll(rows, size_t(std::min<uint64_t>(bi.biSizeImage, allocated)));
            break;
        case 32: {
            size_t bytes = size_t(width) * size_t(height) * 4;
            std::unique_ptr<uint8_t, FreeDeleter> packed(static_cast<uint8_t*>(std::calloc(bytes, 1)));
            if (!packed)
                throw "can't allocate memory";
            if (havePixels)
                readAll(packed.get(), bytes);
            UnpackBitFields(packed.get(), masks.red, masks.green, masks.blue, 32, masks.alpha);
            break;
        }
        default:
            break;  // no pixel data for other bit counts
        }
        if (Cancelled())
            throw "Cancelled";

        if (topDown && !FlipVertical())
            throw "Can't allocate memory";
        return FeedRowSink();
    });
}

// Run-length 8 and 4: counted runs and absolute runs of bytes or of 4-bit
// pixels (high nibble first), with end-of-line, end-of-bitmap and delta codes.
// Pixels outside the rows are dropped. A run's nibbles alternate from its own
// first pixel, whatever the pixel's column, so that runs of odd length decode
// as other writers mean them.
int64_t CxImageBMP::DecodeRunLength(CxFile* file, bool nibbles, bool* endCode, int64_t* written) {
    const int64_t limit = RunCellsPerRow(header.biWidth, header.biBitCount, nibbles);
    const int64_t rowCount = header.biHeight;
    int64_t x = 0, y = 0;
    *written = 0;
    auto put = [&](int value, int i) {
        if (y < rowCount && x < limit) {
            ++*written;
            if (!nibbles) {
                Row(int32_t(y))[x] = uint8_t(value);
            } else {
                int nibble = (i & 1) ? (value & 0x0F) : (value >> 4);
                uint8_t& b = Row(int32_t(y))[x >> 1];
                b = (x & 1) ? uint8_t((b & 0xF0) | nibble) : uint8_t((b & 0x0F) | (nibble << 4));
            }
        }
        ++x;
    };
    *endCode = false;
    auto reached = [&] { return std::min(rowCount, y + (x > 0 ? 1 : 0)); };
    for (;;) {
        int count = file->GetC();
        if (count < 0)
            return reached();
        if (count > 0) {
            int value = file->GetC();
            if (value < 0)
                return reached();
            for (int i = 0; i < count; ++i)
                put(value, i);
            continue;
        }
        int code = file->GetC();
        switch (code) {
        case -1: return reached();
        case 1:
            *endCode = true;
            return reached();
        case 0:
            x = 0;
            ++y;
            break;
        case 2: {
            int dx = file->GetC();
            int dy = file->GetC();
            if (dx < 0 || dy < 0)
                return reached();
            x += dx;
            y += dy;
            break;
        }
        default: {
            int value = 0;
            for (int i = 0; i < code; ++i) {
                if (!nibbles || (i & 1) == 0) {
                    value = file->GetC();
                    if (value < 0)
                        return reached();
                }
                put(value, i);
            }
            int bytes = nibbles ? (code + 1) / 2 : code;
            if (bytes & 1)
                file->GetC();  // runs end on a 16-bit boundary
            break;
        }
        }
    }
}

bool CxImageBMP::Encode(CxFile* file) {
    if (!file || !pixelBlock) {
        SetError(file ? "Empty image" : "Null stream");
        return false;
    }
    std::memcpy(pixelBlock, &header, sizeof header);
    const uint32_t total = TotalSize();
    uint8_t fileHeader[kFileHeaderSize] = {};
    PutLE16(fileHeader, kBmpType);
    PutLE32(fileHeader + 2, total + kFileHeaderSize);
    PutLE32(fileHeader + 10, kFileHeaderSize + header.biSize + PaletteBytes());
    if (file->Write(fileHeader, sizeof fileHeader, 1) != 1 || file->Write(pixelBlock, total, 1) != 1) {
        SetError("Can't write BMP file");
        return false;
    }
    return true;
}

bool CxImageBMP::EncodeRows(CxFile* file, CxRowSource& rows) {
    if (!file || rows.width == 0 || rows.height == 0) {
        SetError(file ? "Empty image" : "Null stream");
        return false;
    }
    // The header and sizes Encode writes for the 24-bit image of the rows.
    if (!SetGeometry(rows.width, rows.height, 24, CXIMAGE_FORMAT_BMP)) {
        SetError("Can't allocate memory");
        return false;
    }
    const uint32_t total = TotalSize();
    uint8_t fileHeader[kFileHeaderSize] = {};
    PutLE16(fileHeader, kBmpType);
    PutLE32(fileHeader + 2, total + kFileHeaderSize);
    PutLE32(fileHeader + 10, kFileHeaderSize + header.biSize);
    if (file->Write(fileHeader, sizeof fileHeader, 1) != 1 || file->Write(&header, sizeof header, 1) != 1) {
        SetError("Can't write BMP file");
        return false;
    }
    // The file holds the rows bottom-up and they come top-down: a band of them
    // is laid out in the file's order and written where it belongs.
    const size_t rowBytes = info.effWidth;
    const uint32_t h = rows.height, w = rows.width;
    const uint32_t bandRows = uint32_t(std::clamp<size_t>((size_t(4) << 20) / rowBytes, 1, h));
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[size_t(bandRows) * rowBytes]());
    if (!band) {
        SetError("Can't allocate memory");
        return false;
    }
    const int64_t firstRow = kFileHeaderSize + int64_t(header.biSize);
    for (uint32_t top = 0; top < h; top += bandRows) {
        const uint32_t n = std::min(bandRows, h - top);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* in = rows.NextRow();
            if (!in) {
                SetError(kCxErrorRowsFailed);
                return false;
            }
            uint8_t* out = band.get() + size_t(n - 1 - k) * rowBytes;
            for (uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
        // The band's bottom row is file row h - top - n.
        if (!SeekAbsolute(file, firstRow + int64_t(h - top - n) * int64_t(rowBytes)) ||
            file->Write(band.get(), rowBytes * n, 1) != 1) {
            SetError("Can't write BMP file");
            return false;
        }
    }
    return true;
}
