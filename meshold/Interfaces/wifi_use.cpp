#include "meshold/Interfaces/wifi_use.h"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

using kestros::net::WiFiDeviceClientPtr;
using kestros::net::WiFiManagerClient;

namespace {

constexpr int32_t kWiFiClientTypeNormal = 0;
constexpr int32_t kWiFiClientTypeBackground = 1;
constexpr int32_t kWiFiClientTypeForeground = 2;

struct Device {
    WiFiDeviceClientPtr device;
    int32_t ifindex = 0;
};

struct WiFiState {
    int64_t useCount = 0;
    // Nothing in the daemon asks for Wi-Fi demand yet; the dump shows it as 0.
    uint64_t demandCount = 0;
    std::shared_ptr<WiFiManagerClient> manager;
    std::list<Device> devices;  // newest first
};

WiFiState& state() {
    static auto* s = new WiFiState();
    return *s;
}

void handleDeviceDetach(const kestros::net::WiFiDeviceClient* device);

void handleDeviceAttach(const WiFiDeviceClientPtr& device) {
    if (!device) return;
    const std::string name = device->interfaceName().substr(0, 16);
    const uint32_t ifindex = interface_index_for_name(name.c_str());
    if (ifindex == 0) return;
    auto& devices = state().devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.ifindex == int32_t(ifindex); });
    if (it != devices.end()) {
        it->device = device;
        trelvo_log(TRELVO_LOG_DEBUG, "%s Updated: %d (%s)", "wifi_handle_device_attach", int(ifindex), name.c_str());
    } else {
        devices.push_front(Device{device, int32_t(ifindex)});
        trelvo_log(TRELVO_LOG_DEBUG, "%s Added: %d (%s)", "wifi_handle_device_attach", int(ifindex), name.c_str());
    }
    const auto* key = device.get();
    device->setRemovalCallback([key] { handleDeviceDetach(key); });
}

void handleDeviceDetach(const kestros::net::WiFiDeviceClient* device) {
    auto& devices = state().devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.device.get() == device; });
    if (it == devices.end()) return;
    trelvo_log(TRELVO_LOG_DEBUG, "%s Removed: %d", "wifi_handle_device_detach", it->ifindex);
    devices.erase(it);
}

WiFiManagerClient* manager() {
    auto& s = state();
    if (!s.manager) {
        s.manager = WiFiManagerClient::create(0, "meshold");
        if (!s.manager) return nullptr;
        s.manager->scheduleWithRunLoop(kestros::runloop::RunLoop::main(), kestros::runloop::kCommonModes);
        s.manager->setDeviceClientAttachmentCallback([](const WiFiDeviceClientPtr& device) { handleDeviceAttach(device); });
        for (const auto& device : s.manager->copyDeviceClients()) handleDeviceAttach(device);
    }
    return s.manager.get();
}

void updateClientType() {
    auto* client = manager();
    if (!client) return;
    const int32_t wanted = state().useCount > 0 ? kWiFiClientTypeBackground : kWiFiClientTypeNormal;
    if (client->type() != wanted) client->setType(wanted);
}

const char* typeName(const WiFiManagerClient* client) {
    if (!client) return "NULL";
    switch (client->type()) {
        case kWiFiClientTypeNormal: return "kWiFiClientTypeNormal";
        case kWiFiClientTypeBackground: return "kWiFiClientTypeBackground";
        case kWiFiClientTypeForeground: return "kWiFiClientTypeForeground";
        default: return "NULL";
    }
}

}  // namespace

void wifi_use_increment() {
    if (state().useCount++ == 0) updateClientType();
}

void wifi_use_decrement() {
    auto& s = state();
    // A stray decrement must not leave the count below 0: the next use would then not set the
    // background type.
    if (s.useCount <= 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s wifi use count less than zero: %lld", __func__,
                   static_cast<long long>(s.useCount - 1));
        s.useCount = 0;
        return;
    }
    if (--s.useCount == 0) updateClientType();
}

bool wifi_is_wifi_interface(int32_t ifindex) {
    manager();
    const auto& devices = state().devices;
    if (devices.empty()) return false;
    const uint32_t last = pvn_interface_get_last_delegate(uint32_t(ifindex));
    return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return uint32_t(d.ifindex) == last; });
}

char* wifi_copy_info_dump() {
    auto& s = state();
    char* text = nullptr;
    trelvo_append_format(&text, "-- WiFi --\n  Demand: %llu, Use: %llu, Type: %s\n",
                         static_cast<unsigned long long>(s.demandCount), static_cast<unsigned long long>(s.useCount),
                         typeName(s.manager.get()));
    for (const auto& device : s.devices) {
        if (!text) break;
        char name[17] = {};
        const char* known = interface_name_for_index(uint32_t(device.ifindex), name, sizeof(name));
        trelvo_append_format(&text, "  Interface %d: %s\n", device.ifindex, known ? known : "unknown");
    }
    if (!text) trelvo_log_backtrace(TRELVO_LOG_ERR, "%s asprintf failed", __func__);
    return text;
}

int64_t wifi_use_count() { return state().useCount; }

void wifi_reset_for_testing() {
    auto& s = state();
    s.devices.clear();
    s.manager.reset();
    s.useCount = 0;
}
