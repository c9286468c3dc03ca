/*
 * Shows a finished workout as a table and tells a delegate whether the wearer saves, discards or
 * closes it. create runs setUp, which settles the average heart rate and starts fetching the day's
 * activity summary before the table asks for rows. One cached list of row types then drives the
 * row count, cells and heights. Autosaving edits that list in place, reloads the table and asks
 * for a new background snapshot. Late answers from the health store, the discard sheet and the
 * snapshot assertion return through weak pointers and the main queue, where flags and a generation
 * number drop repeated or outdated ones.
 */
#include "Stridelo/Summary/SRLSessionSummaryTableViewController.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLSessionMetricTypes.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLWorkoutDescriptions.h"
#include "Stridelo/Summary/SRLSummaryButtonTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryColoredDetailTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryCompletionRingTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryGoalTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "Stridelo/Summary/SRLSummarySessionDateTimeTableViewCell.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/RingsViewController.h"
#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/AlertSheet.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "kestros/ui/StatusBarMetrics.h"

namespace stridelo {

namespace fitness = kestros::fitness;
namespace health = kestros::health;
namespace ui = kestros::ui;

namespace {

// The resting top position, within single precision.
constexpr double kRestingTopTolerance = 1.1920929e-07;
// Rows of a type this screen does not know.
constexpr double kUnknownRowHeight = 49.0;

kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults(kSRLStrideloPreferencesDomain); }

// Tries the running application first, then the main bundle, then a fixed identifier, so the
// snapshot assertion gets a non-empty bundle name even where there is no application object.
std::string appBundleIdentifier() {
    if (auto app = kestros::scene::Application::shared(); app && !app->bundleIdentifier().empty())
        return app->bundleIdentifier();
    if (auto b = kestros::bundle::Bundle::main()) {
        auto id = b->bundleIdentifier();
        if (!id.empty()) return id;
    }
    return "com.quillon.Stridelo";
}

// A quantity that gives no value in the unit counts as 0, so callers can add and compare without a
// check of their own. The cost is that a missing distance and a distance of zero look the same
// afterwards.
double quantityIn(const health::QuantityPtr& q, const health::Unit& unit) {
    return health::doubleValueForUnit(q, unit).value_or(0.0);
}

// The unit the platform's speed text names in its short style ("km/h", "mph"): what follows the
// value, so that the summary keeps no unit rule of its own.
std::string shortSpeedUnitText(fitness::DistanceType type) {
    // Both texts are made from the same zero distance and zero time, so they differ only by the
    // unit. If the value were "0.0" and the short text "0.0 km/h", the search would start at index
    // 3, skip the space and return "km/h".
    const std::string value = fitness::speedText(0, 0, type, fitness::kUnitStyleValueOnly);
    const std::string withUnit = fitness::speedText(0, 0, type, fitness::kUnitStyleShort);
    // The cut works only when the unit follows the value. If the short text is no longer than the
    // value or does not begin with it, there is no unit to take and the result is empty.
    if (withUnit.size() <= value.size() || withUnit.compare(0, value.size(), value) != 0) return {};
    const size_t start = withUnit.find_first_not_of(' ', value.size());
    return start == std::string::npos ? std::string() : withUnit.substr(start);
}

// The locale's plain number: no grouping, no fraction digits.
std::string plainNumber(double value) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string locale = fitness::currentLocaleIdentifier();
    UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status);
    // Without a formatter the number is still shown, rounded to a whole number but without the
    // locale's digits.
    if (U_FAILURE(status) || !f) return std::to_string(std::lround(value));
    // Grouping off and no fraction digits turn 128.6 into "129" in an English locale, and a value
    // above 999 would get no separator.
    unum_setAttribute(f, UNUM_GROUPING_USED, 0);
    unum_setAttribute(f, UNUM_MAX_FRACTION_DIGITS, 0);
    UChar buffer[64];
    // An infinite or not-a-number value is formatted as 0, so that no symbol for it ends up in the
    // row.
    const int32_t n = unum_formatDouble(f, std::isfinite(value) ? value : 0.0, buffer, 64, nullptr, &status);
    unum_close(f);
    if (U_FAILURE(status) || n <= 0) return {};
    char out[256];
    int32_t length = 0;
    // ICU formats into UTF-16, so the text is converted before it leaves. Locales with their own
    // digits need several bytes for each, which is why the output buffer is larger than the input
    // one.
    u_strToUTF8(out, sizeof out, &length, buffer, std::min<int32_t>(n, 63), &status);
    if (U_FAILURE(status)) return {};
    return std::string(out, size_t(std::min<int32_t>(length, int32_t(sizeof out))));
}

// Each kind of button has its own reuse identifier. _buttonCell returns a recycled cell untouched,
// so sharing an identifier would bring back a cell with another button's title and action.
const char* reuseIdentifierForButton(uint64_t rowType) {
    switch (rowType) {
    case SRLSummaryRowTypeSave: return "save";
    case SRLSummaryRowTypeDiscard: return "discard";
    default: return "done";
    }
}

}  // namespace

SRLSessionSummaryTableViewController::SRLSessionSummaryTableViewController(health::WorkoutPtr workout)
    : workout_(std::move(workout)) {}

// setUp calls shared() to make weak pointers to the controller, so it runs here, once the object
// is held by a shared pointer, and not in the constructor.
std::shared_ptr<SRLSessionSummaryTableViewController> SRLSessionSummaryTableViewController::create(
    health::WorkoutPtr workout) {
    auto summary = ui::makeViewController<SRLSessionSummaryTableViewController>(std::move(workout));
    summary->setUp();
    return summary;
}

