// The command line's page modes and the exchange files: the transfer
// functions, reading (and deleting) valid files, leaving anything else, and the
// writer read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Text.h"
#include "shell/ExchangeFile.h"
#include "shell/support/ExchangeFiles.h"
#include "support/TempFolder.h"

namespace {

using shelltest::ExchangeBytes;
using shelltest::RampSample;

// In these rows "i" and a digit give that digit plus one as the page mode: i0 gives 1, i3 gives 4
// and i4 gives 5. With i7 or a bare "i" both the return value and the mode are 0, and the path
// given beside i7 is dropped.
TEST(CommandLineMode, ModesPathsAndTheAlbum) {
    // One slash and 511 letters make 512 characters. The last two rows use it without and with the
    // slash, so they stand on either side of the length limit.
    const std::u16string longPath = u"/" + std::u16string(511, u'p');
    struct Case {
        std::vector<std::u16string> args;
        int32_t noAlbum;
        int32_t mode;
        std::u16string path;
        bool refused;
    } cases[] = {
        {{}, 0, 0, u"", false},
        {{u"i0", u"/host dir/pic.tmp"}, 1, 1, u"/host dir/pic.tmp", false},
        {{u"i0 \"/host dir/pic.tmp\""}, 1, 1, u"/host dir/pic.tmp", false},  // one text, quoted
        {{u"i4", u"\"/q/a b\"tail"}, 1, 5, u"/q/a b", false},
        {{u"i3"}, 1, 4, u"", false},
        {{u"i7", u"/x"}, 0, 0, u"", false},
        {{u"i"}, 0, 0, u"", false},
        {{u"\"x"}, 1, 10, u"", false},
        {{u"abc"}, 1, 0, u"", false},
        {{u"i0", longPath.substr(1)}, 1, 1, longPath.substr(1), false},  // 511 characters
        {{u"i0", longPath}, 1, 1, u"", true},                            // 512: refused, not cut
    };
    for (const Case& c : cases) {
        // A fresh result for each row, so a field the parser leaves alone shows its default and
        // not the previous row's value.
        CommandLine line;
        // The first row has no arguments, so args[0] may be read only after the empty check.
        const std::string what = c.args.empty() ? "(none)" : plat::ToUtf8(c.args[0]);
        EXPECT_EQ(ParseCommandLineMode(c.args, line), c.noAlbum) << what;
        EXPECT_EQ(line.pageMode, c.mode) << what;
        EXPECT_EQ(line.exchangePath, c.path) << what;
        EXPECT_EQ(line.pathRefused, c.refused) << what;
    }
}

TEST(TransferFunctions, EndsAndTheLinearBranch) {
    // 2650 is the last 16-bit code on the straight part of the sRGB curve: 2650 / 65535 = 0.04044,
    // just under the 0.04045 limit, and 2650 / 12.92 rounds to 205. As a linear input the same
    // number lies on the power part and gives 14559.
    struct Case {
        uint16_t in, toLinear, toSrgb;
    } cases[] = {{0, 0, 0}, {65535, 65535, 65535}, {2650, 205, 14559}, {32768, 14027, 48191}};
    for (const Case& c : cases) {
        EXPECT_EQ(SrgbToLinear16(c.in), c.toLinear) << c.in;
        EXPECT_EQ(LinearToSrgb16(c.in), c.toSrgb) << c.in;
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder object
// and the fixed file names below don't collide between tests.
class ExchangeFileTest : public ::testing::Test {
protected:
    // The default name holds a space, so the tests that use it also pass such a path to the
    // reader. The check is an EXPECT because ASSERT can't be used in a function that returns a
    // value; the path comes back even when the write failed.
    std::u16string Write(const std::vector<uint8_t>& bytes, const std::string& name = "host exchange.tmp") {
        const std::u16string path = plat::FromUtf8(folder.File(name));
        EXPECT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size()));
        return path;
    }
    TempFolder folder;
};

TEST_F(ExchangeFileTest, ARampReadsInTheWorkingSpaceAndTheFileGoes) {
    for (uint8_t channels : {3, 4}) {
        const std::u16string path = Write(ExchangeBytes(4, 3, channels));
        OwnedBitmap64 picture;
        // A failed read must stop the test here, since the loops below go through the picture's
        // rows.
        ASSERT_EQ(ReadExchangeFile(path.c_str(), &picture), ExchangeRead::kRead) << int(channels);
        // A successful read deletes its file, so the second pass writes the same name anew.
        EXPECT_FALSE(plat::FileExists(path));
        ASSERT_EQ(picture.width, 4u);
        ASSERT_EQ(picture.height, 3u);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint16_t* p = picture.Row(y) + 4 * x;
                // A file of three channels carries no alpha, so the reader fills in 65535, fully
                // opaque. With four channels alpha skips the colour conversion and must match
                // exactly.
                EXPECT_EQ(p[3], channels == 4 ? RampSample(x, y, 3) : 65535);
                // Back to exchange colours: the ramp again, within the rounding of the dark end.
                uint16_t rgba[4];
                WorkingToExchangePixel(p, rgba);
                // Near black one linear step spans about 13 sRGB steps (the slope there is 12.92),
                // so a tolerance of 40 allows for about three steps of rounding.
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(rgba[c], RampSample(x, y, c), 40) << x << "," << y << " channel " << c;
            }
    }
}

