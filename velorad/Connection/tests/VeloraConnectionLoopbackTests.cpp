// The server connection with its real providers against TLS servers on loopback that answer as
// the assistant server would: the whole exchange with an extended-validation certificate, no
// byte sent to a server without one, and a refusing status reaching the session as code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AceTestPeer.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/net/tests/LoopbackEchoServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnection.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDUtilities.h"

namespace {

namespace net = kestros::net;
using kestros::Error;
using net::testing::LoopbackEchoServer;
using net::testing::TestCredentials;
using namespace vld_test;

// Credentials made with this policy are the ones whose connection is expected to open; the test
// that leaves it out is the one that expects a refusal.
constexpr const char* kExtendedValidationPolicy = "2.23.140.1.1";

// Records what the delegate is told. It has no lock, unlike LockedSession further down, so it
// belongs with the fixture whose queues are run by drain() from the test itself.
struct Session : VLDVeloraConnectionDelegate {
    int opens = 0;
    int closes = 0;
    std::vector<kestros::vco::AceObjectPtr> objects;
    std::vector<Error> errors;
    void veloraConnectionWillStartWithConnectionType(VLDVeloraConnection*, const std::shared_ptr<VLDConnectionType>&) override {}
    void veloraConnectionDidOpenWithConnectionType(VLDVeloraConnection*, const std::shared_ptr<VLDConnectionType>&,
                                                   const std::optional<std::string>&, double) override {
        ++opens;
    }
    void veloraConnectionDidReceiveAceObject(VLDVeloraConnection*, const kestros::vco::AceObjectPtr& o) override {
        objects.push_back(o);
    }
    void veloraConnectionDidClose(VLDVeloraConnection*) override { ++closes; }
    void veloraConnectionDidEncounterError(VLDVeloraConnection*, const Error& e,
                                           const std::shared_ptr<VLDAceConnectionAnalysisInfo>&) override {
        errors.push_back(e);
    }
};

class VeloraConnectionLoopbackTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
    }

    // Runs the queues until the condition holds or 20 seconds of real time are over. Real time is
    // needed because the server answers from its own thread over a real socket, which the manual
    // clock of advance() does not drive. The condition is asked once more at the end, so one that
    // came true in the last drain() still counts.
    template <class Pred>
    bool runUntil(Pred done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The short sleep is taken only when drain() ran nothing, so the loop gives the server's
        // thread room without slowing a queue that has work.
        while (!done() && std::chrono::steady_clock::now() < limit)
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }

    // Answers once, when the daemon's request header is in.
    // Answers once the request's header has come and, with `afterItems`, that many objects
    // behind it: an answer that ends the stream before the client's command would end the
    // connection under it.
    static void answerOnce(LoopbackEchoServer& server, const Bytes& answer, size_t afterItems = 0) {
        // The lambda is mutable and keeps its own copies of the answer and of the sent flag, so it
        // may outlive the call to answerOnce(). An empty string means that nothing is answered
        // yet.
        server.setResponder([answer, afterItems, sent = false](const std::string& soFar) mutable {
            if (sent || soFar.find("\r\n\r\n") == std::string::npos) return std::string();
            if (afterItems > 0) {
                // A new decoder is made each time because soFar starts again at the first byte of
                // the request; one kept between calls would be fed the same bytes twice. Bytes
                // that do not decode yet are treated like too few objects: the server waits for
                // more.
                AceClientDecoder decoder;
                if (!decoder.feed(Bytes(soFar.begin(), soFar.end())) || decoder.items.size() < afterItems)
                    return std::string();
            }
            // Set before the answer is returned, so bytes the client sends later do not bring the
            // same answer again.
            sent = true;
            return std::string(answer.begin(), answer.end());
        });
    }

    // Builds and starts a connection to the loopback server. The anchor, delegate, URL and
    // language are all in place before start(). The URL names localhost, which is also the name
    // the tests' certificates are made for, so the host name never decides a result here.
    std::shared_ptr<VLDVeloraConnection> connect(const TestCredentials& credentials, uint16_t port) {
        VLDNetworkStreamProvider::setTrustAnchorsFile(credentials.writeAnchor(root() / "anchors.pem"));
        auto connection = VLDVeloraConnection::create();
        connection->setDelegate(session);
        connection->setURL(*net::Url::parse("https://localhost:" + std::to_string(port) + "/ace"));
        connection->setLanguageCode(std::string("en-GB"));
        connection->start();
        return connection;
    }

    std::shared_ptr<Session> session = std::make_shared<Session>();
};

