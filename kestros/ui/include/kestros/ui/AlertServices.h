#pragma once

// The UI services' alert pieces the shell builds on: the alert view controller base, the item the
// policies judge (by alert service name only), presentation and suppression policies, the
// provider interfaces and the transition context.
//
// Presentation rules, for an incoming alert against an existing one: 0 refuse the incoming alert,
// 1 place it below the existing one, 2 let it displace the existing one, 3 place it above.
// Suppression rules: 0 refuse (or remove), 1 queue suppressed, any other value present.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

inline constexpr int WUISAlertPresentationRuleDeny = 0;
inline constexpr int WUISAlertPresentationRuleBelow = 1;
inline constexpr int WUISAlertPresentationRuleDisplace = 2;
inline constexpr int WUISAlertPresentationRuleAbove = 3;
// What a policy answers when it has no opinion on a pair; a composite passes over it.
inline constexpr int WUISAlertPresentationRuleUnspecified = -1;

inline constexpr int WUISAlertSuppressionRuleDeny = 0;
inline constexpr int WUISAlertSuppressionRuleQueue = 1;
inline constexpr int WUISAlertSuppressionRulePresent = 2;

inline constexpr int WUISAlertActivationResultNone = 0;
inline constexpr int WUISAlertActivationResultPresentable = 1;
inline constexpr int WUISAlertActivationResultTopmost = 2;
inline constexpr int WUISAlertActivationResultSuppressed = 3;

// Seconds an alert seen with the screen on may stay once the backlight went off.
inline constexpr double WUISAlertAutoDismissAfterBacklightOffTimeout = 16.0;

// Alert service names the default matrix knows.
inline constexpr const char* WUISAlertLockScreenServiceName = "com.quillon.whirlex.lockscreen";
inline constexpr const char* WUISAlertShutdownServiceName = "com.quillon.whirlex.shutdown";
inline constexpr const char* WUISAlertBulletinServiceName = "com.quillon.whirlex.bulletin.alert";

class WUISAlertItem {
public:
    explicit WUISAlertItem(std::string identifier) : identifier_(std::move(identifier)) {}
    const std::string& identifier() const { return identifier_; }

private:
    std::string identifier_;
};

class WUISAlertPolicy {
public:
    virtual ~WUISAlertPolicy() = default;
    // Whether the policy speaks for the pair at all; a composite asks only those that do.
    virtual bool hasPresentationRuleForExistingAlertItem(const WUISAlertItem&, const WUISAlertItem&) const {
        return true;
    }
    // The base class has no opinion on any pair.
    virtual int presentationRuleForExistingAlertItem(const WUISAlertItem& existing, const WUISAlertItem& incoming);
    virtual bool canRemoveAlertItem(const WUISAlertItem&) { return true; }
    // "Deny", "Below", "Displace", "Above"; "Unspecified" for -1, "Unknown (n)" otherwise.
    static std::string descriptionForRule(int rule);
};
using WUISAlertPolicyPtr = std::shared_ptr<WUISAlertPolicy>;

// Policies that speak for the pair asked newest first: the first with an opinion gives the rule,
// "above" when none has one (so a client's asserted policy overrides the defaults for the pairs it names). A removal is
// refused when any policy refuses it.
class WUISCompositeAlertPolicy : public WUISAlertPolicy {
public:
    void addAlertPolicy(WUISAlertPolicyPtr policy);
    // Removes that very policy (once, the newest occurrence).
    void removeAlertPolicy(const WUISAlertPolicyPtr& policy);
    const std::vector<WUISAlertPolicyPtr>& alertPolicies() const { return policies_; }
    int presentationRuleForExistingAlertItem(const WUISAlertItem& existing, const WUISAlertItem& incoming) override;
    bool canRemoveAlertItem(const WUISAlertItem& item) override;

private:
    std::vector<WUISAlertPolicyPtr> policies_;
};

