// BMP files written byte by byte here (not by our encoder), each checked by
// hand against the pixels it must give.
#include "imagecore/codecs/CxImageBMP.h"
#include "CodecTestBytes.h"
#include "imagecore/codecs/IndependentRead.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <string>
#include <vector>

namespace cx_imagebmp_test {

namespace {

// Palette indices of each row, bottom row first.
using IndexRows = std::vector<std::vector<int>>;

void ExpectIndices(const CxImage& image, const IndexRows& rows) {
    ASSERT_EQ(image.Height(), int32_t(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(image.Width(), int32_t(rows[y].size()));
        for (size_t x = 0; x < rows[y].size(); ++x)
            EXPECT_EQ(image.PixelIndexAt(int32_t(x), int32_t(y)), rows[y][x]) << "pixel " << x << "," << y;
    }
}

// Run-length 8, 5 x 3: coded runs, an absolute run with its pad byte, a
// delta, end of line, a run past the row's end, end of bitmap.
Bytes Rle8File() {
    Bytes b;
    BmpFileHeader(b, 0, 66);
    BmpInfoHeader(b, 5, 3, 8, BI_RLE8, 0, 3);
    b.u8({0, 0, 0, 0}).u8({0, 0, 255, 0}).u8({255, 0, 0, 0});
    b.u8({3, 1, 2, 2, 0, 0});                          // 1 1 1 2 2
    b.u8({0, 3, 2, 1, 2, 0, 0, 2, 1, 0, 1, 1, 0, 0});  // 2 1 2 _ 1
    b.u8({7, 2, 0, 1});                                // 2 2 2 2 2 (two dropped)
    return b;
}

// Run-length 4, 6 x 3: a coded run of odd length followed by a run that
// starts at an odd pixel with its own high nibble, absolute runs with and
// without pad byte, a delta.
Bytes Rle4File() {
    Bytes b;
    BmpFileHeader(b, 0, 118);
    BmpInfoHeader(b, 6, 3, 4, BI_RLE4, 0, 16);
    for (int i = 0; i < 16; ++i)
        b.u8({i * 16, i * 16, i * 16, 0});
    b.u8({5, 0x12, 1, 0x34, 0, 0});                                // 1 2 1 2 1 3
    b.u8({0, 5, 0xAB, 0xCD, 0xE0, 0, 1, 0xF0, 0, 0});              // A B C D E F
    b.u8({0, 3, 0x12, 0x30, 0, 2, 2, 0, 1, 0x90, 0, 1});           // 1 2 3 _ _ 9
    return b;
}

// The old 12-byte header: 1 bit, 3 x 2, palette of 3-byte entries; 40 bytes in all.
Bytes OldHeaderFile() {
    Bytes b;
    BmpFileHeader(b, 40, 32);
    b.u32(12).u16(3).u16(2).u16(1).u16(1);
    b.u8({10, 20, 30}).u8({200, 100, 50});
    b.u8({0xA0, 0, 0, 0}).u8({0x40, 0, 0, 0});
    return b;
}

// 16 bits, 5-6-5 bit fields after the 40-byte header, 2 x 2.
Bytes BitFields565File() {
    Bytes b;
    BmpFileHeader(b, 74, 66);
    BmpInfoHeader(b, 2, 2, 16, BI_BITFIELDS);
    b.u32(0xF800).u32(0x07E0).u32(0x001F);
    b.u16(0xF800).u16(0x07E0).u16(0x001F).u16(0xFFFF);
    return b;
}

// The same inside a V4 header (108 bytes): the masks sit at byte 40 of it.
Bytes BitFields565V4File() {
    Bytes b;
    BmpFileHeader(b, 130, 122);
    BmpInfoHeader(b, 2, 2, 16, BI_BITFIELDS, 0, 0, 108);
    b.u32(0xF800).u32(0x07E0).u32(0x001F).u32(0);
    b.fill(108 - 56, 0x55);
    b.u16(0xF800).u16(0x07E0).u16(0x001F).u16(0xFFFF);
    return b;
}

// 24 bits, negative height: the first stored row is the top one.
Bytes TopDownFile() {
    Bytes b;
    BmpFileHeader(b, 70, 54);
    BmpInfoHeader(b, 2, -2, 24, BI_RGB);
    b.u8({1, 2, 3, 4, 5, 6, 0, 0}).u8({7, 8, 9, 10, 11, 12, 0, 0});
    return b;
}

// A V5 header (124 bytes) whose palette follows the whole header.
Bytes V5PaletteFile() {
    Bytes b;
    BmpFileHeader(b, 150, 146);
    BmpInfoHeader(b, 2, 1, 8, BI_RGB, 0, 2, 124);
    b.fill(124 - 40, 0x55);  // colour-space fields: not a palette
    b.u8({0, 0, 0, 0}).u8({9, 8, 7, 0});
    b.u8({1, 0, 0, 0});
    return b;
}

TEST(CxImageBMP, RunLength8) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, Rle8File().v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
    ExpectIndices(image, {{1, 1, 1, 2, 2}, {2, 1, 2, 0, 1}, {2, 2, 2, 2, 2}});
    ExpectBgr(image.PixelColorAt(0, 0), 0, 0, 255);
    ExpectBgr(image.PixelColorAt(0, 2), 255, 0, 0);
}

TEST(CxImageBMP, RunLength4) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, Rle4File().v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
    EXPECT_EQ(image.Bits(), 4u);
    ExpectIndices(image, {{1, 2, 1, 2, 1, 3}, {10, 11, 12, 13, 14, 15}, {1, 2, 3, 0, 0, 9}});
}

TEST(CxImageBMP, OldHeader) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, OldHeaderFile().v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
    EXPECT_EQ(image.Bits(), 1u);
    ExpectIndices(image, {{1, 0, 1}, {0, 1, 0}});
    ExpectBgr(image.PixelColorAt(0, 0), 200, 100, 50);
    ExpectBgr(image.PixelColorAt(1, 0), 10, 20, 30);
    EXPECT_EQ(image.PaletteEntryAt(1).reserved, 0);
}

