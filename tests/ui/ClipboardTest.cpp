// The clipboard functions: the file-list block, hostile blocks from other
// programs, and pasting files by copy and move.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "ui/Clipboard.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace clipboard_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The list form: every name ended by 0, the list by one more.
std::u16string ListOf(const std::vector<std::u16string>& names) {
    // An empty vector gives a lone 0. The single name "/a/b.jpg" has 8 units and gives 10: the
    // name, its own 0 and the closing 0.
    std::u16string list;
    for (const auto& n : names)
        list += n + u'\0';
    return list + u'\0';
}

// The temporary stream is destroyed at the end of the statement, so the text is on disk before the
// next line of a test runs. The folder must exist already.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so comparing with a non-empty text
    // also proves that the file is there.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A block of the header fields and raw list bytes.
Bytes Block(uint32_t offset, uint32_t wide, const Bytes& list) {
    // The header is 20 bytes, zero except for two little-endian words: the list offset at byte 0
    // and the wide flag at byte 16. Neither is checked against the list, which lets tests build
    // contradictory blocks.
    Bytes b(20, 0);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: an offset of 4000, which is 0x0FA0, is stored as A0 0F 00 00.
        b[size_t(i)] = uint8_t(offset >> (8 * i));
        b[size_t(16 + i)] = uint8_t(wide >> (8 * i));
    }
    b.insert(b.end(), list.begin(), list.end());
    return b;
}

