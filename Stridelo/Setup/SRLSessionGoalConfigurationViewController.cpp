/*
 * Runs the goal set-up screen: it works out which goal types an activity supports, gives each one
 * a page, and turns the start tap into a goal handed to the delegate. Page numbers are positions
 * in goalTypes_, and the two caches return the same objects, so a page keeps its value while
 * others are shown. Crown events go through the sequencer to the current page's view, whose update
 * action comes back to set the start button and, with the crown at rest, the crown offset.
 * Last-workout and best values arrive asynchronously and touch the views on the main thread. The
 * paging methods need viewDidLoad to have run.
 */
#include "Stridelo/Setup/SRLSessionGoalConfigurationViewController.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLSessionMetricTypes.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Setup/SRLSessionConfigurationScrollView.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationView.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/health/HealthLog.h"
#include "kestros/ui/CrownInputSequencerRest.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PixelGeometry.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"

namespace stridelo {

namespace ui = kestros::ui;
namespace fitness = kestros::fitness;
using kestros::health::Workout;

namespace {

// The threshold below which a goal value counts as zero for the start button, about 2.2e-16; it
// absorbs only rounding noise, not small real values.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kDisabledStartAlpha = 0.2;
constexpr double kEnabledFadeDuration = 0.17;
// The longest time viewWillAppear may hold up the main thread for the last workout's values.
constexpr auto kLastWorkoutWait = std::chrono::milliseconds(200);

// Every size below has a value for the Regular variant and one for the others. Button height and
// gap together fix the strip kept free at the bottom: 40 + 23 = 63 points on Regular, 37.5 + 20 =
// 57.5 otherwise.
bool isLarger() { return ui::Screen::main().variant() == ui::DeviceVariant::Regular; }
double startButtonHeight() { return isLarger() ? 40 : 37.5; }
double startButtonGap() { return isLarger() ? 23 : 20; }
double startButtonFontSize() { return isLarger() ? 19 : 18; }
double startButtonTitleTopInset() { return isLarger() ? -1 : -3; }
double quassGlyphFontSize() { return isLarger() ? 24 : 20; }
double quassGlyphWidth() { return isLarger() ? 54 : 46; }

// The crown sequencer's delegate, held by the sequencer weakly: forwards to the controller.
struct CrownDelegate : ui::CrownInputSequencerRestDelegate {
    // Weak because the controller owns this object through crownDelegate_; a strong pointer back
    // would keep both alive for ever. Events that come after the controller is gone are dropped.
    std::weak_ptr<SRLSessionGoalConfigurationViewController> owner;
    void crownInputSequencerOffsetDidChange(ui::CrownInputSequencer& s) override {
        if (auto o = owner.lock()) o->crownInputSequencerOffsetDidChange(s);
    }
    void crownInputSequencerWillBecomeIdle(ui::CrownInputSequencer& s, double velocity, double& targetOffset) override {
        if (auto o = owner.lock()) o->crownInputSequencerWillBecomeIdle(s, velocity, targetOffset);
    }
};

// The paging controller drives the toolkit's page dots through this.
class PageControlAdapter : public SRLPagingTransitionPageControl {
public:
    explicit PageControlAdapter(ui::PageControlPtr dots) : dots_(std::move(dots)) {}
    int32_t numberOfPages() const override { return int32_t(dots_->numberOfPages()); }
    void setNumberOfPages(int32_t n) override { dots_->setNumberOfPages(n); }
    int32_t currentPage() const override { return int32_t(dots_->currentPage()); }
    void setCurrentPage(int32_t page) override { dots_->setCurrentPage(page); }

private:
    ui::PageControlPtr dots_;
};

// Log text only: metrics 1 and 4 give "(1, 4)", an empty list gives "()".
std::string metricsDescription(const std::vector<fitness::WorkoutMetric>& metrics) {
    std::string out = "(";
    for (size_t i = 0; i < metrics.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(uint32_t(metrics[i]));
    }
    return out + ")";
}

}  // namespace

// ---------------------------------------------------------------- creation

std::shared_ptr<SRLSessionGoalConfigurationViewController> SRLSessionGoalConfigurationViewController::create(
    SRLSessionActivityTypePtr activityType, SRLSessionActivityGoalPtr preconfiguredGoal) {
    auto vc = ui::makeViewController<SRLSessionGoalConfigurationViewController>(std::move(activityType),
                                                                               std::move(preconfiguredGoal));
    // A separate step because init takes a shared pointer to the controller itself, which is not
    // available inside the constructor. A controller built without it has no pages and no crown
    // sequencer.
    vc->init();
    return vc;
}

SRLSessionGoalConfigurationViewController::SRLSessionGoalConfigurationViewController(
    SRLSessionActivityTypePtr activityType, SRLSessionActivityGoalPtr preconfiguredGoal)
    : activityType_(std::move(activityType)), preconfiguredGoal_(std::move(preconfiguredGoal)) {
    // A null activity type becomes the "other" type, not indoor, so the rest of the class can
    // dereference activityType_ without checking it.
    if (!activityType_) activityType_ = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeOther, false);
}

SRLSessionGoalConfigurationViewController::~SRLSessionGoalConfigurationViewController() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(unitObserver_);
}

