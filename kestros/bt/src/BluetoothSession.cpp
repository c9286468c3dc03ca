#include "kestros/bt/BluetoothSession.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::bt::session {

struct Session {
    SessionCallbacks callbacks;
    void* userData = nullptr;
    dispatch::QueuePtr queue;
    bool attached = true;
};
struct LocalDevice {
    Session* session = nullptr;
    bool hasCallbacks = false;
    LocalDeviceCallbacks callbacks;
    void* userData = nullptr;
};
struct DiscoveryAgent {
    Session* session = nullptr;
    DiscoveryCallbacks callbacks;
    void* userData = nullptr;
    bool alive = true;
    bool scanning = false;
    // Bumped by every start and stop, so that a scheduled stop of an earlier scan does nothing.
    uint64_t generation = 0;
};
struct Device {
    simulator::ScriptedDevice scripted;
};

namespace {

struct Library {
    std::mutex m;
    simulator::Script script;
    uint32_t power = kModulePowerOn;
    int unknownReadsLeft = 0;
    std::vector<std::string> calls;
    // Handles live until the reset, so that a stale one fails its checks instead of dangling.
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<std::unique_ptr<LocalDevice>> localDevices;
    std::vector<std::unique_ptr<DiscoveryAgent>> agents;
    std::vector<std::unique_ptr<Device>> devices;

    void clear() {
        script = simulator::Script{};
        power = script.power;
        unknownReadsLeft = 0;
        calls.clear();
        sessions.clear();
        localDevices.clear();
        agents.clear();
        devices.clear();
    }
    template <class T>
    static bool owns(const std::vector<std::unique_ptr<T>>& all, const T* p) {
        if (!p) return false;
        for (const auto& e : all)
            if (e.get() == p) return true;
        return false;
    }
    bool live(const Session* s) const { return owns(sessions, s) && s->attached; }
    bool live(const LocalDevice* d) const { return owns(localDevices, d) && live(d->session); }
    bool live(const DiscoveryAgent* a) const { return owns(agents, a) && a->alive && live(a->session); }
    bool live(const Device* d) const { return owns(devices, d); }
};

Library& library() {
    static Library* l = [] {
        auto* made = new Library;
        registerSingletonReset([made] {
            std::lock_guard g(made->m);
            made->clear();
        });
        return made;
    }();
    return *l;
}

void record(Library& l, std::string call) { l.calls.push_back(std::move(call)); }

int32_t copyText(const std::optional<std::string>& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return kErrorNoSpace;
    if (!text) return kErrorFailed;
    if (text->size() + 1 > size) return kErrorNoSpace;
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = 0;
    return kSuccess;
}

// Tells the local devices of the session that the power changed (under the library's lock).
void notifyPowerLocked(Library& l, Session* session) {
    for (const auto& d : l.localDevices) {
        if (d->session != session || !d->hasCallbacks || !d->callbacks.statusEvent) continue;
        auto cb = d->callbacks.statusEvent;
        auto* device = d.get();
        void* user = d->userData;
        session->queue->async([cb, device, user] { cb(device, kLocalDevicePowerStateChanged, 0, user); });
    }
}

void stopLocked(Library& l, DiscoveryAgent* agent) {
    agent->scanning = false;
    ++agent->generation;
    if (!agent->callbacks.statusEvent) return;
    auto cb = agent->callbacks.statusEvent;
    void* user = agent->userData;
    agent->session->queue->async([cb, agent, user] { cb(agent, kDiscoveryScanStopped, 0, user); });
}

}  // namespace

int32_t attachSession(const std::string& clientName, const SessionCallbacks* callbacks, void* userData,
                      dispatch::QueuePtr queue) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "attach " + clientName);
    if (!queue) return kErrorBadHandle;
    if (l.script.attachStatus != kSuccess) return l.script.attachStatus;
    auto s = std::make_unique<Session>();
    if (callbacks) s->callbacks = *callbacks;
    s->userData = userData;
    s->queue = queue;
    Session* session = s.get();
    l.sessions.push_back(std::move(s));
    if (l.script.attachEvent && session->callbacks.sessionEvent) {
        auto cb = session->callbacks.sessionEvent;
        const int32_t result = l.script.attachResult;
        queue->async([cb, session, result, userData] { cb(session, kSessionAttached, result, userData); });
    }
    return kSuccess;
}

