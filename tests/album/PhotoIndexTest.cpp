// The photo index: the path hash, records built from JPEGs with EXIF made
// here, the blob's growth, retiring and compaction, walks over broken bytes,
// the index file, and the search-word splitter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "album/PhotoIndex.h"
#include "album/support/SearchFiles.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/Text.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace photo_index_test {

namespace {

using namespace albumtest;
using testexif::TiffBlock;

std::u16string U16(const std::string& s) { return plat::FromUtf8(s); }

TEST(PhotoIndex, PathHashTakesThePathAsGiven) {
    // The literal pins the function itself. Records carry this hash and the parser refuses one
    // whose hash does not fit its path, so a changed hash would make saved index files read as
    // damaged.
    EXPECT_EQ(PathHash(u"abc"), 1233377035u);
    EXPECT_EQ(PathHash(u""), 0u);
    EXPECT_NE(PathHash(u"ABC"), PathHash(u"abc"));
    // Only the first 1,024 units count.
    const std::u16string longPath(1024, u'q');
    EXPECT_EQ(PathHash(longPath + u"tail"), PathHash(longPath));
    // The shorter path holds 1,023 of the same letter, so a difference here shows that each unit
    // up to the limit counts, even when all are equal.
    EXPECT_NE(PathHash(longPath.substr(1)), PathHash(longPath));
}

// One EXIF block and the header fields it must give. dateWord packs the camera flag in bit 0, the
// month from bit 1, the day from bit 5 and the year from bit 10: 14 March 2015 is 6 + 448 +
// 2063360.
struct ExifCase {
    const char* label;
    void (*fill)(TiffBlock&);
    uint32_t dateWord;
    // The ISO divided by 50 and the F-number times 10, one byte each.
    uint8_t iso50, fNumber10;
    // Degrees with north and west positive, so an east longitude is expected as a negative number.
    double latitude, longitude;
};

void Gps(TiffBlock& b, char latRef, char lonRef) {
    b.Add(b.kGps, 1, 2, 2, {uint8_t(latRef), 0});
    b.Rationals3(b.kGps, 2, {48, 1, 30, 1, 0, 1});
    b.Add(b.kGps, 3, 2, 2, {uint8_t(lonRef), 0});
    b.Rationals3(b.kGps, 4, {2, 1, 15, 1, 0, 1});
}

TEST(PhotoIndex, RecordsBuiltFromExif) {
    const ExifCase cases[] = {
        {"east", [](TiffBlock& b) { Gps(b, 'N', 'E'); }, 0, 0, 0, 48.5, -2.25},
        {"west", [](TiffBlock& b) { Gps(b, 'N', 'W'); }, 0, 0, 0, 48.5, 2.25},
        {"south", [](TiffBlock& b) { Gps(b, 'S', 'W'); }, 0, 0, 0, -48.5, 2.25},
        // No date: only the camera bit, which the make sets.
        {"no date", [](TiffBlock& b) { b.Ascii(b.kMain, 271, "Canon"); }, 1, 0, 0, 0, 0},
        {"original date", [](TiffBlock& b) { b.Ascii(b.kExif, 36867, "2015:03:14 10:00:00"); },
         (3u << 1) | (14u << 5) | (2015u << 10), 0, 0, 0, 0},
        {"digitized over original", [](TiffBlock& b) {
             // Both dates are present and the one under 36868 must win: 1 December 2016 gives 24 +
             // 32 + 2064384, plus 1 for the camera bit.
             b.Ascii(b.kExif, 36867, "2015:03:14 10:00:00");
             b.Ascii(b.kExif, 36868, "2016:12:01 10:00:00");
             b.Rational(b.kExif, 33434, 1, 125);
         }, 1 | (12u << 1) | (1u << 5) | (2016u << 10), 0, 0, 0, 0},
        {"ISO 200, F/2.8", [](TiffBlock& b) {
             // 200 / 50 = 4 and 28/10 x 10 = 28. Bit 0 is expected without a make, so exposure
             // data marks a camera picture too.
             b.Short(b.kExif, 34855, 200);
             b.Rational(b.kExif, 33437, 28, 10);
         }, 1, 4, 28, 0, 0},
        // Saturated, not wrapped: 12800 / 50 = 256 and F/32 x 10 = 320.
        {"ISO 12800, F/32", [](TiffBlock& b) {
             b.Short(b.kExif, 34855, 12800);
             b.Rational(b.kExif, 33437, 32, 1);
         }, 1, 255, 255, 0, 0},
    };
    TempFolder folder;
    int n = 0;
    for (const ExifCase& c : cases) {
        SCOPED_TRACE(c.label);
        TiffBlock block(false);
        c.fill(block);
        const std::string path = folder / ("Photo" + std::to_string(++n) + ".JPG");
        ASSERT_TRUE(WriteBytes(path, testexif::JpegWithBlock(block.Build())));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(BuildPhotoRecord(U16(path), bytes));
        const PhotoRecord r = ReadRecordHeader(bytes.data());
        EXPECT_EQ(r.marker, 0xFFFFFFFFu);
        // Bit 15 is set in a new record and the low 15 bits hold its whole size: a header of 152
        // bytes, then the path, then the tags, both in 16-bit units.
        EXPECT_EQ(r.sizeBits, 0x8000 | bytes.size());
        EXPECT_EQ(r.imageType, 1);
        EXPECT_EQ(r.width, 40);
        EXPECT_EQ(r.height, 24);
        EXPECT_EQ(r.dateWord, c.dateWord);
        EXPECT_EQ(r.iso50, c.iso50);
        EXPECT_EQ(r.fNumber10, c.fNumber10);
        EXPECT_DOUBLE_EQ(r.latitude, c.latitude);
        EXPECT_DOUBLE_EQ(r.longitude, c.longitude);
        EXPECT_EQ(r.pathHash, PathHash(U16(path)));
        // The path as given, upper-case extension and all.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + 152), r.pathBytes / 2), U16(path));
    }
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(BuildPhotoRecord(U16(folder / "missing.jpg"), bytes));
}

TEST(PhotoIndex, LongTagsAreCutAtAWordToKeepTheSizeField) {
    TempFolder folder;
    std::string tags;
    // 20,000 characters take 40,000 bytes in a record, more than the 32,767 that 15 bits can
    // state, so the builder has to cut.
    for (int i = 0; tags.size() < 20000; ++i)
        tags += "tag" + std::to_string(i) + " ";
    tags.pop_back();
    TiffBlock block(false);
    block.Ascii(block.kMain, 53089, tags);
    // The long name uses up part of the same room, so the cut has to allow for the path as well as
    // the tags.
    const std::string path = folder / (std::string(200, 'p') + ".jpg");
    ASSERT_TRUE(WriteBytes(path, testexif::JpegWithBlock(block.Build())));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BuildPhotoRecord(U16(path), bytes));
    const PhotoRecord r = ReadRecordHeader(bytes.data());
    ASSERT_LE(bytes.size(), 32767u);
    EXPECT_EQ(r.sizeBits & 0x7FFF, bytes.size());
    EXPECT_EQ(152u + r.pathBytes + r.tagBytes, bytes.size());
    const std::u16string kept(reinterpret_cast<const char16_t*>(bytes.data() + 152 + r.pathBytes), r.tagBytes / 2);
    // Meeting the limit by dropping most of the tags would fail here.
    EXPECT_GT(kept.size(), 10000u);
    // The unit after the kept text must be the space between two words. Had nothing been cut,
    // there would be no such space and the comparison would fail.
    EXPECT_EQ(U16(tags).substr(0, kept.size() + 1), kept + u" ");  // whole words only

