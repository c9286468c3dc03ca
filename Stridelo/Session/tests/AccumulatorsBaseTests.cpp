// The common accumulator life cycle and the energy, distance and time accumulators: when the
// update callback runs, what demonstration data changes, and what their archives hold.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"
#include "Stridelo/Session/tests/AccumulatorsTestSupport.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/fitness/HeartRateBuffer.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"

namespace stridelo::accumulatortest {
namespace {

// Records the subclass steps.
class RecordingAccumulator : public SRLSessionActivityDataAccumulator {
public:
    // Dates in call order. The size tells how many starts really reached the subclass, so a start
    // the base class ignores leaves no trace here.
    std::vector<double> startDates;
    int stops = 0;

protected:
    // The handler argument is left unused because the tests read the stored one back through
    // updateHandler() and call it themselves.
    void accumulatorDidStartWithStartDate(double date, const SRLSessionActivityUpdateHandler&) override {
        startDates.push_back(date);
    }
    void accumulatorDidStop() override { ++stops; }
};

// Decoding takes an explicit list of class names. The activity type is added to the accumulators'
// own list because heart-rate and pace accumulators archive one inside themselves.
std::set<std::string> allowedClasses() {
    std::set<std::string> allowed(SRLAccumulatorArchivableClassNames().begin(), SRLAccumulatorArchivableClassNames().end());
    allowed.insert(SRLSessionActivityType::kClassName);
    return allowed;
}

// Archives an accumulator and decodes the bytes into a new object. A failure is recorded as a test
// failure and answered with null, so callers assert the result before they use it.
template <class T>
std::shared_ptr<T> roundTrip(const std::shared_ptr<T>& accumulator) {
    // Registered on each call, so that no test depends on another one having run first.
    SRLRegisterAccumulatorArchivableClasses();
    SRLRegisterTypeArchivableClasses();
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(accumulator));
    EXPECT_TRUE(data.ok());
    if (!data.ok()) return nullptr;
    auto decoded = kestros::plist::unarchive<T>(*data, allowedClasses());
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? *decoded : nullptr;
}

// The keys the root object of an archive was encoded with.
std::set<std::string> archivedKeys(const std::shared_ptr<const kestros::plist::Archivable>& object) {
    // Each failure below returns an empty set. The caller compares with sets that hold at least
    // one key, so a broken archive shows up as a mismatch and not as a pass.
    std::set<std::string> keys;
    auto data = kestros::plist::archivedData(object);
    if (!data.ok()) return keys;
    auto archive = kestros::plist::decodeBinary(*data);
    if (!archive.ok()) return keys;
    // A keyed archive is a flat table of objects. The root entry under $top holds a UID, which is
    // the index of the root object in that table: UID 1 means the second entry of $objects.
    const auto* objects = archive->get("$objects");
    const auto* top = archive->get("$top");
    if (!objects || !top || !top->get("root")) return keys;
    const auto* root = objects->get(size_t(top->get("root")->uidValue()));
    if (!root) return keys;
    // Names that begin with $ belong to the archiver, such as $class, and are left out so that
    // just the accumulator's own keys are compared.
    for (const auto& entry : root->entries())
        if (!entry.first.starts_with("$")) keys.insert(entry.first);
    return keys;
}

class AccumulatorsBaseTest : public AccumulatorTest {};

TEST_F(AccumulatorsBaseTest, ASecondStartKeepsTheFirstDateAndCallbackAndRestartBeginsAfreshFromNow) {
    auto accumulator = std::make_shared<RecordingAccumulator>();
    int first = 0, second = 0;
    accumulator->startAccumulatingWithStartDate(100, [&] { ++first; });
    // The accumulator is already running, so this start is dropped as a whole: neither the date
    // 200 nor the second callback replaces what the first start stored.
    accumulator->startAccumulatingWithStartDate(200, [&] { ++second; });
    EXPECT_TRUE(accumulator->isAccumulating());
    EXPECT_EQ(accumulator->startDates, std::vector<double>{100});
    accumulator->updateHandler()();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    advance(5s);
    // A restart is a stop followed by a start, so both hooks run once more. The new date is the
    // clock's current time, five seconds on, and not the original 100.
    accumulator->restartAccumulating();
    EXPECT_EQ(accumulator->stops, 1);
    ASSERT_EQ(accumulator->startDates.size(), 2u);
    EXPECT_EQ(accumulator->startDates[1], kestros::time::absoluteTime());
    // A stop clears the handler, as the end of this test shows, so a restart has to carry it over
    // into the new start. Without that the accumulator would run on with nobody to call.
    ASSERT_TRUE(accumulator->updateHandler());
    accumulator->updateHandler()();
    EXPECT_EQ(first, 2);

    accumulator->stopAccumulating();
    // The second call finds nothing running and must not reach the hook. The total of 2 is one
    // stop from the restart and one from the line above.
    accumulator->stopAccumulating();
    EXPECT_EQ(accumulator->stops, 2);
    EXPECT_FALSE(accumulator->updateHandler());
    // Restarting an idle accumulator does nothing.
    accumulator->restartAccumulating();
    EXPECT_FALSE(accumulator->isAccumulating());
    EXPECT_EQ(accumulator->startDates.size(), 2u);
}

TEST_F(AccumulatorsBaseTest, DistanceCallsBackOnlyWhileAccumulatingAndEnergyAlsoAfterAStop) {
    auto distance = std::make_shared<SRLSessionActivityDistanceAccumulator>();
    auto energy = std::make_shared<SRLSessionActivityEnergyBurnAccumulator>();
    int distanceCalls = 0, energyCalls = 0;

    // Set before a start: the value is stored although no handler has been given yet.
    distance->setDistance(50);
    EXPECT_EQ(distance->distance(), 50);
    EXPECT_EQ(distanceCalls, 0);

    distance->startAccumulatingWithUpdateHandler([&] { ++distanceCalls; });
    energy->startAccumulatingWithUpdateHandler([&] { ++energyCalls; });
    distance->setDistance(120.5);
    energy->setTotalActiveCaloriesBurned(12);
    energy->setTotalBasalCaloriesBurned(30);
    EXPECT_EQ(distanceCalls, 1);
    EXPECT_EQ(energyCalls, 1);  // basal energy never calls back

    // After the stop both accumulators still take new values. They differ in the callback:
    // distance falls silent, while a new active energy value still reaches the handler given at
    // the start.
    distance->stopAccumulating();
    energy->stopAccumulating();
    distance->setDistance(130);
    energy->setTotalActiveCaloriesBurned(14);
    energy->setTotalBasalCaloriesBurned(31);
    EXPECT_EQ(distanceCalls, 1);
    // The active values 12 and 14 make two calls; the basal values 30 and 31 add none.
    EXPECT_EQ(energyCalls, 2);
    EXPECT_EQ(distance->distance(), 130);
    EXPECT_EQ(energy->totalActiveCaloriesBurned(), 14);
    EXPECT_EQ(energy->totalBasalCaloriesBurned(), 31);
}

TEST_F(AccumulatorsBaseTest, TheTimeAccumulatorTicksEverySecondAndStaysFrozenAfterAStop) {
    auto time = std::make_shared<SRLSessionActivityTimeAccumulator>();
    int ticks = 0;
    EXPECT_EQ(time->elapsedTime(), 0);
    time->startAccumulatingWithStartDate(0, [&] { ++ticks; });
    // Read after the start and yet compared exactly, which relies on the test clock standing still
    // between the two lines.
    const double started = kestros::time::absoluteTime();
    EXPECT_EQ(time->startDate(), started);  // its own start, not the date passed in
    // Ticks fall at 1, 2 and 3 seconds. The extra half second shows that the elapsed time is
    // measured from the clock and not counted in ticks.
    runMainLoop(3500ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_NEAR(time->elapsedTime(), 3.5, 1e-6);

    time->stopAccumulating();
    // Two more seconds pass and change nothing, so the value is held at the moment of the stop and
    // no longer computed up to now.
    runMainLoop(2s);
    EXPECT_EQ(ticks, 3);
    EXPECT_NEAR(time->elapsedTime(), 3.5, 1e-6);
    // The timer cannot run again: a new start leaves the value frozen and nothing ticks.
    time->startAccumulatingWithUpdateHandler([&] { ++ticks; });
    runMainLoop(2s);
    EXPECT_EQ(ticks, 3);
    EXPECT_NEAR(time->elapsedTime(), 3.5, 1e-6);

    auto decoded = roundTrip(time);
    ASSERT_TRUE(decoded);
    // The elapsed time is not carried over: the copy begins at 0 and, unlike the stopped original,
    // it can be started and counts two seconds from there.
    EXPECT_EQ(decoded->elapsedTime(), 0);
    decoded->startAccumulatingWithUpdateHandler([] {});
    runMainLoop(2s);
    EXPECT_NEAR(decoded->elapsedTime(), 2, 1e-6);
    // The copy's timer is live at this point, so it is stopped before the test ends.
    decoded->stopAccumulating();
}

TEST_F(AccumulatorsBaseTest, ArchivesKeepTheValuesUnderTheirKeys) {
    auto energy = std::make_shared<SRLSessionActivityEnergyBurnAccumulator>();
    energy->setTotalActiveCaloriesBurned(210.5);
    energy->setTotalBasalCaloriesBurned(80.25);
    auto distance = std::make_shared<SRLSessionActivityDistanceAccumulator>();
    distance->setDistance(5012.5);
    auto type = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(37, false);
    auto heartRate = std::make_shared<SRLSessionActivityHeartRateAccumulator>(nullptr, type);
    // Each sample is a rate followed by two dates, here equal, and the samples lie a minute apart.
    // They are handed in directly, so the buffer fills although the accumulator was never started
    // and has no health store.
    heartRate->receivedNewHeartRateSamples({{120, 1000, 1000}, {140, 1060, 1060}});
    auto pace = std::make_shared<SRLSessionActivityPaceAccumulator>(type);

    auto e = roundTrip(energy);
    auto d = roundTrip(distance);
    auto h = roundTrip(heartRate);
    auto p = roundTrip(pace);
    ASSERT_TRUE(e && d && h && p);
    EXPECT_EQ(e->totalActiveCaloriesBurned(), 210.5);
    EXPECT_EQ(e->totalBasalCaloriesBurned(), 80.25);
    // Decoding leaves the accumulator without a health store.
    EXPECT_FALSE(e->healthStore());
    EXPECT_EQ(d->distance(), 5012.5);
    // The buffer has to come back unchanged. The next line reads it, which rules out that two
    // empty buffers were found equal.
    EXPECT_EQ(h->heartRateData(), heartRate->heartRateData());
    EXPECT_EQ(kestros::fitness::heartRateReadings(h->heartRateData()).size(), 2u);
    ASSERT_TRUE(h->activityType());
    EXPECT_TRUE(h->activityType()->isEqual(type));
    EXPECT_FALSE(h->mostRecentHeartRateSample());  // only the buffer is kept
    // This accumulator received no value before it was archived, so 0 is its starting value and
    // not the -1 of an expired pace.
    EXPECT_EQ(p->currentPace(), 0);
    ASSERT_TRUE(p->activityType());
    EXPECT_TRUE(p->activityType()->isEqual(type));

    // The keys as they stand.
    const std::pair<std::shared_ptr<const kestros::plist::Archivable>, std::vector<std::string>> keyed[] = {
        {energy, {"SRLSessionActivityEnergyBurnAccumulatorTotalActiveCaloriesBurned",
                  "SRLSessionActivityEnergyBurnAccumulatorTotalBasalCaloriesBurned"}},
        {distance, {"SRLSessionActivityDistanceAccumulatorDistance"}},
        {heartRate, {"SRLSessionActivityHeartRateAccumulatorHeartRateData", "SRLSessionActivityHeartRateAccumulatorActivityType"}},
        {pace, {"SRLSessionActivityPaceAccumulatorCurrentPace", "SRLSessionActivityPaceAccumulatorActivityType"}},
    };
    // Comparing sets leaves the order of the keys free, but a missing, renamed or additional key
    // fails. The names matter because a decoder finds a value only under the key it was written
    // with.
    for (const auto& [object, keys] : keyed) {
        EXPECT_EQ(archivedKeys(object), std::set<std::string>(keys.begin(), keys.end())) << object->className();
    }
    // An accumulator with neither readings nor a type must survive the trip too: it comes back
    // with an empty buffer and a null type, and decoding does not fail.
    auto plain = std::make_shared<SRLSessionActivityHeartRateAccumulator>();
    auto decodedPlain = roundTrip(plain);
    ASSERT_TRUE(decodedPlain);
    EXPECT_TRUE(decodedPlain->heartRateData().empty());
    EXPECT_FALSE(decodedPlain->activityType());
}

TEST_F(AccumulatorsBaseTest, MissingKeysDecodeAsZero) {
    // Archives itself under the name of another class and writes no keys. The decoder picks the
    // class by that name, so it builds a real accumulator from an archive that has none of its
    // values.
    struct Empty : kestros::plist::Archivable {
        std::string name;
        explicit Empty(std::string n) : name(std::move(n)) {}
        std::string className() const override { return name; }
        void encodeWithCoder(kestros::plist::Archiver&) const override {}
    };
    SRLRegisterAccumulatorArchivableClasses();
    for (const char* name : {SRLSessionActivityEnergyBurnAccumulator::kClassName, SRLSessionActivityDistanceAccumulator::kClassName,
                             SRLSessionActivityPaceAccumulator::kClassName}) {
        auto data = kestros::plist::archivedData(std::make_shared<const Empty>(name));
        ASSERT_TRUE(data.ok());
        // Decoded without a target type because the loop covers three classes; the casts below
        // find out which one was built.
        auto decoded = kestros::plist::unarchive(*data, allowedClasses());
        ASSERT_TRUE(decoded.ok()) << name;
        if (auto e = std::dynamic_pointer_cast<SRLSessionActivityEnergyBurnAccumulator>(*decoded)) {
            EXPECT_EQ(e->totalActiveCaloriesBurned(), 0);
            EXPECT_EQ(e->totalBasalCaloriesBurned(), 0);
        } else if (auto d = std::dynamic_pointer_cast<SRLSessionActivityDistanceAccumulator>(*decoded)) {
            EXPECT_EQ(d->distance(), 0);
        } else if (auto p = std::dynamic_pointer_cast<SRLSessionActivityPaceAccumulator>(*decoded)) {
            EXPECT_EQ(p->currentPace(), 0);
            EXPECT_FALSE(p->activityType());
        } else {
            // Reached when the object has none of the three classes, so a wrong result cannot pass
            // by matching no branch.
            ADD_FAILURE() << name;
        }
    }
}

TEST_F(AccumulatorsBaseTest, DemonstrationDataReplacesTheValuesAndWhatIsArchived) {
    auto energy = std::make_shared<SRLSessionActivityEnergyBurnAccumulator>();
    // Real values go in first, so that the end of the test can tell whether demonstration data
    // covers them or overwrites them.
    energy->setTotalActiveCaloriesBurned(10);
    energy->setTotalBasalCaloriesBurned(20);
    auto distance = std::make_shared<SRLSessionActivityDistanceAccumulator>();
    distance->setDistance(30);
    auto time = std::make_shared<SRLSessionActivityTimeAccumulator>();
    auto heartRate = std::make_shared<SRLSessionActivityHeartRateAccumulator>();
    heartRate->receivedNewHeartRateSamples({{90, kestros::time::absoluteTime(), kestros::time::absoluteTime()}});
    EXPECT_EQ(heartRate->currentHeartRate(), 90);

    // Objects that already exist change their answers at once, without a new value or a start. The
    // time accumulator was never started and still reports 61.5.
    showFakeData();
    EXPECT_EQ(energy->totalActiveCaloriesBurned(), 321);
    EXPECT_EQ(energy->totalBasalCaloriesBurned(), 123);
    EXPECT_EQ(distance->distance(), 4321);
    EXPECT_EQ(time->elapsedTime(), 61.5);
    EXPECT_EQ(heartRate->currentHeartRate(), 133);

    // Archived while the switch is on, so it is the demonstration numbers that get written.
    auto e = roundTrip(energy);
    auto d = roundTrip(distance);
    // Decoded with the demonstration switch off, they show what the archive holds.
    appDefaults().setBool(false, "showFakeData");
    // The switches are cached, so the changed default takes effect only once the cache has been
    // dropped.
    SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
    ASSERT_TRUE(e && d);
    EXPECT_EQ(e->totalActiveCaloriesBurned(), 321);
    EXPECT_EQ(e->totalBasalCaloriesBurned(), 123);
    EXPECT_EQ(d->distance(), 4321);
    // The live object is back at its real 10 while the decoded copy says 321: the stored value was
    // covered and not changed, but the archive took the demonstration number as if it were real.
    EXPECT_EQ(energy->totalActiveCaloriesBurned(), 10);
}

}  // namespace
}  // namespace stridelo::accumulatortest
