// The power manager's rule book: building the policy table, dividing a window into timeslots,
// looking up and testing a policy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "kestros/bundle/SectionData.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Power/NETPowerLog.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Power/NETPowerTime.h"

using namespace kestros::qpc;

std::shared_ptr<NETPowerPolicyTable> NETPowerManager::powerPolicyTableFromQPC(const qpc_object_t& array) {
    static const char* const kName = "powerPolicyTableFromQPC";
    if (!array) {
        NET_POWER_LOG_BT("%s called with null policyQPCArray", kName);
        return nullptr;
    }
    if (qpc_get_type(array) != QPC_TYPE_ARRAY) {
        NET_POWER_LOG(kNETLogError, "%s %s called with policyQPCArray of wrong QPC type", kName, kName);
        return nullptr;
    }
    size_t count = qpc_array_get_count(array);
    if (count > kNETPowerPolicyMaxTimeslots) {
        NET_POWER_LOG(kNETLogError, "%s Power policy may not have more than %d timeslots", kName,
                      int(kNETPowerPolicyMaxTimeslots));
        return nullptr;
    }
    // A table of no timeslots would leave the division of a window nothing to divide by.
    if (count == 0) {
        NET_POWER_LOG(kNETLogError, "%s Power policy must have at least one timeslot", kName);
        return nullptr;
    }
    auto table = std::make_shared<NETPowerPolicyTable>();
    table->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto slot = qpc_array_get_value(array, i);
        if (qpc_get_type(slot) != QPC_TYPE_ARRAY) {
            NET_POWER_LOG(kNETLogError, "%s Could not retrieve power policy for timeslot %zu", kName, i);
            return nullptr;
        }
        auto& policies = table->emplace_back();
        size_t n = qpc_array_get_count(slot);
        policies.reserve(n);
        for (size_t j = 0; j < n; ++j) {
            auto element = qpc_array_get_value(slot, j);
            if (qpc_get_type(element) != QPC_TYPE_DICTIONARY) element = nullptr;
            auto policy = NETPowerPolicy::createWithQPCDict(element);
            if (!policy) {
                NET_POWER_LOG(kNETLogError, "%s NETPowerPolicy initWithQPCDict failed", kName);
                return nullptr;
            }
            policies.push_back(std::move(policy));
        }
    }
    return table;
}

std::shared_ptr<NETPowerPolicyTable> NETPowerManager::createDefaultPowerPolicyTable() {
    unsigned long size = 0;
    const uint8_t* bytes =
        kestros::bundle::getsectiondata(&kNETPowerPolicySectionName, "__TEXT", kNETPowerPolicySectionName, &size);
    return powerPolicyTableFromSection(bytes ? std::span<const uint8_t>(bytes, size) : std::span<const uint8_t>());
}

std::shared_ptr<NETPowerPolicyTable> NETPowerManager::powerPolicyTableFromSection(std::span<const uint8_t> section) {
    static const char* const kName = "createDefaultPowerPolicyTable";
    std::shared_ptr<NETPowerPolicyTable> table;
    // The section holds the text with its terminating zero.
    size_t size = section.size();
    while (size > 0 && section[size - 1] == 0) --size;
    if (size == 0) {
        NET_POWER_LOG_BT("%s getsectiondata failed", kName);
    } else {
        auto decoded = kestros::plist::decode(section.first(size));
        qpc_object_t object = decoded ? fromPlist(*decoded) : nullptr;
        if (!object)
            NET_POWER_LOG_BT("%s qpc_create_from_plist failed", kName);
        else
            table = powerPolicyTableFromQPC(object);
    }
    if (!table) {
        // The one-slot table of a plain policy: nothing deferrable runs without external power.
        NET_POWER_LOG(kNETLogError, "%s failed to create default power policy from embedded plist", kName);
        table = std::make_shared<NETPowerPolicyTable>(NETPowerPolicyTable{{std::make_shared<NETPowerPolicy>()}});
    }
    return table;
}

