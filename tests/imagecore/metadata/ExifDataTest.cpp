// The record without files: tag items, decoding, the date and maker-note
// parsers, the project-file metadata stream and the size estimate.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/OwnedString.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds little-endian test data whatever the host's byte order, because it shifts values apart
// instead of copying them. Each call returns the object, so calls can be chained and the finished
// bytes taken from v.
struct LeBytes {
    std::vector<uint8_t> v;
    LeBytes& u8(uint8_t x) {
        v.push_back(x);
        return *this;
    }
    LeBytes& u16(uint32_t x) { return u8(uint8_t(x)).u8(uint8_t(x >> 8)); }
    // The low half goes first: u32(400), which is 0x190, appends 90 01 00 00.
    LeBytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    // The terminating zero is copied too, so text("Cam") adds four bytes and text("") still adds
    // one.
    LeBytes& text(const char* s) {
        v.insert(v.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
};

// A record whose tags are the given items, decoded.
class DecodedRecord {
public:
    DecodedRecord() { InitExifData(&record); }
    ~DecodedRecord() { ReleaseExifData(&record); }

    // Builds one item and hands its pointer to record.tags; this class keeps no other reference to
    // it. The returned pointer lets a test check that a decoded field refers to this very item.
    ExifTagItem* Add(uint32_t id, uint16_t type, const std::vector<uint8_t>& bytes) {
        auto* item = new ExifTagItem;
        item->tagId = id;
        item->gdiType = type;
        // The unit code has to be in place before SetData, which works out the item's count from
        // it.
        item->unitCode = ExifUnitForType(type);
        EXPECT_EQ(item->SetData(bytes.data(), uint32_t(bytes.size())), 1);
        record.tags.push_back(item);
        return item;
    }
    void Rational(uint32_t id, uint32_t n, uint32_t d) { Add(id, EXIF_TYPE_RATIONAL, LeBytes().u32(n).u32(d).v); }
    void Short(uint32_t id, uint16_t value) { Add(id, EXIF_TYPE_SHORT, LeBytes().u16(value).v); }
    void Text(uint32_t id, const char* text) { Add(id, EXIF_TYPE_ASCII, LeBytes().text(text).v); }
    // Decoding is a separate step because some results depend on which tags are present together,
    // so a test adds all its items first.
    void Decode() { DecodeExifItems(&record); }

    CExifData record;
};

// A missing text becomes a visible word, so a failed comparison prints it; building a string from
// a null pointer would be undefined.
std::u16string Str(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string(u"(null)");
}

}  // namespace

TEST(ExifDataTest, InitialisedRecordHoldsTheAbsentValues) {
    CExifData record;
    // These fields get ordinary values first, so the checks below pass only if InitExifData
    // overwrites them.
    record.width = 7;
    record.isoSpeed = 3;
    record.fNumber = {28, 10};
    InitExifData(&record);
    EXPECT_EQ(record.width, 0);
    // Absence has a different mark per kind of field: 0xFFFF for these 16-bit values, -1 for the
    // signed codes, a zero denominator for rationals and null for texts.
    EXPECT_EQ(record.colourSpace, 0xFFFF);
    EXPECT_EQ(record.isoSpeed, 0xFFFF);
    EXPECT_EQ(record.exposureProgram, -1);
    EXPECT_EQ(record.meteringMode, -1);
    EXPECT_EQ(record.lightSource, -1);
    EXPECT_EQ(record.flash, -1);
    EXPECT_EQ(record.fNumber.denominator, 0u);
    EXPECT_EQ(record.dateOriginal.wYear, 0);
    EXPECT_EQ(record.make, nullptr);
    EXPECT_EQ(record.userComment, nullptr);
    EXPECT_TRUE(record.tags.empty());
    EXPECT_EQ(record.orientation, 0);
}

TEST(ExifDataTest, TagItemDataInlineUpTo254BytesThenOnTheHeap) {
    // 254 and 255 sit on either side of the inline limit; 0 and 70000 cover the empty and the
    // clearly large item.
    for (uint32_t length : {0u, 1u, 254u, 255u, 70000u}) {
        std::vector<uint8_t> bytes(length);
        for (uint32_t i = 0; i < length; ++i)
            bytes[i] = uint8_t(i * 7 + 1);
        ExifTagItem item;
        item.unitCode = EXIF_UNIT_RATIONALS;
        ASSERT_EQ(item.SetData(bytes.data(), length), 1);
        EXPECT_EQ(item.heapData != nullptr, length > 254) << length;
        EXPECT_EQ(item.length, length);
        // The division drops a partial rational: 254 and 255 bytes both give 31, and 1 byte gives
        // 0.
        EXPECT_EQ(item.count, length / 8);
        // An empty vector may have a null data pointer, which memcmp must not be given, so length
        // 0 skips the comparison.
        EXPECT_TRUE(length == 0 || std::memcmp(item.Data(), bytes.data(), length) == 0);
        // This reads one byte beyond the item's length, so at 254 bytes the inline buffer must
        // hold at least 255.
        EXPECT_EQ(item.Data()[length], 0) << "zero byte after the data";
    }
    ExifTagItem item;
    // The same 12 bytes are counted under different unit codes: 2-byte units give 6, 4-byte units
    // 3, and 8-byte units 1 with 4 bytes left over. Code 9 is counted in single bytes, as codes 0
    // and 5 are.
    for (auto [unit, count] : {std::pair{0u, 12u}, {1u, 6u}, {2u, 3u}, {4u, 1u}, {5u, 12u}, {9u, 12u}}) {
        item.unitCode = unit;
        item.SetData("0123456789ab", 12);
        EXPECT_EQ(item.count, count) << unit;
    }
}

TEST(ExifDataTest, DateTable) {
    struct Case {
        const char16_t* text;
        uint16_t year, month, day, hour, minute, second;
    };
    // A date is taken whole or not at all: one field out of range, such as minute 61, clears the
    // year, month and day as well. A missing time is no error and leaves the time at zero.
    const Case cases[] = {
        {u"2013:02:28 12:34:56", 2013, 2, 28, 12, 34, 56},
        {u"2013:02:30 24:00:60", 2013, 2, 30, 24, 0, 60},  // the table's limits, not the calendar's
        {u"2013:02:30 12:61:00", 0, 0, 0, 0, 0, 0},        // minute
        {u"1979:05:01 10:00:00", 0, 0, 0, 0, 0, 0},        // year
        {u"2101:01:01 00:00:00", 0, 0, 0, 0, 0, 0},
        {u"2100:12:31 23:59:59", 2100, 12, 31, 23, 59, 59},
        {u"2013:13:01 00:00:00", 0, 0, 0, 0, 0, 0},
        {u"2013:00:01 00:00:00", 0, 0, 0, 0, 0, 0},
        {u"2013:01:32 00:00:00", 0, 0, 0, 0, 0, 0},
        {u"2013:01:-5 00:00:00", 0, 0, 0, 0, 0, 0},
        {u"2013::01  :02   03:04:05", 2013, 1, 2, 3, 4, 5},  // runs of delimiters
        {u"    :    :     :  :  ", 0, 0, 0, 0, 0, 0},         // blank camera date
        {u"2013:06:07", 2013, 6, 7, 0, 0, 0},
        {u"", 0, 0, 0, 0, 0, 0},
        {u"2013:06:07 08:09:10.25", 2013, 6, 7, 8, 9, 10},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        SYSTEMTIME out;
        // With every byte preset to 0xAB, a field the parser forgets to write shows up as 0xABAB
        // instead of passing as zero.
        std::memset(&out, 0xAB, sizeof out);
        EXPECT_EQ(ParseExifDate(&out, c.text), &out);
        EXPECT_EQ(out.wYear, c.year);
        EXPECT_EQ(out.wMonth, c.month);
        EXPECT_EQ(out.wDay, c.day);
        EXPECT_EQ(out.wHour, c.hour);
        EXPECT_EQ(out.wMinute, c.minute);
        EXPECT_EQ(out.wSecond, c.second);
        EXPECT_EQ(out.wDayOfWeek, 0);
        EXPECT_EQ(out.wMilliseconds, 0);
    }
    SYSTEMTIME out;
    // A null text is accepted like an empty one and gives the zero date.
    ParseExifDate(&out, nullptr);
    EXPECT_EQ(out.wYear, 0);
}

TEST(ExifDataTest, ApexValuesStandInForMissingExposureTimeAndFNumber) {
    {
        DecodedRecord r;
        r.Add(37377, EXIF_TYPE_SRATIONAL, LeBytes().u32(8).u32(1).v);  // 1/256 s
        r.Add(37378, EXIF_TYPE_RATIONAL, LeBytes().u32(4).u32(1).v);   // f/4
        r.Decode();
        // The time is 2^-8 = 0.00390625 s; over a denominator of 10000 that is 39.06, kept as 39.
        EXPECT_EQ(r.record.exposureTime.numerator, 39u);
        EXPECT_EQ(r.record.exposureTime.denominator, 10000u);
        // The f-number is 2^(4/2) = 4, stored as 40000/10000.
        EXPECT_EQ(r.record.fNumber.numerator, 40000u);
        EXPECT_EQ(r.record.fNumber.denominator, 10000u);
        // Each item that was used counts its data length plus 12, so two 8-byte rationals make 40.
        EXPECT_EQ(r.record.keptTagBytes, 2u * (8 + 12));
    }
    {
        // The plain tags win; the APEX values are then neither used nor counted.
        DecodedRecord r;
        r.Rational(33434, 1, 125);
        r.Add(37377, EXIF_TYPE_SRATIONAL, LeBytes().u32(8).u32(1).v);
        r.Decode();
        EXPECT_EQ(r.record.exposureTime.numerator, 1u);
        EXPECT_EQ(r.record.exposureTime.denominator, 125u);
        EXPECT_EQ(r.record.keptTagBytes, 8u + 12);
    }
    {
        // A zero denominator gives 0/0; negative and huge APEX values stay in range.
        DecodedRecord r;
        r.Add(37377, EXIF_TYPE_SRATIONAL, LeBytes().u32(5).u32(0).v);
        r.Add(37378, EXIF_TYPE_RATIONAL, LeBytes().u32(0x7FFFFFFF).u32(1).v);
        r.Decode();
        EXPECT_EQ(r.record.exposureTime.numerator, 0u);
        EXPECT_EQ(r.record.exposureTime.denominator, 0u);
        // 2 raised to half of 0x7FFFFFFF is far beyond 32 bits, so the numerator stops at the
        // largest value instead of wrapping.
        EXPECT_EQ(r.record.fNumber.numerator, UINT32_MAX);
        DecodedRecord s;
        // The cast stores -2 in two's complement, and the signed type makes the decoder read it
        // back as negative: 2^2 = 4 s, or 40000/10000.
        s.Add(37377, EXIF_TYPE_SRATIONAL, LeBytes().u32(uint32_t(-2)).u32(1).v);  // 4 s
        s.Decode();
        EXPECT_EQ(s.record.exposureTime.numerator, 40000u);
    }
}

TEST(ExifDataTest, ShortOrOddItemsFillNothing) {
    DecodedRecord r;
    r.Add(33434, EXIF_TYPE_RATIONAL, {1, 0, 0});   // less than one rational
    r.Add(34855, EXIF_TYPE_SHORT, {100});          // less than one short
    // Latitude needs degrees, minutes and seconds, so 16 bytes are one rational short and none of
    // the three is filled.
    r.Add(2, EXIF_TYPE_RATIONAL, LeBytes().u32(1).u32(1).u32(2).u32(1).v);  // two values, not three
    r.Add(40961, EXIF_TYPE_SHORT, LeBytes().u16(0xFFFF).v);
    r.Text(271, "");
    r.Decode();
    EXPECT_EQ(r.record.exposureTime.denominator, 0u);
    EXPECT_EQ(r.record.isoSpeed, 0xFFFF);
    EXPECT_EQ(r.record.latitude[0].denominator, 0u);
    // A stored 0xFFFF is moved to 0xFFFE, because 0xFFFF in the record means that no colour space
    // was read.
    EXPECT_EQ(r.record.colourSpace, 0xFFFE);  // decoding alone: the make rule is ReadExif's
    // An empty text differs from a missing one: make points to an empty string and is not null.
    ASSERT_NE(r.record.make, nullptr);
    EXPECT_EQ(r.record.make[0], 0);
    // Only the colour space and the one-byte make are counted, 14 + 13 = 27; the three items that
    // were too short add nothing.
    EXPECT_EQ(r.record.keptTagBytes, (2u + 12) + (1u + 12));
}

TEST(ExifDataTest, TextsAreUtf8OrLatin1) {
    DecodedRecord r;
    r.Add(315, EXIF_TYPE_ASCII, {'J', 0xC3, 0xB6, 'r', 'g', 0});   // UTF-8
    // 0xA9 cannot start a UTF-8 sequence, so the whole text is read as Latin-1, where each byte is
    // its own code point.
    r.Add(33432, EXIF_TYPE_ASCII, {0xA9, ' ', 'K', 0});            // Latin-1 copyright sign
    r.Add(270, EXIF_TYPE_ASCII, {'a', 'b', 0, 'c', 'd', 0});        // up to the first zero
    r.Decode();
    EXPECT_EQ(Str(r.record.artist), u"J\u00F6rg");
    EXPECT_EQ(Str(r.record.rightsNotice), u"\u00A9 K");
    EXPECT_EQ(Str(r.record.description), u"ab");
}

TEST(ExifDataTest, ClearingTagsForgetsTheUserComment) {
    DecodedRecord r;
    ExifTagItem* comment = r.Add(kExifTagUserComment, EXIF_TYPE_UNDEFINED, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'});
    r.Decode();
    // The record keeps a pointer to the tag item itself, not a copy. Clearing the tags must
    // therefore reset it, or it would go on pointing at an item that has left the list.
    EXPECT_EQ(r.record.userComment, comment);
    ClearExifTags(&r.record);
    EXPECT_EQ(r.record.userComment, nullptr);
    EXPECT_TRUE(r.record.tags.empty());
}

namespace {

// A maker note: header bytes, then an IFD at `directory` in the given order.
std::vector<uint8_t> MakerNote(const std::vector<uint8_t>& header, size_t directory, bool big,
                               const std::vector<std::array<uint32_t, 4>>& entries, int countOverride = -1) {
    std::vector<uint8_t> note(header);
    // A short header is padded with zeros up to the directory. A header longer than that is kept
    // whole, and the directory then starts at the header's end.
    note.resize(std::max(note.size(), directory), 0);
    auto u16 = [&](uint32_t v) {
        if (big) {
            note.push_back(uint8_t(v >> 8));
            note.push_back(uint8_t(v));
        } else {
            note.push_back(uint8_t(v));
            note.push_back(uint8_t(v >> 8));
        }
    };
    auto u32 = [&](uint32_t v) {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    // The override makes the directory claim a number of entries other than the number written,
    // for the tests of bad counts.
    u16(countOverride >= 0 ? uint32_t(countOverride) : uint32_t(entries.size()));
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        // Two shorts fill the 4-byte value field one after the other. Written as one little-endian
        // u32, 400 would land in the first short instead of the second.
        if (e[0] == 2 && e[1] == 3) {  // two shorts: 0, ISO
            u16(0);
            u16(e[3]);
        } else {
            u32(e[3]);
        }
    }
    // The directory ends with the offset of the next one; zero means there is none.
    u32(0);
    return note;
}

// Ten bytes of maker header come before a small TIFF header: byte-order mark, 42 and directory
// offset 8. Offsets count from the TIFF header, so the directory is at 10 + 8 = 18, the position
// callers must pass to MakerNote.
std::vector<uint8_t> NikonHeader(bool big) {
    std::vector<uint8_t> h = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    if (big)
        h.insert(h.end(), {'M', 'M', 0, 42, 0, 0, 0, 8});
    else
        h.insert(h.end(), {'I', 'I', 42, 0, 8, 0, 0, 0});
    return h;
}

// Uses a fresh record on each call, so 0xFFFF as the result means that the note gave no ISO.
uint16_t IsoFromNote(const std::vector<uint8_t>& note, size_t length = SIZE_MAX) {
    CExifData record;
    InitExifData(&record);
    // A copy of exactly the bytes given, so the sanitizer sees any read past them.
    const size_t n = std::min(length, note.size());
    // An empty note still gets a real pointer, so that case tests a length of 0 and not a null
    // argument.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(bytes.get(), note.data(), n);
    ParseMakerNoteIso(&record, bytes.get(), uint32_t(n));
    return record.isoSpeed;
}

}  // namespace

TEST(ExifDataTest, MakerNoteIsoHonoursByteOrderAndBounds) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // The ISO is in the second entry, so the parser has to step over the first 12-byte entry
        // to reach it.
        const auto nikon = MakerNote(NikonHeader(big), 18, big, {{1, 7, 4, 0x30323130}, {2, 3, 2, 400}});
        EXPECT_EQ(IsoFromNote(nikon), 400);
        // Cut anywhere, the note gives the ISO only when its entry is whole.
        const size_t whole = 18 + 2 + 2 * 12;
        // The ISO entry ends at 18 + 2 + 24 = 44 bytes, while the note has 48. Lengths 44 to 47
        // cut only the next-directory offset, and the ISO must still be found.
        for (size_t n = 0; n < nikon.size(); ++n)
            EXPECT_EQ(IsoFromNote(nikon, n), n >= whole ? 400 : 0xFFFF) << n;

        // Tag 4 with 27 to 34 values: 50 * 2^(value / 32 - 4).
        const auto generic = MakerNote({}, 0, big, {{1, 3, 10, 0}, {4, 3, 30, 160}});
        // 160 / 32 - 4 = 1, so the result is 50 * 2 = 100; likewise 192 gives 200 and 224 gives
        // 400. The note has no byte-order mark, so the parser must tell the order from the
        // directory bytes.
        EXPECT_EQ(IsoFromNote(generic), 100);
        EXPECT_EQ(IsoFromNote(MakerNote({}, 0, big, {{4, 3, 34, 192}})), 200);
        // The second entry alone would give 100, so an absent ISO shows that it was never reached.
        EXPECT_EQ(IsoFromNote(MakerNote({}, 0, big, {{4, 3, 30, 0x7FFF}, {4, 3, 30, 160}})), 0xFFFF)
            << "0x7FFF ends the walk";
        // Counts of 26 and 35 lie just outside the accepted range of 27 to 34.
        EXPECT_EQ(IsoFromNote(MakerNote({}, 0, big, {{4, 3, 26, 160}, {4, 3, 35, 160}})), 0xFFFF);
        EXPECT_EQ(IsoFromNote(MakerNote({}, 0, big, {{4, 3, 30, 0xFFFFFFFF}})), 0xFFFF) << "beyond 16 bits";
        // Tag 2 counts only in a Nikon note.
        EXPECT_EQ(IsoFromNote(MakerNote({}, 0, big, {{2, 3, 2, 400}})), 0xFFFF);
    }

