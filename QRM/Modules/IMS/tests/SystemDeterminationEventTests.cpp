// The system determination's event handlers, feature state and carrier configuration, against the
// stand-in agent.
#include <optional>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/tests/SDRegistrationFixture.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Modules/Registration/NoBBRadioEvents.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/telephony/FNKIMSConnection.h"

using namespace sdtest;
using kestros::plist::Value;

namespace {

class CoreTypeCapabilities : public NoBBCapabilitiesHandler {
public:
    explicit CoreTypeCapabilities(int core) : core_(core) {}
    int getDeviceCoreType() override { return core_; }

private:
    int core_;
};

class SDEventTest : public SDRegistrationTest {
protected:
    void SetUp() override {
        SDRegistrationTest::SetUp();
        featureConnection = event::data::ImsFeatureChanged.connect([this](bool cellular, bool wifi) {
            std::lock_guard lock(eventsMutex);
            featureEvents.emplace_back(cellular, wifi);
        });
        dcnConnection = event::smsevents::triggerDCN.connect([this](sms::NCNStatusSignalingType d, sms::NCNStatusCallType t) {
            std::lock_guard lock(eventsMutex);
            dcn.emplace_back(d, t);
        });
    }
    void TearDown() override {
        featureConnection.disconnect();
        dcnConnection.disconnect();
        CapabilitiesHandler::setInstance(nullptr);
        CarrierSettings::getInstance()->unloadAll();
        ims::config::setRelayedValueSource(nullptr);
        getProductCapabilities().fPhoneServicesSecondary = false;
        SDRegistrationTest::TearDown();
    }
    // The carrier bundle's "IMSConfig" section.
    void carrierImsConfig(Value imsConfig, Value overrides = Value()) {
        std::vector<kestros::plist::Entry> entries{{"IMSConfig", std::move(imsConfig)}};
        if (!overrides.isNull()) entries.emplace_back("InitialSetupOverrides", std::move(overrides));
        const auto path = root() / ("carrier" + std::to_string(++files) + ".plist");
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary(std::move(entries)), kestros::plist::Format::Xml).ok());
        auto settings = CarrierSettings::getInstance();
        settings->reloadPreferences(kCarrierBundleDomain, path.string());
        settings->flush();
    }
    void registerOverWifi(int64_t agentServices = 3) {
        qualifyOverWifi();
        playRegistrationActive(agentServices);
        ASSERT_TRUE(registered());
    }
    uint32_t mask() {
        uint32_t out = 0;
        onQueue([&out](SystemDeterminationManager& sd) { out = sd.getRegMask_sync(); });
        return out;
    }
    bool bit(uint32_t b) { return mask() & (1u << b); }

    boost::signals2::scoped_connection featureConnection, dcnConnection;
    std::vector<std::pair<bool, bool>> featureEvents;
    std::vector<std::pair<int, int>> dcn;
    int files = 0;
};

