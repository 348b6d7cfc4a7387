// The GIF codec and its run-length coder: the coder's code sequences, files
// made here frame by frame, round trips through our decoder and through
// netpbm's giftopnm and ImageMagick, and damaged files.
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/CxImageGIF.h"
#include "imagecore/codecs/GifTestFiles.h"
#include "imagecore/codecs/IndependentRead.h"
#include "support/FileBytes.h"
#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST(GifRunCoder, CodeSequences) {
    // 100 equal pixels after the clear: the pixel, runs of 2 to 13, a run of 9.
    std::vector<uint16_t> expected = {256, 7};
    for (uint16_t n = 2; n <= 13; ++n)
        expected.push_back(uint16_t(258 + n - 2));
    expected.push_back(258 + 7);
    expected.push_back(257);
    EXPECT_EQ(Codes(std::vector<int>(100, 7), 9), expected);

    // Alternating pixels are plain pixel codes.
    EXPECT_EQ(Codes({1, 2, 1, 2, 1}, 9), (std::vector<uint16_t>{256, 1, 2, 1, 2, 1, 257}));

    // Width 3: a clear code after every 9 codes.
    std::vector<int> alternating;
    for (int i = 0; i < 30; ++i)
        alternating.push_back(i & 1);
    const std::vector<uint16_t> codes = Codes(alternating, 3);
    ASSERT_EQ(codes.size(), 1u + 30 + 3 + 1);
    for (size_t i = 0; i < codes.size() - 1; ++i)
        EXPECT_EQ(codes[i] == 4, i % 10 == 0) << i;
    EXPECT_EQ(codes.back(), 5);
}

TEST(GifRunCoder, TriangleCostAndIntegerSqrt) {
    struct Case {
        uint32_t x, root;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{15, 3}, Case{16, 4}, Case{99, 9},
                          Case{10000, 100}, Case{UINT32_MAX, 65535}})
        EXPECT_EQ(CxGifRunCoder::IntegerSqrt(c.x), c.root) << c.x;
    EXPECT_EQ(CxGifRunCoder::RunTriangleCost(10, 3837), 4u);   // 1 + 2 + 3 + 4
    EXPECT_EQ(CxGifRunCoder::RunTriangleCost(11, 3837), 5u);
    EXPECT_EQ(CxGifRunCoder::RunTriangleCost(1, 3837), 1u);
    EXPECT_EQ(CxGifRunCoder::RunTriangleCost(0, 3837), 0u);
    EXPECT_EQ(CxGifRunCoder::RunTriangleCost(6 + 6 + 1, 3), 3u + 3 + 1);  // whole tables of m codes, then the rest
}

// --- files made here ---------------------------------------------------------

// Pixel indices of the image from the top row down.
std::vector<int> TopDownIndices(const CxImage& image) {
    std::vector<int> v;
    for (int y = image.Height() - 1; y >= 0; --y)
        for (int x = 0; x < image.Width(); ++x)
            v.push_back(image.PixelIndexAt(x, y));
    return v;
}

