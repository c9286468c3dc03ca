/*
 * Keeps the input side of audio routing (ports, their data sources, the preferred input), the
 * session mode and the output override, and offers the system volume calls on top of
 * AudioSystemController. State sits behind one mutex, apart from the overlay flag, which is a
 * file-level atomic because free functions use it. Operations can be told to fail by name; they
 * look the name up before they change anything, so an injected failure leaves the state as it was.
 * The channel count is not stored but worked out from the allow flag, the preferred input and that
 * port's data source.
 */
#include "kestros/audio/AudioSessionRouting.h"

#include <atomic>
#include <cmath>

#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSystemController.h"
#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::audio {

namespace {

Status routingError(AudioRoutingError code, std::string message) {
    return Error(kAudioRoutingErrorDomain, code, std::move(message));
}

// Atomic because it is read and written without the mutex of the shared object.
std::atomic<bool> gOverlayHidden{false};

}  // namespace

AudioSessionRouting::AudioSessionRouting() : inputs_{builtInMicrophone()} {}

AudioSessionRouting& AudioSessionRouting::sharedInstance() {
    // Never destroyed: a measurement may still ask while the process ends.
    static AudioSessionRouting* shared = [] {
        auto* r = new AudioSessionRouting;
        // Restores the fields of the living object, including the injected failures, so that none
        // carries over past a reset. The port list is rebuilt, which also drops a data source
        // chosen on the old port.
        registerSingletonReset([r] {
            std::lock_guard l(r->mutex_);
            r->mode_ = AVAudioSessionModeDefault;
            r->inputs_ = {builtInMicrophone()};
            r->preferredInput_.reset();
            r->allowAllBuiltIn_ = false;
            r->override_ = AVAudioSessionPortOverride::None;
            r->failing_.clear();
            gOverlayHidden = false;
        });
        return r;
    }();
    return *shared;
}

// Builds a fresh port on each call, with no preferred data source set here. The "All" entry is a
// choice like the others but stands for no microphone of its own, which is why
// inputNumberOfChannels leaves it out of its count.
AVAudioSessionInputPort AudioSessionRouting::builtInMicrophone() {
    AVAudioSessionInputPort p;
    p.portType = AVAudioSessionPortBuiltInMic;
    p.portName = "Microphone";
    p.UID = "Built-In Microphone";
    p.dataSources = {{fourCharCode("botm"), "Bottom"},
                     {fourCharCode("frnt"), "Front"},
                     {fourCharCode("back"), "Back"},
                     {kAudioSessionDataSourceAll, "All"}};
    return p;
}

Status AudioSessionRouting::setMode(const std::string& mode) {
    std::lock_guard l(mutex_);
    if (failing_.count("setMode")) return routingError(kAudioRoutingErrorFailed, "setting the mode failed");
    mode_ = mode;
    return {};
}

std::string AudioSessionRouting::mode() const {
    std::lock_guard l(mutex_);
    return mode_;
}

std::vector<AVAudioSessionInputPort> AudioSessionRouting::availableInputs() const {
    std::lock_guard l(mutex_);
    return inputs_;
}

// The choice is stored on the port inside inputs_, so it lasts only as long as that list:
// setAvailableInputs replaces it with whatever the new ports carry.
Status AudioSessionRouting::setPreferredDataSource(const std::string& portUID, uint32_t dataSourceID) {
    std::lock_guard l(mutex_);
    if (failing_.count("setPreferredDataSource"))
        return routingError(kAudioRoutingErrorFailed, "selecting the data source failed");
    for (auto& port : inputs_) {
        if (port.UID != portUID) continue;
        for (const auto& source : port.dataSources) {
            if (source.dataSourceID == dataSourceID) {
                port.preferredDataSource = dataSourceID;
                return {};
            }
        }
        // The port was found but lacks the source, so the search ends here. The error after the
        // loop is kept for an unknown UID.
        return routingError(kAudioRoutingErrorNoSuchDataSource, "the port has no such data source");
    }
    return routingError(kAudioRoutingErrorNoSuchPort, "no such input port");
}

// Only the UID is kept, not a pointer or an index, so the preference cannot dangle when the port
// list is replaced. An unknown UID leaves the earlier preference standing.
Status AudioSessionRouting::setPreferredInput(const std::string& portUID) {
    std::lock_guard l(mutex_);
    if (failing_.count("setPreferredInput")) return routingError(kAudioRoutingErrorFailed, "preferring the input failed");
    for (const auto& port : inputs_) {
        if (port.UID == portUID) {
            preferredInput_ = portUID;
            return {};
        }
    }
    return routingError(kAudioRoutingErrorNoSuchPort, "no such input port");
}

