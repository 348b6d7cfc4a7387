// Saves of a working-space picture that stream its rows into the encoders
// (a thread diffuses the next rows while the encoder takes the last ones,
// so this file also runs under ThreadSanitizer): the files are byte for byte
// what the whole 8-bit copy and the codec image of it gave, and other
// programs read them as that 8-bit picture.
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/PsdLayerSave.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/codecs/CxRowSource.h"
#include "imagecore/codecs/IndependentRead.h"
#include "imagecore/support/TestDocuments.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace streamed_save_test {

namespace {

// Tall enough for several diffusion groups; the large one also for several
// BMP and PSD bands.
constexpr uint32_t kWidth = 520, kHeight = 1100;
constexpr uint32_t kLargeWidth = 2100, kLargeHeight = 2050;

class StreamedSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        picture_ = new OwnedBitmap64;
        eight_ = new OwnedBitmap32;
        large_ = new OwnedBitmap64;
        largeEight_ = new OwnedBitmap32;
        ASSERT_TRUE(testdoc::MakePicture(picture_, kWidth, kHeight, 7, true));
        ASSERT_TRUE(picture_->ToBitmap32(eight_));
        ASSERT_TRUE(testdoc::MakePicture(large_, kLargeWidth, kLargeHeight, 9, true));
        ASSERT_TRUE(large_->ToBitmap32(largeEight_));
    }
    static void TearDownTestSuite() {
        delete picture_;
        delete eight_;
        delete large_;
        delete largeEight_;
    }

    // The file the save wrote before rows were streamed: the 8-bit picture's
    // codec image (with its alpha plane) under the codec's settings.
    static std::vector<uint8_t> ByCodecImage(const Bitmap32& eight, int32_t format, bool alpha, int32_t dpi,
                                             int quality = 0) {
        CxImage image(CXIMAGE_FORMAT_BMP);
        EXPECT_TRUE(eight.FillCxImage(&image, alpha));
        image.SetDpiX(dpi);
        image.SetDpiY(dpi);
        if (quality) {
            image.info.quality = uint8_t(JpegSaveQuality(quality));
            image.info.standardSubsampling = quality > 100 ? 0 : 1;
        }
        CxMemFile stream;
        EXPECT_TRUE(stream.Open());
        EXPECT_TRUE(image.EncodeAs(&stream, format));
        const uint8_t* bytes = stream.GetBuffer(false);
        return std::vector<uint8_t>(bytes, bytes + stream.Size());
    }

    std::string Path(const std::string& name) const { return folder_ / name; }

    static OwnedBitmap64* picture_;
    static OwnedBitmap32* eight_;
    static OwnedBitmap64* large_;
    static OwnedBitmap32* largeEight_;
    TempFolder folder_;
};

OwnedBitmap64* StreamedSave::picture_ = nullptr;
OwnedBitmap32* StreamedSave::eight_ = nullptr;
OwnedBitmap64* StreamedSave::large_ = nullptr;
OwnedBitmap32* StreamedSave::largeEight_ = nullptr;

TEST(DiffusedRows, GiveTheRowsOfTheWholeConversion) {
    // One group (a small picture), several groups, and an odd last band.
    for (const auto& [w, h] : {std::pair{31u, 17u}, std::pair{300u, 1100u}, std::pair{257u, 577u}}) {
        OwnedBitmap64 picture;
        OwnedBitmap32 whole;
        ASSERT_TRUE(testdoc::MakePicture(&picture, w, h, 3, true));
        ASSERT_TRUE(picture.ToBitmap32(&whole));
        CDiffusedRows rows(picture, true);
        ASSERT_EQ(rows.width, w);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = rows.NextRow();
            ASSERT_NE(row, nullptr) << w << " x " << h << " row " << y;
            ASSERT_EQ(std::memcmp(row, whole.pixels + size_t(y) * w * 4, size_t(w) * 4), 0)
                << w << " x " << h << " row " << y;
        }
        EXPECT_EQ(rows.NextRow(), nullptr);
    }
    // Rows of an empty picture: none. Rows left untaken stop their thread.
    OwnedBitmap64 empty;
    EXPECT_EQ(CDiffusedRows(empty, false).NextRow(), nullptr);
    OwnedBitmap64 picture;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 300, 1100));
    CDiffusedRows untaken(picture, false);
    EXPECT_NE(untaken.NextRow(), nullptr);
}

