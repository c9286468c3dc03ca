#include "velorad/Speech/VLDSpeechManager.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/AFDiagnostics.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechCompressor.h"
#include "velorad/Speech/VLDSpeechLog.h"
#include "velorad/Speech/VLDSpeechManagerDelegate.h"
#include "velorad/Speech/VLDSpeechPlaybackSimulator.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace dispatch = kestros::dispatch;

namespace {

constexpr int kRootQueuePriority = 46;
constexpr const char* kProfileVersion = "1.0";
// Speech events of the request options that the start tells apart.
constexpr int64_t kSpeechEventVoiceTrigger = 8;
constexpr int64_t kSpeechEventVoiceTriggerHandsFree = 11;
constexpr int64_t kSpeechEventUpdatesStateFirst = 10;

void logAnalytics(int64_t type) { kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(type); }

Error assistantError(int64_t code) { return Error(kestros::af::kAFAssistantErrorDomain, code); }

// A language code names a file: only a locale identifier ("en", "en_US", "zh-Hans-CN") may.
bool isLocaleIdentifier(const std::string& code) {
    if (code.empty() || code.size() > 35) return false;
    size_t part = 0, length = 0;
    for (size_t i = 0; i <= code.size(); ++i) {
        if (i == code.size() || code[i] == '_' || code[i] == '-') {
            if (length == 0 || length > 8) return false;
            ++part;
            length = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(code[i]);
        if (part == 0 ? !std::isalpha(c) : !std::isalnum(c)) return false;
        ++length;
    }
    return true;
}

}  // namespace

const char* VLDSpeechStateName(int state) {
    static const char* const names[] = {"VLDSpeechStateInitial", "VLDSpeechStateRecordingStarted",
                                        "VLDSpeechStateRecording", "VLDSpeechStateStopping",
                                        "VLDSpeechStateCanceling"};
    return state >= 0 && state < 5 ? names[state] : "unknown";
}

VLDSpeechManager::VLDSpeechManager()
    : _rootQueue(VLDCreateRootQueue(std::string("VLDSpeechManagerRootQueue"), kRootQueuePriority)),
      _queue(dispatch::Queue::createSerial("VLDSpeechManagerQueue", dispatch::Queue::global(dispatch::Priority::UserInteractive))),
      _speechLog(VLDSpeechLog::create()),
      // The recorder works on the manager's queue; it is told its delegate at first use, when the
      // manager can hand out references to itself.
      _speechRecorder(VLDSpeechRecorder::initWithQueue(_queue)) {}

VLDSpeechManager::~VLDSpeechManager() {
    if (_speechRecorder) {
        _speechRecorder->setDelegate({});
        _speechRecorder->setPowerDelegate({});
    }
}

template <class F>
void VLDSpeechManager::_async(F&& f) {
    std::weak_ptr<VLDSpeechManager> weak = weak_from_this();
    _queue->async([weak, f = std::forward<F>(f)]() mutable {
        if (auto self = weak.lock()) f(*self);
    });
}

void VLDSpeechManager::setDelegate(std::weak_ptr<VLDSpeechManagerDelegate> delegate) {
    _async([delegate = std::move(delegate)](VLDSpeechManager& self) { self._delegate = delegate; });
}

// ---- sources ---------------------------------------------------------------------------------------------

const std::shared_ptr<VLDSpeechRecorder>& VLDSpeechManager::_speechRecorderCreatingIfNeeded() {
    if (!_speechRecorder) _speechRecorder = VLDSpeechRecorder::initWithQueue(_queue);
    if (!_speechRecorderIsWired) {
        _speechRecorderIsWired = true;
        _speechRecorder->setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate>(shared_from_this()));
        _speechRecorder->setPowerDelegate(std::weak_ptr<VLDSpeechCapturingPowerDelegate>(shared_from_this()));
        AFLog(6, AFLogContext::Speech, "{} created local speech recorder {}", fmt::ptr(this), fmt::ptr(_speechRecorder.get()));
    }
    return _speechRecorder;
}

const std::shared_ptr<VLDSpeechCompressor>& VLDSpeechManager::_speechCompressorCreatingIfNeeded() {
    if (!_speechCompressor) {
        _speechCompressor = std::make_shared<VLDSpeechCompressor>();
        _speechCompressor->setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate>(shared_from_this()));
        AFLog(6, AFLogContext::Speech, "{} created speech compressor {}", fmt::ptr(this), fmt::ptr(_speechCompressor.get()));
    }
    return _speechCompressor;
}

