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
// devices did not match; -1 for a reason above 23, which is not classified.
int RWDLKSSessionEndReasonCategory(int platformReason);

class RWDLKSSession;
using RWDLKSSessionPtr = std::shared_ptr<RWDLKSSession>;

// Told of every event of a session. Empty data stands for none.
class RWDLKSSessionDelegate {
public:
    virtual ~RWDLKSSessionDelegate() = default;
    virtual RWDOptionalDevice deviceForFromID(const std::string& fromID) = 0;
    virtual void sessionStarted(RWDLKSSession& session) = 0;
    virtual void sessionEndedWithReason(RWDLKSSession& session, int category, int previousState) = 0;
    virtual void sessionReceivedInvitationAcceptWithData(RWDLKSSession& session, const kestros::plist::Bytes& data) = 0;
    virtual void sessionReceivedInvitationDeclineWithData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                                          const RWDOptionalDevice& device) = 0;
    virtual void sessionReceivedInvitationCancelWithData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                                         const RWDOptionalDevice& device) = 0;
    virtual void sessionReceivedData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                     const RWDOptionalDevice& device) = 0;
};

// One device session: a state that only moves forward, the call identifiers it carries, the
// peer's protocol version, data held back until the link is up, and socket waits. Main queue only.
class RWDLKSSession : public kestros::lks::SessionDelegate, public std::enable_shared_from_this<RWDLKSSession> {
public:
    // The common set-up: identifiers added, the platform session's delegate on the main queue,
    // state Waiting.
    static RWDLKSSessionPtr create(kestros::lks::SessionPtr session, std::vector<std::string> identifiers,
                                   RWDOptionalDevice remoteDevice, bool initiator);
    static RWDLKSSessionPtr createAsInitiator(kestros::lks::SessionPtr session, std::vector<std::string> identifiers = {});
    // The inviter's protocol version is recorded also when it is 0 (a peer that sent none).
    static RWDLKSSessionPtr createAsReceiver(kestros::lks::SessionPtr session, std::vector<std::string> identifiers,
                                             RWDOptionalDevice initiatingDevice, unsigned initiatingProtocolVersion);
    ~RWDLKSSession() override;

