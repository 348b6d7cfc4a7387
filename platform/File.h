// The file object and whole-file helpers. Failures are return values; no
// function here throws. Sizes and positions are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,        // existing file, reading
        modeWrite = 0x0001,       // writing only
        modeReadWrite = 0x0002,   // reading and writing
        modeCreate = 0x1000,      // create; truncates unless modeNoTruncate
        modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file's content
        modeExclusive = 0x4000,   // with modeCreate: fail when the name exists (O_EXCL)
    };
    enum SeekFrom { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    CFile(CFile&& other) noexcept;
    CFile& operator=(CFile&& other) noexcept;

    // createMode: permissions of a file that modeCreate creates (before the umask).
    // A read-only open (modeRead without modeCreate) takes regular files only:
    // it never waits on a FIFO or device, and refuses one with ENODEV (a
    // folder with EISDIR). Every picture, metadata and data file is read so.
    bool Open(std::u16string_view path, unsigned flags, unsigned createMode = 0666);
    bool Close();  // false when the final flush or close failed
    bool IsOpen() const { return fd_ >= 0; }

    // Bytes actually read: fewer than asked at the end of the file, 0 at the
    // end or on failure (Failed() tells which).
    size_t Read(void* buffer, size_t count);
    // Writes all bytes or fails.
    bool Write(const void* buffer, size_t count);
    // New position, or -1 on failure (a negative target fails).
    int64_t Seek(int64_t offset, SeekFrom from);
    int64_t GetPosition() const;
    int64_t GetLength() const;  // -1 on failure; keeps the position
    bool SetLength(int64_t length);
    bool Flush();  // data reaches the disk (fsync)

    // Set by the last failed call; errno-style code.
    int LastError() const { return error_; }
    bool Failed() const { return error_ != 0; }

    int Descriptor() const { return fd_; }

private:
    friend class CAtomicFile;  // adopts the descriptor of an unnamed file

    int fd_ = -1;
    int error_ = 0;
};

// A read-only C stream over a regular file, opened as CFile::Open opens one
// (never waiting on a FIFO or device); null on failure with errno set.
FILE* OpenReadStream(std::u16string_view path);

// A name under which a library that takes a path opens the very file `file`
// has open, even when its path is replaced meanwhile (/proc/self/fd/N); empty
// when the system has no such names.
std::string OpenFileName(const CFile& file);
// Reads of `count` bytes at `offset` of the open file: all of them, or false
// with the cause (EIO for a file that ends before them) in *error when given.
// The file's position is left anywhere.
std::function<bool(uint64_t offset, size_t count, uint8_t* out)> ReaderAt(CFile& file, int* error = nullptr);
// What tells the file a program read from one that took its name later, or
// from the same file rewritten since: a file moved over it, removed, or
// written to no longer matches, also when the writer kept its size and set
// its modification time back, for every write sets the change time, which no
// program can set back.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSec = 0;
    int64_t modifiedNsec = 0;
    int64_t changedSec = 0;
    int64_t changedNsec = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names (through links); false, errno set,
// when it names none.
bool IdentityOf(std::u16string_view path, FileIdentity* out);
bool IdentityOf(const CFile& file, FileIdentity* out);
bool IdentityOfDescriptor(int fd, FileIdentity* out);
// Whether `path` still names the file `file` has open, unchanged (not
// replaced, removed or written to).
bool StillNames(std::u16string_view path, const CFile& file);
// Whether the user may write the file `path` names: its mode lets someone
// write it (a file made read-only is refused even to the administrator) and
// the system lets this process. False, errno EACCES or the system's, when not.
bool MayWriteFile(std::u16string_view path);

// Replacing a file with a finished one: platform/FileReplace.h.

// Reads a whole file; fails on a file larger than maxBytes (errno EFBIG).
bool ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& out,
                   uint64_t maxBytes = uint64_t(1) << 31);

// Writes a file atomically: a temporary file in the same folder, flushed, then
// renamed over the target. On any failure the old file is untouched and the
// temporary file removed, and errno holds the cause; a write cut short (the
// process killed) leaves no name behind where the file system has unnamed
// files (CAtomicFile).
bool WriteFileAtomic(std::u16string_view path, const void* data, size_t size);

// Streaming form of the atomic write. Nothing replaces the target until
// Commit() succeeds; destroying an uncommitted object removes the temporary file.
// The temporary file has no name while it is written (O_TMPFILE), and is
// linked in as ".NAME.commitNN.tmp" (one of a few fixed names) only for the
// rename at Commit, so a process killed meanwhile leaves nothing; one killed
// between the link and the rename leaves a name that the next Open looks up
// directly. Where the file system has no unnamed files it is named
// ".NAME.XXXXXXXX.tmp" from the start and locked (flock) while written; Open
// then reads the folder's listing to remove such temporaries of the same name
// that no live writer holds. No other save reads the listing.
class CAtomicFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file beside `path` with the target's permissions
    // (0644 for a new file, before the umask).
    bool Open(std::u16string_view path);
    bool Write(const void* buffer, size_t count);
    CFile& File() { return file_; }
    bool Commit();  // flush, close, rename over the target
    void Abandon(); // remove the temporary file

    // The temporary file's name; empty while it has none (or when closed).
    const std::u16string& TempPath() const { return tempPath_; }

private:
    bool OpenUnnamed(const std::u16string& folder, unsigned mode);
    bool OpenNamed(const std::u16string& folder, std::u16string_view name, unsigned mode);

    CFile file_;
    std::u16string path_;
    std::u16string tempPath_;
    bool unnamed_ = false;  // file_ is an O_TMPFILE without a name yet
    bool failed_ = false;
};

// Whether the folder entry `entry` is one of the names CAtomicFile gives a
// temporary of a file named `name` in the same folder.
bool IsAtomicTemporaryOf(std::string_view entry, std::u16string_view name);

// Whether CAtomicFile and OpenUnnamedFile try unnamed files (true unless
// turned off); tests turn them off to take the named path. The previous setting.
bool UseUnnamedTemporaries(bool use);

// A file without a name (O_TMPFILE, opened with `flags` and `mode` before the
// umask) in the folder `folder` names relative to the folder open as
// `folderFd` (AT_FDCWD: the process's), so that it can be written whole
// before it has one: -1 where the file system makes none, where the system
// cannot name it later (no /proc), or where unnamed files are turned off.
int OpenUnnamedFile(int folderFd, const char* folder, int flags, unsigned mode);
// Gives the unnamed file open as `fd` the name `name` relative to the folder
// open as `folderFd`; never over another file (EEXIST). False, errno set.
bool NameUnnamedFile(int fd, int folderFd, const char* name);

// Makes the renames and removals in `folder` reach the disk.
void SyncFolder(std::u16string_view folder);

// File-system operations. All return false on failure.
bool FileExists(std::u16string_view path);       // a regular file (or a link to one)
bool DirectoryExists(std::u16string_view path);
bool CreateDirectories(std::u16string_view path, unsigned mode = 0755);  // true when it exists afterwards
bool RemoveFile(std::u16string_view path);
bool RenameFile(std::u16string_view from, std::u16string_view to);  // replaces `to`
int64_t GetFileSize(std::u16string_view path);  // -1 on failure

// A name in `folder` that does not exist yet: prefix + random part + suffix.
std::u16string MakeUniqueName(std::u16string_view folder, std::u16string_view prefix,
                              std::u16string_view suffix);

}  // namespace plat
