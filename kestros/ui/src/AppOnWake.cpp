/*
 * Hands out numbered identifiers and keeps each in a list until it is ended; ending one that is
 * unknown or has already ended returns false and changes nothing.
 */
#include "kestros/ui/AppOnWake.h"

#include <algorithm>

namespace kestros::ui {

VUKAppOnWake& VUKAppOnWake::shared() {
    static VUKAppOnWake w;
    return w;
}

std::string VUKAppOnWake::registerAppOnWake() {
    std::string id = "appOnWake-" + std::to_string(next_++);
    open_.push_back(id);
    return id;
}

bool VUKAppOnWake::endAppOnWake(const std::string& identifier) {
    auto it = std::find(open_.begin(), open_.end(), identifier);
    if (it == open_.end()) return false;
    open_.erase(it);
    return true;
}

void VUKAppOnWake::resetForTesting() {
    open_.clear();
    next_ = 1;
}

}  // namespace kestros::ui
