// The controller's reactions to calls, attach, serving networks, IMS preference, interface
// availability and the property sinks. Where nothing in the daemon fires the event yet
// ("ImsFeatureChanged", "cellular_data_bundle_updated") the test fires it; the property sinks are
// fed the value the property bus would deliver.
#include "QRM/Modules/Data/DataServiceController.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/WiFiKeepAliveController.h"

#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Radio/MCCAndMNC.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

namespace datatest {
namespace {

using kestros::dispatch::Group;
using kestros::plist::Value;

// Fixture for tests that play the outside world. They fire the daemon's events or hand values to
// the property sinks, call drain() so that the queued handlers have run, and then look at the
// controller, the connections, the packet-data managers or the log. The packet-data managers exist
// before a test body starts, and a carrier bundle is loaded only by tests that ask for one.
class DataServiceEventsTest : public DataServiceTest {
protected:
    void SetUp() override {
        // The base fixture comes first because it provides the service. The managers are made
        // next, and the drain lets the work this causes finish, so a test does not count it as its
        // own.
        DataServiceTest::SetUp();
        ensurePDPManagers();
        drain();
    }
    template <class F>
    auto onQueue(F f) {
        // Written by the block and returned after sync has come back, so f's result type needs a
        // default value.
        decltype(f()) out{};
        controller().getQueue()->sync([&] { out = f(); });
        return out;
    }
    // The carrier settings outlive a test: a bundle a test loads is unloaded at teardown.
    void carrierBundle(const kestros::plist::Value& bundle) {
        const auto path = root() / "carrier.plist";
        // A failed ASSERT leaves this helper but not the calling test. The flag below then stays
        // false, and teardown does not unload a bundle that was not loaded.
        ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
        bundleLoaded_ = true;
    }
    void TearDown() override {
        // Unloads before the base class tears down the rest, and only when a test loaded a bundle.
        if (bundleLoaded_) CarrierSettings::getInstance()->unloadAll();
        DataServiceTest::TearDown();
    }
    bool bundleLoaded_ = false;
    void publishSubscriber(const std::string& id) {
        // Wraps the id in the dictionary shape the sink reads, with the id under "effective". The
        // helper drains before it returns, so callers can check the effects at once.
        Value v = Value::dictionary({{"effective", Value::dictionary({{"subscriberId", Value(id)}})}});
        controller().onSubscriberDataIdStatePublished(kestros::qpc::fromPlist(v));
        drain();
    }
};

TEST_F(DataServiceEventsTest, CallEventsFollowTheCallAndTellTheWifiDriver) {
    event::global::active.fire();
    drain();
    EXPECT_TRUE(controller().isInCall());
    // The driver has to be fetched and asked on the controller's queue, while isInCall() is read
    // straight from the test's thread.
    EXPECT_TRUE(onQueue([&] { return controller().getTechDataDriver_sync()->isCallActive(); }));
    EXPECT_TRUE(logged(" CS"));

    event::global::inactive.fire();
    drain();
    EXPECT_FALSE(controller().isInCall());
    EXPECT_FALSE(onQueue([&] { return controller().getTechDataDriver_sync()->isCallActive(); }));

    // The block is a setting of its own: it is still false after a call has come and gone, and it
    // can be set with no call in progress.
    EXPECT_FALSE(controller().isInCallHandoverBlocked());
    controller().setBlockInCallHandover(true);
    drain();
    EXPECT_TRUE(controller().isInCallHandoverBlocked());
    EXPECT_TRUE(logged("Changing fIsInCallHandoverBlocked from false to true"));
}

TEST_F(DataServiceEventsTest, AttachReachesEveryConnection) {
    event::global::dataAttached.fire();
    drain();
    // The attach is checked on each kind, since the event names none and has to be passed on to
    // all of them. The detach below is sampled on two.
    for (int32_t t = 0; t < kDataConnectionTotal; ++t) {
        EXPECT_TRUE(connection(static_cast<DataConnectionType>(t)).isDataAttached()) << t;
    }
    event::global::dataNotAttached.fire();
    drain();
    EXPECT_FALSE(connection(kDataConnectionInternet).isDataAttached());
    EXPECT_FALSE(connection(kDataConnectionIM).isDataAttached());
}

TEST_F(DataServiceEventsTest, NewServingNetworkReachesClientsAndClearsTheRoamingHold) {
    std::vector<int32_t> numbers;
    // Other client events may be sent as well, so the numbers are collected and 152 is counted
    // instead of expecting a single event.
    auto c = event::data::notifyClientsOfQRMEvent.connect([&](const DataQRMEvent& e) { numbers.push_back(e.number); });
    // Puts a roaming hold on the first manager. The ASSERT makes sure it took effect; otherwise
    // the availability seen after the new network would prove nothing.
    getPDPManager(0)->setInterfaceAvailability(false, InterfaceAvailabilitySource::kRoaming);
    ASSERT_FALSE(getPDPManager(0)->isInterfaceAvailable());

    event::global::newServingNetwork.fire(MCCAndMNC("001", "01"), kRatGSM, false);
    drain();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 152), 1);
    EXPECT_TRUE(getPDPManager(0)->isInterfaceAvailable());
    EXPECT_TRUE(logged("isInHomeCountry = true isDataRoamingAllowed = true dataMode = kDataModeUnknown"));
    c.disconnect();
}

