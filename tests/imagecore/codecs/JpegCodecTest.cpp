// The JPEG codec against files written and read back by libjpeg itself, so a
// fault in our decoder cannot hide one in our encoder.
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/support/TestJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace jpeg_codec_test {

namespace {

using testjpeg::JpegSource;
using testjpeg::MakeJpeg;

// What libjpeg itself reads from a file: header facts and the samples.
struct PlainJpeg {
    int width = 0, height = 0, components = 0;
    // Kept per component in file order, so index 0 is luma in a YCbCr file. Entries beyond the
    // component count stay 0.
    int hSamp[4] = {}, vSamp[4] = {};
    // One row per table slot, 0 and 1. A slot the file doesn't define stays all zero.
    unsigned quant[2][64] = {};
    int densityUnit = 0, xDensity = 0, yDensity = 0;
    std::vector<uint8_t> samples;  // top-down, as the library delivers them
    // Samples are interleaved with no row padding. In a picture 24 wide with 3 components, (2, 1,
    // 1) is sample (1 * 24 + 2) * 3 + 1 = 79. Nothing checks the range, so callers keep x, y and c
    // inside the picture.
    int At(int x, int y, int c) const { return samples[(size_t(y) * width + x) * components + c]; }
};

// Decodes with libjpeg's own defaults, so YCbCr files arrive as R, G, B and CMYK files as four
// channels. The standard error manager ends the process on a fatal error, so pass it bytes that
// libjpeg can decode; the tests that cut a file read it here before the cut.
PlainJpeg ReadPlain(const std::vector<uint8_t>& bytes) {
    PlainJpeg p;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The error manager has to be in place before the create call, which may already report
    // through it.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    // The component list exists once the header has been read. The second bound keeps the loop
    // inside the four-entry arrays.
    for (int i = 0; i < d.num_components && i < 4; ++i) {
        p.hSamp[i] = d.comp_info[i].h_samp_factor;
        p.vSamp[i] = d.comp_info[i].v_samp_factor;
    }
    // A slot without a table is a null pointer. libjpeg keeps quantval in natural order, not
    // zigzag, so entry i can be compared directly with entry i of a caller's table.
    for (int t = 0; t < 2; ++t)
        if (d.quant_tbl_ptrs[t])
            for (int i = 0; i < 64; ++i)
                p.quant[t][i] = d.quant_tbl_ptrs[t]->quantval[i];
    p.densityUnit = d.density_unit;
    p.xDensity = d.X_density;
    p.yDensity = d.Y_density;
    // The output size and component count are settled by this call, so the sample buffer is sized
    // after it.
    jpeg_start_decompress(&d);
    p.width = int(d.output_width);
    p.height = int(d.output_height);
    p.components = d.output_components;
    p.samples.resize(size_t(p.width) * p.height * p.components);
    // The library advances output_scanline itself, so each row pointer comes from the count of
    // rows already delivered.
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = p.samples.data() + size_t(d.output_scanline) * p.width * p.components;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

// Pixel (x, y) counted from the top, as B, G, R.
CxRgbQuad TopDown(const CxImage& image, int x, int y) { return image.PixelColorAt(x, image.Height() - 1 - y); }

// Wraps the bytes in a memory stream for the DC-only decode. The const_cast is there because the
// stream's constructor takes a pointer to writable bytes.
bool DecodeDc(CxImageJPG& image, const std::vector<uint8_t>& bytes) {
    CxMemFile stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    return image.DecodeDcOnly(&stream);
}

// A 24-bit picture whose pixel (x, y from the top) is bgr(x, y).
void Fill24(CxImage& image, int w, int h, const std::function<CxRgbQuad(int, int)>& bgr) {
    // A failed ASSERT in a helper returns from the helper alone; the calling test is marked as
    // failed but runs on.
    ASSERT_NE(image.Allocate(w, h, 24, CXIMAGE_FORMAT_JPG), nullptr);
    // The image counts rows from the bottom, so top row 0 goes to row h - 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.PutPixelEntry(x, h - 1 - y, bgr(x, y));
}

// A stream that accepts `limit` bytes and then refuses, partly or wholly.
class FailingStream : public CxMemFile {
public:
    // The base stream is opened here, so that accepted bytes have somewhere to go.
    explicit FailingStream(size_t limit) : limit_(limit) { Open(); }
    // Counts in whole items, as fwrite does. With 100 bytes of room, 4096 items of size 1 are cut
    // to 100, while one item of 4096 bytes is refused outright and gives 0. The size must be at
    // least 1, because the room is divided by it.
    size_t Write(const void* buffer, size_t size, size_t count) override {
        // The comparison comes first because the subtraction is unsigned and would wrap round if
        // it went below zero.
        size_t room = limit_ > written_ ? limit_ - written_ : 0;
        size_t items = std::min(count, room / size);
        written_ += items * size;
        return items ? CxMemFile::Write(buffer, size, items) : 0;
    }

private:
    // The budget in bytes, and how much of it has been used over all calls so far.
    size_t limit_, written_ = 0;
};

}  // namespace

// A one-component file must stay one byte per pixel, where the index is itself the grey value, and
// must match libjpeg's samples exactly.
TEST(JpegDecodeTest, GreyBecomesEightBitGreyRamp) {
    JpegSource s;
    s.width = 24;
    s.height = 10;
    s.components = 1;
    s.space = JCS_GRAYSCALE;
    // The largest value is 40 + 23 * 4 + 9 * 6 = 186, so no sample leaves the byte range.
    s.sample = [](int x, int y, int) { return 40 + x * 4 + y * 6; };
    std::vector<uint8_t> bytes = MakeJpeg(s);
    PlainJpeg plain = ReadPlain(bytes);
    // Built with another format, so that the formatCode check further down shows the decode set
    // it.
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_JPG)) << image.info.lastError;
    EXPECT_EQ(image.Width(), 24);
    EXPECT_EQ(image.Height(), 10);
    EXPECT_EQ(image.Bits(), 8u);
    EXPECT_EQ(image.ColorsUsed(), 256u);
    EXPECT_TRUE(image.HasGreyRamp());
    EXPECT_EQ(image.info.formatCode, uint32_t(CXIMAGE_FORMAT_JPG));
    // No tolerance is needed: both sides decode the same bytes, and the palette index is compared
    // with the sample itself. Row 9 - y turns the top-down count into the image's own.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(image.PixelIndexAt(x, 9 - y), plain.At(x, y, 0)) << x << "," << y;
}