// The default rules, by the class of each alert service name:
//   lock      "com.quillon.whirlex.lockscreen"
//   shutdown  "com.quillon.whirlex.shutdown"
//   bulletin  "com.quillon.whirlex.bulletin.alert"
//   system    every other "com.quillon.whirlex." name (battery, charging, power reserve, dialogs...)
//   other     everything else (apps, test alerts)
//
//   existing \ incoming  lock      shutdown  system    bulletin  other
//   lock                 Displace  Above     Above     Above     Below
//   shutdown             Below     Displace  Below     Below     Below
//   system               Below     Above     Above     Below     Below
//   bulletin             Below     Above     Above     Above     Below
//   other                Below     Above     Above     Above     Displace
//
// So the power-down screen is never covered, a new lock screen replaces the old one, system alerts
// go over notifications but notifications wait under them, and the newest notification is on top.
class WUISMatrixAlertPolicy : public WUISAlertPolicy {
public:
    enum AlertClass { kLock = 0, kShutdown = 1, kSystem = 2, kBulletin = 3, kOther = 4 };
    static std::shared_ptr<WUISMatrixAlertPolicy> defaultAlertPolicy();
    static AlertClass alertClassForIdentifier(const std::string& identifier);
    int presentationRuleForExistingAlertItem(const WUISAlertItem& existing, const WUISAlertItem& incoming) override;
};

// Allowed audio feedback: a bit mask; any non-zero value allows sound and haptic.
inline constexpr unsigned WUISAlertAudioFeedbackAll = 17;
inline constexpr unsigned WUISAlertAudioFeedbackNone = 0;

class WUISAlertSuppressionPolicy {
public:
    virtual ~WUISAlertSuppressionPolicy() = default;
    virtual int suppressionRuleForAlertItem(const WUISAlertItem&) { return WUISAlertSuppressionRulePresent; }
    // For the alert already on screen: applicable NO means the rule does not touch it.
    virtual int suppressionRuleForAlertItem(const WUISAlertItem& item, bool* applicableToTopPresentedAlert) {
        if (applicableToTopPresentedAlert) *applicableToTopPresentedAlert = true;
        return suppressionRuleForAlertItem(item);
    }
    // Whether this policy has a say on the item at all.
    virtual bool hasSuppressionRuleForAlertItem(const WUISAlertItem&) { return true; }
    virtual std::string description() const { return "WUISAlertSuppressionPolicy"; }
};
using WUISAlertSuppressionPolicyPtr = std::shared_ptr<WUISAlertSuppressionPolicy>;

// Queues every alert; an alert already on screen stays (the rule does not apply to it).
class WUISAlertSuppressionAllPolicy : public WUISAlertSuppressionPolicy {
public:
    int suppressionRuleForAlertItem(const WUISAlertItem&) override { return WUISAlertSuppressionRuleQueue; }
    int suppressionRuleForAlertItem(const WUISAlertItem& item, bool* applicable) override {
        if (applicable) *applicable = false;
        return suppressionRuleForAlertItem(item);
    }
    std::string description() const override { return "WUISAlertSuppressionAllPolicy"; }
};

// A modal app in front: every alert but those of the excluded services is queued, the one on
// screen included.
class WUISModalAppAssertionAlertSuppressionPolicy : public WUISAlertSuppressionPolicy {
public:
    explicit WUISModalAppAssertionAlertSuppressionPolicy(std::vector<std::string> excludedServices)
        : excluded_(std::move(excludedServices)) {}
    using WUISAlertSuppressionPolicy::suppressionRuleForAlertItem;
    int suppressionRuleForAlertItem(const WUISAlertItem& item) override;
    const std::vector<std::string>& excludedServices() const { return excluded_; }
    // Names what it lets through, so that the shell's log says which alerts still show.
    std::string description() const override {
        std::string text = "WUISModalAppAssertionAlertSuppressionPolicy allowing [";
        for (size_t i = 0; i < excluded_.size(); ++i) text += (i ? ", " : "") + excluded_[i];
        return text + "]";
    }

private:
    std::vector<std::string> excluded_;
};

// Suppression for a named reason (dictation and the like): notifications wait queued while the
// reason holds; the shell's own system alerts still show. Sound is not this policy's concern.
class WUISAssertionAlertSuppressionPolicy : public WUISAlertSuppressionPolicy {
public:
    explicit WUISAssertionAlertSuppressionPolicy(std::string assertionName) : name_(std::move(assertionName)) {}
    const std::string& assertionName() const { return name_; }
    using WUISAlertSuppressionPolicy::suppressionRuleForAlertItem;
    int suppressionRuleForAlertItem(const WUISAlertItem& item) override;
    bool hasSuppressionRuleForAlertItem(const WUISAlertItem& item) override;
    std::string description() const override { return "WUISAssertionAlertSuppressionPolicy(" + name_ + ")"; }

private:
    std::string name_;
};

