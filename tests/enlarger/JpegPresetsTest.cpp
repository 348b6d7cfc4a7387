// The JPEG presets file: the record sizes a file may declare, whole records
// only, the program folder's copy, references never stored, and a save that
// never loses the old file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "enlarger/JpegPresets.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace jpeg_presets_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Record bytes written here one by one: the name, quality at option offset 4,
// size value at 20, and 0xEE in every reference byte and the output path.
Bytes Record(const std::u16string& name, int32_t quality, int32_t sizeValue) {
    // 64 bytes of name, 32 units of two bytes, then 2368 bytes of options.
    Bytes r(2432, 0);
    // A name of 32 units or more fills the field and leaves no ending zero, which the long name
    // test relies on.
    for (size_t i = 0; i < name.size() && i < 32; ++i) {
        r[2 * i] = uint8_t(name[i]);
        r[2 * i + 1] = uint8_t(name[i] >> 8);
    }
    r[64] = 2;
    // Both numbers are stored low byte first.
    for (int b = 0; b < 4; ++b) {
        r[64 + 4 + b] = uint8_t(quality >> (8 * b));
        r[64 + 20 + b] = uint8_t(sizeValue >> (8 * b));
    }
    r[64 + 32] = 2;
    // Nonzero filler: a parser that copied these bytes would end up with wild pointers and a path,
    // which StoredClean then catches.
    for (size_t i = 64 + 34; i < 64 + 2112; ++i)
        r[i] = 0xEE;
    return r;
}

Bytes PresetFile(uint16_t recordSize, const std::vector<Bytes>& records, size_t extraBytes = 0) {
    // The header is the record size, low byte first: 2432 is 0x0980 and gives 0x80, 0x09.
    Bytes out{uint8_t(recordSize), uint8_t(recordSize >> 8)};
    // Taken by value because each record is fitted to the declared size: 80 cuts it after 16
    // option bytes, 2433 adds a zero byte.
    for (Bytes r : records) {
        r.resize(recordSize);
        out.insert(out.end(), r.begin(), r.end());
    }
    out.insert(out.end(), extraBytes, uint8_t(0x41));
    return out;
}

bool StoredClean(const JpegSaveOptions& o) {
    return o.source == nullptr && o.work == nullptr && o.extra == nullptr && o.outputFlags == 0 && o.path[0] == 0;
}

TEST(JpegPresetFile, ReadsTheRecordsItsSizeDeclares) {
    // Three entries to begin with, so a refused file, which must leave the list alone, differs
    // from one read as empty.
    const std::vector<JpegPreset> before(3);
    const Bytes a = Record(u"Web", 80, 1024), b = Record(u"Print", 95, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        size_t count;
        int32_t firstQuality;
        int32_t firstSizeValue;
    };
    // A record of 80 bytes still holds quality, at bytes 68 to 71, but ends before the size value
    // at 84, which therefore reads as 0. A size of 0 must give an empty list even with 500 bytes
    // behind it, with no division by it or endless loop.
    const Case cases[] = {
        {"size 2432", PresetFile(2432, {a, b}), true, 2, 80, 1024},
        {"a partial record at the end is dropped", PresetFile(2432, {a, b}, 100), true, 2, 80, 1024},
        {"size 80: name and 16 option bytes", PresetFile(80, {a, b}), true, 2, 80, 0},
        {"size 2433 refuses the file", PresetFile(2433, {a}), false, 3, 0, 0},
        {"size 0 is an empty list", PresetFile(0, {}, 500), true, 0, 0, 0},
        {"one byte is an empty list", Bytes{0x80}, true, 0, 0, 0},
        {"a header alone", PresetFile(2432, {}), true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<JpegPreset> list = before;
        EXPECT_EQ(ParseJpegPresetFile(c.bytes.data(), c.bytes.size(), list), c.ok) << c.what;
        ASSERT_EQ(list.size(), c.count) << c.what;
        // A refused file keeps the blank entries from before, so there is no first record to
        // check.
        if (c.count > 0 && c.ok) {
            EXPECT_EQ(plat::StrCompare(list[0].name, u"Web"), 0) << c.what;
            EXPECT_EQ(list[0].options.quality, c.firstQuality) << c.what;
            EXPECT_EQ(list[0].options.sizeValue, c.firstSizeValue) << c.what;
            EXPECT_TRUE(StoredClean(list[0].options)) << c.what;  // file bytes never become addresses
        }
    }
    // Names are ended in their last unit.
    const Bytes longName = PresetFile(2432, {Record(std::u16string(40, u'x'), 50, 0)});
    std::vector<JpegPreset> list;
    ASSERT_TRUE(ParseJpegPresetFile(longName.data(), longName.size(), list));
    // All 32 units were x; the last is overwritten with the ending zero.
    EXPECT_EQ(plat::StrLen(list[0].name), 31u);
}

TEST(JpegPresetFile, ComparisonAndStorageIgnoreReferencesPathAndFlags) {
    JpegSaveOptions x, y;
    x.quality = y.quality = 90;
    // An address nobody may follow: comparing and storing have to skip it, not read through it.
    Bitmap32* fake = reinterpret_cast<Bitmap32*>(uintptr_t(0x1234));
    x.source = x.work = fake;
    x.extra = fake;
    x.outputFlags = kJpegWriteFile;
    plat::StrCopy(x.path, 1024, u"/tmp/a.jpg");
    EXPECT_TRUE(SameJpegOptions(x, y));
    y.quality = 91;
    EXPECT_FALSE(SameJpegOptions(x, y));

    std::vector<JpegPreset> presets(1);
    plat::StrCopy(presets[0].name, 32, u"Web");
    presets[0].options = x;
    const Bytes bytes = JpegPresetFileBytes(presets);
    ASSERT_EQ(bytes.size(), 2u + 2432);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 2432);
    EXPECT_EQ(bytes[2 + 64 + 4], 90);
    // From option offset 32 to the record's end all is zero, although x has its references, flags
    // and path set.
    for (size_t i = 2 + 64 + 32; i < 2 + 64 + 2368; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

class JpegPresetsFiles : public ::testing::Test {
protected:
    // Only the program folder is made; the data folder is left for the code under test to create.
    void SetUp() override { std::filesystem::create_directories(programDir); }
    std::u16string UserFile() const { return plat::FromUtf8(dataDir + "/jpgsave.set"); }
    std::u16string ProgramFile() const { return plat::FromUtf8(programDir + "/jpgsave.set"); }
    void Write(const std::u16string& path, const Bytes& bytes) {
        ASSERT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size()));
    }

    TempFolder folder;
    // Members are built in this order: the folder before the paths made from it, and the paths
    // before the variables that pass them on. Keep the order when adding members.
    std::string dataDir = folder.Path() + "/data/Orbisca", programDir = folder.Path() + "/program";
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", dataDir}, programEnv{"ORBISCA_PROGRAM_DIR", programDir};
};

