#pragma once

// The one object per peer service that manages the proxied server stream's byte-stream pairs over
// the messaging layer. The client end (the wrist device) wakes the listening end (the phone) with
// a wake-up naming a new stream and opens that stream; the listening end opens a named stream
// only when woken. One prepared pair is kept ready ahead of need and handed to one requester at a
// time; when the requester closes it, the next is prepared at once. It also carries the metrics
// request and its answer, re-establishes after the listening end restarts, follows the paired
// device's nearness and sets the Bluetooth Classic link preference.
//
// Everything happens on the serial queue "VLDPeerStreamConnection"; completions and delegate
// callbacks run there too.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/LKSDeviceConnection.h"
#include "kestros/lks/Service.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDPeerStreamConnection.h"

class _VLDPBProxyWakeUpRequest;
class _VLDPBProxyGetMetricsRequest;
class _VLDPBProxyReestablishRequest;

class VLDSharedPeerStreamConnection : public kestros::lks::ServiceDelegate,
                                      public std::enable_shared_from_this<VLDSharedPeerStreamConnection> {
public:
    using StreamPairCompletion = std::function<void(kestros::lks::LKSDeviceConnectionPtr,
                                                    std::shared_ptr<kestros::net::InputStream>,
                                                    std::shared_ptr<kestros::net::OutputStream>,
                                                    std::optional<kestros::Error>)>;
    using MetricsCompletion = std::function<void(VLDConnectionMetricsPtr)>;

    // The shared connection of the identifier, made on first use; the role given first holds for
    // the process's life. None for an empty identifier.
    static std::shared_ptr<VLDSharedPeerStreamConnection> sharedPeerStreamConnectionWithServiceIdentifier(
        const std::string& identifier, bool listener);
    // A connection of its own on the given device (a simulated one in tests); not in the table.
    static std::shared_ptr<VLDSharedPeerStreamConnection> _initWithServiceIdentifier(
        const std::string& identifier, bool listener, kestros::lks::EndpointPtr endpoint = nullptr);
    ~VLDSharedPeerStreamConnection() override;

    void addDelgate(std::weak_ptr<VLDPeerStreamConnectionDelegate> delegate);
    void removeDelegate(const std::shared_ptr<VLDPeerStreamConnectionDelegate>& delegate);
    void getStreamPairForConnection(const std::shared_ptr<VLDPeerStreamConnection>& connection,
                                    StreamPairCompletion completion);
    void closeForConnection(const std::shared_ptr<VLDPeerStreamConnection>& connection);
    void getRemoteMetrics(MetricsCompletion completion);
    // Not from the connection's own queue.
    bool hasNearbyPeer();
    void setPreferBTClassic(bool prefers);

    // The layer's callbacks, on the queue.
    void serviceAccountIncomingUnhandledProtobufFromIDContext(kestros::lks::Service& service,
                                                              const kestros::lks::Account& account,
                                                              const kestros::lks::Protobuf& protobuf,
                                                              const std::string& fromID,
                                                              const kestros::lks::MessageContext& context) override;
    void serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service& service,
                                                         const kestros::lks::Account& account,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<kestros::Error>& error) override;
    void serviceNearbyDevicesChanged(kestros::lks::Service& service,
                                     const std::vector<kestros::lks::Device>& devices) override;
    void serviceDevicesChanged(kestros::lks::Service& service,
                               const std::vector<kestros::lks::Device>& devices) override;

    // The incoming messages, from their dispatch.
    void _handleWakeUpMessage(const _VLDPBProxyWakeUpRequest& request, const kestros::lks::MessageContext& context);
    void _handleGetMetricsMessage(const _VLDPBProxyGetMetricsRequest& request,
                                  const kestros::lks::MessageContext& context);
    void _handleReestablishMessage(const _VLDPBProxyReestablishRequest& request,
                                   const kestros::lks::MessageContext& context);
    void _handleResponseProtobuf(const kestros::lks::Protobuf& protobuf, const std::string& identifier);

    bool isListener() const { return listener_; }
    const std::string& identifier() const { return identifier_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const kestros::lks::ServicePtr& lksService() const { return lksService_; }
    // The paired device's model and build as last seen (on the queue).
    const std::optional<std::string>& productType() const { return productType_; }
    const std::optional<std::string>& buildVersion() const { return buildVersion_; }

    // How the wrist device refreshes the phone's shared data when the phone comes near (the
    // command centre's update without its cache); done is called when it ends. None: no refresh.
    using SharedDataUpdater = std::function<void(std::function<void()> done)>;
    static void setSharedDataUpdater(SharedDataUpdater updater);

private:
    VLDSharedPeerStreamConnection(std::string identifier, bool listener);
    void start(kestros::lks::EndpointPtr endpoint);

    std::optional<kestros::lks::Device> pairedDevice() const;
    void _updatePairedDeviceInfo();
    void _requestStreamEstablishment();
    void _invokeStreamCompletionWithCurrentStreamsOrError(std::optional<kestros::Error> error);
    void _getStreamPairFromDevice();
    bool _wakeUpRemoteForStreamIdentifier(const std::string& streamIdentifier);
    void _getStreamPairFromDeviceForStreamIdentifier(const std::optional<std::string>& streamIdentifier);
    void deviceConnectionCompleted(const kestros::lks::LKSDeviceConnectionPtr& connection,
                                   const std::optional<std::string>& streamIdentifier,
                                   std::shared_ptr<kestros::net::InputStream> input,
                                   std::shared_ptr<kestros::net::OutputStream> output,
                                   std::optional<kestros::Error> error);
    void _close();
    void _initiateOpmitisticEagerStreamFetchRetry();
    void _wakeUpMessageFailedWithError(const kestros::Error& error);
    void _invokeMetricsCompletionWithMetrics(VLDConnectionMetricsPtr metrics, const std::string& identifier);
    void _setPreferBTClassic(bool prefers);
    std::vector<std::shared_ptr<VLDPeerStreamConnectionDelegate>> liveDelegates();
    VLDPeerStreamConnection* currentHandle() const;

    const bool listener_;
    const std::string identifier_;
    kestros::dispatch::QueuePtr queue_;
    kestros::lks::ServicePtr lksService_;
    std::vector<std::weak_ptr<VLDPeerStreamConnectionDelegate>> delegates_;
    std::weak_ptr<VLDPeerStreamConnection> currentPeerStreamConnection_;
    StreamPairCompletion streamPairCompletion_;
    kestros::lks::LKSDeviceConnectionPtr deviceConnection_;
    std::shared_ptr<kestros::net::InputStream> inputStream_;
    std::shared_ptr<kestros::net::OutputStream> outputStream_;
    std::optional<std::string> streamPairIdentifier_;
    bool establishingStreams_ = false;
    bool streamsForConnectionHaveBeenVended_ = false;
    bool optimisticRetriesAreBlocked_ = false;
    std::optional<std::string> wakeupMessageIdentifier_;
    std::map<std::string, MetricsCompletion> metricsResponses_;
    bool prefersBTClassic_ = false;
    std::optional<std::string> productType_;
    std::optional<std::string> buildVersion_;
    bool peerSupportsNamedStreams_ = false;
    bool hasOutandingDeviceSharedDataFetch_ = false;
};

// The errors of VLDPeerStreamConnectionErrorDomain.
kestros::Error VLDPeerStreamConnectionError(int64_t code, std::optional<kestros::Error> underlying = std::nullopt);
