// The service client against a loopback fake server: the request bytes, a
// reply in pieces, replies refused for their code, length, magic or an early
// close, the bounded waits, the switch, and the version check and its question.
// The service thread and the fake server's std::thread run beside the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "shell/RegistrySettings.h"
#include "shell/ServerThread.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "ui/UiTestSupport.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace server_client_test {

namespace {

using Bytes = std::vector<uint8_t>;
using testnet::CLoopbackServer;

// Builds the service's packets byte by byte and plays them to CServerThread from a fake server on
// the loopback address. The fixture keeps both settings stores in a temporary folder, points the
// client at the fake server's port, and runs a request on the service thread. RunRequest stops
// that thread before the window takes the posted replies, so the decoded news and offer are read
// with no worker beside the test. The last test writes packets made by the same helpers to files.
Bytes Header(uint16_t code, uint32_t length, uint32_t length2, const char* magic = "SENT") {
    // The header is 17 bytes: the magic at 0, the code at 4, one length at 6 and the other at 11.
    // Bytes 10, 15 and 16 stay zero.
    Bytes b(17, 0);
    std::memcpy(b.data(), magic, 4);
    b[4] = uint8_t(code);
    b[5] = uint8_t(code >> 8);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 1675 is 0x068B and is written as 8B 06 00 00.
        b[6 + i] = uint8_t(length >> (8 * i));
        b[11 + i] = uint8_t(length2 >> (8 * i));
    }
    return b;
}
Bytes Packet(uint16_t code, const Bytes& payload) {
    // Both lengths count the payload without the 17 header bytes, and they must agree for a reply
    // to be taken.
    Bytes b = Header(code, uint32_t(payload.size()), uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// n must not be larger than the packet, or the end iterator would lie outside it.
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }
void PutText(Bytes& b, size_t offset, const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Two bytes for each character, the low one first. No terminator is added, and the caller
        // must have left room for the whole text.
        b[offset + 2 * i] = uint8_t(text[i]);
        b[offset + 2 * i + 1] = uint8_t(text[i] >> 8);
    }
}
// News whose tooltip fills its whole field, without a terminator.
Bytes News(size_t size = 1675) {
    Bytes b(1675, 0);
    // 64 characters from offset 11 take 128 bytes and end at 139, where the message starts, so no
    // zero stands between the two.
    PutText(b, 11, std::u16string(64, u'T'));
    PutText(b, 139, u"Spring sale");
    PutText(b, 1163, u"http://example.invalid/");
    // A smaller size cuts the end off: 1000 bytes lose the link at 1163 and make a payload that is
    // too short.
    b.resize(size);
    return b;
}

// A render window that records the service replies.
class CReplyWindow : public CRenderWindow {
public:
    int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) override {
        if (message == WM_SERVER_REPLY) {
            replies.push_back(wparam);
            // Without a server the reply is only recorded, which lets a test call OnServerReply
            // itself later.
            return server ? OnServerReply(*server, wparam) : 0;
        }
        return CRenderWindow::WindowProc(message, wparam, lparam);
    }
    std::vector<uint64_t> replies;
    CServerThread* server = nullptr;  // set: the replies go on to OnServerReply
};

class ServerClient : public uitest::WindowFixture {
protected:
    void SetUp() override {
        machinePath = plat::MachineSettings().Path();
        userPath = plat::UserSettings().Path();
        plat::MachineSettings().SetPath(plat::FromUtf8(folder.Path() + "/machine.conf"));
        plat::UserSettings().SetPath(plat::FromUtf8(folder.Path() + "/user.conf"));
        // Must be set before OpenWindow, because the casts to CReplyWindow rely on the window
        // being of that type.
        makeWindow = [] { return std::make_unique<CReplyWindow>(); };
        OpenWindow();
    }
    void TearDown() override {
        // The service thread goes before the window, since its replies are posted there.
        thread.reset();
        WindowFixture::TearDown();
        plat::MachineSettings().SetPath(machinePath);
        plat::UserSettings().SetPath(userPath);
    }
    void Enable(uint16_t port) {
        plat::MachineSettings().WriteDword(kRegMachineService, u"AllowUpgrade", 1);
        plat::MachineSettings().WriteString(kRegMachineService, kRegServiceHost, u"127.0.0.1");
        plat::MachineSettings().WriteDword(kRegMachineService, kRegServicePort, port);
    }
    // Starts the thread, runs one request to its end and takes the posted replies.
    void RunRequest(uint32_t code, uint32_t timeoutMs = 60000, bool fresh = true) {
        // With fresh false the caller's own thread is used, as when the window has to be linked to
        // it before the request. A fresh one starts without the news or offer of the last run.
        if (fresh)
            thread = std::make_unique<CServerThread>();
        thread->SetNetworkTimeout(timeoutMs);
        ASSERT_TRUE(thread->Start());
        thread->Post(code);
        ASSERT_TRUE(thread->Stop(120000));  // runs what is queued first
        // Dispatched after the stop, when the replies of the request have been posted and wait in
        // the queue.
        wnd->DispatchPending();
    }
    // Holds the replies since the window was opened, not just those of the last request.
    const std::vector<uint64_t>& Replies() { return static_cast<CReplyWindow&>(*window).replies; }

