// The contactless payment session in one process: a wallet client over the in-process transport,
// the simulated controller and secure element behind the real driver wrapper, a scripted
// user-authentication service and the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFTLV.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSession.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSessionNeighbours.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"
#include "tapnard/tests/NFScriptedUserAuthenticationClient.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Bytes;
using kestros::plist::Value;
using Lines = std::vector<std::string>;
using I = NFHardwareManagerInterface;

constexpr const char* kVisa = "A0000000041010";        // listed first, not active
constexpr const char* kDomestic = "A000000333010101";  // active at start
constexpr const char* kCounterScheme = "A0000000251010";

Bytes hex(const std::string& text) { return kestros::nfc::bytesFromHex(text).value_or(Bytes{}); }

// What the wallet heard, one line each: "start 7", "field 7 1", "select 7 A0..", "txstart 7".
class WalletCallbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t c, NFErrorOrNone error) override {
        heard.push_back("start " + std::to_string(c) + (error ? " error" : ""));
    }
    void callbackDidDetectField(uint64_t c, bool present) override {
        heard.push_back("field " + std::to_string(c) + " " + std::to_string(int(present)));
    }
    void callbackDidDetectTechnology(uint64_t c, uint32_t, uint32_t) override { heard.push_back("tech " + std::to_string(c)); }
    void callbackDidSelectApplet(uint64_t c, std::string applet) override {
        heard.push_back("select " + std::to_string(c) + " " + applet);
    }
    void callbackDidReceiveButtonPressForApplet(uint64_t c, std::string applet) override {
        heard.push_back("button " + std::to_string(c) + " " + applet);
    }
    void callbackDidExpireTransactionForApplet(uint64_t c, std::string applet) override {
        heard.push_back("expired " + std::to_string(c) + " " + applet);
    }
    void callbackDidStartTransaction(uint64_t c, std::shared_ptr<NFContactlessPaymentStartEvent> e) override {
        heard.push_back("txstart " + std::to_string(c) + (e ? "" : " none"));
    }
    void callbackDidEndTransaction(uint64_t c, std::shared_ptr<NFContactlessPaymentEndEvent> e) override {
        heard.push_back("txend " + std::to_string(c) + (e ? "" : " none"));
    }
    Lines heard;
};

// The neighbours, watched: the activity reports and the substitute end events asked for.
class Neighbours final : public NFPaymentActivityReporting, public NFContactlessPaymentRecords {
public:
    bool willStartPaymentActivity() override {
        steps.push_back("activity start");
        return true;
    }
    bool didEndPaymentActivity() override {
        steps.push_back("activity end");
        return true;
    }
    std::shared_ptr<NFContactlessPaymentEndEvent> endEventWithDictionary(const Value& d) override {
        substitutes.push_back(d);
        return std::make_shared<NFContactlessPaymentEndEvent>();
    }
    std::optional<std::string> appletIdentifierOf(const NFContactlessPaymentStartEvent&) override { return startApplet; }
    Lines steps;
    std::vector<Value> substitutes;
    std::optional<std::string> startApplet;
};

struct Client {
    int pid = 0;
    q::ObjectConnection::Ptr connection;
    std::shared_ptr<WalletCallbacks> callbacks = std::make_shared<WalletCallbacks>();
    q::Proxy<I> proxy() { return connection->remoteObjectProxy<I>(); }
};

struct AppletsAnswer {
    std::optional<std::vector<std::shared_ptr<NFApplet>>> applets;
    std::shared_ptr<NFApplet> active, byDefault;
    NFErrorOrNone error;
    bool answered = false;
};

std::string idOf(const std::shared_ptr<NFApplet>& a) { return a ? a->identifier().value_or("?") : "none"; }

class NFContactlessPaymentSessionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        neighbours = std::make_shared<Neighbours>();
        NFPaymentActivityReporting::setCurrent(neighbours);
        NFContactlessPaymentRecords::setCurrent(neighbours);
        load(registryWith({{kVisa, 0}, {kDomestic, 1}}), 0x10);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        manager = NFHardwareManager::init();
        manager->start();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients)
            if (c->connection) c->connection->invalidate();
        drain();
        clients.clear();
        manager->stop();
        drain();
        manager.reset();
        drain();
        NFPaymentActivityReporting::setCurrent(nullptr);
        NFContactlessPaymentRecords::setCurrent(nullptr);
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    // The registry's GET STATUS answer listing these applets with their activation states.
    static std::string registryWith(const std::vector<std::pair<const char*, uint8_t>>& applets) {
        Bytes inner;
        for (const auto& [aid, activation] : applets) {
            Bytes a = hex(aid);
            auto tag = kestros::nfc::NFTLV::TLVWithTagValue(0x4F, a).asData();
            inner.insert(inner.end(), tag.begin(), tag.end());
            Bytes state = {0x9F, 0x70, 0x02, 0x0F, activation};
            inner.insert(inner.end(), state.begin(), state.end());
        }
        return kestros::nfc::hexFromBytes(kestros::nfc::NFTLV::TLVWithTagValue(0x61, inner).asData()) + "9000";
    }
    // A secure element whose registry lists, selects and answers the authorization commands.
    void load(const std::string& listing, uint32_t sequenceCounter, const char* authorizeAnswer = "9000",
              const char* setStatusAnswer = "9000") {
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        scenario->secureElement.osMode = 2;
        scenario->secureElement.migrationState = 1;
        scenario->secureElement.sequenceCounter = sequenceCounter;
        auto rule = [](const char* request, std::string answer, bool prefix = true) {
            kestros::nfc::SeRule r;
            r.request = hex(request);
            r.prefix = prefix;
            r.responses = {hex(answer)};
            return r;
        };
        std::vector<kestros::nfc::SeRule> rules = {
            rule("80F24000", listing),
            rule("80F001", setStatusAnswer),
            rule("80F80000", "A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6B79000"),
            rule("80F40181", "9000"),
            rule("80F401", authorizeAnswer),
            rule("80F402", authorizeAnswer),
        };
        scenario->rules.insert(scenario->rules.begin(), rules.begin(), rules.end());
        DriverSimulator::shared().load(*scenario);
    }

    Client& connect() {
        auto identity = q::testing::selfIdentity();
        identity.pid = 6100 + int(clients.size());
        identity.startTime = 77;
        identity.program = "wallet";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        q::testing::setNextClientIdentity(identity);
        auto client = std::make_unique<Client>();
        client->pid = identity.pid;
        client->connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        client->connection->setRemoteObjectInterface(I::interface());
        client->connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        client->connection->setExportedObject<NFHardwareManagerCallbacks>(client->callbacks);
        client->connection->resume();
        Client* raw = client.get();
        clients.push_back(std::move(client));
        drain();
        raw->proxy().call<&I::secureElements>([](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>) {});
        drain();
        return *raw;
    }
    std::optional<uint64_t> queuePayment(Client& client, uint64_t callback) {
        std::optional<uint64_t> session;
        NFErrorOrNone error;
        client.proxy().call<&I::queueContactlessPaymentSession>(
            callback, [&](std::optional<uint64_t> s, bool, NFErrorOrNone e) { session = s, error = e; });
        drain();
        EXPECT_FALSE(error) << error->description();
        return session;
    }
    std::shared_ptr<NFContactlessPaymentSession> current() {
        return std::dynamic_pointer_cast<NFContactlessPaymentSession>(manager->currentSession());
    }
    AppletsAnswer applets(Client& client, uint64_t session) {
        AppletsAnswer a;
        client.proxy().call<&I::getPaymentApplets>(
            session, [&](std::optional<std::vector<std::shared_ptr<NFApplet>>> list, std::shared_ptr<NFApplet> active,
                         std::shared_ptr<NFApplet> byDefault, NFErrorOrNone error) {
                a = AppletsAnswer{std::move(list), std::move(active), std::move(byDefault), std::move(error), true};
            });
        drain();
        EXPECT_TRUE(a.answered);
        return a;
    }
    std::shared_ptr<NFApplet> listed(Client& client, uint64_t session, const char* aid) {
        auto a = applets(client, session);
        if (!a.applets) return nullptr;
        for (const auto& applet : *a.applets)
            if (applet->identifier() == aid) return applet;
        return nullptr;
    }
    AppletsAnswer setActive(Client& client, uint64_t session, std::shared_ptr<NFApplet> applet, bool makeDefault,
                            std::optional<Bytes> authorization) {
        AppletsAnswer a;
        client.proxy().call<&I::setActivePaymentApplet>(
            session, std::move(applet), makeDefault, std::move(authorization),
            [&](std::shared_ptr<NFApplet> active, std::shared_ptr<NFApplet> byDefault, NFErrorOrNone error) {
                a = AppletsAnswer{std::nullopt, std::move(active), std::move(byDefault), std::move(error), true};
            });
        drain();
        EXPECT_TRUE(a.answered);
        return a;
    }
    template <auto M, class... A>
    NFErrorOrNone errorOf(Client& client, A... arguments) {
        NFErrorOrNone error;
        bool answered = false;
        client.proxy().call<M>(arguments..., [&](NFErrorOrNone e) { error = e, answered = true; });
        drain();
        EXPECT_TRUE(answered);
        return error;
    }
    void endSession(Client& client, uint64_t session) {
        client.proxy().call<&I::endSession>(session, [] {});
        drain();
    }
    // The controller's events as its driver reports them.
    void driverEvent(uint32_t slot) {
        kestros::nfc::DriverEvent e;
        e.slot = slot;
        ASSERT_TRUE(DriverSimulator::shared().inject(e));
        DriverSimulator::shared().waitUntilDelivered();
        drain();
    }
    bool routingIs(int32_t embedded, int32_t uicc, int32_t host) {
        auto t = manager->routingTable();
        return t.embedded == embedded && t.uicc == uicc && t.host == host;
    }
    static Lines trace() { return DriverSimulator::shared().trace(); }
    static Lines traceSince(size_t before) {
        Lines all = trace();
        return Lines(all.begin() + long(std::min(before, all.size())), all.end());
    }
    // The index of the first trace line from `from` on that contains the text; -1 when none.
    static long find(const Lines& lines, const std::string& text, long from = 0) {
        for (long i = from; i < long(lines.size()); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return -1;
    }
    static size_t count(const Lines& lines, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    }
    int64_t uptime() { return clock().uptimeNanoseconds(); }
    size_t linesEndingWith(const std::string& text) {
        size_t n = 0;
        for (const auto& line : logs().lines())
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) ++n;
        return n;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::vector<std::unique_ptr<Client>> clients;
    std::shared_ptr<Neighbours> neighbours;
    testing::ScopedUserAuthenticationClient qvt;
};

