#include "platform/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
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

// The text of one value line, without its line break.
std::string ValueLine(std::u16string_view name, bool isText, uint32_t number, std::u16string_view text) {
    return NameText(name) + (isText ? " = string " + Quote(text) : " = dword " + std::to_string(number));
}

constexpr std::string_view kNewFileHeader =
    "# Orbisca settings. One value per line: name = dword <number> or name = string \"<text>\".\n"
    "# Escapes in quotes: \\\\ \\\" \\n \\r \\t \\uXXXX. A change rewrites its own line only;\n"
    "# other lines, comments among them, stay as they are.\n";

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

}  // namespace

// The file as read: its bytes, kept whole so that a write changes one line and
// every other line (comments, lines this program does not read, a newer
// program's values) stays as it was; and an index of the values that count.
struct SettingsDocument {
    struct Value {
        std::u16string name;  // as the line that counts spells it
        bool isText = false;
        uint32_t number = 0;
        std::u16string text;
        size_t line = 0;
    };
    struct Section {
        size_t insertAfter = 0;  // a new value goes after this line: the last value of its last block, or that header
        std::unordered_map<std::u16string, Value> values;  // by FoldCase(name)
    };
    struct Line {
        size_t start, end;  // end before the line break ('\r' included)
        bool broken;        // ends in '\n'
    };

    std::string text;
    std::vector<Line> lines;
    std::unordered_map<std::u16string, Section> sections;  // by FoldCase(name)

    const Section* FindSection(std::u16string_view section) const {
        const auto s = sections.find(FoldCase(section));
        return s == sections.end() ? nullptr : &s->second;
    }
    static const Value* FindValue(const Section* section, std::u16string_view name) {
        if (!section)
            return nullptr;
        const auto v = section->values.find(FoldCase(name));
        return v == section->values.end() ? nullptr : &v->second;
    }
    const Value* Find(std::u16string_view section, std::u16string_view name) const {
        return FindValue(FindSection(section), name);
    }
};

namespace {

using Document = SettingsDocument;

// One pass over the lines; each name is looked up in a hash table, so the time
// grows with the file, whatever its number of sections and values.
std::shared_ptr<Document> Parse(std::string text) {
    auto doc = std::make_shared<Document>();
    doc->text = std::move(text);
    const std::string_view all = doc->text;
    Document::Section* current = nullptr;
    size_t pos = 0;
    if (all.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;  // a byte-order mark from an editor
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        const bool broken = end != std::string_view::npos;
        if (!broken)
            end = all.size();
        const size_t index = doc->lines.size();
        doc->lines.push_back(Document::Line{pos, end, broken});
        std::string_view line = all.substr(pos, end - pos);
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
                current = &doc->sections[FoldCase(name)];
                current->insertAfter = index;
            }
            continue;
        }
        Document::Value v;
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
        v.line = index;
        current->insertAfter = index;
        current->values[FoldCase(v.name)] = std::move(v);  // the last one counts
    }
    return doc;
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
    parsed_.reset();
}

std::u16string CSettingsStore::Path() const {
    std::lock_guard<std::mutex> g(lock_);
    return path_;
}

CSettingsStore::FileStamp CSettingsStore::StampOf(const struct stat& st) {
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
                     int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)};
}

// The parsed file, parsed again only when the file changed since. Null when
// there is no file, or one that cannot be read or is too large to be ours.
// The caller holds lock_.
std::shared_ptr<const SettingsDocument> CSettingsStore::Load() const {
    CFile file;
    struct stat st;
    if (path_.empty() || !file.Open(path_, CFile::modeRead) || fstat(file.Descriptor(), &st) != 0 ||
        uint64_t(st.st_size) > kMaxFileBytes) {
        parsed_.reset();
        return nullptr;
    }
    const FileStamp stamp = StampOf(st);
    if (parsed_ && stamp == stamp_)
        return parsed_;
    std::string text;
    try {
        // The size is a hint: the file is read to its end, within the cap.
        text.resize(size_t(st.st_size) + 1);
        size_t used = 0;
        for (;;) {
            const size_t n = file.Read(text.data() + used, text.size() - used);
            if (file.Failed()) {
                parsed_.reset();
                return nullptr;
            }
            used += n;
            if (n == 0)
                break;
            if (used == text.size()) {
                if (used > kMaxFileBytes) {
                    parsed_.reset();
                    return nullptr;
                }
                text.resize(std::min<size_t>(used * 2, kMaxFileBytes + 1));
            }
        }
        text.resize(used);
        parsed_ = Parse(std::move(text));
        stamp_ = stamp;
    } catch (const std::bad_alloc&) {
        parsed_.reset();
        return nullptr;
    }
    return parsed_;
}

