#pragma once

// The screen the wearer sees while a workout runs: horizontally paged full-screen metric pages
// with the control page (pause or resume, end) in front of them as page 0, a small alternative
// metric above the pages that a tap cycles, the goal ring (or, with the pro setting, the goal's
// own metric as a number) in the top leading corner, page dots at the bottom, the start countdown
// over everything at the first appearance and a sliding banner for goal milestones.
//
// The root controller makes one per workout with the session, sets didRecoverWorkout,
// userActionDelegate and runningInBackground, adds it as its child and forwards the session's
// state, GPS, heart-rate and accumulator callbacks to it; the wearer's pause, resume and end
// requests come back through SRLSessionUserActionDelegate.
//
// Page numbering: page 0 is the control page; page n (1 <= n <= infoOptions().size()) shows
// entry n - 1 of infoOptions().
//
// Main thread only: view callbacks, the forwarded session calls, the 8 s settle timer (main run
// loop) and the system-wide preference notification.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Stridelo/InSession/SRLSessionAlternativeMetricView.h"
#include "Stridelo/InSession/SRLSessionInfoOption.h"
#include "Stridelo/InSession/SRLSessionUserActionDelegate.h"
#include "Stridelo/InSession/SRLStartCountdownView.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"
#include "Stridelo/Setup/SRLPagingTransitionController.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/ViewController.h"

namespace kestros::fitness {
class RingsViewController;
}

