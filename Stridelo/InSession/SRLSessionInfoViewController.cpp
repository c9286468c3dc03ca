/*
 * Runs the pages a wearer sees during a workout: a control page, one page per supported metric, a
 * small alternative metric, and either a goal ring or a pro-setting metric. initWithActivity
 * builds the bindings and options, and viewDidLoad builds the views from them. The first
 * viewDidAppear starts the countdown, or the fade-in directly for a recovered workout; the end of
 * the fade-in starts a session that has not started yet. Values flow from the update methods into
 * the bindings, which write to the label views registered with them. Shared state lives in
 * Private.
 */
#include "Stridelo/InSession/SRLSessionInfoViewController.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLPageControl.h"
#include "Stridelo/InSession/SRLSessionControlInfoView.h"
#include "Stridelo/InSession/SRLSessionDistanceLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionEnergyBurnedLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionHeartLabelRateDataBinding.h"
#include "Stridelo/InSession/SRLSessionLiveElapsedTimeBinding.h"
#include "Stridelo/InSession/SRLSessionNotificationInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionPaceLabelDataBinding.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/RingsViewController.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/health/HealthLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace stridelo {

namespace ui = kestros::ui;
namespace fitness = kestros::fitness;
namespace health = kestros::health;
using fitness::WorkoutMetric;

namespace {

// Seconds without a change of page or alternative metric before _checkForDuplicateAltInfoOption
// runs.
constexpr double kSettleInterval = 8.0;
constexpr double kPagePresentationDuration = 0.4;
constexpr double kAltMetricFadeDuration = 0.15;
constexpr double kPausedPresentationDuration = 0.15;
constexpr double kProSettingSwitchDuration = 0.15;
// Also the ring's opacity for a distance goal while GPS is unavailable, not only for a paused
// session.
constexpr double kPausedAlpha = 0.5;
// The ring moves only for changes larger than one degree of a full turn.
constexpr double kCompletionAnimationThreshold = 1.0 / 180.0;
constexpr double kMaxRingPercentage = 5.0;

bool isLargerDevice() { return ui::Screen::main().variant() == ui::DeviceVariant::Regular; }

// Changes a copy, so the colour set passed in, which other options may share, keeps its own value
// colour.
fitness::MetricColorsPtr withFlatValueColor(const fitness::MetricColorsPtr& colors) {
    auto copy = colors->copy();
    copy->valueDisplayColor = copy->nonGradientTextColor;
    return copy;
}

bool containsMetric(const std::vector<WorkoutMetric>& metrics, WorkoutMetric m) {
    return std::find(metrics.begin(), metrics.end(), m) != metrics.end();
}

// Either pace metric is enough: which of the two is shown depends on the wearer's setting, not on
// the activity.
bool supportsPace(const std::vector<WorkoutMetric>& metrics) {
    return containsMetric(metrics, WorkoutMetric::CurrentPace) || containsMetric(metrics, WorkoutMetric::AveragePace);
}

// Two metrics numbered 3 and 7 give "(3, 7)"; an empty list gives "()".
std::string metricsDescription(const std::vector<WorkoutMetric>& metrics) {
    std::string out = "(";
    for (size_t i = 0; i < metrics.size(); ++i) out += (i ? ", " : "") + std::to_string(uint32_t(metrics[i]));
    return out + ")";
}

std::shared_ptr<SRLSessionInfoLabelView> asInfoLabelView(const ui::ViewPtr& view) {
    return std::dynamic_pointer_cast<SRLSessionInfoLabelView>(view);
}

// Relies on the enumerators from Meters to Yards having consecutive values.
bool isValidDistanceUnit(int64_t unit) {
    return unit >= int64_t(fitness::DistanceUnit::Meters) && unit <= int64_t(fitness::DistanceUnit::Yards);
}

// The speed unit of the wearer for the distance type, as the speed texts write it ("km/h").
std::string speedUnitText(fitness::DistanceType type) {
    // Formats a throwaway speed only to read its unit: "0 km/h" gives "km/h". A text without a
    // space gives an empty unit.
    const std::string text = fitness::speedText(0, 1, type, fitness::kUnitStyleShort);
    const auto space = text.find(' ');
    return space == std::string::npos ? std::string() : text.substr(space + 1);
}

}  // namespace

// The options and bindings are made in initWithActivity, the views in viewDidLoad, so the view
// pointers are null until the view loads. The ring, the pro-setting option and the control view
// are made only when needed. Methods that can run earlier have to test for null.
struct SRLSessionInfoViewController::Private {
    std::shared_ptr<SRLSessionActivity> session;
    std::string activityName;

    // Views.
    std::shared_ptr<ui::ScrollView> scrollView;
    // 0 is the control page; page n from 1 up shows infoOptions[n - 1].
    int64_t currentPage = 0;
    std::shared_ptr<SRLPageControl> pageControl;
    // Made only for a session with a goal and with the pro setting off. It is released again once
    // a switch to the pro setting has faded it out.
    std::shared_ptr<fitness::RingsViewController> ringsVC;
    std::shared_ptr<SRLSessionAlternativeMetricView> altMetricView;
    std::shared_ptr<SRLSessionControlInfoView> sessionControlInfoView;
    std::shared_ptr<SRLStartCountdownView> countdownView;
    ui::ViewPtr infoViewContainer;
    std::shared_ptr<SRLPagingTransitionController> transitionController;
    std::shared_ptr<ui::TapGestureRecognizer> altMetricTapRecognizer;

    // Options.
    std::vector<SRLSessionInfoOptionPtr> altMetricInfoOptions;
    // These are separate objects from the page options even for the same metric, because an option
    // owns a single view and the page and the alternative slot can show the metric at once. They
    // share the page option's binding, so both views get the same value.
    SRLSessionInfoOptionPtr clockInfoOption, altDurationInfoOption, altPaceInfoOption;
    SRLSessionInfoOptionPtr durationInfoOption, paceInfoOption, heartRateInfoOption, distanceInfoOption,
        activeEnergyBurnedInfoOption, totalEnergyBurnedInfoOption, proSettingInfoOption;
    // The page options that this activity supports, in page order. Filled once in
    // initWithActivity; page numbers depend on it staying unchanged.
    std::vector<SRLSessionInfoOptionPtr> infoOptions;
    // The page option is null on the control page.
    SRLSessionInfoOptionPtr currentAltMetricInfoOption, currentPageInfoOption;

    // Bindings.
    std::shared_ptr<SRLSessionDistanceLabelDataBinding> distanceBinding;
    std::shared_ptr<SRLSessionLiveElapsedTimeBinding> durationBinding;
    std::shared_ptr<SRLSessionEnergyBurnedLabelDataBinding> activeEnergyBurnedBinding, totalEnergyBurnedBinding;
    std::shared_ptr<SRLSessionHeartLabelRateDataBinding> heartRateBinding;
    std::shared_ptr<SRLSessionPaceLabelDataBinding> paceBinding;

    // Replaced at each change of page or alternative metric, so at most one check is pending.
    kestros::runloop::TimerPtr duplicateAltInfoOptionCheckTimer;
    std::shared_ptr<SRLSessionElapsedTimeSource> elapsedTimeSource;
    std::shared_ptr<SRLSessionProgressEventPresenter> progressEventPresenter;
    // Stays null. progressEventView returns a reference and needs an object to refer to while
    // there is no presenter.
    std::shared_ptr<SRLSessionNotificationInfoLabelView> noProgressEventView;
    std::shared_ptr<SRLSmartGoalStore> goalStore;

    // Set at the first viewDidAppear, so that later appearances run neither the countdown nor the
    // fade-in again.
    bool didStartSession = false;
    // The info views' fade-in has completed: from then on the ring's alpha follows the state.
    bool didFadeInInfoViews = false;
    bool gpsUnavailable = false;
    bool proSettingEnabled = false;
    // The factor as received, without the ring's upper limit, and kept up to date even while no
    // ring exists.
    float lastCompletionFactorReceived = 0;
    bool runningInBackground = false;
    bool didRecoverWorkout = false;
    std::weak_ptr<SRLSessionUserActionDelegate> userActionDelegate;
    std::optional<bool> forcedRightToLeft;

    kestros::notify::ObserverToken unitPreferencesToken;
    // -1 until registered; the destructor cancels only a token of 0 or more.
    int workoutPreferencesToken = -1;

    // 0 stands for a session without a goal. The switch in _proMetricForGoalType shows the others
    // in use: 1 goes with distance, 2 with elapsed time, 3 with active energy.
    uint32_t goalType() const { return session->goal() ? session->goal()->goalTypeIdentifier() : 0; }
    bool isPaused() const { return session->state() == SRLSessionActivityStatePaused; }
    // Does not load the ring's view by asking for it: the result is null until setupRingsIfNeeded
    // has made and loaded it.
    ui::ViewPtr ringView() const { return ringsVC && ringsVC->isViewLoaded() ? ringsVC->view() : nullptr; }
    // Unlike ringView, this makes the view on first use if the option exists.
    ui::ViewPtr proSettingView() const { return proSettingInfoOption ? proSettingInfoOption->primaryView() : nullptr; }
};

