// Cell broadcast configuration: settings over carrier defaults, device categories, enabled
// ranges with the full 16-bit identifier space.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/SMS/CellBroadcastConfig.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

struct FakeCarrier : CarrierSettingsBase {
    std::map<std::string, Value> values;
    std::optional<Value> copyValue(const std::string& domain, const std::string& key, const std::optional<Value>& def,
                                   bool) const override {
        auto it = values.find(key);
        return domain == kCarrierBundleDomain && it != values.end() ? std::optional<Value>(it->second) : def;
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

}  // namespace
