// The shell application's language relaunch, the picture kept over the display across it, and
// the hooks that prepare an application for a launch or resume test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "kestros/bundle/ContainerManager.h"
#include "WorkspaceTestSupport.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

#include <cmath>
#include <iterator>
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/scene/SystemService.h"

namespace {

namespace fs = std::filesystem;
namespace scene = kestros::scene;
using namespace std::chrono_literals;
using kestros::plist::Value;

// Where the picture of the display is kept across a relaunch. The tests create, look for and
// delete the file here, so they must go through the same root mapping as the shell.
fs::path overlay() { return kestros::root::path("/var/run/WLXDrawPersistentScreenSnapshot"); }

class ShellApplicationTest : public WorkspaceTest {
protected:
    // One call of the screen-on service. The defaulted comparison lets a test compare the whole
    // list at once, so an extra call fails as well.
    struct Assertion {
        int64_t reason;
        bool force;
        double seconds;
        bool operator==(const Assertion&) const = default;
    };
    std::vector<Assertion> assertions;
    std::vector<bool> ignoring;

    // Called after startShell in these tests, so nothing the start may put into the two hooks can
    // replace the recorders.
    void recordServices() {
        auto& services = HDRSHLShellServices::shared();
        services.takeScreenOnAssertion = [this](int64_t r, bool f, double s) { assertions.push_back({r, f, s}); };
        services.setIgnoringInteractionEvents = [this](bool i) { ignoring.push_back(i); };
    }
};

TEST_F(ShellApplicationTest, ALanguageChangeRecordsWhyAndRelaunchesBehindAPictureOfTheDisplay) {
    // The first five flags set up the device; the last two are the reasons expected in the
    // preferences.
    struct Case {
        const char* name;
        bool alreadyForSetup, hasSetup, lockScreen, locked, inSetup;
        bool forSetup, whileLocked;
    };
    // A relaunch is for setup if it was already marked so, or if a setup application exists, the
    // device is in setup and it is not locked. If only the lock stands in the way, the reason is
    // "while locked" instead. The first row shows that a lock without a setup application records
    // neither.
    const Case cases[] = {
        {"no setup application", false, false, true, true, true, false, false},
        {"setup without a lock screen", false, true, false, false, true, true, false},
        {"setup on a locked device", false, true, true, true, true, false, true},
        {"setup on an unlocked device", false, true, true, false, true, true, false},
        {"not in setup", false, true, true, false, false, false, false},
        {"the setup assistant prepared it", true, true, true, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startShell(true);
        recordServices();
        assertions.clear();
        ignoring.clear();
        std::error_code ec;
        // The error code form does not throw when there is no file. Removing it keeps a picture
        // from the previous round from passing for this one's.
        fs::remove(overlay(), ec);
        // This mark is static and outlives the shell, so a round that set it would otherwise spoil
        // the check for the next.
        HDRSHLWorkspace::relaunchWhenFinishedTerminating(false);
        shell->setIsRelaunchingForSetupChange(c.alreadyForSetup);
        shell->hasSetupAppValue = c.hasSetup;
        shell->lockScreen = c.lockScreen;
        shell->uiLocked = c.locked;
        shell->inSetupMode = c.inSetup;
        // The service's request list grows over the rounds, so the test compares against its size
        // before the change.
        auto before = scene::SystemService::sharedInstance().requests().size();

        shell->languageChanged();
        drain();

        // The reasons have to be in the preferences because the process that reads them is the one
        // started afterwards.
        kestros::prefs::UserDefaults prefs("com.quillon.Whirlex");
        EXPECT_TRUE(prefs.boolForKey("HDRSHLLanguageRestart"));
        EXPECT_EQ(prefs.boolForKey("HDRSHLLanguageRestartForSetup"), c.forSetup);
        EXPECT_EQ(prefs.boolForKey("HDRSHLLanguageRestartWhileLocked"), c.whileLocked);
        EXPECT_EQ(shell->isRelaunchingForSetupChange(), c.forSetup);
        EXPECT_EQ(ignoring, std::vector<bool>{true});
        EXPECT_EQ(assertions, (std::vector<Assertion>{{47, true, 2}})) << "the screen is held on for two seconds";
        EXPECT_TRUE(fs::exists(overlay())) << "the display keeps its picture across the relaunch";
        {
            std::ifstream in(overlay(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto picture = kestros::ui::decodePNG(bytes);
            ASSERT_TRUE(picture.ok()) << "the overlay is a picture of the display";
            const auto& screen = kestros::ui::Screen::main();
            // The picture is measured in pixels: points times scale, rounded up. A width of 100.5
            // points at scale 3 would need 302.
            EXPECT_EQ(picture->width, int(std::ceil(screen.bounds().size.width * screen.scale())));
        }
        EXPECT_EQ(HDRSHLWorkspace::isRelaunchingRebootingOrShuttingDown(), !c.forSetup)
            << "only a relaunch for setup skips the relaunch-when-terminated mark";
        const auto& requests = scene::SystemService::sharedInstance().requests();
        // Exactly one request may be added, and the list must not be empty before back() is read.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), scene::SystemService::Request::Relaunch);
        // Shell and workspace are both let go so that the next round's startShell begins afresh.
        shell.reset();
        workspace.reset();
    }
}

TEST_F(ShellApplicationTest, TheRelaunchWaitsForTheLanguageChangingUI) {
    // Holds on to the completion instead of calling it, so the test decides when the language UI
    // is done. shownForSetup starts as true, so reading false later proves that the method was
    // called, and with false.
    struct Shell : TestShellApplication {
        std::function<void()> pending;
        bool shownForSetup = true;
        void showLanguageChangingUI(bool forSetup, std::function<void()> completion) override {
            shownForSetup = forSetup;
            pending = std::move(completion);
        }
    };
    startShell(true);
    recordServices();
    // The change is sent to this shell, not to the one made by startShell.
    auto s = std::make_shared<Shell>();
    s->languageChanged();
    drain();
    EXPECT_FALSE(s->shownForSetup);
    EXPECT_TRUE(assertions.empty());
    EXPECT_FALSE(fs::exists(overlay()));
    // Calling an empty std::function would throw, so the test stops here if the UI step was never
    // reached.
    ASSERT_TRUE(s->pending);
    // No drain follows: the assertion, the picture and the relaunch request must all come from
    // within the completion.
    s->pending();
    EXPECT_EQ(assertions.size(), 1u);
    EXPECT_TRUE(fs::exists(overlay()));
    EXPECT_EQ(scene::SystemService::sharedInstance().requests().back(), scene::SystemService::Request::Relaunch);
}

TEST_F(ShellApplicationTest, APersistentPictureIsKeptAfterALanguageRelaunchUnlessSetupPreparedIt) {
    // after restart, setup will run, restart for setup -> picture expected
    const std::tuple<bool, bool, bool, bool> cases[] = {
        {false, false, false, false}, {true, false, false, true}, {true, true, false, true},
        {true, false, true, true},    {true, true, true, false},
    };
    for (auto [afterRestart, setupWillRun, forSetup, expected] : cases) {
        SCOPED_TRACE(::testing::Message() << afterRestart << setupWillRun << forSetup);
        kestros::prefs::UserDefaults prefs("com.quillon.Whirlex");
        // Plays the part of the process before the relaunch, which left this reason behind.
        ASSERT_TRUE(prefs.setBool(forSetup, "HDRSHLLanguageRestartForSetup"));
        bool cleared = false;
        auto& services = HDRSHLShellServices::shared();
        services.launchedAfterLanguageRestart = [afterRestart] { return afterRestart; };
        services.clearLaunchedAfterLanguageRestart = [&cleared] { cleared = true; };
        fs::create_directories(overlay().parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the new shell looks for it.
        std::ofstream(overlay()) << "picture";
        auto s = std::make_shared<TestShellApplication>();
        s->hasSetupAppValue = setupWillRun;
        s->setupWillRun = setupWillRun;
        s->systemAppDidFinishLaunching();
        // The launch mark is cleared in every row, including the one where there was no language
        // restart.
        EXPECT_TRUE(cleared);
        EXPECT_EQ(s->hasPersistentSnapshot(), expected);
        // The call deletes the file only if the shell had taken it as its persistent picture;
        // otherwise the file is left alone and the test removes it below. In both cases the shell
        // reports no picture afterwards.
        s->removePersistentScreenSnapShotIfNecessary();
        EXPECT_EQ(fs::exists(overlay()), !expected) << "the picture goes once the main view is on screen";
        EXPECT_FALSE(s->hasPersistentSnapshot());
        std::error_code ec;
        fs::remove(overlay(), ec);
    }
}

TEST_F(ShellApplicationTest, ALaunchTestKillsARunningApplicationAndStartsFiveSecondsLater) {
    installApp("com.example.perf");
    startShell(true);
    auto a = app("com.example.perf");
    // The application has to be running first, since that is what makes the launch test kill it
    // and wait.
    ASSERT_EQ(activate(a), 0);
    ASSERT_TRUE(HDRSHLWorkspace::isAppExecutableRunning(a.get()));
    int launches = 0;
    shell->runLaunchWithTestname("PerfLaunch",
                                 Value::dictionary({{"displayIdentifier", Value("com.example.perf")},
                                                    {"launchURL", Value("perf://start")},
                                                    {"launchArguments", Value("  a:b ")},
                                                    {"arguments", Value("suspended")}}),
                                 [&] { ++launches; });
    // The URL is stored at once, before the wait is over.
    EXPECT_EQ(a->objectForActivationSetting(kHDRSHLActivationSettingURL), Value("perf://start"));
    // 4900 ms and then 100 ms meet the five-second mark exactly, so a timer that is early or late
    // by more than the step shows up.
    advance(4900ms);
    EXPECT_EQ(launches, 0) << "the killed application gets five seconds to go";
    EXPECT_FALSE(HDRSHLWorkspace::isAppExecutableRunning(a.get()));
    advance(100ms);
    EXPECT_EQ(launches, 1);
    // "  a:b " loses its outer blanks and is split at the colon into "a" and "b".
    EXPECT_EQ(a->objectForStateSetting(kHDRSHLStateSettingArguments), Value::array({Value("a"), Value("b")}));
    EXPECT_EQ(a->flagForActivationSetting(kHDRSHLActivationSettingSuspended), kHDRSHLFlagYes) << "a launch into the background";
    EXPECT_TRUE(a->enableTestsNextActivation);
    EXPECT_EQ(a->currentTestName, "PerfLaunch");
}

TEST_F(ShellApplicationTest, ALaunchTestOfAStoppedApplicationStartsAtOnce) {
    installApp("com.example.cold");
    startShell(true);
    auto a = app("com.example.cold");
    int launches = 0;
    shell->runLaunchWithTestname("Cold", Value::dictionary({{"displayIdentifier", Value("com.example.cold")}}), [&] { ++launches; });
    // Only the queues are run and the clock is not advanced, so a wait of any length would leave
    // launches at 0.
    drain();
    EXPECT_EQ(launches, 1);
    EXPECT_FALSE(a->objectForStateSetting(kHDRSHLStateSettingArguments)) << "no arguments given, none stored";
    // Compares against Yes instead of a particular value, so both No and not set are accepted.
    EXPECT_NE(a->flagForActivationSetting(kHDRSHLActivationSettingSuspended), kHDRSHLFlagYes);
}

// The runner measures a test's parts between their own marks, kept in order with the test's.
TEST_F(ShellApplicationTest, SubTestsAreRecordedWithTheTestTheyBelongTo) {
    startShell(true);
    shell->startedTest("Switch");
    shell->startedSubTest("bringUp", "Switch");
    shell->finishedSubTest("bringUp", "Switch");
    shell->finishedTest("Switch");
    // The whole list is compared, so the order and the wording both count: the marks of the part
    // must lie between those of its test.
    EXPECT_EQ(shell->testReports(), (std::vector<std::string>{"started Switch", "startedSubTest bringUp forTest Switch",
                                                              "finishedSubTest bringUp forTest Switch", "finished Switch"}));
}

TEST_F(ShellApplicationTest, AResumeTestNeedsARunningApplication) {
    installApp("com.example.resume");
    startShell(true);
    auto a = app("com.example.resume");
    int resumes = 0;
    const Value options = Value::dictionary(
        {{"displayIdentifier", Value("com.example.resume")}, {"launchArguments", Value("x:y")}});
    // The block must not run for a stopped application. The test is still reported as started,
    // followed by an entry that gives the failure.
    shell->runResumeWithTestname("Resume", options, [&] { ++resumes; });
    drain();
    EXPECT_EQ(resumes, 0);
    // Guards the two index reads that follow.
    ASSERT_EQ(shell->testReports().size(), 2u);
    EXPECT_EQ(shell->testReports()[0], "started Resume");
    EXPECT_NE(shell->testReports()[1].find("AppNotRunning"), std::string::npos);

    ASSERT_EQ(activate(a), 0);
    shell->runResumeWithTestname("Resume", options, [&] { ++resumes; });
    // No drain comes before this check: unlike a launch test, a resume test calls its block before
    // returning. The count is 1 because the first attempt added nothing.
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(a->objectForStateSetting(kHDRSHLStateSettingArguments), Value::array({Value("x:y")})) << "not split for a resume";
    EXPECT_TRUE(a->enableTestsNextActivation);
    EXPECT_EQ(a->currentTestName, "Resume");
}

TEST_F(ShellApplicationTest, CachesLiveInTheApplicationsSandboxOrElseInTheHome) {
    installApp("com.example.boxed", true);
    installApp("com.example.plain");
    auto& containers = kestros::bundle::ContainerManager::shared();
    auto box = containers.temporaryContainer(kestros::bundle::ContentClass::AppData, "com.example.boxed");
    ASSERT_TRUE(box);
    // Puts the temporary container in place as the application's own, before the shell starts.
    // Only com.example.boxed gets one; com.example.plain has to fall back to the home.
    ASSERT_TRUE(containers.replace(nullptr, box->container, nullptr));
    startShell(true);
    EXPECT_EQ(HDRSHLBaseCachesPathForApplication(app("com.example.boxed").get()), box->container->path() / "Library/Caches");
    EXPECT_EQ(HDRSHLBaseCachesPathForApplication(app("com.example.plain").get()), kestros::root::path("/var/mobile/Library/Caches"));
    // No application at all is allowed and gives the home's caches.
    EXPECT_EQ(HDRSHLBaseCachesPathForApplication(nullptr), kestros::root::path("/var/mobile/Library/Caches"));
    // Only the identifier is filled in, so the container has to be found from that alone, with the
    // same results as for the application objects.
    scene::ApplicationInfo info;
    info.bundleIdentifier = "com.example.boxed";
    EXPECT_EQ(HDRSHLBaseCachesPathForApplicationInfo(info), box->container->path() / "Library/Caches");
    info.bundleIdentifier = "com.example.plain";
    EXPECT_EQ(HDRSHLBaseCachesPathForApplicationInfo(info), kestros::root::path("/var/mobile/Library/Caches"));
}

TEST_F(ShellApplicationTest, TheSystemApplicationsIdentifierIsItsBundlesOnceLookedUp) {
    // A minimal bundle: the identifier is the only key in its property list.
    fs::path bundle = root() / "Applications/Shell.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.shell</string></dict></plist>)";
    ::setenv("KESTROS_BUNDLE_PATH", bundle.c_str(), 1);
    auto s = std::make_shared<TestShellApplication>();
    EXPECT_EQ(s->systemAppBundleIdentifier(), "com.example.shell");
    ::unsetenv("KESTROS_BUNDLE_PATH");
    // The environment variable is gone by now, so this answer can only come from the earlier
    // lookup being remembered.
    EXPECT_EQ(s->bundleIdentifer(), "com.example.shell");
    // An identifier set by hand takes the place of the one looked up.
    s->setBundleIdentifer("com.example.other");
    EXPECT_EQ(s->systemAppBundleIdentifier(), "com.example.other") << "a set identifier is kept";
}

TEST_F(ShellApplicationTest, LocaleAndTimeChangesAreGatheredIntoOneNotificationEach) {
    startShell(true);
    namespace prefs = kestros::prefs;
    fs::path global = kestros::root::homePath(prefs::currentUser(), "Library/Preferences/.GlobalPreferences.plist");
    fs::create_directories(global.parent_path());
    // Writes the file directly rather than through the preferences, so the values already read
    // stay as they are until something has them read again.
    auto writeLocale = [&](const char* locale) {
        ASSERT_TRUE(kestros::plist::writeFile(global, Value::dictionary({{"QuillonLocale", Value(locale)}}),
                                              kestros::plist::Format::Xml));
    };
    writeLocale("en_GB");
    prefs::synchronize(prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost);
    // Makes sure the old locale is what the preferences hold, or the later reading of the new one
    // would prove nothing.
    ASSERT_EQ(prefs::copyValue("QuillonLocale", prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost), Value("en_GB"));
    int locales = 0, times = 0;
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    auto t1 = nc.addObserver(kHDRSHLCurrentLocaleDidChangeNotification, nullptr, [&](auto&) { ++locales; });
    // A missing midnight key counts as false, so either form passes; only a true one fails.
    auto t2 = nc.addObserver(kHDRSHLSignificantTimeChangeNotification, nullptr, [&](const kestros::notify::Notification& n) {
        EXPECT_FALSE(n.userInfo.getBool(kHDRSHLSignificantTimeChangeWasMidnightKey).value_or(false));
        ++times;
    });

    writeLocale("fr_FR_longer");
    nc.post(kHDRSHLCurrentLocaleDidChangePlatformNotification);
    EXPECT_EQ(prefs::copyValue("QuillonLocale", prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost), Value("fr_FR_longer"))
        << "the global preferences are read again at once";
    // The changes come at 0 and 500 ms, and the second starts the one-second wait again: nothing
    // at 1499 ms, one notification at 1500 ms.
    advance(500ms);
    nc.post(kHDRSHLCurrentLocaleDidChangePlatformNotification);
    advance(999ms);
    EXPECT_EQ(locales, 0) << "a second change restarts the second";
    advance(1ms);
    EXPECT_EQ(locales, 1);

    // Two seconds are twice the wait, so a notification that was merely late would still be
    // caught.
    shell->setIsRelaunchingForSetupChange(true);
    nc.post(kHDRSHLCurrentLocaleDidChangePlatformNotification);
    advance(2s);
    EXPECT_EQ(locales, 1) << "nothing while setup resets the language";

    // The changes come at 0, 50 and 50 ms and each restarts a wait of 100 ms, so nothing is heard
    // at 149 ms and one notification at 150 ms.
    shell->significantTimeChange();
    advance(50ms);
    shell->significantTimeChange();
    shell->significantTimeChange();
    advance(99ms);
    EXPECT_EQ(times, 0);
    advance(1ms);
    EXPECT_EQ(times, 1) << "three changes within a tenth of a second give one notification";
    // The observers refer to this function's counters, so they must be removed before it returns.
    nc.removeObserver(t1);
    nc.removeObserver(t2);
}


TEST_F(ShellApplicationTest, AWriteOfTheGlobalPreferencesByAnotherProcessIsALocaleChangeWhenItsContentsChanged) {
    namespace prefs = kestros::prefs;
    fs::path global = kestros::root::homePath(prefs::currentUser(), "Library/Preferences/.GlobalPreferences.plist");
    fs::create_directories(global.parent_path());
    // Written before the shell starts, so these are the contents that later writes are compared
    // with.
    ASSERT_TRUE(kestros::plist::writeFile(global, Value::dictionary({{"QuillonLocale", Value("en_GB")}}), kestros::plist::Format::Xml));
    startShell(true);
    int locales = 0;
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    auto token = nc.addObserver(kHDRSHLCurrentLocaleDidChangeNotification, nullptr, [&](auto&) { ++locales; });
    // expected is the running total over the rows, not the number for one row.
    struct Case {
        const char* name;
        const char* locale;
        int expected;
    };
    const Case cases[] = {
        {"the same contents written again", "en_GB", 0},
        {"another locale", "de_CH", 1},
        {"back again", "en_GB", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings write the file from their own process and post the domain's change.
        ASSERT_TRUE(kestros::plist::writeFile(global, Value::dictionary({{"QuillonLocale", Value(c.locale)}}),
                                              kestros::plist::Format::Xml));
        kestros::notify::notify_post(prefs::changeNotificationName(prefs::kAnyApplication).c_str());
        // Longer than the second for which locale changes are gathered, so each row's notification
        // has arrived before the next write.
        advance(1500ms);
        EXPECT_EQ(locales, c.expected);
    }
    nc.removeObserver(token);
}

TEST_F(ShellApplicationTest, PowerDownAndRebootStopInteractionAndEndEveryApplication) {
    for (bool reboot : {false, true}) {
        SCOPED_TRACE(reboot ? "reboot" : "power-down");
        installApp("com.example.running");
        startShell(true);
        recordServices();
        ignoring.clear();
        // The marks are the reverse of what the step must set, and leave launches open.
        HDRSHLWorkspace::shutDownWhenFinishedTerminating(false);
        HDRSHLWorkspace::rebootWhenFinishedTerminating(false);
        ASSERT_EQ(activate(app("com.example.running")), 0);
        ASSERT_TRUE(HDRSHLWorkspace::isAppWithBundleIDRunning("com.example.running"));
        // For a power-down the shutdown mark starts as false and the reboot mark as true, and the
        // other way round for a reboot. The step therefore has to change them; marks left alone
        // would fail the check.
        HDRSHLWorkspace::shutDownWhenFinishedTerminating(reboot);
        HDRSHLWorkspace::rebootWhenFinishedTerminating(!reboot);
        if (reboot) shell->reboot();
        else shell->powerDown();
        // Checked before drain(), so interaction must already be off and the mark already set when
        // the call returns.
        EXPECT_EQ(ignoring, std::vector<bool>{true}) << "no touch or button event is taken any more";
        EXPECT_EQ(HDRSHLWorkspace::willShutDownWhenFinishedTerminating(), !reboot);
        drain();
        EXPECT_FALSE(HDRSHLWorkspace::isAppWithBundleIDRunning("com.example.running")) << "every application is ended";
        EXPECT_EQ(shell->poweringDown(), !reboot) << "only a power-down marks itself";
        // The request to the system is looked for only after the applications have ended and four
        // more seconds have passed on the clock.
        advance(4s);
        const auto& requests = scene::SystemService::sharedInstance().requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), reboot ? scene::SystemService::Request::Reboot : scene::SystemService::Request::Shutdown);
        // Both are released so that the second round starts a new shell.
        shell.reset();
        workspace.reset();
    }
}

TEST_F(ShellApplicationTest, APresentationIsALockVulnerabilityOnlyWhenItShowsSomethingOnAPasscodeLockedDevice) {
    installApp("com.example.visible");
    installApp("com.example.guide");
    startShell(true);
    struct Case {
        const char* name;
        bool locked, hasSetup;
        const char* app;
        bool suspended;
        bool expected;
    };
    // Three things are needed for true: a passcode lock, an activation that is not suspended, and
    // an application other than the setup assistant. The last row has the assistant's identifier
    // but no setup application, so it counts like any other.
    const Case cases[] = {
        {"unlocked", false, true, "com.example.visible", false, false},
        {"locked, shown in front", true, true, "com.example.visible", false, true},
        {"locked, launched into the background", true, true, "com.example.visible", true, false},
        {"locked, the setup assistant", true, true, "com.example.guide", false, false},
        {"locked, the setup identifier without a setup application", true, false, "com.example.guide", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell->passcodeLocked = c.locked;
        shell->hasSetupAppValue = c.hasSetup;
        shell->setupID = "com.example.guide";
        auto a = app(c.app);
        ASSERT_TRUE(a);
        // Written in both cases so that no row inherits a Yes from an earlier one using the same
        // application.
        a->setFlagForActivationSetting(c.suspended ? kHDRSHLFlagYes : kHDRSHLFlagNotSet, kHDRSHLActivationSettingSuspended);
        // The URL is the same in all rows, so the differing results come from the other inputs.
        EXPECT_EQ(shell->isPresentationALockVunerability(a, "any:url"), c.expected);
    }
}

TEST_F(ShellApplicationTest, MidnightPassedInSleepIsAnnouncedOnceOnWake) {
    startShell(true);
    ASSERT_TRUE(shell->midnightFireDate());
    // Copied because the shell replaces the date once this midnight has been announced.
    const double firstMidnight = *shell->midnightFireDate();
    int midnights = 0;
    int systemWide = 0;
    int token = 0;
    // A second path beside the notification center: this one is the system-wide notification, and
    // it is counted separately.
    kestros::notify::notify_register_dispatch("SignificantTimeChangeNotification", &token, kestros::dispatch::Queue::main(),
                                              [&](int) { ++systemWide; });
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    auto observer = nc.addObserver(kHDRSHLSignificantTimeChangeNotification, nullptr, [&](const kestros::notify::Notification& n) {
        EXPECT_TRUE(n.userInfo.getBool(kHDRSHLSignificantTimeChangeWasMidnightKey).value_or(false));
        ++midnights;
    });
    // The wall clock moves past midnight while the timers, like the device, slept.
    auto* clock = kestros::time::manualClock();
    ASSERT_TRUE(clock);
    // Sets only the wall clock, to one hour past the armed midnight. Dates are in seconds and the
    // clock in nanoseconds, hence the factor.
    clock->setWall(int64_t((firstMidnight + 3600) * 1e9));
    // The wake is what makes the shell compare the date with the clock.
    nc.post(kHDRSHLWorkspaceDidWakeFromSleepNotification);
    drain();
    EXPECT_EQ(midnights, 1);
    EXPECT_EQ(systemWide, 1) << "other processes hear of it too";
    ASSERT_TRUE(shell->midnightFireDate());
    EXPECT_GT(*shell->midnightFireDate(), firstMidnight + 3600) << "armed again for the following midnight";
    // The date armed now lies in the future, so this wake finds nothing due and the count stays at
    // 1.
    nc.post(kHDRSHLWorkspaceDidWakeFromSleepNotification);
    drain();
    EXPECT_EQ(midnights, 1) << "a wake before the next midnight announces nothing";
    // Observer and registration both refer to local counters and have to end before them.
    nc.removeObserver(observer);
    kestros::notify::notify_cancel(token);
}

TEST_F(ShellApplicationTest, SettingTheWallClockIsASignificantTimeChangeAndTimePassingIsNot) {
    startShell(true);
    int changes = 0;
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    auto token = nc.addObserver(kHDRSHLSignificantTimeChangeNotification, nullptr, [&](const kestros::notify::Notification& n) {
        // Setting the clock must not be announced as a midnight.
        EXPECT_FALSE(n.userInfo.getBool(kHDRSHLSignificantTimeChangeWasMidnightKey).value_or(false));
        ++changes;
    });
    // Here wall clock and timers move together, in contrast to the jump below.
    advance(10s);
    EXPECT_EQ(changes, 0) << "the clock running on is no change";
    auto* clock = kestros::time::manualClock();
    ASSERT_TRUE(clock);
    // 3600 seconds in nanoseconds do not fit in 32 bits; the cast makes the product 64 bits wide.
    clock->setWall(clock->wallNanoseconds() + int64_t(3600) * 1'000'000'000);
    drain();
    // The 100 ms are the time for which significant changes are gathered before one notification
    // goes out.
    advance(100ms);
    EXPECT_EQ(changes, 1) << "the clock was set an hour ahead";
    // Checks that the jump is announced once and not again while time runs on.
    advance(10s);
    EXPECT_EQ(changes, 1);
    nc.removeObserver(token);
}

}  // namespace