constexpr const char* kWired = "se=1 uicc=0 host=0";
constexpr const char* kDeauthorize = "transceive 80F40181";

TEST_F(NFContactlessPaymentSessionTest, APaymentRunsFromArmingThroughTheTransactionToTheNextSession) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    EXPECT_EQ(wallet.callbacks->heard, (Lines{"start 7"}));
    EXPECT_EQ(neighbours->steps, (Lines{"activity start"}));

    auto listing = applets(wallet, *session);
    ASSERT_TRUE(listing.applets);
    EXPECT_EQ(listing.applets->size(), 2u);
    EXPECT_EQ(idOf(listing.active), kDomestic);
    EXPECT_FALSE(listing.error);

    auto chosen = setActive(wallet, *session, listed(wallet, *session, kVisa), true, hex("CAFE01"));
    EXPECT_FALSE(chosen.error) << chosen.error->description();
    EXPECT_EQ(idOf(chosen.active), kVisa);
    EXPECT_EQ(idOf(chosen.byDefault), kVisa);
    EXPECT_EQ(kestros::prefs::UserDefaults::standard().stringForKey(kNFDefaultAppletIdPreferenceKey), kVisa);
    EXPECT_TRUE(routingIs(2, 0, 2)) << "card emulation";
    EXPECT_TRUE(current()->readyForPayment());
    ASSERT_EQ(qvt->authorizeCalls.size(), 1u);
    EXPECT_EQ(kestros::nfc::hexFromBytes(qvt->authorizeCalls[0].handle), "CAFE01");
    EXPECT_GE(find(trace(), "transceive 80F402"), 0) << "armed with local validation";
    EXPECT_TRUE(DriverSimulator::shared().alwaysOn());

    ASSERT_TRUE(DriverSimulator::shared().fieldChanged(true));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    manager->handleSelectEvent(kVisa);
    manager->handleTransactionStartEvent(std::make_shared<NFContactlessPaymentStartEvent>());
    drain();
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionStarted);
    driverEvent(kestros::nfc::kNFCallbackRAPDUSent);
    driverEvent(kestros::nfc::kNFCallbackEndOfOperation);

    const size_t before = trace().size();
    const int64_t startedAt = uptime();
    manager->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
    drain();
    EXPECT_EQ(wallet.callbacks->heard, (Lines{"start 7", "field 7 1", "select 7 A0000000041010", "txstart 7", "txend 7"}));
    Lines after = traceSince(before);
    const long wired = find(after, kWired);
    ASSERT_GE(wired, 0) << "back to wired mode";
    EXPECT_GT(find(after, kDeauthorize), wired) << "disarmed only once in wired mode";
    EXPECT_GE(uptime() - startedAt, int64_t(200'000'000)) << "the terminal gets its settle time";
    EXPECT_TRUE(routingIs(1, 0, 0));
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
    EXPECT_FALSE(current()->readyForPayment());
    EXPECT_FALSE(DriverSimulator::shared().alwaysOn());

    // The next client's session starts once this one ends.
    Client& next = connect();
    auto second = queuePayment(next, 8);
    ASSERT_TRUE(second);
    EXPECT_TRUE(next.callbacks->heard.empty());
    endSession(wallet, *session);
    ASSERT_FALSE(next.callbacks->heard.empty());
    EXPECT_EQ(next.callbacks->heard.front(), "start 8") << "then the field still there";
    EXPECT_EQ(manager->currentSession()->identifier(), *second);
    EXPECT_EQ(neighbours->steps, (Lines{"activity start", "activity end", "activity start"}));
}

TEST_F(NFContactlessPaymentSessionTest, ArmingAsksForLocalValidationByTheActiveAppletsScheme) {
    struct Case {
        const char* aid;
        uint32_t counter;
        int32_t type;
    } cases[] = {
        {kDomestic, 5000, 1},       // never local
        {kCounterScheme, 1421, 1},  // local only from 1422 on
        {kCounterScheme, 1422, 2},
        {kVisa, 0, 2},  // any other scheme
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.aid) + " " + std::to_string(c.counter));
        for (auto& cl : clients) cl->connection->invalidate();
        drain();
        manager->stop();
        drain();
        load(registryWith({{c.aid, 1}}), c.counter);
        manager = NFHardwareManager::init();
        manager->start();
        drain();
        qvt->authorizeCalls.clear();
        Client& wallet = connect();
        auto session = queuePayment(wallet, 1);
        ASSERT_TRUE(session);
        EXPECT_FALSE(errorOf<&I::startCardEmulationWithAuthorization>(wallet, *session, std::optional<Bytes>(hex("01"))));
        ASSERT_EQ(qvt->authorizeCalls.size(), 1u);
        EXPECT_EQ(qvt->authorizeCalls[0].type, c.type);
        EXPECT_TRUE(routingIs(2, 0, 2));
    }
}

