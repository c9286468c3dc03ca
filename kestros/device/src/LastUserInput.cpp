#include "kestros/device/LastUserInput.h"

#include <mutex>

#include "kestros/base/Singleton.h"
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

void noteUserInput() {
    setLastUserInputNanoseconds(time::monotonicNanoseconds());
    setUserActive(true);
}

bool isUserActive() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kPowerUserActivityNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    return status == notify::NOTIFY_STATUS_OK && state != 0;
}

void setUserActive(bool active) {
    // Inputs arrive from several threads: one reading and setting at a time keeps a change from
    // being posted twice or lost between the two.
    static auto* published = [] {
        struct Published {
            std::mutex m;
            bool once = false;  // this process has posted: an unset state (0) reads as idle
        };
        auto* created = new Published;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->once = false;
        });
        return created;
    }();
    std::lock_guard l(published->m);
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kPowerUserActivityNotification, &token) != notify::NOTIFY_STATUS_OK) return;
    uint64_t state = 0;
    const bool known = notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK;
    // The first one is posted even when the state already says so: followers start by assuming
    // the user active and must hear an idle that nobody announced before.
    const bool changed = !published->once || !known || (state != 0) != active;
    if (changed) notify::notify_set_state(token, active ? 1 : 0);
    notify::notify_cancel(token);
    if (!changed) return;
    published->once = true;
    notify::notify_post(kPowerUserActivityNotification);
}

}  // namespace kestros::device
