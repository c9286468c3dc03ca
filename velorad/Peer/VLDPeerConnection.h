#pragma once

// The request/response channel on one peer messaging service: sends protocol-buffer requests to
// the default paired device, matches the peer's responses to the waiting requesters, hands the
// peer's requests to the delegate and sends its answers back. The channel knows nothing of the
// messages: the service gives two functions between message classes and 16-bit type codes.
//
// All channel state is touched on its queue "VLDRemotePeerConnection"; the messaging layer calls
// back there. The send operations may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "kestros/pb/Message.h"
#include "velorad/Peer/VLDPeerConnectionDelegate.h"

inline constexpr const char* VLDRemoteConnectionErrorDomain = "VLDRemoteConnectionErrorDomain";
enum VLDRemoteConnectionErrorCode : int64_t {
    VLDRemoteConnectionErrorSendFailed = 3,
    VLDRemoteConnectionErrorNoNearbyPeer = 4,
};

inline constexpr int64_t VLDPeerMessagePriority = 300;

// How long a request with a completion waits for its answer when the caller names no time-out
// (seconds). A phone whose daemon takes a request and never answers it, or dies after delivery,
// must not leave a requester waiting for ever: at this time the request completes with code 3.
inline constexpr double VLDPeerRequestDefaultTimeout = 30.0;

using VLDRequestTypeFunc = uint16_t (*)(const kestros::pb::MessageClass& cls);
using VLDRequestClassFunc = const kestros::pb::MessageClass* (*)(uint16_t type);

class VLDPeerConnection : public kestros::lks::ServiceDelegate, public std::enable_shared_from_this<VLDPeerConnection> {
public:
    // Both the identifier and the function are required. The service object is made on first use
    // on endpoint (this device when none).
    static std::shared_ptr<VLDPeerConnection> initWithServiceIdentifier(std::string identifier, VLDRequestTypeFunc func,
                                                                        bool requireNearbyPeer = false,
                                                                        kestros::lks::EndpointPtr endpoint = nullptr);
    ~VLDPeerConnection() override;

    void setDelegateForRequestTypes(std::weak_ptr<VLDPeerConnectionDelegate> delegate, VLDRequestClassFunc func);

    void sendRequest(const kestros::pb::MessagePtr& request);
    void sendRequest(const kestros::pb::MessagePtr& request, bool fireAndForget);
    void sendRequest(const kestros::pb::MessagePtr& request, const kestros::pb::MessageClass* responseClass,
                     VLDPeerResponseCompletion completion);
    void sendRequest(const kestros::pb::MessagePtr& request, const kestros::pb::MessageClass* responseClass,
                     double timeout, VLDPeerResponseCompletion completion);
    void sendRequestOverridingRequireNearbyPeer(const kestros::pb::MessagePtr& request,
                                                const kestros::pb::MessageClass* responseClass,
                                                bool overrideRequireNearbyPeer, VLDPeerResponseCompletion completion);

    // On the caller's thread.
    bool hasPeer() const;
    std::optional<std::string> peerType() const;
    std::optional<std::string> peerName() const;
    std::optional<std::string> peerVersion() const;
    std::optional<std::string> peerBuildVersion() const;
    const std::string& serviceIdentifier() const { return _identifier; }
    const kestros::dispatch::QueuePtr& queue() const { return _queue; }

    // What waits for an answer (read on the queue), for tests.
    size_t pendingRequestCount() const;

    // The messaging layer, on the queue.
    void serviceAccountIncomingUnhandledProtobufFromIDContext(kestros::lks::Service& service,
                                                              const kestros::lks::Account& account,
                                                              const kestros::lks::Protobuf& protobuf,
                                                              const std::string& fromID,
                                                              const kestros::lks::MessageContext& context) override;
    void serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service& service,
                                                         const kestros::lks::Account& account,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<kestros::Error>& error) override;
    // A paired device that leaves the list will answer nothing: what waits for it fails.
    void serviceDevicesChanged(kestros::lks::Service& service, const std::vector<kestros::lks::Device>& devices) override;

private:
    VLDPeerConnection(std::string identifier, VLDRequestTypeFunc func, bool requireNearbyPeer,
                      kestros::lks::EndpointPtr endpoint);

    void _sendRequest(const kestros::pb::MessagePtr& request, const kestros::pb::MessageClass* responseClass,
                      bool fireAndForget, double timeout, std::optional<bool> overrideRequireNearbyPeer,
                      VLDPeerResponseCompletion completion);
    kestros::lks::ServicePtr _service();
    kestros::lks::ServicePtr _existingService() const;
    std::optional<kestros::lks::Device> _pairedDevice() const;
    bool _hasNearbyPeer();
    void _sendResponse(const kestros::pb::MessagePtr& response, const std::string& requestId);
    void _invokeCompletionForIdentifier(const std::string& identifier, const kestros::lks::Protobuf* response,
                                        std::optional<kestros::Error> error);
    static kestros::Error _wrappedSendFailureError(const std::optional<kestros::Error>& error);
    void _failAllPending(const kestros::Error& underlying);

    const std::string _identifier;
    const bool _requireNearbyPeer;
    kestros::dispatch::QueuePtr _queue;
    kestros::lks::EndpointPtr _endpoint;
    // Made on the queue, read from any thread by the peer description.
    mutable std::mutex _serviceLock;
    kestros::lks::ServicePtr _lksService;
    std::optional<std::map<std::string, VLDPeerResponseCompletion>> _completions;
    std::map<std::string, const kestros::pb::MessageClass*> _responseClasses;
    std::weak_ptr<VLDPeerConnectionDelegate> _delegate;
    bool _hasDelegate = false;  // set, even if it has gone since
    VLDRequestTypeFunc _requestMapFunc;
    VLDRequestClassFunc _classMapFunc = nullptr;
};

// The process-wide destination set: only the default paired device.
const std::set<std::string>& VLDPeerConnectionDestinations();
