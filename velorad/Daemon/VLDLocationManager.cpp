/*
 * Answers requests for the device's position from a kept fix, a fresh one from the platform or one
 * from the phone, and otherwise with a status that says why there is none. Searches and reports
 * are handled on a private serial queue, which guards their state, and answers go back on the
 * queue given at creation. There is one pending search at a time, a completion with an optional
 * command; a fix, a timer, a failure or a loss of permission ends it. A wanted fix with none
 * pending goes to the delegate.
 */
#include "velorad/Daemon/VLDLocationManager.h"

#include <algorithm>
#include <cmath>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOConstants.h"

namespace loc = kestros::location;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
using kestros::vco::VCOGetRequestOrigin;
using kestros::vco::VCOSetRequestOrigin;

namespace {

constexpr AFLogContext kContext = AFLogContext::Location;
// How long a one-fix search on the wrist device waits for the phone or the device itself.
constexpr double kOneshotSearchTimeout = 10.0;
// Cap of 86400 seconds on the timeout a command may ask for.
constexpr double kLongestSearchTimeout = 24 * 3600.0;

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

}  // namespace

// ---- position helpers --------------------------------------------------------------------------------

bool vld_isWithinAccuracy(const loc::Location& location, double accuracy) {
    // The limit itself still counts: for an accuracy of 100, a radius of 65 or 100 passes and 101
    // does not. A desired accuracy of zero or less is met by no fix.
    return accuracy > 0 && location.horizontalAccuracy <= accuracy;
}

// Age in whole seconds, cut towards zero, so 59.9 seconds gives 59. A timestamp of 0 stands for an
// unknown time and has no age, which callers must keep apart from an age of 0.
std::optional<int64_t> vld_age(const loc::Location& location) {
    if (location.timestamp == 0) return std::nullopt;
    return static_cast<int64_t>(kestros::time::absoluteTime() - location.timestamp);
}

bool vld_isOlderThanAge(const loc::Location& location, std::optional<double> age) {
    if (!age || !std::isfinite(*age)) return false;
    const auto seconds = vld_age(location);
    return seconds && static_cast<double>(*seconds) > std::trunc(*age);
}

void vld_setPropertiesWithLocation(VCOSetRequestOrigin& origin, const loc::Location& location) {
    origin.setHorizontalAccuracy(location.horizontalAccuracy);
    origin.setVerticalAccuracy(location.verticalAccuracy);
    origin.setLatitude(location.coordinate.latitude);
    origin.setLongitude(location.coordinate.longitude);
    origin.setAltitude(location.altitude);
    origin.setDirection(location.course);
    origin.setSpeed(location.speed);
    // The age is worked out when the answer is built, so a cached fix reports how old it is now,
    // and one with no timestamp carries no age rather than 0.
    const auto age = vld_age(location);
    origin.setAge(age ? std::optional<double>(static_cast<double>(*age)) : std::nullopt);
}

// Turns the command's accuracy constant into the platform's number. A null command, a command
// without an accuracy and a value not listed here all end at the last line, the three kilometre
// setting.
double vld_desiredLocationAccuracy(const VCOGetRequestOrigin* request) {
    const auto accuracy = request ? request->desiredAccuracy() : std::nullopt;
    if (accuracy == kestros::vco::VCOGetRequestOriginAccuracyBestValue) return loc::kLocationAccuracyBest;
    if (accuracy == kestros::vco::VCOGetRequestOriginAccuracyNearestTenMetersValue)
        return loc::kLocationAccuracyNearestTenMeters;
    if (accuracy == kestros::vco::VCOGetRequestOriginAccuracyHundredMetersValue) return loc::kLocationAccuracyHundredMeters;
    if (accuracy == kestros::vco::VCOGetRequestOriginAccuracyKilometerValue) return loc::kLocationAccuracyKilometer;
    return loc::kLocationAccuracyThreeKilometers;
}

// For log lines only in this code. The signs of the coordinates are always printed, so a latitude
// of 12.5 appears as +12.50000000.
std::string vld_describeLocation(const std::optional<loc::Location>& location) {
    if (!location) return "(null)";
    return fmt::format("<{:+.8f},{:+.8f}> +/- {:.2f}m (speed {:.2f} mps / course {:.2f}) @ {:.3f}",
                       location->coordinate.latitude, location->coordinate.longitude, location->horizontalAccuracy,
                       location->speed, location->course, location->timestamp);
}

// ---- life -------------------------------------------------------------------------------------------

