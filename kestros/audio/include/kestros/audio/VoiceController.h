#pragma once

// The voice controller: the platform's speech-capture engine. It owns the audio session while a
// capture runs, records the microphone in the speech codec of the record settings (Opus at
// 16 kHz, or linear PCM), hands buffers of compressed packets to its record delegate and raw
// PCM to its endpointer, plays the start and stop alerts and meters the input level.
//
// There is no microphone here: what the microphone hears is the simulated input of
// AVVoiceControllerSimulator (PCM or a WAV file; silence after it runs out). A program started
// with KESTROS_MICROPHONE_WAV naming a WAV file hears that file, once, unless a test scripted
// another input first. Callbacks arrive on
// the controller's own serial queue, which stands for the audio threads; buffers are delivered
// on the process clock, one every record buffer duration. Alerts are recorded, not played. Every
// operation is recorded in the simulator's trace, so that tests can assert what a client asked.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/audio/AudioFormat.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::dispatch {
class Queue;
class TimerSource;
}  // namespace kestros::dispatch

namespace kestros::audio {

// Why the controller stopped: 0 asked to (or the endpoint), others from the platform.
inline constexpr int32_t kAVVoiceControllerStopReasonRequested = 0;
inline constexpr int32_t kAVVoiceControllerStopReasonInterrupted = -11786;
inline constexpr int32_t kAVVoiceControllerStopReasonRouteLost = -11787;
inline constexpr int32_t kAVVoiceControllerStopReasonCodecFailure = -11788;
inline constexpr int32_t kAVVoiceControllerStopReasonTimedOut = -11789;

// Alert types.
inline constexpr int64_t kAVVoiceControllerAlertStart = 1;
inline constexpr int64_t kAVVoiceControllerAlertSuccess = 2;
inline constexpr int64_t kAVVoiceControllerAlertFailure = 3;

inline constexpr const char* kAVVoiceControllerErrorDomain = "AVVoiceControllerErrorDomain";

// Endpoint types of voiceControllerDidDetectEndpoint.
inline constexpr int64_t kAVVoiceControllerEndpointSoft = 1;
inline constexpr int64_t kAVVoiceControllerEndpointHard = 2;

// One buffer of recorded audio. The counts are plain fields, as the platform gives them: a
// client checks them against the data before it walks the descriptions.
struct AVVCAudioBuffer {
    std::vector<uint8_t> data;
    std::vector<AudioStreamPacketDescription> packetDescriptions;
    int32_t packetDescriptionCount = 0;
    int32_t bytesDataSize = 0;
    // Host time (process clock ticks) of the buffer's first sample.
    uint64_t timeStamp = 0;
};

class AVVoiceController;

class AVVoiceControllerRecordDelegate {
public:
    virtual ~AVVoiceControllerRecordDelegate() = default;
    virtual void voiceControllerDidStartRecording(AVVoiceController&, bool /*successfully*/,
                                                  const std::optional<Error>& /*error*/) {}
    virtual void voiceControllerDidStopRecording(AVVoiceController&, int32_t /*reason*/) {}
    virtual void voiceControllerRecordBufferAvailable(AVVoiceController&, const AVVCAudioBuffer&) {}
    virtual void voiceControllerLPCMRecordBufferAvailable(AVVoiceController&, const AVVCAudioBuffer&) {}
    virtual void voiceControllerDidDetectStartpoint(AVVoiceController&) {}
    virtual void voiceControllerDidDetectEndpoint(AVVoiceController&, int64_t /*type*/, double /*time*/) {}
    virtual void voiceControllerRecordHardwareConfigurationDidChange(AVVoiceController&, int64_t /*configuration*/) {}
    virtual void voiceControllerBeginRecordInterruption(AVVoiceController&) {}
    virtual void voiceControllerEndRecordInterruption(AVVoiceController&) {}
};

// The voice controller's own settings: booleans of the mobile user's "com.quillon.voicecontroller"
// domain, off when unset.
inline constexpr const char* kAVVoiceControllerPreferencesDomain = "com.quillon.voicecontroller";
inline constexpr const char* kAVVoiceControllerUseNonBlockingHapticKey = "use_nonblocking_haptic";
bool AVVoiceControllerPreferenceBool(std::string_view key);

// What listens to the raw audio for the end of speech. It is told the PCM format at each start
// and the controller's wait times whenever they change, then gets every block of PCM with the
// audio time (seconds since the start of the recording) of its first sample.
class AVVoiceControllerEndpointer {
public:
    virtual ~AVVoiceControllerEndpointer() = default;
    virtual void endpointerWasConfigured(const AudioStreamBasicDescription& /*asbd*/, double /*frameRate*/) {}
    virtual void endpointerDidUpdateWaitTimes(double /*startWait*/, double /*endWait*/, double /*interspeechWait*/) {}
    virtual void endpointerDidReceivePCM(std::span<const uint8_t> /*pcm*/, double /*audioTime*/) {}
};

class AVVoiceController : public std::enable_shared_from_this<AVVoiceController> {
public:
    // Fails when the simulator is told to refuse the next creation.
    static Result<std::shared_ptr<AVVoiceController>> initWithContext(const plist::Value& context);
    ~AVVoiceController();
    AVVoiceController(const AVVoiceController&) = delete;
    AVVoiceController& operator=(const AVVoiceController&) = delete;

