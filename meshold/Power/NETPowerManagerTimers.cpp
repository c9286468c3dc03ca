// Conditional-connection timers, the wake-up activity that follows their earliest deadline, and
// the power-nap activities of clients whose transfers may run in short background wake-ups.
// Everything here runs on the main queue.
#include <algorithm>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "meshold/Power/NETPowerLog.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Power/NETPowerTime.h"

using namespace kestros;
using namespace kestros::qpc;
using kestros::dispatch::Queue;
using kestros::dispatch::TimerSource;

namespace {

// Pending schedule events of the coalescer; touched only on the main queue.
int32_t sPendingScheduleEvents = 0;
bool sFailNextCriteria = false;

qpc_object_t makeCriteria() {
    if (std::exchange(sFailNextCriteria, false)) return nullptr;
    return qpc_dictionary_create();
}

constexpr auto kWakeRecomputeDelay = std::chrono::nanoseconds(200'000'000);
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

int64_t secondsFromNow(uint64_t wallTime) {
    return trelvo_dispatch_time_nanoseconds_from_now(wallTime) / kNanosecondsPerSecond;
}

}  // namespace

int32_t NETPowerManager::pendingScheduleEventsForTests() { return sPendingScheduleEvents; }
void NETPowerManager::failNextActivityCriteriaForTests() { sFailNextCriteria = true; }

void NETPowerManager::setupTimers() {
    // A test's queued recomputation dies with the test: the next one starts counting from 0.
    static const bool resets = [] {
        registerSingletonReset([] {
            sPendingScheduleEvents = 0;
            sFailNextCriteria = false;
        });
        return true;
    }();
    (void)resets;
    wakeTimerAggregate_ = dispatch::TimerAggregate::create();
    if (!wakeTimerAggregate_) NET_POWER_LOG_BT("%s dispatch_timer_aggregate_create failed", "NETPowerManager::setupTimers");
    ccQPCActivityCriteria_ = qpc_dictionary_create();
    if (!ccQPCActivityCriteria_) NET_POWER_LOG_BT("%s qpc_dictionary_create failed", "NETPowerManager::setupTimers");
}

NETPowerManager::TimerPtr NETPowerManager::updatePowerPolicyTimer(TimerPtr timer, uint64_t start, uint64_t duration,
                                                                  std::function<void()> handler) {
    static const char* const kName = "NETPowerManager::updatePowerPolicyTimer:start:duration:handler:";
    uint32_t timeslot = 0;
    uint64_t timerStart = 0, interval = 0, leeway = 0;
    bool shouldCancel = false;
    // An existing timer is re-armed from its own fire (or later): the slot it fired at is behind it.
    _getTimeParametersForStart(start, duration, &timeslot, &timerStart, &interval, &leeway, &shouldCancel,
                               timer != nullptr);
    if (shouldCancel) {
        cancelPowerPolicyTimer(timer);
        return nullptr;
    }
    const bool created = !timer;
    if (created) {
        if (trelvo_log_debug_enabled()) {
            auto table = powerPolicyTable();
            NET_POWER_LOG(kNETLogDebug,
                          "%s Creating new timer starting in %llds with interval %llds, leeway %llds, min interval "
                          "%llds starting at timeslot %lu / %lu",
                          kName, (long long)secondsFromNow(timerStart), (long long)(interval / kNanosecondsPerSecond),
                          (long long)(leeway / kNanosecondsPerSecond),
                          (long long)(minTimeslotInterval() / kNanosecondsPerSecond), (unsigned long)(timeslot + 1),
                          (unsigned long)(table ? table->size() : 0));
        }
        if (wakeTimerAggregate_) timer = TimerSource::create(Queue::main(), wakeTimerAggregate_);
        if (!timer) {
            NET_POWER_LOG_BT("%s dispatch_source_create failed", kName);
            return nullptr;
        }
    }
    // First fire at the timer start, then every interval (all ones: once), with the leeway.
    const auto firstFire = timerStart == kNETDispatchTimeForever
                               ? TimerSource::kNever
                               : dispatch::Duration(std::max<int64_t>(0, trelvo_dispatch_time_nanoseconds_from_now(timerStart)));
    const auto every = interval == kNETDispatchTimeForever ? dispatch::Duration::zero()
                                                           : dispatch::Duration(int64_t(interval));
    timer->setTimer(firstFire, every, dispatch::Duration(int64_t(leeway)));
    auto self = shared_from_this();
    if (created || handler) {
        timer->setHandler([self, handler = std::move(handler)] {
            if (handler) Queue::main()->async(handler);
            NET_POWER_LOG(kNETLogDebug, "%s conditional connection timer fired", "updatePowerPolicyTimer");
            self->reevaluateWakeTimerAggregate();
        });
    }
    if (created) {
        timer->setCancelHandler([self] {
            NET_POWER_LOG(kNETLogDebug, "%s conditional connection timer cancelled", "updatePowerPolicyTimer");
            self->reevaluateWakeTimerAggregate();
        });
        timer->setRegistrationHandler([self] {
            NET_POWER_LOG(kNETLogDebug, "%s conditional connection timer started", "updatePowerPolicyTimer");
            self->reevaluateWakeTimerAggregate();
        });
        timer->resume();
    }
    return timer;
}

