/*
 * Runs live captures on the voice controller: it prepares and starts the controller, cuts its
 * buffers into packets, decides when speech has ended and reports the outcome to the capturing
 * delegate. Callbacks from the controller and the analyzer hop to the recorder's queue, and the
 * ones that depend on the outcome of a start also wait for a dispatch group that is held while the
 * start is in flight. A stop is a request first; the controller's stop callback then settles
 * error, alert, report and files in one place. In two-shot mode that same place starts a second
 * recording instead of reporting the end. Methods that do not hop touch the state without a lock,
 * so they belong on that queue.
 */
#include "velorad/Speech/VLDSpeechRecorder.h"

#include <fmt/format.h>

#include <filesystem>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/VoiceTrigger.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Source.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Speech/VLDAudioActivationInfo.h"
#include "velorad/Speech/VLDAudioFileWriter.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechLog.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace audio = kestros::audio;
namespace dispatch = kestros::dispatch;

namespace {

constexpr double kRecordBufferDuration = 0.2;
constexpr double kTwoShotGap = 0.55;
// Used twice: as the end wait of endpoint style 0, and as the time taken off an endpoint in
// _shouldEnterTwoShotAtTime. The two uses depend on each other, so keep them on one constant.
constexpr double kDefaultEndWaitTime = 0.77;
// 33,333,333 ns is about 30 power updates a second.
constexpr auto kPowerInterval = std::chrono::nanoseconds(33333333);
constexpr auto kExtendedEndpointInterval = std::chrono::seconds(5);
constexpr auto kPrepareWatchdog = std::chrono::seconds(6);

void logAnalytics(int64_t type) { kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(type); }

// An analytics event and the kernel trace code of the same point.
void mark(int64_t type, uint32_t traceCode) {
    logAnalytics(type);
    kestros::metrics::tracePoint(traceCode);
}

// Puts a recorder code in the assistant error domain and keeps the controller's own error, if
// there is one, as the underlying cause.
Error speechError(int64_t code, const std::optional<Error>& underlying) {
    Error e(kestros::af::kAFAssistantErrorDomain, code);
    if (underlying) e.setUnderlying(*underlying);
    return e;
}

// Without a main bundle, or when the bundle lacks the resource, the result is the bare file name,
// such as "dt-begin.caf".
std::string alertResource(const char* name) {
    if (auto bundle = kestros::bundle::Bundle::main())
        if (auto path = bundle->pathForResource(name, "caf")) return path->string();
    return std::string(name) + ".caf";
}

double hostTimeToSeconds(uint64_t hostTime) {
    return double(kestros::time::ticksToNanoseconds(hostTime, kestros::time::timebase())) / 1e9;
}

// The fields run from year to second and are padded with zeros, so month 3 becomes 03 and file
// names sort in time order.
std::string dateString() {
    const auto t = kestros::time::localTime(kestros::time::wallNanoseconds() / 1000000000);
    return fmt::format("{:04}_{:02}_{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

// The mode value is the index, so the names must stay in the order of the mode constants, and the
// bound of 5 has to grow with the table.
const char* VLDSpeechCapturingModeName(int mode) {
    static const char* const names[] = {"Off", "Velora", "Dictation", "DictationSecureOfflineOnly", "FingerprintOnly"};
    return mode >= 0 && mode < 5 ? names[mode] : "unknown";
}

// Runs a block on the queue with a strong reference held just for its duration. The queued block
// holds a weak one, so it does not keep the recorder alive and does nothing once the recorder is
// gone.
template <class F>
void VLDSpeechRecorder::_onQueue(F&& f) {
    std::weak_ptr<VLDSpeechRecorder> weak = weak_from_this();
    _queue->async([weak, f = std::forward<F>(f)]() mutable {
        if (auto self = weak.lock()) f(*self);
    });
}

// Stop, raw audio and speech detection wait until a start in flight is confirmed or refused.
template <class F>
void VLDSpeechRecorder::_onQueueAfterStart(F&& f) {
    // An empty group notifies at once, so with no start in flight this behaves like _onQueue.
    // Every enter() needs its leave(), or the stops, endpoints and raw audio queued here would
    // wait for good.
    std::weak_ptr<VLDSpeechRecorder> weak = weak_from_this();
    _recordingWillStartGroup.notify(_queue, [weak, f = std::forward<F>(f)]() mutable {
        if (auto self = weak.lock()) f(*self);
    });
}

// The analyzer's delegate is set here and not in the constructor, because a weak reference to the
// recorder can be made only once a shared_ptr owns it.
std::shared_ptr<VLDSpeechRecorder> VLDSpeechRecorder::initWithQueue(dispatch::QueuePtr queue) {
    auto recorder = std::make_shared<VLDSpeechRecorder>(std::move(queue), PrivateTag{});
    recorder->_audioAnalyzer->setDelegate(std::weak_ptr<kestros::af::AFAudioAnalyzerDelegate>(recorder));
    return recorder;
}

// The activation info is filled in from the start, with mode None, because most methods below use
// it without a null check.
VLDSpeechRecorder::VLDSpeechRecorder(dispatch::QueuePtr queue, PrivateTag)
    : _queue(std::move(queue)),
      _audioAnalyzer(kestros::af::AFAudioAnalyzer::create()),
      _activationInfo(VLDAudioActivationInfo::initWithSpeechCapturingMode(VLDSpeechCapturingModeNone)) {
    _audioAnalyzer->setStyle(kestros::af::AFAudioAnalyzerStyleDefault);
    _audioAnalyzer->preheat();
}

VLDSpeechRecorder::~VLDSpeechRecorder() {
    if (_powerUpdateTimer) _powerUpdateTimer->cancel();
    if (_extendedEndpointTimer) _extendedEndpointTimer->cancel();
    if (_voiceController) {
        _voiceController->setRecordDelegate({});
        _voiceController->setEndpointerDelegate({});
    }
}

void VLDSpeechRecorder::setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) { _delegate = std::move(delegate); }

// ---- the voice controller --------------------------------------------------------------------------

void VLDSpeechRecorder::_createVoiceController() {
    const auto context = _activationInfo->avvcContext();
    AFLog(6, AFLogContext::Speech, "Initalizing voice controller with context {}", context.description());
    mark(9, 0x2b10050c);
    auto created = audio::AVVoiceController::initWithContext(context);
    mark(10, 0x2b100510);
    // A failed creation leaves the controller null. Callers have to check for that, and the next
    // _voiceControllerCreatingIfNeeded tries again.
    if (!created) {
        AFLog(3, AFLogContext::Speech, "Error initializing voice controller with context {} {}", context.description(),
              created.error().description());
        _voiceController.reset();
        return;
    }
    mark(11, 0x2b100514);
    _voiceController = *created;
    _voiceController->setSynchronousCallbackEnabled(true);
    _voiceController->setMeteringEnabled(true);
    // The recorder stops by itself, at the analyzer's endpoint.
    _voiceController->setStopOnEndpointEnabled(false);
    _voiceController->setRecordEndpointMode(2);
    _voiceController->setRecordDelegate(std::weak_ptr<audio::AVVoiceControllerRecordDelegate>(shared_from_this()));
    AFLog(6, AFLogContext::Speech, "Trying to set record buffer duration to {:f}", kRecordBufferDuration);
    // A refused buffer duration is not fatal: the controller is kept with the duration it has, and
    // the two-shot code reads the real value back from it.
    if (!_voiceController->setRecordBufferDuration(kRecordBufferDuration))
        AFLog(3, AFLogContext::Speech, "Failed setting record buffer duration. Duration is {:f}",
              _voiceController->getRecordBufferDuration());
    mark(12, 0x2b100518);
    AFLog(6, AFLogContext::Speech, "Done initializing voice controller");
}

// May still return null, when the creation fails.
std::shared_ptr<audio::AVVoiceController> VLDSpeechRecorder::_voiceControllerCreatingIfNeeded() {
    if (!_voiceController) _createVoiceController();
    return _voiceController;
}

// Swaps the controller for a new one after a failure. Both delegates are detached first, so that
// late callbacks of the old controller do not reach the recorder. The new controller may be null.
void VLDSpeechRecorder::_resetVoiceController() {
    if (_voiceController) {
        _voiceController->setEndpointerDelegate({});
        _voiceController->setRecordDelegate({});
        _voiceController.reset();
    }
    // The dictation sounds were set on the old controller. Left true, this flag would make
    // _setAlertSoundsForMode skip loading them into the new one.
    _usingDictationAlerts = false;
    _createVoiceController();
}

// Prepares the controller for the current activation's record settings, creating it if needed. On
// failure it has already replaced the controller when it returns. The false result is what tells
// of a failure, since the controller may refuse without giving an error; a caller not interested
// in the error passes null.
bool VLDSpeechRecorder::_prepareVoiceControllerAndReturnError(std::optional<Error>* error) {
    if (error) error->reset();
    AFLog(6, AFLogContext::Speech, "Preparing AVVoiceController");
    std::shared_ptr<dispatch::TimerSource> watchdog;
    // Internal builds watch for a prepare that hangs. The timer lives on a global queue because
    // the prepare call blocks the current thread. After 6 seconds it logs and asks for a stackshot
    // once; it does not interrupt the prepare.
    if (kestros::device::isInternalBuild()) {
        watchdog = dispatch::TimerSource::create(dispatch::Queue::global(dispatch::Priority::Default));
        std::weak_ptr<dispatch::TimerSource> weakWatchdog = watchdog;
        watchdog->setHandler([weakWatchdog] {
            AFLog(3, AFLogContext::Speech, "AVVoiceController prepare watchdog firing");
            kestros::metrics::requestStackshot("AVVoiceController prepare watchdogged", 0xbadaad10u);
            if (auto w = weakWatchdog.lock()) w->cancel();
        });
        watchdog->setTimer(kPrepareWatchdog);
        watchdog->resume();
    }
    auto controller = _voiceControllerCreatingIfNeeded();
    std::optional<Error> prepareError;
    mark(15, 0x2b1004c8);
    const bool ok = controller && controller->prepareRecordWithSettings(_activationInfo->recordSettings(), &prepareError);
    mark(16, 0x2b1004cc);
    // Cancelled as soon as the prepare returns, whether it worked or not, so a quick failure does
    // not lead to a stackshot.
    if (watchdog) watchdog->cancel();
    if (!ok) {
        if (!controller) prepareError = Error(kestros::af::kAFAssistantErrorDomain, kVLDSpeechErrorStartFailed,
                                              "since we have no Voice Controller!");
        if (error) *error = prepareError;
        AFLog(3, AFLogContext::Speech, "Error setting up AVVoiceController {}",
              controller ? (prepareError ? prepareError->description() : std::string("(null)"))
                         : std::string("since we have no Voice Controller!"));
        _resetVoiceController();
        return false;
    }
    AFLog(6, AFLogContext::Speech, "Done preparing AVVoiceController");
    return true;
}

// While idle, the mode goes into the current activation info, and the flag makes the next install
// push the context to the controller. During a recording the info in use is left alone: a parked
// one takes the mode, and without one the next setSpeechEvent builds its info from
// _speechCapturingMode.
void VLDSpeechRecorder::prepareForMode(int mode) {
    AFLog(6, AFLogContext::Speech, "Preparing speech capture for {}", VLDSpeechCapturingModeName(mode));
    if (mode == _speechCapturingMode) return;
    _speechCapturingMode = mode;
    if (!_voiceController || !_voiceController->isRecording()) {
        _activationInfo->setSpeechCapturingMode(mode);
        _needsUpdateCurrentContext = true;
    } else if (_pendingActivationInfo) {
        _pendingActivationInfo->setSpeechCapturingMode(mode);
    }
}

void VLDSpeechRecorder::_setAlertSoundsForMode() {
    // _usingDictationAlerts records which set of sounds the controller holds, so they are loaded
    // on a change of set and not for each capture. The test is for plain dictation, so the secure
    // offline-only mode keeps the Velora sounds.
    if (!_voiceController) return;
    if (!VLDIsPeltoDevice() && _speechCapturingMode == VLDSpeechCapturingModeDictation) {
        if (_usingDictationAlerts) return;
        AFLog(6, AFLogContext::Speech, "Setting up recording alerts for dictation");
        _usingDictationAlerts = true;
        _voiceController->setAlertSoundFromURL(alertResource("dt-begin"), audio::kAVVoiceControllerAlertStart);
        _voiceController->setAlertSoundFromURL(alertResource("dt-confirm"), audio::kAVVoiceControllerAlertSuccess);
        _voiceController->setAlertSoundFromURL(alertResource("dt-cancel"), audio::kAVVoiceControllerAlertFailure);
        AFLog(6, AFLogContext::Speech, "Done setting recording alerts for dictation");
    } else if (_usingDictationAlerts) {
        AFLog(6, AFLogContext::Speech, "Setting up recording alerts for Velora");
        _usingDictationAlerts = false;
        // Takes the file off each alert type that was given one above; a type added to one list
        // must be added to the other.
        for (int64_t type : {audio::kAVVoiceControllerAlertStart, audio::kAVVoiceControllerAlertSuccess,
                             audio::kAVVoiceControllerAlertFailure})
            _voiceController->setAlertSoundFromURL(std::nullopt, type);
        AFLog(6, AFLogContext::Speech, "Done setting recording alerts for Velora");
    }
}

// ---- activation info and audio context ----------------------------------------------------------------

void VLDSpeechRecorder::setSpeechEvent(int64_t event, double timestamp, const std::optional<std::string>& deviceIdentifier) {
    // Builds a new info and does not edit the current one, since a running recording may still
    // depend on it. The old info is handed over for the new one to work from.
    auto info = VLDAudioActivationInfo::initWithSpeechCapturingMode(_speechCapturingMode);
    info->setSpeechEvent(event, timestamp, _activationInfo);
    info->setDeviceIdentifier(deviceIdentifier);
    _installActivationInfo(std::move(info));
}

// Ends in one of three ways. Without a controller, or when no reconfiguration is needed, the info
// becomes current and the controller is not touched. With an idle controller it is applied at
// once. With a recording one it is parked until _handleStopWithReason, and a later info replaces
// the parked one.
void VLDSpeechRecorder::_installActivationInfo(std::shared_ptr<VLDAudioActivationInfo> info) {
    if (_voiceController && (_activationInfo->avvcNeedsReconfigForInfo(info) || _needsUpdateCurrentContext)) {
        if (_voiceController->isRecording()) {
            AFLog(6, AFLogContext::Speech, "Pending context reconfig to because we're recording.");
            _pendingActivationInfo = std::move(info);
            return;
        }
        _makeActivationInfoCurrent(std::move(info), true);
        return;
    }
    _makeActivationInfoCurrent(std::move(info), false);
}

void VLDSpeechRecorder::_makeActivationInfoCurrent(std::shared_ptr<VLDAudioActivationInfo> info, bool apply) {
    _activationInfo = std::move(info);
    // Whatever was parked is older than the info just installed, so it must not be applied at the
    // next stop.
    _pendingActivationInfo.reset();
    if (apply) _applyCurrentContext();
}

void VLDSpeechRecorder::_applyCurrentContext() {
    AFLog(6, AFLogContext::Speech, "Updating new speech context");
    if (_voiceController) {
        const auto context = _activationInfo->avvcContext();
        std::optional<Error> error;
        kestros::metrics::tracePoint(0x2b100524);
        const bool ok = _voiceController->setCurrentContext(context, &error);
        kestros::metrics::tracePoint(0x2b100528);
        if (!ok || error)
            AFLog(3, AFLogContext::Speech, "Error setting current context {} {}", context.description(),
                  error ? error->description() : std::string("(null)"));
    }
    // Cleared without a controller as well: one created later takes its context from the current
    // activation info.
    _needsUpdateCurrentContext = false;
}

void VLDSpeechRecorder::_updateToPostVoiceModeIfNeeded() {
    if (!_activationInfo->needsUpdateToPostVoiceMode()) return;
    AFLog(6, AFLogContext::Speech, "Setting mode to PostVoice from Voice in order to play alert");
    // The new mode exists just in the activation info until the context is applied, so both steps
    // are needed before a sound is played.
    _activationInfo->updateToPostVoiceMode();
    _applyCurrentContext();
}

// Alerts played by type go through here, because the change of mode has to come before the sound.
void VLDSpeechRecorder::_playAlert(int64_t type) {
    _updateToPostVoiceModeIfNeeded();
    if (_voiceController) _voiceController->playAlertSoundForType(type);
}

// Goes back to a Velora activation info, and leaves the controller alone when the present info
// already leads to the same configuration.
void VLDSpeechRecorder::_applyDefaultContext() {
    auto info = VLDAudioActivationInfo::initWithSpeechCapturingMode(VLDSpeechCapturingModeVelora);
    if (!_activationInfo || _activationInfo->avvcNeedsReconfigForInfo(info)) _makeActivationInfoCurrent(std::move(info), true);
}

// ---- preheat and prepare ---------------------------------------------------------------------------------

void VLDSpeechRecorder::eagerlyInitializeAudioRecording() { _voiceControllerCreatingIfNeeded(); }

// Does as much early work as the activation info permits: prewarm the audio session, or else do a
// full prepare if that interrupts nothing, or else just create the controller.
void VLDSpeechRecorder::preheat() {
    if (_activationInfo->canPrewarm()) {
        auto controller = _voiceControllerCreatingIfNeeded();
        AFLog(6, AFLogContext::Speech, "Preheating voice controller");
        mark(13, 0x2b1004c0);
        if (controller) controller->prewarmAudioSession();
        mark(14, 0x2b1004c4);
        AFLog(6, AFLogContext::Speech, "Done preheating voice controller");
    } else if (_activationInfo->canPrepareWithoutInterruption()) {
        AFLog(6, AFLogContext::Speech, "Preparing instead of preheating since we're not in the default mode");
        _voiceControllerCreatingIfNeeded();
        // The controller may have been created earlier for another activation, so the context is
        // brought up to date before the prepare.
        _applyCurrentContext();
        _prepareVoiceControllerAndReturnError(nullptr);
    } else {
        _voiceControllerCreatingIfNeeded();
    }
}

// The result is dropped on purpose: the start prepares again and reports its own errors. The
// sounds come second because a failed prepare replaces the controller.
void VLDSpeechRecorder::prepareSpeechCapture() {
    _prepareVoiceControllerAndReturnError(nullptr);
    _setAlertSoundsForMode();
}

// ---- endpointing settings ---------------------------------------------------------------------------------

void VLDSpeechRecorder::_setEndpointStyle(int style) {
    if (!_voiceController) return;
    // Style 0 is for automatic endpointing, style 1 is what the extended timer changes to, and
    // style 2 uses 60-second waits so that silence hardly ends a recording. Styles 1 and 2 set
    // just two of the three waits and the third keeps its earlier value; an unknown style changes
    // nothing.
    switch (style) {
        case 0:
            _voiceController->setRecordStartWaitTime(5.0);
            _voiceController->setRecordEndWaitTime(kDefaultEndWaitTime);
            _voiceController->setRecordInterspeechWaitTime(0.36);
            break;
        case 1:
            _voiceController->setRecordEndWaitTime(0.5);
            _voiceController->setRecordInterspeechWaitTime(0.5);
            break;
        case 2:
            _voiceController->setRecordStartWaitTime(60.0);
            _voiceController->setRecordEndWaitTime(60.0);
            break;
        default: break;
    }
}

void VLDSpeechRecorder::_setAnalyzerStyleAndMinimumDuration() {
    // The route stays empty on a Pelto device or without a controller, and an empty route equals
    // neither port. The order of the tests is the priority: a Bluetooth route while driving gives
    // the Bluetooth style, and driving wins over the voice trigger.
    std::optional<std::string> route;
    if (!VLDIsPeltoDevice() && _voiceController) route = _voiceController->recordRoute();
    if (route == audio::AVAudioSessionPortBluetoothHFP) {
        AFLog(6, AFLogContext::Speech, "Using Bluetooth audio analyzer style");
        _audioAnalyzer->setStyle(kestros::af::AFAudioAnalyzerStyleBluetooth);
    } else if (route == audio::AVAudioSessionPortCarAudio || _isDriving) {
        AFLog(6, AFLogContext::Speech, "Using driving audio analyzer style");
        _audioAnalyzer->setStyle(kestros::af::AFAudioAnalyzerStyleDriving);
    } else if (_activationInfo->shouldUseVoiceTriggerAnalyzerStyle()) {
        AFLog(6, AFLogContext::Speech, "Using voice trigger audio analyzer style");
        _audioAnalyzer->setStyle(kestros::af::AFAudioAnalyzerStyleVoiceTrigger);
    } else {
        AFLog(6, AFLogContext::Speech, "Using default audio analyzer style");
        _audioAnalyzer->setStyle(kestros::af::AFAudioAnalyzerStyleDefault);
    }
    const bool haptic = _activationInfo->audioAlertStyle() == kVLDAudioAlertStyleHaptic;
    // Set on each start, to 0.5 or to 0, so the minimum of an earlier haptic capture does not
    // carry over.
    _audioAnalyzer->setMinimumDurationForEndpointer(haptic && !kestros::af::AFDeviceSupportsZLL() ? 0.5 : 0);
}

void VLDSpeechRecorder::setUseAutomaticEndpointing(bool use) {
    AFLog(6, AFLogContext::Speech, "Set Use Automatic Endpointing {}", int(use));
    if (use == _useAutomaticEndpointing) return;
    _useAutomaticEndpointing = use;
    _setEndpointStyle(use ? 0 : 2);
    // With automatic endpointing off, an endpoint is just remembered in _didDetectEndpoint. The
    // analyzer will not report it again, so turning the setting on has to act on it here.
    if (use && _didDetectEndpoint && _voiceController && _voiceController->isRecording()) _stopForEndpoint();
}

// The analyzer is given an end time and not the range: a start of 2 with a duration of 3 suspends
// endpointing until 5.
void VLDSpeechRecorder::suspendAutomaticEndpointingInRange(VLDSpeechTimeRange range) {
    _audioAnalyzer->setAutomaticEndpointingSuspensionEndTime(range.start + range.duration);
}

// Recognised speech counts as speech at the stop, even if the analyzer saw no startpoint. It also
// raises the start wait to 60, so that the wait for speech does not run out. With a second shot
// starting at 4.0, a result for 3.2 belongs to the first shot and leaves the wait alone, while one
// for 5.0 raises it.
void VLDSpeechRecorder::setSpeechWasRecognizedForElapsedTimeIsFinal(double elapsedTime, bool isFinal) {
    AFLog(6, AFLogContext::Speech, "{} {:f} {:f}", "setSpeechWasRecognizedForElapsedTime", elapsedTime, _twoShotStartTime);
    _serverDidRecognizeSpeech = true;
    if (isFinal) _serverDidEndpoint = true;
    // Recognition of the first shot of a faked two-shot does not end the wait for the second.
    if (!(_twoShotStartTime > 0 && _twoShotStartTime >= elapsedTime) && _voiceController)
        _voiceController->setRecordStartWaitTime(60.0);
}

void VLDSpeechRecorder::_scheduleExtendedEndpointTimer() {
    // Drops an earlier timer first, so that two cannot run side by side.
    _cancelExtendedEndpointTimer();
    _extendedEndpointTimer = dispatch::TimerSource::create(_queue);
    std::weak_ptr<VLDSpeechRecorder> weak = weak_from_this();
    _extendedEndpointTimer->setHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        // After 5 seconds of recording the end wait goes from 0.77 down to 0.5 and the interspeech
        // wait from 0.36 up to 0.5.
        self->_setEndpointStyle(1);
        // The timer has a repeat interval, but cancelling it in its first tick makes it fire once.
        self->_cancelExtendedEndpointTimer();
    });
    _extendedEndpointTimer->setTimer(kExtendedEndpointInterval, kExtendedEndpointInterval);
    _extendedEndpointTimer->resume();
}

