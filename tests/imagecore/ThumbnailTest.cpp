// Thumbnails: the EXIF thumbnail of large JPEGs, the DC-only decode, small
// pictures, the black square, the size rule, the codec fallback, RAW
// previews, letterbox trimming and two loader threads at once.
#include "fuzz/HostileFiles.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/support/TestDng.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>
#include <thread>

namespace thumbnail_test {

namespace {

constexpr uint32_t kBigW = 6000, kBigH = 4000;
constexpr uint32_t kBar = 16;  // letterbox rows of the embedded thumbnail

bool AllZero(const Bitmap32& b) {
    for (uint32_t i = 0; i < b.byteSize; ++i)
        if (b.pixels[i] != 0)
            return false;
    return true;
}

bool SamePixels(const Bitmap32& a, const Bitmap32& b) {
    return a.width == b.width && a.height == b.height && std::memcmp(a.pixels, b.pixels, a.byteSize) == 0;
}

class ThumbnailTest : public ::testing::Test {
protected:
    // The large pictures are costly to encode (most of all under the sanitizers,
    // where each test runs in its own process): they are made once and kept in
    // a cache folder of the test home, then copied into the suite's folder.
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        const char* names[] = {"plain.jpg", "exif.jpg", "nothumb-exif.jpg"};
        const std::string cache = std::string(ORBISCA_TEST_HOME) + "/cache/thumbnails-6000x4000-v1";
        std::vector<std::vector<uint8_t>> files;
        for (const char* name : names) {
            std::vector<uint8_t> bytes = testjpeg::ReadBytes(cache + "/" + name);
            if (bytes.empty())
                break;
            files.push_back(std::move(bytes));
        }
        if (files.size() != std::size(names)) {
            files.clear();
            Bitmap32 picture;
            if (!testjpeg::MakePicture(&picture, kBigW, kBigH))
                return;
            const std::vector<uint8_t> jpeg = testjpeg::Encode(picture, 85, true);
            const std::vector<uint8_t> thumb = testjpeg::LetterboxedThumbnail(picture, kBar);
            ReleasePixels(&picture);
            if (jpeg.empty() || thumb.empty())
                return;
            files.push_back(jpeg);
            files.push_back(testjpeg::WithSegment(jpeg, testjpeg::ExifSegment(thumb, 1)));
            files.push_back(testjpeg::WithSegment(jpeg, testjpeg::ExifSegment({}, 1)));
            // Other test processes may fill the cache at the same time: each file
            // appears whole through a rename, or not at all.
            if (plat::CreateDirectories(plat::FromNativePath(cache)))
                for (size_t i = 0; i < files.size(); ++i)
                    plat::WriteFileAtomic(plat::FromNativePath(cache + "/" + names[i]), files[i].data(),
                                          files[i].size());
        }
        ready_ = true;
        for (size_t i = 0; i < files.size(); ++i)
            ready_ = ready_ && testjpeg::WriteBytes(Path(names[i]), files[i]);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_); }

    static std::string Path(const char* name) { return folder_->File(name); }
    static std::u16string WidePath(const char* name) { return plat::FromNativePath(Path(name)); }

    static int Thumb(const char* name, int size, Bitmap32* target, bool picture = false) {
        ThumbnailContext context;
        return LoadThumbnail(&context, WidePath(name).c_str(), size, target, picture);
    }

    static TempFolder* folder_;
    static bool ready_;
};
TempFolder* ThumbnailTest::folder_ = nullptr;
bool ThumbnailTest::ready_ = false;

// What the DC-only path must give: one pixel per block, then the 2 x 2
// sub-sampled scale to the fit of `size`.
void ExpectedDcThumbnail(const std::string& path, int size, Bitmap32* out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    CxIOFile stream(file);
    CxImageJPG jpeg;
    ASSERT_TRUE(jpeg.DecodeDcOnly(&stream));
    std::fclose(file);
    Bitmap32 blocks;
    ASSERT_EQ(blocks.FromCxImage(&jpeg), 1);
    const uint32_t w = blocks.width >= blocks.height ? uint32_t(size) : uint32_t(size) * blocks.width / blocks.height;
    const uint32_t h = blocks.width >= blocks.height ? uint32_t(size) * blocks.height / blocks.width : uint32_t(size);
    ASSERT_EQ(blocks.ScaleTo(out, w, h, 2, nullptr), 1);
    ReleasePixels(&blocks);
}

}  // namespace

