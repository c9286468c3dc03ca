/*
 * Supplies the simulated sensor services, the functions that produce their reports, and two ways
 * of running them. makeHIDSensorService files a report function in a table keyed by service, where
 * hidSensorReports finds it again. startHIDSensorStream calls that function on a queue of its own
 * and injects the events, so filters and system observers see them. HIDRunLoopSchedule instead
 * uses run loop timers and hands the events straight to one client's callback. Both read the
 * report interval anew before each wait, so a change takes effect after the next report.
 */
#include "kestros/device/HIDSensorServices.h"

#include <chrono>
#include <cmath>
#include <map>

#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

// Reports by service; a service made here is kept alive by its owners, not by this table.
struct ReportTable {
    std::mutex m;
    // The key is only an address, which a later service may be given again after this one is gone;
    // the weak pointer tells whether the entry still belongs to a living service.
    std::map<const HIDService*, std::pair<std::weak_ptr<HIDService>, HIDSensorReports>> reports;
};

ReportTable& table() {
    static auto* t = new ReportTable;
    return *t;
}

// The interval a client last set, in nanoseconds; the default when none or not positive.
int64_t reportIntervalNs(const HIDService& service) {
    int64_t us = kHIDSensorDefaultReportInterval;
    if (auto v = service.property(kHIDSensorReportIntervalKey); v && v->isNumber()) {
        const double d = v->asDouble();
        // The property is in microseconds. 2500.7 is cut to 2500 and gives 2500000 ns; 0.5, or an
        // hour and more, falls back to the default. The bounds also keep the conversion and the
        // multiplication by 1000 from overflowing, and keep the interval above zero.
        if (d >= 1 && d < 3600e6) us = int64_t(d);
    }
    return us * 1000;
}

}  // namespace

plist::Value hidSensorEvent(int64_t type, uint64_t ticks, const std::vector<double>& values,
                            const std::vector<std::pair<uint32_t, int64_t>>& integerFields) {
    std::vector<std::pair<std::string, plist::Value>> fields;
    // Field numbers carry the event type in the upper 16 bits and an index in the lower 16. For
    // type 2 the base is 131072, so the first two values get the keys "131072" and "131073", and
    // an integer field with index 5 gets "131077". An integer field should not use an index that a
    // value already occupies.
    const uint32_t base = uint32_t(type) << 16;
    for (size_t i = 0; i < values.size(); ++i) fields.push_back({std::to_string(base + uint32_t(i)), plist::Value(values[i])});
    for (auto& [index, value] : integerFields) fields.push_back({std::to_string(base + index), plist::Value(value)});
    return plist::Value::dictionary({{"EventType", plist::Value("Sensor")},
                                     {"Type", plist::Value(type)},
                                     {"Timestamp", plist::Value::integer(uint64_t(ticks))},
                                     {"Fields", plist::Value::dictionary(std::move(fields))}});
}

std::optional<double> hidEventFloatValue(const plist::Value& event, uint32_t field) {
    if (!event.isDictionary()) return std::nullopt;
    const plist::Value* fields = event.get("Fields");
    if (!fields || !fields->isDictionary()) return std::nullopt;
    const plist::Value* v = fields->get(std::to_string(field));
    // Takes any number, so a field stored as an integer is returned as a double; a missing or
    // non-numeric field gives nothing.
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asDouble();
}

std::optional<uint64_t> hidEventTimestamp(const plist::Value& event) {
    if (!event.isDictionary()) return std::nullopt;
    const plist::Value* v = event.get("Timestamp");
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asUInt64();
}

HIDServicePtr makeHIDSensorService(std::string name, int32_t usage, HIDSensorReports reports, plist::Value properties,
                                   uint64_t registryID) {
    auto service = std::make_shared<HIDService>(std::move(name), kHIDPageVendorSensors, usage, std::move(properties), registryID);
    auto& t = table();
    std::lock_guard l(t.m);
    std::erase_if(t.reports, [](auto& entry) { return entry.second.first.expired(); });
    // Assignment replaces whatever is still filed under the same address. The table holds the
    // service weakly, so the caller must keep the returned pointer or the service is gone at once.
    t.reports[service.get()] = {service, std::move(reports)};
    return service;
}

HIDSensorReports hidSensorReports(const HIDService& service) {
    auto& t = table();
    std::lock_guard l(t.m);
    auto it = t.reports.find(&service);
    // Services not made by makeHIDSensorService have no entry, and the empty function returned for
    // them tells callers to leave them out.
    if (it == t.reports.end() || it->second.first.expired()) return {};
    return it->second.second;
}