void VLDSpeechRecorder::_cancelExtendedEndpointTimer() {
    // The field is emptied before the cancel, so a second call finds nothing to do.
    if (_extendedEndpointTimer) std::exchange(_extendedEndpointTimer, nullptr)->cancel();
}

// ---- start -----------------------------------------------------------------------------------------------

bool VLDSpeechRecorder::startSpeechCaptureWithWillStartHandler(WillStartHandler willStart, std::optional<Error>* error) {
    // Both ways of failing end here. The alert comes before the reset because the reset drops the
    // controller that plays it.
    auto fail = [&] {
        AFLog(3, AFLogContext::Speech, "Could not set up recording, returning error and resetting voice controller");
        _playAlert(audio::kAVVoiceControllerAlertFailure);
        _resetVoiceController();
        return false;
    };
    if (!_prepareVoiceControllerAndReturnError(error)) return fail();
    // A successful prepare means there is a controller, so the lines below use _voiceController
    // without a check.
    _setAlertSoundsForMode();
    // A fingerprint capture listens to music or other sound, not to a speaker who falls silent, so
    // it gets the long waits whatever the automatic setting is.
    if (_speechCapturingMode == VLDSpeechCapturingModeFingerprintOnly) _setEndpointStyle(2);
    else _setEndpointStyle(_useAutomaticEndpointing ? 0 : 2);
    _setAnalyzerStyleAndMinimumDuration();
    // Without fingerprinting the analyzer is the controller's endpointer. With it, a passthrough
    // endpointer stands in between: it passes the PCM on to the recorder and leaves the endpoint
    // decision to the analyzer.
    if (!_fingerprintingEnabled) {
        _passthroughEndpointer.reset();
        _voiceController->setEndpointerDelegate(std::weak_ptr<audio::AVVoiceControllerEndpointer>(_audioAnalyzer));
    } else {
        auto passthrough = std::make_shared<VLDPassthroughEndpointer>();
        passthrough->setDelegate(std::weak_ptr<VLDPassthroughEndpointerDelegate>(shared_from_this()));
        passthrough->setFunctionalEndpointer(_audioAnalyzer);
        _voiceController->setEndpointerDelegate(std::weak_ptr<audio::AVVoiceControllerEndpointer>(passthrough));
        // The controller was given a weak reference, so this field is what keeps the passthrough
        // endpointer alive during the recording.
        _passthroughEndpointer = passthrough;
        // Audio left from an earlier capture must not go into the new fingerprint.
        if (_fingerprinter) _fingerprinter->reset();
    }
    // Called after everything is prepared and before the controller is asked to record. A failed
    // prepare therefore does not reach it, but a refused start comes after it.
    if (willStart) willStart();
    // Set before the start, because raw audio may arrive on the controller's thread before the
    // start call has returned.
    _needsAVVCLPCMCallbacks = _audioFileType != 0 || kestros::af::RIVevodazuvud::sharedPreferences().fileLoggingIsEnabled();
    // Entered before the start call, so that a stop or an endpoint arriving during it is held
    // back. _confirmStart leaves the group, or the refusal branch below does; it must be one of
    // the two and not both.
    _recordingWillStartGroup.enter();
    _startEvent = int32_t(_activationInfo->speechEvent());
    const auto settings = _activationInfo->startRecordingSettings();
    AFLog(6, AFLogContext::Speech, "Asking AVVoiceController to startRecording with settings {}",
          settings ? settings->description() : std::string("(null)"));
    _startRecordingTimestamp = kestros::time::uptimeSeconds();
    mark(19, 0x2b1004d0);
    std::optional<Error> startError;
    const bool accepted = _voiceController->startRecordingWithSettings(settings, &startError);
    mark(20, 0x2b1004d4);
    AFLog(6, AFLogContext::Speech, "Done asking AVVoiceController to startRecording");
    if (!accepted) {
        AFLog(3, AFLogContext::Speech, "AVVoiceController startRecording failed with error {}",
              startError ? startError->description() : std::string("(null)"));
        // A controller that refuses without giving a reason still produces an error for the
        // caller.
        if (error) *error = startError ? startError : std::optional<Error>(speechError(kVLDSpeechErrorStartFailed, std::nullopt));
        // No confirmation will follow a refused start, so the group is left here to let the
        // waiting blocks run.
        _recordingWillStartGroup.leave();
        return fail();
    }
    // The start callback and the first buffer look at this on the queue. As long as this method
    // runs there too, neither can see the flag before it is set.
    _willStartRecording = true;
    if (_speechCapturingMode == VLDSpeechCapturingModeVelora && _useAutomaticEndpointing) _scheduleExtendedEndpointTimer();
    return true;
}

