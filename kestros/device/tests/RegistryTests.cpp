#include <gtest/gtest.h>

#include <fstream>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/device/Registry.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

using plist::Value;

class RegistryTest : public testing::DeviceTest {
protected:
    void writeRegistry(const std::string& bytes) {
        auto path = root::path(kRegistryDevicePath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    NotificationPortPtr queuePort() {
        auto port = NotificationPort::create();
        port->setDispatchQueue(dispatch::Queue::createSerial("registry.test"));
        return port;
    }
};

TEST_F(RegistryTest, BuiltInTreeHasAPowerSourceAndABatteryIdBelowTheRoot) {
    auto& registry = Registry::shared();
    auto source = registry.firstMatch(kPowerSourceClass);
    ASSERT_TRUE(source);
    for (const char* key : {"Amperage", "AdapterInfo", "CycleCount", "CurrentCapacity", "MaxCapacity",
                            "IsCharging", "ExternalConnected"})
        EXPECT_TRUE(registry.copyProperty(source, key)) << key;
    EXPECT_FALSE(registry.copyProperty(source, "NoSuchKey"));

    auto id = registry.searchProperty(registry.root(), "battery-id");
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->isData());
    EXPECT_FALSE(registry.searchProperty(registry.root(), "battery-id", false));
}

TEST_F(RegistryTest, BuiltInOptionsCarryTheDeviceBootArguments) {
    setAnswerForTests("boot-args", Value("debug=0x8 -v"));
    auto args = Registry::shared().searchProperty(Registry::shared().root(), "boot-args");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, Value("debug=0x8 -v"));
}

TEST_F(RegistryTest, LoadsTheDeviceDescriptionUnderTheRoot) {
    Value tree = Value::dictionary({
        {"name", "Root"},
        {"class", "RegistryRoot"},
        {"children", Value::array({
                         Value::dictionary({{"name", "a"}, {"class", kPowerSourceClass},
                                            {"properties", Value::dictionary({{"Amperage", 500}})}}),
                         Value::dictionary({{"name", "b"}, {"class", kPowerSourceClass},
                                            {"properties", Value::dictionary({{"Amperage", 7}})}}),
                     })},
    });
    auto xml = plist::encodeXml(tree);
    ASSERT_TRUE(xml.ok());
    writeRegistry(*xml);
    auto& registry = Registry::shared();
    EXPECT_EQ(registry.matching(kPowerSourceClass).size(), 2u);
    auto first = registry.firstMatch(kPowerSourceClass);
    EXPECT_EQ(first->name(), "a");
    EXPECT_EQ(registry.copyProperty(first, "Amperage")->asInt64(), 500);
    EXPECT_FALSE(registry.searchProperty(registry.root(), "battery-id"));
}

TEST_F(RegistryTest, RejectsBrokenDescriptionsAndFallsBackToTheBuiltInTree) {
    std::string deep = "<dict><key>name</key><string>x</string></dict>";
    for (size_t i = 0; i < kRegistryMaxDepth + 2; ++i)
        deep = "<dict><key>children</key><array>" + deep + "</array></dict>";
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"not a property list", "\x01\x02garbage"},
        {"not a dictionary", "<array/>"},
        {"children not an array", "<dict><key>children</key><string>x</string></dict>"},
        {"child not a dictionary", "<dict><key>children</key><array><integer>1</integer></array></dict>"},
        {"properties not a dictionary", "<dict><key>properties</key><integer>3</integer></dict>"},
        {"too deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.body[0] == '<' ? "<?xml version=\"1.0\"?><plist version=\"1.0\">" + c.body + "</plist>"
                                            : c.body;
        auto path = root() / "broken.plist";
        std::ofstream(path, std::ios::binary) << text;
        auto loaded = Registry::load(path);
        ASSERT_FALSE(loaded.ok());
        // Only unparsable bytes fail in the codec; every other case is the tree check's verdict.
        if (c.body[0] == '<') {
            EXPECT_EQ(loaded.error().domain(), "kestros.device.registry") << loaded.error().description();
        }
    }
    {
        auto path = root() / "huge.plist";
        std::ofstream out(path, std::ios::binary);
        out << std::string(kRegistryMaxFileSize + 1, ' ');
        out.close();
        EXPECT_FALSE(Registry::load(path).ok());
    }
    writeRegistry("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    EXPECT_TRUE(Registry::shared().firstMatch(kPowerSourceClass));
}

