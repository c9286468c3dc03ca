// The speech side of the command centre: how a client starts and steers a capture, what the
// command centre makes of the speech manager's reports (the start-speech command, the audio
// packets, the finish, cancel and failure of a capture) and how the server's speech results reach
// the client's speech delegate. Everything runs on the command centre's queue; the speech
// manager's reports only capture their arguments and queue blocks there.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFVeloraTaskMetricsManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/Locale.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Files.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Daemon/VLDMotionManager.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/AFDiagnostics.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDVCOExtensions.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechManager.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

// The first point is traced on the calling thread and the second when the block runs on the queue,
// so the gap between the two shows how long a spoken request waited for the queue.
constexpr uint32_t kTraceStartSpeech = 0x2b1004b8;
constexpr uint32_t kTraceStartSpeechOnQueue = 0x2b1004bc;

// Assistant errors of a speech request.
constexpr int64_t kAFErrorSpeechFailure = 203;
// Given to the client when the server aborts the speech request; the description carries the
// server's reason, or is empty when it gave none.
constexpr int64_t kAFErrorSpeechAborted = 211;
// The fallback for a request that is ended without an error of its own, so that the delegates are
// still given one.
constexpr int64_t kAFErrorSpeechRequestEnded = 212;
// Stands in for a capture failure whose error has an empty domain.
constexpr int64_t kAFErrorSpeechCaptureFailed = 213;

// Capturing modes the speech manager reports with a finish.
constexpr int64_t kCapturingModeSpeechRequest = 1;
// A finish in this mode also ends the request, in _speechFinishedWithTotalPackets, which tells the
// request delegate itself.
constexpr int64_t kCapturingModeAcousticID = 4;

// Analytics events of speech commands.
constexpr int64_t kAnalyticsPartialResult = 59;
constexpr int64_t kAnalyticsSpeechRecognized = 60;
constexpr int64_t kAnalyticsStartSpeechSent = 61;
constexpr int64_t kAnalyticsFinishSpeechSent = 62;

constexpr const char* kRequestMetricButtonDown = "ButtonDown";
// The activation of a raise of the wrist.
constexpr int64_t kActivationEventMotionUp = 6;

// A speech-log URL as the speech manager reads it: a file URL or a plain path. The client
// connections only let through files under the speech-log directory.
std::filesystem::path speechLogPath(const std::string& url) {
    constexpr std::string_view kFileScheme = "file://";
    if (std::string_view(url).substr(0, kFileScheme.size()) == kFileScheme) return url.substr(kFileScheme.size());
    return url;
}

kestros::Error assistantError(int64_t code, std::string description = {}) {
    return kestros::Error(kestros::af::kAFAssistantErrorDomain, code, std::move(description));
}

// The command a capture belongs to is kept by the speech manager in its dictionary form.
std::optional<std::string> contextAceId(const VLDSpeechManager& manager) {
    // The steps below read an empty result as a capture to which no server command belongs. It
    // comes from a missing context, from one that is no dictionary, or from a dictionary without
    // the id.
    auto context = manager.context();
    if (!context || !context->isDictionary()) return std::nullopt;
    return context->getString(AceObjectAceIdPListKey);
}

// Two identifiers match only when both exist.
bool sameId(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

// The log only tells whether options were given, not what they hold.
const char* optionsDescription(const std::optional<kestros::af::AFSpeechRequestOptions>& o) { return o ? "options" : "(null)"; }

}  // namespace

// ---- public entry points: each hops onto the queue ---------------------------------------------------

namespace {

// What a spoken request's start logs on the client's thread.
void traceSpeechStart(const kestros::af::AFSpeechRequestOptions& options, const char* what) {
    kestros::metrics::tracePoint(kTraceStartSpeech);
    AFLog(6, AFLogContext::Daemon, "{} activation event {}", what, options.activationEvent);
    // Both deltas are seconds of uptime. With an expected activation at 100.2 and the call at
    // 100.5, the first reads 0.3; a negative value would mean that the call came before the
    // expected time.
    if (kestros::af::AFIsInternalInstall() && options.activationEvent == 1) {
        const double now = kestros::time::uptimeSeconds();
        AFLog(6, AFLogContext::Daemon, "Current delta from expected activation: {:f} activation: {:f}",
              now - options.expectedActivationEventTime, now - options.activationEventTime);
    }
}

}  // namespace

// This is the pattern of the entry points below. Arguments are moved into the block, because the
// caller's copies may be gone when it runs, and the command centre is held weakly, so a request
// still queued does not keep it alive. The delegate is held strongly until the block has run.
void VLDCommandCenter::startSpeechRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options) {
    traceSpeechStart(options, "startSpeechRequestWithDelegate");
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate = std::move(delegate), options = std::move(options)] {
        auto self = weak.lock();
        if (!self) return;
        kestros::metrics::tracePoint(kTraceStartSpeechOnQueue);
        self->_startSpeechRequestWithDelegateWithOptionsSessionUUID(delegate, options, std::nullopt);
    });
}

// The completion is handed a block of its own. Recording starts at once, but what is meant for the
// server is held back until the client calls that block, so a client can start to record before it
// has decided to go on with the request.
void VLDCommandCenter::startRecordingForPendingSpeechRequestForDelegate(DelegatePtr delegate,
                                                                        kestros::af::AFSpeechRequestOptions options,
                                                                        std::function<void(Block)> completion) {
    traceSpeechStart(options, "startRecordingForPendingSpeechRequestForDelegate");
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate = std::move(delegate), options = std::move(options), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        kestros::metrics::tracePoint(kTraceStartSpeechOnQueue);
        self->_startRecordingForPendingSpeechRequestForDelegate(delegate, options, std::nullopt, completion);
    });
}

void VLDCommandCenter::startSpeechRequestWithURL(std::string url, bool isNarrowBand, DelegatePtr delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, url = std::move(url), isNarrowBand, delegate = std::move(delegate)] {
        if (auto self = weak.lock()) self->_startSpeechRequestWithURL(url, isNarrowBand, delegate);
    });
}

void VLDCommandCenter::startSpeechPronunciationRequestWithDelegate(DelegatePtr delegate,
                                                                   kestros::af::AFSpeechRequestOptions options,
                                                                   std::shared_ptr<VCOSPronunciationContext> context) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate = std::move(delegate), options = std::move(options), context = std::move(context)] {
        if (auto self = weak.lock()) self->_startSpeechPronunciationRequestWithDelegate(delegate, options, context);
    });
}

void VLDCommandCenter::startAcousticIDRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                          std::optional<kestros::plist::Value> context) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate = std::move(delegate), options = std::move(options), context = std::move(context)] {
        if (auto self = weak.lock()) self->_startAcousticIDRequestWithDelegate(delegate, options, context);
    });
}

// The steering calls take the delegate as a plain pointer that is only compared with the current
// speech delegate and never dereferenced. It therefore needs no ownership, and a caller that is no
// longer the current delegate is ignored.
void VLDCommandCenter::updateSpeechOptions(kestros::af::AFSpeechRequestOptions options,
                                           const VLDCommandCenterSpeechDelegate* delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, options = std::move(options), delegate] {
        if (auto self = weak.lock()) self->_updateSpeechOptions(options, delegate);
    });
}

void VLDCommandCenter::cancelSpeechForDelegate(const VLDCommandCenterSpeechDelegate* delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate] {
        if (auto self = weak.lock()) self->_cancelSpeechForDelegate(delegate);
    });
}

void VLDCommandCenter::stopSpeechWithOptions(kestros::af::AFSpeechRequestOptions options,
                                             const VLDCommandCenterSpeechDelegate* delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, options = std::move(options), delegate] {
        if (auto self = weak.lock()) self->_stopSpeechWithOptions(options, delegate);
    });
}

void VLDCommandCenter::startDictationWithLanguageCode(std::string languageCode, kestros::af::AFDictationOptions options,
                                                      kestros::af::AFSpeechRequestOptions speechOptions, std::string sessionUUID,
                                                      SpeechDelegatePtr delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, languageCode = std::move(languageCode), options = std::move(options),
                   speechOptions = std::move(speechOptions), sessionUUID = std::move(sessionUUID),
                   delegate = std::move(delegate)] {
        if (auto self = weak.lock())
            self->_startDictationWithLanguageCode(languageCode, options, speechOptions, sessionUUID, delegate);
    });
}

void VLDCommandCenter::startRecordedDictationWithLanguage(std::string language, kestros::af::AFDictationOptions options,
                                                          std::string sessionUUID, SpeechDelegatePtr delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, language = std::move(language), options = std::move(options), sessionUUID = std::move(sessionUUID),
                   delegate = std::move(delegate)] {
        if (auto self = weak.lock()) self->_startRecordedDictationWithLanguage(language, options, sessionUUID, delegate);
    });
}

