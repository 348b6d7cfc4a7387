/*
 * Checks the byte streams that carry 64-bit pictures and 8-bit planes by writing to a memory file,
 * reading the bytes back and comparing. The lossy picture stream holds two 16-bit sides, a 32-bit
 * word per pixel and a flag byte, followed by a packed alpha plane when the flag is 1. The plane
 * stream holds the sides, a packed size and zlib data. Damaged input is made by editing a good
 * stream or by listing bytes, so the offsets used here depend on these layouts. Broken alpha data
 * in a lossy picture reads as opaque, while plane and lossless reads refuse damage and keep the
 * target's old contents.
 */
#include "imagecore/PixelStreams.h"

#include "imagecore/support/TestDocuments.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace pixel_streams_test {

namespace {

using Bytes = std::vector<uint8_t>;

// The write is checked with EXPECT because ASSERT returns without a value and so cannot be used in
// a function that returns one.
Bytes StreamOf(const Bitmap64& picture) {
    CRecordMemFile file;
    EXPECT_EQ(WritePixels64(&picture, &file), 1);
    return file.Bytes();
}

// Appends the value low byte first, as the streams store their sizes: 100000 (0x186A0) becomes A0
// 86 01 00.
void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b->push_back(uint8_t(v >> (8 * i)));
}

// Thirteen bytes are 4 for the sides, 2 * 4 for the words and 1 for the flag, which is 0 because
// both pixels are opaque. Read low byte first, the grey word is 0x80080200: 2048 in the top 12
// bits, then 512 and 512 in 10 bits each. The second word, 0x94A35304, splits into 2378, 212 and
// 772.
TEST(PixelStream, OpaqueTwoByOneIsThirteenBytes) {
    OwnedBitmap64 picture;
    ASSERT_TRUE(picture.Create(2, 1));
    const uint16_t pixels[8] = {0x8000, 0x8000, 0x8000, 0xFFFF, 0x1000, 0x8000, 0xF000, 0xFFFF};
    std::memcpy(picture.pixels, pixels, sizeof pixels);
    // Grey: Y = 32768 >> 4 with both chroma terms neutral (512).
    EXPECT_EQ(StreamOf(picture),
              Bytes({2, 0, 1, 0, 0x00, 0x02, 0x08, 0x80, 0x04, 0x53, 0xA3, 0x94, 0}));

    const Bytes bytes = StreamOf(picture);
    CRecordMemFile file(bytes.data(), bytes.size());
    OwnedBitmap64 back;
    ASSERT_EQ(ReadPixels64(&file, &back), 1);
    // Grey returns exactly, but the coloured pixel has lost precision: 4096 comes back as 4073,
    // 32768 as 32770 and 61440 as 61399.
    const uint16_t want[8] = {0x8000, 0x8000, 0x8000, 0xFFFF, 4073, 32770, 61399, 0xFFFF};
    EXPECT_EQ(std::memcmp(back.pixels, want, sizeof want), 0);
}

TEST(PixelStream, RoundTripKeepsAlphaAndStaysWithinPrecision) {
    OwnedBitmap64 picture, back;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 37, 23, 4, /*translucent=*/true));
    const Bytes bytes = StreamOf(picture);
    CRecordMemFile file(bytes.data(), bytes.size());
    ASSERT_EQ(ReadPixels64(&file, &back), 1);
    // The reader must stop right behind its own data, so that whatever follows in a file can be
    // read next.
    EXPECT_EQ(file.GetPosition(), int64_t(bytes.size()));
    const int difference = testdoc::MaxColourDifference(picture, back);
    // The lower bound matters too: a negative result would otherwise pass the precision check.
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, testdoc::kPixelStreamPrecision);
    for (uint64_t i = 0; i < 37 * 23; ++i) {
        // Alpha is stored as its high byte. 0x80FF comes back as 0x8000, but a high byte of 255
        // widens to 0xFFFF, so that an opaque pixel does not return as 0xFF00.
        const uint8_t a = uint8_t(picture.pixels[i * 4 + 3] >> 8);
        EXPECT_EQ(back.pixels[i * 4 + 3], a == 255 ? 0xFFFF : a << 8);
    }
}

