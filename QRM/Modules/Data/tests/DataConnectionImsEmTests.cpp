// The IMS and emergency connections' transport choice, and the connection base's hand-over on a
// link change, on settings over scripted contexts that never come up on their own.
#include <gtest/gtest.h>

#include <cfloat>
#include <optional>

#include "QRM/Modules/CallModule/DataConnectionAssertion.h"
#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataConnectionKinds.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

// Plays the service that owns the connections. Its fields are the knobs a test turns between
// calls, and requests to the service are at most recorded, so a follow-up such as a fallback has
// to be made by the test itself.
struct Owner : DataConnectionObserver {
    // The connections take their queue from here. Tests of delayed work send their own calls
    // through it too, to stay in order with the connection's timers.
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("owner");
    // One IMS preference mask per transport, indexed by DataContextType. Zero means no IMS service
    // there, which is also the answer for a type outside the array.
    uint64_t masks[2] = {0, 0};
    bool inCall = false;
    bool handoverBlocked = false;
    bool roamingAllowed = true;
    std::vector<std::pair<int32_t, DataContextType>> fallbacks;  // (error, transport)

    kestros::dispatch::QueuePtr getQueue() const override { return queue; }
    // Records the request and starts nothing, so no second attempt is made until the test calls
    // fallbackActivate.
    void handleActivateConnectionFailed(DataConnectionType, int32_t error, DataContextType fallback) override {
        fallbacks.emplace_back(error, fallback);
    }
    void requestReactivation(DataConnectionType, int32_t, const std::string&) override {}
    void setLastInternetActivateError_sync(int32_t) override {}
    std::vector<std::string> getCollocationValues(int32_t) override { return {}; }
    int32_t getContextCount() const override { return 2; }
    uint64_t getImsPrefMask(DataContextType t) const override { return t < 2 ? masks[t] : 0; }
    bool isInCall() const override { return inCall; }
    bool isInCallHandoverBlocked() const override { return handoverBlocked; }
    bool isDataRoamingAllowed() const override { return roamingAllowed; }
    bool cellularData = true;
    bool isCellularDataEnabled() const override { return cellularData; }
    bool otaSwitchWorks = true;
    std::vector<bool> otaSwitches;
    // The switch is recorded even when it is reported as failed, so otaSwitches lists attempts and
    // not successes.
    bool handleOTAAPNSettingsChange(bool on) override {
        otaSwitches.push_back(on);
        return otaSwitchWorks;
    }
};

// A baseband transport's settings (this device has none of its own).
class BasebandSettings final : public DataSettings {
public:
    // No APN is passed to the base class here, so refreshDataSettings has to supply one before the
    // settings are used.
    BasebandSettings(DataContextInterface* context, int32_t priority) : DataSettings(context, "bb", priority) {}
    DataContextType getDataContextType() const override { return kDataContextBB; }
    // Accepts all connection types, so whether a kind can use the baseband is decided by the
    // connection under test and not by these settings.
    uint32_t getTypeMask() const override { return kDataConnectionMaskAll; }
};

// A context whose bring-up stays pending until the test answers, and that can hold hand-overs.
class ScriptedContext final : public TechDataContext {
public:
    // Bring-up only notes the family, so the context stays activating until the test calls
    // reportActivated or reportActivateFailed. Tear-down reports its end inside the call, so a
    // context is idle as soon as it is told to go. The check returns 0, which lets activations
    // pass.
    explicit ScriptedContext(int32_t pdp) : TechDataContext(pdp, 2) {
        Transport t;
        t.bringUp = [this](TechDataContext&, int32_t family) { bringUps.push_back(family); };
        t.tearDown = [](TechDataContext& c) { c.reportDeactivated(); };
        t.check = [](const TechDataContext&, const DataSettings*) { return 0; };
        setTransport(std::move(t));
    }
    // The two flags matter on different contexts: pended holds back the context being left,
    // canStart refuses on behalf of the one being joined.
    bool shouldHandoverBePended() const override { return pended; }
    bool canStartHandover() const override { return canStart; }
    DataContextType getTransportType() const override { return runsOver; }
    // Possible and needed are separate answers. With runsOver at its default Wi-Fi, a move to the
    // baseband is needed and a move to Wi-Fi is not, whatever mobikePossible says.
    bool isMOBIKEPossibleTo(DataContextType target, bool& needed) const override {
        needed = mobikeNeeded && target != runsOver;
        return mobikePossible;
    }
    // Returning true means the move was started. The outcome comes later through reportMOBIKEDone.
    bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) override {
        moves.emplace_back(target, reason);
        return true;
    }
    // Without a collocation the base class handles the change and may take the context down. With
    // one, the request is just noted, and true tells the connection that it was taken care of.
    bool assertionUpdate(const DataSettings* settings, bool tearDownNow) override {
        if (!collocated) return TechDataContext::assertionUpdate(settings, tearDownNow);
        assertionUpdates.push_back(tearDownNow);
        return true;
    }
    void setQuality(bool good, uint32_t value) override { qualities.emplace_back(good, value); }
    void dropIPPackets(const Value&) override { ++drops; }
    void setPacketNotificationFilter(bool enable, const Value&) override { filters.push_back(enable); }
    std::vector<std::pair<bool, uint32_t>> qualities;
    int drops = 0;
    std::vector<bool> filters;
    std::vector<int32_t> bringUps;
    std::vector<std::pair<DataContextType, std::string>> moves;
    bool collocated = false;
    std::vector<bool> assertionUpdates;
    bool pended = false;
    bool canStart = true;
    // The transport beneath the context, which may differ from its type: a Wi-Fi context set to
    // kDataContextBB is a tunnel over cellular.
    DataContextType runsOver = kDataContextTech;
    bool mobikePossible = false;
    bool mobikeNeeded = true;
};

// Puts the device abroad for as long as it is installed; tear-down removes it.
struct Roaming : RoamingHandler {
    bool isRoaming(int) override { return true; }
};

// An APN open to all connection types, at home and abroad, so that refusals in these tests come
// from the connection rules. Both protocol families are allowed and IPv4 is the default.
APNInfo imsApn(bool switchOver) {
    APNInfo apn;
    apn.name = "ims";
    apn.techTypeMask = apn.typeMask = kDataConnectionMaskAll;
    apn.allowedProtocolMask = apn.allowedProtocolMaskInRoaming = kDataProtocolFamilyIPv4v6;
    apn.defaultProtocolMask = kDataProtocolFamilyIPv4;
    apn.supportSwitchOver = switchOver;
    return apn;
}

// Builds connections over two scripted contexts. The objects point at each other: the connection
// at the owner and its settings, the settings at their context.
class ImsEmTest : public DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        freshTransports();
    }
    // New contexts and settings on both transports, nothing activated.
    void freshTransports() {
        // Released from the user down to what it uses: the connection first, then the settings,
        // then the contexts, which the settings know by raw pointer. Replacing the contexts first
        // would leave the settings pointing at destroyed ones.
        connection.reset();
        tech.reset();
        bb.reset();
        techContext = std::make_unique<ScriptedContext>(1);
        bbContext = std::make_unique<ScriptedContext>(1);
        tech = TechDataSettings::create(imsApn(true), techContext.get(), "tech", 2);
        bb = std::make_shared<BasebandSettings>(bbContext.get(), 2);
        bb->refreshDataSettings(imsApn(true), bbContext.get());
    }
    void TearDown() override {
        connection.reset();
        tech.reset();
        bb.reset();
        // These hooks, rules and sources are static, and some lambdas installed by tests capture
        // locals. They are cleared here so that the next test does not call into a stack frame
        // that is gone.
        DataConnectionIM::setImsBringDown(nullptr);
        MMSConnectionRules::registerShared(nullptr);
        DataConnectionEm::setRegistrationSource(nullptr);
        RoamingHandler::setInstance(nullptr);
        setTechSettingsForTests(std::nullopt);
        DataConnectionOTAActivation::setHeartbeatStarter(nullptr);
        CarrierSettings::getInstance()->unloadAll();
        DataContextsTest::TearDown();
    }
    template <class Kind>
    Kind& make(DataConnectionType type, bool withTech, bool withBB) {
        // Replaces any earlier connection, so a reference returned by a previous make is dead
        // after this line. The settings are attached after creation, and the cast throws if
        // createDataConnection built a different kind than the test expects.
        connection = createDataConnection(&owner, type);
        bool changed = false;
        if (withTech) connection->setDataSettings(kDataContextTech, tech, changed);
        if (withBB) connection->setDataSettings(kDataContextBB, bb, changed);
        return dynamic_cast<Kind&>(*connection);
    }
    DataConnectionIM& ims(bool withTech = true, bool withBB = true) { return make<DataConnectionIM>(kDataConnectionIM, withTech, withBB); }
    DataConnectionEm& em(bool withTech, bool withBB) { return make<DataConnectionEm>(kDataConnectionEm, withTech, withBB); }

    // Goes through a real XML property list on disk, so values keep their plist types: Value(1)
    // and Value(true) stay different, which several tests depend on. The flush follows the reload
    // so that a test can read the settings right away.
    void carrierBundle(Value bundle) {
        const auto path = root() / "carrier.plist";
        ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
    }

    // Members are destroyed from the last to the first, so the connection goes before the
    // settings, the settings before the contexts, and the owner last. Keep this order when adding
    // members.
    Owner owner;
    std::unique_ptr<ScriptedContext> techContext, bbContext;
    std::shared_ptr<DataSettings> tech, bb;
    std::unique_ptr<DataConnection> connection;
};

