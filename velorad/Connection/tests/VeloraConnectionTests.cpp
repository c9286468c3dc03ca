// The server connection and its background connections over scripted stream pairs, on the
// manual clock: methods and fall-back with replay, error composition, time-outs, pings, the
// link test, the trust check, send completions, and the connection's race and cancel.
#include <gtest/gtest.h>

#include <deque>

#include "AceTestPeer.h"
#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/net/StreamTask.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDVeloraBackgroundConnection.h"
#include "velorad/Connection/VLDVeloraConnection.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"
#include "velorad/Peer/VLDPeerInfo.h"

namespace {

namespace net = kestros::net;
using kestros::Error;
using kestros::plist::Value;
using namespace std::chrono_literals;
using namespace vld_test;

// Both streams of one scripted connection.
struct FakePair : net::InputStream, net::OutputStream {
    // ---- input
    std::deque<uint8_t> incoming;
    // The pair keeps one queue and one handler for both directions, so a second setClient call
    // replaces the first. Until a handler is set, event() drops what it is given, while bytes
    // already delivered stay in incoming.
    kestros::dispatch::QueuePtr clientQueue;
    std::function<void(net::StreamEvent)> client;
    void open() override {}
    // Hands out at most length bytes from the front and removes them, so what does not fit waits
    // for the next call: with 10 bytes queued and room for 4, it returns 4 and leaves 6. An empty
    // queue answers -1, not 0, and error() may well be empty then.
    long read(uint8_t* buffer, size_t length) override {
        if (incoming.empty()) return -1;
        size_t n = std::min(length, incoming.size());
        std::copy_n(incoming.begin(), n, buffer);
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return !incoming.empty(); }
    void setClient(kestros::dispatch::QueuePtr q, std::function<void(net::StreamEvent)> c) override {
        clientQueue = std::move(q);
        client = std::move(c);
    }
    std::optional<Error> error() const override { return failure; }
    bool atEnd() const override { return ended; }
    void close() override { ++closes; }

    // ---- output
    Bytes written;
    // One failure serves both directions: error() returns it, write() answers -1 and
    // hasSpaceAvailable() turns false. Setting it raises no event, so the connection learns of it
    // from its next write or from an event the test sends itself. Bytes still in incoming can be
    // read regardless.
    std::optional<Error> failure;
    bool ended = false;
    // The link test and the time-outs judge the link by this. Left empty it stands for a stream
    // without TCP information, which counts as a poor link.
    std::optional<net::StreamTcpStatistics> statistics;
    // Empty by default, and the connection then opens and writes as usual. Only when a trust is
    // set does its extended validation flag decide whether the attempt goes on.
    std::optional<net::ServerTrust> trust;
    // Takes the whole buffer or nothing, so a partial write does not occur in these tests. The
    // bytes of successive writes run together in written, which lets a decoder be fed the client's
    // whole output in one go.
    long write(const uint8_t* data, size_t length) override {
        if (failure) return -1;
        written.insert(written.end(), data, data + length);
        return static_cast<long>(length);
    }
    bool hasSpaceAvailable() const override { return !failure; }
    bool isMultipath() const override { return false; }
    bool isCellular() const override { return false; }
    std::optional<std::string> interfaceName() const override { return "en0"; }
    uint32_t interfaceIndex() const override { return 1; }
    void setViabilityObserver(kestros::dispatch::QueuePtr, std::function<void(bool)>) override {}
    std::optional<net::StreamTcpStatistics> tcpStatistics() const override { return statistics; }
    std::optional<net::ServerTrust> serverTrust() const override { return trust; }

    // ---- the server's side
    void deliver(const Bytes& bytes) {
        // The bytes go in before the event is queued, so the handler finds them when it runs. Two
        // deliveries before a drain give two events over one joined run of bytes, and the second
        // handler call may find nothing left.
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
        event(net::StreamEvent::HasBytesAvailable);
    }
    void event(net::StreamEvent e) {
        // The handler is copied into the queued block, so an event already queued still goes to
        // the handler of that moment, even if another is set before the queue runs. Nothing is
        // handled inside this call: a test has to drain before it looks at the outcome.
        if (client) clientQueue->async([c = client, e] { c(e); });
    }
    int closes = 0;
};

// A provider whose every open answers with the next scripted result.
struct FakeProvider : VLDStreamProvider {
    // Either a pair without an error or an error with a null pair. A pair that is itself ended or
    // failing is still a successful answer from the provider.
    struct Result {
        std::shared_ptr<FakePair> pair;
        std::optional<Error> error;
    };
    VLDConnectionMethod method = kVLDConnectionMethodUnknown;
    bool quick = false;
    // Empty means that the open is never answered, which is different from a Result that carries
    // an error: the attempt then stays pending until a time-out, a provider error or a cancel ends
    // it.
    std::optional<Result> result;
    // Tests lock this to report a provider error as the provider would. It is dereferenced
    // straight after the lock, so the connection that opened the provider must still exist at that
    // point.
    std::weak_ptr<VLDStreamProviderDelegate> delegate;
    std::string openedURL;
    int closes = 0;
    void setDelegate(std::weak_ptr<VLDStreamProviderDelegate> d) override { delegate = std::move(d); }
    void openStreamPairForURL(const std::string& url, const std::optional<std::string>&,
                              StreamPairCompletion completion) override {
        // Recorded before the check for a result, because headerData() builds the peer header from
        // it and must be called after the open. A provider that never answers still shows which
        // URL it was asked for.
        openedURL = url;
        if (!result) return;  // never answers
        // The completion runs inside the open call, with the same object as both read and write
        // stream. A scripted failure therefore leads to the next attempt without any time passing,
        // and one drain can run through a whole fall-back chain.
        completion(result->pair, result->pair, result->error);
    }
    std::optional<std::vector<uint8_t>> headerData() override {
        // Only a Peer provider has bytes to put ahead of the request. For the other methods the
        // request header must be the first thing written.
        if (method != kVLDConnectionMethodPeer) return std::nullopt;
        return VLDPeerStreamCreateHeaderData(openedURL);
    }
    bool shouldFallbackQuickly() override { return quick; }
    std::shared_ptr<VLDConnectionType> connectionType() override {
        // Peer reports 3002 and every other method 2000, Pipenel and POP included, so starts can
        // tell Peer from the rest but not the rest from one another. Tests that need the exact
        // method look at methods instead.
        return VLDConnectionType::initWithTechnology(method == kVLDConnectionMethodPeer ? 3002 : 2000);
    }
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() override { return nullptr; }
    VLDConnectionMetricsPtr remote;
    // Answers at once, with null unless the test has set remote, so a request for metrics is not
    // held up by the provider.
    void getRemoteMetrics(RemoteMetricsCompletion completion) override { completion(remote); }
    std::optional<std::string> getResolvedHost() override { return "ace.quayside.example"; }
    void close() override { ++closes; }
};

// Records the callbacks of both delegate interfaces in the same fields, so the same checks serve a
// lone background connection and the full connection that wraps several. The two interfaces use
// different method names, so no override covers both. Counts only grow, and a test starts a new
// case by making a new recorder.
struct Events : VLDVeloraBackgroundConnectionDelegate, VLDVeloraConnectionDelegate {
    // One entry for each attempt announced, in order, so a fall-back from Peer to Network reads
    // 3002, 2000.
    std::vector<int32_t> starts;
    int opens = 0;
    std::optional<std::string> routeId;
    std::vector<kestros::vco::AceObjectPtr> objects;
    int closes = 0;
    std::vector<Error> errors;
    void veloraBackgroundConnectionWillStartWithConnectionType(VLDVeloraBackgroundConnection*,
                                                               const std::shared_ptr<VLDConnectionType>& t) override {
        starts.push_back(t->technology());
    }
    void veloraBackgroundConnectionDidOpenWithConnectionType(VLDVeloraBackgroundConnection*,
                                                             const std::shared_ptr<VLDConnectionType>&,
                                                             const std::optional<std::string>& r, double) override {
        ++opens;
        routeId = r;
    }
    void veloraBackgroundConnectionDidReceiveAceObject(VLDVeloraBackgroundConnection*,
                                                       const kestros::vco::AceObjectPtr& o) override {
        objects.push_back(o);
    }
    void veloraBackgroundConnectionDidClose(VLDVeloraBackgroundConnection*) override { ++closes; }
    void veloraBackgroundConnectionDidEncounterError(VLDVeloraBackgroundConnection*, const Error& e,
                                                     const std::shared_ptr<VLDAceConnectionAnalysisInfo>&) override {
        errors.push_back(e);
    }
    void veloraConnectionWillStartWithConnectionType(VLDVeloraConnection*,
                                                     const std::shared_ptr<VLDConnectionType>& t) override {
        starts.push_back(t->technology());
    }
    void veloraConnectionDidOpenWithConnectionType(VLDVeloraConnection*, const std::shared_ptr<VLDConnectionType>&,
                                                   const std::optional<std::string>& r, double) override {
        ++opens;
        routeId = r;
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

// Each test scripts the answers first, then starts a connection that gets its providers from
// factory(), then moves events along with drain() or the manual clock with advance(). Scripting
// after the start is too late, because the first open happens during the drain inside
// startBackground().
class VeloraConnectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        info.url = *net::Url::parse("https://ace.quayside.example/ace");
        // Differs from the host in the URL on purpose, so that the test of the request header can
        // tell the Host line from the X-Ace-Host line.
        info.aceHost = "edge-4.quayside.example";
        info.languageCode = "en-GB";
        // A phone uses Network alone when no first method is given. Tests that need Peer call
        // wrist() or set the watch class before they start the connection, since the method is
        // chosen at the start.
        kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
    }

