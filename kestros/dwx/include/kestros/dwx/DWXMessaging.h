#pragma once

// The messaging framework's audio/video chats as the call services daemon sees them: services,
// accounts, handles, participants and chats. This device has no messaging server: a chat is a
// scriptable object whose state the simulator or a test moves, and which records the operations
// the daemon sends it. Accounts are registered per service by the same means. Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

// Chat states.
enum DWXAVChatState : int {
    DWXAVChatStateIdle = 0,
    DWXAVChatStateInvited = 1,
    DWXAVChatStateInviting = 2,
    DWXAVChatStateConnecting = 3,
    DWXAVChatStateConnected = 4,
    DWXAVChatStateEnded = 5,
};

// Names of the two call services.
inline constexpr const char* DWXIMServiceCall = "Call";
inline constexpr const char* DWXIMServiceVisoral = "Visoral";

struct DWXIMHandle {
    std::string ID;
    int personRecordID = 0;  // the contact record; 0 for none
};

struct DWXAVChatParticipant {
    double inFrequencyLevel = 0;
    double outFrequencyLevel = 0;
    int64_t activeCallID = 0;
};

class DWXIMAccount {
public:
    DWXIMAccount(std::string uniqueID, bool registered) : uniqueID_(std::move(uniqueID)), registered_(registered) {}
    const std::string& uniqueID() const { return uniqueID_; }
    bool isRegistered() const { return registered_; }
    void setRegistered(bool r) { registered_ = r; }
    // A handle for every destination this account can reach (all of them, unless refused).
    std::optional<DWXIMHandle> imHandleWithID(const std::string& id) const;
    void refuseHandleForID(std::string id) { refused_.push_back(std::move(id)); }
    std::string description() const;

private:
    std::string uniqueID_;
    bool registered_;
    std::vector<std::string> refused_;
};

// The preferred account of a service; null when none is set.
std::shared_ptr<DWXIMAccount> DWXPreferredAccountForService(const std::string& service);
void DWXSetPreferredAccountForService(const std::string& service, std::shared_ptr<DWXIMAccount> account);
// The contact's other handles (none: this device keeps no contact handles).
std::vector<DWXIMHandle> DWXAdditionalPeersForAddressBookRecordID(int recordID);
// Seconds; by call service (2 audio, 3 video).
double DWXConnectionTimeoutForCallService(int service);
double DWXOutgoingInvitationTimeoutForCallService(int service);
double DWXIncomingInvitationTimeoutForCallService(int service);
// Texts of ended reasons and chat errors.
std::string DWXAVChatEndedReasonDescription(int reason);
std::string DWXAVChatErrorDescription(int error);

class DWXAVChat : public std::enable_shared_from_this<DWXAVChat> {
public:
    // An outgoing chat; null when chats cannot be made (DWXSetChatCreationRefused).
    static std::shared_ptr<DWXAVChat> createOutgoing(std::vector<DWXIMHandle> to, bool video, bool relayed,
                                                     std::string guid);
    // An incoming invitation from the handle.
    static std::shared_ptr<DWXAVChat> createIncoming(DWXIMHandle from, bool video, std::string guid);
    DWXAVChat(std::vector<DWXIMHandle> peers, bool video, bool caller, std::string guid);

    int state() const { return state_; }
    bool isStateFinal() const { return state_ == DWXAVChatStateEnded; }
    bool isCaller() const { return caller_; }
    bool isVideo() const { return video_; }
    bool isRelayed() const { return relayed_; }
    void setRelayed(bool r) { relayed_ = r; operations_.push_back(r ? "setRelayed:1" : "setRelayed:0"); }
    const std::string& GUID() const { return guid_; }
    const std::string& conferenceID() const { return conferenceID_; }
    double dateConnected() const { return dateConnected_; }  // absolute time; 0 before connecting
    int endedReason() const { return endedReason_; }
    int endedError() const { return endedError_; }
    const std::vector<DWXAVChatParticipant>& remoteParticipants() const { return remoteParticipants_; }
    const std::optional<DWXAVChatParticipant>& localParticipant() const { return localParticipant_; }
    std::optional<DWXIMHandle> otherIMHandle() const;
    int64_t dataUploaded() const { return dataUploaded_; }
    int64_t dataDownloaded() const { return dataDownloaded_; }
    bool hasAudioInterruption() const { return audioInterruption_; }
    bool isSendingAudio() const { return sendingAudio_; }
    void setIsSendingAudio(bool v) { sendingAudio_ = v; }
    bool isSendingVideo() const { return sendingVideo_; }
    void setIsSendingVideo(bool v) { sendingVideo_ = v; }
    double connectionTimeoutTime() const { return connectionTimeout_; }
    void setConnectionTimeoutTime(double s) { connectionTimeout_ = s; }
    double invitationTimeoutTime() const { return invitationTimeout_; }
    void setInvitationTimeoutTime(double s) { invitationTimeout_ = s; }