TEST_F(NFContactlessPaymentSessionTest, RefusedArmingLeavesTheChosenAppletActiveInWiredMode) {
    manager->stop();
    drain();
    load(registryWith({{kVisa, 0}, {kDomestic, 1}}), 0x10, "6982");
    manager = NFHardwareManager::init();
    manager->start();
    drain();
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    logs().clear();
    auto answer = setActive(wallet, *session, listed(wallet, *session, kVisa), false, hex("CAFE01"));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), kNFResultCommandError);
    EXPECT_EQ(idOf(answer.active), kVisa);
    EXPECT_TRUE(routingIs(1, 0, 0));
    EXPECT_FALSE(current()->readyForPayment());
    EXPECT_EQ(linesEndingWith("Failed to authorize"), 2u) << "the arming and the operation each say so";
    EXPECT_EQ(count(trace(), "configuration fieldDetect=0 se=2"), 0u) << "emulation never went on";

    // The other start says it once only.
    logs().clear();
    auto error = errorOf<&I::startCardEmulationWithAuthorization>(wallet, *session, std::optional<Bytes>(hex("01")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kNFResultCommandError);
    EXPECT_EQ(linesEndingWith("Failed to authorize"), 1u);
}

TEST_F(NFContactlessPaymentSessionTest, RefusedEmulationDisarmsFirstAndAnswersStackError) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    struct Case {
        const char* name;
        bool viaSetActive;
    } cases[] = {{"set active", true}, {"start emulation", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSimulator::shared().refuseNextConfigurations(1);
        const size_t before = trace().size();
        NFErrorOrNone error;
        if (c.viaSetActive)
            error = setActive(wallet, *session, listed(wallet, *session, kVisa), false, hex("CAFE01")).error;
        else
            error = errorOf<&I::startCardEmulationWithAuthorization>(wallet, *session, std::optional<Bytes>(hex("01")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kNFResultStackError);
        Lines after = traceSince(before);
        EXPECT_GE(find(after, kDeauthorize), 0) << "the authorization is withdrawn";
        EXPECT_TRUE(logs().contains("Failed to start card emulation"));
        EXPECT_FALSE(current()->readyForPayment());
        EXPECT_TRUE(routingIs(1, 0, 0));
    }
}

TEST_F(NFContactlessPaymentSessionTest, AppletsAreReadOnceAndChoosingTheActiveOneOrNoneChangesOnlyWhatItMust) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    const size_t listings = count(trace(), "transceive 80F24000");
    const size_t configurations = DriverSimulator::shared().configurations().size();
    auto again = applets(wallet, *session);
    ASSERT_TRUE(again.applets);
    EXPECT_EQ(count(trace(), "transceive 80F24000"), listings) << "served from memory";
    EXPECT_EQ(DriverSimulator::shared().configurations().size(), configurations) << "no routing change";

    // The active applet again, without authorization: nothing selected, wired mode, no error.
    const size_t selects = count(trace(), "transceive 80F001");
    auto same = setActive(wallet, *session, again.active, false, std::nullopt);
    EXPECT_FALSE(same.error);
    EXPECT_EQ(idOf(same.active), kDomestic);
    EXPECT_EQ(count(trace(), "transceive 80F001"), selects);
    EXPECT_TRUE(routingIs(1, 0, 0));

    // A default, then none at all made the default: deselected and forgotten.
    setActive(wallet, *session, again.active, true, std::nullopt);
    ASSERT_TRUE(kestros::prefs::UserDefaults::standard().stringForKey(kNFDefaultAppletIdPreferenceKey));
    const size_t deselects = count(trace(), "transceive 80F00100");
    auto none = setActive(wallet, *session, nullptr, true, std::nullopt);
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(none.active);
    EXPECT_FALSE(none.byDefault);
    EXPECT_EQ(count(trace(), "transceive 80F00100"), deselects + 1) << "the active applet is made non-selectable";
    EXPECT_FALSE(kestros::prefs::UserDefaults::standard().stringForKey(kNFDefaultAppletIdPreferenceKey));
}