TEST_F(ImsEmTest, ANotSubscribedRefusalBlocksTheImsConnectionUntilTheServiceResetsIt) {
    // The IMS connection needs a nonzero preference mask before it will activate.
    owner.masks[kDataContextTech] = 3;
    DataConnectionIM& c = ims(true, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);

    // Neither a zero preference mask nor another error sets the block.
    c.handleDataSettingsActivateFailed(tech, 61, 0);
    // A failure clears the current transport, so the connection has to be activated again before
    // the next error can be reported against it.
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    c.handleDataSettingsActivateFailed(tech, 33, 3);
    EXPECT_FALSE(c.isUnsubscribed());
    EXPECT_EQ(c.canActivate(false), 0);

    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    // The block needs the right error together with a nonzero preference mask: 66 with mask 3 sets
    // it, while 61 with mask 0 and 33 with mask 3 did not.
    c.handleDataSettingsActivateFailed(tech, 66, 3);
    EXPECT_TRUE(c.isUnsubscribed());
    EXPECT_TRUE(logged("imsPref=3: set unsubscribed flag to true"));
    // The refusal is reported as 61 from now on, although the error that set the block was 66.
    EXPECT_EQ(c.canActivate(false), 61);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextUnknown) << "a blocked activation goes nowhere";

    // The result tells whether a block was lifted, so a second reset answers false.
    EXPECT_TRUE(c.resetUnsubscribe());
    EXPECT_TRUE(logged("change unsubscribed flag: 1 -> 0"));
    EXPECT_FALSE(c.resetUnsubscribe());
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
}

TEST_F(ImsEmTest, TheImsTransportFollowsThePreferenceMasks) {
    struct Case {
        DataContextType proposed;
        uint64_t wifi, bb;
        bool overCell;
        DataContextType forced;
        DataContextType expected;
    };
    // Proposed Wi-Fi with masks W=0 and B=5 moves to the baseband, where the service is. Proposed
    // baseband with W=3 and B=0 needs SupportOverCell to move to Wi-Fi, and without it there is
    // nowhere to go. In the last row the forced baseband wins although both masks are 0.
    const Case cases[] = {
        {kDataContextTech, 0, 5, false, kDataContextUnknown, kDataContextBB},
        {kDataContextTech, 0, 0, false, kDataContextUnknown, kDataContextUnknown},
        {kDataContextBB, 3, 0, true, kDataContextUnknown, kDataContextTech},
        {kDataContextBB, 3, 0, false, kDataContextUnknown, kDataContextUnknown},
        {kDataContextTech, 3, 0, false, kDataContextUnknown, kDataContextTech},
        {kDataContextTech, 0, 0, false, kDataContextBB, kDataContextBB},
    };
    for (const Case& k : cases) {
        owner.masks[kDataContextTech] = k.wifi;
        owner.masks[kDataContextBB] = k.bb;
        // Set anew on each round, so a row does not inherit the setting of the row before.
        setTechSettingsForTests(Value::dictionary({{"SupportOverCell", k.overCell}}));
        DataConnectionIM& c = ims();
        if (k.forced != kDataContextUnknown) c.setForceContextType(true, k.forced, false);
        EXPECT_EQ(c.contextSelectionTrigger(k.proposed), k.expected)
            << getDataContextTypeName(k.proposed) << " W=" << k.wifi << " B=" << k.bb;
    }
}

TEST_F(ImsEmTest, WithoutAnyImsPreferenceTheImsConnectionIsUnavailable) {
    DataConnectionIM& c = ims();
    // Both masks start at 0, so the result is replaced by 79. A nonzero mask on Wi-Fi alone is
    // enough to lift that.
    EXPECT_EQ(c.canActivate(false), 79);
    EXPECT_TRUE(logged("service mask for kDataContextBB is 0, result changed to 79(kImsPrefUnavailable)"));
    owner.masks[kDataContextTech] = 1;
    EXPECT_EQ(c.canActivate(false), 0);
    // Both available and no link advice: the baseband is proposed, the masks send it to Wi-Fi.
    setTechSettingsForTests(Value::dictionary({{"SupportOverCell", true}}));
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
}

TEST_F(ImsEmTest, TheImsConnectionStaysOnItsTransportDuringACallUnlessCallsMayMove) {
    owner.masks[kDataContextTech] = 3;
    DataConnectionIM& c = ims();
    // Forcing puts the connection on Wi-Fi whatever the baseband preference is. Releasing the
    // force afterwards leaves it there, so the answers below come from the masks and the call
    // state.
    c.setForceContextType(true, kDataContextTech, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    c.setForceContextType(false, kDataContextUnknown, false);
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);

    EXPECT_EQ(c.handoverPossible(kDataContextBB), kDataContextUnknown) << "no IMS over the baseband: go down";
    owner.inCall = true;
    // During a call with hand-over blocked the answer is the transport it is on, which means stay.
    // Outside a call the same masks gave unknown, which means go down.
    owner.handoverBlocked = true;
    EXPECT_EQ(c.handoverPossible(kDataContextBB), kDataContextTech);
    EXPECT_TRUE(logged("call handover is not supported, shouldn't do handover"));
    EXPECT_FALSE(c.shouldActOnTransportTypeChangeTo(kDataContextBB));
    owner.handoverBlocked = false;
    owner.masks[kDataContextBB] = 1;  // the call's service is served there
    EXPECT_EQ(c.handoverPossible(kDataContextBB), kDataContextBB);
    // Mask 2 lacks the bit that mask 1 had, so the baseband serves IMS but not the call, and the
    // call stays on Wi-Fi.
    owner.masks[kDataContextBB] = 2;
    EXPECT_EQ(c.handoverPossible(kDataContextBB), kDataContextTech);
}

TEST_F(ImsEmTest, ATransportChangeTheCallHeldBackHappensWhenTheCallEnds) {
    owner.masks[kDataContextTech] = 3;
    owner.masks[kDataContextBB] = 1;
    DataConnectionIM& c = ims();
    c.setForceContextType(true, kDataContextTech, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);
    const size_t before = bbContext->bringUps.size();
    owner.inCall = true;
    owner.handoverBlocked = true;
    // The force is set without acting on it, so the link change that follows is what asks for the
    // hand-over and gets held.
    c.setForceContextType(true, kDataContextBB, false);
    c.iRatChanged(1, kDataContextBB, 3);
    EXPECT_EQ(bbContext->bringUps.size(), before) << "held during the call";
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
    owner.inCall = false;
    // No new link change is sent. The end of the call itself makes the connection look again at
    // the forced transport.
    c.handleCallInactive();
    EXPECT_EQ(bbContext->bringUps.size(), before + 1) << "the forced baseband is taken once the call is over";
}

TEST_F(ImsEmTest, ImsRulesForDelayDataOffAndRoaming) {
    DataConnectionIM& c = ims();
    // Starts at 7 so that both the 2000 and the later 0 are known to be written by the call.
    uint32_t ms = 7;
    c.setDeactivateDelay(true);
    EXPECT_TRUE(c.getDeactivateDelay(ms));
    EXPECT_EQ(ms, 2000u);
    c.setDeactivateDelay(false);
    EXPECT_FALSE(c.getDeactivateDelay(ms));
    EXPECT_EQ(ms, 0u);
    EXPECT_FALSE(c.deactivateWithReasonAllowed(kDataContextDeactivateCellularDataOff));
    EXPECT_TRUE(c.deactivateWithReasonAllowed(kDataContextDeactivateSwitchInternationalRoaming));

    // Abroad the carrier decides for IMS, not the user's switch; a plain connection follows the switch.
    owner.masks[kDataContextTech] = 3;
    RoamingHandler::setInstance(std::make_shared<Roaming>());
    // -2 is the roaming refusal. The owner allows roaming here, yet IMS is refused because the
    // carrier setting is false; the plain connection passes under the same owner flag until that
    // is turned off.
    EXPECT_EQ(c.canActivate(false), -2);
    EXPECT_TRUE(logged("got IgnoresIntlDataRoaming value as false"));
    DataConnection& plain = make<DataConnection>(kDataConnectionPushEmail, true, false);
    EXPECT_EQ(plain.canActivate(false), 0);
    owner.roamingAllowed = false;
    EXPECT_EQ(plain.canActivate(false), -2);
}

