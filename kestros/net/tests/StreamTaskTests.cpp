// Stream tasks against echo servers on loopback: bytes go both ways over TCP and TLS, a server
// whose certificate is not trusted is refused, multipath falls back to TCP, the network going
// away makes the connection not viable, a cancelled task never completes.
#include "kestros/net/StreamTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../src/AddressRace.h"
#include "LoopbackEchoServer.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

using testing::LoopbackEchoServer;
using testing::TestCredentials;

class StreamTaskTest : public kestros::testing::DeviceTest {
protected:
    // The server is a real thread: the wait is bounded in real time, the queues are drained here.
    template <class Pred>
    bool runUntil(Pred done) {
        // The steady clock is used so that a change of the wall clock can neither cut the wait
        // short nor stretch it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            // Gives the processor away just when no queued work ran, so a busy queue is drained at
            // full speed while an idle one leaves time for the server's thread.
            if (drain() == 0) std::this_thread::yield();
        }
        // Asks once more, so a condition met in the last pass still counts and a timeout gives
        // false. The predicate therefore runs again after it has succeeded, and one with side
        // effects must bear that.
        return done();
    }

    // Connects and waits for the outcome. An empty optional means that no task could be made or
    // that nothing arrived within the limit; otherwise the Result holds the streams or the
    // connection's error. Tests check the optional before the Result for this reason.
    std::optional<Result<StreamPair>> open(const std::string& host, uint16_t port, StreamTaskOptions o) {
        auto task = StreamTask::create(host, port, o);
        if (!task) return std::nullopt;
        std::optional<Result<StreamPair>> out;
        task->captureStreams(queue_, [&](Result<StreamPair> r) { out = std::move(r); });
        runUntil([&] { return out.has_value(); });
        return out;
    }

    // Writes text and reads until as many bytes came back.
    std::string echo(const StreamPair& pair, const std::string& text) {
        std::string back;
        // The client is set before anything is written, so the echo cannot arrive without a
        // reader. One event may stand for more than 256 bytes, hence the loop that reads until
        // nothing is left.
        pair.input->setClient(queue_, [&](StreamEvent e) {
            if (e != StreamEvent::HasBytesAvailable) return;
            uint8_t b[256];
            long n;
            while ((n = pair.input->read(b, sizeof b)) > 0) back.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
        });
        pair.input->open();
        pair.output->open();
        EXPECT_EQ(pair.output->write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), long(text.size()));
        // The result of the wait is not checked here: after a timeout the caller gets the shorter
        // text and its own comparison fails, showing what did arrive.
        runUntil([&] { return back.size() >= text.size(); });
        // The client's lambda refers to back and pair, which belong to this call, so it is taken
        // off before they go.
        pair.input->setClient(nullptr, nullptr);
        return back;
    }

    // One serial queue carries completions, stream events and viability notices, so callbacks of a
    // test run one after another in the order they were queued and need no lock.
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("stream-task-test");
};

TEST_F(StreamTaskTest, BytesGoBothWaysOverTcpAndTrustedTls) {
    TestCredentials credentials("localhost");
    // The test certificate itself is written out as the trust anchor, which is what lets the TLS
    // rows succeed without touching the system's anchors.
    const std::string anchor = credentials.writeAnchor(root() / "anchor.pem");
    struct Case {
        const char* name;
        bool tls;
        bool multipath;
    } cases[] = {{"tcp", false, false}, {"tls", true, false}, {"multipath falls back to tcp", false, true},
                 {"multipath tls", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer makes the server speak plain TCP, so the server and the task's tls option
        // change together from row to row.
        LoopbackEchoServer server(c.tls ? &credentials : nullptr);
        StreamTaskOptions o;
        o.tls = c.tls;
        o.multipath = c.multipath;
        o.trustAnchorsFile = anchor;
        auto r = open("localhost", server.port(), o);
        ASSERT_TRUE(r && r->ok()) << (r ? r->error().description() : "no task");
        EXPECT_EQ(echo(**r, "ping over the stream"), "ping over the stream");
        // The text is compared at the server too, which shows that the bytes really crossed the
        // connection and did not merely come back from somewhere on the client's side.
        EXPECT_EQ(server.received(), "ping over the stream");
        // Loopback servers never speak multipath.
        EXPECT_FALSE((*r)->output->isMultipath());
        ASSERT_TRUE((*r)->output->interfaceName().has_value());
        EXPECT_NE((*r)->output->interfaceIndex(), 0u);
        EXPECT_FALSE((*r)->output->isCellular());
        (*r)->input->close();
        (*r)->output->close();
    }
}

TEST_F(StreamTaskTest, AMultipathServerMakesAMultipathConnection) {
    LoopbackEchoServer server(nullptr, /*multipath=*/true);
    // Without multipath support in the kernel the connection could only fall back to TCP, which
    // the test above covers, so this one is skipped and not failed.
    if (!server.multipath()) GTEST_SKIP() << "this kernel has no multipath TCP";
    StreamTaskOptions o;
    o.multipath = true;
    auto r = open("127.0.0.1", server.port(), o);
    ASSERT_TRUE(r && r->ok());
    EXPECT_TRUE((*r)->output->isMultipath());
    EXPECT_EQ(echo(**r, "two paths"), "two paths");
    (*r)->input->close();
    (*r)->output->close();
    // The same server is asked again with default options: a server that can speak multipath is
    // not enough, the task has to ask for it as well.
    auto plain = open("127.0.0.1", server.port(), {});
    ASSERT_TRUE(plain && plain->ok());
    EXPECT_FALSE((*plain)->output->isMultipath()) << "not asked for";
}

// A server that accepts and reads only when told.
struct SilentServer {
    // Both descriptors start at -1 so that the destructor closes just the ones that were opened.
    // The test stores the accepted one here and thereby hands it over.
    int listener = -1;
    int accepted = -1;
    uint16_t port = 0;
    SilentServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer makes the peer's window fill early, so the client's writes stall
        // after little data. It is set on the listener before listen, and the accepted socket
        // takes it over from there.
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it
        // back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() {
        for (int fd : {listener, accepted})
            if (fd >= 0) ::close(fd);
    }
    // Takes whatever has arrived and returns at once, since MSG_DONTWAIT turns an empty buffer
    // into an error that ends the loop. It can therefore be called from a wait's predicate without
    // blocking the thread that drains the queues.
    size_t readAll() {
        uint8_t b[65536];
        size_t total = 0;
        ssize_t n;
        while ((n = ::recv(accepted, b, sizeof b, MSG_DONTWAIT)) > 0) total += size_t(n);
        return total;
    }
};