// Low byte first, so U+00E9 becomes E9 00. No terminator is added; callers that want one pass the
// text through ListOf.
Bytes Utf16(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets an empty clipboard and two sibling folders, src and dst, inside one temporary
// folder. The clipboard functions take no object, so what they hold outlives a test unless it is
// emptied on both sides.
class ClipboardFiles : public ::testing::Test {
protected:
    void SetUp() override {
        plat::EmptyClipboard();
        src = folder.Path() + "/src";
        dst = folder.Path() + "/dst";
        fs::create_directories(src);
        fs::create_directories(dst);
    }
    void TearDown() override { plat::EmptyClipboard(); }

    // Puts the names on the clipboard as a copy or a cut.
    void Put(const std::vector<std::string>& paths, bool copy) {
        std::vector<std::u16string> names;
        for (const auto& p : paths)
            names.push_back(plat::FromUtf8(p));
        const std::u16string list = ListOf(names);
        // An ASSERT leaves only this function. If the copy fails, the failure is recorded and the
        // calling test still runs on.
        ASSERT_TRUE(CopyFilesToClipboard(list.data(), list.size(), copy));
    }
    bool Paste(const std::string& into) { return PasteFilesFromClipboard(plat::FromUtf8(into)); }

    TempFolder folder{"clipboard"};
    std::string src, dst;
    // Boxes shown while a test runs are recorded in boxes.boxes, and replies are taken from
    // boxes.answers.
    uitest::CScriptedMessageBoxes boxes;
};

TEST(ClipboardBlock, TwoNamesMakeTwentyFiveUnitsAndSeventyEightBytes) {
    const std::u16string ten = u"/p/abc.jpg", twelve = u"/p/abcde.jpg";
    const std::u16string two = ListOf({ten, twelve});
    // 10 + 1 + 12 + 1 units for the two ended names, and 1 more for the end of the list.
    ASSERT_EQ(two.size(), 25u);
    ASSERT_TRUE(CopyFilesToClipboard(two.data(), two.size(), true));
    // The header and the 25 units take 20 + 50 = 70 bytes. The block is 8 bytes longer than that,
    // and the parser below must still find just two names.
    EXPECT_EQ(GetClipboardSize(plat::CF_HDROP), 78u);
    Bytes block, effect;
    ASSERT_TRUE(ReadClipboard(plat::CF_HDROP, block));
    EXPECT_EQ(block[0], 20);
    // The program writes 2 in the word at byte 16, while the hand-made blocks below use 1. Both
    // must be read as wide names.
    EXPECT_EQ(block[16], 2);
    std::vector<std::u16string> names;
    ASSERT_TRUE(ParseFileListBlock(block.data(), block.size(), names));
    EXPECT_EQ(names, (std::vector<std::u16string>{ten, twelve}));
    ASSERT_TRUE(ReadClipboard(DropEffectFormat(), effect));
    // The effect is a four-byte little-endian number: 1 for a copy, and 2 for the cut made below,
    // which replaces the copy.
    EXPECT_EQ(effect, (Bytes{1, 0, 0, 0}));
    ASSERT_TRUE(CopyFilesToClipboard(two.data(), two.size(), false));
    ASSERT_TRUE(ReadClipboard(DropEffectFormat(), effect));
    EXPECT_EQ(effect, (Bytes{2, 0, 0, 0}));
    plat::EmptyClipboard();
    EXPECT_EQ(GetClipboardSize(plat::CF_HDROP), 0u);
}

TEST(ClipboardBlock, HostileBlocksGiveNoNames) {
    const Bytes good = Utf16(ListOf({u"/a/b.jpg"}));
    // Eight units make 16 bytes, and the extra byte makes 17, which is no whole number of units.
    Bytes odd = Utf16(u"/a/b.jpg");
    odd.push_back(0);  // half a terminator
    Bytes narrow = {'/', 'x', '/', 0xC3, 0xA9, '.', 'p', 'n', 'g', 0, 0};
    // The good list is 20 bytes, so "offset at the end" points to byte 40, exactly the block's
    // size, and leaves no list to read. "Empty list" is a single wide 0: the end of a list with no
    // name before it.
    struct Case {
        const char* what;
        Bytes block;
        bool ok;
    } cases[] = {
        {"good", Block(20, 1, good), true},
        {"offset past the end", Block(4000, 1, good), false},
        {"offset at the end", Block(uint32_t(20 + good.size()), 1, good), false},
        {"offset inside the header", Block(8, 1, good), false},
        {"no terminator", Block(20, 1, Utf16(u"/a/b.jpg")), false},
        {"name without list end", Block(20, 1, Utf16(std::u16string(u"/a/b.jpg") + u'\0')), false},
        {"odd length", Block(20, 1, odd), false},
        {"empty list", Block(20, 1, Bytes{0, 0}), false},
        {"relative name", Block(20, 1, Utf16(ListOf({u"b.jpg"}))), false},
        {"parent folder", Block(20, 1, Utf16(ListOf({u"/a/.."}))), false},
        {"control character", Block(20, 1, Utf16(ListOf({u"/a/b\nc"}))), false},
        {"short header", Bytes(19, 0), false},
        {"8-bit names as UTF-8", Block(20, 0, narrow), true},
    };
    for (const Case& c : cases) {
        // The vector starts with an entry so that a refused block must also clear it. Otherwise a
        // caller could go on with names from an earlier parse.
        std::vector<std::u16string> names{u"stale"};
        EXPECT_EQ(ParseFileListBlock(c.block.data(), c.block.size(), names), c.ok) << c.what;
        EXPECT_EQ(names.empty(), !c.ok) << c.what;
    }
    std::vector<std::u16string> names;
    const Bytes block = Block(20, 0, narrow);
    ASSERT_TRUE(ParseFileListBlock(block.data(), block.size(), names));
    EXPECT_EQ(names[0], u"/x/\u00e9.png");
    // 8-bit names that are not UTF-8 keep their bytes: "caf\xE9" is not "caf" + U+FFFD.
    const Bytes latin1 = {'/', 'c', 'a', 'f', 0xE9, 0, '/', 'c', 'a', 'f', 0xEF, 0xBF, 0xBD, 0, 0};
    const Bytes narrowBlock = Block(20, 0, latin1);
    ASSERT_TRUE(ParseFileListBlock(narrowBlock.data(), narrowBlock.size(), names));
    ASSERT_EQ(names.size(), 2u);
    // The two names must stay different on disk. If the lone byte E9 were turned into U+FFFD, both
    // would lead to the file whose name ends in EF BF BD.
    EXPECT_EQ(plat::ToNativePath(names[0]), "/caf\xE9");
    EXPECT_EQ(plat::ToNativePath(names[1]), "/caf\xEF\xBF\xBD");
}

TEST_F(ClipboardFiles, ListWithoutDropEffectIsCopiedAndPastedOnce) {
    WriteText(src + "/a.jpg", "alpha");
    const std::u16string list = ListOf({plat::FromUtf8(src + "/a.jpg")});
    const Bytes block = BuildFileListBlock(list.data(), list.size());
    // The block is set directly, not through Put, so no drop effect stands beside it. The paste
    // must then treat it as a copy and leave the source alone.
    ASSERT_TRUE(plat::SetClipboardData(plat::CF_HDROP, block.data(), block.size()));
    EXPECT_TRUE(Paste(dst));
    EXPECT_EQ(ReadText(dst + "/a.jpg"), "alpha");
    EXPECT_EQ(ReadText(src + "/a.jpg"), "alpha");
    // The clipboard is empty now: a second paste does nothing.
    fs::remove(dst + "/a.jpg");
    // The first result was deleted above, so a file found here could only come from a second
    // paste.
    EXPECT_FALSE(Paste(dst));
    EXPECT_FALSE(fs::exists(dst + "/a.jpg"));
    // An empty clipboard makes the paste fail silently, unlike the damaged block in
    // BadBlockPastesNothingAndSaysSo.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ClipboardFiles, CutMovesFilesAndFoldersByRename) {
    WriteText(src + "/a.jpg", "alpha");
    fs::create_directories(src + "/set/inner");
    WriteText(src + "/set/inner/b.png", "beta");
    // One plain file and one folder go in the same list, so both kinds of entry are moved by a
    // single paste.
    Put({src + "/a.jpg", src + "/set"}, false);
    EXPECT_TRUE(Paste(dst));
    EXPECT_EQ(ReadText(dst + "/a.jpg"), "alpha");
    EXPECT_EQ(ReadText(dst + "/set/inner/b.png"), "beta");
    EXPECT_FALSE(fs::exists(src + "/a.jpg"));
    EXPECT_FALSE(fs::exists(src + "/set"));
}

TEST_F(ClipboardFiles, CopiedFolderKeepsItsTree) {
    fs::create_directories(src + "/set/inner");
    WriteText(src + "/set/inner/b.png", "beta");
    Put({src + "/set"}, true);
    EXPECT_TRUE(Paste(dst));
    EXPECT_EQ(ReadText(dst + "/set/inner/b.png"), "beta");
    // The same tree as in the cut test, but here the source has to survive.
    EXPECT_EQ(ReadText(src + "/set/inner/b.png"), "beta");
}

TEST_F(ClipboardFiles, NameConflictIsAskedAndNeverReplaced) {
    struct Case {
        int32_t answer;
        const char* kept;  // what lands beside the existing file, "" none
    } cases[] = {{MB_RESULT_YES, "a (2).jpg"}, {MB_RESULT_NO, ""}, {MB_RESULT_CANCEL, ""}};
    for (const Case& c : cases) {
        fs::remove_all(dst);
        fs::create_directories(dst);
        // A cut takes files out of src, so both sources are written afresh for each answer.
        WriteText(src + "/a.jpg", "new");
        WriteText(src + "/z.jpg", "zulu");
        WriteText(dst + "/a.jpg", "old");
        Put({src + "/a.jpg", src + "/z.jpg"}, false);
        boxes.boxes.clear();
        // One reply is enough: only a.jpg exists in dst, and z.jpg must land without a question.
        boxes.answers = {c.answer};
        Paste(dst);
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.answer;
        EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_QUESTION);
        EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNOCANCEL);
        EXPECT_NE(boxes.boxes[0].text.find(u"a.jpg"), std::u16string::npos);
        // Whatever the answer, the existing file keeps its content. Yes means keeping both under a
        // new name, not overwriting.
        EXPECT_EQ(ReadText(dst + "/a.jpg"), "old") << c.answer;
        if (*c.kept) {
            EXPECT_EQ(ReadText(dst + "/" + c.kept), "new");
            EXPECT_FALSE(fs::exists(src + "/a.jpg"));
        } else {
            // A file that was not pasted must not vanish from its source, even though the list was
            // a cut.
            EXPECT_EQ(ReadText(src + "/a.jpg"), "new") << c.answer;
        }
        // Cancel stops before the second file; the others go on.
        EXPECT_EQ(fs::exists(dst + "/z.jpg"), c.answer != MB_RESULT_CANCEL) << c.answer;
    }
}

