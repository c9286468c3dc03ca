// The phone's relay of the wrist device's server stream, with both sides on local socket pairs:
// the test plays the wrist device on one end of the peer pair and the server on one end of each
// server connection. Covers the stream header (in pieces, the same or another server, refused
// headers), the request header with the phone's fields, the one fall-back with its replay, the
// stale-connection timer, metrics, sleep and the bounds of the buffers.
#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FakeOutputStream.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/net/StreamTask.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnectionRemote.h"

namespace {

namespace net = kestros::net;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The server the preheat is expected to connect to before any header has come. A header naming it
// keeps that connection; one naming another host replaces it or is refused.
constexpr const char* kAccountURL = "https://ace.assistant.example/ace";

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The result is dereferenced unchecked, also for text that is no URL, such as "just words" in the
// refusal cases: building a header does not judge the address, reading it does.
Bytes header(const std::string& url) { return *VLDPeerStreamCreateHeaderData(url); }

// The test's end of a socket pair.
struct Far {
    int fd = -1;
    // Closing happens here, so a test makes the server hang up by resetting the shared pointer in
    // servers_. Any other shared pointer to the same end would keep the socket open.
    ~Far() {
        if (fd >= 0) ::close(fd);
    }
    // The whole buffer must go in one call. The descriptor does not block, so data beyond the
    // socket's room would be cut short and fail the check; the tests that fill the buffers call
    // ::send themselves and add up what was taken. MSG_NOSIGNAL turns a write to a closed socket
    // into an error instead of a signal that ends the process.
    void send(const Bytes& b) const { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
    // What has arrived; closed is set once the other end has gone.
    Bytes receive(bool* closed = nullptr) const {
        Bytes out;
        uint8_t buf[8192];
        // Reads until nothing is left. The descriptor does not block, so read() returns -1 once
        // the socket is empty and the loop ends there instead of waiting.
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
                continue;
            }
            // Only an end of stream, where read() gives 0, counts as closed. A result of -1, as
            // for an empty socket, leaves the end reported as open.
            if (closed) *closed = n == 0;
            break;
        }
        return out;
    }
    // Looking for the end consumes the data before it: whatever was waiting is read and thrown
    // away. Take what is needed with receive() first.
    bool isClosed() const {
        bool closed = false;
        (void)receive(&closed);
        return closed;
    }
};

// One end becomes the streams handed to the code under test, the other stays with the test and is
// closed by Far. The checks are EXPECT and not ASSERT because ASSERT can only be used in a
// function that returns nothing.
std::pair<net::StreamPair, std::shared_ptr<Far>> socketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    auto far = std::make_shared<Far>();
    far->fd = fds[1];
    return {net::streamPairForConnectedSocket(fds[0]), far};
}

// A loopback TCP connection: the test's end and the streams of the other.
std::pair<net::StreamPair, std::shared_ptr<Far>> tcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    // Binding to port 0 lets the kernel choose; this call writes the chosen port into the address
    // that connect() uses next.
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both sides because the kernel completes the handshake for the listening
    // socket, so connect() returns before accept() is called.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ::fcntl(accepted, F_SETFL, O_NONBLOCK);
    auto far = std::make_shared<Far>();
    far->fd = accepted;
    return {net::streamPairForConnectedSocket(client), far};
}

