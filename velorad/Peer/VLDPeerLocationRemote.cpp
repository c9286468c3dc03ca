/*
 * Answers the peer's requests for a location and pushes locations to it, using a location manager
 * created on first use. Each request joins or starts a single search, which ends with the first
 * location update, failure, refused authorization or timer firing, whichever comes first. All of
 * these endings go through _executeBestLocationCompletionWithLocation, which stops the updates,
 * answers everyone waiting and releases the in-use assertion. The stored completion marks a search
 * as active, and the search state is touched on the serial queue, onto which the manager's
 * callbacks hop first.
 */
#include "velorad/Peer/VLDPeerLocationRemote.h"

#include <chrono>

#include "kestros/af/AFLog.h"
#include "kestros/time/Clock.h"
#include "velorad/Peer/VLDPBLocationMessages.h"
#include "velorad/Peer/VLDVeloraLocationManager.h"

namespace pb = kestros::pb;
namespace loc = kestros::location;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {

constexpr AFLogContext kContext = AFLogContext::Location;
// Counted from the latest request, not from the start of the search: requests at 0 and 1.5 seconds
// let the timer fire at 3.5.
constexpr auto kBestLocationSearch = std::chrono::seconds(2);
constexpr double kUnsolicitedThrottleSeconds = 10;

// For log lines only; std::to_string prints six decimals, as in "<1.500000,2.000000> +/-
// 65.000000m".
std::string describe(const std::optional<loc::Location>& l) {
    if (!l) return "(null)";
    return "<" + std::to_string(l->coordinate.latitude) + "," + std::to_string(l->coordinate.longitude) + "> +/- " +
           std::to_string(l->horizontalAccuracy) + "m";
}

// No location gives no message at all rather than an empty one; _sendUnsolicited then sends
// nothing, and a waiting request is answered with a null response.
std::shared_ptr<_VLDPBLocationSetPeerLocationRequest> messageFor(const std::optional<loc::Location>& location) {
    if (!location) return nullptr;
    auto m = std::make_shared<_VLDPBLocationSetPeerLocationRequest>();
    m->vld_setLocation(location);
    return m;
}

}  // namespace

std::shared_ptr<VLDPeerLocationRemote> VLDPeerLocationRemote::init(std::weak_ptr<VLDPeerLocationRemoteSource> source,
                                                                   kestros::lks::EndpointPtr endpoint) {
    auto self = std::shared_ptr<VLDPeerLocationRemote>(new VLDPeerLocationRemote());
    self->_queue = kestros::dispatch::Queue::createSerial("VLDPeerLocationRemote");
    self->_source = std::move(source);
    self->_peerConnection = VLDPeerConnection::initWithServiceIdentifier(
        VLDLocationServiceIdentifier, &VLDLocationRequestTypeForClass, true, std::move(endpoint));
    self->_peerConnection->setDelegateForRequestTypes(self, &VLDLocationRequestClassForType);
    return self;
}

VLDPeerLocationRemote::~VLDPeerLocationRemote() {
    // Queued blocks hold weak references and can no longer reach this object, so the timer and the
    // updates are stopped here directly.
    if (_bestLocationTimer) _bestLocationTimer->cancel();
    if (_locationManager) _locationManager->stopUpdatingLocation();
}

bool VLDPeerLocationRemote::isSearching() const {
    return _queue->syncValue([&] { return static_cast<bool>(_bestLocationCompletion); });
}

// Must run on the queue, since the check and the creation are not otherwise guarded. The result
// refers to the member itself.
const loc::LocationManagerPtr& VLDPeerLocationRemote::_locationManagerOnQueue() {
    if (!_locationManager) {
        // The daemon's one way to a manager: it also registers the daemon as a location client.
        // Its calls arrive on the main queue; each delegate method hops onto this object's queue.
        std::weak_ptr<VLDPeerLocationRemote> weak = weak_from_this();
        _locationManager = vld_createVeloraLocationManagerWithSetupBlock([weak](const loc::LocationManagerPtr& manager) {
            manager->setDesiredAccuracy(loc::kLocationAccuracyKilometer);
            manager->setDelegate(weak);
        });
    }
    return _locationManager;
}

void VLDPeerLocationRemote::_sendUnsolicited(const std::shared_ptr<_VLDPBLocationSetPeerLocationRequest>& message) {
    if (message) _peerConnection->sendRequest(message, true);
}

void VLDPeerLocationRemote::_stopBestLocationTimer() {
    if (!_bestLocationTimer) return;
    _bestLocationTimer->cancel();
    _bestLocationTimer.reset();
}

void VLDPeerLocationRemote::_startLocationUpdates() {
    _queue->assertCurrent();
    AFLog(6, kContext, "{} starting location updates", "-[VLDPeerLocationRemote _startLocationUpdates]");
    _locationManagerOnQueue()->startUpdatingLocation();
}