TEST(GifDecode, InterlaceOrderAndVersions) {
    for (int height : {4, 2}) {
        SCOPED_TRACE(height);
        Frame f;
        f.height = height;
        f.interlaced = true;
        for (int i = 0; i < height; ++i)
            f.pixels.push_back(i + 1);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, MakeGif(1, height, GreyTable(16), {f}), CXIMAGE_FORMAT_GIF));
        // Data rows 0, 1, 2, 3 land on picture rows 0, 2, 1, 3.
        EXPECT_EQ(TopDownIndices(image), height == 4 ? (std::vector<int>{1, 3, 2, 4}) : (std::vector<int>{1, 2}));
    }
    Frame f;
    f.width = 3;
    f.pixels = {1, 2, 3};
    CxImage image(0);
    EXPECT_TRUE(DecodeBytes(image, MakeGif(3, 1, GreyTable(4), {f}, "GIF87a"), CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(TopDownIndices(image), (std::vector<int>{1, 2, 3}));
    // An application block that is not a loop count (XMP here) is skipped;
    // the loop count is read from its own block.
    std::vector<uint8_t> withBlocks = MakeGif(3, 1, GreyTable(4), {f});
    const std::vector<uint8_t> blocks = {0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 4,
                                         '<', 'x', '/', '>', 2, 0x2C, 0x3B, 0,
                                         0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1,
                                         7, 1, 0};
    withBlocks.insert(withBlocks.begin() + 13 + 12, blocks.begin(), blocks.end());
    CxImageGIF gif;
    CxMemFile stream(withBlocks.data(), uint32_t(withBlocks.size()));
    ASSERT_TRUE(gif.Decode(&stream));
    EXPECT_EQ(TopDownIndices(gif), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(gif.loopCount, 263);
    for (const char* bad : {"GIF7 a", "XIF89a"}) {
        CxImage refused(0);
        EXPECT_FALSE(DecodeBytes(refused, MakeGif(3, 1, GreyTable(4), {f}, bad), CXIMAGE_FORMAT_GIF)) << bad;
    }
}

TEST(GifDecode, TablesGiveDepthsAndTransparency) {
    struct Case {
        int entries;
        uint32_t bits;
    };
    for (const Case& c : {Case{2, 1}, Case{4, 4}, Case{16, 4}, Case{32, 8}}) {
        SCOPED_TRACE(c.entries);
        Frame f;
        f.width = 2;
        f.table = GreyTable(c.entries);
        f.pixels = {0, c.entries - 1};
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, MakeGif(2, 1, {}, {f}), CXIMAGE_FORMAT_GIF));
        EXPECT_EQ(image.Bits(), c.bits);
        const int grey = uint8_t((c.entries - 1) * 10);
        ExpectBgr(TopColour(image, 1, 0), grey, grey, grey);
    }
    // A full table without white and a transparent index: entry 255 is made white.
    Frame f;
    f.width = 2;
    f.transparent = 5;
    f.pixels = {5, 6};
    std::vector<uint8_t> table(768, 7);
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, MakeGif(2, 1, table, {f}), CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(image.info.transparentIndex, 5);
    ExpectBgr(image.PaletteEntryAt(255), 255, 255, 255);
    ExpectBgr(image.PaletteEntryAt(254), 7, 7, 7);
    table[3] = table[4] = table[5] = 255;  // white in entry 1
    ASSERT_TRUE(DecodeBytes(image, MakeGif(2, 1, table, {f}), CXIMAGE_FORMAT_GIF));
    ExpectBgr(image.PaletteEntryAt(255), 7, 7, 7);
}

