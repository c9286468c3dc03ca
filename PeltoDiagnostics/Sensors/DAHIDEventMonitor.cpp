#include "PeltoDiagnostics/Sensors/DAHIDEventMonitor.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/HIDSensorServices.h"

namespace diagnostics {

using kestros::plist::Value;
namespace device = kestros::device;

DAHIDEventMonitor& DAHIDEventMonitor::sharedInstance() {
    // Lives for the whole process.
    static auto* monitor = new DAHIDEventMonitor;
    return *monitor;
}

DAHIDEventMonitor::DAHIDEventMonitor()
    : HIDEvents_{{0xFF00, 3, true, {}}, {0xFF00, 9, true, {}}, {0x0D, 4, false, {}}, {0xFF0B, 1, false, {}}} {}

DAHIDEventMonitor::~DAHIDEventMonitor() { stopMonitoring(); }

void DAHIDEventMonitor::setDelegate(std::weak_ptr<DAHIDEventMonitorDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<DAHIDEventMonitorDelegate> DAHIDEventMonitor::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

bool DAHIDEventMonitor::isMonitoring() const {
    std::lock_guard lock(mutex_);
    return currentlyMonitoring_;
}

std::shared_ptr<kestros::dispatch::Queue> DAHIDEventMonitor::HIDEventQueue() const {
    std::lock_guard lock(mutex_);
    return mHIDEventQueue_;
}

Value DAHIDEventMonitor::HIDEvents() const {
    std::lock_guard lock(mutex_);
    std::vector<Value> out;
    for (const HIDEventEntry& e : HIDEvents_) {
        std::vector<std::pair<std::string, Value>> entry{{"usagePage", Value(int64_t(e.usagePage))},
                                                         {"usage", Value(int64_t(e.usage))},
                                                         {"needServiceClient", Value(e.needServiceClient)}};
        if (auto service = e.serviceClient.lock()) entry.emplace_back("HIDServiceClient", Value(service->name()));
        out.push_back(Value::dictionary(std::move(entry)));
    }
    return Value::array(std::move(out));
}

bool DAHIDEventMonitor::startMonitoringWithHIDEvents(const std::set<int64_t>& kinds) {
    // From a delegate: a stop on another thread may hold the transition while it waits for this
    // very queue, so waiting here would never end.
    if (auto queue = HIDEventQueue(); queue && queue->isCurrent()) {
        DALog(kDALogError, "[ERROR] - Cannot start monitoring from the monitor's own queue.");
        return false;
    }
    // A stop from another thread waits until this start is complete, and the other way round.
    std::lock_guard transition(transitionMutex_);
    {
        std::lock_guard lock(mutex_);
        if (currentlyMonitoring_ || HIDSystemClient_) return false;
        HIDSystemClient_ = device::HIDEventSystemClient::create();
        if (!HIDSystemClient_) {
            DALog(kDALogError, "[ERROR] - Could not open HID system.");
            return false;
        }
    }
    if (!systemClientSetupWithHIDEvents(kinds)) {
        DALog(kDALogError, "[ERROR] - Could not set up system client.");
        cleanUpSystemClient();
        return false;
    }

    std::vector<int64_t> storedNow;
    bool lookupFailed = false;
    for (int64_t kind : kinds) {
        bool needsLookup;
        {
            std::lock_guard lock(mutex_);
            const HIDEventEntry& e = HIDEvents_[size_t(kind)];
            needsLookup = e.needServiceClient && e.serviceClient.expired();
        }
        if (!needsLookup) continue;
        if (lookupFailed || !findServiceClientForHIDEvent(kind)) {
            DALog(kDALogError, "[ERROR] - Could not find plugin.");
            lookupFailed = true;
            continue;
        }
        storedNow.push_back(kind);
    }
    if (lookupFailed) {
        {
            std::lock_guard lock(mutex_);
            for (int64_t kind : storedNow) HIDEvents_[size_t(kind)].serviceClient.reset();
        }
        cleanUpSystemClient();
        return false;
    }

    auto queue = kestros::dispatch::Queue::createSerial(kDAHIDEventMonitorQueueLabel);
    std::shared_ptr<device::HIDEventSystemClient> client;
    {
        std::lock_guard lock(mutex_);
        mHIDEventQueue_ = queue;
        client = HIDSystemClient_;
    }
    client->scheduleWithDispatchQueue(queue);
    client->registerEventFilterCallback(
        [this](const Value& event, const device::HIDServicePtr& sender) { return deliver(event, sender); });
    std::lock_guard lock(mutex_);
    currentlyMonitoring_ = true;
    // The motion sensors report to a queue client only while someone asks for their stream.
    for (int64_t kind : kinds)
        if (auto service = HIDEvents_[size_t(kind)].serviceClient.lock())
            if (auto stream = device::startHIDSensorStream(service)) sensorStreams_.push_back(std::move(stream));
    return true;
}

bool DAHIDEventMonitor::systemClientSetupWithHIDEvents(const std::set<int64_t>& kinds) {
    std::lock_guard lock(mutex_);
    std::vector<Value> matching;
    for (int64_t kind : kinds) {
        if (kind < 0 || size_t(kind) >= HIDEvents_.size()) {
            DALog(kDALogError, "[ERROR] - Invalid HID Event");
            return false;
        }
        const HIDEventEntry& e = HIDEvents_[size_t(kind)];
        matching.push_back(Value::dictionary(
            {{"PrimaryUsagePage", Value(int64_t(e.usagePage))}, {"PrimaryUsage", Value(int64_t(e.usage))}}));
    }
    if (!HIDSystemClient_ || matching.empty()) return false;
    HIDSystemClient_->setMatching(Value::array(std::move(matching)));
    return true;
}

bool DAHIDEventMonitor::findServiceClientForHIDEvent(int64_t kind) {
    std::lock_guard lock(mutex_);
    if (!HIDSystemClient_ || kind < 0 || size_t(kind) >= HIDEvents_.size()) return false;
    HIDEventEntry& e = HIDEvents_[size_t(kind)];
    bool found = false;
    for (const device::HIDServicePtr& service : HIDSystemClient_->copyServices()) {
        // The page is not compared: the client's matching already restricts the list.
        if (service->primaryUsage() != e.usage) continue;
        e.serviceClient = service;  // a later match replaces an earlier one
        found = true;
    }
    if (!found) DALog(kDALogError, "[ERROR] - Service client could not be found.");
    return found;
}

void DAHIDEventMonitor::cleanUpSystemClient() {
    std::shared_ptr<device::HIDEventSystemClient> client;
    {
        std::lock_guard lock(mutex_);
        client = std::move(HIDSystemClient_);
        HIDSystemClient_.reset();
    }
    if (!client) return;
    client->unregisterEventFilterCallback();
    client->cancel();
}

void DAHIDEventMonitor::stopMonitoring() {
    std::shared_ptr<kestros::dispatch::Queue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = mHIDEventQueue_;
    }
    // From a delegate (on the monitor's queue) a sync would wait for itself; the delivery in
    // progress is the caller's own, so clean up in place.
    const bool onOwnQueue = queue && queue->isCurrent();
    std::unique_lock transition(transitionMutex_, std::defer_lock);
    if (!onOwnQueue) transition.lock();
    std::vector<std::shared_ptr<void>> streams;
    {
        std::lock_guard lock(mutex_);
        currentlyMonitoring_ = false;
        queue = mHIDEventQueue_;
        streams.swap(sensorStreams_);
        // Dropped together with the flag, while the client is still set: a start from another
        // thread is refused until the clean-up is over, and never finds a reference this stop
        // clears afterwards.
        for (HIDEventEntry& e : HIDEvents_) e.serviceClient.reset();
    }
    streams.clear();
    // On the queue, so that no delivery is running while the client goes.
    if (queue && !queue->isCurrent()) queue->sync([this] { cleanUpSystemClient(); });
    else cleanUpSystemClient();
}

bool DAHIDEventMonitor::serviceClientSetPropertyValue(const Value& value, const std::string& key, int64_t kind) {
    std::shared_ptr<kestros::dispatch::Queue> queue;
    std::shared_ptr<device::HIDService> service;
    {
        std::lock_guard lock(mutex_);
        queue = mHIDEventQueue_;
        if (!queue) return false;
        if (kind >= 0 && size_t(kind) < HIDEvents_.size()) service = HIDEvents_[size_t(kind)].serviceClient.lock();
    }
    if (!service) {
        DALog(kDALogError, "[ERROR] - Service client does not exist.");
        return false;
    }
    if (queue->isCurrent()) return service->setProperty(key, value);
    return queue->syncValue([&] { return service->setProperty(key, value); });
}

bool DAHIDEventMonitor::deliver(const Value& event, const device::HIDServicePtr& sender) {
    if (!sender) return false;
    std::shared_ptr<DAHIDEventMonitorDelegate> target;
    {
        std::lock_guard lock(mutex_);
        // The event system only filters the services the client's matching names.
        if (!currentlyMonitoring_) return false;
        target = delegate_.lock();
    }
    if (target) target->handleHIDEvent(event);
    // Never filtered: the events still reach the rest of the system.
    return false;
}

}  // namespace diagnostics