// Builds the page list first, since everything else is indexed by it, then the crown sequencer,
// the last-workout fetch and the units observer.
void SRLSessionGoalConfigurationViewController::init() {
    const auto supported = fitness::supportedWorkoutMetrics(activityType_->identifier(), activityType_->isIndoor());
    KESTROS_HEALTH_LOG(6, "[WRKT] Metrics reported as supported in config are: {}", metricsDescription(supported));
    // This order is the page order. An activity that supports energy and time but not distance
    // gets energy as page 0, time as page 1 and the open goal as page 2. The open goal is added
    // without a check, so the list is not empty after init.
    for (uint32_t goalType : {SRLSessionGoalTypeEnergy, SRLSessionGoalTypeTime, SRLSessionGoalTypeDistance}) {
        const auto metric = fitness::metricForGoalType(goalType);
        if (std::find(supported.begin(), supported.end(), metric) != supported.end()) goalTypes_.push_back(goalType);
    }
    goalTypes_.push_back(SRLSessionGoalTypeOpen);
    setTitle(activityType_->localizedName());

    auto self = std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    crownInputSequencer_ = std::make_unique<ui::CrownInputSequencer>(0, 0, 0);
    auto crownDelegate = std::make_shared<CrownDelegate>();
    crownDelegate->owner = self;
    // The sequencer holds its delegate weakly, so this member is what keeps the delegate alive.
    crownDelegate_ = crownDelegate;
    crownInputSequencer_->setDelegate(crownDelegate_);

    // With a preconfigured goal nothing is fetched, because the last workout's value would replace
    // the goal's own value on its page. The semaphore then stays null and viewWillAppear does not
    // wait.
    if (!preconfiguredGoal_) fetchLastWorkout();

    unitObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<SRLSessionGoalConfigurationViewController>(
        self, fitness::kUnitPreferencesDidChangeNotification, nullptr,
        [](SRLSessionGoalConfigurationViewController& vc, const kestros::notify::Notification&) { vc._didUpdateUnit(); });
}

// Created on first use and then kept, so the last-workout fetch, the best-value queries and the
// last used goal type all go through one store.
std::shared_ptr<SRLSmartGoalStore> SRLSessionGoalConfigurationViewController::_smartGoalStore() {
    if (!smartGoalStore_) smartGoalStore_ = std::make_shared<SRLSmartGoalStore>();
    return smartGoalStore_;
}

// ---------------------------------------------------------------- last workout

void SRLSessionGoalConfigurationViewController::fetchLastWorkout() {
    // The semaphore is shared between the member and the handler, so it outlives whichever of the
    // two goes first. The handler holds the controller weakly: a slow fetch does not keep a closed
    // screen alive.
    auto semaphore = std::make_shared<kestros::dispatch::Semaphore>(0);
    lastWorkoutTimeoutSemaphore_ = semaphore;
    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    _smartGoalStore()->lastWorkoutWithActivityType(
        activityType_, [weak, semaphore](std::shared_ptr<Workout> workout, std::optional<kestros::Error> error) {
            if (error) KESTROS_HEALTH_LOG(3, "[WRKT] Fetching last workout of type failed: {}", error->description());
            auto self = weak.lock();
            if (!self) return;
            // Stored before the signal, because viewWillAppear reads the workout as soon as its
            // wait succeeds. The signal is given for a null workout too, so a fetch that ends
            // without a result also ends the wait.
            self->_setLastWorkout(workout);
            semaphore->signal();
            // The strong reference goes to the main queue with the update, so that the screen is
            // never torn down on the store's queue.
            kestros::dispatch::Queue::main()->async(
                [self = std::move(self), workout] { self->_updateGoalViewForLastWorkout(workout); });
        });
}

// The workout is written from the store's queue and read on the main thread, so both sides take
// the lock. Returning a shared pointer by value keeps the workout alive after the lock is
// released.
std::shared_ptr<Workout> SRLSessionGoalConfigurationViewController::_lastWorkout() {
    std::lock_guard lock(lastWorkoutMutex_);
    return lastWorkoutForActivityType_;
}

void SRLSessionGoalConfigurationViewController::_setLastWorkout(std::shared_ptr<Workout> workout) {
    std::lock_guard lock(lastWorkoutMutex_);
    lastWorkoutForActivityType_ = std::move(workout);
}

// Fills only the pages built so far; a page built later picks the workout up at the end of
// _configurationViewForPage. It can run twice for one fetch, from viewWillAppear and from the
// queued block, and the second run skips pages the wearer has changed in between.
void SRLSessionGoalConfigurationViewController::_updateGoalViewForLastWorkout(const std::shared_ptr<Workout>& workout) {
    for (const auto& [page, view] : goalViewCache_) _updateGoalConfigurationViewWithValuesFromLastWorkout(*view, workout);
}

