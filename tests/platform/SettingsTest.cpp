// The settings store: round trip, defaults, damaged files kept through writes,
// large files, atomic writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/support/SettingsFiles.h"

namespace settings_test {

using namespace plat;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Unique per build tree, test and process: other builds may run the same test at once.
        const char* base = std::getenv("ORBISCA_TEMP_DIR");
        folder = FromUtf8(base ? std::string(base) + "/" : ::testing::TempDir()) + u"uiplatform_settings_" +
                 FromUtf8(name + "_" + std::to_string(getpid()));
        path = folder + u"/settings.conf";
    }
    void TearDown() override {
        RemoveFile(path);
        RemoveFile(path + u".bad");
        ::rmdir(ToUtf8(path).c_str());
        ::rmdir(ToUtf8(folder).c_str());
    }

    std::string FileText() const {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, bytes))
            return {};
        return std::string(bytes.begin(), bytes.end());
    }
    void WriteText(const std::string& text) const {
        ASSERT_TRUE(CreateDirectories(folder));
        ASSERT_TRUE(WriteFileAtomic(path, text.data(), text.size()));
    }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(ToUtf8(folder).c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    std::u16string folder;
    std::u16string path;
};

}  // namespace

TEST_F(SettingsTest, ValuesRoundTripThroughTheFile) {
    CSettingsStore store(path);
    const std::u16string texts[] = {
        u"",
        u"plain",
        u"  blanks at both ends  ",
        u"quote \" backslash \\ equals = brackets [x] hash # semicolon ;",
        u"lines\r\nand\ttabs\x01\x7f",
        u"\u00e9\u4e2d\U0001F600",
        std::u16string(u"lone \xD800 surrogate \xDC00 end"),
        std::u16string(600, u'x'),
    };
    for (size_t i = 0; i < std::size(texts); ++i)
        ASSERT_TRUE(store.WriteString(u"Last Path", u"Text" + FromUtf8(std::to_string(i)), texts[i]));
    const uint32_t numbers[] = {0, 1, 310, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t n : numbers)
        ASSERT_TRUE(store.WriteDword(u"Program", u"N" + FromUtf8(std::to_string(n)), n));
    ASSERT_TRUE(store.WriteString(u"odd [section] = \"name\"", u" odd = name ", u"v"));

    CSettingsStore other(path);  // a second reader: nothing is cached
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::u16string v;
        ASSERT_TRUE(other.ReadString(u"Last Path", u"Text" + FromUtf8(std::to_string(i)), v)) << i;
        EXPECT_EQ(v, texts[i]) << i;
    }
    for (uint32_t n : numbers)
        EXPECT_EQ(other.GetDword(u"Program", u"N" + FromUtf8(std::to_string(n)), 12345), n);
    EXPECT_EQ(other.GetString(u"odd [section] = \"name\"", u" odd = name ", u""), u"v");

    // Names compare without regard to case, as the registry's do; a rewrite replaces the value.
    EXPECT_EQ(other.GetDword(u"PROGRAM", u"n310", 0), 310u);
    ASSERT_TRUE(store.WriteDword(u"program", u"N310", 311));
    EXPECT_EQ(other.GetDword(u"Program", u"N310", 0), 311u);

    // The documented text form.
    const std::string text = FileText();
    EXPECT_NE(text.find("\n[Program]\nN0 = dword 0\n"), std::string::npos);
    EXPECT_NE(text.find("[Last Path]\n"), std::string::npos);
    EXPECT_NE(text.find("Text4 = string \"lines\\r\\nand\\ttabs\\u0001\\u007F\"\n"), std::string::npos);
    EXPECT_NE(text.find("[\"odd [section] = \\\"name\\\"\"]\n\" odd = name \" = string \"v\"\n"), std::string::npos);
}

