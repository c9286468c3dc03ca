// The summary screen: its rows per workout, the automatic save (Done, footer, the background
// picture refreshed without blocking the main thread), the ring's one presentation, the buttons
// and the discard sheet, unit changes, lost GPS, the day's rings picture and the demonstration
// summary.

#include <gtest/gtest.h>

#include <cctype>

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Summary/SRLSessionSummaryTableViewController.h"
#include "Stridelo/Summary/SRLSummaryButtonTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryColoredDetailTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryCompletionRingTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryGoalTableViewCell.h"
#include "Stridelo/Summary/tests/SummaryTestSupport.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/Units.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/AlertSheet.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using summarytest::makeWorkout;
using summarytest::WorkoutShape;
using Rows = std::vector<uint64_t>;

// Writes down the delegate calls in the order they come, as short names, and does nothing else.
// The sheet is kept so that a test can press its buttons, since nothing here shows it. One
// delegate serves all the summaries of a test, so a test that shows several clears the list in
// between.
struct RecordingDelegate : SRLSessionSummaryTableViewControllerDelegate {
    std::vector<std::string> calls;
    kestros::ui::ViewControllerPtr sheet;
    void summaryTableViewControllerSavePressed(SRLSessionSummaryTableViewController&) override { calls.push_back("save"); }
    void summaryTableViewControllerDiscardPressed(SRLSessionSummaryTableViewController&) override {
        calls.push_back("discard");
    }
    void summaryTableViewControllerDonePressed(SRLSessionSummaryTableViewController&) override { calls.push_back("done"); }
    void summaryTableViewControllerPresentAlertController(SRLSessionSummaryTableViewController&,
                                                          const kestros::ui::ViewControllerPtr& alert) override {
        calls.push_back("present");
        sheet = alert;
    }
    void summaryTableViewControllerDismissAlertController(SRLSessionSummaryTableViewController&) override {
        calls.push_back("dismiss");
    }
};

// Runs a whole summary in a window with its own Application, and notes each snapshot request in
// snapshots. The flags there and the calls in the delegate are the results that the tests compare.
class SummaryControllerTest : public summarytest::SummaryTest {
protected:
    void SetUp() override {
        SummaryTest::SetUp();
        app = std::make_shared<kestros::scene::Application>();
        // The summary is not handed an application, so this one is made the shared one before a
        // test can show anything.
        kestros::scene::Application::setShared(app);
        // The observer writes into this fixture, so the application must not outlive it; TearDown
        // lets it go.
        app->setSnapshotUpdateObserver([this](bool flag) { snapshots.push_back(flag); });
    }
    void TearDown() override {
        // The window holds the table, so it goes before the summary; the application follows once
        // both are released.
        window.reset();
        summary.reset();
        kestros::scene::Application::setShared(nullptr);
        app.reset();
        // Both settings are static and would reach the next test. They are reset here as well as
        // in the tests, because a failed assertion can leave a test before its own reset.
        kestros::scene::ProcessAssertion::setAcquisitionAnswerDelayForTests(0);
        kestros::scene::ProcessAssertion::setRefuseAcquisitionForTests(false);
        SummaryTest::TearDown();
    }
    // Makes a summary from the shape and puts its table into a shown window, replacing the summary
    // of an earlier call. At the default height of 1200 all rows of a full run have cells at once:
    // without the goal row they take 116 + 45.5 + 6 * 56 + 52.5 + 77 = 627 points. Tests about
    // scrolling pass 195 instead, where lower rows have no cell yet.
    std::shared_ptr<SRLSessionSummaryTableViewController> show(const WorkoutShape& shape, double tableHeight = 1200) {
        summary = SRLSessionSummaryTableViewController::create(makeWorkout(shape));
        summary->setDelegate(delegate);
        window = kestros::ui::Window::create(kestros::ui::Rect{0, 0, 156, tableHeight});
        auto table = summary->tableView();
        table->setFrame({0, 0, 156, tableHeight});
        window->addSubview(table);
        window->setHidden(false);
        // Makes the cells of the visible rows; before this the lookups below would find none.
        table->layoutIfNeeded();
        return summary;
    }
    // The snapshot assertions the app holds now.
    static std::vector<kestros::scene::ProcessAssertionPtr> heldAssertions() {
        return kestros::scene::ProcessAssertion::assertionsForBundleIdentifier("com.quillon.Stridelo");
    }
    // A tap on the button of the row.
    void pressButton(uint64_t rowType) {
        auto cell = cellOfType<SRLSummaryButtonTableViewCell>(rowType);
        // A failed assertion here leaves this helper but not the test that called it, so the test
        // goes on without the press.
        ASSERT_TRUE(cell) << "no button row " << rowType;
        cell->button()->sendActions();
    }
    // Finds the cell by its row type, since the index of a type changes with the rows that are
    // left out. The result is null when the summary has no such row (index -1), when the row is
    // out of view and has no cell, and when the cell is of another class. Cells may be replaced
    // when rows are loaded again, so tests look them up anew after a change.
    template <class Cell>
    std::shared_ptr<Cell> cellOfType(uint64_t rowType) {
        const int64_t index = summary->_indexForRowOfType(rowType);
        if (index < 0) return nullptr;
        return std::dynamic_pointer_cast<Cell>(summary->tableView()->cellForRow({0, int(index)}));
    }

    // Owned by the fixture and handed to every summary that show makes.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<SRLSessionSummaryTableViewController> summary;
    std::shared_ptr<kestros::ui::Window> window;
    std::shared_ptr<kestros::scene::Application> app;
    std::vector<bool> snapshots;
};

