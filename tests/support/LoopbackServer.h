// A fake TCP server on 127.0.0.1 (port 0, so tests never collide) for the
// network clients' tests: each connection is handed to the test's handler on
// the server's own thread, one after the other, and closed after it. Every
// wait is bounded; the destructor wakes a handler that is still waiting.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testnet {

class CLoopbackServer {
public:
    using Handler = std::function<void(int fd)>;

    explicit CLoopbackServer(Handler handler) : handler_(std::move(handler)) {
        if (pipe(stop_) != 0)
            ADD_FAILURE() << "pipe failed";
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            ADD_FAILURE() << "no loopback listening socket";
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~CLoopbackServer() {
        if (stop_[1] >= 0 && write(stop_[1], "x", 1) != 1)
            ADD_FAILURE() << "the server could not be stopped";
        if (thread_.joinable())
            thread_.join();
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }

    uint16_t Port() const { return port_; }
    int Connections() const { return connections_.load(); }
    // Waits until `count` connections have been handled and closed; what the
    // handler stored is then safe to read. False on timeout.
    bool WaitHandled(int count, int timeoutMs = 120000) {
        std::unique_lock<std::mutex> hold(lock_);
        return handledChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                        [&] { return handled_ >= count; });
    }

    // Waits until the socket is readable or the test ends; false when it ended
    // or the time ran out.
    bool WaitReadable(int fd, int timeoutMs) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return poll(p, 2, timeoutMs) > 0 && (p[0].revents & (POLLIN | POLLHUP)) && !(p[1].revents & POLLIN);
    }
    // Reads until `count` bytes or the peer stops; each read counted in `reads`.
    std::vector<uint8_t> Read(int fd, size_t count, int timeoutMs = 60000, int* reads = nullptr) {
        std::vector<uint8_t> got;
        while (got.size() < count && WaitReadable(fd, timeoutMs)) {
            uint8_t block[8192];
            const ssize_t n = recv(fd, block, std::min(sizeof block, count - got.size()), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), block, block + n);
            if (reads)
                ++*reads;
        }
        return got;
    }
    static bool Send(int fd, const void* data, size_t size) {
        return send(fd, data, size, MSG_NOSIGNAL) == ssize_t(size);
    }
    static bool Send(int fd, const std::vector<uint8_t>& bytes) { return Send(fd, bytes.data(), bytes.size()); }
    // Holds the connection open and silent until the test ends (at most the timeout).
    void HoldSilent(int timeoutMs = 10000) {
        pollfd p{stop_[0], POLLIN, 0};
        poll(&p, 1, timeoutMs);
    }

private:
    void Run() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN))
                return;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections_;
            handler_(fd);
            close(fd);
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++handled_;
            }
            handledChanged_.notify_all();
        }
    }

    Handler handler_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::condition_variable handledChanged_;
    int handled_ = 0;
    std::thread thread_;
};

}  // namespace testnet
