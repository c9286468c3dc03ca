// Quantities and their conversions, workout records (duration, archive, allow-list), the
// activity-type tests, the workout script's reader, and the levelled log with its internal-install
// switch.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestros/base/Singleton.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/Query.h"
#include "kestros/health/WorkoutScript.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::health {
namespace {

using RecordTest = kestros::testing::DeviceTest;

// Each row is checked twice: that the compatibility answer agrees with the presence of a value,
// and that the value is right. The rows cover both directions of a conversion, a unit to itself,
// and pairs of different kinds, which must give no value rather than a zero or an unconverted
// number.
TEST(QuantityTest, ConvertsWithinItsKindAndGivesNoneAcrossKinds) {
    struct Case {
        Unit from;
        double value;
        Unit to;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {kUnitMile, 1, kUnitMeter, 1609.344},      {kUnitMeter, 1609.344, kUnitMile, 1},
        {kUnitYard, 1, kUnitFoot, 3},              {kUnitFoot, 1, kUnitInch, 12},
        {kUnitHour, 1.5, kUnitMinute, 90},         {kUnitMinute, 2, kUnitSecond, 120},
        {kUnitKilocalorie, 1, kUnitKilojoule, 4.184}, {kUnitKilojoule, 1, kUnitJoule, 1000},
        {kUnitCountPerMinute, 72, kUnitCountPerMinute, 72},
        {kUnitMeter, 5, kUnitKilocalorie, std::nullopt}, {kUnitSecond, 5, kUnitMeter, std::nullopt},
        {kUnitCountPerMinute, 72, kUnitSecond, std::nullopt}, {kUnitJoule, 1, kUnitCountPerMinute, std::nullopt},
    };
    for (const auto& c : cases) {
        Quantity q(c.from, c.value);
        auto v = q.doubleValueForUnit(c.to);
        // The trace stays in force to the end of the iteration, so a failure in any check below
        // names the row it came from.
        SCOPED_TRACE(fmt::format("{} -> {}", q.description(), c.to.symbol));
        EXPECT_EQ(q.isCompatibleWithUnit(c.to), c.expected.has_value());
        // Fatal on purpose: once this holds, a present value means a present expectation, and both
        // can be dereferenced below.
        ASSERT_EQ(v.has_value(), c.expected.has_value());
        if (v) {
            // The tolerance is relative above 1 and absolute below it: for 1609.344 it allows
            // about 1.6e-6, for 1 it allows 1e-9.
            EXPECT_NEAR(*v, *c.expected, 1e-9 * std::max(1.0, *c.expected));
        }
    }
    EXPECT_FALSE(doubleValueForUnit(nullptr, kUnitMeter)) << "no quantity, no value";
    // Equality compares the measured amount and not the stored pair: 5280 feet and 1 mile differ
    // in both number and unit. The next line keeps the number the same and changes the kind, which
    // must make them unequal.
    EXPECT_TRUE(Quantity(kUnitFoot, 5280).isEqualToQuantity(Quantity(kUnitMile, 1)));
    EXPECT_FALSE(Quantity(kUnitFoot, 5280).isEqualToQuantity(Quantity(kUnitSecond, 5280)));
    EXPECT_EQ(unitFromString("h"), std::optional<Unit>(kUnitHour));
}

// The valid set is a closed range plus one lone value, so the refused numbers are the neighbours
// of each edge: 0 and 58 around the range, 2999 and 3001 around 3000.
TEST(WorkoutTypesTest, ActivityTypesAreValidFromOneToFiftySevenAndOther) {
    for (uint64_t t : {1, 13, 37, 52, 57, 3000}) EXPECT_TRUE(isValidWorkoutActivityType(t)) << t;
    for (uint64_t t : {0, 58, 2999, 3001}) EXPECT_FALSE(isValidWorkoutActivityType(t)) << t;
    EXPECT_TRUE(workoutActivityTypeTracksPaceAsSpeed(kWorkoutActivityTypeCycling));
    EXPECT_FALSE(workoutActivityTypeTracksPaceAsSpeed(kWorkoutActivityTypeRunning));
    EXPECT_EQ(workoutSortIdentifierForGoalType(1), WorkoutSortIdentifier::TotalDistance);
    EXPECT_EQ(workoutSortIdentifierForGoalType(2), WorkoutSortIdentifier::Duration);
    EXPECT_EQ(workoutSortIdentifierForGoalType(3), WorkoutSortIdentifier::TotalEnergyBurned);
    // Goal type 0 has no sort identifier, so the lookup answers with an empty optional and not
    // with a default.
    EXPECT_FALSE(workoutSortIdentifierForGoalType(0));
}

// Events are pairs of date and type, where type 1 pauses and type 2 resumes. Each workout runs
// from 0 to 600, so the expected duration is 600 less the paused stretches: with pauses 100 to 160
// and 300 to 400 that is 600 - 60 - 100 = 440.
TEST(WorkoutRecordTest, DurationLeavesOutPausedStretches) {
    struct Case {
        const char* name;
        std::vector<WorkoutEvent> events;
        double duration;
    };
    // The later rows fix the odd sequences. A pause with no resume runs to the end of the workout
    // (600 - 100 = 500), a repeated pause keeps the first one's start (100 to 160, so 540), and a
    // pause dated 700 lies past the end and takes nothing off.
    const Case cases[] = {
        {"no events", {}, 600},
        {"one pause", {{100, 1}, {160, 2}}, 540},
        {"two pauses", {{100, 1}, {160, 2}, {300, 1}, {400, 2}}, 440},
        {"paused at the end", {{500, 1}}, 500},
        {"a second pause while paused counts once", {{100, 1}, {120, 1}, {160, 2}}, 540},
        {"a resume without a pause changes nothing", {{100, 2}}, 600},
        {"other event types change nothing", {{100, 5}, {200, 1}, {250, 7}, {300, 2}}, 500},
        {"events after the end are not counted", {{700, 1}, {800, 2}}, 600},
    };
    for (const auto& c : cases) {
        auto w = Workout::workoutWithActivityType(37, 0, 600, c.events, nullptr, nullptr, {});
        EXPECT_DOUBLE_EQ(w->duration(), c.duration) << c.name;
    }
}

// Round trip through the archive: quantities go in with one unit and several are read back in
// another, so both the number and its unit have to survive. The same bytes are then read with too
// narrow an allow-list and cut in half, and both must come back as errors.
TEST(WorkoutRecordTest, ArchivesWithEveryFieldAndOnlyForReadersThatAllowIt) {
    auto w = Workout::workoutWithActivityType(
        52, 1000, 2800, {{1200, 1}, {1300, 2}}, Quantity::quantityWithUnit(kUnitKilojoule, 900),
        Quantity::quantityWithUnit(kUnitMile, 2),
        plist::Value::dictionary({{kMetadataKeyIndoorWorkout, plist::Value(true)}, {"Weather", plist::Value("Clear")}}));
    // Basal energy, goal and goal type are not arguments of the factory call above, so they are
    // set one by one before archiving.
    w->setTotalBasalEnergyBurned(Quantity::quantityWithUnit(kUnitKilocalorie, 40));
    w->setGoal(Quantity::quantityWithUnit(kUnitMinute, 30));
    w->setGoalType(kWorkoutGoalTypeTime);
    auto data = plist::archivedData(std::shared_ptr<const plist::Archivable>(w));
    ASSERT_TRUE(data) << data.error().description();

    // The list has to admit the workout as well as the quantities nested in it.
    auto back = plist::unarchive<Workout>(*data, allowedArchiveClassNames());
    ASSERT_TRUE(back) << back.error().description();
    const auto& r = **back;
    EXPECT_EQ(r.uuid(), w->uuid());
    EXPECT_EQ(r.workoutActivityType(), 52u);
    EXPECT_DOUBLE_EQ(r.startDate(), 1000);
    EXPECT_DOUBLE_EQ(r.endDate(), 2800);
    EXPECT_EQ(r.workoutEvents(), w->workoutEvents());
    // The span is 2800 - 1000 = 1800 seconds and the pause from 1200 to 1300 takes off 100, so the
    // decoded events still count towards the duration.
    EXPECT_DOUBLE_EQ(r.duration(), 1700);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(r.totalEnergyBurned(), kUnitKilojoule), 900);
    // Written as 2 miles, read as metres: 2 x 1609.344 = 3218.688. The goal below likewise goes in
    // as 30 minutes and comes out as 1800 seconds.
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(r.totalDistance(), kUnitMeter), 3218.688);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(r.totalBasalEnergyBurned(), kUnitKilocalorie), 40);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(r.goal(), kUnitSecond), 1800);
    EXPECT_EQ(r.goalType(), kWorkoutGoalTypeTime);
    EXPECT_TRUE(r.isIndoor());
    EXPECT_EQ(r.metadata().get("Weather")->stringValue(), "Clear");
    EXPECT_TRUE(r.source().isThisWristDevice());

    // The archive does contain quantities, but allowing the class of a nested object does not
    // admit the workout at its top.
    auto refused = plist::unarchive<Workout>(*data, {kQuantityClassName});
    EXPECT_FALSE(refused) << "a reader that does not allow workouts gets none";
    auto truncated = plist::unarchive<Workout>(std::span(data->data(), data->size() / 2), allowedArchiveClassNames());
    EXPECT_FALSE(truncated) << "a truncated archive is an error, not a crash";
}

