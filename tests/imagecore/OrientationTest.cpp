// Photos stand as the camera was held: for each of the eight EXIF
// orientations the loaded picture, its thumbnail (decoded and from the EXIF
// thumbnail), the picture read by its content (a name of another format) and
// under a path of deep folders, a result saved from it and a lossless
// turn are checked against ImageMagick's own reading of the tag (convert
// -auto-orient) and exiftool.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/Orientation.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Four quadrants of their own colour, so that where each one went says how
// the picture was turned and mirrored.
const uint8_t kQuadrants[4][3] = {{40, 40, 220}, {40, 200, 40}, {220, 60, 40}, {230, 230, 230}};

void MakeQuadrants(Bitmap32* picture, uint32_t w, uint32_t h) {
    ASSERT_TRUE(picture->Create(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
            uint8_t* p = picture->pixels + (uint64_t(y) * w + x) * 4;
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
}

// The quadrant each quarter of a picture shows (its centre pixel), -1 for
// a colour of none.
std::vector<int> Layout(const Bitmap32& picture) {
    std::vector<int> layout;
    for (int q = 0; q < 4; ++q) {
        const uint32_t x = picture.width * (1 + 2 * (q % 2)) / 4, y = picture.height * (1 + 2 * (q / 2)) / 4;
        const uint8_t* p = picture.pixels + (uint64_t(y) * picture.width + x) * 4;
        int found = -1;
        for (int k = 0; k < 4; ++k)
            if (std::abs(p[0] - kQuadrants[k][0]) < 24 && std::abs(p[1] - kQuadrants[k][1]) < 24 &&
                std::abs(p[2] - kQuadrants[k][2]) < 24)
                found = k;
        layout.push_back(found);
    }
    return layout;
}

// The layout after a quarter turn clockwise: the bottom-left quarter comes to the top left.
std::vector<int> TurnedRight(const std::vector<int>& l) { return {l[2], l[0], l[3], l[1]}; }

// The Orientation tag of each file as exiftool reads it ("-" when absent),
// one line a file, from one run of it.
std::string ExifOrientations(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"exiftool", "-T", "-n", "-Orientation"};
    args.insert(args.end(), paths.begin(), paths.end());
    const ToolResult r = RunTool(args);
    return r.exitCode == 0 ? r.output : "exiftool failed";
}

class OrientationTest : public ::testing::TestWithParam<int> {
protected:
    std::string Path(const std::string& name) const { return folder_.File(name); }
    std::u16string Wide(const std::string& name) const { return plat::FromNativePath(Path(name)); }

    // A photo of more than two megapixels (so that its EXIF thumbnail is
    // used), whole 4:2:0 blocks, stored with the tag; and ImageMagick's
    // upright reading of it (uncompressed: only its pixels matter).
    void SetUp() override {
        OwnedBitmap32 stored, thumb;
        MakeQuadrants(&stored, 1920, 1088);
        MakeQuadrants(&thumb, 160, 90);
        const std::vector<uint8_t> jpeg = testjpeg::WithSegment(
            testjpeg::Encode(stored, 92, true), testjpeg::ExifSegment(testjpeg::Encode(thumb, 90, false), GetParam()));
        ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.jpg"), jpeg));
        ASSERT_EQ(RunTool({"convert", Path("photo.jpg"), "-auto-orient", Path("upright.bmp")}).exitCode, 0);
        ASSERT_EQ(LoadImageFile(Wide("upright.bmp").c_str(), &upright_), 1);
        shown_ = Layout(upright_);
        ASSERT_EQ(std::count(shown_.begin(), shown_.end(), -1), 0);
    }

    TempFolder folder_;
    OwnedBitmap32 upright_;
    std::vector<int> shown_;
};

}  // namespace

