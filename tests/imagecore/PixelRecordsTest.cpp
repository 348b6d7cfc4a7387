/*
 * Pins down the memory rules of the pixel records: how Create sizes, aligns and recycles a block,
 * what a failed call leaves, and who owns the pixels after a copy. Create returns 1 with a
 * writable block or 0 with the record emptied, whereas a failed CopyFrom leaves its target
 * untouched. The tests compare raw, the block's own address, to see whether memory was reused, and
 * pixels, the aligned address inside it, for the contents. The later tests build on these records:
 * single channels taken out as planes, masks joined, and lists holding copies of their own. The
 * last one covers shortening text to a fixed buffer.
 */
#include "imagecore/PixelRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename R>
void ExpectAligned(const R& r) {
    ASSERT_NE(r.pixels, nullptr);
    auto raw = reinterpret_cast<uintptr_t>(r.raw);
    auto px = reinterpret_cast<uintptr_t>(r.pixels);
    EXPECT_EQ(px % 16, 0u);
    // The pixels start at the next 16-byte boundary after raw, never at raw itself: raw 0x1008 and
    // raw 0x1000 both give 0x1010. The block therefore needs up to 16 bytes more than the picture.
    EXPECT_EQ(px, (raw & ~uintptr_t(15)) + 16);
}

TEST(PixelRecords, CreateSizesAndZeroRule) {
    struct Case { uint32_t w, h, ew, eh; };
    // A side of 0 is raised to 1, each side by itself: 0 x 7 becomes 1 x 7, which is 28 bytes in a
    // Bitmap32 and 56 in a Bitmap64.
    for (Case c : {Case{0, 0, 1, 1}, Case{0, 7, 1, 7}, Case{3, 0, 3, 1}, Case{640, 480, 640, 480}}) {
        Bitmap32 b32;
        ASSERT_EQ(b32.Create(c.w, c.h), 1);
        EXPECT_EQ(b32.width, c.ew);
        EXPECT_EQ(b32.height, c.eh);
        EXPECT_EQ(b32.byteSize, c.ew * c.eh * 4);
        EXPECT_EQ(b32.pixelCount, c.ew * c.eh);
        ExpectAligned(b32);
        std::memset(b32.pixels, 0xAB, b32.byteSize);  // the whole byte size is writable
        ReleasePixels(&b32);

        Bitmap64 b64;
        ASSERT_EQ(b64.Create(c.w, c.h), 1);
        EXPECT_EQ(b64.byteSize, c.ew * c.eh * 8);
        EXPECT_EQ(b64.pixelCount, c.ew * c.eh);
        ExpectAligned(b64);
        std::memset(b64.pixels, 0xCD, b64.byteSize);
        ReleasePixels(&b64);
    }
}

TEST(PixelRecords, Plane16HasNoZeroRuleAndPlane8KeepsPixelCount) {
    Plane16 p16;
    ASSERT_EQ(p16.Create(0, 5), 1);
    EXPECT_EQ(p16.width, 0u);
    EXPECT_EQ(p16.height, 5u);
    EXPECT_EQ(p16.byteSize, 0u);
    // Even a plane of 0 bytes gets a block, so a non-null pointer does not mean that there are
    // pixels to read.
    EXPECT_NE(p16.pixels, nullptr);
    ReleasePixels(&p16);

    Plane8 p8;
    p8.pixelCount = 1234;  // Create leaves this field alone
    ASSERT_EQ(p8.Create(0, 4), 1);
    EXPECT_EQ(p8.width, 1u);
    EXPECT_EQ(p8.height, 4u);
    EXPECT_EQ(p8.byteSize, 4u);
    EXPECT_EQ(p8.pixelCount, 1234u);

    // Release clears only the pointers.
    EXPECT_EQ(p8.Release(), 0);
    EXPECT_EQ(p8.pixels, nullptr);
    EXPECT_EQ(p8.raw, nullptr);
    // The old size stays after Release, so only the pointers tell whether the record still has
    // pixels.
    EXPECT_EQ(p8.width, 1u);
    EXPECT_EQ(p8.byteSize, 4u);
    // ReleasePixels clears everything.
    ASSERT_EQ(p8.Create(2, 2), 1);
    ReleasePixels(&p8);
    EXPECT_EQ(p8.width, 0u);
    EXPECT_EQ(p8.pixelCount, 0u);
}

TEST(PixelRecords, CreateSameSizeKeepsPixels) {
    Bitmap32 b;
    ASSERT_EQ(b.Create(4, 4), 1);
    uint8_t* before = b.pixels;
    b.pixels[5] = 77;
    // Asking for the same size again neither allocates nor clears, so a caller that wants a blank
    // picture has to clear it itself.
    ASSERT_EQ(b.Create(4, 4), 1);
    EXPECT_EQ(b.pixels, before);
    EXPECT_EQ(b.pixels[5], 77);
    ReleasePixels(&b);
}

