/*
 * Remembers workout habits in the app's preferences and answers questions about past workouts from
 * the health store. Values kept per activity type sit under keys ending in one shared text form of
 * the type and its place, which also keys the dictionary of workout counts. Each change to that
 * dictionary reads it whole, alters one count and writes it back; the location guess and the
 * activity order are worked out from a fresh read. Health questions become queries whose callbacks
 * capture no store object, so an answer may arrive after the store is gone. The newest workout
 * found for any type is archived into the preferences, and a later read decodes it again.
 */
#include "Stridelo/Setup/SRLSmartGoalStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"
#include "Stridelo/Session/SRLSessionActivitySupport.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/fitness/FitnessTypes.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/WorkoutPredicates.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Query.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo {

namespace {

using kestros::Error;
using kestros::health::QuantityPtr;
using kestros::health::Workout;
using kestros::plist::Value;

// Preference access and the backup calls both use this domain, so a key is backed up from the
// place it was written to.
constexpr const char* kAppDomain = "com.quillon.Stridelo";

kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults(kAppDomain); }

// The stored metric number; the two pace metrics follow the wearer's current pace choice.
uint64_t metricWithSelectedPace(uint64_t stored) {
    // The setters store the number as given and the swap happens at each read, so a changed pace
    // choice shows at once without rewriting stored values.
    const auto current = static_cast<uint64_t>(kestros::fitness::WorkoutMetric::CurrentPace);
    const auto average = static_cast<uint64_t>(kestros::fitness::WorkoutMetric::AveragePace);
    if (stored == current || stored == average) return static_cast<uint64_t>(kestros::fitness::selectedPaceMetric());
    return stored;
}

// A stored unsigned number: anything but a non-negative number reads as 0.
uint64_t storedUnsigned(std::string_view key) {
    // Zero stands for a missing value as well as a stored 0; a caller that must tell them apart
    // has to ask whether the key exists, as hasLastUsedGoalTypeForActivityType does.
    auto value = appDefaults().objectForKey(key);
    if (!value || !value->isNumber()) return 0;
    const double d = value->asDouble();
    // Written as a negated comparison so that NaN, which fails every ordered comparison, is turned
    // away together with negative numbers.
    if (!(d >= 0)) return 0;
    // The double above serves just the sign test, because it cannot hold every integer beyond 2^53
    // exactly.
    return value->asUInt64();
}

// The value of a goal type's metric in a workout: distance, duration in seconds, energy.
QuantityPtr goalValueOfWorkout(const Workout& workout, uint64_t goalType) {
    // These numbers must keep the meaning that workoutSortIdentifierForGoalType gives them in
    // bestGoalValueWithActivityType: the query sorts by one metric and this switch reads it back
    // from the workout found.
    switch (goalType) {
        case 1: return workout.totalDistance();
        case 2: return kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitSecond, workout.duration());
        case 3: return workout.totalEnergyBurned();
        default: return nullptr;
    }
}

// The handlers below outlive the call, and the store may be gone by then: they use none of it.
void storeCachedLastWorkout(const std::shared_ptr<const Workout>& workout) {
    if (!workout) return;
    // The cache decodes finished records only: a live workout (as the saving delegate is handed
    // it) is stored as the record made from it.
    std::shared_ptr<const Workout> record = workout;
    if (auto live = std::dynamic_pointer_cast<const kestros::health::ActiveWorkout>(workout)) record = live->finishedRecord();
    auto data = kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(record));
    // A failed archive returns before the write, so the workout cached earlier stays readable.
    if (!data) {
        KESTROS_HEALTH_LOG(3, "[WRKT] Cannot archive last workout: {}", data.error().description());
        return;
    }
    appDefaults().setObject(Value::data(std::move(*data)), kSRLCachedLastWorkoutDataKey);
}

// The backup call receives the key but not the value, so the preference has to be written first.
// The cached workout does not pass through here and is written without a backup.
void storeAndBackUp(uint64_t number, const std::string& key) {
    appDefaults().setObject(Value::integer(number), key);
    kestros::fitness::backUpDefaultsKey(kAppDomain, key);
}

}  // namespace

SRLSmartGoalStore::SRLSmartGoalStore() = default;