std::shared_ptr<VLDLocationManager> VLDLocationManager::initWithSerialQueue(kestros::dispatch::QueuePtr queue,
                                                                            kestros::lks::EndpointPtr peerEndpoint) {
    // The object must be owned by a shared pointer from the start, since the peer connection and
    // the observer below are given it and the later blocks get their weak references from it.
    auto self = std::shared_ptr<VLDLocationManager>(new VLDLocationManager());
    self->_externalQueue = std::move(queue);
    // Only the wrist device asks a phone; the phone runs the serving end of the same service.
    if (_shouldUseOneshotLocationRequest())
        self->_peerLocationConnection = VLDPeerLocationConnection::initWithDelegate(self, std::move(peerEndpoint));
    self->_internalQueue =
        Queue::createSerial("VLDLocationManager", Queue::global(kestros::dispatch::Priority::UserInteractive));
    self->needsToSendLocation_ = true;
    // Read once here because the notification observed below reports only later changes.
    self->isNavigating_ = kestros::af::AFMapsNavigationStatusIsActive();
    // The observer holds the manager weakly, so it does not keep it alive, and its handler is set
    // to run on the external queue rather than the internal one.
    self->_navStatusObserver = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<VLDLocationManager>(
        self, kestros::af::RIVevodazuvudNavStatusDidChangeNotification, nullptr,
        [](VLDLocationManager& manager, const kestros::notify::Notification&) { manager._navStatusChanged(); },
        self->_externalQueue);
    return self;
}

VLDLocationManager::~VLDLocationManager() {
    // Detaches everything that could still report to this object: the navigation observer, the
    // platform manager, if one was ever created, and a running timer.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(_navStatusObserver);
    if (_locationManagerObject) _locationManagerObject->setDelegate({});
    if (_locationTimerSource) _locationTimerSource->cancel();
}

bool VLDLocationManager::isLocationRestricted() {
    // Asks the platform directly instead of reading the status kept on the internal queue, so the
    // answer needs neither that queue nor an existing location manager.
    return loc::LocationManager::authorizationStatus(kVLDLocationBundleIdentifier) == loc::AuthorizationStatus::Restricted;
}

// Chooses between the two ways of searching: single requests with a fixed timeout where this is
// true, continuous updates until a fix is good enough where it is false. It also decides whether a
// peer connection exists and whether the first fix to arrive is accepted as it is.
bool VLDLocationManager::_shouldUseOneshotLocationRequest() { return kestros::af::AFIsPelto(); }

void VLDLocationManager::_navStatusChanged() { isNavigating_ = kestros::af::AFMapsNavigationStatusIsActive(); }

void VLDLocationManager::setDelegate(std::weak_ptr<VLDLocationManagerDelegate> delegate) {
    // The delegate has its own lock because it is set and read outside the internal queue;
    // _delegateCompletion, for one, reads it on the external queue.
    std::lock_guard l(_delegateLock);
    _delegate = std::move(delegate);
}

std::shared_ptr<VLDLocationManagerDelegate> VLDLocationManager::delegate() const {
    std::lock_guard l(_delegateLock);
    // Gives a strong reference, so the delegate stays alive while the caller uses it, or null when
    // it has gone.
    return _delegate.lock();
}

// Creates the platform manager on first use and must run on the internal queue. The first call
// also records the authorization status and whether location services are on, so code that reads
// those two members calls this first, even when it has no use for the result.
const loc::LocationManagerPtr& VLDLocationManager::_locationManager() {
    _internalQueue->assertCurrent();
    if (!_locationManagerObject) {
        _locationManagerObject = vld_createVeloraLocationManagerWithSetupBlock();
        _lastLocationAuthorizationStatus =
            static_cast<int32_t>(loc::LocationManager::authorizationStatus(kVLDLocationBundleIdentifier));
        _lastLocationServicesIsEnabled = loc::LocationManager::locationServicesEnabled();
        // Set last, so the two recorded values are already in place when the platform begins to
        // report changes to this object.
        _locationManagerObject->setDelegate(weak_from_this());
    }
    return _locationManagerObject;
}

loc::LocationShifter& VLDLocationManager::_locationShifter() {
    // Built only when a position first needs shifting. There is no lock: the callers build their
    // answers on the internal queue.
    if (!_locationShifter_) _locationShifter_ = std::make_unique<loc::LocationShifter>();
    return *_locationShifter_;
}

// ---- public operations --------------------------------------------------------------------------------

void VLDLocationManager::updateLocationForCommand(const std::shared_ptr<VCOGetRequestOrigin>& command,
                                                  OriginCompletion completion) {
    // The server may change its command after sending; the search keeps what was asked.
    std::shared_ptr<VCOGetRequestOrigin> copy;
    if (command) copy = kestros::vco::VCOCast<VCOGetRequestOrigin>(command->copy());
    // Moves the answer to the external queue, whichever path produces it. The wrapper itself is
    // never empty, so a call without a completion still counts as a pending search, and its answer
    // is dropped here instead of going to the delegate.
    OriginCompletion wrapped = [external = _externalQueue,
                                completion = std::move(completion)](std::shared_ptr<VCOSetRequestOrigin> origin) {
        if (!completion) return;
        external->async([completion, origin] { completion(origin); });
    };
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    // The block holds the manager weakly: a queued request does not keep it alive, and does
    // nothing once it has gone.
    _internalQueue->async([weak, copy, wrapped = std::move(wrapped)] {
        if (auto self = weak.lock()) self->_updateLocationForCommand(copy, wrapped);
    });
}

