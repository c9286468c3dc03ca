#pragma once

// Test support for screens that read the navigation manager: makes it mirror guidance as if the
// phone had sent it, through the manager's own update path. The caller drains the queues.

#include <cstdint>
#include <optional>

#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "kestros/maps/CompanionRoute.h"

namespace peltomaps::navtest {

// Guidance with the route status's feedback type (1 guidance, 8 preview, ...), or none at all.
// Each route gets an identifier of its own unless the details name one: a route cleared on the
// wrist stays suppressed for a while.
inline void mirror(CompanionNavigationManager& manager, std::optional<int32_t> feedback,
                   kestros::maps::GeoCompanionRouteDetails details = {}) {
    static uint8_t next = 0;
    if (!feedback) {
        manager.updateNavigationRouteDetails(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    if (details.routeID().empty()) details.setRouteID({0x7E, ++next});
    auto status = kestros::maps::GeoCompanionRouteStatus::initWithRouteID(details.routeID());
    status.setFeedbackType(*feedback);
    manager.updateNavigationRouteDetails(details.data(), status.data(), std::nullopt);
}

}  // namespace peltomaps::navtest
