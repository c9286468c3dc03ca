// Hand-over activities of calls: the activity types, the communicator's queue of advertised
// activities on the manual clock, and the manager following the call model (hand-over activity,
// suppress-ringtone notices both ways, app history).

#include <gtest/gtest.h>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmarkManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

namespace {

using kestros::activity::ActivityService;
using kestros::plist::Value;
using namespace std::chrono_literals;

// Tests steer the manager through the fields below. The environment built by env() reads them each
// time the manager asks, so a test changes a field and then posts a notice or calls the manager.
// Activities go out through the shared ActivityService, which is where most results are checked.
class TrailmarkTest : public kestros::testing::DeviceTest {
protected:
    // The activity service and the logging state are shared by the whole process, so both start
    // each test from a reset. Phone logging is switched on after the logging reset, because
    // logged() depends on lines being written.
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        DWXLogging::enablePhoneLogging();
        ActivityService::shared().resetForTests();
    }
    void TearDown() override {
        // Manager and communicator go first, and drain() then runs whatever they left on the
        // queues. This has to happen while the fixture's fields still exist, since the
        // environment's lambdas hold a plain pointer to the fixture, and before the service they
        // talk to is reset.
        manager.reset();
        communicator.reset();
        drain();
        ActivityService::shared().resetForTests();
        DWXLogging::resetForTests();
        DeviceTest::TearDown();
    }
    ActivityService& service() { return ActivityService::shared(); }
    kestros::activity::UserActivityPtr current() { return service().currentActivity(); }
    // Looks for a substring in the lines captured so far. An EXPECT_FALSE on it therefore speaks
    // only of the time up to that point, and has to stand before the step that may write the text.
    bool logged(const std::string& text) {
        for (const auto& l : logs().lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Puts the call into the list that the environment hands out as the current calls. The helper
    // posts nothing, so a manager that already exists has to be told by post() or by a direct
    // update.
    DWXCallPtr addCall(const std::string& id, int status, const std::string& destination) {
        auto c = std::make_shared<DWXCall>(id);
        c->setStoredStatus(status);
        c->setDestinationID(destination);
        calls.push_back(c);
        return c;
    }
    // Starts from the platform's environment and replaces the answers a test wants to control.
    // Hooks not replaced here, such as relavoInfo, keep the platform's behaviour. The lambdas
    // capture the fixture, so a manager made from this must be gone before the fixture is.
    RWDTrailmarkEnvironment env() {
        auto e = RWDTrailmarkEnvironment::platform();
        e.currentCalls = [this] { return calls; };
        e.supportsHostingTelephonyCalls = [this] { return hosting; };
        e.isDrumvelCallingEnabled = [this] { return drumvelEnabled; };
        e.drumvelAccountID = [this] { return accountID; };
        e.callRelavoPossible = [this] { return relavoPossible; };
        // Calls are matched by their proxy identifier, which for the calls made by addCall is the
        // id given there. Inserting "C" into the set therefore marks the call made with
        // addCall("C", ...).
        e.isDrumvelCall = [this](const DWXCall& c) { return drumvelCalls.count(c.uniqueProxyIdentifier()) != 0; };
        e.ringtoneSuppressedRemotely = [this](const DWXCall& c) { return remotelySuppressed.count(c.uniqueProxyIdentifier()) != 0; };
        e.suppressRingtoneDueToRemoteSuppression = [this](DWXCall& c) {
            // The mark is set before the flag, so that whoever reacts to the changed flag already
            // finds the call listed as silenced from elsewhere.
            remotelySuppressed.insert(c.uniqueProxyIdentifier());
            c.setShouldSuppressRingtone(true);
        };
        // A fixed label makes the subtitles of app-history entries predictable: they start with
        // "mobile".
        e.localizedLabel = [](const DWXCall&) { return std::string("mobile"); };
        return e;
    }
    void makeManager() {
        // If a manager already exists, the new one is created before the assignment releases the
        // old one, so both exist for a moment. Tests that need the old one gone beforehand reset
        // it and drain first.
        manager = RWDTrailmarkManager::create(env());
        drain();
    }
    // The notice carries the call as a raw pointer in its object. Draining afterwards lets the
    // manager's queued handling finish, so a test can check results right after this returns.
    void post(const char* name, const DWXCallPtr& c) {
        kestros::notify::NotificationCenter::defaultCenter().post(name, c.get());
        drain();
    }

    std::vector<DWXCallPtr> calls;
    bool hosting = false;
    bool drumvelEnabled = false;
    // No value stands for a device without an account, which is a case of its own: neither the
    // hand-over broadcast nor the listening for one can go ahead without it.
    std::optional<std::string> accountID;
    bool relavoPossible = false;
    std::set<std::string> drumvelCalls;
    // Written by the suppression hook in env() and read by its counterpart. Tests also fill it by
    // hand to pretend that a call was silenced from another device.
    std::set<std::string> remotelySuppressed;
    std::shared_ptr<RWDTrailmarkManager> manager;
    std::shared_ptr<RWDTrailmarkCommunicator> communicator;
    // Dereferences the manager and its communicator, so it may be used only after makeManager().
    RWDTrailmarkCommunicator& communicatorOf() { return *manager->activityCommunicator(); }
};

// A wrapper comes back for each type, even one without a platform activity, and keeps the dynamic
// identifier. Whether a platform activity was made shows only in trailmark() being null or not.
TEST_F(TrailmarkTest, ActivityTypesMakeTheirPlatformActivities) {
    struct Case { RWDTrailmarkType type; const char* typeString; int suggestedAction; bool handOverOptions; };
    // A null typeString marks the types for which no platform activity may be made. Besides the
    // unknown values 0 and 5 this includes app history, which is a valid type but has a maker of
    // its own.
    const Case cases[] = {
        {0, nullptr, 0, false},
        {RWDTrailmarkTypePhoneApp, "com.quillon.tonavel", 12, false},
        {RWDTrailmarkTypeCallHandOver, DWXCallRelavoActivityType, 0, true},
        {RWDTrailmarkTypeSuppressRingtone, "com.quillon.dialwick.suppressringtone", 0, true},
        {RWDTrailmarkTypeAppHistory, nullptr, 0, false},  // only through the app-history maker
        {5, nullptr, 0, false},
    };
    auto info = kestros::plist::Dictionary().set("k", "v").freeze();
    for (const auto& c : cases) {
        auto w = RWDTrailmark::activityWithType(c.type, std::string("dyn"), info);
        EXPECT_EQ(w->dynamicIdentifier(), std::optional<std::string>("dyn"));
        if (!c.typeString) {
            EXPECT_EQ(w->trailmark(), nullptr) << c.type;
            // The checks below dereference the platform activity, which these types do not have.
            continue;
        }
        ASSERT_NE(w->trailmark(), nullptr) << c.type;
        EXPECT_EQ(w->trailmark()->activityType(), c.typeString);
        EXPECT_EQ(w->trailmark()->userInfo(), info);
        EXPECT_EQ(w->trailmark()->suggestedActionType(), c.suggestedAction);
        const auto& o = w->trailmark()->options();
        // The expected value is "absent", not 0 or false, for a type without hand-over options. A
        // key that is present with a false value would fail here.
        EXPECT_EQ(o.getInt(kestros::activity::TRKTrailmarkAlwaysPickKey), c.handOverOptions ? std::optional<int64_t>(1) : std::nullopt);
        EXPECT_EQ(o.getBool(kestros::activity::TRKAlwaysAdvertise), c.handOverOptions ? std::optional<bool>(true) : std::nullopt);
        // The wrapper keeps the dynamic identifier in each case, but it is passed on to the
        // platform activity only for the types that carry the hand-over options. The phone-app
        // activity has none.
        EXPECT_EQ(w->trailmark()->dynamicActivityType(),
                  c.handOverOptions ? std::optional<std::string>("dyn") : std::nullopt);
        // The type string leads back to the type it was made from. App history breaks this
        // symmetry: its string gives 0 further down, not its own type.
        EXPECT_EQ(RWDTrailmark::activityTypeForTrailmarkTypeString(c.typeString), c.type);
    }
    EXPECT_TRUE(logged("Bad activity type passed to +[RWDTrailmark activityWithType:dynamicIdentifier:userInfo:]: 4"));
    EXPECT_EQ(RWDTrailmark::activityTypeForTrailmarkTypeString(DWXCallPhoneAppHistoryActivityType), 0);
    EXPECT_EQ(RWDTrailmark::activityTypeForTrailmarkTypeString("x"), 0);
    EXPECT_TRUE(RWDTrailmark::activityTypeRequiresBestAppSuggestionListener(RWDTrailmarkTypeSuppressRingtone));
    EXPECT_FALSE(RWDTrailmark::activityTypeRequiresBestAppSuggestionListener(RWDTrailmarkTypeCallHandOver));
}

TEST_F(TrailmarkTest, OnlyHandOverAndSuppressRingtoneTypesRegister) {
    // Registers the same dynamic identifier for the known types and for two values that are none.
    // Types 2 and 3, hand-over and suppress-ringtone, are the ones that may reach the service.
    for (RWDTrailmarkType t : {0, 1, 2, 3, 4, 9}) RWDTrailmark::registerActivityType(t, std::string("d"));
    std::set<std::pair<std::string, std::optional<std::string>>> expected = {
        {DWXCallRelavoActivityType, "d"}, {kRWDTrailmarkSuppressRingtoneType, "d"}};
    EXPECT_EQ(service().registrations(), expected);
    EXPECT_TRUE(logged("Asked to register for activity type 1, but that is not supported"));
    // Passing no dynamic identifier still removes the registration that was made with "d". The
    // suppress-ringtone registration is left alone, hence the one that remains.
    RWDTrailmark::unregisterActivityType(RWDTrailmarkTypeCallHandOver, std::nullopt);
    EXPECT_EQ(service().registrations().size(), 1u);
}

TEST_F(TrailmarkTest, AppHistoryActivityIsSearchableForTenDaysAndNotHandedOver) {
    auto info = kestros::plist::Dictionary().set(DWXCallTrailmarkCallIdentifierKey, int64_t{7}).freeze();
    auto w = RWDTrailmark::appHistoryActivity("Ann", "mobile \u2013 +1555", {"+1555", "Ann", "+1555"}, info);
    const auto& a = *w->trailmark();
    EXPECT_EQ(a.activityType(), DWXCallPhoneAppHistoryActivityType);
    EXPECT_EQ(a.contentType(), DWXCallPhoneAppHistoryActivityType);
    EXPECT_EQ(a.suggestedActionType(), 1);
    // Ten days are 10 * 86400 = 864000 seconds after the moment of creation. The clock is moved by
    // hand and nothing advances it in between, so reading it again here gives the same moment.
    EXPECT_DOUBLE_EQ(a.expirationDate(), static_cast<double>(kestros::time::wallNanoseconds()) / 1e9 + 864000);
    EXPECT_TRUE(a.eligibleForSearch());
    EXPECT_FALSE(a.eligibleForPublicIndexing());
    EXPECT_FALSE(a.eligibleForRelavo());
    EXPECT_EQ(a.contentUserAction(), kestros::activity::TRKContentUserActionCall);
    // The destination was passed twice, as a number and as a handle would be for a call without a
    // separate one. Keywords are a set, so "+1555" appears once.
    EXPECT_EQ(a.keywords(), (std::set<std::string>{"+1555", "Ann"}));
    EXPECT_EQ(a.userInfo(), info);
    EXPECT_FALSE(w->dynamicIdentifier());
}

// Timeline in seconds: the first notice starts at 0 and the second at 1, each for two seconds. The
// first leaves at 2, the second at 3, and the phone-app activity, which has no timeout, is current
// again from then on.
TEST_F(TrailmarkTest, SuppressRingtoneBroadcastsSitInFrontForTwoSecondsEach) {
    communicator = RWDTrailmarkCommunicator::create();
    auto handOver = RWDTrailmark::activityWithType(RWDTrailmarkTypePhoneApp, std::nullopt, Value());
    auto first = RWDTrailmark::activityWithType(RWDTrailmarkTypeSuppressRingtone, std::string("+1"), Value());
    auto second = RWDTrailmark::activityWithType(RWDTrailmarkTypeSuppressRingtone, std::string("+2"), Value());
    communicator->broadcastActivity(handOver);
    drain();
    EXPECT_EQ(current(), handOver->trailmark());
    // The last argument puts the activity in front of the queue and so makes it current at once.
    // Without it the notice would wait behind the activity already being advertised.
    communicator->broadcastActivity(first, 2.0, true);
    drain();
    EXPECT_EQ(current(), first->trailmark());
    advance(1s);
    communicator->broadcastActivity(second, 2.0, true);
    drain();
    // The newest front entry comes first. The earlier notice is pushed back but stays queued, and
    // its own two seconds go on running while it is not current.
    EXPECT_EQ(communicator->activityQueue(), (std::vector<RWDTrailmarkPtr>{second, first, handOver}));
    EXPECT_EQ(current(), second->trailmark());
    advance(1s);  // two seconds after the first
    // Expiry takes out an entry that is not at the front. The order of the others and the current
    // activity stay as they were.
    EXPECT_EQ(communicator->activityQueue(), (std::vector<RWDTrailmarkPtr>{second, handOver}));
    EXPECT_TRUE(first->trailmark()->isInvalidated());
    EXPECT_EQ(current(), second->trailmark());
    // Now at 2.999 seconds, one millisecond before the second notice has had its full time. The
    // next step reaches exactly 3.
    advance(999ms);
    EXPECT_EQ(current(), second->trailmark());
    advance(1ms);
    EXPECT_EQ(current(), handOver->trailmark());
    EXPECT_EQ(communicator->currentlyBroadcastedActivity(), handOver);
}

// A timeout of zero does not mean that the activity is skipped: it is made current and then
// removed at once. App-history entries rely on this, since being current for a moment is all they
// need.
TEST_F(TrailmarkTest, ZeroTimeoutBroadcastIsCurrentOnceThenTheOneBehindReturns) {
    communicator = RWDTrailmarkCommunicator::create();
    auto behind = RWDTrailmark::activityWithType(RWDTrailmarkTypePhoneApp, std::nullopt, Value());
    auto brief = RWDTrailmark::appHistoryActivity("t", "s", {}, Value());
    communicator->broadcastActivity(behind);
    drain();
    // Read after the drain, so that the phone-app activity's own first turn is not part of the
    // difference checked below.
    size_t before = service().becomeCurrentCount();
    communicator->broadcastActivity(brief, 0.0, true);
    drain();
    EXPECT_EQ(service().becomeCurrentCount(), before + 2);  // brief, then behind again
    EXPECT_EQ(service().lastActivityMadeCurrent(), behind->trailmark());
    EXPECT_EQ(current(), behind->trailmark());
    EXPECT_EQ(communicator->activityQueue(), (std::vector<RWDTrailmarkPtr>{behind}));
}

TEST_F(TrailmarkTest, BroadcastingAQueuedActivityKeepsItsPlace) {
    communicator = RWDTrailmarkCommunicator::create();
    auto a = RWDTrailmark::activityWithType(RWDTrailmarkTypePhoneApp, std::nullopt, Value());
    auto b = RWDTrailmark::activityWithType(RWDTrailmarkTypePhoneApp, std::nullopt, Value());
    communicator->broadcastActivity(a);
    communicator->broadcastActivity(b);
    // The activity is already queued, so the request to go in front does not move it. It also
    // stays in the queue after the drain, unlike one broadcast with a timeout of zero.
    communicator->broadcastActivity(b, -1, true);
    communicator->broadcastActivity(a);
    drain();
    EXPECT_EQ(communicator->activityQueue(), (std::vector<RWDTrailmarkPtr>{a, b}));
    communicator->stopBroadcastingActivity(a);
    drain();
    // Stopping the front entry hands its place to the next in the queue without a new broadcast.
    EXPECT_EQ(current(), b->trailmark());
    communicator->stopBroadcastingActivity(b);
    drain();
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(communicator->currentlyBroadcastedActivity(), nullptr);
}

TEST_F(TrailmarkTest, FrontmostHostedCallIsAdvertisedAsTheCallsDictate) {
    struct Case {
        const char* name;
        bool hostedHere;
        bool endpointHere;
        bool drumvel;
        std::optional<std::string> account;
        bool possible;
        RWDTrailmarkType expected;  // 0: none
    };
    // A hosted call whose endpoint is another device is advertised with the phone-app type,
    // without account or pull answer. With the endpoint here, the hand-over type needs all three:
    // a drumvel call, an account and a call that can be pulled. Each row with 0 after those lacks
    // one of them, and the last row is not hosted here.
    const Case cases[] = {
        {"relayed elsewhere", true, false, false, std::nullopt, false, RWDTrailmarkTypePhoneApp},
        {"drumvel, possible", true, true, true, "acct", true, RWDTrailmarkTypeCallHandOver},
        {"drumvel, no account", true, true, true, std::nullopt, true, 0},
        {"drumvel, not possible", true, true, true, "acct", false, 0},
        {"plain call here", true, true, false, "acct", true, 0},
        {"hosted elsewhere", false, false, false, std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        drumvelCalls.clear();
        auto call = addCall("C", DWXCallStatusActive, "+1555");
        call->setHostedOnCurrentDevice(c.hostedHere);
        call->setEndpointOnCurrentDevice(c.endpointHere);
        if (c.drumvel) drumvelCalls.insert("C");
        accountID = c.account;
        relavoPossible = c.possible;
        // The environment's answers and the call are set up before this, because the manager looks
        // at the current calls when it is created and no notice is posted afterwards.
        makeManager();
        if (!c.expected) {
            EXPECT_EQ(manager->relavoActivity(), nullptr);
            EXPECT_EQ(current(), nullptr);
            // The manager of this case stays until the next makeManager() or TearDown() replaces
            // or releases it. It advertises nothing, so it leaves nothing behind in the service.
            continue;
        }
        ASSERT_NE(manager->relavoActivity(), nullptr);
        // Held here so that the activity can still be asked whether it was invalidated after the
        // manager has let go of it.
        auto a = current();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->activityType(), RWDTrailmark::_trailmarkTypeStringForActivityType(c.expected));
        EXPECT_EQ(a->userInfo().getString("uniqueProxyIdentifier"), std::optional<std::string>("C"));
        if (c.expected == RWDTrailmarkTypeCallHandOver) {
            // The account is the dynamic type of the offer. Devices listening for hand-over
            // register with the same value, as the test of the relay calling setting shows.
            EXPECT_EQ(a->dynamicActivityType(), std::optional<std::string>("acct"));
        }
        // The call ends: the advertisement goes and nothing takes its place.
        calls.clear();
        // Emptying the vector tells the manager nothing, so the update is asked for directly.
        manager->updateRelavoActivityState();
        drain();
        EXPECT_EQ(manager->relavoActivity(), nullptr);
        EXPECT_TRUE(a->isInvalidated());
        EXPECT_EQ(current(), nullptr);
        manager.reset();
        drain();
    }
}

TEST_F(TrailmarkTest, EveryCallChangeReplacesTheHandOverActivity) {
    auto call = addCall("C", DWXCallStatusActive, "+1555");
    // Relaying the call elsewhere is the simplest way to get an activity: it needs neither an
    // account nor the pull answer.
    call->setEndpointOnCurrentDevice(false);
    makeManager();
    // Keeping a reference to the old wrapper also keeps its address in use, so the comparison
    // below cannot mistake a new object at the same address for the old one.
    auto first = manager->relavoActivity();
    post(kRWDCallSeamloStateChangedNotification, call);
    ASSERT_NE(manager->relavoActivity(), nullptr);
    EXPECT_NE(manager->relavoActivity(), first);
    EXPECT_TRUE(first->trailmark()->isInvalidated());
    EXPECT_EQ(current(), manager->relavoActivity()->trailmark());
    // The old activity is taken out of the queue when the new one goes in. If it were only
    // covered, the queue would grow with each change of the call.
    EXPECT_EQ(manager->activityCommunicator()->activityQueue().size(), 1u);
    // A change of whether a call can be pulled also replaces it.
    auto second = manager->relavoActivity();
    // This notice comes through the telephony center, not the notification center that post()
    // uses, so the manager has to observe both.
    FNKTelephonyCenterPost(kRWDPullCallIsPossibleChangeNotification);
    drain();
    EXPECT_NE(manager->relavoActivity(), second);
}

TEST_F(TrailmarkTest, SuppressRingtoneIsBroadcastWhenTheCallWasDealtWithHere) {
    struct Case { const char* name; const char* notification; int status; bool declined; bool outgoing; bool remote; bool broadcast; };
    // A notice goes out when the user dealt with the ringing on this device: by declining, by
    // answering, or by silencing it. A call that just ended, one placed from here, and one
    // silenced by another device send none.
    const Case cases[] = {
        {"declined", DWXCallCenterCallStatusChangedNotification, DWXCallStatusDisconnected, true, false, false, true},
        {"simply ended", DWXCallCenterCallStatusChangedNotification, DWXCallStatusDisconnected, false, false, false, false},
        {"incoming connecting", kRWDCallStartedConnectingNotification, DWXCallStatusRinging, false, false, false, true},
        {"outgoing connecting", kRWDCallStartedConnectingNotification, DWXCallStatusSending, false, true, false, false},
        {"silenced here", kRWDCallShouldSuppressRingingChangedNotification, DWXCallStatusRinging, false, false, false, true},
        {"silenced remotely", kRWDCallShouldSuppressRingingChangedNotification, DWXCallStatusRinging, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        remotelySuppressed.clear();
        // The manager is made while there are no calls. What it does about this case's call is
        // then due to the notice posted below and not to its first look at the calls.
        makeManager();
        auto call = addCall("C", c.status, "+1555");
        call->setHostedOnCurrentDevice(false);  // keeps app history and hand-over out of the queue
        call->setWasDeclined(c.declined);
        call->setOutgoing(c.outgoing);
        // Takes effect although the manager already exists, because its environment looks into the
        // set at the time of asking.
        if (c.remote) remotelySuppressed.insert("C");
        post(c.notification, call);
        auto q = manager->activityCommunicator()->activityQueue();
        if (!c.broadcast) {
            EXPECT_TRUE(q.empty());
        } else {
            ASSERT_EQ(q.size(), 1u);
            EXPECT_EQ(q[0]->trailmark()->activityType(), kRWDTrailmarkSuppressRingtoneType);
            // The destination of the call is what other devices match the notice against, so it
            // has to be the dynamic identifier.
            EXPECT_EQ(q[0]->dynamicIdentifier(), std::optional<std::string>("+1555"));
            // The notice is limited to two seconds. Nothing else is queued for this call, so the
            // queue is empty after that.
            advance(2s);
            EXPECT_TRUE(manager->activityCommunicator()->activityQueue().empty());
        }
        // A new manager per case brings its own empty queue, so the size checked above counts this
        // case's activities alone.
        manager.reset();
        drain();
    }
}

// The received identifier may have parts in front of the number, but the number has to stand at
// its end: "x.y.+1555" and plain "+1666" match, while "+1555.x" does not.
TEST_F(TrailmarkTest, RemoteSuppressionSilencesTheMatchingRingingCall) {
    auto a = addCall("A", DWXCallStatusRinging, "+1555");
    auto b = addCall("B", DWXCallStatusRinging, "+1666");
    // Has the same destination as the first call but is already active. It must not appear among
    // the silenced calls, even when "+1555" matches.
    auto active = addCall("D", DWXCallStatusActive, "+1555");
    makeManager();
    struct Case { RWDTrailmarkType type; std::optional<std::string> dyn; std::set<std::string> silenced; };
    const Case cases[] = {
        {RWDTrailmarkTypeCallHandOver, "x.y.+1555", {}},
        {RWDTrailmarkTypeSuppressRingtone, "x.y.+1777", {}},
        {RWDTrailmarkTypeSuppressRingtone, "+1555.x", {}},
        {RWDTrailmarkTypeSuppressRingtone, "x.y.+1555", {"A"}},
        {RWDTrailmarkTypeSuppressRingtone, "+1666", {"B"}},
    };
    for (const auto& c : cases) {
        remotelySuppressed.clear();
        // Handled before the call returns, so no drain is needed before looking at the result.
        manager->receivedBroadcastedActivityType(c.type, c.dyn);
        EXPECT_EQ(remotelySuppressed, c.silenced) << c.dyn.value_or("");
    }
}

TEST_F(TrailmarkTest, ACallSilencedFromAnotherDeviceIsNotAnnouncedBack) {
    // The daemon's own environment, not the test's: it must remember which calls another device
    // silenced, or the change it makes would go out as this device's own silence.
    auto platform = RWDTrailmarkEnvironment::platform();
    auto e = env();
    e.ringtoneSuppressedRemotely = platform.ringtoneSuppressedRemotely;
    // Both hooks are taken from the same platform environment, because the one has to find what
    // the other has recorded. Pairing one of them with the fixture's set would break that link.
    e.suppressRingtoneDueToRemoteSuppression = platform.suppressRingtoneDueToRemoteSuppression;
    auto ringing = addCall("A", DWXCallStatusRinging, "+1555");
    // Not hosted here, so that neither an app-history entry nor a hand-over activity can get into
    // the queue, whose size is checked below.
    ringing->setHostedOnCurrentDevice(false);
    auto other = addCall("B", DWXCallStatusRinging, "+1666");
    other->setHostedOnCurrentDevice(false);
    manager = RWDTrailmarkManager::create(e);
    drain();
    // Shows that the mark found later comes from the received notice and was not there from the
    // start.
    EXPECT_FALSE(e.ringtoneSuppressedRemotely(*ringing));

    manager->receivedBroadcastedActivityType(RWDTrailmarkTypeSuppressRingtone, "x.+1555");
    EXPECT_TRUE(ringing->shouldSuppressRingtone());
    EXPECT_TRUE(e.ringtoneSuppressedRemotely(*ringing));
    // The mark belongs to the matching call alone. If it applied to ringing calls in general, the
    // other call's own silence below would go unannounced.
    EXPECT_FALSE(e.ringtoneSuppressedRemotely(*other));
    // The flag is set in the same way for a local and a remote silence, so the manager has only
    // the recorded mark to tell them apart when this notice arrives.
    post(kRWDCallShouldSuppressRingingChangedNotification, ringing);
    EXPECT_TRUE(manager->activityCommunicator()->activityQueue().empty());

    // Silenced here: that one is announced.
    other->setShouldSuppressRingtone(true);
    post(kRWDCallShouldSuppressRingingChangedNotification, other);
    ASSERT_EQ(manager->activityCommunicator()->activityQueue().size(), 1u);
    EXPECT_EQ(manager->activityCommunicator()->activityQueue()[0]->dynamicIdentifier(), std::optional<std::string>("+1666"));
}

// The daemon's own calls, under the daemon's own environment: the call facts come from the calls.
class TrailmarkDaemonCallTest : public TrailmarkTest {
protected:
    // The base class releases the manager and drains first. Only then are the capabilities reset,
    // so no manager is left that could react to that.
    void TearDown() override {
        TrailmarkTest::TearDown();
        RWDCallCapabilities::resetForTests();
    }
    // Builds a call from the telephony layer's own fields. Unlike addCall it does not add it to
    // the current calls, which the tests do themselves.
    std::shared_ptr<RWDTelephonyCall> cellularCall(const char* uuid, int status, const char* number, const char* subType) {
        FNKCallFields f;
        f.uuid = uuid;
        f.status = status;
        f.number = number;
        f.subType = subType;
        return RWDTelephonyCall::withFNKCall(std::make_shared<FNKCall>(f));
    }
    // Replaces only the list of calls, the account and the pull answer. Whether a call is a
    // drumvel call or was silenced remotely is answered by the platform's hooks, so the fixture's
    // sets and the hosting field have no effect here.
    RWDTrailmarkEnvironment daemonEnv() {
        auto e = RWDTrailmarkEnvironment::platform();
        e.currentCalls = [this] { return calls; };
        e.drumvelAccountID = [this] { return accountID; };
        e.callRelavoPossible = [this] { return relavoPossible; };
        return e;
    }
};

TEST_F(TrailmarkDaemonCallTest, ACellularCallThroughThePrimaryIsHandedOverWithWhatPullsIt) {
    // This device hosts no cellular calls, so its Wi-Fi call came through the primary device.
    auto call = cellularCall("0123456789abcdef0123456789abcd01", kFNKCallStatusActive, "+1555", "kFNKCallSubTypeThing2");
    // With both set, the phone-app case is ruled out, and the call can only be advertised as an
    // offer to hand it over.
    call->setHostedOnCurrentDevice(true);
    call->setEndpointOnCurrentDevice(true);
    calls.push_back(call);
    accountID = "acct";
    relavoPossible = true;
    manager = RWDTrailmarkManager::create(daemonEnv());
    drain();
    ASSERT_NE(manager->relavoActivity(), nullptr);
    auto a = current();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->activityType(), RWDTrailmark::_trailmarkTypeStringForActivityType(RWDTrailmarkTypeCallHandOver));
    EXPECT_EQ(a->dynamicActivityType(), std::optional<std::string>("acct"));
    // Asserted because the next check dereferences it. The dictionary is the telephony layer's
    // description of the call, including the uuid by which it is known there.
    ASSERT_TRUE(a->userInfo().getDictionary(DWXCallTrailmarkFNKInfoKey));
    EXPECT_EQ(a->userInfo().getDictionary(DWXCallTrailmarkFNKInfoKey)->getString("uuid"),
              std::optional<std::string>("0123456789abcdef0123456789abcd01"));

    // Relayed to the other device: the local activity carries the same hand-over information.
    call->setEndpointOnCurrentDevice(false);
    post(kRWDCallSeamloStateChangedNotification, call);
    a = current();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->activityType(), RWDTrailmark::_trailmarkTypeStringForActivityType(RWDTrailmarkTypePhoneApp));
    EXPECT_EQ(a->userInfo().getString("uniqueProxyIdentifier"), std::optional<std::string>(call->uniqueProxyIdentifier()));
    ASSERT_TRUE(a->userInfo().getDictionary(DWXCallTrailmarkFNKInfoKey));

    // An ordinary cellular call here is no call through the primary device: not advertised.
    calls = {cellularCall("0123456789abcdef0123456789abcd02", kFNKCallStatusActive, "+1666", "kFNKCallSubTypeTelephony")};
    manager->updateRelavoActivityState();
    drain();
    EXPECT_EQ(manager->relavoActivity(), nullptr);
}

// Whether the call can be pulled is the telephony daemon's answer, and its announcement of a new
// answer brings the hand-over activity up to date.
TEST_F(TrailmarkDaemonCallTest, TheTelephonyDaemonsPullAnswerDecidesTheHandOverBroadcast) {
    auto source = std::make_shared<FNKScriptedCallSource>();
    // The call source is global. It is installed before the call and the manager are made, so that
    // the first question about pulling already goes to it, and it is taken out again at the end.
    FNKSetCallSource(source);
    auto call = cellularCall("0123456789abcdef0123456789abcd05", kFNKCallStatusActive, "+1555", "kFNKCallSubTypeThing2");
    call->setHostedOnCurrentDevice(true);
    call->setEndpointOnCurrentDevice(true);
    calls.push_back(call);
    accountID = "acct";
    // The hook callRelavoPossible is left as the platform made it. It is the one under test, and
    // daemonEnv() would replace it by the fixture's field.
    auto e = RWDTrailmarkEnvironment::platform();
    e.currentCalls = [this] { return calls; };
    e.drumvelAccountID = [this] { return accountID; };
    manager = RWDTrailmarkManager::create(e);
    drain();
    EXPECT_EQ(manager->relavoActivity(), nullptr);
    EXPECT_TRUE(logged("or relavo is not possible (1). Not broadcasting frontmost call"));

    // No notice is posted by the test. The source's changed answer has to travel through the
    // telephony center to the manager by itself, and the drain lets it arrive.
    source->setCallRelavoPossible(true);
    drain();
    ASSERT_NE(manager->relavoActivity(), nullptr);
    auto a = current();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dynamicActivityType(), std::optional<std::string>("acct"));

