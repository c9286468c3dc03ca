/*
 * Decides whether a key goes to the system application or the focused one, using two descriptor
 * lists held in one process-wide state. Adding and removing edit one of the lists, and
 * targetForKeyboardEvent looks in the system list before the focused one. Each operation on the
 * lists holds the state's mutex from start to end, so a lookup sees an edit entirely or not at
 * all.
 */
#include "kestros/device/HIDEventRouter.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {

std::vector<HIDKeyboardDescriptor> focusedDefaults() {
    return {{12, 0x95}, {1, 0x83}, {12, 0xCD}, {12, 0xE2}, {12, 0xE9}, {12, 0xEA}};
}

struct Routers {
    mutable std::mutex m;
    std::vector<HIDKeyboardDescriptor> system;
    std::vector<HIDKeyboardDescriptor> focused = focusedDefaults();

    // Returns a reference into the guarded state, so the caller must hold m for as long as it uses
    // the list.
    std::vector<HIDKeyboardDescriptor>& of(HIDEventRouterTarget t) {
        return t == HIDEventRouterTarget::SystemApplication ? system : focused;
    }
};

Routers& routers() {
    // Allocated and not deleted, so it outlives other statics at exit; a reset refills this same
    // object, and references to it stay valid.
    static auto* r = [] {
        auto* made = new Routers;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->system.clear();
            made->focused = focusedDefaults();
        });
        return made;
    }();
    return *r;
}

bool holds(const std::vector<HIDKeyboardDescriptor>& list, const HIDKeyboardDescriptor& d) {
    return std::find(list.begin(), list.end(), d) != list.end();
}

}  // namespace

HIDEventRouterManager& HIDEventRouterManager::shared() {
    static HIDEventRouterManager manager;
    return manager;
}

void HIDEventRouterManager::addKeyboardDescriptors(HIDEventRouterTarget router,
                                                   const std::vector<HIDKeyboardDescriptor>& descriptors) {
    auto& r = routers();
    std::lock_guard l(r.m);
    auto& list = r.of(router);
    // The check runs against the growing list, so a descriptor repeated within one call is also
    // added once.
    for (auto& d : descriptors)
        if (!holds(list, d)) list.push_back(d);
}

void HIDEventRouterManager::removeKeyboardDescriptors(HIDEventRouterTarget router,
                                                      const std::vector<HIDKeyboardDescriptor>& descriptors) {
    auto& r = routers();
    std::lock_guard l(r.m);
    auto& list = r.of(router);
    for (auto& d : descriptors) std::erase(list, d);
}

std::vector<HIDKeyboardDescriptor> HIDEventRouterManager::keyboardDescriptors(HIDEventRouterTarget router) const {
    auto& r = routers();
    std::lock_guard l(r.m);
    return r.of(router);
}

HIDEventRouterTarget HIDEventRouterManager::targetForKeyboardEvent(int64_t usagePage, int64_t usage,
                                                                   bool applicationFocused) const {
    auto& r = routers();
    std::lock_guard l(r.m);
    const HIDKeyboardDescriptor d{usagePage, usage};
    // The system list wins even when an application has focus. With the default lists, {12, 0xE9}
    // goes to the focused application; once it is added to the system list too, it goes to the
    // system.
    if (holds(r.system, d)) return HIDEventRouterTarget::SystemApplication;
    if (applicationFocused && holds(r.focused, d)) return HIDEventRouterTarget::FocusedApplication;
    return HIDEventRouterTarget::SystemApplication;
}

}  // namespace kestros::device
