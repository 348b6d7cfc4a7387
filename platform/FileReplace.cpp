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
#include <memory>
#include <new>
#include <vector>

#include "platform/Path.h"

namespace plat {

namespace {

constexpr char16_t kStagingPrefix[] = u".orbisca-save-";
constexpr size_t kStagingPrefixLength = std::size(kStagingPrefix) - 1;
constexpr size_t kStagingRandomChars = 10;  // as MakeUniqueName makes them
constexpr size_t kCopyBlock = size_t(1) << 20;

std::atomic<ReplaceHook> g_replaceHook{nullptr};

int OpenAtRetrying(int folderFd, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(folderFd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void LockExclusively(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder open as `folderFd` is still the object open as `fd`.
bool StillNamed(int folderFd, const char* name, int fd) {
    struct stat opened, byName;
    return ::fstat(fd, &opened) == 0 && ::fstatat(folderFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameInode(opened, byName);
}

// Removes the files of a staging folder open (and locked) as `fd`, then the
// folder itself, named `name` in `parentFd`.
void EmptyAndRemove(int parentFd, const char* name, int fd) {
    const int listFd = ::dup(fd);  // the listing takes its descriptor
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view n = entry->d_name;
            if (n != "." && n != "..")
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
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

// ---------------------------------------------------------------- writing

bool WriteAll(int fd, const uint8_t* bytes, size_t count, off_t at) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, bytes, count, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        count -= size_t(n);
        at += n;
    }
    return true;
}

// Copies all of `from` over the start of `to` and cuts `to` to its length.
bool CopyOver(int from, int to, off_t length) {
    const std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlock]);
    if (!block)
        return errno = ENOMEM, false;
    for (off_t at = 0; at < length;) {
        const ssize_t n = ::pread(from, block.get(), size_t(std::min<off_t>(length - at, off_t(kCopyBlock))), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // the finished file shrank
            return false;
        }
        if (!WriteAll(to, block.get(), size_t(n), at))
            return false;
        at += n;
    }
    int r;
    do {
        r = ::ftruncate(to, length);
    } while (r != 0 && errno == EINTR);
    return r == 0 && ::fsync(to) == 0;
}

// The target's bytes replaced by the finished file's, in place: its inode,
// links, owner and attributes stay. The room is taken first, so that a full
// disk refuses before the target is touched; a write that fails part way
// puts the whole finished file in the target's place instead, for a picture
// part written is worse than a link undone.
ReplaceResult WriteThrough(int from, const std::string& fromName, int target, const std::string& targetName) {
    struct stat finished;
    if (::fstat(from, &finished) != 0)
        return ReplaceResult::kFailed;
    const off_t length = finished.st_size;
    if (length > 0 && ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return ReplaceResult::kFailed;
    if (CopyOver(from, target, length)) {
        ::unlink(fromName.c_str());
        return ReplaceResult::kReplaced;
    }
    const int cause = errno;
    if (::rename(fromName.c_str(), targetName.c_str()) == 0)
        return ReplaceResult::kReplaced;
    errno = cause;
    return ReplaceResult::kFailed;
}

// The replacement itself, with the target open as `fd` (status `st`) and locked.
ReplaceResult ReplaceLocked(const std::string& from, const std::string& target, int fd, const struct stat& st,
                            const FileIdentity* expected) {
    // Read-only first: a file made so since it was read is told as that.
    if (!MayWriteFile(FromNativePath(target)))
        return ReplaceResult::kReadOnly;
    FileIdentity now;
    if (expected && (!IdentityOfDescriptor(fd, &now) || now != *expected))
        return ReplaceResult::kChanged;
    const int finished = OpenAtRetrying(AT_FDCWD, from.c_str(), O_RDONLY | O_NOFOLLOW);
    if (finished < 0)
        return ReplaceResult::kFailed;
    if (const ReplaceHook hook = g_replaceHook.load())
        hook(target);
    ReplaceResult result = ReplaceResult::kReplaced;
    if (st.st_nlink > 1 || !TakeOver(fd, st, finished))
        result = WriteThrough(finished, from, fd, target);
    else if (::rename(from.c_str(), target.c_str()) != 0)
        result = ReplaceResult::kFailed;
    const int cause = errno;
    ::close(finished);
    errno = cause;
    return result;
}

}  // namespace

CStagingFolder::~CStagingFolder() { Remove(); }

bool CStagingFolder::Create(std::u16string_view folder) {
    Remove();
    const int parent = OpenAtRetrying(AT_FDCWD, ToNativePath(folder.empty() ? u"." : folder).c_str(),
                                      O_RDONLY | O_DIRECTORY);
    if (parent < 0)
        return false;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::u16string path = MakeUniqueName(folder, kStagingPrefix, u"");
        const std::string name = ToNativePath(PathFileName(path));
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        const int fd = OpenAtRetrying(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            error = errno;
            continue;
        }
        LockExclusively(fd);
        // A listing may have removed the folder between its making and the lock.
        if (!StillNamed(parent, name.c_str(), fd)) {
            ::close(fd);
            continue;
        }
        path_ = path;
        name_ = name;
        parent_ = parent;
        fd_ = fd;
        return true;
    }
    ::close(parent);
    errno = error;
    return false;
}

void CStagingFolder::Remove() {
    if (fd_ >= 0) {
        // Removed while locked, so no listing takes it for an abandoned one.
        EmptyAndRemove(parent_, name_.c_str(), fd_);
        ::close(fd_);
    }
    if (parent_ >= 0)
        ::close(parent_);
    fd_ = parent_ = -1;
    path_.clear();
    name_.clear();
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
        StillNamed(folderFd, name, fd))
        EmptyAndRemove(folderFd, name, fd);
    ::close(fd);
}

ReplaceResult ReplaceWithFile(std::u16string_view from, std::u16string_view target, const FileIdentity* expected) {
    const std::string nativeFrom = ToNativePath(from);
    const std::string nativeTarget = ToNativePath(target);
    const std::u16string folder(PathDirectory(target));
    // A few rounds, in case other saves replace the target between its open and its lock.
    for (int round = 0; round < 8; ++round) {
        struct stat named;
        if (::stat(nativeTarget.c_str(), &named) != 0) {
            if (errno != ENOENT)
                return ReplaceResult::kFailed;
            if (expected)
                return ReplaceResult::kChanged;  // removed meanwhile: it does not come back
            if (::rename(nativeFrom.c_str(), nativeTarget.c_str()) != 0)
                return ReplaceResult::kFailed;
            SyncFolder(folder);
            return ReplaceResult::kReplaced;
        }
        if (!S_ISREG(named.st_mode)) {
            errno = S_ISDIR(named.st_mode) ? EISDIR : ENODEV;
            return ReplaceResult::kFailed;
        }
        // Writable where the user may write it (the file is written through
        // it in place); else readable, to hold the lock and be refused.
        int fd = OpenAtRetrying(AT_FDCWD, nativeTarget.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
            fd = OpenAtRetrying(AT_FDCWD, nativeTarget.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            return ReplaceResult::kFailed;
        }
        LockExclusively(fd);
        struct stat locked;
        if (::fstat(fd, &locked) != 0 || ::stat(nativeTarget.c_str(), &named) != 0 || !SameInode(locked, named)) {
            ::close(fd);
            if (expected)
                return ReplaceResult::kChanged;
            continue;  // replaced between the open and the lock: lock the file it names now
        }
        const ReplaceResult result = ReplaceLocked(nativeFrom, nativeTarget, fd, locked, expected);
        const int cause = errno;
        if (result == ReplaceResult::kReplaced)
            SyncFolder(folder);
        ::close(fd);  // the lock goes only after the rename
        errno = cause;
        return result;
    }
    errno = EAGAIN;
    return ReplaceResult::kFailed;
}

ReplaceHook SetReplaceHookForTest(ReplaceHook hook) { return g_replaceHook.exchange(hook); }

}  // namespace plat