TEST(GifDecode, FramesAndTheirCount) {
    Frame a, b;
    a.width = b.width = 2;
    a.pixels = {1, 1};
    b.pixels = {2, 3};
    const std::vector<uint8_t> file = MakeGif(2, 1, GreyTable(4), {a, b});
    CxImage image(0);
    image.info.frameIndex = 1;
    ASSERT_TRUE(DecodeBytes(image, file, CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(image.info.frameCount, 2);
    EXPECT_EQ(TopDownIndices(image), (std::vector<int>{2, 3}));
    // Disposal 1: the next frame is laid over this one, its transparent pixels
    // letting it show through.
    Frame c;
    c.left = 1;
    c.top = 1;
    c.width = 2;
    c.transparent = 3;
    c.disposal = 1;
    c.pixels = {2, 3};
    a.width = 3;
    a.height = 2;
    a.pixels = {1, 1, 1, 1, 1, 1};
    CxImage mixed(0);
    mixed.info.frameIndex = 1;
    ASSERT_TRUE(DecodeBytes(mixed, MakeGif(3, 2, GreyTable(4), {a, c}), CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(TopDownIndices(mixed), (std::vector<int>{1, 1, 1, 1, 2, 1}));
    EXPECT_EQ(mixed.info.transparentIndex, -1);  // the first frame's

    CxImage missing(0);
    missing.info.frameIndex = 2;
    EXPECT_FALSE(DecodeBytes(missing, file, CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(missing.info.frameCount, 2);
}

// --- our files ---------------------------------------------------------------

// A palette image of `bits` whose pixel (x, y) comes from `pattern`.
void MakePaletteImage(CxImage& image, int w, int h, uint32_t bits, const std::function<int(int, int)>& pattern) {
    ASSERT_TRUE(image.Allocate(w, h, bits, 0));
    for (uint32_t i = 0; i < image.ColorsUsed(); ++i)
        image.PutPaletteRgb(i, uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7 + 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.PutPixelIndex(x, y, uint8_t(pattern(x, y) % int(image.ColorsUsed())));
}

void ExpectSameColours(const CxImage& a, const CxImage& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const CxRgbQuad p = a.PixelColorAt(x, y), q = b.PixelColorAt(x, y);
            ASSERT_TRUE(p.red == q.red && p.green == q.green && p.blue == q.blue) << x << "," << y;
        }
}

void ExpectSameAsMap(const CxImage& image, const PortableMap& map) {
    ASSERT_EQ(map.width, image.Width()) << "the independent reader did not read the file";
    ASSERT_EQ(map.height, image.Height());
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const CxRgbQuad c = TopColour(image, x, y);
            const uint8_t* p = map.At(x, y);
            ASSERT_TRUE(p[0] == c.red && p[1] == c.green && p[2] == c.blue) << x << "," << y;
        }
}

uint32_t Hash(int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    return h * 0x5bd1e995u >> 7;
}

TEST(GifEncode, PaletteImagesRoundTrip) {
    TempFolder folder("gif");
    struct Pattern {
        const char* name;
        std::function<int(int, int)> f;
    };
    const std::vector<Pattern> patterns = {
        {"solid", [](int, int) { return 3; }},
        {"noise", [](int x, int y) { return int(Hash(x, y)); }},
        {"short runs", [](int x, int y) { return x / 5 + y; }},
        {"growing runs", [](int x, int y) { return int(CxGifRunCoder::IntegerSqrt(uint32_t(y * 400 + x))); }},
        {"two colours", [](int x, int y) { return (x * x + y) / 97 % 2; }},
    };
    struct Size {
        int w, h;
    };
    int n = 0;
    for (uint32_t bits : {1u, 4u, 8u})
        for (const Size& s : {Size{1, 1}, Size{3, 2}, Size{400, 300}, Size{61, 37}})
            for (const Pattern& p : patterns) {
                SCOPED_TRACE(testing::Message() << bits << " bits " << s.w << "x" << s.h << " " << p.name);
                CxImage image(0);
                MakePaletteImage(image, s.w, s.h, bits, p.f);
                const std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_GIF);
                CxImage back(0);
                ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_GIF));
                ASSERT_EQ(back.Bits(), bits);
                ExpectSameColours(back, image);
                // netpbm reads a share of them (it is slow to start).
                if (s.w == 61 || (s.w == 400 && bits == 8)) {
                    const std::string path = folder / ("p" + std::to_string(n++) + ".gif");
                    ASSERT_TRUE(image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_GIF));
                    ExpectSameAsMap(image, independent::Netpbm("giftopnm", path));
                }
            }
}

TEST(GifEncode, HeaderAndControlExtension) {
    CxImage image(0);
    MakePaletteImage(image, 4, 3, 8, [](int x, int y) { return x + y; });
    image.info.transparentIndex = 5;
    const std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_GIF);
    ASSERT_GT(bytes.size(), 13u + 768 + 8 + 10);
    EXPECT_EQ(std::memcmp(bytes.data(), "GIF89a", 6), 0);
    EXPECT_EQ(bytes[10], 0xE7);
    const uint8_t* gce = &bytes[13 + 768];
    EXPECT_EQ(std::vector<uint8_t>(gce, gce + 8), (std::vector<uint8_t>{0x21, 0xF9, 4, 1, 0, 0, 5, 0}));
    EXPECT_EQ(gce[8], 0x2C);
    EXPECT_EQ(gce[17], 0x00);  // no local table
    EXPECT_EQ(bytes.back(), 0x3B);
    for (uint32_t bits : {1u, 4u}) {
        CxImage small(0);
        MakePaletteImage(small, 2, 2, bits, [](int x, int) { return x; });
        EXPECT_EQ(EncodeBytes(small, CXIMAGE_FORMAT_GIF)[10], bits == 1 ? 0x80 : 0xE3);
    }
}

// The images' sizes in file order, and where each image starts.
std::vector<std::pair<int, int>> ImageSizes(const std::vector<uint8_t>& gif, std::vector<size_t>* starts = nullptr) {
    std::vector<std::pair<int, int>> sizes;
    size_t at = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    while (at < gif.size() && gif[at] != 0x3B) {
        if (gif[at] == 0x21) {
            at += 2;
            while (at < gif.size() && gif[at])
                at += gif[at] + 1u;
            ++at;
            continue;
        }
        if (starts)
            starts->push_back(at);
        sizes.push_back({GetLE16(&gif[at + 5]), GetLE16(&gif[at + 7])});
        at += 10 + ((gif[at + 9] & 0x80) ? 3u << ((gif[at + 9] & 7) + 1) : 0) + 1;
        while (at < gif.size() && gif[at])
            at += gif[at] + 1u;
        ++at;
    }
    return sizes;
}

