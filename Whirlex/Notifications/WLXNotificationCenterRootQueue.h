#pragma once

// The work queues of the notification list model and of two of the notification stores. They
// all run on one private pool of at most three worker threads under round-robin scheduling at
// priority 40; each queue made here stays serial (or concurrent, when asked).

#include "kestros/dispatch/Queue.h"

namespace whirlex {

class WLXNotificationCenterRootQueue {
public:
    static constexpr const char* kRootQueueLabel = "com.quillon.Whirlex.WLXNotificationCenterRootQueue";
    static constexpr size_t kPoolSize = 3;
    static constexpr int kSchedulingPriority = 40;

    // A new queue with that label whose target is the shared root queue.
    static kestros::dispatch::QueuePtr createQueueWithLabel(
        const char* label, kestros::dispatch::QueueKind attributes = kestros::dispatch::QueueKind::Serial);
    // The shared root queue, made on first use.
    static const kestros::dispatch::QueuePtr& rootQueue();

    WLXNotificationCenterRootQueue() = delete;
};

}  // namespace whirlex
