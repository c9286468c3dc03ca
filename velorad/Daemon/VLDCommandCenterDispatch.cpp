// The command centre's traffic with the server: what it sends and how (opportunistically or not,
// tracked as a request, kept for a replay), how each command that reaches it is dispatched and
// answered, and what it does when the session reports an error. Everything here runs on the
// command centre's queue, except _sendServiceCommand, which hops onto it.

#include <algorithm>
#include <unordered_map>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDVCOExtensions.h"
#include "velorad/Speech/VLDSpeechManager.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

// Analytics events of the commands the command centre sends.
constexpr int64_t kAnalyticsCancelSpeechSent = 63;
constexpr int64_t kAnalyticsStartRequestSent = 64;

// Assistant errors of the dispatch.
constexpr int64_t kAFSessionErrorWrappedCode = 4;
constexpr int64_t kAFCommandFailedErrorCode = 5;
constexpr int64_t kAFNotReadyErrorCode = 6;
constexpr int64_t kAFNoServiceErrorCode = 100;
constexpr int64_t kAFCommandRestrictedErrorCode = 104;
// A speech request that failed without an error of its own.

kestros::Error assistantError(int64_t code, std::string description = {}) {
    return kestros::Error(kestros::af::kAFAssistantErrorDomain, code, std::move(description));
}

std::string describe(const AceObjectPtr& object) { return object ? object->description() : "(null)"; }
std::string describe(const std::optional<std::string>& s) { return s.value_or("(null)"); }

bool requiresResponse(const AceObject& command) {
    return command.isClientBound() && command.boolProperty("requiresResponse");
}

std::string joined(const std::vector<AceObjectPtr>& commands) {
    std::string out = "(";
    for (size_t i = 0; i < commands.size(); ++i) out += (i ? ", " : "") + describe(commands[i]);
    return out + ")";
}

}  // namespace

// ---- commands to the server ---------------------------------------------------------------------------

void VLDCommandCenter::_sendSessionObject(const AceObjectPtr& object, bool opportunistically) {
    _queue->assertCurrent();
    if (!object) return;
    _session()->sendCommand(object, opportunistically);
}

void VLDCommandCenter::_sendCommandToServerOpportunisticallyCompletion(const AceObjectPtr& command, bool opportunistically,
                                                                      AceCompletion completion) {
    if (!command) return;
    // The identifier is the key the reply is matched by.
    if (!command->aceId()) command->setAceId(VLDCreateUUIDString());
    _addCompletion(std::move(completion), command->aceId());
    _sendCommandToServer(command, opportunistically);
}

void VLDCommandCenter::_sendCommandToServer(const AceObjectPtr& command, bool opportunistically) {
    _queue->assertCurrent();
    if (!command) return;
    _retryManager()->appendCommandToRequest(command);
    _session()->sendCommand(command, opportunistically);
}

void VLDCommandCenter::_sendRequestToServer(const AceObjectPtr& request) {
    if (!request) return;
    if (!request->aceId()) request->setAceId(VLDCreateUUIDString());
    _addOutstandingRequestId(*request->aceId());
    _sendCommandToServer(request, false);
}

void VLDCommandCenter::_sendRetryableRequestToServer(const AceObjectPtr& request) {
    if (!request) return;
    _sendRequestToServer(request);
    _retryManager()->beginRetryableRequest(request);
}

void VLDCommandCenter::_retryNakedCommandsIfNeeded() {
    _queue->assertCurrent();
    auto naked = _retryManager()->nakedCommandsToRetry();
    if (!naked || naked->empty()) return;
    AFLog(6, AFLogContext::Daemon, "Retrying naked commands {}", joined(*naked));
    // Straight to the session: the retry manager holds them already.
    for (const auto& command : *naked) _sendSessionObject(command, false);
}

void VLDCommandCenter::_reallyHandleNewStartRequest(const RequestPtr& request) {
    _queue->assertCurrent();
    if (!request) return;
    if (currentClient_) currentClient_->vldInvalidateCurrentTrailmark();
    _retryNakedCommandsIfNeeded();
    if (kestros::device::isInternalBuild()) request->setBoolProperty("isCarryDevice", VLDIsExperimentGroupDevice());
    request->setBoolProperty("textToSpeechIsMuted", currentClient_ && currentClient_->vldTextToSpeechIsMuted());
    // Named before it becomes current, so that its metrics record names it too.
    if (!request->aceId()) request->setAceId(VLDCreateUUIDString());
    _setCurrentRequest(request);
    _sendRetryableRequestToServer(request);
    _logAnalyticsEventForCommand(kAnalyticsStartRequestSent, request.get());
}

void VLDCommandCenter::_handleNewStartLocalRequestSuppressCancelationAlertIfCapturingSpeech(
    const std::shared_ptr<VCOStartLocalRequest>& request, bool suppressAlert) {
    _queue->assertCurrent();
    requestEffectiveStartTime_ = kestros::time::uptimeSeconds();
    // A running capture is cancelled first; the local request starts once it has completed.
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(
        nullptr, true, suppressAlert, [weak, request] {
            if (auto self = weak.lock()) self->_reallyHandleNewStartLocalRequest(request);
        });
}