TEST_F(SettingsTest, MissingValuesGiveTheDefaults) {
    CSettingsStore store(path);
    uint32_t n = 7;
    EXPECT_FALSE(store.ReadDword(u"Program", u"Animation", n));  // no file at all
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 0u);
    EXPECT_EQ(store.GetString(u"Program", u"Language", u"none"), u"none");

    ASSERT_TRUE(store.WriteString(u"Program", u"Language", u"Deutsch"));
    EXPECT_EQ(store.GetDword(u"Program", u"Language", 5), 5u);          // the other type
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 3), 3u);                // missing section
    EXPECT_EQ(store.GetString(u"Program", u"Skin", u""), u"");           // missing value
    EXPECT_EQ(store.GetString(u"Program", u"Language", u""), u"Deutsch");
    EXPECT_FALSE(store.WriteDword(u"", u"x", 1));
    EXPECT_FALSE(store.WriteDword(u"Program", u"", 1));
}

// Editors may save the file with a byte-order mark: its first section is not lost.
TEST_F(SettingsTest, AByteOrderMarkBeforeTheFirstSectionIsSkipped) {
    WriteText("\xEF\xBB\xBF[Program]\nAnimation = dword 1\n");
    CSettingsStore store(path);
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 1u);
    ASSERT_TRUE(store.WriteDword(u"Album", u"Sort", 2));
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 1u);
}

// Lines the reader does not understand (damage, a hand edit, a newer
// program's values) are ignored on reading and kept byte for byte by a write,
// which changes or adds only its own line.
TEST_F(SettingsTest, ADamagedFileKeepsItsGoodLinesAndAWriteKeepsEveryOtherLine) {
    std::string text =
        "orphan = dword 1\n"                // before any section
        "[Program]\r\n"                     // CRLF lines
        "Animation = dword 1\r\n"
        "Language = string \"Fran\\u00E7ais\"\n"
        "broken = string \"no end\n"
        "badescape = string \"\\q\"\n"
        "toolarge = dword 4294967296\n"
        "negative = dword -1\n"
        "trailing = dword 5 junk\n"
        "notype = 5\n"
        "= dword 3\n"
        "future = qword 12345678901\n"       // a type a newer program may write
        "Skin = string \"blue\" ; a comment\n"
        "Animation = dword 2\n"             // the last one counts
        "  # a comment of the user's\n"
        "[Broken\n"
        "lost = dword 9\n"                  // after a bad header
        "[Album]\n"
        "Sort = dword 4\n";
    const char garbage[] = "\x00\xff\xfe garbage \x01\x02\n";
    text.append(garbage, sizeof garbage - 1);
    text += "ViewMode = dword 3";          // no final line break
    WriteText(text);

    CSettingsStore store(path);
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 2u);
    EXPECT_EQ(store.GetString(u"Program", u"Language", u""), u"Fran\u00e7ais");
    EXPECT_EQ(store.GetString(u"Program", u"Skin", u""), u"blue");
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 0), 4u);
    EXPECT_EQ(store.GetDword(u"Album", u"ViewMode", 0), 3u);
    for (const char16_t* bad : {u"broken", u"badescape", u"toolarge", u"negative", u"trailing", u"notype", u"future"}) {
        uint32_t n;
        std::u16string s;
        EXPECT_FALSE(store.ReadDword(u"Program", bad, n)) << ToUtf8(bad);
        EXPECT_FALSE(store.ReadString(u"Program", bad, s)) << ToUtf8(bad);
    }
    EXPECT_EQ(store.GetDword(u"Broken", u"lost", 0), 0u);

    // Each write changes one line or adds one; every other byte stays.
    const auto replaced = [](std::string t, const std::string& from, const std::string& to) {
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Step {
        const char16_t* section;
        const char16_t* name;
        uint32_t value;
        std::string from, to;  // the text around the line before and after
    } steps[] = {
        {u"Album", u"sort", 1, "Sort = dword 4\n", "Sort = dword 1\n"},             // the file's spelling stays
        {u"Program", u"Animation", 7, "Animation = dword 2\n", "Animation = dword 7\n"},  // the one that counts
        {u"Program", u"Zoom", 3, "Animation = dword 7\n", "Animation = dword 7\nZoom = dword 3\n"},
        {u"Album", u"Columns", 5, "ViewMode = dword 3", "ViewMode = dword 3\nColumns = dword 5\n"},
        {u"New Part", u"x", 1, "Columns = dword 5\n", "Columns = dword 5\n\n[New Part]\nx = dword 1\n"},
        {u"Broken", u"lost", 2, "x = dword 1\n", "x = dword 1\n\n[Broken]\nlost = dword 2\n"},
    };
    std::string want = text;
    for (const Step& step : steps) {
        SCOPED_TRACE(ToUtf8(step.name));
        ASSERT_TRUE(store.WriteDword(step.section, step.name, step.value));
        want = replaced(want, step.from, step.to);
        EXPECT_EQ(FileText(), want);
        EXPECT_EQ(CSettingsStore(path).GetDword(step.section, step.name, 0), step.value);
    }
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 7u);
    EXPECT_EQ(store.GetDword(u"Album", u"ViewMode", 0), 3u);
    EXPECT_EQ(store.GetString(u"Program", u"Language", u""), u"Fran\u00e7ais");
    // A CRLF section gets its new value with the same line break.
    WriteText("[Program]\r\nAnimation = dword 1\r\n");
    ASSERT_TRUE(store.WriteDword(u"Program", u"Zoom", 2));
    EXPECT_EQ(FileText(), "[Program]\r\nAnimation = dword 1\r\nZoom = dword 2\r\n");

}

