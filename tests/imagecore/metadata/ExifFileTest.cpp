// Reading and writing the record in files: hand-built EXIF blocks in both
// byte orders inside JPEGs, PNG and TIFF files made with libpng and libtiff,
// a linear DNG for the RAW path, and damaged blocks for the sanitizer.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/OwnedString.h"
#include "platform/Text.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/PngTiffFiles.h"
#include "imagecore/support/TestDng.h"
#include "imagecore/support/TestJpeg.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace exif_file_test {

namespace {

using namespace testexif;
using namespace testpngtiff;

// A null text becomes the visible "(null)", because building a u16string from a null pointer is
// undefined. The tables below use that same text as the expected value of an absent field.
std::u16string Str(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string(u"(null)");
}

// Goes by number alone and returns the first match, so a GPS item is found under its small number,
// such as 2 for the latitude. The pointer comes from the record's own list: use it only while the
// record lives, and check for null where an item may be absent.
const ExifTagItem* FindTag(const CExifData& record, uint32_t id) {
    for (const ExifTagItem* item : record.tags)
        if (item->tagId == id)
            return item;
    return nullptr;
}

// A record that is initialised and released around each use.
struct Record {
    // The release sits in the destructor, so it also runs when an ASSERT leaves a test early.
    Record() { InitExifData(&r); }
    ~Record() { ReleaseExifData(&r); }
    CExifData r;
};

class ExifFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::u16string WPath(const std::string& name) const { return plat::FromUtf8(Path(name)); }
    // Returns the full path so that a list of files can be built while the files are written, as
    // ARecordReadAgainHoldsOnlyTheLastFile does.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a string.
        EXPECT_TRUE(testjpeg::WriteBytes(Path(name), bytes));
        return Path(name);
    }
    // Lists what the folder holds, to show that a write leaves no temporary file beside the photo.
    // A folder that cannot be opened gives an empty list, which fails the comparisons with a
    // one-name list.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder_.c_str())) {
            // strcmp gives zero for equal names, so both results must be nonzero: the entries "."
            // and ".." are left out.
            while (dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            closedir(dir);
        }
        // readdir promises no order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay declared before folder_: members are initialised in declaration order, and folder_
    // is bound to a string obtained from this object.
    TempFolder temp_{"exif"};
    const std::string& folder_ = temp_.Path();
};

// Every field the decoder fills, and structural and LONG tags that must not
// be kept.
TiffBlock FullBlock(bool big, uint16_t colourSpace = 1) {
    // The numbers and texts below are repeated as expected values in
    // DecodesEveryFieldInBothByteOrders and partly in the round-trip tests, so change them
    // together. The items go to three directories, main, EXIF and GPS, and the caller turns the
    // block into bytes with Build().
    TiffBlock b(big);
    b.Ascii(b.kMain, 270, "A description");
    b.Ascii(b.kMain, 271, "Orbisca Camera");
    b.Ascii(b.kMain, 272, "Model 7");
    b.Ascii(b.kMain, 305, "Firmware 1.2");
    b.Ascii(b.kMain, 315, "Ann Artist");
    b.Ascii(b.kMain, 33432, "(c) 2019");
    b.Ascii(b.kMain, 53089, "holiday beach");
    // Deliberately not 1: the write tests expect a converted or saved result to read back as 1,
    // which would prove nothing if the source were already upright.
    b.Short(b.kMain, 274, 6);
    b.Ascii(b.kMain, 306, "2019:08:07 06:05:04");
    b.Long(b.kMain, 256, 4000);                  // structural: excluded
    b.Rational(b.kMain, 282, 300, 1);            // structural: excluded
    b.Short(b.kMain, 296, 2);                    // structural: excluded
    b.Long(b.kMain, 0xC351, 77);                 // a LONG item: not kept
    b.Rational(b.kExif, 33434, 1, 250);
    b.Rational(b.kExif, 33437, 28, 10);
    b.Short(b.kExif, 34850, 2);
    b.Short(b.kExif, 34855, 200);
    b.Add(b.kExif, 36864, 7, 4, {'0', '2', '3', '0'});  // excluded
    b.Ascii(b.kExif, 36867, "2019:08:01 10:11:12");
    b.Ascii(b.kExif, 36868, "2019:08:02 13:14:15");
    // Type 10 is the signed rational. The helper takes unsigned numbers, so -7 is passed as its
    // 32-bit pattern, and the reader has to give back -7/10 and not 4294967289/10.
    b.Rational(b.kExif, 37380, uint32_t(-7), 10, 10);
    b.Rational(b.kExif, 37382, 35, 10);
    b.Short(b.kExif, 37383, 5);
    b.Short(b.kExif, 37384, 4);
    b.Short(b.kExif, 37385, 16);
    b.Rational(b.kExif, 37386, 500, 10);
    // A user comment starts with an 8-byte character code, here "ASCII" and three zeros, and the
    // text follows: 8 + 5 letters = 13 bytes of type 7, without a terminator.
    b.Add(b.kExif, 37510, 7, 13, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o'});
    b.Short(b.kExif, 40961, colourSpace);
    b.Long(b.kExif, 40962, 4000);               // excluded
    b.Rational(b.kExif, 41483, 12, 1);
    // The count of an ASCII item includes the closing zero, hence 2 for one letter.
    b.Add(b.kGps, 1, 2, 2, {'N', 0});
    // Degrees, minutes and seconds as three fractions: 48/1, 51/1 and 2406/100, which is 48
    // degrees 51 minutes 24.06 seconds.
    b.Rationals3(b.kGps, 2, {48, 1, 51, 1, 2406, 100});
    b.Add(b.kGps, 3, 2, 2, {'E', 0});
    b.Rationals3(b.kGps, 4, {2, 1, 17, 1, 4000, 100});
    // Reference 1 means below sea level, so with the next item the altitude is 3500/10 = 350 m
    // below it. A nonzero reference can be told from one that was never read.
    b.Add(b.kGps, 5, 1, 1, {1});
    b.Rational(b.kGps, 6, 3500, 10);
    return b;
}

}  // namespace

