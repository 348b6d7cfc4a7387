// Helpers of the harnesses that lay real files out for the code they fuzz (a
// save's staging folder, the list of open writes): a scratch folder of this
// process, made empty for each input, and whole-file reads and writes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// "<temporary folder>/orbisca-fuzz-<pid>.<what>", empty and made anew; empty
// when it cannot be made.
inline std::string ScratchFolder(const char* what) {
    const char* temp = std::getenv("TMPDIR");
    const std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/orbisca-fuzz-" +
                               std::to_string(::getpid()) + "." + what;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return ::mkdir(folder.c_str(), 0700) == 0 ? folder : std::string();
}

inline void RemoveScratch(const std::string& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

inline bool PutFile(const std::string& path, const void* bytes, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool written = fd >= 0 && (size == 0 || ::write(fd, bytes, size) == ssize_t(size));
    return fd >= 0 && ::close(fd) == 0 && written;
}
inline bool PutFile(const std::string& path, const std::string& bytes) {
    return PutFile(path, bytes.data(), bytes.size());
}

inline std::string ReadFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    char block[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, block, sizeof block)) > 0)
        bytes.append(block, size_t(n));
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

}  // namespace fuzz
