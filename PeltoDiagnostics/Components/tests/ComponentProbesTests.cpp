#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ComponentsTestSupport.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Session/DAEmbeddedDevice.h"
#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/DiagnosticProbes.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/Multitouch.h"
#include "kestros/metrics/PowerLogQueries.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/net/WiFiManagerReachability.h"
#include "kestros/telephony/CarrierInformation.h"
#include "kestros/wlx/WLXPI.h"

namespace diagnostics::testing {
namespace {

using kestros::device::setAnswerForTests;

class ComponentProbesTest : public ComponentsTest {
protected:
    void TearDown() override {
        DABatteryComponent::setPowerLogQuery({});
        DAWiFiComponent::setDeviceCountSource({});
        DAForceTouchComponent::setCriticalErrorSource({});
        DATappelComponent::setSecureElementSerialSource({});
        kestros::net::setWiFiManagerReachable(true);
        kestros::metrics::setPowerLogQueryHandlerForTesting("BatteryQueryForCapacity", {});
        ComponentsTest::TearDown();
    }
    void writeGeneralLog(const std::string& text) {
        auto folder = kestros::root::path(kDAGeneralLogFolder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / kDAGeneralLogName, std::ios::binary) << text;
    }
};

Value powerSource(Value serial) {
    return entry("battery", "IOPMPowerSource",
                 Value::dictionary({{"built-in", true},
                                    {"Serial", std::move(serial)},
                                    {"NominalChargeCapacity", 240},
                                    {"BatteryData", Value::dictionary({{"MaxCapacity", 238},
                                                                       {"CycleCount", 31},
                                                                       {"DesignCapacity", 250},
                                                                       {"Voltage", 3800}})}}));
}

TEST_F(ComponentProbesTest, TheSystemProfileHoldsItsTwentySixFacts) {
    useRegistry({});
    setAnswerForTests("DeviceColor", Value("unknown"));
    setAnswerForTests("UniqueChipID", Value(int64_t{0x1a2b3c4d5e}));
    DASystemComponent system;
    auto profile = system.profile();
    ASSERT_TRUE(profile);
    const std::set<std::string> expected = {
        "systemUptime", "ecid", "deviceName", "deviceColor", "enclosureMaterial", "deviceType", "deviceVersion",
        "deviceInverted", "cpuArchitecture", "carrierName", "currentStandbyTime", "udid", "modelNumber",
        "carrierBundleVersion", "currentUsageTime", "systemBuild", "diagnosticsBuild", "systemVersion",
        "deviceSerialNumber", "diagnosticsVersion", "lastRestoreDate", "lastUpdateDate", "lastEraseDate",
        "setupCompletedDate", "localTimeZone", "marketingVersion", "type", "serialNumber"};
    std::set<std::string> keys;
    for (const auto& [k, v] : profile->entries()) keys.insert(k);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE((*profile)["deviceColor"].isNull());
    EXPECT_EQ((*profile)["ecid"], Value("1a2b3c4d5e"));
    EXPECT_EQ((*profile)["type"], Value("System"));
    EXPECT_EQ((*profile)["serialNumber"], (*profile)["deviceSerialNumber"]);
    // No shell to ask for the battery's usage times: -1 stays.
    EXPECT_EQ((*profile)["currentUsageTime"], Value("-1"));
    EXPECT_EQ((*profile)["currentStandbyTime"], Value("-1"));
    EXPECT_EQ((*profile)["lastUpdateDate"], Value(""));
    EXPECT_EQ((*profile)["deviceInverted"], Value(false));
    EXPECT_TRUE((*profile)["carrierName"].isNull());
}

TEST_F(ComponentProbesTest, SystemFactsFromTheirSources) {
    useRegistry({});
    ASSERT_TRUE(kestros::telephony::setSubscriberCarrierName(std::string("Fjordlink")).ok());
    kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(true);
    DASystemComponent system;
    EXPECT_EQ(system.carrierName(), Value("Fjordlink"));
    EXPECT_EQ(system.deviceInverted(), Value(true));
    kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
    EXPECT_EQ(system.productClass(), Value("Quillon Vantle"));
    // 2 January 2026 10:00:00 UTC.
    ASSERT_TRUE(kestros::prefs::setAppValue("SetupLastExit", Value::date(788954400.0), kDASetupAssistantDomain).ok());
    auto setup = system.setupCompletedDate();
    ASSERT_TRUE(setup.isString());
    auto parsed = DADateFormatter::sharedFormatter().formatterWithType(0)->dateFromString(setup.stringValue());
    ASSERT_TRUE(parsed) << setup.stringValue();
    EXPECT_DOUBLE_EQ(*parsed, 788954400.0);
    auto uptime = system.systemUptime();
    ASSERT_TRUE(uptime.isNumber());
    EXPECT_GE(uptime.asDouble(), 0.0);
}

TEST_F(ComponentProbesTest, EnclosureMaterialByNumber) {
    struct Case {
        Value dmin;
        Value text;
    } cases[] = {
        {Value::dictionary({{"2", 3}}), Value("Silver Aluminum")},
        {Value::dictionary({{"2", 4}}), Value("Space Grey Aluminum")},
        {Value::dictionary({{"2", 5}}), Value("Stainless Steel")},
        {Value::dictionary({{"2", 7}}), Value("Space Black Stainless Steel")},
        {Value::dictionary({{"2", 9}}), Value("Rose Gold")},
        {Value::dictionary({{"2", 6}}), Value::null()},
        {Value::dictionary({{"3", 1}}), Value::null()},
        {Value("Silver"), Value::null()},
    };
    DASystemComponent system;
    for (const auto& c : cases) {
        setAnswerForTests("DMin", c.dmin);
        EXPECT_EQ(system.enclosureMaterial(), c.text) << c.dmin.description();
    }
}

TEST_F(ComponentProbesTest, TheLogHeaderDateKeepsTheCalendarYearOnTheLastDayOfTheYear) {
    // 31 December 2024 falls in the first week of 2025: a week-based year would say 2025.
    writeGeneralLog("Version: 3.2\nCreated: 12/31/2024 22:15:00 +0000\nModel: Watch2,4\n\nCreated: 01/01/2020 00:00:00 +0000\n");
    DASystemComponent system;
    const std::string text = system.generalLogCreationDateFromHeader();
    auto parsed = DADateFormatter::sharedFormatter().formatterWithType(0)->dateFromString(text);
    ASSERT_TRUE(parsed) << text;
    auto expected = DADateFormatter::sharedFormatter().formatterWithType(1)->dateFromString("12/31/2024 22:15:00 +0000");
    ASSERT_TRUE(expected);
    EXPECT_DOUBLE_EQ(*parsed, *expected);
    EXPECT_EQ(system.lastUpdateDate(), Value(text));
    EXPECT_TRUE(system.lastRestoreDate().isString());
}

TEST_F(ComponentProbesTest, TheLogHeaderEndsAtTheFirstEmptyLine) {
    writeGeneralLog("Version: 3.2\n\nCreated: 12/31/2024 22:15:00 +0000\n");
    EXPECT_EQ(DASystemComponent().generalLogCreationDateFromHeader(), "");
    writeGeneralLog("Created: 12/31/2024 22:15:00 +0000: extra\nCreated: not a date\n");
    EXPECT_EQ(DASystemComponent().generalLogCreationDateFromHeader(), "");
    // No blank line: a long header is read to its end, and the data lines end it.
    std::string header;
    for (int i = 1; i < 66; ++i) header += "Key" + std::to_string(i) + ": value\n";
    writeGeneralLog(header + "Created: 12/31/2024 22:15:00 +0000\n1735683300 Fault Created: 01/01/2020\n");
    EXPECT_NE(DASystemComponent().generalLogCreationDateFromHeader(), "");
    writeGeneralLog("Version: 3.2\n1735683300 0 data\nCreated: 12/31/2024 22:15:00 +0000\n");
    EXPECT_EQ(DASystemComponent().generalLogCreationDateFromHeader(), "");
}

TEST_F(ComponentProbesTest, BatteryPresenceFollowsItsSerialNumber) {
    struct Case {
        Value serial;
        int64_t status;
    } cases[] = {{Value("ABC"), 900}, {Value("ABCD"), 0}, {Value(1234), 900}};
    for (const auto& c : cases) {
        resetDevice();
        useRegistry({powerSource(c.serial)});
        DABatteryComponent battery;
        EXPECT_EQ(battery.checkPresence(), c.status) << c.serial.description();
        auto serial = battery.serialNumber();
        ASSERT_TRUE(serial);
        EXPECT_EQ(*serial, c.serial.isString() ? c.serial : Value::null());
    }
}

TEST_F(ComponentProbesTest, TheGasGaugeTakesTheRegistryAndThePowerLog) {
    useRegistry({powerSource(Value("F5D7K2Q9WX1B")),
                 entry("charger", "QuillonARMPMUCharger",
                       Value::dictionary({{"BatteryData", Value::dictionary({{"LifetimeData", Value::dictionary({{"Raw", "LT01"}})}})}}))});
    kestros::metrics::setPowerLogQueryHandlerForTesting(
        "BatteryQueryForCapacity", [](int kind, const Value&) -> std::optional<Value> {
            if (kind != 32) return std::nullopt;
            return Value::dictionary({{"fullChargeCapacityMax", 251.7}, {"fullChargeCapacityMin", "low"},
                                      {"fullChargeCapacityAvg", 240}});
        });
    setAnswerForTests("BatteryCurrentCapacity", Value(57));
    setAnswerForTests("BatteryIsCharging", Value(true));
    DABatteryComponent battery;
    auto profile = battery.profile();
    ASSERT_TRUE(profile);
    EXPECT_EQ((*profile)["lifetimeDataRaw"], Value("LT01"));
    EXPECT_EQ((*profile)["nominalChargeCapacity"].asInt64(), 240);
    EXPECT_EQ((*profile)["fullChargeCapacity"].asInt64(), 238);
    EXPECT_EQ((*profile)["cycleCount"].asInt64(), 31);
    EXPECT_EQ((*profile)["designCapacity"].asInt64(), 250);
    EXPECT_FALSE(profile->contains("Voltage"));
    EXPECT_EQ((*profile)["fullChargeCapacityMax"], Value(int64_t{251}));
    EXPECT_EQ((*profile)["fullChargeCapacityMin"], Value(int64_t{-1}));
    EXPECT_EQ((*profile)["fullChargeCapacityAvg"], Value(int64_t{240}));
    EXPECT_EQ((*profile)["currentBatteryLevel"], Value("57"));
    EXPECT_EQ((*profile)["isBatteryCharging"], Value(true));
    EXPECT_EQ((*profile)["type"], Value("Battery"));
    EXPECT_EQ((*profile)["serialNumber"], Value("F5D7K2Q9WX1B"));
}

TEST_F(ComponentProbesTest, WithoutThePowerLogTheCapacityHistoryIsLeftOut) {
    useRegistry({powerSource(Value("F5D7K2Q9WX1B"))});
    DABatteryComponent battery;
    auto gauge = battery.getGasGaugeData();
    ASSERT_TRUE(gauge);
    EXPECT_FALSE(gauge->contains("fullChargeCapacityMax"));
    EXPECT_EQ((*gauge)["lifetimeDataRaw"], Value(""));
}

TEST_F(ComponentProbesTest, NoBuiltInPowerSourceMeansNoBatteryProfile) {
    useRegistry({entry("battery", "IOPMPowerSource", Value::dictionary({{"Serial", "F5D7K2Q9WX1B"}}))});
    DABatteryComponent battery;
    EXPECT_FALSE(battery.profile());
    EXPECT_TRUE(log().contains("[ERROR] Could not find the IOPMPowerSource service", kDALogError));
}

TEST_F(ComponentProbesTest, TemperatureKeysFromTheSensorLocations) {
    using kestros::device::HIDService;
    auto sensor = [](const char* name, int32_t location) {
        return std::make_shared<HIDService>(name, 0xFF00, 5, Value::dictionary({{"LocationID", location}}));
    };
    const int32_t tsk0 = ('T' << 24) | ('S' << 16) | ('k' << 8) | '0';
    auto skin = sensor("skin", tsk0);
    auto five = sensor("five", 5);
    auto absent = sensor("absent", -1);
    auto other = std::make_shared<HIDService>("accel", 0xFF00, 3, Value::dictionary({{"LocationID", 7}}));
    kestros::device::setHIDServicesForTests({skin, five, absent, other});
    kestros::device::deliverHIDEvent(skin, Value::dictionary({{"EventType", "Temperature"}, {"Type", 15},
                                                              {"Fields", Value::dictionary({{"983040", 31.5}})}}));
    DATemperatureSensorComponent temperature(kDAComponentIdentifierTemperature);
    EXPECT_TRUE(temperature.isPresent());
    auto data = temperature.temperatureData();
    ASSERT_EQ(data.size(), 2u) << data.description();
    EXPECT_FLOAT_EQ(static_cast<float>(data["TSk0"].asDouble()), 31.5f);
    EXPECT_TRUE(data["  5 "].isNull());
    EXPECT_EQ(DATemperatureSensorComponent::parseHIDLocationID(-5), " -5 ");
    EXPECT_EQ(DATemperatureSensorComponent::parseHIDLocationID(0x0A000000), "167772160 ");

    kestros::device::setHIDEventSystemAvailableForTests(false);
    EXPECT_FALSE(temperature.isPresent());
    EXPECT_TRUE(log().contains("[ERROR] - Could not create HID event system.", kDALogError));
}

TEST_F(ComponentProbesTest, ButtonNamesEndAtEachZeroByte) {
    const std::string bytes("menu\0help\0hold", 14);
    auto names = DAButtonComponent::parseStringToArray(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(names, (std::vector<std::string>{"menu", "help"}));
    EXPECT_TRUE(DAButtonComponent::parseStringToArray(nullptr, 5).empty());

    useRegistry({entry("buttons", "IOService",
                       Value::dictionary({{"button-names", Value::data(kestros::plist::Bytes(bytes.begin(), bytes.end()))}}))});
    DAButtonComponent side(kDAComponentIdentifierSide), crown(kDAComponentIdentifierDigitalCrown),
        sleep(std::string("Sleep")), unknown(std::string("Pedal"));
    EXPECT_TRUE(side.isPresent());
    EXPECT_TRUE(crown.isPresent());
    EXPECT_FALSE(sleep.isPresent());  // "hold" had no final zero byte
    EXPECT_FALSE(unknown.isPresent());
    EXPECT_EQ(side.checkPresence(), kDAComponentNoCheck);
}

TEST_F(ComponentProbesTest, NoButtonEntryMeansNoButtons) {
    useRegistry({entry("gyro")});
    DAButtonComponent side(kDAComponentIdentifierSide);
    EXPECT_FALSE(side.isPresent());
    EXPECT_FALSE(side.buttonsDetected());
    EXPECT_TRUE(log().contains("Error: IOService:buttons is not found in IORegistry", kDALogError));
}

TEST_F(ComponentProbesTest, WiFiPresenceFromTheDeviceCount) {
    DAWiFiComponent wifi;
    kestros::net::setWiFiManagerReachable(false);
    EXPECT_EQ(wifi.wifiDeviceCount(), -1);
    EXPECT_EQ(wifi.checkPresence(), -901);
    kestros::net::setWiFiManagerReachable(true);
    EXPECT_EQ(wifi.checkPresence(), 900);
    ASSERT_TRUE(kestros::net::WiFiManagerClient::setDeviceAttached("en0", true));
    EXPECT_EQ(wifi.checkPresence(), 0);
    // The board's serial is left out when the device has none.
    setAnswerForTests("WirelessBoardSnum", std::nullopt);
    auto profile = wifi.profile();
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->contains("serialNumber"));
    EXPECT_TRUE(profile->contains("wifiAddress"));
}

TEST_F(ComponentProbesTest, AudioPresenceByIdentifier) {
    struct Case {
        std::vector<Value> registry;
        std::optional<std::string> identifier;
        int64_t status;
        const char* logged;
    };
    std::vector<Case> cases = {
        {{entry("audio-actuator0")}, std::string("HapticEngine"), 0, nullptr},
        {{entry("audio-actuator")}, std::string("HapticEngine"), 0, nullptr},
        {{entry("vibrator")}, std::string("HapticEngine"), 900, nullptr},
        {{entry("vibrator")}, std::string("VibrationMotor"), 0, nullptr},
        {{entry("codec", "QuillonEmbeddedAudio", Value::dictionary({{"CodecUID", "Codec"}, {"Ping", true}}))},
         std::string("Codec"), 0, nullptr},
        {{entry("codec", "QuillonEmbeddedAudio", Value::dictionary({{"CodecUID", "Codec"}, {"Ping", 1}}))},
         std::nullopt, 2001, "Audio NOT found. Codec ping failed."},
        {{entry("codec", "QuillonEmbeddedAudio", Value::dictionary({{"CodecUID", "Other"}, {"Ping", true}}))},
         std::nullopt, 2002, "Audio NOT found. Cannot find QuillonEmbeddedAudio service."},
    };
    for (const auto& c : cases) {
        resetDevice();
        useRegistry(c.registry);
        DAAudioComponent audio(c.identifier);
        EXPECT_EQ(audio.checkPresence(), c.status) << c.identifier.value_or("none");
        if (c.logged) {
            EXPECT_TRUE(log().contains(c.logged, kDALogError));
        }
    }
}

TEST_F(ComponentProbesTest, DisplayPresenceAndZoom) {
    auto framebuffer = [](double w, double h) {
        return entry("disp0", kestros::device::kFramebufferClass,
                     Value::dictionary({{"DisplayDeviceName", "disp0"},
                                        {"canvas-sizes", Value::array({Value::dictionary({{"width", 312.0}, {"height", 390.0}}),
                                                                       Value::dictionary({{"width", w}, {"height", h}})})}}));
    };
    useRegistry({entry("edp"), framebuffer(272, 340)});
    DADisplayComponent display;
    EXPECT_EQ(display.checkPresence(), 0);
    EXPECT_EQ(display.data()["isZoomed"], Value(true));

    setAnswerForTests(kestros::device::kDisplayZoomKey,
                      Value::dictionary({{"default", Value::array({Value(156), Value(2), Value(195), Value(2)})},
                                         {"zoomed", Value::array({Value(136), Value(2), Value(170)})}}));
    EXPECT_FALSE(display.zoomed());

    resetDevice();
    useRegistry({framebuffer(312, 390)});
    DADisplayComponent missing;
    EXPECT_EQ(missing.checkPresence(), 900);
    EXPECT_TRUE(log().contains("LCD NOT found.\n", kDALogError));
    EXPECT_EQ(missing.data()["isZoomed"], Value(false));
}

TEST_F(ComponentProbesTest, MultitouchPresenceAndResetCount) {
    namespace mt = kestros::device::multitouch;
    useRegistry({entry("touch", mt::kMultitouchDeviceClass, Value::dictionary({{"ForceSupported", true}}))});
    DAMultiTouchComponent touch;
    EXPECT_EQ(touch.checkPresence(), 2020);
    EXPECT_FALSE(touch.data().contains("multitouchResetCount"));
    EXPECT_TRUE(log().contains("MultiTouch not found", kDALogError));
    mt::simulator::setPresent(false);
    EXPECT_EQ(touch.checkPresence(), -2021);
    EXPECT_TRUE(touch.resetCount().isNull());

    resetDevice();
    useRegistry({entry("touch", mt::kMultitouchDeviceClass, Value::dictionary({{"ResetCount", 3}}))});
    DAMultiTouchComponent counted;
    EXPECT_EQ(counted.checkPresence(), 0);
    EXPECT_EQ(counted.data()["multitouchResetCount"].asInt64(), 3);
    EXPECT_EQ(counted.resetCount().asInt64(), 3);
}

TEST_F(ComponentProbesTest, ForceTouchByTheControllersErrors) {
    useRegistry({entry("touch", "QuillonMultitouchDevice", Value::dictionary({{"ForceSupported", true}}))});
    DAForceTouchComponent force;
    EXPECT_TRUE(force.isPresent());
    DAForceTouchComponent::setCriticalErrorSource([] { return std::vector<std::string>{"Sensor open", "Cal missing"}; });
    EXPECT_EQ(force.checkPresence(), 900);
    EXPECT_EQ(force.data()["ForceTouchErrors"], Value::array({Value("Sensor open"), Value("Cal missing")}));
    EXPECT_EQ((*force.profile())["Errors"].size(), 2u);
    DAForceTouchComponent::setCriticalErrorSource([] { return std::vector<std::string>{}; });
    DAForceTouchComponent clean;
    EXPECT_EQ(clean.checkPresence(), 0);
    EXPECT_FALSE(clean.profile()->contains("Errors"));
    EXPECT_TRUE(clean.data().size() == 0);
}

// Without a source the controller's driver is asked; a controller that cannot be reached is no
// working force sensor (not an error-free one).
TEST_F(ComponentProbesTest, ForceTouchAsksTheControllersDriver) {
    {
        DAForceTouchComponent builtIn;  // the built-in touch controller, no critical error
        EXPECT_EQ(builtIn.checkPresence(), 0);
        EXPECT_TRUE(log().contains("ForceTouch found.\n", kDALogDebug));
    }
    resetDevice();
    kestros::device::multitouch::simulator::setPresent(false);
    DAForceTouchComponent absent;
    EXPECT_EQ(absent.checkPresence(), 900);
    EXPECT_TRUE(log().contains("ForceTouch presence test failed.\n", kDALogError));
    EXPECT_FALSE(absent.profile()->contains("Errors"));
}

TEST_F(ComponentProbesTest, TheContactlessControllersSerialIsTheSecureElements) {
    useRegistry({entry("fjordel", "QuillonFjordelControl")});
    DATappelComponent tappel;
    DATappelComponent::setSecureElementSerialSource([] { return std::optional<std::string>("04A1B2C3D4E5F60718"); });
    EXPECT_TRUE(tappel.isPresent());
    EXPECT_EQ(tappel.serialNumber(), std::optional<Value>(Value("04A1B2C3D4E5F60718")));
    resetDevice();
    useRegistry({});
    DATappelComponent::setSecureElementSerialSource([] { return std::optional<std::string>("04A1B2C3D4E5F60718"); });
    EXPECT_FALSE(tappel.isPresent());
    EXPECT_FALSE(tappel.serialNumber());
}

TEST_F(ComponentProbesTest, RegistryNodeProbes) {
    useRegistry({entry("gyro"), entry("ferrox"), entry("bluetooth")});
    EXPECT_TRUE(DAGyroComponent().isPresent());
    EXPECT_TRUE(DAHeartRateSensorComponent().isPresent());
    EXPECT_TRUE(DABluetoothComponent().isPresent());
    EXPECT_FALSE(DACompassComponent().isPresent());
    EXPECT_FALSE(DADigitalCrownComponent().isPresent());
    EXPECT_EQ(DAGyroComponent().type(), "Gyro");
    EXPECT_EQ(DAGyroComponent().checkPresence(), -901);
    setAnswerForTests("DiskUsage", Value::dictionary({{"TotalDataCapacity", int64_t{8000000000}}}));
    auto storage = DAStorageComponent().profile();
    EXPECT_EQ((*storage)["nandCapacity"], Value("8000000000"));
    EXPECT_TRUE((*storage)["nandAvailable"].isNull());
}

// Alone and launched without an address, this device is the one product the session needs.
TEST_F(ComponentProbesTest, ThisDeviceIsAQuillonVantle) {
    useRegistry({});
    EXPECT_EQ(DASystemComponent().productClass(), Value("Quillon Vantle"));
    auto device = DAEmbeddedDevice::create();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->productClass(), "Quillon Vantle");
    DADeviceManager manager;
    manager.setParentDevice(device);
    EXPECT_EQ(manager.requiredProducts(), std::optional<DADeviceManager::ProductSet>({"Quillon Vantle"}));
}

// The probes find this device's components in the built-in registry and answers.
TEST_F(ComponentProbesTest, TheBuiltInDeviceHasItsComponents) {
    DATappelComponent::setSecureElementSerialSource([] { return std::optional<std::string>("04A1B2C3D4E5F60718"); });
    // The device's Wi-Fi chip, as the device start attaches it.
    ASSERT_TRUE(kestros::net::WiFiManagerClient::setDeviceAttached("en0", true));
    DAComponentManager manager;
    auto all = manager.profile();
    std::vector<std::string> types;
    for (const auto& p : all.elements()) types.push_back(p["type"].stringValue() + "/" + p.getString("identifier").value_or(""));
    EXPECT_EQ(types, (std::vector<std::string>{
                         "Audio/Codec", "Audio/", "Bluetooth/", "System/", "MLB/", "WiFi/", "Storage/", "Display/",
                         "Sensor/Temperature", "Button/DigitalCrown", "Button/Side", "DigitalCrown/", "HeartRateSensor/", "MultiTouch/",
                         "Battery/", "Gyro/", "Tappel/", "Compass/", "Accelerometer/", "ALS/", "ForceTouch/",
                         "Audio/HapticEngine"}))
        << all.description();
    // The skin sensor's reading, under its location.
    const Value temperature = manager.temperatureComponent()->temperatureData();
    EXPECT_FLOAT_EQ(static_cast<float>(temperature["TSk0"].asDouble()), 31.5f) << temperature.description();
}

}  // namespace
}  // namespace diagnostics::testing
