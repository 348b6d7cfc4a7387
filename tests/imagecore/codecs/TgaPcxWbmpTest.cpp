// The TGA, PCX and WBMP codecs: hand-made files of every layout, malformed
// ones, and our own files read back by netpbm and ImageMagick.
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/CxImagePCX.h"
#include "imagecore/codecs/IndependentRead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tga_pcx_wbmp_test {

namespace {

Bytes TgaHeader(int mapType, int type, int w, int h, int depth, int descriptor, int mapLength = 0,
                int mapBits = 0, int mapFirst = 0) {
    // Builds the 18-byte header, with no image ID and the origin at 0, 0. Types 1, 2 and 3 are
    // mapped, colour and grey pixels, and 8 more means run-length coded. The low four bits of the
    // descriptor count the alpha bits, so 0x28 is bit 5 plus 8 alpha bits. Map entries, if there
    // are some, must follow directly, and then the pixels.
    Bytes b;
    b.u8({0, mapType, type}).u16(uint32_t(mapFirst)).u16(uint32_t(mapLength)).u8({mapBits}).u16(0).u16(0);
    b.u16(uint32_t(w)).u16(uint32_t(h)).u8({depth, descriptor});
    return b;
}

// A 24-bit picture whose pixel (x, y from the top) has a colour of its own.
void FillPattern(CxImage& image, int w, int h, bool alpha) {
    // An ASSERT that fails here leaves only this helper, and the calling test goes on with the
    // image as it is.
    ASSERT_TRUE(image.Allocate(w, h, 24, 0));
    if (alpha) {
        ASSERT_TRUE(image.CreateAlphaPlane());
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The image keeps its bottom row first, so y from the top is turned round.
            const int stored = h - 1 - y;
            // Red is in the low byte. From x = 7 on the red term passes 255 (7 * 40 + 3 = 283) and
            // its bit 8 falls on the lowest bit of green. That bit is set already, because y * 50
            // + 7 is odd, so green keeps its value.
            image.PutPixelColor(x, stored, uint32_t((x * 40 + 3) | ((y * 50 + 7) << 8) | ((x * y * 9 + 1) << 16)));
            // The alpha wraps at 256. It is set without an alpha plane too, where the comparisons
            // do not look at it.
            image.PutAlpha(x, stored, uint8_t(x * 60 + y * 17));
        }
}

// Every pixel of the image equals the independent reader's, alpha included
// where `alpha` says so.
void ExpectSame(const CxImage& image, const PortableMap& map, bool alpha = false) {
    // ASSERTs throughout: the sizes guard the indexing below, and the first wrong pixel ends the
    // comparison instead of reporting every other one too.
    ASSERT_EQ(map.width, image.Width()) << "the independent reader did not read the file";
    ASSERT_EQ(map.height, image.Height());
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const CxRgbQuad c = TopColour(image, x, y);
            // The map has its bytes as red, green, blue, alpha.
            const uint8_t* p = map.At(x, y);
            ASSERT_EQ(p[0], c.red) << x << "," << y;
            ASSERT_EQ(p[1], c.green) << x << "," << y;
            ASSERT_EQ(p[2], c.blue) << x << "," << y;
            if (alpha) {
                ASSERT_EQ(p[3], TopAlpha(image, x, y)) << x << "," << y;
            }
        }
}

// Returns the path even when saving failed. The reader that gets it next then reports a second
// failure, through the size check in ExpectSame.
std::string Save(const TempFolder& folder, CxImage& image, const char* name, int32_t format) {
    const std::string path = folder / name;
    EXPECT_TRUE(image.SaveToPath(path.c_str(), format)) << image.info.lastError;
    return path;
}

// --- TGA ---------------------------------------------------------------------