TEST_F(SummaryControllerTest, OutdoorRunListsEveryMetricThenSaveAndDiscard) {
    show({});
    // Nothing is left out for this workout, so each type stands at the index of the same number.
    // That stops being true as soon as a row is missing, as in the next test.
    EXPECT_EQ(summary->rowTypesForTableRowIndex(), (Rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(summary->lastMetricRowType(), SRLSummaryRowTypeHeartRate);
    EXPECT_EQ(summary->tableView()->numberOfRows(0), 11);
    EXPECT_EQ(summary->title(), "Summary");
    auto hr = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeHeartRate);
    ASSERT_TRUE(hr);
    EXPECT_TRUE(hr->lineView()->isHidden()) << "the last metric row has no divider";
    EXPECT_EQ(hr->titleLabel()->text(), "AVERAGE HEART RATE");
    EXPECT_EQ(hr->detailString(), "142");
    EXPECT_EQ(hr->suffixString(), "BPM");
    // The reuse identifier carries the row type, 8 for the heart rate.
    EXPECT_EQ(hr->reuseIdentifier(), "cell8");
    auto distance = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalDistance);
    ASSERT_TRUE(distance);
    EXPECT_FALSE(distance->lineView()->isHidden());
    EXPECT_EQ(distance->detailString(), "5.25");
    EXPECT_EQ(distance->suffixString(), "KM");
    EXPECT_EQ(distance->textColor(), kestros::fitness::MetricColors::distanceColors()->nonGradientTextColor);
    auto time = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalTime);
    EXPECT_EQ(time->detailString(), "0:30:00");
    EXPECT_EQ(time->suffixString(), "");
    auto total = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalEnergy);
    // 312 kcal active and 88 basal.
    EXPECT_EQ(total->detailString(), "400") << "active plus basal";
    auto pace = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypePace);
    EXPECT_EQ(pace->titleLabel()->text(), "AVERAGE PACE");
    // 1800 / 5.25 = 342.86 seconds per kilometre, which is 5 minutes and 43 seconds after
    // rounding.
    EXPECT_EQ(pace->detailString(), "5'43\"") << "1800 s over 5.25 km";
    auto save = cellOfType<SRLSummaryButtonTableViewCell>(SRLSummaryRowTypeSave);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->reuseIdentifier(), "save");
    EXPECT_EQ(save->button()->title(), "Save");
    EXPECT_EQ(save->button()->backgroundColor(), kestros::fitness::MetricColors::keyMetricColors()->nonGradientTextColor);
    // There is no footer until the workout has been saved automatically.
    EXPECT_FALSE(summary->titleForFooterInSection(0));
    auto goal = cellOfType<SRLSummaryGoalTableViewCell>(SRLSummaryRowTypeGoal);
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->goalLabel()->text(), "Outdoor Run");
    EXPECT_EQ(goal->percentageLabel()->text(), "105% complete");
    // Heights as the cells compute them.
    auto& t = *summary->tableView();
    // The heights of the regular display, taken from the table: 116 for the ring, 45.5 for the
    // date without weather, 56 for a metric, 52.5 for save and 77 for discard. Reading them from
    // the table checks that the controller asks the right cell class for each row.
    EXPECT_DOUBLE_EQ(t.rectForRow({0, 0}).height(), 116.0);
    EXPECT_DOUBLE_EQ(t.rectForRow({0, 2}).height(), 45.5);
    EXPECT_DOUBLE_EQ(t.rectForRow({0, 3}).height(), 56.0);
    EXPECT_DOUBLE_EQ(t.rectForRow({0, 9}).height(), 52.5);
    EXPECT_DOUBLE_EQ(t.rectForRow({0, 10}).height(), 77.0);
}

TEST_F(SummaryControllerTest, NoHeartRateMakesThePaceTheLastMetricRow) {
    WorkoutShape shape;
    // An average of 0 stands for no heart rate. The row of type 8 is left out, so save moves up to
    // index 8 while its type stays 9.
    shape.averageHeartRate = 0;
    show(shape);
    EXPECT_EQ(summary->rowTypesForTableRowIndex(), (Rows{0, 1, 2, 3, 4, 5, 6, 7, 9, 10}));
    EXPECT_EQ(summary->lastMetricRowType(), SRLSummaryRowTypePace);
    // The hidden divider belongs to whichever metric row comes last, not to the heart rate row as
    // such.
    EXPECT_TRUE(cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypePace)->lineView()->isHidden());
    EXPECT_DOUBLE_EQ(summary->averageHeartRate(), 0);
}

TEST_F(SummaryControllerTest, OpenWorkoutShowsTheOpenTitleAndNoCompletion) {
    WorkoutShape shape;
    // With goal type 0 there is nothing to complete, so the description ends in the open title and
    // the percentage stays hidden.
    shape.goalType = 0;
    shape.activityType = 52;
    show(shape);
    EXPECT_EQ(summary->_workoutDescription(), "Outdoor Walk Open Goal");
    EXPECT_FALSE(summary->_shouldShowCompletionString());
    auto goal = cellOfType<SRLSummaryGoalTableViewCell>(SRLSummaryRowTypeGoal);
    EXPECT_TRUE(goal->percentageLabel()->isHidden());
}

