/*
 * Moves file lists between the program and the platform clipboard, and offers small helpers for
 * one format's size and bytes. Copying turns a zero-separated list into a CF_HDROP block and sets
 * a drop effect beside it. Pasting reads both back, checks the block name by name, and hands the
 * names to plat::TransferFiles with hooks that ask about conflicts and report failures. The drop
 * effect decides between copying and moving, so the two formats are set together after the
 * clipboard is emptied.
 */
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
#include "platform/FileOps.h"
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

// A name has to start with a slash and hold no unit below 32. The last part is checked too, so
// "/home/a.txt" passes while "a.txt" and "/home/.." do not.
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
    // The list "/a" with its two terminators is 4 units, so its block has 20 + 8 + 8 = 36 bytes.
    std::vector<uint8_t> out(kFileListHeaderBytes + 2 * length + 8, 0);
    plat::PutLE32(out.data(), uint32_t(kFileListHeaderBytes));
    plat::PutLE32(out.data() + 16, 2);
    for (size_t i = 0; i < length; ++i) {
        // Low byte first, whatever the machine's own byte order: u'/' (0x2F) becomes 2F 00.
        out[kFileListHeaderBytes + 2 * i] = uint8_t(list[i] & 0xFF);
        out[kFileListHeaderBytes + 2 * i + 1] = uint8_t(list[i] >> 8);
    }
    return out;
}

// The names are emptied at the start and filled at full success, so a bad name late in the list
// leaves the caller with none of the earlier ones.
bool ParseFileListBlock(const uint8_t* data, size_t size, std::vector<std::u16string>& names) {
    names.clear();
    if (!data || size < kFileListHeaderBytes)
        return false;
    const uint64_t offset = plat::GetLE32(data);
    const bool wide = plat::GetLE32(data + 16) != 0;
    // An offset equal to the size would leave no room for a unit, and one below 20 would read
    // header fields as names.
    if (offset < kFileListHeaderBytes || offset >= size)
        return false;
    const size_t unit = wide ? 2 : 1;
    std::vector<std::u16string> found;
    std::u16string wideName;
    std::string narrowName;
    bool ended = false;
    // The bound covers a whole unit, so an odd byte left at the end of a UTF-16 list is not read.
    for (size_t at = size_t(offset); at + unit <= size; at += unit) {
        const uint32_t c = wide ? uint32_t(data[at] | (data[at + 1] << 8)) : data[at];
        if (c != 0) {
            if (wide)
                wideName.push_back(char16_t(c));
            else
                narrowName.push_back(char(c));
            continue;
        }
        std::u16string name = wide ? wideName : plat::FromNativePath(narrowName);
        // A 0 unit straight after another, or at the very start, ends the list; what follows it,
        // such as padding, is not looked at.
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
    // Running out of bytes before that closing 0 is refused, even when the names so far were good.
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
    // The old formats go first, or an earlier picture or drop effect could stay beside the new
    // list.
    plat::EmptyClipboard();
    return plat::SetClipboardData(plat::CF_HDROP, block.data(), block.size()) &&
           plat::SetClipboardData(DropEffectFormat(), effect, sizeof effect);
}

// ------------------------------------------------------------------ paste

namespace {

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
    // No effect, or one shorter than 4 bytes, leaves this a copy, the choice that keeps the
    // sources.
    if (ReadClipboard(DropEffectFormat(), effect) && effect.size() >= 4)
        move = plat::GetLE32(effect.data()) == kDropEffectMove;

    // Returning here leaves the clipboard filled, so the same list can still be pasted into
    // another folder.
    if (!plat::IsFolderPath(destination)) {
        ReportFailure(destination);
        return false;
    }
    plat::FileTransferHooks hooks;
    hooks.conflict = [](const std::u16string& source) {
        const std::u16string question = FormatText(
            u"pasteExists",
            u"\"%s\" is already in this folder.\nYes: keep both (the pasted one gets a new name). No: skip it. "
            u"Cancel: stop pasting.",
            std::u16string(plat::PathFileName(source)));
        const int32_t answer = ShowMessageBox(question.c_str(), MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL);
        // An answer other than Yes or No stops the transfer.
        return answer == MB_RESULT_YES  ? plat::FileConflict::kKeepBoth
               : answer == MB_RESULT_NO ? plat::FileConflict::kSkip
                                        : plat::FileConflict::kStop;
    };
    hooks.failed = [](const std::u16string& source) { ReportFailure(source); };
    const bool ok = plat::TransferFiles(names, destination, move, hooks).failed == 0;
    // Emptied whether or not a file failed; the result was taken before.
    plat::EmptyClipboard();
    return ok;
}
