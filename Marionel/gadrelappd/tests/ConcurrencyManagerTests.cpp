#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManagerConcurrencyManager.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kApp = "com.example.tidewatch";
constexpr const char* kExt = "com.example.tidewatch.wristextension";

class Side : public kestros::bundle::ExtensionHostContext {
public:
    void hostWillEnterForeground(const std::optional<std::string>&, Completion d) override { note("fg", d); }
    void hostDidBecomeActive(const std::optional<std::string>&, Completion d) override { note("active", d); }
    void hostWillResignActive(const std::optional<std::string>&, Completion d) override { note("resign", d); }
    void hostDidEnterBackground(const std::optional<std::string>&, Completion d) override { note("bg", d); }
    std::vector<std::string> seen;

private:
    void note(const char* what, const Completion& d) {
        seen.push_back(what);
        if (d) d();
    }
};

class ConcurrencyManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", kestros::plist::Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        drain();
        manager_ = std::make_unique<MRNGadrelPlugInManagerConcurrencyManager>();
    }
    void TearDown() override {
        MRNPlugInDebugLogging::setEnabled(false);
        manager_.reset();
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }
    // A record whose extension runs in this process.
    MRNPlugInExtensionPtr runningRecord(const std::shared_ptr<Side>& side) {
        auto plugIn = kestros::bundle::PlugIn::create(kExt);
        plugIn->simulateLaunch(static_cast<int32_t>(::getpid()), side);
        return MRNPlugInExtension::create(plugIn, kApp);
    }
    kestros::time::Duration expiryLeft(const MRNPlugInExtensionPtr& r) {
        return kestros::time::Duration(r->processAssertionDeadline() - kestros::time::clock().monotonicNanoseconds());
    }
    MRNGadrelPlugInManagerConcurrencyManager& m() { return *manager_; }
    std::unique_ptr<MRNGadrelPlugInManagerConcurrencyManager> manager_;
};

TEST_F(ConcurrencyManagerTest, TheLastKnownPidIsZeroUntilStoredAndAfterItIsCleared) {
    EXPECT_EQ(m().lastKnownPidForExtensionWithIdentifier(kApp), 0);
    EXPECT_TRUE(logs().contains(fmt::format("no last known pid for {}", kApp)));
    m().setLastKnownPid(812, kApp);
    EXPECT_TRUE(logs().contains(fmt::format("storing pid 812 for extension {}", kApp)));
    EXPECT_EQ(m().lastKnownPidForExtensionWithIdentifier(kApp), 812);
    EXPECT_TRUE(logs().contains(fmt::format("last known pid for {} is 812", kApp)));
    m().clearLastKnownPidForExtensionWithIdentifier(kApp);
    EXPECT_TRUE(logs().contains(fmt::format("clearing last known pid for extension {}", kApp)));
    EXPECT_EQ(m().lastKnownPidForExtensionWithIdentifier(kApp), 0);
}

TEST_F(ConcurrencyManagerTest, AStoredRecordTakesTheAppsStateAndComesUpActiveWhenAClientIs) {
    m().setExtensionForAppIdentifierIsDebugging(kApp, true);
    m().setExtensionForAppIdentifierIsGlanceBackgroundLoading(kApp, true);
    m().setExtensionForAppIdentifierKeepComplicationExtensionAwake(kApp, true);
    EXPECT_TRUE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C1", true));
    auto side = std::make_shared<Side>();
    auto record = runningRecord(side);
    m().setExtension(record, kApp);
    EXPECT_EQ(m().extensionForAppIdentifier(kApp), record);
    EXPECT_TRUE(record->applicationDebugging());
    EXPECT_TRUE(record->glanceBackgroundLoading());
    EXPECT_TRUE(record->keepComplicationExtensionAwake());
    EXPECT_TRUE(record->applicationIsActive());
    drain();
    EXPECT_EQ(side->seen, (std::vector<std::string>{"fg", "active"}));
    ASSERT_NE(record->processAssertion(), nullptr);
    EXPECT_EQ(expiryLeft(record), 1000000s);
}

TEST_F(ConcurrencyManagerTest, ARecordForAnAppWithoutActiveClientsStaysInactive) {
    auto side = std::make_shared<Side>();
    auto record = runningRecord(side);
    m().setExtension(record, kApp);
    drain();
    EXPECT_FALSE(record->applicationIsActive());
    EXPECT_FALSE(record->applicationDebugging());
    EXPECT_TRUE(side->seen.empty());
    EXPECT_EQ(record->processAssertion(), nullptr);
}

