#pragma once

// The audio analyzer: voice-activity detection on the PCM that the voice controller hands its
// endpointer. It reports the start of speech and a hard endpoint: trailing silence as long as
// the controller's end wait time after speech, or no speech within its start wait time. It
// reports on the thread that delivers the audio.
//
// Speech is a 20 ms frame louder than a fixed level; three such frames in a row start speech.
// Styles choose the level (a hands-free or car route is noisier). Thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "kestros/audio/VoiceController.h"

namespace kestros::af {

class AFAudioAnalyzer;

class AFAudioAnalyzerDelegate {
public:
    virtual ~AFAudioAnalyzerDelegate() = default;
    virtual void audioAnalyzerDidDetectStartpointAtTime(AFAudioAnalyzer&, double /*time*/) {}
    virtual void audioAnalyzerDidDetectHardEndpointAtTime(AFAudioAnalyzer&, double /*time*/) {}
};

// 0 default, 1 driving, 2 hands-free (Bluetooth), 3 voice trigger.
enum AFAudioAnalyzerStyle : int64_t {
    AFAudioAnalyzerStyleDefault = 0,
    AFAudioAnalyzerStyleDriving = 1,
    AFAudioAnalyzerStyleBluetooth = 2,
    AFAudioAnalyzerStyleVoiceTrigger = 3,
};

class AFAudioAnalyzer : public audio::AVVoiceControllerEndpointer, public std::enable_shared_from_this<AFAudioAnalyzer> {
public:
    static std::shared_ptr<AFAudioAnalyzer> create();

    void setDelegate(std::weak_ptr<AFAudioAnalyzerDelegate> delegate);
    void setStyle(int64_t style);
    int64_t style() const;
    // No endpoint before this much audio.
    void setMinimumDurationForEndpointer(double seconds);
    double minimumDurationForEndpointer() const;
    // No endpoint before this audio time.
    void setAutomaticEndpointingSuspensionEndTime(double seconds);
    double automaticEndpointingSuspensionEndTime() const;
    // Audio time at which the last speech ended; 0 when none was heard.
    double lastEndOfVoiceActivityTime() const;
    // The next reset keeps the audio heard so far (the recording goes on).
    void saveSamplesSeenOnNextReset();
    // Starts listening over: nothing heard, nothing reported.
    void reset();
    void preheat();

    void endpointerWasConfigured(const audio::AudioStreamBasicDescription& asbd, double frameRate) override;
    void endpointerDidUpdateWaitTimes(double startWait, double endWait, double interspeechWait) override;
    void endpointerDidReceivePCM(std::span<const uint8_t> pcm, double audioTime) override;

private:
    AFAudioAnalyzer() = default;
    void clearDetection();

    mutable std::mutex mutex_;
    std::weak_ptr<AFAudioAnalyzerDelegate> delegate_;
    int64_t style_ = AFAudioAnalyzerStyleDefault;
    double minimumDuration_ = 0;
    double suspensionEnd_ = 0;
    double sampleRate_ = 16000;
    double startWait_ = 5.0;
    double endWait_ = 0.77;
    bool saveSamplesSeen_ = false;
    // Detection of the current listening.
    int speechRun_ = 0;
    double runStart_ = 0;
    bool startDetected_ = false;
    bool endpointReported_ = false;
    double lastSpeechEnd_ = 0;
    double firstAudioTime_ = -1;
};

}  // namespace kestros::af