// A large block given back serves the next record of its size, and one
// record only: records alive together never share pixels, other sizes and
// other record kinds of the same byte size included.
TEST(PixelRecords, FreedLargeBlockServesOneRecordOfItsSize) {
    const uint32_t w = 1500, h = 1000;  // 6 MB, past the large-block size
    OwnedBitmap32 a, b, c;
    ASSERT_EQ(a.Create(w, h), 1);
    void* first = a.raw;
    ReleasePixels(&a);
    ASSERT_EQ(b.Create(w, h), 1);
    EXPECT_EQ(b.raw, first);
    // b now holds the recycled block, so a third record of the same size has to get another one.
    ASSERT_EQ(c.Create(w, h), 1);
    EXPECT_NE(c.raw, b.raw);
    std::memset(b.pixels, 1, b.byteSize);
    std::memset(c.pixels, 2, c.byteSize);
    // Gives back a second block of 6,000,000 bytes, so one is free for reuse while b still holds
    // its own.
    ReleasePixels(&c);

    OwnedBitmap32 smaller;
    ASSERT_EQ(smaller.Create(w, h / 2), 1);
    EXPECT_NE(smaller.raw, b.raw);
    OwnedPlane8 plane;  // the byte size of a Bitmap32 of w x h
    ASSERT_EQ(plane.Create(w * 4, h), 1);
    std::memset(plane.pixels, 3, plane.byteSize);
    // b still reads 1 at both ends after c was filled with 2 and the plane with 3, so neither
    // shared its block.
    EXPECT_EQ(b.pixels[0], 1);
    EXPECT_EQ(b.pixels[b.byteSize - 1], 1);
    ReleasePixels(&plane);
}

