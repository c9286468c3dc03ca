#pragma once

// Where requests come from, for the server: the location provider answers the server's
// request-origin questions with the device's position or with why there is none. Positions come
// from the device's own location service and, on the wrist device, from the paired phone. All
// location state lives on the provider's own queue; answers and the delegate's calls go out on the
// serial queue it was given (the command centre's).
//
// The provider also keeps the counted location-in-use assertion that holders (client connections,
// dictation, the phone's location service) take while they need positions.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/lks/Service.h"
#include "kestros/location/LocationInUseAssertion.h"
#include "kestros/location/LocationManager.h"
#include "kestros/location/LocationShifter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Peer/VLDPeerLocationConnection.h"
#include "velorad/Peer/VLDVeloraLocationManager.h"

// Posted in process (no object) when the daemon's location authorisation becomes or stops being
// restricted; the assistant-data record carries the restriction.
inline constexpr const char* VLDLocationRestrictionDidChangeNotification = "VLDLocationRestrictionDidChangeNotification";
inline constexpr const char* kVLDLocationInUseAssertionReason =
    "Assistant Daemon requires location to handle Velora & Dictation requests";

class VLDLocationManager;

class VLDLocationManagerDelegate {
public:
    virtual ~VLDLocationManagerDelegate() = default;
    // An origin nobody asked for (a later or better fix, an authorisation change), on the
    // provider's external queue.
    virtual void locationManagerWantsToSetRequestOrigin(VLDLocationManager&,
                                                        const std::shared_ptr<kestros::vco::VCOSetRequestOrigin>&) {}
};

// ---- position helpers --------------------------------------------------------------------------------

// YES for an accuracy above 0 that the position's horizontal accuracy does not exceed.
bool vld_isWithinAccuracy(const kestros::location::Location& location, double accuracy);
// Whole seconds since the position's time stamp; none without one.
std::optional<int64_t> vld_age(const kestros::location::Location& location);
// YES when an age is given and the time stamp lies more than that many whole seconds back.
bool vld_isOlderThanAge(const kestros::location::Location& location, std::optional<double> age);
void vld_setPropertiesWithLocation(kestros::vco::VCOSetRequestOrigin& origin, const kestros::location::Location& location);
// The location accuracy a request asks for; three kilometres for any other or no value.
double vld_desiredLocationAccuracy(const kestros::vco::VCOGetRequestOrigin* request);
std::string vld_describeLocation(const std::optional<kestros::location::Location>& location);

class VLDLocationManager : public kestros::location::LocationManagerDelegate,
                           public VLDPeerLocationConnectionDelegate,
                           public std::enable_shared_from_this<VLDLocationManager> {
public:
    using OriginCompletion = std::function<void(std::shared_ptr<kestros::vco::VCOSetRequestOrigin>)>;

    // The peer endpoint is for tests; the wrist device's client otherwise uses the default one.
    static std::shared_ptr<VLDLocationManager> initWithSerialQueue(kestros::dispatch::QueuePtr queue,
                                                                   kestros::lks::EndpointPtr peerEndpoint = nullptr);
    ~VLDLocationManager() override;
    VLDLocationManager(const VLDLocationManager&) = delete;
    VLDLocationManager& operator=(const VLDLocationManager&) = delete;

    // The location service reports the daemon's authorisation as restricted.
    static bool isLocationRestricted();

    void setDelegate(std::weak_ptr<VLDLocationManagerDelegate> delegate);
    std::shared_ptr<VLDLocationManagerDelegate> delegate() const;

    // A fresh send is wanted after the next start of speech (or the maps app is navigating). Read
    // and written from any queue.
    bool needsToSendLocation() const { return needsToSendLocation_ || isNavigating_; }
    void setNeedsToSendLocation(bool needs) { needsToSendLocation_ = needs; }

    // The origin for the server's request (none: for the request being spoken); the completion
    // gets exactly one answer, on the external queue.
    void updateLocationForCommand(const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command,
                                  OriginCompletion completion);
    // The origin from the best position held, never shifted; none when there is none to give.
    void getCachedRequestOrigin(OriginCompletion completion);
    // Stops monitoring; a pending search stays pending.
    void stopLocationUpdates();

    // Holders pair their calls, each with its own reason. The completion runs on the provider's
    // queue.
    void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion);
    void releaseLocationInUseAssertionForReason(const std::string& reason);

    // ---- the platform location manager and the peer client call these -------------------------
    void locationManagerDidUpdateLocations(kestros::location::LocationManager& manager,
                                           const std::vector<kestros::location::Location>& locations) override;
    void locationManagerDidFailWithError(kestros::location::LocationManager& manager,
                                         const std::optional<kestros::Error>& error) override;
    void locationManagerDidChangeAuthorizationStatus(kestros::location::LocationManager& manager,
                                                     kestros::location::AuthorizationStatus status) override;
    void peerLocationConnectionDidReceiveUnsolicitedLocation(
        VLDPeerLocationConnection& connection, const std::optional<kestros::location::Location>& location) override;
    void peerLocationConnectionSuggestsClearingCachedLocation(VLDPeerLocationConnection& connection) override;

    // ---- inspection (each reads on the provider's queue; not from it) ---------------------------
    uint32_t locationInUseAssertionCount() const;
    bool holdsLocationInUseAssertion() const;
    bool hasPendingSearch() const;
    bool hasLocationTimer() const;
    bool isMonitoringLocation() const;
    std::optional<kestros::location::Location> lastPeerLocation() const;
    const std::shared_ptr<VLDPeerLocationConnection>& peerLocationConnection() const { return _peerLocationConnection; }
    const kestros::dispatch::QueuePtr& internalQueue() const { return _internalQueue; }