    // Header offsets.
    const std::vector<uint8_t> olympus = {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0};
    // The II in this header marks little-endian data, and the directory follows at offset 12.
    EXPECT_EQ(IsoFromNote(MakerNote(olympus, 12, false, {{4, 3, 30, 160}})), 100);
    const std::vector<uint8_t> leica = {'L', 'E', 'I', 'C', 'A', 0, 0, 0};
    EXPECT_EQ(IsoFromNote(MakerNote(leica, 8, true, {{4, 3, 30, 224}})), 400);
    const std::vector<uint8_t> qvc = {'Q', 'V', 'C', 0, 0, 0};
    EXPECT_EQ(IsoFromNote(MakerNote(qvc, 6, true, {{4, 3, 30, 160}})), 100);
    // Refused headers.
    for (const char* refused : {"KDK", "VER", "IIII", "MMMM", "KC", "MLY"}) {
        std::vector<uint8_t> h(refused, refused + std::strlen(refused));
        // The directory behind the refused header holds the same entry that gives 100 in the notes
        // above.
        h.resize(12, 0);
        EXPECT_EQ(IsoFromNote(MakerNote(h, 12, true, {{4, 3, 30, 160}})), 0xFFFF) << refused;
    }
    // Counts outside 1 to 100, and a Nikon directory offset past the end.
    EXPECT_EQ(IsoFromNote(MakerNote({}, 0, true, {{4, 3, 30, 160}}, 0)), 0xFFFF);
    // The single entry is valid, so only the claimed count of 101 can cause the refusal.
    EXPECT_EQ(IsoFromNote(MakerNote({}, 0, true, {{4, 3, 30, 160}}, 101)), 0xFFFF);
    auto far = MakerNote(NikonHeader(true), 18, true, {{2, 3, 2, 400}});
    // Byte 14 is the high byte of the big-endian directory offset, which follows the ten header
    // bytes, the mark and the 42.
    far[14] = 0x7F;  // directory at 10 + 0x7F000008
    EXPECT_EQ(IsoFromNote(far), 0xFFFF);
    auto notTiff = MakerNote(NikonHeader(true), 18, true, {{2, 3, 2, 400}});
    // Byte 13 is the low byte of the big-endian 42; with 43 there the block no longer counts as a
    // TIFF header.
    notTiff[13] = 43;
    EXPECT_EQ(IsoFromNote(notTiff), 0xFFFF);
    // An ISO already read stays.
    CExifData record;
    InitExifData(&record);
    record.isoSpeed = 800;
    const auto nikon = MakerNote(NikonHeader(true), 18, true, {{2, 3, 2, 400}});
    ParseMakerNoteIso(&record, nikon.data(), uint32_t(nikon.size()));
    EXPECT_EQ(record.isoSpeed, 800);
}