void SRLSessionGoalConfigurationViewController::_updateGoalConfigurationViewWithValuesFromLastWorkout(
    SRLSessionGoalConfigurationView& view, const std::shared_ptr<Workout>& workout) {
    // The wearer's own change wins over a workout that arrives late, and the store demo mode keeps
    // its own values.
    if (!workout || SRLSmartGoalStore::isStoreDemoMode() || view.didUserUpdateGoalValue()) return;
    const uint32_t goalType = view.goalConfiguration() && view.goalConfiguration()->goal()
                                  ? view.goalConfiguration()->goal()->goalTypeIdentifier()
                                  : 0;
    double v = 0;
    switch (goalType) {
    case SRLSessionGoalTypeDistance: v = SRLGoalValueForQuantity(workout->totalDistance(), goalType); break;
    case SRLSessionGoalTypeTime: v = workout->duration(); break;
    case SRLSessionGoalTypeEnergy: v = SRLGoalValueForQuantity(workout->totalEnergyBurned(), goalType); break;
    default: break;
    }
    // A missing or unusable quantity becomes 0, which the crown code reads as "no last-workout
    // value", so such a page has no dead band. The open goal reaches 0 through the default case.
    if (!std::isfinite(v)) v = 0;
    view.setGoalValue(v);
    view.setGoalValueFromLastWorkout(v);
}

// ---------------------------------------------------------------- pages

int64_t SRLSessionGoalConfigurationViewController::_pageForGoalType(uint32_t goalType) const {
    const auto it = std::find(goalTypes_.begin(), goalTypes_.end(), goalType);
    return it == goalTypes_.end() ? 0 : int64_t(it - goalTypes_.begin());
}

// The cached object is the one the page's view was created with, so reading its binding here gives
// the value the wearer currently sees; a fresh configuration would lose it. Out-of-range pages are
// clamped before the lookup: with four pages, -1 becomes 0 and 7 becomes 3, so no extra cache
// entries appear.
SRLSessionGoalConfigurationPtr SRLSessionGoalConfigurationViewController::_goalConfigurationForPage(int64_t page) {
    if (page < 0 || page >= numberOfPages()) page = std::clamp<int64_t>(page, 0, numberOfPages() - 1);
    if (auto it = configurationCache_.find(page); it != configurationCache_.end()) return it->second;
    auto configuration = SRLSessionGoalConfiguration::goalConfigurationForGoalType(goalTypes_[size_t(page)],
                                                                                  activityType_->identifier());
    configurationCache_[page] = configuration;
    return configuration;
}

// Builds a page's view on first request and returns the same one afterwards, which keeps the
// wearer's value while paging back and forth. The best value may follow later; the last workout's
// value is applied before returning if it is already known.
std::shared_ptr<SRLSessionGoalConfigurationView> SRLSessionGoalConfigurationViewController::_configurationViewForPage(
    int64_t page) {
    if (page < 0 || page >= numberOfPages()) page = std::clamp<int64_t>(page, 0, numberOfPages() - 1);
    if (auto it = goalViewCache_.find(page); it != goalViewCache_.end()) return it->second;
    auto configuration = _goalConfigurationForPage(page);
    auto view = SRLSessionGoalConfigurationView::create({}, configuration);
    goalViewCache_[page] = view;
    // A negative value means that no best is known yet, so the page shows its description alone
    // until one of the branches below supplies a number.
    view->setMotivationTextWithBestGoalValue(-1);

    const uint32_t goalType = configuration->goal() ? configuration->goal()->goalTypeIdentifier() : 0;
    std::weak_ptr<SRLSessionGoalConfigurationView> weakView = view;
    if (SRLSessionActivityFakeDataManager::shouldShowFakeBests() || SRLSmartGoalStore::isStoreDemoMode()) {
        const double best = SRLSessionActivityFakeDataManager::fakeValueForBestOfGoalType(goalType);
        if (best != 0) view->setMotivationTextWithBestGoalValue(best);
    } else {
        _smartGoalStore()->bestGoalValueWithActivityType(
            *activityType_, goalType, [weakView, goalType](kestros::health::QuantityPtr quantity, std::optional<kestros::Error>) {
                if (!quantity) return;
                const double value = SRLGoalValueForQuantity(quantity, goalType);
                // The store's answer is converted where it arrives, but the label is changed on
                // the main queue. Both steps hold the view weakly, so an answer for a closed
                // screen does nothing.
                kestros::dispatch::Queue::main()->async([weakView, value] {
                    if (auto v = weakView.lock()) v->setMotivationTextWithBestGoalValue(value);
                });
            });
    }

    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    // Weak, because the controller owns the view through goalViewCache_ and the view owns this
    // action. It is set before the last-workout value is applied, so that change is reported as
    // well.
    view->setGoalUpdateAction([weak](double value, uint32_t type) {
        if (auto self = weak.lock()) self->_goalValueDidUpdate(value, type);
    });
    _updateGoalConfigurationViewWithValuesFromLastWorkout(*view, _lastWorkout());
    return view;
}

// Page 0 until viewDidLoad has made the paging controller.
int64_t SRLSessionGoalConfigurationViewController::dominantPage() const {
    return pagingController_ ? pagingController_->dominantPage() : 0;
}

// ---------------------------------------------------------------- view life cycle

