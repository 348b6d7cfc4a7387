#include "platform/InPlaceJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/OpenWriteList.h"
#include "platform/Path.h"
#include "platform/PutBackThread.h"
#include "platform/StagingRecord.h"

namespace plat {

namespace {

// A write in place goes a block at a time: each is a point where it may fail.
// The recovery compares and puts back by the same blocks.
constexpr uint64_t kInPlaceBlock = uint64_t(64) << 10;
// What a power loss keeps or loses of a write at once.
constexpr size_t kSector = 512;

std::atomic<RecordedDeviceHook> g_deviceHook{nullptr};

int OpenAt(int folder, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool OnDisk(int fd) { return ::fsync(fd) == 0; }

bool Truncated(int fd, uint64_t length) {
    int r;
    do {
        r = ::ftruncate(fd, off_t(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Reads `count` bytes at `at`; EIO when the file ends before.
bool ReadAt(int fd, uint8_t* bytes, size_t count, uint64_t at) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, bytes, count, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? (errno = EIO, false) : false;
        bytes += n;
        count -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

// The path of what `fd` is open on, as the system names it now; empty when
// it cannot tell.
std::string PathOf(int fd) {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    if (n <= 0 || size_t(n) >= path.size() || path[0] != '/')
        return {};
    path.resize(size_t(n));
    return path;
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(int f) {
        if (fd >= 0)
            ::close(fd);
        fd = f;
        return *this;
    }
};

// Where the bytes [base, base + length) of `fd` next hold data at or after
// `at` (relative to base), `end` when none before `end` or none at all; `at`
// when the file system cannot tell (the caller then reads).
uint64_t NextData(int fd, uint64_t base, uint64_t length, uint64_t at, uint64_t end) {
    if (fd < 0 || at >= length)
        return end;
    uint64_t data;
    if (!NextDataAt(fd, base + at, base + length, &data))
        return at;
    return data - base >= length ? end : std::min(data - base, end);
}

// ------------------------------------------------------------ the bytes

enum class Holds { kOld, kNew, kMixed, kForeign, kUnread };

// What the target of a write cut short holds: only its old bytes, only the
// new ones (the save's file, `staged`, whole: -1 when it is not), each sector
// the one or the other within the lengths the write goes between, or
// anything else. Holes common to the target and what it is compared with are
// passed over unread. kUnread on a failure to read, or when `stop` is set.
Holds WhatTargetHolds(int target, int record, int staged, const StagingRecordHead& head,
                      const std::atomic<bool>* stop) {
    struct stat st;
    if (::fstat(target, &st) != 0)
        return Holds::kUnread;
    const uint64_t length = uint64_t(st.st_size), oldLength = head.oldLength, newLength = head.newLength;
    if (length < std::min(oldLength, newLength) || length > std::max(oldLength, newLength))
        return Holds::kForeign;
    bool old = length == oldLength, fresh = staged >= 0 && length == newLength;
    std::unique_ptr<uint8_t[]> now(new (std::nothrow) uint8_t[kInPlaceBlock]),
        was(new (std::nothrow) uint8_t[kInPlaceBlock]), will(new (std::nothrow) uint8_t[kInPlaceBlock]);
    if (!now || !was || !will)
        return Holds::kUnread;
    for (uint64_t at = 0; at < length;) {
        if (stop && stop->load())
            return Holds::kUnread;
        const uint64_t data = std::min({NextData(target, 0, length, at, length),
                                        NextData(record, kStagingKeptAt, oldLength, at, length),
                                        fresh ? NextData(staged, 0, newLength, at, length) : length});
        if (data > at) {
            at = data;
            continue;
        }
        const size_t n = size_t(std::min(kInPlaceBlock, length - at));
        const size_t oldBytes = at < oldLength ? size_t(std::min<uint64_t>(n, oldLength - at)) : 0;
        const size_t newBytes = staged >= 0 && at < newLength ? size_t(std::min<uint64_t>(n, newLength - at)) : 0;
        if (!ReadAt(target, now.get(), n, at) || !ReadAt(record, was.get(), oldBytes, kStagingKeptAt + at) ||
            !ReadAt(staged, will.get(), newBytes, at))
            return Holds::kUnread;
        for (size_t u = 0; u < n;) {
            size_t end = std::min(n, (u / kSector + 1) * kSector);
            if (u < oldBytes)
                end = std::min(end, oldBytes);
            if (u < newBytes)
                end = std::min(end, newBytes);
            const bool isOld = u < oldBytes && std::memcmp(&now[u], &was[u], end - u) == 0;
            const bool isNew = u < newBytes && std::memcmp(&now[u], &will[u], end - u) == 0;
            // Past the old length lies only what the write grew the file by.
            if (u < oldBytes && !isOld && !isNew)
                return Holds::kForeign;
            old = old && isOld;
            fresh = fresh && isNew;
            u = end;
        }
        at += n;
    }
    return old ? Holds::kOld : fresh ? Holds::kNew : Holds::kMixed;
}

// The old bytes kept in the record go back over the target where they
// differ, by blocks, holes as holes; the target is cut to its old length and
// reaches the disk. False, errno set, on a failure or when `stop` is set.
bool PutBackOld(int record, int target, uint64_t oldLength, const std::atomic<bool>* stop) {
    struct stat st;
    if (::fstat(target, &st) != 0)
        return false;
    const uint64_t length = uint64_t(st.st_size), common = std::min(length, oldLength);
    std::unique_ptr<uint8_t[]> now(new (std::nothrow) uint8_t[kInPlaceBlock]),
        was(new (std::nothrow) uint8_t[kInPlaceBlock]);
    if (!now || !was)
        return errno = ENOMEM, false;
    for (uint64_t at = 0; at < common;) {
        if (stop && stop->load())
            return errno = EINTR, false;
        const uint64_t data = std::min(NextData(target, 0, common, at, common),
                                       NextData(record, kStagingKeptAt, oldLength, at, common));
        if (data > at) {
            at = data;
            continue;
        }
        const size_t n = size_t(std::min(kInPlaceBlock, common - at));
        if (!ReadAt(target, now.get(), n, at) || !ReadAt(record, was.get(), n, kStagingKeptAt + at))
            return false;
        if (std::memcmp(now.get(), was.get(), n) != 0 && !CopyFileBytes(record, kStagingKeptAt + at, target, at, n))
            return false;
        at += n;
    }
    if (length < oldLength && !CopyFileBytes(record, kStagingKeptAt + common, target, common, oldLength - common))
        return false;
    return (length <= oldLength || Truncated(target, oldLength)) && OnDisk(target);
}

StagingRecord UnmarkedRecord(const std::string& name) {
    StagingRecord record;
    record.head.state = uint32_t(StagingState::kStaging);
    record.head.process = uint64_t(::getpid());
    record.name = name;
    return record;
}

// ------------------------------------------------------------ visible copies

// "<title> (<what>)<extension>", "<title> (<what> 2)<extension>" from the second attempt on.
std::string CopyName(const std::string& name, const char* what, int attempt) {
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    std::string copy = (hasExtension ? name.substr(0, dot) : name) + " (" + what;
    if (attempt > 1)
        copy += " " + std::to_string(attempt);
    copy += ")";
    if (hasExtension)
        copy += name.substr(dot);
    // A name too long for the folder loses its title's end (whole bytes of UTF-8 kept).
    if (copy.size() > kStagingNameMax) {
        const size_t over = copy.size() - kStagingNameMax;
        size_t cut = hasExtension ? dot : name.size();
        cut = cut > over ? cut - over : 0;
        while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80)
            --cut;
        return CopyName(name.substr(0, cut) + (hasExtension ? name.substr(dot) : ""), what, attempt);
    }
    return copy;
}

// The record's old bytes as a file of its own beside the photo, in the folder
// open as `folder`, whole on the disk before it has a name. Its name; empty,
// errno set, when it could not be made.
std::string KeepOldCopy(int folder, const std::string& name, int record, uint64_t oldLength, mode_t mode) {
    Descriptor copy(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    const bool unnamed = copy.fd >= 0;
    if (unnamed && !(CopyFileBytes(record, kStagingKeptAt, copy.fd, 0, oldLength) && OnDisk(copy.fd)))
        return {};
    const std::string self = "/proc/self/fd/" + std::to_string(copy.fd);
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string copyName = CopyName(name, "old copy", attempt);
        if (unnamed) {
            if (::linkat(AT_FDCWD, self.c_str(), folder, copyName.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return OnDisk(folder), copyName;
        } else {
            // A file system without unnamed files: the name comes first.
            copy = ::openat(folder, copyName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
            if (copy.fd >= 0) {
                if (CopyFileBytes(record, kStagingKeptAt, copy.fd, 0, oldLength) && OnDisk(copy.fd))
                    return OnDisk(folder), copyName;
                const int cause = errno;
                ::unlinkat(folder, copyName.c_str(), 0);
                return errno = cause, std::string();
            }
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The save's file, `name` in the staging folder open as `staging`, moved
// beside the photo as a copy of its own. Its name; empty when it could not be.
std::string KeepNewCopy(int staging, int folder, const std::string& name) {
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string copyName = CopyName(name, "new copy", attempt);
        if (::renameat2(staging, name.c_str(), folder, copyName.c_str(), RENAME_NOREPLACE) == 0)
            return OnDisk(folder), copyName;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// ------------------------------------------------------------ the recovery

// T by what it is: a regular file `inode` on `device`, under the record's
// name in the folder, else under the hint, else under any name of the folder.
// Open for writing; -1 when not found.
int FindTarget(int folder, const StagingRecord& r, uint64_t device, const std::string& hint, std::string* found) {
    const auto open = [&](int at, const char* name) {
        const int fd = OpenAt(at, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == device &&
            uint64_t(st.st_ino) == r.head.inode)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    int fd = open(folder, r.name.c_str());
    if (fd >= 0)
        return *found = r.name, fd;
    if (!hint.empty() && (fd = open(AT_FDCWD, hint.c_str())) >= 0)
        return *found = hint, fd;
    const int listFd = ::dup(folder);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return -1;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (uint64_t(entry->d_ino) != r.head.inode || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;
        if ((fd = open(folder, entry->d_name)) >= 0) {
            *found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return fd;
}

}  // namespace

Outcome Recover(const Recovery& job, const std::atomic<bool>* stop, std::vector<PutBackNotice>* notices) {
    const std::u16string wide = FromNativePath(job.staging);
    const std::string folderPath = ToNativePath(PathDirectory(wide)), name = ToNativePath(PathFileName(wide));
    Descriptor folder(OpenAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY));
    if (folder.fd < 0)
        return Outcome::kLater;
    Descriptor staging(OpenAt(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (staging.fd < 0) {
        if (errno != ENOENT)
            return Outcome::kLater;
        CloseOpenWrite(job.staging);  // done before: nothing left to recover
        return Outcome::kDone;
    }
    if (::fstat(staging.fd, &st) != 0)
        return Outcome::kLater;
    // Nothing of ours to recover (not this user's folder, no save's, no
    // whole old bytes): the list forgets it, the folder stays as it is.
    const auto forget = [&] {
        CloseOpenWrite(job.staging);
        return Outcome::kDone;
    };
    if (st.st_uid != ::geteuid())
        return forget();
    const uint64_t device = uint64_t(st.st_dev);
    // Another listing may hold it an instant; a live save holds it for long.
    const bool locked = LockWithin(staging.fd, job.staging, false);
    if (!locked || !StillNamed(folder.fd, name.c_str(), staging.fd))
        return errno = locked ? EAGAIN : EBUSY, Outcome::kLater;
    Descriptor record(OpenAt(staging.fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    StagingRecord r;
    if (record.fd < 0 || ::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadStagingRecord(record.fd, &r))
        return forget();  // a folder no save marked: left as it is
    const auto finish = [&] {
        if (r.head.state != uint32_t(StagingState::kStaging) && !WriteStagingRecord(record.fd, UnmarkedRecord(r.name)))
            return Outcome::kLater;
        CloseOpenWrite(job.staging);
        RemoveStagingFiles(folder.fd, name.c_str(), staging.fd, r.name);
        return Outcome::kDone;
    };
    if (r.head.state != uint32_t(StagingState::kWritingInPlace))
        return finish();
    // Old bytes of another length than the record says are none to put back.
    if (uint64_t(st.st_size) != kStagingKeptAt + r.head.oldLength)
        return forget();
    const std::string photo = folderPath + "/" + r.name;
    std::string found;
    Descriptor owned;
    int target = job.lockedTarget;
    if (target >= 0) {
        struct stat t;
        if (::fstat(target, &t) != 0 || uint64_t(t.st_dev) != device || uint64_t(t.st_ino) != r.head.inode)
            return Outcome::kDone;  // a write of another photo
    } else {
        target = owned.fd = FindTarget(folder.fd, r, device, job.hint, &found);
    }
    if (target < 0) {
        if (!job.lastLook)
            return Outcome::kLater;
        // Nowhere to put them back: the whole copies are not left hidden.
        PutBackNotice notice;
        notice.kind = PutBackNotice::kNotFound;
        notice.photo = FromNativePath(photo);
        const std::string oldCopy = KeepOldCopy(folder.fd, r.name, record.fd, r.head.oldLength, 0644);
        if (oldCopy.empty())
            return Outcome::kLater;
        notice.oldCopy = FromNativePath(folderPath + "/" + oldCopy);
        struct stat fresh;
        Descriptor staged(OpenAt(staging.fd, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        if (staged.fd >= 0 && ::fstat(staged.fd, &fresh) == 0 && S_ISREG(fresh.st_mode) &&
            uint64_t(fresh.st_size) == r.head.newLength) {
            const std::string newCopy = KeepNewCopy(staging.fd, folder.fd, r.name);
            if (!newCopy.empty())
                notice.newCopy = FromNativePath(folderPath + "/" + newCopy);
        }
        notices->push_back(std::move(notice));
        return finish();
    }
    if (owned.fd >= 0 && !LockNow(owned.fd, true))
        return Outcome::kLater;  // a live save settles it; another program's lock goes later
    // The new bytes are told apart only where the save's file is whole.
    Descriptor staged(OpenAt(staging.fd, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat fresh;
    if (staged.fd >= 0 &&
        (::fstat(staged.fd, &fresh) != 0 || !S_ISREG(fresh.st_mode) || uint64_t(fresh.st_size) != r.head.newLength))
        staged = -1;
    switch (WhatTargetHolds(target, record.fd, staged.fd, r.head, stop)) {
    case Holds::kUnread:
        return Outcome::kLater;
    case Holds::kOld:
    case Holds::kNew:
        break;  // whole: a later save of the same bytes is never undone
    case Holds::kMixed:
        if (!PutBackOld(record.fd, target, r.head.oldLength, stop))
            return Outcome::kLater;
        break;
    case Holds::kForeign: {
        // Written since by another: theirs stays, and so do the old bytes.
        struct stat t;
        const mode_t mode = ::fstat(target, &t) == 0 ? mode_t(t.st_mode & 0666) : 0644;
        const std::string oldCopy = KeepOldCopy(folder.fd, r.name, record.fd, r.head.oldLength, mode);
        if (oldCopy.empty())
            return Outcome::kLater;
        PutBackNotice notice;
        notice.kind = PutBackNotice::kWrittenSince;
        notice.photo = FromNativePath(found.empty() || found == r.name ? photo
                                      : found[0] == '/'               ? found
                                                                      : folderPath + "/" + found);
        notice.oldCopy = FromNativePath(folderPath + "/" + oldCopy);
        notices->push_back(std::move(notice));
        break;
    }
    }
    return finish();
}

// ------------------------------------------------------------ the write

ReplaceResult WriteInPlace(const InPlaceWrite& write, int finished, int target, bool* left) {
    *left = false;
    struct stat old, staged;
    if (::fstat(target, &old) != 0 || ::fstat(finished, &staged) != 0)
        return ReplaceResult::kFailed;
    const uint64_t oldLength = uint64_t(old.st_size), newLength = uint64_t(staged.st_size);
    std::string folder = PathOf(write.parent);
    if (folder.empty()) {
        // Without /proc: the folder by its path, which the list needs whole.
        const std::string named = ToNativePath(PathDirectory(FromNativePath(write.targetPath)));
        char* real = ::realpath(named.empty() ? "." : named.c_str(), nullptr);
        if (!real)
            return ReplaceResult::kFailed;
        folder = real;
        std::free(real);
    }
    OpenWrite entry;
    const RecordedDeviceHook deviceHook = g_deviceHook.load();
    entry.head.device = deviceHook ? deviceHook(uint64_t(old.st_dev)) : uint64_t(old.st_dev);
    entry.head.inode = uint64_t(old.st_ino);
    entry.head.process = uint64_t(::getpid());
    entry.staging = folder + "/" + write.staging;
    // 1 and 2: the new file and the old bytes reach the disk, and the list.
    int cause = 0;
    bool listed = false;
    if (!OnDisk(finished) || !CopyFileBytes(target, 0, write.record, kStagingKeptAt, oldLength) ||
        !Truncated(write.record, kStagingKeptAt + oldLength) || !OnDisk(write.record) ||
        !(listed = AddOpenWrite(entry)) || (cause = AtReplaceStep(ReplaceStep::kInPlace, write.targetPath)) != 0) {
        cause = cause ? cause : errno;
        Truncated(write.record, kStagingKeptAt);
        if (listed)
            CloseOpenWrite(entry.staging);
        errno = cause;
        return ReplaceResult::kFailed;
    }
    // 3.
    StagingRecord mark;
    mark.head.state = uint32_t(StagingState::kWritingInPlace);
    mark.head.process = entry.head.process;
    mark.head.device = entry.head.device;
    mark.head.inode = entry.head.inode;
    mark.head.oldLength = oldLength;
    mark.head.newLength = newLength;
    mark.name = write.name;
    if (!WriteStagingRecord(write.record, mark)) {
        // Nothing written yet: the staging folder goes as it is, half a mark and all.
        cause = errno;
        CloseOpenWrite(entry.staging);
        errno = cause;
        return ReplaceResult::kFailed;
    }
    // 4 to 6. Going back rather than on costs the old bytes' room once more,
    // but one mechanism serves the failure and the cut alike, and a failure
    // says "not saved" truthfully.
    bool touched = false;
    const auto copy = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += kInPlaceBlock) {
            if ((cause = AtReplaceStep(ReplaceStep::kInPlace, write.targetPath)) != 0)
                return false;
            touched = touched || at < oldLength;
            if (!CopyFileBytes(finished, at, target, at, std::min(kInPlaceBlock, to - at)))
                return false;
        }
        return true;
    };
    const bool written = copy(oldLength, newLength) && copy(0, std::min(oldLength, newLength)) &&
                         (cause = AtReplaceStep(ReplaceStep::kInPlace, write.targetPath)) == 0 &&
                         (newLength >= oldLength || Truncated(target, newLength)) && OnDisk(target) &&
                         WriteStagingRecord(write.record, UnmarkedRecord(write.name));
    if (!written) {
        cause = cause ? cause : errno ? errno : EIO;
        const bool putBack = AtReplaceStep(ReplaceStep::kPutBack, write.targetPath) == 0 &&
                             (touched ? PutBackOld(write.record, target, oldLength, nullptr)
                                      : Truncated(target, oldLength) && OnDisk(target)) &&
                             WriteStagingRecord(write.record, UnmarkedRecord(write.name));
        if (putBack)
            CloseOpenWrite(entry.staging);
        else
            *left = true;
        errno = cause;
        return ReplaceResult::kFailed;
    }
    AtReplaceStep(ReplaceStep::kInPlace, write.targetPath);
    // 7.
    CloseOpenWrite(entry.staging);
    return ReplaceResult::kReplaced;
}

bool SettleCutWrites(int target) {
    struct stat st;
    if (::fstat(target, &st) != 0)
        return false;
    for (const OpenWrite& entry : ReadOpenWrites()) {
        struct stat staging;
        if (entry.head.inode != uint64_t(st.st_ino) || ::stat(entry.staging.c_str(), &staging) != 0 ||
            staging.st_dev != st.st_dev)
            continue;
        WithdrawRecovery(entry.staging);
        Recovery job;
        job.staging = entry.staging;
        job.lockedTarget = target;
        errno = 0;
        std::vector<PutBackNotice> notices;
        const Outcome outcome = Recover(job, nullptr, &notices);
        const int cause = errno;
        if (!notices.empty())
            TellOfRecovery(std::move(notices));
        if (outcome == Outcome::kLater)
            return errno = cause ? cause : EIO, false;
    }
    return true;
}

// ------------------------------------------------------------ the listings

CCutSaveScan::CCutSaveScan(int folderFd) : folder_(folderFd) {
    struct stat st;
    if (::fstat(folderFd, &st) != 0)
        return;
    device_ = uint64_t(st.st_dev);
    for (OpenWrite& entry : ReadOpenWrites()) {
        struct stat staging;
        if (::stat(entry.staging.c_str(), &staging) == 0 && uint64_t(staging.st_dev) == device_)
            listed_.push_back(Listed{entry.head.inode, std::move(entry.staging)});
    }
}

const std::string& CCutSaveScan::FolderPath() {
    if (path_.empty())
        path_ = PathOf(folder_);
    return path_;
}

void CCutSaveScan::StagingFolder(const char* name) {
    if (!name || !IsStagingFolderName(name))
        return;
    Descriptor fd(OpenAt(folder_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || st.st_uid != ::geteuid() || !LockNow(fd.fd, false) ||
        !StillNamed(folder_, name, fd.fd))
        return;
    // Only a folder a save marked, and of it only what the save wrote.
    Descriptor record(OpenAt(fd.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat recordStat;
    StagingRecord r;
    if (record.fd < 0 || ::fstat(record.fd, &recordStat) != 0 || !S_ISREG(recordStat.st_mode) ||
        !ReadStagingRecord(record.fd, &r) || FolderPath().empty())
        return;
    const std::string staging = FolderPath() + "/" + name;
    if (r.head.state != uint32_t(StagingState::kWritingInPlace)) {
        RemoveStagingFiles(folder_, name, fd.fd, r.name);
        CloseOpenWrite(staging);
        return;
    }
    // The thread takes the lock of its own.
    record = -1;
    fd = -1;
    Recovery job;
    job.staging = staging;
    QueueRecovery(std::move(job), uint64_t(st.st_dev), r.head.inode, false);
}

void CCutSaveScan::File(const char* name, uint64_t dev, uint64_t ino) {
    for (const Listed& listed : listed_) {
        if (listed.inode != ino || dev != device_ || FolderPath().empty())
            continue;
        Recovery job;
        job.staging = listed.staging;
        job.hint = FolderPath() + "/" + name;
        QueueRecovery(std::move(job), dev, ino, false);
    }
}

void RecoverCutWrites() {
    for (const OpenWrite& entry : ReadOpenWrites()) {
        struct stat st;
        if (::stat(entry.staging.c_str(), &st) != 0) {
            // Gone from a folder that is there: nothing left to recover. A
            // folder not there may be on a disk not mounted now.
            const bool gone = errno == ENOENT;
            const std::string folder = ToNativePath(PathDirectory(FromNativePath(entry.staging)));
            struct stat parent;
            if (gone && ::stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
                CloseOpenWrite(entry.staging);
            continue;
        }
        Recovery job;
        job.staging = entry.staging;
        job.lastLook = true;
        QueueRecovery(std::move(job), uint64_t(st.st_dev), entry.head.inode, true);
    }
}

RecordedDeviceHook SetRecordedDeviceHookForTest(RecordedDeviceHook hook) { return g_deviceHook.exchange(hook); }

}  // namespace plat
