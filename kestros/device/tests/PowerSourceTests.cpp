// The simulated charger and battery: the file the simulator writes, its way into the registry's
// power source, and the current device's battery monitoring on top of it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/device/Orientation.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/Registry.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class PowerSourceTest : public testing::DeviceTest {
protected:
    static Result<SimulatedPowerSource> parse(std::string_view text) {
        return parseSimulatedPowerSource(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    plist::Value source() {
        auto& registry = Registry::shared();
        return registry.copyProperties(registry.firstMatch(kPowerSourceClass));
    }
    void writeRaw(std::string_view bytes) {
        auto path = root::path(kSimulatedPowerSourcePath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(root::writeFileAtomically(path, bytes));
    }
};

TEST_F(PowerSourceTest, TheFileParsesOnlyAsADictionaryOfTheKnownKeysInRange) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"CurrentCapacity": 47, "ExternalConnected": true, "AdapterInfo": 3758097095})", true},
        {R"({})", true},
        {R"([1, 2])", false},
        {R"({"CurrentCapacity": "47"})", false},
        {R"({"IsCharging": 1})", false},
        {R"({"Amps": 1})", false},
        {R"({"MaxCapacity": -1})", false},
        {R"({"CurrentCapacity": 100000000})", false},
        {"not a property list", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(parse(c.text)), c.ok) << c.text;
    auto s = parse(R"({"CurrentCapacity": 47, "ExternalConnected": true, "AdapterInfo": 3758097095})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->currentCapacity, 47);
    EXPECT_EQ(s->maxCapacity, 100);
    EXPECT_TRUE(s->externalConnected);
    EXPECT_EQ(s->adapterInfo, 0xE00002C7);
}

TEST_F(PowerSourceTest, PluggingUnpluggingAndTheLevelSetChargingAndFull) {
    SimulatedPowerSource s = withBatteryLevel({}, 40);
    auto plugged = plugCharger(s);
    EXPECT_TRUE(plugged.externalConnected);
    EXPECT_TRUE(plugged.externalChargeCapable);
    EXPECT_TRUE(plugged.isCharging);
    EXPECT_FALSE(plugged.fullyCharged);
    auto full = withBatteryLevel(plugged, 100);
    EXPECT_FALSE(full.isCharging);
    EXPECT_TRUE(full.fullyCharged);
    auto accessory = plugCharger(s, false);
    EXPECT_TRUE(accessory.externalConnected);
    EXPECT_FALSE(accessory.isCharging);
    auto unplugged = unplugCharger(full);
    EXPECT_FALSE(unplugged.externalConnected || unplugged.isCharging || unplugged.fullyCharged);
    EXPECT_EQ(unplugged.currentCapacity, 100);
    // Off the charger the level changes nothing else.
    auto lower = withBatteryLevel(unplugged, 250);
    EXPECT_EQ(lower.currentCapacity, 100);
    EXPECT_FALSE(lower.isCharging);
}

TEST_F(PowerSourceTest, AWrittenStateReachesTheRegistrysPowerSourceAndItsInterestNotifications) {
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    auto port = NotificationPort::create();
    port->setDispatchQueue(dispatch::Queue::main());
    std::vector<uint32_t> messages;
    ASSERT_TRUE(registry.addInterestNotification(port, entry, kGeneralInterest,
                                                 [&](const RegistryEntryPtr&, uint32_t m) { messages.push_back(m); }));
    ASSERT_TRUE(followSimulatedPowerSource());
    drain();
    EXPECT_TRUE(messages.empty()) << "no file yet: the power source keeps its state";

    auto state = readSimulatedPowerSource();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->currentCapacity, 82) << "the registry's state stands in for a missing file";
    ASSERT_TRUE(writeSimulatedPowerSource(plugCharger(withBatteryLevel(*state, 35))));
    drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], kIOPMMessageBatteryStatusHasChanged);
    EXPECT_EQ(source().getInt("CurrentCapacity"), 35);
    EXPECT_EQ(source().getBool("ExternalConnected"), true);
    EXPECT_EQ(source().getBool("IsCharging"), true);

    // A broken file is dropped; the source keeps what it had.
    writeRaw("<plist><dict><key>IsCharging</key><string>yes</string></dict></plist>");
    notify::notify_post(kPowerSourceChangedNotification);
    drain();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(source().getBool("IsCharging"), true);

    stopFollowingSimulatedPowerSource();
    ASSERT_TRUE(writeSimulatedPowerSource(unplugCharger(*state)));
    drain();
    EXPECT_EQ(messages.size(), 1u) << "no longer followed";
    port->destroy();
}