TEST_F(SummaryControllerTest, AutosaveSwapsTheButtonsOnceAndRefreshesTheSnapshot) {
    show({});
    summary->setDidAutosaveWorkout(false);
    EXPECT_EQ(logCount("[WRKT] Asking for GPU assertion"), 0u) << "the same value changes nothing";
    EXPECT_EQ(summary->rowTypesForTableRowIndex().back(), SRLSummaryRowTypeDiscard);

    // The platform grants the assertion at once, inside the request.
    summary->setDidAutosaveWorkout(true);
    // Save and discard, types 9 and 10, give way to the one Done row of type 11, which stands at
    // index 9.
    EXPECT_EQ(summary->rowTypesForTableRowIndex(), (Rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 11}));
    EXPECT_EQ(summary->titleForFooterInSection(0), "This workout was saved automatically.");
    // The new rows and the footer exist as views only after this layout, so it has to come before
    // the lookups.
    summary->tableView()->layoutIfNeeded();
    ASSERT_TRUE(summary->tableView()->tableFooterView());
    auto done = cellOfType<SRLSummaryButtonTableViewCell>(SRLSummaryRowTypeDone);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->button()->title(), "Done");
    EXPECT_EQ(done->reuseIdentifier(), "done");
    EXPECT_DOUBLE_EQ(summary->tableView()->rectForRow({0, 9}).height(), 57.0);

    // Taken before the main queue runs. The assertion has been granted by now but is still held,
    // since the work that lets it go is waiting on that queue.
    const auto held = heldAssertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->name(), "com.quillon.Stridelo.summarysnapshot");
    EXPECT_EQ(held[0]->flags(), 32u);
    EXPECT_EQ(held[0]->reason(), 10004);
    EXPECT_EQ(logCount("[WRKT] Asking for GPU assertion"), 1u);
    EXPECT_EQ(logLevel("[WRKT] Asking for GPU assertion"), 6);
    // Granted: the picture is asked for on the main queue and the assertion is let go.
    EXPECT_TRUE(snapshots.empty()) << "finished on the main queue";
    // Runs the waiting main-queue work: one snapshot request with the flag false, then the release
    // of the assertion.
    drain();
    EXPECT_EQ(snapshots, std::vector<bool>{false});
    EXPECT_EQ(logCount("[WRKT] Asking for snapshot update"), 1u);
    EXPECT_EQ(logLevel("[WRKT] Asking for snapshot update"), 6);
    EXPECT_FALSE(logged("[WRKT] Failed to acquire"));
    EXPECT_TRUE(heldAssertions().empty());
    // The 5 s time-out that follows does nothing more.
    runFor(6);
    EXPECT_EQ(snapshots.size(), 1u);
    EXPECT_FALSE(logged("[WRKT] Background GPU assertion"));

    // The value is already true, so this call has to return without a second request; the count of
    // log lines shows it.
    summary->setDidAutosaveWorkout(true);
    EXPECT_EQ(logCount("[WRKT] Asking for GPU assertion"), 1u);
    // Cleared again: no second Done, no footer, no refresh.
    summary->setDidAutosaveWorkout(false);
    EXPECT_EQ(summary->rowTypesForTableRowIndex(), (Rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 11}));
    EXPECT_FALSE(summary->titleForFooterInSection(0));
    EXPECT_FALSE(summary->tableView()->tableFooterView());
    EXPECT_EQ(logCount("[WRKT] Asking for GPU assertion"), 1u);
    // And saved once more: still one Done row, and the footer back.
    summary->setDidAutosaveWorkout(true);
    EXPECT_EQ(summary->rowTypesForTableRowIndex(), (Rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 11}));
    EXPECT_TRUE(summary->titleForFooterInSection(0));
    drain();
}

TEST_F(SummaryControllerTest, SnapshotWaitsForTheAssertionWithoutBlockingAndGivesUpAfterFiveSeconds) {
    // The platform's assertion service never answers.
    kestros::scene::ProcessAssertion::setAcquisitionAnswerDelayForTests(kestros::scene::ProcessAssertion::kNeverAnswer);
    show({});
    // The times are compared for equality below, which works because the clock stands still unless
    // runFor moves it. Any wait inside the setter would show as a difference.
    const double before = kestros::time::absoluteTime();
    summary->setDidAutosaveWorkout(true);
    EXPECT_EQ(kestros::time::absoluteTime(), before) << "returns at once; the wait is a timer";
    EXPECT_EQ(kestros::scene::ProcessAssertion::assertionsForBundleIdentifier("com.quillon.Stridelo").size(), 1u);
    // 4.9 s and then 0.2 s more put one check before the 5 s limit and one after it.
    runFor(4.9);
    EXPECT_TRUE(snapshots.empty());
    runFor(0.2);
    // Back to an immediate answer; the checks that follow concern what has already happened.
    kestros::scene::ProcessAssertion::setAcquisitionAnswerDelayForTests(0);
    EXPECT_EQ(logCount("[WRKT] Background GPU assertion for summary snapshot failed to init in time"), 1u);
    EXPECT_EQ(snapshots, std::vector<bool>{false}) << "asked for all the same";
    EXPECT_TRUE(kestros::scene::ProcessAssertion::assertionsForBundleIdentifier("com.quillon.Stridelo").empty())
        << "let go after the update";
}

TEST_F(SummaryControllerTest, LateAssertionAnswerAfterTheTimeOutChangesNothing) {
    // The platform answers after 6 s, a second after the summary stopped waiting.
    kestros::scene::ProcessAssertion::setAcquisitionAnswerDelayForTests(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(6)).count());
    show({});
    summary->setDidAutosaveWorkout(true);
    // The assertion counts as held while its answer is still out, so the time-out has something to
    // let go.
    ASSERT_EQ(heldAssertions().size(), 1u);
    // Just past the 5 s limit: the summary has given up waiting, asked for the picture and let the
    // assertion go.
    runFor(5.1);
    EXPECT_EQ(snapshots, std::vector<bool>{false});
    EXPECT_EQ(logCount("[WRKT] Background GPU assertion for summary snapshot failed to init in time"), 1u);
    EXPECT_EQ(logLevel("[WRKT] Background GPU assertion for summary snapshot failed to init in time"), 3);
    EXPECT_TRUE(heldAssertions().empty());
    // Brings the time to 6.6 s, past the answer at 6 s. The answer then meets a request that is
    // already finished, and the count of pictures has to stay at 1.
    runFor(1.5);
    EXPECT_EQ(snapshots.size(), 1u) << "the late answer asks for no second picture";
    EXPECT_EQ(logCount("[WRKT] Asking for snapshot update"), 1u);
}

