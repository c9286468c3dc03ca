/*
 * Runs one conference engine for a list of connections and turns its callbacks into one-shot
 * handler calls and notifications. The first connection creates the engine and arms a start
 * timeout; later ones join it, at once if it is active, otherwise when its didStart arrives.
 * Removing a connection answers its handlers, and removing the last one stops the call. The engine
 * is then released at once if that connection never got a didStart, otherwise on its closing
 * callback or a timeout. Callbacks that change state hop to the main queue through onMain, which
 * guards the fields in place of a lock.
 */
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"

#include <fmt/format.h>

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "RWDAVConferenceInterface";
constexpr int kDidStartTimeoutSeconds = 10;
constexpr int kCloseTimeoutSeconds = 20;
constexpr int64_t kIgnoredStopErrorCode = 32003;

// Written under both log types, each only when that type is on.
template <class... Args>
void confLog(int severity, fmt::format_string<Args...> format, Args&&... args) {
    // The early return saves only the formatting: callers have already evaluated the arguments,
    // descriptions included. The text is built once and shared by both log lines.
    bool phone = DWXLogging::shouldLogType("Phone"), transport = DWXLogging::shouldLogType("Transport");
    if (!phone && !transport) return;
    auto message = fmt::format(format, std::forward<Args>(args)...);
    if (phone) DWXLogging::logLine("Phone", "RWD", kCategory, severity, message);
    if (transport) DWXLogging::logLine("Transport", "RWD", kCategory, severity, message);
}

std::string errorText(const std::optional<DWXAVConferenceError>& e) { return e ? e->description() : "(null)"; }

void post(const char* name, Value userInfo = Value()) {
    kestros::notify::NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
}

std::mutex gMutex;
std::shared_ptr<RWDAVConferenceInterface> gInstance;
}  // namespace

DWXAVConferenceError RWDAVConferenceInterfaceError(std::string reason) {
    return DWXAVConferenceError{"com.quillon.dialwick", 1, std::move(reason)};
}

std::shared_ptr<RWDAVConferenceInterface> RWDAVConferenceInterface::sharedInstance() {
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gInstance.reset();
        });
        return true;
    }();
    (void)registered;
    std::lock_guard lock(gMutex);
    // The private constructor rules out make_shared. Shared ownership is required because onMain
    // uses weak_from_this and the engine's delegate is set through shared_from_this.
    if (!gInstance) gInstance = std::shared_ptr<RWDAVConferenceInterface>(new RWDAVConferenceInterface());
    return gInstance;
}

RWDAVConferenceInterface::~RWDAVConferenceInterface() { cleanUpConference(); }

// The block holds a weak reference while it waits and a strong one while f runs. Work queued
// before the interface is destroyed is therefore dropped, and the queue does not prolong the
// interface's life.
void RWDAVConferenceInterface::onMain(std::function<void(RWDAVConferenceInterface&)> f) {
    std::weak_ptr<RWDAVConferenceInterface> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, f = std::move(f)] {
        if (auto self = weak.lock()) f(*self);
    });
}

// The VoIP flag counts for a host only: a non-host gives 1 either way, a host gives 4 with VoIP
// and 2 without.
int RWDAVConferenceInterface::deviceRoleForConferenceConnection(const RWDAVConferenceConnection& c) {
    if (!c.isHost()) return 1;
    return c.isVoIP() ? 4 : 2;
}

Value RWDAVConferenceInterface::audioSessionPropertiesForConnection(const RWDAVConferenceConnection& c) {
    auto d = kestros::plist::Dictionary()
                 .set("AudioCategory", DWXAudioCategoryPlayAndRecordNoBluetooth)
                 .set("AudioMode", DWXAudioModeRemoteVoiceChat)
                 .set("ClientPriority", int64_t(10))
                 .set("kAUVoiceIOProperty_OperationMode", int64_t(4));
    d.set("InitiationDescription", kestros::plist::Dictionary()
                                        .set("outgoing", c.isOutgoing())
                                        .set("type", int64_t(0))
                                        .set("audioSourceIdentifier", c.audioSourceIdentifier())
                                        .freeze());
    return d.freeze();
}

// Searches in starting order, so of two connections with one identifier the earlier is found. Null
// means the identifier is unknown.
std::shared_ptr<RWDAVConferenceConnection> RWDAVConferenceInterface::connectionForIdentifier(const std::string& id) const {
    for (const auto& c : connections_)
        if (c->identifier() == id) return c;
    return nullptr;
}

