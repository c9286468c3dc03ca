// The low-disk alert: at start-up at once, then not within 300 s of the last show or dismissal.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXDiskSpaceMonitor.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"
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
    // A notice service on which the alerts stay up until answered here.
    kestros::qpc::testing::useInProcessTransport(true);
    auto service = kestros::usernotif::testing::TestService::start(kestros::usernotif::kAlertDefaultResponse);
    service->setReplies(false);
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
    service->stop();
    drain();
}

// The alert is put on the screen by the system's notice service and stays until the wearer answers;
// the answer is the dismissal that starts the quiet period.
TEST_F(DiskSpaceTest, TheAlertIsShownByTheNoticeServiceAndTheAnswerDismissesIt) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto service = kestros::usernotif::testing::TestService::start(kestros::usernotif::kAlertDefaultResponse);
    service->setReplies(false);
    auto m = WLXDiskSpaceMonitor::sharedInstance();
    lowDisk();
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["kRequest"].stringValue(), "displayAlert");
    EXPECT_EQ(requests[0]["kAlertLevel"].asInt64(), int64_t(kestros::usernotif::kCautionAlertLevel));
    EXPECT_EQ(requests[0]["kTimeout"].asDouble(), 0.0);
    advance(600s);  // no answer: still on screen, and no second one
    lowDisk();
    EXPECT_TRUE(m->alert().has_value());
    EXPECT_EQ(service->requests().size(), 1u);
    service->stop();
    drain();

    // The wearer answers: the alert is gone and the next one waits out the quiet period.
    service = kestros::usernotif::testing::TestService::start(kestros::usernotif::kAlertDefaultResponse);
    m->alertDismissed();
    advance(301s);
    lowDisk();
    EXPECT_EQ(m->alertsShown(), 2);
    EXPECT_FALSE(m->alert().has_value());
    advance(299s);
    lowDisk();
    EXPECT_EQ(m->alertsShown(), 2);
    advance(2s);
    lowDisk();
    EXPECT_EQ(m->alertsShown(), 3);
    service->stop();
    drain();
}

}  // namespace
}  // namespace whirlex