TEST_F(DataServiceEventsTest, ImsPreferenceMovesTheImsConnectionOffWifiAndBack) {
    // Each publication is kept as a full table indexed by connection kind, so the tests can count
    // publications and look into each one.
    std::vector<std::vector<DataConnectionAvailability>> published;
    auto c = event::data::connectionAvailability.connect(
        [&](bool, const std::vector<DataConnectionAvailability>& t) { published.push_back(t); });
    // The IMS kind has to start out available, or its loss below could not be told from a state it
    // was already in.
    ASSERT_TRUE(controller().getServiceAvailability()[kDataConnectionIM]);

    // Unchanged preference: nothing to recompute.
    event::data::ImsFeatureChanged.fire(true, true);
    drain();
    EXPECT_TRUE(published.empty());

    event::data::ImsFeatureChanged.fire(true, false);
    drain();
    // An ASSERT, as the next lines index into the first table and must not run on an empty list.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0][kDataConnectionIM].available);
    EXPECT_TRUE(published[0][kDataConnectionInternet].available);  // only the IMS connection follows it

    event::data::ImsFeatureChanged.fire(true, true);
    drain();
    EXPECT_TRUE(controller().getServiceAvailability()[kDataConnectionIM]);
    c.disconnect();
}

TEST_F(DataServiceEventsTest, InterfaceAvailabilityReachesAllManagersOrOnlyTheFirst) {
    // Read back without a drain: the managers have taken the new state by the time the call
    // returns.
    controller().setInterfaceAvailability(false, InterfaceAvailabilitySource::kDataPlan);
    EXPECT_FALSE(getPDPManager(0)->isInterfaceAvailable());
    EXPECT_FALSE(getPDPManager(1)->isInterfaceAvailable());
    // Lifts the same source's block on the first manager alone. The second staying unavailable is
    // what sets this call apart from the one above.
    controller().setFirstInterfaceAvailability(true, InterfaceAvailabilitySource::kDataPlan);
    EXPECT_TRUE(getPDPManager(0)->isInterfaceAvailable());
    EXPECT_FALSE(getPDPManager(1)->isInterfaceAvailable());

    // The packet-data managers' readiness re-applies the data switch and the data-blocked flag.
    getPDPManager(1)->setInterfaceAvailability(true, InterfaceAvailabilitySource::kDataPlan);
    event::data::KernixPdpReady.fire();
    drain();
    EXPECT_TRUE(logged("pdpManager is created"));
    // The expected value is worked out from the two switches at run time, so the test does not
    // depend on how the environment has set them.
    EXPECT_EQ(getPDPManager(1)->isInterfaceAvailable(), isCellularDataEnabled() && !DataBlocked());
}

