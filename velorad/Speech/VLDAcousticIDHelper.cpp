#include "velorad/Speech/VLDAcousticIDHelper.h"

#include "velorad/Daemon/VLDUtilities.h"

using namespace kestros::vco;

void VLDAcousticIDHelper::reset() {
    _outstandingSearches.reset();
    _completed.reset();
    _sessionIsComplete = false;
    _minumumFingerprintDuration = 0;
    _currentSession.reset();
}

void VLDAcousticIDHelper::startNewAcousticIDSessionWithRequestIdRefId(const std::optional<std::string>& requestId,
                                                                      const std::optional<std::string>& refId) {
    reset();
    auto session = VCOAIStartSession::create();
    session->setAcousticIdSessionId(requestId);
    session->setAceId(VLDCreateUUIDString());
    session->setRefId(refId);
    _currentSession = session;
    if (auto d = _delegate.lock()) d->acousticIDHelperDidStartSession(*this);
}

std::shared_ptr<VCOAISearch> VLDAcousticIDHelper::searchCommandForFingerprintDataWithDuration(const kestros::plist::Bytes& fingerprint,
                                                                                              double duration) {
    auto search = VCOAISearch::create();
    search->setFingerprint(fingerprint);
    search->setDuration(duration);
    search->setAceId(VLDCreateUUIDString());
    if (_currentSession) search->setRefId(_currentSession->refId() ? _currentSession->refId() : _currentSession->aceId());
    if (!_outstandingSearches) _outstandingSearches.emplace();
    _outstandingSearches->insert(*search->aceId());
    return search;
}

std::shared_ptr<VCOAICancelSession> VLDAcousticIDHelper::cancelSessionCommand() const {
    auto cancel = VCOAICancelSession::create();
    if (_currentSession) cancel->setRefId(_currentSession->aceId());
    return cancel;
}

bool VLDAcousticIDHelper::hasRelatedCommandForRefId(const std::optional<std::string>& refId) const {
    if (!refId) return false;
    if (_outstandingSearches && _outstandingSearches->count(*refId)) return true;
    return _currentSession && _currentSession->aceId() == refId;
}

void VLDAcousticIDHelper::_forget(const std::optional<std::string>& refId) {
    if (refId && _outstandingSearches) _outstandingSearches->erase(*refId);
}

void VLDAcousticIDHelper::handleSearchCompleted(const std::shared_ptr<VCOAISearchCompleted>& command) {
    if (!command) return;
    _forget(command->refId());
    if (_sessionIsComplete) return;
    _completed = command;
    _sessionIsComplete = true;
    if (auto d = _delegate.lock()) d->acousticIDHelperDidCompleteSessionSuccessfully(*this, true);
}

void VLDAcousticIDHelper::handleRetrySearch(const std::shared_ptr<VCOAIRetrySearch>& command) {
    if (!command) return;
    _forget(command->refId());
    _minumumFingerprintDuration = command->minimumDurationForRetry().value_or(0);
}

void VLDAcousticIDHelper::handleCommandFailed(const std::shared_ptr<VCOCommandFailed>& command) {
    if (!command) return;
    if (!hasRelatedCommandForRefId(command->refId())) return;
    _forget(command->refId());
    if (_sessionIsComplete) return;
    _sessionIsComplete = true;
    if (auto d = _delegate.lock()) d->acousticIDHelperDidCompleteSessionSuccessfully(*this, false);
}

bool VLDAcousticIDHelper::shouldSendFingerprintForDuration(double duration) const {
    return _currentSession && !_sessionIsComplete && _minumumFingerprintDuration <= duration;
}

void VLDAcousticIDHelper::failCurrentSession() {
    if (_currentSession && !_sessionIsComplete)
        if (auto d = _delegate.lock()) d->acousticIDHelperDidCompleteSessionSuccessfully(*this, false);
    reset();
}
