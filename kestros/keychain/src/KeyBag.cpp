#include "kestros/keychain/KeyBag.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"

namespace kestros::keychain::keybag {

namespace {

// The simulated state of this process, once a hook set one.
struct State {
    std::mutex mutex;
    bool simulated = false;
    bool locked = false;
    bool unlockedSinceBoot = true;
};

State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->simulated = false;
            created->locked = false;
            created->unlockedSinceBoot = true;
        });
        return created;
    }();
    return *s;
}

// Sets the simulated state and posts after releasing the lock, so observers may read it; posts only
// when the state this process reads changes.
void change(bool locked, bool unlockedSinceBoot);

}  // namespace

LockState lockState() { return isLocked() ? LockState::Locked : LockState::Unlocked; }

bool isLocked() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.simulated) return s.locked;
    }
    int device = security::keybag::deviceLockState();
    return device == security::keybag::kDeviceLockStateLocked || device == security::keybag::kDeviceLockStateLocking;
}

bool unlockedSinceBoot() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.simulated) return s.unlockedSinceBoot;
    }
    return security::keybag::unlockedSinceBoot();
}

namespace {

void change(bool locked, bool unlockedSinceBoot) {
    bool changed = isLocked() != locked || keybag::unlockedSinceBoot() != unlockedSinceBoot;
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.simulated = true;
        s.locked = locked;
        s.unlockedSinceBoot = unlockedSinceBoot;
    }
    if (changed) notify::notify_post(kLockStatusNotification);
}

}  // namespace

void setLocked(bool locked) {
    bool sinceBoot = unlockedSinceBoot();
    change(locked, sinceBoot || !locked);
}

void simulateBoot() { change(true, false); }

}  // namespace kestros::keychain::keybag