TEST(TgaDecode, RowOrderPixelDepthsAndPackets) {
    {  // descriptor bit 5: the first file row is the top one; alpha goes with it
        Bytes b = TgaHeader(0, 2, 2, 2, 32, 0x28);
        // Four pixels of blue, green, red, alpha. The first two make the top row, so alpha 20
        // belongs at (1, 0) and 30 at (0, 1).
        b.u8({1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 11, 12, 13, 40});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA)) << image.info.lastError;
        EXPECT_EQ(image.Bits(), 24u);
        ExpectBgr(TopColour(image, 0, 0), 1, 2, 3);
        EXPECT_EQ(TopAlpha(image, 1, 0), 20);
        ExpectBgr(TopColour(image, 1, 1), 11, 12, 13);
        EXPECT_EQ(TopAlpha(image, 0, 1), 30);
    }
    {  // 16 bits with one alpha bit: 0x8000 black half alpha, 0x7FFF light grey clear
        Bytes b = TgaHeader(0, 2, 2, 1, 16, 1);
        b.u16(0x8000).u16(0x7FFF);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA));
        ExpectBgr(TopColour(image, 0, 0), 0, 0, 0);
        EXPECT_EQ(TopAlpha(image, 0, 0), 128);
        // Each colour has 5 bits and is shifted up by three: 31 * 8 = 248, so white does not reach
        // 255.
        ExpectBgr(TopColour(image, 1, 0), 248, 248, 248);
        EXPECT_EQ(TopAlpha(image, 1, 0), 0);
    }
    {  // no alpha bits in the descriptor: opaque, not invisible
        Bytes b = TgaHeader(0, 2, 1, 1, 16, 0);
        // The low five bits are blue. The top bit is clear, which would mean alpha 0 if the
        // descriptor counted an alpha bit.
        b.u16(0x001F);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA));
        EXPECT_FALSE(image.HasAlpha());
        ExpectBgr(TopColour(image, 0, 0), 248, 0, 0);
    }
    {  // run packet 0x83: four pixels of one value, then a raw packet of two
        Bytes b = TgaHeader(0, 10, 6, 1, 24, 0);
        // Bit 7 of a packet byte marks a run and the low seven bits are the count less one: 0x83
        // is a run of 4, 0x01 two pixels given one by one. Together they fill the row of 6.
        b.u8({0x83, 9, 8, 7, 0x01, 1, 2, 3, 4, 5, 6});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA));
        for (int x = 0; x < 4; ++x)
            ExpectBgr(TopColour(image, x, 0), 9, 8, 7);
        ExpectBgr(TopColour(image, 5, 0), 4, 5, 6);
    }
    {  // descriptor bit 4: rows stored right to left, alpha with them
        Bytes b = TgaHeader(0, 2, 2, 1, 32, 0x18);
        // The second pixel in the file is the left one in the picture, and its alpha of 20 must
        // move along with it.
        b.u8({1, 2, 3, 10, 4, 5, 6, 20});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA));
        ExpectBgr(TopColour(image, 0, 0), 4, 5, 6);
        EXPECT_EQ(TopAlpha(image, 0, 0), 20);
        EXPECT_EQ(TopAlpha(image, 1, 0), 10);
    }
    {  // grey, run-length coded
        Bytes b = TgaHeader(0, 11, 3, 1, 8, 0);
        // A run of 3. Checking the last pixel shows that the whole run was expanded.
        b.u8({0x82, 77});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA));
        ExpectBgr(TopColour(image, 2, 0), 77, 77, 77);
    }
}

// 16-bit grey is a grey byte and an alpha byte, raw or run-length coded;
// without alpha bits in the descriptor it is opaque, as 16-bit colour is.
TEST(TgaDecode, GreyWithAlpha) {
    Bytes raw = TgaHeader(0, 3, 4, 1, 16, 0x28);
    raw.u8({10, 255, 128, 64, 128, 64, 250, 0});
    Bytes rle = TgaHeader(0, 11, 4, 1, 16, 0x28);
    // Expands to the same four pixels as the raw file, so both share one table of expected values.
    rle.u8({0x00, 10, 255, 0x81, 128, 64, 0x00, 250, 0});  // one, a run of two, one
    for (const Bytes* file : {&raw, &rle}) {
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, file->v, CXIMAGE_FORMAT_TGA)) << image.info.lastError;
        ASSERT_TRUE(image.HasAlpha());
        const int grey[4] = {10, 128, 128, 250}, alpha[4] = {255, 64, 64, 0};
        for (int x = 0; x < 4; ++x) {
            ExpectBgr(TopColour(image, x, 0), grey[x], grey[x], grey[x]);
            EXPECT_EQ(TopAlpha(image, x, 0), alpha[x]) << x;
        }
    }
    Bytes opaque = TgaHeader(0, 3, 2, 1, 16, 0);
    // The second byte of each pixel, 0 and 7, would make both nearly invisible. With no alpha bits
    // declared it must be passed over, yet still be read so that the next pixel starts in the
    // right place.
    opaque.u8({90, 0, 200, 7});
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, opaque.v, CXIMAGE_FORMAT_TGA));
    EXPECT_FALSE(image.HasAlpha());
    ExpectBgr(TopColour(image, 0, 0), 90, 90, 90);
    ExpectBgr(TopColour(image, 1, 0), 200, 200, 200);
}

