/*
 * Keeps one process-wide timer service, made under a lock by the first call to instance(). A
 * singleton reset empties the slot, and the next call makes a new service.
 */
#include "Telvane/Source/Utilities/FNKTimerService.h"

#include <mutex>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/base/Singleton.h"

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<FNKTimerService> service;
    bool resetRegistered = false;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

FNKTimerService::FNKTimerService() : fku::DispatchTimerService(getLogServer()) {}

std::shared_ptr<FNKTimerService> FNKTimerService::instance() {
    Slot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.service) {
        s.service = fku::make_shared_ptr<FNKTimerService>();
        s.service->execute_async([service = s.service] { service->init_sync(); });
        if (!s.resetRegistered) {
            s.resetRegistered = true;
            kestros::registerSingletonReset([] {
                // Declared before the lock, so the slot's reference is let go only after the mutex
                // is released.
                std::shared_ptr<FNKTimerService> old;
                std::lock_guard<std::mutex> l(slot().mutex);
                old.swap(slot().service);
            });
        }
    }
    return s.service;
}
