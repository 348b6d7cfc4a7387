#include "imagecore/codecs/CxImageWBMP.h"
#include "imagecore/codecs/CxFile.h"

#include <vector>

namespace {

constexpr int32_t kMaxSavedSide = 255;

// A multi-byte integer: seven bits per byte, most significant group first,
// bit 7 set on every byte but the last. -1 at the end of the stream or when
// the value outgrows 31 bits.
int64_t ReadMultiByte(CxFile* file) {
    int64_t value = 0;
    for (int i = 0; i < 5; ++i) {
        int32_t c = file->GetC();
        if (c < 0)
            return -1;
        value = (value << 7) | (c & 0x7F);
        if (!(c & 0x80))
            return value <= INT32_MAX ? value : -1;
    }
    return -1;
}

// Sides up to 255 take one or two bytes.
void PutMultiByte(std::vector<uint8_t>& out, uint32_t value) {
    if (value >= 0x80)
        out.push_back(uint8_t(0x80 | (value >> 7)));
    out.push_back(uint8_t(value & 0x7F));
}

}  // namespace

bool CxImageWBMP::Decode(CxFile* file) {
    if (!file)
        return false;
    return RunCodecBody(*this, [&] {
        const int64_t type = ReadMultiByte(file);
        const int32_t fixedHeader = file->GetC();
        if (type < 0 || fixedHeader < 0)
            throw "Not a WBMP";
        if (type != 0)
            throw "Unsupported WBMP type";
        const int64_t width = ReadMultiByte(file);
        const int64_t height = ReadMultiByte(file);
        if (width < 0 || height < 0)
            throw "Not a WBMP";
        if (width == 0 || height == 0)
            throw "Corrupted WBMP";
        const size_t rowBytes = size_t((width + 7) / 8);
        if (!CheckDecodeSize(width, height) ||
            !CheckDataFills(uint64_t(rowBytes) * uint64_t(height), int64_t(file->Size()) - file->Tell()))
            return false;
        if (!Allocate(width, height, 1, CXIMAGE_FORMAT_WBMP))
            throw "WBMP Create failed";
        SetGreyPalette();
        // Rows of a short file stay black.
        for (int64_t y = height - 1; y >= 0; --y)
            if (file->Read(Row(int32_t(y)), 1, rowBytes) != rowBytes)
                break;
        return true;
    });
}

bool CxImageWBMP::Encode(CxFile* file) {
    if (!file)
        return false;
    if (!pixelBlock || Bits() != 1 || Width() > kMaxSavedSide || Height() > kMaxSavedSide) {
        SetError("Can't save this image as WBMP");
        return false;
    }
    // The file's 1 is white: a palette whose entry 1 is the darker one is
    // written with its indices inverted.
    const CxRgbQuad zero = PaletteEntryAt(0), one = PaletteEntryAt(1);
    const bool invert = CompareLuminance(&zero, &one) > 0;
    std::vector<uint8_t> out = {0, 0};
    PutMultiByte(out, uint32_t(Width()));
    PutMultiByte(out, uint32_t(Height()));
    const size_t rowBytes = size_t((Width() + 7) / 8);
    for (int32_t y = Height() - 1; y >= 0; --y) {
        const uint8_t* row = Row(y);
        for (size_t i = 0; i < rowBytes; ++i)
            out.push_back(invert ? uint8_t(~row[i]) : row[i]);
    }
    if (file->Write(out.data(), out.size(), 1) != 1) {
        SetError("Can't write WBMP file");
        return false;
    }
    return true;
}
