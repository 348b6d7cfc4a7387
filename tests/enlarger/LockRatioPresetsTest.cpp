// The ratio presets file: whole records only, the record sizes a file may
// declare, names ended in their last unit, add and replace by name, remove by
// ratio, and a save that never loses the old file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "enlarger/LockRatioPresets.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace lock_ratio_presets_test {

namespace {

using Bytes = std::vector<uint8_t>;

// A file of the given record size whose records each hold a name and a ratio,
// cut to the record size, written here byte by byte.
Bytes PresetFile(uint16_t recordSize, const std::vector<std::pair<std::u16string, std::pair<uint32_t, uint32_t>>>& rows,
                 size_t extraBytes = 0) {
    // The record size leads the file, low byte first, so 72 is written as 0x48 0x00. No record
    // count follows; a reader has to work it out from the file's length.
    Bytes out{uint8_t(recordSize), uint8_t(recordSize >> 8)};
    for (const auto& [name, ratio] : rows) {
        // Built at the full 72 bytes, 64 for the name and 4 for each ratio, so the writes below
        // stay in bounds whatever recordSize is.
        Bytes record(72, 0);
        // A name of 32 units or more fills the field and leaves no ending zero; a shorter one is
        // ended by the zero fill.
        for (size_t i = 0; i < name.size() && i < 32; ++i) {
            record[2 * i] = uint8_t(name[i]);
            record[2 * i + 1] = uint8_t(name[i] >> 8);
        }
        for (int b = 0; b < 4; ++b) {
            record[64 + b] = uint8_t(ratio.first >> (8 * b));
            record[68 + b] = uint8_t(ratio.second >> (8 * b));
        }
        // Cuts or pads to the declared size: 36 keeps the first 18 name units and loses both
        // ratios, 73 gains a zero byte.
        record.resize(recordSize);
        out.insert(out.end(), record.begin(), record.end());
    }
    // With 71 extra bytes after one 72-byte record, the tail is one byte short of a second.
    out.insert(out.end(), extraBytes, uint8_t(0x41));
    return out;
}

TEST(LockRatioFile, ReadsTheRecordsItsSizeDeclares) {
    // Three presets beforehand tell a refused file, which leaves the list at 3, from an accepted
    // empty one, which clears it to 0.
    const std::vector<LockRatioPreset> before(3);
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        size_t count;       // presets afterwards
        uint32_t firstWidth;
    };
    const Case cases[] = {
        {"size 72", PresetFile(72, {{u"Wide", {16, 9}}, {u"Square", {1, 1}}}), true, 2, 16},
        {"a partial record at the end is dropped", PresetFile(72, {{u"Wide", {16, 9}}}, 71), true, 1, 16},
        {"size 36 leaves the ratios 0", PresetFile(36, {{u"Wide", {16, 9}}, {u"B", {3, 2}}}), true, 2, 0},
        {"size 73 refuses the file", PresetFile(73, {{u"Wide", {16, 9}}}), false, 3, 0},
        {"size 0 is an empty list", PresetFile(0, {}, 500), true, 0, 0},
        {"one byte is an empty list", Bytes{72}, true, 0, 0},
        {"a header alone", PresetFile(72, {}), true, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<LockRatioPreset> list = before;
        EXPECT_EQ(ParseLockRatioFile(c.bytes.data(), c.bytes.size(), list), c.ok) << c.what;
        ASSERT_EQ(list.size(), c.count) << c.what;
        // After a refusal the list still holds the old presets, so their width says nothing about
        // the file.
        if (c.count > 0 && c.ok) {
            EXPECT_EQ(list[0].ratioWidth, c.firstWidth) << c.what;
        }
    }
    std::vector<LockRatioPreset> list;
    const Bytes half = PresetFile(36, {{u"Wide", {16, 9}}});
    ASSERT_TRUE(ParseLockRatioFile(half.data(), half.size(), list));
    EXPECT_EQ(plat::StrCompare(list[0].name, u"Wide"), 0);
    EXPECT_EQ(list[0].ratioHeight, 0u);
}

TEST(LockRatioFile, EveryNameEndsInItsLastUnit) {
    // PresetFile writes 32 of these 40 units and no zero. The parser has to end the name in unit
    // 31, which leaves 31 characters, without touching the ratio that follows directly.
    const std::u16string full(40, u'x');  // fills all 32 units
    const Bytes bytes = PresetFile(72, {{full, {4, 3}}});
    std::vector<LockRatioPreset> list;
    ASSERT_TRUE(ParseLockRatioFile(bytes.data(), bytes.size(), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(plat::StrLen(list[0].name), 31u);
    EXPECT_EQ(list[0].ratioWidth, 4u);
    EXPECT_EQ(list[0].ratioHeight, 3u);
}

class LockRatioPresetsFiles : public ::testing::Test {
protected:
    std::u16string File() const { return plat::FromUtf8(dataDir + "/lockratio.set"); }

    // Members are built in this order: dataDir needs the folder's path and dataEnv needs dataDir,
    // so they can't be rearranged.
    TempFolder folder;
    std::string dataDir = folder.Path() + "/data/Orbisca";
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", dataDir};
};

TEST_F(LockRatioPresetsFiles, SavedPresetsReadBackAndNamesMatchWithoutCase) {
    LockRatioPresets presets;
    ASSERT_TRUE(presets.Load());  // no file: an empty list, and the folder made
    EXPECT_TRUE(presets.m_presets.empty());
    presets.AddOrReplace(u"Wide", 16, 9);
    presets.AddOrReplace(u"Photo", 3, 2);
    presets.AddOrReplace(u"wIDE", 21, 9);  // replaces
    ASSERT_TRUE(presets.Save());

    // Read back by this test's own reading of the bytes.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadWholeFile(File(), bytes));
    // Two records, not three: 2 + 2 * 72 = 146 bytes, as "wIDE" took over the record of "Wide".
    ASSERT_EQ(bytes.size(), 2u + 2 * 72);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 72);
    // A capital W: the replacement changed the ratio but kept the old spelling and the first
    // place.
    EXPECT_EQ(bytes[2], u'W');
    EXPECT_EQ(bytes[2 + 64], 21);
    EXPECT_EQ(bytes[2 + 68], 9);
    EXPECT_EQ(bytes[2 + 72], u'P');

    LockRatioPresets again;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.m_presets.size(), 2u);
    EXPECT_EQ(again.m_presets[0].ratioWidth, 21u);

    // "Remove current" goes by the ratio, whatever the name.
    again.AddOrReplace(u"Also", 3, 2);
    // "Photo" and "Also" are both 3:2 here. Only the first match goes, so two presets remain and
    // "Also" moves up to index 1.
    EXPECT_TRUE(again.RemoveRatio(3, 2));
    ASSERT_EQ(again.m_presets.size(), 2u);
    EXPECT_EQ(plat::StrCompare(again.m_presets[1].name, u"Also"), 0);
    EXPECT_FALSE(again.RemoveRatio(5, 5));

    again.AddOrReplace(u"apple", 1, 1);
    again.SortByName();
    EXPECT_EQ(plat::StrCompare(again.m_presets[0].name, u"Also"), 0);
    // Shows that the sort ignores case: by plain code units "Wide" would come before "apple".
    EXPECT_EQ(plat::StrCompare(again.m_presets[1].name, u"apple"), 0);
    EXPECT_EQ(plat::StrCompare(again.m_presets[2].name, u"wIDE") == 0 ||
                  plat::StrCompare(again.m_presets[2].name, u"Wide") == 0,
              true);
}

TEST_F(LockRatioPresetsFiles, AFailedSaveKeepsTheOldFile) {
    LockRatioPresets presets;
    ASSERT_TRUE(presets.Load());
    presets.AddOrReplace(u"Wide", 16, 9);
    ASSERT_TRUE(presets.Save());
    // With "Wide" this makes 41 records, 2 + 41 * 72 = 2954 bytes, far past the limit set below;
    // the first save took only 74.
    for (int i = 0; i < 40; ++i)
        presets.AddOrReplace(plat::Format(u"P%d", i).c_str(), uint32_t(i + 1), 1);

    // Writes past 200 bytes fail, as on a full disk (even for root).
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write return an error instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops; the hard one stays, so the old value can be set again without
    // privileges.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = presets.Save();
    // The limit holds for the whole process, so it is lifted before the checks below report or
    // read anything.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(presets.m_presets.size(), 41u);  // the change lives on in memory
    LockRatioPresets reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_EQ(reread.m_presets.size(), 1u);
    EXPECT_EQ(reread.m_presets[0].ratioWidth, 16u);
}

TEST_F(LockRatioPresetsFiles, ARefusedFileFailsTheLoad) {
    LockRatioPresets presets;
    // The fixture names the data folder but doesn't create it, so this comes before the file is
    // written there.
    ASSERT_TRUE(presets.ResolvePath());
    const Bytes bytes = PresetFile(73, {{u"Wide", {16, 9}}});
    ASSERT_TRUE(plat::WriteFileAtomic(File(), bytes.data(), bytes.size()));
    EXPECT_FALSE(presets.Load());
}

// Writes the seed corpus of the presets harness when ORBISCA_WRITE_FUZZ_SEEDS
// names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_enlarger --gtest_filter='FuzzSeeds.*'
TEST(FuzzSeeds, LockRatio) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // Unset or empty skips the test, so an ordinary run writes no seeds.
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(root) + "/LockRatio";
    std::filesystem::create_directories(folder);
    std::vector<LockRatioPreset> presets(2);
    plat::StrCopy(presets[0].name, 32, u"Wide");
    presets[0].ratioWidth = 16;
    presets[0].ratioHeight = 9;
    plat::StrCopy(presets[1].name, 32, u"Quadrat \u00e4");
    presets[1].ratioWidth = 1;
    presets[1].ratioHeight = 1;
    // The first two seeds come from the program's own writer; the rest use PresetFile for short
    // records, a cut tail and a zero record size.
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"two.set", LockRatioFileBytes(presets)},
        {"empty.set", LockRatioFileBytes({})},
        {"half-records.set", PresetFile(36, {{u"Wide", {16, 9}}, {u"B", {3, 2}}})},
        {"partial-end.set", PresetFile(72, {{u"Wide", {16, 9}}}, 40)},
        {"size-zero.set", PresetFile(0, {}, 8)},
    };
    for (const auto& seed : seeds)
        ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(folder + "/" + seed.name), seed.bytes.data(), seed.bytes.size()));
}

}  // namespace

}  // namespace lock_ratio_presets_test