TEST_F(ThumbnailTest, LargeJpegUsesEmbeddedThumbnailWithBarsCut) {
    Bitmap32 thumb;
    ASSERT_EQ(Thumb("exif.jpg", 200, &thumb), kThumbnailFromExif);
    // 160 x 120 becomes 120 x 90; its 12-row bars come off before the
    // enlargement, so the result has the content's ratio (160 : 88).
    EXPECT_EQ(thumb.width, 200u);
    EXPECT_NEAR(double(thumb.height), 200.0 * 88 / 160, 4.0);
    ReleasePixels(&thumb);
}

TEST_F(ThumbnailTest, LargeJpegWithoutThumbnailTakesDcOnlyPath) {
    for (const char* name : {"plain.jpg", "nothumb-exif.jpg"}) {
        Bitmap32 thumb, expected;
        ASSERT_EQ(Thumb(name, 200, &thumb), kThumbnailDone) << name;
        ExpectedDcThumbnail(Path(name), 200, &expected);
        EXPECT_EQ(thumb.width, 200u);
        EXPECT_EQ(thumb.height, 133u);
        EXPECT_TRUE(SamePixels(thumb, expected)) << name;
        ReleasePixels(&thumb);
        ReleasePixels(&expected);
    }
}

TEST_F(ThumbnailTest, SmallSizesAndPictureFlagIgnoreEmbeddedThumbnail) {
    struct Case {
        int size;
        bool picture;
    } cases[] = {{100, false}, {120, false}, {200, true}};
    for (const Case& c : cases) {
        Bitmap32 thumb, expected;
        ASSERT_EQ(Thumb("exif.jpg", c.size, &thumb, c.picture), kThumbnailDone) << c.size;
        ExpectedDcThumbnail(Path("exif.jpg"), c.size, &expected);
        EXPECT_TRUE(SamePixels(thumb, expected)) << c.size;
        ReleasePixels(&thumb);
        ReleasePixels(&expected);
    }
}

TEST_F(ThumbnailTest, SmallPicturesDecodeWholeOrStayUnchanged) {
    Bitmap32 picture, thumb, decoded;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 300, 150));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("small.jpg"), testjpeg::Encode(picture, 90, true)));
    ASSERT_TRUE(picture.SaveFile(WidePath("small.bmp").c_str(), false));
    ASSERT_EQ(LoadImageFile(WidePath("small.jpg").c_str(), &decoded), 1);

    // Below the requested size: the picture as it is.
    for (const char* name : {"small.jpg", "small.bmp"}) {
        ASSERT_EQ(Thumb(name, 400, &thumb), kThumbnailDone) << name;
        EXPECT_TRUE(SamePixels(thumb, std::string(name) == "small.bmp" ? picture : decoded)) << name;
    }
    // Under eight times the size: decoded whole and scaled.
    Bitmap32 expected;
    ASSERT_EQ(decoded.ScaleTo(&expected, 100, 50, 2, nullptr), 1);
    ASSERT_EQ(Thumb("small.jpg", 100, &thumb), kThumbnailDone);
    EXPECT_TRUE(SamePixels(thumb, expected));
    ASSERT_EQ(Thumb("small.jpg", 100, &thumb, true), kThumbnailDone);
    EXPECT_TRUE(SamePixels(thumb, expected));
    ASSERT_EQ(picture.ScaleTo(&expected, 100, 50, 2, nullptr), 1);
    ASSERT_EQ(Thumb("small.bmp", 100, &thumb), kThumbnailDone);
    EXPECT_TRUE(SamePixels(thumb, expected));
    for (Bitmap32* b : {&picture, &thumb, &decoded, &expected})
        ReleasePixels(b);
}