TEST_F(SDEventTest, AProxyUpdateIsDeferredByACallOrAContextMismatchAndAppliedAfterwards) {
    registerOverWifi();
    const size_t sends = requestsNamed("kRegSendInfo").size();
    const uint32_t im = 1u << 17;

    onQueue([im](SystemDeterminationManager& sd) { sd.handleProxyUpdate_sync({"10.0.0.1"}, 1u << 3, 1); });
    EXPECT_FALSE(logged("Proxy = 10.0.0.1")) << "not for the IMS connection";
    onQueue([im](SystemDeterminationManager& sd) {
        sd.handleProxyUpdate_sync({""}, im, 1);
        EXPECT_TRUE(sd.getProxyList_sync().empty());
    });
    EXPECT_TRUE(logged("Got a Proxy update but list didn't change")) << "an empty address is no address";

    onQueue([im](SystemDeterminationManager& sd) {
        sd.handleCallActive_sync();
        sd.handleProxyUpdate_sync({"10.0.0.1", "10.0.0.2"}, im, 1);
        EXPECT_TRUE(sd.isProxyUpdatePendingCall_sync());
        EXPECT_FALSE(sd.isProxyUpdatePendingContext_sync());
    });
    EXPECT_TRUE(logged("Deferring Proxy update due to an active call"));
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), sends) << "nothing sent during the call";
    EXPECT_TRUE(registered());

    onQueue([](SystemDeterminationManager& sd) {
        sd.handleCallInactive_sync();
        EXPECT_FALSE(sd.isProxyUpdatePendingCall_sync());
    });
    EXPECT_TRUE(logged("Handle proxy update"));
    EXPECT_EQ(requestsNamed("kResetState").size(), 1u) << "the client is reset for the new list";
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), sends + 1) << "and registers with it";

    playRegistrationActive(3);
    onQueue([im](SystemDeterminationManager& sd) { sd.handleProxyUpdate_sync({"10.0.0.1", "10.0.0.2"}, im, 1); });
    EXPECT_TRUE(logged("Got a Proxy update but list didn't change. No action needed"));
    onQueue([im](SystemDeterminationManager& sd) {
        // Positional comparison: a reordered list is a new list. Cellular context while on iWLAN.
        sd.handleProxyUpdate_sync({"10.0.0.2", "10.0.0.1"}, im, 0);
        EXPECT_TRUE(sd.isProxyUpdatePendingContext_sync());
        EXPECT_EQ(sd.getProxyList_sync(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
    });
    EXPECT_TRUE(logged("Deferring Proxy update due to context mismatch"));
}

TEST_F(SDEventTest, OnlyQci1FlowsAreReportedToTheAgentWithTheirPorts) {
    auto flow = [](int64_t qci, std::optional<Value> filters) {
        std::vector<kestros::plist::Entry> granted{
            {"LTEQoSClassIdentifier", Value::dictionary({{"LTEQCI", Value::integer(qci)}})}};
        if (filters) granted.emplace_back("RxFilter", *filters);
        return Value::dictionary({{"RxFlowGranted", Value::dictionary(std::move(granted))}});
    };
    auto port = [](int64_t p) {
        return Value::dictionary({{"IpFilterUdpDestinationPort", Value::dictionary({{"Port", Value::integer(p)}})}});
    };
    auto report = [](std::vector<Value> flows) {
        return Value::dictionary({{"ConnectionMask", Value::integer(int64_t{1} << 17)}, {"Flows", Value::array(flows)}});
    };
    const struct Case {
        const char* what;
        std::optional<Value> report;
        bool sent;
        std::vector<int64_t> ports;
        const char* log;
    } cases[] = {
        {"no report", std::nullopt, false, {}, "got NULL report"},
        {"no mask", Value::dictionary({{"Flows", Value::array({})}}), false, {}, "no connectionMask, 5wi:"},
        {"no flows", Value::dictionary({{"ConnectionMask", Value::integer(int64_t{1})}}), false, {}, "no Flows Array"},
        {"empty flows", report({}), false, {}, "no Flows in the array"},
        {"QCI 9 only", report({flow(9, Value::array({port(5004)}))}), false, {}, "LTEQCI number is 9"},
        {"QCI 1 with ports", report({flow(9, Value::array({port(1)})), flow(1, Value::array({port(5004), Value::dictionary({}), port(5006)}))}),
         true, {5004, 5006}, "no IpFilterUdpDestinationPort dict for RxFilter at index 1"},
        {"QCI 1 without ports", report({flow(1, std::nullopt)}), true, {}, "no RxFilter(s) in the dictionary at index 0"},
        {"a flow without a grant", report({Value::dictionary({}), flow(1, Value::array({}))}), true, {},
         "no RxFlowGranted dictionary at index 0"},
    };
    // The report's malformed parts are traced only.
    makeStaticLogger(kQRMLogModule5wi).setLevel(fku::level::kTrace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agent->clearRequests();
        onQueue([&c](SystemDeterminationManager& sd) {
            sd.handleQualityOfServiceEstablished_sync(c.report ? &*c.report : nullptr);
        });
        EXPECT_TRUE(logged(c.log)) << c.log;
        auto sent = requestsNamed("kQOSEstablished");
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        auto info = qpc_dictionary_get_value(sent[0], "kQOSInfo");
        ASSERT_TRUE(info);
        auto list = qpc_dictionary_get_value(info, "kQOSInfoPortList");
        if (c.ports.empty()) {
            EXPECT_FALSE(list) << "an empty dictionary when no ports were found";
            continue;
        }
        ASSERT_TRUE(list);
        ASSERT_EQ(qpc_array_get_count(list), c.ports.size());
        for (size_t i = 0; i < c.ports.size(); ++i) EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(list, i)), c.ports[i]);
    }
    makeStaticLogger(kQRMLogModule5wi).setLevel(fku::level::kDefault);
}

