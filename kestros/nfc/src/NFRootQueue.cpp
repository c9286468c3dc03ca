#include "kestros/nfc/NFRootQueue.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Thread.h"

namespace kestros::nfc {

namespace {
std::mutex gRootMutex;
dispatch::QueuePtr gRootQueue;
}  // namespace

bool NFSetThreadPriority(int priority) {
    // Modelled only: the thread stays time-shared (see the header).
    return dispatch::Thread::setCurrentPriority(priority);
}

dispatch::QueuePtr NFCreateRootQueue(const std::string& name, int priority) {
    if (name.empty() || priority < 0 || priority > 127) return nullptr;
    // One worker, so that the queues that target it run one block at a time in order.
    auto pool = dispatch::Queue::createThreadPool(name + ".pool", 1, [priority] { NFSetThreadPriority(priority); });
    return dispatch::Queue::createSerial(name, pool);
}

void NFSetRootQueue(dispatch::QueuePtr queue) {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { NFSetRootQueue(nullptr); }); });
    std::lock_guard lock(gRootMutex);
    gRootQueue = std::move(queue);
}

dispatch::QueuePtr NFGetRootQueue() {
    std::lock_guard lock(gRootMutex);
    return gRootQueue;
}

}  // namespace kestros::nfc
