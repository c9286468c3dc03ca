// Goals and the goal progress tracker: goal values and their conversions, completion factors,
// halfway and completion events, distance markers, event importance and texts, and the archive
// that keeps a recovered workout from announcing a milestone twice.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Stridelo/InSession/SRLSessionMetricTypes.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/tests/TypesTestSupport.h"
#include "kestros/health/Workout.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {
namespace {

namespace health = kestros::health;
namespace plist = kestros::plist;
using kestros::fitness::DistanceType;

// Keeps each report as a pair of old and new factor, so tests can check how many came, in which
// order, and that one starts where the last ended.
class RecordingProgressDelegate : public SRLSessionActivityProgressTrackerDelegate {
public:
    void progressTrackerProgressedFromCompletionFactor(SRLSessionActivityGoalProgressTracker&, double from,
                                                       double to) override {
        factors.emplace_back(from, to);
    }
    std::vector<std::pair<double, double>> factors;
};

class GoalsTrackerTest : public testing::TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        // The archive tests decode objects by class name, which needs the project's and the health
        // library's classes registered first.
        SRLRegisterTypeArchivableClasses();
        health::registerArchivableClasses();
    }

    // Without a goal value the goal gets a null quantity, which is not the same as a quantity of
    // 0. Tests use both.
    std::shared_ptr<SRLSessionActivityGoalProgressTracker> tracker(uint32_t activityType, uint32_t goalType,
                                                                  std::optional<double> goalValue) {
        auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
            goalType, goalValue ? SRLQuantityForGoalValue(goalType, *goalValue) : nullptr);
        auto t = std::make_shared<SRLSessionActivityGoalProgressTracker>(activityType, goal);
        // Trackers made within one test share this delegate, so its list collects the reports of
        // all of them.
        t->setDelegate(delegate);
        return t;
    }

    // Turns "no event" into 0, so that step tables can list expected events as plain numbers. The
    // event types in use start at 1, so 0 is free.
    static int32_t typeOf(const SRLSessionActivityProgressEventPtr& e) { return e ? e->progressType() : 0; }

    std::shared_ptr<RecordingProgressDelegate> delegate = std::make_shared<RecordingProgressDelegate>();
};

TEST_F(GoalsTrackerTest, GoalDoubleValueIsInTheGoalTypesUnit) {
    struct Case {
        uint32_t goalType;
        health::QuantityPtr value;
        double expected;
    };
    // Each value is converted to the goal type's unit: 1 mile is 1609.344 m, 30 minutes are 1800 s
    // and 4184 J are 1 kcal. A value of another kind, such as kilocalories for a distance goal,
    // gives 0 instead of an error.
    const Case cases[] = {
        {1, health::Quantity::quantityWithUnit(health::kUnitMile, 1), 1609.344},
        {1, health::Quantity::quantityWithUnit(health::kUnitMeter, 5000), 5000},
        {2, health::Quantity::quantityWithUnit(health::kUnitMinute, 30), 1800},
        {3, health::Quantity::quantityWithUnit(health::kUnitJoule, 4184), 1},
        {3, health::Quantity::quantityWithUnit(health::kUnitKilocalorie, 300), 300},
        // Open and unknown types, no value, a value of another kind.
        {0, health::Quantity::quantityWithUnit(health::kUnitMeter, 5000), 0},
        {7, health::Quantity::quantityWithUnit(health::kUnitMeter, 5000), 0},
        {1, nullptr, 0},
        {1, health::Quantity::quantityWithUnit(health::kUnitKilocalorie, 300), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goalType);
        // The goal's own method and the two free functions have to agree, null and unknown types
        // included. The tolerance allows for rounding in the unit conversion.
        EXPECT_NEAR(SRLSessionActivityGoal(c.goalType, c.value).doubleValue(), c.expected, 1e-9);
        EXPECT_NEAR(SRLGoalValueForQuantity(c.value, c.goalType), c.expected, 1e-9);
        EXPECT_NEAR(SRLGoalValueForGoalType(c.value, c.goalType), c.expected, 1e-9);
    }
    // A negative type is treated as unknown and gives 0.
    EXPECT_EQ(SRLGoalValueForGoalType(health::Quantity::quantityWithUnit(health::kUnitMeter, 5), -1), 0.0);
}