// The answer ends its stream, so the server must hold it until the client's one command has come:
// that is the 1 passed to answerOnce(). The command itself is sent only after the session has
// heard of the open.
TEST_F(VeloraConnectionLoopbackTest, AnExtendedValidationServerGetsTheRequestAndItsAnswerReachesTheSession) {
    TestCredentials credentials("localhost", kExtendedValidationPolicy, "Quayside Assistant Ltd");
    LoopbackEchoServer server(&credentials);
    AceServerEncoder encoder;
    auto reply = kestros::vco::VCORequestCompleted::create();
    reply->setAceId("DONE-7");
    reply->setRefId("REQ-7");
    // The parts are joined in stream order: response header, ace header, object, end. The last two
    // come from the same encoder and are appended in the order it made them.
    Bytes answer = AceServerEncoder::responseHeader();
    append(answer, AceServerEncoder::aceHeader());
    append(answer, encoder.object(*reply));
    append(answer, encoder.end());
    answerOnce(server, answer, 1);

    auto connection = connect(credentials, server.port());
    ASSERT_TRUE(runUntil([&] { return session->opens == 1; }));
    auto request = kestros::vco::VCOStartRequest::create();
    request->setAceId("REQ-7");
    request->setUtterance("is the Saltmarsh line running");
    std::vector<int64_t> results;
    request->afAddSendCompletion([&](int64_t r, const std::optional<Error>&) { results.push_back(r); });
    connection->sendCommand(request, nullptr);

    // The close is the last thing this exchange brings, so waiting for it lets the object, the
    // errors and the send result be checked without further waits.
    ASSERT_TRUE(runUntil([&] { return session->closes == 1; }));
    ASSERT_EQ(session->objects.size(), 1u);
    EXPECT_EQ(session->objects[0]->refId(), "REQ-7");
    // The text after << is evaluated only when the check fails, that is when there is an error to
    // describe, so errors[0] is not touched on an empty vector.
    EXPECT_TRUE(session->errors.empty()) << session->errors[0].description();
    // Comparing the whole vector checks the count as well: a completion called twice would leave
    // two entries and fail.
    EXPECT_EQ(results, std::vector<int64_t>{kestros::vco::kVCOSendCompletionSent});
    EXPECT_TRUE(logs().contains("Extended validation succeeded, organization is Quayside Assistant Ltd"));
    EXPECT_TRUE(logs().contains("Connection opened and won the race: "));

    AceClientDecoder decoder;
    const std::string received = server.received();
    ASSERT_TRUE(decoder.feed(Bytes(received.begin(), received.end())));
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // expected Host field has no port, although the URL passed to the connection names one.
    EXPECT_EQ(decoder.requestHeader->rfind("ACE /ace HTTP/1.0\r\nHost: localhost\r\n", 0), 0u);
    ASSERT_EQ(decoder.items.size(), 1u);
    EXPECT_EQ(decoder.items[0].object->getString("aceId"), "REQ-7");
    // The cancel comes before the server and its credentials leave scope, and drain() runs
    // whatever the cancel has left on the queues.
    connection->cancelSynchronously(false, nullptr);
    drain();
}