HIDSensorReports defaultHIDSensorReports(int32_t usage) {
    // A slow wobble around a resting reading, so that consecutive samples differ.
    auto wobble = [](uint64_t n) { return 0.01 * std::sin(double(n % 628) / 100.0); };
    switch (usage) {
    case kHIDUsageAccelerometer:
        return [wobble](uint64_t n, uint64_t ticks) -> std::optional<plist::Value> {
            return hidSensorEvent(kHIDEventTypeAccelerometer, ticks, {0.02 + wobble(n), -0.01, -0.998});
        };
    case kHIDUsageGyro:
        return [wobble](uint64_t n, uint64_t ticks) -> std::optional<plist::Value> {
            // The extra integer field is the sample number cut to 16 bits: sample 65537 is
            // reported as 1.
            return hidSensorEvent(kHIDEventTypeGyro, ticks, {wobble(n), -0.002, 0.001}, {{5, int64_t(n & 0xFFFF)}});
        };
    case kHIDUsageCompass:
        return [wobble](uint64_t n, uint64_t ticks) -> std::optional<plist::Value> {
            return hidSensorEvent(kHIDEventTypeCompass, ticks, {21.5 + wobble(n), -4.25, -38.0});
        };
    case kHIDUsageAmbientLight:
        return [](uint64_t, uint64_t ticks) -> std::optional<plist::Value> {
            return hidSensorEvent(kHIDEventTypeAmbientLight, ticks, {180.0, 410.0, 96.0, 52.0, 14.0});
        };
    default:
        // An unknown usage gets a function that never yields a report, not an empty one, so a
        // stream can still be started for it and stays silent.
        return [](uint64_t, uint64_t) -> std::optional<plist::Value> { return std::nullopt; };
    }
}

// Every call makes new services with the same registry ids. The table keeps none of them alive, so
// the caller's list is what holds them.
std::vector<HIDServicePtr> hidSensorServices() {
    auto gyroProperties = plist::Value::dictionary(
        {{"QuillonVoltageDictionary", plist::Value::dictionary({{"GYRO_TEMP", plist::Value(int64_t(3125))}})}});
    return {makeHIDSensorService("accelerometer", kHIDUsageAccelerometer, defaultHIDSensorReports(kHIDUsageAccelerometer),
                                 plist::Value::dictionary({}), 0x100000F03),
            makeHIDSensorService("gyro", kHIDUsageGyro, defaultHIDSensorReports(kHIDUsageGyro), gyroProperties, 0x100000F09),
            makeHIDSensorService("compass", kHIDUsageCompass, defaultHIDSensorReports(kHIDUsageCompass),
                                 plist::Value::dictionary({}), 0x100000F0A),
            makeHIDSensorService("ambient light", kHIDUsageAmbientLight, defaultHIDSensorReports(kHIDUsageAmbientLight),
                                 plist::Value::dictionary({}), 0x100000F04)};
}

namespace {

// A chain of single delayed blocks: each one makes a report, injects it and arms the next. Only
// the handle owns the stream between blocks, and the service is held weakly, so the chain ends by
// itself when either is gone.
struct SensorStream : std::enable_shared_from_this<SensorStream> {
    std::weak_ptr<HIDService> service;
    HIDSensorReports reports;
    std::shared_ptr<dispatch::Queue> queue;
    std::mutex m;
    bool stopped = false;
    uint64_t sequence = 0;

    void arm() {
        auto service_ = service.lock();
        if (!service_) return;
        std::weak_ptr<SensorStream> weak = shared_from_this();
        // The first report comes one interval after the start. Later waits begin when the previous
        // injection has returned, so a slow filter stretches the period and reports do not pile
        // up.
        queue->after(std::chrono::nanoseconds(reportIntervalNs(*service_)), [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto sender = self->service.lock();
            if (!sender) return;
            std::optional<plist::Value> event;
            {
                // stopped is tested and the report made under one lock, so once the handle's
                // destructor has set the flag, the report function is not called again.
                std::lock_guard l(self->m);
                if (self->stopped) return;
                event = self->reports(self->sequence++, time::ticks());
            }
            // Injected after the lock is released: a filter may drop the stream's handle, whose
            // destructor takes the same mutex while this block waits for the filter's answer.
            if (event) injectHIDEvent(sender, *event);
            self->arm();
        });
    }
};

// Released by its owner: no report after that (one in flight still goes out).
struct SensorStreamHandle {
    explicit SensorStreamHandle(std::shared_ptr<SensorStream> s) : stream(std::move(s)) {}
    // Not copyable, because destroying a copy would stop the stream while the original is still
    // held.
    SensorStreamHandle(const SensorStreamHandle&) = delete;
    SensorStreamHandle& operator=(const SensorStreamHandle&) = delete;
    std::shared_ptr<SensorStream> stream;
    ~SensorStreamHandle() {
        std::lock_guard l(stream->m);
        stream->stopped = true;
    }
};

}  // namespace

