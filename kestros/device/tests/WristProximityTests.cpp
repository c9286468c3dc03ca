// The simulated wrist proximity sensor: what a reader sees after each report, and that every
// report reaches an observer, the same reading twice included.
#include <gtest/gtest.h>

#include <vector>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/WristProximity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

// Reports wrist contact and checks that the ways of learning about it agree: the current reading,
// an observer's callback, the state kept with the notification, and the HID service with its
// events. Observers and the HID client get their deliveries through queued work, so the tests
// drain after a report before looking at what was heard. Switching the service off is a separate
// condition from being off the wrist: it leaves no reading at all.
class WristProximityTest : public testing::DeviceTest {};

// The first report is false because true would equal the value a new device already gives and
// prove nothing.
TEST_F(WristProximityTest, ANewDeviceIsWornUntilAReadingIsReported) {
    EXPECT_EQ(currentWristContact(), std::optional<bool>(true));
    ASSERT_TRUE(setWristContact(false));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(false));
    ASSERT_TRUE(setWristContact(true));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(true));
    ASSERT_TRUE(setWristContact(false));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(false));
}

TEST_F(WristProximityTest, ObserversHearEveryReportInOrder) {
    std::vector<bool> seen;
    // The returned observation keeps the callback registered; resetting it further down ends the
    // deliveries.
    auto observation = observeWristProximity(dispatch::Queue::main(), [&](bool contact) { seen.push_back(contact); });
    ASSERT_NE(observation, nullptr);
    // This equals the value read before any report, yet it must still be delivered, as must its
    // repeat.
    setWristContact(true);
    drain();
    setWristContact(true);
    drain();
    setWristContact(false);
    drain();
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
    observation.reset();
    setWristContact(true);
    drain();
    EXPECT_EQ(seen.size(), 3u) << "a dropped observation hears nothing more";
}

TEST_F(WristProximityTest, AnAbsentServiceHasNoEventAndDeliversNothing) {
    // A reading is reported first, so the empty result below comes from the absent service. A
    // present service without a reading would answer true.
    setWristContact(true);
    std::vector<bool> seen;
    auto observation = observeWristProximity(dispatch::Queue::main(), [&](bool contact) { seen.push_back(contact); });
    setWristProximityServiceAvailableForTests(false);
    EXPECT_FALSE(currentWristContact().has_value());
    setWristContact(false);
    drain();
    EXPECT_TRUE(seen.empty());
}

TEST_F(WristProximityTest, ReadsTheBrokerStateAnotherProgramLeft) {
    // Bit 0 of the state says that there is a reading, bit 1 is the contact, and the bits above
    // hold a serial. For example, (7 << 2) | 3 is 31: serial 7, a reading, in contact. State 2 has
    // the contact bit but no reading, so the bit is ignored.
    struct Case {
        uint64_t state;
        bool hasEvent;
        bool contact;
    };
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{3, true, true}, Case{2, false, false},
                          Case{(7ull << 2) | 3, true, true}, Case{UINT64_MAX, true, true}}) {
        SCOPED_TRACE(c.state);
        int token = notify::NOTIFY_TOKEN_INVALID;
        ASSERT_EQ(notify::notify_register_check(kWristProximityNotification, &token), notify::NOTIFY_STATUS_OK);
        notify::notify_set_state(token, c.state);
        // The token is cancelled before the reading is taken, so the state has to outlast the
        // registration that set it.
        notify::notify_cancel(token);
        auto r = WristProximityReading::fromState(c.state);
        EXPECT_EQ(r.hasEvent, c.hasEvent);
        // Without a reading the device counts as worn, so states 0 and 2 both give true here.
        EXPECT_EQ(currentWristContact(), std::optional<bool>(c.hasEvent ? c.contact : true));
    }
    // A report after the highest serial still changes the state.
    ASSERT_TRUE(setWristContact(false));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(false));
}

// The on-wrist sensor as the HID event system shows it: a service of its own usage with placement
// 2, whose current event and event stream follow the same reading.
TEST_F(WristProximityTest, TheSensorIsAnHIDServiceWhoseEventsFollowTheReading) {
    auto client = HIDEventSystemClient::create();
    client->setMatching(plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(0xFF00))}, {"DeviceUsage", plist::Value(int64_t(8))}}));
    auto services = client->copyServices();
    // Stops the test here on a mismatch, since the next line indexes the first element.
    ASSERT_EQ(services.size(), 1u);
    auto wrist = services[0];
    ASSERT_TRUE(wrist->property("Placement").has_value());
    EXPECT_EQ(wrist->property("Placement")->asInt64(), 2);
    EXPECT_EQ(wrist->registryID(), kWristProximityServiceRegistryID);

    // Folds the outcomes into one number: the mask itself, -1 for an event without a mask, -2 for
    // no event. A missing event therefore can't pass for the mask 0 of an off-wrist reading.
    auto mask = [](const std::optional<plist::Value>& e) { return e ? e->getInt("DetectionMask").value_or(-1) : -2; };
    EXPECT_EQ(mask(wrist->copyEvent()), 1) << "worn until a reading is reported";
    std::vector<int64_t> heard;
    client->registerEventCallback([&](const plist::Value& event, const HIDServicePtr& sender) {
        EXPECT_EQ(sender, wrist);
        EXPECT_EQ(event.getString("EventType"), std::optional<std::string>("Proximity"));
        EXPECT_EQ(event.getInt("SenderID"), std::optional<int64_t>(int64_t(kWristProximityServiceRegistryID)));
        heard.push_back(event.getInt("DetectionMask").value_or(-1));
    });
    client->scheduleWithRunLoop();
    ASSERT_TRUE(setWristContact(false));
    drain();
    EXPECT_EQ(mask(wrist->copyEvent()), 0);
    ASSERT_TRUE(setWristContact(false));
    drain();
    ASSERT_TRUE(setWristContact(true));
    drain();
    EXPECT_EQ(heard, (std::vector<int64_t>{0, 0, 1})) << "the same reading twice is two events";

    // Without the sensor: no service, no current event, no events.
    setWristProximityServiceAvailableForTests(false);
    // The wrist pointer obtained earlier is still held, so the test can also ask the departed
    // service for its event.
    EXPECT_TRUE(client->copyServices().empty());
    EXPECT_FALSE(wrist->copyEvent().has_value());
    ASSERT_TRUE(setWristContact(false));
    drain();
    EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
}  // namespace kestros::device
