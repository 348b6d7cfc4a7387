// Lossless JPEG rotation: the rotated file decodes as the rotated picture,
// loses its orientation tag, keeps its other tags and turns its thumbnail;
// refused rotations leave the file byte for byte.
#include "imagecore/metadata/ExifThumbnail.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/Orientation.h"
#include "imagecore/StagedSave.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/support/PhotoTails.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/ByteOrder.h"
#include "platform/Path.h"
#include "support/PixelDigest.h"
#include "support/RunTool.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <exiv2/exif.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rotated (clockwise by 90 * code) copy of a picture.
void Rotate(const Bitmap32& src, int code, Bitmap32* dst) {
    const uint32_t w = src.width, h = src.height;
    const bool swap = code != 2;
    ASSERT_TRUE(dst->Create(swap ? h : w, swap ? w : h));
    for (uint32_t y = 0; y < dst->height; ++y)
        for (uint32_t x = 0; x < dst->width; ++x) {
            uint32_t sx = 0, sy = 0;
            if (code == 1) {
                sx = y;
                sy = h - 1 - x;
            } else if (code == 2) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else {
                sx = w - 1 - y;
                sy = x;
            }
            std::memcpy(dst->Row32(y) + x, src.Row32(sy) + sx, 4);
        }
}

struct ExifOfFile {
    bool found = false;
    Exiv2::ExifData data;
    std::vector<uint8_t> block;
};

ExifOfFile ReadExif(const std::string& path) {
    ExifOfFile exif;
    std::vector<uint8_t> bytes = testjpeg::ReadBytes(path);
    CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
    ImageHeader header;
    if (!ProbeImageHeader(&stream, &header) || header.exifSize == 0)
        return exif;
    exif.block.assign(bytes.begin() + header.exifOffset, bytes.begin() + header.exifOffset + header.exifSize);
    Exiv2::ExifParser::decode(exif.data, exif.block.data(), uint32_t(exif.block.size()));
    exif.found = true;
    return exif;
}

bool HasTag(const Exiv2::ExifData& data, const char* key) {
    return data.findKey(Exiv2::ExifKey(key)) != data.end();
}

// No temporary file stays behind in the photo's folder.
size_t FilesIn(const std::string& folder) {
    size_t n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."));
        closedir(dir);
    }
    return n;
}

class JpegRotateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testjpeg::MakePicture(&picture_, 64, 48));
        ASSERT_TRUE(testjpeg::MakePicture(&thumbPicture_, 32, 24, 7));
        thumb_ = testjpeg::Encode(thumbPicture_, 95, false);
        const std::vector<uint8_t> jpeg = testjpeg::Encode(picture_, 95, true);
        ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.jpg"), testjpeg::WithSegment(jpeg, testjpeg::ExifSegment(thumb_, 6))));
        ASSERT_EQ(LoadImageFile(WidePath("photo.jpg").c_str(), &decoded_), 1);
        ASSERT_EQ(DecodeJpegMemory(thumb_.data(), thumb_.size(), &decodedThumb_), 1);
    }
    void TearDown() override {
        for (Bitmap32* b : {&picture_, &thumbPicture_, &decoded_, &decodedThumb_})
            ReleasePixels(b);
    }
    std::string Path(const char* name) const { return folder_.File(name); }
    std::u16string WidePath(const char* name) const { return plat::FromNativePath(Path(name)); }

    TempFolder folder_;
    Bitmap32 picture_, thumbPicture_, decoded_, decodedThumb_;
    std::vector<uint8_t> thumb_;
};

}  // namespace

