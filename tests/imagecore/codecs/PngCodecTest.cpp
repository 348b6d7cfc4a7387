// The PNG codec against files written by libpng itself, and our files read
// back by libpng and checked by pngcheck.
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImagePNG.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/IndependentRead.h"
#include "imagecore/support/TestPng.h"
#include "fuzz/HostileFiles.h"
#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes the fixture with libpng and decodes the resulting bytes with our codec. The check is an
// EXPECT because ASSERT works only in a void function; a fixture that libpng could not write gives
// no bytes and is reported here, ahead of whatever the decoder makes of them.
bool Decode(CxImage& image, const testpng::Fixture& fixture) {
    const std::vector<uint8_t> bytes = testpng::Write(fixture);
    EXPECT_FALSE(bytes.empty());
    return DecodeBytes(image, bytes, CXIMAGE_FORMAT_PNG);
}

// Pixel i of the fixture: red, green, blue, alpha from a pattern.
uint8_t Pattern(int i, int c) { return uint8_t(i * 37 + c * 71 + 5); }

// Pixels are listed from the top left, row after row without padding, four samples each with red
// first. Depth must be 8 or 16, since a sample takes whole bytes. Pattern wraps at 256: pixel 0 is
// 5, 76, 147, 218, and the red of pixel 7 is 7 * 37 + 5 = 264, stored as 8.
testpng::Fixture RgbaFixture(uint32_t w, uint32_t h, int depth, bool interlaced = false) {
    testpng::Fixture s;
    s.width = w;
    s.height = h;
    s.depth = depth;
    s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.interlaced = interlaced;
    for (uint32_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) {
            // PNG stores a 16-bit sample with its high byte first, so Pattern goes in first and
            // the expected picture is the same at both depths.
            s.rows.push_back(Pattern(int(i), c));
            if (depth == 16)
                s.rows.push_back(uint8_t(0x5A));  // low byte, dropped
        }
    return s;
}

// The counterpart of RgbaFixture: w must be the fixture's width, because the pixel number is
// worked out from it again. An ASSERT that fails here leaves this helper but not the test that
// called it.
void ExpectRgbaPattern(const CxImage& image, uint32_t w, uint32_t h) {
    ASSERT_EQ(image.Bits(), 24u);
    ASSERT_TRUE(image.HasAlpha());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int i = int(y * w + x);
            // ExpectBgr takes blue first, hence channels 2, 1, 0 of the pattern.
            ExpectBgr(TopColour(image, int(x), int(y)), Pattern(i, 2), Pattern(i, 1), Pattern(i, 0));
            EXPECT_EQ(TopAlpha(image, int(x), int(y)), Pattern(i, 3)) << x << "," << y;
        }
}

TEST(PngDecode, AlphaIsKeptForEveryDepthAndInterlacing) {
    // At 11 by 9 each of the seven interlace passes has at least one pixel, which needs both sides
    // to be 5 or more. Neither side is a multiple of 8, so the passes also end in incomplete 8 by
    // 8 blocks.
    for (int depth : {8, 16})
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " interlaced " << interlaced);
            CxImage image(CXIMAGE_FORMAT_BMP);
            ASSERT_TRUE(Decode(image, RgbaFixture(11, 9, depth, interlaced))) << image.info.lastError;
            ExpectRgbaPattern(image, 11, 9);
        }
}

TEST(PngDecode, GreyWithAlphaBecomesRgbWithAlpha) {
    testpng::Fixture s;
    s.width = 3;
    s.height = 1;
    s.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    // Two bytes a pixel, grey then alpha: clear, partly clear and opaque. The grey must come out
    // in all three colours and the alpha in its own plane.
    s.rows = {10, 0, 128, 77, 250, 255};
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Decode(image, s));
    ASSERT_TRUE(image.HasAlpha());
    ExpectBgr(TopColour(image, 1, 0), 128, 128, 128);
    EXPECT_EQ(TopAlpha(image, 0, 0), 0);
    EXPECT_EQ(TopAlpha(image, 1, 0), 77);
    EXPECT_EQ(TopAlpha(image, 2, 0), 255);
}

