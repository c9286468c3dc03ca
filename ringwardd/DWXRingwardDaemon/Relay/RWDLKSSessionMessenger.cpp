/*
 * Wraps each platform session in a small state machine and keeps the list of those sessions for a
 * messenger that routes relay messages by call identifier. An outgoing message finds a session or
 * starts one with an invitation, and data for a link that is not up yet is held until the session
 * starts. Platform callbacks enter the session, which updates its state and passes them to the
 * messenger; the messenger decodes the bytes and hands the message to its own delegate. Nothing
 * here takes a lock: the callbacks are registered for the main queue, so callers need to work
 * there too.
 */
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSSessionMessenger.h"

#include <algorithm>

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

namespace {
constexpr const char* kCategory = "LKSSessionMessenger";
constexpr const char* kSessionCategory = "RWDLKSSession";
using Bytes = kestros::plist::Bytes;

// Session lines go to the call log and again to the transport log.
template <class... Args>
void logBoth(const char* category, int severity, fmt::format_string<Args...> format, Args&&... args) {
    // Both switches and the severity are looked at before the text is formatted, so a line nobody
    // wants costs no formatting. When both logs are on, the same string is written twice under the
    // same category.
    bool phone = DWXLogging::shouldLogType("Phone"), transport = DWXLogging::shouldLogType("Transport");
    if ((!phone && !transport) || !kestros::log::enabled(DWXLogPriorityForSeverity(severity))) return;
    std::string message = fmt::format(format, std::forward<Args>(args)...);
    if (phone) DWXLogging::logLine("Phone", "RWD", category, severity, message);
    if (transport) DWXLogging::logLine("Transport", "RWD", category, severity, message);
}

template <class... Args>
void slog(int severity, fmt::format_string<Args...> format, Args&&... args) {
    logBoth(kSessionCategory, severity, format, std::forward<Args>(args)...);
}

template <class... Args>
void mlog(int severity, fmt::format_string<Args...> format, Args&&... args) {
    logBoth(kCategory, severity, format, std::forward<Args>(args)...);
}

double now() { return kestros::time::wallSeconds(); }
// Tells just whether a payload is there, so the invitation log lines never print its bytes.
const char* nonNil(const Bytes& d) { return d.empty() ? "nil" : "non-nil"; }

// Bit n of a mask stands for end reason n. The three masks share no bit and together cover bits 0
// to 23, so a reason in that range has exactly one category; a bit moved from one mask to another
// must be cleared in the first.
constexpr uint32_t kFatalReasons = 0xFF4742;
constexpr uint32_t kNormalReasons = 0x18BD;
constexpr uint32_t kMismatchedNetworkReasons = 0xA000;
}  // namespace

// Returns 0 for a normal end, 1 for a fatal one, 2 for mismatched networks and -1 for a reason
// outside the table. Example: reason 13 gives the bit 0x2000, which is in neither 0xFF4742 nor
// 0x18BD but is in 0xA000, so the result is 2.
int RWDLKSSessionEndReasonCategory(int reason) {
    // The range check must come before the shift: shifting a 32-bit value by a negative count or
    // by 32 and more is undefined in C++.
    if (reason < 0 || reason > 23) return -1;
    uint32_t bit = 1u << reason;
    if (kFatalReasons & bit) return 1;
    if (kNormalReasons & bit) return 0;
    if (kMismatchedNetworkReasons & bit) return 2;
    return -1;
}

// ---- session ------------------------------------------------------------------------------------

RWDLKSSessionPtr RWDLKSSession::create(kestros::lks::SessionPtr session, std::vector<std::string> identifiers,
                                       RWDOptionalDevice remoteDevice, bool initiator) {
    RWDLKSSessionPtr s(new RWDLKSSession(std::move(session), initiator));
    s->addIdentifiers(identifiers);
    s->remoteDevice_ = std::move(remoteDevice);
    // The delegate needs a shared pointer to the session, which does not exist inside the
    // constructor; this is why sessions are made by factory functions. Naming the main queue here
    // brings the platform's callbacks onto it.
    s->session_->setDelegate(s, kestros::dispatch::Queue::main());
    s->setState(RWDLKSSessionStateWaiting);
    return s;
}

// An initiator may invite several devices, so the remote device is still unknown here. It is
// filled in when one of them accepts, and the protocol version is learned from the data of the
// answer.
RWDLKSSessionPtr RWDLKSSession::createAsInitiator(kestros::lks::SessionPtr session, std::vector<std::string> identifiers) {
    return create(std::move(session), std::move(identifiers), std::nullopt, true);
}

RWDLKSSessionPtr RWDLKSSession::createAsReceiver(kestros::lks::SessionPtr session, std::vector<std::string> identifiers,
                                                 RWDOptionalDevice initiatingDevice, unsigned initiatingProtocolVersion) {
    RWDLKSSessionPtr s(new RWDLKSSession(std::move(session), false));
    s->addIdentifiers(identifiers);
    s->remoteDevice_ = std::move(initiatingDevice);
    // Written straight to the field, because setReceiverProtocolVersion refuses a session that is
    // not the initiator. The receiver knows the version from the start, as it came with the
    // invitation.
    s->remoteProtocolVersion_ = initiatingProtocolVersion;
    s->session_->setDelegate(s, kestros::dispatch::Queue::main());
    s->setState(RWDLKSSessionStateWaiting);
    return s;
}

RWDLKSSession::~RWDLKSSession() {
    // Whoever still waits hears NO, socket waiters first.
    auto blocks = std::move(socketBlocks_);
    socketBlocks_.clear();
    int fd = session_->socket();
    for (auto& [id, block] : blocks)
        if (block) block(false, fd);
    // The list is moved out before the completions run, so a completion cannot change the
    // container being walked. Each gets 1, the same result sendData gives for a session that is
    // ending or ended.
    auto pending = std::move(pendingData_);
    pendingData_.clear();
    for (auto& [data, completion] : pending)
        if (completion) completion(1);
    // A session let go of before the platform reported its end must not keep the daemon's
    // transaction for it (nor leave it to a later session at the same address).
    if (state_ != RWDLKSSessionStateEnded)
        kestros::notify::NotificationCenter::defaultCenter().post(
            RWDLKSSessionStateChangedNotification, this,
            kestros::plist::Dictionary().set("state", int(RWDLKSSessionStateEnded)).freeze());
}

