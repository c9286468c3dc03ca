#pragma once

// The network daemon's single source of the device's power situation: it follows the thermal
// pressure level, the discretionary battery saver mode, external power and system sleep, tells
// registered handlers when one that matters changes, and fills the power information of every
// path the connection library evaluates in the daemon, deciding whether a conditional
// (deferrable) connection may run now by the power policy table. It also arms the wake-up timers
// of conditional connections and the background activities that wake the device for them.
//
// Everything runs on the main queue except addPowerInformationToPath, which the connection
// library calls from its evaluation: it reads plain flags and the immutable table.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/device/Power.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/qpc/Activity.h"
#include "kestros/qpc/Api.h"
#include "meshold/Power/NETPowerManagerDelegate.h"
#include "meshold/Power/NETPowerPolicy.h"

// Results of a conditional connection written into its path.
enum NETConditionalConnectionResult : int32_t {
    kNETConditionalConnectionAllowed = 0,
    kNETConditionalConnectionThermalBad = 15,
    kNETConditionalConnectionBatterySaver = 16,
    kNETConditionalConnectionPolicyNotSatisfied = 17,
    kNETConditionalConnectionStartNotReached = 18,
    kNETConditionalConnectionDeadlinePassed = 19,
};

inline constexpr const char* kNETConditionalConnectionActivityName =
    "com.quillon.meshold.conditional_connections_qpc_activity";
inline constexpr size_t kNETPowerPolicyMaxTimeslots = 100;
// The program section that carries the built-in table.
extern const char* const kNETPowerPolicySectionName;
inline constexpr uint64_t kNETDefaultMinTimeslotInterval = 600'000'000'000ull;

class NETPowerManager : public std::enable_shared_from_this<NETPowerManager> {
public:
    using TimerPtr = std::shared_ptr<kestros::dispatch::TimerSource>;

    static std::shared_ptr<NETPowerManager> sharedPowerManager();
    ~NETPowerManager();

    // Change handlers, held strongly, in registration order; duplicates allowed.
    void registerChangeHandler(const std::shared_ptr<NETPowerManagerDelegate>& handler);
    void unregisterChangeHandler(const std::shared_ptr<NETPowerManagerDelegate>& handler);
    // Only for parameters that ask for power or describe a conditional connection.
    void registerChangeHandlerIfNeededByParameters(const std::shared_ptr<NETPowerManagerDelegate>& handler,
                                                   const kestros::net::nw_parameters_t& parameters);
    void notifyAllClients();
    void notifyClientsThermalConditionChanged();
    void notifyClientsBatterySaverModeChanged();
    void notifyClientsPluggedInChanged();

    bool powerPluggedIn() const { return powerPluggedIn_.load(std::memory_order_relaxed); }
    bool thermalConditionIsGood() const { return thermalConditionIsGood_.load(std::memory_order_relaxed); }
    bool deviceInBatterySaverDiscretionaryMode() const {
        return deviceInBatterySaverDiscretionaryMode_.load(std::memory_order_relaxed);
    }
    bool powerStateInDarkWake() const { return powerStateInDarkWake_.load(std::memory_order_relaxed); }
    bool powerWillSleep() const { return powerWillSleep_.load(std::memory_order_relaxed); }
    int32_t thermalLevel() const { return thermalLevel_.load(std::memory_order_relaxed); }
    int32_t powerSourceNotifyToken() const { return powerSourceNotifyToken_; }
    int32_t thermalLevelToken() const { return thermalLevelToken_; }
    int32_t batterySaverModeToken() const { return batterySaverModeToken_; }
    std::shared_ptr<const NETPowerPolicyTable> powerPolicyTable() const;
    uint64_t minTimeslotInterval() const { return minTimeslotInterval_.load(); }
    int64_t ccQPCActivityDelay() const { return ccQPCActivityDelay_.load(); }
    int64_t ccQPCActivityGracePeriod() const { return ccQPCActivityGracePeriod_.load(); }
    std::optional<int64_t> ccQPCActivityLastRunDate() const;
    std::vector<std::string> outstandingPowerNapQPCActivityIDs() const;
    std::shared_ptr<kestros::dispatch::TimerAggregate> wakeTimerAggregate() const { return wakeTimerAggregate_; }
    const kestros::qpc::qpc_object_t& ccQPCActivityCriteria() const { return ccQPCActivityCriteria_; }
    const kestros::device::PowerConnectionPtr& sleepWakeConnection() const { return sleepWakeConnection_; }

    // The connection library's power hook.
    void addPowerInformationToPath(const kestros::net::nw_path_t& path);

    // Re-read one input (the notification handlers call these).
    void updateThermalLevel();
    void updateBatterySaverMode();
    void updatePluggedIn();
    void updateDarkWake(bool darkWake, bool willSleep);
    void updateWillSleep(bool willSleep, int32_t notificationID);
    // One system power message as the registration delivers it.
    void powerSleepWakeCallback(uint32_t messageType, int64_t argument);

