#pragma once

// The low-battery alert: when the battery falls to 10 % or below while the device is neither
// charging nor on external power, a notification-style alert with a battery gauge icon, a title,
// a warning with the percentage and one action that offers power reserve, played with system
// sound 1434. A two-state memory raises it once per descent through 10 %; plugging in takes it
// down. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXBaseAlertViewController.h"
#include "Whirlex/Notifications/WLXQuickLongLookViewController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

inline constexpr float kWLXLowBatteryThreshold = 0.1f;
inline constexpr uint32_t kWLXLowBatterySoundID = 1434;
inline constexpr uint32_t kWLXLowBatterySoundBehavior = 1;
inline constexpr const char* kWLXBatteryAlertUITriggerName = "com.quillon.whirlex.batteryalert";
inline constexpr const char* kWLXBatteryAlertServiceName = "com.quillon.whirlex.battery.alert";

class WLXBatteryAlertViewController;

class WLXBatteryAlertViewControllerDelegate {
public:
    virtual ~WLXBatteryAlertViewControllerDelegate() = default;
    // The view controller asks to be taken down.
    virtual void deactivateController(WLXBatteryAlertViewController& controller) = 0;
    // It has been deactivated.
    virtual void controllerDidDeactivate(WLXBatteryAlertViewController& controller) = 0;
};

// Its content is a two-stage long-look page with the alert's title and warning; this controller
// fills the page's header and hears of its menu and gestures. The background, the time label, the
// idle time and the dismissal come from the common alert base.
class WLXBatteryAlertViewController : public WLXBaseAlertViewController,
                                      public WUISAlertHeaderViewDataSource,
                                      public WUISBulletinActionMenuDelegate {
public:
    static std::shared_ptr<WLXBatteryAlertViewController> create(float capacity);
    ~WLXBatteryAlertViewController() override;

    // Header data.
    std::string titleForHeaderView() const { return title_; }
    kestros::ui::Color titleColorForHeaderView() const { return kestros::ui::Color::whiteColor(); }
    const std::string& subtitleForHeaderView() const { return message_; }
    kestros::ui::Color subtitleColorForHeaderView() const;
    const kestros::ui::ImagePtr& iconForHeaderView() const { return headerViewIcon_; }
    std::string longLookTitleForHeaderView() const { return longLookTitle_; }
    kestros::ui::Color longLookTitleColorForHeaderView() const { return kestros::ui::Color::whiteColor(); }
    const kestros::ui::ImagePtr& longLookIconForHeaderView() const { return longLookHeaderViewIcon_; }
    kestros::ui::Color longLookPlatterColorForHeaderView() const { return kestros::ui::Color::white(1, 0.2); }
    // The same, as the page's header asks.
    std::string titleForHeaderView(WUISAlertHeaderView&) override { return title_; }
    kestros::ui::ImagePtr iconForHeaderView(WUISAlertHeaderView&) override { return headerViewIcon_; }
    kestros::ui::ImagePtr longLookIconForHeaderView(WUISAlertHeaderView&) override { return longLookHeaderViewIcon_; }
    kestros::ui::Color titleColorForHeaderView(WUISAlertHeaderView&) override { return titleColorForHeaderView(); }
    std::string longLookTitleForHeaderView(WUISAlertHeaderView&) override { return longLookTitle_; }
    kestros::ui::Color longLookTitleColorForHeaderView(WUISAlertHeaderView&) override { return longLookTitleColorForHeaderView(); }

    const std::string& message() const { return message_; }
    const WUISBulletinActionMenuPtr& actionMenu() const { return actionMenu_; }
    bool pendingAnimateIn() const { return pendingAnimateIn_; }
    bool disappeared() const { return disappeared_; }
    std::shared_ptr<WLXBatteryAlertViewControllerDelegate> controllerDelegate() const { return controllerDelegate_.lock(); }
    void setControllerDelegate(std::weak_ptr<WLXBatteryAlertViewControllerDelegate> d) { controllerDelegate_ = std::move(d); }
    // The page that shows the alert's quick look and long look.
    const std::shared_ptr<WLXQuickLongLookViewController>& contentController() const { return page_; }

    // Action menu delegate.
    void bulletinActionMenuDidSelectItem(WUISBulletinActionMenu& menu, const VUKActionItem& item) override;
    void didDismissBulletinActionMenu(WUISBulletinActionMenu& menu) override;
    // Quick/long look delegate.
    void requestDismissQuickLongLook() override;
    void _dismissAction(const VUKActionItem& item);
    void _enterPowerReserve(const VUKActionItem& item);

    bool canBeSilencedByDND() const override { return false; }
    bool allowAutoDismissAfterBacklightOff() const override { return false; }
    void deactivate() override;

    // Transitions.
    void animateInForInitialTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateInPostTransitionIfNeeded() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "WLXBatteryAlertViewController"; }

    // Quick-look and long-look icon sides for this device.
    static double quickLookIconSide();
    static double longLookIconSide();

private:
    explicit WLXBatteryAlertViewController(float capacity);
    void initActionMenu();
    // The page's quick look, then its long look when it is ready.
    void runQuickLookAnimation(std::function<void()> afterQuickLook, std::function<void()> afterLongLook);
    void stopObservingBacklight();

    bool pendingAnimateIn_ = false;
    bool disappeared_ = false;
    bool sirened_ = false;
    float capacity_ = 0;
    std::weak_ptr<WLXBatteryAlertViewControllerDelegate> controllerDelegate_;
    WUISBulletinActionMenuPtr actionMenu_;
    std::shared_ptr<WLXQuickLongLookViewController> page_;
    kestros::ui::ImagePtr headerViewIcon_, longLookHeaderViewIcon_;
    std::string title_, longLookTitle_, message_;
    kestros::notify::ObserverToken backlightToken_;
    bool observingBacklight_ = false;
};

class WLXBatteryAlertProvider : public WLXAlertProvider,
                                public WLXBatteryAlertViewControllerDelegate,
                                public kestros::wlx::WLXSUIProvider {
public:
    // Made once: observes the battery status and registers with the alert manager and the UI
    // triggers.
    static std::shared_ptr<WLXBatteryAlertProvider> sharedInstance();
    ~WLXBatteryAlertProvider() override;
    std::string providerName() const override { return "WLXBatteryAlertProvider"; }

    void _statusUpdated();
    void _changeBatteryAlertStateWithLevel(float level);
    void _changeBatteryAlertState(int32_t state);
    void _activateAlertWithLevel(float level);
    void _deactivateAlert();

    void deactivateController(WLXBatteryAlertViewController& controller) override;
    void controllerDidDeactivate(WLXBatteryAlertViewController& controller) override;
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

    const std::shared_ptr<WLXBatteryAlertViewController>& controller() const { return controller_; }
    int32_t batteryAlertState() const { return batteryAlertState_; }
    void setBatteryAlertState(int32_t state) { batteryAlertState_ = state; }
    bool isObservingBacklight() const { return observingBacklight_; }
    // The UI trigger's random numbers (tests).
    static void setRandomSourceForTests(std::function<uint32_t()> source);

private:
    WLXBatteryAlertProvider() = default;
    void start();
    void stopObservingBacklight();

    std::shared_ptr<WLXBatteryAlertViewController> controller_;
    int32_t batteryAlertState_ = 0;
    std::vector<kestros::notify::ObserverToken> statusTokens_;
    kestros::notify::ObserverToken backlightToken_;
    bool observingBacklight_ = false;
};

}  // namespace whirlex
