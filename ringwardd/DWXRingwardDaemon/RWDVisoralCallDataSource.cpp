/*
 * Turns events of the messaging framework's chats into changes on call objects. Notification
 * handlers find the chat by the GUID in the notification, pass it to callForChat, which finds or
 * makes the matching call, and then update that call or tell clients about it. The chat
 * controller's delegate callbacks arrive separately and set timeouts or hand over filtered calls.
 * Lookups share a mutex-guarded map from chat GUID to weak call references, which
 * startTrackingCall fills and stopTrackingCall empties. Observation begins in create, once a
 * shared pointer owns the object.
 */
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCallDataSource.h"

#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDNotificationNames.h"
#include "ringwardd/DWXRingwardDaemon/RWDRecentsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignposts.h"

namespace {
constexpr const char* kCategory = "RWDVisoralCallDataSource";

// Gives null when the notification carries no GUID. callForChat accepts null and returns null, so
// handlers need no check of their own.
std::shared_ptr<DWXAVChat> chatOf(const kestros::notify::Notification& n) {
    auto guid = n.userInfo.getString("GUID");
    return guid ? DWXAVChatController::shared().chatWithGUID(*guid) : nullptr;
}
// A missing flag counts as false, so a frame without it is treated as the remote side's.
bool isLocal(const kestros::notify::Notification& n) { return n.userInfo.getBool("isLocal").value_or(false); }

// The messaging framework's notification names by symbol.
std::optional<std::string> notificationName(const char* symbol) {
    return RWDWeakLinkedNotificationName(kCategory, "messaging", symbol, &DWXIMCopyNotificationName);
}
}  // namespace

std::shared_ptr<RWDVisoralCallDataSource> RWDVisoralCallDataSource::create(bool hostsAudioCalls, bool hostsVideoCalls) {
    // start() calls shared_from_this(), which works only once a shared_ptr owns the object, so it
    // can't run from the constructor.
    auto self = std::shared_ptr<RWDVisoralCallDataSource>(new RWDVisoralCallDataSource(hostsAudioCalls, hostsVideoCalls));
    if (hostsAudioCalls || hostsVideoCalls) self->start();
    return self;
}