void VLDSpeechRecorder::voiceControllerDidStartRecording(audio::AVVoiceController&, bool successfully,
                                                         const std::optional<Error>& error) {
    AFLog(6, AFLogContext::Speech, "{} {}", "voiceControllerDidStartRecording", successfully ? "YES" : "NO");
    _onQueue([successfully, error](VLDSpeechRecorder& self) {
        // The first buffer may have confirmed the start already. A success is then old news and is
        // ignored, while a failure has to be handled as a stop, since the delegate was told that
        // the recording runs.
        if (self._willStartRecording) {
            self._confirmStart(successfully, error);
        } else if (!successfully) {
            AFLog(3, AFLogContext::Speech, "Got a speech start failure after we already got audio buffers?!");
            self._handleStopWithReason(audio::kAVVoiceControllerStopReasonRequested, kVLDSpeechErrorStartFailed, error);
        }
    });
}

std::optional<kestros::plist::Value> VLDSpeechRecorder::_vld_sanitizedVoiceTriggerInfo(const audio::AVVoiceController& controller) {
    return audio::VTSanitizeEventInfoForLogging(controller.voiceTriggerInfo());
}

std::shared_ptr<VLDRecordingInfo> VLDSpeechRecorder::_recordingInfoForEvent(int64_t event, int32_t audioAlertStyle) {
    AFLog(7, AFLogContext::Speech, "{} {}", "_recordingInfoForEvent", event);
    mark(17, 0x2b10051c);
    // Works without a controller too: the route and trigger info stay empty, the alert time is 0
    // and the settings come from the activation info.
    std::optional<std::string> route = _voiceController ? _voiceController->recordRoute() : std::nullopt;
    mark(18, 0x2b100520);
    const uint64_t alertStart = _voiceController ? _voiceController->alertStartTime() : 0;
    AFLog(7, AFLogContext::Speech, "alertStartTime = {}", alertStart);
    std::optional<kestros::plist::Value> triggerInfo;
    // Trigger details are attached for events 8 and 11; for other events the controller is not
    // asked for them.
    if ((event == 8 || event == 11) && _voiceController) triggerInfo = _vld_sanitizedVoiceTriggerInfo(*_voiceController);
    const auto settings = _voiceController ? _voiceController->recordSettings() : _activationInfo->recordSettings();
    return VLDRecordingInfo::
        initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(
            _speechCapturingMode == VLDSpeechCapturingModeDictation,
            _speechCapturingMode == VLDSpeechCapturingModeFingerprintOnly,
            _speechCapturingMode == VLDSpeechCapturingModeDictationSecureOfflineOnly, audioAlertStyle, settings, route,
            triggerInfo, alertStart ? hostTimeToSeconds(alertStart) : 0, _startRecordingTimestamp);
}

