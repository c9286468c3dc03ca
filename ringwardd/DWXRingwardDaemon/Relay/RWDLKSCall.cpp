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

// The size only: the bytes are an app's and stay out of the log.
std::string dataDescription(const Bytes& data) {
    return data.empty() ? std::string("(null)") : fmt::format("{{length = {}}}", data.size());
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
    session_->setDelegate(std::static_pointer_cast<RWDLKSCall>(shared_from_this()));
}

kestros::lks::ServicePtr RWDLKSCall::lksService() {
    auto d = lksCallDelegate();
    return d ? d->lksServiceForLKSCall(*this) : nullptr;
}

RWDOptionalDevice RWDLKSCall::deviceForFromID(const std::string& fromID) {
    auto service = lksService();
    if (!service) return std::nullopt;
    for (const auto& d : service->devices())
        if (kestros::lks::LKSCopyIDForDevice(d) == fromID) return d;
    return std::nullopt;
}

void RWDLKSCall::sessionStarted(RWDLKSSession& s) {
    RWDLog(kCategory, 2, "sessionStarted: {}", s.description());
    propertiesChanged();
}

void RWDLKSCall::sessionEndedWithReason(RWDLKSSession& s, int category, int) {
    RWDLog(kCategory, 2, "session {} endedWithReason {}", s.description(), category);
    propertiesChanged();
}

void RWDLKSCall::sessionReceivedInvitationAcceptWithData(RWDLKSSession& s, const Bytes& data) {
    RWDLog(kCategory, 2, "session {} receivedInvitationAcceptWithData {}", s.description(), dataDescription(data));
    propertiesChanged();
}

void RWDLKSCall::sessionReceivedInvitationDeclineWithData(RWDLKSSession& s, const Bytes& data, const RWDOptionalDevice&) {
    RWDLog(kCategory, 2, "session {} receivedInvitationDeclineWithData {}", s.description(), dataDescription(data));
    propertiesChanged();
}

void RWDLKSCall::sessionReceivedInvitationCancelWithData(RWDLKSSession& s, const Bytes& data, const RWDOptionalDevice&) {
    RWDLog(kCategory, 2, "session {} receivedInvitationCancelWithData {}", s.description(), dataDescription(data));
    propertiesChanged();
}

void RWDLKSCall::sessionReceivedData(RWDLKSSession& s, const Bytes& data, const RWDOptionalDevice&) {
    RWDLog(kCategory, 2, "session {} receivedData (data is {})", s.description(), data.empty() ? "nil" : "non-nil");
    if (data.empty()) return;
    auto m = RWDPBDecode<RWDMessagingLKSMessage>(data);
    if (!m) {
        RWDLog(kCategory, 3, "Dropping {} bytes for call {} that are not a session call message", data.size(),
               description());
        return;
    }
    if (m->type() != RWDMessagingLKSMessageTypeConversationData) {
        RWDLog(kCategory, 3, "Received data with unknown type '{}' for call {}", m->typeString(), description());
        return;
    }
    receivedConversationDataMessage(*m);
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
    auto service = lksService();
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
    adopt(RWDLKSSession::createAsInitiator(platform));
    RWDMessagingLKSMessage invite(RWDMessagingLKSMessageTypeIncomingCall);
    invite.addProtocolVersion();
    session_->sendDataAndSendInvitationIfNecessary(invite.data(), nullptr, false);
    propertiesChanged();
}

void RWDLKSCall::answerWithSourceIdentifier(const std::string& sourceIdentifier) {
    RWDCall::answerWithSourceIdentifier(sourceIdentifier);
    if (session_) {
        std::weak_ptr<RWDLKSSession> weak = session_;
        session_->sendDataAndAcceptInvitationIfNecessary({}, [weak](int error) {
            auto s = weak.lock();
            RWDLog(kCategory, 2, "session ACCEPT sent for session {} with error {}",
                   s ? s->description() : std::string("(null)"), error);
        });
    }
    propertiesChanged();
}

void RWDLKSCall::disconnectWithReason(int reason) {
    if (status() == DWXCallStatusDisconnected) return;
    int before = status();
    RWDCall::disconnectWithReason(reason);
    if (session_) {
        // An answered call still rings until the link is up, but its invitation is already
        // accepted: declining would send nothing and leave the link to come up; it is ended.
        if (before == DWXCallStatusRinging && session_->state() == RWDLKSSessionStateWaiting) {
            std::weak_ptr<RWDLKSSession> weak = session_;
            session_->sendDataAndDeclineInvitationIfNecessary({}, [weak](int error) {
                auto s = weak.lock();
                RWDLog(kCategory, 2, "session DECLINE sent for session {} with error {}",
                       s ? s->description() : std::string("(null)"), error);
            });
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

void RWDLKSCall::receivedConversationDataMessage(const RWDMessagingLKSMessage& m) {
    if (auto d = lksCallDelegate()) d->lksCallDidReceiveData(*this, RWDPBBytes(m.payload()), m.bundleIdentifier().value_or(""));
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
    auto session = RWDLKSSession::createAsReceiver(platform, {}, std::nullopt, unsigned(std::max(0, m->protocolVersion())));
    auto call = RWDLKSCall::withSession(session, fromID);
    session->addIdentifiers({call->uniqueProxyIdentifier()});
    call->setLKSCallDelegate(weak_from_this());
    if (newCall_) newCall_(call);
}