    PhotoIndex index;
    ASSERT_TRUE(index.AppendPhotoRecord(bytes.data(), bytes.size()));
    // Two copies in a row show that a walk can step over a record near the size limit and still
    // find the next one.
    ASSERT_TRUE(index.AppendPhotoRecord(bytes.data(), bytes.size()));
    int visited = 0;
    index.Walk([&](const PhotoRecordView&) { return ++visited > 0; });
    EXPECT_EQ(visited, 2);
}

TEST(PhotoIndex, TwoSpellingsAreTwoRecordsAndAReplacedRecordCompactsToOne) {
    PhotoIndex index;
    // A lookup and a compaction must both work on an index that holds nothing yet.
    EXPECT_EQ(index.FindPhotoRecord(u"/a.jpg"), nullptr);
    EXPECT_TRUE(index.CompactPhotoIndex());
    const std::vector<uint8_t> lower = PhotoRecordBytes(u"/p/a.jpg", u"sea", PathHash(u"/p/a.jpg"));
    const std::vector<uint8_t> upper = PhotoRecordBytes(u"/p/A.jpg", u"", PathHash(u"/p/A.jpg"));
    ASSERT_TRUE(index.AppendPhotoRecord(lower.data(), lower.size()));
    ASSERT_TRUE(index.AppendPhotoRecord(upper.data(), upper.size()));
    EXPECT_EQ(index.FindPhotoRecord(u"/p/a.jpg"), index.FindPhotoRecord(u"/p/a.jpg"));
    ASSERT_NE(index.FindPhotoRecord(u"/p/A.jpg"), nullptr);
    EXPECT_NE(index.FindPhotoRecord(u"/p/a.jpg"), index.FindPhotoRecord(u"/p/A.jpg"));
    EXPECT_EQ(index.FindPhotoRecord(u"/p/a.JPG"), nullptr);

    const std::vector<uint8_t> retagged = PhotoRecordBytes(u"/p/a.jpg", u"sea sky", PathHash(u"/p/a.jpg"));
    ASSERT_TRUE(index.ReplacePhotoRecord(retagged));
    // Replacing appends the new record and retires the old one in place, so the old bytes still
    // count as used until the compaction.
    EXPECT_EQ(index.Used(), lower.size() + upper.size() + retagged.size());
    ASSERT_TRUE(index.CompactPhotoIndex());
    EXPECT_EQ(index.Used(), upper.size() + retagged.size());
    // Compaction lowers the used size, not the capacity.
    EXPECT_EQ(index.Capacity(), 1024000u);
    std::vector<std::u16string> seen;
    index.Walk([&](const PhotoRecordView& r) {
        seen.push_back(std::u16string(r.path) + u":" + std::u16string(r.tags));
        return true;
    });
    // The retagged photo was first and is now last, because its new record was appended;
    // compaction keeps the order of what remains.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"/p/A.jpg:", u"/p/a.jpg:sea sky"}));

    ASSERT_TRUE(index.CountView(u"/p/A.jpg"));
    EXPECT_EQ(ReadRecordHeader(index.FindPhotoRecord(u"/p/A.jpg")).viewCount, 1u);
}

