/*
 * Pins down the text layer: conversion between UTF-8 and UTF-16, bounded copying, comparison,
 * number parsing and printf-style formatting. Many tests are tables of input and expected result
 * walked by one loop, which prints the failing entry as UTF-8. Two rules recur: malformed encoding
 * turns into visible replacement characters, and a surrogate pair is never cut in half. The
 * lenient number readers take what they can from the front of a text, while the strict ones accept
 * the whole text or refuse it.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace text_test {

using namespace plat;

namespace {

// Failure messages and table comparisons go through UTF-8 so that a mismatch prints as readable
// text.
std::string U8(std::u16string_view s) { return ToUtf8(s); }

TEST(Text, Utf8RoundTripsIncludingSurrogatePairs) {
    const std::u16string cases[] = {
        u"", u"plain ASCII", u"Ä ö ß é", u"Ωμέγα Кириллица", u"€ 中文",
        u"\U0001F600 smile \U0001F4F7", u"\U00010000\U0010FFFF",
    };
    for (const auto& s : cases) {
        std::string u8 = ToUtf8(s);
        EXPECT_EQ(FromUtf8(u8), s) << u8;
    }
    // U+1F600 needs 21 bits, split 3-6-6-6 over four bytes: 000, 011111, 011000 and 000000 give
    // F0, 9F, 98 and 80.
    EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8(u"\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(Text, InvalidInputBecomesReplacementNotDropped) {
    // Lone surrogates in UTF-16.
    EXPECT_EQ(ToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
    // A low half with nothing before it and a high half at the very end each become one U+FFFD,
    // which is EF BF BD in UTF-8.
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8(std::u16string(u"x") + char16_t(0xD83D)), "x\xEF\xBF\xBD");

    struct Case { std::string in; std::u16string out; };
    // The number of replacements depends on how far a sequence was still possible. E2 82 is a
    // correct beginning of a three-byte character, so the two bytes share one U+FFFD. E0 80 is
    // already impossible at its second byte, so E0, 80 and AF are replaced one by one, which makes
    // three.
    const Case cases[] = {
        {"\x80", u"\uFFFD"},                       // stray continuation
        {"a\xFF" "b", u"a\uFFFD" "b"},             // byte never valid
        {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},   // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                   // cut at the end: one replacement
        {"\xE2\x82" "A", u"\uFFFD" "A"},           // cut before an ASCII letter keeps it
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromUtf8(c.in), c.out) << U8(FromUtf8(c.in));
}

TEST(Text, LatinOneIsByteForByte) {
    // Latin-1 bytes equal the first 256 code points, so E9 becomes U+00E9 with no decoding and no
    // invalid input.
    EXPECT_EQ(FromLatin1("A\xE9\xFF"), u"A\u00E9\u00FF");
}

TEST(Text, StrLenAndCompare) {
    EXPECT_EQ(StrLen(nullptr), 0u);
    EXPECT_EQ(StrLen(u""), 0u);
    EXPECT_EQ(StrLen(u"abc"), 3u);
    // A null pointer counts as an empty text: equal to u"" and before anything longer.
    EXPECT_EQ(StrCompare(nullptr, u""), 0);
    EXPECT_LT(StrCompare(nullptr, u"a"), 0);
    EXPECT_LT(StrCompare(u"a", u"b"), 0);
    EXPECT_GT(StrCompare(u"ab", u"a"), 0);
    EXPECT_EQ(StrCompare(std::u16string_view(u"x"), std::u16string_view(u"x")), 0);
    // Ordinal: upper case sorts before lower case.
    EXPECT_LT(StrCompare(u"Z", u"a"), 0);
}

TEST(Text, StrCopyCutsAndTerminates) {
    // The size passed to StrCopy includes the terminator, so four units hold three characters. The
    // result says whether the whole text fitted; after a cut the buffer still holds a terminated
    // beginning.
    char16_t buf[4];
    EXPECT_TRUE(StrCopy(buf, 4, u"abc"));
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_FALSE(StrCopy(buf, 4, u"abcd"));
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_TRUE(StrCopy(buf, 4, static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(StrCopy(buf, 0, u"a"));
    // With size 0 there is no room even for a terminator, yet this succeeds because no text was
    // lost, while u"a" above fails.
    EXPECT_TRUE(StrCopy(nullptr, 0, u""));
}

TEST(Text, StrCopyNeverSplitsASurrogatePair) {
    // Room for 2 units: "a" + the high half would fit, so the cut must go before it.
    char16_t buf[3] = {u'?', u'?', u'?'};
    std::u16string s = u"a\U0001F600";
    EXPECT_FALSE(StrCopy(buf, 3, s));
    EXPECT_EQ(std::u16string(buf), u"a");
    // Four units are exactly enough: one for the letter, two for the pair and one for the
    // terminator.
    char16_t big[4];
    EXPECT_TRUE(StrCopy(big, 4, s));
    EXPECT_EQ(std::u16string(big), s);
    // FormatTo takes the same care.
    char16_t f[3];
    EXPECT_FALSE(FormatTo(f, 3, u"%s%s", u"b", u"\U0001F4F7"));
    EXPECT_EQ(std::u16string(f), u"b");
}

TEST(Text, CaseInsensitiveCompare) {
    EXPECT_EQ(StrCompareNoCase(u"Hello.JPG", u"hello.jpg"), 0);
    EXPECT_EQ(StrCompareNoCase(u"ÄÖÜÉ", u"äöüé"), 0);
    EXPECT_EQ(StrCompareNoCase(u"ŁÓDŹ", u"łódź"), 0);  // Latin Extended-A
    EXPECT_EQ(StrCompareNoCase(u"ΣΟΦΊΑ", u"σοφία"), 0);
    EXPECT_EQ(StrCompareNoCase(u"ΟΔΟΣ", u"οδος"), 0);    // final sigma folds with sigma
    EXPECT_EQ(StrCompareNoCase(u"МОСКВА Ёж", u"москва ёж"), 0);
    EXPECT_EQ(StrCompareNoCase(u"\u0178", u"\u00FF"), 0);  // Ÿ / ÿ
    EXPECT_LT(StrCompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(StrCompareNoCase(u"abcd", u"ABC"), 0);
    // The two signs are U+00D7 and U+00F7, 0x20 apart just like the capital and small letters
    // around them, so a plain offset rule would wrongly make them equal.
    EXPECT_NE(StrCompareNoCase(u"×", u"÷"), 0);  // not letters: no pairing
    EXPECT_EQ(ToLower(u"ÀB\u0100Ж"), u"àb\u0101ж");
    // The usual capital form is the two letters SS, which a function returning one unit cannot
    // give, so the character stays as it is.
    EXPECT_EQ(ToUpperChar(u'ß'), u'ß');
    // The capital of this Latin-1 letter lies outside Latin-1, so the fixed offset of its
    // neighbours does not apply.
    EXPECT_EQ(ToUpperChar(u'ÿ'), u'\u0178');
    // Elsewhere in this block the capital has the even code, as with U+0100 and U+0101 above. A
    // single parity rule would therefore turn this pair the wrong way round.
    EXPECT_EQ(ToLowerChar(u'\u0139'), u'\u013A');  // odd-upper stretch of Extended-A
    EXPECT_EQ(ToUpperChar(u'\u013A'), u'\u0139');
}

TEST(Text, ToIntFollowsTheCLibraryAndSaturates) {
    struct Case { const char16_t* s; int32_t v; };
    // Leading white space and one sign are skipped, then digits are read up to the first other
    // character. "- 5" gives 0 because the space comes before any digit. 2147483648 is one past
    // the largest int32_t and stays at 2147483647 instead of wrapping to a negative number.
    const Case cases[] = {
        {u"42", 42}, {u"  42x", 42}, {u"\t-17", -17}, {u"+8", 8}, {u"x", 0}, {u"", 0},
        {u"- 5", 0}, {u"2147483647", 2147483647}, {u"2147483648", 2147483647},
        {u"99999999999999999999", 2147483647}, {u"-2147483648", INT32_MIN},
        {u"-2147483649", INT32_MIN}, {u"007", 7}, {u"1.9", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToInt(c.s), c.v) << U8(c.s);
    EXPECT_EQ(ToInt(nullptr), 0);
    EXPECT_EQ(ToInt64(u"9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ToInt64(u"9223372036854775808"), INT64_MAX);
    EXPECT_EQ(ToInt64(u"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ToInt64(u"-99999999999999999999"), INT64_MIN);
    EXPECT_EQ(ToInt64(u" 1234567890123"), 1234567890123);
}

TEST(Text, ToDoubleFollowsTheCLibrary) {
    struct Case { const char16_t* s; double v; };
    // Only the point separates decimals, so "3,5" stops at the comma and gives 3. A 0x prefix is
    // read as hexadecimal, as strtod does.
    const Case cases[] = {
        {u"1.5", 1.5}, {u"  -2.25e2xyz", -225.0}, {u".5", 0.5}, {u"x", 0.0},
        {u"3,5", 3.0}, {u"1e-2", 0.01}, {u"+7", 7.0}, {u"0x10", 16.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ToDouble(c.s), c.v) << U8(c.s);
    // Overflow gives infinity here, whereas ParseDouble below refuses the same text.
    EXPECT_TRUE(std::isinf(ToDouble(u"1e999")));
    EXPECT_EQ(ToDouble(nullptr), 0.0);
    // A non-ASCII character ends the number.
    EXPECT_DOUBLE_EQ(ToDouble(u"2.5\u00B0"), 2.5);
}

TEST(Text, ParseIntIsStrict) {
    int64_t v = -1;
    EXPECT_TRUE(ParseInt(u" 42 ", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(ParseInt(u"-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_TRUE(ParseInt(u"ff", v, 16));
    EXPECT_EQ(v, 255);
    // Base 16 accepts the digits with or without the 0x prefix: 1 * 16 + 10 is 26.
    EXPECT_TRUE(ParseInt(u"0x1A", v, 16));
    EXPECT_EQ(v, 26);
    // The sign applies in any of the tested bases: binary 101 is 5, so the result is -5.
    EXPECT_TRUE(ParseInt(u"-101", v, 2));
    EXPECT_EQ(v, -5);
    // A recognisable value goes in first, so that a failed parse which still wrote to its output
    // would show up at the end of the block.
    v = 77;
    // White space may surround the number but not split it, a sign needs digits after it, and a
    // value beyond int64_t is refused rather than saturated. The last entry is a fullwidth digit
    // one: only ASCII digits count.
    for (const char16_t* bad : {u"", u"  ", u"42x", u"4 2", u"+", u"-", u"9223372036854775808",
                                u"1.0", u"\uFF11"})
        EXPECT_FALSE(ParseInt(bad, v)) << U8(bad);
    EXPECT_FALSE(ParseInt(u"12", v, 1));
    // 9 is no octal digit, so the whole text fails instead of yielding the leading 1.
    EXPECT_FALSE(ParseInt(u"19", v, 8));
    EXPECT_EQ(v, 77);  // untouched on failure

    double d = 0;
    EXPECT_TRUE(ParseDouble(u" 2.5e1 ", d));
    EXPECT_DOUBLE_EQ(d, 25.0);
    // A successful parse must use up the whole text and give a finite number, so overflow and the
    // spellings of infinity and not-a-number fail as well.
    for (const char16_t* bad : {u"", u"1.5x", u"1e999", u"nan", u"inf", u"1,5", u"1.5\u00B0"})
        EXPECT_FALSE(ParseDouble(bad, d)) << U8(bad);
    EXPECT_DOUBLE_EQ(d, 25.0);
}

// One enum converts to int by itself, the other does not and has a short underneath; Format must
// print the numeric value of both.
enum Plain { Three = 3 };
enum class Scoped : short { Minus = -1 };

// The Format call runs while a table is being built, so out already holds its result and the loops
// only compare.
struct FormatCase {
    std::u16string out;
    std::u16string expected;
};

TEST(Text, FormatTable) {
    const void* p = reinterpret_cast<const void*>(uintptr_t(0xABCDEF));
    std::u16string name = u"photo";
    // Zero padding counts the sign, so -42 in eight places is -0000042. Rounding works on the
    // stored binary value: 2.25 is an exact tie and goes to the even digit, 2.2, while 2.35 is
    // stored slightly above and gives 2.4. A negative int under %X or %u shows its 32-bit pattern,
    // hence FFFFFFFF.
    const FormatCase cases[] = {
        {Format(u"%08d %s\r\n", 1234, u"entry"), u"00001234 entry\r\n"},
        {Format(u"%08d", -42), u"-0000042"},
        {Format(u"%s.24bit.psd", name), u"photo.24bit.psd"},
        {Format(u"?q=%f%c,%f%c", 51.5, 'N', 0.125, u'W'), u"?q=51.500000N,0.125000W"},
        {Format(u"%.1f", 2.25), u"2.2"},
        {Format(u"%.1f", 2.35), u"2.4"},
        {Format(u"%.1f", -0.04), u"-0.0"},
        {Format(u"%d x %d", 1920, 1080u), u"1920 x 1080"},
        {Format(u"%03d", 7), u"007"},
        {Format(u"%03d", 1234), u"1234"},
        {Format(u"%X", 0xBEEFu), u"BEEF"},
        {Format(u"%x", 255), u"ff"},
        {Format(u"%#x %#o", 255, 8), u"0xff 010"},
        {Format(u"%X", -1), u"FFFFFFFF"},
        {Format(u"%u", -1), u"4294967295"},
        {Format(u"%llu", uint64_t(18446744073709551615ull)), u"18446744073709551615"},
        {Format(u"%I64d", int64_t(INT64_MIN)), u"-9223372036854775808"},
        {Format(u"%ld|%5d|%-5d|%+d|% d", 1L, 42, 42, 5, 5), u"1|   42|42   |+5| 5"},
        {Format(u"%.3d", 5), u"005"},
        {Format(u"%5.1f|%-8.2e|%g|%G", 3.14159, 1234.5, 0.0001, 1e20),
         u"  3.1|1.23e+03|0.0001|1E+20"},
        {Format(u"%ls %S %hs", u"a", std::u16string(u"b"), "c"), u"a b c"},
        {Format(u"%5s|%-5s|%.2s", u"ab", u"ab", u"abcdef"), u"   ab|ab   |ab"},
        {Format(u"%.1s", u"\U0001F600"), u""},  // precision never splits a pair
        {Format(u"%s", "UTF-8 \xC3\xA9"), u"UTF-8 é"},
        {Format(u"%c%c", 0x1F600, u'\u00E9'), u"\U0001F600é"},
        {Format(u"%p", p), u"0000000000ABCDEF"},
        {Format(u"100%% done"), u"100% done"},
        {Format(u"%d", true), u"1"},
        {Format(u"%f", 2), u"2.000000"},  // an integer for a float conversion
        {Format(u"%d %d %.2Lf", Plain::Three, Scoped::Minus, 0.5L), u"3 -1 0.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(c.out), U8(c.expected));
}

TEST(Text, FormatWithHostileFormatsStaysSafe) {
    // The argument's own kind decides when the conversion does not suit it: %s prints the number
    // 42 and %d prints a text, still padded to the given width. A double under %d loses its
    // fraction, 2.9 to 2, and is clamped to the int64_t range, so -1e300 gives the minimum. An
    // unsupported form such as %*d is copied as text.
    const FormatCase cases[] = {
        // More conversions than arguments: the missing ones print nothing.
        {Format(u"%s and %s and %d", u"one"), u"one and  and "},
        {Format(u"%s%s%s%s%s%s%s%s"), u""},
        // Mismatched kinds print what the argument holds.
        {Format(u"[%s]", 42), u"[42]"},
        {Format(u"[%s]", 1.5), u"[1.5]"},
        {Format(u"[%d]", u"text"), u"[text]"},
        {Format(u"[%5d]", u"ab"), u"[   ab]"},
        {Format(u"[%f]", "narrow"), u"[narrow]"},
        {Format(u"[%d]", 2.9), u"[2]"},
        {Format(u"[%d]", -1e300), u"[-9223372036854775808]"},
        {Format(u"[%s]", u'Z'), u"[Z]"},
        // %n writes nothing and consumes nothing.
        {Format(u"a%nb%s", u"c"), u"abc"},
        // A lone or unknown '%' stays as text.
        {Format(u"100%"), u"100%"},
        {Format(u"%"), u"%"},
        {Format(u"%y%s", u"x"), u"%yx"},
        {Format(u"%*d", 5), u"%*d"},
        {Format(u"%5", 1), u"%5"},
        {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        // Extra arguments are ignored.
        {Format(u"%d", 1, 2, 3), u"1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(c.out), U8(c.expected));

    // A huge width or precision from data is capped instead of allocating gigabytes.
    EXPECT_LE(Format(u"%999999999d", 1).size(), 5000u);
    EXPECT_LE(Format(u"%.999999999f", 1.0).size(), 5000u);
    EXPECT_LE(Format(u"%999999999.999999999e", 1e300).size(), 10000u);
    // This width has more digits than a 64-bit integer can hold, so the cap has to work while the
    // digits are being read, not just on the finished number.
    EXPECT_LE(Format(u"%99999999999999999999999s", u"x").size(), 5000u);
}

TEST(Text, CountFormatConversions) {
    EXPECT_EQ(CountFormatConversions(u"%08d %s\r\n"), 2u);
    // Only conversions that take an argument count: %%, %n, an unknown letter and a lone percent
    // sign add nothing.
    EXPECT_EQ(CountFormatConversions(u"100%% %n %y %"), 0u);
    EXPECT_EQ(CountFormatConversions(u"?q=%f%c,%f%c"), 4u);
    // Flags, width, precision and length prefixes belong to the conversion they precede, so this
    // is three and not more.
    EXPECT_EQ(CountFormatConversions(u"%I64d %lld %-5.2ls"), 3u);
}

TEST(Text, CheckedFormatUsesADataTextOnlyWhenItsConversionsMatch) {
    // The second argument of FormatChecked has two roles: its conversions are the pattern the
    // first text must match, and it is the text printed when they differ.
    const char16_t* english = u"Range %d to %d, step %d";
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"Von %d bis %d, Schritt %d", u"Von 1 bis 9, Schritt 2"},
        {u"%d..%d/%i %%", u"1..9/2 %"},
        {u"Von %d bis %d", u"Range 1 to 9, step 2"},           // too few
        {u"%d %d %d %d", u"Range 1 to 9, step 2"},             // too many
        {u"%d %s %d", u"Range 1 to 9, step 2"},                // a text where a number goes
        {u"%d %d %f", u"Range 1 to 9, step 2"},                // a double where an integer goes
        {u"%d %d %n%d", u"1 9 2"},                             // %n takes nothing
        {nullptr, u"Range 1 to 9, step 2"},
    };
    // With the arguments 1, 9 and 2, "%d %s %d" differs from the pattern at its second conversion,
    // so the English sentence appears. "%d %d %n%d" still has three integer conversions and is
    // used.
    for (const Case& c : cases)
        EXPECT_EQ(FormatChecked(c.text, english, 1, 9, 2), c.expected) << (c.text ? ToUtf8(c.text) : "null");

    // Precision and the choice between %f and %g may differ, since both take a double.
    EXPECT_EQ(FormatChecked(u"%.1f / %.1f", u"%g %g", 1.75, 2.5), u"1.8 / 2.5");
    EXPECT_EQ(FormatChecked(u"%d / %d", u"%g %g", 1.25, 2.5), u"1.25 2.5");
    EXPECT_EQ(FormatChecked(u"[%s]", u"<%s>", u"x"), u"[x]");
    // A character and a text are different kinds here, although Format itself would print either.
    EXPECT_EQ(FormatChecked(u"[%c]", u"<%s>", u"x"), u"<x>");
    EXPECT_EQ(FormatChecked(u"plain", u"fallback"), u"plain");
    // The pattern has no conversions, so a text that asks for an argument is refused; "plain"
    // above asks for none and is used.
    EXPECT_EQ(FormatChecked(u"%s", u"fallback"), u"fallback");

    // The integer conversions d, i, u, x and X form one group, whatever their width or length
    // prefix, and %% takes no part in the comparison.
    EXPECT_TRUE(SameFormatConversions(u"%d of %5u (%x%%)", u"%i/%lu/%X"));
    EXPECT_TRUE(SameFormatConversions(u"%.1f %s", u"%g %ls"));
    EXPECT_FALSE(SameFormatConversions(u"%d %d", u"%d"));
    // The same conversions in another order do not match, because arguments are handed out by
    // position.
    EXPECT_FALSE(SameFormatConversions(u"%d %s", u"%s %d"));
    EXPECT_FALSE(SameFormatConversions(u"%f", u"%d"));
}

}  // namespace

}  // namespace text_test