// Run-length packets carry on across the ends of rows, bottom-up or top-down,
// and a colour map starts at its first index: as ImageMagick reads them.
TEST(TgaDecode, PacketsAcrossRowsAndMapFirstIndex) {
    TempFolder folder("tgaruns");
    std::vector<std::pair<const char*, Bytes>> files;
    for (const int descriptor : {0, 0x20}) {
        Bytes b = TgaHeader(0, 10, 3, 3, 24, descriptor);
        // Packets of 4, 3 and 2 pixels fill the 9. The run of 4 takes the first row and one pixel
        // of the second, and the raw packet goes on from the second row into the third, so both
        // kinds cross a row end.
        b.u8({0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x81, 200, 100, 50});
        files.emplace_back(descriptor ? "24 bits top-down" : "24 bits", b);
    }
    Bytes mapped = TgaHeader(1, 9, 3, 2, 8, 0, 3, 24, 16);
    // In the file's order of blue, green, red these are red, green and blue. The first must land
    // at palette index 16, not 0.
    mapped.u8({0, 0, 255, 0, 255, 0, 255, 0, 0});  // entries 16, 17, 18
    // Four pixels of index 17, then 18 and 16: six for the 3 by 2 picture, with the run again
    // crossing a row end.
    mapped.u8({0x83, 17, 0x01, 18, 16});
    files.emplace_back("map from index 16", mapped);
    Bytes grey = TgaHeader(0, 11, 4, 2, 8, 0x20);
    // Three raw pixels and a run of 5, which starts in the last column of the first row.
    grey.u8({0x02, 10, 20, 30, 0x84, 99});
    files.emplace_back("grey", grey);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, bytes.v, CXIMAGE_FORMAT_TGA)) << image.info.lastError;
        const std::string path = folder / "runs.tga";
        ASSERT_TRUE(WriteBytes(path, bytes.v));
        // The same bytes go through ImageMagick, so no expected pixels need to be listed here.
        ExpectSame(image, independent::Magick(path));
    }
    // Entries past the palette's 256 are dropped, whatever the first index.
    Bytes late = TgaHeader(1, 1, 2, 1, 8, 0, 3, 24, 254);
    // The three entries fall on 254, 255 and 256. The last is dropped, and the pixels 254 and 255
    // must still find the first two.
    late.u8({1, 2, 3, 4, 5, 6, 7, 8, 9}).u8({254, 255});
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, late.v, CXIMAGE_FORMAT_TGA)) << image.info.lastError;
    ExpectBgr(TopColour(image, 0, 0), 1, 2, 3);
    ExpectBgr(TopColour(image, 1, 0), 4, 5, 6);
}

TEST(TgaDecode, ColourMapsKeepTheirEntrySize) {
    struct Case {
        int bits;
        std::vector<int> entry1;  // bytes of entry 1
        int blue, green, red;
    };
    // 0x7C1F has its red and blue bits full and 0x03E0 its green ones. A 32-bit entry ends in an
    // alpha byte that is not part of the colour.
    for (const Case& c : {Case{16, {0x1F, 0x7C}, 248, 0, 248}, Case{15, {0xE0, 0x03}, 0, 248, 0},
                          Case{24, {1, 2, 3}, 1, 2, 3}, Case{32, {4, 5, 6, 7}, 4, 5, 6}}) {
        SCOPED_TRACE(c.bits);
        // 300 entries: those past 256 are read and dropped.
        Bytes b = TgaHeader(1, 1, 2, 1, 8, 0, 300, c.bits);
        // Rounded up to whole bytes, so an entry of 15 bits takes 2 like one of 16.
        const size_t entryBytes = size_t(c.bits + 7) / 8;
        b.fill(entryBytes, 0);
        for (int v : c.entry1)
            b.u8({v});
        // With entries 0 and 1 this makes the 300. If the decoder stopped reading at 256, it would
        // take these 0xEE bytes for pixels instead of the 1 and 0 that follow.
        b.fill(298 * entryBytes, 0xEE);
        b.u8({1, 0});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA)) << image.info.lastError;
        ExpectBgr(TopColour(image, 0, 0), c.blue, c.green, c.red);
        ExpectBgr(TopColour(image, 1, 0), 0, 0, 0);
    }
}

