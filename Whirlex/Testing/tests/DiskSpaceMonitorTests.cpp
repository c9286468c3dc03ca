// The low-disk alert: at start-up at once, then not within 300 s of the last show or dismissal.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXDiskSpaceMonitor.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;

class DiskSpaceTest : public kestros::testing::DeviceTest {
protected:
    void lowDisk() {
        kestros::notify::notify_post(kWLXLowDiskSpaceNotification);
        drain();
    }
};

TEST_F(DiskSpaceTest, AtMostOneAlertPerQuietPeriod) {
    auto m = WLXDiskSpaceMonitor::sharedInstance();
    lowDisk();
    EXPECT_EQ(m->alertsShown(), 1);
    lowDisk();  // one is on screen
    EXPECT_EQ(m->alertsShown(), 1);
    m->alertDismissed();
    advance(299s);
    lowDisk();
    EXPECT_EQ(m->alertsShown(), 1);
    advance(2s);
    lowDisk();
    EXPECT_EQ(m->alertsShown(), 2);
    EXPECT_TRUE(m->alert().has_value());
}

}  // namespace
}  // namespace whirlex
