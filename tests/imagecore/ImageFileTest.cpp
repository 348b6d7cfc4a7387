// File types, whole-picture loads, JPEG bytes in memory and the chunked copy.
#include "imagecore/CameraRaw.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/support/TestDng.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace image_file_test {

namespace {

// Checks how pictures get from disk or memory into a Bitmap32. The tests build small BMP, JPEG,
// PNG, GIF, TIFF, PCX and DNG inputs, pass them to the type lookup, the loader, the header probe,
// the memory decoder or the chunked copy, and compare the results with the known source. The byte
// helpers take native paths while the functions under test take UTF-16 ones, so each name goes
// through this conversion before a call. Failing inputs are tested as closely as good ones: a
// refused call must leave its target alone.
std::u16string Wide(const std::string& path) { return plat::FromNativePath(path); }

}  // namespace

// Only the text of the path matters here: none of these files exists on disk.
TEST(ImageFileTypeTest, ExtensionTable) {
    // The text after the last dot of the last path component decides: "/pics.d/file" has its dot
    // in the folder and gives OTHER, "x.tar.gz" counts as "gz", and ".jpg" is all extension and
    // still gives JPEG. Part matches such as "jp" and "jpgx" do not count.
    struct Case {
        const char16_t* path;
        int type;
    } cases[] = {
        {u"a.JPEG", IMAGE_FILE_JPEG},      {u"/x/y.jpg", IMAGE_FILE_JPEG},   {u"b.Bmp", IMAGE_FILE_BMP},
        {u"c.gif", IMAGE_FILE_GIF},        {u"d.PNG", IMAGE_FILE_PNG},       {u"e.tif", IMAGE_FILE_TIFF},
        {u"e.TIFF", IMAGE_FILE_TIFF},      {u"f.tga", IMAGE_FILE_TGA},       {u"g.pcx", IMAGE_FILE_PCX},
        {u"h.NEF", IMAGE_FILE_RAW},        {u"/pics.d/file", IMAGE_FILE_OTHER}, {u"x.tar.gz", IMAGE_FILE_OTHER},
        {u"x.jpg.bak", IMAGE_FILE_OTHER},  {u"noextension", IMAGE_FILE_OTHER}, {u"x.", IMAGE_FILE_OTHER},
        {u".jpg", IMAGE_FILE_JPEG},        {u"x.jp", IMAGE_FILE_OTHER},      {u"x.jpgx", IMAGE_FILE_OTHER},
        {u"", IMAGE_FILE_OTHER},           {nullptr, IMAGE_FILE_OTHER},      {u"x.ico", IMAGE_FILE_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageTypeFromExtension(c.path), c.type) << (c.path ? plat::ToNativePath(c.path) : "null");

    // Every name of the one shared RAW list, in either case.
    for (const char* ext : kRawExtensions) {
        std::string lower = std::string("photo.") + ext, upper = lower;
        // The cast matters because toupper is undefined for a negative char.
        for (char& ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(ImageTypeFromExtension(Wide(lower).c_str()), IMAGE_FILE_RAW) << lower;
        EXPECT_EQ(ImageTypeFromExtension(Wide(upper).c_str()), IMAGE_FILE_RAW) << upper;
    }

    // However deep the folders, the name's extension gives the type.
    for (size_t folders : {2042u, 4000u}) {
        // One long folder name plus the six characters of "/b.jpg": 2042 gives a path of exactly
        // 2048 characters, 4000 one of 4006.
        const std::u16string path = std::u16string(folders, u'a') + u"/b.jpg";
        EXPECT_EQ(ImageTypeFromExtension(path.c_str()), IMAGE_FILE_JPEG) << folders;
    }
}

class ImageFileTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return folder_.File(name); }
    // Returns a temporary, so its c_str() is valid only until the end of the full expression.
    // Passing it straight into a call is fine; storing the pointer is not.
    std::u16string WidePath(const char* name) const { return Wide(Path(name)); }

    // GoogleTest builds a new fixture object for each test, so a test cannot rely on files another
    // one wrote.
    TempFolder folder_;
};

