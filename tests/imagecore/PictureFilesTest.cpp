/*
 * Drives the picture record through its ways in and out of files: by extension to a codec, to and
 * from a CxImage, as strips cut into frames, and as the raw RGB cache. FillPattern makes each
 * pixel's bytes tell its coordinates, so a swapped channel, a flipped row or a wrong column shows
 * as a wrong number. Files live in a TempFolder of each test, written by the code under test or
 * byte by byte for damaged input. A test that fills a record hands it to ReleasePixels at its end.
 * Refusals are checked for what they leave behind as well as for the returned 0.
 */
#include "imagecore/PictureFiles.h"
#include "imagecore/codecs/CxImage.h"
#include "codecs/CodecTestBytes.h"
#include "platform/Text.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace picture_files_test {

namespace {

std::u16string U16(const std::string& s) { return plat::FromUtf8(s); }

// Pixel (x, y) gets B = x, G = y, R = x + y, A = 255 - x.
void FillPattern(Bitmap32& b, uint32_t w, uint32_t h) {
    // A failed assertion returns from this helper only; the calling test goes on and fails at its
    // own checks.
    ASSERT_EQ(b.Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = b.pixels + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            // The sum wraps at 256 like the others; at the sizes used here, at most 100 columns,
            // it stays below that.
            p[2] = uint8_t(x + y);
            p[3] = uint8_t(255 - x);
        }
}

TEST(PictureFiles, ImageTypeByExtension) {
    struct Case { const char16_t* path; int type; };
    // The whole extension has to match, in either case: "x.jpgx" gives -1. Only the last dot
    // counts, so "a.tar.bmp" is a BMP, and a dot before the last slash of either kind belongs to a
    // folder.
    const Case cases[] = {
        {u"photo.jpg", 2}, {u"/a/B.JPG", 2}, {u"x.Jpeg", 2}, {u"x.bmp", 0}, {u"x.gif", 1},
        {u"x.png", 3}, {u"x.tif", 5}, {u"x.TIFF", 5}, {u"x.tga", 6}, {u"x.pcx", 7},
        {u"x.ico", -1}, {u"x.jpgx", -1}, {u"x.", -1}, {u"noext", -1}, {u"", -1},
        {u"/pics.jpg/file", -1},   // the only dot is in a folder name
        {u"C:\\pics.jpg\\file", -1},
        {u"a.tar.bmp", 0},
    };
    // The paths are plain ASCII, so narrowing each character for the message loses nothing.
    for (const Case& c : cases)
        EXPECT_EQ(ImageTypeByExtension(c.path), c.type) << std::string(c.path, c.path + plat::StrLen(c.path));
    EXPECT_EQ(ImageTypeByExtension(nullptr), -1);
    // However deep the folders, the name's extension gives the type.
    for (size_t folders : {506u, 4000u})
        EXPECT_EQ(ImageTypeByExtension((std::u16string(folders, u'a') + u"/b.bmp").c_str()), 0) << folders;
}

TEST(PictureFiles, BmpSavesAndLoadsThroughTheRecord) {
    TempFolder dir;
    Bitmap32 source;
    FillPattern(source, 5, 3);
    std::u16string path = U16(dir.File("round.bmp"));
    ASSERT_EQ(source.SaveFile(path.c_str(), true), 1);
    // A 54-byte header and three rows of 16: five pixels of 3 bytes make 15, padded to a multiple
    // of four.
    EXPECT_EQ(ReadBytes(dir.File("round.bmp")).size(), 54u + 3u * 16u);

    Bitmap32 loaded;
    ASSERT_EQ(loaded.LoadFile(path.c_str()), 1);
    ASSERT_EQ(loaded.width, 5u);
    ASSERT_EQ(loaded.height, 3u);
    for (uint32_t i = 0; i < 15; ++i) {
        const uint8_t* a = source.pixels + i * 4;
        const uint8_t* b = loaded.pixels + i * 4;
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
        EXPECT_EQ(a[2], b[2]);
        EXPECT_EQ(b[3], 255);  // a BMP keeps no alpha
    }
    ReleasePixels(&source);
    ReleasePixels(&loaded);
}

// A BMP cut short loads with the rest black and is reported damaged, as a
// cut JPEG or PNG is; the whole file is not.
TEST(PictureFiles, ACutBmpLoadsMarkedDamaged) {
    TempFolder dir;
    Bitmap32 source;
    FillPattern(source, 40, 30);
    const std::string whole = dir.File("whole.bmp"), cut = dir.File("cut.bmp");
    ASSERT_EQ(source.SaveFile(U16(whole).c_str(), false), 1);
    std::vector<uint8_t> bytes = ReadBytes(whole);
    // The whole file is 54 + 30 * 120 = 3654 bytes. Half of it, 1827, keeps the header and 14 full
    // rows with part of the next, so the size is still known while pixels are missing.
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(WriteBytes(cut, bytes));
    for (const auto& [path, damaged] : {std::pair{whole, false}, std::pair{cut, true}}) {
        Bitmap32 loaded;
        // A fresh report for each file, so the damage noted for one cannot show up in the other.
        ImageLoadReport report;
        ASSERT_EQ(loaded.LoadFile(U16(path).c_str(), &report), 1) << path;
        EXPECT_EQ(loaded.width, 40u);
        EXPECT_EQ(report.damaged, damaged) << path;
        EXPECT_STREQ(report.problem, damaged ? "Premature end of BMP file" : "") << path;
        ReleasePixels(&loaded);
    }
    ReleasePixels(&source);
}

TEST(PictureFiles, FromAndToCodecImages) {
    Bitmap32 source;
    FillPattern(source, 3, 2);
    CxImage image(0);
    // With alpha asked for, the colours still go into a 24-bit image and the alpha is read back
    // separately, 255 - 2 = 253 at column 2.
    ASSERT_EQ(source.FillCxImage(&image, true), 1);
    EXPECT_EQ(image.Bits(), 24u);
    EXPECT_EQ(image.info.dpiX, 72);
    ExpectBgr(image.PixelColorAt(2, 1), 2, 0, 2);  // codec row 1 is the record's top row 0
    EXPECT_EQ(image.AlphaAt(2, 1), 253);

    Bitmap32 back;
    ASSERT_EQ(back.FromCxImage(&image), 1);
    EXPECT_EQ(std::vector<uint8_t>(back.pixels, back.pixels + back.byteSize),
              std::vector<uint8_t>(source.pixels, source.pixels + source.byteSize));

    // Palette images: colours through the palette, the transparent index clear.
    CxImage palette(0);
    ASSERT_TRUE(palette.Allocate(2, 1, 4, 0));
    palette.PutPaletteRgb(3, 10, 20, 30);
    // Only pixel 0 is given an index. Pixel 1 stays at index 0, which the next line makes the
    // transparent one, so its alpha (byte 7) comes out as 0.
    palette.PutPixelIndex(0, 0, 3);
    palette.info.transparentIndex = 0;
    ASSERT_EQ(back.FromCxImage(&palette), 1);
    // The palette entry was given as red, green, blue, while the record stores blue first: byte 0
    // is the 30 and byte 2 the 10.
    EXPECT_EQ(back.pixels[0], 30);
    EXPECT_EQ(back.pixels[2], 10);
    EXPECT_EQ(back.pixels[3], 255);
    EXPECT_EQ(back.pixels[7], 0);

    // Never allocated, so there is nothing to convert, and the call reports 0.
    CxImage empty(0);
    EXPECT_EQ(back.FromCxImage(&empty), 0);
    ReleasePixels(&source);
    ReleasePixels(&back);
}

TEST(PictureFiles, LoadRefusals) {
    TempFolder dir;
    Bitmap32 record;
    FillPattern(record, 2, 2);

    // Over 20000 pixels wide: refused from the header, told apart by 65536.
    Bytes wide;
    BmpFileHeader(wide, 0, 54);
    // One pixel over the limit. The 64 bytes that follow are far fewer than a row of 20001 pixels
    // needs.
    BmpInfoHeader(wide, 20001, 1, 24, BI_RGB);
    wide.fill(64, 0);
    ASSERT_TRUE(WriteBytes(dir.File("wide.bmp"), wide.v));
    EXPECT_EQ(record.LoadFile(U16(dir.File("wide.bmp")).c_str()), 0);
    EXPECT_EQ(record.width, kLoadRefusedSide);
    EXPECT_EQ(record.height, kLoadRefusedSide);
    EXPECT_FALSE(record.HasPixels());  // no pixels left behind a size they do not have

    // Other failures leave the record alone.
    FillPattern(record, 2, 2);
    // The extension picks the BMP codec, but three bytes are too few for a header.
    ASSERT_TRUE(WriteBytes(dir.File("junk.bmp"), {1, 2, 3}));
    EXPECT_EQ(record.LoadFile(U16(dir.File("junk.bmp")).c_str()), 0);
    EXPECT_EQ(record.LoadFile(U16(dir.File("missing.bmp")).c_str()), 0);
    ASSERT_TRUE(WriteBytes(dir.File("file.xyz"), {1, 2, 3}));
    EXPECT_EQ(record.LoadFile(U16(dir.File("file.xyz")).c_str()), 0);
    EXPECT_EQ(record.LoadFile(nullptr), 0);
    // The 2 x 2 picture outlives all four refusals: junk, a missing file, an extension without a
    // codec and a null path.
    EXPECT_EQ(record.width, 2u);
    EXPECT_TRUE(record.HasPixels());
    ReleasePixels(&record);
}

TEST(PictureFiles, FailedSaveKeepsTheOldFile) {
    TempFolder dir;
    Bitmap32 record;
    FillPattern(record, 2, 2);
    ASSERT_TRUE(WriteBytes(dir.File("keep.xyz"), {7, 7, 7}));
    EXPECT_EQ(record.SaveFile(U16(dir.File("keep.xyz")).c_str(), false), 0);  // no codec for it
    EXPECT_EQ(ReadBytes(dir.File("keep.xyz")), (std::vector<uint8_t>{7, 7, 7}));
    Bitmap32 empty;
    // A record without pixels cannot be saved, and the failed save leaves no bytes under the name.
    EXPECT_EQ(empty.SaveFile(U16(dir.File("empty.bmp")).c_str(), false), 0);
    EXPECT_TRUE(ReadBytes(dir.File("empty.bmp")).empty());
    ReleasePixels(&record);
}

TEST(PictureFiles, StripsAndFrames) {
    TempFolder dir;
    Bitmap32 strip;
    FillPattern(strip, 100, 4);
    std::u16string path = U16(dir.File("strip.bmp"));
    ASSERT_EQ(strip.SaveFile(path.c_str(), false), 1);

    Bitmap32List frames;
    ASSERT_EQ(frames.LoadStrip(path.c_str(), 16), 1);
    // 100 / 16 gives 6 whole frames and 4 columns over.
    ASSERT_EQ(frames.Count(), 6u);  // columns 96..99 are ignored
    for (size_t k = 0; k < 6; ++k) {
        const Bitmap32* f = frames.At(k);
        ASSERT_EQ(f->width, 16u);
        ASSERT_EQ(f->height, 4u);
        const uint8_t* p = f->pixels + (size_t(3) * 16 + 5) * 4;  // frame pixel (5, 3)
        // Blue holds the strip's column, so frame k has to start at column k * 16: in frame 2, x =
        // 5 reads 37. Green holds the row, 3.
        EXPECT_EQ(p[0], uint8_t(k * 16 + 5));
        EXPECT_EQ(p[1], 3);
    }
    EXPECT_EQ(frames.LoadStrip(path.c_str(), 16), 0);  // the list must be empty

    // Unlike LoadStrip, this adds to a filled list: 100 / 50 = 2 more frames make 8, and the last
    // begins at strip column 50, hence its blue of 50.
    ASSERT_EQ(frames.AppendStrip(path.c_str(), 50), 1);
    EXPECT_EQ(frames.Count(), 8u);
    EXPECT_EQ(frames.At(7)->pixels[0], 50);
    // The file goes in whole as one frame, so frames of different widths can share a list.
    ASSERT_EQ(frames.AppendFile(path.c_str()), 1);
    EXPECT_EQ(frames.At(8)->width, 100u);
    EXPECT_EQ(frames.AppendFile(U16(dir.File("none.bmp")).c_str()), 0);
    EXPECT_EQ(frames.AppendStrip(U16(dir.File("none.bmp")).c_str(), 4), 0);
    // The two failed appends added no empty frames.
    EXPECT_EQ(frames.Count(), 9u);

    Bitmap32List narrow;
    EXPECT_EQ(narrow.LoadStrip(path.c_str(), 101), 1);  // narrower than one frame: nothing, still 1
    EXPECT_EQ(narrow.Count(), 0u);
    EXPECT_EQ(narrow.LoadStrip(path.c_str(), 0), 0);
    ReleasePixels(&strip);
}

TEST(PictureFiles, RawRgbCacheRoundTrip) {
    TempFolder dir;
    Bitmap32 source;
    FillPattern(source, 7, 5);
    std::u16string path = U16(dir.File("prt001"));
    ASSERT_EQ(source.WriteRawRgb(path.c_str()), 1);
    std::vector<uint8_t> bytes = ReadBytes(dir.File("prt001"));
    // Width and height take four bytes each, low byte first, then come 3 bytes a pixel without row
    // padding: 8 + 105 = 113.
    ASSERT_EQ(bytes.size(), 8u + 7u * 5u * 3u);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[4], 5);
    // Row 1 starts 3 * 7 = 21 bytes into the pixels and pixel 2 another 6 on; the last 2 steps
    // past blue and green to red.
    EXPECT_EQ(bytes[8 + 3 * 7 + 3 * 2 + 2], 2 + 1);  // top row first: pixel (2, 1) red