TEST_F(SDEventTest, TtyClearsTheTtyBitOnlyWhenTheCarrierHasNoTtyOverIms) {
    EXPECT_TRUE(bit(kRegMaskTTY));
    onQueue([](SystemDeterminationManager& sd) { sd.handleTTYModeChanged_sync(true); });
    EXPECT_TRUE(bit(kRegMaskTTY)) << "TTY over IMS by default";
    auto tty = requestsNamed("kSetTTYMode");
    ASSERT_EQ(tty.size(), 1u);
    EXPECT_TRUE(qpc_dictionary_get_bool(qpc_dictionary_get_value(tty[0], "kTTYModeInfo"), "kCallTTYEnabled"));

    carrierImsConfig(Value::dictionary({{"Voice", Value::dictionary({{"ttyIMSSupported", false}})}}));
    onQueue([](SystemDeterminationManager& sd) { sd.handleTTYModeChanged_sync(true); });
    EXPECT_FALSE(bit(kRegMaskTTY));
    onQueue([](SystemDeterminationManager& sd) {
        // During an IMS call the TTY switch waits for the call's end.
        sd.handleCallActive_sync();
        sd.setCurrentCallIsIms_sync(true);
        sd.handleTTYModeChanged_sync(false);
    });
    EXPECT_FALSE(bit(kRegMaskTTY));
    EXPECT_TRUE(logged("evaluateTTYMode is being ignored since we are on an active call"));
    onQueue([](SystemDeterminationManager& sd) { sd.handleCallInactive_sync(); });
    EXPECT_TRUE(bit(kRegMaskTTY));
}

TEST_F(SDEventTest, LowPowerAndAirplaneModeTakeIMSDown) {
    registerOverWifi();
    onQueue([](SystemDeterminationManager& sd) { sd.handleDataLowPowerModeTransition_sync(true); });
    EXPECT_FALSE(bit(kRegMaskPower));
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u);
    onQueue([](SystemDeterminationManager& sd) { sd.handleDataLowPowerModeTransition_sync(false); });
    EXPECT_TRUE(bit(kRegMaskPower));

    event::global::WiFiOffInAirplaneMode.fire(true);
    EXPECT_TRUE(logged("Radio disabled"));
    EXPECT_TRUE(logged("Do not de-register since we are not using Celluar as transport"));
    auto device = requestsNamed("kHandleDeviceEvents");
    ASSERT_EQ(device.size(), 1u);
    EXPECT_TRUE(qpc_dictionary_get_bool(qpc_dictionary_get_value(device[0], "kDeviceEventInfo"),
                                        "kDeviceEventAirplaneModeToggled"));
}