void FillColours(CxImage& image, int w, int h, const std::function<uint32_t(int, int)>& colour) {
    ASSERT_TRUE(image.Allocate(w, h, 24, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.PutPixelColor(x, y, colour(x, y) & 0xFFFFFF);
}

// A colour as the codec image's PutPixelColor takes it: red in the low byte.
uint32_t Rgb(int r, int g, int b) {
    return uint32_t(std::clamp(r, 0, 255)) | uint32_t(std::clamp(g, 0, 255)) << 8 | uint32_t(std::clamp(b, 0, 255)) << 16;
}

void ExpectColour(const CxRgbQuad& got, uint32_t rgb) { ExpectBgr(got, int(rgb >> 16), int(rgb >> 8 & 255), int(rgb & 255)); }

// A photo's smooth shading with grain: thousands of colours.
uint32_t PhotoColour(int x, int y) {
    const int grain = int(Hash(x, y) % 17) - 8;
    return Rgb(40 + x + grain, 30 + y * 2 + grain, 200 - (x + y) / 2 + grain);
}

// 24-bit pictures go out as one image under one table of at most 256
// colours, which other programs show as the picture: a picture of few
// colours keeps them exactly, a photo comes back within the dither's noise
// (each 8 x 8 block keeps its mean within a few levels), and pixels whose alpha is below half
// are transparent.
TEST(GifEncode, TrueColourPicturesAreOneImage) {
    TempFolder folder("gif");
    struct Case {
        const char* name;
        int w, h;
        std::function<uint32_t(int, int)> colour;
        std::function<bool(int, int)> transparent;  // null: no alpha plane
        bool exact;
    };
    const std::vector<Case> cases = {
        {"photo", 160, 96, PhotoColour, nullptr, false},
        {"few colours", 61, 37, [](int x, int y) { return Rgb(x / 8 * 30, y / 8 * 50, 90); }, nullptr, true},
        {"256 colours", 64, 40, [](int x, int y) { return Rgb(x * 4, (y % 4) * 80, 7); }, nullptr, true},
        {"two colours", 20, 10, [](int x, int) { return x < 10 ? 0xFFFFFFu : 0u; }, nullptr, true},
        {"transparent", 40, 30, [](int x, int y) { return Rgb(x / 4 * 25, y / 5 * 40, 50); },
         [](int x, int y) { return x + y < 20; }, true},
        {"photo, transparent", 160, 96, PhotoColour, [](int x, int y) { return (x - 80) * (x - 80) + (y - 48) * (y - 48) < 900; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of the codec image are bottom-up; the cases' y counts from the top.
        CxImage image(0);
        FillColours(image, c.w, c.h, [&](int x, int y) { return c.colour(x, c.h - 1 - y); });
        auto hidden = [&](int x, int top) { return c.transparent && c.transparent(x, top); };
        if (c.transparent) {
            ASSERT_NE(image.CreateAlphaPlane(), nullptr);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    image.PutAlpha(x, c.h - 1 - y, hidden(x, y) ? uint8_t(hidden(x + 1, y) ? 0 : 127) : uint8_t(128 + x % 100));
        }
        const std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_GIF);
        EXPECT_EQ(bytes[10] & 0x80, 0x80);  // a global table
        EXPECT_EQ(ImageSizes(bytes), (std::vector<std::pair<int, int>>{{c.w, c.h}}));

        CxImage back(0);
        ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_GIF));
        ASSERT_EQ(back.Width(), c.w);
        ASSERT_EQ(back.Height(), c.h);
        EXPECT_LE(back.Bits(), 8u);
        EXPECT_EQ(back.info.frameCount, 1);
        EXPECT_EQ(back.info.transparentIndex != -1, c.transparent != nullptr);
        double blockError = 0;
        for (int by = 0; by < c.h; by += 8)
            for (int bx = 0; bx < c.w; bx += 8) {
                int sum[3] = {}, want[3] = {};
                for (int y = by; y < std::min(by + 8, c.h); ++y)
                    for (int x = bx; x < std::min(bx + 8, c.w); ++x) {
                        const bool isHidden = hidden(x, y);
                        ASSERT_EQ(back.PixelIndexAt(x, c.h - 1 - y) == back.info.transparentIndex, isHidden)
                            << x << "," << y;
                        if (isHidden)
                            continue;
                        const CxRgbQuad got = TopColour(back, x, y);
                        const uint32_t expected = c.colour(x, y);
                        const int e[3] = {int(expected & 255), int(expected >> 8 & 255), int(expected >> 16)};
                        if (c.exact) {
                            ASSERT_TRUE(got.red == e[0] && got.green == e[1] && got.blue == e[2]) << x << "," << y;
                        }
                        const int g[3] = {got.red, got.green, got.blue};
                        for (int k = 0; k < 3; ++k) {
                            sum[k] += g[k];
                            want[k] += e[k];
                        }
                    }
                for (int k = 0; k < 3; ++k)
                    blockError = std::max(blockError, std::abs(sum[k] - want[k]) / 64.0);
            }
        EXPECT_LE(blockError, 6.0);

        // Other programs: one frame of the picture's size, the same colours
        // as ours, transparent where ours is.
        const std::string path = folder / (std::string(c.name) + ".gif");
        ASSERT_TRUE(WriteBytes(path, bytes));
        EXPECT_EQ(RunTool({"identify", "-format", "%n %w %h\n", path}).output,
                  std::to_string(1) + " " + std::to_string(c.w) + " " + std::to_string(c.h) + "\n");
        const PortableMap netpbm = independent::Netpbm("giftopnm", path);
        ExpectSameAsMap(back, netpbm);
        const PortableMap magick = independent::Magick(path);
        ASSERT_EQ(magick.width, c.w);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(magick.At(x, y)[3], hidden(x, y) ? 0 : 255) << x << "," << y;
    }
}

// Earlier versions wrote 24-bit pictures as tiles of 17 x 15 pixels, each an
// image with a local table, on a screen without a global one: such files
// still load as the whole 24-bit picture.
TEST(GifDecode, StoredTilesLoadAsOnePicture) {
    auto tiled = [](int w, int h, const std::function<uint32_t(int, int)>& colour) {
        std::vector<Frame> tiles;
        for (int y0 = 0; y0 < h; y0 += 15)
            for (int x0 = 0; x0 < w; x0 += 17) {
                Frame f;
                f.left = x0;
                f.top = y0;
                f.width = std::min(17, w - x0);
                f.height = std::min(15, h - y0);
                f.table.assign(768, 0);
                for (int y = 0; y < f.height; ++y)
                    for (int x = 0; x < f.width; ++x) {
                        const int k = 17 * y + x + 1;
                        const uint32_t c = colour(x0 + x, y0 + y);
                        f.table[size_t(k) * 3] = uint8_t(c);
                        f.table[size_t(k) * 3 + 1] = uint8_t(c >> 8);
                        f.table[size_t(k) * 3 + 2] = uint8_t(c >> 16);
                        f.pixels.push_back(k);
                    }
                tiles.push_back(f);
            }
        return MakeGif(w, h, {}, tiles);
    };
    auto expectPicture = [](const CxImage& image, int w, int h, const std::function<uint32_t(int, int)>& colour) {
        ASSERT_EQ(image.Width(), w);
        ASSERT_EQ(image.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = colour(x, y);
                const CxRgbQuad got = TopColour(image, x, y);
                ASSERT_TRUE(got.red == (c & 255) && got.green == (c >> 8 & 255) && got.blue == (c >> 16)) << x << "," << y;
            }
    };
    const std::vector<uint8_t> bytes = tiled(18, 16, PhotoColour);
    CxImage back(0);
    ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(back.Bits(), 24u);
    expectPicture(back, 18, 16, PhotoColour);

    // Cut after the first tile: the rest of the canvas is black, not stale memory.
    std::vector<size_t> starts;
    ASSERT_EQ(ImageSizes(bytes, &starts), (std::vector<std::pair<int, int>>{{17, 15}, {1, 15}, {17, 1}, {1, 1}}));
    CxImage cut(0);
    ASSERT_TRUE(DecodeBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(starts[1])), CXIMAGE_FORMAT_GIF));
    ASSERT_EQ(cut.Width(), 18);
    ExpectColour(TopColour(cut, 16, 14), PhotoColour(16, 14));
    ExpectBgr(TopColour(cut, 17, 0), 0, 0, 0);
    ExpectBgr(TopColour(cut, 0, 15), 0, 0, 0);

    // One tile across or down: still the whole picture.
    for (const auto& [w, h] : {std::pair{17, 40}, std::pair{5, 16}, std::pair{60, 15}, std::pair{40, 3}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        CxImage again(0);
        ASSERT_TRUE(DecodeBytes(again, tiled(w, h, PhotoColour), CXIMAGE_FORMAT_GIF));
        expectPicture(again, w, h, PhotoColour);
    }
}