    void setSynchronousCallbackEnabled(bool enabled);
    void setMeteringEnabled(bool enabled);
    void setStopOnEndpointEnabled(bool enabled);
    void setRecordEndpointMode(int64_t mode);
    void setRecordDelegate(std::weak_ptr<AVVoiceControllerRecordDelegate> delegate);
    void setEndpointerDelegate(std::weak_ptr<AVVoiceControllerEndpointer> delegate);
    bool setRecordBufferDuration(double seconds);
    double getRecordBufferDuration() const;

    bool prepareRecordWithSettings(const plist::Value& settings, std::optional<Error>* error);
    void prewarmAudioSession();
    // Accepted: the start is reported on the controller's queue, then buffers follow.
    bool startRecordingWithSettings(const std::optional<plist::Value>& settings, std::optional<Error>* error);
    bool startRecording(std::optional<Error>* error);
    // The stop is reported shortly after (the audio cycle in flight finishes first).
    void stopRecording();
    bool isRecording() const;

    // The input port type of the current audio route; none without an input.
    std::optional<std::string> recordRoute() const;
    // The prepared settings, with the rate the controller records at.
    plist::Value recordSettings() const;
    // Host time at which the last start alert began; 0 when none played.
    uint64_t alertStartTime() const;
    std::optional<plist::Value> voiceTriggerInfo() const;

    // A null URL restores the controller's own sound for the type.
    void setAlertSoundFromURL(const std::optional<std::string>& url, int64_t type);
    void playAlertSoundForType(int64_t type);
    void playRecordStartingAlertAndResetEndpointer();

    void setRecordStartWaitTime(double seconds);
    void setRecordEndWaitTime(double seconds);
    void setRecordInterspeechWaitTime(double seconds);
    double recordStartWaitTime() const;
    double recordEndWaitTime() const;
    double recordInterspeechWaitTime() const;

    void updateMeters();
    float averagePowerForChannel(int channel) const;
    float peakPowerForChannel(int channel) const;

    bool setCurrentContext(const plist::Value& context, std::optional<Error>* error);
    void releaseAudioSession(int64_t options);

    struct PrivateTag {};
    AVVoiceController(plist::Value context, PrivateTag);

private:
    friend class AVVoiceControllerSimulator;
    void stopWithReason(int32_t reason);
    bool beginRecording(std::optional<Error>* error, bool withStartAlert);
    void deliverBuffer();
    void notifyWaitTimes();

    std::shared_ptr<dispatch::Queue> queue_;
    mutable std::mutex mutex_;
    plist::Value context_;
    std::weak_ptr<AVVoiceControllerRecordDelegate> recordDelegate_;
    std::weak_ptr<AVVoiceControllerEndpointer> endpointer_;
    double bufferDuration_ = 0.1;
    std::optional<plist::Value> preparedSettings_;
    bool recording_ = false;
    bool stopPending_ = false;
    uint64_t generation_ = 0;
    std::shared_ptr<dispatch::TimerSource> bufferTimer_;
    struct Encoder;
    std::shared_ptr<Encoder> encoder_;
    uint64_t samplesRecorded_ = 0;
    uint64_t recordingStartNanos_ = 0;
    uint64_t alertStartTime_ = 0;
    double startWait_ = 0, endWait_ = 0, interspeechWait_ = 0;
    float lastAverage_ = -160, lastPeak_ = -160, average_ = -160, peak_ = -160;
    bool metering_ = false;
};

// The simulated microphone and the faults a test or the device simulator scripts. Thread-safe.
class AVVoiceControllerSimulator {
public:
    static AVVoiceControllerSimulator& shared();

    // What the microphone hears next, 16-bit mono; played once at the recording's rate, then silence.
    void setInputSamples(std::vector<int16_t> samples, uint32_t sampleRate = 16000);
    // A WAV file (a real path); a file that does not decode is an error and changes nothing.
    std::optional<Error> setInputFromWAVFile(const std::string& path);

    // Faults, each for the next call of its kind only.
    void failNextCreation(Error error);
    void failNextPrepare(Error error);
    void refuseNextStart(Error error);
    // The next start is accepted and then reported as failed.
    void reportNextStartFailed(Error error);
    // The next start is reported only after its first buffer (no start callback before it); with
    // reportNextStartFailed, reported as failed then.
    void delayNextStartCallbackUntilAfterFirstBuffer();
    void failSettingBufferDuration(bool fail);
    // The platform stops the running recordings by itself with this reason.
    void stopRecordingsWithReason(int32_t reason);
    void setVoiceTriggerInfo(std::optional<plist::Value> info);
    // The rate recordings take when their settings leave it to the hardware (16 kHz).
    void setHardwareSampleRate(double rate);

    // "create", "prepare", "start", "alert 2", "stop", "release 1", ... in call order.
    std::vector<std::string> trace() const;
    void clearTrace();
    void reset();

    // Used by the controller.
    struct Script;
    Script& script();
    std::mutex& mutex() { return mutex_; }
    void record(std::string entry);
    void addRunning(const std::shared_ptr<AVVoiceController>& controller);

private:
    AVVoiceControllerSimulator();
    mutable std::mutex mutex_;
    std::unique_ptr<Script> script_;
    std::vector<std::string> trace_;
};

}  // namespace kestros::audio
