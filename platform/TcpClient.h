// A TCP client over POSIX sockets: connect to a host name with a timeout,
// send everything, receive with a timeout, close. Every wait is bounded, so a
// silent or vanished peer ends a call instead of hanging it.
//
// Threads: one thread uses the connection; Shutdown may come from any other
// thread (it wakes a blocked send or receive, which then fails) and only the
// using thread closes the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace plat {

class CTcpClient {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 5000;

    CTcpClient() = default;
    ~CTcpClient() { Close(); }
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // The timeout of connect, of each send and of each receive; at least 1 ms.
    void SetTimeout(uint32_t ms) { timeoutMs_ = ms ? ms : 1; }
    uint32_t Timeout() const { return timeoutMs_; }

    // Resolves the host (getaddrinfo) and connects to the first address that
    // answers within the timeout. A connection still open is closed first.
    bool Connect(const std::string& host, uint16_t port);
    // Sends all bytes; false on an error, a timeout or a shut-down socket.
    bool SendAll(const void* data, size_t size);
    // Receives up to `size` bytes: the count, 0 when the peer closed, -1 on an
    // error, a timeout or a shut-down socket.
    int64_t Receive(void* buffer, size_t size);
    // Any thread: ends both directions so that a blocked call returns.
    void Shutdown();
    void Close();
    bool IsOpen() const;

private:
    mutable std::mutex lock_;  // guards fd_ between Shutdown and Close
    int fd_ = -1;
    uint32_t timeoutMs_ = kDefaultTimeoutMs;
};

}  // namespace plat
