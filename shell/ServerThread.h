// The service client: one background thread that talks to the service so that
// the user interface never waits for the network. Requests arrive as thread
// messages; a result goes back to the main window as WM_SERVER_REPLY. One
// connection per request, one request packet, one reply packet.
//
// The thread does nothing unless the machine-wide switch AllowUpgrade (beside
// it the service's Host and Port) is set; it is read before the thread starts. There is no service host of our own, so the
// program as shipped never connects.
//
// Threads: Post, Enabled and Busy from any thread, Start and Stop from the
// owner (the user-interface thread); the records are
// written by the service thread before it posts the reply and read by the
// user-interface thread after the reply arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/TcpClient.h"
#include "platform/Thread.h"
#include "shell/ServerProtocol.h"

constexpr uint32_t WM_SERVER_REQUEST = 3112;  // thread message: word parameter = request code
constexpr uint32_t WM_SERVER_REPLY = 3112;    // window message to the main window
constexpr uint64_t SERVER_REPLY_OFFER = 0;
constexpr uint64_t SERVER_REPLY_NEWS = 1;
constexpr uint64_t SERVER_REPLY_UPDATE_DIALOG = 101;
constexpr uint16_t kDefaultServicePort = 1480;
// Beside the switch in the machine-wide section.
inline constexpr const char16_t* kRegServiceHost = u"Host";
inline constexpr const char16_t* kRegServicePort = u"Port";

class CServerThread {
public:
    static constexpr uint32_t kQuit = 0xFFFF;  // thread message that ends the loop

    CServerThread() = default;
    ~CServerThread();  // stops and joins
    CServerThread(const CServerThread&) = delete;
    CServerThread& operator=(const CServerThread&) = delete;

    // Reads the switch and the endpoint, then starts the thread.
    bool Start();
    // Queues a request (the queue exists before the thread runs).
    void Post(uint32_t code);
    // Shut-down: lets the queued requests run for at most waitMs, then drops
    // the rest and shuts the connection down (the thread closes it, and every
    // network wait is bounded anyway); joins the thread.
    bool Stop(uint32_t waitMs);

    // The timeout of connect, send and receive (tests shorten it).
    void SetNetworkTimeout(uint32_t ms) { timeoutMs_ = ms; }

    // The thread's body: InitInstance, then the message loop.
    bool InitInstance();
    void OnServerRequest(uint32_t code);
    void FetchStartupNews();
    void CheckVersion();

    bool Enabled() const { return enabled_.load() != 0; }
    bool Busy() const { return busy_.load() != 0; }
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }

    // --- fields (zero after construction) ---
    VersionOffer m_offer{};
    StartupNews m_news{};
    char16_t m_szChangeLog[512] = {};  // never filled: there is no change log address
    char16_t m_szDownload[512] = {};   // never filled: there is no installer address

private:
    bool Connect(plat::CTcpClient& socket);
    void Run();

    std::atomic<int32_t> enabled_{0};
    std::atomic<int32_t> busy_{0};
    std::atomic<bool> stopping_{false};
    plat::CEvent ended_{true, false};
    std::atomic<uint32_t> timeoutMs_{plat::CTcpClient::kDefaultTimeoutMs};
    std::string host_;
    uint16_t port_ = kDefaultServicePort;
    plat::CMessageQueue queue_;
    plat::CThread thread_;
    std::mutex socketLock_;
    plat::CTcpClient* socket_ = nullptr;  // the request's connection, for Stop
};

// The program's one service thread.
CServerThread& TheServerThread();

// Where the news goes: the album page's ShowServerNews once it exists. Called
// on the user-interface thread; returns false when no album page is there.
using ServerNewsSink = std::function<bool(const StartupNews&)>;
void SetServerNewsSink(ServerNewsSink sink);

// The main window's handler of WM_SERVER_REPLY; returns 0.
int64_t OnServerReply(CServerThread& server, uint64_t wparam);
