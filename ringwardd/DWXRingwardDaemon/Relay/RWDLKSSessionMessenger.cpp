#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSSessionMessenger.h"

#include <algorithm>

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

namespace {
constexpr const char* kCategory = "LKSSessionMessenger";
constexpr const char* kSessionCategory = "LKSSession";
using Bytes = kestros::plist::Bytes;
}  // namespace

int RWDLKSSessionEndReasonCategory(int reason) {
    switch (reason) {
        case 0: case 1: case 4: case 6: case 7: case 12: case 14: case 15: case 17: case 18: case 21: return 0;
        case 13: return 2;
        default: return 1;  // every other reason, including those above 23, is a failure
    }
}

// ---- session ------------------------------------------------------------------------------------

RWDLKSSessionPtr RWDLKSSession::create(kestros::lks::SessionPtr session, std::vector<std::string> identifiers,
                                       RWDOptionalDevice remoteDevice, bool initiator) {
    RWDLKSSessionPtr s(new RWDLKSSession(std::move(session), initiator));
    s->addIdentifiers(identifiers);
    s->remoteDevice_ = std::move(remoteDevice);
    s->session_->setDelegate(s, kestros::dispatch::Queue::main());
    s->setState(RWDLKSSessionStateWaiting);
    return s;
}

RWDLKSSession::~RWDLKSSession() {
    for (auto& [data, completion] : pendingData_)
        if (completion) completion(1);
    for (auto& [id, block] : socketBlocks_)
        if (block) block(false, -1);
}

void RWDLKSSession::setState(int s) {
    if (unsigned(s) <= unsigned(state_)) return;
    state_ = s;
    // The transaction manager keeps the daemon alive while the session is not over.
    kestros::notify::NotificationCenter::defaultCenter().post(RWDLKSSessionStateChangedNotification, this,
                                                              kestros::plist::Dictionary().set("state", s).freeze());
    if (onStateChanged) onStateChanged(*this);
}

void RWDLKSSession::addIdentifiers(const std::vector<std::string>& ids) {
    for (const auto& id : ids)
        if (!carries(id)) identifiers_.push_back(id);
}

bool RWDLKSSession::carries(const std::string& identifier) const {
    return std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end();
}

std::string RWDLKSSession::description() const {
    return fmt::format("<RWDLKSSession {} state={} remoteProtocolVersion={}>", static_cast<const void*>(this), state_,
                       remoteProtocolVersion_ ? std::to_string(*remoteProtocolVersion_) : std::string("(null)"));
}

void RWDLKSSession::sendData(const Bytes& data, bool waitUntilConnected, RWDMessengerCompletion completion) {
    if (state_ == RWDLKSSessionStateConnected) {
        bool ok = session_->sendSessionMessage(data);
        if (completion) completion(ok ? 0 : 1);
        return;
    }
    if (state_ == RWDLKSSessionStateWaiting || state_ == RWDLKSSessionStateAccepting) {
        if (waitUntilConnected) {
            pendingData_.emplace_back(data, std::move(completion));
            return;
        }
        // Not waiting for the link: the platform takes the data as it is (dropped when the link
        // never comes up).
        RWDLog(kSessionCategory, 2, "Session is not connected but waitUntilConnected is NO. Sending data");
        bool ok = session_->sendSessionMessage(data);
        if (completion) completion(ok ? 0 : 1);
        return;
    }
    RWDLog(kSessionCategory, 3, "Not sending data on session {} that is ending or ended", description());
    if (completion) completion(1);
}

void RWDLKSSession::sendInvitationWithData(const Bytes& data) {
    if (!session_->sendInvitationWithData(data))
        RWDLog(kSessionCategory, 4, "Could not send the invitation of session {}", description());
}

void RWDLKSSession::acceptInvitationWithData(const Bytes& data) {
    if (state_ != RWDLKSSessionStateWaiting || initiator_) return;
    setState(RWDLKSSessionStateAccepting);
    session_->acceptInvitationWithData(data);
}

