// The app delegate: the guards it takes at launch and their order, the backlight hold and its
// renewal on the clock, the exit flags and the background path, and what termination deletes and
// gives back, in its order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "kestros/base/UUID.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;

// The shell's side as the delegate's calls reach it, in order; the backlight hold times out on the
// process clock the way the shell's backlight service does.
class RecordingPlatform : public PLGAppPlatform {
public:
    // Each platform call appends one line here, so a test compares the whole list to check
    // content, order and duplicates at once. Tests clear it between set-up and the step under
    // test.
    std::vector<std::string> calls;
    // What was on disk when the first guard was given back at termination.
    std::optional<std::string> diskAtFirstRelease;

    // Stands for a guard the delegate holds. It keeps a plain pointer to the platform, which stays
    // valid because the fixture's platform_ is not reset in TearDown.
    class FakeGuard : public Guard {
    public:
        FakeGuard(RecordingPlatform* p, std::string name) : p_(p), name_(std::move(name)) {}
        // Nothing filters a second call, so a guard given back twice shows up as two lines and
        // fails an exact comparison.
        void invalidate() override { p_->note(name_ + " given back"); }

    protected:
        RecordingPlatform* p_;
        std::string name_;
    };
    // Shared ownership is what lets a pending timer hold a weak reference: a hold that the
    // delegate has dropped is simply not found when its timer fires.
    class FakeBacklight : public Backlight, public std::enable_shared_from_this<FakeBacklight> {
    public:
        FakeBacklight(RecordingPlatform* p, double timeout, std::function<void()> block)
            : p_(p), timeout_(timeout), block_(std::move(block)) {}
        // Starts a full new time-out. Queued timers are not cancelled; raising the generation
        // makes them stale instead. With 8 s, a hold made at 0 and tickled at 7 has timers due at
        // 8 and 15: the first carries generation 1, finds 2 and returns, the second ends the hold.
        void arm() {
            const int generation = ++generation_;
            std::weak_ptr<FakeBacklight> weak = weak_from_this();
            kestros::dispatch::Queue::main()->after(
                std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(timeout_)),
                [weak, generation] {
                    auto self = weak.lock();
                    // Three ways for a timer to have no effect: the hold is gone, it has already
                    // ended, or a later arm() replaced this timer.
                    if (!self || self->ended_ || generation != self->generation_) return;
                    // Set before the block runs, so a tickle made from inside the block can't
                    // start another timer. The locked self also keeps the object alive should the
                    // block drop the last outside reference.
                    self->ended_ = true;
                    self->p_->note("backlight timed out");
                    if (self->block_) self->block_();
                });
        }
        // The call is noted even on an ended hold, but that hold isn't revived; to light the
        // screen again the delegate has to create a new one.
        void tickle() override {
            p_->note("backlight tickled");
            if (!ended_) arm();
        }
        void invalidate() override {
            p_->note("backlight given back");
            // A timer still queued now returns early, so giving the hold back neither notes a
            // time-out nor runs the block.
            ended_ = true;
        }