// A fresh info on every call: one handed to the delegate is never changed behind its back, and
// each reflects the controller and activation of the moment it was made.
std::shared_ptr<VLDRecordingInfo> VLDSpeechRecorder::_currentRecordingInfo() {
    return _recordingInfoForEvent(_activationInfo->speechEvent(), _activationInfo->audioAlertStyle());
}

std::shared_ptr<VLDRecordingInfo> VLDSpeechRecorder::recordingInfoForPreheatWithEvent(int64_t event) {
    // Created first, so that the route and the settings in the info come from a controller where
    // one can be had.
    _voiceControllerCreatingIfNeeded();
    return _recordingInfoForEvent(event, kVLDAudioAlertStyleUnspecified);
}

void VLDSpeechRecorder::_confirmStart(bool success, const std::optional<Error>& controllerError) {
    // Pairs with the enter() before the start call. Blocks that waited on the group are queued
    // behind this one on the serial queue, so they run after the flags below have been reset.
    _recordingWillStartGroup.leave();
    // Read before the flags are cleared: a start confirmed while the two-shot flag is set is the
    // second recording of the same capture.
    const bool twoShotRestart = _didEnterTwoShotMode;
    auto info = _currentRecordingInfo();
    mark(21, 0x2b100548);
    _willStartRecording = false;
    _didReceiveFirstBuffer = false;
    // Both shots are one capture to the delegate, so the count goes on: after 12 packets in the
    // first shot, the first of the second is number 13.
    if (!twoShotRestart) _packetCount = 0;
    // These flags describe one recording. An endpoint left over from the last one, for instance,
    // would stop this one as soon as automatic endpointing is turned on.
    _didDetectStartpoint = _didDetectEndpoint = _didEnterTwoShotMode = _didFakeTwoShotWithAlert = false;
    _serverDidRecognizeSpeech = _serverDidEndpoint = _didTimeout = false;
    _suppressRecordingStoppedAlert = _wasCanceled = false;
    // A restart keeps the time set at the first stop, against which
    // setSpeechWasRecognizedForElapsedTimeIsFinal compares results.
    if (!twoShotRestart) _twoShotStartTime = 0;
    _forceSuccessAlertOnStop = false;
    _isActivelyRecording = success;
    std::optional<Error> error;
    if (!success) error = speechError(kVLDSpeechErrorStartFailed, controllerError);

    auto delegate = _delegateLocked();
    // A first start is answered by one start message that carries success or failure; a failed
    // start is not followed by a stop message from here.
    if (!twoShotRestart) {
        AFLog(6, AFLogContext::Speech, "Sending speech did start to delegate {}", fmt::ptr(delegate.get()));
        if (delegate) delegate->speechCapturingDidStartRecordingSuccessfully(success, error, info);
        // The files take the rate of the controller that recorded, not of a replacement made below.
        const double sampleRate = _recordSampleRate();
        if (!success) {
            AFLog(6, AFLogContext::Speech, "Resetting VoiceController on startRecording failure");
            _playAlert(audio::kAVVoiceControllerAlertFailure);
            _resetVoiceController();
        }
        _setUpAudioFileWritingWithSampleRate(sampleRate);
        return;
    }
    // The delegate heard of the start with the first shot, so a restart shows up as an update, and
    // a failed one as a stop with the packets so far. The file writers are left as they are.
    if (delegate) delegate->speechCapturingDidUpdateRecordingInfo(info);
    if (!success) {
        if (delegate) delegate->speechCapturingDidStopRecordingWithError(error, VLDSpeechEndpointModeOther, uint32_t(_packetCount));
        AFLog(6, AFLogContext::Speech, "Resetting VoiceController on startRecording failure");
        _playAlert(audio::kAVVoiceControllerAlertFailure);
        _resetVoiceController();
    }
}

