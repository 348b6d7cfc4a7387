/*
 * Opens, uses and closes one stream socket, whose descriptor is kept in fd_. Connect tries the
 * resolved addresses in turn, sets the send and receive timeouts on the one that answered and only
 * then stores it under lock_. SendAll and Receive work on a copy of fd_ without the lock, so
 * Shutdown can take it while they block.
 */
#include "platform/TcpClient.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/Thread.h"

namespace plat {
namespace {

// Waits for the events on the socket until the deadline (TickCount64).
bool WaitFor(int fd, short events, uint64_t deadline) {
    for (;;) {
        // The remaining time is worked out anew each turn, so signals that interrupt poll don't
        // lengthen the wait.
        const uint64_t now = TickCount64();
        if (now >= deadline)
            return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(deadline - now));
        // Errors and hang-ups also count as events; ConnectWithin asks the socket how the attempt
        // ended.
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// A non-blocking connect bounded by the timeout; the socket is blocking again after.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, uint32_t timeoutMs) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (connect(fd, address, length) != 0) {
        // The deadline starts afresh for each address: two silent ones at 5000 ms take about 10
        // seconds.
        if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, TickCount64() + timeoutMs))
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    // Blocking mode is needed again because SendAll and Receive rely on the socket's own timeouts.
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

bool CTcpClient::Connect(const std::string& host, uint16_t port) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
        return false;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (!ConnectWithin(fd, a->ai_addr, a->ai_addrlen, timeoutMs_)) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0)
        return false;
    timeval tv{};
    // 1500 ms becomes 1 second and 500000 microseconds.
    tv.tv_sec = timeoutMs_ / 1000;
    tv.tv_usec = suseconds_t(timeoutMs_ % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard<std::mutex> hold(lock_);
    fd_ = fd;
    return true;
}

bool CTcpClient::SendAll(const void* data, size_t size) {
    const int fd = fd_;  // only this thread changes it
    const auto* p = static_cast<const uint8_t*>(data);
    while (fd >= 0 && size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could
        // end the process. A send may take part of the data, hence the loop.
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return fd >= 0;
}

int64_t CTcpClient::Receive(void* buffer, size_t size) {
    const int fd = fd_;
    if (fd < 0)
        return -1;
    for (;;) {
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : int64_t(n);
    }
}

void CTcpClient::Shutdown() {
    // Held across the test and the call, so Close can't release the number in between and let
    // another file receive the shutdown.
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ >= 0)
        shutdown(fd_, SHUT_RDWR);
}

void CTcpClient::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool CTcpClient::IsOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return fd_ >= 0;
}

}  // namespace plat
