// GIF, TGA and PCX through the program's own file access: 32-bit records
// saved and loaded by extension, and thumbnails made by the codecs.
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class GifTgaPcxFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testjpeg::MakePicture(&picture, 120, 70));
        for (uint32_t i = 0; i < picture.width * picture.height; ++i)
            picture.pixels[i * 4 + 3] = uint8_t(i * 7);
    }
    void TearDown() override { ReleasePixels(&picture); }

    std::u16string Path(const std::string& name) const { return plat::FromNativePath(folder / name); }

    TempFolder folder{"giftgapcx"};
    Bitmap32 picture;
};

bool SamePixels(const Bitmap32& a, const Bitmap32& b, bool alpha) {
    if (a.width != b.width || a.height != b.height)
        return false;
    for (uint32_t i = 0; i < a.width * a.height; ++i)
        if (std::memcmp(a.pixels + 4 * i, b.pixels + 4 * i, alpha ? 4 : 3) != 0)
            return false;
    return true;
}

TEST_F(GifTgaPcxFiles, RecordsKeepTheirPixels) {
    struct Case {
        const char* name;
        bool alpha;  // the format keeps alpha
    };
    for (const Case& c : {Case{"a.tga", true}, Case{"b.pcx", true}, Case{"c.TGA", false}, Case{"d.PCX", false},
                          Case{"e.gif", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(picture.SaveFile(Path(c.name).c_str(), c.alpha), 1);
        Bitmap32 loaded;
        ASSERT_EQ(loaded.LoadFile(Path(c.name).c_str()), 1);
        EXPECT_TRUE(SamePixels(loaded, picture, c.alpha));
        if (!c.alpha) {
            EXPECT_EQ(loaded.pixels[3], 255);
        }
        ReleasePixels(&loaded);
    }
}

// The thumbnail is the picture itself scaled, never the black square of a
// file nothing reads.
TEST_F(GifTgaPcxFiles, ThumbnailsComeFromTheCodecs) {
    for (const char* name : {"a.pcx", "b.tga", "c.gif"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(picture.SaveFile(Path(name).c_str(), false), 1);
        Bitmap32 loaded, expected, thumb;
        ASSERT_EQ(LoadImageFile(Path(name).c_str(), &loaded), 1);
        ASSERT_TRUE(SamePixels(loaded, picture, false));
        ASSERT_EQ(loaded.ScaleTo(&expected, 60, 35, 2, nullptr), 1);
        ThumbnailContext context;
        ASSERT_EQ(LoadThumbnail(&context, Path(name).c_str(), 60, &thumb, false), kThumbnailDone);
        EXPECT_TRUE(SamePixels(thumb, expected, true));
        for (Bitmap32* b : {&loaded, &expected, &thumb})
            ReleasePixels(b);
    }
}

}  // namespace
