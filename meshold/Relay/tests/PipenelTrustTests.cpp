// The relay connection's certificate check (extended validation required, the evaluator's own
// verdicts passed on, the server's key handed to the handshake, refusal without a verdict), the
// health ping and its 7-second watch, and the upgrade to a second connection on a better route.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/net/TcpConnection.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "kestros/security/Trust.h"
#include "meshold/Relay/NETPipenelTrust.h"
#include "meshold/Relay/NETTrustEvaluation.h"
#include "meshold/Relay/tests/RelayTestSupport.h"

using namespace relaytest;
using namespace std::chrono_literals;
namespace q = kestros::qpc;
namespace sec = kestros::security;
using meshold::testing::LoopbackRelayServer;

namespace {

class FakeHandshake : public kestros::net::TlsHandshake {
public:
    void setFalseStart(bool on) override { falseStart_ = on; }
    bool falseStart() const override { return falseStart_; }
    void setServerName(const std::string&) override {}
    const std::vector<std::vector<uint8_t>>& peerCertificateChain() const override { return chain; }
    void setPeerTrustVerdict(int verdict) override { verdict_ = verdict; }
    std::optional<int> peerTrustVerdict() const override { return verdict_; }
    void setPeerRSAPublicKey(std::vector<uint8_t> m, std::vector<uint8_t> e) override {
        kind = "rsa";
        modulus = std::move(m);
        exponent = std::move(e);
    }
    void setPeerECPublicKey(int curve, std::vector<uint8_t> bits) override {
        kind = "ec";
        namedCurve = curve;
        keyBits = std::move(bits);
    }
    std::string peerPublicKeyKind() const override { return kind; }

    std::vector<std::vector<uint8_t>> chain;
    bool falseStart_ = false;
    std::optional<int> verdict_;
    std::string kind;
    std::vector<uint8_t> modulus, exponent, keyBits;
    int namedCurve = 0;
};

q::qpc_object_t dataObject(std::vector<uint8_t> b) { return q::qpc_data_create(b.data(), b.size()); }

class PipenelTrustTest : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        auto created = sec::TestCertificateAuthority::create();
        ASSERT_TRUE(created);
        ca = std::make_unique<sec::TestCertificateAuthority>(std::move(*created));
        NETTrustEvaluation::setAnchorsForTesting({ca->rootDer()});
    }
    void TearDown() override {
        pipenel_set_trust_evaluator_for_tests(nullptr);
        NETPipenel::setCertificateCheckForTests(nullptr);
        NETTrustEvaluation::setAnchorsForTesting({});
        NETPipenel::resetForTests();
        drain();
        servers.clear();
        RelayTest::TearDown();
    }
    // Runs the certificate check to its end; the resume count tells that it continued once.
    std::shared_ptr<FakeHandshake> check(const std::shared_ptr<NETPipenel>& relay, std::vector<std::vector<uint8_t>> chain,
                                         std::optional<std::string> host = std::nullopt) {
        auto handshake = std::make_shared<FakeHandshake>();
        handshake->chain = std::move(chain);
        resumed = 0;
        relay->tlsHandshake(handshake, kestros::net::kTlsHandshakeMessageCertificate, host, [this] { resumed++; });
        drain();
        EXPECT_EQ(resumed, 1);
        return handshake;
    }
    sec::TestLeaf leaf(bool ev, bool ecKey = false, std::string name = kPipenelDefaultRelayHostname) {
        auto issued = ca->issue({.dnsNames = {name}, .organization = "Quenby Relay Guild", .extendedValidation = ev, .ecKey = ecKey});
        EXPECT_TRUE(issued);
        return issued ? *issued : sec::TestLeaf{};
    }
    // A server presenting a chain from the test authority for the relay's host name.
    LoopbackRelayServer& issuedServer(bool ev) {
        const auto l = leaf(ev);
        return server({.chainPem = l.certificatePem + ca->rootPem(), .privateKeyPem = l.privateKeyPem});
    }
    LoopbackRelayServer& server(LoopbackRelayServer::Options o = {}) {
        servers.push_back(makeServer(o));
        return *servers.back();
    }
    std::shared_ptr<NETPipenel> upWithClient(LoopbackRelayServer& s, const std::shared_ptr<RecordingClient>& client) {
        trust(s);
        auto relay = testConnection({s.port()}, 77);
        EXPECT_TRUE(relay->addClient(client));
        EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
        return relay;
    }
    std::unique_ptr<sec::TestCertificateAuthority> ca;
    std::vector<std::unique_ptr<LoopbackRelayServer>> servers;
    int resumed = 0;
};

