#include "velorad/Daemon/VLDCommandCenter.h"

#include <chrono>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFDevice.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionMetricsUtilities.h"
#include "velorad/Daemon/AFRequestInfoVeloraAce.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDAnalyticsMetricsUtilities.h"
#include "velorad/Daemon/VLDClientConnection.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDMotionManager.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDSharedInstance.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDVCOExtensions.h"
#include "velorad/Speech/VLDSpeechManager.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
using namespace kestros::vco;

namespace {

// Speech request failures the command centre reports itself.
constexpr int64_t kAFSpeechRequestInterruptedErrorCode = 209;

kestros::Error interruptedError() { return kestros::Error(kestros::af::kAFAssistantErrorDomain, kAFSpeechRequestInterruptedErrorCode); }

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The session is cancelled after this much idle time; the wrist device keeps it longer, because
// opening it again costs it more.
double idleShutdownDelay() { return VLDIsPeltoDevice() ? 60.0 : 16.0; }

}  // namespace

std::shared_ptr<VLDSpeechManager> VLDSharedSpeechManager(bool preheat) {
    static std::once_flag once;
    static std::mutex lock;
    static std::shared_ptr<VLDSpeechManager> shared;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(lock);
            shared.reset();
        });
    });
    std::shared_ptr<VLDSpeechManager> manager;
    {
        std::lock_guard l(lock);
        if (!shared) shared = std::make_shared<VLDSpeechManager>();
        manager = shared;
    }
    if (preheat) manager->preheat();
    return manager;
}

VLDCommandCenter& VLDCommandCenter::sharedCommandCenter() {
    return VLDSharedInstance<VLDCommandCenter>::get([] { return new VLDCommandCenter(); });
}

kestros::dispatch::QueuePtr VLDCommandCenter::sharedQueue() { return sharedCommandCenter()._queue; }

VLDCommandCenter::VLDCommandCenter()
    : _queue(Queue::createSerial("VLDCommandCenterQueue", Queue::global(Priority::UserInteractive))),
      // Not an owner: it only lends out weak handles, which expire with this object.
      self_(this, [](VLDCommandCenter*) {}) {
    requestEffectiveStartTime_ = 0;
    if (VLDIsPeltoDevice()) {
        auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
        if (preferences.assistantIsEnabled() || preferences.dictationIsEnabled()) {
            std::weak_ptr<VLDCommandCenter> weak = self_;
            _queue->async([weak] {
                auto self = weak.lock();
                if (!self) return;
                // Get everything a first request needs going before one comes.
                self->_speechManager()->preheat();
                self->_speechManager()->endSession();
                self->_session()->eagerlyFetchDezuzuzuzAata();
                self->_session()->preheatAndMakeQuiet(false);
                self->_locationManager();
                self->_serviceManager()->preheat();
                self->_requestStatistics();
                if (auto root = VLDGetSharedRootQueue()) self->_queue->setTarget(root);
            });
        }
    }
    {
        std::weak_ptr<VLDCommandCenter> weak = self_;
        _queue->async([weak] {
            if (auto self = weak.lock()) self->_activityContinuationIsAllowedFlagMayHaveChanged();
        });
        kestros::notify::notify_register_dispatch(kestros::prefs::mdm::kEffectiveSettingsChangedNotification, &profileToken_,
                                                  _queue, [weak](int) {
                                                      if (auto self = weak.lock())
                                                          self->_activityContinuationIsAllowedFlagMayHaveChanged();
                                                  });
    }
    VLDAnalyticsService::sharedService()->setEventsHandler(std::weak_ptr<VLDAnalyticsServiceEventsHandler>(self_));
}

VLDCommandCenter::~VLDCommandCenter() {
    auto analytics = VLDAnalyticsService::sharedService();
    if (analytics->eventsHandler().get() == static_cast<VLDAnalyticsServiceEventsHandler*>(this))
        analytics->setEventsHandler({});
    if (profileToken_ != -1) kestros::notify::notify_cancel(profileToken_);
    auto tearDown = [this] {
        if (session_) {
            session_->setDelegate({});
            session_->cancel();
        }
        if (speechManager_) speechManager_->setDelegate({});
        _context_reset();
        if (locationManager_) locationManager_->setDelegate({});
    };
    if (_queue->isCurrent())
        tearDown();
    else
        _queue->sync(tearDown);
    self_.reset();
}

// ---- what the daemon object and its listeners call -----------------------------------------------

void VLDCommandCenter::preheatWithStyle(int64_t style) {
    _queue->async([this, style] {
        AFLog(7, AFLogContext::Daemon, "Preheat with style {}", style);
        lastPreheatStyle_ = style;
    });
}

void VLDCommandCenter::acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) {
    _queue->async([this, reason, completion = std::move(completion)] {
        locationAssertions_.insert(reason);
        if (completion) completion();
    });
}

void VLDCommandCenter::releaseLocationInUseAssertionForReason(const std::string&) {
    // Released by count: the reasons of acquire and release differ.
    _queue->async([this] {
        if (!locationAssertions_.empty()) locationAssertions_.erase(locationAssertions_.begin());
    });
}

void VLDCommandCenter::clientConnected(const std::shared_ptr<VLDClientConnection>& client) {
    _queue->async([this, client] { clients_.insert(client); });
}

void VLDCommandCenter::clientDisconnected(const std::shared_ptr<VLDClientConnection>& client) {
    _queue->async([this, client] { clients_.erase(client); });
}

void VLDCommandCenter::removeDelegate(const void*) {}

void VLDCommandCenter::sanityCheckAutodownloadedAssetsForced(bool) {}

void VLDCommandCenter::prepareForShutdown() {
    kestros::dispatch::Group group;
    group.async(_queue, [this] { clients_.clear(); });
    if (!group.wait(std::chrono::seconds(1))) AFLog(4, AFLogContext::Daemon, "Command center did not prepare for shutdown in time");
}

void VLDCommandCenter::vldCallStateChangedCallInProcess(bool callInProcess) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, callInProcess] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, AFLogContext::Daemon, "Got call state changed; call is in process: {}", callInProcess ? 1 : 0);
        if (callInProcess == self->callInProcess_) return;
        self->callInProcess_ = callInProcess;
        if (callInProcess) {
            self->_session()->setHasActiveRequest(false);
            self->_scheduleCallKeepAlive();
            return;
        }
        self->_setCallIsLikely(false);
        // Some time to settle after the call before the daemon may be stopped.
        self->_queue->after(std::chrono::seconds(60), [weak] {
            if (auto self = weak.lock()) self->_cancelCallKeepAlive();
        });
    });
}

