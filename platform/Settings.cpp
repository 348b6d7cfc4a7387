#include "platform/Settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace plat {

struct CSettingsStore::Entry {
    bool isText = false;
    uint32_t number = 0;
    std::u16string text;
};

namespace {

// A settings file is small; anything larger is not ours and is treated as damaged.
constexpr uint64_t kMaxFileBytes = 4u << 20;

struct Value {
    std::u16string name;
    bool isText = false;
    uint32_t number = 0;
    std::u16string text;
};

struct Section {
    std::u16string name;
    std::vector<Value> values;
};

using Model = std::vector<Section>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// --- Writing ---

bool NeedsQuotes(std::u16string_view name) {
    if (name.empty() || name.front() == u' ' || name.front() == u'\t' || name.back() == u' ' ||
        name.back() == u'\t')
        return true;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF))
            return true;
        switch (c) {
        case u'"': case u'[': case u']': case u'=': case u'\\': case u'#': case u';':
            return true;
        default:
            break;
        }
    }
    return false;
}

void AppendHex4(std::string& out, unsigned v) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(v >> shift) & 0xF];
}

std::string Quote(std::u16string_view text) {
    std::string out = "\"";
    size_t runStart = 0;
    auto flush = [&](size_t end) {
        if (end > runStart)
            out += ToUtf8(text.substr(runStart, end - runStart));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const char* esc = nullptr;
        bool hex = false;
        if (c == u'\\') esc = "\\\\";
        else if (c == u'"') esc = "\\\"";
        else if (c == u'\n') esc = "\\n";
        else if (c == u'\r') esc = "\\r";
        else if (c == u'\t') esc = "\\t";
        else if (c < 0x20 || c == 0x7F) hex = true;
        else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;  // a proper pair stays in the UTF-8 run
                continue;
            }
            hex = true;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            hex = true;  // a lone low surrogate
        }
        if (!esc && !hex)
            continue;
        flush(i);
        if (esc)
            out += esc;
        else
            AppendHex4(out, c);
        runStart = i + 1;
    }
    flush(text.size());
    out += '"';
    return out;
}

std::string NameText(std::u16string_view name) {
    return NeedsQuotes(name) ? Quote(name) : ToUtf8(name);
}

std::string Serialize(const Model& model) {
    std::string out =
        "# Orbisca settings. One value per line: name = dword <number> or name = string \"<text>\".\n"
        "# Escapes in quotes: \\\\ \\\" \\n \\r \\t \\uXXXX. Rewritten whole at every change.\n";
    for (const Section& s : model) {
        out += "\n[" + NameText(s.name) + "]\n";
        for (const Value& v : s.values) {
            out += NameText(v.name);
            if (v.isText)
                out += " = string " + Quote(v.text) + "\n";
            else
                out += " = dword " + std::to_string(v.number) + "\n";
        }
    }
    return out;
}

// --- Reading ---

class LineParser {
public:
    explicit LineParser(std::string_view line) : s_(line) {}

    void SkipBlanks() {
        while (p_ < s_.size() && IsBlank(s_[p_]))
            ++p_;
    }
    bool AtEnd() {
        SkipBlanks();
        return p_ >= s_.size();
    }
    bool Take(char c) {
        SkipBlanks();
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // A bare name up to `stop` (blanks at its ends dropped) or a quoted one.
    bool Name(char stop, std::u16string& out) {
        SkipBlanks();
        if (p_ < s_.size() && s_[p_] == '"')
            return Quoted(out);
        const size_t start = p_;
        while (p_ < s_.size() && s_[p_] != stop) {
            const unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c < 0x20 || c == 0x7F || c == '"' || c == '[' || c == ']' || c == '=' || c == '\\')
                return false;
            ++p_;
        }
        size_t end = p_;
        while (end > start && IsBlank(s_[end - 1]))
            --end;
        if (end == start)
            return false;
        out = FromUtf8(s_.substr(start, end - start));
        return true;
    }