TEST(CxImageBMP, BitFields) {
    for (const Bytes& file : {BitFields565File(), BitFields565V4File()}) {
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, file.v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
        EXPECT_EQ(image.Bits(), 24u);
        ExpectBgr(image.PixelColorAt(0, 0), 0, 0, 248);
        ExpectBgr(image.PixelColorAt(1, 0), 0, 252, 0);
        ExpectBgr(image.PixelColorAt(0, 1), 248, 0, 0);
        ExpectBgr(image.PixelColorAt(1, 1), 248, 252, 248);
    }
    // Without bit fields 16 bits are 5-5-5.
    Bytes b;
    BmpFileHeader(b, 58, 54);
    BmpInfoHeader(b, 1, 1, 16, BI_RGB);
    b.u16(0x7FFF).u16(0);
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    ExpectBgr(image.PixelColorAt(0, 0), 248, 248, 248);
}

// The file size field set from the bytes, as ImageMagick wants it.
Bytes& WithFileSize(Bytes& b) {
    for (int i = 0; i < 4; ++i)
        b.v[size_t(2 + i)] = uint8_t(b.size() >> (8 * i));
    return b;
}

// A bit-field picture of 16 or 32 bits, 3 x 2 pixels given bottom row first,
// its masks after a 40-byte header or inside a longer one (alpha from 56 bytes
// on, or after a 40-byte header with the compression that names four masks).
Bytes BitFieldsFile(int bits, uint32_t headerSize, const uint32_t (&masks)[4], const std::vector<uint32_t>& pixels,
                    uint32_t compression = BI_BITFIELDS) {
    const bool fourMasks = compression == BI_ALPHABITFIELDS;
    const uint32_t after = headerSize == 40 ? (fourMasks ? 16 : 12) : 0;
    const uint32_t rowBytes = bits == 16 ? 8 : 12;
    Bytes b;
    BmpFileHeader(b, 0, 14 + headerSize + after);
    BmpInfoHeader(b, 3, 2, bits, compression, 0, 0, headerSize);
    b.u32(masks[0]).u32(masks[1]).u32(masks[2]);
    if (headerSize >= 56 || fourMasks)
        b.u32(masks[3]).fill(headerSize >= 56 ? headerSize - 56 : 0, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (bits == 16)
            b.u16(pixels[i]);
        else
            b.u32(pixels[i]);
        if (i % 3 == 2)
            b.fill(rowBytes - (bits / 8) * 3, 0);
    }
    return WithFileSize(b);
}