// A lone frame of another width or height than the screen, no global table:
// a picture of the frame's size, as ImageMagick and netpbm show it. Cut
// before its trailer, a picture of tiles is marked damaged.
TEST(GifDecode, LoneFrameOfAnotherSideIsThePicture) {
    TempFolder folder("giflone");
    for (const auto& [w, h] : {std::pair{30, 32}, std::pair{31, 32}, std::pair{30, 33}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Frame f;
        f.width = 30;
        f.height = 32;
        f.table = GreyTable(256);
        for (int i = 0; i < 30 * 32; ++i)
            f.pixels.push_back(int(Hash(i, 3) % 256));
        const std::vector<uint8_t> bytes = MakeGif(w, h, {}, {f});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_GIF)) << image.info.lastError;
        EXPECT_EQ(image.Bits(), 8u);
        EXPECT_STREQ(image.info.damage, "");
        const std::string path = folder / "lone.gif";
        ASSERT_TRUE(WriteBytes(path, bytes));
        const PortableMap theirs = independent::Netpbm("giftopnm", path);
        ASSERT_EQ(theirs.width, image.Width());
        ASSERT_EQ(theirs.height, image.Height());
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(theirs.At(x, y)[0], TopColour(image, x, y).red) << x << "," << y;
    }
    Frame tile;
    tile.width = 17;
    tile.height = 15;
    tile.table = GreyTable(4);
    tile.pixels.assign(17 * 15, 1);
    std::vector<uint8_t> tiles = MakeGif(18, 15, {}, {tile, Frame{17, 0, 1, 15, GreyTable(4), false, -1, 0,
                                                                std::vector<int>(15, 2)}});
    CxImage whole(0);
    ASSERT_TRUE(DecodeBytes(whole, tiles, CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(whole.Bits(), 24u);
    EXPECT_STREQ(whole.info.damage, "");
    tiles.pop_back();  // the trailer
    CxImage cut(0);
    ASSERT_TRUE(DecodeBytes(cut, tiles, CXIMAGE_FORMAT_GIF));
    EXPECT_STREQ(cut.info.damage, "Premature end of GIF file");
}

// --- damaged files -----------------------------------------------------------

// Minimum code sizes 2 to 11 (codes up to 12 bits, through clears of a full
// table): the indices coded, and the same colours as ImageMagick and netpbm
// show. Sizes no code fits are refused, never an undrawn picture loaded.
TEST(GifDecode, CodeSizesTwoToEleven) {
    TempFolder folder("gifcodes");
    for (int size = 2; size <= 11; ++size) {
        SCOPED_TRACE(size);
        const int entries = size < 8 ? 1 << size : 256;
        Frame f;
        f.width = 128;
        f.height = 96;
        f.codeSize = size;
        // Runs on the left (codes of their own strings), noise on the right.
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                f.pixels.push_back(int((x < 40 ? uint32_t(y / 3) : Hash(x, y)) % uint32_t(entries)));
        const std::vector<uint8_t> bytes = MakeGif(f.width, f.height, GreyTable(entries), {f});
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_GIF)) << image.info.lastError;
        ASSERT_EQ(TopDownIndices(image), f.pixels);
        const std::string path = folder / ("size" + std::to_string(size) + ".gif");
        ASSERT_TRUE(WriteBytes(path, bytes));
        ExpectSameAsMap(image, independent::Magick(path));
        if (size == 2 || size == 8 || size == 11)  // netpbm is slow to start
            ExpectSameAsMap(image, independent::Netpbm("giftopnm", path));
    }
    for (const int size : {0, 1, 12, 255}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = MakeGif(2, 1, GreyTable(4), {Frame{0, 0, 2, 1, {}, false, -1, 0, {1, 2}, 2}});
        bytes[13 + 12 + 10] = uint8_t(size);
        CxImage image(0);
        EXPECT_FALSE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_GIF));
        EXPECT_STREQ(image.info.lastError, "GIF image data has an LZW code size the format does not allow");
    }
}

