#include "meshold/Power/NETPowerManager.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/PowerConditions.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "meshold/Power/NETPowerLog.h"
#include "meshold/Power/NETPowerTime.h"

using namespace kestros;
using kestros::dispatch::Queue;

struct NETPowerManager::Private {};

namespace {

struct SharedPowerManager {
    std::mutex m;
    std::shared_ptr<NETPowerManager> instance;
};

SharedPowerManager& shared() {
    static auto* s = [] {
        auto* made = new SharedPowerManager;
        registerSingletonReset([made] {
            std::shared_ptr<NETPowerManager> gone;
            {
                std::lock_guard l(made->m);
                gone = std::move(made->instance);
            }
        });
        return made;
    }();
    return *s;
}

}  // namespace

std::shared_ptr<NETPowerManager> NETPowerManager::sharedPowerManager() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (!s.instance) {
        s.instance = std::make_shared<NETPowerManager>(Private{});
        s.instance->init();
    }
    return s.instance;
}

NETPowerManager::NETPowerManager(Private) {}

void NETPowerManager::init() {
    setupPluggedIn();
    setupThermalLevel();
    setupTimers();
    setupDarkWakeAndSleepNotificationCapabilities();
    setupBatterSaverMode();
    setupPowerPolicyTable();
    std::weak_ptr<NETPowerManager> weak = weak_from_this();
    net::nw_path_register_helper_power_block([weak](const net::nw_path_t& path) {
        if (auto self = weak.lock()) self->addPowerInformationToPath(path);
    });
}

NETPowerManager::~NETPowerManager() {
    for (int32_t token : {powerSourceNotifyToken_, thermalLevelToken_, batterySaverModeToken_})
        if (token != -1) notify::notify_cancel(token);
    if (sleepWakeConnection_) device::deregisterForSystemPower(sleepWakeConnection_);
    net::nw_path_register_helper_power_block({});
}

// ---- change handlers -------------------------------------------------------------------------

void NETPowerManager::registerChangeHandler(const std::shared_ptr<NETPowerManagerDelegate>& handler) {
    if (handler) changeHandlers_.push_back(handler);
}

void NETPowerManager::unregisterChangeHandler(const std::shared_ptr<NETPowerManagerDelegate>& handler) {
    std::erase(changeHandlers_, handler);
}

void NETPowerManager::registerChangeHandlerIfNeededByParameters(const std::shared_ptr<NETPowerManagerDelegate>& handler,
                                                                const net::nw_parameters_t& parameters) {
    if (!parameters) return;
    if (parameters->requirePower || parameters->conditionalConnection) registerChangeHandler(handler);
}

void NETPowerManager::notifyAllClients() {
    // A snapshot: handlers may register or unregister while they are told.
    auto handlers = changeHandlers_;
    for (const auto& h : handlers) h->handlePowerChange();
}

void NETPowerManager::notifyClientsThermalConditionChanged() { notifyAllClients(); }
void NETPowerManager::notifyClientsBatterySaverModeChanged() { notifyAllClients(); }
void NETPowerManager::notifyClientsPluggedInChanged() { notifyAllClients(); }

void NETPowerManager::setRadioActiveProvider(std::function<bool()> provider) {
    std::lock_guard l(m_);
    radioActiveProvider_ = std::move(provider);
}

void NETPowerManager::setSleepHandler(std::function<void()> handler) {
    std::lock_guard l(m_);
    sleepHandler_ = std::move(handler);
}

// ---- thermal level ---------------------------------------------------------------------------

std::string NETPowerManager::thermalLevelName(int64_t level) {
    switch (level) {
        case 0: return "Nominal";
        case 1: return "Moderate";
        case 2: return "Heavy";
        case 3: return "Trapping";
        case 4: return "Sleeping";
        default: return "Unknown(" + std::to_string(level) + ")";
    }
}

namespace {
bool levelIsGood(int32_t level) { return uint32_t(level) < 2; }
const char* goodOrBad(bool good) { return good ? "good" : "bad"; }
}  // namespace