// Masks anywhere in the pixel, each channel its own width, alpha where a mask
// names it. Expected: the first three pixels of the bottom row (B, G, R, A;
// A -1 for no alpha plane). A channel keeps its top 8 bits; narrower colours
// are shifted up as 5-5-5 always was, narrower alpha spans 0 to 255. Every
// pixel also agrees with ImageMagick to the bits the mask holds.
TEST(CxImageBMP, BitFieldLayouts) {
    struct Case {
        const char* name;
        int bits;
        uint32_t headerSize;
        uint32_t masks[4];  // red, green, blue, alpha
        std::vector<uint32_t> pixels;
        int expected[3][4];
        uint32_t compression = BI_BITFIELDS;
    };
    const std::vector<Case> cases = {
        {"5-6-5", 16, 40, {0xF800, 0x07E0, 0x001F, 0}, {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x8410},
         {{0, 0, 248, -1}, {0, 252, 0, -1}, {248, 0, 0, -1}}},
        {"5-5-5 shifted up a bit", 16, 40, {0xF800, 0x07C0, 0x003E, 0}, {0xF800, 0x07C0, 0x003F, 0x1235, 0xFFFE, 0x0843},
         {{0, 0, 248, -1}, {0, 248, 0, -1}, {248, 0, 0, -1}}},
        {"5-5-5 in a V3 header without alpha", 16, 56, {0x7C00, 0x03E0, 0x001F, 0}, {0xFC00, 0x03E0, 0x001F, 0x7FFF, 0, 0x4210},
         {{0, 0, 248, -1}, {0, 248, 0, -1}, {248, 0, 0, -1}}},
        {"4-4-4-4", 16, 108, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0xFF00, 0x70F0, 0x800F, 0x1234, 0x0FFF, 0xFFFF},
         {{0, 0, 240, 255}, {0, 240, 0, 119}, {240, 0, 0, 136}}},
        {"1-5-5-5", 16, 124, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0xFC00, 0x83E0, 0x001F, 0x7FFF, 0x8000, 0xC210},
         {{0, 0, 248, 255}, {0, 248, 0, 255}, {248, 0, 0, 0}}},
        {"B, G, R, X", 32, 40, {0xFF0000, 0xFF00, 0xFF, 0}, {0x00112233, 0xFF445566, 0x7F000080, 0, 1, 2},
         {{0x33, 0x22, 0x11, -1}, {0x66, 0x55, 0x44, -1}, {0x80, 0, 0, -1}}},
        {"R, G, B, A", 32, 124, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x80332211, 0xFF0000FF, 0x00FF0000, 0x12345678, 0, ~0u},
         {{0x33, 0x22, 0x11, 0x80}, {0, 0, 255, 255}, {255, 0, 0, 0}}},
        {"X, B, G, R", 32, 56, {0xFF000000, 0xFF0000, 0xFF00, 0}, {0x11223344, 0xFF000000, 0x0000FF00, 0x80808080, 0, 7},
         {{0x33, 0x22, 0x11, -1}, {0, 0, 255, -1}, {255, 0, 0, -1}}},
        {"2-10-10-10", 32, 108, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, {0xFFF00000, 0x400FFC00, 0x800003FF, 0x12345678, 0, ~0u},
         {{0, 0, 255, 255}, {0, 255, 0, 85}, {255, 0, 0, 170}}},
        // Four masks after a 40-byte header, alpha the fourth.
        {"4-4-4-4 alpha bit fields", 16, 40, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0xF00F, 0x70F0, 0x8F00, 0x1234, 0x0FFF, 0xFFFF},
         {{240, 0, 0, 255}, {0, 240, 0, 119}, {0, 0, 240, 136}}, BI_ALPHABITFIELDS},
        {"B, G, R, A alpha bit fields", 32, 40, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0x80112233, 0xFF445566, 0x00000080, 0, 1, 2},
         {{0x33, 0x22, 0x11, 0x80}, {0x66, 0x55, 0x44, 255}, {0x80, 0, 0, 0}}, BI_ALPHABITFIELDS},
    };
    TempFolder folder("bmpmasks");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = BitFieldsFile(c.bits, c.headerSize, c.masks, c.pixels, c.compression);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, file.v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
        EXPECT_STREQ(image.info.damage, "");
        EXPECT_EQ(image.Bits(), 24u);
        EXPECT_EQ(image.HasAlpha(), c.masks[3] != 0);
        for (int x = 0; x < 3; ++x) {
            const int* e = c.expected[x];
            ExpectBgr(image.PixelColorAt(x, 0), e[0], e[1], e[2]);
            if (e[3] >= 0) {
                EXPECT_EQ(image.AlphaAt(x, 0), e[3]) << x;
            }
        }
        // ImageMagick reads four masks only inside a longer header: it reads
        // the same masks and pixels there.
        const std::string path = folder / "masks.bmp";
        ASSERT_TRUE(WriteBytes(path, c.compression == BI_ALPHABITFIELDS
                                         ? BitFieldsFile(c.bits, 108, c.masks, c.pixels).v
                                         : file.v));
        const PortableMap map = independent::Magick(path);
        ASSERT_EQ(map.width, 3) << "ImageMagick did not read the file";
        // Red, green, blue and alpha of the map against the mask of each.
        const uint32_t maskOf[4] = {c.masks[0], c.masks[1], c.masks[2], c.masks[3]};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const CxRgbQuad q = TopColour(image, x, y);
                const int ours[4] = {q.red, q.green, q.blue, image.HasAlpha() ? TopAlpha(image, x, y) : 255};
                for (int k = 0; k < 4; ++k) {
                    const int kept = std::min(std::popcount(maskOf[k]), 8);
                    const int drop = kept ? 8 - kept : 0;
                    // ImageMagick scales a mask wider than 8 bits through 16 and
                    // may land one below its top 8 bits.
                    const int slack = std::popcount(maskOf[k]) > 8 ? 1 : 0;
                    EXPECT_NEAR(ours[k] >> drop, map.At(x, y)[k] >> drop, slack)
                        << "pixel " << x << "," << y << " channel " << k;
                }
            }
    }
    // No colour mask at all is the plain layout of the bit count, as before.
    for (const int bits : {16, 32}) {
        const uint32_t none[4] = {0, 0, 0, 0};
        CxImage image(0);
        const uint32_t pixel = bits == 16 ? 0x001F : 0x007C00FF;
        ASSERT_TRUE(DecodeBytes(image, BitFieldsFile(bits, 40, none, {pixel, 0, 0, 0, 0, 0}).v, CXIMAGE_FORMAT_BMP));
        if (bits == 16)
            ExpectBgr(image.PixelColorAt(0, 0), 248, 0, 0);
        else
            ExpectBgr(image.PixelColorAt(0, 0), 255, 0, 0x7C);
        EXPECT_FALSE(image.HasAlpha());
    }
}