std::shared_ptr<void> startHIDSensorStream(const HIDServicePtr& service) {
    if (!service) return nullptr;
    auto reports = hidSensorReports(*service);
    if (!reports) return nullptr;
    auto stream = std::make_shared<SensorStream>();
    stream->service = service;
    stream->reports = std::move(reports);
    stream->queue = dispatch::Queue::createSerial("kestros.device.sensor-stream");
    stream->arm();
    // Converting to shared_ptr<void> keeps the handle's real destructor, so dropping the last
    // reference stops the stream although the caller does not know the type.
    return std::make_shared<SensorStreamHandle>(std::move(stream));
}

plist::Value crownRotationEvent(double revolutions, uint64_t ticks) {
    return plist::Value::dictionary({{"EventType", plist::Value("Vendor")},
                                     {"Type", plist::Value(int64_t(1))},
                                     {"Delta", plist::Value(revolutions)},
                                     {"Timestamp", plist::Value::integer(uint64_t(ticks))}});
}

// Sends the turn through the first service with the matching page and usage. True means that such
// a service was found, whether or not a filter then took the event.
bool injectCrownRotation(double revolutions) {
    for (const HIDServicePtr& service : hidServices())
        if (service->primaryUsagePage() == kHIDPageVendorVesmo && service->primaryUsage() == 1) {
            injectHIDEvent(service, crownRotationEvent(revolutions, time::ticks()));
            return true;
        }
    return false;
}

// One sensor's reports to one scheduled client.
struct HIDRunLoopSchedule::Stream {
    std::weak_ptr<HIDService> service;
    HIDSensorReports reports;
    uint64_t sequence = 0;
    // False until the timer has fired once, which makes the first firing set the interval without
    // reporting.
    bool armed = false;
    runloop::TimerPtr timer;
};

// Makes one timer for each service that matches the client now and has a report function. Services
// that appear later, or a changed matching, are not picked up. The returned object owns the
// streams and has to be kept, as its destructor unschedules them.
std::shared_ptr<HIDRunLoopSchedule> HIDRunLoopSchedule::schedule(std::shared_ptr<HIDEventSystemClient> client,
                                                                 runloop::RunLoopPtr loop, std::string mode) {
    if (!client || !loop) return nullptr;
    std::shared_ptr<HIDRunLoopSchedule> self(new HIDRunLoopSchedule);
    self->client_ = std::move(client);
    self->loop_ = std::move(loop);
    self->mode_ = std::move(mode);
    std::weak_ptr<HIDRunLoopSchedule> weak = self;
    for (auto& service : self->client_->copyServices()) {
        auto reports = hidSensorReports(*service);
        if (!reports) continue;
        auto stream = std::make_shared<Stream>();
        stream->service = service;
        stream->reports = std::move(reports);
        std::weak_ptr<Stream> weakStream = stream;
        // The first firing (on the loop's first pass) only reads the interval the client set.
        stream->timer = runloop::Timer::create(std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
                                               [weak, weakStream](runloop::Timer& timer) {
                                                   auto me = weak.lock();
                                                   auto s = weakStream.lock();
                                                   if (!me || !s) return;
                                                   auto service = s->service.lock();
                                                   if (!service) return;
                                                   if (s->armed) {
                                                       if (auto event = s->reports(s->sequence++, time::ticks()))
                                                           me->deliver(*event, service);
                                                   }
                                                   s->armed = true;
                                                   // The callback run by deliver may have called
                                                   // unschedule(), which invalidates this timer; it is
                                                   // then not set again.
                                                   if (timer.isValid())
                                                       timer.setFireDateFromNow(std::chrono::nanoseconds(reportIntervalNs(*service)));
                                               });
        self->loop_->addTimer(stream->timer, self->mode_);
        self->streams_.push_back(std::move(stream));
    }
    return self;
}

HIDRunLoopSchedule::~HIDRunLoopSchedule() { unschedule(); }

void HIDRunLoopSchedule::registerEventCallback(HIDEventSystemClient::EventCallback callback) {
    std::lock_guard l(mutex_);
    callback_ = std::move(callback);
}

void HIDRunLoopSchedule::unregisterEventCallback() {
    std::lock_guard l(mutex_);
    callback_ = nullptr;
}

void HIDRunLoopSchedule::unschedule() {
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard l(mutex_);
        // The streams are swapped out under the lock and their timers invalidated after it. A
        // second call finds an empty list and does nothing, so calling this before the destructor
        // is fine.
        streams.swap(streams_);
        callback_ = nullptr;
    }
    for (auto& s : streams)
        if (s->timer) s->timer->invalidate();
}

void HIDRunLoopSchedule::deliver(const plist::Value& event, const HIDServicePtr& sender) {
    HIDEventSystemClient::EventCallback callback;
    {
        std::lock_guard l(mutex_);
        // Copied under the lock and called outside it, so the callback can unregister itself or
        // unschedule, both of which take this mutex.
        callback = callback_;
    }
    if (callback) callback(event, sender);
}

}  // namespace kestros::device
