// Files made to cost the decoders seconds and gigabytes (tests/fuzz/
// HostileFiles.h) end in a clear error, through the codec, the full open, the
// album's thumbnail and its lossless turn alike; real pictures of every kind still decode as
// an independent reader decodes them. The time and memory each hostile file
// may take are checked by the fuzz replay with the program's own budget.
//   ORBISCA_WRITE_FUZZ_REGRESSIONS=$PWD/tests/fuzz/regressions build/plain/test_imagecore --gtest_filter='HostileFiles.*'
// writes them into the regressions of their harnesses.
#include "fuzz/HostileFiles.h"

#include "imagecore/CameraRaw.h"
#include "imagecore/Document.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxImageWMF.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/support/TestDng.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestTiff.h"
#include "platform/Text.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <jpeglib.h>
}

namespace {

struct Expected {
    const char* name;
    int32_t format;      // the codec the file is decoded by
    const char* error;   // the codec's text
    bool refusedSize;    // the full open gives the refusal record
};

const Expected kExpected[] = {
    {"dc-scans-1000-of-8000x8000.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"dc-scans-5000-of-8000x8000.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"dc-scans-100-cut-short-of-1000x1000.jpg", CXIMAGE_FORMAT_JPG, "Damaged JPEG file: too many scans", false},
    {"dc-scans-600-of-64x64.jpg", CXIMAGE_FORMAT_JPG, "Damaged JPEG file: too many scans", false},
    {"dc-scans-20-cut-short-of-1000x1000.jpg", CXIMAGE_FORMAT_JPG, "Damaged JPEG file: data missing from its scans", false},
    {"progressive-20000x20000-in-one-scan.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"wider-than-65500.jpg", CXIMAGE_FORMAT_JPG, kCxErrorTooLarge, true},
    {"rle8-end-of-bitmap-20000x20000.bmp", CXIMAGE_FORMAT_BMP, kCxErrorShortData, false},
    {"arithmetic-20000x20000-cut-short.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-progressive-20000x20000-cut-short.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-20000x20000-ended.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-progressive-20000x20000-ended.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-rgb-20000x20000-ended.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-cmyk-progressive-20000x20000-ended.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"progressive-10000x10000-padded-with-comments.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-dc-scans-400-of-2000x2000.jpg", CXIMAGE_FORMAT_JPG, "Damaged JPEG file: too many scans", false},
    {"arithmetic-dc-scans-400-of-8000x8000.jpg", CXIMAGE_FORMAT_JPG, "Damaged JPEG file: too many scans", false},
    {"arithmetic-20000x20000-of-restart-markers.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"arithmetic-20000x20000-of-stuffed-bytes.jpg", CXIMAGE_FORMAT_JPG, kCxErrorShortData, false},
    {"rle8-deltas-only-20000x20000.bmp", CXIMAGE_FORMAT_BMP, kCxErrorShortData, false},
    {"rle8-runs-jump-rows-20000x20000.bmp", CXIMAGE_FORMAT_BMP, kCxErrorShortData, false},
    {"comment-and-one-tile-20000x20000.gif", CXIMAGE_FORMAT_GIF, "GIF image larger than its data", false},
    {"next-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"thunderscan-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"lzma-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"zstd-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"webp-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"pixarlog-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"jbig-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"sgilog-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"jpeg-13k-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"deflate-50k-20000x20000.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"packbits-20000x20000-in-one-run.tif", CXIMAGE_FORMAT_TIF, kCxErrorShortData, false},
    {"pixels-cut-short.ico", CXIMAGE_FORMAT_ICO, "Corrupted icon", false},
    {"header-disagrees-with-directory.ico", CXIMAGE_FORMAT_ICO, "Corrupted icon", false},
    {"pen-16000-wide-along-100-points.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"polypolygon-200x30-of-4000x4000.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"text-of-3000-characters.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"polypolygon-13108-triangles.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfUndrawable, false},
    {"pie-30000-beyond-the-picture.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"chord-30000-beyond-the-picture.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"pattern-brush-fills-200-of-1000x1000.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"pattern-brush-of-512x512-fills-200.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"clip-holes-20000.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"clip-of-900-holes-then-50-fills.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"clip-hole-cut-45000-times.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"rectangle-30000-beyond-the-picture.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"ellipse-10000-beyond-the-picture.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"pies-10-tall-and-thin.wmf", CXIMAGE_FORMAT_WMF, kCxErrorWmfTooMuchWork, false},
    {"rgba-20000x20000-with-16-rows.png", CXIMAGE_FORMAT_PNG, kCxErrorShortData, false},
    {"text-chunk-claims-2-gib.png", CXIMAGE_FORMAT_PNG, "Read Error", false},
    {"compressed-text-chunk-claims-1-gib.png", CXIMAGE_FORMAT_PNG, "Read Error", false},
    {"international-text-chunk-claims-1-gib.png", CXIMAGE_FORMAT_PNG, "Read Error", false},
    {"calibration-chunk-claims-1-gib.png", CXIMAGE_FORMAT_PNG, "Read Error", false},
    {"scale-chunk-claims-1-gib.png", CXIMAGE_FORMAT_PNG, "Read Error", false},
    {"palette-suggestion-chunk-claims-1-gib.png", CXIMAGE_FORMAT_PNG, "Read Error", false},
};

// A row sink that keeps nothing.
struct DroppedRows : CxRowSink {
    bool Begin(int32_t, int32_t) override { return true; }
    bool TakeRow(const CxImage&, int32_t, int32_t) override { return true; }
};

const hostile::File* Find(const std::vector<hostile::File>& files, const std::string& name) {
    for (const hostile::File& f : files)
        if (name == f.name)
            return &f;
    return nullptr;
}

std::u16string Wide(const std::string& path) { return plat::FromUtf8(path); }

TEST(HostileFiles, WriteRegressions) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_REGRESSIONS");
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_REGRESSIONS not set";
    for (const hostile::File& f : hostile::All()) {
        const std::string folder = std::string(root) + "/" + f.harness;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(testjpeg::WriteBytes(folder + "/" + f.name, f.bytes)) << f.name;
    }
}

// The files of the regressions are the ones the code here makes.
TEST(HostileFiles, RegressionsAreTheGeneratedFiles) {
    const std::string root = std::string(ORBISCA_SOURCE_DIR) + "/tests/fuzz/regressions/";
    for (const hostile::File& f : hostile::All())
        EXPECT_TRUE(testjpeg::ReadBytes(root + f.harness + "/" + f.name) == f.bytes) << f.name;
}

TEST(HostileFiles, EndInAClearError) {
    TempFolder temp;
    const std::vector<hostile::File> files = hostile::All();
    for (const Expected& e : kExpected) {
        const hostile::File* f = Find(files, e.name);
        ASSERT_NE(f, nullptr) << e.name;
        std::vector<uint8_t> bytes = f->bytes;
        CxImage image(CXIMAGE_FORMAT_BMP);
        EXPECT_FALSE(DecodeBytes(image, bytes, e.format)) << e.name;
        EXPECT_STREQ(image.info.lastError, e.error) << e.name;
        // The album's thumbnail of a format whose rows stream takes them
        // through a row sink: the same refusal.
        const ImageFormatRow* row = FindImageFormat(e.format);
        const bool streams = row && row->thumbnail == ThumbnailPath::kRows;
        if (streams) {
            DroppedRows rows;
            CxImage streamed(CXIMAGE_FORMAT_BMP);
            streamed.info.rowSink = &rows;
            EXPECT_FALSE(DecodeBytes(streamed, bytes, e.format)) << e.name;
            EXPECT_STREQ(streamed.info.lastError, e.error) << e.name;
        }
        if (e.format == CXIMAGE_FORMAT_JPG) {
            CxImageJPG dc;  // the thumbnail's decode
            CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
            EXPECT_FALSE(dc.DecodeDcOnly(&stream)) << e.name;
        }
        if (e.format == CXIMAGE_FORMAT_ICO || e.format == CXIMAGE_FORMAT_WMF)
            continue;  // no extension loads an icon or a metafile

        // The full open and the album's thumbnail of the file.
        const std::string path = temp / e.name;
        ASSERT_TRUE(testjpeg::WriteBytes(path, bytes));
        OwnedBitmap32 picture;
        EXPECT_EQ(LoadImageFile(Wide(path).c_str(), &picture), 0) << e.name;
        EXPECT_EQ(picture.width, e.refusedSize ? kLoadRefusedSide : 0u) << e.name;
        ThumbnailContext context;
        OwnedBitmap32 thumbnail;
        // A failure, or the black square of an unreadable file (streamed rows
        // say so as the full open does).
        for (const bool itself : {false, true}) {
            if (LoadThumbnail(&context, Wide(path).c_str(), 200, &thumbnail, itself) == kThumbnailFailed)
                continue;
            EXPECT_TRUE(context.unreadable || !streams) << e.name;
            ASSERT_EQ(thumbnail.width, 200u) << e.name;
            ASSERT_EQ(thumbnail.height, 200u) << e.name;
            for (uint32_t i = 0; i < thumbnail.byteSize; ++i)
                ASSERT_EQ(thumbnail.pixels[i], 0) << e.name;
        }
        CZKDoc doc;
        EXPECT_EQ(doc.OpenImage(Wide(path).c_str()), kOpenFailed) << e.name;
        if (e.format == CXIMAGE_FORMAT_JPG) {
            // The album's lossless turn refuses what the decode refuses, and
            // leaves the file as it was.
            LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
            EXPECT_EQ(RotateJpegLossless(Wide(path).c_str(), 1, &why), 0) << e.name;
            EXPECT_NE(why, LosslessTurnRefusal::kNone) << e.name;
            EXPECT_TRUE(testjpeg::ReadBytes(path) == f->bytes) << e.name;
        }
    }
}

// A file that repeats its scans is refused from their headers, before the
// library builds the coefficients of its whole picture (128 MiB here, the
// cost of its first scan): under a budget below that buffer the refusal is
// still the scans', not the memory's.
TEST(HostileFiles, RepeatedScansAreRefusedBeforeTheFirstScan) {
    const std::vector<hostile::File> files = hostile::All();
    const hostile::File* f = Find(files, "arithmetic-dc-scans-400-of-8000x8000.jpg");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes = f->bytes;
    SetCxDecodeBudget(uint64_t(64) << 20);
    CxImageJPG dc;  // the thumbnail's decode, whose picture fits that budget
    CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
    EXPECT_FALSE(dc.DecodeDcOnly(&stream));
    SetCxDecodeBudget(0);
    EXPECT_STREQ(dc.info.lastError, "Damaged JPEG file: too many scans");
}

// A camera RAW file whose damaged strip the library would report as a photo.
TEST(HostileFiles, DamagedRawStripIsRefusedBeforeUnpacking) {
    TempFolder temp;
    const std::vector<hostile::File> files = hostile::All();
    const hostile::File* f = Find(files, "lossless-jpeg-strip-damaged-12000x12000.dng");
    ASSERT_NE(f, nullptr);
    const std::string path = temp / f->name;
    ASSERT_TRUE(testjpeg::WriteBytes(path, f->bytes));
    OwnedBitmap64 sensor;
    EXPECT_EQ(RawDecode(Wide(path).c_str(), &sensor), 0);
    CZKDoc doc;
    EXPECT_EQ(doc.OpenImage(Wide(path).c_str()), kOpenFailed);
}

// An embedded thumbnail larger than any thumbnail is left alone: the album
// takes the picture's own route, and the picture itself loads.
TEST(HostileFiles, OversizedExifThumbnailIsNotDecoded) {
    TempFolder temp;
    const std::vector<hostile::File> files = hostile::All();
    const hostile::File* f = Find(files, "exif-thumbnail-claims-20000x20000.jpg");
    ASSERT_NE(f, nullptr);
    const std::string path = temp / f->name;
    ASSERT_TRUE(testjpeg::WriteBytes(path, f->bytes));
    ThumbnailContext context;
    OwnedBitmap32 thumbnail, picture;
    ASSERT_EQ(LoadThumbnail(&context, Wide(path).c_str(), 200, &thumbnail, false), kThumbnailDone);
    EXPECT_EQ(thumbnail.width, 200u);
    EXPECT_EQ(thumbnail.height, 150u);
    ASSERT_EQ(LoadImageFile(Wide(path).c_str(), &picture), 1);
    EXPECT_EQ(picture.width, 2048u);
    EXPECT_EQ(picture.pixels[0], 128);  // flat mid-grey
}

// A photo whose EXIF thumbnail claims a huge picture is not turned: the
// thumbnail is neither worked through nor dropped, and the file stays as it was.
TEST(HostileFiles, OversizedExifThumbnailIsNotTurned) {
    TempFolder temp;
    const std::vector<hostile::File> files = hostile::All();
    for (const char* name : {"exif-thumbnail-claims-20000x20000.jpg", "exif-thumbnail-arithmetic-20000x20000.jpg"}) {
        const hostile::File* f = Find(files, name);
        ASSERT_NE(f, nullptr) << name;
        const std::string path = temp / name;
        ASSERT_TRUE(testjpeg::WriteBytes(path, f->bytes));
        LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
        EXPECT_EQ(RotateJpegLossless(Wide(path).c_str(), 1, &why), 0) << name;
        EXPECT_EQ(why, LosslessTurnRefusal::kThumbnailTooLarge) << name;
        EXPECT_TRUE(testjpeg::ReadBytes(path) == f->bytes) << name;
    }
}

// --- real pictures -----------------------------------------------------------

struct LibraryJpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The library's own decode, B, G, R and an opaque byte, top-down; empty when
// it fails. Plain C data only between setjmp and longjmp.
std::vector<uint8_t> LibraryDecode(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height) {
    static std::vector<uint8_t> out;
    out.clear();
    LibraryJpegError err;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<LibraryJpegError*>(c->err)->jump, 1); };
    err.pub.output_message = [](j_common_ptr) {};
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.clear();
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    out.resize(size_t(*width) * *height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * *width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// The picture as a JPEG by the library's own encoder: progressive by its
// standard progression, and arithmetic-coded, as asked.
std::vector<uint8_t> LibraryJpeg(const Bitmap32& picture, int quality, bool progressive, bool arithmetic) {
    static std::vector<uint8_t> kept;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(picture.Row32(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    kept.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return kept;
}

// The JPEG without its scan number `index` (from 0): its header and data.
std::vector<uint8_t> WithoutScan(const std::vector<uint8_t>& jpeg, int index) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    int scan = 0;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
        size_t end = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] == 0xDA) {
            // The data runs to the next marker other than a stuffed byte or a restart.
            while (end + 1 < jpeg.size() &&
                   !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
                ++end;
            if (scan++ == index) {
                at = end;
                continue;
            }
        }
        out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(end));
        at = end;
    }
    out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.end());
    return out;
}

TEST(HostileFiles, RealJpegsDecodeAsTheLibraryDecodesThem) {
    TempFolder temp;
    Bitmap32 photo, smaller, flat;  // 12 MP, 2 MP, and one flat colour (the least data a picture has)
    ASSERT_TRUE(testjpeg::MakePicture(&photo, 4000, 3000));
    ASSERT_TRUE(testjpeg::MakePicture(&smaller, 1600, 1200, 7));
    ASSERT_TRUE(flat.Create(3000, 2000));
    std::memset(flat.pixels, 0x80, flat.byteSize);
    std::vector<uint8_t> truncated = LibraryJpeg(smaller, 85, true, false);
    truncated.resize(truncated.size() * 3 / 5);
    std::vector<uint8_t> arithmeticCut = LibraryJpeg(smaller, 85, false, true);
    arithmeticCut.resize(arithmeticCut.size() / 2);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"baseline-12mp.jpg", testjpeg::Encode(photo, 90, true)},
        {"progressive.jpg", LibraryJpeg(smaller, 90, true, false)},
        {"progressive-flat.jpg", LibraryJpeg(flat, 75, true, false)},
        {"progressive-cut-off.jpg", truncated},
        {"arithmetic.jpg", LibraryJpeg(smaller, 90, false, true)},
        {"arithmetic-progressive.jpg", LibraryJpeg(smaller, 90, true, true)},
        {"arithmetic-flat.jpg", LibraryJpeg(flat, 75, false, true)},
        {"arithmetic-progressive-flat.jpg", LibraryJpeg(flat, 75, true, true)},
        {"arithmetic-cut-off.jpg", arithmeticCut},
        // The library's standard progression without the first AC scan of
        // Cr (its third scan): Cr's refinement scan comes alone, and a band
        // never coded before is no repeat.
        {"progressive-refinement-without-first-scan.jpg", WithoutScan(LibraryJpeg(smaller, 90, true, false), 2)},
    };
    for (Bitmap32* b : {&photo, &smaller, &flat})
        ReleasePixels(b);
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> expected = LibraryDecode(c.bytes, &w, &h);
        ASSERT_FALSE(expected.empty()) << c.name;
        const std::string path = temp / c.name;
        ASSERT_TRUE(testjpeg::WriteBytes(path, c.bytes));
        OwnedBitmap32 picture;
        ASSERT_EQ(LoadImageFile(Wide(path).c_str(), &picture), 1) << c.name;
        ASSERT_EQ(picture.width, w) << c.name;
        ASSERT_EQ(picture.height, h) << c.name;
        EXPECT_EQ(std::memcmp(picture.pixels, expected.data(), expected.size()), 0) << c.name;
        ThumbnailContext context;
        OwnedBitmap32 thumbnail;
        EXPECT_EQ(LoadThumbnail(&context, Wide(path).c_str(), 200, &thumbnail, true), kThumbnailDone) << c.name;
        EXPECT_EQ(thumbnail.width, 200u) << c.name;
    }
}