    private:
        RecordingPlatform* p_;
        double timeout_;
        std::function<void()> block_;
        int generation_ = 0;
        bool ended_ = false;
    };

    void note(std::string call) { calls.push_back(std::move(call)); }
    // Notes a release and, on the first one only, what is still on disk. Process assertions and
    // button handlers come through here, while the fake guard and backlight use note() directly.
    // Later releases leave the snapshot as it was.
    void noteRelease(std::string call) {
        if (!diskAtFirstRelease)
            diskAtFirstRelease = fmt::format("assets {}, download {}, VQT2 {}", fs::exists(DADevicePath(kDAAssetFolder)),
                                             fs::exists(DAApplicationSupportBundleFolder()),
                                             fs::exists(DADevicePath(kPLGTemporaryLogPath)));
        note(std::move(call));
    }

    std::shared_ptr<kestros::wlx::WLXSButtonListener> createButtonListener() override {
        note("button listener");
        return PLGAppPlatform::createButtonListener();
    }
    void setHandlerForButtons(kestros::wlx::WLXSButtonListener& l, uint32_t mask, int event,
                              kestros::wlx::WLXSButtonListener::Handler h) override {
        // Counts over the platform's whole life; clearing calls doesn't reset it, so the summary
        // line for 21 handlers appears once.
        ++handlersSet;
        // Runs the handler once at registration, before it is moved into the listener below. A
        // true result adds a line to calls, which breaks the exact launch order, so each handler
        // is required to return false.
        if (h && h()) note("a handler left its event to the system");
        PLGAppPlatform::setHandlerForButtons(l, mask, event, std::move(h));
        pairs.push_back(fmt::format("{}/{}", mask, event));
        // 3 masks times 7 events make 21 registrations, folded into one line; the single pairs are
        // kept in pairs.
        if (handlersSet == 21) note("21 button handlers");
    }
    void removeHandlerForButtons(kestros::wlx::WLXSButtonListener& l, uint32_t mask, int event) override {
        // Only the first removal is noted, and before the listener changes, so 21 removals give
        // one line and the disk snapshot precedes them.
        if (removedPairs.empty()) noteRelease("button handlers removed");
        removedPairs.push_back(fmt::format("{}/{}", mask, event));
        PLGAppPlatform::removeHandlerForButtons(l, mask, event);
    }
    std::shared_ptr<Guard> modalAppAlertSuppressionAllowingServices(const std::vector<std::string>& services) override {
        note(fmt::format("alert suppression allowing {}", fmt::join(services, ",")));
        return std::make_shared<FakeGuard>(this, "alert suppression");
    }
    bool setViewOnWakeSynchronous(const std::string& bundle, const std::string& identifier, bool enabled) override {
        // A malformed identifier adds a suffix to the line, so the expected text without it also
        // checks that the identifier parses, without fixing its value.
        note(fmt::format("view on wake {} {}{}", bundle, enabled, kestros::UUID::parse(identifier) ? "" : " (not a UUID)"));
        return true;
    }
    std::shared_ptr<Backlight> createBacklightAssertion(const std::string& reason, bool dim, bool screenOff, bool gestures,
                                                        double timeout, std::function<void()> block) override {
        note(fmt::format("backlight \"{}\" dim {} screen-off {} gestures {} {} s", reason, dim, screenOff, gestures, timeout));
        auto b = std::make_shared<FakeBacklight>(this, timeout, std::move(block));
        // Arming has to wait until make_shared has returned: inside the constructor
        // weak_from_this() would still be empty and the timer would find no hold.
        b->arm();
        return b;
    }
    kestros::scene::ProcessAssertionPtr createProcessAssertion(const std::string& bundle, uint32_t flags, int64_t reason,
                                                               const std::string& name) override {
        note(fmt::format("process assertion {} {} {} {}", bundle, flags, reason, name));
        // The real assertion is created as well, so heldAssertions() can look it up by bundle
        // identifier.
        return PLGAppPlatform::createProcessAssertion(bundle, flags, reason, name);
    }
    void invalidateProcessAssertion(kestros::scene::ProcessAssertion& a) override {
        // Noted before the real invalidation, so the disk snapshot shows the state while the
        // assertion is still held.
        noteRelease(fmt::format("process assertion {} given back", a.flags()));
        PLGAppPlatform::invalidateProcessAssertion(a);
    }
    // Suspending, terminating and unenrolling are recorded without calling the base class, so the
    // test process keeps running and the order can be checked afterwards.
    void suspendApplication() override { note("suspend"); }
    void terminateApplication() override { note("terminate"); }
    void unenrollAllDevices() override { note("unenrol"); }
    void cancelAndInvalidateConnections() override {
        note("connections cancelled");
        PLGAppPlatform::cancelAndInvalidateConnections();
    }
    // The real follower, so that its state is seen too.
    void followSimulatedPowerSource() override {
        PLGAppPlatform::followSimulatedPowerSource();
        // Noted after the real call, unlike most methods here, so the line carries the resulting
        // state: true after following starts, false after it stops.
        note(fmt::format("power source followed {}", kestros::device::isFollowingSimulatedPowerSource()));
    }
    void stopFollowingSimulatedPowerSource() override {
        PLGAppPlatform::stopFollowingSimulatedPowerSource();
        note(fmt::format("power source followed {}", kestros::device::isFollowingSimulatedPowerSource()));
    }

    int handlersSet = 0;
    std::vector<std::string> pairs;
    std::vector<std::string> removedPairs;
};

