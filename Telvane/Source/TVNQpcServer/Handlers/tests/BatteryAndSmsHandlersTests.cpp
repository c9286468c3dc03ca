#include "Telvane/Source/TVNQpcServer/Handlers/BatteryAndSmsHandlers.h"

#include <gtest/gtest.h>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"

namespace {

using namespace subscriber_test;

constexpr uint32_t kBatteryGate = 4;
constexpr uint32_t kSmsGate = 131072;
constexpr uint32_t kRadioGate = 4096;

class FakeSmsModel : public sms::Model {
public:
    bool enabled = false;
    std::map<std::string, bool> settings;
    bool setResult = false;
    qpc_object_t alertTypes;
    std::vector<std::string> injected;
    std::optional<bool> testingMode;
    std::vector<std::optional<std::string>> setTypes;

    void setCellBroadcastEnabled(bool e) override { enabled = e; }
    bool isCellBroadcastEnabled() override { return enabled; }
    qpc_object_t copyCellBroadcastAlertTypes() override { return alertTypes; }
    bool getCellBroadcastSetting(const std::optional<std::string>& type, bool& out) override {
        if (!type) return false;
        auto it = settings.find(*type);
        if (it == settings.end()) return false;
        out = it->second;
        return true;
    }
    bool setCellBroadcastSetting(const std::optional<std::string>& type, bool) override {
        setTypes.push_back(type);
        return setResult;
    }
    void setSmsTestingMode(bool on) override { testingMode = on; }
    void injectCellBroadcast(const std::string& text) override { injected.push_back(text); }
    void simulateSmsReceived(const std::string&) override {}
    bool getAgentStatusFlag() override { return false; }
};

class FakeBattery : public BatteryMeasurementModel {
public:
    std::vector<std::string> calls;
    uint32_t getBatteryCapacity() override { return 87; }
    bool isBatteryLow() override { return true; }
    bool getTemperature(int32_t sensor, int32_t& filtered, int32_t& raw) override {
        calls.push_back("getTemperature(" + std::to_string(sensor) + ")");
        filtered = 31;
        raw = 33;
        return sensor == 2;
    }
    void setTemperatureFilter(int64_t sensor, int32_t decay) override {
        calls.push_back("filter(" + std::to_string(sensor) + "," + std::to_string(decay) + ")");
    }
    void setMaxTemperature(int32_t m) override { calls.push_back("max(" + std::to_string(m) + ")"); }
    void setPeriodicTemperatureUpdate(int32_t s) override { calls.push_back("periodic(" + std::to_string(s) + ")"); }
};

class FakeVvmCfg : public NimbrelVVMCfg {
public:
    int32_t count = 0;
    int32_t getVoicemailCount() override { return count; }
};

class FakeVvm : public VisualVoicemailModel {
public:
    std::string copyVoicemailUrl() override { return "https://vvm.example/box"; }
    bool isVoicemailAvailable() override { return true; }
    bool hasVoicemailCount() override { return true; }
    int32_t getVoicemailCount() override { return 4; }
};

class BatteryAndSmsHandlersTest : public HandlerTest {
protected:
    void withSms() {
        setRadioModelMask(kNoBasebandMask | kSmsGate);
        sms::Model::setInstance(smsModel);
    }
    std::shared_ptr<FakeSmsModel> smsModel = std::make_shared<FakeSmsModel>();
};

TEST_F(BatteryAndSmsHandlersTest, BatteryWithoutModelAnswersNeutralValues) {
    qpc_object_t r = request("kBatteryMeasurementModelGetProperty");
    qpc::qpc_dictionary_set_bool(r, "kBatteryMeasurementModelBatteryCapacity", true);
    qpc::qpc_dictionary_set_bool(r, "kBatteryMeasurementModelTemperature", true);
    qpc_object_t reply = sendWithReply(r, {"spi"});
    EXPECT_EQ(qpc::qpc_get_type(qpc::qpc_dictionary_get_value(reply, "kBatteryMeasurementModelBatteryCapacityValue")),
              qpc::QPC_TYPE_NULL);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kBatteryMeasurementModelBatteryLow"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kBatteryMeasurementModelValid"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kBatteryMeasurementModelTemperatureFiltered"), 0);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kBatteryMeasurementModelTemperatureRaw"), 0);
    EXPECT_EQ(keyCount(reply), 5u);
}

