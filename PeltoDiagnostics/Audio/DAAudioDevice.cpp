#include "PeltoDiagnostics/Audio/DAAudioDevice.h"

#include <chrono>
#include <vector>

#include "PeltoDiagnostics/Audio/DAAudioQualityError.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {

namespace audio = kestros::audio;

std::shared_ptr<DAAudioDevice> DAAudioDevice::create(bool sequentialAudioInput, std::optional<DAError>* error) {
    std::shared_ptr<DAAudioDevice> device(new DAAudioDevice(sequentialAudioInput));
    if (!device->initilizeAudioSessionWithError(error)) return nullptr;
    return device;
}

bool DAAudioDevice::initilizeAudioSessionWithError(std::optional<DAError>* error) {
    auto& session = audio::AVAudioSession::sharedInstance();
    if (!session.setCategory(audio::AVAudioSessionCategoryPlayAndRecord)) return DAAudioQualitySetCode(-2, error) && false;
    if (!audio::AudioSessionRouting::sharedInstance().setMode(audio::AVAudioSessionModeMeasurement))
        return DAAudioQualitySetCode(-3, error) && false;
    if (!session.setActive(true)) return DAAudioQualitySetCode(-4, error) && false;
    return true;
}

std::optional<audio::AVAudioSessionInputPort> DAAudioDevice::getBuiltInMicrophonePortWithError(
    std::optional<DAError>* error) const {
    for (const auto& port : audio::AudioSessionRouting::sharedInstance().availableInputs())
        if (port.portType == audio::AVAudioSessionPortBuiltInMic) return port;
    DAAudioQualitySetCode(-5, error);
    return std::nullopt;
}

std::optional<audio::AVAudioSessionDataSourceDescription> DAAudioDevice::getAllMicrophoneSourceForPort(
    const audio::AVAudioSessionInputPort& port, std::optional<DAError>* error) const {
    for (const auto& source : port.dataSources)
        if (source.dataSourceID == audio::kAudioSessionDataSourceAll) return source;
    DAAudioQualitySetCode(-6, error);
    return std::nullopt;
}

int64_t DAAudioDevice::numberOfInputComponents() const {
    auto port = getBuiltInMicrophonePortWithError(nullptr);
    if (!port) return 0;
    int64_t count = 0;
    for (const auto& source : port->dataSources)
        if (source.dataSourceID != audio::kAudioSessionDataSourceAll) ++count;
    return count;
}

bool DAAudioDevice::isHeadphonesConnected() const {
    for (const auto& output : audio::AVAudioSession::sharedInstance().currentRoute().outputs)
        if (output.portType != audio::AVAudioSessionPortBuiltInReceiver &&
            output.portType != audio::AVAudioSessionPortBuiltInSpeaker)
            return true;
    return false;
}

std::optional<std::vector<DASignalDataArray>> DAAudioDevice::playSignalFile(const std::filesystem::path& file,
                                                                             uint32_t outputID, double volume,
                                                                             bool sendRawData,
                                                                             std::optional<DAError>* error) {
    {
        std::lock_guard l(resultsMutex_);
        results_.clear();
    }
    auto& routing = audio::AudioSessionRouting::sharedInstance();
    auto self = weak_from_this();
    auto collected = [this] {
        std::lock_guard l(resultsMutex_);
        return results_;
    };
    auto setRecording = [this](std::shared_ptr<DAPlayAndRecord> r) {
        {
            std::lock_guard l(mutex_);
            playAndRecord_.swap(r);
        }
        // The one replaced goes outside the lock: freeing it waits for its render thread, which
        // may be waiting for the lock (a recording that outlived its wait).
        r.reset();
    };
    if (sequentialAudioInput_) {
        auto port = getBuiltInMicrophonePortWithError(nullptr);
        // Recording d measures separate source d: the combined one is neither counted nor
        // selected, wherever it stands in the port's list.
        std::vector<uint32_t> separate;
        if (port)
            for (const auto& source : port->dataSources)
                if (source.dataSourceID != audio::kAudioSessionDataSourceAll) separate.push_back(source.dataSourceID);
        const int64_t sources = int64_t(separate.size());
        if (!port || sources == 0) return std::vector<DASignalDataArray>{};
        for (int64_t d = 0; d < sources; ++d) {
            setRecording(DAPlayAndRecord::create(file, 1, int32_t(d), int32_t(outputID), volume, sendRawData, self, true,
                                                 error));
            if (!routing.setPreferredDataSource(port->UID, separate[size_t(d)])) {
                DAAudioQualitySetCode(-7, error);
                return std::nullopt;
            }
            if (!routing.setPreferredInput(port->UID)) {
                DAAudioQualitySetCode(-8, error);
                return std::nullopt;
            }
            if (!startPlayAndRecordWithError(error)) return std::nullopt;
        }
        return collected();
    }
    routing.setAllowAllBuiltInDataSources(true);
    auto port = getBuiltInMicrophonePortWithError(error);
    if (!port) return std::nullopt;
    auto all = getAllMicrophoneSourceForPort(*port, error);
    if (!all) return std::nullopt;
    if (!routing.setPreferredDataSource(port->UID, all->dataSourceID)) {
        DAAudioQualitySetCode(-7, error);
        return std::nullopt;
    }
    if (!routing.setPreferredInput(port->UID)) {
        DAAudioQualitySetCode(-8, error);
        return std::nullopt;
    }
    setRecording(DAPlayAndRecord::create(file, routing.inputNumberOfChannels(), -1, int32_t(outputID), volume, sendRawData,
                                         self, false, error));
    if (!startPlayAndRecordWithError(error)) return std::nullopt;
    return collected();
}

