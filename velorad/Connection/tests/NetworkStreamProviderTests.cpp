// The network stream provider against echo servers on loopback: which host, port and transport it
// picks for a URL, route and method; the stream pair it hands over; its errors, the viability
// report, the connection type and analysis record, and a closed provider staying silent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "FakeOutputStream.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/StreamTask.h"
#include "kestros/net/tests/LoopbackEchoServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDAceConnectionAnalysisInfo.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDNetworkStreamProviderUtilities.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDUtilities.h"

namespace {

namespace net = kestros::net;
using kestros::Error;
using kestros::net::testing::LoopbackEchoServer;
using kestros::net::testing::TestCredentials;
using kestros::vco::VCOConnectionPolicyRoute;

struct RecordingDelegate : VLDStreamProviderDelegate {
    std::vector<Error> errors;
    void streamProvider(VLDStreamProvider*, const Error& e) override { errors.push_back(e); }
};

// An input stream with nothing to read, beside the fake output stream.
struct FakeInputStream : net::InputStream {
    void open() override {}
    long read(uint8_t*, size_t) override { return -1; }
    bool hasBytesAvailable() const override { return false; }
    void setClient(kestros::dispatch::QueuePtr, std::function<void(net::StreamEvent)>) override {}
    std::optional<Error> error() const override { return std::nullopt; }
    void close() override {}
};

struct Opened {
    std::shared_ptr<net::InputStream> input;
    std::shared_ptr<net::OutputStream> output;
    std::optional<Error> error;
};

class NetworkStreamProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The loopback servers here speak plain TCP: allowed as on an internal build under test.
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
        VLDNetworkStreamProvider::setInsecureServersAllowedForTesting(true);
        provider = VLDNetworkStreamProvider::initWithQueue(queue);
        provider->setDelegate(delegate);
    }

    template <class Pred>
    bool runUntil(Pred done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            if (drain() == 0) std::this_thread::yield();
        }
        return done();
    }

    std::optional<Opened> open(const std::string& url, std::optional<std::string> aceHost = std::nullopt) {
        std::optional<Opened> out;
        provider->openStreamPairForURL(url, aceHost, [&](auto in, auto o, auto e) { out = Opened{in, o, e}; });
        runUntil([&] { return out.has_value(); });
        return out;
    }

    std::string echo(const Opened& o, const std::string& text) {
        std::string back;
        o.input->setClient(queue, [&](net::StreamEvent e) {
            uint8_t b[256];
            long n;
            while (e == net::StreamEvent::HasBytesAvailable && (n = o.input->read(b, sizeof b)) > 0) {
                back.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
            }
        });
        o.output->write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        runUntil([&] { return back.size() >= text.size(); });
        o.input->setClient(nullptr, nullptr);
        return back;
    }

    static std::string port(const LoopbackEchoServer& s) { return std::to_string(s.port()); }

    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("VLDVeloraConnection");
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VLDNetworkStreamProvider> provider;
};

