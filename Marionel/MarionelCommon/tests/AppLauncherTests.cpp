// The app launcher: the four launch modes, the backlight it holds, the restart of a running app
// and the watch of its end, the retries of a busy launch service and of a registration that
// changed under the launch, and the terminate that undoes the last launch.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNGadrelAppLauncher.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using kestros::Error;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kApp = "com.example.trailmix.watchapp";
constexpr const char* kOther = "com.example.kettle.watchapp";

Error openError(int64_t code) { return Error(kestros::scene::kOpenApplicationErrorDomain, code, "open failed"); }

// The platform as the launcher sees it; every service answers later, on a queue of its own.
class FakePlatform : public MRNAppLaunchPlatform {
public:
    struct Opened {
        std::string identifier;
        Value options;
    };
    struct Terminated {
        std::string identifier;
        int64_t reason;
        bool report;
        std::string description;
    };
    struct Backlight {
        std::string reason;
        bool preventDim, preventScreenOff, preventGestures;
        double seconds;
        std::function<void()> onTimeout;
        std::weak_ptr<int> held;
    };

    bool locked = false;
    std::map<std::string, int32_t> pids;
    bool endsWhenTerminated = true;
    std::deque<std::optional<Error>> openResults;
    std::function<void()> onOpen;
    std::map<std::string, BundleProxy> proxies;
    bool glanceShown = true;
    std::vector<Opened> opened;
    std::vector<Terminated> terminated;
    std::vector<std::string> glances, dismissed, notifications;
    std::vector<bool> navigations;
    std::vector<Backlight> backlights;

    bool devicePasswordProtected() override { return locked; }
    void processIdentifierForApplication(const std::string& id, std::function<void(int32_t)> completion) override {
        later([this, id, completion] { completion(pids.count(id) ? pids[id] : 0); });
    }
    void openApplication(const std::string& id, const Value& options,
                         std::function<void(std::optional<Error>)> completion) override {
        opened.push_back({id, options});
        std::optional<Error> result;
        if (!openResults.empty()) {
            result = openResults.front();
            openResults.pop_front();
        }
        if (onOpen) onOpen();
        later([completion, result] { completion(result); });
    }
    void terminateApplication(const std::string& id, int64_t reason, bool report, const std::string& description) override {
        terminated.push_back({id, reason, report, description});
        if (endsWhenTerminated) later([this, id] { pids.erase(id); });
    }
    std::optional<BundleProxy> bundleProxyForIdentifier(const std::string& id) override {
        if (!proxies.count(id)) return std::nullopt;
        return proxies[id];
    }
    void displayGlance(const std::string& id, std::function<void(bool, std::optional<Error>)> completion) override {
        glances.push_back(id);
        const bool shown = glanceShown;
        later([completion, shown] {
            completion(shown, shown ? std::nullopt : std::optional<Error>(Error("kestros.wlx.glance", 3, "no glance")));
        });
    }
    void dismissGlance(const std::string& id) override { dismissed.push_back(id); }
    void postSystemNotification(const std::string& name) override { notifications.push_back(name); }
    void navigateToClock(bool animated, std::function<void(bool)> completion) override {
        navigations.push_back(animated);
        later([completion] { completion(true); });
    }
    Assertion makeBacklightAssertion(const std::string& reason, bool preventDim, bool preventScreenOff,
                                     bool preventGestures, double seconds, std::function<void()> onTimeout) override {
        auto held = std::make_shared<int>(0);
        backlights.push_back({reason, preventDim, preventScreenOff, preventGestures, seconds, std::move(onTimeout), held});
        return held;
    }
    void renewBacklightAssertion(const Assertion&) override {}

    // Returns once every answer owed so far (and those they led to) has been given.
    void settle() {
        for (;;) {
            const uint64_t before = queued_.load();
            queue_->sync([] {});
            if (queued_.load() == before) return;
        }
    }

private:
    void later(std::function<void()> work) {
        ++queued_;
        queue_->async(std::move(work));
    }
    std::atomic<uint64_t> queued_{0};
    kestros::dispatch::QueuePtr queue_ = kestros::dispatch::Queue::createSerial("test.launch-platform");
};

struct Answer {
    bool called = false;
    bool result = false;
    std::optional<Error> error;
    int calls = 0;
};

class AppLauncherTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        drain();
        platform = std::make_shared<FakePlatform>();
        launcher = std::make_unique<MRNGadrelAppLauncher>(platform);
    }
    void TearDown() override {
        launcher.reset();
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }
    MRNGadrelAppLauncher::LaunchCompletion into(Answer& a) {
        return [&a](bool result, std::optional<Error> error) {
            a.called = true;
            ++a.calls;
            a.result = result;
            a.error = std::move(error);
        };
    }
    void launch(const std::string& id, const std::string& mode, Answer& a, std::optional<double> backlight = 0,
                Value env = Value::dictionary({}), Value args = Value::array({})) {
        launcher->launchAppWithIdentifier(id, mode, backlight, env, args, into(a));
        drain();
    }
    // Moves the clock in small steps; the terminate watch ticks on the main run loop, the retries
    // wait on the main queue and the platform answers on its own queue.
    void run(kestros::time::Duration d) {
        for (kestros::time::Duration done{0}; done < d; done += 10ms) {
            advance(10ms);
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
            drain();
        }
    }
    std::shared_ptr<FakePlatform> platform;
    std::unique_ptr<MRNGadrelAppLauncher> launcher;
};

TEST_F(AppLauncherTest, BacklightFollowsTheGivenTime) {
    struct Case {
        std::optional<double> given;
        bool held;
        double seconds;
    } cases[] = {{std::nullopt, true, 20}, {0.0, false, 0}, {7.5, true, 7.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? std::to_string(*c.given) : "none");
        platform->backlights.clear();
        Answer a;
        launch(kApp, "lN", a, c.given);
        EXPECT_TRUE(a.result);
        ASSERT_EQ(platform->backlights.size(), c.held ? 1u : 0u);
        if (!c.held) continue;
        const auto& b = platform->backlights[0];
        EXPECT_EQ(b.reason, "Launching app for Brontel");
        EXPECT_TRUE(b.preventDim);
        EXPECT_TRUE(b.preventScreenOff);
        EXPECT_FALSE(b.preventGestures);
        EXPECT_EQ(b.seconds, c.seconds);
        EXPECT_TRUE(launcher->holdsBacklightAssertion());
    }
}

TEST_F(AppLauncherTest, ANewLaunchReplacesTheBacklightAndItsTimeOutClearsIt) {
    Answer first, second;
    launch(kApp, "lN", first, std::nullopt);
    launch(kApp, "lN", second, 4.0);
    ASSERT_EQ(platform->backlights.size(), 2u);
    EXPECT_TRUE(platform->backlights[0].held.expired()) << "the earlier assertion is released";
    // A late time-out of the replaced assertion leaves the new one alone.
    platform->backlights[0].onTimeout();
    EXPECT_TRUE(launcher->holdsBacklightAssertion());
    platform->backlights[1].onTimeout();
    EXPECT_FALSE(launcher->holdsBacklightAssertion());
    EXPECT_TRUE(platform->backlights[1].held.expired());
}

TEST_F(AppLauncherTest, AnAppThatDoesNotRunIsLaunchedDirectlyWithItsRegistration) {
    platform->proxies[kApp] = {42, "5A4B2C1D-0000-4000-8000-00000000A1B2"};
    Answer a;
    launch(kApp, "la", a);
    ASSERT_TRUE(a.called);
    EXPECT_TRUE(a.result);
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(platform->terminated.empty());
    ASSERT_EQ(platform->opened.size(), 1u);
    const Value& options = platform->opened[0].options;
    EXPECT_EQ(options.getInt("__SequenceNumber"), 42);
    EXPECT_EQ(options.getString("__CacheGUID"), "5A4B2C1D-0000-4000-8000-00000000A1B2");
    const Value* debug = options.get("__DebugOptions");
    ASSERT_TRUE(debug && debug->isDictionary());
    EXPECT_EQ(debug->get("__Environment")->getString(kMRNLaunchedByBrontelKey), "YES");
    EXPECT_EQ(debug->get("__Arguments"), nullptr) << "no arguments when none were sent";
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), kApp);
    EXPECT_EQ(launcher->mostRecentLaunchedAppMode(), "la");
    EXPECT_TRUE(logs().contains("launching app with identifier com.example.trailmix.watchapp, launchMode la"));
    EXPECT_TRUE(logs().contains("launching app com.example.trailmix.watchapp with openApplicationOptions"));
}