private:
    VLDLocationManager() = default;

    static bool _locationAuthStatusIsDenied(int32_t status) { return status >= 0 && status <= 2; }
    static bool _shouldUseOneshotLocationRequest();
    void _navStatusChanged();
    const kestros::location::LocationManagerPtr& _locationManager();
    kestros::location::LocationShifter& _locationShifter();
    std::optional<kestros::location::Location> _bestCachedLocation();
    void _updateLocationForCommand(const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command,
                                   OriginCompletion completion);
    void _setPendingSearch(const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command, OriginCompletion completion);
    void _requestLocationForGetRequestOrigin(const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command,
                                             OriginCompletion completion);
    void _startMonitoringLocationForGetRequestOrigin(const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command,
                                                     OriginCompletion completion);
    void _requestLocationWithBestAccuracy();
    void _startMonitoringLocationWithDesiredAccuracy(double accuracy);
    void _stopMonitoringLocation();
    void _scheduleLocationTimerWithTimeout(double seconds);
    void _cancelLocationTimer();
    void _locationTimerFired();
    void _clearCompletionState();
    void _processUpdatedLocation(const kestros::location::Location& location);
    bool _shouldSendLocationUpdate(const kestros::location::Location& location,
                                   const std::optional<kestros::location::Location>& lastLocation,
                                   const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command);
    OriginCompletion _delegateCompletion();
    void _generateResponseForGetRequestOriginCommand(const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command,
                                                     const kestros::location::Location& unshifted,
                                                     OriginCompletion completion);
    void _generateResponseForGetRequestOriginCommandWithStatus(
        const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command, const char* status, OriginCompletion completion);
    void _generateLocationDisabledResponseForGetRequestOriginCommand(
        const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command, OriginCompletion completion);
    void _generateLocationDeniedResponseForGetRequestOriginCommand(
        const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command, OriginCompletion completion);
    void _generateLocationTimedOutResponseForGetRequestOriginCommand(
        const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command, OriginCompletion completion);
    void _generateLocationUnknownResponseForGetRequestOriginCommand(
        const std::shared_ptr<kestros::vco::VCOGetRequestOrigin>& command, OriginCompletion completion);

    mutable std::mutex _delegateLock;
    std::weak_ptr<VLDLocationManagerDelegate> _delegate;
    kestros::dispatch::QueuePtr _externalQueue;
    std::atomic<bool> needsToSendLocation_{true};
    std::atomic<bool> isNavigating_{false};
    kestros::dispatch::QueuePtr _internalQueue;
    kestros::location::LocationManagerPtr _locationManagerObject;
    int32_t _lastLocationAuthorizationStatus = 0;
    bool _lastLocationServicesIsEnabled = false;
    std::shared_ptr<VLDPeerLocationConnection> _peerLocationConnection;
    std::shared_ptr<kestros::vco::VCOGetRequestOrigin> _requestOriginCommand;
    std::shared_ptr<kestros::dispatch::TimerSource> _locationTimerSource;
    std::optional<kestros::location::Location> _lastLocation;
    std::shared_ptr<kestros::location::LocationInUseAssertion> _locationInUseAssertion;
    uint32_t _locationInUseAssertionRefCount = 0;
    std::unique_ptr<kestros::location::LocationShifter> _locationShifter_;
    std::optional<kestros::location::Location> _lastPeerLocation;
    OriginCompletion _updateCompletion;
    kestros::notify::ObserverToken _navStatusObserver;
};
