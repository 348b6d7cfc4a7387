/*
 * Does file operations on native paths behind UTF-16 entry points, and classifies the storage
 * under a path. A move tries a no-replace rename first and turns to copy and delete only across
 * file systems; TransferFiles builds on these for many sources, asking its hooks about conflicts.
 * The internal rename and removal helpers return an errno value, which the public functions put
 * back into errno. Two mutex-guarded globals, a removal hook and a mount table path, let tests
 * steer removal and mount lookup.
 */
#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Path.h"
#include "platform/Text.h"

namespace plat {

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Copies one regular file to a name that must not exist yet; on failure the
// partial copy is removed and the source is untouched.
bool CopyFileNoReplace(const std::string& from, const std::string& to, const struct stat& info) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL fails on an existing name, and that path returns before the unlink at the end, so the
    // unlink can only hit a file created here.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[1 << 20]);
    bool ok = buffer != nullptr;
    while (ok) {
        const ssize_t n = ::read(in, buffer.get(), 1 << 20);
        if (n == 0)
            break;
        if (n < 0) {
            // An interrupted read leaves `ok` true and is tried again; any other error ends the
            // loop.
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w > 0)
                done += w;
            else
                ok = w < 0 && errno == EINTR;
        }
    }
    // MoveNative deletes the source after this copy succeeds, so the data must have reached the
    // disk first.
    ok = ok && ::fsync(out) == 0;
    if (ok) {
        // Set after the last write, which would otherwise move the modification time again.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
    }
    // close can report a late write error, so its result counts; it stands first in the expression
    // so that it runs even when `ok` is already false.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

std::mutex g_listedLock;
std::function<void(const std::string&)> g_listed;  // tests only

// Errno of the first failure, 0 when nothing is left of the path. The path the
// caller named must be there when we first look: one that is gone was not
// deleted by us. Anything that goes meanwhile (another program emptying the
// same folder) is simply done, at every level, the named path too.
int RemoveNative(const std::string& path, bool named = true) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return named || errno != ENOENT ? errno : 0;
    // lstat does not follow links, so a link to a folder is unlinked here and the folder behind it
    // stays.
    if (!S_ISDIR(info.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    int error = 0;
    // The names are taken first so that removing them does not change what is being read.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        for (;;) {
            // readdir returns null both at the end and on an error; only a cleared errno tells the
            // two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                error = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(path + "/" + name);
        }
        ::closedir(dir);
    } else if (errno != ENOENT) {
        error = errno;
    }
    std::function<void(const std::string&)> listed;
    {
        std::lock_guard<std::mutex> hold(g_listedLock);
        // The hook is copied out so that it runs without the lock and may itself replace the hook.
        listed = g_listed;
    }
    if (listed)
        listed(path);
    for (const std::string& name : names) {
        const int failed = RemoveNative(name, false);
        error = error ? error : failed;
    }
    // When a child could not be removed, rmdir fails as well; the child's cause, say EACCES, is
    // kept over the resulting ENOTEMPTY.
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !error)
        error = errno;
    return error;
}

// Recurses by the entry's own type, links not followed. Anything but a file, link or folder, such
// as a FIFO or socket, fails, and one such entry fails the whole tree, which is then removed
// again.
bool CopyNative(const std::string& from, const std::string& to) {
    struct stat info;
    if (::lstat(from.c_str(), &info) != 0)
        return false;
    if (S_ISREG(info.st_mode))
        return CopyFileNoReplace(from, to, info);
    if (S_ISLNK(info.st_mode)) {
        // The spare byte reveals truncation: a link of 9 bytes gets a buffer of 10, and a result
        // of 10 means the target may be longer than read. Some file systems report size 0 for
        // links, hence the 4096.
        std::string target(size_t(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size())
            return false;
        target.resize(size_t(n));
        return ::symlink(target.c_str(), to.c_str()) == 0;
    }
    // mkdir fails on an existing name, so the cleanup below removes only a folder made here. Owner
    // access is added so that the folder can be filled: a source mode of 0555 becomes 0755 until
    // the chmod at the end.
    if (!S_ISDIR(info.st_mode) || ::mkdir(to.c_str(), (info.st_mode & 07777) | 0700) != 0)
        return false;
    bool ok = true;
    if (DIR* dir = ::opendir(from.c_str())) {
        while (ok) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ok = CopyNative(from + "/" + name, to + "/" + name);
        }
        ::closedir(dir);
    } else {
        ok = false;
    }
    if (ok)
        ::chmod(to.c_str(), info.st_mode & 07777);
    else
        RemoveNative(to);
    return ok;
}