VLDSpeechCapturing* VLDSpeechManager::_currentSource() {
    if (_currentCapturing == Source::Compressor && _speechCompressor) return _speechCompressor.get();
    if (_currentCapturing == Source::Simulator && _playbackSimulator) return _playbackSimulator.get();
    return _speechRecorderCreatingIfNeeded().get();
}

std::shared_ptr<VLDSpeechRecorder> VLDSpeechManager::speechRecorder() const {
    return _queue->syncValue([this] { return _speechRecorder; });
}

// ---- delegate messages ----------------------------------------------------------------------------------------

bool VLDSpeechManager::_canTalk(const char* method) {
    if (_shouldTalkToDelegate) return true;
    AFLog(3, AFLogContext::Speech, "Speech finished dropping callback {}", method);
    return false;
}

void VLDSpeechManager::_clearDelegateInfo() {
    AFLog(6, AFLogContext::Speech, "VLDSpeechManager no longer talking to delegate");
    if (_speechRecorder) _speechRecorder->stopUpdatingPower();
    _shouldTalkToDelegate = false;
    _setSessionUUID(std::nullopt);
    _capturingMode = VLDSpeechCapturingModeNone;
}

void VLDSpeechManager::_tellWillStart(double timestamp, bool isFromFile) {
    if (!_canTalk("_tellDelegateWillStartRecording")) return;
    if (auto d = _delegate.lock()) d->speechManagerWillStartRecordingAtTimestamp(*this, timestamp, isFromFile, sessionUUID());
}

void VLDSpeechManager::_tellFailure(const Error& error) {
    if (!_canTalk("_tellDelegateDidFail")) return;
    if (auto d = _delegate.lock()) d->speechManagerDidFailWithError(*this, error, sessionUUID());
    _clearDelegateInfo();
}

void VLDSpeechManager::_setSessionUUID(std::optional<std::string> uuid) {
    std::lock_guard l(_plainLock);
    _sessionUUID = std::move(uuid);
}

// ---- starts ------------------------------------------------------------------------------------------------------

void VLDSpeechManager::startSpeechCaptureForRequestWithOptions(const Options& options,
                                                               const std::optional<std::string>& sessionUUID) {
    _fixedPriorityStart(VLDSpeechCapturingModeVelora, options, sessionUUID);
}

void VLDSpeechManager::startSpeechCaptureForRequestWithOptions(const std::optional<std::string>& sessionUUID) {
    startSpeechCaptureForRequestWithOptions(Options::initWithActivationEvent(kestros::af::kAFSpeechEventButton), sessionUUID);
}

void VLDSpeechManager::startSpeechCaptureForDictationWithOptions(const Options& options,
                                                                 const std::optional<std::string>& sessionUUID,
                                                                 bool secureOfflineOnly) {
    AFLog(6, AFLogContext::Speech, "secureOfflineOnly is {}", int(secureOfflineOnly));
    _fixedPriorityStart(secureOfflineOnly ? VLDSpeechCapturingModeDictationSecureOfflineOnly : VLDSpeechCapturingModeDictation,
                        options, sessionUUID);
}

void VLDSpeechManager::startAcousticIDCaptureWithOptions(const Options& options, const std::optional<std::string>& sessionUUID) {
    _fixedPriorityStart(VLDSpeechCapturingModeFingerprintOnly, options, sessionUUID);
}

void VLDSpeechManager::_fixedPriorityStart(int mode, const Options& options, const std::optional<std::string>& sessionUUID) {
    logAnalytics(30);
    // Everything queued until the start step is over runs at the root queue's fixed priority.
    if (_rootQueue) _queue->setTarget(_rootQueue);
    _async([mode, options, sessionUUID](VLDSpeechManager& self) {
        self._liveStart(mode, options, sessionUUID);
        self._queue->setTarget(dispatch::Queue::global(dispatch::Priority::UserInteractive));
        logAnalytics(31);
    });
}

