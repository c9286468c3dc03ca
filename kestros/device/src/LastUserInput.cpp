#include "kestros/device/LastUserInput.h"

#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

double monotonicSeconds() { return double(time::monotonicNanoseconds()) / 1e9; }

double lastUserInputSeconds() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kLastUserInputNotification, &token) != notify::NOTIFY_STATUS_OK) return 0;
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    if (status != notify::NOTIFY_STATUS_OK) return 0;
    return double(state) / 1e9;
}

void setLastUserInputNanoseconds(int64_t nanoseconds) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kLastUserInputNotification, &token) != notify::NOTIFY_STATUS_OK) return;
    notify::notify_set_state(token, nanoseconds < 0 ? 0 : uint64_t(nanoseconds));
    notify::notify_cancel(token);
    notify::notify_post(kLastUserInputNotification);
}

void noteUserInput() { setLastUserInputNanoseconds(time::monotonicNanoseconds()); }

}  // namespace kestros::device
