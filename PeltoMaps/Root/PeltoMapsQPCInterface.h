#pragma once

// The wrist maps service "com.quillon.peltomaps.qpc.Maps" (served by the paired phone's maps):
// what the app sends it, and the callbacks the app exports on the same connection.
//
//   app -> service  registerStateSnapshotProvider
//                   dismissNavigationSafetyWarningWithCompletionHandler: (reply: nothing)
//                   previewDirectionsFromSource:toDestination:transportType:startTime:endTime:
//                       routeContext:completionHandler: (source and destination: map-item storage
//                       data or null; transport type as the service counts it (1 automobile,
//                       4 transit, 2 walking, 0x0FFFFFFF any); start and end: absolute seconds or
//                       null; the 16-byte route context; reply: error or null, safety-warning type
//                       or null)
//                   startDirectionsToPreviewRouteWithCompletionHandler:,
//                   clearPreviewRouteWithCompletionHandler:, stopDirectionsWithCompletionHandler:
//                       (reply: error or null)
//                   pingWithTimeout:requireMapsRunning:completionHandler: (seconds, bool; reply:
//                       error or null, an error when the phone's maps did not answer in time)
//   service -> app  bookmarksUpdated, pinsUpdated, historyUpdated
//                   _debug_fetchStateSnapshot: (reply: snapshot text, error text ("" for none))

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace peltomaps {

inline constexpr char kPeltoMapsQPCServiceName[] = "com.quillon.peltomaps.qpc.Maps";

// What the service answers to the app.
struct PLMPeltoMapsQPCInterface {
    virtual ~PLMPeltoMapsQPCInterface() = default;
    virtual void registerStateSnapshotProvider() = 0;
    virtual void dismissNavigationSafetyWarningWithCompletionHandler(std::function<void()> completion) = 0;
    // The guidance requests. A service that does not take them answers an error.
    using Data = std::optional<std::vector<uint8_t>>;
    using Reply = std::function<void(std::optional<kestros::Error> error)>;
    using PreviewReply =
        std::function<void(std::optional<kestros::Error> error, std::optional<int64_t> safetyWarningType)>;
    virtual void previewDirectionsFromSource(Data /*source*/, Data /*destination*/, int64_t /*transportType*/,
                                             std::optional<double> /*startTime*/, std::optional<double> /*endTime*/,
                                             Data /*routeContext*/, PreviewReply completion) {
        if (completion) completion(unsupported(), std::nullopt);
    }
    virtual void startDirectionsToPreviewRouteWithCompletionHandler(Reply completion) {
        if (completion) completion(unsupported());
    }
    virtual void clearPreviewRouteWithCompletionHandler(Reply completion) {
        if (completion) completion(unsupported());
    }
    virtual void stopDirectionsWithCompletionHandler(Reply completion) {
        if (completion) completion(unsupported());
    }
    virtual void pingWithTimeout(double /*timeout*/, bool /*requireMapsRunning*/, Reply completion) {
        if (completion) completion(unsupported());
    }

    static kestros::Error unsupported() {
        return kestros::Error("PLMPeltoMapsQPCErrorDomain", 1, "The maps service does not take this request");
    }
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
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::previewDirectionsFromSource>(
            "previewDirectionsFromSource:toDestination:transportType:startTime:endTime:routeContext:completionHandler:"),
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::startDirectionsToPreviewRouteWithCompletionHandler>(
            "startDirectionsToPreviewRouteWithCompletionHandler:"),
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::clearPreviewRouteWithCompletionHandler>(
            "clearPreviewRouteWithCompletionHandler:"),
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::stopDirectionsWithCompletionHandler>(
            "stopDirectionsWithCompletionHandler:"),
        kestros::qpc::method<&PLMPeltoMapsQPCInterface::pingWithTimeout>(
            "pingWithTimeout:requireMapsRunning:completionHandler:"));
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