int32_t detachSession(Session** session) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "detach");
    if (!session || !l.live(*session)) return kErrorBadHandle;
    if (l.script.detachStatus != kSuccess) return l.script.detachStatus;
    Session* s = *session;
    s->attached = false;
    *session = nullptr;
    if (s->callbacks.sessionEvent) {
        auto cb = s->callbacks.sessionEvent;
        void* user = s->userData;
        s->queue->async([cb, s, user] { cb(s, kSessionDetached, 0, user); });
    }
    return kSuccess;
}

int32_t defaultLocalDevice(Session* session, LocalDevice** device) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "defaultLocalDevice");
    if (!device || !l.live(session)) return kErrorBadHandle;
    if (l.script.defaultDeviceStatus != kSuccess) return l.script.defaultDeviceStatus;
    auto d = std::make_unique<LocalDevice>();
    d->session = session;
    *device = d.get();
    l.localDevices.push_back(std::move(d));
    return kSuccess;
}

int32_t addLocalDeviceCallbacks(LocalDevice* device, const LocalDeviceCallbacks* callbacks, void* userData) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "addCallbacks");
    if (!l.live(device)) return kErrorBadHandle;
    if (l.script.addCallbacksStatus != kSuccess) return l.script.addCallbacksStatus;
    device->hasCallbacks = true;
    if (callbacks) device->callbacks = *callbacks;
    device->userData = userData;
    return kSuccess;
}

int32_t removeLocalDeviceCallbacks(LocalDevice* device) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "removeCallbacks");
    if (!l.live(device)) return kErrorBadHandle;
    device->hasCallbacks = false;
    device->callbacks = {};
    return kSuccess;
}

int32_t getModulePower(LocalDevice* device, int32_t module, uint32_t* state) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "getModulePower");
    if (!l.live(device) || module != kRadioModule || !state) return kErrorBadHandle;
    if (l.script.getPowerStatus != kSuccess) return l.script.getPowerStatus;
    if (l.unknownReadsLeft > 0) {
        --l.unknownReadsLeft;
        *state = kModulePowerUnknown;
    } else {
        *state = l.power;
    }
    return kSuccess;
}

int32_t setModulePower(LocalDevice* device, int32_t module, uint32_t state) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, fmt::format("setModulePower {:x}", state));
    if (!l.live(device) || module != kRadioModule) return kErrorBadHandle;
    if (l.script.setPowerStatus != kSuccess) return l.script.setPowerStatus;
    l.power = state == kModulePowerOn ? kModulePowerOn : kModulePowerOff;
    if (l.script.powerChangeEvent) notifyPowerLocked(l, device->session);
    return kSuccess;
}

int32_t createDiscoveryAgent(Session* session, const DiscoveryCallbacks* callbacks, void* userData,
                             DiscoveryAgent** agent) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "createAgent");
    if (!agent || !l.live(session)) return kErrorBadHandle;
    if (l.script.agentStatus != kSuccess) return l.script.agentStatus;
    auto a = std::make_unique<DiscoveryAgent>();
    a->session = session;
    if (callbacks) a->callbacks = *callbacks;
    a->userData = userData;
    *agent = a.get();
    l.agents.push_back(std::move(a));
    return kSuccess;
}

int32_t destroyDiscoveryAgent(DiscoveryAgent* agent) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "destroyAgent");
    if (!Library::owns(l.agents, agent) || !agent->alive) return kErrorBadHandle;
    agent->alive = false;
    agent->scanning = false;
    ++agent->generation;
    return kSuccess;
}

