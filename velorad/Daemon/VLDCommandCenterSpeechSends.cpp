// Sends of the command centre that the speech steps use: the start-speech command as a
// retryable request, audio packets straight to the session, the cancel-speech command, and the
// replay of commands a session error left unanswered.

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Speech/VLDSpeechManager.h"

using namespace kestros::vco;

void VLDCommandCenter::_sendRetryableRequestToServer(const AceObjectPtr& request) {
    _queue->assertCurrent();
    if (!request) return;
    if (!request->aceId()) request->setAceId(VLDCreateUUIDString());
    _addOutstandingRequestId(*request->aceId());
    _retryManager()->beginRetryableRequest(request);
    _session()->sendCommand(request, false);
}

void VLDCommandCenter::_sendCancelSpeechForCommand(const AceObjectPtr& command) {
    _queue->assertCurrent();
    if (!command) return;
    auto cancel = VCOSCancelSpeech::create();
    cancel->setRefId(command->aceId());
    _sendCommandToServer(cancel, true);
}

void VLDCommandCenter::_sendSessionObject(const AceObjectPtr& object, bool opportunistically) {
    _queue->assertCurrent();
    if (!object) return;
    _session()->sendCommand(object, opportunistically);
}

void VLDCommandCenter::_retryNakedCommandsIfNeeded() {
    _queue->assertCurrent();
    const auto& retry = _retryManager();
    auto naked = retry->nakedCommandsToRetry();
    if (!naked) return;
    retry->clearNakedCommands();
    for (const auto& command : *naked) _session()->sendCommand(command, true);
}

bool VLDCommandCenter::_refIdIsSpeechStart(const std::optional<std::string>& refId) const {
    return startSpeechCommand_ && refId && refId == startSpeechCommand_->aceId();
}

void VLDCommandCenter::_dictationSessionDidComplete() {
    _queue->assertCurrent();
    _speechManager()->dictationSessionDidComplete();
    _recordRequestStatisticsMetrics();
    _setCurrentRequest(nullptr);
    _requestDidEnd();
    _clearSpeechDelegateState();
}
