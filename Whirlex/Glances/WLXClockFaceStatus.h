#pragma once

// The clock face's row of status indicators. The aggregator gathers seven facts from their
// sources into one record (on its serial queue) and tells its observers, on the main queue, of
// every update; the status view controller is the face's status area and shows either the
// unlocked or the locked list of states. The workout manager supplies the workout fact.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXConnectionStatusObserver.h"
#include "Whirlex/Glances/WUISStatusView.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Notifications/WLXNotificationCenterModelObserver.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ViewController.h"

namespace kestros::device {
class RadiosPreferences;
}

namespace whirlex {

// The clock-face kit's status-bar settings: whether the face may show the notifications indicator.
// The wearer sets it on the phone; the paired preference synchronisation writes it into the kit's
// preference domain (so can `kestrosctl defaults write`). The setting is read at first use and
// followed from then on: each change posts kPKCStatusBarSettingsDidChangeNotification through the
// plug-in interface's weak notification centre, on the main queue.
inline constexpr const char* kPKCStatusBarSettingsDidChangeNotification = "PKCStatusBarSettingsDidChangeNotification";
inline constexpr const char* kPKCStatusBarWillChangeNotification = "PKCStatusBarWillChangeNotification";
inline constexpr const char* kPKCStatusBarSettingsDomain = "com.quillon.clockfacekit";
inline constexpr const char* kPKCNotificationsIndicatorEnabledKey = "NotificationsIndicatorEnabled";  // bool, default true
class PKCStatusBarSettings {
public:
    static bool canDisplayNotificationsIndicator();
    // Writes the setting to the kit's domain and posts kPKCStatusBarSettingsDidChangeNotification.
    static void setCanDisplayNotificationsIndicator(bool can);
};

// Whether the store demo mode runs.
bool WLXIsRunningInDemoMode();

// The workout state's picture, one per device variant, from the shell's own resources (its
// bundle, else its folder of the installation); none when the shell has none for the variant.
inline constexpr const char* kWLXClockFaceWorkoutCompactImageName = "status-state-clockFace-workout-compact";
inline constexpr const char* kWLXClockFaceWorkoutRegularImageName = "status-state-clockFace-workout-regular";
kestros::ui::ImagePtr WLXClockFaceStatusWorkoutImage(kestros::ui::DeviceVariant variant);

class WLXClockFaceStatus {
public:
    bool isDoNotDisturbEnabled() const { return doNotDisturbEnabled_; }
    bool isAirplaneModeEnabled() const { return airplaneModeEnabled_; }
    bool areUnreadNotificationsAvailable() const { return unreadNotificationsAvailable_; }
    bool isLocked() const { return locked_; }
    bool isCharging() const { return charging_; }
    bool isDisconnected() const { return disconnected_; }
    bool isWorkoutActive() const { return workoutActive_; }
    void setDoNotDisturbEnabled(bool v) { doNotDisturbEnabled_ = v; }
    void setAirplaneModeEnabled(bool v) { airplaneModeEnabled_ = v; }
    void setUnreadNotificationsAvailable(bool v) { unreadNotificationsAvailable_ = v; }
    void setLocked(bool v) { locked_ = v; }
    void setCharging(bool v) { charging_ = v; }
    void setDisconnected(bool v) { disconnected_ = v; }
    void setWorkoutActive(bool v) { workoutActive_ = v; }

    bool hasStatus() const { return hash() != 0; }
    bool operator==(const WLXClockFaceStatus& o) const { return hash() == o.hash(); }
    // One bit per fact, in field order.
    unsigned hash() const;
    std::string description() const;

private:
    bool doNotDisturbEnabled_ = false, airplaneModeEnabled_ = false, unreadNotificationsAvailable_ = false, locked_ = false,
         charging_ = false, disconnected_ = false, workoutActive_ = false;
};

class WLXClockFaceStatusAggregator;

class WLXCLockFaceStatusObserver {
public:
    virtual ~WLXCLockFaceStatusObserver() = default;
    virtual void statusAggregatorDidUpdateStatus(WLXClockFaceStatusAggregator& aggregator, const WLXClockFaceStatus& status) = 0;
};

class WLXClockFaceStatusAggregator : public WLXSharedComponent<WLXClockFaceStatusAggregator>,
                                     public WLXNotificationCenterModelObserver,
                                     public WLXSConnectionStatusObserver,
                                     public std::enable_shared_from_this<WLXClockFaceStatusAggregator> {
public:
    static constexpr const char* kComponentName = "WLXClockFaceStatusAggregator";
    static constexpr const char* kStatusQueueLabel = "com.quillon.whirlex.clockfacestatusaggregator.statusState";
    static std::shared_ptr<WLXClockFaceStatusAggregator> sharedStatusAggregator() { return sharedInstance(); }
    ~WLXClockFaceStatusAggregator() override;

    // Not owned: an observer removes itself before it goes.
    void addObserver(WLXCLockFaceStatusObserver* observer);
    void removeObserver(WLXCLockFaceStatusObserver* observer);
    WLXClockFaceStatus currentStatus();

    void notificationCenterModelAddedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr&) override {}
    void notificationCenterModelRemovedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr&) override {}
    void notificationCenterModelModifiedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr&) override {}
    void notificationCenterModelDidChangeUnreadNotificationStatus(WLXNotificationCenterModel&, bool hasUnread) override;
    void connectionStatusDidChange(uint32_t status, double lastConnection) override;
    // The radio preferences' delegate call.
    void airplaneModeChanged();