void VLDSpeechManager::_liveStart(int mode, const Options& o, const std::optional<std::string>& uuid) {
    if (_speechState != VLDSpeechStateInitial) {
        AFLog(3, AFLogContext::Speech, "Asked to start recording when we're already in state {}", VLDSpeechStateName(_speechState));
        _tellFailure(assistantError(kVLDSpeechErrorBadState));
        // The refusal took the running capture's delegate away: nobody would hear of it again,
        // so it must not go on recording either (one already stopping ends by itself).
        if (_speechState == VLDSpeechStateRecordingStarted || _speechState == VLDSpeechStateRecording) _cancelOnQueue(false);
        return;
    }
    _shouldTalkToDelegate = true;
    _setSessionUUID(uuid);
    _capturingMode = mode;
    auto recorder = _speechRecorderCreatingIfNeeded();
    _currentCapturing = Source::Recorder;
    recorder->prepareForMode(mode);
    const int64_t event = o.activationEvent;
    if (event == kSpeechEventUpdatesStateFirst) _updateCapturingState(o);
    if ((mode == VLDSpeechCapturingModeVelora || mode == VLDSpeechCapturingModeDictation) && !VLDIsPeltoDevice() &&
        event != kSpeechEventVoiceTrigger && event != kSpeechEventVoiceTriggerHandsFree) {
        auto info = recorder->recordingInfoForPreheatWithEvent(event);
        if (_canTalk("_tellDelegatePreheatWithRecordingInfo"))
            if (auto d = _delegate.lock()) d->speechManagerPreheatWithRecordingInfo(*this, info);
    }
    if (event != kSpeechEventUpdatesStateFirst) _updateCapturingState(o);
    recorder->setFingerprintingEnabled(mode == VLDSpeechCapturingModeFingerprintOnly || o.acousticIdEnabled);
    recorder->setAudioFileType(o.audioFileType);
    recorder->setAudioFileHandle(o.audioFileHandle);
    recorder->setIsDriving(isDriving());

    double willStartTime = 0;
    std::optional<Error> error;
    const bool started = recorder->startSpeechCaptureWithWillStartHandler(
        [this, &willStartTime] {
            willStartTime = kestros::time::uptimeSeconds();
            _tellWillStart(willStartTime, false);
        },
        &error);
    const double afterStart = kestros::time::uptimeSeconds();
    if (started) {
        if (mode == VLDSpeechCapturingModeVelora && o.isInitialBringUp)
            kestros::af::AFAggregator::logTimeToBeepWithDuration(willStartTime - o.expectedActivationEventTime);
        recorder->startUpdatingPower();
    } else {
        // The delegate always sees a will-start before the failure.
        if (willStartTime == 0) {
            AFLog(6, AFLogContext::Speech, "Inserting will start on speech failure");
            _tellWillStart(afterStart, false);
        }
        const Error failure = error.value_or(assistantError(kVLDSpeechErrorStartFailed));
        _tellFailure(failure);
        if (o.audioFileType != 0)
            if (auto d = _delegate.lock()) d->speechManagerDidFinishWritingAudioFile(*this, nullptr, failure, sessionUUID());
    }
    _speechState = started ? VLDSpeechStateRecordingStarted : VLDSpeechStateInitial;
}

void VLDSpeechManager::_updateCapturingState(const std::optional<Options>& o) {
    if (!o) return;
    auto* source = _currentSource();
    source->setUseAutomaticEndpointing(_capturingMode == VLDSpeechCapturingModeFingerprintOnly ? false
                                                                                                : o->useAutomaticEndpointing);
    source->setSpeechEvent(o->activationEvent, o->activationEventTime, o->btDeviceAddress);
}

void VLDSpeechManager::startRecordedDictationCaptureWithSessionUUID(const std::optional<std::string>& uuid) {
    _async([uuid](VLDSpeechManager& self) {
        self._shouldTalkToDelegate = true;
        self._setSessionUUID(uuid);
        self._capturingMode = VLDSpeechCapturingModeDictation;
        auto compressor = self._speechCompressorCreatingIfNeeded();
        compressor->reset();
        self._currentCapturing = Source::Compressor;
        compressor->startCompression();
        self._tellWillStart(kestros::time::uptimeSeconds(), false);
        self._speechState = VLDSpeechStateRecordingStarted;
    });
}