void VLDPeerLocationRemote::_getBestLocationWithCompletion(SearchCompletion completion) {
    std::weak_ptr<VLDPeerLocationRemote> weak = weak_from_this();
    _queue->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto& manager = self->_locationManagerOnQueue();
        // A location the manager already has goes out at once, so the peer has something to use
        // while the search looks for a newer one. The search still runs and answers separately.
        if (auto current = manager->location()) {
            AFLog(6, kContext, "Sending unsolicited location: {}", describe(current));
            self->_sendUnsolicited(messageFor(current));
        }

        self->_stopBestLocationTimer();
        self->_bestLocationTimer = kestros::dispatch::TimerSource::create(self->_queue);
        auto timer = self->_bestLocationTimer;
        self->_bestLocationTimer->setHandler([weak, timer] {
            auto self = weak.lock();
            // A firing queued before a newer request restarted the timer is ignored here;
            // otherwise it would cut that request's search short.
            if (self && self->_bestLocationTimer == timer) self->_bestLocationTimerFired();
        });
        self->_bestLocationTimer->setTimer(kBestLocationSearch);
        self->_bestLocationTimer->resume();

        // Read before the completion is replaced below, because afterwards the member is set for a
        // first request as well.
        bool searchWasActive = static_cast<bool>(self->_bestLocationCompletion);
        SearchCompletion previous = std::move(self->_bestLocationCompletion);
        // Requests are chained, not dropped: if B arrives while A waits, the new completion calls
        // A and then B with the same message and error.
        self->_bestLocationCompletion = [previous, completion](std::shared_ptr<_VLDPBLocationSetPeerLocationRequest> m,
                                                               std::optional<Error> e) {
            if (previous) previous(m, e);
            if (completion) completion(m, e);
        };

        // Only the request that opens a search acquires the assertion. With A and B chained there
        // is one acquire here and one release when the search ends, which keeps the two balanced.
        if (!searchWasActive) {
            AFLog(6, kContext, "{} acquiring location-in-use assertion",
                  "-[VLDPeerLocationRemote _getBestLocationWithCompletion:]");
            auto source = self->_source.lock();
            // Without a source there is nobody to ask for the assertion, so the updates start
            // without it.
            if (!source) {
                self->_startLocationUpdates();
                return;
            }
            source->acquireLocationInUseAssertionForReason("looking up best location on behalf of peer", [weak] {
                auto self = weak.lock();
                if (!self) return;
                // _startLocationUpdates asserts that it runs on the queue, so the source's
                // callback returns there first.
                self->_queue->async([weak] {
                    if (auto self = weak.lock()) self->_startLocationUpdates();
                });
            });
        } else {
            self->_startLocationUpdates();
        }
    });
}

// Ends a search that got no update in time, settling for whatever the manager holds now; with
// nothing there the waiting requests get a no-location error instead of waiting on.
void VLDPeerLocationRemote::_bestLocationTimerFired() {
    AFLog(6, kContext, "{}", "VLDPeerLocationRemote best location timer firing");
    _stopBestLocationTimer();
    auto current = _locationManagerOnQueue()->location();
    if (current) _executeBestLocationCompletionWithLocation(current, std::nullopt);
    else _executeBestLocationCompletionWithLocation(std::nullopt, Error(VLDPeerLocationErrorDomain, VLDPeerLocationErrorNoLocation));
}

void VLDPeerLocationRemote::_executeBestLocationCompletionWithLocation(const std::optional<loc::Location>& location,
                                                                       std::optional<Error> error) {
    _queue->assertCurrent();
    constexpr const char* kMethod = "-[VLDPeerLocationRemote _executeBestLocationCompletionWithLocation:error:]";
    AFLog(6, kContext, "{} {} {}", kMethod, describe(location), error ? error->description() : "(null)");
    _stopBestLocationTimer();
    AFLog(6, kContext, "{} stopping location updates", kMethod);
    // Done before the check for an active request, so a late update that finds no search still
    // turns the updates off.
    _locationManagerOnQueue()->stopUpdatingLocation();
    // An update can arrive after the timer has already answered. Returning here keeps the
    // completion from running twice and the assertion from being released a second time.
    if (!_bestLocationCompletion) {
        AFLog(6, kContext, "{} no active request", kMethod);
        return;
    }
    AFLog(6, kContext, "{} has active request; calling completion", kMethod);
    auto completion = std::move(_bestLocationCompletion);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; the tests
    // for an active search rely on that.
    _bestLocationCompletion = nullptr;
    completion(messageFor(location), error);
    AFLog(6, kContext, "{} releasing location-in-use assertion", kMethod);
    if (auto source = _source.lock()) source->releaseLocationInUseAssertionForReason("found best location on behalf of peer");
}