void NETPowerManager::setupThermalLevel() {
    thermalLevel_ = 0;
    thermalConditionIsGood_ = true;
    thermalLevelToken_ = -1;
    std::weak_ptr<NETPowerManager> weak = weak_from_this();
    int token = -1;
    uint32_t status = notify::notify_register_dispatch(device::kOSThermalNotificationPressureLevelName, &token,
                                                       Queue::main(), [weak](int) {
                                                           if (auto self = weak.lock()) self->updateThermalLevel();
                                                       });
    if (status == notify::NOTIFY_STATUS_OK) {
        thermalLevelToken_ = token;
        updateThermalLevel();
    } else {
        NET_POWER_LOG_BT("%s notify_register_dispatch(kOSThermalNotificationPressureLevelName, ...) [%u] failed",
                         "NETPowerManager::setupThermalLevel", status);
        thermalLevelToken_ = -1;
    }
}

void NETPowerManager::updateThermalLevel() {
    static const char* const kName = "NETPowerManager::updateThermalLevel";
    if (thermalLevelToken_ == -1) {
        NET_POWER_LOG(kNETLogError, "%s thermal level token is invalid", kName);
        return;
    }
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(thermalLevelToken_, &state);
    if (status != notify::NOTIFY_STATUS_OK) {
        NET_POWER_LOG_BT("%s notify_get_state [%u] failed", kName, status);
        return;
    }
    const int32_t level = int32_t(uint32_t(state & 0xffffffffu));
    const int32_t old = thermalLevel_;
    if (level == old) return;
    const bool good = levelIsGood(level);
    NET_POWER_LOG(kNETLogDebug, "%s Thermal level changed from %s (%s) to %s (%s)", kName,
                  thermalLevelName(old).c_str(), goodOrBad(levelIsGood(old)), thermalLevelName(level).c_str(),
                  goodOrBad(good));
    thermalLevel_ = level;
    if (good != thermalConditionIsGood_) {
        thermalConditionIsGood_ = good;
        notifyClientsThermalConditionChanged();
    }
}

// ---- battery saver ---------------------------------------------------------------------------

void NETPowerManager::setupBatterSaverMode() {
    batterySaverModeToken_ = -1;
    deviceInBatterySaverDiscretionaryMode_ = false;
    std::weak_ptr<NETPowerManager> weak = weak_from_this();
    int token = -1;
    uint32_t status = notify::notify_register_dispatch(device::kBatterySaverModeDiscretionaryNotification, &token,
                                                       Queue::main(), [weak](int) {
                                                           if (auto self = weak.lock()) self->updateBatterySaverMode();
                                                       });
    if (status == notify::NOTIFY_STATUS_OK) {
        batterySaverModeToken_ = token;
        updateBatterySaverMode();
    } else {
        NET_POWER_LOG_BT("%s notify_register_dispatch(com.quillon.system.batterysavermode.discretionary, ...) [%u] failed",
                         "NETPowerManager::setupBatterSaverMode", status);
        batterySaverModeToken_ = -1;
    }
}

void NETPowerManager::updateBatterySaverMode() {
    static const char* const kName = "NETPowerManager::updateBatterySaverMode";
    if (batterySaverModeToken_ == -1) {
        NET_POWER_LOG(kNETLogError, "%s %s called but battery saver mode token is invalid", kName, kName);
        return;
    }
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(batterySaverModeToken_, &state);
    if (status != notify::NOTIFY_STATUS_OK) {
        NET_POWER_LOG_BT("%s notify_get_state [%u] failed", kName, status);
        return;
    }
    const bool on = state != 0;
    if (on == deviceInBatterySaverDiscretionaryMode_) return;
    NET_POWER_LOG(kNETLogDebug, "%s Device is now %s battery saver mode (discretionary)", kName, on ? "in" : "out of");
    deviceInBatterySaverDiscretionaryMode_ = on;
    notifyClientsBatterySaverModeChanged();
}

// ---- external power --------------------------------------------------------------------------

