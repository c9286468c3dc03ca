/*
 * Runs the list from which the wearer picks an activity: it keeps the rows, draws their gradient
 * slices, fits one font to the names and animates a pick. Updates from the health store pass
 * through _updateActivityListWithLastWorkout, which settles the full list, redraws the gradient
 * and reloads; a reduced list temporarily replaces the full one and holds such updates back. Row
 * count, row sizes, cells and gradient depend on the same two lists and the last workout, so they
 * have to change together. A pick goes from highlight to selection to the shrink animation or an
 * alert, and ends at the delegate.
 */
#include "Stridelo/Setup/SRLActivityListViewController.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#include "Stridelo/App/SRLFirstWorkoutAlerts.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Setup/SRLActivityLastWorkoutCollectionViewCell.h"
#include "Stridelo/Setup/SRLActivityListCollectionViewCell.h"
#include "Stridelo/Setup/SRLCascadingActivityListLayout.h"
#include "Stridelo/Setup/SRLSessionActivityLastWorkoutObserver.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "Stridelo/Setup/SRLWorkoutDescriptions.h"
#include "kestros/base/Strings.h"
#include "kestros/bundle/Locale.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/TextFitting.h"
#include "kestros/fitness/Units.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Workout.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/PreferredFonts.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/SnapshotView.h"
#include "kestros/ui/Surface.h"

namespace stridelo {

using kestros::plist::Value;
using kestros::ui::CollectionView;
using kestros::ui::CollectionViewCellPtr;
using kestros::ui::IndexPath;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;

namespace {

bool isLargerDevice() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }

// A cached fitted font is at most the unfitted size; anything else in the preference is damage.
bool isUsableFontSize(double size) {
    return std::isfinite(size) && size > 0 && size <= SRLActivityListCollectionViewCell::activityNameLabelFont().size;
}
// Zero passes, since a name that needed no fitting is cached with no kerning.
bool isUsableKerning(double kerning) { return std::isfinite(kerning) && std::fabs(kerning) <= 10; }

SRLSessionActivityTypePtr activityTypeOfWorkout(const kestros::health::Workout& workout) {
    return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(
        uint32_t(workout.workoutActivityType()), workout.isIndoor());
}

bool sameTypes(const SRLActivityListViewController::ActivityTypes& a,
               const SRLActivityListViewController::ActivityTypes& b) {
    // Order counts, and a null entry equals only another null. The four-iterator form also makes
    // lists of different lengths unequal instead of reading past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SRLSessionActivityTypePtr& x, const SRLSessionActivityTypePtr& y) {
                          return x && y ? x->isEqual(y) : x == y;
                      });
}

void trace(uint32_t code) { kestros::metrics::tracePoint(code, 0, 0, 0, 0); }

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

// The key-metric line: the format around the metric, and where the metric lies in it.
struct KeyMetricLine {
    std::string text;
    SRLTextRange metricRange;
};

// Fills the format and works out where the metric landed. With the format "Last: %@" and the
// metric "5 km" the prefix "Last: " has 6 units, so the range is {6, 4}. Counting from the
// placeholder, not searching the finished text, keeps the range right when the metric's characters
// also occur earlier in the line.
KeyMetricLine keyMetricLine(const std::string& format, const std::string& metric) {
    KeyMetricLine line;
    line.text = kestros::fitness::fillFormat(format, {metric});
    size_t placeholder = format.find("%@");
    // npos is the largest size_t, so this comparison picks the earlier placeholder and also works
    // when just one form, or neither, is present.
    if (const size_t numbered = format.find("%1$@"); numbered < placeholder) placeholder = numbered;
    if (placeholder != std::string::npos) {
        // The prefix goes through fillFormat as the whole line did, so that its length is counted
        // as it appears in the finished text and not as it is written in the format.
        const std::string prefix = kestros::fitness::fillFormat(format.substr(0, placeholder), {});
        line.metricRange = {uint32_t(kestros::strings::utf16Length(prefix)), uint32_t(kestros::strings::utf16Length(metric))};
    } else if (const auto found = kestros::strings::rangeOf(line.text, metric); found.found()) {
        line.metricRange = {uint32_t(found.location), uint32_t(found.length)};
    }
    return line;
}

const SRLActivityListViewController::ActivityTypes& emptyTypes() {
    // A static object, because _activityTypesToDisplay returns a reference that has to outlive the
    // call.
    static const SRLActivityListViewController::ActivityTypes empty;
    return empty;
}

}  // namespace

SRLActivityListViewController::SRLActivityListViewController(std::shared_ptr<kestros::ui::CollectionViewFlowLayout> layout)
    : CollectionViewController(layout), flowLayout_(std::move(layout)) {}

std::shared_ptr<SRLActivityListViewController> SRLActivityListViewController::initWithHealthStore(
    std::shared_ptr<kestros::health::HealthStore> healthStore, ActivityTypes defaultActivityTypes) {
    // Set-up is a second step because setUp takes weak references through shared(), which needs an
    // object already owned by a shared pointer; the constructor is too early for that.
    auto controller = kestros::ui::makeViewController<SRLActivityListViewController>(
        kestros::ui::CollectionViewFlowLayout::create());
    controller->setUp(std::move(healthStore), std::move(defaultActivityTypes));
    return controller;
}