// An OS/2 2.x header of 16 bytes (any length short of 40): the fields it
// leaves out are 0 and its palette, of 4-byte entries, follows it. The same
// picture with a 40-byte header, which ImageMagick reads, shows the same.
TEST(CxImageBMP, ShortOs2Header) {
    auto make = [](uint32_t headerSize, bool fileHeader) {
        Bytes b;
        if (fileHeader)
            BmpFileHeader(b, 0, 14 + headerSize + 8);
        Bytes header;
        BmpInfoHeader(header, 3, 2, 1, BI_RGB, 0, 2, headerSize);
        b.v.insert(b.v.end(), header.v.begin(), header.v.begin() + headerSize);
        b.u8({0x10, 0x20, 0xF0, 0}).u8({0xE0, 0xD0, 0x05, 0});
        b.u8({0x60, 0, 0, 0}).u8({0x80, 0, 0, 0});
        return fileHeader ? WithFileSize(b) : b;
    };
    TempFolder folder("bmpos2");
    const std::string path = folder / "v3.bmp";
    ASSERT_TRUE(WriteBytes(path, make(40, true).v));
    const PortableMap map = independent::Magick(path);
    ASSERT_EQ(map.width, 3) << "ImageMagick did not read the file";
    for (const uint32_t size : {16u, 20u, 36u})
        for (const bool fileHeader : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << (fileHeader ? " BMP" : " DIB"));
            CxImage image(0);
            ASSERT_TRUE(DecodeBytes(image, make(size, fileHeader).v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
            EXPECT_EQ(image.Bits(), 1u);
            ExpectIndices(image, {{0, 1, 1}, {1, 0, 0}});
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    const CxRgbQuad c = TopColour(image, x, y);
                    EXPECT_EQ(c.red, map.At(x, y)[0]);
                    EXPECT_EQ(c.green, map.At(x, y)[1]);
                    EXPECT_EQ(c.blue, map.At(x, y)[2]);
                }
        }
    // The same picture at 24 bits: no palette, rows straight after the header.
    Bytes dib;
    dib.u32(16).u32(1).u32(1).u16(1).u16(24).u8({7, 8, 9, 0});
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, dib.v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
    ExpectBgr(image.PixelColorAt(0, 0), 7, 8, 9);
}