TEST_F(AppLauncherTest, TheSentEnvironmentOverlaysTheDefaultAndArgumentsGoAlong) {
    Answer a;
    launch(kApp, "la", a, 0,
           Value::dictionary({{kMRNLaunchedByBrontelKey, Value("NO")}, {"TRAIL_LEVEL", Value("3")}}),
           Value::array({Value("-verbose")}));
    ASSERT_EQ(platform->opened.size(), 1u);
    const Value* debug = platform->opened[0].options.get("__DebugOptions");
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->get("__Environment")->getString(kMRNLaunchedByBrontelKey), "NO");
    EXPECT_EQ(debug->get("__Environment")->getString("TRAIL_LEVEL"), "3");
    EXPECT_EQ(debug->get("__Arguments")->getString(0), "-verbose");
    EXPECT_EQ(platform->opened[0].options.get("__SequenceNumber"), nullptr) << "no registration, no sequence number";
}

TEST_F(AppLauncherTest, ARunningAppIsEndedAndThenLaunched) {
    platform->pids[kApp] = 4242;
    Answer a;
    launch(kApp, "la", a);
    ASSERT_EQ(platform->terminated.size(), 1u);
    EXPECT_EQ(platform->terminated[0].reason, 1);
    EXPECT_FALSE(platform->terminated[0].report);
    EXPECT_EQ(platform->terminated[0].description, "Brontel requested termination");
    EXPECT_TRUE(platform->opened.empty()) << "launched only once the old process is gone";
    run(100ms);
    ASSERT_EQ(platform->opened.size(), 1u);
    EXPECT_TRUE(a.result);
}

TEST_F(AppLauncherTest, ARunningAppThatWillNotEndWithinThreeSecondsAnswersFalse) {
    platform->pids[kApp] = 4242;
    platform->endsWhenTerminated = false;
    Answer a;
    launch(kApp, "la", a);
    run(2900ms);
    EXPECT_FALSE(a.called);
    run(300ms);
    ASSERT_TRUE(a.called);
    EXPECT_FALSE(a.result);
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(platform->opened.empty());
    EXPECT_TRUE(logs().contains(
        "Failed to terminate app with bundle ID com.example.trailmix.watchapp after 3.0 secs. Giving up."));
    run(1s);
    EXPECT_EQ(a.calls, 1) << "the watch ends with its answer";
}

TEST_F(AppLauncherTest, AnyOtherModeLaunchesWithoutEndingTheRunningApp) {
    platform->pids[kApp] = 4242;
    Answer a;
    launch(kApp, "lX", a);
    EXPECT_TRUE(platform->terminated.empty());
    ASSERT_EQ(platform->opened.size(), 1u);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(launcher->mostRecentLaunchedAppMode(), "lX");
}

TEST_F(AppLauncherTest, ALockedDeviceRefusesAtOnce) {
    platform->locked = true;
    Answer a;
    launch(kApp, "la", a, std::nullopt);
    ASSERT_TRUE(a.called);
    EXPECT_FALSE(a.result);
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->is(kMRNErrorDomain, 19));
    EXPECT_TRUE(platform->opened.empty());
    EXPECT_TRUE(platform->backlights.empty());
}