// Streams whose state the test sets and whose clients it calls.
struct ScriptedInput : net::InputStream {
    // Set before the stream is handed over, this makes it arrive already failed; ended does the
    // same for a stream at its end.
    std::optional<kestros::Error> failed;
    bool ended = false;
    Bytes data;  // what a read hands out
    std::function<void(net::StreamEvent)> client;
    void open() override {}
    long read(uint8_t* into, size_t size) override {
        // An empty buffer reads as 0 only once the stream has ended and as -1 before that, so a
        // reader can tell an end from data that has not come yet.
        if (data.empty()) return ended ? 0 : -1;
        const size_t n = std::min(size, data.size());
        std::copy_n(data.begin(), n, into);
        data.erase(data.begin(), data.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return !data.empty(); }
    // The queue is ignored and the callback just kept. No event comes by itself: a test posts the
    // call to the relay's own queue, where the relay expects it.
    void setClient(kestros::dispatch::QueuePtr, std::function<void(net::StreamEvent)> c) override { client = std::move(c); }
    std::optional<kestros::Error> error() const override { return failed; }
    bool atEnd() const override { return ended; }
    void close() override {}
};
struct ScriptedOutput : FakeOutputStream {
    std::optional<kestros::Error> failed;
    bool ended = false;
    std::function<void(net::StreamEvent)> client;
    std::optional<kestros::Error> error() const override { return failed; }
    bool atEnd() const override { return ended; }
    // Works like setClient() of the input above: the callback is stored for the test to call, and
    // the queue is not used.
    void setWriteClient(kestros::dispatch::QueuePtr, std::function<void(net::StreamEvent)> c) override {
        client = std::move(c);
    }
};

// Stands in for the link to the wrist device. A request for a pair is held, refused, answered with
// the pair in next, or answered with a fresh socket pair, checked in that order. The completion is
// called at once on the caller's thread, not posted to a queue.
struct FakePeerLink : VLDVeloraConnectionRemote::PeerLink {
    bool nearby = true;
    bool fail = false;
    bool hold = false;  // pairs are handed over when the test releases them
    int asked = 0;
    int closed = 0;
    std::vector<std::shared_ptr<Far>> wrists;
    std::vector<VLDPeerStreamConnection::StreamPairCompletion> held;
    // When set, the next pair handed over (once).
    std::optional<net::StreamPair> next;
    void release() {
        // Cleared first, because getStreamPair() below would otherwise put each completion
        // straight back into held.
        hold = false;
        // The list is moved out before the loop, so a completion that asks for another pair cannot
        // change the vector being walked. Passing false keeps asked from counting the same request
        // twice.
        for (auto& completion : std::exchange(held, {})) getStreamPair(std::move(completion), false);
    }
    void getStreamPair(VLDPeerStreamConnection::StreamPairCompletion completion) override {
        getStreamPair(std::move(completion), true);
    }
    void getStreamPair(VLDPeerStreamConnection::StreamPairCompletion completion, bool asking) {
        if (asking) ++asked;
        if (hold) {
            held.push_back(std::move(completion));
            return;
        }
        if (fail) {
            completion(nullptr, nullptr, kestros::Error("test", 1, "no pair"));
            return;
        }
        if (next) {
            // The prepared pair is taken out as it is used, so the request after it gets a live
            // socket pair. The tests that hand over a dead stream rely on this: their restart must
            // find a working one.
            auto pair = *std::exchange(next, std::nullopt);
            completion(pair.input, pair.output, std::nullopt);
            return;
        }
        auto [pair, far] = socketPair();
        // Only pairs made here get an entry in wrists. For one that came from next there is no far
        // end, and wrist() must not be called unless a later pair has been made.
        wrists.push_back(far);
        completion(pair.input, pair.output, std::nullopt);
    }
    void close() override { ++closed; }
    bool hasNearbyPeer() override { return nearby; }
};

struct Server {
    // The host the relay asked to connect to, which is how a test tells which server was chosen.
    std::string host;
    std::shared_ptr<Far> far;
};

class VeloraConnectionRemoteTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        peer_ = std::make_shared<FakePeerLink>();
    }
    void TearDown() override {
        // The options given to the relay capture this fixture, so a relay that a test has left
        // running is stopped before the fixture is taken apart. Tests that did this themselves
        // have reset the pointer.
        if (remote_) remote_->teardown();
        remote_.reset();
        DeviceTest::TearDown();
    }

    // Makes a relay with a fake peer link and a scripted connector and runs its queue, so the
    // preheat has been carried out as far as the flags allow on return. A test may call it again
    // after teardown and reset, but the records in the fixture carry on, which is why tests with
    // several cases clear them first.
    void start() {
        VLDVeloraConnectionRemote::Options options;
        options.peerLink = peer_;
        options.updateLocationForPeer = [this] { ++locationUpdates_; };
        options.makeNetworkProvider = [this](kestros::dispatch::QueuePtr queue) {
            auto provider = VLDNetworkStreamProvider::initWithQueue(queue);
            if (popByDefault_) provider->setConnectByPOPEnabled(true);
            providers_.push_back(provider);
            provider->setStreamConnector([this](const std::shared_ptr<net::StreamTask>& task,
                                                kestros::dispatch::QueuePtr q, auto done) {
                // Counts down, so exactly that many of the next connections fail and the one after
                // succeeds. A failed one is noted in failedHosts_ and gets no entry in servers_.
                if (failConnections_ > 0) {
                    --failConnections_;
                    failedHosts_.push_back(task->host());
                    // The answer is posted, not called from within the connector, so the provider
                    // has finished asking before it hears the result.
                    q->async([done] { done(kestros::Error("test", 61, "connection refused")); });
                    return;
                }
                auto [pair, far] = tcpServers_ ? tcpPair() : socketPair();
                // Taken out as it is used: only one connection gets the replacement write stream,
                // and a fall-back after it gets a real one.
                if (nextServerOutput_) pair.output = std::exchange(nextServerOutput_, nullptr);
                // The entry is added when the connection is asked for, even if its completion is
                // held back below. The size of servers_ therefore counts opens, not connections
                // the relay has received.
                servers_.push_back({task->host(), far});
                if (holdConnections_) {
                    // What is kept posts the answer when it is called. The entries stay in held_
                    // after their release, so a test that releases in stages must pick the right
                    // one.
                    held_.push_back([q, done, pair] { q->async([done, pair] { done(pair); }); });
                    return;
                }
                q->async([done, pair] { done(pair); });
            });
            return provider;
        };
        remote_ = VLDVeloraConnectionRemote::init(std::move(options));
        drain();
    }
    // The newest pair. After a restart this is a different end than before, so a test that wants
    // to see the old one closed keeps its own pointer from wrists.
    Far& wrist() { return *peer_->wrists.back(); }
    // Likewise the connection opened last, which after a fall-back is the replacement.
    Far& server() { return *servers_.back().far; }
    // Reads the relay's state on its own queue and waits for the value, so a check cannot run in
    // the middle of a change there. It must be called from outside that queue.
    template <class F>
    auto onQueue(F&& f) {
        return remote_->queue()->syncValue(std::forward<F>(f));
    }
    // A request header without a body. An extra field must bring its own line end, and it lands
    // before Content-Length, which matters to the test that compares the order of the fields.
    std::string request(const std::string& extraField = "") {
        return "POST /ace HTTP/1.1\r\nHost: ace.assistant.example\r\n" + extraField + "Content-Length: 2000000\r\n\r\n";
    }
    // What the server must receive for a request that carried no companion fields: the two fields
    // are added after the existing ones, before the blank line, and the body follows unchanged.
    std::string relayed(const std::string& body) {
        return "POST /ace HTTP/1.1\r\nHost: ace.assistant.example\r\nContent-Length: 2000000\r\nX-Companion-Type: " +
               kestros::device::productType() + "\r\nX-Companion-Build: " + kestros::device::buildVersion() +
               "\r\n\r\n" + body;
    }
    bool logged(const std::string& line) { return logs().contains(line); }

    std::shared_ptr<FakePeerLink> peer_;
    std::shared_ptr<VLDVeloraConnectionRemote> remote_;
    std::vector<Server> servers_;
    int locationUpdates_ = 0;
    bool holdConnections_ = false;  // connections complete when the test releases them
    std::vector<std::function<void()>> held_;
    bool tcpServers_ = false;     // server connections over loopback TCP
    bool popByDefault_ = false;   // providers come with the POP method switched on
    std::shared_ptr<net::OutputStream> nextServerOutput_;  // replaces the next server write stream
    std::vector<std::shared_ptr<VLDNetworkStreamProvider>> providers_;
    int failConnections_ = 0;  // so many next connections fail to open
    std::vector<std::string> failedHosts_;
};

// The stream header and the request follow each other without a separator, as the wrist device
// sends them. The request's text must stay the same as that of request() without an extra field,
// since relayed() describes the outcome for both.
Bytes headerAndRequest(const std::string& url, const std::string& body = "") {
    Bytes all = header(url);
    const std::string req = "POST /ace HTTP/1.1\r\nHost: ace.assistant.example\r\nContent-Length: 2000000\r\n\r\n" + body;
    all.insert(all.end(), req.begin(), req.end());
    return all;
}

TEST_F(VeloraConnectionRemoteTest, PreheatsBothSidesWhenThePeerIsNearbyAndNothingOtherwise) {
    peer_->nearby = false;
    start();
    EXPECT_EQ(peer_->asked, 0);
    EXPECT_TRUE(servers_.empty());
    // The first relay is stopped and dropped before start() makes the second, so the counts that
    // follow belong to the second alone.
    remote_->teardown();
    remote_.reset();

    peer_->nearby = true;
    start();
    EXPECT_EQ(peer_->asked, 1);
    ASSERT_EQ(servers_.size(), 1u);
    EXPECT_EQ(servers_[0].host, "ace.assistant.example");
    // With no header received yet, the address already is the account's: the preheat chose it by
    // itself.
    EXPECT_EQ(onQueue([&] { return remote_->networkURL(); }), std::optional<std::string>(kAccountURL));
}

