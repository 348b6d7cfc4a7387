// The string table: the loader's line rules, lookups, the built-in keys, the
// language overlay and the checked formatting of table texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "platform/MessageBox.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ResourceFixtures.h"

using restest::TableFile;
using restest::Utf16Bytes;

namespace {

// Result of one parse. The table stays readable after a failure, because LineRules looks up
// entries that were read before the bad line.
struct Parsed {
    bool ok = false;
    std::u16string error;
    CStringTable table;
};

// Sorts even when the parse failed, so lookups run on an ordered table in both cases.
void Parse(Parsed& p, const std::vector<uint8_t>& bytes) {
    p.ok = ParseStringTable(p.table, bytes.data(), bytes.size(), &p.error);
    p.table.Sort();
}

// Turns a null lookup result into "(none)", so a missing key and an empty text compare as
// different, and gtest prints readable text instead of a pointer.
std::string Utf8(const char16_t* s) { return s ? plat::ToUtf8(s) : std::string("(none)"); }

}  // namespace

// Each case feeds a few lines through the parser and checks the result, the message and at most
// one lookup. A value runs to the last quote of its line, so inner quotes stay, and a quote inside
// a trailing comment pulls part of that comment into the value. The first malformed line ends the
// parse: entries before it are kept, those after it are not read.
TEST(StringTable, LineRules) {
    // 5 units of key and opening quote, 1500 of text and a closing quote make 1506. The first 1023
    // units therefore hold no closing quote, which is the failure the case expects.
    const std::u16string longLine = u"\"k\"=\"" + std::u16string(1500, u'x') + u"\"";
    struct Case {
        const char* name;
        std::vector<std::u16string> lines;
        bool ok;
        const char16_t* error;  // expected message, or null for none
        const char16_t* key;    // a key to look up, and its expected text (null: missing)
        const char16_t* text;
    } cases[] = {
        {"plain", {u"\"greeting\"=\"Hello\""}, true, nullptr, u"greeting", u"Hello"},
        {"quotes inside the value stay", {u"\"q\"=\"say \"hi\" now\""}, true, nullptr, u"q", u"say \"hi\" now"},
        {"trailing comment", {u"\"k1\"=\"value\" ; note"}, true, nullptr, u"k1", u"value"},
        {"quote in trailing text moves the end", {u"\"k1\"=\"value\" ; a \"b"}, true, nullptr, u"k1",
         u"value\" ; a "},
        {"seven units are ignored", {u"\"a\"=\"b\""}, true, nullptr, u"a", nullptr},
        {"eight units count", {u"\"a\"=\"bc\""}, true, nullptr, u"a", u"bc"},
        {"escapes read as the characters", {u"\"m\"=\"one\\ntwo\\\\\""}, true, nullptr, u"m", u"one\ntwo\\"},
        {"carriage return, other escapes a space, a lone end dropped", {u"\"e\"=\"a\\r\\nb\\qc\\\""}, true,
         nullptr, u"e", u"a\r\nb c"},
        {"empty key allowed", {u"\"\"=\"value!\""}, true, nullptr, u"", u"value!"},
        {"other lines and sections skipped",
         {u"; comment line", u"  \"indented\"=\"x\"", u"[Other]", std::u16string(3000, u'z'), u"\"after\"=\"yes\""},
         true, nullptr, u"after", u"yes"},
        {"1500-unit line fails in its first 1023 units", {longLine, u"\"later\"=\"never\""}, false,
         u"Error in parse string resource:'\"k'", u"later", nullptr},
        {"empty value", {u"\"first\"=\"one\"", u"\"empty\"=\"\"", u"\"later\"=\"never\""}, false,
         u"Error in parse string resource:'\"empty'", u"first", u"one"},
        {"no closing quote", {u"\"open\"=\"value"}, false, u"Error in parse string resource:'\"open'", u"open",
         nullptr},
        {"key without terminator shows the whole line", {u"\"no terminator here"}, false,
         u"Error in parse string resource:'\"no terminator here'", nullptr, nullptr},
        {"terminator without =\"", {u"\"key\" = \"value\""}, false, u"Error in parse string resource:'\"key'", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        Parse(p, TableFile(c.lines));
        EXPECT_EQ(p.ok, c.ok);
        // A case without an expected message also requires that the parse left the error empty.
        EXPECT_EQ(p.error, c.error ? std::u16string(c.error) : std::u16string());
        // A null key skips the lookup; an empty key is a real key and is looked up.
        if (c.key) {
            EXPECT_EQ(Utf8(p.table.LookupText(c.key)), Utf8(c.text));
        }
    }
}

TEST(StringTable, HeaderZeroUnitAndOddBytes) {
    Parsed none;
    // Without the [StringTab] header the parse fails but gives no message, unlike a malformed
    // line, which names its key.
    Parse(none, Utf16Bytes(u"\"key\"=\"value\"\r\n"));
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.error.empty());
    EXPECT_EQ(none.table.Count(), 0u);

    // The text ends at its first zero unit; an odd last byte is no unit.
    std::vector<uint8_t> bytes = TableFile({u"\"before\"=\"kept\""});
    const std::vector<uint8_t> tail = Utf16Bytes(std::u16string(1, u'\0') + u"\"after\"=\"dropped\"\r\n");
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    bytes.push_back(0x22);
    Parsed p;
    Parse(p, bytes);
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.table.HasText(u"before"));
    EXPECT_FALSE(p.table.HasText(u"after"));

    // A header at the very end leaves nothing to read.
    Parsed end;
    Parse(end, Utf16Bytes(u"[StringTab]"));
    EXPECT_TRUE(end.ok);
    EXPECT_EQ(end.table.Count(), 0u);
}

