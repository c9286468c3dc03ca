#include <gtest/gtest.h>

#include "ComponentsTestSupport.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "kestros/device/DeviceInfo.h"

namespace diagnostics::testing {
namespace {

class ComponentManagerTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        DATappelComponent::setSecureElementSerialSource([] { return std::optional<std::string>(); });
        DAForceTouchComponent::setCriticalErrorSource([] { return std::vector<std::string>{}; });
    }
    void TearDown() override {
        DATappelComponent::setSecureElementSerialSource({});
        DAForceTouchComponent::setCriticalErrorSource({});
        ComponentsTest::TearDown();
    }
};

std::vector<std::string> typesOf(const Value& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles.elements())
        out.push_back(p["type"].stringValue() + (p.contains("identifier") ? "/" + p["identifier"].stringValue() : ""));
    return out;
}

TEST_F(ComponentManagerTest, TheProbesInTheirOrder) {
    DAComponentManager manager;
    std::vector<std::string> types;
    for (const auto& c : manager.components()) types.push_back(c->type() + "/" + c->identifier().value_or(""));
    EXPECT_EQ(types, (std::vector<std::string>{
                         "Audio/Codec", "Audio/", "Bluetooth/", "System/", "MLB/", "WiFi/", "Storage/", "Display/",
                         "Sensor/Temperature", "Button/DigitalCrown", "Button/Side", "DigitalCrown/", "HeartRateSensor/",
                         "MultiTouch/", "Battery/", "Gyro/", "Tappel/", "Compass/", "Accelerometer/", "ALS/",
                         "ForceTouch/", "Audio/HapticEngine"}));
    EXPECT_EQ(manager.components()[3], manager.systemComponent());
    EXPECT_EQ(&DAComponentManager::sharedInstance(), &DAComponentManager::sharedInstance());
}

TEST_F(ComponentManagerTest, AFilterSelectsOneIdentifierPerType) {
    DAComponentManager manager;
    struct Case {
        Value filter;
        std::vector<std::string> types;
    } cases[] = {
        {Value::dictionary({{"Audio", "Codec"}}), {"Audio/Codec"}},
        {Value::dictionary({{"Audio", Value::null()}}), {"Audio"}},
        {Value::dictionary({{"Audio", "HapticEngine"}, {"Gyro", Value::null()}}), {"Gyro", "Audio/HapticEngine"}},
        {Value::dictionary({{"Storage", "x"}}), {}},
        {Value::dictionary({{"Nothing", Value::null()}}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(typesOf(manager.profileWithFilter(c.filter)), c.types) << c.filter.description();
    // No filter, or an empty one, selects every probe.
    EXPECT_EQ(typesOf(manager.profileWithFilter(Value::dictionary({}))), typesOf(manager.profile()));
    EXPECT_EQ(typesOf(manager.profileWithFilter(Value::null())), typesOf(manager.profile()));
    EXPECT_TRUE(log().contains("[Profile] Checking presence of component: Gyro", kDALogInfo));
    EXPECT_TRUE(log().contains("[Profile] Adding component: Gyro", kDALogInfo));
}

TEST_F(ComponentManagerTest, TheFlatProfileHasTheDeviceFactsWithoutComponentKeys) {
    kestros::device::setAnswerForTests("MLBSerialNumber", std::nullopt);
    kestros::device::setAnswerForTests("BatteryCurrentCapacity", std::nullopt);
    DAComponentManager manager;
    Value flat = manager.legacyProfile();
    for (const char* gone : {"type", "identifier", "serialNumber"}) EXPECT_FALSE(flat.contains(gone)) << gone;
    for (const char* present : {"mlbSerialNumber", "isBatteryCharging", "currentBatteryLevel", "nandCapacity", "wifiAddress",
                                "bluetoothAddress", "deviceSerialNumber", "udid"})
        EXPECT_TRUE(flat.contains(present)) << present;
    EXPECT_TRUE(flat["mlbSerialNumber"].isNull());
    EXPECT_TRUE(flat["currentBatteryLevel"].isNull());
    EXPECT_EQ(flat["isBatteryCharging"], Value(false));
}

TEST_F(ComponentManagerTest, TheSystemSerialNumberIsTheDevicesAnswer) {
    kestros::device::setAnswerForTests("SerialNumber", Value("QX7T2LM9KD4P"));
    EXPECT_EQ(DASystemSerialNumber(), std::optional<std::string>("QX7T2LM9KD4P"));
}

}  // namespace
}  // namespace diagnostics::testing