TEST(CxImageBMP, TopDownRows) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, TopDownFile().v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
    EXPECT_EQ(image.Height(), 2);
    ExpectBgr(image.PixelColorAt(0, 1), 1, 2, 3);  // y = 1 is the top row
    ExpectBgr(image.PixelColorAt(1, 1), 4, 5, 6);
    ExpectBgr(image.PixelColorAt(0, 0), 7, 8, 9);
}

TEST(CxImageBMP, V5HeaderPalette) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, V5PaletteFile().v, CXIMAGE_FORMAT_BMP)) << image.info.lastError;
    EXPECT_EQ(image.PixelIndexAt(0, 0), 1);
    ExpectBgr(image.PixelColorAt(0, 0), 9, 8, 7);
    ExpectBgr(image.PixelColorAt(1, 0), 0, 0, 0);
}

TEST(CxImageBMP, ThirtyTwoBitsAndHeaderlessDib) {
    Bytes b;
    BmpFileHeader(b, 62, 54);
    BmpInfoHeader(b, 2, 1, 32, BI_RGB);
    b.u8({1, 2, 3, 99, 4, 5, 6, 99});
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    ExpectBgr(image.PixelColorAt(1, 0), 4, 5, 6);
    EXPECT_FALSE(image.HasAlpha());

    Bytes dib;  // begins with the information header
    BmpInfoHeader(dib, 1, 1, 24, BI_RGB);
    dib.u8({11, 22, 33, 0});
    CxImage fromDib(0);
    ASSERT_TRUE(DecodeBytes(fromDib, dib.v, CXIMAGE_FORMAT_BMP)) << fromDib.info.lastError;
    ExpectBgr(fromDib.PixelColorAt(0, 0), 11, 22, 33);
}

TEST(CxImageBMP, ResolutionFromTheHeader) {
    Bytes b;
    BmpFileHeader(b, 58, 54);
    b.u32(40).u32(1).u32(1).u16(1).u16(24).u32(0).u32(0).u32(11811).u32(3780).u32(0).u32(0);
    b.u8({0, 0, 0, 0});
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    EXPECT_EQ(image.info.dpiX, 300);
    EXPECT_EQ(image.info.dpiY, 96);
}

TEST(CxImageBMP, TruncatedPixelDataStillDecodes) {
    Bytes b;
    BmpFileHeader(b, 102, 54);
    BmpInfoHeader(b, 4, 4, 24, BI_RGB);
    b.fill(12, 0x77).u8({1, 2});  // one whole row and two bytes of the next
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    ExpectBgr(image.PixelColorAt(3, 0), 0x77, 0x77, 0x77);
    ExpectBgr(image.PixelColorAt(0, 1), 1, 2, 0);
    ExpectBgr(image.PixelColorAt(3, 3), 0, 0, 0);  // rows never filled hold no stale memory
}

