// The broker's sleep assertions and power nap. The endpoints that need the system awake map to at
// most two platform assertions per client process: one against idle sleep and, in a dark wake,
// one that keeps a background task running. Each is created once and then only switched between
// 255 and 0; every raise renews the platform's 60-second timeout, so a client that stops talking
// cannot keep the device awake. Conditional connections of clients allowed to use power nap get
// one activity per client covering the earliest window, rescheduled at most every half second.
// Main queue only.

#include <algorithm>
#include <chrono>
#include <string>

#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace device = kestros::device;
using kestros::plist::Value;

namespace {

constexpr int64_t kSleepAssertionTimeoutSeconds = 60;
constexpr auto kPowerNapCoalescing = std::chrono::milliseconds(500);
constexpr uint64_t kWallTimeBit = uint64_t(1) << 63;

// A dispatch time moved later by ns: a wall time is stored negated, so it moves down.
uint64_t dispatchTimeAdding(uint64_t when, uint64_t ns) { return (when & kWallTimeBit) ? when - ns : when + ns; }

bool allowsPowerNap(const kestros::net::nw_parameters_t& parameters) { return parameters && parameters->powerNap; }

}  // namespace

uint32_t NETClient::createSleepAssertionOfType(const char* assertionType) {
    static const char* const kName = "NETClient::createSleepAssertionOfType";
    const std::string self = description();
    if (trelvo_log_debug_enabled())
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s creating sleep assertion of type %s", kName, self.c_str(),
                   assertionType ? assertionType : "<NULL>");
    const Value properties = Value::dictionary({
        {device::kPowerAssertTypeKey, Value(assertionType ? assertionType : "")},
        {device::kPowerAssertLevelKey, Value(device::kPowerAssertionLevelOff)},
        {device::kPowerAssertTimeoutSecondsKey, Value(kSleepAssertionTimeoutSeconds)},
        {device::kPowerAssertTimeoutActionKey, Value(device::kPowerAssertTimeoutActionTurnOff)},
        {device::kPowerAssertNameKey, Value(trelvo_format("Networking for %s.%d", name().c_str(), pid()))},
    });
    auto created = device::createPowerAssertionWithProperties(properties);
    if (!created) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s failed to create the power assertion of type %s: 0x%llx", kName,
                   self.c_str(), assertionType ? assertionType : "<NULL>",
                   (unsigned long long)created.error().code());
        return 0;
    }
    return *created;
}

namespace {

void raiseAssertion(uint32_t id, const char* kind) {
    using device::setPowerAssertionProperty;
    auto level = setPowerAssertionProperty(id, device::kPowerAssertLevelKey, Value(device::kPowerAssertionLevelOn));
    auto timeout =
        setPowerAssertionProperty(id, device::kPowerAssertTimeoutSecondsKey, Value(kSleepAssertionTimeoutSeconds));
    if (!level || !timeout)
        trelvo_log(TRELVO_LOG_ERR, "%s failed to raise the %s assertion %u", "NETClient::enableSleepAssert", kind, id);
}

void lowerAssertion(uint32_t id, const char* kind) {
    if (!device::setPowerAssertionProperty(id, device::kPowerAssertLevelKey, Value(device::kPowerAssertionLevelOff)))
        trelvo_log(TRELVO_LOG_ERR, "%s failed to lower the %s assertion %u", "NETClient::disableSleepAssertForced",
                   kind, id);
}

}  // namespace

void NETClient::addSleepAssertEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint) {
    static const char* const kName = "NETClient::addSleepAssertEndpoint";
    if (!endpoint || std::find(endpoints_.begin(), endpoints_.end(), endpoint) == endpoints_.end()) {
        trelvo_log(TRELVO_LOG_ERR, "%s Endpoint that isn't ours is trying to take sleep assertion %s", kName,
                   description().c_str());
        return;
    }
    bool changed = false;
    if (!sleepAssertEndpoints_) sleepAssertEndpoints_.emplace();
    changed |= sleepAssertEndpoints_->insert(endpoint).second;
    if (allowsPowerNap(endpoint->networkParameters())) {
        if (!darkWakeAssertEndpoints_) darkWakeAssertEndpoints_.emplace();
        changed |= darkWakeAssertEndpoints_->insert(endpoint).second;
    }
    if (changed) enableSleepAssert();
}

void NETClient::removeSleepAssertEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint) {
    bool sleepEmptied = false;
    bool darkWakeEmptied = false;
    if (sleepAssertEndpoints_ && sleepAssertEndpoints_->erase(endpoint)) sleepEmptied = sleepAssertEndpoints_->empty();
    if (darkWakeAssertEndpoints_ && darkWakeAssertEndpoints_->erase(endpoint))
        darkWakeEmptied = darkWakeAssertEndpoints_->empty();
    if (sleepEmptied || darkWakeEmptied) disableSleepAssertForced(false);
}

