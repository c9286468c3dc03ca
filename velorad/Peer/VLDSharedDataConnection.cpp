/*
 * Keeps a local copy of the phone's settings record and carries requests to the phone over a peer
 * channel. Public calls hop to one serial queue, and answers to a fetch hop back to it, so the
 * cached record is read and written there without a lock. A record enters the cache by two paths:
 * as the answer to a fetch, which goes to the caller's completion, or as a push from the phone,
 * which goes to the delegate. Blocks hold the object weakly, so work still waiting when it goes
 * away is dropped without calling its completion.
 */
#include "velorad/Peer/VLDSharedDataConnection.h"

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"

namespace pb = kestros::pb;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;

std::shared_ptr<VLDSharedDataConnection> VLDSharedDataConnection::initWithDelegate(
    std::weak_ptr<VLDSharedDataConnectionDelegate> delegate, kestros::lks::EndpointPtr endpoint) {
    // An expired weak pointer covers both a delegate that was never set and one that is already
    // gone. This is checked at creation only; later uses lock it and skip the call if it has died.
    if (delegate.expired()) kestros::assertionFailed("Invalid parameter not satisfying: delegate");
    // The constructor is private, so make_shared cannot reach it and plain new is used.
    auto self = std::shared_ptr<VLDSharedDataConnection>(new VLDSharedDataConnection());
    self->_queue = kestros::dispatch::Queue::createSerial("VLDSharedDataConnection");
    self->_delegate = std::move(delegate);
    self->_peerConnection = VLDPeerConnection::initWithServiceIdentifier(
        VLDDeviceServiceIdentifier, &VLDDeviceRequestTypeForClass, false, std::move(endpoint));
    // Needs self to be owned by a shared_ptr already, hence a step after construction and not part
    // of the constructor.
    self->_peerConnection->setDelegateForRequestTypes(self, &VLDDeviceRequestClassForType);
    return self;
}

void VLDSharedDataConnection::getSharedDataFromPeerUseCache(bool useCache, DataCompletion completion) {
    // With nobody to tell, no fetch is made either, so a call without a completion does not fill
    // the cache.
    if (!completion) return;
    std::weak_ptr<VLDSharedDataConnection> weak = weak_from_this();
    _queue->async([weak, useCache, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // With useCache true but nothing cached yet, this falls through to a fetch, as it does
        // when useCache is false.
        if (useCache && self->_data) {
            completion(self->_data);
            return;
        }
        self->_peerConnection->sendRequest(
            std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
            [weak, completion](pb::MessagePtr response, std::optional<Error>) {
                auto self = weak.lock();
                if (!self) return;
                // Returns to the queue before touching _data, whatever queue the answer came on.
                self->_queue->async([self, response, completion] {
                    // An answer with no field present is how the phone says it could not answer
                    // (no handler, undecodable request): it is a failure, never a record with
                    // every switch off that would wipe this device's account.
                    auto* message = dynamic_cast<_VLDPBDeviceSetDataRequest*>(response.get());
                    // The cast gives null for a missing response as well as for one of another
                    // class, so a failed send ends here too and the error itself is not looked at.
                    // _data keeps its earlier value.
                    if (!message || message->isEmpty()) {
                        completion(std::nullopt);
                        return;
                    }
                    self->_data = message->_vld_data();
                    completion(self->_data);
                });
            });
    });
}

void VLDSharedDataConnection::startRemoteRequest(const kestros::af::AFRequestInfo& info, ErrorCompletion completion) {
    std::weak_ptr<VLDSharedDataConnection> weak = weak_from_this();
    _queue->async([weak, info, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto request = std::make_shared<_VLDPBDeviceStartRemoteRequest>();
        request->_vld_setRequestInfo(info);
        // The argument true demands a nearby phone for this one request, although the channel was
        // made without that demand. With the phone out of range the completion gets the channel's
        // error instead of a long wait.
        self->_peerConnection->sendRequestOverridingRequireNearbyPeer(
            request, &_VLDPBDeviceStartRemoteResponse::cls(), true,
            [completion](pb::MessagePtr response, std::optional<Error> error) {
                if (!completion) return;
                if (error) {
                    completion(error);
                    return;
                }
                auto* r = dynamic_cast<_VLDPBDeviceStartRemoteResponse*>(response.get());
                // A missing response, a response without the success field and success set to
                // false all become the same error. For example, an empty answer has no success
                // field, so it gives code 1200 and not a silent success.
                if (!r || !r->hasSuccess() || !r->success()) {
                    completion(Error(kestros::af::kAFAssistantErrorDomain, VLDRemoteRequestFailedErrorCode));
                    return;
                }
                completion(std::nullopt);
            });
    });
}

std::optional<std::string> VLDSharedDataConnection::peerType() const {
    return _queue->syncValue([&] { return _peerConnection->peerType(); });
}

std::optional<std::string> VLDSharedDataConnection::peerBuildVersion() const {
    return _queue->syncValue([&] { return _peerConnection->peerBuildVersion(); });
}

std::optional<VLDSharedData> VLDSharedDataConnection::cachedData() const {
    // Runs behind the work already on the serial queue, so a pushed record queued earlier is seen
    // here.
    return _queue->syncValue([&] { return _data; });
}

void VLDSharedDataConnection::_dataDidUpdate(const VLDSharedData& data) {
    std::weak_ptr<VLDSharedDataConnection> weak = weak_from_this();
    _queue->async([weak, data] {
        auto self = weak.lock();
        if (!self) return;
        // Stored before the delegate is told, so the cache already holds the new record during the
        // callback.
        self->_data = data;
        if (auto d = self->_delegate.lock()) d->sharedDataConnectionDidUpdateSharedData(*self, data);
    });
}

void VLDSharedDataConnection::peerConnectionHandlePBSubclass(VLDPeerConnection&, const pb::MessagePtr& request,
                                                             VLDPeerResponseCompletion completion) {
    // Only a pushed record means something here; any other request gets an empty answer.
    if (auto* set = dynamic_cast<_VLDPBDeviceSetDataRequest*>(request.get())) {
        if (set->isEmpty()) {
            AFLog(4, AFLogContext::IdentityServices, "{}", "Ignoring shared data push with no field present");
        } else {
            _dataDidUpdate(set->_vld_data());
        }
    }
    // The reply does not wait for the update queued above; it tells the phone that the push
    // arrived, not that the delegate has seen it.
    if (completion) completion(nullptr, std::nullopt);
}