TEST_F(JpegRotateTest, RotatedFileIsTheRotatedPictureWithoutOrientation) {
    const std::vector<uint8_t> original = testjpeg::ReadBytes(Path("photo.jpg"));
    ASSERT_TRUE(HasTag(ReadExif(Path("photo.jpg")).data, "Exif.Image.Orientation"));
    // The same photo of progressive scans (its blocks unchanged): its scans
    // pass the decode's checks, which the turn makes first.
    const std::vector<uint8_t> progressive = testjpeg::Progressive(original);
    ASSERT_FALSE(progressive.empty());
    for (int turn = 0; turn < 6; ++turn) {
        const int code = 1 + turn % 3;
        ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.jpg"), turn < 3 ? original : progressive));
        ASSERT_EQ(RotateJpegLossless(WidePath("photo.jpg").c_str(), code), 1) << code;
        EXPECT_EQ(FilesIn(folder_.Path()), 1u);

        Bitmap32 rotated, expected;
        ASSERT_EQ(LoadImageFile(WidePath("photo.jpg").c_str(), &rotated), 1);
        Rotate(decoded_, code, &expected);
        ASSERT_EQ(rotated.width, expected.width) << code;
        ASSERT_EQ(rotated.height, expected.height) << code;
        // The coded blocks move unchanged; only the decoder's rounding of
        // the transposed blocks and of the chroma upsampling may differ.
        EXPECT_LE(MaxDifference(rotated, expected), 3) << code;

        ExifOfFile exif = ReadExif(Path("photo.jpg"));
        ASSERT_TRUE(exif.found) << code;
        EXPECT_FALSE(HasTag(exif.data, "Exif.Image.Orientation")) << code;
        auto make = exif.data.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        ASSERT_NE(make, exif.data.end());
        EXPECT_EQ(make->toString(), "Orbisca");

        // The embedded thumbnail turned with the picture.
        std::vector<uint8_t> thumb;
        ASSERT_TRUE(ReadExifThumbnail(exif.block.data(), exif.block.size(), &thumb)) << code;
        Bitmap32 turnedThumb, expectedThumb;
        ASSERT_EQ(DecodeJpegMemory(thumb.data(), thumb.size(), &turnedThumb), 1);
        // The photo's orientation (6) set it upright before the turn.
        OwnedBitmap32 shownThumb;
        ASSERT_TRUE(shownThumb.CopyFrom(&decodedThumb_));
        ASSERT_TRUE(OrientPicture(&shownThumb, 6));
        Rotate(shownThumb, code, &expectedThumb);
        ASSERT_EQ(turnedThumb.width, expectedThumb.width) << code;
        ASSERT_EQ(turnedThumb.height, expectedThumb.height) << code;
        EXPECT_LE(MaxDifference(turnedThumb, expectedThumb), 3) << code;
        for (Bitmap32* b : {&rotated, &expected, &turnedThumb, &expectedThumb})
            ReleasePixels(b);
    }
}

// 4:2:0 blocks are 16 x 16: a 32 x 40 picture has a partial block row at the
// bottom. Stored with orientation 6, it shows turned right: turning it right
// again (a half turn of the stored blocks) or storing it as shown (a quarter
// clockwise) moves that row to the top-left edge, and is refused for it.
TEST_F(JpegRotateTest, RefusalLeavesFileByteIdenticalAndSaysWhy) {
    Bitmap32 odd;
    ASSERT_TRUE(testjpeg::MakePicture(&odd, 32, 40));
    const std::vector<uint8_t> bytes =
        testjpeg::WithSegment(testjpeg::Encode(odd, 90, true), testjpeg::ExifSegment(thumb_, 6));
    ReleasePixels(&odd);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("odd.jpg"), bytes));
    const struct {
        int code;
        LosslessTurnRefusal why;
    } refused[] = {{1, LosslessTurnRefusal::kPartialBlocks}, {0, LosslessTurnRefusal::kPartialBlocks},
                   {4, LosslessTurnRefusal::kNone}, {-1, LosslessTurnRefusal::kNone},
                   {90, LosslessTurnRefusal::kNone}};
    for (const auto& c : refused) {
        LosslessTurnRefusal why = LosslessTurnRefusal::kDamaged;
        EXPECT_EQ(RotateJpegLossless(WidePath("odd.jpg").c_str(), c.code, &why), 0) << c.code;
        EXPECT_EQ(why, c.why) << c.code;
        EXPECT_EQ(testjpeg::ReadBytes(Path("odd.jpg")), bytes) << c.code;
    }
    // A turn left undoes the tag: the blocks stay where they are.
    LosslessTurnRefusal why = LosslessTurnRefusal::kDamaged;
    EXPECT_EQ(RotateJpegLossless(WidePath("odd.jpg").c_str(), 3, &why), 1);
    EXPECT_EQ(why, LosslessTurnRefusal::kNone);

    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    ASSERT_TRUE(testjpeg::WriteBytes(Path("text.jpg"), text));
    EXPECT_EQ(RotateJpegLossless(WidePath("text.jpg").c_str(), 1, &why), 0);
    EXPECT_EQ(why, LosslessTurnRefusal::kNotJpeg);
    EXPECT_EQ(testjpeg::ReadBytes(Path("text.jpg")), text);
    // A JPEG whose scan is cut off right after its header.
    std::vector<uint8_t> cut = testjpeg::Encode(picture_, 90, true);
    cut.resize(cut.size() / 3);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("cut.jpg"), cut));
    EXPECT_EQ(RotateJpegLossless(WidePath("cut.jpg").c_str(), 1, &why), 0);
    EXPECT_EQ(why, LosslessTurnRefusal::kDamaged);
    EXPECT_EQ(RotateJpegLossless(WidePath("missing.jpg").c_str(), 1, &why), 0);
    EXPECT_EQ(why, LosslessTurnRefusal::kUnreadable);
    EXPECT_EQ(RotateJpegLossless(nullptr, 1), 0);
    EXPECT_EQ(FilesIn(folder_.Path()), 4u);  // photo, odd, text, cut
}