// ---- construction ----

SRLSessionInfoViewController::SRLSessionInfoViewController(std::shared_ptr<SRLSessionActivity> activity)
    : d_(std::make_unique<Private>()) {
    d_->session = std::move(activity);
}

// The set-up is here and not in the constructor because the handlers below need a weak pointer to
// the finished shared object. The session must have an activity type, since it is dereferenced at
// once.
std::shared_ptr<SRLSessionInfoViewController> SRLSessionInfoViewController::initWithActivity(
    std::shared_ptr<SRLSessionActivity> activity) {
    auto self = ui::makeViewController<SRLSessionInfoViewController>(std::move(activity));
    Private& d = *self->d_;
    std::weak_ptr<SRLSessionInfoViewController> weak = self;
    const auto& type = *d.session->activityType();

    // 1. The title.
    d.activityName = type.localizedName();
    self->setTitle(d.activityName);

    // 2. The time source and the six bindings.
    d.elapsedTimeSource = std::make_shared<SRLSessionElapsedTimeSource>();
    // The distance and pace bindings get the same distance type, so that both measure this
    // activity in the same kind of unit.
    const int distanceType = int(fitness::distanceTypeForActivityType(type.identifier()));
    d.distanceBinding = SRLSessionDistanceLabelDataBinding::create();
    d.distanceBinding->setDistanceType(distanceType);
    d.durationBinding = SRLSessionLiveElapsedTimeBinding::create();
    d.activeEnergyBurnedBinding = std::make_shared<SRLSessionEnergyBurnedLabelDataBinding>();
    d.totalEnergyBurnedBinding = std::make_shared<SRLSessionEnergyBurnedLabelDataBinding>();
    d.heartRateBinding = std::make_shared<SRLSessionHeartLabelRateDataBinding>();
    d.paceBinding = SRLSessionPaceLabelDataBinding::create();
    d.paceBinding->setDistanceType(distanceType);

    // 3. The page options.
    const uint32_t paceMetric = uint32_t(fitness::selectedPaceMetric());
    using Colors = fitness::MetricColors;
    d.durationInfoOption = std::make_shared<SRLSessionElapsedTimeInfoOption>(
        d.durationBinding, SRLSessionMetricTypeElapsedTime, Colors::elapsedTimeColors(), SRLSessionInfoOptionTypePage);
    // The metric type is the wearer's choice of current or average pace at this moment;
    // _workoutPreferencesChanged replaces it later. Starting pages are matched by this number.
    d.paceInfoOption = std::make_shared<SRLSessionInfoOption>(d.paceBinding, paceMetric, Colors::paceColors(),
                                                              SRLSessionInfoOptionTypePage);
    d.heartRateInfoOption = std::make_shared<SRLSessionHeartRateInfoOption>(
        d.heartRateBinding, SRLSessionMetricTypeHeartRate, Colors::heartRateColors(), SRLSessionInfoOptionTypePage);
    d.distanceInfoOption = std::make_shared<SRLSessionInfoOption>(d.distanceBinding, SRLSessionMetricTypeDistance,
                                                                  Colors::distanceColors(), SRLSessionInfoOptionTypePage);
    d.activeEnergyBurnedInfoOption = std::make_shared<SRLSessionInfoOption>(
        d.activeEnergyBurnedBinding, SRLSessionMetricTypeActiveEnergy, Colors::energyColors(), SRLSessionInfoOptionTypePage);
    d.totalEnergyBurnedInfoOption = std::make_shared<SRLSessionInfoOption>(
        d.totalEnergyBurnedBinding, SRLSessionMetricTypeTotalEnergy, Colors::energyColors(), SRLSessionInfoOptionTypePage);

    // 4. Adaptive distance units relabel the distance views.
    d.distanceBinding->setAllowAdaptiveUnits(true);
    // The controller owns the binding, so a strong capture here would form a cycle and keep both
    // alive.
    d.distanceBinding->setAdaptiveUnitUpdateHandler([weak](int unit) {
        if (auto s = weak.lock()) s->_updateDistanceLabelForUnit(unit);
    });

    // 5.
    self->updateDistance(0);

    // 6. Pages in a fixed order, only for what the activity measures.
    const auto supported = fitness::supportedWorkoutMetrics(type.identifier(), type.isIndoor());
    // The position in this list fixes the page number. If only elapsed time, distance and heart
    // rate are supported, they become pages 1, 2 and 3.
    if (containsMetric(supported, WorkoutMetric::ElapsedTime)) d.infoOptions.push_back(d.durationInfoOption);
    if (supportsPace(supported)) d.infoOptions.push_back(d.paceInfoOption);
    if (containsMetric(supported, WorkoutMetric::Distance)) d.infoOptions.push_back(d.distanceInfoOption);
    if (containsMetric(supported, WorkoutMetric::ActiveEnergy)) d.infoOptions.push_back(d.activeEnergyBurnedInfoOption);
    if (containsMetric(supported, WorkoutMetric::TotalEnergy)) d.infoOptions.push_back(d.totalEnergyBurnedInfoOption);
    // Without heart rate support the page is left out and the session's accumulator, if there is
    // one, is disabled. The option itself exists for every activity, so updateHeartRate can be
    // called regardless.
    if (containsMetric(supported, WorkoutMetric::HeartRate))
        d.infoOptions.push_back(d.heartRateInfoOption);
    else if (d.session->heartRateAccumulator())
        d.session->heartRateAccumulator()->setDisabledForSession(true);

    // 7.
    for (const auto& option : {d.durationInfoOption, d.paceInfoOption, d.heartRateInfoOption, d.distanceInfoOption,
                               d.activeEnergyBurnedInfoOption, d.totalEnergyBurnedInfoOption})
        self->_setupDescriptionsForInfoOption(*option);

    // 8. The pro setting and the alternative metric options.
    d.proSettingEnabled = fitness::isProSettingEnabled();
    d.clockInfoOption = std::make_shared<SRLSessionClockInfoOption>(nullptr, SRLSessionMetricTypeClock,
                                                                    Colors::clockColors(),
                                                                    SRLSessionInfoOptionTypeAlternativeMetric);
    d.altDurationInfoOption = std::make_shared<SRLSessionElapsedTimeInfoOption>(
        d.durationBinding, SRLSessionMetricTypeElapsedTime, withFlatValueColor(Colors::elapsedTimeColors()),
        SRLSessionInfoOptionTypeAlternativeMetric);
    d.altPaceInfoOption = std::make_shared<SRLSessionInfoOption>(
        d.paceBinding, paceMetric, withFlatValueColor(Colors::paceColors()), SRLSessionInfoOptionTypeAlternativeMetric);
    // Comes after the bindings and proSettingEnabled are set, because the slot's option is built
    // from them.
    if (d.proSettingEnabled) self->_configureProSettingIfNeeded();

    // 9. Unit changes (in-process) and workout settings changes (system-wide).
    d.unitPreferencesToken = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<SRLSessionInfoViewController>(
        weak, fitness::kUnitPreferencesDidChangeNotification, nullptr,
        [](SRLSessionInfoViewController& s, const kestros::notify::Notification&) { s._unitPreferencesChanged(); });
    // Delivered on the main queue, where the rest of this class runs. The weak pointer covers a
    // notice that is still queued when the controller goes away.
    kestros::notify::notify_register_dispatch(fitness::kWorkoutPreferencesChangedNotification,
                                              &d.workoutPreferencesToken, kestros::dispatch::Queue::main(),
                                              [weak](int) {
                                                  if (auto s = weak.lock()) s->_workoutPreferencesChanged();
                                              });
    return self;
}

// The system-wide registration and the timer on the main run loop live outside this object, so
// both have to be ended here.
SRLSessionInfoViewController::~SRLSessionInfoViewController() {
    if (d_->workoutPreferencesToken >= 0) kestros::notify::notify_cancel(d_->workoutPreferencesToken);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(d_->unitPreferencesToken);
    if (d_->duplicateAltInfoOptionCheckTimer) d_->duplicateAltInfoOptionCheckTimer->invalidate();
    // The source holds its observers weakly; nothing to remove once this object is gone.
}

// ---- descriptions ----