void VLDLocationManager::_updateLocationForCommand(const std::shared_ptr<VCOGetRequestOrigin>& command,
                                                   OriginCompletion completion) {
    // Called for its side effect: the first call fills the two recorded values tested below.
    _locationManager();
    // Tested before the permission, so with services switched off the answer is "disabled"
    // whatever the authorization status says.
    if (!_lastLocationServicesIsEnabled) {
        AFLog(6, kContext, "Location Services Disabled");
        _generateLocationDisabledResponseForGetRequestOriginCommand(command, completion);
        return;
    }
    if (_locationAuthStatusIsDenied(_lastLocationAuthorizationStatus)) {
        AFLog(6, kContext, "Location Services Denied for assistant");
        _generateLocationDeniedResponseForGetRequestOriginCommand(command, completion);
        return;
    }
    const auto cached = _bestCachedLocation();
    // Without a command there is no accuracy or age to meet, so any cached fix answers at once.
    // The search below is started all the same: after a cached answer no completion is kept for
    // it, so unless an earlier search is still waiting, the fresh fix goes to the delegate.
    if (!command) {
        if (cached) {
            AFLog(6, kContext, "Using cached location");
            _generateResponseForGetRequestOriginCommand(nullptr, *cached, completion);
        } else {
            AFLog(6, kContext, "No cached location, waiting for first update");
            _setPendingSearch(nullptr, completion);
        }
        if (_shouldUseOneshotLocationRequest())
            _requestLocationWithBestAccuracy();
        else
            _startMonitoringLocationWithDesiredAccuracy(loc::kLocationAccuracyThreeKilometers);
        return;
    }
    // The cached fix must pass both tests. With a desired accuracy of 100 and a maximum age of 60,
    // a fix of radius 65 that is 30 seconds old answers at once, while the same fix at 61 seconds
    // starts a search. A command without a maximum age accepts any age.
    if (cached && vld_isWithinAccuracy(*cached, vld_desiredLocationAccuracy(command.get())) &&
        !vld_isOlderThanAge(*cached, command->maxAge())) {
        _generateResponseForGetRequestOriginCommand(command, *cached, completion);
        return;
    }
    if (_shouldUseOneshotLocationRequest())
        _requestLocationForGetRequestOrigin(command, completion);
    else
        _startMonitoringLocationForGetRequestOrigin(command, completion);
}

// Starts no search. The completion gets a null origin when services are off, permission is denied,
// no fix is cached or the fix would need shifting. The origin carries no reference identifier, as
// there is no command to refer to.
void VLDLocationManager::getCachedRequestOrigin(OriginCompletion completion) {
    if (!completion) return;
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // Needed before the two recorded values are read, in case this is the first use of the
        // manager.
        self->_locationManager();
        std::shared_ptr<VCOSetRequestOrigin> origin;
        const auto cached = self->_bestCachedLocation();
        // A cached answer is never shifted: one that would need it is not given at all.
        if (self->_lastLocationServicesIsEnabled && !_locationAuthStatusIsDenied(self->_lastLocationAuthorizationStatus) &&
            cached && !loc::LocationShifter::isLocationShiftRequiredForCoordinate(cached->coordinate)) {
            origin = VCOSetRequestOrigin::create();
            vld_setPropertiesWithLocation(*origin, *cached);
        }
        self->_externalQueue->async([completion, origin] { completion(origin); });
    });
}

// Stops only the platform's updates. A pending search keeps its completion, and its timer if it
// has one, so it can still be answered when that timer fires.
void VLDLocationManager::stopLocationUpdates() {
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->_locationManager();
        self->_stopMonitoringLocation();
    });
}

// ---- searching ----------------------------------------------------------------------------------------

std::optional<loc::Location> VLDLocationManager::_bestCachedLocation() {
    // Takes the newer of the platform's last fix and the phone's last one, without regard to
    // accuracy: with own at time 1000 and the phone's at 1010, the phone's wins even if its radius
    // is larger. Callers that care about accuracy or age check the result themselves.
    const auto own = _locationManager()->location();
    if (!own) return _lastPeerLocation;
    if (!_lastPeerLocation) return own;
    // Equal times give the phone's position.
    return own->timestamp > _lastPeerLocation->timestamp ? own : _lastPeerLocation;
}