void VLDCommandCenter::addRecordedSpeechSampleData(kestros::plist::Bytes data, const VLDCommandCenterSpeechDelegate* delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The block is mutable so that the sample data can be moved on to the speech manager instead
    // of being copied again.
    _queue->async([weak, data = std::move(data), delegate]() mutable {
        if (auto self = weak.lock()) self->_addRecordedSpeechSampleData(std::move(data), delegate);
    });
}

void VLDCommandCenter::startDictationWithURL(std::string url, bool isNarrowBand, std::string language,
                                             kestros::af::AFDictationOptions options, std::string sessionUUID,
                                             SpeechDelegatePtr delegate) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, url = std::move(url), isNarrowBand, language = std::move(language), options = std::move(options),
                   sessionUUID = std::move(sessionUUID), delegate = std::move(delegate)] {
        if (auto self = weak.lock()) self->_startDictationWithURL(url, isNarrowBand, language, options, sessionUUID, delegate);
    });
}

void VLDCommandCenter::sendSpeechCorrectionInfo(kestros::af::AFSpeechCorrectionInfo info,
                                                std::optional<kestros::plist::Value> context) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, info = std::move(info), context = std::move(context)] {
        if (auto self = weak.lock()) self->_sendSpeechCorrectionInfo(info, context);
    });
}

void VLDCommandCenter::prepareAudioSessionForDelegate(SpeechDelegatePtr delegate,
                                                      std::optional<kestros::af::AFSpeechRequestOptions> options) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, delegate = std::move(delegate), options = std::move(options)] {
        if (auto self = weak.lock()) self->_prepareAudioSessionForDelegate(delegate, options);
    });
}

// ---- starting speech, on the queue -------------------------------------------------------------------

void VLDCommandCenter::_startSpeechRequestWithDelegateWithOptionsSessionUUIDCompletion(
    DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options, std::optional<std::string> sessionUUID,
    Block completion) {
    _queue->assertCurrent();
    // The request delegate changes at once, but the speech delegate only changes when the
    // replacing method is ready to call the block below. Until then no capture is started for the
    // new client.
    _replaceRequestDelegate(delegate);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(
        delegate, false, [weak, delegate, options, sessionUUID, completion = std::move(completion)] {
            auto self = weak.lock();
            if (!self) return;
            // The options have to be stored before the capture starts, because the start-speech
            // command, the audio-info updates and the endpointer choice all read them from this
            // field.
            self->currentSpeechRequestOptions_ = options;
            self->_requestStatistics()->setValuesForSpeechRequestOptions(options);
            self->_acousticId_reset();
            self->_speechManager()->startSpeechCaptureForRequestWithOptions(options, sessionUUID);
            // The delegate is kept a second time only when an audio file was asked for.
            // speechManagerDidFinishWritingAudioFile takes it from this field, so the client hears
            // of the file even when it is no longer the speech delegate by then.
            if (options.audioFileType != 0) self->speechFileDelegate_ = delegate;
            // A time of zero or less means that there was no button press to measure, so no
            // button-down metric is recorded.
            if (options.homeButtonDownEventTime > 0.0)
                self->_requestStatistics()->recordRequestMetric(kRequestMetricButtonDown, options.homeButtonDownEventTime);
            // Called only after the capture was started. The pending variant uses this moment to
            // take hold of the speech request group.
            if (completion) completion();
        });
    // What the app launched for the previous request measured is committed with this one.
    auto queue = _queue;
    // The callback touches no member directly. It keeps its own reference to the queue, reads the
    // stored metrics where it is called, and hops over only to record them. Nothing stored, or a
    // dictionary that does not read, leaves the new request unaffected.
    kestros::af::AFVeloraTaskMetricsManager::sharedManager().retrieveMetricsFromPreviousPunchout(
        [weak, queue](std::optional<kestros::plist::Value> stored) {
            if (!stored) return;
            auto made = VCOMetrics::initWithDictionary(*stored);
            if (!made) {
                AFLog(3, AFLogContext::Daemon, "Dropping previous app launch metrics that do not read: {}",
                      made.error().description());
                return;
            }
            queue->async([weak, metrics = *made] {
                if (auto self = weak.lock()) self->_recordUIMetrics(metrics);
            });
        });
}

void VLDCommandCenter::_startSpeechRequestWithDelegateWithOptionsSessionUUID(DelegatePtr delegate,
                                                                            kestros::af::AFSpeechRequestOptions options,
                                                                            std::optional<std::string> sessionUUID) {
    AFLog(6, AFLogContext::Daemon, "{} {} Event {}", __func__, static_cast<const void*>(delegate.get()),
          options.activationEvent);
    _startSpeechRequestWithDelegateWithOptionsSessionUUIDCompletion(std::move(delegate), std::move(options),
                                                                   std::move(sessionUUID), nullptr);
}

void VLDCommandCenter::_startRecordingForPendingSpeechRequestForDelegate(DelegatePtr delegate,
                                                                        kestros::af::AFSpeechRequestOptions options,
                                                                        std::optional<std::string> sessionUUID,
                                                                        std::function<void(Block)> completion) {
    _queue->assertCurrent();
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _startSpeechRequestWithDelegateWithOptionsSessionUUIDCompletion(
        std::move(delegate), std::move(options), std::move(sessionUUID), [weak, completion = std::move(completion)] {
            auto self = weak.lock();
            if (!self || !completion) return;
            // Without a group there is nothing to hold back. The client still gets a block that
            // can be called, so it does not need to tell the two cases apart.
            if (!self->speechRequestGroup_) {
                completion([] {});
                return;
            }
            // Every report that would reach the server waits until the client lets it go.
            auto group = *self->speechRequestGroup_;
            // The local group is a copy that has to stand for the same group as the member:
            // behindGroup puts its blocks behind another copy, and they stay there until the leave
            // below balances this enter.
            group.enter();
            // A std::function can be copied, and its copies called from different threads, so the
            // flag is shared by all copies and atomic. The first call finds false and leaves the
            // group; a second call finds true and returns.
            auto released = std::make_shared<std::atomic<bool>>(false);
            completion([group, released]() mutable {
                // Leaving twice would break the group for every later request.
                if (released->exchange(true)) return;
                AFLog(6, AFLogContext::Daemon, "Pending speech request continued");
                group.leave();
            });
        });
}

void VLDCommandCenter::_startSpeechPronunciationRequestWithDelegate(DelegatePtr delegate,
                                                                   kestros::af::AFSpeechRequestOptions options,
                                                                   std::shared_ptr<VCOSPronunciationContext> context) {
    _queue->assertCurrent();
    // For a server command the current request stays: the pronunciation refers to it.
    const bool forServerCommand = options.serverCommandId.has_value();
    // The delegate type derives from both delegate interfaces, so the pointer is cast to the
    // request side before the addresses are compared.
    const bool isRequestDelegate =
        requestDelegate_ && requestDelegate_.get() == static_cast<VLDCommandCenterRequestDelegate*>(delegate.get());
    // With a server command id in the options, the request delegate is left alone and the flag
    // passed below is false, so the request in progress is not cancelled for a matching delegate.
    // Without an id, the request delegate is renewed, but only if this client already holds that
    // role.
    if (!forServerCommand && isRequestDelegate) _replaceRequestDelegate(delegate);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadyCancelRequestIfDelegatesMatchSuppressAlertWithCompletion(
        delegate, !forServerCommand, false, [weak, options, context] {
            auto self = weak.lock();
            if (!self) return;
            self->currentSpeechRequestOptions_ = options;
            // The context and the flag must be set before the capture starts.
            // _sendStartSpeechCommandWithSpeechManager reads both, and without the flag it would
            // send an ordinary speech request instead of a pronunciation request.
            self->pronunciationContext_ = context;
            self->startingPronunciationRequest_ = true;
            self->_speechManager()->startSpeechCaptureForRequestWithOptions(options, std::nullopt);
        });
}

void VLDCommandCenter::_startAcousticIDRequestWithDelegate(DelegatePtr delegate, kestros::af::AFSpeechRequestOptions options,
                                                          std::optional<kestros::plist::Value> context) {
    _queue->assertCurrent();
    _replaceRequestDelegate(delegate);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [weak, options, context] {
        auto self = weak.lock();
        if (!self) return;
        self->currentSpeechRequestOptions_ = options;
        AFLog(6, AFLogContext::Daemon, "Acoustic identification with {}", context ? context->description() : "(null)");
        // The session is opened before the capture starts, because the fingerprints which that
        // capture reports are handed to the acoustic id methods.
        self->_acousticId_startSessionWithContext(context);
        self->_speechManager()->startAcousticIDCaptureWithOptions(options, std::nullopt);
    });
}

void VLDCommandCenter::_startSpeechRequestWithURL(const std::string& url, bool isNarrowBand, DelegatePtr delegate) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "Speech request from a file (narrow band {})", isNarrowBand ? "YES" : "NO");
    _replaceRequestDelegate(delegate);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [weak, url, isNarrowBand] {
        auto self = weak.lock();
        if (!self) return;
        // The false marks the file as a spoken request and not as dictation. There is no session
        // id on this path, so the reports of this capture are started without one.
        self->_speechManager()->startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(speechLogPath(url), isNarrowBand,
                                                                                         false, std::nullopt);
    });
}