// Extension blocks are chains of sub-blocks ended by an empty one, which may
// come at once: none, a comment, an empty comment, a comment of two blocks,
// empty control and application blocks, an unknown label.
TEST(GifDecode, ExtensionChains) {
    Frame f;
    f.width = 3;
    f.pixels = {1, 2, 3};
    const std::vector<uint8_t> plain = MakeGif(3, 1, GreyTable(4), {f});
    struct Case {
        const char* name;
        std::vector<uint8_t> blocks;
        const char* comment;
        bool magickReads = true;  // ImageMagick refuses an application block shorter than its 11 bytes
    };
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"comment", {0x21, 0xFE, 3, 'h', 'e', 'y', 0}, "hey"},
        {"empty comment", {0x21, 0xFE, 0}, ""},
        {"comment of two sub-blocks", {0x21, 0xFE, 2, 'a', 'b', 3, 'c', 'd', 'e', 0}, "ab"},
        {"empty comment twice, then a comment", {0x21, 0xFE, 0, 0x21, 0xFE, 0, 0x21, 0xFE, 1, 'z', 0}, "z"},
        {"empty control block", {0x21, 0xF9, 0}, ""},
        {"empty application block", {0x21, 0xFF, 0}, "", false},
        {"application block with no data", {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0}, ""},
        {"unknown label, two sub-blocks", {0x21, 0x99, 1, 0x2C, 2, 0x21, 0x3B, 0}, ""},
    };
    TempFolder folder("gifchains");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = plain;
        bytes.insert(bytes.begin() + 13 + 12, c.blocks.begin(), c.blocks.end());
        CxImageGIF gif;
        CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(gif.Decode(&stream)) << gif.info.lastError;
        EXPECT_EQ(TopDownIndices(gif), f.pixels);
        EXPECT_STREQ(gif.comment, c.comment);
        const std::string path = folder / "chain.gif";
        ASSERT_TRUE(WriteBytes(path, bytes));
        if (c.magickReads)
            ExpectSameAsMap(gif, independent::Magick(path));
    }
}