// Threads creating and freeing records of one size at once each keep their
// own pixels.
TEST(PixelRecords, RecycledBlocksAcrossThreads) {
    std::vector<std::thread> threads;
    // The threads only count what goes wrong; the test checks the sum once they have all been
    // joined.
    std::atomic<int> mixed{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &mixed] {
            for (int round = 0; round < 20; ++round) {
                OwnedBitmap32 r;
                if (!r.Create(1100, 1000)) {
                    ++mixed;
                    return;
                }
                // Each thread fills with its own number, 1 to 4, so a foreign byte found below
                // means that two records shared a block.
                std::memset(r.pixels, t + 1, r.byteSize);
                // Gives the other threads a chance to write between this one's fill and its check.
                std::this_thread::yield();
                // Samples 1,076 of the 4,400,000 bytes. The odd step moves through all four
                // channels instead of staying on one.
                for (uint32_t i = 0; i < r.byteSize; i += 4093)
                    if (r.pixels[i] != t + 1)
                        ++mixed;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST(PixelRecords, OversizeCreateFailsCleanly) {
    // 32768 x 16384 x 4 is exactly 2^31 bytes, the first size refused. 65536 x 65536 and
    // 0x40000000 x 4 are both 2^32 pixels, which wraps to 0 in 32 bits and would pass for a tiny
    // picture if the product were not taken wider.
    struct Case { uint32_t w, h; };
    // 2^31 bytes and more, including products that wrap in 32 bits.
    for (Case c : {Case{32768, 16384}, Case{65536, 65536}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}, Case{0x40000000u, 4}}) {
        Bitmap32 b;
        ASSERT_EQ(b.Create(8, 8), 1);
        // The 8 x 8 picture is lost as well: a failed Create empties the record instead of keeping
        // the old pixels.
        EXPECT_EQ(b.Create(c.w, c.h), 0) << c.w << "x" << c.h;
        EXPECT_EQ(b.pixels, nullptr);
        EXPECT_EQ(b.raw, nullptr);
        EXPECT_EQ(b.width, 0u);
        EXPECT_EQ(b.byteSize, 0u);
        Bitmap64 b64;
        EXPECT_EQ(b64.Create(c.w, c.h), 0);
        EXPECT_EQ(b64.pixels, nullptr);
    }
}

TEST(PixelRecords, CopyFromReusesBlockAndFailsSafely) {
    Bitmap32 src, dst;
    ASSERT_EQ(src.Create(100, 50), 1);
    for (uint32_t i = 0; i < src.byteSize; ++i)
        src.pixels[i] = uint8_t(i * 7);
    // The sides are swapped, but 50 x 100 and 100 x 50 both take 20000 bytes, and the byte size
    // decides whether the block is kept.
    ASSERT_EQ(dst.Create(50, 100), 1);
    void* block = dst.raw;
    ASSERT_EQ(dst.CopyFrom(&src), 1);
    EXPECT_EQ(dst.raw, block);  // same byte size: block reused
    EXPECT_EQ(dst.width, 100u);
    EXPECT_EQ(dst.height, 50u);
    EXPECT_EQ(dst.pixelCount, 5000u);
    EXPECT_EQ(std::memcmp(dst.pixels, src.pixels, src.byteSize), 0);

    // Different size: a new block.
    Bitmap32 small;
    ASSERT_EQ(small.Create(3, 3), 1);
    ASSERT_EQ(small.CopyFrom(&src), 1);
    EXPECT_EQ(small.width, 100u);
    EXPECT_EQ(std::memcmp(small.pixels, src.pixels, src.byteSize), 0);

    // A missing or empty source fails and leaves the target as it was.
    Bitmap32 empty;
    uint8_t first = dst.pixels[0];
    EXPECT_EQ(dst.CopyFrom(nullptr), 0);
    EXPECT_EQ(dst.CopyFrom(&empty), 0);
    EXPECT_EQ(dst.raw, block);
    EXPECT_EQ(dst.pixels[0], first);
    EXPECT_EQ(dst.width, 100u);

    // A source too large to allocate: the new block fails before the old one is given up.
    uint8_t lone[16] = {};
    Bitmap32 huge;
    // The pointer has to be non-null, or the copy would be refused as an empty source before
    // reaching the allocation. 70000 x 70000 x 4 bytes is far past the limit.
    huge.pixels = lone;  // never read: the allocation fails first
    huge.width = huge.height = 70000;
    huge.byteSize = 1;
    EXPECT_EQ(dst.CopyFrom(&huge), 0);
    EXPECT_EQ(dst.raw, block);
    EXPECT_EQ(dst.width, 100u);
    EXPECT_EQ(dst.height, 50u);
    EXPECT_EQ(dst.byteSize, 20000u);
    EXPECT_EQ(dst.pixels[0], first);
    // The record does not own this array on the stack, so it lets go of the pointer before it
    // ends.
    huge.pixels = nullptr;

    Bitmap64 s64, d64;
    ASSERT_EQ(s64.Create(2, 3), 1);
    for (uint32_t i = 0; i < s64.pixelCount * 4; ++i)
        s64.pixels[i] = uint16_t(i * 1000);
    ASSERT_EQ(d64.CopyFrom(&s64), 1);
    EXPECT_EQ(std::memcmp(d64.pixels, s64.pixels, s64.byteSize), 0);

    for (auto* r : {&src, &dst, &small})
        ReleasePixels(r);
    ReleasePixels(&s64);
    ReleasePixels(&d64);
}

TEST(PixelRecords, ChannelPlanes) {
    Bitmap32 b;
    ASSERT_EQ(b.Create(2, 1), 1);
    const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(b.pixels, px, 8);
    Plane8 red;
    // Pixels are stored blue, green, red, alpha, so red is byte 2 of each four: 3 and 7.
    ASSERT_EQ(red.FromRedChannel(&b), 1);
    EXPECT_EQ(red.pixels[0], 3);
    EXPECT_EQ(red.pixels[1], 7);

    Bitmap64 w;
    ASSERT_EQ(w.Create(1, 2), 1);
    const uint16_t wp[] = {10, 20, 30, 40, 11, 21, 31, 41};
    std::memcpy(w.pixels, wp, sizeof(wp));
    // The picture is one pixel wide and two high, so each plane takes entry ch from the first row
    // and 4 + ch from the second.
    for (int ch = 0; ch < 4; ++ch) {
        Plane16 p;
        ASSERT_EQ(p.FromChannel(&w, ch), 1);
        EXPECT_EQ(p.pixels[0], wp[ch]);
        EXPECT_EQ(p.pixels[1], wp[4 + ch]);
        ReleasePixels(&p);
    }
    Plane16 bad;
    // Channels run from 0 to 3.
    EXPECT_EQ(bad.FromChannel(&w, 4), 0);
    ReleasePixels(&b);
    ReleasePixels(&w);
    ReleasePixels(&red);
}

TEST(PixelRecords, AddMaskUnionAndCopy) {
    Plane8 a, b;
    ASSERT_EQ(a.Create(3, 1), 1);
    ASSERT_EQ(b.Create(3, 1), 1);
    const uint8_t av[] = {128, 200, 0}, bv[] = {128, 0, 255};
    std::memcpy(a.pixels, av, 3);
    std::memcpy(b.pixels, bv, 3);
    // Each value moves towards 255 by the other mask's share of what is left. For the first pixel
    // 127 * 128 / 255 is 63.7, cut to 63; rounding would give 192.
    ASSERT_EQ(a.AddMask(&b), 1);
    EXPECT_EQ(a.pixels[0], 191);  // 128 + 127 * 128 / 255
    EXPECT_EQ(a.pixels[1], 200);  // other 0 keeps the value
    EXPECT_EQ(a.pixels[2], 255);

    Plane8 c;  // no pixels: becomes a copy
    ASSERT_EQ(c.AddMask(&b), 1);
    EXPECT_EQ(c.width, 3u);
    EXPECT_EQ(std::memcmp(c.pixels, bv, 3), 0);
    ReleasePixels(&a);
    ReleasePixels(&b);
    ReleasePixels(&c);
}

TEST(PixelRecords, Bitmap32ListOwnsCopies) {
    Bitmap32 b;
    ASSERT_EQ(b.Create(2, 2), 1);
    b.pixels[0] = 9;
    Bitmap32List list;
    ASSERT_EQ(list.AppendCopy(&b), 1);
    Bitmap32 empty;
    ASSERT_EQ(list.AppendCopy(&empty), 1);  // an empty source appends an empty record
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_NE(list.At(0)->pixels, b.pixels);
    EXPECT_EQ(list.At(0)->pixels[0], 9);
    EXPECT_EQ(list.At(1)->pixels, nullptr);
    EXPECT_EQ(list.At(2), nullptr);

    // Source and target are the same list, so the count has to be fixed before the first append; a
    // loop following the growing count would not stop at 4.
    ASSERT_EQ(list.AppendCopies(&list), 1);  // appending itself doubles it
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_EQ(list.At(2)->pixels[0], 9);

    Bitmap32List other;
    ASSERT_EQ(other.AppendCopies(&list), 1);
    EXPECT_EQ(other.Count(), 4u);
    // Clearing the source frees its records, and the other list still reads 9 because it holds
    // pixels of its own.
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(other.At(0)->pixels[0], 9);
    ReleasePixels(&b);
}

TEST(PixelRecords, CopyStringEllipsis) {
    struct Case { size_t size; std::u16string text; std::u16string expected; };
    const std::u16string t30(30, u'a'), t31(31, u'b');
    // The size includes the terminator. From size 3 up, a text of at most size - 2 characters
    // stays whole, and a longer one keeps size - 3 and gets two dots: at size 4 "ab" stays and
    // "abc" becomes "a..". Smaller buffers have no room for dots and just cut. At size 6 the cut
    // after 3 units would split the pair in "ab" + emoji, so only "ab" is kept.
    const Case cases[] = {
        {32, t30, t30},
        {32, t31, std::u16string(29, u'b') + u".."},
        {32, std::u16string(40, u'c'), std::u16string(29, u'c') + u".."},
        {4, u"abc", u"a.."},
        {4, u"ab", u"ab"},
        {3, u"ab", u".."},
        {2, u"ab", u"a"},
        {1, u"ab", u""},
        // A surrogate pair at the cut is not split: the cut moves one back.
        {6, u"ab\U0001F600cdef", u"ab.."},
        {6, u"abc\U0001F600ef", u"abc.."},
        {2, u"\U0001F600", u""},
    };
    for (const Case& c : cases) {
        char16_t buf[64];
        // Marks the whole buffer, so that a write just past the given size shows as a lost '#'.
        std::fill(std::begin(buf), std::end(buf), u'#');
        CopyStringEllipsis(buf, c.size, c.text.c_str());
        EXPECT_EQ(std::u16string(buf), c.expected) << "size " << c.size;
        EXPECT_EQ(buf[c.size], u'#') << "wrote past the buffer";
    }
    char16_t buf[8] = u"xyz";
    CopyStringEllipsis(buf, 8, nullptr);
    EXPECT_EQ(buf[0], 0);
    CopyStringEllipsis(buf, 0, u"abc");  // size 0 writes nothing
    EXPECT_EQ(buf[0], 0);

    // A text inside the buffer itself (a field shortened in place, a name moved forward).
    char16_t field[16] = u"ab" u"cdefghijklm";
    CopyStringEllipsis(field, 16, field);
    EXPECT_EQ(std::u16string(field), u"abcdefghijklm");
    CopyStringEllipsis(field, 16, field + 2);
    EXPECT_EQ(std::u16string(field), u"cdefghijklm");
    // Source and target overlap by all but one character. "defghijklm" has 10 characters, over the
    // 6 that fit whole in size 8, so 5 are kept and the dots follow. The dots land on text still
    // part of the source, so its length has to be known before anything is written.
    CopyStringEllipsis(field, 8, field + 1);
    EXPECT_EQ(std::u16string(field), u"defgh..");
}

}  // namespace
