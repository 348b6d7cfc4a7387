/*
 * Keeps the list of staging folders as a small binary file that is loaded, edited and written back
 * whole. AddOpenWrite and CloseOpenWrite hold an exclusive lock from before the load until after
 * the write, so that two instances cannot overwrite each other's change. ReadOpenWrites takes no
 * lock, since the file is replaced rather than edited. ParseOpenWriteList and OpenWriteListBytes
 * work on bytes in memory alone. Causes travel in errno, which is therefore saved around cleanup
 * calls.
 */
#include "platform/OpenWriteList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/File.h"
#include "platform/FileReplace.h"
#include "platform/Folders.h"
#include "platform/Path.h"

namespace plat {

namespace {

constexpr char16_t kListName[] = u"openwrites.dat";
// The largest list the reader looks at: every entry at its longest.
constexpr uint64_t kListBytesMax =
    sizeof(OpenWriteListHead) + kOpenWriteEntriesMax * (sizeof(OpenWriteEntryHead) + kOpenWritePathMax);

// Walks the parts between slashes, refusing "." and "..", and judges the last one. A trailing
// slash counts as an empty last part: for "/a/b/" the final round starts at 5, the path's size,
// and leaves `last` empty.
bool NamesStagingFolder(std::string_view path) {
    if (path.empty() || path.size() > kOpenWritePathMax || path.front() != '/' ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::string_view last;
    for (size_t at = 1; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        last = path.substr(at, end - at);
        if (last == "." || last == "..")
            return false;
        at = end + 1;
    }
    return IsStagingFolderName(last);
}

// The data folder, locked against the other writers of the list (other
// instances of the program), made when it is missing; -1, errno set, without.
int LockedDataFolder() {
    const std::u16string folder = UserDataFolder();
    if (folder.empty())
        return errno = ENOENT, -1;
    if (!CreateDirectories(folder, 0700))
        return -1;
    // The folder is locked, not the list, because each write puts a new file under the list's name
    // and a lock on the old file would not hold off a writer that opens the new one.
    const int fd = ::open(ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r;
    // A signal can interrupt the wait for another instance; only a real failure leaves the loop
    // with r nonzero.
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // close may set errno itself, so the lock's cause is kept across it.
        const int cause = errno;
        ::close(fd);
        return errno = cause, -1;
    }
    return fd;
}

std::u16string ListPath() {
    const std::u16string folder = UserDataFolder();
    return folder.empty() ? std::u16string() : JoinPath(folder, kListName);
}

// The entries the list holds: none without a file; false when it is there
// but cannot be read, so that no writer drops what it holds.
bool LoadList(std::vector<OpenWrite>* entries) {
    entries->clear();
    std::vector<uint8_t> bytes;
    const std::u16string path = ListPath();
    if (path.empty())
        return errno = ENOENT, false;
    if (!ReadWholeFile(path, bytes, kListBytesMax))
        return errno == ENOENT;
    ParseOpenWriteList(bytes.data(), bytes.size(), entries);
    return true;
}

// Writes `entries` as the list, or removes it when there are none.
bool WriteList(const std::vector<OpenWrite>& entries) {
    const std::u16string path = ListPath();
    // An empty list is stored as no file, and a file already missing counts as removed.
    if (entries.empty())
        return RemoveFile(path) || errno == ENOENT;
    const std::string bytes = OpenWriteListBytes(entries);
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

}  // namespace

bool ParseOpenWriteList(const uint8_t* bytes, size_t size, std::vector<OpenWrite>* out) {
    out->clear();
    OpenWriteListHead head;
    if (!bytes || size < sizeof head)
        return false;
    // Copied rather than cast, as the bytes need not be aligned for the struct.
    std::memcpy(&head, bytes, sizeof head);
    if (std::memcmp(head.magic, kOpenWriteMagic, sizeof head.magic) != 0)
        return false;
    size_t at = sizeof head;
    for (uint32_t i = 0; i < head.entries && i < kOpenWriteEntriesMax; ++i) {
        OpenWrite entry;
        // `at` never passes `size`, so this subtraction cannot wrap. The path check below relies
        // on the same: a pathBytes of 40 with 39 bytes left ends the list.
        if (size - at < sizeof entry.head)
            break;
        std::memcpy(&entry.head, bytes + at, sizeof entry.head);
        at += sizeof entry.head;
        if (entry.head.pathBytes > size - at)
            break;
        entry.staging.assign(reinterpret_cast<const char*>(bytes) + at, entry.head.pathBytes);
        at += entry.head.pathBytes;
        if (!NamesStagingFolder(entry.staging))
            break;
        out->push_back(std::move(entry));
    }
    return true;
}

std::string OpenWriteListBytes(const std::vector<OpenWrite>& entries) {
    OpenWriteListHead head{};
    std::memcpy(head.magic, kOpenWriteMagic, sizeof head.magic);
    head.entries = uint32_t(entries.size());
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    for (const OpenWrite& entry : entries) {
        OpenWriteEntryHead h = entry.head;
        // The length comes from the path itself, whatever the caller's head says. One entry with a
        // 20-byte path gives 16 + 32 + 20 = 68 bytes.
        h.pathBytes = uint32_t(entry.staging.size());
        h.reserved = 0;
        bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
        bytes += entry.staging;
    }
    return bytes;
}

// A list that cannot be read looks the same as an empty one here, and the caller's errno is left
// as it was.
std::vector<OpenWrite> ReadOpenWrites() {
    const int cause = errno;
    std::vector<OpenWrite> entries;
    LoadList(&entries);
    errno = cause;
    return entries;
}

bool AddOpenWrite(const OpenWrite& entry) {
    // Checked before anything is written: the parser stops at the first entry it refuses, so a bad
    // path would hide every entry after it.
    if (!NamesStagingFolder(entry.staging))
        return errno = ENAMETOOLONG, false;
    const int lock = LockedDataFolder();
    if (lock < 0)
        return false;
    std::vector<OpenWrite> entries;
    // The comma expression sets EFBIG only when the load worked and the list is full; a failed
    // load keeps its own errno.
    bool written = LoadList(&entries) && (entries.size() < kOpenWriteEntriesMax || (errno = EFBIG, false));
    if (written) {
        entries.push_back(entry);
        written = WriteList(entries);
    }
    const int cause = errno;
    ::close(lock);
    errno = cause;
    return written;
}

void CloseOpenWrite(const std::string& staging) {
    const int cause = errno;
    const int lock = LockedDataFolder();
    if (lock >= 0) {
        std::vector<OpenWrite> entries;
        // erase_if returns how many entries went, so the file is not rewritten when none named the
        // folder.
        if (LoadList(&entries) && std::erase_if(entries, [&](const OpenWrite& e) { return e.staging == staging; }))
            WriteList(entries);
        ::close(lock);
    }
    errno = cause;
}

}  // namespace plat
