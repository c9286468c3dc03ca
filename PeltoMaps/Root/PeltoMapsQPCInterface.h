#pragma once

// The wrist maps service "com.quillon.peltomaps.qpc.Maps" (served by the paired phone's maps):
// what the app sends it, and the callbacks the app exports on the same connection.
//
//   app -> service  registerStateSnapshotProvider
//                   dismissNavigationSafetyWarningWithCompletionHandler: (reply: nothing)
//                   previewNavigationWithRequest:reply: (request dictionary, see below;
//                       reply: error text ("" for none), safety-warning type (-1 for none))
//   service -> app  bookmarksUpdated, pinsUpdated, historyUpdated
//                   _debug_fetchStateSnapshot: (reply: snapshot text, error text ("" for none))
//
// A preview request is a dictionary: "destination" (data: the place's map-item storage bytes),
// optional "start" (the same), optional "fallbackLatitude" / "fallbackLongitude" (reals),
// "transportType" (integer), optional "startTime" / "endTime" (reals, absolute seconds),
// "startingAutomatically" (bool).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace peltomaps {

inline constexpr char kPeltoMapsQPCServiceName[] = "com.quillon.peltomaps.qpc.Maps";

// What the service answers to the app.
struct PLMPeltoMapsQPCInterface {
    virtual ~PLMPeltoMapsQPCInterface() = default;
    virtual void registerStateSnapshotProvider() = 0;
    virtual void dismissNavigationSafetyWarningWithCompletionHandler(std::function<void()> completion) = 0;
    virtual void previewNavigationWithRequest(kestros::plist::Value request,
                                              std::function<void(std::string error, int64_t safetyWarningType)> reply) = 0;
};

// What the app answers to the service.
struct PLMGadrelQPC {
    virtual ~PLMGadrelQPC() = default;
    virtual void bookmarksUpdated() = 0;
    virtual void pinsUpdated() = 0;
    virtual void historyUpdated() = 0;
    virtual void debugFetchStateSnapshot(std::function<void(std::string snapshot, std::string error)> reply) = 0;
};

inline std::shared_ptr<const kestros::qpc::Interface<PLMPeltoMapsQPCInterface>> PLMPeltoMapsQPCInterfaceDescription() {
    static const auto i = kestros::qpc::makeInterface<PLMPeltoMapsQPCInterface>(
        "PLMPeltoMapsQPCInterface",
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::registerStateSnapshotProvider>("registerStateSnapshotProvider"),
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::dismissNavigationSafetyWarningWithCompletionHandler>(
            "dismissNavigationSafetyWarningWithCompletionHandler:"),
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::previewNavigationWithRequest>(
            "previewNavigationWithRequest:reply:", {{"NSDictionary", "NSString", "NSNumber", "NSData"}}));
    return i;
}

inline std::shared_ptr<const kestros::qpc::Interface<PLMGadrelQPC>> PLMGadrelQPCDescription() {
    static const auto i = kestros::qpc::makeInterface<PLMGadrelQPC>(
        "PLMGadrelQPC", kestros::qpc::method<&PLMGadrelQPC::bookmarksUpdated>("bookmarksUpdated"),
        kestros::qpc::method<&PLMGadrelQPC::pinsUpdated>("pinsUpdated"),
        kestros::qpc::method<&PLMGadrelQPC::historyUpdated>("historyUpdated"),
        kestros::qpc::method<&PLMGadrelQPC::debugFetchStateSnapshot>("_debug_fetchStateSnapshot:"));
    return i;
}

}  // namespace peltomaps
