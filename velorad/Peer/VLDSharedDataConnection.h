#pragma once

// The wrist device's end of the device service: fetches the phone's shared settings record,
// caches it, hands every record received to its delegate (the daemon core), and asks the phone to
// start an assistant request there. Works on its queue "VLDSharedDataConnection".

#include <functional>
#include <memory>
#include <optional>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "velorad/Peer/VLDPeerConnection.h"
#include "velorad/Peer/VLDSharedData.h"
#include "velorad/Peer/VLDSharedDataConnectionDelegate.h"

// The assistant-services error of a request the phone did not start.
inline constexpr int64_t VLDRemoteRequestFailedErrorCode = 1200;


class VLDSharedDataConnection : public VLDPeerConnectionDelegate,
                                public std::enable_shared_from_this<VLDSharedDataConnection> {
public:
    using DataCompletion = std::function<void(std::optional<VLDSharedData>)>;
    using ErrorCompletion = std::function<void(std::optional<kestros::Error>)>;

    // The delegate is required.
    static std::shared_ptr<VLDSharedDataConnection> initWithDelegate(std::weak_ptr<VLDSharedDataConnectionDelegate> delegate,
                                                                     kestros::lks::EndpointPtr endpoint = nullptr);

    // The cached record when allowed and present, else the phone's; none when the fetch failed
    // (the cache is then kept).
    void getSharedDataFromPeerUseCache(bool useCache, DataCompletion completion);
    void startRemoteRequest(const kestros::af::AFRequestInfo& info, ErrorCompletion completion);
    // Wait for the queue.
    std::optional<std::string> peerType() const;
    std::optional<std::string> peerBuildVersion() const;
    std::optional<VLDSharedData> cachedData() const;

    void peerConnectionHandlePBSubclass(VLDPeerConnection& connection, const kestros::pb::MessagePtr& request,
                                        VLDPeerResponseCompletion completion) override;

    const std::shared_ptr<VLDPeerConnection>& peerConnection() const { return _peerConnection; }

private:
    VLDSharedDataConnection() = default;
    void _dataDidUpdate(const VLDSharedData& data);

    kestros::dispatch::QueuePtr _queue;
    std::weak_ptr<VLDSharedDataConnectionDelegate> _delegate;
    std::optional<VLDSharedData> _data;
    std::shared_ptr<VLDPeerConnection> _peerConnection;
};