void VLDCommandCenter::setSyncVerificationNeededAndFullReportNeededShouldPostNotification(bool fullReportNeeded,
                                                                                           bool shouldPostNotification) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, fullReportNeeded, shouldPostNotification] {
        if (auto self = weak.lock())
            self->_sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(fullReportNeeded,
                                                                                          shouldPostNotification);
    });
}

void VLDCommandCenter::_scheduleCallKeepAlive() {
    _queue->assertCurrent();
    _cancelCallKeepAlive();
    const std::string uuid = VLDCreateUUIDString();
    callTransactionUUID_ = uuid;
    kestros::qpc::qpc_transaction_begin();
    // Never held for longer than a long call: a lost end of call must not keep the daemon forever.
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->after(std::chrono::seconds(300), [weak, uuid] {
        auto self = weak.lock();
        if (self && self->callTransactionUUID_ == uuid) self->_cancelCallKeepAlive();
    });
}

void VLDCommandCenter::_cancelCallKeepAlive() {
    _queue->assertCurrent();
    if (!callTransactionUUID_) return;
    kestros::qpc::qpc_transaction_end();
    callTransactionUUID_.reset();
    _shutdownSessionWhenIdle();
}

void VLDCommandCenter::_activityContinuationIsAllowedFlagMayHaveChanged() {
    _queue->assertCurrent();
    const auto last = kestros::af::_RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag();
    const bool current = VLDIsActivityContinuationAllowed();
    if (last == current) return;
    AFLog(6, AFLogContext::Daemon,
          "Activity continuation allowed flag changed (from {} to {}); posting shared data did change notification",
          last ? (*last ? "YES" : "NO") : "(null)", current ? "YES" : "NO");
    kestros::af::_RIVevodazuvudSetLastObservedValueOfActivityContinuationIsAllowedFlag(current);
    kestros::notify::NotificationCenter::defaultCenter().post(VLDSharedDataDidChangeNotification);
}

size_t VLDCommandCenter::connectedClientCount() const {
    size_t n = 0;
    _queue->sync([&] { n = clients_.size(); });
    return n;
}

std::optional<int64_t> VLDCommandCenter::lastPreheatStyle() const {
    std::optional<int64_t> s;
    _queue->sync([&] { s = lastPreheatStyle_; });
    return s;
}

size_t VLDCommandCenter::locationInUseAssertionCount() const {
    size_t n = 0;
    _queue->sync([&] { n = locationAssertions_.size(); });
    return n;
}

// ---- collaborators -------------------------------------------------------------------------------

const std::shared_ptr<VLDSession>& VLDCommandCenter::_session() {
    _queue->assertCurrent();
    if (!session_) {
        session_ = VLDSession::initOnQueue(_queue, _account());
        session_->setDelegate(std::weak_ptr<VLDSessionDelegate>(self_));
    }
    return session_;
}

const std::shared_ptr<VLDSpeechManager>& VLDCommandCenter::_speechManager() {
    _queue->assertCurrent();
    if (!speechManager_) {
        speechManager_ = VLDSharedSpeechManager(false);
        speechRequestGroup_.emplace();
        speechManager_->setDelegate(std::weak_ptr<VLDSpeechManagerDelegate>(self_));
    }
    return speechManager_;
}

const std::shared_ptr<VLDAccount>& VLDCommandCenter::_account() {
    _queue->assertCurrent();
    if (!account_) account_ = VLDAccount::activeAccount();
    return account_;
}

const std::shared_ptr<VLDServiceManager>& VLDCommandCenter::_serviceManager() {
    _queue->assertCurrent();
    if (!serviceManager_) serviceManager_ = std::make_shared<VLDServiceManager>();
    return serviceManager_;
}

const std::shared_ptr<VLDLocationManager>& VLDCommandCenter::_locationManager() {
    _queue->assertCurrent();
    if (!locationManager_) {
        locationManager_ = VLDLocationManager::initWithSerialQueue(_queue);
        locationManager_->setDelegate(std::weak_ptr<VLDLocationManagerDelegate>(self_));
    }
    return locationManager_;
}

const std::shared_ptr<VLDDiagnosticsManager>& VLDCommandCenter::_diagnosticsManager() {
    _queue->assertCurrent();
    if (!diagnosticsManager_) diagnosticsManager_ = VLDDiagnosticsManager::initWithQueue(_queue);
    return diagnosticsManager_;
}

void VLDCommandCenter::_setUIService(std::shared_ptr<VLDUIService> service) {
    _queue->assertCurrent();
    if (uiService_) uiService_->setDelegate({});
    uiService_ = std::move(service);
    if (uiService_) uiService_->setDelegate(std::weak_ptr<VLDUIServiceDelegate>(self_));
}

void VLDCommandCenter::UIServiceExecuteCommandHandler(VLDUIService&, std::function<void()> handler) {
    if (!handler) {
        AFLog(4, AFLogContext::Daemon, "{} called with nil command handler; returning", __func__);
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, handler = std::move(handler)] {
        auto self = weak.lock();
        if (!self) return;
        if (self->speechRecognitionGroup_) {
            AFLog(6, AFLogContext::Daemon,
                  "{} speech recognition processing may be active; waiting to finish UI command handling until it completes",
                  "UIServiceExecuteCommandHandler");
            self->speechRecognitionGroup_->notify(self->_queue, handler);
            return;
        }
        handler();
    });
}

#define VLD_PLAIN_COLLABORATOR(Type, accessor, field)          \
    const std::shared_ptr<Type>& VLDCommandCenter::accessor() { \
        _queue->assertCurrent();                                \
        if (!field) field = std::make_shared<Type>();           \
        return field;                                           \
    }
VLD_PLAIN_COLLABORATOR(VLDRetryManager, _retryManager, retryManager_)
VLD_PLAIN_COLLABORATOR(VLDResultObjectCache, _resultObjectCache, resultObjectCache_)
VLD_PLAIN_COLLABORATOR(VLDRequestStatistics, _requestStatistics, requestStatistics_)
VLD_PLAIN_COLLABORATOR(VLDRemoteRequestHelper, _remoteRequestHelper, remoteRequestHelper_)
VLD_PLAIN_COLLABORATOR(VLDOfflineVCOMetricsManager, _offlineVCOMetricsManager, offlineVCOMetricsManager_)
VLD_PLAIN_COLLABORATOR(VLDMotionManager, _motionManager, motionManager_)
#undef VLD_PLAIN_COLLABORATOR