TEST_F(DataServiceEventsTest, LowPowerAndKeepAliveWithoutATunnelOfTheirOwn) {
    // Two flags, because a completion that reports false and a completion that was not called are
    // different failures.
    bool completed = false, result = false;
    controller().enterLowPower([&](bool ok) {
        completed = true;
        result = ok;
    });
    drain();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(result);

    // The Wi-Fi driver asked for the keep-alive when it was made: the data service owns it, the
    // driver uses that one, and a later request keeps it.
    const auto keepAlive = controller().getKeepAliveController();
    ASSERT_NE(keepAlive, nullptr);
    WiFiKeepAliveController* used = nullptr;
    controller().getQueue()->sync([&] { used = controller().getTechDataDriver_sync()->getKeepAliveController(); });
    EXPECT_EQ(used, keepAlive.get());
    // The keep-alive exists already, so the new request is absorbed whatever number it carries.
    // Replacing it would leave the driver using a different object from the one the service owns.
    controller().createKeepAliveController(4);
    EXPECT_EQ(controller().getKeepAliveController(), keepAlive);
}

TEST_F(DataServiceEventsTest, PolicySetsAreMergedIntoTheWifiDriver) {
    // The two lists overlap in "mms". The driver ends up with three names, so a second update adds
    // to the first and does not replace it, and duplicates fold together. The ids behave alike:
    // {3, 1} and then {3} give {1, 3}.
    controller().updateTechPolicyNames({"ims", "mms"});
    controller().updateTechPolicyNames({"mms", "xcap"});
    controller().updateTechPolicyIds({3, 1});
    controller().updateTechPolicyIds({3});
    drain();
    EXPECT_EQ(onQueue([&] { return controller().getTechDataDriver_sync()->getTechPolicyNames(); }),
              (std::set<std::string>{"ims", "mms", "xcap"}));
    EXPECT_EQ(onQueue([&] { return controller().getTechDataDriver_sync()->getTechPolicyIds(); }),
              (std::set<int32_t>{1, 3}));

    // Setting 0x5 turns on bits 0 and 2, and clearing 0x1 takes bit 0 away again, which leaves
    // 0x4. Replacing the mask instead of editing its bits would give another value.
    event::data::TechPolicyChanged.fire(0x5, true);
    event::data::TechPolicyChanged.fire(0x1, false);
    drain();
    EXPECT_EQ(onQueue([&] { return controller().getTechDataDriver_sync()->getPolicyMask(); }), 0x4u);
    EXPECT_TRUE(logged("Got Tech Policy Change event with typeMask 1 and false"));

    // Without a baseband data driver the pass-throughs answer "none".
    EXPECT_EQ(controller().getBasebandDriverState(), DataServiceController::BasebandDriverState{});
    EXPECT_EQ(controller().getBasebandDriverValue(), -1);
    EXPECT_FALSE(controller().getBasebandDriverMode().has_value());
}

TEST_F(DataServiceEventsTest, SimModeSinkStoresKnownModesAndLogsOnlyChanges) {
    struct Case {
        kestros::qpc::qpc_object_t value;
        RadioSimMode stored;
    };
    // The rows run in this order on one controller, so what a row logs depends on the mode the row
    // before it left. An integer outside the known modes, a string such as "2" and null all store
    // kUnknown; the string is not read as a number.
    const Case cases[] = {
        {kestros::qpc::qpc_int64_create(2), RadioSimMode::kModeTwo},
        {kestros::qpc::qpc_int64_create(2), RadioSimMode::kModeTwo},  // the same again
        {kestros::qpc::qpc_int64_create(1), RadioSimMode::kModeOne},
        {kestros::qpc::qpc_int64_create(7), RadioSimMode::kUnknown},
        {kestros::qpc::qpc_string_create("2"), RadioSimMode::kUnknown},
        {nullptr, RadioSimMode::kUnknown},
    };
    for (const Case& c : cases) {
        controller().onRadioSimModePublished(c.value);
        drain();
        EXPECT_EQ(onQueue([&] { return controller().getRadioSimMode_sync(); }), c.stored);
    }
    // Six values lead to three changes: unknown to two, two to one, and one to unknown through the
    // 7. The other three rows repeat the stored mode and log no change.
    EXPECT_EQ(loggedCount("kUnknown->kModeTwo"), 1u);
    EXPECT_EQ(loggedCount("kModeTwo->kModeOne"), 1u);
    EXPECT_EQ(loggedCount("kModeOne->kUnknown"), 1u);
    // A repeated value is no change.
    EXPECT_FALSE(logged("kModeTwo->kModeTwo"));
    EXPECT_FALSE(logged("kUnknown->kUnknown"));
}