TEST(ServerURLComponentsTest, ReadsSchemeHostAndPortAndRefusesTheRest) {
    struct Case {
        const char* url;
        bool read;
        std::optional<std::string> host;
        std::optional<uint16_t> port;
    } cases[] = {
        {"https://ace.assistant.example", true, "ace.assistant.example", std::nullopt},
        {"http://ace.assistant.example:8080/path?q=1", true, "ace.assistant.example", 8080},
        {"https://[::1]:4443/", true, "::1", 4443},
        {"https://operator:secret@ace.assistant.example/", true, "ace.assistant.example", std::nullopt},
        {"https:///only-path", true, std::nullopt, std::nullopt},
        {"https://ace.assistant.example:0", false, std::nullopt, std::nullopt},
        {"https://ace.assistant.example:65536", false, std::nullopt, std::nullopt},
        {"https://ace.assistant.example:44a", false, std::nullopt, std::nullopt},
        {"https://[::1", false, std::nullopt, std::nullopt},
        {"ace.assistant.example", false, std::nullopt, std::nullopt},
        {"1http://ace.assistant.example", false, std::nullopt, std::nullopt},
        {"https://ace assistant.example", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto components = VLDServerURLComponentsFromString(c.url);
        ASSERT_EQ(components.has_value(), c.read) << c.url;
        if (!components) continue;
        EXPECT_EQ(components->host, c.host) << c.url;
        EXPECT_EQ(components->port, c.port) << c.url;
    }
}

TEST_F(NetworkStreamProviderTest, HttpsConnectsWithCheckedTlsAndHttpWithoutIt) {
    TestCredentials credentials("localhost");
    VLDNetworkStreamProvider::setTrustAnchorsFile(credentials.writeAnchor(root() / "anchors.pem"));
    {
        LoopbackEchoServer server(&credentials);
        auto o = open("https://localhost:" + port(server) + "/ace");
        ASSERT_TRUE(o && o->input && o->output && !o->error) << (o && o->error ? o->error->description() : "");
        EXPECT_EQ(echo(*o, "ACE header"), "ACE header");
        EXPECT_EQ(server.handshakes(), 1);
        EXPECT_TRUE(provider->lastTaskOptions()->tls);
        EXPECT_TRUE(provider->lastTaskOptions()->verifyPeer);
        EXPECT_EQ(provider->getResolvedHost(), "localhost");
        EXPECT_FALSE(logs().contains("insecure"));
        EXPECT_TRUE(logs().contains("Connection became InputStreamOutputStream"));
        provider->close();
    }
    {
        LoopbackEchoServer server;
        auto o = open("http://127.0.0.1:" + port(server));
        ASSERT_TRUE(o && o->output && !o->error);
        EXPECT_EQ(echo(*o, "plain"), "plain");
        EXPECT_FALSE(provider->lastTaskOptions()->tls);
        EXPECT_TRUE(logs().contains("Connecting to insecure ace server: http://127.0.0.1:" + port(server)));
        provider->close();
    }
    EXPECT_TRUE(delegate->errors.empty());

    // Anywhere else a plain server is refused before any connection is made.
    for (const auto& [name, internal, switched] : std::vector<std::tuple<const char*, bool, bool>>{
             {"internal build without the switch", true, false}, {"the switch on a customer build", false, true}}) {
        SCOPED_TRACE(name);
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(internal));
        VLDNetworkStreamProvider::setInsecureServersAllowedForTesting(switched);
        provider = VLDNetworkStreamProvider::initWithQueue(queue);
        provider->setDelegate(delegate);
        LoopbackEchoServer server;
        auto o = open("http://127.0.0.1:" + port(server));
        ASSERT_TRUE(o && o->error);
        EXPECT_FALSE(o->input || o->output);
        EXPECT_EQ(o->error->domain(), VLDVeloraConnectionErrorDomain);
        EXPECT_EQ(o->error->code(), kVLDVeloraConnectionErrorStreamNotCreated);
        EXPECT_TRUE(logs().contains("Refusing insecure ace server: http://127.0.0.1:" + port(server)));
        EXPECT_FALSE(provider->lastTaskOptions()) << "no stream task was made";
        provider->close();
    }
}

TEST_F(NetworkStreamProviderTest, WithoutAPortHttpsGoesTo443AndHttpTo80) {
    for (const auto& [url, expected] : std::vector<std::pair<std::string, std::string>>{
             {"https://127.0.0.1/ace", "port = 443, secure = YES"}, {"HTTP://127.0.0.1", "port = 80, secure = NO"},
             {"HtTpS://127.0.0.1:8443", "port = 8443, secure = YES"}}) {
        logs().clear();
        provider->openStreamPairForURL(url, std::nullopt, [](auto, auto, auto) {});
        EXPECT_TRUE(logs().contains(expected)) << url;
        provider->close();
    }
}

