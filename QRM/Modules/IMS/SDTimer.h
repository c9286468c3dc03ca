#pragma once
// The system determination's one-shot timers: seconds-long waits on the AT-command library's
// timers, firing on the owner's queue. The armed flag tells the owner whether a wait is running
// without asking the library.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/atq/ATQTimer.h"
#include "kestros/dispatch/Queue.h"

class SDTimer {
public:
    // onExpiry runs on queue.
    SDTimer(std::string name, std::function<void()> onExpiry, kestros::dispatch::QueuePtr queue);
    // The owner's member function is called on expiry; the owner must outlive the timer (timers
    // are members of their owner, and the owner's queue serialises expiry with destruction).
    template <class Owner>
    SDTimer(std::string name, Owner* owner, void (Owner::*callback)(), kestros::dispatch::QueuePtr queue)
        : SDTimer(std::move(name), [owner, callback] { (owner->*callback)(); }, std::move(queue)) {}
    SDTimer(const SDTimer&) = delete;
    SDTimer& operator=(const SDTimer&) = delete;
    ~SDTimer();

    // Cancels a running wait first, then arms for seconds (at most what the library's millisecond
    // count holds).
    void start(uint32_t seconds);
    void cancel();
    bool isArmed() const { return armed_.load(); }
    // The length of the last start, in seconds.
    uint32_t getSeconds() const { return seconds_.load(); }
    const std::string& getName() const { return name_; }

private:
    void expired();

    std::string name_;
    std::function<void()> onExpiry_;
    std::atomic<bool> armed_{false};
    std::atomic<uint32_t> seconds_{0};
    std::unique_ptr<kestros::atq::ATQTimer> timer_;
};