void VLDSpeechManager::startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(
    const std::optional<std::filesystem::path>& url, bool isNarrowBand, bool isDictation,
    const std::optional<std::string>& uuid) {
    _async([url, isNarrowBand, isDictation, uuid](VLDSpeechManager& self) {
        self._shouldTalkToDelegate = true;
        self._setSessionUUID(uuid);
        self._capturingMode = isDictation ? VLDSpeechCapturingModeDictation : VLDSpeechCapturingModeVelora;
        auto simulator = VLDSpeechPlaybackSimulator::create();
        self._playbackSimulator = simulator;
        self._currentCapturing = Source::Simulator;
        simulator->setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate>(self.shared_from_this()));
        std::weak_ptr<VLDSpeechManager> weak = self.weak_from_this();
        std::weak_ptr<VLDSpeechPlaybackSimulator> weakSimulator = simulator;
        simulator->startPlaybackWithURLNarrowBandDictationCompletion(url, isNarrowBand, isDictation, [weak, weakSimulator] {
            auto self = weak.lock();
            if (!self) return;
            self->_async([weakSimulator](VLDSpeechManager& self) {
                // Only the playback that ended gives the recorder back; a newer one keeps its place.
                if (self._playbackSimulator && self._playbackSimulator != weakSimulator.lock()) return;
                if (self._currentCapturing == Source::Simulator) self._currentCapturing = Source::Recorder;
                self._playbackSimulator.reset();
            });
        });
        self._tellWillStart(kestros::time::uptimeSeconds(), true);
        self._speechState = VLDSpeechStateRecordingStarted;
    });
}

void VLDSpeechManager::addRecordedDictationAudioSampleData(kestros::plist::Bytes data) {
    _async([data = std::move(data)](VLDSpeechManager& self) {
        self._speechCompressorCreatingIfNeeded()->addAudioSampleData(data);
    });
}

// ---- idle-time preparation and options ----------------------------------------------------------------------------

void VLDSpeechManager::preheat() {
    _async([](VLDSpeechManager& self) {
        if (self._speechState != VLDSpeechStateInitial) return;
        ++self._preheats;
        self._speechRecorderCreatingIfNeeded()->preheat();
    });
}

void VLDSpeechManager::eagerlyInitializeAudioRecording() {
    _async([](VLDSpeechManager& self) { self._speechRecorderCreatingIfNeeded()->eagerlyInitializeAudioRecording(); });
}

void VLDSpeechManager::prepareAudioSystemWithOptions(const std::optional<Options>& options) {
    _async([options](VLDSpeechManager& self) {
        ++self._audioSystemPreparations;
        if (options) self._updateCapturingState(options);
        if (self._speechState == VLDSpeechStateInitial) self._speechRecorderCreatingIfNeeded()->prepareSpeechCapture();
    });
}

void VLDSpeechManager::updateSpeechOptions(const std::optional<Options>& options) {
    logAnalytics(32);
    _async([options](VLDSpeechManager& self) { self._updateCapturingState(options); });
}

void VLDSpeechManager::updateOptionsAfterRecognitionForElapsedTime(double elapsedTime, bool isFinal, Block completion) {
    _async([elapsedTime, isFinal, completion = std::move(completion)](VLDSpeechManager& self) mutable {
        self._speechRecorderCreatingIfNeeded()->setSpeechWasRecognizedForElapsedTimeIsFinal(elapsedTime, isFinal);
        if (!completion) return;
        if (self._speechState == VLDSpeechStateStopping || self._speechState == VLDSpeechStateCanceling ||
            self._recordStoppedCompletion) {
            self._recordStoppedCompletion = [previous = std::move(self._recordStoppedCompletion),
                                             completion = std::move(completion)] {
                if (previous) previous();
                completion();
            };
        } else {
            completion();
        }
    });
}

void VLDSpeechManager::suspendAutomaticEndpointingInRange(VLDSpeechTimeRange range) {
    _async([range](VLDSpeechManager& self) { self._currentSource()->suspendAutomaticEndpointingInRange(range); });
}

void VLDSpeechManager::stopFingerprintingForSuccess(bool success) {
    _async([success](VLDSpeechManager& self) {
        auto* source = self._currentSource();
        if (success) source->forceSuccessAudioAlertOnStop();
        source->setFingerprintingEnabled(false);
    });
}

// ---- stop, cancel, end of session -------------------------------------------------------------------------------------

void VLDSpeechManager::stopSpeechCaptureWithOptions(const std::optional<Options>& options) {
    stopSpeechCaptureWithOptions(options, false);
}

void VLDSpeechManager::stopSpeechCaptureWithOptions(const std::optional<Options>& options, bool suppressAlert) {
    logAnalytics(34);
    _queue->sync([&] { _stopOnQueue(options, suppressAlert); });
}

