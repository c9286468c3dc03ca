#include "Telvane/Source/Switches/FeatureSwitches.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace prefs = kestros::prefs;
using kestros::plist::Value;

class FeatureSwitchesTest : public kestros::testing::DeviceTest {
protected:
    // The build type is computed once per process state and test overrides do not survive the
    // singleton reset, so the build comes from the device-information file and every singleton
    // is reset to read it.
    void setBuild(bool internal, bool carrier) {
        const auto path = root() / "System/Library/Kestros/DeviceInfo.plist";
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            << "<key>InternalBuild</key><" << (internal ? "true" : "false") << "/>"
                            << "<key>CarrierInstallCapability</key><" << (carrier ? "true" : "false") << "/>"
                            << "</dict></plist>\n";
        kestros::resetSingletonsForTests();
    }
    static void store(const char* key, const Value& v) {
        ASSERT_TRUE(prefs::setValue(key, v, kFeatureSwitchDomain, prefs::kCurrentUser, prefs::kAnyHost).ok());
    }
    static std::optional<Value> stored(const char* key) {
        prefs::resetForTests();  // read the file as the messaging subsystem's next read would
        return prefs::copyValue(key, kFeatureSwitchDomain, prefs::kCurrentUser, prefs::kAnyHost);
    }
};

TEST_F(FeatureSwitchesTest, CustomerBuildHasNoSwitches) {
    setBuild(false, false);
    store(kDisallowAutomaticSMSKey, Value(true));
    EXPECT_FALSE(getPreferenceBool(kFNKAutomaticSMS));
    setPreferenceBool(kFNKCarrierEntitlements, true);
    EXPECT_FALSE(stored(kDisallowCarrierEntitlementsKey));
}

TEST_F(FeatureSwitchesTest, InternalAndCarrierBuildsStoreAndReadBack) {
    struct Case {
        bool internal, carrier;
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        setBuild(c.internal, c.carrier);
        for (const char* feature : {kFNKAutomaticSMS, kFNKCarrierEntitlements}) {
            setPreferenceBool(feature, true);
            EXPECT_TRUE(getPreferenceBool(feature)) << feature;
            auto v = stored(getFeatureSwitchKey(feature));
            ASSERT_TRUE(v && v->isBool()) << feature;
            EXPECT_TRUE(v->boolValue());
            setPreferenceBool(feature, false);
            EXPECT_FALSE(getPreferenceBool(feature)) << feature;
            v = stored(getFeatureSwitchKey(feature));
            ASSERT_TRUE(v && v->isBool()) << feature;  // false is stored, not removed
            EXPECT_FALSE(v->boolValue());
        }
    }
}

TEST_F(FeatureSwitchesTest, OtherFeatureNamesMapToNothing) {
    setBuild(true, false);
    for (const char* name : {"kFNKAutomaticSms", "DisallowAutomaticSMS", "", "kFNKAutomaticSMS "}) {
        EXPECT_EQ(getFeatureSwitchKey(name), nullptr) << name;
        setPreferenceBool(name, true);
        EXPECT_FALSE(getPreferenceBool(name)) << name;
    }
    EXPECT_TRUE(prefs::copyKeyList(kFeatureSwitchDomain, prefs::kCurrentUser, prefs::kAnyHost).empty());
}

TEST_F(FeatureSwitchesTest, NonBooleanValuesReadAsFalse) {
    setBuild(true, false);
    for (const Value& v : {Value(1), Value("true"), Value::array({Value(true)})}) {
        store(kDisallowAutomaticSMSKey, v);
        EXPECT_FALSE(getPreferenceBool(kFNKAutomaticSMS));
    }
}

}  // namespace