TEST_F(StreamTaskTest, WithAWriteClientAFullSendBufferHoldsTheRestBackUntilTheClientHearsItCanWrite) {
    SilentServer server;
    auto r = open("127.0.0.1", server.port, {});
    ASSERT_TRUE(r && r->ok());
    const auto pair = r->value();
    // The connection was already complete before this call, because the kernel finishes the
    // handshake for a listening socket. That is why open can succeed on the same thread that
    // accepts afterwards.
    server.accepted = ::accept(server.listener, nullptr, nullptr);
    ASSERT_GE(server.accepted, 0);
    std::vector<StreamEvent> events;
    pair.output->setWriteClient(queue_, [&](StreamEvent e) { events.push_back(e); });
    EXPECT_FALSE(pair.output->atEnd());

    // The server reads nothing: the writes soon take less than they are given, without waiting.
    const std::vector<uint8_t> chunk(1 << 16, 0x5a);
    long last = long(chunk.size());
    size_t written = 0;
    const auto started = std::chrono::steady_clock::now();
    // Ends at the first write that takes less than it was given. The count is a stop for the case
    // where that never happens: 1000 chunks of 65536 bytes are about 65 MB, far more than the
    // buffers should hold.
    for (int i = 0; i < 1000 && last == long(chunk.size()); ++i) {
        last = pair.output->write(chunk.data(), chunk.size());
        ASSERT_GE(last, 0);
        written += size_t(last);
    }
    EXPECT_LT(last, long(chunk.size()));
    // A write that waited for the server would never return, as the server reads nothing yet; the
    // time limit catches writes that wait for a while and then give up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(pair.output->hasSpaceAvailable());
    drain();
    // Draining first matters: an event wrongly queued while the buffer was full would be delivered
    // now and be seen, where an undrained queue would hide it.
    EXPECT_TRUE(events.empty());

    // Once the server reads, the client hears that the stream takes bytes again.
    size_t read = 0;
    ASSERT_TRUE(runUntil([&] {
        // The reading sits inside the predicate because one pass may not be enough: as the server
        // empties its buffer the kernel sends more, and the send buffer gains room step by step.
        read += server.readAll();
        return !events.empty();
    }));
    EXPECT_EQ(events[0], StreamEvent::CanAcceptBytes);
    EXPECT_TRUE(pair.output->hasSpaceAvailable());
    // Just that some of the 100 bytes are taken is asked for, since space being available does not
    // promise room for a whole write.
    EXPECT_GT(pair.output->write(chunk.data(), 100), 0);

    // A server that hangs up leaves the stream at its end.
    ::shutdown(server.accepted, SHUT_WR);
    // Nothing in this test reads from the input, so the output has to notice the peer's hang-up by
    // itself.
    EXPECT_TRUE(runUntil([&] { return pair.output->atEnd(); }));
    // Taken off before the test returns, because the lambda pushes into events, a local of this
    // test.
    pair.output->setWriteClient(nullptr, nullptr);
    pair.input->close();
    pair.output->close();
}

