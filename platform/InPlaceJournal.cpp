#include "platform/InPlaceJournal.h"

#include <dirent.h>
#include <fcntl.h>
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

#include "platform/Descriptor.h"
#include "platform/FileCopy.h"
#include "platform/MountedDevices.h"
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
std::atomic<ListedLookupHook> g_lookupHook{nullptr};

// A listed staging folder is about to be looked up on this thread.
void LookingUp(const std::string& staging) {
    if (const ListedLookupHook hook = g_lookupHook.load())
        hook(staging);
}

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

// The list's open writes whose staging folder lies on the device `device`,
// where the path `place` lies (empty when not known). Only an entry the mount
// table puts on the same file system as `place` is looked up here: an entry
// on a share that answers nothing would hold the caller.
std::vector<OpenWrite> OpenWritesBeside(const std::string& place, uint64_t device) {
    std::vector<OpenWrite> entries = ReadOpenWrites();
    if (entries.empty())
        return entries;
    const CMountedDevices mounts;
    const uint64_t mounted = place.empty() ? 0 : mounts.DeviceOf(place);
    std::erase_if(entries, [&](const OpenWrite& entry) {
        if (mounted != 0 && mounts.DeviceOf(entry.staging) != mounted)
            return true;
        LookingUp(entry.staging);
        struct stat st;
        return ::stat(entry.staging.c_str(), &st) != 0 || uint64_t(st.st_dev) != device;
    });
    return entries;
}

// Whether the folder `path`, which is not there, is gone from the disk of
// the device `device`: the nearest folder above it that is there lies on
// that device (so the disk is mounted, and the folder was renamed, moved or
// removed). False when that cannot be told.
bool GoneFromItsDisk(std::string path, uint64_t device) {
    if (device == 0)
        return false;
    while (path.size() > 1) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return false;
        path.resize(std::max<size_t>(slash, 1));
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && uint64_t(st.st_dev) == device;
        if (errno != ENOENT)
            return false;
    }
    return false;
}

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

// Whether the bytes `now` of a sector are each the old byte or the new one
// at its place (`newBytes` of them known): a sector a power loss tore while
// the write was at it.
bool TornBetween(const uint8_t* now, const uint8_t* was, const uint8_t* will, size_t count, size_t newBytes) {
    for (size_t i = 0; i < count; ++i)
        if (now[i] != was[i] && (i >= newBytes || now[i] != will[i]))
            return false;
    return true;
}

// What the target of a write cut short holds: only its old bytes, only the
// new ones (the save's file, `staged`, whole: -1 when it is not), each sector
// the one or the other (or torn between the two) within the lengths the
// write goes between, or anything else. Holes common to the target and what
// it is compared with are passed over unread. kUnread on a failure to read,
// or when `stop` is set.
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
            if (u < oldBytes && !isOld && !isNew &&
                !TornBetween(&now[u], &was[u], &will[u], end - u, newBytes > u ? newBytes - u : 0))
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
    return (length <= oldLength || Truncated(target, oldLength)) && Synced(target);
}

// The record with its state set to `state`, all else as it was.
StagingRecord InState(StagingRecord record, StagingState state) {
    record.head.state = uint32_t(state);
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

// Whose a copy of the photo is, and what others may do with it.
struct Holder {
    uint32_t mode = 0600;
    uint32_t owner = uint32_t(-1);  // -1: this user's
    uint32_t group = uint32_t(-1);
};

Holder HolderOf(const struct stat& st) { return Holder{uint32_t(st.st_mode), uint32_t(st.st_uid), uint32_t(st.st_gid)}; }

// The photo's as the record kept them; a record of the first layout kept none.
Holder HolderOf(const StagingRecordHead& head) {
    return head.mode != 0 ? Holder{head.mode, head.owner, head.group} : Holder{};
}

// Gives a copy the photo's owner and group as far as this user may, then its
// permission bits, never wider than the photo's: a group it could not take
// gets no more than the photo's others, and this user, as the copy's owner
// where the photo's could not be given, what it had of the photo (through
// its group or as another).
void GiveHolder(int fd, const Holder& holder) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    const bool owned = holder.owner == uint32_t(-1) || st.st_uid == holder.owner ||
                       ::fchown(fd, uid_t(holder.owner), gid_t(-1)) == 0;
    const bool grouped = holder.group == uint32_t(-1) || st.st_gid == holder.group ||
                         ::fchown(fd, uid_t(-1), gid_t(holder.group)) == 0;
    uint32_t bits = holder.mode & 0777;
    if (!grouped)
        bits = (bits & ~0070u) | (bits & (bits << 3) & 0070u);
    if (!owned)
        bits = (bits & ~0700u) | ((grouped ? bits & 0070u : (bits & 0007u) << 3) << 3);
    ::fchmod(fd, mode_t(bits));
}

