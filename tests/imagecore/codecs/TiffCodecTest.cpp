// The TIFF codec against files written by libtiff itself or assembled tag by
// tag, and our files read back by libtiff and its tools.
#include "imagecore/codecs/CxImageTIF.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/IndependentRead.h"
#include "imagecore/support/TestTiff.h"
#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

namespace {

using testtiff::Page;

// Tests share this fixture for a folder of their own and three routes into the codec. Load writes
// pages with testtiff and reads them back by path, LoadBytes decodes from memory, and
// SaveAndInspect goes the other way, saving with the codec and letting tiffinfo judge the file.
// None of the three stops a test on failure, so the test itself has to assert what it gets back.
class TiffTest : public testing::Test {
protected:
    TempFolder folder{"tiff"};

    // The result is handed back unchecked, because some tests expect the load to fail. Each call
    // overwrites in.tif, so a test that needs two files at once has to name its own.
    bool Load(CxImage& image, const std::vector<Page>& pages, int frameIndex = 0) {
        const std::string path = folder / "in.tif";
        EXPECT_TRUE(testtiff::Write(path, pages));
        // The page has to be chosen before the load, since the codec takes it from the image's
        // info and not from an argument. It counts from 0.
        image.info.frameIndex = frameIndex;
        return image.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_TIF);
    }

    bool LoadBytes(CxImage& image, const std::vector<uint8_t>& bytes) {
        return DecodeBytes(image, bytes, CXIMAGE_FORMAT_TIF);
    }

    // Saves through the codec and returns what tiffinfo says of the file,
    // after it read every strip without complaint.
    std::string SaveAndInspect(CxImage& image, const std::string& name) {
        const std::string path = folder / name;
        EXPECT_TRUE(image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_TIF)) << image.info.lastError;
        const ToolResult info = RunTool({"tiffinfo", "-D", path});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        // The search leaves out the first letter so that it matches both "Error" and "error". A
        // complaint in the text fails the test even when the tool exits with 0.
        EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
        return info.output;
    }
};

// A grey page whose pixel values are `value(x, y)`.
Page GreyPage(uint32_t w, uint32_t h, const std::function<int(uint32_t, uint32_t)>& value, uint16_t bits = 8,
              uint16_t samples = 1) {
    Page p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.samples = samples;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint16_t s = 0; s < samples; ++s) {
                // A second sample is the grey value plus 100, so mixing up grey and alpha shows at
                // once: grey 30 goes with alpha 130. Values up to 155 keep the sum within a byte;
                // above that the 8-bit cast wraps it.
                const int v = value(x, y) + 100 * s;
                if (bits == 16) {
                    // The value sits in the high byte over a fixed low byte, so 30 becomes 0x1E77.
                    // A reader that took the wrong byte would give 0x77 for every pixel.
                    const uint16_t wide = uint16_t(v << 8 | 0x77);
                    // The low byte goes first, which is host order on a little-endian machine.
                    // ColourIn relies on the same layout when it takes the second byte of a pair.
                    p.rows.insert(p.rows.end(), {uint8_t(wide), uint8_t(wide >> 8)});  // host order
                } else {
                    p.rows.push_back(uint8_t(v));
                }
            }
    // Marked as unassociated alpha, the second sample does not scale the grey, so tests can expect
    // the grey exactly as stored.
    if (samples == 2)
        p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    return p;
}

Page RgbPage(uint32_t w, uint32_t h) {
    Page p;
    p.width = w;
    p.height = h;
    p.samples = 3;
    p.photometric = PHOTOMETRIC_RGB;
    // The step 29 is odd, so 256 samples in a row are all different, and a swapped channel or
    // shifted pixel changes the result. The first pixel is 3, 32, 61 and the second 90, 119, 148.
    for (uint32_t i = 0; i < w * h * 3; ++i)
        p.rows.push_back(uint8_t(i * 29 + 3));
    return p;
}

// A 16-bit RGB page (the library's RGBA reader takes it) whose samples are
// v * 257 for the 8-bit v of RgbPage, so that the reader gives v.
Page Rgb16Page(uint32_t w, uint32_t h) {
    Page p = RgbPage(w, h);
    p.bits = 16;
    std::vector<uint8_t> narrow;
    // The swap takes the 8-bit samples out and leaves the page's rows empty, ready to be filled
    // again at twice the length.
    narrow.swap(p.rows);
    // Writing a byte twice gives v * 257 in either byte order: 0x20 becomes 0x2020. No host order
    // has to be considered here, unlike in GreyPage.
    for (uint8_t v : narrow)
        p.rows.insert(p.rows.end(), 2, v);
    return p;
}

// The image counts rows from the bottom while the tests count from the top. In a picture 4 high,
// top row 0 is the image's row 3.
int TopIndex(const CxImage& image, int x, int y) { return image.PixelIndexAt(x, image.Height() - 1 - y); }

