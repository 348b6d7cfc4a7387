// Icon and metafile classes, with icons written byte by byte here and
// metafiles by tests/imagecore/support/TestWmf.h.
#include "imagecore/codecs/CxImageICO.h"
#include "imagecore/codecs/CxImageWMF.h"
#include "CodecTestBytes.h"
#include "imagecore/support/TestWmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace cx_imageico_test {

namespace {

Bytes& IconDirectory(Bytes& b, uint16_t count) { return b.u16(0).u16(1).u16(count); }

Bytes& IconEntry(Bytes& b, int w, int h, int colours, int bits, uint32_t bytes, uint32_t offset) {
    return b.u8({w, h, colours, 0}).u16(1).u16(uint32_t(bits)).u32(bytes).u32(offset);
}

// 2 x 1, 32 bits, the second pixel masked out.
Bytes Icon32() {
    Bytes b;
    IconDirectory(b, 1);
    IconEntry(b, 2, 1, 0, 32, 40 + 8 + 4, 22);
    BmpInfoHeader(b, 2, 2, 32, BI_RGB, 8);
    b.u8({1, 2, 3, 255, 4, 5, 6, 128});
    b.u8({0x40, 0, 0, 0});
    return b;
}

// Two icons; the second is 3 x 2 at 4 bits with the top-left pixel masked out.
Bytes Icon4() {
    Bytes b;
    IconDirectory(b, 2);
    IconEntry(b, 2, 1, 0, 32, 52, 38);
    IconEntry(b, 3, 2, 16, 4, 40 + 64 + 8 + 8, 38 + 52);
    BmpInfoHeader(b, 2, 2, 32, BI_RGB, 8);
    b.fill(12, 0);
    BmpInfoHeader(b, 3, 4, 4, BI_RGB, 8);
    for (int i = 0; i < 16; ++i)
        b.u8({i, 0, 0, 0});
    b.u8({0x12, 0x30, 0, 0}).u8({0x45, 0x60, 0, 0});  // indices 1 2 3 / 4 5 6
    b.u8({0, 0, 0, 0}).u8({0x80, 0, 0, 0});           // mask: top row, first pixel
    return b;
}

TEST(CxImageICO, ThirtyTwoBitIconWithMask) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, Icon32().v, CXIMAGE_FORMAT_ICO)) << image.info.lastError;
    EXPECT_EQ(image.info.formatCode, uint32_t(CXIMAGE_FORMAT_ICO));
    EXPECT_EQ(image.info.frameCount, 1);
    EXPECT_EQ(image.Bits(), 24u);
    ExpectBgr(image.PixelColorAt(0, 0), 1, 2, 3);
    ExpectBgr(image.PixelColorAt(1, 0), 4, 5, 6);
    EXPECT_EQ(image.AlphaAt(0, 0), 255);
    EXPECT_EQ(image.AlphaAt(1, 0), 0);  // the mask wins over the colour's alpha
}

TEST(CxImageICO, FrameSelectionAndPaletteIcon) {
    CxImage image(0);
    image.info.frameIndex = 1;
    ASSERT_TRUE(DecodeBytes(image, Icon4().v, CXIMAGE_FORMAT_ICO)) << image.info.lastError;
    EXPECT_EQ(image.info.frameCount, 2);
    EXPECT_EQ(image.Bits(), 4u);
    EXPECT_EQ(image.PixelIndexAt(0, 0), 1);
    EXPECT_EQ(image.PixelIndexAt(2, 1), 6);
    ExpectBgr(image.PixelColorAt(1, 1), 5, 0, 0);
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.AlphaAt(0, 1), 0);
    EXPECT_EQ(image.AlphaAt(1, 1), 255);

    CxImage missing(0);
    missing.info.frameIndex = 2;
    EXPECT_FALSE(DecodeBytes(missing, Icon4().v, CXIMAGE_FORMAT_ICO));
    EXPECT_EQ(missing.info.frameCount, 2);  // reported even when the frame is not there
}

