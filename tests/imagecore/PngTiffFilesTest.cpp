// PNG and TIFF through the program's own file access: 32-bit records saved
// and loaded by extension, thumbnails, and a document opened from a file.
#include "imagecore/Document.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives each test a 300 x 150 picture with varied alpha and its own folder. The picture is
// released by hand in TearDown.
class PngTiffFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testjpeg::MakePicture(&picture, 300, 150));
        // 7 is odd, so the low byte of i * 7 runs through all 256 alpha values before it repeats.
        for (uint32_t i = 0; i < picture.width * picture.height; ++i)
            picture.pixels[i * 4 + 3] = uint8_t(i * 7);
    }
    void TearDown() override { ReleasePixels(&picture); }

    std::u16string Path(const std::string& name) const { return plat::FromNativePath(folder / name); }

    TempFolder folder{"pngtiff"};
    Bitmap32 picture;
};

// The sizes are compared first, so that memcmp does not read past the end of a smaller b.
bool SamePixels(const Bitmap32& a, const Bitmap32& b) {
    return a.width == b.width && a.height == b.height && std::memcmp(a.pixels, b.pixels, a.byteSize) == 0;
}

TEST_F(PngTiffFiles, RecordsKeepTheirPixelsAndAlpha) {
    // The upper-case, four-letter extension shows that the choice of format ignores case and
    // accepts both spellings.
    for (const char* name : {"a.png", "b.tif", "c.TIFF"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(picture.SaveFile(Path(name).c_str(), true), 1);
        Bitmap32 loaded;
        ASSERT_EQ(loaded.LoadFile(Path(name).c_str()), 1);
        EXPECT_TRUE(SamePixels(loaded, picture));
        ReleasePixels(&loaded);
    }
}

TEST_F(PngTiffFiles, ThumbnailsAndDocuments) {
    for (const char* name : {"a.png", "b.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(picture.SaveFile(Path(name).c_str(), false), 1);
        Bitmap32 loaded, expected, thumb;
        ASSERT_EQ(LoadImageFile(Path(name).c_str(), &loaded), 1);
        // The expected thumbnail is the reloaded file, not the fixture's picture, scaled with two
        // samples a side. A limit of 100 on the longer side turns 300 x 150 into 100 x 50.
        ASSERT_EQ(loaded.ScaleTo(&expected, 100, 50, 2, nullptr), 1);
        ThumbnailContext context;
        ASSERT_EQ(LoadThumbnail(&context, Path(name).c_str(), 100, &thumb, false), kThumbnailDone);
        EXPECT_TRUE(SamePixels(thumb, expected));

        CZKDoc doc;
        ASSERT_EQ(doc.OpenImage(Path(name).c_str()), kOpenDone);
        EXPECT_EQ(doc.width, 300u);
        EXPECT_EQ(doc.height, 150u);
        // These records do not belong to the fixture, so each round releases its own three.
        for (Bitmap32* b : {&loaded, &expected, &thumb})
            ReleasePixels(b);
    }
}

}  // namespace
