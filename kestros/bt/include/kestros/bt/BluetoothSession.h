#pragma once

// The Bluetooth session library: a client attaches a session (its events come on the queue it
// names), takes the session's default local device, reads and switches the radio module's power,
// and runs discovery through an agent that reports the scan's start and stop and each device
// found. Every call answers a status, 0 on success; callbacks run on the session's queue, never
// inside the call that caused them.
//
// The radio and the air around it are outside this system, so the library plays a script
// (simulator below): what each call answers, the power states read (0xCAFEBABE while the module
// does not know yet), which devices a scan finds and when it stops. Every call is recorded. The
// script is reset with the singletons.
//
// Handles stay valid until the session is detached (devices: until the agent is destroyed).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::bt::session {

struct Session;
struct LocalDevice;
struct DiscoveryAgent;
struct Device;

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kErrorFailed = 1;
inline constexpr int32_t kErrorBadHandle = 2;
inline constexpr int32_t kErrorNoSpace = 3;

// Session events.
inline constexpr int32_t kSessionAttached = 0;
inline constexpr int32_t kSessionDetached = 1;
// Discovery status.
inline constexpr int32_t kDiscoveryScanStarted = 0;
inline constexpr int32_t kDiscoveryScanStopped = 1;
// Discovery events.
inline constexpr int32_t kDiscoveryDeviceFound = 0;
// Local-device events (0 power state changed, 1-8 the others).
inline constexpr int32_t kLocalDevicePowerStateChanged = 0;

inline constexpr int32_t kRadioModule = 1;
inline constexpr uint32_t kModulePowerOn = 0xFFFFFFFF;
inline constexpr uint32_t kModulePowerOff = 0;
inline constexpr uint32_t kModulePowerUnknown = 0xCAFEBABE;

struct SessionCallbacks {
    void (*sessionEvent)(Session* session, int32_t event, int32_t result, void* userData) = nullptr;
};
struct DiscoveryCallbacks {
    void (*statusEvent)(DiscoveryAgent* agent, int32_t status, int32_t result, void* userData) = nullptr;
    void (*discoveryEvent)(DiscoveryAgent* agent, int32_t event, Device* device, uint32_t flags, void* userData) = nullptr;
};
struct LocalDeviceCallbacks {
    void (*statusEvent)(LocalDevice* device, int32_t event, int32_t result, void* userData) = nullptr;
    void (*leTestStopped)(LocalDevice* device, int32_t result, void* userData) = nullptr;
    void (*afhMapChanged)(LocalDevice* device, const uint8_t* map, size_t length, void* userData) = nullptr;
};

// The session comes with the attached event (kSessionAttached) on the queue.
int32_t attachSession(const std::string& clientName, const SessionCallbacks* callbacks, void* userData,
                      dispatch::QueuePtr queue);
// Clears *session; the detached event follows on the queue.
int32_t detachSession(Session** session);
int32_t defaultLocalDevice(Session* session, LocalDevice** device);
int32_t addLocalDeviceCallbacks(LocalDevice* device, const LocalDeviceCallbacks* callbacks, void* userData);
int32_t removeLocalDeviceCallbacks(LocalDevice* device);
int32_t getModulePower(LocalDevice* device, int32_t module, uint32_t* state);
int32_t setModulePower(LocalDevice* device, int32_t module, uint32_t state);
int32_t createDiscoveryAgent(Session* session, const DiscoveryCallbacks* callbacks, void* userData,
                             DiscoveryAgent** agent);
int32_t destroyDiscoveryAgent(DiscoveryAgent* agent);
int32_t startScan(DiscoveryAgent* agent, int32_t mode, int32_t duration);
int32_t stopScan(DiscoveryAgent* agent);
// Texts are written zero-terminated into the buffer; a text that does not fit fails.
int32_t deviceAddressString(Device* device, char* buffer, size_t size);
int32_t deviceName(Device* device, char* buffer, size_t size);
int32_t deviceDefaultName(Device* device, char* buffer, size_t size);
int32_t deviceType(Device* device, uint32_t* type);
int32_t deviceClass(Device* device, uint32_t* deviceClass);

namespace simulator {

// A device the scan finds; a text that is absent fails its read. Raw bytes, so that a script can
// carry a name that is not UTF-8.
struct ScriptedDevice {
    std::optional<std::string> address;
    std::optional<std::string> name;
    std::optional<std::string> defaultName;
    uint32_t type = 0;
    uint32_t deviceClass = 0;
};

struct Script {
    int32_t attachStatus = kSuccess;
    bool attachEvent = true;
    int32_t attachResult = 0;
    int32_t detachStatus = kSuccess;
    int32_t defaultDeviceStatus = kSuccess;
    int32_t addCallbacksStatus = kSuccess;
    int32_t agentStatus = kSuccess;
    int32_t getPowerStatus = kSuccess;
    // How many reads answer 0xCAFEBABE before the module knows its state.
    int unknownPowerReads = 0;
    uint32_t power = kModulePowerOn;
    int32_t setPowerStatus = kSuccess;
    // Whether a power change tells the local device's callbacks.
    bool powerChangeEvent = true;
    int32_t startScanStatus = kSuccess;
    bool reportsStarted = true;
    std::vector<ScriptedDevice> devices;
    // When the scan stops by itself after its start; none: only a stop call stops it.
    std::optional<dispatch::Duration> stopsAfter = std::chrono::seconds(3);
    // Whether a stop call is answered with the stopped status.
    bool reportsStoppedOnStop = true;
};

void setScript(Script script);
Script script();
// The module's power state now.
uint32_t power();
// Each call as "name arguments": "attach <client>", "getModulePower", "setModulePower ffffffff",
// "startScan 0 -1", "stopScan", "destroyAgent", "removeCallbacks", "detach"...
std::vector<std::string> calls();
void reset();

}  // namespace simulator

}  // namespace kestros::bt::session