TEST_P(OrientationTest, LoadThumbnailsSaveAndTurnShowThePhotoUpright) {
    const int orientation = GetParam();
    OwnedBitmap32 loaded;
    ASSERT_EQ(LoadImageFile(Wide("photo.jpg").c_str(), &loaded), 1);
    ASSERT_EQ(loaded.width, upright_.width);
    ASSERT_EQ(loaded.height, upright_.height);
    EXPECT_EQ(Layout(loaded), shown_);

    // Read by its content as well, under a name of another format; and under
    // a path of deep folders, by its extension however long the path.
    const std::string deep = Path(std::string(250, 'd')) + "/" + std::string(250, 'e');
    std::filesystem::create_directories(deep);
    for (const std::string& copy : {Path("named.png"), deep + "/photo.jpg"}) {
        std::filesystem::copy_file(Path("photo.jpg"), copy);
        OwnedBitmap32 again;
        ASSERT_EQ(LoadImageFile(plat::FromNativePath(copy).c_str(), &again), 1) << copy;
        EXPECT_EQ(again.width, upright_.width) << copy;
        EXPECT_EQ(Layout(again), shown_) << copy;
    }

    // The decoded thumbnail, and the one enlarged from the EXIF thumbnail.
    for (bool picture : {true, false}) {
        ThumbnailContext context;
        OwnedBitmap32 thumb;
        const int result = LoadThumbnail(&context, Wide("photo.jpg").c_str(), 200, &thumb, picture);
        EXPECT_EQ(result, picture ? kThumbnailDone : kThumbnailFromExif);
        EXPECT_EQ(thumb.width > thumb.height, upright_.width > upright_.height) << picture;
        EXPECT_EQ(Layout(thumb), shown_) << picture;
    }

    // A result saved from the upright picture with the photo's tags says 1.
    ASSERT_TRUE(SaveJpeg(nullptr, Wide("result.jpg").c_str(), &loaded, 90));
    CExifData exif;
    InitExifData(&exif);
    ASSERT_TRUE(ReadExif(&exif, Wide("photo.jpg").c_str()));
    EXPECT_EQ(exif.orientation, orientation);
    EXPECT_EQ(WriteExifTags(&exif, Wide("result.jpg").c_str()), 1);
    ReleaseExifData(&exif);
    OwnedBitmap32 result;
    ASSERT_EQ(LoadImageFile(Wide("result.jpg").c_str(), &result), 1);
    EXPECT_EQ(Layout(result), shown_);

    // A turn right turns what is shown, and the tag goes.
    ASSERT_EQ(RotateJpegLossless(Wide("photo.jpg").c_str(), 1), 1);
    // exiftool reads 1 in the result and no tag in the turned photo.
    EXPECT_EQ(ExifOrientations({Path("result.jpg"), Path("photo.jpg")}), "1\n-\n");
    OwnedBitmap32 turned;
    ASSERT_EQ(LoadImageFile(Wide("photo.jpg").c_str(), &turned), 1);
    EXPECT_EQ(turned.width, upright_.height);
    EXPECT_EQ(Layout(turned), TurnedRight(shown_));
    ASSERT_EQ(RunTool({"convert", Path("photo.jpg"), "-auto-orient", Path("turned.bmp")}).exitCode, 0);
    OwnedBitmap32 theirs;
    ASSERT_EQ(LoadImageFile(Wide("turned.bmp").c_str(), &theirs), 1);
    EXPECT_EQ(Layout(theirs), TurnedRight(shown_));
    ThumbnailContext context;
    OwnedBitmap32 thumb;
    EXPECT_EQ(LoadThumbnail(&context, Wide("photo.jpg").c_str(), 200, &thumb, false), kThumbnailFromExif);
    EXPECT_EQ(Layout(thumb), TurnedRight(shown_)) << "the EXIF thumbnail turned with the picture";
}

INSTANTIATE_TEST_SUITE_P(EveryTag, OrientationTest, ::testing::Range(1, 9));