// The one place that changes the state and announces it. The state can only rise: a call with the
// present or a lower number does nothing and posts nothing, so late or repeated calls are harmless
// to the order. This relies on the state constants being numbered in the order of a session's
// life, from waiting up to ended.
void RWDLKSSession::setState(int s) {
    if (unsigned(s) <= unsigned(state_)) return;
    state_ = s;
    // The transaction manager keeps the daemon alive while the session is not over.
    kestros::notify::NotificationCenter::defaultCenter().post(RWDLKSSessionStateChangedNotification, this,
                                                              kestros::plist::Dictionary().set("state", s).freeze());
}

// Takes the version once, and only for the side that sent the invitation. A later answer that
// carries a version again changes nothing and leaves a log line, whose two numbers show which of
// the two conditions failed.
void RWDLKSSession::setReceiverProtocolVersion(unsigned version) {
    if (initiator_ && !remoteProtocolVersion_) {
        remoteProtocolVersion_ = version;
        return;
    }
    slog(3, "{} called for session that was not the initiator ({}) or that already had a version set ({})",
         "-[RWDLKSSession setReceiverProtocolVersion:]", initiator_ ? 0 : 1, remoteProtocolVersion_ ? 1 : 0);
}

bool RWDLKSSession::hasIdentifier(const std::string& identifier) const {
    return std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end();
}

void RWDLKSSession::addIdentifier(const std::string& identifier) {
    // Keeps the list free of duplicates, so merging sessions or adding the same call twice leaves
    // one entry, and the order of first arrival stays.
    if (!hasIdentifier(identifier)) identifiers_.push_back(identifier);
}

void RWDLKSSession::addIdentifiers(const std::vector<std::string>& ids) {
    for (const auto& id : ids) addIdentifier(id);
}

void RWDLKSSession::removeIdentifier(const std::string& identifier) { std::erase(identifiers_, identifier); }

void RWDLKSSession::removeIdentifiers(const std::vector<std::string>& ids) {
    for (const auto& id : ids) removeIdentifier(id);
}

// Moves the call identifiers and the socket waiters of another session into this one, so that
// later lookups by identifier lead here. The other session itself stays open; ending or declining
// it is up to the caller.
void RWDLKSSession::mergeSession(RWDLKSSession& other) {
    // Merging a session with itself would add nothing and then remove every identifier, leaving a
    // session no lookup could find.
    if (&other == this) return;
    // A copy is needed: the identifiers are removed from the other session while this list is
    // still in use.
    auto ids = other.allIdentifiers();
    addIdentifiers(ids);
    other.removeIdentifiers(ids);
    auto blocks = std::move(other.socketBlocks_);
    other.socketBlocks_.clear();
    // Going through the normal entry gives each waiter a new id and a new time limit here, or runs
    // it at once if this session is connected. The timers still pending on the other session look
    // for the old ids, find nothing and return.
    for (auto& [id, block] : blocks) performBlockOnSocketAvailability(std::move(block));
}

std::string RWDLKSSession::description() const {
    return fmt::format("<RWDLKSSession {} state={} remoteProtocolVersion={}>", static_cast<const void*>(this), state_,
                       remoteProtocolVersion_ ? std::to_string(*remoteProtocolVersion_) : std::string("(null)"));
}

// Decides by state what happens to the bytes: connected sends them, ending or ended drops them
// with 1, and before the link is up they are held or sent as the caller asked. A completion of 0
// means the data was handed to the platform, not that the peer received it. Empty data on a
// connected session sends nothing and still completes with 0.
void RWDLKSSession::sendData(const Bytes& data, bool waitUntilConnected, RWDMessengerCompletion completion) {
    slog(2, "sendData: for {}", description());
    switch (state_) {
        case RWDLKSSessionStateConnected:
            slog(2, "Session is connected. Sending data (timestamp: {:f})", now());
            if (!data.empty()) session_->sendSessionMessage(data);
            if (completion) completion(0);
            return;
        case RWDLKSSessionStateEnding:
        case RWDLKSSessionStateEnded:
            slog(2, "Session is ending/ended. Dropping data on the floor");
            if (completion) completion(1);
            return;
        case RWDLKSSessionStateWaiting:
        case RWDLKSSessionStateAccepting:
            if (waitUntilConnected) {
                slog(2, "Session is not connected and waitUntilConnected is YES. Pending data");
                pendData(data, std::move(completion));
                return;
            }
            // The platform takes it as it is: it goes nowhere unless the link is up.
            slog(2, "Session is not connected but waitUntilConnected is NO. Sending data (timestamp: {:f})", now());
            if (!data.empty()) session_->sendSessionMessage(data);
            if (completion) completion(0);
            return;
        // Reached for a session that has not been put into the waiting state; nothing is sent.
        default:
            if (completion) completion(0);
    }
}

void RWDLKSSession::pendData(const Bytes& data, RWDMessengerCompletion completion) {
    if (data.empty()) return;
    // Data waits in the order it was given, together with its completion. The completion runs when
    // sendPendingData passes the data on, or with 1 from the destructor if the session goes away
    // first.
    pendingData_.emplace_back(data, std::move(completion));
}

// Feeds the held data through sendData again, so the state at this moment decides its fate. The
// state must already be connected: while it is still waiting or accepting, sendData would put each
// item back in the list. Emptying the member first keeps such additions out of the loop.
void RWDLKSSession::sendPendingData() {
    auto pending = std::move(pendingData_);
    pendingData_.clear();
    for (auto& [data, completion] : pending) sendData(data, true, std::move(completion));
}

