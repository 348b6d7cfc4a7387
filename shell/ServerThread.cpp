/*
 * Runs service requests one at a time on a background thread and hands the results to the main
 * window. Post queues a code, Run takes it off, and the matching fetch connects, sends, receives,
 * decodes into m_news or m_offer and then posts WM_SERVER_REPLY, whose handler reads that record.
 * A failure along the way ends the request quietly, with no reply posted. Stop and the service
 * thread share the socket pointer under socketLock_; the news sink has a lock of its own.
 */
#include "shell/ServerThread.h"

#include <iterator>

#include "platform/Seams.h"
#include "platform/Text.h"
#include "shell/RegistrySettings.h"
#include "shell/UpdateDialog.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/resources/StringTable.h"

namespace {

std::mutex sinkLock;
ServerNewsSink newsSink;

[[maybe_unused]] const bool kServerSeams = plat::RegisterSeam("SetServerNewsSink", [] {
    std::lock_guard<std::mutex> hold(sinkLock);
    return bool(newsSink);
});

// Posts the reply to the main window when there is one.
void PostReply(uint64_t what) {
    CRenderWindow* window = CurrentRenderWindow.load();
    if (window && window->Wnd())
        window->Wnd()->PostMessage(WM_SERVER_REPLY, what, 0);
}

}  // namespace

CServerThread::~CServerThread() { Stop(0); }

bool CServerThread::Start() {
    if (thread_.Joinable())
        return true;
    // Both are cleared before the thread exists: a signal left by an earlier run would end Stop's
    // wait at once, and a stopping_ left true would make OnServerRequest drop its requests.
    ended_.Reset();
    stopping_ = false;
    // Read here, before the thread runs, so that a caller posting at once
    // already sees whether the thread is enabled.
    enabled_ = RegReadDword(kRegAllowUpgrade) != 0 ? 1 : 0;
    char16_t host[256] = {};
    RegReadString(kRegMachineService, kRegServiceHost, u"", host, std::size(host), 0);
    host_ = plat::ToUtf8(host);
    const uint32_t port = RegReadDword(kRegMachineService, kRegServicePort, 0, 0);
    // Zero and values over 65535 fall back to the default; a plain cast would turn 70000 into
    // 4464.
    port_ = port > 0 && port <= 0xFFFF ? uint16_t(port) : kDefaultServicePort;
    return thread_.Start([this] { Run(); });
}

void CServerThread::Post(uint32_t code) { queue_.Post(WM_SERVER_REQUEST, code, 0); }

bool CServerThread::Stop(uint32_t waitMs) {
    if (!thread_.Joinable())
        return true;
    // The quit message queues behind the requests already posted, so waitMs is the time they get
    // to finish.
    queue_.Post(kQuit);
    if (!ended_.Wait(waitMs)) {
        // A silent server: drop what is still queued and end the connection;
        // the thread closes the socket.
        std::lock_guard<std::mutex> hold(socketLock_);
        stopping_ = true;
        if (socket_)
            socket_->Shutdown();
    }
    // Joined after socketLock_ is released, since the thread may need that lock in ConnectionScope
    // before it can end.
    thread_.Join();
    return true;
}

bool CServerThread::InitInstance() {
    // Sockets need no per-thread state here; the switch was read by Start.
    return true;
}

void CServerThread::Run() {
    if (InitInstance()) {
        for (;;) {
            const plat::ThreadMessage m = queue_.Get();
            if (m.code == kQuit)
                break;
            if (m.code == WM_SERVER_REQUEST)
                OnServerRequest(uint32_t(m.wparam));
        }
    }
    ended_.Set();
}

void CServerThread::OnServerRequest(uint32_t code) {
    if (!Enabled() || stopping_.load())
        return;
    busy_ = 1;
    if (code == SRV_STARTUP_INFO)
        FetchStartupNews();
    else if (code == SRV_UPDATE_CHECK)
        CheckVersion();
    busy_ = 0;
}

bool CServerThread::Connect(plat::CTcpClient& socket) {
    socket.SetTimeout(timeoutMs_.load());
    if (!socket.Connect(host_, port_))
        return false;
    // Testing stopping_ and storing the pointer under one lock leaves Stop no gap: either it finds
    // the socket and shuts it down, or the test here sees the flag.
    std::lock_guard<std::mutex> hold(socketLock_);
    if (stopping_.load())
        return false;  // the shut-down gave up waiting meanwhile
    socket_ = &socket;
    return true;
}

