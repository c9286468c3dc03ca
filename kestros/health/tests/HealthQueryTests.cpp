// The store's saved workouts and queries: saving to the file under the device root, sample
// queries with predicates, sorting and limits, the anchored heart-rate query, the observer query,
// a damaged file, and keep-alive registrations.
#include <gtest/gtest.h>

#include "HealthTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::health {
namespace {

using testing::LiveWorkoutTest;
using QueryTest = LiveWorkoutTest;

// The duration comes in minutes and is turned into seconds for the end date. The indoor key is
// written only when `indoor` is true, so an outdoor workout has no such key at all, rather than
// one set to false. The predicates below that ask for false must therefore match a missing key.
WorkoutPtr makeWorkout(uint64_t type, double start, double minutes, double meters, double kcal, bool indoor = false) {
    plist::Value metadata = indoor ? plist::Value::dictionary({{kMetadataKeyIndoorWorkout, plist::Value(true)}})
                                   : plist::Value::dictionary({});
    return Workout::workoutWithActivityType(type, start, start + minutes * 60, {},
                                            Quantity::quantityWithUnit(kUnitKilocalorie, kcal),
                                            Quantity::quantityWithUnit(kUnitMeter, meters), metadata);
}

// Adds helpers that make the store's asynchronous calls look synchronous: each one starts the
// operation, drains the queues and then checks that the callback has run.
class SavedWorkoutsTest : public QueryTest {
protected:
    // `ok` starts false, so a callback that never comes fails in the same way as a refused save.
    // The ASSERT leaves only this helper, not the calling test. Tests that expect a save to fail
    // call `saveObject` themselves.
    void save(const WorkoutPtr& w) {
        bool ok = false;
        store.saveObject(w, [&](bool success, const std::optional<Error>&) { ok = success; });
        drain();
        ASSERT_TRUE(ok);
    }

