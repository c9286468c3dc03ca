#pragma once

// A call whose whole life is one device session on the identity-services call service: dialling
// sends the invitation, answering accepts it, declining or hanging up declines or ends it, and the
// status follows the session. It also carries apps' conversation data between the two devices.
// RWDLKSCallCenter owns the service, turns arriving invitations into incoming calls (after the
// incoming-call filter) and hands received conversation data on.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/lks/Session.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSSessionMessenger.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"

inline constexpr const char* kRWDLKSCallServiceName = "com.quillon.private.alvorn.lkscall";
inline constexpr int kRWDLKSCallService = 4;
inline constexpr double kRWDLKSCallInvitationTimeout = 40;
inline constexpr const char* kRWDCallErrorDomain = "com.quillon.dialwick";

class RWDLKSCall;
using RWDLKSCallPtr = std::shared_ptr<RWDLKSCall>;

class RWDLKSCallDelegate {
public:
    virtual ~RWDLKSCallDelegate() = default;
    virtual kestros::lks::ServicePtr lksServiceForLKSCall(RWDLKSCall& call) = 0;
    virtual void lksCallDidReceiveData(RWDLKSCall& call, const kestros::plist::Bytes& data,
                                       const std::string& bundleIdentifier) = 0;
};

using RWDConversationCompletion = std::function<void(bool success, std::optional<kestros::Error> error)>;

class RWDLKSCall : public RWDCall, public RWDLKSSessionDelegate {
public:
    static RWDLKSCallPtr withUniqueProxyIdentifier(std::string identifier);
    static RWDLKSCallPtr withSession(RWDLKSSessionPtr session, const std::string& fromID);

    const char* className() const override { return "RWDLKSCall"; }
    int service() const override { return kRWDLKSCallService; }
    bool isOutgoing() const override { return outgoing_; }
    std::string destinationID() const override { return destination_; }
    int callStatusFromUnderlyingSource() const override;
    const RWDLKSSessionPtr& session() const { return session_; }
    std::shared_ptr<RWDLKSCallDelegate> lksCallDelegate() const { return delegate_.lock(); }
    void setLKSCallDelegate(std::weak_ptr<RWDLKSCallDelegate> d) { delegate_ = std::move(d); }

    void dialWithRequest(const DWXDialRequest& request) override;
    void answerWithSourceIdentifier(const std::string& sourceIdentifier) override;
    void disconnectWithReason(int reason) override;
    void hold() override { propertiesChanged(); }
    void unhold() override { propertiesChanged(); }

    void sendConversationData(const kestros::plist::Bytes& payload, const std::string& bundleIdentifier,
                              RWDConversationCompletion completion);
    void sendEncodedConversationData(const kestros::plist::Bytes& data, RWDConversationCompletion completion);
    void receivedConversationDataMessage(const RWDMessagingLKSMessage& message);
    kestros::lks::ServicePtr lksService();

    // RWDLKSSessionDelegate: every event but data moves the status, so each announces a change.
    RWDOptionalDevice deviceForFromID(const std::string& fromID) override;
    void sessionStarted(RWDLKSSession& session) override;
    void sessionEndedWithReason(RWDLKSSession& session, int category, int previousState) override;
    void sessionReceivedInvitationAcceptWithData(RWDLKSSession& session, const kestros::plist::Bytes& data) override;
    void sessionReceivedInvitationDeclineWithData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                                  const RWDOptionalDevice& device) override;
    void sessionReceivedInvitationCancelWithData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                                                 const RWDOptionalDevice& device) override;
    void sessionReceivedData(RWDLKSSession& session, const kestros::plist::Bytes& data,
                             const RWDOptionalDevice& device) override;

private:
    explicit RWDLKSCall(std::string identifier) : RWDCall(identifier) { setCallUUID(std::move(identifier)); }
    void adopt(RWDLKSSessionPtr session);

    bool outgoing_ = false;
    std::string destination_;
    std::weak_ptr<RWDLKSCallDelegate> delegate_;
    RWDLKSSessionPtr session_;
};

class RWDLKSCallCenter : public RWDLKSCallDelegate,
                         public kestros::lks::SessionInviteHandler,
                         public std::enable_shared_from_this<RWDLKSCallCenter> {
public:
    // newCall: told of each accepted incoming call (the call state controller shows it).
    static std::shared_ptr<RWDLKSCallCenter> create(kestros::lks::ServicePtr service,
                                                    std::function<void(const RWDLKSCallPtr&)> newCall);
    kestros::lks::ServicePtr lksServiceForLKSCall(RWDLKSCall&) override { return service_; }
    void lksCallDidReceiveData(RWDLKSCall& call, const kestros::plist::Bytes& data, const std::string& bundle) override;
    void inviteReceivedForSession(const kestros::lks::SessionPtr& session, const std::string& fromID,
                                  const kestros::plist::Bytes& data) override;
    // Where received conversation data goes (the client app's connection in the daemon).
    void setConversationDataHandler(std::function<void(RWDLKSCall&, const kestros::plist::Bytes&, const std::string&)> h) {
        dataHandler_ = std::move(h);
    }

private:
    kestros::lks::ServicePtr service_;
    std::function<void(const RWDLKSCallPtr&)> newCall_;
    std::function<void(RWDLKSCall&, const kestros::plist::Bytes&, const std::string&)> dataHandler_;
};