TEST_F(ImageFileTest, LoadsByExtensionThenByContent) {
    Bitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 40, 24));
    ASSERT_TRUE(picture.SaveFile(WidePath("p.bmp").c_str(), false));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.jpg"), testjpeg::Encode(picture, 90, true)));
    // The BMP's bytes under a name whose codec cannot read them.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("bmp-inside.pcx"), testjpeg::ReadBytes(Path("p.bmp"))));
    // Unlike the PCX case, this name belongs to a format that is loaded elsewhere in the test, so
    // the fallback to content must also work behind the JPEG reader.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("bmp-inside.jpg"), testjpeg::ReadBytes(Path("p.bmp"))));

    for (const char* name : {"p.bmp", "bmp-inside.pcx", "bmp-inside.jpg"}) {
        Bitmap32 loaded;
        ASSERT_EQ(LoadImageFile(WidePath(name).c_str(), &loaded), 1) << name;
        // The sizes are asserted, not just expected, because the memcmp below reads
        // picture.byteSize bytes from both buffers.
        ASSERT_EQ(loaded.width, 40u);
        ASSERT_EQ(loaded.height, 24u);
        EXPECT_EQ(std::memcmp(loaded.pixels, picture.pixels, picture.byteSize), 0) << name;
        ReleasePixels(&loaded);
    }
    Bitmap32 jpeg;
    // JPEG is lossy, so only the size is compared here, not the pixels as for the BMP copies.
    ASSERT_EQ(LoadImageFile(WidePath("p.jpg").c_str(), &jpeg), 1);
    EXPECT_EQ(jpeg.width, 40u);
    EXPECT_EQ(jpeg.height, 24u);
    ReleasePixels(&jpeg);

    // Nothing reads these: the target is left as it was.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.jpg"), {1, 2, 3, 4, 5, 6, 7, 8}));
    Bitmap32 untouched;
    // One bitmap serves all the failures, so pixels left by any of them would show. "p.unknown" is
    // never written: it lacks both a file and a known extension.
    for (const char* name : {"junk.jpg", "missing.png", "p.unknown"}) {
        EXPECT_EQ(LoadImageFile(WidePath(name).c_str(), &untouched), 0) << name;
        EXPECT_FALSE(untouched.HasPixels());
    }
    EXPECT_EQ(LoadImageFile(nullptr, &untouched), 0);
    // The file is readable, so the 0 comes from the null target alone.
    EXPECT_EQ(LoadImageFile(WidePath("p.bmp").c_str(), nullptr), 0);
    ReleasePixels(&picture);
}