TEST(ExifDataTest, GarbageMakerNotesStayInBounds) {
    // The fixed seed gives the same notes on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> note(random() % 80);
        for (auto& b : note)
            b = uint8_t(random());
        // Purely random bytes would hardly ever form a Nikon header. Every third round therefore
        // writes one over the start, in alternating byte order, provided the note has room for its
        // 18 bytes.
        if (round % 3 == 0 && note.size() >= 18) {
            const auto h = NikonHeader(round % 2 == 0);
            std::copy(h.begin(), h.end(), note.begin());
        }
        // The value is ignored, since random bytes may happen to form an ISO; the test is about
        // reads staying inside the exact-size copy.
        IsoFromNote(note);
    }
}

namespace {

class StreamFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run in parallel from writing to the same file.
        path_ = ::testing::TempDir() + "exifstream." + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Writes the bytes and reads them back as a metadata stream.
    void ReadStream(const std::vector<uint8_t>& bytes, CExifData* record) {
        // Mode wb empties the file, so one test can write several streams in turn to the same
        // path.
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the buffered bytes, which must be on disk before the file is opened
        // again for reading.
        std::fclose(f);
        plat::CFile file;
        ASSERT_TRUE(file.Open(plat::FromUtf8(path_), plat::CFile::modeRead));
        // A result of 1 is expected for every stream, including empty, cut and random ones;
        // problems show only in what the record holds.
        EXPECT_EQ(ReadExifStream(record, file), 1);
    }