// libjpeg delivers R, G, B from the top while the image holds B, G, R from the bottom, so a missed
// swap or flip shows up as a wrong channel or row. The width of 19 gives 57 bytes a row, which is
// not a multiple of four.
TEST(JpegDecodeTest, ColourBecomesBgrBottomUp) {
    JpegSource s;
    s.width = 19;
    s.height = 13;
    std::vector<uint8_t> bytes = MakeJpeg(s);
    PlainJpeg plain = ReadPlain(bytes);
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_JPG));
    EXPECT_EQ(image.Bits(), 24u);
    EXPECT_EQ(image.ColorsUsed(), 0u);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 19; ++x) {
            CxRgbQuad c = TopDown(image, x, y);
            ASSERT_EQ(c.red, plain.At(x, y, 0)) << x << "," << y;
            ASSERT_EQ(c.green, plain.At(x, y, 1));
            ASSERT_EQ(c.blue, plain.At(x, y, 2));
        }
}

TEST(JpegDecodeTest, CmykUsesTheKTimesChannelFormula) {
    JpegSource s;
    s.width = 9;
    s.height = 7;
    s.components = 4;
    s.space = JCS_CMYK;
    s.sample = [](int x, int y, int c) { return c == 3 ? 90 + x * 15 : 20 + x * 20 + y * 10 + c * 30; };
    std::vector<uint8_t> bytes = MakeJpeg(s);
    PlainJpeg plain = ReadPlain(bytes);
    // Shows that libjpeg handed over the four raw channels; the formula below needs them
    // unconverted.
    ASSERT_EQ(plain.components, 4);
    CxImage image(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_JPG));
    EXPECT_EQ(image.Bits(), 24u);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const int k = plain.At(x, y, 3);
            CxRgbQuad c = TopDown(image, x, y);
            // The division truncates: with k at 90, a sample of 20 gives 1800 / 255 = 7. Channels
            // 0, 1 and 2 supply red, green and blue.
            ASSERT_EQ(c.blue, k * plain.At(x, y, 2) / 255) << x << "," << y;
            ASSERT_EQ(c.green, k * plain.At(x, y, 1) / 255);
            ASSERT_EQ(c.red, k * plain.At(x, y, 0) / 255);
        }
}

// Decoding into a pixel record gives the bytes of the decode into a codec
// image followed by the conversion, for every kind of file, at odd sizes, in
// full and DC-only, into a fresh record and into a reused one of the same size
// full of other bytes.
TEST(JpegDecodeTest, DecodeIntoARecordEqualsDecodeThenConvert) {
    struct Case {
        const char* name;
        int width, height, components;
        J_COLOR_SPACE space;
        // Tells MakeJpeg whether chroma keeps full resolution; false is used for the 4:2:0 cases.
        bool fullChroma;
        bool truncate;
    };
    const Case cases[] = {
        {"4:4:4", 37, 21, 3, JCS_RGB, true, false},
        {"4:2:0", 35, 19, 3, JCS_RGB, false, false},
        {"4:2:0 many blocks", 133, 45, 3, JCS_RGB, false, false},
        {"grey", 33, 17, 1, JCS_GRAYSCALE, true, false},
        {"cmyk", 31, 15, 4, JCS_CMYK, true, false},
        {"truncated 4:2:0", 64, 64, 3, JCS_RGB, false, true},
        {"4:2:0 record of warmed pages", 1280, 1024, 3, JCS_RGB, false, false},  // past the large-block size
    };
    for (const Case& c : cases) {
        JpegSource s;
        s.width = c.width;
        s.height = c.height;
        s.components = c.components;
        s.space = c.space;
        s.fullChroma = c.fullChroma;
        // The xor term adds 72 in a checkerboard of 8 by 8 cells, so neighbouring blocks differ
        // strongly. For x = 8, y = 0, k = 0 the value is 104 + 72 = 176. The mask wraps larger
        // sums back into a byte.
        s.sample = [](int x, int y, int k) { return (x * 13 + y * 7 + k * 50 + ((x ^ y) & 8) * 9) & 0xFF; };
        std::vector<uint8_t> bytes = MakeJpeg(s);
        // Half the file is lost, so the rows that never arrived must also come out the same on
        // both roads.
        if (c.truncate)
            bytes.resize(bytes.size() / 2);

        for (bool dcOnly : {false, true}) {
            CxImageJPG image;
            ASSERT_TRUE(dcOnly ? DecodeDc(image, bytes) : DecodeBytes(image, bytes, CXIMAGE_FORMAT_JPG)) << c.name;
            // The reference comes from the two-step road: decode into a codec image, then convert
            // to 32 bits.
            OwnedBitmap32 expected;
            ASSERT_EQ(expected.FromCxImage(&image), 1) << c.name;

            for (bool reused : {false, true}) {
                const std::string what = std::string(c.name) + (dcOnly ? " dc-only" : "") + (reused ? " reused" : "");
                OwnedBitmap32 got;
                if (reused) {
                    ASSERT_EQ(got.Create(expected.width, expected.height), 1);
                    // Any byte the decode leaves unwritten keeps 0x5A and so can fail the
                    // comparison, the fourth byte of each pixel included.
                    std::memset(got.pixels, 0x5A, got.byteSize);
                }
                // The stream and codec are new in every pass, so no read position or error text
                // carries over from the one before.
                CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
                CxImageJPG jpeg;
                ASSERT_TRUE(jpeg.DecodeInto(&stream, &got, dcOnly)) << what << " " << jpeg.info.lastError;
                ASSERT_EQ(got.width, expected.width) << what;
                ASSERT_EQ(got.height, expected.height) << what;
                EXPECT_EQ(std::memcmp(got.pixels, expected.pixels, expected.byteSize), 0) << what;
            }
        }
    }
}

TEST(JpegDecodeTest, DensityBecomesDotsPerInch) {
    // The row with 40 and 1 keeps the axes and the rounding apart: 40 * 254 / 100 is 101.6 and
    // gives 101, and 1 * 254 / 100 is 2.54 and gives 2. Rounding to nearest would give 102 and 3,
    // and a swap of axes would exchange them.
    struct Case {
        int unit, x, y, dpiX, dpiY;
    } cases[] = {
        {2, 118, 118, 299, 299},  // dots per centimetre, 118 * 254 / 100 truncated
        {2, 40, 1, 101, 2},
        {1, 300, 150, 300, 150},
        {0, 1, 1, 1, 1},          // aspect ratio only: taken as it stands
        {0, 3, 2, 3, 2},
    };
    for (const Case& c : cases) {
        JpegSource s;
        s.densityUnit = c.unit;
        s.xDensity = c.x;
        s.yDensity = c.y;
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(DecodeBytes(image, MakeJpeg(s), CXIMAGE_FORMAT_JPG));
        EXPECT_EQ(image.info.dpiX, c.dpiX) << c.unit << " " << c.x;
        EXPECT_EQ(image.info.dpiY, c.dpiY) << c.unit << " " << c.y;
    }
}