void VLDCommandCenter::_startDictationWithLanguageCode(const std::optional<std::string>& languageCode,
                                                       kestros::af::AFDictationOptions options,
                                                       kestros::af::AFSpeechRequestOptions speechOptions,
                                                       std::optional<std::string> sessionUUID, SpeechDelegatePtr delegate) {
    // Dictation replaces the speech delegate only; the starters for dictation leave the request
    // delegate as it is.
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "Starting dictation in {} for session {}", languageCode.value_or("(null)"),
          sessionUUID.value_or("(null)"));
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(
        delegate, false, [weak, languageCode, options, speechOptions, sessionUUID, delegate] {
            auto self = weak.lock();
            if (!self) return;
            self->_requestWillStart();
            std::optional<std::string> language;
            // An override wins only if it is on the supported list. If the keyboard is en-GB and
            // the override de-DE is supported, de-DE is used and the keyboard language is not
            // looked at. An unsupported override is logged and leaves language empty, so the
            // mapping from the keyboard language below decides.
            if (options.languageCodeOverride) {
                if (kestros::af::RIVevodazuvudLanguageIsExplicitlySupportedForDictation(options.languageCodeOverride)) {
                    language = options.languageCodeOverride;
                    AFLog(6, AFLogContext::Daemon,
                          "Skipping dictation fallback code because override {} has been set for keyboard {}",
                          *options.languageCodeOverride, languageCode.value_or("(null)"));
                } else {
                    AFLog(3, AFLogContext::Daemon, "Dictation override {} is not in our supported list.",
                          *options.languageCodeOverride);
                }
            }
            if (!language) language = kestros::af::AFDictationLanguageForKeyboardLanguage(languageCode);
            self->_clearContext();
            // Stored before the capture starts, as for a spoken request, because the start-speech
            // command takes its options from here.
            self->currentSpeechRequestOptions_ = speechOptions;
            self->_requestStatistics()->setValuesForSpeechRequestOptions(speechOptions);
            self->_context_setVKRApplicationContext(options.context);
            const auto& manager = self->_speechManager();
            // The language and the options have to be on the manager before the capture starts:
            // the start-speech command does not get them from this block but reads them back from
            // the manager.
            manager->setDictationLanguage(language);
            manager->setDictationOptions(options);
            manager->startSpeechCaptureForDictationWithOptions(speechOptions, sessionUUID, options.secureOfflineOnly);
            if (speechOptions.audioFileType != 0) self->speechFileDelegate_ = delegate;
        });
}

void VLDCommandCenter::_startRecordedDictationWithLanguage(const std::optional<std::string>& language,
                                                           kestros::af::AFDictationOptions options,
                                                           std::optional<std::string> sessionUUID,
                                                           SpeechDelegatePtr delegate) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "Starting recorded dictation in {} for session {}", language.value_or("(null)"),
          sessionUUID.value_or("(null)"));
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [weak, language, options, sessionUUID] {
        auto self = weak.lock();
        if (!self) return;
        self->_requestWillStart();
        const auto& manager = self->_speechManager();
        manager->setDictationLanguage(language);
        manager->setDictationOptions(options);
        // This starts a capture whose audio the client delivers itself, piece by piece, through
        // addRecordedSpeechSampleData.
        manager->startRecordedDictationCaptureWithSessionUUID(sessionUUID);
    });
}

void VLDCommandCenter::_startDictationWithURL(const std::string& url, bool isNarrowBand,
                                              const std::optional<std::string>& language,
                                              kestros::af::AFDictationOptions options, std::optional<std::string> sessionUUID,
                                              SpeechDelegatePtr delegate) {
    _queue->assertCurrent();
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(
        delegate, false, [weak, url, isNarrowBand, language, options, sessionUUID] {
            auto self = weak.lock();
            if (!self) return;
            self->_requestWillStart();
            const auto& manager = self->_speechManager();
            manager->setDictationLanguage(language);
            manager->setDictationOptions(options);
            // The true marks the file as dictation, which is what separates this call from the one
            // in _startSpeechRequestWithURL.
            manager->startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(speechLogPath(url), isNarrowBand, true,
                                                                                sessionUUID);
        });
}

void VLDCommandCenter::_prepareAudioSessionForDelegate(SpeechDelegatePtr delegate,
                                                       std::optional<kestros::af::AFSpeechRequestOptions> options) {
    _queue->assertCurrent();
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, [weak, options] {
        // Only prepares the audio system. No capture is started and the options are not stored as
        // those of the current request, so a start call still has to bring its own.
        if (auto self = weak.lock()) self->_speechManager()->prepareAudioSystemWithOptions(options);
    });
}

// ---- steering speech ---------------------------------------------------------------------------------

void VLDCommandCenter::_addRecordedSpeechSampleData(kestros::plist::Bytes data, const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->assertCurrent();
    // The null test is needed on its own: with no speech delegate set, a null argument would
    // otherwise compare equal and be let through. The stop, cancel and update methods test in the
    // same way.
    if (!delegate || speechDelegate_.get() != delegate) return;
    _speechManager()->addRecordedDictationAudioSampleData(std::move(data));
}

void VLDCommandCenter::_updateSpeechOptions(std::optional<kestros::af::AFSpeechRequestOptions> options,
                                            const VLDCommandCenterSpeechDelegate* delegate) {
    // A call from a client may be put off once until the speech completion runs; the put-off call
    // passes false here.
    _updateSpeechOptions(std::move(options), delegate, true);
}

void VLDCommandCenter::_updateSpeechOptions(std::optional<kestros::af::AFSpeechRequestOptions> options,
                                            const VLDCommandCenterSpeechDelegate* delegate, bool allowUpdateInSpeechCompletion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {} {}", __func__, optionsDescription(options), static_cast<const void*>(delegate));
    if (!delegate || speechDelegate_.get() != delegate) {
        // A client may already steer a capture that is waiting for the previous one to complete,
        // and so is not the speech delegate yet. Its update is hung onto the completion instead of
        // being lost. Without a completion nothing is pending, and the update is ignored.
        if (allowUpdateInSpeechCompletion && speechCompletion_) {
            AFLog(6, AFLogContext::Daemon,
                  "We're not the current delegate, but we have a speech completion. Will try to update in completion");
            std::weak_ptr<VLDCommandCenter> weak = self_;
            // The earlier completion is moved into the new one and runs first, since it may be
            // what makes this client the current delegate. Running the update before it would fail
            // the same test again.
            speechCompletion_ = [previous = std::move(speechCompletion_), weak, options, delegate] {
                if (previous) previous();
                // Passing false ends the chain: if the delegate still does not match, the update
                // is dropped and not put off a second time.
                if (auto self = weak.lock()) self->_updateSpeechOptions(options, delegate, false);
            };
        } else {
            AFLog(6, AFLogContext::Daemon, "Ignoring update speech options from invalid delegate");
        }
        return;
    }
    // The right delegate without options changes nothing, neither on the speech manager nor in the
    // statistics.
    if (!options) return;
    const bool currentUsesAutomatic = currentSpeechRequestOptions_ && currentSpeechRequestOptions_->useAutomaticEndpointing;
    // The server is told only on the change from manual to automatic endpointing. If the current
    // options say no and the new ones yes, the command goes out; if they already said yes, it is
    // not sent again.
    if (options->useAutomaticEndpointing && !currentUsesAutomatic) {
        if (currentSpeechRequestOptions_) currentSpeechRequestOptions_->useAutomaticEndpointing = true;
        const auto contextId = contextAceId(*_speechManager());
        const auto requestId = currentRequest_ ? currentRequest_->aceId() : std::nullopt;
        // The command must refer to the start-speech command of the running capture. If the
        // manager's context says A while the current request is B, or if one of the two has no id,
        // no command is sent; the options below still reach the speech manager.
        if (sameId(contextId, requestId)) {
            _sendEnableServerEndpointerCommandWithRefID(contextId);
        } else {
            AFLog(6, AFLogContext::Daemon,
                  "Skipped enable server endpointer command because (_currentRequest.aceId = {}) and "
                  "(_speechManager.context.aceId = {}) mismatched.",
                  requestId.value_or("(null)"), contextId.value_or("(null)"));
        }
    } else {
        AFLog(6, AFLogContext::Daemon,
              "Skipped enable server endpointer command because _currentSpeechRequestOptions.useAutomaticEndpointing == NO");
    }
    const auto& statistics = _requestStatistics();
    // Only ever set to true here, so a later update with another activation event does not take
    // the gesture back.
    if (options->activationEvent == kActivationEventMotionUp) statistics->setUsedMotionUpGesture(true);
    _speechManager()->updateSpeechOptions(options);
    statistics->setHomeButtonUpFromBeep(options->homeButtonUpFromBeep);
    statistics->setUsedManualEndpointing(!options->useAutomaticEndpointing);
}

