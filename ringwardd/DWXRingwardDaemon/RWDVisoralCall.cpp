/*
 * Implements calls on top of a DWXAVChat: actions on the call are passed to the chat, and the call
 * status is derived from the chat's state. A dialled call gets its chat in dialWithRequest, so the
 * methods here have to cope with a null chat and then use the base class or an empty value. The
 * audio variant tells active from held by whether audio is being sent, and keeps a hold request
 * made too early until the connected notification arrives. The video variant has no held status
 * and can report sending while it still waits for a chat.
 */
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCall.h"

#include <cmath>

#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCallFailureInfo.h"

namespace {
constexpr const char* kCategory = "RWDVisoralCall";
constexpr std::string_view kConferencePrefix = "ConferenceID:";

// Handles are phone numbers or addresses: kept out of logs.
std::string DWXRedacted(const std::string& id) { return id.empty() ? "(empty)" : "<" + std::to_string(id.size()) + " characters>"; }
}  // namespace

// The base class takes the chat's GUID before the body moves the pointer on. A null chat gives an
// empty string for it.
RWDVisoralCall::RWDVisoralCall(std::shared_ptr<DWXAVChat> chat)
    : RWDCall(chat ? chat->GUID() : std::string()) {
    setChat(std::move(chat));
}

std::shared_ptr<DWXIMAccount> RWDVisoralCall::sourceAccount() const {
    auto service = imService();
    return service ? DWXPreferredAccountForService(*service) : nullptr;
}

// Goes through service, account, handle and chat in turn, and each failure is logged and leaves
// the chat unset. The check after these steps turns a missing chat into the dial-failed reason, so
// a new step can fail simply by not setting one.
void RWDVisoralCall::dialWithRequest(const DWXDialRequest& request) {
    RWDCall::dialWithRequest(request);
    auto service = imService();
    if (!service) {
        RWDLog(kCategory, 4, "dialWithRequest: Could not initiate Visoral Call - No IM service");
    } else if (auto account = DWXPreferredAccountForService(*service); !account || !account->isRegistered()) {
        RWDLog(kCategory, 4, "dialWithRequest: Could not initiate Visoral Call - Account {} not registered",
               account ? account->description() : std::string("(null)"));
    } else {
        RWDLog(kCategory, 2, "dialWithRequest: Using account {}", account->description());
        auto handle = account->imHandleWithID(request.destinationID);
        if (!handle) {
            RWDLog(kCategory, 4,
                   "dialWithRequest: Could not initiate Visoral call - No IM handle returned for destination {} "
                   "with account {}",
                   DWXRedacted(request.destinationID), account->description());
        } else {
            setChat(DWXAVChat::createOutgoing({*handle}, request.service == 3, !request.endpointOnCurrentDevice,
                                              request.uniqueProxyIdentifier));
            if (!chat_) {
                RWDLog(kCategory, 4,
                       "dialWithRequest: Could not initiate Visoral call - No chat returned for destination {} with "
                       "account {}",
                       DWXRedacted(request.destinationID), account->description());
            } else {
                // Both timeouts are set before the invitation goes out, so they are in place when
                // it starts.
                chat_->setConnectionTimeoutTime(DWXConnectionTimeoutForCallService(request.service));
                chat_->setInvitationTimeoutTime(DWXOutgoingInvitationTimeoutForCallService(request.service));
                inviteWithCallIdentifier(request.callIdentifier);
            }
        }
    }
    if (!chat_) {
        RWDLog(kCategory, 4,
               "dialWithRequest: No chat returned, setting disconnectedReason to DWXCallDisconnectedReasonDialFailed");
        setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
    }
    // The delegate is told and the change is published after a failed dial too; by then the
    // disconnected reason is set and can be read.
    if (auto d = visoralCallDelegate()) d->visoralCallDidDial(std::static_pointer_cast<RWDVisoralCall>(shared_from_this()));
    propertiesChanged();
}