TEST_F(TiffTest, PagesAreCountedAndChosen) {
    std::vector<Page> pages;
    // Each page has its own width, so the width alone tells which page was loaded.
    for (uint32_t w : {4u, 5u, 6u})
        pages.push_back(GreyPage(w, 2, [](uint32_t x, uint32_t) { return int(x); }));
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Load(image, pages, 0)) << image.info.lastError;
    EXPECT_EQ(image.Width(), 4);
    EXPECT_EQ(image.info.frameCount, 3);
    ASSERT_TRUE(Load(image, pages, 2));
    EXPECT_EQ(image.Width(), 6);
    // Index 3 is one past the last of three pages. A fresh image is used so that the count and the
    // error checked below cannot be left over from the loads before.
    CxImage missing(CXIMAGE_FORMAT_BMP);
    EXPECT_FALSE(Load(missing, pages, 3));
    // Searching backwards from position 0 finds the text just at the start, so this checks a
    // prefix and lets the message go on after it.
    EXPECT_EQ(std::string(missing.info.lastError).rfind("Error: page not present in TIFF file", 0), 0u)
        << missing.info.lastError;
    // The page count is filled in even when the chosen page is missing, so a caller can learn from
    // the failed load which indices exist.
    EXPECT_EQ(missing.info.frameCount, 3);

    // A directory that ends without the link to a next one is the last page,
    // as other readers take it.
    const std::string unlinkedPath = folder / "unlinked.tif";
    std::vector<uint8_t> bytes = testtiff::Assemble(testtiff::GreyEntries(4, 4, 16), std::vector<uint8_t>(16, 0x80));
    // In a classic TIFF the link to the next directory is a 4-byte offset after the last entry.
    // Dropping the last four bytes takes away just that link, which needs the directory to stand
    // at the end of the assembled file.
    bytes.resize(bytes.size() - 4);
    ASSERT_TRUE(WriteBytes(unlinkedPath, bytes));
    // Another reader has to accept the file first; otherwise the load below would show leniency
    // towards a file nobody else reads.
    ASSERT_EQ(independent::Magick(unlinkedPath).width, 4) << "ImageMagick did not read the file";
    CxImage unlinked(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(unlinked.LoadFromPath(unlinkedPath.c_str(), CXIMAGE_FORMAT_TIF)) << unlinked.info.lastError;
    EXPECT_EQ(unlinked.info.frameCount, 1);
    EXPECT_EQ(unlinked.Width(), 4);
    EXPECT_EQ(TopIndex(unlinked, 3, 3), 0x80);
}

TEST_F(TiffTest, ResolutionAndItsDefault) {
    // The first load sets no resolution on the page, so the 72 on both axes comes from the codec's
    // default.
    Page p = GreyPage(2, 2, [](uint32_t, uint32_t) { return 1; });
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Load(image, {p}));
    EXPECT_EQ(image.info.dpiX, 72);
    EXPECT_EQ(image.info.dpiY, 72);
    // The fraction is cut off and not rounded: 300.7 is expected as 300, where rounding would give
    // 301. The two axes differ so that an exchange of them would show.
    p.xResolution = 300.7f;
    p.yResolution = 150;
    ASSERT_TRUE(Load(image, {p}));
    EXPECT_EQ(image.info.dpiX, 300);
    EXPECT_EQ(image.info.dpiY, 150);
}

// Where the pixel shown at x, y of the turned picture lies in the file, for a
// file of w x h (EXIF orientation meaning).
struct FilePixel {
    uint32_t x, y;
};
// w and h are the file's sizes, while x and y count in the upright picture, which for orientations
// 5 to 8 is h wide and w high. For orientation 6 and a file of 39 x 37, the upright top left pixel
// gives {0, 36}, the bottom of the file's first column.
FilePixel FileOf(uint16_t orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
    }
}

// The colour a page's file holds at x, y: grey samples (the first is the
// value, an 8- or 16-bit one's high byte), or R, G, B (8 or 16 bits).
struct FileColour {
    uint8_t red, green, blue;
};
FileColour ColourIn(const Page& p, uint32_t x, uint32_t y) {
    // The offset of the pixel's first byte, with rows packed without padding. Pixel 2, 1 of a
    // 16-bit RGB page 39 wide starts at (39 + 2) * 3 * 2 = 246. The page needs 8 or 16 bits; below
    // 8 the byte count would be 0.
    const size_t bytes = p.bits / 8, at = (size_t(y) * p.width + x) * p.samples * bytes;
    auto sample = [&](size_t i) {  // 16-bit samples are in host order
        return bytes == 2 ? p.rows[at + 2 * i + 1] : p.rows[at + i];
    };
    if (p.photometric == PHOTOMETRIC_RGB)
        return {sample(0), sample(1), sample(2)};
    // Grey is repeated in all three channels, as the image's palette shows it. A second sample is
    // left out here, and the alpha is compared separately.
    return {sample(0), sample(0), sample(0)};
}

// Every kind of page, read by every path (grey strips with and without alpha,
// 8-bit RGB strips, RGB tiles and 16-bit RGB through the library's RGBA
// reader), is shown upright: the turns of orientations 5 to 8 as well as the
// flips, the alpha plane turning with the colours.
TEST_F(TiffTest, EveryPageIsShownUprightByItsOrientation) {
    // Width and height differ, so a page that was flipped but not turned already fails on its
    // size. Both exceed the tile side of 32, so the tiled page has partly filled tiles at its
    // right and lower edges.
    const uint32_t w = 39, h = 37;
    // Values stay below 100, so the alpha made from them by adding 100 reaches at most 199 and
    // still fits a byte.
    auto value = [](uint32_t x, uint32_t y) { return int((10 * y + x + 1) % 100); };
    Page rgbTiles = RgbPage(w, h);
    rgbTiles.tileSide = 32;
    struct Case {
        const char* name;
        Page page;
    };
    const Case cases[] = {{"grey", GreyPage(w, h, value)},
                          {"grey and alpha", GreyPage(w, h, value, 8, 2)},
                          {"RGB strips", RgbPage(w, h)},
                          {"RGB tiles", rgbTiles},
                          {"16-bit RGB", Rgb16Page(w, h)}};
    for (const Case& c : cases)
        for (uint16_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(testing::Message() << c.name << ", orientation " << o);
            Page p = c.page;
            p.orientation = o;
            // Strips of 5 rows do not divide the height of 37, which leaves a last strip of 2
            // rows. Flipped and turned pages must place that short strip correctly too.
            p.rowsPerStrip = 5;
            CxImage image(CXIMAGE_FORMAT_BMP);
            ASSERT_TRUE(Load(image, {p})) << image.info.lastError;
            // Orientations 5 to 8 exchange the axes, so the picture's width is the file's height.
            const bool turned = o >= 5;
            ASSERT_EQ(image.Width(), int32_t(turned ? h : w));
            ASSERT_EQ(image.Height(), int32_t(turned ? w : h));
            ASSERT_EQ(image.HasAlpha(), p.samples == 2);
            for (int y = 0; y < image.Height(); ++y)
                for (int x = 0; x < image.Width(); ++x) {
                    // The expected colour is looked up in the page's own bytes through FileOf, so
                    // the check does not depend on another reader.
                    const FilePixel f = FileOf(o, w, h, uint32_t(x), uint32_t(y));
                    const FileColour want = ColourIn(p, f.x, f.y);
                    const CxRgbQuad got = TopColour(image, x, y);
                    ASSERT_TRUE(got.red == want.red && got.green == want.green && got.blue == want.blue)
                        << x << "," << y;
                    if (p.samples == 2) {
                        // The alpha is looked up at the same file pixel as the colour, so an alpha
                        // plane left unturned fails even when the colours are right.
                        ASSERT_EQ(TopAlpha(image, x, y), value(f.x, f.y) + 100) << x << "," << y;
                    }
                }
        }
}

