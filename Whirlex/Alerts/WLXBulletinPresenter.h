#pragma once

// A bulletin alert's view controller as the bulletin alert provider drives it, the delegate it
// reports to, and the builder that makes one for an alert item. A bulletin alert is a
// notification-style alert: background, live time label, quick and long look.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Whirlex/Alerts/WLXBaseAlertViewController.h"
#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Image.h"

namespace whirlex {

inline constexpr const char* kWLXBulletinAlertServiceName = "com.quillon.whirlex.bulletin.alert";
inline constexpr uint32_t kWLXBulletinAlertPriority = 100;

class WLXBulletinPresenter;

class WLXBulletinPresenterDelegate {
public:
    virtual ~WLXBulletinPresenterDelegate() = default;
    virtual void didDeactivateBulletinPresenter(WLXBulletinPresenter& presenter) = 0;
    virtual void didPresentLongLookWithBulletinPresenter(WLXBulletinPresenter&) {}
    virtual void didPerformActionWithBulletinPresenter(WLXBulletinPresenter& presenter) = 0;
    virtual void bulletinPresenterRequestDismiss(WLXBulletinPresenter& presenter, bool animated) = 0;
    virtual void bulletinPresenterDidAutoDismiss(WLXBulletinPresenter& presenter, bool alertHasDisplayed) = 0;
    virtual unsigned audioFeedbackAllowedForBulletinPresenter(WLXBulletinPresenter& presenter) = 0;
    // The wearer asked to open the app the long look's header names.
    virtual void bulletinPresenterRequestLaunchApp(WLXBulletinPresenter&, const std::string& /*bundleIdentifier*/,
                                                   std::optional<std::string> /*url*/,
                                                   std::optional<std::string> /*annotation*/) {}
    // 1: run the bulletin's default action; 8: the wearer dismissed the alert.
    virtual void bulletinPresenterRequestHandleActionType(WLXBulletinPresenter&, int64_t /*actionType*/) {}
    // The long look is about to come in: the app may be launched in the background.
    virtual void requestLaunchAppSuspendedWithBulletinPresenter(WLXBulletinPresenter&) {}
};

// Presenting styles.
inline constexpr int kWLXBulletinPresentingStyleQuickLook = 1;
inline constexpr int kWLXBulletinPresentingStyleLongLook = 2;

class WLXBulletinPresenter : public WLXBaseAlertViewController {
public:
    explicit WLXBulletinPresenter(WLXBulletinAlertItemPtr item)
        : WLXBaseAlertViewController(kWLXBulletinAlertPriority, kWLXBulletinAlertServiceName), item_(std::move(item)) {}

    const WLXBulletinAlertItemPtr& bulletinAlertItem() const { return item_; }
    std::shared_ptr<WLXBulletinPresenterDelegate> presenterDelegate() const { return delegate_.lock(); }
    void setPresenterDelegate(std::weak_ptr<WLXBulletinPresenterDelegate> d) { delegate_ = std::move(d); }
    bool lightsAndSirensPlayed() const { return lightsAndSirensPlayed_; }
    virtual void setLightsAndSirensPlayed(bool v) { lightsAndSirensPlayed_ = v; }
    int presentingAnimationStyle() const { return presentingStyle_; }
    virtual void setPresentingAnimationStyle(int s) { presentingStyle_ = s; }
    std::optional<double> lastUpdated() const { return lastUpdated_; }
    virtual void setLastUpdated(double t) { lastUpdated_ = t; }
    double llDwellTimerDuration() const { return dwell_; }
    virtual void setLLDwellTimerDuration(double d) { dwell_ = d; }
    // False for an alert opened from the notification list, which holds no presentation locks.
    bool holdsPresentationLocks() const { return holdsLocks_; }
    void setHoldsPresentationLocks(bool v) { holdsLocks_ = v; }

    // Whether its content factory builds asynchronously (such alerts take no merges).
    virtual bool factorySupportsAsync() const { return false; }
    // Dismisses itself when it has lingered past its time-out; true when it did.
    virtual bool autoDismissIfReachedLingerTimeout() { return false; }
    // Shows another version of its item (and the icon its header should show).
    virtual void updateWithBulletin(const WLXBulletinAlertItemPtr& item, const kestros::ui::ImagePtr& /*icon*/) {
        item_ = item;
    }
    virtual bool didPresentLongLook() const { return false; }
    // True when the content factory played a sound of its own.
    virtual bool playClientFactorySound() { return false; }
    virtual bool shouldClearBulletinsAfterDismissal() const { return true; }
    virtual bool lightsAndSirensPlayedRecently() const { return false; }
    virtual bool shouldDismissOnModifyBulletin(const kestros::postrel::PSTBulletinPtr&) const { return true; }
    // Runs the completion once the alert is ready to go.
    virtual void bulletinWillBeDismissedWithCompletion(std::function<void()> completion) {
        if (completion) completion();
    }
    // The contexts whose bulletins this alert keeps back while it shows: what its content says;
    // none when it has no content that says.
    virtual std::set<std::string> alertSuppressionContexts() const { return {}; }

    // The alert system took it down: the delegate hears of it.
    void deactivate() override;

private:
    WLXBulletinAlertItemPtr item_;
    std::weak_ptr<WLXBulletinPresenterDelegate> delegate_;
    bool lightsAndSirensPlayed_ = false;
    int presentingStyle_ = kWLXBulletinPresentingStyleQuickLook;
    std::optional<double> lastUpdated_;
    double dwell_ = 0;
    bool holdsLocks_ = true;
};
using WLXBulletinPresenterPtr = std::shared_ptr<WLXBulletinPresenter>;

// How long the provider gathers bulletins of a section before it builds their alert, as the
// section's content bundle asks.
enum WLXBulletinCoalescingWindow : int64_t { kWLXBulletinCoalescingWindowNone = 0, kWLXBulletinCoalescingWindowShort = 1 };

// What builds a bulletin alert's view controller, as the provider uses it. Completions come on
// the main queue.
class WLXBulletinAlertUIBuilding {
public:
    virtual ~WLXBulletinAlertUIBuilding() = default;
    virtual void alertViewControllerForBulletinItem(const WLXBulletinAlertItemPtr& item, bool canWait,
                                                    std::function<void(WLXBulletinPresenterPtr)> completion) = 0;
    virtual int64_t coalescingWindowForBulletin(const kestros::postrel::PSTBulletinPtr&) { return kWLXBulletinCoalescingWindowNone; }
    // Seconds left of a build under way for the bulletin; negative when none.
    virtual double timeRemainingForBulletin(const kestros::postrel::PSTBulletinPtr&) { return -1; }
    // Stops builds of the bulletin (their completions do not run).
    virtual void invalidateBulletin(const kestros::postrel::PSTBulletinPtr&) {}
    virtual void invalidateBulletinsOfIDs(const std::set<std::string>&) {}
    virtual WLXBulletinAlertItemPtr buildingBulletinItemWithID(const std::string&) { return nullptr; }
    virtual WLXBulletinAlertItemPtr buildingCoalescableBulletinItemWithBulletin(const kestros::postrel::PSTBulletinPtr&) {
        return nullptr;
    }
};

}  // namespace whirlex