TEST_F(ExifFileTest, DecodesEveryFieldInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const std::vector<uint8_t> jpeg = JpegWithBlock(FullBlock(big).Build());
        Write("full.jpg", jpeg);
        Record rec;
        CExifData& r = rec.r;
        ASSERT_TRUE(ReadExif(&r, WPath("full.jpg").c_str()));
        // The size is that of the picture itself: tags 256 and 40962 both claim a width of 4000
        // and must not win.
        EXPECT_EQ(r.width, 40);
        EXPECT_EQ(r.height, 24);
        EXPECT_EQ(r.fileSize, jpeg.size());
        EXPECT_EQ(Str(r.fileName), u"full.jpg");
        // The file has just been written, so its time is the current time and only a lower bound
        // can be checked.
        EXPECT_GE(r.fileTime.wYear, 2024);
        EXPECT_EQ(Str(r.description), u"A description");
        EXPECT_EQ(Str(r.make), u"Orbisca Camera");
        EXPECT_EQ(Str(r.model), u"Model 7");
        EXPECT_EQ(Str(r.software), u"Firmware 1.2");
        EXPECT_EQ(Str(r.artist), u"Ann Artist");
        EXPECT_EQ(Str(r.rightsNotice), u"(c) 2019");
        EXPECT_EQ(Str(r.photoTags), u"holiday beach");
        EXPECT_EQ(r.orientation, 6);
        EXPECT_EQ(r.dateTime.wYear, 2019);
        EXPECT_EQ(r.dateTime.wSecond, 4);
        EXPECT_EQ(r.dateOriginal.wDay, 1);
        EXPECT_EQ(r.dateOriginal.wHour, 10);
        EXPECT_EQ(r.dateDigitized.wMinute, 14);
        EXPECT_EQ(r.exposureTime.numerator, 1u);
        EXPECT_EQ(r.exposureTime.denominator, 250u);
        EXPECT_EQ(r.fNumber.numerator, 28u);
        EXPECT_EQ(r.exposureProgram, 2);
        EXPECT_EQ(r.isoSpeed, 200);
        EXPECT_EQ(r.exposureBias.numerator, -7);
        EXPECT_EQ(r.exposureBias.denominator, 10);
        EXPECT_EQ(r.subjectDistance.numerator, 35u);
        EXPECT_EQ(r.meteringMode, 5);
        EXPECT_EQ(r.lightSource, 4);
        EXPECT_EQ(r.flash, 16);
        EXPECT_EQ(r.focalLength.numerator, 500u);
        EXPECT_EQ(r.flashEnergy.numerator, 12u);
        EXPECT_EQ(r.colourSpace, 1);
        // ASSERT, because the next lines dereference the pointer.
        ASSERT_NE(r.userComment, nullptr);
        // The length counts the 8-byte character code too, so the text is compared from byte 8 on.
        EXPECT_EQ(r.userComment->length, 13u);
        EXPECT_EQ(std::memcmp(r.userComment->Data() + 8, "hello", 5), 0);
        EXPECT_EQ(r.latitudeRef, 'N');
        EXPECT_EQ(r.latitude[2].numerator, 2406u);
        EXPECT_EQ(r.latitude[2].denominator, 100u);
        EXPECT_EQ(r.longitudeRef, 'E');
        EXPECT_EQ(r.longitude[1].numerator, 17u);
        EXPECT_EQ(r.altitudeRef, 1);
        EXPECT_EQ(r.altitude.numerator, 3500u);

        // Besides the structural items and the LONG one, 34665 and 34853 are the pointers to the
        // EXIF and GPS directories. They are offsets into the source file and mean nothing in a
        // list of separate items.
        for (uint32_t gone : {256u, 282u, 296u, 0xC351u, 36864u, 40962u, 34665u, 34853u})
            EXPECT_EQ(FindTag(r, gone), nullptr) << gone;
        const ExifTagItem* iso = FindTag(r, 34855);
        ASSERT_NE(iso, nullptr);
        EXPECT_EQ(iso->gdiType, EXIF_TYPE_SHORT);
        EXPECT_EQ(iso->unitCode, uint32_t(EXIF_UNIT_SHORTS));
        // 200 is C8 in hex and stored as 00 C8 in a big-endian file. Copying those bytes unchanged
        // would leave 0 in the first place, so the big-endian round is the one that tests the
        // conversion.
        EXPECT_EQ(iso->Data()[0], 200) << "numbers little-endian whatever the file's order";
        EXPECT_EQ(FindTag(r, 2)->unitCode, uint32_t(EXIF_UNIT_RATIONALS));
        EXPECT_EQ(FindTag(r, 2)->count, 3u);
        EXPECT_EQ(FindTag(r, 271)->unitCode, uint32_t(EXIF_UNIT_TEXT));
        EXPECT_EQ(FindTag(r, 37510)->unitCode, uint32_t(EXIF_UNIT_BYTES));

        // Counted: the seven texts, 33434, 33437, 34850, 34855, 36867, 36868,
        // 37380 to 37386, 37510, 40961 and the six GPS items.
        uint32_t kept = 0;
        // An item counts its data length plus 12, so 13 bytes of data count 25. Only the expected
        // numbers are summed, with 6 and below covering the GPS items, so an item kept by mistake
        // makes keptTagBytes larger than this sum and fails the check.
        for (const ExifTagItem* item : r.tags)
            if (item->tagId <= 6 || item->tagId == 270 || item->tagId == 271 || item->tagId == 272 || item->tagId == 305 ||
                item->tagId == 315 || item->tagId == 33432 || item->tagId == 53089 || item->tagId == 33434 ||
                item->tagId == 33437 || item->tagId == 34850 || item->tagId == 34855 || item->tagId == 36867 ||
                item->tagId == 36868 || (item->tagId >= 37380 && item->tagId <= 37386 && item->tagId != 37381) ||
                item->tagId == 37510 || item->tagId == 40961)
                kept += item->length + 12;
        EXPECT_EQ(r.keptTagBytes, kept);
        // The estimate adds a fixed 256 bytes to the sum of the items.
        EXPECT_EQ(EstimateExifSize(&r, 1), kept + 256);
    }
}

TEST_F(ExifFileTest, UncalibratedColourSpaceNeedsACameraMake) {
    struct Case {
        bool withTag, withMake;
        uint16_t expected;
    };
    // 0xFFFF in the tag stands for uncalibrated. With a make it is read as 2, without one as
    // 0xFFFE, and a file with no tag at all gives 0xFFFF, so the field keeps "uncalibrated" and
    // "absent" apart.
    for (const Case& c : {Case{true, true, 2}, Case{true, false, 0xFFFE}, Case{false, true, 0xFFFF}}) {
        TiffBlock b(false);
        if (c.withMake)
            b.Ascii(b.kMain, 271, "Camera");
        // Keeps the main directory filled in the case without a make, as the ISO item below does
        // for the EXIF directory in the case without the colour tag. The cases then differ only in
        // what is tested.
        b.Ascii(b.kMain, 305, "x");
        if (c.withTag)
            b.Short(b.kExif, 40961, 0xFFFF);
        else
            b.Short(b.kExif, 34855, 100);
        Write("cs.jpg", JpegWithBlock(b.Build()));
        Record rec;
        ASSERT_TRUE(ReadExif(&rec.r, WPath("cs.jpg").c_str()));
        EXPECT_EQ(rec.r.colourSpace, c.expected) << c.withTag << c.withMake;
    }
}