// Its rule is that of the policy suppressionPolicyForAlertItem picks (none: present).
class WUISCompositeAlertSuppressionPolicy : public WUISAlertSuppressionPolicy {
public:
    const std::vector<WUISAlertSuppressionPolicyPtr>& suppressionPolicies() const { return policies_; }
    virtual void addSuppressionPolicy(WUISAlertSuppressionPolicyPtr p);
    virtual void removeSuppressionPolicy(const WUISAlertSuppressionPolicyPtr& p);
    // By default the newest policy that has a rule for the item.
    virtual WUISAlertSuppressionPolicyPtr suppressionPolicyForAlertItem(const WUISAlertItem& item);
    int suppressionRuleForAlertItem(const WUISAlertItem& item) override;
    int suppressionRuleForAlertItem(const WUISAlertItem& item, bool* applicable) override;

private:
    std::vector<WUISAlertSuppressionPolicyPtr> policies_;
};

class WUISAlertViewController;

// A custom alert-to-alert transition (a replacement's animator).
class WUISAlertToAlertAnimatedTransitioning {
public:
    virtual ~WUISAlertToAlertAnimatedTransitioning() = default;
    virtual double transitionDuration() const { return 0.3; }
};
using WUISAlertToAlertAnimatorPtr = std::shared_ptr<WUISAlertToAlertAnimatedTransitioning>;

// Why alerts appear and disappear in one alert transaction, and its custom animator if any.
struct WUISAlertTransitionContext {
    int appearingReason = 0;
    int disappearingReason = 0;
    WUISAlertToAlertAnimatorPtr customAnimator;
};

// What an alert's own animator gets for its half of an alert change: why (the reason of the
// alert system's transition context), what to do with the alert (the action), where its view
// goes and the handler that the animator's completeTransition runs once.
inline constexpr int WUISAlertTransitionActionPresent = 0;
inline constexpr int WUISAlertTransitionActionDismiss = 1;
inline constexpr int WUISAlertTransitionActionStay = 2;

class WUISAlertAnimatedTransitionContext {
public:
    int reason() const { return reason_; }
    void setReason(int r) { reason_ = r; }
    int action() const { return action_; }
    void setAction(int a) { action_ = a; }
    const std::shared_ptr<WUISAlertViewController>& alertViewController() const { return alert_; }
    void setAlertViewController(std::shared_ptr<WUISAlertViewController> vc) { alert_ = std::move(vc); }
    const ViewPtr& containerView() const { return container_; }
    void setContainerView(ViewPtr v) { container_ = std::move(v); }
    // The zero rectangle takes the alert's view out of the container.
    const Rect& finalFrame() const { return finalFrame_; }
    void setFinalFrame(const Rect& r) { finalFrame_ = r; }
    void setDidCompleteHandler(std::function<void(bool)> h) { didComplete_ = std::move(h); }
    bool isComplete() const { return complete_; }
    // The handler runs at most once.
    void completeTransition(bool didComplete);

private:
    int reason_ = 0, action_ = 0;
    std::shared_ptr<WUISAlertViewController> alert_;
    ViewPtr container_;
    Rect finalFrame_;
    std::function<void(bool)> didComplete_;
    bool complete_ = false;
};
using WUISAlertAnimatedTransitionContextPtr = std::shared_ptr<WUISAlertAnimatedTransitionContext>;

// An alert's presentation or dismissal animator.
class WUISAlertAnimatedTransitioning {
public:
    virtual ~WUISAlertAnimatedTransitioning() = default;
    virtual double alertTransitionDuration(const WUISAlertAnimatedTransitionContextPtr& context) = 0;
    virtual void animateAlertTransition(const WUISAlertAnimatedTransitionContextPtr& context) = 0;
};
using WUISAlertAnimatorPtr = std::shared_ptr<WUISAlertAnimatedTransitioning>;

