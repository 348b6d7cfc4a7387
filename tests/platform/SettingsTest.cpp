// The settings store: round trip, defaults, damaged files, atomic writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdlib>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/Settings.h"
#include "platform/Text.h"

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

TEST_F(SettingsTest, ADamagedFileKeepsItsGoodLinesAndIsRepairedByTheNextWrite) {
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
        "Skin = string \"blue\" ; a comment\n"
        "Animation = dword 2\n"             // the last one counts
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
    for (const char16_t* bad : {u"broken", u"badescape", u"toolarge", u"negative", u"trailing", u"notype"}) {
        uint32_t n;
        std::u16string s;
        EXPECT_FALSE(store.ReadDword(u"Program", bad, n)) << ToUtf8(bad);
        EXPECT_FALSE(store.ReadString(u"Program", bad, s)) << ToUtf8(bad);
    }
    EXPECT_EQ(store.GetDword(u"Broken", u"lost", 0), 0u);

    ASSERT_TRUE(store.WriteDword(u"Album", u"Sort", 1));
    const std::string repaired = FileText();
    EXPECT_EQ(repaired.find("garbage"), std::string::npos);
    EXPECT_EQ(repaired.find("broken"), std::string::npos);
    EXPECT_EQ(store.GetDword(u"Program", u"Animation", 0), 2u);
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 0), 1u);
    EXPECT_EQ(store.GetDword(u"Album", u"ViewMode", 0), 3u);

    // A file far too large to be settings reads as empty and is replaced by the next write.
    WriteText(std::string(5 << 20, 'x'));
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 9), 9u);
    ASSERT_TRUE(store.WriteDword(u"Album", u"Sort", 2));
    EXPECT_EQ(store.GetDword(u"Album", u"Sort", 0), 2u);
    EXPECT_LT(FileText().size(), 1000u);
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