// A map of 32-bit entries gives each index its alpha, as ImageMagick reads
// it; plain and run-length pixels alike.
TEST(TgaDecode, ThirtyTwoBitMapEntriesKeepTheirAlpha) {
    TempFolder folder("tgamap");
    for (int type : {1, 9}) {
        SCOPED_TRACE(type);
        Bytes b = TgaHeader(1, type, 4, 2, 8, 0x20, 4, 32);
        // Four entries of blue, green, red, alpha, with alphas of 255, 0, 128 and 7.
        b.u8({10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128, 1, 2, 3, 7});
        // The two types hold different pictures, and each is compared with ImageMagick's reading
        // of the same file. In the run-length data the first four packets give 1 + 2 + 2 + 3 = 8
        // pixels, the whole picture; the fifth lies past its end.
        if (type == 1)
            b.u8({0, 1, 2, 3, 3, 2, 1, 0});
        else
            b.u8({0x00, 0, 0x81, 1, 0x01, 2, 3, 0x82, 2, 0x80, 0});
        const std::string path = folder / (std::to_string(type) + ".tga");
        ASSERT_TRUE(WriteBytes(path, b.v));
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_TGA)) << image.info.lastError;
        OwnedBitmap32 shown;
        // The comparison uses the 32-bit record because palette alpha takes effect there, and a
        // colour lookup alone would not show it.
        ASSERT_EQ(shown.FromCxImage(&image), 1);
        const PortableMap theirs = independent::Magick(path);
        ASSERT_EQ(theirs.width, 4) << "ImageMagick did not read the file";
        ASSERT_EQ(theirs.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t* p = shown.pixels + (y * 4 + x) * 4;
                const uint8_t* q = theirs.At(x, y);
                // The record has blue first and the map red first, so both are put in one order.
                // Comparing them as vectors prints all four values on a mismatch.
                EXPECT_EQ((std::vector<int>{p[2], p[1], p[0], p[3]}), (std::vector<int>{q[0], q[1], q[2], q[3]}))
                    << x << "," << y;
            }
    }
}

TEST(TgaDecode, MalformedFilesFailCleanly) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;  // null: decodes
    };
    Bytes packetPastRow = TgaHeader(0, 10, 2, 2, 24, 0);
    // The header says 2 by 2. 0x85 is a run of 6, more than the picture holds; then come six raw
    // pixels (18 bytes) and a run of 2.
    packetPastRow.u8({0x85, 1, 1, 1, 0x05}).fill(18, 2).u8({0x81, 3, 3, 3});
    Bytes shortRows = TgaHeader(0, 2, 4, 4, 24, 0);
    // One row of 4 pixels out of the four rows declared.
    shortRows.fill(12, 5);
    // For the runs over 2 by 3 pixels, 0x84 gives 5, which ends one pixel into the last row and
    // decodes. 0x82 gives 3, which ends in the second row and is an error. Raw rows are treated
    // more strictly than that: the cases without enough of them fail.
    std::vector<Case> cases = {
        {"empty", Bytes{}, "Not a TGA"},
        {"short header", Bytes{}.u8({0, 0, 2, 0}), "Not a TGA"},
        {"image type 5", TgaHeader(0, 5, 1, 1, 24, 0).fill(3, 0), "Unknown TGA image type"},
        {"no rows", TgaHeader(0, 2, 3, 3, 24, 0), "corrupted TGA"},
        {"rows end early", shortRows, "corrupted TGA"},
        {"packets past the row end", packetPastRow, nullptr},
        // Run-length data may end within the last row, not before it.
        {"runs end in the last row", TgaHeader(0, 10, 2, 3, 24, 0).u8({0x84, 1, 1, 1}), nullptr},
        {"runs end before the last row", TgaHeader(0, 10, 2, 3, 24, 0).u8({0x82, 1, 1, 1}), "corrupted TGA"},
        {"zero width", TgaHeader(0, 2, 0, 3, 24, 0), "Invalid image size"},
        {"map ends early", TgaHeader(1, 1, 1, 1, 8, 0, 256, 24).fill(10, 0), "corrupted TGA"},
        {"pixel depth 7", TgaHeader(0, 2, 2, 2, 7, 0).fill(8, 0), "Unknown TGA pixel depth"},
        {"run packets of pixel depth 40", TgaHeader(0, 10, 2, 1, 40, 0).u8({0x81}).fill(5, 9),
         "Unknown TGA pixel depth"},
        {"colour map entries of 0 bits", TgaHeader(1, 1, 1, 1, 8, 0, 5, 0).fill(1, 0), nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new image for each case, so that lastError cannot be left from the one before.
        CxImage image(0);
        const bool ok = DecodeBytes(image, c.bytes.v, CXIMAGE_FORMAT_TGA);
        EXPECT_EQ(ok, c.error == nullptr) << image.info.lastError;
        if (c.error) {
            EXPECT_STREQ(image.info.lastError, c.error);
        }
    }
    // A packet carries on into the next row, and the picture's end bounds it:
    // the first run of 6 fills all 4 pixels and the rest is never read.
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, packetPastRow.v, CXIMAGE_FORMAT_TGA));
    // PixelColorAt counts rows as stored, from the bottom, while TopColour counts from the top.
    // Here it makes no difference, as the pixels all have one colour.
    ExpectBgr(image.PixelColorAt(1, 0), 1, 1, 1);
    ExpectBgr(image.PixelColorAt(0, 1), 1, 1, 1);
    ExpectBgr(image.PixelColorAt(1, 1), 1, 1, 1);
}

