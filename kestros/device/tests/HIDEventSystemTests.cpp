// The simulated HID event system: which services a matching finds, and what a property write
// leaves for readers.
#include <gtest/gtest.h>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class HIDEventSystemTest : public testing::DeviceTest {};

TEST_F(HIDEventSystemTest, MatchesByPrimaryUsagePageAndUsage) {
    auto client = HIDEventSystemClient::create();
    ASSERT_NE(client, nullptr);
    struct Case {
        plist::Value matching;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(kHIDPageVendorVesmo))},
                                   {"PrimaryUsage", plist::Value(int64_t(1))}}),
         {"vesmo"}},
        {plist::Value::dictionary({{"PrimaryUsage", plist::Value(int64_t(1))}}), {"vesmo", "buttons"}},
        {plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(kHIDPageVendorVesmo))},
                                   {"PrimaryUsage", plist::Value(int64_t(2))}}),
         {}},
        {plist::Value::dictionary({}),
         {"vesmo", "buttons", "large body contact", "wrist proximity", "accelerometer", "gyro", "compass", "ambient light",
          "temperature-TSk0", "temperature-TBat", "temperature-TSoC"}},
        // Any of several matchings.
        {plist::Value::array({plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(12))}}),
                              plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(13))}})}),
         {"buttons", "large body contact"}},
        {plist::Value::array({}), {}},
        // The usage pairs a service reports, whatever its primary usage.
        {plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(13))}, {"DeviceUsage", plist::Value(int64_t(12))}}),
         {"large body contact"}},
        {plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(12))}}), {"buttons"}},
        {plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(13))}, {"DeviceUsage", plist::Value(int64_t(8))}}), {}},
        {plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(0xFF00))}, {"DeviceUsage", plist::Value(int64_t(8))}}),
         {"wrist proximity"}},
    };
    for (const auto& c : cases) {
        client->setMatching(c.matching);
        std::vector<std::string> names;
        for (auto& s : client->copyServices()) names.push_back(s->name());
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(HIDEventSystemTest, PropertyWritesAreKeptInOrderOnTheSharedService) {
    auto a = HIDEventSystemClient::create();
    auto b = HIDEventSystemClient::create();
    a->setMatching(plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(kHIDPageVendorVesmo))}}));
    b->setMatching(plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(kHIDPageVendorVesmo))}}));
    ASSERT_EQ(a->copyServices().size(), 1u);
    a->copyServices()[0]->setProperty("VesmoEnable", plist::Value(int64_t(1)));
    b->copyServices()[0]->setProperty("VesmoEnable", plist::Value(int64_t(0)));
    auto s = hidServices()[0];
    EXPECT_EQ(s->property("VesmoEnable")->asInt64(), 0);
    EXPECT_EQ(s->propertyWrites("VesmoEnable").size(), 2u);
    EXPECT_FALSE(s->property("Other").has_value());
}

TEST_F(HIDEventSystemTest, AnUnavailableEventSystemGivesNoClient) {
    setHIDEventSystemAvailableForTests(false);
    EXPECT_EQ(HIDEventSystemClient::create(), nullptr);
}

}  // namespace
}  // namespace kestros::device
