// Clipboard bitmap blocks and BMP files made from a picture, for the DIB
// reader's tests, its fuzz seeds and its benchmark: 24 or 32 bits, bottom-up
// or top-down, a 40-byte, V4 or V5 header, colour masks after a short header
// or inside a long one, with or without the image size. Nothing here depends
// on the test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/ByteOrder.h"

namespace testdib {

struct DibShape {
    uint16_t bits = 24;
    uint32_t headerSize = 40;  // 40, 108 (V4) or 124 (V5)
    uint32_t compression = 0;  // 0 plain, 3 colour masks
    bool topDown = false;
    bool withImageSize = false;
    uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF;  // with compression 3
    size_t gap = 0;                  // junk bytes between the header (and masks) and the pixels
    size_t trailing = 0;             // junk bytes after the pixels
};

inline int MaskByte(uint32_t mask) {
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i))
            return i;
    return -1;
}

inline size_t Stride(const DibShape& s, uint32_t width) {
    return s.bits == 24 ? (size_t(width) * 3 + 3) & ~size_t(3) : size_t(width) * 4;
}

// The block of `picture` (B, G, R, A). With 32 bits the alpha goes into the
// byte no mask names; junk bytes are 0xA5.
inline std::vector<uint8_t> MakeDib(const Bitmap32& picture, const DibShape& s) {
    const bool masks = s.compression == 3;
    const size_t maskBytes = masks && s.headerSize == 40 ? 12 : 0;
    const size_t stride = Stride(s, picture.width);
    const size_t pixelBytes = stride * picture.height;
    const size_t start = s.headerSize + maskBytes + s.gap;
    std::vector<uint8_t> block(start + pixelBytes + s.trailing, 0);
    for (size_t i = 0; i < s.gap; ++i)
        block[start - 1 - i] = 0xA5;
    for (size_t i = 0; i < s.trailing; ++i)
        block[start + pixelBytes + i] = 0xA5;
    uint8_t* h = block.data();
    plat::PutLE32(h, s.headerSize);
    plat::PutLE32(h + 4, picture.width);
    plat::PutLE32(h + 8, s.topDown ? uint32_t(-int32_t(picture.height)) : picture.height);
    plat::PutLE16(h + 12, 1);
    plat::PutLE16(h + 14, s.bits);
    plat::PutLE32(h + 16, s.compression);
    plat::PutLE32(h + 20, s.withImageSize ? uint32_t(pixelBytes) : 0);
    if (masks) {
        plat::PutLE32(h + 40, s.red);
        plat::PutLE32(h + 44, s.green);
        plat::PutLE32(h + 48, s.blue);
    }
    int at[3] = {0, 1, 2};  // B, G, R
    int alphaAt = 3;
    if (masks && MaskByte(s.red) >= 0 && MaskByte(s.green) >= 0 && MaskByte(s.blue) >= 0) {
        at[0] = MaskByte(s.blue), at[1] = MaskByte(s.green), at[2] = MaskByte(s.red);
        alphaAt = 6 - at[0] - at[1] - at[2];
    }
    const size_t bytes = s.bits / 8;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint32_t stored = s.topDown ? y : picture.height - 1 - y;
        uint8_t* row = block.data() + start + stride * stored;
        const uint8_t* src = picture.pixels + size_t(y) * picture.width * 4;
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t* p = row + x * bytes;
            for (int c = 0; c < 3; ++c)
                p[at[c]] = src[4 * x + c];
            if (bytes == 4 && alphaAt >= 0 && alphaAt < 4)
                p[alphaAt] = src[4 * x + 3];
        }
    }
    return block;
}

// A BMP file: the 14-byte file header, then the block, its pixels at the
// offset the block's own layout gives.
inline std::vector<uint8_t> MakeBmpFile(const Bitmap32& picture, const DibShape& s) {
    const std::vector<uint8_t> block = MakeDib(picture, s);
    const size_t maskBytes = s.compression == 3 && s.headerSize == 40 ? 12 : 0;
    std::vector<uint8_t> file(14 + block.size());
    file[0] = 'B';
    file[1] = 'M';
    plat::PutLE32(file.data() + 2, uint32_t(file.size()));
    plat::PutLE32(file.data() + 10, uint32_t(14 + s.headerSize + maskBytes + s.gap));
    std::copy(block.begin(), block.end(), file.begin() + 14);
    return file;
}

// A w x h picture whose neighbouring pixels differ, alpha from `alpha(x, y)`.
template <typename Alpha>
inline bool MakePicture(Bitmap32* picture, uint32_t w, uint32_t h, Alpha alpha) {
    if (!picture->Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = picture->pixels + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 40 + y * 7 + 1);
            p[1] = uint8_t(x * 13 + y * 50 + 2);
            p[2] = uint8_t(x * 3 + y * 90 + 3);
            p[3] = alpha(x, y);
        }
    return true;
}

// The reader's regressions: a 1x1 24-bit block (and BMP file) that ends
// right after its three pixel bytes, as the last row needs no padding; a
// reader that takes a fourth byte reads past it.
inline std::vector<uint8_t> OnePixelWithoutPadding(bool asBmpFile) {
    std::vector<uint8_t> bytes{40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
    bytes.resize(40, 0);
    bytes.insert(bytes.end(), {0x30, 0x60, 0xA0});
    if (!asBmpFile)
        return bytes;
    std::vector<uint8_t> file{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    plat::PutLE32(file.data() + 2, uint32_t(file.size() + bytes.size()));
    file.insert(file.end(), bytes.begin(), bytes.end());
    return file;
}

}  // namespace testdib
