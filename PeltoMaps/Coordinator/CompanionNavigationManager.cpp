/*
 * Asks the wrist maps service for a directions preview and drops the mirrored route when guidance
 * stops. previewNavigation first settles the cases that need no request, then has previewRequest
 * build the dictionary and sendPreview carry it over the replacement transport or a connection of
 * its own. The reply and a timer share one small record that lets the first of them answer. No
 * member is guarded by a lock, so replies hop to the main queue before they touch shared state.
 */
#include "PeltoMaps/Coordinator/CompanionNavigationManager.h"

#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "kestros/base/SharedInstance.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace peltomaps {

using namespace kestros;

// The constructor is private, so the instance is built by a lambda written inside this member
// function, which has access to it.
CompanionNavigationManager& CompanionNavigationManager::sharedInstance() {
    return SharedInstance<CompanionNavigationManager>::get([] { return new CompanionNavigationManager(); });
}

// Optional values that are absent get no key, so a reader has to test for the key and not for a
// default. Destination, transport type and the automatic flag are written on every call.
plist::Value CompanionNavigationManager::previewRequest(const std::optional<maps::GeoMapItem>& start,
                                                        const std::optional<location::Location>& fallback,
                                                        const maps::GeoMapItem& destination, int32_t transportType,
                                                        std::optional<double> startTime, std::optional<double> endTime,
                                                        bool startingAutomatically) {
    std::vector<plist::Entry> entries;
    // Map items travel as their serialized bytes, while the fallback location below is reduced to
    // two plain numbers.
    entries.push_back({"destination", plist::Value::data(maps::MapItemStorage(destination).data())});
    if (start) entries.push_back({"start", plist::Value::data(maps::MapItemStorage(*start).data())});
    // The fallback is written even when a start is given; no choice between the two is made here.
    if (fallback) {
        entries.push_back({"fallbackLatitude", plist::Value(fallback->coordinate.latitude)});
        entries.push_back({"fallbackLongitude", plist::Value(fallback->coordinate.longitude)});
    }
    entries.push_back({"transportType", plist::Value::integer(int64_t(transportType))});
    if (startTime) entries.push_back({"startTime", plist::Value(*startTime)});
    if (endTime) entries.push_back({"endTime", plist::Value(*endTime)});
    entries.push_back({"startingAutomatically", plist::Value(startingAutomatically)});
    return plist::Value::dictionary(std::move(entries));
}

void CompanionNavigationManager::previewNavigation(const std::optional<maps::GeoMapItem>& start,
                                                   const std::optional<location::Location>& fallbackStartLocation,
                                                   const std::optional<maps::GeoMapItem>& destination,
                                                   int32_t transportType, std::optional<double> startTime,
                                                   std::optional<double> endTime, bool startingAutomatically,
                                                   std::weak_ptr<PeltoAppChromeViewController> chrome,
                                                   Completion completion) {
    // Queues the completion instead of calling it, so it does not run inside previewNavigation,
    // even for cases settled at once. An empty completion is accepted and turns this into a no-op.
    auto answer = [completion](std::optional<Error> error) {
        if (!completion) return;
        dispatch::Queue::main()->async([completion, error] { completion(error); });
    };
    // A missing destination ends without an error and without a request, so a caller cannot tell
    // it from success by the error alone.
    if (!destination) {
        answer(std::nullopt);
        return;
    }
    // Either a start or a fallback location is enough to go on; access is checked when both are
    // missing.
    if (!start && !fallbackStartLocation) {
        auto status = location::LocationManager::authorizationStatus(kBundleIdentifier);
        bool authorized = status == location::AuthorizationStatus::AuthorizedAlways ||
                          status == location::AuthorizationStatus::AuthorizedWhenInUse;
        // Location services switched off lead here as well, even if this app itself is authorized.
        if (!location::LocationManager::locationServicesEnabled() || !authorized) {
            // The wearer is asked for access (when not asked before); the caller hears that this
            // preview cannot run, so that nothing waits for it.
            log::message(log::kInfo, "Directions preview needs location access");
            // Kept in a member so that it outlives this call while the wearer is being asked, and
            // so that later previews reuse it.
            if (!locationManager_) locationManager_ = location::LocationManager::create(kBundleIdentifier);
            locationManager_->requestWhenInUseAuthorization();
            Error denied(location::kLocationErrorDomain, location::kLocationErrorDenied,
                         "Location access is needed for directions from here");
            denied.set(location::kLocationRecoverySuggestionKey, std::string(location::kLocationDeniedRecoverySuggestion));
            answer(denied);
            return;
        }
    }
    auto request = previewRequest(start, fallbackStartLocation, *destination, transportType, startTime, endTime,
                                  startingAutomatically);
    // The reply or the time-out, whichever comes first, answers; the other is ignored. Both arrive
    // on the main queue, so the flag needs no lock.
    struct Pending {
        bool answered = false;
        std::function<void()> cancel;
    };
    // Shared because the reply and the timer both outlive this call, and each must see whether the
    // other has answered.
    auto pending = std::make_shared<Pending>();
    // Even a transport that replies before sendPreview returns cannot get ahead of this
    // assignment: the reply's work is queued on the main queue, where this function is still
    // running.
    pending->cancel = sendPreview(std::move(request), [answer, chrome, pending](std::string error, int64_t warningType) {
        dispatch::Queue::main()->async([answer, chrome, pending, error = std::move(error), warningType] {
            if (pending->answered) return;
            pending->answered = true;
            pending->cancel = nullptr;
            // A negative type means no warning. The upper bound protects the cast: 4294967296
            // would otherwise wrap to 0 and show a different warning. The warning is shown whether
            // or not there is also an error text.
            if (warningType >= 0 && warningType <= int64_t(UINT32_MAX)) {
                if (auto c = chrome.lock()) c->showNavSafetyWarningForType(uint32_t(warningType));
            }
            if (error.empty()) answer(std::nullopt);
            else answer(Error(kCompanionNavigationErrorDomain, kCompanionNavigationErrorPreviewFailed, error));
        });
    });
    // The timer is not cancelled when a reply arrives. It still fires after kPreviewTimeout, finds
    // the flag set and does nothing.
    dispatch::Queue::main()->after(kPreviewTimeout, [answer, pending] {
        if (pending->answered) return;
        // Set before the cancel below, because ending the connection may itself produce a late
        // reply, which must find the preview already answered.
        pending->answered = true;
        log::message(log::kNotice, "Directions preview got no answer in time");
        // Moved to a local first, so the shared record no longer holds the function while it runs.
        // It is empty when a replacement transport carried the request.
        if (auto cancel = std::move(pending->cancel)) cancel();
        pending->cancel = nullptr;
        answer(Error(kCompanionNavigationErrorDomain, kCompanionNavigationErrorServiceUnavailable,
                     "The wrist maps service did not answer in time"));
    });
}

