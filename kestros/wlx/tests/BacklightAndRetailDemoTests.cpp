// The client library's backlight object and the retail-demo library's two senders.

#include <gtest/gtest.h>

#include <vector>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXSBacklight.h"

namespace kestros::wlx {
namespace {

class BacklightAndRetailDemoTest : public testing::DeviceTest {};

struct Recorder : WLXSBacklightObserver {
    std::vector<std::pair<int64_t, int64_t>> seen;
    bool onMain = false;
    void backlightDidChange(WLXSBacklight&, int64_t from, int64_t to) override {
        // Latches: a single call on the main queue keeps the flag true, whatever queue later calls
        // use.
        onMain = onMain || dispatch::Queue::main()->isCurrent();
        seen.emplace_back(from, to);
    }
};

TEST_F(BacklightAndRetailDemoTest, ObserversHearChangesOnTheLibraryQueueUntilRemoved) {
    // The object is shared by the whole process, and the first expected pair relies on its state
    // being 0 at this point.
    auto& b = WLXSBacklight::sharedBacklight();
    auto r = std::make_shared<Recorder>();
    b.addObserver(r);
    // Adding the same observer again has no effect; otherwise each change would be recorded twice.
    b.addObserver(r);
    EXPECT_EQ(b.observerCount(), 1u);
    b.serviceReportedState(kWLXSBacklightStateOn);
    EXPECT_TRUE(r->seen.empty()) << "told on the library's queue, not in place";
    drain();
    // A repeat of the current state is not a change. On, On, Off therefore gives two pairs, 0 to 3
    // and 3 to 1.
    b.serviceReportedState(kWLXSBacklightStateOn);
    b.serviceReportedState(kWLXSBacklightStateOff);
    drain();
    EXPECT_EQ(r->seen, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {3, 1}}));
    EXPECT_FALSE(r->onMain);
    b.removeObserver(r);
    // The state still moves to on after the removal, while the recorder stays at its two earlier
    // entries.
    b.serviceReportedState(kWLXSBacklightStateOn);
    drain();
    EXPECT_EQ(r->seen.size(), 2u);
    EXPECT_EQ(b.state(), kWLXSBacklightStateOn);
}

TEST_F(BacklightAndRetailDemoTest, RetailDemoEventsAndResetReachTheDaemonAsDistributedNotifications) {
    std::vector<std::string> heard;
    auto& c = notify::DistributedCenter::defaultCenter();
    ASSERT_TRUE(c.addObserver(retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
                              [&](const notify::DistributedNotification& n) {
                                  // Writes event and argument as one string with a dash for a
                                  // missing argument, so the clock event reads
                                  // whirlexShowingClock|-.
                                  heard.push_back(n.userInfo.getString("event").value_or("?") + "|" +
                                                  n.userInfo.getString("argument").value_or("-"));
                              }));
    // Goes into the same vector as the events, so the comparison also checks the order across the
    // two notification names.
    ASSERT_TRUE(c.addObserver(retaildemo::kRetailDemoResetStoreDemoDataNotification, std::nullopt, nullptr,
                              [&](const notify::DistributedNotification&) { heard.push_back("reset"); }));
    retaildemo::RetailDemoConnection::sharedConnection().sendEvent("whirlexShowingClock");
    retaildemo::RetailDemoConnection::sharedConnection().sendEvent("whirlexShowingGlanceWithID:", "g-1");
    retaildemo::RetailDemoDeviceCommands().resetStoreDemoData();
    // Lets the notifications be delivered before heard is read.
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"whirlexShowingClock|-", "whirlexShowingGlanceWithID:|g-1", "reset"}));
}

}  // namespace
}  // namespace kestros::wlx
