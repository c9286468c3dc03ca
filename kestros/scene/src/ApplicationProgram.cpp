#include "kestros/scene/ApplicationProgram.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace kestros::scene {

void useBundleAroundExecutable() {
    const char* bundle = std::getenv("KESTROS_BUNDLE_PATH");
    if (bundle && *bundle) return;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.parent_path().extension() == ".app") ::setenv("KESTROS_BUNDLE_PATH", exe.parent_path().c_str(), 1);
}

void followPublishedApplicationState(Application& app) {
    static std::shared_ptr<ApplicationStateMonitor> monitor;
    monitor = ApplicationStateMonitor::create(dispatch::Queue::main());
    std::weak_ptr<Application> weak = app.weak_from_this();
    monitor->setHandler([weak](const plist::Value& report) {
        const auto* pid = report.get(kApplicationStateProcessIDKey);
        const auto* state = report.get(kApplicationStateKey);
        auto a = weak.lock();
        if (!a || !pid || !pid->isNumber() || pid->asInt64() != ::getpid() || !state || !state->isNumber()) return;
        switch (state->asInt64()) {
            case kApplicationStateForegroundRunning:
                a->setApplicationState(ApplicationLifecycleState::Active);
                break;
            case kApplicationStateForegroundRunningObscured:
                a->setApplicationState(ApplicationLifecycleState::Inactive);
                break;
            case kApplicationStateBackgroundRunning:
            case kApplicationStateSuspended:
                a->setApplicationState(ApplicationLifecycleState::Background);
                break;
            default:
                break;
        }
    });
}

}  // namespace kestros::scene
