/*
 * Pins the layered PSD file that the saver writes from a 64-bit picture. The source is converted
 * to 8 bits with ToBitmap32, and the file is compared with that result as exact bytes, at computed
 * offsets and as ImageMagick decodes it. The bitmap interleaves blue, green, red and alpha, while
 * the file stores separate channels, alpha first in the layer and last in the merged image, so the
 * tests map between the orders. Further tests cover the unchanged source, refused input, a write
 * that fails half-way and the name of the exchange file.
 */
#include "imagecore/PsdLayerSave.h"

#include "platform/Text.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestDocuments.h"
#include "imagecore/support/TestJpeg.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

namespace psd_layer_save_test {

namespace {

using testjpeg::ReadBytes;

// PSD numbers are big-endian. The first byte is widened before its shift because a value of 0x80
// or more would not fit a signed int. The caller must make sure that four bytes exist at this
// offset.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t BE16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The 8-bit picture the writer is expected to store: the colour pipeline's
// own conversion of the source.
void Expected8(const Bitmap64& source, OwnedBitmap32* out) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. It also requires a
    // void function, which is why the result goes through a pointer.
    ASSERT_TRUE(source.ToBitmap32(out));
}

std::u16string U16(const std::string& s) { return plat::FromUtf8(s); }

// R, G, B, A rows of a PNG.
std::vector<uint8_t> DecodePngRgba(const std::vector<uint8_t>& png, uint32_t* w, uint32_t* h) {
    png_image image{};
    // libpng's simplified reader refuses an image whose version is not set beforehand.
    image.version = PNG_IMAGE_VERSION;
    // A missing or unreadable PNG gives an empty vector and leaves w and h untouched, so callers
    // test for empty before they use the size.
    if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return {};
    *w = image.width;
    *h = image.height;
    return rgba;
}

// Follows the whole file for one pixel. B is the length of a layer channel block: 2 bytes of
// compression type, one byte per pixel and a padding byte if the pixel count is odd, so 2 + 1 + 1
// = 4 here. The layer section is then 4 * 4 + 128 = 144 bytes and the layer info inside it 4 * 4 +
// 120 = 136.
TEST(PsdLayerSave, OnePixelFileIsByteExact) {
    TempFolder folder;
    OwnedBitmap64 source;
    ASSERT_TRUE(testdoc::MakeSolid(&source, 1, 1, 0x1000, 0x8000, 0xF000, 0x8000));
    OwnedBitmap32 eight;
    Expected8(source, &eight);
    const uint8_t b = eight.pixels[0], g = eight.pixels[1], r = eight.pixels[2], a = eight.pixels[3];
    const std::string path = folder / "one.psd";
    ASSERT_TRUE(SavePsdLayerFile(U16(path).c_str(), &source));

    std::vector<uint8_t> expected = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4,  // signature, version, channels
                                     0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3,               // height, width, depth, RGB
                                     0, 0, 0, 0, 0, 0, 0, 0,                           // colour data, resources
                                     0, 0, 0, 144, 0, 0, 0, 136, 0xFF, 0xFF,           // 4B + 128, 4B + 120, -1 layers
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 4,  // bounds, 4 channels
                                     0xFF, 0xFF, 0, 0, 0, 4, 0, 0, 0, 0, 0, 4,
                                     0, 1, 0, 0, 0, 4, 0, 2, 0, 0, 0, 4,
                                     '8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0x20, 0,
                                     0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 40};
    // Ten groups of four make up the 40 bytes announced at the end of the block above.
    for (int i = 0; i < 10; ++i)
        expected.insert(expected.end(), {0, 0, 0xFF, 0xFF});
    // The name takes 12 bytes: its length, five letters and zeros. With the empty mask's 4 bytes,
    // the 4-byte length before the ranges and their 40 bytes, this gives the 60 declared for the
    // extra data.
    expected.insert(expected.end(), {5, 'L', 'a', 'y', 'e', 'r', 0, 0, 0, 0, 0, 0});
    // Channel blocks of B = 4: raw, the byte, one byte of padding.
    for (uint8_t v : {a, r, g, b})
        expected.insert(expected.end(), {0, 0, v, 0});
    // Four zero bytes close the layer section, two more mark the merged image as raw, and its
    // planes follow as red, green, blue, alpha.
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, r, g, b, a});
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST(PsdLayerSave, TwoByTwoBlocksHaveNoPaddingAndTransparentColourStays) {
    TempFolder folder;
    OwnedBitmap64 source;
    ASSERT_TRUE(testdoc::MakePicture(&source, 2, 2, 3));
    source.pixels[3] = 0;  // the first pixel fully transparent
    OwnedBitmap32 eight;
    Expected8(source, &eight);
    const std::string path = folder / "two.psd";
    ASSERT_TRUE(SavePsdLayerFile(U16(path).c_str(), &source));
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const size_t n = 4, block = 6;
    // 162 bytes precede the channel blocks, and 6 more stand between the blocks and the merged
    // planes, which gives the fixed 168. Here the file has 168 + 4 * 6 + 4 * 4 = 208 bytes.
    ASSERT_EQ(bytes.size(), 168 + 4 * block + 4 * n);
    EXPECT_EQ(BE32(bytes, 34), 4 * block + 128);
    EXPECT_EQ(BE32(bytes, 38), 4 * block + 120);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(BE32(bytes, 44 + 20 + 6 * c), block);
    const int channelByte[4] = {3, 2, 1, 0};  // alpha, red, green, blue
    for (int c = 0; c < 4; ++c) {
        const size_t at = 162 + block * c;
        EXPECT_EQ(BE16(bytes, at), 0);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(bytes[at + 2 + i], eight.pixels[i * 4 + channelByte[c]]) << "channel " << c << " pixel " << i;
    }
    const int mergedByte[4] = {2, 1, 0, 3};  // red, green, blue, alpha
    for (int c = 0; c < 4; ++c)
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(bytes[168 + 4 * block + c * n + i], eight.pixels[i * 4 + mergedByte[c]]);
    // The transparent pixel keeps its colour in the layer and the merged image.
    EXPECT_EQ(bytes[162 + 2], 0);
    // Alpha is the fourth merged plane, so the first pixel's alpha lies 3 * 4 bytes into the
    // planes, at 204.
    EXPECT_EQ(bytes[168 + 4 * block + 3 * n], 0);
    EXPECT_EQ(bytes[162 + block + 2], eight.pixels[2]);
    // The converted pixel must not be black, or a writer that cleared the colour under zero alpha
    // would pass as well.
    EXPECT_NE(eight.pixels[0] | eight.pixels[1] | eight.pixels[2], 0);
}