    // The way back matters as well: an offer that can no longer be taken up has to be withdrawn.
    source->setCallRelavoPossible(false);
    drain();
    EXPECT_EQ(manager->relavoActivity(), nullptr);
    // The manager is released before the telephony center is reset and the source removed, so that
    // it does not ask either of them while they are being taken down.
    manager.reset();
    FNKTelephonyCenterResetForTests();
    FNKSetCallSource(nullptr);
}

TEST_F(TrailmarkDaemonCallTest, ARemoteSilenceIsTheCallsOwnFactForTheRelayAndTheManager) {
    auto byRelay = cellularCall("0123456789abcdef0123456789abcd03", kFNKCallStatusIncoming, "+1555", "kFNKCallSubTypeTelephony");
    auto byNearby = cellularCall("0123456789abcdef0123456789abcd04", kFNKCallStatusIncoming, "+1666", "kFNKCallSubTypeTelephony");
    calls = {byRelay, byNearby};
    manager = RWDTrailmarkManager::create(daemonEnv());
    drain();

    // Silenced by the paired device's relay message (as the relay marks it): not announced back.
    byRelay->setRingtoneSuppressedRemotely(true);
    byRelay->setShouldSuppressRingtone(true);
    post(kRWDCallShouldSuppressRingingChangedNotification, byRelay);
    EXPECT_TRUE(manager->activityCommunicator()->activityQueue().empty());

    // Silenced by a nearby device's activity: the call itself is marked, as the relay reads it.
    manager->receivedBroadcastedActivityType(RWDTrailmarkTypeSuppressRingtone, "x.+1666");
    EXPECT_TRUE(byNearby->shouldSuppressRingtone());
    // The mark is kept on the call itself, not in a list of the manager. That is why a silence
    // from the relay above and one from an activity are treated alike.
    EXPECT_TRUE(byNearby->ringtoneSuppressedRemotely());
    post(kRWDCallShouldSuppressRingingChangedNotification, byNearby);
    EXPECT_TRUE(manager->activityCommunicator()->activityQueue().empty());
}