TEST(PngDecode, TransparentColourBecomesAlpha) {
    testpng::Fixture s;
    s.width = 2;
    s.height = 1;
    // Relies on the fixture's default layout of 8-bit RGB: six bytes are two pixels. The second
    // one, 4 5 6, equals the transparent colour set below and must get alpha 0, while the first
    // stays at 255.
    s.rows = {1, 2, 3, 4, 5, 6};
    s.transColour = true;
    s.transValue.red = 4;
    s.transValue.green = 5;
    s.transValue.blue = 6;
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Decode(image, s));
    ExpectBgr(TopColour(image, 0, 0), 3, 2, 1);
    EXPECT_EQ(TopAlpha(image, 0, 0), 255);
    EXPECT_EQ(TopAlpha(image, 1, 0), 0);
}

// A grey file with a transparent grey: every depth, plain and interlaced,
// shows what ImageMagick shows. The 16-bit key differs from a pixel in its low
// byte only, which stays opaque; 16-bit greys are multiples of 257, so that
// the high byte we keep is ImageMagick's rounding too.
TEST(PngDecode, KeyedGreyMatchesAnIndependentReader) {
    TempFolder folder{"pngkeyed"};
    constexpr uint32_t kW = 13, kH = 9;
    for (int depth : {1, 2, 4, 8, 16})
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " interlaced " << interlaced);
            // At 16 bits only 256 of the possible values are used, each a byte repeated in both
            // halves (v * 257). Below that the levels are all that the depth can hold.
            const uint32_t levels = depth == 16 ? 256 : 1u << depth;
            // The key is 1 for depth 1, 3 for depth 2, 9 for depth 4 and 129 for depth 8. 0x5A5A
            // is 0x5A * 257, so at 16 bits the key is one of the repeated-byte greys as well.
            const uint32_t key = depth == 16 ? 0x5A5A : levels / 2 + (depth > 1 ? 1 : 0);
            testpng::Fixture s;
            s.width = kW;
            s.height = kH;
            s.depth = depth;
            s.colourType = PNG_COLOR_TYPE_GRAY;
            s.interlaced = interlaced;
            s.transColour = true;
            s.transValue.gray = uint16_t(key);
            // Rows are padded to whole bytes (13 pixels of 1 bit take 2), and they start as zeros
            // because the packing below ORs its bits in.
            s.rows.assign(testpng::RowBytes(s) * kH, 0);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const uint32_t i = y * kW + x;
                    uint8_t* row = s.rows.data() + testpng::RowBytes(s) * y;
                    if (depth == 16) {
                        // In every seven pixels one is the key and one is key + 1, 0x5A5B. Both
                        // have the high byte 0x5A, so a decoder that compares after dropping the
                        // low byte would make the second one transparent too.
                        const uint32_t v = i % 7 == 3 ? key : i % 7 == 5 ? key + 1 : (i * 37 % levels) * 257;
                        row[2 * x] = uint8_t(v >> 8);
                        row[2 * x + 1] = uint8_t(v);
                    } else {
                        // Changing this formula or the size can lose the key. At depth 8 just one
                        // pixel hits it: (11, 5) has i = 76, and (76 * 5 + 5) % 256 = 385 % 256 =
                        // 129.
                        const uint32_t v = (i * 5 + y) % levels;
                        const uint32_t bit = x * uint32_t(depth);
                        // The leftmost pixel sits in the highest bits. At depth 2, x = 5 starts at
                        // bit 10, which is byte 1 and a shift of 8 - 2 - 2 = 4. At depth 8 the
                        // shift is 0.
                        row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
                    }
                }
            const std::vector<uint8_t> bytes = testpng::Write(s);
            ASSERT_FALSE(bytes.empty());
            // The other reader needs a file, so the same bytes go to disk for it and straight from
            // memory to our decoder.
            const std::string path = folder / "keyed.png";
            ASSERT_TRUE(WriteBytes(path, bytes));
            const PortableMap expected = independent::Magick(path);
            // These are ASSERTs because the loops below index the map by our own width and height.
            ASSERT_EQ(expected.width, int(kW));
            ASSERT_EQ(expected.height, int(kH));

            CxImage image(CXIMAGE_FORMAT_BMP);
            ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_PNG)) << image.info.lastError;
            // With a key even the shallow greys leave the palette: the result is 24 bits with an
            // alpha plane, whatever the depth of the file.
            ASSERT_EQ(image.Bits(), 24u);
            ASSERT_TRUE(image.HasAlpha());
            int transparent = 0;
            for (int y = 0; y < int(kH); ++y)
                for (int x = 0; x < int(kW); ++x) {
                    const uint8_t* e = expected.At(x, y);
                    EXPECT_EQ(TopAlpha(image, x, y), e[3]) << x << "," << y;
                    transparent += e[3] == 0;
                    // Colour is compared only where something shows. Under alpha 0 it is not
                    // visible, and two readers need not agree on it.
                    if (e[3] != 0)
                        ExpectBgr(TopColour(image, x, y), e[2], e[1], e[0]);
                }
            // Guards against an empty comparison: the key must have matched some pixels and not
            // all of them.
            EXPECT_GT(transparent, 0);
            EXPECT_LT(transparent, int(kW * kH));
        }
}