TEST_F(SummaryControllerTest, RefusedAssertionIsLoggedAndTheSnapshotAskedAllTheSame) {
    kestros::scene::ProcessAssertion::setRefuseAcquisitionForTests(true);
    show({});
    summary->setDidAutosaveWorkout(true);
    // The refusal is dealt with on the main queue, so the setting is taken back after this and not
    // before.
    drain();
    kestros::scene::ProcessAssertion::setRefuseAcquisitionForTests(false);
    EXPECT_EQ(logCount("[WRKT] Failed to acquire GPU background assertion for summary snapshot"), 1u);
    EXPECT_EQ(logLevel("[WRKT] Failed to acquire GPU background assertion for summary snapshot"), 3);
    // A refusal ends in the same snapshot request as a grant or a time-out; the log line is what
    // tells them apart.
    EXPECT_EQ(snapshots, std::vector<bool>{false});
    EXPECT_TRUE(kestros::scene::ProcessAssertion::assertionsForBundleIdentifier("com.quillon.Stridelo").empty());
}

TEST_F(SummaryControllerTest, RingAnimatesOnceThenBringsTheGoalRowToTheTop) {
    show({}, 195);
    auto& t = *summary->tableView();
    // The top inset of 20 makes -20 the offset at which the first row is fully in view. The other
    // offsets in these tests are reckoned from it.
    EXPECT_DOUBLE_EQ(t.contentInset().top, 20);
    EXPECT_DOUBLE_EQ(t.contentOffset().y, -20);
    EXPECT_TRUE(summary->hasStartedInitialRingPresentation());
    auto ring = summary->_completionRingCell();
    EXPECT_EQ(ring->ringsVC()->parentViewController().get(), summary.get());
    // Long enough for the ring to fill and for the scrolling that follows it.
    runFor(1.5);
    EXPECT_NEAR(ring->ringGroup()->percentage(0), 1.05, 1e-6);
    // The ring row is 116 high, so the goal row starts at 116 and the offset becomes 96, which
    // leaves the inset of 20 above it.
    EXPECT_DOUBLE_EQ(t.contentOffset().y, t.rectForRow({0, 1}).origin.y - 20) << "the goal row at the top";
    // Out of view and back: no second animation, the same cell, and never a pooled copy of it.
    ring->ringGroup()->setPercentage(0.2, 0, false);
    // An offset of 600 takes the ring row out of a table 195 high, and -20 brings it back. The
    // percentage was set to 0.2 by hand before this, so a repeated animation would show as a
    // return to 1.05. Several turns catch a cell that is replaced later than the first time.
    for (int cycle = 0; cycle < 3; ++cycle) {
        t.setContentOffset({0, 600});
        t.layoutIfNeeded();
        t.setContentOffset({0, -20});
        t.layoutIfNeeded();
        EXPECT_EQ(t.cellForRow({0, 0}), ring);
    }
    EXPECT_EQ(t.dequeueReusableCell(""), nullptr);
    // Gives a wrongly started animation the time to change the value before it is checked.
    runFor(1.0);
    EXPECT_NEAR(ring->ringGroup()->percentage(0), 0.2, 1e-6);
}

TEST_F(SummaryControllerTest, PictureShowsTheFullRingAtTheTop) {
    show({}, 195);
    runFor(1.5);
    auto& t = *summary->tableView();
    // The animation has left the goal row at the top, so the table is scrolled back before the
    // ring is drawn.
    t.setContentOffset({0, -20});
    t.layoutIfNeeded();
    kestros::ui::RenderOptions options;
    options.background = kestros::ui::Color::black();
    const auto path = root() / "summary.png";
    ASSERT_TRUE(kestros::ui::renderViewToPNG(t, path, options));
    // Draws the table a second time, into memory, where single pixels can be read; the file above
    // checks that writing a picture works.
    auto surface = kestros::ui::renderView(t, options);
    ASSERT_TRUE(surface);
    // The ring (97 pt, 14 thick) is centred 156/2 across, its top 20 + 9 + 0.5 down: at 2 px per
    // point its band crosses the top centre, and its middle is empty.
    auto channel = [](uint32_t p, int shift) { return int((p >> shift) & 0xFF); };
    // The ring's top is at 29.5 points and its band is 14 thick, so 36 points down is well inside
    // the band. In pixels that is (156, 72).
    const uint32_t band = surface->at(156, 2 * (29 + 7));
    // 78 points down and 78 across is the centre of the ring: 29.5 + 97 / 2 = 78.
    const uint32_t middle = surface->at(156, 2 * (29 + 49));
    // The three colour channels add up to 765 at most. A sum above 120 is enough to tell the band
    // from the black background without fixing its exact colour.
    EXPECT_GT(channel(band, 16) + channel(band, 8) + channel(band, 0), 120) << std::hex << band;
    // The mask leaves out the top byte, so the check is on the colour alone.
    EXPECT_EQ(middle & 0x00FFFFFF, 0u) << std::hex << middle;
}

