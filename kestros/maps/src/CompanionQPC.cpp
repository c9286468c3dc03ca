/*
 * Describes two QPC interfaces by pairing their member functions with the message names used for
 * them. Each description is built on the first call and shared by later callers.
 */
#include "kestros/maps/CompanionQPC.h"

namespace kestros::maps {

std::shared_ptr<const qpc::Interface<GEOCompanionQPCInterface>> GEOCompanionQPCInterfaceDescription() {
    // The language runs this initialiser once, even when several threads make the first call
    // together.
    static const auto i = qpc::makeInterface<GEOCompanionQPCInterface>(
        "GEOCompanionQPCInterface",
        qpc::method<&GEOCompanionQPCInterface::setWantsAllNavigationStatusUpdates>(
            "setWantsAllNavigationStatusUpdates:forRoute:"),
        qpc::method<&GEOCompanionQPCInterface::refreshNavigationStatusForRoute>("refreshNavigationStatusForRoute:reply:"));
    return i;
}

std::shared_ptr<const qpc::Interface<GEOGadrelQPCInterface>> GEOGadrelQPCInterfaceDescription() {
    // The names are plain strings, so renaming a C++ method leaves its string as it was; both ends
    // must agree on the string.
    static const auto i = qpc::makeInterface<GEOGadrelQPCInterface>(
        "GEOGadrelQPCInterface",
        qpc::method<&GEOGadrelQPCInterface::updateNavigationRouteDetails>(
            "updateNavigationRouteDetails:routeStatus:routeContext:"),
        qpc::method<&GEOGadrelQPCInterface::updateNavigationRouteStatus>("updateNavigationRouteStatus:"),
        qpc::method<&GEOGadrelQPCInterface::didChangeActiveTileGroup>("didChangeActiveTileGroup:"),
        qpc::method<&GEOGadrelQPCInterface::didChangePairedDeviceReachability>("didChangePairedDeviceReachability:"));
    return i;
}

}  // namespace kestros::maps