void RWDLKSSession::sendDataAndSendInvitationIfNecessary(const Bytes& data, RWDMessengerCompletion completion,
                                                         bool declineOnError) {
    slog(2, "sendDataAndSendInvitationIfNecessary: with {} data for {}", nonNil(data), description());
    if (state_ == 0) {
        if (completion) completion(0);
        return;
    }
    // An invitation makes sense only while the session waits. In any later state it is not
    // repeated and the data is not sent in its place; the caller hears 1.
    if (state_ != RWDLKSSessionStateWaiting) {
        slog(2, "Session is not waiting. Not sending invitation");
        if (completion) completion(1);
        return;
    }
    slog(2, "Session is waiting. Sending invitation for session (timestamp: {:f})", now());
    // The state stays waiting after the invitation is sent. It changes when the platform reports
    // that the session started or ended, or when this side cancels.
    if (!session_->sendInvitationWithData(data, declineOnError))
        slog(4, "The platform did not take the invitation of {}", description());
    if (completion) completion(0);
}

// Shared body of accept, cancel and decline: the caller supplies the state to enter and the
// platform method that answers. The answer is given once, while the session waits. Afterwards the
// same call is just a way to send its data, so a decline on a connected session sends the message
// over the link and does not close it.
void RWDLKSSession::answerInvitationIfNecessary(const char* operation, const char* verb, int next,
                                                bool (kestros::lks::Session::*answer)(const Bytes&), const Bytes& data,
                                                RWDMessengerCompletion completion) {
    slog(2, "{}: with {} data for {}", operation, nonNil(data), description());
    if (state_ == 0) {
        if (completion) completion(0);
        return;
    }
    if (state_ != RWDLKSSessionStateWaiting) {
        slog(2, "Session is not waiting. Attempting to send data");
        // What this does depends on the state reached. After an accept the data is held until the
        // link is up or sent if it already is; after a cancel or decline it is dropped and the
        // completion gets 1.
        sendData(data, true, std::move(completion));
        return;
    }
    slog(2, "Session is waiting. {} invitation for session (timestamp: {:f})", verb, now());
    // The state moves before the platform is called, so whoever is told of the change, or asks for
    // the state during the call, already sees the invitation as answered.
    setState(next);
    ((*session_).*answer)(data);
    if (completion) completion(0);
}

void RWDLKSSession::sendDataAndAcceptInvitationIfNecessary(const Bytes& data, RWDMessengerCompletion completion) {
    answerInvitationIfNecessary("sendDataAndAcceptInvitationIfNecessary", "Accepting", RWDLKSSessionStateAccepting,
                                &kestros::lks::Session::acceptInvitationWithData, data, std::move(completion));
}

void RWDLKSSession::sendDataAndCancelInvitationIfNecessary(const Bytes& data, RWDMessengerCompletion completion) {
    // Entering the ending state at once takes the session out of the waiting ones, although the
    // platform has yet to report the end.
    answerInvitationIfNecessary("sendDataAndCancelInvitationIfNecessary", "Canceling", RWDLKSSessionStateEnding,
                                &kestros::lks::Session::cancelInvitationWithData, data, std::move(completion));
}

void RWDLKSSession::sendDataAndDeclineInvitationIfNecessary(const Bytes& data, RWDMessengerCompletion completion) {
    answerInvitationIfNecessary("sendDataAndDeclineInvitationIfNecessary", "Declining", RWDLKSSessionStateEnding,
                                &kestros::lks::Session::declineInvitationWithData, data, std::move(completion));
}

// Asks the platform to end the session, in whatever state it is. The session stays in the
// messenger's list until sessionEnded arrives. Calling it again for a session that is already
// ending leaves the state alone but repeats the request to the platform.
void RWDLKSSession::endSession() {
    slog(2, "Ending session {}", description());
    setState(RWDLKSSessionStateEnding);
    session_->endSession();
}

// Marks a connected session as ending without closing the link. From then on sendData drops what
// it is given and currentSession passes the session over, while the platform session stays up
// until endSession is called.
void RWDLKSSession::setSessionWillEnd() {
    if (state_ == RWDLKSSessionStateConnected) {
        slog(2, "Setting session {} to ending for setSessionWillEnd", description());
        setState(RWDLKSSessionStateEnding);
    } else {
        slog(2, "Not setting session {} to ending for setSessionWillEnd because session is not connected", description());
    }
}

// Runs the block with true and the socket once the link is up, or with false when the session
// ends, is destroyed or the wait runs out. A block is taken off the list before it is called, so
// it runs once. On a session that has already ended it hears false when the time limit passes.
void RWDLKSSession::performBlockOnSocketAvailability(RWDSocketAvailability block) {
    if (!block) return;
    uint64_t id = nextBlock_++;
    slog(2, "Pending block on socket availability: {}", id);
    // Stored before the state is tested, so a connected session runs it through the same path as
    // the blocks that waited.
    socketBlocks_.emplace_back(id, std::move(block));
    if (state_ == RWDLKSSessionStateConnected) {
        runBlocksPendingSocketAvailability(true);
        return;
    }
    // The timer holds the session weakly, so a pending wait does not keep a finished session
    // alive. If the session is gone, its destructor has already answered the block.
    std::weak_ptr<RWDLKSSession> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(kRWDSocketWaitSeconds), [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        // Blocks are found by number, not by position, because the list may have been emptied and
        // filled again since the timer was set. The counter only goes up, so an old timer cannot
        // hit a newer block.
        auto it = std::find_if(self->socketBlocks_.begin(), self->socketBlocks_.end(),
                               [id](const auto& e) { return e.first == id; });
        if (it == self->socketBlocks_.end()) return;  // already ran
        auto b = std::move(it->second);
        self->socketBlocks_.erase(it);
        slog(3, "Socket availability block timed out: {}", id);
        // On a time-out the block gets -1, not the socket, even if the platform has one by now.
        b(false, -1);
    });
}

void RWDLKSSession::runBlocksPendingSocketAvailability(bool available) {
    // The list is moved to a local first, as a block may register another one while it runs. That
    // new block goes into the emptied member and does not disturb this loop.
    auto blocks = std::move(socketBlocks_);
    socketBlocks_.clear();
    for (auto& [id, block] : blocks) {
        slog(2, "Running block {} with socketDidBecomeAvailable={}", id, available ? 1 : 0);
        // The socket value is passed even when the flag is false, so a block must go by the flag
        // and not by the number.
        block(available, session_->socket());
    }
}