// A photo followed by a long hole (a sparse file): the decode reads what its
// scan uses, and gives the picture the file alone gives.
TEST(HostileFiles, PhotoBeforeAHoleDecodesWithoutReadingTheHole) {
    TempFolder temp;
    Bitmap32 photo;
    ASSERT_TRUE(testjpeg::MakePicture(&photo, 2048, 1536, 3));
    const std::vector<uint8_t> bytes = testjpeg::Encode(photo, 90, true);
    ReleasePixels(&photo);
    const std::string alone = temp / "alone.jpg", holed = temp / "holed.jpg";
    ASSERT_TRUE(testjpeg::WriteBytes(alone, bytes));
    ASSERT_TRUE(testjpeg::WriteBytes(holed, bytes));
    std::filesystem::resize_file(holed, uint64_t(2000) << 20);
    OwnedBitmap32 expected, picture;
    ASSERT_EQ(LoadImageFile(Wide(alone).c_str(), &expected), 1);
    ASSERT_EQ(LoadImageFile(Wide(holed).c_str(), &picture), 1);
    ASSERT_EQ(picture.byteSize, expected.byteSize);
    EXPECT_EQ(std::memcmp(picture.pixels, expected.pixels, expected.byteSize), 0);
}

TEST(HostileFiles, RealTiffAndDngStillDecode) {
    TempFolder temp;
    testtiff::Page page;  // 16-bit grey, deflate strips
    page.width = 300;
    page.height = 200;
    page.bits = 16;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    page.rows.resize(size_t(page.width) * page.height * 2);
    for (size_t i = 0; i < page.rows.size() / 2; ++i) {
        const uint16_t v = uint16_t(i * 37);
        std::memcpy(&page.rows[2 * i], &v, 2);
    }
    const std::string tif = temp / "grey16.tif";
    ASSERT_TRUE(testtiff::Write(tif, {page}));
    OwnedBitmap32 picture;
    ASSERT_EQ(LoadImageFile(Wide(tif).c_str(), &picture), 1);
    ASSERT_EQ(picture.width, 300u);
    for (size_t i = 0; i < size_t(page.width) * page.height; i += 997)
        ASSERT_EQ(picture.pixels[4 * i], uint8_t(uint16_t(i * 37) >> 8)) << i;

    const std::string dng = temp / "linear.dng";
    ASSERT_TRUE(WriteLinearDng(dng, MakePreviewJpeg(), 0.5));
    OwnedBitmap64 sensor;
    ASSERT_EQ(RawDecode(Wide(dng).c_str(), &sensor), 1);
    EXPECT_EQ(sensor.width, kRawWidth);
}

}  // namespace
