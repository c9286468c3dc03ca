#include "kestros/scene/ApplicationSuspension.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/scene/Application.h"

namespace kestros::scene {
namespace {

std::mutex& handlerMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& handlerSlot() {
    static auto* h = new std::function<void()>;
    return *h;
}

}  // namespace

void suspendApplication(Application& app) {
    KESTROS_LOG(log::kInfo, "{}: suspending", app.bundleIdentifier());
    std::weak_ptr<Application> weak = app.weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto a = weak.lock()) a->setApplicationState(ApplicationLifecycleState::Background);
    });
}

void terminateApplicationWithSuccess(Application& app) {
    KESTROS_LOG(log::kInfo, "{}: terminating", app.bundleIdentifier());
    std::function<void()> handler;
    {
        std::lock_guard l(handlerMutex());
        handler = handlerSlot();
    }
    if (handler) {
        handler();
        return;
    }
    // applicationMain takes the stop signal on the main queue and ends its run there.
    ::kill(::getpid(), SIGTERM);
}

void setApplicationTerminationHandlerForTesting(std::function<void()> handler) {
    std::lock_guard l(handlerMutex());
    handlerSlot() = std::move(handler);
}

}  // namespace kestros::scene
