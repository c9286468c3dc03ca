// What the data service answers its data drivers and the link-preference and Wi-Fi policy
// controllers it hands out: which driver may hand over settings, the activation check per kind, the
// configuration-state report, the data-stall check, the collocation values and the refreshes that
// follow activation, APN changes and carrier-bundle updates.
#include "QRM/Modules/Data/DataServiceController.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/DataConnectionAssertion.h"
#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/Data/iWLANPolicyInterface.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "kestros/base/Assert.h"
#include "kestros/qpc/Convert.h"

namespace datatest {
namespace {

using kestros::dispatch::Group;
using kestros::plist::Value;

// Fixture for tests that act as a data driver or policy controller would. The controller, the
// connections, the contexts, tunnel_ and the log helpers come from DataServiceTest. A test reaches
// queue-bound state through onQueue(), which blocks until the block has run, and follows calls
// that queue their own work with drain() before it looks at the result. Checks placed before such
// a drain would race with the queued work.
class DataServiceDriverSideTest : public DataServiceTest {
protected:
    template <class F>
    auto onQueue(F f) {
        // The result lives outside the block so that the queue can write to it, which means f must
        // return a type that can be default-constructed and assigned. Capturing f and out by
        // reference works because sync returns after the block has run.
        decltype(f()) out{};
        controller().getQueue()->sync([&] { out = f(); });
        return out;
    }
    const TechDataDriverInterface* wifiDriver() {
        // The cast settles the type that onQueue() deduces: the driver calls below take a const
        // interface pointer, and the service tells its own driver from others by that pointer.
        return onQueue([&] { return static_cast<const TechDataDriverInterface*>(controller().getTechDataDriver_sync()); });
    }
    void startShutdown() {
        Group group;
        // The group token is moved into the service, so the lambda has to be mutable; with a const
        // capture the move would not compile as a move. Nobody waits on this group: the callers
        // need shutdown to have begun, not to have finished.
        controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
        drain();
    }
};

TEST_F(DataServiceDriverSideTest, PolicyControllerStartsAtActivationAndAfterEachApnChangeUntilShutdown) {
    std::shared_ptr<iWLANPolicyInterface> policy = controller().getPolicyController();
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy, iWLANPolicyInterface::instance()) << "one policy per process";
    const DataConnectionObserver& owner = controller();
    EXPECT_EQ(owner.getPolicyController(), policy) << "the connections reach the same policy";
    EXPECT_TRUE(policy->getiWLanPolicy(kDataConnectionIM));
    // A lower bound, because the fixture may have caused more than one start. The exact checks
    // below count from a baseline instead.
    EXPECT_GE(policy->getStartCount(), 1u) << "the fixture's activation started it";

    // The policy is shared by the whole process, so its absolute count says little here. From this
    // baseline one activation gives +1 and one APN change gives +2 in total.
    const uint32_t before = policy->getStartCount();
    controller().activateController();
    drain();
    EXPECT_EQ(policy->getStartCount(), before + 1);
    controller().handleAPNSettingsChange(kCarrierBundleChange);
    drain();
    EXPECT_EQ(policy->getStartCount(), before + 2);