    std::shared_ptr<RWDLKSSessionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RWDLKSSessionDelegate> d) { delegate_ = std::move(d); }
    int state() const { return state_; }
    // Stores only a greater state; each change posts the state notification.
    void setState(int s);
    bool isInitiator() const { return initiator_; }
    int remoteProtocolVersion() const { return int(remoteProtocolVersion_.value_or(0)); }
    const std::optional<unsigned>& remoteProtocolVersionNumber() const { return remoteProtocolVersion_; }
    void setRemoteProtocolVersion(std::optional<unsigned> v) { remoteProtocolVersion_ = v; }
    // The version the invited device reported: kept once, and only by the initiator.
    void setReceiverProtocolVersion(unsigned version);
    const std::vector<std::string>& identifiers() const { return identifiers_; }
    std::vector<std::string> allIdentifiers() const { return identifiers_; }
    bool hasIdentifier(const std::string& identifier) const;
    bool carries(const std::string& identifier) const { return hasIdentifier(identifier); }
    void addIdentifier(const std::string& identifier);
    void addIdentifiers(const std::vector<std::string>& ids);
    void removeIdentifier(const std::string& identifier);
    void removeIdentifiers(const std::vector<std::string>& ids);
    // Takes the other session's identifiers and socket waits.
    void mergeSession(RWDLKSSession& other);
    const RWDOptionalDevice& remoteDevice() const { return remoteDevice_; }
    const kestros::lks::SessionPtr& session() const { return session_; }
    int socket() const { return session_->socket(); }
    std::string description() const;

    // Sends now when connected; while waiting or accepting, keeps the data for the link when
    // waitUntilConnected, else hands it over at once; completion 0 handed over, 1 dropped.
    void sendData(const kestros::plist::Bytes& data, bool waitUntilConnected, RWDMessengerCompletion completion);
    void pendData(const kestros::plist::Bytes& data, RWDMessengerCompletion completion);
    void sendPendingData();
    // Completion 0 when the invitation went out, 1 on a session no longer waiting.
    void sendDataAndSendInvitationIfNecessary(const kestros::plist::Bytes& data, RWDMessengerCompletion completion,
                                              bool declineOnError);
    // In Waiting these answer the invitation (with the data); later they send the data instead.
    void sendDataAndAcceptInvitationIfNecessary(const kestros::plist::Bytes& data, RWDMessengerCompletion completion);
    void sendDataAndCancelInvitationIfNecessary(const kestros::plist::Bytes& data, RWDMessengerCompletion completion);
    void sendDataAndDeclineInvitationIfNecessary(const kestros::plist::Bytes& data, RWDMessengerCompletion completion);
    void endSession();
    void setSessionWillEnd();
    // Called once: with the socket when the link comes up, else NO (-1 after 20 s).
    void performBlockOnSocketAvailability(RWDSocketAvailability block);
    void runBlocksPendingSocketAvailability(bool available);
    size_t blocksPendingSocketAvailabilityCount() const { return socketBlocks_.size(); }

    // kestros::lks::SessionDelegate
    void sessionStarted(kestros::lks::Session&) override;
    void sessionEnded(kestros::lks::Session&, int reason) override;
    void sessionReceivedSessionMessage(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;
    void sessionReceivedInvitationAccept(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;
    void sessionReceivedInvitationDecline(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;
    void sessionReceivedInvitationCancel(kestros::lks::Session&, const std::string&, const kestros::plist::Bytes& d) override;

private:
    RWDLKSSession(kestros::lks::SessionPtr s, bool initiator) : session_(std::move(s)), initiator_(initiator) {}
    RWDOptionalDevice deviceFor(const std::string& fromID) const;
    // Accepting, cancelling and declining: the answer while Waiting (moving to next), else the
    // data goes as session data.
    void answerInvitationIfNecessary(const char* operation, const char* verb, int next,
                                     bool (kestros::lks::Session::*answer)(const kestros::plist::Bytes&),
                                     const kestros::plist::Bytes& data, RWDMessengerCompletion completion);

    std::weak_ptr<RWDLKSSessionDelegate> delegate_;
    kestros::lks::SessionPtr session_;
    bool initiator_;
    int state_ = 0;
    RWDOptionalDevice remoteDevice_;
    std::optional<unsigned> remoteProtocolVersion_;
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
                               public RWDLKSSessionDelegate,
                               public std::enable_shared_from_this<RWDLKSSessionMessenger> {
public:
    static std::shared_ptr<RWDLKSSessionMessenger> create(std::shared_ptr<RWDLKSDeviceManager> manager = nullptr);

    void setSessionDelegate(std::weak_ptr<RWDLKSSessionMessengerDelegate> d) { sessionDelegate_ = std::move(d); }
    const char* name() const override { return "RWDLKSSessionMessenger"; }

    // On the current session, waiting for the link; without one only a log line and completion 1.
    void sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion) override;
    // On the session of the identifier (the current one without an identifier). A customization
    // that sets *stop keeps the message back and the completion is not called.
    void sendMessageCustomized(const RWDMessagingRelayMessagePtr& message, const std::optional<std::string>& identifier,
                               RWDSessionCustomization customize, bool waitUntilConnected,
                               RWDMessengerCompletion completion);
    void sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(const RWDMessagingRelayMessagePtr& message,
                                                                         const std::string& identifier, int service,
                                                                         int timeout);
    // Completion 0 when the message went out on an existing session or a new session was started
    // for it, else 2 (the host could not be reached); a session is available in both cases.
    void sendMessageAndStartSessionIfNecessaryToDevice(const RWDMessagingRelayMessagePtr& message,
                                                       const std::vector<std::string>& identifiers,
                                                       const RWDOptionalDevice& device, int timeout,
                                                       RWDMessengerCompletion completion);
    void sendMessageAndAcceptInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message, const std::string& identifier);
    void sendMessageAndCancelOrDeclineInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                            const std::string& identifier);
    void acceptInvitationForIdentifier(const std::string& identifier);
    void cancelOrDeclineInvitationForIdentifier(const std::string& identifier);
    void endSessionForIdentifier(const std::string& identifier);
    RWDOptionalDevice deviceWithActiveSession() const;
    RWDOptionalDevice deviceWithWaitingSession() const;
    void setConnectedSessionsWillEnd();
    void endEndingSessions();
    int availableSocket() const;
    // Dropped, never called, when no session holds the identifier.
    void performBlockOnSocketAvailability(RWDSocketAvailability block, const std::string& identifier);

    size_t messagesDroppedWithoutSession() const { return dropped_; }
    const std::vector<RWDLKSSessionPtr>& sessions() const { return sessions_; }
    RWDLKSSessionPtr sessionForIdentifier(const std::string& identifier) const;
    RWDLKSSessionPtr waitingSession() const;
    // The first session that is accepting or connected.
    RWDLKSSessionPtr currentSession() const;

    // kestros::lks::SessionInviteHandler (on the main queue)
    void inviteReceivedForSession(const kestros::lks::SessionPtr& session, const std::string& fromID,
                                  const kestros::plist::Bytes& data) override;

    // RWDLKSSessionDelegate
    RWDOptionalDevice deviceForFromID(const std::string& fromID) override;
    void sessionStarted(RWDLKSSession&) override {}
    void sessionEndedWithReason(RWDLKSSession& session, int category, int previousState) override;
    void sessionReceivedInvitationAcceptWithData(RWDLKSSession& session, const kestros::plist::Bytes& data) override;
    void sessionReceivedInvitationDeclineWithData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                                  const RWDOptionalDevice& device) override;
    void sessionReceivedInvitationCancelWithData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                                 const RWDOptionalDevice& device) override;
    void sessionReceivedData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                             const RWDOptionalDevice& device) override;

private:
    explicit RWDLKSSessionMessenger(std::shared_ptr<RWDLKSDeviceManager> manager) : manager_(std::move(manager)) {}
    kestros::lks::SessionPtr createSessionToAllDevicesSupportingService(int service);
    kestros::lks::SessionPtr createSessionToDevices(const std::vector<RWDLKSDevice>& devices);
    RWDLKSSessionPtr startSession(const kestros::lks::SessionPtr& platform, const RWDMsg& message,
                                  const std::vector<std::string>& identifiers, int timeout, bool declineOnError);
    void sendMessageAndCancelInvitationIfNecessaryForSession(const RWDMsg& message, RWDLKSSession& session);
    void sendMessageAndDeclineInvitationIfNecessaryForSession(const RWDMsg& message, RWDLKSSession& session);
    void destroySession(RWDLKSSession& session);
    void hand(const RWDMsg& message, const RWDOptionalDevice& device);

    std::shared_ptr<RWDLKSDeviceManager> manager_;
    std::weak_ptr<RWDLKSSessionMessengerDelegate> sessionDelegate_;
    std::vector<RWDLKSSessionPtr> sessions_;
    size_t dropped_ = 0;
};