TEST(TgaEncode, DepthsAlphaAndPaletteReadBackByOthers) {
    TempFolder folder("tga");
    {  // 24 bits with alpha: 32-bit pixels, alpha scaled by alphaMax
        CxImage image(0);
        FillPattern(image, 5, 3, true);
        // Changes what is written but not the image's own alpha plane. It is set back to 255
        // below, before the alpha is compared with an outside reader.
        image.info.alphaMax = 128;
        const std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_TGA);
        // The header and 60 bytes of pixels, with nothing after them. Byte 16 is the pixel depth.
        ASSERT_EQ(bytes.size(), 18u + 5 * 3 * 4);
        EXPECT_EQ(bytes[16], 32);
        // Stored pixel (0, 0) is the first in the file, so its alpha is the fourth byte after the
        // header, and 255 scales to exactly 128. The bytes encoded earlier are not affected, and
        // back is decoded from those.
        image.PutAlpha(0, 0, 255);
        EXPECT_EQ(EncodeBytes(image, CXIMAGE_FORMAT_TGA)[18 + 3], 128);
        CxImage back(0);
        ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_TGA));
        ASSERT_TRUE(back.HasAlpha());
        // Stored row 2 is the top one, where x = 4 has alpha 240. It is written as 240 * 128 / 255
        // = 120, rounded down.
        EXPECT_EQ(back.AlphaAt(4, 2), image.AlphaAt(4, 2) * 128 / 255);
        image.info.alphaMax = 255;
        // Only colours are compared here. Save also leaves a.tga in place for the next line, so
        // the order of the two matters.
        ExpectSame(image, independent::Netpbm("tgatoppm", Save(folder, image, "a.tga", CXIMAGE_FORMAT_TGA)));
        ExpectSame(image, independent::Magick(folder / "a.tga"), true);
    }
    {  // 8 bits: a colour map of 256 entries of 24 bits, read back the same
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(7, 2, 8, 0));
        for (uint32_t i = 0; i < 256; ++i)
            image.PutPaletteRgb(i, uint8_t(i), uint8_t(255 - i), uint8_t(i * 3));
        for (int x = 0; x < 7; ++x) {
            image.PutPixelIndex(x, 0, uint8_t(x * 30));
            image.PutPixelIndex(x, 1, uint8_t(250 - x));
        }
        const std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_TGA);
        // Byte 1 says that there is a colour map, bytes 5 and 6 give its length and byte 7 the
        // bits of an entry.
        EXPECT_EQ(bytes[1], 1);
        EXPECT_EQ(GetLE16(&bytes[5]), 256);
        EXPECT_EQ(bytes[7], 24);
        CxImage back(0);
        ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_TGA));
        ASSERT_EQ(back.Bits(), 8u);
        // 256 entries of four bytes, so the reserved byte of each has to match as well.
        EXPECT_EQ(std::memcmp(back.PaletteTable(), image.PaletteTable(), 1024), 0);
        // The 7 pixels of the bottom row, leaving out any padding behind them.
        EXPECT_EQ(std::memcmp(back.Row(0), image.Row(0), 7), 0);
        ExpectSame(image, independent::Netpbm("tgatoppm", Save(folder, image, "p.tga", CXIMAGE_FORMAT_TGA)));
    }
    {
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(3, 3, 4, 0));
        bool ok = true;
        // Neither 8 nor 24 bits, so the encoder refuses. The failure comes back through ok, and
        // the returned bytes are not looked at.
        EncodeBytes(image, CXIMAGE_FORMAT_TGA, &ok);
        EXPECT_FALSE(ok);
        EXPECT_STREQ(image.info.lastError, "Bit depth must be 8 or 24");
    }
}

// --- PCX ---------------------------------------------------------------------

Bytes PcxHeader(int bits, int w, int h, int planes, int bytesPerLine, int xMin = 0) {
    // Builds the 128-byte header: 16 bytes of fields with 96 dots an inch, the 48-byte palette,
    // the planes and bytes per line at 65 and 66, and zeros to the end. The right and bottom edges
    // are inclusive, hence w - 1 and h - 1. Bytes per line is for one plane, so a row takes planes
    // * bytesPerLine once unpacked.
    Bytes b;
    b.u8({10, 5, 1, bits}).u16(uint32_t(xMin)).u16(0).u16(uint32_t(xMin + w - 1)).u16(uint32_t(h - 1));
    b.u16(96).u16(96);
    for (int i = 0; i < 16; ++i)
        b.u8({i * 16, 255 - i * 16, i});
    b.u8({0, planes}).u16(uint32_t(bytesPerLine)).fill(60, 0);
    return b;
}