TEST_F(GoalsTrackerTest, GoalValuesBecomeQuantitiesOnlyForTheThreeGoalTypes) {
    struct Case {
        int64_t goalType;
        const char* symbol;  // nullptr: no quantity
    };
    const Case cases[] = {{1, "m"}, {2, "s"}, {3, "kcal"}, {0, nullptr}, {4, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goalType);
        auto q = SRLGoalQuantityForGoalType(c.goalType, 42);
        if (!c.symbol) {
            EXPECT_EQ(q, nullptr);
            continue;
        }
        ASSERT_TRUE(q);
        EXPECT_STREQ(q->unit().symbol, c.symbol);
        EXPECT_EQ(q->value(), 42);
        // The second function takes an unsigned type, so -1 is kept away from it: the cast would
        // turn it into a very large number.
        if (c.goalType >= 0) {
            EXPECT_EQ(SRLQuantityForGoalValue(uint32_t(c.goalType), 42)->value(), 42);
        }
    }
    EXPECT_EQ(SRLQuantityForGoalValue(0, 42), nullptr);
}

TEST_F(GoalsTrackerTest, TimeGoalReportsHalfwayThenCompletionThenOnlyFactors) {
    auto t = tracker(37, SRLSessionGoalTypeTime, 1800);
    EXPECT_EQ(t->goalValue(), 1800);
    struct Step {
        double seconds;
        int32_t event;
    };
    // The marks count from the exact value on: 899 s gives nothing, 900 of 1800 s is halfway and
    // 1800 s is completion. Each is announced once, so 901 and 1801 give no event.
    const Step steps[] = {{1, 0}, {899, 0}, {900, SRLSessionActivityProgressTypeHalfway}, {901, 0},
                          {1799, 0}, {1800, SRLSessionActivityProgressTypeCompletion}, {1801, 0}, {3600, 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.seconds);
        auto event = t->trackProgressForGoalType(SRLSessionGoalTypeTime, s.seconds);
        EXPECT_EQ(typeOf(event), s.event);
        if (event) {
            EXPECT_EQ(event->value(), s.seconds);
            EXPECT_EQ(event->goal(), t->goal());
            EXPECT_EQ(event->eventDate(), kestros::time::absoluteTime());
        }
        // The factor is compared exactly because the tracker is expected to do the same single
        // division.
        EXPECT_EQ(t->lastGoalCompletionFactor(), s.seconds / 1800);
    }
    // Every step is larger than the one before, so each brings one factor report, with or without
    // an event.
    ASSERT_EQ(delegate->factors.size(), std::size(steps));
    EXPECT_EQ(delegate->factors[0], std::make_pair(0.0, 1.0 / 1800));
    // The factor is not capped at 1: 3600 s of an 1800 s goal is 2.0.
    EXPECT_EQ(delegate->factors.back(), std::make_pair(1801.0 / 1800, 2.0));
    // Time goals record no distance.
    EXPECT_EQ(t->lastDistanceValue(), 0);
}

// From 0.4 to 1.1 both marks are passed in one step. A call returns one event at most, and
// completion wins; halfway is not made up for later.
TEST_F(GoalsTrackerTest, AJumpPastHalfwayToTheGoalGivesOnlyCompletion) {
    auto t = tracker(37, SRLSessionGoalTypeTime, 1800);
    EXPECT_EQ(t->trackProgressForGoalType(SRLSessionGoalTypeTime, 0.4 * 1800), nullptr);
    EXPECT_EQ(typeOf(t->trackProgressForGoalType(SRLSessionGoalTypeTime, 1.1 * 1800)),
              SRLSessionActivityProgressTypeCompletion);
}