TEST(PngDecode, PaletteTransparency) {
    testpng::Fixture s;
    s.width = 3;
    s.height = 1;
    s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    s.rows = {0, 1, 2};

    s.trans = {0};  // one entry, fully transparent: a transparent index
    // This case fits the image's transparentIndex, so no alpha goes into the palette entries and
    // paletteAlpha stays false.
    CxImage single(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Decode(single, s));
    EXPECT_EQ(single.Bits(), 8u);
    EXPECT_EQ(single.info.transparentIndex, 0);
    EXPECT_FALSE(single.info.paletteAlpha);
    ExpectBgr(single.PaletteEntryAt(1), 0, 255, 0);

    s.trans = {0, 100};  // a table: every entry carries alpha, the rest opaque
    CxImage table(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Decode(table, s));
    // With a partial alpha in the table a single index no longer suffices: transparentIndex is -1,
    // meaning none, and the alpha of each entry is in its reserved byte. Entry 2 has no value in
    // the file and gets 255.
    EXPECT_EQ(table.info.transparentIndex, -1);
    EXPECT_TRUE(table.info.paletteAlpha);
    EXPECT_EQ(table.PaletteEntryAt(0).reserved, 0);
    EXPECT_EQ(table.PaletteEntryAt(1).reserved, 100);
    EXPECT_EQ(table.PaletteEntryAt(2).reserved, 255);
    // ...and the alpha reaches the 32-bit record.
    Bitmap32 record;
    // FromCxImage returns 1 on success. The record has four bytes a pixel with alpha last, so the
    // three pixels have theirs at 3, 7 and 11.
    ASSERT_EQ(record.FromCxImage(&table), 1);
    EXPECT_EQ(record.pixels[3], 0);
    EXPECT_EQ(record.pixels[7], 100);
    EXPECT_EQ(record.pixels[11], 255);
    // The pixels are given back by hand. The checks between are EXPECTs, so this line is reached
    // even when one of them fails.
    ReleasePixels(&record);
}

TEST(PngDecode, GreyAndPaletteDepths) {
    // Indices and greys are listed apart because shallow grey files become palette images: the
    // index is the raw sample, the grey what its palette entry shows.
    struct Case {
        int colourType, depth;
        uint32_t bits;  // of the image
        std::vector<uint8_t> row;  // 5 pixels
        std::vector<int> indices;
        std::vector<int> greys;    // of those pixels
    };
    // The packed rows read from the high bits down: 0xA8 is 1 0 1 0 1, 0x1B 0x80 is 0 1 2 3 2, and
    // 0xE4 0x40 is 3 2 1 0 1. Grey samples stretch to the full range, so 2 bits step by 255 / 3 =
    // 85 and 4 bits by 255 / 15 = 17.
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, 1, {0xA8}, {1, 0, 1, 0, 1}, {255, 0, 255, 0, 255}},
        // 2 bits are widened to a 4-bit image with four greys.
        {PNG_COLOR_TYPE_GRAY, 2, 4, {0x1B, 0x80}, {0, 1, 2, 3, 2}, {0, 85, 170, 255, 170}},
        {PNG_COLOR_TYPE_PALETTE, 2, 4, {0xE4, 0x40}, {3, 2, 1, 0, 1}, {30, 20, 10, 0, 10}},
        {PNG_COLOR_TYPE_GRAY, 4, 4, {0x0F, 0x12, 0x30}, {0, 15, 1, 2, 3}, {0, 255, 17, 34, 51}},
        {PNG_COLOR_TYPE_GRAY, 8, 8, {0, 9, 99, 200, 255}, {0, 9, 99, 200, 255}, {0, 9, 99, 200, 255}},
        // 16 bits keep their high byte.
        {PNG_COLOR_TYPE_GRAY, 16, 8, {0, 1, 9, 255, 99, 0, 200, 7, 255, 255}, {0, 9, 99, 200, 255}, {0, 9, 99, 200, 255}},
    };
    for (const Case& c : cases)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << c.colourType << " depth " << c.depth << " interlaced "
                                            << interlaced);
            testpng::Fixture s;
            s.width = 5;
            s.height = 2;
            s.depth = c.depth;
            s.colourType = c.colourType;
            s.interlaced = interlaced;
            if (c.colourType == PNG_COLOR_TYPE_PALETTE)
                s.palette = {{0, 0, 0}, {10, 10, 10}, {20, 20, 20}, {30, 30, 30}};
            s.rows = c.row;
            // The row is simply repeated, which works because each PNG row starts on a new byte.
            // With both rows equal, it does not matter below from which end rows are counted.
            s.rows.insert(s.rows.end(), c.row.begin(), c.row.end());
            CxImage image(CXIMAGE_FORMAT_BMP);
            ASSERT_TRUE(Decode(image, s)) << image.info.lastError;
            EXPECT_EQ(image.Bits(), c.bits);
            EXPECT_FALSE(image.HasAlpha());
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 5; ++x) {
                    EXPECT_EQ(image.PixelIndexAt(x, y), c.indices[size_t(x)]) << x << "," << y;
                    // One channel is enough, since the palette given above is grey throughout.
                    EXPECT_EQ(TopColour(image, x, y).green, c.greys[size_t(x)]) << x << "," << y;
                }
        }
}

