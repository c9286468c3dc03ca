#pragma once

// The wrist proximity hardware as an on-wrist reading, and one on-wrist detection ("OWD") at a
// time: a bounded wait for the next proximity event during which the device neither idle-sleeps
// nor locks automatically. It ends with the event or with its time-out (11 s for the first
// detection begun unlocked on a device with a passcode, else 6 s). Time-out observers turn begins,
// time-outs, late events and locks right after a time-out into statistics. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::dispatch {
class TimerSource;
}

namespace whirlex {

class WLXDeviceLockDisableAssertion;
class WLXWristDetectionSensor;

// In-process, default centre, for every event of the wrist proximity service;
// {kWLXUIProximityBackOnKey: true when the event reports body contact}.

// The power log's registered event for detections and on-wrist changes, and the client it comes from.
inline constexpr int kWLXOnWristPowerLogClient = 42;
inline constexpr const char* kWLXOnWristPowerLogEvent = "onWristDetect";

// The sensor's one client decides whether a detection may begin.
class WLXWristDetectionSensorDelegate {
public:
    virtual ~WLXWristDetectionSensorDelegate() = default;
    virtual void wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) = 0;
    virtual void wristDetectionSensorDidEnd(WLXWristDetectionSensor& sensor) = 0;
    virtual void wristDetectionSensorDidChangeOnWristStatus(WLXWristDetectionSensor& sensor) = 0;
    virtual bool canWristDetectionSensorBegin(WLXWristDetectionSensor& sensor) = 0;
};

class WLXWristDetectionSensorTimeoutObserver {
public:
    virtual ~WLXWristDetectionSensorTimeoutObserver() = default;
    virtual void wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) = 0;
    virtual void wristDetectionSensorDidTimeout(WLXWristDetectionSensor& sensor) = 0;
    virtual void wristDetectionSensorDidReceiveProximityEvent(WLXWristDetectionSensor& sensor) = 0;
    virtual void wristDetectionSensorWillReleaseLockAssertion(WLXWristDetectionSensor& sensor) = 0;
    virtual void wristDetectionSensorDidReleaseLockAssertion(WLXWristDetectionSensor& sensor) = 0;
};

// Chooses the time-out from the passcode state.
class WLXWristDetectionTimeoutSource {
public:
    double preferredTimeout() const;
    // After the time-out of the detection was chosen: only the first one begun unlocked gets 11 s.
    void wristDetectionDidBegin();

private:
    bool hasStartedUnlockedWristDetection_ = false;
};

// Counts what follows a time-out; the hooks are for the subclasses.
class WLXOWDTimeoutTallydObserver : public WLXWristDetectionSensorTimeoutObserver {
public:
    void wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorDidTimeout(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorDidReceiveProximityEvent(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorWillReleaseLockAssertion(WLXWristDetectionSensor&) override {}
    void wristDetectionSensorDidReleaseLockAssertion(WLXWristDetectionSensor&) override {}

    bool shouldLogNextEvent() const { return shouldLogNextEvent_; }
    std::optional<double> lastBeginDate() const { return lastBeginDate_; }

protected:
    virtual void logDetectionStartedAfterTimeout() {}
    virtual void logTimeout() {}
    virtual void logProximityEventReceivedAfterTimeout() {}

private:
    bool shouldLogNextEvent_ = false;
    std::optional<double> lastBeginDate_;
};

// Begins and time-outs on a device with a passcode, by how far from the first unlock they came.
class WLXOWDTimeoutPasscodeEnabledTallydObserver : public WLXOWDTimeoutTallydObserver {
public:
    void wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) override;
    std::string tallydPrefix() const;

protected:
    void logTimeout() override;

private:
    template <class F>
    void performLogIfPossible(F&& log) {
        if (lastUnlockState_ != 3) log(tallydPrefix());
    }
    bool hasUnlocked_ = false;
    uint32_t postUnlockWristDetectionStartCount_ = 0;
    int lastUnlockState_ = 0;
};

// A device that locked the moment the detection's lock assertion went after a time-out.
class WLXOWDTimeoutLockObserver : public WLXOWDTimeoutTallydObserver {
public:
    void wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorDidTimeout(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorWillReleaseLockAssertion(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorDidReleaseLockAssertion(WLXWristDetectionSensor& sensor) override;

private:
    bool lastEventWasTimeout_ = false;
    bool wasDeviceUnlockedBeforeAssertionReleased_ = false;
};

class WLXOWDTimeoutBeforeFirstUnlockObserver : public WLXOWDTimeoutTallydObserver {
protected:
    void logTimeout() override;
};

class WLXWristDetectionSensor : public std::enable_shared_from_this<WLXWristDetectionSensor> {
public:
    // Observes the proximity events from creation on.
    static std::shared_ptr<WLXWristDetectionSensor> create();
    ~WLXWristDetectionSensor();

    // Begins a detection when the delegate allows one and none runs.
    void startWristDetectionIfPossible();
    int64_t onWristState() const { return onWristState_; }
    bool isDetectingOnWrist() const { return isDetectingOnWrist_; }
    void setDelegate(std::weak_ptr<WLXWristDetectionSensorDelegate> delegate) { delegate_ = std::move(delegate); }
    // Seconds since the reference date when the running detection's timer was made.
    std::optional<double> wristDetectTriggerDate() const { return wristDetectTriggerDate_; }
    const std::vector<std::shared_ptr<WLXWristDetectionSensorTimeoutObserver>>& timeoutObservers() const {
        return timeoutObservers_;
    }

    WLXWristDetectionSensor();

private:
    double preferredTimeout() const { return timeoutSource_.preferredTimeout(); }
    void startWristDetectionWithTimeout(double timeout);
    bool canBeginWristDetection();
    void handleOnWristNotification(const kestros::notify::Notification& notification);
    void setOnWristState(int64_t state);
    void didBeginOnWristDetectionWithTimeout(double timeout);
    void timeoutFired();
    void endOnWristDetectionIfInProgress();
    template <class F>
    void enumerateTimeoutObservers(F&& f) {
        for (auto& o : timeoutObservers_) f(*o);
    }
    template <class F>
    void logTimeoutEventIfNeeded(F&& f) {
        if (lastEventWasTimeout_) f(lastTimeoutDate_);
        lastEventWasTimeout_ = false;
        lastTimeoutDate_ = 0;
    }
    void handleDelayedProximityEventWithTimeoutDate(double timeoutDate);
    static double uptime();
    void releasePowerAssertion();

    bool isDetectingOnWrist_ = false;
    int64_t onWristState_ = 2;
    std::shared_ptr<kestros::dispatch::TimerSource> owdTimer_;
    std::unique_ptr<WLXDeviceLockDisableAssertion> owdDetectingAssertion_;
    uint32_t powerAssertion_ = 0;
    std::shared_ptr<kestros::dispatch::TimerSource> powerAssertionExpiry_;
    bool lastEventWasTimeout_ = false;
    double lastTimeoutDate_ = 0;
    std::vector<std::shared_ptr<WLXWristDetectionSensorTimeoutObserver>> timeoutObservers_;
    WLXWristDetectionTimeoutSource timeoutSource_;
    std::weak_ptr<WLXWristDetectionSensorDelegate> delegate_;
    std::optional<double> wristDetectTriggerDate_;
    kestros::notify::ObserverToken proximityObservation_;
};

}  // namespace whirlex
