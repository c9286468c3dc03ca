#include "PeltoDiagnostics/Audio/DAAudioSystemTest.h"

#include <fmt/format.h>

#include "PeltoDiagnostics/Audio/DAAudioCalculation.h"
#include "PeltoDiagnostics/Audio/DAEventNotification.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/audio/AudioSessionRouting.h"

namespace diagnostics {

using kestros::plist::Value;

DAAudioSystemTest::DAAudioSystemTest() = default;

DAAudioSystemTest::~DAAudioSystemTest() { removeObservers(); }

std::shared_ptr<DAAudioDevice> DAAudioSystemTest::audioDevice() const {
    std::lock_guard l(mutex_);
    return audioDevice_;
}

void DAAudioSystemTest::setAudioDevice(std::shared_ptr<DAAudioDevice> device) {
    std::lock_guard l(mutex_);
    audioDevice_ = std::move(device);
}

bool DAAudioSystemTest::stopped() const {
    std::lock_guard l(mutex_);
    return failed_ || isCancelled();
}

void DAAudioSystemTest::start() {
    DATestOperation::start();
    kestros::audio::setSystemVolumeOverlayHidden(true);
    setUpEventNotifications();
    startAudioQualityTest();
}

void DAAudioSystemTest::finish() {
    removeObservers();
    kestros::audio::setSystemVolumeOverlayHidden(false);
    DATestOperation::finish();
}

void DAAudioSystemTest::cancel() {
    {
        std::lock_guard l(mutex_);
        if (audioDevice_) audioDevice_->cancel();
    }
    DATestOperation::cancel();
}

void DAAudioSystemTest::failedToExecuteWithError(const DAError& error) {
    std::shared_ptr<DAAudioDevice> device;
    {
        std::lock_guard l(mutex_);
        if (failed_ || finishRequested()) return;
        failed_ = true;
        if (auto result = testResult()) {
            result->setData(Value::dictionary({}));
            result->setTestStatus(error.code());
        }
        device = audioDevice_;
        // The device is cancelled under the test's lock, as cancel() does; the operation itself is
        // not marked cancelled, so that finishing keeps this failure's status rather than -900.
        if (device) device->cancel();
    }
    DALog(kDALogError, "[AUDIO] Audio test failed with code {}", error.code());
    finish();
}

void DAAudioSystemTest::cleanUpResults(std::vector<std::vector<DASignalDataArray>>& results) {
    for (auto& file : results) {
        for (auto& recording : file) {
            if (!recording.empty()) recording.front()->freeSourceData();
            for (auto& signal : recording) signal->freeReceivedData();
        }
    }
    results.clear();
}

void DAAudioSystemTest::setUpEventNotifications() {
    {
        std::lock_guard l(mutex_);
        allowedAccessoryModels_.clear();
        if (auto models = parameters().getArray("accessoryModelNumbers"))
            for (const auto& m : models->elements())
                if (m.isString()) allowedAccessoryModels_.push_back(m.stringValue());
    }
    std::weak_ptr<DAAudioSystemTest> weak = std::static_pointer_cast<DAAudioSystemTest>(shared_from_this());
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::vector<kestros::notify::ObserverToken> tokens;
    for (const char* name : {kDAHeadphonesConnectedNotification, kDALowMotionDetectedNotification,
                             kDAAccessoryDisconnectedNotification, kDAAudioSessionInterruptNotification})
        tokens.push_back(center.addObserver(name, nullptr, [weak](const kestros::notify::Notification& n) {
            if (auto self = weak.lock()) self->receivedNotification(n);
        }));
    {
        std::lock_guard l(mutex_);
        observers_ = std::move(tokens);
    }
    // Nothing else starts the disturbance source; it runs while audio tests run.
    DAEventNotification::sharedInstance()->startEventNotifications();
}

void DAAudioSystemTest::removeObservers() {
    std::vector<kestros::notify::ObserverToken> tokens;
    {
        std::lock_guard l(mutex_);
        tokens.swap(observers_);
    }
    for (const auto& t : tokens) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void DAAudioSystemTest::receivedNotification(const kestros::notify::Notification& n) {
    int64_t code = 0;
    if (n.name == kDAHeadphonesConnectedNotification) {
        code = -54;
    } else if (n.name == kDALowMotionDetectedNotification) {
        code = -53;
    } else if (n.name == kDAAccessoryDisconnectedNotification) {
        bool allowedStays = false;
        if (auto models = n.userInfo.getArray(kDAAccessoryModelNumberKey)) {
            std::lock_guard l(mutex_);
            for (const auto& m : models->elements())
                for (const auto& allowed : allowedAccessoryModels_)
                    allowedStays = allowedStays || (m.isString() && m.stringValue() == allowed);
        }
        if (allowedStays) return;
        code = -52;
    } else if (n.name == kDAAudioSessionInterruptNotification) {
        code = -56;
    } else {
        return;
    }
    failedToExecuteWithError(DAError(kDAAudioQualityErrorDomain, code));
}

void DAAudioSystemTest::startAudioQualityTest() {
    const Value parameters = this->parameters();
    // 1. Every required file, before anything plays.
    std::map<std::string, std::filesystem::path> files;
    if (auto required = parameters.getArray("requiredFiles")) {
        for (const auto& name : required->elements()) {
            if (stopped()) {
                finish();
                return;
            }
            std::optional<DAError> error;
            std::optional<std::filesystem::path> url;
            if (name.isString()) url = DAAssetManager::sharedInstance()->fileURLForAssetName(name.stringValue(), &error);
            if (!url) {
                DALog(kDALogError, "[AUDIO] Required file {} is not available",
                      name.isString() ? name.stringValue() : std::string("(not a name)"));
                failedToExecuteWithError(DAError(kDAAudioQualityErrorDomain, -1));
                return;
            }
            files[name.stringValue()] = *url;
        }
    }
    // 2.
    const Value perOutput = parameters.getArray("audioFilesPerOutputComponent").value_or(Value::array({}));
    const bool sendRawData = parameters.getBool("sendRawData").value_or(false);
    const bool sequential = parameters.getBool("sequentialAudioInput").value_or(true);
    // 3.
    std::optional<DAError> error;
    auto device = DAAudioDevice::create(sequential, &error);
    if (!device) {
        failedToExecuteWithError(error.value_or(DAError(kDAAudioQualityErrorDomain, -2)));
        return;
    }
    setAudioDevice(device);
    // 4. One file after the other, outputs in index order.
    std::vector<std::vector<DASignalDataArray>> results;
    for (size_t output = 0; output < perOutput.size(); ++output) {
        const Value entries = perOutput.getArray(output).value_or(Value::array({}));
        for (const auto& entry : entries.elements()) {
            if (stopped()) {
                cleanUpResults(results);
                finish();
                return;
            }
            const std::string name = entry.getString("name").value_or("");
            auto it = files.find(name);
            // A name outside "requiredFiles" has no file: its recording cannot open one (-9).
            const std::filesystem::path file = it == files.end() ? std::filesystem::path() : it->second;
            std::optional<DAError> playError;
            auto played = device->playSignalFile(file, uint32_t(output), entry.getDouble("volume").value_or(0.0),
                                                 sendRawData, &playError);
            if (!played) {
                cleanUpResults(results);
                if (stopped()) {
                    finish();
                    return;
                }
                failedToExecuteWithError(playError.value_or(DAError(kDAAudioQualityErrorDomain, -9)));
                return;
            }
            results.push_back(std::move(*played));
            std::unique_lock l(mutex_);
            if (failed_ || isCancelled()) {
                l.unlock();
                cleanUpResults(results);
                finish();
                return;
            }
        }
    }
    // 5.
    if (stopped()) {
        cleanUpResults(results);
        finish();
        return;
    }
    // 6. A later recording with the same key replaces an earlier one, in its first place.
    std::vector<kestros::plist::Entry> levels;
    std::map<std::string, size_t> index;
    for (const auto& file : results)
        for (const auto& recording : file)
            for (const auto& signal : recording) {
                const float level = DAAudioCalculation::calculateCrossCorrelation(*signal);
                const std::string key = fmt::format("{},{},{}", signal->outputID(), signal->inputID(), signal->fileName());
                auto [at, added] = index.emplace(key, levels.size());
                if (added)
                    levels.emplace_back(key, Value(level));
                else
                    levels[at->second].second = Value(level);
            }
    // 7.
    cleanUpResults(results);
    {
        std::lock_guard l(mutex_);
        if (!failed_ && !isCancelled()) {
            if (auto result = testResult()) {
                result->setTestStatus(0);
                result->setData(Value::dictionary({{"dbValues", Value::dictionary(std::move(levels))}}));
                std::optional<std::string> serial;
                if (auto audio = DAComponentManager::sharedInstance().audioComponent())
                    if (auto s = audio->serialNumber(); s && s->isString()) serial = s->stringValue();
                result->setComponentSerialNumber(serial);
            }
        }
    }
    finish();
}

}  // namespace diagnostics