TEST_F(ExchangeFileTest, OnePixelPinsTheMix) {
    // Zero rows leave just the 9-byte header; the loop then appends one pixel as three
    // little-endian values, 15 bytes in all.
    std::vector<uint8_t> bytes = ExchangeBytes(1, 1, 3, 0);
    for (uint16_t v : {60000, 30000, 1000})
        shelltest::PutLE(bytes, v, 2);
    const std::u16string path = Write(bytes);
    OwnedBitmap64 picture;
    ASSERT_EQ(ReadExchangeFile(path.c_str(), &picture), ExchangeRead::kRead);
    // The file stores red first and the picture blue first. On the sRGB curve 30000 is about 11600
    // linear, which green keeps. Red falls from about 53640 to 41665 and blue rises from about 77
    // to 551, so the numbers pin the mixing of channels as well as the curve.
    EXPECT_EQ(picture.pixels[0], 551);    // B
    EXPECT_EQ(picture.pixels[1], 11600);  // G
    EXPECT_EQ(picture.pixels[2], 41665);  // R
    EXPECT_EQ(picture.pixels[3], 65535);
}

// Only a file read whole as an exchange file goes: a photo named by mistake,
// a damaged file, a FIFO or a folder stays as it is, and the user is told why.
TEST_F(ExchangeFileTest, AnythingButAWholeExchangeFileIsLeftAsItIs) {
    // One byte too many and one too few must both fail: the size has to equal 9 + width x height x
    // channels x 2, here 81 bytes with three channels and 105 with four.
    std::vector<uint8_t> extra = ExchangeBytes(4, 3, 3);
    extra.push_back(0);
    std::vector<uint8_t> shortByOne = ExchangeBytes(4, 3, 4);
    shortByOne.pop_back();
    // The start of a JPEG photo: FF D8 FF E0 reads as a negative width.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
    using R = ExchangeRead;
    // The size is compared before the limit is reported: a width of 20001 gives kWrongSize when
    // the rows are missing and kTooLarge when they are there. At 20000 pixels of 8 bytes a row
    // takes 160000 bytes, and the whole picture 3.2 billion, more than a signed 32-bit count
    // holds.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ExchangeRead result;
    } cases[] = {
        {"a JPEG photo", jpeg, R::kNotExchange},
        {"empty", {}, R::kNotExchange},
        {"short header", {4, 0, 0, 0, 3, 0, 0}, R::kNotExchange},
        {"two channels", ExchangeBytes(4, 3, 2), R::kNotExchange},
        {"five channels", ExchangeBytes(4, 3, 5), R::kNotExchange},
        {"zero width", ExchangeBytes(0, 3, 3), R::kNotExchange},
        {"negative height", ExchangeBytes(4, -3, 3, 0), R::kNotExchange},
        {"too wide, cut short", ExchangeBytes(20001, 1, 3, 0), R::kWrongSize},
        {"too wide, whole", ExchangeBytes(20001, 1, 3), R::kTooLarge},
        {"rows past a buffer of 131072 bytes, cut short", ExchangeBytes(20000, 20000, 4, 1), R::kWrongSize},
        {"one byte short", shortByOne, R::kWrongSize},
        {"one byte extra", extra, R::kWrongSize},
        {"missing rows", ExchangeBytes(4, 3, 3, 2), R::kWrongSize},
    };
    for (const Case& c : cases) {
        // Each row reuses the name, which works because the refused file is still there to be
        // replaced by the next write.
        const std::u16string path = Write(c.bytes, "photo.jpg");
        OwnedBitmap64 picture;
        EXPECT_EQ(ReadExchangeFile(path.c_str(), &picture), c.result) << c.what;
        std::vector<uint8_t> after;
        EXPECT_TRUE(plat::ReadWholeFile(path, after)) << c.what;
        // Comparing the bytes catches a file that was cut or rewritten, which a check that it
        // exists would miss.
        EXPECT_EQ(after, c.bytes) << c.what;
        // A refused file leaves the caller's picture without pixels, so there is nothing to free
        // or show.
        EXPECT_EQ(picture.pixels, nullptr) << c.what;
        const std::u16string message = ExchangeReadMessage(c.result, path.c_str());
        EXPECT_NE(message.find(path), std::u16string::npos) << c.what;
        EXPECT_NE(message.find(u"left as it is"), std::u16string::npos) << c.what;
    }
    OwnedBitmap64 picture;
    EXPECT_EQ(ReadExchangeFile(plat::FromUtf8(folder.File("absent")).c_str(), &picture), R::kCannotOpen);

    // A FIFO would block the open for ever; a folder is no file either.
    const std::string fifo = folder.File("pipe.tmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadExchangeFile(plat::FromUtf8(fifo).c_str(), &picture), R::kNotAFile);
    struct stat st;
    // stat looks at the pipe without opening it, so this check can't block either.
    EXPECT_TRUE(::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    const std::u16string sub = plat::FromUtf8(folder.File("sub"));
    ASSERT_TRUE(plat::CreateDirectories(sub));
    EXPECT_EQ(ReadExchangeFile(sub.c_str(), &picture), R::kNotAFile);
    EXPECT_TRUE(plat::DirectoryExists(sub));
    // The folder's path is used here because the pipe's own name contains "pipe" and would satisfy
    // the search by itself.
    EXPECT_NE(ExchangeReadMessage(R::kNotAFile, sub.c_str()).find(u"pipe"), std::u16string::npos);
}

TEST_F(ExchangeFileTest, TheWriterGivesFourChannelsThatReadBack) {
    OwnedBitmap64 picture;
    // The path returned by Write is a temporary; it lives until the end of this statement, long
    // enough for the read.
    ASSERT_EQ(ReadExchangeFile(Write(ExchangeBytes(5, 2, 4)).c_str(), &picture), ExchangeRead::kRead);
    const std::u16string path = plat::FromUtf8(folder.File("back.tmp"));
    ASSERT_TRUE(WriteExchangeBytes(path.c_str(), &picture));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadWholeFile(path, bytes));
    // Header and samples: 9 + 5 x 2 pixels x 4 channels x 2 bytes = 89.
    ASSERT_EQ(bytes.size(), 9u + 5 * 2 * 4 * 2);
    // Bytes 0 and 4 are the low bytes of the 32-bit width and height, which is enough for values
    // this small; byte 8 is the channel count.
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[8], 4);
    for (uint32_t i = 0; i < 5 * 2; ++i)
        for (uint32_t c = 0; c < 4; ++c) {
            // Samples are stored low byte first. Pixel 7 is column 2 of row 1, and its alpha lies
            // at 9 + 56 + 6 = 71 and 72.
            const uint16_t v = uint16_t(bytes[9 + 8 * i + 2 * c] | (bytes[10 + 8 * i + 2 * c] << 8));
            EXPECT_NEAR(v, RampSample(i % 5, i / 5, c), c == 3 ? 0 : 40) << i << " channel " << c;
        }
}

}  // namespace
