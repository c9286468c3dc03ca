#pragma once

// A capture source that replays a speech-log file as if its packets were being captured live,
// for testing and diagnosis: all at once, or one packet per tick of a timer on its own serial
// queue. Its delegate must accept calls from that queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "velorad/Speech/VLDSpeechCapturing.h"

namespace kestros::dispatch {
class TimerSource;
}

class VLDSpeechPlaybackSimulator : public VLDSpeechCapturing,
                                   public std::enable_shared_from_this<VLDSpeechPlaybackSimulator> {
public:
    static std::shared_ptr<VLDSpeechPlaybackSimulator> create();
    ~VLDSpeechPlaybackSimulator() override;

    // The completion runs once the playback has ended, whichever way.
    void startPlaybackWithURLNarrowBandDictationCompletion(const std::optional<std::filesystem::path>& url,
                                                          bool narrowBand, bool dictation, std::function<void()> completion);
    // The error for a file that does not read as a speech log.
    static kestros::Error _speechLogDecodingError();

    void setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) override;
    // Both end the playback early; the end reports the packets sent so far.
    void stopSpeechCaptureForEvent(int64_t event, bool suppressAlert) override;
    void cancelSpeechCaptureSuppressingAlert(bool suppressAlert) override;
    // Nothing to do for a file.
    void releaseAudioSession() override {}
    void setUseAutomaticEndpointing(bool) override {}
    void suspendAutomaticEndpointingInRange(VLDSpeechTimeRange) override {}
    void setSpeechEvent(int64_t, double, const std::optional<std::string>&) override {}
    void setSpeechWasRecognizedForElapsedTimeIsFinal(double, bool) override {}
    void setFingerprintingEnabled(bool) override {}
    void forceSuccessAudioAlertOnStop() override {}
    void setIsDriving(bool) override {}

    // The playback's own queue (tests drain it).
    const kestros::dispatch::QueuePtr& queue() const { return _queue; }

private:
    VLDSpeechPlaybackSimulator();
    std::shared_ptr<VLDSpeechCapturingDelegate> _delegateLocked() const;
    void _cancelPlayback();

    kestros::dispatch::QueuePtr _queue;
    mutable std::mutex _lock;
    std::weak_ptr<VLDSpeechCapturingDelegate> _delegate;
    std::shared_ptr<kestros::dispatch::TimerSource> _playbackSource;
};