std::optional<std::string> AudioSessionRouting::preferredInput() const {
    std::lock_guard l(mutex_);
    return preferredInput_;
}

Status AudioSessionRouting::setAllowAllBuiltInDataSources(bool allow) {
    std::lock_guard l(mutex_);
    allowAllBuiltIn_ = allow;
    return {};
}

bool AudioSessionRouting::allowsAllBuiltInDataSources() const {
    std::lock_guard l(mutex_);
    return allowAllBuiltIn_;
}

Status AudioSessionRouting::overrideOutputAudioPort(AVAudioSessionPortOverride port) {
    std::lock_guard l(mutex_);
    if (failing_.count("overrideOutputAudioPort"))
        return routingError(kAudioRoutingErrorFailed, "the output override failed");
    override_ = port;
    return {};
}

AVAudioSessionPortOverride AudioSessionRouting::outputOverride() const {
    std::lock_guard l(mutex_);
    return override_;
}

// More than one channel needs three things at once: all built-in sources allowed, a wanted port in
// the list, and "All" preferred on that port. For the built-in microphone that gives 3, since
// bottom, front and back count and "All" does not. In other cases the answer is 1.
int64_t AudioSessionRouting::inputNumberOfChannels() const {
    std::lock_guard l(mutex_);
    if (!allowAllBuiltIn_) return 1;
    // Without a preference the first port in the list is used. With no ports the name is empty,
    // the loop below does not run and the result is 1.
    const std::string wanted = preferredInput_.value_or(inputs_.empty() ? std::string() : inputs_.front().UID);
    for (const auto& port : inputs_) {
        if (port.UID != wanted || port.preferredDataSource != kAudioSessionDataSourceAll) continue;
        int64_t separate = 0;
        for (const auto& source : port.dataSources)
            if (source.dataSourceID != kAudioSessionDataSourceAll) ++separate;
        // A port that offers nothing but "All" would count 0 separate sources; it still reports
        // one channel.
        return separate > 0 ? separate : 1;
    }
    return 1;
}

void AudioSessionRouting::setAvailableInputs(std::vector<AVAudioSessionInputPort> inputs) {
    std::lock_guard l(mutex_);
    inputs_ = std::move(inputs);
    // Keeps the rule that a preferred input names a port in the list. If the preferred one is
    // gone, the preference is cleared, and an empty list always clears it.
    if (preferredInput_) {
        bool still = false;
        for (const auto& port : inputs_) still = still || port.UID == *preferredInput_;
        if (!still) preferredInput_.reset();
    }
}

// The name must match, letter for letter, the string the operation looks up, such as "setMode".
// Setting the same failure twice is harmless, and one call with false removes it.
void AudioSessionRouting::setOperationFails(const std::string& operation, bool fails) {
    std::lock_guard l(mutex_);
    if (fails)
        failing_.insert(operation);
    else
        failing_.erase(operation);
}

bool AudioSessionRouting::operationFails(const std::string& operation) const {
    std::lock_guard l(mutex_);
    return failing_.count(operation) != 0;
}

// Only posts the notification. The active flag of AVAudioSession is not touched, so reacting to
// the interruption is up to the observers.
void AudioSessionRouting::simulateInterruption(AVAudioSessionInterruptionType type) {
    notify::NotificationCenter::defaultCenter().post(
        AVAudioSessionInterruptionNotification, this,
        plist::Value::dictionary({{AVAudioSessionInterruptionTypeKey, plist::Value(int64_t(type))}}));
}

// On an error the caller's variable is left unwritten.
OSStatus getSystemCategoryVolume(float* volume) {
    if (!volume) return kAudio_ParamError;
    if (AudioSessionRouting::sharedInstance().operationFails("getSystemCategoryVolume")) return kAudio_ParamError;
    *volume = AudioSystemController::sharedInstance().volumeForCategory(kAudioCategoryAudioVideo);
    return noErr;
}

OSStatus setSystemCategoryVolume(float volume) {
    // The controller ignores a NaN with no more than a log line, so it is refused here to let the
    // caller see an error. A value outside 0..1 is not an error: 1.5 is stored as 1.0 and noErr
    // returned.
    if (std::isnan(volume)) return kAudio_ParamError;
    if (AudioSessionRouting::sharedInstance().operationFails("setSystemCategoryVolume")) return kAudio_ParamError;
    AudioSystemController::sharedInstance().setVolumeForCategory(kAudioCategoryAudioVideo, volume);
    return noErr;
}

void setSystemVolumeOverlayHidden(bool hidden) { gOverlayHidden = hidden; }
bool isSystemVolumeOverlayHidden() { return gOverlayHidden; }

}  // namespace kestros::audio
