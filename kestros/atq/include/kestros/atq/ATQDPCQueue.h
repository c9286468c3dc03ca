#pragma once
// A deferred-procedure-call queue: posted calls run later, one at a time, in posting order, on
// the queue's own serial dispatch queue.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::atq {

class ATQDPCQueue {
public:
    using Call = std::function<void()>;
    // A serial queue named after the DPC queue; its work runs in target's context when given.
    explicit ATQDPCQueue(std::string name, dispatch::QueuePtr target = nullptr);
    ATQDPCQueue(const ATQDPCQueue&) = delete;
    ATQDPCQueue& operator=(const ATQDPCQueue&) = delete;
    // Stops: calls that have not run yet are dropped.
    ~ATQDPCQueue();

    // False (and the call dropped) after stop().
    bool post(Call call);
    // Runs the call after delayMs on the platform clock, in order with the other calls then.
    bool postDelayed(uint32_t delayMs, Call call);
    // True when every posted call ran within the time-out (platform clock).
    bool waitIdle(uint32_t timeoutMs);
    // Refuses further posts; queued calls that have not started are dropped.
    void stop();
    bool isStopped() const;
    // Calls posted and not yet run (or dropped).
    size_t pending() const;
    bool isCurrent() const;
    const std::string& name() const { return name_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    struct State;

private:
    std::string name_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::atq

using kestros::atq::ATQDPCQueue;