std::string RWDAVConferenceInterface::connectionsDescription() const {
    std::string out = "(";
    // The string starts as "(", so a size above 1 means an entry is already there and a comma is
    // due: two entries give "(a, b)", none gives "()".
    for (const auto& c : connections_) out += (out.size() > 1 ? ", " : "") + c->description();
    return out + ")";
}

void RWDAVConferenceInterface::startConferenceForCall(const DWXCall& call, int socket,
                                                      RWDAVConferenceConnection::Handler didStart,
                                                      RWDAVConferenceConnection::Handler didStop) {
    auto c = RWDAVConferenceConnection::withCall(call);
    // Both handlers must be in place before the start, which can answer them before it returns:
    // with success on an active engine, with failure if the engine cannot be started.
    c->setDidStartHandler(std::move(didStart));
    c->setDidStopHandler(std::move(didStop));
    startConferenceConnection(c, socket);
}

void RWDAVConferenceInterface::startConferenceConnection(const std::shared_ptr<RWDAVConferenceConnection>& c, int socket) {
    if (!c) return;
    confLog(2, "Asked to start conference connection {} with socket {}", c->description(), socket);
    // Listed before the engine starts, because the failure path finds the handlers to answer only
    // through connections_.
    connections_.push_back(c);
    if (!conference_) {
        startConferenceForConferenceConnection(c, socket);
    } else if (hasActiveConference_) {
        // An active engine has already reported its didStart, so this connection is answered here,
        // after its audio is unpaused. The received flag matters later: it makes clean-up wait for
        // the engine to close instead of releasing it at once.
        setConferenceActiveForIdentifier(c->identifier());
        c->setReceivedDidStart(true);
        c->invokeDidStartIfNecessary(true, std::nullopt);
    } else {
        // The connection stays listed with its handlers pending. A didStart for the held engine
        // answers it in handleDidStartSession; a clean-up answers it with failure.
        confLog(3, "We are already relaying a call to this call's device, but our conference isn't active. Either a "
                   "conference just finished, but is still using the socket, or a conference has yet to start.");
    }
}

void RWDAVConferenceInterface::startConferenceForConferenceConnection(const std::shared_ptr<RWDAVConferenceConnection>& c,
                                                                      int socket) {
    std::optional<DWXAVConferenceError> error;
    // Captures error by reference, so a value assigned just before the call reaches the handlers.
    // The connections are answered first; the second step then releases an engine that is still
    // held, or just resets the fields.
    auto fail = [&] {
        cleanUpAllConferenceConnectionsWithError(error);
        cleanUpConference();
    };
    auto instance = DWXAVConference::create();
    if (!instance) {
        confLog(4, "Could not create a conference engine instance");
        return fail();
    }
    instance->setDelegate(std::weak_ptr<DWXAVConferenceDelegate>(shared_from_this()));
    int role = deviceRoleForConferenceConnection(*c);
    confLog(2, "Initializing new callID with device role {}", role);
    int64_t id = instance->initializeNewCallWithDeviceRole(role);
    // Usable IDs start at 1. conference_ is still null here, so the clean-up answers the handlers
    // without trying to stop a call.
    if (id < 1) {
        confLog(4, "Failed to initialize a new callID (callID={}) with device role {}.", id, role);
        return fail();
    }
    // Stored before startConnection: if that fails, clean-up finds the engine and its ID here and
    // can stop the call, along with the audio session.
    callID_ = id;
    conference_ = instance;
    // Only a non-host connection starts the audio session, with its properties set beforehand.
    // cleanUpConferenceConnection applies the same host test when it decides whether to stop it.
    if (!c->isHost()) {
        auto properties = audioSessionPropertiesForConnection(*c);
        confLog(2, "Starting audio session with audio parameters: {}", properties.description());
        DWXAVConference::setAudioSessionProperties(properties);
        DWXAVConference::startAudioSession();
    }
    DWXAVConferenceCapabilities caps;
    caps.audioEnabled = true;
    caps.relayEnabled = true;
    // A connection with disabled audio starts paused; setConferenceActiveForIdentifier or a later
    // update lifts the pause.
    caps.audioPausedToStart = c->isAudioDisabled();
    caps.deviceRole = role;
    DWXAVConferenceError startError;
    if (!instance->startConnection(id, c->isHost(), caps, socket, &startError)) {
        error = startError;
        confLog(4, "Failed to start connection with callID={}, capabilities={}, socket={}, isCaller={:d}: {}", id,
                caps.description(), socket, c->isHost(), startError.description());
        return fail();
    }
    confLog(2, "Successfully started connection with callID={}, capabilities={}, socket={}, isCaller={:d} (timestamp: {:f})",
            id, caps.description(), socket, c->isHost(), kestros::time::wallSeconds());
    std::weak_ptr<DWXAVConference> armed = instance;
    std::weak_ptr<RWDAVConferenceConnection> weakConnection = c;
    std::weak_ptr<RWDAVConferenceInterface> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(kDidStartTimeoutSeconds), [weak, armed, weakConnection] {
        auto self = weak.lock();
        auto conference = armed.lock();
        auto connection = weakConnection.lock();
        // A released or replaced engine makes this timer stale. If the first call ended after 3
        // seconds and a second engine was started, the first timer must not end the second call.
        if (!self || !conference || self->conference_ != conference) return;
        if (connection && connection->receivedDidStart()) return;
        confLog(4, "Conference didStart timeout fired for conference {} and conferenceConnection {}",
                static_cast<const void*>(conference.get()), connection ? connection->description() : "(null)");
        // The handlers get the timeout as their error before the engine is released. A didStart
        // arriving later no longer matches conference_ and is ignored.
        self->cleanUpAllConferenceConnectionsWithError(
            RWDAVConferenceInterfaceError(fmt::format("Conference did not start after {} seconds", kDidStartTimeoutSeconds)));
        self->cleanUpConference();
    });
}