// A stray byte between blocks is skipped, as other readers skip it: a picture
// of two tiles with a zero between them loads whole and undamaged, as
// ImageMagick shows it. A run far longer than any writer leaves (the zeros of
// a preallocated tail) ends the blocks as the end of the file does.
TEST(GifDecode, StrayBytesBetweenBlocksAreSkipped) {
    size_t second = 0;
    const std::vector<uint8_t> whole = TwoTileGif(&second);
    const auto withStray = [&](size_t at, size_t bytes) {
        std::vector<uint8_t> v = whole;
        v.insert(v.begin() + long(at), bytes, 0);
        return v;
    };
    CxImage reference(0);
    ASSERT_TRUE(DecodeBytes(reference, whole, CXIMAGE_FORMAT_GIF));
    ASSERT_EQ(reference.Height(), 8);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool whole;  // else the first tile alone, marked damaged
        bool magick = false;
    } cases[] = {
        {"a zero between the tiles", withStray(second, 1), true, true},
        {"zeros before the first tile", withStray(13, 3), true},
        {"64 zeros before the trailer", withStray(whole.size() - 1, 64), true},
        {"a long run of zeros between the tiles", withStray(second, 4096), false},
    };
    TempFolder folder("gifstray");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, c.bytes, CXIMAGE_FORMAT_GIF)) << image.info.lastError;
        if (c.whole) {
            EXPECT_STREQ(image.info.damage, "");
            ExpectSameColours(image, reference);
            if (c.magick) {
                const std::string path = folder / "stray.gif";
                ASSERT_TRUE(WriteBytes(path, c.bytes));
                ExpectSameAsMap(image, independent::Magick(path, {"-flatten"}));  // its tiles on one screen
            }
            continue;
        }
        EXPECT_STRNE(image.info.damage, "");
        ASSERT_EQ(image.Width(), 8);
        ASSERT_EQ(image.Height(), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const CxRgbQuad p = TopColour(image, x, y), q = TopColour(reference, x, y);
                ASSERT_TRUE(p.red == q.red && p.green == q.green && p.blue == q.blue) << x << "," << y;
            }
    }
}