// Odd archives itself under the class name of Quantity, which gives a well-formed archive with a
// unit that Quantity would not write itself. The name passes the allow-list, so the refusal has to
// come from decoding the unit.
TEST(WorkoutRecordTest, AQuantityOfAnUnknownUnitDoesNotDecode) {
    struct Odd final : plist::Archivable {
        std::string className() const override { return kQuantityClassName; }
        void encodeWithCoder(plist::Archiver& c) const override {
            c.encodeString("unit", "furlong");
            c.encodeDouble("value", 1);
        }
    };
    // The reader has to know the class by name first; otherwise the decode could fail for that
    // reason and the unit would go untested.
    registerArchivableClasses();
    auto data = plist::archivedData(std::make_shared<const Odd>());
    ASSERT_TRUE(data);
    EXPECT_FALSE(plist::unarchive<Quantity>(*data, allowedArchiveClassNames()));
}

TEST(WorkoutRecordTest, HeartRateSamplesCarryTheirRateAndArchive) {
    // Start and end are the same date, so this is a reading at one instant and not over a stretch.
    auto s = QuantitySample::heartRateSample(131, 500, 500);
    EXPECT_EQ(s->sampleType(), SampleType::HeartRate);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(s->quantity(), kUnitCountPerMinute), 131);
    auto data = plist::archivedData(std::shared_ptr<const plist::Archivable>(s));
    ASSERT_TRUE(data);
    auto back = plist::unarchive<QuantitySample>(*data, allowedArchiveClassNames());
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit((*back)->quantity(), kUnitCountPerMinute), 131);
    EXPECT_DOUBLE_EQ((*back)->startDate(), 500);
}

