#pragma once

// The common base of the shell's notification-style alerts (bulletins, battery): the alert's
// background, a small live time label in the top right corner and a child content controller that
// shows the quick and long look. While an alert is up the screen goes off after 15 s of idle; the
// time label shows only at the top of a long look; the alert animates itself in and out.
// Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Whirlex/Alerts/WUISBulletinQuickLongLook.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/DigitalTimeLabel.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

// What the UI services give an alert whose creator names no priority.
inline constexpr uint32_t kWUISAlertDefaultPriority = 100;
inline constexpr double kWLXBaseAlertIdleSeconds = 15;
inline constexpr const char* kWLXBaseAlertIdleReason = "WLXUIBacklightOffReason";

// Dismissal styles of animateOutWithContext.
inline constexpr unsigned kWLXAlertAnimateOutSlideDown = 0;
inline constexpr unsigned kWLXAlertAnimateOutFadeContent = 1;
inline constexpr unsigned kWLXAlertAnimateOutSwipedAway = 2;
inline constexpr unsigned kWLXAlertAnimateOutAfterAction = 3;
inline constexpr unsigned kWLXAlertAnimateOutImmediately = 4;

struct WLXBaseAlertLayout {
    double timeLabelFontSize = 15;
    double timeLabelTop = -0.5;
    double timeLabelRightInset = 2.5;
    double slideDownDistance = 28;
    static WLXBaseAlertLayout forVariant(int variant);
    // Fixed when the class is first used.
    static const WLXBaseAlertLayout& current();
};

class WLXBaseAlertViewController : public kestros::ui::WUISAlertViewController,
                                   public kestros::ui::WUISAlertAnimatedTransitioning,
                                   public WUISBulletinQuickLongLookDelegate {
public:
    explicit WLXBaseAlertViewController(std::string serviceName);
    WLXBaseAlertViewController(uint32_t priority, std::string serviceName);

    // Set by the subclass before the view loads; a view controller that is a quick/long-look content.
    const kestros::ui::ViewControllerPtr& contentController() const { return contentController_; }
    void setContentController(kestros::ui::ViewControllerPtr c) { contentController_ = std::move(c); }
    const std::shared_ptr<kestros::ui::VFKDigitalTimeLabel>& timeLabel() const { return timeLabel_; }
    const std::shared_ptr<kestros::ui::WUISAlertBackgroundView>& backgroundView() const { return backgroundView_; }
    kestros::ui::Point contentOffset() const { return contentOffset_; }
    void setContentOffset(kestros::ui::Point p) { contentOffset_ = p; }

    // Hooks: the first lays out, animates the alert in and completes the transition; the second
    // runs when the view appears while the backlight is (or is turning) on.
    virtual void animateInForInitialTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr&) {}
    virtual void animateInPostTransitionIfNeeded() {}

    void animateIn(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context);
    // Subclasses that know better why the alert goes choose the style.
    virtual void animateOut(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context);
    virtual unsigned animateOutStyle() const;
    void animateOutWithContext(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context, unsigned style);
    void fadeOutWithCompletion(std::function<void(bool finished)> completion);
    void fadeTimeLabelIfNeeded();

    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;

    void quickLongLookDidPresentMode(int mode) override;
    void quickLongLookDidScrollToContentOffset(kestros::ui::Point offset) override;
    void quickLongLookDidEndScrollingAtContentOffset(kestros::ui::Point offset) override;
    void willBeginDraggingInQuickLongLook() override;
    std::shared_ptr<kestros::ui::WUISAlertBackground> alertBackground() const override { return background(); }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillLayoutSubviews();
    std::string className() const override { return "WLXBaseAlertViewController"; }

protected:
    WUISBulletinQuickLongLookContent* content() const;
    kestros::ui::ViewPtr contentView() const;

private:
    std::shared_ptr<kestros::ui::VFKDigitalTimeLabel> timeLabel_;
    std::shared_ptr<kestros::ui::WUISAlertBackgroundView> backgroundView_;
    kestros::ui::ViewControllerPtr contentController_;
    kestros::ui::Point contentOffset_{0, 0};
};

}  // namespace whirlex