void NETPowerManager::setupPluggedIn() {
    powerPluggedIn_ = device::IOPSDrawingUnlimitedPower();
    powerSourceNotifyToken_ = -1;
    std::weak_ptr<NETPowerManager> weak = weak_from_this();
    int token = -1;
    uint32_t status = notify::notify_register_dispatch(device::kIOPSNotifyPowerSource, &token, Queue::main(), [weak](int) {
        if (auto self = weak.lock()) self->updatePluggedIn();
    });
    if (status == notify::NOTIFY_STATUS_OK)
        powerSourceNotifyToken_ = token;
    else
        NET_POWER_LOG_BT("%s notify_register_dispatch(kIOPSNotifyPowerSource, ...) [%u] failed",
                         "NETPowerManager::setupPluggedIn", status);
}

void NETPowerManager::updatePluggedIn() {
    const bool plugged = device::IOPSDrawingUnlimitedPower();
    if (plugged == powerPluggedIn_) return;
    NET_POWER_LOG(kNETLogDebug, "%s Power is %s", "NETPowerManager::updatePluggedIn",
                  plugged ? "now plugged in" : "not plugged in any more");
    powerPluggedIn_ = plugged;
    notifyClientsPluggedInChanged();
}

// ---- system sleep ----------------------------------------------------------------------------

std::string NETPowerManager::powerEventName(uint32_t messageType) {
    switch (messageType) {
        case device::kIOMessageCanSystemSleep: return "CanSystemSleep";
        case device::kIOMessageSystemWillSleep: return "SystemWillSleep";
        case device::kIOMessageSystemWillNotSleep: return "SystemWillNotSleep";
        case device::kIOMessageSystemHasPoweredOn: return "SystemHasPoweredOn";
        case device::kIOMessageSystemWillPowerOn: return "SystemWillPowerOn";
        default: return "Unknown(" + std::to_string(messageType) + ")";
    }
}

void NETPowerManager::setupDarkWakeAndSleepNotificationCapabilities() {
    updateDarkWake(false, false);
    sleepWakeConnection_.reset();
    // The messages go to the singleton, whoever registered: as the system's callback does.
    auto registered = device::registerForSystemPower(Queue::main(), [](uint32_t type, int64_t argument) {
        if (trelvo_log_debug_enabled())
            NET_POWER_LOG(kNETLogDebug, "%s Received power event: %s", "powerSleepWakeCallback",
                          powerEventName(type).c_str());
        sharedPowerManager()->powerSleepWakeCallback(type, argument);
    });
    if (!registered) {
        NET_POWER_LOG(kNETLogError, "%s Failed to register for System Power events",
                      "NETPowerManager::setupDarkWakeAndSleepNotificationCapabilities");
        return;
    }
    sleepWakeConnection_ = *registered;
}

void NETPowerManager::powerSleepWakeCallback(uint32_t messageType, int64_t argument) {
    const bool willSleep =
        messageType == device::kIOMessageCanSystemSleep || messageType == device::kIOMessageSystemWillSleep;
    updateWillSleep(willSleep, int32_t(argument));
}

void NETPowerManager::updateWillSleep(bool willSleep, int32_t notificationID) {
    // The sleep handler does its work before the system is let go to sleep. Only the sleep
    // questions wait for an answer; the others are not acknowledged.
    updateDarkWake(false, willSleep);
    if (willSleep && sleepWakeConnection_) device::allowPowerChange(sleepWakeConnection_, notificationID);
}

void NETPowerManager::updateDarkWake(bool darkWake, bool willSleep) {
    powerStateInDarkWake_ = darkWake;
    powerWillSleep_ = willSleep;
    if (!willSleep) return;
    std::function<void()> sleep;
    {
        std::lock_guard l(m_);
        sleep = sleepHandler_;
    }
    if (sleep) sleep();
}

// ---- path power information ------------------------------------------------------------------