    // Runs one sample query to its end and returns its samples. The handler captures locals by
    // reference, which holds only because `drain()` delivers the answer before this function
    // returns.
    std::vector<SamplePtr> query(PredicatePtr predicate, size_t limit, std::vector<SortDescriptor> sort,
                                 std::optional<Error>* error = nullptr) {
        std::vector<SamplePtr> out;
        bool answered = false;
        auto q = SampleQuery::create(SampleType::Workout, std::move(predicate), limit, std::move(sort),
                                     [&](const std::shared_ptr<SampleQuery>&, const std::vector<SamplePtr>& r,
                                         const std::optional<Error>& e) {
                                         // The answer must arrive on the store's answer queue,
                                         // whichever test runs the query.
                                         EXPECT_TRUE(store.answerQueue()->isCurrent());
                                         out = r;
                                         answered = true;
                                         // Assigned on success too, so a caller's optional is
                                         // cleared when the query gives no error.
                                         if (error) *error = e;
                                     });
        store.executeQuery(q);
        drain();
        // An empty result looks the same as no answer at all, so a separate flag shows that the
        // handler ran.
        EXPECT_TRUE(answered);
        // A sample query answers once and then ends by itself; nothing here calls `stopQuery`.
        // This holds for a failed query as well.
        EXPECT_FALSE(q->isRunning());
        return out;
    }
};

// Reduces samples to their activity types and keeps their order, so that sorting can be checked.
// The cast is to a reference, so a sample that is not a workout throws and fails the test.
std::vector<uint64_t> types(const std::vector<SamplePtr>& samples) {
    std::vector<uint64_t> out;
    for (const auto& s : samples) out.push_back(dynamic_cast<const Workout&>(*s).workoutActivityType());
    return out;
}

// Saves five workouts that differ in type, start, length, distance, energy, place and source, then
// runs a table of queries against them. Only activity types are compared in the table, so the one
// case where the type cannot tell two runs apart is checked again by its energy at the end.
TEST_F(SavedWorkoutsTest, SampleQueriesFilterSortAndLimitTheSavedWorkouts) {
    // type, start offset, minutes, meters, kcal, indoor
    save(makeWorkout(37, start - 3000, 30, 5000, 300));
    save(makeWorkout(52, start - 2000, 60, 4000, 200));
    save(makeWorkout(13, start - 1000, 45, 20000, 500));
    save(makeWorkout(37, start - 500, 20, 3000, 250, true));
    // This run is the newest, the longest at 90 minutes and the highest in energy, but it comes
    // from another source. Queries without a source predicate see it, and those limited to this
    // wrist device must not.
    auto other = makeWorkout(37, start - 100, 90, 15000, 900);
    other->setSource({"Phone", "com.quillon.phone"});
    save(other);

    // One row of the table; `types` holds the expected activity types in answer order.
    struct Case {
        const char* name;
        PredicatePtr predicate;
        size_t limit;
        std::vector<SortDescriptor> sort;
        std::vector<uint64_t> types;
    };
    // The false in a sort descriptor means descending. By start date the offsets run -100, -500,
    // -1000, -2000, -3000, which gives 37, 37, 13, 52, 37. The longest duration is the 90-minute
    // run of the other source; without it the 60-minute workout of type 52 would win. In the
    // energy row the source predicate drops the 900 kcal run and the metadata predicate the indoor
    // one, which leaves a single 37.
    const Case cases[] = {
        {"newest first, any source", nullptr, kQueryNoLimit, {{WorkoutSortIdentifier::StartDate, false}}, {37, 37, 13, 52, 37}},
        {"this wrist device, newest", Predicate::predicateForObjectsFromThisWristDevice(), 1,
         {{WorkoutSortIdentifier::StartDate, false}}, {37}},
        {"longest distance", Predicate::predicateForObjectsFromThisWristDevice(), 2,
         {{WorkoutSortIdentifier::TotalDistance, false}}, {13, 37}},
        {"longest duration", nullptr, 1, {{WorkoutSortIdentifier::Duration, false}}, {37}},
        {"most energy of walks and runs outdoors",
         Predicate::andPredicateWithSubpredicates({Predicate::predicateForWorkoutsWithActivityType(37),
                                                   Predicate::predicateForObjectsWithMetadataBool(kMetadataKeyIndoorWorkout, false),
                                                   Predicate::predicateForObjectsFromThisWristDevice()}),
         kQueryNoLimit, {{WorkoutSortIdentifier::TotalEnergyBurned, false}}, {37}},
        {"indoor runs", Predicate::andPredicateWithSubpredicates({Predicate::predicateForWorkoutsWithActivityType(37),
                                                                  Predicate::predicateForObjectsWithMetadataBool(kMetadataKeyIndoorWorkout, true)}),
         kQueryNoLimit, {}, {37}},
        {"no cycling indoors", Predicate::andPredicateWithSubpredicates({Predicate::predicateForWorkoutsWithActivityType(13),
                                                                         Predicate::predicateForObjectsWithMetadataBool(kMetadataKeyIndoorWorkout, true)}),
         kQueryNoLimit, {}, {}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(types(query(c.predicate, c.limit, c.sort)), c.types);
    }
    // The sort of the energy case picked the outdoor run of 300 kcal, not the indoor one.
    auto outdoor = query(Predicate::andPredicateWithSubpredicates(
                             {Predicate::predicateForWorkoutsWithActivityType(37),
                              Predicate::predicateForObjectsWithMetadataBool(kMetadataKeyIndoorWorkout, false),
                              Predicate::predicateForObjectsFromThisWristDevice()}),
                         1, {});
    // Stops the test before `outdoor[0]` is read from an empty list.
    ASSERT_EQ(outdoor.size(), 1u);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(dynamic_cast<const Workout&>(*outdoor[0]).totalEnergyBurned(), kUnitKilocalorie), 300);
}

// Takes a live workout through its whole life: it runs under a script, is ended, is saved, and is
// then read back from the service as a finished record.
TEST_F(SavedWorkoutsTest, ASavedLiveWorkoutIsInTheFileWithItsIdentityGoalAndTotals) {
    useScript(R"({"timeline": [{"at": 60, "distance": 1000, "activeEnergy": 80, "basalEnergy": 9}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    // Two minutes pass the script's only step at 60 seconds, so its totals of 1000 m and 9 kcal
    // basal energy are in place before the end.
    advanceSeconds(120);
    // The end date is the current test time, 120 seconds after the start, and the expected
    // duration below rests on this.
    workout->endWorkoutWithDate(time::absoluteTime(), {}, nullptr);
    drain();
    bool saved = false;
    store._saveActiveWorkout(workout, [&](bool ok, const std::optional<Error>&) { saved = ok; });
    drain();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::filesystem::exists(root::path(kSavedWorkoutsPath)));

    auto saved1 = HealthService::shared().savedWorkouts();
    ASSERT_EQ(saved1.size(), 1u);
    const auto& w = *saved1[0];
    EXPECT_EQ(w.className(), kWorkoutClassName) << "saved as a finished record";
    EXPECT_EQ(w.uuid(), workout->uuid());
    EXPECT_TRUE(w.source().isThisWristDevice());
    EXPECT_DOUBLE_EQ(w.duration(), 120);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(w.totalDistance(), kUnitMeter), 1000);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(w.totalBasalEnergyBurned(), kUnitKilocalorie), 9);
    // This test sets no goal itself; the 5000 m distance goal belongs to the workout that
    // `beginAndActivate` starts.
    EXPECT_EQ(w.goalType(), kWorkoutGoalTypeDistance);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(w.goal(), kUnitMeter), 5000);
    EXPECT_FALSE(HealthService::shared().liveWorkout()) << "a saved workout is no longer live";

    // Saving again replaces the record rather than adding a second.
    store._saveActiveWorkout(workout, nullptr);
    drain();
    EXPECT_EQ(HealthService::shared().savedWorkouts().size(), 1u);
}

