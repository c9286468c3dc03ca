#pragma once

// The HID event system's services as a client finds them: matched by primary usage page and
// usage, each with properties the client may set (a sensor's power, for instance). The device's
// services are simulated in process: the default device has its sensors, and tests take them away
// or make the event system unavailable. Every property write is kept, so that tests and the
// device simulator read what the sensors were told.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::device {

inline constexpr int32_t kHIDPageVendorVesmo = 0xFF0B;

class HIDService {
public:
    HIDService(std::string name, int32_t usagePage, int32_t usage)
        : name_(std::move(name)), usagePage_(usagePage), usage_(usage) {}
    const std::string& name() const { return name_; }
    int32_t primaryUsagePage() const { return usagePage_; }
    int32_t primaryUsage() const { return usage_; }

    bool setProperty(const std::string& key, const plist::Value& value);
    std::optional<plist::Value> property(const std::string& key) const;
    // Every value written under key, oldest first.
    std::vector<plist::Value> propertyWrites(const std::string& key) const;

private:
    std::string name_;
    int32_t usagePage_;
    int32_t usage_;
    mutable std::mutex m_;
    std::map<std::string, std::vector<plist::Value>> writes_;
};
using HIDServicePtr = std::shared_ptr<HIDService>;

class HIDEventSystemClient {
public:
    // None when the event system cannot be opened.
    static std::shared_ptr<HIDEventSystemClient> create();
    // {"PrimaryUsagePage": n, "PrimaryUsage": n}, either key optional; an empty dictionary matches all.
    void setMatching(const plist::Value& matching);
    std::vector<HIDServicePtr> copyServices() const;
    // Events would be delivered on the run loop of the calling thread; the simulated services
    // deliver none, so this only marks the client scheduled.
    void scheduleWithRunLoop() { scheduled_ = true; }
    bool isScheduled() const { return scheduled_; }

    HIDEventSystemClient() = default;

private:
    plist::Value matching_ = plist::Value::dictionary({});
    bool scheduled_ = false;
};

// The simulated device's services (the same objects for every client of the process).
std::vector<HIDServicePtr> hidServices();
// Tests: replace the device's services (kept until the singleton reset), and make the event
// system fail to open.
void setHIDServicesForTests(std::vector<HIDServicePtr> services);
void setHIDEventSystemAvailableForTests(bool available);

}  // namespace kestros::device