void VLDCommandCenter::_clearAccount() {
    _queue->assertCurrent();
    _cancelSession();
    _sync_reset();
    // The next use loads the account that is active then.
    account_.reset();
}

void VLDCommandCenter::_startUpdatingMotionActivity() { _motionManager()->startUpdatingMotionActivityOnQueue(_queue); }

void VLDCommandCenter::_stopUpdatingMotionActivity() { _motionManager()->stopUpdatingMotionActivity(); }

void VLDCommandCenter::_resetServices() {
    for (const auto& service : _serviceManager()->allServices()) service->resetExternalResources();
}

std::string VLDCommandCenter::_languageModelForSpeechRequest(const std::shared_ptr<VCOSStartSpeech>& request) {
    // A dictation names its own language; other speech requests use the session's.
    if (auto dictation = std::dynamic_pointer_cast<VCOSStartSpeechDictation>(request))
        if (auto language = dictation->language()) return *language;
    return _session()->languageCode();
}

// ---- request state ---------------------------------------------------------------------------------

void VLDCommandCenter::_addOutstandingRequestId(const std::string& identifier) {
    if (!outstandingRequestIds_) outstandingRequestIds_.emplace();
    outstandingRequestIds_->insert(identifier);
}

void VLDCommandCenter::_removeOutstandingRequestId(const std::optional<std::string>& identifier) {
    if (identifier && outstandingRequestIds_) outstandingRequestIds_->erase(*identifier);
}

bool VLDCommandCenter::_hasOutstandingRequestId(const std::optional<std::string>& identifier) const {
    return identifier && outstandingRequestIds_ && outstandingRequestIds_->count(*identifier) > 0;
}

void VLDCommandCenter::_addCompletion(AceCompletion completion, const std::optional<std::string>& commandId) {
    if (!completion || !commandId) return;
    AFLog(6, AFLogContext::Daemon, "Adding completion for {}", *commandId);
    if (!aceCompletionMap_) aceCompletionMap_.emplace();
    (*aceCompletionMap_)[*commandId] = std::move(completion);
}

bool VLDCommandCenter::_hasCompletionForCommandId(const std::string& commandId) const {
    return aceCompletionMap_ && aceCompletionMap_->count(commandId) > 0;
}

void VLDCommandCenter::_invokeCompletionForCommand(const AceObjectPtr& command) {
    if (!command || !command->refId() || !aceCompletionMap_) return;
    auto found = aceCompletionMap_->find(*command->refId());
    if (found == aceCompletionMap_->end()) return;
    // Taken out before it runs, so a completion that sends the next command may wait on the same
    // identifier again.
    auto completion = std::move(found->second);
    aceCompletionMap_->erase(found);
    completion(command);
}

void VLDCommandCenter::_invokeAllCompletions() {
    if (!aceCompletionMap_) return;
    auto waiting = std::exchange(*aceCompletionMap_, {});
    for (auto& [id, completion] : waiting) completion(nullptr);
}

void VLDCommandCenter::_setCurrentRequest(RequestPtr request) {
    auto old = std::exchange(currentRequest_, std::move(request));
    if (currentRequest_) {
        auto& statistics = _requestStatistics();
        statistics->reset();
        statistics->setRequestId(currentRequest_->aceId());
        statistics->markBaselineTime();
    } else if (old && requestEndCompletion_) {
        std::exchange(requestEndCompletion_, nullptr)();
    }
    if (!currentRequest_ && requestBarrier_) std::exchange(requestBarrier_, nullptr)();
}

void VLDCommandCenter::_requestWillStart() {
    _session()->setHasActiveRequest(true);
    VLDStartDataSpinny();
    _setCallIsLikely(false);
}

void VLDCommandCenter::_requestDidEnd() {
    _session()->setHasActiveRequest(false);
    _locationManager()->stopLocationUpdates();
    VLDStopDataSpinny();
}

void VLDCommandCenter::_requestBarrier(Block barrier) {
    if (!barrier) return;
    if (!requestBarrier_) {
        requestBarrier_ = std::move(barrier);
        return;
    }
    requestBarrier_ = [earlier = std::move(requestBarrier_), later = std::move(barrier)] {
        earlier();
        later();
    };
}

// ---- delegates -------------------------------------------------------------------------------------

void VLDCommandCenter::_replaceRequestDelegate(std::shared_ptr<VLDCommandCenterRequestDelegate> delegate) {
    _queue->assertCurrent();
    if (!delegate && !requestDelegate_) return;
    if (requestDelegate_ && requestDelegate_ != delegate) {
        AFLog(4, AFLogContext::Daemon, "Interrupting current request delegate");
    } else if (!requestDelegate_ && delegate) {
        AFLog(6, AFLogContext::Daemon, "Informing session it's ok to send assistant data");
        _session()->beginUpdatingDezuzuzuzAata();
    }
    // Even the same delegate again starts a new request: the old one must not run on.
    _cancelCurrentRequest();
    _clearRequestDelegateState();
    requestDelegate_ = std::move(delegate);
    if (requestDelegate_) _requestWillStart();
}

void VLDCommandCenter::_clearRequestDelegateState() {
    AFLog(6, AFLogContext::Daemon, "Clearing request delegate state");
    _setCurrentRequest(nullptr);
    _setLastRequest(nullptr);
}

void VLDCommandCenter::_clearSpeechDelegateState() {
    AFLog(6, AFLogContext::Daemon, "Clearing speech delegate state");
    startSpeechCommand_.reset();
    currentSpeechRequestOptions_.reset();
    pronunciationContext_.reset();
    speechRecognitionGroup_.reset();
    speechDelegate_.reset();
    startingPronunciationRequest_ = false;
    speechDelegateHasReceivedSpeechRecognized_ = false;
    speechDelegateHasReceivedPartialResult_ = false;
    _acousticId_clearPartialResultTimer();
}

void VLDCommandCenter::_replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(
    std::shared_ptr<VLDCommandCenterSpeechDelegate> delegate, bool suppressAlert, Block completion) {
    _replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(std::move(delegate), true,
                                                                                           suppressAlert, std::move(completion));
}