// The entries are given out of order on purpose: the timeline arrives as 30, 10, 20, 25 and must
// come back as 10, 20, 25, 30, and the motion list as 2, 7, 8. The indexes below refer to the
// sorted order.
TEST(WorkoutScriptTest, ReadsEveryFieldAndSortsByOffset) {
    auto script = parseWorkoutScript(R"({
      "version": 1, "totals": "incremental",
      "timeline": [ {"at": 30, "state": "end"}, {"at": 10, "distance": 5, "activeEnergy": 1.5, "basalEnergy": 0.5,
                     "heartRate": [100, 101]}, {"at": 20, "state": "pause", "error": {"code": 8, "description": "taken"}},
                    {"at": 25, "state": "resume", "error": 9} ],
      "motion": [ {"at": 7, "speed": 3.5, "gps": false}, {"at": 2, "pace": 0.3, "steps": 10, "distance": 12},
                  {"at": 8, "motionError": 103} ]
    })");
    ASSERT_TRUE(script) << script.error().localizedDescription();
    EXPECT_TRUE(script->incremental);
    ASSERT_EQ(script->timeline.size(), 4u);
    const auto& t = script->timeline;
    EXPECT_DOUBLE_EQ(t[0].at, 10);
    EXPECT_EQ(t[0].distance, 5);
    EXPECT_EQ(t[0].activeEnergy, 1.5);
    EXPECT_EQ(t[0].basalEnergy, 0.5);
    EXPECT_EQ(t[0].heartRates, (std::vector<double>{100, 101}));
    EXPECT_EQ(t[1].state, ScriptedState::Pause);
    // An error may be written as an object with code and description, as here, or as a bare
    // number, as in the entry at 25; both end up as an error with a code.
    ASSERT_TRUE(t[1].error);
    EXPECT_TRUE(t[1].error->is(kHealthErrorDomain, 8));
    EXPECT_EQ(t[1].error->localizedDescription(), "taken");
    EXPECT_EQ(t[2].state, ScriptedState::Resume);
    EXPECT_EQ(t[2].error->code(), 9);
    EXPECT_EQ(t[3].state, ScriptedState::End);
    ASSERT_EQ(script->motion.size(), 3u);
    EXPECT_EQ(script->motion[0].pace, 0.3);
    EXPECT_EQ(script->motion[0].steps, 10);
    EXPECT_EQ(script->motion[1].speed, 3.5);
    EXPECT_EQ(script->motion[1].gpsAvailable, false);
    EXPECT_EQ(script->motion[2].errorCode, 103);
}