// What a load says: why a file cannot be read, the damage of a JPEG that
// ends early, nothing for a sound file.
TEST_F(ImageFileTest, TheReportSaysWhyAndNamesTheDamage) {
    Bitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 320, 240));
    const std::vector<uint8_t> whole = testjpeg::Encode(picture, 95, true);
    ReleasePixels(&picture);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("whole.jpg"), whole));
    // The first half keeps the headers and part of the scan, enough for a picture of full size
    // with damage reported.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("half.jpg"), std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("empty.jpg"), {}));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("empty.png"), {}));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.png"), {1, 2, 3, 4, 5, 6, 7, 8}));
    struct Case {
        const char* name;
        int loaded;
        bool damaged;
        const char* problem;  // the start of the words
    } cases[] = {
        {"whole.jpg", 1, false, ""},
        {"half.jpg", 1, true, "Premature end of JPEG file"},
        {"empty.jpg", 0, false, "The file is empty."},
        {"empty.png", 0, false, "The file is empty."},
        {"missing.jpg", 0, false, "No such file or directory"},
        {"missing.png", 0, false, "No such file or directory"},
        {"junk.png", 0, false, ""},  // the codec's own words, whatever they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap32 loaded;
        ImageLoadReport report;
        // The report starts with the opposite of the expected flag and a stale text, so a load
        // that fails to fill in either one is caught.
        report.damaged = !c.damaged;
        std::snprintf(report.problem, sizeof report.problem, "%s", "stale");
        EXPECT_EQ(LoadImageFile(WidePath(c.name).c_str(), &loaded, &report), c.loaded);
        EXPECT_EQ(report.damaged, c.damaged);
        const std::string problem = report.problem;
        // rfind with position 0 tests for a prefix: it returns 0 on a match and npos otherwise. An
        // empty expected text matches anything, so the two checks below carry those cases.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
        // Needed for junk.png, whose empty prefix and non-empty problem would both accept the
        // leftover text.
        EXPECT_NE(problem, "stale");
        // Words are due unless the load was whole: whole.jpg gives 1 and undamaged, so empty;
        // half.jpg is loaded but damaged, and junk.png is not loaded, so both must say something.
        EXPECT_EQ(problem.empty(), c.loaded && !c.damaged) << problem;
        if (c.loaded) {
            EXPECT_EQ(loaded.width, 320u);
        }
        ReleasePixels(&loaded);
    }
}

TEST_F(ImageFileTest, RawFileLoadsAsItsPreview) {
    const std::vector<uint8_t> preview = MakePreviewJpeg();
    ASSERT_TRUE(WriteLinearDng(Path("photo.dng"), preview, 0.0));
    Bitmap32 loaded, expected;
    ASSERT_EQ(LoadImageFile(WidePath("photo.dng").c_str(), &loaded), 1);
    // The same JPEG bytes that went into the DNG are decoded directly, so the two pictures can be
    // compared exactly despite the lossy format.
    ASSERT_EQ(DecodeJpegMemory(preview.data(), preview.size(), &expected), 1);
    ASSERT_EQ(loaded.width, kPreviewWidth);
    ASSERT_EQ(loaded.height, kPreviewHeight);
    EXPECT_EQ(std::memcmp(loaded.pixels, expected.pixels, expected.byteSize), 0);
    ReleasePixels(&loaded);
    ReleasePixels(&expected);
}