void VLDCommandCenter::_replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(
    std::shared_ptr<VLDCommandCenterSpeechDelegate> delegate, bool cancelRequest, bool suppressAlert, Block completion) {
    _queue->assertCurrent();
    // A replacement that waits for the capture to complete makes every later one wait behind it:
    // installed at once, a later delegate would be overwritten by the earlier one afterwards.
    const bool interrupting = speechDelegate_ && speechDelegate_ != delegate;
    const bool waiting = static_cast<bool>(speechCompletion_);
    if ((interrupting || waiting) && speechManager_ && !speechManager_->isStopped()) {
        if (!interrupting) {
            // Nothing installed to interrupt: the capture is already ending for the earlier one.
        } else if (speechManager_->isCapturing()) {
            AFLog(4, AFLogContext::Daemon, "Interrupting current recording speech delegate");
            speechManager_->cancelSpeechCaptureSuppressingAlert(suppressAlert);
            auto old = std::exchange(speechDelegate_, nullptr);
            old->vldSpeechRecordingDidFail(interruptedError(), speechManager_->sessionUUID());
            _requestDidEnd();
        } else {
            AFLog(4, AFLogContext::Daemon, "Interrupting current canceling or stopping speech delegate");
        }
        // The new delegate takes over once the capture has completed, after whatever waited before.
        std::weak_ptr<VLDCommandCenter> weak = self_;
        speechCompletion_ = [previous = std::move(speechCompletion_), weak, delegate = std::move(delegate),
                             completion = std::move(completion)] {
            if (previous) previous();
            if (auto self = weak.lock()) {
                self->_clearSpeechDelegateState();
                self->speechDelegate_ = delegate;
            }
            if (completion) completion();
        };
        return;
    }
    if (speechDelegate_ && std::dynamic_pointer_cast<VCOSStartSpeechDictation>(startSpeechCommand_))
        speechDelegate_->vldSpeechRecognitionDidFail(interruptedError(),
                                                     speechManager_ ? speechManager_->sessionUUID() : std::nullopt);
    if (cancelRequest) _cancelCurrentRequest();
    _clearSpeechDelegateState();
    speechDelegate_ = std::move(delegate);
    if (completion) completion();
}

void VLDCommandCenter::_speechCaptureCompleted() {
    _queue->assertCurrent();
    if (!currentClient_ && speechManager_) speechManager_->endSession();
    if (speechCompletion_) std::exchange(speechCompletion_, nullptr)();
    _acousticId_speechCaptureCompleted();
}

// ---- commands to the server ------------------------------------------------------------------------

void VLDCommandCenter::_sendCommandToServerOpportunisticallyCompletion(const AceObjectPtr& command, bool opportunistically,
                                                                      AceCompletion completion) {
    if (!command) return;
    if (!command->aceId()) command->setAceId(VLDCreateUUIDString());
    _addCompletion(std::move(completion), command->aceId());
    _sendCommandToServer(command, opportunistically);
}

void VLDCommandCenter::_sendCommandToServer(const AceObjectPtr& command, bool opportunistically) {
    if (!command) return;
    _retryManager()->appendCommandToRequest(command);
    _session()->sendCommand(command, opportunistically);
}

void VLDCommandCenter::_sendRequestToServer(const AceObjectPtr& request) {
    if (!request) return;
    if (!request->aceId()) request->setAceId(VLDCreateUUIDString());
    _addOutstandingRequestId(*request->aceId());
    _session()->sendCommand(request, false);
}

// ---- cancellation and idle shutdown ------------------------------------------------------------------

void VLDCommandCenter::_cancelCurrentRequest() {
    _queue->assertCurrent();
    if (!currentRequest_) return;
    AFLog(6, AFLogContext::Daemon, "Canceling current request");
    if (requestEffectiveStartTime_ != 0) {
        const auto elapsed = static_cast<int64_t>(kestros::time::uptimeSeconds() - requestEffectiveStartTime_);
        AFLog(6, AFLogContext::Daemon, "Logging Cancel for {} seconds", elapsed);
        kestros::af::AFAggregator::logRequestCancelAfterSeconds(elapsed);
        requestEffectiveStartTime_ = 0;
    }
    _setCallIsLikely(false);
    const auto requestId = currentRequest_->aceId();
    auto cancel = VCOCancelRequest::create();
    cancel->setRefId(requestId);
    // Outstanding like any request, so that the server's answer to it is taken.
    _sendRequestToServer(cancel);
    _resultObjectCache()->clearResultObjectsForRequestId(requestId);
    _requestDidEnd();
    _removeOutstandingRequestId(requestId);
    if (std::dynamic_pointer_cast<VCOSStartPronunciationRequest>(currentRequest_))
        if (auto parent = std::dynamic_pointer_cast<AceObject>(currentRequest_->associatedObject("parentRequest")))
            _removeOutstandingRequestId(parent->aceId());
    _setCurrentRequest(nullptr);
}

void VLDCommandCenter::_cancelSession() {
    _queue->assertCurrent();
    if (session_) {
        auto session = std::exchange(session_, nullptr);
        session->setDelegate({});
        session->cancel();
    }
    _locationManager()->setNeedsToSendLocation(true);
}

bool VLDCommandCenter::_hasActiveClientOrSyncing() {
    return currentClient_ || requestDelegate_ || speechDelegate_ || speechFileDelegate_ || _sync_isSyncing() ||
           _isInCall() || isProcessingFlushedEvents_;
}

void VLDCommandCenter::_shutdownSessionWhenIdle() {
    _queue->assertCurrent();
    auto step = std::make_shared<ShutdownStep>();
    shutdownSteps_.insert(step);
    runShutdownStep(step, idleShutdownDelay());
}