    bool Quoted(std::u16string& out) {
        SkipBlanks();
        if (p_ >= s_.size() || s_[p_] != '"')
            return false;
        ++p_;
        out.clear();
        size_t runStart = p_;
        auto flush = [&] {
            if (p_ > runStart)
                out += FromUtf8(s_.substr(runStart, p_ - runStart));
        };
        while (p_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                flush();
                ++p_;
                return true;
            }
            if (c < 0x20 && c != '\t')
                return false;
            if (c != '\\') {
                ++p_;
                continue;
            }
            flush();
            if (p_ + 1 >= s_.size())
                return false;
            const char e = s_[p_ + 1];
            p_ += 2;
            switch (e) {
            case '\\': out += u'\\'; break;
            case '"': out += u'"'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                if (p_ + 4 > s_.size())
                    return false;
                unsigned v = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = s_[p_ + i];
                    v <<= 4;
                    if (h >= '0' && h <= '9') v |= unsigned(h - '0');
                    else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
                    else return false;
                }
                p_ += 4;
                out += static_cast<char16_t>(v);
                break;
            }
            default:
                return false;
            }
            runStart = p_;
        }
        return false;  // no closing quote
    }

    bool Word(std::string_view word) {
        SkipBlanks();
        if (s_.substr(p_, word.size()) != word)
            return false;
        const size_t after = p_ + word.size();
        if (after < s_.size() && !IsBlank(s_[after]) && s_[after] != '"')
            return false;
        p_ = after;
        return true;
    }

    bool Number(uint32_t& out) {
        SkipBlanks();
        uint64_t v = 0;
        size_t digits = 0;
        while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
            v = v * 10 + uint64_t(s_[p_] - '0');
            if (v > 0xFFFFFFFFull)
                return false;
            ++p_;
            ++digits;
        }
        if (digits == 0)
            return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    // Only blanks or a comment may follow.
    bool Finished() {
        SkipBlanks();
        return p_ >= s_.size() || s_[p_] == '#' || s_[p_] == ';';
    }

private:
    std::string_view s_;
    size_t p_ = 0;
};

Section* FindSection(Model& model, std::u16string_view name) {
    for (Section& s : model)
        if (StrCompareNoCase(s.name, name) == 0)
            return &s;
    return nullptr;
}

Value* FindValue(Section& section, std::u16string_view name) {
    for (Value& v : section.values)
        if (StrCompareNoCase(v.name, name) == 0)
            return &v;
    return nullptr;
}

Model Parse(std::string_view text) {
    Model model;
    Section* current = nullptr;
    size_t pos = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;  // a byte-order mark from an editor
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        LineParser p(line);
        if (p.AtEnd() || p.Finished())
            continue;
        if (p.Take('[')) {
            std::u16string name;
            current = nullptr;
            if (p.Name(']', name) && p.Take(']') && p.Finished()) {
                current = FindSection(model, name);
                if (!current) {
                    model.push_back(Section{std::move(name), {}});
                    current = &model.back();
                }
            }
            continue;
        }
        Value v;
        if (!current || !p.Name('=', v.name) || !p.Take('='))
            continue;
        if (p.Word("dword")) {
            if (!p.Number(v.number) || !p.Finished())
                continue;
        } else if (p.Word("string")) {
            v.isText = true;
            if (!p.Quoted(v.text) || !p.Finished())
                continue;
        } else {
            continue;
        }
        if (Value* old = FindValue(*current, v.name))
            *old = std::move(v);
        else
            current->values.push_back(std::move(v));
    }
    return model;
}

bool LoadModel(const std::u16string& path, Model& model) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes))
        return false;
    model = Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

