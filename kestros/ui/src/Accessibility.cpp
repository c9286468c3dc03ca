/*
 * Keeps a mutex-guarded log of posted accessibility notification names and gathers accessible
 * elements from the visible windows.
 */
#include "kestros/ui/Accessibility.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {
struct State {
    std::mutex m;
    std::vector<std::string> posted;
};
State& state() {
    static State* s = [] {
        auto* created = new State;
        // A reset empties the log in place, so the reference state() returns stays valid.
        registerSingletonReset([created] {
            std::lock_guard lock(created->m);
            created->posted.clear();
        });
        return created;
    }();
    return *s;
}
}  // namespace

void postAccessibilityNotification(const std::string& name) {
    std::lock_guard lock(state().m);
    state().posted.push_back(name);
}

std::vector<std::string> postedAccessibilityNotifications() {
    std::lock_guard lock(state().m);
    // Copied while the lock is held, so later posts don't alter the caller's list.
    return state().posted;
}

std::vector<std::shared_ptr<View>> accessibleElementsOnScreen() {
    std::vector<std::shared_ptr<View>> out;
    auto windows = Window::visibleWindows();
    // The windows come bottom to top; walking backwards puts the topmost window's elements first.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto elements = (*it)->accessibleElements();
        out.insert(out.end(), elements.begin(), elements.end());
    }
    return out;
}

}  // namespace kestros::ui