// A file may end early and still load, but not when its data holds fewer than
// an eighth of the rows it claims: refused before the picture is allocated.
// Run-length data fills whole rows from a few bytes: its end of bitmap must
// come after most rows.
TEST(CxImageBMP, RowsFarBeyondTheDataAreRefused) {
    struct Case { const char* name; int32_t w, h, bits; uint32_t compression; size_t data; bool loads; };
    const Case cases[] = {
        {"an eighth of the rows", 256, 256, 24, BI_RGB, 256 * 3 * 256 / 8, true},
        {"a byte less", 256, 256, 24, BI_RGB, 256 * 3 * 256 / 8 - 1, false},
        {"claims 8000 x 8000 in 10 bytes", 8000, 8000, 24, BI_RGB, 10, false},
        {"32 bits", 4000, 4000, 32, BI_RGB, 100, false},
        {"16-bit fields", 4000, 4000, 16, BI_BITFIELDS, 100, false},
        {"1-bit rows, an eighth", 2048, 2048, 1, BI_RGB, 2048 / 8 * 2048 / 8, true},
        {"small picture, no rows at all", 100, 100, 24, BI_RGB, 0, true},
        {"run-length end of picture", 4000, 4000, 8, BI_RLE8, 2, false},
    };
    for (const Case& c : cases) {
        Bytes b;
        BmpFileHeader(b, 0, 54);
        BmpInfoHeader(b, c.w, c.h, c.bits, c.compression);
        if (c.compression == BI_RLE8)
            b.u8({0, 1});
        else
            b.fill(c.data, 0x31);
        CxImage image(0);
        EXPECT_EQ(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP), c.loads) << c.name << ": " << image.info.lastError;
        if (c.loads) {
            EXPECT_EQ(image.Width(), c.w) << c.name;
        } else {
            EXPECT_STREQ(image.info.lastError, kCxErrorShortData) << c.name;
            EXPECT_FALSE(image.IsValid()) << c.name;
        }
    }
}

// Run-length rows of a picture beyond the size always allowed: an end of
// bitmap after half the rows loads, one before them is no picture of that
// size; data that just ends keeps the eighth of a cut-off file.
TEST(CxImageBMP, RunLengthMustReachMostRows) {
    struct Case { const char* name; int rows; bool endCode; bool loads; };
    const Case cases[] = {
        {"end of bitmap after half the rows", 256, true, true},
        {"end of bitmap a row before half", 255, true, false},
        {"data ends after an eighth", 64, false, true},
        {"data ends a row before an eighth", 63, false, false},
    };
    for (const Case& c : cases) {
        Bytes b;
        BmpFileHeader(b, 0, 54 + 1024);
        BmpInfoHeader(b, 512, 512, 8, BI_RLE8);
        b.fill(1024, 0);
        for (int y = 0; y < c.rows; ++y)
            b.u8({255, 7, 255, 7, 2, 7, 0, 0});  // 512 pixels and the end of the row
        if (c.endCode)
            b.u8({0, 1});
        CxImage image(0);
        EXPECT_EQ(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP), c.loads) << c.name << ": " << image.info.lastError;
        if (c.loads)
            EXPECT_EQ(image.PixelIndexAt(511, c.rows - 1), 7) << c.name;
        else
            EXPECT_STREQ(image.info.lastError, kCxErrorShortData) << c.name;
    }
}

