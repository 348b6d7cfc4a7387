#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <string>

#include "platform/Path.h"

namespace plat {

namespace {

int OpenNative(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An existing file for reading, refused unless it is a regular file. Opened
// without blocking (a FIFO's open would wait for a writer), then checked on
// the descriptor itself, so a path swapped meanwhile changes nothing; errno
// is ENODEV for a FIFO, device or socket, EISDIR for a folder (a write open
// of a folder the system refuses with EISDIR itself).
int OpenRegularForReading(const std::string& path) {
    const int fd = OpenNative(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The name under which the process itself reaches an open descriptor.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether `path` still names the file open as `fd`.
bool NamesDescriptor(const std::string& path, int fd) {
    struct stat byName, byDescriptor;
    return ::stat(path.c_str(), &byName) == 0 && fstat(fd, &byDescriptor) == 0 &&
           byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino;
}

// A random part for temporary names: letters and digits.
std::u16string RandomPart(size_t n) {
    static const char16_t kChars[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32];
    if (n > sizeof bytes)
        n = sizeof bytes;
    ssize_t got = getrandom(bytes, n, GRND_NONBLOCK);
    if (got != ssize_t(n)) {
        // Uniqueness is checked by the caller; this only has to differ between calls.
        static std::atomic<unsigned> counter{0};
        unsigned long long seed = (unsigned long long)getpid() * 0x9E3779B97F4A7C15ull ^
                                  (counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull;
        for (size_t i = 0; i < n; ++i) {
            seed ^= seed >> 29;
            seed *= 0x94D049BB133111EBull;
            bytes[i] = (unsigned char)(seed >> 32);
        }
    }
    std::u16string out;
    for (size_t i = 0; i < n; ++i)
        out += kChars[bytes[i] % 36];
    return out;
}

}  // namespace

CFile::~CFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

CFile::CFile(CFile&& other) noexcept : fd_(other.fd_), error_(other.error_) {
    other.fd_ = -1;
    other.error_ = 0;
}

CFile& CFile::operator=(CFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
        other.error_ = 0;
    }
    return *this;
}

bool CFile::Open(std::u16string_view path, unsigned flags, unsigned createMode) {
    if (fd_ >= 0)
        Close();
    error_ = 0;
    int oflags = O_RDONLY;
    if (flags & modeReadWrite)
        oflags = O_RDWR;
    else if (flags & modeWrite)
        oflags = O_WRONLY;
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    if ((flags & modeCreate) && (flags & modeExclusive))
        oflags |= O_EXCL;
    const bool readOnly = oflags == O_RDONLY;
    const std::string native = ToNativePath(path);
    int fd = readOnly ? OpenRegularForReading(native) : OpenNative(native, oflags, mode_t(createMode & 07777));
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    fd_ = fd;
    return true;
}

FILE* OpenReadStream(std::u16string_view path) {
    const int fd = OpenRegularForReading(ToNativePath(path));
    if (fd < 0)
        return nullptr;
    FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

std::string OpenFileName(const CFile& file) {
    if (!file.IsOpen())
        return {};
    std::string name = DescriptorPath(file.Descriptor());
    return NamesDescriptor(name, file.Descriptor()) ? name : std::string();
}

std::function<bool(uint64_t, size_t, uint8_t*)> ReaderAt(CFile& file, int* error) {
    return [&file, error](uint64_t offset, size_t count, uint8_t* out) {
        if (offset <= uint64_t(INT64_MAX) && file.Seek(int64_t(offset), CFile::begin) == int64_t(offset) &&
            file.Read(out, count) == count)
            return true;
        if (error)
            *error = file.LastError() ? file.LastError() : EIO;
        return false;
    };
}

namespace {

FileIdentity IdentityFromStat(const struct stat& st) {
    return FileIdentity{uint64_t(st.st_dev),         uint64_t(st.st_ino),          int64_t(st.st_size),
                        int64_t(st.st_mtim.tv_sec),  int64_t(st.st_mtim.tv_nsec),  int64_t(st.st_ctim.tv_sec),
                        int64_t(st.st_ctim.tv_nsec)};
}

}  // namespace

bool IdentityOf(std::u16string_view path, FileIdentity* out) {
    struct stat st;
    if (::stat(ToNativePath(path).c_str(), &st) != 0)
        return false;
    if (out)
        *out = IdentityFromStat(st);
    return true;
}

bool IdentityOf(const CFile& file, FileIdentity* out) { return IdentityOfDescriptor(file.Descriptor(), out); }

bool IdentityOfDescriptor(int fd, FileIdentity* out) {
    struct stat st;
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if (::fstat(fd, &st) != 0)
        return false;
    if (out)
        *out = IdentityFromStat(st);
    return true;
}

bool StillNames(std::u16string_view path, const CFile& file) {
    FileIdentity opened, named;
    return IdentityOf(file, &opened) && IdentityOf(path, &named) && opened == named;
}

bool MayWriteFile(std::u16string_view path) {
    const std::string native = ToNativePath(path);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
    }
    return ::access(native.c_str(), W_OK) == 0;
}

bool CFile::Close() {
    if (fd_ < 0)
        return true;
    int fd = fd_;
    fd_ = -1;
    // Linux frees the descriptor even when close reports an error: never retry.
    if (::close(fd) != 0 && errno != EINTR) {
        error_ = errno;
        return false;
    }
    error_ = 0;
    return true;
}

size_t CFile::Read(void* buffer, size_t count) {
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return 0;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            break;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return done;
}

bool CFile::Write(const void* buffer, size_t count) {
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        if (n == 0) {
            error_ = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

int64_t CFile::Seek(int64_t offset, SeekFrom from) {
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    int whence = from == begin ? SEEK_SET : (from == current ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(fd_, off_t(offset), whence);
    if (r < 0) {
        error_ = errno;
        return -1;
    }
    return int64_t(r);
}

int64_t CFile::GetPosition() const {
    if (fd_ < 0)
        return -1;
    off_t r = ::lseek(fd_, 0, SEEK_CUR);
    return r < 0 ? -1 : int64_t(r);
}

int64_t CFile::GetLength() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

bool CFile::SetLength(int64_t length) {
    error_ = 0;
    if (fd_ < 0 || length < 0) {
        error_ = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    int r;
    do {
        r = ::ftruncate(fd_, off_t(length));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool CFile::Flush() {
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    // Devices and pipes cannot be synced (EINVAL): nothing is pending for them.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        error_ = errno;
        return false;
    }
    return true;
}

bool ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return false;
    int64_t length = file.GetLength();
    if (length > 0 && uint64_t(length) > maxBytes)
        return errno = EFBIG, false;
    std::vector<uint8_t> data;
    try {
        if (length > 0) {
            data.resize(size_t(length));
            size_t n = file.Read(data.data(), data.size());
            if (file.Failed())
                return false;
            if (n < data.size()) {  // the file shrank meanwhile
                data.resize(n);
                out.swap(data);
                return true;
            }
        }
        // The size is only a hint: a growing file or a /proc file (size 0) reads
        // on to its end, still within the cap.
        std::vector<uint8_t> chunk(1 << 16);
        for (;;) {
            size_t n = file.Read(chunk.data(), chunk.size());
            if (file.Failed())
                return false;
            if (n == 0)
                break;
            if (n > maxBytes - data.size())
                return errno = EFBIG, false;
            data.insert(data.end(), chunk.begin(), chunk.begin() + ptrdiff_t(n));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.swap(data);
    return true;
}

bool WriteFileAtomic(std::u16string_view path, const void* data, size_t size) {
    CAtomicFile file;
    if (file.Open(path) && file.Write(data, size) && file.Commit())
        return true;
    // Removing the temporary file must not hide why the write failed.
    const int cause = errno;
    file.Abandon();
    errno = cause;
    return false;
}

CAtomicFile::~CAtomicFile() { Abandon(); }

namespace {

constexpr size_t kTempRandomChars = 8;

// ".NAME." before the random part of a target's temporaries, ".tmp" after it;
// a short form of the name keeps the temporary name within the name limit.
std::u16string TempPrefix(std::u16string_view name) { return u"." + std::u16string(name.substr(0, 64)) + u"."; }

bool IsTempOf(std::string_view entry, std::string_view prefix) {
    if (entry.size() != prefix.size() + kTempRandomChars + 4 || entry.substr(0, prefix.size()) != prefix ||
        entry.substr(entry.size() - 4) != ".tmp")
        return false;
    for (char c : entry.substr(prefix.size(), kTempRandomChars))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Removes one temporary a save cut short left behind, when no live writer
// holds its lock (a killed process holds none).
void RemoveIfStale(int dfd, const char* name) {
    const int fd = ::openat(dfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened, byName;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_dev == opened.st_dev &&
        byName.st_ino == opened.st_ino)
        ::unlinkat(dfd, name, 0);
    ::close(fd);
}

// The named path's temporaries of one target have random names: only the
// folder's listing finds those a killed save left.
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return;
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir))
        if (IsTempOf(entry->d_name, prefix))
            RemoveIfStale(dfd, entry->d_name);
    ::closedir(dir);
}

// An unnamed file gets a name only for the rename at Commit, one of a few
// fixed ones, so that a save killed between the two leaves a name the next
// save looks up directly, without the folder's listing.
constexpr int kCommitNames = 16;

std::u16string CommitName(std::u16string_view name, int slot) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    return TempPrefix(name) + u"commit" + kHex[slot / 16] + kHex[slot % 16] + u".tmp";
}

void RemoveStaleCommitNames(const std::u16string& folder, std::u16string_view name) {
    const int dfd = OpenNative(ToNativePath(folder.empty() ? u"." : std::u16string_view(folder)),
                               O_RDONLY | O_DIRECTORY, 0);
    if (dfd < 0)
        return;
    for (int slot = 0; slot < kCommitNames; ++slot)
        RemoveIfStale(dfd, ToNativePath(CommitName(name, slot)).c_str());
    ::close(dfd);
}

std::atomic<bool> g_useUnnamed{true};

void LockWriter(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool IsAtomicTemporaryOf(std::string_view entry, std::u16string_view name) {
    if (IsTempOf(entry, ToNativePath(TempPrefix(name))))
        return true;
    for (int slot = 0; slot < kCommitNames; ++slot)
        if (entry == ToNativePath(CommitName(name, slot)))
            return true;
    return false;
}

bool CAtomicFile::Open(std::u16string_view path) {
    Abandon();
    failed_ = false;
    path_ = path;
    // A link is written through: the file it names is replaced, and the link
    // stays a link to it rather than becoming a copy.
    const std::string native = ToNativePath(path);
    struct stat link;
    if (lstat(native.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        if (char* real = ::realpath(native.c_str(), nullptr)) {
            path_ = FromNativePath(real);
            std::free(real);
        }
    path = path_;
    std::u16string_view name = PathFileName(path);
    if (name.empty() || name == u"." || name == u"..")
        return false;
    std::u16string folder(PathDirectory(path));
    // The target's permissions carry over; a new file gets 0644 before the umask.
    mode_t mode = 0644;
    bool keepMode = false;
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
        mode = st.st_mode & 07777;
        keepMode = true;
    }
    if (OpenUnnamed(folder, mode)) {
        RemoveStaleCommitNames(folder, name);
    } else {
        RemoveStaleTemporaries(ToNativePath(folder), ToNativePath(TempPrefix(name)));
        if (!OpenNamed(folder, name, mode))
            return false;
    }
    if (keepMode)
        fchmod(file_.Descriptor(), mode);
    return true;
}

void SyncFolder(std::u16string_view folder) {
    const int dfd = OpenNative(ToNativePath(folder.empty() ? u"." : folder), O_RDONLY | O_DIRECTORY, 0);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool UseUnnamedTemporaries(bool use) { return g_useUnnamed.exchange(use); }

int OpenUnnamedFile(int folderFd, const char* folder, int flags, unsigned mode) {
    // The name is given through /proc/self/fd (linkat by descriptor alone
    // needs a privilege).
    static const bool haveDescriptorNames = ::access("/proc/self/fd", X_OK) == 0;
    if (!haveDescriptorNames || !g_useUnnamed.load())
        return errno = EOPNOTSUPP, -1;
    int fd;
    do {
        fd = ::openat(folderFd, folder, flags | O_TMPFILE | O_CLOEXEC, mode_t(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool NameUnnamedFile(int fd, int folderFd, const char* name) {
    return ::linkat(AT_FDCWD, DescriptorPath(fd).c_str(), folderFd, name, AT_SYMLINK_FOLLOW) == 0;
}

bool CAtomicFile::OpenUnnamed(const std::u16string& folder, unsigned mode) {
    const int fd = OpenUnnamedFile(AT_FDCWD, ToNativePath(folder.empty() ? u"." : std::u16string_view(folder)).c_str(),
                                   O_WRONLY, mode);
    if (fd < 0)
        return false;  // the file system has no unnamed files
    LockWriter(fd);
    file_.fd_ = fd;
    file_.error_ = 0;
    unnamed_ = true;
    return true;
}

bool CAtomicFile::OpenNamed(const std::u16string& folder, std::u16string_view name, unsigned mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::u16string tempName = TempPrefix(name) + RandomPart(kTempRandomChars) + u".tmp";
        std::u16string temp = folder.empty() ? tempName : JoinPath(folder, tempName);
        // Exclusive: never write through a name someone else placed there.
        if (!file_.Open(temp, CFile::modeWrite | CFile::modeCreate | CFile::modeExclusive, mode)) {
            if (file_.LastError() == EEXIST)
                continue;
            return false;
        }
        LockWriter(file_.Descriptor());
        // Another writer's clean-up may have taken the name between the
        // create and the lock: then this file has no name, try another.
        if (!NamesDescriptor(ToNativePath(temp), file_.Descriptor())) {
            file_.Close();
            continue;
        }
        tempPath_ = temp;
        return true;
    }
    return false;
}

bool CAtomicFile::Write(const void* buffer, size_t count) {
    if (failed_ || !file_.IsOpen())
        return false;
    if (!file_.Write(buffer, count))
        failed_ = true;
    return !failed_;
}

bool CAtomicFile::Commit() {
    if (!file_.IsOpen() || (tempPath_.empty() && !unnamed_))
        return false;
    // A failure of the last direct call through File() also counts.
    bool ok = !failed_ && !file_.Failed() && file_.Flush();
    const std::u16string folder(PathDirectory(path_));
    if (ok && unnamed_) {
        // Named for the rename under a temporary name, which no other file has.
        ok = false;
        // The fixed names first; random ones when other writers hold them all.
        for (int attempt = 0; attempt < kCommitNames + 16 && !ok; ++attempt) {
            const std::u16string tempName = attempt < kCommitNames
                                                ? CommitName(PathFileName(path_), attempt)
                                                : TempPrefix(PathFileName(path_)) + RandomPart(kTempRandomChars) + u".tmp";
            const std::u16string temp = folder.empty() ? tempName : JoinPath(folder, tempName);
            if (NameUnnamedFile(file_.Descriptor(), AT_FDCWD, ToNativePath(temp).c_str())) {
                tempPath_ = temp;
                unnamed_ = false;
                ok = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    // Renamed while the writer's lock still holds, so that no other writer
    // takes the temporary for a stale one.
    ok = ok && RenameFile(tempPath_, path_);
    if (!ok) {
        Abandon();
        return false;
    }
    tempPath_.clear();
    file_.Close();  // its data already reached the disk
    SyncFolder(folder);
    return true;
}

void CAtomicFile::Abandon() {
    file_.Close();
    unnamed_ = false;
    if (!tempPath_.empty()) {
        RemoveFile(tempPath_);
        tempPath_.clear();
    }
}

bool FileExists(std::u16string_view path) {
    struct stat st;
    return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::u16string_view path) {
    struct stat st;
    return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(std::u16string_view path, unsigned mode) {
    if (path.empty())
        return false;
    if (DirectoryExists(path))
        return true;
    std::string native = ToNativePath(path);
    // Each prefix ending before a '/' (and the whole path) is made in turn.
    for (size_t i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native[i] != '/')
            continue;
        std::string part = native.substr(0, i);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return DirectoryExists(path);
}

bool RemoveFile(std::u16string_view path) { return ::unlink(ToNativePath(path).c_str()) == 0; }

bool RenameFile(std::u16string_view from, std::u16string_view to) {
    return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

int64_t GetFileSize(std::u16string_view path) {
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

std::u16string MakeUniqueName(std::u16string_view folder, std::u16string_view prefix,
                              std::u16string_view suffix) {
    std::u16string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::u16string(prefix) + RandomPart(10) + std::u16string(suffix);
        std::u16string full = folder.empty() ? name : JoinPath(folder, name);
        struct stat st;
        if (lstat(ToNativePath(full).c_str(), &st) != 0 && errno == ENOENT)
            return full;
    }
    return folder.empty() ? name : JoinPath(folder, name);
}

}  // namespace plat