    void wrist() { kestros::device::setAnswerForTests("DeviceClass", Value("Watch")); }

    // The next open of `method` answers with `pair` (a new open pair when none) or `error`.
    std::shared_ptr<FakePair> script(VLDConnectionMethod method, std::optional<Error> error = std::nullopt,
                                     bool answers = true) {
        auto pair = error ? nullptr : std::make_shared<FakePair>();
        // With answers false the caller still gets a pair back, but no provider will ever hand it
        // over: the stored result is empty. With an error the returned pair is null and must not
        // be used.
        Scripted s{method, answers ? std::optional<FakeProvider::Result>(FakeProvider::Result{pair, error}) : std::nullopt};
        scripted.push_back(s);
        return pair;
    }

    VLDVeloraBackgroundConnection::StreamProviderFactory factory() {
        // Each call stands for one attempt: it notes the method and uses up one scripted entry.
        // The lambda holds a plain pointer to the fixture, so connections must not open anything
        // after the test has ended.
        return [this](VLDConnectionMethod method, const VLDVeloraConnectionInfo&, kestros::dispatch::QueuePtr) {
            auto p = std::make_shared<FakeProvider>();
            p->method = method;
            // Only Peer asks for a quick fall-back, which is what lets the poor-link case give way
            // after 5 s instead of 30.
            p->quick = method == kVLDConnectionMethodPeer;
            methods.push_back(method);
            if (!scripted.empty()) {
                // A mismatch fails the test, but the scripted result is used anyway, so the later
                // checks also run. When the script is empty the new provider simply never answers,
                // and an unplanned attempt shows up as an extra entry in methods.
                EXPECT_EQ(scripted.front().method, method);
                p->result = scripted.front().result;
                scripted.pop_front();
            }
            providers.push_back(p);
            return std::shared_ptr<VLDStreamProvider>(p);
        };
    }

    // Builds a background connection, starts it on its queue and drains, so on return the opens
    // answered by the script have been handled, fall-backs included. Without a first method the
    // overload is used that lets the connection choose by device and preferences.
    std::shared_ptr<VLDVeloraBackgroundConnection> startBackground(
        VLDConnectionMethod first = kVLDConnectionMethodUnknown) {
        auto c = VLDVeloraBackgroundConnection::initWithQueue(queue);
        c->setDelegate(events);
        c->setStreamProviderFactory(factory());
        queue->async([c, this, first] {
            // The start runs on the queue because that is where the connection does its work. The
            // fixture's info is read at this moment, so changes made to it before
            // startBackground() count for the attempt.
            if (first == kVLDConnectionMethodUnknown) c->startWithConnectionInfo(info);
            else c->startWithConnectionInfo(info, first);
        });
        drain();
        return c;
    }

    // Runs work on the connection's queue and drains before it returns. That is why callers can
    // pass lambdas that capture their locals by reference and read the results on the next line.
    void onQueue(std::function<void()> f) {
        queue->async(std::move(f));
        drain();
    }

    static kestros::vco::AceObjectPtr request(const std::string& aceId, std::vector<int64_t>* results = nullptr) {
        auto r = kestros::vco::VCOStartRequest::create();
        r->setAceId(aceId);
        r->setUtterance("when does the Marrow ferry leave");
        // The completion keeps a bare pointer, so the vector must live until the command is
        // answered. Each answer adds an entry, so comparing with a one-element vector also proves
        // that the command was not answered twice.
        if (results) r->afAddSendCompletion([results](int64_t result, const std::optional<Error>&) { results->push_back(result); });
        return r;
    }

    // The two headers come first and exactly once per connection, then optionally one object. The
    // object goes through the caller's encoder, and later items must come from that same encoder,
    // because they carry on the stream it began.
    static Bytes serverHello(AceServerEncoder& encoder, const kestros::vco::AceObjectPtr& object = nullptr) {
        Bytes b = AceServerEncoder::responseHeader();
        append(b, AceServerEncoder::aceHeader());
        if (object) append(b, encoder.object(*object));
        return b;
    }

    static net::StreamTcpStatistics link(uint8_t state, uint64_t unacked) {
        net::StreamTcpStatistics s;
        net::TcpInfo i;
        i.state = state;
        i.bytesUnacked = unacked;
        // One interface is enough for the link test, which looks for any interface in a good
        // state. Its name plays no part in what the tests check.
        s.tcpInfoByInterfaceName["bt-pan0"] = i;
        return s;
    }

    // An entry without a result is an attempt that hangs, and an entry whose result holds an error
    // is one that fails at once. Entries are used strictly in order, across all connections a test
    // starts.
    struct Scripted {
        VLDConnectionMethod method;
        std::optional<FakeProvider::Result> result;
    };
    // Serial and shared by all connections of a test, so their callbacks do not overlap and one
    // drain settles them together.
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("VLDVeloraConnection");
    VLDVeloraConnectionInfo info;
    // Tests with several cases put a new recorder here before each start, because
    // startBackground() hands over whichever recorder the member holds at that time.
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::deque<Scripted> scripted;
    std::vector<VLDConnectionMethod> methods;
    // Keeps every provider alive, in the order of the attempts, so providers.back() is the one
    // opened last and can be made to report an error long after its open.
    std::vector<std::shared_ptr<FakeProvider>> providers;
};

TEST_F(VeloraConnectionTest, TheNetworkMethodWritesTheHeadersAndCommandsAndHandsOverWhatTheServerSends) {
    auto pair = script(kVLDConnectionMethodNetwork);
    auto c = startBackground();
    ASSERT_EQ(methods, std::vector<VLDConnectionMethod>{kVLDConnectionMethodNetwork});
    EXPECT_EQ(events->starts, std::vector<int32_t>{2000});
    EXPECT_EQ(events->opens, 1);
    std::vector<int64_t> results;
    onQueue([&] { c->sendCommand(request("REQ-1", &results), nullptr); });
    EXPECT_EQ(results, std::vector<int64_t>{kestros::vco::kVCOSendCompletionSent});

    AceClientDecoder decoder;
    ASSERT_TRUE(decoder.feed(pair->written));
    // Searching backwards from position 0 can only match at the very start, so this checks a
    // prefix: the request line and the Host line must be the first bytes written.
    EXPECT_EQ(decoder.requestHeader->rfind("ACE /ace HTTP/1.0\r\nHost: ace.quayside.example\r\n", 0), 0u);
    EXPECT_NE(decoder.requestHeader->find("X-Ace-Host: edge-4.quayside.example\r\n"), std::string::npos);
    EXPECT_EQ(decoder.compression, 2);
    ASSERT_EQ(decoder.items.size(), 1u);
    EXPECT_EQ(decoder.items[0].object->getString("aceId"), "REQ-1");
    ASSERT_TRUE(c->safetyNetBuffer());
    EXPECT_EQ(*c->safetyNetBuffer(), pair->written) << "every general byte written is kept for a replay";

    AceServerEncoder encoder;
    auto reply = kestros::vco::VCORequestCompleted::create();
    reply->setRefId("REQ-1");
    pair->deliver(serverHello(encoder, reply));
    drain();
    ASSERT_EQ(events->objects.size(), 1u);
    EXPECT_EQ(events->objects[0]->refId(), "REQ-1");
    EXPECT_FALSE(c->safetyNetBuffer()) << "the first byte from the server ends the chance of a fall-back";

    // The server's own end item closes the connection in good order, with one close and no error.
    // A bare end of the stream is judged differently: it becomes an error when something is still
    // outstanding.
    pair->deliver(encoder.end());
    drain();
    EXPECT_EQ(events->closes, 1);
    EXPECT_TRUE(events->errors.empty());
    EXPECT_TRUE(c->isCanceled());
    onQueue([&] { c->cancel(); });
    EXPECT_EQ(events->closes, 1) << "a second cancel does nothing";
}

TEST_F(VeloraConnectionTest, OnTheWristDeviceAFailedPeerAttemptFallsBackToNetworkAndReplaysFromTheFirstByte) {
    wrist();
    auto peer = script(kVLDConnectionMethodPeer);
    auto network = script(kVLDConnectionMethodNetwork);
    auto c = startBackground();
    onQueue([&] { c->sendCommand(request("REQ-2"), nullptr); });
    // Built here in the same way as in the provider, from the same URL. Its length is used below
    // to cut the peer's header off before the two streams are compared.
    const Bytes header = *VLDPeerStreamCreateHeaderData("https://ace.quayside.example/ace");
    ASSERT_GT(peer->written.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), peer->written.begin())) << "the provider header goes first";

    // No byte has come from the server yet, so the end of the stream counts as a failed attempt
    // and not as the end of the connection. The kept bytes are still there to be written again on
    // the next stream.
    peer->event(net::StreamEvent::EndEncountered);
    drain();
    EXPECT_EQ(methods, (std::vector<VLDConnectionMethod>{kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}));
    EXPECT_EQ(events->starts, (std::vector<int32_t>{3002, 2000}));
    EXPECT_EQ(Bytes(peer->written.begin() + static_cast<long>(header.size()), peer->written.end()), network->written)
        << "the Network attempt replays the same bytes, without the peer's header";
    EXPECT_TRUE(events->errors.empty());
    EXPECT_EQ(events->closes, 0);
    // The first start and the fall-back each count as one, though the session sees a single
    // connection.
    EXPECT_EQ(c->startCount(), 2u);

    // The compressed stream goes on where the replay ended.
    onQueue([&] { c->sendCommand(request("REQ-3"), nullptr); });
    // A new decoder reads the network stream from its first byte, replay and new command together.
    // If the client had begun a new compressed stream for REQ-3, or repeated part of the old one,
    // the second item would not decode.
    AceClientDecoder decoder;
    ASSERT_TRUE(decoder.feed(network->written));
    ASSERT_EQ(decoder.items.size(), 2u);
    EXPECT_EQ(decoder.items[1].object->getString("aceId"), "REQ-3");
}