TEST(PngDecode, RgbOf16BitsKeepsTheHighByte) {
    testpng::Fixture s;
    s.width = 1;
    s.height = 1;
    s.depth = 16;
    // Three samples of two bytes, high byte first: 200 1 is red, 100 2 green and 50 3 blue. The
    // low bytes 1, 2 and 3 must not show.
    s.rows = {200, 1, 100, 2, 50, 3};
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Decode(image, s));
    EXPECT_FALSE(image.HasAlpha());
    ExpectBgr(TopColour(image, 0, 0), 50, 100, 200);
}

TEST(PngDecode, BadFilesFailCleanly) {
    const std::vector<uint8_t> good = testpng::Write(RgbaFixture(40, 30, 8));
    ASSERT_FALSE(good.empty());
    CxImage image(CXIMAGE_FORMAT_BMP);
    // Half of the file still has an intact header, so the decoder gets as far as the pixel data
    // before it runs out.
    EXPECT_FALSE(DecodeBytes(image, std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
                             CXIMAGE_FORMAT_PNG));
    EXPECT_STREQ(image.info.lastError, "Read Error");

    std::vector<uint8_t> notPng = good;
    // Byte 1 is the P of the PNG signature.
    notPng[1] = 'X';
    EXPECT_FALSE(DecodeBytes(image, notPng, CXIMAGE_FORMAT_PNG));
    EXPECT_STRNE(image.info.lastError, "");

    // A size beyond the decode limit is refused from the header.
    const std::vector<uint8_t> wide = testpng::Write(RgbaFixture(30000, 1, 8));
    ASSERT_FALSE(wide.empty());
    // The pixels would take just 30000 * 4 = 120000 bytes, so it is the width that breaks the
    // limit and not the amount of data.
    EXPECT_FALSE(DecodeBytes(image, wide, CXIMAGE_FORMAT_PNG));
    EXPECT_STREQ(image.info.lastError, kCxErrorTooLarge);
}