bool CSettingsStore::Read(std::u16string_view section, std::u16string_view name, Entry& out) const {
    std::lock_guard<std::mutex> g(lock_);
    const std::shared_ptr<const SettingsDocument> doc = Load();
    const SettingsDocument::Value* v = doc ? doc->Find(section, name) : nullptr;
    if (!v)
        return false;
    out.isText = v->isText;
    out.number = v->number;
    out.text = v->text;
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
    std::u16string keptAs;
    const bool written = WriteLocked(section, name, value, keptAs);
    // Told once the store is free again: the box waits for the user.
    if (!keptAs.empty())
        SystemMessageBox(u"Orbisca",
                         Format(u"The settings file %s was larger than any settings file of the program. It is kept as "
                                u"%s, and the settings start afresh.",
                                Path(), keptAs));
    return written;
}

bool CSettingsStore::WriteLocked(std::u16string_view section, std::u16string_view name, const Entry& value,
                                 std::u16string& keptAs) {
    if (section.empty() || name.empty())
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (path_.empty())
        return false;
    const std::u16string folder(PathDirectory(path_));
    if (!folder.empty() && !CreateDirectories(folder, 0700))
        return false;
    FolderLock folderLock(folder.empty() ? std::u16string(u".") : folder);
    std::shared_ptr<const SettingsDocument> doc = Load();
    if (!doc) {
        // A missing file starts empty; an existing file that cannot be read
        // now is not replaced by one value. One too large to be ours is moved
        // aside first, so that nothing of the user's is lost.
        const int64_t size = GetFileSize(path_);
        if (size >= 0 && uint64_t(size) <= kMaxFileBytes)
            return false;
        if (size >= 0) {
            const std::u16string bad = path_ + u".bad";
            if (!RenameFile(path_, bad))
                return false;
            keptAs = bad;
        }
    }
    const std::string_view old = doc ? std::string_view(doc->text) : std::string_view();
    const SettingsDocument::Section* sec = doc ? doc->FindSection(section) : nullptr;
    const SettingsDocument::Value* v = SettingsDocument::FindValue(sec, name);
    if (v && v->isText == value.isText && (value.isText ? v->text == value.text : v->number == value.number))
        return true;  // unchanged
    // A value keeps the spelling of its name in the file.
    const std::string line = ValueLine(v ? std::u16string_view(v->name) : name, value.isText, value.number,
                                       value.text);
    // Only that one line changes; every other byte of the file stays.
    std::string text;
    if (v || sec) {
        const SettingsDocument::Line& at = doc->lines[v ? v->line : sec->insertAfter];
        const bool crlf = at.end > at.start && old[at.end - 1] == '\r';
        text.reserve(old.size() + line.size() + 2);
        if (v) {
            text.append(old.substr(0, at.start)).append(line).append(crlf ? "\r" : "").append(old.substr(at.end));
        } else {
            const std::string_view lineBreak = crlf ? "\r\n" : "\n";
            const size_t after = at.broken ? at.end + 1 : at.end;
            text.append(old.substr(0, after));
            if (!at.broken)
                text.append(lineBreak);
            text.append(line).append(lineBreak).append(old.substr(after));
        }
    } else {
        // A new section at the end; a file of blanks only starts afresh.
        if (old.find_first_not_of(" \t\r\n") == std::string_view::npos)
            text = kNewFileHeader;
        else
            text = old;
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += "\n[" + NameText(section) + "]\n" + line + "\n";
    }
    if (!WriteFileAtomic(path_, text.data(), text.size())) {
        parsed_.reset();
        return false;
    }
    // The file just written is the one parsed next (the folder lock keeps
    // other instances out until the stamp is taken).
    struct stat st;
    if (::stat(ToNativePath(path_).c_str(), &st) == 0) {
        parsed_ = Parse(std::move(text));
        stamp_ = StampOf(st);
    } else {
        parsed_.reset();
    }
    return true;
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