void SRLSessionGoalConfigurationViewController::loadView() {
    auto root = ui::View::create(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::black());
    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    // The root view's layout pass drives viewWillLayoutSubviews. The view belongs to the
    // controller, so the handler holds the controller weakly.
    root->setLayoutHandler([weak](ui::View&) {
        if (auto self = weak.lock()) self->viewWillLayoutSubviews();
    });
    setView(root);
}

void SRLSessionGoalConfigurationViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto root = view();

    pageControl_ = ui::PageControl::create();
    // The dots and the scroll view start invisible; viewDidAppear starts the presentation of the
    // screen once the layout is final.
    pageControl_->setAlpha(0);
    pageControl_->setEnabled(false);
    pageControl_->setNumberOfPages(1);
    root->addSubview(pageControl_);

    scrollView_ = SRLSessionConfigurationScrollView::create();
    scrollView_->setAlpha(0);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    root->addSubview(scrollView_);

    // The start page.
    int64_t startPage = 0;
    if (preconfiguredGoal_) {
        const uint32_t type = preconfiguredGoal_->goalTypeIdentifier();
        const bool offered = std::find(goalTypes_.begin(), goalTypes_.end(), type) != goalTypes_.end();
        if (offered) {
            startPage = _pageForGoalType(type);
            // Sets the value on the cached view before the paging controller exists, so the page
            // already carries it when it is first asked for. No page is current yet, so the
            // resulting report leaves crown and start button alone.
            _configurationViewForPage(startPage)->setGoalValue(SRLGoalValueForQuantity(preconfiguredGoal_->value(), type));
        } else {
            // A goal of a type this activity has no page for: the open page, without a value (the
            // value would mean something else on another page).
            startPage = numberOfPages() - 1;
        }
    } else if (_smartGoalStore()->hasLastUsedGoalTypeForActivityType(*activityType_)) {
        const uint64_t last = _smartGoalStore()->lastUsedGoalTypeForActivityType(*activityType_);
        // The stored type is 64 bits wide and the check stops a cut-down number from matching
        // another type: 4294967297 would become 1 after the cast. Values that large, and types
        // this activity has no page for, start on page 0.
        startPage = last <= UINT32_MAX ? _pageForGoalType(uint32_t(last)) : 0;
    }

    std::weak_ptr<SRLPagingTransitionDelegate> delegate =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    pagingController_ = SRLPagingTransitionController::initWithScrollView(scrollView_, {0, 0}, int32_t(numberOfPages()),
                                                                          int32_t(startPage), delegate);
    pagingController_->setPageControl(std::make_shared<PageControlAdapter>(pageControl_));

    startButtonContainer_ = ui::View::create();
    _roundCornersOfView(*startButtonContainer_);

    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    auto configuration = _goalConfigurationForPage(pageControl_->currentPage());
    startButton_ = ui::ButtonView::create({0, 0, 1, startButtonHeight()});
    // The candidate lies under the start button and takes the next page's colours. Fading the
    // upper button out reveals it, which gives a cross-fade between the colours of two pages. Only
    // the upper button gets the tap action.
    candidateStartButton_ = ui::ButtonView::create({0, 0, 1, startButtonHeight()});
    _configureStartButton(*startButton_, *configuration);
    _configureStartButton(*candidateStartButton_, *configuration);
    startButtonContainer_->addSubview(startButton_);
    startButtonContainer_->insertSubviewBelow(candidateStartButton_, startButton_);
    startButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->_startButtonTapped();
    });
    // The first layout pass gives the pages their size.
    root->setNeedsLayout();
}

// Holds the screen back briefly so that it can appear with the last workout's values already in
// place instead of changing them in view. On a timeout the values still come through the block
// queued by fetchLastWorkout.
void SRLSessionGoalConfigurationViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!lastWorkoutTimeoutSemaphore_) return;
    // Kept on every appearance: once the first signal is taken, later appearances wait the full
    // 200 ms.
    if (lastWorkoutTimeoutSemaphore_->wait(std::chrono::duration_cast<kestros::time::Duration>(kLastWorkoutWait))) {
        // Applied directly, because the block that the fetch queued cannot run while the main
        // thread is waiting here.
        _updateGoalViewForLastWorkout(_lastWorkout());
    } else {
        KESTROS_HEALTH_LOG(3, "[WRKT] Last workout semaphore timed out");
    }
}

void SRLSessionGoalConfigurationViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Frames must be final before the starting presentation, which works on the laid-out views; a
    // pending layout is therefore done now.
    view()->layoutIfNeeded();
    if (!didPresentStartingViews_) _presentStartingViewAnimated(true);
    // The crown's steps reach this screen.
    becomeFirstResponder();
}

// In a view of 160 by 200 on the Regular variant this gives x 1, y 200 - 40 - 23 = 137, width 158
// and height 40. The lower edge at 177 is also the scroll view's height, so the last 23 points are
// left to the page dots. Before the view is loaded the screen's bounds are used, which avoids
// loading it just for a frame.
ui::Rect SRLSessionGoalConfigurationViewController::_startButtonFrame() const {
    const ui::Rect b = isViewLoaded() ? const_cast<SRLSessionGoalConfigurationViewController*>(this)->view()->bounds()
                                      : ui::Screen::main().bounds();
    const double h = startButtonHeight();
    return {b.origin.x + 1, b.height() - h - startButtonGap(), b.width() - 2, h};
}

