#pragma once
// What the Wi-Fi manager client and its device clients share with the simulator of this process.
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/net/WiFiDeviceClient.h"

namespace kestros::net {

// A manager client's delivery: where its (and its devices') callbacks run, and its own callbacks.
struct WiFiSchedule {
    std::mutex mutex;
    std::function<void(std::function<void()>)> post;  // empty while unscheduled
    std::function<void()> restart;
    std::function<void(uint8_t)> wakeOnWireless;
    std::function<void(const WiFiDeviceClientPtr&)> attach;
};

struct WiFiDeviceClientFactory {
    static WiFiDeviceClientPtr make(const std::string& interface, const std::shared_ptr<WiFiSchedule>& schedule) {
        return WiFiDeviceClientPtr(new WiFiDeviceClient(interface, schedule));
    }
    // A device event by index: link quality, extended link, power, device available, hosted AP,
    // removal.
    static void deliver(WiFiDeviceClient& device, int event, const plist::Value& payload) {
        static constexpr WiFiDeviceClient::Event kEvents[] = {
            WiFiDeviceClient::Event::LinkQuality, WiFiDeviceClient::Event::ExtendedLink, WiFiDeviceClient::Event::Power,
            WiFiDeviceClient::Event::DeviceAvailable, WiFiDeviceClient::Event::HostedAccessPoint,
            WiFiDeviceClient::Event::Removal};
        if (event < 0 || event >= int(std::size(kEvents))) return;
        device.deliver(kEvents[event], payload);
    }
};

namespace wifisim {
void addManager(const std::shared_ptr<WiFiSchedule>& schedule);
WiFiDeviceClientPtr makeDevice(const std::string& interface, const std::shared_ptr<WiFiSchedule>& schedule);
}  // namespace wifisim

}  // namespace kestros::net