// Each row holds one mistake and the piece of the message that leads a script's writer to it: a
// path with list indexes, such as timeline[0].heartRate[1] for the 400 in [80, 400], or a line
// number when the JSON itself does not parse.
TEST(WorkoutScriptTest, ABadScriptIsAnErrorNamingWhereAndWhat) {
    struct Case {
        const char* json;
        const char* where;
    };
    // Misspelled keys are refused and not skipped, so "distnce" cannot quietly drop a distance. An
    // offset is bounded on both sides: -1 and 1e12 both fail.
    const Case cases[] = {
        {"", "syntax"},
        {"{\"timeline\": [\n  {\"at\": 1},\n  {\"at\": 2,,}\n]}", "line 3"},
        {"[]", "top level: must be an object"},
        {R"({"version": 2})", "version"},
        {R"({"totals": "sometimes"})", "totals"},
        {R"({"timeline": {}})", "timeline: must be a list"},
        {R"({"timeline": [1]})", "timeline[0]: must be an object"},
        {R"({"timeline": [{"distance": 1}]})", "timeline[0].at: missing"},
        {R"({"timeline": [{"at": -1}]})", "timeline[0].at"},
        {R"({"timeline": [{"at": 1e12}]})", "timeline[0].at"},
        {R"({"timeline": [{"at": 1}, {"at": 2, "distnce": 3}]})", "timeline[1]: unknown key \"distnce\""},
        {R"({"timeline": [{"at": 1, "distance": "far"}]})", "timeline[0].distance"},
        {R"({"timeline": [{"at": 1, "heartRate": [80, 400]}]})", "timeline[0].heartRate[1]"},
        {R"({"timeline": [{"at": 1, "state": "stop"}]})", "timeline[0].state"},
        {R"({"timeline": [{"at": 1, "error": 8.5}]})", "timeline[0].error"},
        {R"({"timeline": [{"at": 1, "error": {"description": "x"}}]})", "timeline[0].error.code: missing"},
        {R"({"motion": [{"at": 1, "gps": 1}]})", "motion[0].gps"},
        {R"({"motion": [{"at": 1, "steps": 1.5}]})", "motion[0].steps"},
        {R"({"extra": 1})", "unknown key \"extra\""},
    };
    for (const auto& c : cases) {
        auto script = parseWorkoutScript(c.json);
        ASSERT_FALSE(script) << c.json;
        EXPECT_EQ(script.error().domain(), kHealthErrorDomain);
        // A substring search, so the wording around the place may change without breaking the
        // test.
        EXPECT_NE(script.error().localizedDescription().find(c.where), std::string::npos)
            << c.json << " -> " << script.error().localizedDescription();
    }
}