// The identifier doubles as an address book record ID, from which further peers for the same
// person are looked up. Without a chat or another party on it, no invitation is sent.
void RWDVisoralCall::inviteWithCallIdentifier(int callIdentifier) {
    if (!chat_) return;
    auto peers = DWXAdditionalPeersForAddressBookRecordID(callIdentifier);
    auto other = chat_->otherIMHandle();
    if (!other) return;
    RWDLog(kCategory, 2, "Inviting handle {} and additional peers ({}) to chat {}", DWXRedacted(other->ID),
           peers.size(), chat_->description());
    chat_->invite(*other, peers);
}

void RWDVisoralCall::answerWithSourceIdentifier(const std::string& sourceIdentifier) {
    RWDCall::answerWithSourceIdentifier(sourceIdentifier);
    // A chat that is already connected is not accepted a second time; the base class has still
    // taken note of the answer.
    if (!chat_ || chat_->state() == DWXAVChatStateConnected) return;
    // Accepting with hold music does not pass the source identifier on to the chat.
    if (wantsHoldMusic()) {
        RWDLog(kCategory, 2, "Calling acceptInvitationWithHoldMusic on chat {}", chat_->description());
        chat_->acceptInvitationWithHoldMusic();
    } else {
        RWDLog(kCategory, 2, "Calling acceptInvitationWithSource: {} on chat {}", sourceIdentifier, chat_->description());
        chat_->acceptInvitationWithSource(sourceIdentifier);
    }
}

void RWDVisoralCall::disconnectWithReason(int reason) {
    RWDCall::disconnectWithReason(reason);
    if (!chat_) return;
    // An invitation that is still open is declined; a chat in any other state is ended. The base
    // class has handled the reason before either happens.
    if (chat_->state() == DWXAVChatStateInvited) {
        RWDLog(kCategory, 2, "Calling declineInvitation on chat {}", chat_->description());
        chat_->declineInvitation();
    } else {
        RWDLog(kCategory, 2, "Calling endChat on chat {}", chat_->description());
        chat_->endChat();
    }
}

// Translates the chat's ended reason into the call's disconnected reason. Some codes leave the
// present reason as it is, some matter only for outgoing calls, and a code without a case counts
// as a failed call. Code 22 sets remote unavailable on an outgoing call but changes nothing on an
// incoming one.
void RWDVisoralCall::updateForDisconnection() {
    if (!chat_) return;
    int ended = chat_->endedReason();
    auto text = DWXAVChatEndedReasonDescription(ended);
    auto set = [&](int reason, int severity, const char* what) {
        RWDLog(kCategory, severity, "Setting disconnected reason to {} because ended reason is {}", what, text);
        setDisconnectedReason(reason);
    };
    switch (ended) {
        case 0: case 1: case 8: case 10: case 11: case 18: case 21: case 31:
            // Returning without a change keeps a reason that was set earlier, for instance by a
            // local disconnect.
            return;
        case 2: case 3: case 4: case 5: case 22:
            if (isOutgoing()) set(DWXCallDisconnectedReasonRemoteUnavailable, 2, "remote unavailable");
            return;
        case 9: set(DWXCallDisconnectedReasonRemoteHangUp, 2, "remote hangup"); return;
        case 12: case 13: case 26: set(DWXCallDisconnectedReasonNetworkUnsupported, 4, "network unsupported"); return;
        case 23: case 24: case 25: case 28:
            set(DWXCallDisconnectedReasonAccountUnsupported, 4, "account unsupported");
            return;
        case 27: set(DWXCallDisconnectedReasonAnsweredElsewhere, 2, "answered elsewhere"); return;
        case 29: set(DWXCallDisconnectedReasonDeclinedElsewhere, 2, "declined elsewhere"); return;
        default: set(DWXCallDisconnectedReasonCallFailed, 4, "call failed"); return;
    }
}

bool RWDVisoralCall::isOutgoing() const { return chat_ ? chat_->isCaller() : RWDCall::isOutgoing(); }

std::optional<DWXAVChatParticipant> RWDVisoralCall::remoteParticipant() const {
    // The list is checked first because front() on an empty container is undefined.
    if (!chat_ || chat_->remoteParticipants().empty()) return std::nullopt;
    return chat_->remoteParticipants().front();
}

