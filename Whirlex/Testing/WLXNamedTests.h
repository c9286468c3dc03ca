#pragma once

// The named tests the platform's test runner asks the shell for: the dispatch by name (exact or
// prefix, first row wins) and the entry that runs only on internal installs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

class WLXClockFaceTestKit;
class WLXGlanceScrollTestSwitcher;
class WLXUITileNavigationController;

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
    // Sub-test reports: kind "started" or "finished", the sub-test's name and the test's.
    std::function<void(const std::string& kind, const std::string& subTest, const std::string& test)> reportSubTest;
    // The clock-face tests: the kit's test operations on the shell's clock, the navigation to the
    // clock face (animated, with the request's user information) and the launcher putting the
    // clock off centre.
    std::shared_ptr<WLXClockFaceTestKit> clockKit;
    std::function<void(const kestros::plist::Value& userInfo, std::function<void()>)> navigateToClockFace;
    std::function<void()> offsetClock;
    // The glance scroll tests: the glance manager's full reload (with dummy glances when asked),
    // its active glances, the navigation to the glances and the switcher that registered itself.
    std::function<void(bool withDummies, std::function<void()>)> reloadGlances;
    std::function<size_t()> activeGlanceCount;
    std::function<void(std::function<void()>)> navigateToGlances;
    std::function<std::shared_ptr<WLXGlanceScrollTestSwitcher>()> glanceSwitcher;
    // "scrollNotificationCenterTest": the notification list's scripted scroll (which reports
    // the test itself), once the clock face shows.
    std::function<void(const std::string& name)> scrollNotificationCenter;
    // Unknown names: the alert providers first, then the platform base class.
    std::function<bool(const std::string& name, const kestros::plist::Value& options)> alertManagerRunTest;
    std::function<bool(const std::string& name, const kestros::plist::Value& options)> baseRunTest;
};

// The setting that holds the test device's four-digit passcode (never logged).
inline constexpr const char* kWLXTestPasscodeKey = "WLXTestPasscode";

bool WLXRunNamedTest(const std::string& name, const kestros::plist::Value& options, bool internalInstall,
                     const WLXNamedTestEnvironment& environment);

// The clock-face tests (rows "idleOnFace" to "createComplicationsSynchronouslyOnFace"); true: the
// name was taken (a face the kit lacks reports a failure).
bool WLXRunClockFaceTest(WLXNamedTest test, const std::string& name, const kestros::plist::Value& options,
                         const WLXNamedTestEnvironment& environment);
// Shows the tile's notification list and runs its scripted scroll there (reports "started X" and
// the like through `report`; no tile: started and failed).
void WLXRunNotificationListScrollTest(const std::shared_ptr<WLXUITileNavigationController>& tile, const std::string& name,
                                      const std::function<void(const std::string&)>& report);
// The option's float value, 0 when absent.
double WLXValueOrZeroFromTestOptions(const kestros::plist::Value& options, const char* key);

// The entry: false on installs that are not internal and for names nobody takes. Sets the
// next-activation-for-test flag. `report` receives "started <name>", "failed <name>" and the like.
bool WLXRunNamedTest(const std::string& name, const kestros::plist::Value& options, bool internalInstall,
                     const std::function<void(const std::string&)>& report);

}  // namespace whirlex
