// Cell broadcast configuration: settings over carrier defaults, device categories, enabled
// ranges with the full 16-bit identifier space.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/SMS/CellBroadcastConfig.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

// The definitions live in the operator bundle (or, for a test, another domain).
struct FakeCarrier : CarrierSettingsBase {
    std::map<std::string, Value> values;
    std::string domain = kOperatorBundleDomain;
    std::optional<Value> copyValue(const std::string& d, const std::string& key, const std::optional<Value>& def,
                                   bool) const override {
        auto it = values.find(key);
        return d == domain && it != values.end() ? std::optional<Value>(it->second) : def;
    }
};

class CellBroadcastConfigTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        QRMPersistentProperties::instance().erase(CellBroadcastConfig::settingKey("Presidential"));
        QRMPersistentProperties::instance().erase(CellBroadcastConfig::settingKey("Amber"));
        QRMPersistentProperties::instance().erase(CellBroadcastConfig::settingKey("Test"));
        carrier_->values["CellBroadcast"] = Value::dictionary({
            {"AlertTypes", Value::dictionary({{"Presidential", Value::dictionary({{"EnabledByDefault", Value(true)}})},
                                              {"Amber", Value::dictionary({{"EnabledByDefault", Value(false)}})},
                                              {"Test", Value::dictionary({})}})},
            {"SwitchGroupTitle", Value("Alerts")},
            {"MessageIDParameters3GPP",
             Value::array({Value::dictionary({{"AlertType", Value("Presidential")}, {"FromServiceID", Value(4370)},
                                              {"ToServiceID", Value(4370)}}),
                           Value("not a dictionary"),
                           Value::dictionary({{"AlertType", Value("Presidential")}, {"FromServiceID", Value(40000)},
                                              {"ToServiceID", Value(65535)}}),
                           Value::dictionary({{"AlertType", Value("Presidential")}, {"FromServiceID", Value(70000)},
                                              {"ToServiceID", Value(70001)}}),
                           Value::dictionary({{"AlertType", Value("Amber")}, {"FromServiceID", Value(4379)},
                                              {"ToServiceID", Value(4379)}})})},
        });
    }
    std::shared_ptr<FakeCarrier> carrier_ = std::make_shared<FakeCarrier>();
    CellBroadcastConfig config(uint32_t category = 15) { return CellBroadcastConfig(carrier_, {true, category}); }
};

TEST_F(CellBroadcastConfigTest, StoredSettingsBeatCarrierDefaults) {
    auto c = config();
    bool on = false;
    ASSERT_TRUE(c.getSettingForAlertType(std::string("Presidential"), on));
    EXPECT_TRUE(on);
    ASSERT_TRUE(c.saveSetting(std::string("Presidential"), false));
    std::string stored;
    ASSERT_TRUE(QRMPersistentProperties::getString(CellBroadcastConfig::settingKey("Presidential"), stored));
    EXPECT_EQ(stored, "0x0");
    on = true;
    ASSERT_TRUE(c.getSettingForAlertType(std::string("Presidential"), on));
    EXPECT_FALSE(on);
    on = false;
    EXPECT_TRUE(c.getSettingForAlertType(std::string("Test"), on));  // neither: left as preset
    EXPECT_FALSE(on);
    EXPECT_FALSE(c.getSettingForAlertType(std::string("Unknown"), on));
    EXPECT_FALSE(c.saveSetting(std::nullopt, true));
    EXPECT_FALSE(c.saveSetting(std::string("Unknown"), true));
}

TEST_F(CellBroadcastConfigTest, DefinitionsComeFromTheOperatorBundleThenTheDefaultBundle) {
    const struct {
        const char* domain;
        bool found;
    } cases[] = {{kOperatorBundleDomain, true}, {kDefaultCarrierBundleDomain, true}, {kCarrierBundleDomain, false}};
    for (const auto& c : cases) {
        carrier_->domain = c.domain;
        EXPECT_EQ(config().copyAlertTypes().has_value(), c.found) << c.domain;
    }
}

TEST_F(CellBroadcastConfigTest, ClientsGetTheAlertTypesLocalized) {
    auto c = config();
    c.setLocalizerForTests([](const Value& d) -> std::optional<Value> {
        kestros::plist::Dictionary out(d);
        out.set("SwitchGroupTitle", Value("Avisos"));
        return out.freeze();
    });
    auto types = c.copyCellBroadcastAlertTypes();
    ASSERT_TRUE(types);
    EXPECT_EQ(types->getString("SwitchGroupTitle").value_or(""), "Avisos");
    EXPECT_TRUE(types->get("AlertTypes"));
    c.setLocalizerForTests([](const Value&) -> std::optional<Value> { return std::nullopt; });
    EXPECT_EQ(c.copyCellBroadcastAlertTypes()->getString("SwitchGroupTitle").value_or(""), "Alerts")
        << "untranslated when the table cannot be read";
}