// The container is positioned in the scroll view's content coordinates, so its x must follow the
// content offset or the button would slide away with the pages. At offset 160 it sits at x 161,
// one point in from the visible edge.
void SRLSessionGoalConfigurationViewController::_offsetStartButtonInScrollView() {
    if (!startButtonContainer_ || !scrollView_) return;
    ui::Rect f = startButtonContainer_->frame();
    f.origin.x = scrollView_->contentOffset().x + 1;
    startButtonContainer_->setFrame(f);
}

void SRLSessionGoalConfigurationViewController::viewWillLayoutSubviews() {
    // A layout pass during an animation would overwrite the animated frames, and one before
    // viewDidLoad has nothing to place.
    if (animating_ || !pageControl_) return;
    const ui::Rect b = view()->bounds();

    // The dots are measured without a transform, then scaled to three quarters and placed by their
    // centre, which the scale does not shift. With dots 20 high in a view 200 high the centre is
    // at 200 - 15 + 10 = 195.
    pageControl_->setTransform(ui::AffineTransform::identity());
    pageControl_->sizeToFit();
    pageControl_->setTransform(ui::AffineTransform::scale(0.75, 0.75));
    const double h = pageControl_->bounds().height();
    ui::Rect dots = ui::rectCenteredXInRect({0, b.height() - 0.75 * h, pageControl_->bounds().width(), h}, b, 0);
    pageControl_->setCenter({dots.midX(), dots.midY()});

    if (startButtonContainer_) {
        startButtonContainer_->setFrame(_startButtonFrame());
        startButton_->setFrame(startButtonContainer_->bounds());
        candidateStartButton_->setFrame(startButtonContainer_->bounds());
    }
    // _startButtonFrame knows nothing of scrolling, so the x it gave is corrected again after
    // every layout.
    _offsetStartButtonInScrollView();
    scrollView_->setFrame({b.origin.x, b.origin.y, b.width(), _startButtonFrame().maxY()});
    // Set only on a real change, so that repeated layout passes do not disturb the pages. The
    // first pass replaces the zero size given in viewDidLoad.
    if (pagingController_ && !(pagingController_->pageSize() == scrollView_->bounds().size))
        pagingController_->setPageSize(scrollView_->bounds().size);
}

// ---------------------------------------------------------------- paging

ui::ViewPtr SRLSessionGoalConfigurationViewController::pagingTransitionControllerViewForPage(SRLPagingTransitionController&,
                                                                                            int32_t page) {
    return _configurationViewForPage(page);
}

void SRLSessionGoalConfigurationViewController::pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController&,
                                                                                             const ui::ViewPtr&) {}

void SRLSessionGoalConfigurationViewController::pagingTransitionControllerDidScroll(SRLPagingTransitionController&) {
    _offsetStartButtonInScrollView();
}

// Runs when another page becomes dominant, so crown, start button colours and status bar switch
// before the slide has ended. The button checks allow for a call made before viewDidLoad has
// created them, since the paging controller is made first.
void SRLSessionGoalConfigurationViewController::pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController&,
                                                                                             int32_t page) {
    auto configuration = _goalConfigurationForPage(page);
    currentConfigurationView_ = _configurationViewForPage(page);
    // The crown acts on the dominant page from now on, even while the pages still slide: its
    // range, steps per revolution and offset must be this page's, not those of the page left.
    _configureCrownForConfigurationView(*currentConfigurationView_);
    const uint32_t type = configuration->goal() ? configuration->goal()->goalTypeIdentifier() : 0;
    const double value = configuration->labelDataBinding() ? configuration->labelDataBinding()->currentValue() : 0;
    const bool enabled = _shouldEnableStartButtonForGoalValue(value, type);
    if (candidateStartButton_) _applyConfigurationOnStartButton(*configuration, *candidateStartButton_);
    ui::VUKApplicationStatusBar::shared().setNeedsStatusBarAppearanceUpdate();
    if (!startButton_) return;
    auto start = startButton_;
    auto candidate = candidateStartButton_;
    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    ui::View::animate(
        0.3,
        [&] {
            start->setAlpha(0);
            if (auto self = weak.lock()) self->_setStartButtonEnabled(enabled);
        },
        // Weak: an animation's completion lives on the animated layer.
        [weakStart = std::weak_ptr<ui::ButtonView>(start), weakCandidate = std::weak_ptr<ui::ButtonView>(candidate)](bool) {
            auto start = weakStart.lock();
            auto candidate = weakCandidate.lock();
            if (!start || !candidate) return;
            // The upper button takes over the candidate's colours before it becomes opaque again,
            // so the swap cannot be seen and the candidate is free for the next page.
            start->setBackgroundColor(candidate->backgroundColor());
            start->setTitleColor(candidate->titleColor(ui::ControlState::Normal), ui::ControlState::Normal);
            start->setAlpha(1);
        });
}