TEST_F(ConcurrencyManagerTest, StoringASecondRecordLogsAndReplacesTheFirst) {
    auto first = runningRecord(std::make_shared<Side>());
    auto second = runningRecord(std::make_shared<Side>());
    m().setExtension(first, kApp);
    m().setExtension(first, kApp);
    EXPECT_TRUE(logs().contains(fmt::format(
        "_extensions already has an entry for {}. this really shouldn't happen. newValue is same as the old=1", kApp)));
    m().setExtension(second, kApp);
    EXPECT_TRUE(logs().contains("newValue is same as the old=0"));
    EXPECT_EQ(m().extensionForAppIdentifier(kApp), second);
}

TEST_F(ConcurrencyManagerTest, TheFlagSettersMirrorIntoTheRecord) {
    auto record = runningRecord(std::make_shared<Side>());
    m().setExtension(record, kApp);
    m().setExtensionForAppIdentifierIsDebugging(kApp, true);
    m().setExtensionForAppIdentifierIsGlanceBackgroundLoading(kApp, true);
    m().setExtensionForAppIdentifierKeepComplicationExtensionAwake(kApp, true);
    EXPECT_TRUE(record->applicationDebugging());
    EXPECT_TRUE(record->glanceBackgroundLoading());
    EXPECT_TRUE(record->keepComplicationExtensionAwake());
    EXPECT_TRUE(m().extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_TRUE(m().extensionForAppIdentifierIsGlanceBackgroundLoading(kApp));
    m().setExtensionForAppIdentifierIsDebugging(kApp, false);
    m().setExtensionForAppIdentifierIsGlanceBackgroundLoading(kApp, false);
    m().setExtensionForAppIdentifierKeepComplicationExtensionAwake(kApp, false);
    EXPECT_FALSE(record->applicationDebugging());
    EXPECT_FALSE(record->glanceBackgroundLoading());
    EXPECT_FALSE(record->keepComplicationExtensionAwake());
    EXPECT_FALSE(m().extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_FALSE(m().extensionForAppIdentifierIsGlanceBackgroundLoading(kApp));

    // Sets without a record flag.
    m().setExtensionForAppIdentifierIsCreatingNotificationUI(kApp, true);
    m().setExtensionForAppIdentifierIsBeingLoaded(kApp, true);
    EXPECT_TRUE(m().extensionForAppIdentifierIsCreatingNotificationUI(kApp));
    EXPECT_TRUE(m().extensionForAppIdentifierIsBeingLoaded(kApp));
    m().setExtensionForAppIdentifierIsCreatingNotificationUI(kApp, false);
    m().setExtensionForAppIdentifierIsBeingLoaded(kApp, false);
    EXPECT_FALSE(m().extensionForAppIdentifierIsCreatingNotificationUI(kApp));
    EXPECT_FALSE(m().extensionForAppIdentifierIsBeingLoaded(kApp));
}

TEST_F(ConcurrencyManagerTest, TheAppStaysActiveWhileAnyClientIsAndEveryChangeReachesTheRecord) {
    auto side = std::make_shared<Side>();
    auto record = runningRecord(side);
    m().setExtension(record, kApp);
    EXPECT_TRUE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C1", true));
    EXPECT_TRUE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C2", true));
    EXPECT_TRUE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C1", false));
    drain();
    EXPECT_TRUE(record->applicationIsActive());
    // Activated on each change, also when the state stayed.
    EXPECT_EQ(side->seen, (std::vector<std::string>{"fg", "active", "fg", "active", "fg", "active"}));
    EXPECT_FALSE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C2", false));
    drain();
    EXPECT_FALSE(record->applicationIsActive());
    EXPECT_FALSE(m().extensionForAppIdentifierIsAppActive(kApp));
    EXPECT_EQ(side->seen.back(), "bg");
    EXPECT_EQ(expiryLeft(record), 10s);
}

TEST_F(ConcurrencyManagerTest, AClientNeverMarkedActiveIsWarnedAboutAndStillDeactivatesTheRecord) {
    auto side = std::make_shared<Side>();
    auto record = runningRecord(side);
    m().setExtension(record, kApp);
    EXPECT_FALSE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C9", false));
    EXPECT_TRUE(logs().contains(fmt::format(
        "clientIdentifier C9 for app {} marked not active, but we have no record of it being active to remove", kApp)));
    drain();
    EXPECT_EQ(side->seen, (std::vector<std::string>{"resign", "bg"}));
    // Without a record nothing else happens.
    EXPECT_FALSE(m().setExtensionForAppIdentifierClientIdentifierAppIsActive("com.example.other", "C9", false));
}

TEST_F(ConcurrencyManagerTest, ForgettingARecordKeepsTheActiveClientsPidNotificationUIAndPendingCalls) {
    auto record = runningRecord(std::make_shared<Side>());
    m().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C1", true);
    m().setExtension(record, kApp);
    record->addActiveClientIdentifier("C1");
    m().setExtensionForAppIdentifierIsDebugging(kApp, true);
    m().setExtensionForAppIdentifierIsGlanceBackgroundLoading(kApp, true);
    m().setExtensionForAppIdentifierKeepComplicationExtensionAwake(kApp, true);
    m().setExtensionForAppIdentifierIsBeingLoaded(kApp, true);
    m().setExtensionForAppIdentifierIsCreatingNotificationUI(kApp, true);
    m().setExtensionForAppIdentifierLaunchArgs(kApp, std::vector<std::string>{"-Verbose"});
    m().setExtensionForAppIdentifierLaunchEnv(kApp, kestros::plist::Value::dictionary({}));
    m().setLastKnownPid(812, kApp);
    m().beginPendingCalls([](const auto&) {}, kApp);

    m().removeExtensionForAppIdentifier(kApp);
    EXPECT_EQ(m().extensionForAppIdentifier(kApp), nullptr);
    EXPECT_EQ(record->activeClientIdentifierCount(), 0u);
    EXPECT_FALSE(m().extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_FALSE(m().extensionForAppIdentifierIsGlanceBackgroundLoading(kApp));
    EXPECT_FALSE(m().extensionForAppIdentifierIsBeingLoaded(kApp));
    EXPECT_FALSE(m().extensionForAppIdentifierLaunchArgs(kApp).has_value());
    EXPECT_FALSE(m().extensionForAppIdentifierLaunchEnv(kApp).has_value());
    EXPECT_TRUE(m().extensionForAppIdentifierIsAppActive(kApp));
    EXPECT_TRUE(m().extensionForAppIdentifierIsCreatingNotificationUI(kApp));
    EXPECT_EQ(m().lastKnownPidForExtensionWithIdentifier(kApp), 812);
    EXPECT_TRUE(m().callsArePendedForServerIdentifier(kApp));

    // A record stored later for the same app comes up active, with the flags gone.
    auto later = runningRecord(std::make_shared<Side>());
    m().setExtension(later, kApp);
    EXPECT_TRUE(later->applicationIsActive());
    EXPECT_FALSE(later->applicationDebugging());
    EXPECT_FALSE(later->keepComplicationExtensionAwake());
}

TEST_F(ConcurrencyManagerTest, PendingCallsAreAppendedInOrderOnlyToAListThatWasBegun) {
    std::vector<int> ran;
    auto call = [&](int n) { return [&ran, n](const std::shared_ptr<MRNRemoteInterfaceProtocol>&) { ran.push_back(n); }; };

    EXPECT_FALSE(m().addPendingCallIfCallsArePended(call(0), kApp));
    EXPECT_FALSE(m().callsArePendedForServerIdentifier(kApp));
    EXPECT_FALSE(m().pendingCallsForServerIdentifier(kApp).has_value());
    EXPECT_FALSE(m().didBeginPendingCallsDateForServerIdentifier(kApp).has_value());

    m().beginPendingCalls(call(1), kApp);
    auto began = m().didBeginPendingCallsDateForServerIdentifier(kApp);
    ASSERT_TRUE(began.has_value());
    EXPECT_EQ(*began, kestros::time::clock().wallNanoseconds());
    advance(5s);
    EXPECT_TRUE(m().addPendingCallIfCallsArePended(call(2), kApp));
    m().beginPendingCalls(call(3), kApp);  // a list exists: kept, with its first start time
    EXPECT_TRUE(logs().contains(fmt::format("called for {} when we already had 2 pended calls. This shouldn't happen", kApp)));
    EXPECT_EQ(m().didBeginPendingCallsDateForServerIdentifier(kApp), began);
    EXPECT_EQ(m().pendingCallsForServerIdentifier(kApp)->size(), 3u);

    auto calls = m().fetchAndClearPendingCallsForServerIdentifier(kApp);
    ASSERT_TRUE(calls.has_value());
    for (auto& c : *calls) c(nullptr);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(m().callsArePendedForServerIdentifier(kApp));
    EXPECT_FALSE(m().didBeginPendingCallsDateForServerIdentifier(kApp).has_value());
    EXPECT_FALSE(m().fetchAndClearPendingCallsForServerIdentifier(kApp).has_value());

    // The next list starts a new window.
    advance(31s);
    m().beginPendingCalls(call(4), kApp);
    EXPECT_EQ(*m().didBeginPendingCallsDateForServerIdentifier(kApp), kestros::time::clock().wallNanoseconds());
    EXPECT_EQ(m().pendingCallsForServerIdentifier(kApp)->size(), 1u);
}

TEST_F(ConcurrencyManagerTest, LaunchArgumentsAndEnvironmentAreRemovedBySettingNothing) {
    m().setExtensionForAppIdentifierLaunchArgs(kApp, std::vector<std::string>{"-NSForceRightToLeftWritingDirection", "YES"});
    m().setExtensionForAppIdentifierLaunchEnv(kApp, kestros::plist::Value::dictionary({{"LANG", kestros::plist::Value("he")}}));
    EXPECT_EQ(m().extensionForAppIdentifierLaunchArgs(kApp),
              (std::vector<std::string>{"-NSForceRightToLeftWritingDirection", "YES"}));
    ASSERT_TRUE(m().extensionForAppIdentifierLaunchEnv(kApp).has_value());
    m().setExtensionForAppIdentifierLaunchArgs(kApp, std::nullopt);
    m().setExtensionForAppIdentifierLaunchEnv(kApp, std::nullopt);
    EXPECT_FALSE(m().extensionForAppIdentifierLaunchArgs(kApp).has_value());
    EXPECT_FALSE(m().extensionForAppIdentifierLaunchEnv(kApp).has_value());
}

TEST_F(ConcurrencyManagerTest, TheStateDumpIsWrittenOnlyWhileTheDebugSwitchIsOn) {
    m().setExtension(runningRecord(std::make_shared<Side>()), kApp);
    m().setExtensionForAppIdentifierIsBeingLoaded(kApp, true);
    m().beginPendingCalls([](const auto&) {}, kApp);
    m().logState();
    EXPECT_FALSE(logs().contains("concurrencyManager state"));
    MRNPlugInDebugLogging::setEnabled(true);
    m().logState();
    EXPECT_TRUE(logs().contains("concurrencyManager state: \npending calls={" + std::string(kApp) + " = (1 calls)}"));
    EXPECT_TRUE(logs().contains(" active=1"));
    EXPECT_TRUE(logs().contains("\nextensions being loaded={" + std::string(kApp) + "}"));
}

// Callers come from the send queue, the main thread and the clients' queues at once.
class ConcurrencyManagerThreadedTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ConcurrencyManagerThreadedTest, CallersOnManyThreadsLoseNoPendingCallAndNoClient) {
    MRNGadrelPlugInManagerConcurrencyManager manager;
    auto record = MRNPlugInExtension::create(kestros::bundle::PlugIn::create(kExt), kApp);
    manager.setExtension(record, kApp);
    manager.beginPendingCalls([](const auto&) {}, kApp);
    std::atomic<int> appended{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::string client = "C" + std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                if (manager.addPendingCallIfCallsArePended([](const auto&) {}, kApp)) ++appended;
                manager.setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, client, true);
                manager.setExtensionForAppIdentifierIsGlanceBackgroundLoading(kApp, i % 2 == 0);
                (void)manager.extensionForAppIdentifierIsGlanceBackgroundLoading(kApp);
                manager.setLastKnownPid(100 + t, kApp);
                (void)manager.lastKnownPidForExtensionWithIdentifier(kApp);
                manager.logState();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(appended.load(), 200);
    EXPECT_EQ(manager.fetchAndClearPendingCallsForServerIdentifier(kApp)->size(), 201u);
    for (int t = 0; t < 4; ++t)
        manager.setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, "C" + std::to_string(t), false);
    EXPECT_FALSE(manager.extensionForAppIdentifierIsAppActive(kApp));
}

}  // namespace
}  // namespace marionel