TEST_F(StreamedSave, EveryFormatWritesTheBytesOfTheCodecImage) {
    struct Case {
        const char* name;
        bool alpha;
        int32_t dpi;
    };
    const Case cases[] = {{"a.jpg", false, 72}, {"b.png", false, 72}, {"c.png", true, 300},
                          {"d.tif", false, 240}, {"e.tif", true, 72},  {"f.bmp", false, 96},
                          {"g.gif", false, 72}, {"h.tga", true, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);

        const std::u16string path = plat::FromUtf8(Path(c.name));
        const int32_t format = ImageTypeByExtension(path.c_str());
        const std::vector<uint8_t> before = ByCodecImage(*eight_, format, c.alpha, c.dpi);
        std::string why;
        ASSERT_TRUE(SavePicture64(picture_, path.c_str(), c.alpha, c.dpi, &why)) << why;
        EXPECT_TRUE(ReadBytes(Path(c.name)) == before);
        // The 8-bit record's save takes its rows the same way.
        const std::u16string again = plat::FromUtf8(Path(std::string("r") + c.name));
        ASSERT_TRUE(eight_->SaveFile(again.c_str(), c.alpha, c.dpi, &why)) << why;
        EXPECT_TRUE(ReadBytes(Path(std::string("r") + c.name)) == before);
    }
    // Rows bottom-up in bands: the large picture's BMP.
    const std::u16string bmp = plat::FromUtf8(Path("large.bmp"));
    ASSERT_TRUE(SavePicture64(large_, bmp.c_str(), false, 72));
    EXPECT_TRUE(ReadBytes(Path("large.bmp")) == ByCodecImage(*largeEight_, CXIMAGE_FORMAT_BMP, false, 72));
}

TEST_F(StreamedSave, OtherProgramsReadTheLosslessFilesAsThePicture) {
    for (const auto& [name, alpha] : {std::pair{"k.png", true}, std::pair{"l.tif", true}, std::pair{"m.bmp", false}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SavePicture64(picture_, plat::FromUtf8(Path(name)).c_str(), alpha));
        const PortableMap map = independent::Magick(Path(name));
        ASSERT_EQ(map.width, int(kWidth));
        ASSERT_EQ(map.height, int(kHeight));
        int wrong = 0;
        for (uint32_t y = 0; y < kHeight; y += 7)
            for (uint32_t x = 0; x < kWidth; x += 3) {
                const uint8_t* p = eight_->pixels + (size_t(y) * kWidth + x) * 4;
                const uint8_t* q = map.At(int(x), int(y));
                wrong += q[0] != p[2] || q[1] != p[1] || q[2] != p[0] || q[3] != (alpha ? p[3] : 255);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(StreamedSave, JpegSaveWritesTheBytesOfTheCodecImage) {
    for (int quality : {195, 90}) {
        SCOPED_TRACE(quality);
        const std::string name = "q" + std::to_string(quality) + ".jpg";
        // The smaller picture spans several diffusion groups already; the
        // large one made this test minutes long under the sanitizers.
        ASSERT_TRUE(SaveJpeg64(nullptr, plat::FromUtf8(Path(name)).c_str(), picture_, quality, 300));
        EXPECT_TRUE(ReadBytes(Path(name)) == ByCodecImage(*eight_, CXIMAGE_FORMAT_JPG, false, 300, quality));
        const PortableMap map = independent::Magick(Path(name));
        EXPECT_EQ(map.width, int(kWidth));
        EXPECT_EQ(map.height, int(kHeight));
    }
    EXPECT_FALSE(SaveJpeg64(nullptr, plat::FromUtf8(Path("x.png")).c_str(), picture_, 90));
    OwnedBitmap64 empty;
    EXPECT_FALSE(SaveJpeg64(nullptr, plat::FromUtf8(Path("e.jpg")).c_str(), &empty, 90));
    std::string why;
    EXPECT_FALSE(SavePicture64(&empty, plat::FromUtf8(Path("e.png")).c_str(), false, 72, &why));
    EXPECT_FALSE(SavePicture64(picture_, plat::FromUtf8(Path("e.txt")).c_str(), false, 72, &why));
    EXPECT_EQ(why, "This file type cannot be written");
}

TEST_F(StreamedSave, PsdPlanesHoldThePictureInBothPlaces) {
    const std::string path = Path("p.psd");
    ASSERT_TRUE(SavePsdLayerFile(plat::FromUtf8(path).c_str(), large_));
    const std::vector<uint8_t> file = ReadBytes(path);
    const uint64_t n = uint64_t(kLargeWidth) * kLargeHeight, block = PsdChannelBlockBytes(n);
    ASSERT_EQ(file.size(), 168 + 4 * block + 4 * n);
    const size_t layer = 162, merged = size_t(168 + 4 * block);
    // Layer blocks alpha, red, green, blue; merged planes red, green, blue, alpha.
    const int layerByte[4] = {3, 2, 1, 0}, mergedByte[4] = {2, 1, 0, 3};
    int wrong = 0;
    for (int c = 0; c < 4; ++c) {
        wrong += file[layer + c * block] != 0 || file[layer + c * block + 1] != 0;
        for (uint64_t i = 0; i < n; i += 5) {
            wrong += file[layer + c * block + 2 + i] != largeEight_->pixels[i * 4 + layerByte[c]];
            wrong += file[merged + c * n + i] != largeEight_->pixels[i * 4 + mergedByte[c]];
        }
    }
    EXPECT_EQ(wrong, 0);
    const PortableMap map = independent::Magick(path + "[0]");
    EXPECT_EQ(map.width, int(kLargeWidth));
    EXPECT_EQ(map.height, int(kLargeHeight));
}

}  // namespace

}  // namespace streamed_save_test