TEST_F(ExifFileTest, ShutterSpeedAndMakerNoteFillMissingValues) {
    for (bool big : {false, true}) {
        TiffBlock b(big);
        // exiv2 chooses the reader of a maker note by the make, so the ISO check below depends on
        // this text as well as on the note.
        b.Ascii(b.kMain, 271, "NIKON CORPORATION");
        // There is no exposure time in the block, only this APEX value. 8/1 means 2 to the power
        // -8 = 0.00390625 s, which on a denominator of 10000 gives the 39/10000 expected below.
        b.Rational(b.kExif, 37377, 8, 1, 10);
        // A Nikon note with its own TIFF header, in the other byte order.
        std::vector<uint8_t> note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
        // After the 10-byte note header comes a small TIFF block: directory at offset 8, counted
        // from this inner header, with one entry, tag 2, type SHORT, two values 0 and 0x0320. The
        // second is the ISO speed, 800. The last four zeros end the directory chain.
        if (big)
            note.insert(note.end(), {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 2, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0x20, 0x03, 0, 0, 0, 0});
        else
            note.insert(note.end(), {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0, 2, 0, 3, 0, 0, 0, 2, 0, 0, 0x03, 0x20, 0, 0, 0, 0});
        b.Add(b.kExif, 37500, 7, uint32_t(note.size()), note);
        Write("apex.jpg", JpegWithBlock(b.Build()));
        Record rec;
        ASSERT_TRUE(ReadExif(&rec.r, WPath("apex.jpg").c_str()));
        EXPECT_EQ(rec.r.exposureTime.numerator, 39u);
        EXPECT_EQ(rec.r.exposureTime.denominator, 10000u);
        EXPECT_EQ(rec.r.isoSpeed, 800);
    }
}

TEST_F(ExifFileTest, FilesWithoutPropertiesGiveTheFileInformation) {
    Record rec;
    EXPECT_FALSE(ReadExif(&rec.r, WPath("missing.jpg").c_str()));
    EXPECT_FALSE(ReadExif(&rec.r, plat::FromUtf8(folder_).c_str())) << "a folder";
    EXPECT_FALSE(ReadExif(&rec.r, nullptr));

    // These 11 bytes yield no picture size, yet the read succeeds with width 0 and the file
    // information. Compare the broken TGA file below, where the read fails.
    Write("x.pcx", {10, 5, 1, 8, 0, 0, 0, 0, 1, 2, 3});
    // A known time, to see the UTC break-down: 2021-03-04 05:06:07.890, a Thursday.
    const timespec times[2] = {{1614834367, 890000000}, {1614834367, 890000000}};
    // Sets the access time and the modification time to the same value, so the expected numbers do
    // not depend on which one is read.
    ASSERT_EQ(utimensat(AT_FDCWD, Path("x.pcx").c_str(), times, 0), 0);
    ASSERT_TRUE(ReadExif(&rec.r, WPath("x.pcx").c_str()));
    EXPECT_EQ(rec.r.width, 0);
    EXPECT_EQ(rec.r.fileSize, 11u);
    EXPECT_EQ(Str(rec.r.fileName), u"x.pcx");
    EXPECT_TRUE(rec.r.tags.empty());
    const SYSTEMTIME& t = rec.r.fileTime;
    EXPECT_EQ(t.wYear, 2021);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 4);
    // SYSTEMTIME counts weekdays from Sunday = 0, so Thursday is 4. That it equals the day of the
    // month here is chance.
    EXPECT_EQ(t.wDayOfWeek, 4);
    EXPECT_EQ(t.wHour, 5);
    EXPECT_EQ(t.wMinute, 6);
    EXPECT_EQ(t.wSecond, 7);
    // 890000000 ns divided by 1000000 is 890 ms.
    EXPECT_EQ(t.wMilliseconds, 890);

    // Names longer than 254 characters are cut to 253 and "..".
    for (size_t length : {254u, 255u}) {
        // The four characters of ".bmp" are added next, so the whole name has exactly the given
        // length. 254 is the longest name kept whole and 255 the first that is cut.
        std::string name(length - 4, 'n');
        name += ".bmp";
        Write(name, {1, 2, 3});
        Record named;
        ASSERT_TRUE(ReadExif(&named.r, WPath(name).c_str()));
        // For 255 the name is 251 times n and ".bmp". Its first 253 characters end in ".b", so the
        // expected text ends in ".b.." and is again 255 characters long.
        const std::u16string expected = length <= 254 ? plat::FromUtf8(name) : plat::FromUtf8(name.substr(0, 253)) + u"..";
        EXPECT_EQ(Str(named.r.fileName), expected);
    }
}

TEST_F(ExifFileTest, TgaGivesSizeAndFileInformation) {
    // 3 x 2, 24-bit, uncompressed.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    // 3 x 2 pixels of 3 bytes make 18 bytes of data after the 18-byte header.
    tga.resize(tga.size() + 3 * 2 * 3, 0x40);
    Write("small.tga", tga);
    // The test is skipped only when loading fails with the "unsupported" error. Any other failure
    // to load goes on to the checks below and shows up there.
    CxImage probe(CXIMAGE_FORMAT_TGA);
    if (!probe.LoadFromPath(Path("small.tga").c_str(), CXIMAGE_FORMAT_TGA) &&
        std::strcmp(probe.info.lastError, kCxErrorUnsupported) == 0)
        GTEST_SKIP() << "the TGA codec is not built yet";
    Record rec;
    ASSERT_TRUE(ReadExif(&rec.r, WPath("small.tga").c_str()));
    EXPECT_EQ(rec.r.width, 3);
    EXPECT_EQ(rec.r.height, 2);
    EXPECT_EQ(rec.r.fileSize, tga.size());
    // Three bytes are less than the 18-byte header, so the read reports failure and not just an
    // empty size.
    Write("broken.tga", {1, 2, 3});
    EXPECT_FALSE(ReadExif(&rec.r, WPath("broken.tga").c_str()));
}

