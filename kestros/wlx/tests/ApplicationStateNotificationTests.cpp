// The shell's application-state notifications: posted on the main queue per bundle identifier while
// generation is on, a repeated state once.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/LDSApplicationStateNotifications.h"

namespace kestros::wlx {
namespace {

using scene::Process;
using scene::ProcessTable;

// Collects each notification as a pair of bundle identifier and state, in order of arrival, so a
// test can compare the whole sequence.
class ApplicationStateNotificationTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        token_ = notify::NotificationCenter::defaultCenter().addObserver(
            kLDSApplicationStateChangedNotification, nullptr, [this](const notify::Notification& n) {
                // The fallbacks turn a missing key into a visible mismatch in posted.
                posted.emplace_back(n.userInfo.getString(kLDSApplicationStateBundleIdentifierKey).value_or("?"),
                                    n.userInfo.getInt(kLDSApplicationStateValueKey).value_or(-1));
            });
    }
    void TearDown() override {
        // The observer block captures this, so it has to be removed before the fixture is
        // destroyed.
        notify::NotificationCenter::defaultCenter().removeObserver(token_);
        DeviceTest::TearDown();
    }
    std::vector<std::pair<std::string, int64_t>> posted;
    notify::ObserverToken token_;
};

TEST_F(ApplicationStateNotificationTest, PostsEachNewStateOfAnApplicationWhileGenerating) {
    // Gives the application the state 8 before generation starts, so the first 4 below counts as a
    // change.
    ProcessTable::setProcess(Process{.pid = 410, .bundleIdentifier = "com.example.lantern", .state = 8});
    drain();
    EXPECT_TRUE(posted.empty()) << "not generating yet";

    LDSBeginGeneratingApplicationStateNotifications();
    // Begun twice on purpose: the first end further down must leave generation on.
    LDSBeginGeneratingApplicationStateNotifications();
    // A state is compared with the one just before it: 4, 4, 2, 32, 8 posts 4, 2, 32, 8. The
    // closing 8 is posted although the application had that state earlier.
    for (int64_t state : {4, 4, 2, 32, 8})
        ProcessTable::setState(410, state);
    // A process that first appears while generating has its initial state posted.
    ProcessTable::setProcess(Process{.pid = 411, .bundleIdentifier = "com.example.kite", .state = 4});
    drain();
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, int64_t>>{
                          {"com.example.lantern", 4}, {"com.example.lantern", 2}, {"com.example.lantern", 32},
                          {"com.example.lantern", 8}, {"com.example.kite", 4}}));

    // Generation nests; after the last end nothing more is posted, and a stray end is ignored.
    posted.clear();
    LDSEndGeneratingApplicationStateNotifications();
    EXPECT_TRUE(LDSIsGeneratingApplicationStateNotifications());
    ProcessTable::setState(410, 2);
    drain();
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, int64_t>>{{"com.example.lantern", 2}}));
    LDSEndGeneratingApplicationStateNotifications();
    // The two begins are already balanced by now, so this end has nothing to close.
    LDSEndGeneratingApplicationStateNotifications();
    EXPECT_FALSE(LDSIsGeneratingApplicationStateNotifications());
    posted.clear();
    // The last state was 2, so 8 is a real change and would be posted if generation were still on.
    ProcessTable::setState(410, 8);
    drain();
    EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace kestros::wlx
