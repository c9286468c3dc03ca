#pragma once
// Named one-shot, periodic and fire-once timers on the platform clock, running a block on a given
// queue (or on the service's own queue for plain functions). Releasing a returned timer cancels it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/LogServer.h"
#include "kestros/fku/SharedSynchronizable.h"

namespace kestros::fku {

// Both kinds run on the process clock's monotonic time: the simulated device never sleeps, so
// time that counts sleep and time that does not are the same here.
enum class TimeType { kMonotonic = 0, kUptime = 1 };

class Timer {
public:
    virtual ~Timer();
    virtual const std::string& getName() const = 0;
    // Stops further firings; also what releasing the timer does.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

class TimerService {
public:
    using Microseconds = std::chrono::microseconds;
    virtual ~TimerService();

    // Microseconds of the process clock's monotonic time.
    virtual int64_t now(TimeType type = TimeType::kMonotonic) const = 0;
    virtual void scheduleAfter(std::string name, TimeType type, Microseconds delay, dispatch::QueuePtr queue,
                               dispatch::Block block) = 0;
    virtual void scheduleAfter(std::string name, TimeType type, Microseconds delay, std::function<void()> fn) = 0;
    virtual std::unique_ptr<Timer> createOneShotTimer(std::string name, TimeType type, Microseconds delay,
                                                      dispatch::QueuePtr queue, dispatch::Block block) = 0;
    virtual std::unique_ptr<Timer> createOneShotTimer(std::string name, TimeType type, Microseconds delay,
                                                      std::function<void()> fn) = 0;
    virtual std::unique_ptr<Timer> createPeriodicTimer(std::string name, TimeType type, Microseconds period,
                                                       dispatch::QueuePtr queue, dispatch::Block block) = 0;
    virtual std::unique_ptr<Timer> createPeriodicTimer(std::string name, TimeType type, Microseconds period,
                                                       std::function<void()> fn) = 0;
};

class DispatchTimerService : public TimerService, public SharedLoggable<DispatchTimerService> {
public:
    explicit DispatchTimerService(std::shared_ptr<LogServer> server);
    ~DispatchTimerService() override;

    // Run once on the service's queue after make_shared_ptr.
    void init_sync();

    int64_t now(TimeType type = TimeType::kMonotonic) const override;
    void scheduleAfter(std::string name, TimeType type, Microseconds delay, dispatch::QueuePtr queue,
                       dispatch::Block block) override;
    void scheduleAfter(std::string name, TimeType type, Microseconds delay, std::function<void()> fn) override;
    std::unique_ptr<Timer> createOneShotTimer(std::string name, TimeType type, Microseconds delay,
                                              dispatch::QueuePtr queue, dispatch::Block block) override;
    std::unique_ptr<Timer> createOneShotTimer(std::string name, TimeType type, Microseconds delay,
                                              std::function<void()> fn) override;
    std::unique_ptr<Timer> createPeriodicTimer(std::string name, TimeType type, Microseconds period,
                                               dispatch::QueuePtr queue, dispatch::Block block) override;
    std::unique_ptr<Timer> createPeriodicTimer(std::string name, TimeType type, Microseconds period,
                                               std::function<void()> fn) override;

private:
    std::unique_ptr<Timer> makeTimer(std::string name, Microseconds delay, bool periodic, dispatch::QueuePtr queue,
                                     dispatch::Block block);
    bool initialised_ = false;
};

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