// Gives each test a fresh delegate on a recording platform, installed as the shared application's
// delegate, and a capture of the engine's log.
class AppDelegateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        platform_ = std::make_shared<RecordingPlatform>();
        delegate_ = std::make_shared<PLGAppDelegate>(platform_);
        app_ = std::make_shared<kestros::scene::Application>();
        app_->setDelegate(delegate_);
        // The delegate's static calls, such as renewBacklightAssertion(), reach the delegate
        // through the shared application; without this step they would do nothing.
        kestros::scene::Application::setShared(app_);
        engineLog_ = DALogCapture::install();
    }
    void TearDown() override {
        engineLog_.reset();
        // The shared application is cleared before the fixture lets go of the app and the
        // delegate, so static calls no longer find them. The base class is torn down last,
        // mirroring SetUp.
        kestros::scene::Application::setShared(nullptr);
        app_.reset();
        delegate_.reset();
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }
    std::vector<kestros::scene::ProcessAssertionPtr> heldAssertions() {
        // Asks the system-wide list rather than the delegate, so an assertion that the delegate
        // forgot without invalidating would still be counted.
        return kestros::scene::ProcessAssertion::assertionsForBundleIdentifier(kPLGBundleIdentifier);
    }

    std::shared_ptr<RecordingPlatform> platform_;
    std::shared_ptr<PLGAppDelegate> delegate_;
    std::shared_ptr<kestros::scene::Application> app_;
    std::shared_ptr<DALogCapture> engineLog_;
};

// Starts from the leftovers of an earlier run and goes through a complete launch, then checks the
// order of the guards, the cleaned folders and the links between window, screen and engine.
TEST_F(AppDelegateTest, LaunchTakesEveryGuardInOrderAndWiresTheRootScreen) {
    // What a crashed earlier run left.
    fs::create_directories(DAApplicationSupportBundleFolder() / "Localization.bundle");
    fs::create_directories(DADevicePath("/tmp/VQT2/com.quillon.behaviorscan.AAAAAAAA"));

    ASSERT_TRUE(delegate_->applicationDidFinishLaunching(*app_, Value::dictionary({})));
    const std::vector<std::string> expected{
        "button listener",
        "21 button handlers",
        "alert suppression allowing com.quillon.whirlex.shutdown",
        "view on wake com.quillon.PeltoDiagnostics true",
        "backlight \"Handros Diagnostics: UI Update\" dim true screen-off true gestures false 8 s",
        "process assertion com.quillon.PeltoDiagnostics 42 4 com.quillon.PeltoDiagnostics",
        "process assertion com.quillon.PeltoDiagnostics 1 10004 com.quillon.PeltoDiagnostics",
        // 'kestrosctl power' reaches the screens that need external power.
        "power source followed true",
    };
    // The root screen may renew the backlight once it shows; the guards come first.
    ASSERT_GE(platform_->calls.size(), expected.size());
    // Only the first lines are compared, since the root screen may add more. The size check above
    // must come first: with fewer calls, begin() plus the expected size would run past the end.
    EXPECT_EQ(std::vector<std::string>(platform_->calls.begin(), platform_->calls.begin() + expected.size()), expected);
    // Every mask with every event, masks outer.
    std::vector<std::string> pairs;
    // The order is part of the check: the list runs from 2/0 through 2/5, then 1/0 to 1/5, and
    // ends with 3/5.
    for (uint32_t m : {2u, 1u, 3u})
        for (int e : {0, 1, 6, 2, 3, 4, 5}) pairs.push_back(fmt::format("{}/{}", m, e));
    EXPECT_EQ(platform_->pairs, pairs);
    ASSERT_TRUE(delegate_->buttonListener());
    EXPECT_TRUE(delegate_->buttonListener()->hasHandler(3, 5));
    // The two process assertions noted above, with flags 42 and 1.
    EXPECT_EQ(heldAssertions().size(), 2u);

    EXPECT_TRUE(fs::is_directory(DADevicePath("/tmp/VQT2")));
    // The folder exists but the planted entry is gone, so launch remade or emptied it rather than
    // keeping what it found.
    EXPECT_TRUE(fs::is_empty(DADevicePath("/tmp/VQT2")));
    EXPECT_FALSE(fs::exists(DAApplicationSupportBundleFolder()));
    ASSERT_TRUE(delegate_->window());
    EXPECT_TRUE(delegate_->window()->isKeyWindow());
    // The app's red accent, which every view of the window inherits.
    const auto tint = delegate_->navigationController()->view()->tintColor();
    ASSERT_TRUE(tint);
    EXPECT_EQ(*tint, kestros::ui::Color::rgb(252 / 255.0, 61 / 255.0, 57 / 255.0));
    EXPECT_EQ(delegate_->window()->rootViewController(), delegate_->navigationController());
    ASSERT_TRUE(delegate_->device());
    // The engine's display is the very screen that the window shows, so its display calls land on
    // visible views.
    EXPECT_EQ(delegate_->device()->display().get(), delegate_->rootViewController().get());
    EXPECT_TRUE(DAHIDButtonEventMonitor::sharedInstance()->isMonitoring());
    EXPECT_EQ(PLGAppDelegate::shared(), delegate_);
}

