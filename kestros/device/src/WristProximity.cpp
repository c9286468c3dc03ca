#include "kestros/device/WristProximity.h"

#include <atomic>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"

namespace kestros::device {

namespace {
std::atomic<bool> gServiceAvailable{true};

std::optional<uint64_t> brokerState() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kWristProximityNotification, &token) != notify::NOTIFY_STATUS_OK) return std::nullopt;
    uint64_t state = 0;
    const bool ok = notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK;
    notify::notify_cancel(token);
    if (!ok) return std::nullopt;
    return state;
}
}  // namespace

WristProximityReading WristProximityReading::fromState(uint64_t state) {
    WristProximityReading r;
    r.hasEvent = (state & 1) != 0;
    r.contact = r.hasEvent && (state & 2) != 0;
    r.serial = state >> 2;
    return r;
}

uint64_t WristProximityReading::state() const {
    if (!hasEvent) return 0;
    return (serial << 2) | (contact ? 2u : 0u) | 1u;
}

bool setWristContact(bool contact) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kWristProximityNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t previous = 0;
    bool ok = notify::notify_get_state(token, &previous) == notify::NOTIFY_STATUS_OK;
    if (ok) {
        auto r = WristProximityReading::fromState(previous);
        r.hasEvent = true;
        r.contact = contact;
        // The serial wraps inside its 62 bits; only a change matters to readers.
        r.serial = (r.serial + 1) & (UINT64_MAX >> 2);
        ok = notify::notify_set_state(token, r.state()) == notify::NOTIFY_STATUS_OK &&
             notify::notify_post(kWristProximityNotification) == notify::NOTIFY_STATUS_OK;
    }
    notify::notify_cancel(token);
    if (!ok) KESTROS_LOG(log::kErr, "wrist proximity: cannot report a reading");
    return ok;
}

std::optional<bool> currentWristContact() {
    if (!wristProximityServiceAvailable()) return std::nullopt;
    auto state = brokerState();
    if (!state) return std::nullopt;
    auto r = WristProximityReading::fromState(*state);
    // A device nobody has taken off is on the wrist.
    return r.hasEvent ? r.contact : true;
}

bool wristProximityServiceAvailable() { return gServiceAvailable.load(); }
void setWristProximityServiceAvailableForTests(bool available) {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { gServiceAvailable.store(true); }); });
    gServiceAvailable.store(available);
}

WristProximityObservation::~WristProximityObservation() {
    if (token_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(token_);
}

std::unique_ptr<WristProximityObservation> observeWristProximity(dispatch::QueuePtr queue,
                                                                 std::function<void(bool contact)> handler) {
    if (!queue || !handler) return nullptr;
    int token = notify::NOTIFY_TOKEN_INVALID;
    auto status = notify::notify_register_dispatch(
        kWristProximityNotification, &token, std::move(queue), [handler = std::move(handler)](int t) {
            if (!wristProximityServiceAvailable()) return;
            uint64_t state = 0;
            if (notify::notify_get_state(t, &state) != notify::NOTIFY_STATUS_OK) return;
            auto r = WristProximityReading::fromState(state);
            if (r.hasEvent) handler(r.contact);
        });
    if (status != notify::NOTIFY_STATUS_OK) return nullptr;
    return std::make_unique<WristProximityObservation>(token);
}

}  // namespace kestros::device