// Equal device and inode mean one file under both names, which holds for two spellings of one name
// and also for two hard links.
bool SameEntry(const std::string& a, const std::string& b) {
    struct stat x, y;
    return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Errno of a failed no-replace rename, 0 on success.
int RenameNative(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EEXIST && from != to && SameEntry(from, to)) {
        // A file system that ignores case sees the new spelling as the old
        // name: go through a free name of our own.
        for (int n = 0; n < 100; ++n) {
            const std::string step = from + ".rename-" + std::to_string(::getpid()) + "-" + std::to_string(n);
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, step.c_str(), RENAME_NOREPLACE) != 0)
                continue;
            // For two hard links the target is a separate name and still exists, so this fails
            // with EEXIST and the first step is undone.
            if (::renameat2(AT_FDCWD, step.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            // Saved before the rename back, which may overwrite errno.
            error = errno;
            ::rename(step.c_str(), from.c_str());
            return error;
        }
        return EEXIST;
    }
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace flag (NFS): look first.
        if (Exists(to))
            return EEXIST;
        // Plain rename would replace an existing target, which is why the name is looked up before
        // it.
        if (::rename(from.c_str(), to.c_str()) == 0)
            return 0;
        error = errno;
    }
    return error;
}

bool MoveNative(const std::string& from, const std::string& to) {
    const int error = RenameNative(from, to);
    if (error == 0)
        return true;
    // EXDEV means the two names lie on different file systems. Any other error, EEXIST included,
    // ends the move with the source in place.
    if (error != EXDEV)
        return false;
    if (!CopyNative(from, to))
        return false;
    RemoveNative(from);  // a source that cannot be removed fully stays beside its copy
    return true;
}

// Compares text with a slash added to the folder, so "/a/b/c" is inside "/a/b" while "/a/bc" and
// "/a/b" itself are not.
bool IsInside(std::u16string_view path, std::u16string_view folder) {
    std::u16string prefix(folder);
    if (prefix.empty() || prefix.back() != u'/')
        prefix += u'/';
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// "/photos//" becomes "/photos"; the length test keeps a lone "/" from becoming empty.
std::u16string WithoutTrailingSlash(std::u16string_view path) {
    std::u16string out(path);
    while (out.size() > 1 && out.back() == u'/')
        out.pop_back();
    return out;
}

// Replaces `target` by `source`'s content: made under a free temporary name
// first, so a failure leaves the target as it was.
bool ReplaceWith(const std::u16string& source, const std::u16string& target, std::u16string_view folder, bool move) {
    // The temporary name lies in the destination folder, so the renames that follow stay within
    // one file system and need no copying.
    const std::u16string temp = JoinPath(folder, FreeNameIn(folder, u".orbisca-replace"));
    const std::string from = ToNativePath(source), to = ToNativePath(target), tmp = ToNativePath(temp);
    if (!(move ? MoveNative(from, tmp) : CopyNative(from, tmp)))
        return false;
    // rename puts a file over a file in one step, with no moment in which the name is absent.
    if (::rename(tmp.c_str(), to.c_str()) == 0)
        return true;
    // A folder, or a file and a folder: the old one goes once the new one is whole.
    const std::string old = tmp + ".old";
    // The old entry is set aside rather than deleted, so it can be renamed back if the new one
    // fails to take its place.
    if (::rename(to.c_str(), old.c_str()) == 0) {
        if (::rename(tmp.c_str(), to.c_str()) == 0) {
            RemoveNative(old);
            return true;
        }
        ::rename(old.c_str(), to.c_str());
    }
    // A move has already taken the source to the temporary name, so it must be brought back; a
    // copy is simply discarded.
    if (move)
        MoveNative(tmp, from);
    else
        RemoveNative(tmp);
    return false;
}

std::mutex g_mountLock;
std::string g_mountTable;  // empty: the system's

bool DeviceRemovable(std::string_view device) {
    // Mount sources that are no device nodes, such as "tmpfs" or "server:/export", end here.
    if (device.substr(0, 5) != "/dev/")
        return false;
    char real[PATH_MAX];
    // Links such as those under /dev/disk/by-uuid are resolved to the node whose last part names
    // the entry in /sys/class/block.
    if (!::realpath(std::string(device).c_str(), real))
        return false;
    std::string name = real;
    name = name.substr(name.rfind('/') + 1);
    // A partition has no such attribute itself: for "sdb1" the first path fails to open and the
    // second reads the one of its disk. The first file that opens decides.
    for (const char* where : {"/removable", "/../removable"}) {
        if (FILE* f = std::fopen(("/sys/class/block/" + name + where).c_str(), "r")) {
            const int c = std::fgetc(f);
            std::fclose(f);
            return c == '1';
        }
    }
    return false;
}

// GIO reports the trash's failures as its own codes, made from the errno of
// the call that failed: back to that errno.
int TrashErrno(const GError* error) {
    // Only codes of the GIO domain are comparable with the cases below; a missing error or a
    // foreign domain becomes EIO.
    if (!error || error->domain != G_IO_ERROR)
        return EIO;
    switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
    case G_IO_ERROR_READ_ONLY: return EROFS;
    case G_IO_ERROR_NO_SPACE: return ENOSPC;
    case G_IO_ERROR_BUSY: return EBUSY;
    case G_IO_ERROR_FILENAME_TOO_LONG: return ENAMETOOLONG;
    case G_IO_ERROR_NOT_SUPPORTED: return ENOTSUP;  // no trash on the item's volume
    default: return EIO;
    }
}

}  // namespace

