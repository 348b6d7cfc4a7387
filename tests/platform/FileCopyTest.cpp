// A save's copy of a file's bytes keeps the source's holes: skipped where the
// destination has no bytes yet, punched where it has; the bytes read back
// are the source's either way, and a source that ends early fails the copy.
#include "platform/FileCopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/TempFolder.h"

namespace filecopytest {

constexpr uint64_t kUnit = uint64_t(64) << 10;  // sixteen blocks of a file system

// A file of `length` bytes: holes but for `data` (each an offset and a length, written with a pattern).
int MakeFile(const std::string& path, uint64_t length, std::initializer_list<std::pair<uint64_t, size_t>> data,
             char fill) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (const auto& [at, count] : data) {
        std::string bytes(count, fill);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = char(fill + char((at + i) % 7));
        EXPECT_EQ(::pwrite(fd, bytes.data(), count, off_t(at)), ssize_t(count));
    }
    EXPECT_EQ(::ftruncate(fd, off_t(length)), 0);
    return fd;
}

std::string Bytes(int fd, uint64_t at, uint64_t count) {
    std::string bytes(count, '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), count, off_t(at)), ssize_t(count));
    return bytes;
}

uint64_t Allocated(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return uint64_t(st.st_blocks) * 512;
}

TEST(FileCopy, HolesStayHolesAndTheBytesAreTheSources) {
    TempFolder folder;
    // Data, a hole, data, and a hole at the end.
    const int source = MakeFile(folder / "source", 4 * kUnit + kUnit / 2, {{0, kUnit / 4}, {2 * kUnit, kUnit / 4}}, 'a');
    const struct {
        const char* name;
        uint64_t fromAt, toAt, count;
        uint64_t destinationLength;  // of data throughout, before the copy
    } cases[] = {
        {"the whole file into an empty one", 0, 0, 4 * kUnit + kUnit / 2, 0},
        {"from inside the first data, after a head", 4096, 8192, 4 * kUnit, 8192},
        {"from inside the hole", kUnit, 0, 3 * kUnit, 0},
        {"over a file of data throughout", 0, 0, 4 * kUnit + kUnit / 2, 5 * kUnit},
        {"over part of a file of data", 0, kUnit, 2 * kUnit + kUnit / 2, 2 * kUnit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int destination = MakeFile(folder / "destination", c.destinationLength, {{0, size_t(c.destinationLength)}}, 'A');
        const std::string before = Bytes(destination, 0, c.destinationLength);
        ASSERT_TRUE(plat::CopyFileBytes(source, c.fromAt, destination, c.toAt, c.count)) << std::strerror(errno);
        struct stat st {};
        ASSERT_EQ(::fstat(destination, &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), std::max(c.destinationLength, c.toAt + c.count));
        EXPECT_EQ(Bytes(destination, c.toAt, c.count), Bytes(source, c.fromAt, c.count));
        EXPECT_EQ(Bytes(destination, 0, std::min(c.toAt, c.destinationLength)),
                  before.substr(0, size_t(std::min(c.toAt, c.destinationLength))));
        if (c.toAt + c.count < c.destinationLength) {
            EXPECT_EQ(Bytes(destination, c.toAt + c.count, c.destinationLength - c.toAt - c.count),
                      before.substr(size_t(c.toAt + c.count)));
        }
        // What the source holds as data, and what was there around it.
        const uint64_t kept = c.destinationLength > c.toAt + c.count ? c.destinationLength - c.toAt - c.count : 0;
        EXPECT_LE(Allocated(destination), std::min(c.toAt, c.destinationLength) + kept + kUnit / 2 + 4 * 4096);
        ::close(destination);
    }
    ::close(source);
}

// A source shorter than the bytes asked (another program cut it meanwhile),
// in its data or in a hole at its end, fails the copy with EIO.
TEST(FileCopy, ASourceThatEndsEarlyFails) {
    TempFolder folder;
    for (const bool endsInAHole : {false, true}) {
        SCOPED_TRACE(endsInAHole ? "ends in a hole" : "ends in data");
        const int source = MakeFile(folder / "source", endsInAHole ? kUnit : kUnit / 4, {{0, kUnit / 4}}, 'a');
        const int destination = MakeFile(folder / "destination", 0, {}, 'A');
        errno = 0;
        EXPECT_FALSE(plat::CopyFileBytes(source, 0, destination, 0, 2 * kUnit));
        EXPECT_EQ(errno, EIO);
        ::close(source);
        ::close(destination);
    }
}

}  // namespace filecopytest
