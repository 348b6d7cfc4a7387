#include "ui/Clipboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ByteOrder.h"
#include "platform/Clipboard.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"

size_t GetClipboardSize(uint32_t format) {
    return plat::IsClipboardFormatAvailable(format) ? plat::GetClipboardDataSize(format) : 0;
}

bool ReadClipboard(uint32_t format, std::vector<uint8_t>& out) { return plat::GetClipboardData(format, out); }

uint32_t DropEffectFormat() { return plat::RegisterClipboardFormat(u"Preferred DropEffect"); }

// ------------------------------------------------------------------ the block

namespace {

bool AcceptableName(const std::u16string& name) {
    if (name.empty() || name[0] != u'/')
        return false;
    for (char16_t c : name)
        if (c < 32)
            return false;
    const std::u16string_view last = plat::PathFileName(name);
    return !last.empty() && last != u"." && last != u"..";
}

}  // namespace

std::vector<uint8_t> BuildFileListBlock(const char16_t* list, size_t length) {
    std::vector<uint8_t> out(kFileListHeaderBytes + 2 * length + 8, 0);
    plat::PutLE32(out.data(), uint32_t(kFileListHeaderBytes));
    plat::PutLE32(out.data() + 16, 2);
    for (size_t i = 0; i < length; ++i) {
        out[kFileListHeaderBytes + 2 * i] = uint8_t(list[i] & 0xFF);
        out[kFileListHeaderBytes + 2 * i + 1] = uint8_t(list[i] >> 8);
    }
    return out;
}

bool ParseFileListBlock(const uint8_t* data, size_t size, std::vector<std::u16string>& names) {
    names.clear();
    if (!data || size < kFileListHeaderBytes)
        return false;
    const uint64_t offset = plat::GetLE32(data);
    const bool wide = plat::GetLE32(data + 16) != 0;
    if (offset < kFileListHeaderBytes || offset >= size)
        return false;
    const size_t unit = wide ? 2 : 1;
    std::vector<std::u16string> found;
    std::u16string wideName;
    std::string narrowName;
    bool ended = false;
    for (size_t at = size_t(offset); at + unit <= size; at += unit) {
        const uint32_t c = wide ? uint32_t(data[at] | (data[at + 1] << 8)) : data[at];
        if (c != 0) {
            if (wide)
                wideName.push_back(char16_t(c));
            else
                narrowName.push_back(char(c));
            continue;
        }
        std::u16string name = wide ? wideName : plat::FromUtf8(narrowName);
        if (name.empty()) {
            ended = true;
            break;
        }
        if (!AcceptableName(name))
            return false;
        found.push_back(std::move(name));
        wideName.clear();
        narrowName.clear();
    }
    if (!ended || found.empty())
        return false;
    names = std::move(found);
    return true;
}

bool CopyFilesToClipboard(const char16_t* list, size_t length, bool copy) {
    if (!list || length == 0)
        return false;
    const std::vector<uint8_t> block = BuildFileListBlock(list, length);
    uint8_t effect[4] = {};
    plat::PutLE32(effect, copy ? kDropEffectCopy : kDropEffectMove);
    plat::EmptyClipboard();
    return plat::SetClipboardData(plat::CF_HDROP, block.data(), block.size()) &&
           plat::SetClipboardData(DropEffectFormat(), effect, sizeof effect);
}

// ------------------------------------------------------------------ paste

namespace {

// Copies one regular file to a name that must not exist yet; on failure the
// partial copy is removed and the source is untouched.
bool CopyFileNoReplace(const std::string& from, const std::string& to, const struct stat& info) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[1 << 20]);
    bool ok = buffer != nullptr;
    while (ok) {
        const ssize_t n = ::read(in, buffer.get(), 1 << 20);
        if (n == 0)
            break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w > 0)
                done += w;
            else
                ok = w < 0 && errno == EINTR;
        }
    }
    ok = ok && ::fsync(out) == 0;
    if (ok) {
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

bool RemoveTree(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(path.c_str()) == 0;
    bool ok = true;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ok = RemoveTree(path + "/" + name) && ok;
        }
        ::closedir(dir);
    } else {
        ok = false;
    }
    return ::rmdir(path.c_str()) == 0 && ok;
}

