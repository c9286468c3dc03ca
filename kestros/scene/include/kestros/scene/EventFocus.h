#pragma once

// The display and event server's focus manager: per display, whether the system application
// decides which process has event focus. Kept in process; the shell tells it at start-up.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "kestros/base/Singleton.h"

namespace kestros::scene {

inline constexpr uint32_t kMainDisplayID = 1;

class EventFocusManager {
public:
    static EventFocusManager& sharedInstance() {
        static EventFocusManager* m = [] {
            auto* created = new EventFocusManager;
            registerSingletonReset([created] {
                std::lock_guard l(created->m_);
                created->controls_.clear();
            });
            return created;
        }();
        return *m;
    }
    void setSystemAppControlsFocusOnDisplay(bool controls, uint32_t displayID) {
        std::lock_guard l(m_);
        controls_[displayID] = controls;
    }
    // None until the system application has said.
    std::optional<bool> systemAppControlsFocusOnDisplay(uint32_t displayID) const {
        std::lock_guard l(m_);
        auto it = controls_.find(displayID);
        return it == controls_.end() ? std::nullopt : std::optional<bool>(it->second);
    }

private:
    mutable std::mutex m_;
    std::map<uint32_t, bool> controls_;
};

}  // namespace kestros::scene