    // The power policy table and the division of a window into timeslots.
    void setupPowerPolicyTable();
    static std::shared_ptr<NETPowerPolicyTable> powerPolicyTableFromQPC(const kestros::qpc::qpc_object_t& array);
    // The built-in table from the bytes of its program section (empty when the section is
    // missing); a section that gives no table yields one slot of a plain policy.
    static std::shared_ptr<NETPowerPolicyTable> powerPolicyTableFromSection(std::span<const uint8_t> section);
    std::shared_ptr<NETPowerPolicy> powerPolicyForTimeslot(uint32_t timeslot, uint64_t workload) const;
    bool isPowerPolicySatisfied(const std::shared_ptr<NETPowerPolicy>& policy, bool whenExpensive, int32_t lqm,
                                const char** unsatisfiedReason) const;
    bool isPowerWorkloadPolicySatisfied(const std::shared_ptr<const NETPowerWorkloadPolicy>& policy, bool whenExpensive,
                                        int32_t lqm, const char** unsatisfiedReason) const;
    // `afterNow`: only a slot (or end) strictly later than now will do, as for a timer that has
    // just fired at it and moves on.
    void _getTimeParametersForStart(uint64_t start, uint64_t duration, uint32_t* timeslot, uint64_t* timerStart,
                                    uint64_t* timerInterval, uint64_t* leeway, bool* shouldCancelTimer,
                                    bool afterNow = false) const;
    uint32_t getTimeslotForStart(uint64_t start, uint64_t duration) const;

    // Conditional-connection timers and background activities.
    TimerPtr updatePowerPolicyTimer(TimerPtr timer, uint64_t start, uint64_t duration, std::function<void()> handler);
    TimerPtr cancelPowerPolicyTimer(const TimerPtr& timer);
    void reevaluateWakeTimerAggregate();
    void setWakeTimerDelayAndGracePeriod();
    bool schedulePowerNapActivity(const char* activityID, uint64_t atTime, uint64_t duration);
    void cancelPowerNapActivity(const char* activityID);
    void triggerPowerNapActivities();

    // The manager's part of the daemon's information text.
    std::string privateDescription() const;

    // Neighbours reached at run time: whether the cellular radio is active (the interface
    // manager's answer) and what to put to sleep with the system (the relay's connections).
    // Until set the radio counts as not active and sleep tells nobody.
    void setRadioActiveProvider(std::function<bool()> provider);
    void setSleepHandler(std::function<void()> handler);

    static std::string thermalLevelName(int64_t level);
    static std::string powerEventName(uint32_t messageType);

    // Tests: the pending schedule events of the coalescer; making the next activity criteria fail.
    static int32_t pendingScheduleEventsForTests();
    static void failNextActivityCriteriaForTests();

    struct Private;
    explicit NETPowerManager(Private);

private:
    void init();
    void setupPluggedIn();
    void setupThermalLevel();
    void setupTimers();
    void setupDarkWakeAndSleepNotificationCapabilities();
    void setupBatterSaverMode();
    void recomputeWakeActivity();
    void conditionalConnectionActivityRan(const kestros::qpc::qpc_activity_t& activity);
    void powerNapActivityRan(const std::string& activityID, const kestros::qpc::qpc_activity_t& activity);
    static std::shared_ptr<NETPowerPolicyTable> createDefaultPowerPolicyTable();

    std::atomic<bool> powerPluggedIn_{false};
    std::atomic<bool> thermalConditionIsGood_{true};
    std::atomic<bool> deviceInBatterySaverDiscretionaryMode_{false};
    std::atomic<bool> powerStateInDarkWake_{false};
    std::atomic<bool> powerWillSleep_{false};
    std::vector<std::shared_ptr<NETPowerManagerDelegate>> changeHandlers_;
    int32_t powerSourceNotifyToken_ = -1;
    int32_t thermalLevelToken_ = -1;
    int32_t batterySaverModeToken_ = -1;
    std::atomic<int32_t> thermalLevel_{0};
    mutable std::mutex m_;  // the table pointer, the last-run date, the power-nap list, the neighbours
    std::shared_ptr<const NETPowerPolicyTable> powerPolicyTable_;
    std::shared_ptr<kestros::dispatch::TimerAggregate> wakeTimerAggregate_;
    kestros::qpc::qpc_object_t ccQPCActivityCriteria_;
    std::optional<int64_t> ccQPCActivityLastRunDate_;  // wall nanoseconds
    std::vector<std::string> outstandingPowerNapQPCActivityIDs_;
    kestros::device::PowerConnectionPtr sleepWakeConnection_;
    std::atomic<uint64_t> minTimeslotInterval_{kNETDefaultMinTimeslotInterval};
    std::atomic<int64_t> ccQPCActivityDelay_{0};
    std::atomic<int64_t> ccQPCActivityGracePeriod_{0};
    std::function<bool()> radioActiveProvider_;
    std::function<void()> sleepHandler_;
};
