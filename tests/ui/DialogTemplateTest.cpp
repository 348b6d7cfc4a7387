// The dialog template reader: the layout arithmetic, the harvest of "#"
// texts, and malformed files, each refused with its file and line.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "ui/DialogTemplate.h"

namespace {

// Hands the text to ParseDialogTemplate as raw bytes with an explicit length, so nothing depends
// on a terminating zero. The fixed name "t.dlg" becomes the prefix of each error the tests look
// for. The UTF-16 error is converted to UTF-8 so that it can be searched and printed as a narrow
// string.
bool Parse(const std::string& text, DialogTemplate& out, std::string& error) {
    std::u16string e;
    const bool ok = ParseDialogTemplate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), u"t.dlg", out, &e);
    error = plat::ToUtf8(e);
    return ok;
}

TEST(DialogTemplate, ReadsHeaderControlsCommentsAndEscapes) {
    DialogTemplate t;
    std::string error;
    // One input covers the tolerated variations: a byte order mark, a comment, an empty line, both
    // kinds of line end, indentation before a control, and a last line with no line end at all.
    ASSERT_TRUE(Parse("\xEF\xBB\xBF; a comment\r\n\r\n129 154 84 \"Title\"\r\n"
                      "Button 1 29 60 50 14 \"OK\"\n"
                      "  Static -1 7 7 140 29 \"say \\\"hi\\\" \\\\ \xC3\xA9\"\n"
                      "msctls_trackbar32 1203 6 72 144 12 \"\"",
                      t, error))
        << error;
    EXPECT_EQ(t.id, 129);
    EXPECT_EQ(t.cx, 154);
    EXPECT_EQ(t.cy, 84);
    EXPECT_EQ(t.caption, u"Title");
    ASSERT_EQ(t.items.size(), 3u);
    EXPECT_EQ(t.items[0].className, "Button");
    EXPECT_EQ(t.items[1].id, -1);
    // Backslash-quote and double backslash each give one character, and the two bytes C3 A9 are
    // read as UTF-8 and give the single unit U+00E9.
    EXPECT_EQ(t.items[1].text, u"say \"hi\" \\ \u00e9");
    EXPECT_EQ(t.items[2].className, "msctls_trackbar32");
    EXPECT_EQ(t.items[2].cy, 12);
}

