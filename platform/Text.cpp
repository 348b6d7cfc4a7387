#include "platform/Text.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace plat {

namespace {

// A code point from 0x10000 up is stored as a high unit followed by a low one. The two ranges
// don't overlap, so a single unit tells which half it is.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Space and U+0009 to U+000D. A no-break space is not a blank here, so ParseInt refuses a text
// padded with one.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Units of `src` that fit in `room`, never ending between the halves of a pair.
size_t FitUnits(std::u16string_view src, size_t room) {
    if (src.size() <= room)
        return src.size();
    size_t n = room;
    // n is below src.size() here, so src[n] can be read. One pair with room 1 gives 0, while a
    // high surrogate without its partner is kept.
    if (n > 0 && IsHighSurrogate(src[n - 1]) && IsLowSurrogate(src[n]))
        --n;
    return n;
}

void AppendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000) {
        // Taking off 0x10000 leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, whose
        // upper part 0x3D gives 0xD83D and lower part 0x200 gives 0xDE00.
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
        out += char16_t(cp);
    }
}

// Locale-independent C parsing: the program never depends on the user's decimal mark.
locale_t CLocale() {
    // Made on the first call and kept for the life of the program; the parsers and EmitDouble
    // share it, so no caller may free it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// The ASCII prefix of a text (a number never holds anything else), narrowed.
std::string AsciiPrefix(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        // ParseDouble compares lengths afterwards to learn whether something was cut off here.
        if (c == 0 || c > 0x7F)
            break;
        out += char(c);
    }
    return out;
}

std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    // Above the largest base, 36, so the test against the base in ParseInt also refuses what is no
    // digit at all.
    return 99;
}

// Parses sign and decimal digits from `s` (after blanks), saturating at the limits.
int64_t ParseSaturating(const char16_t* s, int64_t lo, int64_t hi) {
    if (!s)
        return 0;
    while (IsBlank(*s))
        ++s;
    bool negative = false;
    if (*s == u'+' || *s == u'-')
        negative = *s++ == u'-';
    // Accumulate toward the sign so that the most negative value is reachable.
    int64_t v = 0;
    // Ends at the first other unit: "12ab" gives 12, and a text without digits gives 0.
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        int d = *s - u'0';
        if (negative) {
            // The limit is tested before the multiplication, which could overflow. With 32-bit
            // limits and v at -214748364, a digit 8 still fits and gives -2147483648; for 9 the
            // bound is -214748363, so v becomes lo. Once at the limit, v stays there for the
            // remaining digits.
            v = (v < (lo + d) / 10) ? lo : v * 10 - d;
            if (v < lo)
                v = lo;
        } else {
            v = (v > (hi - d) / 10) ? hi : v * 10 + d;
        }
    }
    return v;
}

}  // namespace

