#pragma once

// Where the device layer's messages (system power, registry matching and interest) are delivered:
// on a dispatch queue, or on every run loop to which the port's source was added.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/Source.h"

namespace kestros::device {

class NotificationPort;
using NotificationPortPtr = std::shared_ptr<NotificationPort>;

class NotificationPort : public std::enable_shared_from_this<NotificationPort> {
public:
    static NotificationPortPtr create();
    ~NotificationPort();

    // The run-loop source; messages posted while no queue is set wait here until a run loop that
    // holds the source handles it. Created on first use.
    runloop::SourcePtr runLoopSource();
    // Delivers on the queue from now on (null goes back to the run-loop source). Messages that
    // were waiting for a run loop move to the queue.
    void setDispatchQueue(dispatch::QueuePtr queue);
    dispatch::QueuePtr dispatchQueue() const;

    // Delivery of one message; nothing is delivered after destroy().
    void post(std::function<void()> message);
    // Messages waiting for a run loop.
    size_t pendingCount() const;
    void destroy();
    bool isDestroyed() const;

private:
    NotificationPort() = default;
    void performPending();

    mutable std::mutex mutex_;
    dispatch::QueuePtr queue_;
    runloop::SourcePtr source_;
    std::vector<std::weak_ptr<runloop::RunLoop>> loops_;
    std::deque<std::function<void()>> pending_;
    bool destroyed_ = false;
};

}  // namespace kestros::device