TEST(PcxDecode, PlaneLayoutsAndRuns) {
    {  // 4 planes of 1 bit: a 16-colour image, bit p from plane p
        Bytes b = PcxHeader(1, 8, 1, 4, 2);
        // A byte with its top two bits set is a count, so 0xF0 and 0xCC need 0xC1, a run of one,
        // in front. The planes are 0xF0, 0xCC, 0xAA and 0x0F, each with a padding byte. Pixel 0
        // has its bit set in the first three: 1 + 2 + 4 = 7.
        b.u8({0xC1, 0xF0, 0, 0xC1, 0xCC, 0, 0xAA, 0, 0x0F, 0});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_PCX)) << image.info.lastError;
        ASSERT_EQ(image.Bits(), 4u);
        const int expected[8] = {7, 3, 5, 1, 14, 10, 12, 8};
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.PixelIndexAt(x, 0), expected[x]) << x;
        // The header palette has red first: entry 3 is 48, 207, 3, shown here in the order blue,
        // green, red.
        ExpectBgr(image.PaletteEntryAt(3), 3, 255 - 48, 48);
        EXPECT_EQ(image.info.dpiX, 96);
    }
    {  // 4 planes of 8 bits: colour and alpha; 0xC5 repeats the next byte 5 times
        Bytes b = PcxHeader(8, 5, 1, 4, 6);
        // Planes of 6 bytes for 5 pixels, in the order red, green, blue, alpha. The last byte of
        // each is padding, and in the alpha plane it is 0xC1, written as a run of one and not to
        // be mistaken for a pixel or a count.
        b.u8({0xC5, 10, 0}).u8({1, 2, 3, 4, 5, 0}).u8({0xC6, 30}).u8({0xC5, 200, 0xC1, 0xC1});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_PCX)) << image.info.lastError;
        ASSERT_EQ(image.Bits(), 24u);
        ASSERT_TRUE(image.HasAlpha());
        ExpectBgr(image.PixelColorAt(4, 0), 30, 5, 10);
        EXPECT_EQ(image.AlphaAt(4, 0), 200);
    }
    {  // 8 bits: the palette after the data
        Bytes b = PcxHeader(8, 2, 2, 1, 2);
        // Unpacks to 7 7 in the top row and 9 0xC4 in the bottom one. The 12 marks the start of
        // the palette of 256 entries.
        b.u8({0xC2, 7, 9, 0xC1, 0xC4}).u8({12});
        for (int i = 0; i < 256; ++i)
            b.u8({i, 2, 255 - i});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_PCX)) << image.info.lastError;
        ExpectBgr(TopColour(image, 1, 0), 255 - 7, 2, 7);
        ExpectBgr(TopColour(image, 0, 1), 255 - 9, 2, 9);
        ExpectBgr(TopColour(image, 1, 1), 255 - 0xC4, 2, 0xC4);
    }
}

TEST(PcxDecode, MalformedFilesFailCleanly) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // 2 bytes for each of 3 planes in 2 rows make these 12 bytes, so just the first two of the 40
    // pixels in a row have data.
    const Bytes shortLines = PcxHeader(8, 40, 2, 3, 2).fill(12, 0x21);
    // Some sizes behind the cases: the left edge 10 with width -4 puts the right edge at 5; 20000
    // rows of 4 * 65534 bytes are 5242720000, above 2^32; and 0xC5 asks for 5 bytes where the 2 by
    // 2 picture has 4. The 0xBF of the 1-bit case is a plain byte, since its top two bits are not
    // both set.
    std::vector<Case> cases = {
        {"short header", Bytes{}.u8({10, 5, 1, 8}), "Can't read PCX image"},
        {"manufacturer", Bytes{}.fill(128, 0), "Error: Not a PCX file"},
        {"encoding", Bytes{}.u8({10, 5, 0}).fill(125, 0), "PCX file has unknown encoding scheme"},
        {"five planes", PcxHeader(8, 2, 2, 5, 2), "Can't handle image with more than 4 planes"},
        {"x max below x min", PcxHeader(8, -4, 2, 1, 2, 10), "Invalid image size"},
        {"data of 2^32 bytes and more", PcxHeader(8, 20000, 20000, 4, 65534), "Image too large"},
        {"data ends", PcxHeader(8, 4, 2, 1, 4).u8({1, 2, 3}), "corrupted PCX"},
        {"count spans the end", PcxHeader(8, 2, 2, 1, 2).u8({0xC5, 1}), "repeat count spans end of image"},
        {"no palette signature", PcxHeader(8, 2, 1, 1, 2).u8({1, 2, 13}), "bad color map signature"},
        {"two planes of 8 bits", PcxHeader(8, 2, 1, 2, 2).fill(4, 0), "Can't handle more than 1 bit per pixel"},
        {"no planes", PcxHeader(8, 4000, 4000, 0, 2), "corrupted PCX"},
        {"bytes per line 0", PcxHeader(8, 4000, 4000, 1, 0), "corrupted PCX"},
        {"3 bits per pixel", PcxHeader(3, 2, 1, 1, 2).fill(2, 0), "corrupted PCX"},
        // Plane rows shorter than the width: the pixels past them stay 0.
        {"bytes per line below the width", shortLines, nullptr},
        {"1 bit, bytes per line 1 for 20 pixels", PcxHeader(1, 20, 1, 1, 1).u8({0xBF}), nullptr},
        {"2 planes of 1 bit", PcxHeader(1, 8, 1, 2, 1).u8({0xC1, 0xF0, 0xC1, 0xCC}), nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image(0);
        const bool ok = DecodeBytes(image, c.bytes.v, CXIMAGE_FORMAT_PCX);
        EXPECT_EQ(ok, c.error == nullptr) << image.info.lastError;
        if (c.error) {
            EXPECT_STREQ(image.info.lastError, c.error);
        }
    }
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, shortLines.v, CXIMAGE_FORMAT_PCX));
    // Pixel 1 is the last one with data and pixel 2 the first without.
    ExpectBgr(image.PixelColorAt(1, 0), 0x21, 0x21, 0x21);
    ExpectBgr(image.PixelColorAt(2, 0), 0, 0, 0);
}