TEST_F(BatteryAndSmsHandlersTest, BatteryModelAnswersAndTakesSettings) {
    auto battery = std::make_shared<FakeBattery>();
    models->battery = battery;
    setRadioModelMask(kNoBasebandMask | kBatteryGate);
    qpc_object_t r = request("kBatteryMeasurementModelGetProperty");
    qpc::qpc_dictionary_set_bool(r, "kBatteryMeasurementModelBatteryCapacity", true);
    qpc::qpc_dictionary_set_bool(r, "kBatteryMeasurementModelTemperature", true);
    qpc::qpc_dictionary_set_int64(r, "kBatteryMeasurementModelTemperatureSensor", 1);
    qpc_object_t reply = sendWithReply(r, {"spi"});
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kBatteryMeasurementModelBatteryCapacityValue"), 87);
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kBatteryMeasurementModelBatteryLow"));
    // An invalid reading keeps the zeros.
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kBatteryMeasurementModelValid"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kBatteryMeasurementModelTemperatureRaw"), 0);
    qpc::qpc_dictionary_set_int64(r, "kBatteryMeasurementModelTemperatureSensor", 2);
    reply = sendWithReply(r, {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kBatteryMeasurementModelValid"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kBatteryMeasurementModelTemperatureFiltered"), 31);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kBatteryMeasurementModelTemperatureRaw"), 33);

    qpc_object_t set = request("kBatteryMeasurementModelSetProperty");
    qpc::qpc_dictionary_set_bool(set, "kBatteryMeasurementModelTemperatureFilter", true);
    qpc::qpc_dictionary_set_bool(set, "kBatteryMeasurementModelTemperatureUpdate", true);
    qpc::qpc_dictionary_set_int64(set, "kBatteryMeasurementModelTemperatureSensor", 3);
    qpc::qpc_dictionary_set_int64(set, "kBatteryMeasurementModelTemperatureDecay", 9);
    qpc::qpc_dictionary_set_int64(set, "kBatteryMeasurementModelTemperatureUpdateSeconds", 60);
    send(set, {"spi"});
    EXPECT_EQ(battery->calls, (std::vector<std::string>{"getTemperature(1)", "getTemperature(2)", "filter(3,9)",
                                                         "periodic(60)"}));
}

TEST_F(BatteryAndSmsHandlersTest, TestModeWithoutRadioIsZeroAnd255) {
    qpc_object_t reply = sendWithReply(request("kSmsGetTestModeFunction"), {"spi"});
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSmsTestMode"), 0);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSmsTestModeOptions"), 255);

    setRadioModelMask(kNoBasebandMask | kRadioGate);
    models->hasTestMode = true;
    qpc_object_t set = request("kSmsSetTestModeFunction");
    qpc::qpc_dictionary_set_int64(set, "kSmsTestMode", 3);
    qpc::qpc_dictionary_set_int64(set, "kSmsTestModeOptions", 7);
    send(set, {"spi"});
    reply = sendWithReply(request("kSmsGetTestModeFunction"), {"spi"});
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSmsTestMode"), 3);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSmsTestModeOptions"), 7);
}