// Serialises writers of one folder, also across processes.
class FolderLock {
public:
    explicit FolderLock(const std::u16string& folder) {
        fd_ = ::open(ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            int r;
            do {
                r = ::flock(fd_, LOCK_EX);
            } while (r != 0 && errno == EINTR);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the lock
    }

private:
    int fd_ = -1;
};

}  // namespace

void CSettingsStore::SetPath(std::u16string path) {
    std::lock_guard<std::mutex> g(lock_);
    path_ = std::move(path);
}

std::u16string CSettingsStore::Path() const {
    std::lock_guard<std::mutex> g(lock_);
    return path_;
}

bool CSettingsStore::Read(std::u16string_view section, std::u16string_view name, Entry& out) const {
    Model model;
    if (!LoadModel(Path(), model))
        return false;
    Section* s = FindSection(model, section);
    Value* v = s ? FindValue(*s, name) : nullptr;
    if (!v)
        return false;
    out.isText = v->isText;
    out.number = v->number;
    out.text = std::move(v->text);
    return true;
}

bool CSettingsStore::ReadDword(std::u16string_view section, std::u16string_view name, uint32_t& value) const {
    Entry e;
    if (!Read(section, name, e) || e.isText)
        return false;
    value = e.number;
    return true;
}

bool CSettingsStore::ReadString(std::u16string_view section, std::u16string_view name,
                                std::u16string& value) const {
    Entry e;
    if (!Read(section, name, e) || !e.isText)
        return false;
    value = std::move(e.text);
    return true;
}

uint32_t CSettingsStore::GetDword(std::u16string_view section, std::u16string_view name, uint32_t def) const {
    ReadDword(section, name, def);
    return def;
}

std::u16string CSettingsStore::GetString(std::u16string_view section, std::u16string_view name,
                                         std::u16string_view def) const {
    std::u16string v;
    return ReadString(section, name, v) ? v : std::u16string(def);
}

bool CSettingsStore::Write(std::u16string_view section, std::u16string_view name, const Entry& value) {
    if (section.empty() || name.empty())
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (path_.empty())
        return false;
    const std::u16string folder(PathDirectory(path_));
    if (!folder.empty() && !CreateDirectories(folder, 0700))
        return false;
    FolderLock folderLock(folder.empty() ? std::u16string(u".") : folder);
    Model model;
    if (!LoadModel(path_, model)) {
        // A missing file starts empty, and so does one too large to be ours; an
        // existing file that cannot be read now is not replaced by one value.
        const int64_t size = GetFileSize(path_);
        if (size >= 0 && uint64_t(size) <= kMaxFileBytes)
            return false;
    }
    Section* s = FindSection(model, section);
    if (!s) {
        model.push_back(Section{std::u16string(section), {}});
        s = &model.back();
    }
    Value* v = FindValue(*s, name);
    if (v && v->isText == value.isText && v->number == value.number && v->text == value.text)
        return true;  // unchanged
    if (!v) {
        s->values.push_back(Value{std::u16string(name), false, 0, {}});
        v = &s->values.back();
    }
    v->isText = value.isText;
    v->number = value.isText ? 0 : value.number;
    v->text = value.isText ? value.text : std::u16string();
    const std::string text = Serialize(model);
    return WriteFileAtomic(path_, text.data(), text.size());
}

bool CSettingsStore::WriteDword(std::u16string_view section, std::u16string_view name, uint32_t value) {
    Entry e;
    e.number = value;
    return Write(section, name, e);
}

bool CSettingsStore::WriteString(std::u16string_view section, std::u16string_view name,
                                 std::u16string_view value) {
    Entry e;
    e.isText = true;
    e.text = std::u16string(value);
    return Write(section, name, e);
}

CSettingsStore& UserSettings() {
    static CSettingsStore store(JoinPath(UserConfigFolder(), u"settings.conf"));
    return store;
}

CSettingsStore& MachineSettings() {
    static CSettingsStore store(JoinPath(MachineConfigFolder(), u"settings.conf"));
    return store;
}

}  // namespace plat