TEST(CxImageBMP, Refusals) {
    struct Case { const char* name; Bytes file; const char* error; };
    auto header = [](int32_t w, int32_t h, int bits, uint32_t compression) {
        Bytes b;
        BmpFileHeader(b, 0, 54);
        BmpInfoHeader(b, w, h, bits, compression);
        return b.fill(64, 0);
    };
    std::vector<Case> cases = {
        {"short", Bytes().u8({'B', 'M', 1, 2}), "Not a BMP"},
        {"no info", Bytes().u16(0x4D42).fill(30, 0), "Error reading BMP info"},
        // Every compression a bit count is not read with, with the reason.
        {"24 bits RLE", header(2, 2, 24, BI_RLE8), "BMP compression 1 is not supported at 24 bits per pixel"},
        {"32 bits RLE4", header(2, 2, 32, BI_RLE4), "BMP compression 2 is not supported at 32 bits per pixel"},
        {"16 bits RLE8", header(2, 2, 16, BI_RLE8), "BMP compression 1 is not supported at 16 bits per pixel"},
        {"16 bits JPEG", header(2, 2, 16, 4), "BMP compression 4 is not supported at 16 bits per pixel"},
        {"24 bits bit fields", header(2, 2, 24, BI_BITFIELDS), "BMP compression 3 is not supported at 24 bits per pixel"},
        {"8 bits bit fields", header(2, 2, 8, BI_BITFIELDS), "BMP compression 3 is not supported at 8 bits per pixel"},
        {"4 bits alpha bit fields", header(2, 2, 4, BI_ALPHABITFIELDS), "BMP compression 6 is not supported at 4 bits per pixel"},
        {"32 bits PNG", header(2, 2, 32, 5), "BMP compression 5 is not supported at 32 bits per pixel"},
        {"huge both", header(INT32_MAX, INT32_MAX, 24, BI_RGB), kCxErrorTooLarge},
        {"wide", header(20001, 1, 8, BI_RGB), kCxErrorTooLarge},
        {"tall top-down", header(1, INT32_MIN, 24, BI_RGB), kCxErrorTooLarge},
        {"negative width", header(-5, 2, 24, BI_RGB), "Invalid image size"},
        {"zero height", header(3, 0, 24, BI_RGB), "Invalid image size"},
        // Bit counts the format does not define read no pixels: never an empty success.
        {"bit count 0", header(10240, 4096, 0, BI_RGB), kCxErrorBmpBitCount},
        {"bit count 2", header(4, 4, 2, BI_RGB), kCxErrorBmpBitCount},
        {"bit count 48", header(4, 4, 48, BI_RGB), kCxErrorBmpBitCount},
        {"old header, bit count 0", Bytes().u32(12).u16(16951).u16(16973).u16(1).u16(0).u16(0), kCxErrorBmpBitCount},
    };
    for (const Case& c : cases) {
        CxImage image(0);
        EXPECT_FALSE(DecodeBytes(image, c.file.v, CXIMAGE_FORMAT_BMP)) << c.name;
        EXPECT_STREQ(image.info.lastError, c.error) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
    }
}

// A picture whose decode needs more than the budget is refused from its
// header, before anything is allocated, and loads again once it fits.
TEST(CxImageBMP, MemoryBudget) {
    Bytes b;
    BmpFileHeader(b, 0, 54);
    BmpInfoHeader(b, 600, 500, 24, BI_RGB).fill(600 * 3 * 500, 0x40);
    CxImage image(0);
    SetCxDecodeBudget(600 * 500 * 4 - 1);
    EXPECT_FALSE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    EXPECT_STREQ(image.info.lastError, kCxErrorOverBudget);
    EXPECT_FALSE(image.IsValid());
    SetCxDecodeBudget(600 * 500 * 4);
    EXPECT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    SetCxDecodeBudget(0);
    EXPECT_GE(CxDecodeBudget(), uint64_t(600 * 500 * 4));
}