// Ends the work that could outlive the screen: the unit observer, a query that may still be
// running and an assertion that may still be held. Callbacks already queued hold weak pointers
// only and find nothing to act on.
SRLSessionSummaryTableViewController::~SRLSessionSummaryTableViewController() {
    if (unitsObserver_.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(unitsObserver_);
    if (activitySummaryQuery_ && healthStore_) health::stopActivitySummaryQuery(*healthStore_, activitySummaryQuery_);
    if (snapshotAssertion_) snapshotAssertion_->invalidate();
}

// The order matters: the store must exist before the fetch uses it, and the average heart rate
// must be final before the row list is first built, because that list is cached and decides there
// whether a heart-rate row exists.
void SRLSessionSummaryTableViewController::setUp() {
    healthStore_ = health::HealthStore::create();
    // The preference wins over a workout passed to create: the fake one replaces it.
    if (appDefaults().boolForKey(kSRLSessionFakeSummaryEnabledKey)) {
        buildFakeWorkoutIfEnabled();
    } else if (workout_) {
        const auto metadata = workout_->metadata();
        // The average comes from the workout's metadata. A missing entry or one that is not a
        // number gives 0, which later leaves out the heart-rate row.
        const auto* hr = metadata.get(kSRLWorkoutMetadataKeyAverageHeartRate);
        averageHeartRate_ = hr && hr->isNumber() ? hr->asDouble() : 0.0;
    }
    // Either source may deliver infinity or not-a-number. Both become 0 here, so later code need
    // only test for a value above 0.
    if (!std::isfinite(averageHeartRate_)) averageHeartRate_ = 0;
    _fetchActivitySummary();
    setTitle(SRLLocalizedString("SUMMARY_TITLE"));
    auto self = std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    unitsObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<SRLSessionSummaryTableViewController>(
        self, fitness::kUnitPreferencesDidChangeNotification, nullptr,
        [](SRLSessionSummaryTableViewController& s, const kestros::notify::Notification&) { s._unitPreferencesDidChange(); });
}

// Builds a workout from preferences and puts it in workout_ without checking whether this is
// enabled; setUp makes that check before the call.
void SRLSessionSummaryTableViewController::buildFakeWorkoutIfEnabled() {
    auto d = appDefaults();
    const int64_t activityType = d.integerForKey("SRLSessionFakeSummaryActivityType");
    const int64_t goalType = d.integerForKey("SRLSessionFakeSummaryGoalType");
    const double goalValue = d.doubleForKey("SRLSessionFakeSummaryGoalValue");
    // A key that is absent or holds something other than a date reads as 0.
    auto dateFor = [&](const char* key) {
        auto v = d.objectForKey(key);
        return v && v->isDate() ? v->dateValue() : 0.0;
    };
    const double start = dateFor("SRLSessionFakeSummaryStartDate");
    const double end = dateFor("SRLSessionFakeSummaryEndDate");
    const double energy = d.doubleForKey("SRLSessionFakeSummaryTotalEnergyBurned");
    const double distance = d.doubleForKey("SRLSessionFakeSummaryTotalDistance");
    const bool indoor = d.boolForKey("SRLSessionFakeSummaryIsIndoor");
    const auto weather = d.stringForKey("SRLSessionFakeSummaryWeatherConditionString");
    kestros::plist::Dictionary metadata;
    // The indoor key is written only when true, and the weather key only when a string exists, so
    // an unset preference leaves no metadata entry behind, as the weather row height depends on
    // the entry being there.
    if (indoor) metadata.set(health::kMetadataKeyIndoorWorkout, kestros::plist::Value(int64_t(1)));
    if (weather) metadata.set(fitness::kWorkoutMetadataKeyWeatherCurrentConditionsString, kestros::plist::Value(*weather));
    // A negative type is raised to 0 before the cast, which would otherwise wrap it to a huge
    // number. An end before the start is moved up to the start: 1000 and 400 become 1000 and 1000,
    // an empty span and not a negative one.
    auto workout = health::Workout::workoutWithActivityType(
        uint64_t(std::max<int64_t>(activityType, 0)), start, std::max(start, end), {},
        health::Quantity::quantityWithUnit(health::kUnitKilocalorie, energy),
        health::Quantity::quantityWithUnit(health::kUnitMeter, distance), metadata.freeze());
    workout->setGoal(SRLGoalQuantityForGoalType(goalType, goalValue));
    workout->setGoalType(goalType);
    workout_ = std::move(workout);
    averageHeartRate_ = d.doubleForKey("SRLSessionFakeSummaryAverageHeartRate");
}

bool SRLSessionSummaryTableViewController::isIndoor() const { return workout_ && workout_->isIndoor(); }

// Drives both the ring and the goal row's text and height, so they agree on how much of the goal
// was reached. Without a workout it is 0.
double SRLSessionSummaryTableViewController::completionFactor() const {
    return workout_ ? RZ_completionFactor(*workout_) : 0.0;
}

// --- Rows

std::vector<uint64_t> SRLSessionSummaryTableViewController::buildRowTypes() {
    // The first three rows are there for every workout, even a null one. The metric rows follow in
    // a fixed order and depend on what the activity type supports, indoors or outdoors.
    std::vector<uint64_t> rows{SRLSummaryRowTypeCompletionRing, SRLSummaryRowTypeGoal, SRLSummaryRowTypeDateTime};
    const uint32_t type = workout_ ? uint32_t(workout_->workoutActivityType()) : 0;
    const auto metrics = fitness::supportedWorkoutMetrics(type, isIndoor());
    auto has = [&](fitness::WorkoutMetric m) { return std::find(metrics.begin(), metrics.end(), m) != metrics.end(); };
    if (has(fitness::WorkoutMetric::Distance)) rows.push_back(SRLSummaryRowTypeTotalDistance);
    if (has(fitness::WorkoutMetric::ElapsedTime)) rows.push_back(SRLSummaryRowTypeTotalTime);
    if (has(fitness::WorkoutMetric::ActiveEnergy)) rows.push_back(SRLSummaryRowTypeActiveEnergy);
    if (has(fitness::WorkoutMetric::TotalEnergy)) rows.push_back(SRLSummaryRowTypeTotalEnergy);
    // Current and average pace share one row, so a type that supports both gets a single pace row.
    if (has(fitness::WorkoutMetric::CurrentPace) || has(fitness::WorkoutMetric::AveragePace))
        rows.push_back(SRLSummaryRowTypePace);
    // Supporting heart rate is not enough: with no recorded average the row would show 0, so it is
    // left out.
    if (has(fitness::WorkoutMetric::HeartRate) && averageHeartRate_ > 0) rows.push_back(SRLSummaryRowTypeHeartRate);
    // Must be read before the buttons are added. It tells _detailCellForRowType which row goes
    // without its line. If no metric row was added it is the date row, which is not a detail cell,
    // and no line is hidden.
    lastMetricRowType_ = rows.back();
    rows.push_back(SRLSummaryRowTypeSave);
    rows.push_back(SRLSummaryRowTypeDiscard);
    return rows;
}

// Built on first use and kept. Autosaving edits the cached list, so rebuilding it would bring Save
// and Discard back.
const std::vector<uint64_t>& SRLSessionSummaryTableViewController::rowTypesForTableRowIndex() {
    if (!rowTypes_) rowTypes_ = buildRowTypes();
    return *rowTypes_;
}

// Finds the position of a row type in the current list, or -1 if it has none. Positions shift with
// the supported metrics, so callers look them up each time and must check for -1.
int64_t SRLSessionSummaryTableViewController::_indexForRowOfType(uint64_t rowType) {
    const auto& rows = rowTypesForTableRowIndex();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == rowType) return int64_t(i);
    return -1;
}

