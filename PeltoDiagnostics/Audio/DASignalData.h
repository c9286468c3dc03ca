#pragma once

// One pair of captured signals of a recording: what the player played and what one microphone
// input received, frame by frame, with the window of acoustic delays to look in. The sample
// buffers are shared: every signal data of one recording holds the one source buffer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace diagnostics {

using DASampleBuffer = std::shared_ptr<std::vector<float>>;

class DASignalData {
public:
    DASignalData(DASampleBuffer sourceSignal, DASampleBuffer receivedSignal, uint32_t minimumDelay,
                 uint32_t maximumDelay, float fileTimeInFrames, uint32_t outputID, uint32_t inputID, std::string fileName);

    const DASampleBuffer& sourceSignal() const { return sourceSignal_; }
    const DASampleBuffer& receivedSignal() const { return receivedSignal_; }
    uint32_t minimumDelay() const { return minimumDelay_; }
    uint32_t maximumDelay() const { return maximumDelay_; }
    float fileTimeInFrames() const { return fileTimeInFrames_; }
    uint32_t outputID() const { return outputID_; }
    uint32_t inputID() const { return inputID_; }
    const std::string& fileName() const { return fileName_; }

    // Drop this object's hold on the buffers (the memory goes with the last holder).
    void freeSourceData() { sourceSignal_.reset(); }
    void freeReceivedData() { receivedSignal_.reset(); }

private:
    DASampleBuffer sourceSignal_;
    DASampleBuffer receivedSignal_;
    uint32_t minimumDelay_;
    uint32_t maximumDelay_;
    float fileTimeInFrames_;
    uint32_t outputID_;
    uint32_t inputID_;
    std::string fileName_;
};

using DASignalDataArray = std::vector<std::shared_ptr<DASignalData>>;

}  // namespace diagnostics
