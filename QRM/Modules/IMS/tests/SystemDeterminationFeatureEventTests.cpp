// The system determination's feature state and carrier configuration: the bundle, the helper and
// feature it chooses, the VoLTE switch and its metric.
#include "QRM/Modules/IMS/tests/SDEventFixture.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

using namespace sdtest;

namespace {

TEST_F(SDEventTest, ABundleChangeChoosesTheHelperAndTheFeatureAndAnnouncesIt) {
    EXPECT_TRUE(ims::config::isWifiConnectivityType("WiFi"));
    EXPECT_FALSE(ims::config::isWifiConnectivityType("wifi2"));
    EXPECT_FALSE(ims::config::isWifiConnectivityType("wif"));

    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"ConnectivityType", "wifi2"}})},
                                        {"SMS", Value::dictionary({{"enableInNonVoLTEMode", true}})}}));
    std::vector<std::pair<int32_t, int32_t>> announced;
    boost::signals2::scoped_connection services = event::data::ImsFeatureChanged.connect(
        [&announced](int32_t cellular, int32_t wifi) { announced.emplace_back(cellular, wifi); });
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeUpdate, WirelessTechnologyList{},
                                              BundleTechnologyType{});
    drain();
    onQueue([](SystemDeterminationManager& sd) {
        EXPECT_EQ(sd.getCurrentHelperType_sync(), SDConnHelperType::kHelperFNK);
        EXPECT_TRUE(sd.getFeatureState_sync().imsFeature) << "SMS over IMS alone turns the feature on";
        EXPECT_EQ(sd.getAnnouncedServices_sync(), (ImsFeatureServices{2, 0}));
    });
    ASSERT_EQ(featureEvents.size(), 1u);
    EXPECT_EQ(featureEvents[0], (std::pair<bool, bool>{true, false}));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], (std::pair<int32_t, int32_t>{2, 0})) << "the services, SMS only, not a flag";
    services.disconnect();
    EXPECT_TRUE(logged("SMS over IMS in Non-VoLTE mode is ON"));
    EXPECT_TRUE(logged("CopyIMSConfigValue: IMSConfig.Signaling.ConnectivityType. = "));
    auto capabilities = clientEvents(kFNKEventCallCapabilitiesChanged);
    ASSERT_FALSE(capabilities.empty());
    auto agentCapability = qpc_dictionary_get_value(capabilities.back().dict, "kFNKCapabilityAgent");
    ASSERT_TRUE(agentCapability);
    EXPECT_FALSE(qpc_dictionary_get_bool(agentCapability, "kFNKCapabilityStatus")) << "no VoLTE on this device";

    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"ConnectivityType", "WiFi"}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleCarrierBundleChange_sync(BundleChangeType::kBundleChangeTypeCarrierChange);
        EXPECT_EQ(sd.getCurrentHelperType_sync(), SDConnHelperType::kHelperWifi);
        EXPECT_FALSE(sd.getFeatureState_sync().imsFeature);
    });
    ASSERT_EQ(featureEvents.size(), 2u) << "turned off while not registered: announced at once";
    EXPECT_EQ(featureEvents[1], (std::pair<bool, bool>{false, false}));
    // A secondary device without a relayed type uses Wi-Fi: nothing cellular can carry IMS there.
    getProductCapabilities().fPhoneServicesSecondary = true;
    onQueue([](SystemDeterminationManager& sd) {
        sd.setCurrentHelperType_sync(SDConnHelperType::kHelperFNK);
        sd.handleCarrierBundleChange_sync(BundleChangeType::kBundleChangeTypeUpdate);
        EXPECT_EQ(sd.getCurrentHelperType_sync(), SDConnHelperType::kHelperWifi);
    });
}

TEST_F(SDEventTest, TurningTheFeatureOffWhileRegisteredAnnouncesItAfterTheBringDown) {
    onQueue([](SystemDeterminationManager& sd) { sd.setCurrentHelperType_sync(SDConnHelperType::kHelperWifi); });
    m->setVoWiFiSupport(true);
    drain();
    registerOverWifi();
    featureEvents.clear();
    m->setVoWiFiSupport(false);
    drain();
    onQueue([](SystemDeterminationManager& sd) { EXPECT_TRUE(sd.isFeatureChangePending_sync()); });
    EXPECT_TRUE(featureEvents.empty()) << "held until the bring-down completes";
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u);
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kRegFailureReason", 0);
    agent->play(kIMSEventRegistrationTerminated, d);
    drain();
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpInactive_sync(); });
    ASSERT_EQ(featureEvents.size(), 1u);
    EXPECT_EQ(featureEvents[0], (std::pair<bool, bool>{false, false}));
}

