// The cellular IMS connectivity helper against a recording manager and data service: bring-up
// with growing delays, connectivity from availability, back-off and allowed PDP types, the
// IPv4 fall-back, and the context-state handling.
#include "QRM/Modules/IMS/IMSConnectivityHelperFNK.h"
#include "QRM/Modules/IMS/IMSRegistrationValues.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace {

constexpr uint32_t kIms = 1u << kDataConnectionIM;

struct RecordingManager : IMSConnHelperManagerInterface {
    std::vector<std::string> calls;
    bool qualified = true;
    uint32_t allowed = 3;
    uint64_t serviceMask = 0;
    void connectivityUp() override { calls.push_back("up"); }
    void connectivityDown() override { calls.push_back("down"); }
    void handleImsPdpActive(bool onIWLAN) override { calls.push_back(onIWLAN ? "active-wifi" : "active-cell"); }
    void handleImsPdpInactive() override { calls.push_back("inactive"); }
    void handleHandover(bool toIWLAN) override { calls.push_back(toIWLAN ? "handover-wifi" : "handover-cell"); }
    void OnRegMaskUp() override { calls.push_back("reg-mask-up"); }
    bool isQualifiedToBringUpPdn() override { return qualified; }
    void checkAndSwitchToCSCallMode() override { calls.push_back("cs-mode"); }
    void handleConnectionAvailable() override { calls.push_back("available"); }
    void handlePdnBringUpStalled() override { calls.push_back("stalled"); }
    void handlePdnBringUpAttempt() override { calls.push_back("attempt"); }
    void setServiceMask(uint64_t mask) override { serviceMask = mask; }
    uint32_t getAllowedPdpTypeMask() override { return allowed; }
    size_t count(const std::string& c) const { return size_t(std::count(calls.begin(), calls.end(), c)); }
};

struct RecordingDataService : DataServiceInterface {
    int32_t id = 0;
    std::vector<std::string> requests;
    void setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) override {
        requests.push_back(std::to_string(mask) + (activate ? " on " : " off ") + std::to_string(family) + " " + reason);
    }
    int32_t getIdByMask(uint32_t) override { return id; }
    bool waitForBringUp = false;
    std::vector<uint32_t> waitAsked;
    bool shouldWaitForBringUpComplete(uint32_t type) override {
        waitAsked.push_back(type);
        return waitForBringUp;
    }
    int resets = 0;
    void resetUnsubscribe() override { ++resets; }
    std::vector<DataConnectionAvailability> getConnectionsAvailability() override {
        return std::vector<DataConnectionAvailability>(kDataConnectionTotal);
    }
};

class CellularHelperTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        log = capturePhoneServicesLog();
        data = std::make_shared<RecordingDataService>();
        setSharedDataService(data);
        queue = kestros::dispatch::Queue::createSerial("ims.fnk.test");
        helper = std::static_pointer_cast<IMSConnectivityHelperFNK>(IMSConnectivityHelperFNK::create(manager, queue));
    }
    void TearDown() override {
        helper.reset();
        drain();
        CarrierSettings::getInstance()->unloadAll();
        setSharedDataService(nullptr);
        DeviceTest::TearDown();
    }
    template <class F>
    void onQueue(F f) {
        queue->async(f);
        drain();
    }
    void availability(bool imsAvailable) {
        std::vector<DataConnectionAvailability> table(kDataConnectionTotal);
        table[kDataConnectionIM].available = imsAvailable;
        event::data::connectionAvailability.fire(true, table);
        drain();
    }
    void state(packet::State s, std::vector<DataModeConnectionMask> modes = {{DataMode{}, kIms}}) {
        event::data::pdpDataContextState.fire(1, s, static_cast<int>(kIms), modes, 0x5);
        drain();
    }

    std::shared_ptr<PhoneServicesLogCapture> log;
    RecordingManager manager;
    std::shared_ptr<RecordingDataService> data;
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<IMSConnectivityHelperFNK> helper;
};

TEST_F(CellularHelperTest, ConnectivityFollowsTheImsConnectionsAvailability) {
    onQueue([&] { helper->startUsing(); });
    // The data service's table at start marks every connection available.
    EXPECT_TRUE(helper->hasConnectivity());
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"down", "up", "reg-mask-up", "available"}));
    manager.calls.clear();
    availability(false);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"down", "cs-mode"}));
    manager.calls.clear();
    event::data::connectionAvailability.fire(true, std::vector<DataConnectionAvailability>(kDataConnectionIM));
    drain();
    EXPECT_TRUE(manager.calls.empty()) << "a table without the IMS entry is dropped";
    onQueue([&] { helper->stopUsing(); });
    availability(true);
    EXPECT_FALSE(helper->hasConnectivity()) << "no longer subscribed";
}

