#include "kestros/af/AFServices.h"

namespace kestros::af {

namespace {
bool isTrue(const qpc::ObjectPtr& value) { return qpc::qpc_get_type(value) == qpc::QPC_TYPE_BOOL && qpc::qpc_bool_get_value(value); }

}  // namespace

bool AFConnectionHasEntitlement(const qpc::ObjectConnection& connection, const char* entitlement) {
    return isTrue(connection.valueForEntitlement(entitlement));
}

bool AFConnectionHasEntitlement(const qpc::qpc_connection_t& connection, const char* entitlement) {
    return isTrue(qpc::qpc_connection_copy_entitlement_value(connection, entitlement));
}

std::shared_ptr<const qpc::Interface<AFClientService>> AFClientServiceQPCInterface() {
    using S = AFClientService;
    static const auto i = qpc::makeInterface<S>(
        "AFClientService", qpc::method<&S::preheatWithStyle>("preheatWithStyle:"),
        qpc::method<&S::forceAudioSessionActive>("forceAudioSessionActive"),
        qpc::method<&S::forceAudioSessionInactive>("forceAudioSessionInactive"),
        qpc::method<&S::setLockState>("setLockState:showingLockScreen:"), qpc::method<&S::setIsIronel>("setIsIronel:"),
        qpc::method<&S::setSpokelIsActive>("setSpokelIsActive:"),
        qpc::method<&S::willPresentUIWithReply>("willPresentUIWithReply:"), qpc::method<&S::didDismissUI>("didDismissUI"),
        qpc::method<&S::endSession>("endSession"), qpc::method<&S::startRequestWithInfo>("startRequestWithInfo:"),
        qpc::method<&S::startSpeechRequestWithOptions>("startSpeechRequestWithOptions:"),
        qpc::method<&S::startRecordingForPendingSpeechRequestWithOptions>(
            "startRecordingForPendingSpeechRequestWithOptions:reply:"),
        qpc::method<&S::startSpeechPronunciationRequestWithOptions>(
            "startSpeechPronunciationRequestWithOptions:pronunciationContext:"),
        qpc::method<&S::startAcousticIDRequestWithOptions>("startAcousticIDRequestWithOptions:context:"),
        qpc::method<&S::updateSpeechOptions>("updateSpeechOptions:"), qpc::method<&S::cancelRequest>("cancelRequest"),
        qpc::method<&S::rollbackRequest>("rollbackRequest"), qpc::method<&S::cancelSpeech>("cancelSpeech"),
        qpc::method<&S::stopSpeechWithOptions>("stopSpeechWithOptions:"),
        qpc::method<&S::requestStateUpdateWithReply>("requestStateUpdateWithReply:"),
        qpc::method<&S::performGenericAceCommand>("performGenericAceCommand:interruptOutstandingRequest:reply:"),
        qpc::method<&S::clearContext>("clearContext"), qpc::method<&S::rollbackClearContext>("rollbackClearContext"),
        qpc::method<&S::setAlertContextDirty>("setAlertContextDirty"),
        qpc::method<&S::prepareForPhoneCall>("prepareForPhoneCall"),
        qpc::method<&S::telephonyRequestCompleted>("telephonyRequestCompleted"),
        qpc::method<&S::recordCancellationMetrics>("recordCancellationMetrics"),
        qpc::method<&S::willSetApplicationContextWithRefId>("willSetApplicationContextWithRefId:"),
        qpc::method<&S::setApplicationContext>("setApplicationContext:"),
        qpc::method<&S::setApplicationContextForApplicationInfos>("setApplicationContextForApplicationInfos:withRefId:"),
        qpc::method<&S::setOverriddenApplicationContext>("setOverriddenApplicationContext:withContext:"),
        qpc::method<&S::recordRequestMetric>("recordRequestMetric:withTimestamp:"),
        qpc::method<&S::recordUIMetrics>("recordUIMetrics:"),
        qpc::method<&S::recordFailureMetricsForError>("recordFailureMetricsForError:"),
        qpc::method<&S::getDeferredObjectsWithIdentifiers>("getDeferredObjectsWithIdentifiers:completion:"),
        qpc::method<&S::_listInstalledServicesWithReply>("_listInstalledServicesWithReply:"),
        qpc::method<&S::_pingServiceForIdentifier>("_pingServiceForIdentifier:reply:"),
        qpc::method<&S::_sendLargeData>("_sendLargeData:reply:"),
        qpc::method<&S::_performCommandDictionary>("_performCommandDictionary:forBundleIdentifier:reply:"),
        qpc::method<&S::_performTaskCommandDictionary>("_performTaskCommandDictionary:forBundleIdentifier:reply:"),
        qpc::method<&S::_broadcastCommandDictionary>("_broadcastCommandDictionary:"),
        qpc::method<&S::_fetchAppContextWithReply>("_fetchAppContextWithReply:"),
        qpc::method<&S::_clearAssistantInfoForAccountIdentifier>("_clearAssistantInfoForAccountIdentifier:"),
        qpc::method<&S::_barrierWithReply>("_barrierWithReply:"),
        qpc::method<&S::_requestBarrierWithReply>("_requestBarrierWithReply:"),
        qpc::method<&S::_startSpeechWithURL>("_startSpeechWithURL:isNarrowBand:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFClientServiceDelegate>> AFClientServiceDelegateQPCInterface() {
    using D = AFClientServiceDelegate;
    static const auto i = qpc::makeInterface<D>(
        "AFClientServiceDelegate", qpc::method<&D::requestDidFinish>("requestDidFinish"),
        qpc::method<&D::requestDidReceiveCommand>("requestDidReceiveCommand:reply:"),
        qpc::method<&D::requestDidFailWithError>("requestDidFailWithError:requestClass:"),
        qpc::method<&D::requestRequestedDismissAssistant>("requestRequestedDismissAssistant"),
        qpc::method<&D::aceConnectionWillRetryOnError>("aceConnectionWillRetryOnError:"),
        qpc::method<&D::requestRequestedOpenApplicationWithBundleID>("requestRequestedOpenApplicationWithBundleID:URL:reply:"),
        qpc::method<&D::requestRequestedOpenURL>("requestRequestedOpenURL:reply:"),
        qpc::method<&D::getBulletinContext>("getBulletinContext:"), qpc::method<&D::shouldSpeakChanged>("shouldSpeakChanged:"),
        qpc::method<&D::acousticIDRequestWillStart>("acousticIDRequestWillStart"),
        qpc::method<&D::musicWasDetected>("musicWasDetected"),
        qpc::method<&D::acousticIDRequestDidFinishWithSuccess>("acousticIDRequestDidFinishWithSuccess:"),
        qpc::method<&D::setTrailmarkInfo>("setTrailmarkInfo:webpageURL:"),
        qpc::method<&D::invalidateCurrentTrailmark>("invalidateCurrentTrailmark"),
        qpc::method<&D::speechRecordingWillBeginWithLevelsSharedMem>("speechRecordingWillBeginWithLevelsSharedMem:"),
        qpc::method<&D::speechRecordingDidBeginOnAVRecordRoute>("speechRecordingDidBeginOnAVRecordRoute:"),
        qpc::method<&D::speechRecordingDidChangeAVRecordRoute>("speechRecordingDidChangeAVRecordRoute:"),
        qpc::method<&D::speechRecordingDidEnd>("speechRecordingDidEnd"),
        qpc::method<&D::speechRecordingDidCancel>("speechRecordingDidCancel"),
        qpc::method<&D::speechRecordingDidFail>("speechRecordingDidFail:"),
        qpc::method<&D::speechRecognized>("speechRecognized:"),
        qpc::method<&D::speechRecognizedPartialResult>("speechRecognizedPartialResult:"),
        qpc::method<&D::speechRecognitionDidFail>("speechRecognitionDidFail:"),
        qpc::method<&D::speechRecordingStartpointDetected>("speechRecordingStartpointDetected"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFPendingSpeechRequestService>> AFPendingSpeechRequestServiceInterface() {
    static const auto i = qpc::makeInterface<AFPendingSpeechRequestService>(
        "AFPendingSpeechRequestService",
        qpc::method<&AFPendingSpeechRequestService::continuePendingSpeechRequest>("continuePendingSpeechRequest"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFDictationService>> AFDictationServiceQPCInterface() {
    using S = AFDictationService;
    static const auto i = qpc::makeInterface<S>(
        "AFDictationService",
        qpc::method<&S::startDictationWithLanguageCode>("startDictationWithLanguageCode:options:speechOptions:"),
        qpc::method<&S::cancelSpeech>("cancelSpeech"), qpc::method<&S::stopSpeechWithOptions>("stopSpeechWithOptions:"),
        qpc::method<&S::startRecordedAudioDictationWithOptions>("startRecordedAudioDictationWithOptions:language:"),
        qpc::method<&S::addRecordedSpeechSampleData>("addRecordedSpeechSampleData:"),
        qpc::method<&S::updateSpeechOptions>("updateSpeechOptions:"),
        qpc::method<&S::sendSpeechCorrectionInfo>("sendSpeechCorrectionInfo:forCorrectionContext:"),
        qpc::method<&S::preheat>("preheat"), qpc::method<&S::endSession>("endSession"),
        qpc::method<&S::recordFailureMetricsForError>("recordFailureMetricsForError:"),
        qpc::method<&S::_startDictationWithURL>("_startDictationWithURL:isNarrowBand:language:options:"),
        qpc::method<&S::_sendEngagementFeedback>("_sendEngagementFeedback:voiceQueryIdentifier:"),
        qpc::method<&S::getInstalledOfflineLanguagesWithCompletion>("getInstalledOfflineLanguagesWithCompletion:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFDictationServiceDelegate>> AFDictationServiceDelegateQPCInterface() {
    using D = AFDictationServiceDelegate;
    static const auto i = qpc::makeInterface<D>(
        "AFDictationServiceDelegate",
        qpc::method<&D::speechRecordingWillBeginWithLevelsSharedMem>("speechRecordingWillBeginWithLevelsSharedMem:"),
        qpc::method<&D::speechRecordingDidBegin>("speechRecordingDidBegin"),
        qpc::method<&D::speechRecordingDidEnd>("speechRecordingDidEnd"),
        qpc::method<&D::speechRecordingDidCancel>("speechRecordingDidCancel"),
        qpc::method<&D::speechRecordingDidFail>("speechRecordingDidFail:"),
        qpc::method<&D::speechDidRecognizePhrases>("speechDidRecognizePhrases:usingSpeechModel:correctionContext:"),
        qpc::method<&D::speechDidRecognizeTokens>("speechDidRecognizeTokens:usingSpeechModel:"),
        qpc::method<&D::speechDidReceiveSearchResults>("speechDidReceiveSearchResults:recognitionText:stable:final:"),
        qpc::method<&D::speechDidRecognizeTranscriptionObjects>("speechDidRecognizeTranscriptionObjects:usingSpeechModel:"),
        qpc::method<&D::speechRecognitionDidFail>("speechRecognitionDidFail:"),
        qpc::method<&D::speechDidFinishWritingAudioFile>("speechDidFinishWritingAudioFile:error:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFSettingsService>> AFSettingsServiceQPCInterface() {
    using S = AFSettingsService;
    static const auto i = qpc::makeInterface<S>(
        "AFSettingsService", qpc::method<&S::fetchSupportedLanguagesWithReply>("fetchSupportedLanguagesWithReply:"),
        qpc::method<&S::retrieveAccountMessageDictionariesWithReply>("retrieveAccountMessageDictionariesWithReply:"),
        qpc::method<&S::saveAccountWithMessageDictionary>("saveAccountWithMessageDictionary:setActive:"),
        qpc::method<&S::deleteAccountWithIdentifier>("deleteAccountWithIdentifier:"),
        qpc::method<&S::setActiveAccountIdentifier>("setActiveAccountIdentifier:"),
        qpc::method<&S::setAssistantEnabled>("setAssistantEnabled:"),
        qpc::method<&S::setDictationEnabled>("setDictationEnabled:"), qpc::method<&S::_killDaemon>("_killDaemon"),
        qpc::method<&S::barrierWithReply>("barrierWithReply:"),
        qpc::method<&S::_syncDataWithAnchorKeys>("_syncDataWithAnchorKeys:forceReset:reason:reply:"),
        qpc::method<&S::_fetchPeerData>("_fetchPeerData:"),
        qpc::method<&S::_setSyncVerificationNeededAndFullReportNeeded>(
            "_setSyncVerificationNeededAndFullReportNeeded:shouldPostNotification:completion:"),
        qpc::method<&S::getAvailableVoicesIncludingAssetInfo>("getAvailableVoicesIncludingAssetInfo:completion:"),
        qpc::method<&S::setOutputVoice>("setOutputVoice:withCompletion:"),
        qpc::method<&S::setLanguage>("setLanguage:withCompletion:"),
        qpc::method<&S::getOfflineDictationStatusWithCompletion>("getOfflineDictationStatusWithCompletion:"),
        qpc::method<&S::startUIRequest>("startUIRequest:"),
        qpc::method<&S::startRemoteRequest>("startRemoteRequest:completion:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFSettingsServiceDelegate>> AFSettingsServiceDelegateQPCInterface() {
    using D = AFSettingsServiceDelegate;
    static const auto i = qpc::makeInterface<D>(
        "AFSettingsServiceDelegate", qpc::method<&D::syncVerificationPartialResult>("syncVerificationPartialResult:"),
        qpc::method<&D::syncVerificationServerReport>("syncVerificationServerReport:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFManagedStorageService>> AFManagedStorageServiceQPCInterface() {
    using S = AFManagedStorageService;
    static const auto i = qpc::makeInterface<S>(
        "AFManagedStorageService", qpc::method<&S::setManagedStoreObject>("setManagedStoreObject:forKey:"),
        qpc::method<&S::fetchManagedStoreObjectForKey>("fetchManagedStoreObjectForKey:reply:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFNeurelSyncService>> AFNeurelSyncServiceQPCInterface() {
    using S = AFNeurelSyncService;
    static const auto i = qpc::makeInterface<S>("AFNeurelSyncService", qpc::method<&S::askForSync>("askForSync"),
                                                qpc::method<&S::syncForBundleID>("syncForBundleID:"));
    return i;
}
std::shared_ptr<const qpc::Interface<AFAnalyticsService>> AFAnalyticsServiceGetQPCInterface() {
    using S = AFAnalyticsService;
    static const auto i = qpc::makeInterface<S>("AFAnalyticsService", qpc::method<&S::stageWireEvent>("stageEvent:"),
                                                qpc::method<&S::stageWireEvents>("stageEvents:"),
                                                qpc::method<&S::barrierWithReply>("barrierWithReply:"));
    return i;
}

}  // namespace kestros::af