TEST_F(SDEventTest, TheVoLTESwitchTakesItsInputsInOrder) {
    const struct Case {
        const char* what;
        bool carrierDefault;
        bool blockCallsOverCS;
        std::optional<bool> user;
        std::optional<bool> wifiCallingSwitch;
        bool withVoWiFi;
        bool expected;
    } cases[] = {
        {"carrier default", true, false, std::nullopt, std::nullopt, true, true},
        {"user 0 over the carrier default", true, false, false, std::nullopt, true, false},
        {"user 0 over Wi-Fi calling", false, false, false, true, true, false},
        {"non-CS carrier ignores the user", true, true, false, std::nullopt, true, true},
        {"with Wi-Fi calling", false, false, std::nullopt, true, true, true},
        {"Wi-Fi calling switch off", false, false, std::nullopt, false, true, false},
        {"carrier keeps VoLTE apart from Wi-Fi calling", false, false, std::nullopt, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether calls over circuit switching are blocked is the call controller's setting.
        carrierImsConfig(Value::dictionary({{"Voice", Value::dictionary({{"EnableVolteByDefault", c.carrierDefault},
                                                                         {"EnableVoLTEWithVoWiFi", c.withVoWiFi}})}}),
                         Value(), Value::dictionary({{"BlockCallsOverCS", c.blockCallsOverCS}}));
        QRMPersistentProperties::instance().erase("kEnableIMSUserPreference");
        if (c.user) QRMPersistentProperties::setByte("kEnableIMSUserPreference", *c.user);
        m->setWiFiCallingSwitchReader([s = c.wifiCallingSwitch] { return s; });
        onQueue([&c](SystemDeterminationManager& sd) { EXPECT_EQ(sd.computeVoLTESwitch_sync(), c.expected); });
    }
}

TEST_F(SDEventTest, AlternateCarrierDefaultsAreFoundAtInitialSetUpAndPreferred) {
    carrierImsConfig(Value::dictionary({{"Voice", Value::dictionary({{"EnableVolteByDefault", false}})}}),
                     Value::dictionary({{"IMSConfig", Value::dictionary({{"Voice", Value::dictionary({{"EnableVolteByDefault", true}})}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        EXPECT_FALSE(sd.computeVoLTESwitch_sync());
        sd.handleCarrierBundleChange_sync(BundleChangeType::kBundleChangeTypeInitialSetUp);
        EXPECT_TRUE(sd.getFeatureState_sync().voltePreference);
    });
    bool prefer = false;
    EXPECT_TRUE(QRMPersistentProperties::getByte("SystemDeterminationManager::kPreferAlternateCarrierVoltePreference", prefer));
    EXPECT_TRUE(prefer);
    EXPECT_TRUE(logged("VoLTE Switch: Retrieved alternate carrier default value 1"));
}

TEST_F(SDEventTest, TheVoLTESwitchMetricAnswersAQuery) {
    mtx::metrics::initMTXMetrics(8);
    onQueue([](SystemDeterminationManager& sd) { sd.registerVoLTESwitchMetric(); });
    kestros::metrics::recorder().clear();
    mtx::metrics::getMetricsServerConnection()->query(SystemDeterminationManager::kMetricVoLTESwitch);
    drain();
    auto submissions = kestros::metrics::recorder().submissions();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].metricId, SystemDeterminationManager::kMetricVoLTESwitch);
    EXPECT_EQ(submissions[0].payload.getInt("v0"), 2) << "no agent capability without a baseband";
}

TEST_F(SDEventTest, StartUpReadsTheSwitchesAndOnlyASecondaryDeviceStartsEnabled) {
    carrierImsConfig(Value::dictionary({{"SMS", Value::dictionary({{"enableInNonVoLTEMode", true}})}}));
    // The secondary device's value comes relayed from the phone.
    ims::config::setRelayedValueSource([](const std::vector<std::string>& path) -> std::optional<Value> {
        if (path == std::vector<std::string>{"SMS", "enableInNonVoLTEMode"}) return Value(true);
        return std::nullopt;
    });
    for (bool secondary : {false, true}) {
        getProductCapabilities().fPhoneServicesSecondary = secondary;
        m.reset();
        SystemDeterminationManager::resetInstanceForTests();
        drain();
        m = SystemDeterminationManager::sharedInstance();
        drain();
        bool sms = false;
        onQueue([&sms](SystemDeterminationManager& sd) {
            sd.initialize_sync(kAgent);
            sms = sd.getFeatureState_sync().smsInNonVoLTEMode;
        });
        EXPECT_TRUE(sms);
        EXPECT_EQ(bit(kRegMaskEnabled), secondary) << "secondary " << secondary;
    }
}

TEST_F(SDEventTest, TheServicePreferenceAndTheStateDumpArriveAsEvents) {
    event::ims::updateImsPref.fire(3, false);
    drain();
    EXPECT_TRUE(bit(kRegMaskPref));
    EXPECT_TRUE(logged("handleImsPref: serviceMask changed from 0 To 3"));
    event::ims::updateImsPref.fire(0, true);
    drain();
    EXPECT_TRUE(bit(kRegMaskPref)) << "a deactivation keeps the preference bit";
    event::ims::updateImsPref.fire(0, false);
    drain();
    EXPECT_FALSE(bit(kRegMaskPref));

    event::global::dumpState.fire();
    drain();
    EXPECT_TRUE(logged("initialized=0 currentState=STATE SNAPSHOT[CURRENT] - Registered: False"));
}

}  // namespace