TEST(PhotoIndex, TheBlobDoublesWhenFull) {
    PhotoIndex index;
    // The path alone takes 4,000 bytes, so at most 256 records fill the first 1,024,000 bytes.
    const std::u16string path(2000, u'x');
    const std::vector<uint8_t> record = PhotoRecordBytes(path, u"", PathHash(path));
    size_t appended = 0;
    while (index.Capacity() <= 1024000u) {
        ASSERT_TRUE(index.AppendPhotoRecord(record.data(), record.size()));
        ++appended;
        ASSERT_LE(index.Used(), index.Capacity());
    }
    EXPECT_EQ(index.Capacity(), 2048000u);
    // The quotient is the number of records that fit; the one after them forces the growth and
    // ends the loop.
    EXPECT_EQ(appended, 1024000 / record.size() + 1);
    size_t walked = 0;
    // Comparing the path in each record also shows that the growth carried the contents over.
    // Equal paths are not merged by appending.
    index.Walk([&](const PhotoRecordView& r) { return r.path == path && ++walked; });
    EXPECT_EQ(walked, appended);
    // A record that is not whole is refused.
    EXPECT_FALSE(index.AppendPhotoRecord(record.data(), 151));
    std::vector<uint8_t> odd = record;
    // Byte 4 is the low byte of the size field, so the stated size now differs by one from the
    // length passed in.
    odd[4] ^= 1;
    EXPECT_FALSE(index.AppendPhotoRecord(odd.data(), odd.size()));
}