TEST_F(ExifFileTest, RawFilesReadThroughLibRaw) {
    // The last argument is the exposure bias, checked below as -7000/10000.
    ASSERT_TRUE(WriteLinearDng(Path("shot.dng"), MakePreviewJpeg(), -0.7));
    Record rec;
    CExifData& r = rec.r;
    // Values of an earlier file the record held: a read of a file without
    // them gives the absent values, whatever the record held.
    r.latitudeRef = 'X';
    r.latitude[0] = {7, 1};
    r.altitude = {9, 1};
    r.fileSize = 1234;
    ASSERT_TRUE(ReadExif(&r, WPath("shot.dng").c_str()));
    EXPECT_EQ(Str(r.make), u"Orbisca");
    EXPECT_EQ(Str(r.model), u"Test Linear");
    EXPECT_EQ(r.width, kRawWidth);
    EXPECT_EQ(r.height, kRawHeight);
    EXPECT_EQ(r.flash, 0);
    // The RAW path gives the bias as a fraction of 10000: -0.7 x 10000 = -7000. A JPEG keeps the
    // fraction the file holds, such as -7/10.
    EXPECT_EQ(r.exposureBias.numerator, -7000);
    EXPECT_EQ(r.exposureBias.denominator, 10000);
    // 0xFFFF is the absent value of the ISO speed. JpegRoundTripKeepsTheScanData uses the same
    // number to remove it.
    EXPECT_EQ(r.isoSpeed, 0xFFFF);
    // No timestamp in the file: the epoch.
    for (const SYSTEMTIME* t : {&r.dateOriginal, &r.dateDigitized}) {
        EXPECT_EQ(t->wYear, 1970);
        EXPECT_EQ(t->wMonth, 1);
        EXPECT_EQ(t->wDay, 1);
        // The parts are unsigned, so the sum is 0 only when each of them is 0.
        EXPECT_EQ(t->wHour + t->wMinute + t->wSecond, 0);
    }
    EXPECT_EQ(r.latitudeRef, 0);
    EXPECT_EQ(r.latitude[0].numerator, 0u);
    EXPECT_EQ(r.altitude.numerator, 0u);
    // The RAW path leaves the file size at 0, but the 1234 set above must be gone.
    EXPECT_EQ(r.fileSize, 0u);
    EXPECT_TRUE(r.tags.empty());

    // Only RAW names, and only files LibRaw reads.
    std::rename(Path("shot.dng").c_str(), Path("shot.tif").c_str());
    // Called directly, because ReadExif also accepts .tif files by another route. The content is
    // still the same DNG, so the 0 comes from the name alone.
    EXPECT_EQ(RawReadExif(WPath("shot.tif").c_str(), &r), 0);
    // The opposite case: a RAW name on four bytes that LibRaw cannot open.
    Write("fake.nef", {1, 2, 3, 4});
    EXPECT_FALSE(ReadExif(&r, WPath("fake.nef").c_str()));
}

// Every field of a record as text, to compare whole records.
std::string Digest(const CExifData& r) {
    std::string out;
    const auto add = [&](const char* name, uint64_t v) { out += std::string(name) + "=" + std::to_string(v) + " "; };
    const auto time = [&](const char* name, const SYSTEMTIME& t) {
        // Packs the date into one number: the year from bit 48 up, then 8 bits for each smaller
        // part, with the weekday lowest. The casts come before the shifts because a 16-bit value
        // is promoted to int, where a shift by 32 or more is undefined. Milliseconds are not part
        // of it.
        add(name, uint64_t(t.wYear) << 48 | uint64_t(t.wMonth) << 40 | uint64_t(t.wDay) << 32 | uint64_t(t.wHour) << 24 |
                      uint64_t(t.wMinute) << 16 | uint64_t(t.wSecond) << 8 | t.wDayOfWeek);
    };
    // Str shows a null text as "(null)", so an absent text and an empty one give different
    // digests.
    for (const char16_t* text : {r.description, r.make, r.model, r.software, r.artist, r.rightsNotice, r.photoTags})
        out += plat::ToUtf8(Str(text)) + " ";
    out += plat::ToUtf8(r.fileName) + " ";
    add("w", r.width), add("h", r.height), add("size", r.fileSize), add("cs", r.colourSpace);
    time("file", r.fileTime), time("date", r.dateTime), time("orig", r.dateOriginal), time("dig", r.dateDigitized);
    // The fields where -1 can stand for absent go through uint16_t, so -1 prints as 65535 and not
    // as a 20-digit number.
    add("fn", r.fNumber.numerator), add("et", r.exposureTime.denominator), add("ep", uint16_t(r.exposureProgram));
    add("iso", r.isoSpeed), add("eb", uint32_t(r.exposureBias.numerator)), add("sd", r.subjectDistance.numerator);
    add("mm", uint16_t(r.meteringMode)), add("ls", uint16_t(r.lightSource)), add("fl", uint16_t(r.flash));
    add("focal", r.focalLength.numerator), add("fe", r.flashEnergy.numerator), add("latr", r.latitudeRef);
    add("lat", r.latitude[0].numerator), add("lonr", r.longitudeRef), add("lon", r.longitude[2].numerator);
    add("altr", r.altitudeRef), add("alt", r.altitude.numerator), add("tags", r.tags.size());
    // For the user comment only its presence is compared, since printing the pointer would differ
    // between two equal records.
    add("kept", r.keptTagBytes), add("orient", r.orientation), add("comment", r.userComment != nullptr);
    return out;
}