void NETPowerManager::setupPowerPolicyTable() {
    static const char* const kName = "NETPowerManager::setupPowerPolicyTable";
    {
        std::lock_guard l(m_);
        powerPolicyTable_.reset();
    }
    std::shared_ptr<NETPowerPolicyTable> table;
    if (auto setting = meshold_settings_copy_value_of_type("power_policy", QPC_TYPE_ARRAY)) {
        table = powerPolicyTableFromQPC(setting);
        if (table)
            NET_POWER_LOG(kNETLogInfo, "%s created power policy table from settings with %lu timeslots", kName,
                          (unsigned long)table->size());
    }
    if (!table) {
        table = createDefaultPowerPolicyTable();
        NET_POWER_LOG(kNETLogInfo, "%s created power policy table from defaults with %lu timeslots", kName,
                      (unsigned long)table->size());
    }
    {
        std::lock_guard l(m_);
        powerPolicyTable_ = std::move(table);
    }
    minTimeslotInterval_.store(uint64_t(meshold_settings_get_int64_with_default(
        "min_timeslot_interval", int64_t(kNETDefaultMinTimeslotInterval))));
}

std::shared_ptr<const NETPowerPolicyTable> NETPowerManager::powerPolicyTable() const {
    std::lock_guard l(m_);
    return powerPolicyTable_;
}

void NETPowerManager::_getTimeParametersForStart(uint64_t start, uint64_t duration, uint32_t* timeslotOut,
                                                 uint64_t* timerStartOut, uint64_t* timerIntervalOut,
                                                 uint64_t* leewayOut, bool* shouldCancelOut, bool afterNow) const {
    auto table = powerPolicyTable();
    const uint64_t n = table && !table->empty() ? table->size() : 1;
    const uint64_t min = minTimeslotInterval();
    uint64_t first;
    uint64_t interval = duration / n;
    if (duration == 0) {
        // No window at all: it is its own last timeslot.
        first = n - 1;
        interval = 0;
    } else if (interval >= min) {
        first = 0;
    } else {
        double x = double(duration) / double(min);
        // The window takes the last K slots; K stays within 1..N even at the rounding's edges.
        auto slots = [n](double v) { return std::clamp<int64_t>(int64_t(v), 1, int64_t(n)); };
        int64_t k = slots(std::ceil(x));
        interval = duration / uint64_t(k);
        if (duration > min && interval + interval / 2 < min) {
            k = slots(std::round(x));
            interval = duration / uint64_t(k);
        }
        first = n - uint64_t(k);
    }
    const uint64_t leeway = interval / 2;
    const uint64_t now = netPowerWallTimeNow();
    // Whether `t` is still ahead: at or after now, or strictly after it for a timer moving on
    // from a fire at now (else it would be given the slot it fired at and fire there for ever).
    auto ahead = [&](uint64_t t) { return trelvo_dispatch_times_are_in_order(now, t) && !(afterNow && t == now); };
    uint64_t slot = first;
    uint64_t t = start;
    if (slot < n && start != kNETDispatchTimeForever && !ahead(start)) {
        do {
            t = netPowerWallTimeAfter(t, interval);
            ++slot;
        } while (slot < n && t != kNETDispatchTimeForever && !ahead(t));
    }
    uint32_t timeslot;
    uint64_t timerStart, timerInterval, timerLeeway;
    bool cancel;
    if (slot < n) {
        timeslot = uint32_t(slot);
        timerStart = t;
        timerInterval = interval;
        timerLeeway = leeway;
        cancel = false;
    } else {
        const uint64_t end = netPowerWallTimeAfter(start, duration);
        timeslot = uint32_t(n - 1);
        timerStart = end;
        if (ahead(end)) {
            // The last slot has begun and the end is ahead: fire once, at the end.
            timerInterval = kNETDispatchTimeForever;
            timerLeeway = 0;
            cancel = false;
        } else {
            timerInterval = interval;
            timerLeeway = leeway;
            cancel = true;
        }
    }
    if (timeslotOut) *timeslotOut = timeslot;
    if (timerStartOut) *timerStartOut = timerStart;
    if (timerIntervalOut) *timerIntervalOut = timerInterval;
    if (leewayOut) *leewayOut = timerLeeway;
    if (shouldCancelOut) *shouldCancelOut = cancel;
}

