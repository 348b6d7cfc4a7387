// The one walk of a JPEG's markers against the decoder: stray bytes, coded
// 0xFF 0x00 pairs, fill bytes and markers without a segment between the
// header segments are passed over as libjpeg passes over them, so that the
// segment list, the probe, the picture's end and the decode agree about every
// file; the picture ends at its own end marker whatever its scans and what
// follows hold; and an edit of such a photo's metadata keeps all its packet.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/OwnedString.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/support/PhotoTails.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace jpeg_segments_test {

namespace {

using Blob = std::vector<uint8_t>;

std::vector<uint8_t> Markers(const std::vector<JpegSegment>& segments) {
    std::vector<uint8_t> markers;
    for (const JpegSegment& segment : segments)
        markers.push_back(segment.marker);
    return markers;
}

// The picture's end as the walk finds it in memory and in a file; 0 when it
// finds none. Both must agree.
uint64_t PictureEnd(const Blob& bytes, const std::string& path) {
    JpegMemoryBytes memory(bytes.data(), bytes.size());
    uint64_t inMemory = 0, inFile = 0;
    const bool found = FindJpegPictureEnd(memory, bytes.size(), &inMemory);
    plat::CFile file;
    EXPECT_TRUE(testjpeg::WriteBytes(path, bytes) && file.Open(plat::FromUtf8(path), plat::CFile::modeRead));
    JpegFileBytes fromFile(file);
    EXPECT_EQ(FindJpegPictureEnd(fromFile, bytes.size(), &inFile), found);
    EXPECT_EQ(inFile, inMemory);
    return found ? inMemory : 0;
}

}  // namespace

// Blob put between the photo's first two segments (or right after its start
// marker): the walk reads the file when, and only when, the decoder does.
TEST(JpegSegments, TheWalkPassesOverWhatTheDecoderPassesOver) {
    OwnedBitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 40, 24));
    const std::vector<uint8_t> exif = testjpeg::ExifSegment({}, 6);
    const Blob photo = testjpeg::WithSegment(testjpeg::Encode(picture, 90, true), exif);
    const Blob video = testtail::Mp4(300);
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    ASSERT_TRUE(ListJpegSegments(photo.data(), photo.size(), segments, &scanAt));
    const std::vector<uint8_t> markers = Markers(segments);
    CxMemFile photoStream(const_cast<uint8_t*>(photo.data()), uint32_t(photo.size()));
    CxImageJPG reference;
    OwnedBitmap32 expected;
    ASSERT_TRUE(reference.DecodeInto(&photoStream, &expected));
    TempFolder folder("jpegwalk");

    const struct {
        const char* name;
        Blob put;
        bool afterStart;  // else after the first segment
        bool read;
    } cases[] = {
        {"as written", {}, false, true},
        {"a stray byte", {0x00}, false, true},
        {"stray bytes after the start marker", {0x12, 0x34, 0x56}, true, true},
        {"fill bytes", {0xFF, 0xFF, 0xFF}, false, true},
        {"a coded 0xFF among stray bytes", {0x01, 0xFF, 0x00, 0x02}, false, true},
        {"a restart marker and 0x01", {0xFF, 0xD0, 0xFF, 0x01}, false, true},
        {"a comment without text", {0xFF, 0xFE, 0x00, 0x02}, true, true},
        {"stray bytes up to the most a gap may hold", Blob(kJpegMaxGapBytes, 0x20), false, true},
        {"far more stray bytes than any segment holds", Blob(2 * kJpegMaxGapBytes, 0x20), false, false},
        {"a second start marker", {0xFF, 0xD8}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob bytes = photo;
        bytes.insert(bytes.begin() + std::ptrdiff_t(c.afterStart ? 2 : 2 + exif.size()), c.put.begin(), c.put.end());

        std::vector<JpegSegment> found;
        size_t foundScan = 0;
        EXPECT_EQ(ListJpegSegments(bytes.data(), bytes.size(), found, &foundScan), c.read);
        CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
        ImageHeader header;
        EXPECT_EQ(ProbeImageHeader(&stream, &header), c.read);
        CxImageJPG decoder;
        OwnedBitmap32 decoded;
        CxMemFile decodeStream(bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(decoder.DecodeInto(&decodeStream, &decoded), c.read) << decoder.info.lastError;
        Blob followed = bytes;
        followed.insert(followed.end(), video.begin(), video.end());
        EXPECT_EQ(PictureEnd(followed, folder.File("walked.jpg")), c.read ? bytes.size() : 0);
        if (!c.read)
            continue;
        // A comment of no text is a segment of its own.
        const size_t comments = c.put.size() > 1 && c.put[1] == 0xFE ? 1 : 0;
        EXPECT_EQ(Markers(found).size(), markers.size() + comments);
        EXPECT_EQ(foundScan, scanAt + c.put.size());
        EXPECT_EQ(header.width, 40u);
        EXPECT_EQ(header.exifSize, exif.size() - 10);
        EXPECT_STREQ(decoder.info.damage, "");
        ASSERT_EQ(decoded.byteSize, expected.byteSize);
        EXPECT_EQ(std::memcmp(decoded.pixels, expected.pixels, expected.byteSize), 0);
    }
}

// The picture ends at its own end marker: not at one inside a segment
// between its scans, nor at a restart marker, nor at one in what follows.
TEST(JpegSegments, ThePictureEndsAtItsOwnEndMarker) {
    OwnedBitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 64, 48));
    const Blob baseline = testjpeg::Encode(picture, 90, true);
    Blob progressive = testjpeg::Progressive(baseline);
    ASSERT_FALSE(progressive.empty());
    // A comment holding an end marker before the second scan.
    {
        JpegMemoryBytes bytes(progressive.data(), progressive.size());
        JpegSegmentWalk walk(bytes);
        JpegSegment segment;
        ASSERT_TRUE(walk.Start());
        while (walk.Next(&segment) && segment.marker != 0xDA) {
        }
        ASSERT_EQ(segment.marker, 0xDA);
        ASSERT_TRUE(walk.SkipScanData(progressive.size()));
        const Blob comment = {0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xD9, 0xFF, 0xD9};
        progressive.insert(progressive.begin() + std::ptrdiff_t(walk.Position()), comment.begin(), comment.end());
    }
    testjpeg::JpegSource withRestarts;
    withRestarts.width = 64;
    withRestarts.height = 48;
    withRestarts.restartRows = 1;
    const Blob restarts = testjpeg::MakeJpeg(withRestarts);
    TempFolder folder("jpegend");
    const Blob video = testtail::Mp4(1000);
    const Blob* const pictures[] = {&baseline, &progressive, &restarts};
    for (const Blob* jpeg : pictures) {
        Blob followed = *jpeg;
        followed.insert(followed.end(), video.begin(), video.end());
        EXPECT_EQ(PictureEnd(followed, folder.File("end.jpg")), jpeg->size());
        // The picture decodes whole, the comment's markers read as its text.
        CxImageJPG decoder;
        OwnedBitmap32 decoded;
        CxMemFile stream(followed.data(), uint32_t(followed.size()));
        EXPECT_TRUE(decoder.DecodeInto(&stream, &decoded));
        EXPECT_STREQ(decoder.info.damage, "");
        // Cut before its end marker, it has none.
        Blob cut(jpeg->begin(), jpeg->end() - 2);
        EXPECT_EQ(PictureEnd(cut, folder.File("end.jpg")), 0u);
    }
}

