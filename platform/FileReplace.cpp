#include "platform/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/Path.h"
#include "platform/StagingRecord.h"
#include "platform/Thread.h"

namespace plat {

namespace {

constexpr char16_t kStagingPrefix[] = u".orbisca-save-";
constexpr size_t kStagingPrefixLength = std::size(kStagingPrefix) - 1;
constexpr size_t kStagingRandomChars = 10;  // as MakeUniqueName makes them
// A write in place goes a block at a time: each is a point where it may fail.
constexpr uint64_t kInPlaceBlock = uint64_t(64) << 10;
// Another program's lock on the target (a backup or sync tool's) is waited
// for this long at most: the save holds the window's thread meanwhile.
constexpr uint64_t kLockWaitMs = 2000;

std::atomic<ReplaceHook> g_replaceHook{nullptr};

int AtPoint(ReplaceStep step, const std::string& target) {
    const ReplaceHook hook = g_replaceHook.load();
    return hook ? hook(step, target) : 0;
}

int OpenAtRetrying(int folderFd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folderFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool Synced(int fd) { return ::fsync(fd) == 0; }

bool Truncated(int fd, uint64_t length) {
    int r;
    do {
        r = ::ftruncate(fd, off_t(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool ReadExactly(int fd, uint8_t* bytes, size_t count, uint64_t at) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, bytes, count, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

// Takes the exclusive lock of `fd`, waiting for another holder a short while
// only; false, errno EBUSY, when it keeps it. A file system that has no locks
// is written unlocked, as the program's saves are the only ones that lock.
bool LockWithin(int fd, const std::string& path) {
    const uint64_t start = TickCount64();
    uint32_t pause = 2;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return true;
        if (AtPoint(ReplaceStep::kLockHeld, path) != 0 || TickCount64() - start >= kLockWaitMs)
            return errno = EBUSY, false;
        SleepMs(pause);
        pause = std::min<uint32_t>(pause * 2, 100);
    }
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder open as `folderFd` is still the object open as `fd`.
bool StillNamed(int folderFd, const char* name, int fd) {
    struct stat opened, byName;
    return ::fstat(fd, &opened) == 0 && ::fstatat(folderFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameInode(opened, byName);
}

// ---------------------------------------------------------------- the record

// Writes the record's head and name, and waits for the disk.
bool WriteRecord(int fd, const StagingRecord& record) {
    const std::string bytes = StagingRecordBytes(record);
    ssize_t n;
    do {
        n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(bytes.size()))
        return n >= 0 ? (errno = EIO, false) : false;
    return Synced(fd);
}

bool ReadRecord(int fd, StagingRecord* record) {
    uint8_t bytes[sizeof(StagingRecordHead) + kStagingNameMax];
    ssize_t n;
    do {
        n = ::pread(fd, bytes, sizeof bytes, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && ParseStagingRecord(bytes, size_t(n), record);
}

// Removes from the staging folder open as `fd` (named `name` in `parentFd`)
// the files its save writes there: its file, that file's temporaries, and
// last the record; then the folder, which stays while anything else is in it.
void RemoveSaveFiles(int parentFd, const char* name, int fd, const std::string& fileName) {
    const std::u16string wide = FromNativePath(fileName);
    const int listFd = ::dup(fd);  // the listing takes its descriptor
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir) {
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view n = entry->d_name;
            if (n == fileName || IsAtomicTemporaryOf(n, wide))
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    ::unlinkat(fd, name, 0);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Whether the target of a write in place cut short holds only its old bytes
// and the new ones, each sector the one or the other (what a kill leaves, or
// a power loss that kept some of the sectors written), within the lengths
// the write goes between. Anything else was written since, by someone else.
bool OnlyOldOrNew(int target, int record, int staged, const StagingRecordHead& head) {
    constexpr size_t kSector = 512;
    struct stat st;
    if (::fstat(target, &st) != 0)
        return false;
    const uint64_t length = uint64_t(st.st_size);
    if (length < std::min(head.oldLength, head.newLength) || length > std::max(head.oldLength, head.newLength))
        return false;
    std::vector<uint8_t> now, old, fresh;
    try {
        now.resize(kInPlaceBlock);
        old.resize(kInPlaceBlock);
        fresh.resize(kInPlaceBlock);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint64_t end = std::min(length, head.oldLength);
    for (uint64_t at = 0; at < end; at += kInPlaceBlock) {
        const size_t n = size_t(std::min(kInPlaceBlock, end - at));
        const size_t freshBytes =
            staged >= 0 && at < head.newLength ? size_t(std::min<uint64_t>(n, head.newLength - at)) : 0;
        if (!ReadExactly(target, now.data(), n, at) || !ReadExactly(record, old.data(), n, kStagingKeptAt + at) ||
            !ReadExactly(staged, fresh.data(), freshBytes, at))
            return false;
        for (size_t u = 0; u < n;) {
            size_t stop = std::min(n, (u / kSector + 1) * kSector);
            if (u < freshBytes)
                stop = std::min(stop, freshBytes);
            if (std::memcmp(&now[u], &old[u], stop - u) != 0 &&
                (u >= freshBytes || std::memcmp(&now[u], &fresh[u], stop - u) != 0))
                return false;
            u = stop;
        }
    }
    return true;
}

// The old bytes kept in the record go back over the target, on the disk.
bool PutBack(int record, int target, uint64_t oldLength) {
    return CopyFileBytes(record, kStagingKeptAt, target, 0, oldLength) && Truncated(target, oldLength) &&
           Synced(target);
}

// After a write in place cut short, the old bytes go back over its target:
// the file of the record's name beside the staging folder, while it is the
// device and inode written. True when the staging folder may go: put back,
// or the target written since (by another, whose bytes stay). False when it
// cannot be done now (the target renamed, or locked by a live save, a
// failing disk): the folder stays, with the old bytes, for a later listing.
bool PutBackAfterCut(int folderFd, int stagingFd, int record, StagingRecord& r) {
    struct stat kept;
    if (::fstat(record, &kept) != 0 || uint64_t(kept.st_size) < kStagingKeptAt ||
        uint64_t(kept.st_size) - kStagingKeptAt != r.head.oldLength)
        return false;
    const int target = OpenAtRetrying(folderFd, r.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (target < 0)
        return false;
    bool done = false;
    struct stat st;
    if (::fstat(target, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == r.head.device &&
        st.st_ino == r.head.inode && ::flock(target, LOCK_EX | LOCK_NB) == 0) {
        // The new bytes are told apart only where the save's file is whole.
        int staged = OpenAtRetrying(stagingFd, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat fresh;
        if (staged >= 0 && (::fstat(staged, &fresh) != 0 || !S_ISREG(fresh.st_mode) ||
                            uint64_t(fresh.st_size) != r.head.newLength)) {
            ::close(staged);
            staged = -1;
        }
        if (!OnlyOldOrNew(target, record, staged, r.head)) {
            done = true;
        } else if (PutBack(record, target, r.head.oldLength)) {
            r.head.state = uint32_t(StagingState::kStaging);
            done = WriteRecord(record, r);
        }
        if (staged >= 0)
            ::close(staged);
    }
    ::close(target);
    return done;
}

// ---------------------------------------------------------------- attributes

// The names of a file's extended attributes; true with none on a file system
// that has none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    std::string list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        list.resize(size_t(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(size_t(got));
            break;
        }
        if (errno != ERANGE)  // grown meanwhile: ask again
            return false;
    }
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        const size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > at)
            names.push_back(list.substr(at, stop - at));
        at = stop + 1;
    }
    return true;
}

bool AttributeValue(int fd, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size_t(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// Gives `to` exactly the extended attributes of `from`, ACLs among them; an
// attribute `to` got on its own (a folder's default ACL) goes. False when one
// cannot be set or removed (only the system may, or the file system refuses).
bool CopyAttributes(int from, int to) {
    std::vector<std::string> wanted, present;
    if (!AttributeNames(from, wanted) || !AttributeNames(to, present))
        return false;
    for (const std::string& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    std::string value, current;
    for (const std::string& name : wanted) {
        if (!AttributeValue(from, name, value))
            return false;
        // One the system gave the new file already (a security label) needs no setting.
        if (AttributeValue(to, name, current) && current == value)
            continue;
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

// Gives the new file `to` the owner, group, attributes and mode of the
// target `from` (status `st`). False when it cannot take them all.
bool TakeOver(int from, const struct stat& st, int to) {
    struct stat own;
    if (::fstat(to, &own) != 0)
        return false;
    // Another owner or a group this user is not in is the system's to give.
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0)
        return false;
    if (!CopyAttributes(from, to))
        return false;
    // Last: a change of owner clears the set-id bits, and an ACL sets the group bits.
    return ::fchmod(to, st.st_mode & 07777) == 0;
}

}  // namespace

CStagingFolder::~CStagingFolder() { Remove(); }

bool CStagingFolder::Create(std::u16string_view folder, std::u16string_view name) {
    Remove();
    const std::string fileName = ToNativePath(name);
    if (fileName.empty() || fileName.size() > kStagingNameMax || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string::npos)
        return errno = EINVAL, false;
    const int parent = OpenAtRetrying(AT_FDCWD, ToNativePath(folder.empty() ? u"." : folder).c_str(),
                                      O_RDONLY | O_DIRECTORY);
    if (parent < 0)
        return false;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::u16string path = MakeUniqueName(folder, kStagingPrefix, u"");
        const std::string folderName = ToNativePath(PathFileName(path));
        // The record takes the folder's name, which the save's file must not have.
        if (folderName == fileName)
            continue;
        if (::mkdirat(parent, folderName.c_str(), 0700) != 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        const int fd = OpenAtRetrying(parent, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // A listing holds the new folder an instant at most: it is not marked yet.
        const bool locked = LockWithin(fd, ToNativePath(path)) && StillNamed(parent, folderName.c_str(), fd);
        StagingRecord record;
        record.head.state = uint32_t(StagingState::kStaging);
        record.head.process = uint64_t(::getpid());
        record.name = fileName;
        // The record reaches the disk with its name: a folder left without one stays for ever.
        const int recordFd = locked ? OpenAtRetrying(fd, folderName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)
                                    : -1;
        if (recordFd < 0 || !WriteRecord(recordFd, record) || !Synced(fd)) {
            error = errno;
            if (recordFd >= 0) {
                ::close(recordFd);
                ::unlinkat(fd, folderName.c_str(), 0);
            }
            ::close(fd);
            if (!locked)
                continue;  // the name went to another meanwhile, or stays held: another name
            ::unlinkat(parent, folderName.c_str(), AT_REMOVEDIR);
            break;
        }
        path_ = path;
        file_ = JoinPath(path, name);
        name_ = folderName;
        fileName_ = fileName;
        targetPath_ = ToNativePath(folder.empty() ? std::u16string(name) : JoinPath(folder, name));
        parent_ = parent;
        fd_ = fd;
        record_ = recordFd;
        pending_ = false;
        return true;
    }
    ::close(parent);
    errno = error;
    return false;
}

void CStagingFolder::Remove() {
    // Removed while locked, so that no listing takes it for an abandoned one.
    if (fd_ >= 0 && !pending_)
        RemoveSaveFiles(parent_, name_.c_str(), fd_, fileName_);
    for (int* fd : {&record_, &fd_, &parent_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    pending_ = false;
    path_.clear();
    file_.clear();
    name_.clear();
    fileName_.clear();
    targetPath_.clear();
}

bool CStagingFolder::Unmark() {
    StagingRecord record;
    record.head.state = uint32_t(StagingState::kStaging);
    record.head.process = uint64_t(::getpid());
    record.name = fileName_;
    return WriteRecord(record_, record);
}

// The target's bytes replaced by the file's, in place: its inode, links,
// owner and attributes stay. A write in place is not atomic, so it is made
// undoable: the old bytes are kept in the record, and the record marked,
// before the first of them changes; a failure at any point puts them back,
// and a cut leaves the mark for the next listing of the folder to put them
// back (RemoveAbandonedStaging). Going back rather than on costs the old
// bytes' room once more, but one mechanism serves the failure and the cut
// alike, a cut write ends as a cut rename does, with the photo as it was,
// and a failure says "not saved" truthfully. The bytes past the old length
// go first, so that a full disk refuses before an old byte changes.
ReplaceResult CStagingFolder::WriteInPlace(int finished, int target) {
    struct stat old, staged;
    if (::fstat(target, &old) != 0 || ::fstat(finished, &staged) != 0)
        return ReplaceResult::kFailed;
    const uint64_t oldLength = uint64_t(old.st_size), newLength = uint64_t(staged.st_size);
    // The new file and the old bytes reach the disk before the mark does.
    int cause = 0;
    if (!Synced(finished) || !CopyFileBytes(target, 0, record_, kStagingKeptAt, oldLength) ||
        !Truncated(record_, kStagingKeptAt + oldLength) || !Synced(record_) ||
        (cause = AtPoint(ReplaceStep::kInPlace, targetPath_)) != 0) {
        cause = cause ? cause : errno;
        Truncated(record_, kStagingKeptAt);
        errno = cause;
        return ReplaceResult::kFailed;
    }
    StagingRecord mark;
    mark.head.state = uint32_t(StagingState::kWritingInPlace);
    mark.head.process = uint64_t(::getpid());
    mark.head.device = uint64_t(old.st_dev);
    mark.head.inode = uint64_t(old.st_ino);
    mark.head.oldLength = oldLength;
    mark.head.newLength = newLength;
    mark.name = fileName_;
    if (!WriteRecord(record_, mark))
        return ReplaceResult::kFailed;  // nothing written yet
    bool touched = false;
    const auto copy = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += kInPlaceBlock) {
            if ((cause = AtPoint(ReplaceStep::kInPlace, targetPath_)) != 0)
                return false;
            touched = touched || at < oldLength;
            if (!CopyFileBytes(finished, at, target, at, std::min(kInPlaceBlock, to - at)))
                return false;
        }
        return true;
    };
    const bool written = copy(oldLength, newLength) && copy(0, std::min(oldLength, newLength)) &&
                         (cause = AtPoint(ReplaceStep::kInPlace, targetPath_)) == 0 &&
                         (newLength >= oldLength || Truncated(target, newLength)) && Synced(target) && Unmark();
    if (!written) {
        cause = cause ? cause : errno ? errno : EIO;
        if (!PutBackInPlace(target, oldLength, touched))
            pending_ = true;
        errno = cause;
        return ReplaceResult::kFailed;
    }
    AtPoint(ReplaceStep::kInPlace, targetPath_);
    return ReplaceResult::kReplaced;
}

bool CStagingFolder::PutBackInPlace(int target, uint64_t oldLength, bool touched) {
    if (AtPoint(ReplaceStep::kPutBack, targetPath_) != 0)
        return false;
    return (touched ? PutBack(record_, target, oldLength) : Truncated(target, oldLength) && Synced(target)) &&
           Unmark();
}

// The replacement itself, with the target open as `target` and locked.
ReplaceResult CStagingFolder::ReplaceLocked(int target, const FileIdentity* expected) {
    // Read-only first: a file made so since it was read is told as that.
    if (!MayWriteFile(FromNativePath(targetPath_)))
        return ReplaceResult::kReadOnly;
    FileIdentity now;
    if (expected && (!IdentityOfDescriptor(target, &now) || now != *expected))
        return ReplaceResult::kChanged;
    struct stat st;
    const int finished = OpenAtRetrying(fd_, fileName_.c_str(), O_RDONLY | O_NOFOLLOW);
    if (finished < 0 || ::fstat(target, &st) != 0) {
        const int cause = errno;
        if (finished >= 0)
            ::close(finished);
        errno = cause;
        return ReplaceResult::kFailed;
    }
    AtPoint(ReplaceStep::kChecked, targetPath_);
    ReplaceResult result = ReplaceResult::kReplaced;
    if (st.st_nlink > 1 || !TakeOver(target, st, finished))
        result = WriteInPlace(finished, target);
    else if (::renameat(fd_, fileName_.c_str(), parent_, fileName_.c_str()) != 0)
        result = ReplaceResult::kFailed;
    const int cause = errno;
    ::close(finished);
    errno = cause;
    return result;
}

ReplaceResult CStagingFolder::Replace(const FileIdentity* expected) {
    if (fd_ < 0)
        return errno = EBADF, ReplaceResult::kFailed;
    const char* name = fileName_.c_str();
    // A few rounds, in case other saves replace the target between its open and its lock.
    for (int round = 0; round < 8; ++round) {
        struct stat named;
        if (::fstatat(parent_, name, &named, 0) != 0) {
            if (errno != ENOENT)
                return ReplaceResult::kFailed;
            if (expected)
                return ReplaceResult::kChanged;  // removed meanwhile: it does not come back
            if (::renameat(fd_, name, parent_, name) != 0)
                return ReplaceResult::kFailed;
            Synced(parent_);
            return ReplaceResult::kReplaced;
        }
        if (!S_ISREG(named.st_mode)) {
            errno = S_ISDIR(named.st_mode) ? EISDIR : ENODEV;
            return ReplaceResult::kFailed;
        }
        // Writable where the user may write it (the file is written through
        // it in place); else readable, to hold the lock and be refused.
        int target = OpenAtRetrying(parent_, name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (target < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
            target = OpenAtRetrying(parent_, name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (target < 0) {
            if (errno == ENOENT)
                continue;
            return ReplaceResult::kFailed;
        }
        if (!LockWithin(target, targetPath_)) {
            ::close(target);
            return ReplaceResult::kBusy;
        }
        struct stat locked;
        if (::fstat(target, &locked) != 0 || ::fstatat(parent_, name, &named, 0) != 0 || !SameInode(locked, named)) {
            ::close(target);
            if (expected)
                return ReplaceResult::kChanged;
            continue;  // replaced between the open and the lock: lock the file it names now
        }
        const ReplaceResult result = ReplaceLocked(target, expected);
        const int cause = errno;
        if (result == ReplaceResult::kReplaced)
            Synced(parent_);
        ::close(target);  // the lock goes only after the rename
        errno = cause;
        return result;
    }
    errno = EAGAIN;
    return ReplaceResult::kFailed;
}

bool IsStagingFolderName(std::string_view name) {
    const std::string prefix = ToNativePath(kStagingPrefix);
    if (name.size() != kStagingPrefixLength + kStagingRandomChars || name.substr(0, prefix.size()) != prefix)
        return false;
    return std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

void RemoveAbandonedStaging(int folderFd, const char* name) {
    if (!name || !IsStagingFolderName(name))
        return;
    const int fd = OpenAtRetrying(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(folderFd, name, fd)) {
        // Only a folder a save marked, and of it only what the save wrote.
        const int record = OpenAtRetrying(fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat recordStat;
        StagingRecord r;
        if (record >= 0 && ::fstat(record, &recordStat) == 0 && S_ISREG(recordStat.st_mode) && ReadRecord(record, &r) &&
            (r.head.state != uint32_t(StagingState::kWritingInPlace) || PutBackAfterCut(folderFd, fd, record, r)))
            RemoveSaveFiles(folderFd, name, fd, r.name);
        if (record >= 0)
            ::close(record);
    }
    ::close(fd);
}

ReplaceHook SetReplaceHookForTest(ReplaceHook hook) { return g_replaceHook.exchange(hook); }

}  // namespace plat