// Follows one ringing call through the whole exchange: listening with its number, receiving the
// notice, silencing, and ending the listening without an answer of its own.
TEST_F(TrailmarkTest, ListensForSuppressionOfTheFirstRingingCallFromOtherDevices) {
    auto ringing = addCall("A", DWXCallStatusRinging, "+1555");
    ringing->setHostedOnCurrentDevice(false);
    makeManager();
    EXPECT_TRUE(service().isRegistered(kRWDTrailmarkSuppressRingtoneType, std::string("+1555")));
    EXPECT_TRUE(manager->activityCommunicator()->isListeningForBestAppSuggestions());
    // Another device of the account answers the call: its notice silences this one.
    EXPECT_TRUE(service().receiveAdvertisement(kRWDTrailmarkSuppressRingtoneType, std::string("+1555")));
    drain();
    EXPECT_TRUE(ringing->shouldSuppressRingtone());
    // The manager looks again at what it should listen for when it is told of the change. The call
    // still rings but is silenced already, so a further notice would be of no use.
    post(kRWDCallShouldSuppressRingingChangedNotification, ringing);
    // Suppressed from elsewhere: no notice of its own, and no more listening.
    EXPECT_TRUE(manager->activityCommunicator()->activityQueue().empty());
    EXPECT_FALSE(service().isRegistered(kRWDTrailmarkSuppressRingtoneType, std::string("+1555")));
    EXPECT_FALSE(manager->activityCommunicator()->isListeningForBestAppSuggestions());
    EXPECT_FALSE(service().receiveAdvertisement(kRWDTrailmarkSuppressRingtoneType, std::string("+1555")));
}

