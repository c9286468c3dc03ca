// The simulated screen-cover sensor as the HID event system hands it to its clients, and the
// event router that says which program a button edge goes to.
#include <gtest/gtest.h>

#include <vector>

#include "kestros/device/HIDEventRouter.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class ScreenCoverTest : public testing::DeviceTest {
protected:
    struct Heard {
        std::vector<int64_t> masks;
        std::vector<uint64_t> senders;
    };
    std::shared_ptr<HIDEventSystemClient> coverClient(Heard& heard) {
        auto client = HIDEventSystemClient::create();
        client->setMatching(plist::Value::dictionary(
            {{"DeviceUsagePage", plist::Value(int64_t(kHIDPageDigitizer))}, {"DeviceUsage", plist::Value(int64_t(kHIDUsageScreenCover))}}));
        client->registerEventCallback([&heard](const plist::Value& event, const HIDServicePtr& sender) {
            EXPECT_EQ(event.getString("EventType"), std::optional<std::string>("Proximity"));
            heard.masks.push_back(event.getInt("DetectionMask").value_or(-1));
            heard.senders.push_back(uint64_t(event.getInt("SenderID").value_or(0)));
            EXPECT_EQ(sender->registryID(), kScreenCoverServiceRegistryID);
        });
        return client;
    }
};

TEST_F(ScreenCoverTest, ReadingsAreKeptInTheBrokerUncoveredUntilReported) {
    EXPECT_EQ(currentScreenCovered(), std::optional<bool>(false));
    ASSERT_TRUE(setScreenCovered(true));
    EXPECT_EQ(currentScreenCovered(), std::optional<bool>(true));
    ASSERT_TRUE(setScreenCovered(false));
    EXPECT_EQ(currentScreenCovered(), std::optional<bool>(false));
    struct Case {
        uint64_t state;
        bool hasEvent, covered;
    };
    for (const Case& c : {Case{0, false, false}, Case{2, false, false}, Case{3, true, true}, Case{5, true, false},
                          Case{~uint64_t(0), true, true}}) {
        auto r = ScreenCoverReading::fromState(c.state);
        EXPECT_EQ(r.hasEvent, c.hasEvent) << c.state;
        EXPECT_EQ(r.on, c.covered) << c.state;
    }
}

TEST_F(ScreenCoverTest, TheCoverServiceHasNoPlacementAndItsUsagePair) {
    auto client = HIDEventSystemClient::create();
    client->setMatching(plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(13))}}));
    auto services = client->copyServices();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_FALSE(services[0]->property("Placement").has_value());
    EXPECT_EQ(services[0]->usagePairs(), (std::vector<std::pair<int64_t, int64_t>>{{13, 12}}));
    EXPECT_EQ(services[0]->registryID(), kScreenCoverServiceRegistryID);
}

TEST_F(ScreenCoverTest, EveryReportReachesAScheduledClientInOrderUntilItIsCancelled) {
    Heard heard;
    auto client = coverClient(heard);
    setScreenCovered(true);
    drain();
    EXPECT_TRUE(heard.masks.empty()) << "nothing before the client is scheduled";
    client->scheduleWithRunLoop();
    for (bool covered : {true, true, false}) {
        setScreenCovered(covered);
        drain();
    }
    EXPECT_EQ(heard.masks, (std::vector<int64_t>{1, 1, 0}));
    EXPECT_EQ(heard.senders, (std::vector<uint64_t>(3, kScreenCoverServiceRegistryID)));
    client->cancel();
    setScreenCovered(true);
    drain();
    EXPECT_EQ(heard.masks.size(), 3u);

    Heard other;
    auto second = coverClient(other);
    second->scheduleWithRunLoop();
    second.reset();
    setScreenCovered(false);
    drain();
    EXPECT_TRUE(other.masks.empty()) << "a destroyed client hears nothing";
}

TEST_F(ScreenCoverTest, AClientThatDoesNotMatchTheCoverServiceHearsNoCoverReport) {
    auto client = HIDEventSystemClient::create();
    client->setMatching(plist::Value::dictionary({{"PrimaryUsagePage", plist::Value(int64_t(kHIDPageVendorVesmo))}}));
    int events = 0;
    client->registerEventCallback([&](const plist::Value&, const HIDServicePtr&) { ++events; });
    client->scheduleWithRunLoop();
    setScreenCovered(true);
    drain();
    EXPECT_EQ(events, 0);
}

TEST_F(ScreenCoverTest, AServiceThatAppearsLaterReachesTheMatchingCallbacksOfMatchingClients) {
    Heard heard;
    auto client = coverClient(heard);
    std::vector<std::string> matched;
    client->registerDeviceMatchingCallback([&](const HIDServicePtr& s) { matched.push_back(s->name()); });
    client->scheduleWithRunLoop();
    auto pair = plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(13))}, {"DeviceUsage", plist::Value(int64_t(12))}});
    addHIDServiceForTests(std::make_shared<HIDService>("second cover", 13, 12,
                                                       plist::Value::dictionary({{"DeviceUsagePairs", plist::Value::array({pair})}}), 77));
    addHIDServiceForTests(std::make_shared<HIDService>("wrist", 0xFF00, 8,
                                                       plist::Value::dictionary({{"Placement", plist::Value(int64_t(2))}}), 78));
    drain();
    EXPECT_EQ(matched, std::vector<std::string>{"second cover"});
}

TEST_F(ScreenCoverTest, TheRouterSendsClaimedKeysToTheSystemFirstThenToTheFocusedApplication) {
    auto& router = HIDEventRouterManager::shared();
    using T = HIDEventRouterTarget;
    struct Case {
        int64_t page, usage;
        bool focused;
        T before, after;
    };
    // before: the device's routers; after: system wake and the side button moved to the system.
    const Case cases[] = {
        {12, 0x95, true, T::FocusedApplication, T::SystemApplication},
        {1, 0x83, true, T::FocusedApplication, T::SystemApplication},
        {12, 0x95, false, T::SystemApplication, T::SystemApplication},
        {12, 0xE9, true, T::FocusedApplication, T::FocusedApplication},
        {12, 0xE9, false, T::SystemApplication, T::SystemApplication},
        {12, 0x40, true, T::SystemApplication, T::SystemApplication},
    };
    for (auto& c : cases) EXPECT_EQ(router.targetForKeyboardEvent(c.page, c.usage, c.focused), c.before) << c.usage;
    const std::vector<HIDKeyboardDescriptor> claimed{{1, 0x83}, {12, 0x95}};
    router.addKeyboardDescriptors(T::SystemApplication, claimed);
    router.addKeyboardDescriptors(T::SystemApplication, claimed);
    router.removeKeyboardDescriptors(T::FocusedApplication, claimed);
    EXPECT_EQ(router.keyboardDescriptors(T::SystemApplication), claimed) << "added once";
    for (auto& c : cases) EXPECT_EQ(router.targetForKeyboardEvent(c.page, c.usage, c.focused), c.after) << c.usage;
    // The system's claim wins even when the focused router holds the key too.
    router.addKeyboardDescriptors(T::FocusedApplication, {{12, 0x95}});
    EXPECT_EQ(router.targetForKeyboardEvent(12, 0x95, true), T::SystemApplication);
}

}  // namespace
}  // namespace kestros::device
