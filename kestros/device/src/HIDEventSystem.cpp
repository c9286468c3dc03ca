/*
 * Keeps the process-wide list of HID services and carries their events to clients. An injected
 * event is first offered to the clients' filters, one after another; if none takes it, it becomes
 * the service's last event, is posted to the clients' queues and is shown to the system observers.
 * Services backed by a simulated sensor also report through observations that a client sets up
 * when it is scheduled. The shared state has one mutex, which is released before filters,
 * callbacks or observers run, so these can call back into this code. A client receives events only
 * while it is scheduled.
 */
#include "kestros/device/HIDEventSystem.h"

#include <atomic>
#include <deque>

#include "kestros/base/Singleton.h"
#include "kestros/device/DiagnosticProbes.h"
#include "kestros/device/HIDSensorServices.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/device/SensorReading.h"
#include "kestros/device/WristProximity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

// m guards everything here except available, which is atomic and read without the lock.
struct Services {
    std::mutex m;
    std::vector<HIDServicePtr> list;
    // Tells a list that was never built from one that was set empty on purpose, so an empty list
    // is not refilled with the defaults.
    bool made = false;
    std::atomic<bool> available{true};
    // Scheduled clients, for services that appear later and for injected events.
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    // The system's side of injected events.
    std::vector<std::pair<uint64_t, HIDSystemEventObserver>> systemObservers;
    // A reset leaves this counter alone, so an id handed out before the reset cannot remove an
    // observer added after it.
    uint64_t nextSystemObserver = 1;
    std::deque<plist::Value> reachedSystem;
};

// The source has no value for the time before the first report, so copyEvent returns nothing until
// the sensor has reported.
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

// Runs while the caller holds Services::m, so nothing called from here may use services() and lock
// it again. Building the sensor services takes the report table's mutex inside that lock; code
// holding the table's mutex must therefore not ask for the service list.
std::vector<HIDServicePtr> defaultServices() {
    std::vector<HIDServicePtr> list = {std::make_shared<HIDService>("vesmo", kHIDPageVendorVesmo, 1),
                                       std::make_shared<HIDService>("buttons", 0x0C, 1), screenCoverService(),
                                       wristProximityService()};
    // The motion and light sensors (kestros/device/HIDSensorServices.h).
    auto sensors = hidSensorServices();
    list.insert(list.end(), sensors.begin(), sensors.end());
    // The temperature sensors (kestros/device/DiagnosticProbes.h).
    auto temperature = diagnosticTemperatureServices();
    list.insert(list.end(), temperature.begin(), temperature.end());
    return list;
}

// A service without a sensor source, or whose source has no availability check, counts as present.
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
            created->systemObservers.clear();
            created->reachedSystem.clear();
        });
        return created;
    }();
    return *s;
}

}  // namespace

bool HIDService::setProperty(const std::string& key, const plist::Value& value) {
    std::lock_guard l(m_);
    // Writes are appended, not replaced: property() answers with the last one, and
    // propertyWrites() returns the whole sequence in order.
    writes_[key].push_back(value);
    return true;
}

