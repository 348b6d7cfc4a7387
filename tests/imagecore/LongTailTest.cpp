// A picture whose file goes on after it (a JPEG without its end marker, a GIF
// without its trailer, a PNG without its end chunk, any other picture, then a
// 100 GB sparse tail, or the 0xFF bytes of erased flash): it decodes,
// thumbnails, loads and gives its metadata at the cost of its picture, not of
// its file, and a cut one is still told as damaged, as a file cut inside its
// picture is. The reads of a stopped thread end a decode as cancelled.
#include "imagecore/CameraRaw.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/support/TestDng.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "support/ReadCounters.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace long_tail_test {

namespace {

constexpr uint64_t kFileBytes = uint64_t(100) << 30;
// Erased flash is written out: a tail past what the decoder may read.
constexpr size_t kErasedTailBytes = size_t(8) << 20;
// What a decode may read beyond the picture's bytes: the room the decoder
// gives the segments after a scan (1 MiB) and a few buffers.
constexpr uint64_t kReadSlack = uint64_t(2) << 20;

// Counts the bytes read through it, and sets `stop` once `stopAt` are read.
class CountingFile : public CxIOFile {
public:
    using CxIOFile::CxIOFile;
    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t n = CxIOFile::Read(buffer, size, count);
        bytes += uint64_t(n) * size;
        if (stop && bytes >= stopAt)
            stop->store(true);
        return n;
    }
    uint64_t bytes = 0;
    std::atomic<bool>* stop = nullptr;
    uint64_t stopAt = 0;
};

using readcounters::ThreadReadBytes;

bool IsProgressive(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2)
            return true;
    return false;
}

