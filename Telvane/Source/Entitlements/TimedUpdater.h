#pragma once
// Runs a callback once, some time ahead, and remembers the date across restarts under
// name + "NextUpdate" in "com.quillon.telvane". A fresh schedule adds -300..600 s of jitter.
// All work runs on the owner's queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

class TimedUpdater : public std::enable_shared_from_this<TimedUpdater> {
public:
    using Callback = std::function<void()>;
    static std::shared_ptr<TimedUpdater> create(kestros::dispatch::QueuePtr queue, std::string name, Callback callback);
    virtual ~TimedUpdater();

    void setPeriodMinutes(int64_t minutes) { periodMinutes_ = minutes; }
    void setWakeDevice(bool wake) { wakeDevice_ = wake; }
    void scheduleNextUpdate();
    // True when an update is due now; false when a stored date lies ahead (the timer is armed).
    bool checkPersistence_sync();
    void cancel();

    // The jitter source; tests replace it. Default: /dev/urandom, uniform over -300..600.
    using JitterSource = std::function<int64_t()>;
    static void setJitterSourceForTests(JitterSource source);

    std::optional<double> nextDateForTests() const { return nextDate_; }
    bool isArmedForTests() const { return armed_; }

private:
    TimedUpdater(kestros::dispatch::QueuePtr queue, std::string name, Callback callback);
    void arm_sync();
    std::string key() const { return name_ + "NextUpdate"; }

    kestros::dispatch::QueuePtr queue_;
    std::string name_;
    Callback callback_;
    int64_t periodMinutes_ = 0;
    bool wakeDevice_ = false;
    std::optional<double> nextDate_;  // absolute time, seconds since 2001
    bool armed_ = false;
    uint64_t generation_ = 0;
};