size_t StrLen(const char16_t* s) {
    if (!s)
        return 0;
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

bool StrCopy(char16_t* dst, size_t size, std::u16string_view src) {
    // There is no room even for a terminator, so only an empty text counts as copied whole.
    if (!dst || size == 0)
        return src.empty();
    // A text with an embedded terminator ends there, as the fixed field would read it.
    size_t end = src.find(u'\0');
    if (end != std::u16string_view::npos)
        src = src.substr(0, end);
    // One unit is kept for the terminator. With size 4, "abcd" is stored as "abc" and the result
    // is false.
    size_t n = FitUnits(src, size - 1);
    src.copy(dst, n);
    dst[n] = 0;
    return n == src.size();
}

bool StrCopy(char16_t* dst, size_t size, const char16_t* src) {
    return StrCopy(dst, size, std::u16string_view(src ? src : u""));
}

int StrCompare(std::u16string_view a, std::u16string_view b) {
    // Compares units, not code points, so a surrogate pair sorts before U+E000 to U+FFFF. The
    // result is narrowed because compare promises only a sign.
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int StrCompare(const char16_t* a, const char16_t* b) {
    return StrCompare(std::u16string_view(a ? a : u""), std::u16string_view(b ? b : u""));
}

// Maps one unit to one unit, by range: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic up to
// 0x52F. Units outside these, surrogates included, come back as they are, so a text keeps its
// length and its pairs. No locale takes part.
char16_t ToLowerChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    // 0xD7, the multiplication sign, sits among the capitals but has no case.
    if (c >= 0xC0 && c <= 0xDE)
        return c == 0xD7 ? c : char16_t(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130)
            return u'i';
        if (c == 0x178)
            return 0xFF;
        // In these two runs the capitals are odd, in the rest of the block even: 0x139 goes to
        // 0x13A, but 0x100 goes to 0x101.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? char16_t(c + 1) : c;
        // 0x138 is even, and the rule below would wrongly move it to 0x139.
        if (c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        return (c & 1) ? c : char16_t(c + 1);
    }
    if (c >= 0x370 && c <= 0x3FF) {
        // The accented capitals lie apart from the alphabet, each group at its own distance from
        // its lower forms: 0x388 + 37 is 0x3AD.
        if (c == 0x386)
            return 0x3AC;
        if (c >= 0x388 && c <= 0x38A)
            return char16_t(c + 37);
        if (c == 0x38C)
            return 0x3CC;
        if (c == 0x38E || c == 0x38F)
            return char16_t(c + 63);
        // 0x3A2 is an unassigned gap, opposite final sigma at 0x3C2.
        if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
            return char16_t(c + 32);
        return c;
    }
    if (c >= 0x400 && c <= 0x52F) {
        if (c <= 0x40F)
            return char16_t(c + 80);
        if (c <= 0x42F)
            return char16_t(c + 32);
        if (c <= 0x45F)
            return c;
        // The lower form of 0x4C0 lies at the end of the run, which shifts the pairs between: from
        // 0x4C1 to 0x4CE the capitals are odd.
        if (c == 0x4C0)
            return 0x4CF;
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
            return (c & 1) ? c : char16_t(c + 1);
        if (c >= 0x4C1 && c <= 0x4CE)
            return (c & 1) ? char16_t(c + 1) : c;
        return c;
    }
    return c;
}

// Mirrors ToLowerChar without being its exact inverse: 0x131 gives 'I', 0x17F gives 'S' and 0x3C2
// gives 0x3A3, and lowering those yields other letters. 0xDF stays as it is.
char16_t ToUpperChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (c >= 0xE0 && c <= 0xFE)
        return c == 0xF7 ? c : char16_t(c - 32);
    if (c == 0xFF)
        return 0x178;
    if (c == 0xB5)
        return 0x39C;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131)
            return u'I';
        if (c == 0x17F)
            return u'S';
        // 0x149 is odd and would otherwise be taken for the lower form of 0x148.
        if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178)
            return c;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? c : char16_t(c - 1);
        return (c & 1) ? char16_t(c - 1) : c;
    }
    if (c >= 0x370 && c <= 0x3FF) {
        if (c == 0x3AC)
            return 0x386;
        if (c >= 0x3AD && c <= 0x3AF)
            return char16_t(c - 37);
        if (c == 0x3CC)
            return 0x38C;
        if (c == 0x3CD || c == 0x3CE)
            return char16_t(c - 63);
        // Must come before the range below, which would turn final sigma into the unassigned
        // 0x3A2.
        if (c == 0x3C2)
            return 0x3A3;
        if (c >= 0x3B1 && c <= 0x3CB)
            return char16_t(c - 32);
        return c;
    }
    if (c >= 0x400 && c <= 0x52F) {
        if (c >= 0x430 && c <= 0x44F)
            return char16_t(c - 32);
        if (c >= 0x450 && c <= 0x45F)
            return char16_t(c - 80);
        if (c == 0x4CF)
            return 0x4C0;
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
            return (c & 1) ? char16_t(c - 1) : c;
        if (c >= 0x4C1 && c <= 0x4CE)
            return (c & 1) ? c : char16_t(c - 1);
        return c;
    }
    return c;
}

namespace {

// Simple case folding: lower case, with the letters that have two lower forms merged.
char16_t FoldChar(char16_t c) {
    // Capitals reach the same units through ToLowerChar: 0x39C also gives 0x3BC, so micro sign, mu
    // and capital mu compare equal.
    switch (c) {
    case 0xB5: return 0x3BC;   // micro sign -> mu
    case 0x17F: return u's';   // long s
    case 0x3C2: return 0x3C3;  // final sigma
    default: return ToLowerChar(c);
    }
}

}  // namespace

int StrCompareNoCase(std::u16string_view a, std::u16string_view b) {
    // Folds as it goes and stops at the first difference, without building strings; the order is
    // that of StrCompare on two FoldCase results. A text that is the beginning of the other comes
    // first.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldChar(a[i]), y = FoldChar(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string FoldCase(std::u16string_view s) {
    // One unit in, one out: 0xDF isn't expanded to "ss", and an index into the result fits the
    // source too.
    std::u16string out(s);
    for (char16_t& c : out)
        c = FoldChar(c);
    return out;
}

