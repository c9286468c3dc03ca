#include "kestros/device/HIDEventSystem.h"

#include <atomic>

#include "kestros/base/Singleton.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/device/SensorReading.h"
#include "kestros/device/WristProximity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

struct Services {
    std::mutex m;
    std::vector<HIDServicePtr> list;
    bool made = false;
    std::atomic<bool> available{true};
    // Scheduled clients, for services that appear later and for injected events.
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
};

HIDServicePtr screenCoverService() {
    auto pair = plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(kHIDPageDigitizer))},
                                          {"DeviceUsage", plist::Value(int64_t(kHIDUsageScreenCover))}});
    return std::make_shared<HIDService>("large body contact", kHIDPageDigitizer, kHIDUsageScreenCover,
                                        plist::Value::dictionary({{"DeviceUsagePairs", plist::Value::array({pair})}}),
                                        kScreenCoverServiceRegistryID, HIDSensorSource{kScreenCoverNotification, std::nullopt, nullptr});
}

HIDServicePtr wristProximityService() {
    // A device nobody has taken off is worn.
    return std::make_shared<HIDService>("wrist proximity", kHIDPageVendorSensors, kHIDUsageWristProximity,
                                        plist::Value::dictionary({{"Placement", plist::Value(kHIDPlacementOnWrist)}}),
                                        kWristProximityServiceRegistryID,
                                        HIDSensorSource{kWristProximityNotification, true, &wristProximityServiceAvailable});
}

std::vector<HIDServicePtr> defaultServices() {
    return {std::make_shared<HIDService>("vesmo", kHIDPageVendorVesmo, 1),
            std::make_shared<HIDService>("buttons", 0x0C, 1), screenCoverService(), wristProximityService()};
}

bool sensorPresent(const HIDService& s) { return !s.sensor() || !s.sensor()->available || s.sensor()->available(); }

Services& services() {
    static auto* s = [] {
        auto* created = new Services;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->list.clear();
            created->made = false;
            created->available = true;
            created->clients.clear();
        });
        return created;
    }();
    return *s;
}

}  // namespace

bool HIDService::setProperty(const std::string& key, const plist::Value& value) {
    std::lock_guard l(m_);
    writes_[key].push_back(value);
    return true;
}

std::optional<plist::Value> HIDService::property(const std::string& key) const {
    std::lock_guard l(m_);
    auto it = writes_.find(key);
    if (it == writes_.end() || it->second.empty()) {
        if (const plist::Value* own = properties_.get(key)) return *own;
        return std::nullopt;
    }
    return it->second.back();
}

std::vector<std::pair<int64_t, int64_t>> HIDService::usagePairs() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    if (const plist::Value* pairs = properties_.get("DeviceUsagePairs"); pairs && pairs->isArray())
        for (auto& p : pairs->elements()) {
            auto page = p.getInt("DeviceUsagePage");
            auto usage = p.getInt("DeviceUsage");
            if (page && usage) out.emplace_back(*page, *usage);
        }
    if (out.empty()) out.emplace_back(usagePage_, usage_);
    return out;
}

std::vector<plist::Value> HIDService::propertyWrites(const std::string& key) const {
    std::lock_guard l(m_);
    auto it = writes_.find(key);
    return it == writes_.end() ? std::vector<plist::Value>{} : it->second;
}

plist::Value HIDService::proximityEvent(uint32_t mask) const {
    return plist::Value::dictionary({{"EventType", plist::Value("Proximity")},
                                     {"DetectionMask", plist::Value(int64_t(mask))},
                                     {"SenderID", plist::Value(int64_t(registryID_))},
                                     {"Timestamp", plist::Value(int64_t(time::ticks()))}});
}

std::optional<plist::Value> HIDService::copyEvent() const {
    if (!sensor_) {
        std::lock_guard l(m_);
        return lastEvent_;
    }
    if (!sensorPresent(*this)) return std::nullopt;
    auto r = currentSensorReading(sensor_->notification);
    if (!r) return std::nullopt;
    if (r->hasEvent) return proximityEvent(r->on ? 1 : 0);
    if (sensor_->beforeFirstReport) return proximityEvent(*sensor_->beforeFirstReport ? 1 : 0);
    return std::nullopt;
}

std::shared_ptr<HIDEventSystemClient> HIDEventSystemClient::create() {
    if (!services().available) return nullptr;
    return std::make_shared<HIDEventSystemClient>();
}

HIDEventSystemClient::~HIDEventSystemClient() { cancel(); }