TEST(WorkoutScriptTest, TheSeedCorpusReadsAsItsNameSays) {
    // Seeds whose name does not say they are bad are good scripts (the fuzz corpus doubles as
    // examples of the format).
    const std::filesystem::path corpus = KESTROS_HEALTH_SOURCE_DIR "/fuzz/corpus/kestros_health_workout_script_fuzz";
    for (const char* good : {"run-with-pause.json", "incremental-errors.json"}) {
        std::ifstream in(corpus / good);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A stream on a missing file reads as empty text, so this tells a wrong path or lost seed
        // apart from a script that does not parse.
        ASSERT_FALSE(text.empty()) << good;
        auto script = parseWorkoutScript(text);
        EXPECT_TRUE(script) << good << ": " << (script ? "" : script.error().localizedDescription());
    }
}

// The counter inside the lambda shows whether the macro evaluated its arguments, which a look at
// the log alone could not tell.
TEST_F(RecordTest, LinesAreFormattedOnlyWhenTheirLevelIsOn) {
    int formatted = 0;
    auto expensive = [&] {
        ++formatted;
        return std::string("value");
    };
    // The mask outlives this test's own objects, so the old one is kept and put back below. The
    // checks in between are non-fatal, so a failing one does not skip the restore.
    const int previous = log::setlogmask(log::logUpTo(kHealthLogLevelInfo));
    KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] debug {}", expensive());
    EXPECT_EQ(formatted, 0) << "a debug line is not formatted when debug is off";
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] info {}", expensive());
    healthLog(kHealthLogLevelError, "[WRKT] error {}", 3);
    healthLogf(kHealthLogLevelError, "[WRKT] printf %s=%lu", "count", 5ul);
    healthLogf(kHealthLogLevelDebug, "[WRKT] printf debug %d", 1);
    log::setlogmask(log::logUpTo(kHealthLogLevelDebug));
    KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] debug {}", expensive());
    log::setlogmask(previous);
    // Two of the three macro calls count: the info line, and the debug line logged after the mask
    // was widened.
    EXPECT_EQ(formatted, 2);
    EXPECT_EQ(logs().messages(), (std::vector<std::string>{"[WRKT] info value", "[WRKT] error 3", "[WRKT] printf count=5",
                                                           "[WRKT] debug value"}));
    // The numbers are syslog priorities: 6 is info, 3 is error, 7 is debug. The order matches the
    // messages above.
    EXPECT_EQ(logs().priorities(), (std::vector<int>{6, 3, 3, 7}));
}

TEST_F(RecordTest, TheInternalInstallSwitchIsOffUnlessTheSettingOrATestTurnsItOn) {
    EXPECT_FALSE(isQuillonInternalInstall());
    setQuillonInternalInstallForTests(true);
    EXPECT_TRUE(isQuillonInternalInstall());
    // The test override lives in a singleton, so a reset returns the switch to its default.
    kestros::resetSingletonsForTests();
    EXPECT_FALSE(isQuillonInternalInstall());

    // The check above has already asked for the switch; the reset makes sure no answer held from
    // then can hide the setting written next.
    kestros::resetSingletonsForTests();
    ASSERT_TRUE(prefs::setAppValue(kInternalInstallPreferenceKey, plist::Value(true), kInternalInstallPreferencesDomain));
    prefs::appSynchronize(kInternalInstallPreferencesDomain);
    EXPECT_TRUE(isQuillonInternalInstall()) << "the setting of the health domain";
}

TEST_F(RecordTest, TheServiceReadsASavedWorkoutsSeedFileLikeTheFuzzerDoes) {
    const std::filesystem::path corpus = KESTROS_HEALTH_SOURCE_DIR "/fuzz/corpus/kestros_health_saved_workouts_fuzz";
    std::ifstream in(corpus / "two-workouts.bplist", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    // The span borrows the string's bytes, so the string has to outlive the call. The file was
    // opened in binary mode so that no byte is translated on the way in.
    auto workouts = decodeSavedWorkouts(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(workouts) << workouts.error().description();
    // Fatal, because the two lines below index into the list; they also fix the order in which the
    // workouts come back.
    ASSERT_EQ(workouts->size(), 2u);
    EXPECT_EQ((*workouts)[0]->workoutActivityType(), 37u);
    EXPECT_EQ((*workouts)[1]->workoutActivityType(), 13u);
}

}  // namespace
}  // namespace kestros::health
