// Writes the seed corpora of the GIF, TGA, PCX, WBMP and WMF fuzz harnesses
// (tests/fuzz/corpus/<Name>/) from our encoders and the tests' own file
// makers, when ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_imagecore --gtest_filter='FuzzSeeds.*'
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/GifTestFiles.h"
#include "imagecore/support/TestWmf.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace codec_fuzz_seeds_test {

namespace {

// Joins the variable's root and the corpus name and creates the folder on demand. An unset and an
// empty variable both give an empty string, which the tests take as the signal to skip, so an
// ordinary run writes nothing. create_directories accepts a folder that is already there and
// throws when it can't make one.
std::string SeedFolder(const std::string& name) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        return {};
    const std::string folder = std::string(root) + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

// An ASSERT returns from this helper only, so one bad seed fails the test while the seeds after it
// are still written. The emptiness check is also what reports a picture that Ours could not
// allocate.
void WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_FALSE(bytes.empty()) << name;
    ASSERT_LT(bytes.size(), 20000u) << name;
    ASSERT_TRUE(WriteBytes(folder + "/" + name, bytes));
}

// Our encoder's file of a small picture of `bits`, alpha plane optional.
std::vector<uint8_t> Ours(int32_t format, int w, int h, uint32_t bits, bool alpha = false) {
    CxImage image(0);
    if (!image.Allocate(w, h, bits, 0) || (alpha && !image.CreateAlphaPlane()))
        return {};
    // The casts wrap each value into a byte: entry 52 gets 260 - 256 = 4 as its first value.
    for (uint32_t i = 0; i < image.ColorsUsed(); ++i)
        image.PutPaletteRgb(i, uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 11));
    if (bits == 1)
        image.SetGreyPalette();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Dividing x by 3 makes runs of three equal indices along a row, which gives
            // run-length encoders something to pack. In the true-colour sum a large x carries into
            // the next byte: x = 19 gives 570, or 0x23A.
            if (bits <= 8)
                image.PutPixelIndex(x, y, uint8_t(x / 3 + y));
            else
                image.PutPixelColor(x, y, uint32_t(x * 30 + (y * 20 << 8) + ((x ^ y) * 9 << 16)));
            // In the pictures with alpha this wraps from x = 7 on, where 280 + y becomes 24 + y.
            image.PutAlpha(x, y, uint8_t(x * 40 + y));
        }
    return EncodeBytes(image, format);
}