// Follows one hold on the simulated clock: made at 0 s, tickled at 7 s, still lit at 14 s and out
// at 15.001 s. The next renewal then has to make a new hold.
TEST_F(AppDelegateTest, TheBacklightStaysLitForEightSecondsAfterTheLastRenewal) {
    PLGAppDelegate::renewBacklightAssertion();
    ASSERT_TRUE(delegate_->holdsBacklightAssertion());
    advance(std::chrono::seconds(7));
    // From another thread too: it hops to the main queue.
    kestros::dispatch::Queue::global()->async([] { PLGAppDelegate::renewBacklightAssertion(); });
    // Runs the block on the global queue and its hop to the main queue; without it the tickle
    // might come only after the clock has moved on.
    drain();
    advance(std::chrono::seconds(7));
    EXPECT_TRUE(delegate_->holdsBacklightAssertion()) << "the tickle restarted the time-out";
    // Brings the time since the tickle to 8.001 s, just past the 8 s limit.
    advance(std::chrono::milliseconds(1001));
    EXPECT_FALSE(delegate_->holdsBacklightAssertion());
    PLGAppDelegate::renewBacklightAssertion();
    EXPECT_TRUE(delegate_->holdsBacklightAssertion());
    const std::vector<std::string> expected{
        "backlight \"Handros Diagnostics: UI Update\" dim true screen-off true gestures false 8 s",
        "backlight tickled",
        "backlight timed out",
        "backlight \"Handros Diagnostics: UI Update\" dim true screen-off true gestures false 8 s",
    };
    EXPECT_EQ(platform_->calls, expected);
    // Adds a fifth line, the hold being given back. The last check of this test counts on it: 4
    // expected calls plus this one, and none from the renewal without a delegate.
    delegate_->disableBacklightAssertion();
    EXPECT_FALSE(delegate_->holdsBacklightAssertion());

    // Without a delegate (another program's view) nothing happens.
    kestros::scene::Application::setShared(nullptr);
    PLGAppDelegate::renewBacklightAssertion();
    drain();
    EXPECT_EQ(platform_->calls.size(), 5u);
}