TEST_F(JpegPresetsFiles, TheProgramCopyServesUntilTheUserFileExists) {
    // Three records here against four saved later, so the file sizes tell the two copies apart.
    Write(ProgramFile(), PresetFile(2432, {Record(u"A", 60, 0), Record(u"B", 70, 0), Record(u"C", 80, 0)}));
    JpegPresets presets;
    ASSERT_TRUE(presets.Load());
    ASSERT_EQ(presets.m_records.size(), 3u);
    EXPECT_EQ(presets.Find(u"B"), 1);
    EXPECT_EQ(presets.Find(u"b"), -1);  // names match exactly

    presets.m_records.push_back(presets.m_records[0]);
    plat::StrCopy(presets.m_records[3].name, 32, u"D");
    // The list came from the program folder, yet saving goes to the user file.
    ASSERT_TRUE(presets.Save());
    Bytes bytes;
    ASSERT_TRUE(plat::ReadWholeFile(UserFile(), bytes));
    // The user file gets the whole list, the three records read from the program copy included, as
    // from now on it is the only one read.
    EXPECT_EQ(bytes.size(), 2u + 4 * 2432);
    ASSERT_TRUE(plat::ReadWholeFile(ProgramFile(), bytes));
    EXPECT_EQ(bytes.size(), 2u + 3 * 2432);  // the shipped copy is never written

    // An empty user file is an empty list; the program copy is not read.
    Write(UserFile(), {});
    JpegPresets again;
    ASSERT_TRUE(again.Load());
    EXPECT_TRUE(again.m_records.empty());
}

TEST_F(JpegPresetsFiles, ARefusedFileLeavesTheListAndAFailedSaveTheFile) {
    JpegPresets presets;
    ASSERT_TRUE(presets.Load());  // neither file: empty, and the folder is made
    EXPECT_TRUE(presets.m_records.empty());
    presets.m_records.resize(1);
    plat::StrCopy(presets.m_records[0].name, 32, u"Web");
    ASSERT_TRUE(presets.Save());

    // One byte over the largest record size that is accepted, so Load fails and the single record
    // in memory has to stay.
    Write(UserFile(), PresetFile(2433, {Record(u"X", 10, 0)}));
    EXPECT_FALSE(presets.Load());
    EXPECT_EQ(presets.m_records.size(), 1u);
    // Replaces the refused file with a good one of one record, 2434 bytes, which the failed save
    // below must leave in place.
    ASSERT_TRUE(presets.Save());

    // Five records need 2 + 5 x 2432 = 12162 bytes, well over the limit of 4000 set below.
    presets.m_records.resize(5);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit; ignored, the write
    // fails with an error that Save can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
    // privileges.
    small.rlim_cur = 4000;  // as on a full disk, even for root
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after limit and signal are restored, so a failing check
    // does not report under the small limit.
    const bool savedOk = presets.Save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(savedOk);
    JpegPresets reread;
    ASSERT_TRUE(reread.Load());
    // One record, not five or a cut file: the failed save did not touch the old one.
    EXPECT_EQ(reread.m_records.size(), 1u);
}

// Writes the seed corpus of the presets harness when ORBISCA_WRITE_FUZZ_SEEDS
// names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_enlarger --gtest_filter='FuzzSeeds.JpegPresets'
TEST(FuzzSeeds, JpegPresets) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // An empty value counts as not set.
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(root) + "/JpegPresets";
    std::filesystem::create_directories(folder);
    // One seed for each way through the parser: whole records, shortened ones, a cut end, size
    // zero and a refused size.
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"two.set", PresetFile(2432, {Record(u"Web", 80, 1024), Record(u"Print \u00e4", 95, 0)})},
        {"short-records.set", PresetFile(80, {Record(u"Web", 80, 0), Record(u"B", 50, 0)})},
        {"partial-end.set", PresetFile(2432, {Record(u"Web", 80, 0)}, 100)},
        {"size-zero.set", PresetFile(0, {}, 8)},
        {"too-large.set", PresetFile(2433, {Record(u"Web", 80, 0)})},
    };
    for (const auto& seed : seeds)
        ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(folder + "/" + seed.name), seed.bytes.data(), seed.bytes.size()));
}

}  // namespace

}  // namespace jpeg_presets_test