void NETClient::enableSleepAssert() {
    static const char* const kName = "NETClient::enableSleepAssert";
    if (sleepAssertEndpoints_ && !sleepAssertEndpoints_->empty()) {
        if (powerAssertion_ == 0)
            powerAssertion_ = createSleepAssertionOfType(device::kPowerAssertionPreventUserIdleSystemSleep);
        if (powerAssertion_ != 0) {
            if (trelvo_log_debug_enabled())
                trelvo_log(TRELVO_LOG_DEBUG, "%s %s enabling sleep assertion", kName, description().c_str());
            raiseAssertion(powerAssertion_, device::kPowerAssertionPreventUserIdleSystemSleep);
        }
    }
    if (device::systemCapabilitiesAllowBackgroundTask(device::currentSystemCapabilities())) {
        if (darkWakePowerAssertion_ == 0)
            darkWakePowerAssertion_ = createSleepAssertionOfType(device::kPowerAssertionBackgroundTask);
        if (darkWakePowerAssertion_ != 0) {
            if (trelvo_log_debug_enabled())
                trelvo_log(TRELVO_LOG_DEBUG, "%s %s enabling darkwake sleep assertion", kName, description().c_str());
            raiseAssertion(darkWakePowerAssertion_, device::kPowerAssertionBackgroundTask);
        }
    }
}

void NETClient::disableSleepAssertForced(bool forced) {
    const size_t sleepCount = sleepAssertEndpoints_ ? sleepAssertEndpoints_->size() : 0;
    const size_t darkWakeCount = darkWakeAssertEndpoints_ ? darkWakeAssertEndpoints_->size() : 0;
    if (trelvo_log_debug_enabled())
        trelvo_log(TRELVO_LOG_DEBUG,
                   "%s %s disabling sleep assertion if necessary, endpoints/darkwake endpoints: %zu/%zu, forced: %s",
                   "NETClient::disableSleepAssertForced", description().c_str(), sleepCount, darkWakeCount,
                   forced ? "true" : "false");
    if ((sleepCount == 0 || forced) && powerAssertion_ != 0)
        lowerAssertion(powerAssertion_, device::kPowerAssertionPreventUserIdleSystemSleep);
    if ((darkWakeCount == 0 || forced) && darkWakePowerAssertion_ != 0)
        lowerAssertion(darkWakePowerAssertion_, device::kPowerAssertionBackgroundTask);
}

std::string NETClient::getPowerNapQPCActivityID() const { return "com.quillon.meshold.powernap." + name(); }

void NETClient::cancelPowerNapActivity() {
    NETPowerManager::sharedPowerManager()->cancelPowerNapActivity(getPowerNapQPCActivityID().c_str());
}

void NETClient::reschedulePowerNapForEligibleEndpoints() {
    static const char* const kName = "NETClient::reschedulePowerNapForEligibleEndpoints";
    if (!hasPowerNapEntitlement_) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d not allowed to schedule PowerNap", kName, name().c_str(), pid());
        return;
    }
    if (++pendingPowerNapSchedule_ != 1) return;
    std::weak_ptr<NETClient> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(kPowerNapCoalescing, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->pendingPowerNapSchedule_ = 0;
        bool eligible = false;
        uint64_t earliestStart = 0;
        uint64_t earliestEnd = 0;
        for (const auto& endpoint : self->endpoints_) {
            const auto parameters = endpoint ? endpoint->networkParameters() : nullptr;
            if (!allowsPowerNap(parameters) || !kestros::net::nw_parameters_is_conditional_connection(parameters) ||
                kestros::net::nw_parameters_is_conditional_connection_passive(parameters))
                continue;
            const uint64_t start = kestros::net::nw_parameters_get_start_time(parameters);
            const uint64_t end = dispatchTimeAdding(start, kestros::net::nw_parameters_get_duration(parameters));
            if (!eligible) {
                earliestStart = start;
                earliestEnd = end;
                eligible = true;
                continue;
            }
            if (trelvo_dispatch_times_are_in_order(start, earliestStart)) earliestStart = start;
            if (trelvo_dispatch_times_are_in_order(end, earliestEnd)) earliestEnd = end;
        }
        const std::string activity = self->getPowerNapQPCActivityID();
        auto power = NETPowerManager::sharedPowerManager();
        power->cancelPowerNapActivity(activity.c_str());
        self->powerNapScheduled_ = false;
        if (!eligible) return;
        const int64_t duration = trelvo_dispatch_times_get_time_difference_in_nanoseconds(earliestStart, earliestEnd);
        self->powerNapScheduled_ = power->schedulePowerNapActivity(activity.c_str(), earliestStart, uint64_t(duration));
    });
}