TEST_F(GoalsTrackerTest, OpenAndZeroGoalsNeverReportFactorsOrEvents) {
    // Three ways of having nothing to reach: an open goal, a goal of 0 and a goal without a value.
    // A factor would mean dividing by zero, so none is formed or reported.
    for (auto [goalType, value] : {std::pair<uint32_t, std::optional<double>>{SRLSessionGoalTypeOpen, std::nullopt},
                                   {SRLSessionGoalTypeDistance, 0.0},
                                   {SRLSessionGoalTypeTime, std::nullopt}}) {
        SCOPED_TRACE(goalType);
        auto t = tracker(37, goalType, value);
        for (double v : {1.0, 500.0, 5000.0}) EXPECT_EQ(t->trackProgressForGoalType(goalType, v), nullptr);
        EXPECT_EQ(t->lastGoalCompletionFactor(), 0);
        // The progress value is still recorded, here the last and largest of the three, even
        // though no factor comes from it.
        EXPECT_EQ(t->lastGoalProgressValue(), 5000.0);
    }
    EXPECT_TRUE(delegate->factors.empty());
}

TEST_F(GoalsTrackerTest, ValuesOfAnotherTypeOrThatDoNotGrowChangeNothing) {
    auto t = tracker(37, SRLSessionGoalTypeEnergy, 300);
    // 600 would be twice this goal of 300, but it is a time and the goal is in energy, so it is
    // ignored before any comparison.
    EXPECT_EQ(t->trackProgressForGoalType(SRLSessionGoalTypeTime, 600), nullptr);
    EXPECT_EQ(t->lastGoalProgressValue(), 0);
    EXPECT_TRUE(delegate->factors.empty());

    // 160 / 300 is about 0.53, just past one half.
    EXPECT_EQ(typeOf(t->trackProgressForGoalType(SRLSessionGoalTypeEnergy, 160)), SRLSessionActivityProgressTypeHalfway);
    // An equal, a smaller and a negative value do not grow. NaN compares false with everything,
    // and infinity does grow, so these two have to be refused for not being finite.
    for (double v : {160.0, 100.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(t->trackProgressForGoalType(SRLSessionGoalTypeEnergy, v), nullptr);
    EXPECT_EQ(t->lastGoalProgressValue(), 160);
    // The single report is that of the step to 160.
    EXPECT_EQ(delegate->factors.size(), 1u);
    // A value that was no number did not stick: the goal is still announced.
    EXPECT_EQ(typeOf(t->trackProgressForGoalType(SRLSessionGoalTypeEnergy, 300)),
              SRLSessionActivityProgressTypeCompletion);
}

TEST_F(GoalsTrackerTest, DistanceMarkersFollowTheActivitysInterval) {
    struct Case {
        const char* what;
        uint32_t activityType;
        bool miles;
        std::vector<double> meters;
        std::vector<double> markers;  // meters of each Distance event, in order
    };
    // The interval is 1 km for running and walking, 1 mile when miles are set, and 5 km for
    // cycling. An event carries the marker and not the measured distance, so 1020 m gives 1000.
    // Cycling from 4900 to 5100 m gives 5000, but the jump from 4900 to 6100 m gives nothing.
    const Case cases[] = {
        {"running past 1 km", 37, false, {980, 1020}, {1000}},
        {"walking, every kilometre", 52, false, {400, 1200, 1900, 2100, 3050}, {1000, 2000, 3000}},
        {"walking in miles", 52, true, {1600, 1700, 3300}, {1609.344, 3218.688}},
        {"cycling every 5 km", 13, false, {4900, 5100, 9000, 10000, 14990, 15000}, {5000, 10000, 15000}},
        {"cycling over a multiple", 13, false, {4900, 6100}, {}},
        {"no markers for rowing", 35, false, {900, 1100, 5100}, {}},
        {"no markers for other", 3000, false, {900, 1100}, {}},
        {"shrinking distances", 37, false, {1500, 900, 1200, 2000}, {1000, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The unit is a preference shared by the cases, so it is set in both directions before the
        // tracker is used.
        if (c.miles) useMiles();
        else useKilometres();
        auto t = tracker(c.activityType, SRLSessionGoalTypeOpen, std::nullopt);
        std::vector<double> markers;
        // Mirrors the tracker's rule that its distance does not fall. In the shrinking case 900
        // and 1200 come after 1500, so the first kilometre is not announced again and the next
        // marker is 2000.
        double highest = 0;
        for (double m : c.meters) {
            auto event = t->trackProgressForDistanceValue(m);
            highest = std::max(highest, m);
            EXPECT_EQ(t->lastDistanceValue(), highest);
            if (!event) continue;
            EXPECT_EQ(event->progressType(), SRLSessionActivityProgressTypeDistance);
            EXPECT_EQ(event->distanceType(),
                      c.activityType == 13 ? DistanceType::Cycling : DistanceType::WalkingRunning);
            markers.push_back(event->value());
        }
        // Equal sizes are asserted first, since the loop indexes both lists. The tolerance is for
        // multiples of a mile.
        ASSERT_EQ(markers.size(), c.markers.size());
        for (size_t i = 0; i < markers.size(); ++i) EXPECT_NEAR(markers[i], c.markers[i], 1e-6);
    }
}

TEST_F(GoalsTrackerTest, ADistanceGoalAnnouncesItsMarksButNoDistanceMarkers) {
    auto t = tracker(37, SRLSessionGoalTypeDistance, 3000);
    // As the session feeds a distance update: the goal first, the marker check only without event.
    std::vector<int32_t> events;
    // With a goal of 3000 m, half is 1500 m. So 1600 gives halfway and 3100 gives completion,
    // while 1100 and 2100, which pass whole kilometres, give nothing.
    for (double m : {900.0, 1100.0, 1600.0, 2100.0, 3100.0}) {
        auto event = t->trackProgressForGoalType(SRLSessionGoalTypeDistance, m);
        if (!event) event = t->trackProgressForDistanceValue(m);
        events.push_back(typeOf(event));
    }
    EXPECT_EQ(events, (std::vector<int32_t>{0, 0, SRLSessionActivityProgressTypeHalfway, 0,
                                            SRLSessionActivityProgressTypeCompletion}));
    // The last step returned an event, so the marker check was skipped for it. That 3100 is
    // recorded all the same shows that progress towards a distance goal updates the distance too.
    EXPECT_EQ(t->lastDistanceValue(), 3100);
}

TEST_F(GoalsTrackerTest, ReplacingTheGoalKeepsTheGoalValue) {
    auto t = tracker(37, SRLSessionGoalTypeTime, 1800);
    // The goal value is taken when the tracker is made, and setGoal() leaves it alone. Against the
    // new goal of 60 s the 120 s below would be completion; against 1800 s they are about 0.07 and
    // give no event.
    t->setGoal(SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionGoalTypeTime,
                                                                  SRLQuantityForGoalValue(SRLSessionGoalTypeTime, 60)));
    EXPECT_EQ(t->goalValue(), 1800);
    EXPECT_EQ(t->trackProgressForGoalType(SRLSessionGoalTypeTime, 120), nullptr);
}

TEST_F(GoalsTrackerTest, ImportanceByTypeThenByDate) {
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(0, nullptr);
    auto event = [&](int32_t type, double date) {
        return std::make_shared<SRLSessionActivityProgressEvent>(goal, DistanceType::WalkingRunning, type, 1, date);
    };
    struct Case {
        int32_t type;
        double date;
        int32_t otherType;
        double otherDate;
        bool expected;
    };
    // The higher type wins whatever the dates, so completion at 10 beats halfway at 20. Between
    // equal types the later date wins, and with equal dates neither is more important than the
    // other.
    const Case cases[] = {
        {3, 10, 2, 20, true}, {2, 20, 3, 10, false}, {2, 10, 1, 10, true}, {1, 11, 1, 10, true},
        {1, 10, 1, 11, false}, {2, 10, 2, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "@" + std::to_string(c.date));
        EXPECT_EQ(event(c.type, c.date)->isMoreImportantThanProgressEvent(event(c.otherType, c.otherDate)), c.expected);
    }
    // Any event beats none, so a caller can start its search for the most important one from null.
    EXPECT_TRUE(event(1, 0)->isMoreImportantThanProgressEvent(nullptr));
}

TEST_F(GoalsTrackerTest, EventTextsComeInTwoLines) {
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(2, nullptr);
    auto event = [&](int32_t type, double value) {
        return SRLSessionActivityProgressEvent::sessionActivityProgressEventWithGoal(goal, DistanceType::WalkingRunning,
                                                                                   type, value);
    };
    using Lines = std::array<std::string, 2>;
    // Halfway and completion have fixed texts split over the two lines; the value passed in does
    // not appear in them.
    EXPECT_EQ(event(2, 900)->localizedProgressDescriptionWithUnitStyle(0), (Lines{"Halfway", "there"}));
    EXPECT_EQ(event(3, 1800)->localizedProgressDescriptionWithUnitStyle(0), (Lines{"Goal", "reached"}));
    // One line: an empty first line and the whole text second.
    EXPECT_EQ(event(1, 2000)->localizedProgressDescriptionWithUnitStyle(1), (Lines{"", "2 km"}));
    // The same 2000 m with and without the unit: style 1 gives "2 km" and style 0 just "2".
    EXPECT_EQ(event(1, 2000)->localizedProgressDescriptionWithUnitStyle(0), (Lines{"", "2"}));
    // An unknown type gives two empty lines, so a caller gets the usual pair in any case.
    EXPECT_EQ(event(7, 1)->localizedProgressDescriptionWithUnitStyle(0), (Lines{"", ""}));
}

TEST_F(GoalsTrackerTest, DescriptionKeepsItsLogForm) {
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(2, nullptr);
    EXPECT_EQ(SRLSessionActivityProgressEvent(goal, DistanceType::WalkingRunning, 2, 900, 0).description(),
              "SRLSessionActivityProgressEvent(progresType=2, value=900.000000");
}

// Decoding accepts only the classes named here. The health library's list is needed as well
// because a goal holds a quantity.
std::set<std::string> trackerArchiveClasses() {
    auto classes = health::allowedArchiveClassNames();
    classes.insert({SRLSessionActivityGoalProgressTracker::kClassName, SRLSessionActivityGoal::kClassName});
    return classes;
}

TEST_F(GoalsTrackerTest, ARecoveredTrackerDoesNotAnnounceAgain) {
    auto t = tracker(52, SRLSessionGoalTypeTime, 1800);
    // 1000 of 1800 s is past half, so halfway has been announced before the tracker is archived.
    ASSERT_EQ(typeOf(t->trackProgressForGoalType(SRLSessionGoalTypeTime, 1000)), SRLSessionActivityProgressTypeHalfway);
    t->trackProgressForDistanceValue(1500);

    auto data = plist::archivedData(t);
    ASSERT_TRUE(data.ok()) << data.error().description();
    auto decoded = plist::unarchive<SRLSessionActivityGoalProgressTracker>(*data, trackerArchiveClasses());
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    auto r = *decoded;
    // A decode that succeeded is checked for its object too before it is used.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->activityTypeIdentifier(), 52u);
    ASSERT_TRUE(r->goal());
    EXPECT_EQ(r->goal()->goalTypeIdentifier(), SRLSessionGoalTypeTime);
    EXPECT_EQ(r->goalValue(), 1800);
    EXPECT_EQ(r->lastGoalProgressValue(), 1000);
    EXPECT_EQ(r->lastDistanceValue(), 1500);
    // The factor has to survive. If it came back as 0, the step to 1200 s, a factor of about 0.67,
    // would cross one half again and announce halfway a second time.
    EXPECT_EQ(r->lastGoalCompletionFactor(), 1000.0 / 1800);

    EXPECT_EQ(r->trackProgressForGoalType(SRLSessionGoalTypeTime, 1200), nullptr);
    // 1500 m was recorded before archiving, so 1900 m is still within the second kilometre and
    // gives nothing; 2000 m gives the next marker.
    EXPECT_EQ(r->trackProgressForDistanceValue(1900), nullptr);
    EXPECT_EQ(typeOf(r->trackProgressForDistanceValue(2000)), SRLSessionActivityProgressTypeDistance);
    // A mark not yet reached is still announced after the recovery.
    EXPECT_EQ(typeOf(r->trackProgressForGoalType(SRLSessionGoalTypeTime, 1800)), SRLSessionActivityProgressTypeCompletion);
}

TEST_F(GoalsTrackerTest, GoalArchiveKeepsTypeAndValueAndAllowsNoValue) {
    for (auto goal : {SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
                          1, health::Quantity::quantityWithUnit(health::kUnitMile, 3.1)),
                      SRLSessionActivityGoal::goalWithGoalTypeIdentifier(0, nullptr)}) {
        auto data = plist::archivedData(goal);
        ASSERT_TRUE(data.ok());
        auto decoded = plist::unarchive<SRLSessionActivityGoal>(*data, trackerArchiveClasses());
        ASSERT_TRUE(decoded.ok()) << decoded.error().description();
        EXPECT_EQ((*decoded)->goalTypeIdentifier(), goal->goalTypeIdentifier());
        EXPECT_EQ((*decoded)->doubleValue(), goal->doubleValue());
        // A missing value must come back as missing. The doubles alone would not show it, as an
        // open goal gives 0 either way.
        EXPECT_EQ(!(*decoded)->value(), !goal->value());
    }
    // The goal's value is a quantity: a reader that does not allow quantities refuses it.
    auto data = plist::archivedData(SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
        2, health::Quantity::quantityWithUnit(health::kUnitSecond, 60)));
    ASSERT_TRUE(data.ok());
    // With only the goal's class allowed, the quantity inside makes the whole decode fail; the
    // goal is not returned without its value.
    EXPECT_FALSE(plist::unarchive<SRLSessionActivityGoal>(*data, {SRLSessionActivityGoal::kClassName}).ok());
}

}  // namespace
}  // namespace stridelo

