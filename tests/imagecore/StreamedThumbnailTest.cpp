// Thumbnails of formats whose codec streams its rows (PNG, BMP, TIFF, PCX and
// GIF, interlaced GIFs too): the same pixels as the whole picture scaled
// (within one level), whatever the picture's size costs in memory; PNG and GIF
// files that end early keep the rows they hold as their whole decode does.
#include "fuzz/HostileFiles.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestPng.h"
#include "imagecore/support/TestTiff.h"
#include "platform/Path.h"
#include "support/PixelDigest.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <span>
#include <string>

namespace {

// The thumbnail as the whole decode made it: the picture loaded, then its
// longer side scaled to `size` with 2 x 2 samples; smaller pictures as they are.
bool ScaledWhole(const Bitmap32& whole, int size, Bitmap32* target) {
    const uint32_t s = uint32_t(size);
    if (whole.width < s && whole.height < s)
        return target->CopyFrom(&whole);
    const uint32_t longer = std::max(whole.width, whole.height), shorter = std::min(whole.width, whole.height);
    const uint32_t other = std::max<uint32_t>(1, uint32_t(uint64_t(s) * shorter / longer));
    return whole.ScaleTo(target, whole.width >= whole.height ? s : other, whole.width >= whole.height ? other : s, 2,
                         nullptr);
}

bool WholeThumbnail(const std::string& path, int size, Bitmap32* target) {
    OwnedBitmap32 whole;
    return LoadImageFile(plat::FromNativePath(path).c_str(), &whole) && ScaledWhole(whole, size, target);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The same plain BMP (40-byte header) with its rows stored top-down.
bool TopDownBmp(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || Le32(b, 14) != 40)
        return false;
    const uint32_t offset = Le32(b, 10), width = Le32(b, 18), height = Le32(b, 22), bits = b[28] | b[29] << 8;
    const size_t rowBytes = (size_t(width) * bits + 31) / 32 * 4;
    if (int32_t(height) <= 0 || b.size() < offset + rowBytes * height)
        return false;
    std::vector<uint8_t> out(b.begin(), b.begin() + offset);
    const uint32_t negative = uint32_t(-int32_t(height));
    for (int i = 0; i < 4; ++i)
        out[22 + i] = uint8_t(negative >> (8 * i));
    for (uint32_t y = height; y-- > 0;)
        out.insert(out.end(), b.begin() + ptrdiff_t(offset + rowBytes * y),
                   b.begin() + ptrdiff_t(offset + rowBytes * (y + 1)));
    return testjpeg::WriteBytes(to, out);
}

// Where the flags byte of a GIF's first image lies; 0 when it has none.
size_t FirstImageFlags(const std::vector<uint8_t>& b) {
    if (b.size() < 13)
        return 0;
    size_t at = 13 + ((b[10] & 0x80) ? 3 * (size_t(2) << (b[10] & 7)) : 0);
    while (at + 9 < b.size()) {
        if (b[at] == 0x2C)
            return at + 9;
        if (b[at] != 0x21)
            return 0;
        for (at += 2; at < b.size() && b[at] != 0;)  // the extension's sub-blocks
            at += size_t(b[at]) + 1;
        ++at;
    }
    return 0;
}

// The same GIF with its global colour table moved into its first image.
bool LocalTableGif(const std::string& from, const std::string& to) {
    const std::vector<uint8_t> b = testjpeg::ReadBytes(from);
    const size_t flags = FirstImageFlags(b);
    if (flags == 0 || !(b[10] & 0x80) || (b[flags] & 0x80))
        return false;
    const size_t table = 3 * (size_t(2) << (b[10] & 7));
    std::vector<uint8_t> out(b.begin(), b.begin() + 13);
    out[10] = uint8_t(b[10] & 0x70);
    out.insert(out.end(), b.begin() + ptrdiff_t(13 + table), b.begin() + ptrdiff_t(flags));
    out.push_back(uint8_t(0x80 | (b[flags] & 0x40) | (b[10] & 7)));
    out.insert(out.end(), b.begin() + 13, b.begin() + ptrdiff_t(13 + table));
    out.insert(out.end(), b.begin() + ptrdiff_t(flags + 1), b.end());
    return testjpeg::WriteBytes(to, out);
}

// A decode budget for the test's span, back to the default after it.
struct Budget {
    explicit Budget(uint64_t bytes) { SetCxDecodeBudget(bytes); }
    ~Budget() { SetCxDecodeBudget(0); }
};

class StreamedThumbnailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        OwnedBitmap32 picture;
        ASSERT_TRUE(testjpeg::MakePicture(&picture, 613, 401));
        ASSERT_TRUE(picture.SaveFile(plat::FromNativePath(Path("base.png")).c_str(), false));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Path(const std::string& name) { return folder_->File(name); }

