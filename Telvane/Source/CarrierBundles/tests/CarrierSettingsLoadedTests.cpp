// The carrier settings with loaded carrier files: sources of a value, the data domain by radio
// SIM mode, reloads, the client keys and the mode event.
#include <gtest/gtest.h>

#include <filesystem>

#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Api.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class CarrierSettingsLoadedTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        settings_ = CarrierSettings::create();
    }
    std::string file(const std::string& name, const plist::Value& dict) {
        const std::string path = (root() / name).string();
        EXPECT_TRUE(plist::writeFile(path, dict, plist::Format::Xml).ok());
        return path;
    }
    void storeValue(const char* domain, const char* key, const plist::Value& v) {
        kestros::prefs::setValue(key, v, domain, "mobile", kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(domain, "mobile", kestros::prefs::kAnyHost);
    }
    bool logged(const std::shared_ptr<carrier::testing::LogCapture>& logs, std::string_view text) {
        drain();
        return logs->contains(text);
    }
    std::shared_ptr<CarrierSettings> settings_;
};

TEST_F(CarrierSettingsLoadedTest, ValueSourcesAndFallBacks) {
    settings_->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary({{"both", "carrier"}})));
    settings_->reloadPreferences(kDefaultCarrierBundleDomain,
                                 file("d.plist", plist::Value::dictionary({{"both", "default"}, {"only", "default"}})));
    auto logs = carrier::testing::LogCapture::attach();
    // A key the loaded carrier file lacks: nothing from the domain, the default bundle's value with it.
    EXPECT_FALSE(settings_->CopyValueFromBundle(kCarrierBundleDomain, "only", std::nullopt, false));
    EXPECT_EQ(settings_->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "only", std::nullopt, false)->stringValue(),
              "default");
    EXPECT_TRUE(logged(logs, "Source of value is: kCarrierSettingValueSourceDefaultBundle"));
    EXPECT_EQ(settings_->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "both", std::nullopt, false)->stringValue(),
              "carrier");
    EXPECT_TRUE(logged(logs, "Source of value is: kCarrierSettingValueSourceCarrierBundle"));
    EXPECT_EQ(settings_->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "none", plist::Value(3), false)->asInt64(), 3);
    EXPECT_TRUE(logged(logs, "Source of value is: kCarrierSettingValueSourceDefault"));
    // The loaded file answers; the store is not asked even when it has the key.
    storeValue(kCarrierBundleDomain, "only", plist::Value("store"));
    EXPECT_FALSE(settings_->CopyPreferenceValue(kCarrierBundleDomain, "only", true));
}

TEST_F(CarrierSettingsLoadedTest, DataDomainFollowsTheRadioSimMode) {
    int fired = 0;
    auto c = event::carrier::cellular_data_bundle_updated.connect([&] { ++fired; });
    storeValue(kCarrier2BundleDomain, "k", plist::Value("store2"));
    storeValue(kDataBundleDomain, "k", plist::Value("data"));
    settings_->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary({{"k", "carrier"}})));
    EXPECT_EQ(settings_->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "carrier");
    settings_->handleRadioSimModeChanged(plist::Value(2));
    settings_->flush();
    EXPECT_EQ(settings_->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "store2");
    settings_->handleRadioSimModeChanged(plist::Value(3));
    settings_->flush();
    EXPECT_EQ(settings_->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "data");
    settings_->handleRadioSimModeChanged(plist::Value(0));
    settings_->handleRadioSimModeChanged(std::nullopt);
    settings_->flush();
    EXPECT_EQ(fired, 1);
    c.disconnect();
}

// The settings follow the radio SIM mode that the property server carries.
TEST_F(CarrierSettingsLoadedTest, RadioSimModeAndStateDumpArriveThroughThePropertyServer) {
    settings_.reset();  // only this test's settings may answer the mode event
    auto server = TVNRestServer::instance();
    server->execute_async([server] { server->start_sync(); });
    drain();
    auto settings = CarrierSettings::create();
    settings->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary({{"k", "carrier"}})));
    storeValue(kCarrier2BundleDomain, "k", plist::Value("store2"));
    drain();
    int fired = 0;
    auto c = event::carrier::cellular_data_bundle_updated.connect([&] { ++fired; });

    auto queue = kestros::dispatch::Queue::createSerial("test.publisher");
    kestros::fku::RestModule publisher(queue, "test publisher");
    ASSERT_TRUE(publisher.connect(TVNRestServer::createLocalConnection()));
    publisher.setProperty("/tvn/props/rs_mode", kestros::qpc::qpc_int64_create(2));
    drain();
    settings->flush();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(settings->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "store2");
    publisher.setProperty("/tvn/props/rs_mode", kestros::qpc::qpc_int64_create(0));
    drain();
    settings->flush();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(settings->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "carrier");

    c.disconnect();
    publisher.disconnect();
    settings.reset();
    drain();
    TVNRestServer::resetInstanceForTests();
}

TEST_F(CarrierSettingsLoadedTest, ReloadOfAMissingFileEmptiesTheDomainAndDataDomainReloadsAreIgnored) {
    settings_->reloadPreferences(kOperatorBundleDomain, file("o.plist", plist::Value::dictionary({{"k", "op"}})));
    EXPECT_EQ(settings_->CopyPreferenceValue(kOperatorBundleDomain, "k", false)->stringValue(), "op");
    auto logs = carrier::testing::LogCapture::attach();
    settings_->reloadPreferences(kDataBundleDomain, file("x.plist", plist::Value::dictionary({{"k", "x"}})));
    settings_->reloadPreferences("com.example.other", file("y.plist", plist::Value::dictionary({{"k", "y"}})));
    settings_->flush();
    EXPECT_FALSE(logged(logs, "Reloading"));
    settings_->reloadPreferences(kOperatorBundleDomain, (root() / "missing.plist").string());
    EXPECT_FALSE(settings_->CopyPreferenceValue(kOperatorBundleDomain, "k", false));
}

TEST_F(CarrierSettingsLoadedTest, ClientKeysOnly) {
    settings_->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary(
                                                                           {{"AttachAPN", "apn"}, {"Secret", "s"}})));
    EXPECT_EQ(settings_->copyCarrierValue("AttachAPN")->stringValue(), "apn");
    EXPECT_FALSE(settings_->copyCarrierValue("Secret"));
    EXPECT_FALSE(settings_->copyCarrierValue(""));
}

}  // namespace
