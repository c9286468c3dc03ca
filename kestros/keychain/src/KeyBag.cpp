#include "kestros/keychain/KeyBag.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"

namespace kestros::keychain::keybag {

namespace {

struct State {
    std::mutex mutex;
    bool locked = false;
    bool unlockedSinceBoot = true;
};

State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->locked = false;
            created->unlockedSinceBoot = true;
        });
        return created;
    }();
    return *s;
}

// Changes the state under the lock and posts after releasing it, so observers may read it.
void change(bool locked, bool unlockedSinceBoot) {
    State& s = state();
    bool changed;
    {
        std::lock_guard lock(s.mutex);
        changed = s.locked != locked || s.unlockedSinceBoot != unlockedSinceBoot;
        s.locked = locked;
        s.unlockedSinceBoot = unlockedSinceBoot;
    }
    if (changed) notify::notify_post(kLockStatusNotification);
}

}  // namespace

LockState lockState() { return isLocked() ? LockState::Locked : LockState::Unlocked; }

bool isLocked() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.locked;
}

bool unlockedSinceBoot() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.unlockedSinceBoot;
}

void setLocked(bool locked) {
    bool sinceBoot = unlockedSinceBoot();
    change(locked, sinceBoot || !locked);
}

void simulateBoot() { change(true, false); }

}  // namespace kestros::keychain::keybag
