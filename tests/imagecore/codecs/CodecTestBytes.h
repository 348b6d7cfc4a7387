// Test helpers: little-endian byte builders for hand-made codec fixtures, a
// decode of bytes held in memory, and a private temporary folder.
#pragma once

#include "support/TempFolder.h"

#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

struct Bytes {
    std::vector<uint8_t> v;

    Bytes& u8(std::initializer_list<int> list) {
        for (int b : list)
            v.push_back(uint8_t(b));
        return *this;
    }
    Bytes& u16(uint32_t x) { return u8({int(x & 0xFF), int((x >> 8) & 0xFF)}); }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes& fill(size_t n, int b) {
        v.insert(v.end(), n, uint8_t(b));
        return *this;
    }
    size_t size() const { return v.size(); }
};

// "BM", file size, reserved, pixel offset.
inline Bytes& BmpFileHeader(Bytes& b, uint32_t fileSize, uint32_t pixelOffset) {
    return b.u16(0x4D42).u32(fileSize).u32(0).u32(pixelOffset);
}

// A 40-byte information header.
inline Bytes& BmpInfoHeader(Bytes& b, int32_t w, int32_t h, int bits, uint32_t compression,
                            uint32_t imageSize = 0, uint32_t coloursUsed = 0, uint32_t size = 40) {
    return b.u32(size).u32(uint32_t(w)).u32(uint32_t(h)).u16(1).u16(uint32_t(bits)).u32(compression)
        .u32(imageSize).u32(2835).u32(2835).u32(coloursUsed).u32(0);
}

inline bool DecodeBytes(CxImage& image, const std::vector<uint8_t>& bytes, int32_t format) {
    CxMemFile stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    return image.DecodeAs(&stream, format);
}

// Encodes into an owned memory stream and returns the bytes.
inline std::vector<uint8_t> EncodeBytes(CxImage& image, int32_t format, bool* ok = nullptr) {
    CxMemFile stream;
    stream.Open();
    bool done = image.EncodeAs(&stream, format);
    if (ok)
        *ok = done;
    uint8_t* data = stream.GetBuffer(false);
    return std::vector<uint8_t>(data, data + (stream.Size() > 0 ? stream.Size() : 0));
}

inline void ExpectBgr(const CxRgbQuad& c, int b, int g, int r) {
    EXPECT_EQ(c.blue, b);
    EXPECT_EQ(c.green, g);
    EXPECT_EQ(c.red, r);
}

// Colour and alpha of the pixel x, y counted from the top row.
inline CxRgbQuad TopColour(const CxImage& image, int x, int y) {
    return image.PixelColorAt(x, image.Height() - 1 - y);
}
inline int TopAlpha(const CxImage& image, int x, int y) { return image.AlphaAt(x, image.Height() - 1 - y); }
