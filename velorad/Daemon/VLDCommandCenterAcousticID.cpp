// The command centre's acoustic-identification side: what the speech path and the dispatch ask
// of it goes to the controller, and the controller's host calls come back here. All on the queue.

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Speech/VLDAcousticIDController.h"
#include "velorad/Speech/VLDSpeechManager.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

// Relays acoustic-identification work both ways between the command centre and a controller that
// is created on first need. Starting a session, delivering a fingerprint or reporting detected
// music goes through the accessor, which asserts the command centre's queue and makes the
// controller if there is none; the other hooks test the member directly and never create one. The
// controller is given its host as a weak pointer, so that link does not keep the command centre
// alive. Its calls back are passed on to the current client, the speech manager or the server
// connection, and notices to the client are dropped when no client is set.
const std::shared_ptr<VLDAcousticIDController>& VLDCommandCenter::_acousticIDController() {
    _queue->assertCurrent();
    if (!acousticIDController_) {
        acousticIDController_ = VLDAcousticIDController::create(_queue, std::weak_ptr<VLDAcousticIDControllerHost>(self_));
    }
    return acousticIDController_;
}

// The hooks that only end or clear something do nothing before the first session made the controller.
void VLDCommandCenter::_acousticId_clearPartialResultTimer() {
    if (acousticIDController_) acousticIDController_->clearPartialResultTimer();
}

void VLDCommandCenter::_acousticId_speechCaptureCompleted() {
    if (acousticIDController_) acousticIDController_->speechCaptureCompleted();
}

// Only a string context counts as the request id. With no context, or one of another type such as
// a dictionary, the session still starts, but with an empty optional as its id.
void VLDCommandCenter::_acousticId_startSessionWithContext(const std::optional<kestros::plist::Value>& context) {
    std::optional<std::string> requestId;
    if (context && context->isString()) requestId = context->stringValue();
    _acousticIDController()->startSessionWithContext(requestId);
}

void VLDCommandCenter::_acousticId_handleFingerprintDuration(const kestros::plist::Bytes& fingerprint, double duration) {
    _acousticIDController()->handleFingerprintDuration(fingerprint, duration);
}

void VLDCommandCenter::_acousticId_musicWasDetected() { _acousticIDController()->musicWasDetected(); }

void VLDCommandCenter::_acousticId_reset() {
    if (acousticIDController_) acousticIDController_->reset();
}

// Being const, this cannot create the controller; before one exists no command can be pending, so
// the answer is false.
bool VLDCommandCenter::_acousticId_hasCommandForRefId(const std::optional<std::string>& refId) const {
    return acousticIDController_ && acousticIDController_->hasCommandForRefId(refId);
}

// The cast filters by type: a command that is not a VCOCommandFailed is ignored here.
void VLDCommandCenter::_acousticId_commandFailed(const AceObjectPtr& command) {
    if (!acousticIDController_) return;
    if (auto failed = VCOCast<VCOCommandFailed>(command)) acousticIDController_->commandFailed(failed);
}

void VLDCommandCenter::_acousticId_sessionFailed() {
    if (acousticIDController_) acousticIDController_->sessionFailed();
}

void VLDCommandCenter::acousticIDSendCommandToServer(const AceObjectPtr& command) {
    if (command) _sendCommandToServer(command);
}

void VLDCommandCenter::acousticIDTellClientMusicWasDetected() {
    if (currentClient_) currentClient_->vldMusicWasDetected();
}

void VLDCommandCenter::acousticIDTellClientRequestWillStart() {
    if (currentClient_) currentClient_->vldAcousticIDRequestWillStart();
}

void VLDCommandCenter::acousticIDTellClientRequestDidFinishSuccessfully(bool success) {
    if (currentClient_) currentClient_->vldAcousticIDRequestDidFinishSuccessfully(success);
}

// The current client doubles as the delegate of the new request, so without one nothing is started
// and the controller gets no error back, only a log entry is written.
void VLDCommandCenter::acousticIDStartRequestWithOptionsContext(const kestros::af::AFSpeechRequestOptions& options,
                                                                const std::optional<kestros::plist::Value>& context) {
    if (!currentClient_) {
        AFLog(4, AFLogContext::Daemon, "No client to start the acoustic identification the server asked for");
        return;
    }
    _startAcousticIDRequestWithDelegate(currentClient_, options, context);
}

void VLDCommandCenter::acousticIDStopFingerprintingForSuccess(bool success) {
    _speechManager()->stopFingerprintingForSuccess(success);
}

void VLDCommandCenter::acousticIDStopSpeechCaptureIfFingerprintingOnly(const kestros::af::AFSpeechRequestOptions& options,
                                                                      bool suppressAlert) {
    _speechManager()->stopSpeechCaptureIfFingerprintingOnlyWithOptions(options, suppressAlert);
}

// The id is read from the speech manager's context, which must be a dictionary here, whereas the
// session start above takes a plain string. A missing or non-dictionary context gives nullopt.
std::optional<std::string> VLDCommandCenter::acousticIDCurrentSpeechRequestId() {
    auto context = _speechManager()->context();
    if (!context || !context->isDictionary()) return std::nullopt;
    return context->getString(AceObjectAceIdPListKey);
}

bool VLDCommandCenter::acousticIDSpeechDelegateHasReceivedPartialResult() { return speechDelegateHasReceivedPartialResult_; }

void VLDCommandCenter::acousticIDCancelCurrentSpeechRequest() {
    if (speechDelegate_) _cancelSpeechForDelegate(speechDelegate_.get());
}

// The caller gets a bare pointer with no share in ownership, so it must not delete it or count on
// it to keep the statistics alive.
VLDRequestStatistics* VLDCommandCenter::acousticIDRequestStatistics() { return _requestStatistics().get(); }