// Between the read and the commit of a turn another program moves a newer
// photo over the one being turned, or removes it; or the photo is read-only.
// The turn leaves what is there and says why; nothing is left beside it.
TEST_F(JpegRotateTest, APhotoChangedMeanwhileOrReadOnlyIsLeftAsItIs) {
    static std::function<void(const std::string&)> meanwhile;
    const StagedCommitHook previous =
        SetStagedCommitHookForTest([](const std::u16string& target) { meanwhile(plat::ToNativePath(target)); });
    const std::vector<uint8_t> original = testjpeg::ReadBytes(Path("photo.jpg"));
    const std::vector<uint8_t> newer = testjpeg::Encode(thumbPicture_, 90, true);
    const struct {
        const char* name;
        std::function<void(const std::string&)> act;
        unsigned mode;
        LosslessTurnRefusal why;
        std::vector<uint8_t> left;  // empty: gone
    } cases[] = {
        {"replaced",
         [&](const std::string& target) {
             testjpeg::WriteBytes(Path("newer.jpg"), newer);
             std::rename(Path("newer.jpg").c_str(), target.c_str());
         },
         0644, LosslessTurnRefusal::kChanged, newer},
        {"removed", [](const std::string& target) { std::remove(target.c_str()); }, 0644,
         LosslessTurnRefusal::kChanged, {}},
        {"read-only", [](const std::string&) {}, 0444, LosslessTurnRefusal::kReadOnly, original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.jpg"), original));
        ASSERT_EQ(chmod(Path("photo.jpg").c_str(), c.mode), 0);
        meanwhile = c.act;
        LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
        EXPECT_EQ(RotateJpegLossless(WidePath("photo.jpg").c_str(), 1, &why), 0);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(testjpeg::ReadBytes(Path("photo.jpg")), c.left);
        EXPECT_EQ(FilesIn(folder_.Path()), c.left.empty() ? 0u : 1u);
        std::remove(Path("photo.jpg").c_str());
    }
    SetStagedCommitHookForTest(previous);
    meanwhile = nullptr;
}

// On a disk with room for the photo but not for its turned copy, the photo
// stays byte for byte with nothing beside it, and the turn gives the cause.
TEST_F(JpegRotateTest, ATurnOnAFullDiskSaysSo) {
    SmallDisk disk(folder_.File("disk"));
    const std::vector<uint8_t> original = testjpeg::ReadBytes(Path("photo.jpg"));
    if (!disk.Mount(SmallDisk::KiB(original.size())))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    ASSERT_TRUE(testjpeg::WriteBytes(disk.File("photo.jpg"), original));
    LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
    int cause = -1;
    EXPECT_EQ(RotateJpegLossless(plat::FromNativePath(disk.File("photo.jpg")).c_str(), 1, &why, &cause), 0);
    EXPECT_EQ(why, LosslessTurnRefusal::kUnwritable);
    EXPECT_EQ(cause, ENOSPC);
    EXPECT_EQ(testjpeg::ReadBytes(disk.File("photo.jpg")), original);
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"photo.jpg"});
    // With room, it turns, and a turn that is made tells no cause.
    ASSERT_TRUE(disk.Mount(SmallDisk::KiB(original.size()) * 4));
    ASSERT_TRUE(testjpeg::WriteBytes(disk.File("photo.jpg"), original));
    EXPECT_EQ(RotateJpegLossless(plat::FromNativePath(disk.File("photo.jpg")).c_str(), 1, &why, &cause), 1);
    EXPECT_EQ(cause, 0);
}

