/*
 * Drives a PhoneServicesPrimary and its Wi-Fi calling control with the environment's hooks
 * replaced by lambdas that answer from fixture fields or record what was asked. A test sets
 * bootEntitlement and carrier, calls make(), then runs its steps through onQueue(), which drains
 * before it returns, so the recorded vectors and the log can be read on the next line. Account and
 * entitlement results are handed straight to the handlers. A second fixture puts two default hooks
 * back and connects the system determination manager, to see the decisions arrive in its feature
 * state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

// The hooks capture this fixture, so its fields are read when the controller asks, not when the
// hook is installed. A field changed after make() is therefore seen by the next query.
class WiFiCallingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [this](int32_t, const Value& d) { events.push_back(d); };
        env.copyCarrierIMSConfigValue = [this](const std::string& key) -> std::optional<Value> {
            // Looked up with find, so a key the test did not set comes back as no value at all and
            // is not added to the map as an empty one.
            auto it = carrier.find(key);
            if (it == carrier.end()) return std::nullopt;
            return it->second;
        };
        // Entitlement numbers the tests rely on: 1 is forbidden, 2 allowed, 5 provisioning and 6
        // incompatible. The default of 3 counts as not allowed, so a test that wants the service
        // up sets 2 before make().
        env.entitlementStatus = [this](int32_t) { return bootEntitlement; };
        env.supportedEntitlements = [] { return kEntitlementMaskVoWiFi; };
        env.requestSetEntitlement = [this](uint32_t mask) { setEntitlementRequests.push_back(mask); };
        env.requestAccountStatus = [this](const std::string&, const std::string&, uint32_t mask) {
            accountRequests.push_back(mask);
        };
        env.imsPrivateIdentity = [] { return std::string("001010000000001@ims.example"); };
        env.setVoWiFiSupport = [this](bool on) { support.push_back(on); };
        env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Watch"); };
        env.resetEntitlementBackOff = [this] { ++backOffResets; };
        env.resetRelayEntitlementBackOff = [this] { ++relayBackOffResets; };
        mtx::metrics::initMTXMetrics(8);
        mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kWiFiCallingSwitchMetricId}, {});
    }
    void TearDown() override {
        // The controller is released before the base fixture takes the device environment down.
        primary.reset();
        DeviceTest::TearDown();
    }
    // Construction and init_sync() are separate steps, and init_sync() runs on the controller's
    // queue. Tests that must act between the two build the controller themselves instead of
    // calling this.
    void make() {
        primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
        onQueue([&] { primary->init_sync(); });
    }
    template <class F>
    void onQueue(F f) {
        // Callers pass lambdas that capture their locals by reference. That holds only because
        // drain() lets the block finish before this returns; without it the results would be read
        // too early and the captures could dangle.
        primary->getQueue()->async(f);
        drain();
    }
    // Delivers a complete answer with status 6000 and the address, terms and provisioning fields
    // all at 1, as if the account request had been answered. The accountRequests hook only
    // records, so no answer arrives unless a test calls this or the handler.
    void goodAccount() {
        entitlements::GetPSASResult r;
        r.hasStatus = true;
        r.status = 6000;
        r.addressStatus = 1;
        r.tcStatus = 1;
        r.provisioningStatus = 1;
        auto p = std::make_shared<const entitlements::GetPSASResult>(r);
        onQueue([&] { primary->handleRegisteredLocationStatusUpdate(entitlements::Complete, p); });
    }
    size_t switchMetrics() {
        size_t n = 0;
        // The comparison adds 1 for a submission of the switch metric and 0 for another one.
        for (auto& r : kestros::metrics::recorder().submissions()) n += r.metricId == kWiFiCallingSwitchMetricId;
        return n;
    }
    std::shared_ptr<PhoneServicesPrimary> primary;
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::map<std::string, Value> carrier;
    int32_t bootEntitlement = 3;
    std::vector<Value> events;
    std::vector<uint32_t> setEntitlementRequests, accountRequests;
    std::vector<bool> support;
    int backOffResets = 0, relayBackOffResets = 0;
};

// Three conditions are met one at a time: entitlement 2 from start-up, the switch turned on, then
// a good account. The service must stay inactive until the third.
TEST_F(WiFiCallingTest, AllowedGoodAndOnActivatesTheService) {
    bootEntitlement = 2;
    make();
    ASSERT_EQ(accountRequests.size(), 1u) << "the refresh asked for the account status";
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    EXPECT_FALSE(primary->wifiCalling()->isActive()) << "no account status yet";
    goodAccount();
    EXPECT_TRUE(primary->wifiCalling()->isActive());
    drain();
    EXPECT_TRUE(psLog->contains("Activating VoWiFi phone service!"));
    // Comparing the whole vector also rules out an early or repeated call: switching on before the
    // account status was known must have left no entry.
    EXPECT_EQ(support, std::vector<bool>{true});
    EXPECT_EQ(switchMetrics(), 1u);
    EXPECT_TRUE(primary->getCapabilityStatus(kWiFiCalling).value);
    // The user turns it off: deactivated, told and counted.
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, false, std::nullopt); });
    EXPECT_FALSE(primary->wifiCalling()->isActive());
    EXPECT_EQ(support, (std::vector<bool>{true, false}));
    // Switching off is stored as the number 1, not by removing the key. An absent key means that
    // no choice was stored.
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string(kSwitchStatusKey)), Value(int64_t(1)));
}

TEST_F(WiFiCallingTest, ForbiddenWithOnDemandProvisioningSendsOneSetEntitlement) {
    bootEntitlement = 1;
    carrier["ProvisionWiFiCallingWithSetEntitlement"] = Value(true);
    make();
    onQueue([&] {
        // Both checks return true although only the first sends a request. True says that
        // provisioning is under way, not that a new request went out.
        EXPECT_TRUE(primary->checkOnDemandProvisioningIfNeeded(kWiFiCalling));
        EXPECT_TRUE(primary->checkOnDemandProvisioningIfNeeded(kWiFiCalling));
    });
    EXPECT_EQ(setEntitlementRequests, std::vector<uint32_t>{128});
    EXPECT_TRUE(psLog->contains("call in progress - skipped"));
    // An attempt that failed keeps it awaited; a complete answer with another code only clears it.
    auto answer = [](int code, entitlements::EntitlementStatus verdict) {
        // The verdict is passed separately from the status code, so that the two can disagree
        // below.
        auto r = std::make_shared<entitlements::SetEntitlementResults>();
        r->hasStatus = true;
        r->status = code;
        r->statuses[kEntitlementTypeVoWiFi] = verdict;
        return std::shared_ptr<const entitlements::SetEntitlementResults>(r);
    };
    // A failed attempt has no results, so the handler must cope with null. The request still
    // counts as outstanding: the next check returns true and the number of requests stays at 1.
    onQueue([&] { primary->wifiCalling()->handleSetEntitlementResponse(entitlements::AttemptFailed, nullptr); });
    onQueue([&] { EXPECT_TRUE(primary->checkOnDemandProvisioningIfNeeded(kWiFiCalling)); });
    EXPECT_EQ(setEntitlementRequests.size(), 1u);
    // The same Allowed verdict is delivered twice and only the code differs. With 6005 the
    // entitlement stays at 1, with 6000 it moves to 2, so the verdict counts only under a
    // successful code.
    onQueue([&] {
        primary->wifiCalling()->handleSetEntitlementResponse(entitlements::Complete,
                                                             answer(6005, entitlements::Allowed));
    });
    EXPECT_EQ(primary->wifiCalling()->entitlement(), 1);
    onQueue([&] {
        primary->wifiCalling()->handleSetEntitlementResponse(entitlements::Complete,
                                                             answer(6000, entitlements::Allowed));
    });
    EXPECT_EQ(primary->wifiCalling()->entitlement(), 2) << "a successful answer's verdict is taken";
}

// Entitlement 5 lies between the two outcomes: the capability reports enabled and available, yet
// it is neither active nor allowed, and the account status reads in-process.
TEST_F(WiFiCallingTest, ProvisioningEntitlementCountsAsActivatingAndInProcess) {
    bootEntitlement = 5;
    make();
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    std::pair<bool, std::optional<Value>> enabled;
    WiFiCallingControl::ProvisioningStatus status;
    // Both values are read in one block on the controller's queue, so they describe the same
    // moment.
    onQueue([&] {
        enabled = primary->wifiCalling()->isEnabled();
        status = primary->wifiCalling()->copyProvisioningStatus();
    });
    EXPECT_TRUE(enabled.first);
    EXPECT_FALSE(primary->wifiCalling()->isActive());
    EXPECT_TRUE(status.available);
    EXPECT_FALSE(status.allowed);
    EXPECT_EQ(status.status->getString("accountProvisioningStatus"), "in-process");
}

TEST_F(WiFiCallingTest, SwitchingOnWhileUnavailableIsRefusedButOffIsStored) {
    bootEntitlement = 6;  // incompatible
    make();
    // Counted after make(), because start-up may send events of its own. Exactly one more is
    // expected for the refused switch.
    size_t before = events.size();
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    EXPECT_TRUE(psLog->contains("VoWiFi cannot be turned ON since feature is not allowed"));
    // The refusal writes nothing. The key stays absent, which differs from the stored 1 that
    // switching off leaves a few lines below.
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string(kSwitchStatusKey)));
    EXPECT_EQ(events.size(), before + 1) << "clients hear the unchanged state";
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, false, std::nullopt); });
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string(kSwitchStatusKey)), Value(int64_t(1)));
}

// A new subscriber must not inherit the previous one's choice. The stored switch goes from present
// and on to a pair of false values, and the device status returns to Default.
TEST_F(WiFiCallingTest, SubscriberChangeForgetsTheSwitch) {
    bootEntitlement = 2;
    make();
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    EXPECT_EQ(primary->isCapabilitySwitchStoredOn(kWiFiCalling), (std::pair<bool, bool>{true, true}));
    onQueue([&] { primary->handleSubscriberChange("310150123456789"); });
    EXPECT_EQ(primary->isCapabilitySwitchStoredOn(kWiFiCalling), (std::pair<bool, bool>{false, false}));
    EXPECT_EQ(primary->wifiCalling()->deviceStatus(), WiFiCallingControl::Default);
    // The entitlement drops from 2 to 3 even though the hook would still answer 2, so the earlier
    // verdict is discarded and not simply read again.
    EXPECT_EQ(primary->wifiCalling()->entitlement(), 3);
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string("subscriber.id")), Value("310150123456789"));
}

TEST_F(WiFiCallingTest, EveryRequestResetAlsoClearsTheCellularEntitlementClientsBackOff) {
    bootEntitlement = 2;
    make();
    // The first two entries call the controller straight from the test's thread, while the two
    // handlers are run on its queue. The drain() after act() covers both kinds.
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"client switch", [&] { primary->setCapabilityEnabled(kWiFiCalling, true, std::nullopt); }},
        {"client status request", [&] { primary->forceUpdateAccountStatus(kWiFiCalling, true); }},
        {"new subscriber", [&] { onQueue([&] { primary->handleSubscriberChange("310150123456789"); }); }},
        {"carrier bundle update",
         [&] { onQueue([&] { primary->handleCarrierBundleChange(BundleChangeType::kBundleChangeTypeUpdate, {}, {}); }); }},
    };
    // The cases share one controller, so the throttle is blocked again and the reset count taken
    // again for each. Otherwise a case could pass on the reset made by the one before it.
    for (auto& c : cases) {
        // A throttle blocked for good: only a reset lets a request through again.
        onQueue([&] { primary->throttle().reportFailure(true); });
        const int before = backOffResets;
        c.act();
        drain();
        // Greater than, not exactly one more: a case may reset the back-off more than once along
        // the way.
        EXPECT_GT(backOffResets, before) << c.what;
        onQueue([&] { EXPECT_TRUE(primary->throttle().canRequest()) << c.what; });
    }
    EXPECT_EQ(relayBackOffResets, 0) << "the relay-device client belongs to a secondary";
}

TEST_F(WiFiCallingTest, SwitchMetricIsRegisteredByABlockQueuedAtStartUp) {
    // make() is not used because it drains, and the state before the queued registration runs
    // could then no longer be observed.
    primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
    auto metrics = mtx::metrics::getMetricsServerConnection();
    primary->getQueue()->async([&] {
        primary->wifiCalling()->init_sync();
        // Checked inside the block that called init_sync(). The registration is queued behind this
        // block, so the callback must still be missing here and present after the drain.
        EXPECT_FALSE(metrics->hasQueryCallback(kWiFiCallingSwitchMetricId)) << "registered after start-up";
    });
    drain();
    EXPECT_TRUE(metrics->hasQueryCallback(kWiFiCallingSwitchMetricId));
    const size_t before = switchMetrics();
    // A query from the metrics server makes the registered callback submit the switch metric once,
    // with no switch change involved.
    metrics->query(kWiFiCallingSwitchMetricId);
    drain();
    EXPECT_EQ(switchMetrics(), before + 1);
}

TEST_F(WiFiCallingTest, RefreshesDoNothingOnceShutdownHasBegun) {
    bootEntitlement = 2;
    make();
    // Registers the controller for the kShutdownBegin stage, which is how it learns that it is
    // stopping.
    ServiceManager::instance()->addService(std::make_unique<ServiceManager::ShutdownService<PhoneServicesControl>>(
        primary, std::vector<ShutdownStage>{kShutdownBegin}, "ps.ctl"));
    ASSERT_TRUE(ServiceManager::instance()->shutdown().wait(std::chrono::seconds(600)));
    drain();
    ASSERT_TRUE(primary->isStopping());
    // The counts are taken after shutdown has finished, so lines and events caused by the shutdown
    // itself do not disturb the comparison.
    const size_t disabledLines = psLog->count("VoWiFi service disabled because");
    const size_t sent = events.size(), asked = accountRequests.size();
    onQueue([&] {
        primary->wifiCalling()->serviceRefresh(true, false);
        primary->serviceRefresh_sync(true, false);
        // On a running controller an update to 1 withdraws support. Here it must leave no log
        // line, event or account request.
        primary->wifiCalling()->handleEntitlementUpdate(1);
    });
    EXPECT_EQ(psLog->count("VoWiFi service disabled because"), disabledLines);
    EXPECT_EQ(events.size(), sent) << "no capability event";
    EXPECT_EQ(accountRequests.size(), asked);
    EXPECT_FALSE(primary->getCapabilityStatus(kWiFiCalling).value);
}

TEST_F(WiFiCallingTest, TheStoredSubscriberIsReadAtStartUp) {
    primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
    // The identifier has to be in storage before init_sync() reads it, so the controller is built
    // by hand and initialised only afterwards.
    ASSERT_TRUE(PhoneServicesStorage::instance()->setValue(std::string("subscriber.id"), Value("310150123456789")));
    onQueue([&] { primary->init_sync(); });
    EXPECT_TRUE(psLog->contains("Last known subscribed ID: " + drumvel::redactedId("310150123456789")));
    onQueue([&] { primary->handleSubscriberChange("310150123456789"); });
    EXPECT_FALSE(psLog->contains("Subscriber has been changed - reset and refresh")) << "the same SIM: no reset";
}

// Walks through the gates in order: a service that is not allowed gives false, an outstanding
// request gives true without a second one, and a blocked throttle gives false.
TEST_F(WiFiCallingTest, AccountStatusRequestNeedsAnAllowedServiceAnIdentityAndTheThrottle) {
    bootEntitlement = 3;
    make();
    EXPECT_TRUE(accountRequests.empty()) << "not allowed: the refresh does not even ask";
    onQueue([&] { EXPECT_FALSE(primary->updateRegisteredLocationStatus_sync(false)); });
    EXPECT_TRUE(psLog->contains("service is not allowed - getPSAS ignored (supported:true, available:false"));
    // The hook is changed along with the update, so both sources agree on 2. The update alone
    // sends the first account request, with no explicit call from the test.
    bootEntitlement = 2;
    onQueue([&] { primary->wifiCalling()->handleEntitlementUpdate(2); });
    ASSERT_EQ(accountRequests.size(), 1u);
    onQueue([&] { EXPECT_TRUE(primary->updateRegisteredLocationStatus_sync(true)); });
    EXPECT_EQ(accountRequests.size(), 1u) << "one outstanding request at a time";
    EXPECT_TRUE(psLog->contains("call in progress - skip"));
    entitlements::GetPSASResult failed;
    failed.hasStatus = true;
    // A 6005 answer ends the outstanding request but counts as a failure. The next call therefore
    // gets past the in-progress check and is stopped by the throttle.
    failed.status = 6005;
    auto p = std::make_shared<const entitlements::GetPSASResult>(failed);
    onQueue([&] { primary->handleRegisteredLocationStatusUpdate(entitlements::Complete, p); });
    onQueue([&] { EXPECT_FALSE(primary->updateRegisteredLocationStatus_sync(true)); });
    EXPECT_TRUE(psLog->contains("request blocked by throttle control"));
}

TEST_F(WiFiCallingTest, RelayCapabilityCarriesTheRelayDeviceList) {
    make();
    onQueue([&] { primary->fireEventAboutCapability(kDrumvel, false); });
    auto list = primary->getDeviceList(kDrumvel);
    ASSERT_TRUE(list.ready);
    ASSERT_TRUE(list.details) << "the account details come from the relay control's store";
    EXPECT_TRUE(list.details->get(drumvel::kPSDeviceList));
    // Account details are looked up per capability: Wi-Fi calling has none here, although the
    // relay capability does.
    onQueue([&] { EXPECT_FALSE(primary->copyAccountDetails(kWiFiCalling)); });
}

// The capability passed in only shows up as the log prefix. Even with kWiFiCalling, the unknown
// device is reported as missing from the relay control's storage.
TEST_F(WiFiCallingTest, DeviceOperationsGoToRelayCallingWhateverTheTypeNames) {
    make();
    onQueue([&] { primary->addDevice_sync(kWiFiCalling, "DEV", std::string("ACCT")); });
    EXPECT_TRUE(psLog->contains("[WiFiCalling] "));
    EXPECT_TRUE(psLog->contains("not found in the storage")) << "handed to the relay control";
    onQueue([&] { primary->enableDevice_sync(kDrumvel, "DEV", std::string("ACCT")); });
    // Exactly one line with this prefix also shows that the earlier call was not logged under it.
    EXPECT_EQ(psLog->count("[Drumvel] "), 1u);
}

TEST_F(WiFiCallingTest, ProvisioningRefreshLeavesWiFiCallingAlone) {
    make();
    // Start-up may already have logged this line, so the count is compared with its earlier value
    // and not with zero.
    const size_t before = psLog->count("VoWiFi service disabled because");
    onQueue([&] { primary->refreshProvisioning_sync(); });
    EXPECT_EQ(psLog->count("VoWiFi service disabled because"), before);
}

TEST_F(WiFiCallingTest, DefaultSwitchFollowsThePersistentPropertyBeforeTheCarrier) {
    struct Case {
        std::optional<bool> property;
        bool carrierDefault;
        bool on;
    };
    // The columns are property, carrier default and expected switch. With no property the carrier
    // decides, as in the first two rows. In the third, a false property beats a true carrier
    // value, and in the fourth a true one beats false.
    const Case cases[] = {{std::nullopt, true, true}, {std::nullopt, false, false}, {false, true, false}, {true, false, true}};
    // One controller serves all rows, so isSwitchOn() must look up the property and the carrier
    // value at the time of the call.
    make();
    for (const auto& c : cases) {
        // Removes what the previous row stored, since a row without a property needs it absent and
        // not false.
        QRMPersistentProperties::instance().erase("EnableWiFiCallingByDefault");
        if (c.property) QRMPersistentProperties::setByte("EnableWiFiCallingByDefault", *c.property);
        carrier["EnableWiFiCallingByDefault"] = Value(c.carrierDefault);
        bool on = false;
        // Default stands for a user who has not chosen, the one status tested here in which these
        // defaults matter.
        onQueue([&] { on = primary->wifiCalling()->isSwitchOn(WiFiCallingControl::Default); });
        EXPECT_EQ(on, c.on) << c.property.value_or(-1) << " " << c.carrierDefault;
    }
    // The last row sets the property, so it is removed again at the end.
    QRMPersistentProperties::instance().erase("EnableWiFiCallingByDefault");
}

TEST_F(WiFiCallingTest, DumpStateShowsTheSubscriberAndImsIdentitiesByHashOnly) {
    make();
    auto info = std::make_shared<subscriber::t_ims_info>();
    // The same identity that the imsPrivateIdentity hook returns. The closing search for its
    // digits therefore notices a leak from either source.
    info->impi = "001010000000001@ims.example";
    info->domain = "ims.example";
    onQueue([&] {
        primary->handleIMSInfoAvailable(info);
        primary->handleDumpState();
    });
    EXPECT_TRUE(psLog->contains("fIMSSIMInfo: {impi:#"));
    EXPECT_TRUE(psLog->contains(" domain:ims.example}"));
    EXPECT_FALSE(psLog->contains("001010000000001"));
}

// The real system determination behind the phone services: what Wi-Fi calling control decides
// must reach the manager's feature state, and the manager must read the switch the user stored.
class WiFiCallingToSystemDeterminationTest : public WiFiCallingTest {
protected:
    // The base fixture installs its recording hooks first, then two of them are replaced with the
    // defaults. In these tests `support` stays empty, and the outcome is read from the manager
    // instead.
    void SetUp() override {
        WiFiCallingTest::SetUp();
        auto defaults = defaultPhoneServicesEnvironment();
        auto& env = phoneServicesEnvironment();
        env.setVoWiFiSupport = defaults.setVoWiFiSupport;
        env.reevaluateImsFeatures = defaults.reevaluateImsFeatures;
        sd = SystemDeterminationManager::sharedInstance();
    }
    void TearDown() override {
        // The process-wide interface was given this test's controller, so it is cleared before the
        // base fixture releases that controller. The fixture's own reference to the manager is
        // dropped before the shared instance is reset, and the drain lets queued blocks finish
        // while the controller still exists.
        PhoneServicesInterface::setInstance(nullptr);
        ims::config::setRelayedValueSource(nullptr);
        sd.reset();
        SystemDeterminationManager::resetInstanceForTests();
        drain();
        WiFiCallingTest::TearDown();
    }
    // Made the way the daemon makes the process-wide controller: it is the interface the
    // manager's readers reach.
    void makeConnected() {
        // The order matters: make() creates the controller, setInstance() publishes it, and only
        // then is the manager connected, since its readers reach the controller through that
        // interface.
        make();
        PhoneServicesInterface::setInstance(primary);
        phoneServicesEnvironment().connectSystemDetermination();
        drain();
    }
    ImsFeatureState feature() {
        // The state is read on the manager's own queue and copied into a local captured by
        // reference, so the drain must come before the return.
        ImsFeatureState f;
        sd->execute_async([this, &f] { f = sd->getFeatureState_sync(); });
        drain();
        return f;
    }
    std::shared_ptr<SystemDeterminationManager> sd;
};

TEST_F(WiFiCallingToSystemDeterminationTest, EntitlementAndSwitchReachTheFeatureState) {
    bootEntitlement = 2;
    makeConnected();
    // An allowed entitlement alone changes neither flag; the switch is still untouched.
    EXPECT_FALSE(feature().vowifiSupport);
    EXPECT_FALSE(feature().voltePreference);

    // Switched on: the manager reads the stored switch and turns VoLTE on along with it, and
    // the service comes up once the account is good.
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    EXPECT_TRUE(feature().voltePreference);
    EXPECT_FALSE(feature().vowifiSupport) << "no account status yet";
    goodAccount();
    EXPECT_TRUE(feature().vowifiSupport);

    // The carrier takes the entitlement away: support goes, the switch stays.
    onQueue([&] { primary->wifiCalling()->handleEntitlementUpdate(1); });
    EXPECT_FALSE(feature().vowifiSupport);
    EXPECT_TRUE(feature().voltePreference);
    // Support returns on the entitlement alone, without a second goodAccount(): the account status
    // survived the withdrawal.
    onQueue([&] { primary->wifiCalling()->handleEntitlementUpdate(2); });
    EXPECT_TRUE(feature().vowifiSupport);

    // Off: both follow.
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, false, std::nullopt); });
    EXPECT_FALSE(feature().vowifiSupport);
    EXPECT_FALSE(feature().voltePreference);
}

// The Wi-Fi calling location bundle's authorisation is given back only while the service is on.
TEST_F(WiFiCallingToSystemDeterminationTest, TheServiceStateReachesTheWiFiCallingLocation) {
    bootEntitlement = 2;
    makeConnected();
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    goodAccount();
    drain();
    // The test does not call the location manager itself. Its log line shows that activating the
    // service was passed on to it.
    EXPECT_TRUE(psLog->contains("FNKWifiLocationManager: VoWiFi service is ON"));
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, false, std::nullopt); });
    drain();
    EXPECT_TRUE(psLog->contains("FNKWifiLocationManager: VoWiFi service is OFF"));
}

TEST_F(WiFiCallingToSystemDeterminationTest, ANewSubscriberTakesTheStoredSwitchAwayFromVoLTE) {
    bootEntitlement = 2;
    makeConnected();
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    goodAccount();
    ASSERT_TRUE(feature().voltePreference);
    // Nobody switches Wi-Fi calling off here. Dropping the stored choice is enough for the VoLTE
    // preference to fall.
    onQueue([&] { primary->handleSubscriberChange("310150123456789"); });
    EXPECT_FALSE(feature().voltePreference) << "the forgotten switch no longer holds VoLTE on";
}

TEST_F(WiFiCallingToSystemDeterminationTest, WithoutTheReaderTheSwitchLeavesVoLTEAlone) {
    bootEntitlement = 2;
    // make() instead of makeConnected(): support is still pushed to the manager through the
    // default hook, but the manager has no way to read the stored switch. Hence support is true
    // and the VoLTE preference false.
    make();
    onQueue([&] { primary->setCapability_sync(kWiFiCalling, true, std::nullopt); });
    goodAccount();
    EXPECT_TRUE(feature().vowifiSupport);
    EXPECT_FALSE(feature().voltePreference);
}

}  // namespace