// Every route gives a file no decoder reads the same black square, marked
// unreadable, whether the picture itself was asked for or not: the codecs by
// header, TGA's whole decode, a camera RAW file, and a large JPEG whose
// reduced decode fails.
TEST_F(ThumbnailTest, UnreadableFilesGiveBlackSquare) {
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.jpg"), {0xFF, 0xD8, 0xFF, 0xD9, 1, 2, 3}));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.gif"), {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'}));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.xyz"), {1, 2, 3}));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.tga"), {'n', 'o', 't', ' ', 'a', ' ', 't', 'g', 'a'}));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.nef"), {'n', 'o', 't', ' ', 'r', 'a', 'w'}));
    ASSERT_TRUE(testjpeg::WriteBytes(
        Path("damaged-20000x20000.jpg"),
        testjpeg::ReadBytes(std::string(ORBISCA_SOURCE_DIR) + "/tests/fuzz/bad-input/progressive-20000x20000.jpg")));
    for (const char* name :
         {"junk.jpg", "junk.gif", "junk.xyz", "missing.png", "junk.tga", "junk.nef", "damaged-20000x20000.jpg"})
        for (const bool picture : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (picture ? ", the picture itself" : ""));
            Bitmap32 thumb;
            ThumbnailContext context;
            ASSERT_EQ(LoadThumbnail(&context, WidePath(name).c_str(), 64, &thumb, picture), kThumbnailDone);
            EXPECT_TRUE(context.unreadable);  // the square stands for a file no decoder reads
            EXPECT_FALSE(context.tooLarge);
            EXPECT_FALSE(ThumbnailShowsPicture(context));
            EXPECT_EQ(thumb.width, 64u);
            EXPECT_EQ(thumb.height, 64u);
            EXPECT_TRUE(AllZero(thumb));
            ReleasePixels(&thumb);
        }
    Bitmap32 thumb;
    ThumbnailContext context;
    EXPECT_EQ(LoadThumbnail(&context, WidePath("junk.jpg").c_str(), 0, &thumb, false), kThumbnailFailed);
    EXPECT_EQ(LoadThumbnail(nullptr, WidePath("junk.jpg").c_str(), 64, &thumb, false), kThumbnailFailed);
    EXPECT_FALSE(thumb.HasPixels());
}

// The size comes from the header: without the picture flag an oversized
// picture is a black square at once; with it the decode is tried and refused.
TEST_F(ThumbnailTest, OversizedPictureIsBlackSquareWithoutPictureFlag) {
    Bitmap32 strip, thumb;
    ASSERT_TRUE(strip.Create(kMaxLoadSide + 1, 1));
    std::memset(strip.pixels, 0x60, strip.byteSize);
    ASSERT_TRUE(strip.SaveFile(WidePath("wide.bmp").c_str(), false));
    ReleasePixels(&strip);
    ThumbnailContext context;
    context.unreadable = true;
    ASSERT_EQ(LoadThumbnail(&context, WidePath("wide.bmp").c_str(), 50, &thumb, false), kThumbnailDone);
    EXPECT_FALSE(context.picture);
    EXPECT_FALSE(context.unreadable);  // refused for its size, not broken
    EXPECT_TRUE(context.tooLarge);
    EXPECT_FALSE(ThumbnailShowsPicture(context));
    EXPECT_EQ(thumb.width, 50u);
    EXPECT_TRUE(AllZero(thumb));
    ReleasePixels(&thumb);
    EXPECT_EQ(LoadThumbnail(&context, WidePath("wide.bmp").c_str(), 50, &thumb, true), kThumbnailFailed);
    EXPECT_TRUE(context.picture);
    EXPECT_TRUE(context.tooLarge);
    EXPECT_FALSE(thumb.HasPixels());
    // The next call of the context says what it found itself.
    ASSERT_TRUE(strip.Create(8, 8));
    std::memset(strip.pixels, 0x60, strip.byteSize);
    ASSERT_TRUE(strip.SaveFile(WidePath("small.bmp").c_str(), false));
    ASSERT_EQ(LoadThumbnail(&context, WidePath("small.bmp").c_str(), 50, &thumb, false), kThumbnailDone);
    EXPECT_TRUE(ThumbnailShowsPicture(context));
    ReleasePixels(&strip);
    ReleasePixels(&thumb);
}