void SRLSessionInfoViewController::_setupDescriptionsForInfoOption(SRLSessionInfoOption& option) {
    // Works out every text afresh, so it can be called again whenever a unit or pace preference
    // changes.
    const uint32_t metric = option.metricType();
    health::healthLog(health::kHealthLogLevelDebug, "[WRKT] Setting up descriptions for Info Option, metricType={}",
                      int64_t(metric));
    const uint32_t kind = option.infoOptionType();
    // An alternative option shows only its value, so it gets no texts. Callers may pass one
    // without checking first.
    if (kind == SRLSessionInfoOptionTypeAlternativeMetric) return;
    const auto type = fitness::distanceTypeForActivityType(d_->session->activityType()->identifier());
    // Taken from the pace binding, so that the name and unit agree with the form in which that
    // binding writes the value.
    const bool speed = d_->paceBinding->shouldFormatPaceAsSpeed();
    // Both stay unset for a metric type that has no case below, and setting an unset text clears
    // that description in an existing view.
    std::optional<std::string> shortText, longText;
    switch (metric) {
    case SRLSessionMetricTypeNone:
    case SRLSessionMetricTypeClock:
        shortText = "";
        longText = "";
        break;
    case SRLSessionMetricTypeDistance:
        shortText = fitness::shortUppercaseDistanceUnitText(type);
        longText = SRLLocalizedString("DISTANCE_LONG_DESCRIPTION");
        break;
    case SRLSessionMetricTypeActiveEnergy:
        shortText = fitness::localizedUppercase(fitness::shortActiveEnergyUnitText());
        longText = SRLLocalizedString(fitness::energyUnitKeyForKey("SUMMARY_ACTIVE_ENERGY_TITLE"));
        break;
    case SRLSessionMetricTypeElapsedTime:
        shortText = "";
        longText = SRLLocalizedString("ELAPSED_TIME_LONG_DESCRIPTION");
        break;
    case SRLSessionMetricTypeCurrentPace:
    case SRLSessionMetricTypeAveragePace: {
        // A pace is a time per distance, so its unit text is the distance unit; a speed needs a
        // whole unit such as "km/h".
        shortText = speed ? speedUnitText(type) : fitness::shortUppercaseDistanceUnitText(type);
        const bool current = metric == SRLSessionMetricTypeCurrentPace;
        longText = SRLLocalizedString(current ? (speed ? "CURRENT_SPEED_LONG_DESCRIPTION" : "CURRENT_PACE_LONG_DESCRIPTION")
                                              : (speed ? "AVERAGE_SPEED_LONG_DESCRIPTION" : "AVERAGE_PACE_LONG_DESCRIPTION"));
        break;
    }
    case SRLSessionMetricTypeHeartRate:
        shortText = SRLLocalizedString("HEART_RATE_SHORT_DESCRIPTION");
        longText = SRLLocalizedString("HEART_RATE_LONG_DESCRIPTION");
        break;
    case SRLSessionMetricTypeTotalEnergy:
        shortText = fitness::localizedUppercase(fitness::shortActiveEnergyUnitText());
        longText = SRLLocalizedString(fitness::energyUnitKeyForKey("SUMMARY_TOTAL_ENERGY_TITLE"));
        break;
    default:
        break;
    }
    // The pro-setting slot shows its unit but no name, so only a page gets the long text.
    if (kind == SRLSessionInfoOptionTypePage) option.setLongDescription(longText);
    option.setShortDescription(shortText);
}

void SRLSessionInfoViewController::_updateDistanceLabelForUnit(int64_t unit) {
    // The unit arrives as a plain integer, so it is checked before the cast to the enumeration. On
    // a rejected value the labels keep the unit they had.
    if (!isValidDistanceUnit(unit)) {
        health::healthLog(health::kHealthLogLevelError, "[WRKT] Attempting to update to invalid distance unit: {}", unit);
        return;
    }
    const std::string text =
        fitness::localizedUppercase(fitness::shortDistanceUnitText(fitness::DistanceUnit(int32_t(unit))));
    // Goes through the binding's targets and not through one option, so that the distance page and
    // a pro-setting view for a distance goal change together.
    for (const auto& target : d_->distanceBinding->targetViews())
        if (auto view = std::dynamic_pointer_cast<SRLSessionInfoLabelView>(target)) view->setShortDescription(text);
}

// ---- view set-up ----

void SRLSessionInfoViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    Private& d = *d_;
    auto self = std::static_pointer_cast<SRLSessionInfoViewController>(shared());
    std::weak_ptr<SRLSessionInfoViewController> weak = self;
    auto root = view();
    root->setBackgroundColor(ui::Color::black());
    // Layout of the root view ends up in viewWillLayoutSubviews through this handler, which is why
    // setNeedsLayout on the view is enough elsewhere.
    root->setLayoutHandler([weak](ui::View&) {
        if (auto s = weak.lock()) s->viewWillLayoutSubviews();
    });

    // 1.
    d.infoViewContainer = ui::View::create(root->bounds());
    // All metric views start invisible inside this container. _fadeInInfoViewsWithDuration shows
    // them, either when the countdown begins its spin or at once for a recovered workout.
    d.infoViewContainer->setAlpha(0);
    root->addSubview(d.infoViewContainer);

    // 2.
    d.scrollView = ui::ScrollView::create({});
    d.scrollView->setPagingEnabled(true);
    d.scrollView->setShowsHorizontalScrollIndicator(false);
    d.scrollView->setClipsToBounds(false);
    d.infoViewContainer->addSubview(d.scrollView);

    // 3. One page more than there are options: the control page in front.
    d.transitionController = SRLPagingTransitionController::initWithScrollView(
        d.scrollView, {0, 0}, int32_t(d.infoOptions.size() + 1), 0,
        std::weak_ptr<SRLPagingTransitionDelegate>(self));
    // The transition controller turns clipping on; the pages slide beyond the scroll view.
    d.scrollView->setClipsToBounds(false);
    // A forced direction holds for everything the pages are made of.
    d.transitionController->setLayoutRightToLeft(d.forcedRightToLeft);
    d.pageControl = SRLPageControl::initWithFrame({});
    d.pageControl->setLayoutRightToLeft(d.forcedRightToLeft);
    d.infoViewContainer->addSubview(d.pageControl);
    d.transitionController->setPageControl(d.pageControl);
    d.transitionController->setDelegate(std::weak_ptr<SRLPagingTransitionDelegate>(self));

    // 4. The tap goes to the container: the alternative metric view takes no touches.
    d.altMetricView = SRLSessionAlternativeMetricView::create({});
    // Has a fade of its own inside the container's fade, timed to end together with it.
    d.altMetricView->setAlpha(0);
    d.altMetricView->setDelegate(std::weak_ptr<SRLSessionAltMetricViewDelegate>(self));
    d.altMetricView->setUserInteractionEnabled(false);
    d.altMetricTapRecognizer = std::make_shared<ui::TapGestureRecognizer>();
    d.altMetricTapRecognizer->numberOfTapsRequired = 1;
    d.altMetricTapRecognizer->setCancelsTouchesInView(false);
    d.altMetricTapRecognizer->addTarget([weak](ui::GestureRecognizer& g) {
        auto s = weak.lock();
        if (!s || g.state() != ui::kGestureRecognized) return;
        s->_handleAltMetricTapAtPoint(g.locationIn(s->view().get()));
    });
    d.infoViewContainer->addGestureRecognizer(d.altMetricTapRecognizer);
    d.clockInfoOption->primaryView()->setMinimized(true);
    d.infoViewContainer->addSubview(d.altMetricView);

    // 5.
    const auto& type = *d.session->activityType();
    const auto supported = fitness::supportedWorkoutMetrics(type.identifier(), type.isIndoor());
    health::healthLog(health::kHealthLogLevelInfo, "[WRKT] Supported metrics: {}", metricsDescription(supported));
    // The clock is offered for every activity and comes first. The order here is the order in
    // which taps step through the metrics.
    d.altMetricInfoOptions = {d.clockInfoOption};
    if (supportsPace(supported)) d.altMetricInfoOptions.push_back(d.altPaceInfoOption);
    if (containsMetric(supported, WorkoutMetric::ElapsedTime)) d.altMetricInfoOptions.push_back(d.altDurationInfoOption);
    // These two need the options, the transition controller and the alternative metric view made
    // above. Both start from the last choice kept in the goal store.
    _goToStartingPage();
    _showStartingAltMetric();

    // 6.
    if (d.proSettingEnabled && d.proSettingInfoOption) {
        // Gets its frame in the layout pass, as the ring does.
        auto pro = d.proSettingInfoOption->primaryView();
        pro->setUserInteractionEnabled(false);
        d.infoViewContainer->addSubview(pro);
    }
    // No ring is made in the background; setRunningInBackground makes it on the return to the
    // foreground.
    if (!d.runningInBackground) setupRingsIfNeeded();

    // 7. The countdown opens a new workout only.
    if (!d.didRecoverWorkout) {
        // Added to the root after the container, so that it lies over the metric views while they
        // are still hidden.
        d.countdownView = SRLStartCountdownView::initWithFrame(root->bounds());
        d.countdownView->setLayoutRightToLeft(d.forcedRightToLeft);
        d.countdownView->setDelegate(std::weak_ptr<SRLStartCountdownViewDelegate>(self));
        root->addSubview(d.countdownView);
        if (auto window = root->window()) ui::VUKPressForce::setPressForceGestureEnabled(*window, false);
        d.countdownView->setColors(fitness::MetricColors::colorsForGoalType(d.goalType()));
    }

    // Comes last because it is handed the views and the transition controller made above. From
    // then on the layout pass leaves the scroll view alone while an event is showing.
    d.progressEventPresenter = SRLSessionProgressEventPresenter::create(
        {d.scrollView, d.pageControl, d.transitionController, d.infoViewContainer});
}

