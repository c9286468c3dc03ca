// Stridelo: the workout app. The shell launches it from its icon; its job starts it by hand.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Stridelo/App/SRLStrideloDelegate.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ApplicationStateMonitor.h"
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

// Launched from its bundle (by the shell, or by its job from the device's Applications folder),
// the app's strings and information are the folder around the program.
void findBundle() {
    const char* bundle = std::getenv("KESTROS_BUNDLE_PATH");
    if (bundle && *bundle) return;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.parent_path().extension() == ".app") ::setenv("KESTROS_BUNDLE_PATH", exe.parent_path().c_str(), 1);
}

// The app's own state as the shell publishes it: in front (active), in front but covered
// (inactive), or behind (background).
void followPublishedState(kestros::scene::Application& app) {
    static std::shared_ptr<kestros::scene::ApplicationStateMonitor> monitor;
    monitor = kestros::scene::ApplicationStateMonitor::create(kestros::dispatch::Queue::main());
    std::weak_ptr<kestros::scene::Application> weak = app.weak_from_this();
    monitor->setHandler([weak](const kestros::plist::Value& report) {
        const auto* pid = report.get(kestros::scene::kApplicationStateProcessIDKey);
        const auto* state = report.get(kestros::scene::kApplicationStateKey);
        auto a = weak.lock();
        if (!a || !pid || !pid->isNumber() || pid->asInt64() != ::getpid() || !state || !state->isNumber()) return;
        using kestros::scene::ApplicationLifecycleState;
        switch (state->asInt64()) {
            case kestros::scene::kApplicationStateForegroundRunning:
                a->setApplicationState(ApplicationLifecycleState::Active);
                break;
            case kestros::scene::kApplicationStateForegroundRunningObscured:
                a->setApplicationState(ApplicationLifecycleState::Inactive);
                break;
            case kestros::scene::kApplicationStateBackgroundRunning:
            case kestros::scene::kApplicationStateSuspended:
                a->setApplicationState(ApplicationLifecycleState::Background);
                break;
            default:
                break;
        }
    });
}

kestros::scene::ApplicationMainOptions programOptions() {
    kestros::scene::ApplicationMainOptions options;
    options.didLaunch = [](kestros::scene::Application& app) {
        followPublishedState(app);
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
    findBundle();
    return stridelo::SRLStrideloMain(argc, argv, programOptions());
}