namespace stridelo {

class SRLPageControl;
class SRLSessionNotificationInfoLabelView;
class SRLSessionControlInfoView;
class SRLSessionActivityProgressEvent;
class SRLSmartGoalStore;

class SRLSessionInfoViewController : public kestros::ui::ViewController,
                                     public SRLPagingTransitionDelegate,
                                     public SRLPagingTransitionAnimationView,
                                     public SRLStartCountdownViewDelegate,
                                     public SRLSessionAltMetricViewDelegate,
                                     public SRLSessionElapsedTimeSourceObserver {
    struct Private;

public:
    using ViewPtr = kestros::ui::ViewPtr;
    using Point = kestros::ui::Point;
    using Rect = kestros::ui::Rect;

    // initWithActivity: everything that needs no views: title, bindings, page options (only the
    // metrics the activity type supports), descriptions, the alternative metric options, the pro
    // setting and the preference observers. Without heart rate among the supported metrics the
    // session's heart-rate accumulator is disabled for the session.
    static std::shared_ptr<SRLSessionInfoViewController> initWithActivity(std::shared_ptr<SRLSessionActivity> activity);
    ~SRLSessionInfoViewController() override;

    // ---- properties the root controller sets before adding the controller ----
    bool didRecoverWorkout() const;
    void setDidRecoverWorkout(bool recovered);
    std::shared_ptr<SRLSessionUserActionDelegate> userActionDelegate() const;
    void setUserActionDelegate(std::weak_ptr<SRLSessionUserActionDelegate> delegate);
    bool isRunningInBackground() const;
    // Nothing for an unchanged value; back in the foreground the ring is set up (unless the pro
    // setting is on) and the elapsed time is redrawn at once.
    void setRunningInBackground(bool background);
    const std::shared_ptr<SRLSessionActivity>& sessionActivity() const;

    // ---- value updates, forwarded from the session's accumulators ----
    // Elapsed seconds: elapsed-time and pace bindings.
    void updateDuration(double duration);
    // Total metres: distance and pace bindings.
    void updateDistance(double distance);
    void updatePace(double pace);
    void updateHeartRate(double heartRate);
    // The active binding gets the active total, the total binding active plus basal.
    void updateEnergyBurnedWithActiveCalories(double activeCalories, double basalCalories);
    void setHeartRateUpdatesSuspended(bool suspended);
    // The goal ring: min(c, 5.0); animated only when asked and the change exceeds 1/180.
    void updateCompletion(double completionFactor, bool animated);

    // ---- the session's calls, passed on by the root controller ----
    void activityDidChangeFromStateToState(SRLSessionActivity& activity, SRLSessionActivityState from,
                                           SRLSessionActivityState to);
    void activityDidUpdateIsGPSAvailable(SRLSessionActivity& activity, bool available);
    // The milestone banner for 3 s; an event while a banner shows is dropped.
    void displayProgressEvent(std::shared_ptr<SRLSessionActivityProgressEvent> event);

    // True exactly when the control page is current.
    bool sessionControlsVisible() const;
    // Shows the elapsed time as the alternative metric, animated (a test hook of the root).
    void setAltMetricToElapsedTime();

    // ---- goal ring and pro-setting metric ----
    // Creates the ring when missing, the session has a goal and the pro setting is off; asks the
    // root view for layout when it had no ring.
    void setupRingsIfNeeded();
    void _setProSettingEnabled(bool enabled);
    void _configureProSettingIfNeeded();
    // 0 open -> 3, 1 distance -> 1, 2 time -> 3, 3 energy -> 2, other -> 0.
    static uint32_t _proMetricForGoalType(uint32_t goalType);
    Rect _ringFrame();
    Rect _proSettingInfoViewFrame();
    // Where the countdown's last arc ends: the ring's corner, whatever the layout direction.
    Point arcViewOffset() const;
    void _setGoalRingAlpha(double alpha);
    double _ringAlphaForPaused(bool paused, bool gpsUnavailable) const;

    // ---- delegate calls the controller answers (the owners' adapters call these) ----
    // Paging: the control view for page 0, else the page option's view.
    ViewPtr pagingTransitionControllerViewForPage(SRLPagingTransitionController& controller, int32_t page) override;
    void pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController& controller,
                                                       const ViewPtr& view) override;
    void pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController& controller, int32_t page) override;
    void pagingTransitionControllerDidFinishTransitionFromView(SRLPagingTransitionController& controller,
                                                               const ViewPtr& fromView, const ViewPtr& toView,
                                                               int32_t page, bool animated) override;
    // As the control page's animation proxy: the ring and the pro-setting view follow the page.
    void pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(SRLPagingTransitionController& controller,
                                                                                   float percent,
                                                                                   bool isTransitioningOut) override;
    void pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController& controller) override;
    // Countdown: unwind without a goal; the final arc goes to arcViewOffset; the spin starts the
    // fade-in of the info views.
    bool countdownViewShouldUnwind(SRLStartCountdownView& view) override;
    Point countdownViewOffsetForFinalArc(SRLStartCountdownView& view) override;
    void countdownViewWillBeginSpinWithDuration(SRLStartCountdownView& view, double duration) override;
    // Alternative metric view: a finished swap runs the settle rule.
    void alternativeMetricViewDidAnimateToView(SRLSessionAlternativeMetricView& view,
                                               const std::shared_ptr<SRLSessionInfoLabelView>& infoView) override;
    void elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource& source, double duration) override;
    // The control view's codes: 1 end, 2 pause, 3 resume; others ignored.
    void _userInitiatedSessionControlAction(int64_t action);
    // A tap at a point of the root view: inside the alternative metric's hit rectangle it cycles
    // the alternative metric.
    void _handleAltMetricTapAtPoint(Point pointInRootView);
    // The settle rule: (re)starts the 8 s duplicate check.
    void _infoOptionDidChange();
    void _updateDistanceLabelForUnit(int64_t unit);
    void _workoutPreferencesChanged();
    void _unitPreferencesChanged();
    void setShouldPresentPaused(bool paused);

    // ---- view controller ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews();
    std::string className() const override { return "SRLSessionInfoViewController"; }

    // ---- state, for the owner and tests ----
    int64_t currentPage() const;
    const SRLSessionInfoOptionPtr& currentAltMetricInfoOption() const;
    void setCurrentAltMetricInfoOption(const SRLSessionInfoOptionPtr& option);
    const SRLSessionInfoOptionPtr& currentPageInfoOption() const;
    const std::vector<SRLSessionInfoOptionPtr>& infoOptions() const;
    const std::vector<SRLSessionInfoOptionPtr>& altMetricInfoOptions() const;
    const SRLSessionInfoOptionPtr& durationInfoOption() const;
    const SRLSessionInfoOptionPtr& paceInfoOption() const;
    const SRLSessionInfoOptionPtr& heartRateInfoOption() const;
    const SRLSessionInfoOptionPtr& distanceInfoOption() const;
    const SRLSessionInfoOptionPtr& activeEnergyBurnedInfoOption() const;
    const SRLSessionInfoOptionPtr& totalEnergyBurnedInfoOption() const;
    const SRLSessionInfoOptionPtr& clockInfoOption() const;
    const SRLSessionInfoOptionPtr& altDurationInfoOption() const;
    const SRLSessionInfoOptionPtr& altPaceInfoOption() const;
    const SRLSessionInfoOptionPtr& proSettingInfoOption() const;
    bool proSettingEnabled() const;
    float lastCompletionFactorReceived() const;
    bool gpsUnavailable() const;
    bool isDisplayingProgressEvent() const;
    const std::shared_ptr<SRLSessionNotificationInfoLabelView>& progressEventView() const;
    // Made on first use.
    std::shared_ptr<SRLSessionControlInfoView> _sessionControlInfoView();
    const std::shared_ptr<SRLSessionControlInfoView>& existingSessionControlInfoView() const;
    const std::shared_ptr<kestros::fitness::RingsViewController>& ringsVC() const;
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const;
    const std::shared_ptr<SRLPageControl>& pageControl() const;
    const std::shared_ptr<SRLPagingTransitionController>& transitionController() const;
    const std::shared_ptr<SRLSessionAlternativeMetricView>& altMetricView() const;
    const std::shared_ptr<SRLStartCountdownView>& countdownView() const;
    const ViewPtr& infoViewContainer() const;
    const std::shared_ptr<SRLSmartGoalStore>& goalStore();
    const std::shared_ptr<SRLSessionElapsedTimeSource>& elapsedTimeSource() const;
    // Whether the 8 s settle timer is waiting.
    bool isDuplicateAltInfoOptionCheckPending() const;
    // Right-to-left layout of the root view: the locale's direction unless set (tests). A forced
    // direction is handed on to the paging, the page dots and the countdown; set it before the
    // view loads (pages already placed move only at the next page change).
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft);

    explicit SRLSessionInfoViewController(std::shared_ptr<SRLSessionActivity> activity);

private:
    void _setupDescriptionsForInfoOption(SRLSessionInfoOption& option);
    void _goToStartingPage();
    void _showStartingAltMetric();
    // Records the page and its option (none on the control page).
    void _setCurrentPage(int64_t page);
    ViewPtr _currentPageView();
    void _fadeInInfoViewsWithDuration(double duration);
    void _presentPageViewFirstTime(const std::shared_ptr<SRLSessionInfoLabelView>& view, double delay);
    void _infoViewsFadeInDidComplete();
    void _applyControlPageTransitionPercentage(double percent);
    void _checkForDuplicateAltInfoOption();

    std::unique_ptr<Private> d_;
};

}  // namespace stridelo