void VLDSpeechManager::stopSpeechCaptureIfFingerprintingOnlyWithOptions(const std::optional<Options>& options,
                                                                        bool suppressAlert) {
    logAnalytics(34);
    _queue->sync([&] {
        if (_capturingMode == VLDSpeechCapturingModeFingerprintOnly) _stopOnQueue(options, suppressAlert);
    });
}

void VLDSpeechManager::_stopOnQueue(const std::optional<Options>& options, bool suppressAlert) {
    const int64_t event = options ? options->activationEvent : 0;
    std::weak_ptr<VLDSpeechManager> weak = weak_from_this();
    auto stop = [weak, event, suppressAlert] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, AFLogContext::Speech, "Stopping speech capture");
        self->_currentSource()->stopSpeechCaptureForEvent(event, suppressAlert);
        self->_speechState = VLDSpeechStateStopping;
    };
    if (_speechState == VLDSpeechStateRecording) {
        stop();
    } else if (_speechState == VLDSpeechStateRecordingStarted) {
        _recordStartedCompletion = [weak, stop] {
            auto self = weak.lock();
            if (!self) return;
            if (self->_speechState == VLDSpeechStateRecording) stop();
            else AFLog(6, AFLogContext::Speech, "Recording failed to start, ignoring stop in completion");
        };
    } else {
        AFLog(3, AFLogContext::Speech, "Error: asked to stop when we're in state {}", VLDSpeechStateName(_speechState));
    }
    if (options) _updateCapturingState(options);
}

void VLDSpeechManager::cancelSpeechCaptureSuppressingAlert(bool suppressAlert) {
    logAnalytics(33);
    _queue->sync([&] { _cancelOnQueue(suppressAlert); });
}

void VLDSpeechManager::_cancelOnQueue(bool suppressAlert) {
    std::weak_ptr<VLDSpeechManager> weak = weak_from_this();
    auto cancel = [weak, suppressAlert] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, AFLogContext::Speech, "Canceling speech capture");
        self->_currentSource()->cancelSpeechCaptureSuppressingAlert(suppressAlert);
        if (self->_speechLog) self->_speechLog->cancelCurrentSpeechLog();
        self->_speechState = VLDSpeechStateCanceling;
    };
    if (_speechState == VLDSpeechStateRecording) {
        cancel();
    } else if (_speechState == VLDSpeechStateRecordingStarted) {
        AFLog(6, AFLogContext::Speech, "Recording started canceling in record start completion");
        _recordStartedCompletion = [weak, cancel] {
            auto self = weak.lock();
            if (!self) return;
            AFLog(6, AFLogContext::Speech, "Canceling speech capture in completion");
            if (self->_speechState == VLDSpeechStateRecording) cancel();
            else AFLog(6, AFLogContext::Speech, "Recording failed to start, ignoring cancel in completion");
        };
    } else {
        AFLog(4, AFLogContext::Speech, "Error: asked to cancel when we're in state {}", VLDSpeechStateName(_speechState));
    }
}

void VLDSpeechManager::_cancelRecordingWithError(std::optional<Error> error) {
    _recordingError = std::move(error);
    _currentSource()->cancelSpeechCaptureSuppressingAlert(false);
    _speechState = VLDSpeechStateCanceling;
}

void VLDSpeechManager::_releaseAudioSession() { _currentSource()->releaseAudioSession(); }

void VLDSpeechManager::endSession() {
    _queue->sync([this] {
        ++_endSessions;
        std::weak_ptr<VLDSpeechManager> weak = weak_from_this();
        auto release = [weak] {
            if (auto self = weak.lock()) self->_releaseAudioSession();
        };
        switch (_speechState) {
            case VLDSpeechStateStopping:
            case VLDSpeechStateCanceling:
                AFLog(6, AFLogContext::Speech, "Stopping, waiting for did stop to release session");
                _recordStoppedCompletion = release;
                break;
            case VLDSpeechStateRecording:
                AFLog(6, AFLogContext::Speech, "Recording, stopping record to release session");
                _recordStoppedCompletion = release;
                _cancelRecordingWithError(std::nullopt);
                break;
            case VLDSpeechStateRecordingStarted:
                AFLog(6, AFLogContext::Speech, "Started, waiting for did start to stop recording then release session");
                _recordStartedCompletion = [weak, release] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (self->_speechState == VLDSpeechStateRecording) {
                        self->_recordStoppedCompletion = release;
                        self->_cancelRecordingWithError(std::nullopt);
                    } else {
                        AFLog(6, AFLogContext::Speech, "Recording failed to start releasing session in completion");
                        release();
                    }
                };
                break;
            default:
                AFLog(6, AFLogContext::Speech, "Asking AVVoiceController to release its audio session now");
                release();
                break;
        }
    });
}