// A thumbnail whose coding its turn makes larger (optimised, as other
// programs write it) goes where the block has room: a phone's, followed by
// a pad byte, to the end of the block; a camera's, padded with zeros to the
// 65,534 bytes a segment holds, into that padding, the segment keeping its
// length; one of a full block is made again, smaller, to fit. One that even
// so does not fit is left out, and the turn says so. The picture is the
// turned one, and other programs find each thumbnail kept, turned.
TEST_F(JpegRotateTest, AThumbnailThatGrowsGoesWhereTheBlockHasRoom) {
    const std::string phone = Path("phone.jpg"), thumb = Path("thumb.jpg"), rough = Path("rough.jpg");
    ASSERT_EQ(RunTool({"convert", "-size", "64x48", "gradient:red-blue", phone}).exitCode, 0);
    ASSERT_EQ(RunTool({"convert", "-seed", "7", "-size", "160x120", "plasma:", "-sampling-factor", "1x1", thumb}).exitCode,
              0);
    ASSERT_EQ(RunTool({"convert", thumb, "-quality", "1", rough}).exitCode, 0);
    ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-n", "-Make=Phone", "-Orientation=6",
                       "-ThumbnailImage<=" + thumb, phone})
                  .exitCode,
              0);
    // A camera's block: its thumbnail last, then zeros to `size` bytes, or
    // before it a comment that fills the block to `size` (or one byte less:
    // a value's bytes are padded to an even count).
    constexpr size_t kFull = 65535 - 2 - 6;
    const auto camera = [&](const std::vector<uint8_t>& thumbnail, size_t size, bool padded) {
        const auto build = [&](size_t comment) {
            testexif::TiffBlock block(true);
            block.Ascii(testexif::TiffBlock::kMain, 271, "NIKON CORPORATION");
            if (!padded)
                block.Add(testexif::TiffBlock::kExif, 37510, 7, uint32_t(comment), std::vector<uint8_t>(comment, 'c'));
            block.Thumbnail(thumbnail);
            return block.Build();
        };
        std::vector<uint8_t> block = build(1000);
        if (padded)
            block.resize(size, 0);
        else
            block = build(1000 + size - block.size() - ((size - block.size()) & 1));
        return testjpeg::WithSegment(testjpeg::Encode(picture_, 95, true), testexif::ExifApp1(block));
    };
    const std::vector<uint8_t> thumbnail = testjpeg::ReadBytes(thumb), roughThumbnail = testjpeg::ReadBytes(rough);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        LosslessTurnRefusal why;
        const char* thumbnail;  // its size as exiftool finds it, empty when left out
        size_t segment = 0;     // the EXIF segment's length, where it keeps its padding
    } cases[] = {
        {"a phone's thumbnail followed by a pad byte", testjpeg::ReadBytes(phone), LosslessTurnRefusal::kNone, "160x120"},
        {"a camera's thumbnail in a padded block", camera(thumbnail, 0xFFFE - 2 - 6, true), LosslessTurnRefusal::kNone,
         "120x160", 0xFFFE},
        {"a thumbnail in a full block", camera(thumbnail, kFull, false), LosslessTurnRefusal::kNone, "120x160"},
        {"a thumbnail too large for its full block even made smaller", camera(roughThumbnail, kFull, false),
         LosslessTurnRefusal::kThumbnailDropped, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testjpeg::WriteBytes(phone, c.bytes));
        OwnedBitmap32 before, after, expected;
        ASSERT_EQ(LoadImageFile(WidePath("phone.jpg").c_str(), &before), 1);
        LosslessTurnRefusal why = LosslessTurnRefusal::kDamaged;
        ASSERT_EQ(RotateJpegLossless(WidePath("phone.jpg").c_str(), 1, &why), 1);
        EXPECT_EQ(why, c.why);
        ASSERT_EQ(LoadImageFile(WidePath("phone.jpg").c_str(), &after), 1);
        Rotate(before, 1, &expected);
        EXPECT_LE(MaxDifference(after, expected), 3);
        EXPECT_EQ(RunTool({"exiftool", "-s3", "-Make", "-Orientation", phone}).output.substr(0, 5), c.bytes[3] == 0xE1 ? "NIKON" : "Phone");
        std::remove(Path("phone.thumb.jpg").c_str());
        RunTool({"exiftool", "-q", "-b", "-ThumbnailImage", "-w", "%d%f.thumb.jpg", phone});
        const bool found = access(Path("phone.thumb.jpg").c_str(), F_OK) == 0;
        EXPECT_EQ(found ? RunTool({"identify", "-format", "%wx%h", Path("phone.thumb.jpg")}).output : "",
                  c.thumbnail);
        const std::vector<uint8_t> turned = testjpeg::ReadBytes(phone);
        if (c.segment) {
            EXPECT_EQ(size_t(turned[4]) << 8 | turned[5], c.segment);
        }
    }
}

