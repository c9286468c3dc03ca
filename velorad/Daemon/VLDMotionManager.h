#pragma once

// The user's motion activity (walking, driving, ...) for the context of a request, updated on the
// queue it is started on.
//
// What is here so far: starting and stopping the updates. The activity itself comes with the
// motion service of the platform layer.

#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

class VLDMotionManager {
public:
    void startUpdatingMotionActivityOnQueue(kestros::dispatch::QueuePtr queue);
    void stopUpdatingMotionActivity();
    bool isUpdating() const { return queue_ != nullptr; }

    // The activity as an ACE motion-activity value, and its confidence (0 to 2); none without one.
    std::optional<std::string> motionActivity() const { return std::nullopt; }
    std::optional<int64_t> motionConfidence() const { return std::nullopt; }

private:
    kestros::dispatch::QueuePtr queue_;
};