    static TempFolder* folder_;
};
TempFolder* StreamedThumbnailTest::folder_ = nullptr;

}  // namespace

// Files of other programs (ImageMagick) in every kind the codecs read, all
// made by one run of it: each from a copy of the picture, or of one of its
// reductions (to a palette of 200 colours, to black and white, to a GIF's 256
// colours), so that each reduction is made once.
TEST_F(StreamedThumbnailTest, MatchTheWholePictureScaled) {
    enum From { kPicture, kPalette, kMono, kGif };
    const char* const fromNames[] = {nullptr, "mpr:palette", "mpr:mono", "mpr:gif"};
    const struct {
        const char* name;
        From from;
        std::vector<std::string> options;  // the last: the format written ("" by the extension)
    } kinds[] = {
        {"rgb.png", kPicture, {"PNG24:"}},
        {"rgba.png", kPicture, {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "PNG32:"}},
        {"palette.png", kPalette, {"PNG8:"}},
        {"grey2.png", kPicture, {"-colorspace", "gray", "-depth", "2", ""}},
        {"grey1.png", kMono, {""}},
        {"deep.png", kPicture, {"-depth", "16", "PNG48:"}},
        {"interlaced.png", kPicture, {"-interlace", "PNG", ""}},
        {"plain.bmp", kPicture, {""}},
        {"mono.bmp", kMono, {"BMP3:"}},
        {"palette.bmp", kPalette, {"-type", "Palette", "BMP3:"}},
        {"rle.bmp", kPalette, {"-type", "Palette", "-compress", "RLE", "BMP3:"}},
        {"565.bmp", kPicture, {"-define", "bmp:subtype=RGB565", ""}},
        {"rgba.bmp", kPicture, {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", ""}},
        {"plain.gif", kGif, {""}},
        {"mono.gif", kMono, {""}},
        {"transparent.gif", kGif, {"-alpha", "set", "-channel", "A", "-fx", "i>w/2", "+channel", ""}},
        {"interlaced.gif", kGif, {"-interlace", "GIF", ""}},
        {"frames.gif", kGif, {"(", "+clone", "-negate", ")", ""}},
        {"transparent-interlaced.gif", kGif,
         {"-alpha", "set", "-channel", "A", "-fx", "i>w/2", "+channel", "-interlace", "GIF", ""}},
        {"plain.tif", kPicture, {""}},
        {"grey.tif", kPicture, {"-colorspace", "gray", ""}},
        {"mono.tif", kMono, {""}},
        {"palette.tif", kPalette, {"-type", "Palette", ""}},
        {"rgba.tif", kPicture, {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", ""}},
        {"deep.tif", kPicture, {"-depth", "16", ""}},
        {"upside-down.tif", kPicture, {"-orient", "bottom-left", ""}},
        {"grey-upside-down.tif", kPicture, {"-colorspace", "gray", "-orient", "bottom-left", ""}},
        {"mirrored.tif", kPicture, {"-colorspace", "gray", "-orient", "top-right", ""}},
        {"turned.tif", kPicture, {"-orient", "right-top", ""}},
        {"tiled.tif", kPicture, {"-define", "tiff:tile-geometry=128x128", ""}},
        {"plain.pcx", kPicture, {""}},
        {"mono.pcx", kMono, {""}},
        {"palette.pcx", kPalette, {"-type", "Palette", ""}},
        {"rgba.pcx", kPicture, {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", ""}},
        {"bottom-up.bmp", kPicture, {"BMP3:"}},
    };
    // Settings stay within their parentheses; every group ends with no picture.
    std::vector<std::string> args = {"convert", Path("base.png"), "-respect-parentheses"};
    auto group = [&](std::initializer_list<std::string> head, const std::vector<std::string>& options,
                     const std::string& written) {
        args.push_back("(");
        args.insert(args.end(), head);
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-write", written, "-delete", "0--1", ")"});
    };
    group({"+clone", "-colors", "200"}, {}, "mpr:palette");
    group({"+clone", "-monochrome"}, {}, "mpr:mono");
    group({"+clone", "-colors", "256"}, {}, "mpr:gif");
    for (const auto& kind : kinds)
        group({kind.from == kPicture ? "+clone" : fromNames[kind.from]}, {kind.options.begin(), kind.options.end() - 1},
              kind.options.back() + Path(kind.name));
    args.push_back("null:");
    const ToolResult made = RunTool(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        OwnedBitmap32 whole;
        ASSERT_TRUE(LoadImageFile(plat::FromNativePath(Path(name)).c_str(), &whole));
        for (int size : {200, 120, 700}) {
            OwnedBitmap32 expected, thumb;
            ASSERT_TRUE(ScaledWhole(whole, size, &expected));
            ThumbnailContext context;
            ASSERT_EQ(LoadThumbnail(&context, plat::FromNativePath(Path(name)).c_str(), size, &thumb, false), kThumbnailDone);
            ASSERT_EQ(thumb.width, expected.width) << size;
            ASSERT_EQ(thumb.height, expected.height) << size;
            EXPECT_LE(MaxDifference(thumb, expected), 1) << size;
        }
    };
    for (const auto& kind : kinds)
        check(kind.name);
    // Rows stored top-down come in the order the picture shows them.
    ASSERT_TRUE(TopDownBmp(Path("bottom-up.bmp"), Path("top-down.bmp")));
    check("top-down.bmp");
    // A first image with a colour table of its own, transparent and interlaced too.
    for (const char* name : {"plain.gif", "transparent.gif", "transparent-interlaced.gif"}) {
        const std::string local = std::string("local-") + name;
        ASSERT_TRUE(LocalTableGif(Path(name), Path(local))) << name;
        check(local.c_str());
    }
    // GIFs that end within a row: the rest of that row is of index 0, below it
    // the rows the data did not reach.
    for (const char* name : {"plain.gif", "interlaced.gif", "mono.gif"}) {
        const std::vector<uint8_t> whole = testjpeg::ReadBytes(Path(name));
        const std::string cut = std::string("cut-") + name;
        ASSERT_TRUE(testjpeg::WriteBytes(Path(cut), {whole.begin(), whole.begin() + ptrdiff_t(whole.size() * 3 / 5)}));
        check(cut.c_str());
    }
}

// Valid 1-bit pictures, the upper half white, whose whole decode is far over
// a 64 MiB budget (20000 x 20000 where the file may be small, 8000 x 8000
// where its rows lie as they are): their thumbnails hold a few rows at a
// time, so that budget still makes them.
TEST_F(StreamedThumbnailTest, LargeThumbnailsStayWithinASmallBudget) {
    constexpr uint32_t kSide = 20000;
    auto halfWhite = [](uint32_t side, size_t rowBytes) {
        std::vector<uint8_t> rows(rowBytes * side, 0xFF);
        std::memset(rows.data() + rowBytes * (side / 2), 0, rowBytes * (side / 2));
        return rows;
    };
    // 8000 x 8000: the encoder codes its runs in 2-bit codes. Interlaced, its
    // rows are stored in the order of the passes, then the file is marked so.
    auto halfWhiteGif = [](const std::string& path, bool interlaced) {
        constexpr uint32_t side = 8000;
        std::vector<uint32_t> order;  // the picture's row at each place of the file
        const std::pair<uint32_t, uint32_t> plain[] = {{0, 1}}, passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        using Passes = std::span<const std::pair<uint32_t, uint32_t>>;
        for (const auto& [start, step] : interlaced ? Passes(passes) : Passes(plain))
            for (uint32_t y = start; y < side; y += step)
                order.push_back(y);
        CxImage flat(CXIMAGE_FORMAT_GIF);
        if (!flat.Allocate(side, side, 1, CXIMAGE_FORMAT_GIF))
            return false;
        flat.PutPaletteRgb(0, 0, 0, 0);
        flat.PutPaletteRgb(1, 255, 255, 255);
        for (uint32_t k = 0; k < side; ++k)  // stored bottom-up
            if (order[k] < side / 2)
                std::memset(flat.Row(int32_t(side - 1 - k)), 0xFF, flat.info.effWidth);
        if (!flat.SaveToPath(path.c_str(), CXIMAGE_FORMAT_GIF))
            return false;
        std::vector<uint8_t> b = testjpeg::ReadBytes(path);
        const size_t flags = FirstImageFlags(b);
        if (flags == 0)
            return false;
        b[flags] = uint8_t(b[flags] | (interlaced ? 0x40 : 0));
        return testjpeg::WriteBytes(path, b);
    };
    const struct {
        const char* name;
        uint64_t maxBytes;
        std::function<bool(const std::string&)> write;
    } kinds[] = {
        {"flat.png", 100000,
         [&](const std::string& path) {
             testpng::Fixture flat;
             flat.width = flat.height = kSide;
             flat.depth = 1;
             flat.colourType = PNG_COLOR_TYPE_GRAY;
             flat.rows = halfWhite(kSide, kSide / 8);
             std::vector<uint8_t> bytes;
             return testpng::Write(flat, &bytes) && testjpeg::WriteBytes(path, bytes);
         }},
        {"flat.tif", 100000,
         [&](const std::string& path) {
             testtiff::Page flat;
             flat.width = flat.height = kSide;
             flat.bits = 1;
             flat.compression = COMPRESSION_ADOBE_DEFLATE;
             flat.rowsPerStrip = 1000;
             flat.rows = halfWhite(kSide, kSide / 8);
             return testtiff::Write(path, {flat});
         }},
        {"flat.bmp", 9000000,
         [&](const std::string& path) {
             constexpr uint32_t side = 8000, rowBytes = side / 8, offset = 14 + 40 + 8;
             std::vector<uint8_t> b(offset);
             auto put32 = [&](size_t at, uint32_t v) {
                 for (int i = 0; i < 4; ++i)
                     b[at + size_t(i)] = uint8_t(v >> (8 * i));
             };
             b[0] = 'B', b[1] = 'M';
             put32(2, offset + rowBytes * side);
             put32(10, offset);
             put32(14, 40), put32(18, side), put32(22, side);
             b[26] = 1, b[28] = 1;
             put32(46, 2);
             put32(58, 0x00FFFFFF);  // palette: black, white
             std::vector<uint8_t> rows = halfWhite(side, rowBytes);
             for (uint32_t y = side; y-- > 0;)  // stored bottom-up
                 b.insert(b.end(), rows.begin() + ptrdiff_t(rowBytes * y), rows.begin() + ptrdiff_t(rowBytes * (y + 1)));
             return testjpeg::WriteBytes(path, b);
         }},
        {"flat.gif", 6000000, [&](const std::string& path) { return halfWhiteGif(path, false); }},
        {"flat-interlaced.gif", 6000000, [&](const std::string& path) { return halfWhiteGif(path, true); }},
        {"flat.pcx", 2000000,
         [&](const std::string& path) {
             constexpr uint32_t rowBytes = kSide / 8;
             std::vector<uint8_t> b(128);
             b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 1;  // run-length coded, 1 bit
             b[8] = uint8_t((kSide - 1) & 0xFF), b[9] = uint8_t((kSide - 1) >> 8);
             b[10] = b[8], b[11] = b[9];
             b[65] = 1;  // one plane
             b[66] = uint8_t(rowBytes & 0xFF), b[67] = uint8_t(rowBytes >> 8);
             for (uint32_t y = 0; y < kSide; ++y) {
                 const uint8_t value = y < kSide / 2 ? 0xFF : 0x00;
                 for (uint32_t left = rowBytes; left > 0;) {
                     const uint32_t run = std::min<uint32_t>(left, 63);
                     b.push_back(uint8_t(0xC0 | run));
                     b.push_back(value);
                     left -= run;
                 }
             }
             return testjpeg::WriteBytes(path, b);
         }},
    };
    for (const auto& kind : kinds) {
        ASSERT_TRUE(kind.write(Path(kind.name))) << kind.name;
        EXPECT_LT(std::filesystem::file_size(Path(kind.name)), kind.maxBytes) << kind.name;

        const Budget small(uint64_t(64) << 20);
        ThumbnailContext context;
        OwnedBitmap32 thumb;
        ASSERT_EQ(LoadThumbnail(&context, plat::FromNativePath(Path(kind.name)).c_str(), 200, &thumb, true), kThumbnailDone)
            << kind.name;
        ASSERT_EQ(thumb.width, 200u);
        ASSERT_EQ(thumb.height, 200u);
        EXPECT_EQ(thumb.Row32(10)[10], 0xFFFFFFFFu) << kind.name;
        EXPECT_EQ(thumb.Row32(190)[10], 0xFF000000u) << kind.name;
        // The whole picture is over that budget.
        OwnedBitmap32 whole;
        EXPECT_EQ(LoadImageFile(plat::FromNativePath(Path(kind.name)).c_str(), &whole), 0) << kind.name;
    }
}

// Pages of the library's RGBA reader (16 bits, planes apart, CMYK, JPEG
// compressed, tiles) hand their rows over band by band, so their thumbnails
// need no whole picture: with a decode budget below one, the thumbnail is
// still the picture's, while a page that turns (which needs its whole
// picture) is refused as too large, as its load is.
TEST_F(StreamedThumbnailTest, ReaderPagesNeedNoWholePicture) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } kinds[] = {
        {"reader-deep.tif", {"-depth", "16"}},
        {"reader-planar.tif", {"-interlace", "plane"}},
        {"reader-cmyk.tif", {"-colorspace", "cmyk"}},
        {"reader-jpeg.tif", {"-compress", "jpeg"}},
        {"reader-tiled.tif", {"-depth", "16", "-define", "tiff:tile-geometry=64x64"}},
        {"reader-turned.tif", {"-depth", "16", "-orient", "left-bottom"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<std::string> args = {"convert", Path("base.png")};
        args.insert(args.end(), kind.options.begin(), kind.options.end());
        args.push_back(Path(kind.name));
        ASSERT_EQ(RunTool(args).exitCode, 0);
        const std::u16string path = plat::FromNativePath(Path(kind.name));
        OwnedBitmap32 expected, thumb, whole;
        ThumbnailContext context;
        ASSERT_TRUE(WholeThumbnail(Path(kind.name), 200, &expected));
        const Budget small(uint64_t(256) << 10);  // a quarter of the 613 x 401 picture
        EXPECT_EQ(LoadImageFile(path.c_str(), &whole), 0);
        const bool turned = std::string(kind.name) == "reader-turned.tif";
        EXPECT_EQ(LoadThumbnail(&context, path.c_str(), 200, &thumb, true), turned ? kThumbnailFailed : kThumbnailDone);
        EXPECT_EQ(context.tooLarge, turned);
        EXPECT_FALSE(context.unreadable);
        if (turned)
            continue;
        ASSERT_EQ(thumb.width, expected.width);
        ASSERT_EQ(thumb.height, expected.height);
        EXPECT_LE(MaxDifference(thumb, expected), 1);
    }
}

// Valid flat pictures of a few kilobytes whose rows would take seconds to
// decode: past 128 MiB of rows (what the file's rows hold, or what the
// decoder makes of them: a keyed grey pixel of 1 bit becomes 4 bytes), the
// thumbnail is the square of a picture too large, before any row is decoded.
TEST_F(StreamedThumbnailTest, RowsBeyondTheWorkBoundAreTooLarge) {
    constexpr uint32_t kSide = 11600;  // 8-bit grey: 134.6 MB of rows
    testpng::Fixture grey;
    grey.width = grey.height = kSide;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    grey.quick = true;
    grey.rows.assign(size_t(kSide) * kSide, 0x80);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(testpng::Write(grey, &bytes));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("flat-grey.png"), bytes));
    testpng::Fixture keyed;
    keyed.width = keyed.height = kSide / 2;
    keyed.depth = 1;
    keyed.colourType = PNG_COLOR_TYPE_GRAY;
    keyed.transColour = true;
    keyed.rows.assign(testpng::RowBytes(keyed) * keyed.height, 0x0F);
    bytes.clear();
    ASSERT_TRUE(testpng::Write(keyed, &bytes));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("flat-keyed.png"), bytes));
    testtiff::Page page;
    page.width = page.height = kSide;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    page.zipQuality = 1;
    page.rowsPerStrip = kSide;
    page.rows.assign(size_t(kSide) * kSide, 0x80);
    ASSERT_TRUE(testtiff::Write(Path("flat-deflate.tif"), {page}));
    for (const char* name : {"flat-grey.png", "flat-keyed.png", "flat-deflate.tif"}) {
        ASSERT_LT(std::filesystem::file_size(Path(name)), 1u << 20) << name;
        for (bool picture : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (picture ? ", the picture itself" : ""));
            ThumbnailContext context;
            OwnedBitmap32 thumb;
            const std::u16string path = plat::FromNativePath(Path(name));
            EXPECT_EQ(LoadThumbnail(&context, path.c_str(), 200, &thumb, picture),
                      picture ? kThumbnailFailed : kThumbnailDone);
            EXPECT_FALSE(context.unreadable) << "refused for its size, not unreadable";
            EXPECT_TRUE(context.tooLarge);
            if (!picture) {
                ASSERT_EQ(thumb.width, 200u);
                EXPECT_EQ(thumb.Row32(100)[100], 0u);
            }
        }
    }
}

