/*
 * Copies a byte range between two open files by walking the source as alternating holes and data
 * runs. CopyFileBytes asks NextDataAt where data begins, clears or skips the hole before it in the
 * target, then moves the run block by block through PutBytes. A final length check covers a range
 * that ends in a hole. Failures return false with errno as the cause.
 */
#include "platform/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace plat {

namespace {

constexpr size_t kCopyBytesBlock = size_t(1) << 20;

// pwrite may take fewer bytes than asked, so the rest is offered again from the advanced offset. A
// result of 0 sets no errno, hence the EIO.
bool PutBytes(int fd, const uint8_t* bytes, size_t count, uint64_t at) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, bytes, count, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        count -= size_t(n);
        at += uint64_t(n);
    }
    return true;
}

// Makes [at, at + count) of `to` read as zeros: punched where the file system
// can, else written.
bool ClearBytes(int to, uint64_t at, uint64_t count, uint8_t* block, size_t blockBytes) {
    // fallocate rejects a zero length, so an empty range returns first. Other errors than "not
    // supported" are real failures and are not retried by writing.
    if (count == 0 || ::fallocate(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), off_t(count)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    std::fill(block, block + blockBytes, uint8_t(0));
    for (uint64_t done = 0; done < count;) {
        const size_t n = size_t(std::min<uint64_t>(blockBytes, count - done));
        if (!PutBytes(to, block, n, at + done))
            return false;
        done += n;
    }
    return true;
}

}  // namespace

bool NextDataAt(int fd, uint64_t at, uint64_t end, uint64_t* data) {
    const off_t found = ::lseek(fd, off_t(at), SEEK_DATA);
    if (found >= 0) {
        *data = std::min<uint64_t>(uint64_t(found), end);
        return true;
    }
    // The file system can't tell holes, so `at` itself counts as data and the caller copies
    // everything.
    if (errno == EINVAL || errno == EOPNOTSUPP) {
        *data = at;
        return true;
    }
    if (errno != ENXIO)
        return false;
    // No data after `at`: a hole up to the end of the file, or the end itself.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    // With a size of 1000 and an end of 4000 the source is shorter than promised; a hole reaching
    // at least to `end` is fine.
    if (uint64_t(st.st_size) < end)
        return errno = EIO, false;
    *data = end;
    return true;
}

bool CopyFileBytes(int from, uint64_t fromAt, int to, uint64_t toAt, uint64_t count) {
    struct stat target;
    if (::fstat(to, &target) != 0)
        return false;
    // Bytes of `to` from here on are none of its own: a hole there is left unwritten.
    const uint64_t toLength = uint64_t(target.st_size);
    // Copying 5000 bytes allocates 5000, copying 3 MiB allocates 1 MiB; a count of 0 still gives
    // one byte.
    const size_t blockBytes = size_t(std::min<uint64_t>(kCopyBytesBlock, std::max<uint64_t>(count, 1)));
    const std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockBytes]);
    if (!block)
        return errno = ENOMEM, false;
    const uint64_t end = fromAt + count;
    for (uint64_t at = fromAt; at < end;) {
        uint64_t data = at;
        if (!NextDataAt(from, at, end, &data))
            return false;
        if (data > at) {
            const uint64_t destination = toAt + (at - fromAt);
            // With toLength 1000, a 500-byte hole landing at 800 clears 200 bytes; the other 300
            // lie past the old end.
            const uint64_t own = destination < toLength ? std::min(toLength - destination, data - at) : 0;
            if (!ClearBytes(to, destination, own, block.get(), blockBytes))
                return false;
            at = data;
            continue;
        }
        const off_t hole = ::lseek(from, off_t(at), SEEK_HOLE);
        // A failed SEEK_HOLE gives -1, and the rest of the range is then read as one run.
        const uint64_t runEnd = hole > off_t(at) ? std::min<uint64_t>(uint64_t(hole), end) : end;
        while (at < runEnd) {
            const ssize_t n = ::pread(from, block.get(), size_t(std::min<uint64_t>(blockBytes, runEnd - at)), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;  // the source ended early
                return false;
            }
            if (!PutBytes(to, block.get(), size_t(n), toAt + (at - fromAt)))
                return false;
            at += uint64_t(n);
        }
    }
    // A hole at the end still counts in the length.
    if (count == 0)
        return true;
    if (::fstat(to, &target) != 0)
        return false;
    // The target is only ever lengthened: a longer one keeps what follows the copied range.
    if (uint64_t(target.st_size) >= toAt + count)
        return true;
    int r;
    do {
        r = ::ftruncate(to, off_t(toAt + count));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace plat