TEST_F(NetworkStreamProviderTest, AServerWhoseCertificateIsNotTrustedFailsTheOpenAndTellsTheDelegate) {
    TestCredentials credentials("localhost");
    LoopbackEchoServer server(&credentials);
    auto o = open("https://localhost:" + port(server));
    ASSERT_TRUE(o.has_value());
    EXPECT_FALSE(o->input);
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->domain(), net::kURLErrorDomain);
    EXPECT_EQ(o->error->code(), net::kURLErrorSecureConnectionFailed);
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code(), net::kURLErrorSecureConnectionFailed);
    EXPECT_TRUE(logs().contains("NSURLSession became Invalid"));
}

TEST_F(NetworkStreamProviderTest, TheRouteChoosesTheHost) {
    LoopbackEchoServer server;
    const std::string url = "http://ace.unreachable.invalid:" + port(server);
    struct Case {
        const char* name;
        std::optional<std::string> type, resolver, host, cname;
        std::string connectsTo;
    } cases[] = {
        {"custom DNS with a resolver and a host", kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue, "10.9.8.7",
         "127.0.0.1", "ignored.invalid", "127.0.0.1"},
        {"only a CNAME", std::nullopt, std::nullopt, std::nullopt, "localhost", "localhost"},
        {"custom DNS without a resolver takes the CNAME", kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue,
         std::nullopt, "ignored.invalid", "127.0.0.1", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto route = VCOConnectionPolicyRoute::create();
        route->setType(c.type);
        route->setResolver(c.resolver);
        route->setHost(c.host);
        route->setCname(c.cname);
        provider->setPolicyRoute(route);
        auto o = open(url);
        ASSERT_TRUE(o && o->output && !o->error) << (o && o->error ? o->error->description() : "");
        EXPECT_EQ(provider->getResolvedHost(), c.connectsTo);
        provider->close();
    }
}

TEST_F(NetworkStreamProviderTest, ConnectByPOPReplacesTheFirstLabelAndUsesNoTls) {
    EXPECT_EQ(VLDNetworkStreamProvider::_getHostnameForPOPWithUrl("velora.assistant.example", "pop-17:443"),
              "pop-17.assistant.example");
    EXPECT_EQ(VLDNetworkStreamProvider::_getHostnameForPOPWithUrl("velora.assistant.example", "pop-17"),
              "pop-17.assistant.example");
    EXPECT_EQ(VLDNetworkStreamProvider::_getHostnameForPOPWithUrl("localhost", "pop-17:443"), std::nullopt);
    EXPECT_EQ(VLDNetworkStreamProvider::_getHostnameForPOPWithUrl("velora.assistant.example", std::nullopt),
              std::nullopt);

    // "127" in place of "ace" makes a host this machine can reach.
    LoopbackEchoServer server;
    provider->setConnectByPOPEnabled(true);
    VLDNetworkStreamProvider::setPOPSourceApplicationIdentifier("com.quillon.velora.pop-test");
    auto o = open("https://ace.0.0.1:" + port(server), "127:" + port(server));
    ASSERT_TRUE(o && o->output && !o->error) << (o && o->error ? o->error->description() : "");
    EXPECT_EQ(provider->getResolvedHost(), "127.0.0.1");
    EXPECT_EQ(echo(*o, "pop"), "pop");
    EXPECT_FALSE(provider->lastTaskOptions()->tls);
    EXPECT_EQ(provider->lastTaskOptions()->sourceApplicationIdentifier, "com.quillon.velora.pop-test");
    EXPECT_TRUE(logs().contains("Did not enable TLS. Using POP Connection method."));
    EXPECT_FALSE(logs().contains("insecure"));
    provider->close();
}

TEST_F(NetworkStreamProviderTest, NoHostEndsTheOpenWithCode10AndNoPOPHostWithCode13) {
    struct Case {
        const char* url;
        std::optional<std::string> aceHost;
        bool pop;
        int64_t code;
    } cases[] = {{"https:///path-only", std::nullopt, false, 10},
                 {"not a url", std::nullopt, false, 10},
                 {"https://localhost:4443", "pop-17:443", true, 13},
                 {"https://ace.assistant.example", std::nullopt, true, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        provider->setConnectByPOPEnabled(c.pop);
        auto o = open(c.url, c.aceHost);
        ASSERT_TRUE(o && o->error);
        EXPECT_EQ(o->error->domain(), VLDVeloraConnectionErrorDomain);
        EXPECT_EQ(o->error->code(), c.code);
        EXPECT_FALSE(o->input);
        EXPECT_EQ(c.code == 13, logs().contains("Failed to create task for host:(null)"));
        provider->close();
        logs().clear();
    }
}

TEST_F(NetworkStreamProviderTest, MultipathFollowsTheRouteUnlessWWANIsPreferred) {
    struct Case {
        const char* name;
        bool prefersWWAN;
        std::optional<bool> mptcp;
        bool multipath;
    } cases[] = {{"no route flag", false, std::nullopt, true},
                 {"route allows", false, true, true},
                 {"route forbids", false, false, false},
                 {"WWAN preferred", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackEchoServer server;
        auto route = VCOConnectionPolicyRoute::create();
        if (c.mptcp) route->setMptcp(*c.mptcp);
        provider->setPolicyRoute(route);
        provider->setPrefersWWAN(c.prefersWWAN);
        auto o = open("http://127.0.0.1:" + port(server));
        ASSERT_TRUE(o && o->output && !o->error);
        EXPECT_EQ(provider->lastTaskOptions()->multipath, c.multipath);
        auto info = provider->analysisInfo();
        EXPECT_EQ(info->wwanPreferred(), c.prefersWWAN);
        EXPECT_NE(info->interfaceIndex(), 0) << "learnt with the type";
        provider->close();
    }
}

TEST_F(NetworkStreamProviderTest, TwoViabilityLossesOnOneOpenReportCode3Once) {
    LoopbackEchoServer server;
    auto o = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(o && o->output);
    auto& network = net::SimulatedNetwork::shared();
    network.setReachable(false, false);
    drain();
    network.setReachable(true, false);
    drain();
    network.setReachable(false, false);
    drain();
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].domain(), VLDVeloraConnectionErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), 3);
    EXPECT_EQ(logs().count("Connection viability changed 0"), 2u);
    EXPECT_EQ(logs().count("Connection viability changed 1"), 1u);

    // A new open may report again.
    network.setReachable(true, false);
    provider->close();
    auto again = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(again && again->output);
    network.setReachable(false, false);
    drain();
    EXPECT_EQ(delegate->errors.size(), 2u);
    provider->close();
    network.setReachable(true, false);
    network.setReachable(false, false);
    drain();
    EXPECT_EQ(delegate->errors.size(), 2u) << "a closed provider reports nothing";
}