    // The daemon's operations; each is recorded and moves the chat's state (accepting: connecting;
    // declining, ending: ended), reported later on the main queue. Only for chats held by shared_ptr.
    void invite(const DWXIMHandle& handle, const std::vector<DWXIMHandle>& additionalPeers);
    void acceptInvitationWithHoldMusic();
    void acceptInvitationWithSource(const std::string& sourceIdentifier);
    void declineInvitation();
    void endChat();
    void resetWantsHoldMusic() { operations_.push_back("resetWantsHoldMusic"); }
    const std::vector<std::string>& operations() const { return operations_; }

    // The far side and the network (simulator and tests).
    void setState(int s) { state_ = s; }
    void setConnectedAt(double absoluteTime) { dateConnected_ = absoluteTime; }
    void setEnded(int reason, int error) { state_ = DWXAVChatStateEnded; endedReason_ = reason; endedError_ = error; }
    void setConferenceID(std::string c) { conferenceID_ = std::move(c); }
    void setDataUsage(int64_t up, int64_t down) { dataUploaded_ = up; dataDownloaded_ = down; }
    void setHasAudioInterruption(bool v) { audioInterruption_ = v; }
    void setParticipants(std::vector<DWXAVChatParticipant> remote, std::optional<DWXAVChatParticipant> local) {
        remoteParticipants_ = std::move(remote);
        localParticipant_ = std::move(local);
    }

    std::string description() const;

private:
    std::vector<DWXIMHandle> peers_;
    bool video_;
    bool caller_;
    std::string guid_;
    bool relayed_ = false;
    int state_ = DWXAVChatStateIdle;
    std::string conferenceID_;
    double dateConnected_ = 0;
    int endedReason_ = 0;
    int endedError_ = 0;
    std::vector<DWXAVChatParticipant> remoteParticipants_;
    std::optional<DWXAVChatParticipant> localParticipant_;
    int64_t dataUploaded_ = 0;
    int64_t dataDownloaded_ = 0;
    bool audioInterruption_ = false;
    bool sendingAudio_ = true;
    bool sendingVideo_ = false;
    double connectionTimeout_ = 0;
    double invitationTimeout_ = 0;
    std::vector<std::string> operations_;
};

// Notifications of chats, posted on the default centre with the chat as object and userInfo
// {"GUID": chat identifier, "isLocal": whether the participant is the local one (participant
// notifications only)}.
inline constexpr const char* DWXAVChatDaemonConnectedNotification = "DWXAVChatDaemonConnectedNotification";
inline constexpr const char* DWXAVChatStateChangedNotification = "DWXAVChatStateChangedNotification";
inline constexpr const char* DWXAVChatParticipantDidReceiveFirstFrameNotification =
    "DWXAVChatParticipantDidReceiveFirstFrameNotification";
inline constexpr const char* DWXAVChatParticipantInvitationSentNotification =
    "DWXAVChatParticipantInvitationSentNotification";
inline constexpr const char* DWXAVChatConferenceMetadataUpdatedNotification =
    "DWXAVChatConferenceMetadataUpdatedNotification";
inline constexpr const char* DWXAVChatIsMuteChangedNotification = "DWXAVChatIsMuteChangedNotification";
inline constexpr const char* DWXAVChatSendingAudioChangedNotification = "DWXAVChatSendingAudioChangedNotification";
inline constexpr const char* DWXAVChatHasAudioInterruptionChangedNotification =
    "DWXAVChatHasAudioInterruptionChangedNotification";
