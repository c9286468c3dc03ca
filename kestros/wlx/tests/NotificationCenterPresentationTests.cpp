// The shell's notification list presented and dismissed, heard in another process: the relay
// turns the shell's distributed posts into in-process ones of the same names, in order, and only
// while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/LDNotificationCenterPresentation.h"

namespace kestros::wlx {
namespace {

class NotificationCenterPresentationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto& centre = notify::NotificationCenter::defaultCenter();
        for (const char* name : {kLDNotificationCenterControllerDidPresentNotification,
                                 kLDNotificationCenterControllerWillDismissNotification})
            tokens_.push_back(centre.addObserver(name, nullptr, [this](const notify::Notification& n) {
                heard_.push_back(n.name);
                objects_.push_back(n.object);
            }));
    }
    void TearDown() override {
        for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
        DeviceTest::TearDown();
    }
    std::vector<notify::ObserverToken> tokens_;
    std::vector<std::string> heard_;
    std::vector<const void*> objects_;
};

TEST_F(NotificationCenterPresentationTest, TheRelayPostsTheShellsPresentAndDismissInProcessInOrder) {
    // Without a relay the shell's posts stay on the distributed centre.
    LDNotificationCenterPostDidPresent();
    drain();
    EXPECT_TRUE(heard_.empty());

    auto relay = LDNotificationCenterPresentationRelay::start();
    LDNotificationCenterPostDidPresent();
    LDNotificationCenterPostWillDismiss();
    LDNotificationCenterPostDidPresent();
    drain();
    EXPECT_EQ(heard_, (std::vector<std::string>{kLDNotificationCenterControllerDidPresentNotification,
                                                kLDNotificationCenterControllerWillDismissNotification,
                                                kLDNotificationCenterControllerDidPresentNotification}));
    for (const void* o : objects_) EXPECT_EQ(o, nullptr) << "posted with no object";

    relay.reset();
    heard_.clear();
    LDNotificationCenterPostWillDismiss();
    drain();
    EXPECT_TRUE(heard_.empty()) << "a stopped relay relays nothing";
}

}  // namespace
}  // namespace kestros::wlx
