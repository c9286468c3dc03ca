#include "kestros/device/PowerSource.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/device/NotificationPort.h"
#include "kestros/device/PowerConditions.h"
#include "kestros/device/Registry.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace {

constexpr int64_t kMaxCapacityLimit = 1'000'000;

Error badFile(const std::string& what) { return Error(kPowerErrorDomain, kPowerErrorBadArgument, what); }

}  // namespace

plist::Value SimulatedPowerSource::properties() const {
    using plist::Value;
    return Value::dictionary({
        {"CurrentCapacity", Value(currentCapacity)},
        {"MaxCapacity", Value(maxCapacity)},
        {"Voltage", Value(voltage)},
        {"AdapterInfo", Value(adapterInfo)},
        {"ExternalConnected", Value(externalConnected)},
        {"ExternalChargeCapable", Value(externalChargeCapable)},
        {"IsCharging", Value(isCharging)},
        {"FullyCharged", Value(fullyCharged)},
        {"AtCriticalLevel", Value(atCriticalLevel)},
    });
}

SimulatedPowerSource plugCharger(SimulatedPowerSource s, bool chargeCapable) {
    s.externalConnected = true;
    s.externalChargeCapable = chargeCapable;
    s.adapterInfo = 0;
    s.fullyCharged = chargeCapable && s.currentCapacity >= s.maxCapacity;
    s.isCharging = chargeCapable && !s.fullyCharged;
    return s;
}

SimulatedPowerSource unplugCharger(SimulatedPowerSource s) {
    s.externalConnected = false;
    s.externalChargeCapable = false;
    s.isCharging = false;
    s.fullyCharged = false;
    return s;
}

SimulatedPowerSource withBatteryLevel(SimulatedPowerSource s, int64_t percent) {
    s.maxCapacity = 100;
    s.currentCapacity = std::clamp<int64_t>(percent, 0, 100);
    if (s.externalConnected && s.externalChargeCapable) {
        s.fullyCharged = s.currentCapacity >= 100;
        s.isCharging = !s.fullyCharged;
    }
    return s;
}

Result<SimulatedPowerSource> parseSimulatedPowerSource(std::span<const uint8_t> bytes) {
    if (bytes.size() > kSimulatedPowerSourceMaxSize) return badFile("the power source file is too large");
    auto decoded = plist::decode(bytes);
    if (!decoded) return decoded.error();
    const plist::Value& v = *decoded;
    if (!v.isDictionary()) return badFile("the power source file is not a dictionary");
    SimulatedPowerSource s;
    struct Integer {
        const char* key;
        int64_t* field;
    };
    struct Boolean {
        const char* key;
        bool* field;
    };
    const Integer integers[] = {{"CurrentCapacity", &s.currentCapacity}, {"MaxCapacity", &s.maxCapacity},
                                {"Voltage", &s.voltage}, {"AdapterInfo", &s.adapterInfo}};
    const Boolean booleans[] = {{"ExternalConnected", &s.externalConnected},
                                {"ExternalChargeCapable", &s.externalChargeCapable},
                                {"IsCharging", &s.isCharging},
                                {"FullyCharged", &s.fullyCharged},
                                {"AtCriticalLevel", &s.atCriticalLevel}};
    for (const auto& entry : v.entries()) {
        const std::string& key = entry.first;
        bool known = false;
        for (const auto& i : integers) {
            if (key != i.key) continue;
            auto n = v.getInt(key);
            if (!n) return badFile("\"" + key + "\" is not an integer");
            *i.field = *n;
            known = true;
        }
        for (const auto& b : booleans) {
            if (key != b.key) continue;
            auto n = v.getBool(key);
            if (!n) return badFile("\"" + key + "\" is not a boolean");
            *b.field = *n;
            known = true;
        }
        if (!known) return badFile("unknown key \"" + key + "\"");
    }
    if (s.maxCapacity < 0 || s.maxCapacity > kMaxCapacityLimit || s.currentCapacity < 0 ||
        s.currentCapacity > kMaxCapacityLimit)
        return badFile("a capacity is out of range");
    return s;
}