TEST_F(PipenelTrustTest, ExtendedValidationDecidesATrustedChain) {
    auto relay = NETPipenel::createWithEndpoints(endpointsFor({443}), 3);
    struct Case {
        const char* what;
        sec::TestLeaf leaf;
        std::optional<std::string> host;
        int verdict;
    } cases[] = {
        {"EV leaf for the default relay name", leaf(true), std::nullopt, 0},
        {"trusted but not EV", leaf(false), std::nullopt, 4},
        {"EV leaf for another name", leaf(true, false, "other.tallowmere.test"), std::nullopt, 4},
        {"EV leaf for the name the hook was given", leaf(true, false, "edge.tallowmere.test"),
         std::string("edge.tallowmere.test"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handshake = check(relay, {c.leaf.der, ca->rootDer()}, c.host);
        ASSERT_TRUE(handshake->peerTrustVerdict());
        EXPECT_EQ(*handshake->peerTrustVerdict(), c.verdict);
        EXPECT_EQ(handshake->kind, "rsa");
        EXPECT_EQ(handshake->exponent, (std::vector<uint8_t>{1, 0, 1}));
    }
    auto ec = check(relay, {leaf(true, true).der});
    EXPECT_EQ(ec->peerTrustVerdict(), 0);
    EXPECT_EQ(ec->kind, "ec");
    EXPECT_EQ(ec->namedCurve, sec::kNamedCurveP256);
    EXPECT_TRUE(logs().contains("certificate trust evaluation result: 0, EV cert valid: true, organization name: Quenby Relay Guild, hostname: relay.meshold.quillon.net, got public key: true"));
    // The default name is a deployment setting.
    setSetting("pipenel_relay_hostname", q::qpc_string_create("edge.tallowmere.test"));
    EXPECT_EQ(check(relay, {leaf(true, false, "edge.tallowmere.test").der})->peerTrustVerdict(), 0);
}

// A handshake that gets no verdict from the evaluation is refused, never let through.
TEST_F(PipenelTrustTest, NoVerdictRefusesTheServer) {
    auto relay = NETPipenel::createWithEndpoints(endpointsFor({443}), 3);
    const uint8_t junk[] = {0x30, 0x01, 0x00};
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> chain;
    } cases[] = {
        {"no certificates", {}},
        {"unreadable certificate", {std::vector<uint8_t>(junk, junk + sizeof junk)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handshake = check(relay, c.chain);
        EXPECT_EQ(handshake->peerTrustVerdict(), 4);
        EXPECT_TRUE(handshake->kind.empty());
    }
    EXPECT_TRUE(logs().contains("failed to process message with error -108"));

    // The relay connection goes away while the evaluation runs.
    auto gone = NETPipenel::createWithEndpoints(endpointsFor({443}), 4);
    auto handshake = std::make_shared<FakeHandshake>();
    handshake->chain = {leaf(true).der};
    resumed = 0;
    gone->tlsHandlePeerCertificate(handshake, std::nullopt, [this] { resumed++; });
    NETPipenel::resetForTests();
    gone.reset();
    drain();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(handshake->peerTrustVerdict(), 4);
    EXPECT_TRUE(logs().contains("went away during certificate validation"));
}

TEST_F(PipenelTrustTest, EvaluatorVerdictsAndKeyDescriptions) {
    auto relay = NETPipenel::createWithEndpoints(endpointsFor({443}), 3);
    NETTrustRef evTrust;
    {
        // A trust object that was evaluated and carries extended validation.
        ASSERT_EQ(sec::Trust::create({sec::certificateCreateWithData(leaf(true).der)},
                                     sec::policyCreateSSL(true, std::string(kPipenelDefaultRelayHostname)), &evTrust),
                  0);
        evTrust->setAnchorCertificates({sec::certificateCreateWithData(ca->rootDer())});
        evTrust->evaluate();
    }
    auto rsaAndEc = [] {
        auto k = q::qpc_dictionary_create();
        q::qpc_dictionary_set_value(k, kNETTrustKeyModulus, dataObject({9, 9}));
        q::qpc_dictionary_set_value(k, kNETTrustKeyExponent, dataObject({3}));
        return k;
    };
    auto ecOnlyModulus = [] {
        auto k = q::qpc_dictionary_create();
        q::qpc_dictionary_set_value(k, kNETTrustKeyModulus, dataObject({9, 9}));
        q::qpc_dictionary_set_int64(k, kNETTrustKeyNamedCurve, 23);
        q::qpc_dictionary_set_value(k, kNETTrustKeyBits, dataObject({4, 1, 2}));
        return k;
    };
    struct Case {
        const char* what;
        int32_t status;
        NETTrustRef trust;
        int32_t verdict;
        q::qpc_object_t keys;
        int expectedVerdict;
        std::string kind;
    } cases[] = {
        {"verdict 3 passes through", 0, evTrust, 3, rsaAndEc(), 3, "rsa"},
        {"verdict 0 with EV", 0, evTrust, 0, ecOnlyModulus(), 0, "ec"},
        {"verdict 0 without a trust object", 0, nullptr, 0, nullptr, 4, ""},
        {"evaluation cannot start", -50, nullptr, 0, nullptr, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pipenel_set_trust_evaluator_for_tests([&c](const q::qpc_object_t& chain, const q::qpc_object_t& name,
                                                   const kestros::dispatch::QueuePtr& queue, NETTrustCompletion done) {
            EXPECT_EQ(q::qpc_get_type(chain), q::QPC_TYPE_ARRAY);
            EXPECT_STREQ(q::qpc_string_get_string_ptr(name), kPipenelDefaultRelayHostname);
            if (c.status) return c.status;
            queue->async([&c, done] { done(c.trust, c.verdict, c.keys); });
            return 0;
        });
        auto handshake = check(relay, {leaf(false).der});
        EXPECT_EQ(handshake->peerTrustVerdict(), c.expectedVerdict);
        EXPECT_EQ(handshake->kind, c.kind);
    }
    EXPECT_TRUE(logs().contains("could not read the trust result"));
    EXPECT_TRUE(logs().contains("failed to process message with error -50"));
}

TEST_F(PipenelTrustTest, PrepareTurnsOnFalseStartAndOtherMessagesContinueAtOnce) {
    auto relay = NETPipenel::createWithEndpoints(endpointsFor({443}), 3);
    auto handshake = std::make_shared<FakeHandshake>();
    int resumes = 0;
    relay->tlsPrepare(handshake, [&] { resumes++; });
    EXPECT_TRUE(handshake->falseStart());
    bool evaluated = false;
    pipenel_set_trust_evaluator_for_tests([&](auto&&...) {
        evaluated = true;
        return 0;
    });
    relay->tlsHandshake(handshake, kestros::net::kTlsHandshakeMessageServerHello, std::nullopt, [&] { resumes++; });
    EXPECT_EQ(resumes, 2);
    EXPECT_FALSE(evaluated);
    EXPECT_FALSE(handshake->peerTrustVerdict());
}

TEST_F(PipenelTrustTest, NoPingWithoutTheHealthCheckSetting) {
    auto& s = server();
    auto relay = upWithClient(s, std::make_shared<RecordingClient>("a"));
    advance(8s);
    EXPECT_EQ(s.pingsAnswered(), 0);
    EXPECT_FALSE(relay->connectionMonitorTimer());
    EXPECT_FALSE(logs().contains("Wrote ping"));
}

TEST_F(PipenelTrustTest, AnAnsweredPingEndsTheWatch) {
    setBool("pipenel_do_health_check", true);
    auto& s = server();
    auto relay = upWithClient(s, std::make_shared<RecordingClient>("a"));
    ASSERT_TRUE(waitFor([&] { return s.pingsAnswered() == 1 && !relay->connectionMonitorTimer() &&
                                      logs().contains("Received CCP Ping Response"); }));
    advance(8s);
    EXPECT_FALSE(logs().contains("Monitor Timer fired"));
    EXPECT_EQ(relay->state(), kPipenelState_Up);
}

TEST_F(PipenelTrustTest, AnUnansweredPingLogsAndCancelsOnlyWhenTold) {
    for (bool cancelOnFailure : {false, true}) {
        SCOPED_TRACE(cancelOnFailure);
        setBool("pipenel_do_health_check", true);
        setBool("pipenel_cancel_on_health_chk_failure", cancelOnFailure);
        auto& s = server({.answerPings = false});
        auto relay = upWithClient(s, std::make_shared<RecordingClient>("a"));
        ASSERT_TRUE(waitFor([&] { return relay->connectionMonitorTimer() != nullptr; }));
        advance(6s);
        EXPECT_FALSE(logs().contains("Monitor Timer fired - connection not functional."));
        advance(1s);
        EXPECT_TRUE(logs().contains("Monitor Timer fired - connection not functional."));
        EXPECT_FALSE(relay->connectionMonitorTimer());
        EXPECT_EQ(relay->state() == kPipenelState_Cancelled, cancelOnFailure);
        relay->cancel();
        drain();
        logs().clear();
    }
}

// A ping that cannot be written ends the relay connection.
TEST_F(PipenelTrustTest, APingWriteFailureCancels) {
    auto& s = server();
    auto relay = upWithClient(s, std::make_shared<RecordingClient>("a"));
    setBool("pipenel_do_health_check", true);
    relay->connection()->cancel();
    relay->startConnectionMonitor();
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; }));
    EXPECT_TRUE(logs().contains("NETPipenel::startConnectionMonitor ping write failed: ["));
    EXPECT_FALSE(relay->connectionMonitorTimer());
}

// With the health check on, a suspension stops the watch and a resumption pings again.
TEST_F(PipenelTrustTest, SuspensionStopsTheWatchAndResumptionPings) {
    setBool("pipenel_do_health_check", true);
    auto& s = server({.answerPings = false});
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    ASSERT_TRUE(waitFor([&] { return relay->connectionMonitorTimer() != nullptr; }));
    relay->removeClient(client);
    relay->suspendOrCancel();
    ASSERT_EQ(relay->state(), kPipenelState_Suspended);
    EXPECT_FALSE(relay->connectionMonitorTimer());
    advance(8s);
    EXPECT_FALSE(logs().contains("Monitor Timer fired"));
    const auto pings = [&] {
        size_t n = 0;
        for (const auto& r : s.received()) n += r.header.channel == 0 && r.header.command == ccp_ping;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return pings() == 1; }));
    relay->addClient(std::make_shared<RecordingClient>("b"));
    ASSERT_EQ(relay->state(), kPipenelState_Resuming);
    ASSERT_TRUE(waitFor([&] { return pings() == 2 && relay->connectionMonitorTimer() != nullptr; }));
    relay->cancel();
    drain();
}

