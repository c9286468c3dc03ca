#include <gtest/gtest.h>

#include "ComponentsTestSupport.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Components/DAComponentPresenceTests.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/Sensors/DAAccelerometerSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAAmbientLightSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DABluetoothScanTest.h"
#include "PeltoDiagnostics/Sensors/DACompassSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DADigitalCrownDataTest.h"
#include "PeltoDiagnostics/Sensors/DAGyroSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAHeartRateSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DANearFieldPresenceTest.h"
#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"
#include "kestros/device/DeviceInfo.h"

namespace diagnostics::testing {
namespace {

// A presence-check test that finds its component and records what it was told.
class FoundCheck : public DAPresenceCheck {
public:
    int64_t checkPresence() override {
        ++checks;
        return 0;
    }
    int checks = 0;
};

class PresenceBatteryTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        kestros::device::setAnswerForTests("SerialNumber", Value("QX7T2LM9KD4P"));
        DATestResult::setSystemSerialNumberSource(DASystemSerialNumber);
    }
    std::shared_ptr<DAComponentPresenceTests> battery(Value predicates) {
        auto test = std::make_shared<DAComponentPresenceTests>();
        test->setPredicates(predicates);
        test->setTestResult(DATestResult::resultsWithPredicates(predicates, kDAComponentPresenceTestsID));
        return test;
    }
};

TEST_F(PresenceBatteryTest, TheBatterysOwnSerialNumberAndStatus) {
    struct Case {
        const char* serial;
        int64_t status;
    } cases[] = {{"F5D7K2Q9WX1B", 0}, {"ABC", 900}};
    for (const auto& c : cases) {
        resetDevice();
        kestros::device::setAnswerForTests("SerialNumber", Value("QX7T2LM9KD4P"));
        useRegistry({entry("battery", "IOPMPowerSource", Value::dictionary({{"Serial", c.serial}, {"built-in", true}}))});
        auto test = battery(Value::dictionary({{"type", "Battery"}}));
        test->runBattery();
        EXPECT_EQ(test->testResult()->testStatus(), c.status) << c.serial;
        EXPECT_EQ(test->testResult()->componentSerialNumber(), std::optional<std::string>(c.serial));
    }
}

TEST_F(PresenceBatteryTest, TheAudioIdentifierPicksTheCheck) {
    useRegistry({entry("audio-actuator")});
    auto haptic = battery(Value::dictionary({{"type", "Audio"}, {"identifier", "HapticEngine"}}));
    haptic->runBattery();
    EXPECT_EQ(haptic->testResult()->testStatus(), 0);
    EXPECT_EQ(haptic->audio()->identifier(), std::optional<std::string>("HapticEngine"));
    EXPECT_EQ(haptic->audio()->type(), "Audio");
    // Without an identifier it is the codec, which this registry lacks.
    auto codec = battery(Value::dictionary({{"type", "Audio"}}));
    codec->runBattery();
    EXPECT_EQ(codec->testResult()->testStatus(), 2002);
}

TEST_F(PresenceBatteryTest, APresenceCheckTestGivesTheDevicesSerialNumber) {
    auto test = battery(Value::dictionary({{"type", "Gyro"}}));
    auto gyro = std::make_shared<FoundCheck>();
    test->setGyro(gyro);
    test->runBattery();
    EXPECT_EQ(gyro->checks, 1);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->componentSerialNumber(), std::optional<std::string>("QX7T2LM9KD4P"));
    EXPECT_EQ(gyro->type(), "Gyro");
}

TEST_F(PresenceBatteryTest, TheNearFieldTypeUsesThePresenceTestNotTheProbe) {
    auto test = battery(Value::dictionary({{"type", "Tappel"}}));
    auto table = test->presenceCheckForType();
    auto object = table.at("Tappel")();
    EXPECT_TRUE(std::dynamic_pointer_cast<DANearFieldPresenceTest>(object));
    EXPECT_EQ(object, test->nearField());  // made once, then kept
}

