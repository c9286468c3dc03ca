#pragma once

// The wrist device's end of the location service: asks the phone for its best location for the
// location provider, passes on the locations the phone pushes, and tells the provider when a
// received location has become too old (VLDPeerLocationPolicy). The channel needs the phone
// nearby. Works on its queue "VLDPeerLocationConnection".

#include <functional>
#include <memory>
#include <optional>

#include "kestros/lks/Service.h"
#include "kestros/location/LocationManager.h"
#include "velorad/Peer/VLDPeerConnection.h"
#include "velorad/Peer/VLDPeerLocationPolicy.h"

class VLDPeerLocationConnection;

class VLDPeerLocationConnectionDelegate {
public:
    virtual ~VLDPeerLocationConnectionDelegate() = default;
    virtual void peerLocationConnectionDidReceiveUnsolicitedLocation(
        VLDPeerLocationConnection& connection, const std::optional<kestros::location::Location>& location) {}
    virtual void peerLocationConnectionSuggestsClearingCachedLocation(VLDPeerLocationConnection& connection) {}
};

class VLDPeerLocationConnection : public VLDPeerConnectionDelegate,
                                  public VLDPeerLocationPolicyDelegate,
                                  public std::enable_shared_from_this<VLDPeerLocationConnection> {
public:
    using LocationCompletion = std::function<void(std::optional<kestros::location::Location>)>;

    static std::shared_ptr<VLDPeerLocationConnection> initWithDelegate(
        std::weak_ptr<VLDPeerLocationConnectionDelegate> delegate, kestros::lks::EndpointPtr endpoint = nullptr);

    // The completion is required; none when the phone is away or the request failed.
    void getBestLocationWithCompletion(LocationCompletion completion);

    void peerConnectionHandlePBSubclass(VLDPeerConnection& connection, const kestros::pb::MessagePtr& request,
                                        VLDPeerResponseCompletion completion) override;
    void peerConnectionPeerAvailabilityDidChange(VLDPeerConnection& connection, bool available) override;
    void peerLocationPolicySuggestsClearingCachedLocation(VLDPeerLocationPolicy& policy) override;

    const std::shared_ptr<VLDPeerConnection>& peerConnection() const { return _peerConnection; }
    const std::shared_ptr<VLDPeerLocationPolicy>& locationPolicy() const { return _locationPolicy; }

private:
    VLDPeerLocationConnection() = default;

    kestros::dispatch::QueuePtr _queue;
    std::weak_ptr<VLDPeerLocationConnectionDelegate> _delegate;
    std::shared_ptr<VLDPeerConnection> _peerConnection;
    std::shared_ptr<VLDPeerLocationPolicy> _locationPolicy;
};