TEST_F(ImsEmTest, TheContextAsksItsActiveUsersConnectionsForTheirImsPreference) {
    std::vector<uint64_t> fired;
    // The scoped connection ends with the test, which matters because the lambda refers to fired
    // on this stack frame.
    boost::signals2::scoped_connection prefs =
        event::ims::updateImsPref.connect([&](uint64_t mask, bool) { fired.push_back(mask); });
    owner.masks[kDataContextTech] = 5;
    DataConnectionIM& c = ims(true, false);
    // Attaching the settings already fires the event, so the list is emptied before the part under
    // test.
    fired.clear();
    techContext->updateCurrentImsPref();
    EXPECT_TRUE(fired.empty()) << "no active user yet";
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    // Until the context is reported up, the settings are not its active user and it has no
    // connection to ask.
    techContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    ASSERT_EQ(techContext->getActiveDataSettings(), tech);
    fired.clear();
    techContext->updateCurrentImsPref();
    EXPECT_EQ(fired, std::vector<uint64_t>{5});
    EXPECT_TRUE(logged("from active settings, firing event with mask 5"));

    // A protocol coming up is passed to the collocation with who said so.
    std::vector<std::string> told;
    TechDataContext wired(4, 1);
    // With no transport set there is no hook to pass the name to, and the call has to return
    // quietly.
    wired.setProtocolAvailable("nobody listens");
    TechDataContext::Transport t;
    t.bringUp = [](TechDataContext&, int32_t) {};
    t.protocolAvailable = [&told](const std::string& requester) { told.push_back(requester); };
    wired.setTransport(std::move(t));
    wired.setProtocolAvailable("bring-up");
    EXPECT_EQ(told, std::vector<std::string>{"bring-up"});
}

TEST_F(ImsEmTest, ImsPreferenceReportsTheBetterMaskWhenNothingIsCurrent) {
    std::vector<uint64_t> fired;
    // A plain signal connection is not cut when it leaves scope, so both are disconnected by hand
    // at the end, before the locals they write to are gone.
    auto prefs = event::ims::updateImsPref.connect([&](uint64_t mask, bool) { fired.push_back(mask); });
    int recalculations = 0;
    auto recalc = event::data::recalculateConnectionAvailability.connect([&](bool, const char*) { ++recalculations; });
    owner.masks[kDataContextTech] = 4;
    owner.masks[kDataContextBB] = 4;
    DataConnectionIM& c = ims();
    fired.clear();  // attaching the settings reported already
    recalculations = 0;
    // Equal masks of 4 go to the baseband. Raising Wi-Fi to 6 makes it the larger one, so the
    // second call reports 6. Each call also asks once for a recalculation, hence 2.
    c.updateCurrentImsPref(nullptr, false);
    owner.masks[kDataContextTech] = 6;
    c.updateCurrentImsPref(nullptr, false);
    EXPECT_EQ(fired, (std::vector<uint64_t>{4, 6}));
    EXPECT_TRUE(logged("firing event with bb mask 4"));
    EXPECT_TRUE(logged("firing event with tech mask 6"));
    EXPECT_EQ(recalculations, 2);
    // New settings on an idle connection, and a transport enabled again, report the preference too.
    fired.clear();
    bool changed = false;
    auto other = TechDataSettings::create(imsApn(false), techContext.get(), "tech2", 2);
    c.setDataSettings(kDataContextTech, other, changed);
    // Disabling reports nothing: the two entries come from the new settings and from the
    // re-enabling, both with the Wi-Fi mask 6.
    c.enableBBContext(false);
    c.enableBBContext(true);
    EXPECT_EQ(fired, (std::vector<uint64_t>{6, 6}));
    bool unchanged = false;
    // Detaches the test's own settings from the connection; an event this may cause comes after
    // the last check.
    c.setDataSettings(kDataContextTech, nullptr, unchanged);
    prefs.disconnect();
    recalc.disconnect();
}

TEST_F(ImsEmTest, TheEmergencyTransportFollowsTheRegistration) {
    struct Case {
        bool withTech, withBB;
        EmergencyRegistration reg;
        DataContextType expected;
        int32_t error;  // when nothing qualifies
    };
    // The registration reads status, technology, emergency over IMS, LTE limited service.
    // Technology 7 leads to the baseband, technology 3 does so with limited service, and status 2
    // with technology 3 goes to Wi-Fi. In the rows without a transport the error tells them apart:
    // -8 with no settings at all, -5 with emergency over IMS off, -1 for the rest.
    const Case cases[] = {
        {true, true, {4, 7, true, false}, kDataContextBB, 0},
        {true, true, {4, 3, true, true}, kDataContextBB, 0},    // LTE limited service
        {true, true, {2, 3, true, false}, kDataContextTech, 0},  // UTRAN: Wi-Fi while searching
        {true, true, {5, 3, true, false}, kDataContextUnknown, -1},
        {true, false, {6, 7, true, false}, kDataContextUnknown, -1},  // emergency only counts as registered
        {false, true, {1, 7, false, false}, kDataContextUnknown, -5},
        {false, false, {1, 7, true, false}, kDataContextUnknown, -8},
    };
    for (const Case& k : cases) {
        std::vector<int32_t> errors;
        auto failures = event::data::pdpContextActivateError.connect(
            [&](int32_t, int32_t error, uint32_t, int32_t) { errors.push_back(error); });
        // The source keeps its own copy of the row's registration, because the static callback
        // outlives this iteration.
        DataConnectionEm::setRegistrationSource([reg = k.reg] { return reg; });
        DataConnectionEm& c = em(k.withTech, k.withBB);
        c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        EXPECT_EQ(c.getCurrentDataContextType(), k.expected) << "status " << k.reg.status << " rat " << k.reg.technology;
        // An activation that goes nowhere posts one failure event, and one that finds a transport
        // posts none.
        EXPECT_EQ(errors, k.expected == kDataContextUnknown ? std::vector<int32_t>{k.error} : std::vector<int32_t>{});
        EXPECT_EQ(c.getPreferredLinkType(), k.expected);
        failures.disconnect();
    }
}

TEST_F(ImsEmTest, AFailedEmergencyOverLteFallsBackToWifiOnlyWhileNotRegistered) {
    int reads = 0;
    EmergencyRegistration reg{1, 7, true, false};
    // Captures reg by reference, so a later change of its status is seen by the next read without
    // installing a new source.
    DataConnectionEm::setRegistrationSource([&] {
        ++reads;
        return reg;
    });
    DataConnectionEm& c = em(true, true);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextBB);
    // Joining the current settings reads nothing.
    const int before = reads;
    c.activateConnection(kDataProtocolFamilyIPv4, "again", "me");
    EXPECT_EQ(reads, before);

    // True means a fallback takes over the failure: the owner gets the error and the transport to
    // try next, here 2 and Wi-Fi.
    EXPECT_TRUE(c.handleDataSettingsActivateFailed(bb, 2, 0));
    ASSERT_EQ(owner.fallbacks.size(), 1u);
    EXPECT_EQ(owner.fallbacks[0], std::make_pair(2, kDataContextTech));
    EXPECT_TRUE(logged("Emergency over LTE failed, will try on iWLan"));
    // The owner just recorded the request, so the test makes the second attempt in its place.
    c.fallbackActivate(kDataContextTech);
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);

    // Registered: no fallback, the attempt is cleaned up.
    reg.status = 4;
    freshTransports();
    DataConnectionEm& registered = em(true, true);
    registered.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_FALSE(registered.handleDataSettingsActivateFailed(bb, 2, 0));
    EXPECT_EQ(owner.fallbacks.size(), 1u);
    EXPECT_EQ(registered.getCurrentDataContextType(), kDataContextUnknown);
}

TEST_F(ImsEmTest, TheEmergencyConnectionStaysUpThroughDataOffRoamingAndNoData) {
    DataConnectionEm& c = em(true, true);
    for (auto reason : {kDataContextDeactivateCellularDataOff, kDataContextDeactivateSwitchInternationalRoaming,
                        kDataContextDeactivateNoData}) {
        EXPECT_FALSE(c.deactivateWithReasonAllowed(reason)) << getDataContextDeactivateReasonName(reason);
    }
    // Power off is a reason that even the emergency connection accepts.
    EXPECT_TRUE(c.deactivateWithReasonAllowed(kDataContextDeactivatePowerOff));
    EXPECT_EQ(c.getPreferredLinkType(), kDataContextUnknown);
}

// ---- hand-over on a link change ----

