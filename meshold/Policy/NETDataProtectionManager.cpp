/*
 * Turns the device's lock state into one number, the protection class, and passes each change of
 * it on to handlers. init subscribes to two lock notifications and takes a first reading;
 * handleLockwellStatusEventFinishedUnlock works out the next class, stores it and then tells the
 * handlers. The path hook compares the stored class with the one a path asks for and writes the
 * verdict into the path. Callbacks hold weak pointers, so they do nothing once the instance is
 * gone.
 */
#include "meshold/Policy/NETDataProtectionManager.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/security/PasscodeStore.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;

struct NETDataProtectionManager::Private {};

namespace {

struct Shared {
    std::mutex m;
    std::shared_ptr<NETDataProtectionManager> instance;
};

Shared& shared() {
    static auto* s = [] {
        auto* made = new Shared;
        registerSingletonReset([made] {
            // Declared before the lock so that it is destroyed after it: if this was the last
            // reference, the manager's destructor runs with the mutex free. The moved-from pointer
            // is null, so the next request for the shared instance builds a new one.
            std::shared_ptr<NETDataProtectionManager> gone;
            std::lock_guard l(made->m);
            gone = std::move(made->instance);
        });
        return made;
    }();
    return *s;
}

}  // namespace

std::shared_ptr<NETDataProtectionManager> NETDataProtectionManager::sharedNETDataProtectionManager() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (!s.instance) {
        s.instance = std::make_shared<NETDataProtectionManager>(Private{});
        // init runs with the mutex held, and std::mutex is not recursive, so nothing init calls
        // directly may ask for the shared instance. It is a separate step because weak_from_this
        // gives an empty pointer inside the constructor.
        s.instance->init();
    }
    return s.instance;
}

NETDataProtectionManager::NETDataProtectionManager(Private) {}

void NETDataProtectionManager::init() {
    std::weak_ptr<NETDataProtectionManager> weak = weak_from_this();
    // Neither registration's result is looked at: without one the class follows the other only.
    int token = notify::NOTIFY_TOKEN_INVALID;
    notify::notify_register_dispatch(security::keybag::kLockwellLockStatusNotification, &token,
                                     dispatch::Queue::main(), [weak](int) {
                                         if (auto self = weak.lock()) self->handleLockwellStatusEventFinishedUnlock(false);
                                     });
    token = notify::NOTIFY_TOKEN_INVALID;
    notify::notify_register_dispatch(security::keybag::kLDSFinishedUnlockingFromLockScreenToAppNotification, &token,
                                     dispatch::Queue::main(), [weak](int) {
                                         if (auto self = weak.lock()) self->handleLockwellStatusEventFinishedUnlock(true);
                                     });
    // The class starts at 4: an unlocked device moves to 1 here, a locked one stays at 4 until its
    // first finished unlock.
    handleLockwellStatusEventFinishedUnlock(true);
    net::nw_path_register_helper_protection_class_block([weak](const net::nw_path_t& path) {
        if (auto self = weak.lock()) self->setPathProtectionClassSatisfied(path);
    });
}

void NETDataProtectionManager::registerChangeHandler(const std::shared_ptr<NETDataProtectionManagerDelegate>& handler) {
    changeHandlers_.push_back(handler);
}

void NETDataProtectionManager::registerChangeHandlerIfNeededByParameters(
    const std::shared_ptr<NETDataProtectionManagerDelegate>& handler, const net::nw_parameters_t& parameters) {
    if (parameters && net::nw_parameters_get_data_protection_class(parameters) != 0) registerChangeHandler(handler);
}

void NETDataProtectionManager::unregisterChangeHandler(
    const std::shared_ptr<NETDataProtectionManagerDelegate>& handler) {
    // Removes every copy, so a handler registered twice is gone after one call.
    std::erase(changeHandlers_, handler);
}

bool NETDataProtectionManager::dataProtectionClassAvailable(int32_t c) const {
    // A lower number is stricter: with the current class at 3, a request for 3 or 4 passes and one
    // for 1 fails.
    return c == 0 || protectionClass() <= c;
}

void NETDataProtectionManager::setPathProtectionClassSatisfied(const net::nw_path_t& path) {
    if (!path) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null path",
                             "NETDataProtectionManager::setPathProtectionClassSatisfied");
        return;
    }
    auto parameters = net::nw_path_get_parameters(path);
    if (!parameters) {
        trelvo_log(TRELVO_LOG_ERR, "%s path has NULL parameters",
                   "NETDataProtectionManager::setPathProtectionClassSatisfied");
        return;
    }
    // A path that asks for no class (0) reads no protected data, so it never waits for an unlock.
    net::nw_path_set_protection_class_satisfied(
        path, dataProtectionClassAvailable(net::nw_parameters_get_data_protection_class(parameters)));
}

void NETDataProtectionManager::handleLockwellStatusEventFinishedUnlock(bool finishedUnlock) {
    const int32_t current = protectionClass();
    // A plain lock-status change matters only to notice locking; unlocking is recognised by the
    // finished-unlock notice (and at start).
    if (!finishedUnlock && current != 1) return;
    int32_t next = 0;
    // A device without a passcode (locking disabled) never locks: its data is always readable.
    const int state = security::keybag::deviceLockState();
    if (state == security::keybag::kDeviceLockStateUnlocked || state == security::keybag::kDeviceLockStateDisabled)
        next = 1;
    else next = current < 4 ? 3 : 4;
    if (next == current) return;
    if (trelvo_log_debug_enabled())
        trelvo_log(TRELVO_LOG_DEBUG, "%s NETDataProtectionManager: protection class changed from %s to %s",
                   "NETDataProtectionManager::handleLockwellStatusEventFinishedUnlock",
                   protectionClassName(current).c_str(), protectionClassName(next).c_str());
    // Stored before the handlers run, since they may read the class. Relaxed order is enough
    // because no other data is published with it.
    protectionClass_.store(next, std::memory_order_relaxed);
    // The copy lets a handler unregister itself during the loop and keeps each handler alive until
    // it has been told.
    const auto snapshot = changeHandlers_;
    for (const auto& handler : snapshot)
        if (handler) handler->handleDataProtectionChange();
}

std::string NETDataProtectionManager::protectionClassName(int32_t c) { return std::to_string(c); }

std::string NETDataProtectionManager::privateDescription() const {
    return "-- Data Protection Class: " + protectionClassName(protectionClass()) + " --";
}