void SRLSessionGoalConfigurationViewController::pagingTransitionControllerDidFinishTransitionFromView(
    SRLPagingTransitionController&, const ui::ViewPtr&, const ui::ViewPtr&, int32_t page, bool) {
    currentConfigurationView_ = _configurationViewForPage(page);
    // Crown and start button are set again from the page that was finally reached, which need not
    // be the last one reported as dominant during the slide.
    _configureCrownForConfigurationView(*currentConfigurationView_);
    const auto& configuration = currentConfigurationView_->goalConfiguration();
    const uint32_t type = configuration->goal() ? configuration->goal()->goalTypeIdentifier() : 0;
    const double value = configuration->labelDataBinding() ? configuration->labelDataBinding()->currentValue() : 0;
    _setStartButtonEnabled(_shouldEnableStartButtonForGoalValue(value, type));
    // Page views share the scroll view with the button, so it is raised again to stay above them
    // and keep receiving touches.
    if (startButtonContainer_ && startButtonContainer_->superview() == scrollView_)
        scrollView_->bringSubviewToFront(startButtonContainer_);
    if (pageTransitionCompletion_) {
        // Moved out and cleared before the call, so a completion that itself calls
        // animateToPageIndex can store a new one without having it erased on return.
        auto completion = std::move(pageTransitionCompletion_);
        pageTransitionCompletion_ = nullptr;
        completion();
    }
}

void SRLSessionGoalConfigurationViewController::animateToPageIndex(int64_t pageIndex, std::function<void()> completion) {
    // Loading the view creates the paging controller that is used below.
    if (!isViewLoaded()) view();
    const int64_t pages = pageControl_ ? pageControl_->numberOfPages() : numberOfPages();
    // The upper limit is applied before the lower one, so the index ends at 0 even if there are no
    // pages. With four pages, 9 goes to 3 and -2 to 0.
    if (pageIndex >= pages) pageIndex = pages - 1;
    if (pageIndex < 0) pageIndex = 0;
    pageTransitionCompletion_ = std::move(completion);
    pagingController_->setCurrentPage(int32_t(pageIndex), true);
}

// ---------------------------------------------------------------- values and the start button

void SRLSessionGoalConfigurationViewController::_goalValueDidUpdate(double value, uint32_t goalType) {
    if (!currentConfigurationView_) return;
    const auto& configuration = currentConfigurationView_->goalConfiguration();
    const uint32_t current = configuration && configuration->goal() ? configuration->goal()->goalTypeIdentifier() : 0;
    if (current != goalType) return;
    // While the crown turns, its raw offset is left alone. With a step of 10, an offset of 344
    // shows as 340; writing 340 back would throw away the 4 already turned, and slow turning would
    // never reach the next step. At rest, button taps and other changes bring the offset along.
    if (crownIdle_ && std::isfinite(value)) crownInputSequencer_->setOffset(value);
    _setStartButtonEnabled(_shouldEnableStartButtonForGoalValue(value, goalType));
}

// The open goal has no value to reach and can start at once. Other types need more than zero;
// not-a-number compares false and leaves the button disabled.
bool SRLSessionGoalConfigurationViewController::_shouldEnableStartButtonForGoalValue(double value, uint32_t goalType) {
    if (goalType == SRLSessionGoalTypeOpen) return true;
    return value > kEpsilon;
}

void SRLSessionGoalConfigurationViewController::_setStartButtonEnabled(bool enabled) {
    if (!startButtonContainer_) return;
    // Touches are switched at once while the look fades, so a disabled button does not start a
    // session during the fade. The alpha is the container's, separate from that of the upper
    // button, so this fade and the colour cross-fade do not overwrite each other.
    startButtonContainer_->setUserInteractionEnabled(enabled);
    const double target = enabled ? 1 : kDisabledStartAlpha;
    if (startButtonContainer_->alpha() == target) return;
    auto container = startButtonContainer_;
    ui::View::animate(kEnabledFadeDuration, [&] { container->setAlpha(target); });
}

void SRLSessionGoalConfigurationViewController::_configureStartButton(ui::ButtonView& button,
                                                                      const SRLSessionGoalConfiguration& configuration) {
    button.setTitle(SRLLocalizedString("START_BUTTON_START"), ui::ControlState::Normal);
    button.setContentEdgeInsets({startButtonTitleTopInset(), 0, 0, 0});
    button.setFont(fitness::mediumFont(startButtonFontSize()));
    _applyConfigurationOnStartButton(configuration, button);
}

void SRLSessionGoalConfigurationViewController::_applyConfigurationOnStartButton(
    const SRLSessionGoalConfiguration& configuration, ui::ButtonView& button) {
    // A configuration without colours leaves the button as it was.
    if (!configuration.colors()) return;
    button.setBackgroundColor(configuration.colors()->nonGradientTextColor);
    button.setTitleColor(configuration.colors()->buttonTextColor, ui::ControlState::Normal);
}

void SRLSessionGoalConfigurationViewController::_roundCornersOfView(ui::View& view) {
    view.setCornerRadius(5);
    view.setClipsToBounds(true);
}