TEST(FuzzSeeds, Gif) {
    const std::string folder = SeedFolder("Gif");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    WriteSeed(folder, "ours-palette8.gif", Ours(CXIMAGE_FORMAT_GIF, 16, 8, 8));
    WriteSeed(folder, "ours-palette1.gif", Ours(CXIMAGE_FORMAT_GIF, 21, 5, 1));
    // The 20 x 18 picture has 360 pixels, all of different colours, more than the 256 that one GIF
    // colour table can hold.
    WriteSeed(folder, "ours-tiles.gif", Ours(CXIMAGE_FORMAT_GIF, 20, 18, 24));
    // Seven rows put at least one row in each of GIF's four interlace passes: 0, then 4, then 2
    // and 6, then 1, 3 and 5. The empty global table passed to MakeGif leaves the frame's own
    // table as the only source of colours.
    Frame interlaced;
    interlaced.width = 5;
    interlaced.height = 7;
    interlaced.interlaced = true;
    interlaced.table = GreyTable(4);
    interlaced.transparent = 2;
    for (int i = 0; i < 35; ++i)
        interlaced.pixels.push_back(i % 7 % 4);
    WriteSeed(folder, "interlaced-local4-transparent.gif", MakeGif(5, 7, {}, {interlaced}));
    // The first frame fills the 4 x 3 screen with index 1. The second covers 2 x 2 pixels at 1, 1
    // and draws index 2 on one diagonal only; its other two pixels are the transparent index 3, so
    // the first frame should show through there.
    Frame first, second;
    first.width = 4;
    first.height = 3;
    first.pixels = std::vector<int>(12, 1);
    second.left = 1;
    second.top = 1;
    second.width = 2;
    second.height = 2;
    second.disposal = 1;
    second.transparent = 3;
    second.pixels = {2, 3, 3, 2};
    WriteSeed(folder, "two-frames-disposal1.gif", MakeGif(4, 3, GreyTable(4), {first, second}, "GIF87a"));
    // A comment and a loop count before the image.
    Bytes extensions;
    // A 2 x 1 screen; flag 0x80 announces a global table of two entries, the black and white that
    // end this line. In the NETSCAPE block the bytes 5, 0 are the loop count, 5.
    extensions.u8({'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    extensions.u8({0x21, 0xFE, 3, 'h', 'e', 'y', 0});
    extensions.u8({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5, 0, 0});
    extensions.u8({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});
    WriteSeed(folder, "comment-loop.gif", extensions.v);
    // Empty extension chains before the image.
    Frame three;
    three.width = 3;
    three.pixels = {1, 2, 3};
    std::vector<uint8_t> empty = MakeGif(3, 1, GreyTable(4), {three});
    const std::vector<uint8_t> chains = {0x21, 0xFE, 0, 0x21, 0xF9, 0, 0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0};
    // The offset skips the 13 bytes of signature and screen descriptor and the 12 of the
    // four-entry global table, so the chains land right before the first block after it. Another
    // table size would need another offset.
    empty.insert(empty.begin() + 13 + 12, chains.begin(), chains.end());
    WriteSeed(folder, "empty-extension-chains.gif", empty);
    // Minimum code size 11: codes of 12 bits from the start.
    Frame wide;
    // With this code size the clear code is 2048, and 12 bits is already the widest code GIF
    // allows, so the width has no room to grow. The pixels still stay within the eight table
    // entries.
    wide.width = 9;
    wide.height = 4;
    wide.codeSize = 11;
    for (int i = 0; i < 36; ++i)
        wide.pixels.push_back(i % 5 == 0 ? 7 : i % 3);
    WriteSeed(folder, "code-size-11.gif", MakeGif(9, 4, GreyTable(8), {wide}));
    // A stray zero between the tiles of a true-colour picture.
    size_t secondTile = 0;
    std::vector<uint8_t> stray = TwoTileGif(&secondTile);
    stray.insert(stray.begin() + long(secondTile), 0);
    WriteSeed(folder, "two-tiles-stray-zero.gif", stray);
}

TEST(FuzzSeeds, Tga) {
    // The codec's harness and the one that opens files by their extension
    // start from the same seeds.
    const std::string folder = SeedFolder("Tga"), byName = SeedFolder("TgaFile");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    // Hides the function of the same name so that each call below writes its seed to both corpora;
    // the folder passed in is ignored. The qualified name is needed to reach the function from
    // inside. Testing folder alone is enough above, since both names come from the same variable.
    const auto WriteSeed = [&](const std::string&, const std::string& name, const std::vector<uint8_t>& bytes) {
        codec_fuzz_seeds_test::WriteSeed(folder, name, bytes);
        codec_fuzz_seeds_test::WriteSeed(byName, name, bytes);
    };
    WriteSeed(folder, "ours-palette8.tga", Ours(CXIMAGE_FORMAT_TGA, 6, 4, 8));
    WriteSeed(folder, "ours-rgb.tga", Ours(CXIMAGE_FORMAT_TGA, 7, 5, 24));
    WriteSeed(folder, "ours-rgba.tga", Ours(CXIMAGE_FORMAT_TGA, 7, 5, 24, true));
    // Builds the 18-byte TGA header and the three-byte image ID its first byte announces, so a
    // reader has to skip "id!" before the map or the pixels. Bytes 3 and 4 hold the map's first
    // index, zero here.
    auto header = [](int mapType, int type, int w, int h, int depth, int descriptor, int mapLength, int mapBits) {
        Bytes b;
        b.u8({3, mapType, type}).u16(0).u16(uint32_t(mapLength)).u8({mapBits}).u16(0).u16(0);
        b.u16(uint32_t(w)).u16(uint32_t(h)).u8({depth, descriptor}).u8({'i', 'd', '!'});
        return b;
    };
    // A packet's high bit marks a run and its low seven bits hold the count less one. Here 4 + 1
    // pixels fill the first row and 2 + 3 the second, so no packet crosses a row.
    Bytes rle = header(0, 10, 5, 2, 24, 0x20, 0, 0);
    rle.u8({0x83, 1, 2, 3, 0x00, 4, 5, 6, 0x01, 7, 8, 9, 10, 11, 12, 0x82, 13, 14, 15});
    WriteSeed(folder, "rle24-top-down.tga", rle.v);
    // Descriptor 0x11 means one alpha bit and rows stored right to left. The words mix set and
    // clear top bits: 0x801F is blue with the bit set, 0x03E0 green without it.
    Bytes words = header(0, 2, 3, 2, 16, 0x11, 0, 0);
    words.u16(0x8000).u16(0x7FFF).u16(0x1234).u16(0x801F).u16(0x03E0).u16(0xFC00);
    WriteSeed(folder, "rgb16-alpha-mirrored.tga", words.v);
    Bytes mapped = header(1, 9, 4, 2, 8, 0, 3, 16);
    mapped.u16(0x001F).u16(0x03E0).u16(0x7C00).u8({0x83, 1, 0x03, 0, 1, 2, 0});
    WriteSeed(folder, "rle-mapped16.tga", mapped.v);
    Bytes grey = header(0, 11, 4, 1, 8, 0, 0, 0);
    grey.u8({0x81, 40, 0x01, 90, 200});
    WriteSeed(folder, "rle-grey.tga", grey.v);
    // Each pixel is a grey byte and an alpha byte, so the run 0x81 repeats the pair 128, 64 twice.
    // Descriptor 0x28 joins eight alpha bits with top-down order.
    Bytes greyAlpha = header(0, 11, 4, 1, 16, 0x28, 0, 0);
    greyAlpha.u8({0x00, 10, 255, 0x81, 128, 64, 0x00, 250, 0});
    WriteSeed(folder, "rle-grey-alpha.tga", greyAlpha.v);
    // Packets across the ends of rows, a map from index 16.
    Bytes across = header(1, 9, 3, 2, 8, 0, 3, 24);
    // Patches the low byte of the first map index, so pixel values 16 to 18 mean the three stored
    // entries. The run 0x83 then covers four pixels of a three-pixel row and ends in the next one.
    across.v[3] = 16;
    across.u8({0, 0, 255, 0, 255, 0, 255, 0, 0}).u8({0x83, 17, 0x01, 18, 16});
    WriteSeed(folder, "rle-across-rows-map-first16.tga", across.v);
    // A map of 32-bit entries, each with its alpha.
    Bytes mapped32 = header(1, 1, 3, 2, 8, 0x20, 2, 32);
    mapped32.u8({10, 20, 30, 255, 40, 50, 60, 0}).u8({0, 1, 1, 0, 1, 0});
    WriteSeed(folder, "mapped32-alpha.tga", mapped32.v);
}

TEST(FuzzSeeds, Pcx) {
    const std::string folder = SeedFolder("Pcx");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    WriteSeed(folder, "ours-1bit.pcx", Ours(CXIMAGE_FORMAT_PCX, 19, 4, 1));
    WriteSeed(folder, "ours-4bit-planes.pcx", Ours(CXIMAGE_FORMAT_PCX, 13, 4, 4));
    WriteSeed(folder, "ours-palette8.pcx", Ours(CXIMAGE_FORMAT_PCX, 9, 4, 8));
    WriteSeed(folder, "ours-rgb.pcx", Ours(CXIMAGE_FORMAT_PCX, 9, 4, 24));
    WriteSeed(folder, "ours-rgba.pcx", Ours(CXIMAGE_FORMAT_PCX, 9, 4, 24, true));
    Bytes packed2;  // 2 bits in one plane, 16-colour header palette
    // The corners are inclusive, so 0 to 6 and 0 to 1 make 7 x 2 pixels. Seven pixels of 2 bits
    // need the 2 bytes per line given below, and the 60 zeros bring the header to its fixed 128
    // bytes.
    packed2.u8({10, 5, 1, 2}).u16(0).u16(0).u16(6).u16(1).u16(72).u16(72);
    for (int i = 0; i < 16; ++i)
        packed2.u8({i * 16, i * 8, 255 - i});
    packed2.u8({0, 1}).u16(2).fill(60, 0).u8({0x1B, 0xC4, 0xE4, 0xC2, 0x55});
    WriteSeed(folder, "packed2.pcx", packed2.v);
}

TEST(FuzzSeeds, Wbmp) {
    const std::string folder = SeedFolder("Wbmp");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    // Widths from 128 up need two bytes in WBMP's seven-bits-a-byte numbers: 200 is stored as 0x81
    // 0x48. The next seed has a one-byte width, and rows that spill one pixel into a second byte.
    WriteSeed(folder, "ours-200x3.wbmp", Ours(CXIMAGE_FORMAT_WBMP, 200, 3, 1));
    WriteSeed(folder, "ours-9x4.wbmp", Ours(CXIMAGE_FORMAT_WBMP, 9, 4, 1));
}

TEST(FuzzSeeds, Wmf) {
    const std::string folder = SeedFolder("Wmf");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    testwmf::Metafile m;
    m.Window(2000, 1000).Fill({0, 0, 1000, 1000, 0xE01010}).Fill({1000, 500, 2000, 1000, 0x1010E0});
    // The same records go out with and without the placeable header, so both ways into the reader
    // start from one drawing.
    WriteSeed(folder, "two-rectangles.wmf", m.Placeable(2000, 1000, 1000));
    WriteSeed(folder, "two-rectangles-standard.wmf", m.Standard());
    // A pattern brush's fill, a clip narrowed and cut with holes, a pie.
    testwmf::Metafile drawn;
    drawn.Window(96, 96).PatternBrush(8, 8).Record(0x012D, {1}).Objects(2);
    // WMF stores parameters last first, so a rectangle reads bottom, right, top, left: this clip
    // keeps x from 0 to 72. The clip records have to precede the shapes they are to cut.
    drawn.Record(0x0416, {96, 72, 0, 0});                    // INTERSECTCLIPRECT
    drawn.Record(0x0415, {20, 20, 10, 10});                  // EXCLUDECLIPRECT
    drawn.Record(0x0415, {60, 50, 40, 30});
    drawn.Record(0x041B, {96, 96, 0, 0});                    // RECTANGLE
    // The two radial points come before the box, again y before x: (48, 0) and (96, 48) on a 96 x
    // 96 box.
    drawn.Record(0x081A, {0, 48, 48, 96, 96, 96, 0, 0});     // PIE
    drawn.Record(0x0830, {96, 48, 48, 0, 80, 80, 16, 16});   // CHORD
    WriteSeed(folder, "pattern-clip-holes-pie-chord.wmf", drawn.Placeable(96, 96, 96));
}

}  // namespace

}  // namespace codec_fuzz_seeds_test
