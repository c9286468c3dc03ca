#include "PeltoDiagnostics/Sensors/DAHIDEventManager.h"

#include <chrono>

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;
namespace device = kestros::device;
namespace runloop = kestros::runloop;

DAHIDEventManager::DAHIDEventManager()
    // The registration's own queue: nothing is delivered through it, and cancelling its
    // operations touches nobody else's work.
    : operationQueue_(kestros::dispatch::OperationQueue::create("com.quillon.Diagnostics.hidsensor")) {}

DAHIDEventManager::~DAHIDEventManager() { unregisterCallback(); }

uint64_t DAHIDEventManager::reportIntervalForSampleInterval(double seconds) {
    const double us = seconds * 1000000.0;
    if (!(us > 0)) return kDAHIDDefaultReportIntervalMicroseconds;
    // Bounded so that the conversion stays defined (an hour is far beyond any sensor's rate).
    if (us > 3600e6) return uint64_t(3600e6);
    return uint64_t(us);
}

double DAHIDEventManager::timestampOfEvent(const Value& event) {
    auto ticks = device::hidEventTimestamp(event);
    if (!ticks) return 0;
    const auto tb = kestros::time::timebase();
    if (tb.denom == 0) return 0;
    return double(*ticks) * double(tb.numer) / double(tb.denom) * 1e-9;
}

std::vector<std::shared_ptr<DAHIDSensorSample>> DAHIDEventManager::sampleForDuration(double duration, double sampleInterval) {
    {
        std::lock_guard lock(samplesMutex_);
        samples_.clear();
    }
    // A failed registration still waits the whole time; the status code tells why.
    registerCallback(&DAHIDEventManager::sampleReadyCallback, this, operationQueue_, sampleInterval);

    auto loop = runloop::RunLoop::current();
    const auto span = std::chrono::nanoseconds(int64_t((duration > 0 ? duration : 0) * 1e9));
    // Keeps the default mode from running empty, so the thread waits the whole duration.
    auto keepAlive = runloop::Timer::create(span, std::chrono::nanoseconds(0), [](runloop::Timer&) {});
    loop->addTimer(keepAlive, runloop::kDefaultMode);
    const int64_t deadline = kestros::time::monotonicNanoseconds() + span.count();
    for (int guard = 0; guard < 1000000; ++guard) {
        const int64_t left = deadline - kestros::time::monotonicNanoseconds();
        if (left <= 0) break;
        loop->runInMode(runloop::kDefaultMode, std::chrono::nanoseconds(left));
    }
    keepAlive->invalidate();

    std::vector<std::shared_ptr<DAHIDSensorSample>> copy;
    {
        std::lock_guard lock(samplesMutex_);
        copy = samples_;
    }
    unregisterCallback();
    return copy;
}

int DAHIDEventManager::registerCallback(DAHIDSampleSelector selector, DAHIDEventManager* delegate,
                                        std::shared_ptr<kestros::dispatch::OperationQueue> operationQueue,
                                        double sampleInterval) {
    if (isRegistered()) unregisterCallback();
    if (!selector || !delegate || !operationQueue) return -1;
    if (registerCallbackDrivox(sampleInterval) != 0) return -1;
    std::lock_guard lock(samplesMutex_);
    registeredQueue_ = std::move(operationQueue);
    registeredCallback_ = selector;
    registeredDelegate_ = delegate;
    return 0;
}

bool DAHIDEventManager::isRegistered() const {
    std::lock_guard lock(samplesMutex_);
    return registeredCallback_ != nullptr;
}

void DAHIDEventManager::unregisterCallback() {
    if (!isRegistered()) return;
    unregisterCallbackDrivox();
    std::lock_guard lock(samplesMutex_);
    if (registeredQueue_) registeredQueue_->cancelAllOperations();
    registeredQueue_.reset();
    registeredDelegate_ = nullptr;
    registeredCallback_ = nullptr;
}

void DAHIDEventManager::enqueueCallback(std::shared_ptr<DAHIDSensorSample> sample) {
    std::lock_guard lock(samplesMutex_);
    if (registeredDelegate_ && registeredCallback_) (registeredDelegate_->*registeredCallback_)(std::move(sample));
}