void SRLActivityListViewController::setUp(std::shared_ptr<kestros::health::HealthStore> healthStore,
                                          ActivityTypes defaultActivityTypes) {
    healthStore_ = std::move(healthStore);
    // The order of the steps below matters: the font fitting measures the names in
    // defaultActivityTypes_, and the gradient reads the layout's item size and colors_.
    smartGoalStore_ = SRLSmartGoalStore::initWithHealthStore(healthStore_);
    defaultActivityTypes_ = std::move(defaultActivityTypes);
    // The app's own first-use alerts.
    alertProvider_ = [](const SRLSessionActivityTypePtr& type, std::function<void()> okay,
                        std::function<void()> cancel) -> kestros::ui::ViewControllerPtr {
        return SRLSessionSupport::srl_alertForWorkoutOfType(*type, std::move(okay), std::move(cancel));
    };

    // Rows are 2 points narrower than the screen; _activityNameFontAttributesForScreenWidth takes
    // the same 2 points off when it fits the names.
    flowLayout_->setItemSize({kestros::ui::Screen::main().bounds().width() - 2, rowHeight()});
    flowLayout_->setMinimumLineSpacing(rowLineSpacing());

    statusBarItem_ = kestros::ui::VUKStatusBarItem::create();
    _updateFontSizeIfNeeded();

    colors_ = kestros::fitness::MetricColors::keyMetricColors();
    setTitle(SRLLocalizedString("WORKOUT_TITLE"));
    statusBarItem_->setTitle(title());
    statusBarItem_->commitChanges(false);

    auto weak = std::weak_ptr<SRLActivityListViewController>(
        std::static_pointer_cast<SRLActivityListViewController>(shared()));
    // The wearer's units, which the key metric of the last-workout row is shown in.
    preferencesObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<SRLActivityListViewController>(
        weak, kestros::fitness::kUnitPreferencesDidChangeNotification, nullptr,
        [](SRLActivityListViewController& self, const kestros::notify::Notification&) { self._unitPreferencesDidChange(); });

    // The cached workout is only remembered at this point. allActivityTypes_ is still unset, so
    // the list counts no rows until an update arrives or viewWillAppear settles it with this
    // workout.
    lastWorkout_ = smartGoalStore_->cachedLastWorkout();

    // The handler holds the controller weakly: the controller owns the observer, so a strong
    // capture would keep both alive. The observer is started in viewWillAppear, not here.
    workoutObserver_ = SRLSessionActivityLastWorkoutObserver::initWitHealthStore(
        healthStore_, [weak](std::shared_ptr<kestros::health::Workout> workout, std::optional<kestros::Error> error) {
            // A failed lookup says nothing about the last workout: the list keeps what it shows.
            if (error) return;
            if (auto self = weak.lock()) self->_updateActivityListWithLastWorkout(std::move(workout));
        });

    // A one-time fetch beside the observer, so that the list is brought up to date without waiting
    // for its first appearance. On an error the cached workout stays in place.
    smartGoalStore_->lastWorkoutWithHandler(
        [weak](std::shared_ptr<kestros::health::Workout> workout, std::optional<kestros::Error> error) {
            if (weak.expired()) return;
            if (error) {
                KESTROS_HEALTH_LOG(6, "[WRKT] Fetching last workout failed with error {}", error->description());
                return;
            }
            // The list is changed on the main queue. The weak pointer is locked again there, as
            // the controller can go away between the answer and the queued block.
            kestros::dispatch::Queue::main()->async([weak, workout = std::move(workout)]() mutable {
                if (auto self = weak.lock()) self->_updateActivityListWithLastWorkout(std::move(workout));
            });
        });
}

SRLActivityListViewController::~SRLActivityListViewController() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(preferencesObserver_);
    center.removeObserver(titleTappedObserver_);
    if (workoutObserver_) workoutObserver_->stop();
}

// Device metrics.

double SRLActivityListViewController::rowHeight() { return isLargerDevice() ? 43 : 37.5; }
double SRLActivityListViewController::rowLineSpacing() { return isLargerDevice() ? 4.5 : 4.0; }
double SRLActivityListViewController::lastWorkoutRowHeight() { return isLargerDevice() ? 67 : 58; }
double SRLActivityListViewController::lastWorkoutRowExtendedLineSpacingHeight() { return isLargerDevice() ? 12 : 11; }

// Rows.

const SRLActivityListViewController::ActivityTypes& SRLActivityListViewController::_activityTypesToDisplay() const {
    // The reduced list wins while it is set; the full list is kept untouched beneath it and comes
    // back as soon as the reduced one is cleared.
    if (reducedActivityTypes_) return *reducedActivityTypes_;
    if (allActivityTypes_) return *allActivityTypes_;
    return emptyTypes();
}

// Rows, sizes, cells and gradient all ask this one question, so that they agree on whether row 0
// is the taller one.
bool SRLActivityListViewController::_shouldDisplayLastWorkout() const { return !reducedActivityTypes_ && lastWorkout_; }

int SRLActivityListViewController::numberOfItems(CollectionView&, int section) {
    if (section != 0) return 0;
    // Nothing shows before the first update has settled the list.
    if (!reducedActivityTypes_ && !allActivityTypes_) return 0;
    // The last workout's type has been taken out of the full list, so its row replaces one instead
    // of adding to the total: with 10 different types offered, one of them done last, this is 9 +
    // 1 = 10.
    return int(_activityTypesToDisplay().size()) + (_shouldDisplayLastWorkout() ? 1 : 0);
}

SRLSessionActivityTypePtr SRLActivityListViewController::_activityTypeIdentifierForIndexPath(IndexPath p) const {
    int64_t row = p.row;
    if (_shouldDisplayLastWorkout()) {
        // Row 0 stands for the workout's own type, and the rows after it are shifted by one: row 3
        // is then types[2]. Without a last workout, row 3 is types[3].
        if (row == 0) return activityTypeOfWorkout(*lastWorkout_);
        row -= 1;
    }
    const auto& types = _activityTypesToDisplay();
    // A row outside the list gives null, which didSelectItem treats as no pick and cellForItem as
    // an empty name.
    if (row < 0 || size_t(row) >= types.size()) return nullptr;
    return types[size_t(row)];
}