// Through the daemon's property server: a controller built while the server runs follows what
// another component publishes.
TEST_F(DataServiceEventsTest, PropertySinksFollowThePropertyServer) {
    auto server = TVNRestServer::instance();
    // The server is started through its own execute_async, and the drain makes sure it runs before
    // the next controller is built, because that controller has to find it running.
    server->execute_async([server] { server->start_sync(); });
    drain();
    auto bound = DataServiceController::createWithParameters(nullptr);
    drain();
    EXPECT_TRUE(logged("fRadioSimModeSink:"));

    auto queue = kestros::dispatch::Queue::createSerial("test.publisher");
    kestros::fku::RestModule publisher(queue, "test publisher");
    ASSERT_TRUE(publisher.connect(TVNRestServer::createLocalConnection()));
    // The publisher is a separate client with its own queue and connection, so the value travels
    // through the server and is not handed to the sink directly as in the other tests.
    publisher.setProperty(DataServiceController::kRadioSimModePath, kestros::qpc::qpc_int64_create(1));
    Value identity = Value::dictionary({{"effective", Value::dictionary({{"subscriberId", Value("001019876543210")}})}});
    publisher.setProperty(DataServiceController::kSubscriberDataIdStatePath, kestros::qpc::fromPlist(identity));
    drain();

    RadioSimMode mode = RadioSimMode::kUnknown;
    std::string subscriber;
    // Both values are read in one block on the second controller's queue, not on the fixture's,
    // since this controller is the one that was built with the server running.
    bound->getQueue()->sync([&] {
        mode = bound->getRadioSimMode_sync();
        subscriber = bound->getSubscriberDataIdState_sync().effective.subscriberId;
    });
    EXPECT_EQ(mode, RadioSimMode::kModeOne);
    EXPECT_EQ(subscriber, "001019876543210");

    // The publisher and the controller go first, followed by a drain for the work they have
    // queued, and only then is the server's shared instance reset. The reset keeps a running
    // server out of later tests.
    publisher.disconnect();
    bound.reset();
    drain();
    TVNRestServer::resetInstanceForTests();
    drain();
}

TEST_F(DataServiceEventsTest, OnlyANewSubscriberRefreshesTheApnsAndResetsThePacketHandlers) {
    publishSubscriber("310150123456789");
    EXPECT_EQ(UI_APN_Storage::instance().getSubscriber(), "310150123456789");
    // The first subscriber counts as new: the stores move to it, and the first manager shows that
    // its settings were applied with mode 2.
    EXPECT_EQ(getPDPManager(0)->getLastApplyMode(), 2);
    EXPECT_EQ(loggedCount("ResetAllPacketHandlersAPNs, kRadiSimModeSwitch"), 1u);

    // The user's APNs belong to the subscriber: the same one keeps them, a new one does not.
    UI_APN_Storage::instance().setApns(Value::array({Value::dictionary({{"apn", Value("user.apn")}})}));
    // Publishing the same id again must not touch anything: the user's APN survives and the reset
    // count stays at 1.
    publishSubscriber("310150123456789");
    EXPECT_TRUE(UI_APN_Storage::instance().copyApns().has_value());
    EXPECT_EQ(loggedCount("ResetAllPacketHandlersAPNs, kRadiSimModeSwitch"), 1u);

    publishSubscriber("310150999999999");
    // With another SIM the APN entered above is gone, and the packet handlers are reset for the
    // second time.
    EXPECT_FALSE(UI_APN_Storage::instance().copyApns().has_value());
    EXPECT_EQ(loggedCount("ResetAllPacketHandlersAPNs, kRadiSimModeSwitch"), 2u);

    // Not a dictionary: no subscriber; the user store stays with the SIM it knew.
    controller().onSubscriberDataIdStatePublished(kestros::qpc::qpc_string_create("garbage"));
    drain();
    EXPECT_EQ(UI_APN_Storage::instance().getSubscriber(), "310150999999999");
    EXPECT_EQ(onQueue([&] { return controller().getSubscriberDataIdState_sync(); }), SubscriberIdentityPair{});
}