// An oversized JPEG (a wide panorama) asked for with the picture flag still
// gets its thumbnail: the DC-only decode builds only one pixel per block.
TEST_F(ThumbnailTest, OversizedJpegWithPictureFlagDecodesDcOnly) {
    Bitmap32 strip, thumb;
    ASSERT_TRUE(testjpeg::MakePicture(&strip, kMaxLoadSide + 400, 80));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("panorama.jpg"), testjpeg::Encode(strip, 80, true)));
    ReleasePixels(&strip);
    ASSERT_EQ(Thumb("panorama.jpg", 200, &thumb), kThumbnailDone);
    EXPECT_TRUE(AllZero(thumb));
    ReleasePixels(&thumb);

    Bitmap32 expected;
    ASSERT_EQ(Thumb("panorama.jpg", 200, &thumb, true), kThumbnailDone);
    ExpectedDcThumbnail(Path("panorama.jpg"), 200, &expected);
    EXPECT_EQ(thumb.width, 200u);
    EXPECT_FALSE(AllZero(thumb));
    EXPECT_TRUE(SamePixels(thumb, expected));
    ReleasePixels(&thumb);
    ReleasePixels(&expected);
}

// 701 bytes of progressive JPEG claiming 20000 x 20000 could not fill a
// thousandth of it: refused as damaged before anything is allocated, by the
// thumbnail, the whole picture and the lossless rotation alike. With data
// enough, the DC-only decode would hold every coefficient of the whole
// picture: the thumbnail is refused for its memory and never tried at full
// size.
TEST_F(ThumbnailTest, HugeProgressiveJpegStaysWithinTheMemoryBudget) {
    const std::string source = std::string(ORBISCA_SOURCE_DIR) + "/tests/fuzz/bad-input/progressive-20000x20000.jpg";
    const std::vector<uint8_t> bytes = testjpeg::ReadBytes(source);
    ASSERT_EQ(bytes.size(), 701u);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("huge.jpg"), bytes));

    CxImageJPG jpeg;
    CxMemFile stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    EXPECT_FALSE(jpeg.DecodeDcOnly(&stream));
    EXPECT_STREQ(jpeg.info.lastError, kCxErrorShortData);
    Bitmap32 thumb;
    for (const bool picture : {false, true}) {
        ThumbnailContext context;
        ASSERT_EQ(LoadThumbnail(&context, WidePath("huge.jpg").c_str(), 200, &thumb, picture), kThumbnailDone);
        EXPECT_TRUE(context.unreadable);
        EXPECT_TRUE(AllZero(thumb));
        ReleasePixels(&thumb);
    }

    std::vector<uint8_t> filled = hostile::ProgressiveDcScans(20000, 20000, 1, 400000);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("huge-filled.jpg"), filled));
    CxImageJPG dc;
    CxMemFile filledStream(filled.data(), uint32_t(filled.size()));
    EXPECT_FALSE(dc.DecodeDcOnly(&filledStream));
    EXPECT_STREQ(dc.info.lastError, kCxErrorOverBudget);
    ASSERT_EQ(Thumb("huge-filled.jpg", 200, &thumb), kThumbnailDone);
    EXPECT_EQ(thumb.width, 200u);
    EXPECT_TRUE(AllZero(thumb));
    ReleasePixels(&thumb);
    EXPECT_EQ(Thumb("huge-filled.jpg", 200, &thumb, true), kThumbnailFailed);

    SetCxDecodeBudget(uint64_t(256) << 20);
    for (const char* name : {"huge.jpg", "huge-filled.jpg"}) {
        OwnedBitmap32 whole;
        EXPECT_EQ(LoadImageFile(WidePath(name).c_str(), &whole), 0) << name;
        EXPECT_FALSE(whole.HasPixels()) << name;
        EXPECT_EQ(RotateJpegLossless(WidePath(name).c_str(), 1), 0) << name;
    }
    SetCxDecodeBudget(0);
    EXPECT_EQ(testjpeg::ReadBytes(Path("huge.jpg")), bytes);
}