void RWDLKSSession::declineInvitationWithData(const Bytes& data) {
    if (state_ != RWDLKSSessionStateWaiting || initiator_) return;
    setState(RWDLKSSessionStateEnding);
    session_->declineInvitationWithData(data);
}

void RWDLKSSession::cancelInvitationWithData(const Bytes& data) {
    if (state_ != RWDLKSSessionStateWaiting || !initiator_) return;
    setState(RWDLKSSessionStateEnding);
    session_->cancelInvitationWithData(data);
}

void RWDLKSSession::endSession() {
    setState(RWDLKSSessionStateEnding);
    session_->endSession();
}

void RWDLKSSession::setSessionWillEnd() {
    if (state_ == RWDLKSSessionStateConnected) setState(RWDLKSSessionStateEnding);
}

void RWDLKSSession::performBlockOnSocketAvailability(RWDSocketAvailability block) {
    if (!block) return;
    if (state_ == RWDLKSSessionStateConnected) {
        block(true, socket());
        return;
    }
    if (state_ >= RWDLKSSessionStateEnding) {
        block(false, socket());
        return;
    }
    uint64_t id = nextBlock_++;
    socketBlocks_.emplace_back(id, std::move(block));
    std::weak_ptr<RWDLKSSession> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(kRWDSocketWaitSeconds), [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto it = std::find_if(self->socketBlocks_.begin(), self->socketBlocks_.end(),
                               [id](const auto& e) { return e.first == id; });
        if (it == self->socketBlocks_.end()) return;
        auto b = std::move(it->second);
        self->socketBlocks_.erase(it);
        RWDLog(kSessionCategory, 3, "Socket availability block timed out: {}", self->description());
        b(false, -1);
    });
}

void RWDLKSSession::flushPending() {
    auto pending = std::move(pendingData_);
    pendingData_.clear();
    for (auto& [data, completion] : pending) {
        bool ok = session_->sendSessionMessage(data);
        if (completion) completion(ok ? 0 : 1);
    }
}

void RWDLKSSession::runSocketBlocks(bool available, int socket) {
    auto blocks = std::move(socketBlocks_);
    socketBlocks_.clear();
    for (auto& [id, block] : blocks) block(available, socket);
}

void RWDLKSSession::sessionStarted(kestros::lks::Session&) {
    setState(RWDLKSSessionStateConnected);
    // Held-back data goes out before anyone starts using the socket.
    flushPending();
    runSocketBlocks(true, socket());
}

void RWDLKSSession::sessionEnded(kestros::lks::Session&, int reason) {
    setState(RWDLKSSessionStateEnded);
    switch (RWDLKSSessionEndReasonCategory(reason)) {
        case 0: RWDLog(kSessionCategory, 2, "Session appears to have ended with a normal reason: {}", reason); break;
        case 2: RWDLog(kSessionCategory, 3, "Session appears to have ended because of mismatched networks: {}", reason); break;
        default: RWDLog(kSessionCategory, 4, "Session appears to have ended with a fatal reason: {}", reason);
    }
    auto pending = std::move(pendingData_);
    pendingData_.clear();
    for (auto& [data, completion] : pending)
        if (completion) completion(1);
    runSocketBlocks(false, -1);
    auto self = shared_from_this();
    if (onEnded) onEnded(*self, reason);
}

void RWDLKSSession::sessionReceivedSessionMessage(kestros::lks::Session&, const std::string&, const Bytes& d) {
    if (onData) onData(*this, d);
}

void RWDLKSSession::sessionReceivedInvitationAccept(kestros::lks::Session&, const std::string&, const Bytes& d) {
    if (onData && !d.empty()) onData(*this, d);
}

void RWDLKSSession::sessionReceivedInvitationDecline(kestros::lks::Session&, const std::string&, const Bytes& d) {
    setState(RWDLKSSessionStateEnding);
    if (onData && !d.empty()) onData(*this, d);
}