TEST(CxImageICO, NoMaskedPixelMeansNoAlphaPlane) {
    Bytes b = Icon4();
    b.v[b.size() - 4] = 0;
    CxImage image(0);
    image.info.frameIndex = 1;
    ASSERT_TRUE(DecodeBytes(image, b.v, CXIMAGE_FORMAT_ICO));
    EXPECT_FALSE(image.HasAlpha());
}

TEST(CxImageICO, EncodeAndDecodeAgain) {
    CxImage image(0);
    ASSERT_TRUE(image.Allocate(3, 2, 24, 0));
    image.CreateAlphaPlane();
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            image.PutPixelColor(x, y, uint32_t(x * 50 + y));
            image.PutAlpha(x, y, uint8_t(x == 1 && y == 0 ? 0 : 100 + x));
        }
    bool ok = false;
    std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_ICO, &ok);
    ASSERT_TRUE(ok) << image.info.lastError;
    EXPECT_EQ(bytes.size(), 6u + 16u + 40u + 24u + 8u);
    CxImage back(0);
    ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_ICO)) << back.info.lastError;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(back.PixelColorAt(x, y).red, image.PixelColorAt(x, y).red);
            EXPECT_EQ(back.AlphaAt(x, y), image.AlphaAt(x, y));
        }

    CxImage palette(0);
    ASSERT_TRUE(palette.Allocate(5, 3, 8, 0));
    palette.SetGreyPalette();
    palette.PutPixelIndex(4, 2, 200);
    palette.info.transparentIndex = 200;
    bytes = EncodeBytes(palette, CXIMAGE_FORMAT_ICO, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bytes[8], 0);  // 256 colours: low byte
    ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_ICO));
    EXPECT_EQ(back.PixelIndexAt(4, 2), 200);
    EXPECT_EQ(back.AlphaAt(4, 2), 0);
    EXPECT_EQ(back.AlphaAt(0, 0), 255);
}