TEST_F(StreamTaskTest, TheEndOfTheServersSideEndsTheInput) {
    auto server = std::make_unique<LoopbackEchoServer>();
    auto r = open("127.0.0.1", server->port(), {});
    ASSERT_TRUE(r && r->ok());
    std::vector<StreamEvent> events;
    const auto pair = r->value();
    pair.input->setClient(queue_, [&](StreamEvent e) {
        events.push_back(e);
        uint8_t b[64];
        // Reads everything on whatever event comes and drops it. Unread bytes would otherwise
        // stand in front of the end that the test waits for.
        while (pair.input->read(b, sizeof b) > 0) {
        }
    });
    // Destroying the server while the connection still sits in its listen queue could reset it in
    // place of ending it in order, so the test waits until the server has taken it.
    runUntil([&] { return server->accepted() == 1; });
    server.reset();
    // The end must be the latest event at the moment of checking, not just one of them, so an
    // event that followed it would not satisfy this wait.
    ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back() == StreamEvent::EndEncountered; }));
    pair.input->close();
    pair.output->close();
}

TEST_F(StreamTaskTest, AServerThatResetsTheConnectionFailsTheInputWithPosix54) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Accepts, takes the first byte and resets, as a server that dies mid-request does.
    std::thread server([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char b;
        (void)::recv(fd, &b, 1, 0);
        // Lingering switched on with a time of zero makes close drop the connection with a reset
        // in place of the usual orderly end.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    });
    auto r = open("127.0.0.1", ntohs(address.sin_port), {});
    ASSERT_TRUE(r && r->ok());
    const auto pair = r->value();
    bool failed = false;
    pair.input->setClient(queue_, [&](StreamEvent e) {
        uint8_t b[64];
        while (pair.input->read(b, sizeof b) > 0) {
        }
        // The reset can show itself as an event or as an error left behind by the read just made,
        // so both are looked at after the reading.
        if (e == StreamEvent::ErrorOccurred || pair.input->error()) failed = true;
    });
    pair.input->open();
    pair.output->open();
    const uint8_t byte = 'x';
    // This byte releases the server from its recv. Without it the thread would wait there and the
    // join below would not return.
    EXPECT_EQ(pair.output->write(&byte, 1), 1);
    // After the join the reset has been sent, so the wait below is only for the client to find and
    // report it.
    server.join();
    ::close(listener);
    ASSERT_TRUE(runUntil([&] { return failed; }));
    ASSERT_TRUE(pair.input->error());
    // The expected number is 54 whatever the host calls a reset; on Linux, for one, ECONNRESET is
    // 104, so passing errno on unchanged would fail here.
    EXPECT_TRUE(pair.input->error()->isPosix(54)) << pair.input->error()->description();
    pair.input->close();
    pair.output->close();
}

// A server that answers and then resets: the reader finds the reset inside its own read, after
// the answer. It must hear the reset (54) before the observer hears "not viable", or whoever
// listens to both takes the connection's loss for the cause.
TEST_F(StreamTaskTest, AResetFoundByAReadReachesTheReaderBeforeTheConnectionIsNotViable) {
    TestCredentials credentials("localhost");
    const std::string anchor = credentials.writeAnchor(root() / "anchor.pem");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "tcp");
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // Credentials are taken by reference and used by the thread during the handshake, so they
        // have to outlive the join further down; tls and the listener are copied.
        std::thread server([listener, tls, &credentials] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            SSL_CTX* ctx = nullptr;
            SSL* ssl = nullptr;
            if (tls) {
                ctx = SSL_CTX_new(TLS_server_method());
                SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
                SSL_CTX_use_certificate(ctx, credentials.cert);
                SSL_CTX_use_PrivateKey(ctx, credentials.key);
                ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                char b;
                // Answers only once asked: the answer then comes after the handshake, not
                // read ahead with it.
                if (SSL_accept(ssl) == 1 && SSL_read(ssl, &b, 1) == 1) SSL_write(ssl, "hello", 5);
            } else {
                char b;
                // Waits to be asked, like the TLS branch, so the answer cannot arrive before the
                // client has its streams and its observer in place. MSG_NOSIGNAL keeps a vanished
                // client from killing the test process with SIGPIPE.
                if (::recv(fd, &b, 1, 0) == 1) (void)::send(fd, "hello", 5, MSG_NOSIGNAL);
            }
            linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
            // The descriptor is already closed here. SSL_set_fd leaves the descriptor with the
            // caller, so SSL_free does not close it a second time, and the client sees the reset
            // without a TLS goodbye before it.
            if (ssl) SSL_free(ssl);
            if (ctx) SSL_CTX_free(ctx);
        });
        StreamTaskOptions o;
        o.tls = tls;
        o.trustAnchorsFile = tls ? anchor : std::string();
        auto r = open("localhost", ntohs(address.sin_port), o);
        if (!r || !r->ok()) ::shutdown(listener, SHUT_RDWR);
        ASSERT_TRUE(r && r->ok()) << (r ? r->error().description() : "no task");
        const auto pair = r->value();
        // Both callbacks write into this one list on the same serial queue, so the order of its
        // entries is the order of delivery, which is what the test is about.
        std::vector<std::string> heard;
        std::string data;
        // The observer is in place before the request is written, hence before the server can
        // reset; a "not viable" that came too early would stand first in the list.
        pair.output->setViabilityObserver(queue_, [&](bool viable) { heard.push_back(viable ? "viable" : "not viable"); });
        const uint8_t ask = 'x';
        EXPECT_EQ(pair.output->write(&ask, 1), 1);
        server.join();
        ::close(listener);
        // Registered once the answer and the reset are both in: the first readiness reads the
        // answer, and the read after it finds the reset.
        pair.input->setClient(queue_, [&](StreamEvent e) {
            if (e == StreamEvent::ErrorOccurred) {
                const auto error = pair.input->error();
                heard.push_back(error ? error->domain() + " " + std::to_string(error->code()) : "error without error");
                return;
            }
            // An orderly end gets an entry of its own, so a reset mistaken for an end shows up as
            // "end" in the comparison and is not lost.
            if (e == StreamEvent::EndEncountered) {
                heard.push_back("end");
                return;
            }
            uint8_t b[64];
            long n;
            // Written before the reading starts: the read that meets the reset happens within this
            // callback, and whatever it sets off has to be recorded after "bytes".
            heard.push_back("bytes");
            while ((n = pair.input->read(b, sizeof b)) > 0) data.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
        });
        ASSERT_TRUE(runUntil([&] { return heard.size() >= 3; }));
        // Three entries are what is expected, and this last drain brings in any surplus notice,
        // which would make the list longer and the comparison fail.
        drain();
        // Over TLS the reset may take the answer's record with it; the order is what counts.
        if (!tls) {
            EXPECT_EQ(data, "hello");
        }
        EXPECT_EQ(heard, (std::vector<std::string>{"bytes", Error::posix(54, "").domain() + " 54", "not viable"}));
        pair.input->close();
        pair.output->close();
    }
}