Result<SimulatedPowerSource> readSimulatedPowerSource() {
    const auto path = root::path(kSimulatedPowerSourcePath);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        SimulatedPowerSource s;
        auto& registry = Registry::shared();
        if (auto entry = registry.firstMatch(kPowerSourceClass)) {
            auto p = registry.copyProperties(entry);
            s.currentCapacity = p.getInt("CurrentCapacity").value_or(s.currentCapacity);
            s.maxCapacity = p.getInt("MaxCapacity").value_or(s.maxCapacity);
            s.voltage = p.getInt("Voltage").value_or(s.voltage);
            s.adapterInfo = p.getInt("AdapterInfo").value_or(s.adapterInfo);
            s.externalConnected = p.getBool("ExternalConnected").value_or(false);
            s.externalChargeCapable = p.getBool("ExternalChargeCapable").value_or(false);
            s.isCharging = p.getBool("IsCharging").value_or(false);
            s.fullyCharged = p.getBool("FullyCharged").value_or(false);
            s.atCriticalLevel = p.getBool("AtCriticalLevel").value_or(false);
        }
        return s;
    }
    auto bytes = root::readFile(path, kSimulatedPowerSourceMaxSize + 1);
    if (!bytes) return bytes.error();
    return parseSimulatedPowerSource(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

Status writeSimulatedPowerSource(const SimulatedPowerSource& state) {
    const auto path = root::path(kSimulatedPowerSourcePath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "cannot make " + path.parent_path().string());
    auto written = plist::writeFile(path, state.properties(), plist::Format::Xml);
    if (!written) return written;
    notify::notify_post(kPowerSourceChangedNotification);
    // What programs that only ask whether the device draws unlimited power listen for.
    notify::notify_post(kIOPSNotifyPowerSource);
    return {};
}

namespace {

struct Follower {
    std::mutex m;
    int token = notify::NOTIFY_TOKEN_INVALID;
};
Follower& follower() {
    static auto* f = [] {
        auto* made = new Follower;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            if (made->token != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(made->token);
            made->token = notify::NOTIFY_TOKEN_INVALID;
        });
        return made;
    }();
    return *f;
}

}  // namespace

void applySimulatedPowerSource() {
    std::error_code ec;
    if (!std::filesystem::exists(root::path(kSimulatedPowerSourcePath), ec)) return;
    auto state = readSimulatedPowerSource();
    if (!state) {
        KESTROS_LOG(log::kErr, "Power source: dropping the simulated state: {}", state.error().description());
        return;
    }
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    if (!entry) return;
        registry.updateProperties(entry, state->properties());
}

bool followSimulatedPowerSource() {
    if (!Registry::shared().firstMatch(kPowerSourceClass)) return false;
    auto& f = follower();
    {
        std::lock_guard l(f.m);
        if (f.token != notify::NOTIFY_TOKEN_INVALID) return true;
        int token = notify::NOTIFY_TOKEN_INVALID;
        auto status = notify::notify_register_dispatch(kPowerSourceChangedNotification, &token,
                                                       dispatch::Queue::createSerial("com.quillon.kestros.device.powersource"),
                                                       [](int) { applySimulatedPowerSource(); });
        if (status != notify::NOTIFY_STATUS_OK) {
            KESTROS_LOG(log::kErr, "Power source: cannot follow the simulated source ({})", status);
            return false;
        }
        f.token = token;
    }
    applySimulatedPowerSource();
    return true;
}

