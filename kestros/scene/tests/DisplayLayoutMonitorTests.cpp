#include <gtest/gtest.h>

#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class DisplayLayoutMonitorTest : public testing::DeviceTest {};

DisplayLayout layoutOf(std::string id, int64_t role) {
    DisplayElement e;
    e.identifier = id;
    e.bundleIdentifier = id;
    e.isApplication = true;
    e.layoutRole = role;
    return DisplayLayout{{e}};
}

TEST_F(DisplayLayoutMonitorTest, DeliversEachChangeInOrderUntilInvalidated) {
    std::vector<DisplayLayout> seen;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) { seen.push_back(l); });
    EXPECT_FALSE(monitor->currentLayout());
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Notes", kDisplayLayoutRoleFullScreen));
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].elements[0].identifier, "com.quillon.Maps");
    EXPECT_EQ(seen[1].elements[0].identifier, "com.quillon.Notes");
    EXPECT_EQ(monitor->currentLayout(), seen[1]);

    monitor->invalidate();
    DisplayLayoutTable::setLayout(Display::Main, DisplayLayout{});
    drain();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(monitor->currentLayout(), DisplayLayout{});
}

TEST_F(DisplayLayoutMonitorTest, AChangeQueuedBeforeTheMonitorIsGoneIsDropped) {
    int calls = 0;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout&) { ++calls; });
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));
    monitor.reset();
    drain();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kestros::scene