void SRLSessionSummaryTableViewController::setDidAutosaveWorkout(bool autosaved) {
    // Setting the same state again does nothing, so a repeated report of the autosave causes no
    // second reload or snapshot.
    if (autosaved == didAutosaveWorkout_) return;
    didAutosaveWorkout_ = autosaved;
    // Only a save changes the buttons: clearing the flag adds no row (a second Done among them)
    // and has no saved state to show.
    if (autosaved) {
        // Called for its side effect: the autosave can arrive before the table has asked for any
        // row, and the lines below need a list to edit.
        rowTypesForTableRowIndex();
        std::erase_if(*rowTypes_, [](uint64_t t) { return t == SRLSummaryRowTypeSave || t == SRLSummaryRowTypeDiscard; });
        // Saved, cleared and saved again: still one Done.
        if (std::find(rowTypes_->begin(), rowTypes_->end(), SRLSummaryRowTypeDone) == rowTypes_->end())
            rowTypes_->push_back(SRLSummaryRowTypeDone);
    }
    reloadTable();
    // Comes after the reload, so that the snapshot is asked for when the table already has its
    // Done button and autosave footer.
    if (autosaved) _backgroundUpdateSnapshot();
}

std::optional<std::string> SRLSessionSummaryTableViewController::titleForFooterInSection(int) const {
    if (didAutosaveWorkout_) return SRLLocalizedString("SUMMARY_AUTOSAVED");
    return std::nullopt;
}

// An open workout has no goal to complete, so no completion text is shown for it. _goalCell and
// heightForRow both ask here, which keeps the text and the height reserved for it in step.
bool SRLSessionSummaryTableViewController::_shouldShowCompletionString() const {
    return workout_ && workout_->goalType() != health::kWorkoutGoalTypeOpen;
}

// Tests the same metadata entry that _dateTimeCell shows, so the row is taller exactly when there
// is weather text for it.
bool SRLSessionSummaryTableViewController::_shouldShowWeatherData() const {
    return workout_ && workout_->metadata().getString(fitness::kWorkoutMetadataKeyWeatherCurrentConditionsString);
}

// With a goal, the activity name alone is the description. An open workout has its name and the
// open subtitle joined by a localised format, which lets each language choose the order.
std::string SRLSessionSummaryTableViewController::_workoutDescription() const {
    if (!workout_) return {};
    const std::string name = SRLLocalizedActivityName(int32_t(workout_->workoutActivityType()), isIndoor());
    if (workout_->goalType() != health::kWorkoutGoalTypeOpen) return name;
    return fitness::fillFormat(SRLLocalizedString("SUMMARY_OPEN_TITLE_FORMAT"),
                               {name, SRLLocalizedString("SUMMARY_OPEN_SUBTITLE")});
}

// Gives a text to show in place of the figure, for an outdoor cycling workout that lost GPS at
// some point and has no distance. For such a ride of 0 m the pace and distance rows get a text; a
// ride of 1200 m keeps its figures although GPS was lost, and other rows are never affected.
std::optional<std::string> SRLSessionSummaryTableViewController::_noDataStringForRowType(uint64_t rowType) const {
    if (!workout_ || isIndoor() || workout_->workoutActivityType() != fitness::kActivityCycling) return std::nullopt;
    const auto* lost = workout_->metadata().get(kSRLWorkoutMetadataKeyLostGPSAtSomePoint);
    if (!lost || !lost->truthValue()) return std::nullopt;
    const auto distance = workout_->totalDistance();
    if (distance && quantityIn(distance, health::kUnitMeter) != 0) return std::nullopt;
    if (rowType == SRLSummaryRowTypePace) return SRLLocalizedString("SUMMARY_GPS_UNAVAILABLE_SPEED");
    if (rowType == SRLSummaryRowTypeTotalDistance) return SRLLocalizedString("SUMMARY_GPS_UNAVAILABLE_DISTANCE");
    return std::nullopt;
}

// --- View