TEST_F(AppLauncherTest, ABusyLaunchServiceGetsOneRetryFiveSecondsLater) {
    struct Case {
        const char* name;
        std::optional<Error> second;
        bool result;
    } cases[] = {{"retry succeeds", std::nullopt, true},
                 {"retry busy again", openError(kestros::scene::kOpenApplicationErrorBusy), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform->opened.clear();
        platform->openResults = {openError(kestros::scene::kOpenApplicationErrorBusy), c.second};
        Answer a;
        launch(kApp, "la", a);
        EXPECT_FALSE(a.called);
        EXPECT_TRUE(logs().contains("got error Error Domain=kestros.scene.openApplication Code=6"));
        run(4900ms);
        EXPECT_EQ(platform->opened.size(), 1u);
        run(200ms);
        ASSERT_TRUE(a.called);
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(platform->opened.size(), 2u);
        run(10s);
        EXPECT_EQ(platform->opened.size(), 2u) << "one retry only";
    }
}

TEST_F(AppLauncherTest, AStaleOrMissingRegistrationAnswersAppNotFound) {
    struct Case {
        const char* name;
        bool goneAfterOpen;
    } cases[] = {{"unchanged", false}, {"gone", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform->opened.clear();
        platform->proxies[kApp] = {7, "00000000-0000-4000-8000-000000000007"};
        platform->openResults = {openError(kestros::scene::kOpenApplicationErrorBundleUnavailable)};
        platform->onOpen = [this, c] {
            if (c.goneAfterOpen) platform->proxies.erase(kApp);
        };
        Answer a;
        launch(kApp, "la", a);
        ASSERT_TRUE(a.called);
        EXPECT_FALSE(a.result);
        ASSERT_TRUE(a.error);
        EXPECT_TRUE(a.error->is(kMRNErrorDomain, 21));
        run(6s);
        EXPECT_EQ(platform->opened.size(), 1u);
    }
}

TEST_F(AppLauncherTest, ARegistrationThatChangedUnderTheLaunchIsRetriedAfterFiveSeconds) {
    platform->proxies[kApp] = {7, "00000000-0000-4000-8000-000000000007"};
    platform->openResults = {openError(kestros::scene::kOpenApplicationErrorBundleUnavailable)};
    platform->onOpen = [this] {
        platform->proxies[kApp] = {8, "00000000-0000-4000-8000-000000000008"};
        platform->onOpen = nullptr;
    };
    Answer a;
    launch(kApp, "la", a);
    EXPECT_FALSE(a.called);
    run(5100ms);
    ASSERT_EQ(platform->opened.size(), 2u);
    EXPECT_EQ(platform->opened[1].options.getInt("__SequenceNumber"), 8);
    ASSERT_TRUE(a.called);
    EXPECT_TRUE(a.result);
}

TEST_F(AppLauncherTest, AnyOtherOpenErrorIsTheAnswer) {
    platform->openResults = {openError(kestros::scene::kOpenApplicationErrorRestricted)};
    Answer a;
    launch(kApp, "la", a);
    ASSERT_TRUE(a.called);
    EXPECT_FALSE(a.result);
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->is(kestros::scene::kOpenApplicationErrorDomain, kestros::scene::kOpenApplicationErrorRestricted));
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), "");
    run(6s);
    EXPECT_EQ(platform->opened.size(), 1u);
}

TEST_F(AppLauncherTest, AGlanceIsShownOrItsErrorIsTheAnswer) {
    Answer shown;
    launch(kApp, "lG", shown);
    EXPECT_TRUE(shown.result);
    EXPECT_EQ(platform->glances, std::vector<std::string>{kApp});
    EXPECT_EQ(launcher->mostRecentLaunchedAppMode(), "lG");

    platform->glanceShown = false;
    Answer refused;
    launch(kOther, "lG", refused);
    EXPECT_FALSE(refused.result);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), "kestros.wlx.glance");
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), kApp) << "a failed glance is not the latest launch";
    EXPECT_TRUE(platform->opened.empty());
}

TEST_F(AppLauncherTest, AComplicationReloadsAndGoesToTheClockFace) {
    Answer a;
    launch(kApp, "lc", a);
    EXPECT_EQ(platform->notifications, std::vector<std::string>{"QMXRemoteComplicationReloadKernixNotification"});
    EXPECT_EQ(platform->navigations, std::vector<bool>{true});
    EXPECT_TRUE(a.result);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(launcher->mostRecentLaunchedAppMode(), "lc");
    EXPECT_TRUE(platform->opened.empty());
}

TEST_F(AppLauncherTest, ModeNoneAnswersTrueWithoutLaunchingAnything) {
    Answer a;
    launch(kApp, "lN", a);
    EXPECT_TRUE(a.result);
    EXPECT_TRUE(platform->opened.empty());
    EXPECT_TRUE(platform->glances.empty());
    EXPECT_TRUE(platform->notifications.empty());
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), "");
}

TEST_F(AppLauncherTest, TerminateUndoesTheLastLaunchOfTheSameApp) {
    Answer glance;
    launch(kApp, "lG", glance);
    bool ended = false;
    launcher->terminateAppWithIdentifier(kApp, [&](bool r) { ended = r; });
    drain();
    EXPECT_TRUE(ended);
    EXPECT_EQ(platform->dismissed, std::vector<std::string>{kApp});
    EXPECT_TRUE(platform->terminated.empty());
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), "");
    EXPECT_EQ(launcher->mostRecentLaunchedAppMode(), "");
}

