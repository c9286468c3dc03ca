#pragma once

// A capture source of the speech manager (the live recorder, the compressor of recorded-audio
// dictation) and the callbacks it reports to. Every call arrives on the speech manager's queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

class VLDRecordingInfo;
namespace kestros::root {
class UniqueFd;
}

// How a capture ended, as reported with the stop: 0 any other stop, 1 endpoint detected, 2
// stopped on request.
inline constexpr int64_t VLDSpeechEndpointModeOther = 0;
inline constexpr int64_t VLDSpeechEndpointModeDetected = 1;
inline constexpr int64_t VLDSpeechEndpointModeManual = 2;

class VLDSpeechCapturingDelegate {
public:
    virtual ~VLDSpeechCapturingDelegate() = default;
    virtual void speechCapturingDidStartRecordingSuccessfully(bool success, const std::optional<kestros::Error>& error,
                                                              std::shared_ptr<VLDRecordingInfo> info) = 0;
    virtual void speechCapturingDidUpdateRecordingInfo(std::shared_ptr<VLDRecordingInfo> /*info*/) {}
    virtual void speechCapturingDidRecordSpeechPackets(const std::vector<kestros::plist::Bytes>& packets,
                                                       uint32_t totalPacketCount) = 0;
    // The source stops by itself; timedOut when no speech came.
    virtual void speechCapturingWillStopRecording(bool /*timedOut*/) {}
    virtual void speechCapturingDidStopRecordingWithError(const std::optional<kestros::Error>& error,
                                                          int64_t endpointMode, uint32_t totalPacketCount) = 0;
    virtual void speechCapturingDidReceiveFingerprint(const kestros::plist::Bytes& /*fingerprint*/, double /*duration*/) {}
    virtual void speechCapturingDidDetectMusic() {}
    virtual void speechCapturingDidDelayEndpointForMusic() {}
    // The audio file a request asked for: its handle, or why there is none.
    virtual void speechCapturingDidFinishWritingAudioFile(std::shared_ptr<kestros::root::UniqueFd> /*file*/,
                                                          const std::optional<kestros::Error>& /*error*/) {}
    virtual void speechCapturingDidDetectStartPoint() {}
};

// Input levels, about 30 times a second while capturing.
class VLDSpeechCapturingPowerDelegate {
public:
    virtual ~VLDSpeechCapturingPowerDelegate() = default;
    virtual void speechCapturingDidUpdateAveragePowerPeakPower(float averagePower, float peakPower) = 0;
};

// A time range in seconds of captured audio.
struct VLDSpeechTimeRange {
    double start = 0;
    double duration = 0;
};

class VLDSpeechCapturing {
public:
    virtual ~VLDSpeechCapturing() = default;
    virtual void setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) = 0;
    virtual void releaseAudioSession() = 0;
    virtual void setUseAutomaticEndpointing(bool use) = 0;
    virtual void suspendAutomaticEndpointingInRange(VLDSpeechTimeRange range) = 0;
    virtual void setSpeechEvent(int64_t event, double timestamp, const std::optional<std::string>& deviceIdentifier) = 0;
    virtual void setSpeechWasRecognizedForElapsedTimeIsFinal(double elapsedTime, bool isFinal) = 0;
    virtual void stopSpeechCaptureForEvent(int64_t event, bool suppressAlert) = 0;
    virtual void cancelSpeechCaptureSuppressingAlert(bool suppressAlert) = 0;
    virtual void setFingerprintingEnabled(bool enabled) = 0;
    virtual void forceSuccessAudioAlertOnStop() = 0;
    virtual void setIsDriving(bool isDriving) = 0;
};
