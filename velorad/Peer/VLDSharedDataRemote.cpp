/*
 * Serves the settings record to the wrist device and passes its assistant requests on to a source
 * in the daemon. Change notifications, incoming messages and the source's answers are all brought
 * to one serial queue, where the last record is kept. A push asks the source anew, while a get
 * request is answered from the kept record if there is one. Both ways out build the message
 * through the same step, which adapts the record to the languages the peer supports.
 */
#include "velorad/Peer/VLDSharedDataRemote.h"

#include <algorithm>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDSharedDataConnection.h"

namespace pb = kestros::pb;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {
constexpr AFLogContext kContext = AFLogContext::IdentityServices;
}

std::shared_ptr<VLDSharedDataRemote> VLDSharedDataRemote::init(std::weak_ptr<VLDSharedDataRemoteSource> source,
                                                               kestros::lks::EndpointPtr endpoint) {
    auto self = std::shared_ptr<VLDSharedDataRemote>(new VLDSharedDataRemote());
    self->_queue = kestros::dispatch::Queue::createSerial("VLDSharedDataRemote");
    self->_source = std::move(source);
    self->_peerConnection = VLDPeerConnection::initWithServiceIdentifier(
        VLDDeviceServiceIdentifier, &VLDDeviceRequestTypeForClass, false, std::move(endpoint));
    self->_peerConnection->setDelegateForRequestTypes(self, &VLDDeviceRequestClassForType);
    // The observer block must not own the object: the notification center would then keep it
    // alive, and the destructor that removes the observer would not run.
    std::weak_ptr<VLDSharedDataRemote> weak = self;
    self->_observer = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        VLDSharedDataDidChangeNotification, nullptr, self->_queue, [weak](const kestros::notify::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            AFLog(6, kContext, "{}", "Shared data did change; pushing to peer");
            self->pushSharedDataToPeer(nullptr);
        });
    return self;
}

VLDSharedDataRemote::~VLDSharedDataRemote() { kestros::notify::NotificationCenter::defaultCenter().removeObserver(_observer); }

// Builds the outgoing message and switches the assistant off in it if the peer cannot handle the
// language. Only the message is changed; the kept record stays as the source gave it, so the
// choice is made anew for each message.
std::shared_ptr<_VLDPBDeviceSetDataRequest> VLDSharedDataRemote::_setDataFromSharedData(const VLDSharedData& data) const {
    auto message = std::make_shared<_VLDPBDeviceSetDataRequest>();
    message->_vld_setData(data);
    auto languages = kestros::af::AFSupportedLanguagesForRemoteDevice(_peerConnection->peerName().value_or(""),
                                                                      _peerConnection->peerVersion().value_or(""));
    auto code = message->languageCode();
    // Three cases switch it off: no language list for this peer, no language in the record, or a
    // language that is not in the list. With a list of en-US and fr-FR, a record with en-GB goes
    // out disabled even if it was enabled. The comparison is exact, so a shared prefix does not
    // count.
    if (!languages || !code || std::find(languages->begin(), languages->end(), *code) == languages->end()) {
        AFLog(6, kContext, "{}", "Forcing Velora to off because peer does not support language");
        message->setVeloraEnabled(false);
    }
    return message;
}

void VLDSharedDataRemote::pushSharedDataToPeer(std::function<void()> completion) {
    // Checked before the source is asked, so no record is gathered that could not be sent. The
    // completion then runs at once on the caller's thread, while after a send it runs on the
    // queue.
    if (!_peerConnection->hasPeer()) {
        AFLog(6, kContext, "{}", "Not pushing shared data because we have no peer");
        if (completion) completion();
        return;
    }
    auto source = _source.lock();
    if (!source) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<VLDSharedDataRemote> weak = weak_from_this();
    source->getSharedDataForPeer([weak, completion](VLDSharedData data) {
        auto self = weak.lock();
        if (!self) return;
        self->_queue->async([self, data, completion] {
            self->_data = data;
            self->_peerConnection->sendRequest(self->_setDataFromSharedData(data));
            // Runs once the message is handed to the channel. No response is asked for, so this
            // does not say that the wrist device received it.
            if (completion) completion();
        });
    });
}

void VLDSharedDataRemote::_getDataWithPBCompletion(VLDPeerResponseCompletion completion) {
    // _data is read without a lock below, which is sound only on the queue.
    _queue->assertCurrent();
    if (_data) {
        AFLog(6, kContext, "{}", "Already have Peer Data returning now!");
        if (completion) completion(_setDataFromSharedData(*_data), std::nullopt);
        return;
    }
    AFLog(6, kContext, "{}", "Getting Peer Data from VLDCommandCenter");
    auto source = _source.lock();
    if (!source) {
        // The null message reaches the wrist device as an empty answer, which its end treats as a
        // failed fetch, so it keeps the record it has.
        if (completion) completion(nullptr, std::nullopt);
        return;
    }
    std::weak_ptr<VLDSharedDataRemote> weak = weak_from_this();
    source->getSharedDataForPeer([weak, completion](VLDSharedData data) {
        auto self = weak.lock();
        if (!self) return;
        // The source may answer on any queue, so the block moves back before it writes _data. Two
        // get requests that arrive before the first answer both ask the source.
        self->_queue->async([self, data, completion] {
            self->_data = data;
            AFLog(6, kContext, "{}", "Sending VLDCC Peer Data now!");
            if (completion) completion(self->_setDataFromSharedData(data), std::nullopt);
        });
    });
}

void VLDSharedDataRemote::_startRemoteRequest(const _VLDPBDeviceStartRemoteRequest& request,
                                              VLDPeerResponseCompletion completion) {
    auto source = _source.lock();
    if (!source) {
        if (completion) completion(nullptr, std::nullopt);
        return;
    }
    // The request information is taken out of the message before this call returns, so the
    // reference to the message need not outlive it.
    source->handleRemoteRequest(request._vld_requestInfo(), [completion](bool success) {
        if (!completion) return;
        auto response = std::make_shared<_VLDPBDeviceStartRemoteResponse>();
        response->setSuccess(success);
        std::optional<Error> error;
        // A refusal is stated twice, as success false in the message and as an error for the
        // channel on this side. The wrist end turns success false into code 1200 by itself.
        if (!success) error = Error(kestros::af::kAFAssistantErrorDomain, VLDRemoteRequestFailedErrorCode);
        completion(response, error);
    });
}

void VLDSharedDataRemote::peerConnectionHandlePBSubclass(VLDPeerConnection&, const pb::MessagePtr& request,
                                                         VLDPeerResponseCompletion completion) {
    std::weak_ptr<VLDSharedDataRemote> weak = weak_from_this();
    // The block holds the message by shared_ptr, so the raw pointer cast from it below stays valid
    // while the handler runs.
    _queue->async([weak, request, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        if (dynamic_cast<_VLDPBDeviceGetDataRequest*>(request.get())) {
            self->_getDataWithPBCompletion(completion);
        } else if (auto* start = dynamic_cast<_VLDPBDeviceStartRemoteRequest*>(request.get())) {
            self->_startRemoteRequest(*start, completion);
        } else if (completion) {
            // A request of another kind still gets its completion called, so a peer that waits for
            // an answer is not left to its time-out.
            completion(nullptr, std::nullopt);
        }
    });
}
