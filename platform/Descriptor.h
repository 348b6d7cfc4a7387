// An open file or folder descriptor with one owner, closed when its owner
// goes or takes another. Closing keeps errno, so that a failure's cause
// survives the clean-up after it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plat {

class CDescriptor {
public:
    CDescriptor() = default;
    explicit CDescriptor(int fd) : fd_(fd) {}
    ~CDescriptor() { Reset(); }
    CDescriptor(CDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    CDescriptor& operator=(CDescriptor&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner (fdopendir); holds none after.
    int Release() { return std::exchange(fd_, -1); }
    // Closes the one held (if any) and holds `fd`.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            const int cause = errno;
            ::close(fd_);
            errno = cause;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace plat