TEST_F(TrailmarkTest, HandOverListeningFollowsTheRelayCallingSetting) {
    struct Case { bool hosting; bool enabled; std::optional<std::string> account; bool registered; };
    // Listening needs all three: a device that can host calls, the setting switched on, and an
    // account. Each of the later rows takes away one of them.
    const Case cases[] = {
        {true, true, "acct", true},
        {true, true, std::nullopt, false},
        {true, false, "acct", false},
        {false, true, "acct", false},
    };
    for (const auto& c : cases) {
        // Registrations live in the shared service, so one left over from the first row would make
        // the later rows fail.
        service().resetForTests();
        hosting = c.hosting;
        drumvelEnabled = c.enabled;
        accountID = c.account;
        makeManager();
        EXPECT_EQ(service().isRegistered(DWXCallRelavoActivityType, std::string("acct")), c.registered);
        manager.reset();
        drain();
    }
    EXPECT_TRUE(logged("Could not register to handle wifi call activity messages because no drumvel account ID could be found"));
    // Turning it off later unregisters.
    hosting = drumvelEnabled = true;
    accountID = "acct";
    makeManager();
    drumvelEnabled = false;
    // The field alone changes nothing for the manager. This notice makes it ask the environment
    // again and drop the registration.
    kestros::notify::NotificationCenter::defaultCenter().post(kRWDDrumvelCallingChangedNotification);
    drain();
    EXPECT_FALSE(service().isRegistered(DWXCallRelavoActivityType, std::string("acct")));
}

