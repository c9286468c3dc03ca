// Event filters of the HID event system: what a filter handles is kept from the system and from
// every client's event callback; what none handles reaches both.
#include <gtest/gtest.h>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class HIDEventFilterTest : public testing::DeviceTest {
protected:
    std::shared_ptr<HIDEventSystemClient> buttonClient(dispatch::QueuePtr queue) {
        auto client = HIDEventSystemClient::create();
        client->setMatching(plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(kHIDPageTelephony))},
                                                      {"PrimaryUsage", plist::Value(int64_t(kHIDUsageTelephonyPhone))}}));
        client->scheduleWithDispatchQueue(std::move(queue));
        return client;
    }
};

TEST_F(HIDEventFilterTest, HandledEventsAreKeptFromTheSystemAndFromCallbacks) {
    auto queue = dispatch::Queue::createSerial("test.filter");
    auto filtering = buttonClient(queue);
    std::vector<std::optional<int64_t>> filtered;
    bool ranOnQueue = true;
    filtering->registerEventFilterCallback([&](const plist::Value& event, const HIDServicePtr&) {
        ranOnQueue = ranOnQueue && queue->isCurrent();
        filtered.push_back(hidEventIntegerValue(event, kHIDEventFieldKeyboardUsage));
        return hidEventIntegerValue(event, kHIDEventFieldKeyboardUsage) == kHIDUsageSideButton;
    });
    auto watching = buttonClient(dispatch::Queue::main());
    int callbacks = 0;
    watching->registerEventCallback([&](const plist::Value&, const HIDServicePtr&) { ++callbacks; });
    std::vector<plist::Value> systemSaw;
    addHIDSystemEventObserver([&](const plist::Value& e, const HIDServicePtr&) { systemSaw.push_back(e); });

    EXPECT_TRUE(injectButtonEvent(kHIDPageConsumer, kHIDUsageSideButton, true));
    EXPECT_FALSE(injectButtonEvent(kHIDPageConsumer, kHIDUsageCrownButton, true));
    drain();
    EXPECT_EQ(filtered, (std::vector<std::optional<int64_t>>{0x95, 0x40}));
    EXPECT_TRUE(ranOnQueue);
    ASSERT_EQ(systemSaw.size(), 1u);
    EXPECT_EQ(hidEventType(systemSaw[0]), kHIDEventTypeKeyboard);
    EXPECT_EQ(hidEventIntegerValue(systemSaw[0], kHIDEventFieldKeyboardDown), 1);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(hidEventsReachedSystemForTests().size(), 1u);

    // Unregistered, cancelled or not matching: the filter is not asked.
    filtering->unregisterEventFilterCallback();
    EXPECT_FALSE(injectButtonEvent(kHIDPageConsumer, kHIDUsageSideButton, false));
    filtering->registerEventFilterCallback([](const plist::Value&, const HIDServicePtr&) { return true; });
    filtering->cancel();
    EXPECT_FALSE(injectButtonEvent(kHIDPageConsumer, kHIDUsageSideButton, false));
    auto other = HIDEventSystemClient::create();
    other->setMatching(plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(0xFF00))}}));
    other->registerEventFilterCallback([](const plist::Value&, const HIDServicePtr&) { return true; });
    other->scheduleWithRunLoop();
    EXPECT_FALSE(injectButtonEvent(kHIDPageConsumer, kHIDUsageSideButton, false));
    EXPECT_EQ(filtered.size(), 2u);
}

TEST_F(HIDEventFilterTest, HardwareButtonEventsBecomeKeyboardEdges) {
    auto filtering = buttonClient(dispatch::Queue::createSerial("test.filter"));
    std::vector<std::pair<int64_t, int64_t>> edges;  // usage, down
    filtering->registerEventFilterCallback([&](const plist::Value& event, const HIDServicePtr&) {
        edges.emplace_back(*hidEventIntegerValue(event, kHIDEventFieldKeyboardUsage),
                           *hidEventIntegerValue(event, kHIDEventFieldKeyboardDown));
        return true;
    });
    auto button = [](int64_t mask, int64_t type) {
        return plist::Value::dictionary({{"EventType", plist::Value("Button")},
                                         {"Buttons", plist::Value(mask)},
                                         {"ButtonEventType", plist::Value(type)}});
    };
    EXPECT_TRUE(injectHardwareButtonEvent(button(1, 2)));
    EXPECT_TRUE(injectHardwareButtonEvent(button(0x10000, 1)));
    EXPECT_EQ(edges, (std::vector<std::pair<int64_t, int64_t>>{{0x40, 1}, {0x40, 0}, {0x95, 0}}));
    for (auto other : {button(3, 2), button(0x20000, 2), button(1, 5),
                       plist::Value::dictionary({{"EventType", plist::Value("Touch")}})})
        EXPECT_FALSE(injectHardwareButtonEvent(other));
    EXPECT_EQ(edges.size(), 3u);
}

TEST_F(HIDEventFilterTest, FieldsOfEventsWithoutThemAreAbsent) {
    EXPECT_FALSE(hidEventIntegerValue(plist::Value("not an event"), kHIDEventFieldKeyboardUsage));
    EXPECT_FALSE(hidEventIntegerValue(plist::Value::dictionary({{"Type", plist::Value(int64_t(3))}}), kHIDEventFieldKeyboardUsage));
    EXPECT_FALSE(hidEventType(plist::Value::dictionary({})));
}

}  // namespace
}  // namespace kestros::device
