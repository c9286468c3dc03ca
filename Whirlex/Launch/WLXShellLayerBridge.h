#pragma once

// Joins the shell to the shell layer under it when that is part of the build: the layer's
// singletons for the start-up order, the application object as the layer sees it, the layer's
// service slots, and the routine services' view of application records and the workspace.

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "kestros/plist/Value.h"

namespace whirlex {

class Whirlex;
class WLXMachServicesBackend;

class WLXShellLayerBridge {
public:
    // True when the shell layer is part of this build.
    static bool available();
    // Registers the layer's singleton creators and service slots (before the singleton order).
    static void install(const std::shared_ptr<Whirlex>& application);
    // The layer's launch work (step 8) and the facade's delegate (step 16).
    static void systemAppDidFinishLaunching();
    static void setSystemDelegate();
    // The layer's hook before any application record is read.
    static void preScenardInitializationHook();
    // Once the UI exists: the workspace's usage times, then the end of boot (the workspace
    // counts as busy until then).
    static void noteUIStarted();
    // An event of the hardware path ({"EventType": "Button"|"Touch"|"Wheel", ...}) through the
    // shell layer's HID handling; answers whether the shell consumed it. Main queue.
    static bool handleHIDEvent(const kestros::plist::Value& event);
    // The activating-UI assertion service, answered by the activation-view manager.
    static void startActivationAssertionsServer();
    // The routine services' backend for the application.
    static std::shared_ptr<WLXMachServicesBackend> machBackend(const std::shared_ptr<Whirlex>& application);
    // The bundle identifier of the workspace's top active or activating application.
    static std::optional<std::string> topActiveOrActivatingApplicationBundleIdentifier();
    // Named tests: whether the applications manager knows the application, and its measured
    // launch or resume through the layer's test hooks (activated with reason "zrtTest").
    static bool applicationKnown(const std::string& bundleIdentifier);
    static void runApplicationTest(bool launch, const std::string& name, const kestros::plist::Value& options,
                                   const std::string& bundleIdentifier);
    // The platform test runner's record, kept by the layer's application base class: "started
    // <name>", "finished <name>", "failed <name>". False (nothing recorded) before the layer is up.
    static bool reportTest(const std::string& kind, const std::string& name);
    // kind "started" or "finished"; false when there is no shell layer to record it.
    static bool reportSubTest(const std::string& kind, const std::string& subTest, const std::string& test);
    static std::optional<std::vector<std::string>> testReports();
    // Tells `changed` each time the display goes on or off.
    static void observeBacklight(std::function<void(bool on)> changed);
    // The layer's language change (alert, picture of the display, relaunch); false without the layer.
    static bool languageChanged();
    // The setup assistant restarts for its own language change.
    static void setRelaunchingForSetupChange(bool relaunching);
    // The layer's reboot and power-down (applications terminated, then 4 s); false without the layer.
    // The shell layer's backlight: on or held on, and blanked (without it: on, not blanked).
    static bool screenWillBeOn();
    static bool screenBlanked();
    static bool reboot();
    static bool powerDown();
    static void reset();
};

}  // namespace whirlex