TEST(PixelStream, EndOfFileOrDamagedAlphaReadsOpaque) {
    OwnedBitmap64 picture;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 4, 3, 2, true));
    Bytes bytes = StreamOf(picture);
    // Offset of the flag byte: 4 bytes of sides and 12 words of 4 bytes put it at 52. The flag
    // must be 1 here, or the cases below would not touch any alpha data.
    const size_t words = 4 + 4 * 12;
    ASSERT_EQ(bytes[words], 1);

    // Cut after the words: no flag byte at all.
    Bytes cut(bytes.begin(), bytes.begin() + words);
    // The alpha plane's zlib stream damaged (its check sum).
    Bytes damaged = bytes;
    damaged.back() ^= 0xFF;
    // A valid zlib stream of fewer bytes than the picture has pixels.
    Bytes shortPlane(bytes.begin(), bytes.begin() + words + 1);
    uint8_t packed[64];
    uLongf packedSize = sizeof packed;
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(compress(packed, &packedSize, five, 5), Z_OK);
    Put32(&shortPlane, uint32_t(packedSize));
    shortPlane.insert(shortPlane.end(), packed, packed + packedSize);

    // The colour words are complete in each of these streams, so the read succeeds and only the
    // alpha is replaced.
    for (const Bytes* stream : {&cut, &damaged, &shortPlane}) {
        CRecordMemFile file(stream->data(), stream->size());
        OwnedBitmap64 back;
        ASSERT_EQ(ReadPixels64(&file, &back), 1);
        for (uint64_t i = 0; i < 12; ++i)
            EXPECT_EQ(back.pixels[i * 4 + 3], 0xFFFF);
    }
}