TEST_F(CellBroadcastConfigTest, DeviceCategories) {
    auto dict = carrier_->values["CellBroadcast"];
    std::vector<kestros::plist::Entry> entries(dict.entries().begin(), dict.entries().end());
    entries.emplace_back("MinimumDeviceCategorySupported", Value(3));
    carrier_->values["CellBroadcast"] = Value::dictionary(entries);
    EXPECT_TRUE(config(15).isCmasSupported());  // unassigned counts as supported
    EXPECT_TRUE(config(3).isCmasSupported());
    EXPECT_FALSE(config(2).isCmasSupported());
    EXPECT_FALSE(CellBroadcastConfig(carrier_, {false, 15}).isCmasSupported());
    EXPECT_FALSE(config(2).copyAlertTypes());
}

TEST_F(CellBroadcastConfigTest, EnabledRangesUseTheFullIdentifierSpace) {
    auto c = config();
    std::vector<CellBroadcastRange> gsm, cdma;
    ASSERT_TRUE(c.readCmasMessageIdConfiguration(gsm, cdma));
    // Presidential is on by default; ids above 32767 are kept, ones above 65535 dropped.
    EXPECT_EQ(gsm, (std::vector<CellBroadcastRange>{{4370, 4370, true}, {40000, 65535, true}}));
    EXPECT_TRUE(cdma.empty());
    c.saveSetting(std::string("Presidential"), false);
    gsm.clear();
    EXPECT_FALSE(c.readCmasMessageIdConfiguration(gsm, cdma));
    auto types = c.copyCellBroadcastAlertTypes();
    ASSERT_TRUE(types);
    EXPECT_EQ(types->getString("SwitchGroupTitle"), "Alerts");
}

// What the baseband was asked, in order.
struct RecordingWms : sms::WmsTransport {
    std::vector<std::string> calls;
    void setBroadcastActivation(int32_t mode, int32_t activation) override {
        calls.push_back("activate " + std::to_string(mode) + " " + std::to_string(activation));
    }
    void setBroadcastConfiguration() override { calls.push_back("set config"); }
    void getBroadcastConfiguration() override { calls.push_back("get config"); }
    void injectCellBroadcast(const std::string& text) override { calls.push_back("inject " + text); }
};

class CellBroadcastRadio : public SmsRadioController {
public:
    bool enabled = true;
    std::shared_ptr<sms::GSMModel> newOutgoingModel() override { return nullptr; }
    void setMessageDatabaseFull(bool) override {}
    void setCellBroadcastEnabled(bool on) override { enabled = on; }
    bool isCellBroadcastEnabled() override { return enabled; }
    sms::TextEncoding getTextEncoding() override { return sms::TextEncoding::kGsm7; }
    void queueOutgoing(std::vector<std::shared_ptr<sms::SendModel>>) override {}
    void setSmsTestingMode(int32_t) override {}
    void deliverIncoming(std::shared_ptr<sms::GSMModel>) override {}
};

class CellBroadcastPushTest : public CellBroadcastConfigTest {
protected:
    void SetUp() override {
        CellBroadcastConfigTest::SetUp();
        radio_->setWmsTransport(wms_);
    }
    void use(CellBroadcastCapabilities caps) {
        radio_->setCellBroadcastConfig(std::make_shared<CellBroadcastConfig>(carrier_, caps));
    }
    void push() {
        radio_->queue()->async([r = radio_] { r->pushCellBroadcastConfiguration(); });
        drain();
    }
    std::vector<std::string> take() { return std::exchange(wms_->calls, {}); }

    std::shared_ptr<RecordingWms> wms_ = std::make_shared<RecordingWms>();
    std::shared_ptr<CellBroadcastRadio> radio_ = std::make_shared<CellBroadcastRadio>();
};

TEST_F(CellBroadcastPushTest, APushConfiguresThenActivatesBothModesOnce) {
    use({true, 15, false});
    push();
    EXPECT_EQ(take(), (std::vector<std::string>{"set config", "get config", "activate 1 1", "activate 0 1"}));
    // Unconfirmed: the same value goes out again.
    push();
    EXPECT_EQ(take(), (std::vector<std::string>{"set config", "get config", "activate 1 1", "activate 0 1"}));
    radio_->queue()->async([r = radio_] {
        r->confirmCellBroadcastActivation(1);
        r->confirmCellBroadcastActivation(0);
    });
    push();
    EXPECT_EQ(take(), (std::vector<std::string>{"set config", "get config"}));
    // A changed value is sent although both modes confirmed the last one.
    radio_->enabled = false;
    push();
    EXPECT_EQ(take(), (std::vector<std::string>{"set config", "get config", "activate 1 0", "activate 0 0"}));
}