// The condition is evaluated before the chosen branch moves the pointer, so the argument is still
// intact when it is tested.
SRLSmartGoalStore::SRLSmartGoalStore(std::shared_ptr<kestros::health::HealthStore> healthStore)
    : healthStore_(healthStore ? std::move(healthStore) : kestros::health::HealthStore::create()) {}

std::shared_ptr<SRLSmartGoalStore> SRLSmartGoalStore::initWithHealthStore(std::shared_ptr<kestros::health::HealthStore> healthStore) {
    return std::make_shared<SRLSmartGoalStore>(std::move(healthStore));
}

std::shared_ptr<kestros::health::HealthStore> SRLSmartGoalStore::_healthStore() {
    // The lock covers the test and the creation together; otherwise two threads making the first
    // call could each create a health store and one would replace the other.
    std::lock_guard lock(healthStoreMutex_);
    if (!healthStore_) healthStore_ = kestros::health::HealthStore::create();
    return healthStore_;
}

bool SRLSmartGoalStore::isStoreDemoMode() { return kestros::retaildemo::isStoreDemoMode(); }
void SRLSmartGoalStore::setStoreDemoModeForTesting(bool storeDemo) { kestros::retaildemo::setStoreDemoModeForTesting(storeDemo); }

// ---------------------------------------------------------------- per-type memory

std::string SRLSmartGoalStore::_activityTypeKeyForActivityTypeIdentifier(uint64_t identifier, bool isIndoor) {
    // _activityTypeForWorkoutOccurenceKey parses this text back, so the number must stay in front
    // and "indoor" at the end. A changed format would also leave values stored under the old keys
    // unfound.
    return isIndoor ? fmt::format("{}.indoor", identifier) : fmt::format("{}", identifier);
}

std::string SRLSmartGoalStore::_activityTypeKeyForActivityType(const SRLSessionActivityType& type) {
    return _activityTypeKeyForActivityTypeIdentifier(type.identifier(), type.isIndoor());
}

std::string SRLSmartGoalStore::_goalValueAttributeNameForActivityType(const SRLSessionActivityType& type, uint64_t goalType) {
    std::string name = fmt::format("com.quillon.health.stridelo.goalvalue.activitytype_{}.goaltype_{}", type.identifier(), goalType);
    if (type.isIndoor()) name += ".indoor";
    return name;
}

uint64_t SRLSmartGoalStore::lastViewedMetricForActivityType(const SRLSessionActivityType& type) const {
    return metricWithSelectedPace(
        storedUnsigned(fmt::format(fmt::runtime(kSRLSmartGoalMetricKeyFormat), _activityTypeKeyForActivityType(type))));
}

uint64_t SRLSmartGoalStore::lastViewedAltMetricForActivityType(const SRLSessionActivityType& type) const {
    return metricWithSelectedPace(
        storedUnsigned(fmt::format(fmt::runtime(kSRLSmartGoalAltMetricKeyFormat), _activityTypeKeyForActivityType(type))));
}

// Only the plain metric number is stored, even for a pace metric; the getter applies the wearer's
// choice.
void SRLSmartGoalStore::setLastViewedMetric(uint64_t metric, const SRLSessionActivityType& type) {
    storeAndBackUp(metric, fmt::format(fmt::runtime(kSRLSmartGoalMetricKeyFormat), _activityTypeKeyForActivityType(type)));
}

void SRLSmartGoalStore::setLastViewedAltMetric(uint64_t metric, const SRLSessionActivityType& type) {
    storeAndBackUp(metric, fmt::format(fmt::runtime(kSRLSmartGoalAltMetricKeyFormat), _activityTypeKeyForActivityType(type)));
}

bool SRLSmartGoalStore::hasLastUsedGoalTypeForActivityType(const SRLSessionActivityType& type) const {
    // Tests for presence alone: a stored value that is not a number counts as present here, while
    // lastUsedGoalTypeForActivityType reads it as 0.
    return appDefaults()
        .objectForKey(fmt::format(fmt::runtime(kSRLSmartGoalLastGoalTypeKeyFormat), _activityTypeKeyForActivityType(type)))
        .has_value();
}

uint64_t SRLSmartGoalStore::lastUsedGoalTypeForActivityType(const SRLSessionActivityType& type) const {
    return storedUnsigned(fmt::format(fmt::runtime(kSRLSmartGoalLastGoalTypeKeyFormat), _activityTypeKeyForActivityType(type)));
}

