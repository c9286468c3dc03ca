#include "kestros/device/PowerConditions.h"

#include "kestros/device/PowerSource.h"
#include "kestros/device/Power.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"

namespace kestros::device {

namespace {
Status setAndPost(const char* name, uint64_t state) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_check(name, &token);
    if (status != notify::NOTIFY_STATUS_OK)
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, std::string("cannot register for ") + name);
    status = notify::notify_set_state(token, state);
    notify::notify_cancel(token);
    if (status != notify::NOTIFY_STATUS_OK)
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, std::string("cannot set the state of ") + name);
    notify::notify_post(name);
    return {};
}
}  // namespace

bool IOPSDrawingUnlimitedPower() {
    auto state = readSimulatedPowerSource();
    if (!state) {
        KESTROS_LOG(log::kErr, "Power source: unreadable, taken as battery: {}", state.error().description());
        return false;
    }
    return state->externalConnected;
}

Status setThermalPressureLevel(uint64_t level) { return setAndPost(kOSThermalNotificationPressureLevelName, level); }

Status setBatterySaverDiscretionaryState(uint64_t state) {
    return setAndPost(kBatterySaverModeDiscretionaryNotification, state);
}

Status setExternalPowerConnected(bool connected) {
    auto state = readSimulatedPowerSource();
    SimulatedPowerSource current = state ? *state : SimulatedPowerSource{};
    return writeSimulatedPowerSource(connected ? plugCharger(current) : unplugCharger(current));
}

}  // namespace kestros::device