// A photo with a stray byte between its segments and a packet too long for
// one segment: an edit of its metadata keeps the packet's extension, which
// exiftool then reads whole, and the stray byte where it was.
TEST(JpegSegments, AnEditOfAPhotoWithAStrayByteKeepsItsLongPacket) {
    TempFolder folder("jpegstray");
    const std::string path = folder.File("stray.jpg"), captionFile = folder.File("caption.txt");
    const std::string caption(100000, 'x');
    ASSERT_TRUE(testjpeg::WriteBytes(captionFile, Blob(caption.begin(), caption.end())));
    ASSERT_TRUE(testjpeg::WriteBytes(path, testexif::PlainJpeg(48, 32)));
    ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera",
                       "-XMP-dc:Description<=" + captionFile, "-XMP-xmp:Rating=3", path})
                  .exitCode,
              0);
    Blob bytes = testjpeg::ReadBytes(path);
    std::vector<JpegSegment> segments;
    ASSERT_TRUE(ListJpegSegments(bytes.data(), bytes.size(), segments));
    ASSERT_GT(segments.size(), 2u);
    bytes.insert(bytes.begin() + std::ptrdiff_t(segments[1].offset), 0x00);
    ASSERT_TRUE(testjpeg::WriteBytes(path, bytes));

    // The edit, and a result made from the photo with its metadata.
    const std::string result = folder.File("result.jpg");
    ASSERT_TRUE(testjpeg::WriteBytes(result, testexif::PlainJpeg(48, 32)));
    CExifData record;
    InitExifData(&record);
    EXPECT_EQ(AddPhotoTag(&record, plat::FromUtf8(path).c_str(), u"sea"), ADD_TAG_WRITTEN);
    EXPECT_FALSE(record.xmpPacketLeftOut);
    EXPECT_EQ(WriteExifTags(&record, plat::FromUtf8(result).c_str()), 1);
    ReleaseExifData(&record);
    const ToolResult read = RunTool({"exiftool", "-T", "-XMP-xmp:Rating", "-XMP-dc:Description", "-Warning", path, result});
    const std::string whole = "3\t" + caption + "\t";
    EXPECT_TRUE(read.output == whole + "[minor] Skipped unknown 1 bytes after JPEG APP0 segment\n" + whole + "-\n")
        << read.output.size();
}

}  // namespace jpeg_segments_test