void VLDCommandCenter::runShutdownStep(const std::shared_ptr<ShutdownStep>& step, double delaySeconds) {
    if (_hasActiveClientOrSyncing()) {
        AFLog(6, AFLogContext::Daemon, "Still active. Ignoring session shutdown request");
        shutdownSteps_.erase(step);
        return;
    }
    if (delaySeconds > 0) {
        AFLog(6, AFLogContext::Daemon, "Delaying shutdown block");
        std::weak_ptr<VLDCommandCenter> weak = self_;
        std::weak_ptr<ShutdownStep> weakStep = step;
        _queue->after(seconds(delaySeconds), [weak, weakStep] {
            auto self = weak.lock();
            auto step = weakStep.lock();
            if (self && step) self->runShutdownStep(step, 0);
        });
        _queue->after(seconds(delaySeconds / 2), [weak] {
            if (auto self = weak.lock()) self->_processNextOfflineMetricsWhenIdle();
        });
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Shutting down session now");
    // Cancelled, not dropped: the next request reuses the object.
    if (session_) session_->cancel();
    shutdownSteps_.erase(step);
}

// ---- calls and stored metrics ------------------------------------------------------------------------

void VLDCommandCenter::_setCallIsLikely(bool likely) {
    callIsLikely_ = likely;
    // The connection must not compete with the call the request is about to place.
    if (likely) _session()->setDormant(true);
}

bool VLDCommandCenter::_canProcessOfflineMetrics() {
    const bool hasClient = currentClient_ || requestDelegate_ || speechDelegate_ || speechFileDelegate_;
    AFLog(6, AFLogContext::Daemon, "{} (callIsLikely = {}, isInCall = {}, hasCurrentRequest = {}, hasActiveClient = {})",
          __func__, callIsLikely_ ? 1 : 0, _isInCall() ? 1 : 0, currentRequest_ ? 1 : 0, hasClient ? 1 : 0);
    if (callIsLikely_ || _isInCall()) return false;
    return !currentRequest_ && !hasClient;
}

void VLDCommandCenter::_processNextOfflineMetricsWhenIdle() {
    _queue->assertCurrent();
    if (!_canProcessOfflineMetrics()) {
        AFLog(6, AFLogContext::Daemon, "Attempted to process offline metrics when busy.");
        return;
    }
    if (isProcessingOfflineMetrics_) {
        AFLog(6, AFLogContext::Daemon, "Attempted to process offline metrics when another offline metrics is being processed.");
        return;
    }
    isProcessingOfflineMetrics_ = true;
    AFLog(6, AFLogContext::Daemon, "Fetching next offline metrics...");
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    _offlineVCOMetricsManager()->fetchFirstOfflineMetricsPlistUsingBlock(
        [weak, queue](std::optional<kestros::plist::Value> stored, std::optional<std::string> token) {
            if (!stored || !token) {
                AFLog(6, AFLogContext::Daemon, "No offline metrics fetched.");
                queue->async([weak] {
                    if (auto self = weak.lock()) self->isProcessingOfflineMetrics_ = false;
                });
                return;
            }
            queue->async([weak, stored = std::move(*stored), token = std::move(*token)] {
                if (auto self = weak.lock()) self->_sendOfflineMetrics(stored, token);
            });
        });
}

void VLDCommandCenter::_sendOfflineMetrics(const kestros::plist::Value& stored, const std::string& token) {
    _queue->assertCurrent();
    auto made = VCOMetrics::initWithDictionary(stored);
    if (!made) {
        // A stored entry that is no metrics command would block every later one: it goes.
        AFLog(3, AFLogContext::Daemon, "Dropping stored metrics that do not read: {}", made.error().description());
        _offlineVCOMetricsManager()->deleteOfflineMetricsPlistWithToken(token);
        isProcessingOfflineMetrics_ = false;
        return;
    }
    auto metrics = *made;
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    metrics->afAddSendCompletion([weak, queue, token](int64_t result, const std::optional<kestros::Error>& error) {
        queue->async([weak, token, result, error] {
            auto self = weak.lock();
            if (!self) return;
            if (result != kVCOSendCompletionSent) {
                AFLog(6, AFLogContext::Daemon, "Failed to send offline metrics (result = {}, error = {}).", result,
                      error ? error->description() : "(null)");
                self->isProcessingOfflineMetrics_ = false;
                return;
            }
            AFLog(6, AFLogContext::Daemon, "Sent offline metrics, now deleting it and sending the next one.");
            self->_offlineVCOMetricsManager()->deleteOfflineMetricsPlistWithToken(token);
            self->isProcessingOfflineMetrics_ = false;
            self->_processNextOfflineMetricsWhenIdle();
        });
    });
    if (_canProcessOfflineMetrics()) {
        AFLog(6, AFLogContext::Daemon, "Sending offline metrics...");
        _sendCommandToServer(metrics, true);
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Attempted to send offline metrics when busy.");
    metrics->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
}

void VLDCommandCenter::_reallyCommitOrSaveMetrics(const std::shared_ptr<VCOMetrics>& metrics) {
    _queue->assertCurrent();
    if (!metrics) return;
    const kestros::plist::Value stored = metrics->dictionary();
    if (callIsLikely_ || _isInCall()) {
        // The connection must not compete with the call: the metrics wait on disk.
        _offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored);
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    metrics->afAddSendCompletion([weak, queue, stored](int64_t result, const std::optional<kestros::Error>& error) {
        queue->async([weak, stored, result, error] {
            auto self = weak.lock();
            if (!self) return;
            if (result != kVCOSendCompletionSent) {
                AFLog(6, AFLogContext::Daemon, "Failed to send live metrics (result = {}, error = {}).", result,
                      error ? error->description() : "(null)");
                self->_offlineVCOMetricsManager()->saveOfflineMetricsPlist(stored);
                return;
            }
            AFLog(6, AFLogContext::Daemon, "Sent live metrics.");
        });
    });
    AFLog(6, AFLogContext::Daemon, "Sending live metrics...");
    _sendCommandToServer(metrics, true);
}

void VLDCommandCenter::analyticsServiceHandleFlushedEvents(VLDAnalyticsService&,
                                                           const std::vector<kestros::af::AFAnalyticsEvent>& events) {
    AFLog(6, AFLogContext::Analytics, "{}", __func__);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, events] {
        auto self = weak.lock();
        if (!self) return;
        // While set the session counts as needed: the metrics of the events are on their way.
        self->isProcessingFlushedEvents_ = true;
        // Grouping touches no state of ours, so it stays off the command centre's queue.
        auto queue = self->_queue;
        Queue::global(Priority::Utility)->async([weak, queue, events] {
            const auto groups = VLDAnalyticsEventGroupsCreate(events);
            AFLog(6, AFLogContext::Analytics, "{} event groups created from {} events", groups.size(), events.size());
            std::vector<std::shared_ptr<VCOMetrics>> made;
            for (const auto& group : groups) {
                AFLog(6, AFLogContext::Analytics, "{}", group->description());
                if (auto metrics = VLDAnalyticsMetricsCreateWithEventGroup(*group)) made.push_back(std::move(metrics));
            }
            queue->async([weak, made = std::move(made)] {
                auto self = weak.lock();
                if (!self) return;
                for (const auto& metrics : made) self->_reallyCommitOrSaveMetrics(metrics);
            });
        });
        self->_queue->after(std::chrono::seconds(8), [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->isProcessingFlushedEvents_ = false;
            self->_shutdownSessionWhenIdle();
        });
    });
}

// ---- request metrics ----------------------------------------------------------------------------------

void VLDCommandCenter::_recordRequestMetric(const std::string& name, double timestamp) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} (requestMetric = {}, timestamp = {:f})", "VLDCommandCenter", __func__, name,
          timestamp);
    _requestStatistics()->recordRequestMetric(name, timestamp);
}