void VLDCommandCenter::_stopSpeechWithOptions(std::optional<kestros::af::AFSpeechRequestOptions> options,
                                              const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->assertCurrent();
    if (!delegate || speechDelegate_.get() != delegate) {
        AFLog(6, AFLogContext::Daemon, "Ignoring stop speech from invalid delegate");
        return;
    }
    _speechManager()->stopSpeechCaptureWithOptions(options);
}

void VLDCommandCenter::_cancelSpeechForDelegate(const VLDCommandCenterSpeechDelegate* delegate) {
    _queue->assertCurrent();
    if (!delegate || speechDelegate_.get() != delegate) {
        AFLog(6, AFLogContext::Daemon, "Ignoring cancel speech from invalid delegate");
        return;
    }
    const auto& manager = _speechManager();
    // If nothing is being captured, the call also leaves the current request alone: once the
    // recording is over, this method no longer cancels it.
    if (!manager->isCapturing()) return;
    // The wrist device gives no cancel alert.
    manager->cancelSpeechCaptureSuppressingAlert(kestros::af::AFIsPelto());
    _cancelCurrentRequest();
}

void VLDCommandCenter::_sendSpeechCorrectionInfo(const kestros::af::AFSpeechCorrectionInfo& info,
                                                 const std::optional<kestros::plist::Value>& context) {
    _queue->assertCurrent();
    auto command = VCOSSpeechCorrectionStatistics::create();
    vldSetAFSpeechCorrectionInfo(*command, &info);
    vldSetAFCorrectionContext(*command, context);
    _sendCommandToServer(command);
}

// ---- the start-speech command --------------------------------------------------------------------------

void VLDCommandCenter::_sendContextAndRestrictionsForSpeechRequestWithInfo(const std::shared_ptr<VLDRecordingInfo>& info) {
    _queue->assertCurrent();
    // Dictation goes without the alert context, but the restrictions are sent for both kinds of
    // capture.
    if (!info || !info->isDictation()) _context_updateAlertContext();
    _sendRestrictionsInPreparationForRequest();
}

void VLDCommandCenter::_sendEnableServerEndpointerCommandWithRefID(const std::optional<std::string>& refId) {
    _queue->assertCurrent();
    // The reference id ties the command to the start-speech command whose endpoint the server is
    // to find.
    auto command = VCOSEnableServerEndpointer::create();
    command->setRefId(refId);
    _sendCommandToServer(command, true);
    AFLog(6, AFLogContext::Daemon, "Sent enable server endpointer command.");
}

void VLDCommandCenter::_sendLocationForSpeechRequest(const std::shared_ptr<VCOSStartSpeech>& command) {
    _queue->assertCurrent();
    const auto& location = _locationManager();
    if (!location->needsToSendLocation()) return;
    // Cleared before the update is asked for and not when it arrives, so that another start-speech
    // command in the meantime does not ask for the same location again.
    location->setNeedsToSendLocation(false);
    AFLog(6, AFLogContext::Daemon, "Location manager says we need to send location after StartSpeechRequest");
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The location can arrive after the start-speech command has been sent, so it goes out as a
    // command of its own. Its reference is read when the callback runs, from the start-speech
    // command current at that moment. A missing origin sends nothing.
    location->updateLocationForCommand(nullptr, [weak](std::shared_ptr<VCOSetRequestOrigin> origin) {
        auto self = weak.lock();
        if (!self || !origin) return;
        AFLog(6, AFLogContext::Daemon, "Location manager updated location");
        origin->setRefId(self->startSpeechCommand_ ? self->startSpeechCommand_->aceId() : std::nullopt);
        self->_sendCommandToServer(origin);
    });
    (void)command;
}

void VLDCommandCenter::_sendStartSpeechCommandWithSpeechManager(VLDSpeechManager& manager,
                                                                const std::shared_ptr<VLDRecordingInfo>& info) {
    _queue->assertCurrent();
    if (!info) return;
    // Commands waiting to be retried, the context and the restrictions go out first, so they are
    // handed over for sending ahead of the speech request they prepare.
    _retryNakedCommandsIfNeeded();
    _sendContextAndRestrictionsForSpeechRequestWithInfo(info);

    // Without a client, speech output counts as not muted.
    const bool ttsMuted = currentClient_ && currentClient_->vldTextToSpeechIsMuted();
    std::shared_ptr<VCOSStartSpeech> command;
    // The kind of capture picks the command class. A capture that is no dictation becomes a speech
    // request, or a pronunciation request if the starter set the flag; dictation becomes plain or
    // structured by its transcription mode. What is common to all of them is filled in after the
    // branches.
    if (!info->isDictation()) {
        if (!startingPronunciationRequest_) {
            auto request = VCOSStartSpeechRequest::create();
            request->setTextToSpeechIsMuted(ttsMuted);
            command = request;
        } else {
            auto pronunciation = VCOSStartPronunciationRequest::create();
            // A pronunciation belongs to an earlier exchange: the current request becomes its
            // parent and the reference id names the server command that asked for it. This has to
            // happen before _setCurrentRequest below replaces the current request.
            vldSetParentRequest(*pronunciation, currentRequest_);
            pronunciation->setRefId(currentSpeechRequestOptions_ ? currentSpeechRequestOptions_->serverCommandId
                                                                 : std::nullopt);
            pronunciation->setPronunciationContext(pronunciationContext_);
            command = pronunciation;
        }
    } else {
        const auto dictationOptions = manager.dictationOptions().value_or(kestros::af::AFDictationOptions{});
        // Mode 0 is plain dictation with language, region and application. Mode 1 makes a
        // structured request of the place type and mode 2 one of the person type. If the manager
        // has no dictation options, default-made ones are used.
        const int64_t mode = dictationOptions.transcriptionMode;
        if (mode == 0) {
            auto dictation = vldStartSpeechDictationWithAFDictationOptions(dictationOptions);
            dictation->setLanguage(manager.dictationLanguage());
            dictation->setRegion(kestros::bundle::currentLocaleIdentifier());
            dictation->setCensorSpeech(VLDIsProfanityFilterForced());
            const auto bundle = kestros::bundle::Bundle::main();
            // The application name, version and interaction id are only filled in where the
            // dictation options left them empty, so values from the client are kept. The daemon's
            // own bundle is the fallback for the first two, and a new UUID for the third.
            if (!dictation->applicationName() && bundle) dictation->setApplicationName(bundle->bundleIdentifier());
            if (!dictation->applicationVersion() && bundle) dictation->setApplicationVersion(bundle->version());
            if (!dictation->interactionId()) dictation->setInteractionId(VLDCreateUUIDString());
            command = dictation;
        } else {
            auto structured = VCOSStartStructuredDictationSpeechRequest::create();
            structured->setTextToSpeechIsMuted(ttsMuted);
            if (mode == 1) {
                structured->setStructuredDictationType(
                    std::string(VCOStartStructuredDictationRequestStructuredDictationTypePLACEValue));
                AFLog(6, AFLogContext::Daemon, "starting location dictation request");
            } else if (mode == 2) {
                structured->setStructuredDictationType(
                    std::string(VCOStartStructuredDictationRequestStructuredDictationTypePERSONValue));
                AFLog(6, AFLogContext::Daemon, "starting person dictation request");
            }
            command = structured;
        }
    }

    // Without stored options a null pointer is passed.
    vldSetAFSpeechRequestOptions(*command, currentSpeechRequestOptions_ ? &*currentSpeechRequestOptions_ : nullptr);
    vldSetVLDRecordingInfo(*command, *info);
    if (kestros::af::AFIsInternalInstall()) command->setIsCarryDevice(VLDIsExperimentGroupDevice());
    const auto& motion = _motionManager();
    const auto activity = motion->motionActivity();
    command->setMotionActivity(activity);
    command->setMotionConfidence(motion->motionConfidence());

    if (currentClient_) currentClient_->vldInvalidateCurrentTrailmark();
    // The command goes out as retryable, so its type must be complete here; fields set after this
    // line would come too late for the sending.
    _sendRetryableRequestToServer(command);
    _logAnalyticsEventForCommand(kAnalyticsStartSpeechSent, command.get());
    _setCurrentRequest(command);
    startSpeechCommand_ = command;
    // From here on the manager's context and the current request carry the same id. The packet and
    // update steps compare these two to find out whether a report still belongs to the current
    // request, so both must be set before such a step runs.
    manager.setContext(command->dictionary());
    // An unknown motion activity counts as not driving.
    manager.setIsDriving(activity && *activity == VCOMotionActivityDrivingValue);
    // Automatic endpointing chosen from the start is announced here, right after the command it
    // refers to. If it is only switched on during the capture, _updateSpeechOptions announces it.
    if (currentSpeechRequestOptions_ && currentSpeechRequestOptions_->useAutomaticEndpointing)
        _sendEnableServerEndpointerCommandWithRefID(command->aceId());
    else
        AFLog(6, AFLogContext::Daemon,
              "Skipped enable server endpointer command because _currentSpeechRequestOptions.useAutomaticEndpointing == NO");
    _sendCachedLocationInPreparationForSpeech();
    // Has to come after startSpeechCommand_ was set, because the location callback takes its
    // reference id from that field.
    _sendLocationForSpeechRequest(startSpeechCommand_);
}

