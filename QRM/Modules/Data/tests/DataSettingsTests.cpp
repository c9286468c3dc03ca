/*
 * Exercises TechDataSettings against a TechDataContext: activation, competition for the context,
 * IP family checks, throttling, hand-over and event posts. Requests go into the settings, and the
 * outcome is read from the reports kept by RecordingObserver, the commands in tunnel_.calls, the
 * activateErrors_ list fed by pdpContextActivateError, and the captured log. Settings are handed
 * raw pointers to the context and to observers, so a test declares the context before the settings
 * and unregisters its observers before they go out of scope. Where a test loops over a table and
 * builds a context per row, the fixture's own records still carry over from row to row.
 */
#include "QRM/Modules/Data/DataSettings.h"

#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "kestros/prefs/Preferences.h"

namespace datatest {
namespace {

// A connection as the settings see it: current for every settings object it is given, and a
// record of every report.
class RecordingObserver : public DataSettingsObserver {
public:
    explicit RecordingObserver(DataConnectionType type, std::string name = "observer") : type_(type), name_(std::move(name)) {}
    std::vector<std::string> reports;
    // Bits returned by the before-activation check; zero lets the connection through. The tests
    // set the bit of the observer's own type, for instance 1u << kDataConnectionMMS for an MMS
    // observer.
    uint32_t failMask = 0;
    // Answer to isOriginator. It matters when one observer fails the check and another passes: a
    // passing originator lets the activation go on, while a passing observer with this flag off is
    // merely told about the failure.
    bool originator = true;
    bool asserted = true;