namespace stridelo {
namespace {

// The seeds of the archive fuzz harness: archives as the recovery file holds them, one damaged.
std::vector<std::pair<std::string, kestros::plist::Bytes>> archiveSeeds() {
    namespace health = kestros::health;
    std::vector<std::pair<std::string, kestros::plist::Bytes>> seeds;
    // Archives one object under a name, which also becomes the file name in the corpus. An object
    // that cannot be archived is left out.
    auto add = [&](const std::string& name, const std::shared_ptr<const kestros::plist::Archivable>& object) {
        auto data = kestros::plist::archivedData(object);
        if (data.ok()) seeds.emplace_back(name, *data);
    };
    add("type-indoor-run", SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(37, true));
    add("goal-distance", SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
                             1, health::Quantity::quantityWithUnit(health::kUnitMile, 3.1)));
    add("goal-open", SRLSessionActivityGoal::goalWithGoalTypeIdentifier(0, nullptr));
    auto time = std::make_shared<SRLSessionActivityGoalProgressTracker>(
        52, SRLSessionActivityGoal::goalWithGoalTypeIdentifier(2, SRLQuantityForGoalValue(2, 1800)));
    // Progress is made before archiving, so the seed carries values other than the initial zeros:
    // 1000 of 1800 s and 2500 m.
    time->trackProgressForGoalType(2, 1000);
    time->trackProgressForDistanceValue(2500);
    add("tracker-time", time);
    auto distance = std::make_shared<SRLSessionActivityGoalProgressTracker>(
        13, SRLSessionActivityGoal::goalWithGoalTypeIdentifier(1, SRLQuantityForGoalValue(1, 40000)));
    distance->trackProgressForGoalType(1, 12000);
    add("tracker-distance", distance);
    // A goal value of NaN can be archived like any other, so a reader may meet one. The tracker
    // counts it as no goal.
    auto bad = std::make_shared<SRLSessionActivityGoalProgressTracker>(
        37, SRLSessionActivityGoal::goalWithGoalTypeIdentifier(3, SRLQuantityForGoalValue(3, std::nan(""))));
    add("tracker-goal-not-a-number", bad);
    if (!seeds.empty()) {
        // Cuts a copy of the last seed to half its length. It depends on the order above: a seed
        // added after the previous one would become the one that is cut.
        auto truncated = seeds.back().second;
        truncated.resize(truncated.size() / 2);
        seeds.emplace_back("tracker-truncated", truncated);
    }
    return seeds;
}

TEST_F(GoalsTrackerTest, AGoalThatIsNoNumberCountsAsNoGoal) {
    // Both values are taken as a goal of 0, so no factor is formed. Dividing by NaN would give
    // NaN, and dividing by infinity would keep the factor at 0 for good.
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto t = tracker(37, SRLSessionGoalTypeEnergy, value);
        EXPECT_EQ(t->goalValue(), 0);
        EXPECT_EQ(t->trackProgressForGoalType(SRLSessionGoalTypeEnergy, 100), nullptr);
        EXPECT_EQ(t->lastGoalCompletionFactor(), 0);
    }
    EXPECT_TRUE(delegate->factors.empty());
}