// The paired device the peer stream last saw is named in the wrist's request header.
TEST_F(VeloraConnectionTest, TheWristsRequestHeaderNamesThePairedDeviceThePeerInfoHolds) {
    // The peer info is one shared object for the whole process, and it has to be filled before the
    // start because the request header is written as soon as the stream opens.
    VLDPeerInfo::sharedPeerInfo().updateProductTypeBuildVersion(std::string("Phone9,3"), std::string("15A372"));
    wrist();
    auto peer = script(kVLDConnectionMethodPeer);
    auto c = startBackground();
    onQueue([&] { c->sendCommand(request("REQ-H"), nullptr); });
    const std::string written(peer->written.begin(), peer->written.end());
    EXPECT_NE(written.find("X-Linked-Velora-Type: Phone9,3\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("X-Linked-Velora-Version: 15A372\r\n"), std::string::npos);
    // Cleared again so that the linked-device lines do not turn up in the headers of later tests.
    // The checks above do not stop the test when they fail, so this line is reached either way.
    VLDPeerInfo::sharedPeerInfo().updateProductTypeBuildVersion(std::nullopt, std::nullopt);
}

// When Peer has failed or been skipped and Network fails too, the session does not hear Network's
// error. It gets an assistant-domain error with Peer's error as the underlying one: 1000 when Peer
// had no link, 1001 for POSIX 57 or a skipped Peer. The unrecoverable Peer error goes out as it
// is, with nothing underneath and no Network attempt.
TEST_F(VeloraConnectionTest, TheFallBackChainFollowsTheErrorsAndTheCompanionErrorIsComposed) {
    auto companion = [](int64_t code) { return Error(kestros::af::kAFAssistantErrorDomain, code); };
    const Error peerGone(VLDPeerStreamConnectionErrorDomain, kVLDPeerStreamConnectionErrorNoLink, "no link");
    const Error unrecoverable(VLDPeerStreamConnectionErrorDomain, kVLDPeerStreamConnectionErrorUnrecoverable, "refused");
    const Error notConnected = Error::posix(57, "not connected");
    // Network's own error. It appears in none of the expected reports, which shows that the
    // composed error takes its cause from Peer.
    const Error lost(net::kURLErrorDomain, 2, "lost");
    struct Case {
        const char* name;
        bool skipPeer;
        // What the script answers, attempt by attempt. POSIX 57 needs two Peer entries, because
        // that error earns Peer one more try before Network; a second 57 does not earn a third.
        std::vector<std::pair<VLDConnectionMethod, std::optional<Error>>> opens;
        std::vector<VLDConnectionMethod> tried;
        Error reported;
        std::optional<Error> underlying;
    } cases[] = {
        {"peer fails, network fails: the companion could not be reached", false,
         {{kVLDConnectionMethodPeer, peerGone}, {kVLDConnectionMethodNetwork, lost}},
         {kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}, companion(1000), peerGone},
        {"POSIX 57 retries the peer once", false,
         {{kVLDConnectionMethodPeer, notConnected}, {kVLDConnectionMethodPeer, notConnected}, {kVLDConnectionMethodNetwork, lost}},
         {kVLDConnectionMethodPeer, kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}, companion(1001), notConnected},
        {"peer-stream code 0 ends the chain at once", false, {{kVLDConnectionMethodPeer, unrecoverable}},
         {kVLDConnectionMethodPeer}, unrecoverable, std::nullopt},
        {"skipping the peer records code 12 for it", true, {{kVLDConnectionMethodNetwork, lost}},
         {kVLDConnectionMethodNetwork}, companion(1001), Error(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorPeerSkipped)},
    };
    // Peer is considered only on the wrist device. In the last case it is still part of the chain,
    // though skipped, which is why a lone Network failure is reported there as a companion error.
    wrist();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        events = std::make_shared<Events>();
        methods.clear();
        for (const auto& [method, error] : test.opens) script(method, error);
        info.skipPeer = test.skipPeer;
        auto c = startBackground();
        EXPECT_EQ(methods, test.tried);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0], test.reported) << events->errors[0].description();
        // Compares presence first and stops the test on a difference, so the pointer is not
        // followed when there is no underlying error.
        ASSERT_EQ(events->errors[0].underlying() != nullptr, test.underlying.has_value());
        if (test.underlying) {
            EXPECT_EQ(*events->errors[0].underlying(), *test.underlying);
        }
        // An entry left over means that an expected attempt was never made. It would otherwise
        // answer the first open of the next case.
        EXPECT_TRUE(scripted.empty());
        scripted.clear();
    }
}

TEST_F(VeloraConnectionTest, OnOtherDevicesNetworkIsTheOnlyMethodAndAfterTheFirstByteErrorsGoStraightOut) {
    auto pair = script(kVLDConnectionMethodNetwork);
    auto c = startBackground();
    AceServerEncoder encoder;
    // The headers alone, without any object, are enough to count as an answer from the server.
    // From here on nothing is kept for a replay, and a failure cannot lead to another attempt.
    pair->deliver(serverHello(encoder));
    drain();
    // Set before the event, because the handler asks the stream for its error when the event
    // arrives.
    pair->failure = Error(net::kURLErrorDomain, 2, "the connection was lost");
    pair->event(net::StreamEvent::ErrorOccurred);
    drain();
    EXPECT_EQ(methods, std::vector<VLDConnectionMethod>{kVLDConnectionMethodNetwork});
    ASSERT_EQ(events->errors.size(), 1u);
    EXPECT_EQ(events->errors[0], *pair->failure);
    EXPECT_EQ(events->closes, 1) << "a stream failure ends the connection";
    // A single event is raised, yet both the read and the write stream are expected in the log,
    // while the session gets one error and one close.
    EXPECT_TRUE(logs().contains("Read Stream Error"));
    EXPECT_TRUE(logs().contains("Write Stream Error"));
}