// One record read from file after file holds what a new record read from
// the last file holds: nothing of an earlier photo stays (make, dates, GPS,
// file information), whatever the kinds of the two files.
TEST_F(ExifFileTest, ARecordReadAgainHoldsOnlyTheLastFile) {
    // Eight kinds of source: full, empty and sparse JPEGs, a RAW file, a damaged picture, a
    // missing file and two pipes. The empty DNG written in the list only supplies the path; the
    // real one replaces it below.
    const std::vector<std::string> files = {
        Write("full.jpg", JpegWithBlock(FullBlock(false).Build())),
        Write("plain.jpg", PlainJpeg()),
        Write("other.jpg", JpegWithBlock([] {
                  TiffBlock b(true);
                  b.Ascii(b.kMain, 271, "Other Make");
                  return b.Build();
              }())),
        Write("shot.dng", {}),
        Write("not-a-picture.png", {1, 2, 3}),
        Path("missing.jpg"),
        Path("pipe.jpg"),  // FIFOs: refused at once, never waited on
        Path("pipe.dng"),
    };
    ASSERT_TRUE(WriteLinearDng(Path("shot.dng"), MakePreviewJpeg(), -0.7));
    // Opening a pipe for reading normally blocks until a writer comes. None ever does here, so a
    // reader that opened it that way would hang the test.
    for (const char* fifo : {"pipe.jpg", "pipe.dng"})
        ASSERT_EQ(::mkfifo(Path(fifo).c_str(), 0600), 0);
    // All 64 ordered pairs run, including a file after itself, because what stays behind depends
    // on which path read the earlier file and which reads the later one.
    for (const std::string& before : files)
        for (const std::string& after : files) {
            Record fresh, reused;
            const bool freshRead = ReadExif(&fresh.r, plat::FromUtf8(after).c_str());
            // The result is ignored on purpose: a failed first read must leave nothing behind
            // either.
            ReadExif(&reused.r, plat::FromUtf8(before).c_str());
            EXPECT_EQ(ReadExif(&reused.r, plat::FromUtf8(after).c_str()), freshRead) << before << " then " << after;
            // Compared also when the second read fails, so a failure has to clear the earlier
            // photo just as a success does.
            EXPECT_EQ(Digest(reused.r), Digest(fresh.r)) << before << " then " << after;
        }
}

TEST_F(ExifFileTest, JpegRoundTripKeepsTheScanData) {
    const std::vector<uint8_t> original = JpegWithBlock(FullBlock(true).Build());
    Write("edit.jpg", original);
    Record rec;
    CExifData& r = rec.r;
    ASSERT_TRUE(ReadExif(&r, WPath("edit.jpg").c_str()));
    SetOwnedString(&r.make, u"New Make");
    SetOwnedString(&r.artist, u"J\u00F6rg");
    // A null text removes the item, as do the ISO speed 0xFFFF, the flash -1 and the zeroed date
    // below. Each is read back as absent further down.
    SetOwnedString(&r.description, nullptr);
    r.fNumber = {56, 10};
    r.exposureTime = {1, 1000};
    r.isoSpeed = 0xFFFF;
    r.exposureProgram = 3;
    r.exposureBias = {-13, 10};
    r.flash = -1;
    // The third member of SYSTEMTIME is the weekday, left at 0 here; the day of the month, 29,
    // comes after it.
    r.dateOriginal = {2020, 2, 0, 29, 23, 59, 58, 0};
    r.dateDigitized = {};
    ASSERT_EQ(WriteExif(WPath("edit.jpg").c_str(), &r, EXIF_WRITE_CONVERTED), 1);

    const std::vector<uint8_t> written = testjpeg::ReadBytes(Path("edit.jpg"));
    // Equal scan data proves that the picture was not compressed again; the next check extends
    // this to the segments outside APP1.
    EXPECT_EQ(ScanData(written), ScanData(original));
    EXPECT_EQ(WithoutApp1(written), WithoutApp1(original)) << "only the EXIF segment changes";
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"edit.jpg"});

    Record back;
    CExifData& b = back.r;
    ASSERT_TRUE(ReadExif(&b, WPath("edit.jpg").c_str()));
    EXPECT_EQ(Str(b.make), u"New Make");
    EXPECT_EQ(Str(b.artist), u"J\u00F6rg");
    EXPECT_EQ(b.description, nullptr);
    EXPECT_EQ(Str(b.photoTags), u"holiday beach");
    EXPECT_EQ(b.fNumber.numerator, 56u);
    EXPECT_EQ(b.exposureTime.denominator, 1000u);
    EXPECT_EQ(b.isoSpeed, 0xFFFF);
    EXPECT_EQ(b.exposureProgram, 3);
    EXPECT_EQ(b.exposureBias.numerator, -13);
    EXPECT_EQ(FindTag(b, 37380)->gdiType, EXIF_TYPE_SRATIONAL) << "a negative bias stays negative for every reader";
    EXPECT_EQ(b.flash, -1);
    EXPECT_EQ(b.dateOriginal.wYear, 2020);
    EXPECT_EQ(b.dateOriginal.wDay, 29);
    EXPECT_EQ(b.dateOriginal.wSecond, 58);
    // Year 0 is how an absent date reads, so the source's 36868 item was removed and not kept.
    EXPECT_EQ(b.dateDigitized.wYear, 0);
    EXPECT_EQ(b.dateTime.wYear, 2019);
    EXPECT_EQ(b.colourSpace, 1);
    // A converted result is written from the picture as shown: upright.
    EXPECT_EQ(b.orientation, 1);
    // Not written by the fields, so kept as the file had them.
    EXPECT_EQ(b.lightSource, 4);
    EXPECT_EQ(b.latitude[2].numerator, 2406u);
    ASSERT_NE(b.userComment, nullptr);
    EXPECT_EQ(b.userComment->length, 13u);
}

TEST_F(ExifFileTest, InPlaceEditsKeepTheColourSpace) {
    TiffBlock block(false);
    block.Ascii(block.kMain, 271, "Camera");
    block.Short(block.kExif, 40961, 0xFFFF);  // uncalibrated: Adobe RGB from a camera
    // The file is written anew for each kind because WriteExif changes it, and the second round
    // must start from the uncalibrated tag again.
    for (ExifWriteKind kind : {EXIF_WRITE_IN_PLACE, EXIF_WRITE_CONVERTED}) {
        Write("adobe.jpg", JpegWithBlock(block.Build()));
        Record rec;
        ASSERT_TRUE(ReadExif(&rec.r, WPath("adobe.jpg").c_str()));
        ASSERT_EQ(rec.r.colourSpace, 2);
        SetOwnedString(&rec.r.artist, u"Someone");
        ASSERT_EQ(WriteExif(WPath("adobe.jpg").c_str(), &rec.r, kind), 1);
        Record back;
        ASSERT_TRUE(ReadExif(&back.r, WPath("adobe.jpg").c_str()));
        EXPECT_EQ(Str(back.r.artist), u"Someone");
        // An edit in place leaves the pixels in their colour space, so 2 stays. A converted result
        // is marked as sRGB, 1.
        EXPECT_EQ(back.r.colourSpace, kind == EXIF_WRITE_IN_PLACE ? 2 : 1);
    }
    // Tagging a photo is an edit of the photo itself.
    Write("adobe.jpg", JpegWithBlock(block.Build()));
    Record tagged;
    // The record passed in has not been read before, and the photo's colour space must still
    // survive the write.
    ASSERT_EQ(AddPhotoTag(&tagged.r, WPath("adobe.jpg").c_str(), u"beach"), ADD_TAG_WRITTEN);
    Record back;
    ASSERT_TRUE(ReadExif(&back.r, WPath("adobe.jpg").c_str()));
    EXPECT_EQ(Str(back.r.photoTags), u"beach");
    EXPECT_EQ(back.r.colourSpace, 2);
}

