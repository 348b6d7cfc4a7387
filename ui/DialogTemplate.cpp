/*
 * Turns a dialog template, a small UTF-8 text file, into pixel-sized control descriptions.
 * LoadDialogTemplate finds and reads the file, and ParseDialogTemplate checks its bytes and splits
 * it into lines, each read by a CLineReader of its own: first a header with id, size and caption,
 * then one control per line. DialogUnitsFromTemplate scales the result to pixels in a
 * CHiddenDialog, and HarvestDialogChild makes a DialogItemInfo from one of its children. Parsing
 * stops at the first error, reported with file name and line where there is one.
 */
#include "ui/DialogTemplate.h"

#include <algorithm>
#include <cstring>

#include "imagecore/PixelRecords.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace {

// Reads one line's fields; every failure sets the message.
class CLineReader {
public:
    explicit CLineReader(std::string_view line) : line_(line) {}

    // False means the line is used up, so callers test it before they read line_[pos_].
    bool SkipBlanks() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
        return pos_ < line_.size();
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= line_.size();
    }

    // A quote ends a word as a blank does, so 5"OK" reads as the number 5 and then a text. On
    // success the word holds at least one byte, which lets Number look at word[0] unchecked.
    bool Word(std::string& out, const char* what) {
        if (!SkipBlanks() || line_[pos_] == '"')
            return Fail(std::string("missing ") + what);
        const size_t start = pos_;
        while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t' && line_[pos_] != '"')
            ++pos_;
        out.assign(line_.substr(start, pos_ - start));
        return true;
    }

    bool Number(int32_t& out, const char* what, int64_t low, int64_t high) {
        std::string word;
        if (!Word(word, what))
            return false;
        size_t i = word[0] == '-' ? 1 : 0;
        // A lone minus sign has no digits and is refused here; a plus sign fails in the loop as a
        // non-digit.
        if (i == word.size())
            return Fail(std::string(what) + " is not a number");
        int64_t value = 0;
        for (; i < word.size(); ++i) {
            if (word[i] < '0' || word[i] > '9')
                return Fail(std::string(what) + " is not a number");
            // Tested before the multiplication. For -1 to 65535 the limit is 65536: 700000 stops
            // at its last digit, when value is 70000, while 70000 itself runs through and is
            // caught by the range test below.
            if (value > high - low)  // past any range long before it could overflow
                return Fail(std::string(what) + " out of range");
            value = value * 10 + (word[i] - '0');
        }
        if (word[0] == '-')
            value = -value;
        if (value < low || value > high)
            return Fail(std::string(what) + " " + word + " out of range (" + std::to_string(low) + " to " +
                        std::to_string(high) + ")");
        out = int32_t(value);
        return true;
    }

    // A quoted text with \" and \\; UTF-8 already checked.
    bool Text(std::u16string& out) {
        if (!SkipBlanks() || line_[pos_] != '"')
            return Fail("missing quoted text");
        std::string bytes;
        for (++pos_;; ++pos_) {
            if (pos_ >= line_.size())
                return Fail("unterminated text");
            char c = line_[pos_];
            if (c == '"')
                break;
            if (c == '\\') {
                if (++pos_ >= line_.size() || (line_[pos_] != '"' && line_[pos_] != '\\'))
                    return Fail("bad escape in text");
                c = line_[pos_];
            }
            bytes += c;
        }
        ++pos_;
        out = plat::FromUtf8(bytes);
        // Counted in UTF-16 units after conversion, so a character outside the basic plane counts
        // as two. The unit held back is for the closing zero in the fixed buffer
        // HarvestDialogChild copies into.
        if (out.size() >= kDialogTextUnits)
            return Fail("text longer than " + std::to_string(kDialogTextUnits - 1) + " units");
        return true;
    }

    bool Fail(std::string message) {
        // Only the first failure is kept, as it names the cause.
        if (message_.empty())
            message_ = std::move(message);
        return false;
    }
    const std::string& Message() const { return message_; }

private:
    // A view into the caller's bytes, which must outlive the reader.
    std::string_view line_;
    size_t pos_ = 0;
    std::string message_;
};

// Strict UTF-8 without control characters other than tab, CR and LF.
size_t FirstBadByte(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
                return i;
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // A continuation byte with no lead byte before it, or a value of 0xF8 and above.
            return i;
        }
        if (i + len > n)
            return i;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The minimum refuses overlong forms: C1 81 decodes to 0x41, below the 0x80 a two-byte
        // form must reach. Surrogates and values past the end of Unicode are refused too.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return n;
}

