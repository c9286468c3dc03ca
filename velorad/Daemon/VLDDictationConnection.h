#pragma once

// One client of the dictation service (a keyboard or text-field process). It starts, streams and
// stops dictation through the command centre with itself as the speech delegate, keeps the
// dictation's bookkeeping in a session tracker, and decides from three waiting flags when the
// recognition part of a dictation is over. Everything runs on its own queue, which the
// connection's calls run on too.

#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFDictationOptions.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/af/AFServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"

class VLDDictationSessionTracker;
class VLDLevelsSharedMemory;

class VLDDictationConnection : public kestros::af::AFDictationService,
                               public VLDCommandCenterSpeechDelegate,
                               public std::enable_shared_from_this<VLDDictationConnection> {
public:
    using Delegate = kestros::qpc::Proxy<kestros::af::AFDictationServiceDelegate>;
    using AFPlist = kestros::af::AFPlist;
    explicit VLDDictationConnection(Delegate serviceDelegate);
    ~VLDDictationConnection() override;

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // The dictations this client started and the work they still have in flight.
    const std::shared_ptr<VLDDictationSessionTracker>& sessionTracker() const { return sessionTracker_; }

    // The waiting flags (on the queue).
    bool waitingForSpeechRecognition() const { return _waitingForSpeechRecognition; }
    bool waitingForStructuredResultsOrVoiceSearch() const { return _waitingForStructuredResultsOrVoiceSearch; }
    bool waitingForAudioFile() const { return _waitingForAudioFile; }

    // ---- AFDictationService -------------------------------------------------------------------
    void startDictationWithLanguageCode(std::string languageCode, AFPlist options, AFPlist speechOptions) override;
    void cancelSpeech() override;
    void stopSpeechWithOptions(AFPlist options) override;
    void startRecordedAudioDictationWithOptions(AFPlist options, std::string language) override;
    void addRecordedSpeechSampleData(kestros::qpc::Bytes data) override;
    void updateSpeechOptions(AFPlist options) override;
    void sendSpeechCorrectionInfo(AFPlist info, AFPlist correctionContext) override;
    void preheat() override;
    void endSession() override;
    void recordFailureMetricsForError(AFPlist error) override;
    void _startDictationWithURL(std::string url, bool isNarrowBand, std::string language, AFPlist options) override;
    void _sendEngagementFeedback(int64_t type, std::string voiceQueryIdentifier) override;
    void getInstalledOfflineLanguagesWithCompletion(std::function<void(std::vector<std::string>)> completion) override;

    // ---- VLDCommandCenterSpeechDelegate ---------------------------------------------------------
    void vldSpeechRecordingWillBeginWithSessionUUID(const SessionUUID& uuid) override;
    void vldSpeechRecordingDidBeginOnAVRecordRoute(const std::string& route, const SessionUUID& uuid) override;
    void vldSpeechRecordingDidUpdateAveragePower(float averagePower, float peakPower) override;
    void vldSpeechRecordingDidEndWithSessionUUID(const SessionUUID& uuid) override;
    void vldSpeechRecordingDidCancelWithSessionUUID(const SessionUUID& uuid) override;
    void vldSpeechRecordingDidFail(const kestros::Error& error, const SessionUUID& uuid) override;
    void vldSpeechRecognized(const std::shared_ptr<kestros::vco::VCOSSpeechRecognized>& recognition, const std::string& model,
                             const SessionUUID& uuid) override;
    void vldSpeechRecognizedPartialResult(const std::shared_ptr<kestros::vco::VCOSSpeechPartialResult>& result,
                                          const std::string& model) override;
    void vldSpeechDidFindVoiceSearchPartialResult(const std::shared_ptr<kestros::vco::VCOSVoiceSearchPartialResult>& result) override;
    void vldSpeechDidFindVoiceSearchFinalResult(const std::shared_ptr<kestros::vco::VCOSVoiceSearchFinalResult>& result) override;
    void vldSpeechRecordingDidRecognizeTokens(const kestros::plist::Value& tokens, const SessionUUID& uuid) override;
    void vldSpeechRecordingDidRecognizePhrases(const kestros::plist::Value& phrases, const SessionUUID& uuid) override;
    void vldSpeechRecognizedStructuredResult(const std::shared_ptr<kestros::vco::VCOStructuredDictationResult>& result,
                                             const std::string& model, const SessionUUID& uuid) override;
    void vldSpeechRecognitionDidFail(const kestros::Error& error, const SessionUUID& uuid) override;
    void vldAudioFileFinishedWriting(int fileDescriptor, const std::optional<kestros::Error>& error,
                                     const SessionUUID& uuid) override;
    bool vldWaitingForAudioFile() override;

private:
    void powerLog(const std::string& text, const std::optional<std::string>& mode = std::nullopt) const;
    // The process whose call runs now may dictate from recorded audio (an internal install may
    // unless evenOnInternalInstall); a refusal is logged.
    bool callerMayUsePrerecordedDictation(bool evenOnInternalInstall) const;
    void recordingFinished();
    // Releases the location assertion, tells the tracker and logs the analytics event, if any.
    void endRecognitionPart(const std::string& assertionReason, const std::string& trackerReason, const SessionUUID& uuid,
                            std::optional<int64_t> analyticsEvent, std::optional<kestros::Error> error = std::nullopt);
    void onQueue(std::function<void(VLDDictationConnection&)> step);
    void _remoteRecognition(std::shared_ptr<kestros::vco::VCOSSpeechRecognized> recognition, std::string model, SessionUUID uuid);
    void _recordingCancelled(SessionUUID uuid);
    void _recordingFailed(kestros::Error error, SessionUUID uuid);
    void _recognitionFailed(kestros::Error error, SessionUUID uuid);

    kestros::dispatch::QueuePtr queue_;
    mutable Delegate serviceDelegate_;
    std::shared_ptr<VLDDictationSessionTracker> sessionTracker_;
    std::optional<kestros::af::AFDictationOptions> _dictationOptions;
    std::optional<kestros::af::AFSpeechRequestOptions> _speechOptions;
    std::unique_ptr<VLDLevelsSharedMemory> _levelsSharedMemory;
    bool _waitingForSpeechRecognition = false;
    bool _waitingForStructuredResultsOrVoiceSearch = false;
    bool _waitingForAudioFile = false;
};
