// A result's metadata written around its picture data: a JPEG's segments
// before its first scan and a PNG's chunks are rewritten, the scans and the
// IDAT run copied from the staged file as they are, so a result of any size
// gets its EXIF in the memory its metadata takes. Results are read back by
// exiftool and ImageMagick.
#include "imagecore/ExifData.h"
#include "imagecore/ExifProperties.h"
#include "imagecore/JpegSegments.h"
#include "platform/Text.h"
#include "support/PngTiffFiles.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "support/TestJpeg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace exif_rewrite_test {

namespace {

struct Record {
    Record() { InitExifData(&r); }
    ~Record() { ReleaseExifData(&r); }
    CExifData r;
};

// The bytes that hold the picture: a JPEG's from its first scan on, a PNG's
// IDAT data.
std::vector<uint8_t> PictureData(const std::string& path) {
    const std::vector<uint8_t> bytes = testjpeg::ReadBytes(path);
    if (path.ends_with(".png"))
        return testpngtiff::PngChunks(bytes, "IDAT");
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    if (!ListJpegSegments(bytes.data(), bytes.size(), segments, &scanAt))
        return {};
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(scanAt), bytes.end());
}

std::string RunOk(const std::vector<std::string>& args) {
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// A noisy picture (it does not compress: many IDAT chunks, a long scan; the
// JPEG progressive, of many scans), as a result is staged before its metadata.
std::string Staged(const std::string& path) {
    RunOk({"convert", "-size", "320x240", "xc:", "+noise", "Random", "-interlace",
         path.ends_with(".jpg") ? "Plane" : "None", path});
    return path;
}

}  // namespace

TEST(ExifRewriteTest, AResultGetsItsMetadataAroundItsPictureDataCopiedAsItIs) {
    TempFolder temp("exifrewrite");
    for (const char* ext : {".jpg", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string photo = temp.Path() + "/photo" + ext;
        Staged(photo);
        RunOk({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", "-XMP-xmp:Rating=4", photo});
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, plat::FromUtf8(photo).c_str()));

        const std::string staged = Staged(temp.Path() + "/staged" + ext);
        const std::vector<uint8_t> stagedBytes = testjpeg::ReadBytes(staged);
        ASSERT_GT(stagedBytes.size(), 100000u);
        // Far less than the file is read: the picture data stays on disk.
        CExifPropertyImage image;
        EXPECT_TRUE(image.LoadForRewrite(plat::FromUtf8(staged).c_str(), 4096));

        const std::string result = temp.Path() + "/result" + ext;
        ASSERT_EQ(WriteExifTags(&record.r, plat::FromUtf8(result).c_str(), plat::FromUtf8(staged).c_str()), 1);
        EXPECT_TRUE(testjpeg::ReadBytes(staged) == stagedBytes) << "the staged file is left as it was";
        EXPECT_TRUE(PictureData(result) == PictureData(staged));
        EXPECT_FALSE(PictureData(result).empty());
        EXPECT_EQ(RunOk({"exiftool", "-s3", "-IFD0:Make", "-XMP-xmp:Rating", result}), "Camera\n4\n");
        EXPECT_EQ(RunOk({"identify", "-format", "%#", result}), RunOk({"identify", "-format", "%#", staged}));
    }
}

// The staged file cut short between the read and the write (a full disk
// or another program): the write fails with the cause and leaves nothing.
TEST(ExifRewriteTest, APictureCutShortBeforeTheWriteFailsWithItsCause) {
    TempFolder temp("exifrewritecut");
    for (const char* ext : {".jpg", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string staged = Staged(temp.Path() + "/staged" + ext);
        CExifPropertyImage image;
        ASSERT_TRUE(image.LoadForRewrite(plat::FromUtf8(staged).c_str()));
        ASSERT_TRUE(image.SetItem(271, EXIF_TYPE_ASCII, "Camera", 7));
        ASSERT_EQ(truncate(staged.c_str(), 50000), 0);
        const std::string result = temp.Path() + "/result" + ext;
        errno = 0;
        EXPECT_FALSE(image.Save(plat::FromUtf8(result).c_str(), false));
        EXPECT_EQ(errno, EIO);
        EXPECT_FALSE(std::filesystem::exists(result));
        std::filesystem::remove(staged);
        EXPECT_TRUE(std::filesystem::is_empty(temp.Path())) << "a temporary file is left";
    }
}

}  // namespace exif_rewrite_test