TEST_F(NFContactlessPaymentSessionTest, ARefusedSelectionOrDeselectionKeepsTheActiveAppletAndSaysWhy) {
    manager->stop();
    drain();
    load(registryWith({{kVisa, 0}, {kDomestic, 1}}), 0x10, "9000", "6A80");
    manager = NFHardwareManager::init();
    manager->start();
    drain();
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    struct Case {
        const char* name;
        const char* requested;  // none: no applet
        const char* line;
    } cases[] = {{"select", kVisa, "Activation failed: "}, {"deselect", nullptr, "Deactivation failed: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto applet = c.requested ? listed(wallet, *session, c.requested) : nullptr;
        auto answer = setActive(wallet, *session, applet, true, hex("CAFE01"));
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(idOf(answer.active), kDomestic);
        EXPECT_TRUE(logs().contains(c.line));
        EXPECT_TRUE(qvt->authorizeCalls.empty()) << "not armed";
        EXPECT_TRUE(routingIs(1, 0, 0));
        EXPECT_FALSE(kestros::prefs::UserDefaults::standard().stringForKey(kNFDefaultAppletIdPreferenceKey));
    }
}

TEST_F(NFContactlessPaymentSessionTest, TheDefaultAppletIsActivatedAtTheNextSessionsStart) {
    kestros::prefs::UserDefaults::standard().setObject(Value(kVisa), kNFDefaultAppletIdPreferenceKey);
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    auto a = applets(wallet, *session);
    EXPECT_EQ(idOf(a.byDefault), kVisa);
    EXPECT_EQ(idOf(a.active), kVisa);
    EXPECT_TRUE(routingIs(1, 0, 0));
}

TEST_F(NFContactlessPaymentSessionTest, AFailedListingStillStartsTheSessionAndIsReportedAtTheNextListing) {
    manager->stop();
    drain();
    load("6A88", 0x10);
    manager = NFHardwareManager::init();
    manager->start();
    drain();
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    EXPECT_EQ(wallet.callbacks->heard, (Lines{"start 7"}));
    const size_t listings = count(trace(), "transceive 80F24000");
    auto a = applets(wallet, *session);
    EXPECT_TRUE(a.error);
    EXPECT_FALSE(a.applets);
    EXPECT_GT(count(trace(), "transceive 80F24000"), listings) << "tried again";
    EXPECT_TRUE(routingIs(1, 0, 0));
}

TEST_F(NFContactlessPaymentSessionTest, AFieldLostMidTransactionSendsASubstituteEndAndSwitchesEmulationOffFirst) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    ASSERT_FALSE(setActive(wallet, *session, listed(wallet, *session, kVisa), false, hex("CAFE01")).error);
    neighbours->startApplet = kVisa;
    // The secure element reports its end early; its flag stays set for the wait below.
    driverEvent(kestros::nfc::kNFCallbackEndOfOperation);
    manager->handleTransactionStartEvent(std::make_shared<NFContactlessPaymentStartEvent>());
    drain();
    manager->handleFieldReset();
    drain();
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionFieldLost);

    const size_t before = trace().size();
    const int64_t startedAt = uptime();
    manager->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
    drain();
    ASSERT_EQ(neighbours->substitutes.size(), 1u);
    const Value& d = neighbours->substitutes[0];
    EXPECT_EQ(d.getUInt("command"), 0u);
    EXPECT_EQ(d.getUInt("status"), 0u);
    EXPECT_EQ(d.getUInt("informative"), 0u);
    EXPECT_EQ(d.getUInt("result"), 0xF000u);
    ASSERT_TRUE(d.get("didError"));
    EXPECT_TRUE(d.get("didError")->boolValue());
    EXPECT_EQ(d.get("appletIdentifier") ? d.get("appletIdentifier")->stringValue() : "", kVisa);
    EXPECT_TRUE(logs().contains("Field Lost before transaction ended: firing:"));
    EXPECT_EQ(wallet.callbacks->heard.back(), "txend 7");
    Lines after = traceSince(before);
    EXPECT_EQ(find(after, kWired), find(after, "configuration")) << "emulation off at once";
    EXPECT_GT(find(after, kDeauthorize), find(after, kWired));
    EXPECT_LT(uptime() - startedAt, int64_t(200'000'000)) << "no settle time after a field loss";
    EXPECT_TRUE(logs().contains("Field lost before End Of Transaction - disabling emulation"));
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
}

TEST_F(NFContactlessPaymentSessionTest, AFieldResetOutsideATransactionChangesNothingElse) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    manager->handleFieldReset();
    drain();
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
    EXPECT_FALSE(logs().contains("Field loss before end of transaction"));
}

TEST_F(NFContactlessPaymentSessionTest, TheControllersOtherEventsReachTheClientAndTheSecureElementsEndIsKept) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    wallet.callbacks->heard.clear();
    manager->handleTechnologyDetected(NFTechnologyEvent::initWithTechnology(NFTechnologyEvent::kTypeA, 0));
    manager->handleButtonActivationEvent(kVisa);
    manager->handleSecureElementEndOfOperation();
    drain();
    EXPECT_EQ(wallet.callbacks->heard, (Lines{"tech 7", std::string("button 7 ") + kVisa}));
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionSecureElementDone);
    // An end after the secure element's own end is a normal end: the response is waited for.
    manager->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
    drain();
    EXPECT_TRUE(neighbours->substitutes.empty());
    EXPECT_TRUE(logs().contains("Waiting for RAPDU Sent notification"));
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
}

TEST_F(NFContactlessPaymentSessionTest, ASessionWhoseStartFailsStillReportsTheActivityStop) {
    Client& wallet = connect();
    DriverSimulator::shared().refuseNextConfigurations(1);
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    EXPECT_FALSE(manager->currentSession()) << "the routing was refused";
    EXPECT_EQ(neighbours->steps, (Lines{"activity start", "activity end"}));
}