// A thumbnail that cannot be turned is unlinked rather than left stale, and
// the turn says so.
TEST_F(JpegRotateTest, UnreadableThumbnailIsDropped) {
    const std::vector<uint8_t> junk(200, 0x5A);
    const std::vector<uint8_t> jpeg = testjpeg::Encode(picture_, 90, true);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("junk-thumb.jpg"), testjpeg::WithSegment(jpeg, testjpeg::ExifSegment(junk, 8))));
    LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
    ASSERT_EQ(RotateJpegLossless(WidePath("junk-thumb.jpg").c_str(), 1, &why), 1);
    EXPECT_EQ(why, LosslessTurnRefusal::kThumbnailDropped);
    ExifOfFile exif = ReadExif(Path("junk-thumb.jpg"));
    ASSERT_TRUE(exif.found);
    EXPECT_FALSE(HasTag(exif.data, "Exif.Image.Orientation"));
    EXPECT_TRUE(HasTag(exif.data, "Exif.Image.Make"));
    std::vector<uint8_t> thumb;
    EXPECT_FALSE(ReadExifThumbnail(exif.block.data(), exif.block.size(), &thumb));

    // A file without any EXIF block rotates too.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("bare.jpg"), jpeg));
    EXPECT_EQ(RotateJpegLossless(WidePath("bare.jpg").c_str(), 2, &why), 1);
    EXPECT_EQ(why, LosslessTurnRefusal::kNone);
    EXPECT_FALSE(ReadExif(Path("bare.jpg")).found);
}

namespace {

// Where the picture at the start of `bytes` ends.
size_t PictureEnd(const std::vector<uint8_t>& bytes) {
    JpegMemoryBytes walked(bytes.data(), bytes.size());
    uint64_t end = 0;
    return FindJpegPictureEnd(walked, bytes.size(), &end) ? size_t(end) : 0;
}

bool EndsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - std::ptrdiff_t(tail.size()));
}

}  // namespace

// A phone's motion photo keeps its video after the picture, named in its
// packet by its length from the file's end. Turn after turn, the video
// follows the turned picture byte for byte, as exiftool finds it.
TEST_F(JpegRotateTest, WhatFollowsThePictureFollowsTheTurnedPicture) {
    // 2.5 MiB: copied in more than one block.
    const std::vector<uint8_t> video = testtail::Mp4((size_t(5) << 20) / 2);
    const std::vector<uint8_t> photo =
        testjpeg::WithSegment(testjpeg::Encode(picture_, 95, true), testjpeg::ExifSegment(thumb_, 6));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("motion.jpg"), testtail::MotionPhoto(photo, video)));
    // The photo's orientation tag (6) shows it upright.
    for (const auto& [code, width] : {std::pair{1, 64u}, std::pair{2, 64u}, std::pair{3, 48u}}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(RotateJpegLossless(WidePath("motion.jpg").c_str(), code), 1);
        EXPECT_EQ(FilesIn(folder_.Path()), 2u);  // and the fixture's photo
        const std::vector<uint8_t> motion = testjpeg::ReadBytes(Path("motion.jpg"));
        EXPECT_TRUE(EndsWith(motion, video));
        EXPECT_EQ(PictureEnd(motion), motion.size() - video.size());
        OwnedBitmap32 shown;
        ASSERT_EQ(LoadImageFile(WidePath("motion.jpg").c_str(), &shown), 1);
        EXPECT_EQ(shown.width, width);
        EXPECT_EQ(RunTool({"exiftool", "-T", "-n", "-MicroVideoOffset", Path("motion.jpg")}).output,
                  std::to_string(video.size()) + "\n");
        const ToolResult movie = RunTool({"exiftool", "-ee", "-b", "-EmbeddedVideo", Path("motion.jpg")});
        EXPECT_TRUE(movie.output == std::string(video.begin(), video.end())) << movie.output.size();
    }
}