class LongTailTest : public ::testing::Test {
protected:
    // A photo with an EXIF block (orientation 6), as the library's encoder
    // writes it and as the independent tool writes it progressive.
    static void SetUpTestSuite() {
        folder_ = new TempFolder("jpegtail");
        OwnedBitmap32 picture;
        ASSERT_TRUE(testjpeg::MakePicture(&picture, 320, 240));
        baseline_ = testjpeg::WithSegment(testjpeg::Encode(picture, 90, true), testjpeg::ExifSegment({}, 6));
        const std::string plain = folder_->Path() + "/plain.jpg", progressive = folder_->Path() + "/prog.jpg";
        ASSERT_TRUE(WriteBytes(plain, baseline_));
        const ToolResult made = RunTool({"convert", plain, "-interlace", "JPEG", progressive});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        progressive_ = ReadBytes(progressive);
        ASSERT_TRUE(IsProgressive(progressive_));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    struct Kind {
        const char* name;
        const std::vector<uint8_t>* jpeg;
        double kept;  // the share of the file's bytes before the tail
        bool erased;  // a tail of 0xFF bytes, else of zeros
    };
    static std::vector<Kind> Kinds() {
        return {{"baseline", &baseline_, 1.0, false},
                {"progressive", &progressive_, 1.0, false},
                {"baseline cut inside its picture", &baseline_, 0.6, false},
                {"progressive cut inside its scans", &progressive_, 0.6, false},
                {"progressive, erased", &progressive_, 1.0, true},
                {"baseline cut inside its picture, erased", &baseline_, 0.6, true}};
    }

    // The kind's bytes without the end marker (cut where asked), then the tail.
    static std::string WriteKind(const Kind& kind) {
        std::vector<uint8_t> bytes = *kind.jpeg;
        bytes.resize(size_t(double(bytes.size()) * kind.kept));
        const std::string path = folder_->Path() + "/tail.jpg";
        if (kind.erased) {
            bytes.resize(bytes.size() - 2);  // the end marker, or the bytes where it would be
            bytes.resize(bytes.size() + kErasedTailBytes, 0xFF);
            EXPECT_TRUE(WriteBytes(path, bytes)) << kind.name;
        } else {
            EXPECT_TRUE(testjpeg::WriteWithTail(path, bytes, kFileBytes)) << kind.name;
        }
        return path;
    }

    static TempFolder* folder_;
    static std::vector<uint8_t> baseline_, progressive_;
};

TempFolder* LongTailTest::folder_ = nullptr;
std::vector<uint8_t> LongTailTest::baseline_, LongTailTest::progressive_;

// The full and the DC-only decode read the picture and not the tail; a
// picture whose rows were all in is the picture of the whole file.
TEST_F(LongTailTest, DecodesReadThePictureNotTheTail) {
    for (const Kind& kind : Kinds()) {
        const std::string path = WriteKind(kind);
        for (const bool dcOnly : {false, true}) {
            const std::string what = std::string(kind.name) + (dcOnly ? ", DC only" : ", full");
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            CountingFile stream(f);
            CxImageJPG jpeg;
            OwnedBitmap32 decoded;
            EXPECT_TRUE(jpeg.DecodeInto(&stream, &decoded, dcOnly)) << what << ": " << jpeg.info.lastError;
            std::fclose(f);
            EXPECT_LT(stream.bytes, kind.jpeg->size() + kReadSlack) << what;
            // No end marker: the file is told as one cut short, as before.
            EXPECT_STREQ(jpeg.info.damage, "Premature end of JPEG file") << what;
            if (kind.kept < 1.0)
                continue;
            CxMemFile whole(const_cast<uint8_t*>(kind.jpeg->data()), uint32_t(kind.jpeg->size()));
            CxImageJPG reference;
            OwnedBitmap32 expected;
            ASSERT_TRUE(reference.DecodeInto(&whole, &expected, dcOnly)) << what;
            EXPECT_STREQ(reference.info.damage, "") << what;
            ASSERT_EQ(decoded.width, expected.width) << what;
            ASSERT_EQ(decoded.height, expected.height) << what;
            EXPECT_EQ(std::memcmp(decoded.pixels, expected.pixels, expected.byteSize), 0) << what;
        }
    }
}

// Every route the album and the enlarger take to such a file: thumbnails by
// either flag, the whole load, the metadata and the probe.
TEST_F(LongTailTest, ThumbnailLoadAndMetadataReadThePictureNotTheTail) {
    struct Route {
        const char* name;
        std::function<bool(const char16_t*)> run;
    } routes[] = {
        {"thumbnail",
         [](const char16_t* p) {
             ThumbnailContext context;
             OwnedBitmap32 thumb;
             return LoadThumbnail(&context, p, 200, &thumb, false) == kThumbnailDone && !context.unreadable &&
                    thumb.height == 200;  // turned upright by the orientation
         }},
        {"thumbnail of the picture",
         [](const char16_t* p) {
             ThumbnailContext context;
             OwnedBitmap32 thumb;
             return LoadThumbnail(&context, p, 200, &thumb, true) == kThumbnailDone && thumb.height == 200;
         }},
        {"load",
         [](const char16_t* p) {
             OwnedBitmap32 picture;
             ImageLoadReport report;
             return LoadImageFile(p, &picture, &report) && report.damaged && picture.width == 240;
         }},
        {"metadata",
         [](const char16_t* p) {
             CExifData exif;
             InitExifData(&exif);
             const bool read = ReadExif(&exif, p);
             ReleaseExifData(&exif);
             return read;
         }},
        {"probe",
         [](const char16_t* p) {
             ImageHeader header;
             return ProbeImageFile(p, &header) && header.width == 320;
         }},
    };
    for (const Kind& kind : Kinds()) {
        if (kind.kept < 1.0)
            continue;
        const std::u16string path = plat::FromNativePath(WriteKind(kind));
        for (const Route& route : routes) {
            const uint64_t before = ThreadReadBytes();
            EXPECT_TRUE(route.run(path.c_str())) << kind.name << ", " << route.name;
            EXPECT_LT(ThreadReadBytes() - before, 2 * kind.jpeg->size() + kReadSlack) << kind.name << ", " << route.name;
        }
    }
}

// The other formats the album reads by extension, each followed by the sparse
// tail: the thumbnail, the load, the metadata and the probe read the picture
// and not the tail; a GIF cut of its trailer and a PNG cut of its end chunk
// load damaged.
TEST_F(LongTailTest, OtherFormatsReadThePictureNotTheTail) {
    // A 64 x 48 picture of colours enough for a 256-entry table.
    const auto convert = [](const char* option) {
        return [option](const std::string& path) {
            std::vector<std::string> args = {"convert", "-size", "64x48", "gradient:red-blue", "-colors", "200"};
            if (*option)
                args.insert(args.end(), {"-interlace", option});
            args.push_back(path);
            const ToolResult made = RunTool(args);
            EXPECT_EQ(made.exitCode, 0) << made.output;
            return made.exitCode == 0;
        };
    };
    struct Format {
        const char* extension;
        std::function<bool(const std::string&)> make;
        size_t cut;  // the bytes of the file's end block taken off
        bool damaged;
        bool probed;  // TGA has no signature to probe, a camera file is probed as the TIFF it is not
        int32_t width = 64;  // a camera file loads its preview
    } formats[] = {
        {"gif", convert(""), 1, true, true},
        {"gif", convert("GIF"), 1, true, true},
        {"png", convert(""), 12, true, true},
        {"png", convert("PNG"), 12, true, true},
        {"tif", convert(""), 0, false, true},
        {"bmp", convert(""), 0, false, true},
        {"tga", convert(""), 0, false, false},
        {"pcx", convert(""), 0, false, true},
        {"dng", [](const std::string& path) { return WriteLinearDng(path, MakePreviewJpeg(), 0.0); }, 0, false, false,
         int32_t(kPreviewWidth)},
    };
    for (const Format& format : formats) {
        const std::string made = folder_->Path() + "/made." + format.extension;
        ASSERT_TRUE(format.make(made)) << format.extension;
        std::vector<uint8_t> bytes = ReadBytes(made);
        ASSERT_GT(bytes.size(), format.cut);
        bytes.resize(bytes.size() - format.cut);
        const std::string native = folder_->Path() + "/tail." + format.extension;
        ASSERT_TRUE(WriteBytes(native, bytes));
        ASSERT_EQ(truncate(native.c_str(), off_t(kFileBytes)), 0);
        const std::u16string path = plat::FromNativePath(native);
        const uint64_t most = 2 * bytes.size() + kReadSlack;
        uint64_t before = ThreadReadBytes();
        {
            ThumbnailContext context;
            OwnedBitmap32 thumb;
            EXPECT_EQ(LoadThumbnail(&context, path.c_str(), 32, &thumb, true), kThumbnailDone) << format.extension;
            EXPECT_FALSE(context.unreadable) << format.extension;
        }
        EXPECT_LT(ThreadReadBytes() - before, most) << format.extension << ", thumbnail";
        before = ThreadReadBytes();
        {
            OwnedBitmap32 picture;
            ImageLoadReport report;
            EXPECT_TRUE(LoadImageFile(path.c_str(), &picture, &report)) << format.extension;
            EXPECT_EQ(picture.width, format.width) << format.extension;
            EXPECT_EQ(report.damaged, format.damaged) << format.extension;
        }
        EXPECT_LT(ThreadReadBytes() - before, most) << format.extension << ", load";
        if (format.width != 64) {  // and opens in the enlarger as its raw picture
            before = ThreadReadBytes();
            OwnedBitmap64 picture;
            EXPECT_EQ(RawDecode(path.c_str(), &picture), 1) << format.extension;
            EXPECT_EQ(picture.width, int32_t(kRawWidth)) << format.extension;
            EXPECT_LT(ThreadReadBytes() - before, most) << format.extension << ", raw decode";
        }
        {
            before = ThreadReadBytes();
            CExifData exif;
            InitExifData(&exif);
            ReadExif(&exif, path.c_str());  // most of these have none: only its cost counts
            ReleaseExifData(&exif);
            EXPECT_LT(ThreadReadBytes() - before, most) << format.extension << ", metadata";
        }
        if (!format.probed)
            continue;
        before = ThreadReadBytes();
        ImageHeader header;
        EXPECT_TRUE(ProbeImageFile(path.c_str(), &header) && header.width == 64) << format.extension;
        EXPECT_LT(ThreadReadBytes() - before, most) << format.extension << ", probe";
    }
}

// A file of a start marker and its first segment, the rest never written (a
// download preallocated at its full size): no route reads the tail looking for
// the next marker, and none takes it for a picture.
TEST_F(LongTailTest, HeadersWithoutAPictureReadNoTail) {
    const std::vector<uint8_t> start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0,
                                        1,    1,    0,    0,    1,    0,    1,   0,   0};
    const std::string native = folder_->Path() + "/preallocated.jpg";
    ASSERT_TRUE(WriteBytes(native, start));
    ASSERT_EQ(truncate(native.c_str(), off_t(kFileBytes)), 0);
    const std::u16string path = plat::FromNativePath(native);
    const uint64_t most = 2 * (uint64_t(1) << 20) + kReadSlack;
    uint64_t before = ThreadReadBytes();
    {
        ThumbnailContext context;
        OwnedBitmap32 thumb;
        LoadThumbnail(&context, path.c_str(), 32, &thumb, true);
        EXPECT_TRUE(context.unreadable);
    }
    EXPECT_LT(ThreadReadBytes() - before, most) << "thumbnail";
    before = ThreadReadBytes();
    {
        OwnedBitmap32 picture;
        ImageLoadReport report;
        EXPECT_FALSE(LoadImageFile(path.c_str(), &picture, &report));
    }
    EXPECT_LT(ThreadReadBytes() - before, most) << "load";
    before = ThreadReadBytes();
    ImageHeader header;
    EXPECT_FALSE(ProbeImageFile(path.c_str(), &header));
    EXPECT_LT(ThreadReadBytes() - before, most) << "probe";
    before = ThreadReadBytes();
    CExifData exif;
    InitExifData(&exif);
    ReadExif(&exif, path.c_str());
    ReleaseExifData(&exif);
    EXPECT_LT(ThreadReadBytes() - before, most) << "metadata";
}

// A stop of the decoding thread ends the decode at the next read, as a
// cancel does: no result, no text of a fault.
TEST_F(LongTailTest, AStoppedThreadEndsTheDecodeAtItsNextRead) {
    for (const Kind& kind : Kinds()) {
        const std::string path = WriteKind(kind);
        for (const bool dcOnly : {false, true}) {
            std::atomic<bool> stop{false};
            const CxStopScope scope(&stop);
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            CountingFile stream(f);
            stream.stop = &stop;
            stream.stopAt = 8192;  // within the scans
            CxImageJPG jpeg;
            OwnedBitmap32 decoded;
            EXPECT_FALSE(jpeg.DecodeInto(&stream, &decoded, dcOnly)) << kind.name;
            std::fclose(f);
            EXPECT_STREQ(jpeg.info.lastError, "") << kind.name;
            EXPECT_LE(stream.bytes, stream.stopAt + (64 << 10)) << kind.name;
        }
    }
}

}  // namespace

}  // namespace long_tail_test
