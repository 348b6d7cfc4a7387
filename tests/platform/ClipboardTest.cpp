// The clipboard's in-process store and its text conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Clipboard.h"

namespace clipboard_test {

using namespace plat;

namespace {

// Copies raw memory into a vector so expected bytes compare with a Get result by ==. Passing
// sizeof of a string literal includes its ending 0.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// A stand-in for the desktop's text clipboard.
std::string g_desktop;
// Only FakeSet changes this flag, so a test that assigns g_desktop directly keeps whatever
// availability the last set left.
bool g_desktopHas = false;
bool FakeGet(std::string& out) {
    out = g_desktop;
    return g_desktopHas;
}
// Empty text counts as no text, which is how emptying the clipboard becomes visible here as
// g_desktopHas turning false.
bool FakeSet(const std::string& s) {
    g_desktop = s;
    g_desktopHas = !s.empty();
    return true;
}
bool FakeHas() { return g_desktopHas; }
const ClipboardTextHooks kFake{FakeGet, FakeSet, FakeHas};

}  // namespace

TEST(Clipboard, FileListAndDropEffectRoundTripAndEmptyingClearsThem) {
    const uint32_t effect = RegisterClipboardFormat(u"Preferred DropEffect");
    // Registered formats start at 0xC000, above the predefined ones such as CF_HDROP. Names match
    // without regard to case, and an empty name yields 0.
    EXPECT_GE(effect, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat(u"preferred dropeffect"), effect);
    EXPECT_NE(RegisterClipboardFormat(u"Something Else"), effect);
    EXPECT_EQ(RegisterClipboardFormat(u""), 0u);

    // The file-list block as the callers build it: 20-byte header, UTF-16 names, two 0 ends.
    std::vector<uint8_t> block(20, 0);
    block[0] = 20;
    block[16] = 2;
    // The explicit length keeps the embedded zeros: 8 + 1 + 6 + 2 = 17 units, so the block is 20 +
    // 34 = 54 bytes. Without it the string would end after the first name.
    for (char16_t c : std::u16string(u"/a/b.jpg\0/c.png\0\0", 17)) {
        block.push_back(uint8_t(c));
        block.push_back(uint8_t(c >> 8));
    }
    const uint32_t move = 2;
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(SetClipboardData(CF_HDROP, block.data(), block.size()));
    ASSERT_TRUE(SetClipboardData(effect, &move, sizeof move));

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(GetClipboardDataSize(CF_HDROP), block.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(GetClipboardData(CF_HDROP, out));
    EXPECT_EQ(out, block);
    // The vector still holds the file list, so this also checks that a read replaces old contents
    // instead of appending.
    ASSERT_TRUE(GetClipboardData(effect, out));
    EXPECT_EQ(out, Bytes(&move, 4));

    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
    EXPECT_EQ(GetClipboardDataSize(effect), 0u);
    // Here the vector holds the four effect bytes; a failed read must clear them.
    EXPECT_FALSE(GetClipboardData(CF_HDROP, out));
    EXPECT_TRUE(out.empty());
    // 0 is what a failed registration returns, so it must not work as a format.
    EXPECT_FALSE(SetClipboardData(0, "x", 1));
}

TEST(Clipboard, TextFormatsConvertIntoEachOther) {
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    const char16_t wide[] = u"Gr\u00fc\u00dfe \U0001F600";
    // Nine units with the surrogate pair and the ending 0, so 18 bytes; the UTF-8 form takes 13.
    ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, wide, sizeof wide));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    std::vector<uint8_t> out;
    ASSERT_TRUE(GetClipboardData(CF_TEXT, out));
    // The literal is split because \x9f would otherwise take the following e as another hex digit.
    const char utf8[] = "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80";
    EXPECT_EQ(out, Bytes(utf8, sizeof utf8));  // with its ending 0
    ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, out));
    EXPECT_EQ(out.size(), sizeof wide);
    EXPECT_EQ(std::memcmp(out.data(), wide, sizeof wide), 0);  // little-endian units and a 0 unit
    EXPECT_EQ(GetClipboardDataSize(CF_UNICODETEXT), sizeof wide);

    // 8-bit text stops at its 0; bytes that are not UTF-8 become U+FFFD.
    const char narrow[] = "ab\xff\0hidden";
    ASSERT_TRUE(SetClipboardData(CF_TEXT, narrow, sizeof narrow));
    ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, out));
    const char16_t expect[] = u"ab\uFFFD";
    // Three characters and the ending 0 give 8 bytes from the 11 stored.
    EXPECT_EQ(out, Bytes(expect, sizeof expect));
    ASSERT_TRUE(EmptyClipboard());
}

TEST(Clipboard, TextGoesToTheDesktopWhileHooksAreInstalled) {
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardTextHooks(&kFake);
    const char16_t wide[] = u"hello";
    ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, wide, sizeof wide));
    EXPECT_EQ(g_desktop, "hello");
    const uint32_t one = 1;
    // Not text, so it stays in the in-process store beside the desktop's text.
    ASSERT_TRUE(SetClipboardData(CF_HDROP, &one, sizeof one));

    // Another program's text, with an embedded 0: only what precedes it counts.
    g_desktop = std::string("from\0away", 9);
    std::vector<uint8_t> out;
    ASSERT_TRUE(GetClipboardData(CF_TEXT, out));
    EXPECT_EQ(out, Bytes("from", 5));

    // When the desktop clipboard changes hands, the in-process formats go; its text stays readable.
    ClipboardOwnershipLost();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(g_desktopHas);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // The hooks are process-wide, so they come off after the emptying has gone through them; later
    // tests then use the in-process store for text again.
    SetClipboardTextHooks(nullptr);
}

}  // namespace clipboard_test
