// The print resolution a saved picture carries, read back by other programs
// (exiftool, tiffinfo, identify), and the resolution of files others wrote in
// centimetres; a write that fails says why.
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PrintResolution : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testjpeg::MakePicture(&picture, 40, 30)); }
    void TearDown() override { ReleasePixels(&picture); }

    // Stays a native path because the external tools take it as an argument; calls into the
    // library convert it with FromNativePath.
    std::string Path(const std::string& name) const { return folder / name; }

    TempFolder folder{"printres"};
    Bitmap32 picture;
};

// A failing tool yields a text that cannot equal an expected value, so the comparison fails and
// prints what the tool said.
std::string Tool(const std::vector<std::string>& args) {
    const ToolResult r = RunTool(args);
    return r.exitCode == 0 ? r.output : "failed: " + r.output;
}

// The resolution as exiftool reads it: "x y unit".
std::string ExifToolResolution(const std::string& path, bool png) {
    // PNG keeps its density as pixels per unit under tags of its own, so it needs other names than
    // JPEG and TIFF. With -s3 exiftool prints bare values, one to a line.
    if (png)
        return Tool({"exiftool", "-s3", "-PixelsPerUnitX", "-PixelsPerUnitY", "-PixelUnits", path});
    return Tool({"exiftool", "-s3", "-XResolution", "-YResolution", "-ResolutionUnit", path});
}

TEST_F(PrintResolution, SavedFilesCarryTheirDpi) {
    // The exiftool column is what the file itself stores, hence metres for PNG: 72 / 0.0254 is
    // 2834.6, stored as 2835. A null entry skips that check, and the BMP is then covered by
    // ImageMagick and our own reader.
    const struct {
        const char* name;
        int32_t dpi;
        const char* exiftool;
    } cases[] = {
        {"a.jpg", 300, "300\n300\ninches\n"},
        {"b.png", 300, "11811\n11811\nmeters\n"},  // 300 / 0.0254, rounded
        {"c.tif", 300, "300\n300\ninches\n"},
        {"d.bmp", 300, nullptr},
        {"e.png", 72, "2835\n2835\nmeters\n"},
        {"f.tif", 1200, "1200\n1200\ninches\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        ASSERT_EQ(picture.SaveFile(plat::FromNativePath(path).c_str(), false, c.dpi), 1);
        // ImageMagick, in dots per inch, to a tenth.
        const std::string expected = std::to_string(c.dpi) + " " + std::to_string(c.dpi);
        // Rounding is needed because a density stored per metre does not convert back exactly:
        // 2835 * 0.0254 is 72.009 and 11811 * 0.0254 is 299.9994.
        EXPECT_EQ(Tool({"identify", "-units", "PixelsPerInch", "-format", "%[fx:round(resolution.x)] "
                                                                            "%[fx:round(resolution.y)]",
                        path}),
                  expected);
        if (c.exiftool) {
            EXPECT_EQ(ExifToolResolution(path, std::string(c.name).ends_with(".png")), c.exiftool);
        }
        // Our reader takes back what it wrote.
        CxImage image(CXIMAGE_FORMAT_BMP);
        // The type passed here decides the decoder, not the one given to the constructor. The dpi
        // must be rounded on reading, since 299.9994 cut to an integer would be 299.
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), ImageTypeByExtension(plat::FromNativePath(path).c_str())));
        EXPECT_EQ(image.info.dpiX, c.dpi);
        EXPECT_EQ(image.info.dpiY, c.dpi);
    }
    const std::string tiff = Tool({"tiffinfo", Path("c.tif")});
    EXPECT_NE(tiff.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << tiff;

    // The JPEG save with the program's quality conventions.
    const std::string jpeg = Path("g.jpg");
    ASSERT_TRUE(SaveJpeg(nullptr, plat::FromNativePath(jpeg).c_str(), &picture, 90, 240));
    EXPECT_EQ(ExifToolResolution(jpeg, false), "240\n240\ninches\n");
    // Without a dpi the old 72 stays.
    ASSERT_TRUE(SaveJpeg(nullptr, plat::FromNativePath(jpeg).c_str(), &picture, 90));
    EXPECT_EQ(ExifToolResolution(jpeg, false), "72\n72\ninches\n");
}

TEST_F(PrintResolution, ATiffInCentimetresIsReadInDotsPerInch) {
    // Centimetre densities are multiplied by 2.54 and rounded: 118.11 gives 299.9994 and so 300,
    // while 40 gives 101.6 and so 102. The row in inches must pass through unchanged.
    const struct {
        const char* units;
        const char* density;
        int32_t dpi;
    } cases[] = {
        {"PixelsPerCentimeter", "118.11", 300},
        {"PixelsPerCentimeter", "40", 102},
        {"PixelsPerInch", "300", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.density);
        // The density in the name gives each case its own file; in "other-118.11.tif" the
        // extension is still what follows the last dot.
        const std::string path = Path(std::string("other-") + c.density + ".tif");
        ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:red", "-units", c.units, "-density", c.density, path})
                      .exitCode,
                  0);
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_TIF));
        EXPECT_EQ(image.info.dpiX, c.dpi);
        EXPECT_EQ(image.info.dpiY, c.dpi);
    }
}

TEST_F(PrintResolution, AFailedWriteSaysWhy) {
    std::string why;
    // The folder does not exist and saving must not create it; the system's own error text has to
    // reach the caller.
    EXPECT_EQ(picture.SaveFile(plat::FromNativePath(Path("missing/a.png")).c_str(), false, 72, &why), 0);
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    // Cleared so that the check below sees a message from the unknown extension and not the one
    // left by the missing folder.
    why.clear();
    EXPECT_EQ(picture.SaveFile(plat::FromNativePath(Path("a.xyz")).c_str(), false, 72, &why), 0);
    EXPECT_FALSE(why.empty());
}

}  // namespace