void RWDLKSSession::sessionReceivedInvitationCancel(kestros::lks::Session&, const std::string&, const Bytes& d) {
    setState(RWDLKSSessionStateEnding);
    if (onData && !d.empty()) onData(*this, d);
}

// ---- messenger ----------------------------------------------------------------------------------

std::shared_ptr<RWDLKSSessionMessenger> RWDLKSSessionMessenger::create(std::shared_ptr<RWDLKSDeviceManager> m) {
    if (!m) m = RWDLKSDeviceManager::sharedInstance();
    std::shared_ptr<RWDLKSSessionMessenger> s(new RWDLKSSessionMessenger(m));
    kestros::lks::Session::registerInviteHandler(m->service(), s, kestros::dispatch::Queue::main());
    return s;
}

void RWDLKSSessionMessenger::drop(const RWDMessagingRelayMessage& message, const char* why,
                                  const RWDMessengerCompletion& completion) {
    ++dropped_;
    RWDLog(kCategory, 3, "Not sending {} message: {}", message.typeString(), why);
    if (completion) completion(1);
}

RWDLKSSessionPtr RWDLKSSessionMessenger::sessionForIdentifier(const std::string& identifier) const {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if ((*it)->carries(identifier) && (*it)->state() < RWDLKSSessionStateEnded) return *it;
    return nullptr;
}

RWDLKSSessionPtr RWDLKSSessionMessenger::currentSession() const {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if ((*it)->state() == RWDLKSSessionStateConnected) return *it;
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if ((*it)->state() < RWDLKSSessionStateEnding) return *it;
    return nullptr;
}

void RWDLKSSessionMessenger::adopt(const RWDLKSSessionPtr& s) {
    std::weak_ptr<RWDLKSSessionMessenger> weak = weak_from_this();
    s->onData = [weak](RWDLKSSession& session, const Bytes& data) {
        if (auto self = weak.lock()) self->handleData(session, data);
    };
    s->onEnded = [weak](RWDLKSSession& session, int reason) {
        if (auto self = weak.lock()) self->handleEnded(session, reason);
    };
    sessions_.push_back(s);
}

RWDLKSSessionPtr RWDLKSSessionMessenger::startSession(const std::vector<std::string>& identifiers, const RWDLKSDevice& device,
                                                      const RWDMsg& message, int timeout) {
    auto dest = kestros::lks::LKSCopyIDForDevice(device);
    if (!dest) return nullptr;
    auto platform = kestros::lks::Session::create(manager_->service(), *dest);
    platform->setInvitationTimeOut(timeout);
    platform->setIsAudioEnabled(true);
    auto s = RWDLKSSession::create(platform, identifiers, device, true);
    adopt(s);
    message->addProtocolVersion();
    RWDLog(kCategory, 2, "Inviting device {} with {} message for {}", RWDDeviceDescription(device), message->typeString(),
           s->description());
    s->sendInvitationWithData(message->data());
    return s;
}

void RWDLKSSessionMessenger::sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion) {
    auto s = currentSession();
    if (!s) return drop(*message, "no current session", completion);
    s->sendData(message->data(), true, std::move(completion));
}

void RWDLKSSessionMessenger::sendMessageCustomized(const RWDMessagingRelayMessagePtr& message,
                                                   const std::optional<std::string>& identifier,
                                                   RWDSessionCustomization customize, bool waitUntilConnected,
                                                   RWDMessengerCompletion completion) {
    auto s = identifier ? sessionForIdentifier(*identifier) : currentSession();
    if (!s) return drop(*message, "no session for the identifier", completion);
    if (customize) {
        bool stop = false;
        customize(*message, s->remoteProtocolVersion(), &stop);
        if (stop) {
            RWDLog(kCategory, 2, "Not sending {} message to a peer of protocol version {}", message->typeString(),
                   s->remoteProtocolVersion());
            return;
        }
    }
    s->sendData(message->data(), waitUntilConnected, std::move(completion));
}