void VLDLocationManager::_setPendingSearch(const std::shared_ptr<VCOGetRequestOrigin>& command,
                                           OriginCompletion completion) {
    // A replaced search is still answered: the server (or the request) that asked is waiting.
    if (_updateCompletion) {
        // The cached fix is given here even when it misses the accuracy or age the old command
        // asked for. This must come before the members are overwritten below, because the answer
        // takes its reference identifier from the old command.
        AFLog(6, kContext, "Answering the replaced location request");
        const auto cached = _bestCachedLocation();
        if (cached)
            _generateResponseForGetRequestOriginCommand(_requestOriginCommand, *cached, _updateCompletion);
        else
            _generateLocationUnknownResponseForGetRequestOriginCommand(_requestOriginCommand, _updateCompletion);
    }
    _requestOriginCommand = command;
    _updateCompletion = std::move(completion);
}

void VLDLocationManager::_requestLocationForGetRequestOrigin(const std::shared_ptr<VCOGetRequestOrigin>& command,
                                                             OriginCompletion completion) {
    // The command's accuracy and maximum age do not steer this kind of search: the request asks
    // for the best accuracy and the first fix ends it. The command is kept so that the answer can
    // refer to it.
    AFLog(6, kContext, "Requesting best location");
    _setPendingSearch(command, std::move(completion));
    _requestLocationWithBestAccuracy();
}

// The command must not be null, as its timeout is read below; the caller has already dealt with
// that case.
void VLDLocationManager::_startMonitoringLocationForGetRequestOrigin(const std::shared_ptr<VCOGetRequestOrigin>& command,
                                                                     OriginCompletion completion) {
    AFLog(6, kContext, "Starting location monitoring");
    _setPendingSearch(command, std::move(completion));
    _startMonitoringLocationWithDesiredAccuracy(vld_desiredLocationAccuracy(command.get()));
    // The server's number bounds a timer: one past any sensible search is held to a day.
    double timeout = command->searchTimeout().value_or(0);
    // Negated so that NaN is caught along with zero and negative numbers. None of them sets a
    // timer for this search.
    if (!(timeout > 0)) return;
    // For example, 90000 seconds becomes 86400, and an infinite timeout does too.
    timeout = std::min(timeout, kLongestSearchTimeout);
    _scheduleLocationTimerWithTimeout(timeout);
}

void VLDLocationManager::_requestLocationWithBestAccuracy() {
    // A running timer means a request is already under way, so neither the platform nor the phone
    // is asked again and only the deadline moves. A second request 4 seconds into the first pushes
    // the end from 10 to 14 seconds.
    if (!_locationTimerSource) {
        const auto& manager = _locationManager();
        manager->setDesiredAccuracy(loc::kLocationAccuracyBest);
        manager->requestLocation();
        // The phone is asked alongside the device's own request, and the first fix to be processed
        // answers the search. The later one then finds no completion and goes to the delegate,
        // unless a new search has begun.
        if (_shouldUseOneshotLocationRequest() && _peerLocationConnection) {
            AFLog(6, kContext, "Asking for location from peer");
            std::weak_ptr<VLDLocationManager> weak = weak_from_this();
            _peerLocationConnection->getBestLocationWithCompletion([weak](std::optional<loc::Location> location) {
                if (!location) {
                    AFLog(6, kContext, "Received empty location response from peer");
                    return;
                }
                AFLog(6, kContext, "Received location from peer: {}", vld_describeLocation(location));
                auto self = weak.lock();
                if (!self) return;
                // Back to the internal queue before any state is touched, since the peer's reply
                // need not arrive there.
                self->_internalQueue->async([weak, location = *location] {
                    auto self = weak.lock();
                    if (!self) return;
                    // Stored before the fix is processed, so that the processing already sees it
                    // as a cached position.
                    self->_lastPeerLocation = location;
                    self->_processUpdatedLocation(location);
                });
            });
        }
    }
    _scheduleLocationTimerWithTimeout(kOneshotSearchTimeout);
}

void VLDLocationManager::_startMonitoringLocationWithDesiredAccuracy(double accuracy) {
    const auto& manager = _locationManager();
    // The accuracy is kept in the platform manager itself, and _shouldSendLocationUpdate reads it
    // back from there to judge the fixes.
    manager->setDesiredAccuracy(accuracy);
    manager->startUpdatingLocation();
    // Forgets the fix of an earlier run, so that the first new one is not compared with it.
    _lastLocation.reset();
}

// Touches the platform's updates only. The timer and the pending search are left to the callers,
// which end them where needed.
void VLDLocationManager::_stopMonitoringLocation() {
    AFLog(6, kContext, "Stopping location monitoring");
    const auto& manager = _locationManager();
    manager->stopUpdatingLocation();
    manager->stopMonitoringSignificantLocationChanges();
}