RWDOptionalDevice RWDLKSSession::deviceFor(const std::string& fromID) const {
    // The delegate does the lookup because the session has no device list of its own. Without a
    // delegate the sender counts as unknown.
    auto d = delegate();
    return d ? d->deviceForFromID(fromID) : std::nullopt;
}

void RWDLKSSession::sessionStarted(kestros::lks::Session&) {
    auto self = shared_from_this();
    slog(2, "Session {} started (socket is {})", description(), session_->socket());
    // The state has to change first: sendData and the socket blocks both act on it, and data sent
    // while the state was still waiting would be held again.
    setState(RWDLKSSessionStateConnected);
    // Held-back data goes out before anyone starts using the socket.
    sendPendingData();
    runBlocksPendingSocketAvailability(true);
    if (auto d = delegate()) d->sessionStarted(*this);
}

// Closes the state machine and reports the end. The delegate hears first and may drop the session
// from its list; then the socket waiters hear false. Data still held back is not answered here:
// its completions get 1 from the destructor once the last reference is gone.
void RWDLKSSession::sessionEnded(kestros::lks::Session&, int reason) {
    auto self = shared_from_this();  // the delegate may let go of the session
    slog(2, "Session {} ended with reason {}: {}", description(), reason, "(null)");
    // Saved before the state is overwritten, since the messenger needs it to tell an invitation
    // that was never taken up from a link that had begun.
    int previous = state_;
    setState(RWDLKSSessionStateEnded);
    int category = RWDLKSSessionEndReasonCategory(reason);
    switch (category) {
        case 0: slog(2, "Session appears to have ended with a normal reason: {}", reason); break;
        case 1: slog(4, "Session appears to have ended with a fatal reason: {}", reason); break;
        case 2: slog(4, "Session appears to have ended due to mismatched networks reason: {}", reason); break;
        default: break;
    }
    if (category >= 0)
        if (auto d = delegate()) d->sessionEndedWithReason(*this, category, previous);
    runBlocksPendingSocketAvailability(false);
}

void RWDLKSSession::sessionReceivedSessionMessage(kestros::lks::Session&, const std::string& fromID, const Bytes& d) {
    auto self = shared_from_this();
    auto device = deviceFor(fromID);
    slog(2, "Received session MESSAGE for session {} from (fromID={}) device {} (timestamp: {:f})", description(), fromID,
         RWDDeviceDescription(device), now());
    if (auto del = delegate()) del->sessionReceivedData(*this, d, device);
}

void RWDLKSSession::sessionReceivedInvitationAccept(kestros::lks::Session&, const std::string& fromID, const Bytes& d) {
    auto self = shared_from_this();
    if (d.empty()) slog(2, "Received invitation ACCEPT from {} (timestamp: {:f})", fromID, now());
    // The inviting side learns here which of the invited devices took the call. It is stored
    // before the delegate is told, because the messenger passes on the session's remote device
    // along with the message. The state is not touched; sessionStarted does that.
    remoteDevice_ = deviceFor(fromID);
    slog(2, "Received invitation ACCEPT with data for session {} from (fromID={}) device {} (timestamp: {:f})",
         description(), fromID, RWDDeviceDescription(remoteDevice_), now());
    if (auto del = delegate()) del->sessionReceivedInvitationAcceptWithData(*this, d);
}

void RWDLKSSession::sessionReceivedInvitationDecline(kestros::lks::Session&, const std::string& fromID, const Bytes& d) {
    auto self = shared_from_this();
    if (d.empty()) slog(2, "Received invitation DECLINE from {} (timestamp: {:f})", fromID, now());
    // The sender is passed along but not stored: a device that declines does not become the
    // session's remote device.
    auto device = deviceFor(fromID);
    slog(2, "Received invitation DECLINE with data for session {}  from (fromID={}) device {} (timestamp: {:f})",
         description(), fromID, RWDDeviceDescription(device), now());
    if (auto del = delegate()) del->sessionReceivedInvitationDeclineWithData(*this, d, device);
}

void RWDLKSSession::sessionReceivedInvitationCancel(kestros::lks::Session&, const std::string& fromID, const Bytes& d) {
    auto self = shared_from_this();
    if (d.empty()) slog(2, "Received invitation CANCEL from {} (timestamp: {:f})", fromID, now());
    auto device = deviceFor(fromID);
    slog(2, "Received invitation CANCEL with data for session {}  from (fromID={}) device {} (timestamp: {:f})",
         description(), fromID, RWDDeviceDescription(device), now());
    if (auto del = delegate()) del->sessionReceivedInvitationCancelWithData(*this, d, device);
}

// ---- messenger ----------------------------------------------------------------------------------

std::shared_ptr<RWDLKSSessionMessenger> RWDLKSSessionMessenger::create(std::shared_ptr<RWDLKSDeviceManager> m) {
    if (!m) m = RWDLKSDeviceManager::sharedInstance();
    std::shared_ptr<RWDLKSSessionMessenger> s(new RWDLKSSessionMessenger(m));
    // Invitations are registered after construction because the platform is given a shared pointer
    // to the messenger. From here on inviteReceivedForSession is called on the main queue.
    kestros::lks::Session::registerInviteHandler(m->service(), s, kestros::dispatch::Queue::main());
    return s;
}

// Finds the session that carries a call, in whatever state it is, so the result may still be
// waiting or already ending. With several matches the oldest in the list wins.
RWDLKSSessionPtr RWDLKSSessionMessenger::sessionForIdentifier(const std::string& identifier) const {
    for (const auto& s : sessions_)
        if (s->hasIdentifier(identifier)) return s;
    return nullptr;
}

RWDLKSSessionPtr RWDLKSSessionMessenger::waitingSession() const {
    for (const auto& s : sessions_)
        if (s->state() == RWDLKSSessionStateWaiting) return s;
    return nullptr;
}

