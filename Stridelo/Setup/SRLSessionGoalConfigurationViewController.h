#pragma once

// The second screen of workout set-up: one page per goal type the picked activity supports
// (active energy, time, distance, and always a last page without a goal), paged sideways, the
// shown page's value set with the crown or the page's plus and minus buttons, and a start button
// under the pages. A tap on start turns the shown page into the workout's goal, tells the
// delegate, plays the start morph and tells the delegate again when the screen may be replaced by
// the workout. Main thread only, except the two smart-goal-store answers (last workout, best
// value), which hop to the main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLPagingTransitionController.h"
#include "Stridelo/Setup/SRLSessionGoalConfiguration.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/health/Workout.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Input.h"
#include "kestros/ui/PageControl.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/ViewController.h"

namespace stridelo {

class SRLSessionConfigurationScrollView;
class SRLSessionGoalConfigurationView;
class SRLSessionGoalConfigurationViewController;
class SRLSmartGoalStore;

// The configuration navigation controller implements it (and forwards both calls).
class SRLSessionGoalConfigurationDelegate {
public:
    virtual ~SRLSessionGoalConfigurationDelegate() = default;
    // configurationViewController:willCompleteWithActivityType:goal: — at the start tap, after the
    // goal was filled in, before any animation.
    virtual void configurationViewControllerWillCompleteWithActivityType(SRLSessionGoalConfigurationViewController& vc,
                                                                         const SRLSessionActivityTypePtr& activityType,
                                                                         const SRLSessionActivityGoalPtr& goal) = 0;
    // configurationViewController:didCompleteWithActivityType:goal: — 0.25 s after the start morph
    // ended, with the same goal object.
    virtual void configurationViewControllerDidCompleteWithActivityType(SRLSessionGoalConfigurationViewController& vc,
                                                                        const SRLSessionActivityTypePtr& activityType,
                                                                        const SRLSessionActivityGoalPtr& goal) = 0;
};

class SRLSessionGoalConfigurationViewController : public kestros::ui::ViewController,
                                                  public SRLPagingTransitionDelegate,
                                                  public kestros::ui::VUKActionControllerProvider,
                                                  public kestros::ui::VUKStatusBarItemProvider {
public:
    // initWithActivityType:preconfiguredGoal:. Without a preconfigured goal the last workout of
    // the type is fetched at once.
    static std::shared_ptr<SRLSessionGoalConfigurationViewController> create(
        SRLSessionActivityTypePtr activityType, SRLSessionActivityGoalPtr preconfiguredGoal = nullptr);
    ~SRLSessionGoalConfigurationViewController() override;

    // The picked row's frame (root-view coordinates) and a snapshot of it; a nil snapshot skips
    // the entrance at once.
    void setStartButtonStartFrame(const kestros::ui::Rect& frame, kestros::ui::ViewPtr snapshotView);
    // Pages there with animation (a page at or past the count means the last page) and runs the
    // completion once that transition settled; a later call replaces an earlier completion.
    void animateToPageIndex(int64_t pageIndex, std::function<void()> completion);

    std::weak_ptr<SRLSessionGoalConfigurationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLSessionGoalConfigurationDelegate> d) { delegate_ = std::move(d); }

    // View life cycle.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    // Runs before the root view lays out its subviews.
    void viewWillLayoutSubviews();