TEST_F(VeloraConnectionRemoteTest, HeaderInPiecesThenTheRequestGoesOutWithThePhonesFieldsAndTheBodyInOrder) {
    start();
    Bytes all = header(kAccountURL);
    // The wrist sends a companion field of its own. The relay must overwrite its value where it
    // stands, so the type appears before Content-Length in the expected text, while the build,
    // which the wrist did not send, is added at the end.
    const Bytes req = bytes(request("X-Companion-Type: forged\r\n") + "AB");
    all.insert(all.end(), req.begin(), req.end());
    // Two bytes are less than a whole stream header, so no address may be known after them.
    wrist().send(Bytes(all.begin(), all.begin() + 2));
    drain();
    EXPECT_EQ(onQueue([&] { return remote_->networkURLFromPeer(); }), std::nullopt);
    // The header and the start of the request header: nothing goes before the request header ends.
    const size_t split = header(kAccountURL).size() + 10;
    // The split lies 10 bytes into the request, just after "POST /ace ". The address is complete
    // by then, yet the server must get nothing while the request header is unfinished.
    wrist().send(Bytes(all.begin() + 2, all.begin() + split));
    drain();
    EXPECT_EQ(onQueue([&] { return remote_->networkURLFromPeer(); }), std::optional<std::string>(kAccountURL));
    EXPECT_TRUE(server().receive().empty());
    wrist().send(Bytes(all.begin() + split, all.end()));
    wrist().send(bytes("CD"));
    drain();
    ASSERT_EQ(servers_.size(), 1u) << "the preheated connection to the same server is kept";
    const std::string got = text(server().receive());
    const std::string expected =
        "POST /ace HTTP/1.1\r\nHost: ace.assistant.example\r\nX-Companion-Type: " + kestros::device::productType() +
        "\r\nContent-Length: 2000000\r\nX-Companion-Build: " + kestros::device::buildVersion() + "\r\n\r\nABCD";
    EXPECT_EQ(got, expected);

    // And the answer goes back.
    server().send(bytes("HTTP/1.1 200 OK\r\n\r\nanswer"));
    drain();
    EXPECT_EQ(text(wrist().receive()), "HTTP/1.1 200 OK\r\n\r\nanswer");
    // The server's first byte uses up the reason for a replay: after an answer has begun, the
    // request is no longer kept for a second connection.
    EXPECT_FALSE(onQueue([&] { return remote_->hasSafetyNet(); }));
}

TEST_F(VeloraConnectionRemoteTest, AHeaderNamingAnotherTrustedServerOpensANewConnection) {
    start();
    ASSERT_EQ(servers_.size(), 1u);
    Bytes all = header("https://eu.assistant.example/ace");
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    ASSERT_EQ(servers_.size(), 2u);
    // The preheated connection is dropped, not kept beside the new one. Nothing had been sent on
    // it, so isClosed() has nothing to lose here.
    EXPECT_TRUE(servers_[0].far->isClosed());
    EXPECT_EQ(servers_[1].host, "eu.assistant.example");
    EXPECT_EQ(text(server().receive()), relayed(""));
    // Leaving a connection that never failed spends no fall-back.
    EXPECT_FALSE(logged("Falling back"));
    EXPECT_TRUE(onQueue([&] { return remote_->hasSafetyNet(); }));
}

TEST_F(VeloraConnectionRemoteTest, AHeaderNamingTheServerBeingConnectedToKeepsThatConnectionAndItsFallBack) {
    // With the completions held back, the header arrives while the preheat is still opening. The
    // relay must recognise the same server from the open under way, not only from a finished
    // connection.
    holdConnections_ = true;
    start();
    ASSERT_EQ(servers_.size(), 1u);
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    EXPECT_EQ(servers_.size(), 1u);
    EXPECT_FALSE(logged("Falling back"));
    // Only now does the connection exist for the relay, and the request that had been waiting goes
    // out on it.
    for (auto& release : held_) release();
    drain();
    EXPECT_EQ(text(server().receive()), relayed(""));
    EXPECT_TRUE(onQueue([&] { return remote_->hasSafetyNet(); })) << "the one fall-back is still there";
}

TEST_F(VeloraConnectionRemoteTest, RefusedHeadersConnectNothingAndRestartThePeerSide) {
    struct Case {
        const char* name;
        Bytes data;
    };
    // A valid header with its first byte changed, so the address inside is fine and only the start
    // of the header can cause the refusal.
    Bytes badMagic = header(kAccountURL);
    badMagic[0] = 'X';
    const Case cases[] = {
        {"another host", header("https://ace.elsewhere.example/ace")},
        {"plain http", header("http://ace.assistant.example/ace")},
        {"a host merely ending like the domain", header("https://evilassistant.example/ace")},
        {"not a URL", header("just words")},
        {"wrong magic", badMagic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the ends, the count and the log lines are cleared; the
        // numbers checked below then start from nothing in each case.
        servers_.clear();
        peer_->wrists.clear();
        peer_->asked = 0;
        logs().clear();
        start();
        Bytes all = c.data;
        const Bytes req = bytes(request());
        all.insert(all.end(), req.begin(), req.end());
        wrist().send(all);
        // Taken before drain(), because the restart adds a second pair and wrist() would then mean
        // the new one.
        auto first = peer_->wrists.front();
        drain();
        EXPECT_TRUE(logged("Bad Peer Header"));
        EXPECT_TRUE(first->isClosed());
        EXPECT_EQ(peer_->asked, 2) << "a new pair is asked for at once";
        // The pass ends with the restart: nothing is connected for the refused header.
        ASSERT_EQ(servers_.size(), 1u);
        // The restart closes the server side too and does not open another. The count of 2 on the
        // peer link is the preheat's request and the one made by the restart.
        EXPECT_TRUE(servers_[0].far->isClosed());
        for (const auto& s : servers_) {
            EXPECT_EQ(s.host, "ace.assistant.example") << "only the preheated connection is made";
            EXPECT_TRUE(s.far->receive().empty());
        }
        EXPECT_EQ(onQueue([&] { return remote_->networkURLFromPeer(); }), std::nullopt);
        remote_->teardown();
        remote_.reset();
    }
}

TEST_F(VeloraConnectionRemoteTest, BadOrOversizedRequestHeadersEndThePeerStream) {
    // This header never reaches its blank line, so only a bound on its size can end the stream;
    // without one the relay would go on collecting. The other case is short and complete but does
    // not start with a request line.
    const std::string huge = "POST /ace HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a');
    for (const std::string& req : {std::string("NOT HTTP AT ALL\r\n\r\n"), huge}) {
        servers_.clear();
        peer_->wrists.clear();
        peer_->asked = 0;
        start();
        Bytes all = header(kAccountURL);
        all.insert(all.end(), req.begin(), req.end());
        auto first = peer_->wrists.front();
        first->send(all);
        drain();
        EXPECT_TRUE(first->isClosed());
        EXPECT_EQ(peer_->asked, 2);
        // In both cases the preheated server must not see a byte, since forwarding starts only
        // after a request header that has been accepted.
        for (const auto& s : servers_) EXPECT_TRUE(s.far->receive().empty());
        remote_->teardown();
        remote_.reset();
    }
}

TEST_F(VeloraConnectionRemoteTest, AServerThatFailsBeforeAnsweringGetsOneFreshConnectionWithEveryByteAgain) {
    start();
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request() + "part1");
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    // receive() empties the socket, so each check sees only what came since the one before: first
    // the request with part1, then part2 alone.
    EXPECT_EQ(text(server().receive()), relayed("part1"));
    wrist().send(bytes("part2"));
    drain();
    EXPECT_EQ(text(server().receive()), "part2");

    servers_[0].far.reset();  // the server hangs up before its first byte
    drain();
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_TRUE(logged("Falling back"));
    // The new connection gets everything again from the start, and in the rewritten form: the
    // header with the phone's fields, then part1 and part2 as one run. The part3 sent next is not
    // repeated and simply follows.
    EXPECT_EQ(text(server().receive()), relayed("part1") + "part2");
    wrist().send(bytes("part3"));
    drain();
    EXPECT_EQ(text(server().receive()), "part3");
    EXPECT_FALSE(onQueue([&] { return remote_->hasSafetyNet(); }));

    // A second failure restarts both sides.
    auto firstWrist = peer_->wrists.front();
    servers_[1].far.reset();
    drain();
    EXPECT_TRUE(firstWrist->isClosed());
    // The restart asks for a new peer pair but opens no server connection, so the number of
    // servers stays at 2 until something needs one.
    EXPECT_EQ(peer_->asked, 2);
    EXPECT_EQ(servers_.size(), 2u);
}