TEST_F(VeloraConnectionLoopbackTest, AServerWithoutExtendedValidationGetsNoByteAndTheSessionHearsCode9) {
    // Same host name as in the other tests, and connect() installs the matching anchor, so the
    // missing policy is what sets this certificate apart.
    TestCredentials credentials("localhost");
    LoopbackEchoServer server(&credentials);
    auto connection = connect(credentials, server.port());
    // The test waits for the error and not for an open, since an open must not come at all: opens
    // is checked to be still 0 below.
    ASSERT_TRUE(runUntil([&] { return !session->errors.empty(); }));
    EXPECT_EQ(session->errors[0].domain(), VLDVeloraConnectionErrorDomain);
    EXPECT_EQ(session->errors[0].code(), kVLDVeloraConnectionErrorExtendedValidation);
    EXPECT_EQ(session->opens, 0);
    EXPECT_TRUE(logs().contains("Extended validation failed, aborting: "));
    // The server's thread counts its side of the handshake after the client has finished its own.
    EXPECT_TRUE(runUntil([&] { return server.handshakes() == 1; }));
    EXPECT_TRUE(server.received().empty()) << "no byte moves before the trust has passed";
    connection->cancelSynchronously(false, nullptr);
    drain();
}

TEST_F(VeloraConnectionLoopbackTest, ARefusingStatusReachesTheSessionAsCode0WithTheStatus) {
    TestCredentials credentials("localhost", kExtendedValidationPolicy, "Quayside Assistant Ltd");
    LoopbackEchoServer server(&credentials);
    // With afterItems left at 0 the answer goes out as soon as the blank line that ends the
    // request header is in, which suits a test that sends no command.
    answerOnce(server, bytesOf("HTTP/1.0 503 Service Unavailable\r\nRetry-After: 30\r\n\r\n"));
    auto connection = connect(credentials, server.port());
    ASSERT_TRUE(runUntil([&] { return !session->errors.empty(); }));
    EXPECT_EQ(session->errors[0].code(), kVLDVeloraConnectionErrorHTTPStatus);
    // The error code only says that the status was refused; the number from the status line, 503
    // here, travels in the error's info under this key.
    EXPECT_EQ(session->errors[0].integerInfo(VLDVeloraConnectionHTTPErrorStatusCodeKey), 503);
    connection->cancelSynchronously(false, nullptr);
    drain();
}

TEST_F(VeloraConnectionLoopbackTest, ASilentServerEndsTheConnectionWithCode5After30Seconds) {
    TestCredentials credentials("localhost", kExtendedValidationPolicy, "Quayside Assistant Ltd");
    LoopbackEchoServer server(&credentials);
    // An empty string for any input keeps the connection open without ever answering, so only the
    // header timer can end it.
    server.setResponder([](const std::string&) { return std::string(); });
    auto connection = connect(credentials, server.port());
    ASSERT_TRUE(runUntil([&] { return session->opens == 1; }));
    // From here on the time-out is driven by the manual clock. At 7 seconds the timer has fired
    // once and must have done no more than set itself again.
    advance(std::chrono::seconds(7));
    EXPECT_TRUE(session->errors.empty()) << "the first firing only waits longer";
    // 7 s and 22.9 s make 29.9 s, just short of the limit; the 0.2 s added next make 30.1 s. The
    // two steps pin the error to the 30th second.
    advance(std::chrono::milliseconds(22900));
    EXPECT_TRUE(session->errors.empty());
    advance(std::chrono::milliseconds(200));
    ASSERT_EQ(session->errors.size(), 1u);
    EXPECT_EQ(session->errors[0].code(), kVLDVeloraConnectionErrorTimeout);
    EXPECT_TRUE(logs().contains("Ace Header Timeout"));
    // This wait is in real time again: the bytes reach the server's thread through a socket,
    // whatever the manual clock says.
    EXPECT_TRUE(runUntil([&] { return !server.received().empty(); })) << "the request went out meanwhile";
    connection->cancelSynchronously(false, nullptr);
    drain();
}

// The same exchange with the connection's own queue on the shared root queue's worker threads,
// the session on another thread asking for analysis and cancelling synchronously.
class ThreadedVeloraConnectionLoopbackTest : public kestros::testing::ThreadedDeviceTest {};

