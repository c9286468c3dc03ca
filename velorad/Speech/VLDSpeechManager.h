#pragma once

// Speech capture: the one owner of it in the daemon. The command centre (its delegate) asks it to
// capture speech for a request, a dictation, a secure offline-only dictation or an acoustic
// identification, or to take dictation audio that a client recorded itself. The manager picks the
// capture source (the live recorder, or the compressor for client audio), drives it through a
// five-state machine, and reports each event of the capture to its delegate under the session
// UUID of the request that started it; packets also go to the speech log. It also keeps the
// speech-profile files, one per language.
//
// All state lives on "VLDSpeechManagerQueue", which the recorder shares. Operations may be called
// from any thread; the synchronous ones wait for that queue and must not be called from it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/af/AFDictationOptions.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "velorad/Speech/VLDSpeechCapturing.h"
#include "velorad/Speech/VLDSpeechRecorder.h"

class VLDSpeechManagerDelegate;
class VLDSpeechCompressor;
class VLDSpeechPlaybackSimulator;
class VLDSpeechLog;
class VLDServiceManager;

enum VLDSpeechState : int {
    VLDSpeechStateInitial = 0,
    VLDSpeechStateRecordingStarted = 1,
    VLDSpeechStateRecording = 2,
    VLDSpeechStateStopping = 3,
    VLDSpeechStateCanceling = 4,
};
const char* VLDSpeechStateName(int state);