TEST_F(BatteryAndSmsHandlersTest, CellBroadcastSettingsWithoutSmsModelFail) {
    qpc_object_t set = request("kSmsSetCellBroadcastSettingForAlertType");
    qpc::qpc_dictionary_set_string(set, "kSmsCellBroadcastAlertTypes", "Presidential");
    qpc_object_t reply = sendWithReply(set, {"spi"});
    EXPECT_EQ(keyCount(reply), 1u);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(reply, "kDidSucceed"));
    reply = sendWithReply(request("kSmsGetCellBroadcastSettingForAlertType"), {"spi"});
    EXPECT_EQ(keyCount(reply), 1u);
    EXPECT_EQ(keyCount(sendWithReply(request("kSmsGetCellBroadcastService"), {"spi"})), 0u);
    EXPECT_EQ(keyCount(sendWithReply(request("kSmsCopyCellBroadcastAlertTypes"), {"spi"})), 0u);
}

TEST_F(BatteryAndSmsHandlersTest, CellBroadcastSettingsReachTheSmsModel) {
    withSms();
    smsModel->settings["Extreme"] = true;
    qpc_object_t set = request("kSmsSetCellBroadcastSettingForAlertType");
    qpc::qpc_dictionary_set_string(set, "kSmsCellBroadcastAlertTypes", "Presidential");
    qpc_object_t reply = sendWithReply(set, {"spi"});
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSmsCellBroadcastAlertTypes"), "Presidential");
    qpc::qpc_dictionary_set_int64(set, "kSmsCellBroadcastAlertTypes", 3);  // not a string: none
    smsModel->setResult = true;
    reply = sendWithReply(set, {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
    EXPECT_EQ(qpc::qpc_get_type(qpc::qpc_dictionary_get_value(reply, "kSmsCellBroadcastAlertTypes")), qpc::QPC_TYPE_NULL);
    EXPECT_EQ(smsModel->setTypes.back(), std::nullopt);

    qpc_object_t get = request("kSmsGetCellBroadcastSettingForAlertType");
    qpc::qpc_dictionary_set_string(get, "kSmsCellBroadcastAlertTypes", "Extreme");
    reply = sendWithReply(get, {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kSmsCellBroadcastEnabled"));

    reply = sendWithReply(request("kSmsCopyCellBroadcastAlertTypes"), {"spi"});
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSmsCellBroadcastAlertTypes"), "Failed to create a dictionary");
    smsModel->alertTypes = dict();
    qpc::qpc_dictionary_set_bool(smsModel->alertTypes, "Extreme", true);
    reply = sendWithReply(request("kSmsCopyCellBroadcastAlertTypes"), {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_dictionary(reply, "kSmsCellBroadcastAlertTypes"));

    qpc_object_t service = request("kSmsSetCellBroadcastService");
    qpc::qpc_dictionary_set_bool(service, "kSmsCellBroadcastEnabled", true);
    send(service, {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(sendWithReply(request("kSmsGetCellBroadcastService"), {"spi"}),
                                             "kSmsCellBroadcastEnabled"));
}

TEST_F(BatteryAndSmsHandlersTest, InternalBuildSendsClientCellBroadcastCutToRegisteredClients) {
    sms_handlers::setInternalBuildForTests(true);
    auto listener = connect({"spi", "sms"});
    listener->registerFor(kFNKEventSMSMessageCellBroadcastReceived);
    qpc_object_t r = request("kSmsSendCellBroadcast");
    std::string text(2000, 'w');
    qpc::qpc_dictionary_set_string(r, "kSmsSendCellBroadcast", text.c_str());
    send(r, {"spi"});
    auto events = listener->eventsOf(kFNKEventSMSMessageCellBroadcastReceived);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(events[0], "kStr1"), "CB [1, 0, 131073]");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(events[0], "kLStr"), std::string(1023, 'w').c_str());

    withSms();
    qpc_object_t inject = request("kInjectCellBroadcastMessage");
    qpc::qpc_dictionary_set_string(inject, "kInjectCellBroadcastMessage", "drill");
    send(inject, {"spi"});
    EXPECT_EQ(smsModel->injected, std::vector<std::string>{"drill"});
    sms_handlers::setInternalBuildForTests(std::nullopt);
}


TEST_F(BatteryAndSmsHandlersTest, CustomerBuildsIgnoreClientMadeCellBroadcasts) {
    ASSERT_FALSE(IsInternalBuild());
    withSms();
    auto listener = connect({"spi", "sms"});
    listener->registerFor(kFNKEventSMSMessageCellBroadcastReceived);
    qpc_object_t r = request("kSmsSendCellBroadcast");
    qpc::qpc_dictionary_set_string(r, "kSmsSendCellBroadcast", "Take shelter");
    send(r, {"spi"});
    qpc_object_t inject = request("kInjectCellBroadcastMessage");
    qpc::qpc_dictionary_set_string(inject, "kInjectCellBroadcastMessage", "Take shelter");
    send(inject, {"spi"});
    EXPECT_TRUE(listener->eventsOf(kFNKEventSMSMessageCellBroadcastReceived).empty());
    EXPECT_TRUE(smsModel->injected.empty());
}

TEST_F(BatteryAndSmsHandlersTest, SmsTestingModeNeedsTheInternalEntitlement) {
    withSms();
    qpc_object_t r = request("kSetSMSTestingMode");
    qpc::qpc_dictionary_set_bool(r, "kSetSMSTestingMode", true);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(sendWithReply(r, {"spi"}), "kPosixError"), 13);
    EXPECT_FALSE(smsModel->testingMode);
    EXPECT_EQ(keyCount(sendWithReply(r, {"internal"})), 0u);
    EXPECT_EQ(smsModel->testingMode, std::optional<bool>(true));
}

TEST_F(BatteryAndSmsHandlersTest, VoicemailCountFromCloudConfigurationWithoutSmsModel) {
    auto cfg = std::make_shared<FakeVvmCfg>();
    NimbrelVVMCfg::setInstance(cfg);
    qpc_object_t reply = sendWithReply(request("kGetVoicemailCount"), {"spi"});
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kVoicemailAvailable"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kVoicemailCount"), 0);
    EXPECT_TRUE(logged("sGetVoicemailCount: kSmsModel is not supported, check Nimbrel transport"));

    cfg->count = 3;
    reply = sendWithReply(request("kGetVoicemailCount"), {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kVoicemailAvailable"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kVoicemailCount"), 3);
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kVoicemailUrl"));
    EXPECT_TRUE(logged("sGetVoicemailCount: available:true, cnt:3"));
}

TEST_F(BatteryAndSmsHandlersTest, VoicemailCountFromVisualVoicemailModel) {
    withSms();
    qpc_object_t reply = sendWithReply(request("kGetVoicemailCount"), {"spi"});
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kVoicemailAvailable"));
    EXPECT_EQ(keyCount(reply), 2u);
    setVisualVoicemailModel(std::make_shared<FakeVvm>());
    reply = sendWithReply(request("kGetVoicemailCount"), {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kVoicemailAvailable"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kVoicemailCount"), 4);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kVoicemailUrl"), "https://vvm.example/box");
}

}  // namespace

namespace {

// The daemon's own indicator: its URL text is replied, its unknown count never is.
TEST_F(BatteryAndSmsHandlersTest, VoicemailCountReadsTheDaemonsVoicemailIndicator) {
    auto state = VoicemailIndicatorState::install();
    state->setUrlText("https://vvm.example/inbox");
    auto cfg = std::make_shared<FakeVvmCfg>();
    cfg->count = 2;
    NimbrelVVMCfg::setInstance(cfg);
    qpc_object_t reply = sendWithReply(request("kGetVoicemailCount"), {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kVoicemailAvailable"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kVoicemailCount"), 2);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kVoicemailUrl"), "https://vvm.example/inbox");

    // With the SMS model the indicator's own flags decide: not available, so no count.
    withSms();
    reply = sendWithReply(request("kGetVoicemailCount"), {"spi"});
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kVoicemailAvailable"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kVoicemailCount"), 0);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kVoicemailUrl"), "https://vvm.example/inbox");
}

}  // namespace