TEST_F(VeloraConnectionRemoteTest, AFailureBeforeTheHeaderOnlyClosesTheServerSide) {
    start();
    servers_[0].far.reset();
    drain();
    ASSERT_EQ(servers_.size(), 2u) << "the fall-back";
    // The fall-back went to the first failure, so this second one can only close the server side.
    // The peer streams stay, as no header has come and there is no request that could be lost.
    servers_[1].far.reset();
    drain();
    EXPECT_TRUE(logged("Waiting for peer header before restarting peer streams"));
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_FALSE(wrist().isClosed());
    EXPECT_FALSE(onQueue([&] { return remote_->hasNetworkStreams(); }));
    // Bytes from the wrist device then connect again.
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    ASSERT_EQ(servers_.size(), 3u);
    // The wrist's bytes alone bring the third connection; no incoming-peer message is needed for
    // it.
    EXPECT_EQ(text(server().receive()), relayed(""));
}

TEST_F(VeloraConnectionRemoteTest, AServerConnectionWithNothingWrittenIsClosedAfter180Seconds) {
    start();
    // One second short of the limit the connection must still be there; the next second makes it
    // 180 and closes it.
    advance(179s);
    EXPECT_FALSE(server().isClosed());
    advance(1s);
    EXPECT_TRUE(logged("Closing potentially stale network streams"));
    EXPECT_TRUE(server().isClosed());
    EXPECT_FALSE(wrist().isClosed());

    // One that has carried a byte stays.
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_FALSE(server().receive().empty());
    // More than twice the limit. The connection has carried the request by now, so it no longer
    // counts as unused.
    advance(400s);
    EXPECT_FALSE(server().isClosed());
}

TEST_F(VeloraConnectionRemoteTest, MetricsCountEachRequestAndANewPeerPairResetsTheCounts) {
    start();
    // Posts the question and runs the queue, so the callback has filled the pointer before it is
    // returned. Each call counts as a metrics request itself, which is why the second answer says
    // 2.
    auto ask = [&] {
        VLDConnectionMetricsPtr got;
        remote_->peerStreamConnectionRequestMetrics(nullptr, [&](VLDConnectionMetricsPtr m) { got = m; });
        drain();
        return got;
    };
    auto m1 = ask();
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->metricsCount(), 1u);
    EXPECT_EQ(m1->attemptCount(), 1u);
    auto m2 = ask();
    EXPECT_EQ(m2->metricsCount(), 2u);

    servers_[0].far.reset();  // the fall-back is a second attempt
    drain();
    // The preheat was the first attempt and the fall-back after the hang-up is the second.
    EXPECT_EQ(ask()->attemptCount(), 2u);

    remote_->peerStreamConnectionFailedWithError(nullptr, kestros::Error("test", 3, "gone"));
    drain();
    auto m4 = ask();
    // The new peer pair set both counts back. This question is the first since then, hence 1, and
    // the restart opened no server connection, hence 0 attempts.
    EXPECT_EQ(m4->metricsCount(), 1u);
    EXPECT_EQ(m4->attemptCount(), 0u);
}

TEST_F(VeloraConnectionRemoteTest, MetricsTimeTheOpenAndTheFirstByteFromTheFirstStart) {
    holdConnections_ = true;
    start();
    auto ask = [&] {
        VLDConnectionMetricsPtr got;
        remote_->peerStreamConnectionRequestMetrics(nullptr, [&](VLDConnectionMetricsPtr m) { got = m; });
        drain();
        return got;
    };
    // While the completion is held back nothing has opened, so there is no time to report, not a
    // zero.
    EXPECT_FALSE(ask()->timeUntilOpen());
    advance(2s);
    for (auto& release : held_) release();
    drain();
    advance(1s);
    server().send(bytes("HTTP/1.1 200 OK\r\n\r\n"));
    drain();
    auto m = ask();
    ASSERT_TRUE(m->timeUntilOpen());
    // Only advance() moves this clock, so the values can be compared exactly: 2 s passed before
    // the release and 1 s more before the first byte. Both are counted from the start, which gives
    // 2.0 and 3.0.
    EXPECT_DOUBLE_EQ(*m->timeUntilOpen(), 2.0);
    ASSERT_TRUE(m->timeUntilFirstByteRead());
    EXPECT_DOUBLE_EQ(*m->timeUntilFirstByteRead(), 3.0);
}

TEST_F(VeloraConnectionRemoteTest, AnIncomingPeerEstablishesWhatIsMissingAndSendsTheLocation) {
    peer_->nearby = false;
    start();
    // With no peer nearby the start has prepared nothing, so this message must bring both the peer
    // pair and the server connection. The second message finds both in place and only sends the
    // location again.
    remote_->peerStreamConnectionHasIncomingPeer(nullptr);
    drain();
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_EQ(servers_.size(), 1u);
    EXPECT_EQ(locationUpdates_, 1);
    remote_->peerStreamConnectionHasIncomingPeer(nullptr);
    drain();
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_EQ(servers_.size(), 1u);
    EXPECT_TRUE(logged("Already have active peer streams"));
    EXPECT_EQ(locationUpdates_, 2);
}

TEST_F(VeloraConnectionRemoteTest, APairThatCannotBeHadIsNotRetriedUntilTheNextWakeUp) {
    peer_->fail = true;
    start();
    EXPECT_EQ(peer_->asked, 1);
    // Another turn of the queue with nothing new must not ask again; a retry loop would show here
    // as a higher count.
    drain();
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_FALSE(onQueue([&] { return remote_->hasPeerStreams(); }));
    peer_->fail = false;
    remote_->peerStreamConnectionHasIncomingPeer(nullptr);
    drain();
    EXPECT_TRUE(onQueue([&] { return remote_->hasPeerStreams(); }));
}

