#include "kestros/net/WiFiManagerClient.h"
#include "kestros/net/WiFiManagerReachability.h"

#include <atomic>

#include "kestros/log/Log.h"

namespace kestros::net {

namespace {
std::atomic<size_t> gClients{0};
std::atomic<size_t> gTimeoutOff{0};
}  // namespace

namespace {
std::atomic<bool> gManagerReachable{true};
}  // namespace

void setWiFiManagerReachable(bool reachable) { gManagerReachable = reachable; }
bool isWiFiManagerReachable() { return gManagerReachable; }

std::shared_ptr<WiFiManagerClient> WiFiManagerClient::create(int32_t kind, std::string owner) {
    if (!gManagerReachable) {
        KESTROS_LOG(log::kWarning, "Wi-Fi manager: not reachable");
        return nullptr;
    }
    if (kind != 0 && kind != 1) {
        KESTROS_LOG(log::kWarning, "Wi-Fi manager: no client of kind {}", kind);
        return nullptr;
    }
    ++gClients;
    return std::shared_ptr<WiFiManagerClient>(new WiFiManagerClient(kind, std::move(owner)));
}

WiFiManagerClient::~WiFiManagerClient() {
    unscheduleFromRunLoop();
    unschedule();
    setType(0);
    --gClients;
}

bool WiFiManagerClient::setType(int32_t type) {
    if (type < 0 || type > 2) return false;
    std::lock_guard lock(mutex_);
    if (type == type_) return true;
    // Background and foreground both keep the link up; only a move across normal changes the count.
    if (type_ == 0) ++gTimeoutOff;
    else if (type == 0) --gTimeoutOff;
    type_ = type;
    return true;
}

int32_t WiFiManagerClient::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}

bool WiFiManagerClient::isWiFiTimeoutDisabled() { return gTimeoutOff.load() > 0; }

size_t WiFiManagerClient::activeClients() { return gClients.load(); }

}  // namespace kestros::net

// ---- devices and wake on wireless ----

#include <algorithm>

#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

using namespace kestros::notify;