// RGB pages of every orientation as ImageMagick shows them, set upright.
TEST_F(TiffTest, RgbPagesAreTurnedAsImageMagickTurnsThem) {
    // The input names are collected here in order of orientation, and that order decides the
    // numbers of the output files.
    std::vector<std::string> args = {"convert"};
    for (uint16_t o = 1; o <= 8; ++o) {
        Page p = RgbPage(23, 17);
        p.orientation = o;
        args.push_back(folder / ("o" + std::to_string(o) + ".tif"));
        ASSERT_TRUE(testtiff::Write(args.back(), {p}));
    }
    // One run for the eight files.
    args.insert(args.end(), {"-auto-orient", "-depth", "8", "+adjoin", "ppm:" + (folder / "upright-%d.ppm")});
    ASSERT_EQ(RunTool(args).exitCode, 0);
    for (uint16_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(testing::Message() << "orientation " << o);
        // ImageMagick numbers its outputs from 0, so orientation 1 is in upright-0.ppm and
        // orientation 8 in upright-7.ppm.
        const PortableMap theirs =
            independent::ParseMap(ReadBytes(folder / ("upright-" + std::to_string(o - 1) + ".ppm")));
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(image.LoadFromPath((folder / ("o" + std::to_string(o) + ".tif")).c_str(), CXIMAGE_FORMAT_TIF))
            << image.info.lastError;
        ASSERT_EQ(image.Width(), theirs.width);
        ASSERT_EQ(image.Height(), theirs.height);
        for (int y = 0; y < theirs.height; ++y)
            for (int x = 0; x < theirs.width; ++x) {
                const CxRgbQuad q = TopColour(image, x, y);
                const uint8_t* t = theirs.At(x, y);
                ASSERT_TRUE(t[0] == q.red && t[1] == q.green && t[2] == q.blue) << x << "," << y;
            }
    }
}

TEST_F(TiffTest, ColourMapsOfBothRanges) {
    // TIFF colour maps hold 16-bit entries, but some files fill them with values of 0 to 255. The
    // same colours are written both ways and must read the same, so the codec has to tell the
    // range from the entries.
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "16-bit map" : "8-bit map");
        Page p;
        p.width = 3;
        p.height = 1;
        p.bits = 4;
        p.photometric = PHOTOMETRIC_PALETTE;
        // Three 4-bit pixels take a byte and a half: the indices are 0, 1 and 15, and the last
        // four bits are padding.
        p.rows = {0x01, 0xF0};
        // A TIFF map stores all the reds, then all the greens, then all the blues, hence the
        // channel as the outer loop.
        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 16; ++i) {
                // Entry 1 gets red 16, green 17 and blue 18, so each channel can be told from the
                // others. The largest value is 242, which times 257 is 62194 and still fits 16
                // bits.
                const int v = i * 16 + channel;
                p.colourMap.push_back(uint16_t(wide ? v * 257 : v));
            }
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(Load(image, {p})) << image.info.lastError;
        ASSERT_EQ(image.Bits(), 4u);
        // ExpectBgr takes blue first, so the channel offsets run 2, 1, 0 here.
        ExpectBgr(image.PixelColorAt(1, 0), 16 + 2, 16 + 1, 16);
        ExpectBgr(image.PixelColorAt(2, 0), 240 + 2, 240 + 1, 240);
    }
}

TEST_F(TiffTest, SixteenBitSamplesKeepTheirHighByte) {
    // The largest value is 4 * 30 + 2 = 122, and with 100 added for alpha 222, so nothing wraps.
    // The low byte GreyPage adds must not appear in any result.
    auto value = [](uint32_t x, uint32_t y) { return int(x * 30 + y); };
    for (uint16_t samples : {1, 2}) {
        SCOPED_TRACE(samples);
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(Load(image, {GreyPage(5, 3, value, 16, samples)})) << image.info.lastError;
        ASSERT_EQ(image.Bits(), 8u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Both the stored index and the colour shown are checked, which holds just when
                // the palette is a plain grey ramp.
                EXPECT_EQ(TopIndex(image, x, y), value(uint32_t(x), uint32_t(y)));
                EXPECT_EQ(TopColour(image, x, y).red, value(uint32_t(x), uint32_t(y)));
                if (samples == 2) {
                    // AlphaAt counts rows from the bottom, so top row y of this page of 3 rows is
                    // row 2 - y.
                    EXPECT_EQ(image.AlphaAt(x, 2 - y), value(uint32_t(x), uint32_t(y)) + 100);
                }
            }
    }
}