double VLDSpeechRecorder::_recordSampleRate() const {
    // 16000 is used when there is no controller or its settings name no rate.
    return _voiceController ? _voiceController->recordSettings().getDouble(audio::AVSampleRateKey).value_or(16000)
                            : 16000.0;
}

void VLDSpeechRecorder::_setUpAudioFileWritingWithSampleRate(double rate) {
    // Writers of an earlier capture are let go before new ones are made, so audio of this one
    // cannot end up in their files.
    _audioFileWriter.reset();
    _audioLogggingFileWriter.reset();
    if (_audioFileType != 0) {
        const auto type = kestros::af::AFAudioFileType(_audioFileType);
        _audioFileWriter = _audioFileHandle
                               ? VLDAudioFileWriter::initWithTypeFileHandlePriority(type, _audioFileHandle,
                                                                                    dispatch::Priority::UserInitiated)
                               : VLDAudioFileWriter::initWithTypePathPriority(type, std::string(),
                                                                              dispatch::Priority::UserInitiated);
    }
    if (kestros::af::RIVevodazuvud::sharedPreferences().fileLoggingIsEnabled()) {
        const auto directory = VLDSpeechLog::speechLogDirectory();
        std::error_code ec;
        // The log directory is not created here; without it there is no PCM log. The error_code
        // overload keeps a file-system error from throwing.
        if (std::filesystem::is_directory(directory, ec))
            _audioLogggingFileWriter = VLDAudioFileWriter::initWithTypePathPriority(
                kestros::af::AFAudioFileTypeWAVE, fmt::format("{}/PCM-{}.wav", directory.string(), dateString()),
                dispatch::Priority::Utility);
    }
    if (!_audioFileWriter && !_audioLogggingFileWriter) return;
    // Mono 16-bit signed PCM. The sizes follow from each other: 16 bits in 1 channel are 2 bytes a
    // frame, and 1 frame a packet makes 2 bytes a packet, so 16000 Hz gives 32,000 bytes a second.
    // Change them together.
    audio::AudioStreamBasicDescription asbd;
    asbd.mSampleRate = rate;
    asbd.mFormatID = audio::kAudioFormatLinearPCM;
    asbd.mFormatFlags = audio::kAudioFormatFlagIsSignedInteger | audio::kAudioFormatFlagIsPacked;
    asbd.mBytesPerPacket = 2;
    asbd.mFramesPerPacket = 1;
    asbd.mBytesPerFrame = 2;
    asbd.mChannelsPerFrame = 1;
    asbd.mBitsPerChannel = 16;
    if (_audioFileWriter) _audioFileWriter->configureWithAudioStreamBasicDescription(asbd);
    if (_audioLogggingFileWriter) _audioLogggingFileWriter->configureWithAudioStreamBasicDescription(asbd);
}

// ---- audio -------------------------------------------------------------------------------------------------

void VLDSpeechRecorder::voiceControllerRecordBufferAvailable(audio::AVVoiceController&, const audio::AVVCAudioBuffer& buffer) {
    const int32_t n = buffer.packetDescriptionCount;
    const int32_t size = buffer.bytesDataSize;
    if (n < 1 || size <= 0) {
        AFLog(3, AFLogContext::Speech, "AVVCAudioBuffer contains {} packet descriptions, size {}. Ignoring", n, size);
        return;
    }
    AFLog(7, AFLogContext::Speech, "{} packetCount {}", "voiceControllerRecordBufferAvailable", n);
    // The counts come from the platform; the walk trusts neither them nor the offsets.
    const size_t dataSize = std::min<size_t>(size_t(size), buffer.data.size());
    const size_t count = std::min<size_t>(size_t(n), buffer.packetDescriptions.size());
    std::vector<kestros::plist::Bytes> packets;
    packets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& d = buffer.packetDescriptions[i];
        // The negative offset is ruled out before the cast to unsigned. With 100 bytes of data, a
        // packet at offset 80 of length 30 would end at 110, so the walk stops there; the packets
        // before it are kept.
        if (int64_t(d.mDataByteSize) > int64_t(size) || d.mStartOffset < 0 ||
            uint64_t(d.mStartOffset) + d.mDataByteSize > dataSize) {
            AFLog(3, AFLogContext::Speech, "Bad packet length {}. Skipping rest of record buffer.", d.mDataByteSize);
            break;
        }
        const auto* begin = buffer.data.data() + d.mStartOffset;
        // The bytes are copied because the packets are used later on the queue, after this
        // callback has returned the buffer to the controller.
        packets.emplace_back(begin, begin + d.mDataByteSize);
    }
    const uint64_t hostTime = buffer.timeStamp;
    // Queued even when no packet passed the checks, because the arrival of a buffer by itself
    // shows that the recording has begun.
    _onQueue([packets = std::move(packets), hostTime](VLDSpeechRecorder& self) {
        // The first buffer stands for a start callback that has not come yet.
        if (self._willStartRecording) self._confirmStart(true, std::nullopt);
        if (!self._didReceiveFirstBuffer) self._firstBuffer(hostTime);
        // The total includes the new packets: with 10 counted and 3 arriving, the delegate gets
        // 13.
        const int32_t total = self._packetCount + int32_t(packets.size());
        if (auto d = self._delegateLocked()) d->speechCapturingDidRecordSpeechPackets(packets, uint32_t(total));
        self._packetCount = total;
    });
}

// Runs once for each recording, so again for a second shot, since _confirmStart clears the flag.
// The delegate gets a new info with the time of the first audio in seconds; the analytics event
// carries the same time in nanoseconds.
void VLDSpeechRecorder::_firstBuffer(uint64_t hostTime) {
    const uint64_t ns = kestros::time::ticksToNanoseconds(hostTime, kestros::time::timebase());
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(
        22, kestros::plist::Dictionary().set("bufferTime", kestros::plist::Value::integer(ns)).freeze());
    _didReceiveFirstBuffer = true;
    const double t = double(ns) / 1e9;
    AFLog(7, AFLogContext::Speech, "{} (hostTime = {}, firstBufferTimestamp = {:f})", "_firstBuffer", hostTime, t);
    auto info = _currentRecordingInfo();
    info->setFirstBufferTimestamp(t);
    if (auto d = _delegateLocked()) d->speechCapturingDidUpdateRecordingInfo(info);
}

