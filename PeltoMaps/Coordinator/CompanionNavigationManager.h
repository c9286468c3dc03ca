#pragma once

// The app's mirror of the guidance that runs on the paired phone: the last route status and route
// details the phone sent, the route composed from them, and the directions preview the app asks
// the wrist maps service for. The preview always answers, on the main queue: with nil when there
// is no destination, with the service's outcome otherwise, and with a location error when it needs
// the wearer's location and may not have it, so a caller that waits for it (a loading indicator)
// is never left waiting; a service that takes the request and never replies is given up on after
// kPreviewTimeout. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/location/LocationManager.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/plist/Value.h"

namespace peltomaps {

class PeltoAppChromeViewController;

struct CompanionRouteStatus {
    bool isNavigating = false;
    bool isPreviewingNavigation = false;
};

struct CompanionRouteDetails {
    // Latitude and longitude alternating; coordinatesCount counts the doubles as the phone says.
    std::vector<double> coordinates;
    uint64_t coordinatesCount = 0;
    bool isSyntheticRoute = false;
    std::optional<kestros::maps::GeoMapItem> origin;
    std::optional<kestros::maps::GeoMapItem> destination;
    bool hasOrigin() const { return origin.has_value(); }
    bool hasDestination() const { return destination.has_value(); }
};

// A route composed from the phone's details (it has no server route behind it).
struct CompanionComposedRoute {
    std::vector<kestros::maps::Coordinate> coordinates;
    std::shared_ptr<const void> geoRoute;
};
using CompanionComposedRoutePtr = std::shared_ptr<const CompanionComposedRoute>;

// The errors of a preview that could not be asked for.
inline constexpr char kCompanionNavigationErrorDomain[] = "CompanionNavigationErrorDomain";
enum CompanionNavigationErrorCode : int64_t {
    kCompanionNavigationErrorServiceUnavailable = 1,  // the wrist maps service did not answer
    kCompanionNavigationErrorPreviewFailed = 2,       // the service answered with an error
};

class CompanionNavigationManager {
public:
    using Completion = std::function<void(const std::optional<kestros::Error>& error)>;
    // What carries a preview request to the service and brings its answer back: error text (empty
    // for none) and a safety-warning type (negative for none), on any queue.
    using PreviewTransport =
        std::function<void(kestros::plist::Value request, std::function<void(std::string error, int64_t warningType)> reply)>;

    static CompanionNavigationManager& sharedInstance();

    const std::optional<CompanionRouteStatus>& routeStatus() const { return routeStatus_; }
    void setRouteStatus(std::optional<CompanionRouteStatus> status) { routeStatus_ = status; }
    const std::optional<CompanionRouteDetails>& routeDetails() const { return routeDetails_; }
    void setRouteDetails(std::optional<CompanionRouteDetails> details) { routeDetails_ = std::move(details); }
    const CompanionComposedRoutePtr& route() const { return route_; }
    void setRoute(CompanionComposedRoutePtr route) { route_ = std::move(route); }

    // Asks for a directions preview (see the top of the file). When the answer names a safety
    // warning, the chrome shows it on the main queue.
    void previewNavigation(const std::optional<kestros::maps::GeoMapItem>& start,
                           const std::optional<kestros::location::Location>& fallbackStartLocation,
                           const std::optional<kestros::maps::GeoMapItem>& destination, int32_t transportType,
                           std::optional<double> startTime, std::optional<double> endTime, bool startingAutomatically,
                           std::weak_ptr<PeltoAppChromeViewController> chrome, Completion completion);
    // Ends the guidance, then calls the block.
    void stopDirectionsWithCompletion(std::function<void()> completion);

    // The request dictionary of a preview (the wire form the service reads).
    static kestros::plist::Value previewRequest(const std::optional<kestros::maps::GeoMapItem>& start,
                                                const std::optional<kestros::location::Location>& fallbackStartLocation,
                                                const kestros::maps::GeoMapItem& destination, int32_t transportType,
                                                std::optional<double> startTime, std::optional<double> endTime,
                                                bool startingAutomatically);

    // Tests and the simulator replace how requests travel; none restores the QPC service.
    void setPreviewTransportForTests(PreviewTransport transport) { transport_ = std::move(transport); }
    // How long a preview waits for the service before it answers that the service did not answer.
    static constexpr std::chrono::seconds kPreviewTimeout{15};
    // The bundle whose location access a preview without a start needs.
    static constexpr const char* kBundleIdentifier = "com.quillon.PeltoMaps";

private:
    CompanionNavigationManager() = default;
    // Sends the request; the function returned (may be empty) gives up on the reply.
    std::function<void()> sendPreview(kestros::plist::Value request, std::function<void(std::string, int64_t)> reply);

    std::optional<CompanionRouteStatus> routeStatus_;
    std::optional<CompanionRouteDetails> routeDetails_;
    CompanionComposedRoutePtr route_;
    PreviewTransport transport_;
    // Asks for location access for a preview from here.
    kestros::location::LocationManagerPtr locationManager_;
};

}  // namespace peltomaps