TEST_F(ImsEmTest, ALinkChangeHandsTheConnectionOverAndAHeldContextRetriesEveryTwoSeconds) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, true);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");  // no advice: baseband
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextBB);

    // Another application type, or no link, changes nothing.
    c.iRatChanged(1, kDataContextTech, 4);
    // The call above used application type 1, which is IMS. A plain connection listens to type 0,
    // but an unknown link gives it nowhere to move.
    c.iRatChanged(0, kDataContextUnknown, 4);
    EXPECT_TRUE(techContext->bringUps.empty());

    // Holding the context that is being left turns the hand-over into a pending switch instead of
    // a refusal.
    bbContext->pended = true;
    c.iRatChanged(0, kDataContextTech, 4);
    EXPECT_TRUE(c.hasPendingSwitch());
    EXPECT_TRUE(logged("Can't handover from kDataContextBB right now, pending switch to kDataContextTech"));
    // Back to the current link: the pending switch goes.
    c.iRatChanged(0, kDataContextBB, 4);
    EXPECT_FALSE(c.hasPendingSwitch());
    EXPECT_TRUE(logged("We have pending handover that is not needed anymore, discarding it"));

    // Forced to the other link: pending, then retried after 2 s with the latest preference.
    c.setForceContextType(true, kDataContextTech, true);
    // With true as its last argument the force acts at once. The baseband context is still held
    // from above, so the switch goes pending again.
    ASSERT_TRUE(c.hasPendingSwitch());
    bbContext->pended = false;
    // The retry is due at 2000 ms: 1999 leaves the switch pending and one more millisecond runs
    // it.
    advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(c.hasPendingSwitch());
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(c.hasPendingSwitch());
    EXPECT_TRUE(logged("handover back off timer"));
    EXPECT_TRUE(logged("switching over to kDataContextTech"));
    // The target is brought up while the old context is still current; a count of 1 shows the
    // switch was made once.
    EXPECT_EQ(techContext->bringUps.size(), 1u);

    // The target coming up makes it current.
    techContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
}

TEST_F(ImsEmTest, AHandOverTheContextKeepsHoldingIsRetriedUntilItCanStart) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, true);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    bbContext->pended = true;
    c.setForceContextType(true, kDataContextTech, true);
    ASSERT_TRUE(c.hasPendingSwitch());
    // Held far longer than a minute: still pending, never given up.
    advance(std::chrono::milliseconds(DataConnection::kHandoverBackOffMs) * 60);
    // Sixty periods of 2 s are two minutes of retries, and a try that is still held schedules the
    // next one.
    EXPECT_TRUE(c.hasPendingSwitch());
    EXPECT_TRUE(techContext->bringUps.empty());
    // Let go: the next try hands over.
    bbContext->pended = false;
    // One more period is needed because letting go does not itself trigger the hand-over; the next
    // timer does.
    advance(std::chrono::milliseconds(DataConnection::kHandoverBackOffMs));
    EXPECT_FALSE(c.hasPendingSwitch());
    EXPECT_EQ(techContext->bringUps.size(), 1u);
}

TEST_F(ImsEmTest, OnWifiWithoutBasebandSettingsALinkChangeMovesTheTunnel) {
    // Without baseband settings there is nothing to hand over to, so the connection can follow a
    // link change just by moving the tunnel of its Wi-Fi context.
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    techContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);

    // The tunnel cannot move: no settings for the baseband, nothing happens.
    c.iRatChanged(0, kDataContextBB, 3);
    EXPECT_TRUE(techContext->moves.empty());
    EXPECT_FALSE(logged("Try to MOBIKE handover to"));

    techContext->mobikePossible = true;
    c.iRatChanged(0, kDataContextBB, 3);
    ASSERT_EQ(techContext->moves.size(), 1u);
    EXPECT_EQ(techContext->moves[0].first, kDataContextBB);
    // The link change's reason code, 3 here, travels on as text with the move.
    EXPECT_EQ(techContext->moves[0].second, "iRatReasonCode: 3");
    EXPECT_TRUE(logged("Try to MOBIKE handover to kDataContextBB"));
    EXPECT_EQ(techContext->bringUps.size(), 1u) << "a move needs no new context";

    // The end of the move is reported separately from its start, and both outcomes reach the log.
    techContext->reportMOBIKEDone(true);
    EXPECT_TRUE(logged("MOBIKE handover succeeded."));
    techContext->reportMOBIKEDone(false);
    EXPECT_TRUE(logged("MOBIKE handover failed."));

    // Already on the target transport: possible but not needed, so nothing moves.
    techContext->runsOver = kDataContextBB;
    c.iRatChanged(0, kDataContextBB, 4);
    EXPECT_EQ(techContext->moves.size(), 1u);
}

TEST_F(ImsEmTest, AWifiTunnelOverCellularGoesDownWhenWifiIsPreferred) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    techContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    EXPECT_EQ(c.getCurrentTransportType(), kDataContextTech);
    c.iRatChanged(0, kDataContextTech, 1);
    EXPECT_EQ(techContext->getDataContextState(), kDataContextStateActive) << "already over Wi-Fi";

    // The context type stays Wi-Fi, but what it runs over is now cellular. A link change to Wi-Fi
    // is compared with the latter, which is why a connection already on the Wi-Fi context still
    // reacts.
    techContext->runsOver = kDataContextBB;
    EXPECT_EQ(c.getCurrentTransportType(), kDataContextBB);
    c.iRatChanged(0, kDataContextTech, 1);
    EXPECT_TRUE(logged("Current context is kDataContextTech over kDataContextBB, new transport type is kDataContextTech."));
    EXPECT_TRUE(logged("iRat transport type is change to kDataContextTech for"));
    // Idle right after the call, because the scripted tear-down reports back at once.
    EXPECT_EQ(techContext->getDataContextState(), kDataContextStateIdle) << "taken down to come back over Wi-Fi";
}

TEST_F(ImsEmTest, AHandOverToAContextThatCannotStartOneIsRefused) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, true);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextBB);
    techContext->canStart = false;
    // Both flags are set to show the order: the target's refusal comes first, so the held baseband
    // does not get to start a back-off.
    bbContext->pended = true;
    EXPECT_FALSE(c.switchOverTo(kDataContextTech, "test"));
    EXPECT_FALSE(c.hasPendingSwitch()) << "refused before any back-off";
    EXPECT_TRUE(techContext->bringUps.empty());
    // Forced there: the connection cannot reach it and goes down.
    c.setForceContextType(true, kDataContextTech, true);
    // A refused hand-over to a forced transport is treated differently from a refused plain
    // switch: staying would go against the force, so the current context is taken down.
    EXPECT_TRUE(logged("handover to forced type kDataContextTech failed, deactivate current context kDataContextBB"));
    techContext->canStart = true;
    bbContext->pended = false;
    freshTransports();
    DataConnection& d = make<DataConnection>(kDataConnectionPushEmail, true, true);
    d.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    // The same switch with willing contexts, so the refusal above is known to come from the flags.
    EXPECT_TRUE(d.switchOverTo(kDataContextTech, "test"));
    EXPECT_EQ(techContext->bringUps.size(), 1u);
}

TEST_F(ImsEmTest, TheWifiContextAnswersHandOverQuestionsFromItsTunnel) {
    TechDataContext bare(3, 1);
    // Starts true so that the false below is known to be written by the call.
    bool needed = true;
    EXPECT_FALSE(bare.canStartHandover()) << "no tunnel";
    EXPECT_FALSE(bare.shouldHandoverBePended());
    EXPECT_EQ(bare.getTransportType(), kDataContextTech);
    EXPECT_FALSE(bare.isMOBIKEPossibleTo(kDataContextBB, needed));
    EXPECT_FALSE(needed);
    EXPECT_FALSE(bare.mOBIKEHandoverTo(kDataContextBB, "x"));

    TechDataContext wired(3, 1);
    std::string movedFor;
    TechDataContext::Transport t;
    t.bringUp = [](TechDataContext&, int32_t) {};
    t.handoverPended = [] { return true; };
    t.transportType = [] { return kDataContextBB; };
    t.mobikePossible = [](DataContextType target, bool& n) {
        n = target == kDataContextTech;
        return true;
    };
    t.mobike = [&](DataContextType, const std::string& reason) {
        movedFor = reason;
        return true;
    };
    // No hook for canStartHandover was filled in, so having a transport set is what makes that
    // answer true.
    wired.setTransport(std::move(t));
    EXPECT_TRUE(wired.canStartHandover());
    EXPECT_TRUE(wired.shouldHandoverBePended());
    EXPECT_EQ(wired.getTransportType(), kDataContextBB);
    EXPECT_TRUE(wired.isMOBIKEPossibleTo(kDataContextTech, needed));
    EXPECT_TRUE(needed);
    EXPECT_TRUE(wired.mOBIKEHandoverTo(kDataContextTech, "lost"));
    EXPECT_EQ(movedFor, "lost");
}