// Takes the goal from the dominant page, stores it in the configuration, remembers its type for
// the next visit and tells the delegate, all before the closing animation starts with that same
// configuration.
void SRLSessionGoalConfigurationViewController::_startButtonTapped() {
    // One start only: nothing on this screen takes a touch after it.
    if (!view()->isUserInteractionEnabled()) return;
    view()->setUserInteractionEnabled(false);
    auto configuration = _goalConfigurationForPage(dominantPage());
    SRLSessionActivityGoalPtr goal;
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData()) {
        goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionActivityFakeDataManager::fakeGoalType(),
                                                                  SRLSessionActivityFakeDataManager::fakeValueForGoal());
    } else {
        const uint32_t type = configuration->goal() ? configuration->goal()->goalTypeIdentifier() : 0;
        // The binding holds the wearer's latest value; the configuration's goal object supplies
        // only the type here and is replaced below.
        const double value = configuration->labelDataBinding() ? configuration->labelDataBinding()->currentValue() : 0;
        goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(type, SRLQuantityForGoalValue(type, value));
    }
    configuration->setGoal(goal);
    _smartGoalStore()->setLastUsedGoalType(goal->goalTypeIdentifier(), *activityType_);
    if (auto d = delegate_.lock()) d->configurationViewControllerWillCompleteWithActivityType(*this, activityType_, goal);
    _startMorphWithConfiguration(configuration);
}

// ---------------------------------------------------------------- crown

void SRLSessionGoalConfigurationViewController::_configureCrownForConfigurationView(SRLSessionGoalConfigurationView& view) {
    const auto& c = view.goalConfiguration();
    if (!c) return;
    auto& s = *crownInputSequencer_;
    s.setStart(0);
    s.setEnd(std::isfinite(c->maxValue()) ? c->maxValue() : 0);
    const double perRevolution = c->crownStepGoalValueIncrement() * c->stepsPerCrownRevolution();
    s.setOffsetPerRevolution(std::isfinite(perRevolution) ? perRevolution : 0);
    const double current = c->labelDataBinding() ? c->labelDataBinding()->currentValue() : 0;
    s.setOffset(std::isfinite(current) ? current : 0);
}

// Snaps to the current page's crown grid: mode 1 rounds down, mode 0 up, anything else to the
// nearest step. With a step of 10, 344 gives 340, 350 and 340 in that order.
double SRLSessionGoalConfigurationViewController::_stepAdjustedValueForRawValue(double raw, int64_t roundingMode) const {
    const double step = currentConfigurationView_ && currentConfigurationView_->goalConfiguration()
                            ? currentConfigurationView_->goalConfiguration()->crownStepGoalValueIncrement()
                            : 0;
    // The open page has no crown step: there is no grid to snap to.
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(raw)) return raw;
    double q = raw / step;
    if (roundingMode == 1) q = std::floor(q);
    else if (roundingMode == 0) q = std::ceil(q);
    else q = std::round(q);
    return step * q;
}

bool SRLSessionGoalConfigurationViewController::crownRotated(const ui::CrownEvent& e) {
    _wheelChangedWithEvent(e);
    return true;
}

void SRLSessionGoalConfigurationViewController::_wheelChangedWithEvent(const ui::CrownEvent& e) {
    // Cleared before the event is handled, so that value changes it causes do not write the
    // stepped value back into the offset.
    crownIdle_ = false;
    crownInputSequencer_->handleEvent(e);
}

void SRLSessionGoalConfigurationViewController::crownInputSequencerOffsetDidChange(ui::CrownInputSequencer& s) {
    if (!currentConfigurationView_) return;
    auto& view = *currentConfigurationView_;
    const double raw = s.offset();
    const double stepped = _stepAdjustedValueForRawValue(raw, 4);
    const double last = view.goalValueFromLastWorkout();
    if (last == 0 || view.didUserUpdateGoalValue()) {
        view.setGoalValue(stepped);
        return;
    }
    // The page still shows the last workout's exact value: small turns keep it.
    const double lo = _stepAdjustedValueForRawValue(last, 1);
    const double hi = _stepAdjustedValueForRawValue(last, 0);
    if (lo < raw && raw < hi) return;
    if (std::isfinite(stepped)) s.setOffset(stepped);
    view.setDidUserUpdateGoalValue(true);
}

void SRLSessionGoalConfigurationViewController::crownInputSequencerWillBecomeIdle(ui::CrownInputSequencer&, double,
                                                                                  double& targetOffset) {
    // Idle first: the value the rest target sets moves the crown offset along with it.
    crownIdle_ = true;
    // A page still showing the last workout's exact value keeps its dead band at rest too: a snap
    // to the nearest step would land on its edge and mark the page as changed by the wearer.
    if (currentConfigurationView_ && currentConfigurationView_->goalValueFromLastWorkout() != 0 &&
        !currentConfigurationView_->didUserUpdateGoalValue())
        return;
    // Moves the resting point to the nearest step, so the crown stops on a value the page can
    // show: a target of 344 with a step of 10 becomes 340.
    const double adjusted = _stepAdjustedValueForRawValue(targetOffset, 4);
    if (std::isfinite(adjusted)) targetOffset = adjusted;
}

// ---------------------------------------------------------------- units, menu, status bar

bool SRLSessionGoalConfigurationViewController::canProvideActionController() {
    if (goalTypes_.empty()) return false;
    auto configuration = _goalConfigurationForPage(dominantPage());
    const uint32_t type = configuration->goal() ? configuration->goal()->goalTypeIdentifier() : 0;
    return type == SRLSessionGoalTypeDistance || type == SRLSessionGoalTypeEnergy;
}