void stopFollowingSimulatedPowerSource() {
    auto& f = follower();
    std::lock_guard l(f.m);
    if (f.token != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(f.token);
    f.token = notify::NOTIFY_TOKEN_INVALID;
}

bool isFollowingSimulatedPowerSource() {
    auto& f = follower();
    std::lock_guard l(f.m);
    return f.token != notify::NOTIFY_TOKEN_INVALID;
}

// ---- battery monitoring of the current device

namespace {

struct Monitor {
    std::mutex m;
    bool enabled = false;
    NotificationPortPtr port;
    uint64_t watch = 0;
    float level = -1;
    DeviceBatteryState state = kDeviceBatteryStateUnknown;
};
Monitor& monitor() {
    static auto* made = [] {
        auto* mon = new Monitor;
        registerSingletonReset([mon] {
            std::lock_guard l(mon->m);
            if (mon->port) mon->port->destroy();
            mon->port.reset();
            mon->enabled = false;
            mon->watch = 0;
            mon->level = -1;
            mon->state = kDeviceBatteryStateUnknown;
        });
        return mon;
    }();
    return *made;
}

struct Reading {
    float level = -1;
    DeviceBatteryState state = kDeviceBatteryStateUnknown;
};

Reading readPowerSource() {
    Reading r;
    auto& registry = Registry::shared();
    auto entry = registry.firstMatch(kPowerSourceClass);
    if (!entry) return r;
    auto p = registry.copyProperties(entry);
    auto current = p.getInt("CurrentCapacity");
    auto max = p.getInt("MaxCapacity");
    // Without both capacities the level is not known: it is not taken as full.
    if (current && max && *max > 0) r.level = std::clamp(float(*current) / float(*max), 0.0f, 1.0f);
    const bool external = p.getBool("ExternalConnected").value_or(false);
    const bool charging = p.getBool("IsCharging").value_or(false);
    const bool full = p.getBool("FullyCharged").value_or(false);
    if (charging) r.state = kDeviceBatteryStateCharging;
    else if (external && (full || r.level >= 1.0f)) r.state = kDeviceBatteryStateFull;
    // On power but not charging (an accessory, or charging held back) is still plugged in.
    else if (external) r.state = kDeviceBatteryStateCharging;
    else r.state = kDeviceBatteryStateUnplugged;
    return r;
}

void refreshMonitor() {
    auto& mon = monitor();
    const Reading r = readPowerSource();
    bool levelChanged = false, stateChanged = false;
    {
        std::lock_guard l(mon.m);
        if (!mon.enabled) return;
        levelChanged = mon.level != r.level;
        stateChanged = mon.state != r.state;
        mon.level = r.level;
        mon.state = r.state;
    }
    auto& center = notify::NotificationCenter::defaultCenter();
    if (levelChanged) center.post(kDeviceBatteryLevelDidChangeNotification);
    if (stateChanged) center.post(kDeviceBatteryStateDidChangeNotification);
}

}  // namespace

void setBatteryMonitoringEnabled(bool enabled) {
    auto& mon = monitor();
    auto& registry = Registry::shared();
    std::unique_lock l(mon.m);
    if (mon.enabled == enabled) return;
    mon.enabled = enabled;
    if (!enabled) {
        if (mon.watch) registry.removeNotification(mon.watch);
        if (mon.port) mon.port->destroy();
        mon.port.reset();
        mon.watch = 0;
        mon.level = -1;
        mon.state = kDeviceBatteryStateUnknown;
        return;
    }
    const Reading r = readPowerSource();
    mon.level = r.level;
    mon.state = r.state;
    auto entry = registry.firstMatch(kPowerSourceClass);
    if (!entry) return;
    mon.port = NotificationPort::create();
    mon.port->setDispatchQueue(dispatch::Queue::main());
    auto watch = registry.addInterestNotification(mon.port, entry, kGeneralInterest,
                                                  [](const RegistryEntryPtr&, uint32_t) { refreshMonitor(); });
    if (watch) mon.watch = *watch;
}

bool isBatteryMonitoringEnabled() {
    auto& mon = monitor();
    std::lock_guard l(mon.m);
    return mon.enabled;
}

float batteryLevel() {
    auto& mon = monitor();
    std::lock_guard l(mon.m);
    return mon.enabled ? mon.level : -1.0f;
}

DeviceBatteryState batteryState() {
    auto& mon = monitor();
    std::lock_guard l(mon.m);
    return mon.enabled ? mon.state : kDeviceBatteryStateUnknown;
}

}  // namespace kestros::device