// The rows separate the reasons for refusal: no anchor for the certificate, an anchor that belongs
// to another one, and a proper anchor with a name that is not the host asked for.
TEST_F(StreamTaskTest, ACertificateThatIsNotTrustedOrNamesAnotherHostIsRefused) {
    TestCredentials trusted("localhost");
    TestCredentials other("ace.elsewhere.example");
    struct Case {
        const char* name;
        const TestCredentials* served;
        const TestCredentials* anchor;  // null: the system's anchors
    } cases[] = {{"self-signed, system anchors", &trusted, nullptr},
                 {"anchor of another certificate", &trusted, &other},
                 {"certificate for another name", &other, &other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackEchoServer server(c.served);
        StreamTaskOptions o;
        o.tls = true;
        // Rows share one file name; the file is written anew before the connection that uses it.
        // With a null anchor the option keeps its default.
        if (c.anchor) o.trustAnchorsFile = c.anchor->writeAnchor(root() / "anchor.pem");
        auto r = open("localhost", server.port(), o);
        // A refusal has to arrive as a result. An empty optional would mean that the task was not
        // made or never answered, which is a different failure.
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().domain(), kURLErrorDomain);
        EXPECT_EQ(r->error().code(), kURLErrorSecureConnectionFailed);
    }
}

TEST_F(StreamTaskTest, WithoutAnAnchorsFileTheDevicesOwnAnchorsAreTrustedBesideTheSystems) {
    TestCredentials device("localhost");
    // Both certificates name localhost, so a refusal in this test comes from the missing trust and
    // cannot be put down to the host's name.
    TestCredentials other("localhost");
    const auto dir = root() / "System/Library/Kestros";
    std::filesystem::create_directories(dir);
    // The device's anchors are looked up under the test's root at this path, so the file has to be
    // there before the first connection.
    device.writeAnchor(dir / "TrustAnchors.pem");
    struct Case {
        const char* name;
        const TestCredentials* served;
        const TestCredentials* anchor;  // the task's own file; null: none
        bool trusted;
    } cases[] = {{"signed by the device's anchor", &device, nullptr, true},
                 {"signed by another", &other, nullptr, false},
                 {"a file of the task's own replaces the device's", &device, &other, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackEchoServer server(c.served);
        StreamTaskOptions o;
        o.tls = true;
        if (c.anchor) o.trustAnchorsFile = c.anchor->writeAnchor(root() / "anchor.pem");
        auto r = open("localhost", server.port(), o);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->ok(), c.trusted) << (r->ok() ? std::string("trusted") : r->error().description());
        // A refused connection has no streams, and r holds an error, so the echo and the closing
        // below are for trusted rows.
        if (!c.trusted) continue;
        EXPECT_EQ(echo(**r, "over the device's trust"), "over the device's trust");
        (*r)->input->close();
        (*r)->output->close();
    }
}