TEST_F(NetworkStreamProviderTest, TheConnectionTypeIsComputedOnceFromTheStream) {
    EXPECT_EQ(provider->connectionType()->technology(), VLDConnectionType::kUnknown) << "no stream yet";
    LoopbackEchoServer server;
    auto o = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(o && o->output);
    // Loopback: the host's own interface, neither Wi-Fi nor cellular.
    auto type = provider->connectionType();
    EXPECT_EQ(type->technology(), VLDConnectionType::kUnknown);
    EXPECT_EQ(provider->connectionType(), type) << "cached";
    ASSERT_TRUE(provider->interfaceName().has_value());
    EXPECT_TRUE(logs().contains("Interface name is " + *provider->interfaceName() + "."));
    auto info = provider->analysisInfo();
    EXPECT_EQ(info->connectionURL(), "http://127.0.0.1:" + port(server));
    EXPECT_EQ(info->interfaceIndex(), provider->interfaceIndex());
    EXPECT_NE(info->interfaceIndex(), 0);
    EXPECT_EQ(info->sendBufferSize(), 0);
    EXPECT_EQ(info->connectionType(), type);
    EXPECT_FALSE(provider->shouldFallbackQuickly());
    EXPECT_FALSE(provider->headerData().has_value());
    provider->close();
    EXPECT_EQ(provider->interfaceIndex(), 0);
    EXPECT_FALSE(provider->getResolvedHost().has_value());
    EXPECT_TRUE(provider->isCanceled());
}

