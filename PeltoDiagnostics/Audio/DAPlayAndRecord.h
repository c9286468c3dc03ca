#pragma once

// One recording of the audio test: plays a signal file through one output route while it records
// the microphone, through a five-node processing graph (remote I/O, file player, two band-passes,
// mixer), and stops itself 16384 frames after the file has ended. The played and the received
// samples line up frame by frame; endAudioTestCase hands them over as DASignalData.
//
// Threads: the initialiser, startAudioTestCase and cancel run on test threads; the capture, the
// end and the delegate call run on the graph's render thread. Nothing on the render thread takes
// the recording's lock, so a cancel that stops the graph while holding it cannot deadlock.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Audio/DASignalData.h"
#include "PeltoDiagnostics/Support/DAError.h"
#include "kestros/audio/ProcessingGraph.h"

namespace diagnostics {

class DAPlayAndRecord;

class DAAudioPlayAndRecordDelegate {
public:
    virtual ~DAAudioPlayAndRecordDelegate() = default;
    // On the render thread, once `recording` has ended (not after a cancel). It is the one that
    // ended, which need not be the one the delegate now holds.
    virtual void playAndRecordFinished(const DAPlayAndRecord& recording) = 0;
};

class DAPlayAndRecord {
public:
    // Null on failure, with the step's code (DAAudioQualityErrorDomain) in *error.
    static std::shared_ptr<DAPlayAndRecord> create(const std::filesystem::path& fileURL, int64_t numberOfInputs,
                                                   int32_t inputID, int32_t outputID, double volume, bool sendRawData,
                                                   std::weak_ptr<DAAudioPlayAndRecordDelegate> delegate,
                                                   bool sequentialAudioInput, std::optional<DAError>* error);
    ~DAPlayAndRecord();
    DAPlayAndRecord(const DAPlayAndRecord&) = delete;
    DAPlayAndRecord& operator=(const DAPlayAndRecord&) = delete;

    // 0 when started (or when already cancelled: then nothing starts); else the failed call's
    // status, with the code in the caller's error slot.
    int32_t startAudioTestCase();
    void endAudioTestCase();
    void cancel();
    void resetToPreviousVolume();

    // Render thread: one slice of the player's and of band-pass 2's output.
    void grabPlayBackFrameData(const kestros::audio::AudioBufferListN* list, uint32_t frames);
    void grabRecordedFrameData(const kestros::audio::AudioBufferListN* list, uint32_t frames);
    DASignalDataArray makeSignalsDataObjects();
    // Render thread: the input callback's fetch of this cycle's microphone samples.
    kestros::audio::OSStatus renderMicrophone(kestros::audio::AudioUnitRenderActionFlags* flags,
                                              const kestros::audio::AudioTimeStamp* timeStamp, uint32_t bus,
                                              uint32_t frames);

    DASignalDataArray results() const;
    float fileTimeInFrames() const { return fileTimeInFrames_; }
    uint32_t playFrameCount() const { return playFrameCount_; }
    uint32_t recordFrameCount() const { return recordFrameCount_; }
    int64_t numInputs() const { return numInputs_; }
    int32_t inputID() const { return inputID_; }
    int32_t outputID() const { return outputID_; }
    double volume() const { return volume_; }
    const std::string& fileName() const { return fileName_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // Carried with the recording; nothing writes raw signals out, so nothing fills the file slot.
    bool sendRawData() const { return sendRawData_; }
    const kestros::audio::AudioFileID& recordedSoundFile() const { return recordedSoundFile_; }
    bool sequentialAudioInput() const { return sequentialAudioInput_; }
    bool isCancelled() const;
    float previousDeviceVolume() const { return previousDeviceVolume_; }
    // The capture target's buffers (bytes each), sized for the largest render slice.
    uint32_t recordBufferBytes() const;
    // Test seam: runs in endAudioTestCase after the graph stops, before the volume goes back.
    void setBeforeEndRestoreForTesting(std::function<void()> hook) { beforeEndRestore_ = std::move(hook); }

    // Frames recorded past the end of the file before the recording ends.
    static constexpr uint32_t kFramesPastEnd = 16384;
    static constexpr uint32_t kMinimumDelay = 1900;
    static constexpr uint32_t kMaximumDelay = 3000;

private:
    DAPlayAndRecord() = default;
    bool calculateFileDurationForFile(std::optional<DAError>* error);
    bool createAUGraphWithError(std::optional<DAError>* error);
    bool fail(int64_t code);

    // The graph and its units.
    kestros::audio::AUGraph graph_ = nullptr;
    kestros::audio::AURenderCallbackStruct inputCallback_;
    kestros::audio::AURenderCallbackStruct bandPassNotify_;
    kestros::audio::AURenderCallbackStruct playerNotify_;
    kestros::audio::AudioFileID file_;
    kestros::audio::AudioUnit filePlayerUnit_ = nullptr;
    kestros::audio::AudioUnit remoteIOUnit_ = nullptr;

    kestros::audio::AudioBufferListN recordBufferList_;
    std::vector<std::vector<float>> recordBuffers_;
    std::vector<DASampleBuffer> receiveSignals_;
    DASampleBuffer sourceSignal_;
    float previousDeviceVolume_ = 0;

    mutable std::mutex mutex_;  // the recording's lock: start of the graph, cancel
    mutable std::mutex resultsMutex_;
    DASignalDataArray results_;
    std::weak_ptr<DAAudioPlayAndRecordDelegate> delegate_;
    float fileTimeInFrames_ = 0;
    uint32_t playFrameCount_ = 0;    // render thread only
    uint32_t recordFrameCount_ = 0;  // render thread only
    uint32_t capturedFrames_ = 0;    // render thread only: frames the input callback captured this cycle
    int64_t numInputs_ = 1;
    int32_t inputID_ = 0;
    int32_t outputID_ = 0;
    double volume_ = 0;
    std::string fileName_;
    std::filesystem::path fileURL_;
    bool sendRawData_ = false;
    kestros::audio::AudioFileID recordedSoundFile_;
    bool sequentialAudioInput_ = true;
    std::optional<DAError>* error_ = nullptr;
    bool isCancelled_ = false;
    // Ending and cancelling each stop the graph and put the volume back; only the first counts.
    std::atomic<bool> over_{false};
    std::weak_ptr<DAPlayAndRecord> self_;
    bool volumeChanged_ = false;
    // Set once the end or the cancel that counted has put the volume back (or had none to put
    // back); a cancel that comes second waits for it, so the next recording reads the restored
    // volume. The render thread takes restoreMutex_ (never mutex_), and marks it before it calls
    // the delegate.
    std::mutex restoreMutex_;
    std::condition_variable restoreDone_;
    bool restored_ = false;
    void markRestored();
    std::function<void()> beforeEndRestore_;
    // Channels 1 and up of "all inputs at once": band-pass 2's filter, one per channel (band-pass
    // 2 renders channel 0 only). Render thread only.
    struct BandPass {
        double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        void design(double sampleRate, double centre, double bandwidthCents);
        float step(float x);
    };
    std::vector<BandPass> channelFilters_;
};

}  // namespace diagnostics