TEST(CxImageICO, RefusesLargeImagesAndBadDirectories) {
    CxImage big(0);
    ASSERT_TRUE(big.Allocate(256, 256, 24, 0));
    bool ok = true;
    EncodeBytes(big, CXIMAGE_FORMAT_ICO, &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(big.info.lastError, "Can't save this image as icon");

    Bytes wrongType;
    wrongType.u16(0).u16(2).u16(1).fill(40, 0);
    CxImage image(0);
    EXPECT_FALSE(DecodeBytes(image, wrongType.v, CXIMAGE_FORMAT_ICO));
    Bytes farOffset;
    IconDirectory(farOffset, 1);
    IconEntry(farOffset, 2, 2, 0, 32, 0, 0xFFFFFFF0u);
    EXPECT_FALSE(DecodeBytes(image, farOffset.v, CXIMAGE_FORMAT_ICO));
    Bytes zeroSize;
    IconDirectory(zeroSize, 1);
    IconEntry(zeroSize, 0, 2, 0, 32, 0, 22);
    EXPECT_FALSE(DecodeBytes(image, zeroSize.v, CXIMAGE_FORMAT_ICO));
}

// Each image's own header must agree with the directory, and its palette
// and pixels must be in the file; a directory without a depth takes the
// header's.
TEST(CxImageICO, ImageHeaderAndDataAreChecked) {
    auto icon = [](int dirColours, int dirBits, int32_t w, int32_t h, int bits, size_t data) {
        Bytes b;
        IconDirectory(b, 1);
        IconEntry(b, 3, 2, dirColours, dirBits, uint32_t(40 + data), 22);
        BmpInfoHeader(b, w, h, bits, BI_RGB, 8);
        b.fill(data, 0x11);
        return b;
    };
    const size_t four = 16 * 4 + 2 * 4 + 2 * 4;  // palette, pixel rows, mask rows
    struct Case { const char* name; Bytes file; bool loads; };
    const Case cases[] = {
        {"agrees", icon(16, 4, 3, 4, 4, four), true},
        {"height without the mask rows", icon(16, 4, 3, 2, 4, four), true},
        {"no depth in the directory", icon(0, 0, 3, 4, 4, four), true},
        {"mask rows missing", icon(16, 4, 3, 4, 4, four - 8), true},
        {"other width", icon(16, 4, 4, 4, 4, four), false},
        {"other height", icon(16, 4, 3, 6, 4, four), false},
        {"other depth", icon(16, 4, 3, 4, 8, four), false},
        {"pixels cut short", icon(16, 4, 3, 4, 4, 16 * 4 + 4), false},
        {"palette cut short", icon(16, 4, 3, 4, 4, 10), false},
    };
    for (const Case& c : cases) {
        CxImage image(0);
        EXPECT_EQ(DecodeBytes(image, c.file.v, CXIMAGE_FORMAT_ICO), c.loads) << c.name << ": " << image.info.lastError;
        if (c.loads)
            EXPECT_EQ(image.PixelIndexAt(0, 0), 1) << c.name;
        else
            EXPECT_STREQ(image.info.lastError, "Corrupted icon") << c.name;
    }
}

// A placeable metafile header with a right checksum, then a metafile header.
// Two rectangles on a 2000 x 1000 window: red over the left half, blue over
// the bottom right quarter, nothing (the window colour) on the top right.
testwmf::Metafile TwoRectangles() {
    testwmf::Metafile m;
    m.Window(2000, 1000).Fill({0, 0, 1000, 1000, 0xE01010}).Fill({1000, 500, 2000, 1000, 0x1010E0});
    return m;
}

// The colour of the reference drawing at a pixel (y from the top) of a
// w x h picture of TwoRectangles; -1 within a pixel of an edge, where a
// renderer may place the boundary either side.
int64_t ReferenceAt(int x, int y, int w, int h) {
    const double fx = (x + 0.5) * 2000 / w, fy = (y + 0.5) * 1000 / h;
    const double near = 2000.0 / w * 1.5;
    if (std::abs(fx - 1000) < near || (fx > 1000 && std::abs(fy - 500) < near))
        return -1;
    return fx < 1000 ? 0xE01010 : fy >= 500 ? 0x1010E0 : 0xFFFFFF;
}

// Pixels whose colour differs from the reference by more than two levels.
int CountMismatches(const CxImage& image) {
    const int w = int(image.Width()), h = int(image.Height());
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t ref = ReferenceAt(x, y, w, h);
            if (ref < 0)
                continue;
            const CxRgbQuad c = image.PixelColorAt(x, h - 1 - y);
            bad += std::abs(c.red - int((ref >> 16) & 0xFF)) > 2 || std::abs(c.green - int((ref >> 8) & 0xFF)) > 2 ||
                   std::abs(c.blue - int(ref & 0xFF)) > 2;
        }
    return bad;
}

TEST(CxImageWMF, APlaceableMetafileIsDrawnAtItsBoxOverTheWindowColour) {
    struct Case {
        int16_t right, bottom;
        uint16_t unitsPerInch;
        int32_t width, height;
    } cases[] = {
        {2000, 1000, 1000, 192, 96},       // 2 x 1 inches at 96 pixels per inch
        {2000, 1000, 2540, 75, 37},        // millimetre-like units, truncated
        {32000, 8000, 10, 4000, 1000},     // 307200 pixels wide: capped at 4000
    };
    for (const Case& c : cases) {
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, TwoRectangles().Placeable(c.right, c.bottom, c.unitsPerInch),
                                CXIMAGE_FORMAT_WMF))
            << image.info.lastError;
        EXPECT_EQ(image.info.formatCode, uint32_t(CXIMAGE_FORMAT_WMF));
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(CountMismatches(image), 0) << c.width;
    }
}