// Draws a short unit name as the menu icon, shrinking the font until the text fits the given
// width. Sizes are rounded up so that a text 41.3 points wide gets 42 and its last edge is not
// cut. A string with no extent gives no image.
ui::ImagePtr SRLSessionGoalConfigurationViewController::_quassGlyphWithString(const std::string& s) {
    const ui::Font font = fitness::fontFittingStrings({s}, fitness::mediumFont(quassGlyphFontSize()), quassGlyphWidth());
    const ui::Size size{std::ceil(ui::text::advance(s, font)), std::ceil(ui::text::lineHeight(font))};
    if (!(size.width > 0) || !(size.height > 0)) return nullptr;
    ui::ImageContext context(size, false, ui::Screen::main().scale());
    context.drawText(s, {0, 0, size.width, size.height}, font, ui::Color::whiteColor());
    return context.image();
}

std::shared_ptr<ui::VUKActionController> SRLSessionGoalConfigurationViewController::actionController() {
    if (!canProvideActionController()) return nullptr;
    auto configuration = _goalConfigurationForPage(dominantPage());
    std::weak_ptr<SRLSessionGoalConfigurationViewController> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationViewController>(shared());
    // The helper captures by reference and is used only within this call. The action it stores
    // outlives the call, so that one captures the weak pointer and the method pointer by value.
    auto item = [&](const std::string& glyphKey, std::string title, void (SRLSessionGoalConfigurationViewController::*action)()) {
        ui::VUKActionItem i;
        i.title = std::move(title);
        i.image = _quassGlyphWithString(SRLLocalizedString(glyphKey));
        i.action = [weak, action] {
            if (auto self = weak.lock()) ((*self).*action)();
        };
        return i;
    };
    std::vector<ui::VUKActionItem> items;
    if (configuration->goal()->goalTypeIdentifier() == SRLSessionGoalTypeDistance) {
        items.push_back(item("WORKOUT_QUASSGLYPH_MI", SRLLocalizedString("WORKOUT_QUASS_MILES"),
                             &SRLSessionGoalConfigurationViewController::_milesQuassAction));
        items.push_back(item("WORKOUT_QUASSGLYPH_KM", SRLLocalizedString("WORKOUT_QUASS_KILOMETERS"),
                             &SRLSessionGoalConfigurationViewController::_kilometersQuassAction));
    } else {
        // The long food-energy unit names (as a food-energy formatter names 100 of each), from the
        // table so that each language capitalises its own.
        items.push_back(item("WORKOUT_QUASSGLYPH_CAL", SRLLocalizedString("WORKOUT_QUASS_CALORIES"),
                             &SRLSessionGoalConfigurationViewController::_caloriesQuassAction));
        items.push_back(item("WORKOUT_QUASSGLYPH_KJ", SRLLocalizedString("WORKOUT_QUASS_KILOJOULES"),
                             &SRLSessionGoalConfigurationViewController::_kilojoulesQuassAction));
    }
    return ui::VUKActionController::create(ui::VUKActionGroup::create(std::move(items), 0));
}

void SRLSessionGoalConfigurationViewController::_milesQuassAction() {
    // The distance unit is kept per distance type, so the choice applies to activities that share
    // this one's type, while the energy unit below is a single setting. None of the four actions
    // touches the page: its texts follow through the units observer set up in init.
    fitness::UnitManager::shared().setDistanceUnit(fitness::distanceTypeForActivityType(activityType_->identifier()),
                                                   fitness::DistanceUnit::Miles);
}
void SRLSessionGoalConfigurationViewController::_kilometersQuassAction() {
    fitness::UnitManager::shared().setDistanceUnit(fitness::distanceTypeForActivityType(activityType_->identifier()),
                                                   fitness::DistanceUnit::Kilometers);
}
void SRLSessionGoalConfigurationViewController::_caloriesQuassAction() {
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilocalories);
}
void SRLSessionGoalConfigurationViewController::_kilojoulesQuassAction() {
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilojoules);
}

void SRLSessionGoalConfigurationViewController::_didUpdateUnit() {
    if (!pagingController_) return;
    auto it = goalViewCache_.find(dominantPage());
    // Looks in the cache instead of asking _configurationViewForPage, so a unit change does not
    // build a page merely to update it.
    if (it != goalViewCache_.end()) it->second->updateForUnitChange();
}

// Gives the inherited title the dominant page's colour. The page-change method requests a status
// bar update, so the colour follows the pages. Without an inherited item, goal types or colours,
// nothing is recoloured.
ui::VUKStatusBarItemPtr SRLSessionGoalConfigurationViewController::applicationStatusBarItem() {
    auto item = ui::VUKApplicationStatusBar::shared().inheritedItemFor(*this);
    if (!item || goalTypes_.empty()) return item;
    auto configuration = _goalConfigurationForPage(dominantPage());
    if (configuration->colors()) item->setTitleColor(configuration->colors()->nonGradientTextColor);
    item->commitChanges(false);
    return item;
}

}  // namespace stridelo