TEST_F(PowerSourceTest, BatteryMonitoringTellsOfLevelAndStateChangesAndKnowsAnUnknownLevel) {
    EXPECT_EQ(batteryLevel(), -1.0f) << "not monitored";
    EXPECT_EQ(batteryState(), kDeviceBatteryStateUnknown);
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    setBatteryMonitoringEnabled(true);
    EXPECT_FLOAT_EQ(batteryLevel(), 0.82f);
    EXPECT_EQ(batteryState(), kDeviceBatteryStateUnplugged);

    std::vector<std::string> posted;
    auto& center = notify::NotificationCenter::defaultCenter();
    auto a = center.addObserver(kDeviceBatteryLevelDidChangeNotification, nullptr,
                                [&](const notify::Notification& n) { posted.push_back(n.name); });
    auto b = center.addObserver(kDeviceBatteryStateDidChangeNotification, nullptr,
                                [&](const notify::Notification& n) { posted.push_back(n.name); });

    struct Step {
        plist::Value changes;
        float level;
        DeviceBatteryState state;
        std::vector<std::string> posted;
    } steps[] = {
        {plist::Value::dictionary({{"ExternalConnected", true}, {"IsCharging", true}}), 0.82f, kDeviceBatteryStateCharging,
         {kDeviceBatteryStateDidChangeNotification}},
        {plist::Value::dictionary({{"CurrentCapacity", 100}, {"IsCharging", false}, {"FullyCharged", true}}), 1.0f,
         kDeviceBatteryStateFull, {kDeviceBatteryLevelDidChangeNotification, kDeviceBatteryStateDidChangeNotification}},
        // On power without charging is plugged in, not unplugged.
        {plist::Value::dictionary({{"CurrentCapacity", 50}, {"FullyCharged", false}}), 0.5f, kDeviceBatteryStateCharging,
         {kDeviceBatteryLevelDidChangeNotification, kDeviceBatteryStateDidChangeNotification}},
        // Missing battery data is unknown, not full.
        {plist::Value::dictionary({{"MaxCapacity", plist::Value()}, {"ExternalConnected", false}, {"FullyCharged", false}}),
         -1.0f, kDeviceBatteryStateUnplugged,
         {kDeviceBatteryLevelDidChangeNotification, kDeviceBatteryStateDidChangeNotification}},
        {plist::Value::dictionary({{"MaxCapacity", 0}}), -1.0f, kDeviceBatteryStateUnplugged, {}},
    };
    for (const auto& s : steps) {
        posted.clear();
        registry.updateProperties(entry, s.changes);
        drain();
        EXPECT_FLOAT_EQ(batteryLevel(), s.level);
        EXPECT_EQ(batteryState(), s.state);
        EXPECT_EQ(posted, s.posted);
    }
    setBatteryMonitoringEnabled(false);
    EXPECT_EQ(batteryLevel(), -1.0f);
    posted.clear();
    registry.updateProperties(entry, plist::Value::dictionary({{"MaxCapacity", 100}}));
    drain();
    EXPECT_TRUE(posted.empty());
    center.removeObserver(a);
    center.removeObserver(b);
}

TEST_F(PowerSourceTest, OrientationIsPostedOnlyWhileNotificationsAreGeneratedAndAmbiguityIsAskedFor) {
    std::vector<DeviceOrientation> seen;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kDeviceOrientationDidChangeNotification, nullptr, [&](const notify::Notification&) { seen.push_back(deviceOrientation()); });
    setDeviceOrientation(kDeviceOrientationLandscapeLeft);
    EXPECT_TRUE(seen.empty());
    beginGeneratingDeviceOrientationNotifications();
    beginGeneratingDeviceOrientationNotifications();
    endGeneratingDeviceOrientationNotifications();
    setDeviceOrientation(kDeviceOrientationLandscapeLeft);
    setDeviceOrientation(kDeviceOrientationFaceUp);
    endGeneratingDeviceOrientationNotifications();
    setDeviceOrientation(kDeviceOrientationPortrait);
    EXPECT_EQ(seen, std::vector<DeviceOrientation>{kDeviceOrientationFaceUp});

    setSensorOrientation(kDeviceOrientationLandscapeRight, true);
    EXPECT_EQ(currentSensorOrientation(false), kDeviceOrientationUnknown);
    EXPECT_EQ(currentSensorOrientation(true), kDeviceOrientationLandscapeRight);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// With real worker threads, as in a running program: the follower's queue writes the registry
// while another queue is told of the change.
class ThreadedPowerSourceTest : public testing::ThreadedDeviceTest {};

TEST_F(ThreadedPowerSourceTest, TheFollowerCarriesEachWrittenStateAcrossQueues) {
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    auto port = NotificationPort::create();
    port->setDispatchQueue(dispatch::Queue::createSerial("power.source.test"));
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> levels;
    ASSERT_TRUE(registry.addInterestNotification(port, entry, kGeneralInterest, [&](const RegistryEntryPtr& e, uint32_t) {
        auto level = Registry::shared().copyProperties(e).getInt("CurrentCapacity").value_or(-1);
        std::lock_guard l(m);
        levels.push_back(level);
        cv.notify_all();
    }));
    ASSERT_TRUE(followSimulatedPowerSource());
    SimulatedPowerSource state;
    for (int64_t level : {61, 62, 63}) {
        ASSERT_TRUE(writeSimulatedPowerSource(withBatteryLevel(state, level)));
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !levels.empty() && levels.back() == level; }))
            << "level " << level << " never arrived";
    }
    stopFollowingSimulatedPowerSource();
    port->destroy();
}

}  // namespace
}  // namespace kestros::device