void VLDCommandCenter::_recordRequestStatisticsMetrics() {
    _queue->assertCurrent();
    const auto& statistics = _requestStatistics();
    // The copy is the only link between this request and its record: the statistics are reset
    // before the connection metrics arrive.
    auto record = statistics->metrics();
    if (!record) {
        AFLog(3, AFLogContext::Daemon, "Trying to commit nil request statistics metrics!");
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    _session()->getConnectionMetrics([weak, queue, record](std::shared_ptr<VLDConnectionMetrics> metrics) {
        queue->async([weak, record, metrics] {
            auto self = weak.lock();
            if (!self) return;
            VLDRequestStatisticsSetConnectionMetrics(*record, metrics.get());
            self->_reallyCommitOrSaveMetrics(record);
        });
        auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
        analytics.logEventWithType(47, VLDConnectionMetricsCopyDictionary(metrics.get()));
        analytics.logEventWithType(48, VLDConnectionMetricsCopyDictionary(metrics ? metrics->remoteMetrics().get() : nullptr));
    });
    statistics->reset();
    statistics->setRecordingWillStartTime(std::nullopt);
}

namespace {

kestros::plist::Value errorContext(const kestros::Error& e) {
    kestros::plist::Dictionary d;
    d.set("domain", kestros::plist::Value(e.domain()));
    d.set("code", kestros::plist::Value::integer(e.code()));
    return std::move(d).freeze();
}

}  // namespace

void VLDCommandCenter::_recordFailureMetricsForError(const kestros::Error& error) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", "VLDCommandCenter", __func__);
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
    analytics.logEventWithType(102, errorContext(error));
    _requestStatistics()->setIsFailure(true);
    _requestStatistics()->setFailureError(error);
    _recordRequestStatisticsMetrics();
    analytics.logEventWithType(2);
}

void VLDCommandCenter::_recordCancellationMetrics() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", "VLDCommandCenter", __func__);
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
    analytics.logEventWithType(103);
    _requestStatistics()->setIsCancelled(true);
    _recordRequestStatisticsMetrics();
    analytics.logEventWithType(2);
}

void VLDCommandCenter::_recordUIMetrics(const std::shared_ptr<VCOMetrics>& aceMetrics) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {}", "VLDCommandCenter", __func__,
          aceMetrics ? aceMetrics->category().value_or("") : std::string("(null)"));
    if (!aceMetrics) {
        AFLog(3, AFLogContext::Daemon, "Trying to commit nil interaction metrics!");
        return;
    }
    _reallyCommitOrSaveMetrics(aceMetrics);
}

void VLDCommandCenter::_recordRequestIndifferentMetrics() {
    _queue->assertCurrent();
    if (!kestros::af::AFIsPelto()) return;
    if (auto record = VLDRequestStatistics::requestIndifferentMetrics()) _reallyCommitOrSaveMetrics(record);
}

void VLDCommandCenter::_recordDefrostQPCMessageToProcessLaunchDuration(double seconds) {
    _queue->assertCurrent();
    _requestStatistics()->recordDefrostQPCMessageToProcessLaunchDuration(seconds);
}

void VLDCommandCenter::recordVCOMetrics(std::shared_ptr<VCOMetrics> metrics) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, metrics = std::move(metrics)] {
        if (auto self = weak.lock()) self->_reallyCommitOrSaveMetrics(metrics);
    });
}

void VLDCommandCenter::recordRequestMetric(const std::string& name, double timestamp) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, name, timestamp] {
        if (auto self = weak.lock()) self->_recordRequestMetric(name, timestamp);
    });
}

void VLDCommandCenter::recordUIMetrics(std::shared_ptr<VCOMetrics> aceMetrics) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, aceMetrics = std::move(aceMetrics)] {
        if (auto self = weak.lock()) self->_recordUIMetrics(aceMetrics);
    });
}

void VLDCommandCenter::recordDefrostQPCMessageToProcessLaunchDuration(double seconds) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, seconds] {
        if (auto self = weak.lock()) self->_recordDefrostQPCMessageToProcessLaunchDuration(seconds);
    });
}

void VLDCommandCenter::_sendEngagementFeedback(int64_t type, const std::string& voiceQueryIdentifier) {
    _queue->assertCurrent();
    auto command = VCOMetrics::metrics();
    command->setCategory("FindrelEngagementFeedback");
    command->setOriginalCommandId(voiceQueryIdentifier);
    const char* description = "unknown";
    switch (type) {
        case 0: description = "Selected"; break;
        case 1: description = "Cleared"; break;
        case 2: description = "Closed"; break;
        case 3: description = "LostFocus"; break;
        default: break;
    }
    kestros::plist::Dictionary info;
    info.set("type", kestros::plist::Value::integer(type));
    info.set("description", kestros::plist::Value(description));
    kestros::plist::Dictionary eventInformation;
    eventInformation.set("engagementInfo", std::move(info).freeze());
    auto value = std::move(eventInformation).freeze();
    AFLog(6, AFLogContext::Daemon, "{} {} {}", __func__, value.description(), voiceQueryIdentifier);
    command->setEventInformation(value);
    _reallyCommitOrSaveMetrics(command);
}

// ---- client operations -------------------------------------------------------------------------------
// The least each call needs: the delegates it installs or matches, the state it records and the
// request it sends. Speech capture itself starts through the speech manager once it serves it.

void VLDCommandCenter::startRequest(kestros::af::AFRequestInfo info, DelegatePtr delegate) {
    _queue->async([this, info = std::move(info), delegate = std::move(delegate)]() mutable {
        AFLog(6, AFLogContext::Daemon, "Starting request {}", kestros::af::AFRequestInfoDescription(info));
        _replaceRequestDelegate(delegate);
        auto command = vldRequestCommandWithRequestHelper(info, _remoteRequestHelper().get());
        if (!command) return;
        auto request = std::dynamic_pointer_cast<VCOBaseCommand>(command);
        if (!request) return;
        _setCurrentRequest(request);
        _sendRequestToServer(request);
    });
}

void VLDCommandCenter::startSpeechRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options) {
    _queue->async([this, delegate = std::move(delegate), options = std::move(options)] {
        _replaceRequestDelegate(delegate);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [this, options] {
            _setCurrentSpeechRequestOptions(options);
        });
    });
}

void VLDCommandCenter::startRecordingForPendingSpeechRequestForDelegate(DelegatePtr delegate,
                                                                        kestros::af::AFSpeechRequestOptions options,
                                                                        std::function<void(Block)> completion) {
    _queue->async([this, delegate = std::move(delegate), options = std::move(options), completion = std::move(completion)] {
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [this, options, completion] {
            _setCurrentSpeechRequestOptions(options);
            std::weak_ptr<VLDCommandCenter> weak = self_;
            if (completion) completion([weak] {
                if (auto self = weak.lock())
                    self->_queue->async([] { AFLog(6, AFLogContext::Daemon, "Pending speech request continued"); });
            });
        });
    });
}