void VLDSpeechRecorder::voiceControllerLPCMRecordBufferAvailable(audio::AVVoiceController&,
                                                                 const audio::AVVCAudioBuffer& buffer) {
    // Read on the controller's thread without the queue: a stale answer only costs one copy.
    if (!_needsAVVCLPCMCallbacks) return;
    // Takes the smaller of the declared size and the bytes present; a negative declared size
    // counts as 0.
    const size_t size = std::min<size_t>(buffer.data.size(), size_t(std::max(0, buffer.bytesDataSize)));
    std::vector<uint8_t> bytes(buffer.data.begin(), buffer.data.begin() + std::ptrdiff_t(size));
    // The writers are made in _confirmStart. Appending before that would find none and lose the
    // beginning of the file, so the audio waits for the start.
    _onQueueAfterStart([bytes = std::move(bytes)](VLDSpeechRecorder& self) {
        if (self._audioFileWriter) self._audioFileWriter->appendAudioData(bytes);
        if (self._audioLogggingFileWriter) self._audioLogggingFileWriter->appendAudioData(bytes);
    });
}

void VLDSpeechRecorder::voiceControllerDidDetectStartpoint(audio::AVVoiceController&) {
    AFLog(7, AFLogContext::Speech, "{}", "voiceControllerDidDetectStartpoint");
}

void VLDSpeechRecorder::voiceControllerDidDetectEndpoint(audio::AVVoiceController&, int64_t type, double time) {
    AFLog(7, AFLogContext::Speech, "{} {} {:f}. Ignoring since we're listening directly to the endpointer.",
          "voiceControllerDidDetectEndpoint", type == 2 ? "Hard" : "Soft", time);
}

void VLDSpeechRecorder::voiceControllerRecordHardwareConfigurationDidChange(audio::AVVoiceController&, int64_t configuration) {
    AFLog(7, AFLogContext::Speech, "{} {}", "voiceControllerRecordHardwareConfigurationDidChange", configuration);
}
void VLDSpeechRecorder::voiceControllerBeginRecordInterruption(audio::AVVoiceController&) {
    AFLog(7, AFLogContext::Speech, "{}", "voiceControllerBeginRecordInterruption");
}
void VLDSpeechRecorder::voiceControllerEndRecordInterruption(audio::AVVoiceController&) {
    AFLog(7, AFLogContext::Speech, "{}", "voiceControllerEndRecordInterruption");
}

// ---- metering ------------------------------------------------------------------------------------------------

void VLDSpeechRecorder::startUpdatingPower() {
    // A leftover timer is cancelled before a new one is made, so that power updates do not come
    // twice.
    if (_powerUpdateTimer) {
        AFLog(3, AFLogContext::Speech, "Shouldn't have a power update timer already");
        stopUpdatingPower();
    }
    _powerUpdateTimer = dispatch::TimerSource::create(_queue);
    std::weak_ptr<VLDSpeechRecorder> weak = weak_from_this();
    _powerUpdateTimer->setHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The meters are refreshed first, because the two reads below return what the last refresh
        // stored.
        self->updatePower();
        const float average = self->averagePower(), peak = self->peakPower();
        if (auto d = self->_powerDelegate.lock()) d->speechCapturingDidUpdateAveragePowerPeakPower(average, peak);
    });
    _powerUpdateTimer->setTimer(std::chrono::nanoseconds(0), kPowerInterval);
    _powerUpdateTimer->resume();
}

void VLDSpeechRecorder::stopUpdatingPower() {
    if (!_powerUpdateTimer) return;
    AFLog(7, AFLogContext::Speech, "Cleaning up power timer");
    std::exchange(_powerUpdateTimer, nullptr)->cancel();
}

void VLDSpeechRecorder::updatePower() {
    if (_voiceController) _voiceController->updateMeters();
}
// Without a controller the power reads -160, which is silence in decibel metering; 0 would mean
// full level.
float VLDSpeechRecorder::averagePower() { return _voiceController ? _voiceController->averagePowerForChannel(0) : -160.0f; }
float VLDSpeechRecorder::peakPower() { return _voiceController ? _voiceController->peakPowerForChannel(0) : -160.0f; }

// ---- stop and cancel requests ------------------------------------------------------------------------------------

void VLDSpeechRecorder::_stopVoiceController() {
    // Just asks for the stop. The result comes later through voiceControllerDidStopRecording,
    // where the capture is wrapped up. _isActivelyRecording is cleared at once, so an endpoint
    // arriving in between does not ask a second time.
    _cancelExtendedEndpointTimer();
    mark(24, 0x2b1004dc);
    if (_voiceController) _voiceController->stopRecording();
    logAnalytics(25);
    _isActivelyRecording = false;
}

void VLDSpeechRecorder::stopSpeechCaptureForEvent(int64_t event, bool suppressAlert) {
    AFLog(6, AFLogContext::Speech, "{} (event = {}, suppressAlert = {})", "stopSpeechCaptureForEvent", event, int(suppressAlert));
    // A stop for event 5 counts as an endpoint found by the server, so the capture ends as
    // Detected and not as having had no speech.
    if (event == 5) _serverDidEndpoint = true;
    // Besides the caller's wish, the alert is left out off Pelto devices for a Velora capture with
    // haptic alerts and no automatic endpointing, when the event that stops it is the one that
    // started it. It is set before the stop is asked for, as the stop handling reads it.
    _suppressRecordingStoppedAlert =
        suppressAlert || (!VLDIsPeltoDevice() && _speechCapturingMode == VLDSpeechCapturingModeVelora &&
                          event == _startEvent && !_useAutomaticEndpointing &&
                          _activationInfo->audioAlertStyle() == kVLDAudioAlertStyleHaptic);
    _stopVoiceController();
}

void VLDSpeechRecorder::cancelSpeechCaptureSuppressingAlert(bool suppressAlert) {
    AFLog(6, AFLogContext::Speech, "{} (suppressAlert = {})", "cancelSpeechCaptureSuppressingAlert", int(suppressAlert));
    // Makes the stop play the failure sound even when it has no error, as after a cancel in the
    // middle of good speech.
    _wasCanceled = true;
    _suppressRecordingStoppedAlert = suppressAlert;
    _stopVoiceController();
}

void VLDSpeechRecorder::releaseAudioSession() {
    // A recording still running is stopped first and its failure alert played while the session is
    // still held.
    if (_voiceController && _voiceController->isRecording()) {
        _stopVoiceController();
        _playAlert(audio::kAVVoiceControllerAlertFailure);
        // The stop that follows plays no second alert.
        _suppressRecordingStoppedAlert = true;
    }
    if (_voiceController) _voiceController->releaseAudioSession(1);
    if (VLDIsPeltoDevice()) {
        AFLog(6, AFLogContext::Speech, "Resetting to default audio context on session end");
        _applyDefaultContext();
    }
}

void VLDSpeechRecorder::setFingerprintingEnabled(bool enabled) {
    if (enabled == _fingerprintingEnabled) return;
    _fingerprintingEnabled = enabled;
    // Turning it on needs no more here: the endpointer is chosen at the next start, and the
    // fingerprinter is made when PCM arrives.
    if (enabled) return;
    if (_fingerprinter) {
        _fingerprinter->setDelegate({});
        _fingerprinter.reset();
    }
    // Without fingerprinting a fingerprint-only capture has no purpose left, so it is stopped;
    // other modes go on recording.
    if (_speechCapturingMode == VLDSpeechCapturingModeFingerprintOnly) _stopVoiceController();
}

// ---- fingerprint feed ------------------------------------------------------------------------------------------

void VLDSpeechRecorder::passthroughEndpointerWasConfiguredWithASBDFrameRate(VLDPassthroughEndpointer&,
                                                                            const audio::AudioStreamBasicDescription& asbd,
                                                                            uint64_t) {
    // Stored on the queue that also handles the PCM, so the format is in place before the blocks
    // that follow it.
    _onQueue([asbd](VLDSpeechRecorder& self) { self._endpointerASBD = asbd; });
}

void VLDSpeechRecorder::passthroughEndpointerDidReceivePCMData(VLDPassthroughEndpointer&, const kestros::plist::Bytes& pcm) {
    _onQueue([pcm](VLDSpeechRecorder& self) {
        // Tested on the queue and not on arrival, because the mode or the setting may have changed
        // meanwhile. The passthrough endpointer may also be in use in other modes, whose audio is
        // not fingerprinted.
        if (self._speechCapturingMode != VLDSpeechCapturingModeFingerprintOnly || !self._fingerprintingEnabled) return;
        // A format without frames says nothing of how many samples the block holds.
        if (self._endpointerASBD.mBytesPerFrame == 0) {
            AFLog(3, AFLogContext::Speech, "Dropping PCM for the fingerprinter: no frame size known");
            return;
        }
        // For example, 640 bytes at 2 bytes a frame are 320 samples.
        const auto sampleCount = uint32_t(pcm.size() / self._endpointerASBD.mBytesPerFrame);
        // Made with the first PCM block, when the sample rate from the endpointer's format is
        // known.
        if (!self._fingerprinter) {
            self._fingerprinter = VLDAcousticFingerprinter::create();
            self._fingerprinter->setDelegate(std::weak_ptr<VLDAcousticFingerprinterDelegate>(self.shared_from_this()));
            self._fingerprinter->setSampleRate(int32_t(self._endpointerASBD.mSampleRate));
        }
        self._fingerprinter->appendPCMDataSampleCount(pcm, sampleCount);
    });
}