// `length` bytes of the file open as `from`, from `fromAt` on, as a file of
// their own beside the photo `name`, in the folder open as `folder`: "<name>
// (<what>)<ext>", whole on the disk before it has a name, held as `holder`
// says. Its name; empty, errno set, when it could not be made.
std::string KeepCopy(int folder, const std::string& name, const char* what, int from, uint64_t fromAt, uint64_t length,
                     const Holder& holder) {
    const auto fill = [&](int fd) {
        if (!CopyFileBytes(from, fromAt, fd, 0, length))
            return false;
        GiveHolder(fd, holder);
        return Synced(fd);
    };
    CDescriptor copy(OpenUnnamedFile(folder, ".", O_RDWR, 0600));
    const bool unnamed = copy.IsOpen();
    if (unnamed && !fill(copy.Get()))
        return {};
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string copyName = CopyName(name, what, attempt);
        if (unnamed) {
            if (NameUnnamedFile(copy.Get(), folder, copyName.c_str()))
                return Synced(folder), copyName;
        } else {
            // Without unnamed files the name comes first.
            copy.Reset(OpenAtRetrying(folder, copyName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, 0600));
            if (copy.IsOpen()) {
                if (fill(copy.Get()))
                    return Synced(folder), copyName;
                ::unlinkat(folder, copyName.c_str(), 0);
                return {};
            }
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// ------------------------------------------------------------ the recovery

// T by what it is: a regular file `inode` on `device`, under the record's
// name in the folder, else under the hint, else under any name of the folder.
// Open for writing; not open when not found.
CDescriptor FindTarget(int folder, const StagingRecord& r, uint64_t device, const std::string& hint,
                       std::string* found) {
    const auto open = [&](int at, const char* name) {
        CDescriptor fd(OpenAtRetrying(at, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st;
        if (fd.IsOpen() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_dev) != device ||
                            uint64_t(st.st_ino) != r.head.inode))
            fd.Reset();
        return fd;
    };
    CDescriptor fd = open(folder, r.name.c_str());
    if (fd.IsOpen()) {
        *found = r.name;
        return fd;
    }
    if (!hint.empty() && (fd = open(AT_FDCWD, hint.c_str())).IsOpen()) {
        *found = hint;
        return fd;
    }
    CDescriptor listing(::dup(folder));
    DIR* dir = listing.IsOpen() ? ::fdopendir(listing.Get()) : nullptr;
    if (!dir)
        return fd;
    listing.Release();
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (uint64_t(entry->d_ino) != r.head.inode || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;
        if ((fd = open(folder, entry->d_name)).IsOpen()) {
            *found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return fd;
}

}  // namespace

PutBackJobEnd RunPutBackJob(const PutBackJob& job, const std::atomic<bool>* stop, std::vector<PutBackNotice>* notices) {
    const std::u16string wide = FromNativePath(job.staging);
    const std::string folderPath = ToNativePath(PathDirectory(wide)), name = ToNativePath(PathFileName(wide));
    LookingUp(job.staging);
    CDescriptor folder(OpenAtRetrying(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.IsOpen()) {
        // Its folder renamed, moved or removed on a disk that is there: a
        // listing of where it went finds S itself. A disk not mounted now
        // may come back.
        if (errno != ENOENT || !GoneFromItsDisk(folderPath, job.listedDevice))
            return PutBackJobEnd::kLater;
        CloseOpenWrite(job.staging);
        return PutBackJobEnd::kDone;
    }
    CDescriptor staging(OpenAtRetrying(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!staging.IsOpen()) {
        if (errno != ENOENT)
            return PutBackJobEnd::kLater;
        CloseOpenWrite(job.staging);  // done before: nothing left to recover
        return PutBackJobEnd::kDone;
    }
    if (::fstat(staging.Get(), &st) != 0)
        return PutBackJobEnd::kLater;
    // Nothing of ours to recover (not this user's folder, no save's, no
    // whole old bytes): the list forgets it, the folder stays as it is.
    const auto forget = [&] {
        CloseOpenWrite(job.staging);
        return PutBackJobEnd::kDone;
    };
    if (st.st_uid != ::geteuid())
        return forget();
    const uint64_t device = uint64_t(st.st_dev);
    // Another listing may hold it an instant; a live save holds it for long.
    const bool locked = LockWithin(staging.Get(), job.staging, false);
    if (!locked || !StillNamed(folder.Get(), name.c_str(), staging.Get()))
        return errno = locked ? EAGAIN : EBUSY, PutBackJobEnd::kLater;
    CDescriptor record(OpenAtRetrying(staging.Get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    StagingRecord r;
    if (!record.IsOpen() || ::fstat(record.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadStagingRecord(record.Get(), &r))
        return forget();  // a folder no save marked: left as it is
    const auto finish = [&] {
        if (r.head.state != uint32_t(StagingState::kStaging) &&
            !WriteStagingRecord(record.Get(), InState(r, StagingState::kStaging)))
            return PutBackJobEnd::kLater;
        CloseOpenWrite(job.staging);
        RemoveStagingFiles(folder.Get(), name.c_str(), staging.Get(), r.name);
        return PutBackJobEnd::kDone;
    };
    if (r.head.state == uint32_t(StagingState::kStaging))
        return finish();
    const bool copiesKept = r.head.state == uint32_t(StagingState::kCopiesKept);
    // Old bytes of another length than the record says are none to put back.
    if (uint64_t(st.st_size) != kStagingKeptAt + r.head.oldLength)
        return forget();
    const std::string photo = folderPath + "/" + r.name;
    // The new bytes are told apart only where the save's file is whole.
    CDescriptor staged(OpenAtRetrying(staging.Get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat fresh;
    if (staged.IsOpen() && (::fstat(staged.Get(), &fresh) != 0 || !S_ISREG(fresh.st_mode) ||
                            uint64_t(fresh.st_size) != r.head.newLength))
        staged.Reset();
    std::string found;
    CDescriptor owned;
    int target = job.lockedTarget;
    if (target >= 0) {
        struct stat t;
        if (::fstat(target, &t) != 0 || uint64_t(t.st_dev) != device || uint64_t(t.st_ino) != r.head.inode)
            return PutBackJobEnd::kDone;  // a write of another photo
    } else {
        owned = FindTarget(folder.Get(), r, device, job.hint, &found);
        target = owned.Get();
    }
    if (target < 0) {
        if (!job.lastLook || copiesKept)
            return PutBackJobEnd::kLater;
        // Not in its folder at the saving user's start: the whole photos are
        // not left hidden, and S stays for a listing that finds it elsewhere.
        PutBackNotice notice;
        notice.kind = PutBackNotice::kNotFound;
        notice.photo = FromNativePath(photo);
        const Holder holder = HolderOf(r.head);
        const std::string oldCopy =
            KeepCopy(folder.Get(), r.name, "old copy", record.Get(), kStagingKeptAt, r.head.oldLength, holder);
        if (oldCopy.empty())
            return PutBackJobEnd::kLater;
        notice.oldCopy = FromNativePath(folderPath + "/" + oldCopy);
        if (staged.IsOpen()) {
            const std::string newCopy =
                KeepCopy(folder.Get(), r.name, "new copy", staged.Get(), 0, r.head.newLength, holder);
            if (!newCopy.empty())
                notice.newCopy = FromNativePath(folderPath + "/" + newCopy);
        }
        notices->push_back(std::move(notice));
        WriteStagingRecord(record.Get(), InState(r, StagingState::kCopiesKept));
        return PutBackJobEnd::kLater;
    }
    if (owned.IsOpen() && !LockNow(owned.Get(), true))
        return PutBackJobEnd::kLater;  // a live save settles it; another program's lock goes later
    switch (WhatTargetHolds(target, record.Get(), staged.Get(), r.head, stop)) {
    case Holds::kUnread:
        return PutBackJobEnd::kLater;
    case Holds::kOld:
    case Holds::kNew:
        break;  // whole: a later save of the same bytes is never undone
    case Holds::kMixed: {
        if (!PutBackOld(record.Get(), target, r.head.oldLength, stop))
            return PutBackJobEnd::kLater;
        FileIdentity left;
        if (IdentityOfDescriptor(target, &left))
            NotePutBackResult(left);
        break;
    }
    case Holds::kForeign: {
        // The photo's copies were made at the start: found again, it is left.
        if (copiesKept)
            break;
        // Written since by another (or not to be told from it): theirs
        // stays, and so do the old bytes.
        struct stat t;
        const Holder holder = ::fstat(target, &t) == 0 ? HolderOf(t) : HolderOf(r.head);
        const std::string oldCopy =
            KeepCopy(folder.Get(), r.name, "old copy", record.Get(), kStagingKeptAt, r.head.oldLength, holder);
        if (oldCopy.empty())
            return PutBackJobEnd::kLater;
        PutBackNotice notice;
        notice.kind = staged.IsOpen() ? PutBackNotice::kWrittenSince : PutBackNotice::kCannotTell;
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
    if (entry.staging.size() > kOpenWritePathMax)
        return errno = ENAMETOOLONG, ReplaceResult::kFailed;
    // 1: the new file and the old bytes reach the disk.
    int cause = 0;
    const auto unkept = [&](ReplaceResult result) {
        cause = cause ? cause : errno;
        Truncated(write.record, kStagingKeptAt);
        errno = cause;
        return result;
    };
    if (!Synced(finished) || !CopyFileBytes(target, 0, write.record, kStagingKeptAt, oldLength) ||
        !Truncated(write.record, kStagingKeptAt + oldLength) || !Synced(write.record))
        return unkept(ReplaceResult::kFailed);
    // 2: the list, which is the data folder's to hold.
    if (!AddOpenWrite(entry))
        return unkept(ReplaceResult::kListUnwritable);
    if ((cause = AtReplaceStep(ReplaceStep::kInPlace, write.targetPath)) != 0) {
        CloseOpenWrite(entry.staging);
        return unkept(ReplaceResult::kFailed);
    }
    // 3.
    StagingRecord mark;
    mark.head.state = uint32_t(StagingState::kWritingInPlace);
    mark.head.process = entry.head.process;
    mark.head.device = entry.head.device;
    mark.head.inode = entry.head.inode;
    mark.head.oldLength = oldLength;
    mark.head.newLength = newLength;
    mark.head.mode = uint32_t(old.st_mode & 07777);
    mark.head.owner = uint32_t(old.st_uid);
    mark.head.group = uint32_t(old.st_gid);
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
    const StagingRecord unmarked = InState(mark, StagingState::kStaging);
    const bool written = copy(oldLength, newLength) && copy(0, std::min(oldLength, newLength)) &&
                         (cause = AtReplaceStep(ReplaceStep::kInPlace, write.targetPath)) == 0 &&
                         (newLength >= oldLength || Truncated(target, newLength)) && Synced(target) &&
                         WriteStagingRecord(write.record, unmarked);
    if (!written) {
        cause = cause ? cause : errno ? errno : EIO;
        const bool putBack = AtReplaceStep(ReplaceStep::kPutBack, write.targetPath) == 0 &&
                             (touched ? PutBackOld(write.record, target, oldLength, nullptr)
                                      : Truncated(target, oldLength) && Synced(target)) &&
                             WriteStagingRecord(write.record, unmarked);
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
    for (const OpenWrite& entry : OpenWritesBeside(PathOf(target), uint64_t(st.st_dev))) {
        if (entry.head.inode != uint64_t(st.st_ino))
            continue;
        WithdrawRecovery(entry.staging);
        PutBackJob job;
        job.staging = entry.staging;
        job.lockedTarget = target;
        job.listedDevice = entry.head.device;
        errno = 0;
        std::vector<PutBackNotice> notices;
        const PutBackJobEnd end = RunPutBackJob(job, nullptr, &notices);
        const int cause = errno;
        if (!notices.empty())
            TellOfRecovery(std::move(notices));
        if (end == PutBackJobEnd::kLater)
            return errno = cause ? cause : EIO, false;
    }
    return true;
}

// ------------------------------------------------------------ the listings

CCutSaveScan::CCutSaveScan(int folderFd) : folder_(folderFd), path_(PathOf(folderFd)) {
    struct stat st;
    if (::fstat(folderFd, &st) != 0)
        return;
    device_ = uint64_t(st.st_dev);
    for (OpenWrite& entry : OpenWritesBeside(path_, device_))
        listed_.push_back(Listed{entry.head.inode, entry.head.device, std::move(entry.staging)});
}

void CCutSaveScan::StagingFolder(const char* name) {
    if (!name || !IsStagingFolderName(name) || path_.empty())
        return;
    CDescriptor fd(OpenAtRetrying(folder_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid() || !LockNow(fd.Get(), false) ||
        !StillNamed(folder_, name, fd.Get()))
        return;
    // Only a folder a save marked, and of it only what the save wrote.
    CDescriptor record(OpenAtRetrying(fd.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat recordStat;
    StagingRecord r;
    if (!record.IsOpen() || ::fstat(record.Get(), &recordStat) != 0 || !S_ISREG(recordStat.st_mode) ||
        !ReadStagingRecord(record.Get(), &r))
        return;
    const std::string staging = path_ + "/" + name;
    if (r.head.state == uint32_t(StagingState::kStaging)) {
        RemoveStagingFiles(folder_, name, fd.Get(), r.name);
        CloseOpenWrite(staging);
        return;
    }
    // The thread takes the lock of its own.
    record.Reset();
    fd.Reset();
    PutBackJob job;
    job.staging = staging;
    QueueRecovery(std::move(job), uint64_t(st.st_dev), r.head.inode, false);
}

void CCutSaveScan::File(const char* name, uint64_t dev, uint64_t ino) {
    if (dev != device_ || path_.empty())
        return;
    for (const Listed& listed : listed_) {
        if (listed.inode != ino)
            continue;
        PutBackJob job;
        job.staging = listed.staging;
        job.hint = path_ + "/" + name;
        job.listedDevice = listed.device;
        QueueRecovery(std::move(job), dev, ino, false);
    }
}

void RecoverCutWrites() {
    const std::vector<OpenWrite> entries = ReadOpenWrites();
    if (entries.empty())
        return;
    // Nothing is looked up here: the table tells the device a photo counts
    // busy on until the thread has been at it.
    const CMountedDevices mounts;
    for (const OpenWrite& entry : entries) {
        PutBackJob job;
        job.staging = entry.staging;
        job.lastLook = true;
        job.listedDevice = entry.head.device;
        QueueRecovery(std::move(job), mounts.DeviceOf(entry.staging), entry.head.inode, true);
    }
}

RecordedDeviceHook SetRecordedDeviceHookForTest(RecordedDeviceHook hook) { return g_deviceHook.exchange(hook); }

ListedLookupHook SetListedLookupHookForTest(ListedLookupHook hook) { return g_lookupHook.exchange(hook); }

}  // namespace plat
