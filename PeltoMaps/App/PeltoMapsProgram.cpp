#include "PeltoMaps/App/PeltoMapsProgram.h"

#include <cstdlib>
#include <optional>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/App/PeltoAppChromeAdapter.h"
#include "PeltoMaps/PerfTests/PeltoScriptedTestService.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/ApplicationProgram.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/ScreenshotService.h"

namespace peltomaps {

std::string PeltoMapsBundleIdentifier() {
    const char* given = std::getenv("KESTROS_BUNDLE_IDENTIFIER");
    return given && *given ? given : kPeltoMapsBundleIdentifier;
}

void PeltoMapsProgramSetUp() {
    registerMapsAppClasses();
    installPeltoAppChrome();
    kestros::prefs::setCurrentApplication(PeltoMapsBundleIdentifier());
    kestros::scene::useBundleAroundExecutable();
}

namespace {

std::string serviceName(const char* variable, const std::string& derived) {
    const char* given = std::getenv(variable);
    return given && *given ? std::string(given) : derived;
}


}  // namespace

std::function<bool(const kestros::plist::Value& event)> PeltoMapsEventIntake() {
    // A lifted finger is noted, so that whoever drives the app sees its touch arrive. A touch that
    // begins in the status bar's area (its strip, but for the rows, fields and buttons a page lays
    // under it) is the status bar's: none of its events reach the window, and one that also ends
    // there is a status-bar tap. Every other event goes on to the app's window.
    return [statusBarTouch = std::optional<int64_t>()](const kestros::plist::Value& event) mutable {
        if (auto app = kestros::scene::Application::shared(); app && app->dropsInteractionEvent(event)) return true;
        const auto* type = event.get("EventType");
        const auto* phase = event.get("Phase");
        if (!type || !type->isString() || type->stringValue() != "Touch" || !phase || !phase->isString()) return false;
        const double x = event.get("X") ? event.get("X")->asDouble() : 0.0;
        const double y = event.get("Y") ? event.get("Y")->asDouble() : 0.0;
        const int64_t touch = event.get("TouchID") ? event.get("TouchID")->asInt64() : 0;
        const bool onStatusBar = PeltoStatusBarAreaContains({x, y});
        const std::string& what = phase->stringValue();
        // A touch begun again under the same number is a new one (its end was lost).
        if (what == "began" && statusBarTouch == touch) statusBarTouch.reset();
        if (what == "ended") KESTROS_LOG(kestros::log::kInfo, "PeltoMaps: touch ended at {} {}", x, y);
        if (what == "began" && onStatusBar && !statusBarTouch) {
            statusBarTouch = touch;
            return true;
        }
        if (statusBarTouch != touch) return false;
        if (what == "ended" || what == "cancelled") {
            statusBarTouch.reset();
            if (what == "ended" && onStatusBar)
                if (auto app = kestros::scene::Application::shared()) app->statusBarTouchesEnded();
        }
        return true;
    };
}

kestros::scene::ApplicationMainOptions PeltoMapsProgramOptions() {
    kestros::scene::ApplicationMainOptions options;
    options.didLaunch = [](kestros::scene::Application& app) {
        kestros::scene::followPublishedApplicationState(app);
        // A test runner's named scripted tests reach the delegate through the application.
        static std::shared_ptr<PeltoScriptedTestService> tests;
        std::weak_ptr<kestros::scene::Application> weakApp = app.weak_from_this();
        tests = PeltoScriptedTestService::start([weakApp](const std::string& name, const kestros::plist::Value& testOptions) {
            auto a = weakApp.lock();
            return a && a->runTest(name, testOptions);
        });
        if (!tests || !tests->isServing())
            KESTROS_LOG(kestros::log::kErr, "PeltoMaps: cannot serve scripted tests on {}", kPeltoScriptedTestServiceName);
        const std::string id = PeltoMapsBundleIdentifier();
        const std::string screenshot =
            serviceName("PELTOMAPS_SCREENSHOT_SERVICE", kestros::ui::screenshotServiceNameForApplication(id));
        const std::string events =
            serviceName("PELTOMAPS_EVENT_INJECTION_SERVICE", kestros::ui::eventInjectionServiceNameForApplication(id));
        if (auto s = kestros::ui::ScreenshotService::start(screenshot); !s)
            KESTROS_LOG(kestros::log::kErr, "PeltoMaps: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: serving the screen on {}", screenshot);
        auto noteTouches = PeltoMapsEventIntake();
        if (auto s = kestros::ui::EventInjectionService::start(noteTouches, events); !s)
            KESTROS_LOG(kestros::log::kErr, "PeltoMaps: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: taking events on {}", events);
    };
    return options;
}

}  // namespace peltomaps