// Depths and layouts without a direct path go through the RGBA reader.
TEST_F(TiffTest, OtherLayoutsThroughTheRgbaReader) {
    Page twoBit;
    twoBit.width = 4;
    twoBit.height = 1;
    twoBit.bits = 2;
    twoBit.rows = {0x1B};  // 0 1 2 3
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(Load(image, {twoBit})) << image.info.lastError;
    // The RGBA reader delivers colours, so even a grey page comes out with 24 bits and no palette.
    ASSERT_EQ(image.Bits(), 24u);
    // Two-bit samples are stretched over the full range, so 0, 1, 2 and 3 become 0, 85, 170 and
    // 255.
    for (int x = 0; x < 4; ++x)
        ExpectBgr(image.PixelColorAt(x, 0), 85 * x, 85 * x, 85 * x);

    // A page of 40 x 35 needs 2 x 2 tiles of side 32, and the last holds just 8 x 3 pixels of the
    // picture. The pixel checked, 39, 34, is the last one in that tile, with the value 39 * 5 + 34
    // = 229.
    Page tiled = GreyPage(40, 35, [](uint32_t x, uint32_t y) { return int(x * 5 + y); });
    tiled.tileSide = 32;
    ASSERT_TRUE(Load(image, {tiled})) << image.info.lastError;
    EXPECT_EQ(image.Bits(), 24u);
    ExpectBgr(TopColour(image, 39, 34), 39 * 5 + 34, 39 * 5 + 34, 39 * 5 + 34);
}

// Uncompressed pages of 16 x 16 tiles (libtiff 4.5 takes them only from a raw
// buffer of exactly a tile) of every kind and odd sizes, retiled by libtiff's
// own tiffcp: read from a file and from memory alike, as ImageMagick reads them.
TEST_F(TiffTest, SmallUncompressedTilesReadAsOthersReadThem) {
    Page palette = GreyPage(19, 23, [](uint32_t x, uint32_t y) { return int((x + 3 * y) % 256); });
    palette.photometric = PHOTOMETRIC_PALETTE;
    // The channels multiply the index by 3, 4 and 5, wrapped to a byte, so the map is no grey ramp
    // and has different channels. Index 84 gives 252, 80 and 164.
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 256; ++i)
            palette.colourMap.push_back(uint16_t(((i * (channel + 3)) % 256) * 257));
    Page bilevel;
    bilevel.width = 21;
    bilevel.height = 18;
    bilevel.bits = 1;
    // With min-is-white a 0 bit is white, so a reader that ignored the photometric tag would show
    // the page inverted. Each row of 21 pixels takes 3 bytes, the last 3 bits being padding.
    bilevel.photometric = PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < bilevel.height; ++y)
        for (uint32_t b = 0; b < 3; ++b)
            bilevel.rows.push_back(uint8_t(0x5A ^ (y * 37 + b * 11)));
    struct Case {
        const char* name;
        Page page;
    };
    // The sizes cover the tile edges: 33 x 17 runs one pixel over in both directions, 16 x 16
    // fills exactly one tile, and the rest end somewhere inside a tile.
    const std::vector<Case> cases = {
        {"rgb", RgbPage(37, 21)},
        {"grey", GreyPage(33, 17, [](uint32_t x, uint32_t y) { return int(x * 7 + y * 3); })},
        {"grey 16x16", GreyPage(16, 16, [](uint32_t x, uint32_t y) { return int(x * 9 + y); })},
        {"palette", palette},
        {"bilevel", bilevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string striped = folder / "striped.tif", tiled = folder / "tiled.tif";
        ASSERT_TRUE(testtiff::Write(striped, {c.page}));
        // The page is first written in strips and then retiled by tiffcp without compression, so
        // the tile layout under test is libtiff's own.
        ASSERT_EQ(RunTool({"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "none", striped, tiled}).exitCode, 0);
        const PortableMap theirs = independent::Magick(tiled);
        ASSERT_EQ(theirs.width, int(c.page.width)) << "ImageMagick did not read the file";
        // The file and the memory block reach the codec through different streams, so both are
        // decoded and held against the same reference.
        CxImage fromFile(CXIMAGE_FORMAT_BMP), fromMemory(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(fromFile.LoadFromPath(tiled.c_str(), CXIMAGE_FORMAT_TIF)) << fromFile.info.lastError;
        ASSERT_TRUE(LoadBytes(fromMemory, ReadBytes(tiled))) << fromMemory.info.lastError;
        for (const CxImage* image : {&fromFile, &fromMemory}) {
            // A load that succeeds may still be marked damaged, so the mark has to be empty as
            // well as the pixels right.
            EXPECT_STREQ(image->info.damage, "");
            ASSERT_EQ(image->Width(), theirs.width);
            ASSERT_EQ(image->Height(), theirs.height);
            for (int y = 0; y < theirs.height; ++y)
                for (int x = 0; x < theirs.width; ++x) {
                    const CxRgbQuad q = TopColour(*image, x, y);
                    const uint8_t* p = theirs.At(x, y);
                    ASSERT_TRUE(p[0] == q.red && p[1] == q.green && p[2] == q.blue)
                        << x << "," << y << (image == &fromFile ? " from the file" : " from memory");
                }
        }
    }
}

// Samples the library's RGBA reader has no conversion for are refused by
// name, not as damage.
TEST_F(TiffTest, UnsupportedSampleFormatsAreNamed) {
    // The text is compared whole. Where sampleFormat is 0 the expected message gives no kind of
    // number, as in "12-bit grey"; otherwise it says integer, signed integer or floating-point.
    struct Case {
        uint16_t bits, samples, photometric, sampleFormat;
        const char* text;
    };
    const Case cases[] = {
        {12, 1, PHOTOMETRIC_MINISBLACK, 0, "TIFF sample format not supported: 12-bit grey"},
        {32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, "TIFF sample format not supported: 32-bit integer grey"},
        {32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT,
         "TIFF sample format not supported: 32-bit signed integer grey"},
        {32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP, "TIFF sample format not supported: 32-bit floating-point RGB"},
        {16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP,
         "TIFF sample format not supported: 16-bit floating-point grey"},
        {16, 4, PHOTOMETRIC_SEPARATED, 0, "TIFF sample format not supported: 16-bit CMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Page p;
        p.width = 6;
        p.height = 5;
        p.bits = c.bits;
        p.samples = c.samples;
        p.photometric = c.photometric;
        p.sampleFormat = c.sampleFormat;
        // The rows need the right length for the page to be written, but their content does not
        // matter, as the page must be refused for its format. Six 12-bit samples take 72 bits, or
        // 9 bytes a row.
        p.rows.assign(testtiff::RowBytes(p) * p.height, 0x3C);
        CxImage image(CXIMAGE_FORMAT_BMP);
        EXPECT_FALSE(Load(image, {p}));
        EXPECT_STREQ(image.info.lastError, c.text);
    }
}

// Fax pages read as the library's RGBA reader reads them (tiff2rgba, here
// read back by ImageMagick), with end-of-line codes or without them.
TEST_F(TiffTest, FaxPagesReadAsTheLibraryReadsThem) {
    // faxMode holds FAXMODE_ flags; the cases that name no flag have -1.
    struct Case {
        const char* what;
        uint16_t compression;
        int faxMode;
    };
    const Case cases[] = {
        {"G3 with EOL codes", COMPRESSION_CCITTFAX3, -1},
        {"G3 without EOL codes", COMPRESSION_CCITTFAX3, FAXMODE_NOEOL},
        {"G3 without the codes that end the page", COMPRESSION_CCITTFAX3, FAXMODE_NORTC},
        {"G3 byte-aligned, without EOL codes", COMPRESSION_CCITTFAX3, FAXMODE_NOEOL | FAXMODE_BYTEALIGN},
        {"G4", COMPRESSION_CCITTFAX4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        // A row of 61 pixels ends inside its eighth byte, so the decoder must stop at the width
        // and not at a byte boundary.
        p.width = 61;
        p.height = 23;
        p.bits = 1;
        p.photometric = PHOTOMETRIC_MINISWHITE;
        p.compression = c.compression;
        p.faxMode = c.faxMode;
        // One strip holds the whole page, so a decoder that loses its place in one row gets the
        // following rows wrong as well.
        p.rowsPerStrip = p.height;
        // Zero bytes are white here, so the rows are white with short black runs of 4 and 2
        // pixels, placed differently from row to row.
        for (uint32_t y = 0; y < p.height; ++y)
            for (size_t i = 0; i < testtiff::RowBytes(p); ++i)
                p.rows.push_back(uint8_t((y * 37 + i * 11) % 7 == 0 ? 0xF0 : (y + i) % 3 == 0 ? 0x18 : 0));
        const std::string path = folder / "fax.tif", rgba = folder / "fax-rgba.tif";
        ASSERT_TRUE(testtiff::Write(path, {p}));
        // tiff2rgba turns the fax page into plain RGBA, so the fax decoding compared against is
        // libtiff's and ImageMagick merely reads the result.
        ASSERT_EQ(RunTool({"tiff2rgba", path, rgba}).exitCode, 0);
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_TIF)) << image.info.lastError;
        EXPECT_STREQ(image.info.damage, "");
        const PortableMap expected = independent::Magick(rgba);
        ASSERT_EQ(expected.width, image.Width());
        ASSERT_EQ(expected.height, image.Height());
        // The page is black and white, so its three channels are equal and comparing green is
        // enough.
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x)
                ASSERT_EQ(TopColour(image, x, y).green, expected.At(x, y)[1]) << x << "," << y;
    }
}

// The fourth sample of an RGB page without ExtraSamples is alpha, as the
// library's reader and ImageMagick take it, with the colours as stored.
TEST_F(TiffTest, FourthRgbSampleWithoutExtraSamplesIsAlpha) {
    for (uint16_t bits : {8, 16}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        Page p;
        p.width = 7;
        p.height = 3;
        p.samples = 4;
        p.bits = bits;
        p.photometric = PHOTOMETRIC_RGB;
        // Every fourth sample, at i = 3, 7 and so on, is the alpha and follows a pattern of its
        // own: the first pixel has 3, 32, 61 and alpha 69. The page sets no extraSamples, which is
        // the point of the test.
        for (uint32_t i = 0; i < p.width * p.height * 4; ++i) {
            const uint8_t v = i % 4 == 3 ? uint8_t(i * 23 % 256) : uint8_t(i * 29 + 3);
            if (bits == 16)
                p.rows.insert(p.rows.end(), {v, v});  // v * 257: the same 8 bits whatever the rounding
            else
                p.rows.push_back(v);
        }
        const std::string path = folder / "rgbx.tif";
        ASSERT_TRUE(testtiff::Write(path, {p}));
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_TIF)) << image.info.lastError;
        ASSERT_TRUE(image.HasAlpha());
        const PortableMap expected = independent::Magick(path);
        ASSERT_EQ(expected.width, 7);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) {
                // The reference holds four samples for a pixel here, red, green, blue and alpha,
                // so the alpha is at index 3.
                const uint8_t* e = expected.At(x, y);
                EXPECT_EQ(TopAlpha(image, x, y), e[3]) << x << "," << y;
                if (e[3] != 0)
                    ExpectBgr(TopColour(image, x, y), e[2], e[1], e[0]);
            }
    }
}