// The most memory `work` adds at its peak, in MiB, measured in a child
// process of its own; -1 when the child fails.
long PeakGrowthMiB(const std::function<void()>& work) {
    // The child sends its result through this pipe. Fork gives it a copy of memory, so anything
    // work changes is lost to the parent; only the number written comes back.
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        // ru_maxrss is a high-water mark that does not fall within a process. Both readings are
        // therefore taken in the child, right around the work, and memory freed again before the
        // second one still counts.
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        work();
        getrusage(RUSAGE_SELF, &after);
        // Linux gives ru_maxrss in KiB, so this yields whole MiB, rounded down.
        const long grown = (after.ru_maxrss - before.ru_maxrss) / 1024;
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print the parent's pending output twice.
        _exit(write(out[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
    }
    long grown = -1;
    if (child < 0 || read(out[0], &grown, sizeof grown) != sizeof grown)
        grown = -1;
    int status = 0;
    // Collects the finished child so that it does not stay behind as a zombie.
    if (child > 0)
        waitpid(child, &status, 0);
    close(out[0]);
    close(out[1]);
    return grown;
}

// A chunk the decoder does not use is skipped as it is read, never made room
// for first: one that claims far more bytes than the file holds (a 41-byte
// file claiming 2 GiB of text) costs nothing and ends the read where the file
// ends, a cut file before the picture, the picture marked damaged after it.
// Real ones of any size leave the picture, its background and print size.
TEST(PngDecode, ChunksItDoesNotUseAreSkippedAsTheyAreRead) {
    // Each kind gives two files, first with the chunk before the data and then after it. So
    // files[i] holds kinds[i / 2], and an odd i means after the data; the loop below depends on
    // that order.
    const char* kinds[] = {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "iCCP", "eXIf", "prVt"};
    std::vector<std::vector<uint8_t>> files;
    for (const char* kind : kinds)
        for (const bool afterData : {false, true})
            files.push_back(hostile::HugeChunkPng(kind, 0x7FFFFFFF, afterData));
    // One child decodes all the files, so the limit holds for the highest peak among them. The
    // claimed length, 0x7FFFFFFF, is the largest that PNG allows.
    EXPECT_LT(PeakGrowthMiB([&] {
                  for (const std::vector<uint8_t>& bytes : files) {
                      CxImage image(CXIMAGE_FORMAT_BMP);
                      DecodeBytes(image, bytes, CXIMAGE_FORMAT_PNG);
                  }
              }),
              64);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(testing::Message() << kinds[i / 2] << (i % 2 ? " after the data" : " before the data"));
        CxImage image(CXIMAGE_FORMAT_BMP);
        // After the data the picture is already complete: the decode succeeds and the message goes
        // to damage. Before the data there is no picture yet, so the decode fails and the message
        // goes to lastError.
        EXPECT_EQ(DecodeBytes(image, files[i], CXIMAGE_FORMAT_PNG), i % 2 == 1);
        EXPECT_STREQ(i % 2 ? image.info.damage : image.info.lastError, "Read Error");
    }

    testpng::Fixture s = RgbaFixture(5, 4, 8);
    s.background = true;
    s.backgroundValue.red = 10;
    s.backgroundValue.green = 20;
    s.backgroundValue.blue = 30;
    const std::vector<uint8_t> plain = testpng::Write(s);
    ASSERT_FALSE(plain.empty());
    // Before the data: a large text, a text compressed a thousand times, and
    // the print size (3780 pixels a metre, 96 dots an inch).
    std::vector<uint8_t> chunks;
    // A text chunk is a keyword, a zero byte and the text, here k followed by 299998 letters.
    std::vector<uint8_t> text = {'k', 0};
    text.resize(300000, 't');
    hostile::PngChunk(chunks, "tEXt", text);
    // 4 MiB of zeros. compressBound gives the room that zlib may need at worst.
    std::vector<uint8_t> zeros(4 << 20, 0), packed(compressBound(uLong(zeros.size())));
    // Goes in as the room available and comes back as the length used, to which packed is then
    // cut.
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), uLong(zeros.size()), 9), Z_OK);
    packed.resize(packedSize);
    // Keyword, its ending zero, and compression method 0, which must stand before the compressed
    // stream.
    packed.insert(packed.begin(), {'z', 0, 0});
    hostile::PngChunk(chunks, "zTXt", packed);
    hostile::PngChunk(chunks, "pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1});
    std::vector<uint8_t> rich = plain;
    // Finds the chunk's type name, leaving out the zero that ends the literal, then steps back
    // over the four length bytes in front of it. The new chunks thus go in between two whole
    // chunks.
    const size_t data = size_t(std::search(rich.begin(), rich.end(), std::begin("IDAT"), std::end("IDAT") - 1) -
                               rich.begin()) - 4;
    rich.insert(rich.begin() + long(data), chunks.begin(), chunks.end());
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(DecodeBytes(image, rich, CXIMAGE_FORMAT_PNG)) << image.info.lastError;
    EXPECT_STREQ(image.info.damage, "");
    ExpectRgbaPattern(image, 5, 4);
    // The background colour of the file arrives in transparentColor, here in the order blue,
    // green, red.
    ExpectBgr(image.info.transparentColor, 30, 20, 10);
    // 3780 pixels a metre times 0.0254 is 96.01, which must come out as 96.
    EXPECT_EQ(image.info.dpiX, 96);
    EXPECT_EQ(image.info.dpiY, 96);
}