void RWDAVConferenceInterface::updateConferenceForIdentifier(const std::string& identifier, bool isVoIP, bool disableAudio) {
    confLog(2, "Asked to update conference for identifier {} with isVoIP={:d} disableAudio={:d}", identifier, isVoIP,
            disableAudio);
    auto c = connectionForIdentifier(identifier);
    if (!c) {
        confLog(2, "Did not find conference connection for identifier {}. All conference connections: {}", identifier,
                connectionsDescription());
        return;
    }
    c->setVoIP(isVoIP);
    c->setAudioDisabled(disableAudio);
    int role = deviceRoleForConferenceConnection(*c);
    confLog(2, "Updating device role for identifier {} to {}", identifier, role);
    if (conference_) {
        DWXAVConferenceCapabilities caps;
        caps.deviceRole = role;
        conference_->updateCapabilities(caps, callID_);
    }
    setSendingAudioForIdentifier(!c->isAudioDisabled(), identifier);
}

void RWDAVConferenceInterface::setConferenceActiveForIdentifier(const std::string& identifier) {
    auto c = connectionForIdentifier(identifier);
    if (!c) return;
    confLog(2, "Setting conference connection active: {}", c->description());
    // Passing false clears the connection's disabled-audio flag and unpauses the engine; the VoIP
    // flag is handed back unchanged.
    updateConferenceForIdentifier(c->identifier(), c->isVoIP(), false);
}

// Counts as a stop without error: didStop is reported as clean, but a didStart still pending is
// reported as failed. The engine keeps running while other connections remain.
void RWDAVConferenceInterface::stopConferenceForIdentifier(const std::string& identifier) {
    confLog(2, "Asked to stop conference for identifier {}", identifier);
    if (auto c = connectionForIdentifier(identifier)) {
        cleanUpConferenceConnection(c, std::nullopt);
        return;
    }
    confLog(2, "Did not find conference connection for identifier {}. All conference connections: {}", identifier,
            connectionsDescription());
}

bool RWDAVConferenceInterface::isMutedForIdentifier(const std::string& identifier) const {
    if (!connectionForIdentifier(identifier)) return false;
    return conference_ && conference_->isMicrophoneMuted();
}

void RWDAVConferenceInterface::setMutedForIdentifier(bool muted, const std::string& identifier) {
    if (!connectionForIdentifier(identifier)) {
        confLog(3, "setMuted:forIdentifier: no conference connection found for identifier {}. All conference connections: {}",
                identifier, connectionsDescription());
        return;
    }
    // A request that changes nothing causes no engine call and no notification. With no engine the
    // request is dropped, not remembered.
    if (muted == isMutedForIdentifier(identifier) || !conference_) return;
    confLog(2, "Setting microphoneMuted to {:d} for {}", muted, static_cast<const void*>(conference_.get()));
    conference_->setMicrophoneMuted(muted);
    post(RWDAVConferenceMutedChanged, kestros::plist::Dictionary().set("value", muted).freeze());
}