// Shapes land where the file puts them in its header's box, whatever the
// window the file sets (or none), and a circle stays a circle: a red square
// over the middle quarter of a 96 x 96 box at 96 units per inch (a unit a
// pixel), and a filled circle in a 2:1 box.
TEST(CxImageWMF, ShapesLandWhereTheFilePutsThemInItsBox) {
    constexpr uint32_t kRed = 0xE01010;
    const auto square = [](testwmf::Metafile m, int16_t at) {
        return m.Fill({int16_t(at + 24), int16_t(at + 24), int16_t(at + 72), int16_t(at + 72), kRed});
    };
    testwmf::Metafile none;
    none.NullPen();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"window of the box", square(testwmf::Metafile().Window(96, 96), 0).Placeable(96, 96, 96)},
        {"no window, box off the origin", square(none, 100).Placeable(196, 196, 96, 100, 100)},
        {"window off the origin",
         square(testwmf::Metafile().Window(96, 96, 100, 100), 100).Placeable(196, 196, 96, 100, 100)},
        {"window twice the box",
         testwmf::Metafile().Window(192, 192).Fill({48, 48, 144, 144, kRed}).Placeable(96, 96, 96)},
    };
    for (const Case& c : cases) {
        CxImage image(0);
        ASSERT_TRUE(DecodeBytes(image, c.bytes, CXIMAGE_FORMAT_WMF)) << c.what << image.info.lastError;
        ASSERT_EQ(image.Width(), 96) << c.what;
        ASSERT_EQ(image.Height(), 96) << c.what;
        int wrong = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const bool inside = x >= 25 && x < 71 && y >= 25 && y < 71;
                const bool outside = x < 23 || x >= 73 || y < 23 || y >= 73;
                const CxRgbQuad p = image.PixelColorAt(x, 95 - y);
                wrong += (inside && (p.red != 0xE0 || p.green != 0x10)) || (outside && p.green != 0xFF);
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }

    // A circle of diameter 60 at (50, 50) on a 200 x 100 window, 100 units an
    // inch: 192 x 96 pixels, the circle's centre at (48, 48), radius 28.8.
    CxImage image(0);
    const std::vector<uint8_t> circle =
        testwmf::Metafile().Window(200, 100).Fill({20, 20, 80, 80, kRed}, true).Placeable(200, 100, 100);
    ASSERT_TRUE(DecodeBytes(image, circle, CXIMAGE_FORMAT_WMF)) << image.info.lastError;
    ASSERT_EQ(image.Width(), 192);
    ASSERT_EQ(image.Height(), 96);
    int wrong = 0, red = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 192; ++x) {
            const double r = std::hypot(x + 0.5 - 48, y + 0.5 - 48);
            const CxRgbQuad p = image.PixelColorAt(x, 95 - y);
            red += p.green == 0x10;
            wrong += (r < 27.3 && p.green != 0x10) || (r > 30.3 && p.green != 0xFF);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(red, 3.14159 * 28.8 * 28.8, 130);  // filled, not an outline

    // A file that sets its own mapping mode, which the library follows in
    // ways of its own, is drawn over what its records cover, as before.
    testwmf::Metafile mapped;
    mapped.Record(0x0103, {8});  // SETMAPMODE anisotropic
    CxImage stretched(0);
    ASSERT_TRUE(DecodeBytes(stretched, square(mapped.Window(96, 96), 0).Placeable(96, 96, 96), CXIMAGE_FORMAT_WMF));
    EXPECT_EQ(stretched.PixelColorAt(2, 2).green, 0x10);
    EXPECT_EQ(stretched.PixelColorAt(93, 93).green, 0x10);
}

TEST(CxImageWMF, AMetafileOfVeryManyRecordsIsDrawnSmaller) {
    // Each record may paint the whole picture: 1200 of them on 1920 x 960
    // pixels would be 2.2 billion pixels painted, at most 2^26 are.
    testwmf::Metafile m;
    m.Window(2000, 1000);
    for (int i = 0; i < 300; ++i)
        m.Fill({0, 0, 2000, 1000, uint32_t(0x010101 * (i % 200))});
    const std::vector<uint8_t> bytes = m.Placeable(2000, 1000, 100);
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_WMF)) << image.info.lastError;
    const uint64_t records = 4 + 300 * 4 + 1;
    EXPECT_LE(uint64_t(image.Width()) * uint64_t(image.Height()) * records, uint64_t(1) << 26);
    EXPECT_GT(uint64_t(image.Width()) * uint64_t(image.Height()) * records, uint64_t(1) << 25);
    EXPECT_NEAR(image.Width(), 2 * image.Height(), 2);
    ExpectBgr(image.PixelColorAt(image.Width() / 2, image.Height() / 2), 99, 99, 99);  // the last fill, 299 % 200
}