TEST_F(VeloraConnectionTest, TheAceHeaderTimeOutDependsOnTheMethodAndTheLink) {
    struct Case {
        const char* name;
        VLDConnectionMethod first;
        // Sets two things together: 4096 unacknowledged bytes on the link and a joined Wi-Fi
        // network. A quick end for Peer needs both, since giving it up makes sense only if there
        // is something better to move to.
        bool poorLinkAndWiFi;
        std::optional<std::string> routeType;
        // The seconds add up from one step to the next. Plain Network stays quiet at 7 and at 29.9
        // and has its time-out at 30.1; the custom-resolver route is quiet at 6.9 and has given up
        // at 7.1, with the method time-out code instead of the general one.
        std::vector<std::pair<double, std::optional<int64_t>>> steps;  // seconds to advance, error code by then
        std::vector<VLDConnectionMethod> tried;
        // Whether the error kept for Peer asks the next attempt to skip it. It does so when Peer
        // was dropped for a better Wi-Fi network, not when it merely stayed silent for 30 s on a
        // good link.
        bool skipKey;
    } cases[] = {
        {"network waits 30 s in all", kVLDConnectionMethodNetwork, false, std::nullopt,
         {{7, std::nullopt}, {22.9, std::nullopt}, {0.2, kVLDVeloraConnectionErrorTimeout}},
         {kVLDConnectionMethodNetwork}, false},
        {"a custom-resolver route gives up at the first firing", kVLDConnectionMethodNetwork, false,
         std::string(kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue),
         {{6.9, std::nullopt}, {0.2, kVLDVeloraConnectionErrorMethodTimeout}}, {kVLDConnectionMethodNetwork}, false},
        {"a peer on a good link waits 30 s too", kVLDConnectionMethodPeer, false, std::nullopt,
         {{5, std::nullopt}, {24.9, std::nullopt}, {0.2, std::nullopt}},
         {kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}, false},
        {"a peer on a poor link with Wi-Fi joined gives way after 5 s", kVLDConnectionMethodPeer, true, std::nullopt,
         // The network attempt's time-out is the chain's second: it ends it, as the companion error.
         {{5.1, std::nullopt}, {7.1, 1001}},
         {kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        kestros::device::setAnswerForTests("DeviceClass", Value(test.first == kVLDConnectionMethodPeer ? "Watch" : "Phone"));
        // The Wi-Fi state is global, so each case sets both the device and the network, also when
        // it wants neither; otherwise a network joined for an earlier case would still be there.
        net::WiFiManagerClient::setDeviceAttached("wl0", test.poorLinkAndWiFi);
        net::WiFiManagerClient::setCurrentNetwork("wl0", test.poorLinkAndWiFi ? std::optional<std::string>("Harbour Loft")
                                                                              : std::nullopt);
        events = std::make_shared<Events>();
        methods.clear();
        if (test.routeType) {
            auto route = kestros::vco::VCOConnectionPolicyRoute::create();
            route->setType(test.routeType);
            info.connectionPolicyRoute = route;
        } else {
            info.connectionPolicyRoute = nullptr;
        }
        auto first = script(test.first);
        first->statistics = test.poorLinkAndWiFi ? link(kestros::net::kTcpStateEstablished, 4096)
                                                 : link(kestros::net::kTcpStateEstablished, 0);
        // A Peer case needs a second entry for the attempt that follows. That pair opens but stays
        // silent, so the Network attempt can run into its own time-out: in the poor-link case it
        // starts at about 5 s and has ended the chain by 12.2 s.
        if (test.first == kVLDConnectionMethodPeer) script(kVLDConnectionMethodNetwork);
        auto c = startBackground();
        std::optional<Error> firstError;
        for (const auto& [seconds, code] : test.steps) {
            // The steps are fractions of a second, and the conversion from floating-point seconds
            // to the clock's unit must be asked for explicitly. It cuts off the remainder, which
            // does not matter next to margins of a tenth of a second.
            advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)));
            if (code) {
                ASSERT_EQ(events->errors.size(), 1u);
                EXPECT_EQ(events->errors[0].code(), *code);
            } else if (test.first != kVLDConnectionMethodPeer) {
                // Checked only when Network comes first. For Peer the proof lies after the loop:
                // in the methods tried and in the error kept for Peer.
                EXPECT_TRUE(events->errors.empty());
            }
        }
        EXPECT_EQ(methods, test.tried);
        if (test.first == kVLDConnectionMethodPeer) {
            auto peerError = c->errorsForConnectionMethods().find(kVLDConnectionMethodPeer);
            ASSERT_NE(peerError, c->errorsForConnectionMethods().end());
            EXPECT_EQ(peerError->second.code(), kVLDVeloraConnectionErrorTimeout);
            const auto& userInfo = peerError->second.userInfo();
            // The map holds a key once or not at all, so comparing its count with 1 gives a yes or
            // no to set against skipKey. The key's value is not looked at.
            EXPECT_EQ(userInfo.count(VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey) == 1, test.skipKey);
        }
        // Ends the case with its timers. Without it they would still be running when the next case
        // advances the shared clock, and would use up entries scripted for it.
        onQueue([&] { c->cancel(); });
        scripted.clear();
    }
}

// A ping goes out every second and none is answered. The count at which the attempt ends depends
// on the method: 31 in general, 7 over a custom-resolver route, and 3 for Peer when the link is
// poor and Wi-Fi is joined.
TEST_F(VeloraConnectionTest, UnansweredPingsEndTheAttemptAtTheMethodsLimit) {
    struct Case {
        const char* name;
        VLDConnectionMethod method;
        bool customRoute;
        bool wifiBetter;
        int ticks;  // unanswered pings when the attempt ends
        bool skipKey;
    } cases[] = {
        {"plain network", kVLDConnectionMethodNetwork, false, false, 31, false},
        {"network over a custom-resolver route", kVLDConnectionMethodNetwork, true, false, 7, false},
        {"the peer with Wi-Fi better", kVLDConnectionMethodPeer, false, true, 3, true},
        {"the peer on a good link waits for the general limit", kVLDConnectionMethodPeer, false, false, 31, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const bool peer = test.method == kVLDConnectionMethodPeer;
        kestros::device::setAnswerForTests("DeviceClass", Value(peer ? "Watch" : "Phone"));
        net::WiFiManagerClient::setDeviceAttached("wl0", test.wifiBetter);
        net::WiFiManagerClient::setCurrentNetwork("wl0", test.wifiBetter ? std::optional<std::string>("Harbour Loft")
                                                                         : std::nullopt);
        events = std::make_shared<Events>();
        methods.clear();
        // Empties the aggregator first, so the entry examined at the end of the case was logged by
        // this case and not by the one before.
        kestros::af::AFAggregator::takeEntries();
        info.connectionPolicyRoute = nullptr;
        if (test.customRoute) {
            info.connectionPolicyRoute = kestros::vco::VCOConnectionPolicyRoute::create();
            info.connectionPolicyRoute->setType(std::string(kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue));
        }
        auto pair = script(test.method);
        // 300 unacknowledged bytes are just enough for a poor link, as 256 still pass for a good
        // one. Together with the joined network this makes Wi-Fi the better choice and brings in
        // the short limit.
        pair->statistics = test.wifiBetter ? link(kestros::net::kTcpStateEstablished, 300)
                                           : link(kestros::net::kTcpStateEstablished, 0);
        auto c = startBackground();
        AceServerEncoder encoder;
        // With the server's headers read, a ping time-out keeps its own code and cannot lead to a
        // fall-back. Before that point it is reported with other codes.
        pair->deliver(serverHello(encoder));
        onQueue([&] { c->setSendPings(true); });
        // Stops one second short of the limit. For plain Network this is 30 advances, so the ping
        // index stands at 30 with no error, and the next second brings the 31st ping and the end.
        for (int i = 1; i < test.ticks; ++i) advance(1s);
        EXPECT_TRUE(events->errors.empty()) << "not before the limit";
        EXPECT_EQ(c->currentPingIndex(), uint32_t(test.ticks - 1));
        advance(1s);
        ASSERT_EQ(events->errors.size(), 1u);
        EXPECT_EQ(events->errors[0].code(), kVLDVeloraConnectionErrorPingTimeout) << "after the response header";
        EXPECT_EQ(events->errors[0].userInfo().count(VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey) == 1, test.skipKey);
        const auto entries = kestros::af::AFAggregator::takeEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().name, "PingTimeout");

        // A pong answers its ping: the count falls below the limit again.
        AceClientDecoder decoder;
        ASSERT_TRUE(decoder.feed(pair->written));
        size_t pings = 0;
        for (const auto& item : decoder.items) pings += item.type == kestros::af::kAFAceItemPing;
        // The last ping is among the bytes written, so the limit is judged after that ping has
        // gone out: 31 ticks give 31 pings on the stream, not 30.
        EXPECT_EQ(pings, size_t(test.ticks));
        onQueue([&] { c->cancel(); });
    }
}