// False also covers an unknown identifier, a missing engine and a failed query, so it does not
// prove that audio is paused. The engine answers in the opposite sense, hence the negation.
bool RWDAVConferenceInterface::isSendingAudioForIdentifier(const std::string& identifier) const {
    if (!connectionForIdentifier(identifier) || !conference_) return false;
    bool paused = false;
    DWXAVConferenceError error;
    if (!conference_->getIsAudioPaused(&paused, callID_, &error)) {
        confLog(4, "Error calling getIsAudioPaused: {}", error.description());
        return false;
    }
    return !paused;
}

void RWDAVConferenceInterface::setSendingAudioForIdentifier(bool sending, const std::string& identifier) {
    if (!connectionForIdentifier(identifier)) {
        confLog(3, "setSendingAudio:forIdentifier: no conference connection found for identifier {}. All conference "
                   "connections: {}",
                identifier, connectionsDescription());
        return;
    }
    // The current state is asked first, so a repeated request sends nothing. The notification is
    // not posted here but in didPauseAudio, when the engine reports back.
    if (!conference_ || sending == isSendingAudioForIdentifier(identifier)) return;
    confLog(2, "Setting pause audio to {:d} for {}", !sending, static_cast<const void*>(conference_.get()));
    DWXAVConferenceError error;
    if (!conference_->setPauseAudio(!sending, callID_, &error))
        confLog(4, "Error calling setPauseAudio: {}", error.description());
}

void RWDAVConferenceInterface::handleDidStartSession(DWXAVConference* conference, bool started, const Value& userInfo) {
    std::optional<DWXAVConferenceError> error;
    if (auto reason = userInfo.getString(DWXAVConferenceStartErrorKey))
        error = DWXAVConferenceError{"com.quillon.avconference", 0, *reason};
    if (conference != conference_.get()) {
        confLog(2, "Received didStartSession={:d}, error={} for conference {} that has already been cleaned up. This "
                   "probably happened because our conference didStart timeout fired.",
                started, errorText(error), static_cast<const void*>(conference));
        return;
    }
    if (started) {
        confLog(2, "Successfully started session. UserInfo = {}", userInfo.description());
        // Set before the handlers run, so a connection started from inside a handler joins the
        // active engine at once.
        hasActiveConference_ = true;
    } else {
        confLog(4, "Failed to start session. UserInfo = {}", userInfo.description());
    }
    // Walks a copy, because a failed start erases from connections_ during the loop and a handler
    // may start or stop connections.
    auto copy = connections_;
    for (const auto& c : copy) {
        // Marked for a failed start too, so cleaning up the last connection then leaves the engine
        // in place to wait for its closing callback.
        c->setReceivedDidStart(true);
        if (started) c->invokeDidStartIfNecessary(true, std::nullopt);
        else cleanUpConferenceConnection(c, error);
    }
}

void RWDAVConferenceInterface::handleDidStop(std::optional<DWXAVConferenceError> error) {
    // An error with this code is dropped, so the didStop handlers get ok=true and no text.
    if (error && error->code == kIgnoredStopErrorCode) {
        confLog(2, "Ignoring didStop error {}", error->description());
        error.reset();
    }
    cleanUpAllConferenceConnectionsWithError(error);
    // Taken after the clean-up, which may already have released the engine. hadConference
    // separates that case from an engine that dies while the timer waits; the weak pointer locks
    // to null in both.
    std::weak_ptr<DWXAVConference> remembered = conference_;
    bool hadConference = conference_ != nullptr;
    std::weak_ptr<RWDAVConferenceInterface> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(kCloseTimeoutSeconds), [weak, remembered, hadConference] {
        auto self = weak.lock();
        if (!self) return;
        auto still = remembered.lock();
        // Acts only if nothing changed in the 20 seconds: the same engine is still held, or there
        // was none and still is none. A newer call's engine fails the test and is left alone.
        bool same = hadConference ? (still && self->conference_ == still) : !self->conference_;
        if (!same) return;
        confLog(3, "Timed out waiting for conference {} to call closeConnectionForCallID after receiving didStop",
                static_cast<const void*>(self->conference_.get()));
        self->cleanUpConference();
    });
}

