#include "kestros/net/WiFiDeviceClient.h"

#include <algorithm>
#include <map>

#include "WiFiSimulation.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::net {

namespace {

// One file per device, so that a tool in another process sees what the driver was told.
constexpr const char* kCoexWritesFolder = "/tmp/wifi/coex";

struct Simulation {
    std::mutex mutex;
    bool managerPowered = true;
    std::map<std::string, bool> devicePower;
    std::map<std::string, WiFiNetworkInfo> networks;
    std::vector<std::weak_ptr<WiFiSchedule>> managers;
    std::vector<std::weak_ptr<WiFiDeviceClient>> devices;
    std::mutex fileMutex;

    void reset() {
        managerPowered = true;
        devicePower.clear();
        networks.clear();
        managers.clear();
        devices.clear();
    }
};

Simulation& sim() {
    static Simulation* s = [] {
        auto* made = new Simulation;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->reset();
        });
        return made;
    }();
    return *s;
}

template <class T>
std::vector<std::shared_ptr<T>> live(std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> out;
    std::vector<std::weak_ptr<T>> kept;
    for (auto& w : list) {
        if (auto s = w.lock()) {
            out.push_back(std::move(s));
            kept.push_back(w);
        }
    }
    list.swap(kept);
    return out;
}

bool validName(const std::string& interface) {
    return !interface.empty() && interface.size() < 16 && interface.find('/') == std::string::npos &&
           interface.find("..") == std::string::npos;
}

std::filesystem::path writesFile(const std::string& interface) {
    return root::path(std::string(kCoexWritesFolder) + "/" + interface + ".plist");
}

// Runs block with the schedule's queue, or drops it when the manager is not scheduled.
void post(const std::shared_ptr<WiFiSchedule>& schedule, std::function<void()> block) {
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard lock(schedule->mutex);
        poster = schedule->post;
    }
    if (poster) poster(std::move(block));
}

}  // namespace

std::optional<int32_t> WiFiNetwork::channel() const {
    auto c = info_.properties.getInt("CHANNEL");
    if (!c) return std::nullopt;
    return int32_t(*c);
}

void wifisim::addManager(const std::shared_ptr<WiFiSchedule>& schedule) {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    live(s.managers);
    s.managers.push_back(schedule);
}

WiFiDeviceClientPtr wifisim::makeDevice(const std::string& interface, const std::shared_ptr<WiFiSchedule>& schedule) {
    auto device = WiFiDeviceClientFactory::make(interface, schedule);
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    live(s.devices);
    s.devices.push_back(device);
    return device;
}

WiFiDeviceClient::~WiFiDeviceClient() = default;

bool WiFiDeviceClient::isPowered() const {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    auto it = s.devicePower.find(interface_);
    return it == s.devicePower.end() ? true : it->second;
}

WiFiNetworkPtr WiFiDeviceClient::copyCurrentNetwork() const {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    auto it = s.networks.find(interface_);
    if (it == s.networks.end()) return nullptr;
    return std::make_shared<const WiFiNetwork>(it->second);
}

#define KESTROS_WIFI_CALLBACK(Name, member, Type)                       \
    void WiFiDeviceClient::set##Name##Callback(Type callback) {         \
        std::lock_guard lock(mutex_);                                   \
        member = std::move(callback);                                   \
    }                                                                   \
    bool WiFiDeviceClient::has##Name##Callback() const {                \
        std::lock_guard lock(mutex_);                                   \
        return bool(member);                                            \
    }
KESTROS_WIFI_CALLBACK(LinkQuality, linkQuality_, DictionaryCallback)
KESTROS_WIFI_CALLBACK(ExtendedLink, extendedLink_, DictionaryCallback)
KESTROS_WIFI_CALLBACK(Power, power_, PowerCallback)
KESTROS_WIFI_CALLBACK(DeviceAvailable, deviceAvailable_, DictionaryCallback)
KESTROS_WIFI_CALLBACK(HostedAccessPoint, hostedAccessPoint_, DictionaryCallback)
#undef KESTROS_WIFI_CALLBACK

void WiFiDeviceClient::deliver(Event event, plist::Value payload) {
    std::weak_ptr<WiFiDeviceClient> weak = weak_from_this();
    post(schedule_, [weak, event, payload = std::move(payload)] {
        auto self = weak.lock();
        if (!self) return;
        // Read at run time, so that an unregistration before the block runs drops the event.
        DictionaryCallback dictionary;
        PowerCallback power;
        {
            std::lock_guard lock(self->mutex_);
            switch (event) {
                case Event::LinkQuality: dictionary = self->linkQuality_; break;
                case Event::ExtendedLink: dictionary = self->extendedLink_; break;
                case Event::DeviceAvailable: dictionary = self->deviceAvailable_; break;
                case Event::HostedAccessPoint: dictionary = self->hostedAccessPoint_; break;
                case Event::Power: power = self->power_; break;
            }
        }
        if (dictionary) dictionary(payload);
        if (power) power(payload.truthValue());
    });
}