TEST_F(DataServiceEventsTest, BundleUpdateWithoutASubscriberStillResetsThePacketHandlers) {
    // Mode 0 means that no apply has been recorded yet, so the 2 seen below has to come from the
    // bundle event.
    ASSERT_EQ(getPDPManager(0)->getLastApplyMode(), 0);
    event::data::cellular_data_bundle_updated.fire();
    drain();
    // No test step published a subscriber, so the refresh takes its other path. The reset of the
    // packet handlers must not hang on a subscriber being known, and it reaches both managers.
    EXPECT_TRUE(logged("refreshing APN stores without a subscriber"));
    EXPECT_EQ(getPDPManager(0)->getLastApplyMode(), 2);
    EXPECT_EQ(getPDPManager(1)->getLastApplyMode(), 2);
}

TEST_F(DataServiceEventsTest, TheSubscriberIdentityHearsTheFirstBundleSetUpAfterTheServiceStarts) {
    // Nothing but the data service's start has made the identity model in this test.
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeInitialSetUp, WirelessTechnologyList{},
                                              kBundleTechnologySimBased);
    drain();
    // This count is the real proof that a model was listening when the event fired. It has to come
    // before the instance() call below, which could itself bring the model into being.
    EXPECT_EQ(loggedCount("Subscriver service unavailable"), 1u);
    EXPECT_EQ(SubscriberIDModel::instance()->getSubscriberID(), "");
    // A change type outside the handled range is ignored.
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeSetupError, WirelessTechnologyList{},
                                              kBundleTechnologySimBased);
    drain();
    // The count covers the whole test, so staying at 1 means that the second event was dropped.
    EXPECT_EQ(loggedCount("Subscriver service unavailable"), 1u);
}

TEST_F(DataServiceEventsTest, HandlersQueuedAfterShutdownStartedDoNothing) {
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    // Fired after shutdown has been entered, so the handlers may still be queued but must find the
    // shutdown under way and leave the call and attach states alone.
    event::global::active.fire();
    event::global::dataAttached.fire();
    drain();
    EXPECT_FALSE(controller().isInCall());
    EXPECT_FALSE(connection(kDataConnectionInternet).isDataAttached());
    // The hand-over block is the one change still taken.
    controller().setBlockInCallHandover(true);
    drain();
    EXPECT_TRUE(controller().isInCallHandoverBlocked());
}

TEST_F(DataServiceEventsTest, VoiceCallsOverIpAreReportedToLinkPreference) {
    // Link preference has to run before the call starts, as it is the receiver whose report lines
    // are checked below.
    startLinkPreference(controller().getQueue());
    drain();
    auto& calls = callList::model::CallState::instance();
    // The VoIP mark is set before the state turns active, so that the change already describes a
    // VoIP call when it is announced.
    calls.setVoipCall(true);
    calls.setState(callList::model::CallState::kStateActive);
    drain();
    EXPECT_TRUE(controller().isInCall());
    EXPECT_TRUE(logged(" VoIP"));
    EXPECT_TRUE(logged("Report for critical appType 1 with service State 1"));
    // A controller made during the call starts in it.
    auto late = DataServiceController::createWithParameters(nullptr);
    EXPECT_TRUE(late->isInCall());
    late.reset();
    calls.setState(callList::model::CallState::kStateInactive);
    drain();
    EXPECT_FALSE(controller().isInCall());
    // The end of the call is reported as well, with state 0 against the 1 at its start, so that
    // link preference does not go on treating the call as active.
    EXPECT_TRUE(logged("Report for critical appType 1 with service State 0"));
}