TEST_F(SummaryControllerTest, AScrollDuringTheRingAnimationKeepsThePlace) {
    show({}, 195);
    auto& t = *summary->tableView();
    // Stands for a scroll by the wearer while the ring is still filling. Without it the end of the
    // animation would move the table to 96, so an offset that stays at 30 shows that the jump was
    // given up.
    t.setContentOffset({0, 30});
    runFor(1.5);
    EXPECT_DOUBLE_EQ(t.contentOffset().y, 30);
}

TEST_F(SummaryControllerTest, ButtonsAndTheDiscardSheetReachTheDelegate) {
    show({});
    pressButton(SRLSummaryRowTypeSave);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"save"}) << "at once";

    delegate->calls.clear();
    // A new summary, because the one above has reported save and passes on no further press.
    show({});
    pressButton(SRLSummaryRowTypeDiscard);
    EXPECT_TRUE(delegate->calls.empty()) << "the sheet comes one main-queue turn later";
    drain();
    ASSERT_EQ(delegate->calls, std::vector<std::string>{"present"});
    // The delegate gets the sheet as a plain view controller, so the cast also checks which kind
    // of sheet it is.
    auto sheet = std::dynamic_pointer_cast<kestros::ui::VUKSideBySideButtonsAlertSheet>(delegate->sheet);
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->alertTitle());
    EXPECT_EQ(sheet->message(), "Discard this workout? It will not be saved.");
    auto buttons = sheet->buttonsView();
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->primaryColor(), kestros::fitness::MetricColors::keyMetricColors()->nonGradientTextColor);
    EXPECT_EQ(buttons->primaryButton()->title(), "Discard");
    EXPECT_EQ(buttons->secondaryButton()->title(), "Cancel");
    delegate->calls.clear();
    // Cancel does not end the summary's choices: the sheet's discard button, pressed next, still
    // reaches the delegate. Both buttons report one main-queue turn after the press, which the
    // empty lists before each drain show.
    buttons->secondaryButton()->sendActions();
    EXPECT_TRUE(delegate->calls.empty());
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"dismiss"});
    delegate->calls.clear();
    buttons->primaryButton()->sendActions();
    EXPECT_TRUE(delegate->calls.empty());
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"discard"});

    delegate->calls.clear();
    show({});
    // The Done row exists only once the workout has been saved automatically.
    summary->setDidAutosaveWorkout(true);
    drain();
    summary->tableView()->layoutIfNeeded();
    pressButton(SRLSummaryRowTypeDone);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"done"});
}

// The save confirmation takes no touches, so the summary's buttons stay under the wearer's
// finger while the save runs: after save, done or the sheet's discard nothing more is reported.
TEST_F(SummaryControllerTest, OnceTheWorkoutsFateIsReportedNoFurtherPressReachesTheDelegate) {
    show({});
    pressButton(SRLSummaryRowTypeSave);
    // The first press has settled the matter, so neither a second save nor the discard sheet may
    // follow. The drain gives a sheet that was queued all the same the chance to appear in the
    // list.
    pressButton(SRLSummaryRowTypeSave);
    pressButton(SRLSummaryRowTypeDiscard);
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"save"});

    // Discard, then Save within the same turn: the sheet is not shown over the confirmation.
    delegate->calls.clear();
    show({});
    pressButton(SRLSummaryRowTypeDiscard);
    // The discard press has only queued its sheet by now. Save is reported at once, so when the
    // queue runs the matter is settled and the sheet is dropped.
    pressButton(SRLSummaryRowTypeSave);
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"save"});

    // The sheet's discard, pressed twice, then its cancel and the summary's save.
    delegate->calls.clear();
    show({});
    pressButton(SRLSummaryRowTypeDiscard);
    drain();
    auto sheet = std::dynamic_pointer_cast<kestros::ui::VUKSideBySideButtonsAlertSheet>(delegate->sheet);
    ASSERT_TRUE(sheet && sheet->buttonsView());
    // Both presses of discard come before the queue runs, so the second one cannot rely on the
    // first having been reported. Of the four presses from here on, one is passed on.
    sheet->buttonsView()->primaryButton()->sendActions();
    sheet->buttonsView()->primaryButton()->sendActions();
    sheet->buttonsView()->secondaryButton()->sendActions();
    pressButton(SRLSummaryRowTypeSave);
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"present", "discard"}));

    delegate->calls.clear();
    show({});
    summary->setDidAutosaveWorkout(true);
    drain();
    summary->tableView()->layoutIfNeeded();
    pressButton(SRLSummaryRowTypeDone);
    pressButton(SRLSummaryRowTypeDone);
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"done"});
}

TEST_F(SummaryControllerTest, UnitChangeFormatsTheRowsAgain) {
    show({});
    EXPECT_EQ(cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalDistance)->suffixString(), "KM");
    // Changes the shared unit settings while the summary is on show; the summary has to notice
    // this by itself, as the test does not tell it.
    kestros::fitness::UnitManager::shared().setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning,
                                                            kestros::fitness::DistanceUnit::Miles);
    // The rows are formatted again in this layout, and the distance cell is then looked up anew.
    summary->tableView()->layoutIfNeeded();
    auto distance = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalDistance);
    EXPECT_EQ(distance->suffixString(), "MI");
    // 5.25 km / 1.609344 = 3.262 miles.
    EXPECT_EQ(distance->detailString(), "3.26");
    EXPECT_EQ(cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypePace)->suffixString(), "MI");
}