void SRLSessionInfoViewController::_goToStartingPage() {
    Private& d = *d_;
    const auto& type = *d.session->activityType();
    // 0 means that no metric is stored for this activity type, and a default is chosen from the
    // goal.
    uint64_t metric = goalStore()->lastViewedMetricForActivityType(type);
    if (metric == 0) {
        const uint32_t goalType = d.goalType();
        // The pro-setting slot already shows the goal's metric, so the first page shows a
        // different one. Without a goal (0) or with a time goal (2) the slot holds elapsed time
        // and the page opens on active energy; with a distance goal the page opens on elapsed
        // time.
        if (d.proSettingEnabled)
            metric = (goalType == 0 || goalType == 2) ? SRLSessionMetricTypeActiveEnergy : SRLSessionMetricTypeElapsedTime;
        else
            metric = uint64_t(fitness::metricForGoalType(goalType));
    }
    // Page 1 is kept when the metric has no page here, such as a stored heart rate in an activity
    // without it. A match at index 2 gives page 3, because page 0 is the control page.
    int32_t page = 1;
    for (size_t i = 0; i < d.infoOptions.size(); ++i)
        if (d.infoOptions[i]->metricType() == metric) {
            page = int32_t(i + 1);
            break;
        }
    d.transitionController->setCurrentPage(page, false);
    // Recorded here as well, so that currentPage and its option are right without waiting for the
    // transition controller to report an unanimated change.
    _setCurrentPage(page);
}

void SRLSessionInfoViewController::_showStartingAltMetric() {
    Private& d = *d_;
    uint64_t metric = goalStore()->lastViewedAltMetricForActivityType(*d.session->activityType());
    if (metric == 0) metric = SRLSessionMetricTypeClock;
    // The clock is also the result when the stored metric is not among this activity's
    // alternatives.
    SRLSessionInfoOptionPtr option = d.clockInfoOption;
    for (const auto& o : d.altMetricInfoOptions)
        if (o->metricType() == metric) {
            option = o;
            break;
        }
    // The slot expects the minimized form, so a view is switched to it each time before it goes
    // in.
    option->primaryView()->setMinimized(true);
    d.altMetricView->setInfoView(option->primaryView(), false);
    // Writes the choice back to the goal store, including a fallback to the clock.
    setCurrentAltMetricInfoOption(option);
}

// Outside the range from 1 to the number of options, which includes the control page, the current
// option becomes null. _checkForDuplicateAltInfoOption then leaves the stored page alone, so
// resting on the controls does not replace the last viewed metric.
void SRLSessionInfoViewController::_setCurrentPage(int64_t page) {
    Private& d = *d_;
    d.currentPage = page;
    SRLSessionInfoOptionPtr option;
    if (page >= 1 && size_t(page) <= d.infoOptions.size()) option = d.infoOptions[size_t(page - 1)];
    if (option && option == d.currentAltMetricInfoOption) option = d.clockInfoOption;
    d.currentPageInfoOption = option;
}

// Only records and stores the choice; the callers place the view in altMetricView themselves. An
// unchanged option returns early, which avoids another write to the store.
void SRLSessionInfoViewController::setCurrentAltMetricInfoOption(const SRLSessionInfoOptionPtr& option) {
    Private& d = *d_;
    if (option == d.currentAltMetricInfoOption) return;
    d.currentAltMetricInfoOption = option;
    if (option) goalStore()->setLastViewedAltMetric(option->metricType(), *d.session->activityType());
}

// ---- appearance and the start sequence ----

void SRLSessionInfoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The time source drives the labels only between appearing and disappearing; viewWillDisappear
    // must undo this with the same object.
    d_->elapsedTimeSource->addDurationObserver(std::static_pointer_cast<SRLSessionInfoViewController>(shared()));
}

void SRLSessionInfoViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    d_->elapsedTimeSource->removeDurationObserver(std::static_pointer_cast<SRLSessionInfoViewController>(shared()));
}

void SRLSessionInfoViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    Private& d = *d_;
    if (!d.didStartSession) {
        d.didStartSession = true;
        // A recovered workout has no countdown, so its views appear with a duration of 0. The end
        // of that fade still runs _infoViewsFadeInDidComplete, the same last step as after a
        // countdown.
        if (d.didRecoverWorkout || !d.countdownView) {
            _fadeInInfoViewsWithDuration(0);
        } else {
            // The view may have had no window when the countdown was made: no menu while it runs.
            if (auto window = view()->window()) ui::VUKPressForce::setPressForceGestureEnabled(*window, false);
            // The countdown calls countdownViewWillBeginSpinWithDuration when its spin begins.
            // That starts the fade-in, whose completion starts the session.
            d.countdownView->beginCountdown();
        }
    }
    d.altMetricView->setNeedsLayout();
}

// The animations are timed to end together. With a duration of 1 s the page's value enters from
// 0.6 s to 1 s and the alternative metric fades in from 0.85 s to 1 s. With a duration of 0 the
// negative delays are raised to 0.
void SRLSessionInfoViewController::_fadeInInfoViewsWithDuration(double duration) {
    Private& d = *d_;
    std::weak_ptr<SRLSessionInfoViewController> weak = std::static_pointer_cast<SRLSessionInfoViewController>(shared());
    // The ring stays hidden during the fade, while the countdown's final arc aims at the same
    // spot. _infoViewsFadeInDidComplete then gives the ring its proper opacity.
    _setGoalRingAlpha(0);
    // The toolkit applies the animation drag factor to every duration and delay.
    ui::View::animate(
        duration, 0, 0, [container = d.infoViewContainer] { container->setAlpha(1); },
        [weak](bool) {
            if (auto s = weak.lock()) s->_infoViewsFadeInDidComplete();
        });
    // The cast gives null for the control page or when there is no page, and then only the
    // container and the alternative metric fade in.
    if (auto page = asInfoLabelView(_currentPageView())) _presentPageViewFirstTime(page, duration - kPagePresentationDuration);
    ui::View::animate(kAltMetricFadeDuration, std::max(0.0, duration - kAltMetricFadeDuration),
                      ui::AnimationOptions::kCurveLinear, [alt = d.altMetricView] { alt->setAlpha(1); });
}

void SRLSessionInfoViewController::_presentPageViewFirstTime(const std::shared_ptr<SRLSessionInfoLabelView>& view,
                                                            double delay) {
    // The label takes its small-name form and is laid out before the animation, so that the
    // animation ends at valid frames. Direction 1 with the name included makes value and name rise
    // from below.
    view->setDisplayLargeLongDescription(false, false);
    view->layoutIfNeeded();
    view->animateToShortDescription(1, true, std::max(0.0, delay), kPagePresentationDuration, {});
}

void SRLSessionInfoViewController::_infoViewsFadeInDidComplete() {
    Private& d = *d_;
    // Must come before anything below can make a ring: setupRingsIfNeeded reads this flag to
    // decide whether a new ring gets its opacity at once.
    d.didFadeInInfoViews = true;
    // Only a session that never started is started here: a recovered one (Recovering) is being
    // re-attached, and a workout paused before the crash must stay paused.
    if (d.session->state() == SRLSessionActivityStateNotStarted) d.session->resumeTracking();
    if (d.session->hasGoal()) _setGoalRingAlpha(_ringAlphaForPaused(d.isPaused(), d.gpsUnavailable));
    if (d.countdownView) {
        d.countdownView->setHidden(true);
        d.countdownView->removeFromSuperview();
        // Ends the block on the press gesture that was set up for the countdown in viewDidLoad and
        // viewDidAppear.
        if (auto window = view()->window()) ui::VUKPressForce::setPressForceGestureEnabled(*window, true);
        d.countdownView.reset();
    }
}

// With a goal, the last arc should stay and give way to the ring at arcViewOffset; without one
// there is no ring to hand over to.
bool SRLSessionInfoViewController::countdownViewShouldUnwind(SRLStartCountdownView&) { return !d_->session->hasGoal(); }

ui::Point SRLSessionInfoViewController::countdownViewOffsetForFinalArc(SRLStartCountdownView&) { return arcViewOffset(); }

void SRLSessionInfoViewController::countdownViewWillBeginSpinWithDuration(SRLStartCountdownView&, double duration) {
    _fadeInInfoViewsWithDuration(duration);
}

// ---- layout ----