RWDVisoralCallDataSource::~RWDVisoralCallDataSource() {
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void RWDVisoralCallDataSource::start() {
    using kestros::notify::Notification;
    using Self = RWDVisoralCallDataSource;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // The observers get a weak reference and their callbacks take Self& instead of capturing a
    // pointer, so registering does not keep the data source alive.
    std::weak_ptr<Self> weak = std::static_pointer_cast<Self>(shared_from_this());
    // A notification the framework does not export is skipped; the others still work.
    auto observe = [&](const char* symbol, std::function<void(Self&, const Notification&)> f) {
        if (auto name = notificationName(symbol))
            observers_.push_back(center.addWeakObserver<Self>(weak, *name, nullptr, std::move(f)));
    };
    // A notification names a chat; the chat's call, when there is one, hears of it.
    auto withCall = [](Self& self, const Notification& n, const char* what, auto&& f) {
        RWDLog(kCategory, 2, "{}: {}", what, n.userInfo.getString("GUID").value_or("?"));
        // callForChat makes a call when the chat has none yet, so f is skipped only when no chat
        // is found.
        if (auto call = self.callForChat(chatOf(n))) f(call);
    };
    // The messaging daemon's connection: the framework's daemon controller announces each one.
    observe(DWXIMDaemonDidConnectNotificationSymbol, [](Self& self, const Notification&) { self.daemonConnected(); });
    observe(DWXAVChatStateChangedNotification,
            [](Self& self, const Notification& n) { self.handleChatStateChanged(chatOf(n)); });
    observe(DWXAVChatParticipantDidReceiveFirstFrameNotification, [](Self& self, const Notification& n) {
        RWDLog(kCategory, 2, "handleChatFirstRemoteFrameArrived: {}", n.userInfo.getString("GUID").value_or("?"));
        // Our own first frame says nothing about the other side.
        if (isLocal(n)) return;
        auto call = self.callForChat(chatOf(n));
        // A video call counts as connected from the first remote frame; an audio call is marked in
        // handleChatStateChanged as soon as its chat connects.
        if (call && call->isVideo()) call->setConnected(true);
    });
    observe(DWXAVChatParticipantInvitationSentNotification, [withCall](Self& self, const Notification& n) {
        withCall(self, n, "handleChatInvitationSent",
                 [](const std::shared_ptr<RWDVisoralCall>& call) { call->setHasSentInvitation(true); });
    });
    observe(DWXAVChatConferenceMetadataUpdatedNotification, [withCall](Self& self, const Notification& n) {
        withCall(self, n, "handleChatConferenceMetadataUpdated", [](const std::shared_ptr<RWDVisoralCall>& call) {
            kestros::notify::NotificationCenter::defaultCenter().post(
                RWDCallDataUsageFinalizedNotification, call.get(),
                kestros::plist::Dictionary().set("uniqueProxyIdentifier", call->uniqueProxyIdentifier()).freeze());
        });
    });
    for (auto [name, what] : {std::pair{DWXAVChatIsMuteChangedNotification, "handleChatIsMuteChangedNotification"},
                              std::pair{DWXAVChatSendingAudioChangedNotification, "handleChatSendingAudioChangedNotification"},
                              std::pair{DWXAVChatHasAudioInterruptionChangedNotification, "handleChatHasAudioInterruptionChanged"}}) {
        // The handler passes no new value: isSendingAudio and shouldPlayHoldMusic ask the chat
        // each time they are read. The init-capture of what is needed before C++20, where a
        // structured binding can't be captured by name alone.
        observe(name, [withCall, what = what](Self& self, const Notification& n) {
            withCall(self, n, what, [](const std::shared_ptr<RWDVisoralCall>& call) { call->propertiesChanged(); });
        });
    }
    observe(DWXAVChatParticipantInFrequencyChangedNotification, [](Self& self, const Notification& n) {
        auto call = self.callForChat(chatOf(n));
        auto controller = self.callController();
        if (!call || !controller) return;
        // Only the call whose level changed is in the list. Without a call, a controller or a
        // state controller the update is dropped.
        if (auto csc = controller->callStateController()) csc->updateClientsWithLocalFrequency(call->localFrequency(), {call});
    });
    observe(DWXAVChatParticipantOutFrequencyChangedNotification, [](Self& self, const Notification& n) {
        auto call = self.callForChat(chatOf(n));
        auto controller = self.callController();
        if (!call || !controller) return;
        if (auto csc = controller->callStateController()) csc->updateClientsWithRemoteFrequency(call->remoteFrequency(), {call});
    });

    auto& chats = DWXAVChatController::shared();
    // The pointer goes down to Self first because the delegate interface is a separate base class,
    // which a static cast can't reach sideways from the other base.
    chats.setDelegate(std::static_pointer_cast<DWXAVChatControllerDelegate>(std::static_pointer_cast<Self>(shared_from_this())));
    chats.setCapabilities(25, 25);
    chats.setUp();
    chats.setBlockIncomingInvitationsDuringCall(false);
    chats.setBlockMultipleIncomingInvitations(true);
}

std::vector<RWDCallPtr> RWDVisoralCallDataSource::calls() const {
    std::vector<RWDCallPtr> out;
    if (!hostsAudio_ && !hostsVideo_) return out;
    // callForChat is not const: listing the calls can create and register a call for a chat seen
    // here for the first time.
    auto* self = const_cast<RWDVisoralCallDataSource*>(this);
    for (const auto& chat : DWXAVChatController::shared().chatList()) {
        // Skipped before callForChat, so that listing does not make new calls for chats that are
        // idle or already over.
        if (chat->state() == DWXAVChatStateIdle || chat->state() == DWXAVChatStateEnded) continue;
        auto call = self->callForChat(chat);
        if (!call) continue;
        if (call->isVideo() ? hostsVideo_ : true) out.push_back(call);
    }
    return out;
}

std::shared_ptr<RWDVisoralCall> RWDVisoralCallDataSource::cachedCallForGUID(const std::string& guid) const {
    std::lock_guard lock(chatMapMutex_);
    auto it = chatGUIDToVisoralCall_.find(guid);
    // An entry whose call has been destroyed locks to null and so reads the same as no entry.
    return it == chatGUIDToVisoralCall_.end() ? nullptr : it->second.lock();
}

// Looks in the GUID map first, then among calls by proxy identifier, and only then makes a new
// call, so that one chat does not end up with two calls.
std::shared_ptr<RWDVisoralCall> RWDVisoralCallDataSource::callForChat(const std::shared_ptr<DWXAVChat>& chat) {
    if (!chat) return nullptr;
    auto call = cachedCallForGUID(chat->GUID());
    if (!call) {
        call = std::dynamic_pointer_cast<RWDVisoralCall>(callWithUniqueProxyIdentifier(chat->GUID()));
        // A call found by identifier may have no chat yet. setChat attaches it and also sets the
        // call's UUID to the chat's GUID; a chat already attached is kept.
        if (call && !call->chat()) call->setChat(chat);
    }
    if (!call) {
        RWDLog(kCategory, 2, "callForChat: No cached call found. Initializing new call with chat {}", chat->description());
        // The kind is chosen once, from the chat at this moment, and fixes the call's class and
        // with it service(): 3 for video, 2 for audio.
        if (chat->isVideo()) call = std::make_shared<RWDVisoralVideoCall>(chat);
        else call = std::make_shared<RWDVisoralAudioCall>(chat);
    }
    // Reached for cached calls too, so registration must tolerate the same call repeatedly.
    registerCall(call);
    return call;
}

void RWDVisoralCallDataSource::startTrackingCall(const RWDCallPtr& call) {
    RWDCallDataSource::startTrackingCall(call);
    auto v = std::dynamic_pointer_cast<RWDVisoralCall>(call);
    // A call without a chat has no GUID to file it under; callForChat can still find it by proxy
    // identifier.
    if (!v || !v->chat()) return;
    // Taken only after the base class has run: the mutex is not recursive, so a lookup through
    // cachedCallForGUID while it is held would deadlock.
    std::lock_guard lock(chatMapMutex_);
    chatGUIDToVisoralCall_[v->chat()->GUID()] = v;
}

void RWDVisoralCallDataSource::stopTrackingCall(const RWDCallPtr& call) {
    RWDCallDataSource::stopTrackingCall(call);
    auto v = std::dynamic_pointer_cast<RWDVisoralCall>(call);
    if (!v || !v->chat()) return;
    std::lock_guard lock(chatMapMutex_);
    // The key comes from the chat, so the call must still hold it when tracking stops.
    chatGUIDToVisoralCall_.erase(v->chat()->GUID());
}

void RWDVisoralCallDataSource::daemonConnected() {
    RWDLog(kCategory, 2, "daemonConnected:");
    if (hostsAudio_) DWXAVChatController::shared().requestPendingInvitations();
}

void RWDVisoralCallDataSource::handleChatStateChanged(const std::shared_ptr<DWXAVChat>& chat) {
    RWDSignposts::trace(RWDSignposts::kInternetChatStateChanged);
    RWDLog(kCategory, 2, "handleChatStateChanged: {}", chat ? chat->description() : std::string("(null)"));
    auto call = callForChat(chat);
    // A null chat gives a null call, so this return also covers the uses of chat below.
    if (!call) return;
    handleCallStatusChanged(call);
    if (chat->state() == DWXAVChatStateConnecting) {
        call->setConnecting(true);
    } else if (chat->state() == DWXAVChatStateConnected) {
        // Video is left out here because it waits for the first remote frame.
        if (!call->isVideo()) call->setConnected(true);
    } else if (chat->isStateFinal()) {
        RWDLog(kCategory, 2, "handleChatStateChanged: call {} ended with reason '{}', error '{}'", call->description(),
               call->endedReasonString().value_or(""), call->endedErrorString().value_or(""));
        call->setHasAudioFinished(true);
    }
}

void RWDVisoralCallDataSource::setTimeouts(const std::shared_ptr<DWXAVChat>& chat, bool incoming) {
    if (!chat) return;
    // The same numbers as service() of the two call classes. An incoming video chat, for example,
    // gets the connection and incoming invitation timeouts of service 3.
    int service = chat->isVideo() ? 3 : 2;
    chat->setConnectionTimeoutTime(DWXConnectionTimeoutForCallService(service));
    chat->setInvitationTimeoutTime(incoming ? DWXIncomingInvitationTimeoutForCallService(service)
                                            : DWXOutgoingInvitationTimeoutForCallService(service));
}

void RWDVisoralCallDataSource::invitedToChat(const std::shared_ptr<DWXAVChat>& chat) {
    RWDLog(kCategory, 2, "invitedToIMAVChat {}", chat ? chat->description() : std::string("(null)"));
    setTimeouts(chat, true);
}

void RWDVisoralCallDataSource::createdOutgoingChat(const std::shared_ptr<DWXAVChat>& chat) {
    RWDLog(kCategory, 2, "createdOutgoingIMAVChat {}", chat ? chat->description() : std::string("(null)"));
    setTimeouts(chat, false);
}

void RWDVisoralCallDataSource::filteredIncomingChat(const std::shared_ptr<DWXAVChat>& chat) {
    RWDLog(kCategory, 2, "filteredIncomingIMAVChat {}", chat ? chat->description() : std::string("(null)"));
    // The filtered chat gets a call like any other, since handleFilteredCall works on a call and
    // not on a chat.
    if (auto call = callForChat(chat)) handleFilteredCall(call);
}
