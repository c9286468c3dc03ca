/*
 * Sits between a host, which talks to the client and the server, and a helper that keeps the state
 * of the acoustic ID session. Detected music starts a session, fingerprints become search
 * commands, and the server's answers go back to the helper, whose callbacks end the work on the
 * host. The host is held weakly, so each step that needs it is skipped once it is gone. A
 * one-second timer can also cancel a speech request when a search has completed but no partial
 * speech result has come. Nothing here is locked, and only the timer is tied to the queue given to
 * create.
 */
#include "velorad/Speech/VLDAcousticIDController.h"

#include <chrono>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/dispatch/Source.h"
#include "velorad/Session/VLDRequestStatistics.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

std::shared_ptr<VLDAcousticIDController> VLDAcousticIDController::create(kestros::dispatch::QueuePtr queue,
                                                                         std::weak_ptr<VLDAcousticIDControllerHost> host) {
    std::shared_ptr<VLDAcousticIDController> c(new VLDAcousticIDController(std::move(queue), std::move(host)));
    // Has to wait until the shared_ptr exists: the helper takes a weak reference, which cannot be
    // made inside the constructor.
    c->_helper.setDelegate(std::weak_ptr<VLDAcousticIDHelperDelegate>(c));
    return c;
}

VLDAcousticIDController::VLDAcousticIDController(kestros::dispatch::QueuePtr queue, std::weak_ptr<VLDAcousticIDControllerHost> host)
    : _queue(std::move(queue)), _host(std::move(host)) {}

VLDAcousticIDController::~VLDAcousticIDController() {
    if (_partialResultTimer) _partialResultTimer->cancel();
}

// Here the id becomes the session's request id and there is no ref id;
// startSessionForSpeechRequest does the reverse, tying the session to an existing speech request.
void VLDAcousticIDController::startSessionWithContext(const std::optional<std::string>& context) {
    _helper.startNewAcousticIDSessionWithRequestIdRefId(context, std::nullopt);
}

void VLDAcousticIDController::startSessionForSpeechRequest(const std::optional<std::string>& speechRequestAceId) {
    _helper.startNewAcousticIDSessionWithRequestIdRefId(std::nullopt, speechRequestAceId);
}

// The helper decides from the duration whether a fingerprint is worth a search; a refused one is
// logged and dropped.
void VLDAcousticIDController::handleFingerprintDuration(const kestros::plist::Bytes& fingerprint, double duration) {
    if (!_helper.shouldSendFingerprintForDuration(duration)) {
        AFLog(6, AFLogContext::Daemon, "Not sending VCOAISearch because aidHelper said not to");
        return;
    }
    auto search = _helper.searchCommandForFingerprintDataWithDuration(fingerprint, duration);
    if (auto h = _host.lock()) h->acousticIDSendCommandToServer(search);
}

void VLDAcousticIDController::musicWasDetected() {
    // Repeated detections during a session are ignored, so client and statistics are told once per
    // session. The host is needed before starting, as it supplies the speech request id.
    if (_helper.currentSession()) return;
    auto h = _host.lock();
    if (!h) return;
    startSessionForSpeechRequest(h->acousticIDCurrentSpeechRequestId());
    h->acousticIDTellClientMusicWasDetected();
    if (auto* s = h->acousticIDRequestStatistics()) s->setMusicWasDetected();
}

bool VLDAcousticIDController::hasCommandForRefId(const std::optional<std::string>& refId) const {
    return _helper.hasRelatedCommandForRefId(refId);
}

// Gives up a session still waiting for its result when the audio ends. The cancel command is built
// while the session is current, and the session is failed locally even if no host is left to send
// it.
void VLDAcousticIDController::speechCaptureCompleted() {
    if (!_helper.currentSession() || _helper.sessionIsComplete()) return;
    if (auto h = _host.lock()) h->acousticIDSendCommandToServer(_helper.cancelSessionCommand());
    _helper.failCurrentSession();
}

void VLDAcousticIDController::commandFailed(const std::shared_ptr<VCOCommandFailed>& command) {
    // Failures of commands unrelated to acoustic ID are passed over, so they cannot end the
    // session.
    if (command && _helper.hasRelatedCommandForRefId(command->refId())) _helper.handleCommandFailed(command);
}

// Unlike speechCaptureCompleted, this sends the server no cancel command.
void VLDAcousticIDController::sessionFailed() { _helper.failCurrentSession(); }