TEST(StringTable, SortedLookupDuplicatesAndBuiltins) {
    CStringTable empty;
    // The fallback for "errinit" comes from the lookup itself, not from an entry: HasText stays
    // false and the count is unaffected. "errmem" has no such fallback and gives null.
    EXPECT_EQ(Utf8(empty.LookupText(u"errinit")), "Error init string");
    EXPECT_EQ(empty.LookupText(u"errmem"), nullptr);
    EXPECT_FALSE(empty.HasText(u"errinit"));

    const std::vector<uint8_t> file =
        TableFile({u"\"a\"=\"lower a\"", u"\"B\"=\"upper B\"", u"\"dup\"=\"one\"", u"\"dup\"=\"two\"",
                   u"\"errinit\"=\"from file\""});
    CStringTable t;
    ASSERT_EQ(LoadBuiltinStrings(t, file.data(), file.size()), 1);
    // Five entries from the file plus the built-in "errmem" and "errinit". Duplicates are not
    // merged, so "dup" and "errinit" are each held twice.
    ASSERT_EQ(t.Count(), 7u);
    for (size_t i = 1; i < t.Count(); ++i)
        EXPECT_LE(CompareStringKeys(t.At(i - 1), t.At(i)), 0);
    EXPECT_EQ(t.At(0).key, u"B");  // code unit 66 before 97
    EXPECT_EQ(Utf8(t.LookupText(u"a")), "lower a");
    EXPECT_EQ(Utf8(t.LookupText(u"B")), "upper B");
    // Keys are compared by code unit, so upper and lower case differ.
    EXPECT_EQ(t.LookupText(u"b"), nullptr);
    // Equal keys have no promised order, so either text is accepted; the same goes for "errinit"
    // below.
    const std::string dup = Utf8(t.LookupText(u"dup"));
    EXPECT_TRUE(dup == "one" || dup == "two") << dup;
    EXPECT_EQ(Utf8(t.LookupText(u"errmem")), "Not enough memory.");
    const std::string init = Utf8(t.LookupText(u"errinit"));
    EXPECT_TRUE(init == "from file" || init == "Can not init application.") << init;

    // A broken file adds no built-in keys.
    const std::vector<uint8_t> broken = TableFile({u"\"xyz\"=\"\""});
    CStringTable b;
    plat::SetMessageBoxesRecorded(true);
    // Empties the record first, so the comparison below sees only the box raised by this load.
    plat::TakeRecordedMessageBoxes();
    // The line "xyz"="" is exactly eight units, just long enough to count, so it fails for its
    // empty value instead of being ignored as too short.
    EXPECT_EQ(LoadBuiltinStrings(b, broken.data(), broken.size()), 0);
    EXPECT_EQ(plat::TakeRecordedMessageBoxes(), std::vector<std::u16string>{u"Error in parse string resource:'\"xyz'"});
    EXPECT_FALSE(b.HasText(u"errmem"));
    EXPECT_EQ(Utf8(b.LookupText(u"errinit")), "Error init string");
}

