/*
 * Registers a single test reset behind a once flag, so singleton accessors can call it on each use
 * while the clearing steps keep one fixed order.
 */
#include "ModuleReset.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::notify::detail {

void ensureModuleReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            NotificationCenter::defaultCenter().removeAllObservers();
            resetDistributedCenterForTests();
            resetSystemCenterForTests();
            resetTokensForTests();
            resetBrokerForTests();
        });
    });
}

}  // namespace kestros::notify::detail