// The four plain names must match exactly, case included; a trackbar may have other text around
// the word, as in msctls_trackbar32. HarvestDialogChild tells the same names apart, so a new class
// has to be added in both.
bool KnownClass(const std::string& name) {
    return name == "Static" || name == "Button" || name == "Edit" || name == "ListBox" ||
           name.find("trackbar") != std::string::npos;
}

int32_t Round(int32_t units, int32_t base, int32_t divisor) {
    // Adding 0.5 before the cut rounds halves up, which holds for the non-negative values the
    // parser lets through. With base 6 and divisor 4, 7 units give 10.5 and so 11 pixels.
    return int32_t(double(units) * base / divisor + 0.5);
}

}  // namespace

bool ParseDialogTemplate(const uint8_t* bytes, size_t size, std::u16string_view fileName, DialogTemplate& out,
                         std::u16string* error) {
    // Builds "name:7: reason", or "name: reason" when line is 0. It returns false so that callers
    // can report and leave in one statement; error may be null.
    auto fail = [&](size_t line, const std::string& what) {
        if (error) {
            *error = std::u16string(fileName);
            if (line)
                *error += u":" + plat::FromUtf8(std::to_string(line));
            *error += u": " + plat::FromUtf8(what);
        }
        return false;
    };
    // Cleared first, then filled as lines are read, so after a failure out can hold the header and
    // the controls before the bad line.
    out = DialogTemplate{};
    if (size > kDialogTemplateMaxBytes)
        return fail(0, "larger than " + std::to_string(kDialogTemplateMaxBytes) + " bytes");
    // A byte order mark is valid UTF-8 and would pass the check below, but then stick to the first
    // word and spoil the dialog id.
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        size -= 3;
    }
    const size_t bad = FirstBadByte(bytes, size);
    if (bad < size) {
        // The line is one more than the newlines before the bad byte. The byte offset starts at
        // zero, after any byte order mark.
        const size_t line = size_t(std::count(bytes, bytes + bad, uint8_t('\n'))) + 1;
        return fail(line, "not UTF-8 text (byte " + std::to_string(bad) + ")");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    bool haveHeader = false;
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Without a final newline this goes one past the size, which also ends the loop.
        start = end + 1;
        ++lineNumber;
        // The reader doesn't count a carriage return as a blank, so one left from a CR LF ending
        // would fail the AtEnd tests.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        CLineReader reader(line);
        // Skips blank lines and lines whose first visible character is a semicolon. AtEnd has to
        // come first: on a blank line both searches would find nothing and compare equal. A
        // semicolon further on is ordinary content.
        if (reader.AtEnd() || line.find_first_not_of(" \t") == line.find(';'))
            continue;
        if (!haveHeader) {
            std::string word;
            if (!reader.Number(out.id, "dialog id", 0, 65535) ||
                !reader.Number(out.cx, "dialog width", 1, kDialogTemplateMaxUnits) ||
                !reader.Number(out.cy, "dialog height", 1, kDialogTemplateMaxUnits) || !reader.Text(out.caption))
                return fail(lineNumber, reader.Message());
            if (!reader.AtEnd())
                return fail(lineNumber, "text after the caption");
            haveHeader = true;
            continue;
        }
        DialogTemplateItem item;
        item.line = int32_t(lineNumber);
        if (!reader.Word(item.className, "class"))
            return fail(lineNumber, reader.Message());
        if (!KnownClass(item.className))
            return fail(lineNumber, "unknown class \"" + item.className + "\"");
        if (!reader.Number(item.id, "control id", -1, 65535) ||
            !reader.Number(item.x, "x", 0, kDialogTemplateMaxUnits) ||
            !reader.Number(item.y, "y", 0, kDialogTemplateMaxUnits) ||
            !reader.Number(item.cx, "cx", 0, kDialogTemplateMaxUnits) ||
            !reader.Number(item.cy, "cy", 0, kDialogTemplateMaxUnits) || !reader.Text(item.text))
            return fail(lineNumber, reader.Message());
        if (!reader.AtEnd())
            return fail(lineNumber, "text after the control's text");
        if (out.items.size() >= kDialogTemplateMaxControls)
            return fail(lineNumber, "more than " + std::to_string(kDialogTemplateMaxControls) + " controls");
        out.items.push_back(std::move(item));
    }
    // An empty file leaves lineNumber at 0, so its message carries no line.
    if (!haveHeader)
        return fail(lineNumber, "no header line");
    return true;
}

std::u16string DialogTemplatePath(int32_t id) {
    return plat::JoinPath(plat::JoinPath(plat::ProgramFolder(), u"dialogs"),
                          plat::FromUtf8(std::to_string(id)) + u".dlg");
}