TEST_F(StreamTaskTest, TheServersTrustTellsExtendedValidationByItsPolicyAndNamesTheOrganisation) {
    TestCredentials extended("localhost", "2.23.140.1.1", "Quayside Assistant Ltd");
    // Same organisation as the first certificate but another policy: this pair shows that extended
    // validation is told by the policy, while the company's name is given either way.
    TestCredentials otherPolicy("localhost", "1.3.6.1.4.1.99999.1", "Quayside Assistant Ltd");
    TestCredentials plain("localhost");
    struct Case {
        const char* name;
        const TestCredentials* served;
        bool extendedValidation;
        std::optional<std::string> company;
    } cases[] = {
        {"the extended-validation policy", &extended, true, "Quayside Assistant Ltd"},
        {"another policy", &otherPolicy, false, "Quayside Assistant Ltd"},
        {"no policy, no organisation", &plain, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackEchoServer server(c.served);
        StreamTaskOptions o;
        o.tls = true;
        // Each row trusts the certificate it serves, so all three connections succeed and just the
        // description of the trust differs.
        o.trustAnchorsFile = c.served->writeAnchor(root() / "anchor.pem");
        auto r = open("localhost", server.port(), o);
        ASSERT_TRUE(r && r->ok());
        auto trust = r->value().output->serverTrust();
        ASSERT_TRUE(trust);
        EXPECT_EQ(trust->host, "localhost");
        EXPECT_EQ(trust->extendedValidation, c.extendedValidation);
        // Compares optionals: for the plain certificate the name has to be absent, and an empty
        // string would fail.
        EXPECT_EQ(trust->companyName, c.company);
        ASSERT_TRUE(r->value().output->tcpStatistics());
        EXPECT_EQ(r->value().output->tcpStatistics()->tcpInfoByInterfaceName.begin()->second.state, kTcpStateEstablished);
        r->value().input->close();
        r->value().output->close();
    }
    LoopbackEchoServer server;
    auto r = open("127.0.0.1", server.port(), StreamTaskOptions{});
    ASSERT_TRUE(r && r->ok());
    EXPECT_FALSE(r->value().output->serverTrust()) << "a connection without TLS has no trust to check";
}

TEST_F(StreamTaskTest, BadTargetsMakeNoTaskAndAClosedPortFails) {
    // The last host is built with an explicit length of 8, three letters, the zero byte and four
    // more, so the zero stays inside the name and is not taken as its end.
    for (const auto& [host, port] : std::vector<std::pair<std::string, uint16_t>>{
             {"", 443}, {"ace.example", 0}, {"two words", 443}, {std::string("nul\0host", 8), 443}}) {
        EXPECT_EQ(StreamTask::create(host, port, {}), nullptr) << host;
    }
    // A server is started and destroyed just to learn a port that was free a moment ago and on
    // which nothing listens any more.
    uint16_t closedPort;
    {
        LoopbackEchoServer server;
        closedPort = server.port();
    }
    auto r = open("127.0.0.1", closedPort, {});
    // A closed port is no reason to refuse the task, unlike the targets above: the task is made,
    // and its completion carries the error.
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().code(), 1);
}

TEST_F(StreamTaskTest, TheConnectionIsNotViableWhileTheNetworkIsAway) {
    LoopbackEchoServer server;
    auto r = open("127.0.0.1", server.port(), {});
    ASSERT_TRUE(r && r->ok());
    std::vector<bool> seen;
    (*r)->output->setViabilityObserver(queue_, [&](bool viable) { seen.push_back(viable); });
    SimulatedNetwork::shared().setReachable(false, false);
    // Draining between the two changes delivers the loss before the return is made, so the
    // observer hears both states.
    drain();
    SimulatedNetwork::shared().setReachable(true, false);
    drain();
    // The list starts with false, so setting an observer does not report the state the connection
    // already has. The loopback connection itself stays up; just the simulated network changes.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    (*r)->input->close();
    (*r)->output->close();
}