TEST_F(SummaryControllerTest, LostGPSOnAnOutdoorRideWithoutDistanceShowsTheNoDataTexts) {
    // The GPS is lost in every case; what differs is the rest. A distance of 0 and a missing one
    // both call for the no-data texts outdoors. A measured 12 km does not, and neither does an
    // indoor ride, although its distance is 0.
    struct Case {
        bool indoor;
        std::optional<double> meters;
        bool noData;
    } cases[] = {{false, 0.0, true}, {false, std::nullopt, true}, {false, 12000.0, false}, {true, 0.0, false}};
    for (const auto& c : cases) {
        // Prints a missing distance as -1, so that a failure shows it apart from a distance of 0.
        SCOPED_TRACE(::testing::Message() << "indoor " << c.indoor << " meters " << c.meters.value_or(-1));
        WorkoutShape shape;
        shape.activityType = 13;
        shape.indoor = c.indoor;
        shape.meters = c.meters;
        shape.lostGPS = true;
        show(shape);
        EXPECT_EQ(summary->_noDataStringForRowType(SRLSummaryRowTypePace).has_value(), c.noData);
        if (c.indoor) continue;  // indoor cycling measures no distance or speed at all
        auto speed = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypePace);
        auto distance = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalDistance);
        ASSERT_TRUE(speed && distance);
        EXPECT_EQ(speed->titleLabel()->text(), "AVERAGE SPEED");
        if (c.noData) {
            ASSERT_TRUE(speed->noDataLabel());
            EXPECT_EQ(speed->noDataLabel()->text(), "No speed: GPS was not available.");
            ASSERT_TRUE(distance->noDataLabel());
            EXPECT_EQ(distance->noDataLabel()->text(), "No distance: GPS was not available.");
            // Each row as high as its no-data text needs.
            for (uint64_t rowType : {SRLSummaryRowTypeTotalDistance, SRLSummaryRowTypePace}) {
                const auto text = summary->_noDataStringForRowType(rowType);
                EXPECT_DOUBLE_EQ(summary->tableView()->rectForRow({0, int(summary->_indexForRowOfType(rowType))}).height(),
                                 SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(text));
                // Makes sure that the comparison above means something: the text needs more than
                // the plain row's height.
                EXPECT_GT(SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(text),
                          SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(std::nullopt));
            }
        } else {
            // With a measured distance the row shows its value and unit, and no no-data label has
            // been made.
            EXPECT_FALSE(speed->noDataLabel());
            EXPECT_EQ(speed->suffixString(), "KM/H");
        }
    }
}

// The speed row of a ride: the platform's speed value, and as its unit what the platform's own
// short speed text names, whatever the wearer's distance unit.
TEST_F(SummaryControllerTest, RideSpeedIsThePlatformsSpeedTextInEveryDistanceUnit) {
    namespace fitness = kestros::fitness;
    for (auto unit : {fitness::DistanceUnit::Kilometers, fitness::DistanceUnit::Miles}) {
        SCOPED_TRACE(fitness::shortDistanceUnitText(unit));
        fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::Cycling, unit);
        // Makes sure that the setting took effect; otherwise both turns of the loop could test the
        // same unit.
        ASSERT_EQ(fitness::userDistanceUnit(fitness::DistanceType::Cycling), unit);
        WorkoutShape shape;
        shape.activityType = 13;
        shape.meters = 12000;
        show(shape);
        auto speed = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypePace);
        ASSERT_TRUE(speed);
        EXPECT_EQ(speed->titleLabel()->text(), "AVERAGE SPEED");
        EXPECT_EQ(speed->detailString(),
                  fitness::speedText(12000, 1800, fitness::DistanceType::Cycling, fitness::kUnitStyleValueOnly));
        std::string platform = fitness::speedText(12000, 1800, fitness::DistanceType::Cycling, fitness::kUnitStyleShort);
        // Goes through unsigned char because toupper is not defined for negative values, which a
        // plain char can hold.
        for (auto& c : platform) c = char(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_FALSE(speed->suffixString().empty());
        // Value, one space and unit have to give back the platform's whole text. This checks the
        // split without writing down a number or unit that depends on the wearer's settings.
        EXPECT_EQ(platform, speed->detailString() + " " + speed->suffixString());
    }
}

TEST_F(SummaryControllerTest, AppearingGivesTheCrownToTheTable) {
    show({});
    // Called by hand, as show puts the table into the window without presenting the controller.
    summary->viewDidAppear(false);
    auto& t = *summary->tableView();
    EXPECT_EQ(t.crownInputSequencer().scrollDirection(), kestros::ui::CrownScrollDirection::Vertical);
    EXPECT_TRUE(t.isFirstResponder());
}

TEST_F(SummaryControllerTest, EnergyUnitChangeRetitlesAndReformatsTheEnergyRows) {
    show({});
    // Sets the unit while the summary is shown. The titles name the unit as well, so titles,
    // values and suffixes all have to be made again.
    kestros::fitness::UnitManager::shared().setEnergyUnit(kestros::fitness::EnergyUnit::Kilojoules);
    summary->tableView()->layoutIfNeeded();
    auto active = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeActiveEnergy);
    auto total = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeTotalEnergy);
    ASSERT_TRUE(active && total);
    EXPECT_EQ(active->titleLabel()->text(), "ACTIVE KILOJOULES");
    // 312 * 4.184 = 1305.4 and, for the total, 400 * 4.184 = 1673.6, both rounded to whole
    // kilojoules.
    EXPECT_EQ(active->detailString(), "1,305") << "312 kcal";
    EXPECT_EQ(active->suffixString(), "KJ");
    EXPECT_EQ(total->titleLabel()->text(), "TOTAL KILOJOULES");
    EXPECT_EQ(total->detailString(), "1,674") << "400 kcal";
    EXPECT_EQ(total->suffixString(), "KJ");
}