uint32_t NETPowerManager::getTimeslotForStart(uint64_t start, uint64_t duration) const {
    uint32_t timeslot = 0;
    _getTimeParametersForStart(start, duration, &timeslot, nullptr, nullptr, nullptr, nullptr);
    return timeslot;
}

std::shared_ptr<NETPowerPolicy> NETPowerManager::powerPolicyForTimeslot(uint32_t timeslot, uint64_t workload) const {
    static const char* const kName = "NETPowerManager::powerPolicyForTimeslot:workload:";
    auto table = powerPolicyTable();
    const size_t count = table ? table->size() : 0;
    if (timeslot >= count) {
        NET_POWER_LOG(kNETLogError, "%s %s invalid timeslot %lu / %lu", kName, kName, (unsigned long)timeslot,
                      (unsigned long)count);
        return std::make_shared<NETPowerPolicy>();
    }
    for (const auto& policy : (*table)[timeslot])
        if (policy->maxWorkload() >= workload) return policy;
    NET_POWER_LOG(kNETLogError, "%s failed to find policy for workload %llu timeslot %lu / %lu", kName,
                  (unsigned long long)workload, (unsigned long)timeslot, (unsigned long)count);
    return std::make_shared<NETPowerPolicy>();
}

bool NETPowerManager::isPowerPolicySatisfied(const std::shared_ptr<NETPowerPolicy>& policy, bool whenExpensive,
                                             int32_t lqm, const char** unsatisfiedReason) const {
    if (!policy) {
        NET_POWER_LOG_BT("%s called with null powerPolicy",
                         "NETPowerManager::isPowerPolicySatisfied:whenExpensive:lqm:unsatisfiedReason:");
        return true;
    }
    for (const auto& alternative : policy->powerWorkloadPolicies()) {
        if (unsatisfiedReason) *unsatisfiedReason = nullptr;
        if (isPowerWorkloadPolicySatisfied(alternative, whenExpensive, lqm, unsatisfiedReason)) return true;
    }
    return false;
}

bool NETPowerManager::isPowerWorkloadPolicySatisfied(const std::shared_ptr<const NETPowerWorkloadPolicy>& policy,
                                                     bool whenExpensive, int32_t lqm,
                                                     const char** unsatisfiedReason) const {
    auto fail = [&](const char* reason) {
        if (unsatisfiedReason) *unsatisfiedReason = reason;
        return false;
    };
    if (!policy) {
        NET_POWER_LOG_BT("%s called with null powerWorkloadPolicy",
                         "NETPowerManager::isPowerWorkloadPolicySatisfied:whenExpensive:lqm:unsatisfiedReason:");
        return true;
    }
    const bool plugged = powerPluggedIn();
    if (policy->powerRequired() && !plugged) return fail("power policy requires plugged in");
    // A negative link quality means none was measured: it never fails the threshold.
    if (lqm >= 0 && policy->minLQM() >= 0 && lqm < policy->minLQM()) return fail("minimum lqm threshold not met");
    if (!whenExpensive) return true;
    if (!policy->expensiveAllowed()) return fail("expensive not allowed");
    if (policy->expensiveRequiresPower() && !plugged) return fail("expensive requires power");
    if (policy->expensiveRequiresRadioActive()) {
        std::function<bool()> radio;
        {
            std::lock_guard l(m_);
            radio = radioActiveProvider_;
        }
        if (!radio || !radio()) return fail("expensive requires radio active");
    }
    return true;
}