    std::string getName() const override { return name_; }
    uint32_t getConnectionMaskFor(const DataSettings*) const override { return connectionMaskOf(type_); }
    bool hasDataAssertions(const DataSettings*) const override { return asserted; }
    void handleDataSettingsActivating(const std::shared_ptr<DataSettings>&) override { reports.push_back("activating"); }
    void handleDataSettingsActivated(const std::shared_ptr<DataSettings>&) override { reports.push_back("activated"); }
    // The error code becomes part of the text, so a test can ask for one exact failure such as
    // "failed 17". The time argument is dropped, and the answer is false whatever the error.
    bool handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>&, int32_t error, int64_t) override {
        reports.push_back("failed " + std::to_string(error));
        return false;
    }
    void handleDataSettingsDeactivated(const std::shared_ptr<DataSettings>&) override { reports.push_back("deactivated"); }
    void handleDataSettingsAborted(const std::shared_ptr<DataSettings>&) override { reports.push_back("aborted"); }
    // The caller's pending flag is touched only when there is a failure to delay. With failMask at
    // zero it keeps the value it came in with, so setsPending has no effect alone.
    uint32_t handleDataSettingsBeforeActive(const std::shared_ptr<DataSettings>&, bool, bool& pending, bool) override {
        if (failMask && setsPending) pending = true;
        return failMask;
    }
    bool setsPending = false;  // its failure is posted later, by itself
    bool isInternalUse(const DataSettings*) const override { return false; }
    bool isOriginator(const DataSettings*) const override { return originator; }
    bool needsInternetIfSamePdp(const DataSettings*) const override { return false; }
    DataConnectionType getConnectionType() const override { return type_; }
    DataContextType getForceContextType() const override { return kDataContextUnknown; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason) const override { return true; }
    bool isCurrentSettings(const DataSettings*) const override { return true; }
    // Claims settings for the tech transport alone; a question about kDataContextBB gets false,
    // even in tests that offer that transport as a target.
    bool hasSettingsForContextType(DataContextType t) const override { return t == kDataContextTech; }
    bool needToSwitchAPN(const DataSettings*, int32_t, DataContextType) override { return switchesAPN; }
    bool switchesAPN = false;
    std::optional<DataContextType> handover;  // none: goes wherever it is offered
    bool failsThrottled = false;               // its connection fails while throttled
    bool handlesThrottling = false;
    // The bit is ORed in, so failures that earlier observers put into the mask survive. Failing
    // and handling are independent: an observer can add its bit and still answer false.
    bool handleDataSettingsInThrottling(const std::shared_ptr<DataSettings>&, uint32_t& mask, bool) override {
        if (failsThrottled) mask |= connectionMaskOf(type_);
        return handlesThrottling;
    }
    bool roamingAllowed = true;
    bool isInternationalDataRoamingAllowed(const DataSettings*) override { return roamingAllowed; }
    // With handover unset the offered target is echoed back, which means "can go". A set value is
    // returned whatever the target was.
    DataContextType handoverPossible(DataContextType target) override { return handover.value_or(target); }
    // Compares whole strings, so counting "failed" finds nothing when the record says "failed 17".
    size_t count(const std::string& r) const { return std::count(reports.begin(), reports.end(), r); }

private:
    DataConnectionType type_;
    std::string name_;
};

// Baseline APN for the tests: both families at home and when roaming, but IPv4 as the default
// family. That difference lets a test tell a family taken from the default from one taken from the
// allowed set. Tests narrow a copy, for example by setting allowedProtocolMask to IPv4.
APNInfo dualStackApn() {
    APNInfo apn;
    apn.name = "internet";
    apn.authType = "CHAP";
    apn.techTypeMask = apn.typeMask = kDataConnectionMaskInternet;
    apn.allowedProtocolMask = apn.allowedProtocolMaskInRoaming = kDataProtocolFamilyIPv4v6;
    apn.defaultProtocolMask = kDataProtocolFamilyIPv4;
    return apn;
}

// Adds a record of posted activation errors to the service fixture, and a factory for settings
// bound to a context.
class DataSettingsTest : public DataServiceTest {
protected:
    void SetUp() override {
        DataServiceTest::SetUp();
        // Each post is kept as "pdp error family", so "5 17 2" is context 5, error 17, family 2
        // (IPv6). The third signal argument, the connection mask, is left out; a test that needs
        // it connects a slot of its own.
        errors_ = event::data::pdpContextActivateError.connect(
            [this](int32_t pdp, int32_t error, uint32_t, int32_t family) {
                activateErrors_.push_back(std::to_string(pdp) + " " + std::to_string(error) + " " + std::to_string(family));
            });
    }
    // The slot captures this and appends to a member, so it is cut off before the base fixture is
    // torn down. A plain boost connection does not disconnect when it is destroyed.
    void TearDown() override {
        errors_.disconnect();
        DataServiceTest::TearDown();
    }
    // The context is passed as a raw pointer, so it has to outlive the returned settings. The link
    // name is fixed to "tech", which shows up again in display names such as
    // "Settings:3:tech:internet".
    std::shared_ptr<TechDataSettings> make(TechDataContext& c, int32_t priority, const APNInfo& apn = dualStackApn()) {
        return TechDataSettings::create(apn, &c, "tech", priority);
    }
    std::vector<std::string> activateErrors_;
    boost::signals2::connection errors_;
};

TEST_F(DataSettingsTest, ActivationGrabsTheContextAndReportsActive) {
    TechDataContext context(5, 1);
    auto settings = make(context, 1);
    RecordingObserver observer(kDataConnectionInternet);
    settings->registerObserver(&observer);
    settings->activateDataSettings(kDataProtocolFamilyIPv4, "test", "Telvane", false);
    EXPECT_EQ(settings->getState(), kDataSettingsStateActive);
    EXPECT_EQ(context.getActiveDataSettings(), settings);
    EXPECT_EQ(observer.count("activated"), 1u);
    EXPECT_TRUE(settings->isContextActive());
    // Comparing the whole list, not just looking for an entry, also proves that no second bring-up
    // and no tear-down was sent.
    EXPECT_EQ(tunnel_.calls, std::vector<std::string>{"up 5 kDataProtocolFamilyIPv4"});
    settings->unregisterObserver(&observer);
}

// Idle settings whose connections fail the before-activation check: every observer hears once
// that it failed and went down, whether or not the failure was posted at once.
TEST_F(DataSettingsTest, FailedChecksTellEveryObserverOfIdleSettingsOnce) {
    struct Case {
        const char* name;
        bool pending;
        std::vector<std::string> posted;  // the client-event record of the failure post
    };
    const Case cases[] = {
        {"posted at once", false, {"5 0 0 17 1 1 55"}},
        {"posted later by the connection", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TechDataContext context(5, 1);
        auto settings = make(context, 1);
        // The bystander has no failure bit of its own, yet is expected to hear the same "failed
        // 17" and "deactivated". That shows the reports go to all registered observers and not
        // just to those in the fail mask.
        RecordingObserver failing(kDataConnectionInternet, "failing"), bystander(kDataConnectionMMS, "bystander");
        failing.failMask = kDataConnectionMaskInternet;
        failing.setsPending = c.pending;
        // Without this the bystander would count as an originator that may still go, and the
        // activation could continue past the failing one instead of leaving the settings idle.
        bystander.originator = false;
        settings->registerObserver(&failing);
        settings->registerObserver(&bystander);
        std::vector<std::string> posted;
        // The scoped connection is declared after the vector it writes to, so at the end of a row
        // it disconnects first and the slot cannot reach a dead vector.
        boost::signals2::scoped_connection events = event::data::notifyClientsOfQRMEvent.connect([&](const DataQRMEvent& e) {
            if (e.number != 213) return;
            std::string text;
            for (int32_t v : e.values) text += (text.empty() ? "" : " ") + std::to_string(v);
            posted.push_back(text);
        });
        settings->activateDataSettings(kDataProtocolFamilyIPv4, "test", "Telvane", false);
        EXPECT_EQ(settings->getState(), kDataSettingsStateIdle);
        EXPECT_EQ(posted, c.posted);
        for (const RecordingObserver* o : {&failing, &bystander}) {
            EXPECT_EQ(o->count("failed 17"), 1u) << o->getName();
            EXPECT_EQ(o->count("deactivated"), 1u) << o->getName();
        }
        // The check runs before the context is brought up, so a refused activation must leave no
        // trace in the tunnel, not even an "up" followed by a "down".
        EXPECT_TRUE(tunnel_.calls.empty());
        settings->unregisterObserver(&failing);
        settings->unregisterObserver(&bystander);
    }
}

// Some originating connections fail the before-activation check while others may go: the
// failure is posted for the family asked for and the activation goes on.
TEST_F(DataSettingsTest, FailingOriginatorsBesideGoodOnesPostTheRequestedFamilyAndGoOn) {
    TechDataContext context(5, 1);
    auto settings = make(context, 1);
    // Both observers are originators by default. That is what separates this case from the one
    // where nobody is left to go: the good one carries the activation while the MMS one is
    // reported.
    RecordingObserver failing(kDataConnectionMMS, "failing"), good(kDataConnectionInternet, "good");
    failing.failMask = 1u << kDataConnectionMMS;
    settings->registerObserver(&failing);
    settings->registerObserver(&good);
    settings->activateDataSettings(kDataProtocolFamilyIPv6, "test", "Telvane", false);
    // Checked when the grab is asked for and again once the context is grabbed.
    EXPECT_EQ(activateErrors_, (std::vector<std::string>{"5 17 2", "5 17 2"}));
    EXPECT_TRUE(logged("no need to check all connections"));
    EXPECT_TRUE(logged("activation does not require data plan check. Continue activating context"));
    EXPECT_EQ(settings->getState(), kDataSettingsStateActive);
    settings->unregisterObserver(&failing);
    settings->unregisterObserver(&good);
}

// A hand-over is possible when every observer can go; one that must stay keeps the context
// here, and one that cannot go at all is not undone by a later one that can.
TEST_F(DataSettingsTest, HandoverIsPossibleOnlyWhenEveryObserverCanGo) {
    // Short names for the table, seen from settings that live on the tech transport: the same
    // transport means stay, the offered one means go, and unknown means neither is possible.
    constexpr DataContextType kStay = kDataContextTech, kGo = kDataContextBB, kNone = kDataContextUnknown;
    struct Case {
        std::vector<DataContextType> answers;
        DataContextType expected;
    };
    // The answers rank as stay over none over go, in any order. {kNone, kGo} gives kNone because
    // the later kGo does not undo the refusal, while {kNone, kStay} gives kStay because staying
    // overrides it. With no observers there is nobody to move, so the result is kNone.
    const Case cases[] = {
        {{}, kNone},
        {{kGo}, kGo},
        {{kGo, kGo}, kGo},
        {{kNone, kGo}, kNone},
        {{kStay, kNone}, kStay},
        {{kNone, kStay}, kStay},
    };
    for (const Case& c : cases) {
        TechDataContext context(5, 1);
        auto settings = make(context, 1);
        // Sized in full before anything is registered: the settings keep the element addresses,
        // and growing the vector would move the elements. Contiguous storage also makes address
        // order equal to table order, which the mixed rows rely on.
        std::vector<RecordingObserver> observers(c.answers.size(), RecordingObserver(kDataConnectionInternet));
        for (size_t i = 0; i < c.answers.size(); ++i) {
            observers[i].handover = c.answers[i];
            settings->registerObserver(&observers[i]);  // the set orders them by address, as listed
        }
        EXPECT_EQ(settings->handoverPossible(kGo), c.expected) << c.answers.size();
        for (RecordingObserver& o : observers) settings->unregisterObserver(&o);
    }
}

// A throttled context's connections that fail are posted as one activation failure, and only
// while activating; the answer says whether any observer handled the report.
TEST_F(DataSettingsTest, ThrottlingPostsTheFailedConnectionsOnceWhileActivating) {
    struct Case {
        bool firstFails, secondFails, activating, handled;
        std::vector<std::string> errors;  // pdp, error, family of each "pdpContextActivateError"
        std::vector<uint32_t> masks;
    };
    // With both connections failing, a single post must carry the two bits together; two posts
    // with one bit each would fail the comparison with masks.
    const uint32_t both = kDataConnectionMaskInternet | (1u << kDataConnectionMMS);
    const Case cases[] = {
        {true, true, true, true, {"5 -7 0"}, {both}},
        {true, false, true, false, {"5 -7 0"}, {kDataConnectionMaskInternet}},
        {true, true, false, true, {}, {}},   // not activating: the connections are only told
        {false, false, true, false, {}, {}},
    };
    for (const Case& c : cases) {
        TechDataContext context(5, 1);
        auto settings = make(context, 1);
        RecordingObserver first(kDataConnectionInternet, "first"), second(kDataConnectionMMS, "second");
        first.failsThrottled = c.firstFails;
        second.failsThrottled = c.secondFails;
        // Just the first observer takes the handled value; the second answers false throughout. A
        // true result in the first row therefore shows that one handler is enough, and the second
        // row shows that a failure can be posted while the answer is still false.
        first.handlesThrottling = c.handled;
        settings->registerObserver(&first);
        settings->registerObserver(&second);
        std::vector<uint32_t> masks;
        boost::signals2::scoped_connection m = event::data::pdpContextActivateError.connect(
            [&](int32_t, int32_t, uint32_t mask, int32_t) { masks.push_back(mask); });
        // The list belongs to the fixture and would otherwise still hold the "5 -7 0" of an
        // earlier row. The local masks vector starts empty by itself.
        activateErrors_.clear();
        EXPECT_EQ(settings->handleDataContextInThrottling(-7, c.activating), c.handled);
        EXPECT_EQ(activateErrors_, c.errors);
        EXPECT_EQ(masks, c.masks);

        EXPECT_FALSE(settings->isInternationalDataRoamingBlocked());
        // A single refusal is enough to block: the first observer still allows roaming when the
        // answer flips to true.
        second.roamingAllowed = false;
        EXPECT_TRUE(settings->isInternationalDataRoamingBlocked());
        settings->unregisterObserver(&first);
        settings->unregisterObserver(&second);
    }
}

// A kind whose application type prefers the other transport's APN leaves the settings: alone it
// takes them down, next to one that stays it goes while the context is held suspended.
TEST_F(DataSettingsTest, SwitchingToAnotherApnSuspendsTheContextOnlyForThoseThatStay) {
    struct Case {
        const char* name;
        DataContextType target;
        bool firstSwitches, secondSwitches;
        bool acted, suspended, stillActive;
    };
    // The last row has both observers willing to switch, but the target is the transport the
    // settings already use, so nothing is done. In the "both" row nobody stays behind, so the
    // settings go down without a suspend.
    const Case cases[] = {
        {"one of two", kDataContextBB, true, false, true, true, true},
        {"both", kDataContextBB, true, true, true, false, false},
        {"none", kDataContextBB, false, false, false, false, true},
        {"own transport", kDataContextTech, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TechDataContext context(5, 1);
        RecordingObserver first(kDataConnectionInternet, "first"), second(kDataConnectionMMS, "second");
        std::vector<std::string> order;
        // Starts from the fixture's transport and replaces two hooks, so the remaining ones still
        // lead to the fake tunnel and the activation below works as in the other tests.
        TechDataContext::Transport t = tunnel_.transport();
        // The text includes how often the first observer had been taken down at that moment.
        // "suspend, first 0" followed by "resume, first 1" therefore proves that it was
        // deactivated between the two calls, which a bare list of call names could not show.
        t.suspend = [&] { order.push_back("suspend, first " + std::to_string(first.count("deactivated"))); };
        t.resume = [&] { order.push_back("resume, first " + std::to_string(first.count("deactivated"))); };
        context.setTransport(t);
        auto settings = make(context, 1);
        settings->registerObserver(&first);
        settings->registerObserver(&second);
        settings->activateDataSettings(kDataProtocolFamilyIPv4, "test", "Telvane", false);
        ASSERT_EQ(settings->getState(), kDataSettingsStateActive);
        // Set once the settings are active, so the switch can come from nothing but the explicit
        // checkSwitchAPN call below.
        first.switchesAPN = c.firstSwitches;
        second.switchesAPN = c.secondSwitches;
        EXPECT_EQ(settings->checkSwitchAPN(kiRatTypeData, c.target), c.acted);
        if (c.suspended) {
            EXPECT_EQ(order, (std::vector<std::string>{"suspend, first 0", "resume, first 1"}));
            EXPECT_EQ(second.count("deactivated"), 0u);
        } else {
            EXPECT_TRUE(order.empty());
        }
        EXPECT_EQ(settings->getState() == kDataSettingsStateActive, c.stillActive);
        settings->unregisterObserver(&first);
        settings->unregisterObserver(&second);
    }
}

TEST_F(DataSettingsTest, ActivationsWhileGrabbingJoinIntoOneGrab) {
    TechDataContext context(5, 1);
    auto holder = make(context, 1);
    RecordingObserver first(kDataConnectionInternet, "first");
    holder->registerObserver(&first);
    holder->activateDataSettings(kDataProtocolFamilyIPv4, "first", "Telvane", false);
    ASSERT_EQ(holder->getState(), kDataSettingsStateActive);

    // A higher-priority settings object waits while the holder's context goes down.
    tunnel_.holdTearDown = true;
    auto next = make(context, 5);
    RecordingObserver second(kDataConnectionInternet, "second");
    next->registerObserver(&second);
    // The first request starts the grab, and the held tear-down keeps it unfinished. The second
    // arrives in that window and must add its family to the waiting request rather than start
    // another grab, hence the single "down 5".
    next->activateDataSettings(kDataProtocolFamilyIPv4, "a", "Telvane", false);
    next->activateDataSettings(kDataProtocolFamilyIPv6, "b", "Telvane", false);
    EXPECT_EQ(next->getState(), kDataSettingsStateGrabbingContext);
    EXPECT_EQ(context.getPendingDataSettings(), next);
    EXPECT_EQ(std::count(tunnel_.calls.begin(), tunnel_.calls.end(), "down 5"), 1);

    // Plays the part of the tunnel finishing the held tear-down. Up to this point the holder's
    // context is still going down; afterwards the waiting settings take over and the bring-up is
    // sent.
    context.reportDeactivated();
    EXPECT_EQ(first.count("deactivated"), 1u);
    EXPECT_EQ(context.getActiveDataSettings(), next);
    // One bring-up, with both families that were asked for.
    EXPECT_EQ(tunnel_.calls.back(), "up 5 kDataProtocolFamilyIPv4v6");
    EXPECT_EQ(next->getState(), kDataSettingsStateActive);
    holder->unregisterObserver(&first);
    next->unregisterObserver(&second);
}

// With a single, failing observer no originator is left to carry on, so the check is not repeated
// after a grab. That gives one post, "5 17 1" with IPv4 as family 1, where a continuing activation
// posts twice.
TEST_F(DataSettingsTest, FailureOfAnIdleActivationIsReportedOnce) {
    TechDataContext context(5, 1);
    auto settings = make(context, 1);
    RecordingObserver observer(kDataConnectionInternet);
    observer.failMask = kDataConnectionMaskInternet;
    settings->registerObserver(&observer);
    settings->activateDataSettings(kDataProtocolFamilyIPv4, "test", "Telvane", false);
    EXPECT_EQ(observer.count("failed 17"), 1u);
    EXPECT_EQ(observer.count("deactivated"), 1u);
    EXPECT_EQ(activateErrors_, std::vector<std::string>{"5 17 1"});
    EXPECT_TRUE(tunnel_.calls.empty());
    settings->unregisterObserver(&observer);
}

// Priorities run 2, 2, 1 on one context. The second 2 displaces the first because a tie goes to
// the newcomer; the 1 is below the current user and changes nothing.
TEST_F(DataSettingsTest, ContextGrabFollowsPriority) {
    TechDataContext context(3, 1);
    auto a = make(context, 2);
    RecordingObserver oa(kDataConnectionInternet, "a");
    a->registerObserver(&oa);
    a->activateDataSettings(kDataProtocolFamilyIPv4, "a", "Telvane", false);
    ASSERT_EQ(context.getActiveDataSettings(), a);

    // Equal priority: the newcomer replaces the user, which is told it lost the context.
    auto b = make(context, 2);
    RecordingObserver ob(kDataConnectionInternet, "b");
    b->registerObserver(&ob);
    b->activateDataSettings(kDataProtocolFamilyIPv4, "b", "Telvane", false);
    EXPECT_EQ(context.getActiveDataSettings(), b);
    EXPECT_EQ(a->getState(), kDataSettingsStateIdle);
    EXPECT_EQ(oa.count("deactivated"), 1u);

    // Lower priority: rejected.
    auto c = make(context, 1);
    RecordingObserver oc(kDataConnectionInternet, "c");
    c->registerObserver(&oc);
    c->activateDataSettings(kDataProtocolFamilyIPv4, "c", "Telvane", false);
    EXPECT_EQ(context.getActiveDataSettings(), b);
    // A rejected newcomer hears "aborted", unlike the displaced user above, which hears
    // "deactivated" because it really had the context.
    EXPECT_EQ(oc.count("aborted"), 1u);
    EXPECT_EQ(c->getState(), kDataSettingsStateIdle);
    for (auto [s, o] : {std::pair{a, &oa}, std::pair{b, &ob}, std::pair{c, &oc}}) s->unregisterObserver(o);
}

TEST_F(DataSettingsTest, GrabOfAnIdleContextTellsTheReplacedUser) {
    TechDataContext context(3, 1);
    auto a = make(context, 1);
    RecordingObserver oa(kDataConnectionInternet, "a");
    a->registerObserver(&oa);
    // The tunnel refuses: the context is idle again but still names a as its user.
    tunnel_.failWith = 17;
    a->activateDataSettings(kDataProtocolFamilyIPv4, "a", "Telvane", false);
    ASSERT_EQ(context.getDataContextState(), kDataContextStateIdle);
    // Both conditions are needed for the rest of the test: an idle context that still names its
    // last user. They are asserted because without them the replacement path would not be reached.
    ASSERT_EQ(context.getActiveDataSettings(), a);
    EXPECT_EQ(oa.count("failed 17"), 1u);
    tunnel_.failWith = 0;

    auto b = make(context, 1);
    RecordingObserver ob(kDataConnectionInternet, "b");
    b->registerObserver(&ob);
    // Drops the lines from the failed activation, so the messages found below must come from the
    // second request.
    clearLogged();
    b->activateDataSettings(kDataProtocolFamilyIPv4, "b", "Telvane", false);
    EXPECT_EQ(context.getActiveDataSettings(), b);
    // Both names read the same because the text is built from context id, link name and APN name,
    // which the two settings share; it does not tell the objects apart.
    EXPECT_TRUE(logged("replacing idle user Settings:3:tech:internet with Settings:3:tech:internet"));
    // a heard of it (it was already idle, so it only notes the late notice).
    EXPECT_TRUE(logged("ERR: At wrong state kDataSettingsStateIdle"));
    EXPECT_EQ(ob.count("activated"), 1u);
    a->unregisterObserver(&oa);
    b->unregisterObserver(&ob);
}

TEST_F(DataSettingsTest, ValidationMapsAnyToTheApnDefaultInsteadOfStopping) {
    TechDataContext context(0, 1);
    auto settings = make(context, 1);
    // family and the two flags are passed by reference and can come back changed. Any is not a
    // family that can be brought up, so it is replaced by the APN's default, IPv4 here, although
    // the APN allows both.
    int32_t family = kDataProtocolFamilyAny;
    bool v4 = false, v6 = false;
    EXPECT_TRUE(settings->validateIPFamily(family, v4, v6, 14, true));
    EXPECT_EQ(family, kDataProtocolFamilyIPv4);
    EXPECT_TRUE(activateErrors_.empty());
}

TEST_F(DataSettingsTest, RequiredFamilyThatCannotBeCarriedPostsOneFailure) {
    TechDataContext context(0, 1);
    APNInfo v4only = dualStackApn();
    v4only.allowedProtocolMask = kDataProtocolFamilyIPv4;
    auto settings = make(context, 1, v4only);
    int32_t family = kDataProtocolFamilyIPv4v6;
    // v6 goes in as true to mark IPv6 as required. The APN carries IPv4 alone, so the request
    // shrinks from IPv4v6 to IPv4, the flag is cleared and one failure is posted for family 2.
    // Validation still succeeds because a usable family remains.
    bool v4 = false, v6 = true;
    EXPECT_TRUE(settings->validateIPFamily(family, v4, v6, 14, true));
    EXPECT_EQ(family, kDataProtocolFamilyIPv4);
    EXPECT_FALSE(v6);
    // The post carries -1 in the context position, not the id 0 of the context these settings are
    // bound to.
    EXPECT_EQ(activateErrors_, std::vector<std::string>{"-1 -3 2"});
}

TEST_F(DataSettingsTest, IPv6FollowsTheDataMode) {
    TechDataContext context(0, 1);
    auto settings = make(context, 1);
    struct Case {
        int32_t dataMode;
        bool allowed;
    };
    // 12316 = WCDMA, HSDPA, HSUPA, eHRPD and LTE.
    for (Case c : {Case{14, true}, Case{13, true}, Case{2, false}, Case{0, false}}) {
        // Data mode n is looked up as bit n - 1 of the mask. 12316 is 8192 + 4096 + 16 + 8 + 4, so
        // mode 14 (8192) and mode 13 (4096) are in, mode 2 (bit value 2) is not, and mode 0 has no
        // bit at all.
        EXPECT_EQ(settings->isIPv6Allowed(c.dataMode, true), c.allowed) << c.dataMode;
    }
    TechDataContext other(1, 1);
    auto none = TechDataSettings::create(APNInfo{}, &other, "tech", 1);
    EXPECT_FALSE(none->isIPv6Allowed(14, true));  // the default APN allows IPv4 only
}

// Differs from its base in answering that it serves IMS, the property that lets isIPv6Allowed skip
// the data mode check.
class ImsObserver : public RecordingObserver {
public:
    ImsObserver() : RecordingObserver(kDataConnectionIM, "ims") {}
    bool servesIMS() const override { return true; }
};

// The carrier's "IPv6SupportedDataModeMask" names the data modes that carry IPv6 (a value that is
// no number allows none); an IMS user takes the APN's word whatever the mode; off home the APN's
// roaming families count.
TEST_F(DataSettingsTest, IPv6FollowsTheCarriersDataModesUnlessImsUsesTheApn) {
    struct Case {
        const char* name;
        std::optional<Value> mask;
        bool ims;
        int32_t dataMode;
        bool home;
        bool allowed;
        const char* log;
    };
    // A mask of 2 is the bit of data mode 2, so that mode passes and mode 14, whose bit is 8192,
    // does not. The IMS row uses mode 0, which would be refused for an ordinary observer. Both
    // off-home rows use mode 14, which the default mask accepts, so their refusal must come from
    // the roaming families.
    const Case cases[] = {
        {"bundle mask names the mode", Value(int64_t{2}), false, 2, true, true,
         "Read Carrier Bundle value of v6SupportedDataModeMask = 2"},
        {"bundle mask leaves LTE out", Value(int64_t{2}), false, 14, true, false,
         "IPv6 is allowed but can not be supported in current DataMode"},
        {"bundle mask is no number", Value("all"), false, 14, true, false,
         "Read Carrier Bundle value of v6SupportedDataModeMask = 0"},
        {"no bundle mask", std::nullopt, false, 14, true, true,
         "Failed to get value of v6SupportedDataModeMask from bundle, using 12316"},
        {"IMS without data mode", std::nullopt, true, 0, true, true, ""},
        {"IMS off home", std::nullopt, true, 14, false, false, ""},
        {"off home", std::nullopt, false, 14, false, false, ""},
    };
    APNInfo apn = dualStackApn();
    // Home and roaming must differ here; with both families allowed in roaming, the off-home rows
    // could not show which of the two masks was consulted.
    apn.allowedProtocolMaskInRoaming = kDataProtocolFamilyIPv4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for rows without a mask too, as an empty dictionary, so that the value of an
        // earlier row is not read again.
        writeCarrierBundle(c.mask ? Value::dictionary({{"IPv6SupportedDataModeMask", *c.mask}}) : Value::dictionary({}));
        TechDataContext context(0, 1);
        auto settings = make(context, 1, apn);
        ImsObserver ims;
        if (c.ims) settings->registerObserver(&ims);
        clearLogged();
        EXPECT_EQ(settings->isIPv6Allowed(c.dataMode, c.home), c.allowed);
        if (*c.log) {
            EXPECT_TRUE(logged(c.log));
        }
        if (c.ims) settings->unregisterObserver(&ims);
    }
}

// The preference is stored outside the test's locals and is taken back by the last statement. The
// checks are EXPECTs on purpose of reaching it: an ASSERT that failed would return early and leave
// the setting on.
TEST_F(DataSettingsTest, DualIPBringUpAsksForBothFamiliesWhateverTheApnAllows) {
    (void)kestros::prefs::setValue("DualIPBringUp", Value(true), kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                   kestros::prefs::kAnyHost);
    TechDataContext context(0, 1);
    APNInfo v4only = dualStackApn();
    v4only.allowedProtocolMask = kDataProtocolFamilyIPv4;
    auto settings = make(context, 1, v4only);
    // Both the request and the APN say IPv4, so IPv6 in the result can come from nowhere but the
    // preference. The flags come back true for both families, and no failure is posted for the one
    // the APN does not list.
    int32_t family = kDataProtocolFamilyIPv4;
    bool v4 = false, v6 = false;
    EXPECT_TRUE(settings->validateIPFamily(family, v4, v6, 14, true));
    EXPECT_EQ(family, kDataProtocolFamilyIPv4v6);
    EXPECT_TRUE(v4);
    EXPECT_TRUE(v6);
    EXPECT_TRUE(activateErrors_.empty());
    EXPECT_TRUE(logged("The Key DualIPBringUp found and TRUE bringing up both IPv4 and IPv6"));
    (void)kestros::prefs::setValue("DualIPBringUp", std::nullopt, kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                   kestros::prefs::kAnyHost);
}

// A request whose families are all refused posts a failure for each and fails the validation.
TEST_F(DataSettingsTest, NoFamilyLeftFailsTheValidation) {
    TechDataContext context(0, 1);
    APNInfo v4only = dualStackApn();
    v4only.allowedProtocolMask = kDataProtocolFamilyIPv4;
    auto settings = make(context, 1, v4only);
    // IPv6 alone against an IPv4-only APN leaves an empty set. The APN's default family is not
    // used as a substitute here, unlike for a request of Any.
    int32_t family = kDataProtocolFamilyIPv6;
    bool v4 = false, v6 = false;
    EXPECT_FALSE(settings->validateIPFamily(family, v4, v6, 14, true));
    EXPECT_EQ(activateErrors_, std::vector<std::string>{"-1 -3 2"});
    EXPECT_TRUE(logged("No protocol available - validation failed"));
}

// Lets a test choose the forced transport per observer; kDataContextUnknown stands for having no
// demand.
class ForcingObserver : public RecordingObserver {
public:
    ForcingObserver(DataConnectionType type, DataContextType forced) : RecordingObserver(type), forced_(forced) {}
    DataContextType getForceContextType() const override { return forced_; }

private:
    DataContextType forced_;
};

// The first observer (in set order) with a forced transport decides, even over an IMS user.
TEST_F(DataSettingsTest, TheFirstForcedTransportDecidesThePreferredOne) {
    TechDataContext context(0, 1);
    auto settings = make(context, 1);
    // Starts as true so that the false seen below proves the call writes the flag even when no
    // observer is registered.
    bool forced = true;
    EXPECT_EQ(settings->getPreferredLinkType(forced), kDataContextUnknown);
    EXPECT_FALSE(forced);
    // The first entry makes no demand and is passed over, the second decides for kDataContextBB,
    // and the third, which demands the tech transport, comes too late. The vector is complete
    // before registration, so the addresses are stable and ascending.
    std::vector<ForcingObserver> observers{{kDataConnectionInternet, kDataContextUnknown},
                                           {kDataConnectionMMS, kDataContextBB},
                                           {kDataConnectionIM, kDataContextTech}};
    for (ForcingObserver& o : observers) settings->registerObserver(&o);  // ordered by address, as listed
    EXPECT_EQ(settings->getPreferredLinkType(forced), kDataContextBB);
    EXPECT_TRUE(forced);
    for (ForcingObserver& o : observers) settings->unregisterObserver(&o);
}

TEST_F(DataSettingsTest, AnApnWithoutAuthenticationTypeUsesPapAndLogsNoPassword) {
    TechDataContext context(0, 1);
    APNInfo apn = dualStackApn();
    // The baseline APN says CHAP, so it has to be emptied for the fallback to be reached.
    apn.authType.clear();
    apn.password = "hunter2-secret";
    auto settings = make(context, 1, apn);
    EXPECT_EQ(settings->getAuthType(), "PAP");
    settings->dumpState();
    // Shows that the dump really was written; without it, the missing password below would also be
    // satisfied by an empty log.
    EXPECT_TRUE(logged("name:'internet'"));
    EXPECT_FALSE(logged("hunter2-secret"));
}

TEST_F(DataSettingsTest, RefreshToAnotherContextDeactivates) {
    TechDataContext first(0, 1), second(1, 1);
    auto settings = make(first, 1);
    RecordingObserver observer(kDataConnectionInternet);
    settings->registerObserver(&observer);
    settings->activateDataSettings(kDataProtocolFamilyIPv4, "test", "Telvane", false);
    ASSERT_TRUE(settings->isActive());
    settings->refreshDataSettings(dualStackApn(), &first);  // equal: nothing happens
    EXPECT_TRUE(settings->isActive());
    // The APN equals the current one again, so the different context is what makes this count as a
    // change, even though the log speaks of the APN. The display name follows, its id going from 0
    // to 1.
    settings->refreshDataSettings(dualStackApn(), &second);
    EXPECT_TRUE(logged("APN has been changed"));
    EXPECT_EQ(settings->getDataContext(), &second);
    EXPECT_EQ(settings->getDisplayName(), "Settings:1:tech:internet");
    settings->unregisterObserver(&observer);
}

// Proxy lists and application ids go out once, with the connections of every observer.
TEST_F(DataSettingsTest, ProxyAndApplicationIdPostsNameEveryConnectionOnTheSettings) {
    TechDataContext context(5, 1);
    auto settings = make(context, 1);
    RecordingObserver internet(kDataConnectionInternet), mms(kDataConnectionMMS, "mms");
    settings->registerObserver(&internet);
    settings->registerObserver(&mms);
    std::vector<std::tuple<std::vector<std::string>, uint32_t, int32_t>> proxies;
    std::vector<std::pair<int, int>> ids;
    auto p = event::data::proxyUpdate.connect([&](ProxyAddressList l, uint32_t mask, int32_t type) {
        proxies.emplace_back(l.addresses, mask, type);
    });
    auto a = event::data::ApplicationIDUpdate.connect([&](int id, int mask) { ids.emplace_back(id, mask); });
    settings->postProxyUpdate({"10.1.2.3", "fd00::7"});
    settings->postApplicationIDUpdate(0x2a);
    // These are plain connections whose slots write to local vectors by reference, so they are cut
    // by hand while the vectors still exist.
    p.disconnect();
    a.disconnect();
    const uint32_t both = connectionMaskOf(kDataConnectionInternet) | connectionMaskOf(kDataConnectionMMS);
    // An ASSERT, because the lines below index the first element and must not run on an empty
    // vector. A size of one also rules out a separate post per observer.
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(std::get<0>(proxies[0]), (std::vector<std::string>{"10.1.2.3", "fd00::7"}));
    EXPECT_EQ(std::get<1>(proxies[0]), both);
    EXPECT_EQ(std::get<2>(proxies[0]), static_cast<int32_t>(kDataContextTech));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], std::make_pair(0x2a, static_cast<int>(both)));
    settings->unregisterObserver(&mms);
    settings->unregisterObserver(&internet);
}

}  // namespace
}  // namespace datatest