// What the drawing meter weighs anew (a pattern brush's fill, a clip cut with
// holes, a pie, a shape reaching past the picture) still draws in a file that
// uses it as files do: on a 96 x 96 window, a unit a pixel.
TEST(CxImageWMF, PatternsClipsPiesAndShapesPastThePictureStillDraw) {
    const auto red = [](const CxImage& image, int x, int y) {
        const CxRgbQuad p = image.PixelColorAt(x, image.Height() - 1 - y);
        return p.red == 0xFF && p.green == 0 && p.blue == 0;
    };
    const auto draw = [](testwmf::Metafile& m, CxImage& image) {
        ASSERT_TRUE(DecodeBytes(image, m.Placeable(96, 96, 96), CXIMAGE_FORMAT_WMF)) << image.info.lastError;
        ASSERT_EQ(image.Width(), 96);
        ASSERT_EQ(image.Height(), 96);
    };
    const std::initializer_list<uint16_t> redBrush = {0, 0xFF, 0, 0};  // CREATEBRUSHINDIRECT: solid red
    const std::initializer_list<uint16_t> wholeWindow = {96, 96, 0, 0};  // bottom, right, top, left

    // Twenty fills with a brush of an 8 x 8 pattern of black and white: the
    // fill repeats every 8 pixels, half of it black.
    testwmf::Metafile checks;
    checks.Window(96, 96).PatternBrush(8, 8).Record(0x012D, {1}).Objects(2);
    for (int i = 0; i < 20; ++i)
        checks.Record(0x041B, wholeWindow);
    CxImage checked(0);
    draw(checks, checked);
    int black = 0, unrepeated = 0;
    for (int y = 0; y < 88; ++y)
        for (int x = 0; x < 88; ++x) {
            const uint8_t g = checked.PixelColorAt(x, y).green;
            black += g == 0;
            unrepeated += (g != 0 && g != 0xFF) || checked.PixelColorAt(x + 8, y).green != g ||
                          checked.PixelColorAt(x, y + 8).green != g;
        }
    EXPECT_EQ(unrepeated, 0);
    EXPECT_EQ(black, 88 * 88 / 2);

    // The clip narrowed to the left three quarters and cut with 200 holes of
    // a unit and one of 20 units: the fill leaves them all.
    testwmf::Metafile cut;
    cut.Window(96, 96).Record(0x02FC, redBrush).Record(0x012D, {1}).Objects(2);
    cut.Record(0x0416, {96, 72, 0, 0});  // INTERSECTCLIPRECT
    for (uint16_t i = 0; i < 200; ++i) {
        const uint16_t x = uint16_t(i * 7 % 70), y = uint16_t(i * 13 % 96);
        cut.Record(0x0415, {uint16_t(y + 1), uint16_t(x + 1), y, x});  // EXCLUDECLIPRECT
    }
    cut.Record(0x0415, {60, 50, 40, 30});
    cut.Record(0x041B, wholeWindow);
    CxImage clipped(0);
    draw(cut, clipped);
    EXPECT_TRUE(red(clipped, 65, 50) && red(clipped, 27, 37));
    EXPECT_FALSE(red(clipped, 40, 50) || red(clipped, 80, 50) || red(clipped, 0, 0) || red(clipped, 7, 13));

    // A quarter pie in the top right, and a rectangle whose box reaches 200
    // units past every side.
    testwmf::Metafile shapes;
    shapes.Window(96, 96).Record(0x02FC, redBrush).Record(0x012D, {1}).Objects(2);
    shapes.Record(0x081A, {0, 48, 48, 96, 96, 96, 0, 0});  // PIE: from (96, 48) to (48, 0), box 0..96
    CxImage pie(0);
    draw(shapes, pie);
    EXPECT_TRUE(red(pie, 70, 25));
    EXPECT_FALSE(red(pie, 25, 70) || red(pie, 25, 25) || red(pie, 70, 70));
    shapes.Record(0x041B, {uint16_t(296), uint16_t(296), uint16_t(-200), uint16_t(-200)});
    CxImage past(0);
    draw(shapes, past);
    EXPECT_TRUE(red(past, 0, 0) && red(past, 95, 95) && red(past, 25, 70));
}

