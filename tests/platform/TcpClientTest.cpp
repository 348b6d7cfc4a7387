/*
 * Runs a TCP client against a loopback server started by the same test. The server takes a handler
 * that is given a descriptor and decides how the peer behaves: it answers, or it stays silent. The
 * tests go through a full exchange, connects that fail, a receive that ends by timeout and one
 * that another thread ends. Receive reports a byte count, 0 for an orderly end, or -1.
 */
#include "platform/TcpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/Thread.h"
#include "support/LoopbackServer.h"

using plat::CTcpClient;
using testnet::CLoopbackServer;

TEST(TcpClient, ExchangesBytesWithAServerByName) {
    std::vector<uint8_t> received;
    CLoopbackServer server([&](int fd) {
        received = server.Read(fd, 5);
        CLoopbackServer::Send(fd, "world", 5);
    });
    CTcpClient client;
    ASSERT_TRUE(client.Connect("localhost", server.Port()));
    ASSERT_TRUE(client.SendAll("hello", 5));
    std::string reply;
    char block[16];
    int64_t n;
    // TCP keeps no message boundaries, so "world" may arrive in several pieces; only a result of 0
    // or less ends the collection.
    while ((n = client.Receive(block, sizeof block)) > 0)
        reply.append(block, size_t(n));
    EXPECT_EQ(n, 0);  // the server closed after its answer
    EXPECT_EQ(reply, "world");
    EXPECT_EQ(std::string(received.begin(), received.end()), "hello");
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.SendAll("x", 1));
    EXPECT_EQ(client.Receive(block, 1), -1);
}

TEST(TcpClient, RefusedPortAndUnknownHostFail) {
    // Taking the port from a server that has already left its scope gives a number nobody should
    // be listening on.
    uint16_t closedPort;
    {
        CLoopbackServer server([](int) {});
        closedPort = server.Port();
    }
    CTcpClient client;
    client.SetTimeout(500);
    EXPECT_FALSE(client.Connect("127.0.0.1", closedPort));
    EXPECT_FALSE(client.Connect("", 80));
    EXPECT_FALSE(client.Connect("no-such-host.invalid", 80));
    EXPECT_FALSE(client.IsOpen());
}

TEST(TcpClient, SilentServerEndsTheReceiveAtTheTimeout) {
    CLoopbackServer server([&](int) { server.HoldSilent(); });
    CTcpClient client;
    client.SetTimeout(200);
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    const uint64_t start = plat::TickCount64();
    char c;
    EXPECT_EQ(client.Receive(&c, 1), -1);
    // The bound lies 50 ms under the timeout to tolerate coarse timing, yet an immediate failure
    // would still be caught.
    EXPECT_GE(plat::TickCount64() - start, 150u);
}

TEST(TcpClient, ShutdownFromAnotherThreadWakesABlockedReceive) {
    CLoopbackServer server([&](int) { server.HoldSilent(); });
    CTcpClient client;
    client.SetTimeout(120000);  // a receive that ends well before this was ended by the shutdown
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    // 99 fails the final check, so the reader must really have stored a result.
    std::atomic<int64_t> result{99};
    std::thread reader([&] {
        char c;
        result = client.Receive(&c, 1);
    });
    plat::SleepMs(50);
    const uint64_t start = plat::TickCount64();
    client.Shutdown();
    reader.join();
    EXPECT_LT(plat::TickCount64() - start, 60000u);
    EXPECT_LE(result.load(), 0);
    EXPECT_TRUE(client.IsOpen());  // the using thread closes it
    client.Close();
}