TEST_F(TiffTest, RgbaPageIsSavedWithFourSamplesAndReadBackExactly) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(image.Allocate(7, 20, 24, CXIMAGE_FORMAT_BMP));
    ASSERT_TRUE(image.CreateAlphaPlane());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 7; ++x) {
            image.PutPixelColor(x, y, uint32_t(x * 0x211F0D + y * 0x030507));
            // The largest alpha is 6 * 37 + 19 = 241, so none wraps, and each pixel's alpha
            // depends on both its column and its row.
            image.PutAlpha(x, y, uint8_t(x * 37 + y));
        }
    // Just the horizontal resolution is set, so the file must show 240 beside the default 72, and
    // a codec that copied one axis to the other would fail.
    image.SetDpiX(240);
    const std::string info = SaveAndInspect(image, "rgba.tif");
    EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
    // The 20 rows are saved in strips of 8, which makes strips of 8, 8 and 4 rows, so the last one
    // is short.
    EXPECT_NE(info.find("Rows/Strip: 8"), std::string::npos) << info;
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 240, 72 pixels/inch"), std::string::npos) << info;
    CxImage back(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(back.LoadFromPath((folder / "rgba.tif").c_str(), CXIMAGE_FORMAT_TIF)) << back.info.lastError;
    ASSERT_TRUE(back.HasAlpha());
    EXPECT_EQ(back.info.dpiX, 240);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 7; ++x) {
            const CxRgbQuad a = image.PixelColorAt(x, y), b = back.PixelColorAt(x, y);
            // Three bytes are compared, the colour without the fourth byte of CxRgbQuad. Alpha is
            // checked on its own in the next line.
            EXPECT_EQ(std::memcmp(&a, &b, 3), 0) << x << "," << y;
            EXPECT_EQ(image.AlphaAt(x, y), back.AlphaAt(x, y));
        }
}