// Attach, home-country and serving-network changes reach a data service only once it started.
TEST_F(DataServiceEventsTest, AttachAndServingNetworkChangesAreFollowedFromTheStartOn) {
    // Created but not started. The fixture's own controller is started and hears the same events,
    // which is why the counts below are compared with a baseline.
    auto fresh = DataServiceController::createWithParameters(nullptr);
    drain();
    auto attached = [&] {
        bool a = false;
        // Reads on the new controller's queue. The fixture's onQueue() would run on the other
        // controller's queue and could race with this one.
        fresh->getQueue()->sync([&] { a = fresh->getConnection_sync(kDataConnectionInternet)->isDataAttached(); });
        return a;
    };
    event::global::dataAttached.fire();
    drain();
    EXPECT_FALSE(attached());
    const size_t before = loggedCount(" due to kNewServingNetwork force=true");
    event::global::newServingNetwork.fire(MCCAndMNC("001", "01"), kRatGSM, false);
    drain();
    // One more line and not two: the fixture's service reacted and the fresh one did not.
    EXPECT_EQ(loggedCount(" due to kNewServingNetwork force=true"), before + 1) << "only the started service";

    fresh->bootstrap();
    drain();
    fresh->bootstrap();  // a second start subscribes nothing twice
    drain();
    event::global::dataAttached.fire();
    drain();
    EXPECT_TRUE(attached());
    event::global::newServingNetwork.fire(MCCAndMNC("001", "01"), kRatGSM, false);
    drain();
    // Now both services react, which adds two lines to the earlier one and makes 3. A second
    // subscription from the repeated bootstrap() would have made it 4.
    EXPECT_EQ(loggedCount(" due to kNewServingNetwork force=true"), before + 3);
    fresh.reset();
    drain();
}

// A home-country change asks the cellular entitlement controller to check again, once it exists;
// the data service never makes one.
TEST_F(DataServiceEventsTest, AHomeCountryChangeAsksTheEntitlementControllerToCheckAgain) {
    const char* recheck = "Cellular data enabled, treating like a data attachment";
    // existing() only looks, while instance() creates. Using instance() for this check would make
    // the very object whose absence is being tested.
    ASSERT_EQ(entitlements::CarrierEntitlementsControllerCell::existing(), nullptr);
    event::global::inHomeCountryUpdate.fire({true, true}, {DataMode{}, DataMode{}});
    drain();
    EXPECT_EQ(entitlements::CarrierEntitlementsControllerCell::existing(), nullptr);
    EXPECT_FALSE(logged(recheck));

    // Held in a local so that the controller stays alive during the event. The drain after it lets
    // the work of its creation finish before the country change is fired.
    auto controller = entitlements::CarrierEntitlementsControllerCell::instance();
    drain();
    event::global::inHomeCountryUpdate.fire({true, true}, {DataMode{}, DataMode{}});
    drain();
    // Counted over the whole test, so the event fired before the controller existed and the
    // creation itself must have added nothing.
    EXPECT_EQ(loggedCount(recheck), 1u);
}

TEST_F(DataServiceEventsTest, NewServingNetworkReactivatesOnceAndOncePerCollocation) {
    // One event leads to reactivations of two kinds. The one for the network runs once for the
    // service, while the one for the changed cell runs once per collocation, so it is seen twice.
    // Mixing up which step sits inside the loop would show in these counts.
    event::global::newServingNetwork.fire(MCCAndMNC("001", "01"), kRatGSM, false);
    drain();
    EXPECT_EQ(loggedCount(" due to kNewServingNetwork force=true"), 1u);
    EXPECT_EQ(loggedCount(" due to DataServiceController::handlePacketContextCellChanged force=true"), 2u);
    EXPECT_EQ(loggedCount("} kNewServingNetwork *"), 1u);  // context 0 only
    EXPECT_EQ(loggedCount("} cell changed"), 2u);
}