// Resets only the helper; a pending partial result timer is cancelled through
// clearPartialResultTimer.
void VLDAcousticIDController::reset() { _helper.reset(); }

void VLDAcousticIDController::clearPartialResultTimer() {
    // The member is emptied as well as cancelled, because vcoAISearchCompleted schedules a timer
    // only while it is null. Calling this with no timer does nothing.
    if (_partialResultTimer) std::exchange(_partialResultTimer, nullptr)->cancel();
}

void VLDAcousticIDController::vcoAIRequestSearch(const std::shared_ptr<VCOAIRequestSearch>& command, Completion completion) {
    if (!command) return;
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, command->description());
    if (auto h = _host.lock()) {
        h->acousticIDTellClientRequestWillStart();
        std::optional<kestros::plist::Value> context;
        // The server's session id, when present, travels as the context of the new request;
        // without one the request starts with no context.
        if (auto id = command->acousticIdSearchSessionId()) context = kestros::plist::Value(*id);
        h->acousticIDStartRequestWithOptionsContext(kestros::af::AFSpeechRequestOptions::initWithActivationEvent(kVLDAcousticIDActivationEvent),
                                                    context);
    }
    // Reports that the command was handled, not that the request finished; it is called even when
    // the host is gone.
    if (completion) completion(nullptr, std::nullopt);
}

void VLDAcousticIDController::vcoAISearchCompleted(const std::shared_ptr<VCOAISearchCompleted>& command, Completion completion) {
    if (!command) return;
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, command->description());
    auto h = _host.lock();
    // A pending timer is not restarted: with searches completing at 0 s and 0.4 s, it still fires
    // at 1 s.
    if (h && kestros::af::RIVevodazuvudAcousticIDAutoEndpoint() && !h->acousticIDSpeechDelegateHasReceivedPartialResult() &&
        !_partialResultTimer) {
        AFLog(6, AFLogContext::Daemon, "Scheduling partial result acoustic ID timer");
        if (auto* s = h->acousticIDRequestStatistics()) s->setPartialResultAcousticIdTimerScheduled();
        _partialResultTimer = kestros::dispatch::TimerSource::create(_queue);
        // The controller owns the timer and the timer owns its handler, so a strong capture would
        // form a cycle and keep both alive.
        std::weak_ptr<VLDAcousticIDController> weak = weak_from_this();
        _partialResultTimer->setHandler([weak] {
            if (auto self = weak.lock()) self->_partialResultTimerFired();
        });
        _partialResultTimer->setTimer(std::chrono::seconds(1));
        _partialResultTimer->resume();
    }
    _helper.handleSearchCompleted(command);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDAcousticIDController::_partialResultTimerFired() {
    clearPartialResultTimer();
    auto h = _host.lock();
    // Checked again because a partial result may have arrived during the one-second wait; the
    // speech request then carries on.
    if (!h || h->acousticIDSpeechDelegateHasReceivedPartialResult()) return;
    if (auto* s = h->acousticIDRequestStatistics()) s->setPartialResultAcousticIdTimerFired();
    AFLog(6, AFLogContext::Daemon, "Canceling speech request because we have an acoustic identification but no partial results");
    h->acousticIDCancelCurrentSpeechRequest();
}

void VLDAcousticIDController::vcoAIRetrySearch(const std::shared_ptr<VCOAIRetrySearch>& command, Completion completion) {
    if (!command) return;
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, command->description());
    _helper.handleRetrySearch(command);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDAcousticIDController::acousticIDHelperDidStartSession(VLDAcousticIDHelper& helper) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    // The session object is itself the command that opens it on the server, so both start methods
    // rely on this callback to send it.
    if (auto h = _host.lock()) h->acousticIDSendCommandToServer(helper.currentSession());
}

// Despite the name, this also reports failure, through success being false. Fingerprinting and
// capture are stopped before the client hears that the request is over.
void VLDAcousticIDController::acousticIDHelperDidCompleteSessionSuccessfully(VLDAcousticIDHelper&, bool success) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    auto h = _host.lock();
    if (!h) return;
    h->acousticIDStopFingerprintingForSuccess(success);
    h->acousticIDStopSpeechCaptureIfFingerprintingOnly(kestros::af::AFSpeechRequestOptions::initWithActivationEvent(kVLDAcousticIDActivationEvent),
                                                       true);
    h->acousticIDTellClientRequestDidFinishSuccessfully(success);
}
