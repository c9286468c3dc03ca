#include "kestros/net/WiFiManagerClient.h"

#include <atomic>

#include "kestros/log/Log.h"

namespace kestros::net {

namespace {
std::atomic<size_t> gClients{0};
}  // namespace

std::shared_ptr<WiFiManagerClient> WiFiManagerClient::create(int32_t kind, std::string owner) {
    if (kind != 1) {
        KESTROS_LOG(log::kWarning, "Wi-Fi manager: no client of kind {}", kind);
        return nullptr;
    }
    ++gClients;
    return std::shared_ptr<WiFiManagerClient>(new WiFiManagerClient(kind, std::move(owner)));
}

WiFiManagerClient::~WiFiManagerClient() {
    unschedule();
    --gClients;
}

size_t WiFiManagerClient::activeClients() { return gClients.load(); }

}  // namespace kestros::net

// ---- devices and wake on wireless ----

#include <algorithm>

#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::net {

using namespace kestros::notify;

namespace {

constexpr const char* kDevicesFile = "/var/run/wifi/devices.plist";
constexpr const char* kDevicesChanged = "com.quillon.kestros.wifi.devices";

std::mutex gFileMutex;

// {"en0": {"Attached": true, "WakeOnWireless": false}, ...}
plist::Value readDevices() {
    auto v = plist::readFile(root::path(kDevicesFile));
    return v && v->isDictionary() ? *v : plist::Value::dictionary({});
}

bool writeDevices(const plist::Value& devices) {
    auto file = root::path(kDevicesFile);
    if (!root::createDirectories(file.parent_path(), 0755)) return false;
    return plist::writeFile(file, devices, plist::Format::Xml).ok();
}

bool updateDevice(const std::string& interface, const char* key, bool value, bool create) {
    if (interface.empty() || interface.find('/') != std::string::npos) return false;
    {
        std::lock_guard lock(gFileMutex);
        plist::Value devices = readDevices();
        const plist::Value* entry = devices.get(interface);
        if (!entry && !create) return false;
        plist::Dictionary d(entry && entry->isDictionary() ? *entry : plist::Value::dictionary({}));
        d.set(key, value);
        plist::Dictionary all(devices);
        all.set(interface, d);
        if (!writeDevices(all)) return false;
    }
    notify_post(kDevicesChanged);
    return true;
}

std::vector<std::string> attachedDevices() {
    std::lock_guard lock(gFileMutex);
    std::vector<std::string> out;
    const plist::Value devices = readDevices();
    for (const auto& [name, entry] : devices.entries()) {
        if (entry.isDictionary() && entry.getBool("Attached").value_or(false)) out.push_back(name);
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
    return updateDevice(interface, "WakeOnWireless", enabled, false);
}

bool WiFiManagerClient::isWakeOnWirelessEnabled(const std::string& interface) {
    std::lock_guard lock(gFileMutex);
    const plist::Value devices = readDevices();
    const plist::Value* entry = devices.get(interface);
    return entry && entry->isDictionary() && entry->getBool("WakeOnWireless").value_or(false);
}

bool WiFiManagerClient::setDeviceAttached(const std::string& interface, bool attached) {
    return updateDevice(interface, "Attached", attached, true);
}

}  // namespace kestros::net