void SRLSessionSummaryTableViewController::loadView() {
    tableView_ = ui::TableView::create(ui::Screen::main().bounds());
    tableView_->setBackgroundColor(ui::Color::black());
    auto self = std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    setView(tableView_);
}

// The call to view() comes first for its side effect of loading the view, which is what fills
// tableView_.
std::shared_ptr<ui::TableView> SRLSessionSummaryTableViewController::tableView() {
    view();
    return tableView_;
}

void SRLSessionSummaryTableViewController::viewDidLoad() {
    tableView_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    // Rows show no selection; only their buttons answer taps.
    tableView_->setAllowsSelection(false);
    tableView_->setShowsVerticalScrollIndicator(false);
    // The list starts below the status bar.
    tableView_->setContentInset({ui::kStatusBarHeight, 0, 0, 0});
    // The offset is the negative of the top inset, so offset plus inset is 0 at rest.
    // willDisplayCell relies on that sum to tell whether the wearer has scrolled.
    tableView_->setContentOffset({0, -ui::kStatusBarHeight});
    // An autosave reported before the view was loaded could not update the footer, since
    // reloadTable returned early. This call catches up.
    updateFooter();
}

void SRLSessionSummaryTableViewController::viewDidAppear(bool) {
    // Turning the crown scrolls the list only while the table is first responder, so this is done
    // when the screen appears.
    tableView_->crownInputSequencer().setScrollDirection(ui::CrownScrollDirection::Vertical);
    tableView_->becomeFirstResponder();
}

// Rebuilds the footer from the current title. It is called both on load and on each reload, so it
// must cope with a label that already exists and with a title that has gone away.
void SRLSessionSummaryTableViewController::updateFooter() {
    const auto title = titleForFooterInSection(0);
    if (!title) {
        tableView_->setTableFooterView(nullptr);
        footerLabel_.reset();
        return;
    }
    if (!footerLabel_) {
        footerLabel_ = ui::Label::create();
        footerLabel_->setNumberOfLines(0);
        footerLabel_->setTextAlignment(ui::TextAlignment::Center);
        footerLabel_->setTextColor(fitness::systemGrayColor());
        footerLabel_->setFont(ui::Font::system(summary::pick(12, 13)));
    }
    footerLabel_->setText(*title);
    const double width = tableView_->bounds().width();
    // The height limit is practically unbounded, so the text can wrap to as many lines as it
    // needs. On a table 156 wide the label is 148 wide and starts at 4; the footer is 8 taller
    // than the label, which leaves a margin of 4 on every side.
    const double height = footerLabel_->sizeThatFits({width - 8, 1e6}).height;
    footerLabel_->setFrame({4, 4, width - 8, height});
    auto footer = ui::View::create({0, 0, width, height + 8});
    footer->addSubview(footerLabel_);
    tableView_->setTableFooterView(footer);
}

void SRLSessionSummaryTableViewController::reloadTable() {
    // An autosave or a unit change can come before the view is loaded. There is nothing to refresh
    // then, and the later load reads the current state anyway.
    if (!tableView_) return;
    updateFooter();
    tableView_->reloadData();
}

// A reload is enough, because the cells' texts are formatted afresh from the workout each time and
// the row list does not depend on the units.
void SRLSessionSummaryTableViewController::_unitPreferencesDidChange() { reloadTable(); }

// --- Table

int SRLSessionSummaryTableViewController::numberOfRows(ui::TableView&, int) {
    return int(rowTypesForTableRowIndex().size());
}

// The controller holds this cell itself and does not take it from the table's reuse queue. Its
// rings controller becomes a child of this one, which must happen only once, and willDisplayCell
// recognises the cell by its address.
std::shared_ptr<SRLSummaryCompletionRingTableViewCell> SRLSessionSummaryTableViewController::_completionRingCell() {
    if (!completionRingCell_) {
        const int64_t goalType = workout_ ? workout_->goalType() : 0;
        completionRingCell_ = SRLSummaryCompletionRingTableViewCell::create(
            {}, fitness::MetricColors::colorsForGoalType(uint32_t(std::max<int64_t>(goalType, 0))));
        auto rings = completionRingCell_->ringsVC();
        addChildViewController(rings);
        rings->didMoveToParentViewController(shared());
    }
    return completionRingCell_;
}

// The colours are fixed when the cell is made, which works because the goal type belongs to the
// one workout shown. The texts are set on every call, for new and recycled cells alike.
ui::TableViewCellPtr SRLSessionSummaryTableViewController::_goalCell(ui::TableView& t) {
    auto cell = std::dynamic_pointer_cast<SRLSummaryGoalTableViewCell>(t.dequeueReusableCell("goal"));
    if (!cell) {
        const int64_t goalType = workout_ ? workout_->goalType() : 0;
        cell = SRLSummaryGoalTableViewCell::create(
            "goal", fitness::MetricColors::colorsForGoalType(uint32_t(std::max<int64_t>(goalType, 0))));
    }
    cell->setWorkoutDescription(_workoutDescription(), completionFactor(), _shouldShowCompletionString());
    return cell;
}

ui::TableViewCellPtr SRLSessionSummaryTableViewController::_dateTimeCell(ui::TableView& t) {
    auto cell = std::dynamic_pointer_cast<SRLSummarySessionDateTimeTableViewCell>(t.dequeueReusableCell("dateTime"));
    if (!cell) cell = SRLSummarySessionDateTimeTableViewCell::create("dateTime");
    if (workout_) {
        cell->setDateStringWithDate(workout_->startDate());
        cell->setTimeStringWithStartDate(workout_->startDate(), workout_->endDate());
        if (auto weather = workout_->metadata().getString(fitness::kWorkoutMetadataKeyWeatherCurrentConditionsString))
            cell->setWeatherString(*weather);
    }
    return cell;
}