void SRLSmartGoalStore::setLastUsedGoalType(uint64_t goalType, const SRLSessionActivityType& type) {
    storeAndBackUp(goalType, fmt::format(fmt::runtime(kSRLSmartGoalLastGoalTypeKeyFormat), _activityTypeKeyForActivityType(type)));
}

// ---------------------------------------------------------------- health store questions

void SRLSmartGoalStore::bestGoalValueWithActivityType(const SRLSessionActivityType& type, uint64_t goalType,
                                                      QuantityCompletion completion) {
    // The range test runs on the unsigned number before the cast, so a huge value cannot turn into
    // a negative goal type.
    const auto sortKey = goalType <= 3 ? kestros::health::workoutSortIdentifierForGoalType(static_cast<int64_t>(goalType))
                                       : std::nullopt;
    if (!sortKey) {
        if (completion) {
            // This completion runs on the caller's thread before the method returns, unlike a
            // query's answer, so callers must be ready for both.
            completion(nullptr, kestros::health::healthError(kestros::health::kHealthErrorUnknown, "Invalid goal type"));
        }
        return;
    }
    // Both conditions must hold, so indoor and outdoor workouts of one activity have separate best
    // values, just as they have separate preference keys.
    auto predicate = kestros::health::Predicate::andPredicateWithSubpredicates({
        kestros::health::Predicate::predicateForWorkoutsWithActivityType(type.identifier()),
        kestros::fitness::predicateForWorkoutsWithIndoorFlag(type.isIndoor()),
    });
    // The handler needs the type after this call has returned, when the reference parameter may no
    // longer be valid, so it captures a shared object of its own.
    auto activityType = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(type.identifier(), type.isIndoor());
    // The false asks for descending order; with a limit of 1 the single result is therefore the
    // largest value, and no workouts need comparing here.
    auto query = kestros::health::SampleQuery::create(
        kestros::health::SampleType::Workout, std::move(predicate), 1, {{*sortKey, false}},
        [activityType, goalType, completion](const std::shared_ptr<kestros::health::SampleQuery>&,
                                                   const std::vector<kestros::health::SamplePtr>& results,
                                                   const std::optional<Error>& error) {
            if (error) {
                KESTROS_HEALTH_LOG(3, "[WRKT] Failed to query best goal with error {}", error->description());
                if (completion) completion(nullptr, error);
                return;
            }
            std::shared_ptr<const Workout> workout;
            // A sample that is not a workout gives null from the cast and is then handled like an
            // empty result.
            if (!results.empty()) workout = std::dynamic_pointer_cast<const Workout>(results.front());
            if (!workout) {
                KESTROS_HEALTH_LOG(7, "[WRKT] No sessions of type {} with goal type {} found",
                                   static_cast<int64_t>(activityType->identifier()), static_cast<int64_t>(goalType));
                // Finding nothing is not a failure: the completion gets neither a quantity nor an
                // error, so callers must check the quantity even when no error is set.
                if (completion) completion(nullptr, std::nullopt);
                return;
            }
            _handleBestGoalValueResultWithActivityType(*activityType, goalType, workout, completion);
        });
    _healthStore()->executeQuery(query);
}

void SRLSmartGoalStore::_handleBestGoalValueResultWithActivityType(const SRLSessionActivityType&, uint64_t goalType,
                                                                   const std::shared_ptr<const Workout>& workout,
                                                                   const QuantityCompletion& completion) {
    // A goal type without a metric in goalValueOfWorkout also arrives as a null quantity without
    // an error.
    if (completion) completion(workout ? goalValueOfWorkout(*workout, goalType) : nullptr, std::nullopt);
}

void SRLSmartGoalStore::lastWorkoutWithActivityType(const std::shared_ptr<const SRLSessionActivityType>& type, WorkoutHandler handler) {
    // The handler is moved into the callback, which keeps it alive until the answer comes; an
    // empty handler is allowed and the answer is then dropped.
    auto query = SRL_lastWorkoutQueryWithActivityType(
        type, [handler = std::move(handler)](std::shared_ptr<kestros::health::Workout> workout, std::optional<Error> error) {
            if (handler) handler(std::move(workout), std::move(error));
        });
    _healthStore()->executeQuery(query);
}

