#pragma once

// What a measuring client needs of the audio session beyond its category and route
// (AudioSession.h): the session mode, the available inputs with their data sources, the preferred
// data source and input, the output override, the input channel count, the interruption
// notification, and the system category volume with its on-screen overlay. There is no audio
// hardware here: the simulator or a test lays out the inputs, and can make any one operation
// fail so that the callers' error paths can be run. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/audio/AudioFormat.h"
#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr const char* AVAudioSessionModeDefault = "Default";
inline constexpr const char* AVAudioSessionModeMeasurement = "Measurement";

// Posted on the default in-process notification centre (object: the routing), with the type
// under AVAudioSessionInterruptionTypeKey: 1 began, 0 ended.
inline constexpr const char* AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
enum AVAudioSessionInterruptionType : int64_t {
    AVAudioSessionInterruptionTypeEnded = 0,
    AVAudioSessionInterruptionTypeBegan = 1,
};

// The data source that picks up with every microphone of the port at once ("all ").
inline constexpr uint32_t kAudioSessionDataSourceAll = fourCharCode("all ");

enum class AVAudioSessionPortOverride { None, Speaker };

inline constexpr const char* kAudioRoutingErrorDomain = "kestros.audio.routing";
enum AudioRoutingError : int64_t {
    kAudioRoutingErrorNoSuchPort = 1,
    kAudioRoutingErrorNoSuchDataSource = 2,
    kAudioRoutingErrorFailed = 3,  // a simulated failure
};

struct AVAudioSessionDataSourceDescription {
    uint32_t dataSourceID = 0;
    std::string dataSourceName;
    bool operator==(const AVAudioSessionDataSourceDescription&) const = default;
};

struct AVAudioSessionInputPort {
    std::string portType;
    std::string portName;
    std::string UID;
    std::vector<AVAudioSessionDataSourceDescription> dataSources;
    std::optional<uint32_t> preferredDataSource;
    bool operator==(const AVAudioSessionInputPort&) const = default;
};

class AudioSessionRouting {
public:
    static AudioSessionRouting& sharedInstance();

    Status setMode(const std::string& mode);
    std::string mode() const;

    // The built-in microphone with three data sources (bottom, front, back) and the combined one,
    // until the simulator says otherwise.
    std::vector<AVAudioSessionInputPort> availableInputs() const;
    static AVAudioSessionInputPort builtInMicrophone();

    // The port of that UID prefers the data source of that id.
    Status setPreferredDataSource(const std::string& portUID, uint32_t dataSourceID);
    Status setPreferredInput(const std::string& portUID);
    std::optional<std::string> preferredInput() const;
    Status setAllowAllBuiltInDataSources(bool allow);
    bool allowsAllBuiltInDataSources() const;

    Status overrideOutputAudioPort(AVAudioSessionPortOverride port);
    AVAudioSessionPortOverride outputOverride() const;

    // The channels the current input delivers: one per data source while the combined data source
    // is preferred and all built-in data sources are allowed, else 1.
    int64_t inputNumberOfChannels() const;

    // --- the simulator's side ---
    void setAvailableInputs(std::vector<AVAudioSessionInputPort> inputs);
    // The operation of that name ("setMode", "setPreferredDataSource", "setPreferredInput",
    // "overrideOutputAudioPort", "setSystemCategoryVolume", "getSystemCategoryVolume") fails until cleared.
    void setOperationFails(const std::string& operation, bool fails);
    bool operationFails(const std::string& operation) const;
    // Posts the interruption notification.
    void simulateInterruption(AVAudioSessionInterruptionType type);

private:
    AudioSessionRouting();
    mutable std::mutex mutex_;
    std::string mode_ = AVAudioSessionModeDefault;
    std::vector<AVAudioSessionInputPort> inputs_;
    std::optional<std::string> preferredInput_;
    bool allowAllBuiltIn_ = false;
    AVAudioSessionPortOverride override_ = AVAudioSessionPortOverride::None;
    std::set<std::string> failing_;
};

// The system volume of the current audio category (the wearer's media volume), 0 to 1.
OSStatus getSystemCategoryVolume(float* volume);
OSStatus setSystemCategoryVolume(float volume);
// The volume overlay the shell shows on a volume change; a measuring app hides it.
void setSystemVolumeOverlayHidden(bool hidden);
bool isSystemVolumeOverlayHidden();

}  // namespace kestros::audio