ui::TableViewCellPtr SRLSessionSummaryTableViewController::_buttonCell(ui::TableView& t, uint64_t rowType) {
    const char* identifier = reuseIdentifierForButton(rowType);
    // A recycled button cell needs no changes: its title, kind and action were all set for this
    // same row type when it was made.
    if (auto cell = t.dequeueReusableCell(identifier)) return cell;
    const char* titleKey = rowType == SRLSummaryRowTypeSave      ? "SUMMARY_SAVE"
                           : rowType == SRLSummaryRowTypeDiscard ? "SUMMARY_DISCARD"
                                                                 : "SUMMARY_DONE";
    const int64_t kind = rowType == SRLSummaryRowTypeSave      ? kSRLSummaryButtonCellTypeSave
                         : rowType == SRLSummaryRowTypeDiscard ? kSRLSummaryButtonCellTypeDiscard
                                                               : kSRLSummaryButtonCellTypeDone;
    auto cell = SRLSummaryButtonTableViewCell::create(identifier, SRLLocalizedString(titleKey), kind);
    // The button keeps its action for as long as the cell lives, and the table with its cells
    // belongs to this controller. A strong pointer here would close a cycle and the controller
    // would never be freed.
    std::weak_ptr<SRLSessionSummaryTableViewController> weak =
        std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    cell->button()->addAction([weak, rowType](ui::ButtonView&) {
        auto self = weak.lock();
        if (!self) return;
        if (rowType == SRLSummaryRowTypeSave) self->_onSaveButton();
        else if (rowType == SRLSummaryRowTypeDiscard) self->_onDiscardButton();
        else self->_onDoneButton();
    });
    cell->button()->setBackgroundColor(fitness::MetricColors::keyMetricColors()->nonGradientTextColor);
    return cell;
}

ui::TableViewCellPtr SRLSessionSummaryTableViewController::_detailCellForRowType(ui::TableView& t, uint64_t rowType) {
    // One identifier per row type means that a recycled cell last showed the same metric. The
    // hidden line below depends on that.
    const std::string identifier = "cell" + std::to_string(rowType);
    auto cell = std::dynamic_pointer_cast<SRLSummaryColoredDetailTableViewCell>(t.dequeueReusableCell(identifier));
    if (!cell) cell = SRLSummaryColoredDetailTableViewCell::create(identifier);

    std::string title, value;
    std::optional<std::string> suffix;
    ui::Color color = ui::Color::black();
    ui::ViewPtr accessory;
    const uint32_t activityType = workout_ ? uint32_t(workout_->workoutActivityType()) : 0;
    // The distance type selects which of the wearer's unit settings applies, as walking and
    // cycling can have different ones.
    const auto distanceType = fitness::distanceTypeForActivityType(activityType);
    const double meters = workout_ ? quantityIn(workout_->totalDistance(), health::kUnitMeter) : 0;
    const double duration = workout_ ? workout_->duration() : 0;
    const double active = workout_ ? quantityIn(workout_->totalEnergyBurned(), health::kUnitKilocalorie) : 0;
    switch (rowType) {
    case SRLSummaryRowTypeTotalDistance: {
        title = SRLLocalizedString("SUMMARY_TOTAL_DISTANCE_TITLE");
        // The unit is returned with the text because it is chosen together with the number. Taking
        // the suffix from text.unit keeps the two matched; asking for the wearer's usual unit
        // separately could label the number wrongly.
        const auto text = fitness::adaptiveDistanceText(meters, distanceType, fitness::kUnitStyleValueOnly);
        value = text.text;
        suffix = fitness::shortDistanceUnitText(text.unit);
        color = fitness::MetricColors::distanceColors()->nonGradientTextColor;
        break;
    }
    case SRLSummaryRowTypeTotalTime:
        title = SRLLocalizedString("SUMMARY_TOTAL_TIME_TITLE");
        value = fitness::timeText(duration, fitness::TimeFormatType::HoursMinutesSeconds);
        color = fitness::MetricColors::elapsedTimeColors()->nonGradientTextColor;
        break;
    case SRLSummaryRowTypeActiveEnergy:
        // The title key is adapted to the wearer's energy unit before it is looked up, so the
        // title and the suffix name the same kind of energy.
        title = SRLLocalizedString(fitness::energyUnitKeyForKey("SUMMARY_ACTIVE_ENERGY_TITLE"));
        value = fitness::activeEnergyText(active, fitness::kUnitStyleValueOnly);
        suffix = fitness::shortActiveEnergyUnitText();
        color = fitness::MetricColors::energyColors()->nonGradientTextColor;
        // Covers a summary that arrived before this cell was made. One that arrives later is put
        // on the existing cell by _handleUpdateForActivitySummary.
        if (activitySummary_) accessory = _activityRingImageViewWithActivitySummary(*activitySummary_);
        break;
    case SRLSummaryRowTypeTotalEnergy: {
        title = SRLLocalizedString(fitness::energyUnitKeyForKey("SUMMARY_TOTAL_ENERGY_TITLE"));
        // Total energy is active plus resting energy: 320 and 80 kilocalories are passed on as
        // 400. A missing part counts as 0, so the row then shows the other part alone.
        const double basal = workout_ ? quantityIn(workout_->totalBasalEnergyBurned(), health::kUnitKilocalorie) : 0;
        value = fitness::activeEnergyText(active + basal, fitness::kUnitStyleValueOnly);
        suffix = fitness::shortActiveEnergyUnitText();
        color = fitness::MetricColors::energyColors()->nonGradientTextColor;
        break;
    }
    case SRLSummaryRowTypePace:
        // Some activity types are shown as speed, distance per time, and the others as pace, time
        // per distance. Title, value and suffix all change together here.
        if (health::workoutActivityTypeTracksPaceAsSpeed(activityType)) {
            title = SRLLocalizedString("SUMMARY_AVERAGE_SPEED_TITLE");
            value = fitness::speedText(meters, duration, distanceType, fitness::kUnitStyleValueOnly);
            suffix = shortSpeedUnitText(distanceType);
        } else {
            title = SRLLocalizedString("SUMMARY_AVERAGE_PACE_TITLE");
            const double userDistance = fitness::userDistanceFromMeters(meters, distanceType);
            // Seconds per unit of the wearer's choice: 5000 m in 1500 s with kilometres is 1500 /
            // 5 = 300, a pace of five minutes. The check avoids a division by zero when no
            // distance was recorded.
            const double pace = userDistance > 0 ? duration / userDistance : 0;
            value = fitness::paceText(pace, true);
            suffix = fitness::shortDistanceUnitText(fitness::userDistanceUnit(distanceType));
        }
        color = fitness::MetricColors::paceColors()->nonGradientTextColor;
        break;
    case SRLSummaryRowTypeHeartRate:
        title = SRLLocalizedString("SUMMARY_AVERAGE_HEARTRATE_TITLE");
        value = plainNumber(averageHeartRate_);
        suffix = SRLLocalizedString("BPM_SHORT");
        color = fitness::MetricColors::heartRateColors()->nonGradientTextColor;
        break;
    default:
        break;
    }

    // Only ever set to true. That holds up because the identifier is bound to the row type and the
    // last metric row does not change, so no other row can receive this cell.
    if (rowType == lastMetricRowType()) cell->setLineHidden(true);
    cell->setTitleString(title);
    // The substitute text replaces value and suffix but keeps the title and the metric's colour.
    if (auto noData = _noDataStringForRowType(rowType)) cell->setNoDataString(*noData, color);
    else cell->setDetailString(value, suffix, color);
    cell->setCustomAccessoryView(accessory);
    return cell;
}