std::optional<plist::Value> HIDService::property(const std::string& key) const {
    std::lock_guard l(m_);
    auto it = writes_.find(key);
    // A written value hides the one the service was built with; the built-in properties are used
    // only for keys nobody has written.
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
            // A pair lacking its page or its usage is skipped. If no complete pair remains, the
            // primary page and usage stand in, so the result has at least one entry.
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

void HIDService::setCurrentEvent(plist::Value event) {
    std::lock_guard l(m_);
    lastEvent_ = std::move(event);
}

// A service without a sensor returns the event last stored by setCurrentEvent or deliverHIDEvent.
// A sensor service ignores that stored event and builds a new one from the current reading,
// stamped with the time of this call.
std::optional<plist::Value> HIDService::copyEvent() const {
    if (!sensor_) {
        std::lock_guard l(m_);
        return lastEvent_;
    }
    if (!sensorPresent(*this)) return std::nullopt;
    auto r = currentSensorReading(sensor_->notification);
    if (!r) return std::nullopt;
    if (r->hasEvent) return proximityEvent(r->on ? 1 : 0);
    // The sensor exists but has not reported yet. The wrist sensor's source says true here, which
    // gives a detection mask of 1; a source without a value gives no event.
    if (sensor_->beforeFirstReport) return proximityEvent(*sensor_->beforeFirstReport ? 1 : 0);
    return std::nullopt;
}

std::shared_ptr<HIDEventSystemClient> HIDEventSystemClient::create() {
    if (!services().available) return nullptr;
    return std::make_shared<HIDEventSystemClient>();
}

HIDEventSystemClient::~HIDEventSystemClient() { cancel(); }

void HIDEventSystemClient::setMatching(const plist::Value& matching) {
    std::lock_guard l(filterMutex_);
    matching_ = matching;
}

namespace {

// The primary keys must equal the service's own page and usage, while the device keys must both
// fit the same usage pair. For a service with pairs (1, 6) and (12, 1), page 12 with usage 1
// matches, but page 1 with usage 1 does not, though each number occurs. Keys left out do not
// restrict, so an empty dictionary matches every service, and a value that is not a dictionary
// matches none.
bool matchesOne(const plist::Value& matching, const HIDService& s) {
    if (!matching.isDictionary()) return false;
    auto page = matching.getInt("PrimaryUsagePage");
    auto usage = matching.getInt("PrimaryUsage");
    if ((page && *page != s.primaryUsagePage()) || (usage && *usage != s.primaryUsage())) return false;
    auto devicePage = matching.getInt("DeviceUsagePage");
    auto deviceUsage = matching.getInt("DeviceUsage");
    if (!devicePage && !deviceUsage) return true;
    for (auto& [p, u] : s.usagePairs())
        if ((!devicePage || *devicePage == p) && (!deviceUsage || *deviceUsage == u)) return true;
    return false;
}

}  // namespace

bool HIDEventSystemClient::matches(const HIDService& s) const {
    // Injections on other threads read it while the owner may re-match.
    plist::Value matching;
    {
        std::lock_guard l(filterMutex_);
        matching = matching_;
    }
    // An array matches when one of its entries does, so an empty array matches no service.
    if (!matching.isArray()) return matchesOne(matching, s);
    for (auto& one : matching.elements())
        if (matchesOne(one, s)) return true;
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

void HIDEventSystemClient::registerEventFilterCallback(EventFilterCallback callback) {
    std::lock_guard l(filterMutex_);
    filterCallback_ = std::move(callback);
}

void HIDEventSystemClient::unregisterEventFilterCallback() {
    std::lock_guard l(filterMutex_);
    filterCallback_ = nullptr;
}

bool HIDEventSystemClient::hasEventFilter() const {
    std::lock_guard l(filterMutex_);
    return bool(filterCallback_);
}

std::shared_ptr<dispatch::Queue> HIDEventSystemClient::deliveryQueue() const {
    std::lock_guard l(filterMutex_);
    // A client that was given no queue, or a null one, is served on the main queue.
    return queue_ ? queue_ : dispatch::Queue::main();
}

void HIDEventSystemClient::scheduleWithDispatchQueue(std::shared_ptr<dispatch::Queue> queue) {
    // While the client is scheduled, a second call changes nothing, not even the queue.
    if (scheduled_) return;
    {
        std::lock_guard l(filterMutex_);
        // The queue has to be stored before scheduling goes on, because each sensor observation is
        // given deliveryQueue() once, when it is made.
        queue_ = std::move(queue);
    }
    scheduleWithRunLoop();
}

// Enters the client in the shared list, which injected events go through, and then follows the
// simulated sensors among its matching services. The matching should be set beforehand: the
// sensors to follow are chosen here and are not chosen again when it changes. The client must be
// owned by a shared_ptr, since the list and the observers reach it through weak_from_this().
void HIDEventSystemClient::scheduleWithRunLoop() {
    if (scheduled_) return;
    scheduled_ = true;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        // Destroyed clients do not take themselves off the list; their entries are swept out here.
        std::erase_if(s.clients, [](auto& w) { return w.expired(); });
        s.clients.push_back(weak_from_this());
    }
    // The simulated sensors' reports become their services' events.
    std::weak_ptr<HIDEventSystemClient> weak = weak_from_this();
    for (auto& service : copyServices()) {
        if (!service->sensor()) continue;
        // The client owns the observation and the observation owns this callback, so a strong
        // pointer to the client would form a cycle and keep it alive for good.
        std::weak_ptr<HIDService> weakService = service;
        auto observation = observeSensorReadings(service->sensor()->notification, deliveryQueue(),
                                                 [weak, weakService](const SensorReading& reading) {
                                                     auto self = weak.lock();
                                                     auto sender = weakService.lock();
                                                     if (!self || !sender || !self->scheduled_ || !self->eventCallback_) return;
                                                     // Skips readings that carry no event, and sensors
                                                     // that have become unavailable since the observation
                                                     // began.
                                                     if (!reading.hasEvent || !sensorPresent(*sender)) return;
                                                     // Calls a copy, so that a callback which registers
                                                     // another one does not destroy the function that is
                                                     // still running.
                                                     auto callback = self->eventCallback_;
                                                     callback(sender->proximityEvent(reading.on ? 1 : 0), sender);
                                                 });
        if (!observation) {
            // One sensor that cannot be followed does not stop the others; the client stays
            // scheduled.
            KESTROS_LOG(log::kErr, "HID event system: cannot follow the sensor {}", service->name());
            continue;
        }
        sensorObservations_.push_back(std::shared_ptr<SensorReadingObservation>(std::move(observation)));
    }
}

// The entry in the shared list stays, but events already queued for this client are dropped,
// because the queued blocks test scheduled_ again before they call back. Calling this more than
// once does no harm, and the destructor relies on that.
void HIDEventSystemClient::cancel() {
    scheduled_ = false;
    sensorObservations_.clear();
}

// Stores the event first, so a client that receives it and asks copyEvent of a service without a
// sensor finds this event or a later one. Delivery is asynchronous: the function returns without
// waiting for any callback.
void deliverHIDEvent(const HIDServicePtr& service, const plist::Value& event) {
    if (service) {
        std::lock_guard l(service->m_);
        service->lastEvent_ = event;
    }
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        // Works on a copy of the list, so the mutex is free while the clients' queues are used.
        clients = s.clients;
    }
    for (auto& w : clients) {
        auto client = w.lock();
        if (!client) continue;
        // The block captures the weak pointer, not the locked client, so a waiting event does not
        // keep a client alive. The client's state and matching are judged when the block runs, not
        // when the event is sent.
        client->deliveryQueue()->async([w, service, event] {
            auto c = w.lock();
            if (!c || !c->scheduled_ || !c->eventCallback_ || !c->matches(*service)) return;
            auto callback = c->eventCallback_;
            callback(event, service);
        });
    }
}