TEST_F(NFContactlessPaymentSessionTest, ATimerExpiryEndsInFieldDetectMode) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    ASSERT_FALSE(errorOf<&I::startCardEmulationWithAuthorization>(wallet, *session, std::optional<Bytes>()));
    EXPECT_TRUE(routingIs(2, 0, 2));
    EXPECT_TRUE(qvt->authorizeCalls.empty()) << "no authorization data, no arming";
    kestros::metrics::recorder().clear();
    manager->handleTimerExpiredEvent(kVisa);
    drain();
    EXPECT_EQ(wallet.callbacks->heard.back(), std::string("expired 7 ") + kVisa);
    EXPECT_TRUE(routingIs(0, 0, 0));
    bool transactionOver = false;
    for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog))
        transactionOver |= r.category == "47" && r.name == "Transaction" && r.payload.getInt("Status") == 0;
    EXPECT_TRUE(transactionOver) << "the power log hears the transaction is over";
}

TEST_F(NFContactlessPaymentSessionTest, ATransactionThatNeverEndsIsWaitedForBoundedlyThenLeftBehind) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    ASSERT_FALSE(setActive(wallet, *session, listed(wallet, *session, kVisa), false, hex("CAFE01")).error);
    manager->handleTransactionStartEvent(std::make_shared<NFContactlessPaymentStartEvent>());
    drain();
    const size_t before = trace().size();
    const int64_t startedAt = uptime();
    manager->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
    drain();
    const int64_t waited = uptime() - startedAt;
    EXPECT_GE(waited, int64_t(10'000'000'000)) << "5 s for the response, 5 s for the end";
    EXPECT_LT(waited, int64_t(11'000'000'000));
    EXPECT_TRUE(logs().contains("Timed out"));
    Lines after = traceSince(before);
    EXPECT_GT(find(after, kDeauthorize), find(after, kWired)) << "the mode change goes on";
    EXPECT_EQ(current()->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
}

TEST_F(NFContactlessPaymentSessionTest, EndingALiveSessionRestoresTheDefaultAndDisarmsHowEverItEnds) {
    enum How { ByClient, BySuspension, ByClose };
    struct Case {
        const char* name;
        How how;
    } cases[] = {{"the client ends it", ByClient}, {"the client is suspended", BySuspension}, {"the connection closes", ByClose}};
    namespace scene = kestros::scene;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::prefs::UserDefaults::standard().setObject(Value(kDomestic), kNFDefaultAppletIdPreferenceKey);
        auto& wallet = connect();
        scene::ProcessTable::setProcess({wallet.pid, "com.quillon.wallet", scene::kApplicationStateForegroundRunning});
        drain();
        auto session = queuePayment(wallet, 7);
        ASSERT_TRUE(session);
        ASSERT_FALSE(setActive(wallet, *session, listed(wallet, *session, kVisa), false, hex("CAFE01")).error);
        auto running = current();
        ASSERT_TRUE(running && running->readyForPayment());
        const size_t before = trace().size();
        neighbours->steps.clear();
        switch (c.how) {
            case ByClient: endSession(wallet, *session); break;
            case BySuspension:
                scene::ProcessTable::setState(wallet.pid, scene::kApplicationStateSuspended);
                drain();
                break;
            case ByClose:
                wallet.connection->invalidate();
                drain();
                break;
        }
        EXPECT_FALSE(manager->currentSession());
        Lines after = traceSince(before);
        EXPECT_GE(find(after, "transceive 80F00101"), 0) << "the default applet is selectable again";
        EXPECT_GE(find(after, kDeauthorize), 0) << "disarmed";
        EXPECT_FALSE(running->readyForPayment());
        EXPECT_EQ(neighbours->steps, (Lines{"activity end"}));
        EXPECT_FALSE(DriverSimulator::shared().alwaysOn());
    }
}

TEST_F(NFContactlessPaymentSessionTest, ASuspendedClientsPaymentSessionMakesWayForTheNextClients) {
    namespace scene = kestros::scene;
    Client& suspended = connect();
    Client& waiting = connect();
    scene::ProcessTable::setProcess({suspended.pid, "com.quillon.wallet", scene::kApplicationStateForegroundRunning});
    scene::ProcessTable::setProcess({waiting.pid, "com.quillon.passes", scene::kApplicationStateForegroundRunning});
    drain();
    auto first = queuePayment(suspended, 1);
    auto next = queuePayment(waiting, 2);
    ASSERT_TRUE(first && next);
    ASSERT_FALSE(setActive(suspended, *first, listed(suspended, *first, kVisa), false, hex("CAFE01")).error);
    scene::ProcessTable::setState(suspended.pid, scene::kApplicationStateSuspended);
    drain();
    ASSERT_TRUE(manager->currentSession());
    EXPECT_EQ(manager->currentSession()->identifier(), *next) << "the next client's session starts";
    ASSERT_FALSE(waiting.callbacks->heard.empty());
    EXPECT_EQ(waiting.callbacks->heard.front(), "start 2");
}

TEST_F(NFContactlessPaymentSessionTest, AWaitingSessionCannotTouchTheControllerUnderTheRunningOne) {
    Client& paying = connect();
    Client& waiting = connect();
    auto running = queuePayment(paying, 1);
    auto queued = queuePayment(waiting, 2);
    ASSERT_TRUE(running && queued);
    ASSERT_FALSE(errorOf<&I::startHostCardEmulation>(paying, *running));
    const size_t sent = trace().size();
    for (auto error : {errorOf<&I::stopCardEmulation>(waiting, *queued),
                       errorOf<&I::startCardEmulationWithAuthorization>(waiting, *queued, std::optional<Bytes>(hex("01"))),
                       setActive(waiting, *queued, nullptr, true, std::nullopt).error, applets(waiting, *queued).error}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kNFResultInvalidState);
    }
    EXPECT_TRUE(routingIs(2, 0, 2)) << "the running session keeps emulating";
    EXPECT_EQ(trace().size(), sent) << "nothing reached the controller";
}

TEST_F(NFContactlessPaymentSessionTest, ASessionEndedWhileQueuedReportsNoActivityStop) {
    Client& wallet = connect();
    auto first = queuePayment(wallet, 7);
    auto waiting = queuePayment(wallet, 8);
    ASSERT_TRUE(first && waiting);
    EXPECT_EQ(neighbours->steps, (Lines{"activity start"}));
    endSession(wallet, *waiting);
    EXPECT_EQ(neighbours->steps, (Lines{"activity start"})) << "no stop without its start";
    EXPECT_EQ(manager->currentSession()->identifier(), *first);
    endSession(wallet, *first);
    EXPECT_EQ(neighbours->steps, (Lines{"activity start", "activity end"}));
}

TEST_F(NFContactlessPaymentSessionTest, EndingAnEndedSessionOnlyHandsOver) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    auto running = current();
    endSession(wallet, *session);
    neighbours->steps.clear();
    const size_t before = trace().size();
    bool answered = false;
    running->endSession([&answered] { answered = true; });
    drain();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(logs().contains("Already ended"));
    EXPECT_TRUE(neighbours->steps.empty());
    EXPECT_EQ(trace().size(), before);
}

TEST_F(NFContactlessPaymentSessionTest, HostEmulationAndStopAnswerByTheRouting) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    EXPECT_FALSE(errorOf<&I::startHostCardEmulation>(wallet, *session));
    EXPECT_TRUE(routingIs(2, 0, 2));
    EXPECT_FALSE(errorOf<&I::stopCardEmulation>(wallet, *session));
    EXPECT_TRUE(routingIs(1, 0, 0));
    DriverSimulator::shared().refuseNextConfigurations(1);
    auto refused = errorOf<&I::startHostCardEmulation>(wallet, *session);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), kNFResultUnknownError);
    // Another client cannot reach this session.
    Client& other = connect();
    auto foreign = errorOf<&I::stopCardEmulation>(other, *session);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->code(), kNFResultInvalidState);
}