ui::TableViewCellPtr SRLSessionSummaryTableViewController::cellForRow(ui::TableView& t, ui::IndexPath p) {
    const auto& rows = rowTypesForTableRowIndex();
    // The sign is tested before the cast to size_t. An index outside the list gets a type no row
    // uses, so it falls through to a detail cell with blank texts and the list is not read out of
    // bounds.
    const uint64_t rowType = p.row >= 0 && size_t(p.row) < rows.size() ? rows[size_t(p.row)] : UINT64_MAX;
    ui::TableViewCellPtr cell;
    switch (rowType) {
    case SRLSummaryRowTypeCompletionRing: cell = _completionRingCell(); break;
    case SRLSummaryRowTypeGoal: cell = _goalCell(t); break;
    case SRLSummaryRowTypeDateTime: cell = _dateTimeCell(t); break;
    case SRLSummaryRowTypeSave:
    case SRLSummaryRowTypeDiscard:
    case SRLSummaryRowTypeDone: cell = _buttonCell(t, rowType); break;
    default: cell = _detailCellForRowType(t, rowType); break;
    }
    cell->setBackgroundColor(ui::Color::black());
    return cell;
}

// Chooses heights by the same row types as cellForRow. A new row type needs a case in both, or it
// gets the fallback height here and a blank detail cell there.
double SRLSessionSummaryTableViewController::heightForRow(ui::TableView& t, ui::IndexPath p) {
    const auto& rows = rowTypesForTableRowIndex();
    const uint64_t rowType = p.row >= 0 && size_t(p.row) < rows.size() ? rows[size_t(p.row)] : UINT64_MAX;
    switch (rowType) {
    case SRLSummaryRowTypeCompletionRing: return SRLSummaryCompletionRingTableViewCell::rowHeight();
    case SRLSummaryRowTypeGoal:
        // Takes the same description, factor and completion flag that _goalCell gives the cell. If
        // one place changed alone, the text would no longer fit its row.
        return SRLSummaryGoalTableViewCell::rowHeightWithWorkoutDescription(_workoutDescription(), t.bounds(),
                                                                            completionFactor(),
                                                                            _shouldShowCompletionString());
    case SRLSummaryRowTypeDateTime:
        return SRLSummarySessionDateTimeTableViewCell::rowHeightWithShouldShowWeather(_shouldShowWeatherData());
    case SRLSummaryRowTypeTotalDistance:
    case SRLSummaryRowTypeTotalTime:
    case SRLSummaryRowTypeActiveEnergy:
    case SRLSummaryRowTypeTotalEnergy:
    case SRLSummaryRowTypePace:
    case SRLSummaryRowTypeHeartRate:
        // Some rows need a different height for the substitute text, so the same lookup is made as
        // when the cell is filled.
        return SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(_noDataStringForRowType(rowType));
    case SRLSummaryRowTypeSave: return SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(0);
    case SRLSummaryRowTypeDiscard: return SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(1);
    case SRLSummaryRowTypeDone: return SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(2);
    default: return kUnknownRowHeight;
    }
}

void SRLSessionSummaryTableViewController::willDisplayCell(ui::TableView& t, ui::TableViewCell& cell, ui::IndexPath) {
    // Fills the ring once, the first time its cell is about to show. Scrolling it away and back
    // does not start the filling again, nor the scroll that follows it.
    if (hasStartedInitialRingPresentation_ || &cell != completionRingCell_.get()) return;
    hasStartedInitialRingPresentation_ = true;
    std::weak_ptr<SRLSessionSummaryTableViewController> weak =
        std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    completionRingCell_->setPercentageFull(float(completionFactor()), true, [weak] {
        auto self = weak.lock();
        if (!self || !self->tableView_) return;
        auto& table = *self->tableView_;
        // Only from the resting top: a wearer who scrolled meanwhile keeps the place.
        if (table.contentOffset().y + table.contentInset().top > kRestingTopTolerance) return;
        const int64_t goal = self->_indexForRowOfType(SRLSummaryRowTypeGoal);
        if (goal < 0) return;
        // Scrolls so that the goal row ends up just under the status bar. If that row starts at y
        // = 150 and the top inset is 20, the new offset is 130, which puts the row 20 points down
        // the screen.
        const auto rect = table.rectForRow({0, int(goal)});
        table.setContentOffset({table.contentOffset().x, rect.origin.y - table.contentInset().top}, true);
    });
}