// A non-test primary reached through the endpoint list, then a better route.
class PipenelUpgradeTest : public PipenelTrustTest {
protected:
    // replaceCheck false: the relay's own certificate check decides the handshake.
    std::shared_ptr<NETPipenel> primaryTo(LoopbackRelayServer& s, bool replaceCheck = true) {
        if (replaceCheck) trust(s);
        const auto list = q::qpc_dictionary_create();
        q::qpc_dictionary_set_int64(list, "serial", 4);
        q::qpc_dictionary_set_value(list, "endpoints", endpointsFor({s.port()}));
        NETPipenelPandrelHooks hooks;
        hooks.addClient = [this](const std::shared_ptr<NETPipenelPandrelClient>& c) { registered.push_back(c); };
        hooks.removeClient = [](const std::shared_ptr<NETPipenelPandrelClient>&) {};
        hooks.pandrelReply = [list](NETPandrel*) { return list; };
        hooks.copyReply = [list] { return list; };
        pipenel_set_pandrel_hooks(hooks);
        auto primary = NETPipenel::getPrimary();
        EXPECT_EQ(registered.size(), 1u);
        primary->didReceivePandrel(fetcher());
        EXPECT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
        return primary;
    }
    // The relay only hands the fetcher back to the hooks, which ignore it.
    NETPandrel* fetcher() { return reinterpret_cast<NETPandrel*>(&token); }
    int token = 0;
    std::vector<std::shared_ptr<NETPipenelPandrelClient>> registered;
};