std::shared_ptr<CollectionView> SRLActivityListViewController::loadedCollectionView() {
    // Asking for the collection view only once the view is loaded lets data updates arrive early
    // without making the view load.
    return isViewLoaded() ? collectionView() : nullptr;
}

void SRLActivityListViewController::reloadList() {
    auto cv = loadedCollectionView();
    if (!cv) return;
    const double now = kestros::ui::mediaTime();
    // A plain reload is enough when no cascade was started, when its time is over, or when the
    // collection view is not yet on the flow layout that the cascade animates to. The cascade
    // layout is dropped then, so later reloads take this short way too.
    if (!cascadeLayout_ || now >= cascadeEnd_ || cv->collectionViewLayout() != flowLayout_) {
        cascadeLayout_.reset();
        cv->reloadData();
        return;
    }
    // A reload while the cascade runs (a last workout saved just before the list came back): the
    // reloaded rows take pooled cells that are still moving, each on another row's path. Every
    // row goes on instead from where its own row is on screen (a row not shown before from its
    // cascade start) to its place, over what is left of the cascade; the rows stay in order.
    std::map<IndexPath, Rect> onScreen;
    // These places have to be read before reloadData, which hands the cells to other rows. The
    // presentation layer gives the place drawn at this moment; the cell's own frame would already
    // be the end of its movement.
    for (const auto& p : cv->indexPathsForVisibleItems())
        if (auto c = cv->cellForItem(p)) onScreen[p] = c->layer()->presentation().frame();
    cv->reloadData();
    // Lays the reloaded cells out now, so that the loop below finds them and their centres are the
    // final ones.
    cv->layoutIfNeeded();
    // Durations are stretched by the drag coefficient when the animation is added.
    const double drag = kestros::ui::Settings::animationDragCoefficient();
    // cascadeEnd_ is in real time with the drag already counted in, so it is divided out again.
    // With a coefficient of 2 and 0.6 s left, 0.3 s is passed and the toolkit stretches it back to
    // 0.6 s. A coefficient of zero or less is taken as 1, which avoids dividing by zero.
    const double remaining = (cascadeEnd_ - now) / (drag > 0 ? drag : 1);
    for (const auto& p : cv->indexPathsForVisibleItems()) {
        auto cell = cv->cellForItem(p);
        if (!cell) continue;
        // The animations a pooled cell brought along belong to the row it showed before, and would
        // pull it along that row's path.
        cell->layer()->removeAnimation(kestros::ui::keys::kPosition);
        cell->layer()->removeAnimation(kestros::ui::keys::kBounds);
        const kestros::ui::Point to = cell->center();
        // A row found at neither source starts at its destination and is skipped below. For one
        // that was on screen, the start is its drawn top plus half its new height: a top at 100
        // and a height of 58 put the centre at 129.
        kestros::ui::Point from = to;
        // The row's top edge stays where it is, also when the row changes height.
        if (auto it = onScreen.find(p); it != onScreen.end())
            from = {it->second.midX(), it->second.origin.y + cell->bounds().height() / 2};
        else if (auto a = cascadeLayout_->layoutAttributesForItemAtIndexPath(p); a && a->frame.size.height > 0)
            from = {a->frame.midX(), a->frame.midY()};
        if (from == to) continue;
        // The jump to the start must not animate itself, or the row would be seen sliding
        // backwards before it moves to its place.
        View::performWithoutAnimation([&] { cell->setCenter(from); });
        // Ease-out: the row is already under way.
        View::animate(remaining, 0, kestros::ui::AnimationOptions::kCurveEaseOut, [cell, to] { cell->setCenter(to); });
    }
}

// Last workout.

void SRLActivityListViewController::_updateActivityListWithLastWorkout(std::shared_ptr<kestros::health::Workout> workout) {
    // In store demo mode an incoming workout counts as none, so the full list shows without a
    // last-workout row.
    if (SRLSmartGoalStore::isStoreDemoMode()) workout = nullptr;
    KESTROS_HEALTH_LOG(6, "[WRKT] Updating activity list with last workout {}",
                       workout ? workout->uuid().string() : std::string("(null)"));

    if (workout && !std::any_of(defaultActivityTypes_.begin(), defaultActivityTypes_.end(),
                                [type = activityTypeOfWorkout(*workout)](const SRLSessionActivityTypePtr& t) {
                                    return t && t->isEqual(type);
                                })) {
        // Another app's workout of an activity this list does not offer: no row can repeat it.
        KESTROS_HEALTH_LOG(6, "[WRKT] Ignoring last workout {} of activity type {}, which the list does not offer",
                           workout->uuid().string(), uint64_t(workout->workoutActivityType()));
        workout = nullptr;
    }

    // The list is built from the default types each time, so a type removed for an earlier last
    // workout comes back in its usual place.
    ActivityTypes list = defaultActivityTypes_;
    if (workout) {
        const auto type = activityTypeOfWorkout(*workout);
        // The type already has the last-workout row at the top; left in the list, it would appear
        // twice.
        std::erase_if(list, [&](const SRLSessionActivityTypePtr& t) { return t && t->isEqual(type); });
    }
    // A reduced list shows no last workout. The newest update waits until the full list is back,
    // so that the row never shows a workout older than the store's.
    if (reducedActivityTypes_) {
        // The held value is an optional around a pointer, which keeps two cases apart: an empty
        // optional means no update came, while a null pointer inside it means the newest update
        // says there is no last workout.
        lastWorkoutDuringReducedList_ = std::move(workout);
        return;
    }
    // The store can hand out a new object for the same workout, so the UUIDs are compared as well
    // as the pointers. Two nulls are equal too.
    const bool sameWorkout =
        workout == lastWorkout_ || (workout && lastWorkout_ && workout->uuid() == lastWorkout_->uuid());
    // Skips the redraw when nothing visible changes. The first update gets past this even with the
    // cached workout itself, because allActivityTypes_ is still unset.
    if (sameWorkout && allActivityTypes_ && sameTypes(list, *allActivityTypes_)) return;

    lastWorkout_ = std::move(workout);
    allActivityTypes_ = std::move(list);
    // The gradient comes before the reload, as cellForItem takes its slice from gradientImages_ by
    // row.
    _updateBackgroundGradient();
    reloadList();
}