void VLDLocationManager::_scheduleLocationTimerWithTimeout(double seconds) {
    // There is one timer at most, so a new deadline replaces the old one instead of running beside
    // it.
    _cancelLocationTimer();
    AFLog(6, kContext, "Scheduling location timer for {:f}", seconds);
    auto timer = kestros::dispatch::TimerSource::create(_internalQueue);
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    // The timer owns its handler, so a strong reference from the handler back to the timer would
    // keep both alive for good.
    std::weak_ptr<kestros::dispatch::TimerSource> weakTimer = timer;
    timer->setHandler([weak, weakTimer] {
        auto self = weak.lock();
        auto fired = weakTimer.lock();
        // A timer cancelled or replaced after it fired has nothing more to say.
        if (self && fired && self->_locationTimerSource == fired) self->_locationTimerFired();
    });
    timer->setTimer(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)));
    // The handler compares itself with this member, so it has to be set for the timer to count as
    // current.
    _locationTimerSource = timer;
    timer->resume();
}

void VLDLocationManager::_cancelLocationTimer() {
    if (!_locationTimerSource) return;
    AFLog(6, kContext, "Canceling location timer");
    _locationTimerSource->cancel();
    // The reset matters as much as the cancel: an empty member tells
    // _requestLocationWithBestAccuracy that no request is under way, and it makes a handler that
    // was already queued give up.
    _locationTimerSource.reset();
}

void VLDLocationManager::_locationTimerFired() {
    AFLog(6, kContext, "Location timer firing");
    // Every request is answered: a kept completion without a command too, or it would wait for
    // a fix that may never come.
    if (_updateCompletion) {
        // At the deadline any cached fix is better than none, so accuracy and age are not checked
        // again. The timeout status is sent only when nothing is cached.
        const auto cached = _bestCachedLocation();
        if (cached)
            _generateResponseForGetRequestOriginCommand(_requestOriginCommand, *cached, _updateCompletion);
        else
            _generateLocationTimedOutResponseForGetRequestOriginCommand(_requestOriginCommand, _updateCompletion);
        _clearCompletionState();
    }
    // The timer has fired, but its member must still be emptied, or the next one-fix search would
    // take it for a request under way.
    _cancelLocationTimer();
    _stopMonitoringLocation();
}

// The two go together: hasPendingSearch takes either one as a sign of a search, and a command left
// behind would lend its age limit and identifier to later fixes.
void VLDLocationManager::_clearCompletionState() {
    _updateCompletion = nullptr;
    _requestOriginCommand.reset();
}

// Every fix ends up here, whether from the platform or the phone. One that is good enough ends the
// search; any other is only remembered, and the updates go on.
void VLDLocationManager::_processUpdatedLocation(const loc::Location& location) {
    _internalQueue->assertCurrent();
    if (_shouldSendLocationUpdate(location, _lastLocation, _requestOriginCommand)) {
        _cancelLocationTimer();
        // The answer is made before the state is cleared, because it reads the command from the
        // member. With no completion kept, the fix goes to the delegate.
        _generateResponseForGetRequestOriginCommand(_requestOriginCommand, location,
                                                    _updateCompletion ? _updateCompletion : _delegateCompletion());
        _clearCompletionState();
        _stopMonitoringLocation();
    }
    // Keeps the newest fix for the next comparison, so a late arrival cannot take its place: with
    // 1000 remembered, a fix stamped 990 leaves it as it was. With nothing remembered yet, the
    // cached position serves as the reference.
    const auto reference = _lastLocation ? _lastLocation : _bestCachedLocation();
    if (!reference || location.timestamp >= reference->timestamp)
        _lastLocation = location;
    else
        _lastLocation = reference;
}

bool VLDLocationManager::_shouldSendLocationUpdate(const loc::Location& location,
                                                   const std::optional<loc::Location>& lastLocation,
                                                   const std::shared_ptr<VCOGetRequestOrigin>& command) {
    // A one-fix search takes whatever comes first, so the tests below apply to continuous updates
    // only.
    if (_shouldUseOneshotLocationRequest()) return true;
    // Keeps a stale fix from ending the search. Without a command there is no age limit.
    if (command && vld_isOlderThanAge(location, command->maxAge())) return false;
    // The rule for best accuracy: wait until a fix is no more accurate than the one before it.
    // Radii of 65, 30 and 30 send the third, since the first has nothing to be compared with and
    // the second is still an improvement.
    bool send = lastLocation && location.horizontalAccuracy >= lastLocation->horizontalAccuracy;
    const double desired = _locationManager()->desiredAccuracy();
    // A positive accuracy other than the two best settings replaces that rule with a plain limit:
    // for 100, a radius of 165 waits and one of 65 is sent, even as the first fix.
    if (desired != loc::kLocationAccuracyBestForNavigation && desired != loc::kLocationAccuracyBest && desired > 0)
        send = vld_isWithinAccuracy(location, desired);
    AFLog(6, kContext, "Should send location for desired accuracy {:f} {}", desired, yesNo(send));
    return send;
}