TEST_F(SDEventTest, NotificationSmsFollowsEmergencyCallsAndTheHysteresisOfANormalCall) {
    mtx::metrics::initMTXMetrics(8);
    kestros::metrics::recorder().clear();
    CapabilitiesHandler::setInstance(std::make_shared<CoreTypeCapabilities>(3));
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleVoiceCallStarted_sync(0, kPhoneNumberEmergency);
        EXPECT_FALSE(sd.isNotificationSmsPending_sync()) << "only while registered for voice";
    });
    EXPECT_TRUE(dcn.empty());

    registerOverWifi();
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleEmergencyCallbackMode_sync(false);
        sd.handleVoiceCallStarted_sync(0, kPhoneNumberEmergency);
    });
    ASSERT_EQ(dcn.size(), 1u);
    EXPECT_EQ(dcn[0], (std::pair<int, int>{0, 16}));
    EXPECT_TRUE(logged("Sending Notification SMS[CS:e911 Call Start]"));
    EXPECT_FALSE(bit(kRegMaskDCN));
    EXPECT_FALSE(bit(kRegMaskAllowedWhileOnCSCall)) << "a CS call on iWLAN";
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleEmergencyCallbackMode_sync(true);
        sd.handleEmergencyCallbackMode_sync(false);
        sd.handleEmergencyCallbackMode_sync(false);
    });
    ASSERT_EQ(dcn.size(), 2u) << "once, when emergency callback mode ends";
    EXPECT_EQ(dcn[1], (std::pair<int, int>{0, 32}));

    onQueue([](SystemDeterminationManager& sd) { sd.handleDCNDeliveryStatus_sync(true); });
    EXPECT_TRUE(bit(kRegMaskDCN));
    size_t delivered = 0;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == SystemDeterminationManager::kMetricNotificationSms && r.payload.getInt("v0") == 2) {
            ++delivered;
            EXPECT_EQ(r.payload.getBool("v2"), true);
            EXPECT_EQ(r.payload.getInt("v3"), 310);
            EXPECT_EQ(r.payload.getInt("v4"), 26);
        }
    EXPECT_EQ(delivered, 1u);

    // A normal CS call: pending, sent when the hysteresis expires while still on the call.
    onQueue([](SystemDeterminationManager& sd) { sd.handleCallInactive_sync(); });
    EXPECT_TRUE(bit(kRegMaskAllowedWhileOnCSCall));
    playRegistrationActive(3);
    ASSERT_TRUE(registered());
    carrierImsConfig(Value::dictionary({{"SMS", Value::dictionary({{"DCN", Value::dictionary({{"hysteresisTimeout", Value::integer(int64_t{4})}})}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleCallActive_sync();
        sd.handleVoiceCallStarted_sync(0, kPhoneNumberNormal);
        EXPECT_TRUE(sd.isNotificationSmsPending_sync());
        EXPECT_TRUE(sd.notificationSmsHysteresisTimer().isArmed());
    });
    EXPECT_TRUE(logged("Starting notification sms hysteresis timer [4 seconds] upon deregistration"));
    advance(std::chrono::seconds(3));
    EXPECT_EQ(dcn.size(), 2u);
    advance(std::chrono::seconds(1));
    ASSERT_EQ(dcn.size(), 3u);
    EXPECT_EQ(dcn[2], (std::pair<int, int>{0, 0}));
}

TEST_F(SDEventTest, ABundleChangeChoosesTheHelperAndTheFeatureAndAnnouncesIt) {
    EXPECT_TRUE(ims::config::isWifiConnectivityType("WiFi"));
    EXPECT_FALSE(ims::config::isWifiConnectivityType("wifi2"));
    EXPECT_FALSE(ims::config::isWifiConnectivityType("wif"));

    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"ConnectivityType", "wifi2"}})},
                                        {"SMS", Value::dictionary({{"enableInNonVoLTEMode", true}})}}));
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
        carrierImsConfig(Value::dictionary({{"Voice", Value::dictionary({{"EnableVolteByDefault", c.carrierDefault},
                                                                         {"BlockCallsOverCS", c.blockCallsOverCS},
                                                                         {"EnableVoLTEWithVoWiFi", c.withVoWiFi}})}}));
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

TEST_F(SDEventTest, ASecondaryDeviceReadsTheRelayedValuesWithoutTheSection) {
    std::vector<std::string> asked;
    ims::config::setRelayedValueSource([&asked](const std::vector<std::string>& path) -> std::optional<Value> {
        asked.push_back(ims::config::formatPath(path));
        if (path == std::vector<std::string>{"SIM", "IgnoreISIM"}) return Value(true);
        return std::nullopt;
    });
    carrierImsConfig(Value::dictionary({{"SIM", Value::dictionary({{"IgnoreISIM", false}, {"UseMDNFromCSIM", true}})}}));
    EXPECT_FALSE(ims::config::readBool("SIM", "IgnoreISIM", true)) << "a primary device reads its own bundle";
    EXPECT_TRUE(ims::config::readBool("SIM", "UseMDNFromCSIM", false));
    EXPECT_TRUE(asked.empty());
    getProductCapabilities().fPhoneServicesSecondary = true;
    EXPECT_TRUE(ims::config::readBool("SIM", "IgnoreISIM", false));
    EXPECT_FALSE(ims::config::readBool("SIM", "UseMDNFromCSIM", false)) << "nothing relayed: the default";
    EXPECT_EQ(asked, (std::vector<std::string>{"SIM.IgnoreISIM.", "SIM.UseMDNFromCSIM."}));
    EXPECT_FALSE(ims::config::CopyIMSConfigInitialValue({"Voice", "EnableVolteByDefault"}, std::nullopt));
}