namespace {

// The picture of a JPEG in memory, decoded.
void Decode(const std::vector<uint8_t>& jpeg, Bitmap32* picture) {
    EXPECT_EQ(DecodeJpegMemory(jpeg.data(), jpeg.size(), picture), 1);
}

// The pictures of a multi-picture file as its first picture's MP index
// lists them, and (when asked) the lengths and starts in the file exiftool
// must read, as its JSON gives them.
std::vector<std::vector<uint8_t>> MpPictures(const std::vector<uint8_t>& file, std::vector<std::string>* read = nullptr) {
    MpoIndex index;
    std::vector<std::vector<uint8_t>> pictures;
    EXPECT_EQ(FindMpoIndex(file.data(), file.size(), &index), MpoIndexFound::kFound);
    for (const MpoIndex::Entry& entry : index.entries) {
        const size_t at = entry.start == 0 ? 0 : index.header + entry.start;
        const std::string group = "\"MPImage" + std::to_string(pictures.size() + 1);
        if (read)
            read->insert(read->end(), {group + ":MPImageLength\": " + std::to_string(entry.size),
                                       group + ":MPImageStart\": " + std::to_string(at)});
        EXPECT_LE(at + entry.size, file.size());
        if (at + entry.size <= file.size())
            pictures.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + entry.size));
    }
    return pictures;
}

}  // namespace