bool PathEntryExists(std::u16string_view path) { return Exists(ToNativePath(path)); }

bool IsFolderPath(std::u16string_view path) {
    struct stat info;
    return ::stat(ToNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CopyTreeNoReplace(std::u16string_view from, std::u16string_view to) {
    return CopyNative(ToNativePath(from), ToNativePath(to));
}

bool RenameNoReplace(std::u16string_view from, std::u16string_view to) {
    const int error = RenameNative(ToNativePath(from), ToNativePath(to));
    // Clean-up calls inside RenameNative may have changed errno, so the returned cause is written
    // back; on success errno becomes 0.
    errno = error;
    return error == 0;
}

bool MoveNoReplace(std::u16string_view from, std::u16string_view to) {
    return MoveNative(ToNativePath(from), ToNativePath(to));
}

bool RemoveTree(std::u16string_view path) {
    const int error = RemoveNative(ToNativePath(path));
    // RemoveNative goes on after a failure, so errno by itself could belong to a later call than
    // the first that failed.
    errno = error;
    return error == 0;
}

void SetRemovalListedHookForTest(std::function<void(const std::string& folder)> hook) {
    std::lock_guard<std::mutex> hold(g_listedLock);
    g_listed = std::move(hook);
}

bool MoveToTrash(std::u16string_view path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    GFile* file = g_file_new_for_path(ToNativePath(path).c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    // The cause is read before the error is freed, and errno is set last because the GLib calls in
    // between may change it.
    const int cause = ok ? 0 : TrashErrno(error);
    if (error)
        g_error_free(error);
    g_object_unref(file);
    errno = cause;
    return ok != FALSE;
}

bool IsAcceptableNewName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    // A slash would point into another folder, and a NUL would cut the native C string short.
    for (char16_t c : name)
        if (c == u'/' || c == 0)
            return false;
    return true;
}

// Only looks and reserves nothing, so the name can be taken before it is used; creating it should
// go through a no-replace operation, as TransferFiles does when keeping both.
std::u16string FreeNameIn(std::u16string_view folder, std::u16string_view name) {
    const std::u16string_view ext = PathExtension(name);
    // The extra 1 is the dot: "photo.jpg" has 9 characters, less 3 and 1 leaves "photo".
    const std::u16string_view stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    // Counting starts at 2 since the plain name stands for the first; after 9999 the result is
    // empty, which callers must check.
    for (int n = 2; n < 10000; ++n) {
        std::u16string candidate = Format(u"%s (%d)", stem, n);
        if (!ext.empty())
            candidate += u"." + std::u16string(ext);
        if (!PathEntryExists(JoinPath(folder, candidate)))
            return candidate;
    }
    return {};
}

// Handles the sources in order and independently: a failure is counted and reported, and the next
// source follows. A source counts once as done, skipped or failed, except the one whose conflict
// was answered with stop, which is in none of them.
FileTransferResult TransferFiles(const std::vector<std::u16string>& sources, std::u16string_view folder, bool move,
                                 const FileTransferHooks& hooks) {
    FileTransferResult result;
    const auto fail = [&](const std::u16string& source) {
        ++result.failed;
        if (hooks.failed)
            hooks.failed(source);
    };
    const size_t n = sources.size();
    for (size_t i = 0; i < n && !result.stopped; ++i) {
        // The last path part becomes the target's name, so a trailing slash must go first.
        const std::u16string source = WithoutTrailingSlash(sources[i]);
        const std::u16string name(PathFileName(source));
        std::u16string target = JoinPath(folder, name);
        // Putting "/a/b" into "/a/b" gives the target "/a/b/b", which is inside its own source and
        // would be copied into itself.
        if (name.empty() || !IsFolderPath(folder) || IsInside(target, source) || target == source + u"/") {
            fail(source);  // nothing to name it by, no folder, or a folder into itself
        } else if (move && target == source) {
            ++result.skipped;  // a move to where it already is
        } else if (PathEntryExists(target)) {
            const FileConflict answer = hooks.conflict ? hooks.conflict(source) : FileConflict::kSkip;
            if (answer == FileConflict::kStop) {
                result.stopped = true;
            } else if (answer == FileConflict::kSkip) {
                ++result.skipped;
            } else if (answer == FileConflict::kReplace) {
                if (ReplaceWith(source, target, folder, move))
                    ++result.done;
                else
                    fail(source);
            } else {
                const std::u16string free = FreeNameIn(folder, name);
                target = JoinPath(folder, free);
                if (!free.empty() && (move ? MoveNoReplace(source, target) : CopyTreeNoReplace(source, target)))
                    ++result.done;
                else
                    fail(source);
            }
        } else if (move ? MoveNoReplace(source, target) : CopyTreeNoReplace(source, target)) {
            ++result.done;
        } else {
            fail(source);
        }
        // Three sources report 33, 66 and 100. A stop reports nothing further.
        if (hooks.progress && !result.stopped)
            hooks.progress(int32_t((i * 100 + 100) / n));
    }
    return result;
}

// The file system type is judged before the mount folder, so a disc under /media stays optical and
// a network share there stays network.
MountKind ClassifyMount(std::string_view fsType, std::string_view mountDir, std::string_view device,
                        bool deviceRemovable) {
    static constexpr std::string_view kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                                    "9p", "ceph", "glusterfs", "davfs", "fuse.sshfs",
                                                    "fuse.davfs", "fuse.rclone", "fuse.s3fs", "lustre"};
    static constexpr std::string_view kOptical[] = {"iso9660", "udf"};
    for (std::string_view t : kOptical)
        if (fsType == t)
            return MountKind::kOptical;
    for (std::string_view t : kNetwork)
        if (fsType == t)
            return MountKind::kNetwork;
    // Catches shares of types not listed: "//server/share" and "server:/export". A leading slash
    // rules out the second form, so local device paths containing ":/" don't match.
    if (device.substr(0, 2) == "//" || (device.find(":/") != std::string_view::npos && device[0] != '/'))
        return MountKind::kNetwork;
    const auto under = [&](std::string_view top) {
        // Holds strictly below the folder: "/media/usb" matches, "/media" and "/media2/usb" don't.
        return mountDir.size() > top.size() && mountDir.substr(0, top.size()) == top && mountDir[top.size()] == '/';
    };
    if (deviceRemovable || under("/media") || under("/run/media"))
        return MountKind::kRemovable;
    return MountKind::kFixed;
}

void SetMountTableForTest(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_mountLock);
    g_mountTable = path;
}