namespace {

// Shared by every program of the device, whatever its user: the folder is sticky and
// world-writable like the root's /tmp, and each file has one writer (the simulator's control
// writes the devices, the client that keeps alive writes wake on wireless).
constexpr const char* kDevicesFile = "/tmp/wifi/devices.plist";
constexpr const char* kWakeFile = "/tmp/wifi/wake.plist";
constexpr const char* kDevicesChanged = "com.quillon.kestros.wifi.devices";

std::mutex gFileMutex;

// {"en0": true, ...}
plist::Value readMap(const char* file) {
    auto v = plist::readFile(root::path(file));
    return v && v->isDictionary() ? *v : plist::Value::dictionary({});
}

bool writeEntry(const char* file, const std::string& interface, bool value) {
    auto path = root::path(file);
    if (!root::createDirectories(path.parent_path(), 01777)) return false;
    plist::Dictionary all(readMap(file));
    all.set(interface, value);
    return detail::writeSharedFile(path, all, plist::Format::Xml).ok();
}

bool validName(const std::string& interface) {
    return !interface.empty() && interface.size() < 16 && interface.find('/') == std::string::npos &&
           interface.find("..") == std::string::npos;
}

std::vector<std::string> attachedDevices() {
    std::lock_guard lock(gFileMutex);
    std::vector<std::string> out;
    const plist::Value devices = readMap(kDevicesFile);
    for (const auto& [name, attached] : devices.entries()) {
        if (attached.isBool() && attached.boolValue()) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<std::string> WiFiManagerClient::copyDevices() const { return attachedDevices(); }

void WiFiManagerClient::setDeviceAttachmentCallback(std::function<void(const std::string&, bool)> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void WiFiManagerClient::schedule(dispatch::QueuePtr queue) {
    unschedule();
    std::lock_guard lock(mutex_);
    queue_ = queue;
    known_ = attachedDevices();
    // The token is cancelled in unschedule() and the destructor, before the client goes away;
    // a cancelled token's handler is never called again.
    int token = NOTIFY_TOKEN_INVALID;
    WiFiManagerClient* self = this;
    notify_register_dispatch(kDevicesChanged, &token, queue, [self](int) { self->refresh(); });
    token_ = token;
}

void WiFiManagerClient::unschedule() {
    int token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
        token_ = -1;
        queue_.reset();
    }
    if (token >= 0) notify_cancel(token);
}

void WiFiManagerClient::refresh() {
    std::function<void(const std::string&, bool)> callback;
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard lock(mutex_);
        if (token_ < 0) return;
        std::vector<std::string> now = attachedDevices();
        for (const auto& n : now) {
            if (!std::binary_search(known_.begin(), known_.end(), n)) changes.emplace_back(n, true);
        }
        for (const auto& k : known_) {
            if (!std::binary_search(now.begin(), now.end(), k)) changes.emplace_back(k, false);
        }
        known_ = std::move(now);
        callback = callback_;
    }
    if (!callback) return;
    for (const auto& [name, attached] : changes) callback(name, attached);
}

bool WiFiManagerClient::setWakeOnWireless(const std::string& interface, bool enabled) {
    if (!validName(interface)) return false;
    std::lock_guard lock(gFileMutex);
    const plist::Value known = readMap(kDevicesFile);
    if (!known.contains(interface)) return false;
    return writeEntry(kWakeFile, interface, enabled);
}

bool WiFiManagerClient::isWakeOnWirelessEnabled(const std::string& interface) {
    std::lock_guard lock(gFileMutex);
    const plist::Value wake = readMap(kWakeFile);
    return wake.getBool(interface).value_or(false);
}

namespace {
constexpr const char* kPropertiesFile = "/tmp/wifi/properties.plist";
}  // namespace

bool WiFiManagerClient::setProperty(const std::string& key, const plist::Value& value) {
    if (key.empty()) return false;
    std::lock_guard lock(gFileMutex);
    auto path = root::path(kPropertiesFile);
    if (!root::createDirectories(path.parent_path(), 01777)) return false;
    plist::Dictionary all(readMap(kPropertiesFile));
    all.set(key, value);
    return detail::writeSharedFile(path, all, plist::Format::Xml).ok();
}

std::optional<plist::Value> WiFiManagerClient::property(const std::string& key) {
    std::lock_guard lock(gFileMutex);
    const plist::Value all = readMap(kPropertiesFile);
    if (auto* v = all.get(key)) return *v;
    return std::nullopt;
}

bool WiFiManagerClient::setDeviceAttached(const std::string& interface, bool attached) {
    if (!validName(interface)) return false;
    {
        std::lock_guard lock(gFileMutex);
        if (!writeEntry(kDevicesFile, interface, attached)) return false;
    }
    notify_post(kDevicesChanged);
    return true;
}

namespace {
constexpr const char* kNetworksFile = "/tmp/wifi/networks.plist";
}  // namespace

std::optional<std::string> WiFiManagerClient::copyCurrentNetwork(const std::string& interface) const {
    if (!validName(interface)) return std::nullopt;
    std::lock_guard lock(gFileMutex);
    if (!readMap(kDevicesFile).getBool(interface).value_or(false)) return std::nullopt;
    const plist::Value networks = readMap(kNetworksFile);
    auto name = networks.getString(interface);
    if (!name || name->empty()) return std::nullopt;
    return *name;
}

bool WiFiManagerClient::setCurrentNetwork(const std::string& interface, const std::optional<std::string>& network) {
    if (!validName(interface)) return false;
    std::lock_guard lock(gFileMutex);
    auto path = root::path(kNetworksFile);
    if (!root::createDirectories(path.parent_path(), 01777)) return false;
    plist::Dictionary all(readMap(kNetworksFile));
    all.set(interface, plist::Value(network.value_or(std::string())));
    return detail::writeSharedFile(path, all, plist::Format::Xml).ok();
}

}  // namespace kestros::net

// ---- device clients and manager events ----

#include "WiFiSimulation.h"

namespace kestros::net {

WiFiManagerClient::WiFiManagerClient(int32_t kind, std::string owner)
    : kind_(kind), owner_(std::move(owner)), schedule_(std::make_shared<WiFiSchedule>()) {
    wifisim::addManager(schedule_);
}


void WiFiManagerClient::scheduleWithRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode) {
    std::function<void(std::function<void()>)> post;
    if (!loop || loop->isMain()) {
        post = [](std::function<void()> block) { dispatch::Queue::main()->async(std::move(block)); };
    } else {
        std::weak_ptr<runloop::RunLoop> weak = loop;
        post = [weak, mode](std::function<void()> block) {
            if (auto l = weak.lock()) l->performBlock({mode}, std::move(block));
        };
    }
    std::lock_guard lock(schedule_->mutex);
    schedule_->post = std::move(post);
}

void WiFiManagerClient::unscheduleFromRunLoop() {
    std::lock_guard lock(schedule_->mutex);
    schedule_->post = nullptr;
}

void WiFiManagerClient::setServerRestartCallback(std::function<void()> callback) {
    std::lock_guard lock(schedule_->mutex);
    schedule_->restart = std::move(callback);
}

void WiFiManagerClient::setWakeOnWirelessStateCallback(std::function<void(uint8_t)> callback) {
    std::lock_guard lock(schedule_->mutex);
    schedule_->wakeOnWireless = std::move(callback);
}

void WiFiManagerClient::setDeviceClientAttachmentCallback(std::function<void(const WiFiDeviceClientPtr&)> callback) {
    std::lock_guard lock(schedule_->mutex);
    schedule_->attach = std::move(callback);
}

std::vector<WiFiDeviceClientPtr> WiFiManagerClient::copyDeviceClients() const {
    std::vector<WiFiDeviceClientPtr> out;
    for (const auto& name : attachedDevices()) out.push_back(wifisim::makeDevice(name, schedule_));
    return out;
}

bool WiFiManagerClient::isPowered() const { return WiFiSimulator::isManagerPowered(); }

}  // namespace kestros::net
