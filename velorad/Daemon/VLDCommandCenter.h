#pragma once

// The one dispatcher of the daemon. Every assistant request runs through it: it owns the server
// session and the speech manager, keeps the state of the request in progress and of the objects
// that wait on it, and creates its other collaborators on first use. Every field is touched on
// its serial queue "VLDCommandCenterQueue" only; the public entry points hop onto it, and the
// operations whose names start with an underscore run on it (the accessors and the operations
// that reach the session check).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/af/AFDictationOptions.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/af/AFVoiceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/af/AFContextRecords.h"
#include "velorad/Daemon/VLDAnalyticsService.h"
#include "velorad/Daemon/VLDContextManagerDelegate.h"
#include "velorad/Daemon/VLDCallObserver.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Daemon/VLDUIService.h"
#include "velorad/Domains/VLDVeloraTaskService.h"
#include "velorad/Peer/VLDSharedDataConnectionDelegate.h"
#include "velorad/Session/VLDSessionDelegate.h"
#include "velorad/Speech/VLDAcousticIDController.h"
#include "velorad/Speech/VLDSpeechManagerDelegate.h"
#include "velorad/Domains/VLDSyncManager.h"

class VLDAccount;
class VLDClientConnection;
class VLDContextManager;
class VLDContextPlatform;
class VLDCommandCenterClient;
class VLDCommandCenterRequestDelegate;
class VLDCommandCenterSpeechDelegate;
class VLDCommandCenterSyncDelegate;
class VLDDiagnosticsManager;
class VLDDomainObjectCache;
class VLDMotionManager;
class VLDOfflineVCOMetricsManager;
class VLDRemoteRequestHelper;
class VLDRequestStatistics;
class VLDResultObjectCache;
class VLDRetryManager;
class VLDService;
class VLDServiceManager;
class VLDSharedDataConnection;
class VLDSession;
class VLDSpeechManager;
class VLDSyncVerificationHelper;
class VLDRecordingInfo;

// Posted in process by the sync side when a sync, or a verification, has finished; the user info
// carries what it reports under VLDSyncNotificationObjectKey (the synced keys; the checksums).
inline constexpr const char* VLDSyncFinishedNotification = "VLDSyncFinishedNotification";
inline constexpr const char* VLDSyncVerificationFinishedNotification = "VLDSyncVerificationFinishedNotification";
inline constexpr const char* VLDSyncNotificationObjectKey = "object";
// Announces a voice that replaces the built-in one.
inline constexpr const char* kVLDNewVoiceNotification = "com.quillon.velora.new_voice";

// The process-wide speech manager, made on the first call; preheat asks it to preheat as well.
std::shared_ptr<VLDSpeechManager> VLDSharedSpeechManager(bool preheat);

