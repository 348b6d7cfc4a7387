// The string table: every text of the user interface is named by a key. The
// table is filled from basic/resource.txt, gets the built-in keys, and is
// sorted so that a lookup is a binary search. Language files have the same
// format and overlay the texts key by key.
//
// File format: UTF-16LE text; reading starts 13 units after the first
// "[StringTab]"; lines end at CR or LF and hold at most 1023 units; a line
// counts when it is longer than 7 units and starts with a double quote:
//     "key"="value"
// The escapes of a text become the characters they stand for as the line is
// read (ResolveTableEscapes), so that a text holds its line breaks as every
// text of the program does; nothing that shows a text interprets it again,
// and a file name formatted into a text shows as it is.
//
// Threads: built and read on the user-interface thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

struct StringTableEntry {
    std::u16string key;
    std::u16string text;
};

class CStringTable {
public:
    // Appends an entry; neither sorts nor looks for the key.
    void AddText(std::u16string_view key, std::u16string_view text);
    // Ascending by key in code-unit order (duplicates end in either order).
    void Sort();
    // The text of a key, valid until that entry changes or the table goes;
    // null when missing (for "errinit" a constant text). The table must be sorted.
    const char16_t* LookupText(std::u16string_view key) const;
    bool HasText(std::u16string_view key) const;
    void Clear() { entries_.clear(); }
    size_t Count() const { return entries_.size(); }
    const StringTableEntry& At(size_t i) const { return *entries_[i]; }

    // Replaces the text of every entry with a non-empty key that `language`
    // (sorted) also has; keys only the language has are ignored.
    void ApplyLanguage(const CStringTable& language);

private:
    const StringTableEntry* Find(std::u16string_view key) const;
    std::vector<std::unique_ptr<StringTableEntry>> entries_;
};

// -1, 0 or 1 by the keys in unsigned code-unit order, shorter first on a prefix.
int CompareStringKeys(const StringTableEntry& a, const StringTableEntry& b);

// Parses the bytes of a table file into `table` (no sort). True when the end of
// the text was reached. A malformed counted line stops the parse: false, and
// `error` (when given) holds the message naming the line; entries added before
// it stay. A text without the header gives false with an empty error.
bool ParseStringTable(CStringTable& table, const uint8_t* bytes, size_t size, std::u16string* error = nullptr);

// Reads the file at `path` (or, for an empty path, the resource text the
// resource manager keeps) and parses it; a malformed line is shown in the
// system message box. Returns 1 or 0.
int LoadStringTable(CStringTable& table, std::u16string_view path);

// Parses table bytes; a malformed line is shown in the system message box.
int LoadStringTableText(CStringTable& table, const uint8_t* bytes, size_t size);

// A table from the resource text, then "errmem" and "errinit", then the
// sort. Returns 1 or 0. Without arguments: the main table from the resource
// text the resource manager keeps.
int LoadBuiltinStrings(CStringTable& table, const uint8_t* bytes, size_t size);
// Adds "errmem" and "errinit" (the table then needs sorting).
void AddBuiltinStrings(CStringTable& table);
int LoadBuiltinStrings();

// Loads a language file and overlays the main table with it. Returns 1 when
// the whole file was read (whatever loaded before a fault is applied).
int ApplyLanguageFile(std::u16string_view path);

// The escapes of a table text: \\ a backslash, \n a line feed, \r a carriage
// return, a backslash before any other unit a space; a lone backslash at the
// end is dropped.
std::u16string ResolveTableEscapes(std::u16string_view text);

// The lines of a table text: runs up to CR or LF of at most 1023 units (a
// longer run goes on as the next line); runs of CR and LF are skipped, so
// empty lines vanish. The text renderers split multi-line texts the same way.
std::vector<std::u16string_view> SplitTableLines(std::u16string_view text);

// The main table of the resource manager.
const char16_t* LookupText(std::u16string_view key);
int HasText(std::u16string_view key);
void AddText(std::u16string_view key, std::u16string_view text);

// Marks a key kept in a variable or a table, so that the key check finds it:
// TextKey(u"zoomin").
constexpr const char16_t* TextKey(const char16_t* key) { return key; }

// The text of a key formatted with the arguments. The table's text is the
// format only when its conversions match the arguments; a missing key or a
// text that does not match formats the program's English text instead.
template <typename... Args>
std::u16string FormatText(std::u16string_view key, std::u16string_view english, const Args&... args) {
    return plat::FormatChecked(LookupText(key), english, args...);
}
