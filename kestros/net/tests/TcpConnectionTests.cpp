// The connection library's TCP connection against echo servers on loopback: exact reads, writes
// and the end of the stream, refused and cancelled connections, TLS judged by the anchors or by
// the handshake-message hook's verdict, and the simulated network events.
#include "kestros/net/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LoopbackEchoServer.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

using testing::LoopbackEchoServer;
using testing::TestCredentials;

class TcpConnectionTest : public kestros::testing::DeviceTest {
protected:
    template <class Pred>
    bool runUntil(Pred done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            if (drain() == 0) std::this_thread::yield();
        }
        return done();
    }
    std::shared_ptr<TcpConnection> connect(uint16_t port, std::vector<int>* events) {
        auto c = TcpConnection::create("127.0.0.1", port, dispatch::Queue::main());
        c->setNoDelay(true);
        c->setEventHandler([events](TcpConnection&, int event, const void*) { events->push_back(event); });
        return c;
    }
    static std::string text(const std::optional<dispatch::Data>& data) {
        std::string out;
        if (data)
            for (size_t i = 0; i < data->regionCount(); ++i)
                out.append(reinterpret_cast<const char*>(data->region(i).data()), data->region(i).size());
        return out;
    }
};

TEST_F(TcpConnectionTest, ReadsTakeBetweenTheirMinimumAndMaximum) {
    LoopbackEchoServer server;
    std::vector<int> events;
    auto c = connect(server.port(), &events);
    c->start();
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), kTcpConnectionEventConnected);
    int written = -1;
    c->write(dispatch::Data(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}), [&](int e) { written = e; });
    std::vector<std::string> reads;
    c->read(4, 4, [&](std::optional<dispatch::Data> d, int e) { reads.push_back(text(d) + "/" + std::to_string(e)); });
    c->read(1, 10, [&](std::optional<dispatch::Data> d, int e) { reads.push_back(text(d) + "/" + std::to_string(e)); });
    ASSERT_TRUE(runUntil([&] { return reads.size() == 2; }));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(reads, (std::vector<std::string>{"abcd/0", "ef/0"}));
    EXPECT_TRUE(c->isViable());
    EXPECT_FALSE(c->isMultipath());
}

TEST_F(TcpConnectionTest, ARefusedConnectionIsDisconnectedWithTheDevicesNumber) {
    uint16_t port;
    {
        LoopbackEchoServer gone;
        port = gone.port();
    }
    std::vector<int> events;
    auto c = connect(port, &events);
    int readError = -1;
    c->read(1, 1, [&](std::optional<dispatch::Data> d, int e) { readError = d ? -2 : e; });
    c->start();
    ASSERT_TRUE(runUntil([&] { return !events.empty() && readError != -1; }));
    EXPECT_EQ(events, std::vector<int>{kTcpConnectionEventDisconnected});
    EXPECT_EQ(c->error(), kTcpErrorConnectionRefused);
    EXPECT_EQ(readError, kTcpErrorConnectionRefused);
    EXPECT_EQ(tcpConnectionErrorText(61), "Connection refused");
}

