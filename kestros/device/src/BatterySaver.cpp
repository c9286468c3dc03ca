#include "kestros/device/BatterySaver.h"

#include "kestros/device/Power.h"
#include "kestros/notify/Notify.h"

namespace kestros::device {

bool isBatterySaverModeEnabled() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kBatterySaverModeNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    return status == notify::NOTIFY_STATUS_OK && state != 0;
}

Status setBatterySaverModeEnabled(bool enabled) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kBatterySaverModeNotification, &token) != notify::NOTIFY_STATUS_OK)
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, "cannot register for the battery saver state");
    uint32_t status = notify::notify_set_state(token, enabled ? 1 : 0);
    notify::notify_cancel(token);
    if (status != notify::NOTIFY_STATUS_OK)
        return Error(kPowerErrorDomain, kPowerErrorBadArgument, "cannot set the battery saver state");
    notify::notify_post(kBatterySaverModeNotification);
    return {};
}

}  // namespace kestros::device