void RWDAVConferenceInterface::cleanUpConferenceConnection(const std::shared_ptr<RWDAVConferenceConnection>& c,
                                                           std::optional<DWXAVConferenceError> error) {
    auto it = std::find(connections_.begin(), connections_.end(), c);
    if (it == connections_.end()) return;
    // Erased before its handlers run, so a handler that asks for another clean-up of this
    // connection ends at the check above.
    connections_.erase(it);
    confLog(2, "Cleaning up conference connection {}", c->description());
    // Has an effect only while didStart is unanswered. It comes before didStop, so the owner hears
    // of the failed start first.
    c->invokeDidStartIfNecessary(
        false, fmt::format("Conference cleaned up before handling a didStart with error: {}", errorText(error)));
    c->invokeDidStopIfNecessary(!error.has_value(), error ? std::optional<std::string>(error->reason) : std::nullopt);
    // Checked after the handlers: if one of them started another connection, the list is not empty
    // and the engine keeps running.
    if (connections_.empty() && conference_) {
        endConference(!c->isHost());
        if (!c->receivedDidStart()) {
            confLog(2, "Cleaning up conference since last conference connection never received a didStart");
            cleanUpConference();
        }
    }
}

void RWDAVConferenceInterface::cleanUpAllConferenceConnectionsWithError(std::optional<DWXAVConferenceError> error) {
    auto copy = connections_;
    for (const auto& c : copy) cleanUpConferenceConnection(c, error);
}

// Tells the engine to stop but keeps it and callID_, so conference() still answers when WillClose
// is posted. The release is left to cleanUpConference.
void RWDAVConferenceInterface::endConference(bool stopAudio) {
    if (!conference_) return;
    confLog(2, "Calling stopCallID on conference {} with callID {}", static_cast<const void*>(conference_.get()), callID_);
    conference_->stopCallID(callID_);
    if (stopAudio) {
        confLog(2, "Stopping audio session");
        DWXAVConference::stopAudioSession();
    }
    confLog(2, "Posting {}", RWDAVConferenceConnectionWillCloseNotification);
    post(RWDAVConferenceConnectionWillCloseNotification);
}

// May be called repeatedly: the fields are reset each time, but DidClose is posted only if an
// engine was held. The reference is dropped before posting, so observers already see a null
// conference() and call ID 0.
void RWDAVConferenceInterface::cleanUpConference() {
    confLog(2, "Cleaning up conference");
    callID_ = 0;
    hasActiveConference_ = false;
    if (conference_) {
        conference_.reset();
        confLog(2, "Posting {}", RWDAVConferenceConnectionDidCloseNotification);
        post(RWDAVConferenceConnectionDidCloseNotification);
    }
}

// ---- engine callbacks: moved to the main queue ------------------------------------------------

void RWDAVConferenceInterface::didStartSession(DWXAVConference* conference, bool started, Value userInfo) {
    // The raw pointer crosses to the main queue as an identity only. It is compared and printed
    // there, not dereferenced, since the engine may be gone by then.
    onMain([conference, started, userInfo](RWDAVConferenceInterface& self) {
        self.handleDidStartSession(conference, started, userInfo);
    });
}

void RWDAVConferenceInterface::didStopWithCallID(DWXAVConference*, int64_t callID,
                                                 std::optional<DWXAVConferenceError> error) {
    onMain([callID, error](RWDAVConferenceInterface& self) {
        confLog(2, "{}. didStopWithCallID={}. error={}", "-[RWDAVConferenceInterface conference:didStopWithCallID:error:]",
                callID, errorText(error));
        self.handleDidStop(error);
    });
}

// The last step of an orderly stop. Connections still listed are answered without an error before
// the engine is released.
void RWDAVConferenceInterface::closeConnectionForCallID(DWXAVConference*, int64_t) {
    onMain([](RWDAVConferenceInterface& self) {
        confLog(2, "{}", "-[RWDAVConferenceInterface conference:closeConnectionForCallID:]");
        self.cleanUpAllConferenceConnectionsWithError(std::nullopt);
        self.cleanUpConference();
    });
}

// Does not wait for a closing callback: the connections fail with the crash error and the engine
// is released in the same pass.
void RWDAVConferenceInterface::serverDied(DWXAVConference* conference) {
    onMain([conference](RWDAVConferenceInterface& self) {
        confLog(4, "{} conference={}", "-[RWDAVConferenceInterface serverDiedForConference:]",
                static_cast<const void*>(conference));
        self.cleanUpAllConferenceConnectionsWithError(RWDAVConferenceInterfaceError("Conference server crashed"));
        self.cleanUpConference();
    });
}