TEST_F(SavedWorkoutsTest, ADamagedFileReadsAsNoWorkoutsAndIsKeptAsideByTheNextSave) {
    const auto path = root::path(kSavedWorkoutsPath);
    // Nothing has been saved yet in this test, so the parent directory is made here before the
    // file is written directly.
    ASSERT_TRUE(root::createDirectories(path.parent_path()));
    // Two good entries and one that is not a workout: the list as a whole does not decode.
    auto good = encodeSavedWorkouts({makeWorkout(37, start, 10, 100, 10), makeWorkout(52, start + 100, 20, 200, 20)});
    ASSERT_TRUE(good);
    // The encoded list is decoded again so that a bad entry can be added beside real ones, which
    // keeps the outer property list well formed.
    auto list = plist::decode(std::span(reinterpret_cast<const uint8_t*>(good->data()), good->size()));
    ASSERT_TRUE(list);
    std::vector<plist::Value> entries;
    for (size_t i = 0; i < list->get("workouts")->size(); ++i) entries.push_back(*list->get("workouts")->get(i));
    // Three raw bytes stand where an encoded workout belongs. This one entry is enough to make the
    // whole list read as empty, the two good workouts included.
    entries.push_back(plist::Value::data(std::vector<uint8_t>{'n', 'o', 't'}));
    auto damaged = plist::encodeBinary(
        plist::Value::dictionary({{"version", plist::Value(int64_t{1})}, {"workouts", plist::Value::array(entries)}}));
    ASSERT_TRUE(damaged);
    // Kept to compare byte for byte with the file that is set aside later.
    const std::string original(damaged->begin(), damaged->end());
    ASSERT_TRUE(root::writeFileAtomically(path, original));

    // Reading damaged data is treated as having no workouts: the query succeeds with an empty list
    // and only the log tells of the damage.
    std::optional<Error> error;
    EXPECT_TRUE(query(nullptr, kQueryNoLimit, {}, &error).empty());
    EXPECT_FALSE(error) << "the query answers an empty list, not an error";
    EXPECT_TRUE(logs().contains("saved workouts at")) << "the damage is logged";

    // The save moves the damaged file to the `.damaged` name and writes a new list. The count is
    // then 1, not 3, because the good entries are not carried over.
    save(makeWorkout(37, start + 500, 10, 100, 10));
    EXPECT_EQ(HealthService::shared().savedWorkouts().size(), 1u) << "the save starts a new list";
    auto aside = root::readFile(std::filesystem::path(path.string() + ".damaged"));
    ASSERT_TRUE(aside) << "the damaged file is kept aside";
    EXPECT_EQ(std::string(aside->begin(), aside->end()), original);
    EXPECT_TRUE(logs().contains(".damaged"));

    // A second damaged file does not replace the first one kept aside.
    ASSERT_TRUE(root::writeFileAtomically(path, "bplist00 this is not a workout list"));
    // The file now starts with the binary property list signature but has no valid body, so this
    // save has to set aside a second file while `.damaged` is already taken.
    save(makeWorkout(37, start + 900, 10, 100, 10));
    EXPECT_EQ(HealthService::shared().savedWorkouts().size(), 1u);
    aside = root::readFile(std::filesystem::path(path.string() + ".damaged"));
    ASSERT_TRUE(aside);
    // The first file set aside still holds its original bytes; the second one got the `-2` suffix
    // instead of overwriting it.
    EXPECT_EQ(std::string(aside->begin(), aside->end()), original);
    EXPECT_TRUE(root::readFile(std::filesystem::path(path.string() + ".damaged-2")));
}

