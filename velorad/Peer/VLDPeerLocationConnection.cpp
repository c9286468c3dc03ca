/*
 * Joins a peer connection, which carries messages to and from the phone, with a policy that times
 * how long a received location may be kept. Answers and pushes both hop onto the serial queue and
 * restart the policy's timer before they reach the completion or the delegate. When the peer goes
 * away the policy is told, and its suggestion to clear comes back to this object, which passes it
 * to the delegate on the same queue.
 */
#include "velorad/Peer/VLDPeerLocationConnection.h"

#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "velorad/Peer/VLDPBLocationMessages.h"

namespace pb = kestros::pb;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;

namespace {

// The client's reading of a message: only a set-peer-location message carries a location.
std::optional<kestros::location::Location> _vld_performForPeerLocation(const pb::MessagePtr& message) {
    // The same message class serves as the phone's push and as its answer to a get request, so
    // both paths read it here; another class or a null message gives none.
    if (auto* set = dynamic_cast<_VLDPBLocationSetPeerLocationRequest*>(message.get())) return set->vld_location();
    return std::nullopt;
}

}  // namespace

std::shared_ptr<VLDPeerLocationConnection> VLDPeerLocationConnection::initWithDelegate(
    std::weak_ptr<VLDPeerLocationConnectionDelegate> delegate, kestros::lks::EndpointPtr endpoint) {
    auto self = std::shared_ptr<VLDPeerLocationConnection>(new VLDPeerLocationConnection());
    self->_queue =
        Queue::createSerial("VLDPeerLocationConnection", Queue::global(kestros::dispatch::Priority::UserInteractive));
    self->_delegate = std::move(delegate);
    // The policy first: once this is the peer connection's delegate, a location the phone pushes
    // may reach the queue at once, and its handler tells the policy.
    self->_locationPolicy = VLDPeerLocationPolicy::create();
    // The policy keeps only a weak reference back, so the two objects do not own each other in a
    // cycle.
    self->_locationPolicy->setDelegate(self);
    self->_peerConnection = VLDPeerConnection::initWithServiceIdentifier(
        VLDLocationServiceIdentifier, &VLDLocationRequestTypeForClass, true, std::move(endpoint));
    self->_peerConnection->setDelegateForRequestTypes(self, &VLDLocationRequestClassForType);
    return self;
}

void VLDPeerLocationConnection::getBestLocationWithCompletion(LocationCompletion completion) {
    if (!completion) kestros::assertionFailed("Invalid parameter not satisfying: completion");
    std::weak_ptr<VLDPeerLocationConnection> weak = weak_from_this();
    _queue->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        self->_peerConnection->sendRequest(
            std::make_shared<_VLDPBLocationGetPeerLocationRequest>(), &_VLDPBLocationSetPeerLocationRequest::cls(),
            [weak, completion](pb::MessagePtr response, std::optional<Error> error) {
                auto self = weak.lock();
                // If this object went away while the request was under way, its queue is gone too,
                // so the caller gets none directly on the thread that delivered the response.
                if (!self) {
                    completion(std::nullopt);
                    return;
                }
                self->_queue->async([self, response, error, completion] {
                    if (!response) {
                        AFLog(3, AFLogContext::Location, "Unable to get best location from peer: {}",
                              error ? error->description() : "(null)");
                        completion(std::nullopt);
                        return;
                    }
                    auto location = _vld_performForPeerLocation(response);
                    // Told before the completion runs, so the age timer is already going when the
                    // caller receives the location.
                    self->_locationPolicy->locationDataWasRecievedFromPeer();
                    completion(location);
                });
            });
    });
}

void VLDPeerLocationConnection::peerConnectionHandlePBSubclass(VLDPeerConnection&, const pb::MessagePtr& request,
                                                               VLDPeerResponseCompletion completion) {
    auto location = _vld_performForPeerLocation(request);
    std::weak_ptr<VLDPeerLocationConnection> weak = weak_from_this();
    _queue->async([weak, location] {
        auto self = weak.lock();
        if (!self) return;
        self->_locationPolicy->locationDataWasRecievedFromPeer();
        if (auto d = self->_delegate.lock()) d->peerLocationConnectionDidReceiveUnsolicitedLocation(*self, location);
    });
    // Pushes come fire-and-forget; a peer that waits anyway gets an empty answer rather than none.
    if (completion) completion(nullptr, std::nullopt);
}

void VLDPeerLocationConnection::peerConnectionPeerAvailabilityDidChange(VLDPeerConnection&, bool available) {
    // Only losing the peer matters: it makes the policy drop its timer and suggest clearing. A
    // peer that comes back changes nothing until it sends a location.
    if (available) return;
    std::weak_ptr<VLDPeerLocationConnection> weak = weak_from_this();
    _queue->async([weak] {
        if (auto self = weak.lock()) self->_locationPolicy->locationPeerDidChange();
    });
}

void VLDPeerLocationConnection::peerLocationPolicySuggestsClearingCachedLocation(VLDPeerLocationPolicy&) {
    std::weak_ptr<VLDPeerLocationConnection> weak = weak_from_this();
    // This must queue rather than wait: the call comes in on the policy's queue, while a block on
    // this object's queue may be waiting for that queue in locationDataWasRecievedFromPeer, and
    // two waits would deadlock.
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->_delegate.lock()) d->peerLocationConnectionSuggestsClearingCachedLocation(*self);
    });
}
