// The shell's entry: the language watch as other processes reach it (on the broker's thread),
// and when setup holds a language change back for its own reset.

#include <gtest/gtest.h>

#include <thread>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Launch/WLXSystemApplicationMain.h"
#include "Whirlex/Launch/Whirlex.h"
#if WHIRLEX_HAS_SHELL_LAYER
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#endif
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/mach/Port.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/notify/NotificationCenter.h"
#include <filesystem>
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

// Launches the whole shell inside the test process, then plays the part of another process: it
// posts system notifications from a separate thread or replaces preference files on disk. The
// usual order is to set the state, call launch(), change something, post, and then drain(), since
// the shell's answers wait on the main queue until then. Checks placed before drain() show that
// nothing has run early. TearDown() drops the application before the Mach state is reset, and
// clears the preferred languages so that they do not reach the next test.
class LaunchEntryTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        app_.reset();
        mach::resetForTests();
        bundle::setPreferredLanguages({});
        DeviceTest::TearDown();
    }
    void launch() {
        // Unlike the fixture in LaunchTests.cpp, this one goes through WLXMainEntry() first. The
        // two hooks, the creation and applicationDidFinishLaunching() then follow in the same
        // order as there.
        WLXMainEntry();
        Whirlex::preScenardInitializationHook();
        Whirlex::postScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
    }
    static void postFromAnotherProcess(const char* name) {
        // The thread is joined before returning, so the post has been made in full when the caller
        // goes on. Whatever has not happened by then is waiting for drain().
        std::thread([name] { (void)notify::SystemCenter::shared().post(name); }).join();
    }
    std::shared_ptr<Whirlex> app_;
};

TEST_F(LaunchEntryTest, ALanguageChangeHeardOnTheBrokersThreadIsHandledOnTheMainQueue) {
    bundle::setPreferredLanguages({"en"});
    launch();
    std::vector<bool> onMain;
    // Recording the queue instead of counting checks two things with one vector: {true} means
    // exactly one call, made on the main queue.
    Whirlex::setLanguageRelaunchAction([&] { onMain.push_back(dispatch::Queue::main()->isCurrent()); });
    bundle::setPreferredLanguages({"fr"});
    postFromAnotherProcess("com.quillon.language.changed");
    EXPECT_TRUE(onMain.empty()) << "nothing runs on the broker's thread";
    drain();
    EXPECT_EQ(onMain, std::vector<bool>{true});
}

TEST_F(LaunchEntryTest, ALanguageSetByAnotherProcessIsReadFromTheDevicesPreferences) {
    auto file = root::path("/var/mobile/Library/Preferences/.GlobalPreferences.plist");
    // The file is written beside its target and then renamed over it, so a reader finds either the
    // old or the new contents, never half of one. A failed ASSERT_TRUE leaves just this lambda;
    // the test itself goes on.
    auto writeLanguages = [&](const char* language) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(plist::writeFile(file.string() + ".new",
                                     plist::Value::dictionary({{"QuillonLanguages", plist::Value::array({plist::Value(language)})}}),
                                     plist::Format::Xml));
        std::filesystem::rename(file.string() + ".new", file);
    };
    // Written before launch(), so that "en" is the language the later notices are compared with.
    writeLanguages("en");
    launch();
    int relaunches = 0;
    Whirlex::setLanguageRelaunchAction([&] { ++relaunches; });
    postFromAnotherProcess("com.quillon.language.changed");
    drain();
    EXPECT_EQ(relaunches, 0) << "unchanged";
    writeLanguages("fr");  // the settings, in their own process
    // The notice carries no language. It is the same post as before, and the new file contents
    // alone make the difference.
    postFromAnotherProcess("com.quillon.language.changed");
    drain();
    EXPECT_EQ(relaunches, 1);
}