// --- encoder ----------------------------------------------------------------

class PngEncode : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so tests do not share this folder even
    // where their file names are alike.
    TempFolder folder{"png"};

    // Saves through the codec to a file, checks it with pngcheck and pngfix
    // and reads it back with libpng.
    testpng::Plain SaveAndRead(CxImage& image, const std::string& name) {
        const std::string path = folder / name;
        // EXPECT throughout, since the function returns a value. The caller still gets a plain
        // picture after a failure, so a test should assert sizes before it indexes into one.
        EXPECT_TRUE(image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_PNG)) << image.info.lastError;
        for (const char* tool : {"pngcheck", "pngfix"}) {
            const ToolResult check = RunTool({tool, path});
            EXPECT_EQ(check.exitCode, 0) << tool << ": " << check.output;
        }
        testpng::Plain plain;
        std::vector<uint8_t> bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            // An int, so that a byte of 0xFF is not taken for EOF.
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        EXPECT_TRUE(testpng::Read(bytes, &plain));
        return plain;
    }
};

TEST_F(PngEncode, PaletteTransparentIndexIsSwappedToZero) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(image.Allocate(3, 1, 8, CXIMAGE_FORMAT_BMP));
    // Entry i is red i and green 255 - i, so the red alone tells where an entry came from.
    for (uint32_t i = 0; i < 256; ++i)
        image.PutPaletteRgb(i, uint8_t(i), uint8_t(255 - i), 7);
    image.PutPixelIndex(0, 0, 5);
    image.PutPixelIndex(1, 0, 0);
    image.PutPixelIndex(2, 0, 9);
    image.info.transparentIndex = 5;
    const testpng::Plain plain = SaveAndRead(image, "palette.png");
    EXPECT_EQ(plain.colourType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(plain.palette.size(), 256u);
    EXPECT_EQ(plain.palette[0].red, 5);
    EXPECT_EQ(plain.palette[5].red, 0);
    // A PNG lists palette alpha from entry 0 on. With the transparent entry moved there, a single
    // byte says it; left at index 5 it would need six.
    EXPECT_EQ(plain.trans, std::vector<uint8_t>{0});
    // Entries 0 and 5 have changed places, so the pixels 5, 0, 9 become 0, 5, 9 and look the same
    // as before.
    EXPECT_EQ(plain.rows, (std::vector<uint8_t>{0, 5, 9}));
    // The image saved is the same picture with its transparent index at 0.
    EXPECT_EQ(image.info.transparentIndex, 0);
    EXPECT_EQ(image.PixelIndexAt(0, 0), 0);
    EXPECT_EQ(image.PaletteEntryAt(0).red, 5);
}

TEST_F(PngEncode, TransparentColourAndAlphaScale) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(image.Allocate(2, 1, 24, CXIMAGE_FORMAT_BMP));
    image.PutPixelColor(0, 0, 0xFFFFFF);
    image.PutPixelColor(1, 0, 0x0000FF);  // red
    // For a 24-bit image transparentIndex is no index: 0 switches the transparent colour on, and
    // -1 below switches it off again.
    image.info.transparentIndex = 0;
    image.info.transparentColor = CxRgbQuad{255, 255, 255, 0};
    // A keyed colour is written as full RGBA: white gets alpha 0 and red 255.
    testpng::Plain plain = SaveAndRead(image, "keyed.png");
    EXPECT_EQ(plain.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(plain.rows, (std::vector<uint8_t>{255, 255, 255, 0, 255, 0, 0, 255}));
    EXPECT_FALSE(image.HasAlpha()) << "the saved image gains no alpha plane";

    image.info.transparentIndex = -1;
    ASSERT_TRUE(image.CreateAlphaPlane());
    image.FillAlphaOpaque();
    image.PutAlpha(0, 0, 100);
    // Alpha is scaled by alphaMax / 255 on saving: 100 becomes 12800 / 255 = 50, rounded down, and
    // 255 becomes 128.
    image.info.alphaMax = 128;
    plain = SaveAndRead(image, "scaled.png");
    EXPECT_EQ(plain.rows, (std::vector<uint8_t>{255, 255, 255, 100 * 128 / 255, 255, 0, 0, 128}));
}