// ---- answers ------------------------------------------------------------------------------------------

VLDLocationManager::OriginCompletion VLDLocationManager::_delegateCompletion() {
    // Stands in for a completion when nobody is waiting. The delegate is looked up when the answer
    // is delivered, so one set in the meantime receives it, and the answer is dropped if the
    // delegate or the manager has gone.
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    return [weak, external = _externalQueue](std::shared_ptr<VCOSetRequestOrigin> origin) {
        external->async([weak, origin] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate()) delegate->locationManagerWantsToSetRequestOrigin(*self, origin);
        });
    };
}

void VLDLocationManager::_generateResponseForGetRequestOriginCommand(const std::shared_ptr<VCOGetRequestOrigin>& command,
                                                                     const loc::Location& unshifted,
                                                                     OriginCompletion completion) {
    if (!completion) return;
    // The command and completion are captured by value because a shift may finish after
    // _clearCompletionState has emptied the members they came from.
    auto finish = [command, completion](const loc::Location& location) {
        auto origin = VCOSetRequestOrigin::create();
        vld_setPropertiesWithLocation(*origin, location);
        // The identifier ties the answer to its command, and the accuracy asked for is repeated in
        // it. Both are left empty when there was no command.
        origin->setRefId(command ? command->aceId() : std::nullopt);
        origin->setDesiredAccuracy(command ? command->desiredAccuracy() : std::nullopt);
        completion(origin);
    };
    // Without a shift the completion is called before this method returns; with one, it is called
    // from the shifter's callbacks.
    if (!loc::LocationShifter::isLocationShiftRequiredForCoordinate(unshifted.coordinate)) {
        finish(unshifted);
        return;
    }
    AFLog(6, kContext, "Performing shift from location: {}", vld_describeLocation(unshifted));
    _locationShifter().shiftCoordinate(
        unshifted.coordinate, unshifted.horizontalAccuracy,
        [finish, unshifted](loc::Coordinate coordinate, double accuracy) {
            loc::Location shifted;
            shifted.coordinate = coordinate;
            shifted.horizontalAccuracy = accuracy;
            shifted.altitude = unshifted.altitude;
            shifted.verticalAccuracy = unshifted.verticalAccuracy;
            // The time of the original fix is kept, so the reported age counts from the
            // measurement and not from the shift.
            shifted.timestamp = unshifted.timestamp;
            finish(shifted);
        },
        nullptr,
        [finish, unshifted](const kestros::Error& error) {
            AFLog(3, kContext, "Using unshifted location because location shift failed due to error: {}",
                  error.description());
            // A failed shift still answers, with the position as it was measured, so the request
            // is not left waiting.
            finish(unshifted);
        },
        _internalQueue);
}

// Builds an answer that has a status and no position. It refers to its command in the same way as
// an answer with a position, so the asker can match either kind.
void VLDLocationManager::_generateResponseForGetRequestOriginCommandWithStatus(
    const std::shared_ptr<VCOGetRequestOrigin>& command, const char* status, OriginCompletion completion) {
    if (!completion) return;
    auto origin = VCOSetRequestOrigin::create();
    origin->setStatus(std::string(status));
    origin->setRefId(command ? command->aceId() : std::nullopt);
    origin->setDesiredAccuracy(command ? command->desiredAccuracy() : std::nullopt);
    completion(origin);
}

void VLDLocationManager::_generateLocationDisabledResponseForGetRequestOriginCommand(
    const std::shared_ptr<VCOGetRequestOrigin>& command, OriginCompletion completion) {
    _generateResponseForGetRequestOriginCommandWithStatus(command, kestros::vco::VCOSetRequestOriginStatusDisabledValue,
                                                          std::move(completion));
}

// Serves three cases: permission found denied at the start of a request, a denied error from the
// platform, and permission withdrawn later while services stay on.
void VLDLocationManager::_generateLocationDeniedResponseForGetRequestOriginCommand(
    const std::shared_ptr<VCOGetRequestOrigin>& command, OriginCompletion completion) {
    _generateResponseForGetRequestOriginCommandWithStatus(command, kestros::vco::VCOSetRequestOriginStatusDeniedValue,
                                                          std::move(completion));
}

// Used by the timer alone, and only when there is no cached position to give.
void VLDLocationManager::_generateLocationTimedOutResponseForGetRequestOriginCommand(
    const std::shared_ptr<VCOGetRequestOrigin>& command, OriginCompletion completion) {
    _generateResponseForGetRequestOriginCommandWithStatus(command, kestros::vco::VCOSetRequestOriginStatusTimeoutValue,
                                                          std::move(completion));
}