TEST(JpegDecodeTest, TruncatedFileDecodesAsFarAsItGoes) {
    JpegSource s;
    s.width = 64;
    s.height = 64;
    std::vector<uint8_t> bytes = MakeJpeg(s);
    // The reference is taken while the file is whole; the cut comes after.
    PlainJpeg plain = ReadPlain(bytes);
    bytes.resize(bytes.size() / 2);
    CxImage image(CXIMAGE_FORMAT_BMP);
    // A file cut short counts as a success with its full size, not as a failed decode.
    ASSERT_TRUE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_JPG)) << image.info.lastError;
    EXPECT_EQ(image.Width(), 64);
    EXPECT_EQ(image.Height(), 64);
    // The first block row arrived whole.
    for (int x = 0; x < 64; ++x)
        ASSERT_EQ(TopDown(image, x, 0).red, plain.At(x, 0, 0)) << x;
}

// A progressive file may keep segments between its scans (an editor's
// comments, a thumbnail, a profile). More of them than the room the decoder
// gives what follows a scan's rows are still no tail: the picture is whole,
// as without them, and not damaged.
TEST(JpegDecodeTest, SegmentsBetweenScansAreReadThrough) {
    JpegSource s;
    s.width = 96;
    s.height = 64;
    // A progressive file is written as several scans, which gives the test a gap between two of
    // them to fill.
    s.progressive = true;
    const std::vector<uint8_t> plain = MakeJpeg(s);
    // 1.1 MiB of comment segments before the second scan.
    std::vector<JpegSegment> segments;
    size_t firstScan = 0;
    // Gives the offset of the first scan's header by a second route; the walk below must arrive at
    // the same place.
    ASSERT_TRUE(ListJpegSegments(plain.data(), plain.size(), segments, &firstScan));
    JpegMemoryBytes bytes(plain.data(), plain.size());
    JpegSegmentWalk walk(bytes);
    JpegSegment scan;
    ASSERT_TRUE(walk.Start());
    // The body is empty on purpose: the loop stops with scan holding the first start-of-scan
    // segment, marker 0xDA. Start has to succeed before Next is called.
    while (walk.Next(&scan) && scan.marker != 0xDA) {
    }
    ASSERT_EQ(scan.offset, firstScan);
    // Moves from the scan header over its entropy-coded data, so that Position is where the next
    // segment begins. Inserting anywhere earlier would break the coded data itself.
    ASSERT_TRUE(walk.SkipScanData(plain.size()));
    // The largest comment segment JPEG allows: two marker bytes and then 65535 bytes counted by
    // the length field. That field includes its own two bytes, so 0xFFFF leaves 65533 bytes of
    // text.
    std::vector<uint8_t> comment(65537, 'c');
    comment[0] = 0xFF;
    comment[1] = 0xFE;
    comment[2] = comment[3] = 0xFF;
    // The padded file is the original up to the gap, 18 comments (18 * 65537 = 1179666 bytes), and
    // then the original from the gap on.
    std::vector<uint8_t> padded(plain.begin(), plain.begin() + std::ptrdiff_t(walk.Position()));
    for (int i = 0; i < 18; ++i)
        padded.insert(padded.end(), comment.begin(), comment.end());
    padded.insert(padded.end(), plain.begin() + std::ptrdiff_t(walk.Position()), plain.end());
    for (bool dcOnly : {false, true}) {
        CxImageJPG expectedImage, paddedImage;
        OwnedBitmap32 expected, decoded;
        CxMemFile plainStream(const_cast<uint8_t*>(plain.data()), uint32_t(plain.size()));
        CxMemFile paddedStream(padded.data(), uint32_t(padded.size()));
        ASSERT_TRUE(expectedImage.DecodeInto(&plainStream, &expected, dcOnly));
        ASSERT_TRUE(paddedImage.DecodeInto(&paddedStream, &decoded, dcOnly)) << paddedImage.info.lastError;
        // The return value alone would not be enough, because a damaged file can also decode with
        // success.
        EXPECT_STREQ(paddedImage.info.damage, "") << dcOnly;
        ASSERT_EQ(decoded.byteSize, expected.byteSize);
        EXPECT_EQ(std::memcmp(decoded.pixels, expected.pixels, expected.byteSize), 0) << dcOnly;
    }
}

TEST(JpegDecodeTest, FailuresCarryTheLibraryText) {
    // The three inputs fail at different depths: no bytes at all, wrong first bytes, and a proper
    // start with nothing behind it.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {{}, "Empty input file"},
        {{'G', 'I', 'F', '8', '9', 'a'}, "Not a JPEG file: starts with 0x47 0x49"},
        {{0xFF, 0xD8}, "JPEG datastream contains no image"},  // a lone start marker
    };
    for (const Case& c : cases) {
        CxImage image(CXIMAGE_FORMAT_BMP);
        // A small picture is put in first, so that the width check can tell an untouched image
        // from one emptied by the failed decode.
        image.Allocate(3, 3, 24, CXIMAGE_FORMAT_BMP);
        EXPECT_FALSE(DecodeBytes(image, c.bytes, CXIMAGE_FORMAT_JPG));
        EXPECT_STREQ(image.info.lastError, c.error);
        EXPECT_EQ(image.Width(), 3);  // the caller's image stays as it was
    }
}

TEST(JpegDecodeTest, OversizedHeaderRefusedBeforeDecoding) {
    JpegSource s;
    // One block wider than the limit, and a single block high to keep the file small. The sum has
    // to stay within the largest side libjpeg will write, or MakeJpeg could not build the file.
    s.width = kCxMaxDecodeSide + 8;
    s.height = 8;
    s.components = 1;
    s.space = JCS_GRAYSCALE;
    s.sample = [](int, int, int) { return 0; };
    const std::vector<uint8_t> bytes = MakeJpeg(s);
    CxImage image(CXIMAGE_FORMAT_BMP);
    EXPECT_FALSE(DecodeBytes(image, bytes, CXIMAGE_FORMAT_JPG));
    // The exact text matters: a failure for some other reason would also return false.
    EXPECT_STREQ(image.info.lastError, kCxErrorTooLarge);

    // The DC-only decode builds one pixel per block: the limit is on that.
    CxImageJPG dc;
    ASSERT_TRUE(DecodeDc(dc, bytes)) << dc.info.lastError;
    // The same file passes here because its width shrinks to an eighth, for example 8008 to 1001,
    // and its 8 rows become one.
    EXPECT_EQ(dc.Width(), (kCxMaxDecodeSide + 8) / 8);
    EXPECT_EQ(dc.Height(), 1);
}

