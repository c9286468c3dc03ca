/*
 * Maps a test's name and options to a kind and runs that kind with the functions the environment
 * supplies. The entry checks the install, prepares the shell, classifies the name and hands over
 * to one runner. A runner can return before its test is over, so true means that the name was
 * taken, not that the test passed; the outcome goes through the report functions. Work that
 * continues in callbacks holds copies of the environment and the name, because the caller's may be
 * gone by then.
 */
#include "Whirlex/Testing/WLXNamedTests.h"

#include <chrono>
#include <utility>

#include "Whirlex/Testing/WLXGlanceScrollTests.h"
#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {

// An exact row matches the whole name; any other row matches a prefix, and what follows it is the
// test's subject.
struct Row {
    bool exact;
    const char* name;
    WLXNamedTest test;
};

// In the order of the table: overlapping names ("zoomOutAndInToFaceWithPauses", then
// "zoomOutAndInToFaceCurrent", then "zoomOutAndInToFace") need it.
constexpr Row kRows[] = {
    {true, "unlock", WLXNamedTest::Unlock},
    {false, "panAround", WLXNamedTest::PanAround},
    {false, "idleOnFace", WLXNamedTest::IdleOnFace},
    {false, "exitTimeTravelOnFace", WLXNamedTest::ExitTimeTravel},
    {false, "enterTimeTravelOnFace", WLXNamedTest::EnterTimeTravel},
    {false, "scrubTimeTravelOnFace", WLXNamedTest::ScrubTimeTravel},
    {false, "createFace", WLXNamedTest::CreateFace},
    {false, "orbToFaceLibraryFromFace", WLXNamedTest::OrbToFaceLibrary},
    {true, "toggleClockSwitcher", WLXNamedTest::ToggleClockSwitcher},
    {false, "switchToFace", WLXNamedTest::SwitchToFace},
    {false, "zoomOutAndInToFaceWithPauses", WLXNamedTest::ZoomOutAndInWithPauses},
    {true, "zoomOutAndInToFaceCurrent", WLXNamedTest::ZoomOutAndInCurrent},
    {false, "zoomOutAndInToFace", WLXNamedTest::ZoomOutAndIn},
    {false, "zoomOutFromFace", WLXNamedTest::ZoomOutFromFace},
    {false, "zoomInToFace", WLXNamedTest::ZoomInToFace},
    {false, "offsetZoomInToFace", WLXNamedTest::OffsetZoomInToFace},
    {false, "offsetThenCenterZoomInToFace", WLXNamedTest::OffsetThenCenterZoomInToFace},
    {false, "createComplicationsOnFace", WLXNamedTest::CreateComplications},
    {false, "createComplicationsSynchronouslyOnFace", WLXNamedTest::CreateComplicationsSynchronously},
    {false, "scrollGlances", WLXNamedTest::ScrollGlances},
    {false, "scrollNotificationCenterTest", WLXNamedTest::ScrollNotificationCenter},
};

// The first matching row wins: "zoomOutAndInToFaceCurrent" hits its exact row, while
// "zoomOutAndInToFaceCurrentX" passes it and matches the shorter prefix after it. The pointer
// leads into the constant table and stays valid.
const Row* rowFor(const std::string& name) {
    for (const Row& r : kRows)
        if (r.exact ? name == r.name : name.starts_with(r.name)) return &r;
    return nullptr;
}

}  // namespace

// The options are looked at before the name: with "launch" present even "unlock" is an application
// test. Presence alone counts, not the value.
WLXNamedTest WLXClassifyNamedTest(const std::string& name, const plist::Value& options) {
    if (options.get("launch") || options.get("resume")) return WLXNamedTest::Application;
    const Row* r = rowFor(name);
    return r ? r->test : WLXNamedTest::Unknown;
}

// The kind has to be the one the name was classified as: "zoomInToFaceAbc" with ZoomInToFace gives
// "Abc". Exact rows, kinds without a row and names that do not fit the kind give an empty string.
std::string WLXNamedTestSubject(const std::string& name, WLXNamedTest test) {
    for (const Row& r : kRows)
        if (r.test == test && !r.exact && name.starts_with(r.name)) return name.substr(std::string(r.name).size());
    return {};
}

// Only the report function is set here, so "unlock" is reported as started and failed and returns
// true, while an application test or an unknown name returns false.
bool WLXRunNamedTest(const std::string& name, const plist::Value& options, bool internalInstall,
                     const std::function<void(const std::string&)>& report) {
    WLXNamedTestEnvironment env;
    env.report = report;
    return WLXRunNamedTest(name, options, internalInstall, env);
}