TEST_F(ClipboardFiles, FailedCopyAcrossFileSystemsKeepsTheSource) {
    struct stat a, b;
    const char* shm = "/dev/shm";
    // A rename cannot cross file systems, so the move has to copy and then delete. That path is
    // reached only when the two folders lie on different devices.
    if (stat(shm, &a) != 0 || stat(dst.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/dev/shm/orbisca-move.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string far = pattern;
    // A folder with a file and a pipe, which cannot be copied.
    fs::create_directories(far + "/set");
    WriteText(far + "/set/a.jpg", "alpha");
    ASSERT_EQ(mkfifo((far + "/set/pipe").c_str(), 0600), 0);
    WriteText(far + "/b.jpg", "beta");
    Put({far + "/set", far + "/b.jpg"}, false);
    // One failed entry makes the whole result false, although the second entry is still moved.
    EXPECT_FALSE(Paste(dst));
    // The folder stays whole where it was and leaves nothing half-copied.
    EXPECT_EQ(ReadText(far + "/set/a.jpg"), "alpha");
    EXPECT_FALSE(fs::exists(dst + "/set"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    // The plain file was moved by copy and delete.
    EXPECT_EQ(ReadText(dst + "/b.jpg"), "beta");
    EXPECT_FALSE(fs::exists(far + "/b.jpg"));
    // This folder lies outside the fixture's temporary folder, so the test removes it itself.
    fs::remove_all(far);
}

TEST_F(ClipboardFiles, BadBlockPastesNothingAndSaysSo) {
    WriteText(src + "/a.jpg", "alpha");
    // The list starts at byte 20, but the header says 400. The named file exists, so only the
    // header can be the reason for the refusal.
    const Bytes block = Block(400, 1, Utf16(ListOf({plat::FromUtf8(src + "/a.jpg")})));
    ASSERT_TRUE(plat::SetClipboardData(plat::CF_HDROP, block.data(), block.size()));
    EXPECT_FALSE(Paste(dst));
    EXPECT_TRUE(fs::is_empty(dst));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
}

TEST_F(ClipboardFiles, FolderIsNotPastedIntoItself) {
    fs::create_directories(src + "/set");
    WriteText(src + "/set/a.jpg", "alpha");
    Put({src + "/set"}, true);
    // The target is the copied folder itself. A recursive copy would meet its own output while
    // walking the tree.
    EXPECT_FALSE(Paste(src + "/set"));
    EXPECT_EQ(ReadText(src + "/set/a.jpg"), "alpha");
    EXPECT_FALSE(fs::exists(src + "/set/set"));
}

}  // namespace

namespace {

// Writes the seed corpus of the file-list harness when ORBISCA_WRITE_FUZZ_SEEDS
// names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_ui --gtest_filter='FuzzSeeds.*'
TEST(FuzzSeeds, ClipboardFiles) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // An ordinary test run skips here and writes nothing to the source tree.
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(root) + "/ClipboardFiles";
    fs::create_directories(folder);
    // Seeds contain zero bytes, so they are written with an explicit length and not as a C string.
    auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
    };
    const std::u16string two = ListOf({u"/p/abc.jpg", u"/home/u/Pictures/\u00e9t\u00e9.png"});
    write("two-wide.bin", BuildFileListBlock(two.data(), two.size()));
    write("narrow.bin", Block(20, 0, Bytes{'/', 'x', '/', 0xC3, 0xA9, '.', 'p', 'n', 'g', 0, 0}));
    write("narrow-latin1.bin", Block(20, 0, Bytes{'/', 'c', 'a', 'f', 0xE9, 0, '/', 'c', 'a', 'f', 0xEF, 0xBF, 0xBD, 0, 0}));
    write("offset-past-end.bin", Block(4000, 1, Utf16(ListOf({u"/a/b.jpg"}))));
    write("no-terminator.bin", Block(20, 1, Utf16(u"/a/b.jpg")));
    // Eight filler bytes stand between header and list, and the offset 28 = 20 + 8 leads past
    // them. A reader that assumed the list always starts at byte 20 would take the filler for a
    // name.
    write("far-offset.bin", Block(28, 1, Joined(Bytes(8, 0xEE), Utf16(ListOf({u"/a/b.jpg"})))));
}

}  // namespace

}  // namespace clipboard_test