TEST(JpegDecodeTest, CancelStopsWithoutNewText) {
    std::vector<uint8_t> bytes = MakeJpeg(JpegSource{});
    CxImageJPG image;
    // The cancel flag is raised before the decode begins, so the decode has to notice it by itself
    // on a file that is otherwise good.
    image.info.escape = 1;
    CxMemFile stream(bytes.data(), uint32_t(bytes.size()));
    EXPECT_FALSE(image.Decode(&stream));
    // An empty text is how a caller can tell a cancelled decode from one that failed with a
    // reason.
    EXPECT_STREQ(image.info.lastError, "");
}

// DC-only: one pixel per whole block, within 1 of the mean of the full
// decode's block (the library rounds the 1 x 1 transform).
TEST(JpegDecodeTest, DcOnlyGivesBlockMeans) {
    struct Case {
        int width, height, components;
        // Each side is divided by 8, rounded down, but is never less than 1. So 75 x 43 gives 9 x
        // 5 and drops the 3 odd columns and rows, while 5 x 5 still gives one pixel.
        int dcWidth, dcHeight;
    } cases[] = {
        {64, 64, 1, 8, 8},
        {75, 43, 1, 9, 5},
        {40, 24, 3, 5, 3},
        {5, 5, 1, 1, 1},
    };
    for (const Case& c : cases) {
        JpegSource s;
        s.width = c.width;
        s.height = c.height;
        s.components = c.components;
        s.space = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // Mid-range values: no sample of the full decode is clipped.
        s.sample = [](int x, int y, int k) { return 70 + ((x * 5 + y * 11 + k * 40) % 100); };
        std::vector<uint8_t> bytes = MakeJpeg(s);
        CxImage full(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(DecodeBytes(full, bytes, CXIMAGE_FORMAT_JPG));
        CxImageJPG dc;
        ASSERT_TRUE(DecodeDc(dc, bytes)) << dc.info.lastError;
        ASSERT_EQ(dc.Width(), c.dcWidth);
        ASSERT_EQ(dc.Height(), c.dcHeight);
        EXPECT_EQ(dc.Bits(), c.components == 1 ? 8u : 24u);
        for (int by = 0; by < c.dcHeight; ++by)
            for (int bx = 0; bx < c.dcWidth; ++bx) {
                // Of the cases above this skips the 5 x 5 picture, whose block would end at 8;
                // there the size and depth are what is tested. In 75 x 43 the last block ends at
                // column 72 and row 40, so it is compared.
                if (bx * 8 + 8 > c.width || by * 8 + 8 > c.height)
                    continue;  // a partial block's DC also averages the encoder's padding
                // n reaches 64, the pixels of one block, and serves as the divisor of the mean
                // below.
                int sum[3] = {}, n = 0;
                for (int y = by * 8; y < by * 8 + 8; ++y)
                    for (int x = bx * 8; x < bx * 8 + 8; ++x, ++n) {
                        CxRgbQuad p = TopDown(full, x, y);
                        sum[0] += p.blue;
                        sum[1] += p.green;
                        sum[2] += p.red;
                    }
                // One DC-only pixel stands for the block at the same place, with both pictures
                // counted from the top.
                CxRgbQuad got = TopDown(dc, bx, by);
                const int value[3] = {got.blue, got.green, got.red};
                // Colour adds the per-pixel rounding of the colour conversion.
                const double tolerance = c.components == 1 ? 1.0 : 2.0;
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(value[k], double(sum[k]) / n, tolerance)
                        << c.width << "x" << c.height << " block " << bx << "," << by << " channel " << k;
            }
    }
}

TEST(JpegEncodeTest, ColourRowsGoOutAsRgbTopDown) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    // The quad lists blue, green, red. The colour change at row 8 falls between two pairs of rows,
    // so halving the chroma doesn't mix the two halves, and the rows checked, 2 and 13, lie well
    // away from it.
    Fill24(image, 16, 16, [](int x, int y) {
        return y < 8 ? CxRgbQuad{20, 60, 230, 0} : CxRgbQuad{uint8_t(200 - x), 120, 10, 0};
    });
    image.info.quality = 100;
    // Starts as false so that the encoder has to report success itself; the refusal test further
    // down starts from true for the same reason.
    bool ok = false;
    std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_JPG, &ok);
    ASSERT_TRUE(ok) << image.info.lastError;
    PlainJpeg plain = ReadPlain(bytes);
    ASSERT_EQ(plain.components, 3);
    // libjpeg's channel 0 is red. In the lower half at x = 3, blue is 200 - 3 = 197, so a swap of
    // red and blue would be far outside the tolerance.
    EXPECT_NEAR(plain.At(3, 2, 0), 230, 2);  // red of the top half
    EXPECT_NEAR(plain.At(3, 2, 2), 20, 2);
    EXPECT_NEAR(plain.At(3, 13, 0), 10, 2);
    EXPECT_NEAR(plain.At(3, 13, 2), 197, 2);

    // And back through our decoder.
    CxImage back(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(DecodeBytes(back, bytes, CXIMAGE_FORMAT_JPG));
    CxRgbQuad top = TopDown(back, 3, 2);
    EXPECT_NEAR(top.blue, 20, 2);
    EXPECT_NEAR(top.green, 60, 2);
    EXPECT_NEAR(top.red, 230, 2);
}

TEST(JpegEncodeTest, SubsamplingOptionReadBackFromHeader) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    // The largest values are 31 * 8 = 248 and 15 * 16 = 240, so the casts lose nothing.
    Fill24(image, 32, 16, [](int x, int y) { return CxRgbQuad{uint8_t(x * 8), uint8_t(y * 16), 99, 0}; });
    // Pins the default, which the first encode then uses without setting it.
    EXPECT_EQ(image.info.standardSubsampling, 1);
    PlainJpeg standard = ReadPlain(EncodeBytes(image, CXIMAGE_FORMAT_JPG));
    // Luma at 2 x 2 against chroma at 1 x 1 is what 4:2:0 means: one chroma sample for four
    // pixels.
    EXPECT_EQ(standard.hSamp[0], 2);
    EXPECT_EQ(standard.vSamp[0], 2);
    EXPECT_EQ(standard.hSamp[1], 1);
    EXPECT_EQ(standard.vSamp[2], 1);

    image.info.standardSubsampling = 0;
    PlainJpeg full = ReadPlain(EncodeBytes(image, CXIMAGE_FORMAT_JPG));
    // Equal factors for all three components mean that chroma is stored at full resolution.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(full.hSamp[k], 1) << k;
        EXPECT_EQ(full.vSamp[k], 1) << k;
    }
}