TEST(PsdLayerSave, IndependentReaderSeesTheSamePixels) {
    TempFolder folder;
    OwnedBitmap64 source;
    ASSERT_TRUE(testdoc::MakePicture(&source, 7, 5, 11, /*translucent=*/true));  // odd count: padded blocks
    OwnedBitmap32 eight;
    Expected8(source, &eight);
    const std::string path = folder / "read back.psd";
    ASSERT_TRUE(SavePsdLayerFile(U16(path).c_str(), &source));

    // Image 0 is the merged image: taken as stored, without the reader's
    // removal of a white matte. Image 1 is the layer.
    const std::string quoted = "'" + path;
    for (const std::string& which : {std::string("-define psd:alpha-unblend=off ") + quoted + "[0]'",
                                     quoted + "[1]'"}) {
        SCOPED_TRACE(which);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> rgba =
            DecodePngRgba(testdoc::RunCapture("/usr/bin/convert " + which + " png:- 2>/dev/null"), &w, &h);
        ASSERT_FALSE(rgba.empty()) << "ImageMagick (/usr/bin/convert) did not read the file";
        ASSERT_EQ(w, 7u);
        ASSERT_EQ(h, 5u);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const uint8_t* want = eight.pixels + i * 4;
            // The decoded PNG starts with red and the bitmap with blue, so indexes 0 and 2 are
            // crossed in the colour check.
            const uint8_t* got = rgba.data() + i * 4;
            EXPECT_EQ(got[3], want[3]) << "pixel " << i;
            if (want[3]) {  // PNG need not keep the colour under alpha 0
                EXPECT_TRUE(got[0] == want[2] && got[1] == want[1] && got[2] == want[0]) << "pixel " << i;
            }
        }
    }
}