std::optional<DWXAVChatParticipant> RWDVisoralCall::localParticipant() const {
    return chat_ ? chat_->localParticipant() : std::nullopt;
}

// Once there is a chat it is the only source. If it has no other handle the result is empty, and
// the destination known to the base class is not used.
std::string RWDVisoralCall::destinationID() const {
    if (chat_) {
        auto h = chat_->otherIMHandle();
        return h ? h->ID : std::string();
    }
    return RWDCall::destinationID();
}

// Follows the same rule as destinationID(): with a chat but no other handle the result is 0, not
// the base class's value.
int RWDVisoralCall::callIdentifier() const {
    if (chat_) {
        auto h = chat_->otherIMHandle();
        return h ? h->personRecordID : 0;
    }
    return RWDCall::callIdentifier();
}

// Uses the conference ID without its prefix, so "ConferenceID:ABC" gives "ABC". An ID that is
// empty, or consists of the prefix alone, falls back to the chat's GUID. Without a chat the result
// is empty and nothing is logged.
std::string RWDVisoralCall::callHistoryIdentifier() const {
    if (!chat_) return {};
    std::string id = chat_->conferenceID();
    if (id.starts_with(kConferencePrefix)) id.erase(0, kConferencePrefix.size());
    if (id.empty()) {
        RWDLog(kCategory, 3,
               "Tried to get the call history identifier for this call ({}) but no conference ID was available ({}), "
               "we'll fall back to another method (GUID = {}). This call may now not sync properly between devices.",
               description(), chat_->conferenceID(), chat_->GUID());
        id = chat_->GUID();
    }
    if (id.empty())
        DWXAssertionFailure(
            "This chat's conferenceID and GUID are nil or empty, we cannot create a safe call history identifier");
    return id;
}

// The proxy identifier decides first. The chats are compared only when both calls have one, so a
// call that has not got its chat yet still equals another object with the same identifier.
bool RWDVisoralCall::isEqualToCall(const RWDCall& other) const {
    if (other.uniqueProxyIdentifier() != uniqueProxyIdentifier()) return false;
    auto* o = dynamic_cast<const RWDVisoralCall*>(&other);
    if (!o || !chat_ || !o->chat_) return true;
    return chat_ == o->chat_;
}

double RWDVisoralCall::callDuration() const {
    // The comparison relies on the order of the state values: anything below connected has no
    // duration yet.
    if (!chat_ || chat_->state() < DWXAVChatStateConnected) return 0;
    // Part seconds are rounded up, so 12.2 seconds count as 13. The absolute value keeps the
    // result from going negative if the clock reads earlier than the connection date.
    return std::ceil(std::fabs(kestros::time::absoluteTime() - chat_->dateConnected()));
}

int64_t RWDVisoralCall::totalDataUsed() const {
    return chat_ ? chat_->dataUploaded() + chat_->dataDownloaded() : 0;
}

// The wish is kept both on the call and on the chat, so both have to be reset.
void RWDVisoralCall::resetWantsHoldMusic() {
    setWantsHoldMusic(false);
    if (chat_) chat_->resetWantsHoldMusic();
}

// Muting belongs to the shared audio system controller, not to this call: setting it through one
// call changes what other calls of this class report.
bool RWDVisoralCall::isUplinkMuted() const {
    return DWXAudioSystemController::sharedAudioSystemController().isUplinkMuted();
}

void RWDVisoralCall::setUplinkMuted(bool muted) {
    RWDLog(kCategory, 2, "Setting uplinkMuted to {} for call {}", static_cast<int>(muted), description());
    DWXAudioSystemController::sharedAudioSystemController().setUplinkMuted(muted);
}

bool RWDVisoralCall::isDownlinkMuted() const {
    return DWXAudioSystemController::sharedAudioSystemController().isDownlinkMuted();
}

void RWDVisoralCall::setDownlinkMuted(bool muted) {
    DWXAudioSystemController::sharedAudioSystemController().setDownlinkMuted(muted);
}