void VLDCommandCenter::startSpeechRequestWithURL(std::string url, bool isNarrowBand, DelegatePtr delegate) {
    _queue->async([this, url = std::move(url), isNarrowBand, delegate = std::move(delegate)] {
        AFLog(6, AFLogContext::Daemon, "Speech request from a file (narrow band {})", isNarrowBand ? "YES" : "NO");
        _replaceRequestDelegate(delegate);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, nullptr);
        _setSpeechFileDelegate(delegate);
    });
}

void VLDCommandCenter::updateSpeechOptions(kestros::af::AFSpeechRequestOptions options, const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->async([this, options = std::move(options), delegate] {
        if (speechDelegate_.get() == delegate) _setCurrentSpeechRequestOptions(options);
    });
}

void VLDCommandCenter::cancelRequestForDelegate(const VLDCommandCenterRequestDelegate* delegate) {
    _queue->async([this, delegate] {
        if (!requestDelegate_ || requestDelegate_.get() != delegate) return;
        _cancelCurrentRequest();
        _clearRequestDelegateState();
        requestDelegate_.reset();
    });
}

void VLDCommandCenter::rollbackRequestForDelegate(const VLDCommandCenterRequestDelegate* delegate) {
    _queue->async([this, delegate] {
        if (!requestDelegate_ || requestDelegate_.get() != delegate) return;
        AFLog(6, AFLogContext::Daemon, "Rolling back the current request");
        _cancelCurrentRequest();
    });
}

void VLDCommandCenter::cancelSpeechForDelegate(const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->async([this, delegate] {
        if (!speechDelegate_ || speechDelegate_.get() != delegate) return;
        if (speechManager_ && speechManager_->isCapturing()) speechManager_->cancelSpeechCaptureSuppressingAlert(false);
    });
}

void VLDCommandCenter::stopSpeechWithOptions(kestros::af::AFSpeechRequestOptions options,
                                             const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->async([this, options = std::move(options), delegate] {
        if (!speechDelegate_ || speechDelegate_.get() != delegate) return;
        _setCurrentSpeechRequestOptions(options);
    });
}

void VLDCommandCenter::endSessionForDelegate(const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->async([this, delegate] {
        if (speechDelegate_ && speechDelegate_.get() == delegate) _clearSpeechDelegateState();
        if (speechManager_) speechManager_->endSession();
    });
}

void VLDCommandCenter::handleGenericAceCommand(AceObjectPtr command, DelegatePtr delegate, bool interruptOutstandingRequest,
                                               GenericReply reply) {
    _queue->async([this, command = std::move(command), delegate = std::move(delegate), interruptOutstandingRequest,
                   reply = std::move(reply)] {
        if (interruptOutstandingRequest) _replaceRequestDelegate(delegate);
        // The command goes to the service of its class, else back to the caller unanswered.
        auto service = _serviceManager()->serviceForDomain(command->groupIdentifier(), command->encodedClassName());
        if (!service) {
            if (reply) reply(nullptr, std::nullopt);
            return;
        }
        service->handleCommand(command, command->groupIdentifier(), [reply](AceObjectPtr r, std::optional<kestros::Error> e) {
            if (reply) reply(std::move(r), std::move(e));
        });
    });
}

void VLDCommandCenter::forceAudioSessionActive() {
    _queue->async([this] { ++clientOperationState_.audioSessionForcedActive; });
}

void VLDCommandCenter::forceAudioSessionInactive() {
    _queue->async([this] { --clientOperationState_.audioSessionForcedActive; });
}

void VLDCommandCenter::setLockState(bool isLocked, bool showingLockScreen) {
    _queue->async([this, isLocked, showingLockScreen] {
        clientOperationState_.isLocked = isLocked;
        clientOperationState_.showingLockScreen = showingLockScreen;
    });
}

void VLDCommandCenter::setIsIronel(bool isIronel) {
    _queue->async([this, isIronel] { clientOperationState_.isIronel = isIronel; });
}

void VLDCommandCenter::setSpokelIsActive(bool active) {
    _queue->async([this, active] { clientOperationState_.spokelIsActive = active; });
}

void VLDCommandCenter::clearContext() {
    _queue->async([this] { _context_reset(); });
}

void VLDCommandCenter::rollbackClearContext() {
    _queue->async([] { AFLog(6, AFLogContext::Daemon, "Rolling back the cleared context"); });
}

void VLDCommandCenter::setAlertContextDirty() {
    _queue->async([] { AFLog(7, AFLogContext::Daemon, "Alert context is dirty"); });
}

void VLDCommandCenter::prepareForPhoneCall() {
    _queue->async([this] { _setCallIsLikely(true); });
}

void VLDCommandCenter::telephonyRequestCompleted() {
    _queue->async([this] { _setCallIsLikely(false); });
}

void VLDCommandCenter::recordCancellationMetrics() {
    _queue->async([this] { _recordCancellationMetrics(); });
}

void VLDCommandCenter::recordFailureMetricsForError(kestros::Error error) {
    _queue->async([this, error = std::move(error)] { _recordFailureMetricsForError(error); });
}

void VLDCommandCenter::sendEngagementFeedback(int64_t type, std::string voiceQueryIdentifier) {
    _queue->async([this, type, id = std::move(voiceQueryIdentifier)] { _sendEngagementFeedback(type, id); });
}

void VLDCommandCenter::fetchContext(std::function<void(kestros::plist::Value)> completion) {
    _queue->async([completion = std::move(completion)] {
        if (completion) completion(kestros::plist::Value::array(std::vector<kestros::plist::Value>{}));
    });
}

void VLDCommandCenter::requestBarrier(Block barrier) {
    _queue->async([this, barrier = std::move(barrier)]() mutable {
        // With no request running nothing is to be waited for.
        if (!currentRequest_) {
            if (barrier) barrier();
            return;
        }
        _requestBarrier(std::move(barrier));
    });
}

void VLDCommandCenter::_broadcastCommand(AceObjectPtr command) {
    _queue->async([this, command = std::move(command)] {
        ++clientOperationState_.broadcastCount;
        for (const auto& client : clients_) client->vldRequestDidReceiveCommand(command, nullptr);
    });
}

