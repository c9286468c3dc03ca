#pragma once

// The plug-in interface library's power assertions and timer base, and the client library's
// backlight observer interface. The assertions keep the device from idle sleep while their owner
// holds them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSBacklight.h"

namespace kestros::wlx {

// Taken and released in pairs: the device stays awake while takes outnumber releases. A release
// without a take is ignored.
class WLXPIBalancedPowerAssertion {
public:
    explicit WLXPIBalancedPowerAssertion(std::string name);
    ~WLXPIBalancedPowerAssertion();
    WLXPIBalancedPowerAssertion(const WLXPIBalancedPowerAssertion&) = delete;
    WLXPIBalancedPowerAssertion& operator=(const WLXPIBalancedPowerAssertion&) = delete;

    void take();
    void release();
    int count() const;
    bool isHeld() const { return count() > 0; }

private:
    std::string name_;
    mutable std::mutex m_;
    int count_ = 0;
    std::optional<uint32_t> assertion_;
};

// Held from construction until it is released, destroyed or its time-out passes (0: none). The
// time-out runs on the given queue.
class WLXPITimedPowerAssertion : public std::enable_shared_from_this<WLXPITimedPowerAssertion> {
public:
    static std::shared_ptr<WLXPITimedPowerAssertion> create(std::string name, double timeoutSeconds,
                                                            dispatch::QueuePtr queue = dispatch::Queue::main());
    ~WLXPITimedPowerAssertion();
    void release();
    bool isHeld() const;

    WLXPITimedPowerAssertion(std::string name, dispatch::QueuePtr queue);

private:
    std::string name_;
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::optional<uint32_t> assertion_;
    std::shared_ptr<dispatch::TimerSource> timer_;
};

}  // namespace kestros::wlx