TEST_F(ExifFileTest, PngAndTiffRoundTrips) {
    ASSERT_TRUE(WritePng(Path("p.png")));
    ASSERT_TRUE(WriteTiff(Path("t.tif")));
    // The bytes are saved before the loop edits the file, for the chunk comparison after it.
    const std::vector<uint8_t> png = testjpeg::ReadBytes(Path("p.png"));
    for (const char* name : {"p.png", "t.tif"}) {
        SCOPED_TRACE(name);
        const std::u16string path = WPath(name);
        Record rec;
        ASSERT_TRUE(ReadExif(&rec.r, path.c_str()));
        EXPECT_EQ(rec.r.width, kPicW);
        EXPECT_EQ(rec.r.height, kPicH);
        SetOwnedString(&rec.r.make, u"Scanner");
        SetOwnedString(&rec.r.photoTags, u"archive");
        rec.r.isoSpeed = 64;
        rec.r.focalLength = {35, 1};
        rec.r.dateOriginal = {2001, 9, 0, 8, 7, 6, 5, 0};
        ASSERT_EQ(WriteExif(path.c_str(), &rec.r, EXIF_WRITE_CONVERTED), 1);

        Record back;
        ASSERT_TRUE(ReadExif(&back.r, path.c_str()));
        EXPECT_EQ(back.r.width, kPicW);
        EXPECT_EQ(Str(back.r.make), u"Scanner");
        EXPECT_EQ(Str(back.r.photoTags), u"archive");
        EXPECT_EQ(back.r.isoSpeed, 64);
        EXPECT_EQ(back.r.focalLength.numerator, 35u);
        EXPECT_EQ(back.r.dateOriginal.wMonth, 9);
        EXPECT_EQ(back.r.colourSpace, 1);
    }
    // Equal IDAT chunks mean the compressed pixels were copied and not encoded again; equal IHDR
    // chunks mean size and format stayed as they were.
    EXPECT_EQ(PngChunks(testjpeg::ReadBytes(Path("p.png")), "IDAT"), PngChunks(png, "IDAT"));
    EXPECT_EQ(PngChunks(testjpeg::ReadBytes(Path("p.png")), "IHDR"), PngChunks(png, "IHDR"));
    // The TIFF file is checked by its pixels and not byte for byte, because its metadata shares
    // directories with the image description and data may move when they grow.
    EXPECT_TRUE(TiffPixelsIntact(Path("t.tif")));
    Record tiff;
    ASSERT_TRUE(ReadExif(&tiff.r, WPath("t.tif").c_str()));
    // The software text came with the file and the test never set it, so this shows that a write
    // keeps what it was not asked to change.
    EXPECT_EQ(Str(tiff.r.software), u"libtiff fixture");
}

TEST_F(ExifFileTest, WriteExifTagsCopiesTheSourceTagsWithoutTheThumbnail) {
    TiffBlock block = FullBlock(false, 0xFFFF);
    block.Thumbnail(PlainJpeg(16, 12, 5));
    Write("source.jpg", JpegWithBlock(block.Build()));
    Record source;
    ASSERT_TRUE(ReadExif(&source.r, WPath("source.jpg").c_str()));
    ASSERT_EQ(source.r.colourSpace, 2);
    const ExifTagItem* thumb = FindTag(source.r, kExifTagThumbnailData);
    ASSERT_NE(thumb, nullptr) << "the thumbnail is one of the source's items";
    // With 2 as the second argument the estimate leaves out the thumbnail. Adding back its data
    // length and 12 must give the full sum over all items plus the fixed 256.
    EXPECT_EQ(EstimateExifSize(&source.r, 2) + thumb->length + 12, [&] {
        uint32_t sum = 256;
        for (const ExifTagItem* item : source.r.tags)
            sum += item->length + 12;
        return sum;
    }());

    const std::vector<uint8_t> result = PlainJpeg(48, 32, 9);
    Write("result.jpg", result);
    // The record comes first here and the path second, the reverse of WriteExif. The target has
    // its own size, 48 x 32, which must remain while the tags come from the source.
    ASSERT_EQ(WriteExifTags(&source.r, WPath("result.jpg").c_str()), 1);
    EXPECT_EQ(ScanData(testjpeg::ReadBytes(Path("result.jpg"))), ScanData(result));

    Record back;
    CExifData& b = back.r;
    ASSERT_TRUE(ReadExif(&b, WPath("result.jpg").c_str()));
    EXPECT_EQ(FindTag(b, kExifTagThumbnailData), nullptr);
    // The size of the result and not of the source, although the other properties come from the
    // source.
    EXPECT_EQ(b.width, 48);
    EXPECT_EQ(Str(b.make), u"Orbisca Camera");
    EXPECT_EQ(Str(b.photoTags), u"holiday beach");
    EXPECT_EQ(b.lightSource, 4);
    EXPECT_EQ(b.flashEnergy.numerator, 12u);
    EXPECT_EQ(b.latitudeRef, 'N');
    EXPECT_EQ(b.longitude[2].numerator, 4000u);
    EXPECT_EQ(b.orientation, 1) << "a saved result stands upright";
    EXPECT_EQ(b.colourSpace, 1) << "a saved result is sRGB";
    ASSERT_NE(b.userComment, nullptr);
    EXPECT_EQ(std::memcmp(b.userComment->Data(), source.r.userComment->Data(), 13), 0);
}