void VLDSpeechManager::endSessionIfIdle() {
    _queue->sync([this] {
        ++_idleSessionEnds;
        if (_speechState == VLDSpeechStateInitial) {
            AFLog(6, AFLogContext::Speech, "{} and we're idle", "endSessionIfIdle");
            _releaseAudioSession();
        } else {
            AFLog(6, AFLogContext::Speech, "{} but we're NOT idle", "endSessionIfIdle");
        }
    });
}

bool VLDSpeechManager::isCapturing() const {
    return _queue->syncValue([this] {
        return _speechState == VLDSpeechStateRecordingStarted || _speechState == VLDSpeechStateRecording;
    });
}

bool VLDSpeechManager::isStopped() const {
    return _queue->syncValue([this] { return _speechState == VLDSpeechStateInitial; });
}

int VLDSpeechManager::speechState() const {
    return _queue->syncValue([this] { return _speechState; });
}
int VLDSpeechManager::capturingMode() const {
    return _queue->syncValue([this] { return _capturingMode; });
}
size_t VLDSpeechManager::preheatCount() const {
    return _queue->syncValue([this] { return _preheats; });
}
size_t VLDSpeechManager::endSessionCount() const {
    return _queue->syncValue([this] { return _endSessions; });
}
size_t VLDSpeechManager::prepareAudioSystemCount() const {
    return _queue->syncValue([this] { return _audioSystemPreparations; });
}
size_t VLDSpeechManager::endSessionIfIdleCount() const {
    return _queue->syncValue([this] { return _idleSessionEnds; });
}

// ---- plain properties ----------------------------------------------------------------------------------------------

std::optional<std::string> VLDSpeechManager::dictationLanguage() const {
    std::lock_guard l(_plainLock);
    return _dictationLanguage;
}
void VLDSpeechManager::setDictationLanguage(std::optional<std::string> language) {
    std::lock_guard l(_plainLock);
    _dictationLanguage = std::move(language);
}
std::optional<kestros::af::AFDictationOptions> VLDSpeechManager::dictationOptions() const {
    std::lock_guard l(_plainLock);
    return _dictationOptions;
}
void VLDSpeechManager::setDictationOptions(std::optional<kestros::af::AFDictationOptions> options) {
    std::lock_guard l(_plainLock);
    _dictationOptions = std::move(options);
}
std::optional<kestros::plist::Value> VLDSpeechManager::context() const {
    std::lock_guard l(_plainLock);
    return _context;
}
void VLDSpeechManager::setContext(std::optional<kestros::plist::Value> context) {
    std::lock_guard l(_plainLock);
    _context = std::move(context);
}
bool VLDSpeechManager::isDriving() const {
    std::lock_guard l(_plainLock);
    return _isDriving;
}
void VLDSpeechManager::setIsDriving(bool isDriving) {
    std::lock_guard l(_plainLock);
    _isDriving = isDriving;
}
std::optional<std::string> VLDSpeechManager::sessionUUID() const {
    std::lock_guard l(_plainLock);
    return _sessionUUID;
}

// ---- source callbacks -------------------------------------------------------------------------------------------------

void VLDSpeechManager::speechCapturingDidStartRecordingSuccessfully(bool success, const std::optional<Error>& error,
                                                                    std::shared_ptr<VLDRecordingInfo> info) {
    _async([success, error, info](VLDSpeechManager& self) {
        if (success) {
            self._speechState = VLDSpeechStateRecording;
            const auto codec = info ? info->codec() : std::nullopt;
            if (codec) {
                if (self._canTalk("_tellDelegateDidStartRecordingWithInfo"))
                    if (auto d = self._delegate.lock()) d->speechManagerDidStartRecordingWithInfo(self, info, self.sessionUUID());
                if (self._speechLog) self._speechLog->beginNewSpeechLogWithFormat(*codec);
            } else {
                self._cancelRecordingWithError(assistantError(kVLDSpeechErrorCodec));
            }
        } else {
            self._speechState = VLDSpeechStateInitial;
            self._tellFailure(error.value_or(assistantError(kVLDSpeechErrorStartFailed)));
        }
        if (auto completion = std::exchange(self._recordStartedCompletion, nullptr)) completion();
    });
}