TEST_F(TiffTest, PalettePagesAreSavedAsGreyOrPalette) {
    // entry gives the palette colour for an index, and photometric is the wording tiffinfo prints
    // for the way the page was saved.
    struct Case {
        uint32_t bits;
        std::function<CxRgbQuad(uint32_t)> entry;
        const char* photometric;
        bool alpha = false;
    };
    // The step makes a full grey scale for a depth: 1 for 8 bits, 17 for 4 bits (0, 17 up to 255)
    // and 255 for 1 bit (black and white).
    auto grey = [](uint32_t step) { return [step](uint32_t i) { return CxRgbQuad{uint8_t(i * step), uint8_t(i * step), uint8_t(i * step), 0}; }; };
    auto colour = [](uint32_t i) { return CxRgbQuad{uint8_t(i * 3), uint8_t(i * 7), uint8_t(255 - i), 0}; };
    // The two 1-bit palettes are opposites, one with black first and one with white first, yet
    // both are saved as min-is-white. For the black-first one the stored bits must be the inverse
    // of the indices, or it would read back as a negative.
    const Case cases[] = {
        {8, grey(1), "min-is-black"},
        {8, grey(1), "min-is-black", true},
        {4, grey(17), "min-is-black"},
        // Dark greys 0..15 are not the 4-bit grey scale: they keep their colours.
        {4, grey(1), "palette color"},
        {4, colour, "palette color"},
        {8, colour, "palette color"},
        {1, grey(255), "min-is-white"},
        {1, [](uint32_t i) { return CxRgbQuad{uint8_t(255 - 255 * i), uint8_t(255 - 255 * i), uint8_t(255 - 255 * i), 0}; },
         "min-is-white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.photometric << (c.alpha ? " with alpha" : ""));
        CxImage image(CXIMAGE_FORMAT_BMP);
        // At 21 pixels a row ends in the middle of a byte for 4 bits and for 1 bit, so the padding
        // at the row's end is tested too.
        ASSERT_TRUE(image.Allocate(21, 9, c.bits, CXIMAGE_FORMAT_BMP));
        for (uint32_t i = 0; i < image.ColorsUsed(); ++i)
            image.PutPaletteEntry(i, c.entry(i));
        if (c.alpha) {
            ASSERT_TRUE(image.CreateAlphaPlane());
        }
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x) {
                // The formula runs to 129, beyond what 1 or 4 bits can hold. That does no harm,
                // because the read-back is compared with what the image holds and not with the
                // formula.
                image.PutPixelIndex(x, y, uint8_t(x * 5 + y * 3 + x / 4));
                image.PutAlpha(x, y, uint8_t(x + 10 * y));
            }
        const std::string info = SaveAndInspect(image, "palette.tif");
        EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + c.photometric), std::string::npos) << info;
        CxImage back(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(back.LoadFromPath((folder / "palette.tif").c_str(), CXIMAGE_FORMAT_TIF)) << back.info.lastError;
        ASSERT_EQ(back.Bits(), c.bits);
        EXPECT_EQ(back.HasAlpha(), c.alpha);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x) {
                // Colours are compared and not indices, since saving may renumber the pixels, as
                // it must for one of the 1-bit palettes.
                const CxRgbQuad a = image.PixelColorAt(x, y), b = back.PixelColorAt(x, y);
                ASSERT_EQ(std::memcmp(&a, &b, 3), 0) << x << "," << y;
                ASSERT_EQ(image.AlphaAt(x, y), back.AlphaAt(x, y));
            }
    }
}

TEST_F(TiffTest, FailedWritesAreReported) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(image.Allocate(64, 64, 24, CXIMAGE_FORMAT_BMP));
    const std::string readOnly = folder / "read-only.tif";
    // The file is created empty first, because opening it for reading below needs it to exist.
    std::fclose(std::fopen(readOnly.c_str(), "wb"));
    // The two paths fail in different ways: a handle opened for reading refuses the write at once,
    // while /dev/full opens normally and reports a full disk when data reaches it.
    for (const char* path : {readOnly.c_str(), "/dev/full"}) {
        SCOPED_TRACE(path);
        // Comparing pointers is enough to tell the two apart, since the list holds the very
        // pointer readOnly returns and the string is not changed in between.
        FILE* f = std::fopen(path, path == readOnly.c_str() ? "rb" : "wb");
        ASSERT_NE(f, nullptr);
        // The failure must be reported before the handle is closed, so the encoder cannot leave
        // data in the stream's buffer and call that success.
        EXPECT_FALSE(image.EncodeToFileHandle(f, CXIMAGE_FORMAT_TIF));
        EXPECT_STRNE(image.info.lastError, "");
        std::fclose(f);
    }
}

