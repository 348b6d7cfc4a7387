// The JPEG save: quality and subsampling convention, luminance override,
// JPEG paths only, and the codec image it encodes from.
#include "imagecore/ImageFile.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Starts out as a failed read: ok false and all zeros. A zero table can't equal one from
// ExpectedLuminance, because the library raises every scaled entry to at least 1, so a table
// comparison fails on an unread file even where ok isn't checked.
struct SavedJpeg {
    bool ok = false;
    std::array<uint16_t, 64> luminance{};  // natural order
    int lumaH = 0, lumaV = 0;              // sampling factors of the first component
};

// Reads back what a file says about its coding.
SavedJpeg ReadCoding(const std::string& path) {
    SavedJpeg result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return result;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before the create call, which can already report errors
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // Reading the header is enough: it loads the quantisation tables and sampling factors without
    // decoding pixels. Table slot 0 may be unset, so it is tested before use.
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && cinfo.quant_tbl_ptrs[0]) {
        for (int i = 0; i < 64; ++i)
            result.luminance[size_t(i)] = cinfo.quant_tbl_ptrs[0]->quantval[i];
        result.lumaH = cinfo.comp_info[0].h_samp_factor;
        result.lumaV = cinfo.comp_info[0].v_samp_factor;
        result.ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return result;
}

// The luminance table the library makes for a quality, or from base values.
std::array<uint16_t, 64> ExpectedLuminance(int quality, const unsigned int* base = nullptr) {
    // Used only to build tables, so no destination is set and no compression is started. The input
    // colour space must be set before jpeg_set_defaults, which reads it.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Replaces the standard table in slot 0 with the base values scaled for the same quality. At
    // quality 80 the scale is 40 percent, so a base of 3 becomes (3 * 40 + 50) / 100 = 1 and 66
    // becomes 26. TRUE caps entries at 255.
    if (base)
        jpeg_add_quant_table(&cinfo, 0, base, jpeg_quality_scaling(quality), TRUE);
    std::array<uint16_t, 64> table{};
    for (int i = 0; i < 64; ++i)
        table[size_t(i)] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    jpeg_destroy_compress(&cinfo);
    return table;
}

class JpegSaveTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(testjpeg::MakePicture(&picture_, 48, 32)); }
    void TearDown() override { ReleasePixels(&picture_); }
    std::string Path(const char* name) const { return folder_.File(name); }
    std::u16string WidePath(const char* name) const { return plat::FromNativePath(Path(name)); }

    TempFolder folder_;
    Bitmap32 picture_;
};

}  // namespace

TEST_F(JpegSaveTest, QualityAndSubsamplingConvention) {
    // Zero means 100; other values up to 100 are the quality itself, raised to at least 2. Above
    // 100, the excess is the quality and chroma keeps full resolution: 150 gives 50, and 101 gives
    // 1, raised to 2.
    struct Case {
        int given;
        int quality;
        bool subsampled;
    } cases[] = {
        {0, 100, true}, {1, 2, true}, {2, 2, true}, {75, 75, true}, {100, 100, true},
        {101, 2, false}, {150, 50, false}, {195, 95, false}, {200, 100, false}, {-5, 2, true},
    };
    for (const Case& c : cases) {
        // Every round overwrites the same file, so a failed save must stop the test before the
        // previous round's result is read.
        ASSERT_TRUE(SaveJpeg(nullptr, WidePath("q.jpg").c_str(), &picture_, c.given)) << c.given;
        const SavedJpeg saved = ReadCoding(Path("q.jpg"));
        ASSERT_TRUE(saved.ok) << c.given;
        EXPECT_EQ(saved.luminance, ExpectedLuminance(c.quality)) << c.given;
        EXPECT_EQ(saved.lumaH, c.subsampled ? 2 : 1) << c.given;
        EXPECT_EQ(saved.lumaV, c.subsampled ? 2 : 1) << c.given;
    }
    // Quality 1 and 2 differ in the library's tables, so the clamp is seen.
    EXPECT_NE(ExpectedLuminance(1), ExpectedLuminance(2));
}