void SRLSessionInfoViewController::viewWillLayoutSubviews() {
    if (!isViewLoaded()) return;
    Private& d = *d_;
    const ui::Rect bounds = view()->bounds();
    const double W = bounds.width(), H = bounds.height();
    d.infoViewContainer->setFrame(bounds);
    if (d.countdownView) d.countdownView->setFrame(bounds);
    if (d.sessionControlInfoView) d.sessionControlInfoView->setPreferredHeight(d.infoViewContainer->bounds().height());

    d.pageControl->sizeToFit();
    // The dots take the bottom 10 points and the pages end 15 points above the bottom, which
    // leaves a gap of 5 points.
    d.pageControl->setFrame({0, H - 10, W, 10});

    // The presenter works on the scroll view and the paging during an event, so their geometry is
    // left alone until the event has gone.
    if (!isDisplayingProgressEvent()) {
        const double pageHeight = std::max(0.0, H - 15);
        d.scrollView->setFrame({bounds.origin.x, bounds.origin.y, W, pageHeight});
        // For a view 195 points high on the larger device the page height is 180 and the top
        // padding 118.5, which leaves 61.5 points below it for the metric.
        d.transitionController->setTopPadding(pageHeight - (isLargerDevice() ? 61.5 : 53.0));
        const ui::Size pageSize{W, pageHeight};
        // Passed on only when it differs, so that ordinary layout passes do not disturb the
        // paging.
        if (!(d.transitionController->pageSize() == pageSize)) d.transitionController->setPageSize(pageSize);
    }

    // The pro-setting metric and the ring are alternatives for the goal, so only the one in use
    // gets a frame.
    if (d.proSettingEnabled && d.proSettingInfoOption) {
        d.proSettingInfoOption->primaryView()->setFrame(_proSettingInfoViewFrame());
    } else if (auto ring = d.ringView()) {
        ring->setFrame(_ringFrame());
    }

    d.altMetricView->setFrame({0, isLargerDevice() ? 29.5 : 20.0, W, 50.0});
}

// A forced direction wins. Otherwise ICU decides from the locale, so an Arabic locale gives true.
bool SRLSessionInfoViewController::isLayoutRightToLeft() const {
    if (d_->forcedRightToLeft) return *d_->forcedRightToLeft;
    return uloc_isRightToLeft(fitness::currentLocaleIdentifier().c_str()) != 0;
}

void SRLSessionInfoViewController::setLayoutRightToLeft(std::optional<bool> rightToLeft) {
    Private& d = *d_;
    // Stored first, because views that do not exist yet take the value from here in viewDidLoad.
    d.forcedRightToLeft = rightToLeft;
    // The paging, the dots and the countdown's last arc must agree with the ring's side.
    if (d.transitionController) d.transitionController->setLayoutRightToLeft(rightToLeft);
    if (d.pageControl) {
        d.pageControl->setLayoutRightToLeft(rightToLeft);
        d.pageControl->setNeedsLayout();
    }
    if (d.countdownView) d.countdownView->setLayoutRightToLeft(rightToLeft);
    if (isViewLoaded()) view()->setNeedsLayout();
}

// ---- paging ----

ui::ViewPtr SRLSessionInfoViewController::_currentPageView() {
    // Uses the same page numbering as pagingTransitionControllerViewForPage; a change of page
    // order has to be made in both. The view is made if this is its first use.
    Private& d = *d_;
    if (d.currentPage == 0) return _sessionControlInfoView();
    if (d.currentPage >= 1 && size_t(d.currentPage) <= d.infoOptions.size())
        return d.infoOptions[size_t(d.currentPage - 1)]->primaryView();
    return nullptr;
}

ui::ViewPtr SRLSessionInfoViewController::pagingTransitionControllerViewForPage(SRLPagingTransitionController&,
                                                                               int32_t page) {
    Private& d = *d_;
    if (page == 0) return _sessionControlInfoView();
    if (page >= 1 && size_t(page) <= d.infoOptions.size()) return d.infoOptions[size_t(page - 1)]->primaryView();
    return nullptr;
}

void SRLSessionInfoViewController::pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController&,
                                                                                const ui::ViewPtr& view) {
    // The incoming page shows its name large while the wearer swipes. The minimized form is
    // cleared because setAltMetricToElapsedTime puts the duration page's own view into the small
    // slot.
    if (auto label = asInfoLabelView(view)) {
        label->setMinimized(false);
        label->setDisplayLargeLongDescription(true, false);
    }
}

void SRLSessionInfoViewController::pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController&,
                                                                                int32_t page) {
    _setCurrentPage(page);
}

void SRLSessionInfoViewController::pagingTransitionControllerDidFinishTransitionFromView(
    SRLPagingTransitionController&, const ui::ViewPtr& fromView, const ui::ViewPtr& toView, int32_t, bool animated) {
    // The hide and show hooks run only for a real change of view, not when a transition ends on
    // the page where it began.
    if (fromView != toView) {
        if (auto old = asInfoLabelView(fromView)) old->viewDidHide();
        if (auto now = asInfoLabelView(toView)) now->viewDidShow();
    }
    // Ends the large-name form set in pagingTransitionControllerWillDisplayPageView: the name
    // shrinks into place and the value comes in.
    if (animated)
        if (auto now = asInfoLabelView(toView)) now->setDisplayLargeLongDescription(false, true);
    // Runs even if the page is the same as before, so any finished transition restarts the settle
    // time.
    _infoOptionDidChange();
}

void SRLSessionInfoViewController::pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(
    SRLPagingTransitionController&, float percent, bool) {
    _applyControlPageTransitionPercentage(percent);
}

// Moves the ring and the pro-setting metric aside as the control page comes in. With a width of
// 160, 25 percent shifts them 40 points to the right, or 40 to the left in a right-to-left layout;
// 100 percent shifts them by the whole width, off the screen.
void SRLSessionInfoViewController::_applyControlPageTransitionPercentage(double percent) {
    Private& d = *d_;
    if (!isViewLoaded()) return;
    if (isLayoutRightToLeft()) percent = -percent;
    const auto t = ui::AffineTransform::translation(percent * view()->bounds().width() / 100.0, 0);
    if (auto ring = d.ringView()) ring->setTransform(t);
    if (auto pro = d.proSettingView()) pro->setTransform(t);
}

void SRLSessionInfoViewController::pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController& c) {
    Private& d = *d_;
    // On the control page the ring and the pro-setting metric have to stay shifted aside. On a
    // metric page any remaining shift is cleared below.
    if (c.dominantPage() == 0) return;
    if (auto ring = d.ringView()) ring->setTransform(ui::AffineTransform::identity());
    if (auto pro = d.proSettingView()) pro->setTransform(ui::AffineTransform::identity());
}

bool SRLSessionInfoViewController::sessionControlsVisible() const { return d_->currentPage == 0; }

std::shared_ptr<SRLSessionControlInfoView> SRLSessionInfoViewController::_sessionControlInfoView() {
    Private& d = *d_;
    if (d.sessionControlInfoView) return d.sessionControlInfoView;
    std::weak_ptr<SRLSessionInfoViewController> weak = std::static_pointer_cast<SRLSessionInfoViewController>(shared());
    // Takes the pause state of this moment; later changes arrive through setShouldPresentPaused,
    // which updates the view only if it exists.
    d.sessionControlInfoView = SRLSessionControlInfoView::initWithFrame({}, d.isPaused());
    // The height is 0 if the container does not exist yet, and the layout pass sets the real one.
    d.sessionControlInfoView->setPreferredHeight(d.infoViewContainer ? d.infoViewContainer->bounds().height() : 0);
    d.sessionControlInfoView->setAnimationProxyDelegate(std::weak_ptr<SRLPagingTransitionAnimationView>(
        std::static_pointer_cast<SRLSessionInfoViewController>(shared())));
    d.sessionControlInfoView->setUserActionHandler([weak](int64_t action) {
        if (auto s = weak.lock()) s->_userInitiatedSessionControlAction(action);
    });
    return d.sessionControlInfoView;
}

void SRLSessionInfoViewController::_userInitiatedSessionControlAction(int64_t action) {
    // Without a delegate the action is dropped. The controller never changes the session here: the
    // new state comes back through activityDidChangeFromStateToState, which updates the views.
    auto delegate = d_->userActionDelegate.lock();
    if (!delegate) return;
    switch (action) {
    case SRLSessionControlInfoView::kActionEnd: delegate->userInitiatedSessionEndInInfoViewController(*this); break;
    case SRLSessionControlInfoView::kActionPause: delegate->userInitiatedPausedInInfoViewController(*this); break;
    case SRLSessionControlInfoView::kActionResume: delegate->userInitiatedResumeInInfoViewController(*this); break;
    default: break;
    }
}

// ---- the alternative metric ----

void SRLSessionInfoViewController::_handleAltMetricTapAtPoint(Point p) {
    Private& d = *d_;
    if (!d.altMetricView) return;
    // The tap area is converted to the root view's coordinates, because the tap point is given in
    // those.
    const ui::Rect hit = d.altMetricView->convertRectTo(d.altMetricView->tapHitRect(), view().get());
    if (!hit.contains(p)) return;
    const auto& options = d.altMetricInfoOptions;
    if (options.empty()) return;
    // Stays 0 if the current option is not in the list, so the search then begins at index 1.
    size_t start = 0;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i] == d.currentAltMetricInfoOption) start = i;
    // With the clock alone there is nothing to cycle to: the tap does nothing.
    for (size_t k = 1; k <= options.size(); ++k) {
        // With clock, pace and duration in the list and duration (index 2) current, the first try
        // is (2 + 1) % 3 = 0, the clock.
        const auto& next = options[(start + k) % options.size()];
        if (next == d.currentAltMetricInfoOption) continue;
        // Recorded before the animated change; when that ends,
        // alternativeMetricViewDidAnimateToView starts the settle time.
        setCurrentAltMetricInfoOption(next);
        next->primaryView()->setMinimized(true);
        d.altMetricView->setInfoView(next->primaryView(), true);
        return;
    }
}

