#pragma once

// One client of the client service: the object the client's calls arrive on and the command
// centre's way back to that client. It forwards each call to the command centre with itself as
// the delegate, turns each command-centre callback into a call on the client's proxy, and keeps
// three kinds of per-client state: the level meter of the current recording (shared memory),
// the count of assistant interfaces the client shows, and the hand-over of a pending speech
// request to another process. It holds its connection weakly (the connection holds it as its
// exported object).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/af/AFServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"

// The 8 bytes of a recording's level meter the daemon writes and the client reads: average power
// at offset 0, peak power at offset 4 (32-bit floats), written together in one store.
class VLDLevelsSharedMemory {
public:
    // nullptr when the memory cannot be made.
    static std::unique_ptr<VLDLevelsSharedMemory> create();
    ~VLDLevelsSharedMemory();
    void write(float averagePower, float peakPower);
    // The object that hands the memory to another process.
    kestros::qpc::ObjectPtr qpcObject() const;

private:
    VLDLevelsSharedMemory(int fd, void* mapping) : fd_(fd), mapping_(mapping) {}
    int fd_;
    void* mapping_;
};

class VLDClientConnection : public kestros::af::AFClientService,
                            public kestros::af::AFPendingSpeechRequestService,
                            public kestros::qpc::ListenerDelegate,
                            public VLDCommandCenterClient,
                            public std::enable_shared_from_this<VLDClientConnection> {
public:
    using ClientProxy = kestros::qpc::Proxy<kestros::af::AFClientServiceDelegate>;
    using AFPlist = kestros::af::AFPlist;

    explicit VLDClientConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    ~VLDClientConnection() override;

    // The client went away: what it asked for is continued, nothing reaches it any more.
    void connectionDisconnected();
    bool isConnected() const;
    kestros::qpc::ObjectConnection::Ptr connection() const { return connection_.lock(); }
    const kestros::dispatch::QueuePtr& queue() const { return _queue; }

    // The client's proxy; none once disconnected. With a handler, a gone client gets the handler
    // called at once with the assistant error 12.
    std::optional<ClientProxy> _serviceDelegate() const;
    std::optional<ClientProxy> _serviceDelegateWithErrorHandler(kestros::qpc::ErrorHandler handler) const;

    // What the connection holds, for its owner and its tests (on _queue; the speech callbacks that
    // touch the level memory and the kept options hop onto it).
    int numberOfPresentedUIs() const { return _numberOfPresentedUIs; }
    bool combinedShouldSpeakState() const { return _combinedShouldSpeakState; }
    bool serverIsForcingTTS() const { return _serverIsForcingTTS; }
    int ringerStateToken() const { return _ringerStateToken; }
    bool hasLevelsSharedMemory() const { return static_cast<bool>(_levelsSharedMemory); }
    bool hasPendingSpeechRequest() const;

    // ---- AFClientService ----------------------------------------------------------------------
    void preheatWithStyle(int64_t style) override;
    void forceAudioSessionActive() override;
    void forceAudioSessionInactive() override;
    void setLockState(bool isLocked, bool showingLockScreen) override;
    void setIsIronel(bool isIronel) override;
    void setSpokelIsActive(bool active) override;
    void willPresentUIWithReply(std::function<void()> reply) override;
    void didDismissUI() override;
    void endSession() override;
    void startRequestWithInfo(AFPlist info) override;
    void startSpeechRequestWithOptions(AFPlist options) override;
    void startRecordingForPendingSpeechRequestWithOptions(AFPlist options,
                                                          std::function<void(kestros::qpc::ObjectPtr)> reply) override;
    void startSpeechPronunciationRequestWithOptions(AFPlist options, AFPlist pronunciationContext) override;
    void startAcousticIDRequestWithOptions(AFPlist options, AFPlist context) override;
    void updateSpeechOptions(AFPlist options) override;
    void cancelRequest() override;
    void rollbackRequest() override;
    void cancelSpeech() override;
    void stopSpeechWithOptions(AFPlist options) override;
    void requestStateUpdateWithReply(std::function<void(bool, int64_t)> reply) override;
    void performGenericAceCommand(AFPlist command, bool interruptOutstandingRequest,
                                  std::function<void(AFPlist, AFPlist)> reply) override;
    void clearContext() override;
    void rollbackClearContext() override;
    void setAlertContextDirty() override;
    void prepareForPhoneCall() override;
    void telephonyRequestCompleted() override;
    void recordCancellationMetrics() override;
    void willSetApplicationContextWithRefId(std::string refId) override;
    void setApplicationContext(AFPlist context) override;
    void setApplicationContextForApplicationInfos(AFPlist applicationInfos, std::string refId) override;
    void setOverriddenApplicationContext(std::string overriddenContext, AFPlist context) override;
    void recordRequestMetric(std::string metric, double timestamp) override;
    void recordUIMetrics(AFPlist metrics) override;
    void recordFailureMetricsForError(AFPlist error) override;
    void getDeferredObjectsWithIdentifiers(std::vector<std::string> identifiers,
                                           std::function<void(AFPlist, AFPlist)> completion) override;
    void _listInstalledServicesWithReply(std::function<void(AFPlist)> reply) override;
    void _pingServiceForIdentifier(std::string identifier, std::function<void(AFPlist)> reply) override;
    void _sendLargeData(kestros::qpc::Bytes data, std::function<void(std::string, kestros::qpc::Bytes)> reply) override;
    void _performCommandDictionary(AFPlist command, std::string bundleIdentifier,
                                   std::function<void(AFPlist, AFPlist)> reply) override;
    void _performTaskCommandDictionary(AFPlist command, std::string bundleIdentifier,
                                       std::function<void(AFPlist, AFPlist)> reply) override;
    void _broadcastCommandDictionary(AFPlist command) override;
    void _fetchAppContextWithReply(std::function<void(AFPlist)> reply) override;
    void _clearAssistantInfoForAccountIdentifier(std::string identifier) override;
    void _barrierWithReply(std::function<void()> reply) override;
    void _requestBarrierWithReply(std::function<void()> reply) override;
    void _startSpeechWithURL(std::string url, bool isNarrowBand) override;

    // ---- AFPendingSpeechRequestService and its listener ----------------------------------------
    // Runs the kept continuation once and closes the hand-over listener and its connection.
    void continuePendingSpeechRequest() override;
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // ---- VLDCommandCenterClient ----------------------------------------------------------------
    void vldRequestDidFinish() override;
    void vldRequestDidReceiveCommand(const kestros::vco::AceObjectPtr& command, CommandReply reply) override;
    void vldRequestDidFailWithError(const kestros::Error& error, const std::optional<std::string>& requestClass) override;
    void vldRequestRequestedDismissAssistant() override;
    void vldAceConnectionWillRetryOnError(const kestros::Error& error) override;
    void vldServerRequestsTTSStateUnmuted(bool unmuted) override;
    void vldRequestRequestedOpenApplicationWithBundleID(const std::string& bundleID, const std::optional<std::string>& url,
                                                       BoolCompletion completion) override;
    void vldRequestRequestedOpenURL(const std::string& url, BoolCompletion completion) override;
    void vldGetBulletinContext(std::function<void(kestros::plist::Value)> completion) override;
    bool vldTextToSpeechIsMuted() override;
    void vldShouldSpeakStateDidChange(bool shouldSpeak) override;
    void vldAcousticIDRequestWillStart() override;
    void vldMusicWasDetected() override;
    void vldAcousticIDRequestDidFinishSuccessfully(bool success) override;
    void vldSetTrailmarkInfo(const kestros::plist::Value& info, const std::optional<std::string>& webpageURL) override;
    void vldInvalidateCurrentTrailmark() override;
    void vldSpeechRecordingWillBeginWithSessionUUID(const SessionUUID& uuid) override;
    void vldSpeechRecordingDidBeginOnAVRecordRoute(const std::string& route, const SessionUUID& uuid) override;
    void vldSpeechRecordingDidChangeAVRecordRoute(const std::string& route, const SessionUUID& uuid) override;
    void vldSpeechRecordingDidUpdateAveragePower(float averagePower, float peakPower) override;
    void vldSpeechRecordingDidEndWithSessionUUID(const SessionUUID& uuid) override;
    void vldSpeechRecordingDidCancelWithSessionUUID(const SessionUUID& uuid) override;
    void vldSpeechRecordingDidFail(const kestros::Error& error, const SessionUUID& uuid) override;
    void vldSpeechRecognized(const std::shared_ptr<kestros::vco::VCOSSpeechRecognized>& recognition, const std::string& model,
                             const SessionUUID& uuid) override;
    void vldSpeechRecognizedPartialResult(const std::shared_ptr<kestros::vco::VCOSSpeechPartialResult>& result,
                                          const std::string& model) override;
    void vldSpeechRecognitionDidFail(const kestros::Error& error, const SessionUUID& uuid) override;
    void vldSpeechRecordingDidDetectStartPointWithSessionUUID(const SessionUUID& uuid) override;
    bool vldWaitingForAudioFile() override { return false; }

    // The should-speak inputs; each recomputes the state sent to the client (on _queue).
    void _setVLDShouldSpeak(bool shouldSpeak);
    void _setRequestOptionsRequireTTS(bool requireTTS);
    void _setServerForcedTTS(bool forced);

private:
    std::shared_ptr<VLDClientConnection> self() { return shared_from_this(); }
    void powerLog(const std::string& text) const;
    void onQueue(std::function<void(VLDClientConnection&)> step);
    void keepRequestOptions(const kestros::af::AFSpeechRequestOptions& options);
    std::optional<kestros::af::AFSpeechRequestOptions> readSpeechOptions(const AFPlist& options, const char* operation) const;
    void recordingFinished();
    void _updateShouldSpeak();
    bool _computeShouldSpeak() const { return false; }
    void _registerForRingerState();
    void _unregisterForRingerState();
    void _installPendingContinuation(std::function<void()> continuation, std::function<void(kestros::qpc::ObjectPtr)> reply);
    void performDirectCommand(const AFPlist& command, const std::string& bundleIdentifier, bool task,
                              std::function<void(AFPlist, AFPlist)> reply);

    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    bool connected_ = true;
    mutable std::mutex connectionLock_;
    kestros::dispatch::QueuePtr _queue;
    std::unique_ptr<VLDLevelsSharedMemory> _levelsSharedMemory;
    std::optional<kestros::af::AFSpeechRequestOptions> _requestOptions;

    // The pending speech request: touched on _queue and on the hand-over connection's queue.
    mutable std::mutex pendingLock_;
    kestros::qpc::ObjectListener::Ptr _pendingSpeechRequestListener;
    kestros::qpc::ObjectConnection::Ptr _pendingSpeechRequestConnection;
    std::function<void()> _pendingSpeechRequestContinue;
    kestros::dispatch::QueuePtr _pendingListenerQueue;

    int _numberOfPresentedUIs = 0;
    std::function<void()> _presentedUIReply;
    bool _presentedUITransactionOpen = false;
    int _ringerStateToken = -1;
    bool _hasCachedVLDShouldSpeak = false;
    bool _cachedVLDShouldSpeak = false;
    bool _requestOptionsRequireTTS = false;
    bool _serverIsForcingTTS = false;
    // Written on this connection's queue, read by the command centre as a request starts.
    std::atomic<bool> _combinedShouldSpeakState = false;
};