TEST(PhotoIndex, IndexFileReadsUpToTheDamageAndIsKeptBeforeTheSave) {
    TempFolder folder;
    const std::vector<uint8_t> a = PhotoRecordBytes(u"/a.jpg", u"sea", PathHash(u"/a.jpg"));
    const std::vector<uint8_t> b = PhotoRecordBytes(u"/b.jpg", u"", PathHash(u"/b.jpg"));
    std::vector<uint8_t> missingMarker = a;
    missingMarker[0] = 0;
    std::vector<uint8_t> small = a;  // a size under a header
    // 100 is below the 152 bytes of a header; the 0x80 in the next byte keeps bit 15 set, so only
    // the size is wrong.
    small[4] = 100;
    small[5] = 0x80;
    std::vector<uint8_t> beyond = a;  // a size past the end of the file
    // The high byte now adds 512 to the size, far more than the few bytes that follow.
    beyond[5] = 0x82;

    // wellFormed is what the parser returns, records is what a walk finds afterwards. The two are
    // separate because the records before the damage stay usable even when parsing fails.
    struct Case { const char* label; std::vector<uint8_t> bytes; bool wellFormed; size_t records; };
    // The leading byte 3 is the format version, and the records follow it without separators.
    // Another version yields no records at all.
    const Case cases[] = {
        {"whole", std::vector<uint8_t>{3} + a + b, true, 2},
        {"retired record skipped", std::vector<uint8_t>{3} + PhotoRecordBytes(u"/x", u"", 1, false) + b, true, 1},
        {"missing marker", std::vector<uint8_t>{3} + a + missingMarker, false, 1},
        {"size under a header", std::vector<uint8_t>{3} + a + small, false, 1},
        {"size past the end", std::vector<uint8_t>{3} + a + beyond, false, 1},
        {"cut", std::vector<uint8_t>{3} + a + std::vector<uint8_t>(b.begin(), b.end() - 1), false, 1},
        {"version 2", std::vector<uint8_t>{2} + a, false, 0},
        // Lookups compare the hash first: a record that carries a wrong one
        // could never be found.
        {"wrong hash", std::vector<uint8_t>{3} + a + PhotoRecordBytes(u"/c.jpg", u"", 7), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PhotoIndex index;
        std::u16string error;
        EXPECT_EQ(index.ParsePhotoIndex(c.bytes.data(), c.bytes.size(), error), c.wellFormed);
        size_t records = 0;
        index.Walk([&](const PhotoRecordView&) { return ++records > 0; });
        EXPECT_EQ(records, c.records);
    }

    const std::string path = folder / "photos.idx";
    const std::vector<uint8_t> damaged = std::vector<uint8_t>{3} + a + missingMarker;
    ASSERT_TRUE(WriteBytes(path, damaged));
    PhotoIndex index;
    index.SetFilePath(U16(path));
    // The damaged file is already on disk, so a save from the still empty index must leave it
    // alone for the load that follows.
    EXPECT_FALSE(index.SavePhotoIndex());  // empty: nothing written
    EXPECT_FALSE(index.LoadPhotoIndex());
    EXPECT_NE(plat::ToUtf8(index.Error()).find(path), std::string::npos);
    // The failed load kept the first record, so this one joins it and the save below writes both.
    ASSERT_TRUE(index.AppendPhotoRecord(b.data(), b.size()));
    ASSERT_TRUE(index.SavePhotoIndex());
    // The damaged bytes must survive unchanged under the new name, since the save replaces the
    // file they came from.
    EXPECT_EQ(ReadBytes(path + ".bad"), damaged);
    EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>{3} + a + b);
}

// Only spaces separate words, so a tab stays inside one. Repeats are dropped whatever their case
// and the first spelling is kept. At most 16 words are returned, each cut to 33 units.
TEST(PhotoIndex, SplitSearchWords) {
    struct Case { std::u16string text; std::vector<std::u16string> words; };
    std::u16string twenty;
    std::vector<std::u16string> sixteen;
    for (int i = 0; i < 20; ++i) {
        const std::u16string w = u"w" + plat::FromUtf8(std::to_string(i));
        twenty += w + u" ";
        if (i < 16)
            sixteen.push_back(w);
    }
    const Case cases[] = {
        {u"  Sea sea  SKY", {u"Sea", u"SKY"}},
        {u"", {}},
        {u"   ", {}},
        {u"a\tb c", {u"a\tb", u"c"}},
        {twenty, sixteen},
        {std::u16string(40, u'k') + u" end", {std::u16string(33, u'k'), u"end"}},
    };
    for (const Case& c : cases) {
        SearchWords words;
        const int32_t n = SplitSearchWords(c.text, words);
        ASSERT_EQ(size_t(n), c.words.size()) << plat::ToUtf8(c.text);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(std::u16string(words[i]), c.words[size_t(i)]);
    }
}

}  // namespace

}  // namespace photo_index_test
