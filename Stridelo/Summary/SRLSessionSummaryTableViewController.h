#pragma once

// The summary of an ended workout: one list with the goal ring, the goal, the date, time and
// weather, the workout's totals and averages, and the buttons that keep or throw the workout away
// (or a single done button once it is saved). The screen only shows and reports: every button and
// the discard sheet go to its delegate, the root controller, which saves, discards and closes.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/health/ActivitySummaryQuery.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Workout.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace stridelo {

class SRLSummaryColoredDetailTableViewCell;
class SRLSummaryCompletionRingTableViewCell;
class SRLSummaryGoalTableViewCell;
class SRLSummarySessionDateTimeTableViewCell;
class SRLSummaryButtonTableViewCell;

// The kinds of rows, in the order they can appear.
enum SRLSummaryRowType : uint64_t {
    SRLSummaryRowTypeCompletionRing = 0,
    SRLSummaryRowTypeGoal = 1,
    SRLSummaryRowTypeDateTime = 2,
    SRLSummaryRowTypeTotalDistance = 3,
    SRLSummaryRowTypeTotalTime = 4,
    SRLSummaryRowTypeActiveEnergy = 5,
    SRLSummaryRowTypeTotalEnergy = 6,
    SRLSummaryRowTypePace = 7,
    SRLSummaryRowTypeHeartRate = 8,
    SRLSummaryRowTypeSave = 9,
    SRLSummaryRowTypeDiscard = 10,
    SRLSummaryRowTypeDone = 11,
};

// Preference keys of the demonstration summary (the app's domain).
inline constexpr const char* kSRLSessionFakeSummaryEnabledKey = "SRLSessionFakeSummaryEnabled";

// The process assertion the snapshot refresh holds while the picture is redrawn.
inline constexpr uint32_t kSRLSummarySnapshotAssertionFlags = 32;
inline constexpr int64_t kSRLSummarySnapshotAssertionReason = 10004;
// How long the refresh waits for the assertion's answer before it goes on without it.
inline constexpr double kSRLSummarySnapshotAssertionWait = 5.0;

class SRLSessionSummaryTableViewController;

class SRLSessionSummaryTableViewControllerDelegate {
public:
    virtual ~SRLSessionSummaryTableViewControllerDelegate() = default;
    virtual void summaryTableViewControllerSavePressed(SRLSessionSummaryTableViewController& summary) = 0;
    virtual void summaryTableViewControllerDiscardPressed(SRLSessionSummaryTableViewController& summary) = 0;
    virtual void summaryTableViewControllerDonePressed(SRLSessionSummaryTableViewController& summary) = 0;
    virtual void summaryTableViewControllerPresentAlertController(SRLSessionSummaryTableViewController& summary,
                                                                  const kestros::ui::ViewControllerPtr& alert) = 0;
    virtual void summaryTableViewControllerDismissAlertController(SRLSessionSummaryTableViewController& summary) = 0;
};