void RWDVisoralCall::setIsSendingAudio(bool sending) {
    // An unchanged value returns early, so no change is published for nothing. Holding and
    // resuming an audio call comes through here, and the notification makes the derived status
    // visible.
    if (!chat_ || chat_->isSendingAudio() == sending) return;
    RWDLog(kCategory, 2, "Calling setIsSendingAudio with {} for chat {}", static_cast<int>(sending), chat_->description());
    chat_->setIsSendingAudio(sending);
    propertiesChanged();
}

void RWDVisoralCall::setIsSendingVideo(bool sending) {
    if (!chat_) return;
    RWDLog(kCategory, 2, "Calling setIsSendingVideo with {} for chat {}", static_cast<int>(sending), chat_->description());
    chat_->setIsSendingVideo(sending);
}

double RWDVisoralCall::localFrequency() const {
    auto p = localParticipant();
    return p ? p->inFrequencyLevel : 0;
}

double RWDVisoralCall::remoteFrequency() const {
    auto p = localParticipant();
    return p ? p->outFrequencyLevel : 0;
}

void RWDVisoralCall::setEndpointOnCurrentDevice(bool onThisDevice) {
    // Read before the base class setter overwrites it; afterwards the comparison could not detect
    // a change.
    bool before = isEndpointOnCurrentDevice();
    RWDCall::setEndpointOnCurrentDevice(onThisDevice);
    if (before == onThisDevice || !chat_) return;
    RWDLog(kCategory, 2, "Calling setRelayed with {} for chat {}", static_cast<int>(onThisDevice), chat_->description());
    // The chat's flag is the inverse of the argument: an endpoint on this device means the chat is
    // not relayed.
    chat_->setRelayed(!onThisDevice);
}

std::optional<std::string> RWDVisoralCall::endedErrorString() const {
    if (!chat_) return std::nullopt;
    return DWXAVChatErrorDescription(chat_->endedError());
}

std::optional<std::string> RWDVisoralCall::endedReasonString() const {
    if (!chat_) return std::nullopt;
    return DWXAVChatEndedReasonDescription(chat_->endedReason());
}

// Statistics are looked up by the remote participant's call ID, so there are none before someone
// has joined. A null result from the controller is turned into no value.
std::optional<kestros::plist::Value> RWDVisoralCall::callStats() const {
    auto remote = remoteParticipant();
    if (!remote) return std::nullopt;
    auto stats = DWXAVChatInterface::sharedInstance().controller().statsForCallID(remote->activeCallID);
    if (stats.isNull()) return std::nullopt;
    return stats;
}

// Starts from the facts about the device and adds those of this call, then lets
// RWDVisoralCallEndedReasonUserInfo build the result.
std::optional<kestros::plist::Value> RWDVisoralCall::endedReasonUserInfo() const {
    auto facts = RWDVisoralCallFailureFacts::withDeviceFacts();
    facts.endedReason = endedReason();
    facts.endedError = endedError();
    facts.video = isVideo();
    facts.destinationID = destinationID();
    // Depends on the destination stored just above, so the two lines have to stay in this order.
    facts.destinationIsPhoneNumber = DWXIMStringIsPhoneNumber(facts.destinationID);
    facts.displayName = displayName();
    int record = callIdentifier();
    // Only positive record IDs name a person: 42 stays 42, while 0 becomes -1.
    facts.abUID = record > 0 ? record : -1;
    if (auto account = sourceAccount()) facts.sourceAccountUniqueID = account->uniqueID();
    return RWDVisoralCallEndedReasonUserInfo(facts);
}