void SRLSmartGoalStore::lastWorkoutWithHandler(WorkoutHandler handler) {
    lastWorkoutWithActivityType(nullptr, [handler = std::move(handler)](std::shared_ptr<Workout> workout, std::optional<Error> error) {
        // The cache is written before the handler runs, so a handler that calls cachedLastWorkout
        // sees the new workout. An answer with neither error nor workout leaves the cache as it
        // was.
        if (!error) storeCachedLastWorkout(workout);
        if (handler) handler(std::move(workout), std::move(error));
    });
}

void SRLSmartGoalStore::setCachedLastWorkout(const std::shared_ptr<const Workout>& workout) { storeCachedLastWorkout(workout); }

std::shared_ptr<Workout> SRLSmartGoalStore::cachedLastWorkout() const {
    auto value = appDefaults().objectForKey(kSRLCachedLastWorkoutDataKey);
    // A value of another kind under this key is treated like a missing one and is not logged; data
    // that fails to decode is.
    if (!value || !value->isData()) return nullptr;
    auto workout = SRLDecodeCachedLastWorkoutData(value->dataValue());
    if (!workout) {
        KESTROS_HEALTH_LOG(3, "[WRKT] Cannot decode cached last workout: {}", workout.error().description());
        return nullptr;
    }
    return *workout;
}

kestros::Result<std::shared_ptr<Workout>> SRLDecodeCachedLastWorkoutData(std::span<const uint8_t> data) {
    // Only a finished workout and its quantities decode: the cache is read at every launch.
    kestros::health::registerArchivableClasses();
    // The list of allowed classes limits what the stored bytes can create, and it has to cover the
    // workout and everything archived inside it.
    return kestros::plist::unarchive<Workout>(data, SRLWorkoutArchiveAllowedClasses());
}

// ---------------------------------------------------------------- occurrences

std::shared_ptr<SRLSessionActivityType> SRLSmartGoalStore::_activityTypeForWorkoutOccurenceKey(const std::string& key) {
    uint64_t number = 0;
    const char* begin = key.data();
    const char* end = key.data() + key.size();
    // Parsing stops at the first character that is not a digit, so "37.indoor" gives 37 and the
    // rest is left for the suffix test. A key without a leading number leaves an error code and
    // becomes 0.
    const auto parsed = std::from_chars(begin, end, number);
    if (parsed.ec != std::errc() || number > std::numeric_limits<uint32_t>::max()) number = 0;
    // The bad key is logged but still yields a type with identifier 0, so callers get an object
    // and not null.
    if (number == 0) KESTROS_HEALTH_LOG(3, "Cannot parse invalid occurence key {}", key);
    // The length test comes first because key.size() - 6 is unsigned and would wrap round to a
    // huge position for a shorter key.
    const bool indoor = key.size() >= 6 && key.compare(key.size() - 6, 6, "indoor") == 0;
    return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(static_cast<uint32_t>(number), indoor);
}

SRLSmartGoalStore::OccurenceCounts SRLSmartGoalStore::_workoutOccurenceDict() const {
    OccurenceCounts counts;
    auto stored = appDefaults().objectForKey(kSRLOccurenceDictionaryKey);
    KESTROS_HEALTH_LOG(7, "[WRKT] plist occurence dict: {}", stored ? stored->description() : std::string("(null)"));
    if (!stored || !stored->isDictionary()) return counts;
    size_t seen = 0;
    for (const auto& [key, value] : stored->entries()) {
        // Skipped entries count towards the limit too, so it bounds the work done on a damaged
        // dictionary and not just the size of the result.
        if (++seen > kSRLMaxOccurenceEntries) break;
        // A count that is not a whole non-negative number was not written by this store.
        if (!value.isNumber()) continue;
        const double d = value.asDouble();
        // The upper bound keeps the cast in range and lets
        // inferLocationTypeForActivityTypeIdentifier add and triple counts in 64 bits without
        // overflow.
        if (!std::isfinite(d) || d < 0 || d > double(std::numeric_limits<int32_t>::max())) continue;
        counts[key] = static_cast<int64_t>(d);
    }
    return counts;
}

void SRLSmartGoalStore::_storeWorkoutOccurenceDict(const std::optional<OccurenceCounts>& counts) {
    // No map means leave the stored counts alone, whereas an empty map is written and clears them.
    if (!counts) return;
    std::vector<kestros::plist::Entry> entries;
    entries.reserve(counts->size());
    for (const auto& [key, count] : *counts) entries.emplace_back(key, Value::integer(count));
    // The whole dictionary is replaced, so entries that _workoutOccurenceDict left out when
    // reading disappear with the next increment.
    appDefaults().setObject(Value::dictionary(std::move(entries)), kSRLOccurenceDictionaryKey);
    kestros::fitness::backUpDefaultsKey(kAppDomain, kSRLOccurenceDictionaryKey);
}

