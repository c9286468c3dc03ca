#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSCall.h"

#include <fmt/format.h>

#include "kestros/base/UUID.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXRelayCapabilities.h"

namespace {
constexpr const char* kCategory = "LKSCall";
using Bytes = kestros::plist::Bytes;

std::string rawAddress(const std::string& fromID) {
    // "device:<id>" and "tel:+1555" alike: the part after the scheme.
    auto colon = fromID.find(':');
    return colon == std::string::npos ? fromID : fromID.substr(colon + 1);
}
}  // namespace

RWDLKSCallPtr RWDLKSCall::withUniqueProxyIdentifier(std::string identifier) {
    auto c = RWDLKSCallPtr(new RWDLKSCall(std::move(identifier)));
    c->outgoing_ = true;
    return c;
}

RWDLKSCallPtr RWDLKSCall::withSession(RWDLKSSessionPtr session, const std::string& fromID) {
    auto c = RWDLKSCallPtr(new RWDLKSCall(kestros::UUID::createString()));
    c->destination_ = rawAddress(fromID);
    c->adopt(std::move(session));
    return c;
}

void RWDLKSCall::adopt(RWDLKSSessionPtr session) {
    session_ = std::move(session);
    std::weak_ptr<RWDLKSCall> weak = std::static_pointer_cast<RWDLKSCall>(shared_from_this());
    session_->onStateChanged = [weak](RWDLKSSession& s) {
        auto self = weak.lock();
        if (!self) return;
        RWDLog(kCategory, 2, "session {} changed state to {}", s.description(), s.state());
        self->propertiesChanged();
    };
    session_->onData = [weak](RWDLKSSession& s, const Bytes& data) {
        auto self = weak.lock();
        if (!self) return;
        RWDLog(kCategory, 2, "session {} receivedData (data is {})", s.description(), data.empty() ? "nil" : "non-nil");
        if (!data.empty()) self->received(data);
    };
    session_->onEnded = [weak](RWDLKSSession& s, int reason) {
        if (auto self = weak.lock()) RWDLog(kCategory, 2, "session {} endedWithReason {}", s.description(), reason);
    };
}

int RWDLKSCall::callStatusFromUnderlyingSource() const {
    if (!session_) return DWXCallStatusIdle;
    switch (session_->state()) {
        case RWDLKSSessionStateWaiting:
        case RWDLKSSessionStateAccepting: return outgoing_ ? DWXCallStatusSending : DWXCallStatusRinging;
        case RWDLKSSessionStateConnected: return DWXCallStatusActive;
        case RWDLKSSessionStateEnding: return DWXCallStatusDisconnecting;
        case RWDLKSSessionStateEnded: return DWXCallStatusDisconnected;
        default: return DWXCallStatusIdle;
    }
}

void RWDLKSCall::dialWithRequest(const DWXDialRequest& request) {
    RWDCall::dialWithRequest(request);
    destination_ = request.destinationID;
    auto d = lksCallDelegate();
    auto service = d ? d->lksServiceForLKSCall(*this) : nullptr;
    if (!service) {
        RWDLog(kCategory, 4, "No identity-services call service to dial {} with", uniqueProxyIdentifier());
        setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
        propertiesChanged();
        return;
    }
    std::string destination = std::string(kestros::lks::kDeviceDestinationPrefix) + destination_;
    auto accounts = service->accounts();
    RWDLog(kCategory, 2, "Starting LKS call with destinations ({}) account {}", destination,
           accounts.empty() ? std::string("(null)") : accounts.front().uniqueID);
    auto platform = kestros::lks::Session::create(service, destination);
    platform->setInvitationTimeOut(kRWDLKSCallInvitationTimeout);
    adopt(RWDLKSSession::create(platform, {uniqueProxyIdentifier()}, std::nullopt, true));
    RWDMessagingLKSMessage invite(RWDMessagingLKSMessageTypeIncomingCall);
    invite.addProtocolVersion();
    session_->sendInvitationWithData(invite.data());
    propertiesChanged();
}

void RWDLKSCall::answerWithSourceIdentifier(const std::string& sourceIdentifier) {
    RWDCall::answerWithSourceIdentifier(sourceIdentifier);
    if (session_) {
        session_->acceptInvitationWithData({});
        RWDLog(kCategory, 2, "session ACCEPT sent for session {} with error {}", session_->description(), 0);
    }
    propertiesChanged();
}