void RWDAVConferenceInterface::didPauseAudio(DWXAVConference*, int64_t callID, bool paused,
                                             std::optional<DWXAVConferenceError> error) {
    onMain([callID, paused, error](RWDAVConferenceInterface&) {
        confLog(2, "{} callID={} didPauseAudio={:d} error={}",
                "-[RWDAVConferenceInterface conference:withCallID:didPauseAudio:error:]", callID, paused, errorText(error));
        // The posted value is the sending state, the inverse of paused: paused=true posts 0,
        // paused=false posts 1. An error does not suppress it.
        post(RWDAVConferenceSendingAudioChanged, kestros::plist::Dictionary().set("value", int64_t(paused ? 0 : 1)).freeze());
    });
}

void RWDAVConferenceInterface::updateInputFrequencyLevel(DWXAVConference*, double level) {
    onMain([level](RWDAVConferenceInterface&) {
        post(RWDAVConferenceLocalFrequencyChanged, kestros::plist::Dictionary().set("value", level).freeze());
    });
}

void RWDAVConferenceInterface::updateOutputFrequencyLevel(DWXAVConference*, double level) {
    onMain([level](RWDAVConferenceInterface&) {
        post(RWDAVConferenceRemoteFrequencyChanged, kestros::plist::Dictionary().set("value", level).freeze());
    });
}

// Reads no member, so it needs no hop to the main queue. Both values of isStalled are logged, so a
// recovery shows as well as a stall.
void RWDAVConferenceInterface::remoteMediaStalled(DWXAVConference*, int64_t callID, bool isStalled) {
    confLog(3, "{} isStalled={:d} callID={}", "-[RWDAVConferenceInterface conference:withCallID:remoteMediaStalled:]",
            isStalled, callID);
}

void RWDAVConferenceInterface::networkHint(DWXAVConference*, int64_t callID, bool isNetworkBad) {
    confLog(3, "{} isNetworkBad={:d} callID={}", "-[RWDAVConferenceInterface conference:withCallID:networkHint:]",
            isNetworkBad, callID);
}

void RWDAVConferenceInterface::remoteAudioPaused(DWXAVConference*, bool didPause, int64_t callID) {
    confLog(2, "{} didPause={:d} callID={}", "-[RWDAVConferenceInterface conference:remoteAudioPaused:callID:]", didPause,
            callID);
}

void RWDAVConferenceInterface::receivedFirstRemoteFrameForCallID(DWXAVConference*, int64_t callID) {
    confLog(2, "{}. callID={}.", "-[RWDAVConferenceInterface conference:receivedFirstRemoteFrameForCallID:]", callID);
}

// The level is not used; observers get their levels from the frequency callbacks instead.
void RWDAVConferenceInterface::updateInputMeterLevel(DWXAVConference*, double) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:updateInputMeterLevel:]");
}

void RWDAVConferenceInterface::updateOutputMeterLevel(DWXAVConference*, double) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:updateOutputMeterLevel:]");
}

// Only the arrival is logged. The capabilities built at start turn on audio and relay and set
// nothing for video.
void RWDAVConferenceInterface::remoteScreenAttributesChanged(DWXAVConference*, Value, int64_t) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:remoteScreenAttributesChanged:callID:]");
}

void RWDAVConferenceInterface::remoteVideoAttributesChanged(DWXAVConference*, Value, int64_t) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:remoteVideoAttributesChanged:callID:]");
}

void RWDAVConferenceInterface::remoteVideoPaused(DWXAVConference*, bool, int64_t) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:remoteVideoPaused:callID:]");
}

// Relay requests, updates and cancellations leave only a log line; their dictionaries are neither
// read nor forwarded.
void RWDAVConferenceInterface::initiateRelayRequest(DWXAVConference*, int64_t, Value) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:inititiateRelayRequest:requestDict:]");
}

void RWDAVConferenceInterface::sendRelayUpdate(DWXAVConference*, int64_t, Value) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:sendRelayUpdate:updateDict:]");
}

void RWDAVConferenceInterface::cancelRelayRequest(DWXAVConference*, int64_t, Value) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:cancelRelayRequest:requestDict:]");
}

void RWDAVConferenceInterface::videoQualityNotificationForCallID(DWXAVConference*, int64_t, bool, bool) {
    confLog(2, "{}", "-[RWDAVConferenceInterface conference:videoQualityNotificationForCallID:isDegraded:isRemote:]");
}
