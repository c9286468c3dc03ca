/*
 * Simulates the audio/video engine of a call: operations are recorded as text and results are
 * scripted instead of media being run. A process-wide registry holds the created conferences, the
 * audio session operations and the refusal switches, while each conference guards its own state
 * with its own mutex. A call normally runs from create through initializeNewCallWithDeviceRole to
 * startConnection, which writes one frame to the socket. The report methods stand for the engine's
 * side and reach the delegate later, on the conference's queue.
 */
#include "kestros/dwx/DWXAVConference.h"

#include <atomic>

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "kestros/base/Singleton.h"

namespace {
// The mutex guards every other field. The strong references in instances keep a conference alive
// after its user has dropped it, until the singleton reset clears the list.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<DWXAVConference>> instances;
    std::vector<std::string> sessionOperations;
    bool refuseCreation = false;
    bool refuseCallIDs = false;
};
Registry& registry() {
    static Registry r;
    // A function-local static registers the reset once, however often registry() is called.
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(registry().mutex);
            registry().instances.clear();
            registry().sessionOperations.clear();
            registry().refuseCreation = false;
            registry().refuseCallIDs = false;
        });
        return true;
    }();
    (void)registered;
    return r;
}
}  // namespace

std::string DWXAVConferenceError::description() const {
    return fmt::format("<DWXAVConferenceError domain={} code={} reason={}>", domain, code, reason);
}

std::string DWXAVConferenceCapabilities::description() const {
    return fmt::format("<DWXAVConferenceCapabilities keyExchange={:d} audio={:d} video={:d} relayForced={:d} "
                       "relay={:d} audioPausedToStart={:d} deviceRole={}>",
                       keyExchangeEnabled, audioEnabled, videoEnabled, relayForced, relayEnabled, audioPausedToStart,
                       deviceRole);
}

std::shared_ptr<DWXAVConference> DWXAVConference::create() {
    std::lock_guard lock(registry().mutex);
    if (registry().refuseCreation) return nullptr;
    auto c = std::make_shared<DWXAVConference>();
    // The switch is copied at creation, so changing it later affects only conferences made
    // afterwards.
    c->refuseCallID_ = registry().refuseCallIDs;
    registry().instances.push_back(c);
    return c;
}

void DWXAVConference::setAudioSessionProperties(kestros::plist::Value properties) {
    std::lock_guard lock(registry().mutex);
    // Audio session calls are logged in the registry, not in a conference's own operations. Only
    // the size of the properties is kept: three entries give "setAudioSessionProperties:3".
    registry().sessionOperations.push_back(fmt::format("setAudioSessionProperties:{}", properties.size()));
}
void DWXAVConference::startAudioSession() {
    std::lock_guard lock(registry().mutex);
    registry().sessionOperations.push_back("startAudioSession");
}
void DWXAVConference::stopAudioSession() {
    std::lock_guard lock(registry().mutex);
    registry().sessionOperations.push_back("stopAudioSession");
}

std::vector<std::shared_ptr<DWXAVConference>> DWXAVConferenceInstances() {
    std::lock_guard lock(registry().mutex);
    // Returns a copy, so the caller can walk the list without the lock while sharing ownership of
    // the conferences.
    return registry().instances;
}
std::vector<std::string> DWXAVConferenceAudioSessionOperations() {
    std::lock_guard lock(registry().mutex);
    return registry().sessionOperations;
}
void DWXAVConferenceSetCreationRefused(bool refused) {
    std::lock_guard lock(registry().mutex);
    registry().refuseCreation = refused;
}

void DWXAVConferenceSetNewInstancesRefuseCallID(bool refused) {
    std::lock_guard lock(registry().mutex);
    registry().refuseCallIDs = refused;
}

void DWXAVConference::record(std::string op) {
    // Takes mutex_ itself, so callers must record before they lock; calling it with the lock held
    // would deadlock.
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(op));
}

std::vector<std::string> DWXAVConference::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void DWXAVConference::setDelegate(std::weak_ptr<DWXAVConferenceDelegate> d) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
}

int64_t DWXAVConference::initializeNewCallWithDeviceRole(int role) {
    record(fmt::format("initializeNewCallWithDeviceRole:{}", role));
    std::lock_guard lock(mutex_);
    if (refuseCallID_) {
        // The refusal works once: this call answers 0 and leaves callID_ as it was, and the next
        // one gets an ID.
        refuseCallID_ = false;
        return 0;
    }
    // One counter serves all conferences and is raised before use, so the first ID is 1001. The
    // singleton reset does not rewind it.
    static int64_t next = 1000;
    callID_ = ++next;
    return callID_;
}

namespace {
std::atomic<bool> gReportsStartAutomatically{false};
}  // namespace

