#include "Whirlex/Glances/WLXDockStatusViewController.h"

#include <atomic>

#include "Whirlex/Alerts/WLXDNDController.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace wlx = kestros::wlx;

namespace {
constexpr const char* kUnreadStateName = "unreadNotifications";
constexpr const char* kDoNotDisturbStateName = "doNotDisturb";
}  // namespace

std::shared_ptr<WLXDockStatusViewController> WLXDockStatusViewController::create() {
    auto vc = ui::makeViewController<WLXDockStatusViewController>();
    vc->_startObserving();
    vc->_updateStatus(currentStatus());
    return vc;
}

WLXDockStatusViewController::WLXDockStatusViewController() {
    auto unread = std::make_shared<WLXStatusViewState>(WLXStatusViewState{kUnreadStateName, 2, false});
    auto dnd = std::make_shared<WLXStatusViewState>(WLXStatusViewState{kDoNotDisturbStateName, 2, false});
    states_ = {unread, dnd};
}

WLXDockStatusViewController::~WLXDockStatusViewController() { _stopObserving(); }

WLXDockClockFaceStatus WLXDockStatusViewController::currentStatus() {
    if (WLXClockFaceStatusAggregator::exists()) {
        auto status = WLXClockFaceStatusAggregator::sharedStatusAggregator()->currentStatus();
        return {status.isDoNotDisturbEnabled(), status.areUnreadNotificationsAvailable()};
    }
    WLXDockClockFaceStatus s;
    s.isDoNotDisturbEnabled = WLXDNDController::exists() && WLXDNDController::sharedInstance()->doNotDisturbActive();
    return s;
}

void WLXDockStatusViewController::_startObserving() {
    std::weak_ptr<WLXDockStatusViewController> weak = std::static_pointer_cast<WLXDockStatusViewController>(shared());
    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    using Self = WLXDockStatusViewController;
    if (WLXClockFaceStatusAggregator::exists()) {
        aggregator_ = WLXClockFaceStatusAggregator::sharedStatusAggregator();
        aggregator_->addObserver(this);
    }
    tokens_.push_back(center.addObserver<Self>(weak, kPKCStatusBarSettingsDidChangeNotification,
                                               [](Self& s, const kestros::notify::Notification&) { s._notificationIndicatorSettingsChanged(); }));
    tokens_.push_back(center.addObserver<Self>(weak, wlx::WLXPIBacklightDidTurnOn,
                                               [](Self& s, const kestros::notify::Notification&) { s._backlightDidTurnOn(); }));
    tokens_.push_back(center.addObserver<Self>(weak, wlx::WLXPIBacklightDidTurnOff,
                                               [](Self& s, const kestros::notify::Notification&) { s._backlightDidTurnOff(); }));
    // The do-not-disturb fact of the clock-face status, as its controller announces it.
    tokens_.push_back(center.addObserver<Self>(weak, kWLXDNDChangedNotification, [](Self& s, const kestros::notify::Notification&) {
        auto status = currentStatus();
        status.areUnreadNotificationsAvailable = s.unreadAvailable_;
        s._updateStatus(status);
    }));
}

void WLXDockStatusViewController::_stopObserving() {
    if (aggregator_) aggregator_->removeObserver(this);
    aggregator_.reset();
    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    for (auto& t : tokens_) center.removeObserver(t);
    tokens_.clear();
}