TEST_F(PngEncode, RoundTripsThroughOurDecoder) {
    struct Case {
        uint32_t bits;
        bool alpha;
        bool paletteAlpha;
    };
    // Each depth once, with palette alpha on the 8-bit image and an alpha plane on the second
    // 24-bit one.
    for (const Case c : {Case{1, false, false}, Case{4, false, false}, Case{8, false, true}, Case{24, false, false},
                         Case{24, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(image.Allocate(13, 7, c.bits, CXIMAGE_FORMAT_BMP));
        for (uint32_t i = 0; i < image.ColorsUsed(); ++i)
            image.PutPaletteEntry(i, CxRgbQuad{uint8_t(i * 3), uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 9)});
        image.info.paletteAlpha = c.paletteAlpha;
        if (c.alpha) {
            ASSERT_TRUE(image.CreateAlphaPlane());
        }
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                // These numbers go beyond what 1 and 4 bits hold. That does no harm, as the
                // comparison below reads both images back and does not use the numbers again. For
                // 24 bits the colour has to be set after this call, which it would otherwise lose.
                image.PutPixelIndex(x, y, uint8_t(x * 7 + y));
                if (c.bits == 24)
                    image.PutPixelColor(x, y, uint32_t(x * 0x102030 + y * 0x050301));
                // Called for images without an alpha plane too; the HasAlpha check below relies on
                // this not creating one.
                image.PutAlpha(x, y, uint8_t(x * 19 + y));
            }
        SaveAndRead(image, "round.png");
        CxImage back(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(back.LoadFromPath((folder / "round.png").c_str(), CXIMAGE_FORMAT_PNG)) << back.info.lastError;
        ASSERT_EQ(back.Bits(), c.bits);
        EXPECT_EQ(back.HasAlpha(), c.alpha);
        EXPECT_EQ(back.info.paletteAlpha, c.paletteAlpha);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                const CxRgbQuad a = image.PixelColorAt(x, y), b = back.PixelColorAt(x, y);
                // Compares the three colour bytes only. The fourth, reserved, is filled for every
                // palette here but has to survive only when paletteAlpha is set.
                EXPECT_EQ(std::memcmp(&a, &b, 3), 0) << x << "," << y;
                if (c.paletteAlpha) {
                    EXPECT_EQ(a.reserved, b.reserved);
                }
                EXPECT_EQ(image.AlphaAt(x, y), back.AlphaAt(x, y));
            }
    }
}

TEST_F(PngEncode, FailedWritesAreReported) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(image.Allocate(64, 64, 24, CXIMAGE_FORMAT_BMP));
    // Writes that fail at once, and writes that fail only when flushed.
    const std::string readOnly = folder / "read-only.png";
    // Creates the empty file, so that it can be opened for reading below. A stream opened that way
    // refuses each write at once.
    std::fclose(std::fopen(readOnly.c_str(), "wb"));
    for (const char* path : {readOnly.c_str(), "/dev/full"}) {
        SCOPED_TRACE(path);
        // Compares pointers, not text, which works because the list holds this very pointer.
        // /dev/full takes writes into the stream's buffer and reports a full disk when they are
        // flushed.
        FILE* f = std::fopen(path, path == readOnly.c_str() ? "rb" : "wb");
        ASSERT_NE(f, nullptr);
        // The stream is closed only afterwards, so the encoder must flush it and look at the
        // outcome before it reports success.
        EXPECT_FALSE(image.EncodeToFileHandle(f, CXIMAGE_FORMAT_PNG));
        EXPECT_STREQ(image.info.lastError, "Error saving PNG file");
        std::fclose(f);
    }
}

TEST(PngExpandTwoBitRow, WidensInPlaceFromTheEnd) {
    // Two bytes of input in a buffer of four: seven pixels of 4 bits need 28 bits. The output
    // grows past its input, so working from the front would overwrite pixels not yet read.
    uint8_t row[4] = {0x1B, 0xE4, 0, 0};  // 0 1 2 3 3 2 1 0
    CxImagePNG::ExpandTwoBitRow(row, 7);
    EXPECT_EQ(row[0], 0x01);
    EXPECT_EQ(row[1], 0x23);
    EXPECT_EQ(row[2], 0x32);
    // Pixel 6, a 1, fills the high half of the last byte, and the low half is left 0.
    EXPECT_EQ(row[3], 0x10);
}

}  // namespace