void RWDLKSCall::disconnectWithReason(int reason) {
    if (status() == DWXCallStatusDisconnected) return;
    int before = status();
    RWDCall::disconnectWithReason(reason);
    if (session_) {
        if (before == DWXCallStatusRinging) {
            session_->declineInvitationWithData({});
            RWDLog(kCategory, 2, "session DECLINE sent for session {} with error {}", session_->description(), 0);
        } else {
            session_->endSession();
        }
    }
    propertiesChanged();
}

void RWDLKSCall::sendConversationData(const Bytes& payload, const std::string& bundleIdentifier,
                                      RWDConversationCompletion completion) {
    RWDMessagingLKSMessage m(RWDMessagingLKSMessageTypeConversationData);
    m.setBundleIdentifier(bundleIdentifier);
    m.setPayload(std::string(payload.begin(), payload.end()));
    sendEncodedConversationData(m.data(), std::move(completion));
}

void RWDLKSCall::sendEncodedConversationData(const Bytes& data, RWDConversationCompletion completion) {
    auto finish = [completion](int messagingError) {
        if (!completion) return;
        if (messagingError == 0) return completion(true, std::nullopt);
        kestros::Error::UserInfo info;
        info["NSLocalizedFailureReason"] = fmt::format("Message sendData returned messagingError={}", messagingError);
        completion(false, kestros::Error(kRWDCallErrorDomain, 1, "", info));
    };
    if (!session_) return finish(1);
    session_->sendData(data, true, finish);
}

void RWDLKSCall::received(const Bytes& data) {
    auto m = RWDPBDecode<RWDMessagingLKSMessage>(data);
    if (!m || m->type() != RWDMessagingLKSMessageTypeConversationData) {
        RWDLog(kCategory, 3, "Received data with unknown type '{}' for call {}", m ? m->typeString() : "(undecodable)",
               description());
        return;
    }
    if (auto d = lksCallDelegate()) d->lksCallDidReceiveData(*this, RWDPBBytes(m->payload()), m->bundleIdentifier().value_or(""));
}

std::shared_ptr<RWDLKSCallCenter> RWDLKSCallCenter::create(kestros::lks::ServicePtr service,
                                                           std::function<void(const RWDLKSCallPtr&)> newCall) {
    auto c = std::make_shared<RWDLKSCallCenter>();
    c->service_ = std::move(service);
    c->newCall_ = std::move(newCall);
    kestros::lks::Session::registerInviteHandler(c->service_, c, kestros::dispatch::Queue::main());
    return c;
}

void RWDLKSCallCenter::lksCallDidReceiveData(RWDLKSCall& call, const Bytes& data, const std::string& bundle) {
    if (dataHandler_) dataHandler_(call, data, bundle);
}

void RWDLKSCallCenter::inviteReceivedForSession(const kestros::lks::SessionPtr& platform, const std::string& fromID,
                                                const Bytes& data) {
    auto accounts = service_ ? service_->accounts() : std::vector<kestros::lks::Account>();
    RWDLog(kCategory, 2, "Invite received for session {} account {} from (fromID={})", platform ? platform->identifier() : "(null)",
           accounts.empty() ? std::string("(null)") : accounts.front().uniqueID, fromID);
    auto m = RWDPBDecode<RWDMessagingLKSMessage>(data);
    if (!m) {
        RWDLog(kCategory, 3, "Not taking a session invitation from {}: its data is not an incoming call", fromID);
        return;
    }
    if (m->type() != RWDMessagingLKSMessageTypeIncomingCall) {
        RWDLog(kCategory, 3, "LKS Message received with unexpected type '{}': {}", m->typeString(), m->description());
        return;
    }
    std::string caller = rawAddress(fromID);
    // A session call is an incoming call like any other: the filter decides first.
    if (!DWXICFInterfaceAllowCallForDestinationID(caller, kRWDLKSCallService, false)) {
        RWDLog(kCategory, 2, "Declining a session call that the incoming-call filter refuses");
        platform->declineInvitationWithData({});
        return;
    }
    auto session = RWDLKSSession::create(platform, {}, std::nullopt, false);
    session->setRemoteProtocolVersion(m->protocolVersion());
    auto call = RWDLKSCall::withSession(session, fromID);
    session->addIdentifiers({call->uniqueProxyIdentifier()});
    call->setLKSCallDelegate(weak_from_this());
    if (newCall_) newCall_(call);
}