TEST_F(PipenelUpgradeTest, ABetterRouteUpgradesThePrimaryOnce) {
    auto& s = server();
    auto primary = primaryTo(s);
    ASSERT_TRUE(primary->connection());
    EXPECT_FALSE(primary->isTest());
    primary->connection()->simulateBetterRoute(true);
    drain();
    auto upgrade = primary->upgrade();
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(NETPipenel::secondary(), upgrade);
    EXPECT_EQ(upgrade->upgradeFrom(), primary);
    EXPECT_FALSE(upgrade->isTest());
    EXPECT_EQ(upgrade->serialNumber(), primary->serialNumber());
    EXPECT_EQ(registered.size(), 2u);  // the upgrade registered with the fetcher
    // A second better route while the upgrade is under way starts none.
    primary->startUpgrade();
    EXPECT_EQ(primary->upgrade(), upgrade);
    ASSERT_TRUE(waitFor([&] { return NETPipenel::currentPrimary() == upgrade; }));
    EXPECT_FALSE(primary->upgrade());
    EXPECT_FALSE(upgrade->upgradeFrom());
    EXPECT_FALSE(NETPipenel::secondary());
    EXPECT_EQ(upgrade->metrics().upgradesToPrimary, 1u);
    EXPECT_TRUE(logs().contains("upgrade from"));
}