void SRLActivityListViewController::_unitPreferencesDidChange() { reloadList(); }

// Reduced list.

void SRLActivityListViewController::setReducedActivityTypes(std::optional<ActivityTypes> reducedActivityTypes) {
    // Set before anything else: when the reduced list is cleared, the update replayed below would
    // otherwise see it still set and be put aside again.
    reducedActivityTypes_ = std::move(reducedActivityTypes);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (reducedActivityTypes_) {
        // Narrowing an already reduced list keeps the item from before the first narrowing.
        if (!cachedStatusBarItem_) cachedStatusBarItem_ = statusBarItem_->copy();
        statusBarItem_->setTitleFont(kestros::ui::preferredBodyFont());
        statusBarItem_->setTitleColor(kestros::ui::Color::whiteColor());
        statusBarItem_->setTitle(SRLLocalizedString("ACTIVITY_LIST_DISAMBIGUATION_CANCEL"));
        statusBarItem_->setTitleTappable(true);
        // Narrowing the list again keeps the one observer; a second one would report each tap on
        // the title twice.
        if (!titleTappedObserver_.valid()) {
            auto weak = std::weak_ptr<SRLActivityListViewController>(
                std::static_pointer_cast<SRLActivityListViewController>(shared()));
            titleTappedObserver_ = center.addWeakObserver<SRLActivityListViewController>(
                weak, kestros::ui::kStatusBarTitleTappedNotification, nullptr,
                [](SRLActivityListViewController& self, const kestros::notify::Notification&) {
                    self._reducedListCancelButtonPressed();
                });
        }
    } else {
        // The held update is moved out and cleared before it is replayed. It brings the full list
        // up to date before the gradient and the rows are renewed at the end.
        if (lastWorkoutDuringReducedList_) {
            auto workout = std::move(*lastWorkoutDuringReducedList_);
            lastWorkoutDuringReducedList_.reset();
            _updateActivityListWithLastWorkout(std::move(workout));
        }
        // Without a copy the list was never reduced since the last restore, and the status bar
        // item is left as it is. viewWillAppear takes this way on a first appearance.
        if (cachedStatusBarItem_) {
            statusBarItem_->setTitleFont(cachedStatusBarItem_->titleFont());
            statusBarItem_->setTitleColor(cachedStatusBarItem_->titleColor());
            statusBarItem_->setTitle(cachedStatusBarItem_->title());
            statusBarItem_->setTitleTappable(cachedStatusBarItem_->isTitleTappable());
        }
        center.removeObserver(titleTappedObserver_);
        titleTappedObserver_ = {};
        cachedStatusBarItem_.reset();
    }
    statusBarItem_->commitChanges(true);
    _updateBackgroundGradient();
    reloadList();
}

void SRLActivityListViewController::_reducedListCancelButtonPressed() { setReducedActivityTypes(std::nullopt); }

// Cells.

void SRLActivityListViewController::_resetCell(kestros::ui::CollectionViewCell& cell) {
    // Cells are reused, and one can come back from a pick with alpha 0 and scale 0.9, or dimmed to
    // 0.2 by a highlight. Without the reset a new row could show up invisible or small.
    cell.setAlpha(1.0);
    cell.setTransform(kestros::ui::AffineTransform::identity());
}

CollectionViewCellPtr SRLActivityListViewController::cellForItem(CollectionView& c, IndexPath p) {
    trace(kSRLTraceActivityListCellForItem);
    const bool lastWorkoutRow = _shouldDisplayLastWorkout() && p.row == 0;
    auto cell = c.dequeueReusableCell(
        lastWorkoutRow ? kSRLActivityListDetailCellReuseIdentifier : kSRLActivityListCellReuseIdentifier, p);
    // The row's size first, so that the fitting below measures against the real width. Never
    // animated: a cell made during an animated layout switch gets its starting place from the
    // collection view.
    View::performWithoutAnimation([&] {
        _resetCell(*cell);
        // The transform is reset before the frame is set, since a view's frame is only meaningful
        // under the identity transform.
        if (auto attributes = c.layoutAttributesForItem(p)) cell->setFrame(attributes->frame);
    });
    // The cast relies on viewDidLoad, which registers this class or its subclass under the two
    // identifiers. The cast to the detail cell below relies on the same test that chose the
    // identifier.
    auto& listCell = static_cast<SRLActivityListCollectionViewCell&>(*cell);

    if (lastWorkoutRow) {
        auto& detail = static_cast<SRLActivityLastWorkoutCollectionViewCell&>(*cell);
        detail.setWorkoutDate(lastWorkout_->startDate());
        const std::string format = SRLLocalizedString("LAST_ACTIVITY_KEY_METRIC_DESCRIPTION_OBJ");
        const auto& font = detail.lastKeyMetricValueLabel()->font();
        // The first pass of the loop fills this in, so it can be read after the loop even when no
        // style fits.
        std::optional<KeyMetricLine> chosen;
        for (auto style : {kestros::fitness::kUnitStyleTwoLines, kestros::fitness::kUnitStyleLong,
                           kestros::fitness::kUnitStyleShort}) {
            chosen = keyMetricLine(format, RZ_localizedKeyMetricStringWithUnitStyle(*lastWorkout_, style));
            // The line is a single line: a style that breaks the text (value over unit) never fits.
            const bool oneLine = chosen->text.find('\n') == std::string::npos;
            if (oneLine && kestros::ui::text::advance(chosen->text, font) <= detail.maxLastKeyMetricValueLabelWidth())
                break;
        }
        // Too wide in every style: the shortest style is shown all the same.
        detail.setLastKeyMetricValueLabelText(chosen->text, chosen->metricRange);
    }

    // The gradient gives no slices for sizes it cannot draw, so a row may have none; the cell then
    // keeps the image it has.
    if (size_t(p.row) < gradientImages_.size()) listCell.backgroundImageView()->setImage(gradientImages_[size_t(p.row)]);

    const auto type = _activityTypeIdentifierForIndexPath(p);
    kestros::ui::TextAttributes attributes;
    // The names share one fitted size and kerning, so the rows look alike whatever the length of
    // each name.
    attributes.font = SRLActivityListCollectionViewCell::activityNameLabelFont().withSize(activityNameLabelFontSize_);
    attributes.kern = activityNameLabelKerning_;
    listCell.activityNameLabel()->setAttributedText(
        kestros::ui::AttributedString(type ? type->localizedName() : std::string(), attributes));
    return cell;
}