TEST(PsdLayerSave, SourceIsNotChangedByTheConversion) {
    TempFolder folder;
    OwnedBitmap64 source, before;
    ASSERT_TRUE(testdoc::MakePicture(&source, 33, 17, 5));
    // A separate copy is taken before saving, so a conversion done inside the source's own buffer
    // would be noticed.
    ASSERT_TRUE(before.CopyFrom(&source));
    CPSDLayerSave saver;
    ASSERT_TRUE(saver.SavePsdLayerFile(U16(folder / "x.psd").c_str(), &source));
    EXPECT_TRUE(testdoc::SamePixels(source, before));
}

TEST(PsdLayerSave, RefusalsCreateNoFile) {
    TempFolder folder;
    const std::string path = folder / "no.psd";
    PsdSaveError error = PsdSaveError::None;
    OwnedBitmap64 empty;
    EXPECT_FALSE(SavePsdLayerFile(U16(path).c_str(), &empty, &error));
    EXPECT_EQ(error, PsdSaveError::NoPixels);
    // Sides above 30000 give a file other readers refuse.
    for (auto [w, h] : {std::pair{30001u, 1u}, std::pair{1u, 30001u}}) {
        OwnedBitmap64 wide;
        ASSERT_TRUE(wide.Create(w, h));
        EXPECT_FALSE(SavePsdLayerFile(U16(path).c_str(), &wide, &error));
        EXPECT_EQ(error, PsdSaveError::TooLarge);
    }
    // Two faults at once, no pixels and no folder: only the refusal is required, not which of the
    // errors is reported.
    EXPECT_FALSE(SavePsdLayerFile(U16(folder / "missing/x.psd").c_str(), &empty, &error));
    OwnedBitmap64 one;
    ASSERT_TRUE(testdoc::MakeSolid(&one, 1, 1, 0, 0, 0));
    // With a valid picture the missing folder is the only fault left, so the error must name the
    // creation of the file.
    EXPECT_FALSE(SavePsdLayerFile(U16(folder / "missing/x.psd").c_str(), &one, &error));
    EXPECT_EQ(error, PsdSaveError::CannotCreate);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(PsdLayerSave, WriteErrorKeepsTheOldFileAndLeavesNoPartialOne) {
    TempFolder folder;
    const std::string path = folder / "old.psd";
    ASSERT_TRUE(testjpeg::WriteBytes(path, {'o', 'l', 'd'}));
    OwnedBitmap64 source;
    ASSERT_TRUE(testdoc::MakePicture(&source, 64, 64));

    // Files of this process may not grow past 4 KiB: the write fails half-way.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. While it is ignored,
    // the write returns an error that the saver can handle. The 64 x 64 picture needs about 32 KB,
    // so the limit is reached long before the end.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = saved;
    // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
    // limit, but could not undo a lowered hard limit.
    low.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    PsdSaveError error = PsdSaveError::None;
    const bool saved_ok = SavePsdLayerFile(U16(path).c_str(), &source, &error);
    // The limit and the signal handler are restored before the checks, since both apply to the
    // whole process and would affect whatever it writes later.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(error, PsdSaveError::WriteFailed);
    // The old contents survive only if the saver does not write into the target before the new
    // file is complete.
    EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>({'o', 'l', 'd'}));
    int files = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++files;
    EXPECT_EQ(files, 1) << "the temporary file is removed";
}

// The suffix is appended to the whole name, so the original extension stays, and an empty path
// yields just the suffix.
TEST(PsdLayerSave, ExchangeResultName) {
    EXPECT_EQ(PsdExchangePath(u"/tmp/in.tif"), u"/tmp/in.tif.24bit.psd");
    EXPECT_EQ(PsdExchangePath(u""), u".24bit.psd");
}

}  // namespace

}  // namespace psd_layer_save_test
