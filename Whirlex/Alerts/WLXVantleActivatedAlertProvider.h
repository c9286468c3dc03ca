#pragma once

// On internal installs, and only when "VantleActivatedAlertEnabled" of "com.quillon.Whirlex" is
// on, a short full-screen notice that this device has just become the paired phone's active
// device. The notice leaves 2.5 s after it appeared, or after the last activation that came while
// it was up. Main thread.

#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

inline constexpr const char* kWLXVantleDidBecomeActiveNotification = "com.quillon.peltoregistry.vantledidbecomeactive";
inline constexpr const char* kWLXVantleActivatedAlertEnabledKey = "VantleActivatedAlertEnabled";
inline constexpr const char* kWLXWhirlexPreferencesDomain = "com.quillon.Whirlex";
inline constexpr const char* kWLXVantleActivatedAlertServiceName = "com.quillon.whirlex.vantleactivatedalert";
inline constexpr const char* kWLXVantleActivatedAlertText = "Quillon Vantle Became Active";
inline constexpr uint32_t kWLXVantleActivatedAlertSound = 1400;
inline constexpr double kWLXVantleActivatedAlertSeconds = 2.5;

class WLXVantleActivatedAlertViewController;

class WLXVantleActivatedAlertViewControllerDelegate {
public:
    virtual ~WLXVantleActivatedAlertViewControllerDelegate() = default;
    virtual void activeAlertDidAppear(WLXVantleActivatedAlertViewController& vc) = 0;
    virtual void activeAlertDidDisappear(WLXVantleActivatedAlertViewController& vc) = 0;
};

class WLXVantleActivatedAlertView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXVantleActivatedAlertView> create(const kestros::ui::Rect& frame);
    explicit WLXVantleActivatedAlertView(const kestros::ui::Rect& frame) : View(frame) {}
    void layoutSubviews() override;
    const std::shared_ptr<kestros::ui::Label>& textLabel() const { return textLabel_; }
    std::string className() const override { return "WLXVantleActivatedAlertView"; }

private:
    std::shared_ptr<kestros::ui::Label> textLabel_;
};

class WLXVantleActivatedAlertViewController : public kestros::ui::WUISAlertViewController {
public:
    WLXVantleActivatedAlertViewController();
    void setDelegate(std::weak_ptr<WLXVantleActivatedAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<WLXVantleActivatedAlertView>& activeAlertView() const { return activeAlertView_; }
    const std::shared_ptr<kestros::ui::WUISAlertBackgroundView>& backgroundView() const { return backgroundView_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXVantleActivatedAlertViewController"; }

private:
    void fadeAlertView(double alpha, bool animated);
    std::weak_ptr<WLXVantleActivatedAlertViewControllerDelegate> delegate_;
    std::shared_ptr<kestros::ui::WUISAlertBackgroundView> backgroundView_;
    std::shared_ptr<WLXVantleActivatedAlertView> activeAlertView_;
};

class WLXVantleActivatedAlertProvider : public WLXAlertProvider, public WLXVantleActivatedAlertViewControllerDelegate {
public:
    // None on installs that are not internal: the feature does nothing there.
    static std::shared_ptr<WLXVantleActivatedAlertProvider> sharedInstance();
    ~WLXVantleActivatedAlertProvider() override;

    void startListeningForActiveVantleChanges();
    void stopListeningForActiveVantleChanges();
    bool isListeningForActiveVantleChanges() const { return isListeningForChanges_; }

    void activeAlertDidAppear(WLXVantleActivatedAlertViewController& vc) override;
    void activeAlertDidDisappear(WLXVantleActivatedAlertViewController& vc) override;
    std::shared_ptr<WLXVantleActivatedAlertViewController> alertController() const { return alertController_.lock(); }
    bool hasAppeared() const { return hasAppeared_; }
    std::string providerName() const override { return "WLXVantleActivatedAlertProvider"; }

    // The registry said this device became the active one.
    void activeVantleDidChange();

private:
    void presentActiveAlert();
    void resetActiveAlertTimer();
    void timerFired(kestros::wlx::WLXPITimer& timer);

    std::weak_ptr<WLXVantleActivatedAlertViewController> alertController_;
    bool hasAppeared_ = false;
    bool isListeningForChanges_ = false;
    std::shared_ptr<kestros::wlx::WLXPITimer> timer_;
    int notifyToken_ = -1;
};

}  // namespace whirlex