std::optional<Size> SRLActivityListViewController::sizeForItem(CollectionView&, kestros::ui::CollectionViewLayout&,
                                                               IndexPath p) {
    const Size item = flowLayout_->itemSize();
    // Languages that need extended line spacing get a taller row: 67 + 12 = 79 points on the
    // larger device and 58 + 11 = 69 otherwise.
    if (_shouldDisplayLastWorkout() && p.row == 0) {
        double height = lastWorkoutRowHeight();
        if (kestros::fitness::languageNeedsExtendedLineSpacing()) height += lastWorkoutRowExtendedLineSpacingHeight();
        return Size{item.width, height};
    }
    return item;
}

// Gradient.

void SRLActivityListViewController::_updateBackgroundGradient() {
    const float top = _shouldDisplayLastWorkout() ? float(lastWorkoutRowHeight()) : 0.0f;
    // The same count as in numberOfItems, including none before the first update. It has to stay
    // equal to it, as slice i belongs to row i.
    const int rows = (!reducedActivityTypes_ && !allActivityTypes_)
                         ? 0
                         : int(_activityTypesToDisplay().size()) + (_shouldDisplayLastWorkout() ? 1 : 0);
    gradientImages_ = _cellGradientImagesWithCellSize(flowLayout_->itemSize(), uint32_t(rows), top, *colors_);
}

// Draws one gradient as tall as the rows together and cuts it into a slice for each. For 10 rows
// of 43 points at a scale of 2 with a first row of 67, the height is 10 × 43 × 2 + (67 − 43) × 2 =
// 908 pixels. The first slice takes 134 of them, and nine slices of 86 take the rest.
std::vector<kestros::ui::ImagePtr> SRLActivityListViewController::_cellGradientImagesWithCellSize(
    Size cellSize, uint32_t cellCount, float topCellHeight, const kestros::fitness::MetricColors& colors) {
    std::vector<kestros::ui::ImagePtr> images;
    const double scale = kestros::fitness::screenScale();
    const double rowHeight = cellSize.height;
    if (cellCount == 0 || !(rowHeight > 0) || !(scale > 0)) return images;
    // Sizes are checked in floating point first: a bitmap taller than the toolkit draws, or a top
    // row shorter than the rest by more than the list, gives no slices rather than a bad size.
    const double maxPixels = kestros::ui::Surface::kMaxDimension;
    const double rowsPixels = double(cellCount) * rowHeight * scale;
    // Written as negated comparisons so that a NaN, which fails every ordering test, is refused
    // along with sizes that are too large.
    if (!(scale < maxPixels) || !(rowsPixels <= maxPixels)) return images;
    // The strip is one point wide, which is as many pixels as the scale; the resizable images made
    // from it fill the width of the row.
    const auto width = uint32_t(scale);
    double height = std::trunc(rowsPixels);
    // The rows were counted as equally tall, so only the difference between the top row and an
    // ordinary one is added. A top height of zero means there is no such row.
    if (topCellHeight != 0) height = std::trunc((double(topCellHeight) - rowHeight) * scale + height);
    if (width == 0 || !(height >= 1) || height > maxPixels) return images;

    // One pixel column per point of width; drawn at one pixel per unit, then cut and given the
    // screen's scale. The dark colour sits at the bottom, the light one at the top.
    kestros::ui::ImageContext context({double(width), height}, false, 1.0);
    context.drawLinearGradient({colors.gradientDarkColor, colors.gradientLightColor}, {}, {2.5, height}, {0, 0});
    const auto gradient = context.image();
    if (!gradient) return images;

    double y = 0;
    images.reserve(cellCount);
    for (uint32_t i = 0; i < cellCount; ++i) {
        // Heights are summed in points and turned into pixels at each cut, so a slice starts
        // exactly where the one before it ended.
        const double slice = (i == 0 && topCellHeight != 0) ? double(topCellHeight) : rowHeight;
        auto cut = gradient->croppedToPixelRect({0, y * scale, double(width), slice * scale});
        y += slice;
        // Stops at the first failed cut instead of skipping it, since a gap would shift the later
        // slices onto the wrong rows.
        if (!cut) break;
        images.push_back(kestros::ui::Image::fromSurface(cut->surface(), scale)->resizableWithCapInsets({}));
    }
    return images;
}