// The session that counts as the link in use: accepted by this side or connected. An invitation
// sent out from here does not count until it connects, and a session marked as ending no longer
// counts, so a new one can be started beside either.
RWDLKSSessionPtr RWDLKSSessionMessenger::currentSession() const {
    for (const auto& s : sessions_)
        if (s->state() == RWDLKSSessionStateAccepting || s->state() == RWDLKSSessionStateConnected) return s;
    return nullptr;
}

RWDOptionalDevice RWDLKSSessionMessenger::deviceWithActiveSession() const {
    auto s = currentSession();
    return s ? s->remoteDevice() : std::nullopt;
}

RWDOptionalDevice RWDLKSSessionMessenger::deviceWithWaitingSession() const {
    auto s = waitingSession();
    return s ? s->remoteDevice() : std::nullopt;
}

// Gives -1 without a current session. An accepted session that has not started yet is also
// current, so the value is then whatever its platform session reports.
int RWDLKSSessionMessenger::availableSocket() const {
    auto s = currentSession();
    return s ? s->socket() : -1;
}

kestros::lks::SessionPtr RWDLKSSessionMessenger::createSessionToAllDevicesSupportingService(int service) {
    std::vector<RWDLKSDevice> devices;
    for (const auto& d : manager_->devices())
        if (RWDDeviceCanReceiveMessagesForCallService(d, service)) devices.push_back(d);
    if (devices.empty()) {
        mlog(2, "No devices found that support service {}. Not creating a session.", service);
        return nullptr;
    }
    return createSessionToDevices(devices);
}

// Builds a platform session to the given devices but invites nobody yet. A device without an ID is
// left out and the rest still go in: of two devices with one ID missing, the session has one
// destination. If no ID remains, the result is null and the caller must not start anything.
kestros::lks::SessionPtr RWDLKSSessionMessenger::createSessionToDevices(const std::vector<RWDLKSDevice>& devices) {
    std::string list;
    for (const auto& d : devices) list += (list.empty() ? "" : ", ") + RWDDeviceDescription(d);
    mlog(2, "Creating session to devices: ({})", list);
    // A set, so devices that resolve to the same ID are invited once.
    std::set<std::string> destinations;
    for (const auto& d : devices) {
        auto id = kestros::lks::LKSCopyIDForDevice(d);
        if (!id) {
            mlog(3, "LKSCopyIDForDevice() for device returned a nil value, so we are going to skip creating a session "
                    "to it: {}",
                 RWDDeviceDescription(d));
            continue;
        }
        destinations.insert(*id);
    }
    if (destinations.empty()) {
        mlog(2, "Would have created a session to an empty destination set. Returning a nil session");
        return nullptr;
    }
    auto platform = kestros::lks::Session::create(manager_->service(), std::move(destinations));
    // The call audio runs through the conference on the session's socket, not the session's own.
    platform->setIsAudioEnabled(false);
    return platform;
}

// Everything the invitation depends on is set before it is sent: the protocol version goes into
// the message before data() turns it into bytes, then come the time-out and the delegate. Adding
// the session to the list is what lets later calls find it by identifier.
RWDLKSSessionPtr RWDLKSSessionMessenger::startSession(const kestros::lks::SessionPtr& platform, const RWDMsg& message,
                                                      const std::vector<std::string>& identifiers, int timeout,
                                                      bool declineOnError) {
    message->addProtocolVersion();
    platform->setInvitationTimeOut(timeout);
    auto s = RWDLKSSession::createAsInitiator(platform, identifiers);
    s->setDelegate(weak_from_this());
    s->sendDataAndSendInvitationIfNecessary(message->data(), nullptr, declineOnError);
    sessions_.push_back(s);
    return s;
}

void RWDLKSSessionMessenger::sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion) {
    sendMessageCustomized(message, std::nullopt, nullptr, true, std::move(completion));
}

void RWDLKSSessionMessenger::sendMessageCustomized(const RWDMessagingRelayMessagePtr& message,
                                                   const std::optional<std::string>& identifier,
                                                   RWDSessionCustomization customize, bool waitUntilConnected,
                                                   RWDMessengerCompletion completion) {
    mlog(2, "{} for message type: {} identifier: {} waitUntilConnected: {}: {}",
         "-[RWDLKSSessionMessenger sendMessage:forIdentifier:customizedForRemoteProtocolVersion:waitUntilConnected:"
         "completionHandler:]",
         message->typeString(), identifier.value_or("(null)"), waitUntilConnected ? 1 : 0, message->description());
    // Without an identifier the message goes to the current session. With one, it goes to the
    // session of that call even if it is still waiting, in which case waitUntilConnected decides
    // whether the data is held.
    auto s = identifier ? sessionForIdentifier(*identifier) : currentSession();
    if (!s) {
        ++dropped_;
        mlog(2, "No session available to send message type {}: {}", message->typeString(), message->description());
        if (completion) completion(1);
        return;
    }
    // The caller may adapt the message to the peer's protocol version, or stop it. This must
    // happen before data() is called below, or the changes would not be in the bytes that go out.
    if (customize) {
        bool stop = false;
        customize(*message, s->remoteProtocolVersion(), &stop);
        if (stop) {
            mlog(2, "Not sending message because protocolVersionCustomizationBlock's preventMessageSend was set to YES "
                    "for message type {}: {}",
                 message->typeString(), message->description());
            return;
        }
    }
    mlog(2, "sendMessage through session {} for message type {}: {}", s->description(), message->typeString(),
         message->description());
    s->sendData(message->data(), waitUntilConnected, std::move(completion));
}