TEST(CxImageWMF, AStandardMetafileIsDrawnAtTheSizeOfItsRecords) {
    CxImage image(0);
    ASSERT_TRUE(DecodeBytes(image, TwoRectangles().Standard(), CXIMAGE_FORMAT_WMF)) << image.info.lastError;
    // Without a header's units the library takes 1440 units per inch.
    EXPECT_EQ(image.Width(), 2000 * 96 / 1440);
    EXPECT_EQ(image.Height(), 1000 * 96 / 1440);
    EXPECT_EQ(CountMismatches(image), 0);
}

TEST(CxImageWMF, BrokenMetafilesAndEnhancedOnesAreRefusedWithTheirText) {
    const std::vector<uint8_t> good = TwoRectangles().Placeable(2000, 1000, 1000);
    const auto changed = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> v = good;
        std::copy(bytes.begin(), bytes.end(), v.begin() + ptrdiff_t(at));
        return v;
    };
    Bytes emf;
    emf.u32(1).u32(88).u32(0).u32(0).u32(640).u32(480).fill(16, 0).u32(0x464D4520).fill(44, 0);
    const size_t firstRecord = 22 + 18;
    // `polygons` polygons of `corners` corners, the last `missing` points left out.
    const auto polyPolygon = [](uint16_t polygons, uint16_t corners, size_t missing) {
        testwmf::Metafile m;
        m.Window(100, 100);
        std::vector<uint16_t> shapes{polygons};
        shapes.insert(shapes.end(), polygons, corners);
        for (size_t i = 0; i < size_t(polygons) * corners - missing; ++i)
            shapes.insert(shapes.end(), {uint16_t(i % 97), uint16_t(i * 7 % 89)});
        m.Record(0x0538, shapes);
        return m.Placeable(100, 100, 96);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"checksum", changed(20, {uint8_t(good[20] ^ 1)}), "corrupted WMF"},
        {"empty box", TwoRectangles().Placeable(0, 1000, 1000), "empty WMF"},
        {"a record of no words", changed(firstRecord, {0, 0, 0, 0}), "corrupted WMF"},
        {"a record past the end", changed(firstRecord, {0xFF, 0xFF, 0, 0}), "corrupted WMF"},
        {"largest record beyond the file", changed(22 + 12, {0xFF, 0xFF, 0xFF, 0x7F}), "corrupted WMF"},
        {"no end record", std::vector<uint8_t>(good.begin(), good.end() - 6), "corrupted WMF"},
        // The library counts a poly-polygon's points and two more per polygon
        // in 16 bits: past 65,535 it writes beyond its block.
        {"a poly-polygon of 13,108 triangles", polyPolygon(13108, 3, 0), kCxErrorWmfUndrawable},
        {"a poly-polygon of 3,277 of 18 corners", polyPolygon(3277, 18, 0), kCxErrorWmfUndrawable},
        {"a poly-polygon claiming points it lacks", polyPolygon(2, 4, 1), kCxErrorWmfUndrawable},
        {"enhanced metafile", emf.v, kCxErrorEmfNoRenderer},
        {"nothing", {}, "corrupted WMF"},
    };
    for (const Case& c : cases) {
        CxImage image(0);
        EXPECT_FALSE(DecodeBytes(image, c.bytes, CXIMAGE_FORMAT_WMF)) << c.what;
        EXPECT_STREQ(image.info.lastError, c.error) << c.what;
    }

    CxImage picture(0);
    ASSERT_TRUE(picture.Allocate(2, 2, 24, 0));
    bool ok = true;
    EncodeBytes(picture, CXIMAGE_FORMAT_WMF, &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(picture.info.lastError, "Save WMF not supported");
}

}  // namespace

}  // namespace cx_imageico_test
