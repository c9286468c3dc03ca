/*
 * Holds the process-wide state provider under a mutex: starting again replaces it, and the getter
 * returns null until one is set.
 */
#include "kestros/usernotif/UserNotificationServer.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::usernotif {
namespace {
std::mutex gMutex;
std::shared_ptr<UserNotificationServerSystemStateProvider> gProvider;
}  // namespace

void startUserNotificationServer(std::shared_ptr<UserNotificationServerSystemStateProvider> provider) {
    static std::once_flag once;
    // Start may run repeatedly, but the reset callback is registered once.
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gProvider.reset();
        });
    });
    std::lock_guard lock(gMutex);
    gProvider = std::move(provider);
}

std::shared_ptr<UserNotificationServerSystemStateProvider> userNotificationServerSystemStateProvider() {
    std::lock_guard lock(gMutex);
    return gProvider;
}

}  // namespace kestros::usernotif
