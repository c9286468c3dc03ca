#pragma once
// Named repeating timers of the data service on the platform clock, kept in one process-wide list
// so that the service can re-arm them after a sleep, print them and cancel them all at tear-down.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"

class DataTimer {
public:
    // Fires first after intervalMs and then every intervalMs, on queue, until destroyed.
    static std::unique_ptr<DataTimer> create(const std::string& name, uint32_t intervalMs, uint32_t leewayMs,
                                             kestros::dispatch::QueuePtr queue, std::function<void()> block);
    // Into the owner's field: a timer the field holds is destroyed first, so its end is logged
    // before the new one starts.
    static void create(std::unique_ptr<DataTimer>& field, const std::string& name, uint32_t intervalMs, uint32_t leewayMs,
                       kestros::dispatch::QueuePtr queue, std::function<void()> block) {
        field.reset();
        field = create(name, intervalMs, leewayMs, std::move(queue), std::move(block));
    }
    // Also from the timer's own callback.
    static void destroy(std::unique_ptr<DataTimer>& field) { field.reset(); }
    ~DataTimer();
    DataTimer(const DataTimer&) = delete;
    DataTimer& operator=(const DataTimer&) = delete;

    const std::string& getName() const { return name_; }

    // Every live timer: fire at once when a whole interval passed since its last firing (a sleep
    // swallowed it), else after the rest of the interval.
    static void wakeAll();
    // "DataTimers: (", one line per timer, ")".
    static void logAll();
    // Cancels every timer's source; the objects stay with their owners and never fire again.
    static void cancelAll();

private:
    DataTimer(std::string name, uint32_t intervalMs, uint32_t leewayMs);
    void fired_sync();

    const std::string name_;
    const uint32_t intervalMs_;
    const uint32_t leewayMs_;
    // 64 bits: the 32-bit form wraps after 49.7 days of uptime.
    int64_t lastFireMs_ = 0;
    std::shared_ptr<kestros::dispatch::TimerSource> source_;
    std::function<void()> block_;
};
