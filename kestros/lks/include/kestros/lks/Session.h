#pragma once

// Identity-services device sessions: an invitation with data, its accept, decline or cancel (each
// with data), ordered session messages and an end with a reason. They travel as protocol-buffer
// envelopes of the service they belong to, so a session reaches whatever device the service
// reaches (in process or through a fabric hub). A started session offers a socket for call media;
// the stand-in's socket is one end of a local socket pair that carries nothing to the other
// device (no media engine runs here).
//
// Delegates are held weakly and called on the queue given with them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"

namespace kestros::lks {

// Session states.
enum class SessionState : int { Invited = 1, Waiting = 2, Connecting = 3, Connected = 4, Ended = 5 };

// End reasons (0-23 as the platform numbers them; a few named here).
enum SessionEndReason : int {
    kSessionEndedNormally = 0,
    kSessionEndedRemoteEnded = 2,
    kSessionEndedInvitationTimedOut = 4,
    kSessionEndedDeclined = 5,
    kSessionEndedCancelled = 7,
    kSessionEndedServiceGone = 12,
};

// Protocol-buffer type numbers of the session envelopes.
enum SessionEnvelopeType : uint16_t {
    kSessionInvite = 0x5301,
    kSessionAccept = 0x5302,
    kSessionDecline = 0x5303,
    kSessionCancel = 0x5304,
    kSessionMessage = 0x5305,
    kSessionEnd = 0x5306,
};

class Session;
using SessionPtr = std::shared_ptr<Session>;

// A session envelope: field 1 the session id (required), field 2 the data. False for anything
// else; unknown fields are skipped.
bool decodeSessionEnvelope(const plist::Bytes& bytes, std::string* id, plist::Bytes* data);
plist::Bytes encodeSessionEnvelope(const std::string& id, const plist::Bytes& data);

class SessionDelegate {
public:
    virtual ~SessionDelegate() = default;
    virtual void sessionStarted(Session&) {}
    virtual void sessionEnded(Session&, int reason) {}
    virtual void sessionReceivedSessionMessage(Session&, const std::string& fromID, const plist::Bytes& data) {}
    virtual void sessionReceivedInvitationAccept(Session&, const std::string& fromID, const plist::Bytes& data) {}
    virtual void sessionReceivedInvitationDecline(Session&, const std::string& fromID, const plist::Bytes& data) {}
    virtual void sessionReceivedInvitationCancel(Session&, const std::string& fromID, const plist::Bytes& data) {}
};

// Told of invitations that arrive for a service.
class SessionInviteHandler {
public:
    virtual ~SessionInviteHandler() = default;
    virtual void inviteReceivedForSession(const SessionPtr& session, const std::string& fromID,
                                          const plist::Bytes& data) = 0;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    // A session towards one device (a destination id) of the service.
    static SessionPtr create(ServicePtr service, std::string destination);
    // An invitation to several devices: the first to accept becomes the session's device and the
    // others get a cancel; the session ends declined once every device declined.
    static SessionPtr create(ServicePtr service, std::set<std::string> destinations);
    ~Session();

    const std::string& identifier() const { return id_; }
    // The device of the session (empty while an invitation to several devices is open).
    std::string destination() const;
    SessionState state() const;
    bool isIncoming() const { return incoming_; }
    void setDelegate(std::weak_ptr<SessionDelegate> d, dispatch::QueuePtr queue);
    // An invitation still unanswered this many seconds after it was sent (or, for a received one,
    // after the time-out was set) ends with kSessionEndedInvitationTimedOut; the inviting side
    // also withdraws it from the devices it went to. Zero: no time-out.
    void setInvitationTimeOut(double seconds);
    double invitationTimeOut() const;
    void setIsAudioEnabled(bool on) { audio_ = on; }
    bool isAudioEnabled() const { return audio_; }

    bool sendInvitationWithData(const plist::Bytes& data);
    // declineOnError: an invitation that cannot be sent ends the session as declined at once.
    bool sendInvitationWithData(const plist::Bytes& data, bool declineOnError);
    bool acceptInvitationWithData(const plist::Bytes& data);
    bool declineInvitationWithData(const plist::Bytes& data);
    bool cancelInvitationWithData(const plist::Bytes& data);
    bool sendSessionMessage(const plist::Bytes& data);
    void endSession();
    // The media socket while connected, else -1.
    int socket() const;

    // Starts routing the service's session envelopes (once per service) to its sessions and tells
    // handler of new invitations.
    static void registerInviteHandler(const ServicePtr& service, std::weak_ptr<SessionInviteHandler> handler,
                                      dispatch::QueuePtr queue);

    struct Router;

private:
    Session(ServicePtr service, std::string destination, std::string id, bool incoming);
    bool send(SessionEnvelopeType type, const plist::Bytes& data);
    bool sendTo(SessionEnvelopeType type, const plist::Bytes& data, const std::set<std::string>& destinations);
    bool answersTo(const std::string& fromID) const;
    void receive(SessionEnvelopeType type, const std::string& fromID, const plist::Bytes& data);
    void setState(SessionState s);
    void start();
    void end(int reason, bool tellPeer);
    void armInvitationTimeOut(double seconds);
    void invitationTimedOut(uint64_t generation);
    template <class F>
    void tell(F f);

    ServicePtr service_;
    std::string destination_;
    std::set<std::string> invited_;  // guarded by m_; the devices an open invitation went to
    std::string id_;
    bool incoming_;
    double timeout_ = 0;              // guarded by m_
    uint64_t timeoutGeneration_ = 0;  // guarded by m_; a later arming replaces an earlier one
    bool audio_ = false;
    mutable std::mutex m_;
    SessionState state_ = SessionState::Invited;
    int sockets_[2] = {-1, -1};
    std::weak_ptr<SessionDelegate> delegate_;
    dispatch::QueuePtr queue_;
};

}  // namespace kestros::lks
