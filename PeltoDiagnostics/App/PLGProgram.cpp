#include "PeltoDiagnostics/App/PLGProgram.h"

#include <cstdlib>
#include <memory>

#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "kestros/device/HIDCrownScroll.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/device/HIDSensorServices.h"
#include "kestros/device/MultitouchInjection.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ApplicationProgram.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/ScreenshotService.h"

namespace diagnostics {

std::string PLGBundleIdentifier() {
    const char* given = std::getenv("KESTROS_BUNDLE_IDENTIFIER");
    return given && *given ? given : kPLGBundleIdentifier;
}

void PLGProgramSetUp() {
    PLGRegisterApplicationClasses();
    kestros::prefs::setCurrentApplication(PLGBundleIdentifier());
    kestros::scene::useBundleAroundExecutable();
}

int PLGProgramMain(int argc, char** argv) {
    kestros::scene::ApplicationMainOptions options;
    options.didLaunch = [](kestros::scene::Application& app) {
        kestros::scene::followPublishedApplicationState(app);
        const std::string id = PLGBundleIdentifier();
        app.setBundleIdentifier(id);
        const std::string screenshot = kestros::ui::screenshotServiceNameForApplication(id);
        const std::string events = kestros::ui::eventInjectionServiceNameForApplication(id);
        if (auto s = kestros::ui::ScreenshotService::start(screenshot); !s)
            KESTROS_LOG(kestros::log::kErr, "PeltoDiagnostics: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "PeltoDiagnostics: serving the screen on {}", screenshot);
        // A touch the input lock drops stays here; a hardware button goes through the HID event
        // system, where the engine's button monitor filters it; a crown turn goes through it too,
        // for the HID event monitor's crown clients, and on to the window like every other event.
        auto intake = [](const kestros::plist::Value& event) {
            auto a = kestros::scene::Application::shared();
            if (a && a->dropsInteractionEvent(event)) return true;
            // The crown screen reads the crown service's scroll events; the rotation report is
            // for the other crown clients.
            if (event.getString("EventType") == std::optional<std::string>("Wheel"))
                if (auto delta = event.getDouble("Delta")) {
                    kestros::device::injectCrownRotation(*delta);
                    kestros::device::injectCrownScroll(*delta);
                }
            return kestros::device::injectHardwareButtonEvent(event);
        };
        if (auto s = kestros::ui::EventInjectionService::start(intake, events); !s)
            KESTROS_LOG(kestros::log::kErr, "PeltoDiagnostics: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "PeltoDiagnostics: taking events on {}", events);
        // Multitouch contacts for the force-touch screen, as the digitiser would report them.
        const std::string contacts = kestros::device::multitouch::contactInjectionServiceName(id);
        if (auto s = kestros::device::multitouch::ContactInjectionService::start(contacts); !s)
            KESTROS_LOG(kestros::log::kErr, "PeltoDiagnostics: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "PeltoDiagnostics: taking contacts on {}", contacts);
    };
    return kestros::scene::applicationMain(argc, argv, kPLGApplicationClassName, kPLGAppDelegateClassName, options);
}

}  // namespace diagnostics