void DAHIDEventManager::sampleReadyCallback(std::shared_ptr<DAHIDSensorSample> sample) {
    std::lock_guard lock(samplesMutex_);
    // At the shortest interval a run gives about 400; a sensor flooding far beyond its rate is cut.
    if (samples_.size() < 100000) samples_.push_back(std::move(sample));
}

std::shared_ptr<device::HIDEventSystemClient> DAHIDEventManager::getHIDSystem() {
    std::lock_guard lock(samplesMutex_);
    if (!HIDSystemClient_) HIDSystemClient_ = device::HIDEventSystemClient::create();
    return HIDSystemClient_;
}

device::HIDServicePtr DAHIDEventManager::getPlugin() {
    std::shared_ptr<device::HIDEventSystemClient> client;
    {
        std::lock_guard lock(samplesMutex_);
        if (plugin_) return plugin_;
        client = HIDSystemClient_;
    }
    if (!client) return nullptr;
    client->setMatching(Value::dictionary({{"PrimaryUsagePage", Value(int32_t(primaryUsagePage_))},
                                           {"PrimaryUsage", Value(int32_t(primaryUsage_))}}));
    device::HIDServicePtr found;
    for (const device::HIDServicePtr& service : client->copyServices())
        if (service->primaryUsage() == int32_t(primaryUsage_)) found = service;  // the last one is used
    std::lock_guard lock(samplesMutex_);
    plugin_ = found;
    return plugin_;
}

int DAHIDEventManager::registerCallbackDrivox(double sampleInterval) {
    const uint64_t reportInterval = reportIntervalForSampleInterval(sampleInterval);
    bool failed = false;
    if (!getHIDSystem()) {
        DALog(kDALogError, "Could not create HID event system.");
        setStatusCode(kDAHIDStatusNoEventSystem);
        failed = true;
    } else if (!getPlugin()) {
        DALog(kDALogError, "Could not create HID client.");
        setStatusCode(kDAHIDStatusNoSensorService);
        failed = true;
    }
    if (failed) {
        std::lock_guard lock(samplesMutex_);
        HIDSystemClient_.reset();
        plugin_.reset();
        return -1;
    }

    std::shared_ptr<device::HIDEventSystemClient> client;
    device::HIDServicePtr plugin;
    {
        std::lock_guard lock(samplesMutex_);
        client = HIDSystemClient_;
        plugin = plugin_;
    }
    auto schedule = device::HIDRunLoopSchedule::schedule(client, runloop::RunLoop::current(), runloop::kDefaultMode);
    plugin->setProperty(device::kHIDSensorReportIntervalKey, Value(reportInterval));
    const DAHIDEventCallback callback = eventCallBack_;
    // Events come on this thread while it runs its loop, during this registration only.
    schedule->registerEventCallback([this, callback](const Value& event, const device::HIDServicePtr& sender) {
        if (callback) callback(this, nullptr, sender, event);
    });
    std::lock_guard lock(samplesMutex_);
    schedule_ = std::move(schedule);
    return 0;
}

void DAHIDEventManager::unregisterCallbackDrivox() {
    std::shared_ptr<device::HIDRunLoopSchedule> schedule;
    std::shared_ptr<device::HIDEventSystemClient> client;
    {
        std::lock_guard lock(samplesMutex_);
        schedule = std::move(schedule_);
        schedule_.reset();
        client = std::move(HIDSystemClient_);
        HIDSystemClient_.reset();
        plugin_.reset();
    }
    if (schedule) {
        schedule->unregisterEventCallback();
        schedule->unschedule();
    }
    if (client) client->cancel();
}

int64_t DAHIDEventManager::getAndResetStatusCode() {
    std::lock_guard lock(samplesMutex_);
    const int64_t code = statusCode_;
    statusCode_ = 0;
    return code;
}

int64_t DAHIDEventManager::statusCode() const {
    std::lock_guard lock(samplesMutex_);
    return statusCode_;
}

void DAHIDEventManager::setStatusCode(int64_t statusCode) {
    std::lock_guard lock(samplesMutex_);
    statusCode_ = statusCode;
}

device::HIDServicePtr DAHIDEventManager::plugin() const {
    std::lock_guard lock(samplesMutex_);
    return plugin_;
}

void DAHIDEventManager::setPlugin(device::HIDServicePtr plugin) {
    std::lock_guard lock(samplesMutex_);
    plugin_ = std::move(plugin);
}

}  // namespace diagnostics