// Crafted sizes and runs: the decoders must stay inside their blocks (the
// sanitizer build checks) and still give the pixels that are there.
TEST(CxImageBMP, MalformedSizesStayInBounds) {
    {
        Bytes b;  // image-size field far beyond the rows, bytes behind the data
        BmpFileHeader(b, 0, 54);
        BmpInfoHeader(b, 2, 2, 24, BI_RGB, 0xFFFFFFF0u);
        b.fill(16, 0x21).fill(500, 0xEE);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
        ExpectBgr(image.PixelColorAt(1, 1), 0x21, 0x21, 0x21);
    }
    {
        Bytes b;  // the same for palette rows
        BmpFileHeader(b, 0, 54 + 8);
        BmpInfoHeader(b, 3, 1, 1, BI_RGB, 0xFFFFFF00u, 2);
        b.u8({0, 0, 0, 0, 255, 255, 255, 0}).u8({0xE0, 0, 0, 0}).fill(300, 0xFF);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
        ExpectIndices(image, {{1, 1, 1}});
    }
    {
        Bytes b;  // a pixel offset no stream reaches: no pixels, no failure
        BmpFileHeader(b, 0, 0xFFFFFFF0u);
        BmpInfoHeader(b, 2, 2, 24, BI_RGB);
        b.fill(16, 0x21);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
        ExpectBgr(image.PixelColorAt(0, 0), 0, 0, 0);
    }
    {
        Bytes b;  // a header size no stream reaches
        BmpFileHeader(b, 0, 0);
        BmpInfoHeader(b, 2, 1, 8, BI_RGB, 0, 0, 0xFFFFFFF0u);
        b.fill(20, 1);
        CxImage image(0);
        EXPECT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    }
    {
        Bytes b;  // run-length 8 writing past rows and rows past the image
        BmpFileHeader(b, 0, 54 + 1024);
        BmpInfoHeader(b, 2, 2, 8, BI_RLE8);
        b.fill(1024, 0);
        b.u8({255, 7});                 // 2 kept, 253 dropped
        b.u8({0, 255}).fill(256, 9);    // absolute 255 past the row, with its pad
        b.u8({0, 2, 255, 255});         // delta far above the image
        b.u8({255, 5, 0, 0, 200, 5});   // still above: dropped
        b.u8({0, 3, 1});                // absolute run cut by the end of the stream
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
        ExpectIndices(image, {{7, 7}, {0, 0}});
    }
    {
        Bytes b;  // run-length 4 likewise, on an odd width
        BmpFileHeader(b, 0, 54 + 64);
        BmpInfoHeader(b, 3, 2, 4, BI_RLE4);
        b.fill(64, 0);
        b.u8({255, 0x56});
        b.u8({0, 255}).fill(128, 0x9A);
        b.u8({0, 0, 4, 0x11, 0, 2, 200, 200, 40, 0x22});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
        ExpectIndices(image, {{5, 6, 5}, {1, 1, 1}});
        EXPECT_EQ(image.Row(0)[1] & 0x0F, 0);  // the padding nibble of an odd width stays clear
    }
    {
        Bytes b;  // bit-field masks that would shift by negative amounts
        BmpFileHeader(b, 0, 66);
        BmpInfoHeader(b, 2, 1, 16, BI_BITFIELDS);
        b.u32(0xFFFFFFFF).u32(0xFFFF).u32(0x8001);
        b.u16(0xFFFF).u16(0x8001);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_BMP));
    }
}

TEST(CxImageBMP, GoldenSaveOfTwoByTwo) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(2, 2, 24, 0));
    image.PutPixelEntry(0, 0, CxRgbQuad{1, 2, 3, 0});
    image.PutPixelEntry(1, 0, CxRgbQuad{4, 5, 6, 0});
    image.PutPixelEntry(0, 1, CxRgbQuad{7, 8, 9, 0});
    image.PutPixelEntry(1, 1, CxRgbQuad{10, 11, 12, 0});
    image.CreateAlphaPlane();  // not written
    bool ok = false;
    std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_BMP, &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> golden = {
        0x42, 0x4D, 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,          // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,           // size, width, height, planes, bits
        0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,  // compression, image size, 72 dpi
        0, 0, 0, 0, 0, 0, 0, 0,                                     // colours used and important
        1, 2, 3, 4, 5, 6, 0, 0,                                     // bottom row, padded
        7, 8, 9, 10, 11, 12, 0, 0,
    };
    EXPECT_EQ(bytes, golden);
}

TEST(CxImageBMP, PaletteImagesRoundTrip) {
    for (uint32_t bits : {1u, 4u, 8u}) {
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(7, 3, bits, 0));
        image.SetGreyPalette();
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 7; ++x)
                image.PutPixelIndex(x, y, uint8_t((x + 2 * y) % image.ColorsUsed()));
        bool ok = false;
        std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_BMP, &ok);
        ASSERT_TRUE(ok);
        CxImage back(0);
        ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_BMP)) << back.info.lastError;
        ASSERT_EQ(back.Bits(), bits);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                EXPECT_EQ(back.PixelIndexAt(x, y), image.PixelIndexAt(x, y));
                EXPECT_EQ(back.PixelColorAt(x, y).red, image.PixelColorAt(x, y).red);
            }
    }
}

TEST(CxImageBMP, EncoderReportsWriteFailures) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(4, 4, 24, 0));
    uint8_t small[20];
    CxMemFile stream(small, sizeof small);  // a caller's block: it cannot grow
    EXPECT_FALSE(image.EncodeAs(&stream, CXIMAGE_FORMAT_BMP));
    EXPECT_STREQ(image.info.lastError, "Can't write BMP file");
    CxImage empty(0);
    CxMemFile sink;
    sink.Open();
    EXPECT_FALSE(empty.EncodeAs(&sink, CXIMAGE_FORMAT_BMP));
}

}  // namespace

}  // namespace cx_imagebmp_test