TEST_F(ExifFileTest, OtherTypesAreLeftAlone) {
    // A 2 x 1 picture of 24 bits: a row of 6 bytes is padded to 8, and with the 54 bytes of
    // headers that makes the file size of 62.
    const std::vector<uint8_t> bmp = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                                      1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
    Write("plain.bmp", bmp);
    // An old time makes a rewrite visible even if it produced the same bytes.
    const timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("plain.bmp").c_str(), old, 0), 0);
    Record rec;
    ASSERT_TRUE(ReadExif(&rec.r, WPath("plain.bmp").c_str()));
    EXPECT_EQ(rec.r.width, 2);
    SetOwnedString(&rec.r.make, u"Camera");
    // For a type that carries no EXIF, WriteExifTags reports success with nothing to do, while
    // WriteExif reports 0. For the missing file below both give 0.
    EXPECT_EQ(WriteExifTags(&rec.r, WPath("plain.bmp").c_str()), 1);
    EXPECT_EQ(WriteExif(WPath("plain.bmp").c_str(), &rec.r, EXIF_WRITE_CONVERTED), 0);
    EXPECT_EQ(testjpeg::ReadBytes(Path("plain.bmp")), bmp);
    struct stat info;
    ASSERT_EQ(stat(Path("plain.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(WriteExif(WPath("gone.jpg").c_str(), &rec.r, EXIF_WRITE_CONVERTED), 0);
    EXPECT_EQ(WriteExifTags(&rec.r, WPath("gone.jpg").c_str()), 0);
}

TEST_F(ExifFileTest, AnEditThatWouldLoseItemsLeavesThePhotoUntouched) {
    // An EXIF segment close to the 64 KiB a JPEG allows: longer texts push it
    // over, and exiv2 would then leave out the large user comment.
    TiffBlock block(false);
    block.Ascii(block.kMain, 271, "Camera");
    block.Rational(block.kExif, 33434, 1, 100);
    std::vector<uint8_t> comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    // 60000 is the whole length including the 8-byte code. A JPEG segment holds its length in 16
    // bits, so this fits, but four texts of 2047 bytes bring the sum to at least 68188, over the
    // limit of 65535.
    comment.resize(60000, 'c');
    block.Add(block.kExif, 37510, 7, uint32_t(comment.size()), comment);
    const std::vector<uint8_t> original = JpegWithBlock(block.Build());
    Write("keep.jpg", original);
    Record rec;
    ASSERT_TRUE(ReadExif(&rec.r, WPath("keep.jpg").c_str()));
    ASSERT_NE(rec.r.userComment, nullptr);
    const std::u16string longText(3000, u'x');  // cut to 2047 bytes each
    for (char16_t** field : {&rec.r.description, &rec.r.artist, &rec.r.software, &rec.r.model})
        SetOwnedString(field, longText.c_str());

    // An edit in place is all or nothing: it returns 0 and leaves the original bytes rather than
    // dropping the comment.
    EXPECT_EQ(WriteExif(WPath("keep.jpg").c_str(), &rec.r, EXIF_WRITE_IN_PLACE), 0);
    EXPECT_EQ(testjpeg::ReadBytes(Path("keep.jpg")), original);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"keep.jpg"}) << "no temporary file left";

    // A converted result takes what fits.
    ASSERT_EQ(WriteExif(WPath("keep.jpg").c_str(), &rec.r, EXIF_WRITE_CONVERTED), 1);
    Record back;
    ASSERT_TRUE(ReadExif(&back.r, WPath("keep.jpg").c_str()));
    // The large comment is what was left out so that the new texts fit; the artist below shows
    // that they were written, cut to 2047.
    EXPECT_EQ(back.r.userComment, nullptr);
    EXPECT_EQ(Str(back.r.artist), std::u16string(2047, u'x'));
    EXPECT_EQ(ScanData(testjpeg::ReadBytes(Path("keep.jpg"))), ScanData(original));

    // A file that is not what its name says is not rewritten: by its content
    // it carries no EXIF.
    Write("text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    EXPECT_EQ(WriteExif(WPath("text.jpg").c_str(), &rec.r, EXIF_WRITE_CONVERTED), 0);
    EXPECT_EQ(WriteExifTags(&rec.r, WPath("text.jpg").c_str()), 1);
    EXPECT_EQ(testjpeg::ReadBytes(Path("text.jpg")).size(), 10u);
}

TEST_F(ExifFileTest, AddPhotoTagTable) {
    Write("tag.jpg", PlainJpeg());
    const std::u16string path = WPath("tag.jpg");
    // The steps share one file and build on each other, so their order matters: tagsAfter is the
    // whole text in the file after the step, not just the word added.
    struct Step {
        const char16_t* word;
        int result;
        const char16_t* tagsAfter;
    };
    const Step steps[] = {
        {u"two words", ADD_TAG_NOT_ACCEPTED, u"(null)"},  // checked also before the first tag
        {u"abcdefghijklmnopqrstuvwxyz0123456", ADD_TAG_NOT_ACCEPTED, u"(null)"},  // 33 characters
        {u"", ADD_TAG_FAILED, u"(null)"},
        {u"holiday", ADD_TAG_WRITTEN, u"holiday"},
        {u"Holiday", ADD_TAG_FAILED, u"holiday"},       // present, whatever the case
        {u"day", ADD_TAG_WRITTEN, u"holiday day"},      // a part of a tag is another word
        {u"DAY", ADD_TAG_FAILED, u"holiday day"},
        {u"holi day", ADD_TAG_NOT_ACCEPTED, u"holiday day"},
        {u"abcdefghijklmnopqrstuvwxyz012345", ADD_TAG_WRITTEN, u"holiday day abcdefghijklmnopqrstuvwxyz012345"},
        {u"\u00C9t\u00E9", ADD_TAG_WRITTEN, u"holiday day abcdefghijklmnopqrstuvwxyz012345 \u00C9t\u00E9"},
        {u"\u00E9T\u00C9", ADD_TAG_FAILED, u"holiday day abcdefghijklmnopqrstuvwxyz012345 \u00C9t\u00E9"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(plat::ToUtf8(s.word));
        const std::vector<uint8_t> before = testjpeg::ReadBytes(Path("tag.jpg"));
        Record rec;
        // A new record for each step, so the words already present can only come from the file.
        EXPECT_EQ(AddPhotoTag(&rec.r, path.c_str(), s.word), s.result);
        // Both kinds of refusal must leave the file byte for byte as it was.
        if (s.result != ADD_TAG_WRITTEN) {
            EXPECT_EQ(testjpeg::ReadBytes(Path("tag.jpg")), before);
        }
        Record back;
        ASSERT_TRUE(ReadExif(&back.r, path.c_str()));
        EXPECT_EQ(Str(back.r.photoTags), std::u16string(s.tagsAfter));
    }

    // The whole text is kept within 255 characters.
    Record rec;
    ASSERT_TRUE(ReadExif(&rec.r, path.c_str()));
    std::u16string tags;
    // Each word carries the length reached so far ("word0", "word6", "word12"), so no two are
    // alike. The loop ends at 255 characters, and the cut to 249 leaves the last word as "wo".
    while (tags.size() < 250)
        tags += u"word" + plat::FromUtf8(std::to_string(tags.size())) + u" ";
    tags.resize(249);
    SetOwnedString(&rec.r.photoTags, tags.c_str());
    ASSERT_EQ(WriteExif(path.c_str(), &rec.r, EXIF_WRITE_IN_PLACE), 1);
    Record full;
    EXPECT_EQ(AddPhotoTag(&full.r, path.c_str(), u"fiveX"), ADD_TAG_WRITTEN);  // 249 + 1 + 5 = 255
    Record over;
    // Even one letter is too much now: 255 + 1 + 1 = 257.
    EXPECT_EQ(AddPhotoTag(&over.r, path.c_str(), u"z"), ADD_TAG_FAILED);

    // A record that held another photo's tags starts afresh.
    Write("other.jpg", PlainJpeg());
    Record reused;
    // The stale text is set without any file behind it. Only "new" may reach other.jpg, so the
    // tags must be taken from the photo and not from the record passed in.
    SetOwnedString(&reused.r.photoTags, u"from another photo");
    EXPECT_EQ(AddPhotoTag(&reused.r, WPath("other.jpg").c_str(), u"new"), ADD_TAG_WRITTEN);
    Record other;
    ASSERT_TRUE(ReadExif(&other.r, WPath("other.jpg").c_str()));
    EXPECT_EQ(Str(other.r.photoTags), u"new");

    Record missing;
    EXPECT_EQ(AddPhotoTag(&missing.r, WPath("none.jpg").c_str(), u"tag"), ADD_TAG_FAILED);
    Write("plain.bmp", {'B', 'M'});
    EXPECT_EQ(AddPhotoTag(&missing.r, WPath("plain.bmp").c_str(), u"tag"), ADD_TAG_FAILED);
}

// The loader threads and the user-interface thread read at the same time.
TEST_F(ExifFileTest, ReadsRunInParallel) {
    Write("a.jpg", JpegWithBlock(FullBlock(false).Build()));
    Write("b.jpg", JpegWithBlock(FullBlock(true).Build()));
    ASSERT_TRUE(WriteLinearDng(Path("c.dng"), MakePreviewJpeg(), 0.3));
    // Each thread's own photo brings an XMP namespace the toolkit has not
    // met, which it registers while the others parse theirs.
    for (int t = 0; t < 4; ++t) {
        // Namespace names and addresses n0 to n3 differ from thread to thread, so none of the four
        // files finds its namespace registered by another.
        const std::string ns = "n" + std::to_string(t);
        const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                   "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                                   "rdf:about='' xmlns:" + ns + "='http://example.org/parallel/" + ns + "/' " + ns +
                                   ":Note='" + ns + "'/></rdf:RDF></x:xmpmeta>";
        Write("x" + std::to_string(t) + ".jpg",
              testjpeg::WithSegment(JpegWithBlock(FullBlock(false).Build()), XmpApp1(packet)));
    }
    // The threads only count. The check runs once after the join, so a failure is reported from
    // the main thread.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it, and then ends its life, while the
    // threads still run. The shared counter is captured by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                Record rec;
                const std::string own = "x" + std::to_string(t) + ".jpg";
                // Round 0 reads the thread's own file, so the registrations fall together at the
                // start. After that the threads rotate: thread 0 reads b.jpg, c.dng and a.jpg in
                // rounds 1 to 3, while thread 1 is one step ahead.
                const char* name = i == 0                ? own.c_str()
                                   : (t + i) % 3 == 0 ? "a.jpg"
                                   : (t + i) % 3 == 1 ? "b.jpg"
                                                      : "c.dng";
                // The make is checked too, since all of these files have one: a read that returned
                // true with an empty record would otherwise go unnoticed.
                if (!ReadExif(&rec.r, WPath(name).c_str()) || !rec.r.make)
                    ++failures;
            }
        });
    // The joins come before failures is read and before the locals that the threads refer to are
    // destroyed.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Cut and damaged EXIF blocks: every read succeeds with what it can decode,