TEST(GifDecode, DamagedFilesEndCleanly) {
    Frame f;
    f.width = 40;
    f.height = 30;
    f.interlaced = true;
    for (int i = 0; i < 40 * 30; ++i)
        f.pixels.push_back(int(Hash(i, 1) % 256));
    const std::vector<uint8_t> whole = MakeGif(40, 30, GreyTable(256), {f});
    // Every cut of the file: a truncated interlaced frame ends where its data
    // ends, and is marked damaged unless every row was reached.
    CxImage full(0);
    ASSERT_TRUE(DecodeBytes(full, whole, CXIMAGE_FORMAT_GIF));
    EXPECT_STREQ(full.info.damage, "");
    size_t damaged = 0;
    for (size_t n = 0; n < whole.size(); n += 7) {
        CxImage image(0);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        const bool ok = DecodeBytes(image, cut, CXIMAGE_FORMAT_GIF);
        EXPECT_EQ(ok, n > 13 + 768 + 10) << n;
        if (ok && image.info.damage[0]) {
            ++damaged;
        } else if (ok) {
            EXPECT_EQ(TopDownIndices(image), TopDownIndices(full)) << n << ": undamaged yet not whole";
        }
    }
    EXPECT_GT(damaged, 0u);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    Frame big;
    big.width = 30000;
    big.pixels = {0};
    Frame empty;
    empty.width = 0;
    // Sizes a few bytes of data cannot fill: a frame, and the canvas of tiles.
    Frame vast;
    vast.width = 3000;
    vast.height = 1000;
    vast.pixels = {1, 2};
    Frame tile;
    tile.width = 17;
    tile.height = 15;
    tile.table = GreyTable(4);
    tile.pixels.assign(17 * 15, 1);
    std::vector<uint8_t> badCodeSize = MakeGif(2, 1, GreyTable(4), {Frame{0, 0, 2, 1, {}, false, -1, 0, {1, 2}}});
    badCodeSize[13 + 12 + 10] = 12;
    std::vector<uint8_t> pastTable = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 9, 9, 9,
                                      0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x3F, 0, 0, 0x3B};
    std::vector<uint8_t> badControl = MakeGif(2, 1, GreyTable(4), {Frame{0, 0, 2, 1, {}, false, 3, 0, {1, 2}}});
    badControl[13 + 12 + 2] = 5;
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"signature only", {'G', 'I', 'F', '8', '9', 'a'}, false},
        {"no frames", MakeGif(2, 2, GreyTable(4), {}), false},
        {"frame too large", MakeGif(30000, 1, GreyTable(4), {big}), false},
        {"frame of width 0", MakeGif(1, 1, GreyTable(4), {empty}), false},
        {"frame larger than its data", MakeGif(3000, 1000, GreyTable(4), {vast}), false},
        {"canvas larger than its tiles", MakeGif(3000, 1000, {}, {tile}), false},
        // Codes of 13 bits: the picture cannot be drawn, so it does not load.
        {"code size 12", badCodeSize, false},
        {"code past the table", pastTable, true},
        {"control block of 5 bytes before the only frame", badControl, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image(0);
        EXPECT_EQ(DecodeBytes(image, c.bytes, CXIMAGE_FORMAT_GIF), c.ok) << image.info.lastError;
    }
    // A frame whose code size no decoder takes is passed over whole.
    std::vector<uint8_t> two = MakeGif(2, 1, GreyTable(4), {Frame{0, 0, 2, 1, {}, false, -1, 0, {1, 2}},
                                                            Frame{0, 0, 2, 1, {}, false, -1, 0, {3, 2}}});
    two[13 + 12 + 10] = 12;
    CxImage second(0);
    second.info.frameIndex = 1;
    ASSERT_TRUE(DecodeBytes(second, two, CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(TopDownIndices(second), (std::vector<int>{3, 2}));
    // So is a frame larger than its data.
    const std::vector<uint8_t> afterVast =
        MakeGif(3000, 1000, GreyTable(4), {vast, Frame{0, 0, 2, 1, {}, false, -1, 0, {3, 2}}});
    ASSERT_TRUE(DecodeBytes(second, afterVast, CXIMAGE_FORMAT_GIF));
    EXPECT_EQ(TopDownIndices(second), (std::vector<int>{3, 2}));
}

// One colour is the densest data a frame can have (near 900 pixels a byte
// here), and such a frame still loads whole.
TEST(GifDecode, DensestDataStillLoads) {
    Frame plain;
    plain.width = 2000;
    plain.height = 1500;
    plain.pixels.assign(size_t(2000 * 1500), 3);
    const std::vector<uint8_t> file = MakeGif(2000, 1500, GreyTable(4), {plain});
    ASSERT_LT(file.size() * 800, size_t(2000 * 1500));
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, file, CXIMAGE_FORMAT_GIF)) << image.info.lastError;
    EXPECT_EQ(image.PixelIndexAt(0, 0), 3);
    EXPECT_EQ(image.PixelIndexAt(1999, 1499), 3);
}

}  // namespace
