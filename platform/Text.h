// Wide text helpers. The program's wide character is UTF-16 char16_t; strings
// are std::u16string and fixed text fields are char16_t arrays. UTF-8 appears
// only at the operating-system boundary (file names, clipboard, environment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

// Length of a zero-terminated text; 0 for null.
size_t StrLen(const char16_t* s);

// Bounded copy: copies at most size - 1 units and always terminates (when size > 0).
// A cut never splits a surrogate pair. Returns false when the text was cut.
bool StrCopy(char16_t* dst, size_t size, const char16_t* src);
bool StrCopy(char16_t* dst, size_t size, std::u16string_view src);

// Ordinal comparison (<0, 0, >0); null sorts as the empty text.
int StrCompare(const char16_t* a, const char16_t* b);
int StrCompare(std::u16string_view a, std::u16string_view b);

// Comparison without regard to case: simple case folding of ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic.
int StrCompareNoCase(std::u16string_view a, std::u16string_view b);
char16_t ToLowerChar(char16_t c);
char16_t ToUpperChar(char16_t c);
std::u16string ToLower(std::u16string_view s);
// The form StrCompareNoCase compares: equal for texts it finds equal (a key
// for lookups without regard to case).
std::u16string FoldCase(std::u16string_view s);

// C-library style parsing (leading blanks, optional sign, stops at the first
// character that does not belong): ToInt("  42x") == 42, ToInt("x") == 0.
// The value saturates instead of overflowing.
int32_t ToInt(const char16_t* s);
int64_t ToInt64(const char16_t* s);
double ToDouble(const char16_t* s);

// Strict parsing: the whole text must be the number (surrounding blanks allowed).
bool ParseInt(std::u16string_view s, int64_t& out, int base = 10);
bool ParseDouble(std::u16string_view s, double& out);

// UTF-8 <-> UTF-16. Invalid input units become U+FFFD; nothing is dropped silently.
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
// The system's text for an errno value ("No space left on device"); empty for 0.
std::u16string ErrorText(int error);

// ASCII literal or narrow text taken byte for byte as Latin-1.
std::u16string FromLatin1(std::string_view s);

// --- Typed formatter -------------------------------------------------------
// printf-style conversions (%d %i %u %x %X %o %c %s %ls %S %f %F %e %E %g %G %p %%,
// flags "-+ 0#", width, precision, '*' is not supported, the length modifiers
// h l ll I64 z are accepted and ignored) over typed arguments. It never reads
// past its arguments: a conversion without an argument prints nothing, and a
// mismatched argument is converted sensibly (a number for %s prints the number,
// a text for %d prints the text). So a text from data is safe as a format.
class FormatArg {
public:
    enum Kind { Int, UInt, Double, Text, Narrow, Char, Pointer };

    template <typename T>
        requires std::is_integral_v<T> && (!std::is_same_v<T, char16_t>) && (!std::is_same_v<T, bool>)
    FormatArg(T v) {
        if constexpr (std::is_signed_v<T>) { kind = Int; i = static_cast<int64_t>(v); }
        else { kind = UInt; u = static_cast<uint64_t>(v); }
    }
    template <typename T>
        requires std::is_enum_v<T>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(bool v) : kind(Int), i(v ? 1 : 0) {}
    FormatArg(char16_t c) : kind(Char), u(c) {}
    FormatArg(double v) : kind(Double), d(v) {}
    FormatArg(float v) : kind(Double), d(v) {}
    FormatArg(long double v) : kind(Double), d(static_cast<double>(v)) {}
    FormatArg(const char16_t* s) : kind(Text), text(s ? s : u"(null)") {}
    FormatArg(const std::u16string& s) : kind(Text), text(s) {}
    FormatArg(std::u16string_view s) : kind(Text), text(s) {}
    FormatArg(const char* s) : kind(Narrow), narrow(s ? s : "(null)") {}
    FormatArg(const std::string& s) : kind(Narrow), narrow(s) {}
    FormatArg(const void* p) : kind(Pointer), u(reinterpret_cast<uintptr_t>(p)) {}

    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
    };
    std::u16string_view text;
    std::string_view narrow;
};

std::u16string FormatList(std::u16string_view fmt, const FormatArg* args, size_t count);

template <typename... Args>
std::u16string Format(std::u16string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatList(fmt, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatList(fmt, list, sizeof...(Args));
    }
}

// Formats into a fixed field, cut (never split inside a surrogate pair) to size - 1.
template <typename... Args>
bool FormatTo(char16_t* dst, size_t size, std::u16string_view fmt, const Args&... args) {
    return StrCopy(dst, size, Format(fmt, args...));
}

// Number of conversions (not counting %%) a format text consumes; lets a caller
// check a text from a language file before using it.
size_t CountFormatConversions(std::u16string_view fmt);

// Whether two formats take the same arguments: as many conversions, each of
// the same kind (integer, character, text, floating-point, pointer), in order.
bool SameFormatConversions(std::u16string_view a, std::u16string_view b);

// Whether the conversions of `fmt` take exactly these arguments, in number and
// in kind: d i u x X o an integer, c a character or an integer, s S a text,
// f F e E g G a A a floating-point number, p a pointer.
bool FormatMatchesArgs(std::u16string_view fmt, const FormatArg* args, size_t count);

// The checked formatter for texts that are data (string table, language
// files): `text` is the format only when its conversions match the arguments;
// otherwise, and for a null text, the program's own `fallback` format is used.
std::u16string FormatCheckedList(const char16_t* text, std::u16string_view fallback, const FormatArg* args,
                                 size_t count);

template <typename... Args>
std::u16string FormatChecked(const char16_t* text, std::u16string_view fallback, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatCheckedList(text, fallback, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatCheckedList(text, fallback, list, sizeof...(Args));
    }
}

}  // namespace plat