void SRLSessionInfoViewController::setAltMetricToElapsedTime() {
    Private& d = *d_;
    auto v = d.durationInfoOption->primaryView();
    v->setMinimized(true);
    if (d.altMetricView) d.altMetricView->setInfoView(v, true);
}

void SRLSessionInfoViewController::alternativeMetricViewDidAnimateToView(SRLSessionAlternativeMetricView&,
                                                                        const std::shared_ptr<SRLSessionInfoLabelView>&) {
    _infoOptionDidChange();
}

void SRLSessionInfoViewController::_infoOptionDidChange() {
    Private& d = *d_;
    // The pending check is dropped and a new one set, so it runs 8 s after the last change. With
    // changes at 0 s and 5 s it runs at 13 s.
    if (d.duplicateAltInfoOptionCheckTimer) d.duplicateAltInfoOptionCheckTimer->invalidate();
    std::weak_ptr<SRLSessionInfoViewController> weak = std::static_pointer_cast<SRLSessionInfoViewController>(shared());
    d.duplicateAltInfoOptionCheckTimer = kestros::runloop::Timer::create(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSettleInterval)),
        kestros::time::Duration(0), [weak](kestros::runloop::Timer&) {
            if (auto s = weak.lock()) s->_checkForDuplicateAltInfoOption();
        });
    kestros::runloop::RunLoop::main()->addTimer(d.duplicateAltInfoOptionCheckTimer, kestros::runloop::kCommonModes);
}

bool SRLSessionInfoViewController::isDuplicateAltInfoOptionCheckPending() const {
    return d_->duplicateAltInfoOptionCheckTimer && d_->duplicateAltInfoOptionCheckTimer->isValid();
}

void SRLSessionInfoViewController::_checkForDuplicateAltInfoOption() {
    Private& d = *d_;
    // Both are references to the fields. setCurrentAltMetricInfoOption changes what alt refers to,
    // so the test for a duplicate is finished before it is called.
    const auto& page = d.currentPageInfoOption;
    const auto& alt = d.currentAltMetricInfoOption;
    // True for pace beside pace, elapsed time beside elapsed time, or an alternative that repeats
    // the pro-setting slot. With the pro setting on and no goal, the slot shows elapsed time, so
    // the alternative duration counts as a duplicate on any page, the control page included.
    const bool duplicate = (page && page == d.paceInfoOption && alt == d.altPaceInfoOption) ||
                           (page && page == d.durationInfoOption && alt == d.altDurationInfoOption) ||
                           (d.proSettingEnabled && alt && alt->metricType() == _proMetricForGoalType(d.goalType()));
    if (duplicate) {
        // The clock can always step in, because it has no page and is never the pro-setting
        // metric.
        auto clock = d.clockInfoOption->primaryView();
        clock->setMinimized(true);
        if (d.altMetricView) d.altMetricView->setInfoView(clock, true);
        setCurrentAltMetricInfoOption(d.clockInfoOption);
    }
    // Stored only after the settle time, so pages that were merely swiped past are not remembered.
    // The option is null on the control page.
    if (page) goalStore()->setLastViewedMetric(page->metricType(), *d.session->activityType());
}

// ---- values ----

void SRLSessionInfoViewController::updateDuration(double duration) {
    d_->durationBinding->updateWithDuration(duration);
    // The pace binding gets the duration here and the distance in updateDistance, the two parts of
    // an average pace; the current pace comes separately through updatePace.
    d_->paceBinding->updateWithDuration(duration);
}

void SRLSessionInfoViewController::elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource&, double duration) {
    updateDuration(duration);
}

void SRLSessionInfoViewController::updateDistance(double distance) {
    d_->distanceBinding->updateWithDistance(distance);
    d_->paceBinding->updateWithDistance(distance);
}

void SRLSessionInfoViewController::updatePace(double pace) { d_->paceBinding->updateWithPace(pace); }

void SRLSessionInfoViewController::updateHeartRate(double heartRate) {
    // The cast is not checked. It relies on initWithActivity making this option as an
    // SRLSessionHeartRateInfoOption, as does setHeartRateUpdatesSuspended.
    std::static_pointer_cast<SRLSessionHeartRateInfoOption>(d_->heartRateInfoOption)->updateWithHeartRate(heartRate);
}

void SRLSessionInfoViewController::updateEnergyBurnedWithActiveCalories(double activeCalories, double basalCalories) {
    d_->activeEnergyBurnedBinding->updateWithEnergyBurned(activeCalories);
    // The total is the sum of both parts: 120 active and 45 basal give 165.
    d_->totalEnergyBurnedBinding->updateWithEnergyBurned(activeCalories + basalCalories);
}

void SRLSessionInfoViewController::setHeartRateUpdatesSuspended(bool suspended) {
    std::static_pointer_cast<SRLSessionHeartRateInfoOption>(d_->heartRateInfoOption)->setUpdatesSuspended(suspended);
}

// ---- session state ----

void SRLSessionInfoViewController::activityDidChangeFromStateToState(SRLSessionActivity&, SRLSessionActivityState from,
                                                                     SRLSessionActivityState to) {
    Private& d = *d_;
    switch (to) {
    case SRLSessionActivityStatePaused:
        setTitle(SRLLocalizedString("WORKOUT_TITLE_PAUSED"));
        // Stops at the duration the session reports, so that the label ends on the session's total
        // and not on the source's last tick.
        d.elapsedTimeSource->stopWithTotalDuration(d.session->duration());
        setShouldPresentPaused(true);
        break;
    case SRLSessionActivityStateRunning:
        // The source gets the current time together with the duration the session already has, not
        // the time at which the workout began. After a pause at 600 s it therefore goes on from
        // 600 s.
        d.elapsedTimeSource->startWithStartDate(kestros::time::absoluteTime(), d.session->duration());
        setTitle(d.activityName);
        break;
    case SRLSessionActivityStateEnded:
        d.elapsedTimeSource->stopWithTotalDuration(d.session->duration());
        setTitle(d.activityName);
        break;
    default:
        setTitle(d.activityName);
        break;
    }
    // Tests the state being left, so that resuming and ending a paused workout both restore the
    // full opacity.
    if (from == SRLSessionActivityStatePaused) setShouldPresentPaused(false);
}

void SRLSessionInfoViewController::setShouldPresentPaused(bool paused) {
    Private& d = *d_;
    const double a = paused ? kPausedAlpha : 1.0;
    auto self = std::static_pointer_cast<SRLSessionInfoViewController>(shared());
    // The strong pointer keeps the controller alive until the animation block has run.
    ui::View::animate(kPausedPresentationDuration, [self, a, paused] {
        Private& d = *self->d_;
        // primaryView makes any page view that does not exist yet, so a page first shown during a
        // pause is already dimmed.
        for (const auto& option : d.infoOptions) option->primaryView()->setAlpha(a);
        // Only stores the opacity for these two, so that one brought into the slot later during
        // the pause has the right value. The view showing now is set separately below.
        for (const auto& option : {d.altDurationInfoOption, d.altPaceInfoOption})
            option->primaryView()->setVisibleAlpha(float(a));
        // The alternative metric shows at its own visible alpha: the clock never dims.
        if (d.currentAltMetricInfoOption) {
            auto v = d.currentAltMetricInfoOption->primaryView();
            v->setAlpha(v->visibleAlpha());
        }
        if (auto pro = d.proSettingView()) pro->setAlpha(a);
        self->_setGoalRingAlpha(self->_ringAlphaForPaused(paused, d.gpsUnavailable));
    });
    // The control view is not made just for this: one created later reads the session's state
    // itself.
    if (d.sessionControlInfoView) d.sessionControlInfoView->setPaused(paused);
}

void SRLSessionInfoViewController::activityDidUpdateIsGPSAvailable(SRLSessionActivity&, bool available) {
    Private& d = *d_;
    health::healthLog(health::kHealthLogLevelInfo, "[WRKT] GPS Reported as available:{}", available ? "YES" : "NO");
    d.gpsUnavailable = !available;
    // Only a distance goal's ring depends on GPS, but the flag is stored for every goal because
    // the two bindings need it too.
    if (d.goalType() == 1) _setGoalRingAlpha(_ringAlphaForPaused(d.isPaused(), d.gpsUnavailable));
    // Each binding gets the flag before updateLabels, which rewrites its text according to the new
    // state.
    d.distanceBinding->setGpsUnavailable(d.gpsUnavailable);
    d.distanceBinding->updateLabels();
    d.paceBinding->setGpsUnavailable(d.gpsUnavailable);
    d.paceBinding->updateLabels();
}

void SRLSessionInfoViewController::displayProgressEvent(std::shared_ptr<SRLSessionActivityProgressEvent> event) {
    // Before the view has loaded there is no presenter, and the event is dropped, not queued.
    if (!event || !d_->progressEventPresenter) return;
    d_->progressEventPresenter->displayProgressEvent(event);
}

bool SRLSessionInfoViewController::isDisplayingProgressEvent() const {
    return d_->progressEventPresenter && d_->progressEventPresenter->isDisplayingProgressEvent();
}