TEST_F(LaunchEntryTest, SetupOnAnUnlockedOnceLockedDeviceWaitsForItsOwnLanguageReset) {
    struct Case {
        bool setup;
        bool everLocked;
        bool lockedNow;
        bool heldBack;
    };
    // Setup not needed, never locked and still locked: each of the first three cases breaks one
    // condition, so the relaunch comes at once. The fourth meets them all and is held back.
    for (auto c : {Case{false, true, false, false}, Case{true, false, false, false}, Case{true, true, true, false},
                   Case{true, true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.setup << c.everLocked << c.lockedNow);
        prefs::UserDefaults("com.quillon.peltoguidel").setBool(c.setup, "SetupNeedsToRun");
        // The pass before left "fr" set. Without going back to "en" before launch(), the change
        // below would be no change.
        bundle::setPreferredLanguages({"en"});
        launch();
        auto lock = WLXUILockManager::sharedInstance();
        auto reason = plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(int64_t(7))}});
        if (c.everLocked) lock->lockUIWithOptions(reason);
        // In the second case this unlocks a device that was never locked here, so an unlock alone
        // must not count as an earlier lock.
        if (!c.lockedNow) lock->unlockUIWithOptions(reason);
        drain();
        int relaunches = 0;
        Whirlex::setLanguageRelaunchAction([&] { ++relaunches; });
        bundle::setPreferredLanguages({"fr"});
        postFromAnotherProcess("com.quillon.language.changed");
        drain();
        EXPECT_EQ(relaunches, c.heldBack ? 0 : 1);
        // For the held-back case this takes the count from 0 to 1. For the others it is already 1
        // and must stay there.
        postFromAnotherProcess("com.quillon.peltoguidel.LanguageResetReady");
        drain();
        EXPECT_EQ(relaunches, 1) << "the setup assistant's reset relaunches; a change is handled once";
        // The action refers to this pass's counter, so it is taken out before the counter goes out
        // of scope.
        Whirlex::setLanguageRelaunchAction(nullptr);
        app_.reset();
        mach::resetForTests();
        resetSingletonsForTests();
    }
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(LaunchEntryTest, ASetupRetryDoesNotLaunchOverARunStartedWhileItWaited) {
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    launch();
    auto first = app_->setupManager();
    ASSERT_NE(first, nullptr);
    // Called by hand in place of a real launch failure. It drops the manager and leaves a retry
    // due a second later.
    first->failedBlock();
    EXPECT_EQ(app_->setupManager(), nullptr);
    // The demo movie starts a run before the retry is due.
    app_->runDemoOrSetupAssistantIfNeeded();
    auto meanwhile = app_->setupManager();
    ASSERT_NE(meanwhile, nullptr);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(app_->setupManager(), meanwhile) << "the retry leaves the running one alone";
}

TEST_F(LaunchEntryTest, SetupFinishedByTheAssistantsOwnProcessBringsTheNormalShellUp) {
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    launch();
    ASSERT_NE(app_->setupManager(), nullptr);
    // The assistant writes its preference file from its own process, then exits.
    auto file = root::path("/var/mobile/Library/Preferences/com.quillon.peltoguidel.plist");
    // Writing the file directly, not through UserDefaults, means the shell must notice that the
    // true it read at launch is out of date.
    ASSERT_TRUE(plist::writeFile(file.string() + ".new",
                                 plist::Value::dictionary({{"SetupNeedsToRun", plist::Value(false)}}), plist::Format::Xml));
    std::filesystem::rename(file.string() + ".new", file);
    // The exit notice is what makes the shell look at the preference again, so the file has to be
    // in place before it.
    notify::NotificationCenter::defaultCenter().post(
        kHDRSHLWorkspaceApplicationExitedNotification, nullptr,
        plist::Value::dictionary({{kHDRSHLWorkspaceApplicationToKey, plist::Value(kWLXSetupAssistantBundleIdentifier)}}));
    drain();
    EXPECT_TRUE(app_->launchCompleted());
    EXPECT_EQ(app_->setupManager(), nullptr);
}

TEST_F(LaunchEntryTest, TheSetupAssistantsLanguageResetNoticeIsMarkedOnTheMainQueue) {
    launch();
    auto layer = HDRSHLCurrentUIDelegate();
    ASSERT_NE(layer, nullptr);
    postFromAnotherProcess("com.quillon.peltoguidel.PreparingForLanguageReset");
    EXPECT_FALSE(layer->relaunchingForSetupLanguageChange()) << "not yet: the mark waits for the main queue";
    drain();
    // Reading the mark as true also clears it, so it is read once here.
    EXPECT_TRUE(layer->relaunchingForSetupLanguageChange());
}
#endif

}  // namespace
}  // namespace whirlex
