// The clipboard picture: the bitmap block reader over blocks made here (well
// formed and hostile), and the order of the sources: the store's blocks,
// then the desktop's PNG, then its BMP file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/ColourPipeline.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/support/TestPng.h"
#include "platform/ByteOrder.h"
#include "platform/Clipboard.h"
#include "ui/ClipboardPicture.h"
#include "ui/resources/StringTable.h"
#include "ui/support/DibBlocks.h"
#include "ui/support/FakeDesktopClipboard.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace clipboard_picture_test {

namespace {

using Bytes = std::vector<uint8_t>;
using testdib::DibShape;

// Alpha source for MakePicture that ignores the position, for tests where alpha is not the point.
uint8_t Opaque(uint32_t, uint32_t) { return 255; }

// Every pixel of `got` equals `want`, alpha replaced by `alpha` unless negative.
::testing::AssertionResult SamePicture(const Bitmap32& got, const Bitmap32& want, int alpha) {
    // The size and the pixel pointer are checked first because the loop below indexes `got` by the
    // dimensions of `want`.
    if (got.width != want.width || got.height != want.height || !got.pixels)
        return ::testing::AssertionFailure() << "size " << got.width << " x " << got.height;
    for (uint32_t i = 0; i < want.width * want.height; ++i)
        for (int c = 0; c < 4; ++c) {
            // Byte 3 of a pixel is its alpha. With `alpha` 255, a source alpha of 9 must read back
            // as 255; with -1 it must read back as 9. The three colour bytes are compared as they
            // are in both cases.
            const int w = c == 3 && alpha >= 0 ? alpha : want.pixels[i * 4 + c];
            if (got.pixels[i * 4 + c] != w)
                return ::testing::AssertionFailure() << "pixel " << i << " byte " << c << ": "
                                                     << int(got.pixels[i * 4 + c]) << " instead of " << w;
        }
    return ::testing::AssertionSuccess();
}

TEST(ClipboardDib, ReadsWellFormedBlocksUpright) {
    OwnedBitmap32 rgb32, mixed, zeroAlpha, lateAlpha, wide1;
    // These alphas run from 9 (x 0, y 0) to 136 (x 2, y 1), so none is 0 or 255. A case that
    // expects 255 therefore fails if the picture's own alpha leaks through.
    ASSERT_TRUE(testdib::MakePicture(&rgb32, 3, 2, [](uint32_t x, uint32_t y) { return uint8_t(x * 60 + y * 7 + 9); }));
    // Only the middle column has alpha 128, the others 0, so the block holds two different alphas.
    ASSERT_TRUE(testdib::MakePicture(&mixed, 3, 2, [](uint32_t x, uint32_t) { return uint8_t(x == 1 ? 128 : 0); }));
    // With every alpha 0 the channel counts as unused: the plain 32-bit case expects an opaque
    // picture, not an invisible one.
    ASSERT_TRUE(testdib::MakePicture(&zeroAlpha, 3, 2, [](uint32_t, uint32_t) { return uint8_t(0); }));
    // Alike but for the last pixel stored (top right, bottom-up).
    ASSERT_TRUE(testdib::MakePicture(&lateAlpha, 3, 2, [](uint32_t x, uint32_t y) { return uint8_t(x == 2 && y == 0 ? 7 : 0); }));
    // One 24-bit pixel takes 3 bytes and its row is padded to 4, so a reader that forgets the
    // padding goes wrong from the second row on.
    ASSERT_TRUE(testdib::MakePicture(&wide1, 1, 3, Opaque));

    DibShape bottomUp24;
    DibShape topDown24;
    topDown24.topDown = true;
    DibShape plain32;
    plain32.bits = 32;
    DibShape fields32;  // masks after a 40-byte header, image size 0
    fields32.bits = 32;
    fields32.compression = 3;
    DibShape rgbxFields = fields32;  // the channels where other whole-byte masks put them
    rgbxFields.red = 0x000000FF, rgbxFields.blue = 0x00FF0000;
    // The 3 x 2 picture has rows of 9 bytes padded to 12, 24 in all. After a 40-byte header and
    // the gap of 10 they start at 50, which is also the block's 74 bytes less the image size of
    // 24.
    DibShape sized24;  // the image size puts the pixels at the block's end
    sized24.withImageSize = true;
    sized24.gap = 10;
    // The 20 trailing bytes make the image size rule start 20 bytes too late, so this shape is
    // read with kDibPixelsAfterHeader instead.
    DibShape v5;  // masks inside the header, then a colour profile behind the pixels
    v5.bits = 32;
    v5.headerSize = 124;
    v5.compression = 3;
    v5.withImageSize = true;
    v5.trailing = 20;
    // Without trailing bytes the pixels end the block again, so the image size rule holds for this
    // shape.
    DibShape v4TopDown = v5;
    v4TopDown.headerSize = 108;
    v4TopDown.topDown = true;
    v4TopDown.trailing = 0;

    struct Case {
        const char* name;
        const Bitmap32* picture;
        DibShape shape;
        int64_t offset;
        int alpha;  // expected alpha everywhere, or -1: the picture's own
    };
    // The alpha column carries the rule under test. Plain 32-bit blocks keep their alpha as soon
    // as one pixel differs, even the last one stored, while 24-bit blocks and blocks with masks
    // come out opaque. The V4 case shows the latter: it uses `mixed`, whose alphas differ, and
    // still expects 255.
    const Case cases[] = {
        {"24-bit 3 x 2 bottom-up", &rgb32, bottomUp24, kDibPixelsByImageSize, 255},
        {"24-bit of width 1", &wide1, bottomUp24, kDibPixelsByImageSize, 255},
        {"24-bit top-down", &rgb32, topDown24, kDibPixelsByImageSize, 255},
        {"32-bit plain, alphas all 0", &zeroAlpha, plain32, kDibPixelsByImageSize, 255},
        {"32-bit plain, alphas differ", &mixed, plain32, kDibPixelsByImageSize, -1},
        {"32-bit plain, only the last alpha differs", &lateAlpha, plain32, kDibPixelsByImageSize, -1},
        {"32-bit masks after a short header", &rgb32, fields32, kDibPixelsByImageSize, 255},
        {"32-bit whole-byte masks in another order", &rgb32, rgbxFields, kDibPixelsByImageSize, 255},
        {"image size with a gap before the pixels", &rgb32, sized24, kDibPixelsByImageSize, 255},
        {"V5 header, pixels right after it", &rgb32, v5, kDibPixelsAfterHeader, 255},
        {"V4 header top-down, image size rule", &mixed, v4TopDown, kDibPixelsByImageSize, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes block = testdib::MakeDib(*c.picture, c.shape);
        OwnedBitmap32 out;
        // An assertion, because the comparison after it needs a picture; a failure here ends the
        // whole test, and the trace names the case.
        ASSERT_EQ(ParseClipboardDib(block.data(), block.size(), c.offset, &out), DibRead::kPicture);
        EXPECT_TRUE(SamePicture(out, *c.picture, c.alpha));
    }
}

TEST(ClipboardDib, StartsAtTheOffsetGivenAndTakesBmpFiles) {
    OwnedBitmap32 picture;
    ASSERT_TRUE(testdib::MakePicture(&picture, 5, 3, Opaque));
    DibShape gap;
    gap.gap = 6;
    const Bytes block = testdib::MakeDib(picture, gap);
    OwnedBitmap32 out;
    // 46 is the 40-byte header plus the gap of 6, the first byte of the pixels.
    EXPECT_EQ(ParseClipboardDib(block.data(), block.size(), 46, &out), DibRead::kPicture);
    EXPECT_TRUE(SamePicture(out, picture, 255));
    // Inside the header, or past the block.
    EXPECT_EQ(ParseClipboardDib(block.data(), block.size(), 39, &out), DibRead::kNothing);
    // `out` still held the picture of the read above, so this also checks that a refused read
    // leaves no old pixels behind.
    EXPECT_FALSE(out.pixels);
    EXPECT_EQ(ParseClipboardDib(block.data(), block.size(), int64_t(block.size()) + 1, &out), DibRead::kNothing);

    DibShape fields;
    fields.bits = 32;
    fields.compression = 3;
    fields.gap = 2;
    // Both shapes have a gap before the pixels, so the reader has to follow the pixel offset
    // stored in the file header; the second also has masks between the header and the gap.
    for (const DibShape& shape : {gap, fields}) {
        const Bytes file = testdib::MakeBmpFile(picture, shape);
        EXPECT_EQ(ParseBmpFileDib(file.data(), file.size(), &out), DibRead::kPicture);
        EXPECT_TRUE(SamePicture(out, picture, 255));
    }
    Bytes notBmp = testdib::MakeBmpFile(picture, gap);
    // Spoils the second letter of the "BM" signature and leaves the rest of the file intact.
    notBmp[1] = 'X';
    EXPECT_EQ(ParseBmpFileDib(notBmp.data(), notBmp.size(), &out), DibRead::kNothing);
    Bytes offsetInFileHeader = testdib::MakeBmpFile(picture, gap);
    // Bytes 10 to 13 of a BMP file hold the pixel offset. An offset of 10 lies inside the 14-byte
    // file header, so counted from the bitmap header it would be -4.
    plat::PutLE32(offsetInFileHeader.data() + 10, 10);
    EXPECT_EQ(ParseBmpFileDib(offsetInFileHeader.data(), offsetInFileHeader.size(), &out), DibRead::kNothing);
}

TEST(ClipboardDib, RefusesOtherDepthsAndMasks) {
    OwnedBitmap32 picture;
    ASSERT_TRUE(testdib::MakePicture(&picture, 4, 2, Opaque));
    for (uint16_t bits : {1, 8, 16}) {
        DibShape shape;
        shape.bits = 24;
        Bytes block = testdib::MakeDib(picture, shape);
        // The depth field is at byte 14 of the header. It is patched after a 24-bit block is
        // built, so the rows have more than enough bytes for the smaller depth and only the depth
        // can cause the refusal.
        plat::PutLE16(block.data() + 14, bits);
        OwnedBitmap32 out;
        EXPECT_EQ(ParseClipboardDib(block.data(), block.size(), kDibPixelsByImageSize, &out), DibRead::kUnsupported)
            << bits;
    }
    DibShape fiveSixFive;
    fiveSixFive.bits = 32;
    fiveSixFive.compression = 3;
    // Masks of 5, 6 and 5 bits do not cover whole bytes, unlike the reordered masks that the
    // well-formed cases accept.
    fiveSixFive.red = 0xF800, fiveSixFive.green = 0x07E0, fiveSixFive.blue = 0x001F;
    const Bytes block = testdib::MakeDib(picture, fiveSixFive);
    OwnedBitmap32 out;
    EXPECT_EQ(ParseClipboardDib(block.data(), block.size(), kDibPixelsByImageSize, &out), DibRead::kUnsupported);

    // Compressed rows are not raw rows: run lengths, JPEG, PNG; masks only with 32 bits.
    const struct {
        uint16_t bits;
        uint32_t compression;
    } compressed[] = {{24, 1}, {24, 2}, {24, 3}, {24, 4}, {24, 5}, {32, 1}, {32, 2}, {32, 4}, {32, 5}, {32, 6}};
    // The compression field is at byte 16 and is patched into an otherwise readable block. The
    // pair of 32 bits and compression 3 is missing from the list because that one is accepted.
    for (const auto& c : compressed) {
        DibShape shape;
        shape.bits = c.bits;
        Bytes bytes = testdib::MakeDib(picture, shape);
        plat::PutLE32(bytes.data() + 16, c.compression);
        OwnedBitmap32 refused;
        EXPECT_EQ(ParseClipboardDib(bytes.data(), bytes.size(), kDibPixelsByImageSize, &refused),
                  DibRead::kUnsupported) << c.bits << " bits, compression " << c.compression;
        EXPECT_FALSE(refused.pixels);
    }
}

// A block that ends right after the last pixel's bytes is read to its end and
// no further (the sanitizer build sees any byte past it).
TEST(ClipboardDib, ReadsNothingPastTheBlock) {
    for (bool asFile : {false, true}) {
        const Bytes bytes = testdib::OnePixelWithoutPadding(asFile);
        // An array of exactly the block's size, since a vector may own spare capacity in which a
        // read past the end would go unnoticed.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        OwnedBitmap32 out;
        const DibRead read = asFile ? ParseBmpFileDib(exact.get(), bytes.size(), &out)
                                    : ParseClipboardDib(exact.get(), bytes.size(), kDibPixelsByImageSize, &out);
        ASSERT_EQ(read, DibRead::kPicture) << asFile;
        ASSERT_EQ(out.width, 1u);
        // The top byte is the alpha: FF is filled in by the reader, as a 24-bit pixel stores none.
        EXPECT_EQ(out.Row32(0)[0], 0xFFA06030u) << asFile;
    }
}

// Writes the reader's regressions when ORBISCA_WRITE_FUZZ_REGRESSIONS names
// tests/fuzz/regressions:
//   ORBISCA_WRITE_FUZZ_REGRESSIONS=$PWD/tests/fuzz/regressions build/plain/test_ui --gtest_filter='ClipboardDib.*'
TEST(ClipboardDib, RegressionsAreTheGeneratedFiles) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_REGRESSIONS");
    // Without the variable the files are looked up in the source tree, so an ordinary run compares
    // the stored files with what the generator makes now.
    const std::string folder = (root && *root ? std::string(root) : std::string(ORBISCA_SOURCE_DIR) +
                                "/tests/fuzz/regressions") + "/ClipboardDib/";
    for (bool asFile : {false, true}) {
        const std::string path = folder + (asFile ? "one-pixel-24-bit-unpadded.bmp" : "one-pixel-24-bit-unpadded.dib");
        const Bytes want = testdib::OnePixelWithoutPadding(asFile);
        // Files are written only when the variable is set and not empty; the comparison below then
        // reads back what was just written.
        if (root && *root) {
            std::filesystem::create_directories(folder);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(want.data()), std::streamsize(want.size()));
        }
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as no bytes and fails here too, because the wanted
        // block is not empty.
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), want) << path;
    }
}