// Every picture the MP index lists (an HDR photo's gain map, of whole blocks
// or not, a camera's large preview, a stereo pair's other view) is turned
// with the first one: each decodes as that picture turned, exactly where its
// blocks let it turn without loss (as the "perfect" transform turns it), else
// within a re-encode's loss; the index and the packet's container directory
// say where each picture lies and how long it is, as exiftool reads them, and
// what follows the pictures (a motion video) follows them byte for byte. A
// stereo pair is turned only where its views stay side by side in their
// order; a picture that cannot be read stops the turn. Refused turns leave
// every byte.
TEST_F(JpegRotateTest, EveryPictureOfThePhotoTurnsWithIt) {
    OwnedBitmap32 right, preview;
    ASSERT_TRUE(testjpeg::MakePicture(&right, 64, 48, 5));
    ASSERT_TRUE(testjpeg::MakePicture(&preview, 32, 24, 9));
    const std::vector<uint8_t> primary = testjpeg::Encode(picture_, 95, true);
    const auto hdr = [&](const std::vector<uint8_t>& gainMap, const std::vector<uint8_t>& video) {
        std::vector<uint8_t> file = testtail::WithPicturesAfter(
            testjpeg::WithSegment(primary, testexif::XmpApp1(testtail::GainMapPacket(gainMap.size(), video.size()))),
            testtail::kMpPrimary, {{testtail::kMpUndefined, gainMap}});
        file.insert(file.end(), video.begin(), video.end());
        return file;
    };
    const std::vector<uint8_t> video = testtail::Mp4(4096);
    // Turned right it is coded again, turned left it turns without loss: both
    // read it through.
    std::vector<uint8_t> damaged = testtail::GainMap(16, 12);
    damaged.resize(damaged.size() - 40);
    // Refused turns, by code; the others turn.
    using Refusals = std::vector<std::pair<int, LosslessTurnRefusal>>;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<int> codes;
        Refusals refused = {};
        bool hasVideo = false;
    } cases[] = {
        {"an HDR photo, its gain map of whole blocks", hdr(testtail::GainMap(24, 16), {}), {1, 2, 3}},
        {"an HDR motion photo, its gain map of a part block row, then its video", hdr(testtail::GainMap(16, 12), video),
         {1, 2, 3}, {}, true},
        {"a camera's large preview",
         testtail::WithPicturesAfter(primary, testtail::kMpPrimary,
                                     {{testtail::kMpLargePreview, testjpeg::Encode(preview, 90, true)}}),
         {1, 2, 3}},
        {"a stereo pair as the program writes it", testtail::Mpo(primary, testjpeg::Encode(right, 90, true)),
         {1, 2, 3},
         {{1, LosslessTurnRefusal::kStereoPair},
          {2, LosslessTurnRefusal::kStereoPair},
          {3, LosslessTurnRefusal::kStereoPair}}},
        // Stored upside down and mirrored (orientation 4): set upright, its
        // views stay side by side.
        {"a stereo pair stored upside down",
         testtail::WithPicturesAfter(testjpeg::WithSegment(primary, testjpeg::ExifSegment({}, 4)), testtail::kMpDisparity,
                                     {{testtail::kMpDisparity, testjpeg::Encode(right, 90, true)}}),
         {0, 1},
         {{1, LosslessTurnRefusal::kStereoPair}}},
        {"an HDR photo whose gain map is cut short", hdr(damaged, {}), {1, 3},
         {{1, LosslessTurnRefusal::kStoredPictureUnreadable}, {3, LosslessTurnRefusal::kStoredPictureUnreadable}}},
    };
    // The orientation each turn shows the photo in, and its transform.
    const std::map<int, std::pair<int, int>> shown = {
        {0, {4, TJXOP_VFLIP}}, {1, {6, TJXOP_ROT90}}, {2, {3, TJXOP_ROT180}}, {3, {8, TJXOP_ROT270}}};
    std::vector<std::string> turned;                 // read by exiftool in one run
    std::vector<std::vector<std::string>> expected;  // what it reads of each
    for (const auto& c : cases) {
        for (const int code : c.codes) {
            SCOPED_TRACE(std::string(c.name) + ", turn " + std::to_string(code));
            const std::string name = "turned" + std::to_string(turned.size()) + ".jpg";
            ASSERT_TRUE(testjpeg::WriteBytes(Path(name.c_str()), c.file));
            LosslessTurnRefusal why = LosslessTurnRefusal::kDamaged;
            const int result = RotateJpegLossless(WidePath(name.c_str()).c_str(), code, &why);
            const auto refusal = std::find_if(c.refused.begin(), c.refused.end(),
                                              [&](const auto& r) { return r.first == code; });
            if (refusal != c.refused.end()) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(why, refusal->second);
                EXPECT_EQ(testjpeg::ReadBytes(Path(name.c_str())), c.file);
                std::remove(Path(name.c_str()).c_str());
                continue;
            }
            ASSERT_EQ(result, 1);
            const std::vector<uint8_t> bytes = testjpeg::ReadBytes(Path(name.c_str()));
            std::vector<std::string> read;
            const std::vector<std::vector<uint8_t>> before = MpPictures(c.file), after = MpPictures(bytes, &read);
            ASSERT_EQ(after.size(), before.size());
            const auto [orientation, op] = shown.at(code);
            for (size_t i = 0; i < before.size(); ++i) {
                SCOPED_TRACE("picture " + std::to_string(i + 1));
                OwnedBitmap32 got, expected;
                Decode(after[i], &got);
                const std::vector<uint8_t> perfect = testjpeg::Transformed(before[i], op, TJXOPT_PERFECT);
                if (!perfect.empty()) {
                    Decode(perfect, &expected);
                    EXPECT_EQ(MaxDifference(got, expected), 0);
                    continue;
                }
                EXPECT_GT(i, 0u) << "the first picture turns without loss or not at all";
                Decode(before[i], &expected);
                ASSERT_TRUE(OrientPicture(&expected, orientation));
                ASSERT_EQ(got.width, expected.width);
                ASSERT_EQ(got.height, expected.height);
                EXPECT_LE(MaxDifference(got, expected), 6);
            }
            if (c.hasVideo) {
                EXPECT_TRUE(EndsWith(bytes, video));
            }
            turned.push_back(Path(name.c_str()));
            // The container directory gives a length to the gain map first
            // (exiftool lists the video's too, or not).
            if (std::string(c.name).find("HDR") != std::string::npos)
                read.push_back("\"XMP-Container:DirectoryItemLength\": " + std::to_string(after[1].size()));
            expected.push_back(read);
        }
    }
    // exiftool finds each picture where the index says it lies, and the
    // container directory gives the gain map its length.
    std::vector<std::string> args = {"exiftool", "-j", "-a", "-n", "-G1", "-MPImageLength", "-MPImageStart",
                                     "-DirectoryItemLength"};
    args.insert(args.end(), turned.begin(), turned.end());
    const std::string json = RunTool(args).output;
    for (size_t i = 0; i < turned.size(); ++i) {
        SCOPED_TRACE(turned[i]);
        const size_t from = json.find("\"SourceFile\": \"" + turned[i] + "\"");
        ASSERT_NE(from, std::string::npos) << json;
        const std::string read = json.substr(from, json.find('}', from) - from);
        for (std::string value : expected[i]) {
            if (read.find(value) == std::string::npos)
                value.insert(value.find(": ") + 2, "[");
            EXPECT_NE(read.find(value), std::string::npos) << value << " in " << read;
        }
    }
}