TEST_F(StreamTaskTest, SessionTicketsResumeTheNextConnectionToTheSameServerOnly) {
    TestCredentials credentials("localhost");
    const std::string anchor = credentials.writeAnchor(root() / "anchor.pem");
    // The two servers share one certificate and one host name and differ in their port, so a
    // ticket filed under the name alone would wrongly be offered to the second.
    LoopbackEchoServer server(&credentials), other(&credentials);
    struct Case {
        const char* name;
        const LoopbackEchoServer* server;
        bool tickets;
        // The order of the rows matters. The first connection leaves the ticket that the second
        // resumes with; the third goes to a server not visited before, and the fourth returns to
        // the first server without asking for tickets, so it must not resume although one was
        // received.
        bool resumed;
    } cases[] = {{"first connection", &server, true, false},
                 {"same server", &server, true, true},
                 {"another server", &other, true, false},
                 {"tickets not asked for", &server, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is the evidence for resumption, so the line left by an earlier row must be gone;
        // without this the second row's line would also count for the third.
        logs().clear();
        StreamTaskOptions o;
        o.tls = true;
        o.tlsSessionTickets = c.tickets;
        o.trustAnchorsFile = anchor;
        auto r = open("localhost", c.server->port(), o);
        ASSERT_TRUE(r && r->ok()) << (r ? r->error().description() : "no task");
        // Reading takes in the tickets the server sends after the handshake.
        EXPECT_EQ(echo(r->value(), "ticket"), "ticket");
        EXPECT_EQ(logs().contains("stream task: resumed the TLS session with localhost:"), c.resumed);
        r->value().input->close();
        r->value().output->close();
    }
}

TEST_F(StreamTaskTest, TheVoiceServiceTypeMarksThePacketsAndOthersLeaveThemUnmarked) {
    LoopbackEchoServer server;
    // 0xb8 is the traffic class for expedited forwarding, code point 46, which sits in the upper
    // six bits: 46 * 4 = 184 = 0xb8. The other two types are expected to leave the byte at zero.
    for (const auto& [type, marked] : std::vector<std::pair<int, int>>{{kNetworkServiceTypeVoice, 0xb8}, {0, 0}, {2, 0}}) {
        SCOPED_TRACE(type);
        StreamTaskOptions o;
        o.networkServiceType = type;
        auto r = open("127.0.0.1", server.port(), o);
        ASSERT_TRUE(r && r->ok());
        EXPECT_EQ(r->value().output->trafficClass(), marked);
        EXPECT_EQ(echo(r->value(), "voice"), "voice");
        r->value().input->close();
        r->value().output->close();
    }
}

TEST_F(StreamTaskTest, AHungUpConnectionIsNotViableAndStaysSo) {
    auto server = std::make_unique<LoopbackEchoServer>();
    auto r = open("127.0.0.1", server->port(), {});
    ASSERT_TRUE(r && r->ok());
    const auto pair = r->value();
    std::vector<bool> seen;
    pair.output->setViabilityObserver(queue_, [&](bool viable) { seen.push_back(viable); });
    // The events themselves are of no interest; the reading is there so that the stream gets as
    // far as the peer's end.
    pair.input->setClient(queue_, [&](StreamEvent) {
        uint8_t b[64];
        while (pair.input->read(b, sizeof b) > 0) {
        }
    });
    // As in the test of the input's end, the server must have accepted the connection before it is
    // destroyed, so that a live connection is what gets hung up.
    runUntil([&] { return server->accepted() == 1; });
    server.reset();
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<bool>{false});
    // The network coming and going does not make a dead connection viable again.
    SimulatedNetwork::shared().setReachable(false, false);
    drain();
    SimulatedNetwork::shared().setReachable(true, false);
    drain();
    // Still a single false: neither a second loss nor a return may be reported once the peer has
    // gone.
    EXPECT_EQ(seen, std::vector<bool>{false});
    pair.input->close();
    pair.output->close();
}

// A listening socket on a loopback address; with its backlog filled, connects to it hang.
struct Listener {
    // With port 0 the kernel chooses, and getsockname stores the real port in address for port()
    // and for the race. A caller that can cope with a taken port passes mustBind as false and
    // looks at bound itself.
    Listener(const char* ip, uint16_t port, bool hang, bool mustBind = true) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address = make(ip, port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address.address), address.length) == 0;
        if (mustBind) {
            EXPECT_TRUE(bound) << ip;
        }
        ::listen(fd, hang ? 0 : 8);
        socklen_t len = address.length;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address.address), &len);
        // The filler takes the one place that a backlog of zero still leaves on Linux. It is never
        // accepted and stays open as long as the listener, so later connects get no answer.
        if (hang) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address.address), address.length);
        }
    }
    ~Listener() {
        if (filler >= 0) ::close(filler);
        ::close(fd);
    }
    // Static, so that an address can also be made for a port on which nothing listens; the refusal
    // case below needs that.
    static detail::RaceAddress make(const char* ip, uint16_t port) {
        detail::RaceAddress a;
        auto* in = reinterpret_cast<sockaddr_in*>(&a.address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &in->sin_addr);
        a.length = sizeof(sockaddr_in);
        return a;
    }
    uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in*>(&address.address)->sin_port); }
    int fd = -1;
    int filler = -1;
    bool bound = false;
    detail::RaceAddress address;
};