TEST_F(CellularHelperTest, BringUpRetriesWithGrowingDelaysAndReportsAStall) {
    data->id = -1;  // no context assigned yet
    onQueue([&] {
        helper->startUsing();
        helper->acitvatePDN();
    });
    EXPECT_EQ(manager.count("attempt"), 1u) << "the first bring-up runs at once";
    const uint32_t delays[] = {5, 10, 30, 60, 120, 240, 300, 300};
    for (uint32_t d : delays) {
        advance(std::chrono::seconds(d) - std::chrono::milliseconds(1));
        const size_t before = manager.count("attempt");
        advance(std::chrono::milliseconds(1));
        EXPECT_EQ(manager.count("attempt"), before + 1) << d;
    }
    EXPECT_GE(manager.count("stalled"), 6u);
    EXPECT_TRUE(data->requests.empty());

    data->id = 1;
    onQueue([&] { helper->acitvatePDN(); });
    ASSERT_EQ(data->requests.size(), 1u);
    EXPECT_EQ(data->requests[0], std::to_string(kIms) + " on 2 Activating an Apn") << "IPv6 first when allowed";
}

TEST_F(CellularHelperTest, AnIpv6RefusalFallsBackToIpv4AndTheLastRefusalTakesConnectivityDown) {
    onQueue([&] { helper->startUsing(); });
    manager.calls.clear();
    event::data::pdpContextActivateError.fire(1, QRMError(kGprsIpv6Disallowed), kIms, IPFamily(2));
    drain();
    EXPECT_EQ(helper->allowedPdpType(), 1u);
    ASSERT_EQ(data->requests.size(), 1u);
    EXPECT_EQ(data->requests[0], std::to_string(kIms) + " on 1 Activating an Apn for ipv4 since ipv6 failed");
    EXPECT_FALSE(helper->backoffRunning());
    EXPECT_TRUE(helper->hasConnectivity());

    event::data::pdpContextActivateError.fire(1, QRMError(kGprsIpv4Disallowed), kIms, IPFamily(1));
    drain();
    EXPECT_EQ(helper->allowedPdpType(), 0u);
    EXPECT_EQ(manager.count("down"), 1u);
    // An error of another connection changes nothing.
    event::data::pdpContextActivateError.fire(1, QRMError(kGprsIpv6Disallowed), 1, IPFamily(2));
    drain();
    EXPECT_EQ(data->requests.size(), 1u);
}

TEST_F(CellularHelperTest, BackoffErrorsNeedTheCarrierSettingAndTheT3402FollowsTheNetwork) {
    onQueue([&] { helper->startUsing(); });
    event::global::T3402TimerChanged.fire(600000);
    drain();
    EXPECT_EQ(helper->t3402(), 600000u);
    EXPECT_EQ(helper->backoffFor(kGprsServiceOptionNotSupported), 0u) << "UseT3402ForPdpBackoff is off by default";
    EXPECT_EQ(helper->backoffFor(kGprsPrefixUnavailable), 0u);
    EXPECT_EQ(helper->backoffFor(kGprsIpv6Disallowed), 0u);
    // Without a back-off a qualified manager gets a retry (the first after no delay); an
    // unqualified one does not.
    event::data::pdpContextActivateError.fire(1, QRMError(kGprsServiceOptionNotSupported), kIms, IPFamily(1));
    drain();
    EXPECT_FALSE(helper->backoffRunning());
    EXPECT_EQ(manager.count("attempt"), 1u);
    EXPECT_EQ(data->requests.size(), 1u);
    manager.qualified = false;
    event::data::pdpContextActivateError.fire(1, QRMError(kGprsServiceOptionNotSupported), kIms, IPFamily(1));
    drain();
    EXPECT_EQ(manager.count("attempt"), 1u);
}

TEST_F(CellularHelperTest, ABackoffErrorHoldsConnectivityDownUntilItsTimerExpires) {
    using kestros::plist::Value;
    const auto path = root() / "carrier-ims.plist";
    ASSERT_TRUE(kestros::plist::writeFile(
                    path,
                    Value::dictionary({{"IMSConfig", Value::dictionary({{"Signaling", Value::dictionary({
                                                                          {"UseT3402ForPdpBackoff", Value(true)},
                                                                          {"PdpBackOffTimerforRA", Value::integer(int64_t(4000))},
                                                                      })}})}}),
                    kestros::plist::Format::Xml)
                    .ok());
    auto settings = CarrierSettings::getInstance();
    settings->reloadPreferences(kCarrierBundleDomain, path.string());
    settings->flush();
    EXPECT_EQ(helper->backoffFor(kGprsPrefixUnavailable), 4000u);
    EXPECT_EQ(helper->backoffFor(kGprsServiceOptionNotSupported), IMSConnectivityHelperFNK::kDefaultT3402Ms);

    onQueue([&] { helper->startUsing(); });
    ASSERT_TRUE(helper->hasConnectivity());
    manager.calls.clear();
    manager.qualified = false;
    event::data::pdpContextActivateError.fire(1, QRMError(kGprsServiceOptionNotSupported), kIms, IPFamily(1));
    drain();
    EXPECT_TRUE(helper->backoffRunning());
    EXPECT_FALSE(helper->hasConnectivity());
    EXPECT_EQ(manager.calls, std::vector<std::string>{"down"});
    advance(std::chrono::milliseconds(IMSConnectivityHelperFNK::kDefaultT3402Ms - 1));
    EXPECT_TRUE(helper->backoffRunning());
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(helper->backoffRunning());
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"down", "up", "reg-mask-up"}));
}