TEST_F(SummaryControllerTest, ARunWithoutDistanceShowsTheInvalidPace) {
    WorkoutShape shape;
    // No pace can be worked out from a distance of 0, so the row stays and shows the platform's
    // text for an invalid pace.
    shape.meters = 0;
    show(shape);
    auto pace = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypePace);
    ASSERT_TRUE(pace);
    EXPECT_EQ(pace->detailString(), kestros::fitness::kInvalidPaceText);
    EXPECT_FALSE(pace->noDataLabel()) << "no-data texts are only for rides that lost GPS";
}

TEST_F(SummaryControllerTest, WithoutWeatherTheDateRowHasNoWeatherLine) {
    show({});
    auto date = cellOfType<SRLSummarySessionDateTimeTableViewCell>(SRLSummaryRowTypeDateTime);
    ASSERT_TRUE(date);
    EXPECT_TRUE(date->weatherLabel()->text().empty());
    EXPECT_DOUBLE_EQ(summary->tableView()->rectForRow({0, 2}).height(), 45.5);
    WorkoutShape shape;
    shape.weather = "Sunny, 18°";
    // Shows a second summary; the cell of the first one is no longer the one on screen, so it is
    // looked up again.
    show(shape);
    date = cellOfType<SRLSummarySessionDateTimeTableViewCell>(SRLSummaryRowTypeDateTime);
    EXPECT_EQ(date->weatherLabel()->text(), "Sunny, 18°");
    // One more line step of 17 points than without weather: 45.5 + 17.
    EXPECT_DOUBLE_EQ(summary->tableView()->rectForRow({0, 2}).height(), 62.5);
}

// The day's summary arrives while the active-energy row is out of view: the row gets the rings
// when it is made later.
TEST_F(SummaryControllerTest, AnActiveEnergyRowMadeAfterTheDaysSummaryGetsTheRings) {
    kestros::health::setCurrentActivitySummary(kestros::health::ActivitySummary{0.8, 0.5, 0.25});
    show({}, 195);
    auto& t = *summary->tableView();
    const int row = int(summary->_indexForRowOfType(SRLSummaryRowTypeActiveEnergy));
    // The table is 195 high and the ring row alone takes 116, so the energy row has no cell when
    // the day's summary comes in.
    EXPECT_FALSE(t.cellForRow({0, row})) << "out of view";
    // Delivers the day's summary. The controller keeps it, and the picture is not drawn while no
    // row needs it.
    drain();
    ASSERT_TRUE(summary->activitySummary());
    EXPECT_FALSE(summary->ringsImageView()) << "drawn on first need";
    // Brings the energy row to just below the inset of 20, and the layout then makes its cell.
    t.setContentOffset({0, t.rectForRow({0, row}).origin.y - 20});
    t.layoutIfNeeded();
    auto active = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeActiveEnergy);
    ASSERT_TRUE(active);
    ASSERT_TRUE(summary->ringsImageView());
    EXPECT_EQ(active->customAccessoryView(), summary->ringsImageView());
}

TEST_F(SummaryControllerTest, DaysActivitySummaryPutsTheRingsBesideTheActiveEnergy) {
    kestros::health::setCurrentActivitySummary(kestros::health::ActivitySummary{0.8, 0.5, 0.25});
    show({});
    auto active = cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeActiveEnergy);
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->customAccessoryView()) << "the summary arrives later";
    // The answer comes through the main queue. The cell is already on screen here, so the rings
    // have to be put into an existing row, unlike in the test above.
    drain();
    ASSERT_TRUE(summary->activitySummary());
    ASSERT_TRUE(summary->ringsImageView());
    EXPECT_EQ(active->customAccessoryView(), summary->ringsImageView());
    EXPECT_DOUBLE_EQ(summary->ringsImageView()->frame().width(), 22.0);
    ASSERT_TRUE(summary->ringsImageView()->image());
    // The query was stopped after its first answer: a later summary changes nothing.
    auto image = summary->ringsImageView()->image();
    kestros::health::setCurrentActivitySummary(kestros::health::ActivitySummary{1, 1, 1});
    // Would deliver the second summary if the query were still running. The picture is compared by
    // pointer, so even an equal one drawn anew would be noticed.
    drain();
    EXPECT_EQ(summary->ringsImageView()->image(), image);
    EXPECT_EQ(summary->activitySummary()->activeEnergyPercent, 0.8);
}

TEST_F(SummaryControllerTest, DevicesActivitySummaryComesFromTheHealthPreferences) {
    // Writes one value into the health preferences. This test sets no current summary as the
    // others do, so the percentages can come from these entries alone.
    auto write = [](const char* key, kestros::plist::Value v) {
        ASSERT_TRUE(kestros::prefs::setAppValue(key, std::move(v), "com.quillon.health"));
    };
    write("ActivitySummaryActiveEnergyPercent", kestros::plist::Value(0.8));
    write("ActivitySummaryExerciseTimePercent", kestros::plist::Value(0.5));
    // An integer is accepted beside the two real numbers and is read as 1.0.
    write("ActivitySummaryStandHoursPercent", kestros::plist::Value(int64_t(1)));
    show({});
    drain();
    ASSERT_TRUE(summary->activitySummary());
    EXPECT_EQ(summary->activitySummary()->standHoursPercent, 1.0);
    // A malformed entry is no summary.
    write("ActivitySummaryStandHoursPercent", kestros::plist::Value(std::string("all")));
    show({});
    drain();
    EXPECT_FALSE(summary->activitySummary());
    // One bad entry discards the whole summary, even though the other two are still good. It
    // leaves two log lines: one for the entry and one for the missing summary.
    EXPECT_EQ(logCount("Ignoring a malformed activity summary in the health preferences"), 1u);
    EXPECT_EQ(logCount("[WRKT] Activity summary is nil"), 1u);
}