// A photo followed by a tail of 2 GiB that is mostly a hole (a preallocated
// download, a camera's reserved space): the turn copies the tail's data and
// keeps its hole a hole, so that it costs what the data costs, in time and in
// disk, and the tail follows the turned picture byte for byte.
TEST_F(JpegRotateTest, ASparseTailStaysAHole) {
    constexpr off_t kTail = off_t(2) << 30;
    const std::vector<uint8_t> photo =
        testjpeg::WithSegment(testjpeg::Encode(picture_, 95, true), testjpeg::ExifSegment(thumb_, 6));
    const std::vector<uint8_t> head = testtail::Mp4(4096);
    const std::string end = "the tail's end";
    const std::string path = Path("sparse.jpg");
    std::vector<uint8_t> written = photo;
    written.insert(written.end(), head.begin(), head.end());
    ASSERT_TRUE(testjpeg::WriteBytes(path, written));
    const int out = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(out, end.data(), end.size(), off_t(photo.size()) + kTail - off_t(end.size())),
              ssize_t(end.size()));
    ASSERT_EQ(close(out), 0);

    ASSERT_EQ(RotateJpegLossless(WidePath("sparse.jpg").c_str(), 1), 1);
    std::vector<uint8_t> start(photo.size() + head.size() + 65536);
    const int in = open(path.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    start.resize(size_t(std::max<ssize_t>(pread(in, start.data(), start.size(), 0), 0)));
    const size_t turnedEnd = PictureEnd(start);
    ASSERT_GT(turnedEnd, 0u);
    std::string last(end.size(), '\0');
    struct stat st {};
    ASSERT_EQ(fstat(in, &st), 0);
    EXPECT_EQ(st.st_size, off_t(turnedEnd) + kTail);
    EXPECT_EQ(pread(in, last.data(), last.size(), st.st_size - off_t(last.size())), ssize_t(last.size()));
    close(in);
    EXPECT_EQ(last, end);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), start.begin() + std::ptrdiff_t(turnedEnd)));
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(8) << 20) << "the hole was written out";
    EXPECT_EQ(FilesIn(folder_.Path()), 2u);  // and the fixture's photo
}

// An MPO whose index cannot be read, or names a second picture inside the
// first, cannot be kept right by a turn: it stays byte for byte, and the turn
// says why. Without anything after the picture the same index loses nothing.
TEST_F(JpegRotateTest, AnMpoWhoseIndexCannotBeKeptRightIsNotTurned) {
    OwnedBitmap32 right;
    ASSERT_TRUE(testjpeg::MakePicture(&right, 64, 48, 5));
    const std::vector<uint8_t> left = testjpeg::Encode(picture_, 95, true);
    const std::vector<uint8_t> mpo = testtail::Mpo(left, testjpeg::Encode(right, 90, true));
    ASSERT_FALSE(mpo.empty());
    MpoIndex index;
    ASSERT_EQ(FindMpoIndex(mpo.data(), mpo.size(), &index), MpoIndexFound::kFound);
    ASSERT_EQ(index.entries.size(), 2u);
    // The MP entries' directory entry: its type follows its tag.
    const size_t entryType = index.header + 8 + 2 + 2 * 12 + 2;
    ASSERT_EQ(plat::GetLE16(mpo.data() + entryType - 2), 0xB002);
    const struct {
        const char* name;
        size_t at;
        uint32_t value;
    } broken[] = {
        {"entries of another type", entryType, 4},
        {"a second picture inside the first", index.entries[1].startAt, 100},
        // Read there, each start is past the first picture, and setting it
        // would write over the directory.
        {"entries over their own directory", entryType + 6, 10},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = mpo;
        plat::PutLE32(bytes.data() + c.at, c.value);
        ASSERT_TRUE(testjpeg::WriteBytes(Path("broken.mpo"), bytes));
        LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
        EXPECT_EQ(RotateJpegLossless(WidePath("broken.mpo").c_str(), 1, &why), 0);
        EXPECT_EQ(why, LosslessTurnRefusal::kIndexedTail);
        EXPECT_EQ(testjpeg::ReadBytes(Path("broken.mpo")), bytes);

        bytes.resize(PictureEnd(bytes));
        ASSERT_TRUE(testjpeg::WriteBytes(Path("broken.mpo"), bytes));
        EXPECT_EQ(RotateJpegLossless(WidePath("broken.mpo").c_str(), 1, &why), 1);
    }
    EXPECT_EQ(FilesIn(folder_.Path()), 2u);  // photo, broken
}