std::function<void()> CompanionNavigationManager::sendPreview(plist::Value request,
                                                              std::function<void(std::string, int64_t)> reply) {
    // A replacement transport offers no way to give up, so null is returned; the timer in
    // previewNavigation still answers if it stays silent.
    if (transport_) {
        transport_(std::move(request), std::move(reply));
        return nullptr;
    }
    // One connection per preview; it ends with the answer or with its failure.
    auto connection = qpc::ObjectConnection::toService(kPeltoMapsQPCServiceName);
    connection->setRemoteObjectInterface(PLMPeltoMapsQPCInterfaceDescription());
    // The error handler and the reply block each get a copy of finish. Sharing the function behind
    // a pointer lets the first call use it up for both.
    auto once = std::make_shared<std::function<void(std::string, int64_t)>>(std::move(reply));
    // Holding the connection here keeps it alive after sendPreview returns, for as long as an
    // answer is awaited.
    auto finish = [once, connection](std::string error, int64_t warning) {
        if (!*once) return;
        // A moved-from std::function has an unspecified state, so it is also set to null
        // explicitly; the check above relies on that to ignore a second call.
        auto r = std::move(*once);
        *once = nullptr;
        r(std::move(error), warning);
        connection->invalidate();
    };
    connection->resume();
    // The fixed prefix keeps the text from being empty, since an empty text means success to
    // previewNavigation. The -1 stands for no warning.
    connection->remoteObjectProxyWithErrorHandler<PLMPeltoMapsQPCInterface>([finish](const Error& e) {
                  finish("The wrist maps service did not answer: " + e.localizedDescription(), -1);
              })
        .call<&PLMPeltoMapsQPCInterface::previewNavigationWithRequest>(
            std::move(request), std::function<void(std::string, int64_t)>(finish));
    // Giving up ends the connection, which drops the reply it holds (a late answer is ignored by
    // the caller).
    std::weak_ptr<qpc::ObjectConnection> weak = connection;
    // A weak pointer avoids a ring: the connection's handlers hold the reply, the reply holds the
    // pending record, and that record holds this function. Once the connection is gone, calling it
    // does nothing.
    return [weak] {
        if (auto c = weak.lock()) c->invalidate();
    };
}

// Clears the three mirrored values before the completion runs, so the completion already sees no
// route. Unlike a preview's completion, this one is called directly, before the function returns.
void CompanionNavigationManager::stopDirectionsWithCompletion(std::function<void()> completion) {
    routeStatus_.reset();
    routeDetails_.reset();
    route_.reset();
    if (completion) completion();
}

}  // namespace peltomaps