TEST(PixelStream, RefusesWhatItCannotHold) {
    // Sides beyond the 16-bit fields: nothing written.
    OwnedBitmap64 wide;
    // 65536 is the first side that does not fit: in 16 bits it would wrap to 0.
    ASSERT_TRUE(wide.Create(65536, 1));
    CRecordMemFile out;
    EXPECT_EQ(WritePixels64(&wide, &out), 0);
    EXPECT_TRUE(out.Bytes().empty());

    // Sizes the bytes cannot back.
    Bytes claimsMuch = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    // Two by two pixels need 16 bytes of words, and only 9 follow the sides.
    Bytes shortRow = {2, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One pixel with a zero word and the flag set. The packed size added next claims 0x7FFFFFFF
    // bytes where 32 follow. Unlike a damaged alpha plane, this is refused outright instead of
    // read as opaque.
    Bytes hugeAlpha = {1, 0, 1, 0, 0, 0, 0, 0, 1};
    Put32(&hugeAlpha, 0x7FFFFFFF);
    hugeAlpha.resize(hugeAlpha.size() + 32);
    for (const Bytes* stream : {&claimsMuch, &shortRow, &hugeAlpha}) {
        CRecordMemFile file(stream->data(), stream->size());
        OwnedBitmap64 back;
        EXPECT_EQ(ReadPixels64(&file, &back), 0);
        EXPECT_FALSE(back.pixels);
    }
}

TEST(PixelStream, EmptyPictureRoundTrips) {
    OwnedBitmap64 empty, back;
    const Bytes bytes = StreamOf(empty);
    EXPECT_EQ(bytes, Bytes({0, 0, 0, 0, 0}));
    // The target starts with a picture, so the test shows that reading an empty stream releases
    // the old pixels and not merely that none were created.
    ASSERT_TRUE(testdoc::MakeSolid(&back, 2, 2, 1, 2, 3));
    CRecordMemFile file(bytes.data(), bytes.size());
    EXPECT_EQ(ReadPixels64(&file, &back), 1);
    EXPECT_FALSE(back.pixels);
}

TEST(PlaneStream, RoundTripEmptyPlaneAndFaults) {
    OwnedPlane8 plane, back;
    ASSERT_TRUE(plane.Create(9, 7));
    for (uint32_t i = 0; i < 63; ++i)
        plane.pixels[i] = uint8_t(i * 3);
    CRecordMemFile out;
    ASSERT_EQ(WritePlane8(&plane, &out), 1);
    Bytes bytes = out.Bytes();
    {
        CRecordMemFile in(bytes.data(), bytes.size());
        ASSERT_EQ(ReadPlane8(&in, &back), 1);
        ASSERT_EQ(back.width, 9u);
        EXPECT_EQ(std::memcmp(back.pixels, plane.pixels, 63), 0);
    }

    OwnedPlane8 none;
    CRecordMemFile emptyOut;
    ASSERT_EQ(WritePlane8(&none, &emptyOut), 1);
    // An empty plane is its two zero sides alone, without a packed size.
    EXPECT_EQ(emptyOut.Bytes(), Bytes({0, 0, 0, 0}));
    {
        CRecordMemFile in(emptyOut.Bytes().data(), 4);
        ASSERT_EQ(ReadPlane8(&in, &back), 1);
        EXPECT_FALSE(back.pixels) << "a 0 side empties the plane";
    }

    // Every fault leaves the plane as it was.
    ASSERT_TRUE(back.Create(2, 2));
    std::memset(back.pixels, 7, 4);
    Bytes damaged = bytes;
    // Bytes 0 to 3 are the sides, 4 to 7 the packed size and 8 and 9 the zlib header, so byte 10
    // is the first of the compressed data.
    damaged[10] ^= 0x55;
    Bytes truncated(bytes.begin(), bytes.end() - 1);
    Bytes zeroSize = {9, 0, 7, 0, 0, 0, 0, 0};
    // Here the 100000 packed bytes are really present, 8 + 100000 in total, so the refusal has to
    // come from the size being absurd for 63 pixels and not from the end of the file.
    Bytes oversized = {9, 0, 7, 0};
    Put32(&oversized, 100000);
    oversized.resize(100008);
    Bytes tooFew = {9, 0, 7, 0};
    uint8_t packed[128];
    uLongf packedSize = sizeof packed;
    ASSERT_EQ(compress(packed, &packedSize, plane.pixels, 62), Z_OK);  // one byte short
    Put32(&tooFew, uint32_t(packedSize));
    tooFew.insert(tooFew.end(), packed, packed + packedSize);
    Bytes tooMany = bytes;  // 9 bytes wanted, the stream holds 63
    // The low bytes of width and height turn 9 x 7 into 3 x 3.
    tooMany[0] = 3;
    tooMany[2] = 3;
    for (const Bytes* stream : {&damaged, &truncated, &zeroSize, &oversized, &tooFew, &tooMany}) {
        CRecordMemFile in(stream->data(), stream->size());
        EXPECT_EQ(ReadPlane8(&in, &back), 0);
        ASSERT_TRUE(back.pixels);
        EXPECT_EQ(back.width, 2u);
        EXPECT_EQ(back.pixels[3], 7);
    }

    OwnedPlane8 wide;
    ASSERT_TRUE(wide.Create(70000, 1));
    CRecordMemFile refused;
    EXPECT_EQ(WritePlane8(&wide, &refused), 0);
    EXPECT_TRUE(refused.Bytes().empty());
}

// Deflate packs at most about 1030 to 1, so these 12,000,000 zero bytes shrink to roughly 12 KB. A
// stricter limit on the ratio would refuse a valid plane.
TEST(PlaneStream, LargeUniformPlaneStaysWithinTheInflationBound) {
    // The best deflate can do: the reader's bound on the size must admit it.
    OwnedPlane8 plane, back;
    ASSERT_TRUE(plane.Create(4000, 3000));
    std::memset(plane.pixels, 0, 4000 * 3000);
    CRecordMemFile out;
    ASSERT_EQ(WritePlane8(&plane, &out), 1);
    CRecordMemFile in(out.Bytes().data(), out.Bytes().size());
    ASSERT_EQ(ReadPlane8(&in, &back), 1);
    EXPECT_EQ(back.width, 4000u);
}

TEST(LosslessPixelStream, PictureComesBackExactly) {
    OwnedBitmap64 picture, back;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 131, 67, 8, /*translucent=*/true));
    CRecordMemFile out;
    ASSERT_EQ(WritePixels64Lossless(&picture, &out), 1);
    const Bytes bytes = out.Bytes();
    CRecordMemFile in(bytes.data(), bytes.size());
    ASSERT_EQ(ReadPixels64Lossless(&in, &back), 1);
    EXPECT_TRUE(testdoc::SamePixels(picture, back));
    EXPECT_EQ(in.GetPosition(), int64_t(bytes.size()));

    // Damage anywhere is refused and leaves the record as it was.
    Bytes truncated(bytes.begin(), bytes.end() - 3);
    Bytes damaged = bytes;
    damaged[bytes.size() / 2] ^= 0x21;
    // Byte 4 becomes 130, one less than the picture's width of 131; the compressed data stays
    // intact, so the size itself has to be checked.
    Bytes wrongSize = bytes;
    wrongSize[4] = 130;
    for (const Bytes* stream : {&truncated, &damaged, &wrongSize}) {
        CRecordMemFile file(stream->data(), stream->size());
        EXPECT_EQ(ReadPixels64Lossless(&file, &back), 0);
        EXPECT_TRUE(testdoc::SamePixels(picture, back));
    }
}

}  // namespace

}  // namespace pixel_streams_test
