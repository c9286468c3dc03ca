#pragma once

// The messenger that carries relay messages inside identity-services device sessions: it starts,
// accepts, cancels and declines the invitation that goes with a message, keeps one session per
// set of call identifiers and hands out the session's socket for the call audio.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/lks/Session.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

// Socket availability: whether a socket came and the descriptor (-1 when none).
using RWDSocketAvailability = std::function<void(bool available, int socket)>;

inline constexpr int kRWDSocketWaitSeconds = 20;

enum RWDLKSSessionState : int {
    RWDLKSSessionStateWaiting = 1,
    RWDLKSSessionStateAccepting = 2,
    RWDLKSSessionStateConnected = 3,
    RWDLKSSessionStateEnding = 4,
    RWDLKSSessionStateEnded = 5,
};

// The platform's end reason as the relay reads it: 0 normal, 1 fatal, 2 the networks of the two
// devices did not match. Reasons the platform does not name count as fatal.
int RWDLKSSessionEndReasonCategory(int platformReason);

class RWDLKSSession;
using RWDLKSSessionPtr = std::shared_ptr<RWDLKSSession>;

// One device session: a state that only moves forward, the call identifiers it carries, the
// peer's protocol version, data held back until the link is up, and socket waits.
class RWDLKSSession : public kestros::lks::SessionDelegate, public std::enable_shared_from_this<RWDLKSSession> {
public:
    static RWDLKSSessionPtr create(kestros::lks::SessionPtr session, std::vector<std::string> identifiers,
                                   RWDOptionalDevice remoteDevice, bool initiator);
    ~RWDLKSSession() override;

    int state() const { return state_; }
    void setState(int s);
    bool isInitiator() const { return initiator_; }
    int remoteProtocolVersion() const { return remoteProtocolVersion_.value_or(0); }
    void setRemoteProtocolVersion(std::optional<int> v) { remoteProtocolVersion_ = v; }
    const std::vector<std::string>& identifiers() const { return identifiers_; }
    void addIdentifiers(const std::vector<std::string>& ids);
    bool carries(const std::string& identifier) const;
    const RWDOptionalDevice& remoteDevice() const { return remoteDevice_; }
    const kestros::lks::SessionPtr& session() const { return session_; }
    int socket() const { return session_->socket(); }
    std::string description() const;

    // Sends now when connected; while waiting or accepting, keeps the data for the link when
    // waitUntilConnected, else hands it over at once; completion 0 sent, 1 dropped.
    void sendData(const kestros::plist::Bytes& data, bool waitUntilConnected, RWDMessengerCompletion completion);
    void sendInvitationWithData(const kestros::plist::Bytes& data);
    void acceptInvitationWithData(const kestros::plist::Bytes& data);
    void declineInvitationWithData(const kestros::plist::Bytes& data);
    void cancelInvitationWithData(const kestros::plist::Bytes& data);
    void endSession();
    void setSessionWillEnd();
    void performBlockOnSocketAvailability(RWDSocketAvailability block);

    // Events for the messenger.
    std::function<void(RWDLKSSession&, const kestros::plist::Bytes&)> onData;
    std::function<void(RWDLKSSession&, int reason)> onEnded;
    std::function<void(RWDLKSSession&)> onStateChanged;