TEST_F(SDEventTest, ThePhoneNumberSetsItsBitAndNeverReachesTheLog) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.setRegMaskBit_sync(kRegMaskMSISDNPresent, false);
        sd.handleMsisdnUpdate_sync(std::string("+15551234567"));
    });
    EXPECT_TRUE(bit(kRegMaskMSISDNPresent));
    EXPECT_TRUE(logged("Received phone number: "));
    EXPECT_FALSE(logged("5551234567"));
    carrierImsConfig(Value::dictionary({{"SIM", Value::dictionary({{"UseMDNFromCSIM", true}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleMsisdnUpdate_sync(std::nullopt);  // ignored: the carrier takes the CDMA MDN
        sd.handleMdnUpdate_sync(std::nullopt);
    });
    EXPECT_TRUE(logged("Received no phone number: "));
}

TEST_F(SDEventTest, ASubscriptionChangeProceedsAtOnceOrAfterTheDeregistration) {
    int proceeded = 0;
    boost::signals2::scoped_connection c = event::global::ProceedWithSubscriptionChange.connect([&proceeded] { ++proceeded; });
    event::global::subscriptionChanged.fire();
    drain();
    EXPECT_EQ(proceeded, 1);
    registerOverWifi();
    event::global::subscriptionChanged.fire();
    drain();
    EXPECT_EQ(proceeded, 1) << "waits for the de-registration";
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u);
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpInactive_sync(); });
    EXPECT_EQ(proceeded, 2);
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

}  // namespace

namespace {

TEST_F(SDEventTest, TheRegisteredNetworkDrivesTheRegistrationTimeAccounting) {
    using Change = RegisteredNetworkInfoChange;
    RegisteredNetworkInfo lte;
    lte.rat = kRatLTE;
    lte.dataMode = kLTE;
    lte.regStatus = kRegistrationStatusRegisteredHome;
    onQueue([&lte](SystemDeterminationManager& sd) {
        sd.handleRegisteredNetworkInfo_sync({Change::kRatChanged, Change::kRegStatusChanged}, lte);
        const auto& stats = sd.getRegistrationTimeStats_sync();
        EXPECT_EQ(stats.lastRat, kRatLTE);
        EXPECT_FALSE(stats.firstRat);
        EXPECT_FALSE(stats.accounting) << "the first RAT after start is not accounted";
        EXPECT_EQ(sd.getLastRegisteredNetwork_sync().dataMode, kLTE);
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged}, lte);
        EXPECT_TRUE(sd.getRegistrationTimeStats_sync().accounting) << "registered home";
    });
    EXPECT_TRUE(logged("handleRegisteredNetworkInfo_sync: Change Item : kRatChanged"));
    EXPECT_TRUE(logged("handleRatChanged_sync: RAT:"));

    advance(std::chrono::seconds(30));
    RegisteredNetworkInfo searching = lte;
    searching.regStatus = kRegistrationStatusSearching;
    onQueue([&searching](SystemDeterminationManager& sd) {
        const auto before = sd.getRegistrationTimeStats_sync();
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged}, searching);
        const auto& stats = sd.getRegistrationTimeStats_sync();
        EXPECT_FALSE(stats.accounting);
        EXPECT_EQ(stats.registrationInterval, before.registrationInterval) << "searching reports no interval";
        EXPECT_EQ(stats.lastRegistrationTime, before.lastRegistrationTime + 30);
    });
    advance(std::chrono::seconds(5));
    onQueue([&lte](SystemDeterminationManager& sd) {
        sd.handleRegisteredNetworkInfo_sync({Change::kRegStatusChanged, Change::kDataModeChanged}, lte);
        EXPECT_EQ(sd.getRegistrationTimeStats_sync().registrationInterval, 5);
        const uint32_t samples = sd.getRegistrationTimeStats_sync().samples;
        sd.collectRegistrationMetric_sync();
        EXPECT_EQ(sd.getRegistrationTimeStats_sync().samples, samples) << "no time has passed since the last sample";
    });
}