// PCX: the codec when it reads the file, the black square only when nothing does.
TEST_F(ThumbnailTest, PcxGoesThroughTheCodec) {
    Bytes pcx;  // 4 x 2, 8 bits, one plane, palette at the end
    pcx.u8({10, 5, 1, 8}).u16(0).u16(0).u16(3).u16(1).u16(72).u16(72).fill(48, 0);
    pcx.u8({0, 1}).u16(4).u16(1).fill(58, 0);
    pcx.u8({1, 2, 3, 4, 4, 3, 2, 1});
    pcx.u8({12});
    for (int i = 0; i < 256; ++i)
        pcx.u8({i, 255 - i, 128});
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.pcx"), pcx.v));
    CxImage direct(CXIMAGE_FORMAT_BMP);
    const bool codecReads = direct.LoadFromPath(Path("p.pcx").c_str(), CXIMAGE_FORMAT_PCX);

    Bitmap32 thumb;
    ASSERT_EQ(Thumb("p.pcx", 32, &thumb), kThumbnailDone);
    if (codecReads) {
        Bitmap32 expected;
        ASSERT_EQ(expected.FromCxImage(&direct), 1);
        EXPECT_TRUE(SamePixels(thumb, expected));
        ReleasePixels(&expected);
    } else {
        EXPECT_EQ(thumb.width, 32u);
        EXPECT_TRUE(AllZero(thumb));
    }
    ReleasePixels(&thumb);

    // A picture in a .pcx file that another codec reads is never a black square.
    Bitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 20, 10));
    ASSERT_TRUE(picture.SaveFile(WidePath("bmp.bmp").c_str(), false));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("bmp.pcx"), testjpeg::ReadBytes(Path("bmp.bmp"))));
    ASSERT_EQ(Thumb("bmp.pcx", 32, &thumb), kThumbnailDone);
    EXPECT_TRUE(SamePixels(thumb, picture));
    ReleasePixels(&thumb);
    ReleasePixels(&picture);
}

TEST_F(ThumbnailTest, TgaThroughItsCodec) {
    Bytes tga;  // 6 x 4, 24 bits, uncompressed, rows bottom-up
    tga.u8({0, 0, 2}).fill(5, 0).u16(0).u16(0).u16(6).u16(4).u8({24, 0});
    for (int i = 0; i < 24; ++i)
        tga.u8({i * 10, 200 - i * 5, 90});
    ASSERT_TRUE(testjpeg::WriteBytes(Path("p.tga"), tga.v));
    CxImage direct(CXIMAGE_FORMAT_BMP);
    if (!direct.LoadFromPath(Path("p.tga").c_str(), CXIMAGE_FORMAT_TGA)) {
        Bitmap32 thumb;
        EXPECT_EQ(Thumb("p.tga", 12, &thumb), kThumbnailDone);  // the unreadable square
        GTEST_SKIP() << "no TGA codec yet";
    }
    // Scaled down to the size; a picture below it keeps its own, as on every route.
    Bitmap32 thumb;
    ASSERT_EQ(Thumb("p.tga", 3, &thumb), kThumbnailDone);
    EXPECT_EQ(thumb.width, 3u);
    EXPECT_EQ(thumb.height, 2u);
    ASSERT_EQ(Thumb("p.tga", 12, &thumb), kThumbnailDone);
    EXPECT_EQ(thumb.width, 6u);
    EXPECT_EQ(thumb.height, 4u);
    EXPECT_EQ(thumb.pixels[0], 180);  // the top-left pixel: the last row's first as stored
    EXPECT_EQ(thumb.pixels[2], 90);
    ReleasePixels(&thumb);
}

TEST_F(ThumbnailTest, RawPreviewThumbnail) {
    const std::vector<uint8_t> preview = MakePreviewJpeg();
    ASSERT_TRUE(WriteLinearDng(Path("photo.dng"), preview, 0.0));
    Bitmap32 thumb, decoded, expected;
    ASSERT_EQ(Thumb("photo.dng", 200, &thumb), kThumbnailDone);
    // A preview this small is decoded whole, keeping its 4 : 3 shape.
    ASSERT_EQ(DecodeJpegMemory(preview.data(), preview.size(), &decoded), 1);
    ASSERT_EQ(decoded.ScaleTo(&expected, 200, 150, 2, nullptr), 1);
    EXPECT_TRUE(SamePixels(thumb, expected));

    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk.nef"), {'n', 'o', 't', ' ', 'r', 'a', 'w'}));
    EXPECT_EQ(Thumb("junk.nef", 200, &thumb), kThumbnailDone);
    EXPECT_TRUE(AllZero(thumb));
    for (Bitmap32* b : {&thumb, &decoded, &expected})
        ReleasePixels(b);
}