// Returns true when a client's filter took the event. In that case it goes no further: later
// filters, event callbacks, the stored last event, the system record and the observers all miss
// it. False means that it was passed on, or that there was no service.
bool injectHIDEvent(const HIDServicePtr& service, const plist::Value& event) {
    if (!service) return false;
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        clients = s.clients;
    }
    for (auto& w : clients) {
        auto client = w.lock();
        // Clients are asked in the order they were scheduled. Those without a filter are passed
        // over here, so the caller does not wait on their queues for nothing.
        if (!client || !client->scheduled_ || !client->hasEventFilter() || !client->matches(*service)) continue;
        // Blocks the caller until the filter has answered on the client's own queue, since the
        // answer decides whether anybody else sees the event.
        bool handled = client->deliveryQueue()->syncValue([&] {
            // Asked again because the client may have been cancelled while this block waited its
            // turn.
            if (!client->scheduled_) return false;
            HIDEventSystemClient::EventFilterCallback filter;
            {
                std::lock_guard l(client->filterMutex_);
                // The filter is copied out and called without the lock, so it can unregister
                // itself from inside the call.
                filter = client->filterCallback_;
            }
            return filter ? filter(event, service) : false;
        });
        if (handled) return true;
    }
    deliverHIDEvent(service, event);
    std::vector<HIDSystemEventObserver> observers;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        // A test record, but every unfiltered press, crown turn and sensor report passes here in
        // the running program too: only the latest are kept.
        s.reachedSystem.push_back(event);
        // Each call adds one entry, so removing one is enough to hold the limit.
        if (s.reachedSystem.size() > kHIDEventsReachedSystemKept) s.reachedSystem.pop_front();
        for (auto& entry : s.systemObservers) observers.push_back(entry.second);
    }
    // Observers run on the injecting thread, possibly before the clients' callbacks, which were
    // only queued. They are called from a copy without the mutex, so one may remove itself; one
    // removed by another thread at this moment can still get this event.
    for (auto& o : observers) o(event, service);
    return false;
}