class VLDSpeechManager : public VLDSpeechCapturingDelegate,
                         public VLDSpeechCapturingPowerDelegate,
                         public std::enable_shared_from_this<VLDSpeechManager> {
public:
    using Options = kestros::af::AFSpeechRequestOptions;
    using Block = std::function<void()>;

    VLDSpeechManager();
    ~VLDSpeechManager() override;

    const kestros::dispatch::QueuePtr& queue() const { return _queue; }
    const kestros::dispatch::QueuePtr& rootQueue() const { return _rootQueue; }

    // Async.
    void setDelegate(std::weak_ptr<VLDSpeechManagerDelegate> delegate);
    void startSpeechCaptureForRequestWithOptions(const Options& options, const std::optional<std::string>& sessionUUID);
    // A request capture with the default options (a button press).
    void startSpeechCaptureForRequestWithOptions(const std::optional<std::string>& sessionUUID);
    void startSpeechCaptureForDictationWithOptions(const Options& options, const std::optional<std::string>& sessionUUID,
                                                   bool secureOfflineOnly);
    void startAcousticIDCaptureWithOptions(const Options& options, const std::optional<std::string>& sessionUUID);
    void startRecordedDictationCaptureWithSessionUUID(const std::optional<std::string>& sessionUUID);
    void addRecordedDictationAudioSampleData(kestros::plist::Bytes data);
    // Replays a speech-log file through the playback simulator; the recorder is the source again
    // once the playback has ended.
    void startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(const std::optional<std::filesystem::path>& url,
                                                                   bool isNarrowBand, bool isDictation,
                                                                   const std::optional<std::string>& sessionUUID);
    void preheat();
    void eagerlyInitializeAudioRecording();
    void prepareAudioSystemWithOptions(const std::optional<Options>& options);
    void updateSpeechOptions(const std::optional<Options>& options);
    void updateOptionsAfterRecognitionForElapsedTime(double elapsedTime, bool isFinal, Block completion);
    void suspendAutomaticEndpointingInRange(VLDSpeechTimeRange range);
    void stopFingerprintingForSuccess(bool success);

    // Sync.
    void stopSpeechCaptureWithOptions(const std::optional<Options>& options);
    void stopSpeechCaptureWithOptions(const std::optional<Options>& options, bool suppressAlert);
    void stopSpeechCaptureIfFingerprintingOnlyWithOptions(const std::optional<Options>& options, bool suppressAlert);
    void cancelSpeechCaptureSuppressingAlert(bool suppressAlert);
    void endSession();
    void endSessionIfIdle();
    bool isCapturing() const;
    bool isStopped() const;

    // Plain: the command centre sets them on its queue, the manager reads them on its own.
    std::optional<std::string> dictationLanguage() const;
    void setDictationLanguage(std::optional<std::string> language);
    std::optional<kestros::af::AFDictationOptions> dictationOptions() const;
    void setDictationOptions(std::optional<kestros::af::AFDictationOptions> options);
    std::optional<kestros::plist::Value> context() const;
    void setContext(std::optional<kestros::plist::Value> context);
    bool isDriving() const;
    void setIsDriving(bool isDriving);
    std::optional<std::string> sessionUUID() const;
    void dictationSessionDidComplete() {}
    // The profile itself is built by the on-device recogniser; here only the asks are counted.
    void updateSpeechProfileWithServiceManager(const std::shared_ptr<VLDServiceManager>&) { ++_speechProfileUpdates; }
    size_t speechProfileUpdateCount() const { return _speechProfileUpdates; }

    // Speech profiles: "<Library>/Assistant/SpeechProfile_<language>", a binary property list
    // {"data", "version" = "1.0", "language"}. A language code must be a locale identifier before
    // it names a file.
    static std::optional<std::string> profileDirectoryWithSubPath(const std::string& subPath);
    static std::optional<std::string> profilePathForLanguage(const std::optional<std::string>& language);
    static std::optional<kestros::plist::Bytes> readProfileForLanguage(const std::optional<std::string>& language);
    static std::optional<double> speechProfileDataLastModifiedDataForLanguage(const std::optional<std::string>& language);
    static bool speechProfileWrittenWithDataForLanguage(const kestros::plist::Bytes& data, const std::string& language);

    // For tests.
    int speechState() const;
    int capturingMode() const;
    size_t preheatCount() const;
    size_t endSessionCount() const;
    size_t prepareAudioSystemCount() const;
    size_t endSessionIfIdleCount() const;
    std::shared_ptr<VLDSpeechRecorder> speechRecorder() const;

    // VLDSpeechCapturingDelegate (from the sources, on the queue or any thread).
    void speechCapturingDidStartRecordingSuccessfully(bool success, const std::optional<kestros::Error>& error,
                                                      std::shared_ptr<VLDRecordingInfo> info) override;
    void speechCapturingDidUpdateRecordingInfo(std::shared_ptr<VLDRecordingInfo> info) override;
    void speechCapturingDidRecordSpeechPackets(const std::vector<kestros::plist::Bytes>& packets,
                                               uint32_t totalPacketCount) override;
    void speechCapturingWillStopRecording(bool timedOut) override;
    void speechCapturingDidStopRecordingWithError(const std::optional<kestros::Error>& error, int64_t endpointMode,
                                                  uint32_t totalPacketCount) override;
    void speechCapturingDidReceiveFingerprint(const kestros::plist::Bytes& fingerprint, double duration) override;
    void speechCapturingDidDetectMusic() override;
    void speechCapturingDidDelayEndpointForMusic() override;
    void speechCapturingDidFinishWritingAudioFile(std::shared_ptr<kestros::root::UniqueFd> file,
                                                  const std::optional<kestros::Error>& error) override;
    void speechCapturingDidDetectStartPoint() override;
    void speechCapturingDidUpdateAveragePowerPeakPower(float averagePower, float peakPower) override;

private:
    template <class F>
    void _async(F&& f);
    void _fixedPriorityStart(int mode, const Options& options, const std::optional<std::string>& sessionUUID);
    void _liveStart(int mode, const Options& options, const std::optional<std::string>& sessionUUID);
    void _updateCapturingState(const std::optional<Options>& options);
    VLDSpeechCapturing* _currentSource();
    const std::shared_ptr<VLDSpeechRecorder>& _speechRecorderCreatingIfNeeded();
    const std::shared_ptr<VLDSpeechCompressor>& _speechCompressorCreatingIfNeeded();
    // Sends a gated message only while the capture talks to the delegate; a terminal one then
    // clears the delegate information.
    bool _canTalk(const char* method);
    void _clearDelegateInfo();
    void _tellFailure(const kestros::Error& error);
    void _tellWillStart(double timestamp, bool isFromFile);
    void _cancelOnQueue(bool suppressAlert);
    void _cancelRecordingWithError(std::optional<kestros::Error> error);
    void _recordingStopped(const std::optional<kestros::Error>& error, int64_t endpointMode, uint32_t total);
    void _stopOnQueue(const std::optional<Options>& options, bool suppressAlert);
    void _releaseAudioSession();
    void _setSessionUUID(std::optional<std::string> uuid);

    kestros::dispatch::QueuePtr _rootQueue;
    kestros::dispatch::QueuePtr _queue;
    int _speechState = VLDSpeechStateInitial;
    bool _shouldTalkToDelegate = false;
    int _capturingMode = VLDSpeechCapturingModeNone;
    std::optional<kestros::Error> _recordingError;
    std::weak_ptr<VLDSpeechManagerDelegate> _delegate;
    Block _recordStartedCompletion;
    Block _recordStoppedCompletion;
    std::shared_ptr<VLDSpeechLog> _speechLog;
    enum class Source { Recorder, Compressor, Simulator } _currentCapturing = Source::Recorder;
    std::shared_ptr<VLDSpeechPlaybackSimulator> _playbackSimulator;  // only while a file plays
    std::shared_ptr<VLDSpeechRecorder> _speechRecorder;
    bool _speechRecorderIsWired = false;
    std::shared_ptr<VLDSpeechCompressor> _speechCompressor;
    size_t _preheats = 0;
    std::atomic<size_t> _speechProfileUpdates{0};
    size_t _audioSystemPreparations = 0;
    size_t _idleSessionEnds = 0;
    size_t _endSessions = 0;

    mutable std::mutex _plainLock;
    std::optional<std::string> _dictationLanguage;
    std::optional<kestros::af::AFDictationOptions> _dictationOptions;
    std::optional<kestros::plist::Value> _context;
    bool _isDriving = false;
    std::optional<std::string> _sessionUUID;
};