TEST_F(ImageFileTest, ProbeReadsSizesFromHeaders) {
    Bitmap32 picture;
    // Neither side is a multiple of 8, so a size rounded up to whole JPEG blocks (40 x 24) would
    // not pass for the real one.
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 33, 17));
    ASSERT_TRUE(picture.SaveFile(WidePath("p.bmp").c_str(), false));
    std::vector<uint8_t> jpeg = testjpeg::Encode(picture, 80, true);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.jpg"), jpeg));
    // Orientation 6 means a quarter turn, yet the table below expects 33 x 17: the probe reports
    // the stored size, not the shown one.
    const std::vector<uint8_t> exif = testjpeg::ExifSegment({}, 6);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("exif.jpg"), testjpeg::WithSegment(jpeg, exif)));
    Bytes png, png16, gif, tiff, tiff16, tiffRgb16, pcx;
    // The width bytes 0, 1, 0x86, 0xA1 are big-endian 0x000186A1, or 100001. The data stops right
    // after the height, before the bit depth, hence 0 bits in the table.
    png.u8({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 1, 0x86, 0xA1, 0, 0, 0, 9});
    png16.u8({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 5, 0, 0, 0, 4, 16, 2});
    // BitsPerSample (258) as one value in the entry, and as three elsewhere.
    tiff16.u8({'M', 'M', 0, 42}).u8({0, 0, 0, 8, 0, 3, 1, 0, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0});
    // In a big-endian TIFF a single SHORT fills the first two of the four value bytes, so 16 is
    // written as 0, 16, 0, 0.
    tiff16.u8({1, 1, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 1, 2, 0, 3, 0, 0, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0});
    tiffRgb16.u8({'I', 'I', 42, 0}).u32(8).u16(3).u16(256).u16(3).u32(1).u32(7).u16(257).u16(3).u32(1).u32(6);
    // Three SHORTs take 6 bytes and do not fit the 4-byte value field, so the entry holds an
    // offset: 8 for the header, 2 for the entry count, 36 for three entries and 4 for the
    // next-directory link make 50, where the three 16s begin.
    tiffRgb16.u16(258).u16(3).u32(3).u32(8 + 2 + 36 + 4).u32(0).u16(16).u16(16).u16(16);
    gif.u8({'G', 'I', 'F', '8', '9', 'a'}).u16(640).u16(480).fill(16, 0);
    // Width is a SHORT and height a LONG, so both types must be read. There is no BitsPerSample
    // entry, and TIFF's default for it is 1, as the table expects.
    tiff.u8({'I', 'I', 42, 0}).u32(8).u16(2).u16(256).u16(3).u32(1).u32(300).u16(257).u16(4).u32(1).u32(200).u32(0);
    // PCX stores inclusive corners: 109 - 10 + 1 = 100 wide and 69 - 20 + 1 = 50 high.
    pcx.u8({10, 5, 1, 8}).u16(10).u16(20).u16(109).u16(69).fill(120, 0);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.png"), png.v));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.gif"), gif.v));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.tif"), tiff.v));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.pcx"), pcx.v));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p16.png"), png16.v));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p16.tif"), tiff16.v));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("rgb16.tif"), tiffRgb16.v));

    struct Case {
        const char* name;
        int32_t format;
        uint32_t width, height;
        uint32_t bits;  // of a sample; 0 where the header does not tell
    } cases[] = {
        {"p.bmp", CXIMAGE_FORMAT_BMP, 33, 17, 0},     {"p.jpg", CXIMAGE_FORMAT_JPG, 33, 17, 8},
        {"exif.jpg", CXIMAGE_FORMAT_JPG, 33, 17, 8},  {"p.png", CXIMAGE_FORMAT_PNG, 100001, 9, 0},
        {"p16.png", CXIMAGE_FORMAT_PNG, 5, 4, 16},    {"p.gif", CXIMAGE_FORMAT_GIF, 640, 480, 0},
        {"p.tif", CXIMAGE_FORMAT_TIF, 300, 200, 1},   {"p16.tif", CXIMAGE_FORMAT_TIF, 7, 6, 16},
        {"rgb16.tif", CXIMAGE_FORMAT_TIF, 7, 6, 16},  {"p.pcx", CXIMAGE_FORMAT_PCX, 100, 50, 0},
    };
    for (const Case& c : cases) {
        // A fresh header for each file keeps one result from standing in for the next.
        ImageHeader header;
        ASSERT_TRUE(ProbeImageFile(WidePath(c.name).c_str(), &header)) << c.name;
        EXPECT_EQ(header.format, c.format) << c.name;
        EXPECT_EQ(header.width, c.width) << c.name;
        EXPECT_EQ(header.height, c.height) << c.name;
        EXPECT_EQ(header.bitsPerSample, c.bits) << c.name;
    }
    // The EXIF block is located: the TIFF header right after "Exif\0\0".
    ImageHeader header;
    ASSERT_TRUE(ProbeImageFile(WidePath("exif.jpg").c_str(), &header));
    // 2 bytes of start marker, 4 of segment marker and length, 6 of the Exif signature: offset 12.
    EXPECT_EQ(header.exifOffset, 2 + 4 + 6);
    // The segment bytes include the marker, length and signature, 4 + 6 = 10, which the block's
    // size leaves out.
    EXPECT_EQ(header.exifSize, exif.size() - 10);

    // Cut short, or no known signature: no size.
    jpeg.resize(20);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("short.jpg"), jpeg));
    for (const char* name : {"short.jpg", "missing.jpg"})
        EXPECT_FALSE(ProbeImageFile(WidePath(name).c_str(), &header)) << name;
    ReleasePixels(&picture);
}