// The delegate for connections whose queue runs on worker threads. Each recorded change is made
// with m held and then announced through changed, so a test thread in waitFor() sees counters and
// errors in a consistent state.
struct LockedSession : VLDVeloraConnectionDelegate {
    std::mutex m;
    std::condition_variable changed;
    int opens = 0, closes = 0, objects = 0;
    std::vector<Error> errors;
    void veloraConnectionWillStartWithConnectionType(VLDVeloraConnection*, const std::shared_ptr<VLDConnectionType>&) override {}
    void veloraConnectionDidOpenWithConnectionType(VLDVeloraConnection*, const std::shared_ptr<VLDConnectionType>&,
                                                   const std::optional<std::string>&, double) override {
        bump(opens);
    }
    void veloraConnectionDidReceiveAceObject(VLDVeloraConnection*, const kestros::vco::AceObjectPtr&) override {
        bump(objects);
    }
    void veloraConnectionDidClose(VLDVeloraConnection*) override { bump(closes); }
    void veloraConnectionDidEncounterError(VLDVeloraConnection*, const Error& e,
                                           const std::shared_ptr<VLDAceConnectionAnalysisInfo>&) override {
        std::lock_guard l(m);
        errors.push_back(e);
        changed.notify_all();
    }
    // Takes one of this object's own counters by reference. Incrementing it under m means that a
    // waiter is either still before its check or already asleep, so the notification cannot fall
    // between the two.
    void bump(int& n) {
        std::lock_guard l(m);
        ++n;
        changed.notify_all();
    }
    // The condition runs with m held, so it may read the counters directly but must not lock m
    // itself. It is checked before the first sleep, so an event that came before the call is not
    // missed; after 20 seconds the result is whatever the condition says then.
    template <class Pred>
    bool waitFor(Pred p) {
        std::unique_lock l(m);
        return changed.wait_for(l, std::chrono::seconds(20), p);
    }
};

TEST_F(ThreadedVeloraConnectionLoopbackTest, TheExchangeRunsOnTheConnectionsOwnQueue) {
    kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
    TestCredentials credentials("localhost", kExtendedValidationPolicy, "Quayside Assistant Ltd");
    LoopbackEchoServer server(&credentials);
    AceServerEncoder encoder;
    auto reply = kestros::vco::VCORequestCompleted::create();
    reply->setRefId("REQ-9");
    Bytes answer = AceServerEncoder::responseHeader();
    append(answer, AceServerEncoder::aceHeader());
    append(answer, encoder.object(*reply));
    // This responder waits for the request header only, so the object may arrive before the
    // command has been sent. That does no harm because the answer has no end part: the stream
    // stays open until the test cancels.
    server.setResponder([answer, sent = false](const std::string& soFar) mutable {
        if (sent || soFar.find("\r\n\r\n") == std::string::npos) return std::string();
        sent = true;
        return std::string(answer.begin(), answer.end());
    });
    VLDNetworkStreamProvider::setTrustAnchorsFile(credentials.writeAnchor(root() / "anchors.pem"));
    auto session = std::make_shared<LockedSession>();
    auto connection = VLDVeloraConnection::create();
    connection->setDelegate(session);
    connection->setURL(*net::Url::parse("https://localhost:" + std::to_string(server.port()) + "/ace"));
    connection->start();
    ASSERT_TRUE(session->waitFor([&] { return session->opens == 1; }));
    EXPECT_TRUE(connection->analysisInfo()) << "the network provider describes its connection";
    auto request = kestros::vco::VCOStartRequest::create();
    request->setAceId("REQ-9");
    connection->sendCommand(request, nullptr);
    ASSERT_TRUE(session->waitFor([&] { return session->objects == 1; }));
    // A plain bool, read right after the call without a lock or a wait. The check holds only if
    // the completion has run by the time cancelSynchronously() returns.
    bool cancelled = false;
    connection->cancelSynchronously(true, [&] { cancelled = true; });
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(session->waitFor([&] { return session->closes == 1; }));
    // The queue's threads may still reach the session, so the errors are read under its lock. As
    // the last local declared, the guard is released before the connection and the session are
    // destroyed.
    std::lock_guard l(session->m);
    EXPECT_TRUE(session->errors.empty());
}