TEST_F(ImsEmTest, AssertionChangesGoToTheContextsCollocationWhereThereIsOne) {
    struct Case {
        bool collocated;
        DataContextState afterRelease;
        size_t updates;
    };
    const Case cases[] = {
        // The collocation decides (its inactivity time-out); the connection tears nothing down.
        {true, kDataContextStateActive, 2},
        {false, kDataContextStateIdle, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.collocated);
        freshTransports();
        techContext->collocated = k.collocated;
        DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, false);
        c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        techContext->reportActivated(kDataProtocolFamilyIPv4);
        drain();
        c.setConnectionAsserted(true);
        // Asserting and releasing make two updates. With a collocation both are passed to it and
        // the context stays active; without one the release takes the context to idle.
        c.setConnectionAsserted(false);
        drain();
        EXPECT_EQ(techContext->getDataContextState(), k.afterRelease);
        EXPECT_EQ(techContext->assertionUpdates.size(), k.updates);
    }
    // Only the active user's changes count.
    TechDataContext wired(4, 1);
    int passed = 0;
    TechDataContext::Transport t;
    t.bringUp = [](TechDataContext&, int32_t) {};
    t.assertionUpdate = [&](bool) { ++passed; };
    wired.setTransport(std::move(t));
    // These settings are not the active user of wired, so the update is answered with true but not
    // passed to the hook.
    EXPECT_TRUE(wired.assertionUpdate(tech.get(), true));
    EXPECT_EQ(passed, 0);
}

TEST_F(ImsEmTest, ImsGoesDownWhenNoTransportCanCarryIt) {
    int bringDowns = 0;
    DataConnectionIM::setImsBringDown([&] { ++bringDowns; });
    owner.masks[kDataContextTech] = 3;
    DataConnectionIM& c = ims();
    // Without the force the baseband would be proposed, and with its mask at 0 there would be no
    // IMS transport to start from.
    c.setForceContextType(true, kDataContextTech, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    c.setForceContextType(false, kDataContextUnknown, false);
    c.iRatChanged(0, kDataContextBB, 2);  // IMS is not the data application type
    EXPECT_EQ(bringDowns, 0);
    c.iRatChanged(1, kDataContextBB, 2);
    EXPECT_EQ(bringDowns, 1) << "no IMS over the baseband: system determination takes IMS down";
}

TEST_F(ImsEmTest, LinkPreferenceHearsTheTransportTheImsContextRunsOver) {
    // Started before the activation, so that link preference hears the context come up.
    startLinkPreference(owner.queue);
    owner.masks[kDataContextTech] = 3;
    DataConnectionIM& c = ims(true, false);
    techContext->runsOver = kDataContextBB;  // the Wi-Fi tunnel runs over cellular
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    techContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);
    EXPECT_TRUE(logged("with contextType kDataContextTech, transportType kDataContextBB and connection ID ims"));
}

TEST_F(ImsEmTest, ADelayedImsDeactivationWaitsTwoSecondsUnlessActivatedAgain) {
    owner.masks[kDataContextTech] = 3;
    DataConnectionIM& c = ims(true, false);
    // Calls that may arm or drop a timer run on the owner's queue, and the drain makes them finish
    // before the next step. An ASSERT that fails inside the lambda ends the lambda and not the
    // test.
    auto upOnTech = [&] {
        owner.queue->async([&] { c.activateConnection(kDataProtocolFamilyIPv4, "test", "me"); });
        drain();
        techContext->reportActivated(kDataProtocolFamilyIPv4);
        drain();
        ASSERT_EQ(techContext->getDataContextState(), kDataContextStateActive);
    };
    upOnTech();
    c.setDeactivateDelay(true);
    owner.queue->async([&] { c.deactivateConnection(kDataProtocolFamilyIPv4, "test", "me"); });
    drain();
    EXPECT_TRUE(logged("deactivation delayed by 2000 ms"));
    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(techContext->getDataContextState(), kDataContextStateActive);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(techContext->getDataContextState(), kDataContextStateIdle);

    // Asked up again within the delay: the held-back deactivation is dropped.
    upOnTech();
    owner.queue->async([&] { c.deactivateConnection(kDataProtocolFamilyIPv4, "test", "me"); });
    drain();
    // Activates the settings directly and not through the connection; that alone has to cancel the
    // waiting deactivation.
    owner.queue->async([&] { tech->activateDataSettings(kDataProtocolFamilyIPv4, "again", "me", false); });
    // Runs to the moment the dropped deactivation was due, so staying active shows that it was
    // cancelled and not merely late.
    advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(techContext->getDataContextState(), kDataContextStateActive);

    // Without the delay the context goes at once.
    c.setDeactivateDelay(false);
    owner.queue->async([&] { c.deactivateConnection(kDataProtocolFamilyIPv4, "test", "me"); });
    drain();
    EXPECT_EQ(techContext->getDataContextState(), kDataContextStateIdle);
}

// ---- visual voicemail and over-the-air activation ----

TEST_F(ImsEmTest, AllowanceReportsFollowEachKindsHooks) {
    struct Case {
        DataConnectionType type;
        bool throttlingAllowed;  // for its own activation
        bool nonProvisionedAllowed;
    };
    const Case cases[] = {
        {kDataConnectionPushEmail, false, false},
        {kDataConnectionCellularDataPlanProvisioning, true, true},
        {kDataConnectionOMADM, false, true},
        {kDataConnectionOTAActivation, false, true},
        {kDataConnectionVVM, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(getDataConnectionTypeName(k.type));
        freshTransports();
        DataConnection& c = make<DataConnection>(k.type, true, false);
        // A report names the connections that must fail, one bit per type, so a kind that objects
        // answers with exactly this bit.
        const uint32_t own = 1u << k.type;
        // Before activation nothing is current: every report is ignored.
        uint32_t mask = 0;
        EXPECT_FALSE(c.handleDataSettingsInThrottling(tech, mask, true));
        EXPECT_TRUE(c.isInternationalDataRoamingAllowed(tech.get()));

        bool pending = false;
        EXPECT_EQ(c.handleDataSettingsBeforeActive(tech, false, pending, false), 0u) << "not current yet";
        c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);
        // The return value is the mask of failing connections, so 0 means the activation may go
        // ahead.
        EXPECT_EQ(c.handleDataSettingsBeforeActive(tech, false, pending, false), k.nonProvisionedAllowed ? 0u : own);
        EXPECT_EQ(c.handleDataSettingsBeforeActive(tech, true, pending, false), 0u) << "exempt";
        // No bearer never stops a kind of this system.
        EXPECT_TRUE(c.handleDataSettingsBearerUnavailability(tech, mask, true));
        // Outside an activation a refusal changes nothing.
        EXPECT_EQ(c.handleDataSettingsInThrottling(tech, mask, false), k.throttlingAllowed);
        EXPECT_EQ(mask, 0u);
        EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);

        // The last argument marks an activation under way. With it a refusal sets the mask and
        // clears the current transport; without it, just above, the same refusal left both alone.
        const bool allowed = c.handleDataSettingsInThrottling(tech, mask, true);
        EXPECT_EQ(allowed, k.throttlingAllowed);
        EXPECT_EQ(mask, k.throttlingAllowed ? 0u : own);
        EXPECT_EQ(c.getCurrentDataContextType(), k.throttlingAllowed ? kDataContextTech : kDataContextUnknown)
            << "a refused activation from idle fails";
    }
    EXPECT_TRUE(logged("Can not activate while not provisioned"));
    EXPECT_TRUE(logged("with 17(kResourcesUnavailable)"));
}

// The context's reports go through the settings to each kind's hooks: the IMS connection
// refuses to come up without a bearer (posted once as an activation failure), other kinds go
// ahead; a finished tunnel move reaches every kind.
TEST_F(ImsEmTest, SettingsReportsReachEachKindsBearerAndMobikeHooks) {
    struct Case {
        DataConnectionType type;
        bool bearerAllowed;
    };
    const Case cases[] = {{kDataConnectionPushEmail, true}, {kDataConnectionIM, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(getDataConnectionTypeName(k.type));
        freshTransports();
        // IMS needs this preference to activate; the plain connection comes up without one.
        owner.masks[kDataContextTech] = 3;
        DataConnection& c = make<DataConnection>(k.type, true, false);
        c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);
        std::vector<uint32_t> masks;
        boost::signals2::scoped_connection posted = event::data::pdpContextActivateError.connect(
            [&](int32_t, int32_t, uint32_t mask, int32_t) { masks.push_back(mask); });

        // With false as second argument the answer is given but nothing is failed. With true the
        // IMS refusal posts one error that carries its own bit.
        EXPECT_EQ(tech->handleDataContextBearerUnavailability(-6, false), k.bearerAllowed);
        EXPECT_TRUE(masks.empty()) << "outside an activation nothing fails";
        EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
        EXPECT_EQ(tech->handleDataContextBearerUnavailability(-6, true), k.bearerAllowed);
        EXPECT_EQ(masks, k.bearerAllowed ? std::vector<uint32_t>{} : std::vector<uint32_t>{1u << k.type});
        EXPECT_EQ(c.getCurrentDataContextType(), k.bearerAllowed ? kDataContextTech : kDataContextUnknown);

        // After the refusal the IMS connection has no current settings, so the tunnel part is left
        // to the plain kind.
        if (!k.bearerAllowed) continue;
        techContext->reportMOBIKEDone(false);
        EXPECT_TRUE(logged("MOBIKE handover failed."));
    }
}