namespace {

// The start is sent before the failure, so a listener sees a complete pair for a test that never
// ran. Callers return true afterwards even when there is no report function.
void startedAndFailed(const WLXNamedTestEnvironment& env, const std::string& name) {
    if (!env.report) return;
    env.report("started " + name);
    env.report("failed " + name);
}

bool runApplicationTest(const std::string& name, const plist::Value& options, const WLXNamedTestEnvironment& env) {
    auto id = options.getString("displayIdentifier").value_or("");
    // An application that is not known is refused without any report; a known one whose components
    // are missing is taken and reported as failed. A missing identifier is asked about as an empty
    // string.
    if (!env.applicationKnown || !env.applicationKnown(id)) return false;
    if (!env.zoomOutToIconField || !env.runLaunch || !env.runResume) {
        startedAndFailed(env, name);
        return true;
    }
    const bool launch = options.get("launch") != nullptr;  // launch wins over resume
    // The launch or resume waits until the icon field has been reached, and so may run after this
    // function has returned.
    env.zoomOutToIconField([env, name, options, id, launch] {
        if (launch) env.runLaunch(name, options, id);
        else env.runResume(name, options, id);
    });
    return true;
}

// The measured interval runs from the locked state seen to the unlocked state seen.
bool runUnlockTest(const std::string& name, const plist::Value& options, const WLXNamedTestEnvironment& env) {
    if (!env.observeLockState || !env.lockDeviceImmediately || !env.unlockDeviceWithPasscode || !env.isPasscodeLocked) {
        startedAndFailed(env, name);
        return true;
    }
    // The observer needs the function that removes it, but that exists only once the registration
    // has returned. The shared holder lets the callback pick it up later.
    auto stop = std::make_shared<std::function<void()>>();
    *stop = env.observeLockState([env, name, stop] {
        if (env.isPasscodeLocked()) {
            if (env.report) env.report("started " + name);
            auto passcode = prefs::UserDefaults(wlx::kWLXSPreferencesDomain).stringForKey(kWLXTestPasscodeKey);
            // Without a stored passcode the unlock is still tried, with an empty one.
            env.unlockDeviceWithPasscode(passcode.value_or(""));
            return;
        }
        // The removal function is taken out of the holder before it is called, so it runs at most
        // once, even if the callback is entered again.
        if (auto s = std::exchange(*stop, nullptr)) s();
        // The unlocked state counts once it is on screen: the finish waits for the next commit.
        auto finish = [report = env.report, name] {
            if (report) report("finished " + name);
        };
        if (env.afterNextCommit) env.afterNextCommit(finish);
        else finish();
    });
    // The lock comes after the registration; the other way round, the change to locked could pass
    // unseen and the test would never start.
    env.lockDeviceImmediately();
    return env.baseRunTest ? env.baseRunTest(name, options) : true;
}

bool runPanAroundTest(const std::string& name, const plist::Value& options, const WLXNamedTestEnvironment& env) {
    if (!env.panAround) {
        startedAndFailed(env, name);
        return true;
    }
    // Missing options become 0 for both the distance and the count, and the pan is still asked
    // for.
    env.panAround(name, float(options.getDouble("panDistance").value_or(0)), int32_t(options.getInt("panCount").value_or(0)));
    return true;
}

// Reloads the glances, lets them settle for 3 s, shows them and walks the switcher.
bool runGlanceScrollTest(const std::string& name, const WLXNamedTestEnvironment& env) {
    if (!env.reloadGlances || !env.navigateToGlances || !env.activeGlanceCount || !env.glanceSwitcher) {
        startedAndFailed(env, name);
        return true;
    }
    WLXGlanceScrollTestReporter reporter;
    // Joins kind and name into the form the report function takes, such as "started
    // scrollGlances". Sub-tests are passed on unjoined, through a function that may be empty.
    reporter.test = [report = env.report](const std::string& kind, const std::string& test) {
        if (report) report(kind + " " + test);
    };
    reporter.subTest = env.reportSubTest;
    // The prefix is enough to ask for dummies, so "scrollGlancesWithDummiesDetailed" gets them as
    // well and keeps its ending for the walk.
    env.reloadGlances(name.starts_with("scrollGlancesWithDummies"), [env, name, reporter] {
        dispatch::Queue::main()->after(std::chrono::seconds(3), [env, name, reporter] {
            // The switcher and the number of active glances are asked for only after the
            // navigation, so that they match the reloaded glances on screen.
            env.navigateToGlances([env, name, reporter] {
                KESTROS_LOG(log::kDebug, "Scrolled glances for ZRT");
                WLXRunGlanceScrollTest(name, env.glanceSwitcher(), env.activeGlanceCount(), reporter);
            });
        });
    });
    return true;
}

bool runNotificationListScrollTest(const std::string& name, const WLXNamedTestEnvironment& env) {
    if (!env.launchClock || !env.scrollNotificationCenter) {
        startedAndFailed(env, name);
        return true;
    }
    // True is returned whether or not the clock face shows yet; the scroll begins when the
    // navigation calls back.
    env.launchClock([env, name] {
        KESTROS_LOG(log::kDebug, "Calling mainController zrtDoNotificationCenterScrollTestName");
        env.scrollNotificationCenter(name);
    });
    return true;
}

}  // namespace

bool WLXRunNamedTest(const std::string& name, const plist::Value& options, bool internalInstall,
                     const WLXNamedTestEnvironment& env) {
    // The harness drives the interface like a user (it can unlock the device): internal installs only.
    if (!internalInstall) {
        KESTROS_LOG(log::kNotice, "Named test {} refused: not an internal install", name);
        return false;
    }
    // The flag and the idle set-up come before the name is classified, so they take effect even
    // for a name that nobody takes in the end.
    WLXSetNextActivationIsForTesting(true);
    if (env.prepareIdle) env.prepareIdle();
    auto test = WLXClassifyNamedTest(name, options);
    switch (test) {
    case WLXNamedTest::Application: return runApplicationTest(name, options, env);
    case WLXNamedTest::Unlock: return runUnlockTest(name, options, env);
    case WLXNamedTest::PanAround: return runPanAroundTest(name, options, env);
    case WLXNamedTest::ScrollGlances: return runGlanceScrollTest(name, env);
    case WLXNamedTest::ScrollNotificationCenter: return runNotificationListScrollTest(name, env);
    case WLXNamedTest::Unknown:
        // A true answer here ends the search, so the base class does not run the same test a
        // second time. With neither function present the name is refused.
        if (env.alertManagerRunTest && env.alertManagerRunTest(name, options)) return true;
        return env.baseRunTest ? env.baseRunTest(name, options) : false;
    // The clock-face kinds share this branch; a new kind without a case of its own would land here
    // too.
    default: return WLXRunClockFaceTest(test, name, options, env);
    }
}

}  // namespace whirlex
