// Stridelo: the workout app. The shell launches it from its icon; its job starts it by hand.

#include <cstdlib>
#include <memory>
#include <string>

#include "Stridelo/App/SRLStrideloDelegate.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ApplicationProgram.h"
#include "kestros/scene/NamedTestService.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/ScreenshotService.h"
#include "kestros/wlx/WLXSButtonListener.h"

namespace {

constexpr char kBundleIdentifier[] = "com.quillon.Stridelo";

std::string bundleIdentifier() {
    const char* given = std::getenv("KESTROS_BUNDLE_IDENTIFIER");
    return given && *given ? given : kBundleIdentifier;
}



kestros::scene::ApplicationMainOptions programOptions() {
    kestros::scene::ApplicationMainOptions options;
    options.didLaunch = [](kestros::scene::Application& app) {
        kestros::scene::followPublishedApplicationState(app);
        const std::string id = bundleIdentifier();
        app.setBundleIdentifier(id);
        const std::string screenshot = kestros::ui::screenshotServiceNameForApplication(id);
        const std::string events = kestros::ui::eventInjectionServiceNameForApplication(id);
        if (auto s = kestros::ui::ScreenshotService::start(screenshot); !s)
            KESTROS_LOG(kestros::log::kErr, "Stridelo: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "Stridelo: serving the screen on {}", screenshot);
        // A touch the input lock drops stays here; a hardware button goes to the button
        // listeners (the hardware button's pause and lock); every other event to the window.
        auto intake = [](const kestros::plist::Value& event) {
            if (auto a = kestros::scene::Application::shared(); a && a->dropsInteractionEvent(event)) return true;
            return kestros::wlx::WLXSButtonListener::deliverInjectedButtonEvent(event);
        };
        if (auto s = kestros::ui::EventInjectionService::start(intake, events); !s)
            KESTROS_LOG(kestros::log::kErr, "Stridelo: {}", s.error().localizedDescription());
        else
            KESTROS_LOG(kestros::log::kNotice, "Stridelo: taking events on {}", events);
        // The named performance tests, for an entitled runner (`kestrosctl app test`).
        static std::shared_ptr<kestros::scene::NamedTestService> namedTests;
        namedTests = kestros::scene::NamedTestService::start(id);
        if (!namedTests)
            KESTROS_LOG(kestros::log::kErr, "Stridelo: cannot serve {}", kestros::scene::namedTestServiceName(id));
        else
            KESTROS_LOG(kestros::log::kNotice, "Stridelo: running named tests on {}", kestros::scene::namedTestServiceName(id));
    };
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    kestros::prefs::setCurrentApplication(bundleIdentifier());
    kestros::scene::useBundleAroundExecutable();
    return stridelo::SRLStrideloMain(argc, argv, programOptions());
}
