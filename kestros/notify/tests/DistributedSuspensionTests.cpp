// A process may suspend its distributed centre: queued observers then wait for the un-suspend,
// while immediate observers (the screen-saver hooks of the daemons) are told at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::notify {
namespace {

class DistributedSuspensionTest : public testing::DeviceTest {
protected:
    // This is the shared default centre, so a suspension set by a test acts on the whole process
    // until it is lifted; each test here lifts its own.
    DistributedCenter& center = DistributedCenter::defaultCenter();
    std::vector<std::string> heard;
    // The label is captured by value because the parameter is gone by the time the callback runs,
    // while the fixture is captured by pointer and must outlive the delivery. record("now")
    // hearing a post of "x" adds "now:x".
    DistributedCenter::Callback record(std::string who) {
        return [this, who](const DistributedNotification& n) { heard.push_back(who + ":" + n.name); };
    }
};

TEST_F(DistributedSuspensionTest, ImmediateObserversAreToldWhileQueuedOnesWaitInOrder) {
    ASSERT_TRUE(center.addImmediateObserver("com.quillon.screensaver.didstart", std::nullopt, record("now")));
    ASSERT_TRUE(center.addImmediateObserver("com.quillon.screensaver.didstop", std::nullopt, record("now")));
    ASSERT_TRUE(center.addObserver("com.quillon.screensaver.didstart", std::nullopt, nullptr, record("queued")));
    ASSERT_TRUE(center.addObserver("com.quillon.screensaver.didstop", std::nullopt, nullptr, record("queued")));
    EXPECT_FALSE(center.isSuspended());
    center.setSuspended(true);
    ASSERT_TRUE(center.post("com.quillon.screensaver.didstart"));
    ASSERT_TRUE(center.post("com.quillon.screensaver.didstop"));
    // Draining while suspended shows that the queued deliveries are truly held back, and not just
    // waiting for their queue to run.
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"now:com.quillon.screensaver.didstart",
                                               "now:com.quillon.screensaver.didstop"}));
    // Two posts met four observers, but only the two queued deliveries count as held; the
    // immediate ones were already made.
    EXPECT_EQ(center.heldCount(), 2u);
    center.setSuspended(false);
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"now:com.quillon.screensaver.didstart",
                                               "now:com.quillon.screensaver.didstop",
                                               "queued:com.quillon.screensaver.didstart",
                                               "queued:com.quillon.screensaver.didstop"}));
    EXPECT_EQ(center.heldCount(), 0u);
}

TEST_F(DistributedSuspensionTest, RemovedObserversGetNothingHeldAndTheHoldIsBounded) {
    auto gone = center.addObserver("com.example.gone", std::nullopt, nullptr, record("gone"));
    ASSERT_TRUE(gone);
    ASSERT_TRUE(center.addObserver("com.example.kept", std::nullopt, nullptr, record("kept")));
    center.setSuspended(true);
    // This post is held for the observer that is removed on the next line, before the suspension
    // ends.
    ASSERT_TRUE(center.post("com.example.gone"));
    center.removeObserver(*gone);
    // Posts five more than the hold can take. Each post still reports success, so a poster is not
    // told that a delivery was dropped.
    for (size_t i = 0; i < kDistributedHeldLimit + 5; ++i) ASSERT_TRUE(center.post("com.example.kept"));
    EXPECT_EQ(center.heldCount(), kDistributedHeldLimit);
    center.setSuspended(false);
    drain();
    EXPECT_EQ(heard.size(), kDistributedHeldLimit);
    // The deliveries number exactly the limit and all belong to the kept observer, so the removed
    // one's held post neither arrives nor takes a place.
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](const std::string& s) { return s == "kept:com.example.kept"; }));
}

TEST_F(DistributedSuspensionTest, UnsuspendedCentreDeliversAsBefore) {
    ASSERT_TRUE(center.addObserver("com.example.sync", std::nullopt, nullptr, record("queued")));
    center.setSuspended(true);
    // Lifting a suspension with nothing held must leave no trace: the next post arrives once,
    // through the queue as usual.
    center.setSuspended(false);
    ASSERT_TRUE(center.post("com.example.sync"));
    drain();
    EXPECT_EQ(heard, std::vector<std::string>{"queued:com.example.sync"});
}

}  // namespace
}  // namespace kestros::notify