void VLDCommandCenter::_reallyHandleNewStartLocalRequest(const std::shared_ptr<VCOStartLocalRequest>& request) {
    _queue->assertCurrent();
    if (!request) return;
    if (currentClient_) currentClient_->vldInvalidateCurrentTrailmark();
    if (!request->aceId()) request->setAceId(VLDCreateUUIDString());
    _setCurrentRequest(request);
    // Never sent: the server learns of it from the commands that refer to it, which are taken
    // because its identifier is outstanding.
    _addOutstandingRequestId(*request->aceId());
    for (const auto& command : request->objectsProperty("clientBoundCommands"))
        _handleGenericConcreteAceCommand(command, currentClient_, true, nullptr);
}

void VLDCommandCenter::_sendCommandFailedForCommandError(const AceObjectPtr& command, const kestros::Error& error) {
    auto failed = VCOCommandFailed::create();
    failed->setReason(error.localizedDescription());
    failed->setErrorCode(error.code());
    failed->setRefId(command ? command->aceId() : std::nullopt);
    _sendCommandToServer(failed, true);
}

void VLDCommandCenter::_sendCommandFailedForCommandReason(const AceObjectPtr& command, const std::string& reason) {
    auto failed = VCOCommandFailed::create();
    failed->setReason(reason);
    failed->setRefId(command ? command->aceId() : std::nullopt);
    _sendCommandToServer(failed, true);
}

void VLDCommandCenter::_sendRollbackCommandForCommand(const RequestPtr& request) {
    _queue->assertCurrent();
    if (!request) return;
    auto rollback = VCORollbackRequest::create();
    rollback->setRequestId(request->aceId());
    _sendCommandToServer(rollback, true);
    _retryManager()->endRetryableRequestForCommand(request.get());
}

void VLDCommandCenter::_sendCancelSpeechForCommand(const AceObjectPtr& command) {
    _queue->assertCurrent();
    auto cancel = VCOSCancelSpeech::create();
    cancel->setRefId(command ? command->aceId() : std::nullopt);
    _sendCommandToServer(cancel, true);
    _logAnalyticsEventForCommand(kAnalyticsCancelSpeechSent, cancel.get());
    _retryManager()->endRetryableRequestForCommand(cancel.get());
}

bool VLDCommandCenter::_refIdIsSpeechStart(const std::optional<std::string>& refId) const {
    if (!startSpeechCommand_) return false;
    AFLog(6, AFLogContext::Daemon, "StartSpeech msg id is {}", describe(startSpeechCommand_->aceId()));
    return refId && refId == startSpeechCommand_->aceId();
}

void VLDCommandCenter::_logAnalyticsEventForCommand(int64_t type, const AceObject* command) {
    const uint64_t now = kestros::time::ticks();
    kestros::plist::Dictionary context;
    if (command && command->aceId()) context.set("aceId", kestros::plist::Value(*command->aceId()));
    if (command && command->refId()) context.set("refId", kestros::plist::Value(*command->refId()));
    context.set("timestamp", kestros::plist::Value(static_cast<uint64_t>(kestros::af::AFMachAbsoluteTimeGetNanoseconds(now))));
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(type, now, kestros::af::kAFAnalyticsCategoryTypeDefault,
                                                                 std::move(context).freeze());
}

void VLDCommandCenter::_sendCachedLocationInPreparationForSpeech() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "Getting cached origin");
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _locationManager()->getCachedRequestOrigin([weak](std::shared_ptr<VCOSetRequestOrigin> origin) {
        auto self = weak.lock();
        if (!self) return;
        if (!origin) {
            AFLog(6, AFLogContext::Daemon, "No cached origin");
            return;
        }
        AFLog(6, AFLogContext::Daemon, "Sending cached location before speech");
        const auto speech = self->startSpeechCommand_ ? self->startSpeechCommand_->aceId() : std::nullopt;
        origin->setRefId(speech);
        self->cachedLocationWasSentForRequest_ = speech;
        self->_sendCommandToServer(origin);
    });
}

void VLDCommandCenter::locationManagerWantsToSetRequestOrigin(VLDLocationManager&,
                                                              const std::shared_ptr<VCOSetRequestOrigin>& origin) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto hop = [weak, origin] {
        auto self = weak.lock();
        if (!self || !origin) return;
        // The origin belongs to the spoken request the server is hearing now.
        if (self->currentRequest_ && self->startSpeechCommand_) origin->setRefId(self->startSpeechCommand_->aceId());
        self->_sendCommandToServer(origin, true);
    };
    if (_queue->isCurrent())
        hop();
    else
        _queue->async(hop);
}

// ---- command dispatch -----------------------------------------------------------------------------------

void VLDCommandCenter::_handleCommand(const AceObjectPtr& command) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _handleCommandCompletion(command, [weak, command](AceObjectPtr reply, std::optional<kestros::Error> error) {
        if (auto self = weak.lock()) self->_handleServiceReplyErrorForCommand(reply, error, command);
    });
}

void VLDCommandCenter::_handleCommandCompletion(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    if (!command) return;
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, command->className());
    const auto refId = command->refId();
    const bool foreign =
        refId && !_hasOutstandingRequestId(refId) && !_sync_hasCommandForRefId(refId) && !_acousticId_hasCommandForRefId(refId);
    if (foreign) {
        if (!_hasCompletionForCommandId(*refId))
            AFLog(3, AFLogContext::Daemon, "Ignoring command with unknown refId {}", *refId);
        if (completion) {
            if (command->isClientBound() && !requiresResponse(*command)) {
                completion(nullptr, std::nullopt);
            } else {
                auto ignored = VCOCommandIgnored::create();
                ignored->setRefId(command->aceId());
                completion(ignored, std::nullopt);
            }
        }
    } else if (command->isClientBound()) {
        _processCallbacksForCommand(command);
        _handleServiceCommand(command, completion);
    } else if (command->isServerBound()) {
        _sendCommandToServerOpportunisticallyCompletion(command, false, [completion](const AceObjectPtr& reply) {
            if (completion) completion(reply, std::nullopt);
        });
    } else {
        AFLog(4, AFLogContext::Daemon, "Dropping command that goes nowhere {}", command->description());
    }
    _retryManager()->setLastReceivedCommand(*command);
    // A reply to something sent with a completion reaches it even when the reply is foreign.
    _invokeCompletionForCommand(command);
}