TEST_F(SDEventTest, SimEventsAreIgnoredOnASecondaryDevice) {
    getProductCapabilities().fPhoneServicesSecondary = true;
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleSimRefresh_sync(subscriber::kSimCardNp);
        sd.subscriberMccMncComputed_sync("310", "410");
    });
    EXPECT_TRUE(logged("handleSimRefresh_sync: ignoring for secondary device"));
    EXPECT_TRUE(logged("Ignoring subscriberMccMncComputed_sync, MCC:310, MNC:410"));
    getProductCapabilities().fPhoneServicesSecondary = false;
    registerOverWifi();
    onQueue([](SystemDeterminationManager& sd) { sd.handleSimRefresh_sync(subscriber::kSimCardNp); });
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u) << "a refreshed card takes the registration down";
}

}  // namespace

namespace {

TEST_F(SDEventTest, AHandOverMovesTheTransportAndAppliesADeferredProxyUpdate) {
    registerOverWifi();
    std::vector<bool> modes;
    boost::signals2::scoped_connection c =
        event::ims::TransportModeChanged.connect([&modes](bool iwlan) { modes.push_back(iwlan); });
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleProxyUpdate_sync({"10.1.1.1"}, 1u << 17, 0);  // for cellular while on iWLAN
        EXPECT_TRUE(sd.isProxyUpdatePendingContext_sync());
    });
    const size_t resets = requestsNamed("kResetState").size();
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleHandover_sync(false);
        EXPECT_FALSE(sd.isOnIWLAN_sync());
        EXPECT_FALSE(sd.isProxyUpdatePendingContext_sync());
    });
    EXPECT_EQ(requestsNamed("kResetState").size(), resets + 1) << "the deferred list is applied";
    EXPECT_EQ(modes, std::vector<bool>{false});
    auto changed = clientEvents(kFNKEventIMSConnectionChanged);
    ASSERT_FALSE(changed.empty());
    EXPECT_STREQ(qpc_dictionary_get_string(changed.back().dict, kestros::telephony::kFNKIMSConnectionType),
                 kestros::telephony::kFNKIMSConnectionTypeCellular);
    EXPECT_STREQ(qpc_dictionary_get_string(changed.back().dict, kestros::telephony::kFNKIMSTransportType),
                 kestros::telephony::kFNKIMSTransportTypeCellular);

    onQueue([](SystemDeterminationManager& sd) { sd.handleHandover_sync(false); });
    EXPECT_TRUE(logged("handleHandover: Pdp is already active on Cellular"));
    EXPECT_EQ(modes.size(), 1u);

    onQueue([](SystemDeterminationManager& sd) {
        sd.handleHandover_sync(true);
        EXPECT_TRUE(sd.isOnIWLAN_sync());
        EXPECT_FALSE(sd.isCountrySet_sync()) << "iWLAN waits for the country of origination again";
        EXPECT_TRUE(sd.countryLookupTimer().isArmed());
        sd.handleHandover_sync(false);
        sd.handleHandover_sync(true);
    });
    EXPECT_EQ(modes, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(logged("Already requested Country Of Origination")) << "one request at a time";
}

}  // namespace