NETPowerManager::TimerPtr NETPowerManager::cancelPowerPolicyTimer(const TimerPtr& timer) {
    if (timer) {
        timer->setTimer(TimerSource::kNever, dispatch::Duration::zero(), dispatch::Duration::zero());
        timer->cancel();
    }
    return nullptr;
}

void NETPowerManager::reevaluateWakeTimerAggregate() {
    static const char* const kName = "NETPowerManager::reevaluateWakeTimerAggregate";
    if (sPendingScheduleEvents++ == 0) {
        auto self = shared_from_this();
        Queue::main()->after(kWakeRecomputeDelay, [self] { self->recomputeWakeActivity(); });
    }
    if (trelvo_log_debug_enabled())
        NET_POWER_LOG(kNETLogDebug, "%s %s: pending schedule events: %d", kName, kName, sPendingScheduleEvents);
}

void NETPowerManager::setWakeTimerDelayAndGracePeriod() {
    int64_t delay = 0, grace = 0;
    if (wakeTimerAggregate_) {
        dispatch::Duration leeway{};
        const auto next = wakeTimerAggregate_->getDelay(&leeway);
        if (next != dispatch::kForever && leeway != dispatch::kForever) {
            // Whole seconds, rounded up: a wake-up a little late would miss the slot.
            delay = (next.count() + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond;
            grace = (leeway.count() + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond;
        }
    }
    ccQPCActivityDelay_ = delay;
    ccQPCActivityGracePeriod_ = grace;
}

void NETPowerManager::recomputeWakeActivity() {
    sPendingScheduleEvents = 0;
    setWakeTimerDelayAndGracePeriod();
    qpc_activity_unregister(kNETConditionalConnectionActivityName);
    const int64_t delay = ccQPCActivityDelay();
    const int64_t grace = ccQPCActivityGracePeriod();
    const bool registered = delay != 0 || grace != 0;
    if (registered) {
        qpc_dictionary_set_int64(ccQPCActivityCriteria_, QPC_ACTIVITY_DELAY, delay);
        qpc_dictionary_set_int64(ccQPCActivityCriteria_, QPC_ACTIVITY_GRACE_PERIOD, grace);
        auto self = shared_from_this();
        qpc_activity_register(kNETConditionalConnectionActivityName, ccQPCActivityCriteria_,
                              [self](qpc_activity_t activity) { self->conditionalConnectionActivityRan(activity); });
    }
    if (trelvo_log_debug_enabled())
        NET_POWER_LOG(kNETLogDebug, "%s Conditional connection QPC activity (%sregistered) delay: %llus, grace period: %llus",
                      "NETPowerManager::reevaluateWakeTimerAggregate", registered ? "" : "not ",
                      (unsigned long long)delay, (unsigned long long)grace);
}

void NETPowerManager::conditionalConnectionActivityRan(const qpc_activity_t& activity) {
    static const char* const kName = "NETPowerManager::conditionalConnectionActivity";
    const long state = qpc_activity_get_state(activity);
    if (state != QPC_ACTIVITY_STATE_RUN) {
        NET_POWER_LOG(kNETLogError, "%s Ignoring unknown qpc activity state %ld", kName, state);
        return;
    }
    const int64_t now = time::wallNanoseconds();
    std::optional<int64_t> last;
    {
        std::lock_guard l(m_);
        last = ccQPCActivityLastRunDate_;
        ccQPCActivityLastRunDate_ = now;
    }
    // The wake-up itself is the point: the aggregate's timers fire once the device is awake.
    if (!last)
        NET_POWER_LOG(kNETLogDebug, "%s Running first conditional connection QPC activity", kName);
    else
        NET_POWER_LOG(kNETLogDebug, "%s Running conditional connection QPC activity, last one was %fs ago", kName,
                      double(now - *last) / 1e9);
}

bool NETPowerManager::schedulePowerNapActivity(const char* activityID, uint64_t atTime, uint64_t duration) {
    static const char* const kName = "NETPowerManager::schedulePowerNapActivity:atTime:duration:";
    if (!activityID) {
        NET_POWER_LOG_BT("%s called with null activityID", kName);
        return false;
    }
    const std::string id = activityID;
    {
        std::lock_guard l(m_);
        if (std::find(outstandingPowerNapQPCActivityIDs_.begin(), outstandingPowerNapQPCActivityIDs_.end(), id) !=
            outstandingPowerNapQPCActivityIDs_.end()) {
            NET_POWER_LOG(kNETLogError, "%s Power Nap QPC Activity %s is already scheduled", kName, activityID);
            return false;
        }
        outstandingPowerNapQPCActivityIDs_.push_back(id);
    }
    auto criteria = makeCriteria();
    if (!criteria) {
        NET_POWER_LOG_BT("%s qpc_dictionary_create failed", kName);
        // Unlisted again: a listed id that never registered would refuse every later schedule.
        std::lock_guard l(m_);
        std::erase(outstandingPowerNapQPCActivityIDs_, id);
        return false;
    }
    const int64_t d = trelvo_dispatch_time_nanoseconds_from_now(atTime);
    const int64_t delay = d >= kNanosecondsPerSecond ? d / kNanosecondsPerSecond : 0;
    const int64_t s = int64_t(duration) / kNanosecondsPerSecond;
    const int64_t grace = s - 600 > 300 ? s - 600 : 300;
    qpc_dictionary_set_int64(criteria, QPC_ACTIVITY_DELAY, delay);
    qpc_dictionary_set_int64(criteria, QPC_ACTIVITY_GRACE_PERIOD, grace);
    qpc_dictionary_set_bool(criteria, QPC_ACTIVITY_POWER_NAP, true);
    auto self = shared_from_this();
    qpc_activity_register(activityID, criteria,
                          [self, id](qpc_activity_t activity) { self->powerNapActivityRan(id, activity); });
    if (trelvo_log_debug_enabled())
        NET_POWER_LOG(kNETLogDebug,
                      "%s Scheduled activity: %s, delay: %llds, grace period: %llds, PowerNap activity total: %zu",
                      kName, activityID, (long long)delay, (long long)grace, outstandingPowerNapQPCActivityIDs().size());
    return true;
}

void NETPowerManager::powerNapActivityRan(const std::string& activityID, const qpc_activity_t& activity) {
    static const char* const kName = "NETPowerManager::powerNapActivity";
    const long state = qpc_activity_get_state(activity);
    if (state != QPC_ACTIVITY_STATE_RUN) {
        NET_POWER_LOG(kNETLogError, "%s Ignoring unknown QPC activity state %ld", kName, state);
        return;
    }
    qpc_activity_defer_until_network_change(activity);
    if (trelvo_log_debug_enabled())
        NET_POWER_LOG(kNETLogDebug, "%s Deferring activity %s until network change, device is%s in dark wake", kName,
                      activityID.c_str(), powerStateInDarkWake() ? "" : " not");
}

void NETPowerManager::cancelPowerNapActivity(const char* activityID) {
    static const char* const kName = "NETPowerManager::cancelPowerNapActivity:";
    if (!activityID) {
        NET_POWER_LOG_BT("%s called with null activityID", kName);
        return;
    }
    bool wasScheduled;
    size_t remaining;
    {
        std::lock_guard l(m_);
        auto& ids = outstandingPowerNapQPCActivityIDs_;
        wasScheduled = std::find(ids.begin(), ids.end(), activityID) != ids.end();
        std::erase(ids, std::string(activityID));
        remaining = ids.size();
    }
    qpc_activity_unregister(activityID);
    if (trelvo_log_debug_enabled())
        NET_POWER_LOG(kNETLogDebug, "%s Canceled activity: %s, was scheduled: %s, total outstanding PowerNap activity: %zu",
                      kName, activityID, wasScheduled ? "true" : "false", remaining);
}

void NETPowerManager::triggerPowerNapActivities() {
    if (outstandingPowerNapQPCActivityIDs().empty()) return;
    NET_POWER_LOG(kNETLogDebug, "%s Triggering Power Nap QPC Activities with qpc_activity_set_network_threshold(0)",
                  "NETPowerManager::triggerPowerNapActivities");
    qpc_activity_set_network_threshold(int64_t{0});
}