void VLDSpeechRecorder::acousticFingerprinterHasFingerprintDuration(VLDAcousticFingerprinter& fingerprinter,
                                                                    const kestros::plist::Bytes& fingerprint, double duration) {
    AFLog(6, AFLogContext::Speech, "{}", "acousticFingerprinter:hasFingerprint:duration:");
    // The address is kept for comparison and is not dereferenced on the queue, where the
    // fingerprinter may be gone.
    const auto* reporter = &fingerprinter;
    _onQueue([reporter, fingerprint, duration](VLDSpeechRecorder& self) {
        // A fingerprinter dropped since it asked has nothing to say for this capture.
        if (self._fingerprinter.get() != reporter) return;
        if (auto d = self._delegateLocked()) d->speechCapturingDidReceiveFingerprint(fingerprint, duration);
    });
}

// ---- endpointing --------------------------------------------------------------------------------------------------

void VLDSpeechRecorder::audioAnalyzerDidDetectStartpointAtTime(kestros::af::AFAudioAnalyzer& analyzer, double) {
    logAnalytics(27);
    AFLog(7, AFLogContext::Speech, "{}", "audioAnalyzerDidDetectStartpointAtTime");
    const auto* reporter = &analyzer;
    // Waits for the start because _confirmStart clears _didDetectStartpoint; a startpoint noted
    // earlier would be lost and the capture could end as having no speech.
    _onQueueAfterStart([reporter](VLDSpeechRecorder& self) {
        if (reporter != self._audioAnalyzer.get()) {
            AFLog(6, AFLogContext::Speech, "Ignoring startpoint from stale analyzer");
            return;
        }
        self._didDetectStartpoint = true;
        if (auto d = self._delegateLocked()) d->speechCapturingDidDetectStartPoint();
    });
}

void VLDSpeechRecorder::audioAnalyzerDidDetectHardEndpointAtTime(kestros::af::AFAudioAnalyzer& analyzer, double time) {
    mark(28, 0x2b1004d8);
    AFLog(6, AFLogContext::Speech, "{} {:f}", "audioAnalyzerDidDetectHardEndpointAtTime", time);
    // Handed on rather than waited for: blocking the analyzer's thread until the queue has run it
    // can deadlock with a queue that is inside a voice-controller call needing that thread. The
    // order the wait kept still holds: a start in flight is confirmed first, and the analyzer
    // reports one endpoint per listening.
    const auto* reporter = &analyzer;
    _onQueueAfterStart([reporter, time](VLDSpeechRecorder& self) {
        if (reporter != self._audioAnalyzer.get()) {
            AFLog(6, AFLogContext::Speech, "Ignoring hard endpoint from stale analyzer");
            return;
        }
        self._handleHardEndpointAtTime(time);
    });
}

void VLDSpeechRecorder::_handleHardEndpointAtTime(double t) {
    _didDetectEndpoint = true;
    // A two-shot is the trigger phrase alone, followed by a pause for the real request. A Pelto
    // device goes on in the same recording, so the endpoint is taken back; other devices stop here
    // and record a second time.
    if (_shouldEnterTwoShotAtTime(t)) {
        if (VLDIsPeltoDevice()) {
            _didDetectEndpoint = false;
            _fakeTwoShotWithAlertAtTime(t);
        } else {
            _didEnterTwoShotMode = true;
        }
    }
    // An endpoint with no sign of speech is a timeout, except after a faked two-shot, which then
    // ends as no speech. When the activation treats timeouts as endpoints, a startpoint is set as
    // well, so that the stop carries no error for the missing speech.
    if (!_didDetectStartpoint && !_serverDidRecognizeSpeech && !_didEnterTwoShotMode) {
        _didTimeout = !_didFakeTwoShotWithAlert;
        if (!_didFakeTwoShotWithAlert && _activationInfo->shouldTreatTimeoutAsHardEndpoint()) {
            AFLog(6, AFLogContext::Speech, "Overridding timeout and start point on timeout");
            _didTimeout = false;
            _didDetectStartpoint = true;
        }
    } else {
        _didTimeout = false;
    }
    // With automatic endpointing off, the endpoint is just remembered for
    // setUseAutomaticEndpointing. A real two-shot stops anyway, since its second recording cannot
    // begin otherwise.
    if (_didDetectEndpoint && (_useAutomaticEndpointing || _didEnterTwoShotMode)) _stopForEndpoint();
}

bool VLDSpeechRecorder::_shouldEnterTwoShotAtTime(double t) {
    if (!_activationInfo->canEnterTwoShot() || _didEnterTwoShotMode) return false;
    // Without trigger info the trigger is taken to end at 0, so the gap is measured from the start
    // of the audio.
    double triggerEnd = 0;
    if (_voiceController)
        if (auto info = _voiceController->voiceTriggerInfo()) triggerEnd = info->getDouble("triggerEndSeconds").value_or(0);
    double used = t, gap;
    // Uses the analyzer's last voice activity when it has one: with the trigger ending at 1.0 and
    // voice until 1.3, the gap is 0.3, under 0.55, so the user is asked to go on.
    const double vad = _audioAnalyzer->lastEndOfVoiceActivityTime();
    if (vad > 0) {
        AFLog(6, AFLogContext::Speech, "Using AFAudioAnalyzer VAD timing for two shot determination");
        used = vad;
        gap = vad - triggerEnd;
    } else {
        // The endpoint comes one end wait after the speech, so that wait is taken off. With the
        // trigger ending at 1.0, an endpoint at 2.2 leaves 0.43 and enters two-shot, while one at
        // 2.5 leaves 0.73 and does not.
        gap = (t - triggerEnd) - kDefaultEndWaitTime;
    }
    if (gap < kTwoShotGap) {
        AFLog(6, AFLogContext::Speech, "Entering two shot mode for times {:f} {:f}", used, triggerEnd);
        return true;
    }
    AFLog(6, AFLogContext::Speech, "Not entering two shot mode for times {:f} {:f}", used, triggerEnd);
    return false;
}

void VLDSpeechRecorder::_fakeTwoShotWithAlertAtTime(double t) {
    AFLog(6, AFLogContext::Speech, "{}", "_fakeTwoShotWithAlertAtTime");
    _didFakeTwoShotWithAlert = true;
    // The second shot begins at this endpoint; later results for audio up to here are known by
    // this time to belong to the first.
    _twoShotStartTime = t;
    // Has to be asked for before the alert call below, which resets the endpointer.
    _audioAnalyzer->saveSamplesSeenOnNextReset();
    _updateToPostVoiceModeIfNeeded();
    if (_voiceController) {
        _voiceController->playRecordStartingAlertAndResetEndpointer();
        // Recognition of the trigger phrase may have raised the wait to 60; the second shot starts
        // again with 5.
        _voiceController->setRecordStartWaitTime(5.0);
    }
    auto info = _currentRecordingInfo();
    info->setTriggeredTwoShotVesperon(true);
    if (auto d = _delegateLocked()) d->speechCapturingDidUpdateRecordingInfo(info);
}

void VLDSpeechRecorder::_stopForEndpoint() {
    // _stopVoiceController clears this flag, so a second endpoint neither stops again nor tells
    // the delegate twice.
    if (!_isActivelyRecording) return;
    AFLog(6, AFLogContext::Speech, "{}", "_stopForEndpoint");
    _stopVoiceController();
    // In two-shot mode the capture goes on with a second recording, so the delegate is not told of
    // a stop.
    if (!_didEnterTwoShotMode)
        if (auto d = _delegateLocked()) d->speechCapturingWillStopRecording(_didTimeout);
}

// ---- the stop ------------------------------------------------------------------------------------------------------