// The corpus replayed by the harness is this code's current archive form.
TEST_F(GoalsTrackerTest, ArchiveFuzzSeedsAreCurrent) {
    // The seeds are built anew and compared with the files stored under the same names, so a
    // change to the archive form shows up until the corpus is written again.
    for (const auto& [name, bytes] : archiveSeeds()) {
        SCOPED_TRACE(name);
        std::ifstream in(std::filesystem::path(STRIDELO_GOALS_FUZZ_CORPUS) / name, std::ios::binary);
        // A seed without a file stops the test, and the message names the disabled test that
        // writes it.
        ASSERT_TRUE(in) << "run --gtest_also_run_disabled_tests --gtest_filter=*WritesTheArchiveFuzzSeeds";
        const kestros::plist::Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decodedStored = plist::unarchive(stored, trackerArchiveClasses());
        auto decodedNow = plist::unarchive(bytes, trackerArchiveClasses());
        // The truncated seed does not decode, and that is the expected result: what counts is that
        // the stored and the new bytes have the same outcome. Objects are looked at only when both
        // decoded.
        ASSERT_EQ(decodedStored.ok(), decodedNow.ok());
        if (decodedNow.ok()) {
            EXPECT_EQ((*decodedStored)->className(), (*decodedNow)->className());
        }
    }
}

// Writes the seeds into the source tree's corpus.
TEST_F(GoalsTrackerTest, DISABLED_WritesTheArchiveFuzzSeeds) {
    // The DISABLED_ prefix keeps this out of normal runs, since it changes files in the source
    // tree. Files that exist are overwritten from the start.
    for (const auto& [name, bytes] : archiveSeeds()) {
        std::ofstream out(std::filesystem::path(STRIDELO_GOALS_FUZZ_CORPUS) / name, std::ios::binary | std::ios::trunc);
        // The stream is binary and the length is given explicitly, because an archive may contain
        // zero bytes and line end characters that must be kept as they are.
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good());
    }
}

}  // namespace
}  // namespace stridelo