// Interlaced files decode whole: within the decode budget, as their load
// does, else the tile of a picture too large.
TEST_F(StreamedThumbnailTest, InterlacedPngDecodesWholeWithinTheBudget) {
    testpng::Fixture big;
    big.width = 6000;
    big.height = 4000;
    big.colourType = PNG_COLOR_TYPE_RGB;
    big.interlaced = true;
    big.rows.assign(testpng::RowBytes(big) * big.height, 0x80);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(testpng::Write(big, &bytes));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("big-interlaced.png"), bytes));
    const std::u16string path = plat::FromNativePath(Path("big-interlaced.png"));
    {
        ThumbnailContext context;
        OwnedBitmap32 thumb;
        ASSERT_EQ(LoadThumbnail(&context, path.c_str(), 200, &thumb, false), kThumbnailDone);
        EXPECT_FALSE(context.tooLarge);
        ASSERT_EQ(thumb.width, 200u);
        EXPECT_EQ(thumb.Row32(100)[100], 0xFF808080u);
    }
    const Budget small(uint64_t(64) << 20);  // below its 96 MB of 32-bit pixels
    for (bool picture : {false, true}) {
        ThumbnailContext context;
        OwnedBitmap32 thumb;
        EXPECT_EQ(LoadThumbnail(&context, path.c_str(), 200, &thumb, picture), picture ? kThumbnailFailed : kThumbnailDone);
        EXPECT_FALSE(context.unreadable) << "refused for its size, not unreadable";
        EXPECT_TRUE(context.tooLarge);
        if (!picture) {
            EXPECT_EQ(thumb.Row32(100)[100], 0u);
        }
    }
}