// A file just over the cap reads as empty; the next write keeps its bytes
// beside it as settings.conf.bad, says so, and starts afresh. A file that
// cannot be moved aside is not replaced.
TEST_F(SettingsTest, AFileTooLargeToBeSettingsIsKeptBesideBeforeTheFirstWrite) {
    std::string large = "[Album]\nSort = dword 4\n# ";
    large.resize((4u << 20) + 1, 'x');
    WriteText(large);
    const std::u16string bad = path + u".bad";
    CSettingsStore store(path);
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 9), 9u);
    SetMessageBoxesRecorded(true);
    ASSERT_TRUE(store.WriteDword(u"Album", u"Sort", 2));
    const std::vector<std::u16string> told = TakeRecordedMessageBoxes();
    SetMessageBoxesRecorded(false);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(bad), std::u16string::npos) << ToUtf8(told[0]);
    std::vector<uint8_t> kept;
    ASSERT_TRUE(ReadWholeFile(bad, kept, 8u << 20));
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == large);
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 0), 2u);
    EXPECT_LT(FileText().size(), 1000u);
    // The next write changes its line alone and says nothing.
    SetMessageBoxesRecorded(true);
    ASSERT_TRUE(store.WriteDword(u"Album", u"Sort", 3));
    EXPECT_TRUE(TakeRecordedMessageBoxes().empty());
    SetMessageBoxesRecorded(false);

    // A folder that takes no new name leaves the large file as it was.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    WriteText(large);
    ASSERT_EQ(::chmod(ToUtf8(folder).c_str(), 0500), 0);
    EXPECT_FALSE(store.WriteDword(u"Album", u"Sort", 5));
    ::chmod(ToUtf8(folder).c_str(), 0700);
    EXPECT_TRUE(FileText() == large);
}

// A file changed by another program (in place, or replaced) is read afresh;
// one that did not change is not parsed again.
TEST_F(SettingsTest, AChangedFileIsReadAfresh) {
    CSettingsStore store(path);
    WriteText("[Program]\nAnimation = dword 1\n");
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 1u);
    {
        CFile f;  // an edit in place
        ASSERT_TRUE(f.Open(path, CFile::modeWrite));
        const std::string edit = "[Program]\nAnimation = dword 22\n";
        ASSERT_TRUE(f.Write(edit.data(), edit.size()));
    }
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 22u);
    WriteText("[Program]\nAnimation = dword 3\n");  // replaced, as another instance does
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 3u);
    RemoveFile(path);
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 0u);
}