const std::shared_ptr<SRLSessionNotificationInfoLabelView>& SRLSessionInfoViewController::progressEventView() const {
    return d_->progressEventPresenter ? d_->progressEventPresenter->progressEventView() : d_->noProgressEventView;
}

void SRLSessionInfoViewController::setRunningInBackground(bool background) {
    Private& d = *d_;
    if (background == d.runningInBackground) return;
    d.runningInBackground = background;
    if (!background) {
        // Makes up for the ring that viewDidLoad skipped in the background; nothing new is made if
        // a ring already exists.
        if (!d.proSettingEnabled && isViewLoaded()) setupRingsIfNeeded();
        // Brings the time texts up to date at once instead of at the source's next regular update.
        d.elapsedTimeSource->forceUpdate();
    }
}

// ---- preference changes ----

void SRLSessionInfoViewController::_workoutPreferencesChanged() {
    Private& d = *d_;
    const uint32_t paceMetric = uint32_t(fitness::selectedPaceMetric());
    // The types change before the descriptions are rebuilt, since the name is chosen by metric
    // type. The pace page keeps its place; only what it shows changes.
    d.paceInfoOption->setMetricType(paceMetric);
    d.altPaceInfoOption->setMetricType(paceMetric);
    _setupDescriptionsForInfoOption(*d.paceInfoOption);
    _setupDescriptionsForInfoOption(*d.altPaceInfoOption);
    d.paceBinding->updateLabels();
    // Returns at once if the pro setting is unchanged, so it can run for every workout settings
    // notice.
    _setProSettingEnabled(fitness::isProSettingEnabled());
}

void SRLSessionInfoViewController::_unitPreferencesChanged() {
    Private& d = *d_;
    // These are the options whose texts carry a distance or energy unit. Heart rate, elapsed time
    // and the clock have none that could change.
    for (const auto& option : {d.distanceInfoOption, d.paceInfoOption, d.altPaceInfoOption,
                               d.activeEnergyBurnedInfoOption, d.totalEnergyBurnedInfoOption})
        _setupDescriptionsForInfoOption(*option);
    if (d.proSettingEnabled && d.proSettingInfoOption) _setupDescriptionsForInfoOption(*d.proSettingInfoOption);
    // The descriptions now name the new units, so the values have to be written again to match
    // them.
    d.distanceBinding->updateLabels();
    d.paceBinding->updateLabels();
    d.activeEnergyBurnedBinding->updateLabels();
    d.totalEnergyBurnedBinding->updateLabels();
}

// ---- goal ring and pro-setting metric ----

uint32_t SRLSessionInfoViewController::_proMetricForGoalType(uint32_t goalType) {
    // Must agree with the options made in _configureProSettingIfNeeded, because the duplicate
    // check compares against this result and not against the slot's own option. An unlisted goal
    // type gives no metric.
    switch (goalType) {
    case 0: return SRLSessionMetricTypeElapsedTime;
    case 1: return SRLSessionMetricTypeDistance;
    case 2: return SRLSessionMetricTypeElapsedTime;
    case 3: return SRLSessionMetricTypeActiveEnergy;
    default: return SRLSessionMetricTypeNone;
    }
}

void SRLSessionInfoViewController::setupRingsIfNeeded() {
    Private& d = *d_;
    if (d.ringsVC) return;
    // Without a goal, or with the pro setting on, no ring is made and the call only asks for a
    // layout pass.
    if (d.session->hasGoal() && !d.proSettingEnabled) {
        const auto colors = fitness::MetricColors::colorsForGoalType(d.goalType());
        auto group = fitness::RingGroup::create(1);
        group->setTopColor(colors->gradientDarkColor, 0);
        group->setBottomColor(colors->gradientLightColor, 0);
        group->setRingDiameter(isLargerDevice() ? 46.5 : 40.5);
        group->setRingThickness(6.0);
        group->setPercentage(0, 0, false);
        d.ringsVC = fitness::RingsViewController::create({group}, 1);
        // Asking for the view loads it; from here on ringView in Private returns it.
        auto ringView = d.ringsVC->view();
        ringView->setBackgroundColor(ui::Color::black());
        ringView->setUserInteractionEnabled(false);
        d.ringsVC->setPreferredFramesPerSecond(15);
        // The child is added before its view goes into the container and is told of its new parent
        // afterwards, the usual order for nested view controllers.
        addChildViewController(d.ringsVC);
        if (d.infoViewContainer) d.infoViewContainer->addSubview(ringView);
        d.ringsVC->didMoveToParentViewController(shared());
        // A ring made after the fade-in (back from the background) would otherwise stay at full
        // alpha for a paused session or a GPS-less distance goal until the next state change.
        if (d.didFadeInInfoViews) _setGoalRingAlpha(_ringAlphaForPaused(d.isPaused(), d.gpsUnavailable));
    }
    // A new ring has no position until the layout pass gives it _ringFrame.
    if (isViewLoaded()) view()->setNeedsLayout();
}

void SRLSessionInfoViewController::updateCompletion(double completionFactor, bool animated) {
    Private& d = *d_;
    // The threshold is about 0.0056: a step from 0.500 to 0.503 is set directly, a step to 0.510
    // is animated. The comparison needs the previous factor, so it comes before the new one is
    // stored.
    const bool animate = animated && std::fabs(completionFactor - double(d.lastCompletionFactorReceived)) >
                                         kCompletionAnimationThreshold;
    // Stored even when there is no ring, so that a ring made later can be given the last progress.
    d.lastCompletionFactorReceived = float(completionFactor);
    if (!d.ringsVC || d.ringsVC->ringGroups().empty()) return;
    // Limits only what is drawn: a factor of 7.2 shows as 5, while the stored factor stays 7.2.
    d.ringsVC->ringGroups().front()->setPercentage(std::min(completionFactor, kMaxRingPercentage), 0, animate);
}

ui::Rect SRLSessionInfoViewController::_ringFrame() {
    const bool larger = isLargerDevice();
    // One point more than the ring diameter that setupRingsIfNeeded uses for the same device size;
    // change the two together.
    const double size = larger ? 47.5 : 41.5;
    const double y = larger ? 64.5 : 56.0;
    double x = 4.0;
    // Mirrors the left margin of 4 points. For a width of 160 and a size of 47.5, x is 160 - 4 -
    // 47.5 = 108.5.
    if (isViewLoaded() && isLayoutRightToLeft()) x = view()->bounds().width() - 4.0 - size;
    return {x, y, size, size};
}

ui::Rect SRLSessionInfoViewController::_proSettingInfoViewFrame() {
    Private& d = *d_;
    if (!d.proSettingInfoOption) return {};
    auto pro = d.proSettingInfoOption->primaryView();
    // Sized first, because the height and the baseline offset used below both come from the fitted
    // label.
    pro->sizeToFit();
    const double height = pro->bounds().height();
    const double width = d.infoViewContainer ? d.infoViewContainer->bounds().width() : 0;
    const double baseline = isLargerDevice() ? 108.0 : 93.5;
    // Places the value by its baseline, whatever the font's height. If the baseline lies 40 points
    // below the label's top on the larger device, y is 68 and the value stands on 108.
    return {0, baseline - pro->primaryLabelBaselineOffsetFromTop(), width, height};
}

ui::Point SRLSessionInfoViewController::arcViewOffset() const {
    // The same left and top distances as in _ringFrame for a left-to-right layout, so that the
    // countdown's arc ends where the ring appears. A change to one needs the same change in the
    // other.
    return {4.0, isLargerDevice() ? 64.5 : 56.0};
}

void SRLSessionInfoViewController::_setGoalRingAlpha(double alpha) {
    if (auto ring = d_->ringView()) ring->setAlpha(alpha);
}

// A pause dims the ring for any goal; missing GPS dims it only for a distance goal. A running time
// goal without GPS therefore stays at 1.0.
double SRLSessionInfoViewController::_ringAlphaForPaused(bool paused, bool gpsUnavailable) const {
    if (paused) return kPausedAlpha;
    if (d_->goalType() == 1 && gpsUnavailable) return kPausedAlpha;
    return 1.0;
}

void SRLSessionInfoViewController::_configureProSettingIfNeeded() {
    Private& d = *d_;
    // An option once made is kept even after the setting is turned off, so its view and its
    // registration with the binding are used again when the setting returns.
    if (!d.proSettingEnabled || d.proSettingInfoOption) return;
    const uint32_t goalType = d.goalType();
    const auto colors = withFlatValueColor(fitness::MetricColors::colorsForGoalType(goalType));
    switch (goalType) {
    case 0:
        // Without a goal the slot takes the elapsed-time colours and not the set made from the
        // goal type.
        d.proSettingInfoOption = std::make_shared<SRLSessionElapsedTimeInfoOption>(
            d.durationBinding, SRLSessionMetricTypeElapsedTime,
            withFlatValueColor(fitness::MetricColors::elapsedTimeColors()), SRLSessionInfoOptionTypeProSetting);
        break;
    case 1:
        d.proSettingInfoOption = std::make_shared<SRLSessionInfoOption>(d.distanceBinding, SRLSessionMetricTypeDistance,
                                                                        colors, SRLSessionInfoOptionTypeProSetting);
        break;
    case 2:
        d.proSettingInfoOption = std::make_shared<SRLSessionElapsedTimeInfoOption>(
            d.durationBinding, SRLSessionMetricTypeElapsedTime, colors, SRLSessionInfoOptionTypeProSetting);
        break;
    case 3:
        d.proSettingInfoOption = std::make_shared<SRLSessionInfoOption>(
            d.activeEnergyBurnedBinding, SRLSessionMetricTypeActiveEnergy, colors, SRLSessionInfoOptionTypeProSetting);
        break;
    default:
        // The slot stays empty for an unlisted goal type, which is why other methods test the
        // option as well as the setting.
        return;
    }
    _setupDescriptionsForInfoOption(*d.proSettingInfoOption);
}