MountKind MountKindOf(std::u16string_view path) {
    std::string table;
    {
        std::lock_guard<std::mutex> hold(g_mountLock);
        // Copied under the lock so that the table is read without holding it.
        table = g_mountTable;
    }
    std::string native = ToNativePath(path);
    char real[PATH_MAX];
    // Links are resolved because the system's table lists real folders. With a test table the path
    // stays as given, since its folders need not exist.
    if (table.empty() && ::realpath(native.c_str(), real))
        native = real;
    FILE* f = ::setmntent(table.empty() ? "/proc/self/mounts" : table.c_str(), "r");
    if (!f)
        return MountKind::kFixed;
    // The longest mount folder holding the path; a later equal one covers an earlier.
    std::string bestDir, bestType, bestDevice;
    bool found = false;
    mntent entry;
    char buffer[4096];
    while (::getmntent_r(f, &entry, buffer, sizeof buffer)) {
        const std::string dir = entry.mnt_dir;
        // The slash check keeps a mount at "/media/usb" from claiming "/media/usb2/a".
        const bool holds = dir == "/" || native == dir ||
                           (native.size() > dir.size() && native.compare(0, dir.size(), dir) == 0 &&
                            native[dir.size()] == '/');
        if (holds && (!found || dir.size() >= bestDir.size())) {
            found = true;
            // The entry's strings point into `buffer`, which the next getmntent_r call overwrites,
            // so they are copied.
            bestDir = dir;
            bestType = entry.mnt_type;
            bestDevice = entry.mnt_fsname;
        }
    }
    ::endmntent(f);
    if (!found)
        return MountKind::kFixed;
    // With a test table the device is not looked up, so the answer depends on the table's entry
    // and not on the hardware of the machine.
    return ClassifyMount(bestType, bestDir, bestDevice, table.empty() && DeviceRemovable(bestDevice));
}

}  // namespace plat