// --- Buttons

// The save confirmation takes no touches, so the buttons stay live under it: once the workout's
// fate is reported (save, done, or the sheet's discard), no later press reaches the delegate, so
// that a workout is never saved twice or discarded while its save is in flight.
void SRLSessionSummaryTableViewController::_onSaveButton() {
    if (std::exchange(hasReportedOutcome_, true)) return;
    if (auto d = delegate()) d->summaryTableViewControllerSavePressed(*this);
}

void SRLSessionSummaryTableViewController::_onDoneButton() {
    if (std::exchange(hasReportedOutcome_, true)) return;
    if (auto d = delegate()) d->summaryTableViewControllerDonePressed(*this);
}

void SRLSessionSummaryTableViewController::_onDiscardButton() {
    // Only reads the flag. Opening the sheet decides nothing, so Save must stay usable if the
    // wearer cancels.
    if (hasReportedOutcome_) return;
    const double width = ui::Screen::main().bounds().width() - 2 * ui::VUKActionContentController::kSideMargin;
    auto buttons = ui::VUKSideBySideButtonsView::create(width);
    buttons->setPrimaryColor(fitness::MetricColors::keyMetricColors()->nonGradientTextColor);
    buttons->setPrimaryTitle(SRLLocalizedString("SUMMARY_DISCARD"));
    buttons->setSecondaryTitle(SRLLocalizedString("SUMMARY_CANCEL"));
    std::weak_ptr<SRLSessionSummaryTableViewController> weak =
        std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    // The sheet's answers reach the delegate one main-queue turn later, as the sheet itself does.
    buttons->setPrimaryAction([weak] {
        auto self = weak.lock();
        // Autosaved while the sheet asked: there is nothing left to discard.
        if (!self || self->didAutosaveWorkout_ || std::exchange(self->hasReportedOutcome_, true)) return;
        // The outcome is already marked as reported when this is queued, so a Save or Done press
        // in the turn between cannot reach the delegate as well.
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock())
                if (auto d = self->delegate()) d->summaryTableViewControllerDiscardPressed(*self);
        });
    });
    // Cancel leaves hasReportedOutcome_ unset, so afterwards the wearer can still save, or open
    // the sheet again. If the outcome was reported while the sheet was up, the cancel is dropped.
    buttons->setSecondaryAction([weak] {
        auto self = weak.lock();
        if (!self || self->hasReportedOutcome_) return;
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock())
                if (auto d = self->delegate()) d->summaryTableViewControllerDismissAlertController(*self);
        });
    });
    auto sheet = ui::VUKSideBySideButtonsAlertSheet::create(std::nullopt, SRLLocalizedString("SUMMARY_CONFIRM_DISCARD"));
    sheet->setButtonsView(buttons);
    kestros::dispatch::Queue::main()->async([weak, sheet] {
        // Saved or closed in the meantime: no sheet over the confirmation.
        if (auto self = weak.lock(); self && !self->hasReportedOutcome_)
            if (auto d = self->delegate()) d->summaryTableViewControllerPresentAlertController(*self, sheet);
    });
}

// --- Day's activity summary

void SRLSessionSummaryTableViewController::_fetchActivitySummary() {
    std::weak_ptr<SRLSessionSummaryTableViewController> weak =
        std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    auto store = healthStore_;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Runs on the store's answer queue: it stops the query and logs there, and hands a summary to
    // the main queue.
    activitySummaryQuery_ = health::ActivitySummaryQuery::create(
        [weak, store, answered](const health::ActivitySummaryQueryPtr& query,
                                const std::optional<health::ActivitySummary>& summary,
                                const std::optional<kestros::Error>& error) {
            // Only the first answer counts. The exchange is atomic, so if two answers overlap just
            // one of them goes on to stop the query and use its result.
            if (answered->exchange(true)) return;
            health::stopActivitySummaryQuery(*store, query);
            if (error) {
                health::healthLogf(health::kHealthLogLevelError, "[WRKT] Failed to fetch activity summary: %s",
                                   error->description().c_str());
            } else if (summary) {
                // activitySummary_ and the cells are used on the main thread, so the summary is
                // copied over there. It is stored before the cell is updated, so a cell made later
                // finds it too.
                kestros::dispatch::Queue::main()->async([weak, summary] {
                    if (auto self = weak.lock()) {
                        self->activitySummary_ = summary;
                        self->_handleUpdateForActivitySummary(summary);
                    }
                });
            } else {
                health::healthLogWrite(health::kHealthLogLevelError, "[WRKT] Activity summary is nil");
            }
        });
    // The query is stored in the member before it is started, so the destructor can stop it from
    // the moment it runs.
    health::executeActivitySummaryQuery(*healthStore_, activitySummaryQuery_);
}

void SRLSessionSummaryTableViewController::_handleUpdateForActivitySummary(
    const std::optional<health::ActivitySummary>& summary) {
    // Not every activity type has an active-energy row, so the index may be -1. If the table has
    // no cell for the row, nothing is done now and _detailCellForRowType adds the rings when it
    // makes one.
    const int64_t index = _indexForRowOfType(SRLSummaryRowTypeActiveEnergy);
    if (!summary || index < 0 || !tableView_) return;
    auto cell = std::dynamic_pointer_cast<SRLSummaryColoredDetailTableViewCell>(tableView_->cellForRow({0, int(index)}));
    if (cell) cell->setCustomAccessoryView(_activityRingImageViewWithActivitySummary(*summary));
}