namespace {

TEST_F(SDEventTest, AReRegistrationCarriesNoIdentitiesAndLimitedAccessOnlyImsiOnes) {
    registerOverWifi(2);  // voice only
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPref_sync(1, false); });
    auto updates = requestsNamed("kRegReRegister");
    ASSERT_EQ(updates.size(), 1u);
    auto info = qpc_dictionary_get_dictionary(updates[0], "kRegReRegister");
    ASSERT_TRUE(info);
    EXPECT_FALSE(qpc_dictionary_get_value(info, "kRegSimFiles")) << "identities travel once";
    EXPECT_FALSE(qpc_dictionary_get_value(info, "kRegIMSI"));
    EXPECT_EQ(qpc_dictionary_get_int64(info, "kRegServicesMask"), 2) << "voice in the agent's numbering";
    EXPECT_STREQ(qpc_dictionary_get_string(info, "kRegTransportMode"), "kRegTransportModeWifi");

    SDRegistrationIdentity id = identity("isim-private", {"sip:isim-public"}, "isim.example", "310", "26");
    id.imsi = "310260123456789";
    onQueue([id](SystemDeterminationManager& sd) {
        sd.setIdentityForTests_sync(id);
        auto limited = sd.createLimitedAccessRegParams_sync();
        auto files = qpc_dictionary_get_dictionary(limited, "kRegSimFiles");
        ASSERT_TRUE(files);
        EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypeDomain"), "ims.mnc026.mcc310.3gppnetwork.org");
        EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypePrivateID"),
                     "310260123456789@ims.mnc026.mcc310.3gppnetwork.org");
        auto publics = qpc_dictionary_get_value(files, "kRegKeyInfoTypePublicID");
        ASSERT_EQ(qpc_array_get_count(publics), 1u);
        EXPECT_STREQ(qpc_string_get_string_ptr(qpc_array_get_value(publics, 0)),
                     "sip:310260123456789@ims.mnc026.mcc310.3gppnetwork.org");
        EXPECT_EQ(qpc_dictionary_get_int64(limited, "kRegServicesMask"), 1);
        EXPECT_STREQ(qpc_dictionary_get_string(limited, "kCampedAccessNetworkType"), "IEEE-802.11a");
        EXPECT_FALSE(qpc_dictionary_get_value(limited, "kRegTransportMode"));
    });
    EXPECT_FALSE(logged("310260123456789"));
}

TEST_F(SDEventTest, TheAllowedPdpTypeMaskComesFromTheCarrierElseTwo) {
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getAllowedPdpTypeMask_sync(), 2); });
    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"AllowedPdpTypeMask", Value::integer(int64_t{3})}})}}));
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getAllowedPdpTypeMask_sync(), 3); });
    carrierImsConfig(Value::dictionary({{"Signaling", Value::dictionary({{"AllowedPdpTypeMask", "3"}})}}));
    onQueue([](SystemDeterminationManager& sd) { EXPECT_EQ(sd.getAllowedPdpTypeMask_sync(), 2) << "not a number"; });
}

}  // namespace

namespace {

TEST_F(SDEventTest, TheRelayFeatureTellsTheAgentOnceAndMovesTheMaskOnlyOnAChange) {
    m->setRelayFeatureOnly(true);
    drain();
    EXPECT_EQ(requestsNamed("kSetDrumvelEnabled").size(), 1u);
    EXPECT_FALSE(bit(kRegMaskSimFiles)) << "the primary device's flag alone leaves the mask";
    m->setRelayCallingSupport(true, identity("p"));
    drain();
    EXPECT_EQ(requestsNamed("kSetDrumvelEnabled").size(), 1u);
    EXPECT_FALSE(bit(kRegMaskSimFiles)) << "the flag did not change";
    EXPECT_FALSE(bit(kRegMaskMSISDNPresent));
    onQueue([](SystemDeterminationManager& sd) { EXPECT_TRUE(sd.getFeatureState_sync().vowifiSupport); });

    m->setRelayCallingSupport(false, {});
    drain();
    m->setRelayCallingSupport(true, identity("p"));
    drain();
    EXPECT_TRUE(bit(kRegMaskSimFiles));
    EXPECT_TRUE(bit(kRegMaskMSISDNPresent));
    auto sent = requestsNamed("kSetDrumvelEnabled");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(qpc_dictionary_get_bool(sent[2], "kDrumvelEnable"));
}

TEST_F(SDEventTest, AHysteresisThatIsNoNumberIsNone) {
    registerOverWifi();
    CapabilitiesHandler::setInstance(std::make_shared<CoreTypeCapabilities>(4));
    carrierImsConfig(Value::dictionary({{"SMS", Value::dictionary({{"DCN", Value::dictionary({{"hysteresisTimeout", "abc"}})}})}}));
    onQueue([](SystemDeterminationManager& sd) { sd.startNotificationSmsHysteresis_sync(); });
    EXPECT_TRUE(logged("Starting notification sms hysteresis timer [0 seconds] upon deregistration"));
}

}  // namespace