TEST(TrimBlackBordersTest, CutsLetterboxBars) {
    Bitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 160, 120));
    Bitmap32 original;
    ASSERT_TRUE(original.CopyFrom(&picture));
    for (uint32_t y : {0u, 9u, 110u, 119u})
        for (uint32_t yy = (y < 60 ? 0 : 110); yy < (y < 60 ? 10u : 120u); ++yy)
            std::memset(picture.pixels + uint64_t(yy) * 160 * 4, 0, 160 * 4);
    ASSERT_EQ(TrimBlackBorders(&picture), 1);
    ASSERT_EQ(picture.width, 160u);
    ASSERT_EQ(picture.height, 100u);
    EXPECT_EQ(std::memcmp(picture.pixels, original.pixels + 10 * 160 * 4, picture.byteSize), 0);

    // Nothing black: the same pixel block, untouched.
    const uint8_t* block = original.pixels;
    ASSERT_EQ(TrimBlackBorders(&original), 1);
    EXPECT_EQ(original.pixels, block);
    EXPECT_EQ(original.height, 120u);
    ReleasePixels(&picture);
    ReleasePixels(&original);
}

TEST(TrimBlackBordersTest, LimitsAndColumns) {
    // All black, 40 x 40: a quarter off the top and the left; from the
    // bottom and the right the scan stops at 30.
    Bitmap32 picture;
    ASSERT_TRUE(picture.Create(40, 40));
    std::memset(picture.pixels, 0, picture.byteSize);
    ASSERT_EQ(TrimBlackBorders(&picture), 1);
    EXPECT_EQ(picture.width, 21u);   // columns 10 .. 30
    EXPECT_EQ(picture.height, 21u);  // rows 10 .. 30

    // Pillar bars on the left only: a column is black when green at the
    // quarter row and red at the three-quarter row are 0.
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 64, 16));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            uint8_t* p = picture.pixels + (uint64_t(y) * 64 + x) * 4;
            p[1] = y == 4 ? 0 : p[1];
            p[2] = y == 12 ? 0 : p[2];
        }
    ASSERT_EQ(TrimBlackBorders(&picture), 1);
    EXPECT_EQ(picture.width, 59u);
    EXPECT_EQ(picture.height, 16u);
    ReleasePixels(&picture);

    Bitmap32 tiny;
    ASSERT_TRUE(tiny.Create(1, 1));
    std::memset(tiny.pixels, 0, tiny.byteSize);
    EXPECT_EQ(TrimBlackBorders(&tiny), 1);
    EXPECT_EQ(tiny.width, 1u);
    ReleasePixels(&tiny);
    EXPECT_EQ(TrimBlackBorders(nullptr), 0);
}

// Two loader threads at once give what one thread alone gives.
TEST_F(ThumbnailTest, TwoLoaderThreadsAgreeWithOne) {
    ASSERT_TRUE(WriteLinearDng(Path("t.dng"), MakePreviewJpeg(), 0.0));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("t-junk.png"), {1, 2, 3}));
    const char* names[] = {"exif.jpg", "plain.jpg", "t.dng", "t-junk.png"};
    constexpr size_t kNames = sizeof names / sizeof names[0];
    Bitmap32 reference[kNames];
    int referenceResult[kNames];
    for (size_t i = 0; i < kNames; ++i)
        referenceResult[i] = Thumb(names[i], 160, &reference[i]);

    std::atomic<int> mismatches{0};
    auto loader = [&](size_t first) {
        ThumbnailContext context;
        for (int round = 0; round < 3; ++round)
            for (size_t k = 0; k < kNames; ++k) {
                const size_t i = (first + k) % kNames;
                Bitmap32 thumb;
                const int r = LoadThumbnail(&context, WidePath(names[i]).c_str(), 160, &thumb, false);
                if (r != referenceResult[i] || !SamePixels(thumb, reference[i]))
                    ++mismatches;
                ReleasePixels(&thumb);
            }
    };
    std::thread a(loader, 0), b(loader, 2);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (Bitmap32& r : reference)
        ReleasePixels(&r);
}

}  // namespace thumbnail_test
