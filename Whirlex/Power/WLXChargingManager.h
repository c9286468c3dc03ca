#pragma once

// Tells the parts of the shell that care when the device goes on or off its charger and, while on
// it, how it lies, so that exactly one reaction follows a placement: an orientation-specific one
// (the nightstand clock when the device lies on its side) or a generic one (the charging alert).
// The charger is debounced by a 0.5 s off-charger timer and orientation changes by a 0.5 s timer;
// the charging sound plays when an observer reacted; orientation sensing runs only while needed.
// Driven by the battery status's AC notification. Main thread; the observer list is also locked
// so observers may come and go from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

inline constexpr uint32_t kWLXChargingSoundID = 1446;
inline constexpr double kWLXChargingHysteresisSeconds = 0.5;
inline constexpr const char* kWLXChargingManagerOffChargerTimerIdentifier = "com.quillon.wlxchargingmanager.offcharger";
inline constexpr const char* kWLXChargingManagerOrientationTimerIdentifier = "com.quillon.wlxchargingmanager.onacorientation";

// Every operation is optional: an observer says which it answers.
class WLXChargingChangeObserver {
public:
    virtual ~WLXChargingChangeObserver() = default;
    virtual void offCharger() {}
    virtual void offChargerWithHysteresis(bool) {}
    // True: this observer reacted to the placement.
    virtual bool onChargerWillAlert() { return false; }
    virtual bool onChargerWillAlertWithOrientation(int64_t) { return false; }
    // True: this observer would react in that orientation.
    virtual bool alertsForOrientation(int64_t) { return false; }

    virtual bool respondsToOffCharger() const { return false; }
    virtual bool respondsToOffChargerWithHysteresis() const { return false; }
    virtual bool respondsToOnChargerWillAlert() const { return false; }
    // An observer that answers this is orientation-specific.
    virtual bool respondsToOnChargerWillAlertWithOrientation() const { return false; }
    virtual bool respondsToAlertsForOrientation() const { return false; }
};

// The observers, weakly, in the order they came.
class _WLXChargingChangeObservers {
public:
    enum Kind { kSpecific = 0, kAgnostic = 1, kAll = 2 };
    using Block = std::function<void(WLXChargingChangeObserver& observer, bool& stop)>;

    void addObserver(const std::shared_ptr<WLXChargingChangeObserver>& observer);
    // Clears the first entry that is the observer, and compacts.
    void removeObserver(const WLXChargingChangeObserver* observer);
    static bool observerIsSpecific(const WLXChargingChangeObserver& observer);
    bool someObserversAreSpecfic();
    // Walks the list under the lock, reading its length before each step; entries whose observer
    // has gone are compacted away at the end.
    void iterateThroughObserversOfKind(Kind kind, const Block& block);
    size_t countForTests();

private:
    std::recursive_mutex observersLock_;
    std::vector<std::weak_ptr<WLXChargingChangeObserver>> observers_;
};

class WLXChargingManager : public WLXSharedComponent<WLXChargingManager>,
                           public std::enable_shared_from_this<WLXChargingManager> {
public:
    static constexpr const char* kComponentName = "WLXChargingManager";
    ~WLXChargingManager();

    // Kept weakly. An orientation-specific observer starts orientation observation (on the main
    // queue) when the device is on AC.
    void addObserver(const std::shared_ptr<WLXChargingChangeObserver>& observer);
    void removeObserver(const WLXChargingChangeObserver* observer);

    bool allowOrientationChanges() const { return allowOrientationChanges_; }
    // On while on AC starts orientation observation; off stops it.
    void setAllowOrientationChanges(bool allow);

    bool isWaitingForOrientationChanges() const { return waitForOrientationChanges_; }
    bool areOrientationChangesEnabled() const { return orientationChangesEnabled_; }
    bool isOnAC() const { return onAC_; }
    bool hasPendingOffChargeTimer() const { return offChargeTimer_ != nullptr; }
    bool hasPendingOrientationTimer() const { return onAcOrientationTimer_ != nullptr; }

    // Once the shell has finished launching: system sound 1446.
    static void playChargingSound();

    void _acStatusChanged();
    void _deviceOrientationDidChange();

private:
    friend class WLXSharedComponent<WLXChargingManager>;
    WLXChargingManager() = default;
    void didCreate();
    void _beginObservingOrientationChanges();
    void _endObservingOrientationChanges();
    void _resetOrientationTimer();
    void _resetOffChargeTimer();
    bool callAgnosticObservers();
    bool callSpecificObservers(int64_t orientation);

    bool allowOrientationChanges_ = false;
    bool waitForOrientationChanges_ = false;
    bool orientationChangesEnabled_ = false;
    bool onAC_ = false;
    _WLXChargingChangeObservers observers_;
    std::shared_ptr<kestros::wlx::WLXPITimer> offChargeTimer_;
    std::shared_ptr<kestros::wlx::WLXPITimer> onAcOrientationTimer_;
    kestros::notify::ObserverToken acToken_;
    kestros::notify::ObserverToken orientationToken_;
    bool observingOrientation_ = false;
    int didLaunchToken_ = -1;
};

}  // namespace whirlex
