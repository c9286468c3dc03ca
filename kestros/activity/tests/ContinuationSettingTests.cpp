// The continuation switches: what the settings write is what the hand-over daemon reads, and each
// change is announced.

#include "kestros/activity/ContinuationSetting.h"

#include <gtest/gtest.h>

#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::activity;

namespace {

// Counts the posts of the change notification for each test. The handler is registered on the main
// queue, so the tests call drain() before they compare posts_.
class ContinuationSettingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The handler captures this and keeps running for later posts until its token is
        // cancelled. An ASSERT here keeps a test from running with a count that could never move.
        ASSERT_EQ(kestros::notify::notify_register_dispatch(kActivityContinuationChangedNotification, &token_,
                                                            kestros::dispatch::Queue::main(), [this](int) { ++posts_; }),
                  kestros::notify::NOTIFY_STATUS_OK);
    }
    void TearDown() override {
        // Cancelled while the fixture still exists, because the handler writes to posts_ through
        // this.
        kestros::notify::notify_cancel(token_);
        DeviceTest::TearDown();
    }
    int token_ = kestros::notify::NOTIFY_TOKEN_INVALID;
    int posts_ = 0;
};

TEST_F(ContinuationSettingTest, EachChangeIsStoredWhereTheDaemonReadsAndPosted) {
    auto unset = activityContinuationSetting();
    EXPECT_TRUE(unset.advertising);
    EXPECT_TRUE(unset.receiving);
    // Opened before the first write on purpose: it stands for a reader with its own view of the
    // domain, which has to pick up changes made elsewhere.
    kestros::prefs::UserDefaults daemon(kActivityContinuationDomain);
    struct Step {
        ActivityContinuationSetting set;
        int posts;  // so far
    };
    // The posts add up over the steps. The first step turns both switches off from their unset
    // state of on, yet counts as one change; the next two flip one switch each, giving 2 and 3.
    const Step steps[] = {{{false, false}, 1}, {{true, false}, 2}, {{true, true}, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.set.advertising << step.set.receiving);
        ASSERT_TRUE(setActivityContinuationSetting(step.set).ok());
        drain();
        EXPECT_EQ(posts_, step.posts);
        auto read = activityContinuationSetting();
        EXPECT_EQ(read.advertising, step.set.advertising);
        EXPECT_EQ(read.receiving, step.set.receiving);
        // This reader was opened before the write, so it is synchronized before its values are
        // compared.
        daemon.synchronize();
        EXPECT_EQ(daemon.boolForKey(kActivityAdvertisingAllowedKey), step.set.advertising);
        EXPECT_EQ(daemon.boolForKey(kActivityReceivingAllowedKey), step.set.receiving);
    }
    // The last step left both switches on, so this call changes both. It still posts once, taking
    // the count from 3 to 4.
    ASSERT_TRUE(setActivityContinuationEnabled(false).ok());
    drain();
    EXPECT_EQ(posts_, 4);
    EXPECT_FALSE(activityContinuationSetting().advertising);
    EXPECT_FALSE(activityContinuationSetting().receiving);
}

TEST_F(ContinuationSettingTest, ValuesWrittenByHandReadAsTheDaemonReadsThem) {
    struct Case {
        kestros::plist::Value value;
        bool allowed;
    };
    // Text that is no clear yes, such as "maybe", reads as off, while a switch with no value at
    // all reads as on.
    const Case cases[] = {{kestros::plist::Value(std::string("YES")), true},
                          {kestros::plist::Value(std::string("no")), false},
                          {kestros::plist::Value(std::string("maybe")), false},
                          {kestros::plist::Value(int64_t(0)), false},
                          {kestros::plist::Value(int64_t(1)), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        // Written straight to the preferences, not through the setter, so that values of types the
        // setter would not produce can be tried.
        ASSERT_TRUE(kestros::prefs::setValue(kActivityAdvertisingAllowedKey, c.value, kActivityContinuationDomain,
                                             "mobile", kestros::prefs::kAnyHost)
                        .ok());
        EXPECT_EQ(activityContinuationSetting().advertising, c.allowed);
        // A new reader for each case, opened after the write, so no synchronize() is needed.
        kestros::prefs::UserDefaults daemon(kActivityContinuationDomain);
        EXPECT_EQ(daemon.boolForKey(kActivityAdvertisingAllowedKey), c.allowed);
    }
}

TEST_F(ContinuationSettingTest, OnlyTheTwoSwitchesOfTheDaemonsDomainCount) {
    EXPECT_TRUE(isActivityContinuationPreference(kActivityContinuationDomain, kActivityAdvertisingAllowedKey));
    EXPECT_TRUE(isActivityContinuationPreference(kActivityContinuationDomain, kActivityReceivingAllowedKey));
    // Domain and key must both match: here the domain is right and the key is not, and on the next
    // line it is the other way round.
    EXPECT_FALSE(isActivityContinuationPreference(kActivityContinuationDomain, "UserIdleInterval"));
    EXPECT_FALSE(isActivityContinuationPreference("com.example.other", kActivityAdvertisingAllowedKey));
}

}  // namespace
