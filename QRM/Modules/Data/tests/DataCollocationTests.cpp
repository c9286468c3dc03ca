/*
 * Drives a data collocation, the object through which several data contexts share one PDP index
 * and its interface, and checks the timers beside it. Tests register fake contexts, bring a family
 * online or offline, post state changes or report errors, and then compare the recorded calls,
 * posted notifications, log lines and submitted metrics. The fixture supplies the serial queue and
 * the event subscriptions, and advance() moves time on so that throttle, inactivity and plain
 * timers fire. The contexts are locals of each test, so a test that registers them also
 * unregisters them before it returns.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/ExpectAssertion.h"

// The host PDP managers (their header's address types clash with the packet-data events').
void ensurePDPManagers();

namespace {

using namespace std::chrono_literals;

// A context whose answers are plain fields that a test can change between calls, and whose
// received orders are appended to calls as text. The online flags fActivatedV4 and fActivatedV6
// are inherited; a successful bringOnline sets the one for its family, and some tests set them
// directly to skip that step.
struct FakeContext : DataCollocationObserver {
    std::string name;
    // All fakes start with the same two addresses, so a take-over between two untouched fakes is a
    // same-address one. A test has to change v4 or v6 to provoke a conflict.
    std::string v4 = "10.0.0.2";
    std::string v6 = "2001:db8::2";
    DataContextState state = kDataContextStateIdle;
    uint32_t mask = 1;
    bool asserted = false;
    std::vector<std::string> calls;

    explicit FakeContext(std::string n) : name(std::move(n)) {}
    std::string getName() const override { return name; }
    DataContextType getDataContextType() const override { return type; }
    // The family argument is ignored, so one assignment to state changes the answer for IPv4 and
    // IPv6 together.
    DataContextState getDataContextState(int32_t) const override { return state; }
    uint32_t getConnectionMask() const override { return mask; }
    DataProtocolFamily getActiveFamilies() const override {
        // IPv4 contributes 1 and IPv6 contributes 2, so a context online on both answers 3 and an
        // offline one answers 0.
        return static_cast<DataProtocolFamily>((fActivatedV4 ? 1 : 0) | (fActivatedV6 ? 2 : 0));
    }
    std::string getIPAddress(int32_t family) const override { return family == kDataProtocolFamilyIPv6 ? v6 : v4; }
    std::string dns1 = "10.0.0.53";
    DataContextType type = kDataContextTech;
    // Only server 1 can be varied. Changing dns1 on one fake is enough to make its DNS servers
    // differ from another's.
    std::string getDNS(int which) const override { return which == 1 ? dns1 : "10.0.0.53"; }
    bool isAsserted() const override { return asserted; }
    bool idleTeardown = true;
    bool isIdleTeardownAllowed() const override { return idleTeardown; }
    // Clears both online flags whatever family was handed over, so the fake that loses out is
    // fully offline afterwards. The text keeps only whether the take-over was a conflict.
    void handOverToOther(int32_t, bool conflict) override {
        calls.push_back(std::string("handOverToOther ") + (conflict ? "conflict" : "same"));
        fActivatedV4 = fActivatedV6 = false;
    }
    void handOverToOtherFailed(int32_t family) override { calls.push_back("handOverToOtherFailed " + std::to_string(family)); }
    std::string apn = "web";
    std::string getAPNName() const override { return apn; }
    // Records the reason as its number and reports success, but leaves the online flags set: a
    // fake that was told to deactivate still looks online to the collocation.
    bool deactivateDataContext(int32_t, DataContextDeactivateReason reason, const std::string&) override {
        calls.push_back("deactivate " + std::to_string(static_cast<int>(reason)));
        return true;
    }
    DataHandoverRecord record;
    DataHandoverRecord getHandoverRecord(int32_t) const override { return record; }
    bool switchOver = false;
    DataContextType preferred = kDataContextUnknown;
    int32_t activationCheck = 0;
    bool isSwitchOverSupported() const override { return switchOver; }
    DataContextType getPreferredDataContextType(DataContextType) const override { return preferred; }
    int32_t checkActivation() const override { return activationCheck; }
    void activateForHandOver(int32_t family, const std::string& reason, const std::string& requester) override {
        calls.push_back("activate " + std::to_string(family) + " " + reason + " " + requester);
    }
};

// The no-baseband kind with counters a test sets, and recorded interface calls.
struct CountingCollocation final : DataCollocationCommon {
    CountingCollocation(int32_t pdp, kestros::dispatch::QueuePtr parent) : DataCollocationCommon(pdp, "Test", std::move(parent)) {}
    // Empty means that this collocation has no statistics to offer. The idle check compares
    // successive readings, so a test that leaves the value unchanged simulates an interface
    // without traffic.
    std::optional<DataCollocationStatistics> counters;
    std::vector<std::string> calls;
    std::string getInterfaceName() const override { return "test0"; }
    // Reports success in each case, so bringOnline never sees a failing interface here. The
    // recorded number is the family, 1 for IPv4 and 2 for IPv6.
    bool goOnline(DataCollocationObserver* o, int32_t f, bool) override {
        calls.push_back("goOnline " + o->getName() + " " + std::to_string(f));
        return true;
    }
    void goOffline(int32_t f) override { calls.push_back("goOffline " + std::to_string(f)); }
    std::optional<DataCollocationStatistics> getStatistics() const override { return counters; }
    int32_t getisDataAttached() const override { return 1; }
    bool refreshIPv6() override {
        calls.push_back("refreshIPv6");
        return true;
    }
    bool refreshDNS(DataCollocationObserver* o, int32_t f) override {
        calls.push_back("refreshDNS " + o->getName() + " " + std::to_string(f));
        return true;
    }
};

// Collects the values of each posted QRM notification and each packet state event while a test
// runs, so tests can check both what was sent and how often.
class DataCollocationTest : public dctxtest::DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        queue_ = kestros::dispatch::Queue::createSerial("test.data");
        posted_ = event::data::notifyClientsOfQRMEvent.connect([this](const DataQRMEvent& e) { notifications_.push_back(e.values); });
        states_ = event::global::pdpContextStateChange.connect([this](int, packet::State s, int, bool, IPFamily) { stateEvents_.push_back(s); });
    }
    void TearDown() override {
        // The slots capture this and append to the fixture's vectors, so they are disconnected
        // before the base teardown and nothing raised during it is recorded.
        posted_.disconnect();
        states_.disconnect();
        DataContextsTest::TearDown();
        // The capabilities are shared by the whole process. They are put back only if
        // withPDPManagers() saved them, because otherwise savedCapabilities_ holds just a
        // default-constructed value.
        if (restoreCapabilities_) getProductCapabilities() = savedCapabilities_;
    }
    // Host PDP managers for two indexes, for the tests that watch the interface.
    void withPDPManagers() {
        // The copy must be taken before the count is changed. Call this at most once in a test,
        // since a second call would save the changed count as the one to restore.
        savedCapabilities_ = getProductCapabilities();
        restoreCapabilities_ = true;
        getProductCapabilities().fPdpContextCount = 2;
        ensurePDPManagers();
    }
    // Without a template argument this builds the no-baseband kind; tests that need counters or a
    // record of interface calls ask for CountingCollocation.
    template <class T = NoBBDataCollocation>
    std::shared_ptr<T> make(int32_t pdp) {
        return std::make_shared<T>(pdp, queue_);
    }

    kestros::dispatch::QueuePtr queue_;
    std::vector<std::vector<int32_t>> notifications_;
    std::vector<packet::State> stateEvents_;
    boost::signals2::connection posted_, states_;
    ProductCapabilities savedCapabilities_;
    bool restoreCapabilities_ = false;
};

TEST_F(DataCollocationTest, NoBasebandKindNamesItsInterfaceAfterTheTunnel) {
    // Filling for two indexes creates entries 0 and 1. Index 2, just past the end, and the
    // negative index -1 both give an empty pointer.
    fillDataCollocationRegistry(2, false, queue_);
    ASSERT_TRUE(getDataCollocation(1));
    EXPECT_EQ(getDataCollocation(0)->getName(), "Collocation_NoBB:0");
    EXPECT_EQ(getDataCollocation(1)->getInterfaceName(), "ipsec1");
    EXPECT_FALSE(getDataCollocation(2));
    EXPECT_FALSE(getDataCollocation(-1));
    // The default inactivity timeout depends on the index: 300 seconds for index 0 and 120 for
    // index 1. Later tests rely on both numbers.
    EXPECT_EQ(getDataCollocation(0)->getInactivityTimeoutSec(), 300u);
    EXPECT_EQ(getDataCollocation(1)->getInactivityTimeoutSec(), 120u);
}

TEST_F(DataCollocationTest, ASecondContextWithTheSameAddressTakesOverWithoutTheInterface) {
    auto c = make<CountingCollocation>(0);
    FakeContext a("A"), b("B");
    c->registerObserver(&a);
    c->registerObserver(&b);
    EXPECT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &a), kCollocationNoError);
    // The combined family is refused and leaves no trace: the call list checked below still holds
    // only A's first goOnline.
    EXPECT_EQ(c->bringOnline(kDataProtocolFamilyIPv4v6, &a), kCommandCannotBeActioned);
    EXPECT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &b), kCollocationNoError);
    EXPECT_EQ(c->calls, std::vector<std::string>{"goOnline A 1"});
    EXPECT_EQ(a.calls, std::vector<std::string>{"handOverToOther same"});
    EXPECT_TRUE(b.fActivatedV4);
    c->unregisterObserver(&a);
    c->unregisterObserver(&b);
}

TEST_F(DataCollocationTest, ADifferentAddressRebuildsTheInterfaceAndNeverStopsTheProcess) {
    auto c = make<CountingCollocation>(0);
    // In one array: the collocation walks its contexts in address order.
    FakeContext all[3] = {FakeContext("A"), FakeContext("B"), FakeContext("D")};
    FakeContext &a = all[0], &b = all[1], &d = all[2];
    for (auto* o : {&a, &b, &d}) c->registerObserver(o);
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &a), kCollocationNoError);
    b.v4 = "10.0.0.9";
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &b), kCollocationNoError);
    EXPECT_EQ(c->calls, (std::vector<std::string>{"goOnline A 1", "goOffline 1", "goOnline B 1"}));
    EXPECT_EQ(a.calls, std::vector<std::string>{"handOverToOther conflict"});
    // Two online contexts that disagree, then one that agrees with the second: a conflict, logged.
    a.fActivatedV4 = true;
    d.v4 = "10.0.0.9";
    EXPECT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &d), kCollocationNoError);
    EXPECT_TRUE(logged("treated as conflict"));
    for (auto* o : {&a, &b, &d}) c->unregisterObserver(o);
}

TEST_F(DataCollocationTest, TheInterfaceGoesDownWithTheLastContextOnTheFamily) {
    auto c = make<CountingCollocation>(1);
    FakeContext a("A"), b("B");
    c->registerObserver(&a);
    c->registerObserver(&b);
    a.fActivatedV6 = b.fActivatedV6 = true;
    // A goes offline successfully, but B is still online on IPv6, so the interface is left alone.
    EXPECT_TRUE(c->handleDataContextIPOffline(kDataProtocolFamilyIPv6, &a));
    EXPECT_TRUE(c->calls.empty());
    // A is no longer online on IPv6, so the repeated call returns false. Without that answer a
    // duplicate report could be mistaken for a real transition.
    EXPECT_FALSE(c->handleDataContextIPOffline(kDataProtocolFamilyIPv6, &a));
    EXPECT_TRUE(c->handleDataContextIPOffline(kDataProtocolFamilyIPv6, &b));
    // B was the last context on the family, so only its departure takes the interface down, and
    // only for family 2.
    EXPECT_EQ(c->calls, std::vector<std::string>{"goOffline 2"});
    c->unregisterObserver(&a);
    c->unregisterObserver(&b);
}

TEST_F(DataCollocationTest, ARepeatedStatusIsPostedOnceAndItsEventsFireEachTime) {
    auto c = make(0);
    FakeContext a("A");
    c->registerObserver(&a);
    a.state = kDataContextStateActive;
    a.fActivatedV4 = true;
    c->postPdpContextStateChangeNotification("test", false, false);
    c->postPdpContextStateChangeNotification("test", false, false);
    ASSERT_EQ(notifications_.size(), 1u);
    // Element 0 is the PDP index given to make(), and element 1 follows the state, here 2 for
    // active. The second post had the same ten values and was therefore not sent.
    EXPECT_EQ(notifications_[0], (std::vector<int32_t>{0, 2, 1, 7, 1, 1, 7, 1, 0, 54}));
    EXPECT_TRUE(logged("state cache hit -----"));
    // The packet state event does not go through the cache: two posts give two kActive events
    // although only one notification went out.
    EXPECT_EQ(stateEvents_, (std::vector<packet::State>{packet::kActive, packet::kActive}));
    // The last argument makes the post report the context as down although its state is still
    // active. Element 1 turns from 2 to 0, which misses the cache and sends a second notification.
    c->postPdpContextStateChangeNotification("off", false, true);
    ASSERT_EQ(notifications_.size(), 2u);
    EXPECT_EQ(notifications_[1][1], 0);
    EXPECT_EQ(stateEvents_.back(), packet::kInactive);
    a.state = kDataContextStateActivateFailedCleaning;
    c->postPdpContextStateChangeNotification("cleaning", false, false);
    EXPECT_EQ(notifications_.back()[1], 0);
    // Cleaning up after a failed activation reads 0 in the notification, just like inactive. The
    // packet state event is what tells the two apart.
    EXPECT_EQ(stateEvents_.back(), packet::kDeactivating);
    c->unregisterObserver(&a);
}

TEST_F(DataCollocationTest, ActivationErrorsNeedAConnectionMask) {
    auto c = make(1);
    FakeContext a("A");
    c->registerObserver(&a);
    EXPECT_TRUE(c->postPdpContextActivateError(kDataProtocolFamilyIPv4, 33, &a));
    ASSERT_EQ(notifications_.size(), 1u);
    // No baseband: the error payload says not attached, while the status record carries the
    // data service's no-baseband answer.
    EXPECT_EQ(notifications_[0], (std::vector<int32_t>{1, 0, 0, 33, 1, 55}));
    // With no connection bit set, no one is waiting for the activation, so the error is dropped:
    // the call returns false and the count stays at one.
    a.mask = 0;
    EXPECT_FALSE(c->postPdpContextActivateError(kDataProtocolFamilyIPv4, 33, &a));
    EXPECT_EQ(notifications_.size(), 1u);
    c->unregisterObserver(&a);
}

TEST_F(DataCollocationTest, ThrottlingStartsAtThreeErrorsAndGrowsEachTime) {
    auto c = make(0);
    int cleared = 0;
    // The signal may be raised for other reasons too, so only the text that marks the end of
    // throttling is counted.
    auto conn = event::data::recalculateConnectionAvailability.connect([&](bool, const char* why) {
        if (std::string(why) == "Throttling cleared") ++cleared;
    });
    // Two errors are one short of the limit, so nothing starts; the third starts the 30-second
    // timer.
    c->handleErrorThrottling(2, nullptr);
    EXPECT_FALSE(c->isThrottled());
    c->handleErrorThrottling(3, nullptr);
    EXPECT_TRUE(c->isThrottled());
    EXPECT_TRUE(logged("Throttling PDP context activation on context [0] after 3 activation errors. Next timer fire in 30 sec"));
    advance(30s);
    EXPECT_FALSE(c->isThrottled());
    EXPECT_EQ(cleared, 1);
    c->handleErrorThrottling(3, nullptr);
    // When a throttle simply runs out, the step reached is remembered, so the next one lasts 60
    // seconds instead of 30.
    EXPECT_TRUE(logged("Next timer fire in 60 sec"));
    // Passing true also resets the step. The next throttle is back at 30 seconds even though it is
    // reported with four errors.
    c->clearThrottling(true);
    c->handleErrorThrottling(4, nullptr);
    EXPECT_TRUE(logged("after 4 activation errors. Next timer fire in 30 sec"));
    // The slot refers to the local counter, and a plain connection object does not disconnect
    // itself when destroyed, so this must happen before the test returns.
    conn.disconnect();
}

TEST_F(DataCollocationTest, AThrottledIndexOffersNoInterfaceUntilTheThrottleEnds) {
    withPDPManagers();
    auto c = make(1);
    const std::string off = "setting interface availability, pdp: 1, source: kThrottling available: 0";
    const std::string on = "setting interface availability, pdp: 1, source: kThrottling available: 1";
    c->handleErrorThrottling(2, nullptr);
    EXPECT_EQ(loggedCount(off), 0u);
    c->handleErrorThrottling(3, nullptr);
    EXPECT_EQ(loggedCount(off), 1u);
    // A further error while throttled repeats the unavailability only.
    c->handleErrorThrottling(4, nullptr);
    EXPECT_EQ(loggedCount(off), 2u);
    EXPECT_EQ(loggedCount(on), 0u);
    advance(30s);
    EXPECT_EQ(loggedCount(on), 1u);
    c->handleErrorThrottling(3, nullptr);
    // Ending the throttle by hand makes the interface available just as the timer does: one line
    // from the 30-second expiry and one from here make two.
    c->clearThrottling(false);
    EXPECT_EQ(loggedCount(on), 2u);
}

TEST_F(DataCollocationTest, TheFirstInterfaceRanksDefaultOnlyWhileTheInternetUsesIt) {
    withPDPManagers();
    struct Case {
        int32_t pdp;
        uint32_t mask;
        const char* rank;  // nullptr: no rank change
    };
    // Only index 0 changes rank. It becomes the default when its context serves the Internet
    // connection and never the default when it serves only MMS; index 1 logs no rank at all,
    // whatever its mask.
    for (const Case& k : {Case{0, 1u << kDataConnectionInternet, "0: Setting interface to PrimaryRankDefault"},
                          Case{0, 1u << kDataConnectionMMS, "0: Setting interface to PrimaryRankNever"},
                          Case{1, 1u << kDataConnectionInternet, nullptr}}) {
        SCOPED_TRACE(k.pdp);
        // The counts are taken before each case because lines of earlier cases may still be in the
        // log. Only growth during this case says anything about it.
        const size_t before = loggedCount("Setting interface to");
        const size_t ranked = k.rank ? loggedCount(k.rank) : 0;
        auto c = make(k.pdp);
        FakeContext a("a");
        a.mask = k.mask;
        c->registerObserver(&a);
        EXPECT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &a), kCollocationNoError);
        if (k.rank) EXPECT_GT(loggedCount(k.rank), ranked);
        else EXPECT_EQ(loggedCount("Setting interface to"), before);
        c->unregisterObserver(&a);
    }
}

TEST_F(DataCollocationTest, ANetworkDisconnectHandsOverToAnIdleContextThatIsPreferred) {
    struct Case {
        const char* name;
        bool otherOnline;
        DataContextState otherState;
        bool switchOver;
        DataContextType preferred;
        int32_t check;
        DataContextType lostType;
        bool handedOver;
        // Read in two ways: for a hand-over it is the exact last call the other context received,
        // otherwise a line expected in the log. nullptr skips that check.
        const char* log;
    };
    // A hand-over needs the other context to be offline on the family and idle or activating, the
    // lost context to support switching and to prefer the other's type, and checkActivation() to
    // return 0. Each refusing row breaks one of these. The first row also returns false, because
    // the other context already carries the family and nothing has to be activated.
    const Case cases[] = {
        {"other already up", true, kDataContextStateActive, true, kDataContextBB, 0, kDataContextTech, false,
         "Have been handed over from wifi to bb on kDataProtocolFamilyIPv4 and up"},
        {"wifi lost", false, kDataContextStateIdle, true, kDataContextBB, 0, kDataContextTech, true,
         "activate 1 Hand over because of kKXIPSecNotifyIKEStatusConnected Telvane"},
        {"baseband lost", false, kDataContextStateActivating, true, kDataContextBB, 0, kDataContextBB, true,
         "activate 1 Hand over because of lost carrier Telvane"},
        {"no switch-over", false, kDataContextStateIdle, false, kDataContextBB, 0, kDataContextTech, false, nullptr},
        {"prefers another", false, kDataContextStateIdle, true, kDataContextTech, 0, kDataContextTech, false, nullptr},
        {"target busy", false, kDataContextStateActive, true, kDataContextBB, 0, kDataContextTech, false, nullptr},
        {"target refuses", false, kDataContextStateIdle, true, kDataContextBB, 17, kDataContextTech, false,
         "bb cannot be activated as error code"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make(1);
        FakeContext lost("wifi"), other("bb");
        lost.type = k.lostType;
        other.type = kDataContextBB;
        lost.switchOver = k.switchOver;
        lost.preferred = k.preferred;
        // Both possible reasons are filled in for each case, and the type of the lost context
        // picks one: a kDataContextTech context gives the status name for value 3, a
        // kDataContextBB context gives the text in slot 4.
        lost.record.values[0] = 3;  // connected
        lost.record.texts[4] = "lost carrier";
        other.state = k.otherState;
        other.activationCheck = k.check;
        c->registerObserver(&lost);
        c->registerObserver(&other);
        if (k.otherOnline) other.fActivatedV4 = true;
        EXPECT_EQ(c->handleDataContextNetworkDisconnect(kDataProtocolFamilyIPv4, &lost), k.handedOver);
        EXPECT_TRUE(logged("wifi disconnected by network on kDataProtocolFamilyIPv4"));
        // Searching backwards from position 0 matches only at the start of the string, so a
        // recorded "deactivate" call is not taken for an activation.
        const bool activated = !other.calls.empty() && other.calls.back().rfind("activate", 0) == 0;
        EXPECT_EQ(activated, k.handedOver);
        if (k.log) {
            if (k.handedOver) {
                ASSERT_FALSE(other.calls.empty());
                EXPECT_EQ(other.calls.back(), k.log);
            } else {
                EXPECT_TRUE(logged(k.log));
            }
        }
        c->unregisterObserver(&lost);
        c->unregisterObserver(&other);
    }
}

TEST_F(DataCollocationTest, HandOversActivationEndsAndDeactivationsAreSubmittedAsMetrics) {
    mtx::metrics::resetMTXMetricsForTests();
    mtx::metrics::initMTXMetrics(8);
    auto& recorder = kestros::metrics::recorder();
    recorder.clear();
    // Draining first lets queued submissions reach the recorder. Nothing clears the recorder later
    // in this test, so each count is a running total and not the growth since the last check.
    auto count = [&](uint32_t id) {
        drain();
        const auto all = recorder.submissions();
        return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.metricId == id; });
    };
    const uint32_t handover = 524441;
    auto c = make(1);
    FakeContext a("a"), b("b"), d("d");
    c->registerObserver(&a);
    c->registerObserver(&b);
    c->registerObserver(&d);
    // The first context up: an activation end, no hand-over.
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &a), kCollocationNoError);
    EXPECT_EQ(count(mtx::metrics::kMetricPdpContextActivationEnd), 1);
    EXPECT_EQ(count(handover), 0);
    // The same address on another context: a hand-over with the same-address flag.
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &b), kCollocationNoError);
    EXPECT_EQ(count(handover), 1);
    EXPECT_EQ(recorder.submissions().back().payload.get("sameAddress")->asInt64(), 1);
    // A new address: a hand-over with cause 506 and no further activation end.
    d.v4 = "10.0.0.9";
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &d), kCollocationNoError);
    EXPECT_EQ(count(handover), 2);
    EXPECT_EQ(recorder.submissions().back().payload.get("cause")->asInt64(), 506);
    // Still 1: only A's start from nothing ended an activation, while B and D took over from a
    // context that was already online.
    EXPECT_EQ(count(mtx::metrics::kMetricPdpContextActivationEnd), 1);
    EXPECT_TRUE(logged("submitPDPContextHandoverMetric_sync(): Reason: "));
    // A failed take-over while d stays online, and a failed activation.
    c->handleDataContextActivateFailed(kDataProtocolFamilyIPv4, &a);
    // A take-over that fails is submitted as a hand-over as well, which brings the total to three.
    EXPECT_EQ(count(handover), 3);
    // The reported error ends an activation too, so this total goes from 1 to 2.
    c->postPdpContextActivateError(kDataProtocolFamilyIPv4, 33, &a);
    EXPECT_EQ(count(mtx::metrics::kMetricPdpContextActivationEnd), 2);
    // Going down: a deactivation only when the context recorded something.
    ASSERT_TRUE(c->handleDataContextIPOffline(kDataProtocolFamilyIPv4, &d));
    EXPECT_EQ(count(mtx::metrics::kMetricPdpContextDeactivate), 0);
    // D went down above with an empty record and submitted nothing. With a text in slot 0, the
    // same trip up and down submits one deactivation.
    d.record.texts[0] = "network";
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &d), kCollocationNoError);
    ASSERT_TRUE(c->handleDataContextIPOffline(kDataProtocolFamilyIPv4, &d));
    EXPECT_EQ(count(mtx::metrics::kMetricPdpContextDeactivate), 1);
    c->unregisterObserver(&a);
    c->unregisterObserver(&b);
    c->unregisterObserver(&d);
    // The metrics state is global, so it is reset again to keep it from reaching the tests that
    // follow.
    mtx::metrics::resetMTXMetricsForTests();
}

TEST_F(DataCollocationTest, TheRadioDataModelHearsStatePostsReasonsAndTheEndOfModemAuthentication) {
    // Stands in for the shared data service and keeps each report as its text followed by the
    // connection mask, so one string comparison checks both.
    struct Model : DataServiceInterface {
        std::vector<std::string> reports;
        void handleCollocationReport(int32_t, uint32_t mask, int32_t, int32_t, const std::string& text) override {
            reports.push_back(text + " " + std::to_string(mask));
        }
    };
    auto model = std::make_shared<Model>();
    setSharedDataService(model);
    auto c = make(1);
    FakeContext a("a");
    a.mask = 1u << kDataConnectionWirelessModemAuthentication;
    c->registerObserver(&a);
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv4, &a), kCollocationNoError);
    // The 32 is the context's mask, 1 shifted left by 5. Bringing such a context online is what
    // reports the end of modem authentication.
    EXPECT_EQ(model->reports, (std::vector<std::string>{"ModemAuthentication done 32"}));
    model->reports.clear();
    c->postPdpContextStateChangeNotification("quiet", false, false);
    c->postPdpContextStateChangeNotification("told", true, false);
    // Both posts announce the status, although the state did not change between them. Only the
    // second passes true, so only its reason, "told", is reported as well. These reports carry
    // mask 0, not the context's own.
    EXPECT_EQ(model->reports, (std::vector<std::string>{"posing DataStatus 0", "posing DataStatus 0", "told 0"}));
    c->unregisterObserver(&a);
    // The service is shared by the whole process, so it is removed here; otherwise later tests
    // would go on reporting to this local model.
    setSharedDataService(nullptr);
}

TEST_F(DataCollocationTest, InactivityTimeoutsAreClampedAndTheLargestMeansNone) {
    auto c = make<CountingCollocation>(0);
    FakeContext a("A");
    c->registerObserver(&a);
    a.fActivatedV4 = true;
    c->counters = DataCollocationStatistics{5, 5};
    // 4294968 seconds are 4294968000 milliseconds, which is 704 more than 2 to the power of 32,
    // hence the 704 that a 32-bit wrap would give.
    c->setInactivityTimeout(4294968.0);  // past 32-bit milliseconds: must not become 704 ms
    c->dataCollocationAssertionUpdate(false, false);
    ASSERT_TRUE(c->hasInactivityTimer());
    advance(1s);
    EXPECT_TRUE(a.calls.empty());
    c->shutDownCollocation();
    // DBL_MAX stands for no timeout. The update then starts no timer, even though a context is
    // online and nothing is asserted.
    c->setInactivityTimeout(DBL_MAX);
    c->dataCollocationAssertionUpdate(false, false);
    EXPECT_FALSE(c->hasInactivityTimer());
    // Zero does not mean an immediate timeout: it brings back the default for the index, 300
    // seconds for index 0.
    c->setInactivityTimeout(0);
    EXPECT_EQ(c->getInactivityTimeoutSec(), 300u);
    c->unregisterObserver(&a);
}

TEST_F(DataCollocationTest, AnIdleContextIsTornDownOnlyWhereCountersExist) {
    auto counting = make<CountingCollocation>(1);
    auto nobb = make(1);
    FakeContext a("A"), b("B"), wifi("W");
    wifi.idleTeardown = false;  // kept up by assertion updates, not by an idle interface
    counting->registerObserver(&a);
    counting->registerObserver(&wifi);
    nobb->registerObserver(&b);
    a.fActivatedV4 = b.fActivatedV4 = true;
    counting->counters = DataCollocationStatistics{7, 9};
    // With a context online and nothing asserted, this update starts the inactivity timer, which
    // runs for 120 seconds on index 1.
    counting->dataCollocationAssertionUpdate(false, false);
    nobb->dataCollocationAssertionUpdate(false, false);
    advance(120s);  // the counters moved from the zero start
    EXPECT_TRUE(a.calls.empty());
    // The second expiry, at 240 seconds, reads 7 and 9 again. Two equal readings in a row mean no
    // traffic, so the contexts are deactivated.
    advance(120s);
    EXPECT_EQ(a.calls, std::vector<std::string>{"deactivate " + std::to_string(kDataContextDeactivatePDPIdle)});
    // Once the interface is judged idle, the order goes to each registered context, including W,
    // which is offline and answers false to isIdleTeardownAllowed().
    EXPECT_EQ(wifi.calls, a.calls);
    EXPECT_FALSE(counting->hasInactivityTimer());
    advance(600s);
    EXPECT_TRUE(b.calls.empty());  // no counters: never judged idle
    // The timer is not ended by a missing reading; after 840 seconds in all it is still there.
    // Only the assertion that follows removes it.
    EXPECT_TRUE(nobb->hasInactivityTimer());
    b.asserted = true;
    nobb->dataCollocationAssertionUpdate(false, false);
    EXPECT_FALSE(nobb->hasInactivityTimer());
    counting->unregisterObserver(&a);
    counting->unregisterObserver(&wifi);
    nobb->unregisterObserver(&b);
}

TEST_F(DataCollocationTest, AnUnregisteredContextIsAProgrammingError) {
    auto c = make(0);
    FakeContext a("A");
    // Registration is a precondition of both calls. Breaking it fails an assertion instead of
    // returning an error code, and the log names the context and the family.
    EXPECT_ASSERTION_FAILURE(c->bringOnline(kDataProtocolFamilyIPv4, &a), "We can not have unregistered observers");
    EXPECT_ASSERTION_FAILURE(c->handleDataContextIPOffline(kDataProtocolFamilyIPv4, &a), "We can not have unregistered observers");
    EXPECT_TRUE(logged("A is not registered with us kDataProtocolFamilyIPv4"));
}

}  // namespace

namespace {

TEST_F(DataCollocationTest, AFailedActivationLeavesTheOnlineContextsTold) {
    auto c = make(0);
    FakeContext a("A"), b("B"), idle("Idle");
    for (FakeContext* f : {&a, &b, &idle}) c->registerObserver(f);
    a.fActivatedV4 = true;
    // A is online on IPv4 only, yet it is told about B's failure on IPv6: being online on either
    // family is enough, and the number passed on is the family that failed.
    EXPECT_TRUE(c->handleDataContextActivateFailed(kDataProtocolFamilyIPv6, &b));
    EXPECT_EQ(a.calls, (std::vector<std::string>{"handOverToOtherFailed 2"}));
    EXPECT_TRUE(b.calls.empty() && idle.calls.empty()) << "neither the failed nor an offline context is told";
    EXPECT_TRUE(logged("B failed to activated on"));
    EXPECT_TRUE(logged("Handover failed from A to B on"));
    a.fActivatedV4 = false;
    // With no context online there is no one to tell, and the result turns to false.
    EXPECT_FALSE(c->handleDataContextActivateFailed(kDataProtocolFamilyIPv4, &b));
    for (FakeContext* f : {&a, &b, &idle}) c->unregisterObserver(f);
}

TEST_F(DataCollocationTest, TheStatusCacheSaysWhyItMissed) {
    auto c = make(0);
    FakeContext a("A");
    c->registerObserver(&a);
    c->postPdpContextStateChangeNotification("first", false, false);
    // The cache starts empty, so the ten values of the first post already differ from it in
    // length, and no element is compared.
    EXPECT_TRUE(logged("miss, count: 10 != 0(cached)"));
    a.state = kDataContextStateActive;
    c->postPdpContextStateChangeNotification("up", false, false);
    // Now the lengths agree, and the log names the first element that differs: element 1 went from
    // 0 for idle to 2 for active.
    EXPECT_TRUE(logged("miss, param[1]: 2 != 0(cached)"));
    c->postPdpContextStateChangeNotification("again", false, false);
    // The post named "again" has the values of "up" and hits the cache, so the count stays at two.
    EXPECT_EQ(notifications_.size(), 2u);
    c->zapDataStatusCache();
    c->postPdpContextStateChangeNotification("after zap", false, false);
    EXPECT_EQ(notifications_.size(), 3u) << "an emptied cache posts again";
    c->unregisterObserver(&a);
}

TEST_F(DataCollocationTest, StateChangesPerFamilyAndThrottlingAreSubmittedAsMetrics) {
    auto& recorder = kestros::metrics::recorder();
    recorder.clear();
    auto c = make(0);
    FakeContext a("A");
    c->registerObserver(&a);
    auto ids = [&] {
        drain();
        std::vector<uint32_t> out;
        for (const auto& r : recorder.submissions()) out.push_back(r.metricId);
        return out;
    };
    a.state = kDataContextStateActive;
    c->postPdpContextStateChangeNotification("up", false, false);
    // One metric is submitted for each family. The fake gives the same state for both, so a single
    // assignment changes IPv4 and IPv6 and yields two ids.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{524435, 524436}));
    ASSERT_FALSE(recorder.submissions().empty());
    const kestros::plist::Value payload = recorder.submissions()[0].payload;
    ASSERT_TRUE(payload.get("apn"));
    EXPECT_EQ(payload.get("apn")->stringValue(), "web");
    // The same states again submit nothing; the transitional skip still counts them.
    c->postPdpContextStateChangeNotification("same", false, false);
    EXPECT_EQ(ids().size(), 2u);
    recorder.clear();
    c->handleErrorThrottling(3, nullptr);
    c->handleErrorThrottling(4, nullptr);
    c->clearThrottling(false);
    c->clearThrottling(false);
    // The fourth error arrives while throttling already runs, and the second clear finds nothing
    // to end, so neither of them submits anything.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{524437, 524437})) << "one when throttling starts, one when it ends";
    c->unregisterObserver(&a);
}

TEST_F(DataCollocationTest, TheStateDumpEndsWithTheHostInterfacesOwn) {
    auto c = make(0);
    c->dumpState();
    EXPECT_FALSE(logged("fRankDefault: "));  // no host PDP manager yet
    withPDPManagers();
    c->dumpState();
    EXPECT_TRUE(logged("fRankDefault: false"));
}

TEST_F(DataCollocationTest, TheStateDumpShowsTimersAssertionsAndContexts) {
    auto c = make(0);
    FakeContext a("A");
    c->registerObserver(&a);
    c->setAssertions({"one", "two"});
    EXPECT_EQ(c->getAssertions(), (std::vector<std::string>{"one", "two"}));
    c->dumpState();
    EXPECT_TRUE(logged("Collocation_NoBB:0:"));
    // These are the starting values: the 300-second default of index 0, zeroed counters, and step
    // 0 of the throttle times, which is 30 seconds.
    EXPECT_TRUE(logged("\tfInactivityTimeoutSec=300, fStatistics(_in=0, _out=0)"));
    EXPECT_TRUE(logged("\tfThrottleTimerArrayIndex=0, throttleTimeoutSec=30"));
    EXPECT_TRUE(logged("\tfAsserted=0, fAssertionGone=0"));
    EXPECT_TRUE(logged("\tfInactivityTimer=NULL, fThrottleTimer=NULL"));
    EXPECT_TRUE(logged("\tfAssertions(one, two)"));
    EXPECT_TRUE(logged("\tfDataCollocationObservers(A)"));
    // An assertion that goes while the context is up is remembered, and said so.
    a.fActivatedV4 = true;
    a.asserted = true;
    // The first update sees the assertion held and the second sees it gone while A is online. That
    // pair sets the assertion-gone flag; A is put online first because the loss is remembered only
    // for a context that is up.
    c->dataCollocationAssertionUpdate(false, false);
    a.asserted = false;
    c->dataCollocationAssertionUpdate(false, false);
    EXPECT_TRUE(c->isAssertionGone());
    EXPECT_TRUE(logged("from true to false"));
    EXPECT_TRUE(logged("from false to true"));
    c->shutDownCollocation();
    c->unregisterObserver(&a);
}

TEST_F(DataCollocationTest, InterfaceInfoComesFromTheContextOnlineOnIPv4) {
    auto c = make(0);
    auto text = [](const kestros::qpc::qpc_object_t& d, const char* key) {
        const char* v = kestros::qpc::qpc_dictionary_get_string(d, key);
        // A missing key gives a null pointer, which must not be turned into a string directly. The
        // marker also keeps a missing entry distinct from the empty strings expected when no
        // context is registered.
        return std::string(v ? v : "(none)");
    };
    auto none = c->copyInterfaceInfo();
    EXPECT_EQ(text(none, "APN"), "");
    EXPECT_EQ(text(none, "IPv4"), "");
    FakeContext a("A"), b("B");
    a.apn = "first";
    b.apn = "online";
    b.v4 = "10.9.9.9";
    c->registerObserver(&a);
    c->registerObserver(&b);
    // The contexts are kept in address order, and where two locals lie on the stack is not fixed,
    // so the test works out which one comes first instead of assuming it is A.
    FakeContext* firstInSet = std::min(&a, &b);
    EXPECT_EQ(text(c->copyInterfaceInfo(), "APN"), firstInSet->apn) << "nobody online: the first context";
    b.fActivatedV4 = true;
    auto info = c->copyInterfaceInfo();
    EXPECT_EQ(text(info, "APN"), "online");
    EXPECT_EQ(text(info, "IPv4"), "10.9.9.9");
    // B is online, but its state is still idle. The answer follows the state and not the online
    // flag, so it changes only after the assignment below.
    EXPECT_FALSE(c->isContextActive());
    b.state = kDataContextStateActive;
    EXPECT_TRUE(c->isContextActive());
    c->unregisterObserver(&a);
    c->unregisterObserver(&b);
}

TEST_F(DataCollocationTest, ASameAddressTakeOverRefreshesWhatDiffers) {
    auto c = make<CountingCollocation>(0);
    FakeContext a("A"), b("B");
    c->registerObserver(&a);
    c->registerObserver(&b);
    int ipv6Up = 0;
    std::string announced;  // the packet address the last announcement carried
    auto conn = event::data::IPv6ServiceUp.connect([&](int32_t, const QRMPacketAddress& address) {
        ++ipv6Up;
        announced = address.ipAddressToString();
    });
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv6, &a), kCollocationNoError);
    const int afterFirst = ipv6Up;
    // A baseband context taking over the same IPv6 prefix refreshes the IPv6 service instead of
    // announcing it, and different DNS servers are refreshed.
    b.type = kDataContextBB;
    b.dns1 = "10.0.0.99";
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv6, &b), kCollocationNoError);
    EXPECT_EQ(c->calls, (std::vector<std::string>{"goOnline A 2", "refreshIPv6", "refreshDNS B 2"}));
    EXPECT_EQ(ipv6Up, afterFirst);
    EXPECT_TRUE(logged("IPv6 handover to B, refresh IPv6 service"));
    // A Wi-Fi context taking it back is announced; the DNS servers differ again.
    c->calls.clear();
    ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv6, &a), kCollocationNoError);
    EXPECT_EQ(c->calls, (std::vector<std::string>{"refreshDNS A 2"}));
    EXPECT_EQ(ipv6Up, afterFirst + 1);
    // Both sides pass through QRMPacketAddress, so the comparison does not depend on how the
    // address text is written. The next check rules out two empty strings that happen to match.
    EXPECT_EQ(announced, QRMPacketAddress(a.v6).ipAddressToString());
    EXPECT_FALSE(announced.empty());
    conn.disconnect();
    c->unregisterObserver(&a);
    c->unregisterObserver(&b);
}

TEST_F(DataCollocationTest, AnIPv6TakeOverIsTheSameWhenThePrefixIs) {
    struct Case {
        const char* second;
        uint32_t secondPrefix;
        bool same;
    };
    // The first pair shares the leading 64 bits and differs only in the host part. The second
    // differs in the fourth group, inside those 64 bits. The third has the same address, but a
    // length of 56 against 64 makes it another prefix.
    for (const Case& k : {Case{"2001:db8::77", 64, true}, Case{"2001:db8:0:1::2", 64, false}, Case{"2001:db8::2", 56, false}}) {
        SCOPED_TRACE(k.second);
        auto c = make<CountingCollocation>(1);
        // Adds a prefix length that can be set for each context, which FakeContext itself does not
        // offer.
        struct Prefixed : FakeContext {
            using FakeContext::FakeContext;
            uint32_t prefix = 64;
            uint32_t getIPv6PrefixLength() const override { return prefix; }
        } a("A"), b("B");
        b.v6 = k.second;
        b.prefix = k.secondPrefix;
        c->registerObserver(&a);
        c->registerObserver(&b);
        ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv6, &a), kCollocationNoError);
        // A's own goOnline is dropped from the list, so whatever is in it afterwards comes from
        // the take-over alone.
        c->calls.clear();
        ASSERT_EQ(c->bringOnline(kDataProtocolFamilyIPv6, &b), kCollocationNoError);
        EXPECT_EQ(a.calls, std::vector<std::string>{k.same ? "handOverToOther same" : "handOverToOther conflict"});
        EXPECT_EQ(c->calls.empty(), k.same) << "only a new prefix rebuilds the interface";
        c->unregisterObserver(&a);
        c->unregisterObserver(&b);
    }
}

class DataTimerTest : public dctxtest::DataContextsTest {};

TEST_F(DataTimerTest, RepeatsUntilDestroyedAlsoFromItsOwnCallback) {
    auto queue = kestros::dispatch::Queue::createSerial("test.timer");
    int fired = 0;
    std::unique_ptr<DataTimer> repeating = DataTimer::create("repeat", 5000, 1, queue, [&] { ++fired; });
    std::unique_ptr<DataTimer> oneShot;
    // The pointer is declared before the timer is made so that the callback can refer to it and
    // destroy the timer that is calling it.
    int oneShotFired = 0;
    oneShot = DataTimer::create("one shot", 1000, 1, queue, [&] {
        ++oneShotFired;
        oneShot.reset();
    });
    advance(std::chrono::seconds(15));
    // With an interval of 5000 ms the timer fires at 5, 10 and 15 seconds. The other one could
    // have fired 15 times in that span, but it ended itself on the first.
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(oneShotFired, 1);
    EXPECT_FALSE(oneShot);
    EXPECT_TRUE(logged("Timer:repeat created interval 5000"));
    EXPECT_TRUE(logged("Timer:one shot destroyed"));
    repeating.reset();
    advance(std::chrono::seconds(10));
    EXPECT_EQ(fired, 3);
}

TEST_F(DataTimerTest, ARecreatedTimerEndsTheOldOneFirst) {
    auto queue = kestros::dispatch::Queue::createSerial("owner");
    std::unique_ptr<DataTimer> field;
    int oldFired = 0, newFired = 0;
    DataTimer::create(field, "retry", 1000, 0, queue, [&] { ++oldFired; });
    // This form of create takes the owning pointer itself, so it can end the timer already held
    // there before it starts the new one under the same name.
    DataTimer::create(field, "retry", 1000, 0, queue, [&] {
        ++newFired;
        DataTimer::destroy(field);
    });
    const auto all = lines();
    size_t destroyed = all.size(), secondCreated = 0, created = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // An index equal to all.size() means not found yet, so only the first match is kept. If no
        // such line exists, the value stays past the end and the order check below fails.
        if (all[i].find("Timer:retry destroyed") != std::string::npos && destroyed == all.size()) destroyed = i;
        if (all[i].find("Timer:retry created interval 1000") != std::string::npos && ++created == 2) secondCreated = i;
    }
    ASSERT_EQ(created, 2u);
    EXPECT_LT(destroyed, secondCreated) << "the old timer ends before the new one starts";
    advance(std::chrono::seconds(3));
    EXPECT_EQ(oldFired, 0);
    // Three seconds would allow three firings at 1000 ms. The callback destroys its timer on the
    // first, which also leaves the field empty.
    EXPECT_EQ(newFired, 1) << "destroyed from its own callback, it never fires again";
    EXPECT_FALSE(field);
}

}  // namespace