void RWDLKSSessionMessenger::sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(
    const RWDMessagingRelayMessagePtr& message, const std::string& identifier, int service, int timeout) {
    if (auto s = sessionForIdentifier(identifier)) {
        RWDLog(kCategory, 2, "A session exists for this identifier already. Not starting a new one.");
        s->sendData(message->data(), true, nullptr);
        return;
    }
    bool started = false;
    for (const auto& d : manager_->devices()) {
        if (!RWDDeviceCanReceiveMessagesForCallService(d, service)) continue;
        startSession({identifier}, d, message, timeout);
        started = true;
    }
    if (!started) drop(*message, "no device supports the call service", nullptr);
}

void RWDLKSSessionMessenger::sendMessageAndStartSessionIfNecessaryToDevice(const RWDMessagingRelayMessagePtr& message,
                                                                           const std::vector<std::string>& identifiers,
                                                                           const RWDOptionalDevice& device, int timeout,
                                                                           RWDMessengerCompletion completion) {
    for (const auto& id : identifiers)
        if (auto s = sessionForIdentifier(id)) {
            RWDLog(kCategory, 2, "A session exists for this identifier already. Not starting a new one.");
            s->addIdentifiers(identifiers);
            s->sendData(message->data(), true, std::move(completion));
            return;
        }
    if (!device) return drop(*message, "no device to invite", completion);
    auto s = startSession(identifiers, *device, message, timeout);
    if (completion) completion(s ? 0 : 1);
}

void RWDLKSSessionMessenger::sendMessageAndAcceptInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                                       const std::string& identifier) {
    auto s = sessionForIdentifier(identifier);
    if (!s) return drop(*message, "no session for the identifier", nullptr);
    if (!s->isInitiator() && s->state() == RWDLKSSessionStateWaiting) {
        message->addProtocolVersion();
        s->acceptInvitationWithData(message->data());
        return;
    }
    s->sendData(message->data(), true, nullptr);
}

void RWDLKSSessionMessenger::sendMessageAndCancelOrDeclineInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                                                const std::string& identifier) {
    auto s = sessionForIdentifier(identifier);
    if (!s) return drop(*message, "no session for the identifier", nullptr);
    if (s->state() == RWDLKSSessionStateWaiting) {
        if (s->isInitiator()) {
            s->cancelInvitationWithData(message->data());
        } else {
            message->addProtocolVersion();
            s->declineInvitationWithData(message->data());
        }
        return;
    }
    s->sendData(message->data(), true, nullptr);
}

void RWDLKSSessionMessenger::acceptInvitationForIdentifier(const std::string& identifier) {
    auto s = sessionForIdentifier(identifier);
    if (!s || s->isInitiator() || s->state() != RWDLKSSessionStateWaiting) {
        RWDLog(kCategory, 3, "No pending invitation to accept for identifier {}", identifier);
        return;
    }
    auto m = RWDMessagingRelayMessage::withType(RWDRelayNoAction);
    m->addProtocolVersion();
    s->acceptInvitationWithData(m->data());
}

RWDOptionalDevice RWDLKSSessionMessenger::deviceWithActiveSession() const {
    for (const auto& s : sessions_)
        if (s->state() == RWDLKSSessionStateConnected) return s->remoteDevice();
    return std::nullopt;
}

RWDOptionalDevice RWDLKSSessionMessenger::deviceWithWaitingSession() const {
    for (const auto& s : sessions_)
        if (s->state() == RWDLKSSessionStateWaiting) return s->remoteDevice();
    return std::nullopt;
}

void RWDLKSSessionMessenger::setConnectedSessionsWillEnd() {
    for (const auto& s : sessions_) s->setSessionWillEnd();
}

void RWDLKSSessionMessenger::endEndingSessions() {
    for (const auto& s : std::vector<RWDLKSSessionPtr>(sessions_))
        if (s->state() == RWDLKSSessionStateEnding) s->endSession();
}