TEST_F(AppLauncherTest, TerminateOfAnotherAppEndsItsProcess) {
    Answer glance;
    launch(kApp, "lG", glance);
    platform->pids[kOther] = 5151;
    std::optional<bool> ended;
    launcher->terminateAppWithIdentifier(kOther, [&](bool r) { ended = r; });
    drain();
    ASSERT_EQ(platform->terminated.size(), 1u);
    EXPECT_EQ(platform->terminated[0].identifier, kOther);
    EXPECT_TRUE(platform->dismissed.empty());
    EXPECT_FALSE(ended) << "answered once the process is gone";
    run(100ms);
    EXPECT_EQ(ended, true);
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), "") << "a terminate without a mode forgets the last launch";
}

TEST_F(AppLauncherTest, TerminatingAnAppThatDoesNotRunAnswersTrueAtTheFirstTick) {
    std::optional<bool> ended;
    launcher->_terminateAppWithIdentifier(kApp, std::string("la"), [&](bool r) { ended = r; });
    drain();
    EXPECT_TRUE(platform->terminated.empty());
    run(100ms);
    EXPECT_EQ(ended, true);
    // A complication launch has nothing to undo.
    std::optional<bool> complication;
    launcher->_terminateAppWithIdentifier(kApp, std::string("lc"), [&](bool r) { complication = r; });
    EXPECT_EQ(complication, true);
}

TEST_F(AppLauncherTest, RunningStatusIsTheReportedProcessIdentifier) {
    platform->pids[kApp] = 777;
    std::vector<int32_t> got;
    launcher->getRunningStatusForAppWithIdentifier(kApp, [&](int32_t pid) { got.push_back(pid); });
    launcher->getRunningStatusForAppWithIdentifier(kOther, [&](int32_t pid) { got.push_back(pid); });
    drain();
    EXPECT_EQ(got, (std::vector<int32_t>{777, 0}));
}

TEST_F(AppLauncherTest, TheSharedLauncherUsesThePlatformGivenForTesting) {
    MRNGadrelAppLauncher::setPlatformForTesting(platform);
    Answer a;
    MRNGadrelAppLauncher::sharedInstance().launchAppWithIdentifier(kApp, "lc", 0.0, Value::dictionary({}),
                                                                   Value::array({}), into(a));
    drain();
    EXPECT_TRUE(a.result);
    EXPECT_EQ(platform->navigations.size(), 1u);
    MRNGadrelAppLauncher::setPlatformForTesting(nullptr);
}

// With worker threads: the platform answers on its own queue while the watch ticks on the main
// run loop and the launcher's state is read from both.
// The launcher on the platform's own services: the app-launch service served in this process over
// the in-process transport, the system service's delegate standing in for the shell, the
// application library reading bundles from the device root and the key bag's lock.
struct ShellStandIn : kestros::scene::SystemServiceDelegate {
    std::vector<std::pair<std::string, Value>> opened;
    void systemServiceOpenApplication(const std::string& id, const Value& options, const kestros::scene::RequestClient&,
                                      const Result& result) override {
        opened.emplace_back(id, options);
        result(kestros::scene::kOpenApplicationErrorNone);
    }
};

class StandardPlatformLauncherTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        namespace scene = kestros::scene;
        kestros::qpc::testing::useInProcessTransport(true);
        kestros::qpc::PeerIdentity id = kestros::qpc::testing::selfIdentity();
        id.entitlements = Value::dictionary({{scene::kApplicationLaunchServiceEntitlement, true}});
        kestros::qpc::testing::setNextClientIdentity(id);
        shell = std::make_shared<ShellStandIn>();
        scene::SystemService::sharedInstance().setDelegate(shell);
        scene::ProcessManager::sharedInstance().setSimulated(true);
        ASSERT_TRUE(scene::ApplicationLaunchService::startService().ok());
        launcher = std::make_unique<MRNGadrelAppLauncher>(MRNAppLaunchPlatform::standard());
    }
    void TearDown() override {
        launcher.reset();
        kestros::scene::ApplicationLaunchClient::sharedInstance().reset_();
        kestros::scene::ApplicationLaunchService::stopService();
        drain();
        DeviceTest::TearDown();
    }
    void install(const std::string& id) {
        auto app = kestros::root::path("/var/containers/Bundle/Application/0F00/Trail.app");
        std::filesystem::create_directories(app);
        std::ofstream(app / "Info.plist", std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
            << "<key>CFBundleExecutable</key><string>Trail</string>"
            << "<key>CFBundleVersion</key><string>1</string></dict></plist>";
    }
    Answer launch(const std::string& id) {
        Answer a;
        launcher->launchAppWithIdentifier(id, "la", 0.0, Value::dictionary({{"TRAIL", "on"}}), Value::array({}),
                                          [&a](bool result, std::optional<Error> error) {
                                              a.called = true;
                                              ++a.calls;
                                              a.result = result;
                                              a.error = std::move(error);
                                          });
        drain();
        return a;
    }
    std::shared_ptr<ShellStandIn> shell;
    std::unique_ptr<MRNGadrelAppLauncher> launcher;
};