TEST_F(ThreadedVeloraConnectionLoopbackTest, AServerThatStopsReadingBlocksNeitherTheTimersNorTheCancel) {
    kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    // The server below is a bare socket without TLS, reached through an http URL, so the provider
    // is told to accept such a server before the connection starts.
    VLDNetworkStreamProvider::setInsecureServersAllowedForTesting(true);
    // Accepts and never reads, with a small window.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The buffer size is set on the listening socket before listen(), so the accepted socket
    // starts with it and the client's sends back up early.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one.
    // getsockname() then writes the chosen port back into the same struct, where the URL below
    // takes it from.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);

    auto session = std::make_shared<LockedSession>();
    auto connection = VLDVeloraConnection::create();
    connection->setDelegate(session);
    connection->setURL(*net::Url::parse("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ace"));
    connection->start();
    ASSERT_TRUE(session->waitFor([&] { return session->opens == 1; }));
    // The kernel completes the TCP handshake for a listening socket by itself, so the session can
    // hear of the open before this call, and accept() finds a connection waiting.
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The last time-out this test looks for is that of the pings, so they are switched on before
    // the output is filled.
    connection->setSendPings(true);

    // Far more than the socket buffers hold, and not compressible.
    std::mt19937 random(7);
    for (int i = 0; i < 12; ++i) {
        // Each utterance is 1 MiB, twelve in all. Random letters out of 26 carry about 4.7 bits
        // each, so even well compressed some 7 MiB remain to be sent to a server that reads
        // nothing.
        std::string utterance(1 << 20, ' ');
        for (auto& ch : utterance) ch = static_cast<char>('a' + random() % 26);
        auto request = kestros::vco::VCOStartRequest::create();
        request->setAceId("REQ-BIG-" + std::to_string(i));
        request->setUtterance(utterance);
        connection->sendCommand(request, nullptr);
    }
    // Measures real time, since a call blocked behind the output would not show on the manual
    // clock. It runs the call on this thread and judges it once it has returned.
    auto within = [](auto&& f, std::chrono::seconds limit) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::steady_clock::now() - start < limit;
    };
    // A question that waits on the queue comes back while the output is stuck.
    EXPECT_TRUE(within([&] { (void)connection->analysisInfo(); }, std::chrono::seconds(10)));
    // Log lines are written from the queue's threads, so the test polls for them instead of
    // looking once.
    auto waitForLog = [&](const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!logs().contains(text) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return logs().contains(text);
    };
    // One second at a time, each tick handled (the queue answers a question) before the next.
    auto tick = [&] {
        advance(std::chrono::seconds(1));
        (void)connection->analysisInfo();
    };
    // Seven ticks bring the manual clock to 7 s, where the first firing only sets the timer again;
    // the 33 ticks after that bring it to 40 s, well past the limit of 30.
    for (int i = 0; i < 7; ++i) tick();
    EXPECT_TRUE(waitForLog("Rescheduling aceheader timeout since wifi isn't available or bt link is ok"));
    for (int i = 0; i < 33; ++i) tick();
    EXPECT_TRUE(waitForLog("Ace Header Timeout")) << "the time-out fires at 30 s though the output waits";
    // A tick counts as stalled only once the writer stopped moving bytes, which on a loaded
    // machine may come after the first ticks of the manual clock: tick until it tells.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!logs().contains("Ping timeout") && std::chrono::steady_clock::now() < limit) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(logs().contains("Ping timeout")) << "stalled ticks count while the output waits";

    // Both sockets are still open here, so it is the cancel alone that must free a connection with
    // megabytes unsent. Closing them first would let the hang-up do that work.
    bool cancelled = false;
    EXPECT_TRUE(within([&] { connection->cancelSynchronously(true, [&] { cancelled = true; }); }, std::chrono::seconds(5)));
    EXPECT_TRUE(cancelled);
    ::close(accepted);
    ::close(listener);
}
}  // namespace
