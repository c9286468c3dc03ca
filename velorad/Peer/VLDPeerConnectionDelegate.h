#pragma once

// What a peer request channel tells its user: the requests the paired device sends.

#include <functional>
#include <optional>

#include "kestros/base/Error.h"
#include "kestros/pb/Message.h"

class VLDPeerConnection;

// Takes (response message or none, error or none); may be called on any thread.
using VLDPeerResponseCompletion = std::function<void(kestros::pb::MessagePtr, std::optional<kestros::Error>)>;

class VLDPeerConnectionDelegate {
public:
    virtual ~VLDPeerConnectionDelegate() = default;
    // An incoming request, already decoded; the completion is empty when the peer expects no
    // answer.
    virtual void peerConnectionHandlePBSubclass(VLDPeerConnection& connection, const kestros::pb::MessagePtr& request,
                                                VLDPeerResponseCompletion completion) = 0;
    virtual void peerConnectionPeerAvailabilityDidChange(VLDPeerConnection& connection, bool available) {}
};
