#pragma once

// The small status view a clock face shows while docked: the unread-notifications and
// do-not-disturb indicators, animated in when the backlight turns on. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXClockFaceStatus.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

// The facts of the clock-face status that the dock status shows.
struct WLXDockClockFaceStatus {
    bool isDoNotDisturbEnabled = false;
    bool areUnreadNotificationsAvailable = false;
};

// One indicator of the status view (style 2: the small dot form).
struct WLXStatusViewState {
    std::string name;
    int style = 2;
    bool active = false;
};

class WLXDockStatusViewController : public kestros::ui::ViewController, public WLXCLockFaceStatusObserver {
public:
    static std::shared_ptr<WLXDockStatusViewController> create();
    WLXDockStatusViewController();
    ~WLXDockStatusViewController() override;

    void loadView() override;
    std::string className() const override { return "WLXDockStatusViewController"; }

    // The status view's data source.
    int numberOfStatesForStatusView() const { return 2; }
    std::shared_ptr<WLXStatusViewState> stateByIndex(int index) const;
    // The clock-face status aggregator's report (main queue).
    void statusAggregatorDidUpdateStatus(const WLXDockClockFaceStatus& status) { _updateStatus(status); }
    void statusAggregatorDidUpdateStatus(WLXClockFaceStatusAggregator&, const WLXClockFaceStatus& status) override {
        _updateStatus({status.isDoNotDisturbEnabled(), status.areUnreadNotificationsAvailable()});
    }

    const std::vector<std::shared_ptr<WLXStatusViewState>>& states() const { return states_; }
    // Whether the status view shows its final state (the active indicators) or none.
    bool showsFinalState() const { return showsFinalState_; }
    bool lastShowWasAnimated() const { return lastShowAnimated_; }
    // The indicator views, in display order (unread, then do not disturb).
    const std::vector<kestros::ui::ViewPtr>& indicatorViews() const { return indicatorViews_; }

    // The status as its sources report it now.
    static WLXDockClockFaceStatus currentStatus();

    void _notificationIndicatorSettingsChanged();
    void _backlightDidTurnOn() { _animate(); }
    void _backlightDidTurnOff() { _prepareToAnimate(); }
    void _updateStatus(const WLXDockClockFaceStatus& status);
    static bool _canDisplayNotificationsIndicator() { return PKCStatusBarSettings::canDisplayNotificationsIndicator(); }

private:
    void _startObserving();
    void _stopObserving();
    void _prepareToAnimate();
    void _animate();
    void showState(bool finalState, bool animated);

    kestros::ui::ViewPtr statusView_;
    std::shared_ptr<WLXClockFaceStatusAggregator> aggregator_;
    std::vector<std::shared_ptr<WLXStatusViewState>> states_;
    std::vector<kestros::ui::ViewPtr> indicatorViews_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    bool showsFinalState_ = false;
    bool lastShowAnimated_ = false;
    bool unreadAvailable_ = false;
};

// What a clock face does with the dock status: while the device is docked, the dock provider's
// status view controller is its child, on top of its view.
class WLXDockStatusPresenter {
public:
    // Follows the dock notices for as long as the face lives (and shows the status now when docked).
    static void attach(const std::shared_ptr<kestros::ui::ViewController>& face);
    // The face's dock status child, if it shows one.
    static std::shared_ptr<WLXDockStatusViewController> shownBy(const kestros::ui::ViewController& face);
};

}  // namespace whirlex