void SRLSmartGoalStore::_incrementOccurencesOfActivityType(const SRLSessionActivityType& type) {
    // Reading, raising and writing are separate steps without a lock, so increments must stay on
    // one thread or one of them could be lost.
    auto counts = _workoutOccurenceDict();
    // A type not seen before is inserted with count 0 here, so its first workout stores 1.
    auto& count = counts[_activityTypeKeyForActivityType(type)];
    // The count stops at the largest value the reader accepts; one more and the next read would
    // discard the entry, dropping the type back to zero.
    if (count < std::numeric_limits<int32_t>::max()) ++count;
    _storeWorkoutOccurenceDict(counts);
}

void SRLSmartGoalStore::registerWorkoutOccurence(const std::shared_ptr<const Workout>& workout) {
    if (!workout) return;
    const auto activityType = workout->workoutActivityType();
    // Without this test the narrowing cast below could wrap a large number and count the workout
    // for a different activity.
    if (activityType > std::numeric_limits<uint32_t>::max()) return;
    SRLSessionActivityType type(static_cast<uint32_t>(activityType), workout->isIndoor());
    _incrementOccurencesOfActivityType(type);
}

int32_t SRLSmartGoalStore::inferLocationTypeForActivityTypeIdentifier(uint64_t identifier) const {
    const auto counts = _workoutOccurenceDict();
    auto countOf = [&](bool indoor) -> int64_t {
        auto it = counts.find(_activityTypeKeyForActivityTypeIdentifier(identifier, indoor));
        return it == counts.end() ? 0 : it->second;
    };
    const int64_t indoor = countOf(true);
    const int64_t outdoor = countOf(false);
    // With 3 indoor and 1 outdoor, 3 >= 3 * 1 gives indoor. The sum test is needed because 0 >= 0
    // would otherwise call a type with no workouts indoor.
    if (indoor + outdoor >= 1 && indoor >= 3 * outdoor) return SRLSessionLocationTypeIndoor;
    // With 2 indoor and 1 outdoor, the test above fails (2 < 3) and 1 < 6 gives unknown. With 0
    // indoor and 1 outdoor, 1 < 0 is false and the result is outdoor, so a single workout is
    // enough to decide.
    if (indoor + outdoor < 1 || outdoor < 3 * indoor) return SRLSessionLocationTypeUnknown;
    return SRLSessionLocationTypeOutdoor;
}

std::vector<std::shared_ptr<SRLSessionActivityType>> SRLSmartGoalStore::workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities(
    const std::vector<std::shared_ptr<SRLSessionActivityType>>& defaultActivities) const {
    if (isStoreDemoMode()) return defaultActivities;

    const auto counts = _workoutOccurenceDict();
    // The map cannot be sorted by count, so its pairs are copied out; they start in text order of
    // the keys, where "13" comes before "5".
    std::vector<std::pair<std::string, int64_t>> ordered(counts.begin(), counts.end());
    // Equal counts keep the keys' order, so the result does not change between calls.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::vector<std::shared_ptr<SRLSessionActivityType>> result;
    // Marks the defaults already placed, so each one ends up in the result exactly once and the
    // result is as long as the input.
    std::vector<bool> taken(defaultActivities.size(), false);
    for (const auto& [key, count] : ordered) {
        const auto type = _activityTypeForWorkoutOccurenceKey(key);
        for (size_t i = 0; i < defaultActivities.size(); ++i) {
            // A stored type that matches no default adds nothing. Null defaults are passed over
            // before isEqual is called and keep their place among the rest below.
            if (!taken[i] && defaultActivities[i] && defaultActivities[i]->isEqual(type)) {
                taken[i] = true;
                result.push_back(defaultActivities[i]);
                break;
            }
        }
    }
    for (size_t i = 0; i < defaultActivities.size(); ++i) {
        // For defaults 37, 13, 52 with counts of 2 for 13 and 5 for 52, the loop above yields 52,
        // 13 and this one appends 37.
        if (!taken[i]) result.push_back(defaultActivities[i]);
    }
    return result;
}

}  // namespace stridelo