void VLDPeerLocationRemote::updateLocationForPeer() {
    AFLog(6, kContext, "{}", "-[VLDPeerLocationRemote updateLocationForPeer]");
    std::weak_ptr<VLDPeerLocationRemote> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        double now = kestros::time::uptimeSeconds();
        // With the last accepted update at 100 seconds, a call at 106 is dropped and one at 110
        // goes ahead, since 10 is not less than 10. Get requests from the peer do not pass through
        // this check.
        if (now - self->_lastUnsolicitedLocationUpdate < kUnsolicitedThrottleSeconds) {
            AFLog(6, kContext, "{}", "Ignoring unsolicited peer location request due to throttle");
            return;
        }
        // Set when the search is started, not when it succeeds, so a search that finds nothing
        // uses up the interval too.
        self->_lastUnsolicitedLocationUpdate = now;
        // The completion is stored in this object, so it holds a weak reference; a strong one
        // would keep the object alive for as long as the search is pending. A failed search passes
        // a null message, and nothing is sent.
        self->_getBestLocationWithCompletion([weak](std::shared_ptr<_VLDPBLocationSetPeerLocationRequest> m,
                                                    std::optional<Error>) {
            if (auto self = weak.lock()) self->_sendUnsolicited(m);
        });
    });
}

void VLDPeerLocationRemote::peerConnectionHandlePBSubclass(VLDPeerConnection&, const pb::MessagePtr& request,
                                                           VLDPeerResponseCompletion completion) {
    // Only a get request starts a search, and its answer waits until that search ends. Other
    // messages are answered at once with neither message nor error.
    if (dynamic_cast<_VLDPBLocationGetPeerLocationRequest*>(request.get())) {
        _getBestLocationWithCompletion([completion](std::shared_ptr<_VLDPBLocationSetPeerLocationRequest> m,
                                                    std::optional<Error> e) {
            if (completion) completion(m, e);
        });
        return;
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDPeerLocationRemote::locationManagerDidUpdateLocations(loc::LocationManager& manager,
                                                              const std::vector<loc::Location>& locations) {
    std::weak_ptr<VLDPeerLocationRemote> weak = weak_from_this();
    std::optional<loc::Location> last;
    // Copied out before the hop, because the list is only borrowed for this call. Of A, B and C it
    // takes C; an empty list ends the search with no location and no error.
    if (!locations.empty()) last = locations.back();
    _queue->async([weak, last] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, kContext, "{} updated location to {}", "<VLDPeerLocationRemote>", describe(last));
        self->_executeBestLocationCompletionWithLocation(last, std::nullopt);
    });
}

void VLDPeerLocationRemote::locationManagerDidFailWithError(loc::LocationManager&, const std::optional<Error>& error) {
    std::weak_ptr<VLDPeerLocationRemote> weak = weak_from_this();
    _queue->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(3, kContext, "{} couldn't update location {}", "<VLDPeerLocationRemote>",
              error ? error->description() : "(null)");
        // A failure ends the search at once, without waiting for the timer, and the manager's
        // error is handed to the waiting requests unchanged.
        self->_executeBestLocationCompletionWithLocation(std::nullopt, error);
    });
}

void VLDPeerLocationRemote::locationManagerDidChangeAuthorizationStatus(loc::LocationManager&,
                                                                        loc::AuthorizationStatus status) {
    std::weak_ptr<VLDPeerLocationRemote> weak = weak_from_this();
    _queue->async([weak, status] {
        auto self = weak.lock();
        if (!self) return;
        constexpr const char* kMethod = "-[VLDPeerLocationRemote locationManager:didChangeAuthorizationStatus:]";
        AFLog(6, kContext, "{} {}", kMethod, int(status));
        // Without a search there is nobody to answer, so a change of authorization neither starts
        // nor stops updates.
        if (!self->_bestLocationCompletion) return;
        // Either form of authorization lets the waiting search go on; any other status fails it
        // now rather than when the timer fires.
        if (status == loc::AuthorizationStatus::AuthorizedAlways || status == loc::AuthorizationStatus::AuthorizedWhenInUse) {
            AFLog(6, kContext, "{} authorized with active request; starting location updates", kMethod);
            self->_startLocationUpdates();
        } else {
            AFLog(6, kContext, "{} not authorized with active request; failing with error", kMethod);
            self->_executeBestLocationCompletionWithLocation(
                std::nullopt, Error(VLDPeerLocationErrorDomain, VLDPeerLocationErrorNotAuthorized));
        }
    });
}

// Pausing leaves the search and its timer untouched, so waiting requests are still answered when
// the timer fires.
void VLDPeerLocationRemote::locationManagerDidPauseLocationUpdates(loc::LocationManager&) {
    AFLog(6, kContext, "{}", "-[VLDPeerLocationRemote locationManagerDidPauseLocationUpdates:]");
}

void VLDPeerLocationRemote::locationManagerDidResumeLocationUpdates(loc::LocationManager&) {
    AFLog(6, kContext, "{}", "-[VLDPeerLocationRemote locationManagerDidResumeLocationUpdates:]");
}