TEST(AddressRaceTest, AnAddressThatHangsIsOvertakenByTheNextAndAllRefusingFails) {
    // The second address takes the first one's port, which another process may hold on
    // 127.0.0.1: pick again until both are free.
    std::unique_ptr<Listener> dead, alive;
    for (int attempt = 0; attempt < 50 && !(alive && alive->bound); ++attempt) {
        // The former second listener is released first. The new dead one is built before the old
        // one goes, so the kernel cannot hand out the same port again, and the next attempt really
        // tries another.
        alive.reset();
        dead = std::make_unique<Listener>("127.0.0.2", 0, /*hang=*/true);
        alive = std::make_unique<Listener>("127.0.0.1", dead->port(), false, /*mustBind=*/false);
    }
    // Guards the rest of the test: after 50 failed attempts there is no pair of listeners on one
    // port, and the race would prove nothing.
    ASSERT_TRUE(alive && alive->bound);
    bool multipath = false;
    const auto started = std::chrono::steady_clock::now();
    auto r = detail::raceConnect({dead->address, alive->address}, multipath, std::chrono::milliseconds(50),
                                 std::chrono::seconds(20), [] { return false; });
    // The dead address is first in the list, so a descriptor here means that the race moved on to
    // the second while the first was still without an answer.
    ASSERT_GE(r.fd, 0) << r.why;
    // Well before the dead address would have timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(r.fd, reinterpret_cast<sockaddr*>(&peer), &len);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text), "127.0.0.1");
    ::close(r.fd);

    uint16_t closed;
    {
        // Lives just long enough to learn a port; leaving the block closes it, and both addresses
        // below then refuse on that port.
        Listener gone("127.0.0.1", 0, false);
        closed = gone.port();
    }
    auto refused = detail::raceConnect({Listener::make("127.0.0.1", closed), Listener::make("127.0.0.3", closed)},
                                       multipath, std::chrono::milliseconds(50), std::chrono::seconds(20),
                                       [] { return false; });
    EXPECT_EQ(refused.fd, -1);
    // The reason has to come with the failure, since the descriptor of -1 looks the same for a
    // refused and for a cancelled race.
    EXPECT_NE(refused.why.find("cannot connect"), std::string::npos) << refused.why;

    // A cancelled race stops waiting on the dead address.
    auto cancelled = detail::raceConnect({dead->address}, multipath, std::chrono::milliseconds(50),
                                         std::chrono::seconds(20), [] { return true; });
    EXPECT_EQ(cancelled.fd, -1);
}

TEST_F(StreamTaskTest, ACellularNetworkMakesACellularStream) {
    // Set before the connection is made. The bytes still travel over loopback, so the cellular
    // answer comes from the simulated network and not from the interface in use.
    SimulatedNetwork::shared().setReachable(true, true);
    LoopbackEchoServer server;
    auto r = open("127.0.0.1", server.port(), {});
    ASSERT_TRUE(r && r->ok());
    EXPECT_TRUE((*r)->output->isCellular());
}

TEST_F(StreamTaskTest, ACancelledTaskNeverCompletes) {
    LoopbackEchoServer server;
    auto task = StreamTask::create("127.0.0.1", server.port(), {});
    bool called = false;
    task->captureStreams(queue_, [&](Result<StreamPair>) { called = true; });
    // Nothing has been drained since captureStreams, so the cancel comes before the completion
    // could have been delivered on queue_.
    task->cancel();
    // Gives leftover work its chance to run; without this, called would be false whether or not
    // the cancel had any effect.
    drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(task->isCancelled());
}

// The same exchange with real workers: the connect on a global worker, the reads on the poller's
// delivery to the client queue, the writes on the test thread.
class ThreadedStreamTaskTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedStreamTaskTest, TlsEchoWithWorkerThreads) {
    TestCredentials credentials("localhost");
    LoopbackEchoServer server(&credentials);
    StreamTaskOptions o;
    o.tls = true;
    o.multipath = true;
    o.trustAnchorsFile = credentials.writeAnchor(root() / "anchor.pem");
    auto queue = dispatch::Queue::createSerial("threaded-stream-task");
    auto task = StreamTask::create("localhost", server.port(), o);
    // Guards opened and back, which the callbacks write on worker threads while the test thread
    // waits for them. The single-threaded tests above need no such lock.
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<StreamPair>> opened;
    std::string back;
    task->captureStreams(queue, [&](Result<StreamPair> r) {
        std::lock_guard lock(m);
        opened = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // wait_for gives the mutex up while it sleeps, so the callback can store its result, and the
    // predicate covers a completion that came before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->ok());
    const StreamPair pair = opened->value();
    // Released before the client is set, as its callback takes the same mutex; the write below
    // then does not hold up deliveries.
    lock.unlock();
    pair.input->setClient(queue, [&](StreamEvent e) {
        if (e != StreamEvent::HasBytesAvailable) return;
        uint8_t b[64];
        long n;
        std::lock_guard l(m);
        while ((n = pair.input->read(b, sizeof b)) > 0) back.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
        cv.notify_all();
    });
    // 3000 bytes against a buffer of 64 need at least 47 reads, so the text has to be put together
    // from many pieces and perhaps several events.
    const std::string text(3000, 'v');
    ASSERT_EQ(pair.output->write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), long(text.size()));
    lock.lock();
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return back.size() >= text.size(); }));
    EXPECT_EQ(back, text);
    lock.unlock();
    pair.input->setClient(nullptr, nullptr);
    // Taking the client off does not show that a callback already running has ended. An empty
    // block run synchronously on the serial queue returns after the work before it, so the mutex
    // and the text are no longer in use when the test leaves.
    queue->sync([] {});
    pair.input->close();
    pair.output->close();
}

}  // namespace
}  // namespace kestros::net