    Bitmap32 back;
    ASSERT_EQ(back.ReadRawRgb(path.c_str()), 1);
    ASSERT_EQ(back.width, 7u);
    for (uint32_t i = 0; i < 35; ++i) {
        EXPECT_EQ(back.pixels[i * 4], source.pixels[i * 4]);
        EXPECT_EQ(back.pixels[i * 4 + 2], source.pixels[i * 4 + 2]);
        // The file carries no alpha, so reading sets every pixel opaque.
        EXPECT_EQ(back.pixels[i * 4 + 3], 255);
    }
    Bitmap32 empty;
    EXPECT_EQ(empty.WriteRawRgb(U16(dir.File("never")).c_str()), 0);
    EXPECT_TRUE(ReadBytes(dir.File("never")).empty());
    ReleasePixels(&source);
    ReleasePixels(&back);
}

TEST(PictureFiles, RawRgbCacheRefusals) {
    TempFolder dir;
    struct Case { const char* name; Bytes file; };
    // Each side has to be 1 to 65535, and the pixels must all be there. "huge" keeps both sides in
    // range, but its 65535 * 65535 * 3 bytes do not fit in 32 bits. "truncated rows" is one byte
    // short of the 18 it needs.
    Case cases[] = {
        {"width 0", Bytes().u32(0).u32(2).fill(30, 1)},
        {"height 0", Bytes().u32(2).u32(0).fill(30, 1)},
        {"width 65536", Bytes().u32(65536).u32(1).fill(30, 1)},
        {"huge", Bytes().u32(65535).u32(65535).fill(30, 1)},
        {"short header", Bytes().u32(2)},
        {"truncated rows", Bytes().u32(2).u32(3).fill(2 * 3 * 3 - 1, 9)},
    };
    for (Case& c : cases) {
        std::string file = dir.File("raw");
        ASSERT_TRUE(WriteBytes(file, c.file.v));
        // A new record for each case, so pixels found after the refusal could only come from the
        // failed read.
        Bitmap32 record;
        EXPECT_EQ(record.ReadRawRgb(U16(file).c_str()), 0) << c.name;
        EXPECT_FALSE(record.HasPixels()) << c.name;
    }
    Bitmap32 record;
    EXPECT_EQ(record.ReadRawRgb(U16(dir.File("missing")).c_str()), 0);
}

}  // namespace

}  // namespace picture_files_test
