#pragma once

// The shell's one authority on whether the device is worn. It owns the wrist detection sensor and
// folds its reading, the charger, the wearer's setting that turns wrist detection off, the
// device-management restriction that forces it on, and a forced-on-wrist test setting into one
// WLXOnWristDeviceState, from which the effective on-wrist state follows. Leaving the wrist (or
// going onto the charger) passcode-locks the device at once; while it is worn a "wrist"
// assertion keeps it from locking automatically. Other programs read the state through the
// service "com.quillon.Whirlex.wristmonitor". State, assertion, observers and client calls live on
// the main queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Wrist/WLXOnWristDeviceState.h"
#include "Whirlex/Wrist/WLXWristDetectionSensor.h"

namespace kestros::qpc {
class ObjectConnection;
}

namespace whirlex {

class WLXDeviceLockDisableAssertion;

// In-process notices, through the weak-observer centre (so default-centre observers hear them too).
// {"state": integer} on every change of the effective state.
inline constexpr const char* kWLXUIOnWristStateDidChange = "WLXUIOnWristStateDidChange";
// When a detection begins and when it ends.
inline constexpr const char* kWLXUIOnWristDetectionStateDidChangeNotification =
    "WLXUIOnWristDetectionStateDidChangeNotification";

class WLXOnWristDeviceStateObserver {
public:
    virtual ~WLXOnWristDeviceStateObserver() = default;
    virtual void onWristDeviceStateDidChange(const WLXOnWristDeviceState& state) = 0;
};

// Publishes whether wrist detection is on and whether the device is forced on the wrist.
class WLXForcedOnWristTallydObserver : public WLXOnWristDeviceStateObserver {
public:
    void onWristDeviceStateDidChange(const WLXOnWristDeviceState& state) override;
};

class WLXUIOnWristManager : public WLXSharedComponent<WLXUIOnWristManager>,
                            public WLXWristDetectionSensorDelegate,
                            public std::enable_shared_from_this<WLXUIOnWristManager> {
public:
    static constexpr const char* kComponentName = "WLXUIOnWristManager";
    ~WLXUIOnWristManager() override;

    // Read from any thread (the bulletin policies ask from their own queue).
    int64_t onWristState() const { return effectiveState_.load(); }
    const WLXOnWristDeviceState& onWristDeviceState() const { return onWristDeviceState_; }
    bool isDetectingOnWrist() const;
    // Asks for a detection from the main queue, without an entitlement check.
    void forceOnWristDetect();
    // Reads the state on the main queue and answers there.
    void getOnWristState(std::function<void(int64_t state)> reply);
    // Answers at once, on the caller's queue; the error is always empty.
    void requestWristDetectionDisabledStatusWithCompletion(std::function<void(bool disabled, std::string error)> completion);

    // A client's request for a detection, on its connection's queue: only with "forceWristDetect"
    // in its actions entitlement.
    void forceOnWristUpdateFromClient(const std::shared_ptr<kestros::qpc::ObjectConnection>& connection);
    // The managed-configuration restriction changed (from any thread).
    void profileConnectionDidReceiveRestrictionChangedNotification();
    size_t clientConnectionCount();
    const std::shared_ptr<WLXWristDetectionSensor>& wristDetectionSensor() const { return wristDetectionSensor_; }

    void wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorDidEnd(WLXWristDetectionSensor& sensor) override;
    void wristDetectionSensorDidChangeOnWristStatus(WLXWristDetectionSensor& sensor) override;
    bool canWristDetectionSensorBegin(WLXWristDetectionSensor& sensor) override;

private:
    friend class WLXSharedComponent<WLXUIOnWristManager>;
    WLXUIOnWristManager();
    void didCreate();
    struct Service;

    void initOnWrist();
    void forceOnWristUpdate();
    void notifyClients();
    void addClientConnection(const std::shared_ptr<kestros::qpc::ObjectConnection>& connection);
    void removeClientConnection(const std::shared_ptr<kestros::qpc::ObjectConnection>& connection);
    void startObservingSystemState();
    void stopObservingSystemState();
    void noteSystemStateChanged();
    void setOnWristDeviceState(const WLXOnWristDeviceState& state);
    void updateOnWristDeviceStateWithBlock(const std::function<void(WLXOnWristDeviceState&)>& edit);
    void accessClientConnectionsWithBlock(
        const std::function<void(std::vector<std::shared_ptr<kestros::qpc::ObjectConnection>>&)>& block);
    void lockForInitialWristDetectIfNeeded();
    void fakeOnWristSettingChangedExternally();
    static bool fakeAlwaysOnWrist();
    static bool wristDetectionEnabledRestriction();
    void disableWristDetectionSettingChangedExternally();
    static void postDisableWristDetectionSettingChangedNotification();
    static bool wristDetectionDisabledPreference();
    static bool isWristDetectionDisabled();
    void lockDeviceIfPossible();
    void chargerStateDidChange();
    static bool isDeviceCharging();
    void setupDefaultObservers();
    void onWristDeviceStateDidChange(const WLXOnWristDeviceState& state);

    std::unique_ptr<WLXDeviceLockDisableAssertion> onWristLockDisableAssertion_;
    std::shared_ptr<Service> service_;
    std::mutex connectionsLock_;
    std::vector<std::shared_ptr<kestros::qpc::ObjectConnection>> clientConnections_;
    std::shared_ptr<WLXWristDetectionSensor> wristDetectionSensor_;
    WLXOnWristDeviceState onWristDeviceState_;
    std::atomic<int64_t> effectiveState_{2};
    bool allowWristDetectWhileCharging_ = false;
    std::vector<std::shared_ptr<WLXOnWristDeviceStateObserver>> onWristDeviceStateObservers_;
    bool waitingForInitialWristDetect_ = false;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::vector<int> notifyTokens_;
    int restrictionObservation_ = -1;
};

}  // namespace whirlex