// Starts a session to every device fit for the service, unless there is a better way. A known
// identifier stops it; a current session with a fitting device either carries the message or has
// its device invited again; a current session with an unfit or unknown device stops it too. There
// is no completion, so the outcome shows up in the log alone.
void RWDLKSSessionMessenger::sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(
    const RWDMessagingRelayMessagePtr& message, const std::string& identifier, int service, int timeout) {
    mlog(2, "sendMessageAndStartSessionIfNecessary for service {} and message type {}: {}", service,
         message->typeString(), message->description());
    kestros::lks::SessionPtr platform;
    if (sessionForIdentifier(identifier)) {
        mlog(3, "A session exists for this identifier already. Not starting a new one.");
    } else if (auto current = currentSession();
               current && current->remoteDevice() &&
               RWDDeviceCanReceiveMessagesForCallService(*current->remoteDevice(), service)) {
        mlog(2, "A session exists with a device that supports service {}: {}", service, current->description());
        if (current->remoteProtocolVersion() == 0) {
            // A peer of the first protocol carries every call in one session.
            mlog(2, "We'll send this message via the existing session");
            // The new call shares the old session from here on, so its identifier must be added
            // for later lookups to lead to that session.
            current->addIdentifier(identifier);
            current->sendData(message->data(), true, nullptr);
        } else {
            mlog(2, "Starting another session to the device");
            // A newer peer gets a session per call. The invitation goes just to the device already
            // in use, not to the others that support the service.
            platform = createSessionToDevices({*current->remoteDevice()});
        }
    } else if (current) {
        mlog(3, "A session exists, but it's with a device that doesn't support service {}. Not starting a new session",
             service);
    } else {
        mlog(2, "No session exists. Starting a new one by inviting all devices that support service {}", service);
        platform = createSessionToAllDevicesSupportingService(service);
    }
    if (platform) startSession(platform, message, {identifier}, timeout, false);
    else mlog(2, "Did not create session");
}

// Like the version above, but for one chosen device and with a result. A current session takes
// precedence over the device passed in: the message or the new invitation then goes to that
// session's device. A result of 0 for a new session means the invitation was issued, not that it
// was accepted.
void RWDLKSSessionMessenger::sendMessageAndStartSessionIfNecessaryToDevice(const RWDMessagingRelayMessagePtr& message,
                                                                           const std::vector<std::string>& identifiers,
                                                                           const RWDOptionalDevice& device, int timeout,
                                                                           RWDMessengerCompletion completion) {
    mlog(2, "sendMessageAndStartSessionIfNecessary for message type {}: {}", message->typeString(),
         message->description());
    // Completion: 0 sent or started, 2 the other device could not be reached.
    auto finish = [&completion](bool sent) {
        if (completion) completion(sent ? 0 : 2);
    };
    // The first identifier alone is compared, so callers should put the one that marks the call at
    // the front.
    if (!identifiers.empty() && sessionForIdentifier(identifiers.front())) {
        mlog(3, "A session exists for this identifier already. Not starting a new one.");
        return finish(false);
    }
    kestros::lks::SessionPtr platform;
    if (auto current = currentSession()) {
        mlog(2, "A session exists: {}", current->description());
        if (current->remoteProtocolVersion() == 0) {
            mlog(2, "Sending the message through the existing session");
            current->addIdentifiers(identifiers);
            // The completion is copied into this lambda because the data may be held until the
            // link is up, long after this function has returned. The helper above refers to the
            // local variable and may be used only before that. An error of 1 from the session is
            // turned into 2 here.
            current->sendData(message->data(), true, [completion](int error) {
                if (completion) completion(error == 0 ? 0 : 2);
            });
            return;
        }
        mlog(2, "Starting a new session to the device");
        if (current->remoteDevice()) platform = createSessionToDevices({*current->remoteDevice()});
    } else if (!device) {
        mlog(3, "No LKSSession exists, and given device is nil. We can't start this session");
        return finish(false);
    } else {
        mlog(2, "No LKSSession exists. Starting a new one by inviting to device {}", RWDDeviceDescription(device));
        platform = createSessionToDevices({*device});
    }
    if (!platform) return finish(false);
    startSession(platform, message, identifiers, timeout, true);
    finish(true);
}

void RWDLKSSessionMessenger::sendMessageAndAcceptInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                                       const std::string& identifier) {
    mlog(2, "sendMessage:andAcceptInvitationIfNecessaryForIdentifier for identifier {} and message type {}: {}",
         identifier, message->typeString(), message->description());
    // Has to precede every data() call below, as the inviting side reads the version from the
    // accept.
    message->addProtocolVersion();
    auto s = sessionForIdentifier(identifier);
    mlog(2, "Session for identifier is {}", s ? s->description() : std::string("(null)"));
    auto current = currentSession();
    if (!current) {
        mlog(2, "No current session already exists, so sending the message through this session {}",
             s ? s->description() : std::string("(null)"));
        // The usual case: the waiting session of the call accepts, with the message as payload.
        if (s) s->sendDataAndAcceptInvitationIfNecessary(message->data(), nullptr);
        return;
    }
    mlog(2, "A current session already exists: {}", current->description());
    // The call already runs on the current session, which is no longer waiting, so this sends the
    // message as plain data and does not accept twice.
    if (current == s) {
        current->sendDataAndAcceptInvitationIfNecessary(message->data(), nullptr);
        return;
    }
    if (current->remoteProtocolVersion() != 0) {
        // One link per pair of devices: the calls of this invitation move to the current session.
        mlog(2, "Sending the message through the current session and declining this one {}",
             s ? s->description() : std::string("(null)"));
        // Merging comes before the decline so that the calls and socket waiters are on the current
        // session before the other one is on its way out. The empty decline matters too: the
        // peer's sessionReceivedInvitationDeclineWithData takes it as a sign to merge in the same
        // way.
        if (s) current->mergeSession(*s);
        current->sendDataAndAcceptInvitationIfNecessary(message->data(), nullptr);
        if (s) s->sendDataAndDeclineInvitationIfNecessary({}, nullptr);
        return;
    }
    mlog(2, "Sending the message through the current session");
    current->addIdentifier(identifier);
    current->sendDataAndAcceptInvitationIfNecessary(message->data(), nullptr);
}

void RWDLKSSessionMessenger::sendMessageAndCancelOrDeclineInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                                                const std::string& identifier) {
    mlog(2, "sendMessage:andCancelOrDeclineInvitationIfNecessaryForIdentifier for identifier {} and message type {}: {}",
         identifier, message->typeString(), message->description());
    auto s = sessionForIdentifier(identifier);
    mlog(2, "Session for identifier is {}", s ? s->description() : std::string("(null)"));
    if (!s) return;
    // The side that sent the invitation cancels it, the side that received it declines. If the
    // session is already connected, both come down to sending the message over the link.
    if (s->isInitiator()) sendMessageAndCancelInvitationIfNecessaryForSession(message, *s);
    else sendMessageAndDeclineInvitationIfNecessaryForSession(message, *s);
}

