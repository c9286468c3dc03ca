#pragma once

// The live capture source of the speech manager: drives the voice controller (audio session,
// input route, recording in the speech codec, alerts, metering), hands each buffer of compressed
// packets to its delegate, writes the raw audio to the audio files a request asks for, decides
// the end of speech with the audio analyzer (two-shot activations included) and reports how a
// recording stopped.
//
// All work runs on the queue it is given, the speech manager's. Voice-controller and analyzer
// callbacks arrive on their own threads and are handed to that queue; a start in flight is
// confirmed or refused before the stop, raw audio or speech detection of the same recording.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFAudioAnalyzer.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "velorad/Speech/VLDAcousticFingerprinter.h"
#include "velorad/Speech/VLDPassthroughEndpointer.h"
#include "velorad/Speech/VLDSpeechCapturing.h"

class VLDAudioActivationInfo;
class VLDAudioFileWriter;
class VLDRecordingInfo;

namespace kestros::dispatch {
class TimerSource;
}

// The capture mode, shared with the speech manager; the names are those of the logs.
enum VLDSpeechCapturingMode : int {
    VLDSpeechCapturingModeNone = 0,
    VLDSpeechCapturingModeVelora = 1,
    VLDSpeechCapturingModeDictation = 2,
    VLDSpeechCapturingModeDictationSecureOfflineOnly = 3,
    VLDSpeechCapturingModeFingerprintOnly = 4,
};
const char* VLDSpeechCapturingModeName(int mode);

// Speech errors of the capture (kAFAssistantErrorDomain).
inline constexpr int64_t kVLDSpeechErrorStartFailed = 200;
inline constexpr int64_t kVLDSpeechErrorStopped = 201;
inline constexpr int64_t kVLDSpeechErrorCodec = 202;
inline constexpr int64_t kVLDSpeechErrorBadState = 205;
inline constexpr int64_t kVLDSpeechErrorTimedOut = 206;
inline constexpr int64_t kVLDSpeechErrorNoSpeech = 207;
inline constexpr int64_t kVLDSpeechErrorInterrupted = 208;
inline constexpr int64_t kVLDSpeechErrorTwoShotPrepare = 214;
inline constexpr int64_t kVLDSpeechErrorTwoShotStart = 215;