TEST(ClipboardDib, MalformedBlocksGiveNothing) {
    OwnedBitmap32 picture;
    ASSERT_TRUE(testdib::MakePicture(&picture, 4, 3, Opaque));
    // Rows of 4 x 3 = 12 bytes need no padding, so three of them after the 40-byte header make 76
    // bytes. The spoiled sizes below are measured against that.
    const Bytes good = testdib::MakeDib(picture, DibShape{});
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    // The image size cases work out as follows. 77 is more than the block holds; 76 - 20 = 56
    // would start the pixels at byte 20, inside the header; 8 is less than the 36 bytes the rows
    // need. Dropping four bytes leaves 72, which cuts the last stored row.
    const Case cases[] = {
        {"header size 12", [](Bytes& b) { plat::PutLE32(b.data(), 12); }},
        {"header size 39", [](Bytes& b) { plat::PutLE32(b.data(), 39); }},
        {"header past the block", [](Bytes& b) { plat::PutLE32(b.data(), uint32_t(b.size() + 1)); }},
        {"width 0", [](Bytes& b) { plat::PutLE32(b.data() + 4, 0); }},
        {"height 0", [](Bytes& b) { plat::PutLE32(b.data() + 8, 0); }},
        {"width INT32_MIN", [](Bytes& b) { plat::PutLE32(b.data() + 4, 0x80000000u); }},
        {"height INT32_MIN", [](Bytes& b) { plat::PutLE32(b.data() + 8, 0x80000000u); }},
        {"20001 wide", [](Bytes& b) { plat::PutLE32(b.data() + 4, 20001); }},
        {"20001 high, top-down", [](Bytes& b) { plat::PutLE32(b.data() + 8, uint32_t(-20001)); }},
        {"huge both ways", [](Bytes& b) {
             // Neither side is above 20000, yet the rows would need 20000 x 3 x 20000 =
             // 1,200,000,000 bytes, so the refusal has to come from comparing that product with
             // the block.
             plat::PutLE32(b.data() + 4, 20000);
             plat::PutLE32(b.data() + 8, 20000);
         }},
        {"rows past the block", [](Bytes& b) { b.pop_back(); b.pop_back(); b.pop_back(); b.pop_back(); }},
        {"image size larger than the block", [](Bytes& b) { plat::PutLE32(b.data() + 20, uint32_t(b.size() + 1)); }},
        {"image size reaching into the header", [](Bytes& b) { plat::PutLE32(b.data() + 20, uint32_t(b.size() - 20)); }},
        {"image size too small for the rows", [](Bytes& b) { plat::PutLE32(b.data() + 20, 8); }},
        {"block shorter than a header", [](Bytes& b) { b.resize(30); }},
        {"masks cut off", [](Bytes& b) {
             // Three masks of 4 bytes after the header end at 52, so a block of 48 bytes breaks
             // off inside the last mask.
             plat::PutLE16(b.data() + 14, 32);
             plat::PutLE32(b.data() + 16, 3);
             b.resize(48);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copy, so the faults do not add up.
        Bytes block = good;
        c.spoil(block);
        OwnedBitmap32 out;
        EXPECT_EQ(ParseClipboardDib(block.data(), block.size(), kDibPixelsByImageSize, &out), DibRead::kNothing);
        EXPECT_FALSE(out.pixels);
    }
    OwnedBitmap32 out;
    EXPECT_EQ(ParseClipboardDib(nullptr, 0, kDibPixelsByImageSize, &out), DibRead::kNothing);
}

// --- the sources ---

// An RGBA PNG of w x h whose alpha runs along the row.
Bytes PngWithAlpha(uint32_t w, uint32_t h) {
    testpng::Fixture f;
    f.width = w;
    f.height = h;
    f.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    // Alpha goes from 0 in the first column to 255 in the last; for a width of 9, column 4 gets 4
    // x 255 / 8 = 127. The width must be at least 2, or the division is by zero.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            f.rows.insert(f.rows.end(), {uint8_t(x * 20), uint8_t(y * 30), 200, uint8_t(x * 255 / (w - 1))});
    return testpng::Write(f);
}

// The clipboard store outlives a single test, so it is emptied before and after each one. The
// desktop's side is a fake whose `offers` map a type name to its bytes and whose `reads` show
// whether it was asked; message boxes are recorded so that a test can count them.
class ClipboardPictureSources : public ::testing::Test {
protected:
    void SetUp() override { plat::EmptyClipboard(); }
    void TearDown() override { plat::EmptyClipboard(); }
    // A failed assertion leaves only this helper, and the calling test goes on.
    void PutStore(uint32_t format, const Bytes& block) {
        ASSERT_TRUE(plat::SetClipboardData(format, block.data(), block.size()));
    }
    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    Bytes Block(uint32_t w, uint32_t h, DibShape shape = {}) {
        OwnedBitmap32 picture;
        EXPECT_TRUE(testdib::MakePicture(&picture, w, h, Opaque));
        return testdib::MakeDib(picture, shape);
    }

    uitest::CScriptedMessageBoxes boxes;
    uitest::CFakeDesktopClipboard desktop;
    // Shared by all pastes of one test, so the tests use pictures of different sizes to tell a new
    // result from the last one.
    OwnedBitmap64 target;
};

TEST_F(ClipboardPictureSources, AStoreBlockComesFirstAndAnUnusableOneEndsTheRead) {
    // The 7 x 7 PNG is a decoy: its size would show up in `target` if the desktop were preferred
    // to the store's 5 x 4 block.
    desktop.offers["image/png"] = PngWithAlpha(7, 7);
    PutStore(plat::CF_DIBV5, Block(5, 4, DibShape{32, 124, 3}));
    EXPECT_TRUE(HasClipboardPicture());
    ASSERT_EQ(PasteImageFromClipboard(&target), 1);
    EXPECT_EQ(target.width, 5u);
    EXPECT_EQ(target.height, 4u);
    EXPECT_TRUE(desktop.reads.empty());

    // An unusable CF_DIB: neither CF_DIBV5 nor the desktop is consulted.
    Bytes broken = Block(3, 3);
    // Width 0 makes the block malformed, not unsupported, which is why no message is expected
    // below.
    plat::PutLE32(broken.data() + 4, 0);
    PutStore(plat::CF_DIB, broken);
    EXPECT_EQ(PasteImageFromClipboard(&target), 0);
    EXPECT_TRUE(desktop.reads.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ClipboardPictureSources, AnotherDepthShowsTheMessageOnce) {
    Bytes eight = Block(4, 2);
    // Only the depth field changes, so the reader reports an unsupported block, the one outcome
    // that is shown to the user.
    plat::PutLE16(eight.data() + 14, 8);
    PutStore(plat::CF_DIB, eight);
    EXPECT_EQ(PasteImageFromClipboard(&target), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The lookup may give null, and a string must not be built from that; the empty string stands
    // in for it.
    const char16_t* text = LookupText(u"unsupportunPatternpaste");
    EXPECT_EQ(boxes.boxes[0].text, std::u16string(text ? text : u""));
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
}

TEST_F(ClipboardPictureSources, TheDesktopsPngComesBeforeItsBmpAndKeepsItsAlpha) {
    EXPECT_FALSE(HasClipboardPicture());
    EXPECT_EQ(PasteImageFromClipboard(&target), 0);
    desktop.offers["text/plain"] = {'h', 'i'};
    EXPECT_FALSE(HasClipboardPicture());

    OwnedBitmap32 picture;
    ASSERT_TRUE(testdib::MakePicture(&picture, 6, 2, Opaque));
    DibShape gap;
    // A reader that took the pixels right after the header would be 12 bytes off, which is four
    // 24-bit pixels.
    gap.gap = 12;
    desktop.offers["image/bmp"] = testdib::MakeBmpFile(picture, gap);
    EXPECT_TRUE(HasClipboardPicture());
    ASSERT_EQ(PasteImageFromClipboard(&target), 1);
    EXPECT_EQ(target.width, 6u);
    // The BMP's pixels, past the gap after its header.
    OwnedBitmap64 expected;
    // The paste delivers 16-bit working pixels, so the expected ones are made by converting the
    // same picture. 6 x 2 pixels of 4 channels give the 48 values compared.
    ASSERT_TRUE(expected.Create(6, 2));
    ASSERT_TRUE(SrgbToWorking(&picture, &expected));
    EXPECT_EQ(std::vector<uint16_t>(target.pixels, target.pixels + 48),
              std::vector<uint16_t>(expected.pixels, expected.pixels + 48));

    desktop.offers["image/png"] = PngWithAlpha(9, 4);
    ASSERT_EQ(PasteImageFromClipboard(&target), 1);
    EXPECT_EQ(target.width, 9u);
    EXPECT_EQ(target.height, 4u);
    EXPECT_EQ(target.pixels[3], 0);            // first column fully transparent
    // Column 8 is the last of 9; its alpha is the fourth value of that pixel, hence 8 * 4 + 3.
    EXPECT_EQ(target.pixels[8 * 4 + 3], 0xFFFF);  // last one opaque
    // The middle column has to lie strictly between the ends, which shows that partial alpha
    // survives without fixing its exact 16-bit value.
    EXPECT_GT(target.pixels[4 * 4 + 3], 0);
    EXPECT_LT(target.pixels[4 * 4 + 3], 0xFFFF);

    // A PNG that does not decode leaves the BMP.
    desktop.offers["image/png"] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    // The target was 9 wide after the PNG, so a width of 6 proves that the BMP was read again. The
    // broken PNG is passed over without a message.
    ASSERT_EQ(PasteImageFromClipboard(&target), 1);
    EXPECT_EQ(target.width, 6u);
    EXPECT_TRUE(boxes.boxes.empty());
}

// Writes the seed corpus of the bitmap reader's harness when
// ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_ui --gtest_filter='FuzzSeeds.*'
TEST(FuzzSeeds, ClipboardDib) {
    // Skips in ordinary runs: this test makes files and checks nothing about the reader.
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(root) + "/ClipboardDib";
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    OwnedBitmap32 picture;
    // Alphas from 0 to 202 that differ between pixels, so the plain 32-bit seed leads into the
    // branch that keeps alpha.
    ASSERT_TRUE(testdib::MakePicture(&picture, 5, 3, [](uint32_t x, uint32_t y) { return uint8_t(x * 50 + y); }));
    DibShape plain24, topDown32, fields, sized, v5;
    topDown32.bits = 32;
    topDown32.topDown = true;
    fields.bits = 32;
    fields.compression = 3;
    fields.red = 0x000000FF, fields.blue = 0x00FF0000;
    // This shape serves twice: as a bare block its pixels are found through the image size, as a
    // BMP file through the offset in the file header.
    sized.withImageSize = true;
    sized.gap = 6;
    v5.bits = 32;
    v5.headerSize = 124;
    v5.compression = 3;
    v5.withImageSize = true;
    v5.trailing = 16;
    write("plain24.dib", testdib::MakeDib(picture, plain24));
    write("topdown32-alpha.dib", testdib::MakeDib(picture, topDown32));
    write("masks-after-header.dib", testdib::MakeDib(picture, fields));
    write("image-size-gap.dib", testdib::MakeDib(picture, sized));
    write("v5-profile-behind.dib", testdib::MakeDib(picture, v5));
    write("gap.bmp", testdib::MakeBmpFile(picture, sized));
    write("masks.bmp", testdib::MakeBmpFile(picture, fields));
    Bytes eight = testdib::MakeDib(picture, plain24);
    // A seed for the refusal of other depths, beside the well-formed ones above.
    plat::PutLE16(eight.data() + 14, 8);
    write("eight-bits.dib", eight);
}

}  // namespace

}  // namespace clipboard_picture_test