TEST_F(PipenelUpgradeTest, AnUpgradeThatCannotBeDerivedIsTriedAgainAtTheNextBetterRoute) {
    auto& s = server();
    auto primary = primaryTo(s);
    kestros::net::TcpConnection::simulateUpgradesUnavailable(1);
    primary->connection()->simulateBetterRoute(true);
    drain();
    EXPECT_FALSE(primary->upgrade());
    EXPECT_FALSE(NETPipenel::secondary()) << "nothing holds the secondary place";
    EXPECT_EQ(NETPipenel::currentPrimary(), primary);
    primary->connection()->simulateBetterRoute(false);
    primary->connection()->simulateBetterRoute(true);
    drain();
    ASSERT_TRUE(primary->upgrade()) << "the next better route derives one";
    ASSERT_TRUE(waitFor([&] { return NETPipenel::currentPrimary() == primary->upgrade() || !primary->upgrade(); }));
}

TEST_F(PipenelUpgradeTest, AnUpgradeOvertakenByAnotherPrimaryIsCancelled) {
    auto& s = server();
    auto primary = primaryTo(s);
    primary->startUpgrade();
    auto upgrade = primary->upgrade();
    ASSERT_TRUE(upgrade);
    // The registry cancels the upgrade of a primary it replaces; one it no longer knows of (here
    // let go by hand) connects later and finds another primary.
    primary->setUpgrade(nullptr);
    NETPipenel::setSecondary(nullptr);
    auto other = NETPipenel::createWithEndpoints(endpointsFor({s.port()}), 0);
    NETPipenel::setPrimary(other);
    ASSERT_TRUE(waitFor([&] { return upgrade->state() == kPipenelState_Cancelled; }));
    EXPECT_EQ(upgrade->metrics().upgradesNotNeeded, 1u);
    EXPECT_EQ(NETPipenel::currentPrimary(), other);
    EXPECT_TRUE(logs().contains("no longer needed"));
}

TEST_F(PipenelUpgradeTest, TestConnectionsAndSecondariesBlockAnUpgrade) {
    auto& s = server();
    auto test = upWithClient(s, std::make_shared<RecordingClient>("a"));
    test->startUpgrade();
    EXPECT_FALSE(test->upgrade());
    auto primary = primaryTo(s);
    NETPipenel::setSecondary(NETPipenel::createWithEndpoints(nullptr, 0));
    primary->startUpgrade();
    EXPECT_FALSE(primary->upgrade());
}