// A file that ends early: past an eighth of its rows, the rows it holds and
// black below them (the load says it was damaged); before, an error.
TEST_F(StreamedThumbnailTest, PngEndingEarlyKeepsItsRowsPastAnEighth) {
    testpng::Fixture grey;
    grey.width = 512;
    grey.height = 512;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    grey.rows.assign(testpng::RowBytes(grey) * grey.height, 200);
    // Noise, so that the data is as long as the rows and the cut falls among them.
    uint32_t state = 2463534242u;
    for (uint8_t& v : grey.rows) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = uint8_t(state >> 24);
    }
    std::vector<uint8_t> whole;
    ASSERT_TRUE(testpng::Write(grey, &whole));
    for (const auto& [keep, loads] : {std::pair{0.6, true}, std::pair{0.08, false}}) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(double(whole.size()) * keep));
        ASSERT_TRUE(testjpeg::WriteBytes(Path("cut.png"), cut));
        OwnedBitmap32 picture;
        ImageLoadReport report;
        EXPECT_EQ(LoadImageFile(plat::FromNativePath(Path("cut.png")).c_str(), &picture, &report), loads ? 1 : 0) << keep << " " << report.problem;
        if (!loads)
            continue;
        EXPECT_TRUE(report.damaged);
        EXPECT_EQ(picture.pixels[0], grey.rows[0]);
        EXPECT_EQ(picture.Row32(511)[511], 0xFF000000u) << "the missing rows are black";
        ThumbnailContext context;
        OwnedBitmap32 thumb, expected;
        ASSERT_EQ(LoadThumbnail(&context, plat::FromNativePath(Path("cut.png")).c_str(), 200, &thumb, false), kThumbnailDone);
        ASSERT_TRUE(WholeThumbnail(Path("cut.png"), 200, &expected));
        ASSERT_EQ(thumb.byteSize, expected.byteSize);
        EXPECT_EQ(MaxDifference(thumb, expected), 0);
    }
    // A claim no data can fill is refused before anything is allocated.
    CxImage image(CXIMAGE_FORMAT_BMP);
    std::vector<uint8_t> shortPng = hostile::ShortPng(20000, 20000, 6, 16);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("short.png"), shortPng));
    EXPECT_FALSE(image.LoadFromPath(Path("short.png").c_str(), CXIMAGE_FORMAT_PNG));
    EXPECT_STREQ(image.info.lastError, kCxErrorShortData);
}