void VLDSpeechManager::speechCapturingDidUpdateRecordingInfo(std::shared_ptr<VLDRecordingInfo> info) {
    _async([info](VLDSpeechManager& self) {
        if (!self._canTalk("_tellDelegateDidUpdateRecordingWithInfo")) return;
        if (auto d = self._delegate.lock()) d->speechManagerDidUpdateRecordingWithInfo(self, info, self.sessionUUID());
    });
}

void VLDSpeechManager::speechCapturingDidRecordSpeechPackets(const std::vector<kestros::plist::Bytes>& packets,
                                                             uint32_t total) {
    _async([packets, total](VLDSpeechManager& self) {
        if (self._speechLog) self._speechLog->appendSpeechPackets(packets);
        if (!self._canTalk("_tellDelegateCapturedPackets")) return;
        if (auto d = self._delegate.lock()) d->speechManagerCapturedPackets(self, packets, total);
    });
}

void VLDSpeechManager::speechCapturingWillStopRecording(bool timedOut) {
    _async([timedOut](VLDSpeechManager& self) {
        self._speechState = timedOut ? VLDSpeechStateCanceling : VLDSpeechStateStopping;
    });
}

void VLDSpeechManager::speechCapturingDidStopRecordingWithError(const std::optional<Error>& error, int64_t endpointMode,
                                                                uint32_t total) {
    AFDiagnostics::sharedDiagnostics().logVoiceRecordingEnd();
    _async([error, endpointMode, total](VLDSpeechManager& self) {
        const auto e = error ? error : self._recordingError;
        self._recordingStopped(e, endpointMode, total);
        self._recordingError.reset();
    });
}

void VLDSpeechManager::_recordingStopped(const std::optional<Error>& error, int64_t endpointMode, uint32_t total) {
    const int previous = std::exchange(_speechState, VLDSpeechStateInitial);
    if (error) {
        _tellFailure(*error);
    } else if (previous != VLDSpeechStateCanceling) {
        if (_canTalk("_tellDelegateDidFinish")) {
            if (auto d = _delegate.lock())
                d->speechManagerDidFinishWithTotalPackets(*this, total, endpointMode, _capturingMode, sessionUUID());
            _clearDelegateInfo();
        }
    } else if (_canTalk("_tellDelegateDidCancel")) {
        if (auto d = _delegate.lock()) d->speechManagerDidCancelWithSessionUUID(*this, sessionUUID());
        _clearDelegateInfo();
    }
    if (_speechLog) _speechLog->endSpeechLog();
    if (auto completion = std::exchange(_recordStoppedCompletion, nullptr)) {
        AFLog(6, AFLogContext::Speech, "Invoking recording stopped completion");
        completion();
    }
}

void VLDSpeechManager::speechCapturingDidReceiveFingerprint(const kestros::plist::Bytes& fingerprint, double duration) {
    _async([fingerprint, duration](VLDSpeechManager& self) {
        if (!self._canTalk("_tellDelegateCapturedFingerprint")) return;
        if (auto d = self._delegate.lock()) d->speechManagerCapturedFingerprint(self, fingerprint, duration);
    });
}

void VLDSpeechManager::speechCapturingDidDetectMusic() {
    _async([](VLDSpeechManager& self) {
        if (!self._canTalk("_tellDelegateDidDetectMusic")) return;
        if (auto d = self._delegate.lock()) d->speechManagerDidDetectMusic(self);
    });
}

void VLDSpeechManager::speechCapturingDidDelayEndpointForMusic() {
    _async([](VLDSpeechManager& self) {
        if (!self._canTalk("_tellDelegateDidDelayEndpointForMusic")) return;
        if (auto d = self._delegate.lock()) d->speechManagerDidDelayEndpointForMusic(self);
    });
}

void VLDSpeechManager::speechCapturingDidFinishWritingAudioFile(std::shared_ptr<kestros::root::UniqueFd> file,
                                                                const std::optional<Error>& error) {
    _async([file, error](VLDSpeechManager& self) {
        if (auto d = self._delegate.lock()) d->speechManagerDidFinishWritingAudioFile(self, file, error, self.sessionUUID());
    });
}

