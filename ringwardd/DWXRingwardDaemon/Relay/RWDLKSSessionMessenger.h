#pragma once

// The messenger that carries relay messages inside identity-services device sessions: it starts,
// accepts, cancels and declines the invitation that goes with a message, keeps one session per
// set of call identifiers and hands out the session's socket for the call audio.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

// Called with the remote protocol version; setting *stop keeps the message from being sent.
using RWDSessionCustomization = std::function<void(RWDMessagingRelayMessage& message, int remoteProtocolVersion, bool* stop)>;
// Socket availability: whether a socket came and the descriptor (-1 when none).
using RWDSocketAvailability = std::function<void(bool available, int socket)>;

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

class RWDLKSSessionMessenger : public RWDLKSMessenger {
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

    // What went out, for the debug description and tests.
    size_t messagesDroppedWithoutSession() const { return dropped_; }

private:
    explicit RWDLKSSessionMessenger(std::shared_ptr<RWDLKSDeviceManager> manager) : manager_(std::move(manager)) {}
    void drop(const RWDMessagingRelayMessage& message, const char* why, const RWDMessengerCompletion& completion);

    std::shared_ptr<RWDLKSDeviceManager> manager_;
    std::weak_ptr<RWDLKSSessionMessengerDelegate> sessionDelegate_;
    size_t dropped_ = 0;
};