// ---- what the speech manager reports -----------------------------------------------------------------
// Reports that reach the server wait behind the speech request group; reports that only inform the
// client go straight onto the queue.

#define VLD_SPEECH_REPORT(where, ...)                                   \
    std::weak_ptr<VLDCommandCenter> weak = self_;                       \
    auto sm = manager.shared_from_this();                               \
    where([weak, sm __VA_OPT__(, ) __VA_ARGS__]() mutable {             \
        auto self = weak.lock();                                        \
        if (!self) return;
// Closes the lambda and the call that VLD_SPEECH_REPORT opened, so the two must be used as a pair.
// The code between them runs on the queue with self and sm in scope, and a return leaves only the
// block. The opening macro also declares weak and sm in the function, which is why methods that
// declare them again put the pair in braces.
#define VLD_END_SPEECH_REPORT \
    });

namespace {

// Queues b on the queue once the group lets it (at once when nothing holds the group).
void behindGroup(const std::optional<kestros::dispatch::Group>& group, const kestros::dispatch::QueuePtr& queue,
                 std::function<void()> b) {
    // The group is read when the report arrives. A report that finds no group is queued directly.
    if (!group) {
        queue->async(std::move(b));
        return;
    }
    auto g = *group;
    g.notify(queue, std::move(b));
}

}  // namespace

void VLDCommandCenter::speechManagerPreheatWithRecordingInfo(VLDSpeechManager& manager, std::shared_ptr<VLDRecordingInfo> info) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    behindGroup(speechRequestGroup_, _queue, [weak, sm, info] {
        auto self = weak.lock();
        // The command can be sent ahead of the recording only if the codec is known. Without it
        // nothing is sent here, and _speechRecordingStartedWithInfo sends the command once the
        // recording runs. The manager is captured strongly, so it is still there when the group
        // lets the block go.
        if (!self || !info || !info->codec()) return;
        self->_sendStartSpeechCommandWithSpeechManager(*sm, info);
    });
}

void VLDCommandCenter::speechManagerWillStartRecordingAtTimestamp(VLDSpeechManager& manager, double timestamp,
                                                                  bool isFromFile, const std::optional<std::string>& sessionUUID) {
    VLD_SPEECH_REPORT(_queue->async, timestamp, isFromFile, sessionUUID)
    if (self->speechDelegate_) self->speechDelegate_->vldSpeechRecordingWillBeginWithSessionUUID(sessionUUID);
    // Audio from a file has no moment at which a recording began, so its timestamp is not stored.
    self->_requestStatistics()->setRecordingWillStartTime(isFromFile ? std::nullopt : std::optional<double>(timestamp));
    (void)sm;
    VLD_END_SPEECH_REPORT
}

void VLDCommandCenter::speechManagerDidStartRecordingWithInfo(VLDSpeechManager& manager, std::shared_ptr<VLDRecordingInfo> info,
                                                              const std::optional<std::string>& sessionUUID) {
    // Taken before anything is queued: the second block may wait long behind the group, and a time
    // read there would make the recording seem to start later than it did.
    const double uptime = kestros::time::uptimeSeconds();
    {
        VLD_SPEECH_REPORT(_queue->async, info, sessionUUID)
        if (self->speechDelegate_)
            self->speechDelegate_->vldSpeechRecordingDidBeginOnAVRecordRoute(info ? info->route().value_or("") : "",
                                                                             sessionUUID);
        (void)sm;
        VLD_END_SPEECH_REPORT
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    // The client was told above without waiting for the group. This part may send the start-speech
    // command, so it waits.
    behindGroup(speechRequestGroup_, _queue, [weak, sm, info, uptime] {
        if (auto self = weak.lock()) self->_speechRecordingStartedWithInfo(*sm, info, uptime);
    });
}

void VLDCommandCenter::speechManagerDidUpdateRecordingWithInfo(VLDSpeechManager& manager, std::shared_ptr<VLDRecordingInfo> info,
                                                               const std::optional<std::string>& sessionUUID) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    behindGroup(speechRequestGroup_, _queue, [weak, sm, info] {
        if (auto self = weak.lock()) self->_speechRecordingUpdatedWithInfo(*sm, info);
    });
    // Queued apart from the server's part, so that the client learns of a changed route even while
    // the group is held. Without recording info, or without a route in it, the client gets an
    // empty string.
    _queue->async([weak, info, sessionUUID] {
        auto self = weak.lock();
        if (self && self->speechDelegate_)
            self->speechDelegate_->vldSpeechRecordingDidChangeAVRecordRoute(info ? info->route().value_or("") : "",
                                                                            sessionUUID);
    });
}

void VLDCommandCenter::speechManagerCapturedPackets(VLDSpeechManager& manager, const std::vector<kestros::plist::Bytes>& packets,
                                                    int64_t totalCount) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    // The packets are captured by value because the reference is only good during the call;
    // packets recorded while the group is held stay in these blocks until it is left.
    behindGroup(speechRequestGroup_, _queue, [weak, sm, packets, totalCount] {
        if (auto self = weak.lock()) self->_speechCapturedPackets(*sm, packets, totalCount);
    });
}

void VLDCommandCenter::speechManagerCapturedFingerprint(VLDSpeechManager&, const kestros::plist::Bytes& fingerprint,
                                                        double duration) {
    // An empty fingerprint is dropped before anything is queued.
    if (fingerprint.empty()) return;
    std::weak_ptr<VLDCommandCenter> weak = self_;
    behindGroup(speechRequestGroup_, _queue, [weak, fingerprint, duration] {
        if (auto self = weak.lock()) self->_acousticId_handleFingerprintDuration(fingerprint, duration);
    });
}

void VLDCommandCenter::speechManagerDidDetectMusic(VLDSpeechManager&) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    behindGroup(speechRequestGroup_, _queue, [weak] {
        if (auto self = weak.lock()) self->_acousticId_musicWasDetected();
    });
}

void VLDCommandCenter::speechManagerDidDelayEndpointForMusic(VLDSpeechManager&) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    behindGroup(speechRequestGroup_, _queue, [weak] {
        if (auto self = weak.lock()) self->_requestStatistics()->setEndpointWasExtendedDueToMusicClassifier();
    });
}

void VLDCommandCenter::speechManagerUpdatedAveragePowerPeakPower(VLDSpeechManager& manager, float average, float peak) {
    VLD_SPEECH_REPORT(_queue->async, average, peak)
    if (self->speechDelegate_) self->speechDelegate_->vldSpeechRecordingDidUpdateAveragePower(average, peak);
    (void)sm;
    VLD_END_SPEECH_REPORT
}