void VLDSpeechManager::speechCapturingDidDetectStartPoint() {
    _async([](VLDSpeechManager& self) {
        if (auto d = self._delegate.lock()) d->speechManagerDidDetectStartPoint(self, self.sessionUUID());
    });
}

void VLDSpeechManager::speechCapturingDidUpdateAveragePowerPeakPower(float average, float peak) {
    // Comes on the queue, from the recorder's metering timer.
    if (!_canTalk("_tellDelegateUpdatedPower")) return;
    if (auto d = _delegate.lock()) d->speechManagerUpdatedAveragePowerPeakPower(*this, average, peak);
}

// ---- speech profiles -------------------------------------------------------------------------------------------------

std::optional<std::string> VLDSpeechManager::profileDirectoryWithSubPath(const std::string& subPath) {
    // The base is checked before anything is appended: a joined path is never empty.
    const auto library = kestros::af::AFUserLibraryDirectory();
    if (!library || library->empty()) {
        AFLog(3, AFLogContext::Speech, "Failed to get Library path");
        return std::nullopt;
    }
    std::string relative = subPath;
    while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
    const auto directory = *library / relative;
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    return directory.string();
}

std::optional<std::string> VLDSpeechManager::profilePathForLanguage(const std::optional<std::string>& language) {
    if (!language || !isLocaleIdentifier(*language)) {
        AFLog(3, AFLogContext::Speech, "Not a language code for a speech profile");
        return std::nullopt;
    }
    auto directory = profileDirectoryWithSubPath("/Assistant");
    if (!directory) return std::nullopt;
    return (std::filesystem::path(*directory) / ("SpeechProfile_" + *language)).string();
}

bool VLDSpeechManager::speechProfileWrittenWithDataForLanguage(const kestros::plist::Bytes& data, const std::string& language) {
    const auto path = profilePathForLanguage(language);
    if (!path) return false;
    const auto profile = kestros::plist::Dictionary()
                             .set("data", kestros::plist::Value::data(data))
                             .set("version", kestros::plist::Value(kProfileVersion))
                             .set("language", kestros::plist::Value(language))
                             .freeze();
    auto bytes = kestros::plist::encodeBinary(profile);
    if (!bytes) {
        AFLog(3, AFLogContext::Speech, "Serialization of speech profile failed with error={}", bytes.error().description());
        return false;
    }
    AFLog(6, AFLogContext::Speech, "Serialization of speech profile done.");
    // Readable once the device has been unlocked after boot: owner-only, like the rest of the library.
    auto written = kestros::root::writeFileAtomically(
        *path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600);
    if (!written) {
        AFLog(3, AFLogContext::Speech, "Persisting speech profile to disk failed with error={}", written.error().description());
        return false;
    }
    AFLog(6, AFLogContext::Speech, "Persisted speech profile to path={}", *path);
    return true;
}

std::optional<kestros::plist::Bytes> VLDSpeechManager::readProfileForLanguage(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    const auto path = profilePathForLanguage(language);
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) return std::nullopt;
    auto contents = kestros::root::readFile(*path);
    if (!contents) {
        AFLog(3, AFLogContext::Speech, "Failed to read speech profile from disk path={}", *path);
        return std::nullopt;
    }
    AFLog(6, AFLogContext::Speech, "Read speech profile from disk path={}", *path);
    auto profile = kestros::plist::decode(std::string_view(*contents));
    if (!profile) {
        AFLog(3, AFLogContext::Speech, "Deserialization of existing speech profile failed with error={}",
              profile.error().description());
        return std::nullopt;
    }
    if (profile->getString("language") != *language) {
        AFLog(3, AFLogContext::Speech, "Mismatch in speech profile language in content and filename");
        return std::nullopt;
    }
    const auto version = profile->getString("version");
    if (version != kProfileVersion) {
        AFLog(3, AFLogContext::Speech, "Profile version on disk={} does not match the expected version={}",
              version.value_or("(null)"), kProfileVersion);
        return std::nullopt;
    }
    return profile->getData("data");
}

std::optional<double> VLDSpeechManager::speechProfileDataLastModifiedDataForLanguage(const std::optional<std::string>& language) {
    const auto path = profilePathForLanguage(language);
    if (!path) return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    return kestros::time::absoluteTimeFromUnix(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}
