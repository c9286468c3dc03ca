/*
 * Implements a mode's log description and its table of attached objects, where storing null is the
 * same as having no entry.
 */
#include "PeltoMaps/Chrome/ChromeModeController.h"

#include <cstdio>

namespace peltomaps {

std::string ChromeModeController::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

// Uses find rather than operator[], so that a lookup adds no empty entry.
std::shared_ptr<void> ChromeModeController::attachedObject(const void* key) const {
    auto it = attachedObjects_.find(key);
    return it == attachedObjects_.end() ? nullptr : it->second;
}

void ChromeModeController::setAttachedObject(const void* key, std::shared_ptr<void> value) {
    if (value)
        attachedObjects_[key] = std::move(value);
    else
        attachedObjects_.erase(key);
}

}  // namespace peltomaps
