#include "velorad/Daemon/VLDDictationConnection.h"

#include <utility>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/vkr/VKRTranscription.h"
#include "velorad/Daemon/VLDClientConnection.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Speech/VLDDictationSessionTracker.h"
#include "velorad/Speech/VLDStructuredDictation.h"

namespace af = kestros::af;
namespace q = kestros::qpc;
namespace vco = kestros::vco;
using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
using kestros::plist::Value;
using D = kestros::af::AFDictationServiceDelegate;

namespace {

constexpr const char* kPowerLogEventName = "DictationConnection";
constexpr uint32_t kTraceStopSpeech = 0x2b10053c;
constexpr uint32_t kTraceRecordingDidBegin = 0x2b100540;

// Analytics events of a dictation's course.
constexpr int64_t kAnalyticsDictationStart = 66;
constexpr int64_t kAnalyticsDictationCancel = 67;
constexpr int64_t kAnalyticsDictationStop = 68;
constexpr int64_t kAnalyticsDictationRecordingCancelled = 69;
constexpr int64_t kAnalyticsDictationRecordingFailed = 70;
constexpr int64_t kAnalyticsDictationRecognitionFailed = 71;
constexpr int64_t kAnalyticsDictationRecognized = 72;
// The status of an on-device dictation language that is installed.
constexpr int64_t kOfflineDictationStatusInstalled = 4;

VLDCommandCenter& commandCenter() { return VLDCommandCenter::sharedCommandCenter(); }

void usefulUserResult() { commandCenter().recordRequestMetric(AFRequestMetricUsefulUserResult, kestros::time::uptimeSeconds()); }

const Value* element(const Value& v, const char* key, size_t index) {
    const Value* list = v.isDictionary() ? v.get(key) : nullptr;
    return list && list->isArray() ? list->get(index) : nullptr;
}

// The tokens' texts joined as they read: one space between tokens unless a token asks for none.
std::string interpretationText(const Value& interpretation) {
    std::string out;
    bool noSpaceAfterPrevious = true;
    const Value* tokens = interpretation.isDictionary() ? interpretation.get("tokens") : nullptr;
    if (!tokens || !tokens->isArray()) return out;
    for (const Value& token : tokens->elements()) {
        if (!token.isDictionary()) continue;
        auto text = token.getString("text");
        if (!text) continue;
        if (!noSpaceAfterPrevious && !token.getBool("removeSpaceBefore").value_or(false)) out += ' ';
        out += *text;
        noSpaceAfterPrevious = token.getBool("removeSpaceAfter").value_or(false);
    }
    return out;
}

std::string firstInterpretationsText(const Value& phrases) {
    std::string out;
    if (!phrases.isArray()) return out;
    for (const Value& phrase : phrases.elements()) {
        const Value* first = element(phrase, "interpretations", 0);
        if (!first) continue;
        std::string text = interpretationText(*first);
        if (text.empty()) continue;
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// A recognition's phrases ("recognition" → "phrases"), plain or in their objects' dictionary forms.
Value speechPhrases(const vco::VCOSSpeechRecognized& recognition) {
    Value r = recognition.propertyValue("recognition");
    if (r.isDictionary())
        if (const Value* p = r.get("phrases"); p && p->isArray()) return *p;
    return Value::array(std::vector<Value>{});
}

Value correctionContext(const vco::VCOSSpeechRecognized& recognition, const std::optional<af::AFDictationOptions>& options) {
    std::vector<std::pair<std::string, Value>> entries;
    if (auto session = recognition.stringProperty("sessionId")) entries.emplace_back(af::AFCorrectionContextSessionIdKey, Value(*session));
    if (options && options->interactionIdentifier)
        entries.emplace_back(af::AFCorrectionContextInteractionIdKey, Value(*options->interactionIdentifier));
    return entries.empty() ? Value() : Value::dictionary(std::move(entries));
}

Value speechToken(const vco::VCOSToken& token) {
    std::vector<std::pair<std::string, Value>> entries;
    entries.emplace_back("text", Value(token.stringProperty("text").value_or("")));
    if (auto start = token.integerProperty("startTime")) entries.emplace_back("startTime", Value::integer(*start));
    if (auto end = token.integerProperty("endTime")) entries.emplace_back("endTime", Value::integer(*end));
    return Value::dictionary(std::move(entries));
}

// The form in which a transcription object crosses to the client.
Value transcriptionValue(const kestros::Object& object) {
    if (auto* person = dynamic_cast<const kestros::vkr::VKRPerson*>(&object)) {
        std::vector<Value> handles;
        for (const auto& h : person->contactHandles) {
            std::vector<std::pair<std::string, Value>> e{{"type", Value::integer(h.type)}, {"handle", Value(h.handle)}};
            if (h.label) e.emplace_back("label", Value(*h.label));
            handles.push_back(Value::dictionary(std::move(e)));
        }
        std::vector<std::pair<std::string, Value>> entries{{"class", Value("VKRPerson")}};
        if (person->fullName) entries.emplace_back("fullName", Value(*person->fullName));
        entries.emplace_back("contactHandles", Value::array(std::move(handles)));
        return Value::dictionary(std::move(entries));
    }
    if (auto* location = dynamic_cast<const kestros::vkr::VKRVeloraLocation*>(&object)) {
        std::vector<std::pair<std::string, Value>> entries{{"class", Value("VKRVeloraLocation")},
                                                           {"resultType", Value::integer(location->resultType)}};
        if (location->geoResult) entries.emplace_back("geoResult", Value::data(*location->geoResult));
        if (location->addressBookID) entries.emplace_back("addressBookID", Value(*location->addressBookID));
        if (location->addressLabel) entries.emplace_back("addressLabel", Value(*location->addressLabel));
        if (location->contactName) entries.emplace_back("contactName", Value(*location->contactName));
        return Value::dictionary(std::move(entries));
    }
    return Value::dictionary({{"class", Value(object.className())}});
}

// A voice-search result: {"searchResults": [...], "text": string, "stable": bool}.
struct VoiceSearchResult {
    Value results;
    std::string text;
    bool stable = false;
};
VoiceSearchResult voiceSearchResult(const vco::AceObject& command) {
    VoiceSearchResult out;
    Value r = command.propertyValue("result");
    if (!r.isDictionary()) return out;
    if (const Value* results = r.get("searchResults")) out.results = *results;
    out.text = r.getString("text").value_or("");
    out.stable = r.getBool("stable").value_or(false);
    return out;
}

Value errorContext(const Error& error) { return af::AFErrorToPlist(error); }

}  // namespace

VLDDictationConnection::VLDDictationConnection(Delegate serviceDelegate)
    : queue_(Queue::createSerial("VLDDictationConnection", Queue::global(Priority::UserInteractive))),
      serviceDelegate_(std::move(serviceDelegate)), sessionTracker_(VLDDictationSessionTracker::create()) {}

VLDDictationConnection::~VLDDictationConnection() = default;

void VLDDictationConnection::powerLog(const std::string& text, const std::optional<std::string>& mode) const {
    std::vector<std::pair<std::string, Value>> payload{{VLDPowerLogEventName, Value(text)}};
    if (mode) payload.emplace_back("mode", Value(*mode));
    VLDPowerLogEvent(kPowerLogEventName, Value::dictionary(std::move(payload)));
}

void VLDDictationConnection::onQueue(std::function<void(VLDDictationConnection&)> step) {
    std::weak_ptr<VLDDictationConnection> weak = weak_from_this();
    queue_->async([weak, step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

bool VLDDictationConnection::callerMayUsePrerecordedDictation(bool evenOnInternalInstall) const {
    auto connection = q::ObjectConnection::current();
    if (!connection) return true;
    if (!evenOnInternalInstall && kestros::device::isInternalBuild()) return true;
    if (af::AFConnectionHasEntitlement(*connection, af::kDezuzuzuzAictationPrerecordedEntitlement)) return true;
    const void* who = connection.get();
    if (evenOnInternalInstall)
        AFLog(3, AFLogContext::Daemon, "Connection ({}) requires {} entitlement for pre-recorded dictation", who,
              af::kDezuzuzuzAictationPrerecordedEntitlement);
    else
        AFLog(3, AFLogContext::Daemon, "Connection ({}) cannot use pre-recorded dictation; needs {}", who,
              af::kDezuzuzuzAictationPrerecordedEntitlement);
    return false;
}

// ---- served operations -------------------------------------------------------------------------------

void VLDDictationConnection::startDictationWithLanguageCode(std::string languageCode, AFPlist options, AFPlist speechOptions) {
    queue_->assertCurrent();
    auto dictation = af::AFDictationOptionsFromPlist(options);
    auto speech = af::AFSpeechRequestOptionsFromPlist(speechOptions);
    if (!dictation || !speech) {
        AFLog(3, AFLogContext::Daemon, "Dropping a dictation start with bad options: {}",
              (!dictation ? dictation.error() : speech.error()).description());
        return;
    }
    af::AFAnalytics::sharedAnalytics().logEventWithType(kAnalyticsDictationStart);
    const std::string uuid = sessionTracker_->startSessionForReason(
        "dictation is starting", languageCode, std::make_shared<const af::AFDictationOptions>(*dictation), *speech);
    const int64_t mode = dictation->transcriptionMode;
    powerLog("Dictation start", mode == 0 ? "Text" : mode == 1 ? "Location" : mode == 2 ? "Person" : "");
    commandCenter().acquireLocationInUseAssertionForReason("dictation is starting", nullptr);
    _dictationOptions = *dictation;
    _speechOptions = *speech;
    _waitingForSpeechRecognition = true;
    _waitingForStructuredResultsOrVoiceSearch = dictation->transcriptionMode != 0 || dictation->voiceSearchTypeOptions != 0;
    _waitingForAudioFile = speech->audioFileType != af::AFAudioFileTypeNone;
    commandCenter().startDictationWithLanguageCode(languageCode, *dictation, *speech, uuid, shared_from_this());
}

void VLDDictationConnection::cancelSpeech() {
    queue_->assertCurrent();
    commandCenter().cancelSpeechForDelegate(this);
    sessionTracker_->stopSessionForReason("dictation is canceling");
    af::AFAnalytics::sharedAnalytics().logEventWithType(kAnalyticsDictationCancel);
}

void VLDDictationConnection::stopSpeechWithOptions(AFPlist options) {
    queue_->assertCurrent();
    kestros::metrics::tracePoint(kTraceStopSpeech);
    auto speech = af::AFSpeechRequestOptionsFromPlist(options);
    if (!speech) {
        AFLog(3, AFLogContext::Daemon, "Dropping a dictation stop with bad options: {}", speech.error().description());
        return;
    }
    commandCenter().stopSpeechWithOptions(*speech, this);
    sessionTracker_->stopSessionForReason("dictation is stopping");
    af::AFAnalytics::sharedAnalytics().logEventWithType(kAnalyticsDictationStop);
}

void VLDDictationConnection::startRecordedAudioDictationWithOptions(AFPlist options, std::string language) {
    queue_->assertCurrent();
    if (!callerMayUsePrerecordedDictation(false)) return;
    auto dictation = af::AFDictationOptionsFromPlist(options);
    if (!dictation) {
        AFLog(3, AFLogContext::Daemon, "Dropping a recorded dictation with bad options: {}", dictation.error().description());
        return;
    }
    _dictationOptions = *dictation;
    const std::string uuid = sessionTracker_->startSessionForReason(
        "recorded audio dictation is starting", language, std::make_shared<const af::AFDictationOptions>(*dictation), std::nullopt);
    _waitingForSpeechRecognition = true;
    commandCenter().acquireLocationInUseAssertionForReason("recorded audio dication is starting", nullptr);
    commandCenter().startRecordedDictationWithLanguage(language, *dictation, uuid, shared_from_this());
}

void VLDDictationConnection::addRecordedSpeechSampleData(q::Bytes data) {
    queue_->assertCurrent();
    commandCenter().addRecordedSpeechSampleData(std::move(data), this);
}

void VLDDictationConnection::updateSpeechOptions(AFPlist options) {
    queue_->assertCurrent();
    auto speech = af::AFSpeechRequestOptionsFromPlist(options);
    if (!speech) {
        AFLog(3, AFLogContext::Daemon, "Dropping a speech options update: {}", speech.error().description());
        return;
    }
    commandCenter().updateSpeechOptions(*speech, this);
}

void VLDDictationConnection::sendSpeechCorrectionInfo(AFPlist info, AFPlist correctionContext) {
    queue_->assertCurrent();
    if (!info.isDictionary()) {
        AFLog(3, AFLogContext::Daemon, "Dropping speech correction info that is not a dictionary");
        return;
    }
    af::AFSpeechCorrectionInfo correction;
    correction.alternativeSelectionCount = info.getInt("alternativeSelectionCount").value_or(0);
    correction.characterModificationCount = info.getInt("characterModificationCount").value_or(0);
    correction.correctedText = info.getString("correctedText");
    std::optional<Value> context;
    if (correctionContext.isDictionary()) context = correctionContext;
    commandCenter().sendSpeechCorrectionInfo(std::move(correction), std::move(context));
}

void VLDDictationConnection::preheat() {
    powerLog("Dictation preheat");
    commandCenter().preheatWithStyle(0);
}

void VLDDictationConnection::endSession() {
    queue_->assertCurrent();
    powerLog("Dictation endSession");
    commandCenter().endSessionForDelegate(this);
    sessionTracker_->stopSessionForReason("dictation session is ending");
}

void VLDDictationConnection::recordFailureMetricsForError(AFPlist error) {
    queue_->assertCurrent();
    auto read = af::AFErrorFromPlist(error);
    if (!read || !*read) {
        AFLog(3, AFLogContext::Daemon, "Dropping failure metrics without a readable error");
        return;
    }
    commandCenter().recordFailureMetricsForError(**read);
}

void VLDDictationConnection::_startDictationWithURL(std::string url, bool isNarrowBand, std::string language, AFPlist options) {
    queue_->assertCurrent();
    if (!callerMayUsePrerecordedDictation(true)) return;
    auto dictation = af::AFDictationOptionsFromPlist(options);
    if (!dictation) {
        AFLog(3, AFLogContext::Daemon, "Dropping a file dictation with bad options: {}", dictation.error().description());
        return;
    }
    auto file = VLDSpeechLogFileForURL(url, "_startDictationWithURL");
    if (!file) return;
    powerLog("Dictation startWithURL");
    _dictationOptions = *dictation;
    const std::string uuid = sessionTracker_->startSessionForReason(
        "file-based dictation is starting", language, std::make_shared<const af::AFDictationOptions>(*dictation), std::nullopt);
    commandCenter().acquireLocationInUseAssertionForReason("file-based dictation is starting", nullptr);
    commandCenter().startDictationWithURL(file->string(), isNarrowBand, language, *dictation, uuid, shared_from_this());
}

void VLDDictationConnection::_sendEngagementFeedback(int64_t type, std::string voiceQueryIdentifier) {
    queue_->assertCurrent();
    commandCenter().sendEngagementFeedback(type, std::move(voiceQueryIdentifier));
}

void VLDDictationConnection::getInstalledOfflineLanguagesWithCompletion(std::function<void(std::vector<std::string>)> completion) {
    commandCenter().getOfflineDictationStatusWithCompletion(
        [completion](std::optional<VLDCommandCenter::OfflineDictationStatus> status, std::optional<Error> error) {
            if (!completion) return;
            std::vector<std::string> installed;
            if (!error && status)
                for (const auto& [language, value] : *status)
                    if (value == kOfflineDictationStatusInstalled) installed.push_back(language);
            completion(std::move(installed));
        });
}

// ---- speech callbacks ------------------------------------------------------------------------------------

void VLDDictationConnection::vldSpeechRecordingWillBeginWithSessionUUID(const SessionUUID&) {
    onQueue([](VLDDictationConnection& self) {
        self._levelsSharedMemory = VLDLevelsSharedMemory::create();
        q::ObjectPtr wrapper = self._levelsSharedMemory ? self._levelsSharedMemory->qpcObject() : nullptr;
        self.serviceDelegate_.call<&D::speechRecordingWillBeginWithLevelsSharedMem>(wrapper);
    });
}

void VLDDictationConnection::vldSpeechRecordingDidBeginOnAVRecordRoute(const std::string&, const SessionUUID&) {
    kestros::metrics::tracePoint(kTraceRecordingDidBegin);
    powerLog("Dictation speechRecordingDidBegin");
    onQueue([](VLDDictationConnection& self) { self.serviceDelegate_.call<&D::speechRecordingDidBegin>(); });
}

void VLDDictationConnection::vldSpeechRecordingDidUpdateAveragePower(float averagePower, float peakPower) {
    onQueue([averagePower, peakPower](VLDDictationConnection& self) {
        if (self._levelsSharedMemory) self._levelsSharedMemory->write(averagePower, peakPower);
    });
}

void VLDDictationConnection::recordingFinished() {
    queue_->assertCurrent();
    _levelsSharedMemory.reset();
    if (_speechOptions && _speechOptions->releaseAudioSessionOnRecordingCompletion) commandCenter().forceAudioSessionInactive();
    _speechOptions.reset();
}

void VLDDictationConnection::vldSpeechRecordingDidEndWithSessionUUID(const SessionUUID&) {
    powerLog("Dictation speechRecordingDidEnd");
    onQueue([](VLDDictationConnection& self) {
        self.recordingFinished();
        self.serviceDelegate_.call<&D::speechRecordingDidEnd>();
    });
}

void VLDDictationConnection::vldSpeechRecordingDidCancelWithSessionUUID(const SessionUUID& uuid) {
    powerLog("Dictation speechRecordingDidCancel");
    onQueue([uuid](VLDDictationConnection& self) {
        self.recordingFinished();
        self._recordingCancelled(uuid);
    });
}

void VLDDictationConnection::vldSpeechRecordingDidFail(const Error& error, const SessionUUID& uuid) {
    powerLog("Dictation speechRecordingDidFail");
    onQueue([error, uuid](VLDDictationConnection& self) {
        self.recordingFinished();
        self._recordingFailed(error, uuid);
    });
}

void VLDDictationConnection::endRecognitionPart(const std::string& assertionReason, const std::string& trackerReason,
                                                const SessionUUID& uuid, std::optional<int64_t> analyticsEvent,
                                                std::optional<Error> error) {
    commandCenter().releaseLocationInUseAssertionForReason(assertionReason);
    sessionTracker_->notifySpeechRecognitionTransactionStoppedForReason(trackerReason, uuid);
    if (analyticsEvent)
        af::AFAnalytics::sharedAnalytics().logEventWithType(
            *analyticsEvent, error ? std::optional<Value>(errorContext(*error)) : std::nullopt);
}

void VLDDictationConnection::vldSpeechRecognized(const std::shared_ptr<vco::VCOSSpeechRecognized>& recognition,
                                                 const std::string& model, const SessionUUID& uuid) {
    if (!recognition) return;
    onQueue([recognition, model, uuid](VLDDictationConnection& self) { self._remoteRecognition(recognition, model, uuid); });
}

void VLDDictationConnection::_remoteRecognition(std::shared_ptr<vco::VCOSSpeechRecognized> recognition, std::string model,
                                                SessionUUID uuid) {
    if (!_waitingForSpeechRecognition) return;
    _waitingForSpeechRecognition = false;
    serviceDelegate_.call<&D::speechDidRecognizePhrases>(speechPhrases(*recognition), model,
                                                         correctionContext(*recognition, _dictationOptions));
    usefulUserResult();
    af::AFAnalytics::sharedAnalytics().logEventWithType(kAnalyticsDictationRecognized);
    if (!_waitingForStructuredResultsOrVoiceSearch)
        endRecognitionPart("dictation speech was recognized remotely",
                           "dictation speech was recognized remotely and we're not waiting for structured results", uuid,
                           std::nullopt);
}

void VLDDictationConnection::vldSpeechRecognizedPartialResult(const std::shared_ptr<vco::VCOSSpeechPartialResult>& result,
                                                              const std::string& model) {
    if (!result) return;
    std::vector<Value> tokens;
    for (const auto& token : result->typedObjectsProperty<vco::VCOSToken>("tokens")) tokens.push_back(speechToken(*token));
    serviceDelegate_.call<&D::speechDidRecognizeTokens>(Value::array(std::move(tokens)), model);
}

void VLDDictationConnection::vldSpeechDidFindVoiceSearchPartialResult(const std::shared_ptr<vco::VCOSVoiceSearchPartialResult>& result) {
    if (!result) return;
    onQueue([r = voiceSearchResult(*result)](VLDDictationConnection& self) {
        self.serviceDelegate_.call<&D::speechDidReceiveSearchResults>(r.results, r.text, r.stable, false);
    });
}

void VLDDictationConnection::vldSpeechDidFindVoiceSearchFinalResult(const std::shared_ptr<vco::VCOSVoiceSearchFinalResult>& result) {
    if (!result) return;
    onQueue([r = voiceSearchResult(*result)](VLDDictationConnection& self) {
        self._waitingForStructuredResultsOrVoiceSearch = false;
        self.serviceDelegate_.call<&D::speechDidReceiveSearchResults>(r.results, r.text, true, true);
        usefulUserResult();
        if (!self._waitingForSpeechRecognition)
            self.endRecognitionPart("voice search final result was returned",
                                    "voice search final result result was returned and we're not recording an audio file",
                                    std::nullopt, std::nullopt);
    });
}

void VLDDictationConnection::vldSpeechRecordingDidRecognizeTokens(const Value& tokens, const SessionUUID&) {
    serviceDelegate_.call<&D::speechDidRecognizeTokens>(tokens, std::string());
}

void VLDDictationConnection::vldSpeechRecordingDidRecognizePhrases(const Value& phrases, const SessionUUID& uuid) {
    // The phrases go out at once; the flags change on the queue.
    serviceDelegate_.call<&D::speechDidRecognizePhrases>(phrases, std::string(), Value());
    usefulUserResult();
    AFLog(6, AFLogContext::Daemon, "Dictation transaction ended in local recognition");
    onQueue([phrases, uuid](VLDDictationConnection& self) {
        self._waitingForSpeechRecognition = false;
        if (self._waitingForStructuredResultsOrVoiceSearch) {
            self.serviceDelegate_.call<&D::speechDidReceiveSearchResults>(Value::array(std::vector<Value>{}),
                                                                          firstInterpretationsText(phrases), true, true);
            self._waitingForStructuredResultsOrVoiceSearch = false;
        }
        self.endRecognitionPart(
            "dictation speech was recognized locally",
            "dictation speech was recognized locally and we're not waiting for search results or structured results", uuid,
            kAnalyticsDictationRecognized);
    });
}

void VLDDictationConnection::vldSpeechRecognizedStructuredResult(const std::shared_ptr<vco::VCOStructuredDictationResult>& result,
                                                                 const std::string& model, const SessionUUID& uuid) {
    if (!result) return;
    std::vector<Value> objects;
    for (const auto& item : result->typedObjectsProperty<vco::VCOStructuredDictationItem>("results"))
        for (const auto& object : vld_transcriptionResults(*item))
            if (object) objects.push_back(transcriptionValue(*object));
    onQueue([objects = Value::array(std::move(objects)), model, uuid](VLDDictationConnection& self) {
        if (!self._waitingForStructuredResultsOrVoiceSearch) return;
        self._waitingForStructuredResultsOrVoiceSearch = false;
        self.serviceDelegate_.call<&D::speechDidRecognizeTranscriptionObjects>(objects, model);
        usefulUserResult();
        if (!self._waitingForSpeechRecognition)
            self.endRecognitionPart("dictation structured result was returned",
                                    "dictation structured result was returned and we're not recording an audio file", uuid,
                                    std::nullopt);
    });
}

void VLDDictationConnection::_recordingCancelled(SessionUUID uuid) {
    if (_waitingForSpeechRecognition || _waitingForStructuredResultsOrVoiceSearch) {
        _waitingForSpeechRecognition = false;
        _waitingForStructuredResultsOrVoiceSearch = false;
        serviceDelegate_.call<&D::speechRecordingDidCancel>();
        endRecognitionPart("dictation audio recording was cancelled", "dictation audio recording was cancelled", uuid,
                           kAnalyticsDictationRecordingCancelled);
    }
    AFLog(6, AFLogContext::Daemon, "Dictation transaction ended in cancel");
}

void VLDDictationConnection::_recordingFailed(Error error, SessionUUID uuid) {
    if (!_waitingForSpeechRecognition && !_waitingForStructuredResultsOrVoiceSearch) return;
    _waitingForSpeechRecognition = false;
    _waitingForStructuredResultsOrVoiceSearch = false;
    AFLog(3, AFLogContext::Daemon, "Sending recording failed {}", error.description());
    serviceDelegate_.call<&D::speechRecordingDidFail>(af::AFErrorToPlist(error));
    endRecognitionPart("dictation audio recording failed", "dictation audio recording failed and an audio file is not being written",
                       uuid, kAnalyticsDictationRecordingFailed, error);
}

void VLDDictationConnection::vldSpeechRecognitionDidFail(const Error& error, const SessionUUID& uuid) {
    AFLog(6, AFLogContext::Daemon, "Sending recognition failed {}", error.description());
    onQueue([error, uuid](VLDDictationConnection& self) { self._recognitionFailed(error, uuid); });
}

void VLDDictationConnection::_recognitionFailed(Error error, SessionUUID uuid) {
    if (!_waitingForSpeechRecognition && !_waitingForStructuredResultsOrVoiceSearch) return;
    _waitingForSpeechRecognition = false;
    _waitingForStructuredResultsOrVoiceSearch = false;
    serviceDelegate_.call<&D::speechRecognitionDidFail>(af::AFErrorToPlist(error));
    endRecognitionPart("dictation speech recognition failed", "dictation speech recognition failed", uuid,
                       kAnalyticsDictationRecognitionFailed, error);
}

void VLDDictationConnection::vldAudioFileFinishedWriting(int fileDescriptor, const std::optional<Error>& error,
                                                         const SessionUUID& uuid) {
    q::ObjectPtr handle = fileDescriptor >= 0 ? q::Object::fd(fileDescriptor) : nullptr;
    serviceDelegate_.call<&D::speechDidFinishWritingAudioFile>(handle, error ? af::AFErrorToPlist(*error) : Value());
    onQueue([fileDescriptor, error, uuid](VLDDictationConnection& self) {
        self._waitingForAudioFile = false;
        self.sessionTracker_->notifyAudioFileIOTransactionStoppedForReason(
            fmt::format("audio file finished writing; file handle: {}; error: {}", fileDescriptor,
                        error ? error->description() : "(null)"),
            uuid);
    });
}

bool VLDDictationConnection::vldWaitingForAudioFile() {
    if (queue_->isCurrent()) return _waitingForAudioFile;
    return queue_->syncValue([this] { return _waitingForAudioFile; });
}
