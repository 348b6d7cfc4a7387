// The service's start-up news through the whole program: with the machine-wide
// switch on and the endpoint at a loopback fake server, the start asks for
// the news and they reach the album's news tile; with the switch absent or
// off nothing connects. The service thread and the fake server's std::thread
// run beside the program's loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "album/AlbumPage.h"
#include "platform/Settings.h"
#include "shell/AlbumHooks.h"
#include "shell/RegistrySettings.h"
#include "shell/ServerProtocol.h"
#include "shell/ServerThread.h"
#include "shell/support/AppFixture.h"
#include "support/LoopbackServer.h"

namespace server_news_app_test {

namespace {

using testnet::CLoopbackServer;
using uitest::CUiDriver;
using Bytes = std::vector<uint8_t>;

void PutText(Bytes& b, size_t offset, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        b[offset + 2 * i] = uint8_t(text[i]);
        b[offset + 2 * i + 1] = uint8_t(text[i] >> 8);
    }
}

// The reply to the start-up request: a header and the whole news record.
Bytes NewsReply() {
    Bytes payload(sizeof(StartupNews), 0);
    PutText(payload, offsetof(StartupNews, tooltip), u"Spring news");
    PutText(payload, offsetof(StartupNews, message), u"Version 3.2 is out.");
    PutText(payload, offsetof(StartupNews, link), u"https://example.org/news");
    const ServerPacketHeader header = MakeServerHeader(SRV_STARTUP_INFO, uint32_t(payload.size()));
    Bytes packet(sizeof header);
    std::memcpy(packet.data(), &header, sizeof header);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

class ServerNewsApp : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        savedHooks = MainAlbumHooks();
        RegisterAlbum();
    }
    void TearDown() override {
        AppFixture::TearDown();
        MainAlbumHooks() = savedHooks;
    }
    // The endpoint at the fake server; the switch as given (absent when negative).
    void Endpoint(uint16_t port, int allow) {
        plat::MachineSettings().WriteString(kRegMachineService, kRegServiceHost, u"127.0.0.1");
        plat::MachineSettings().WriteDword(kRegMachineService, kRegServicePort, port);
        if (allow >= 0)
            plat::MachineSettings().WriteDword(kRegMachineService, u"AllowUpgrade", uint32_t(allow));
    }
    CSAlbumPage* Album() const { return window ? dynamic_cast<CSAlbumPage*>(window->AlbumPage()) : nullptr; }
    const PanelItem* NewsTile() const {
        CSAlbumPage* album = Album();
        return album ? album->m_panel.FindItem(CSAlbumPage::kTileNews) : nullptr;
    }
    AlbumHooks savedHooks;
};

TEST_F(ServerNewsApp, TheStartupNewsReachTheAlbumNewsTile) {
    Bytes request;
    int reads = 0;
    CLoopbackServer server([&](int fd) {
        request = server.Read(fd, 17, 60000, &reads);
        CLoopbackServer::Send(fd, NewsReply());
    });
    Endpoint(server.Port(), 1);
    boxes.answers = {MB_RESULT_YES};
    bool hiddenAtStart = false;
    const int code = Run({}, {Started(), CUiDriver::Act([&] {
                                  ASSERT_NE(NewsTile(), nullptr);
                                  hiddenAtStart = NewsTile()->shown == 0 || server.Connections() > 0;
                              }),
                              WaitRealFor([&] { return NewsTile() && NewsTile()->shown; }), CUiDriver::Act([&] {
                                  EXPECT_EQ(std::u16string(NewsTile()->tip), u"Spring news");
                                  EXPECT_EQ(Album()->m_newsText, u"Version 3.2 is out.");
                                  EXPECT_EQ(Album()->m_newsLink, u"https://example.org/news");
                              }),
                              Close()});
    EXPECT_EQ(code, kExitDone);
    EXPECT_TRUE(hiddenAtStart);
    ASSERT_TRUE(server.WaitHandled(1));
    EXPECT_EQ(server.Connections(), 1);
    const ServerPacketHeader expected = MakeServerHeader(SRV_STARTUP_INFO, 0);
    ASSERT_EQ(request.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(request.data(), &expected, sizeof expected), 0);
    EXPECT_EQ(reads, 1) << "the request is one send";
}

// The switch absent (-1) or off (0): the endpoint is there, yet no socket opens.
class ServerNewsSwitchedOff : public ServerNewsApp, public ::testing::WithParamInterface<int> {};

TEST_P(ServerNewsSwitchedOff, NothingConnects) {
    CLoopbackServer server([](int) {});
    Endpoint(server.Port(), GetParam());
    boxes.answers = {MB_RESULT_YES};
    const int code = Run({}, {Started(), CUiDriver::Act([&] {
                                  EXPECT_FALSE(TheServerThread().Enabled());
                                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                  ASSERT_NE(NewsTile(), nullptr);
                                  EXPECT_EQ(NewsTile()->shown, 0);
                              }),
                              Close()});
    EXPECT_EQ(code, kExitDone);
    EXPECT_EQ(server.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(AbsentOrOff, ServerNewsSwitchedOff, ::testing::Values(-1, 0));

}  // namespace

}  // namespace server_news_app_test