// Copies a file, link or folder tree to a name that must not exist yet; on
// failure whatever was made is removed again.
bool CopyTreeNoReplace(const std::string& from, const std::string& to) {
    struct stat info;
    if (::lstat(from.c_str(), &info) != 0)
        return false;
    if (S_ISREG(info.st_mode))
        return CopyFileNoReplace(from, to, info);
    if (S_ISLNK(info.st_mode)) {
        std::string target(size_t(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size())
            return false;
        target.resize(size_t(n));
        return ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (!S_ISDIR(info.st_mode) || ::mkdir(to.c_str(), (info.st_mode & 07777) | 0700) != 0)
        return false;
    bool ok = true;
    if (DIR* dir = ::opendir(from.c_str())) {
        while (ok) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ok = CopyTreeNoReplace(from + "/" + name, to + "/" + name);
        }
        ::closedir(dir);
    } else {
        ok = false;
    }
    if (ok)
        ::chmod(to.c_str(), info.st_mode & 07777);
    else
        RemoveTree(to);
    return ok;
}

bool PathExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Renames without replacing; across file systems copies, then deletes the
// source only once the copy is complete.
bool MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace flag: look first.
        if (PathExists(to))
            return false;
        if (::rename(from.c_str(), to.c_str()) == 0)
            return true;
        error = errno;
    }
    if (error != EXDEV)
        return false;
    if (!CopyTreeNoReplace(from, to))
        return false;
    RemoveTree(from);  // a source that cannot be removed fully stays beside its copy
    return true;
}

// "name.ext" -> "name (2).ext", "name (3).ext", ... the first that is free.
std::u16string FreeName(std::u16string_view folder, std::u16string_view name) {
    const std::u16string_view ext = plat::PathExtension(name);
    const std::u16string_view stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    for (int n = 2; n < 10000; ++n) {
        std::u16string candidate = plat::Format(u"%s (%d)", stem, n);
        if (!ext.empty())
            candidate += u"." + std::u16string(ext);
        if (!PathExists(plat::ToNativePath(plat::JoinPath(folder, candidate))))
            return candidate;
    }
    return {};
}

void ReportFailure(std::u16string_view name) {
    const std::u16string text = FormatText(u"pasteFailed", u"\"%s\" could not be pasted. The original is unchanged.",
                                           std::u16string(name));
    ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
}

}  // namespace

bool PasteFilesFromClipboard(std::u16string_view destination) {
    std::vector<uint8_t> block;
    if (!plat::IsClipboardFormatAvailable(plat::CF_HDROP) || !ReadClipboard(plat::CF_HDROP, block))
        return false;
    std::vector<std::u16string> names;
    if (!ParseFileListBlock(block.data(), block.size(), names)) {
        const std::u16string text =
            FormatText(u"pasteBadList", u"The list of files on the clipboard cannot be read. Nothing was pasted.");
        ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
        return false;
    }
    bool move = false;
    std::vector<uint8_t> effect;
    if (ReadClipboard(DropEffectFormat(), effect) && effect.size() >= 4)
        move = plat::GetLE32(effect.data()) == kDropEffectMove;

    struct stat folderInfo;
    const std::string folder = plat::ToNativePath(destination);
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
        ReportFailure(destination);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::u16string& source = names[i];
        std::u16string name(plat::PathFileName(source));
        std::u16string target = plat::JoinPath(destination, name);
        const std::string from = plat::ToNativePath(source);
        if (move && target == source)
            continue;  // a cut pasted where it already is
        if (target.compare(0, source.size() + 1, source + u"/") == 0) {
            ReportFailure(source);  // a folder into itself
            ok = false;
            continue;
        }
        if (PathExists(plat::ToNativePath(target))) {
            const std::u16string question = FormatText(
                u"pasteExists",
                u"\"%s\" is already in this folder.\nYes: keep both (the pasted one gets a new name). No: skip it. "
                u"Cancel: stop pasting.",
                name);
            const int32_t answer = ShowMessageBox(question.c_str(), MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL);
            if (answer == MB_RESULT_NO)
                continue;
            if (answer != MB_RESULT_YES)
                break;
            name = FreeName(destination, name);
            if (name.empty()) {
                ReportFailure(source);
                ok = false;
                break;
            }
            target = plat::JoinPath(destination, name);
        }
        const std::string to = plat::ToNativePath(target);
        if (!(move ? MoveNoReplace(from, to) : CopyTreeNoReplace(from, to))) {
            ReportFailure(source);
            ok = false;
        }
    }
    plat::EmptyClipboard();
    return ok;
}