    // kestros::lks::SessionDelegate
    void sessionStarted(kestros::lks::Session&) override;
    void sessionEnded(kestros::lks::Session&, int reason) override;
    void sessionReceivedSessionMessage(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;
    void sessionReceivedInvitationAccept(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;
    void sessionReceivedInvitationDecline(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;
    void sessionReceivedInvitationCancel(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;

private:
    RWDLKSSession(kestros::lks::SessionPtr s, bool initiator) : session_(std::move(s)), initiator_(initiator) {}
    void flushPending();
    void runSocketBlocks(bool available, int socket);

    kestros::lks::SessionPtr session_;
    bool initiator_;
    int state_ = 0;
    RWDOptionalDevice remoteDevice_;
    std::optional<int> remoteProtocolVersion_;
    std::vector<std::string> identifiers_;
    std::vector<std::pair<kestros::plist::Bytes, RWDMessengerCompletion>> pendingData_;
    std::vector<std::pair<uint64_t, RWDSocketAvailability>> socketBlocks_;
    uint64_t nextBlock_ = 1;
};

// Called with the remote protocol version; setting *stop keeps the message from being sent.
using RWDMsg = RWDMessagingRelayMessagePtr;
using RWDSessionCustomization = std::function<void(RWDMessagingRelayMessage& message, int remoteProtocolVersion, bool* stop)>;

// The questions the session messenger asks about an arriving invitation.
class RWDLKSSessionMessengerDelegate {
public:
    virtual ~RWDLKSSessionMessengerDelegate() = default;
    virtual bool shouldIgnoreSessionInviteWithMessage(const RWDMessagingRelayMessage& m) = 0;
    virtual bool shouldDeclineSecondSessionInviteWithMessage(const RWDMessagingRelayMessage& m) = 0;
    virtual bool shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(const RWDMessagingRelayMessage& m) = 0;
    virtual int timeoutForInvitationWithMessage(const RWDMessagingRelayMessage& m) = 0;
    virtual std::vector<std::string> identifiersForSessionInvitationWithMessage(const RWDMessagingRelayMessage& m) = 0;
};

class RWDLKSSessionMessenger : public RWDLKSMessenger,
                               public kestros::lks::SessionInviteHandler,
                               public std::enable_shared_from_this<RWDLKSSessionMessenger> {
public:
    static std::shared_ptr<RWDLKSSessionMessenger> create(std::shared_ptr<RWDLKSDeviceManager> manager = nullptr);

    void setSessionDelegate(std::weak_ptr<RWDLKSSessionMessengerDelegate> d) { sessionDelegate_ = std::move(d); }
    const char* name() const override { return "RWDLKSSessionMessenger"; }

    // On the current session; without one only a log line and completion 1.
    void sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion) override;
    void sendMessageCustomized(const RWDMessagingRelayMessagePtr& message, const std::optional<std::string>& identifier,
                               RWDSessionCustomization customize, bool waitUntilConnected,
                               RWDMessengerCompletion completion);
    void sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(const RWDMessagingRelayMessagePtr& message,
                                                                         const std::string& identifier, int service,
                                                                         int timeout);
    void sendMessageAndStartSessionIfNecessaryToDevice(const RWDMessagingRelayMessagePtr& message,
                                                       const std::vector<std::string>& identifiers,
                                                       const RWDOptionalDevice& device, int timeout,
                                                       RWDMessengerCompletion completion);
    void sendMessageAndAcceptInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message, const std::string& identifier);
    void sendMessageAndCancelOrDeclineInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                            const std::string& identifier);
    void acceptInvitationForIdentifier(const std::string& identifier);
    RWDOptionalDevice deviceWithActiveSession() const;
    RWDOptionalDevice deviceWithWaitingSession() const;
    void setConnectedSessionsWillEnd();
    void endEndingSessions();
    int availableSocket() const;
    void performBlockOnSocketAvailability(RWDSocketAvailability block, const std::string& identifier);

    size_t messagesDroppedWithoutSession() const { return dropped_; }
    const std::vector<RWDLKSSessionPtr>& sessions() const { return sessions_; }
    RWDLKSSessionPtr sessionForIdentifier(const std::string& identifier) const;

    // kestros::lks::SessionInviteHandler (on the main queue)
    void inviteReceivedForSession(const kestros::lks::SessionPtr& session, const std::string& fromID,
                                  const kestros::plist::Bytes& data) override;

private:
    explicit RWDLKSSessionMessenger(std::shared_ptr<RWDLKSDeviceManager> manager) : manager_(std::move(manager)) {}
    void drop(const RWDMessagingRelayMessage& message, const char* why, const RWDMessengerCompletion& completion);
    RWDLKSSessionPtr currentSession() const;
    RWDLKSSessionPtr startSession(const std::vector<std::string>& identifiers, const RWDLKSDevice& device,
                                  const RWDMsg& message, int timeout);
    void adopt(const RWDLKSSessionPtr& session);
    void handleData(RWDLKSSession& session, const kestros::plist::Bytes& data);
    void handleEnded(RWDLKSSession& session, int reason);

    std::shared_ptr<RWDLKSDeviceManager> manager_;
    std::weak_ptr<RWDLKSSessionMessengerDelegate> sessionDelegate_;
    std::vector<RWDLKSSessionPtr> sessions_;
    size_t dropped_ = 0;
};
