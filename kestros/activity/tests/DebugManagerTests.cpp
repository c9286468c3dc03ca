/*
 * Checks a process-wide debug manager that keeps its own copy of two preference switches. A
 * written preference reaches that copy through a reload, which comes from a direct call, from the
 * first start of observing, from a change of domain or from an observed write. Observed writes
 * arrive after drain(), while the other three take effect before the call returns. Starts and
 * stops of observing are counted, and a reload that alters a switch posts a notification.
 */
#include "kestros/activity/DebugManager.h"

#include <gtest/gtest.h>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::activity;

namespace {

class DebugManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The manager outlives each test, so switches, observers and client lines left by one test
        // would show up in the next. It is reset on both sides.
        KRDebugManager::shared().resetForTests();
    }
    void TearDown() override {
        KRDebugManager::shared().resetForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(DebugManagerTest, SwitchesAreReadAtReloadAndTheLogFileLiesUnderTheDeviceRoot) {
    auto& debug = KRDebugManager::shared();
    kestros::prefs::UserDefaults framework(KRDebugPreferenceDomain);
    ASSERT_TRUE(framework.setObject(kestros::plist::Value(true), KRDebugEnableDebugLogFileKey));
    // Nothing observes the domain yet, so the stored value is not seen until the explicit reload.
    EXPECT_FALSE(debug.debugLogFileEnabled());
    debug.reloadConfiguration();
    EXPECT_TRUE(debug.debugLogFileEnabled());
    EXPECT_FALSE(debug.debuggingEnabled());
    // rfind with position 0 can match only at the start of the path, so 0 means "begins with the
    // root"; a root found further in would give npos.
    EXPECT_EQ(debug.logFilePath().rfind(root().string(), 0), 0u) << debug.logFilePath();
}

TEST_F(DebugManagerTest, WhileObservedAChangeOfItsDomainReloadsTheSwitches) {
    auto& debug = KRDebugManager::shared();
    kestros::prefs::UserDefaults framework(KRDebugPreferenceDomain);
    kestros::prefs::UserDefaults daemon("com.pine.heronsd");
    ASSERT_TRUE(framework.setObject(kestros::plist::Value(true), KRDebugEnableDebuggingKey));
    // The switch was written before observing began, so no change notice will come for it. The
    // start itself has to read it, which is why no drain() is needed.
    debug.startObservingPreferenceKeys();
    EXPECT_TRUE(debug.debuggingEnabled()) << "the first start reads the switches";
    // A second start while already observing raises the count to two, which the stops further down
    // rely on.
    debug.startObservingPreferenceKeys();
    ASSERT_TRUE(framework.setObject(kestros::plist::Value(true), KRDebugEnableDebugLogFileKey));
    drain();
    EXPECT_TRUE(debug.debugLogFileEnabled());

    // A process that names its own domain is watched there, and only there.
    debug.setPreferenceDomain("com.pine.heronsd");
    // The old domain still holds true for this switch. The new one has no value, so the switch
    // falls back to off.
    EXPECT_FALSE(debug.debuggingEnabled()) << "read from the new domain at once";
    ASSERT_TRUE(framework.setObject(kestros::plist::Value(false), KRDebugEnableDebugLogFileKey));
    ASSERT_TRUE(daemon.setObject(kestros::plist::Value(true), KRDebugEnableDebuggingKey));
    drain();
    EXPECT_TRUE(debug.debuggingEnabled());
    EXPECT_FALSE(debug.debugLogFileEnabled());

    // Each start is undone by one stop; the last stop ends the watch.
    debug.stopObservingPreferenceKeys();
    ASSERT_TRUE(daemon.setObject(kestros::plist::Value(false), KRDebugEnableDebuggingKey));
    drain();
    EXPECT_FALSE(debug.debuggingEnabled()) << "still observed once";
    debug.stopObservingPreferenceKeys();
    // One stop more than there were starts: the count stays at 0 and does not go to -1, where a
    // later start would fail to begin the watch.
    debug.stopObservingPreferenceKeys();
    EXPECT_EQ(debug.observers(), 0);
    ASSERT_TRUE(daemon.setObject(kestros::plist::Value(true), KRDebugEnableDebuggingKey));
    drain();
    // The stored value is true by now; the switch keeps its last read value because nothing
    // reloads it.
    EXPECT_FALSE(debug.debuggingEnabled());
}

TEST_F(DebugManagerTest, AReloadThatChangesASwitchPostsTheDebugStateChange) {
    auto& debug = KRDebugManager::shared();
    kestros::prefs::UserDefaults framework(KRDebugPreferenceDomain);
    int posts = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        KRDebugStateChangedNotification, nullptr, [&](const kestros::notify::Notification&) {
            ++posts;
            // This calls into the manager while its reload is still posting, so the manager must
            // not hold a lock during the post that this call needs as well.
            debug.updateClientDebugInfo("refreshed");  // an observer may call back at once
        });
    struct Step {
        const char* key;  // none: reload without a change
        bool value;
        int posts;
    };
    // Posts follow changes and not reloads: the first and third steps reload the same values and
    // leave the count at 0 and 1. Turning a switch off counts like turning one on, so the last
    // step gives 3.
    const Step steps[] = {{nullptr, false, 0},
                          {KRDebugEnableDebuggingKey, true, 1},
                          {nullptr, false, 1},
                          {KRDebugEnableDebugLogFileKey, true, 2},
                          {KRDebugEnableDebuggingKey, false, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key ? step.key : "(no change)");
        if (step.key) {
            ASSERT_TRUE(framework.setObject(kestros::plist::Value(step.value), step.key));
        }
        debug.reloadConfiguration();
        // Compared without drain(): the observer has run by the time reloadConfiguration()
        // returns.
        EXPECT_EQ(posts, step.posts);
    }
    EXPECT_EQ(debug.clientDebugInfoUpdates().size(), 3u);
    // The observer holds posts and debug by reference, so it must be gone before this scope ends.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DebugManagerTest, ClientRefreshesAreKeptNewestLastAndBounded) {
    auto& debug = KRDebugManager::shared();
    for (int i = 0; i < 100; ++i) debug.updateClientDebugInfo("client " + std::to_string(i));
    auto updates = debug.clientDebugInfoUpdates();
    // Of 100 lines the newest 64 stay: 100 - 64 = 36 are dropped, numbers 0 to 35, so the oldest
    // one left is "client 36".
    ASSERT_EQ(updates.size(), 64u);
    EXPECT_EQ(updates.front(), "client 36");
    EXPECT_EQ(updates.back(), "client 99");
    debug.resetForTests();
    EXPECT_TRUE(debug.clientDebugInfoUpdates().empty());
}

}  // namespace