void VLDCommandCenter::speechManagerDidFinishWithTotalPackets(VLDSpeechManager& manager, int64_t totalPackets,
                                                              int64_t endpointMode, int64_t capturingMode,
                                                              const std::optional<std::string>& sessionUUID) {
    {
        // The client is told of the end without waiting for the group. The same block notes the
        // uptime as the effective start of the request, which _speechRecordingStartedWithInfo sets
        // back to zero for a new recording.
        VLD_SPEECH_REPORT(_queue->async, sessionUUID)
        self->requestEffectiveStartTime_ = kestros::time::uptimeSeconds();
        if (self->speechDelegate_) self->speechDelegate_->vldSpeechRecordingDidEndWithSessionUUID(sessionUUID);
        (void)sm;
        VLD_END_SPEECH_REPORT
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    // The finish command waits behind the group like the packets, since it tells the server how
    // many of them there were.
    behindGroup(speechRequestGroup_, _queue, [weak, sm, totalPackets, endpointMode, capturingMode] {
        if (auto self = weak.lock()) self->_speechFinishedWithTotalPackets(*sm, totalPackets, endpointMode, capturingMode);
    });
    // Posted directly by the reporting call, without waiting for the queue or the group, and only
    // on the wrist device for a capture in the speech request mode. Listeners can therefore hear
    // of it before the finish command has been sent.
    if (capturingMode == kCapturingModeSpeechRequest && kestros::af::AFIsPelto()) {
        AFLog(6, AFLogContext::Daemon, "Post QPC event to notifyd: {}", kestros::af::kAssistantKernixNotificationSpeechCaptureFinished);
        kestros::notify::notify_post(kestros::af::kAssistantKernixNotificationSpeechCaptureFinished);
    }
}

void VLDCommandCenter::speechManagerDidCancelWithSessionUUID(VLDSpeechManager& manager,
                                                             const std::optional<std::string>& sessionUUID) {
    {
        VLD_SPEECH_REPORT(_queue->async, sessionUUID)
        if (self->speechDelegate_) self->speechDelegate_->vldSpeechRecordingDidCancelWithSessionUUID(sessionUUID);
        (void)sm;
        VLD_END_SPEECH_REPORT
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    behindGroup(speechRequestGroup_, _queue, [weak, sm] {
        if (auto self = weak.lock()) self->_speechCancelled(*sm);
    });
}

void VLDCommandCenter::speechManagerDidFailWithError(VLDSpeechManager& manager, const kestros::Error& error,
                                                     const std::optional<std::string>& sessionUUID) {
    // A failure without an error of its own.
    const kestros::Error e = error.domain().empty() ? assistantError(kAFErrorSpeechCaptureFailed) : error;
    {
        VLD_SPEECH_REPORT(_queue->async, e, sessionUUID)
        if (self->speechDelegate_) self->speechDelegate_->vldSpeechRecordingDidFail(e, sessionUUID);
        (void)sm;
        VLD_END_SPEECH_REPORT
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto sm = manager.shared_from_this();
    // The same error reaches the speech delegate at once and, after the group, the request
    // delegate, so a failure without a domain reads as code 213 in both places.
    behindGroup(speechRequestGroup_, _queue, [weak, sm, e] {
        if (auto self = weak.lock()) self->_speechFailedWithError(*sm, e);
    });
}

void VLDCommandCenter::speechManagerDidFinishWritingAudioFile(VLDSpeechManager& manager,
                                                              std::shared_ptr<kestros::root::UniqueFd> file,
                                                              const std::optional<kestros::Error>& error,
                                                              const std::optional<std::string>& sessionUUID) {
    VLD_SPEECH_REPORT(_queue->async, file, error, sessionUUID)
    (void)sm;
    if (!self->speechFileDelegate_) return;
    // The field is emptied before the delegate is called. The file is thus reported once, and a
    // delegate which asks for another file during the call does not have its new entry wiped out
    // afterwards.
    auto delegate = std::exchange(self->speechFileDelegate_, nullptr);
    // The descriptor is only lent: the UniqueFd still owns it, and the block's share in it ends
    // with the block. A delegate that needs it for longer has to duplicate it. Without a file the
    // value is -1, and the error is passed along either way.
    delegate->vldAudioFileFinishedWriting(file ? file->get() : -1, error, sessionUUID);
    VLD_END_SPEECH_REPORT
}

void VLDCommandCenter::speechManagerRecognitionDidFailWithError(VLDSpeechManager& manager, const kestros::Error& error,
                                                                const std::optional<std::string>& sessionUUID) {
    VLD_SPEECH_REPORT(_queue->async, error, sessionUUID)
    (void)sm;
    // A recognition failure reported by the speech manager is only logged; neither the request nor
    // the delegates are touched.
    AFLog(3, AFLogContext::Speech, "{} {}", "speechManagerRecognitionDidFailWithError", error.description());
    VLD_END_SPEECH_REPORT
}

void VLDCommandCenter::speechManagerDidDetectStartPoint(VLDSpeechManager& manager, const std::optional<std::string>& sessionUUID) {
    VLD_SPEECH_REPORT(_queue->async, sessionUUID)
    (void)sm;
    if (self->speechDelegate_) self->speechDelegate_->vldSpeechRecordingDidDetectStartPointWithSessionUUID(sessionUUID);
    VLD_END_SPEECH_REPORT
}

#undef VLD_SPEECH_REPORT
#undef VLD_END_SPEECH_REPORT

// ---- the report steps, on the queue ----------------------------------------------------------------------

void VLDCommandCenter::_speechRecordingStartedWithInfo(VLDSpeechManager& manager, const std::shared_ptr<VLDRecordingInfo>& info,
                                                       double uptime) {
    _queue->assertCurrent();
    // A new recording has no effective start yet; the finish report sets it.
    requestEffectiveStartTime_ = 0;
    AFLog(7, AFLogContext::Daemon, "Recording started at {:f}", uptime);
    const auto& statistics = _requestStatistics();
    statistics->markStartedRecordingWithSystemUptime(uptime);
    statistics->setUsedBluetooth(info && info->isBluetooth());
    if (!info) return;
    // The recording is still marked in the statistics above, but the server is not told of
    // captures made only for fingerprints, nor of the secure offline ones below.
    if (info->isFingerprintOnly()) {
        AFLog(6, AFLogContext::Daemon, "Fingerprint only request not sending start speech");
        return;
    }
    if (info->isSecureOfflineOnly()) {
        AFLog(6, AFLogContext::Daemon, "Secure offline request not sending start speech");
        return;
    }
    // The preheat may already have sent the command. If it has, the server only needs what has
    // become different since then, such as the audio details known now that the recording runs.
    if (!startSpeechCommand_) {
        _sendStartSpeechCommandWithSpeechManager(manager, info);
        return;
    }
    auto update = VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *info, currentSpeechRequestOptions_ ? &*currentSpeechRequestOptions_ : nullptr);
    // The update refers to the command it corrects, and it is only sent when it differs from what
    // that command already said.
    update->setRefId(startSpeechCommand_->aceId());
    if (vldIsDifferentFromStartSpeech(*update, *startSpeechCommand_))
        _sendCommandToServer(update);
    else
        AFLog(6, AFLogContext::Daemon, "Recording Info didn't change, not sending update audio");
}

void VLDCommandCenter::_speechRecordingUpdatedWithInfo(VLDSpeechManager& manager, const std::shared_ptr<VLDRecordingInfo>& info) {
    _queue->assertCurrent();
    const auto contextId = contextAceId(manager);
    // Three kinds of update stop here: one without info, one that describes the end alert and not
    // the recording, and one whose capture does not belong to the current request.
    if (!info || info->isEndAlertInfo() || !currentRequest_ || !sameId(contextId, currentRequest_->aceId())) return;
    auto update = VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *info, currentSpeechRequestOptions_ ? &*currentSpeechRequestOptions_ : nullptr);
    update->setRefId(contextId);
    _sendCommandToServer(update);
}

void VLDCommandCenter::_speechCapturedPackets(VLDSpeechManager& manager, const std::vector<kestros::plist::Bytes>& packets,
                                              int64_t total) {
    _queue->assertCurrent();
    const auto contextId = contextAceId(manager);
    // The packets may have waited behind the group. If request A recorded them and B has become
    // current in the meantime, sending them would mix A's audio into B, so they are dropped.
    if (!currentRequest_ || !sameId(contextId, currentRequest_->aceId())) {
        AFLog(7, AFLogContext::Daemon, "Dropping {} packets of another capture", packets.size());
        return;
    }
    kestros::plist::Array array;
    array.reserve(packets.size());
    for (const auto& p : packets) array.append(kestros::plist::Value::data(p));
    auto packet = VCOSSpeechPacket::create();
    packet->setPackets(std::move(array).freeze());
    // The number is the running total including this batch. After a first batch of 3 packets with
    // total 3, a batch of 2 arrives with total 5 and is sent with number 5.
    packet->setPacketNumber(total);
    packet->setRefId(contextId);
    // Total and batch size are equal only while nothing came before, so only the first packets of
    // a capture are logged.
    if (total == static_cast<int64_t>(packets.size()))
        AFLog(6, AFLogContext::Daemon, "Sending the first {} packets of {}", packets.size(), *contextId);
    // Straight to the session: packets wake it, and a replay never repeats them.
    _sendSessionObject(packet, false);
}

void VLDCommandCenter::_speechFinishedWithTotalPackets(VLDSpeechManager& manager, int64_t totalPackets, int64_t endpointMode,
                                                       int64_t capturingMode) {
    _queue->assertCurrent();
    // Without a context no start-speech command is tied to the capture, so there is no speech for
    // the server to finish. The capture is completed below all the same.
    if (const auto contextId = contextAceId(manager)) {
        // When the recognized speech arrived first, _handleSpeechRecognizedWithRefId has already
        // set the baseline as it stopped the capture. Setting it again here would move the point
        // from which times are measured.
        if (!_requestStatistics()->hasSpeechRecognized()) _requestStatistics()->markBaselineTime();
        _session()->aggregator().startWaitingForSpeechResponse();
        auto finish = VCOSFinishSpeech::create();
        finish->setPacketCount(totalPackets);
        finish->setRefId(contextId);
        vldSetAFEndpointMode(*finish, endpointMode);
        _sendCommandToServer(finish);
        AFLog(6, AFLogContext::Daemon, "Sent finish speech for {} after {} packets", *contextId, totalPackets);
        _logAnalyticsEventForCommand(kAnalyticsFinishSpeechSent, finish.get());
        // Cleared only after the finish command was built from it. Later reports of this capture
        // then find no id and are no longer sent to the server.
        manager.setContext(std::nullopt);
    }
    _speechCaptureCompleted();
    // No recognized speech closes an acoustic identification, so the finish of its capture ends
    // the request and tells the request delegate.
    if (capturingMode == kCapturingModeAcousticID) {
        _requestDidEnd();
        if (requestDelegate_) requestDelegate_->vldRequestDidFinish();
    }
}

void VLDCommandCenter::_speechCancelled(VLDSpeechManager& manager) {
    _queue->assertCurrent();
    if (const auto contextId = contextAceId(manager)) {
        _requestDidEnd();
        // The cancel goes to the server only if the cancelled capture still belongs to the current
        // request. If another request has taken its place, that one must not be cancelled on the
        // server.
        if (currentRequest_ && sameId(currentRequest_->aceId(), contextId)) {
            _sendCancelSpeechForCommand(currentRequest_);
            _recordRequestStatisticsMetrics();
        }
        manager.setContext(std::nullopt);
    }
    // Runs with or without a context, so that the speech delegate is also released for a capture
    // that never got a start-speech command.
    _clearSpeechDelegateState();
    _speechCaptureCompleted();
}

void VLDCommandCenter::_speechFailedWithError(VLDSpeechManager& manager, const kestros::Error& error) {
    _queue->assertCurrent();
    const auto contextId = contextAceId(manager);
    if (!contextId) {
        // The capture failed before a command was tied to it. If there is a current request, it is
        // another one and goes on; otherwise the started request is ended here.
        if (!currentRequest_) _requestDidEnd();
    } else if (currentRequest_ && sameId(currentRequest_->aceId(), contextId)) {
        // A reference of its own, because the member is cleared below while the request's class
        // name and id are still needed. The cancel is sent and the delegate told while the request
        // is still the current one.
        const RequestPtr request = currentRequest_;
        _sendCancelSpeechForCommand(request);
        if (requestDelegate_) requestDelegate_->vldRequestDidFailWithError(error, request->className());
        _removeOutstandingRequestId(request->aceId());
        _setCurrentRequest(nullptr);
        _requestDidEnd();
    }
    // These steps are common to all cases, including a context that belongs to a request which is
    // no longer current.
    manager.setContext(std::nullopt);
    _clearSpeechDelegateState();
    _speechCaptureCompleted();
}

// ---- speech results from the server -----------------------------------------------------------------------


bool VLDCommandCenter::_handleSpeechCommand(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    // The first class that fits takes the command together with its completion, and the comma
    // expression then returns true. A false at the end tells the caller that this is no speech
    // command and that nobody has answered it.
    if (auto c = VCOCast<VCOSSpeechRecognized>(command)) return _vcosSpeechRecognized(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOSSpeechPartialResult>(command)) return _vcosSpeechPartialResult(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOSSpeechFailure>(command)) return _vcosSpeechFailure(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOSAbortSpeechRequest>(command)) return _vcosAbortSpeechRequest(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOSVoiceSearchPartialResult>(command))
        return _vcosVoiceSearchPartialResult(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOSVoiceSearchFinalResult>(command)) return _vcosVoiceSearchFinalResult(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOSSuspendClientEndpointer>(command))
        return _vcosSuspendClientEndpointer(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOStructuredDictationResult>(command))
        return _vcoStructuredDictationResult(c, std::move(completion)), true;
    if (auto c = VCOCast<VCOStructuredDictationFailed>(command))
        return _vcoStructuredDictationFailure(c, std::move(completion)), true;
    return false;
}

void VLDCommandCenter::_informSpeechManagerOfRecognitionForElapsedTime(double elapsedTime, bool isFinal, Block completion) {
    _queue->assertCurrent();
    // Only the call that finds no group informs the speech manager, and the group stays held until
    // the manager has updated its options. If a partial result at 1.5 seconds made the group,
    // results that arrive while it exists do not inform the manager again; they only line up
    // behind it.
    if (!speechRecognitionGroup_) {
        kestros::dispatch::Group group;
        group.enter();
        speechRecognitionGroup_ = group;
        _speechManager()->updateOptionsAfterRecognitionForElapsedTime(elapsedTime, isFinal,
                                                                       [group]() mutable { group.leave(); });
    }
    if (completion) {
        auto group = *speechRecognitionGroup_;
        // The block goes through the group even when the manager has already answered, so it is
        // queued and does not run inside this call.
        group.notify(_queue, std::move(completion));
    }
}

void VLDCommandCenter::_handleSpeechRecognizedWithRefId(const std::optional<std::string>& refId, Block delegateBlock) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _informSpeechManagerOfRecognitionForElapsedTime(0, true, [weak, refId, delegateBlock = std::move(delegateBlock)] {
        auto self = weak.lock();
        if (!self) return;
        // The check is made again because time has passed in the group: another start-speech
        // command may have taken over since the caller compared the ids. A result without a
        // reference id is let through.
        if (refId && !self->_refIdIsSpeechStart(refId)) {
            AFLog(4, AFLogContext::Daemon, "SpeechRecognized is no longer valid after updating speech options");
            return;
        }
        const auto& manager = self->_speechManager();
        // The server has recognized the speech while the microphone is still open, so the capture
        // is stopped here. From this moment on the request waits for its answer, hence the
        // baseline and the aggregator's start just below.
        if (manager->isCapturing()) {
            auto options = kestros::af::AFSpeechRequestOptions::initWithActivationEvent(5);
            // The Bluetooth address is carried over from the running request, so that the stop
            // options name the same device.
            if (self->currentSpeechRequestOptions_) options.btDeviceAddress = self->currentSpeechRequestOptions_->btDeviceAddress;
            manager->stopSpeechCaptureWithOptions(options);
            self->_requestStatistics()->markBaselineTime();
            self->_session()->aggregator().startWaitingForSpeechResponse();
        }
        self->_requestStatistics()->markSpeechRecognized();
        self->_session()->aggregator().speechResponseReceived();
        if (delegateBlock) delegateBlock();
        // From now on _endSpeechRequestForCommandWithErrorSuppressAlert no longer reports a
        // recognition failure to the speech delegate, which already has its result.
        self->speechDelegateHasReceivedSpeechRecognized_ = true;
        const auto& start = self->startSpeechCommand_;
        // For plain dictation the recognized speech is the end of the session. A voice search is
        // left out, as its session completes with the final result in _vcosVoiceSearchFinalResult.
        if (std::dynamic_pointer_cast<VCOSStartSpeechDictation>(start) &&
            !std::dynamic_pointer_cast<VCOSStartVoiceSearchRequest>(start))
            self->_dictationSessionDidComplete();
        AFDiagnostics::sharedDiagnostics().logSpeechRecognized();
    });
}