// Activity-name font.

std::string SRLActivityListViewController::_currentLanguageIdentifier() {
    return kestros::bundle::languageCode(kestros::fitness::currentLocaleIdentifier());
}

Value SRLActivityListViewController::_activityNameFontSizeCacheDict() {
    auto value = kestros::prefs::UserDefaults::standard().objectForKey(kSRLActivityListFontCacheKey);
    return value ? *value : Value();
}

// A cached size holds for one system build, screen width and language, since each can change how
// wide the names come out. A missing key, a wrong type or a value out of range makes the whole
// entry invalid, and the font is fitted again.
bool SRLActivityListViewController::_isValidFontSizeCacheDict(const Value& dict, float currentScreenWidth) {
    if (!dict.isDictionary()) return false;
    const auto build = dict.getString(kSRLActivityListFontCacheBuildVersionKey);
    const auto width = dict.getDouble(kSRLActivityListFontCacheScreenWidthKey);
    const auto language = dict.getString(kSRLActivityListFontCacheLanguageKey);
    const auto size = dict.getDouble(kSRLActivityListFontCacheFontSizeKey);
    const auto kerning = dict.getDouble(kSRLActivityListFontCacheKerningKey);
    if (!build || *build != kestros::health::operatingSystemBuild()) return false;
    // The width was stored from a float, so it is narrowed back before comparing. The tolerance is
    // far below the spacing of floats at screen widths, so this amounts to equality; the negated
    // form also refuses a NaN.
    if (!width || !(std::fabs(float(*width) - currentScreenWidth) <= float(DBL_EPSILON))) return false;
    if (!language || *language != _currentLanguageIdentifier()) return false;
    // Both values have to be present before they are read, and _updateFontSizeIfNeeded reads them
    // without a check of its own once this returns true.
    return size && kerning && isUsableFontSize(*size) && isUsableKerning(*kerning);
}

void SRLActivityListViewController::_cacheActivityNameFontSize(float fontSize, float kerning, float screenWidth,
                                                               const std::string& languageIdentifier,
                                                               const std::string& buildVersion) {
    // One dictionary holds the fitted values together with the conditions they were measured
    // under, so the two cannot get out of step. These are the keys _isValidFontSizeCacheDict reads
    // back.
    const Value dict = Value::dictionary({
        {kSRLActivityListFontCacheLanguageKey, Value(languageIdentifier)},
        {kSRLActivityListFontCacheBuildVersionKey, Value(buildVersion)},
        {kSRLActivityListFontCacheScreenWidthKey, Value(screenWidth)},
        {kSRLActivityListFontCacheFontSizeKey, Value(fontSize)},
        {kSRLActivityListFontCacheKerningKey, Value(kerning)},
    });
    (void)kestros::prefs::UserDefaults::standard().setObject(dict, kSRLActivityListFontCacheKey);
}

kestros::ui::TextAttributes SRLActivityListViewController::_activityNameFontAttributesForScreenWidth(float screenWidth) const {
    // The room for a name is the row's width less the label margins. On the larger device a screen
    // width of 156 leaves 156 − 19.5 − 2 = 134.5 points.
    const double maxWidth = double(screenWidth) - SRLActivityListCollectionViewCell::activityNameLabelTotalMargin() - 2;
    // The default types are measured, not the rows on show, so the font does not change when the
    // list is reduced or a last workout arrives.
    std::vector<std::string> names;
    names.reserve(defaultActivityTypes_.size());
    for (const auto& type : defaultActivityTypes_)
        if (type) names.push_back(type->localizedName());
    const auto base = SRLActivityListCollectionViewCell::activityNameLabelFont();
    kestros::ui::TextAttributes attributes;
    const auto fitted = kestros::fitness::singleLineFittingAttributes(names, base, maxWidth);
    // When the fitting gives no result, the names keep the full-size font and no kerning.
    attributes.font = fitted ? fitted->font : base;
    attributes.kern = fitted ? fitted->kerning : 0.0;
    return attributes;
}

void SRLActivityListViewController::_updateFontSizeIfNeeded() {
    const float width = float(view()->bounds().width());
    // This runs on each layout pass, so an unchanged width has to return at once; otherwise the
    // reload at the end would cause another layout and another reload without end.
    if (std::fabs(width - screenWidthForLastFontCheck_) <= float(DBL_EPSILON)) return;

    float size = 0, kerning = 0;
    const Value cached = _activityNameFontSizeCacheDict();
    if (_isValidFontSizeCacheDict(cached, width)) {
        size = float(*cached.getDouble(kSRLActivityListFontCacheFontSizeKey));
        kerning = float(*cached.getDouble(kSRLActivityListFontCacheKerningKey));
    } else {
        const auto attributes = _activityNameFontAttributesForScreenWidth(width);
        size = float(attributes.font ? attributes.font->size : SRLActivityListCollectionViewCell::activityNameLabelFont().size);
        kerning = float(attributes.kern.value_or(0));
        _cacheActivityNameFontSize(size, kerning, width, _currentLanguageIdentifier(),
                                   kestros::health::operatingSystemBuild());
    }
    // The width is stored before the reload for the same reason: a layout caused by the reload
    // comes back here and has to find the width already handled.
    screenWidthForLastFontCheck_ = width;
    activityNameLabelFontSize_ = size;
    activityNameLabelKerning_ = kerning;
    reloadList();
}

// Touches.