TEST(DialogTemplate, MalformedFilesNameFileAndLine) {
    // Both strings start with a valid header, so only the number of controls that follow can make
    // them fail.
    std::string many = "1 100 100 \"x\"\n", tooMany = many;
    // Each line is 21 bytes, so 10,000 of them make 210,000 bytes. The size limit refuses the file
    // before the limit on controls is reached.
    for (int i = 0; i < 10000; ++i)
        many += "Static -1 0 0 1 1 \"\"\n";
    for (int i = 0; i < 257; ++i)
        tooMany += "Static -1 0 0 1 1 \"\"\n";
    const struct {
        const char* name;
        std::string text;
        const char* expected;  // part of the error
    } cases[] = {
        {"truncated line", "1 100 100 \"x\"\nButton 1 2 3", "t.dlg:2: missing cx"},
        {"unterminated text", "1 100 100 \"x\"\nButton 1 2 3 4 5 \"OK", "t.dlg:2: unterminated text"},
        {"unknown class", "1 100 100 \"x\"\nComboBox 1 2 3 4 5 \"\"", "t.dlg:2: unknown class \"ComboBox\""},
        {"2^40 coordinate", "1 100 100 \"x\"\n\nStatic 1 1099511627776 3 4 5 \"\"", "t.dlg:3: x "},
        {"negative size", "1 100 100 \"x\"\nStatic 1 2 3 -4 5 \"\"", "t.dlg:2: cx -4 out of range"},
        {"id below -1", "1 100 100 \"x\"\nStatic -2 2 3 4 5 \"\"", "t.dlg:2: control id -2 out of range"},
        {"not a number", "1 100 100 \"x\"\nStatic 1 2x 3 4 5 \"\"", "t.dlg:2: x is not a number"},
        {"10,000 controls", many, "t.dlg: larger than 65536 bytes"},
        {"257 controls", tooMany, "t.dlg:258: more than 256 controls"},
        {"binary bytes", std::string("1 100 100 \"x\"\nStatic 1 2 3 4 5 \"\x01\xFF\""), "t.dlg:2: not UTF-8"},
        {"bad escape", "1 100 100 \"x\\n\"", "t.dlg:1: bad escape"},
        {"trailing text", "1 100 100 \"x\" y", "t.dlg:1: text after the caption"},
        {"zero width dialog", "1 0 100 \"x\"", "t.dlg:1: dialog width 0 out of range"},
        {"no header", "; nothing\n", "t.dlg:1: no header line"},
        {"long text", "1 100 100 \"" + std::string(256, 'a') + "\"", "t.dlg:1: text longer than 255"},
        {"oversized", std::string(kDialogTemplateMaxBytes + 1, ' '), "t.dlg: larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        DialogTemplate t;
        std::string error;
        EXPECT_FALSE(Parse(c.text, t, error)) << c.name;
        // A substring is enough, so the wording after the expected part may change. The file, the
        // line and the named field may not.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
}

TEST(DialogTemplate, MissingFileIsAnError) {
    DialogTemplate t;
    std::u16string error;
    // The id forms the file name, so this test needs an id for which no template exists.
    EXPECT_FALSE(LoadDialogTemplate(65000, t, &error));
    EXPECT_NE(error.find(u"65000.dlg: cannot be read"), std::u16string::npos);
}

TEST(DialogTemplate, LayoutWithBaseUnitsSixAndThirteen) {
    DialogTemplate t;
    std::string error;
    ASSERT_TRUE(Parse("129 154 84 \"Title\"\nStatic 1002 7 7 140 29 \"\"\n", t, error));
    CHiddenDialog hidden;
    ASSERT_TRUE(DialogUnitsFromTemplate(hidden, t));
    // 154 * 6 / 4 = 231 exactly. The height is 84 * 13 / 8 = 136.5 and rounds up to 137.
    EXPECT_EQ(hidden.clientWidth, 231);
    EXPECT_EQ(hidden.clientHeight, 137);
    ASSERT_EQ(hidden.children.size(), 1u);
    const DialogItemInfo info = HarvestDialogChild(hidden.children[0]);
    // 7 * 6 / 4 = 10.5 rounds up to 11, while the top, 7 * 13 / 8 = 11.375, rounds down to 11
    // before the title is added. The size is 140 * 6 / 4 = 210 by 29 * 13 / 8 = 47.125, so 47.
    EXPECT_EQ(info.rect.left, 11);
    EXPECT_EQ(info.rect.top, 41);  // 11, then 30 down for the title
    EXPECT_EQ(info.rect.right, 11 + 210);
    EXPECT_EQ(info.rect.bottom, 41 + 47);
    EXPECT_EQ(info.kind, DialogItemInfo::kStatic);
}

TEST(DialogTemplate, HarvestKindsAndHashPrefixes) {
    // A prefix is "#" and one letter with at least one more unit after it. The letter becomes the
    // subtype and both units leave the text. Only the first two units count: "#RdlgCRAll" keeps
    // its inner "CR".
    const struct {
        const char* className;
        std::u16string text;
        uint8_t kind;
        uint8_t subtype;
        std::u16string harvested;
    } cases[] = {
        {"Button", u"#CShow next time", DialogItemInfo::kButton, 'C', u"Show next time"},
        {"Button", u"#RdlgCRAll", DialogItemInfo::kButton, 'R', u"dlgCRAll"},
        {"Button", u"#C", DialogItemInfo::kButton, 0, u"#C"},  // two units: no prefix
        {"Static", u"plain", DialogItemInfo::kStatic, 0, u"plain"},
        {"Edit", u"", DialogItemInfo::kEdit, 0, u""},
        {"ListBox", u"", DialogItemInfo::kListBox, 0, u""},
        {"msctls_trackbar32", u"", DialogItemInfo::kTrackbar, 0, u""},
        {"static", u"", DialogItemInfo::kOther, 0, u""},  // compared case-sensitively
    };
    for (const auto& c : cases) {
        DialogChildWindow child;
        child.className = c.className;
        child.text = c.text;
        const DialogItemInfo info = HarvestDialogChild(child);
        EXPECT_EQ(info.kind, c.kind) << c.className;
        EXPECT_EQ(info.subtype, c.subtype) << c.className;
        EXPECT_EQ(std::u16string(info.text), c.harvested) << c.className;
    }
    // A long "#" text is cut to 253 units and ".." before the prefix goes.
    DialogChildWindow child;
    child.className = "Button";
    // 255 units in all. The cut keeps 253, which are "#C" and 251 letters, and adds "..". Removing
    // the prefix then leaves 251 letters and the dots; removing it first would leave 253 letters
    // and need no cut.
    child.text = u"#C" + std::u16string(253, u'a');
    const DialogItemInfo info = HarvestDialogChild(child);
    EXPECT_EQ(info.subtype, 'C');
    EXPECT_EQ(std::u16string(info.text), std::u16string(251, u'a') + u"..");
}

}  // namespace