TEST_F(NFContactlessPaymentSessionTest, ArmingAndDisarmingAreInThePowerLog) {
    Client& wallet = connect();
    auto session = queuePayment(wallet, 7);
    ASSERT_TRUE(session);
    kestros::metrics::recorder().clear();
    ASSERT_FALSE(setActive(wallet, *session, listed(wallet, *session, kVisa), false, hex("CAFE01")).error);
    manager->handleTransactionStartEvent(std::make_shared<NFContactlessPaymentStartEvent>());
    driverEvent(kestros::nfc::kNFCallbackRAPDUSent);
    driverEvent(kestros::nfc::kNFCallbackEndOfOperation);
    manager->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
    drain();
    Lines events;
    for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog)) {
        if (r.category != "47" || r.name == "Field") continue;
        const char* key = r.name == "Card" ? "AuthorizedStatus" : "Status";
        events.push_back(r.name + " " + std::to_string(r.payload.getInt(key).value_or(-1)));
    }
    EXPECT_EQ(events, (Lines{"Card 1", "Transaction 1", "Transaction 0", "Card 0"}));
}

// The session alone, on a scripted secure element and a routing that may refuse.
class NFContactlessPaymentSessionAloneTest : public kestros::testing::DeviceTest {
protected:
    class Handle final : public testing::NFScriptedSecureElementHandle {
    public:
        bool setAlwaysOn(bool on) override {
            alwaysOnCalls.push_back(on);
            return acceptsAlwaysOn;
        }
        bool hasSentRAPDU() const override { return sentRAPDU; }
        bool acceptsAlwaysOn = true;
        bool sentRAPDU = false;
        std::vector<bool> alwaysOnCalls;
    };
    void SetUp() override {
        DeviceTest::SetUp();
        handle = std::make_shared<Handle>();
        handle->setInfo(testing::makeInfo({}));
        auto secureElement = NFSecureElement::initWithApplets(NFAppletList{});
        secureElement->setWrapper(NFSecureElementWrapper::initWithHandle(handle));
        session = std::make_shared<NFContactlessPaymentSession>(
            std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 0),
            kestros::dispatch::Queue::createSerial("payment.alone"), [this](uint32_t mode) {
                modes.push_back(mode);
                return mode != NFContactlessPaymentSession::kWiredMode || wiredAccepted;
            });
        session->setSecureElement(secureElement);
    }
    void TearDown() override {
        session.reset();
        handle.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<Handle> handle;
    std::shared_ptr<NFContactlessPaymentSession> session;
    std::vector<uint32_t> modes;
    bool wiredAccepted = true;
    testing::ScopedUserAuthenticationClient qvt;
};