TEST_F(DataServiceEventsTest, WifiCallingSwitchGovernsEveryKindWhenTheCarrierSaysSo) {
    // Loaded before the event, because the carrier's key decides how far the preference reaches.
    // Without it, turning the preference off takes away the IMS kind alone.
    carrierBundle(Value::dictionary(
        {{"TechSettings", Value::dictionary({{"WiFiCallingControlsAlliWLanServices", Value(true)}})}}));
    std::vector<std::vector<DataConnectionAvailability>> published;
    auto c = event::data::connectionAvailability.connect(
        [&](bool, const std::vector<DataConnectionAvailability>& t) { published.push_back(t); });

    event::data::ImsFeatureChanged.fire(true, false);
    drain();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0][kDataConnectionIM].available);
    // This is the effect of the key: the internet kind now loses Wi-Fi together with the IMS kind,
    // in the same published table.
    EXPECT_FALSE(published[0][kDataConnectionInternet].available);

    event::data::ImsFeatureChanged.fire(true, true);
    drain();
    EXPECT_TRUE(controller().getServiceAvailability()[kDataConnectionInternet]);
    c.disconnect();
}

TEST_F(DataServiceEventsTest, TransportEventsRecomputeAvailabilityAfterTheSwitch) {
    struct Case {
        std::function<void()> fire;
        const char* reason;
    };
    // Each row pairs a trigger with the reason text its recomputation logs. The last row calls the
    // controller directly, while the others go through events.
    const Case cases[] = {
        {[] { event::data::iRatChange.fire(0, kDataContextTech, 0); }, "due to iRat Changed"},
        {[] { event::data::TechPolicyChanged.fire(1u, true); }, "due to Tech Policy Changed"},
        {[this] { controller().handlePacketContextCellChanged(false); }, "due to Packet context change"},
    };
    for (const Case& c : cases) {
        // Clears what earlier rows and the set-up logged, so the count of 1 belongs to this row.
        clearLogged();
        c.fire();
        drain();
        EXPECT_EQ(loggedCount(c.reason), 1u) << c.reason;
    }
    // The recomputation runs after the connections heard the change: the internet connection
    // checks whether it may switch before the table is recomputed.
    clearLogged();
    // Uses the category of the internet kind, so that its connection is among those that act on
    // the change; its line is needed for the order check.
    event::data::iRatChange.fire(contextTypeToIRatCategory(kDataConnectionInternet), kDataContextTech, 0);
    drain();
    // One copy of the log serves both searches. The positions are compared below, and iterators
    // can be compared only within the same vector.
    const std::vector<std::string> lines = loggedLines();
    auto at = [&lines](const char* text) {
        return std::find_if(lines.begin(), lines.end(), [text](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    const auto refused = at("switchover is ");
    const auto recomputed = at("due to iRat Changed");
    // Both lines have to be found before their order is judged. A missing recomputation would give
    // the end position, which lies after any line found, and the comparison would pass for the
    // wrong reason.
    ASSERT_NE(refused, lines.end());
    ASSERT_NE(recomputed, lines.end());
    EXPECT_LT(refused, recomputed);
}

TEST_F(DataServiceEventsTest, ResettingTheNetworkSettingsClearsTheUserAndDeviceManagementApns) {
    // A static override that outlives the test object, so it is taken back on the last line of the
    // test.
    OMADM_APN_Storage::setUseOMADMValuesForTesting(true);
    // The user store keeps its APNs for a subscriber, so it is given one before the APNs are set.
    UI_APN_Storage::instance().refresh("8949000000000000777");
    UI_APN_Storage::instance().setApns(Value::dictionary({{"apns", Value::array({Value::dictionary({{"apn", Value("mine")}})})}}));
    OMADM_APN_Storage::instance().setAPNs(Value::array({Value("1,internet,oma.example,IPv4,0,LTE,null,null,null")}));
    // Makes sure the single entry was accepted; a store that was empty from the start would make
    // the check for 0 below meaningless.
    ASSERT_EQ(OMADM_APN_Storage::instance().getAPNCount(), 1u);
    Group group;
    // The reset has to clear two separate stores, the user's and the device management one, and
    // each is checked by itself after the drain.
    controller().resetNetworkSettings(group);
    drain();
    EXPECT_FALSE(UI_APN_Storage::instance().copyApns());
    EXPECT_EQ(OMADM_APN_Storage::instance().getAPNCount(), 0u);
    OMADM_APN_Storage::setUseOMADMValuesForTesting(std::nullopt);
}

}  // namespace
}  // namespace datatest