// The answer when no more exact reason fits: a replaced search with nothing cached, a platform
// failure other than denial, or permission granted before any position is known.
void VLDLocationManager::_generateLocationUnknownResponseForGetRequestOriginCommand(
    const std::shared_ptr<VCOGetRequestOrigin>& command, OriginCompletion completion) {
    _generateResponseForGetRequestOriginCommandWithStatus(command, kestros::vco::VCOSetRequestOriginStatusUnknownValue,
                                                          std::move(completion));
}

// ---- what the platform and the phone report -------------------------------------------------------------

void VLDLocationManager::locationManagerDidUpdateLocations(loc::LocationManager&, const std::vector<loc::Location>& locations) {
    // Only the last fix of a batch is used. An empty batch is logged as "(null)" and otherwise
    // ignored.
    const auto last = locations.empty() ? std::nullopt : std::optional<loc::Location>(locations.back());
    AFLog(6, kContext, "{} {}", "-[VLDLocationManager locationManager:didUpdateLocations:]", vld_describeLocation(last));
    if (!last) return;
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, location = *last] {
        if (auto self = weak.lock()) self->_processUpdatedLocation(location);
    });
}

void VLDLocationManager::locationManagerDidFailWithError(loc::LocationManager& manager, const std::optional<kestros::Error>& error) {
    AFLog(3, kContext, "{} {}", "-[VLDLocationManager locationManager:didFailWithError:]",
          error ? error->description() : "(null)");
    // Domain and code must both match, as the same code in another domain would mean something
    // else.
    const bool denied = error && error->domain() == loc::kLocationErrorDomain && error->code() == loc::kLocationErrorDenied;
    if (denied) {
        // Stopped through the manager passed in, since _locationManager may be called only on the
        // internal queue and this callback need not run there. After other errors the updates are
        // left running.
        manager.stopUpdatingLocation();
        manager.stopMonitoringSignificantLocationChanges();
    }
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, denied] {
        auto self = weak.lock();
        if (!self) return;
        self->_cancelLocationTimer();
        // With the timer gone nothing else would answer a kept completion, command or not.
        if (!self->_updateCompletion) return;
        // Unlike the timer, a failure does not fall back on a cached position: the asker gets a
        // status in both cases.
        if (denied)
            self->_generateLocationDeniedResponseForGetRequestOriginCommand(self->_requestOriginCommand, self->_updateCompletion);
        else
            self->_generateLocationUnknownResponseForGetRequestOriginCommand(self->_requestOriginCommand, self->_updateCompletion);
        self->_clearCompletionState();
    });
}

void VLDLocationManager::locationManagerDidChangeAuthorizationStatus(loc::LocationManager&, loc::AuthorizationStatus status) {
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, status = static_cast<int32_t>(status)] {
        auto self = weak.lock();
        if (!self) return;
        self->_locationManager();
        const bool enabled = loc::LocationManager::locationServicesEnabled();
        // A report that changes neither value ends here, so it posts no notification and sends no
        // answer.
        if (enabled == self->_lastLocationServicesIsEnabled && status == self->_lastLocationAuthorizationStatus) return;
        AFLog(6, kContext, "CLAuthorizationStatus changed {} isEnabled {}", status, yesNo(enabled));
        constexpr int32_t kRestricted = static_cast<int32_t>(loc::AuthorizationStatus::Restricted);
        // Posted on entering as well as leaving the restricted state, which is why it must come
        // before the old status is overwritten below.
        if (status == kRestricted || self->_lastLocationAuthorizationStatus == kRestricted)
            kestros::notify::NotificationCenter::defaultCenter().post(VLDLocationRestrictionDidChangeNotification, nullptr);
        self->_lastLocationAuthorizationStatus = status;
        self->_lastLocationServicesIsEnabled = enabled;
        if (_locationAuthStatusIsDenied(status)) {
            // Noted first because it decides two things: who gets the answer, the waiting asker or
            // the delegate, and whether there is a search to clear. A timer that is still running
            // later finds no completion and only stops the updates.
            const bool kept = static_cast<bool>(self->_updateCompletion);
            auto completion = kept ? self->_updateCompletion : self->_delegateCompletion();
            if (!enabled)
                self->_generateLocationDisabledResponseForGetRequestOriginCommand(self->_requestOriginCommand, completion);
            else
                self->_generateLocationDeniedResponseForGetRequestOriginCommand(self->_requestOriginCommand, completion);
            if (kept) self->_clearCompletionState();
        } else if (status == static_cast<int32_t>(loc::AuthorizationStatus::AuthorizedAlways) ||
                   status == static_cast<int32_t>(loc::AuthorizationStatus::AuthorizedWhenInUse)) {
            // With permission present, the delegate is told the current position, or that it is
            // unknown, without reference to a command. A pending search is left alone and goes on
            // waiting for its own fix.
            const auto cached = self->_bestCachedLocation();
            if (cached)
                self->_generateResponseForGetRequestOriginCommand(nullptr, *cached, self->_delegateCompletion());
            else
                self->_generateLocationUnknownResponseForGetRequestOriginCommand(nullptr, self->_delegateCompletion());
        }
    });
}