TEST_F(VeloraConnectionTest, AServerThatStallsHalfwayThroughAnItemIsCaughtThoughNoPingGoesOut) {
    for (bool keepsSending : {false, true}) {
        SCOPED_TRACE(keepsSending ? "the server keeps sending" : "the server stalls");
        events = std::make_shared<Events>();
        auto pair = script(kVLDConnectionMethodNetwork);
        auto c = startBackground();
        AceServerEncoder encoder;
        pair->deliver(serverHello(encoder));
        onQueue([&] { c->setSendPings(true); });
        // Lets one ping go out while no item is half read. The index then stays at 1 for the rest
        // of the case, which proves that the error comes from the stall and not from counting
        // unanswered pings.
        advance(1s);
        ASSERT_EQ(c->currentPingIndex(), 1u);
        // Half of a large item: the rest never comes, or comes a byte a second.
        auto big = kestros::vco::VCOStartRequest::create();
        big->setUtterance(std::string(3000, 'q'));
        Bytes item = encoder.object(*big);
        const size_t half = item.size() / 2;
        pair->deliver(Bytes(item.begin(), item.begin() + static_cast<long>(half)));
        drain();
        ASSERT_TRUE(c->aceStream().bufferedInputData() || keepsSending);
        size_t at = half;
        // 40 s is longer than the 31 ticks plain Network allows, so a stall has time to show. The
        // loop ends at the first error, and the check below then finds exactly one.
        for (int i = 0; i < 40 && events->errors.empty(); ++i) {
            // Takes the next unsent byte and stops at the end of the item, so it never reads
            // beyond it. Even a single byte counts as progress and holds off the time-out.
            if (keepsSending && at < item.size()) pair->deliver(Bytes{item[at++]});
            advance(1s);
        }
        EXPECT_EQ(c->currentPingIndex(), 1u) << "no ping goes out behind buffered data";
        if (keepsSending) {
            EXPECT_TRUE(events->errors.empty()) << "a stream that moves is not stalled";
        } else {
            ASSERT_EQ(events->errors.size(), 1u);
            EXPECT_EQ(events->errors[0].code(), kVLDVeloraConnectionErrorPingTimeout);
        }
        onQueue([&] { c->cancel(); });
    }
}

TEST_F(VeloraConnectionTest, PingsStopAtAFallBackUntilTheyAreSwitchedOnAgain) {
    wrist();
    auto peer = script(kVLDConnectionMethodPeer);
    // The second attempt is made but never answered, so it rests there without a stream. Nothing
    // can restart the pings by itself, and the ping index can be compared over a stretch of time.
    auto network = script(kVLDConnectionMethodNetwork, std::nullopt, /*answers=*/false);
    auto c = startBackground();
    onQueue([&] { c->setSendPings(true); });
    // No event is sent with the failure. It is the next ping, one second later, that tries to
    // write and so brings the failure to light.
    peer->failure = Error(net::kURLErrorDomain, 2, "stalled");  // output can no longer go out
    advance(1s);
    // The write failed: the chain fell back and the ping timer went with the old streams.
    EXPECT_EQ(methods, (std::vector<VLDConnectionMethod>{kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}));
    EXPECT_FALSE(c->hasPingTimer());
    const uint32_t index = c->currentPingIndex();
    advance(5s);
    EXPECT_EQ(c->currentPingIndex(), index) << "no pings until they are switched on again";
    onQueue([&] { c->cancel(); });
}

TEST_F(VeloraConnectionTest, AProviderErrorMidRequestIsReportedAndAnIdleOneOnlyCloses) {
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "pings on" : "idle");
        events = std::make_shared<Events>();
        auto pair = script(kVLDConnectionMethodNetwork);
        auto c = startBackground();
        AceServerEncoder encoder;
        pair->deliver(serverHello(encoder));
        drain();
        // Switching pings on is enough to count as a request under way. The clock has not moved
        // here, so it does not depend on a ping that is waiting for its answer.
        if (pending) onQueue([&] { c->setSendPings(true); });
        const Error notViable(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorNotViable, "not viable");
        // From the provider's own thread in the running program; re-queued before it is handled.
        auto provider = providers.back();
        // Called from the test and not from the queue. The check for no close right after it shows
        // that the call only hands the error on, and that the work happens in the drain.
        provider->delegate.lock()->streamProvider(provider.get(), notViable);
        EXPECT_EQ(events->closes, 0);
        drain();
        EXPECT_EQ(events->closes, 1);
        EXPECT_EQ(provider->closes, 1);
        if (pending) {
            ASSERT_EQ(events->errors.size(), 1u);
            EXPECT_EQ(events->errors[0], notViable);
            EXPECT_TRUE(logs().contains("Error Occurred mid request"));
        } else {
            EXPECT_TRUE(events->errors.empty());
        }
    }
}

// One interface that is established or in close-wait, with few enough unacknowledged bytes, makes
// the link good. 256 pass and 300 do not, and the closing state fails even with none outstanding.
// Having no interfaces or no information at all counts as poor.
TEST_F(VeloraConnectionTest, TheLinkIsPoorUnlessAnInterfaceIsEstablishedWithFewUnacknowledgedBytes) {
    struct Case {
        const char* name;
        std::optional<net::StreamTcpStatistics> statistics;
        bool poor;
    } cases[] = {
        {"established, 300 unacknowledged", link(kestros::net::kTcpStateEstablished, 300), true},
        {"established, 256 unacknowledged", link(kestros::net::kTcpStateEstablished, 256), false},
        {"close-wait, none unacknowledged", link(kestros::net::kTcpStateCloseWait, 0), false},
        {"closing", link(kestros::net::kTcpStateFinWait1, 0), true},
        {"no interfaces", net::StreamTcpStatistics{}, true},
        {"no TCP information", std::nullopt, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto pair = script(kVLDConnectionMethodNetwork);
        pair->statistics = test.statistics;
        auto c = startBackground();
        bool poor = false;
        onQueue([&] { poor = c->_tcpInfoIndicatesPoorLinkQuality(); });
        EXPECT_EQ(poor, test.poor);
        // Cancelling lets go of the streams, so the same question can be asked again with no write
        // stream. The answer must then be no, though missing TCP information on a live stream
        // means yes.
        onQueue([&] { c->cancel(); });
        onQueue([&] { poor = c->_tcpInfoIndicatesPoorLinkQuality(); });
        EXPECT_FALSE(poor) << "no write stream is not a poor link";
    }
    // State numbers taken from the host are translated before they are compared. 1 and 8 must come
    // out as the two states that can make a good link, or a working connection would be judged
    // poor.
    EXPECT_EQ(net::tcpStateFromHostState(1), kestros::net::kTcpStateEstablished);
    EXPECT_EQ(net::tcpStateFromHostState(8), kestros::net::kTcpStateCloseWait);
}

TEST_F(VeloraConnectionTest, WithoutExtendedValidationNoByteIsWrittenAndTheAttemptEndsWithCode9) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended validation" : "no extended validation");
        events = std::make_shared<Events>();
        auto pair = script(kVLDConnectionMethodNetwork);
        // Carries the host, the flag for extended validation and the organization, whose name goes
        // into the log when the check succeeds.
        pair->trust = net::ServerTrust{"ace.quayside.example", extended, std::string("Quayside Assistant Ltd")};
        auto c = startBackground();
        if (extended) {
            EXPECT_FALSE(pair->written.empty());
            EXPECT_EQ(events->opens, 1);
            EXPECT_TRUE(logs().contains("Extended validation succeeded, organization is Quayside Assistant Ltd"));
        } else {
            // Not even the request header may go out, so the trust has to be checked before the
            // first write. The session hears an error and a close but no open.
            EXPECT_TRUE(pair->written.empty());
            EXPECT_EQ(events->opens, 0);
            ASSERT_EQ(events->errors.size(), 1u);
            EXPECT_EQ(events->errors[0].code(), kVLDVeloraConnectionErrorExtendedValidation);
            EXPECT_EQ(events->closes, 1);
            EXPECT_TRUE(logs().contains("Extended validation failed, aborting: "));
        }
        onQueue([&] { c->cancel(); });
    }
}

TEST_F(VeloraConnectionTest, CommandsQueuedBeforeTheOpenAreWrittenThenAndAClosedConnectionAnswersNotSent) {
    // This connection stays without a stream for the whole test. It shares the recorder with the
    // second one but stays pending until the last line, so the single close counted further down
    // belongs to the second.
    script(kVLDConnectionMethodNetwork, std::nullopt, /*answers=*/false);
    auto c = startBackground();
    std::vector<int64_t> results;
    // No stream yet: the command cannot be compressed and fails at once.
    onQueue([&] { c->sendCommand(request("REQ-EARLY", &results), nullptr); });
    EXPECT_EQ(results, std::vector<int64_t>{kestros::vco::kVCOSendCompletionFailed});

    results.clear();
    auto pair = std::make_shared<FakePair>();
    pair->failure = std::nullopt;
    auto c2 = VLDVeloraBackgroundConnection::initWithQueue(queue);
    c2->setDelegate(events);
    std::shared_ptr<FakeProvider> held;
    // A factory of its own, which leaves the script and the lists of methods and providers
    // untouched. It captures locals by reference, so the second connection must do its opening
    // within this test.
    c2->setStreamProviderFactory([&](VLDConnectionMethod, const VLDVeloraConnectionInfo&, kestros::dispatch::QueuePtr) {
        held = std::make_shared<FakeProvider>();
        held->method = kVLDConnectionMethodNetwork;
        held->result = FakeProvider::Result{pair, std::nullopt};
        return std::shared_ptr<VLDStreamProvider>(held);
    });
    onQueue([&] { c2->startWithConnectionInfo(info); });
    onQueue([&] { c2->sendCommand(request("REQ-A", &results), nullptr); });
    EXPECT_EQ(results, std::vector<int64_t>{kestros::vco::kVCOSendCompletionSent});

    // A command whose bytes never left: it hears "not sent" when the connection closes for good.
    pair->failure = Error(net::kURLErrorDomain, 2, "stalled");
    std::vector<int64_t> later;
    auto stuck = request("REQ-B", &later);
    onQueue([&] { c2->sendCommand(stuck, nullptr); });
    // Two different answers for two situations: failed when there was no stream to compress for,
    // not sent when the bytes were ready and the connection closed before they went out.
    EXPECT_EQ(later, std::vector<int64_t>{kestros::vco::kVCOSendCompletionNotSent});
    EXPECT_EQ(events->closes, 1);
    onQueue([&] { c->cancel(); });
}