inline constexpr const char* DWXAVChatParticipantInFrequencyChangedNotification =
    "DWXAVChatParticipantInFrequencyChangedNotification";
inline constexpr const char* DWXAVChatParticipantOutFrequencyChangedNotification =
    "DWXAVChatParticipantOutFrequencyChangedNotification";

class DWXAVChatControllerDelegate {
public:
    virtual ~DWXAVChatControllerDelegate() = default;
    virtual void invitedToChat(const std::shared_ptr<DWXAVChat>& chat) = 0;
    virtual void createdOutgoingChat(const std::shared_ptr<DWXAVChat>& chat) = 0;
    virtual void filteredIncomingChat(const std::shared_ptr<DWXAVChat>& chat) = 0;
};

// The chat framework's controller: the chat list (in creation order) and its delegate.
class DWXAVChatController {
public:
    static DWXAVChatController& shared();

    std::vector<std::shared_ptr<DWXAVChat>> chatList() const { return chats_; }
    std::shared_ptr<DWXAVChat> chatWithGUID(const std::string& guid) const;
    void setDelegate(std::weak_ptr<DWXAVChatControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<DWXAVChatControllerDelegate> delegate() const { return delegate_.lock(); }
    void setCapabilities(uint64_t mask, uint64_t value) { capabilitiesMask_ = mask; capabilities_ = value; }
    uint64_t capabilities() const { return capabilities_ & capabilitiesMask_; }
    void setUp() { isSetUp_ = true; }
    bool isSetUp() const { return isSetUp_; }
    void setBlockIncomingInvitationsDuringCall(bool b) { blockDuringCall_ = b; }
    bool blocksIncomingInvitationsDuringCall() const { return blockDuringCall_; }
    void setBlockMultipleIncomingInvitations(bool b) { blockMultiple_ = b; }
    bool blocksMultipleIncomingInvitations() const { return blockMultiple_; }
    void requestPendingInvitations() { ++pendingInvitationRequests_; }
    int pendingInvitationRequests() const { return pendingInvitationRequests_; }

    void addChat(const std::shared_ptr<DWXAVChat>& chat);
    // The far side invites this device: the chat joins the list; later, on the main queue, the
    // delegate hears of it and a state change is posted. A filtered invitation only reaches the delegate's filter callback.
    std::shared_ptr<DWXAVChat> receiveInvitation(DWXIMHandle from, bool video, std::string guid, bool filtered = false);

private:
    std::vector<std::shared_ptr<DWXAVChat>> chats_;
    std::weak_ptr<DWXAVChatControllerDelegate> delegate_;
    uint64_t capabilitiesMask_ = 0;
    uint64_t capabilities_ = 0;
    bool isSetUp_ = false;
    bool blockDuringCall_ = true;
    bool blockMultiple_ = false;
    int pendingInvitationRequests_ = 0;
};

// The framework's shared audio/video interface. Its controller keeps the media statistics of each
// running call by the engine's call ID (a participant's activeCallID); the simulator or a test
// sets them. An unknown ID answers a null value.
class DWXAVChatInterfaceController {
public:
    kestros::plist::Value statsForCallID(int64_t callID) const;
    void setStatsForCallID(int64_t callID, kestros::plist::Value stats);

private:
    std::map<int64_t, kestros::plist::Value> stats_;
};

class DWXAVChatInterface {
public:
    static DWXAVChatInterface& sharedInstance();
    DWXAVChatInterfaceController& controller() { return controller_; }

private:
    DWXAVChatInterfaceController controller_;
};

// Posts one of the chat notifications for the chat, later on the main queue (where the framework
// delivers them).
void DWXPostChatNotification(const std::string& name, const std::shared_ptr<DWXAVChat>& chat, bool isLocal = false);

// Test aid: outgoing chats cannot be made while set.
void DWXSetChatCreationRefused(bool refused);
// Forgets accounts and the refusal (test reset).
void DWXResetMessaging();