TEST_F(TrailmarkTest, CapabilityAndCallChangesFromOtherQueuesReachTheManagerOnTheMainQueue) {
    // The in-process client starts from a state with nothing on (its route to the server stays).
    DWXCallCapabilities::_client()->capabilityStateUpdated(DWXCallCapabilitiesState().toPlist());
    drain();
    int changes = 0;
    // Counts how often the client announces the setting as changed. The lambda refers to a local
    // variable, so the observer has to be removed before the test ends.
    auto counter = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kRWDDrumvelCallingChangedNotification, nullptr, [&](const kestros::notify::Notification&) { ++changes; });
    hosting = true;
    accountID = "acct";
    auto e = env();
    std::vector<bool> onMain;
    // Serves as a probe: the manager asks for the label while handling a ringing call, and the
    // answer records whether that happens on the main queue.
    e.localizedLabel = [&onMain](const DWXCall&) {
        onMain.push_back(kestros::dispatch::Queue::main()->isCurrent());
        return std::string("mobile");
    };
    manager = RWDTrailmarkManager::create(e);
    drain();
    EXPECT_FALSE(service().isRegistered(DWXCallRelavoActivityType, std::string("acct")));

    // The capabilities server pushes a new state to this process from its own queue: relay
    // calling is now on, and the manager starts listening for hand-over offers.
    auto serverQueue = kestros::dispatch::Queue::createSerial("test.capabilities");
    DWXCallCapabilitiesState state;
    state.supportsHostingTelephonyCalls = true;
    state.drumvelCallingEnabled = true;
    auto push = [&] {
        // The state is turned into a property list when the lambda is made, so the block carries a
        // copy of its own. Later changes to the local state reach the client only with the next
        // push.
        serverQueue->async([plist = state.toPlist()] { DWXCallCapabilities::_client()->capabilityStateUpdated(plist); });
        drain();
    };
    // The manager asks the fixture's field, not the client's state, so the field has to agree
    // before the client's notice arrives. Otherwise the manager would ask again and find the
    // setting still off.
    drumvelEnabled = true;
    push();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(service().isRegistered(DWXCallRelavoActivityType, std::string("acct")));
    // The same state again is no change; an unrelated change neither.
    push();
    state.visoralAudioAvailable = true;
    push();
    EXPECT_EQ(changes, 1);
    state.drumvelCallingEnabled = false;
    drumvelEnabled = false;
    push();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(service().isRegistered(DWXCallRelavoActivityType, std::string("acct")));

    // A call change posted on another queue is handled on the main queue.
    auto call = addCall("A", DWXCallStatusRinging, "+1555");
    // Drops what was recorded up to now, so that the entries checked below come from the notice
    // posted on the other queue.
    onMain.clear();
    serverQueue->async([call] {
        kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterCallStatusChangedNotification, call.get());
    });
    drain();
    // Without this the loop would also pass if the probe had not been called at all.
    ASSERT_FALSE(onMain.empty());
    for (bool m : onMain) EXPECT_TRUE(m);

    // So is the telephony client's notice that a call can now be pulled.
    calls.clear();
    auto relayed = addCall("R", DWXCallStatusActive, "+1777");
    relayed->setEndpointOnCurrentDevice(false);
    onMain.clear();
    manager.reset();
    // For a relayed call the manager asks for the hand-over information when it builds the
    // activity, which makes this hook the probe for the pull notice.
    e.relavoInfo = [&onMain](const DWXCall&) {
        onMain.push_back(kestros::dispatch::Queue::main()->isCurrent());
        return Value();
    };
    manager = RWDTrailmarkManager::create(e);
    drain();
    // Creating the manager has already built an activity and so used the probe. Those entries say
    // nothing about the notice that follows.
    onMain.clear();
    serverQueue->async([] { FNKTelephonyCenterPost(kRWDPullCallIsPossibleChangeNotification); });
    drain();
    ASSERT_FALSE(onMain.empty());
    for (bool m : onMain) EXPECT_TRUE(m);

    // A declined call whose record is gone by the time the main queue runs is still announced.
    calls.clear();
    auto declined = std::make_shared<DWXCall>("B");
    declined->setDestinationID("+1666");
    declined->setStoredStatus(DWXCallStatusDisconnected);
    declined->setWasDeclined(true);
    calls.push_back(declined);
    // The call is moved into the block, so after the two lines that follow the post the test holds
    // no reference to it. The announcement can then come only from what the manager kept while the
    // notice was being posted.
    serverQueue->async([&calls = calls, call = std::move(declined)]() mutable {
        kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterCallStatusChangedNotification, call.get());
        calls.clear();
        call.reset();
    });
    drain();
    auto queued = manager->activityCommunicator()->activityQueue();
    ASSERT_FALSE(queued.empty());
    // The suppress-ringtone notice goes in front of the queue, so it is found there whatever else
    // may be queued.
    EXPECT_EQ(queued.front()->dynamicIdentifier(), std::optional<std::string>("+1666"));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(counter);
    // The client is shared by the process, so its state goes back to nothing switched on. The
    // counter is removed before this, as it refers to a local variable.
    DWXCallCapabilities::_client()->capabilityStateUpdated(DWXCallCapabilitiesState().toPlist());
    drain();
}