void VLDLocationManager::peerLocationConnectionDidReceiveUnsolicitedLocation(VLDPeerLocationConnection&,
                                                                             const std::optional<loc::Location>& location) {
    AFLog(6, kContext, "{} {}", "-[VLDLocationManager peerLocationConnection:didReceiveUnsolicitedLocation:]",
          vld_describeLocation(location));
    if (!location) return;
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, location = *location] {
        auto self = weak.lock();
        if (!self) return;
        // Only a strictly newer position is taken: with 1000 kept, another 1000 is dropped and
        // 1001 is accepted. With nothing kept the bound is 0, so a position without a timestamp is
        // dropped too.
        const double kept = self->_lastPeerLocation ? self->_lastPeerLocation->timestamp : 0;
        if (location.timestamp <= kept) return;
        self->_lastPeerLocation = location;
        // A position the phone sends unasked can also end a pending search, just like one that was
        // requested.
        self->_processUpdatedLocation(location);
    });
}

void VLDLocationManager::peerLocationConnectionSuggestsClearingCachedLocation(VLDPeerLocationConnection&) {
    AFLog(6, kContext, "{}", "-[VLDLocationManager peerLocationConnectionSuggestsClearingCachedLocation:]");
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak] {
        // Only the phone's position is forgotten; the platform's own last fix can still serve as
        // the cached one.
        if (auto self = weak.lock()) self->_lastPeerLocation.reset();
    });
}

// ---- the location-in-use assertion ---------------------------------------------------------------------

void VLDLocationManager::acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) {
    // Holders share a single assertion and are counted. The reason is only logged and not matched
    // against releases, so each acquire needs exactly one release, whatever text is passed.
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, reason, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, kContext, "Acquiring location-in-use assertion for reason: {}", reason);
        if (!self->_locationInUseAssertion) {
            AFLog(6, kContext, "Creating location-in-use assertion");
            self->_locationInUseAssertion =
                loc::LocationInUseAssertion::newAssertionForBundle(kVLDLocationBundleIdentifier, kVLDLocationInUseAssertionReason);
        }
        ++self->_locationInUseAssertionRefCount;
        // Runs on the internal queue once the assertion has been requested and counted, unlike the
        // origin completions, which run on the external queue.
        if (completion) completion();
    });
}

void VLDLocationManager::releaseLocationInUseAssertionForReason(const std::string& reason) {
    std::weak_ptr<VLDLocationManager> weak = weak_from_this();
    _internalQueue->async([weak, reason] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, kContext, "Releasing location-in-use assertion for reason: {}", reason);
        // An unpaired release is a holder's fault; it must not take the whole daemon down with it.
        if (self->_locationInUseAssertionRefCount == 0) {
            AFLog(3, kContext, "{}: over-releasing location assertion due to {}",
                  "-[VLDLocationManager releaseLocationInUseAssertionForReason:]", reason);
            return;
        }
        // Only the last release drops the assertion: after two acquires, the first release takes
        // the count from 2 to 1 and keeps it, and the second takes it to 0.
        if (--self->_locationInUseAssertionRefCount == 0) {
            AFLog(6, kContext, "Dropping location-in-use assertion");
            self->_locationInUseAssertion.reset();
        }
    });
}

// ---- inspection ----------------------------------------------------------------------------------------

uint32_t VLDLocationManager::locationInUseAssertionCount() const {
    // Like the other inspection methods below, this waits for the internal queue, so the result
    // reflects the work queued before the call.
    return _internalQueue->syncValue([&] { return _locationInUseAssertionRefCount; });
}

bool VLDLocationManager::holdsLocationInUseAssertion() const {
    return _internalQueue->syncValue([&] { return static_cast<bool>(_locationInUseAssertion); });
}

bool VLDLocationManager::hasPendingSearch() const {
    return _internalQueue->syncValue([&] { return _updateCompletion || _requestOriginCommand; });
}

bool VLDLocationManager::hasLocationTimer() const {
    return _internalQueue->syncValue([&] { return static_cast<bool>(_locationTimerSource); });
}

bool VLDLocationManager::isMonitoringLocation() const {
    // Reads the member directly, so that asking does not create the platform manager; before its
    // first use the answer is false.
    return _internalQueue->syncValue([&] { return _locationManagerObject && _locationManagerObject->isUpdating(); });
}

std::optional<loc::Location> VLDLocationManager::lastPeerLocation() const {
    return _internalQueue->syncValue([&] { return _lastPeerLocation; });
}
