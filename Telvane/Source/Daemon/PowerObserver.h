#pragma once
// The daemon's link to system power: a thread with its own run loop receives the sleep and wake
// messages and runs the low-power handshake with the radio stack before the device sleeps.
#include <cstdint>
#include <functional>
#include <memory>

#include "kestros/device/Power.h"

// The model mask of the radio stack (25 bits), read once at radio-stack start.
inline constexpr uint32_t kRadioModelLowPowerHandshake = 0x200;  // sleep and wake run the handshake
void setRadioModelMask(uint32_t mask);  // also marks the mask known
void clearRadioModelMask();
// True when every given bit is present; an empty set is true.
bool hasRadioModels(uint32_t bits);
// True once the mask is known (a radio module exists).
bool hasRadioModels();

// What the handshake asks of the radio stack.
class RadioLowPowerControl {
public:
    virtual ~RadioLowPowerControl() = default;
    virtual bool canEnterLowPower() = 0;
    // True when the radio stack took the request; it then calls done(1) once it is in low power.
    virtual bool enterLowPower(std::function<void(int result)> done) = 0;
    virtual void exitLowPower() = 0;
    // After a wake: let the data service catch up its timers.
    virtual void resumeDataServiceAfterWake() {}
    // Before the handshake: the data service drops the connections nobody asserted (bounded).
    virtual void prepareDataServiceForSleep() {}
};

// The power messages on the calling thread's run loop: registers at construction, deregisters at
// destruction. The observer thread owns one; tests drive one on their own thread.
class PowerSession {
public:
    static constexpr double kPollSeconds = 0.5;

    explicit PowerSession(std::shared_ptr<RadioLowPowerControl> radio);
    ~PowerSession();
    PowerSession(const PowerSession&) = delete;
    PowerSession& operator=(const PowerSession&) = delete;

    bool isRegistered() const { return connection_ != nullptr; }
    void handleSystemPowerMessage(uint32_t messageType, int64_t notificationId);

private:
    void runSleepHandshake(int64_t notificationId);
    void wakeSteps(int64_t notificationId);
    void acknowledge(int64_t notificationId);

    std::shared_ptr<RadioLowPowerControl> radio_;
    kestros::device::PowerConnectionPtr connection_;
    bool lowPowerPending_ = false;
};

class PowerObserver {
public:
    // The radio stack the observer talks to; null (the default) acknowledges every message.
    static void setRadioStack(std::shared_ptr<RadioLowPowerControl> radio);
    // Starts the observer thread. False when the thread could not be made; stop() then returns
    // at once.
    static bool start();
    // Stops the thread and waits for it; true. Safe without a start, and twice.
    static bool stop();
};