TEST_F(TrailmarkTest, SuggestionsOfOtherDevicesAreLoggedAndOnlyKnownTypesReachTheManager) {
    auto ringing = addCall("A", DWXCallStatusRinging, "+1555");
    ringing->setHostedOnCurrentDevice(false);
    makeManager();
    // The daemon having nothing to suggest is no suggestion of a type.
    communicatorOf().bestAppSuggestionWithdrawn();
    drain();
    EXPECT_FALSE(logged("Best app suggestion changed"));
    communicatorOf().bestAppSuggestionChanged({"com.quillon.unknown", std::string("+1555")});
    drain();
    EXPECT_TRUE(logged("Best app suggestion changed to <BestAppSuggestion activityType=com.quillon.unknown"));
    // These checks have to stand before the known type is suggested below, because logged()
    // searches everything written since the test began.
    EXPECT_FALSE(logged("Firing delegate callback"));
    EXPECT_FALSE(ringing->shouldSuppressRingtone());
    communicatorOf().bestAppSuggestionChanged({kRWDTrailmarkSuppressRingtoneType, std::string("+1555")});
    drain();
    EXPECT_TRUE(logged("Firing delegate callback with activity type 3"));
    EXPECT_TRUE(ringing->shouldSuppressRingtone());
    // A withdrawn suggestion takes back nothing that was done for it.
    communicatorOf().bestAppSuggestionWithdrawn();
    drain();
    EXPECT_TRUE(ringing->shouldSuppressRingtone());
    // Checked last, so it covers the log lines of both suggestions, each of which carried the
    // number.
    EXPECT_FALSE(logged("+1555"));
}