// With standard subsampling on, a grey picture is still one grey component
// (asking the library for YCbCr would refuse the one-component input).
TEST(JpegEncodeTest, GreyRampEncodesAsOneComponent) {
    for (uint8_t standard : {uint8_t(0), uint8_t(1)}) {
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_NE(image.Allocate(12, 9, 8, CXIMAGE_FORMAT_BMP), nullptr);
        // Gives the identity ramp the encoder looks for, so that the indexes can go out as grey
        // samples.
        image.SetGreyPalette();
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x)
                image.PutPixelIndex(x, 8 - y, uint8_t(y < 4 ? 50 : 200));
        image.info.standardSubsampling = standard;
        bool ok = false;
        std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_JPG, &ok);
        ASSERT_TRUE(ok) << image.info.lastError;
        PlainJpeg plain = ReadPlain(bytes);
        EXPECT_EQ(plain.components, 1);
        EXPECT_NEAR(plain.At(5, 1, 0), 50, 2);
        EXPECT_NEAR(plain.At(5, 7, 0), 200, 2);
    }
}

TEST(JpegEncodeTest, PaletteImagesRefusedWithNothingWritten) {
    // The encoder accepts an 8-bit image as grey when entry i is the grey i. Each case misses that
    // in its own way, by colour, by step or by depth.
    struct Case {
        int bits;
        bool ramp;
    } cases[] = {
        {8, false},  // a colour palette
        {4, false},  // 16 greys 0, 17, ... are not the identity ramp
        {1, true},   // entries (0,0,0), (1,1,1) form a ramp but are not byte samples
    };
    for (const Case& c : cases) {
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_NE(image.Allocate(20, 4, uint32_t(c.bits), CXIMAGE_FORMAT_BMP), nullptr);
        // Every case starts from the grey palette; the branches below then change it where the
        // case asks. One coloured entry, number 7, is enough to have the 8-bit image refused,
        // though no pixel was set to use it.
        image.SetGreyPalette();
        if (c.ramp)
            for (uint32_t i = 0; i < image.ColorsUsed(); ++i)
                image.PutPaletteRgb(i, uint8_t(i), uint8_t(i), uint8_t(i));
        else if (c.bits == 8)
            image.PutPaletteRgb(7, 255, 0, 0);
        bool ok = true;
        std::vector<uint8_t> bytes = EncodeBytes(image, CXIMAGE_FORMAT_JPG, &ok);
        EXPECT_FALSE(ok) << c.bits;
        EXPECT_STREQ(image.info.lastError, kCxErrorJpegPalette);
        // The refusal has to come before the file header goes out, or the caller would be left
        // with the start of a file.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(JpegEncodeTest, QuantTableZeroIsTheScaledOverride) {
    // The encoder is handed a pointer to this array through info.jpegQuantTable, so the array has
    // to outlive the encodes below.
    uint32_t table[64];
    for (int i = 0; i < 64; ++i)
        table[i] = uint32_t(3 + i * 7);  // natural order; large values clip at 255 (baseline)
    CxImage image(CXIMAGE_FORMAT_BMP);
    Fill24(image, 16, 16, [](int x, int y) { return CxRgbQuad{uint8_t(x * 9), uint8_t(y * 9), 7, 0}; });
    for (int quality : {30, 80, 95}) {
        image.info.quality = uint8_t(quality);
        // The standard encode at the same quality supplies the chroma table for comparison, so the
        // override is taken off first on every pass.
        image.info.jpegQuantTable = nullptr;
        PlainJpeg standard = ReadPlain(EncodeBytes(image, CXIMAGE_FORMAT_JPG));
        image.info.jpegQuantTable = table;
        PlainJpeg custom = ReadPlain(EncodeBytes(image, CXIMAGE_FORMAT_JPG));
        // libjpeg's percentage for a quality: 30 gives 166, 80 gives 40 and 95 gives 10.
        const long scale = jpeg_quality_scaling(quality);
        for (int i = 0; i < 64; ++i) {
            // The table is scaled with rounding and then held to 1..255. At quality 30 the first
            // entry, 3, gives (498 + 50) / 100 = 5, and the last, 444, gives 737, which becomes
            // 255. At quality 95 the first gives 80 / 100 = 0, which is raised to 1, since a step
            // of zero is not valid.
            long expected = std::clamp((long(table[i]) * scale + 50) / 100, 1L, 255L);
            ASSERT_EQ(custom.quant[0][i], unsigned(expected)) << "quality " << quality << " entry " << i;
            ASSERT_EQ(custom.quant[1][i], standard.quant[1][i]);  // chroma stays the library's
        }
    }
}

TEST(JpegEncodeTest, MemoryBufferStartsWithJfifHeader) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    Fill24(image, 8, 8, [](int, int) { return CxRgbQuad{1, 2, 3, 0}; });
    // Two different values, so that an exchange of the axes would be noticed.
    image.SetDpiX(300);
    image.SetDpiY(200);
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(image.EncodeJpegToBuffer(buffer, size));
    // Ends the test before the fixed offsets up to 20 are read from a shorter buffer.
    ASSERT_GT(size, 20);
    // The start marker, the APP0 marker, its length of 16 and the zero-ended JFIF name. Two
    // version bytes follow and are not compared, which puts the density unit at offset 13.
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    EXPECT_EQ(std::memcmp(buffer, head, sizeof head), 0);
    EXPECT_EQ(buffer[13], 1);                    // dots per inch
    // 300 is 0x012C, stored as 01 2C; the little-endian read turns it round to 0x2C01.
    EXPECT_EQ(GetLE16(buffer + 14), 0x2C01);     // 300, stored big-endian
    EXPECT_EQ(GetLE16(buffer + 16), 0xC800);     // 200
    EXPECT_EQ(buffer[20], 0xFF);                 // the next marker follows the 18 bytes
    // The end marker must be the last two bytes, so size is the exact length of the file and not
    // the room reserved for it.
    EXPECT_EQ(buffer[size - 2], 0xFF);
    EXPECT_EQ(buffer[size - 1], 0xD9);
    // The buffer belongs to the caller once the encode returns, and it is released with free.
    std::free(buffer);
}