void NETPowerManager::addPowerInformationToPath(const net::nw_path_t& path) {
    net::nw_path_set_has_power(path, powerPluggedIn());
    net::nw_path_set_conditional_connection_result(path, kNETConditionalConnectionAllowed);
    auto parameters = net::nw_path_get_parameters(path);
    if (!net::nw_parameters_is_conditional_connection(parameters)) return;
    auto refuse = [&](int32_t code, const std::string& reason) {
        net::nw_path_set_conditional_connection_result(path, code);
        net::nw_path_set_reason_description(path, reason.c_str());
    };
    if (!thermalConditionIsGood()) {
        refuse(kNETConditionalConnectionThermalBad, "Thermal level is bad: " + thermalLevelName(thermalLevel()));
        return;
    }
    if (deviceInBatterySaverDiscretionaryMode()) {
        refuse(kNETConditionalConnectionBatterySaver, "Device is in battery saver mode (discretionary)");
        return;
    }
    if (net::nw_parameters_is_conditional_connection_passive(parameters)) return;
    const uint64_t start = net::nw_parameters_get_start_time(parameters);
    const uint64_t now = netPowerWallTimeNow();
    if (!trelvo_dispatch_times_are_in_order(start, now)) {
        refuse(kNETConditionalConnectionStartNotReached, "Start time not reached yet");
        return;
    }
    const uint64_t duration = net::nw_parameters_get_duration(parameters);
    if (!net::nw_parameters_get_indefinite(parameters)) {
        const uint64_t deadline = netPowerWallTimeAfter(start, duration);
        if (!trelvo_dispatch_times_are_in_order(now, deadline)) {
            refuse(kNETConditionalConnectionDeadlinePassed, "Deadline has passed");
            return;
        }
    }
    const uint32_t timeslot = getTimeslotForStart(start, duration);
    auto policy = powerPolicyForTimeslot(timeslot, net::nw_parameters_get_workload(parameters));
    const char* reason = nullptr;
    if (!isPowerPolicySatisfied(policy, net::nw_path_is_expensive(path), net::nw_path_query_lqm(path), &reason)) {
        std::string text = "Current power policy is not satisfied";
        if (reason) text += std::string(": ") + reason;
        refuse(kNETConditionalConnectionPolicyNotSatisfied, text);
    }
}

// ---- state dump ------------------------------------------------------------------------------

std::optional<int64_t> NETPowerManager::ccQPCActivityLastRunDate() const {
    std::lock_guard l(m_);
    return ccQPCActivityLastRunDate_;
}

std::vector<std::string> NETPowerManager::outstandingPowerNapQPCActivityIDs() const {
    std::lock_guard l(m_);
    return outstandingPowerNapQPCActivityIDs_;
}

std::string NETPowerManager::privateDescription() const {
    std::string out = "-- Power --\n";
    char line[512];
    auto lastRun = ccQPCActivityLastRunDate();
    const double ago = lastRun ? double(time::wallNanoseconds() - *lastRun) / 1e9 : 0.0;
    std::snprintf(line, sizeof line,
                  "QPC activity last run: %fs ago, next run scheduled with delay: %llds, grace period: %llds\n", ago,
                  (long long)ccQPCActivityDelay(), (long long)ccQPCActivityGracePeriod());
    out += line;
    std::snprintf(line, sizeof line, "QPC activity with Powernap: %d\n", int(outstandingPowerNapQPCActivityIDs().size()));
    out += line;
    std::snprintf(line, sizeof line, "Power%s plugged in%s%s%s, power thermal level %s (%s):\n",
                  powerPluggedIn() ? "" : " not", powerStateInDarkWake() ? ", dark wake" : "",
                  powerWillSleep() ? ", will sleep" : "",
                  deviceInBatterySaverDiscretionaryMode() ? ", battery saver mode (discretionary)" : "",
                  thermalLevelName(thermalLevel()).c_str(), goodOrBad(thermalConditionIsGood()));
    out += line;
    auto table = powerPolicyTable();
    const size_t slots = table ? table->size() : 0;
    out += "Power policy table of length " + std::to_string(slots) + ":";
    for (size_t i = 0; i < slots; ++i) {
        out += "\n    timeslot " + std::to_string(i) + ":";
        for (const auto& policy : (*table)[i]) out += "\n      " + policy->description();
    }
    return out;
}