TEST_F(TiffTest, MalformedFilesEndCleanly) {
    using namespace testtiff;
    const std::vector<uint8_t> pixels(16, 0x80);
    struct Case {
        const char* what;
        // These entries replace or join those of a good 4 x 4 grey directory, so each case is
        // wrong just in what it names.
        std::vector<Entry> changes;
    };
    const Case cases[] = {
        {"rows per strip 0", {Long(TIFFTAG_ROWSPERSTRIP, 0)}},
        {"short strip", {Long(TIFFTAG_STRIPBYTECOUNTS, 3)}},
        {"strip beyond the end", {Long(TIFFTAG_STRIPOFFSETS, 100000)}},
        {"2 samples of 4 bits", {Short(TIFFTAG_SAMPLESPERPIXEL, 2), Shorts(TIFFTAG_BITSPERSAMPLE, {4, 4})}},
        {"12 bits", {Short(TIFFTAG_BITSPERSAMPLE, 12)}},
        {"16 bits with 2 samples", {Short(TIFFTAG_SAMPLESPERPIXEL, 2), Shorts(TIFFTAG_BITSPERSAMPLE, {16, 16})}},
        {"palette without a map", {Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE)}},
        {"16-bit palette",
         {Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE), Short(TIFFTAG_BITSPERSAMPLE, 16),
          Shorts(TIFFTAG_COLORMAP, std::vector<uint16_t>(3 * 65536, 0xFFFF))}},
        {"RGB of 4 bits", {Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), Short(TIFFTAG_SAMPLESPERPIXEL, 3),
                           Shorts(TIFFTAG_BITSPERSAMPLE, {4, 4, 4})}},
        {"huge", {Long(TIFFTAG_IMAGEWIDTH, 1000000), Long(TIFFTAG_IMAGELENGTH, 1000000)}},
        {"zero width", {Long(TIFFTAG_IMAGEWIDTH, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The good directory is built anew for each case, so no change carries over into the next.
        std::vector<Entry> entries = GreyEntries(4, 4, 16);
        for (const Entry& e : c.changes)
            SetEntry(entries, e);
        CxImage image(CXIMAGE_FORMAT_BMP);
        // Either outcome is accepted: a refusal with a reason, or a picture of the declared 4 x 4.
        // The huge and zero-width cases declare other sizes, so they can pass just by being
        // refused.
        if (!LoadBytes(image, Assemble(entries, pixels))) {
            EXPECT_STRNE(image.info.lastError, "");
        } else {
            EXPECT_EQ(image.Width(), 4);
            EXPECT_EQ(image.Height(), 4);
        }
    }
}

TEST(CxTiffSeek, ReturnsThePositionReached) {
    std::vector<uint8_t> block(100);
    CxMemFile stream(block.data(), uint32_t(block.size()));
    EXPECT_EQ(CxTiffSeek(&stream, 40, SEEK_SET), 40u);
    EXPECT_EQ(CxTiffSeek(&stream, 5, SEEK_CUR), 45u);
    // Offsets come as unsigned 64-bit numbers, so -10 arrives as 2^64 - 10 and must be taken as
    // signed again: 100 - 10 gives 90.
    EXPECT_EQ(CxTiffSeek(&stream, uint64_t(-10), SEEK_END), 90u);
    // A position the stream cannot reach gives all ones, the value libtiff takes as a failed seek.
    // An offset cut to 32 bits would turn 2^40 into 0 and seem to succeed.
    EXPECT_EQ(CxTiffSeek(&stream, uint64_t(1) << 40, SEEK_SET), ~uint64_t(0));
    // The failed seek must leave the position where the last good one put it.
    EXPECT_EQ(stream.Tell(), 90);
}

}  // namespace

