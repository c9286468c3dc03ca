// Where the entitlement server address comes from: the carrier's settings, https only; the
// device-specific override only on internal builds.
#include <gtest/gtest.h>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace entitlements {
namespace {

using kestros::plist::Value;

class SettingsTest : public kestros::testing::DeviceTest {
protected:
    virtual bool internalBuild() const { return false; }
    void SetUp() override {
        DeviceTest::SetUp();
        // Before anything asks: the build kind is read once.
        if (internalBuild()) kestros::device::setAnswerForTests("InternalBuild", Value(true));
        setDeviceSpecificPreference("kEntitlementsServerAddress", Value(std::string("https://override.example/")));
        setDeviceSpecificPreference("kTestUseLoopback", Value(std::string("lo")));
    }
    void writeCarrier(std::optional<Value> entitlements) {
        const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        std::filesystem::create_directories(path.parent_path());
        Value dict = entitlements ? Value::dictionary({{"CarrierEntitlements", *entitlements}}) : Value::dictionary({});
        ASSERT_TRUE(kestros::plist::writeFile(path, dict, kestros::plist::Format::Xml).ok());
    }
};

class InternalSettingsTest : public SettingsTest {
    bool internalBuild() const override { return true; }
};

TEST_F(SettingsTest, CarrierAddressMustBeHttps) {
    const std::pair<const char*, const char*> cases[] = {{"https://e.example/x", "https://e.example/x"},
                                                         {"HTTPS://e.example/", "HTTPS://e.example/"},
                                                         {"http://e.example/", ""},
                                                         {"e.example", ""},
                                                         {"", ""}};
    for (auto [given, expected] : cases) {
        writeCarrier(Value::dictionary({{"ServerAddress", Value(std::string(given))}}));
        EXPECT_EQ(getEntitlementsServerAddress(kDriverContextCell, "com.quillon.carrier"), expected) << given;
    }
}

TEST_F(SettingsTest, DeviceOverrideIsIgnoredOnReleaseBuilds) {
    writeCarrier(std::nullopt);
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextCell, "com.quillon.carrier"), "");
    EXPECT_EQ(getEntitlementsBindingInterface(kDriverContextCell, "com.quillon.carrier"), "");
}

TEST_F(InternalSettingsTest, DeviceOverrideCountsOnInternalBuilds) {
    writeCarrier(std::nullopt);
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextCell, "com.quillon.carrier"), "https://override.example/");
    EXPECT_EQ(getEntitlementsBindingInterface(kDriverContextCell, "com.quillon.carrier"), "lo");
}

// A carrier bundle without entitlement settings takes those of the default carrier bundle; its
// own settings win when it has them.
TEST_F(SettingsTest, MissingCarrierSettingsComeFromTheDefaultBundle) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.default.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
                    path,
                    Value::dictionary({{"CarrierEntitlements",
                                        Value::dictionary({{"ServerAddress", Value(std::string("https://default.example/"))}})},
                                       {"AllowedServicesTypeMaskOnInternet", Value::integer(int64_t(0x8000))}}),
                    kestros::plist::Format::Xml)
                    .ok());
    writeCarrier(std::nullopt);
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextCell, "com.quillon.carrier"), "https://default.example/");
    writeCarrier(Value::dictionary({{"ServerAddress", Value(std::string("https://own.example/"))}}));
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextCell, "com.quillon.carrier"), "https://own.example/");
}

TEST_F(SettingsTest, PeriodsAndVersions) {
    writeCarrier(Value::dictionary({{"UpdatePeriod", Value::integer(int64_t(12))},
                                    {"ProtocolVersion", Value::integer(int64_t(2))},
                                    {"UserAgent", Value(std::string("T/$version $version"))}}));
    EXPECT_EQ(getEntitlementsUpdatePeriod(kDriverContextCell, "com.quillon.carrier"), 720);
    EXPECT_EQ(getEntitlementsProtocolVersion(kDriverContextCell, "com.quillon.carrier"), "1");
    EXPECT_EQ(buildEntitlementsUserAgent(kDriverContextCell, "com.quillon.carrier"), "T/1.0 $version");
    writeCarrier(Value::dictionary({{"UpdatePeriod", Value(std::string("12"))}}));
    EXPECT_EQ(getEntitlementsUpdatePeriod(kDriverContextCell, "com.quillon.carrier"), 1440);
    writeCarrier(Value::dictionary({{"SupportedEntitlements", Value::integer(int64_t(0x3FFF))}}));
    auto mask = getSupportedEntitlementsMask(kDriverContextCell, "com.quillon.carrier");
    EXPECT_FALSE(mask.test(9));
    EXPECT_EQ(mask.count(), 13u);
    EXPECT_TRUE(getSupportedEntitlementsMask(kDriverContextDrumvel, "com.quillon.carrier").none());
}

class PairedPushServices final : public PhoneServicesInterface {
public:
    std::optional<Value> bundle;
    std::optional<Value> copyCBValue(const std::vector<std::string>& keyPath, const std::optional<Value>& fallback) override {
        const Value* v = bundle && keyPath.size() == 1 ? bundle->get(keyPath[0]) : nullptr;
        return v ? std::optional<Value>(*v) : fallback;
    }
};

// The push settings sit at the top of the carrier bundle; the relay-calling driver reads the
// paired phone's copy of them.
TEST_F(SettingsTest, PushSettingsComeFromTheBundleOrThePairedPhonesCopy) {
    const Value push = Value::dictionary({{"Topic", Value(std::string("push.topic"))},
                                          {"VoWiFiTopic", Value(std::string("push.wifi"))},
                                          {"VVMTopic", Value(std::string("push.vvm"))},
                                          {"UseDevelopmentEnvironment", Value(true)}});
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"PushSettings", push}}), kestros::plist::Format::Xml).ok());
    auto services = std::make_shared<PairedPushServices>();
    PhoneServicesInterface::setInstance(services);
    EXPECT_FALSE(getEntitlementsPushTopic(kDriverContextDrumvel)) << "no copy yet";
    EXPECT_FALSE(useEntitlementsPushDevelopmentEnvironment(kDriverContextDrumvel));
    services->bundle = Value::dictionary({{"PushSettings", Value::dictionary({{"VVMTopic", Value(std::string("relay.vvm"))}})}});
    struct Case {
        int context;
        std::optional<std::string> topic, wifi, vvm;
        bool development;
    };
    const Case cases[] = {
        {kDriverContextCell, "push.topic", "push.wifi", "push.vvm", true},
        {kDriverContextDrumvel, std::nullopt, std::nullopt, "relay.vvm", false},
        {7, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        EXPECT_EQ(getEntitlementsPushTopic(c.context), c.topic);
        EXPECT_EQ(getEntitlementsVoWiFiPushTopic(c.context), c.wifi);
        EXPECT_EQ(getEntitlementsVVMPushTopic(c.context), c.vvm);
        EXPECT_EQ(useEntitlementsPushDevelopmentEnvironment(c.context), c.development);
    }
    PhoneServicesInterface::setInstance(nullptr);
}

}  // namespace
}  // namespace entitlements