kestros::plist::Value VLDCommandCenter::_listInstalledServicesWithCompletion() {
    std::vector<kestros::plist::Value> out;
    _queue->sync([&] {
        for (const auto& service : _serviceManager()->allServices())
            out.emplace_back(kestros::plist::Value(service->identifier()));
    });
    return kestros::plist::Value::array(std::move(out));
}

std::shared_ptr<VLDService> VLDCommandCenter::serviceForIdentifier(const std::string& identifier) {
    std::shared_ptr<VLDService> out;
    _queue->sync([&] { out = _serviceManager()->serviceForIdentifier(identifier); });
    return out;
}

std::shared_ptr<VLDService> VLDCommandCenter::serviceForDomain(const std::string& domain, const std::string& command) {
    std::shared_ptr<VLDService> out;
    _queue->sync([&] { out = _serviceManager()->serviceForDomain(domain, command); });
    return out;
}

void VLDCommandCenter::startDictationWithLanguageCode(std::string languageCode, kestros::af::AFDictationOptions,
                                                      kestros::af::AFSpeechRequestOptions speechOptions, std::string sessionUUID,
                                                      SpeechDelegatePtr delegate) {
    _queue->async([this, languageCode = std::move(languageCode), speechOptions = std::move(speechOptions),
                   sessionUUID = std::move(sessionUUID), delegate = std::move(delegate)] {
        AFLog(6, AFLogContext::Daemon, "Starting dictation in {} for session {}", languageCode, sessionUUID);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [this, speechOptions] {
            _setCurrentSpeechRequestOptions(speechOptions);
        });
    });
}

void VLDCommandCenter::startRecordedDictationWithLanguage(std::string language, kestros::af::AFDictationOptions,
                                                          std::string sessionUUID, SpeechDelegatePtr delegate) {
    _queue->async([this, language = std::move(language), sessionUUID = std::move(sessionUUID), delegate = std::move(delegate)] {
        AFLog(6, AFLogContext::Daemon, "Starting recorded dictation in {} for session {}", language, sessionUUID);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, nullptr);
    });
}

void VLDCommandCenter::addRecordedSpeechSampleData(kestros::plist::Bytes data, const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->async([this, size = data.size(), delegate] {
        if (speechDelegate_.get() != delegate) return;
        AFLog(7, AFLogContext::Daemon, "Recorded speech sample of {} bytes", size);
    });
}

void VLDCommandCenter::startDictationWithURL(std::string url, bool isNarrowBand, std::string language,
                                             kestros::af::AFDictationOptions, std::string sessionUUID, SpeechDelegatePtr delegate) {
    _queue->async([this, isNarrowBand, language = std::move(language), sessionUUID = std::move(sessionUUID),
                   delegate = std::move(delegate)] {
        AFLog(6, AFLogContext::Daemon, "Starting file dictation in {} (narrow band {}) for session {}", language,
              isNarrowBand ? "YES" : "NO", sessionUUID);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, nullptr);
    });
}

void VLDCommandCenter::sendSpeechCorrectionInfo(kestros::af::AFSpeechCorrectionInfo info,
                                                std::optional<kestros::plist::Value> context) {
    _queue->async([this, info = std::move(info), context = std::move(context)] {
        auto command = VCOSSpeechCorrectionStatistics::create();
        vldSetAFSpeechCorrectionInfo(*command, &info);
        vldSetAFCorrectionContext(*command, context);
        _sendCommandToServer(command);
    });
}

void VLDCommandCenter::getOfflineDictationStatusWithCompletion(
    std::function<void(std::optional<OfflineDictationStatus>, std::optional<kestros::Error>)> completion) {
    _queue->async([this, completion = std::move(completion)] {
        if (!completion) return;
        auto status = offlineDictationStatusProvider_ ? offlineDictationStatusProvider_() : std::nullopt;
        if (!status) {
            completion(std::nullopt, kestros::Error(kestros::af::kAFAssistantErrorDomain, 1, "No on-device dictation status"));
            return;
        }
        completion(std::move(status), std::nullopt);
    });
}

VLDCommandCenter::ClientOperationState VLDCommandCenter::clientOperationState() const {
    ClientOperationState out;
    _queue->sync([&] { out = clientOperationState_; });
    return out;
}

void VLDCommandCenter::startSpeechPronunciationRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                                   std::shared_ptr<VCOSPronunciationContext> context) {
    _queue->async([this, delegate = std::move(delegate), options = std::move(options), context = std::move(context)] {
        _replaceRequestDelegate(delegate);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [this, options, context] {
            _setCurrentSpeechRequestOptions(options);
            _setStartingPronunciationRequest(true);
            _setPronunciationContext(context);
        });
    });
}

void VLDCommandCenter::startAcousticIDRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                          std::optional<kestros::plist::Value>) {
    _queue->async([this, delegate = std::move(delegate), options = std::move(options)] {
        _replaceRequestDelegate(delegate);
        _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [this, options] {
            _setCurrentSpeechRequestOptions(options);
        });
    });
}

void VLDCommandCenter::willSetApplicationContextWithRefId(std::string refId) {
    _queue->async([this, refId = std::move(refId)] { clientOperationState_.applicationContextRefId = refId; });
}

void VLDCommandCenter::setApplicationContext(kestros::plist::Value context) {
    _queue->async([size = context.size()] { AFLog(7, AFLogContext::Daemon, "Application context with {} entries", size); });
}

void VLDCommandCenter::setApplicationContextForApplicationInfos(kestros::plist::Value applicationInfos, std::string refId) {
    _queue->async([this, size = applicationInfos.size(), refId = std::move(refId)] {
        AFLog(7, AFLogContext::Daemon, "Application context of {} applications", size);
        clientOperationState_.applicationContextRefId = refId;
    });
}

void VLDCommandCenter::setOverriddenApplicationContext(std::string overriddenContext, kestros::plist::Value) {
    _queue->async([overriddenContext = std::move(overriddenContext)] {
        AFLog(7, AFLogContext::Daemon, "Overridden application context {}", overriddenContext);
    });
}

void VLDCommandCenter::getDeferredObjectsWithIdentifiers(
    std::vector<std::string> identifiers,
    std::function<void(std::vector<AceObjectPtr>, std::optional<kestros::Error>)> completion) {
    _queue->async([identifiers = std::move(identifiers), completion = std::move(completion)] {
        if (!completion) return;
        // No deferred object is kept yet: any asked for is missing.
        if (identifiers.empty()) {
            completion({}, std::nullopt);
            return;
        }
        completion({}, kestros::Error(kestros::af::kAFAssistantErrorDomain, 900, "Deferred objects incomplete"));
    });
}