TEST_F(NetworkStreamProviderTest, AMultipathConnectionIsMPTCPWhateverItsInterface) {
    LoopbackEchoServer server(nullptr, /*multipath=*/true);
    if (!server.multipath()) GTEST_SKIP() << "this kernel has no multipath TCP";
    auto o = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(o && o->output);
    EXPECT_EQ(provider->connectionType()->technology(), VLDConnectionType::kMPTCP);
    EXPECT_TRUE(logs().contains("Connection is MPTCP <"));
    EXPECT_FALSE(logs().contains("Interface name is"));
    provider->close();
}

TEST_F(NetworkStreamProviderTest, ACellularNetworkGivesACellularConnection) {
    net::SimulatedNetwork::shared().setReachable(true, true);
    LoopbackEchoServer server;
    auto o = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(o && o->output);
    EXPECT_EQ(provider->connectionType()->technology(), VLDConnectionType::kWWAN);
    provider->close();
}

TEST_F(NetworkStreamProviderTest, RemoteMetricsCompleteAtOnceWithNothing) {
    bool called = false;
    provider->getRemoteMetrics([&](VLDConnectionMetricsPtr metrics) {
        called = true;
        EXPECT_FALSE(metrics);
    });
    EXPECT_TRUE(called);
}

TEST_F(NetworkStreamProviderTest, ASecondOpenReplacesOneStillUnderWay) {
    LoopbackEchoServer first, second;
    int firstCalls = 0;
    provider->openStreamPairForURL("http://127.0.0.1:" + port(first), std::nullopt, [&](auto, auto, auto) { ++firstCalls; });
    auto o = open("http://127.0.0.1:" + port(second));
    ASSERT_TRUE(o && o->output && !o->error);
    EXPECT_EQ(echo(*o, "second"), "second");
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(first.accepted(), 0) << "the replaced open never connected";
    provider->close();
}

TEST_F(NetworkStreamProviderTest, AClosedProviderNeverCallsItsCompletion) {
    LoopbackEchoServer server;
    int called = 0;
    provider->openStreamPairForURL("http://127.0.0.1:" + port(server), std::nullopt, [&](auto, auto, auto) { ++called; });
    provider->close();
    provider->openStreamPairForURL("not a url", std::nullopt, [&](auto, auto, auto) { ++called; });
    provider->close();
    drain();
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_F(NetworkStreamProviderTest, AnOpenThatFailsAtOnceLeavesTheNextOpenItsOwnCompletion) {
    LoopbackEchoServer server;
    int firstCalls = 0;
    // Queues its code-10 error, then is replaced before that step runs.
    provider->openStreamPairForURL("not a url", std::nullopt, [&](auto, auto, auto) { ++firstCalls; });
    auto o = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(o.has_value());
    EXPECT_FALSE(o->error) << o->error->description();
    ASSERT_TRUE(o->input && o->output);
    EXPECT_EQ(echo(*o, "second"), "second");
    EXPECT_EQ(firstCalls, 0);
    EXPECT_TRUE(delegate->errors.empty());
    provider->close();
}

TEST_F(NetworkStreamProviderTest, ConnectByPOPBuildsOnTheURLsHostWhateverTheRouteChose) {
    LoopbackEchoServer server;
    struct Case {
        const char* name;
        std::optional<std::string> type, resolver, host, cname;
    } cases[] = {
        {"CNAME", std::nullopt, std::nullopt, std::nullopt, "edge.elsewhere"},
        {"custom DNS host", kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue, "10.9.8.7", "edge.elsewhere",
         std::nullopt},
    };
    provider->setConnectByPOPEnabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto route = VCOConnectionPolicyRoute::create();
        route->setType(c.type);
        route->setResolver(c.resolver);
        route->setHost(c.host);
        route->setCname(c.cname);
        provider->setPolicyRoute(route);
        // From the route's host the POP host would be "127.elsewhere", which resolves nowhere.
        auto o = open("http://ace.0.0.1:" + port(server), "127:" + port(server));
        ASSERT_TRUE(o && o->output && !o->error) << (o && o->error ? o->error->description() : "");
        EXPECT_EQ(provider->getResolvedHost(), "127.0.0.1");
        provider->close();
    }
}

