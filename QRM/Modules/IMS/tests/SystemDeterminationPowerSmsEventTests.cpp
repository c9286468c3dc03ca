// The system determination under low power and airplane mode, and the notification SMS around
// emergency and normal calls.
#include "QRM/Modules/IMS/tests/SDEventFixture.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"

using namespace sdtest;

namespace {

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

TEST_F(SDEventTest, LosingTheImsPdpWhileRegisteredForVoiceOwesANotificationSmsAndAFreshCountry) {
    struct Case {
        int core;
        bool ecbm;
        bool pending;
    };
    const Case cases[] = {{3, false, true}, {4, false, true}, {2, false, false}, {3, true, false}};
    for (const auto& c : cases) {
        CapabilitiesHandler::setInstance(std::make_shared<CoreTypeCapabilities>(c.core));
        registerOverWifi(3);
        bool pending = false, countrySet = true;
        onQueue([&](SystemDeterminationManager& sd) {
            sd.setNotificationSmsPending_sync(false);
            sd.handleEmergencyCallbackMode_sync(c.ecbm);
            sd.handleImsPdpInactive_sync();
            pending = sd.isNotificationSmsPending_sync();
            countrySet = sd.isCountrySet_sync();
            sd.handleEmergencyCallbackMode_sync(false);
        });
        EXPECT_EQ(pending, c.pending) << "core " << c.core << " ecbm " << c.ecbm;
        EXPECT_FALSE(countrySet);
    }
    EXPECT_TRUE(logged("handleImsPdpInactive: fCountrySetFlag set from 1 to 0"));
}

// A delivery status counts in the metrics counters, with or without a metrics connection.
TEST_F(SDEventTest, ADeliveryStatusIsCounted) {
    auto& counters = mtx::metrics::MetricCounters::instance();
    const uint64_t before = counters.srumbAttempt().count();
    onQueue([](SystemDeterminationManager& sd) { sd.handleDCNDeliveryStatus_sync(false); });
    EXPECT_EQ(counters.srumbAttempt().count(), before + 1);
    mtx::metrics::initMTXMetrics(8);
    onQueue([](SystemDeterminationManager& sd) { sd.handleDCNDeliveryStatus_sync(true); });
    EXPECT_EQ(counters.srumbAttempt().count(), before + 2);
    mtx::metrics::MetricCounters::resetForTests();
}

// The metric submissions, the QoS report and the emergency exit are debug lines.
TEST_F(SDEventTest, MetricQosAndEmergencyExitLinesAreDebugLines) {
    makeStaticLogger(kQRMLogModule5wi).setLevel(fku::level::kDebug);
    onQueue([](SystemDeterminationManager& sd) { sd.handleDCNDeliveryStatus_sync(true); });
    drain();
    EXPECT_TRUE(writer->has(fku::level::kDebug, "Sending getServerConnection failed "));
    mtx::metrics::initMTXMetrics(8);
    onQueue([](SystemDeterminationManager& sd) { sd.handleDCNDeliveryStatus_sync(true); });
    drain();
    EXPECT_TRUE(writer->has(fku::level::kDebug, "MTX_NotificationSms submission "));
    const Value report = Value::dictionary(
        {{"ConnectionMask", Value::integer(int64_t{1} << 17)},
         {"Flows", Value::array({Value::dictionary({{"RxFlowGranted",
                                                      Value::dictionary({{"LTEQoSClassIdentifier",
                                                                          Value::dictionary({{"LTEQCI", Value::integer(int64_t{1})}})}})}})})}});
    onQueue([&report](SystemDeterminationManager& sd) {
        sd.handleQualityOfServiceEstablished_sync(&report);
        sd.handleE911ExitAttempted_sync();
    });
    drain();
    EXPECT_TRUE(writer->has(fku::level::kDebug, "handleQualityOfServiceEstablished: reporting QoS to Telephony"));
    EXPECT_TRUE(writer->has(fku::level::kDebug, "E911 state exit has been attempted. Proceeding to disable IMS"));
    makeStaticLogger(kQRMLogModule5wi).setLevel(fku::level::kDefault);
    mtx::metrics::MetricCounters::resetForTests();
}

TEST_F(SDEventTest, ADisabledRadioStopsTheRegistrationTimeAccounting) {
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleRatChanged_sync(kRatLTE);
        sd.handleRatChanged_sync(kRatLTE);
        ASSERT_TRUE(sd.getRegistrationTimeStats_sync().accounting);
        ASSERT_FALSE(sd.getRegistrationTimeStats_sync().firstRat);
        sd.handleRadioDisabled_sync();
        EXPECT_FALSE(sd.getRegistrationTimeStats_sync().accounting);
        EXPECT_TRUE(sd.getRegistrationTimeStats_sync().firstRat);
    });
}

}  // namespace