// The relay's own check on a live connection (no check swapped in): only an EV chain for the
// relay's name comes up, the other fails the handshake with the authentication error.
TEST_F(PipenelTrustTest, TheLiveHandshakeNeedsAnExtendedValidationChain) {
    for (bool ev : {true, false}) {
        SCOPED_TRACE(ev);
        auto& s = issuedServer(ev);
        auto relay = testConnection({s.port()}, 78);
        EXPECT_TRUE(relay->addClient(std::make_shared<RecordingClient>("a")));
        if (ev) {
            EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
            // The live handshake names no host: the chain is checked against the relay's name.
            EXPECT_TRUE(
                logs().contains(std::string("hostname field is missing, using ") + kPipenelDefaultRelayHostname));
        } else {
            EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; }));
            EXPECT_TRUE(logs().contains("TCP_CONNECTION_EVENT_DISCONNECTED: [80] Authentication error"));
        }
        relay->cancel();
        drain();
        logs().clear();
    }
    // As the daemon runs: the anchors come from the device root's anchors file.
    NETTrustEvaluation::setAnchorsForTesting({});
    std::filesystem::create_directories(root() / "System/Library/Kestros");
    std::ofstream(root() / "System/Library/Kestros/TrustAnchors.pem") << ca->rootPem();
    auto& s = issuedServer(true);
    auto relay = testConnection({s.port()}, 79);
    EXPECT_TRUE(relay->addClient(std::make_shared<RecordingClient>("a")));
    EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
    relay->cancel();
    drain();
}

TEST_F(PipenelUpgradeTest, AnUpgradeGoesThroughTheLiveCertificateCheck) {
    {
        SCOPED_TRACE("EV chain");
        auto& s = issuedServer(true);
        auto primary = primaryTo(s, false);
        ASSERT_EQ(primary->state(), kPipenelState_Up);
        auto client = std::make_shared<RecordingClient>("a");
        ASSERT_TRUE(primary->addClient(client));
        drain();
        const size_t told = client->count("status");
        primary->startUpgrade();
        auto upgrade = primary->upgrade();
        ASSERT_TRUE(upgrade);
        ASSERT_TRUE(waitFor([&] { return NETPipenel::currentPrimary() == upgrade; }));
        EXPECT_EQ(upgrade->state(), kPipenelState_Up);
        // The old primary's clients hear of the change, with no error.
        EXPECT_EQ(client->count("status"), told + 1);
        EXPECT_FALSE(logs().contains("Pipenel error"));
        NETPipenel::resetForTests();
        drain();
        registered.clear();
    }
    {
        SCOPED_TRACE("non-EV chain");
        // The primary came up through a check that trusted the server; the upgrade meets the real one.
        auto& s = issuedServer(false);
        auto primary = primaryTo(s, true);
        ASSERT_EQ(primary->state(), kPipenelState_Up);
        NETPipenel::setCertificateCheckForTests(nullptr);
        logs().clear();
        primary->startUpgrade();
        auto upgrade = primary->upgrade();
        ASSERT_TRUE(upgrade);
        ASSERT_TRUE(waitFor([&] { return upgrade->state() == kPipenelState_Cancelled; }));
        EXPECT_TRUE(logs().contains("TCP_CONNECTION_EVENT_DISCONNECTED: [80] Authentication error"));
        EXPECT_NE(NETPipenel::currentPrimary(), upgrade);
        EXPECT_FALSE(logs().contains("complete"));
        // The working primary goes on as it was: still the primary and up, its place for an upgrade
        // free again, so the next better route may try once more.
        EXPECT_EQ(NETPipenel::currentPrimary(), primary);
        EXPECT_EQ(primary->state(), kPipenelState_Up);
        EXPECT_FALSE(primary->upgrade());
        EXPECT_FALSE(NETPipenel::secondary());
        primary->startUpgrade();
        EXPECT_TRUE(primary->upgrade());
    }
}

}  // namespace