TEST_F(ImsEmTest, DeviceManagementAnswersOnlyForADictionaryAndATrueBoolean) {
    struct Case {
        Value deviceManagement;
        bool using_;
        bool apnValues;
    };
    // An empty dictionary turns on device management without the APN values, and a string in its
    // place turns on neither. The integer 1 does not count as true.
    const Case cases[] = {
        {Value("yes"), false, false},
        {Value::dictionary({}), true, false},
        {Value::dictionary({{"UseAPNValuesFromOMADM", Value(1)}}), true, false},
        {Value::dictionary({{"UseAPNValuesFromOMADM", Value(false)}}), true, false},
        {Value::dictionary({{"UseAPNValuesFromOMADM", Value(true)}}), true, true},
    };
    EXPECT_FALSE(usingOMADM());
    for (const Case& k : cases) {
        carrierBundle(Value::dictionary({{"DeviceManagement", k.deviceManagement}}));
        EXPECT_EQ(usingOMADM(), k.using_);
        EXPECT_EQ(useAPNValuesFromOMADM(), k.apnValues);
    }
}

TEST_F(ImsEmTest, AFailedConnectionTakesTheOtherTransportsBusySettingsAsCurrent) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, true);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextBB);
    // The baseband settings failed, so the other transport is looked at next. Its settings are
    // idle, so there is nothing to take over and the connection ends up nowhere.
    EXPECT_FALSE(c.handleDataSettingsActivateFailed(bb, 2, 0));
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextUnknown) << "the Wi-Fi settings are idle";
    EXPECT_TRUE(logged("failed to activate"));

    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextBB);
    // Another connection brings the shared Wi-Fi settings up meanwhile.
    auto other = createDataConnection(&owner, kDataConnectionMetrix);
    bool changed = false;
    other->setDataSettings(kDataContextTech, tech, changed);
    other->activateConnection(kDataProtocolFamilyIPv4, "other user", "them");
    ASSERT_NE(tech->getState(), kDataSettingsStateIdle);
    EXPECT_FALSE(c.handleDataSettingsActivateFailed(bb, 2, 0));
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
    EXPECT_TRUE(logged("kDataContextTech is not idle, set current setting to it"));
}

TEST_F(ImsEmTest, AnAssertedPlainConnectionIsNotReactivated) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, false, true);
    int32_t pdp = -1, priority = 0;
    c.setConnectionAsserted(true);
    // Being asserted is not enough for a plain kind, even with true as the last argument, which
    // lets the Internet kind through in the next test.
    EXPECT_FALSE(c.reactivationRequired(pdp, priority, true));
}

TEST_F(ImsEmTest, OnlyAFailedReactivationHoldsBackTheNextOne) {
    auto& c = make<DataConnectionInternet>(kDataConnectionInternet, false, true);
    int32_t pdp = -1, priority = 0;
    // DBL_MAX seconds or more cannot run out in practice, so inactivity does not decide the
    // answers below.
    c.updateInactivityTimeout(DBL_MAX);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    c.handleDataSettingsActivateFailed(bb, 2, 0);
    EXPECT_TRUE(c.reactivationRequired(pdp, priority, false)) << "a first activation failed";
    // Marks the next activation as a reactivation, so the same error 2 is now logged and
    // remembered as a failed reactivation.
    ASSERT_TRUE(c.prepareToReactivate());
    c.activateConnection(kDataProtocolFamilyIPv4, "reactivate", "Telvane");
    c.handleDataSettingsActivateFailed(bb, 2, 0);
    EXPECT_TRUE(logged("failed to reactivate"));
    // The last argument overrides the hold-back: false is refused after the failed reactivation,
    // true still gets through.
    EXPECT_FALSE(c.reactivationRequired(pdp, priority, false));
    EXPECT_TRUE(c.reactivationRequired(pdp, priority, true));
}

TEST_F(ImsEmTest, InternalUseAndSamePdpInternetAnswersAreLogged) {
    DataConnection& c = make<DataConnection>(kDataConnectionOMADM, true, false);
    // Settings that are not current give false for both questions. After activation the first
    // turns true, because this connection asked for them itself, and the second stays false.
    EXPECT_FALSE(c.isInternalUse(tech.get())) << "not current";
    EXPECT_FALSE(c.needsInternetIfSamePdp(tech.get()));
    EXPECT_TRUE(logged("ignoring from"));
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    EXPECT_TRUE(c.isInternalUse(tech.get())) << "it asked itself";
    EXPECT_TRUE(logged("is for internal use"));
    EXPECT_FALSE(c.needsInternetIfSamePdp(tech.get()));
    EXPECT_TRUE(logged(" false"));
    c.markConnection();
    EXPECT_TRUE(c.isMarked());
}

TEST_F(ImsEmTest, TheContextDumpNamesItsLastActivationError) {
    techContext->activateDataContext(kDataProtocolFamilyIPv4, "test", "me", false);
    // One failed activation gives a count of 1, and the dump shows the error by name. The failure
    // also returns the context to idle.
    techContext->reportActivateFailed(kDataErrorResourcesUnavailable);
    techContext->dumpState();
    EXPECT_TRUE(logged("\tfLastActivateError=kResourcesUnavailable, fActivateErrorCount=1"));
    EXPECT_TRUE(techContext->isIdle());
    techContext->processDataTransferFailure();
    EXPECT_TRUE(logged("pdp=1, interface=ipsec1"));
}

TEST_F(ImsEmTest, FilterDropAndQualityGoToTheCurrentElseTheBasebandElseTheWifiContext) {
    struct Case {
        bool withTech, withBB, activate;
        DataContextType expected;  // unknown: nowhere
    };
    const Case cases[] = {
        {false, false, false, kDataContextUnknown},
        {true, true, false, kDataContextBB},
        {true, false, false, kDataContextTech},
        {true, true, true, kDataContextTech},
    };
    for (const Case& k : cases) {
        freshTransports();
        DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, k.withTech, k.withBB);
        if (k.activate) {
            // Both transports are attached in that row and the baseband would be taken by default.
            // The force makes Wi-Fi current, which shows that the current transport wins over the
            // baseband.
            c.setForceContextType(true, kDataContextTech, false);
            c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        }
        c.setQuality(false, 7);
        c.dropIPPackets(Value::dictionary({}));
        c.setPacketNotificationFilter(true, Value::dictionary({}));
        // Quality of service is answered with unknown in all four set-ups, even where a context is
        // there to ask.
        EXPECT_EQ(c.requestQos(kDataProtocolFamilyIPv4, 0, Value::dictionary({}), 0), kDataContextUnknown);
        for (DataContextType t : {kDataContextTech, kDataContextBB}) {
            ScriptedContext* ctx = t == kDataContextTech ? techContext.get() : bbContext.get();
            // Both contexts are checked, so a call that reached the wrong one, or both, fails the
            // test too.
            const bool hit = t == k.expected;
            EXPECT_EQ(ctx->qualities.size(), hit ? 1u : 0u);
            EXPECT_EQ(ctx->drops, hit ? 1 : 0);
            EXPECT_EQ(ctx->filters.size(), hit ? 1u : 0u);
        }
    }
    EXPECT_TRUE(logged("isQualityGood=false"));
    EXPECT_TRUE(logged("enable=true"));
}

TEST_F(ImsEmTest, ANoEffectReportEndsTheActivationLikeAnActiveOne) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, true);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");  // baseband, from idle
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextBB);
    c.handleDataSettingsNoEffect(bb);
    EXPECT_TRUE(logged("Changing fActivateFromIdle from true to false"));
    // The activation is over, so the connection no longer counts as the one that asked for it.
    EXPECT_FALSE(c.isOriginator(bb.get()));
    // Joining the settings again (not from idle) and getting no effect just ends the request.
    c.activateConnection(kDataProtocolFamilyIPv4, "again", "me");
    ASSERT_TRUE(c.isOriginator(bb.get()));
    c.handleDataSettingsNoEffect(bb);
    EXPECT_FALSE(c.isOriginator(bb.get()));
    // The other transport's settings reporting no effect while on the baseband become current.
    c.handleDataSettingsNoEffect(tech);
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech);
    EXPECT_TRUE(logged("is preferred, we are on"));
    EXPECT_TRUE(logged(", switching"));
}

