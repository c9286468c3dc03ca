/*
 * Keeps the bookkeeping for replaying commands after the server session fails. Opening a request
 * puts a restart command at the head of a list; later retryable commands join that list, or the
 * naked list when no request is open, and replies reported through setLastReceivedCommand() move
 * the restart's last response forward. commandsToRetry() joins both lists. The restart command
 * doubles as the record of the request's identifiers, so questions about them go through it and
 * find none while no request is open.
 */
#include "velorad/Session/VLDRetryManager.h"

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDUtilities.h"

using namespace kestros::vco;
using kestros::af::AFLog;
using kestros::af::AFLogContext;

bool vld_isRetryableCommand(const AceObject& command) {
    static const VCOClassInfo* const notRetryable[] = {
        &VCORestartRequest::staticClassInfo(),    &VCOStartRequest::staticClassInfo(),
        &VCOSUpdateAudioInfo::staticClassInfo(),  &VCOSEnableServerEndpointer::staticClassInfo(),
        &VCOSStartSpeech::staticClassInfo(),      &VCOSSpeechPacket::staticClassInfo(),
        &VCOSFinishSpeech::staticClassInfo(),     &VCOSetRequestOrigin::staticClassInfo(),
        &VCOSyncGetAnchors::staticClassInfo(),    &VCOSyncChunk::staticClassInfo(),
        &VCOSyncFinished::staticClassInfo(),
    };
    // The answer is the class's, so subclasses (every kind of start-speech command) inherit it.
    for (const auto* info : notRetryable)
        if (command.classInfo().isKindOf(*info)) return false;
    return true;
}

// Relies on the restart command sitting at index 0, where beginRetryableRequest() puts it. Null
// while no request is open, so callers test the result first.
std::shared_ptr<VCORestartRequest> VLDRetryManager::restartCommand() const {
    if (!requestCommands_ || requestCommands_->empty()) return nullptr;
    return VCOCast<VCORestartRequest>(requestCommands_->front());
}

void VLDRetryManager::beginRetryableRequest(const AceObjectPtr& request) {
    if (requestCommands_) {
        AFLog(4, AFLogContext::Daemon, "Interrupting outstanding request for new request");
        _clearRequestCommands();
    }
    // The restart gets an identifier of its own, so that an answer to the restart can be told from
    // one to the request it names.
    auto restart = VCORestartRequest::create();
    restart->setAceId(VLDCreateUUIDString());
    restart->setRequestId(request ? request->aceId() : std::nullopt);
    requestCommands_ = Commands{restart};
    originalRequest_ = request;
}

void VLDRetryManager::appendCommandToRequest(const AceObjectPtr& command) {
    if (!command || !vld_isRetryableCommand(*command)) return;
    if (requestCommands_) {
        requestCommands_->push_back(command);
        return;
    }
    if (!nakedCommands_) nakedCommands_.emplace();
    nakedCommands_->push_back(command);
}

void VLDRetryManager::setLastReceivedCommand(const AceObject& command) {
    if (auto restart = restartCommand()) restart->setLastResponseId(command.aceId());
}

VLDRetryManager::Commands VLDRetryManager::commandsToRetry() {
    // Counted on each call, even with nothing held; after three calls
    // shouldRetryOnConnectionFailure() answers false until _clearRequestCommands() runs.
    ++retryCount_;
    Commands out;
    if (nakedCommands_) out = *nakedCommands_;
    if (!requestCommands_) return out;
    // Index of the restart command in the result. With two naked commands and a request list of
    // restart and A, first is 2 and the result is naked, naked, restart, A; the replacement below
    // then overwrites index 2.
    const size_t first = out.size();
    out.insert(out.end(), requestCommands_->begin(), requestCommands_->end());
    auto restart = restartCommand();
    if (restart && !restart->lastResponseId() && originalRequest_) {
        // Nothing of the request came back: the server knows nothing to restart, so the request
        // itself goes again, under its old identifier.
        auto again = originalRequest_->copy();
        out[first] = again ? again : originalRequest_;
    }
    return out;
}

void VLDRetryManager::endRetryableRequestForCommand(const AceObject* command) {
    auto restart = restartCommand();
    if (!command) {
        _clearRequestCommands();
        return;
    }
    if (!restart) return;
    const auto& requestId = restart->requestId();
    // requestId is tested first: two absent identifiers compare equal, and a command without a
    // refId would otherwise end a request that has no identifier.
    const bool aboutRequest = requestId && (command->refId() == requestId || command->aceId() == requestId);
    const bool aboutRestart = restart->aceId() && command->refId() == restart->aceId();
    if (aboutRequest || aboutRestart) _clearRequestCommands();
}

bool VLDRetryManager::commandRefsRestartCommand(const AceObject& command) const {
    auto restart = restartCommand();
    return restart && restart->aceId() && command.refId() == restart->aceId();
}

std::optional<std::string> VLDRetryManager::originalRequestId() const {
    auto restart = restartCommand();
    return restart ? restart->requestId() : std::nullopt;
}

std::optional<std::string> VLDRetryManager::retryRequestId() const {
    auto restart = restartCommand();
    return restart ? restart->aceId() : std::nullopt;
}

std::optional<std::string> VLDRetryManager::latestMappedRequestId() const {
    return latestMappedRequestId_ ? latestMappedRequestId_ : originalRequestId();
}

std::optional<VLDRetryManager::Commands> VLDRetryManager::nakedCommandsToRetry() const {
    if (!needsToRetryNakedCommands_) return std::nullopt;
    return nakedCommands_;
}

void VLDRetryManager::clearNakedCommands() {
    const bool replayWasDue = std::exchange(needsToRetryNakedCommands_, false);
    auto dropped = std::exchange(nakedCommands_, std::nullopt);
    // Commands waiting for their replay never go out now: their senders hear "not sent" (a stored
    // metrics command frees its upload for the next attempt). Without a replay due they are on
    // their way or gone already and hear from the connection.
    if (replayWasDue && dropped)
        for (const auto& command : *dropped) command->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
}

void VLDRetryManager::_clearRequestCommands() {
    // Back to zero, so the next request has its full three replays. Naked commands and
    // latestMappedRequestId_ stay as they are.
    retryCount_ = 0;
    requestCommands_.reset();
}