void VLDCommandCenter::_handleServiceCommand(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    if (!command) return;
    const auto& domain = command->groupIdentifier();
    const auto& className = command->encodedClassName();
    if (domain == VCOUIGroupIdentifier && className == VCOUIAddViewsClassIdentifier)
        _requestStatistics()->markAddViewsReceived();
    else if (domain == VCOAppsGroupIdentifier && className == VCOAppsLaunchAppClassIdentifier)
        _requestStatistics()->markLaunchApp();
    // The server is told which commands the locked device does not take; one sent anyway is
    // refused here too.
    if (_serviceManager()->isCommandRestricted(domain, className, deviceIsLocked_, kestros::af::AFHasUnlockedSinceBoot())) {
        AFLog(4, AFLogContext::Daemon, "Refusing restricted command {} {} while the device is locked", domain, className);
        if (completion) completion(nullptr, assistantError(kAFCommandRestrictedErrorCode));
        return;
    }
    auto service = _serviceManager()->serviceForDomain(domain, className);
    if (!service) {
        AFLog(4, AFLogContext::Daemon, "Couldn't find service for {} {}", domain, command->encodedClassName());
        if (completion) completion(nullptr, assistantError(kAFNoServiceErrorCode));
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Dispatching command to service {}", service->identifier());
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    const std::string commandClass = command->className();
    service->handleCommand(command, domain,
                           [weak, queue, commandClass, completion](AceObjectPtr reply, std::optional<kestros::Error> error) {
                               AFLog(6, AFLogContext::Daemon, "Service reply for {} {} {}", commandClass,
                                     reply ? reply->className() : "(null)", error ? error->description() : "(null)");
                               // Services answer on any thread.
                               queue->async([weak, completion, reply = std::move(reply), error = std::move(error)] {
                                   if (weak.lock() && completion) completion(reply, error);
                               });
                           });
}

void VLDCommandCenter::_sendServiceCommand(AceObjectPtr command, CommandCompletion completion) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, command = std::move(command), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self || !command) return;
        const auto& domain = command->groupIdentifier();
        auto service = self->_serviceManager()->serviceForDomain(domain, command->encodedClassName());
        if (!service) {
            AFLog(4, AFLogContext::Daemon, "Couldn't find service for {} {}", domain, command->encodedClassName());
            if (completion) completion(nullptr, assistantError(kAFNoServiceErrorCode));
            return;
        }
        AFLog(6, AFLogContext::Daemon, "Dispatching out of band service command {} to service {}", command->description(),
              service->identifier());
        service->handleCommand(command, domain, [completion](AceObjectPtr reply, std::optional<kestros::Error> error) {
            AceObjectPtr converted;
            if (reply) {
                auto made = AceObject::aceObjectWithGenericCommand(*reply);
                if (made) converted = *made;
            }
            AFLog(6, AFLogContext::Daemon, "Reply for out of band command {}", describe(converted));
            if (completion) completion(converted, error);
        });
    });
}

void VLDCommandCenter::_handleServiceReplyErrorForCommand(const AceObjectPtr& reply, const std::optional<kestros::Error>& error,
                                                          const AceObjectPtr& command) {
    _queue->assertCurrent();
    if (!command) return;
    if (vld_hasCallbacks(*command)) {
        // A request-completed follows its own callbacks with a success; following them again with
        // its handler's empty answer would run the failure branch as well.
        if (VCOCast<VCORequestCompleted>(command)) return;
        AFLog(6, AFLogContext::Daemon, "We're in a callback context, asking callback manager for next commands for reply {}",
              describe(reply));
        _handleNextCallbacksForReplyForCommand(error ? nullptr : reply, command);
        return;
    }
    if (error) {
        AFLog(3, AFLogContext::Daemon, "Handling service error {} for command {}", error->description(), command->description());
        _sendCommandFailedForCommandError(command, *error);
        return;
    }
    if (!reply) {
        if (requiresResponse(*command)) {
            AFLog(3, AFLogContext::Daemon, "Response nor error was given, assuming failure and generating error for command {}",
                  command->description());
            _sendCommandFailedForCommandReason(command, "bad response");
        } else {
            AFLog(6, AFLogContext::Daemon, "No reply required for command");
        }
        return;
    }
    _handleValidServiceReplyForCommand(reply, command);
}