void SRLActivityListViewController::didHighlightItem(CollectionView& c, IndexPath p) {
    trace(kSRLTraceActivityListHighlight);
    // didSelectItem reads this flag. While the fade runs it does not start the selection
    // animation, and highlightFadeEnded starts it afterwards, so the two never work on the cell's
    // alpha at once.
    isAnimatingCellHighlight_ = true;
    auto cell = c.cellForItem(p);
    auto weak = std::weak_ptr<SRLActivityListViewController>(
        std::static_pointer_cast<SRLActivityListViewController>(shared()));
    View::animate(
        0.15, [cell] { if (cell) cell->setAlpha(0.2); },
        [weak, p](bool) {
            if (auto self = weak.lock()) self->highlightFadeEnded(p);
        });
}

void SRLActivityListViewController::highlightFadeEnded(IndexPath p) {
    trace(kSRLTraceActivityListHighlightFadeEnded);
    isAnimatingCellHighlight_ = false;
    auto cv = loadedCollectionView();
    // A pick while the fade ran waited for it.
    if (cv && !cv->isUserInteractionEnabled() && !isShowingUserAlert_)
        _animateSelectionWithSelectedCell(cv->cellForItem(p), p);
}

void SRLActivityListViewController::didUnhighlightItem(CollectionView& c, IndexPath p) {
    trace(kSRLTraceActivityListUnhighlight);
    // Held weakly because the block runs later, when the cell may be gone.
    std::weak_ptr<kestros::ui::CollectionViewCell> cell = c.cellForItem(p);
    auto weak = std::weak_ptr<SRLActivityListViewController>(
        std::static_pointer_cast<SRLActivityListViewController>(shared()));
    // The short wait lets a selection arrive first. If one did, touches are off by now and the row
    // stays dimmed for the selection animation, which lights it up itself; if the touch was given
    // up, the row returns to full alpha.
    kestros::dispatch::Queue::main()->after(seconds(0.1), [weak, cell] {
        auto self = weak.lock();
        auto strongCell = cell.lock();
        auto cv = self ? self->loadedCollectionView() : nullptr;
        if (cv && strongCell && cv->isUserInteractionEnabled()) strongCell->setAlpha(1.0);
    });
}

void SRLActivityListViewController::didSelectItem(CollectionView& c, IndexPath p) {
    trace(kSRLTraceActivityListSelect);
    // The type is remembered before the delegate and the alert provider are asked, and a row
    // without a type ends the pick here, with touches still on.
    selectedType_ = _activityTypeIdentifierForIndexPath(p);
    if (!selectedType_) return;
    if (auto d = delegate()) d->activityListViewControllerDidSelectActivityType(*this, selectedType_, reducedActivityTypes_.has_value());

    auto weak = std::weak_ptr<SRLActivityListViewController>(
        std::static_pointer_cast<SRLActivityListViewController>(shared()));
    // After an alert the pick completes without the shrink animation, so the delegate gets no
    // snapshot and an empty frame.
    auto okay = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->isShowingUserAlert_ = false;
        if (auto d = self->delegate()) d->activityListViewControllerCompletedWithSnapshotView(*self, nullptr, Rect{});
    };
    auto cancel = [weak] {
        if (auto self = weak.lock()) self->isShowingUserAlert_ = false;
    };
    // The provider returns null when this activity needs no alert, and the pick goes straight on
    // to its animation.
    auto alert = alertProvider_ ? alertProvider_(selectedType_, okay, cancel) : nullptr;
    if (alert) {
        presentViewController(alert, true);
        isShowingUserAlert_ = true;
    } else if (!isAnimatingCellHighlight_) {
        _animateSelectionWithSelectedCell(c.cellForItem(p), p);
    }
    // Back on only when the list shows again.
    c.setUserInteractionEnabled(false);
}

// Selection animation.

void SRLActivityListViewController::_animateSelectionWithSelectedCell(const CollectionViewCellPtr& selectedCell,
                                                                      IndexPath p) {
    auto weak = std::weak_ptr<SRLActivityListViewController>(
        std::static_pointer_cast<SRLActivityListViewController>(shared()));
    std::weak_ptr<kestros::ui::CollectionViewCell> weakCell = selectedCell;
    // Runs once the picked row has lit up again. The cell is held weakly, and if it or the view is
    // gone the delegate is still told, with a null snapshot and an empty frame.
    auto completion = [weak, weakCell] {
        auto self = weak.lock();
        if (!self) return;
        auto cell = weakCell.lock();
        kestros::ui::ViewPtr snapshot;
        Rect frame;
        auto cv = self->loadedCollectionView();
        if (cell && cv) {
            // In the list's visible space (the scroll offset taken out), which the goal page's
            // view shares with it.
            frame = cell->convertRectTo(cell->bounds(), cv.get());
            // A row at 300 in the content with the list scrolled by 120 is at 180 in the visible
            // space.
            frame.origin.x -= cv->bounds().minX();
            frame.origin.y -= cv->bounds().minY();
            snapshot = kestros::ui::SnapshotView::ofView(*cell, false);
        }
        if (auto d = self->delegate()) d->activityListViewControllerCompletedWithSnapshotView(*self, snapshot, frame);
    };
    auto cv = loadedCollectionView();
    if (!cv || !selectedCell) {
        // The picked row is off screen: nothing to animate, the pick still completes.
        completion();
        return;
    }
    for (const auto& q : cv->indexPathsForVisibleItems()) {
        auto cell = cv->cellForItem(q);
        if (!cell) continue;
        const int64_t distance = std::abs(int64_t(q.row) - int64_t(p.row));
        // Only the picked cell is given the completion, so the delegate hears of the pick once and
        // not for each visible row.
        _shrinkCell(cell, distance, cell == selectedCell ? std::function<void()>(completion) : std::function<void()>());
    }
}

