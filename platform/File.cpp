#include "platform/File.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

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
    int fd = OpenNative(ToNativePath(path), oflags, mode_t(createMode & 07777));
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    // A folder opens for reading on Linux, but it is not a file.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error_ = EISDIR;
        return false;
    }
    fd_ = fd;
    return true;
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
        return false;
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
                return false;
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
    return file.Open(path) && file.Write(data, size) && file.Commit();
}

CAtomicFile::~CAtomicFile() { Abandon(); }

bool CAtomicFile::Open(std::u16string_view path) {
    Abandon();
    failed_ = false;
    path_ = path;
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
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A short form of the name keeps the temporary name within the name limit.
        std::u16string tempName =
            u"." + std::u16string(name.substr(0, 64)) + u"." + RandomPart(8) + u".tmp";
        std::u16string temp = folder.empty() ? tempName : JoinPath(folder, tempName);
        // Exclusive: never write through a name someone else placed there.
        if (!file_.Open(temp, CFile::modeWrite | CFile::modeCreate | CFile::modeExclusive, mode)) {
            if (file_.LastError() == EEXIST)
                continue;
            return false;
        }
        if (keepMode)
            fchmod(file_.Descriptor(), mode);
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
    if (tempPath_.empty())
        return false;
    // A failure of the last direct call through File() also counts.
    bool ok = !failed_ && !file_.Failed() && file_.Flush();
    ok = file_.Close() && ok;
    ok = ok && RenameFile(tempPath_, path_);
    if (!ok) {
        Abandon();
        return false;
    }
    tempPath_.clear();
    // The rename itself reaches the disk with its folder.
    std::u16string folder(PathDirectory(path_));
    int dfd = OpenNative(ToNativePath(folder.empty() ? u"." : std::u16string_view(folder)),
                         O_RDONLY | O_DIRECTORY, 0);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void CAtomicFile::Abandon() {
    file_.Close();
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