bool LoadDialogTemplate(int32_t id, DialogTemplate& out, std::u16string* error) {
    const std::u16string path = DialogTemplatePath(id);
    std::vector<uint8_t> bytes;
    const int64_t size = plat::GetFileSize(path);
    // Checked before reading, so that an oversized file gets its own message and isn't loaded.
    if (size > int64_t(kDialogTemplateMaxBytes)) {
        if (error)
            *error = path + u": larger than " + plat::FromUtf8(std::to_string(kDialogTemplateMaxBytes)) + u" bytes";
        return false;
    }
    if (size < 0 || !plat::ReadWholeFile(path, bytes, kDialogTemplateMaxBytes)) {
        if (error)
            *error = path + u": cannot be read";
        return false;
    }
    if (!ParseDialogTemplate(bytes.data(), bytes.size(), path, out, error))
        return false;
    // The header must repeat the id in the file name, which catches a template copied under a new
    // name with its old id. out still holds the other template then.
    if (out.id != id) {
        if (error)
            *error = path + u": holds template " + plat::FromUtf8(std::to_string(out.id));
        return false;
    }
    return true;
}

// A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
// height.
int32_t DialogUnitsToPixelsX(int32_t units) { return Round(units, kDialogBaseUnitX, 4); }
int32_t DialogUnitsToPixelsY(int32_t units) { return Round(units, kDialogBaseUnitY, 8); }

bool DialogUnitsFromTemplate(CHiddenDialog& dialog, const DialogTemplate& dialogTemplate) {
    // Destroys the earlier children, so a DialogItemInfo harvested from them must not use its
    // window pointer afterwards.
    dialog = CHiddenDialog{};
    dialog.clientWidth = DialogUnitsToPixelsX(dialogTemplate.cx);
    dialog.clientHeight = DialogUnitsToPixelsY(dialogTemplate.cy);
    dialog.text = dialogTemplate.caption;
    try {
        dialog.children.reserve(dialogTemplate.items.size());
        for (const DialogTemplateItem& item : dialogTemplate.items) {
            DialogChildWindow child;
            child.className = item.className;
            child.id = item.id;
            const int32_t x = DialogUnitsToPixelsX(item.x), y = DialogUnitsToPixelsY(item.y);
            // Position and size are rounded separately and then added, so controls of equal
            // template width get equal pixel widths wherever they stand.
            child.rect = plat::Rect{x, y, x + DialogUnitsToPixelsX(item.cx), y + DialogUnitsToPixelsY(item.cy)};
            child.text = item.text;
            dialog.children.push_back(std::move(child));
        }
    } catch (const std::bad_alloc&) {
        // The dialog may hold only some of its children here and must not be used.
        return false;
    }
    return true;
}

DialogItemInfo HarvestDialogChild(const DialogChildWindow& child) {
    DialogItemInfo info;
    const std::string& name = child.className;
    info.kind = name == "Static"    ? DialogItemInfo::kStatic
                : name == "Button"  ? DialogItemInfo::kButton
                : name == "Edit"    ? DialogItemInfo::kEdit
                : name == "ListBox" ? DialogItemInfo::kListBox
                                    : DialogItemInfo::kOther;
    if (name.find("trackbar") != std::string::npos)
        info.kind = DialogItemInfo::kTrackbar;
    // Moves the control down by 30 pixels, the value of CDialogSprite::kControlOffset; the two
    // have to agree.
    info.rect = plat::Rect{child.rect.left, child.rect.top + 30, child.rect.right, child.rect.bottom + 30};
    plat::StrCopy(info.text, kDialogTextUnits, child.text);
    // Points at the caller's child without owning it, so it is valid only while that child stays
    // in place.
    info.window = &child;
    info.controlId = child.id;
    const size_t length = plat::StrLen(info.text);
    // A leading # marks a subtype: "#1abc" gives the character code of 1 as subtype and "abc" as
    // text. "#1" alone is too short and stays as it is.
    if (info.text[0] == u'#' && length > 2) {
        // A marked text this long has its end overwritten with two dots.
        if (length >= kDialogTextUnits - 2) {
            info.text[kDialogTextUnits - 3] = u'.';
            info.text[kDialogTextUnits - 2] = u'.';
            info.text[kDialogTextUnits - 1] = 0;
        }
        info.subtype = uint8_t(info.text[1]);
        // The length is taken again because the dots may have changed it. Length minus one covers
        // the rest and its closing zero: for "#1abc", 5 - 1 = 4 units. The ranges overlap, hence
        // memmove.
        std::memmove(info.text, info.text + 2, (plat::StrLen(info.text) - 1) * sizeof(char16_t));
    }
    return info;
}
