#pragma once

// The home tile: one vertical paging scroll view of three pages, the notification list on top,
// the clock face in the middle and the glances below. Children's appearance follows how much of
// their page shows; the clock view lives behind the scroll view.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewControllerDelegate.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXTileViews.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/wlx/WLXPI.h"

namespace kestros::dispatch {
class TimerSource;
}

namespace whirlex {

inline constexpr float kWLXTileEpsilon = 1.1920929e-7f;
inline constexpr const char* kWLXCalendarGlanceBundleIdentifier = "com.quillon.PeltoCalendarGlancePlugin";
inline constexpr const char* kWLXShowNextEventRequestClass = "AFShowNextEventRequest";
inline constexpr const char* kWLXGlanceSettingsDomain = "com.quillon.pelto-glances";
inline constexpr const char* kWLXGlanceSettingsChangedNotification = "com.quillon.pelto-glances.SettingsChanged";

// The notification list as a page of the tile.
class WLXTilePageViewController : public kestros::ui::ViewController {
public:
    WLXTilePageViewController(std::string name, std::string title, kestros::ui::Color background)
        : name_(std::move(name)), title_(std::move(title)), background_(background) {}
    void loadView() override;
    std::string className() const override { return name_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return label_; }
    // The tile's scrolling, as the list hears it (direction 1: up or still).
    virtual void containerScrollViewDidScroll(kestros::ui::ScrollView&, int direction) {
        ++scrollEvents;
        lastDirection = direction;
    }
    virtual void containerScrollViewDidStop(kestros::ui::ScrollView&) { ++stops; }
    bool canBecomeFirstResponder() const override { return true; }
    // The list goes back to its top the next time it shows.
    virtual void setNeedsScrollPositionReset() { ++scrollPositionResets; }
    int scrollEvents = 0, lastDirection = -1, stops = 0, scrollPositionResets = 0;

private:
    std::string name_, title_;
    kestros::ui::Color background_;
    std::shared_ptr<kestros::ui::Label> label_;
};

class WLXUITileNavigationController : public WLXNavigableViewController,
                                      public kestros::ui::ScrollViewDelegate,
                                      public WLXGlanceSwitcherViewControllerDelegate,
                                      public WLXGlanceBackgroundAnimationProvider,
                                      public PKCClockContainerViewController,
                                      public WLXIconZoomCoordinatorProvider,
                                      public WLXNotificationCenterViewControllerDelegate,
                                      public kestros::wlx::WLXPIButtonHandlerProtocol {
public:
    static std::shared_ptr<WLXUITileNavigationController> create();
    WLXUITileNavigationController();
    ~WLXUITileNavigationController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    // The list takes the first responder while it shows.
    bool becomeFirstResponder() override;
    std::string className() const override { return "WLXUITileNavigationController"; }

    // Pages.
    double pageHeight() const;
    void scrollToNotificationCenterAnimated(bool animated);
    void scrollToClockAnimated(bool animated);
    void scrollToGlancesAnimated(bool animated);
    void scrollToContentOffset(kestros::ui::Point p, bool animated);
    bool isNotificationCenterVisible() const;
    bool isClockVisible() const;
    bool isGlanceVisible() const;
    bool isClockPartiallyVisible() const;
    kestros::ui::ViewControllerPtr visibleViewController() const;
    // One of the three children: the tile goes to its page at once; anything else is ignored.
    void setVisibleViewController(const kestros::ui::ViewControllerPtr& vc);

    // Navigation.
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr& request) override;
    kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request) override;
    void handleNavigationRequest(const WLXNavigationRequestPtr& request) override;
    using kestros::wlx::WLXPIButtonHandlerProtocol::handleButton;
    bool handleButton(uint32_t buttons, int eventType) override;
    // The voice assistant's request to show the next event (its task names the request class).
    static bool isRequestShowNextEvent(const WLXNavigationRequestPtr& request);
    static bool isRequestShowGlance(const WLXNavigationRequestPtr& request);
    // Show-glance requests need a calendar glance among the switcher's glances.
    bool canHandleShowGlanceRequest(const WLXNavigationRequestPtr& request) const;
    bool canHandleShowNextEvent() const;
    void showNextEventGlance();
    size_t indexOfCalendarGlance() const;

    // The first word of the clock's face description, cached until editing ends.
    std::string getClockFaceName();
    // The shared clock face's description (a new one redraws the blur).
    void setClockFaceDescription(std::string d);
    std::string getCurrentGlanceName() const;

    // Scroll view delegate.
    void scrollViewDidScroll(kestros::ui::ScrollView& s) override;
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView&) override { scrollViewDidStop(); }
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView&) override { scrollViewDidStop(); }
    void scrollViewDidEndDragging(kestros::ui::ScrollView&, bool willDecelerate) override {
        if (!willDecelerate) scrollViewDidStop();
    }

    const std::shared_ptr<PKCClockViewController>& clockViewController() const { return clock_; }
    const std::shared_ptr<WLXTilePageViewController>& notificationsViewController() const { return list_; }
    const std::shared_ptr<WLXGlanceSwitcherViewController>& glanceViewController() const { return glances_; }
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const { return scroll_; }

    // The chevron container's height: the chevron's own, which follows the device.
    static double chevronContainerHeight() { return WLXNotificationCenterChevronView::containerHeight(); }

    // Neighbours' events (the backlight, the workspace, the clock face, the lock screen).
    void handleBacklightStateDidChange(bool screenOn);
    void handleApplicationResume();
    void handleClockBeginEditing();
    void handleClockEndEditing();
    // The notification list's delegate: an emptied list gives way to the clock.
    void notificationCenterWasCleared();
    void notificationCenterWasCleared(WLXNotificationCenterViewController&) override { notificationCenterWasCleared(); }

    // Test automation: told whenever the clock becomes fully visible.
    class TestDelegate {
    public:
        virtual ~TestDelegate() = default;
        virtual void tileNavigationControllerDidReachClock() = 0;
    };
    void setTestDelegate(std::weak_ptr<TestDelegate> d) { testDelegate_ = std::move(d); }
    // Shows the list and, 10 s later, runs its scroll test when it still shows; otherwise the
    // test fails (the automation's callbacks answer).
    void runNotificationCenterScrollTest(const std::string& name, std::function<void(const std::string&)> runTest,
                                         std::function<void(const std::string&)> failedTest);
    void setNeedsBlurRefresh() { needsBlurRefresh_ = true; }
    void refreshBlur();
    // The clock as the lock screen borrows it and gives it back. A face another controller holds
    // is not taken back here: only its borrower returns it.
    kestros::ui::ViewControllerPtr detachClock() override;
    void restoreClock() override;
    // The launcher zoom's coordinator (either way): the face grows out of, or into, the clock icon.
    std::shared_ptr<WLXIconZoomCoordination> zoomCoordinatorForZooming(bool zoomingUp) override;

    // Glances: settings from the paired device's domain, the page dots.
    void handleGlanceSettingsDidChange();
    void glanceSwitcherDidUpdateGlanceCount(WLXGlanceSwitcherViewController& switcher, size_t count) override;
    void glanceSwitcherDidScrollToViewController(WLXGlanceSwitcherViewController& switcher,
                                                 const kestros::ui::ViewControllerPtr& host, size_t index) override;
    // The glances lie over the clock: dismissed into an app, the clock is what shows behind them.
    kestros::ui::ViewPtr backgroundViewForGlanceSwitcherDismissal(WLXGlanceSwitcherViewController&) override;
    const std::shared_ptr<WLXPageIndicatorView>& glancePageIndicator() const { return pageIndicator_; }
    const std::shared_ptr<WLXNotificationCenterChevronView>& chevronView() const { return chevron_; }
    const kestros::ui::ViewPtr& chevronContainerView() const { return chevronContainer_; }
    const kestros::ui::ViewPtr& blurView() const { return blur_; }
    bool isSlowModeHeld() const { return slowMode_; }
    const std::shared_ptr<WLXClockAssertion>& clockParentAssertion() const { return clockParent_; }
    const std::shared_ptr<WLXClockAssertion>& appearanceStateAssertion() const { return appearanceAssertion_; }
    const std::shared_ptr<WLXClockAssertion>& scrollPreventResumeAssertion() const { return scrollingAssertion_; }
    const std::shared_ptr<WLXClockAssertion>& clockVisibilityAssertion() const { return visibilityAssertion_; }
    const std::shared_ptr<WLXClockAssertion>& notAnimatingScrollViewAssertion() const { return notAnimatingAssertion_; }
    // Every gesture recogniser of the tile's views.
    void setGesturesEnabled(bool enabled);
    // The tile navigation service for other processes.
    void startService();
    const std::shared_ptr<class WLXTileNavigationService>& service() const { return service_; }