TEST_F(VeloraConnectionTest, TheConnectionForwardsTheWinnerAndCancelsOnce) {
    auto pair = script(kVLDConnectionMethodNetwork);
    auto connection = VLDVeloraConnection::create(queue);
    connection->setDelegate(events);
    // The full connection takes the URL and host one by one and makes its own info for each
    // background connection. Its methods are called directly from the test, without the queue, and
    // the drain that follows carries out the work.
    connection->setURL(info.url);
    connection->setAceHost(info.aceHost);
    connection->setStreamProviderFactory(factory());
    connection->start();
    drain();
    EXPECT_EQ(events->starts, std::vector<int32_t>{2000});
    EXPECT_EQ(events->opens, 1);
    ASSERT_TRUE(connection->activeBackgroundConnection());
    // The history holds names, not method numbers, and the Network method goes by the name TCP.
    // The metrics further down use the same name.
    EXPECT_EQ(connection->connMethodUsedHistory(), std::vector<std::string>{"TCP"});

    connection->sendCommand(request("REQ-C"), nullptr);
    drain();
    AceServerEncoder encoder;
    auto reply = kestros::vco::VCORequestCompleted::create();
    reply->setRefId("REQ-C");
    pair->deliver(serverHello(encoder, reply));
    drain();
    ASSERT_EQ(events->objects.size(), 1u);

    VLDConnectionMetricsPtr metrics;
    // The metrics come back through the queue, so the pointer is null until the drain. The local
    // is captured by reference and has to outlive that drain.
    connection->getConnectionMetrics([&](VLDConnectionMetricsPtr m) { metrics = std::move(m); });
    drain();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->attemptCount(), 1u);
    EXPECT_EQ(metrics->connectionMethod(), "TCP");
    EXPECT_EQ(metrics->connectionEdgeID(), "ace.quayside.example");
    EXPECT_EQ(metrics->connectionMethodHistory(), std::vector<std::string>{"TCP"});

    int completions = 0;
    // Both completions must run although the connection is cancelled once, so a caller waiting on
    // the second cancel is not left hanging. The session still sees one close.
    connection->cancelSynchronously(false, [&] { ++completions; });
    connection->cancelSynchronously(false, [&] { ++completions; });
    drain();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(events->closes, 1);

    std::vector<int64_t> results;
    connection->sendCommand(request("REQ-LATE", &results), nullptr);
    drain();
    EXPECT_EQ(results, std::vector<int64_t>{kestros::vco::kVCOSendCompletionNotSent})
        << "a command after the cancel is answered, not lost";
}

TEST_F(VeloraConnectionTest, TheLastPendingConnectionsErrorReachesTheDelegate) {
    // On a phone there is no method after Network, and no other background connection is pending,
    // so the error has nowhere else to go and is passed on unchanged.
    script(kVLDConnectionMethodNetwork, Error(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorNoHost, "no host"));
    auto connection = VLDVeloraConnection::create(queue);
    connection->setDelegate(events);
    connection->setURL(info.url);
    connection->setStreamProviderFactory(factory());
    connection->start();
    drain();
    ASSERT_EQ(events->errors.size(), 1u);
    EXPECT_EQ(events->errors[0].code(), kVLDVeloraConnectionErrorNoHost);
    EXPECT_EQ(connection->connMethodUsedHistory(), std::vector<std::string>{"TCP"});
    EXPECT_EQ(connection->pendingBackgroundConnectionCount(), 0u);
    // Cancelling after the connection has already failed, and without a completion, has to be
    // accepted.
    connection->cancelSynchronously(false, nullptr);
    drain();
}

TEST(VeloraConnectionInfoTest, DescribesItselfAndARouteReplacesTheHost) {
    // Fields left alone show their defaults in the description: a missing ACE host reads (nil) and
    // the WWAN preference NO. The time-out is printed with two decimals, so 2.5 becomes 2.50.
    VLDVeloraConnectionInfo info;
    info.url = *kestros::net::Url::parse("https://ace.quayside.example:4443/ace?x=1");
    info.timeout = 2.5;
    const auto text = info.description();
    EXPECT_NE(text.find("\n\tURL: https://ace.quayside.example:4443/ace?x=1"), std::string::npos);
    EXPECT_NE(text.find("\n\tACE Host: (nil)"), std::string::npos);
    EXPECT_NE(text.find("\n\tPrefers WWAN: NO"), std::string::npos);
    EXPECT_NE(text.find("\n\tTimeout: 2.50"), std::string::npos);
    // Only the host changes. The scheme, the port 4443, the path and the query are carried over,
    // and text and host must agree afterwards.
    const auto moved = VLDURLWithHost(info.url, "10.2.3.4");
    EXPECT_EQ(moved.text, "https://10.2.3.4:4443/ace?x=1");
    EXPECT_EQ(moved.host, "10.2.3.4");
    // An IPv6 address has to be put in brackets within a URL, as its colons would otherwise be
    // read as the start of a port.
    EXPECT_EQ(VLDURLWithHost(*kestros::net::Url::parse("https://a.example/ace"), "::1").text, "https://[::1]/ace");
}


// ---- findings of the second reading ----------------------------------------------------------------

// The session may drop the connection from inside its callbacks (its last attempt failed): the
// connection must still be alive while it finishes handling the event.
struct ReleasingSession : Events {
    // The session owns the connection through this reference. Once the test has dropped its own,
    // this is the one that keeps the connection alive from outside.
    std::shared_ptr<VLDVeloraConnection> connection;
    void veloraConnectionDidEncounterError(VLDVeloraConnection* c, const Error& e,
                                           const std::shared_ptr<VLDAceConnectionAnalysisInfo>& a) override {
        // Records first and lets go afterwards. After the reset the connection may be held only by
        // the code that is making this callback, so c is not used again.
        Events::veloraConnectionDidEncounterError(c, e, a);
        connection.reset();
    }
    void veloraConnectionDidClose(VLDVeloraConnection* c) override {
        Events::veloraConnectionDidClose(c);
        connection.reset();
    }
};

TEST_F(VeloraConnectionTest, ASessionThatReleasesTheConnectionFromItsCallbackDoesNotOutliveIt) {
    for (bool error : {true, false}) {
        SCOPED_TRACE(error ? "the last pending connection fails" : "the last pending connection closes");
        scripted.clear();
        auto session = std::make_shared<ReleasingSession>();
        if (error) script(kVLDConnectionMethodNetwork, Error(net::kURLErrorDomain, 2, "lost"));
        else script(kVLDConnectionMethodNetwork, std::nullopt, /*answers=*/false);
        auto connection = VLDVeloraConnection::create(queue);
        connection->setDelegate(session);
        connection->setURL(info.url);
        connection->setStreamProviderFactory(factory());
        // Watches the connection without keeping it alive, so the last check can tell whether it
        // has been destroyed.
        std::weak_ptr<VLDVeloraConnection> weak = connection;
        session->connection = connection;
        connection->start();
        // Dropped before the drain, so the session's reference is the last one outside the
        // connection when the callback releases it. Kept until the end of the case, it would hide
        // an early destruction.
        connection.reset();
        drain();
        if (!error) {
            // An idle provider failure cancels the pending connection, which closes.
            auto provider = providers.back();
            provider->delegate.lock()->streamProvider(provider.get(), Error(net::kURLErrorDomain, 2, "lost"));
            drain();
        }
        EXPECT_EQ(session->errors.size(), error ? 1u : 0u);
        EXPECT_EQ(session->closes, error ? 0 : 1);
        // Also shows that no block on the queue, timer or provider still holds the connection: the
        // providers live on in the fixture, but their delegate pointers are weak.
        EXPECT_TRUE(weak.expired()) << "the session's reference was the last";
    }
}