// Fades a presented alert in (placed at its final frame) and a dismissed one out (then takes its
// view out); an alert that stays is only put in place. The completion handler, when set, runs
// once the transition completed, after the context was told.
class WUISAlertFadeAnimator : public WUISAlertAnimatedTransitioning {
public:
    static constexpr double kDuration = 0.25;
    double alertTransitionDuration(const WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateAlertTransition(const WUISAlertAnimatedTransitionContextPtr& context) override;
    void setCompletionHandler(std::function<void(bool)> handler) { completion_ = std::move(handler); }

private:
    std::function<void(bool)> completion_;
};

// What lay behind an alert when it came: its picture, and a view of it.
class WUISAlertBackgroundProvider {
public:
    virtual ~WUISAlertBackgroundProvider() = default;
    // None when nothing could be captured.
    virtual ImagePtr image() = 0;
    virtual ViewPtr view() = 0;
};

class WUISAlertBackgroundView;
class ImageView;

// Whatever an alert shows behind itself; its provider is set by the alert system, and its alert
// and the background views that draw it hear of each change.
class WUISAlertBackground {
public:
    virtual ~WUISAlertBackground() = default;
    std::shared_ptr<WUISAlertBackgroundProvider> backgroundProvider() const { return provider_; }
    void setBackgroundProvider(std::shared_ptr<WUISAlertBackgroundProvider> provider);

private:
    friend class WUISAlertViewController;
    friend class WUISAlertBackgroundView;
    std::shared_ptr<WUISAlertBackgroundProvider> provider_;
    // The alert that owns this background; cleared when the alert goes.
    WUISAlertViewController* alert_ = nullptr;
    std::vector<std::weak_ptr<WUISAlertBackgroundView>> views_;
};

// The view an alert draws its background in: the picture of what lay behind the alert, dimmed
// on black so that what the alert shows over it stays legible; black until there is a picture.
// It draws the background it is given, or else that of the alert it sits in once it is in a
// window.
class WUISAlertBackgroundView : public View {
public:
    // How much of the picture shows through the black.
    static constexpr double kPictureAlpha = 0.35;

    static std::shared_ptr<WUISAlertBackgroundView> create(const Rect& frame);
    explicit WUISAlertBackgroundView(const Rect& frame) : View(frame) {}
    std::string className() const override { return "WUISAlertBackgroundView"; }

    std::shared_ptr<WUISAlertBackground> alertBackground() const { return background_.lock(); }
    void setAlertBackground(const std::shared_ptr<WUISAlertBackground>& background);
    // The picture shown, if any.
    ImagePtr image() const;
    // Shows the background's current picture.
    void backgroundDidChange();
    void didMoveToWindow() override;

private:
    std::weak_ptr<WUISAlertBackground> background_;
    std::shared_ptr<ImageView> imageView_;
};

// The base of every alert view controller: a service name, a priority, the state the alert
// manager keeps on it and the questions it asks it. Subclasses override the hooks.
class WUISAlertViewController : public ViewController {
public:
    WUISAlertViewController(std::string alertServiceName, uint32_t priority)
        : alertServiceName_(std::move(alertServiceName)), priority_(priority),
          background_(std::make_shared<WUISAlertBackground>()) {
        background_->alert_ = this;
    }
    ~WUISAlertViewController() override { background_->alert_ = nullptr; }

    const std::string& alertServiceName() const { return alertServiceName_; }
    uint32_t priority() const { return priority_; }
    virtual std::string description() const { return alertServiceName_; }

    bool isSuppressed() const { return suppressed_; }
    virtual void setSuppressed(bool s) { suppressed_ = s; }
    bool isActivated() const { return activated_; }
    virtual void setActivated(bool a) { activated_ = a; }
    virtual void activate() {}
    virtual void deactivate() {}

    bool hasBeenDisplayed() const { return displayed_; }
    void setHasBeenDisplayed(bool d) { displayed_ = d; }
    bool hasBeenDisplayedWhileBacklightOn() const { return displayedWhileOn_; }
    virtual void setHasBeenDisplayedWhileBacklightOn(bool d) { displayedWhileOn_ = d; }