// Unlike damaged content, which is set aside and replaced, a file that cannot be read at all makes
// the save fail, as its content may still be good.
TEST_F(SavedWorkoutsTest, AFileThatCannotBeReadIsLeftAloneAndTheSaveIsRefused) {
    // A directory in the file's place cannot be read (as a file that is there but unreadable).
    const auto path = root::path(kSavedWorkoutsPath);
    // Creates a directory at the full path of the file, not just at its parent.
    ASSERT_TRUE(root::createDirectories(path));
    // Starts true, so the check below also fails if the callback never comes.
    bool ok = true;
    std::optional<Error> error;
    store.saveObject(makeWorkout(37, start, 10, 100, 10), [&](bool success, const std::optional<Error>& e) {
        ok = success;
        error = e;
    });
    drain();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kHealthErrorDatabaseInaccessible);
    EXPECT_TRUE(std::filesystem::is_directory(path)) << "the unreadable file stays where it is";
    // Nothing was moved aside either, so a refused save leaves the disk as it was.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path.string() + ".damaged")));
}

TEST_F(SavedWorkoutsTest, AFailedQueryOrSaveAnswersTheError) {
    // `failNext` arms one failure for one kind of operation, and the next operation of that kind
    // uses it up. The query still answers and ends, as the helper checks, but with an error and no
    // samples.
    HealthService::shared().failNext(HealthOperation::SampleQuery, healthError(kHealthErrorDatabaseInaccessible, "locked"));
    std::optional<Error> error;
    EXPECT_TRUE(query(nullptr, 1, {}, &error).empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kHealthErrorDatabaseInaccessible);

    HealthService::shared().failNext(HealthOperation::Save, healthError(kHealthErrorDatabaseInaccessible, "locked"));
    bool ok = true;
    // Calls the store directly because the `save` helper asserts success.
    store.saveObject(makeWorkout(37, start, 1, 1, 1), [&](bool success, const std::optional<Error>&) { ok = success; });
    drain();
    EXPECT_FALSE(ok);
    // A failed save must leave no record behind.
    EXPECT_TRUE(HealthService::shared().savedWorkouts().empty());
}

// The count goes to 1 at start, to 2 with the matching save, and stays there for the save from
// another source and for the one after the stop.
TEST_F(SavedWorkoutsTest, TheObserverQueryIsToldAtStartAndOnEachMatchingSaveUntilStopped) {
    int told = 0;
    auto observer = ObserverQuery::create(SampleType::Workout, Predicate::predicateForObjectsFromThisWristDevice(),
                                          [&](const std::shared_ptr<ObserverQuery>&, ObserverQuery::Completion done,
                                              const std::optional<Error>& e) {
                                              EXPECT_FALSE(e);
                                              ++told;
                                              // The observer calls the completion it is handed
                                              // each time it is told.
                                              done();
                                          });
    store.executeQuery(observer);
    // Executed twice before the drain, so both requests are pending together and must still give a
    // single first call.
    store.executeQuery(observer);
    drain();
    EXPECT_EQ(told, 1) << "once at start, and a second execute changes nothing";
    save(makeWorkout(37, start, 10, 100, 10));
    EXPECT_EQ(told, 2);
    auto phone = makeWorkout(37, start, 10, 100, 10);
    phone->setSource({"Phone", "com.quillon.phone"});
    save(phone);
    EXPECT_EQ(told, 2) << "a workout of another source does not match";
    store.stopQuery(observer);
    // This workout has the default source, as the one that raised the count to 2 did, so only the
    // stop keeps it from being counted.
    save(makeWorkout(52, start, 10, 100, 10));
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(observer->isRunning());
}

