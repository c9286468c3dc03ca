#pragma once

// The named tests the platform's test runner asks the shell for: the dispatch by name (exact or
// prefix, first row wins) and the entry that runs only on internal installs.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

enum class WLXNamedTest {
    Application,  // options hold "launch" or "resume"
    Unlock,
    PanAround,
    IdleOnFace,
    ExitTimeTravel,
    EnterTimeTravel,
    ScrubTimeTravel,
    CreateFace,
    OrbToFaceLibrary,
    ToggleClockSwitcher,
    SwitchToFace,
    ZoomOutAndInWithPauses,
    ZoomOutAndInCurrent,
    ZoomOutAndIn,
    ZoomOutFromFace,
    ZoomInToFace,
    OffsetZoomInToFace,
    OffsetThenCenterZoomInToFace,
    CreateComplications,
    CreateComplicationsSynchronously,
    ScrollGlances,
    ScrollNotificationCenter,
    Unknown,
};

WLXNamedTest WLXClassifyNamedTest(const std::string& name, const kestros::plist::Value& options);
// The part of the name after its row's prefix (the clock face the test is about).
std::string WLXNamedTestSubject(const std::string& name, WLXNamedTest test);

// What the tests drive, supplied by the application object (each may be missing: a test whose
// component is missing is reported as started and failed).
struct WLXNamedTestEnvironment {
    // "started <name>", "finished <name>", "failed <name>".
    std::function<void(const std::string&)> report;
    // Before every test: the screen goes off after 120 s idle from now on.
    std::function<void()> prepareIdle;
    // Application tests: whether the applications manager and the launcher's store know it.
    std::function<bool(const std::string& bundleIdentifier)> applicationKnown;
    // Navigation to the icon field / the clock face, calling back when it completed.
    std::function<void(std::function<void()>)> zoomOutToIconField;
    std::function<void(std::function<void()>)> launchClock;
    // The base class's measured launch or resume of the application.
    std::function<void(const std::string& name, const kestros::plist::Value& options, const std::string& bundleIdentifier)>
        runLaunch, runResume;
    // The configuration-profile service and the device lock.
    std::function<void()> lockDeviceImmediately;
    std::function<void(const std::string& passcode)> unlockDeviceWithPasscode;
    std::function<bool()> isPasscodeLocked;
    // Registers for lock-state changes; the returned function removes the registration.
    std::function<std::function<void()>(std::function<void()>)> observeLockState;
    // Runs the callback once, right after the next commit of the rendering transaction (a finish
    // "waiting for commit" is reported through it; at once when missing).
    std::function<void(std::function<void()>)> afterNextCommit;
    // "panAround": the icon field shown without animation, then its scripted pan (which reports
    // the test's start and finish itself).
    std::function<void(const std::string& name, float panDistance, int32_t panCount)> panAround;
    // Unknown names: the alert providers first, then the platform base class.
    std::function<bool(const std::string& name, const kestros::plist::Value& options)> alertManagerRunTest;
    std::function<bool(const std::string& name, const kestros::plist::Value& options)> baseRunTest;
};

// The setting that holds the test device's four-digit passcode (never logged).
inline constexpr const char* kWLXTestPasscodeKey = "WLXTestPasscode";

bool WLXRunNamedTest(const std::string& name, const kestros::plist::Value& options, bool internalInstall,
                     const WLXNamedTestEnvironment& environment);

// The entry: false on installs that are not internal and for names nobody takes. Sets the
// next-activation-for-test flag. `report` receives "started <name>", "failed <name>" and the like.
bool WLXRunNamedTest(const std::string& name, const kestros::plist::Value& options, bool internalInstall,
                     const std::function<void(const std::string&)>& report);

}  // namespace whirlex