void RWDLKSSessionMessenger::sendMessageAndCancelInvitationIfNecessaryForSession(const RWDMsg& message,
                                                                                 RWDLKSSession& s) {
    mlog(2, "_sendMessage:andCancelInvitationIfNecessaryForIdentifier for session {} and message type {}: {}",
         s.description(), message->typeString(), message->description());
    mlog(2, "Session for identifier is {}", s.description());
    s.sendDataAndCancelInvitationIfNecessary(message->data(), nullptr);
}

void RWDLKSSessionMessenger::sendMessageAndDeclineInvitationIfNecessaryForSession(const RWDMsg& message,
                                                                                  RWDLKSSession& s) {
    mlog(2, "_sendMessage:andDeclineInvitationIfNecessaryForIdentifier for session {} and message type {}: {}",
         s.description(), message->typeString(), message->description());
    // A decline carries the version because the inviting side stores it from there, just as from
    // an accept.
    message->addProtocolVersion();
    mlog(2, "Session for identifier is {}", s.description());
    s.sendDataAndDeclineInvitationIfNecessary(message->data(), nullptr);
}

void RWDLKSSessionMessenger::acceptInvitationForIdentifier(const std::string& identifier) {
    mlog(2, "Accepting session for identifier {}", identifier);
    // A message without an action serves as a carrier: the accept then still has a payload, from
    // which the peer can read the protocol version.
    sendMessageAndAcceptInvitationIfNecessary(RWDMessagingRelayMessage::withType(RWDRelayNoAction), identifier);
}

void RWDLKSSessionMessenger::cancelOrDeclineInvitationForIdentifier(const std::string& identifier) {
    mlog(2, "Canceling/declining session for identifier {}", identifier);
    sendMessageAndCancelOrDeclineInvitationIfNecessary(RWDMessagingRelayMessage::withType(RWDRelayNoAction), identifier);
}

void RWDLKSSessionMessenger::endSessionForIdentifier(const std::string& identifier) {
    mlog(2, "Asked to end session for identifier {}", identifier);
    if (auto s = sessionForIdentifier(identifier)) s->endSession();
}

// First half of a shutdown in two steps: this marks the connected sessions, and endEndingSessions
// later closes them. In between the links stay up but are no longer chosen as current.
void RWDLKSSessionMessenger::setConnectedSessionsWillEnd() {
    mlog(2, "Asked to set connected sessions will end");
    // Walks a copy of the list, because a state change is announced to others, and a change they
    // make to sessions_ must not break the loop.
    for (const auto& s : std::vector<RWDLKSSessionPtr>(sessions_))
        if (s->state() == RWDLKSSessionStateConnected) s->setSessionWillEnd();
}

void RWDLKSSessionMessenger::endEndingSessions() {
    mlog(2, "Asked to end ending sessions");
    // Also reaches sessions that became ending through a cancel or a decline, not just those
    // marked by setConnectedSessionsWillEnd.
    for (const auto& s : std::vector<RWDLKSSessionPtr>(sessions_))
        if (s->state() == RWDLKSSessionStateEnding) s->endSession();
}

void RWDLKSSessionMessenger::performBlockOnSocketAvailability(RWDSocketAvailability block, const std::string& identifier) {
    if (auto s = sessionForIdentifier(identifier)) return s->performBlockOnSocketAvailability(std::move(block));
    mlog(3, "Could not find session for identifier {} to perform block on socket availability for. Dropping this block "
            "on the floor",
         identifier);
}

// Decides what becomes of an incoming invitation. With no current session, or one with the same
// device, a readable message that the delegate does not want ignored creates a waiting receiver
// session. An invitation from another device is declined or left alone. Accepting is not done
// here; it follows through sendMessageAndAcceptInvitationIfNecessary.
void RWDLKSSessionMessenger::inviteReceivedForSession(const kestros::lks::SessionPtr& platform, const std::string& fromID,
                                                      const Bytes& data) {
    auto device = manager_->deviceForFromID(fromID);
    auto message = data.empty() ? nullptr : RWDMessagingRelayMessage::withData(data);
    mlog(2, "Invite received for session {} from (fromID={}) device {} with message {} (timestamp: {:f})",
         platform->identifier(), fromID, RWDDeviceDescription(device),
         message ? message->description() : std::string("(null)"), now());
    auto current = currentSession();
    auto delegate = sessionDelegate_.lock();
    if (!current || RWDDevicesAreEqual(device, current->remoteDevice())) {
        mlog(2, "... and it is from the same device that we have an active session with ({}) or we don't have a session "
                "({})",
             current ? 1 : 0, current ? 0 : 1);
        // Covers both an empty payload and one that could not be decoded, as both leave the
        // message null.
        if (!message) {
            // Left unanswered: the platform's invitation time-out ends it.
            mlog(2, "... but there was no accompanying message so just ignoring the invite");
            return;
        }
        if (!delegate || delegate->shouldIgnoreSessionInviteWithMessage(*message)) {
            mlog(2, "... but we were told to ignore the invite");
            return;
        }
        mlog(2, "... so we are going to handle the session's message");
        platform->setIsAudioEnabled(false);
        platform->setInvitationTimeOut(delegate->timeoutForInvitationWithMessage(*message));
        // A negative version is raised to 0 before the cast. Without that, -1 would become
        // 4294967295 and the peer would be treated as one of a newer protocol.
        auto s = RWDLKSSession::createAsReceiver(platform, delegate->identifiersForSessionInvitationWithMessage(*message),
                                                 device, unsigned(std::max(0, message->protocolVersion())));
        s->setDelegate(weak_from_this());
        // The session must be in the list before the message is handed on, since the receiver of
        // the message may answer at once and look the session up by its identifier.
        sessions_.push_back(s);
        hand(message, device);
        return;
    }
    mlog(2, "... but it is from a different device than the one that we have an active session with");
    if (message && delegate && delegate->shouldDeclineSecondSessionInviteWithMessage(*message)) {
        mlog(2, "... and we were told to decline the invite");
        auto reply = RWDMessagingRelayMessage::withType(RWDRelayDeviceUnavailable);
        reply->setDisconnectedReason(10);
        // The answer goes straight through the platform session. No session object was made for
        // this invitation, so nothing is left to clean up in the list.
        platform->declineInvitationWithData(reply->data());
        return;
    }
    mlog(2, "... and we were NOT told to decline the invite, so just ignoring it");
}

