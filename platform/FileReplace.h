// How a finished file takes the place of the one a save replaces, keeping
// what the save did not make: the owner and group, the extended attributes
// (desktop tags and ratings, the download origin, ACLs), the hard links and
// the permissions.
//
// The new file is written by path (codecs, the metadata writer) into a
// staging folder beside the target: a hidden folder, locked while its save
// lives, so that a listing never shows the file and a save cut short (killed,
// power lost) leaves nothing that lasts: the next listing of the folder
// removes a staging folder no live save holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/File.h"

namespace plat {

// One save's staging folder. Not copied; one thread at a time.
class CStagingFolder {
public:
    CStagingFolder() = default;
    ~CStagingFolder();  // Remove()
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;

    // Makes and locks a new staging folder in `folder` (the target's, so that
    // its files reach the target by rename). False, errno set, when the
    // folder takes none.
    bool Create(std::u16string_view folder);
    // The staging folder; empty before Create and after Remove.
    const std::u16string& Path() const { return path_; }
    // Removes the folder and every file in it.
    void Remove();

private:
    std::u16string path_;
    std::string name_;  // within the parent
    int parent_ = -1;
    int fd_ = -1;       // the folder itself, locked while the save lives
};

// Whether a folder entry is a staging folder: listings leave them out.
bool IsStagingFolderName(std::string_view name);
// Removes the staging folder `name` in the folder open as `folderFd`, with
// what it holds, when no live save holds its lock (a killed one holds none)
// and it is this user's. Called by the folder listings.
void RemoveAbandonedStaging(int folderFd, const char* name);

// How a finished file took the place of another.
enum class ReplaceResult {
    kReplaced,
    kFailed,    // nothing replaced; errno holds the cause
    kChanged,   // nothing replaced: `target` no longer names the expected file
    kReadOnly,  // nothing replaced: the target may not be written (MayWriteFile)
};

// Puts the finished file `from` (in the target's file system, its data on
// the disk) in the place of `target`; with `expected`, only while `target`
// is still that file, unchanged. The check and the replacement hold a lock
// on the target, so that of several of this program's saves over one file
// read by each, one replaces it and the others are told it changed (other
// programs do not take the lock).
//
// The target keeps its owner, group, extended attributes and mode (set-id
// bits only while the owner stays): `from` takes them and is renamed over
// the target. Where it cannot take them (another user's file, a group this
// user is not in, an attribute only the system may set), or the target has
// other hard links, the target's bytes are replaced in place instead, once
// there is room for them: its inode, and so all of it, stays. A new target
// gets `from` as it is. The change reaches the disk with its folder; `from`
// stays on any failure.
ReplaceResult ReplaceWithFile(std::u16string_view from, std::u16string_view target,
                              const FileIdentity* expected = nullptr);

// Test seam: called with the target once it is locked and checked, just
// before it is replaced. The previous hook.
using ReplaceHook = void (*)(const std::string& nativeTarget);
ReplaceHook SetReplaceHookForTest(ReplaceHook hook);

}  // namespace plat
