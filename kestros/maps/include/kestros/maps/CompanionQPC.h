#pragma once

// The paired phone's geo relay, "com.quillon.peltomaps.qpc.Terravant": it pushes the phone's
// guidance (route details, route status, the route context of the preview that made it) to a
// wrist app that connects, and answers the app's requests for updates.
//
//   app -> relay   GEOCompanionQPCInterface
//                    setWantsAllNavigationStatusUpdates:forRoute: (bool, route id data or null)
//                    refreshNavigationStatusForRoute:reply: (route id data or null; reply: nothing,
//                        sent once every update the refresh gave has been sent)
//   relay -> app   GEOGadrelQPCInterface (the app's exported object on the same connection)
//                    updateNavigationRouteDetails:routeStatus:routeContext: (three data or null:
//                        encoded details, encoded status, 16-byte route context)
//                    updateNavigationRouteStatus: (encoded status, data or null)
//                    didChangeActiveTileGroup: (data or null), didChangePairedDeviceReachability:
//                        (bool)
//
// Details and status travel in their own encoding (GeoCompanionRouteDetails::data(),
// GeoCompanionRouteStatus::data()); the receiver decodes them and drops what does not decode.
// Absent values travel as null (see kestros/qpc/OptionalCodecs.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::maps {

inline constexpr char kGeoCompanionQPCServiceName[] = "com.quillon.peltomaps.qpc.Terravant";

using CompanionData = std::optional<qpc::Bytes>;

// What the relay answers to the app.
struct GEOCompanionQPCInterface {
    virtual ~GEOCompanionQPCInterface() = default;
    virtual void setWantsAllNavigationStatusUpdates(bool wants, CompanionData routeID) = 0;
    virtual void refreshNavigationStatusForRoute(CompanionData routeID, std::function<void()> reply) = 0;
};

// What the app answers to the relay.
struct GEOGadrelQPCInterface {
    virtual ~GEOGadrelQPCInterface() = default;
    virtual void updateNavigationRouteDetails(CompanionData details, CompanionData status, CompanionData routeContext) = 0;
    virtual void updateNavigationRouteStatus(CompanionData status) = 0;
    virtual void didChangeActiveTileGroup(CompanionData tileGroup) = 0;
    virtual void didChangePairedDeviceReachability(bool reachable) = 0;
};

std::shared_ptr<const qpc::Interface<GEOCompanionQPCInterface>> GEOCompanionQPCInterfaceDescription();
std::shared_ptr<const qpc::Interface<GEOGadrelQPCInterface>> GEOGadrelQPCInterfaceDescription();

}  // namespace kestros::maps
