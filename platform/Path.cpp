/*
 * Takes paths apart and joins them as plain text, and converts them to and from the system's
 * bytes; the file system is not consulted. The functions that return a view give a slice of their
 * argument, so the text behind it must outlive the result. PathExtension decides what counts as an
 * extension, and PathWithoutExtension and PathTitle follow it.
 */
#include "platform/Path.h"

#include "platform/Text.h"

namespace plat {

std::u16string JoinPath(std::u16string_view a, std::u16string_view b) {
    if (a.empty())
        return std::u16string(b);
    if (b.empty())
        return std::u16string(a);
    // Slashes at the seam are trimmed on both sides and one is put back: "a//" and "//b" give
    // "a/b". For "/" and "b", aEnd falls to 0 and the added slash restores the root.
    size_t aEnd = a.size();
    while (aEnd > 0 && a[aEnd - 1] == u'/')
        --aEnd;
    size_t bStart = 0;
    while (bStart < b.size() && b[bStart] == u'/')
        ++bStart;
    std::u16string out(a.substr(0, aEnd));
    out += u'/';
    out += b.substr(bStart);
    return out;
}

std::u16string_view PathFileName(std::u16string_view path) {
    size_t slash = path.rfind(u'/');
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string_view PathDirectory(std::u16string_view path) {
    size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos)
        return {};
    if (slash == 0)
        return path.substr(0, 1);
    return path.substr(0, slash);
}

std::u16string_view PathExtension(std::u16string_view path) {
    std::u16string_view name = PathFileName(path);
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::u16string_view PathWithoutExtension(std::u16string_view path) {
    const std::u16string_view ext = PathExtension(path);
    // The extra 1 is the dot. A name ending in a dot, such as "a.", has an empty extension and so
    // keeps its dot.
    return ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
}

std::u16string_view PathTitle(std::u16string_view path) { return PathWithoutExtension(PathFileName(path)); }

// File names on Linux are bytes. Bytes that are not UTF-8 travel as the lone
// low surrogates U+DC80..U+DCFF, so that any name read from a folder opens again.
std::string ToNativePath(std::u16string_view path) {
    std::string out;
    size_t start = 0;
    // Runs one step past the end so that the last stretch is flushed too.
    for (size_t i = 0; i <= path.size(); ++i) {
        // A low surrogate after a high one is half of an ordinary character, not an escaped byte:
        // U+1F480 is D83D DC80, and its second half must stay with the first.
        bool escaped = i < path.size() && path[i] >= 0xDC80 && path[i] <= 0xDCFF &&
                       !(i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF);
        if (i == path.size() || escaped) {
            out += ToUtf8(path.substr(start, i - start));
            if (escaped)
                out += char(path[i] - 0xDC00);
            start = i + 1;
        }
    }
    return out;
}

std::u16string FromNativePath(std::string_view path) {
    std::u16string out;
    size_t i = 0;
    while (i < path.size()) {
        // The longest well-formed stretch converts as UTF-8; the bytes between are escaped.
        size_t j = i;
        while (j < path.size()) {
            unsigned char b = static_cast<unsigned char>(path[j]);
            size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                       : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
            if (len == 0 || j + len > path.size())
                break;
            // U+FFFD in the result marks a malformed sequence, unless the bytes are that
            // character's own encoding, which must pass as text.
            std::u16string probe = FromUtf8(path.substr(j, len));
            if (probe.find(u'\xFFFD') != std::u16string::npos &&
                path.substr(j, len) != std::string_view("\xEF\xBF\xBD"))
                break;
            j += len;
        }
        out += FromUtf8(path.substr(i, j - i));
        if (j < path.size()) {
            // One byte is escaped per round, so the loop moves on even when no stretch converted.
            // For "a", 0xFF, "b" the result is "a", U+DCFF, "b".
            out += char16_t(0xDC00 + static_cast<unsigned char>(path[j]));
            ++j;
        }
        i = j;
    }
    return out;
}

std::vector<std::u16string> ArgumentsFromNative(int argc, const char* const* argv) {
    std::vector<std::u16string> out;
    for (int i = 1; i < argc && argv[i]; ++i)
        out.push_back(FromNativePath(argv[i]));
    return out;
}

}  // namespace plat
