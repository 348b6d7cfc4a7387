/*
 * Turns the bytes of a table file into key and text entries and answers lookups on them.
 * ParseStringTable decodes the units, splits the lines after the header and appends an entry for
 * each counted line. Sort must then run before any lookup, because Find searches by halving. The
 * main table lives in UIResources and is filled by LoadBuiltinStrings; a language file is parsed
 * into a table of its own, whose texts are copied over matching keys.
 */
#include "ui/resources/StringTable.h"

#include <algorithm>

#include "imagecore/codecs/CxImageDefs.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr std::u16string_view kHeader = u"[StringTab]";
constexpr size_t kMaxLine = 1023;
constexpr uint64_t kMaxTableFile = uint64_t(64) << 20;
constexpr char16_t kErrInitFallback[] = u"Error init string";

// The units of UTF-16LE bytes up to the first zero unit (an odd last byte is dropped).
std::u16string UnitsOf(const uint8_t* bytes, size_t size) {
    std::u16string units;
    if (!bytes)
        return units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = char16_t(GetLE16(bytes + i));
        if (c == 0)
            break;
        units.push_back(c);
    }
    return units;
}

}  // namespace

std::u16string ResolveTableEscapes(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size())
            break;
        const char16_t next = text[++i];
        out += next == u'\\' ? u'\\' : next == u'n' ? u'\n' : next == u'r' ? u'\r' : u' ';
    }
    return out;
}

// The lines are views into the text passed in, which must outlive them.
std::vector<std::u16string_view> SplitTableLines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && end - pos < kMaxLine && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
        while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'))
            ++pos;
    }
    return lines;
}

int CompareStringKeys(const StringTableEntry& a, const StringTableEntry& b) {
    const int c = a.key.compare(b.key);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void CStringTable::AddText(std::u16string_view key, std::u16string_view text) {
    // Each entry has its own allocation, so a pointer from LookupText stays good while the vector
    // grows or Sort moves the owners around.
    auto entry = std::make_unique<StringTableEntry>();
    entry->key.assign(key);
    entry->text.assign(text);
    entries_.push_back(std::move(entry));
}

void CStringTable::Sort() {
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return CompareStringKeys(*a, *b) < 0; });
}

const StringTableEntry* CStringTable::Find(std::u16string_view key) const {
    // The indices are signed because high becomes -1 on an empty table or when the key sorts
    // before the first entry.
    ptrdiff_t low = 0, high = ptrdiff_t(entries_.size()) - 1;
    while (high >= low) {
        const ptrdiff_t middle = (low + high) / 2;
        const int c = std::u16string_view(entries_[size_t(middle)]->key).compare(key);
        if (c == 0)
            return entries_[size_t(middle)].get();
        if (c < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

const char16_t* CStringTable::LookupText(std::u16string_view key) const {
    if (const StringTableEntry* e = Find(key))
        return e->text.c_str();
    // Even an empty table has a text for this key, so it can be shown before any strings are
    // loaded.
    return key == u"errinit" ? kErrInitFallback : nullptr;
}

bool CStringTable::HasText(std::u16string_view key) const { return Find(key) != nullptr; }

void CStringTable::ApplyLanguage(const CStringTable& language) {
    for (auto& entry : entries_) {
        if (entry->key.empty())
            continue;
        if (const StringTableEntry* e = language.Find(entry->key))
            entry->text = e->text;
    }
}

bool ParseStringTable(CStringTable& table, const uint8_t* bytes, size_t size, std::u16string* error) {
    if (error)
        error->clear();
    const std::u16string units = UnitsOf(bytes, size);
    // Searching for the header lets a byte order mark or other text stand before it.
    const size_t header = units.find(kHeader);
    if (header == std::u16string::npos)
        return false;
    // The header has 11 units, so the two after it are skipped unread, which fits a CR LF. The min
    // matters when the text ends sooner: substr throws for a start past the end.
    const std::u16string_view body = std::u16string_view(units).substr(std::min(units.size(), header + 13));
    for (std::u16string_view line : SplitTableLines(body)) {
        if (line.size() <= 7 || line[0] != u'"')
            continue;
        size_t k = 1;
        // In the line "ok"="Yes" k stops at 3, the value starts at k + 3 = 6 and the last quote is
        // at 9, which leaves 3 units.
        while (k < line.size() && line[k] != u'"' && line[k] != u'=')
            ++k;
        const bool haveTerminator = k < line.size();
        // The value runs to the last quote on the line, so it may contain quotes itself. Requiring
        // last > k + 3 makes an empty value malformed.
        const size_t last = line.rfind(u'"');
        const bool wellFormed = haveTerminator && k + 2 < line.size() && line[k + 1] == u'=' && line[k + 2] == u'"' &&
                                last != std::u16string_view::npos && last > k + 3;
        if (!wellFormed) {
            if (error) {
                const std::u16string_view shown = haveTerminator ? line.substr(0, k) : line;
                *error = plat::Format(u"Error in parse string resource:'%s'", shown);
            }
            return false;
        }
        // Escapes are resolved in the text only; the key is taken as written.
        table.AddText(line.substr(1, k - 1), ResolveTableEscapes(line.substr(k + 3, last - (k + 3))));
    }
    return true;
}

int LoadStringTableText(CStringTable& table, const uint8_t* bytes, size_t size) {
    std::u16string error;
    if (ParseStringTable(table, bytes, size, &error))
        return 1;
    // A missing header leaves the message empty, so that failure shows no box and is reported by
    // the 0 alone.
    if (!error.empty())
        plat::SystemMessageBox(u"Orbisca", error);
    return 0;
}

int LoadStringTable(CStringTable& table, std::u16string_view path) {
    if (path.empty()) {
        const std::vector<uint8_t>& text = UIResources().resourceText;
        return text.empty() ? 0 : LoadStringTableText(table, text.data(), text.size());
    }
    std::vector<uint8_t> file;
    if (!plat::ReadWholeFile(path, file, kMaxTableFile))
        return 0;
    return LoadStringTableText(table, file.data(), file.size());
}

int LoadBuiltinStrings(CStringTable& table, const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || !LoadStringTableText(table, bytes, size))
        return 0;
    // These entries are appended after those of the file, so the sort has to come last.
    AddBuiltinStrings(table);
    table.Sort();
    return 1;
}

void AddBuiltinStrings(CStringTable& table) {
    table.AddText(u"errmem", u"Not enough memory.");
    table.AddText(u"errinit", u"Can not init application.");
}

int LoadBuiltinStrings() {
    CUIResources& r = UIResources();
    return LoadBuiltinStrings(r.stringTable, r.resourceText.data(), r.resourceText.size());
}

int ApplyLanguageFile(std::u16string_view path) {
    if (path.empty())
        return 0;
    CStringTable language;
    const int loaded = LoadStringTable(language, path);
    // ApplyLanguage searches this table, so it is sorted even after a failed load, whose entries
    // still count.
    language.Sort();
    UIResources().stringTable.ApplyLanguage(language);
    return loaded;
}

const char16_t* LookupText(std::u16string_view key) { return UIResources().stringTable.LookupText(key); }

int HasText(std::u16string_view key) { return UIResources().stringTable.HasText(key) ? 1 : 0; }

// Appends to the main table without sorting it; the caller has to sort before lookups can be
// relied on again.
void AddText(std::u16string_view key, std::u16string_view text) { UIResources().stringTable.AddText(key, text); }