    // SRLPagingTransitionDelegate. The settled transition's views and animated flag are not used.
    kestros::ui::ViewPtr pagingTransitionControllerViewForPage(SRLPagingTransitionController& c, int32_t page) override;
    void pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController& c,
                                                       const kestros::ui::ViewPtr& view) override;
    void pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController& c, int32_t page) override;
    void pagingTransitionControllerDidFinishTransitionFromView(SRLPagingTransitionController& c,
                                                               const kestros::ui::ViewPtr& fromView,
                                                               const kestros::ui::ViewPtr& toView, int32_t page,
                                                               bool animated) override;
    void pagingTransitionControllerDidScroll(SRLPagingTransitionController& c) override;

    // Crown: the toolkit's crown steps reach the sequencer.
    bool canBecomeFirstResponder() const override { return true; }
    bool crownRotated(const kestros::ui::CrownEvent& e) override;
    void _wheelChangedWithEvent(const kestros::ui::CrownEvent& e);
    void crownInputSequencerOffsetDidChange(kestros::ui::CrownInputSequencer& s);
    // The crown comes to rest: targetOffset becomes the nearest whole crown step.
    void crownInputSequencerWillBecomeIdle(kestros::ui::CrownInputSequencer& s, double velocity, double& targetOffset);

    // Press-force menu: the unit choice on the distance and energy pages.
    bool canProvideActionController() override;
    std::shared_ptr<kestros::ui::VUKActionController> actionController() override;
    // suic_applicationStatusBarItem: the inherited item in the dominant page's colour.
    kestros::ui::VUKStatusBarItemPtr applicationStatusBarItem() override;

    std::string className() const override { return "SRLSessionGoalConfigurationViewController"; }

    // Read-outs for the owner and the tests.
    const SRLSessionActivityTypePtr& activityType() const { return activityType_; }
    const SRLSessionActivityGoalPtr& preconfiguredGoal() const { return preconfiguredGoal_; }
    const std::vector<uint32_t>& goalTypes() const { return goalTypes_; }
    const std::shared_ptr<SRLPagingTransitionController>& pagingController() const { return pagingController_; }
    const std::shared_ptr<SRLSessionConfigurationScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<kestros::ui::PageControl>& pageControl() const { return pageControl_; }
    const std::shared_ptr<kestros::ui::ButtonView>& startButton() const { return startButton_; }
    const std::shared_ptr<kestros::ui::ButtonView>& candidateStartButton() const { return candidateStartButton_; }
    const kestros::ui::ViewPtr& startButtonContainer() const { return startButtonContainer_; }
    const std::shared_ptr<SRLSessionGoalConfigurationView>& currentConfigurationView() const { return currentConfigurationView_; }
    kestros::ui::CrownInputSequencer& crownInputSequencer() { return *crownInputSequencer_; }
    bool isAnimating() const { return animating_; }
    bool didPresentStartingViews() const { return didPresentStartingViews_; }
    bool isWaitingForLastWorkout() const { return lastWorkoutTimeoutSemaphore_ != nullptr; }

    // Internal operations (public for the start transitions and the tests).
    int64_t _pageForGoalType(uint32_t goalType) const;
    SRLSessionGoalConfigurationPtr _goalConfigurationForPage(int64_t page);
    std::shared_ptr<SRLSessionGoalConfigurationView> _configurationViewForPage(int64_t page);
    std::shared_ptr<SRLSmartGoalStore> _smartGoalStore();
    std::shared_ptr<kestros::health::Workout> _lastWorkout();
    void _setLastWorkout(std::shared_ptr<kestros::health::Workout> workout);
    void _updateGoalViewForLastWorkout(const std::shared_ptr<kestros::health::Workout>& workout);
    void _updateGoalConfigurationViewWithValuesFromLastWorkout(SRLSessionGoalConfigurationView& view,
                                                               const std::shared_ptr<kestros::health::Workout>& workout);
    void _goalValueDidUpdate(double value, uint32_t goalType);
    static bool _shouldEnableStartButtonForGoalValue(double value, uint32_t goalType);
    void _setStartButtonEnabled(bool enabled);
    void _configureCrownForConfigurationView(SRLSessionGoalConfigurationView& view);
    // Mode 1 floor, 0 ceiling, any other nearest (halves away from zero); a page without a crown
    // step (the open page) keeps the raw value.
    double _stepAdjustedValueForRawValue(double raw, int64_t roundingMode) const;
    void _startButtonTapped();
    kestros::ui::Rect _startButtonFrame() const;
    void _offsetStartButtonInScrollView();
    void _configureStartButton(kestros::ui::ButtonView& button, const SRLSessionGoalConfiguration& configuration);
    static void _applyConfigurationOnStartButton(const SRLSessionGoalConfiguration& configuration,
                                                 kestros::ui::ButtonView& button);
    static void _roundCornersOfView(kestros::ui::View& view);
    // The entrance of the start button (the start transitions).
    void _presentStartingViewAnimated(bool animated);
    // The start morph (the start transitions), after the will-complete call.
    void _startMorphWithConfiguration(const SRLSessionGoalConfigurationPtr& configuration);
    static kestros::ui::ImagePtr _quassGlyphWithString(const std::string& s);
    void _milesQuassAction();
    void _kilometersQuassAction();
    void _caloriesQuassAction();
    void _kilojoulesQuassAction();
    void _didUpdateUnit();
    int64_t numberOfPages() const { return int64_t(goalTypes_.size()); }
    int64_t dominantPage() const;

    SRLSessionGoalConfigurationViewController(SRLSessionActivityTypePtr activityType,
                                              SRLSessionActivityGoalPtr preconfiguredGoal);

private:
    void init();
    void fetchLastWorkout();

    std::shared_ptr<kestros::ui::PageControl> pageControl_;
    std::shared_ptr<SRLSessionConfigurationScrollView> scrollView_;
    std::shared_ptr<kestros::ui::ButtonView> startButton_;
    std::shared_ptr<kestros::ui::ButtonView> candidateStartButton_;
    kestros::ui::ViewPtr startButtonContainer_;
    SRLSessionActivityTypePtr activityType_;
    std::shared_ptr<SRLSessionGoalConfigurationView> currentConfigurationView_;
    std::shared_ptr<SRLPagingTransitionController> pagingController_;
    std::mutex lastWorkoutMutex_;
    std::shared_ptr<kestros::health::Workout> lastWorkoutForActivityType_;
    std::shared_ptr<kestros::dispatch::Semaphore> lastWorkoutTimeoutSemaphore_;
    std::map<int64_t, std::shared_ptr<SRLSessionGoalConfigurationView>> goalViewCache_;
    std::map<int64_t, SRLSessionGoalConfigurationPtr> configurationCache_;
    std::vector<uint32_t> goalTypes_;
    std::shared_ptr<SRLSmartGoalStore> smartGoalStore_;
    bool animating_ = false;
    bool didPresentStartingViews_ = false;
    std::unique_ptr<kestros::ui::CrownInputSequencer> crownInputSequencer_;
    std::shared_ptr<kestros::ui::CrownInputSequencerDelegate> crownDelegate_;
    // The sequencer is bounded, so it keeps no rest state of its own: an event makes the crown
    // busy, the sequencer's rest call idle again.
    bool crownIdle_ = true;
    std::function<void()> pageTransitionCompletion_;
    kestros::ui::Rect startButtonStartFrame_;
    kestros::ui::ViewPtr animatedButtonSnapshotView_;
    SRLSessionActivityGoalPtr preconfiguredGoal_;
    std::weak_ptr<SRLSessionGoalConfigurationDelegate> delegate_;
    kestros::notify::ObserverToken unitObserver_;
};

using SRLSessionGoalConfigurationViewControllerPtr = std::shared_ptr<SRLSessionGoalConfigurationViewController>;

}  // namespace stridelo