    static void Item(LeBytes& b, uint32_t id, uint32_t unit, uint16_t type, const std::vector<uint8_t>& data,
                     uint32_t length = UINT32_MAX) {
        // An item is an 18-byte head of id, unit, type, count and length, followed by its data.
        // The count is a deliberately wrong 999, which the reader must not rely on. Passing a
        // length writes that figure instead of the real data size.
        b.u32(id).u32(unit).u16(type).u32(999).u32(length == UINT32_MAX ? uint32_t(data.size()) : length);
        b.v.insert(b.v.end(), data.begin(), data.end());
    }

    std::string path_;
};

}  // namespace

TEST_F(StreamFile, ItemsUntilTheEndOrAStopRule) {
    const std::vector<uint8_t> make = {'C', 'a', 'm', 0};
    const std::vector<uint8_t> iso = LeBytes().u16(200).v;
    {
        LeBytes b;
        Item(b, 271, 5, 2, make);
        Item(b, 34855, 1, 3, iso);
        // This tag is kept in the list but fills no field, so it is missing from keptTagBytes
        // below.
        Item(b, 20507, 5, 1, std::vector<uint8_t>(300, 0xEE));
        CExifData record;
        InitExifData(&record);
        ReadStream(b.v, &record);
        ASSERT_EQ(record.tags.size(), 3u);
        EXPECT_EQ(record.tags[1]->count, 1u) << "recomputed from the unit code";
        EXPECT_EQ(Str(record.make), u"Cam");
        EXPECT_EQ(record.isoSpeed, 200);
        EXPECT_EQ(record.keptTagBytes, (4u + 12) + (2u + 12));
        // The estimate is a base of 256 plus the kept bytes, 256 + 30 = 286, for modes 1 and 2;
        // modes 0 and 3 give the base alone.
        EXPECT_EQ(EstimateExifSize(&record, 1), 256u + 16 + 14);
        EXPECT_EQ(EstimateExifSize(&record, 2), 256u + 16 + 14) << "the thumbnail is not counted";
        EXPECT_EQ(EstimateExifSize(&record, 0), 256u);
        EXPECT_EQ(EstimateExifSize(&record, 3), 256u);
        ReleaseExifData(&record);
    }
    // A zero length stops, and so does one that runs past the end of the
    // file; what follows is not read.
    for (const uint32_t stop : {0u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(stop);
        LeBytes b;
        Item(b, 271, 5, 2, make);
        // The head claims the length under test but no data follows it; the next bytes already
        // belong to the ISO item.
        Item(b, 272, 5, 2, {}, stop);
        Item(b, 34855, 1, 3, iso);
        CExifData record;
        InitExifData(&record);
        ReadStream(b.v, &record);
        EXPECT_EQ(record.tags.size(), 1u);
        EXPECT_EQ(record.isoSpeed, 0xFFFF);
        ReleaseExifData(&record);
    }
    {
        // An item over 256000 bytes is passed over and the items after it
        // read; one of exactly 256000 is kept, and so is an XMP packet far
        // longer, up to its own bound. A packet over it is told as left out.
        const std::vector<uint8_t> packet(300000, 'p');
        LeBytes b;
        Item(b, 37510, 0, 7, std::vector<uint8_t>(256000, 'x'));
        Item(b, 37511, 0, 7, std::vector<uint8_t>(256001, 'y'));
        Item(b, 700, 0, 1, packet);
        Item(b, 34855, 1, 3, iso);
        CExifData record;
        InitExifData(&record);
        ReadStream(b.v, &record);
        // The three are the comment, the packet and the ISO; the item of 256001 bytes is the one
        // passed over.
        ASSERT_EQ(record.tags.size(), 3u);
        EXPECT_EQ(record.tags[0]->length, 256000u);
        EXPECT_EQ(record.userComment, record.tags[0]);
        EXPECT_EQ(std::vector<uint8_t>(record.tags[1]->Data(), record.tags[1]->Data() + record.tags[1]->length),
                  packet);
        // Finding the ISO shows that the reader landed exactly on the next head after the skipped
        // item.
        EXPECT_EQ(record.isoSpeed, 200);
        EXPECT_FALSE(record.xmpPacketLeftOut);
        ReleaseExifData(&record);

        LeBytes over;
        Item(over, 700, 0, 1, std::vector<uint8_t>(kMaxXmpPacketBytes + 1, 'q'));
        Item(over, 34855, 1, 3, iso);
        // The record was released just above, so it is initialised again before its second use;
        // this also clears the earlier comment and ISO.
        InitExifData(&record);
        ReadStream(over.v, &record);
        ASSERT_EQ(record.tags.size(), 1u);
        EXPECT_EQ(record.isoSpeed, 200);
        // The flag is the only trace of the dropped packet, since the item itself is not in the
        // list.
        EXPECT_TRUE(record.xmpPacketLeftOut);
        ReleaseExifData(&record);
    }
    {
        // A cut item is dropped; a stream read again replaces the old items.
        LeBytes b;
        Item(b, 271, 5, 2, make);
        Item(b, 34855, 1, 3, iso);
        // Removes the second byte of the ISO value, so its head promises two bytes and only one is
        // left.
        b.v.resize(b.v.size() - 1);
        CExifData record;
        InitExifData(&record);
        ReadStream(b.v, &record);
        EXPECT_EQ(record.tags.size(), 1u);
        ReadStream({}, &record);
        EXPECT_TRUE(record.tags.empty());
        ReleaseExifData(&record);
    }
}

TEST_F(StreamFile, GarbageStreamsDecodeSafely) {
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        LeBytes b;
        const int items = int(random() % 6);
        for (int i = 0; i < items; ++i) {
            // The listed ids are combined with random units, types and data, so the decoder meets
            // values that do not fit their tag.
            static const uint32_t kIds[] = {1, 2, 4, 6, 270, 274, 306, 33434, 36867, 37377, 37378, 37500, 37510, 40961};
            // At least one byte, because a length of zero would end the stream and hide the items
            // after it.
            std::vector<uint8_t> data(random() % 40 + 1);
            for (auto& x : data)
                x = uint8_t(random());
            Item(b, kIds[random() % std::size(kIds)], random() % 6, uint16_t(random() % 12), data);
        }
        // About half of the streams are cut at a random point, often inside a head or its data.
        // The empty check comes first because the modulo below needs a size above zero.
        if (!b.v.empty() && random() % 2)
            b.v.resize(random() % b.v.size());
        CExifData record;
        InitExifData(&record);
        ReadStream(b.v, &record);
        ReleaseExifData(&record);
    }
}