TEST_F(VeloraConnectionTest, AChainStartedWithPipenelOrPOPFallsBackToNetwork) {
    struct Case {
        const char* name;
        VLDConnectionMethod first;
        bool pipenelFallbackDisabled;
        std::vector<VLDConnectionMethod> tried;
    } cases[] = {
        {"Pipenel falls back to Network", kVLDConnectionMethodPipenel, false,
         {kVLDConnectionMethodPipenel, kVLDConnectionMethodNetwork}},
        {"not with the fall-back switched off", kVLDConnectionMethodPipenel, true, {kVLDConnectionMethodPipenel}},
        {"POP falls back to Network", kVLDConnectionMethodPOP, false, {kVLDConnectionMethodPOP, kVLDConnectionMethodNetwork}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Preferences are global, so each case writes this one, and an empty value removes it. The
        // last case removes it too, which leaves it unset for the tests that follow.
        kestros::af::_RIVevodazuvudSetValueForKey("Pipenel Fallback Disabled",
                                                  test.pipenelFallbackDisabled ? std::optional<Value>(Value(true))
                                                                               : std::nullopt);
        events = std::make_shared<Events>();
        methods.clear();
        const Error lost(net::kURLErrorDomain, 2, "lost");
        script(test.first, lost);
        // The second entry is added only when a fall-back is expected. If Network were tried with
        // the fall-back switched off, it would show in methods as an extra attempt.
        if (test.tried.size() > 1) script(kVLDConnectionMethodNetwork);
        auto c = startBackground(test.first);
        EXPECT_EQ(methods, test.tried);
        EXPECT_TRUE(logs().contains(std::string("using ") + VLDConnectionMethodName(test.first) + " connection method"));
        if (test.tried.size() > 1) {
            EXPECT_TRUE(events->errors.empty());
            EXPECT_EQ(events->opens, 1);
            EXPECT_EQ(c->connectionMethod(), kVLDConnectionMethodNetwork);
            // The error of the first method is kept under that method even though the chain went
            // on and succeeded. The session has heard nothing of it.
            EXPECT_EQ(c->errorsForConnectionMethods().at(test.first), lost);
        } else {
            ASSERT_EQ(events->errors.size(), 1u);
            EXPECT_EQ(events->errors[0], lost);
        }
        onQueue([&] { c->cancel(); });
        scripted.clear();
    }
}

TEST_F(VeloraConnectionTest, ARaceLoserIsCancelledItsObjectsIgnoredAndTheLastCloseWaitsForScheduledRoutes) {
    // Both open: the first wins, the second is cancelled and joins the dead.
    auto first = script(kVLDConnectionMethodNetwork);
    auto second = script(kVLDConnectionMethodNetwork);
    auto connection = VLDVeloraConnection::create(queue);
    connection->setDelegate(events);
    connection->setURL(info.url);
    connection->setStreamProviderFactory(factory());
    connection->start();
    // Adds a second route without delay, so both background connections are started and opened in
    // the same drain. The first to open becomes the active one.
    connection->scheduleBackgroundConnectionForTesting(nullptr, 0);
    drain();
    auto winner = connection->activeBackgroundConnection();
    ASSERT_TRUE(winner);
    ASSERT_EQ(connection->deadBackgroundConnections().size(), 1u);
    auto loser = *connection->deadBackgroundConnections().begin();
    EXPECT_TRUE(loser->isCanceled());
    EXPECT_EQ(connection->pendingBackgroundConnectionCount(), 0u);
    EXPECT_TRUE(logs().contains("A connection lost the race, canceling "));
    EXPECT_EQ(events->opens, 1);
    EXPECT_EQ(events->closes, 0) << "the loser's close is not the session's";

    // Going through the delegate interface lets the test play callbacks that come at the wrong
    // time: an object from the loser, then a second open from the winner. Both are logged and
    // neither is passed on.
    VLDVeloraBackgroundConnectionDelegate& asDelegate = *connection;
    auto object = kestros::vco::VCORequestCompleted::create();
    onQueue([&] { asDelegate.veloraBackgroundConnectionDidReceiveAceObject(loser.get(), object); });
    EXPECT_TRUE(events->objects.empty());
    EXPECT_TRUE(logs().contains("Ignoring ace object from inactive connection: "));
    onQueue([&] { asDelegate.veloraBackgroundConnectionDidOpenWithConnectionType(winner.get(), nullptr, std::nullopt, 0); });
    EXPECT_TRUE(logs().contains("Connection opened twice? "));
    EXPECT_EQ(events->opens, 1);
    connection->cancelSynchronously(false, nullptr);
    drain();

    // Neither answers: the close of the last pending one reaches the session only once no route
    // is still scheduled.
    events = std::make_shared<Events>();
    script(kVLDConnectionMethodNetwork, std::nullopt, /*answers=*/false);
    script(kVLDConnectionMethodNetwork, std::nullopt, /*answers=*/false);
    connection = VLDVeloraConnection::create(queue);
    connection->setDelegate(events);
    connection->setURL(info.url);
    connection->setStreamProviderFactory(factory());
    connection->start();
    // This route waits 5 s, so after the drain only the connection from start() exists and
    // providers.back() is its provider. Once the clock has moved on, the same expression means the
    // provider of the second.
    connection->scheduleBackgroundConnectionForTesting(nullptr, 5);
    drain();
    EXPECT_EQ(connection->scheduledRouteCount(), 1u);
    const Error lost(net::kURLErrorDomain, 2, "lost");
    // A provider error with no request under way closes the background connection without
    // reporting an error, so the session's close count can be followed on its own.
    auto failIdle = [&](const std::shared_ptr<FakeProvider>& provider) {
        provider->delegate.lock()->streamProvider(provider.get(), lost);
        drain();
    };
    failIdle(providers.back());
    EXPECT_EQ(events->closes, 0) << "a route is still scheduled";
    EXPECT_EQ(connection->deadBackgroundConnections().size(), 1u);
    // The scheduled route becomes a pending connection. Now nothing is left behind it, and when it
    // closes too, its close is the one the session receives.
    advance(5s);
    EXPECT_EQ(connection->scheduledRouteCount(), 0u);
    ASSERT_EQ(connection->pendingBackgroundConnectionCount(), 1u);
    failIdle(providers.back());
    EXPECT_EQ(events->closes, 1);
    EXPECT_TRUE(logs().contains("Ran out of pending connections, forwarding close from last connection "));
    connection->cancelSynchronously(false, nullptr);
    drain();
}

TEST_F(VeloraConnectionTest, AFailedPeerAttemptLeavesNoPeerHeaderForTheNetworkAttempt) {
    wrist();
    auto peer = script(kVLDConnectionMethodPeer);
    // The stream is already in error when it is handed over, so the peer header has been prepared
    // but not written. It must be thrown away with the attempt.
    peer->failure = Error(net::kURLErrorDomain, 2, "lost before the first write");
    auto network = script(kVLDConnectionMethodNetwork);
    auto c = startBackground();
    EXPECT_TRUE(peer->written.empty());
    EXPECT_EQ(methods, (std::vector<VLDConnectionMethod>{kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}));
    // If the peer header were still waiting, it would go out ahead of the request line and the
    // network stream would not begin with these bytes.
    const std::string start = "ACE /ace HTTP/1.0";
    ASSERT_GE(network->written.size(), start.size());
    EXPECT_EQ(std::string(network->written.begin(), network->written.begin() + static_cast<long>(start.size())), start)
        << "the network server gets no paired-device header";
    onQueue([&] { c->cancel(); });
}

TEST_F(VeloraConnectionTest, AWriteStreamHandedOverAtItsEndOrInErrorIsNotOpened) {
    const Error lost(net::kURLErrorDomain, 2, "lost");
    struct Case {
        const char* name;
        bool ended;
        bool wristFallsBack;
    } cases[] = {{"at its end", true, false}, {"in error", false, false}, {"at its end, with Network left", true, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        kestros::device::setAnswerForTests("DeviceClass", Value(test.wristFallsBack ? "Watch" : "Phone"));
        events = std::make_shared<Events>();
        methods.clear();
        auto pair = script(test.wristFallsBack ? kVLDConnectionMethodPeer : kVLDConnectionMethodNetwork);
        // Both kinds of pair reach the connection as a successful answer, so it has to look at the
        // state of the stream itself. An end carries no error of its own and becomes the
        // stream-end code of the connection's domain; a failure is passed on as it is.
        if (test.ended) pair->ended = true;
        else pair->failure = lost;
        if (test.wristFallsBack) script(kVLDConnectionMethodNetwork);
        auto c = startBackground();
        if (test.wristFallsBack) {
            EXPECT_EQ(methods, (std::vector<VLDConnectionMethod>{kVLDConnectionMethodPeer, kVLDConnectionMethodNetwork}));
            EXPECT_EQ(c->errorsForConnectionMethods().at(kVLDConnectionMethodPeer).code(),
                      kVLDVeloraConnectionErrorStreamEnd);
            // Peer was handed over too, at its end, but an attempt that never became usable must
            // not be announced as open.
            EXPECT_EQ(events->opens, 1) << "only the Network attempt opened";
        } else {
            EXPECT_EQ(events->opens, 0);
            EXPECT_TRUE(pair->written.empty());
            ASSERT_EQ(events->errors.size(), 1u);
            EXPECT_EQ(events->errors[0], test.ended ? Error(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorStreamEnd)
                                                    : lost);
            EXPECT_EQ(events->closes, 1);
        }
        onQueue([&] { c->cancel(); });
        scripted.clear();
    }
}

TEST_F(VeloraConnectionTest, TheProvidersRemoteMetricsComeWithTheRecord) {
    auto pair = script(kVLDConnectionMethodNetwork);
    auto c = startBackground();
    auto remote = std::make_shared<VLDConnectionMetrics>();
    remote->setConnectionMethod(std::string("Peer"));
    // Set after the start, which is early enough, because the provider is asked for its metrics
    // only when the record is requested.
    providers.back()->remote = remote;
    VLDConnectionMetricsPtr metrics;
    onQueue([&] { c->getConnectionMetrics({"TCP"}, [&](VLDConnectionMetricsPtr m) { metrics = std::move(m); }); });
    ASSERT_TRUE(metrics);
    // Compares the pointers, so the record must carry the very object the provider gave and not a
    // new one with the same content.
    EXPECT_EQ(metrics->remoteMetrics(), remote);
    onQueue([&] { c->cancel(); });
}

TEST_F(VeloraConnectionTest, TheReadEndAfterTheFirstByteIsAnErrorOnlyWithSomethingPending) {
    for (bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "a ping outstanding" : "nothing pending");
        events = std::make_shared<Events>();
        auto pair = script(kVLDConnectionMethodNetwork);
        auto c = startBackground();
        AceServerEncoder encoder;
        pair->deliver(serverHello(encoder));
        drain();
        if (pending) {
            onQueue([&] { c->setSendPings(true); });
            // One second sends a ping that stays unanswered, and that makes the end of the stream
            // unexpected. Without it the server is free to hang up, and the session sees only a
            // close.
            advance(1s);
        }
        pair->event(net::StreamEvent::EndEncountered);
        drain();
        EXPECT_EQ(methods, std::vector<VLDConnectionMethod>(1, kVLDConnectionMethodNetwork)) << "no fall-back";
        EXPECT_EQ(events->closes, 1);
        EXPECT_TRUE(logs().contains("Read Stream End Encountered"));
        if (pending) {
            ASSERT_EQ(events->errors.size(), 1u);
            EXPECT_EQ(events->errors[0].code(), kVLDVeloraConnectionErrorStreamEnd);
            EXPECT_TRUE(logs().contains("Stream end is unexpected, returning error"));
        } else {
            EXPECT_TRUE(events->errors.empty());
        }
        // Both are cleared because the next round looks for the same log line and expects exactly
        // one method. With the old contents the log check would pass without proving anything.
        logs().clear();
        methods.clear();
    }
}

TEST_F(VeloraConnectionTest, PingsUnansweredBeforeTheResponseHeaderAreCode14OnTheRouteAndCode5OnPlainNetwork) {
    struct Case {
        const char* name;
        bool customRoute;
        int ticks;
        int64_t code;
    } cases[] = {{"custom-resolver route", true, 7, kVLDVeloraConnectionErrorMethodTimeout},
                 {"plain network", false, 31, kVLDVeloraConnectionErrorTimeout}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        events = std::make_shared<Events>();
        logs().clear();
        info.connectionPolicyRoute = nullptr;
        if (test.customRoute) {
            info.connectionPolicyRoute = kestros::vco::VCOConnectionPolicyRoute::create();
            info.connectionPolicyRoute->setType(std::string(kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue));
        }
        // The pair opens but the server never sends a byte, so neither the response header nor any
        // pong arrives. That is why the ping error is replaced by the code the header time-out
        // would give.
        script(kVLDConnectionMethodNetwork);
        auto c = startBackground();
        onQueue([&] { c->setSendPings(true); });
        // 31 ticks on plain Network pass the 30 s header time-out and then reach the ping limit,
        // which gives two errors with code 5. On the route both fall at 7 s and carry code 14.
        for (int i = 0; i < test.ticks; ++i) advance(1s);
        EXPECT_TRUE(logs().contains("Ping timeout"));
        EXPECT_TRUE(logs().contains("Overriding ping error since we haven't read our ace header yet."));
        if (test.customRoute) {
            EXPECT_TRUE(logs().contains("Ping timeout while using POP or Brisolo method"));
        }
        // The ACE-header time-out runs out at the same time or earlier: both are reported.
        ASSERT_EQ(events->errors.size(), 2u);
        for (const auto& e : events->errors) EXPECT_EQ(e.code(), test.code);
        // Ten more seconds would bring further pings over the limit, so this shows that the report
        // is not repeated for each of them.
        advance(10s);
        EXPECT_EQ(events->errors.size(), 2u) << "a ping time-out that cannot fall back is reported once";
        onQueue([&] { c->cancel(); });
    }
    info.connectionPolicyRoute = nullptr;
}

TEST_F(VeloraConnectionTest, WiFiMayBeBetterOnlyOnAPoorLinkWithWiFiJoined) {
    wrist();
    struct Case {
        const char* name;
        // 4096 is far above what passes for a good link and 0 is below it, so these cases turn on
        // the combination of link and Wi-Fi and not on the exact threshold.
        uint64_t unacked;
        bool wifi;
        bool better;
    } cases[] = {{"poor link, Wi-Fi joined", 4096, true, true},
                 {"good link, Wi-Fi joined", 0, true, false},
                 {"poor link, no Wi-Fi", 4096, false, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        net::WiFiManagerClient::setDeviceAttached("wl0", test.wifi);
        net::WiFiManagerClient::setCurrentNetwork("wl0", test.wifi ? std::optional<std::string>("Harbour Loft")
                                                                   : std::nullopt);
        auto pair = script(kVLDConnectionMethodPeer);
        pair->statistics = link(kestros::net::kTcpStateEstablished, test.unacked);
        auto c = startBackground();
        ASSERT_EQ(c->connectionMethod(), kVLDConnectionMethodPeer);
        // Starts as the opposite of the expected answer, so the check fails if the question was
        // never put on the queue.
        bool better = !test.better;
        onQueue([&] { better = c->_wifiMayBeBetterThanCurrentStream(); });
        EXPECT_EQ(better, test.better);
        onQueue([&] { c->cancel(); });
        scripted.clear();
    }
}

TEST_F(VeloraConnectionTest, OverPOPTheAceHeaderTimeOutGivesUpTheMethodAndUnansweredPingsEndIt) {
    // No ACE header within 7 s: code 14 at the first firing, and the chain goes on with Network.
    script(kVLDConnectionMethodPOP);
    // Never answered, so the chain comes to rest after the switch, and no time-out of an open
    // Network stream can mix with what is checked about POP.
    script(kVLDConnectionMethodNetwork, std::nullopt, /*answers=*/false);
    auto c = startBackground(kVLDConnectionMethodPOP);
    advance(6900ms);
    EXPECT_EQ(methods, std::vector<VLDConnectionMethod>{kVLDConnectionMethodPOP});
    // 7.1 s in all. At 6.9 s only POP had been tried; the first firing at 7 s already gives it up,
    // where plain Network would wait for 30.
    advance(200ms);
    EXPECT_TRUE(logs().contains("ACE Header timeout while using POP Connection Method"));
    EXPECT_EQ(methods, (std::vector<VLDConnectionMethod>{kVLDConnectionMethodPOP, kVLDConnectionMethodNetwork}));
    EXPECT_EQ(c->errorsForConnectionMethods().at(kVLDConnectionMethodPOP).code(), kVLDVeloraConnectionErrorMethodTimeout);
    EXPECT_TRUE(events->errors.empty());
    onQueue([&] { c->cancel(); });

    // After the server's headers, 7 unanswered pings end the POP attempt with code 6.
    events = std::make_shared<Events>();
    methods.clear();
    logs().clear();
    auto pair = script(kVLDConnectionMethodPOP);
    c = startBackground(kVLDConnectionMethodPOP);
    AceServerEncoder encoder;
    // From here on the attempt is tied to POP: the same silence that led to Network in the first
    // half now ends the connection.
    pair->deliver(serverHello(encoder));
    onQueue([&] { c->setSendPings(true); });
    // Six unanswered pings are within the limit and the seventh, a second later, ends the attempt.
    // This is the same limit as over a custom-resolver route.
    for (int i = 0; i < 6; ++i) advance(1s);
    EXPECT_TRUE(events->errors.empty());
    advance(1s);
    ASSERT_EQ(events->errors.size(), 1u);
    EXPECT_EQ(events->errors[0].code(), kVLDVeloraConnectionErrorPingTimeout);
    EXPECT_TRUE(logs().contains("Ping timeout while using POP or Brisolo method"));
    EXPECT_EQ(methods, std::vector<VLDConnectionMethod>{kVLDConnectionMethodPOP}) << "nothing to fall back to after the first byte";
    onQueue([&] { c->cancel(); });
}

}  // namespace