// Follows one anchored query through its first results, an update, an injected error and a stop,
// writing each answer as a line of text so that order and handler are checked together.
TEST_F(QueryTest, TheHeartRateQueryGivesSamplesFromItsStartThenEachNewOneAndAnInjectedError) {
    auto& service = HealthService::shared();
    // Ten seconds before the start, so the predicate leaves it out. The next sample lies exactly
    // on the start and is kept, since the bound is inclusive.
    service.addHeartRateSample(90, start - 10);
    service.addHeartRateSample(95, start);
    drain();
    std::vector<std::string> answers;
    // Builds a handler that puts its own label in front of the rates, for example "results 95".
    // `which` is captured by value because the returned lambda outlives this call, while `answers`
    // is shared by both handlers.
    auto describe = [&](const char* which) {
        return [&answers, which](const std::shared_ptr<AnchoredObjectQuery>&, const std::vector<SamplePtr>& added,
                                 uint64_t, const std::optional<Error>& e) {
            std::string line = which;
            for (const auto& s : added)
                line += fmt::format(" {:g}", *doubleValueForUnit(dynamic_cast<const QuantitySample&>(*s).quantity(),
                                                                 kUnitCountPerMinute));
            if (e) line += " error";
            answers.push_back(line);
        };
    };
    auto q = AnchoredObjectQuery::create(SampleType::HeartRate, Predicate::predicateForSamplesWithStartDateOnOrAfter(start),
                                         kAnchoredQueryNoAnchor, kQueryNoLimit, describe("results"));
    // Set before the query is executed. The first answer goes to the results handler and later
    // ones to this one.
    q->setUpdateHandler(describe("update"));
    store.executeQuery(q);
    drain();
    service.addHeartRateSample(120, start + 5);
    drain();
    // With a query already running, the error reaches its update handler at the next drain,
    // without a new sample to trigger it.
    service.failNext(HealthOperation::AnchoredQuery, healthError(kHealthErrorUnknown, "sensor"));
    drain();
    EXPECT_TRUE(q->isRunning()) << "an error does not stop the query";
    store.stopQuery(q);
    // Added after the stop, so 130 must not appear among the answers.
    service.addHeartRateSample(130, start + 6);
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"results 95", "update 120", "update error"}));
}

TEST_F(QueryTest, NoAnswerComesOnceStopQueryHasReturned) {
    int answers = 0;
    auto q = AnchoredObjectQuery::create(SampleType::HeartRate, nullptr, kAnchoredQueryNoAnchor, kQueryNoLimit,
                                         [&](const auto&, const auto&, uint64_t, const std::optional<Error>&) { ++answers; });
    q->setUpdateHandler([&](const auto&, const auto&, uint64_t, const std::optional<Error>&) { ++answers; });
    store.executeQuery(q);
    drain();
    // The first answer comes although this test has added no sample before it.
    ASSERT_EQ(answers, 1);
    // There is no drain between this line and the stop, so the reading is still on its way when
    // `stopQuery` is called.
    HealthService::shared().addHeartRateSample(120, start + 5);
    store.stopQuery(q);
    drain();
    EXPECT_EQ(answers, 1) << "a reading queued before the stop does not reach the stopped query";
}

TEST_F(QueryTest, AnErrorInjectedBeforeTheQueryRunsIsItsFirstAnswer) {
    HealthService::shared().failNext(HealthOperation::AnchoredQuery, healthError(kHealthErrorUnknown, "sensor"));
    // No query is running during this drain, so the armed error must stay pending until one is
    // executed.
    drain();
    int errors = 0;
    auto q = AnchoredObjectQuery::create(SampleType::HeartRate, nullptr, kAnchoredQueryNoAnchor, kQueryNoLimit,
                                         [&](const auto&, const auto&, uint64_t, const std::optional<Error>& e) { errors += e ? 1 : 0; });
    store.executeQuery(q);
    drain();
    // Exactly one error: the failure is used up by the first answer and not given again.
    EXPECT_EQ(errors, 1);
}

// One script step may carry a list of rates, and they arrive in list order. A rate of 0 is passed
// on as a reading and not dropped.
TEST_F(QueryTest, TheScriptsHeartRatesReachARunningQuery) {
    useScript(R"({"timeline": [{"at": 3, "heartRate": [110, 0]}, {"at": 9, "heartRate": 115}]})");
    std::vector<double> rates;
    auto q = AnchoredObjectQuery::create(SampleType::HeartRate, Predicate::predicateForSamplesWithStartDateOnOrAfter(start),
                                         kAnchoredQueryNoAnchor, kQueryNoLimit,
                                         [&](const auto&, const std::vector<SamplePtr>& added, uint64_t, const auto&) {
                                             for (const auto& s : added)
                                                 rates.push_back(*doubleValueForUnit(
                                                     dynamic_cast<const QuantitySample&>(*s).quantity(), kUnitCountPerMinute));
                                         });
    // The query runs before the workout starts, so the readings reach it as the script produces
    // them.
    store.executeQuery(q);
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    // Ten seconds cover both script steps, at 3 and at 9.
    advanceSeconds(10);
    EXPECT_EQ(rates, (std::vector<double>{110, 0, 115}));
    store.stopQuery(q);
    drain();
}