namespace {
// Forgets the connection before it is closed, so that Stop never shuts a freed one.
struct ConnectionScope {
    std::mutex& lock;
    plat::CTcpClient*& slot;
    plat::CTcpClient& socket;
    ~ConnectionScope() {
        {
            std::lock_guard<std::mutex> hold(lock);
            slot = nullptr;
        }
        socket.Close();
    }
};
}  // namespace

void CServerThread::FetchStartupNews() {
    plat::CTcpClient socket;
    // Declared after the socket and so destroyed before it, which clears socket_ on every return
    // path while the socket still exists.
    ConnectionScope scope{socketLock_, socket_, socket};
    if (!Connect(socket) || !SendPacket(SRV_STARTUP_INFO, nullptr, 0, socket))
        return;
    ServerPacketHeader header{};
    uint8_t payload[kServerPacketMax];
    if (ReceivePacket(socket, header, payload) == 0 || header.code != SRV_STARTUP_INFO)
        return;
    if (!DecodeStartupNews(payload, header.length, m_news))
        return;
    PostReply(SERVER_REPLY_NEWS);
}

void CServerThread::CheckVersion() {
    plat::CTcpClient socket;
    ConnectionScope scope{socketLock_, socket_, socket};
    if (!Connect(socket))
        return;
    const std::vector<uint8_t> request = BuildVersionRequest(RegReadDword(kRegLastCheckVersion));
    // Reads the version back from the request, low byte first: bytes 0x36 and 0x01 give 310. The
    // offer must exceed this value, so 310 is dropped and 311 accepted.
    const uint16_t sent = uint16_t(request[2] | (request[3] << 8));
    if (!SendPacket(SRV_UPDATE_CHECK, request.data(), request.size(), socket))
        return;
    ServerPacketHeader header{};
    uint8_t payload[kServerPacketMax];
    // Two bytes are enough for the version; whatever part of the description did not arrive reads
    // as zeros from the payload.
    if (ReceivePacket(socket, header, payload) == 0 || header.code != SRV_UPDATE_CHECK || header.length < 2)
        return;
    const VersionOffer offer = DecodeVersionOffer(payload);
    if (offer.version <= sent || !CurrentRenderWindow.load())
        return;
    m_offer = offer;
    PostReply(SERVER_REPLY_OFFER);
}

CServerThread& TheServerThread() {
    static CServerThread thread;
    return thread;
}

void SetServerNewsSink(ServerNewsSink sink) {
    std::lock_guard<std::mutex> hold(sinkLock);
    newsSink = std::move(sink);
}

int64_t OnServerReply(CServerThread& server, uint64_t wparam) {
    if (wparam == SERVER_REPLY_OFFER) {
        const uint16_t version = server.m_offer.version;
        if (version == 0)
            return 0;
        // Version 420 reads as 4.20. Any answer but Yes stores 420, which CheckVersion reads for
        // its next request, so the same offer is not raised again.
        std::u16string text = FormatText(u"newversionfind",
                                         u"Version %.2f is available.\r\n%s\r\nDo you want to download it now?",
                                         double(version) / 100.0, OfferDescription(server.m_offer));
        if (text.size() > 1023)
            text.resize(1023);
        // Yes would open the product page; we have none, so only No is remembered.
        if (ShowMessageBox(text.c_str(), MB_ICON_INFORMATION, MB_BUTTONS_YESNO) != MB_RESULT_YES)
            RegWriteDword(kRegLastCheckVersion.section, kRegLastCheckVersion.name, version);
    } else if (wparam == SERVER_REPLY_NEWS) {
        ServerNewsSink sink;
        {
            std::lock_guard<std::mutex> hold(sinkLock);
            // Copied so that the sink runs with the lock released; a sink that called
            // SetServerNewsSink would otherwise lock sinkLock twice on one thread.
            sink = newsSink;
        }
        if (sink)
            sink(server.m_news);
    } else if (wparam == SERVER_REPLY_UPDATE_DIALOG) {
        ShowUpdateDialog(1);
    }
    return 0;
}