    // Shutdown is entered and drained first; only then are both triggers repeated. The count
    // staying at before + 2 shows that neither of them starts the policy any more.
    startShutdown();
    controller().handleAPNSettingsChange(kCarrierBundleChange);
    controller().activateController();
    drain();
    EXPECT_EQ(policy->getStartCount(), before + 2) << "nothing runs once shutdown started";
}

TEST_F(DataServiceDriverSideTest, LinkPreferenceControllerIsAskedForAndMissingOneStopsTheProcess) {
    // Written as try and catch rather than a plain throw check because the text of the assertion
    // matters too. This part has to run before startLinkPreference() below, which supplies the
    // controller whose absence is tested.
    try {
        (void)controller().getiRatController();
        ADD_FAILURE() << "no assertion without a link-preference controller";
    } catch (const kestros::AssertionFailure& e) {
        EXPECT_NE(std::string(e.what()).find("( fiRatController )"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(logged("   ASSERT fiRatController\n We should alwasy have a valid iRatController Reference"));

    startLinkPreference(controller().getQueue());
    drain();
    // Once link preference runs, the service hands out the process's own controller, both directly
    // and through the observer interface that the connections use. The leading :: names the free
    // function at global scope.
    EXPECT_EQ(controller().getiRatController(), ::getiRatController());
    const DataConnectionObserver& owner = controller();
    EXPECT_EQ(owner.getiRatController(), ::getiRatController());
}

TEST_F(DataServiceDriverSideTest, OnlyTheWifiDriverHandsOverSettingsOrReportsItsConfiguration) {
    // With the bring-up held the activation stays under way, and the internet kind already has
    // Wi-Fi settings at that point. Those settings are what the refused calls must leave alone.
    tunnel_.holdBringUp = true;
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    DataConnection& internet = connection(kDataConnectionInternet);
    const std::shared_ptr<DataSettings> s = onQueue([&] { return internet.getSettingsForContextType(kDataContextTech); });
    ASSERT_TRUE(s);

    // A second driver the data service did not create is refused and the kind keeps its settings.
    std::unique_ptr<TechDataDriver> stranger;
    // The extra driver is built, and later destroyed, on the controller's queue, where the driver
    // calls in this test are made as well.
    controller().getQueue()->sync([&] { stranger = std::make_unique<TechDataDriver>(controller(), 2); });
    // Two callers to refuse: a real driver of the right class that is not the service's own, and
    // null. The first shows that identity counts and not type.
    const TechDataDriverInterface* const drivers[] = {stranger.get(), nullptr};
    for (const TechDataDriverInterface* driver : drivers) {
        bool changed = false;
        EXPECT_FALSE(onQueue([&] { return controller().setDataSettingsForConnection(driver, kDataConnectionInternet, nullptr, changed); }));
        EXPECT_FALSE(changed);
        EXPECT_FALSE(onQueue([&] { return controller().dataServiceConfigStateDidChange(driver, kDataConnectionInternet); }));
    }
    // Two callers times two calls each make four refusals, each with its own log line.
    EXPECT_EQ(loggedCount("   ASSERT\n Wrong DataDirver\n"), 4u);
    controller().getQueue()->sync([&] { stranger.reset(); });
    // Compares the pointers, so even an equal copy put in place of the old settings would fail
    // here.
    EXPECT_EQ(onQueue([&] { return internet.getSettingsForContextType(kDataContextTech); }), s);

    const TechDataDriverInterface* wifi = wifiDriver();
    // The Wi-Fi driver's report reaches the kind, which answers whether it holds Wi-Fi settings.
    EXPECT_TRUE(onQueue([&] { return controller().dataServiceConfigStateDidChange(wifi, kDataConnectionInternet); }));
    // The return value and changed are separate answers. Handing over null returns false, as it
    // did for the refused drivers, but here changed becomes true because the settings were really
    // removed.
    bool changed = false;
    EXPECT_FALSE(onQueue([&] { return controller().setDataSettingsForConnection(wifi, kDataConnectionInternet, nullptr, changed); }));
    EXPECT_TRUE(changed) << "the Wi-Fi settings were taken away";
    // The same report answered true a few lines up. It now answers false since the kind has no
    // Wi-Fi settings left.
    EXPECT_FALSE(onQueue([&] { return controller().dataServiceConfigStateDidChange(wifi, kDataConnectionInternet); }));
}

TEST_F(DataServiceDriverSideTest, ActivationCheckIsTheConnectionsCode) {
    for (int32_t t = 0; t < kDataConnectionTotal; ++t) {
        const auto type = static_cast<DataConnectionType>(t);
        DataConnection& c = connection(type);
        // The expected code is read from the connection itself, not from a table, so the test
        // holds whatever code a kind gives in the fixture's state. What is checked is that the
        // service passes it on unchanged.
        const int32_t expected = onQueue([&] { return c.canActivate(true); });
        EXPECT_EQ(onQueue([&] { return controller().canConnectionActivate(type, true); }), expected) << t;
    }
    // kDataConnectionTotal is one past the last kind and -1 one before the first. Both ends get -3
    // instead of being used to look up a connection.
    EXPECT_EQ(controller().canConnectionActivate(kDataConnectionTotal, true), -3);
    EXPECT_EQ(controller().canConnectionActivate(static_cast<DataConnectionType>(-1), true), -3);
}

TEST_F(DataServiceDriverSideTest, DataTransferFailureChecksTheContextOfTheCurrentSettings) {
    // The check goes to the context of the current settings, so the kind has to be activated first
    // to have some.
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    controller().processDataTransferFailure(kDataConnectionInternet);
    drain();
    EXPECT_TRUE(logged("Connection check initiated by kDataConnectionInternet"));
    EXPECT_TRUE(logged("pdp=0, interface=")) << "the context checked its link";

    // A type without a connection does nothing.
    controller().processDataTransferFailure(kDataConnectionTotal);
    drain();
    // Searches without a kind name, so a check started for some other kind by the out-of-range
    // call would raise the count as well.
    EXPECT_EQ(loggedCount("Connection check initiated by"), 1u);

    startShutdown();
    controller().processDataTransferFailure(kDataConnectionInternet);
    drain();
    // The count is still the one from before shutdown: the request made afterwards starts no
    // second check.
    EXPECT_EQ(loggedCount("Connection check initiated by kDataConnectionInternet"), 1u);
}

TEST_F(DataServiceDriverSideTest, CollocationValuesAreStoredOnTheQueueInTheCollocation) {
    auto collocation = getDataCollocation(1);
    ASSERT_TRUE(collocation);
    // Held back on the queue: the values land only when the queue runs the store.
    kestros::dispatch::QueuePtr q = controller().getQueue();
    bool release = false;
    std::mutex m;
    std::condition_variable cv;
    // The block refers to locals of this test, so the test has to release it and drain before they
    // go out of scope. The predicate also covers a release that comes before the wait has begun.
    q->async([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    });
    // The setter has to return while the queue is still blocked. If it waited for the queue, the
    // test would hang here, because the release comes further down.
    controller().setCollocationValues(1, {"mailer", "browser"});
    EXPECT_TRUE(controller().getCollocationValues(1).empty()) << "not stored before the queue ran it";
    {
        // The flag is set under the mutex so that the waiting block cannot miss it between testing
        // the predicate and going to sleep.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    drain();
    // The stored names are read twice, through the controller and from the collocation object
    // fetched at the start, to show that both see the same data and in the order given.
    EXPECT_EQ(controller().getCollocationValues(1), (std::vector<std::string>{"mailer", "browser"}));
    EXPECT_EQ(collocation->getAssertions(), (std::vector<std::string>{"mailer", "browser"}));
    EXPECT_TRUE(controller().getCollocationValues(7).empty()) << "no collocation, no values";
    // Storing under a number without a collocation is dropped and creates none, so the later read
    // is still empty.
    controller().setCollocationValues(7, {"x"});
    drain();
    EXPECT_TRUE(controller().getCollocationValues(7).empty());
}

TEST_F(DataServiceDriverSideTest, PreferredHandOverModeIsTheCarriersTextInLowerCase) {
    // Mixed case on purpose: "CeLLular" has to come out as "cellular", so callers can compare the
    // mode without caring how the carrier wrote it.
    setTechSettingsForTests(Value::dictionary({{"iRatPolicies", Value::dictionary({{"PreferredTechnology", "CeLLular"}})}}));
    EXPECT_EQ(onQueue([&] { return controller().getHOPreferredMode_sync(); }), "cellular");
    setTechSettingsForTests(Value::dictionary({{"iRatPolicies", Value::dictionary({{"PreferredTechnology", "WiFi"}})}}));
    EXPECT_EQ(onQueue([&] { return controller().getHOPreferredMode_sync(); }), "wifi");
    // Without settings the answer is an empty string and not a default mode. Ending on this case
    // also leaves the settings override cleared.
    setTechSettingsForTests(std::nullopt);
    EXPECT_EQ(onQueue([&] { return controller().getHOPreferredMode_sync(); }), "");
}

TEST_F(DataServiceDriverSideTest, BundleUpdateRefreshesTheUserStoreForTheDataServicesSubscriber) {
    ensurePDPManagers();
    // The subscriber's identifier sits one level down, under "effective"; this is the shape the
    // sink reads.
    const Value state = Value::dictionary({{"effective", Value::dictionary({{"subscriberId", Value("8901000000000000017")}})}});
    controller().onSubscriberDataIdStatePublished(kestros::qpc::fromPlist(state));
    drain();
    ASSERT_EQ(UI_APN_Storage::instance().getSubscriber(), "8901000000000000017");
    // Something else moved the user store to another SIM; the bundle update follows the data service's.
    (void)UI_APN_Storage::instance().refresh("8901000000000000025");
    // The event carries no subscriber, so the handler has to take the one the service stored from
    // the published state. The user store's own value, ending in 25, must lose to the one ending
    // in 17.
    event::data::cellular_data_bundle_updated.fire();
    drain();
    EXPECT_EQ(UI_APN_Storage::instance().getSubscriber(), "8901000000000000017");
    EXPECT_TRUE(logged("refreshing APN stores for the subscriber"));
}

TEST_F(DataServiceDriverSideTest, ContextRequestWithAnUnknownFamilyIsFixedBeforeItFails) {
    std::vector<int32_t> families;
    // The handler writes to a local vector, so it is disconnected before the vector goes away. It
    // keeps just the family, the last argument of the error event.
    auto c = event::data::pdpContextActivateError.connect(
        [&](int32_t, int32_t, uint32_t, int32_t family) { families.push_back(family); });
    // Family 7 is not a known one. It is replaced by kDataProtocolFamilyAny before the activation
    // is tried, so the error event reports the replacement and not the 7 that was asked for.
    controller().setContextActiveById(1, true, 7, "test");
    drain();
    c.disconnect();
    EXPECT_TRUE(logged("Fixing Protocol family from 0x7 to " + std::string(getDataProtocolFamilyName(kDataProtocolFamilyAny))));
    EXPECT_EQ(families, std::vector<int32_t>{kDataProtocolFamilyAny});
    // A known family goes through the same call without a second line, so the count stays at 1.
    controller().setContextActiveById(1, false, kDataProtocolFamilyIPv6, "test");
    drain();
    EXPECT_EQ(loggedCount("Fixing Protocol family"), 1u) << "a known family is passed as it is";
}

TEST_F(DataServiceDriverSideTest, StateDumpPrintsTheHostPdpConfiguration) {
    controller().dumpState();
    drain();
    // Only the headings of the two sections are checked; the values printed under them are left
    // free.
    EXPECT_TRUE(logged("KernixPDPConfig:"));
    EXPECT_TRUE(logged("NimbrelCallServicesCfg:"));
}

TEST_F(DataServiceDriverSideTest, QueueQueriesAskTheConnections) {
    // Each query runs twice, before and after one activation of the internet kind. Rows with equal
    // before and after show what the activation must not alter; the "active by mask" row is the
    // one that flips.
    struct Case {
        const char* name;
        std::function<bool(DataServiceController&)> query;
        bool before;
        bool after;
    };
    // The lambdas capture nothing and take the controller as an argument, so one table serves both
    // passes and onQueue() decides where the queries run.
    const Case cases[] = {
        {"id of internet", [](DataServiceController& c) { return c.getIdByConnection_sync(kDataConnectionInternet) == 0; }, true, true},
        {"configured over Wi-Fi", [](DataServiceController& c) { return c.isContextConfiguredByConnection_sync(kDataConnectionInternet, kDataContextTech); }, true, true},
        {"configured over baseband", [](DataServiceController& c) { return c.isContextConfiguredByConnection_sync(kDataConnectionInternet, kDataContextBB); }, false, false},
        {"unknown transport", [](DataServiceController& c) { return c.isContextConfiguredByConnection_sync(kDataConnectionInternet, kDataContextUnknown); }, false, false},
        {"active by mask", [](DataServiceController& c) { return c.getActiveByMask_sync(kDataConnectionMaskInternet); }, false, true},
    };
    for (const Case& c : cases) EXPECT_EQ(onQueue([&] { return c.query(controller()); }), c.before) << c.name;
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    for (const Case& c : cases) EXPECT_EQ(onQueue([&] { return c.query(controller()); }), c.after) << c.name;

    // kDataConnectionTotal has no connection behind it. The id query answers -1 and the
    // configuration query false, and each logs one line, hence the count of 2.
    EXPECT_EQ(onQueue([&] { return controller().getIdByConnection_sync(kDataConnectionTotal); }), -1);
    EXPECT_FALSE(onQueue([&] { return controller().isContextConfiguredByConnection_sync(kDataConnectionTotal, kDataContextTech); }));
    EXPECT_EQ(loggedCount("no connection kDataConnectionTotal"), 2u);
    // Bit 30 belongs to no kind, so the mask query answers false and logs it instead of picking a
    // connection.
    EXPECT_FALSE(onQueue([&] { return controller().getActiveByMask_sync(1u << 30); }));
    EXPECT_TRUE(logged("Wrong Connection type"));
}

TEST_F(DataServiceDriverSideTest, FailedActivationFallsBackOnlyToAKnownTransport) {
    controller().handleActivateConnectionFailed(kDataConnectionInternet, -3, kDataContextUnknown);
    drain();
    EXPECT_TRUE(logged(" kDataConnectionInternet with "));
    // This absence check has to stand before the second failure below, since the log is not
    // cleared in between and that call names a real transport.
    EXPECT_FALSE(logged("fallbackActivate")) << "an unknown fallback queues nothing";
    // No current settings and nothing requested: the connection takes the fallback but has
    // nothing to bring up; with a current activation it refuses.
    tunnel_.holdBringUp = true;
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    controller().handleActivateConnectionFailed(kDataConnectionInternet, -3, kDataContextBB);
    drain();
    // The activation above is held and so still current, which makes the connection refuse to move
    // to baseband. The line names the transport that was turned down.
    EXPECT_TRUE(logged("abort falling back to kDataContextBB"));
}

TEST_F(DataServiceDriverSideTest, ReleaseOfAFlowWhoseSetUpFailedFindsNoTransport) {
    const Value request = Value::dictionary({{"kFNKQaulityOfServiceFlowType", Value("kFNKQualityOfServiceFlowAudio")},
                                             {"kFNKQualityOfServiceFamilyIPv4", Value::dictionary({})}});
    // Each entry is the value list of one flow status event: the flow index first, then the
    // status.
    std::vector<std::vector<int32_t>> statuses;
    auto c = event::data::notifyClientsOfQRMEvent.connect([&](const DataQRMEvent& e) {
        if (e.number == 194) statuses.push_back(e.values);
    });
    int64_t index = -1;
    // The internet connection is down: its set-up answers no transport.
    controller().requestQos(kDataConnectionMaskInternet, request, index);
    // The index is already set when requestQos() returns, before the queue is drained, so the slot
    // is taken at once and the status follows later. Stopping here on a bad index also keeps a
    // negative one from being cast to unsigned below.
    ASSERT_EQ(index, 0);
    controller().releaseQos(static_cast<uint64_t>(index));
    drain();
    c.disconnect();
    // Exactly one event for flow 0 with status 3. The release that follows finds no transport and
    // sends no second status.
    EXPECT_EQ(statuses, (std::vector<std::vector<int32_t>>{{0, 3}}));
    EXPECT_TRUE(logged("qos status ----- { flowIndex=0 status=3 }"));
    EXPECT_TRUE(logged("ERR: Wrong context type"));
    int64_t again = -1;
    controller().requestQos(kDataConnectionMaskInternet, request, again);
    // Getting index 0 again is the proof that the slot was returned; a slot still in use would
    // have led to another index.
    EXPECT_EQ(again, 0) << "the failed slot was freed";
    drain();
}

TEST_F(DataServiceDriverSideTest, ShutdownKeepsWaitingWhileAContextIsStillUp) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    controller().setContextActiveById(1, true, kDataProtocolFamilyIPv4, "test");
    drain();
    // A second kind on the other context.
    DataConnectionType second = kDataConnectionTotal;
    // Looks for a kind that uses context 1 instead of naming one, so the test does not depend on
    // how kinds are mapped. kDataConnectionTotal stands for "none found yet" and ends the loop at
    // the first match.
    for (int32_t t = 1; t < kDataConnectionTotal && second == kDataConnectionTotal; ++t) {
        if (onQueue([&] { return controller().getIdByConnection_sync(static_cast<DataConnectionType>(t)); }) == 1) {
            second = static_cast<DataConnectionType>(t);
        }
    }
    ASSERT_NE(second, kDataConnectionTotal);
    controller().setConnectionActive(connectionMaskOf(second), true, kDataProtocolFamilyIPv4, "test");
    drain();
    ASSERT_TRUE(controller().getActiveById(0));
    ASSERT_TRUE(controller().getActiveById(1));
    // Set before shutdown starts, so the contexts stay up until the test itself reports each of
    // them as deactivated.
    tunnel_.holdTearDown = true;
    Group group;
    controller().getQueue()->async([this, t = group.token()]() mutable { controller().shutDownDataService(std::move(t)); });
    drain();
    EXPECT_TRUE(logged("DataShutdown: Holding off Shutdown due to 2 iWLAN contexts active"));
    TechDataContext& first = context(0);
    // The report is made on the controller's queue. With one of the two contexts down, shutdown
    // notices the change but has to go on waiting.
    controller().getQueue()->sync([&first] { first.reportDeactivated(); });
    drain();
    EXPECT_TRUE(logged("Still waiting on contexts to go down"));
    // A zero timeout only polls the group. It is still open here because the service holds the
    // token until the last context is down; after the second report the same poll succeeds.
    EXPECT_FALSE(group.wait(std::chrono::seconds(0)));
    EXPECT_FALSE(controller().isTornDown());
    TechDataContext& other = context(1);
    controller().getQueue()->sync([&other] { other.reportDeactivated(); });
    drain();
    EXPECT_TRUE(logged("Done with Shutdown"));
    EXPECT_TRUE(group.wait(std::chrono::seconds(0)));
}

TEST_F(DataServiceDriverSideTest, AssertionsReachTheirConnectionEvenAfterShutdownStarted) {
    controller().assertConnection(nullptr);
    // Read without a drain: a null source is turned away on the calling thread, before any work is
    // queued.
    EXPECT_TRUE(logged("Invalid Data Connection Assertion Source"));
    startShutdown();
    // The token tells the shared data service, which queues the assertion.
    std::shared_ptr<DataConnectionAssertion> a = DataConnectionAssertion::create("tester", kDataConnectionMMS);
    drain();
    DataConnection& mms = connection(kDataConnectionMMS);
    EXPECT_TRUE(onQueue([&] { return mms.isAsserted(); }));
    // The holder's release removes it there too.
    a.reset();
    // The call names the kind and not the token, so the token is dropped first and the service is
    // then told which connection to update.
    controller().removeConnectionAssertion(kDataConnectionMMS);
    drain();
    EXPECT_FALSE(onQueue([&] { return mms.isAsserted(); }));
}

TEST_F(DataServiceDriverSideTest, LastInternetErrorIsLoggedOnlyWhenItChanges) {
    controller().getQueue()->sync([&] { controller().setLastInternetActivateError_sync(5); });
    controller().getQueue()->sync([&] { controller().setLastInternetActivateError_sync(5); });
    EXPECT_EQ(controller().getLastInternetActivateError(), 5);
    EXPECT_EQ(loggedCount("changing fLastInternetActivationError from 0 to 5"), 1u);
    // Searches without the values, so that a line such as "from 5 to 5" for the second store would
    // raise the count to 2.
    EXPECT_EQ(loggedCount("changing fLastInternetActivationError"), 1u);
}

TEST_F(DataServiceDriverSideTest, ConnectionConfigChangedFollowsACacheChangeOnly) {
    int fired = 0;
    auto c = event::data::connectionConfigChanged.connect([&] { ++fired; });
    // A recalculation with nothing new must stay silent; the zero below is what tells a real cache
    // change from a mere request to recompute.
    event::data::recalculateConnectionAvailability.fire(false, "nothing new");
    drain();
    EXPECT_EQ(fired, 0);
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "test");
    drain();
    // A lower bound, because one activation may change the cache in more than one step.
    EXPECT_GE(fired, 1);
    c.disconnect();
}

TEST_F(DataServiceDriverSideTest, StartingSimModeIsLoggedAlsoWithoutAPropertyServer) {
    // The test does nothing itself: the line has to be there as soon as the fixture has set up the
    // service.
    EXPECT_TRUE(logged("fRadioSimModeSink:"));
}

}  // namespace
}  // namespace datatest