TEST_F(VeloraConnectionRemoteTest, SleepBeforeTheHeaderClosesTheServerSideAndAfterItRestarts) {
    start();
    kestros::device::PowerController::shared().simulateIdleSleep();
    drain();
    // No header has come, so only the unused server connection is given up for sleep and the
    // wrist's stream is kept. After a header the same event ends both sides and asks for a new
    // pair.
    EXPECT_TRUE(server().isClosed());
    EXPECT_FALSE(wrist().isClosed());
    EXPECT_EQ(peer_->asked, 1);

    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    // Still the first pair, since nothing has restarted so far; it is kept because wrist() will
    // mean the next one after the second sleep.
    auto firstWrist = peer_->wrists.back();
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    kestros::device::PowerController::shared().simulateIdleSleep();
    drain();
    EXPECT_TRUE(firstWrist->isClosed());
    EXPECT_EQ(peer_->asked, 2);
}

TEST_F(VeloraConnectionRemoteTest, TooManyBytesForTheServerEndTheStream) {
    start();
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    // The server reads nothing: once its socket is full the bytes wait on the phone.
    auto first = peer_->wrists.front();
    const Bytes chunk(64 * 1024, 'x');
    size_t sent = 0;
    // Running to twice the bound leaves room for what the sockets themselves hold. A relay without
    // the bound would end the loop by the amount sent and then fail the check after it. isClosed()
    // reads the wrist's end, which costs nothing here as no answer is sent.
    while (sent <= 2 * kVLDVeloraConnectionRemoteMaxBufferedBytes && !first->isClosed()) {
        // Called directly because a full socket may take part of the chunk or none, and only what
        // was taken is counted.
        const ssize_t n = ::send(first->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        drain();
    }
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(peer_->asked, 2);
}

TEST_F(VeloraConnectionRemoteTest, AServerThatTakesTooMuchWithoutAnsweringEndsTheStream) {
    start();
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    auto first = peer_->wrists.front();
    const Bytes chunk(64 * 1024, 'y');
    size_t sent = 0;
    // This time the server's end is read in each round, so the bytes do not pile up waiting for
    // it. What grows is the copy kept for a replay, because no answer ever comes to release it.
    while (sent <= 2 * kVLDVeloraConnectionRemoteMaxSafetyNetBytes && !first->isClosed()) {
        const ssize_t n = ::send(first->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        drain();
        (void)servers_[0].far->receive();
    }
    // The last bytes may still be on their way when the loop ends, so the close gets up to 400
    // turns of 5 ms, about 2 seconds, to come.
    for (int i = 0; i < 400 && !first->isClosed(); ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(first->isClosed());
    EXPECT_TRUE(logged("the server has not answered"));
}

TEST_F(VeloraConnectionRemoteTest, AnAnswerTheWristDoesNotTakeEndsTheStreamAtTheBound) {
    start();
    Bytes all = header(kAccountURL);
    const Bytes req = bytes(request());
    all.insert(all.end(), req.begin(), req.end());
    wrist().send(all);
    drain();
    auto first = peer_->wrists.front();
    const Bytes chunk(64 * 1024, 'z');
    size_t sent = 0;
    // The wrist reads nothing (looking at its end would read it).
    while (sent <= 2 * kVLDVeloraConnectionRemoteMaxBufferedBytes && peer_->asked < 2) {
        // The flood comes from the server here. The wrist's end must stay unread for the bytes to
        // collect on the phone, so the loop watches the count of pairs asked for to see the
        // restart.
        const ssize_t n = ::send(servers_[0].far->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        drain();
    }
    // What was sent last may still be on its way through the sockets (bounded).
    for (int i = 0; i < 400 && !first->isClosed(); ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(first->isClosed());
    EXPECT_TRUE(logged("too many bytes waiting for the peer"));
}

TEST_F(VeloraConnectionRemoteTest, AHeaderNamingAnotherServerWhileThePreheatIsOpeningDropsThatOpenAndKeepsTheFallBack) {
    holdConnections_ = true;
    start();
    ASSERT_EQ(servers_.size(), 1u);
    wrist().send(headerAndRequest("https://eu.assistant.example/ace", "body"));
    drain();
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_EQ(servers_[1].host, "eu.assistant.example");
    EXPECT_FALSE(logged("Falling back")) << "replacing an open that never failed is no fall-back";
    // Both answers come; the dropped open's is not taken.
    for (auto& release : held_) release();
    drain();
    EXPECT_TRUE(servers_[0].far->isClosed());
    EXPECT_EQ(text(servers_[1].far->receive()), relayed("body"));
    EXPECT_TRUE(onQueue([&] { return remote_->hasSafetyNet(); }));
    // So the new server's failure before its first byte still gets its one fall-back.
    servers_[1].far.reset();
    drain();
    // The second open is asked for by the fall-back, which may need further turns of the queue;
    // the loop gives it a few and stops as soon as the third entry appears.
    for (size_t i = 0; i < 5 && servers_.size() < 3; ++i) drain();
    // Released entries stay in the list, so the fall-back's open is the third, and only that one
    // is released next.
    ASSERT_EQ(held_.size(), 3u);
    held_.back()();
    drain();
    EXPECT_TRUE(logged("Falling back"));
    ASSERT_EQ(servers_.size(), 3u);
    EXPECT_EQ(servers_[2].host, "eu.assistant.example");
    EXPECT_EQ(text(servers_[2].far->receive()), relayed("body"));
}

TEST_F(VeloraConnectionRemoteTest, TheHeadersHostIsCheckedAgainstTheAccountAsItIsNow) {
    struct Case {
        const char* name;
        const char* url;
        bool relayed;
    };
    // After the preheat the account moves to another host and the trusted domain narrows to it.
    const Case cases[] = {
        {"the account's new host", "https://ace.moved.example/ace", true},
        {"the host last connected to, no longer the account's nor trusted", kAccountURL, false},
        {"a host under the old trusted domain", "https://eu.assistant.example/ace", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        peer_->wrists.clear();
        logs().clear();
        // Clearing both values gives each case the same start, with the preheat going to the
        // original host, before the account is moved below.
        kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL", std::nullopt);
        kestros::af::_RIVevodazuvudSetValueForKey("Trusted Server Domain", std::nullopt);
        start();
        ASSERT_EQ(servers_.size(), 1u);
        EXPECT_EQ(servers_[0].host, "ace.assistant.example");
        // Changed after the preheat and before the header. A relay that judged the header by the
        // address it had connected to would accept the second case, and one that kept the old
        // domain would accept the third.
        kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL", kestros::plist::Value("https://ace.moved.example"));
        kestros::af::_RIVevodazuvudSetValueForKey("Trusted Server Domain", kestros::plist::Value("moved.example"));
        wrist().send(headerAndRequest(c.url));
        drain();
        // Expects the refusal to be logged exactly in the cases that are not relayed.
        EXPECT_EQ(logged("Bad Peer Header"), !c.relayed);
        if (c.relayed) {
            ASSERT_EQ(servers_.size(), 2u);
            EXPECT_EQ(servers_[1].host, "ace.moved.example");
            EXPECT_FALSE(server().receive().empty());
        } else {
            for (const auto& s : servers_) EXPECT_TRUE(s.far->receive().empty());
        }
        remote_->teardown();
        remote_.reset();
    }
    // The moved account must not outlast the test, so both values are cleared again after the last
    // case.
    kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL", std::nullopt);
    kestros::af::_RIVevodazuvudSetValueForKey("Trusted Server Domain", std::nullopt);
}

TEST_F(VeloraConnectionRemoteTest, APeerPairAlreadyFailedOrEndedWhenHandedOverRestartsAtOnce) {
    struct Case {
        const char* name;
        bool failed;
        long status;
    };
    const Case cases[] = {{"in error", true, 7}, {"at its end", false, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->asked = 0;
        logs().clear();
        auto input = std::make_shared<ScriptedInput>();
        if (c.failed) input->failed = kestros::Error("test", 54, "reset");
        else input->ended = true;
        // Only the first request gets this dead pair. The restart's request is answered with a
        // fresh socket pair, which is why the relay has peer streams again at the end.
        peer_->next = net::StreamPair{input, std::make_shared<ScriptedOutput>()};
        start();
        EXPECT_TRUE(logged("Current peer stream status is " + std::to_string(c.status)));
        EXPECT_EQ(peer_->asked, 2) << "the failed pair is closed and a new one asked for";
        // This count is not set back between the cases, so it is only checked to be at least 1.
        EXPECT_GE(peer_->closed, 1);
        EXPECT_TRUE(onQueue([&] { return remote_->hasPeerStreams(); }));
        remote_->teardown();
        remote_.reset();
    }
}

TEST_F(VeloraConnectionRemoteTest, AServerWriteStreamAlreadyFailedOrEndedWhenHandedOverFallsBack) {
    struct Case {
        const char* name;
        bool failed;
        long status;
    };
    const Case cases[] = {{"in error", true, 7}, {"at its end", false, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        logs().clear();
        auto output = std::make_shared<ScriptedOutput>();
        if (c.failed) output->failed = kestros::Error("test", 61, "refused");
        else output->ended = true;
        // The connector puts this write stream into the first connection only. The fall-back's
        // connection gets a working one, so there are two servers and the relay ends up connected.
        nextServerOutput_ = output;
        start();
        EXPECT_TRUE(logged("Current network stream status is " + std::to_string(c.status)));
        EXPECT_TRUE(logged("Falling back"));
        ASSERT_EQ(servers_.size(), 2u);
        EXPECT_TRUE(onQueue([&] { return remote_->hasNetworkStreams(); }));
        EXPECT_FALSE(onQueue([&] { return remote_->hasSafetyNet(); })) << "the one fall-back is spent";
        remote_->teardown();
        remote_.reset();
    }
}

TEST_F(VeloraConnectionRemoteTest, TheFallBackSwitchesThePOPMethodOff) {
    // Providers that come with the POP method on: without an ACE host it finds no POP host and
    // the preheat's open fails before any byte, so the fall-back runs.
    popByDefault_ = true;
    start();
    EXPECT_TRUE(logged("Did not enable TLS. Using POP Connection method."));
    EXPECT_TRUE(logged("Falling back"));
    // The provider stays (no server stream was ever made) and opens again with POP off.
    ASSERT_EQ(providers_.size(), 1u);
    ASSERT_TRUE(providers_[0]->lastTaskOptions());
    EXPECT_TRUE(providers_[0]->lastTaskOptions()->tls) << "the fall-back connects directly";
    // The POP open failed before the connector was reached, so it left no entry: the one server
    // here is that of the fall-back.
    ASSERT_EQ(servers_.size(), 1u);
    EXPECT_EQ(servers_[0].host, "ace.assistant.example");
    wrist().send(headerAndRequest(kAccountURL, "x"));
    drain();
    EXPECT_EQ(text(server().receive()), relayed("x"));
}

TEST_F(VeloraConnectionRemoteTest, UnexpectedStreamEventsAreOnlyLogged) {
    auto input = std::make_shared<ScriptedInput>();
    auto output = std::make_shared<ScriptedOutput>();
    peer_->next = net::StreamPair{input, output};
    start();
    // The relay must have registered its callbacks during start(); calling an empty one would
    // throw instead of testing anything.
    ASSERT_TRUE(input->client && output->client);
    // Errors and ends of the peer write stream are only logged; so is an event no stream sends.
    for (auto event : {net::StreamEvent::ErrorOccurred, net::StreamEvent::EndEncountered})
        remote_->queue()->async([output, event] { output->client(event); });
    // The scripted stream has no queue of its own, so the event is posted to the relay's. An input
    // stream that reports its opening is simply not among the events expected here.
    remote_->queue()->async([input] { input->client(net::StreamEvent::OpenCompleted); });
    drain();
    EXPECT_TRUE(logged("_PeerWriteStreamClientCallBack Unexpected event " +
                       std::to_string(static_cast<long>(net::StreamEvent::ErrorOccurred))));
    EXPECT_TRUE(logged("_PeerWriteStreamClientCallBack Unexpected event " +
                       std::to_string(static_cast<long>(net::StreamEvent::EndEncountered))));
    EXPECT_TRUE(logged("_PeerReadStreamClientCallBack Unexpected event " +
                       std::to_string(static_cast<long>(net::StreamEvent::OpenCompleted))));
    EXPECT_EQ(peer_->asked, 1) << "nothing restarted";

    // The server side's callbacks say the same of an event they do not expect.
    remote_->teardown();
    remote_.reset();
    logs().clear();
    servers_.clear();
    auto serverOutput = std::make_shared<ScriptedOutput>();
    // The write stream must be in place before start(), because the preheat takes it. The event
    // sent to it below, bytes to read, makes no sense for a write stream and must change nothing.
    nextServerOutput_ = serverOutput;
    start();
    ASSERT_TRUE(serverOutput->client);
    remote_->queue()->async([serverOutput] { serverOutput->client(net::StreamEvent::HasBytesAvailable); });
    drain();
    EXPECT_TRUE(logged("_NetworkWriteStreamClientCallBack Unexpected event " +
                       std::to_string(static_cast<long>(net::StreamEvent::HasBytesAvailable))));
    EXPECT_EQ(servers_.size(), 1u);
}

TEST_F(VeloraConnectionRemoteTest, MetricsCarryTheServerConnectionsTCPStatistics) {
    // The statistics belong to a TCP connection, so the usual local socket pairs would have none.
    // Over loopback the interface is "lo".
    tcpServers_ = true;
    start();
    wrist().send(headerAndRequest(kAccountURL, "hello"));
    drain();
    ASSERT_FALSE(server().receive().empty());
    VLDConnectionMetricsPtr got;
    remote_->peerStreamConnectionRequestMetrics(nullptr, [&](VLDConnectionMetricsPtr m) { got = m; });
    drain();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->tcpInfoMetricsByInterfaceName());
    ASSERT_EQ(got->tcpInfoMetricsByInterfaceName()->count("lo"), 1u);
    const auto& lo = got->tcpInfoMetricsByInterfaceName()->at("lo");
    EXPECT_EQ(lo->interfaceName(), "lo");
    ASSERT_TRUE(lo->bytesSent());
    // At least the relayed request must have been counted; the exact figure is left to the system.
    EXPECT_GE(*lo->bytesSent(), relayed("hello").size());
}

TEST_F(VeloraConnectionRemoteTest, TheWillSleepMessageIsOnlyAllowedAndAFailedDeregistrationIsLogged) {
    start();
    std::optional<kestros::device::PowerChangeResult> result;
    kestros::device::PowerController::shared().simulateSleep([&](kestros::device::PowerChangeResult r) { result = r; });
    drain();
    ASSERT_TRUE(result);
    // Completed without a time-out means that the relay answered the message itself, and the open
    // streams checked next show that it did nothing else.
    EXPECT_TRUE(result->completed);
    EXPECT_FALSE(result->timedOut);
    EXPECT_FALSE(server().isClosed()) << "only the can-sleep question prepares for sleep";
    EXPECT_FALSE(wrist().isClosed());
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();

    // The registration is gone already: the relay's own deregistration fails and says so.
    auto connection = onQueue([&] { return remote_->powerConnection(); });
    ASSERT_TRUE(connection);
    // The test takes the registration away first, which leaves nothing for the relay to remove and
    // makes its own call fail in a known way.
    ASSERT_TRUE(kestros::device::deregisterForSystemPower(connection));
    // The pointer is not reset here, so TearDown() calls teardown() a second time: it must stand
    // being called on a relay already stopped.
    remote_->teardown();
    EXPECT_TRUE(logged("Error deregistering for power notifications " +
                       std::to_string(kestros::device::kPowerErrorNotRegistered)));
}

TEST_F(VeloraConnectionRemoteTest, AnOpenThatFailsIsOneFailureAndItsFallBackGetsTheRequest) {
    start();
    // The provider answers the failed open and then also reports it: one failure all the same.
    failConnections_ = 1;
    wrist().send(headerAndRequest("https://eu.assistant.example/ace", "body"));
    drain();
    EXPECT_EQ(failedHosts_, std::vector<std::string>{"eu.assistant.example"});
    // Counted, not just looked for: taking the failed answer and the provider's report as two
    // failures would use up the fall-back and then restart the peer side.
    EXPECT_EQ(logs().count("Falling back"), 1u);
    EXPECT_EQ(peer_->asked, 1) << "no restart: the wrist keeps its stream";
    EXPECT_FALSE(peer_->wrists.front()->isClosed());
    // The preheat and the fall-back. The open that failed appears only in failedHosts_.
    ASSERT_EQ(servers_.size(), 2u);
    EXPECT_EQ(servers_[1].host, "eu.assistant.example");
    EXPECT_EQ(text(servers_[1].far->receive()), relayed("body"));
}

// Each case closes the server side for a reason that is not the server's failure, and then the
// same request must behave as on a new relay: no fall-back spent, no old bytes replayed, and one
// fall-back still available for a real drop.
TEST_F(VeloraConnectionRemoteTest, ClosesThatAreNoFailureLeaveTheNextConnectionItsOwnFallBack) {
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"stale close, then an incoming peer",
         [&] {
             advance(180s);
             ASSERT_TRUE(logged("Closing potentially stale network streams"));
             remote_->peerStreamConnectionHasIncomingPeer(nullptr);
             drain();
         }},
        {"sleep before the header",
         [&] {
             kestros::device::PowerController::shared().simulateIdleSleep();
             drain();
             kestros::device::PowerController::shared().simulatePowerOn();
             drain();
             ASSERT_TRUE(servers_.back().far->isClosed());
         }},
        {"a restart after an unanswered request",
         [&] {
             // This request is never answered, so its bytes are still kept for a replay when the
             // peer fails. They belong to the old pair and must not turn up in front of the new
             // request.
             wrist().send(headerAndRequest(kAccountURL, "old"));
             drain();
             ASSERT_EQ(text(server().receive()), relayed("old"));
             remote_->peerStreamConnectionFailedWithError(nullptr, kestros::Error("test", 3, "gone"));
             drain();
             ASSERT_EQ(peer_->asked, 2);
             // The restart has left the server side closed; this message is what connects it again
             // before the new request comes.
             remote_->peerStreamConnectionHasIncomingPeer(nullptr);
             drain();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        peer_->wrists.clear();
        peer_->asked = 0;
        logs().clear();
        start();
        c.close();
        wrist().send(headerAndRequest(kAccountURL, "new"));
        drain();
        EXPECT_FALSE(logged("Falling back"));
        EXPECT_FALSE(logged("Bad Peer Header"));
        EXPECT_EQ(text(server().receive()), relayed("new")) << "only the new pair's request";
        EXPECT_TRUE(onQueue([&] { return remote_->hasSafetyNet(); }));
        // A drop before the server's first byte still falls back, once, with the request again.
        const size_t before = servers_.size();
        // A real failure this time, so the count of fall-backs goes from none to one and the new
        // connection gets the request from its start.
        servers_.back().far.reset();
        drain();
        EXPECT_EQ(logs().count("Falling back"), 1u);
        ASSERT_EQ(servers_.size(), before + 1);
        EXPECT_EQ(text(server().receive()), relayed("new"));
        EXPECT_FALSE(wrist().isClosed());
        remote_->teardown();
        remote_.reset();
    }
}

TEST_F(VeloraConnectionRemoteTest, AnAnswerForAProviderDroppedMeanwhileIsIgnored) {
    holdConnections_ = true;
    auto input = std::make_shared<ScriptedInput>();
    peer_->next = net::StreamPair{input, std::make_shared<ScriptedOutput>()};
    start();
    ASSERT_EQ(held_.size(), 1u);
    // The preheat's connection is answered, and before the relay takes the answer the wrist's
    // header names another server: that connection is dropped with its provider.
    input->data = headerAndRequest("https://eu.assistant.example/ace", "body");
    // Both calls only post work, and drain() runs it afterwards. The header is thus handled
    // between the provider getting its streams and the relay taking them, so the streams arrive
    // for a provider that has been replaced.
    held_[0]();
    remote_->queue()->async([input] { input->client(net::StreamEvent::HasBytesAvailable); });
    drain();
    EXPECT_TRUE(logged("Stream provider is no longer valid ignoring streams"));
    EXPECT_TRUE(servers_[0].far->isClosed());
    // The second entry is the open for the server named in the header; only this one may carry the
    // request.
    ASSERT_EQ(held_.size(), 2u);
    held_[1]();
    drain();
    EXPECT_EQ(servers_[1].host, "eu.assistant.example");
    EXPECT_EQ(text(servers_[1].far->receive()), relayed("body"));
}

TEST_F(VeloraConnectionRemoteTest, WhatIsBeingEstablishedIsNotAskedForAgain) {
    peer_->hold = true;
    holdConnections_ = true;
    start();
    ASSERT_EQ(peer_->asked, 1);
    ASSERT_EQ(servers_.size(), 1u);
    remote_->peerStreamConnectionHasIncomingPeer(nullptr);
    drain();
    EXPECT_TRUE(logged("Already establishing peer streams"));
    EXPECT_TRUE(logged("Already establishing network streams"));
    // The two messages differ only in the exclamation mark, which belongs to the restart path. Its
    // absence has to be checked before the peer failure below brings it out.
    EXPECT_FALSE(logged("Already establishing peer streams!"));
    // A peer failure while the pair is asked for restarts into the attempt under way.
    remote_->peerStreamConnectionFailedWithError(nullptr, kestros::Error("test", 3, "gone"));
    drain();
    EXPECT_TRUE(logged("Already establishing peer streams!"));
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_EQ(servers_.size(), 1u);

    // Hands over the pair that was asked for at the start. Releasing does not count as asking, so
    // the count stays at 1 to the end.
    peer_->release();
    for (auto& release : held_) release();
    drain();
    EXPECT_TRUE(onQueue([&] { return remote_->hasPeerStreams() && remote_->hasNetworkStreams(); }));
    remote_->peerStreamConnectionHasIncomingPeer(nullptr);
    drain();
    EXPECT_TRUE(logged("Already have active peer streams"));
    EXPECT_TRUE(logged("Already have active network streams"));
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_EQ(servers_.size(), 1u);
    // Two incoming-peer messages were sent, and each sends the location, whether or not anything
    // had to be established.
    EXPECT_EQ(locationUpdates_, 2);
}

}  // namespace

TEST_F(VeloraConnectionRemoteTest, TheCurrentProvidersErrorFallsBackBeforeTheServersFirstByteAndRestartsAfterIt) {
    const kestros::Error lost("test", 54, "connection reset");
    {
        SCOPED_TRACE("before the server's first byte");
        start();
        wrist().send(headerAndRequest(kAccountURL, "ask"));
        drain();
        ASSERT_EQ(text(server().receive()), relayed("ask"));
        // Reports the error the way the provider would, with the provider in use named as its
        // source. No answer has begun, so the request can go to a new connection and the wrist
        // notices nothing.
        remote_->streamProvider(providers_.back().get(), lost);
        drain();
        EXPECT_EQ(logs().count("Falling back"), 1u);
        ASSERT_EQ(servers_.size(), 2u);
        EXPECT_EQ(text(server().receive()), relayed("ask"));
        EXPECT_EQ(peer_->asked, 1);
        EXPECT_FALSE(wrist().isClosed());
        remote_->teardown();
        remote_.reset();
    }
    {
        SCOPED_TRACE("after it");
        servers_.clear();
        peer_->wrists.clear();
        peer_->asked = 0;
        logs().clear();
        start();
        wrist().send(headerAndRequest(kAccountURL, "ask"));
        drain();
        ASSERT_EQ(text(server().receive()), relayed("ask"));
        server().send(bytes("HTTP/1.1 200 OK\r\n\r\n"));
        drain();
        // The answer has begun and part of it is with the wrist. A replay would start a second
        // answer in the middle of the first, so the same error must now restart the peer side.
        ASSERT_EQ(text(wrist().receive()), "HTTP/1.1 200 OK\r\n\r\n");
        auto first = peer_->wrists.front();
        remote_->streamProvider(providers_.back().get(), lost);
        drain();
        EXPECT_FALSE(logged("Falling back"));
        EXPECT_TRUE(first->isClosed());
        EXPECT_EQ(peer_->asked, 2);
    }
}

TEST_F(VeloraConnectionRemoteTest, AnErrorFromAProviderDroppedByAnEarlierCloseChangesNothing) {
    start();
    wrist().send(headerAndRequest(kAccountURL, "ask"));
    drain();
    ASSERT_EQ(text(server().receive()), relayed("ask"));
    // The server hangs up: the fall-back drops the first provider for a new one.
    servers_[0].far.reset();
    drain();
    ASSERT_EQ(providers_.size(), 2u);
    ASSERT_EQ(servers_.size(), 2u);
    ASSERT_EQ(text(server().receive()), relayed("ask"));
    // The fixture still owns the dropped provider, so the pointer is valid and differs from that
    // of the current one. The relay must tell them apart by this; otherwise a late report would
    // end a healthy connection.
    remote_->streamProvider(providers_[0].get(), kestros::Error("test", 54, "connection reset"));
    drain();
    EXPECT_EQ(servers_.size(), 2u);
    EXPECT_EQ(peer_->asked, 1);
    EXPECT_FALSE(wrist().isClosed());
    EXPECT_FALSE(server().isClosed());
    // The live connection still relays.
    wrist().send(bytes("more"));
    drain();
    EXPECT_EQ(text(server().receive()), "more");
}

TEST_F(VeloraConnectionRemoteTest, AFallBackCarryingMoreThanTheBufferBoundStillTakesTheWristsNextBytes) {
    start();
    wrist().send(headerAndRequest(kAccountURL));
    drain();
    // The count starts with the request header, so it can be compared with header plus body below.
    size_t atServer = server().receive().size();
    auto first = peer_->wrists.front();
    const Bytes chunk(64 * 1024, 's');
    // 3 MiB go to the server, which reads but never answers: they stay in the safety net.
    size_t sent = 0;
    while (sent < 3 * 1024 * 1024) {
        const ssize_t n = ::send(first->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        drain();
        atServer += server().receive().size();
    }
    // The bytes sent last may need more turns to pass through the relay. The server must have them
    // all before it stops reading, so that what is sent next is what waits.
    for (int i = 0; i < 400 && atServer < relayed("").size() + sent; ++i) {
        drain();
        atServer += server().receive().size();
    }
    ASSERT_EQ(atServer, relayed("").size() + sent);
    // Then the server stops reading, and 1.5 MiB more wait on the phone.
    const size_t waiting = 3 * 512 * 1024;
    size_t more = 0;
    while (more < waiting) {
        const ssize_t n = ::send(first->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) more += static_cast<size_t>(n);
        drain();
    }
    // The whole request must still be kept at this point; had its bound been passed, there would
    // be no fall-back to test.
    ASSERT_TRUE(onQueue([&] { return remote_->hasSafetyNet(); }));
    // The server hangs up before answering: the fall-back carries more than the bound.
    servers_[0].far.reset();
    drain();
    ASSERT_EQ(servers_.size(), 2u);
    ASSERT_TRUE(logged("Falling back"));
    const Bytes tail = bytes("tail");
    wrist().send(tail);
    drain();
    // The replay alone puts more than the bound in front of the new server. If those bytes counted
    // like fresh ones, the next four from the wrist would end the stream.
    EXPECT_FALSE(logged("too many bytes waiting for the server"));
    EXPECT_FALSE(first->isClosed());
    // The new server gets the whole request once, then the tail.
    const size_t expected = relayed("").size() + sent + more + tail.size();
    Bytes got;
    // Bounded by time, not turns: on a loaded machine a turn may move little of the 4.5 MiB.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         got.size() < expected && std::chrono::steady_clock::now() < until;) {
        drain();
        const Bytes part = server().receive();
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), expected);
    EXPECT_EQ(text(Bytes(got.begin(), got.begin() + static_cast<long>(relayed("").size()))), relayed(""));
    EXPECT_EQ(text(Bytes(got.end() - 4, got.end())), "tail");
    EXPECT_EQ(peer_->asked, 1);
}