std::u16string ToLower(std::u16string_view s) {
    // Unlike FoldCase, this keeps final sigma, long s and the micro sign, so texts that
    // StrCompareNoCase finds equal may still differ here.
    std::u16string out(s);
    for (char16_t& c : out)
        c = ToLowerChar(c);
    return out;
}

int32_t ToInt(const char16_t* s) {
    // The limits are those of int32_t, so the cast loses nothing: "99999999999" gives 2147483647.
    return int32_t(ParseSaturating(s, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()));
}

int64_t ToInt64(const char16_t* s) {
    return ParseSaturating(s, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max());
}

double ToDouble(const char16_t* s) {
    if (!s)
        return 0;
    // What follows the number is ignored: "1.5abc" reads as 1.5 and "1,5" as 1.
    std::string narrow = AsciiPrefix(s);
    // strtod_l with the C locale: blanks, sign, digits, exponent, inf/nan, hex,
    // HUGE_VAL on overflow, 0 when nothing parses.
    return strtod_l(narrow.c_str(), nullptr, CLocale());
}

bool ParseInt(std::u16string_view s, int64_t& out, int base) {
    if (base < 2 || base > 36)
        return false;
    s = TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s.remove_prefix(1);
    }
    // Dropped only when something follows: "0x" alone keeps its x, which is no digit in base 16,
    // and is refused. The sign is gone by now, so "-0x10" gives -16.
    if (base == 16 && s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        s.remove_prefix(2);
    if (s.empty())
        return false;
    // Accumulate as a negative number, which has the larger range.
    int64_t v = 0;
    const int64_t lo = std::numeric_limits<int64_t>::min();
    for (char16_t c : s) {
        int d = DigitValue(c);
        if (d >= base)
            return false;
        // Refuses before a step that would pass the minimum. In base 10 the bound for a digit 8 is
        // -922337203685477580, so the digits 9223372036854775808 just fit.
        if (v < (lo + d) / base)
            return false;
        v = v * base - d;
    }
    if (!negative) {
        // Without a minus sign the minimum has no counterpart: 9223372036854775808 is refused
        // here, since negating v would overflow.
        if (v == lo)
            return false;
        v = -v;
    }
    out = v;
    return true;
}

