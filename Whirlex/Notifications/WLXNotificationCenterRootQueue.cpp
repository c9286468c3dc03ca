#include "Whirlex/Notifications/WLXNotificationCenterRootQueue.h"

#include <mutex>

namespace whirlex {

const kestros::dispatch::QueuePtr& WLXNotificationCenterRootQueue::rootQueue() {
    static std::once_flag once;
    static kestros::dispatch::QueuePtr root;
    std::call_once(once, [] {
        root = kestros::dispatch::Queue::createThreadPool(kRootQueueLabel, kPoolSize, kSchedulingPriority);
    });
    return root;
}

kestros::dispatch::QueuePtr WLXNotificationCenterRootQueue::createQueueWithLabel(
    const char* label, kestros::dispatch::QueueKind attributes) {
    if (attributes == kestros::dispatch::QueueKind::Concurrent)
        return kestros::dispatch::Queue::createConcurrent(label ? label : "", rootQueue());
    return kestros::dispatch::Queue::createSerial(label ? label : "", rootQueue());
}

}  // namespace whirlex