TEST_F(TrailmarkTest, AppHistorySubtitleShowsTheNumberAsThePlatformFormatsIt) {
    // A number with a country prefix is formatted without a country code of the call. One without
    // it needs the matching code: the same digits are grouped for "us" and left as they are for
    // "fr". An address that is no number stays untouched.
    struct {
        const char* destination;
        const char* iso;
        const char* shown;
    } cases[] = {
        {"+15550100123", "", "+1 (555) 010-0123"},
        {"5550100123", "us", "(555) 010-0123"},
        {"5550100123", "fr", "5550100123"},
        {"ann@example.com", "us", "ann@example.com"},
    };
    makeManager();
    for (const auto& c : cases) {
        calls.clear();
        auto call = addCall("C", DWXCallStatusSending, c.destination);
        call->setIsoCountryCode(c.iso);
        post(DWXCallCenterCallStatusChangedNotification, call);
        // The history entry has already left the queue when post() returns, so current() would not
        // show it. The service's record of the last activity made current does.
        auto a = service().lastActivityMadeCurrent();
        ASSERT_NE(a, nullptr) << c.destination;
        EXPECT_EQ(a->subtitle(), std::string("mobile \u2013 ") + c.shown) << c.destination;
    }
}

TEST_F(TrailmarkTest, StartedCallGoesToTheAppHistory) {
    makeManager();
    auto call = addCall("C", DWXCallStatusSending, "+1555");
    call->setDisplayName("Ann");
    call->setCallIdentifier(42);
    call->setOutgoing(true);
    size_t before = service().becomeCurrentCount();
    post(DWXCallCenterCallStatusChangedNotification, call);
    // The history entry is current once and leaves again (the call is an endpoint here, not relay
    // calling: no hand-over activity stays).
    EXPECT_EQ(service().becomeCurrentCount(), before + 1);
    auto a = service().lastActivityMadeCurrent();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->activityType(), DWXCallPhoneAppHistoryActivityType);
    EXPECT_EQ(a->title(), "Ann");
    EXPECT_EQ(a->subtitle(), "mobile \u2013 +1555");
    EXPECT_EQ(a->keywords(), (std::set<std::string>{"+1555", "Ann"}));
    EXPECT_EQ(a->userInfo().getString(DWXCallTrailmarkDestinationIDKey), std::optional<std::string>("+1555"));
    EXPECT_EQ(a->userInfo().getInt(DWXCallTrailmarkCallIdentifierKey), std::optional<int64_t>(42));
    EXPECT_EQ(a->userInfo().getInt(DWXCallTrailmarkServiceKey), std::optional<int64_t>(0));
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(manager->activityCommunicator()->activityQueue().empty());
    // An active call adds nothing.
    call->setStoredStatus(DWXCallStatusActive);
    post(DWXCallCenterCallStatusChangedNotification, call);
    EXPECT_EQ(service().becomeCurrentCount(), before + 1);
}