class VLDSpeechRecorder : public VLDSpeechCapturing,
                          public kestros::audio::AVVoiceControllerRecordDelegate,
                          public kestros::af::AFAudioAnalyzerDelegate,
                          public VLDPassthroughEndpointerDelegate,
                          public VLDAcousticFingerprinterDelegate,
                          public std::enable_shared_from_this<VLDSpeechRecorder> {
public:
    using WillStartHandler = std::function<void()>;

    static std::shared_ptr<VLDSpeechRecorder> initWithQueue(kestros::dispatch::QueuePtr queue);
    ~VLDSpeechRecorder() override;

    // VLDSpeechCapturing.
    void setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) override;
    void releaseAudioSession() override;
    void setUseAutomaticEndpointing(bool use) override;
    void suspendAutomaticEndpointingInRange(VLDSpeechTimeRange range) override;
    void setSpeechEvent(int64_t event, double timestamp, const std::optional<std::string>& deviceIdentifier) override;
    void setSpeechWasRecognizedForElapsedTimeIsFinal(double elapsedTime, bool isFinal) override;
    void stopSpeechCaptureForEvent(int64_t event, bool suppressAlert) override;
    void cancelSpeechCaptureSuppressingAlert(bool suppressAlert) override;
    void setFingerprintingEnabled(bool enabled) override;

    // The fingerprint feed (from the voice controller's thread and the fingerprinter's queue).
    void passthroughEndpointerWasConfiguredWithASBDFrameRate(VLDPassthroughEndpointer&,
                                                             const kestros::audio::AudioStreamBasicDescription& asbd,
                                                             uint64_t frameRate) override;
    void passthroughEndpointerDidReceivePCMData(VLDPassthroughEndpointer&, const kestros::plist::Bytes& pcm) override;
    void acousticFingerprinterHasFingerprintDuration(VLDAcousticFingerprinter&, const kestros::plist::Bytes& fingerprint,
                                                     double duration) override;
    // For tests, on the queue.
    const std::shared_ptr<VLDAcousticFingerprinter>& fingerprinter() const { return _fingerprinter; }
    const std::shared_ptr<VLDPassthroughEndpointer>& passthroughEndpointer() const { return _passthroughEndpointer; }
    void forceSuccessAudioAlertOnStop() override { _forceSuccessAlertOnStop = true; }
    void setIsDriving(bool isDriving) override { _isDriving = isDriving; }

    void setPowerDelegate(std::weak_ptr<VLDSpeechCapturingPowerDelegate> delegate) { _powerDelegate = std::move(delegate); }
    std::shared_ptr<VLDSpeechCapturingPowerDelegate> powerDelegate() const { return _powerDelegate.lock(); }

    void prepareForMode(int mode);
    // YES when the voice controller accepted the start; the error says why not.
    bool startSpeechCaptureWithWillStartHandler(WillStartHandler willStart, std::optional<kestros::Error>* error);
    void setAudioFileType(int32_t type) { _audioFileType = type; }
    void setAudioFileHandle(std::shared_ptr<kestros::root::UniqueFd> handle) { _audioFileHandle = std::move(handle); }
    void eagerlyInitializeAudioRecording();
    void preheat();
    void prepareSpeechCapture();
    std::shared_ptr<VLDRecordingInfo> recordingInfoForPreheatWithEvent(int64_t event);

    void startUpdatingPower();
    void stopUpdatingPower();
    void updatePower();
    float averagePower();
    float peakPower();

    // Voice-controller callbacks (any thread).
    void voiceControllerDidStartRecording(kestros::audio::AVVoiceController&, bool successfully,
                                          const std::optional<kestros::Error>& error) override;
    void voiceControllerDidStopRecording(kestros::audio::AVVoiceController&, int32_t reason) override;
    void voiceControllerRecordBufferAvailable(kestros::audio::AVVoiceController&,
                                              const kestros::audio::AVVCAudioBuffer& buffer) override;
    void voiceControllerLPCMRecordBufferAvailable(kestros::audio::AVVoiceController&,
                                                  const kestros::audio::AVVCAudioBuffer& buffer) override;
    void voiceControllerDidDetectStartpoint(kestros::audio::AVVoiceController&) override;
    void voiceControllerDidDetectEndpoint(kestros::audio::AVVoiceController&, int64_t type, double time) override;
    void voiceControllerRecordHardwareConfigurationDidChange(kestros::audio::AVVoiceController&, int64_t configuration) override;
    void voiceControllerBeginRecordInterruption(kestros::audio::AVVoiceController&) override;
    void voiceControllerEndRecordInterruption(kestros::audio::AVVoiceController&) override;

    // Analyzer callbacks (the analyzer's thread).
    void audioAnalyzerDidDetectStartpointAtTime(kestros::af::AFAudioAnalyzer& analyzer, double time) override;
    void audioAnalyzerDidDetectHardEndpointAtTime(kestros::af::AFAudioAnalyzer& analyzer, double time) override;

    // For tests: the current controller and analyzer, the activation info.
    const std::shared_ptr<kestros::audio::AVVoiceController>& voiceController() const { return _voiceController; }
    const std::shared_ptr<kestros::af::AFAudioAnalyzer>& audioAnalyzer() const { return _audioAnalyzer; }
    const std::shared_ptr<VLDAudioActivationInfo>& activationInfo() const { return _activationInfo; }
    int speechCapturingMode() const { return _speechCapturingMode; }
    uint32_t packetCount() const { return uint32_t(_packetCount); }
    double twoShotStartTime() const { return _twoShotStartTime; }
    const std::shared_ptr<VLDAudioFileWriter>& audioFileWriter() const { return _audioFileWriter; }

    struct PrivateTag {};
    VLDSpeechRecorder(kestros::dispatch::QueuePtr queue, PrivateTag);

