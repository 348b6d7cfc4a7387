// The key check: every key the code passes as a literal to LookupText,
// FormatText or TextKey must be in the string table, and a FormatText key's
// text must take the same conversions as the English format of its call.
// Every text of a dialog template (*.dlg) must be a key too, unless it is one
// of the few literal texts the dialogs show as they stand.
//
//     keycheck <table> <source or template folder>...
//
// Prints one line per fault and exits with 1 when there is any.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Text.h"
#include "ui/DialogTemplate.h"
#include "ui/resources/StringTable.h"

namespace {

// Template texts shown unchanged, or replaced by their dialog before it shows.
const char* const kLiteralTemplateTexts[] = {"/", "?", "...", "*", "KB", "Button1", "Button2", "Static", "Dialog"};

namespace fs = std::filesystem;

struct Use {
    std::string key;
    std::string english;  // the call's English format; empty without one
    bool format = false;
    std::string where;
};

// The value of a C++ string literal body (the escapes the program's texts use).
std::string Unescape(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char c = body[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// The body of the u"..." literal at `pos` (after blanks); false when there is none.
bool ReadLiteral(const std::string& text, size_t& pos, std::string& body) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r'))
        ++pos;
    if (text.compare(pos, 2, "u\"") != 0)
        return false;
    size_t i = pos + 2;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size())
        return false;
    body = Unescape(text.substr(pos + 2, i - pos - 2));
    pos = i + 1;
    return true;
}

void Scan(const fs::path& file, std::vector<Use>& uses) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto line = [&](size_t pos) { return std::to_string(std::count(text.begin(), text.begin() + pos, '\n') + 1); };
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (const char* name : {"LookupText(", "TextKey(", "FormatText("}) {
        const std::string call = name;
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            if (at > 0 && isNameChar(text[at - 1]))
                continue;
            size_t pos = at + call.size();
            Use use;
            if (!ReadLiteral(text, pos, use.key))
                continue;
            use.where = file.string() + ":" + line(at);
            if (call == "FormatText(") {
                while (pos < text.size() && text[pos] == ' ')
                    ++pos;
                if (pos >= text.size() || text[pos] != ',' || !ReadLiteral(text, ++pos, use.english))
                    continue;
                // Literals side by side are one text, as the compiler joins them.
                for (std::string more; ReadLiteral(text, pos, more);)
                    use.english += more;
                use.format = true;
            }
            uses.push_back(use);
        }
    }
}

// The caption and control texts of a template, the "#C" and "#R" marks taken off.
void ScanTemplate(const fs::path& file, std::vector<Use>& uses, int& faults) {
    std::vector<uint8_t> bytes;
    DialogTemplate t;
    std::u16string error;
    if (!plat::ReadWholeFile(plat::FromUtf8(file.string()), bytes, kDialogTemplateMaxBytes) ||
        !ParseDialogTemplate(bytes.data(), bytes.size(), plat::FromUtf8(file.string()), t, &error)) {
        std::printf("%s\n", error.empty() ? (file.string() + ": cannot be read").c_str() : plat::ToUtf8(error).c_str());
        ++faults;
        return;
    }
    auto add = [&](std::u16string text, int32_t line) {
        if (text.size() > 2 && text[0] == u'#')
            text.erase(0, 2);
        if (text.empty())
            return;
        const std::string key = plat::ToUtf8(text);
        for (const char* literal : kLiteralTemplateTexts)
            if (key == literal)
                return;
        uses.push_back(Use{key, "", false, file.string() + (line ? ":" + std::to_string(line) : "")});
    };
    add(t.caption, 0);
    for (const DialogTemplateItem& item : t.items)
        add(item.text, item.line);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: keycheck <table> <source or template folder>...\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    CStringTable table;
    std::u16string error;
    if (!plat::ReadWholeFile(plat::FromUtf8(argv[1]), bytes) ||
        !ParseStringTable(table, bytes.data(), bytes.size(), &error)) {
        std::printf("keycheck: cannot read the table %s %s\n", argv[1], plat::ToUtf8(error).c_str());
        return 1;
    }
    AddBuiltinStrings(table);
    table.Sort();
    std::vector<Use> uses;
    int faults = 0;
    // In path order, so that the report reads the same on every machine.
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(argv[i], ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file())
                files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string ext = file.extension().string();
        if (ext == ".cpp" || ext == ".h")
            Scan(file, uses);
        else if (ext == ".dlg")
            ScanTemplate(file, uses, faults);
    }
    std::set<std::string> reported;
    for (const Use& u : uses) {
        const std::u16string key = plat::FromUtf8(u.key);
        if (!table.HasText(key)) {
            if (reported.insert("missing " + u.key).second) {
                std::printf("%s: missing key \"%s\"\n", u.where.c_str(), u.key.c_str());
                ++faults;
            }
            continue;
        }
        if (u.format && !plat::SameFormatConversions(table.LookupText(key), plat::FromUtf8(u.english))) {
            std::printf("%s: the text of \"%s\" does not take the conversions of \"%s\"\n", u.where.c_str(),
                        u.key.c_str(), u.english.c_str());
            ++faults;
        }
    }
    std::printf("keycheck: %zu uses, %d faults\n", uses.size(), faults);
    return faults ? 1 : 0;
}
