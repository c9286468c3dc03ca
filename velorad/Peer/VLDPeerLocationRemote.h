/*
 * Declares an object that is at once the delegate of a peer channel and of a location manager, so
 * requests from the other device and results from the platform arrive at the same place. Its state
 * has one slot for a timer and one for a completion, which belong to the search in progress. The
 * location-in-use assertion is not taken here but asked of a source, which is held weakly and
 * belongs to someone else. Instances come from init alone and live in a shared_ptr.
 */
#pragma once

// The phone's end of the location service: runs a short search of the phone's location service
// (at most 2 seconds, under the location-in-use assertion) and answers the wrist device with the
// best fix; pushes the phone's location unasked, at most once every 10 seconds. The channel needs
// the wrist device nearby. Works on its queue "VLDPeerLocationRemote".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Source.h"
#include "kestros/lks/Service.h"
#include "kestros/location/LocationManager.h"
#include "velorad/Peer/VLDPeerConnection.h"

// A forward declaration is enough, since this header names the message only inside shared_ptr;
// code that builds or reads one needs the full definition.
class _VLDPBLocationSetPeerLocationRequest;

inline constexpr const char* VLDPeerLocationErrorDomain = "com.quillon.velora.location.Error";
// Unscoped with an int64_t base, so a value converts to a plain integer error code without a cast.
// The numbers have meaning only together with VLDPeerLocationErrorDomain.
enum VLDPeerLocationErrorCode : int64_t {
    VLDPeerLocationErrorNotAuthorized = 100,
    VLDPeerLocationErrorNoLocation = 101,
};

// What the daemon core gives the serving end.
class VLDPeerLocationRemoteSource {
public:
    virtual ~VLDPeerLocationRemoteSource() = default;
    // The completion may come on any queue.
    virtual void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) = 0;
    // The reason string is the one link between a release and its acquire: no token is handed out,
    // so both calls have to be given the same text.
    virtual void releaseLocationInUseAssertionForReason(const std::string& reason) = 0;
};

class VLDPeerLocationRemote : public VLDPeerConnectionDelegate,
                              public kestros::location::LocationManagerDelegate,
                              public std::enable_shared_from_this<VLDPeerLocationRemote> {
public:
    using SearchCompletion =
        std::function<void(std::shared_ptr<_VLDPBLocationSetPeerLocationRequest>, std::optional<kestros::Error>)>;

    // The caller has to keep the source alive itself, because only a weak reference is taken. The
    // endpoint may be left out.
    static std::shared_ptr<VLDPeerLocationRemote> init(std::weak_ptr<VLDPeerLocationRemoteSource> source,
                                                       kestros::lks::EndpointPtr endpoint = nullptr);
    ~VLDPeerLocationRemote() override;

    void updateLocationForPeer();

    void peerConnectionHandlePBSubclass(VLDPeerConnection& connection, const kestros::pb::MessagePtr& request,
                                        VLDPeerResponseCompletion completion) override;
    void locationManagerDidUpdateLocations(kestros::location::LocationManager& manager,
                                           const std::vector<kestros::location::Location>& locations) override;
    void locationManagerDidFailWithError(kestros::location::LocationManager& manager,
                                         const std::optional<kestros::Error>& error) override;
    void locationManagerDidChangeAuthorizationStatus(kestros::location::LocationManager& manager,
                                                     kestros::location::AuthorizationStatus status) override;
    void locationManagerDidPauseLocationUpdates(kestros::location::LocationManager& manager);
    void locationManagerDidResumeLocationUpdates(kestros::location::LocationManager& manager);

    const std::shared_ptr<VLDPeerConnection>& peerConnection() const { return _peerConnection; }
    const kestros::dispatch::QueuePtr& queue() const { return _queue; }
    bool isSearching() const;

    // Public in spite of the underscore, so a search can be started without a message from the
    // peer. The completion takes a message pointer and an optional error, and has to be ready for
    // a null pointer.
    void _getBestLocationWithCompletion(SearchCompletion completion);

private:
    VLDPeerLocationRemote() = default;
    const kestros::location::LocationManagerPtr& _locationManagerOnQueue();
    void _startLocationUpdates();
    void _stopBestLocationTimer();
    void _bestLocationTimerFired();
    void _executeBestLocationCompletionWithLocation(const std::optional<kestros::location::Location>& location,
                                                    std::optional<kestros::Error> error);
    void _sendUnsolicited(const std::shared_ptr<_VLDPBLocationSetPeerLocationRequest>& message);

    kestros::dispatch::QueuePtr _queue;
    std::shared_ptr<VLDPeerConnection> _peerConnection;
    kestros::location::LocationManagerPtr _locationManager;
    std::shared_ptr<kestros::dispatch::TimerSource> _bestLocationTimer;
    SearchCompletion _bestLocationCompletion;
    double _lastUnsolicitedLocationUpdate = 0;
    // Weak, so a source that owns this object does not form a cycle with it. It has to be locked
    // for each use and may turn out to be gone.
    std::weak_ptr<VLDPeerLocationRemoteSource> _source;
};