bool DAAudioDevice::startPlayAndRecordWithError(std::optional<DAError>* error) {
    std::shared_ptr<kestros::dispatch::Semaphore> semaphore;
    std::shared_ptr<DAPlayAndRecord> recording;
    {
        std::lock_guard l(mutex_);
        if (!playAndRecord_) return false;
        if (isHeadphonesConnected()) return DAAudioQualitySetCode(-54, error) && false;
        if (isCancelled_) return false;
        // Made before the start, so that an end that comes at once finds it, and so does a
        // cancel that comes before the start.
        semaphore = std::make_shared<kestros::dispatch::Semaphore>(0);
        audioPlayingSemaphore_ = semaphore;
        recording = playAndRecord_;
    }
    // Started outside the device's lock: the render thread holds the graph's lock when it reports
    // the end, which takes the device's lock. A cancel meanwhile reaches the recording, which
    // then does not start its graph and puts the volume back itself.
    if (recording->startAudioTestCase() != 0) {
        std::lock_guard l(mutex_);
        if (audioPlayingSemaphore_ == semaphore) audioPlayingSemaphore_.reset();
        return false;
    }
    // Outside the lock: a cancel meanwhile signals this wait rather than waiting for it.
    const bool ended = semaphore->wait(std::chrono::duration_cast<kestros::dispatch::Duration>(
        std::chrono::duration<double>(kRecordingWaitSeconds)));
    std::shared_ptr<DAPlayAndRecord> overdue;
    {
        std::lock_guard l(mutex_);
        if (audioPlayingSemaphore_ == semaphore) audioPlayingSemaphore_.reset();
        if (!ended) overdue = playAndRecord_;
    }
    if (overdue) {
        // Taken as done: cancelling it stops its graph and puts the wearer's volume back before
        // the next recording reads it, and an end that comes later reports nothing.
        DALog(kDALogWarning, "[AUDIO] Recording did not end within {} s", kRecordingWaitSeconds);
        overdue->cancel();
    }
    return true;
}

void DAAudioDevice::playAndRecordFinished(const DAPlayAndRecord& recording) {
    // On the render thread, which holds the graph's lock: the device never calls into a graph
    // while it holds its own lock, so the two cannot wait for each other. No hold on the
    // recording is taken here, so that it is never freed on its own render thread.
    std::shared_ptr<kestros::dispatch::Semaphore> semaphore;
    {
        std::lock_guard l(mutex_);
        // An overdue recording that ends after its successor took its place: neither its results
        // nor its end belong to the recording now waited for.
        if (playAndRecord_.get() != &recording) return;
        {
            std::lock_guard r(resultsMutex_);
            results_.push_back(recording.results());
        }
        semaphore = audioPlayingSemaphore_;
    }
    if (semaphore) semaphore->signal();
}

void DAAudioDevice::cancel() {
    std::shared_ptr<DAPlayAndRecord> recording;
    {
        std::lock_guard l(mutex_);
        isCancelled_ = true;
        recording = playAndRecord_;
        if (audioPlayingSemaphore_) audioPlayingSemaphore_->signal();
    }
    // Outside the lock: stopping the graph waits for its render thread, which may be waiting
    // for the device's lock to report its end.
    if (recording) recording->cancel();
}

bool DAAudioDevice::isCancelled() const {
    std::lock_guard l(mutex_);
    return isCancelled_;
}

std::shared_ptr<DAPlayAndRecord> DAAudioDevice::playAndRecord() const {
    std::lock_guard l(mutex_);
    return playAndRecord_;
}

}  // namespace diagnostics
