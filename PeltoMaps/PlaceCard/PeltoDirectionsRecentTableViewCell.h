#pragma once

// The search screen's row of a recent directions request: the destination's name, "From ..." with
// the start's name (no detail when the route started at the wearer's location) and an image of the
// transport type.

#include <memory>
#include <optional>
#include <string>

#include "PeltoMaps/Lists/PeltoTruncatingSearchCell.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapItem.h"

namespace peltomaps {

class PeltoDirectionsRecentTableViewCell : public PeltoTruncatingSearchCell {
public:
    static std::shared_ptr<PeltoDirectionsRecentTableViewCell> create(const std::string& reuseIdentifier);

    const std::optional<kestros::maps::StoredRouteRequest>& routeRequest() const { return routeRequest_; }
    void setRouteRequest(kestros::maps::StoredRouteRequest request);

    // The image's name for a transport type and the device's size ("transit-compact", ...).
    static std::string imageNameForTransportType(int32_t transportType);

    std::string className() const override { return "PeltoDirectionsRecentTableViewCell"; }
    explicit PeltoDirectionsRecentTableViewCell(std::string reuseIdentifier)
        : PeltoTruncatingSearchCell(std::move(reuseIdentifier)) {}

private:
    std::optional<kestros::maps::StoredRouteRequest> routeRequest_;
};

}  // namespace peltomaps