void SRLSessionInfoViewController::_setProSettingEnabled(bool enabled) {
    Private& d = *d_;
    if (enabled == d.proSettingEnabled) return;
    // Set before the steps below, because _configureProSettingIfNeeded and setupRingsIfNeeded both
    // read it and do nothing if it has the old value.
    d.proSettingEnabled = enabled;
    // Before the view loads only the option is prepared; viewDidLoad then adds its view or makes
    // the ring according to the setting.
    if (!isViewLoaded()) {
        if (enabled) _configureProSettingIfNeeded();
        return;
    }
    auto self = std::static_pointer_cast<SRLSessionInfoViewController>(shared());
    // Lets a quick switch back start from the opacity on screen instead of jumping to an end
    // value.
    const uint32_t animationOptions = ui::AnimationOptions::kBeginFromCurrentState;
    if (enabled) {
        _configureProSettingIfNeeded();
        if (auto pro = d.proSettingView()) {
            pro->setUserInteractionEnabled(false);
            d.infoViewContainer->addSubview(pro);
            // A shift left over from the control page is removed before the frame is set, since a
            // frame is only meaningful without a transform.
            pro->setTransform(ui::AffineTransform::identity());
            pro->setFrame(_proSettingInfoViewFrame());
            pro->setAlpha(0);
            // Laid out while invisible, so that the fade changes the opacity and does not also
            // move the labels.
            pro->layoutIfNeeded();
        }
        view()->layoutIfNeeded();
        ui::View::animate(
            kProSettingSwitchDuration, 0, animationOptions,
            [self] {
                Private& d = *self->d_;
                if (auto pro = d.proSettingView()) pro->setAlpha(d.isPaused() ? kPausedAlpha : 1.0);
                self->_setGoalRingAlpha(0);
            },
            [self](bool) {
                Private& d = *self->d_;
                // The setting may have been turned off again during the 0.15 s. The ring is then
                // back in use and must not be removed.
                if (!d.proSettingEnabled || !d.ringsVC) return;
                if (auto ring = d.ringView()) ring->removeFromSuperview();
                d.ringsVC->removeFromParentViewController();
                d.ringsVC.reset();
            });
    } else {
        // Needs proSettingEnabled to be false already. A ring that is still there from an
        // unfinished switch is used again.
        setupRingsIfNeeded();
        if (auto pro = d.proSettingView()) pro->setTransform(ui::AffineTransform::identity());
        if (auto ring = d.ringView()) {
            // The frame and zero opacity are set before the animation, so the ring fades in at its
            // place without waiting for the next layout pass.
            ring->setFrame(_ringFrame());
            ring->setAlpha(0);
        }
        ui::View::animate(
            kProSettingSwitchDuration, 0, animationOptions,
            [self] {
                Private& d = *self->d_;
                if (auto pro = d.proSettingView()) pro->setAlpha(0);
                self->_setGoalRingAlpha(self->_ringAlphaForPaused(d.isPaused(), d.gpsUnavailable));
            },
            [self](bool) {
                Private& d = *self->d_;
                // The counterpart of the test above: if the setting was turned on again meanwhile,
                // the slot's view has to stay.
                if (d.proSettingEnabled) return;
                if (auto pro = d.proSettingView()) pro->removeFromSuperview();
                // A newly made ring starts at 0, and factors received while there was no ring were
                // only stored, so the last one is applied here.
                self->updateCompletion(d.lastCompletionFactorReceived, true);
            });
    }
    // On the control page the newly shown view stands aside as after a transition there.
    if (d.currentPage == 0) _applyControlPageTransitionPercentage(100);
}

// ---- accessors ----

bool SRLSessionInfoViewController::didRecoverWorkout() const { return d_->didRecoverWorkout; }
// Has to be set before the view loads, because viewDidLoad uses it to decide whether a countdown
// is made.
void SRLSessionInfoViewController::setDidRecoverWorkout(bool recovered) { d_->didRecoverWorkout = recovered; }
// The delegate is held weakly, so the result is null once its owner has let it go.
std::shared_ptr<SRLSessionUserActionDelegate> SRLSessionInfoViewController::userActionDelegate() const {
    return d_->userActionDelegate.lock();
}
void SRLSessionInfoViewController::setUserActionDelegate(std::weak_ptr<SRLSessionUserActionDelegate> delegate) {
    d_->userActionDelegate = std::move(delegate);
}
bool SRLSessionInfoViewController::isRunningInBackground() const { return d_->runningInBackground; }
const std::shared_ptr<SRLSessionActivity>& SRLSessionInfoViewController::sessionActivity() const { return d_->session; }
int64_t SRLSessionInfoViewController::currentPage() const { return d_->currentPage; }
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::currentAltMetricInfoOption() const {
    return d_->currentAltMetricInfoOption;
}
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::currentPageInfoOption() const {
    return d_->currentPageInfoOption;
}
const std::vector<SRLSessionInfoOptionPtr>& SRLSessionInfoViewController::infoOptions() const { return d_->infoOptions; }
const std::vector<SRLSessionInfoOptionPtr>& SRLSessionInfoViewController::altMetricInfoOptions() const {
    return d_->altMetricInfoOptions;
}
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::durationInfoOption() const { return d_->durationInfoOption; }
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::paceInfoOption() const { return d_->paceInfoOption; }
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::heartRateInfoOption() const { return d_->heartRateInfoOption; }
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::distanceInfoOption() const { return d_->distanceInfoOption; }
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::activeEnergyBurnedInfoOption() const {
    return d_->activeEnergyBurnedInfoOption;
}
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::totalEnergyBurnedInfoOption() const {
    return d_->totalEnergyBurnedInfoOption;
}
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::clockInfoOption() const { return d_->clockInfoOption; }
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::altDurationInfoOption() const {
    return d_->altDurationInfoOption;
}
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::altPaceInfoOption() const { return d_->altPaceInfoOption; }
// Null until the pro setting has been on with a goal type that has a slot; kept when the setting
// is turned off.
const SRLSessionInfoOptionPtr& SRLSessionInfoViewController::proSettingInfoOption() const {
    return d_->proSettingInfoOption;
}
bool SRLSessionInfoViewController::proSettingEnabled() const { return d_->proSettingEnabled; }
float SRLSessionInfoViewController::lastCompletionFactorReceived() const { return d_->lastCompletionFactorReceived; }
bool SRLSessionInfoViewController::gpsUnavailable() const { return d_->gpsUnavailable; }
// Never makes the view: null until the control page has been asked for.
const std::shared_ptr<SRLSessionControlInfoView>& SRLSessionInfoViewController::existingSessionControlInfoView() const {
    return d_->sessionControlInfoView;
}
const std::shared_ptr<fitness::RingsViewController>& SRLSessionInfoViewController::ringsVC() const {
    return d_->ringsVC;
}
const std::shared_ptr<ui::ScrollView>& SRLSessionInfoViewController::scrollView() const { return d_->scrollView; }
const std::shared_ptr<SRLPageControl>& SRLSessionInfoViewController::pageControl() const { return d_->pageControl; }
const std::shared_ptr<SRLPagingTransitionController>& SRLSessionInfoViewController::transitionController() const {
    return d_->transitionController;
}
const std::shared_ptr<SRLSessionAlternativeMetricView>& SRLSessionInfoViewController::altMetricView() const {
    return d_->altMetricView;
}
// Null before the view loads, for a recovered workout, and again once the fade-in has completed.
const std::shared_ptr<SRLStartCountdownView>& SRLSessionInfoViewController::countdownView() const {
    return d_->countdownView;
}
const ui::ViewPtr& SRLSessionInfoViewController::infoViewContainer() const { return d_->infoViewContainer; }
// Made on first use from the session's health store, which is why this accessor is not const.
const std::shared_ptr<SRLSmartGoalStore>& SRLSessionInfoViewController::goalStore() {
    if (!d_->goalStore) d_->goalStore = std::make_shared<SRLSmartGoalStore>(d_->session->healthStore());
    return d_->goalStore;
}
const std::shared_ptr<SRLSessionElapsedTimeSource>& SRLSessionInfoViewController::elapsedTimeSource() const {
    return d_->elapsedTimeSource;
}

}  // namespace stridelo
