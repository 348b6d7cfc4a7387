// GIF, TGA and PCX through the program's own file access: 32-bit records
// saved and loaded by extension, thumbnails made by the codecs, and writes
// that fail.
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Saves pictures by extension, reads them back and compares pixels, then checks that thumbnails
// match a scaled load and that a cut-off write makes the encoder fail. The fixture makes two
// pictures for each test: one with many colours and varied alpha, the other opaque with few
// colours. Source() picks between them by file name, so the saved picture and the one compared
// against agree. Files go to the fixture's temporary folder, while the encoder loop writes to
// memory.
class GifTgaPcxFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testjpeg::MakePicture(&picture, 120, 70));
        // Alpha runs 0, 7, 14 and so on, wrapping at 256. The first pixel gets 0, so a 255 read
        // back there cannot have come from the source.
        for (uint32_t i = 0; i < picture.width * picture.height; ++i)
            picture.pixels[i * 4 + 3] = uint8_t(i * 7);
        // A GIF holds 256 colours: the picture cut to 64 keeps its pixels.
        ASSERT_TRUE(fewColours.Create(picture.width, picture.height));
        // The mask leaves 0, 64, 128 or 192 in a channel, so 200 becomes 192, and 4 x 4 x 4 gives
        // the 64 colours.
        for (uint32_t i = 0; i < picture.width * picture.height * 4; ++i)
            fewColours.pixels[i] = i % 4 == 3 ? 255 : picture.pixels[i] & 0xC0;
    }
    void TearDown() override {
        ReleasePixels(&picture);
        ReleasePixels(&fewColours);
    }
    // The match is case-sensitive: a name ending in ".GIF" would get the many-coloured picture.
    const Bitmap32& Source(const char* name) const { return std::strstr(name, ".gif") ? fewColours : picture; }

    std::u16string Path(const std::string& name) const { return plat::FromNativePath(folder / name); }

    TempFolder folder{"giftgapcx"};
    Bitmap32 picture, fewColours;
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
        ASSERT_EQ(Source(c.name).SaveFile(Path(c.name).c_str(), c.alpha), 1);
        Bitmap32 loaded;
        ASSERT_EQ(loaded.LoadFile(Path(c.name).c_str()), 1);
        EXPECT_TRUE(SamePixels(loaded, Source(c.name), c.alpha));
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
        ASSERT_EQ(Source(name).SaveFile(Path(name).c_str(), false), 1);
        Bitmap32 loaded, expected, thumb;
        ASSERT_EQ(LoadImageFile(Path(name).c_str(), &loaded), 1);
        // Checking the load first separates a decoding fault from a thumbnail fault.
        ASSERT_TRUE(SamePixels(loaded, Source(name), false));
        // 120 x 70 fitted to 60 is 60 x 35. The comparison below is exact, so this scaling must
        // give the same bytes as the thumbnail's own.
        ASSERT_EQ(loaded.ScaleTo(&expected, 60, 35, 2, nullptr), 1);
        ThumbnailContext context;
        ASSERT_EQ(LoadThumbnail(&context, Path(name).c_str(), 60, &thumb, false), kThumbnailDone);
        EXPECT_TRUE(SamePixels(thumb, expected, true));
        for (Bitmap32* b : {&loaded, &expected, &thumb})
            ReleasePixels(b);
    }
}


// A memory stream whose writes fail once `limit` bytes are held.
class FullStream : public CxMemFile {
public:
    explicit FullStream(size_t limit) : limit_(limit) { Open(); }
    size_t Write(const void* buffer, size_t size, size_t count) override {
        // A write that does not fit is refused whole: with limit 10 and 8 bytes held, 4 more store
        // nothing and return 0.
        if (uint64_t(Size()) + size * count > limit_)
            return 0;
        return CxMemFile::Write(buffer, size, count);
    }
    // Single bytes go through Write so that they count against the same limit.
    bool PutC(uint8_t c) override { return Write(&c, 1, 1) == 1; }

private:
    size_t limit_;
};

// Every encoder notices a write that fails, wherever it fails, and a save
// that fails leaves the file it would have replaced as it was.
TEST_F(GifTgaPcxFiles, FailedWritesAreReported) {
    struct Case {
        int32_t format;
        uint32_t bits;
        bool alpha;
    };
    for (const Case& c : {Case{CXIMAGE_FORMAT_GIF, 24, false}, Case{CXIMAGE_FORMAT_GIF, 8, false},
                          Case{CXIMAGE_FORMAT_TGA, 24, true}, Case{CXIMAGE_FORMAT_TGA, 8, false},
                          Case{CXIMAGE_FORMAT_PCX, 24, true}, Case{CXIMAGE_FORMAT_PCX, 1, false},
                          Case{CXIMAGE_FORMAT_WBMP, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bits << " bits");
        CxImage image(0);
        ASSERT_TRUE(image.Allocate(40, 20, c.bits, 0));
        if (c.alpha) {
            ASSERT_TRUE(image.CreateAlphaPlane());
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                image.PutPixelColor(x, y, uint32_t(x * 6 + y * 1000));
        FullStream unlimited(SIZE_MAX);
        ASSERT_TRUE(image.EncodeAs(&unlimited, c.format));
        const size_t size = size_t(unlimited.Size());
        // Limits run 0, 1, 2, 3, 5, 7, 10, 14: dense over the header, sparser over the pixels, and
        // at least one byte short of the full size.
        for (size_t limit = 0; limit < size; limit += 1 + limit / 3) {
            FullStream full(limit);
            EXPECT_FALSE(image.EncodeAs(&full, c.format)) << limit;
        }
    }
    ASSERT_EQ(picture.SaveFile(Path("kept.pcx").c_str(), false), 1);
    const std::vector<uint8_t> before = testjpeg::ReadBytes(folder / "kept.pcx");
    CxImage wide(0);
    ASSERT_TRUE(wide.Allocate(300, 10, 1, 0));
    // The 40 x 20 one-bit image encodes in this format above, but this 300-wide one must be
    // refused.
    EXPECT_FALSE(wide.SaveToPath((folder / "kept.pcx").c_str(), CXIMAGE_FORMAT_WBMP));
    EXPECT_EQ(testjpeg::ReadBytes(folder / "kept.pcx"), before);
}

}  // namespace