void VLDSpeechRecorder::voiceControllerDidStopRecording(audio::AVVoiceController&, int32_t reason) {
    AFLog(6, AFLogContext::Speech, "{} {}", "voiceControllerDidStopRecording", reason);
    // Waits for a start in flight. Handled earlier, the stop would be followed by _confirmStart,
    // which would mark the finished recording as active again.
    _onQueueAfterStart([reason](VLDSpeechRecorder& self) { self._handleStopWithReason(reason, std::nullopt, std::nullopt); });
}

// Settles a finished recording in a fixed order: end mode, error, alert, then a second shot or the
// final report, and last the files. The override code takes the place of the one worked out from
// the reason; it is given when a start fails after audio has already come.
void VLDSpeechRecorder::_handleStopWithReason(int32_t reason, std::optional<int64_t> overrideCode,
                                              std::optional<Error> underlying) {
    AFLog(6, AFLogContext::Speech, "{}", "_handleStopWithReason");
    logAnalytics(23);
    _isActivelyRecording = false;
    _cancelExtendedEndpointTimer();
    // The info parked during the recording can be applied now. This comes before the alert and the
    // two-shot restart, as both use the current activation.
    if (_pendingActivationInfo) _makeActivationInfoCurrent(std::exchange(_pendingActivationInfo, nullptr), true);

    const bool speechSeen = _didDetectStartpoint || _serverDidRecognizeSpeech || _serverDidEndpoint;
    int64_t endpointMode;
    // An endpoint is looked at before the reason, because the recorder's own endpoint stop is a
    // stopRecording call as well and the reason alone would not tell it from a manual one.
    if (_didDetectEndpoint || _serverDidEndpoint) endpointMode = VLDSpeechEndpointModeDetected;
    else if (reason == 0) endpointMode = VLDSpeechEndpointModeManual;
    else if (reason == audio::kAVVoiceControllerStopReasonTimedOut) endpointMode = VLDSpeechEndpointModeDetected;
    else endpointMode = VLDSpeechEndpointModeOther;

    std::optional<int64_t> code = overrideCode;
    // After an ordinary stop just missing speech makes an error: a timeout if one was noted, or no
    // speech if endpointing was automatic. A manual stop of a silent capture with automatic
    // endpointing off thus has no error. Any other reason gives an error of its own.
    if (!code) {
        if (reason == 0 || reason == audio::kAVVoiceControllerStopReasonTimedOut) {
            if (!speechSeen && _didTimeout) code = kVLDSpeechErrorTimedOut;
            else if (!speechSeen && _useAutomaticEndpointing) code = kVLDSpeechErrorNoSpeech;
        } else if (reason == audio::kAVVoiceControllerStopReasonCodecFailure) {
            code = kVLDSpeechErrorCodec;
        } else if (reason == audio::kAVVoiceControllerStopReasonRouteLost ||
                   reason == audio::kAVVoiceControllerStopReasonInterrupted) {
            code = kVLDSpeechErrorInterrupted;
        } else {
            code = kVLDSpeechErrorStopped;
        }
    }
    std::optional<Error> error;
    if (code) error = speechError(*code, underlying);

    const bool lostRoute = reason == audio::kAVVoiceControllerStopReasonRouteLost ||
                           reason == audio::kAVVoiceControllerStopReasonInterrupted;
    // After a lost route or an interruption no sound is played, and between the two shots an end
    // sound would tell the user that it is over.
    if (lostRoute || _suppressRecordingStoppedAlert || _didEnterTwoShotMode) {
        AFLog(7, AFLogContext::Speech, "Not explicitly playing alert");
    } else if (!error && !_wasCanceled) {
        _playAlert(audio::kAVVoiceControllerAlertSuccess);
    } else {
        // Reached with an error or after a cancel; the forced success sound replaces the failure
        // sound but does not change the reported error.
        _playAlert(_forceSuccessAlertOnStop ? audio::kAVVoiceControllerAlertSuccess : audio::kAVVoiceControllerAlertFailure);
    }

    if (_didEnterTwoShotMode) {
        const double duration = _voiceController ? _voiceController->getRecordBufferDuration() : kRecordBufferDuration;
        _twoShotStartTime = double(_packetCount) * duration;
        // The mode and context must change before the prepare, which reads its settings from the
        // activation info.
        _activationInfo->updateToPostVoiceMode();
        _applyCurrentContext();
        std::optional<Error> restartError;
        std::optional<int64_t> restartCode;
        if (!_prepareVoiceControllerAndReturnError(&restartError)) {
            restartCode = kVLDSpeechErrorTwoShotPrepare;
        } else {
            _setEndpointStyle(0);
            // The second shot uses the analyzer itself as endpointer, even if the first went
            // through the passthrough endpointer.
            _voiceController->setEndpointerDelegate(std::weak_ptr<audio::AVVoiceControllerEndpointer>(_audioAnalyzer));
            // The same pairing as in the first start: a refused restart leaves the group at once,
            // an accepted one leaves it in _confirmStart.
            _recordingWillStartGroup.enter();
            logAnalytics(19);
            if (!_voiceController->startRecording(&restartError)) {
                _recordingWillStartGroup.leave();
                restartCode = kVLDSpeechErrorTwoShotStart;
            }
            logAnalytics(20);
        }
        if (!restartCode) {
            AFLog(6, AFLogContext::Speech, "Starting new recording for two shot mode");
            // _didEnterTwoShotMode stays true here on purpose: it keeps the code below from
            // reporting an end, and _confirmStart knows the restart by it.
            _willStartRecording = true;
        } else {
            AFLog(3, AFLogContext::Speech, "Failed starting recording for two shot mode");
            // The restart's failure replaces any result of the first shot. With the two-shot flag
            // cleared below, the capture is then reported as ended like any other.
            error = speechError(*restartCode, restartError);
            _playAlert(audio::kAVVoiceControllerAlertFailure);
            _didEnterTwoShotMode = false;
        }
    }

    if (!_didEnterTwoShotMode) {
        // The info marked as the end alert's goes out before the stop, which is the message that
        // closes the recording for the delegate.
        auto info = _currentRecordingInfo();
        info->setIsEndAlertInfo(true);
        auto delegate = _delegateLocked();
        if (delegate) {
            delegate->speechCapturingDidUpdateRecordingInfo(info);
            delegate->speechCapturingDidStopRecordingWithError(error, endpointMode, uint32_t(_packetCount));
        }
        // Done after the final report and not between two shots, so the analyzer begins the next
        // capture without what it gathered in this one.
        _audioAnalyzer->reset();
    }

    std::weak_ptr<VLDSpeechRecorder> weak = weak_from_this();
    if (!error) {
        // Before a second shot the writers stay open, so its audio is added to the same files.
        if (!_didEnterTwoShotMode) {
            if (auto writer = _audioFileWriter) {
                // The flush finishes later and may do so on another thread, so its result hops to
                // the queue. Capturing the writer keeps it alive until then, even if the recorder
                // has let it go.
                writer->flushWithCompletion([weak, writer](VLDAudioFileWriter::FileHandle file, std::optional<Error> e) {
                    auto self = weak.lock();
                    if (!self) return;
                    self->_queue->async([weak, writer, file, e] {
                        auto self = weak.lock();
                        if (!self) return;
                        // A new capture may have installed its own writer during the flush; that
                        // one must not be dropped.
                        if (self->_audioFileWriter == writer) self->_audioFileWriter.reset();
                        if (auto d = self->_delegateLocked()) d->speechCapturingDidFinishWritingAudioFile(file, e);
                    });
                });
            }
            if (auto logger = _audioLogggingFileWriter) {
                logger->flushWithCompletion([weak, logger](VLDAudioFileWriter::FileHandle, std::optional<Error>) {
                    if (auto self = weak.lock())
                        self->_queue->async([weak, logger] {
                            if (auto self = weak.lock())
                                if (self->_audioLogggingFileWriter == logger) self->_audioLogggingFileWriter.reset();
                        });
                });
            }
        }
    } else {
        // After an error the file is given up, but a delegate waiting for one still hears of it,
        // with a null file and the error.
        if (auto writer = std::exchange(_audioFileWriter, nullptr)) {
            writer->cancel();
            if (auto d = _delegateLocked()) d->speechCapturingDidFinishWritingAudioFile(nullptr, error);
        }
        if (auto logger = std::exchange(_audioLogggingFileWriter, nullptr)) logger->cancel();
    }
    // A second shot still needs the raw audio, so copying goes on until the capture has really
    // ended.
    if (!_didEnterTwoShotMode) _needsAVVCLPCMCallbacks = false;
}
