// How a finished file takes the place of the one a save replaces, keeping
// what the save did not make: the owner and group, the extended attributes
// (desktop tags and ratings, the download origin, ACLs), the hard links and
// the permissions.
//
// The new file is written by path (codecs, the metadata writer) into a
// staging folder beside the target: a hidden folder, locked while its save
// lives and marked as a save's by its record (platform/StagingRecord.h), so
// that a listing never shows the file and a save cut short (killed, power
// lost) leaves nothing that lasts: the next listing of the folder removes the
// files a save wrote in a staging folder no live save holds, and the journal
// of a write in place (platform/InPlaceJournal.h) puts its target's old bytes
// back. A folder of that name that no save marked is left as it is.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/Descriptor.h"
#include "platform/File.h"

namespace plat {

// How a finished file took the place of another.
enum class ReplaceResult {
    kReplaced,
    kFailed,    // nothing replaced; errno holds the cause
    kChanged,   // nothing replaced: the target no longer names the expected file
    kReadOnly,  // nothing replaced: the target may not be written (MayWriteFile)
    kBusy,      // nothing replaced: another program kept the target locked
    kPutBack,   // nothing replaced: the target is as a put back of a save cut short
                // left it since it was read (what was read was not the photo)
    kListUnwritable,  // nothing replaced: the write in place the target needs could not be
                      // noted in the user's list of open writes; errno holds the data folder's cause
};

// One save's staging folder. Not copied; one thread at a time.
class CStagingFolder {
public:
    CStagingFolder() = default;
    ~CStagingFolder();  // Remove()
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;

    // Makes, locks and marks a new staging folder in `folder` (the target's,
    // so that its file reaches the target by rename) for a save of the file
    // `name` there. False, errno set, when the folder takes none (a full disk).
    bool Create(std::u16string_view folder, std::u16string_view name);
    // The staging folder; empty before Create and after Remove.
    const std::u16string& Path() const { return path_; }
    // Where the save writes its file: in the folder, under the target's name.
    const std::u16string& File() const { return file_; }

    // Puts the finished File() (its data on the disk) in the place of the
    // target, the file `name` beside the folder; with `expected`, only while
    // the target is still that file, unchanged (kPutBack where the change
    // since was this program's put back, kChanged for any other). The check
    // and the replacement hold a lock on the target, so that of several of
    // this program's saves over one file read by each, one replaces it and
    // the others are told it changed; a lock another program holds (flock,
    // fcntl or lockf) is waited for two seconds at most, then the save fails
    // with EBUSY. A write in place of the target cut short earlier is settled
    // first (its old bytes put back), so that its recovery never undoes this
    // save; a data folder that cannot note a write in place refuses it
    // (kListUnwritable) before the target changes.
    //
    // The target keeps its owner, group, extended attributes and mode (set-id
    // bits only while the owner stays): the file takes them and is renamed
    // over the target. Where it cannot take them (another user's file, a
    // group this user is not in, an attribute only the system may set), or
    // the target has other hard links, the target's bytes are replaced in
    // place instead: its inode, and so all of it, stays. That write keeps the
    // old bytes first, so that a failure at any point puts them back and says
    // so, and a cut leaves them for the recovery to put back: every name of
    // the target holds the old file or the new one, whole. A new target
    // gets the file as it is. The change reaches the disk with its folder; the
    // file stays on any failure.
    ReplaceResult Replace(const FileIdentity* expected = nullptr);

    // Removes the files the save wrote in the folder, then the folder. A
    // write in place whose old bytes could not be put back is left to the
    // recovery, which puts them back.
    void Remove();

private:
    ReplaceResult ReplaceLocked(int target, const FileIdentity* expected);

    std::u16string path_;
    std::u16string file_;
    std::string name_;        // the folder's, within the parent, and its record's within it
    std::string fileName_;    // the save's file's, and its target's within the parent
    std::string targetPath_;  // the target's, for the test seam
    CDescriptor parent_;
    CDescriptor fd_;          // the folder itself, locked while the save lives
    CDescriptor record_;
    bool pending_ = false;    // a write in place not put back: the recovery does it
};

// Before a save reads the file it will replace (an edit of a photo's own
// metadata, a turn): waits for the file's lock as Replace does (another
// instance of the program holds it while it puts the photo back) and
// settles a write in place of it cut short, so that what is read is a whole
// photo. False, errno set (EBUSY: still locked after the wait); true for a
// path that names no regular file (the read says why).
bool SettleBeforeRead(std::u16string_view path);

// Whether a folder entry is named as a staging folder: listings leave them
// out, and hand them to the recovery (platform/InPlaceJournal.h).
bool IsStagingFolderName(std::string_view name);

// Test seam: the points of a replacement, each with the path of the file or
// folder it concerns.
enum class ReplaceStep {
    kChecked,   // the target locked and checked, just before it is replaced
    kLockHeld,  // another holds a lock waited for (the target's, or a staging folder's the
                // recovery takes); nonzero ends the wait at once
    kInPlace,   // a write in place: before its mark, before each block, before
                // its end and after its unmark; nonzero fails it there with that errno
    kPutBack,   // a failed write in place before its old bytes are put back;
                // nonzero fails that too
};
using ReplaceHook = int (*)(ReplaceStep step, const std::string& nativeTarget);
// The previous hook.
ReplaceHook SetReplaceHookForTest(ReplaceHook hook);

// ---- shared with the journal of a write in place

// openat, again while a signal interrupts it, never inherited by a child.
int OpenAtRetrying(int folderFd, const char* name, int flags, mode_t mode = 0);
// Whether what was written to `fd` reached the disk (fsync).
bool Synced(int fd);
// The test seam's answer at `step`; 0 without a hook.
int AtReplaceStep(ReplaceStep step, const std::string& nativeTarget);
// Takes the exclusive lock of `fd` (flock; with `posix` a whole-file lock of
// the kind fcntl and lockf take as well, which other programs hold), waiting
// for another holder two seconds at most (kLockHeld ends the wait early):
// false, errno EBUSY, when it keeps it. A file system without such locks
// counts as locked.
bool LockWithin(int fd, const std::string& path, bool posix);
// The same without waiting: false, errno EBUSY, when another holds either.
bool LockNow(int fd, bool posix);
// Removes from the staging folder open as `fd` (named `name` in `parentFd`)
// the files its save writes there: its file `fileName`, that file's
// temporaries, and last the record; then the folder, which stays while
// anything else is in it.
void RemoveStagingFiles(int parentFd, const char* name, int fd, const std::string& fileName);
// Whether `name` in the folder open as `folderFd` is still the object open as `fd`.
bool StillNamed(int folderFd, const char* name, int fd);

}  // namespace plat