    virtual bool allowAutoDismissAfterBacklightOff() const { return true; }
    virtual bool allowAutoDismissByCoverGesture() const { return true; }
    virtual void willBeDismissedByBacklight() {}
    virtual bool allowsCrownButtonDismissal() const { return true; }
    virtual void willBeDismissedByCrownPress() {}
    virtual bool shouldAnimatedDismissalRunSimultaneouslyWithAppLaunch() const { return false; }
    virtual bool optsOutOfOverlayOverride() const { return false; }
    virtual bool isPlayingContinuousAudioFeedback() const { return false; }
    // What an alert queued under this one may play.
    virtual unsigned allowedAudioFeedbackByOtherAlerts() const { return WUISAlertAudioFeedbackNone; }

    // The alert's own animators; none lets the alert system choose (a fade or no animation).
    virtual WUISAlertAnimatorPtr animationControllerForPresentation() { return nullptr; }
    virtual WUISAlertAnimatorPtr animationControllerForDismissal() { return nullptr; }
    // NO lets touches on the empty parts of the alert window through to the windows below.
    virtual bool consumeAllTouches() const { return true; }
    // YES: the alert covers what lies behind it, so the clock face may pause while it comes in.
    virtual bool occludesBackgroundDuringPresentation() const { return true; }

    const std::shared_ptr<WUISAlertBackground>& background() const { return background_; }
    // The background was given a new provider.
    virtual void backgroundDidChange() {}

    // Do-not-disturb adopters answer isDNDAlertViewController YES; the optional hooks say whether
    // they are implemented by answering through the implements... queries.
    virtual bool isDNDAlertViewController() const { return false; }
    virtual bool canBeSilencedByDND() const { return false; }
    virtual bool implementsDoNotDisturbGestureActivating() const { return false; }
    virtual void doNotDisturbGestureActivating() {}
    virtual bool implementsDoNotDisturbGestureActivated() const { return false; }
    virtual void doNotDisturbGestureActivated() {}
    virtual bool implementsWantsDismissalForDNDGesture() const { return false; }
    virtual bool wantsDismissalForDNDGesture() const { return false; }

private:
    std::string alertServiceName_;
    uint32_t priority_;
    bool suppressed_ = false, activated_ = false, displayed_ = false, displayedWhileOn_ = false;
    std::shared_ptr<WUISAlertBackground> background_;
};
using WUISAlertViewControllerPtr = std::shared_ptr<WUISAlertViewController>;


class WUISAlertProvider;

// What a provider asks of the alert system.
class WUISAlertProviderDelegate {
public:
    virtual ~WUISAlertProviderDelegate() = default;
    virtual int alertProviderRequestActivate(WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc,
                                             bool animated) = 0;
    virtual void alertProviderRequestActivate(WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc,
                                              std::function<void()> completion) = 0;
    virtual void alertProviderRequestDeactivate(WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc,
                                                bool animated) = 0;
    virtual void alertProviderRequestDeactivate(WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc) = 0;
    virtual void alertProviderRequestDeactivateAndLaunchApp(WUISAlertProvider* provider,
                                                            const WUISAlertViewControllerPtr& vc,
                                                            const std::string& bundleIdentifier,
                                                            std::optional<std::string> url,
                                                            std::optional<std::string> annotation, bool animated) = 0;
    virtual bool alertProviderRequestReplaceAlert(WUISAlertProvider* provider, const WUISAlertViewControllerPtr& old,
                                                  const WUISAlertViewControllerPtr& replacement,
                                                  WUISAlertToAlertAnimatorPtr animator) = 0;
    virtual int alertProviderPreflightActivation(WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc) = 0;
    virtual bool alertProviderIsUILocked(WUISAlertProvider* provider) = 0;
    virtual bool isAlertViewControllerTopmost(const WUISAlertViewControllerPtr& vc) = 0;
};

// An object, so that an alert plug-in's principal class can be one.
class WUISAlertProvider : public kestros::Object {
public:
    // The provider's class name (counters and logs use it).
    virtual std::string providerName() const = 0;
    std::shared_ptr<WUISAlertProviderDelegate> alertProviderDelegate() const { return delegate_.lock(); }
    void setAlertProviderDelegate(std::weak_ptr<WUISAlertProviderDelegate> d) { delegate_ = std::move(d); }

private:
    std::weak_ptr<WUISAlertProviderDelegate> delegate_;
};

}  // namespace kestros::ui