// and nothing is read out of bounds (run under the sanitizer build).
TEST_F(ExifFileTest, DamagedBlocksReadSafely) {
    const std::vector<uint8_t> base = PlainJpeg(16, 8);
    // A fixed seed gives the same damage in each run, so a failure can be repeated.
    std::mt19937 random(4242);
    for (bool big : {false, true}) {
        TiffBlock block = FullBlock(big);
        block.Thumbnail(PlainJpeg(8, 8, 3));
        const std::vector<uint8_t> whole = block.Build();
        // The step grows with the length: lengths 0 to 16 are all tried, around 160 the step is
        // 11. Headers and first entries are thus cut at close intervals without writing a file for
        // each length of the long tail.
        for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 16) {
            std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
            // The JPEG around the block stays whole, so the read has to succeed even with an empty
            // or useless block.
            Write("cut.jpg", testjpeg::WithSegment(base, ExifApp1(part)));
            Record rec;
            EXPECT_TRUE(ReadExif(&rec.r, WPath("cut.jpg").c_str())) << cut;
        }
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> damaged = whole;
            // 1 to 12 bytes are overwritten at random places. A place can be hit twice or get its
            // old value, so this is an upper bound of the damage.
            const int flips = 1 + int(random() % 12);
            for (int i = 0; i < flips; ++i)
                damaged[random() % damaged.size()] = uint8_t(random());
            Write("damaged.jpg", testjpeg::WithSegment(base, ExifApp1(damaged)));
            Record rec;
            EXPECT_TRUE(ReadExif(&rec.r, WPath("damaged.jpg").c_str()));
            // A zero must follow the data of each kept item, however wrong its length was in the
            // file, so that text without its own terminator still ends.
            for (const ExifTagItem* item : rec.r.tags)
                EXPECT_EQ(item->Data()[item->length], 0);
        }
    }
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> garbage(8 + random() % 300);
        for (auto& b : garbage)
            b = uint8_t(random());
        // A valid byte-order mark, alternating between the two orders, carries the block past the
        // first check. The rest stays random, including the 42 that should follow.
        garbage[0] = garbage[1] = (round % 2) ? 'M' : 'I';
        Write("garbage.jpg", testjpeg::WithSegment(base, ExifApp1(garbage)));
        Record rec;
        EXPECT_TRUE(ReadExif(&rec.r, WPath("garbage.jpg").c_str()));
    }
}

}  // namespace exif_file_test
