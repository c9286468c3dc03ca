/*
 * Carries an on/off sensor reading in the 64-bit state of a named notification. A report reads the
 * old state, bumps the serial, stores the new state and posts the name; readers fetch the state
 * and unpack it. An observation owns its registration and cancels it when destroyed.
 */
#include "kestros/device/SensorReading.h"

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"

namespace kestros::device {

// Bit 0 says a reading exists, bit 1 is its value, the rest is the serial. State 7 unpacks to an
// event that is on with serial 1; reporting off next gives 9, serial 2.
SensorReading SensorReading::fromState(uint64_t state) {
    SensorReading r;
    r.hasEvent = (state & 1) != 0;
    r.on = r.hasEvent && (state & 2) != 0;
    r.serial = state >> 2;
    return r;
}

uint64_t SensorReading::state() const {
    // Without an event the serial and value are dropped, so the whole state is 0.
    if (!hasEvent) return 0;
    return (serial << 2) | (on ? 2u : 0u) | 1u;
}

bool reportSensorReading(const char* name, bool on) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(name, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t previous = 0;
    bool ok = notify::notify_get_state(token, &previous) == notify::NOTIFY_STATUS_OK;
    if (ok) {
        auto r = SensorReading::fromState(previous);
        r.hasEvent = true;
        r.on = on;
        // The serial wraps inside its 62 bits; only a change matters to readers.
        r.serial = (r.serial + 1) & (UINT64_MAX >> 2);
        // The state must be set before the post, or a woken observer could read the previous
        // reading.
        ok = notify::notify_set_state(token, r.state()) == notify::NOTIFY_STATUS_OK &&
             notify::notify_post(name) == notify::NOTIFY_STATUS_OK;
    }
    notify::notify_cancel(token);
    if (!ok) KESTROS_LOG(log::kErr, "{}: cannot report a reading", name);
    return ok;
}

std::optional<SensorReading> currentSensorReading(const char* name) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(name, &token) != notify::NOTIFY_STATUS_OK) return std::nullopt;
    uint64_t state = 0;
    const bool ok = notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK;
    notify::notify_cancel(token);
    if (!ok) return std::nullopt;
    return SensorReading::fromState(state);
}

SensorReadingObservation::~SensorReadingObservation() {
    if (token_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(token_);
}

std::unique_ptr<SensorReadingObservation> observeSensorReadings(const char* name, dispatch::QueuePtr queue,
                                                                std::function<void(const SensorReading&)> handler) {
    // A null result means an empty queue or handler, or a failed registration; otherwise the
    // handler gets the state current when its block runs, so quick reports may show it only the
    // newest.
    if (!queue || !handler) return nullptr;
    int token = notify::NOTIFY_TOKEN_INVALID;
    auto status = notify::notify_register_dispatch(name, &token, std::move(queue), [handler = std::move(handler)](int t) {
        uint64_t state = 0;
        if (notify::notify_get_state(t, &state) != notify::NOTIFY_STATUS_OK) return;
        handler(SensorReading::fromState(state));
    });
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "{}: cannot follow the sensor (status {})", name, status);
        return nullptr;
    }
    return std::make_unique<SensorReadingObservation>(token);
}

}  // namespace kestros::device
