/*
 * Checks the stream rules the codecs rely on, for a stream over memory and for one over a stdio
 * FILE. A memory stream either borrows the caller's block, which has a fixed size, or opens a
 * block of its own that grows as it is written. Most cases sit at the edges: the end of the data,
 * positions past it, streams not open, and who owns the memory or the FILE afterwards. Each test
 * builds its own stream, so their order doesn't matter.
 */
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxMemFile.h"
#include "CodecTestBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

TEST(CxMemFile, ReadCountsWholeItemsAndStopsAtTheEnd) {
    uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CxMemFile f(block, sizeof block);
    ASSERT_TRUE(f.Seek(4, 0));
    uint32_t items[10];
    EXPECT_EQ(f.Read(items, 4, 10), 1u);  // 6 bytes left: one whole item
    // The position moves to the end, 10, and not to 8: the two bytes of the incomplete item are
    // used up too.
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Read(items, 4, 1), 0u);
    EXPECT_EQ(f.Read(nullptr, 1, 1), 0u);
}

TEST(CxMemFile, SeekRules) {
    uint8_t block[8] = {};
    CxMemFile f(block, sizeof block);
    ASSERT_TRUE(f.Seek(3, 0));
    EXPECT_FALSE(f.Seek(-4, 1));  // negative: refused, position kept
    EXPECT_EQ(f.Tell(), 3);
    // Only 0, 1 and 2 are origins: start, current position and end.
    EXPECT_FALSE(f.Seek(0, 7));
    EXPECT_TRUE(f.Seek(-2, 2));
    EXPECT_EQ(f.Tell(), 6);
    // Position 13 of 8 is accepted, and a read there gives nothing. Being past the end counts as
    // an error, while an empty stream at its end, as tested below, reports Eof without one.
    EXPECT_TRUE(f.Seek(5, 2));  // past the end
    uint8_t b;
    EXPECT_EQ(f.Read(&b, 1, 1), 0u);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Error(), 1);
}

TEST(CxMemFile, GetCAtTheEndDoesNotMove) {
    uint8_t block[2] = {0x41, 0xFF};
    CxMemFile f(block, sizeof block);
    EXPECT_EQ(f.GetC(), 0x41);
    // The byte 0xFF has to come back as 255; sign-extended it would be -1 and look like the end.
    EXPECT_EQ(f.GetC(), 0xFF);
    EXPECT_EQ(f.GetC(), -1);
    EXPECT_EQ(f.Tell(), 2);
}

TEST(CxMemFile, OpenedEmptyAndClosed) {
    CxMemFile f;
    EXPECT_EQ(f.Size(), -1);  // nothing open yet
    EXPECT_FALSE(f.PutC(1));
    ASSERT_TRUE(f.Open());
    // A second Open is refused while a block is open. Size tells the states apart: 0 for open and
    // empty, -1 for not open.
    EXPECT_FALSE(f.Open());
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Error(), 0);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.Size(), -1);
    EXPECT_EQ(f.Write("x", 1, 1), 0u);
}

TEST(CxMemFile, GrowsInWholeSteps) {
    CxMemFile f;
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.PutC(7));
    EXPECT_EQ(f.Capacity(), 4096u);
    std::vector<uint8_t> chunk(4096, 0x5A);
    ASSERT_EQ(f.Write(chunk.data(), 1, chunk.size()), chunk.size());  // 4097 bytes in all
    EXPECT_EQ(f.Capacity(), 8192u);
    EXPECT_EQ(f.Size(), 4097);
    std::vector<uint8_t> big(10000, 1);
    // 14097 bytes don't fit in three steps of 4096 (12288), so the capacity becomes four, 16384.
    ASSERT_EQ(f.Write(big.data(), 100, 100), 100u);  // to 14097: one jump of whole steps
    EXPECT_EQ(f.Capacity(), 16384u);
    EXPECT_EQ(f.Size(), 14097);
}