private:
    friend class WLXSharedComponent<WLXClockFaceStatusAggregator>;
    WLXClockFaceStatusAggregator();
    void didCreate();
    void updateCurrentStatusWithBlock(std::function<void(WLXClockFaceStatus&)> block);
    // The block checks and changes the record in the same task and answers whether it changed;
    // only a change is told and logged.
    void updateCurrentStatusIfChanged(std::function<bool(WLXClockFaceStatus&)> block);
    void notifyObserversOfNewStatus(const WLXClockFaceStatus& status);
    void updateStatusBarServerForAirplaneModeEnabled(bool enabled);
    void batteryStatusChanged();

    std::set<WLXCLockFaceStatusObserver*> observers_;
    std::mutex observersLock_;
    kestros::dispatch::QueuePtr statusStateQueue_;
    WLXClockFaceStatus currentStatus_;
    std::unique_ptr<kestros::device::RadiosPreferences> airplaneModeController_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    // Stands for the aggregator with the notification-list model, holding it weakly.
    struct ModelForwarder : WLXNotificationCenterModelObserver {
        explicit ModelForwarder(std::weak_ptr<WLXClockFaceStatusAggregator> a) : aggregator(std::move(a)) {}
        void notificationCenterModelAddedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr&) override {}
        void notificationCenterModelRemovedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr&) override {}
        void notificationCenterModelModifiedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr&) override {}
        void notificationCenterModelDidChangeUnreadNotificationStatus(WLXNotificationCenterModel& m, bool hasUnread) override {
            if (auto a = aggregator.lock()) a->notificationCenterModelDidChangeUnreadNotificationStatus(m, hasUnread);
        }
        std::weak_ptr<WLXClockFaceStatusAggregator> aggregator;
    };
    std::shared_ptr<ModelForwarder> modelForwarder_;
    std::weak_ptr<WLXNotificationCenterModel> model_;
};

inline constexpr const char* kWLXWorkoutManagerActiveWorkoutDidChangeNotification = "WLXWorkoutManagerActiveWorkoutDidChangeNotification";

class WLXWorkoutActiveManager : public WLXSharedComponent<WLXWorkoutActiveManager>,
                                public std::enable_shared_from_this<WLXWorkoutActiveManager> {
public:
    static constexpr const char* kComponentName = "WLXWorkoutActiveManager";
    static constexpr const char* kQueueLabel = "com.quillon.whirlex.wlxworkoutchanged";
    ~WLXWorkoutActiveManager();
    bool workoutActive() const { return workoutActive_; }
    bool isRegistered() const { return workoutNotifyToken_ != -1; }

private:
    friend class WLXSharedComponent<WLXWorkoutActiveManager>;
    WLXWorkoutActiveManager() = default;
    void didCreate();
    void updateWorkoutActive();

    int workoutNotifyToken_ = -1;
    kestros::dispatch::QueuePtr queue_;
    bool workoutActive_ = false;
};

class WLXClockFaceStatusViewController : public kestros::ui::ViewController,
                                         public WLXCLockFaceStatusObserver,
                                         public WUISStatusViewDataSource {
public:
    static std::shared_ptr<WLXClockFaceStatusViewController> create();
    ~WLXClockFaceStatusViewController() override;

    void loadView() override;
    std::string className() const override { return "WLXClockFaceStatusViewController"; }
    void startObservingEvents();
    void stopObservingEvents();

    void statusAggregatorDidUpdateStatus(WLXClockFaceStatusAggregator&, const WLXClockFaceStatus& status) override;
    void setStatus(const WLXClockFaceStatus& status);
    const WLXClockFaceStatus& status() const { return currentStatus_; }

    size_t numberOfStatesForStatusView(WUISStatusView&) override { return currentStates_.size(); }
    WUISStatusStatePtr stateByIndex(size_t index, WUISStatusView&) override;

    bool isDisplayingStatus() const;
    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    void setVerticalPadding(double p);
    void setChargingStatusShowsPercentage(bool show);
    bool isChargingStatusShowingPercentage() const;

    const std::shared_ptr<WUISStatusView>& statusView() const { return statusView_; }
    // The names of the list shown now, in order.
    std::vector<std::string> currentStateNames() const;
    WUISStatusStatePtr stateNamed(const std::string& name) const;
    bool isBacklightOff() const { return backlightOff_; }

private:
    WLXClockFaceStatusViewController() = default;
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeViewController(A&&...);
    void initializeStatusObjectsIfNecessary();
    void positionStatusView();
    void setStatusViewState(const WUISStatusStatePtr& state, bool active);
    void setStatusViewHidden(bool hidden, bool animated);
    void notificationIndicatorSettingsChanged();
    void backlightDidTurnOn();
    void backlightDidTurnOff();
    void batteryLevelChanged();
    void prepareToAnimate();
    void animate();
    void postStatusBarWillChange();

    bool isObservingEvents_ = false;
    std::shared_ptr<WUISStatusView> statusView_;
    WLXClockFaceStatus currentStatus_;
    std::vector<WUISStatusStatePtr> currentStates_;
    std::vector<WUISStatusStatePtr> statusViewUnlockedStates_, statusViewLockedStates_;
    std::map<std::string, WUISStatusStatePtr> statusViewStatesMap_;
    bool backlightOff_ = false;
    double verticalPadding_ = 4.5;
    std::vector<kestros::notify::ObserverToken> tokens_;
};

}  // namespace whirlex
