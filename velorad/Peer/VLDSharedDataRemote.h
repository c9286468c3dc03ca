#pragma once

// The phone's end of the device service: answers the wrist device's requests for the shared
// settings record, pushes a fresh record on every VLDSharedDataDidChangeNotification, and starts
// the requests the wrist device hands over. Works on its queue "VLDSharedDataRemote".

#include <functional>
#include <memory>
#include <optional>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/lks/Service.h"
#include "kestros/notify/NotificationCenter.h"
#include "velorad/Peer/VLDPeerConnection.h"
#include "velorad/Peer/VLDSharedData.h"

class _VLDPBDeviceSetDataRequest;
class _VLDPBDeviceStartRemoteRequest;

// What the daemon core gives the serving end; answers may come on any queue.
class VLDSharedDataRemoteSource {
public:
    virtual ~VLDSharedDataRemoteSource() = default;
    virtual void getSharedDataForPeer(std::function<void(VLDSharedData)> completion) = 0;
    virtual void handleRemoteRequest(kestros::af::AFRequestInfo info, std::function<void(bool success)> completion) = 0;
};

class VLDSharedDataRemote : public VLDPeerConnectionDelegate, public std::enable_shared_from_this<VLDSharedDataRemote> {
public:
    static std::shared_ptr<VLDSharedDataRemote> init(std::weak_ptr<VLDSharedDataRemoteSource> source,
                                                     kestros::lks::EndpointPtr endpoint = nullptr);
    ~VLDSharedDataRemote() override;

    void pushSharedDataToPeer(std::function<void()> completion);

    void peerConnectionHandlePBSubclass(VLDPeerConnection& connection, const kestros::pb::MessagePtr& request,
                                        VLDPeerResponseCompletion completion) override;

    const std::shared_ptr<VLDPeerConnection>& peerConnection() const { return _peerConnection; }

private:
    VLDSharedDataRemote() = default;
    std::shared_ptr<_VLDPBDeviceSetDataRequest> _setDataFromSharedData(const VLDSharedData& data) const;
    void _getDataWithPBCompletion(VLDPeerResponseCompletion completion);
    void _startRemoteRequest(const _VLDPBDeviceStartRemoteRequest& request, VLDPeerResponseCompletion completion);

    kestros::dispatch::QueuePtr _queue;
    std::shared_ptr<VLDPeerConnection> _peerConnection;
    std::optional<VLDSharedData> _data;
    std::weak_ptr<VLDSharedDataRemoteSource> _source;
    kestros::notify::ObserverToken _observer;
};