// A record encoded straight from its rows gives the bytes of its 24-bit image;
// its fourth byte is never read. Odd sides leave partial blocks at the edges.
TEST(JpegEncodeTest, RecordEncodesAsItsImage) {
    OwnedBitmap32 record;
    ASSERT_EQ(record.Create(37, 23), 1);
    // The fourth byte gets varied values as well, so an encoder that let it into the samples would
    // produce other bytes.
    for (uint32_t i = 0; i < 37 * 23; ++i)
        for (int c = 0; c < 4; ++c)
            record.pixels[i * 4 + c] = uint8_t((i * (c + 3) * 37u) ^ (i >> 3));
    uint32_t table[64];
    for (int i = 0; i < 64; ++i)
        table[i] = uint32_t(4 + i * 3);
    struct Case {
        int subsampled;
        const uint32_t* table;
    };
    // Both samplings are tried with and without a custom table, so every combination of the two
    // settings is covered.
    for (const Case& c : {Case{1, nullptr}, Case{0, nullptr}, Case{1, table}, Case{0, table}}) {
        // Both roads share the same settings and stream handling. The one difference is whether
        // the codec holds the picture itself or is handed the record at the encode.
        auto encode = [&](bool fromRecord) {
            CxImageJPG jpeg;
            if (!fromRecord) {
                EXPECT_EQ(record.FillCxImage(&jpeg, false), 1);
            }
            // Set after the picture has been filled in, so that both roads enter the encode with
            // the same settings.
            jpeg.info.quality = 70;
            jpeg.info.standardSubsampling = uint8_t(c.subsampled);
            jpeg.info.jpegQuantTable = c.table;
            jpeg.SetDpiX(150);
            jpeg.SetDpiY(150);
            CxMemFile stream;
            EXPECT_TRUE(stream.Open());
            EXPECT_TRUE(fromRecord ? jpeg.EncodeFrom(&stream, &record) : jpeg.Encode(&stream));
            const uint8_t* bytes = stream.GetBuffer(false);
            // Copied out while the stream that holds the bytes still exists.
            return std::vector<uint8_t>(bytes, bytes + stream.Size());
        };
        const std::vector<uint8_t> fromImage = encode(false);
        ASSERT_GT(fromImage.size(), 100u);
        // Compared as a truth value, so that a mismatch doesn't print two whole files.
        EXPECT_TRUE(encode(true) == fromImage) << c.subsampled << " " << (c.table != nullptr);
    }
    // Create is never called on this record, so it has no rows; the encode must refuse it even
    // though the stream is open.
    OwnedBitmap32 empty;
    CxImageJPG jpeg;
    CxMemFile stream;
    ASSERT_TRUE(stream.Open());
    EXPECT_FALSE(jpeg.EncodeFrom(&stream, &empty));
}

TEST(JpegEncodeTest, WriteFailuresFailTheEncode) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    // The hash makes noise that compresses badly, and with quality 100 the file grows well past
    // the first few kilobytes, as the limits below need.
    Fill24(image, 96, 96, [](int x, int y) {
        const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        return CxRgbQuad{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 0};
    });
    image.info.quality = 100;
    const size_t whole = EncodeBytes(image, CXIMAGE_FORMAT_JPG).size();
    // Keeps the three limits distinct and in rising order: 100, 4101 and then one byte less than
    // the whole file.
    ASSERT_GT(whole, 4096u + 10);
    // Refused in a full buffer, in the last write, and one byte short at the end.
    for (size_t limit : {size_t(100), size_t(4096 + 5), whole - 1}) {
        FailingStream stream(limit);
        CxImageJPG codec;
        // A new codec for each limit takes the picture and settings from the image, so an error
        // text can't be left over from the pass before.
        codec.ShareFrom(image);
        EXPECT_FALSE(codec.Encode(&stream)) << limit;
        EXPECT_STREQ(codec.info.lastError, "Output file write error --- out of disk space?") << limit;
    }
    // Room for exactly the whole file must be enough, which shows that the failures above came
    // from the limit and not from the stream class.
    FailingStream roomy(whole);
    CxImageJPG codec;
    codec.ShareFrom(image);
    EXPECT_TRUE(codec.Encode(&roomy));
}

TEST(JpegCodecFileTest, SaveAndLoadByPathKeepResolution) {
    // Has to live until the load below, because the saved file is kept in it.
    TempFolder folder;
    CxImage image(CXIMAGE_FORMAT_BMP);
    Fill24(image, 40, 30, [](int x, int y) { return CxRgbQuad{uint8_t(x * 6), 128, uint8_t(y * 8), 0}; });
    // The axes differ, so a swap would show after the round trip.
    image.SetDpiX(240);
    image.SetDpiY(96);
    const std::string path = folder.File("picture.jpg");
    ASSERT_TRUE(image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_JPG)) << image.info.lastError;
    CxImage back(CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(back.LoadFromPath(path.c_str(), CXIMAGE_FORMAT_JPG)) << back.info.lastError;
    EXPECT_EQ(back.Width(), 40);
    EXPECT_EQ(back.Height(), 30);
    EXPECT_EQ(back.info.dpiX, 240);
    EXPECT_EQ(back.info.dpiY, 96);
    // The fill gives blue 20 * 6 = 120 and red 10 * 8 = 80 here; the tolerance of 4 allows for the
    // lossy coding at the default quality.
    CxRgbQuad p = TopDown(back, 20, 10);
    EXPECT_NEAR(p.blue, 120, 4);
    EXPECT_NEAR(p.red, 80, 4);
}