TEST_F(SummaryControllerTest, MissingActivitySummaryIsLogged) {
    show({});
    drain();
    // Counted before the second summary is shown, so the line comes from the first one, where the
    // query answered without an error.
    EXPECT_EQ(logCount("[WRKT] Activity summary is nil"), 1u);
    EXPECT_EQ(logLevel("[WRKT] Activity summary is nil"), 3);
    EXPECT_FALSE(summary->ringsImageView());
    // The second way to end without a summary: the query itself fails, and a different line is
    // logged at the same level.
    kestros::health::setActivitySummaryQueryErrorForTests(kestros::Error("com.quillon.health.ErrorDomain", 6, "locked"));
    show({});
    drain();
    EXPECT_TRUE(logged("[WRKT] Failed to fetch activity summary: "));
    EXPECT_EQ(logLevel("[WRKT] Failed to fetch activity summary: "), 3);
}

TEST_F(SummaryControllerTest, DemonstrationSummaryReplacesTheWorkoutGiven) {
    // The demonstration values are read from the app's own preferences, so they are written before
    // the summary is created.
    kestros::prefs::UserDefaults d(kSRLStrideloPreferencesDomain);
    ASSERT_TRUE(d.setBool(true, "SRLSessionFakeSummaryEnabled").ok());
    ASSERT_TRUE(d.setInteger(13, "SRLSessionFakeSummaryActivityType").ok());
    ASSERT_TRUE(d.setInteger(2, "SRLSessionFakeSummaryGoalType").ok());
    ASSERT_TRUE(d.setObject(kestros::plist::Value(3600.0), "SRLSessionFakeSummaryGoalValue").ok());
    // Start and end are 2700 s apart. Against the goal of 3600 s this gives the completion factor
    // of 0.75 checked below.
    ASSERT_TRUE(d.setObject(kestros::plist::Value::date(summarytest::kJune1At1405), "SRLSessionFakeSummaryStartDate").ok());
    ASSERT_TRUE(d.setObject(kestros::plist::Value::date(summarytest::kJune1At1405 + 2700), "SRLSessionFakeSummaryEndDate").ok());
    ASSERT_TRUE(d.setObject(kestros::plist::Value(640.0), "SRLSessionFakeSummaryTotalEnergyBurned").ok());
    ASSERT_TRUE(d.setObject(kestros::plist::Value(21500.0), "SRLSessionFakeSummaryTotalDistance").ok());
    ASSERT_TRUE(d.setObject(kestros::plist::Value(std::string("Cloudy")), "SRLSessionFakeSummaryWeatherConditionString").ok());
    ASSERT_TRUE(d.setObject(kestros::plist::Value(151.0), "SRLSessionFakeSummaryAverageHeartRate").ok());
    // Hands over the usual outdoor run. All that is checked from here on differs from it, so a
    // match shows that the demonstration values took its place.
    show({});
    const auto& w = summary->workout();
    EXPECT_EQ(w->workoutActivityType(), 13u);
    EXPECT_EQ(w->goalType(), 2);
    EXPECT_DOUBLE_EQ(w->duration(), 2700);
    EXPECT_DOUBLE_EQ(summary->averageHeartRate(), 151);
    EXPECT_TRUE(summary->_shouldShowWeatherData());
    EXPECT_DOUBLE_EQ(summary->completionFactor(), 0.75);
    EXPECT_EQ(cellOfType<SRLSummaryColoredDetailTableViewCell>(SRLSummaryRowTypeHeartRate)->detailString(), "151");
    EXPECT_DOUBLE_EQ(summary->tableView()->rectForRow({0, 2}).height(), 62.5) << "with the weather line";
    EXPECT_FALSE(w->isIndoor());
    ASSERT_TRUE(w->goal());
    // The goal is read back in seconds, as goal type 2 is a time; the 3600 has kept its meaning on
    // the way from the preferences.
    EXPECT_EQ(kestros::health::doubleValueForUnit(w->goal(), kestros::health::kUnitSecond), 3600.0);
    EXPECT_GE(summary->_indexForRowOfType(SRLSummaryRowTypeTotalDistance), 0);

    // Indoor: the indoor mark as the number 1, and the indoor ride's metrics (no distance, no
    // speed).
    ASSERT_TRUE(d.setBool(true, "SRLSessionFakeSummaryIsIndoor").ok());
    // The other settings are still in place, so this second summary differs from the first in the
    // indoor mark alone.
    show({});
    const auto* indoor = summary->workout()->metadata().get(kestros::health::kMetadataKeyIndoorWorkout);
    // The pointer is null when the key is missing, so both that and the type are checked before
    // the value is read.
    ASSERT_TRUE(indoor && indoor->isNumber());
    EXPECT_EQ(indoor->asInt64(), 1);
    EXPECT_TRUE(summary->workout()->isIndoor());
    // -1 means that the row is not in the table at all, which is different from a row with a
    // no-data text.
    EXPECT_EQ(summary->_indexForRowOfType(SRLSummaryRowTypeTotalDistance), -1);
    EXPECT_EQ(summary->_indexForRowOfType(SRLSummaryRowTypePace), -1);
    // The heart rate does not depend on distance and keeps its row indoors, so the rows were left
    // out one by one.
    EXPECT_GE(summary->_indexForRowOfType(SRLSummaryRowTypeHeartRate), 0);
}

}  // namespace
}  // namespace stridelo