TEST(PcxEncode, RunsAndRowEnds) {
    CxMemFile out;
    ASSERT_TRUE(out.Open());
    // Carries the run from one call to the next, so one row needs one state and its pixels in
    // order.
    CxImagePCX::PackState state;
    // Three equal values become a count and a value. 0xC7 looks like a count itself, so it is
    // written as a run of one, while 9 can stand alone.
    for (int v : {5, 5, 5, 0xC7, 9})
        CxImagePCX::PackPixel(out, state, v);
    // -2 is no pixel but ends the row: the output closes with the 9 and then a 0 byte.
    CxImagePCX::PackPixel(out, state, -2);
    const uint8_t* bytes = out.GetBuffer(false);
    const std::vector<uint8_t> got(bytes, bytes + out.Size());
    EXPECT_EQ(got, (std::vector<uint8_t>{0xC3, 5, 0xC1, 0xC7, 9, 0}));

    // 8 bits of odd width: bytes per line is width + 1, each row ends in a 0 byte.
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(3, 2, 8, 0));
    for (int x = 0; x < 3; ++x) {
        image.PutPixelIndex(x, 0, uint8_t(x + 1));
        image.PutPixelIndex(x, 1, uint8_t(x + 4));
    }
    // No value repeats or reaches 0xC0, so the pixels appear in the file unpacked.
    const std::vector<uint8_t> file = EncodeBytes(image, CXIMAGE_FORMAT_PCX);
    EXPECT_EQ(GetLE16(&file[66]), 4);
    // The file starts with the top row, which is stored row 1, so 4 5 6 comes ahead of 1 2 3.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.begin() + 136),
              (std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
    EXPECT_EQ(file[136], 12);
    // Header, two rows of 4 bytes, the marker 12 and 256 palette entries of 3 bytes.
    EXPECT_EQ(file.size(), 128u + 8 + 1 + 768);

    // 1 bit whose entry 1 is black: indices inverted, black and white header palette.
    CxImage mono(0);
    ASSERT_TRUE(mono.Allocate(8, 1, 1, 0));
    mono.PutPaletteRgb(0, 255, 255, 255);
    mono.PutPaletteRgb(1, 0, 0, 0);
    // Inverted this is 0xF0, which has its top two bits set and so follows a 0xC1. The 0 after it
    // is the padding of the row.
    mono.Row(0)[0] = 0x0F;
    const std::vector<uint8_t> m = EncodeBytes(mono, CXIMAGE_FORMAT_PCX);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 16, m.begin() + 22), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 128, m.end()), (std::vector<uint8_t>{0xC1, 0xF0, 0}));
}

TEST(PcxEncode, EveryDepthReadBackByOthers) {
    TempFolder folder("pcx");
    {
        CxImage image(0);
        FillPattern(image, 9, 4, false);
        ExpectSame(image, independent::Netpbm("pcxtoppm", Save(folder, image, "rgb.pcx", CXIMAGE_FORMAT_PCX)));
    }
    {  // four planes: ImageMagick reads the alpha too
        CxImage image(0);
        FillPattern(image, 9, 4, true);
        const std::string path = Save(folder, image, "rgba.pcx", CXIMAGE_FORMAT_PCX);
        // The four-plane file is checked twice, first against the image it was saved from and then
        // against what our own decoder makes of it.
        ExpectSame(image, independent::Magick(path), true);
        CxImage back(0);
        ASSERT_TRUE(back.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_PCX));
        ExpectSame(back, independent::Magick(path), true);
    }
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(13, 5, uint32_t(bits), 0));
        for (uint32_t i = 0; i < image.ColorsUsed(); ++i)
            image.PutPaletteRgb(i, uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5));
        // Indices for 1 bit are written inverted when entry 1 is the black one. Black at 0 and
        // white at 1 keep them as they are, which the byte comparison of the rows below needs.
        if (bits == 1) {
            image.PutPaletteRgb(0, 0, 0, 0);
            image.PutPaletteRgb(1, 255, 255, 255);
        }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                image.PutPixelIndex(x, y, uint8_t((x * 7 + y * 3) % image.ColorsUsed()));
        const std::string name = "p" + std::to_string(bits) + ".pcx";
        ExpectSame(image, independent::Netpbm("pcxtoppm", Save(folder, image, name.c_str(), CXIMAGE_FORMAT_PCX)));
        CxImage back(0);
        ASSERT_TRUE(back.LoadFromPath((folder / name).c_str(), CXIMAGE_FORMAT_PCX));
        EXPECT_EQ(back.Bits(), uint32_t(bits));
        // Covers all rows with their padding, as biSizeImage is the size of the whole pixel block.
        EXPECT_EQ(std::memcmp(back.Row(0), image.Row(0), image.header.biSizeImage), 0);
    }
}