uint64_t addHIDSystemEventObserver(HIDSystemEventObserver observer) {
    auto& s = services();
    std::lock_guard l(s.m);
    // Ids count up from 1 and are not reused after a removal.
    uint64_t id = s.nextSystemObserver++;
    s.systemObservers.emplace_back(id, std::move(observer));
    return id;
}

void removeHIDSystemEventObserver(uint64_t id) {
    auto& s = services();
    std::lock_guard l(s.m);
    std::erase_if(s.systemObservers, [id](auto& entry) { return entry.first == id; });
}

std::vector<plist::Value> hidEventsReachedSystemForTests() {
    auto& s = services();
    std::lock_guard l(s.m);
    return {s.reachedSystem.begin(), s.reachedSystem.end()};
}

void clearHIDEventsReachedSystemForTests() {
    auto& s = services();
    std::lock_guard l(s.m);
    s.reachedSystem.clear();
}

void addHIDServiceForTests(HIDServicePtr service) {
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        // The defaults have to be in place before the new service is added. Otherwise the next
        // hidServices() would find made still false and replace the list, losing the addition.
        if (!s.made) {
            s.list = defaultServices();
            s.made = true;
        }
        s.list.push_back(service);
        clients = s.clients;
    }
    for (auto& w : clients) {
        auto client = w.lock();
        if (!client) continue;
        // Only scheduled clients whose matching fits hear of the new service, each on its own
        // queue; both conditions are tested when the block runs.
        client->deliveryQueue()->async([w, service] {
            auto c = w.lock();
            if (!c || !c->scheduled_ || !c->matchingCallback_ || !c->matches(*service)) return;
            auto callback = c->matchingCallback_;
            callback(service);
        });
    }
}

bool setScreenCovered(bool covered) { return reportSensorReading(kScreenCoverNotification, covered); }

std::optional<bool> currentScreenCovered() {
    auto r = currentSensorReading(kScreenCoverNotification);
    // An empty result means that there is no reading, which is not the same as an uncovered
    // screen.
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
    // Filters the copy, outside the lock, because the availability checks are functions supplied
    // by the sensors. An unavailable service stays in the shared list and shows up again once its
    // check passes.
    std::erase_if(list, [](const HIDServicePtr& service) { return !sensorPresent(*service); });
    return list;
}

void setHIDServicesForTests(std::vector<HIDServicePtr> list) {
    auto& s = services();
    std::lock_guard l(s.m);
    s.list = std::move(list);
    // Marks the list as built, so that even an empty one is kept as given.
    s.made = true;
}

// Affects only later calls to create(); clients that already exist go on working.
void setHIDEventSystemAvailableForTests(bool available) { services().available = available; }

}  // namespace kestros::device