int32_t startScan(DiscoveryAgent* agent, int32_t mode, int32_t duration) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, fmt::format("startScan {} {}", mode, duration));
    if (!l.live(agent)) return kErrorBadHandle;
    if (l.script.startScanStatus != kSuccess) return l.script.startScanStatus;
    if (l.power != kModulePowerOn) return kErrorFailed;
    agent->scanning = true;
    const uint64_t generation = ++agent->generation;
    auto queue = agent->session->queue;
    void* user = agent->userData;
    if (l.script.reportsStarted && agent->callbacks.statusEvent) {
        auto cb = agent->callbacks.statusEvent;
        queue->async([cb, agent, user] { cb(agent, kDiscoveryScanStarted, 0, user); });
    }
    if (agent->callbacks.discoveryEvent) {
        auto cb = agent->callbacks.discoveryEvent;
        for (const auto& scripted : l.script.devices) {
            auto d = std::make_unique<Device>();
            d->scripted = scripted;
            Device* device = d.get();
            l.devices.push_back(std::move(d));
            queue->async([cb, agent, device, user] { cb(agent, kDiscoveryDeviceFound, device, 0, user); });
        }
    }
    if (l.script.stopsAfter) {
        queue->after(*l.script.stopsAfter, [agent, generation] {
            auto& lib = library();
            std::lock_guard g2(lib.m);
            if (!lib.live(agent) || !agent->scanning || agent->generation != generation) return;
            stopLocked(lib, agent);
        });
    }
    return kSuccess;
}

int32_t stopScan(DiscoveryAgent* agent) {
    auto& l = library();
    std::lock_guard g(l.m);
    record(l, "stopScan");
    if (!l.live(agent)) return kErrorBadHandle;
    if (!agent->scanning) return kSuccess;
    if (l.script.reportsStoppedOnStop) {
        stopLocked(l, agent);
    } else {
        // The radio takes the command and never says so.
        agent->scanning = false;
        ++agent->generation;
    }
    return kSuccess;
}

int32_t deviceAddressString(Device* device, char* buffer, size_t size) {
    auto& l = library();
    std::lock_guard g(l.m);
    if (!l.live(device)) return kErrorBadHandle;
    return copyText(device->scripted.address, buffer, size);
}

int32_t deviceName(Device* device, char* buffer, size_t size) {
    auto& l = library();
    std::lock_guard g(l.m);
    if (!l.live(device)) return kErrorBadHandle;
    return copyText(device->scripted.name, buffer, size);
}

int32_t deviceDefaultName(Device* device, char* buffer, size_t size) {
    auto& l = library();
    std::lock_guard g(l.m);
    if (!l.live(device)) return kErrorBadHandle;
    return copyText(device->scripted.defaultName, buffer, size);
}

int32_t deviceType(Device* device, uint32_t* type) {
    auto& l = library();
    std::lock_guard g(l.m);
    if (!l.live(device) || !type) return kErrorBadHandle;
    *type = device->scripted.type;
    return kSuccess;
}

int32_t deviceClass(Device* device, uint32_t* deviceClass) {
    auto& l = library();
    std::lock_guard g(l.m);
    if (!l.live(device) || !deviceClass) return kErrorBadHandle;
    *deviceClass = device->scripted.deviceClass;
    return kSuccess;
}

namespace simulator {

void setScript(Script script) {
    auto& l = library();
    std::lock_guard g(l.m);
    l.power = script.power;
    l.unknownReadsLeft = script.unknownPowerReads;
    l.script = std::move(script);
}

Script script() {
    auto& l = library();
    std::lock_guard g(l.m);
    return l.script;
}

uint32_t power() {
    auto& l = library();
    std::lock_guard g(l.m);
    return l.power;
}

std::vector<std::string> calls() {
    auto& l = library();
    std::lock_guard g(l.m);
    return l.calls;
}

void reset() {
    auto& l = library();
    std::lock_guard g(l.m);
    l.clear();
}

}  // namespace simulator

}  // namespace kestros::bt::session