bool WiFiDeviceClient::setCoexistenceParameter(const std::string& key, const plist::Value& value) {
    if (key.empty() || !validName(interface_)) return false;
    auto& s = sim();
    std::lock_guard lock(s.fileMutex);
    auto path = writesFile(interface_);
    if (!root::createDirectories(path.parent_path(), 01777)) return false;
    auto existing = plist::readFile(path);
    plist::Array writes;
    if (existing && existing->isArray())
        for (const auto& w : existing->elements()) writes.append(w);
    writes.append(plist::Value::dictionary({{"key", key}, {"value", value}}));
    return plist::writeFile(path, writes, plist::Format::Binary).ok();
}

// ---- the simulator ----

bool WiFiSimulator::attachDevice(const std::string& interface) {
    if (!WiFiManagerClient::setDeviceAttached(interface, true)) return false;
    std::vector<std::shared_ptr<WiFiSchedule>> managers;
    {
        auto& s = sim();
        std::lock_guard lock(s.mutex);
        managers = live(s.managers);
    }
    for (const auto& m : managers) {
        std::weak_ptr<WiFiSchedule> weak = m;
        post(m, [weak, interface] {
            auto schedule = weak.lock();
            if (!schedule) return;
            std::function<void(const WiFiDeviceClientPtr&)> attach;
            {
                std::lock_guard lock(schedule->mutex);
                attach = schedule->attach;
            }
            if (attach) attach(wifisim::makeDevice(interface, schedule));
        });
    }
    return true;
}

void WiFiSimulator::setManagerPowered(bool powered) {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    s.managerPowered = powered;
}

bool WiFiSimulator::isManagerPowered() {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return s.managerPowered;
}

void WiFiSimulator::setDevicePowered(const std::string& interface, bool powered) {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    s.devicePower[interface] = powered;
}

void WiFiSimulator::setNetwork(const std::string& interface, std::optional<WiFiNetworkInfo> network) {
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (network) s.networks[interface] = std::move(*network);
    else s.networks.erase(interface);
}

namespace {

void postManagers(const std::function<void(WiFiSchedule&)>& call) {
    std::vector<std::shared_ptr<WiFiSchedule>> managers;
    {
        auto& s = sim();
        std::lock_guard lock(s.mutex);
        managers = live(s.managers);
    }
    for (const auto& m : managers) {
        std::weak_ptr<WiFiSchedule> weak = m;
        post(m, [weak, call] {
            if (auto schedule = weak.lock()) call(*schedule);
        });
    }
}

}  // namespace

void WiFiSimulator::postServerRestart() {
    postManagers([](WiFiSchedule& schedule) {
        std::function<void()> restart;
        {
            std::lock_guard lock(schedule.mutex);
            restart = schedule.restart;
        }
        if (restart) restart();
    });
}

void WiFiSimulator::postWakeOnWirelessState(uint8_t state) {
    postManagers([state](WiFiSchedule& schedule) {
        std::function<void(uint8_t)> wake;
        {
            std::lock_guard lock(schedule.mutex);
            wake = schedule.wakeOnWireless;
        }
        if (wake) wake(state);
    });
}

#define KESTROS_WIFI_POST(Name, Ev)                                                                             \
    void WiFiSimulator::post##Name(const std::string& interface, const plist::Value& payload) {                 \
        for (const auto& d : [&] {                                                                              \
                 auto& s = sim();                                                                               \
                 std::lock_guard lock(s.mutex);                                                                 \
                 return live(s.devices);                                                                        \
             }())                                                                                               \
            if (d->interfaceName() == interface) d->deliver(WiFiDeviceClient::Event::Ev, payload);              \
    }
KESTROS_WIFI_POST(LinkQuality, LinkQuality)
KESTROS_WIFI_POST(ExtendedLink, ExtendedLink)
KESTROS_WIFI_POST(DeviceAvailable, DeviceAvailable)
KESTROS_WIFI_POST(HostedAccessPoint, HostedAccessPoint)
#undef KESTROS_WIFI_POST

void WiFiSimulator::postPower(const std::string& interface, bool powered) {
    setDevicePowered(interface, powered);
    std::vector<std::shared_ptr<WiFiDeviceClient>> devices;
    {
        auto& s = sim();
        std::lock_guard lock(s.mutex);
        devices = live(s.devices);
    }
    for (const auto& d : devices)
        if (d->interfaceName() == interface) d->deliver(WiFiDeviceClient::Event::Power, plist::Value(powered));
}

std::vector<std::pair<std::string, plist::Value>> WiFiSimulator::coexistenceWrites(const std::string& interface) {
    std::vector<std::pair<std::string, plist::Value>> out;
    if (!validName(interface)) return out;
    auto& s = sim();
    std::lock_guard lock(s.fileMutex);
    auto writes = plist::readFile(writesFile(interface));
    if (!writes || !writes->isArray()) return out;
    for (const auto& w : writes->elements()) {
        auto key = w.getString("key");
        const auto* value = w.get("value");
        if (key && value) out.emplace_back(*key, *value);
    }
    return out;
}

void WiFiSimulator::clearCoexistenceWrites(const std::string& interface) {
    if (!validName(interface)) return;
    auto& s = sim();
    std::lock_guard lock(s.fileMutex);
    std::error_code ec;
    std::filesystem::remove(writesFile(interface), ec);
}

}  // namespace kestros::net