// After a reattach the script's earlier steps must not be recorded a second time, while its
// remaining steps still have to play.
TEST_F(QueryTest, AReattachedWorkoutDoesNotRecordItsEarlierHeartRatesAgain) {
    useScript(R"({"timeline": [{"at": 30, "heartRate": 101}, {"at": 60, "heartRate": 102}, {"at": 120, "heartRate": 103}]})");
    std::vector<double> rates;
    // No update handler is set on this query, so answers after the first come to this handler too.
    auto q = AnchoredObjectQuery::create(SampleType::HeartRate, Predicate::predicateForSamplesWithStartDateOnOrAfter(start),
                                         kAnchoredQueryNoAnchor, kQueryNoLimit,
                                         [&](const auto&, const std::vector<SamplePtr>& added, uint64_t, const auto&) {
                                             for (const auto& s : added)
                                                 rates.push_back(*doubleValueForUnit(
                                                     dynamic_cast<const QuantitySample&>(*s).quantity(), kUnitCountPerMinute));
                                         });
    store.executeQuery(q);
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    // Ninety seconds pass the steps at 30 and 60 but not the one at 120.
    advanceSeconds(90);
    // Interrupts the live workout, so that there is something to reattach.
    HealthService::shared().reportErrorOnLiveWorkout(healthError(kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    store._reattachWorkout(workout, nullptr);
    drain();
    EXPECT_EQ(rates, (std::vector<double>{101, 102}));
    // 90 + 30 reaches the step at 120 seconds, so the script goes on from the workout's elapsed
    // time and does not start over.
    advanceSeconds(30);
    EXPECT_EQ(rates, (std::vector<double>{101, 102, 103})) << "later readings still come";
    store.stopQuery(q);
    drain();
}

// Follows one identifier through register, renew, lapse, a failed register and a failed
// unregister, collecting every callback in order.
TEST_F(QueryTest, KeepAliveRegistrationsLastTheirIntervalUnlessRenewedOrUnregistered) {
    std::vector<std::string> answers;
    auto note = [&](const char* what) {
        return [&answers, what](const std::optional<Error>& e) { answers.push_back(fmt::format("{} {}", what, e ? "error" : "ok")); };
    };
    auto& service = HealthService::shared();
    store.registerKeepAliveWithIdentifier("WorkoutSession", note("register"));
    drain();
    EXPECT_EQ(service.keepAliveIdentifiers(), std::set<std::string>{"WorkoutSession"});
    // Measured in intervals, the first registration would lapse at 1.0. Renewing at 0.5 moves that
    // to 1.5, so it still holds at 0.5 + 0.75 = 1.25 and is gone at 2.25.
    advanceSeconds(HealthStore::keepAliveExpirationInterval() / 2);
    store.registerKeepAliveWithIdentifier("WorkoutSession", note("register"));
    drain();
    advanceSeconds(HealthStore::keepAliveExpirationInterval() * 0.75);
    EXPECT_EQ(service.keepAliveIdentifiers().size(), 1u) << "renewed at half the interval";
    advanceSeconds(HealthStore::keepAliveExpirationInterval());
    EXPECT_TRUE(service.keepAliveIdentifiers().empty()) << "lapsed";

    // Only the first of the two register calls takes this failure; the second succeeds and puts
    // the identifier back.
    service.failNext(HealthOperation::RegisterKeepAlive, healthError(kHealthErrorUnknown, "busy"));
    store.registerKeepAliveWithIdentifier("WorkoutSession", note("register"));
    store.registerKeepAliveWithIdentifier("WorkoutSession", note("register"));
    // Armed while the register calls may still be waiting for the drain. Failures are kept apart
    // by operation, so this one can only meet an unregister.
    service.failNext(HealthOperation::UnregisterKeepAlive, healthError(kHealthErrorUnknown, "busy"));
    store.unregisterKeepAliveWithIdentifier("WorkoutSession", note("unregister"));
    // The first unregister fails, and this second one succeeds and leaves the set empty.
    store.unregisterKeepAliveWithIdentifier("WorkoutSession", note("unregister"));
    drain();
    EXPECT_TRUE(service.keepAliveIdentifiers().empty());
    // Answers come in the order of the calls, and a renewal answers like a first registration. The
    // lapse adds no entry, so a registration that runs out does so without calling back.
    EXPECT_EQ(answers, (std::vector<std::string>{"register ok", "register ok", "register error", "register ok",
                                                 "unregister error", "unregister ok"}));
}

}  // namespace
}  // namespace kestros::health