TEST(CxMemFile, WriteAfterSeekPastTheEndZeroFillsTheGap) {
    CxMemFile f;
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.Write("ab", 1, 2), 2u);
    // The first gap lies within the 4096 bytes already allocated, while the second, up to 5000,
    // needs the block to grow. Both have to be zeroed, or stale memory would end up in the encoded
    // file.
    ASSERT_TRUE(f.Seek(3000, 0));
    ASSERT_EQ(f.Write("c", 1, 1), 1u);
    ASSERT_TRUE(f.Seek(5000, 0));
    ASSERT_TRUE(f.PutC('d'));
    ASSERT_EQ(f.Size(), 5001);
    const uint8_t* data = f.GetBuffer(false);
    EXPECT_EQ(data[0], 'a');
    EXPECT_EQ(data[3000], 'c');
    EXPECT_EQ(data[5000], 'd');
    for (int i = 2; i < 5000; ++i) {
        if (i != 3000) {
            ASSERT_EQ(data[i], 0) << "gap byte " << i;
        }
    }
}

TEST(CxMemFile, NeverGrowsACallersBlock) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        CxMemFile f(block, sizeof block);
        ASSERT_TRUE(f.Seek(6, 0));
        // The write is all or nothing: two of the four bytes would fit, yet none is stored and the
        // position stays.
        EXPECT_EQ(f.Write("wxyz", 1, 4), 0u);  // would need a reallocation of someone else's memory
        EXPECT_EQ(f.Tell(), 6);
        EXPECT_EQ(f.Write("wx", 1, 2), 2u);   // in place is fine
        ASSERT_TRUE(f.Seek(0, 2));
        EXPECT_FALSE(f.PutC('!'));
        EXPECT_EQ(f.Size(), 8);
    }
    // Read after the stream is gone: its writes went straight into the caller's array, and its
    // destructor left that array alone.
    EXPECT_EQ(block[5], 6);
    EXPECT_EQ(block[6], 'w');
    EXPECT_EQ(block[7], 'x');
}

TEST(CxMemFile, HandsItsBlockOver) {
    uint8_t* block = nullptr;
    {
        CxMemFile f;
        ASSERT_TRUE(f.Open());
        ASSERT_EQ(f.Write("data", 1, 4), 4u);
        // Passing true moves ownership to the caller, who must release the block with std::free.
        // With false, as in the gap test, the stream keeps it.
        block = f.GetBuffer(true);
    }
    EXPECT_EQ(std::memcmp(block, "data", 4), 0);  // still ours after the stream is gone
    std::free(block);
}

TEST(CxIOFile, MapsOntoTheStdioStream) {
    TempFolder dir;
    std::string path = dir.File("stream.bin");
    FILE* fp = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    {
        CxIOFile f(fp);
        EXPECT_EQ(f.Write("hello", 1, 5), 5u);
        EXPECT_TRUE(f.PutC('!'));
        EXPECT_TRUE(f.Flush());
        // C requires a flush or a seek between writing and reading the same stdio stream.
        ASSERT_TRUE(f.Seek(2, 0));
        EXPECT_EQ(f.Size(), 6);
        EXPECT_EQ(f.Tell(), 2);  // Size keeps the position
        EXPECT_EQ(f.GetC(), 'l');
        ASSERT_TRUE(f.Seek(0, 2));
        // The failed read has to come before the Eof check, because stdio sets its end flag only
        // when a read hits the end. The memory stream reports Eof from its position alone.
        EXPECT_EQ(f.GetC(), -1);
        EXPECT_TRUE(f.Eof());
        EXPECT_EQ(f.Error(), 0);
        EXPECT_TRUE(f.Close());  // not ours: nothing closed
    }
    EXPECT_EQ(std::fseek(fp, 0, SEEK_SET), 0);  // still open
    char buf[6];
    EXPECT_EQ(std::fread(buf, 1, 6, fp), 6u);
    EXPECT_EQ(std::memcmp(buf, "hello!", 6), 0);
    std::fclose(fp);
}

// Without a FILE each call fails quietly instead of crashing. Close still succeeds, as there is
// nothing to close, and Tell gives 0 where Size gives -1.
TEST(CxIOFile, WithoutAStream) {
    CxIOFile f(nullptr);
    char b;
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.Read(&b, 1, 1), 0u);
    EXPECT_EQ(f.Write(&b, 1, 1), 0u);
    EXPECT_FALSE(f.Seek(0, 0));
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_EQ(f.Size(), -1);
    EXPECT_FALSE(f.Flush());
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Error(), -1);
    EXPECT_FALSE(f.PutC(1));
    EXPECT_EQ(f.GetC(), -1);
}

}  // namespace