void VLDCommandCenter::_handleValidServiceReplyForCommand(const AceObjectPtr& reply, const AceObjectPtr& command) {
    if (!requiresResponse(*command) && reply->encodedClassName() == VCOCommandSucceededClassIdentifier) {
        AFLog(6, AFLogContext::Daemon, "Ignoring unnecessary success command {}", reply->description());
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Handling bundle response {}", reply->description());
    if (!command->aceId()) {
        AFLog(4, AFLogContext::Daemon, "Ignoring bundle response with no refId");
        return;
    }
    reply->setRefId(command->aceId());
    _sendCommandToServer(reply, true);
}

void VLDCommandCenter::_processCallbacksForCommand(const AceObjectPtr& command) {
    _queue->assertCurrent();
    if (!command || !vld_hasCallbacks(*command)) return;
    AFLog(6, AFLogContext::Daemon, "Searching callbacks for phone call command");
    if (callIsLikely_) {
        AFLog(6, AFLogContext::Daemon, "Call is already likely not checking again");
        return;
    }
    if (_resultObjectCache()->callIsPossibleForRequestId(command->refId())) {
        AFLog(6, AFLogContext::Daemon, "Found phone call command");
        _setCallIsLikely(true);
    } else {
        AFLog(6, AFLogContext::Daemon, "No phone call command found");
    }
}

void VLDCommandCenter::_handleNextCallbacksForReplyForCommand(const AceObjectPtr& reply, const AceObjectPtr& command,
                                                              const std::optional<std::vector<std::string>>& currentMissingCommands) {
    _queue->assertCurrent();
    if (!command) return;
    const auto requestId = currentRequest_ ? currentRequest_->aceId() : std::nullopt;
    std::optional<std::vector<std::string>> missing;
    auto commands = _resultObjectCache()->commandsForReply(reply.get(), *command, &missing);
    // Fails the request as if the server had: the failure is dispatched like one of its commands.
    auto failRequest = [this, requestId] {
        auto failed = VCOCommandFailed::create();
        failed->setAceId(VLDCreateUUIDString());
        failed->setRefId(requestId);
        _handleCommand(failed);
    };
    if (commands && !commands->empty()) {
        for (const auto& next : *commands) {
            if (!next) continue;
            if (!next->refId()) next->setRefId(requestId);
            AFLog(6, AFLogContext::Daemon, "Handling command from result object cache {}", next->description());
            _handleCommand(next);
        }
        return;
    }
    if (!missing || missing->empty()) return;
    if (currentMissingCommands == missing) {
        AFLog(3, AFLogContext::Daemon, "Missing command identifiers but they're the same as the ones we were already missing.");
        failRequest();
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Missing command identifiers, asking for objects from the server");
    auto get = VCOGetResultObjects::create();
    get->setRefId(requestId);
    get->setObjectIdentifiers(*missing);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _sendCommandToServerOpportunisticallyCompletion(get, false, [weak, reply, command, missing, requestId](const AceObjectPtr& answer) {
        auto self = weak.lock();
        if (!self) return;
        if (auto add = VCOCast<VCOAddResultObjects>(answer)) {
            AFLog(6, AFLogContext::Daemon, "GetResults Response, trying to handle callbacks again.");
            add->setRefId(command->refId());
            self->_resultObjectCache()->addResultObjects(*add);
            self->_handleNextCallbacksForReplyForCommand(reply, command, missing);
            return;
        }
        AFLog(3, AFLogContext::Daemon, "Failed getting result objects, failing request");
        auto failed = VCOCommandFailed::create();
        failed->setAceId(VLDCreateUUIDString());
        failed->setRefId(requestId);
        self->_handleCommand(failed);
    });
}

void VLDCommandCenter::_handleSendCommands(const std::shared_ptr<VCOSendCommands>& command,
                                           const std::shared_ptr<VLDCommandCenterRequestDelegate>& delegate,
                                           CommandCompletion completion) {
    _queue->assertCurrent();
    if (!command) return;
    auto client = std::dynamic_pointer_cast<VLDCommandCenterClient>(delegate);
    // Read as plain objects: the typed list would leave out every known class.
    for (const auto& inner : command->objectsProperty("commands")) {
        if (!inner) continue;
        if (auto start = VCOCast<VCOStartRequest>(inner))
            _startNonSpeechRequestForDelegateOptionsSuppressAlert(start, client, std::nullopt, true);
        else
            _sendCommandToServer(inner, false);
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_handleBareRequestCompleted(const AceObjectPtr& command) {
    _queue->assertCurrent();
    const auto refId = command->refId();
    _gatherAndSendSuccessMetrics();
    _resultObjectCache()->clearResultObjectsForRequestId(refId);
    _retryManager()->endRetryableRequestForCommand(command.get());
    _setLastRequest(currentRequest_);
    _setCurrentRequest(nullptr);
    _removeOutstandingRequestId(refId);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // Waits for a recognition update still being delivered: it may be the final one.
    auto speechCheck = [weak, command, refId] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->_refIdIsSpeechStart(refId) || self->speechDelegateHasReceivedSpeechRecognized_) return;
        AFLog(3, AFLogContext::Daemon, "Failing speech request on request completed since we never got a speech recognized");
        self->_endSpeechRequestForCommandWithErrorSuppressAlert(command, assistantError(kAFCommandFailedErrorCode), false);
    };
    if (speechRecognitionGroup_)
        speechRecognitionGroup_->notify(_queue, speechCheck);
    else
        speechCheck();
    if (auto delegate = std::exchange(requestDelegate_, nullptr)) delegate->vldRequestDidFinish();
    _sync_continueIfConditionsMet();
}

void VLDCommandCenter::_gatherAndSendSuccessMetrics() {
    _queue->assertCurrent();
    const auto& statistics = _requestStatistics();
    statistics->markRequestCompleted();
    if (auto duration = statistics->requestDuration())
        kestros::af::AFAggregator::logRequestCompletedWithDuration(*duration);
    if (statistics->hasValidTimingsForCompletedRequest()) _recordRequestStatisticsMetrics();
}

void VLDCommandCenter::_dictationSessionDidComplete() {
    _queue->assertCurrent();
    _speechManager()->dictationSessionDidComplete();
    _recordRequestStatisticsMetrics();
    _setCurrentRequest(nullptr);
    _requestDidEnd();
    _clearSpeechDelegateState();
}

VLDCommandCenter::CommandHandler VLDCommandCenter::_systemServiceHandlerForClass(const std::string& encodedClassName) {
    static const std::unordered_map<std::string, CommandHandler> map = {
        {VCORequestCompletedClassIdentifier, &VLDCommandCenter::_vcoRequestCompleted},
        {VCOCommandFailedClassIdentifier, &VLDCommandCenter::_vcoCommandFailed},
        {VCOCommandIgnoredClassIdentifier, &VLDCommandCenter::_vcoCommandIgnored},
        {VCOSendCommandsClassIdentifier, &VLDCommandCenter::_vcoSendCommands},
        {VCODezuzuzuzAestroyedClassIdentifier, &VLDCommandCenter::_vcoDezuzuzuzAestroyed},
        {VCOCancelSucceededClassIdentifier, &VLDCommandCenter::_vcoCancelSucceeded},
        {VCORollbackSucceededClassIdentifier, &VLDCommandCenter::_vcoRollbackSucceeded},
        {VCOSetClientDataClassIdentifier, &VLDCommandCenter::_vcoSetClientData},
        {VCOSetRelavoPayloadClassIdentifier, &VLDCommandCenter::_vcoSetRelavoPayload},
        {VCOStartLocalRequestClassIdentifier, &VLDCommandCenter::_vcoStartLocalRequest},
        {VCOAddResultObjectsClassIdentifier, &VLDCommandCenter::_vcoAddResultObjects},
        {VCOSetDeviceTTSMuteStateClassIdentifier, &VLDCommandCenter::_vcoSetDeviceTTSMuteState},
        {VCORelavoAvailabilityCheckClassIdentifier, &VLDCommandCenter::_vcoRelavoAvailabilityCheck},
        {VCOInitiateRelavoOnCompanionClassIdentifier, &VLDCommandCenter::_vcoInitiateRelavoOnCompanion},
        {VCOAcknowledgeAlertClassIdentifier, &VLDCommandCenter::_vcoAcknowledgeAlert},
        {VCOGetRequestOriginClassIdentifier, &VLDCommandCenter::_vcoGetRequestOrigin},
        {VCODIAGSetLatencyDiagnosticConfigurationClassIdentifier, &VLDCommandCenter::_vcoSetLatencyDiagnosticConfiguration},
        {VCOSSpeechRecognizedClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOSSpeechPartialResultClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOSSpeechFailureClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOSAbortSpeechRequestClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOSVoiceSearchPartialResultClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOSVoiceSearchFinalResultClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOSSuspendClientEndpointerClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOStructuredDictationResultClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOStructuredDictationFailedClassIdentifier, &VLDCommandCenter::_vcoSpeechCommand},
        {VCOAIRequestSearchClassIdentifier, &VLDCommandCenter::_vcoAIRequestSearch},
        {VCOAISearchCompletedClassIdentifier, &VLDCommandCenter::_vcoAISearchCompleted},
        {VCOAIRetrySearchClassIdentifier, &VLDCommandCenter::_vcoAIRetrySearch},
        {VCOSyncGetAnchorsResponseClassIdentifier, &VLDCommandCenter::_vcoSyncGetAnchorsResponse},
        {VCOSyncChunkDeniedClassIdentifier, &VLDCommandCenter::_vcoSyncChunkDenied},
        {VCOSyncChunkAcceptedClassIdentifier, &VLDCommandCenter::_vcoSyncChunkAccepted},
        {VCOSyncClientVerifyClassIdentifier, &VLDCommandCenter::_vcoSyncClientVerify},
        {VCOSyncServerVerifyResponseClassIdentifier, &VLDCommandCenter::_vcoSyncServerVerifyResponse},
        {VCODomainObjectCreateClassIdentifier, &VLDCommandCenter::_vcoDomainObjectCreate},
        {VCODomainObjectRetrieveClassIdentifier, &VLDCommandCenter::_vcoDomainObjectRetrieve},
        {VCODomainObjectUpdateClassIdentifier, &VLDCommandCenter::_vcoDomainObjectUpdate},
        {VCODomainObjectCancelClassIdentifier, &VLDCommandCenter::_vcoDomainObjectCancel},
        {VCODomainObjectDeleteClassIdentifier, &VLDCommandCenter::_vcoDomainObjectDelete},
        {VCODomainObjectCommitClassIdentifier, &VLDCommandCenter::_vcoDomainObjectCommit},
        {VCODomainObjectPunchOutClassIdentifier, &VLDCommandCenter::_vcoDomainObjectPunchOut},
    };
    auto found = map.find(encodedClassName);
    return found == map.end() ? nullptr : found->second;
}

void VLDCommandCenter::_vcoRequestCompleted(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "Request completed for id {}: {}", describe(currentRequest_ ? currentRequest_->aceId() : std::nullopt),
          command->description());
    _requestDidEnd();
    _retryManager()->clearNakedCommands();
    if (vld_hasCallbacks(*command)) {
        // The server names this copy among the success callback's references: following the
        // callbacks ends by dispatching it, and it completes the request as a bare one.
        if (auto copy = command->copy()) {
            copy->removeProperty("callbacks");
            auto add = VCOAddResultObjects::create();
            add->setRefId(copy->refId());
            add->setObjects(std::vector<AceObjectPtr>{copy});
            _resultObjectCache()->addResultObjects(*add);
        }
        _handleNextCallbacksForReplyForCommand(VCOCommandSucceeded::commandSucceeded(), command);
    } else {
        _handleBareRequestCompleted(command);
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoCommandFailed(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    auto failed = VCOCast<VCOCommandFailed>(command);
    const auto refId = command->refId();
    const auto reason = failed ? failed->reason() : std::nullopt;
    AFLog(3, AFLogContext::Daemon, "CommandFailed for refId: {} reason: {}", describe(refId), describe(reason));
    _retryManager()->endRetryableRequestForCommand(command.get());
    _removeOutstandingRequestId(refId);
    // The server's own code travels as the underlying error, so clients can tell causes apart.
    const auto withServerError = [&failed](kestros::Error error) {
        if (failed) error.setUnderlying(vld_error(*failed));
        return error;
    };
    if (!_refIdIsSpeechStart(refId)) {
        if (currentRequest_ && refId && refId == currentRequest_->aceId()) {
            auto error = withServerError(assistantError(kAFCommandFailedErrorCode, reason.value_or("")));
            if (requestDelegate_) requestDelegate_->vldRequestDidFailWithError(error, currentRequest_->className());
            _setCurrentRequest(nullptr);
            _requestDidEnd();
        }
    } else {
        AFLog(3, AFLogContext::Daemon, "SpeechCommand failed");
        if (failed && failed->errorCode() == VCOSDictationNotReadyErrorCode)
            _endSpeechRequestForCommandWithErrorSuppressAlert(
                command, withServerError(assistantError(kAFNotReadyErrorCode, "Speech not ready")), false);
        else
            _endSpeechRequestForCommandWithErrorSuppressAlert(
                command, withServerError(assistantError(kAFCommandFailedErrorCode, reason.value_or(""))), false);
    }
    _acousticId_commandFailed(command);
    _sync_commandFailed(command);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoCommandIgnored(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(3, AFLogContext::Daemon, "CommandIgnored for refId {}", describe(command->refId()));
    _retryManager()->endRetryableRequestForCommand(command.get());
    _removeOutstandingRequestId(command->refId());
    _sync_commandIgnored(command);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoSendCommands(const AceObjectPtr& command, CommandCompletion completion) {
    _handleSendCommands(VCOCast<VCOSendCommands>(command), requestDelegate_, nullptr);
    if (completion) completion(VCOCommandSucceeded::commandSucceeded(), std::nullopt);
}

void VLDCommandCenter::_vcoDezuzuzuzAestroyed(const AceObjectPtr&, CommandCompletion completion) {
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoCancelSucceeded(const AceObjectPtr&, CommandCompletion completion) {
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoRollbackSucceeded(const AceObjectPtr&, CommandCompletion completion) {
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoSetClientData(const AceObjectPtr& command, CommandCompletion completion) {
    auto data = VCOCast<VCOSetClientData>(command);
    const auto threshold = data ? data->holdToTalkThresholdInMilliseconds() : std::nullopt;
    AFLog(6, AFLogContext::Daemon, "{} holdToTalkThresholdInMilliseconds {}", __func__,
          threshold ? std::to_string(*threshold) : std::string("(null)"));
    auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
    if (preferences.ignoreServerManualEndpointingThreshold())
        AFLog(6, AFLogContext::Daemon, "{}: ignoring server configured HTT threshold", __func__);
    else
        preferences.setManualEndpointingThreshold(threshold ? std::optional<double>(static_cast<double>(*threshold) / 1000.0)
                                                            : std::nullopt);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoSetRelavoPayload(const AceObjectPtr& command, CommandCompletion completion) {
    auto set = VCOCast<VCOSetRelavoPayload>(command);
    std::optional<kestros::plist::Value> userInfo;
    std::optional<std::string> webpageURL;
    VLDRemoteRequestHelper::getInfoForRelavoPayload(set ? set->relavoPayload() : nullptr, &userInfo, &webpageURL);
    if (currentClient_) currentClient_->vldSetTrailmarkInfo(userInfo.value_or(kestros::plist::Value()), webpageURL);
    if (completion) completion(VCOCommandSucceeded::commandSucceeded(), std::nullopt);
}

void VLDCommandCenter::_vcoStartLocalRequest(const AceObjectPtr& command, CommandCompletion completion) {
    if (auto local = VCOCast<VCOStartLocalRequest>(command))
        _handleNewStartLocalRequestSuppressCancelationAlertIfCapturingSpeech(local, false);
    if (completion) completion(VCOCommandSucceeded::commandSucceeded(), std::nullopt);
}

void VLDCommandCenter::_vcoAddResultObjects(const AceObjectPtr& command, CommandCompletion completion) {
    if (auto add = VCOCast<VCOAddResultObjects>(command)) {
        if (!add->refId()) add->setRefId(currentRequest_ ? currentRequest_->aceId() : std::nullopt);
        _resultObjectCache()->addResultObjects(*add);
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoSetDeviceTTSMuteState(const AceObjectPtr& command, CommandCompletion completion) {
    auto state = VCOCast<VCOSetDeviceTTSMuteState>(command);
    if (state && requestDelegate_) requestDelegate_->vldServerRequestsTTSStateUnmuted(!state->textToSpeechIsMuted());
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoRelavoAvailabilityCheck(const AceObjectPtr&, CommandCompletion completion) {
    // The wrist device hands over through its phone, so the phone's own permission (as last
    // shared with us) must allow it too.
    const bool available = VLDIsActivityContinuationAllowed() &&
                           (VLDIsNotPeltoDevice() || kestros::af::_RIVevodazuvudActivityContinuationAllowedOnPeer());
    // Always a failure: only its code tells the server the answer.
    auto answer = VCOCommandFailed::create();
    answer->setErrorCode(available ? VCORelavoAvailableErrorCode : VCORelavoUnavailableErrorCode);
    if (completion) completion(answer, std::nullopt);
}

void VLDCommandCenter::_vcoAcknowledgeAlert(const AceObjectPtr& command, CommandCompletion completion) {
    if (auto acknowledge = VCOCast<VCOAcknowledgeAlert>(command)) _context_acknowledgeBulletinForObject(acknowledge->object());
    if (completion) completion(VCOCommandSucceeded::commandSucceeded(), std::nullopt);
}

void VLDCommandCenter::_vcoGetRequestOrigin(const AceObjectPtr& command, CommandCompletion completion) {
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, command ? command->description() : "(null)");
    auto request = VCOCast<VCOGetRequestOrigin>(command);
    _locationManager()->updateLocationForCommand(request, [completion](std::shared_ptr<VCOSetRequestOrigin> origin) {
        if (!completion) return;
        if (origin) {
            completion(origin, std::nullopt);
            return;
        }
        auto failed = VCOCommandFailed::create();
        failed->setReason("Failed getting request origin");
        completion(failed, std::nullopt);
    });
}

void VLDCommandCenter::_vcoSetLatencyDiagnosticConfiguration(const AceObjectPtr& command, CommandCompletion completion) {
    _diagnosticsManager()->updateLatencyDiagnosticConfiguration(
        VCOCast<VCODIAGSetLatencyDiagnosticConfiguration>(command), [completion](AceObjectPtr report) {
            if (!completion) return;
            if (report) {
                completion(std::move(report), std::nullopt);
                return;
            }
            auto failed = VCOCommandFailed::create();
            failed->setReason("Failed getting diagnostic report");
            completion(failed, std::nullopt);
        });
}

void VLDCommandCenter::_vcoSpeechCommand(const AceObjectPtr& command, CommandCompletion completion) {
    // The class is in the map only when a speech handler takes it; a command whose class names a
    // speech command but does not read as one is answered as unhandled.
    if (_handleSpeechCommand(command, completion)) return;
    _vcoUnhandledObject(command, std::move(completion));
}

void VLDCommandCenter::_vcoAIRequestSearch(const AceObjectPtr& command, CommandCompletion completion) {
    if (auto c = VCOCast<VCOAIRequestSearch>(command)) return _acousticIDController()->vcoAIRequestSearch(c, std::move(completion));
    _vcoUnhandledObject(command, std::move(completion));
}

void VLDCommandCenter::_vcoAISearchCompleted(const AceObjectPtr& command, CommandCompletion completion) {
    if (auto c = VCOCast<VCOAISearchCompleted>(command))
        return _acousticIDController()->vcoAISearchCompleted(c, std::move(completion));
    _vcoUnhandledObject(command, std::move(completion));
}

void VLDCommandCenter::_vcoAIRetrySearch(const AceObjectPtr& command, CommandCompletion completion) {
    if (auto c = VCOCast<VCOAIRetrySearch>(command)) return _acousticIDController()->vcoAIRetrySearch(c, std::move(completion));
    _vcoUnhandledObject(command, std::move(completion));
}

void VLDCommandCenter::_vcoUnhandledObject(const AceObjectPtr&, CommandCompletion completion) {
    auto failed = VCOCommandFailed::create();
    failed->setReason("Unhandled Object");
    if (completion) completion(failed, std::nullopt);
}

// ---- session delegate, errors and retries -----------------------------------------------------------------

void VLDCommandCenter::assistantSessionWillStartConnection(VLDSession&) { _startObservingCallState(); }

void VLDCommandCenter::assistantSessionReceivedCommand(VLDSession&, const AceObjectPtr& command) { _handleCommand(command); }

bool VLDCommandCenter::assistantSessionShouldLogVisibleRequestFailure(VLDSession&, const kestros::Error& error) {
    return !_shouldRetryForError(error);
}

bool VLDCommandCenter::assistantSessionShouldRestartConnectionOnWiFi(VLDSession&) {
    return currentClient_ && !_isInCall();
}

void VLDCommandCenter::assistantSessionConnectionDidReset(VLDSession&) {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    _locationManager()->setNeedsToSendLocation(true);
    _sync_reset();
    // The new connection knows no restrictions yet.
    restrictionsWereSetForRequest_ = false;
}

bool VLDCommandCenter::assistantSessionShouldAttemptRetry(VLDSession&) { return static_cast<bool>(startSpeechCommand_); }

std::optional<std::vector<AceObjectPtr>> VLDCommandCenter::assistantSessionCommandsToRestoreStateOnNewConnection(VLDSession&) {
    if (!isInIronelMode_) return std::nullopt;
    auto update = VCOUpdateRestrictions::create();
    update->setStringsProperty("restrictionsToAdd", {VCODeviceRestrictionIRONELValue});
    return std::vector<AceObjectPtr>{update};
}

void VLDCommandCenter::assistantSessionDidChangeRequestIdFromToId(VLDSession&, const std::string& from, const std::string& to) {
    AFLog(4, AFLogContext::Daemon, "Session is changing our request identifier from {} to {}", from, to);
    const auto& retry = _retryManager();
    if (retry->latestMappedRequestId() == from) retry->setLatestMappedRequestId(to);
    _changeRequestIdFromTo(from, to);
}

void VLDCommandCenter::assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(VLDSession&, bool syncRequested,
                                                                                const std::vector<AceObjectPtr>& anchors) {
    _sync_assistantLoadedSyncRequestAnchors(syncRequested, anchors);
}

void VLDCommandCenter::assistantSessionDidOpenConnectionWithPolicyIdRouteIdConnectionDelay(
    VLDSession&, const std::optional<std::string>& policyId, const std::optional<std::string>& routeId, double delay) {
    AFLog(6, AFLogContext::Daemon, "{} policy {} route {} delay {:f}", __func__, describe(policyId), describe(routeId), delay);
    _requestStatistics()->setConnectionPolicyIdRouteIdConnectionDelay(policyId, routeId, delay);
}

void VLDCommandCenter::assistantSessionWillRetryOnError(VLDSession&, const kestros::Error& error) {
    if (requestDelegate_) requestDelegate_->vldAceConnectionWillRetryOnError(error);
}

bool VLDCommandCenter::_shouldRetryForError(const kestros::Error& error) {
    const bool isCapturing = speechManager_ && speechManager_->isCapturing();
    const bool shouldRetry = _retryManager()->shouldRetryOnConnectionFailure();
    const bool retryableError = vld_isRetryableSessionError(error);
    const bool hasDelegate = requestDelegate_ || speechDelegate_;
    // Once the server has begun delivering results, a replay could run them twice.
    const bool resultsDelivered = currentRequest_ && _resultObjectCache()->hasResultObjectsForRequestId(currentRequest_->aceId());
    return !isCapturing && shouldRetry && retryableError && hasDelegate && !resultsDelivered;
}

bool VLDCommandCenter::_shouldClearNakedCommandsOnError(const kestros::Error& error) { return vld_isAssistantNotReadyError(error); }

void VLDCommandCenter::assistantSessionReceivedError(VLDSession&, const kestros::Error& error) {
    _queue->assertCurrent();
    AFLog(3, AFLogContext::Daemon, "{} {}", __func__, error.description());
    const auto& retry = _retryManager();
    retry->setNeedsToRetryNakedCommands();
    if (_shouldRetryForError(error)) {
        _changeRequestIdFromTo(retry->latestMappedRequestId(), retry->retryRequestId());
        if (currentRequest_) {
            const auto commands = retry->commandsToRetry();
            AFLog(6, AFLogContext::Daemon, "Retrying on session failure {}", joined(commands));
            for (const auto& command : commands) _sendSessionObject(command, false);
        }
    } else {
        AFLog(6, AFLogContext::Daemon, "Not retrying isCapturing: {} shouldRetry {} retryableError {}",
              speechManager_ && speechManager_->isCapturing() ? 1 : 0, retry->shouldRetryOnConnectionFailure() ? 1 : 0,
              vld_isRetryableSessionError(error) ? 1 : 0);
        _session()->aggregator().speechResponseFailure();
        // Counted as a replay by the retry manager, but only their senders are told here.
        for (const auto& command : retry->commandsToRetry())
            if (command && command->afSupportsSendCompletions())
                command->afDispatchSendCompletionsWithResult(kVCOSendCompletionFailed, error);
        retry->endRetryableRequestForCommand(nullptr);
        if (_shouldClearNakedCommandsOnError(error)) retry->clearNakedCommands();
        _sessionDidFailWithError(error);
    }
    _sync_reset();
}

void VLDCommandCenter::_sessionDidFailWithError(const kestros::Error& error) {
    _queue->assertCurrent();
    if (currentRequest_ && _resultObjectCache()->hasResultObjectsForRequestId(currentRequest_->aceId()) &&
        !vld_isInAssistantErrorDomain(error)) {
        // The callbacks of the request may still complete from what was delivered.
        AFLog(4, AFLogContext::Daemon, "Ignoring session error since we're in a callback context");
        return;
    }
    kestros::Error failure = error;
    if (!vld_isInAssistantErrorDomain(error)) {
        failure = assistantError(kAFSessionErrorWrappedCode);
        failure.setUnderlying(error);
    }
    _endSpeechRequestForCommandWithErrorSuppressAlert(nullptr, failure, false);
    _acousticId_sessionFailed();
    _invokeAllCompletions();
}

void VLDCommandCenter::_changeRequestIdFromTo(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    AFLog(4, AFLogContext::Daemon, "{} {} {}", __func__, describe(from), describe(to));
    if (!from || !to) return;
    if (currentRequest_ && currentRequest_->aceId() == from) currentRequest_->setAceId(to);
    if (startSpeechCommand_ && startSpeechCommand_->aceId() == from) startSpeechCommand_->setAceId(to);
    _removeOutstandingRequestId(from);
    _addOutstandingRequestId(*to);
    if (aceCompletionMap_) {
        if (auto found = aceCompletionMap_->find(*from); found != aceCompletionMap_->end()) {
            auto completion = std::move(found->second);
            aceCompletionMap_->erase(found);
            (*aceCompletionMap_)[*to] = std::move(completion);
        }
    }
    const auto& statistics = _requestStatistics();
    if (statistics->requestId() == from) statistics->setRequestId(to);
}