bool ParseDouble(std::u16string_view s, double& out) {
    s = TrimBlanks(s);
    if (s.empty())
        return false;
    std::string narrow = AsciiPrefix(s);
    // A shorter copy means the text held a zero or non-ASCII unit.
    if (narrow.size() != s.size())
        return false;
    char* end = nullptr;
    // The end must reach the last character, so "1.5x" is refused. Hexadecimal numbers pass, as
    // strtod_l reads them.
    double v = strtod_l(narrow.c_str(), &end, CLocale());
    // Data values are finite: overflow, "inf" and "nan" are refused.
    if (end != narrow.c_str() + narrow.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // 0xD83D 0xDE00 becomes 0x1F600, written as F0 9F 98 80. A half without its partner has no
        // UTF-8 form and becomes U+FFFD.
        if (IsHighSurrogate(char16_t(cp)) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view s) {
    // Each maximal ill-formed subsequence becomes one U+FFFD (the usual practice).
    std::u16string out;
    // Enough for the whole result, since no sequence yields more units than it has bytes.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = uint8_t(s[i]);
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        int need = 0;
        uint32_t cp = 0;
        // The range of the second byte depends on the first: E0 and F0 raise lo to shut out
        // overlong forms, ED lowers hi to shut out surrogates, and F4 lowers it to stay within
        // U+10FFFF. C0 and C1 could begin only overlong forms, so they aren't accepted as first
        // bytes.
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (int k = 0; k < need; ++k) {
            if (i >= s.size()) {
                ok = false;
                break;
            }
            uint8_t c = uint8_t(s[i]);
            // The byte isn't consumed, so the outer loop looks at it again as a first byte: E2 82
            // 41 gives U+FFFD and 'A', while ED A0 80 gives three U+FFFD.
            if (c < lo || c > hi) {
                ok = false;
                break;
            }
            // Only the second byte has a narrowed range; later ones take any continuation byte.
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
            ++i;
        }
        if (ok)
            AppendCodePoint(out, cp);
        else
            out += char16_t(0xFFFD);
    }
    return out;
}

std::u16string FromLatin1(std::string_view s) {
    // Latin-1 bytes equal their code points. Without the cast to uint8_t, a signed char would turn
    // E9 into 0xFFE9.
    std::u16string out;
    out.reserve(s.size());
    for (char c : s)
        out += char16_t(uint8_t(c));
    return out;
}

// --- Formatter ---------------------------------------------------------------

namespace {

// Width and precision come from text that may be data: capped so that a
// hostile "%999999999d" cannot ask for gigabytes.
constexpr int kMaxWidth = 4096;

// What was parsed after a '%'. Precision -1 means none was given, which differs from 0: "%.0d"
// prints nothing for zero, while "%d" prints 0.
struct Conversion {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = 0;
    int precision = -1;
    char16_t conv = 0;
};

// 'n' is listed so that "%n" is recognised and swallowed instead of printed.
bool IsConversion(char16_t c) {
    switch (c) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': case u'c':
    case u's': case u'S': case u'f': case u'F': case u'e': case u'E': case u'g':
    case u'G': case u'a': case u'A': case u'p': case u'n':
        return true;
    default:
        return false;
    }
}

// Parses a conversion starting after '%' at fmt[pos]. Returns the index past it,
// or npos when the text is not a valid conversion (then it is printed as it stands).
size_t ParseConversion(std::u16string_view fmt, size_t pos, Conversion& field) {
    size_t i = pos;
    // Flags may repeat and come in any order. A space is one of them, so "50% done" holds the
    // conversion "% d" and takes an argument; a literal sign there must be written "%%".
    for (; i < fmt.size(); ++i) {
        char16_t c = fmt[i];
        if (c == u'-') field.left = true;
        else if (c == u'+') field.plus = true;
        else if (c == u' ') field.space = true;
        else if (c == u'0') field.zero = true;
        else if (c == u'#') field.alt = true;
        else break;
    }
    // Capped at each digit, so the product stays below 41000 and can't overflow however many
    // digits follow.
    for (; i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9'; ++i)
        field.width = std::min(kMaxWidth, field.width * 10 + (fmt[i] - u'0'));
    if (i < fmt.size() && fmt[i] == u'.') {
        field.precision = 0;
        for (++i; i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9'; ++i)
            field.precision = std::min(kMaxWidth, field.precision * 10 + (fmt[i] - u'0'));
    }
    // Length modifiers carry no meaning for typed arguments.
    while (i < fmt.size()) {
        char16_t c = fmt[i];
        if (c == u'h' || c == u'l' || c == u'L' || c == u'z' || c == u'j' || c == u't' ||
            c == u'q' || c == u'w') {
            ++i;
        } else if (c == u'I') {
            // The digits go together with the I; left behind, they would make "%I64d" no
            // conversion.
            if (fmt.substr(i + 1, 2) == u"64" || fmt.substr(i + 1, 2) == u"32")
                i += 3;
            else
                ++i;
        } else {
            break;
        }
    }
    // A '*' also ends here, being neither digit nor modifier. The field may be half filled by
    // then, so a caller must not use it after npos.
    if (i >= fmt.size() || !IsConversion(fmt[i]))
        return std::u16string_view::npos;
    field.conv = fmt[i];
    return i + 1;
}

void Pad(std::u16string& out, size_t n, char16_t c) { out.append(n, c); }

// Places `body` (with `prefix` such as a sign or "0x") in the field.
void Emit(std::u16string& out, const Conversion& field, std::u16string_view prefix,
          std::u16string_view body, bool zeroPadOk) {
    // The width counts UTF-16 units and is a minimum; longer content isn't cut.
    size_t len = prefix.size() + body.size();
    size_t fill = size_t(field.width) > len ? size_t(field.width) - len : 0;
    if (field.left) {
        out += prefix;
        out += body;
        Pad(out, fill, u' ');
    } else if (field.zero && zeroPadOk) {
        // Zeros go between prefix and body, so "%06d" of -42 gives -00042. The '-' flag is tested
        // first and wins over '0'.
        out += prefix;
        Pad(out, fill, u'0');
        out += body;
    } else {
        Pad(out, fill, u' ');
        out += prefix;
        out += body;
    }
}

void EmitText(std::u16string& out, const Conversion& field, std::u16string_view text) {
    // For text the precision is a maximum, and "%.1s" of a single surrogate pair prints nothing.
    if (field.precision >= 0)
        text = text.substr(0, FitUnits(text, size_t(field.precision)));
    Emit(out, field, u"", text, false);
}

void EmitInteger(std::u16string& out, const Conversion& field, bool negative, uint64_t magnitude,
                 char16_t conv) {
    unsigned base = 10;
    const char* digitsSet = "0123456789abcdef";
    if (conv == u'x' || conv == u'p') base = 16;
    else if (conv == u'X') { base = 16; digitsSet = "0123456789ABCDEF"; }
    else if (conv == u'o') base = 8;

    // A 64-bit value takes at most 22 digits, in octal.
    char16_t buf[24];
    size_t n = 0;
    // Zero yields no digits here; the default minimum of one adds its '0' below, and a precision
    // of 5 turns 42 into 00042.
    for (uint64_t v = magnitude; v; v /= base)
        buf[n++] = char16_t(digitsSet[v % base]);
    std::u16string digits;
    int minDigits = field.precision >= 0 ? field.precision : 1;
    if (int(n) < minDigits)
        digits.append(size_t(minDigits) - n, u'0');
    while (n)
        digits += buf[--n];
    // In octal '#' asks for a leading zero, and one already put there by the precision serves.
    if (conv == u'o' && field.alt && (digits.empty() || digits[0] != u'0'))
        digits.insert(digits.begin(), u'0');

    std::u16string_view prefix;
    if (negative) prefix = u"-";
    else if ((conv == u'd' || conv == u'i') && field.plus) prefix = u"+";
    else if ((conv == u'd' || conv == u'i') && field.space) prefix = u" ";
    else if (field.alt && magnitude && conv == u'x') prefix = u"0x";
    else if (field.alt && magnitude && conv == u'X') prefix = u"0X";
    // A given precision turns the '0' flag off, as in C: "%08.3d" of 7 is five spaces and 007.
    Emit(out, field, prefix, digits, field.precision < 0);
}

void EmitDouble(std::u16string& out, const Conversion& field, double v, char16_t conv) {
    // Built from the parsed field, never from the caller's text, so snprintf sees
    // exactly one double conversion.
    char f[32];
    int p = 0;
    f[p++] = '%';
    if (field.left) f[p++] = '-';
    if (field.plus) f[p++] = '+';
    if (field.space) f[p++] = ' ';
    if (field.zero) f[p++] = '0';
    if (field.alt) f[p++] = '#';
    // A width of 0 adds a '0', which snprintf reads as the zero flag; without a width it changes
    // nothing. The longest format takes 17 of the 32 bytes, terminator included.
    p += std::snprintf(f + p, sizeof f - p, "%d", field.width);
    if (field.precision >= 0)
        p += std::snprintf(f + p, sizeof f - p, ".%d", field.precision);
    f[p++] = char(conv);
    f[p] = 0;
    // The C locale for this thread only: the decimal mark is always '.'.
    locale_t old = uselocale(CLocale());
    char small[128];
    // snprintf returns the full length even when it cuts the text, so a long result is printed
    // again into a buffer of that size: "%f" of 1e300 takes 308 characters.
    int len = std::snprintf(small, sizeof small, f, v);
    std::string big;
    if (len >= int(sizeof small)) {
        big.resize(size_t(len) + 1);
        std::snprintf(big.data(), big.size(), f, v);
        big.resize(size_t(len));
    }
    // Restored before the error return, so the thread gets its own locale back on either path.
    uselocale(old);
    if (len < 0)
        return;
    out += FromLatin1(len < int(sizeof small) ? std::string_view(small, size_t(len))
                                              : std::string_view(big));
}

void EmitChar(std::u16string& out, const Conversion& field, uint64_t code) {
    std::u16string s;
    // Tested at 64 bits, before the cast to 32 could bring a huge value back into range.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    AppendCodePoint(s, uint32_t(code));
    Emit(out, field, u"", s, false);
}

// Unsigned subtraction also serves the minimum, whose magnitude 9223372036854775808 doesn't fit
// int64_t.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// A number's text for %s and %c: what the value itself reads as.
std::u16string NumberText(const FormatArg& a) {
    // Left plain because EmitText applies the caller's width and precision afterwards. A double
    // gets the six digits of %g: 1234567.0 reads as 1.23457e+06.
    Conversion plain;
    std::u16string s;
    switch (a.kind) {
    case FormatArg::Int: EmitInteger(s, plain, a.i < 0, Magnitude(a.i), u'd'); break;
    case FormatArg::UInt: EmitInteger(s, plain, false, a.u, u'u'); break;
    case FormatArg::Double: EmitDouble(s, plain, a.d, u'g'); break;
    default: break;
    }
    return s;
}

// Chooses by conversion first, then by the kind the argument carries, so a mismatch is converted
// rather than misread. Text under a number conversion prints as text.
void FormatOne(std::u16string& out, const Conversion& field, const FormatArg& a) {
    char16_t conv = field.conv;
    switch (conv) {
    case u's':
    case u'S':
        switch (a.kind) {
        case FormatArg::Text: EmitText(out, field, a.text); return;
        case FormatArg::Narrow: EmitText(out, field, FromUtf8(a.narrow)); return;
        case FormatArg::Char: EmitChar(out, field, a.u); return;
        case FormatArg::Pointer: {
            // Goes round once more as %p, keeping width and flags, so a pointer looks alike under
            // both conversions.
            Conversion p = field;
            p.conv = u'p';
            FormatOne(out, p, a);
            return;
        }
        default: EmitText(out, field, NumberText(a)); return;
        }
    case u'c':
        switch (a.kind) {
        case FormatArg::Char:
        case FormatArg::UInt: EmitChar(out, field, a.u); return;
        case FormatArg::Int: EmitChar(out, field, a.i < 0 ? 0xFFFD : uint64_t(a.i)); return;
        case FormatArg::Text: EmitText(out, field, a.text); return;
        case FormatArg::Narrow: EmitText(out, field, FromUtf8(a.narrow)); return;
        default: EmitText(out, field, NumberText(a)); return;
        }
    case u'p': {
        Conversion p = field;
        // Sixteen digits without a prefix: 0x1A2B prints as 0000000000001A2B. An argument that is
        // no pointer prints as zeros.
        p.precision = 16;
        p.alt = false;
        EmitInteger(out, p, false, a.kind == FormatArg::Pointer ? a.u : 0, u'X');
        return;
    }
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        switch (a.kind) {
        case FormatArg::Double: EmitDouble(out, field, a.d, conv); return;
        case FormatArg::Int: EmitDouble(out, field, double(a.i), conv); return;
        case FormatArg::UInt:
        case FormatArg::Char:
        case FormatArg::Pointer: EmitDouble(out, field, double(a.u), conv); return;
        case FormatArg::Text: EmitText(out, field, a.text); return;
        case FormatArg::Narrow: EmitText(out, field, FromUtf8(a.narrow)); return;
        }
        return;
    default:  // d i u x X o
        break;
    }
    bool isSigned = conv == u'd' || conv == u'i';
    switch (a.kind) {
    case FormatArg::Int:
        if (isSigned) {
            EmitInteger(out, field, a.i < 0, Magnitude(a.i), conv);
        } else {
            // A negative value in an unsigned conversion reads as its two's
            // complement of 32 bits when it fits an int, as the C library would.
            uint64_t u = a.i >= std::numeric_limits<int32_t>::min() && a.i < 0
                             ? uint64_t(uint32_t(int32_t(a.i)))
                             : uint64_t(a.i);
            // So -1 under %x prints ffffffff, while -2147483649 keeps 64 bits and prints
            // ffffffff7fffffff.
            EmitInteger(out, field, false, u, conv);
        }
        return;
    case FormatArg::UInt:
    case FormatArg::Char:
    case FormatArg::Pointer:
        EmitInteger(out, field, false, a.u, conv);
        return;
    case FormatArg::Double: {
        // Truncated toward zero and saturated, as a cast would have done by intent.
        double d = a.d;
        int64_t v = 0;
        // The cast is undefined for NaN and for values out of range, so these are sorted out
        // first.
        if (std::isnan(d)) v = 0;
        else if (d >= 9.2233720368547758e18) v = std::numeric_limits<int64_t>::max();
        else if (d <= -9.2233720368547758e18) v = std::numeric_limits<int64_t>::min();
        else v = int64_t(d);
        // A negative double under an unsigned conversion prints 0, unlike a negative integer,
        // which wraps.
        if (isSigned)
            EmitInteger(out, field, v < 0, Magnitude(v), conv);
        else
            EmitInteger(out, field, false, v < 0 ? 0 : uint64_t(v), conv);
        return;
    }
    case FormatArg::Text: EmitText(out, field, a.text); return;
    case FormatArg::Narrow: EmitText(out, field, FromUtf8(a.narrow)); return;
    }
}

}  // namespace

namespace {

// Walks a format: literal units go to `text`, each conversion that takes an
// argument to `conversion`. "%%" is a literal '%'; "%n" takes nothing and writes
// nothing; what is not a conversion (a lone '%', "%*d", "%y") stays as text.
template <typename TextFn, typename ConvFn>
void WalkFormat(std::u16string_view fmt, TextFn text, ConvFn conversion) {
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != u'%') {
            text(fmt[i++]);
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == u'%') {
            text(u'%');
            i += 2;
            continue;
        }
        Conversion field;
        size_t after = ParseConversion(fmt, i + 1, field);
        if (after == std::u16string_view::npos) {
            // Only the '%' is given out and the rest is scanned again: in "%5%d" the 5 is literal
            // and "%d" is still found.
            text(u'%');
            ++i;
            continue;
        }
        i = after;
        if (field.conv != u'n')
            conversion(field);
    }
}

}  // namespace