// Runs the same trip to the background after no request, after a plain exit and after Close, and
// compares the flags and the platform calls of each.
TEST_F(AppDelegateTest, TheBackgroundEndsTheAppOnlyAfterARequestedExit) {
    struct Case {
        const char* name;
        // A pointer to the member function that asks for the exit; null stands for a session in
        // which nobody asked.
        void (PLGAppDelegate::*request)();
        bool terminates;
        bool unenrols;
    };
    const Case cases[] = {
        {"no exit asked: the session keeps running", nullptr, false, false},
        {"Done or the engine's exit", &PLGAppDelegate::exitApplication, true, false},
        {"Close during a session", &PLGAppDelegate::handleCloseApplicationEvent, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_->calls.clear();
        // The exit flags stay set once raised, so each case needs its own delegate. It isn't the
        // shared application's delegate; the test calls it directly.
        auto delegate = std::make_shared<PLGAppDelegate>(platform_);
        // Started by hand so that the later check shows the background stopped the monitor, not
        // that it had never run.
        DAHIDButtonEventMonitor::sharedInstance()->startMonitoring();
        if (c.request) (delegate.get()->*c.request)();
        EXPECT_EQ(delegate->shouldTerminateProcess(), c.terminates);
        EXPECT_EQ(delegate->shouldUnenrollDevices(), c.unenrols);
        delegate->applicationDidEnterBackground(*app_);
        EXPECT_FALSE(DAHIDButtonEventMonitor::sharedInstance()->isMonitoring());
        // Close unenrols before the terminate request; Done leaves the devices enrolled.
        std::vector<std::string> expected;
        if (c.request && c.unenrols) expected = {"suspend", "unenrol", "terminate"};
        else if (c.request) expected = {"suspend", "terminate"};
        // With no request the expected list is empty: going to the background must then make no
        // platform call at all.
        EXPECT_EQ(platform_->calls, expected);
        EXPECT_TRUE(engineLog_->contains("## Going into the background", kDALogInfo));
        if (!c.request) {
            delegate->applicationDidBecomeActive(*app_);
            EXPECT_TRUE(DAHIDButtonEventMonitor::sharedInstance()->isMonitoring()) << "restarted on return";
            EXPECT_TRUE(engineLog_->contains("## Did become active", kDALogInfo));
        }
        // The flags never go back.
        if (c.request) {
            // Coming back to the front doesn't withdraw a requested exit; both flags keep their
            // values.
            delegate->applicationDidBecomeActive(*app_);
            EXPECT_TRUE(delegate->shouldTerminateProcess());
            EXPECT_EQ(delegate->shouldUnenrollDevices(), c.unenrols);
        }
    }
}

// Takes the guards one by one, leaves files in the three places a session uses, then checks that
// termination deletes the files before it gives back the guards.
TEST_F(AppDelegateTest, TerminationDeletesWhatTheSessionLeftThenGivesEveryGuardBackInOrder) {
    // The guards of a launch, without the root screen (whose session may give some back early).
    delegate_->disableAllButtons();
    delegate_->disableNotifications();
    PLGAppDelegate::renewBacklightAssertion();
    delegate_->enablePreventCPUThrottleDownAssertion();
    delegate_->enablePreventTaskSuspendAssertion();
    ASSERT_TRUE(PLGAppDelegate::createTemporaryLogPath());
    const fs::path strings = DAApplicationSupportBundleFolder() / "Localization.bundle/Base.lproj/Localizable.strings";
    // An ofstream doesn't create missing folders, so the parent path has to exist first. The
    // temporary streams here close at the end of their statements, which puts the files on disk
    // before termination.
    fs::create_directories(strings.parent_path());
    std::ofstream(strings) << "\"DONE\" = \"Fertig\";";
    ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder));
    std::ofstream(DADevicePath(kDAAssetFolder) / "grid.png").put('x');
    std::ofstream(DADevicePath("/tmp/VQT2/com.quillon.behaviorscan.BBBBBBBB")).put('x');
    // Drops the lines from taking the guards, so the list below holds termination alone. The pairs
    // stay, because the removals are compared with them.
    platform_->calls.clear();

    delegate_->applicationWillTerminate(*app_);
    drain();
    EXPECT_TRUE(engineLog_->contains("## Terminating process", kDALogInfo));
    // The snapshot dates from the first release, so three times false proves that the deletions
    // were finished while the process assertions were still held.
    EXPECT_EQ(platform_->diskAtFirstRelease, std::optional<std::string>("assets false, download false, VQT2 false"));
    // The connections go before the first guard; the charger is let go last.
    const std::vector<std::string> expected{
        "connections cancelled",         "process assertion 42 given back", "process assertion 1 given back",
        "alert suppression given back",  "button handlers removed",         "backlight given back",
        "power source followed false",
    };
    EXPECT_EQ(platform_->calls, expected);
    // The handlers are removed in the order they were set, all 21 pairs, with none left out or
    // repeated.
    EXPECT_EQ(platform_->removedPairs, platform_->pairs);
    // The listener object itself outlives termination; only its handlers are gone, sampled here by
    // the first pair.
    EXPECT_FALSE(delegate_->buttonListener()->hasHandler(2, 0));
    EXPECT_TRUE(heldAssertions().empty());
    EXPECT_FALSE(delegate_->processAssertion());
    EXPECT_FALSE(delegate_->unboundedSuspendAssertion());
    EXPECT_FALSE(delegate_->holdsBacklightAssertion());
    EXPECT_FALSE(delegate_->holdsAlertSuppression());
}

// Remaking the folder has to delete the old content without reaching through a link: the link
// goes, the folder it points to keeps its file.
TEST_F(AppDelegateTest, TemporaryLogPathIsMadeAfreshPrivateAndLinksAreNotFollowed) {
    // Someone else's folder and a link planted inside the old one.
    const fs::path outside = root() / "elsewhere";
    fs::create_directories(outside);
    std::ofstream(outside / "keep").put('x');
    fs::create_directories(DADevicePath("/tmp/VQT2"));
    fs::create_directory_symlink(outside, DADevicePath("/tmp/VQT2/link"));
    std::ofstream(DADevicePath("/tmp/VQT2/old")).put('x');

    ASSERT_TRUE(PLGAppDelegate::createTemporaryLogPath());
    const fs::path made = DADevicePath("/tmp/VQT2");
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: 0700
    // gives access to the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A deletion that followed the link would have removed this file along with the old folder.
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
}  // namespace diagnostics