// 50,000 sections and values: every one reads, and a write keeps them all
// (bench_settings_store gives the time).
TEST_F(SettingsTest, FiftyThousandSectionsAndValues) {
    WriteText(settingsfiles::ManySectionsAndValues(25000, 25000));
    CSettingsStore store(path);
    for (int i = 0; i < 25000; i += 997)
        EXPECT_EQ(store.GetDword(u"Program", FromUtf8(std::to_string(i)), 99999), uint32_t(i)) << i;
    EXPECT_EQ(store.GetDword(u"24999", u"x", 7), 7u);
    ASSERT_TRUE(store.WriteDword(u"24999", u"x", 1));
    ASSERT_TRUE(store.WriteDword(u"Program", u"24998", 5));
    CSettingsStore other(path);
    EXPECT_EQ(other.GetDword(u"24999", u"x", 7), 1u);
    EXPECT_EQ(other.GetDword(u"Program", u"24998", 0), 5u);
    EXPECT_EQ(other.GetDword(u"Program", u"24997", 0), 24997u);
}

// The hostile file of the store's fuzz regressions is the one made here:
//   ORBISCA_WRITE_FUZZ_REGRESSIONS=$PWD/tests/fuzz/regressions build/plain/test_platform --gtest_filter='SettingsRegressions.*'
TEST(SettingsRegressions, AreTheGeneratedFiles) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_REGRESSIONS");
    const std::string folder =
        (root && *root ? std::string(root) : std::string(ORBISCA_SOURCE_DIR) + "/tests/fuzz/regressions") + "/Settings";
    const std::string want = settingsfiles::ManySectionsAndValues(25000, 25000);
    const std::u16string file = FromUtf8(folder + "/twenty-five-thousand-sections-and-values.conf");
    if (root && *root) {
        ASSERT_TRUE(CreateDirectories(FromUtf8(folder)));
        ASSERT_TRUE(WriteFileAtomic(file, want.data(), want.size()));
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(file, bytes));
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == want);
}

TEST_F(SettingsTest, AnExistingFileThatCannotBeReadIsNotReplaced) {
    ASSERT_TRUE(CreateDirectories(path));  // the settings "file" is a folder
    CSettingsStore store(path);
    EXPECT_FALSE(store.WriteDword(u"Program", u"Animation", 1));
    EXPECT_TRUE(DirectoryExists(path));
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 0u);
    ::rmdir(ToUtf8(path).c_str());
}

TEST_F(SettingsTest, NoWriteLeavesATornFile) {
    CSettingsStore store(path);
    ASSERT_TRUE(store.WriteDword(u"Program", u"Animation", 1));

    // Writers in several threads and stores, with a reader alongside: every
    // value lands, the reader never meets a half-written file, nothing else is left in the folder.
    constexpr int kThreads = 4, kEach = 25;
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        CSettingsStore r(path);
        while (!stop)
            if (r.GetDword(u"Program", u"Animation", 0) != 1)
                ++badReads;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            CSettingsStore w(path);
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(w.WriteDword(u"Load", FromUtf8("v" + std::to_string(t) + "_" + std::to_string(i)),
                                         uint32_t(t * 1000 + i)));
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(badReads.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(store.GetDword(u"Load", FromUtf8("v" + std::to_string(t) + "_" + std::to_string(i)), 0xFFFF),
                      uint32_t(t * 1000 + i));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.conf"});

    // A write that cannot happen fails and changes nothing.
    const std::string before = FileText();
    CSettingsStore blocked(path + u"/below/settings.conf");  // a folder inside a file
    EXPECT_FALSE(blocked.WriteDword(u"Program", u"Animation", 5));
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.conf"});
}

}  // namespace settings_test