// The decode in bands against the one-thread decode of the same bytes: the
// same result, picture bytes, damage and error text, into a record and into
// a codec image, for every sampling, odd sides, with and without restart
// markers, and for files that send the bands back to one thread. The bands
// run on the parallel loops' threads, so ThreadSanitizer runs this file.
namespace {

// What one decode left behind, copied out of the codec and record so that two decodes can be
// compared after both are gone. Sizes and pixels stay empty when no picture was made.
struct BandDecode {
    bool ok = false;
    // How many bands produced the result; 0 means that the one-thread decode did.
    int bands = 0;
    std::string error, damage;
    int width = 0, height = 0, bits = 0;
    std::vector<uint8_t> pixels;
};

// Runs one decode under the given plan and gathers what a caller could see. The lead bytes go in
// front of the file, and the stream may be memory or a temporary file, which changes how the bytes
// are reached but must not change the result.
BandDecode DecodeWithBands(const std::vector<uint8_t>& bytes, bool intoRecord, const JpegBandPlan& plan,
                           size_t lead = 0, bool onDisk = false) {
    // The file may start after other bytes: the decode starts where the stream stands.
    std::vector<uint8_t> stored(lead, 0x77);
    stored.insert(stored.end(), bytes.begin(), bytes.end());
    CxMemFile memory(stored.data(), uint32_t(stored.size()));
    // When no temporary file is asked for, or none can be made, disk is null and the memory stream
    // is used.
    FILE* disk = onDisk ? std::tmpfile() : nullptr;
    if (disk)
        std::fwrite(stored.data(), 1, stored.size(), disk);
    CxIOFile diskStream(disk);
    CxFile* stream = disk ? static_cast<CxFile*>(&diskStream) : &memory;
    // Origin 0 counts from the start of the stream. On disk the seek is also needed because the
    // file was just written, and C requires a repositioning between writing and reading.
    stream->Seek(int32_t(lead), 0);
    BandDecode d;
    CxImageJPG image;
    OwnedBitmap32 record;
    d.ok = DecodeJpegWithPlan(image, stream, intoRecord ? &record : nullptr, plan, &d.bands);
    d.error = image.info.lastError;
    d.damage = image.info.damage;
    // A failed decode may leave the record without pixels; the result then keeps its zero size.
    if (intoRecord && record.pixels) {
        d.width = int(record.width);
        d.height = int(record.height);
        d.bits = 32;
        d.pixels.assign(record.pixels, record.pixels + record.byteSize);
    } else if (!intoRecord && image.PixelBits()) {
        d.width = image.Width();
        d.height = image.Height();
        d.bits = int(image.Bits());
        // Rows are taken one by one and cut to their pixels, so any padding between rows stays out
        // of the comparison. At 61 pixels of 24 bits that is 183 bytes a row.
        for (int y = 0; y < d.height; ++y)
            d.pixels.insert(d.pixels.end(), image.Row(y), image.Row(y) + size_t(d.width) * d.bits / 8);
    }
    if (disk)
        std::fclose(disk);
    return d;
}

// Different sizes end the comparison at once, since comparing the pixels would add nothing. The
// earlier checks don't stop, so one run reports every text that differs.
void ExpectSameDecode(const BandDecode& got, const BandDecode& serial, const std::string& what) {
    EXPECT_EQ(got.ok, serial.ok) << what;
    EXPECT_EQ(got.error, serial.error) << what;
    EXPECT_EQ(got.damage, serial.damage) << what;
    ASSERT_EQ(got.width, serial.width) << what;
    ASSERT_EQ(got.height, serial.height) << what;
    EXPECT_EQ(got.bits, serial.bits) << what;
    EXPECT_TRUE(got.pixels == serial.pixels) << what;
}

// The second number is the count of bands asked for. With zeros the decode reports 0 bands, and
// this serves as the reference in the tests below.
constexpr JpegBandPlan kOneThread{0, 0};
constexpr JpegBandPlan kFourBands{1, 4};

JpegSource BandSource(int width, int height, int components, J_COLOR_SPACE space, int lumaH, int lumaV,
                      int restartRows) {
    JpegSource s;
    s.width = width;
    s.height = height;
    s.components = components;
    s.space = space;
    s.fullChroma = false;
    s.lumaH = lumaH;
    s.lumaV = lumaV;
    s.restartRows = restartRows;
    s.quality = 90;
    // Detail everywhere, so that every band has entropy data of its own.
    s.sample = [](int x, int y, int k) {
        // The top five bits of the hash add 0 to 31 to a slow slope. At x = 1, y = 0, k = 0 they
        // are 19, so the sample is 3 + 19 = 22.
        const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(k) * 97u;
        return int((x * 3 + y * 2 + k * 70 + (h >> 27)) & 0xFF);
    };
    return s;
}

}  // namespace

TEST(JpegBandsTest, BandsGiveTheOneThreadBytes) {
    // The sizes are odd or end in a partial block, so band edges and picture edges are tested
    // together. In the last case, 57 pixels make 4 MCUs a row and a marker comes every 3, so a
    // marker meets the start of a row once in 12 MCUs, or every 3 rows.
    struct Case {
        const char* name;
        int width, height, components;
        J_COLOR_SPACE space;
        int lumaH, lumaV;
        int restartRows;  // below 0: every so many MCUs
        int bands;  // asked and given; more than four only from restart points
    };
    const Case cases[] = {
        {"4:4:4", 61, 77, 3, JCS_RGB, 1, 1, 0, 4},
        {"4:2:2", 59, 75, 3, JCS_RGB, 2, 1, 0, 4},
        {"4:2:0", 57, 141, 3, JCS_RGB, 2, 2, 0, 4},
        {"4:4:0", 43, 139, 3, JCS_RGB, 1, 2, 0, 4},
        {"grey", 33, 70, 1, JCS_GRAYSCALE, 1, 1, 0, 4},
        {"cmyk", 29, 66, 4, JCS_CMYK, 1, 1, 0, 4},
        {"4:2:0 restart every row", 57, 301, 3, JCS_RGB, 2, 2, 1, 8},
        {"4:4:0 restart every row", 43, 299, 3, JCS_RGB, 1, 2, 1, 8},
        {"4:2:2 restart every 3 rows", 59, 203, 3, JCS_RGB, 2, 1, 3, 7},
        {"grey restart every row", 33, 150, 1, JCS_GRAYSCALE, 1, 1, 1, 7},
        {"4:2:0 restart every 3 MCUs of 4 a row", 57, 600, 3, JCS_RGB, 2, 2, -3, 8},
    };
    for (const Case& c : cases) {
        // Built without restarts at first; the next statement then sets the interval in rows when
        // the number is positive, or in MCUs otherwise. So -3 becomes restartMcus 3, and 0 leaves
        // restarts off.
        JpegSource source = BandSource(c.width, c.height, c.components, c.space, c.lumaH, c.lumaV, 0);
        (c.restartRows > 0 ? source.restartRows : source.restartMcus) = std::abs(c.restartRows);
        const std::vector<uint8_t> bytes = MakeJpeg(source);
        for (bool intoRecord : {true, false}) {
            const std::string what = std::string(c.name) + (intoRecord ? " into a record" : " into an image");
            const BandDecode serial = DecodeWithBands(bytes, intoRecord, kOneThread);
            ASSERT_TRUE(serial.ok) << what << " " << serial.error;
            // Makes sure that the reference really came from one thread; otherwise the comparison
            // would prove nothing.
            EXPECT_EQ(serial.bands, 0) << what;
            const BandDecode banded = DecodeWithBands(bytes, intoRecord, JpegBandPlan{1, c.bands});
            EXPECT_EQ(banded.bands, c.bands) << what;
            ExpectSameDecode(banded, serial, what);
        }
    }
    // From a disk file, read whole and put back, and from a stream that
    // starts after other bytes.
    const std::vector<uint8_t> bytes = MakeJpeg(BandSource(57, 141, 3, JCS_RGB, 2, 2, 0));
    // The reference is read from offset 0 in memory, so the runs below differ from it in both the
    // start and the kind of stream.
    const BandDecode serial = DecodeWithBands(bytes, true, kOneThread);
    for (bool onDisk : {false, true}) {
        const BandDecode banded = DecodeWithBands(bytes, true, kFourBands, 9, onDisk);
        EXPECT_EQ(banded.bands, 4) << onDisk;
        ExpectSameDecode(banded, serial, onDisk ? "disk, after 9 bytes" : "memory, after 9 bytes");
    }
    // Too few rows for the bands asked: as many as there are pairs of rows of blocks.
    const BandDecode few = DecodeWithBands(MakeJpeg(BandSource(40, 40, 3, JCS_RGB, 1, 1, 0)), true, kFourBands);
    // 40 rows at 4:4:4 make 5 rows of blocks, which hold 2 whole pairs, so 2 bands come back where
    // 4 were asked for.
    EXPECT_EQ(few.bands, 2);
}

