#pragma once

// The assistant daemon's named services, the boolean entitlements that open them, and the object
// interfaces each service exports and calls its clients back through. The protocols grow with
// the operations the daemon serves; a client and the daemon both take them from here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"

namespace kestros::af {

inline constexpr const char* kAssistantClientServiceName = "com.quillon.assistant.client";
inline constexpr const char* kDezuzuzuzAictationServiceName = "com.quillon.assistant.dictation";
inline constexpr const char* kAssistantSettingsServiceName = "com.quillon.assistant.settings";
inline constexpr const char* kAssistantManagedStorageServiceName = "com.quillon.assistant.managed-storage";
inline constexpr const char* kAssistantNeurelSyncServiceName = "com.quillon.assistant.neurel-sync";
inline constexpr const char* kAssistantAnalyticsServiceName = "com.quillon.assistant.analytics";
// The raw dictionary service through which system processes ask for a sync.
inline constexpr const char* kAssistantSyncTriggerServiceName = "com.quillon.assistant.sync";

inline constexpr const char* kAssistantClientEntitlement = "com.quillon.assistant.client";
inline constexpr const char* kAssistantSettingsEntitlement = "com.quillon.assistant.settings";
inline constexpr const char* kAssistantNeurelSyncEntitlement = "com.quillon.assistant.neurel-sync";
// Dictation hears what the user says and analytics carries usage records: neither is open to
// every process.
inline constexpr const char* kAssistantDictationEntitlement = "com.quillon.assistant.dictation";
inline constexpr const char* kAssistantAnalyticsEntitlement = "com.quillon.assistant.analytics";
// Dictation from recorded audio or a file instead of the microphone.
inline constexpr const char* kDezuzuzuzAictationPrerecordedEntitlement = "com.quillon.assistant.dictation.prerecorded";
// A sync trigger makes the daemon reach the network; only system processes that hold it may ask.
inline constexpr const char* kAssistantSyncTriggerEntitlement = "com.quillon.assistant.sync";

// The peer holds the entitlement as the boolean true (any other value or type is no).
bool AFConnectionHasEntitlement(const qpc::ObjectConnection& connection, const char* entitlement);
bool AFConnectionHasEntitlement(const qpc::qpc_connection_t& connection, const char* entitlement);

// Values that cross these interfaces travel in plain forms: requests, options and ACE commands as
// property lists (see AFServiceValues.h for their keys), errors as AFErrorToPlist dictionaries.
using AFPlist = plist::Value;

// The client service: one object per client of kAssistantClientServiceName.
struct AFClientService {
    virtual ~AFClientService() = default;
    virtual void preheatWithStyle(int64_t style) = 0;
    virtual void forceAudioSessionActive() = 0;
    virtual void forceAudioSessionInactive() = 0;
    virtual void setLockState(bool isLocked, bool showingLockScreen) = 0;
    virtual void setIsIronel(bool isIronel) = 0;
    virtual void setSpokelIsActive(bool active) = 0;
    // Answered only once the client's last presented interface has been dismissed.
    virtual void willPresentUIWithReply(std::function<void()> reply) = 0;
    virtual void didDismissUI() = 0;
    virtual void endSession() = 0;
    virtual void startRequestWithInfo(AFPlist info) = 0;
    virtual void startSpeechRequestWithOptions(AFPlist options) = 0;
    // The reply carries the endpoint another process continues the request on, or nullptr.
    virtual void startRecordingForPendingSpeechRequestWithOptions(AFPlist options,
                                                                  std::function<void(qpc::ObjectPtr endpoint)> reply) = 0;
    virtual void startSpeechPronunciationRequestWithOptions(AFPlist options, AFPlist pronunciationContext) = 0;
    virtual void startAcousticIDRequestWithOptions(AFPlist options, AFPlist context) = 0;
    virtual void updateSpeechOptions(AFPlist options) = 0;
    virtual void cancelRequest() = 0;
    virtual void rollbackRequest() = 0;
    virtual void cancelSpeech() = 0;
    virtual void stopSpeechWithOptions(AFPlist options) = 0;
    // (should speak, the audio session's identifier)
    virtual void requestStateUpdateWithReply(std::function<void(bool, int64_t)> reply) = 0;
    // The reply carries the client's answer command (null for none) and an error (null for none).
    virtual void performGenericAceCommand(AFPlist command, bool interruptOutstandingRequest,
                                          std::function<void(AFPlist reply, AFPlist error)> reply) = 0;
    virtual void clearContext() = 0;
    virtual void rollbackClearContext() = 0;
    virtual void setAlertContextDirty() = 0;
    virtual void prepareForPhoneCall() = 0;
    virtual void telephonyRequestCompleted() = 0;
    virtual void recordCancellationMetrics() = 0;
    virtual void willSetApplicationContextWithRefId(std::string refId) = 0;
    virtual void setApplicationContext(AFPlist context) = 0;
    virtual void setApplicationContextForApplicationInfos(AFPlist applicationInfos, std::string refId) = 0;
    virtual void setOverriddenApplicationContext(std::string overriddenContext, AFPlist context) = 0;
    virtual void recordRequestMetric(std::string metric, double timestamp) = 0;
    virtual void recordUIMetrics(AFPlist metrics) = 0;
    virtual void recordFailureMetricsForError(AFPlist error) = 0;
    // The objects (their dictionary forms) and an error when some were not found.
    virtual void getDeferredObjectsWithIdentifiers(std::vector<std::string> identifiers,
                                                   std::function<void(AFPlist objects, AFPlist error)> completion) = 0;
    virtual void _listInstalledServicesWithReply(std::function<void(AFPlist services)> reply) = 0;
    virtual void _pingServiceForIdentifier(std::string identifier, std::function<void(AFPlist response)> reply) = 0;
    virtual void _sendLargeData(qpc::Bytes data, std::function<void(std::string, qpc::Bytes)> reply) = 0;
    virtual void _performCommandDictionary(AFPlist command, std::string bundleIdentifier,
                                           std::function<void(AFPlist reply, AFPlist error)> reply) = 0;
    virtual void _performTaskCommandDictionary(AFPlist command, std::string bundleIdentifier,
                                               std::function<void(AFPlist reply, AFPlist error)> reply) = 0;
    virtual void _broadcastCommandDictionary(AFPlist command) = 0;
    virtual void _fetchAppContextWithReply(std::function<void(AFPlist context)> reply) = 0;
    virtual void _clearAssistantInfoForAccountIdentifier(std::string identifier) = 0;
    virtual void _barrierWithReply(std::function<void()> reply) = 0;
    virtual void _requestBarrierWithReply(std::function<void()> reply) = 0;
    virtual void _startSpeechWithURL(std::string url, bool isNarrowBand) = 0;
};

// What the client service calls on its client.
struct AFClientServiceDelegate {
    virtual ~AFClientServiceDelegate() = default;
    virtual void requestDidFinish() {}
    virtual void requestDidReceiveCommand(AFPlist, std::function<void(AFPlist reply)>) {}
    virtual void requestDidFailWithError(AFPlist, std::string /*requestClass*/) {}
    virtual void requestRequestedDismissAssistant() {}
    virtual void aceConnectionWillRetryOnError(AFPlist) {}
    virtual void requestRequestedOpenApplicationWithBundleID(std::string, std::string /*url*/, std::function<void(bool)>) {}
    virtual void requestRequestedOpenURL(std::string, std::function<void(bool)>) {}
    virtual void getBulletinContext(std::function<void(AFPlist bulletins)>) {}
    virtual void shouldSpeakChanged(bool) {}
    virtual void acousticIDRequestWillStart() {}
    virtual void musicWasDetected() {}
    virtual void acousticIDRequestDidFinishWithSuccess(bool) {}
    virtual void setTrailmarkInfo(AFPlist /*info*/, std::string /*webpageURL*/) {}
    virtual void invalidateCurrentTrailmark() {}
    // An 8-byte shared-memory object (average, then peak power as 32-bit floats), or nullptr.
    virtual void speechRecordingWillBeginWithLevelsSharedMem(qpc::ObjectPtr) {}
    virtual void speechRecordingDidBeginOnAVRecordRoute(std::string) {}
    virtual void speechRecordingDidChangeAVRecordRoute(std::string) {}
    virtual void speechRecordingDidEnd() {}
    virtual void speechRecordingDidCancel() {}
    virtual void speechRecordingDidFail(AFPlist) {}
    virtual void speechRecognized(AFPlist) {}
    virtual void speechRecognizedPartialResult(AFPlist) {}
    virtual void speechRecognitionDidFail(AFPlist) {}
    virtual void speechRecordingStartpointDetected() {}
};

// Served on the endpoint a pending speech request is handed over on.
struct AFPendingSpeechRequestService {
    virtual ~AFPendingSpeechRequestService() = default;
    virtual void continuePendingSpeechRequest() = 0;
};

// The dictation service: one object per client of kDezuzuzuzAictationServiceName.
struct AFDictationService {
    virtual ~AFDictationService() = default;
    virtual void startDictationWithLanguageCode(std::string languageCode, AFPlist options, AFPlist speechOptions) = 0;
    virtual void cancelSpeech() = 0;
    virtual void stopSpeechWithOptions(AFPlist options) = 0;
    virtual void startRecordedAudioDictationWithOptions(AFPlist options, std::string language) = 0;
    virtual void addRecordedSpeechSampleData(qpc::Bytes data) = 0;
    virtual void updateSpeechOptions(AFPlist options) = 0;
    virtual void sendSpeechCorrectionInfo(AFPlist info, AFPlist correctionContext) = 0;
    virtual void preheat() = 0;
    virtual void endSession() = 0;
    virtual void recordFailureMetricsForError(AFPlist error) = 0;
    virtual void _startDictationWithURL(std::string url, bool isNarrowBand, std::string language, AFPlist options) = 0;
    virtual void _sendEngagementFeedback(int64_t type, std::string voiceQueryIdentifier) = 0;
    virtual void getInstalledOfflineLanguagesWithCompletion(std::function<void(std::vector<std::string>)> completion) = 0;
};

// What the dictation service calls on its client.
struct AFDictationServiceDelegate {
    virtual ~AFDictationServiceDelegate() = default;
    virtual void speechRecordingWillBeginWithLevelsSharedMem(qpc::ObjectPtr) {}
    virtual void speechRecordingDidBegin() {}
    virtual void speechRecordingDidEnd() {}
    virtual void speechRecordingDidCancel() {}
    virtual void speechRecordingDidFail(AFPlist) {}
    virtual void speechDidRecognizePhrases(AFPlist /*phrases*/, std::string /*model*/, AFPlist /*correctionContext*/) {}
    virtual void speechDidRecognizeTokens(AFPlist /*tokens*/, std::string /*model*/) {}
    virtual void speechDidReceiveSearchResults(AFPlist /*results*/, std::string /*text*/, bool /*stable*/, bool /*final*/) {}
    virtual void speechDidRecognizeTranscriptionObjects(AFPlist, std::string /*model*/) {}
    virtual void speechRecognitionDidFail(AFPlist) {}
    virtual void speechDidFinishWritingAudioFile(qpc::ObjectPtr /*fileHandle*/, AFPlist /*error*/) {}
};

// The settings service: one object per client of kAssistantSettingsServiceName. Optional strings
// travel as AFPlist (a string, or null for none); voices as AFVoiceInfoToPlist dictionaries.
struct AFSettingsService {
    virtual ~AFSettingsService() = default;
    // (language codes, or null; an error, or null)
    virtual void fetchSupportedLanguagesWithReply(std::function<void(AFPlist languages, AFPlist error)> reply) = 0;
    // An array of account message dictionaries; the active one carries kAFAccountInfoIsActiveKey.
    virtual void retrieveAccountMessageDictionariesWithReply(std::function<void(AFPlist accounts)> reply) = 0;
    virtual void saveAccountWithMessageDictionary(AFPlist account, bool setActive) = 0;
    virtual void deleteAccountWithIdentifier(AFPlist identifier) = 0;
    virtual void setActiveAccountIdentifier(AFPlist identifier) = 0;
    virtual void setAssistantEnabled(bool enabled) = 0;
    virtual void setDictationEnabled(bool enabled) = 0;
    virtual void _killDaemon() = 0;
    virtual void barrierWithReply(std::function<void()> reply) = 0;
    // Answered with what the finished sync reports (the keys it synced) once it ends.
    virtual void _syncDataWithAnchorKeys(std::vector<std::string> keys, bool forceReset, AFPlist reason,
                                         std::function<void(AFPlist result)> reply) = 0;
    virtual void _fetchPeerData(std::function<void()> completion) = 0;
    virtual void _setSyncVerificationNeededAndFullReportNeeded(bool fullReportNeeded, bool shouldPostNotification,
                                                              std::function<void(AFPlist checksums)> completion) = 0;
    // An array of voices, or null where the device has no voice choice.
    virtual void getAvailableVoicesIncludingAssetInfo(bool includeAssetInfo, std::function<void(AFPlist voices)> completion) = 0;
    virtual void setOutputVoice(AFPlist voice, std::function<void()> completion) = 0;
    virtual void setLanguage(AFPlist languageCode, std::function<void()> completion) = 0;
    // (language code -> status, or null; an error, or null)
    virtual void getOfflineDictationStatusWithCompletion(std::function<void(AFPlist status, AFPlist error)> completion) = 0;
    virtual void startUIRequest(std::string text) = 0;
    // An AFRequestInfoToPlist dictionary; answered with an error or null.
    virtual void startRemoteRequest(AFPlist requestInfo, std::function<void(AFPlist error)> completion) = 0;
};
// What the settings service calls on its client during a verification with a full report.
struct AFSettingsServiceDelegate {
    virtual ~AFSettingsServiceDelegate() = default;
    virtual void syncVerificationPartialResult(AFPlist) {}
    virtual void syncVerificationServerReport(AFPlist) {}
};
// The managed-storage service: a key-value store of property lists (null for none).
struct AFManagedStorageService {
    virtual ~AFManagedStorageService() = default;
    virtual void setManagedStoreObject(AFPlist object, std::string key) = 0;
    virtual void fetchManagedStoreObjectForKey(std::string key, std::function<void(AFPlist object)> reply) = 0;
};
// How an application has the assistant sync its custom vocabulary.
struct AFNeurelSyncService {
    virtual ~AFNeurelSyncService() = default;
    // A sync of everything the assistant syncs.
    virtual void askForSync() = 0;
    // The same, after the daemon has noted the application as one with custom vocabulary.
    virtual void syncForBundleID(std::string bundleIdentifier) = 0;
};
// Other processes stage their analytics events with the daemon's; each argument is the wire form
// of AFAnalyticsEventToPlist (an event, an array of them), sent as "stageEvent:" and
// "stageEvents:". Nothing is answered.
struct AFAnalyticsService {
    virtual ~AFAnalyticsService() = default;
    virtual void stageWireEvent(AFPlist event) = 0;
    virtual void stageWireEvents(AFPlist events) = 0;
    // Answers once the calls before it were taken in (a client's barrier).
    virtual void barrierWithReply(std::function<void()> reply) { reply(); }
};

std::shared_ptr<const qpc::Interface<AFClientService>> AFClientServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFClientServiceDelegate>> AFClientServiceDelegateQPCInterface();
std::shared_ptr<const qpc::Interface<AFPendingSpeechRequestService>> AFPendingSpeechRequestServiceInterface();
std::shared_ptr<const qpc::Interface<AFDictationService>> AFDictationServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFDictationServiceDelegate>> AFDictationServiceDelegateQPCInterface();
std::shared_ptr<const qpc::Interface<AFSettingsService>> AFSettingsServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFSettingsServiceDelegate>> AFSettingsServiceDelegateQPCInterface();
std::shared_ptr<const qpc::Interface<AFManagedStorageService>> AFManagedStorageServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFNeurelSyncService>> AFNeurelSyncServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFAnalyticsService>> AFAnalyticsServiceGetQPCInterface();

}  // namespace kestros::af