TEST_F(TcpConnectionTest, ACancelledConnectionFailsItsReadsAndReportsNoMore) {
    LoopbackEchoServer server;
    std::vector<int> events;
    auto c = connect(server.port(), &events);
    c->start();
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
    int error = -1;
    c->read(16, 16, [&](std::optional<dispatch::Data>, int e) { error = e; });
    c->cancel();
    c->simulateViability(false);
    ASSERT_TRUE(runUntil([&] { return error != -1; }));
    EXPECT_EQ(error, kTcpErrorCancelled);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(TcpConnectionTest, TheAnchorsJudgeTheServerWithoutAHook) {
    TestCredentials trusted("relay.test"), other("relay.test");
    LoopbackEchoServer server(&trusted);
    struct Case {
        const TestCredentials* anchor;
        int event;
    } cases[] = {{&trusted, kTcpConnectionEventConnected}, {&other, kTcpConnectionEventDisconnected}};
    for (const auto& k : cases) {
        std::vector<int> events;
        auto c = connect(server.port(), &events);
        c->setTls(true);
        c->setTlsTrust(k.anchor->writeAnchor(root() / "anchor.pem"), "relay.test");
        c->start();
        ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
        EXPECT_EQ(events.front(), k.event);
    }
}

TEST_F(TcpConnectionTest, WithAHookOnlyAVerdictOfZeroConnects) {
    TestCredentials credentials("relay.test");
    LoopbackEchoServer server(&credentials);
    struct Case {
        std::optional<int> verdict;
        int event;
    } cases[] = {{0, kTcpConnectionEventConnected}, {4, kTcpConnectionEventDisconnected},
                 {std::nullopt, kTcpConnectionEventDisconnected}};
    for (const auto& k : cases) {
        std::vector<std::thread> deciders;
        std::vector<int> events;
        std::vector<int> messages;
        size_t chainLength = 0;
        bool prepared = false;
        auto c = connect(server.port(), &events);
        c->setTls(true);
        c->setTlsPrepareHook([&](TcpConnection&, const std::shared_ptr<TlsHandshake>& h, TcpConnection::Resume resume) {
            prepared = true;
            h->setFalseStart(true);
            resume();
        });
        c->setTlsHandshakeMessageHook(
            [&, verdict = k.verdict](TcpConnection&, const std::shared_ptr<TlsHandshake>& h, int type,
                                     const std::optional<std::string>& host, TcpConnection::Resume resume) {
                messages.push_back(type);
                chainLength = h->peerCertificateChain().size();
                EXPECT_EQ(host, std::nullopt);
                if (verdict) h->setPeerTrustVerdict(*verdict);
                // The verdict may come later, from another thread.
                deciders.emplace_back([resume] { resume(); });
            },
            std::nullopt);
        c->start();
        ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
        EXPECT_EQ(events.front(), k.event);
        EXPECT_TRUE(prepared);
        EXPECT_EQ(messages, std::vector<int>{kTlsHandshakeMessageCertificate});
        EXPECT_EQ(chainLength, 1u);
        if (k.event != kTcpConnectionEventConnected) {
            EXPECT_EQ(c->error(), kTcpErrorAuthentication);
        }
        for (auto& t : deciders) t.join();
    }
}

TEST_F(TcpConnectionTest, SwitchesReadBackAndCarryOverToTheUpgrade) {
    auto c = TcpConnection::create("127.0.0.1", 9, dispatch::Queue::main());
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->noDelay());
    EXPECT_FALSE(c->lowLatency());
    EXPECT_FALSE(c->waitsIndefinitely());
    c->setNoDelay(true);
    c->setLowLatency(true);
    c->setWaitIndefinitely(true);
    EXPECT_TRUE(c->noDelay());
    EXPECT_TRUE(c->lowLatency());
    EXPECT_TRUE(c->waitsIndefinitely());
    auto upgrade = TcpConnection::createUpgrade(*c);
    ASSERT_TRUE(upgrade);
    EXPECT_TRUE(upgrade->noDelay());
    EXPECT_TRUE(upgrade->lowLatency());
    EXPECT_TRUE(upgrade->waitsIndefinitely());
}

TEST_F(TcpConnectionTest, TheSimulatedNetworkComesAsEvents) {
    LoopbackEchoServer server;
    std::vector<int> events;
    auto c = connect(server.port(), &events);
    c->setMultipath(true);
    c->start();
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
    EXPECT_TRUE(c->isMultipath());
    c->simulateViability(false);
    c->simulateBetterRoute(true);
    c->simulateWaiting();
    drain();
    EXPECT_EQ(events, (std::vector<int>{1, 6, 5, 7}));
    EXPECT_FALSE(c->isViable());
    EXPECT_TRUE(c->hasBetterRoute());
    EXPECT_TRUE(c->isWaiting());
    c->suspendSubflows();
    EXPECT_TRUE(c->subflowsSuspended());
    c->resumeSubflows();
    EXPECT_EQ(c->subflowResumeCount(), 1);
    auto upgrade = TcpConnection::createUpgrade(*c);
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->port(), server.port());
    EXPECT_FALSE(TcpConnection::create("relay.example", 443, dispatch::Queue::main())) << "numeric addresses only";
    EXPECT_FALSE(TcpConnection::create("127.0.0.1", 0, dispatch::Queue::main()));
}

}  // namespace
}  // namespace kestros::net