std::u16string FormatList(std::u16string_view fmt, const FormatArg* args, size_t count) {
    std::u16string out;
    out.reserve(fmt.size() + 16 * count);
    size_t next = 0;
    WalkFormat(
        fmt, [&](char16_t c) { out += c; },
        [&](const Conversion& field) {
            // A conversion without an argument prints nothing.
            if (args && next < count)
                FormatOne(out, field, args[next]);
            // Arguments are taken in order; surplus ones are left unprinted.
            ++next;
        });
    return out;
}

size_t CountFormatConversions(std::u16string_view fmt) {
    size_t n = 0;
    WalkFormat(fmt, [](char16_t) {}, [&](const Conversion&) { ++n; });
    return n;
}

namespace {

// Stricter than FormatOne, which also prints an integer under %f or a number under %s. Signedness
// isn't compared: Int and UInt both fit %d and %x.
bool ArgFitsConversion(char16_t conv, FormatArg::Kind kind) {
    switch (conv) {
    case u's': case u'S':
        return kind == FormatArg::Text || kind == FormatArg::Narrow;
    case u'c':
        return kind == FormatArg::Char || kind == FormatArg::Int || kind == FormatArg::UInt;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        return kind == FormatArg::Double;
    case u'p':
        return kind == FormatArg::Pointer;
    default:  // d i u x X o
        return kind == FormatArg::Int || kind == FormatArg::UInt;
    }
}

}  // namespace