TEST_F(TrailmarkTest, LogsKeepTheCallersNumberOut) {
    // Nine characters long, which is the figure that the masked log lines below show in its place.
    const std::string number = "+15550100";
    // Ringing from another device: listened for with the number as the dynamic identifier.
    auto remote = addCall("A", DWXCallStatusRinging, number);
    remote->setHostedOnCurrentDevice(false);
    makeManager();
    // Confirms that the real number is in use as the identifier. The check of the log would mean
    // little if the number had been masked before it reached the service.
    ASSERT_TRUE(service().isRegistered(kRWDTrailmarkSuppressRingtoneType, number));
    EXPECT_TRUE(service().receiveAdvertisement(kRWDTrailmarkSuppressRingtoneType, number));
    drain();
    post(kRWDCallShouldSuppressRingingChangedNotification, remote);
    // Ringing here and declined: the app history and the suppress-ringtone notice carry the number.
    calls.clear();
    auto local = addCall("B", DWXCallStatusRinging, number);
    // Posted twice, first ringing and then declined, so that both the history entry and the
    // suppress-ringtone notice are made and logged with this number.
    post(DWXCallCenterCallStatusChangedNotification, local);
    local->setStoredStatus(DWXCallStatusDisconnected);
    local->setWasDeclined(true);
    post(DWXCallCenterCallStatusChangedNotification, local);
    // Lets the notice run out, so that the lines written when it is removed are among those
    // searched.
    advance(2s);

    // These two lines show that the places handling the number did write to the log, and with its
    // length instead. Without them the search below could pass on an empty log.
    EXPECT_TRUE(logged("Registering for " + std::string(kRWDTrailmarkSuppressRingtoneType) +
                       " user activity type and dynamic type <9 characters>"));
    EXPECT_TRUE(logged("DWXCallTrailmarkDestinationIDKey = \"<9 characters>\""));
    // Searches for the digits without the leading "+1", so a number logged without its prefix is
    // found as well.
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("5550100"), std::string::npos) << line;
}

}  // namespace