TEST_F(JpegSaveTest, LuminanceOverrideOnlyWhenFirstValueSet) {
    JpegQuantOverride quant{};
    // A nonzero filler shows that this field leaves the luminance table unaffected.
    quant.unused = 0xDEADBEEF;
    // Rising values from 3 to 66 make a table written in the wrong order show up.
    for (int i = 0; i < 64; ++i)
        quant.luminance[i] = uint32_t(3 + i);
    ASSERT_TRUE(SaveJpeg(&quant, WidePath("o.jpg").c_str(), &picture_, 80));
    EXPECT_EQ(ReadCoding(Path("o.jpg")).luminance, ExpectedLuminance(80, quant.luminance));

    // The other 63 entries stay nonzero, so this shows that the first one alone switches the
    // override off.
    quant.luminance[0] = 0;  // no override
    ASSERT_TRUE(SaveJpeg(&quant, WidePath("o.jpg").c_str(), &picture_, 80));
    EXPECT_EQ(ReadCoding(Path("o.jpg")).luminance, ExpectedLuminance(80));
}

TEST_F(JpegSaveTest, OnlyJpegPathsAreWritten) {
    // The last extension decides, in any letter case: x.jpg.tmp is refused and x.JPEG accepted. A
    // refused name must also leave no file behind.
    for (const char* name : {"x.png", "x.bmp", "x", "x.jpg.tmp", "x.JPEG"}) {
        const bool jpeg = std::string(name) == "x.JPEG";
        EXPECT_EQ(SaveJpeg(nullptr, WidePath(name).c_str(), &picture_, 90), jpeg) << name;
        EXPECT_EQ(plat::FileExists(WidePath(name)), jpeg) << name;
    }
    Bitmap32 empty;
    EXPECT_FALSE(SaveJpeg(nullptr, WidePath("e.jpg").c_str(), &empty, 90));
    EXPECT_FALSE(plat::FileExists(WidePath("e.jpg")));
    EXPECT_FALSE(SaveJpeg(nullptr, nullptr, &picture_, 90));
    EXPECT_FALSE(SaveJpeg(nullptr, WidePath("n.jpg").c_str(), nullptr, 90));

    // A save into a missing folder fails and the old file is never harmed.
    EXPECT_FALSE(SaveJpeg(nullptr, WidePath("missing/x.jpg").c_str(), &picture_, 90));
}

TEST_F(JpegSaveTest, ToCxImageStoresRowsBottomUpWithoutAlpha) {
    picture_.pixels[3] = 7;  // alpha is dropped whatever it is
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_EQ(picture_.ToCxImage(&image), 1);
    EXPECT_EQ(image.Width(), 48);
    EXPECT_EQ(image.Height(), 32);
    EXPECT_EQ(image.Bits(), 24u);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(image.info.dpiX, 72);
    EXPECT_EQ(image.info.dpiY, 72);
    // Stored row i matches source row 31 - i, so 5 pairs with 26, at byte 26 * 192 = 4992. Pixels
    // shrink from four bytes to three with the colour bytes in the same order; columns 0 and 47
    // check both row ends.
    for (uint32_t i : {0u, 5u, 31u}) {
        const uint8_t* stored = image.Row(int32_t(i));
        const uint8_t* source = picture_.pixels + uint64_t(31 - i) * 48 * 4;
        for (int x : {0, 47}) {
            EXPECT_EQ(stored[x * 3], source[x * 4]);
            EXPECT_EQ(stored[x * 3 + 1], source[x * 4 + 1]);
            EXPECT_EQ(stored[x * 3 + 2], source[x * 4 + 2]);
        }
    }
    Bitmap32 empty;
    EXPECT_EQ(empty.ToCxImage(&image), 0);
}