template <class T>
bool is(const std::shared_ptr<DAPresenceCheckProtocol>& object) {
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

// Every type of the battery makes its own kind of presence object, once.
TEST_F(PresenceBatteryTest, EachTypeMakesItsOwnPresenceObject) {
    using Check = bool (*)(const std::shared_ptr<DAPresenceCheckProtocol>&);
    const std::pair<const char*, Check> cases[] = {
        {"Audio", is<DAAudioComponent>},
        {"Bluetooth", is<DABluetoothScanTest>},
        {"WiFi", is<DAWiFiComponent>},
        {"HeartRateSensor", is<DAHeartRateSensorDataTest>},
        {"DigitalCrown", is<DADigitalCrownDataTest>},
        {"Tappel", is<DANearFieldPresenceTest>},
        {"Battery", is<DABatteryComponent>},
        {"Accelerometer", is<DAAccelerometerSensorDataTest>},
        {"Gyro", is<DAGyroSensorDataTest>},
        {"Compass", is<DACompassSensorDataTest>},
        {"ALS", is<DAAmbientLightSensorDataTest>},
        {"MultiTouch", is<DAMultiTouchComponent>},
        {"Display", is<DADisplayComponent>},
        {"ForceTouch", is<DAForceTouchComponent>},
    };
    auto test = battery(Value::null());
    auto table = test->presenceCheckForType();
    EXPECT_EQ(table.size(), std::size(cases));
    for (const auto& [type, check] : cases) {
        ASSERT_TRUE(table.count(type)) << type;
        auto object = table.at(type)();
        EXPECT_TRUE(check(object)) << type;
        EXPECT_EQ(object, table.at(type)()) << type;
    }
    EXPECT_TRUE(is<DAGyroSensorDataTest>(test->gyro()));
}

// A copy of the table kept after the test is gone makes nothing.
TEST_F(PresenceBatteryTest, TheTableDoesNotKeepTheTest) {
    auto test = battery(Value::null());
    auto table = test->presenceCheckForType();
    std::weak_ptr<DAComponentPresenceTests> weak = test;
    test.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(table.at("Gyro")());
}

TEST_F(PresenceBatteryTest, RefusesWhatItCannotCheck) {
    struct Case {
        Value predicates;
        const char* logged;
    } cases[] = {
        {Value::dictionary({{"type", "Storage"}}), "Test Storage is not found."},
        {Value::dictionary({{"type", "Sensor"}}), "Test Sensor is not found."},
        {Value::dictionary({{"identifier", "Codec"}}), nullptr},
        {Value::dictionary({{"type", 7}}), nullptr},
        {Value::null(), nullptr},
    };
    for (const auto& c : cases) {
        auto test = battery(c.predicates);
        test->runBattery();
        EXPECT_EQ(test->testResult()->testStatus(), -902) << c.predicates.description();
        EXPECT_FALSE(test->testResult()->componentSerialNumber());
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        if (c.logged) {
            EXPECT_TRUE(log().contains(c.logged, kDALogError));
        }
    }
}

TEST_F(PresenceBatteryTest, FindingsGoIntoTheResult) {
    useRegistry({entry("lcd")});
    auto test = battery(Value::dictionary({{"type", "Display"}}));
    test->runBattery();
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_TRUE(test->testResult()->data().contains("isZoomed"));
}

TEST_F(PresenceBatteryTest, OnlyTheSelectedObjectIsMade) {
    auto test = battery(Value::dictionary({{"type", "WiFi"}}));
    bool madeOther = false;
    auto table = test->presenceCheckForType();
    EXPECT_EQ(table.size(), 14u);
    table["Battery"] = [&] {
        madeOther = true;
        return std::shared_ptr<DAPresenceCheckProtocol>();
    };
    test->setPresenceCheckForType(table);
    test->runBattery();
    EXPECT_FALSE(madeOther);
    EXPECT_EQ(test->testResult()->testStatus(), 900);  // no Wi-Fi device attached
}

TEST_F(PresenceBatteryTest, ARefusedTestStillFinishes) {
    auto test = battery(Value::null());
    test->start();
    for (int i = 0; i < 50 && !test->isFinished(); ++i) {
        drain();
        advance(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -902);
}

}  // namespace
}  // namespace diagnostics::testing