int RWDLKSSessionMessenger::availableSocket() const {
    for (const auto& s : sessions_)
        if (s->state() == RWDLKSSessionStateConnected) return s->socket();
    return -1;
}

void RWDLKSSessionMessenger::performBlockOnSocketAvailability(RWDSocketAvailability block, const std::string& identifier) {
    if (auto s = sessionForIdentifier(identifier)) return s->performBlockOnSocketAvailability(std::move(block));
    RWDLog(kCategory, 3, "No session for {}: the socket will not become available", identifier);
    if (block) block(false, -1);
}

void RWDLKSSessionMessenger::inviteReceivedForSession(const kestros::lks::SessionPtr& platform, const std::string& fromID,
                                                      const Bytes& data) {
    auto message = RWDMessagingRelayMessage::withData(data);
    if (!message) {
        // Left unanswered: the inviter's time-out ends it.
        RWDLog(kCategory, 3, "Ignoring an invitation from {} without a relay message", fromID);
        return;
    }
    if (message->hasProtocolVersion() && message->protocolVersion() > kRWDRelayProtocolVersion) {
        RWDLog(kCategory, 3, "Refusing an invitation of protocol version {}", message->protocolVersion());
        platform->declineInvitationWithData({});
        return;
    }
    auto delegate = sessionDelegate_.lock();
    if (!delegate) return;
    if (delegate->shouldIgnoreSessionInviteWithMessage(*message)) {
        RWDLog(kCategory, 2, "Ignoring {} session invitation from {}", message->typeString(), fromID);
        return;
    }
    auto device = manager_->deviceForFromID(fromID);
    auto active = deviceWithActiveSession();
    if (active && !RWDDevicesAreEqual(active, device) && delegate->shouldDeclineSecondSessionInviteWithMessage(*message)) {
        RWDLog(kCategory, 3, "Declining a second session invitation from {}", fromID);
        auto reply = RWDMessagingRelayMessage::withType(RWDRelayDeviceUnavailable);
        reply->setDisconnectedReason(10);
        reply->addProtocolVersion();
        platform->declineInvitationWithData(reply->data());
        return;
    }
    auto s = RWDLKSSession::create(platform, delegate->identifiersForSessionInvitationWithMessage(*message), device, false);
    s->setRemoteProtocolVersion(message->hasProtocolVersion() ? std::optional<int>(message->protocolVersion()) : 0);
    adopt(s);
    RWDLog(kCategory, 2, "Received {} session invitation from {}: {}", message->typeString(), fromID, s->description());
    if (auto d = this->delegate()) d->messengerHandledMessageFromDevice(*this, message, device);
}

void RWDLKSSessionMessenger::handleData(RWDLKSSession& session, const Bytes& data) {
    auto message = RWDMessagingRelayMessage::withData(data);
    if (!message) {
        RWDLog(kCategory, 3, "Dropping {} bytes on {} that are not a relay message", data.size(), session.description());
        return;
    }
    if (message->hasProtocolVersion()) session.setRemoteProtocolVersion(message->protocolVersion());
    if (message->type() == RWDRelayNoAction) return;
    if (auto d = delegate()) d->messengerHandledMessageFromDevice(*this, message, session.remoteDevice());
}

void RWDLKSSessionMessenger::handleEnded(RWDLKSSession& session, int reason) {
    auto self = session.shared_from_this();
    // A session that ended is gone, whatever the reason.
    std::erase_if(sessions_, [&](const RWDLKSSessionPtr& s) { return s.get() == &session; });
    auto d = delegate();
    if (!d) return;
    switch (RWDLKSSessionEndReasonCategory(reason)) {
        case 0: d->messengerConnectionEnded(*this, session.identifiers(), session.state() >= RWDLKSSessionStateConnected); break;
        case 2: d->messengerConnectionCouldNotEstablishLink(*this, session.identifiers(), false); break;
        default: d->messengerConnectionFailed(*this, session.identifiers(), false);
    }
}