TEST_F(CellularHelperTest, ContextStatesReachTheManagerAndTwoActiveStatesAreAHandover) {
    onQueue([&] { helper->startUsing(); });
    manager.calls.clear();
    event::data::pdpDataContextState.fire(1, packet::kActive, 1, std::vector<DataModeConnectionMask>{}, 0);
    drain();
    EXPECT_TRUE(manager.calls.empty()) << "not the IMS connection";
    state(packet::kActive);
    EXPECT_EQ(manager.serviceMask, 0x5u);
    EXPECT_EQ(manager.count("active-cell"), 1u);
    state(packet::kActive, {{static_cast<DataMode>(kLTEiTech), kIms}, {DataMode{}, 1}});
    EXPECT_EQ(manager.count("handover-wifi"), 1u);
    EXPECT_EQ(manager.count("handover-cell"), 0u);
    onQueue([&] { helper->deactivatePDN(); });
    EXPECT_EQ(data->requests.back(), std::to_string(kIms) + " off 0 Deactivating an Apn");
    state(packet::kInactive);
    EXPECT_EQ(manager.count("inactive"), 1u);
}

}  // namespace

namespace {

TEST(IMSRegistrationValues, ReadTheirKeysWithDefaultsAndTheUnsignedMask) {
    using namespace kestros::qpc;
    const IMSRegistrationRestState none = IMSRegistrationRestState::from(qpc_string_create("registered"));
    EXPECT_FALSE(none.registered);
    EXPECT_EQ(none.serviceMask, 0u);
    EXPECT_FALSE(none.isOnWifi);

    // As the system determination publishes it: the mask unsigned.
    const IMSRegistrationRestState sent{true, 0x8000000000000001ull, true};
    const IMSRegistrationRestState read = IMSRegistrationRestState::from(sent.toQpc());
    EXPECT_TRUE(read.registered);
    EXPECT_EQ(read.serviceMask, 0x8000000000000001ull);
    EXPECT_TRUE(read.isOnWifi);
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(sent.toQpc(), "serviceMask")), QPC_TYPE_UINT64);

    qpc_object_t partial = qpc_dictionary_create();
    qpc_dictionary_set_int64(partial, "serviceMask", 5);
    const IMSRegistrationRestState signedMask = IMSRegistrationRestState::from(partial);
    EXPECT_FALSE(signedMask.registered);
    EXPECT_EQ(signedMask.serviceMask, 5u);

    const IMSRegistrationMode mode = IMSRegistrationMode::from(IMSRegistrationMode{true, 1}.toQpc());
    EXPECT_TRUE(mode.iwlan);
    EXPECT_EQ(mode.transport, 1);
    EXPECT_EQ(IMSRegistrationMode::from(qpc_null_create()).transport, 0);
}

// Whether the IMS APN brings both families up together decides the family asked for and
// whether a refused IPv6 falls back to IPv4.
TEST_F(CellularHelperTest, TheDataServicesBringUpCompleteFlagChoosesTheFamilyAndTheFallBack) {
    struct Case {
        bool wait;
        const char* activation;
        size_t requestsAfterIpv6Refusal;
    };
    const Case cases[] = {
        {false, " on 2 Activating an Apn", 2u},
        {true, " on 0 Activating an Apn", 1u},
    };
    for (const Case& c : cases) {
        data->requests.clear();
        data->waitAsked.clear();
        data->waitForBringUp = c.wait;
        data->id = 1;
        onQueue([&] {
            helper->resetPdnState();
            helper->startUsing();
            helper->acitvatePDN();
        });
        ASSERT_EQ(data->requests.size(), 1u) << c.wait;
        EXPECT_EQ(data->requests[0], std::to_string(kIms) + c.activation);
        ASSERT_FALSE(data->waitAsked.empty());
        EXPECT_EQ(data->waitAsked[0], static_cast<uint32_t>(kDataConnectionIM));
        event::data::pdpContextActivateError.fire(1, QRMError(kGprsIpv6Disallowed), kIms, IPFamily(3));
        drain();
        EXPECT_EQ(data->requests.size(), c.requestsAfterIpv6Refusal) << c.wait;
        onQueue([&] { helper->stopUsing(); });
    }
}

