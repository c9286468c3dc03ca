#pragma once

// The audio test's hold on the audio session: sets it up for measuring, picks the microphone
// inputs and runs one DAPlayAndRecord recording at a time, blocking the test's thread until the
// recording ends (at most 30 s).
//
// Locks, always taken in this order: the test's lock, this device's lock, the recording's lock.
// The wait for a recording's end holds none of them, so a cancel from another thread never waits
// for a recording; it signals the wait instead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "PeltoDiagnostics/Audio/DAPlayAndRecord.h"
#include "PeltoDiagnostics/Audio/DASignalData.h"
#include "PeltoDiagnostics/Support/DAError.h"
#include "kestros/audio/AudioSessionRouting.h"

namespace kestros::dispatch {
class Semaphore;
}

namespace diagnostics {

class DAAudioDevice : public DAAudioPlayAndRecordDelegate, public std::enable_shared_from_this<DAAudioDevice> {
public:
    // Null when the session cannot be set up (the code, -2 to -4, in *error).
    static std::shared_ptr<DAAudioDevice> create(bool sequentialAudioInput, std::optional<DAError>* error);

    // One file on one output: one inner array of signal data per recording, or null on failure.
    std::optional<std::vector<DASignalDataArray>> playSignalFile(const std::filesystem::path& file, uint32_t outputID,
                                                                  double volume, bool sendRawData,
                                                                  std::optional<DAError>* error);
    bool startPlayAndRecordWithError(std::optional<DAError>* error);
    void cancel();
    void playAndRecordFinished(const DAPlayAndRecord& recording) override;

    bool initilizeAudioSessionWithError(std::optional<DAError>* error);
    // The built-in microphone's separate data sources (all but the combined one).
    int64_t numberOfInputComponents() const;
    std::optional<kestros::audio::AVAudioSessionInputPort> getBuiltInMicrophonePortWithError(
        std::optional<DAError>* error) const;
    std::optional<kestros::audio::AVAudioSessionDataSourceDescription> getAllMicrophoneSourceForPort(
        const kestros::audio::AVAudioSessionInputPort& port, std::optional<DAError>* error) const;
    // An output of the current route that is neither the built-in receiver nor the speaker.
    bool isHeadphonesConnected() const;

    bool sequentialAudioInput() const { return sequentialAudioInput_; }
    bool isCancelled() const;
    std::shared_ptr<DAPlayAndRecord> playAndRecord() const;

    // How long a recording may take before it is taken as done.
    static constexpr double kRecordingWaitSeconds = 30;

private:
    explicit DAAudioDevice(bool sequentialAudioInput) : sequentialAudioInput_(sequentialAudioInput) {}

    const bool sequentialAudioInput_;
    mutable std::mutex mutex_;  // the device's lock
    bool isCancelled_ = false;
    std::shared_ptr<DAPlayAndRecord> playAndRecord_;
    std::shared_ptr<kestros::dispatch::Semaphore> audioPlayingSemaphore_;
    mutable std::mutex resultsMutex_;  // taken on the render thread: never while waiting for it
    std::vector<DASignalDataArray> results_;
};

}  // namespace diagnostics