namespace {

// One letter per conversion: the kind of argument it takes.
std::u16string ConversionKinds(std::u16string_view fmt) {
    // Flags, width, precision and length are left out, so "%5d: %s" and "%x %ls" both give "is".
    std::u16string kinds;
    WalkFormat(fmt, [](char16_t) {}, [&](const Conversion& field) {
        switch (field.conv) {
        case u's': case u'S': kinds += u's'; break;
        case u'c': kinds += u'c'; break;
        case u'p': kinds += u'p'; break;
        case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A': kinds += u'f'; break;
        default: kinds += u'i'; break;
        }
    });
    return kinds;
}

}  // namespace

bool SameFormatConversions(std::u16string_view a, std::u16string_view b) {
    // Order counts: "%s %d" and "%d %s" differ.
    return ConversionKinds(a) == ConversionKinds(b);
}

bool FormatMatchesArgs(std::u16string_view fmt, const FormatArg* args, size_t count) {
    size_t next = 0;
    bool ok = true;
    WalkFormat(fmt, [](char16_t) {}, [&](const Conversion& field) {
        if (!args || next >= count || !ArgFitsConversion(field.conv, args[next].kind))
            ok = false;
        ++next;
    });
    // Surplus arguments fail as well as missing ones. A format without conversions passes with
    // count 0, even when args is null.
    return ok && next == count;
}

std::u16string FormatCheckedList(const char16_t* text, std::u16string_view fallback, const FormatArg* args,
                                 size_t count) {
    // The fallback isn't checked; a mismatch there falls to the rules of FormatOne and FormatList.
    if (text && FormatMatchesArgs(text, args, count))
        return FormatList(text, args, count);
    return FormatList(fallback, args, count);
}

// 0 gives an empty text instead of strerror's message for success.
std::u16string ErrorText(int error) { return error ? FromUtf8(std::strerror(error)) : std::u16string(); }

}  // namespace plat