TEST_F(CellBroadcastPushTest, GatesBeforeAnythingReachesTheBaseband) {
    struct Case {
        const char* name;
        CellBroadcastCapabilities caps;
        bool wmsReady;
        std::vector<std::string> want;
    } cases[] = {
        {"no cell broadcast", {false, 15, false}, true, {}},
        {"waits for the service", {true, 15, true}, false, {}},
        {"service ready", {true, 15, true}, true, {"set config", "get config", "activate 1 1", "activate 0 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio_ = std::make_shared<CellBroadcastRadio>();
        radio_->setWmsTransport(wms_);
        use(c.caps);
        radio_->setWmsServiceReady(c.wmsReady);
        push();
        EXPECT_EQ(take(), c.want);
    }
}

TEST_F(CellBroadcastPushTest, NothingEnabledDeactivatesWithoutConfiguring) {
    use({true, 15, false});
    QRMPersistentProperties::setByte(CellBroadcastConfig::settingKey("Presidential"), false);
    push();
    EXPECT_EQ(take(), (std::vector<std::string>{"activate 1 0", "activate 0 0"}));
}

TEST_F(CellBroadcastPushTest, ASavedSettingPushesAgainAndARefusedOneDoesNot) {
    use({true, 15, false});
    EXPECT_TRUE(radio_->setCellBroadcastSettingForAlertType(std::string("Amber"), true));
    drain();
    EXPECT_EQ(take(), (std::vector<std::string>{"set config", "get config", "activate 1 1", "activate 0 1"}));
    EXPECT_FALSE(radio_->setCellBroadcastSettingForAlertType(std::string("Unknown"), true));
    drain();
    EXPECT_TRUE(take().empty());
    bool on = false;
    EXPECT_TRUE(radio_->getCellBroadcastSettingForAlertType(std::string("Amber"), on));
    EXPECT_TRUE(on);
    ASSERT_TRUE(radio_->copyCellBroadcastAlertTypes());
}

TEST_F(CellBroadcastPushTest, InjectionNeedsCmasAndATransport) {
    use({true, 15, false});
    radio_->injectCellBroadcast("test alert");
    drain();
    EXPECT_EQ(take(), (std::vector<std::string>{"inject test alert"}));
    use({false, 15, false});
    radio_->injectCellBroadcast("dropped");
    drain();
    EXPECT_TRUE(take().empty());
    use({true, 15, false});
    radio_->setWmsTransport(nullptr);
    radio_->injectCellBroadcast("nowhere");
    radio_->queue()->async([r = radio_] { r->pushCellBroadcastConfiguration(); });  // logs only
    drain();
    EXPECT_TRUE(take().empty());
}

TEST_F(CellBroadcastConfigTest, TheConfigurationMetricCarriesTheEnabledEntriesAndItsTrigger) {
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    auto c = std::make_shared<CellBroadcastConfig>(carrier_, CellBroadcastCapabilities{true, 15, false});
    c->saveSetting(std::string("Amber"), true);  // no connection yet: nothing submitted
    mtx::metrics::initMTXMetrics(8);
    c->registerMetricQuery();
    c->saveSetting(std::string("Amber"), false);
    mtx::metrics::getMetricsServerConnection()->query(CellBroadcastConfig::kConfigurationMetric);
    std::vector<kestros::metrics::Record> records;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == CellBroadcastConfig::kConfigurationMetric) records.push_back(r);
    }
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].payload.getInt("v2"), CellBroadcastConfig::kTriggerSettingSaved);
    EXPECT_EQ(records[1].payload.getInt("v2"), CellBroadcastConfig::kTriggerQueried);
    // Presidential's three 3GPP entries are on (the malformed one is reported as it stands).
    const Value* gsm = records[1].payload.get("v0");
    ASSERT_TRUE(gsm && gsm->isArray());
    ASSERT_EQ(gsm->elements().size(), 3u);
    EXPECT_EQ(gsm->elements()[0].getString("AlertType"), "Presidential");
    EXPECT_EQ(gsm->elements()[0].getInt("FromServiceID"), 4370);
    EXPECT_EQ(records[1].payload.get("v1")->elements().size(), 0u);
}

}  // namespace