class VLDCommandCenter : public VLDSessionDelegate,
                         public VLDSpeechManagerDelegate,
                         public VLDLocationManagerDelegate,
                         public VLDUIServiceDelegate,
                         public VLDAnalyticsServiceEventsHandler,
                         public VLDSharedDataConnectionDelegate,
                         public VLDAcousticIDControllerHost,
                         public VLDContextManagerDelegate,
                         public VLDSyncManagerDelegate,
                         public VLDCallObserverDelegate,
                         public kestros::af::AFVeloraTaskmasterDelegate,
                         public VLDVeloraAppLaunchRequestHandlerDelegate {
public:
    using Block = std::function<void()>;
    using AceCompletion = std::function<void(const kestros::vco::AceObjectPtr& reply)>;
    using RequestPtr = std::shared_ptr<kestros::vco::VCOBaseCommand>;

    static VLDCommandCenter& sharedCommandCenter();
    static kestros::dispatch::QueuePtr sharedQueue();
    ~VLDCommandCenter() override;

    const kestros::dispatch::QueuePtr& queue() const { return _queue; }

    // ---- what the daemon object and its listeners call ------------------------------------------
    void preheatWithStyle(int64_t style);
    void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion);
    void releaseLocationInUseAssertionForReason(const std::string& reason);
    void clientConnected(const std::shared_ptr<VLDClientConnection>& client);
    void clientDisconnected(const std::shared_ptr<VLDClientConnection>& client);
    // Any object registered as a delegate (client, dictation, speech) stops being one.
    void removeDelegate(const void* delegate);
    // Waits at most 1 s for the queue.
    void prepareForShutdown();
    // The call observer: any thread.
    void vldCallStateChangedCallInProcess(bool callInProcess) override;
    // From the settings service, any thread.
    void setSyncVerificationNeededAndFullReportNeededShouldPostNotification(bool fullReportNeeded, bool shouldPostNotification);

    // What it holds, read on its queue (waits for it).
    size_t connectedClientCount() const;
    std::optional<int64_t> lastPreheatStyle() const;
    size_t locationInUseAssertionCount() const;

    // ---- collaborators: created on the first call, on the queue ------------------------------------
    const std::shared_ptr<VLDSession>& _session();
    const std::shared_ptr<VLDSpeechManager>& _speechManager();
    const std::shared_ptr<VLDAccount>& _account();
    const std::shared_ptr<VLDServiceManager>& _serviceManager();
    const std::shared_ptr<VLDLocationManager>& _locationManager();
    const std::shared_ptr<VLDRetryManager>& _retryManager();
    const std::shared_ptr<VLDResultObjectCache>& _resultObjectCache();
    const std::shared_ptr<VLDDomainObjectCache>& _domainObjectCache();
    const std::shared_ptr<VLDRequestStatistics>& _requestStatistics();
    const std::shared_ptr<VLDRemoteRequestHelper>& _remoteRequestHelper();
    const std::shared_ptr<VLDOfflineVCOMetricsManager>& _offlineVCOMetricsManager();
    const std::shared_ptr<VLDMotionManager>& _motionManager();
    const std::shared_ptr<VLDDiagnosticsManager>& _diagnosticsManager();
    // Whether a collaborator exists yet, without making it.
    bool _hasSession() const { return static_cast<bool>(session_); }
    bool _hasSpeechManager() const { return static_cast<bool>(speechManager_); }
    bool _hasLocationManager() const { return static_cast<bool>(locationManager_); }
    // The registration for device-management profile changes (-1 when none).
    int _profileToken() const { return profileToken_; }
    bool _hasRequestStatistics() const { return static_cast<bool>(requestStatistics_); }
    const std::optional<kestros::dispatch::Group>& _speechRequestGroup() const { return speechRequestGroup_; }
    void _setSpeechRecognitionGroup(std::optional<kestros::dispatch::Group> g) { speechRecognitionGroup_ = std::move(g); }
    const std::optional<kestros::dispatch::Group>& _speechRecognitionGroup() const { return speechRecognitionGroup_; }

    // The old service stops being told about commands before the new one starts.
    void _setUIService(std::shared_ptr<VLDUIService> service);
    const std::shared_ptr<VLDUIService>& _uiService() const { return uiService_; }
    void _clearAccount();
    void _startUpdatingMotionActivity();
    void _stopUpdatingMotionActivity();
    void _resetServices();
    std::string _languageModelForSpeechRequest(const std::shared_ptr<kestros::vco::VCOSStartSpeech>& request);

    // ---- request state -------------------------------------------------------------------------
    void _addOutstandingRequestId(const std::string& identifier);
    void _removeOutstandingRequestId(const std::optional<std::string>& identifier);
    bool _hasOutstandingRequestId(const std::optional<std::string>& identifier) const;

    void _addCompletion(AceCompletion completion, const std::optional<std::string>& commandId);
    bool _hasCompletionForCommandId(const std::string& commandId) const;
    void _invokeCompletionForCommand(const kestros::vco::AceObjectPtr& command);
    // Every waiter gets nil: the replies will not come.
    void _invokeAllCompletions();

    void _setCurrentRequest(RequestPtr request);
    const RequestPtr& _currentRequest() const { return currentRequest_; }
    // The aceId of the current request, from any thread: services working on their own queues
    // name the request they serve with it.
    std::optional<std::string> currentRequestAceId() const;
    void _setLastRequest(RequestPtr request) { lastRequest_ = std::move(request); }
    const RequestPtr& _lastRequest() const { return lastRequest_; }
    void _setRequestEndCompletion(Block completion) { requestEndCompletion_ = std::move(completion); }
    void _setDeferredRequestEndIdentifier(std::optional<std::string> id) { deferredRequestEndIdentifier_ = std::move(id); }
    const std::optional<std::string>& _deferredRequestEndIdentifier() const { return deferredRequestEndIdentifier_; }
    void _setRestrictionsWereSetForRequest(bool v) { restrictionsWereSetForRequest_ = v; }
    bool _restrictionsWereSetForRequest() const { return restrictionsWereSetForRequest_; }
    void _setRequestEffectiveStartTime(double uptime) { requestEffectiveStartTime_ = uptime; }
    double _requestEffectiveStartTime() const { return requestEffectiveStartTime_; }
    void _requestWillStart();
    void _requestDidEnd();
    // Runs once the current request is next cleared; barriers run in the order registered.
    void _requestBarrier(Block barrier);

    // ---- delegates -----------------------------------------------------------------------------
    void _setCurrentClient(std::shared_ptr<VLDCommandCenterClient> client) { currentClient_ = std::move(client); }
    const std::shared_ptr<VLDCommandCenterClient>& _currentClient() const { return currentClient_; }
    void _replaceRequestDelegate(std::shared_ptr<VLDCommandCenterRequestDelegate> delegate);
    const std::shared_ptr<VLDCommandCenterRequestDelegate>& _requestDelegate() const { return requestDelegate_; }
    void _replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(
        std::shared_ptr<VLDCommandCenterSpeechDelegate> delegate, bool cancelRequest, bool suppressAlert, Block completion);
    void _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(std::shared_ptr<VLDCommandCenterSpeechDelegate> delegate,
                                                                    bool suppressAlert, Block completion);
    const std::shared_ptr<VLDCommandCenterSpeechDelegate>& _speechDelegate() const { return speechDelegate_; }
    void _setSyncDelegate(std::weak_ptr<VLDCommandCenterSyncDelegate> d) { syncDelegate_ = std::move(d); }
    std::shared_ptr<VLDCommandCenterSyncDelegate> _syncDelegate() const { return syncDelegate_.lock(); }
    void _setSpeechFileDelegate(std::shared_ptr<VLDCommandCenterSpeechDelegate> d) { speechFileDelegate_ = std::move(d); }
    void _setStartSpeechCommand(std::shared_ptr<kestros::vco::VCOSStartSpeech> command) {
        startSpeechCommand_ = std::move(command);
    }
    const std::shared_ptr<kestros::vco::VCOSStartSpeech>& _startSpeechCommand() const { return startSpeechCommand_; }
    void _setCurrentSpeechRequestOptions(std::optional<kestros::af::AFSpeechRequestOptions> options) {
        currentSpeechRequestOptions_ = std::move(options);
    }
    const std::optional<kestros::af::AFSpeechRequestOptions>& _currentSpeechRequestOptions() const {
        return currentSpeechRequestOptions_;
    }
    void _setStartingPronunciationRequest(bool v) { startingPronunciationRequest_ = v; }
    bool _startingPronunciationRequest() const { return startingPronunciationRequest_; }
    void _setPronunciationContext(std::shared_ptr<kestros::vco::VCOSPronunciationContext> context) {
        pronunciationContext_ = std::move(context);
    }
    const std::shared_ptr<kestros::vco::VCOSPronunciationContext>& _pronunciationContext() const {
        return pronunciationContext_;
    }
    // What the speech delegate was told of the current speech request.
    void _setSpeechDelegateHasReceived(bool speechRecognized, bool partialResult) {
        speechDelegateHasReceivedSpeechRecognized_ = speechRecognized;
        speechDelegateHasReceivedPartialResult_ = partialResult;
    }
    bool _speechDelegateHasReceivedSpeechRecognized() const { return speechDelegateHasReceivedSpeechRecognized_; }
    bool _speechDelegateHasReceivedPartialResult() const { return speechDelegateHasReceivedPartialResult_; }
    void _clearRequestDelegateState();
    void _clearSpeechDelegateState();
    void _speechCaptureCompleted();

    // ---- commands to the server ------------------------------------------------------------------
    // Opportunistic commands wait for the next connection; the others wake the session and start one.
    // Straight to the session: never offered to the retry manager.
    void _sendSessionObject(const kestros::vco::AceObjectPtr& object, bool opportunistically);
    // Offered to the retry manager, then to the session. A completion runs with the server's reply
    // to the command, or with nil when the session fails.
    void _sendCommandToServerOpportunisticallyCompletion(const kestros::vco::AceObjectPtr& command, bool opportunistically,
                                                         AceCompletion completion);
    void _sendCommandToServer(const kestros::vco::AceObjectPtr& command, bool opportunistically = true);
    void _sendCommandToServerCompletion(const kestros::vco::AceObjectPtr& command, AceCompletion completion) {
        _sendCommandToServerOpportunisticallyCompletion(command, true, std::move(completion));
    }
    // Tracked as outstanding, so that the server's commands about it are taken; never opportunistic.
    void _sendRequestToServer(const kestros::vco::AceObjectPtr& request);
    void _sendRetryableRequestToServer(const kestros::vco::AceObjectPtr& request);
    void _retryNakedCommandsIfNeeded();
    void _handleNewStartLocalRequestSuppressCancelationAlertIfCapturingSpeech(
        const std::shared_ptr<kestros::vco::VCOStartLocalRequest>& request, bool suppressAlert);
    void _reallyHandleNewStartLocalRequest(const std::shared_ptr<kestros::vco::VCOStartLocalRequest>& request);
    void _sendCommandFailedForCommandError(const kestros::vco::AceObjectPtr& command, const kestros::Error& error);
    void _sendCommandFailedForCommandReason(const kestros::vco::AceObjectPtr& command, const std::string& reason);
    void _sendCancelSpeechForCommand(const kestros::vco::AceObjectPtr& command);
    bool _refIdIsSpeechStart(const std::optional<std::string>& refId) const;
    // An analytics event of the command's identifiers, at the current monotonic time.
    void _logAnalyticsEventForCommand(int64_t type, const kestros::vco::AceObject* command);
    void locationManagerWantsToSetRequestOrigin(VLDLocationManager& manager,
                                                const std::shared_ptr<kestros::vco::VCOSetRequestOrigin>& origin) override;

    // ---- cancellation and idle shutdown ------------------------------------------------------------
    void _cancelCurrentRequest();
    void _cancelSession();
    bool _hasActiveClientOrSyncing();
    void _shutdownSessionWhenIdle();
    size_t _pendingShutdownStepCount() const { return shutdownSteps_.size(); }

    // ---- calls and stored metrics ------------------------------------------------------------------
    bool _isInCall() const { return callInProcess_; }
    void _setCallIsLikely(bool likely);
    bool _callIsLikely() const { return callIsLikely_; }
    bool _canProcessOfflineMetrics();
    void _processNextOfflineMetricsWhenIdle();
    void _sendOfflineMetrics(const kestros::plist::Value& stored, const std::string& token);
    // Sends metrics now unless a call is on or likely, else stores them; stored too when sending fails.
    void _reallyCommitOrSaveMetrics(const std::shared_ptr<kestros::vco::VCOMetrics>& metrics);

    // ---- request metrics ----------------------------------------------------------------------------
    void _recordRequestMetric(const std::string& name, double timestamp);
    void _recordRequestStatisticsMetrics();
    void _recordFailureMetricsForError(const kestros::Error& error);
    void _recordCancellationMetrics();
    void _recordUIMetrics(const std::shared_ptr<kestros::vco::VCOMetrics>& aceMetrics);
    void _recordRequestIndifferentMetrics();
    void _recordDefrostQPCMessageToProcessLaunchDuration(double seconds);
    // Public: each hops onto the queue.
    void recordVCOMetrics(std::shared_ptr<kestros::vco::VCOMetrics> metrics);
    void recordRequestMetric(const std::string& name, double timestamp);
    void recordUIMetrics(std::shared_ptr<kestros::vco::VCOMetrics> aceMetrics);
    void recordDefrostQPCMessageToProcessLaunchDuration(double seconds);
    void _sendEngagementFeedback(int64_t type, const std::string& voiceQueryIdentifier);
    bool _isProcessingFlushedEvents() const { return isProcessingFlushedEvents_; }
    // A process transaction keeps the daemon while a call runs; closing it asks for a shutdown.
    void _scheduleCallKeepAlive();
    void _cancelCallKeepAlive();
    const std::optional<std::string>& _callTransactionUUID() const { return callTransactionUUID_; }
    // Makes and starts the call observer once; the stop drops it and runs the completion at once.
    void _startObservingCallState();
    void _stopObserveringCallState(Block completion);
    const std::shared_ptr<VLDCallObserver>& _callObserver() const { return callObserver_; }

    // ---- output voice (any thread; the preferences are used from the caller's thread) ----------------
    // Stores the voice unless it is the one stored already; YES when it changed. Never on the wrist device.
    bool setOutputVoice(const kestros::af::AFVoiceInfo& voice);
    // The speech system keeps the stored voice's language downloaded (not on the wrist device).
    void _updateAutoDownloadedVoiceAssetsForOutputVoice();
    // Once per process unless forced, on the queue.
    void sanityCheckAutodownloadedAssetsForced(bool forced);
    bool _hasSanityCheckedAutodownloadedAssets() const { return hasSanityCheckedAutodownloadedAssets_; }
    // The speech system installed new assets: a voice better than the built-in one may be there.
    void installedAssetsUpdated();

    // ---- wrist-device domain services and app launches -------------------------------------------------
    // The task services of the wrist device's domains, in their order; made once with the service manager.
    void _registerPeltoServicesWithServiceManager(VLDServiceManager& manager);
    // Who runs an application, as the listener of the applications' punch-out outcomes asks it;
    // the app-launch service unless set (tests, before the services are registered).
    void _setPunchoutOutcomeProcessResolver(kestros::af::AFVeloraPunchoutOutcomeListener::ProcessResolver resolver) {
        punchoutOutcomeProcessResolver_ = std::move(resolver);
    }
    // The task service of the domain signal, on every device.
    void _registerDomainSignalServiceWithServiceManager(VLDServiceManager& manager);
    // What every task service calls before its handler runs: the request's end may then wait for
    // an application launch (any thread).
    std::function<void(const std::string&)> _taskServiceAppLaunchPreparer();
    void taskmasterDidReceivePunchoutOutcome(kestros::af::AFVeloraTaskmaster& taskmaster,
                                             const std::optional<kestros::plist::Value>& outcome) override;
    void taskmasterDidLaunchApplicationForRequestWithId(kestros::af::AFVeloraTaskmaster& taskmaster,
                                                        const std::string& requestId) override;
    void appLaunchHandlerDidLaunchAppForRequestId(VLDVeloraAppLaunchRequestHandler& handler,
                                                  const std::string& requestId) override;
    void _didLaunchAppForRequestWithIdentifier(const std::string& identifier);

    // Device management may have changed whether activity continues on the paired phone.
    void _activityContinuationIsAllowedFlagMayHaveChanged();
    // The assistant's preferences changed: a new server takes effect at the next request.
    void _serverPreferencesMayHaveChanged();

    // ---- what other parts of the command centre add later ------------------------------------------

    // ---- context: what goes to the server beside a request (VLDCommandCenterContext.cpp) ------------
    // Made on first use with this object as its delegate; dropped by _context_reset.
    const std::shared_ptr<VLDContextManager>& _contextManager();
    bool _hasContextManager() const { return static_cast<bool>(contextManager_); }
    // Where the next context manager reaches the platform (tests and the simulator set it).
    void _setContextPlatform(std::shared_ptr<VLDContextPlatform> platform) { contextPlatform_ = std::move(platform); }
    const std::shared_ptr<kestros::vco::VCOClearContext>& _lastClearContext() const { return lastClearContext_; }
    // Bits of a context-type mask.
    enum : uint64_t {
        kVLDContextTypeApplication = 1,
        kVLDContextTypeAlert = 2,
        kVLDContextTypeBackground = 4,
        kVLDContextTypeRequestOrigin = 8,
    };
    // Tells the server which contexts follow; the identifier is the one the contexts then refer to.
    std::string _sendContextPromiseForTypes(uint64_t mask);
    std::string _sendContextPromiseForTypesWithAceId(uint64_t mask, const std::optional<std::string>& aceId);
    void _context_clearContext();
    void _context_rollbackClearContext();
    void _context_setAlertContextDirty();
    void _context_updateAlertContext();
    void _setBackgroundContext();
    void _ensureBackgroundContextSentToServer();
    void _context_setApplicationContext(const std::shared_ptr<kestros::vco::VCOSetApplicationContext>& context);
    void _context_setApplicationContextForApplicationInfosWithRefId(const std::vector<kestros::af::AFApplicationInfo>& infos,
                                                                    const std::optional<std::string>& refId);
    void _context_setOverriddenApplicationContextWithContext(const std::optional<std::string>& bundleIdentifier,
                                                             const std::optional<kestros::plist::Value>& context);
    // The context a dictation's application gives (its ACE value: an array of context objects).
    void _context_setVKRApplicationContext(const std::optional<kestros::plist::Value>& context);
    void _context_willSetApplicationContextWithRefId(const std::optional<std::string>& refId);
    void _context_acknowledgeBulletinForObject(const kestros::vco::AceObjectPtr& object);
    void _context_reset();
    // VLDContextManagerDelegate: from the background-context queue.
    void contextManagerDidReceiveNewBackgroundContext(
        VLDContextManager& manager, const std::shared_ptr<kestros::vco::VCOSetBackgroundContext>& context) override;

    // ---- acoustic identification: each forwards to the controller (made on first use) ----------------
    const std::shared_ptr<VLDAcousticIDController>& _acousticIDController();
    void _acousticId_clearPartialResultTimer();
    void _acousticId_speechCaptureCompleted();
    void _acousticId_startSessionWithContext(const std::optional<kestros::plist::Value>& context);
    void _acousticId_handleFingerprintDuration(const kestros::plist::Bytes& fingerprint, double duration);
    void _acousticId_musicWasDetected();
    void _acousticId_reset();
    bool _acousticId_hasCommandForRefId(const std::optional<std::string>& refId) const;
    void _acousticId_commandFailed(const kestros::vco::AceObjectPtr& command);
    void _acousticId_sessionFailed();

    // ---- client operations: each hops onto the queue unless said otherwise -----------------------------
    // The delegate arguments are the client or dictation connection the call came through.
    using DelegatePtr = std::shared_ptr<VLDCommandCenterClient>;
    using SpeechDelegatePtr = std::shared_ptr<VLDCommandCenterSpeechDelegate>;
    using BoolCompletion = std::function<void(bool)>;
    // YES when a request was current as the command arrived; sent before the command is handled.
    using GenericReply = std::function<void(bool requestWasOutstanding)>;
    // Only a trace point: the process launch itself was the work.
    void defrost();
    void preheatServicesForDomain(std::string domain);
    void setLanguageCode(std::string code, Block completion);
    void startRequest(kestros::af::AFRequestInfo info, DelegatePtr delegate);
    void handleRemoteRequest(kestros::af::AFRequestInfo info, BoolCompletion completion);

    // ---- the paired device's shared settings ------------------------------------------------------
    // The phone's record for its wrist device, built on the queue and given there. Never fails.
    void getSharedDataForPeer(std::function<void(VLDSharedData)> completion);
    // Fetches the phone's record (from the client's cache when allowed) and applies it; the
    // completion is called once, at once when there is no client (off the wrist device).
    void updateSharedDataFromPeerUseCache(bool useCache, std::function<void()> completion);
    // The wrist device's client, made on first call; none on any other device.
    const std::shared_ptr<VLDSharedDataConnection>& _sharedDataConnection();
    void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection& connection, const VLDSharedData& data) override;
    // Takes the phone's settings as this device's, on the queue; nothing for none.
    void _updateSharedDataWithData(const std::optional<VLDSharedData>& data);
    // Asks the phone to start the request; without a connection (off the wrist device) nothing
    // happens and the completion never runs.
    void startRemoteRequest(kestros::af::AFRequestInfo info, std::function<void(std::optional<kestros::Error>)> completion);
    void startSpeechRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options);
    // The completion gets the continuation of the pending request, on the queue.
    void startRecordingForPendingSpeechRequestForDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                          std::function<void(Block continuation)> completion);
    void startSpeechRequestWithURL(std::string url, bool isNarrowBand, DelegatePtr delegate);
    void startSpeechPronunciationRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                     std::shared_ptr<kestros::vco::VCOSPronunciationContext> context);
    void startAcousticIDRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                            std::optional<kestros::plist::Value> context);
    void willSetApplicationContextWithRefId(std::string refId);
    void setApplicationContext(kestros::plist::Value context);
    void setApplicationContextForApplicationInfos(kestros::plist::Value applicationInfos, std::string refId);
    void setOverriddenApplicationContext(std::string overriddenContext, kestros::plist::Value context);
    // The objects of the identifiers, asking the server for those not cached; error 900 when some
    // are still missing.
    using DeferredObjectsCompletion = std::function<void(std::vector<kestros::vco::AceObjectPtr>, std::optional<kestros::Error>)>;
    void getDeferredObjectsWithIdentifiers(std::vector<std::string> identifiers, DeferredObjectsCompletion completion);
    void updateSpeechOptions(kestros::af::AFSpeechRequestOptions options, const VLDCommandCenterSpeechDelegate* delegate);
    void cancelRequestForDelegate(const VLDCommandCenterRequestDelegate* delegate);
    void rollbackRequestForDelegate(const VLDCommandCenterRequestDelegate* delegate);
    void cancelSpeechForDelegate(const VLDCommandCenterSpeechDelegate* delegate);
    void stopSpeechWithOptions(kestros::af::AFSpeechRequestOptions options, const VLDCommandCenterSpeechDelegate* delegate);
    void endSessionForDelegate(const VLDCommandCenterSpeechDelegate* delegate);
    void handleGenericAceCommand(kestros::vco::AceObjectPtr command, DelegatePtr delegate, bool interruptOutstandingRequest,
                                 GenericReply reply);
    void forceAudioSessionActive();
    void forceAudioSessionInactive();
    void setLockState(bool isLocked, bool showingLockScreen);
    void setIsIronel(bool isIronel);
    void setSpokelIsActive(bool active);
    void clearContext();
    void rollbackClearContext();
    void setAlertContextDirty();
    void prepareForPhoneCall();
    void telephonyRequestCompleted();
    void recordCancellationMetrics();
    void recordFailureMetricsForError(kestros::Error error);
    void sendEngagementFeedback(int64_t type, std::string voiceQueryIdentifier);
    void fetchContext(std::function<void(kestros::plist::Value)> completion);
    void requestBarrier(Block barrier);
    void addService(std::shared_ptr<VLDService> service);
    void removeService(std::shared_ptr<VLDService> service);
    void openApplicationWithBundleID(std::string bundleIdentifier, std::optional<std::string> url, BoolCompletion completion);
    void openURL(std::string url, BoolCompletion completion);
    void dismissAssistant();
    // Waits for the queue; never call it on the queue.
    bool isDeviceLocked() const;
    void fetchManagedStoreObjectForKey(std::string key, std::function<void(std::optional<kestros::plist::Value>)> completion);
    void setManagedStoreObject(std::optional<kestros::plist::Value> object, std::string key);
    // Called by the task service when a request launches an application: the end of the session
    // waits for that request.
    void prepareForAppLaunchForRequest(std::string requestIdentifier);
    // On the queue: every connected client's user interface receives the command.
    void _broadcastCommand(kestros::vco::AceObjectPtr command);
    // Service identifier -> its info, built on the queue (waits for it; never call it on the
    // queue); the completion runs on a global queue.
    void _listInstalledServicesWithCompletion(std::function<void(kestros::plist::Value)> completion);
    // The service registry, for callers off the queue: the lookup runs on it.
    std::shared_ptr<VLDService> serviceForIdentifier(const std::string& identifier);
    std::shared_ptr<VLDService> serviceForDomain(const std::string& domain, const std::string& command);

    // Dictation.
    void startDictationWithLanguageCode(std::string languageCode, kestros::af::AFDictationOptions options,
                                        kestros::af::AFSpeechRequestOptions speechOptions, std::string sessionUUID,
                                        SpeechDelegatePtr delegate);
    void startRecordedDictationWithLanguage(std::string language, kestros::af::AFDictationOptions options,
                                            std::string sessionUUID, SpeechDelegatePtr delegate);
    void addRecordedSpeechSampleData(kestros::plist::Bytes data, const VLDCommandCenterSpeechDelegate* delegate);
    void startDictationWithURL(std::string url, bool isNarrowBand, std::string language,
                               kestros::af::AFDictationOptions options, std::string sessionUUID, SpeechDelegatePtr delegate);
    void sendSpeechCorrectionInfo(kestros::af::AFSpeechCorrectionInfo info, std::optional<kestros::plist::Value> context);
    // Language code -> status (4: installed), or the failure.
    using OfflineDictationStatus = std::map<std::string, int64_t>;
    // Answers at once, on the caller's thread: an empty status when no provider is set.
    void getOfflineDictationStatusWithCompletion(
        std::function<void(std::optional<OfflineDictationStatus>, std::optional<kestros::Error>)> completion);
    // Where the status of on-device dictation languages comes from; set before clients ask.
    void _setOfflineDictationStatusProvider(std::function<std::optional<OfflineDictationStatus>()> provider) {
        std::lock_guard l(offlineDictationStatusLock_);
        offlineDictationStatusProvider_ = std::move(provider);
    }

    // ---- client operations, on the queue ---------------------------------------------------------------
    void _preheatWithStyle(int64_t style);
    void _forceAudioSessionActive();
    void _forceAudioSessionInactive();
    void _setLockStateShowingLockScreen(bool isLocked, bool showingLockScreen);
    void _setIronelRestriction(bool isIronel);
    void _clientConnected(const std::shared_ptr<VLDCommandCenterClient>& client);
    void _clientDisconnected(const std::shared_ptr<VLDCommandCenterClient>& client);
    void _startRequestWithDelegate(kestros::af::AFRequestInfo info, DelegatePtr delegate);
    void _startNonSpeechRequestForDelegate(const RequestPtr& request, DelegatePtr delegate);
    void _startNonSpeechRequestForDelegateOptionsSuppressAlert(const RequestPtr& request, DelegatePtr delegate,
                                                               std::optional<kestros::af::AFSpeechRequestOptions> options,
                                                               bool suppressAlert);
    void _handleGenericAceCommand(const kestros::plist::Value& dictionary, DelegatePtr delegate,
                                  bool interruptOutstandingRequest, GenericReply reply);
    void _handleGenericConcreteAceCommand(const kestros::vco::AceObjectPtr& command, DelegatePtr delegate,
                                          bool interruptOutstandingRequest, GenericReply reply);
    // Delegates are matched by the object they belong to (see VLDDelegateIdentity).
    void _cancelRequestForDelegate(const void* delegate);
    void _rollbackRequestForDelegate(const void* delegate);
    void _prepareForAppLaunchForRequest(const std::string& requestIdentifier);
    void _endSessionForDelegate(const void* delegate);
    void _reallyEndSessionForDelegate(const void* delegate);
    void _removeDelegate(const void* delegate);
    void _telephonyRequestCompleted();
    void _getDeferredObjectsWithIdentifiers(const std::vector<std::string>& identifiers, DeferredObjectsCompletion completion);
    void _clearContext();
    void _openURL(const std::string& url, BoolCompletion completion);
    void _setManagedStoreObject(std::optional<kestros::plist::Value> object, const std::string& key);
    std::optional<kestros::plist::Value> _managedStoreObjectForKey(const std::string& key);
    // A restrictions command whose list is computed on the queue as the session writes it.
    std::shared_ptr<kestros::vco::VCOSetRestrictionsThunk> _lockStateSetRestrictionsThunk();
    // The list the thunk sets: none when unlocked, on the lock screen and not in car-display mode.
    std::optional<std::vector<std::string>> _restrictionsForDeviceState();
    bool _deviceIsLocked() const { return deviceIsLocked_; }
    bool _deviceIsShowingLockScreen() const { return deviceIsShowingLockScreen_; }
    bool _isInIronelMode() const { return isInIronelMode_; }
    bool _spokelIsActive() const { return spokelIsActive_; }

    // What the request and dispatch operations give the client operations.
    void _sendRestrictionsInPreparationForRequest();
    void _reallyHandleNewStartRequest(const RequestPtr& request);
    void _sendRollbackCommandForCommand(const RequestPtr& request);

    // ---- command dispatch ------------------------------------------------------------------------------
    // What a handler or a service answers: the reply to send back (or none) and the failure (or none).
    using CommandCompletion = std::function<void(kestros::vco::AceObjectPtr reply, std::optional<kestros::Error> error)>;
    using CommandHandler = void (VLDCommandCenter::*)(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    // A command handled as if the server had sent it; its answer goes back to the server.
    void _handleCommand(const kestros::vco::AceObjectPtr& command);
    // Commands about an identifier nobody here knows are not dispatched: the completion hears of it.
    void _handleCommandCompletion(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _handleServiceCommand(const kestros::vco::AceObjectPtr& command, CommandCompletion completion = nullptr);
    // Any thread; the completion runs on the thread of the service's reply.
    void _sendServiceCommand(kestros::vco::AceObjectPtr command, CommandCompletion completion);
    void _handleServiceReplyErrorForCommand(const kestros::vco::AceObjectPtr& reply, const std::optional<kestros::Error>& error,
                                            const kestros::vco::AceObjectPtr& command);
    void _handleValidServiceReplyForCommand(const kestros::vco::AceObjectPtr& reply, const kestros::vco::AceObjectPtr& command);
    void _processCallbacksForCommand(const kestros::vco::AceObjectPtr& command);
    void _handleNextCallbacksForReplyForCommand(const kestros::vco::AceObjectPtr& reply, const kestros::vco::AceObjectPtr& command,
                                                const std::optional<std::vector<std::string>>& currentMissingCommands = std::nullopt);
    void _handleSendCommands(const std::shared_ptr<kestros::vco::VCOSendCommands>& command,
                             const std::shared_ptr<VLDCommandCenterRequestDelegate>& delegate,
                             CommandCompletion completion = nullptr);
    void _handleBareRequestCompleted(const kestros::vco::AceObjectPtr& command);
    void _gatherAndSendSuccessMetrics();
    void _dictationSessionDidComplete();
    // The handler the built-in system service runs for a class of its domains; none for a class it
    // does not know (which it answers as unhandled).
    static CommandHandler _systemServiceHandlerForClass(const std::string& encodedClassName);

    // ---- anchor sync and sync verification (VLDCommandCenterSync.cpp) ------------------------------
    using SyncAnchorPtr = std::shared_ptr<kestros::vco::VCOSyncAnchor>;
    // Bundle identifier -> the intent slots whose custom vocabulary it syncs.
    using VocabSources = std::map<std::string, std::vector<std::string>>;
    // More outstanding chunks than this hold the next one back.
    static constexpr size_t kSyncChunkWindow = 4;
    // A server's verification request within this many seconds of the last pass is ignored.
    static constexpr double kSyncVerificationInterval = 86400;
    const std::shared_ptr<VLDSyncManager>& _syncManager();
    bool _hasSyncManager() const { return static_cast<bool>(syncManager_); }
    void _sync_syncAnchorKeysForceResetReason(const std::vector<std::string>& keys, bool forceReset,
                                              const std::optional<std::string>& reason);
    void _requestAnchorsForKeysVocabSourcesForceResetIncludeAllKnownAnchorsReason(const std::vector<std::string>& keys,
                                                                                 const VocabSources& vocabSources,
                                                                                 bool forceReset, bool includeAllKnownAnchors,
                                                                                 const std::optional<std::string>& reason);
    void _sync_assistantLoadedSyncRequestAnchors(bool syncRequested, const std::vector<kestros::vco::AceObjectPtr>& anchors);
    void _sync_syncIfNeeded();
    void _sync_setSyncNeeded();
    void _sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(bool fullReportNeeded,
                                                                                 bool shouldPostNotification);
    bool _needVerificationFullReport() const { return needVerificationFullReport_; }
    bool _shouldPostSyncVerifyFinishedNotification() const { return shouldPostSyncVerifyFinishedNotification_; }
    void _sync_setSyncDelegate(std::weak_ptr<VLDCommandCenterSyncDelegate> delegate) { _setSyncDelegate(std::move(delegate)); }
    void _sync_reset();
    bool _sync_isSyncing() const;
    void _sync_continueIfConditionsMet();
    void _sync_continueVerificationIfConditionsMet();
    bool _sync_isRequestBlockingSync() const;
    bool _syncChunkWindowFull() const;
    bool _sync_hasCommandForRefId(const std::optional<std::string>& refId) const;
    void _sync_commandFailed(const kestros::vco::AceObjectPtr& command);
    void _sync_commandIgnored(const kestros::vco::AceObjectPtr& command);
    void _cleanUpForFailureCommandWithRefId(const std::optional<std::string>& refId);
    // Outstanding get-anchors requests and chunks; each set exists only while it holds an identifier.
    void _addOutstandingAnchorsRequestId(const std::string& identifier);
    void _removeOustandingAnchorsRequestId(const std::optional<std::string>& identifier);
    bool _hasOutstandingAnchorsRequestId(const std::optional<std::string>& identifier) const;
    void _addOutstandingSyncChunkId(const std::string& identifier);
    void _removeOutstandingSyncChunkId(const std::optional<std::string>& identifier);
    bool _hasOutstandingSyncChunkId(const std::optional<std::string>& identifier) const;
    const std::optional<std::set<std::string>>& _outstandingSyncChunks() const { return outstandingSyncChunks_; }
    const std::optional<std::set<std::string>>& _outstandingAnchorsRequests() const { return oustandingAnchorsRequests_; }
    // The server's sync commands.
    void _vcoSyncGetAnchorsResponse(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSyncChunkAccepted(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSyncChunkDenied(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSyncClientVerify(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSyncServerVerifyResponse(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _handleValidatedSyncGetAnchorsResponse(const std::shared_ptr<kestros::vco::VCOSyncGetAnchorsResponse>& response);
    static std::vector<SyncAnchorPtr> _allAnchorsFromRequestAndResponse(
        const std::shared_ptr<kestros::vco::VCOSyncGetAnchors>& request,
        const std::shared_ptr<kestros::vco::VCOSyncGetAnchorsResponse>& response);
    static SyncAnchorPtr _emptySyncAnchor();
    static SyncAnchorPtr _neurelAnchorsForFullSyncForAppBundleIDIntentSlotName(const std::string& bundleId,
                                                                               const std::string& slotName);
    // Verification.
    void _prepareAndStartSyncVerification();
    void _finishVerificationWithKeys(const std::vector<std::string>& keys);
    void _resetSyncVerification();
    bool _isVerifying() const { return isVerifying_; }
    const std::optional<std::string>& _outstandingSyncVerificationRequestID() const { return outstandingSyncVerificationRequestID_; }
    bool _needsToSendSyncFinished() const { return needsToSendSyncFinished_; }
    // VLDSyncManagerDelegate: on the queue.
    void syncManagerChunkForSyncInfo(VLDSyncManager& manager, const kestros::af::AFSyncInfo& info,
                                     const VLDSyncChunkInfoPtr& chunk) override;
    void syncManagerFinishedSyncForKeys(VLDSyncManager& manager, const std::vector<std::string>& keys,
                                        bool postNotification) override;
    void syncManagerDidResetInProgressSync(VLDSyncManager& manager) override;
    void _vcoRequestCompleted(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoCommandFailed(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoCommandIgnored(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSendCommands(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDezuzuzuzAestroyed(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoCancelSucceeded(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoRollbackSucceeded(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSetClientData(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSetRelavoPayload(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoStartLocalRequest(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoAddResultObjects(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoGetRequestOrigin(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSetDeviceTTSMuteState(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoRelavoAvailabilityCheck(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoInitiateRelavoOnCompanion(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoAcknowledgeAlert(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoSetLatencyDiagnosticConfiguration(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoUnhandledObject(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    // The speech results (to `_handleSpeechCommand`) and the acoustic-identification commands (to
    // the controller), as the system service finds them by class.
    void _vcoSpeechCommand(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoAIRequestSearch(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoAISearchCompleted(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoAIRetrySearch(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);

    // ---- domain objects: to their service, or kept in the managed object store -------------------
    // (handled, reply, error): not handled leaves the command to the store.
    using AMOSCompletion = std::function<void(bool handled, kestros::vco::AceObjectPtr reply, std::optional<kestros::Error> error)>;
    // (reply, status): 0 the expected reply, 1 a failure, 2 no service.
    using AMOSResponseHandler = std::function<void(kestros::vco::AceObjectPtr reply, int64_t status)>;
    void _vcoDomainObjectCreate(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDomainObjectRetrieve(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDomainObjectUpdate(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDomainObjectCancel(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDomainObjectDelete(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDomainObjectCommit(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _vcoDomainObjectPunchOut(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _handleVCODOCommandIfServiceDoesNotUseAMOS(const kestros::vco::AceObjectPtr& command, bool allowInterposing,
                                                    AMOSCompletion completion);
    void _sendAMOSCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain,
                          const std::string& bundleIdentifier, AMOSCompletion completion);
    void _sendAMOSCommandToService(const kestros::vco::AceObjectPtr& command, AMOSResponseHandler responseHandler);
    void _handleCommandInAMOS(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectCreate(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectRetrieve(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectUpdate(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectCancel(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectDelete(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectCommit(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _amosVCODomainObjectPunchOut(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _updateObjectFromService(const kestros::vco::AceObjectPtr& update, const kestros::vco::AceObjectPtr& vcodIdentifier,
                                  CommandCompletion completion);

    // VLDAcousticIDControllerHost: on the queue.
    void acousticIDSendCommandToServer(const kestros::vco::AceObjectPtr& command) override;
    void acousticIDTellClientMusicWasDetected() override;
    void acousticIDTellClientRequestWillStart() override;
    void acousticIDTellClientRequestDidFinishSuccessfully(bool success) override;
    void acousticIDStartRequestWithOptionsContext(const kestros::af::AFSpeechRequestOptions& options,
                                                  const std::optional<kestros::plist::Value>& context) override;
    void acousticIDStopFingerprintingForSuccess(bool success) override;
    void acousticIDStopSpeechCaptureIfFingerprintingOnly(const kestros::af::AFSpeechRequestOptions& options,
                                                        bool suppressAlert) override;
    std::optional<std::string> acousticIDCurrentSpeechRequestId() override;
    bool acousticIDSpeechDelegateHasReceivedPartialResult() override;
    void acousticIDCancelCurrentSpeechRequest() override;
    VLDRequestStatistics* acousticIDRequestStatistics() override;

    // ---- session delegate, errors and retries ----------------------------------------------------------
    void assistantSessionWillStartConnection(VLDSession& session) override;
    void assistantSessionReceivedCommand(VLDSession& session, const kestros::vco::AceObjectPtr& command) override;
    void assistantSessionReceivedError(VLDSession& session, const kestros::Error& error) override;
    bool assistantSessionShouldLogVisibleRequestFailure(VLDSession& session, const kestros::Error& error) override;
    bool assistantSessionShouldRestartConnectionOnWiFi(VLDSession& session) override;
    void assistantSessionConnectionDidReset(VLDSession& session) override;
    bool assistantSessionShouldAttemptRetry(VLDSession& session) override;
    std::optional<std::vector<kestros::vco::AceObjectPtr>> assistantSessionCommandsToRestoreStateOnNewConnection(
        VLDSession& session) override;
    void assistantSessionDidChangeRequestIdFromToId(VLDSession& session, const std::string& from, const std::string& to) override;
    void assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(
        VLDSession& session, bool syncRequested, const std::vector<kestros::vco::AceObjectPtr>& anchors) override;
    void assistantSessionDidOpenConnectionWithPolicyIdRouteIdConnectionDelay(VLDSession& session,
                                                                            const std::optional<std::string>& policyId,
                                                                            const std::optional<std::string>& routeId,
                                                                            double delay) override;
    void assistantSessionWillRetryOnError(VLDSession& session, const kestros::Error& error) override;
    bool _shouldRetryForError(const kestros::Error& error);
    static bool _shouldClearNakedCommandsOnError(const kestros::Error& error);
    void _sessionDidFailWithError(const kestros::Error& error);
    void _changeRequestIdFromTo(const std::optional<std::string>& from, const std::optional<std::string>& to);
    // Fails what waits on the speech request (and the request it belongs to) with the error.
    void _endSpeechRequestForCommandWithErrorSuppressAlert(const kestros::vco::AceObjectPtr& command,
                                                           const std::optional<kestros::Error>& error, bool suppressAlert);

    // ---- speech: starting and steering captures, the speech manager's reports, speech results --------
    void prepareAudioSessionForDelegate(SpeechDelegatePtr delegate, std::optional<kestros::af::AFSpeechRequestOptions> options);
    // On the queue; the delegate is the client or dictation connection the call came through.
    void _startSpeechRequestWithDelegateWithOptionsSessionUUIDCompletion(DelegatePtr delegate,
                                                                        kestros::af::AFSpeechRequestOptions options,
                                                                        std::optional<std::string> sessionUUID, Block completion);
    void _startSpeechRequestWithDelegateWithOptionsSessionUUID(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                              std::optional<std::string> sessionUUID);
    // The completion gets the block that lets the held reports go to the server.
    void _startRecordingForPendingSpeechRequestForDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                          std::optional<std::string> sessionUUID,
                                                          std::function<void(Block release)> completion);
    void _startSpeechPronunciationRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                     std::shared_ptr<kestros::vco::VCOSPronunciationContext> context);
    void _startAcousticIDRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                            std::optional<kestros::plist::Value> context);
    void _startSpeechRequestWithURL(const std::string& url, bool isNarrowBand, DelegatePtr delegate);
    void _startDictationWithLanguageCode(const std::optional<std::string>& languageCode, kestros::af::AFDictationOptions options,
                                         kestros::af::AFSpeechRequestOptions speechOptions, std::optional<std::string> sessionUUID,
                                         SpeechDelegatePtr delegate);
    void _startRecordedDictationWithLanguage(const std::optional<std::string>& language, kestros::af::AFDictationOptions options,
                                             std::optional<std::string> sessionUUID, SpeechDelegatePtr delegate);
    void _startDictationWithURL(const std::string& url, bool isNarrowBand, const std::optional<std::string>& language,
                                kestros::af::AFDictationOptions options, std::optional<std::string> sessionUUID,
                                SpeechDelegatePtr delegate);
    void _prepareAudioSessionForDelegate(SpeechDelegatePtr delegate, std::optional<kestros::af::AFSpeechRequestOptions> options);
    void _addRecordedSpeechSampleData(kestros::plist::Bytes data, const VLDCommandCenterSpeechDelegate* delegate);
    void _updateSpeechOptions(std::optional<kestros::af::AFSpeechRequestOptions> options,
                              const VLDCommandCenterSpeechDelegate* delegate);
    void _updateSpeechOptions(std::optional<kestros::af::AFSpeechRequestOptions> options,
                              const VLDCommandCenterSpeechDelegate* delegate, bool allowUpdateInSpeechCompletion);
    void _stopSpeechWithOptions(std::optional<kestros::af::AFSpeechRequestOptions> options,
                                const VLDCommandCenterSpeechDelegate* delegate);
    void _cancelSpeechForDelegate(const VLDCommandCenterSpeechDelegate* delegate);
    void _sendSpeechCorrectionInfo(const kestros::af::AFSpeechCorrectionInfo& info,
                                   const std::optional<kestros::plist::Value>& context);
    bool _hasSpeechCompletion() const { return static_cast<bool>(speechCompletion_); }
    const std::shared_ptr<VLDCommandCenterSpeechDelegate>& _speechFileDelegate() const { return speechFileDelegate_; }

    // The start-speech command and its companions.
    void _sendStartSpeechCommandWithSpeechManager(VLDSpeechManager& manager, const std::shared_ptr<VLDRecordingInfo>& info);
    void _sendEnableServerEndpointerCommandWithRefID(const std::optional<std::string>& refId);
    void _sendLocationForSpeechRequest(const std::shared_ptr<kestros::vco::VCOSStartSpeech>& command);
    // The best position held goes to the server at once, before a fresh one is looked for.
    void _sendCachedLocationInPreparationForSpeech();
    const std::optional<std::string>& _cachedLocationWasSentForRequest() const { return cachedLocationWasSentForRequest_; }
    void _sendContextAndRestrictionsForSpeechRequestWithInfo(const std::shared_ptr<VLDRecordingInfo>& info);
    // The speech manager's report steps, on the queue.
    void _speechRecordingStartedWithInfo(VLDSpeechManager& manager, const std::shared_ptr<VLDRecordingInfo>& info,
                                         double uptime);
    void _speechRecordingUpdatedWithInfo(VLDSpeechManager& manager, const std::shared_ptr<VLDRecordingInfo>& info);
    void _speechCapturedPackets(VLDSpeechManager& manager, const std::vector<kestros::plist::Bytes>& packets, int64_t total);
    void _speechFinishedWithTotalPackets(VLDSpeechManager& manager, int64_t totalPackets, int64_t endpointMode,
                                         int64_t capturingMode);
    void _speechCancelled(VLDSpeechManager& manager);
    void _speechFailedWithError(VLDSpeechManager& manager, const kestros::Error& error);

    // VLDSpeechManagerDelegate: from the speech manager's queue.
    void speechManagerPreheatWithRecordingInfo(VLDSpeechManager& manager, std::shared_ptr<VLDRecordingInfo> info) override;
    void speechManagerWillStartRecordingAtTimestamp(VLDSpeechManager& manager, double timestamp, bool isFromFile,
                                                    const std::optional<std::string>& sessionUUID) override;
    void speechManagerDidStartRecordingWithInfo(VLDSpeechManager& manager, std::shared_ptr<VLDRecordingInfo> info,
                                                const std::optional<std::string>& sessionUUID) override;
    void speechManagerDidUpdateRecordingWithInfo(VLDSpeechManager& manager, std::shared_ptr<VLDRecordingInfo> info,
                                                 const std::optional<std::string>& sessionUUID) override;
    void speechManagerCapturedPackets(VLDSpeechManager& manager, const std::vector<kestros::plist::Bytes>& packets,
                                      int64_t totalCount) override;
    void speechManagerCapturedFingerprint(VLDSpeechManager& manager, const kestros::plist::Bytes& fingerprint,
                                          double duration) override;
    void speechManagerDidDetectMusic(VLDSpeechManager& manager) override;
    void speechManagerDidDelayEndpointForMusic(VLDSpeechManager& manager) override;
    void speechManagerUpdatedAveragePowerPeakPower(VLDSpeechManager& manager, float average, float peak) override;
    void speechManagerDidFinishWithTotalPackets(VLDSpeechManager& manager, int64_t totalPackets, int64_t endpointMode,
                                                int64_t capturingMode, const std::optional<std::string>& sessionUUID) override;
    void speechManagerDidCancelWithSessionUUID(VLDSpeechManager& manager, const std::optional<std::string>& sessionUUID) override;
    void speechManagerDidFailWithError(VLDSpeechManager& manager, const kestros::Error& error,
                                       const std::optional<std::string>& sessionUUID) override;
    void speechManagerDidFinishWritingAudioFile(VLDSpeechManager& manager, std::shared_ptr<kestros::root::UniqueFd> file,
                                                const std::optional<kestros::Error>& error,
                                                const std::optional<std::string>& sessionUUID) override;
    void speechManagerRecognitionDidFailWithError(VLDSpeechManager& manager, const kestros::Error& error,
                                                  const std::optional<std::string>& sessionUUID) override;
    void speechManagerDidDetectStartPoint(VLDSpeechManager& manager, const std::optional<std::string>& sessionUUID) override;

    // Speech commands from the server; each calls its completion with nothing at the end.
    void _vcosSpeechRecognized(const std::shared_ptr<kestros::vco::VCOSSpeechRecognized>& command, CommandCompletion completion);
    void _vcosSpeechPartialResult(const std::shared_ptr<kestros::vco::VCOSSpeechPartialResult>& command,
                                  CommandCompletion completion);
    void _vcosSpeechFailure(const std::shared_ptr<kestros::vco::VCOSSpeechFailure>& command, CommandCompletion completion);
    void _vcosAbortSpeechRequest(const std::shared_ptr<kestros::vco::VCOSAbortSpeechRequest>& command, CommandCompletion completion);
    void _vcosVoiceSearchPartialResult(const std::shared_ptr<kestros::vco::VCOSVoiceSearchPartialResult>& command,
                                       CommandCompletion completion);
    void _vcosVoiceSearchFinalResult(const std::shared_ptr<kestros::vco::VCOSVoiceSearchFinalResult>& command,
                                     CommandCompletion completion);
    void _vcosSuspendClientEndpointer(const std::shared_ptr<kestros::vco::VCOSSuspendClientEndpointer>& command,
                                      CommandCompletion completion);
    void _vcoStructuredDictationResult(const std::shared_ptr<kestros::vco::VCOStructuredDictationResult>& command,
                                       CommandCompletion completion);
    void _vcoStructuredDictationFailure(const std::shared_ptr<kestros::vco::VCOStructuredDictationFailed>& command,
                                        CommandCompletion completion);
    // Routes a speech command of the list above to its handler; NO for any other command.
    bool _handleSpeechCommand(const kestros::vco::AceObjectPtr& command, CommandCompletion completion);
    void _handleSpeechRecognizedWithRefId(const std::optional<std::string>& refId, Block delegateBlock);
    void _handlePartialResultWithRefId(const std::optional<std::string>& refId, double elapsedTime, Block delegateBlock);
    void _informSpeechManagerOfRecognitionForElapsedTime(double elapsedTime, bool isFinal, Block completion);
    void _handleSuspendClientEndpointer(const std::shared_ptr<kestros::vco::VCOSSuspendClientEndpointer>& command);

    // ---- accounts, language, remote requests and sync --------------------------------------------------
    void fetchAccounts(std::function<void(std::vector<std::shared_ptr<VLDAccount>>)> completion);
    void deleteAccountWithIdentifier(std::optional<std::string> identifier);
    void fetchActiveAccountIdentifier(std::function<void(std::string)> completion);
    void setActiveAccountIdentifier(std::optional<std::string> identifier);
    void destroyActiveAccount();
    using SupportedLanguagesCompletion =
        std::function<void(std::optional<std::vector<std::string>>, std::optional<kestros::Error>)>;
    void fetchSupportedLanguagesWithCompletion(SupportedLanguagesCompletion completion);
    void fetchSupportedLanguages();
    void syncAnchorKeys(std::vector<std::string> keys, bool forceReset, std::optional<std::string> reason);
    void syncNeeded();
    void setSyncDelegate(std::weak_ptr<VLDCommandCenterSyncDelegate> delegate);

    std::vector<std::shared_ptr<VLDAccount>> _accounts();
    void _deleteAccountWithIdentifier(const std::optional<std::string>& identifier);
    std::string _activeAccountIdentifier();
    void _setActiveAccountIdentifier(const std::optional<std::string>& identifier);
    void _destroyActiveAccount();
    void _setLanguageCode(const std::optional<std::string>& code);
    void _fetchSupportedLanguagesWithCompletion(SupportedLanguagesCompletion completion);
    void _handleRemoteRequest(kestros::af::AFRequestInfo info, BoolCompletion completion);
    // Seconds a parked remote request waits for the user interface to start it.
    static constexpr double kRemoteRequestTimeout = 5.0;
    // How many destroy jobs this object asked the daemon for (the daemon's agent keeps one).
    size_t _destroyJobRequestCount() const { return destroyJobRequestCount_; }
    // The daemon's job scheduler; the daemon object by default.
    void _setDestroyJobScheduler(Block scheduler) { destroyJobScheduler_ = std::move(scheduler); }
    // Where a sensitive URL is opened; the platform's opener by default.
    void _setSensitiveURLOpener(std::function<void(const std::string&, BoolCompletion)> opener) {
        sensitiveURLOpener_ = std::move(opener);
    }

    // What the user interface of the current client shows; read on the queue (waits for it).
    struct ClientOperationState {
        bool isLocked = false;
        bool showingLockScreen = false;
        bool isIronel = false;
        bool spokelIsActive = false;
        std::optional<std::string> applicationContextRefId;
    };
    ClientOperationState clientOperationState() const;

    // ---- user-interface service delegate ------------------------------------------------------------
    // A user-interface command never overtakes the speech options update after a recognition.
    void UIServiceExecuteCommandHandler(VLDUIService& service, std::function<void()> handler) override;

    // ---- analytics events handler --------------------------------------------------------------------
    void analyticsServiceHandleFlushedEvents(VLDAnalyticsService& service,
                                             const std::vector<kestros::af::AFAnalyticsEvent>& events) override;

private:
    struct ShutdownStep {};

    VLDCommandCenter();
    void runShutdownStep(const std::shared_ptr<ShutdownStep>& step, double delaySeconds);

    kestros::dispatch::QueuePtr _queue;
    // Weak handles to this object for blocks and collaborators; it expires when the object goes.
    std::shared_ptr<VLDCommandCenter> self_;
    // Set as the queue is stopped for good.
    std::atomic<bool> shutDown_ = false;

    // Queue, clients and delegates.
    std::shared_ptr<VLDCommandCenterClient> currentClient_;
    std::shared_ptr<VLDCommandCenterRequestDelegate> requestDelegate_;
    std::shared_ptr<VLDCommandCenterSpeechDelegate> speechDelegate_;
    std::shared_ptr<VLDCommandCenterSpeechDelegate> speechFileDelegate_;
    std::weak_ptr<VLDCommandCenterSyncDelegate> syncDelegate_;

    // Collaborators.
    std::shared_ptr<VLDSession> session_;
    std::shared_ptr<VLDSpeechManager> speechManager_;
    std::shared_ptr<VLDAccount> account_;
    std::shared_ptr<VLDServiceManager> serviceManager_;
    std::shared_ptr<VLDUIService> uiService_;
    std::shared_ptr<VLDDiagnosticsManager> diagnosticsManager_;
    std::shared_ptr<VLDSharedDataConnection> sharedDataConnection_;
    std::shared_ptr<VLDRetryManager> retryManager_;
    std::shared_ptr<VLDResultObjectCache> resultObjectCache_;
    std::shared_ptr<VLDLocationManager> locationManager_;
    std::shared_ptr<VLDMotionManager> motionManager_;
    // The start of speech a cached origin was last sent for.
    std::optional<std::string> cachedLocationWasSentForRequest_;
    std::shared_ptr<VLDOfflineVCOMetricsManager> offlineVCOMetricsManager_;
    std::shared_ptr<VLDRemoteRequestHelper> remoteRequestHelper_;
    std::shared_ptr<VLDRequestStatistics> requestStatistics_;
    std::shared_ptr<VLDAcousticIDController> acousticIDController_;
    std::shared_ptr<VLDContextManager> contextManager_;
    // The current manager was asked for its background context: the cache it fills on its own
    // queue is not there yet, and a second request would send the full context twice.
    bool backgroundContextRequested_ = false;
    std::shared_ptr<VLDContextPlatform> contextPlatform_;
    std::shared_ptr<kestros::vco::VCOClearContext> lastClearContext_;
    // Set on the queue before the first context manager exists and never changed: the managers'
    // queues read it.
    std::weak_ptr<VLDCommandCenter> contextDelegateHandle_;

    // Request state.
    RequestPtr currentRequest_;
    // currentRequest_'s aceId as _setCurrentRequest last saw it, for readers off the queue.
    mutable std::mutex currentRequestAceIdLock_;
    std::optional<std::string> currentRequestAceId_;
    RequestPtr lastRequest_;
    std::optional<std::set<std::string>> outstandingRequestIds_;
    std::optional<std::map<std::string, AceCompletion>> aceCompletionMap_;
    double requestEffectiveStartTime_ = 0;
    Block requestEndCompletion_;
    std::optional<std::string> deferredRequestEndIdentifier_;
    Block requestBarrier_;
    bool restrictionsWereSetForRequest_ = false;

    // Speech state.
    std::shared_ptr<kestros::vco::VCOSStartSpeech> startSpeechCommand_;
    std::optional<kestros::af::AFSpeechRequestOptions> currentSpeechRequestOptions_;
    bool startingPronunciationRequest_ = false;
    std::shared_ptr<kestros::vco::VCOSPronunciationContext> pronunciationContext_;
    Block speechCompletion_;
    std::optional<kestros::dispatch::Group> speechRecognitionGroup_;
    std::optional<kestros::dispatch::Group> speechRequestGroup_;
    bool speechDelegateHasReceivedSpeechRecognized_ = false;
    bool speechDelegateHasReceivedPartialResult_ = false;

    // Call, device and housekeeping state.
    bool callInProcess_ = false;
    bool callIsLikely_ = false;
    std::optional<std::string> callTransactionUUID_;
    bool isProcessingFlushedEvents_ = false;
    bool isProcessingOfflineMetrics_ = false;
    std::shared_ptr<VLDCallObserver> callObserver_;
    std::atomic<bool> hasSanityCheckedAutodownloadedAssets_ = false;
    int profileToken_ = -1;
    int serverPreferencesToken_ = -1;
    // The server new connections go to, as last read from the preferences (empty before the first
    // reading).
    std::string knownServer_;

    // Sync state.
    std::shared_ptr<VLDSyncManager> syncManager_;
    std::optional<std::set<std::string>> oustandingAnchorsRequests_;
    std::optional<std::set<std::string>> outstandingSyncChunks_;
    bool needsToSendSyncFinished_ = false;
    std::optional<std::string> outstandingSyncVerificationRequestID_;
    // The server-verify request whose report is awaited: its answer refers to it.
    std::optional<std::string> outstandingServerVerifyRequestID_;
    bool needVerificationFullReport_ = false;
    bool shouldPostSyncVerifyFinishedNotification_ = false;
    bool isVerifying_ = false;
    std::shared_ptr<VLDSyncVerificationHelper> verificationHelper_;

    // Each idle-shutdown chain, kept until its last step has run.
    std::set<std::shared_ptr<ShutdownStep>> shutdownSteps_;

    std::optional<int64_t> lastPreheatStyle_;
    std::optional<std::string> applicationContextRefId_;
    bool spokelIsActive_ = false;

    // Device state that shapes the restrictions.
    bool deviceIsLocked_ = false;
    bool deviceIsShowingLockScreen_ = false;
    bool isInIronelMode_ = false;

    // The managed object store (also what the managed-storage service reads and writes).
    std::shared_ptr<VLDDomainObjectCache> _domainObjectCache_;
    size_t destroyJobRequestCount_ = 0;
    mutable std::mutex offlineDictationStatusLock_;
    std::function<std::optional<OfflineDictationStatus>()> offlineDictationStatusProvider_;
    Block destroyJobScheduler_;
    kestros::af::AFVeloraPunchoutOutcomeListener::ProcessResolver punchoutOutcomeProcessResolver_;
    std::shared_ptr<kestros::af::AFVeloraPunchoutOutcomeListener> punchoutOutcomeListener_;
    std::function<void(const std::string&, BoolCompletion)> sensitiveURLOpener_;
};