void VLDCommandCenter::_handlePartialResultWithRefId(const std::optional<std::string>& refId, double elapsedTime,
                                                     Block delegateBlock) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _informSpeechManagerOfRecognitionForElapsedTime(elapsedTime, false, [weak, refId, delegateBlock = std::move(delegateBlock)] {
        auto self = weak.lock();
        if (!self) return;
        // As with recognized speech, the start-speech command may have changed while the block
        // waited for the speech manager.
        if (refId && !self->_refIdIsSpeechStart(refId)) {
            AFLog(4, AFLogContext::Daemon, "Partial result is no longer valid after updating speech options");
            return;
        }
        self->_requestStatistics()->markPartialSpeechRecognition();
        self->speechDelegateHasReceivedPartialResult_ = true;
        // Recognized words have arrived, so the timer that the acoustic identification keeps for a
        // partial result is no longer needed.
        self->_acousticId_clearPartialResultTimer();
        if (delegateBlock) delegateBlock();
    });
}

void VLDCommandCenter::_vcosSpeechRecognized(const std::shared_ptr<VCOSSpeechRecognized>& command, CommandCompletion completion) {
    _queue->assertCurrent();
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kAnalyticsSpeechRecognized);
    // A result for an earlier capture must not reach the present speech delegate. It is logged and
    // dropped, and the command is still answered below.
    if (!_refIdIsSpeechStart(command->refId())) {
        AFLog(4, AFLogContext::Daemon, "Got SpeechRecognized for something other than our current speech command. Ignoring.");
    } else {
        std::weak_ptr<VLDCommandCenter> weak = self_;
        _handleSpeechRecognizedWithRefId(command->refId(), [weak, command] {
            auto self = weak.lock();
            // The delegate is looked up when the block runs, not when the command came in, since
            // it may have been replaced or cleared while the block waited.
            if (!self || !self->speechDelegate_) return;
            self->speechDelegate_->vldSpeechRecognized(command, self->_languageModelForSpeechRequest(self->startSpeechCommand_),
                                                       std::nullopt);
        });
    }
    // The command is answered right away, without waiting for the speech manager or for the
    // delegate block queued above.
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcosSpeechPartialResult(const std::shared_ptr<VCOSSpeechPartialResult>& command,
                                                CommandCompletion completion) {
    _queue->assertCurrent();
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kAnalyticsPartialResult);
    if (!_refIdIsSpeechStart(command->refId())) {
        AFLog(4, AFLogContext::Daemon, "Got SpeechPartialResult for something other than our current speech command. Ignoring.");
    } else {
        const auto tokens = command->tokens();
        double elapsed = 0;
        // The elapsed time is the end of the last token, turned from milliseconds into seconds:
        // 1500 becomes 1.5. No tokens, an empty last entry or a missing end time give 0.
        if (!tokens.empty() && tokens.back()) elapsed = static_cast<double>(tokens.back()->endTime().value_or(0)) / 1000.0;
        std::weak_ptr<VLDCommandCenter> weak = self_;
        _handlePartialResultWithRefId(command->refId(), elapsed, [weak, command] {
            auto self = weak.lock();
            if (!self || !self->speechDelegate_) return;
            self->speechDelegate_->vldSpeechRecognizedPartialResult(
                command, self->_languageModelForSpeechRequest(self->startSpeechCommand_));
        });
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcosSpeechFailure(const std::shared_ptr<VCOSSpeechFailure>& command, CommandCompletion completion) {
    _queue->assertCurrent();
    if (!_refIdIsSpeechStart(command->refId())) {
        AFLog(4, AFLogContext::Daemon, "Got SpeechFailure for something other than our current speech command. Ignoring.");
    } else {
        _session()->aggregator().speechResponseReceived();
        // The delegates get an assistant error with the server's description, and the server's own
        // error is kept as the underlying one. The false below leaves the cancel alert of a
        // running capture in place.
        auto error = assistantError(kAFErrorSpeechFailure, command->reasonDescription().value_or(""));
        error.setUnderlying(vld_error(*command));
        _endSpeechRequestForCommandWithErrorSuppressAlert(command, error, false);
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcosAbortSpeechRequest(const std::shared_ptr<VCOSAbortSpeechRequest>& command,
                                               CommandCompletion completion) {
    _queue->assertCurrent();
    const auto reason = command->reason();
    // Only these two reasons cancel the capture silently. With any other reason, or with none, the
    // alert is not suppressed.
    const bool suppressAlert = reason && (*reason == VCOSAbortSpeechRequestReasonACOUSTIC_ID_DETECTEDValue ||
                                          *reason == VCOSAbortSpeechRequestReasonFALSE_TRIGGER_DETECTEDValue);
    _endSpeechRequestForCommandWithErrorSuppressAlert(command, assistantError(kAFErrorSpeechAborted, reason.value_or("")), suppressAlert);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcosVoiceSearchPartialResult(const std::shared_ptr<VCOSVoiceSearchPartialResult>& command,
                                                     CommandCompletion completion) {
    _queue->assertCurrent();
    if (!_refIdIsSpeechStart(command->refId()))
        AFLog(4, AFLogContext::Daemon,
              "Got VoiceSearchPartialResult for something other than our current speech command. Ignoring.");
    else if (speechDelegate_)
        speechDelegate_->vldSpeechDidFindVoiceSearchPartialResult(command);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcosVoiceSearchFinalResult(const std::shared_ptr<VCOSVoiceSearchFinalResult>& command,
                                                   CommandCompletion completion) {
    _queue->assertCurrent();
    if (!_refIdIsSpeechStart(command->refId())) {
        AFLog(4, AFLogContext::Daemon,
              "Got voiceSearchFinalResult for something other than our current speech command. Ignoring.");
    } else {
        if (speechDelegate_) speechDelegate_->vldSpeechDidFindVoiceSearchFinalResult(command);
        // Completes the session even if there is no speech delegate left to receive the result.
        _dictationSessionDidComplete();
    }
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcosSuspendClientEndpointer(const std::shared_ptr<VCOSSuspendClientEndpointer>& command,
                                                    CommandCompletion completion) {
    _queue->assertCurrent();
    if (!_refIdIsSpeechStart(command->refId()))
        AFLog(4, AFLogContext::Daemon,
              "Got suspendClientEndpointer for something other than our current speech command. Ignoring.");
    else
        _handleSuspendClientEndpointer(command);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_handleSuspendClientEndpointer(const std::shared_ptr<VCOSSuspendClientEndpointer>& command) {
    // Both values come in milliseconds and are handed on in seconds. With 2500 processed and a
    // suspension of 1000, the range starts at 2.5 and lasts 1.0, so it reaches to 3.5 seconds.
    // Missing values count as 0.
    VLDSpeechTimeRange range;
    range.start = static_cast<double>(command->audioProcessedMs().value_or(0)) / 1000.0;
    range.duration = static_cast<double>(command->suspendDurationMs().value_or(0)) / 1000.0;
    _speechManager()->suspendAutomaticEndpointingInRange(range);
}

void VLDCommandCenter::_vcoStructuredDictationResult(const std::shared_ptr<VCOStructuredDictationResult>& command,
                                                     CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(3, AFLogContext::Daemon, "Structured dictation result {}", command->description());
    if (speechDelegate_)
        speechDelegate_->vldSpeechRecognizedStructuredResult(command, _languageModelForSpeechRequest(startSpeechCommand_),
                                                             std::nullopt);
    // The result is passed to the delegate in any case, but the dictation session completes only
    // if the capture was started as structured dictation.
    if (std::dynamic_pointer_cast<VCOSStartStructuredDictationSpeechRequest>(startSpeechCommand_))
        _dictationSessionDidComplete();
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoStructuredDictationFailure(const std::shared_ptr<VCOStructuredDictationFailed>& command,
                                                      CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(3, AFLogContext::Daemon, "Structured dictation failed {}", command->recognition().value_or("(null)"));
    const auto error = vld_error(*command);
    // The failure is counted even when no speech delegate is there to be told.
    _recordFailureMetricsForError(error);
    if (speechDelegate_) speechDelegate_->vldSpeechRecognitionDidFail(error, std::nullopt);
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_endSpeechRequestForCommandWithErrorSuppressAlert(const AceObjectPtr& command,
                                                                       const std::optional<kestros::Error>& error,
                                                                       bool suppressAlert) {
    _queue->assertCurrent();
    AFLog(4, AFLogContext::Daemon, "{} {} {} {}", __func__, command ? command->description() : "(null)",
          error ? error->description() : "(null)", suppressAlert ? 1 : 0);
    // Read once at the start, because the two decisions that depend on it must agree: whether the
    // capture is cancelled, and whether the delegate is released now or later.
    const bool waitingForAudioFile = speechDelegate_ && speechDelegate_->vldWaitingForAudioFile();
    const auto& manager = _speechManager();
    // Read before the cancel, so that both reports to the speech delegate below carry the id of
    // the capture that was running.
    const auto sessionUUID = manager->sessionUUID();
    if (manager->isCapturing()) {
        if (!waitingForAudioFile) {
            manager->cancelSpeechCaptureSuppressingAlert(suppressAlert);
            // With the context gone, packets still waiting in the queue no longer match the
            // current request and are dropped.
            manager->setContext(std::nullopt);
            if (speechDelegate_) speechDelegate_->vldSpeechRecordingDidEndWithSessionUUID(sessionUUID);
        } else {
            AFLog(4, AFLogContext::Daemon, "Recognition failed, but we're waiting to write an audio file. Don't cancel recording");
        }
    }
    // The speech delegate hears of a failure only while it still waits for the result: a
    // start-speech command must exist and no recognized speech may have been delivered.
    if (startSpeechCommand_ && !speechDelegateHasReceivedSpeechRecognized_ && speechDelegate_)
        speechDelegate_->vldSpeechRecognitionDidFail(error.value_or(assistantError(kAFErrorSpeechRequestEnded)), sessionUUID);
    // Without a command the current request is ended whatever its id. With one, its reference id
    // must name the current request: a command for A leaves a current request B in place.
    if (currentRequest_ && (!command || sameId(command->refId(), currentRequest_->aceId()))) {
        if (requestDelegate_)
            requestDelegate_->vldRequestDidFailWithError(error.value_or(assistantError(kAFErrorSpeechRequestEnded)),
                                                         currentRequest_->className());
        _setCurrentRequest(nullptr);
    }
    // A client waiting for its audio file still needs the reports of the recording, so the
    // delegate state is kept until the speech completion runs.
    if (waitingForAudioFile) {
        std::weak_ptr<VLDCommandCenter> weak = self_;
        // Here the state is cleared first and the earlier completion runs after it, the other way
        // round than in _updateSpeechOptions. The earlier completion may set up the next client,
        // and clearing after that would wipe out the new delegate.
        speechCompletion_ = [previous = std::move(speechCompletion_), weak] {
            AFLog(6, AFLogContext::Daemon, "Clearing speech delegate in recording completion");
            if (auto self = weak.lock()) self->_clearSpeechDelegateState();
            if (previous) previous();
        };
    } else {
        _clearSpeechDelegateState();
    }
    // Released only after the failure was reported above.
    requestDelegate_.reset();
    _retryManager()->endRetryableRequestForCommand(command.get());
    _requestDidEnd();
}

