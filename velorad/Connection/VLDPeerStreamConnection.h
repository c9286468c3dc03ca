#pragma once

// What a user of the proxied server stream holds: a handle on the shared peer stream connection
// of one peer service. It registers its user's delegate there, asks for a stream pair, keeps the
// device connection the pair came with and closes it, which makes the shared connection prepare
// the next pair. The stream provider of the wrist device holds one in the client role; the relay
// on the phone one in the listening role.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/lks/LKSDeviceConnection.h"
#include "velorad/Connection/VLDConnectionMetrics.h"

namespace kestros::net {
class InputStream;
class OutputStream;
}  // namespace kestros::net

class VLDPeerStreamConnection;
class VLDSharedPeerStreamConnection;

inline constexpr const char* kVLDProxyServiceIdentifier = "com.quillon.private.alvorn.velora.proxy";

// Codes of VLDPeerStreamConnectionErrorDomain.
inline constexpr int64_t kVLDPeerStreamConnectionErrorNoDevice = 0;          // no paired device
inline constexpr int64_t kVLDPeerStreamConnectionErrorDeviceConnectionClosed = 1;
inline constexpr int64_t kVLDPeerStreamConnectionErrorNoNearbyPeer = 2;
inline constexpr int64_t kVLDPeerStreamConnectionErrorStreamPairInterrupted = 3;  // a newer request came
inline constexpr int64_t kVLDPeerStreamConnectionErrorRemoteWokeForNewStream = 4;

// Told on the shared connection's queue; the first argument is the current handle, if any.
class VLDPeerStreamConnectionDelegate {
public:
    virtual ~VLDPeerStreamConnectionDelegate() = default;
    // The pair in use is no longer valid.
    virtual void peerStreamConnectionFailedWithError(VLDPeerStreamConnection* connection,
                                                     const kestros::Error& error) = 0;
    // Optional: the client end has woken this end.
    virtual bool respondsToHasIncomingPeer() const { return false; }
    virtual void peerStreamConnectionHasIncomingPeer(VLDPeerStreamConnection* connection) { (void)connection; }
    // Optional: the other end asks for metrics; call completion once with them or none.
    virtual bool respondsToRequestMetrics() const { return false; }
    virtual void peerStreamConnectionRequestMetrics(VLDPeerStreamConnection* connection,
                                                    std::function<void(VLDConnectionMetricsPtr)> completion) {
        (void)connection;
        (void)completion;
    }
};

class VLDPeerStreamConnection : public std::enable_shared_from_this<VLDPeerStreamConnection> {
public:
    using StreamPairCompletion = std::function<void(std::shared_ptr<kestros::net::InputStream>,
                                                    std::shared_ptr<kestros::net::OutputStream>,
                                                    std::optional<kestros::Error>)>;

    static std::shared_ptr<VLDPeerStreamConnection> initWithServiceIdentifier(
        const std::string& identifier, std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate, bool listener);
    // A handle on a given shared connection (one of a simulated device in tests).
    static std::shared_ptr<VLDPeerStreamConnection> initWithSharedConnection(
        std::shared_ptr<VLDSharedPeerStreamConnection> shared, std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate);

    // The completion runs on the shared connection's queue, once.
    void getStreamPair(StreamPairCompletion completion);
    void getRemoteMetrics(std::function<void(VLDConnectionMetricsPtr)> completion);
    bool hasNearbyPeer();
    void close();

    const std::shared_ptr<VLDSharedPeerStreamConnection>& sharedConnection() const { return sharedConnection_; }
    std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate() const { return delegate_; }

private:
    VLDPeerStreamConnection() = default;

    std::shared_ptr<VLDSharedPeerStreamConnection> sharedConnection_;
    std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate_;
    kestros::lks::LKSDeviceConnectionPtr vendedDeviceConnection_;  // on the shared connection's queue
};

// Switches the proxy service's Bluetooth Classic link preference (the command centre, as its
// first client comes and its last goes).
void VLDSetProxyStreamPrefersBluetoothClassic(bool prefers);
