#pragma once
// What the Wi-Fi manager client and its device clients share with the simulator of this process.
#include <functional>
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
};

namespace wifisim {
void addManager(const std::shared_ptr<WiFiSchedule>& schedule);
WiFiDeviceClientPtr makeDevice(const std::string& interface, const std::shared_ptr<WiFiSchedule>& schedule);
}  // namespace wifisim

}  // namespace kestros::net