// A chat that is not sending audio counts as held, in the inviting and connecting states as well.
// While connecting with audio on, an outgoing call is still sending but an incoming one is already
// active. An invited chat rings whatever its audio does.
int RWDVisoralAudioCall::callStatusFromUnderlyingSource() const {
    if (!chat()) return DWXCallStatusIdle;
    bool sending = chat()->isSendingAudio();
    switch (chat()->state()) {
        case DWXAVChatStateInvited: return DWXCallStatusRinging;
        case DWXAVChatStateInviting: return sending ? DWXCallStatusSending : DWXCallStatusHeld;
        case DWXAVChatStateConnecting:
            if (isOutgoing()) return sending ? DWXCallStatusSending : DWXCallStatusHeld;
            return sending ? DWXCallStatusActive : DWXCallStatusHeld;
        case DWXAVChatStateConnected: return sending ? DWXCallStatusActive : DWXCallStatusHeld;
        case DWXAVChatStateEnded: return DWXCallStatusDisconnected;
        default: return DWXCallStatusIdle;
    }
}

RWDVisoralAudioCall::~RWDVisoralAudioCall() { removeCallConnectedObserver(); }

// On a connected chat, hold simply stops the audio, from which the held status follows. Earlier
// requests are remembered as 1 for hold and 2 for resume, and the latest one wins.
void RWDVisoralAudioCall::setOnHold(bool onHold) {
    if (chat() && chat()->state() == DWXAVChatStateConnected) {
        setIsSendingAudio(!onHold);
        resetProvisionalHoldStatus();
    } else {
        // Pending until the call connects.
        provisionalHoldStatus_ = onHold ? 1 : 2;
        addCallConnectedObserver();
    }
}

// Replays the remembered request once the call is connected, then drops the observer so that the
// request is not applied again.
void RWDVisoralAudioCall::handleCallConnected() {
    int pending = provisionalHoldStatus_;
    if (pending == 1) hold();
    else if (pending == 2) unhold();
    removeCallConnectedObserver();
}

void RWDVisoralAudioCall::addCallConnectedObserver() {
    // Dropping the earlier observer first leaves only one: hold followed by resume before
    // connecting ends with status 2 and a single callback.
    removeCallConnectedObserver();
    auto self = std::static_pointer_cast<RWDVisoralAudioCall>(shared_from_this());
    // The observer listens for this call alone. The cast matters because a base class address can
    // differ from that of the derived object, and the filter has to match the address under which
    // the notification is posted.
    callConnectedObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<RWDVisoralAudioCall>(
        self, DWXCallCenterCallConnectedNotification, static_cast<const DWXCall*>(this),
        [](RWDVisoralAudioCall& call, const kestros::notify::Notification&) { call.handleCallConnected(); });
}

// Resetting the token makes a second call do nothing, so the destructor, the callback and
// addCallConnectedObserver can all use it freely.
void RWDVisoralAudioCall::removeCallConnectedObserver() {
    if (!callConnectedObserver_) return;
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(*callConnectedObserver_);
    callConnectedObserver_.reset();
}

// Whether media is being sent plays no part here. Connecting already counts as active, in both
// directions.
int RWDVisoralVideoCall::callStatusFromUnderlyingSource() const {
    if (!chat()) return DWXCallStatusIdle;
    switch (chat()->state()) {
        case DWXAVChatStateInvited: return DWXCallStatusRinging;
        case DWXAVChatStateInviting: return DWXCallStatusSending;
        case DWXAVChatStateConnecting:
        case DWXAVChatStateConnected: return DWXCallStatusActive;
        case DWXAVChatStateEnded: return DWXCallStatusDisconnected;
        default: return DWXCallStatusIdle;
    }
}

// Besides the base class's reasons, a call that waits for its chat needs the override, as without
// a chat the derived status would be idle.
bool RWDVisoralVideoCall::shouldOverrideCallStatus() const {
    return RWDVisoralCall::shouldOverrideCallStatus() || waitsForChat();
}

int RWDVisoralVideoCall::callStatusFromOverride() const {
    // A failed dial has no chat either; the failure wins.
    if (RWDVisoralCall::shouldOverrideCallStatus()) return RWDVisoralCall::callStatusFromOverride();
    // While waiting the call shows as sending, so a dial in progress does not look idle.
    return waitsForChat() ? DWXCallStatusSending : RWDVisoralCall::callStatusFromOverride();
}
