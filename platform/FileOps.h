// File work of the album and the clipboard: copies and moves that never
// replace a file unasked, renames that never replace, deletion, the
// desktop's trash, and what kind of storage a path lies on.
//
// Every operation either completes or leaves things as they were: a failed
// copy removes its partial target, a failed move keeps its source, and a
// source is only deleted once its copy is complete. Any thread; the hooks
// run on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// True when something (a file, folder or link, even a dangling one) has the name.
bool PathEntryExists(std::u16string_view path);
bool IsFolderPath(std::u16string_view path);  // a folder, links followed

// Copies a file, link or folder tree to a name that must not exist yet.
bool CopyTreeNoReplace(std::u16string_view from, std::u16string_view to);
// Renames within one file system and never replaces: an existing target
// fails (EEXIST). Where the file system refuses the no-replace flag the
// target is looked for first. A change of letter case only is done, also on
// a file system that ignores case.
bool RenameNoReplace(std::u16string_view from, std::u16string_view to);
// RenameNoReplace, or across file systems a copy and then the source's removal.
bool MoveNoReplace(std::u16string_view from, std::u16string_view to);
// Deletes a file, link or folder tree for good. False when nothing has the
// name: a path that is gone was not deleted by us. What goes meanwhile
// (another program emptying the same folder) counts as deleted; the delete
// goes on over the rest of the tree after a failure. On failure errno is the
// first failure's cause.
bool RemoveTree(std::u16string_view path);
// Tests: runs after RemoveTree listed a folder and before it removes what it
// listed, with the folder's native path; empty ends it.
void SetRemovalListedHookForTest(std::function<void(const std::string& folder)> hook);
// Moves a file or folder to the desktop's trash (freedesktop trash through
// GIO: the item and its .trashinfo under $XDG_DATA_HOME/Trash, or the trash
// of the item's own volume). False when there is no usable trash (errno
// ENOTSUP) or the move failed (errno its cause).
bool MoveToTrash(std::u16string_view path);

// A new name for a file or folder: not empty, not "." or "..", no "/" and no NUL.
bool IsAcceptableNewName(std::u16string_view name);
// "name.ext" -> "name (2).ext", "name (3).ext", ...: the first free one in
// the folder; empty when none is free.
std::u16string FreeNameIn(std::u16string_view folder, std::u16string_view name);

// What to do with a source whose name is already in the destination.
enum class FileConflict { kReplace, kSkip, kKeepBoth, kStop };

struct FileTransferHooks {
    // Asked per existing target (the source's path); null skips every one.
    std::function<FileConflict(const std::u16string& source)> conflict;
    // The percentage done after each source: (i x 100 + 100) / n.
    std::function<void(int32_t percent)> progress;
    // A source that failed; the rest go on.
    std::function<void(const std::u16string& source)> failed;
};

struct FileTransferResult {
    int32_t done = 0;     // sources copied or moved
    int32_t skipped = 0;  // left alone: asked, or already where they would go
    int32_t failed = 0;
    bool stopped = false;
};

// Copies or moves every source (file or folder) into the folder, keeping its
// name. A folder is never put into itself. Replacing writes the new content
// under a temporary name first and only then takes the old one's place.
FileTransferResult TransferFiles(const std::vector<std::u16string>& sources, std::u16string_view folder,
                                 bool move, const FileTransferHooks& hooks);

// The storage a path lies on, from the mount table: removable (ejectable
// device, or mounted under /media or /run/media), network, optical, or fixed.
enum class MountKind { kFixed, kRemovable, kNetwork, kOptical };
MountKind MountKindOf(std::u16string_view path);
// The rule behind MountKindOf for one mount entry.
MountKind ClassifyMount(std::string_view fsType, std::string_view mountDir, std::string_view device,
                        bool deviceRemovable);
// Reads the mount table from this file (the /proc/self/mounts format)
// instead; empty returns to the system's. Tests describe their folders so.
void SetMountTableForTest(const std::string& path);

}  // namespace plat