TEST_F(RegistryTest, PropertyChangesReachGeneralInterestWithTheirMessage) {
    auto& registry = Registry::shared();
    auto source = registry.firstMatch(kPowerSourceClass);
    std::vector<uint32_t> messages;
    std::vector<int64_t> amperages;
    auto id = registry.addInterestNotification(queuePort(), source, kGeneralInterest,
                                               [&](const RegistryEntryPtr& e, uint32_t type) {
                                                   messages.push_back(type);
                                                   amperages.push_back(
                                                       registry.copyProperty(e, "Amperage")->asInt64());
                                               });
    ASSERT_TRUE(id.ok());
    registry.updateProperties(source, Value::dictionary({{"Amperage", 500}, {"AdapterInfo", Value()}}));
    drain();
    EXPECT_EQ(messages, std::vector<uint32_t>{kIOPMMessageBatteryStatusHasChanged});
    EXPECT_EQ(amperages, std::vector<int64_t>{500});
    EXPECT_FALSE(registry.copyProperty(source, "AdapterInfo"));

    registry.removeNotification(*id);
    registry.sendMessage(source, 0x1234);
    drain();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_FALSE(registry.addInterestNotification(queuePort(), source, "OtherInterest",
                                                  [](const RegistryEntryPtr&, uint32_t) {}).ok());
}

TEST_F(RegistryTest, MatchingReturnsExistingEntriesAndTellsOfAddedAndRemovedOnes) {
    auto& registry = Registry::shared();
    auto port = queuePort();
    std::vector<std::string> added, removed;
    auto first = registry.addMatchingNotification(port, MatchingKind::FirstMatch, kPowerSourceClass,
                                                  [&](const std::vector<RegistryEntryPtr>& es) {
                                                      for (auto& e : es) added.push_back(e->name());
                                                  });
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->existing.size(), 1u);
    ASSERT_TRUE(registry.addMatchingNotification(port, MatchingKind::Terminated, kPowerSourceClass,
                                                 [&](const std::vector<RegistryEntryPtr>& es) {
                                                     for (auto& e : es) removed.push_back(e->name());
                                                 }).ok());
    auto hub = registry.addEntry(nullptr, "hub", "Hub");
    ASSERT_TRUE(hub.ok());
    auto accessory = registry.addEntry(*hub, "accessory", kPowerSourceClass, Value::dictionary({{"Amperage", 1}}));
    ASSERT_TRUE(accessory.ok());
    bool interestFired = false;
    ASSERT_TRUE(registry.addInterestNotification(port, *accessory, kGeneralInterest,
                                                 [&](const RegistryEntryPtr&, uint32_t) { interestFired = true; }).ok());
    registry.removeEntry(*hub);  // takes the child with it
    registry.sendMessage(*accessory, kIOPMMessageBatteryStatusHasChanged);
    drain();
    EXPECT_EQ(added, std::vector<std::string>{"accessory"});
    EXPECT_EQ(removed, std::vector<std::string>{"accessory"});
    EXPECT_FALSE(interestFired);
    EXPECT_FALSE((*accessory)->isAttached());
    EXPECT_FALSE(registry.entryById((*accessory)->id()));
    EXPECT_FALSE(registry.addEntry(*hub, "late", "X").ok());
}

TEST_F(RegistryTest, PowerSourceReportsLevelChargingAndExternalPower) {
    auto& registry = Registry::shared();
    registry.updateProperties(registry.firstMatch(kPowerSourceClass),
                              Value::dictionary({{"CurrentCapacity", 1500}, {"MaxCapacity", 2000},
                                                 {"IsCharging", true}, {"ExternalConnected", true}}));
    auto info = currentPowerSource();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->batteryLevel(), 75);
    EXPECT_TRUE(info->isCharging);
    EXPECT_TRUE(info->externalConnected);
    EXPECT_EQ(PowerSourceInfo{}.batteryLevel(), 0);
}

}  // namespace
}  // namespace kestros::device