namespace kestros::net {
namespace {

class SocketStreamPairTest : public kestros::testing::DeviceTest {};

TEST_F(SocketStreamPairTest, ALocalSocketPairCarriesBytesAndKeepsTheServiceClassItCannotMark) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto a = streamPairForConnectedSocket(fds[0]);
    auto b = streamPairForConnectedSocket(fds[1]);
    EXPECT_TRUE(a.output->setNoDelay(true));
    // The class is accepted and can be read back although a local socket has no traffic class, so
    // success here does not mean that packets are marked.
    EXPECT_TRUE(a.output->setNetworkServiceType(kNetworkServiceTypeVoice));
    EXPECT_EQ(a.output->networkServiceType(), kNetworkServiceTypeVoice);
    EXPECT_EQ(a.output->trafficClass(), 0);  // nothing to mark on a local socket
    ASSERT_EQ(a.output->write(reinterpret_cast<const uint8_t*>("abc"), 3), 3);
    uint8_t buffer[4];
    // The buffer has room for four bytes and three were sent: the read returns what is there and
    // does not wait to fill it.
    EXPECT_EQ(b.input->read(buffer, sizeof buffer), 3);
    // Both streams closed: the descriptor goes and the other end reads the end.
    a.input->close();
    a.output->close();
    // Zero is the end of the stream, as opposed to a negative result for an error.
    EXPECT_EQ(b.input->read(buffer, sizeof buffer), 0);
}

TEST_F(SocketStreamPairTest, TheInputIsAtItsEndOnlyOnceThePeerHasHungUpAndEverythingIsRead) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Just one end is wrapped in streams. The other stays a bare descriptor, so the test decides
    // exactly when bytes are sent and when the peer hangs up.
    auto a = streamPairForConnectedSocket(fds[0]);
    EXPECT_FALSE(a.input->atEnd());
    ASSERT_EQ(::send(fds[1], "xy", 2, MSG_NOSIGNAL), 2);
    ::close(fds[1]);
    EXPECT_FALSE(a.input->atEnd()) << "unread bytes come first";
    uint8_t buffer[4];
    EXPECT_EQ(a.input->read(buffer, sizeof buffer), 2);
    // Same closed peer as two checks before; the difference is that the two bytes have been taken,
    // so the end depends on both conditions together.
    EXPECT_TRUE(a.input->atEnd());
    a.input->close();
    a.output->close();
}

TEST_F(StreamTaskTest, AVoiceServiceClassMarksATcpConnectionsPackets) {
    LoopbackEchoServer server;
    auto r = open("127.0.0.1", server.port(), StreamTaskOptions{});
    ASSERT_TRUE(r && r->ok());
    // A pipe gives a valid, open descriptor on which socket options fail, so the setters' false
    // comes from the refused option and not from a closed descriptor.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[1]);
    auto pair = streamPairForConnectedSocket(pipeFds[0]);  // not a socket: nothing can be set
    EXPECT_FALSE(pair.output->setNoDelay(true));
    EXPECT_FALSE(pair.output->setNetworkServiceType(kNetworkServiceTypeVoice));
    EXPECT_TRUE((*r)->output->setNoDelay(true));
    // Here the class is set on a connection that is already open, whereas the earlier voice test
    // passes it in the task's options before connecting.
    EXPECT_TRUE((*r)->output->setNetworkServiceType(kNetworkServiceTypeVoice));
    // The mask leaves out the two lowest bits, which belong to congestion notification and not to
    // the service class; 0xB8 has neither of them set.
    EXPECT_EQ((*r)->output->trafficClass() & 0xFC, 0xB8);
    (*r)->input->close();
    (*r)->output->close();
}

}  // namespace
}  // namespace kestros::net