TEST(DecodeJpegMemoryTest, DecodesAndRefusesOverLimit) {
    Bitmap32 picture, decoded;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 24, 16));
    std::vector<uint8_t> jpeg = testjpeg::Encode(picture, 95, false);
    ASSERT_EQ(DecodeJpegMemory(jpeg.data(), jpeg.size(), &decoded), 1);
    EXPECT_EQ(decoded.width, 24u);
    EXPECT_EQ(decoded.height, 16u);
    ReleasePixels(&picture);

    // 20000 pixels a side is the limit; one more is refused and the target kept.
    for (uint32_t side : {20000u, 20001u}) {
        // Eight rows keep the buffer small while the width alone tests the limit.
        ASSERT_TRUE(picture.Create(side, 8));
        std::memset(picture.pixels, 0x80, picture.byteSize);
        jpeg = testjpeg::Encode(picture, 50, true);
        ReleasePixels(&picture);
        // Empty input is refused too, so without this check a failed encode would let the 20001
        // case pass without reaching the limit.
        ASSERT_FALSE(jpeg.empty());
        const int expected = side <= kMaxLoadSide ? 1 : 0;
        Bitmap32 target;
        EXPECT_EQ(DecodeJpegMemory(jpeg.data(), jpeg.size(), &target), expected) << side;
        EXPECT_EQ(target.width, expected ? side : 0u);
        ReleasePixels(&target);
    }
    // A start marker, an APP0 segment with no content and an end marker: well-formed markers, but
    // no frame to decode.
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xD9};
    EXPECT_EQ(DecodeJpegMemory(junk, sizeof junk, &decoded), 0);
    // decoded still holds the 24 x 16 picture from the start of the test, which shows that a
    // failed decode keeps an earlier result.
    EXPECT_EQ(decoded.width, 24u);
    EXPECT_EQ(DecodeJpegMemory(nullptr, 10, &decoded), 0);
    EXPECT_EQ(DecodeJpegMemory(junk, 0, &decoded), 0);
    ReleasePixels(&decoded);
}

TEST_F(ImageFileTest, CopyByChunksReplacesOnlyWhenWhole) {
    // Three times 4096 plus 123 is 12411 bytes, so the length is no multiple of 4096.
    std::vector<uint8_t> data(3 * 4096 + 123);
    // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each such run by one. Bytes 4096
    // apart therefore differ by 16, and a repeated or swapped block would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + (i >> 8));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("src.bin"), data));
    // A shorter file already stands at the destination, so the copy must replace it rather than
    // only create it.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("dst.bin"), {9, 9, 9}));
    EXPECT_TRUE(CopyFileByChunks(WidePath("src.bin").c_str(), WidePath("dst.bin").c_str()));
    EXPECT_EQ(testjpeg::ReadBytes(Path("dst.bin")), data);

    // An empty source is a success that yields an empty copy, not a failure.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("empty.bin"), {}));
    EXPECT_TRUE(CopyFileByChunks(WidePath("empty.bin").c_str(), WidePath("copy.bin").c_str()));
    EXPECT_TRUE(testjpeg::ReadBytes(Path("copy.bin")).empty());

    // A missing source or an unwritable destination copies nothing and
    // leaves the destination as it was.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("dst.bin"), {9, 9, 9}));
    EXPECT_FALSE(CopyFileByChunks(WidePath("missing.bin").c_str(), WidePath("dst.bin").c_str()));
    EXPECT_FALSE(CopyFileByChunks(WidePath("src.bin").c_str(), WidePath("no-folder/dst.bin").c_str()));
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(testjpeg::ReadBytes(Path("dst.bin")), (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_FALSE(CopyFileByChunks(nullptr, WidePath("dst.bin").c_str()));
}

}  // namespace image_file_test
