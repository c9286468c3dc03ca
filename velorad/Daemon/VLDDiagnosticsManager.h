#pragma once

// The latency-diagnostic configuration the server sets, kept on the queue it is given (the
// command centre's).
//
// What is here so far: the queue. Taking a configuration comes with the server command for it.

#include <memory>

#include "kestros/dispatch/Queue.h"

class VLDDiagnosticsManager {
public:
    static std::shared_ptr<VLDDiagnosticsManager> initWithQueue(kestros::dispatch::QueuePtr queue) {
        return std::make_shared<VLDDiagnosticsManager>(std::move(queue));
    }
    explicit VLDDiagnosticsManager(kestros::dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    kestros::dispatch::QueuePtr queue_;
};