    TempFolder folder{"server"};
    std::u16string machinePath, userPath;
    std::unique_ptr<CServerThread> thread;
};

TEST_F(ServerClient, NewsRequestIsOneSendAndAReplyInPiecesIsStoredOnce) {
    Bytes request;
    int reads = 0;
    CLoopbackServer server([&](int fd) {
        // Filled in on the server's thread, so the test looks at request and reads only after
        // WaitHandled.
        request = server.Read(fd, 17, 60000, &reads);
        const Bytes reply = Packet(205, News());
        // Three pieces, apart in time, so the client sees several receives.
        for (auto [from, to] : {std::pair<size_t, size_t>{0, 10}, {10, 900}, {900, reply.size()}}) {
            // The packet has 17 + 1675 = 1692 bytes. The first cut, at 10, falls inside the header
            // and the second, at 900, inside the payload, so the client must join pieces in both.
            CLoopbackServer::Send(fd, reply.data() + from, to - from);
            plat::SleepMs(20);
        }
    });
    Enable(server.Port());
    // The window hands the reply on, and the news reaches the album's stand-in.
    std::vector<std::u16string> shown;
    SetServerNewsSink([&](const StartupNews& news) {
        shown.push_back(NewsMessage(news));
        return true;
    });
    thread = std::make_unique<CServerThread>();
    // Linked before the request runs, so that the reply goes on to OnServerReply and from there to
    // the sink.
    static_cast<CReplyWindow&>(*window).server = thread.get();
    RunRequest(SRV_STARTUP_INFO, 60000, false);
    static_cast<CReplyWindow&>(*window).server = nullptr;
    SetServerNewsSink(nullptr);
    ASSERT_TRUE(server.WaitHandled(1));
    EXPECT_EQ(shown, std::vector<std::u16string>{u"Spring sale"});
    EXPECT_EQ(request, Header(205, 0, 0));
    // The whole header came in a single read, so the client did not send it in parts.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(Replies(), std::vector<uint64_t>{SERVER_REPLY_NEWS});
    // The field has no terminator, so the last of its 64 characters gives way to one and 63
    // remain.
    EXPECT_EQ(NewsTooltip(thread->m_news), std::u16string(63, u'T'));  // ends inside its field
    EXPECT_EQ(NewsMessage(thread->m_news), u"Spring sale");
    EXPECT_EQ(NewsLink(thread->m_news), u"http://example.invalid/");
    EXPECT_FALSE(thread->Busy());
}