// --- WBMP --------------------------------------------------------------------

TEST(Wbmp, SidesInTheMultiByteFormAndReadBack) {
    TempFolder folder("wbmp");
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(200, 3, 1, 0));
    image.SetGreyPalette();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 200; ++x)
            image.PutPixelIndex(x, y, uint8_t((x / 3 + y) & 1));
    const std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_WBMP);
    ASSERT_GE(bytes.size(), 5u);
    // A side is written seven bits to a byte, the highest first, with bit 7 set on all but the
    // last. 200 is 1 * 128 + 72, so 0x81 0x48, and 3 fits in one byte.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{0, 0, 0x81, 0x48, 3}));
    // 200 pixels of 1 bit are 25 bytes a row, with no padding in the file.
    EXPECT_EQ(bytes.size(), 5u + 25 * 3);
    CxImage back(0);
    ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_WBMP)) << back.info.lastError;
    EXPECT_EQ(back.Width(), 200);
    EXPECT_EQ(std::memcmp(back.Row(0), image.Row(0), image.header.biSizeImage), 0);
    ExpectSame(image, independent::Netpbm("wbmptopbm", Save(folder, image, "a.wbmp", CXIMAGE_FORMAT_WBMP)));

    // Entry 1 black: the file still says 1 for white.
    image.PutPaletteRgb(0, 255, 255, 255);
    image.PutPaletteRgb(1, 0, 0, 0);
    // The indices are unchanged and the palette is turned round, so the picture is now the
    // negative. The encoder has to invert the bits for the other reader to see the same.
    ExpectSame(image, independent::Netpbm("wbmptopbm", Save(folder, image, "b.wbmp", CXIMAGE_FORMAT_WBMP)));

    CxImage wide(0);
    ASSERT_TRUE(wide.Allocate(300, 10, 1, 0));
    bool ok = true;
    // 300 pixels wide is refused, where 200 was written above.
    EncodeBytes(wide, CXIMAGE_FORMAT_WBMP, &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(wide.info.lastError, "Can't save this image as WBMP");
}

TEST(Wbmp, MalformedFilesFailCleanly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // 0x82 0x80 0x80 1 is a width of 2 * 128 * 128 * 128 + 1 = 4194305, and 0x90 0 is 16 * 128 =
    // 2048. A 9 by 3 picture needs 6 bytes of rows and has one, yet decodes, so a short file is
    // refused only when far more is missing, as in the last case.
    const std::vector<Case> cases = {
        {"empty", {}, "Not a WBMP"},
        {"type 1", {1, 0, 4, 4}, "Unsupported WBMP type"},
        {"zero width", {0, 0, 0, 4}, "Corrupted WBMP"},
        {"side without its last byte", {0, 0, 0x81}, "Not a WBMP"},
        {"side over 31 bits", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}, "Not a WBMP"},
        {"too large", {0, 0, 0x82, 0x80, 0x80, 1, 1}, "Image too large"},
        {"rows end early", {0, 0, 9, 3, 0xFF}, nullptr},
        // 2048 x 2048 (512 KiB of rows) in a few bytes: refused, not allocated.
        {"rows far beyond the data", {0, 0, 0x90, 0, 0x90, 0, 0xFF, 0xFF}, kCxErrorShortData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image(0);
        const bool ok = DecodeBytes(image, c.bytes, CXIMAGE_FORMAT_WBMP);
        // On an unexpected result the codec's own message is printed, which tells the reason for a
        // refusal.
        EXPECT_EQ(ok, c.error == nullptr) << image.info.lastError;
        if (c.error) {
            EXPECT_STREQ(image.info.lastError, c.error);
        }
    }
}

}  // namespace

}  // namespace tga_pcx_wbmp_test