namespace {

// A page cut short keeps its good part: the rows its data held read as
// written, the rest is black, and the decode is marked damaged, as a cut JPEG,
// PNG or BMP is. Cut before its directory, a file fails and says why.
TEST_F(TiffTest, ACutPageLoadsItsGoodPartMarkedDamaged) {
    struct Case {
        const char* what;
        uint16_t compression;
        uint32_t tileSide;
    };
    const Case cases[] = {{"plain strips", COMPRESSION_NONE, 0}, {"LZW strips", COMPRESSION_LZW, 0},
                          {"deflate strips", COMPRESSION_ADOBE_DEFLATE, 0}, {"plain tiles", COMPRESSION_NONE, 32},
                          {"LZW tiles", COMPRESSION_LZW, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p = RgbPage(96, 96);
        p.compression = c.compression;
        p.tileSide = c.tileSide;
        // An RGB row of 96 pixels is 288 bytes, so strips of 4 rows give 24 small strips, and a
        // cut loses some of them while the earlier ones stay whole.
        p.rowsPerStrip = 4;
        const std::string path = folder / "whole.tif";
        ASSERT_TRUE(testtiff::Write(path, {p}));
        // The directory has to stand ahead of the pixel data, so that shortening the file at its
        // end costs rows. With the directory at the end, the first cut would take it away and
        // nothing could be loaded.
        std::vector<uint8_t> bytes = testtiff::DirectoryFirst(path);
        ASSERT_FALSE(bytes.empty());
        CxImage whole(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(LoadBytes(whole, bytes)) << whole.info.lastError;
        // The uncut bytes must load without a damage mark, which ties the mark seen later to the
        // cut alone.
        EXPECT_STREQ(whole.info.damage, "");
        // The full bytes are kept because the second cut is measured from the original size, after
        // the first has already shortened the working copy.
        const std::vector<uint8_t> all = bytes;
        bytes.resize(bytes.size() * 2 / 3);
        CxImage cut(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(LoadBytes(cut, bytes)) << cut.info.lastError;
        EXPECT_STREQ(cut.info.damage, "Premature end of TIFF file");
        ASSERT_EQ(cut.Width(), 96);
        ASSERT_EQ(cut.Height(), 96);
        // Every fifth column is checked in the first and last rows. The first row's data lies well
        // before the cut and the last row's after it, so one must match the whole picture and the
        // other be black.
        for (int x = 0; x < 96; x += 5) {
            const CxRgbQuad top = TopColour(cut, x, 0), bottom = TopColour(cut, x, 95);
            ExpectBgr(top, TopColour(whole, x, 0).blue, TopColour(whole, x, 0).green, TopColour(whole, x, 0).red);
            ExpectBgr(bottom, 0, 0, 0);
        }
        // Less than an eighth of the rows: refused, with the reason.
        bytes.resize(all.size() / 10);
        // For plain strips a tenth of the file holds fewer than 10 rows of 288 bytes, below the 12
        // rows that make an eighth of 96.
        CxImage scrap(CXIMAGE_FORMAT_BMP);
        EXPECT_FALSE(LoadBytes(scrap, bytes));
        EXPECT_NE(std::string(scrap.info.lastError).find("Premature end of TIFF file"), std::string::npos)
            << scrap.info.lastError;
    }
}

}  // namespace

namespace {

// Cuts the file to `cutTo` bytes once `cutAt` bytes were read through it.
class CuttingFile : public CxIOFile {
public:
    // The path is needed beside the open handle because truncate works by name. Both refer to the
    // same file, so the handle meets the new end at its next read from the file.
    CuttingFile(FILE* f, std::string path, uint64_t cutAt, off_t cutTo)
        : CxIOFile(f), path_(std::move(path)), cutAt_(cutAt), cutTo_(cutTo) {}
    // The data is read before the file is cut, so the read that reaches the limit still returns in
    // full and the shorter file is met by the reads after it.
    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t n = CxIOFile::Read(buffer, size, count);
        // Read returns a count of items, so it is multiplied by the item size. Bytes read twice
        // after a seek count twice, which makes this a total and not a position.
        read_ += uint64_t(n) * size;
        // Once the cut has worked it is not repeated. If truncate fails, cut stays false, and the
        // next read tries again.
        if (!cut && read_ >= cutAt_)
            cut = truncate(path_.c_str(), cutTo_) == 0;
        return n;
    }
    // The test reads this after the decode to be sure that the file really was shortened.
    bool cut = false;

private:
    std::string path_;
    uint64_t cutAt_, read_ = 0;
    off_t cutTo_;
};

// Cuts the file to `cutTo` bytes when it is handed row `atRow`.
class CuttingRows : public CxRowSink {
public:
    CuttingRows(std::string path, int32_t atRow, off_t cutTo) : path_(std::move(path)), atRow_(atRow), cutTo_(cutTo) {}
    // Any picture size is accepted, so the sink never stops the decode before its cut.
    bool Begin(int32_t, int32_t) override { return true; }
    // True is returned after the cut as well, so the codec carries on and meets the shortened file
    // itself instead of being stopped by the sink.
    bool TakeRow(const CxImage&, int32_t, int32_t y) override {
        if (y == atRow_)
            cut = truncate(path_.c_str(), cutTo_) == 0;
        return true;
    }
    bool cut = false;

private:
    std::string path_;
    int32_t atRow_;
    off_t cutTo_;
};

// A file that another program shortens while it is read (an editor saving
// over it) is at worst a damaged picture, whatever path reads its page: the
// rows before the cut, black after it, or a refusal that says why. Cut while
// its rows are handed over, and while it is read whole.
TEST_F(TiffTest, AFileCutWhileItIsReadIsAtWorstDamaged) {
    const uint32_t side = 300;
    Page turned = RgbPage(side, side);
    // This orientation turns the page by a quarter, so a row of the upright picture is a column in
    // the file and the first row cannot be complete until the last strip is read. Its case
    // therefore has streams false.
    turned.orientation = ORIENTATION_RIGHTTOP;
    struct Case {
        const char* name;
        Page page;
        bool streams;    // the rows are handed over as they are read
        bool smallTiles; // retiled into uncompressed 16 x 16 tiles
    };
    const Case cases[] = {
        {"RGB strips", RgbPage(side, side), true, false},
        {"grey strips", GreyPage(side, side, [](uint32_t x, uint32_t y) { return int((x ^ y) & 0xFF); }), true, false},
        {"16-bit RGB strips", Rgb16Page(side, side), true, false},
        {"small uncompressed tiles", RgbPage(side, side), true, true},
        {"turned RGB", turned, false, false},
    };
    for (const Case& c : cases)
        for (const bool handedOver : {true, false}) {
            // A page that is not handed over row by row is tested just in the read-whole round.
            if (handedOver && !c.streams)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << (handedOver ? ", rows handed over" : ", read whole"));
            Page p = c.page;
            p.rowsPerStrip = 4;
            const std::string path = folder / "cut.tif";
            if (c.smallTiles) {
                ASSERT_TRUE(testtiff::Write(folder / "striped.tif", {p}));
                ASSERT_EQ(RunTool({"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "none", folder / "striped.tif", path})
                              .exitCode,
                          0);
            } else {
                ASSERT_TRUE(testtiff::Write(path, {p}));
            }
            // The size is taken while the file is still whole, as both the place of the cut and
            // the length left are worked out from it.
            const off_t bytes = off_t(ReadBytes(path).size());
            CxImage image(CXIMAGE_FORMAT_BMP);
            // By row 150 of 300 the reader is about halfway through the pixel data, and a third of
            // the file is left. The new end thus lies behind what was already read, and the rows
            // still to come are gone.
            CuttingRows rows(path, int32_t(side / 2), bytes / 3);
            // The sink is attached just for the handed-over round. It lives in the same block as
            // the image, so it stays valid through the decode.
            if (handedOver)
                image.info.rowSink = &rows;
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            // Just one of the two cutters acts in a round. With rows handed over the stream's
            // limit is UINT64_MAX, which is never reached; otherwise the stream cuts once half the
            // file's size has been read.
            CuttingFile stream(f, path, handedOver ? UINT64_MAX : uint64_t(bytes / 2), bytes / 3);
            const bool loaded = image.DecodeAs(&stream, CXIMAGE_FORMAT_TIF);
            std::fclose(f);
            // Without this check the test could pass on a file that was never cut, for instance if
            // the rows were never handed over.
            ASSERT_TRUE(handedOver ? rows.cut : stream.cut) << "the file was not cut during the decode";
            if (loaded) {
                // A load that succeeds must carry a damage mark, because rows were lost; a picture
                // passed off as whole fails here.
                EXPECT_STRNE(image.info.damage, "");
            } else {
                EXPECT_STRNE(image.info.lastError, "");
            }
        }
}

}  // namespace