void WLXDockStatusViewController::loadView() {
    double width = ui::Screen::main().bounds().size.width;
    auto container = ui::View::create(ui::Rect((width - 15) / 2, 3, 15, 14));
    container->setBackgroundColor(std::nullopt);
    container->setUserInteractionEnabled(false);
    statusView_ = ui::View::create(ui::Rect(0, 0, 15, 14));
    // Unread: a red dot on the left; do not disturb: a purple crescent on the right.
    auto unread = ui::View::create(ui::Rect(0, 4, 6, 6));
    unread->setBackgroundColor(ui::Color::rgb(1.0, 0.23, 0.19, 1));
    unread->setCornerRadius(3);
    auto dnd = ui::View::create(ui::Rect(8, 3, 7, 7));
    dnd->setBackgroundColor(ui::Color::rgb(0.55, 0.35, 0.95, 1));
    dnd->setCornerRadius(3.5);
    statusView_->addSubview(unread);
    statusView_->addSubview(dnd);
    indicatorViews_ = {unread, dnd};
    container->addSubview(statusView_);
    setView(container);
    showState(false, false);
    showState(true, false);
}

std::shared_ptr<WLXStatusViewState> WLXDockStatusViewController::stateByIndex(int index) const {
    if (index < 0 || index >= int(states_.size())) return nullptr;
    return states_[size_t(index)];
}

void WLXDockStatusViewController::showState(bool finalState, bool animated) {
    showsFinalState_ = finalState;
    lastShowAnimated_ = animated;
    for (size_t i = 0; i < indicatorViews_.size() && i < states_.size(); ++i)
        indicatorViews_[i]->setHidden(!(finalState && states_[i]->active));
}

void WLXDockStatusViewController::_updateStatus(const WLXDockClockFaceStatus& s) {
    unreadAvailable_ = s.areUnreadNotificationsAvailable;
    bool wantDND = s.isDoNotDisturbEnabled;
    bool wantUnread = _canDisplayNotificationsIndicator() && s.areUnreadNotificationsAvailable;
    bool changed = false;
    if (states_[1]->active != wantDND) {
        states_[1]->active = wantDND;
        changed = true;
    }
    if (states_[0]->active != wantUnread) {
        states_[0]->active = wantUnread;
        changed = true;
    }
    if (changed) _animate();
}

void WLXDockStatusViewController::_notificationIndicatorSettingsChanged() {
    auto& unread = states_[0];
    bool may = _canDisplayNotificationsIndicator();
    if (!unread->active && may && unreadAvailable_) {
        unread->active = true;
        _animate();
    } else if (unread->active && !may) {
        unread->active = false;
        _animate();
    }
}

void WLXDockStatusViewController::_animate() {
    auto backlight = wlx::WLXPIBacklight::provider();
    if (backlight && backlight->backlightWillScreenBeOn()) showState(true, true);
}

void WLXDockStatusViewController::_prepareToAnimate() { showState(false, false); }

namespace {
void updateDockStatus(kestros::ui::ViewController& face) {
    auto provider = wlx::WLXPIDock::provider();
    bool docked = provider && provider->isDocked();
    auto shown = WLXDockStatusPresenter::shownBy(face);
    if (docked && !shown) {
        auto vc = provider->createDockStatusViewController();
        if (!vc) return;
        face.addChildViewController(vc);
        face.view()->addSubview(vc->view());
        vc->didMoveToParentViewController(face.shared());
    } else if (!docked && shown) {
        shown->view()->removeFromSuperview();
        shown->removeFromParentViewController();
    }
}
}  // namespace

std::shared_ptr<WLXDockStatusViewController> WLXDockStatusPresenter::shownBy(const kestros::ui::ViewController& face) {
    for (const auto& child : face.childViewControllers())
        if (auto d = std::dynamic_pointer_cast<WLXDockStatusViewController>(child)) return d;
    return nullptr;
}

void WLXDockStatusPresenter::attach(const std::shared_ptr<kestros::ui::ViewController>& face) {
    auto& center = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    std::weak_ptr<kestros::ui::ViewController> weak = face;
    for (const char* name : {wlx::WLXPIDockDidDockNotification, wlx::WLXPIDockDidUndockNotification})
        center.addObserver<kestros::ui::ViewController>(
            weak, name, [](kestros::ui::ViewController& f, const kestros::notify::Notification&) { updateDockStatus(f); });
    updateDockStatus(*face);
}

}  // namespace whirlex