TEST_F(NFContactlessPaymentSessionAloneTest, DisarmingGoesOnPastEachFailure) {
    struct Case {
        const char* name;
        bool wired;
        const char* select;  // the registry's answer to its selection
        bool alwaysOn;
        std::vector<const char*> lines;
        bool disarmSent;
    } cases[] = {
        {"wired mode refused", false, "9000", true, {"Failed to set mode to wired"}, false},
        {"registry not selectable", true, "6A82", true, {"Failed to deauth"}, false},
        {"always-on flag kept", true, "9000", false, {"Failed to unset auth flag"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        handle->clearSent();
        handle->alwaysOnCalls.clear();
        wiredAccepted = c.wired;
        handle->acceptsAlwaysOn = c.alwaysOn;
        handle->on("00A4040009A00000015143525300 00", {c.select});
        handle->on("80F4018100", {"9000"});
        session->handleTransactionStartEvent(std::make_shared<NFContactlessPaymentStartEvent>());
        session->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
        for (const char* line : c.lines) EXPECT_TRUE(logs().contains(line)) << line;
        EXPECT_EQ(handle->countSentWithPrefix("80F40181"), c.disarmSent ? 1u : 0u);
        EXPECT_EQ(handle->alwaysOnCalls, std::vector<bool>{false}) << "the flag is cleared in every case";
        EXPECT_EQ(session->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
    }
}

TEST_F(NFContactlessPaymentSessionAloneTest, EmulationGoesOffEarlyOnlyOnceTheResponseIsReportedSent) {
    struct Case {
        const char* name;
        bool sent;
        std::vector<uint32_t> modes;
        int64_t waitedAtLeastMs, waitedBelowMs;
    } cases[] = {
        // Wired at once after the settle time, then again for the disarm and the default mode.
        {"response sent", true, {1, 1, 1}, 200, 210},
        // The whole response wait runs out and nothing is switched early.
        {"response never reported sent", false, {1, 1}, 5000, 5100},
    };
    handle->on("00A4040009A00000015143525300 00", {"9000"});
    handle->on("80F4018100", {"9000"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle->sentRAPDU = c.sent;
        session->handleTransactionStartEvent(std::make_shared<NFContactlessPaymentStartEvent>());
        modes.clear();
        const int64_t startedAt = clock().uptimeNanoseconds();
        session->handleTransactionEndEvent(std::make_shared<NFContactlessPaymentEndEvent>());
        const int64_t waitedMs = (clock().uptimeNanoseconds() - startedAt) / 1'000'000;
        EXPECT_EQ(modes, c.modes);
        EXPECT_GE(waitedMs, c.waitedAtLeastMs);
        EXPECT_LT(waitedMs, c.waitedBelowMs);
        EXPECT_TRUE(logs().contains("transaction has completed"));
        EXPECT_EQ(session->transactionState(), NFContactlessPaymentSession::kTransactionIdle);
    }
}

TEST_F(NFContactlessPaymentSessionAloneTest, ArmingGoesOnWhenTheAlwaysOnFlagIsRefused) {
    handle->acceptsAlwaysOn = false;
    handle->on("00A4040009A00000015143525300 00", {"9000"});
    handle->onPrefix("80F80000", {"A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6B79000"});
    handle->onPrefix("80F4", {"9000"});
    std::optional<NFErrorOrNone> answer;
    session->startCardEmulationWithAuthorization(hex("CAFE01"), [&](NFErrorOrNone e) { answer = e; });
    drain();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(logs().contains("Failed to set auth flag"));
    EXPECT_EQ(modes, (std::vector<uint32_t>{1, 5}));
    // Wired mode refused: not armed, back to the default mode, the operation refused.
    wiredAccepted = false;
    qvt->authorizeCalls.clear();
    answer.reset();
    session->startCardEmulationWithAuthorization(hex("CAFE01"), [&](NFErrorOrNone e) { answer = e; });
    drain();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->code(), kNFResultCommandError);
    EXPECT_TRUE(logs().contains("Failed to set mode to wired"));
    EXPECT_TRUE(qvt->authorizeCalls.empty());
}

// A session may still be ending on the work queue, reporting its activity's stop, while the
// process exits: the neighbours it asks for must outlive the exit's destructors. Those here end
// the process with a failure when they are destroyed.
TEST(NFContactlessPaymentSessionNeighboursTest, OutliveTheProcessExit) {
    struct Doomed final : NFPaymentActivityReporting, NFContactlessPaymentRecords {
        ~Doomed() override { std::_Exit(3); }
        bool willStartPaymentActivity() override { return true; }
        bool didEndPaymentActivity() override { return true; }
        std::shared_ptr<NFContactlessPaymentEndEvent> endEventWithDictionary(const Value&) override { return nullptr; }
        std::optional<std::string> appletIdentifierOf(const NFContactlessPaymentStartEvent&) override {
            return std::nullopt;
        }
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool records : {false, true}) {
        EXPECT_EXIT(
            {
                auto doomed = std::make_shared<Doomed>();
                if (records)
                    NFContactlessPaymentRecords::setCurrent(doomed);
                else
                    NFPaymentActivityReporting::setCurrent(doomed);
                doomed.reset();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << (records ? "the transaction records" : "the activity reporter");
    }
}

}  // namespace
}  // namespace tapnard
