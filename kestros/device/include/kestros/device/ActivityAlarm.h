#pragma once

// The motion-activity service's activity alarms. An alarm is armed for one activity and a
// duration; it fires once, on the queue it was given, when the device has been in that activity
// for at least the duration, unless it was invalidated first. How activities are classified is
// the platform's: here the device's activity is scripted (reportActivity), by tests or by a tool.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::device {

// Activity codes of the service.
enum : int32_t {
    kActivityStatic = 0,
    kActivityWalking = 2,
    kActivityRunning = 3,
    kActivityDriving = 4,
    kActivityPedestrian = 11,
};

class ActivityAlarm;
using ActivityAlarmPtr = std::shared_ptr<ActivityAlarm>;
using ActivityAlarmHandler = std::function<void(const ActivityAlarmPtr& alarm)>;

class ActivityAlarm : public std::enable_shared_from_this<ActivityAlarm> {
public:
    // Whether this device offers activity alarms.
    static bool isAvailable();
    // Armed at once; nullptr where the service is not offered or without a queue.
    static ActivityAlarmPtr create(int32_t trigger, double durationSeconds, dispatch::QueuePtr queue,
                                   ActivityAlarmHandler handler);
    ~ActivityAlarm();

    int32_t trigger() const { return trigger_; }
    double duration() const { return duration_; }
    // After this the handler never runs, even when the firing was already under way.
    void invalidate();
    bool isValid() const;

    ActivityAlarm(int32_t trigger, double duration, dispatch::QueuePtr queue, ActivityAlarmHandler handler);

private:
    friend size_t reportActivity(int32_t, double);
    const int32_t trigger_;
    const double duration_;
    dispatch::QueuePtr queue_;
    ActivityAlarmHandler handler_;
};

// Scripting the device's motion.
// The device has been in `activity` for `seconds`: every armed alarm of that activity whose
// duration has passed fires (its handler queued on its queue) and is spent. Answers how many fired.
size_t reportActivity(int32_t activity, double seconds);
// Alarms armed and not yet fired or invalidated.
std::vector<ActivityAlarmPtr> armedActivityAlarms();
// Whether the device offers the service (default: yes).
void setActivityAlarmsAvailable(bool available);

}  // namespace kestros::device