TEST(OrientationCodes, ComposeLikeTheMotionsTheyName) {
    // A photo tagged 6 turned right is stored turned twice.
    EXPECT_EQ(ComposeOrientation(kOrientationTurnRight, kOrientationTurnRight), 3);
    EXPECT_EQ(ComposeOrientation(kOrientationTurnRight, kOrientationTurnLeft), kOrientationUpright);
    for (int a = 1; a <= 8; ++a) {
        EXPECT_EQ(ComposeOrientation(a, InverseOrientation(a)), kOrientationUpright) << a;
        EXPECT_EQ(ComposeOrientation(kOrientationUpright, a), a);
        // Each code applied to a 3 x 2 picture lands where composing says.
        for (int b = 1; b <= 8; ++b) {
            OwnedBitmap32 one, two;
            ASSERT_TRUE(one.Create(3, 2));
            for (uint32_t i = 0; i < 6; ++i)
                one.Row32(0)[i] = i;
            ASSERT_TRUE(two.CopyFrom(&one));
            ASSERT_TRUE(OrientPicture(&one, a) && OrientPicture(&one, b));
            ASSERT_TRUE(OrientPicture(&two, ComposeOrientation(a, b)));
            ASSERT_EQ(one.width, two.width);
            EXPECT_EQ(std::memcmp(one.pixels, two.pixels, one.byteSize), 0) << a << " then " << b;
        }
    }
    const uint8_t noTag[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    EXPECT_EQ(ExifBlockOrientation(noTag, sizeof noTag), kOrientationUpright);
    const uint8_t cut[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3};
    EXPECT_EQ(ExifBlockOrientation(cut, sizeof cut), kOrientationUpright);
}

// Cameras store the tag as any integer type (one writes SLONG): each type
// turns the loaded picture and its thumbnail, and the EXIF record reads the
// same value.
TEST(OrientationTypes, AnyIntegerTypeTurnsThePhoto) {
    TempFolder folder;
    OwnedBitmap32 stored;
    MakeQuadrants(&stored, 64, 32);
    const std::vector<int> turned = TurnedRight(Layout(stored));
    for (const uint16_t type : {1, 3, 4, 6, 8, 9}) {
        SCOPED_TRACE(type);
        const std::string path = folder.File("t" + std::to_string(type) + ".jpg");
        const std::u16string wide = plat::FromNativePath(path);
        ASSERT_TRUE(testjpeg::WriteBytes(path, testjpeg::WithSegment(testjpeg::Encode(stored, 95, false),
                                                                      testjpeg::ExifSegment({}, 6, type))));
        OwnedBitmap32 loaded;
        ASSERT_EQ(LoadImageFile(wide.c_str(), &loaded), 1);
        EXPECT_EQ(loaded.width, 32u);
        EXPECT_EQ(Layout(loaded), turned);
        ThumbnailContext context;
        OwnedBitmap32 thumb;
        EXPECT_EQ(LoadThumbnail(&context, wide.c_str(), 40, &thumb, true), kThumbnailDone);
        EXPECT_EQ(Layout(thumb), turned);
        CExifData exif;
        InitExifData(&exif);
        ASSERT_TRUE(ReadExif(&exif, wide.c_str()));
        EXPECT_EQ(exif.orientation, 6);
        ReleaseExifData(&exif);
    }
    // Values in either byte order; signed values below 0 and other types count as 1.
    struct Case {
        std::vector<uint8_t> entry;  // type, count, value field, big-endian
        int orientation;
    };
    for (const Case& c : {Case{{0, 9, 0, 0, 0, 1, 0, 0, 0, 8}, 8}, Case{{0, 4, 0, 0, 0, 1, 0, 0, 0, 3}, 3},
                          Case{{0, 1, 0, 0, 0, 1, 5, 0, 0, 0}, 5}, Case{{0, 8, 0, 0, 0, 1, 0xFF, 0xFA, 0, 0}, 1},
                          Case{{0, 9, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFA}, 1},
                          Case{{0, 5, 0, 0, 0, 1, 0, 0, 0, 26}, 1}, Case{{0, 3, 0, 0, 0, 0, 0, 6, 0, 0}, 1}}) {
        std::vector<uint8_t> block = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12};
        block.insert(block.end(), c.entry.begin(), c.entry.end());
        block.insert(block.end(), {0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(ExifBlockOrientation(block.data(), block.size()), c.orientation) << int(c.entry[1]);
    }
}