// The single way out for decoded messages. It uses the messenger delegate of the base class, which
// is separate from the session delegate asked about invitations; without one the message goes no
// further.
void RWDLKSSessionMessenger::hand(const RWDMsg& message, const RWDOptionalDevice& device) {
    if (auto d = delegate()) d->messengerHandledMessageFromDevice(*this, message, device);
}

RWDOptionalDevice RWDLKSSessionMessenger::deviceForFromID(const std::string& fromID) {
    return manager_->deviceForFromID(fromID);
}

// Receives the category worked out by the session, not the platform's reason number, and chooses
// the matching delegate call. The session is destroyed last, so the delegate can still find it by
// identifier while it is being told.
void RWDLKSSessionMessenger::sessionEndedWithReason(RWDLKSSession& session, int category, int previousState) {
    mlog(2, "Session ended with reason {} and previous state {}", category, previousState);
    // An invitation that ran out while waiting gives false; a session that had been accepted or
    // connected gives true.
    bool didStartConnecting = previousState != RWDLKSSessionStateWaiting;
    auto ids = session.allIdentifiers();
    if (auto d = delegate()) {
        switch (category) {
            case 0:
                mlog(2, "Notifying delegate of connection end");
                d->messengerConnectionEnded(*this, ids, didStartConnecting);
                break;
            case 1:
                mlog(3, "Notifying delegate of connection failure");
                d->messengerConnectionFailed(*this, ids, didStartConnecting);
                break;
            case 2:
                mlog(3, "Notifying delegate that connection could not establish link");
                d->messengerConnectionCouldNotEstablishLink(*this, ids, didStartConnecting);
                break;
            default: break;
        }
    }
    destroySession(session);
}

void RWDLKSSessionMessenger::destroySession(RWDLKSSession& session) {
    mlog(2, "Destroying session {}", session.description());
    // The list may hold the last reference, and the session is still used after the erase.
    // Clearing its delegate then stops anything it does later from reaching this messenger.
    auto keep = session.shared_from_this();
    std::erase_if(sessions_, [&](const RWDLKSSessionPtr& s) { return s.get() == &session; });
    session.setDelegate({});
}

namespace {
// Returns null for bytes that are not a relay message. Callers stop there, so bad data is logged
// and the session stays open.
RWDMessagingRelayMessagePtr decodeOrLog(const Bytes& data, const RWDLKSSession& session) {
    auto m = RWDMessagingRelayMessage::withData(data);
    if (!m) mlog(3, "Dropping {} bytes on {} that are not a relay message", data.size(), session.description());
    return m;
}
}  // namespace

void RWDLKSSessionMessenger::sessionReceivedInvitationAcceptWithData(RWDLKSSession& session, const Bytes& data) {
    if (data.empty()) {
        mlog(2, "Received invitation accept with no data payload.");
        return;
    }
    auto m = decodeOrLog(data, session);
    if (!m) return;
    // The version is stored before the message is handed on, so anything sent in reaction to it is
    // already adapted to the peer. The maximum keeps a negative number from turning into a huge
    // unsigned one.
    session.setReceiverProtocolVersion(unsigned(std::max(0, m->protocolVersion())));
    hand(m, session.remoteDevice());
}

void RWDLKSSessionMessenger::sessionReceivedInvitationCancelWithData(RWDLKSSession& session, const Bytes& data,
                                                                     const RWDOptionalDevice& device) {
    if (data.empty()) {
        mlog(2, "Received invitation cancel with no data payload. Assuming the invitation was answered elsewhere");
        // An empty cancel is replaced by a message made here, so the delegate handles it in the
        // same way as one that came from the peer.
        hand(RWDMessagingRelayMessage::withType(RWDRelayCallAnsweredElsewhere), device);
        return;
    }
    if (auto m = decodeOrLog(data, session)) hand(m, session.remoteDevice());
}

void RWDLKSSessionMessenger::sessionReceivedInvitationDeclineWithData(RWDLKSSession& session, const Bytes& data,
                                                                      const RWDOptionalDevice& device) {
    if (data.empty()) {
        mlog(2, "Received invitation decline with no data payload. Assuming invitation was accepted by sending a "
                "message through another session");
        auto current = currentSession();
        // The counterpart of the empty decline in sendMessageAndAcceptInvitationIfNecessary: the
        // call was taken on the session both sides already share, so its identifiers and socket
        // waiters move there. Without another current session there is nowhere to move them and
        // they stay.
        if (current && current.get() != &session) current->mergeSession(session);
        return;
    }
    auto m = decodeOrLog(data, session);
    if (!m) return;
    session.setReceiverProtocolVersion(unsigned(std::max(0, m->protocolVersion())));
    hand(m, device);
}

void RWDLKSSessionMessenger::sessionReceivedData(RWDLKSSession& session, const Bytes& data, const RWDOptionalDevice& device) {
    if (data.empty()) return;
    // For a peer of version 0, the identifiers named by the message are added to the session
    // before it is handed on. The delegate can then already find the session by the new call's
    // identifier when it reacts.
    auto m = decodeOrLog(data, session);
    if (!m) return;
    // A peer of the first protocol adds calls to the one session it keeps.
    if (session.remoteProtocolVersion() == 0)
        if (auto sd = sessionDelegate_.lock()) session.addIdentifiers(sd->identifiersForSessionInvitationWithMessage(*m));
    hand(m, device);
}