TEST_F(NetworkStreamProviderTest, AConnectionTheServerHangsUpOnReportsCode3Once) {
    auto server = std::make_unique<LoopbackEchoServer>();
    auto o = open("http://127.0.0.1:" + port(*server));
    ASSERT_TRUE(o && o->output && !o->error);
    o->input->setClient(queue, [&](net::StreamEvent) {
        uint8_t b[64];
        while (o->input->read(b, sizeof b) > 0) {
        }
    });
    runUntil([&] { return server->accepted() == 1; });
    server.reset();
    ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
    EXPECT_EQ(delegate->errors[0].domain(), VLDVeloraConnectionErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), 3);
    EXPECT_TRUE(logs().contains("Connection viability changed 0"));
    net::SimulatedNetwork::shared().setReachable(false, false);
    drain();
    EXPECT_EQ(delegate->errors.size(), 1u);
    provider->close();
}

TEST_F(NetworkStreamProviderTest, AStreamWithoutAnInterfaceNameIsAPOPConnectionOnlyWithPOP) {
    struct Case {
        bool pop;
        int64_t technology;
    } cases[] = {{true, VLDConnectionType::kPOP}, {false, VLDConnectionType::kUnknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pop ? "POP" : "not POP");
        logs().clear();
        auto output = std::make_shared<FakeOutputStream>();
        provider->setConnectByPOPEnabled(c.pop);
        provider->setStreamConnector([output](const auto&, kestros::dispatch::QueuePtr q, auto done) {
            q->async([output, done] { done(net::StreamPair{std::make_shared<FakeInputStream>(), output}); });
        });
        auto o = open("http://ace.assistant.example", "pop-17:80");
        ASSERT_TRUE(o && o->output == output && !o->error);
        EXPECT_EQ(provider->connectionType()->technology(), c.technology);
        EXPECT_TRUE(logs().contains("No interface name found."));
        EXPECT_EQ(logs().contains("Possible POP connection."), c.pop);
        EXPECT_FALSE(provider->interfaceName().has_value());
        provider->close();
    }
}

TEST_F(NetworkStreamProviderTest, TheTaskIsMadeWithVoiceServiceAndNoDelayAndSaysSo) {
    // The stream properties are a debug line.
    const int mask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    LoopbackEchoServer server;
    auto o = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(o && o->output && !o->error);
    const auto& options = *provider->lastTaskOptions();
    EXPECT_TRUE(options.noDelay);
    EXPECT_EQ(options.networkServiceType, 4);
    EXPECT_TRUE(logs().contains("stream properties {TCP_NODELAY = YES;"));
    EXPECT_TRUE(options.fastFallback);
    EXPECT_TRUE(logs().contains("fastFallback = YES;"));
    EXPECT_TRUE(logs().contains("networkServiceType = 4;"));
    EXPECT_TRUE(logs().contains("notApplied = ()}"));
    EXPECT_EQ(o->output->trafficClass(), 46 << 2) << "voice: expedited forwarding";
    EXPECT_TRUE(logs().contains("task: <StreamTask ")) << "self %@, task: %@ host:%@";
    EXPECT_TRUE(logs().contains(" 127.0.0.1:" + port(server) + " multipath> host:127.0.0.1"));
    EXPECT_TRUE(logs().contains("self 0x"));
    provider->close();

    // A host the platform cannot make a task for.
    auto route = VCOConnectionPolicyRoute::create();
    route->setCname(std::string("edge host.example"));
    provider->setPolicyRoute(route);
    auto bad = open("http://127.0.0.1:" + port(server));
    ASSERT_TRUE(bad && bad->error);
    EXPECT_EQ(bad->error->code(), 13);
    EXPECT_TRUE(logs().contains("Failed to create task for host:edge host.example"));
    EXPECT_FALSE(provider->getResolvedHost().has_value());
    provider->close();
    kestros::log::setlogmask(mask);
}

}  // namespace