TEST_F(ImsEmTest, DataOffDuringAnActivationFromIdleFailsItWithMinusOne) {
    DataConnection& c = make<DataConnection>(kDataConnectionPushEmail, true, false);
    uint32_t mask = 0;
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    // The last argument says an activation from idle is under way. Without it nothing fails; with
    // it the connection's own bit is set, error -1 is logged and the current transport is cleared.
    // Both calls answer false, as a plain connection may not run with data off.
    EXPECT_FALSE(c.handleDataSettingsDataOff(tech, mask, false));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(c.handleDataSettingsDataOff(tech, mask, true));
    EXPECT_EQ(mask, 1u << kDataConnectionPushEmail);
    EXPECT_TRUE(logged("with -1("));
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextUnknown);
    // The emergency connection stays up with data off.
    DataConnection& em = make<DataConnection>(kDataConnectionEm, true, false);
    EXPECT_FALSE(em.handleDataSettingsDataOff(tech, mask, true)) << "not current";
}

TEST_F(ImsEmTest, TheSupplementaryServiceConnectionTakesDataOffAsTheCarrierSays) {
    struct Case {
        const char* what;
        std::optional<Value> ignore;  // none: no XCAP section
        bool allowed;
    };
    // A bundle with no section is taken as ignoring the switch, whereas a value that is present
    // but not a boolean counts as following it. The integer 1 is therefore refused.
    const Case cases[] = {
        {"no XCAP section", std::nullopt, true},
        {"ignores the switch", Value(true), true},
        {"follows the switch", Value(false), false},
        {"not a boolean", Value(1), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        carrierBundle(k.ignore ? Value::dictionary({{"XCAP", Value::dictionary({{"IgnoreCellularDataSwitch", *k.ignore}})}})
                               : Value::dictionary({}));
        DataConnection& c = make<DataConnection>(kDataConnectionUT, true, false);
        c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        uint32_t mask = 0;
        EXPECT_EQ(c.handleDataSettingsDataOff(tech, mask, true), k.allowed);
        EXPECT_EQ(mask, k.allowed ? 0u : 1u << kDataConnectionUT);
        EXPECT_EQ(c.getCurrentDataContextType(), k.allowed ? kDataContextTech : kDataContextUnknown);
    }
}

TEST_F(ImsEmTest, ANotSubscribedActivationTriesTheOtaApnOnceAndTheNextFailureSwitchesBack) {
    DataConnectionOTAActivation& c = make<DataConnectionOTAActivation>(kDataConnectionOTAActivation, true, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(c.getCurrentDataContextType(), kDataContextTech);
    // Error 61 triggers a switch to the OTA APN and keeps the transport. The next failure, 33
    // here, switches back and clears it, so the owner sees true and then false.
    c.handleDataSettingsActivateFailed(tech, 61, 0);
    EXPECT_TRUE(c.isActivatingOverOTAAPN());
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextTech) << "handled: the service activates again over the OTA APN";
    EXPECT_TRUE(logged("Trying OTA APN for activation"));
    c.handleDataSettingsActivateFailed(tech, 33, 0);
    EXPECT_FALSE(c.isActivatingOverOTAAPN());
    EXPECT_EQ(owner.otaSwitches, (std::vector<bool>{true, false}));
    EXPECT_EQ(c.getCurrentDataContextType(), kDataContextUnknown);

    // A refused switch gives up.
    owner.otaSwitchWorks = false;
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    c.handleDataSettingsActivateFailed(tech, 61, 0);
    EXPECT_FALSE(c.isActivatingOverOTAAPN());
    EXPECT_TRUE(logged("Failed to switch to OTA APN settings, giving up"));
}

TEST_F(ImsEmTest, TheOtaHeartbeatRunsOnceWhileUpWhenTheCarrierNeedsIt) {
    carrierBundle(Value::dictionary({{"RequiresHeartbeatForNAI0", Value(true)}}));
    std::vector<std::pair<bool, uint32_t>> beats;
    DataConnectionOTAActivation::setHeartbeatStarter([&](bool start, uint32_t s) { beats.emplace_back(start, s); });
    DataConnectionOTAActivation& c = make<DataConnectionOTAActivation>(kDataConnectionOTAActivation, true, false);
    c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    techContext->reportActivated(kDataProtocolFamilyIPv4);
    drain();
    // A second activated report while the heartbeat runs must not start it again; the final list
    // holds one start with 240 and one stop with 0.
    c.handleDataSettingsActivated(tech);
    EXPECT_TRUE(c.isHeartbeatRunning());
    c.deactivateConnection(kDataProtocolFamilyIPv4, "test", "me");
    drain();
    EXPECT_FALSE(c.isHeartbeatRunning());
    c.handleDataSettingsDeactivated(tech);  // again: nothing more
    EXPECT_EQ(beats, (std::vector<std::pair<bool, uint32_t>>{{true, 240u}, {false, 0u}}));
}

TEST_F(ImsEmTest, WithCellularDataOffOnlySomeKindsReportTheirSettingsState) {
    struct Case {
        DataConnectionType type;
        bool cellularData;
        bool vvmIgnoresRoaming;
        bool reported;
    };
    // With data on both kinds tried are reported. With data off push mail and OTA activation are
    // hidden, VVM depends on the carrier's roaming setting, and the remaining four kinds are
    // reported.
    const Case cases[] = {
        {kDataConnectionPushEmail, true, false, true},
        {kDataConnectionPushEmail, false, false, false},
        {kDataConnectionOTAActivation, false, false, false},
        {kDataConnectionVVM, true, false, true},
        {kDataConnectionVVM, false, false, false},
        {kDataConnectionVVM, false, true, true},
        {kDataConnectionCellularDataPlanProvisioning, false, false, true},
        {kDataConnectionOMADM, false, false, true},
        {kDataConnectionMMS, false, false, true},
        {kDataConnectionBootstrap, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(getDataConnectionTypeName(c.type)) + (c.cellularData ? " data on" : " data off"));
        freshTransports();
        if (c.vvmIgnoresRoaming) {
            carrierBundle(Value::dictionary({{"VVMIgnoresIntlDataRoaming", Value(true)}}));
        } else {
            // A bundle from an earlier row must not remain, or its VVM setting would apply to this
            // row too.
            CarrierSettings::getInstance()->unloadAll();
        }
        DataConnection& k = make<DataConnection>(c.type, true, false);
        k.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        techContext->reportActivated(kDataProtocolFamilyIPv4);
        drain();
        ASSERT_TRUE(k.isActive());
        // Changed only after the context is up, so the row tests the report and not whether the
        // activation was allowed.
        owner.cellularData = c.cellularData;
        int32_t pdp = -5;
        // All three out values start different from the expected result, so a call that wrote
        // nothing would fail.
        bool active = !c.reported;
        DataContextType transport = kDataContextBB;
        k.getActivationInfo(pdp, active, c.cellularData, transport);
        EXPECT_EQ(pdp, 1) << "the PDP id is reported whatever the state";
        EXPECT_EQ(active, c.reported);
        EXPECT_EQ(transport, c.reported ? kDataContextTech : kDataContextUnknown);
        // Activation checks always see the state (no kind supplies a PDP id of its own here).
        EXPECT_EQ(k.canActivate(true), 0);
        // The owner is shared by all rows, and the next one has to activate with data on.
        owner.cellularData = true;
    }
}

TEST_F(ImsEmTest, VisualVoicemailAbroadNeedsTheUserOrTheCarrier) {
    RoamingHandler::setInstance(std::make_shared<Roaming>());
    owner.roamingAllowed = false;
    DataConnection& vvm = make<DataConnection>(kDataConnectionVVM, true, false);
    // Abroad either the user's switch or the carrier's setting is enough; with both missing the
    // answer is -2.
    EXPECT_EQ(vvm.canActivate(false), -2);
    owner.roamingAllowed = true;
    EXPECT_EQ(vvm.canActivate(false), 0);
    owner.roamingAllowed = false;
    carrierBundle(Value::dictionary({{"VVMIgnoresIntlDataRoaming", Value(true)}}));
    EXPECT_EQ(vvm.canActivate(false), 0);
}

// Lets a test choose the controller's answer for data off; roaming is refused throughout.
struct MmsRules : MMSConnectionRules {
    bool dataOff = false;
    bool isAllowedWhileDataRoaming() override { return false; }
    bool isAllowedWhileDataOff() override { return dataOff; }
};

TEST_F(ImsEmTest, AThrottledContextTakesOnlyTheBootstrapKinds) {
    // A collocation has to exist for PDP 1, the id both scripted contexts are created with, for
    // its throttling to reach them.
    fillDataCollocationRegistry(2, false, owner.queue);
    auto collocation = getDataCollocation(1);
    ASSERT_TRUE(collocation);
    collocation->handleErrorThrottling(3, nullptr);
    ASSERT_TRUE(collocation->isThrottled());
    struct Case {
        DataConnectionType type;
        int32_t expected;
    };
    for (const Case& c : {Case{kDataConnectionPushEmail, kDataErrorResourcesUnavailable}, Case{kDataConnectionMMS, kDataErrorResourcesUnavailable},
                          Case{kDataConnectionBootstrap, 0}, Case{kDataConnectionBootstrapRoamingInternetBypass, 0}}) {
        freshTransports();
        DataConnection& k = make<DataConnection>(c.type, true, false);
        EXPECT_EQ(k.canActivate(false), c.expected) << getDataConnectionTypeName(c.type);
    }
    // Once throttling is cleared the same plain kind passes, so the refusal above came from
    // throttling.
    collocation->clearThrottling(true);
    freshTransports();
    EXPECT_EQ(make<DataConnection>(kDataConnectionPushEmail, true, false).canActivate(false), 0);
    collocation->shutDownCollocation();
}

TEST_F(ImsEmTest, OnlyTheBootstrapKindsComeUpWhileTheLineIsNotProvisioned) {
    struct Case {
        DataConnectionType type;
        bool objects;
    };
    for (const Case& c : {Case{kDataConnectionPushEmail, true}, Case{kDataConnectionBootstrap, false},
                          Case{kDataConnectionBootstrapRoamingInternetBypass, false}}) {
        freshTransports();
        DataConnection& k = make<DataConnection>(c.type, true, false);
        // A report counts for the current transport, so the connection has to be activated before
        // it is asked.
        k.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        bool pending = false;
        // Not exempt: only a kind that may come up while not provisioned lets it go ahead.
        const uint32_t failing = k.handleDataSettingsBeforeActive(tech, false, pending, false);
        EXPECT_EQ(failing != 0, c.objects) << getDataConnectionTypeName(c.type);
        EXPECT_EQ(k.handleDataSettingsBeforeActive(tech, true, pending, false), 0u);
    }
    // Of the three kinds one objects, and its exempt second call logs nothing, hence one line for
    // the whole loop.
    EXPECT_EQ(loggedCount("Can not activate while not provisioned"), 1u);
}

TEST_F(ImsEmTest, TheBootstrapContextGoesWithItsLastAssertionEvenWhileItAsked) {
    for (DataConnectionType type : {kDataConnectionBootstrap, kDataConnectionPushEmail}) {
        freshTransports();
        DataConnection& k = make<DataConnection>(type, true, false);
        k.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        ASSERT_EQ(tech->getState(), kDataSettingsStateActivating);
        auto assertion = DataConnectionAssertion::create("holder", type);
        k.addAssertion(assertion);
        // The holder's reference goes first, so that removeAssertion finds no assertion left. In
        // the other order the assertion would still be alive.
        assertion.reset();
        k.removeAssertion();
        // A plain kind that asked keeps its context; the bootstrap's goes at once.
        EXPECT_EQ(tech->getState() != kDataSettingsStateActivating, type == kDataConnectionBootstrap)
            << getDataConnectionTypeName(type);
    }
}

TEST_F(ImsEmTest, MmsComesUpWithDataOffOnlyWhereTheControllerAllows) {
    owner.cellularData = false;
    auto rules = std::make_shared<MmsRules>();
    MMSConnectionRules::registerShared(rules);
    DataConnectionMMS& mms = make<DataConnectionMMS>(kDataConnectionMMS, false, true);
    // -1 is the refusal for data off. The rules are asked again on each check, so flipping dataOff
    // takes effect on the same connection.
    EXPECT_EQ(mms.canActivate(false), -1);
    rules->dataOff = true;
    EXPECT_EQ(mms.canActivate(false), 0);
    // Allowed to come up, but data off is no reason to keep it: nobody asserts it on the baseband.
    mms.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    auto assertion = DataConnectionAssertion::create("holder", kDataConnectionMMS);
    mms.addAssertion(assertion);
    EXPECT_FALSE(mms.hasDataAssertions(bb.get()));
    MMSConnectionRules::registerShared(nullptr);
    EXPECT_EQ(mms.canActivate(false), -1) << "no controller: refused with data off";
}

TEST_F(ImsEmTest, TheMmsConnectionAsksTheDaemonsMmsController) {
    EXPECT_FALSE(MMSConnectionRules::getShared()) << "no controller registered";
    auto controller = std::make_shared<mms::Controller>();
    // Sharing the controller is enough to make it the connection rules, and unsharing takes it
    // away from there too.
    mms::Controller::setShared(controller);
    auto rules = MMSConnectionRules::getShared();
    ASSERT_TRUE(rules);
    // Compared with the controller's own answers and not with fixed values, so this checks the
    // forwarding and not the policy.
    EXPECT_EQ(rules->isAllowedWhileDataRoaming(), controller->isMmsAllowedWhileDataRoaming());
    EXPECT_EQ(rules->isAllowedWhileDataOff(), controller->isMmsAllowedWhileDataOff());
    mms::Controller::setShared(nullptr);
    EXPECT_FALSE(MMSConnectionRules::getShared());
}

// Status and technology are fixed at 4 and 3, a combination for which the baseband needs both
// flags to be set.
struct EmergencyModel : RegistrationInterface {
    bool overIms = false, limited = false;
    int32_t getRegistrationStatus() override { return 4; }
    int32_t getRadioAccessTechnology() override { return 3; }
    bool isEmergencyOverIMSEnabled() override { return overIms; }
    bool isLteLimitedService() override { return limited; }
};

TEST_F(ImsEmTest, TheEmergencyConnectionReadsEmergencyServiceFromTheRegistrationModel) {
    auto model = std::make_shared<EmergencyModel>();
    setSharedRegistrationModel(model);
    struct Case {
        bool overIms, limited;
        DataContextType expected;
    };
    // No Wi-Fi settings are attached, so a refused baseband leaves no transport at all.
    for (const Case& k : {Case{true, true, kDataContextBB}, Case{false, true, kDataContextUnknown}, Case{true, false, kDataContextUnknown}}) {
        model->overIms = k.overIms;
        model->limited = k.limited;
        freshTransports();
        DataConnectionEm& c = em(false, true);
        c.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        EXPECT_EQ(c.getCurrentDataContextType(), k.expected) << k.overIms << k.limited;
    }
    setSharedRegistrationModel(nullptr);
}

TEST_F(ImsEmTest, WithCellularDataOffOnlyTheImsAndEmergencyKindsKeepTheirBasebandAssertions) {
    auto model = std::make_shared<EmergencyModel>();
    // Both flags are on so that the emergency kind can reach the baseband; the mask 5 does the
    // same for IMS.
    model->overIms = model->limited = true;
    setSharedRegistrationModel(model);
    owner.masks[kDataContextBB] = 5;
    struct Case {
        DataConnectionType type;
        bool assertedWithDataOff;
    };
    // Ignoring the data switch lets a kind come up with data off; it is no reason to keep the
    // baseband context for it.
    const Case cases[] = {
        {kDataConnectionIM, true},           {kDataConnectionEm, true},
        {kDataConnectionVVM, false},         {kDataConnectionOTAActivation, false},
        {kDataConnectionOMADM, false},       {kDataConnectionCellularDataPlanProvisioning, false},
        {kDataConnectionUT, false},          {kDataConnectionPushEmail, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getDataConnectionTypeName(c.type));
        freshTransports();
        DataConnection& k = make<DataConnection>(c.type, false, true);
        k.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        ASSERT_EQ(k.getCurrentDataContextType(), kDataContextBB);
        k.setConnectionAsserted(true);
        // The assertion counts for all these kinds while data is on, so a false in the next check
        // is due to the switch.
        EXPECT_TRUE(k.hasDataAssertions(bb.get()));
        owner.cellularData = false;
        EXPECT_EQ(k.hasDataAssertions(bb.get()), c.assertedWithDataOff);
        // Back on before the next round, which starts with an activation.
        owner.cellularData = true;
    }
    // Over Wi-Fi the data switch does not count.
    freshTransports();
    DataConnection& vvm = make<DataConnection>(kDataConnectionVVM, true, false);
    vvm.activateConnection(kDataProtocolFamilyIPv4, "test", "me");
    ASSERT_EQ(vvm.getCurrentDataContextType(), kDataContextTech);
    vvm.setConnectionAsserted(true);
    owner.cellularData = false;
    EXPECT_TRUE(vvm.hasDataAssertions(tech.get()));
    owner.cellularData = true;
    setSharedRegistrationModel(nullptr);
}

}  // namespace
}  // namespace dctxtest