// Draws the three activity rings into a still image, so the row carries a plain picture and not a
// live rings controller that would need a parent.
std::shared_ptr<ui::ImageView> SRLSessionSummaryTableViewController::_activityRingImageViewWithActivitySummary(
    const health::ActivitySummary& summary) {
    // The image is drawn once and the same view is returned from then on. That suits a query whose
    // first answer is the only one used.
    if (ringsImageView_) return ringsImageView_;
    const bool larger = summary::isLargerDisplay();
    const double diameter = larger ? 22.0 : 20.0;
    const double thickness = larger ? 2.5 : 2.0;
    const double spacing = larger ? 1.5 : 1.0;
    // One group per ring, each smaller by a ring and the spacing, so the rings keep the spacing
    // asked for; move outside, exercise, stand inside.
    const double percentages[3] = {summary.activeEnergyPercent, summary.exerciseTimePercent, summary.standHoursPercent};
    const fitness::MetricColorsPtr colors[3] = {fitness::MetricColors::energyColors(),
                                                fitness::MetricColors::elapsedTimeColors(),
                                                fitness::MetricColors::keyMetricColors()};
    std::vector<std::shared_ptr<fitness::RingGroup>> groups;
    for (int i = 0; i < 3; ++i) {
        auto g = fitness::RingGroup::create(1);
        // Each ring shrinks by a thickness and a spacing on both sides. On the larger display that
        // is 2 * (2.5 + 1.5) = 8 per step, giving diameters 22, 14 and 6; on the smaller one it is
        // 6, giving 20, 14 and 8.
        g->setRingDiameter(diameter - 2 * i * (thickness + spacing));
        g->setRingThickness(thickness);
        g->setTopColor(colors[i]->gradientDarkColor, 0);
        g->setBottomColor(colors[i]->gradientLightColor, 0);
        g->setPercentage(percentages[i], 0, false);
        groups.push_back(g);
    }
    auto rings = fitness::RingsViewController::create(groups, 1);
    auto ringsView = rings->view();
    ringsView->setFrame({0, 0, diameter, diameter});
    // The view is never put on screen, so no layout pass comes by itself. Laying out the view and
    // then its subviews gives the rings their sizes before they are drawn.
    ringsView->layoutIfNeeded();
    for (const auto& sub : ringsView->subviews()) sub->layoutIfNeeded();
    ui::RenderOptions options;
    options.presentation = false;
    // The same scale is used to draw the surface and to make the image from it, so the picture
    // keeps its size in points and stays sharp on the screen.
    options.scale = ui::Screen::main().scale();
    ui::ImagePtr image;
    if (auto surface = ui::renderView(*ringsView, options)) image = ui::Image::fromSurface(std::move(*surface), options.scale);
    ringsImageView_ = ui::ImageView::create(image);
    ringsImageView_->setFrame({0, 0, diameter, diameter});
    return ringsImageView_;
}

// --- Background snapshot

void SRLSessionSummaryTableViewController::_backgroundUpdateSnapshot() {
    health::healthLogWrite(health::kHealthLogLevelInfo, "[WRKT] Asking for GPU assertion");
    // Each request gets its own number, which both callbacks carry. If the flag is cleared and set
    // again while request 1 waits, request 2 takes over and the timer of request 1 can no longer
    // end it early.
    const uint64_t generation = ++snapshotGeneration_;
    snapshotPending_ = true;
    std::weak_ptr<SRLSessionSummaryTableViewController> weak =
        std::static_pointer_cast<SRLSessionSummaryTableViewController>(shared());
    // The answer may come on any thread (or before the maker returns); it is finished on main.
    auto handler = [weak, generation](bool acquired) {
        if (!acquired)
            health::healthLogWrite(health::kHealthLogLevelError,
                                   "[WRKT] Failed to acquire GPU background assertion for summary snapshot");
        // Queuing also matters for an answer given while create is still running: the finish then
        // comes after snapshotAssertion_ is assigned, so there is an assertion to release. A
        // refusal takes the same path, and the snapshot is still asked for.
        kestros::dispatch::Queue::main()->async([weak, generation] {
            if (auto self = weak.lock()) self->finishSnapshot(generation, false);
        });
    };
    const std::string bundle = appBundleIdentifier();
    const std::string name = bundle + ".summarysnapshot";
    snapshotAssertion_ = kestros::scene::ProcessAssertion::create(bundle, kSRLSummarySnapshotAssertionFlags,
                                                                  kSRLSummarySnapshotAssertionReason, name, handler);
    // Waiting for the answer on the main thread would freeze the screen; the wait is a timer.
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSRLSummarySnapshotAssertionWait)),
        [weak, generation] {
            if (auto self = weak.lock()) self->finishSnapshot(generation, true);
        });
}

// Runs on the main queue only, so the two checks need no lock. A number from an older request or a
// request already finished ends here.
void SRLSessionSummaryTableViewController::finishSnapshot(uint64_t generation, bool timedOut) {
    if (generation != snapshotGeneration_ || !snapshotPending_) return;
    snapshotPending_ = false;
    // Running out of time is logged but does not cancel anything: the snapshot is asked for with
    // or without the assertion.
    if (timedOut)
        health::healthLogWrite(health::kHealthLogLevelError,
                               "[WRKT] Background GPU assertion for summary snapshot failed to init in time");
    health::healthLogWrite(health::kHealthLogLevelInfo, "[WRKT] Asking for snapshot update");
    if (auto app = kestros::scene::Application::shared()) app->updateSnapshotForBackgroundApplication(false);
    // The assertion is released only after the snapshot has been asked for, since it is there to
    // cover that request. The exchange empties the member first, so the destructor will not
    // invalidate it a second time.
    if (auto assertion = std::exchange(snapshotAssertion_, nullptr)) assertion->invalidate();
}

}  // namespace stridelo