private:
    std::shared_ptr<kestros::audio::AVVoiceController> _voiceControllerCreatingIfNeeded();
    void _createVoiceController();
    void _resetVoiceController();
    bool _prepareVoiceControllerAndReturnError(std::optional<kestros::Error>* error);
    void _setAlertSoundsForMode();
    void _installActivationInfo(std::shared_ptr<VLDAudioActivationInfo> info);
    void _makeActivationInfoCurrent(std::shared_ptr<VLDAudioActivationInfo> info, bool apply);
    void _applyCurrentContext();
    void _updateToPostVoiceModeIfNeeded();
    void _playAlert(int64_t type);
    void _applyDefaultContext();
    void _setEndpointStyle(int style);
    void _setAnalyzerStyleAndMinimumDuration();
    void _scheduleExtendedEndpointTimer();
    void _cancelExtendedEndpointTimer();
    void _stopVoiceController();
    void _confirmStart(bool success, const std::optional<kestros::Error>& error);
    void _firstBuffer(uint64_t hostTime);
    std::shared_ptr<VLDRecordingInfo> _recordingInfoForEvent(int64_t event, int32_t audioAlertStyle);
    std::shared_ptr<VLDRecordingInfo> _currentRecordingInfo();
    double _recordSampleRate() const;
    void _setUpAudioFileWritingWithSampleRate(double rate);
    // The controller's voice-trigger info with only what may be logged or sent.
    static std::optional<kestros::plist::Value> _vld_sanitizedVoiceTriggerInfo(const kestros::audio::AVVoiceController& controller);
    void _handleHardEndpointAtTime(double time);
    bool _shouldEnterTwoShotAtTime(double time);
    void _fakeTwoShotWithAlertAtTime(double time);
    void _stopForEndpoint();
    void _handleStopWithReason(int32_t reason, std::optional<int64_t> overrideCode,
                               std::optional<kestros::Error> underlying);
    std::shared_ptr<VLDSpeechCapturingDelegate> _delegateLocked() const { return _delegate.lock(); }
    template <class F>
    void _onQueue(F&& f);
    template <class F>
    void _onQueueAfterStart(F&& f);

    std::weak_ptr<VLDSpeechCapturingDelegate> _delegate;
    kestros::dispatch::QueuePtr _queue;
    std::shared_ptr<kestros::audio::AVVoiceController> _voiceController;
    std::shared_ptr<kestros::dispatch::TimerSource> _powerUpdateTimer;
    int32_t _packetCount = 0;
    int _speechCapturingMode = VLDSpeechCapturingModeNone;
    bool _usingDictationAlerts = false;
    std::shared_ptr<kestros::dispatch::TimerSource> _extendedEndpointTimer;
    std::shared_ptr<kestros::af::AFAudioAnalyzer> _audioAnalyzer;
    std::shared_ptr<VLDAudioActivationInfo> _activationInfo;
    std::shared_ptr<VLDAudioActivationInfo> _pendingActivationInfo;
    bool _fingerprintingEnabled = false;
    // In front of the analyzer while fingerprinting, so that the fingerprinter hears its PCM.
    std::shared_ptr<VLDPassthroughEndpointer> _passthroughEndpointer;
    kestros::audio::AudioStreamBasicDescription _endpointerASBD;
    std::shared_ptr<VLDAcousticFingerprinter> _fingerprinter;  // made on the first PCM in mode 4
    int32_t _audioFileType = 0;
    std::atomic<bool> _needsAVVCLPCMCallbacks{false};
    std::shared_ptr<kestros::root::UniqueFd> _audioFileHandle;
    std::shared_ptr<VLDAudioFileWriter> _audioFileWriter;
    std::shared_ptr<VLDAudioFileWriter> _audioLogggingFileWriter;
    int32_t _startEvent = 0;
    bool _willStartRecording = false;
    bool _didReceiveFirstBuffer = false;
    bool _didDetectStartpoint = false;
    bool _didDetectEndpoint = false;
    bool _didEnterTwoShotMode = false;
    bool _didFakeTwoShotWithAlert = false;
    bool _serverDidRecognizeSpeech = false;
    bool _serverDidEndpoint = false;
    bool _didTimeout = false;
    bool _wasCanceled = false;
    bool _suppressRecordingStoppedAlert = false;
    bool _useAutomaticEndpointing = false;
    double _twoShotStartTime = 0;
    bool _forceSuccessAlertOnStop = false;
    bool _isDriving = false;
    bool _isActivelyRecording = false;
    bool _needsUpdateCurrentContext = false;
    double _startRecordingTimestamp = 0;
    kestros::dispatch::Group _recordingWillStartGroup;
    std::weak_ptr<VLDSpeechCapturingPowerDelegate> _powerDelegate;
};
