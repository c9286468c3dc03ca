#pragma once

// The charging alert: when the wearer puts the device on its charger, a full-screen alert with a
// battery ring around a charging picture and the percentage ("charged" while charging or full,
// "remaining" otherwise), with the charging sound. It takes itself down 2.5 s after it appeared;
// going back on the charger while it is up restarts that time and plays the sound again. The
// provider is an observer of the charging manager and shows its view controller through the
// alert manager. Main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Power/WLXBatteryLevelViews.h"
#include "Whirlex/Power/WLXChargingManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

inline constexpr const char* kWLXChargingAlertServiceName = "com.quillon.whirlex.chargingalert";
inline constexpr uint32_t kWLXChargingAlertPriority = 200;
inline constexpr double kWLXChargingAlertDismissalSeconds = 2.5;
inline constexpr double kWLXChargingAlertFadeSeconds = 0.5;
inline constexpr const char* kWLXChargingAlertImageName = "charging-alert";
inline constexpr const char* kWLXChargingAlertLowImageName = "charging-alert-low";
// The status bar's low-battery level, a whole percentage.
inline constexpr int kWLXStatusBarLowBatteryLevel = 20;

class WLXChargingAlertViewController;

class WLXChargingAlertViewControllerDelegate {
public:
    virtual ~WLXChargingAlertViewControllerDelegate() = default;
    virtual void chargingAlertDidAppear(WLXChargingAlertViewController& controller) = 0;
    virtual void chargingAlertDidDisappear(WLXChargingAlertViewController& controller) = 0;
};

// The ring, picture and percentage line of the alert.
class WLXChargingAlertView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXChargingAlertView> create(const kestros::ui::Rect& frame);

    float batteryLevel() const { return batteryLevel_; }
    // A level within FLT_EPSILON of the stored one changes nothing.
    void setBatteryLevel(float level);
    // The platform battery state: 0 unknown, 1 unplugged, 2 charging, 3 full.
    int32_t batteryState() const { return batteryState_; }
    void setBatteryState(int32_t state);
    void layoutSubviews() override;

    static kestros::ui::ImagePtr _imageForBatteryLevel(float level);
    static float _lowBatteryThreshold();
    static std::string _textForBatteryState(int32_t state, float level);

    const std::shared_ptr<kestros::ui::Label>& chargingStateLabel() const { return chargingStateLabel_; }
    const std::shared_ptr<kestros::ui::ImageView>& chargingStateImageView() const { return chargingStateImageView_; }
    const std::shared_ptr<WLXBatteryLevelRingView>& ringView() const { return ringView_; }
    std::string className() const override { return "WLXChargingAlertView"; }

protected:
    explicit WLXChargingAlertView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    std::shared_ptr<kestros::ui::Label> chargingStateLabel_;
    std::shared_ptr<kestros::ui::ImageView> chargingStateImageView_;
    std::shared_ptr<WLXBatteryLevelRingView> ringView_;
    float batteryLevel_ = 0;
    int32_t batteryState_ = 0;
};

class WLXChargingAlertViewController : public kestros::ui::WUISAlertViewController {
public:
    // Follows the device's battery level and state from its creation on.
    static std::shared_ptr<WLXChargingAlertViewController> create();
    ~WLXChargingAlertViewController() override;

    std::shared_ptr<WLXChargingAlertViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXChargingAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<kestros::ui::WUISAlertBackgroundView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<WLXChargingAlertView>& chargingAlertView() const { return chargingAlertView_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXChargingAlertViewController"; }

    void _updateBatteryLevel();
    void _updateBatteryState();

private:
    WLXChargingAlertViewController();
    std::weak_ptr<WLXChargingAlertViewControllerDelegate> delegate_;
    std::shared_ptr<kestros::ui::WUISAlertBackgroundView> backgroundView_;
    std::shared_ptr<WLXChargingAlertView> chargingAlertView_;
    kestros::notify::ObserverToken levelToken_, stateToken_;
};

class WLXChargingAlertProvider : public WLXAlertProvider,
                                 public WLXChargingAlertViewControllerDelegate,
                                 public WLXChargingChangeObserver {
public:
    // Made once and registered with the alert manager.
    static std::shared_ptr<WLXChargingAlertProvider> sharedInstance();
    ~WLXChargingAlertProvider() override;
    std::string providerName() const override { return "WLXChargingAlertProvider"; }

    // Once: takes the charger state the wearer sees and joins the charging manager's observers.
    void startListeningForBatteryChanges();
    void stopListeningForBatteryChanges();
    bool isListeningForBatteryChanges() const { return isListeningForChanges_; }
    // Starts or stops listening.
    void setListeningForBatteryChanges(bool listening) {
        if (listening) startListeningForBatteryChanges();
        else stopListeningForBatteryChanges();
    }

    // The charging manager's observer.
    bool onChargerWillAlert() override;
    void offCharger() override;
    bool respondsToOnChargerWillAlert() const override { return true; }
    bool respondsToOffCharger() const override { return true; }

    void chargingAlertDidAppear(WLXChargingAlertViewController& controller) override;
    void chargingAlertDidDisappear(WLXChargingAlertViewController& controller) override;

    std::shared_ptr<WLXChargingAlertViewController> alertController() const { return alertController_.lock(); }
    bool isCharging() const { return isCharging_; }
    bool hasAppeared() const { return hasAppeared_; }
    bool hasTimer() const { return timer_ != nullptr; }

    void _chargingChanged(bool charging);
    void _presentChargingAlert();
    void _resetChargingAlertTimer(bool playSound);
    void _timerFired(kestros::wlx::WLXPITimer& timer);

private:
    WLXChargingAlertProvider() = default;
    std::weak_ptr<WLXChargingAlertViewController> alertController_;
    bool isCharging_ = false;
    bool hasAppeared_ = false;
    bool isListeningForChanges_ = false;
    std::shared_ptr<kestros::wlx::WLXPITimer> timer_;
};

}  // namespace whirlex