TEST_F(ServerClient, RefusedRepliesPostNothing) {
    const struct {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"other code", Packet(201, News())},
        {"code 202", Packet(202, News())},
        {"close after 10 bytes", Prefix(Packet(205, News()), 10)},
        {"close inside the payload", Prefix(Packet(205, News()), 900)},
        {"announced 5000", [] {
             Bytes b = Header(205, 5000, 5000);
             // The 5000 announced bytes really follow, so the reply is refused for its length and
             // not for missing data.
             b.resize(17 + 5000, 1);
             return b;
         }()},
        {"news of 1000 bytes", Packet(205, News(1000))},
        {"lengths differ", [] {
             // The payload is complete and the first length right; the second length alone is one
             // short.
             Bytes b = Header(205, 1675, 1674);
             const Bytes n = News();
             b.insert(b.end(), n.begin(), n.end());
             return b;
         }()},
        {"no magic", [] {
             // One letter differs from the right magic, and the rest of the packet is valid.
             Bytes b = Header(205, 1675, 1675, "SEND");
             const Bytes n = News();
             b.insert(b.end(), n.begin(), n.end());
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLoopbackServer server([&](int fd) {
            server.Read(fd, 17);
            CLoopbackServer::Send(fd, c.reply);
        });
        Enable(server.Port());
        RunRequest(SRV_STARTUP_INFO);
        // The client did connect, once, so the empty list below means a refused reply and not a
        // request that was never made.
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_TRUE(Replies().empty());
        EXPECT_EQ(NewsMessage(thread->m_news), u"");
        EXPECT_FALSE(thread->Busy());
    }
}

TEST_F(ServerClient, SilentServerEndsAtTheTimeoutAndTheShutDownIsBounded) {
    CLoopbackServer server([&](int fd) {
        server.Read(fd, 17);
        server.HoldSilent();
    });
    Enable(server.Port());
    const uint64_t start = plat::TickCount64();
    RunRequest(SRV_STARTUP_INFO, 300);
    // Well under the server's 10 s of silence, with room for a loaded machine.
    EXPECT_LT(plat::TickCount64() - start, 8000u);
    EXPECT_TRUE(Replies().empty());

    // With the timeout seconds long, the shut-down waits its own bound and then
    // ends the connection instead.
    CLoopbackServer silent([&](int fd) {
        silent.Read(fd, 17);
        silent.HoldSilent();
    });
    Enable(silent.Port());
    thread = std::make_unique<CServerThread>();
    thread->SetNetworkTimeout(60000);
    ASSERT_TRUE(thread->Start());
    thread->Post(SRV_STARTUP_INFO);
    // Stop has to meet a request that is waiting on the network, so the test goes on only once the
    // connection stands.
    ASSERT_TRUE(testwait::WaitUntil([&] { return silent.Connections() >= 1; }));
    EXPECT_TRUE(thread->Busy());
    const uint64_t stop = plat::TickCount64();
    // The network timeout is 60 s and the bound 100 ms. Ending within 8 s is possible only if the
    // connection is cut.
    EXPECT_TRUE(thread->Stop(100));
    EXPECT_LT(plat::TickCount64() - stop, 8000u);
    EXPECT_FALSE(thread->Busy());
}

TEST_F(ServerClient, WithoutTheSwitchNothingConnects) {
    CLoopbackServer server([](int) {});
    plat::MachineSettings().WriteString(kRegMachineService, kRegServiceHost, u"127.0.0.1");
    plat::MachineSettings().WriteDword(kRegMachineService, kRegServicePort, server.Port());
    // The absent value has to come first, because the 0 written in the second round stays in the
    // store.
    for (uint32_t allow : {2u, 0u}) {  // 2: absent
        if (allow == 0)
            plat::MachineSettings().WriteDword(kRegMachineService, u"AllowUpgrade", 0);
        thread = std::make_unique<CServerThread>();
        ASSERT_TRUE(thread->Start());
        EXPECT_FALSE(thread->Enabled());
        thread->Post(SRV_STARTUP_INFO);
        thread->Post(SRV_UPDATE_CHECK);
        // A connection that must not happen cannot be waited for, so the test leaves it 200 ms to
        // show up.
        plat::SleepMs(200);
        EXPECT_EQ(server.Connections(), 0);
    }
}

TEST_F(ServerClient, VersionRequestCarriesTheLastDeclinedVersion) {
    // The larger of the stored version and 310 is sent: 200 gives 310, and 350 gives 350. The pair
    // with -1 stores nothing and comes first, since later rounds leave their value behind.
    for (auto [stored, sent] : {std::pair<int, int>{-1, 310}, {200, 310}, {310, 310}, {350, 350}}) {
        SCOPED_TRACE(stored);
        if (stored >= 0)
            plat::UserSettings().WriteDword(u"Program", u"LastCheckVersion", uint32_t(stored));
        Bytes request;
        int reads = 0;
        // The request is the 17-byte header and a payload of 68 bytes.
        CLoopbackServer server([&](int fd) { request = server.Read(fd, 85, 60000, &reads); });
        Enable(server.Port());
        RunRequest(SRV_UPDATE_CHECK);
        ASSERT_TRUE(server.WaitHandled(1));
        ASSERT_EQ(request.size(), 85u);
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(Bytes(request.begin(), request.begin() + 17), Header(201, 68, 68));
        EXPECT_EQ(request[17] | request[18] << 8, 356);
        EXPECT_EQ(request[19] | request[20] << 8, sent);
        // The text field covers bytes 4 to 35 of the payload, so this is its last byte.
        EXPECT_EQ(request[17 + 35], 0);  // the text field ends inside its 32 bytes
        EXPECT_EQ(Bytes(request.begin() + 17 + 36, request.end()), Bytes(32, 0));
    }
}

TEST_F(ServerClient, NewerOfferIsAskedAndNoIsRemembered) {
    uitest::CScriptedMessageBoxes boxes;
    auto offer = [](uint16_t version) {
        // Two bytes of version and 200 characters of two bytes make 402, which leaves no room for
        // a terminator.
        Bytes b(402, 0);
        b[0] = uint8_t(version);
        b[1] = uint8_t(version >> 8);
        PutText(b, 2, std::u16string(200, u'd'));  // unterminated
        return Packet(201, b);
    };
    // Atomic because the test changes it while the server's thread may read it.
    std::atomic<uint16_t> offered{310};  // not newer than the 310 sent
    CLoopbackServer server([&](int fd) {
        server.Read(fd, 85);
        CLoopbackServer::Send(fd, offer(offered));
    });
    Enable(server.Port());
    RunRequest(SRV_UPDATE_CHECK);
    EXPECT_TRUE(Replies().empty());

    offered = 350;
    RunRequest(SRV_UPDATE_CHECK);
    ASSERT_EQ(Replies(), std::vector<uint64_t>{SERVER_REPLY_OFFER});
    EXPECT_EQ(thread->m_offer.version, 350);
    // The last of the 200 characters gives way to the terminator.
    EXPECT_EQ(OfferDescription(thread->m_offer), std::u16string(199, u'd'));
    boxes.answers = {MB_RESULT_NO};
    // Called directly, because the window has no server set here and only recorded the reply.
    EXPECT_EQ(OnServerReply(*thread, SERVER_REPLY_OFFER), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNO);
    EXPECT_NE(boxes.boxes[0].text.find(u"3.50"), std::u16string::npos);
    // No stores the offered 350, the value a later version request reads and sends.
    EXPECT_EQ(plat::UserSettings().GetDword(u"Program", u"LastCheckVersion", 0), 350u);

    // Yes leaves the stored version alone; no offer asks nothing.
    plat::UserSettings().WriteDword(u"Program", u"LastCheckVersion", 320);
    boxes.answers = {MB_RESULT_YES};
    OnServerReply(*thread, SERVER_REPLY_OFFER);
    EXPECT_EQ(plat::UserSettings().GetDword(u"Program", u"LastCheckVersion", 0), 320u);
    // Version 0 stands for no offer, so the count of boxes stays at the two asked so far.
    thread->m_offer.version = 0;
    OnServerReply(*thread, SERVER_REPLY_OFFER);
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(ServerClient, NewsReplyReachesTheSink) {
    // The thread is never started; the news is decoded straight into it and the reply handed over
    // by call.
    CServerThread server;
    std::vector<std::u16string> shown;
    SetServerNewsSink([&](const StartupNews& news) {
        shown.push_back(NewsMessage(news));
        return true;
    });
    const Bytes n = News();
    ASSERT_TRUE(DecodeStartupNews(n.data(), n.size(), server.m_news));
    OnServerReply(server, SERVER_REPLY_NEWS);
    SetServerNewsSink(nullptr);
    OnServerReply(server, SERVER_REPLY_NEWS);  // no album page: nothing
    EXPECT_EQ(shown, std::vector<std::u16string>{u"Spring sale"});
}

}  // namespace

namespace {

// Writes the seed corpus of the reply harness when ORBISCA_WRITE_FUZZ_SEEDS
// names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_shell --gtest_filter='FuzzSeeds.*'
// The first byte of a seed is the size of the pieces the harness feeds.
TEST(FuzzSeeds, ServerReply) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(root) + "/ServerReply";
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, uint8_t piece, const Bytes& bytes) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.put(char(piece));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("news", 63, Packet(205, News()));
    // Pieces of 6 bytes split the 17-byte header itself, while 63 takes it in one piece.
    write("news-small-pieces", 6, Packet(205, News()));
    Bytes offer(402, 0);
    // The version, low byte first: 94 + 1 * 256 = 350.
    offer[0] = 94;
    offer[1] = 1;
    PutText(offer, 2, u"Faster enlargement");
    write("offer", 40, Packet(201, offer));
    write("short-news", 63, Packet(205, News(1000)));
    // A header alone, with lengths 4 and 5 that do not agree and no payload behind it.
    write("lengths-differ", 63, Header(205, 4, 5));
}

}  // namespace

}  // namespace server_client_test
