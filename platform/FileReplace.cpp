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

#include "platform/Descriptor.h"
#include "platform/InPlaceJournal.h"
#include "platform/Path.h"
#include "platform/StagingRecord.h"
#include "platform/Thread.h"

namespace plat {

namespace {

constexpr char16_t kStagingPrefix[] = u".orbisca-save-";
constexpr size_t kStagingPrefixLength = std::size(kStagingPrefix) - 1;
constexpr size_t kStagingRandomChars = 10;  // as MakeUniqueName makes them
// Another program's lock on the target (a backup or sync tool's) is waited
// for this long at most: the save holds the window's thread meanwhile.
constexpr uint64_t kLockWaitMs = 2000;

std::atomic<ReplaceHook> g_replaceHook{nullptr};

// A whole-file lock of the kind fcntl and lockf take, held by this open
// file (so that it conflicts with another program's, never with a lock of
// this process's other files). A file open for reading only can take no
// write lock: there a holder is looked for. 1 taken (or none to take), 0
// held by another, -1 failed.
int TakePosixLock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 1;
    if (errno == EAGAIN || errno == EACCES)
        return 0;
    if (errno == EBADF) {
        lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
            return -1;
        return lock.l_type == F_UNLCK ? 1 : 0;
    }
    // A file system without these locks has no holder to wait for.
    return errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP ? 1 : -1;
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

int OpenAtRetrying(int folderFd, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(folderFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool Synced(int fd) { return ::fsync(fd) == 0; }

int AtReplaceStep(ReplaceStep step, const std::string& nativeTarget) {
    const ReplaceHook hook = g_replaceHook.load();
    return hook ? hook(step, nativeTarget) : 0;
}

bool LockNow(int fd, bool posix) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    // A file system that has no locks is written unlocked, as the program's
    // saves are the only ones that lock.
    if (r != 0 && errno == EWOULDBLOCK)
        return errno = EBUSY, false;
    if (!posix)
        return true;
    const int taken = TakePosixLock(fd);
    return taken == 1 || (errno = taken == 0 ? EBUSY : errno, false);
}

bool LockWithin(int fd, const std::string& path, bool posix) {
    const uint64_t start = TickCount64();
    uint32_t pause = 2;
    for (;;) {
        if (LockNow(fd, posix))
            return true;
        if (errno != EBUSY)
            return false;
        if (AtReplaceStep(ReplaceStep::kLockHeld, path) != 0 || TickCount64() - start >= kLockWaitMs)
            return errno = EBUSY, false;
        SleepMs(pause);
        pause = std::min<uint32_t>(pause * 2, 100);
    }
}

bool StillNamed(int folderFd, const char* name, int fd) {
    struct stat opened, byName;
    return ::fstat(fd, &opened) == 0 && ::fstatat(folderFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameInode(opened, byName);
}

void RemoveStagingFiles(int parentFd, const char* name, int fd, const std::string& fileName) {
    const std::u16string wide = FromNativePath(fileName);
    CDescriptor listing(::dup(fd));  // the listing takes its descriptor
    if (DIR* dir = listing.IsOpen() ? ::fdopendir(listing.Get()) : nullptr) {
        listing.Release();
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view n = entry->d_name;
            if (n == fileName || IsAtomicTemporaryOf(n, wide))
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::unlinkat(fd, name, 0);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

CStagingFolder::~CStagingFolder() { Remove(); }

bool CStagingFolder::Create(std::u16string_view folder, std::u16string_view name) {
    Remove();
    const std::string fileName = ToNativePath(name);
    if (fileName.empty() || fileName.size() > kStagingNameMax || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string::npos)
        return errno = EINVAL, false;
    CDescriptor parent(OpenAtRetrying(AT_FDCWD, ToNativePath(folder.empty() ? u"." : folder).c_str(),
                                      O_RDONLY | O_DIRECTORY));
    if (!parent.IsOpen())
        return false;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::u16string path = MakeUniqueName(folder, kStagingPrefix, u"");
        const std::string folderName = ToNativePath(PathFileName(path));
        // The record takes the folder's name, which the save's file must not have.
        if (folderName == fileName)
            continue;
        if (::mkdirat(parent.Get(), folderName.c_str(), 0700) != 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        CDescriptor fd(OpenAtRetrying(parent.Get(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!fd.IsOpen()) {
            error = errno;
            continue;
        }
        // A listing holds the new folder an instant at most: it is not marked yet.
        const bool locked = LockWithin(fd.Get(), ToNativePath(path), false) &&
                            StillNamed(parent.Get(), folderName.c_str(), fd.Get());
        StagingRecord record;
        record.head.state = uint32_t(StagingState::kStaging);
        record.head.process = uint64_t(::getpid());
        record.name = fileName;
        // The record reaches the disk with its name, and the folder with the
        // parent's: a folder left without one stays for ever.
        CDescriptor recordFd(
            locked ? OpenAtRetrying(fd.Get(), folderName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) : -1);
        if (!recordFd.IsOpen() || !WriteStagingRecord(recordFd.Get(), record) || !Synced(fd.Get()) ||
            !Synced(parent.Get())) {
            error = errno;
            if (recordFd.IsOpen())
                ::unlinkat(fd.Get(), folderName.c_str(), 0);
            if (!locked)
                continue;  // the name went to another meanwhile, or stays held: another name
            ::unlinkat(parent.Get(), folderName.c_str(), AT_REMOVEDIR);
            break;
        }
        path_ = path;
        file_ = JoinPath(path, name);
        name_ = folderName;
        fileName_ = fileName;
        targetPath_ = ToNativePath(folder.empty() ? std::u16string(name) : JoinPath(folder, name));
        parent_ = std::move(parent);
        fd_ = std::move(fd);
        record_ = std::move(recordFd);
        pending_ = false;
        return true;
    }
    errno = error;
    return false;
}

void CStagingFolder::Remove() {
    // Removed while locked, so that no listing takes it for an abandoned one.
    if (fd_.IsOpen() && !pending_)
        RemoveStagingFiles(parent_.Get(), name_.c_str(), fd_.Get(), fileName_);
    record_.Reset();
    fd_.Reset();
    parent_.Reset();
    pending_ = false;
    path_.clear();
    file_.clear();
    name_.clear();
    fileName_.clear();
    targetPath_.clear();
}

// The replacement itself, with the target open as `target` and locked.
ReplaceResult CStagingFolder::ReplaceLocked(int target, const FileIdentity* expected) {
    // Read-only first: a file made so since it was read is told as that.
    if (!MayWriteFile(FromNativePath(targetPath_)))
        return ReplaceResult::kReadOnly;
    // A write in place of it cut short is settled before anything is
    // compared or written: its recovery must never come after this save.
    if (!SettleCutWrites(target))
        return errno == EBUSY ? ReplaceResult::kBusy : ReplaceResult::kFailed;
    FileIdentity now;
    if (expected && (!IdentityOfDescriptor(target, &now) || now != *expected))
        return IsPutBackResult(now) ? ReplaceResult::kPutBack : ReplaceResult::kChanged;
    struct stat st;
    const CDescriptor finished(OpenAtRetrying(fd_.Get(), fileName_.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!finished.IsOpen() || ::fstat(target, &st) != 0)
        return ReplaceResult::kFailed;
    AtReplaceStep(ReplaceStep::kChecked, targetPath_);
    if (st.st_nlink > 1 || !TakeOver(target, st, finished.Get())) {
        const InPlaceWrite write{record_.Get(), parent_.Get(), name_, fileName_, targetPath_};
        bool left = false;
        const ReplaceResult result = WriteInPlace(write, finished.Get(), target, &left);
        pending_ = pending_ || left;
        return result;
    }
    if (::renameat(fd_.Get(), fileName_.c_str(), parent_.Get(), fileName_.c_str()) != 0)
        return ReplaceResult::kFailed;
    return ReplaceResult::kReplaced;
}

namespace {

// The target `name` in the folder open as `folder`, writable where the user
// may write it (a write in place goes through it), else readable, to hold
// its lock and be refused.
CDescriptor OpenTarget(int folder, const char* name) {
    CDescriptor target(OpenAtRetrying(folder, name, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!target.IsOpen() && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
        target.Reset(OpenAtRetrying(folder, name, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    return target;
}

}  // namespace

ReplaceResult CStagingFolder::Replace(const FileIdentity* expected) {
    if (!fd_.IsOpen())
        return errno = EBADF, ReplaceResult::kFailed;
    const char* name = fileName_.c_str();
    // A few rounds, in case other saves replace the target between its open and its lock.
    for (int round = 0; round < 8; ++round) {
        struct stat named;
        if (::fstatat(parent_.Get(), name, &named, 0) != 0) {
            if (errno != ENOENT)
                return ReplaceResult::kFailed;
            if (expected)
                return ReplaceResult::kChanged;  // removed meanwhile: it does not come back
            if (::renameat(fd_.Get(), name, parent_.Get(), name) != 0)
                return ReplaceResult::kFailed;
            Synced(parent_.Get());
            return ReplaceResult::kReplaced;
        }
        if (!S_ISREG(named.st_mode)) {
            errno = S_ISDIR(named.st_mode) ? EISDIR : ENODEV;
            return ReplaceResult::kFailed;
        }
        const CDescriptor target = OpenTarget(parent_.Get(), name);
        if (!target.IsOpen()) {
            if (errno == ENOENT)
                continue;
            return ReplaceResult::kFailed;
        }
        if (!LockWithin(target.Get(), targetPath_, true))
            return errno == EBUSY ? ReplaceResult::kBusy : ReplaceResult::kFailed;
        struct stat locked;
        if (::fstat(target.Get(), &locked) != 0 || ::fstatat(parent_.Get(), name, &named, 0) != 0 ||
            !SameInode(locked, named)) {
            if (expected)
                return ReplaceResult::kChanged;
            continue;  // replaced between the open and the lock: lock the file it names now
        }
        // The lock goes (with the target's descriptor) only after the rename.
        const ReplaceResult result = ReplaceLocked(target.Get(), expected);
        if (result == ReplaceResult::kReplaced)
            Synced(parent_.Get());
        return result;
    }
    errno = EAGAIN;
    return ReplaceResult::kFailed;
}

bool SettleBeforeRead(std::u16string_view path) {
    const std::string native = ToNativePath(path);
    const CDescriptor target = OpenTarget(AT_FDCWD, native.c_str());
    struct stat st;
    if (!target.IsOpen() || ::fstat(target.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    return LockWithin(target.Get(), native, true) && SettleCutWrites(target.Get());
}

bool IsStagingFolderName(std::string_view name) {
    const std::string prefix = ToNativePath(kStagingPrefix);
    if (name.size() != kStagingPrefixLength + kStagingRandomChars || name.substr(0, prefix.size()) != prefix)
        return false;
    return std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

ReplaceHook SetReplaceHookForTest(ReplaceHook hook) { return g_replaceHook.exchange(hook); }

}  // namespace plat