TEST_F(CellularHelperTest, ResettingThePdnStateClearsTheDataServicesUnsubscribeBlock) {
    onQueue([&] { helper->resetPdnState(); });
    EXPECT_EQ(data->resets, 1);
}

TEST_F(CellularHelperTest, BundleChangesReloadTheAllowedTypesAndTheBringUpGuardsHold) {
    onQueue([&] { helper->startUsing(); });
    // Only an update, a carrier change or an initial set-up reloads the allowed PDP types.
    struct BundleCase {
        BundleChangeType change;
        uint32_t allowedAfter;
    };
    const BundleCase bundles[] = {
        {BundleChangeType::kBundleChangeTypeNoChange, 3u},
        {BundleChangeType::kBundleChangeTypeOverrideSwitch, 3u},
        {BundleChangeType::kBundleChangeTypeUpdate, 1u},
        {BundleChangeType::kBundleChangeTypeCarrierChange, 2u},
        {BundleChangeType::kBundleChangeTypeInitialSetUp, 3u},
    };
    manager.allowed = 1;
    for (const BundleCase& c : bundles) {
        if (c.change == BundleChangeType::kBundleChangeTypeCarrierChange) manager.allowed = 2;
        if (c.change == BundleChangeType::kBundleChangeTypeInitialSetUp) manager.allowed = 3;
        event::carrier::carrier_bundle_setup.fire(c.change, WirelessTechnologyList{}, BundleTechnologyType{});
        drain();
        EXPECT_EQ(helper->allowedPdpType(), c.allowedAfter) << static_cast<int>(c.change);
    }

    // An active context is not brought up again.
    state(packet::kActive);
    data->requests.clear();
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_TRUE(data->requests.empty());
    EXPECT_TRUE(log->contains("Pdp is already active"));
    state(packet::kInactive);

    // No allowed type: nothing is asked of the data service.
    manager.allowed = 0;
    onQueue([&] { helper->resetPdnState(); });
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_TRUE(data->requests.empty());
    EXPECT_TRUE(log->contains("activatePdpContext: Invalid allowed PDP type 0 on Pdp ID = 0"));

    // Deactivating an inactive context, or one without an id, asks nothing either.
    onQueue([&] { helper->deactivatePDN(); });
    EXPECT_TRUE(log->contains("Pdp is already inactive"));
    data->id = -1;
    onQueue([&] { helper->deactivatePDN(); });
    EXPECT_TRUE(data->requests.empty());
    EXPECT_TRUE(log->contains("deactivatePdpContext: Pdp ID = -1"));

    // A retry timer that finds the manager unqualified starts the count again.
    manager.allowed = 3;
    onQueue([&] { helper->resetPdnState(); });
    onQueue([&] { helper->acitvatePDN(); });  // no id: the next attempt after 5 s
    EXPECT_EQ(helper->attemptCount(), 1u);
    const size_t attempts = manager.count("attempt");
    manager.qualified = false;
    advance(std::chrono::seconds(5));
    EXPECT_EQ(helper->attemptCount(), 0u);
    EXPECT_EQ(manager.count("attempt"), attempts);
}

TEST_F(CellularHelperTest, ABringUpNowReplacesAPendingRetryAndALaterOneWaits) {
    data->id = -1;
    onQueue([&] {
        helper->startUsing();
        helper->acitvatePDN();  // runs at once, then waits 5 s for a context id
    });
    EXPECT_EQ(manager.count("attempt"), 1u);
    // A failure while a retry is pending adds no second one.
    event::data::pdpContextActivateError.fire(1, QRMError(kGprsServiceOptionNotSupported), kIms, IPFamily(1));
    drain();
    EXPECT_TRUE(log->contains("There is already Pdn bring up request on the queue. Do nothing"));
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_TRUE(log->contains("There is already Pdn bring up request on the queue. cancel it and activate right away."));
    EXPECT_EQ(manager.count("attempt"), 2u) << "the pending retry gave way to one at once";
    advance(std::chrono::seconds(5));
    EXPECT_EQ(manager.count("attempt"), 3u) << "only the new schedule runs";
}

TEST_F(CellularHelperTest, ANewT3402IsLoggedWithTheOldValue) {
    event::global::T3402TimerChanged.fire(30000);
    drain();
    EXPECT_TRUE(log->contains("Changed T3402 timer value from 720000 to 30000"));
}

}  // namespace