void HIDEventSystemClient::setMatching(const plist::Value& matching) { matching_ = matching; }

bool HIDEventSystemClient::matches(const HIDService& s) const {
    auto page = matching_.getInt("PrimaryUsagePage");
    auto usage = matching_.getInt("PrimaryUsage");
    if ((page && *page != s.primaryUsagePage()) || (usage && *usage != s.primaryUsage())) return false;
    auto devicePage = matching_.getInt("DeviceUsagePage");
    auto deviceUsage = matching_.getInt("DeviceUsage");
    if (!devicePage && !deviceUsage) return true;
    for (auto& [p, u] : s.usagePairs())
        if ((!devicePage || *devicePage == p) && (!deviceUsage || *deviceUsage == u)) return true;
    return false;
}

std::vector<HIDServicePtr> HIDEventSystemClient::copyServices() const {
    std::vector<HIDServicePtr> out;
    for (auto& s : hidServices())
        if (matches(*s)) out.push_back(s);
    return out;
}

void HIDEventSystemClient::registerEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }

void HIDEventSystemClient::registerDeviceMatchingCallback(DeviceMatchingCallback callback) {
    matchingCallback_ = std::move(callback);
}

void HIDEventSystemClient::scheduleWithRunLoop() {
    if (scheduled_) return;
    scheduled_ = true;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        std::erase_if(s.clients, [](auto& w) { return w.expired(); });
        s.clients.push_back(weak_from_this());
    }
    // The simulated sensors' reports become their services' events.
    std::weak_ptr<HIDEventSystemClient> weak = weak_from_this();
    for (auto& service : copyServices()) {
        if (!service->sensor()) continue;
        std::weak_ptr<HIDService> weakService = service;
        auto observation = observeSensorReadings(service->sensor()->notification, dispatch::Queue::main(),
                                                 [weak, weakService](const SensorReading& reading) {
                                                     auto self = weak.lock();
                                                     auto sender = weakService.lock();
                                                     if (!self || !sender || !self->scheduled_ || !self->eventCallback_) return;
                                                     if (!reading.hasEvent || !sensorPresent(*sender)) return;
                                                     auto callback = self->eventCallback_;
                                                     callback(sender->proximityEvent(reading.on ? 1 : 0), sender);
                                                 });
        if (!observation) {
            KESTROS_LOG(log::kErr, "HID event system: cannot follow the sensor {}", service->name());
            continue;
        }
        sensorObservations_.push_back(std::shared_ptr<SensorReadingObservation>(std::move(observation)));
    }
}

void HIDEventSystemClient::cancel() {
    scheduled_ = false;
    sensorObservations_.clear();
}

void deliverHIDEvent(const HIDServicePtr& service, const plist::Value& event) {
    if (service) {
        std::lock_guard l(service->m_);
        service->lastEvent_ = event;
    }
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        clients = s.clients;
    }
    for (auto& w : clients)
        dispatch::Queue::main()->async([w, service, event] {
            auto c = w.lock();
            if (!c || !c->scheduled_ || !c->eventCallback_ || !c->matches(*service)) return;
            auto callback = c->eventCallback_;
            callback(event, service);
        });
}

void addHIDServiceForTests(HIDServicePtr service) {
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        if (!s.made) {
            s.list = defaultServices();
            s.made = true;
        }
        s.list.push_back(service);
        clients = s.clients;
    }
    for (auto& w : clients)
        dispatch::Queue::main()->async([w, service] {
            auto c = w.lock();
            if (!c || !c->scheduled_ || !c->matchingCallback_ || !c->matches(*service)) return;
            auto callback = c->matchingCallback_;
            callback(service);
        });
}

bool setScreenCovered(bool covered) { return reportSensorReading(kScreenCoverNotification, covered); }

std::optional<bool> currentScreenCovered() {
    auto r = currentSensorReading(kScreenCoverNotification);
    if (!r) return std::nullopt;
    return r->on;
}

std::vector<HIDServicePtr> hidServices() {
    std::vector<HIDServicePtr> list;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        if (!s.made) {
            s.list = defaultServices();
            s.made = true;
        }
        list = s.list;
    }
    std::erase_if(list, [](const HIDServicePtr& service) { return !sensorPresent(*service); });
    return list;
}

void setHIDServicesForTests(std::vector<HIDServicePtr> list) {
    auto& s = services();
    std::lock_guard l(s.m);
    s.list = std::move(list);
    s.made = true;
}

void setHIDEventSystemAvailableForTests(bool available) { services().available = available; }

}  // namespace kestros::device