bool DWXAVConference::startConnection(int64_t callID, bool isCaller, const DWXAVConferenceCapabilities& capabilities,
                                      int socket, DWXAVConferenceError* error) {
    record(fmt::format("startConnection:{} isCaller:{:d} role:{} pausedToStart:{:d}", callID, isCaller,
                       capabilities.deviceRole, capabilities.audioPausedToStart));
    bool refuse;
    {
        std::lock_guard lock(mutex_);
        refuse = refuseStart_;
        // Also a one-time refusal. The paused state is taken from the capabilities even when the
        // start is refused.
        refuseStart_ = false;
        paused_ = capabilities.audioPausedToStart;
    }
    if (refuse) {
        if (error) *error = {"com.quillon.avconference", 32001, "connection refused"};
        return false;
    }
    // The far engine learns the call and the role from the first frame.
    auto frame = fmt::format("AVC1 {} {} {}\n", callID, capabilities.deviceRole, isCaller ? 1 : 0);
    // Sent after mutex_ is released, so a blocking socket does not hold up other methods.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. A partial write counts as failure. Call 1001 with role 2 as caller sends "AVC1
    // 1001 2 1" and a newline.
    if (::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        if (error) *error = {"com.quillon.avconference", 32002, std::strerror(errno)};
        return false;
    }
    if (gReportsStartAutomatically.load()) reportDidStart(true);
    return true;
}

void DWXAVConferenceSetReportsStartAutomatically(bool on) { gReportsStartAutomatically.store(on); }

// Only records the request; the delegate hears of a stop through reportDidStop.
void DWXAVConference::stopCallID(int64_t callID) { record(fmt::format("stopCallID:{}", callID)); }

bool DWXAVConference::isMicrophoneMuted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

void DWXAVConference::setMicrophoneMuted(bool muted) {
    record(fmt::format("setMicrophoneMuted:{:d}", muted));
    std::lock_guard lock(mutex_);
    muted_ = muted;
}

bool DWXAVConference::getIsAudioPaused(bool* paused, int64_t, DWXAVConferenceError* error) const {
    std::lock_guard lock(mutex_);
    // Unlike the start refusal, this failure persists across calls. On failure *paused is left
    // untouched, so callers must check the result first.
    if (failPause_) {
        if (error) *error = {"com.quillon.avconference", 32010, "pause state unavailable"};
        return false;
    }
    if (paused) *paused = paused_;
    return true;
}

bool DWXAVConference::setPauseAudio(bool pause, int64_t callID, DWXAVConferenceError* error) {
    record(fmt::format("setPauseAudio:{:d} callID:{}", pause, callID));
    std::lock_guard lock(mutex_);
    if (failPause_) {
        if (error) *error = {"com.quillon.avconference", 32011, "pause refused"};
        return false;
    }
    // Changes the state without telling the delegate; reportDidPauseAudio does that separately.
    paused_ = pause;
    return true;
}

void DWXAVConference::updateCapabilities(const DWXAVConferenceCapabilities& capabilities, int64_t callID) {
    record(fmt::format("updateCapabilities role:{} callID:{}", capabilities.deviceRole, callID));
}

void DWXAVConference::deliver(std::function<void(DWXAVConferenceDelegate&, DWXAVConference*)> f) {
    // Needs a conference owned by a shared_ptr, as create() returns. The weak reference keeps a
    // queued report from prolonging its life; if it is gone by then, the report is dropped.
    std::weak_ptr<DWXAVConference> weak = shared_from_this();
    queue_->async([weak, f = std::move(f)] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<DWXAVConferenceDelegate> d;
        {
            std::lock_guard lock(self->mutex_);
            // The delegate is looked up when the block runs, so one set after the report was
            // queued still receives it. It is called outside the lock because it may call back
            // into methods that take mutex_.
            d = self->delegate_.lock();
        }
        if (d) f(*d, self.get());
    });
}

void DWXAVConference::reportDidStart(bool started, std::optional<DWXAVConferenceError> error) {
    auto info = kestros::plist::Dictionary();
    // Only the reason text is passed on, without domain or code; with no error the dictionary is
    // empty.
    if (error) info.set(DWXAVConferenceStartErrorKey, error->reason);
    deliver([started, v = info.freeze()](DWXAVConferenceDelegate& d, DWXAVConference* c) { d.didStartSession(c, started, v); });
}

void DWXAVConference::reportDidStop(std::optional<DWXAVConferenceError> error) {
    // The ID is captured now, so a new call begun before delivery does not change which call is
    // reported.
    int64_t id = callID_;
    deliver([id, error](DWXAVConferenceDelegate& d, DWXAVConference* c) { d.didStopWithCallID(c, id, error); });
}

void DWXAVConference::reportCloseConnection() {
    int64_t id = callID_;
    deliver([id](DWXAVConferenceDelegate& d, DWXAVConference* c) { d.closeConnectionForCallID(c, id); });
}

void DWXAVConference::reportServerDied() {
    deliver([](DWXAVConferenceDelegate& d, DWXAVConference* c) { d.serverDied(c); });
}

void DWXAVConference::reportDidPauseAudio(bool paused) {
    int64_t id = callID_;
    deliver([id, paused](DWXAVConferenceDelegate& d, DWXAVConference* c) { d.didPauseAudio(c, id, paused, std::nullopt); });
}

void DWXAVConference::reportFrequencyLevels(double input, double output) {
    // Both levels travel in one block, so the delegate gets input and then output from the same
    // report.
    deliver([input, output](DWXAVConferenceDelegate& d, DWXAVConference* c) {
        d.updateInputFrequencyLevel(c, input);
        d.updateOutputFrequencyLevel(c, output);
    });
}