// Damaged files: the bands' result is dropped and the one-thread decode gives
// what it always gives; a damage the bands cannot see (changed entropy bits)
// decodes the same on both roads.
TEST(JpegBandsTest, DamagedFilesDecodeAsOnOneThread) {
    struct Case {
        const char* name;
        // Changes the file in place. The second argument is an offset late in the undamaged file,
        // for the cases that need a position.
        std::function<void(std::vector<uint8_t>&, size_t late)> damage;
        int bands;  // 0: back to one thread; -1: either way
    };
    const Case cases[] = {
        {"truncated in the last band", [](std::vector<uint8_t>& b, size_t) { b.resize(b.size() * 80 / 100); }, 0},
        {"end marker in a late band",
         [](std::vector<uint8_t>& b, size_t late) {
             b[late] = 0xFF;
             b[late + 1] = 0xD9;
         },
         0},
        {"no end marker", [](std::vector<uint8_t>& b, size_t) { b.resize(b.size() - 2); }, 0},
        {"cut, its end marker put back",
         [](std::vector<uint8_t>& b, size_t late) {
             b.resize(late);
             b.push_back(0xFF);
             b.push_back(0xD9);
         },
         0},
        {"bytes after the end marker", [](std::vector<uint8_t>& b, size_t) { b.insert(b.end(), 300, 0x41); }, 4},
        {"bits changed in a late band",
         [](std::vector<uint8_t>& b, size_t late) {
             // No byte becomes or stops being part of a marker or a stuffed 0xFF.
             for (size_t i = late; i < late + 24; ++i)
                 if (b[i] != 0xFF && b[i] != 0x00 && (b[i] ^ 0x5A) != 0xFF)
                     b[i] ^= 0x5A;
         },
         -1},
    };
    for (int restartRows : {0, 1}) {
        const std::vector<uint8_t> whole = MakeJpeg(BandSource(64, 160, 3, JCS_RGB, 2, 2, restartRows));
        for (const Case& c : cases) {
            std::vector<uint8_t> bytes = whole;
            // 85 per cent of the way in lies beyond three quarters of the file, so the damage
            // falls late and the earlier bands have good data to work on.
            c.damage(bytes, whole.size() * 85 / 100);
            for (bool intoRecord : {true, false}) {
                const std::string what = std::string(c.name) + (restartRows ? " with restarts" : "") +
                                         (intoRecord ? " into a record" : " into an image");
                const BandDecode serial = DecodeWithBands(bytes, intoRecord, kOneThread);
                const BandDecode banded = DecodeWithBands(bytes, intoRecord, kFourBands);
                // With changed bits it depends on the data whether a band notices, so the count is
                // left open there and just the results are compared.
                if (c.bands >= 0) {
                    EXPECT_EQ(banded.bands, c.bands) << what;
                }
                if (c.bands == 0) {
                    // Confirms that the file was really damaged in a way the one-thread decode
                    // reports, so falling back was the right outcome.
                    EXPECT_FALSE(serial.damage.empty()) << what;
                }
                ExpectSameDecode(banded, serial, what);
            }
        }
    }
    // A restart marker lost, or one too many: no band starts from a point
    // counted wrong.
    const std::vector<uint8_t> whole = MakeJpeg(BandSource(64, 160, 3, JCS_RGB, 2, 2, 1));
    // Offsets of the restart markers, 0xD0 to 0xD7. In coded data a plain 0xFF is followed by a
    // zero byte, so these pairs can't be picture data.
    std::vector<size_t> markers;
    for (size_t i = 0; i + 1 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] >= 0xD0 && whole[i + 1] <= 0xD7)
            markers.push_back(i);
    // 160 rows at 4:2:0 make 10 rows of MCUs, with one marker between each two, hence 9. The
    // indexes 4 and 6 used below rely on this count.
    ASSERT_EQ(markers.size(), 9u);
    std::vector<uint8_t> lost = whole, extra = whole;
    // Takes out both bytes of the seventh marker, so the numbers run from 5 straight to 7.
    lost.erase(lost.begin() + long(markers[6]), lost.begin() + long(markers[6]) + 2);
    // Marker numbers start at 0, so markers[4] is 0xD4. The copy goes in directly behind it,
    // giving the same number twice in a row.
    const uint8_t again[] = {0xFF, uint8_t(0xD0 + 4)};
    extra.insert(extra.begin() + long(markers[4]) + 2, again, again + 2);
    for (const auto& [name, bytes] : {std::pair{"marker lost", lost}, std::pair{"marker doubled", extra}}) {
        const BandDecode serial = DecodeWithBands(bytes, true, kOneThread);
        const BandDecode banded = DecodeWithBands(bytes, true, kFourBands);
        // Both files must go back to one thread, since a band placed by counting markers would
        // begin at the wrong row.
        EXPECT_EQ(banded.bands, 0) << name;
        ExpectSameDecode(banded, serial, name);
    }
}

TEST(JpegBandsTest, CancelStopsTheBandsWithoutNewText) {
    const std::vector<uint8_t> bytes = MakeJpeg(BandSource(64, 160, 3, JCS_RGB, 2, 2, 0));
    CxImageJPG image;
    // Raised before the call, so the bands have to respect it as well, and a cancelled banded
    // decode must not end with an error text.
    image.info.escape = 1;
    CxMemFile stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    OwnedBitmap32 record;
    EXPECT_FALSE(DecodeJpegWithPlan(image, &stream, &record, kFourBands));
    EXPECT_STREQ(image.info.lastError, "");
}

}  // namespace jpeg_codec_test
