#include "elevcopy/ElevatedCopy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

const char* ParseQuotedArgument(const char* text, char* buffer, std::size_t bufferSize)
{
    if (!text || !buffer || bufferSize == 0)
        return nullptr;
    while (*text == ' ')
        ++text;
    while (*text == '"')
        ++text;
    if (!*text)
        return nullptr;
    std::size_t length = 0;
    while (text[length] && text[length] != '"') {
        if (length + 1 >= bufferSize) {
            // A cut path would name another file: leave nothing to use.
            buffer[0] = 0;
            return nullptr;
        }
        buffer[length] = text[length];
        ++length;
    }
    buffer[length] = 0;
    return text[length] == '"' ? text + length + 1 : nullptr;
}

int ParseDestinationArgument(const char* rest, char* destination)
{
    destination[0] = 0;
    // Only blanks and quotes after the source name no destination (the parse alone would
    // take a trailing blank for one).
    if (!rest || rest[std::strspn(rest, " \"")] == 0)
        return 0;
    // The closing quote of the destination is optional, so the returned position is not needed.
    ParseQuotedArgument(rest, destination, kTorvaskPathSize);
    return destination[0] != 0;
}

static int CopyPlainArgument(const char* argument, char* buffer)
{
    std::size_t length = std::strlen(argument);
    if (length >= kTorvaskPathSize)
        return 0;
    std::memcpy(buffer, argument, length + 1);
    return 1;
}

int ParseTorvaskArguments(int argc, char* const argv[], char* source, char* destination)
{
    if (argc == 2) {
        const char* rest = ParseQuotedArgument(argv[1], source, kTorvaskPathSize);
        return rest && ParseDestinationArgument(rest, destination);
    }
    if (argc == 3)
        return CopyPlainArgument(argv[1], source) && CopyPlainArgument(argv[2], destination);
    return 0;
}

namespace {

// The file a destination names once symbolic links are followed, and its folder.
struct CopyTarget {
    char path[PATH_MAX];
    char folder[PATH_MAX];
    struct stat status;
    bool exists;
};

// 0, or the errno that kept the destination from being examined.
int ResolveTarget(const char* destination, CopyTarget& target)
{
    std::size_t length = std::strlen(destination);
    if (length == 0)
        return ENOENT;
    if (length >= sizeof target.path)
        return ENAMETOOLONG;
    std::memcpy(target.path, destination, length + 1);

    // Writing through a link must change the file it points to, not replace the link; a
    // dangling link names the file to create, as opening it for writing would.
    for (int hops = 0;; ++hops) {
        struct stat linkStatus;
        if (lstat(target.path, &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode))
            break;
        if (hops == 40)
            return ELOOP;
        char link[PATH_MAX];
        ssize_t linkLength = readlink(target.path, link, sizeof link);
        if (linkLength < 0)
            return errno;
        if (std::size_t(linkLength) >= sizeof link)
            return ENAMETOOLONG;
        link[linkLength] = 0;
        // A relative link counts from the link's own folder.
        const char* slash = link[0] == '/' ? nullptr : std::strrchr(target.path, '/');
        std::size_t keep = slash ? std::size_t(slash - target.path) + 1 : 0;
        if (keep + std::size_t(linkLength) >= sizeof target.path)
            return ENAMETOOLONG;
        std::memcpy(target.path + keep, link, std::size_t(linkLength) + 1);
    }

    target.exists = stat(target.path, &target.status) == 0;
    if (!target.exists && errno != ENOENT)
        return errno;

    const char* slash = std::strrchr(target.path, '/');
    if (!slash) {
        std::strcpy(target.folder, ".");
    } else {
        std::size_t folderLength = slash == target.path ? 1 : std::size_t(slash - target.path);
        std::memcpy(target.folder, target.path, folderLength);
        target.folder[folderLength] = 0;
    }
    return 0;
}

int WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        data += written;
        size -= std::size_t(written);
    }
    return 1;
}

int CopyChunks(std::FILE* in, int fd)
{
    char chunk[kTorvaskChunkSize];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, in);
        if (got == 0)
            break;
        if (!WriteAll(fd, chunk, got))
            return 0;
    }
    // A read error (a folder as source, an I/O error) must not pass for the end of the file.
    return !std::ferror(in);
}

