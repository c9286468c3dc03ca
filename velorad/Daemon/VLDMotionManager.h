#pragma once

// The wearer's latest motion activity (walking, driving, ...) for the start of speech: the
// command centre starts the manager on its own queue when a client connects and copies the
// activity and its confidence into each start-speech command.

#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/motion/MotionActivity.h"

class VLDMotionManager : public std::enable_shared_from_this<VLDMotionManager> {
public:
    // Nothing for no queue. Each record the platform delivers is stored on the given queue.
    void startUpdatingMotionActivityOnQueue(kestros::dispatch::QueuePtr queue);
    // The stored record stays.
    void stopUpdatingMotionActivity();
    bool isUpdating() const { return _motionActivityManager && _motionActivityManager->hasActivityHandler(); }

    // The record's activity as the ACE motion-activity value, and its confidence (0.25, 0.5 or
    // 0.75); none without a record or for a type or level without one. Read on the queue given
    // at start.
    std::optional<std::string> motionActivity() const;
    std::optional<double> motionConfidence() const;

    static std::optional<std::string> motionActivityForType(int64_t type);
    static std::optional<double> motionConfidenceForLevel(int64_t confidence);

private:
    void _setMotionActivity(const kestros::motion::MotionActivity& activity) { _motionActivity = activity; }

    std::shared_ptr<kestros::motion::MotionActivityManager> _motionActivityManager;
    std::optional<kestros::motion::MotionActivity> _motionActivity;
};