void SRLActivityListViewController::_shrinkCell(const CollectionViewCellPtr& cell, int64_t offset,
                                                std::function<void()> completion) {
    // The toolkit's layer animations apply the animation drag coefficient to every duration and
    // delay themselves, so the base times are passed here: d is 0.2 s times the coefficient.
    const double duration = 0.2;
    const bool picked = offset == 0;
    // Rows fade in a wave away from the picked one, each step of distance adding 0.2 × 0.25 = 0.05
    // s of delay. A row three places off starts after 0.15 s and ends at 0.35 s; the picked one
    // has distance 0 and starts at once.
    View::animate(duration, double(offset) * duration * 0.25, 0, [cell, picked] {
        const double s = picked ? 0.85 : 0.9;
        cell->setTransform(kestros::ui::AffineTransform::scale(s, s));
        if (!picked) cell->setAlpha(0);
    });
    // The lighting up starts together with the shrink and is shorter, (2 × 0.2) / 3 or about 0.13
    // s against 0.2 s, so the pick completes while the rows are still moving.
    if (!picked) return;
    // The picked row lights up again (the highlight dimmed it); then the pick is complete.
    View::animate((2 * 0.2) / 3, 0, 0, [cell] { cell->setAlpha(1.0); },
                  [completion = std::move(completion)](bool) {
                      if (completion) completion();
                  });
}

// Cascade.

void SRLActivityListViewController::animateCascadingActivityList() {
    auto cv = collectionView();
    std::vector<Size> sizes;
    // Counts and sizes come from the controller's own answers to the collection view, so the
    // cascade's rows match those of the flow layout it ends in.
    const int rows = numberOfItems(*cv, 0);
    sizes.reserve(size_t(std::max(rows, 0)));
    for (int row = 0; row < rows; ++row)
        sizes.push_back(sizeForItem(*cv, *flowLayout_, {0, row}).value_or(flowLayout_->itemSize()));
    auto cascade = SRLCascadingActivityListLayout::initWithItemSizes(std::move(sizes), static_cast<const View&>(*cv).frame().size,
                                                                     cv->contentSize(), cv->contentOffset());
    // The cascade's starting places are put in without animation; the animated switch to the flow
    // layout below is what moves the rows.
    cv->setCollectionViewLayout(cascade, false);
    // Kept so that a reload during the cascade can ask it where a newly shown row would have
    // started.
    cascadeLayout_ = cascade;
    // Real time, so the drag coefficient is counted in here, while the animation below is given
    // the plain 0.5 s. With a coefficient of 2 the cascade ends 1 s from now.
    cascadeEnd_ = kestros::ui::mediaTime() + 0.5 * kestros::ui::Settings::animationDragCoefficient();
    auto flow = flowLayout_;
    // 0.5 s times the drag coefficient, which the toolkit applies itself.
    View::animate(0.5, [cv, flow] { cv->setCollectionViewLayout(flow, true); });
}

// Lifecycle.

void SRLActivityListViewController::viewDidLoad() {
    CollectionViewController::viewDidLoad();
    auto cv = collectionView();
    // The identifiers have to be registered before cellForItem dequeues with them, and the classes
    // registered here are the ones it casts to.
    cv->registerCell(kSRLActivityListCellReuseIdentifier, [] {
        return makeActivityListCellOfClass<SRLActivityListCollectionViewCell>(kSRLActivityListCellReuseIdentifier);
    });
    cv->registerCell(kSRLActivityListDetailCellReuseIdentifier, [] {
        return makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>(
            kSRLActivityListDetailCellReuseIdentifier);
    });
    cv->setShowsVerticalScrollIndicator(false);
    cv->crownInputSequencer().setScrollDirection(kestros::ui::CrownScrollDirection::Vertical);
    cv->setBackgroundColor(kestros::ui::Color::black());
    auto weak = std::weak_ptr<SRLActivityListViewController>(
        std::static_pointer_cast<SRLActivityListViewController>(shared()));
    // The controller holds the collection view, so the handler keeps only a weak reference back.
    // Through it a change of width reaches the font check.
    cv->setLayoutHandler([weak](View&) {
        if (auto self = weak.lock()) self->viewWillLayoutSubviews();
    });
}

void SRLActivityListViewController::viewWillAppear(bool animated) {
    CollectionViewController::viewWillAppear(animated);
    // The list comes back in full each time it appears: this clears a reduced list, restores the
    // status bar item and replays a last workout held back meanwhile.
    setReducedActivityTypes(std::nullopt);
    // A list already settled is reloaded because an earlier pick may have left its rows shrunk and
    // faded; cellForItem resets them. Otherwise the first update is made from the cached workout,
    // so rows can show before the store answers.
    if (allActivityTypes_)
        reloadList();
    else
        _updateActivityListWithLastWorkout(lastWorkout_);
    // Started after the list has settled, and stopped again in viewWillDisappear, so the observer
    // runs while the list is in use.
    workoutObserver_->start();
}

void SRLActivityListViewController::viewDidAppear(bool animated) {
    CollectionViewController::viewDidAppear(animated);
    auto cv = collectionView();
    // Undoes the switch-off in didSelectItem, which otherwise would leave the list deaf to touches
    // after a pick.
    cv->setUserInteractionEnabled(true);
    cv->becomeFirstResponder();
}

void SRLActivityListViewController::viewWillDisappear(bool animated) {
    CollectionViewController::viewWillDisappear(animated);
    collectionView()->resignFirstResponder();
    workoutObserver_->stop();
}

// Reached through the layout handler set in viewDidLoad; the width check inside makes repeated
// passes cheap.
void SRLActivityListViewController::viewWillLayoutSubviews() { _updateFontSizeIfNeeded(); }

}  // namespace stridelo