// Creates a new empty file in `folder` and writes its name to `name`; -1 on failure.
int CreateTemporaryFile(const char* folder, char* name, std::size_t nameSize)
{
    static unsigned sequence = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned tag = unsigned(now.tv_nsec) ^ (++sequence * 2654435761u);
        int length = std::snprintf(name, nameSize, "%s/.torvask-%ld-%08x", folder, long(getpid()), tag);
        if (length < 0 || std::size_t(length) >= nameSize)
            return -1;
        // 0666 so that a new destination gets the permissions the umask gives new files.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int ReplaceFile(std::FILE* in, const CopyTarget& target)
{
    char temporary[PATH_MAX + 32];
    int fd = CreateTemporaryFile(target.folder, temporary, sizeof temporary);
    if (fd < 0)
        return 0;
    int ok = CopyChunks(in, fd);
    if (ok && target.exists) {
        // Owner first: changing it clears the set-id bits that the mode then restores. Only
        // root may give a file away, so a failure here leaves the copier as the owner.
        [[maybe_unused]] int owned = fchown(fd, target.status.st_uid, target.status.st_gid);
        ok = fchmod(fd, target.status.st_mode & 07777) == 0;
    }
    // A full disk may show only when the data reaches it.
    if (ok)
        ok = fsync(fd) == 0;
    if (close(fd) != 0)
        ok = 0;
    if (ok)
        ok = rename(temporary, target.path) == 0;
    if (!ok)
        unlink(temporary);
    return ok;
}

// A device or pipe has no content to keep and must not be replaced by a file.
int WriteDirectly(std::FILE* in, const char* path)
{
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int ok = CopyChunks(in, fd);
    if (close(fd) != 0)
        ok = 0;
    return ok;
}

int WriteDenied(const char* path)
{
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

int MakeAbsolute(const char* path, char* out, std::size_t outSize)
{
    int length;
    if (path[0] == '/') {
        length = std::snprintf(out, outSize, "%s", path);
    } else {
        char folder[PATH_MAX];
        if (!getcwd(folder, sizeof folder))
            return 0;
        length = std::snprintf(out, outSize, "%s/%s", folder, path);
    }
    return length >= 0 && std::size_t(length) < outSize;
}

} // namespace

int CopyFileToPath(const char* source, const char* destination)
{
    if (!source || !destination)
        return 0;
    std::FILE* in = std::fopen(source, "rbe");
    if (!in)
        return 0;
    int result = 0;
    CopyTarget target;
    if (ResolveTarget(destination, target) == 0) {
        if (!target.exists)
            result = ReplaceFile(in, target);
        else if (S_ISREG(target.status.st_mode))
            result = faccessat(AT_FDCWD, target.path, W_OK, AT_EACCESS) == 0 && ReplaceFile(in, target);
        else if (!S_ISDIR(target.status.st_mode))
            result = WriteDirectly(in, target.path);
    }
    std::fclose(in);
    return result;
}

int CopyFileChunked(const char* rest, const char* source)
{
    char destination[kTorvaskPathSize];
    if (!ParseDestinationArgument(rest, destination))
        return 0;
    return CopyFileToPath(source, destination);
}

int DestinationNeedsElevation(const char* destination)
{
    if (geteuid() == 0)
        return 0;
    CopyTarget target;
    int error = ResolveTarget(destination, target);
    if (error)
        return error == EACCES || error == EPERM;
    if (target.exists) {
        if (S_ISDIR(target.status.st_mode))
            return 0;
        if (WriteDenied(target.path))
            return 1;
        if (!S_ISREG(target.status.st_mode))
            return 0;
    }
    // The copy is renamed into place, which needs the folder.
    return WriteDenied(target.folder);
}

int CopyElevated(const char* source, const char* destination)
{
    char self[PATH_MAX];
    ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0)
        return 0;
    self[selfLength] = 0;
    char absoluteSource[PATH_MAX];
    char absoluteDestination[PATH_MAX];
    if (!MakeAbsolute(source, absoluteSource, sizeof absoluteSource) ||
        !MakeAbsolute(destination, absoluteDestination, sizeof absoluteDestination))
        return 0;
    const char* elevator = std::getenv(kTorvaskElevatorVariable);
    if (!elevator || !*elevator)
        elevator = "pkexec";

    // The same environment with the marker that keeps the re-run from asking again.
    std::size_t count = 0;
    while (environ && environ[count])
        ++count;
    char** environment = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
    if (!environment)
        return 0;
    char marker[sizeof kTorvaskElevatedVariable + 2];
    std::snprintf(marker, sizeof marker, "%s=1", kTorvaskElevatedVariable);
    std::size_t kept = 0;
    std::size_t nameLength = std::strlen(kTorvaskElevatedVariable);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strncmp(environ[i], kTorvaskElevatedVariable, nameLength) == 0 && environ[i][nameLength] == '=')
            continue;
        environment[kept++] = environ[i];
    }
    environment[kept++] = marker;
    environment[kept] = nullptr;

    char* arguments[] = {const_cast<char*>(elevator), self, absoluteSource, absoluteDestination, nullptr};
    pid_t child = 0;
    int spawned = posix_spawnp(&child, elevator, nullptr, nullptr, arguments, environment);
    std::free(environment);
    if (spawned != 0)
        return 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    // The program always ends with 1; the elevator's own codes (126 dismissed, 127 refused)
    // mean the copy never ran.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