private:
    double offsetY() const;
    void scrollViewDidStop();
    void updateNotificationCenterVisibility();
    void updateGlancesVisibility();
    void updateClockVisibility();
    void updateBlurVisibility();
    void notifyChildrenOfScroll();
    void updateStoreDemoState();
    void usageMetering();
    void resizePageIndicator();
    void enableSlowClock();
    void disableSlowClock();
    bool canChangeClockState() const;
    static void applyAppearance(const kestros::ui::ViewControllerPtr& vc, double visible);
    void ensureClockStateAfterUnborrowing();

    // The shared clock face; the tile is its home container.
    std::shared_ptr<PKCClockViewController> clock_;
    std::shared_ptr<WLXTilePageViewController> list_;
    std::shared_ptr<WLXGlanceSwitcherViewController> glances_;
    std::shared_ptr<kestros::ui::ScrollView> scroll_;
    std::shared_ptr<class WLXTileNavigationService> service_;
    std::shared_ptr<WLXPageIndicatorView> pageIndicator_;
    std::shared_ptr<WLXNotificationCenterChevronView> chevron_;
    kestros::ui::ViewPtr chevronContainer_, blur_;
    std::shared_ptr<WLXClockAssertion> clockParent_, appearanceAssertion_, notAnimatingAssertion_, scrollingAssertion_,
        visibilityAssertion_;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::optional<kestros::notify::ObserverToken> distributedToken_;
    double lastOffsetY_ = 0;
    bool slowMode_ = false;
    bool needsBlurRefresh_ = true;
    bool isBacklightOn_ = true;
    bool clockIsEditing_ = false;
    bool preemptivelyShowingClock_ = false;
    bool clockDetached_ = false;
    std::optional<uint64_t> settingsObserver_;
    bool reduceTransparency_ = false;
    std::string clockFaceName_;
    std::weak_ptr<TestDelegate> testDelegate_;
};

}  // namespace whirlex