TEST(StringTable, LanguageOverlayReplacesTextsKeyByKey) {
    TempFolder folder;
    const std::string path = folder / "Deutsch.txt";
    ASSERT_TRUE(restest::WriteBytes(path, TableFile({u"\"yes\"=\"Ja\"", u"\"\"=\"leer\"", u"\"only\"=\"nur hier\""})));

    // This is the shared table that the free functions LookupText and HasText read, so it is
    // filled and sorted before the overlay is applied.
    CStringTable& main = UIResources().stringTable;
    main.AddText(u"yes", u"Yes");
    main.AddText(u"", u"empty");
    main.AddText(u"no", u"No");
    main.Sort();
    EXPECT_EQ(ApplyLanguageFile(plat::FromUtf8(path)), 1);
    EXPECT_EQ(Utf8(LookupText(u"yes")), "Ja");
    EXPECT_EQ(Utf8(LookupText(u"no")), "No");
    EXPECT_EQ(Utf8(LookupText(u"")), "empty");  // an empty key is never overlaid
    // The overlay only replaces texts of keys the main table already has; a key found only in the
    // language file is not added.
    EXPECT_EQ(HasText(u"only"), 0);
    // A file that cannot be read returns 0 and leaves the earlier overlay in place.
    EXPECT_EQ(ApplyLanguageFile(u"/nonexistent/lang.txt"), 0);
    EXPECT_EQ(Utf8(LookupText(u"yes")), "Ja");
}

// The table text is used only if its placeholders take the same arguments as the fallback's.
// "Bereich %s" would read an integer as a pointer, so the fallback is formatted instead, as it is
// for a missing key.
TEST(StringTable, FormatTextTakesTheTableTextOnlyWhenItFitsTheCall) {
    AddText(u"testRange", u"Bereich %d bis %d, Schritt %d");
    AddText(u"testRangeWrong", u"Bereich %s");
    AddText(u"testSlider", u"%.1f bis %.1f");
    UIResources().stringTable.Sort();
    EXPECT_EQ(FormatText(u"testRange", u"Range %d to %d, step %d", 1, 9, 2), u"Bereich 1 bis 9, Schritt 2");
    EXPECT_EQ(FormatText(u"testRangeWrong", u"Range %d to %d, step %d", 1, 9, 2), u"Range 1 to 9, step 2");
    EXPECT_EQ(FormatText(u"testMissing", u"Range %d to %d, step %d", 1, 9, 2), u"Range 1 to 9, step 2");
    // The spelling may differ as long as the argument type agrees: %.1f and %g both take a double.
    // The 2.0 shows which text was used, since %g would print 2.
    EXPECT_EQ(FormatText(u"testSlider", u"%g - %g", 0.5, 2.0), u"0.5 bis 2.0");
}

TEST(StringTable, SplitLinesLikeTheLoader) {
    const std::u16string long1100(1100, u'x');
    // Covers CR LF, a lone LF and a lone CR as line ends; a run of them yields no empty lines.
    const std::u16string text = u"one\r\n\r\n\ntwo\r" + long1100 + u"\nend";
    const auto lines = SplitTableLines(text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], u"one");
    EXPECT_EQ(lines[1], u"two");
    // The 1100-unit line is cut at 1023, and the remaining 77 units become a line of their own.
    EXPECT_EQ(lines[2].size(), 1023u);
    EXPECT_EQ(lines[3].size(), 77u);
    EXPECT_EQ(lines[4], u"end");
}