TEST_F(StandardPlatformLauncherTest, LaunchesAnInstalledAppWithItsRegistrationAndRefusesTheRest) {
    namespace scene = kestros::scene;
    install(kApp);
    auto proxy = scene::ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier(kApp);
    ASSERT_TRUE(proxy);

    Answer a = launch(kApp);
    ASSERT_TRUE(a.called);
    EXPECT_TRUE(a.result) << (a.error ? a.error->description() : "");
    ASSERT_EQ(shell->opened.size(), 1u);
    const Value& options = shell->opened[0].second;
    EXPECT_EQ(options.getUInt(scene::kOpenApplicationOptionBundleSequenceNumber), proxy->sequenceNumber);
    EXPECT_EQ(options.getString(scene::kOpenApplicationOptionBundleCacheGUID), proxy->cacheGUID);
    auto env = options[scene::kOpenApplicationOptionDebuggingOptions][scene::kDebugOptionEnvironment];
    EXPECT_EQ(env.getString("VNK_APP_LAUNCHED_BY_BRONTEL"), "YES");
    EXPECT_EQ(env.getString("TRAIL"), "on");
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), kApp);

    // Not installed: the service has no bundle, and the launcher finds no registration either.
    a = launch(kOther);
    ASSERT_TRUE(a.called);
    EXPECT_FALSE(a.result);
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->is(kMRNErrorDomain, 21)) << a.error->description();
    EXPECT_EQ(shell->opened.size(), 1u);

    // Locked with its passcode: refused before anything is asked of the service.
    namespace keybag = kestros::security::keybag;
    keybag::setKeyDerivationRounds(1);
    ASSERT_TRUE(keybag::setPasscode("4821").ok());
    keybag::lockDeviceImmediately();
    a = launch(kApp);
    ASSERT_TRUE(a.called);
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->is(kMRNErrorDomain, 19)) << a.error->description();
    EXPECT_EQ(shell->opened.size(), 1u);
    ASSERT_TRUE(keybag::unlockWithPasscode("4821"));
    a = launch(kApp);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(shell->opened.size(), 2u);
}

class ThreadedAppLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        platform = std::make_shared<FakePlatform>();
        launcher = std::make_unique<MRNGadrelAppLauncher>(platform);
    }
    void TearDown() override {
        launcher.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The clock is manual and an idle main loop moves it on to its next timer: without waiting for
    // the platform's answers first, a busy machine lets the launcher's time-outs pass before a
    // prompt answer arrives.
    bool runUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            platform->settle();
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.01);
        }
        return done();
    }
    std::shared_ptr<FakePlatform> platform;
    std::unique_ptr<MRNGadrelAppLauncher> launcher;
};

TEST_F(ThreadedAppLauncherTest, ARunningAppIsEndedAndLaunchedAcrossQueues) {
    platform->pids[kApp] = 4242;
    std::atomic<int> answers{0};
    std::atomic<bool> result{false};
    launcher->launchAppWithIdentifier(kApp, "la", std::nullopt, Value::dictionary({}), Value::array({}),
                                      [&](bool r, std::optional<Error>) {
                                          result = r;
                                          ++answers;
                                      });
    ASSERT_TRUE(runUntil([&] { return answers.load() > 0; }));
    EXPECT_TRUE(result.load());
    EXPECT_EQ(launcher->mostRecentLaunchedAppIdentifier(), kApp);
    EXPECT_TRUE(launcher->holdsBacklightAssertion());
    std::atomic<bool> ended{false};
    launcher->terminateAppWithIdentifier(kApp, [&](bool r) { ended = r; });
    EXPECT_TRUE(runUntil([&] { return ended.load(); }));
}

}  // namespace
}  // namespace marionel