class SRLSessionSummaryTableViewController : public kestros::ui::ViewController,
                                             public kestros::ui::TableViewDataSource,
                                             public kestros::ui::TableViewDelegate {
public:
    // initWithWorkout: (grouped style). Starts the day's activity summary fetch and observes the
    // wearer's unit changes.
    static std::shared_ptr<SRLSessionSummaryTableViewController> create(kestros::health::WorkoutPtr workout);
    ~SRLSessionSummaryTableViewController() override;

    std::shared_ptr<SRLSessionSummaryTableViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SRLSessionSummaryTableViewControllerDelegate> d) { delegate_ = std::move(d); }

    const kestros::health::WorkoutPtr& workout() const { return workout_; }
    double averageHeartRate() const { return averageHeartRate_; }
    bool didAutosaveWorkout() const { return didAutosaveWorkout_; }
    // Set: Save and Discard give way to Done, the table reloads with the autosaved footer, and
    // the app's background picture is refreshed. Cleared: the footer goes; no row is added.
    // The same value again does nothing.
    void setDidAutosaveWorkout(bool autosaved);

    // The row types in display order (built on first call).
    const std::vector<uint64_t>& rowTypesForTableRowIndex();
    uint64_t lastMetricRowType() { rowTypesForTableRowIndex(); return lastMetricRowType_; }
    bool hasStartedInitialRingPresentation() const { return hasStartedInitialRingPresentation_; }
    const std::optional<kestros::health::ActivitySummary>& activitySummary() const { return activitySummary_; }
    const std::shared_ptr<kestros::ui::ImageView>& ringsImageView() const { return ringsImageView_; }

    // The table (the controller's view).
    std::shared_ptr<kestros::ui::TableView> tableView();
    // The footer text: "SUMMARY_AUTOSAVED" once autosaved, none before.
    std::optional<std::string> titleForFooterInSection(int section) const;

    // Table data source and delegate.
    int numberOfRows(kestros::ui::TableView& t, int section) override;
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    void willDisplayCell(kestros::ui::TableView& t, kestros::ui::TableViewCell& cell, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    double estimatedHeightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) { return heightForRow(t, p); }

    // Button targets.
    void _onSaveButton();
    void _onDiscardButton();
    void _onDoneButton();

    // The row's index, or -1 when the list has no row of that type.
    int64_t _indexForRowOfType(uint64_t rowType);
    std::shared_ptr<SRLSummaryCompletionRingTableViewCell> _completionRingCell();
    std::optional<std::string> _noDataStringForRowType(uint64_t rowType) const;
    std::string _workoutDescription() const;
    bool _shouldShowCompletionString() const;
    bool _shouldShowWeatherData() const;
    double completionFactor() const;
    void _handleUpdateForActivitySummary(const std::optional<kestros::health::ActivitySummary>& summary);
    std::shared_ptr<kestros::ui::ImageView> _activityRingImageViewWithActivitySummary(
        const kestros::health::ActivitySummary& summary);
    void _backgroundUpdateSnapshot();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    std::string className() const override { return "SRLSessionSummaryTableViewController"; }

    explicit SRLSessionSummaryTableViewController(kestros::health::WorkoutPtr workout);

private:
    void setUp();
    void buildFakeWorkoutIfEnabled();
    void _fetchActivitySummary();
    void _unitPreferencesDidChange();
    void reloadTable();
    void updateFooter();
    kestros::ui::TableViewCellPtr _goalCell(kestros::ui::TableView& t);
    kestros::ui::TableViewCellPtr _dateTimeCell(kestros::ui::TableView& t);
    kestros::ui::TableViewCellPtr _buttonCell(kestros::ui::TableView& t, uint64_t rowType);
    kestros::ui::TableViewCellPtr _detailCellForRowType(kestros::ui::TableView& t, uint64_t rowType);
    std::vector<uint64_t> buildRowTypes();
    bool isIndoor() const;
    void finishSnapshot(uint64_t generation, bool timedOut);

    kestros::health::WorkoutPtr workout_;
    double averageHeartRate_ = 0;
    std::optional<std::vector<uint64_t>> rowTypes_;
    uint64_t lastMetricRowType_ = SRLSummaryRowTypeDateTime;
    bool hasStartedInitialRingPresentation_ = false;
    bool didAutosaveWorkout_ = false;
    // Save, Done or the sheet's Discard was reported: the screen reports nothing more.
    bool hasReportedOutcome_ = false;
    std::optional<kestros::health::ActivitySummary> activitySummary_;
    std::shared_ptr<kestros::health::HealthStore> healthStore_;
    std::shared_ptr<kestros::health::ActivitySummaryQuery> activitySummaryQuery_;
    std::shared_ptr<kestros::ui::ImageView> ringsImageView_;
    std::shared_ptr<SRLSummaryCompletionRingTableViewCell> completionRingCell_;
    std::weak_ptr<SRLSessionSummaryTableViewControllerDelegate> delegate_;
    std::shared_ptr<kestros::ui::TableView> tableView_;
    std::shared_ptr<kestros::ui::Label> footerLabel_;
    kestros::notify::ObserverToken unitsObserver_;
    // The snapshot refresh in flight: its assertion and which refresh it is, so that the answer
    // and the time-out finish it once.
    kestros::scene::ProcessAssertionPtr snapshotAssertion_;
    uint64_t snapshotGeneration_ = 0;
    bool snapshotPending_ = false;
};

}  // namespace stridelo
