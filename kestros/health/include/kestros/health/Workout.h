#pragma once

// Health records: samples (a start and end date, a UUID and the source that recorded them), the
// quantity samples of heart rate, and the finished workout record. Records are archivable; a
// reader of an archive that may hold them allows allowedArchiveClassNames().
//
// A workout is made once and then only read; the setters below are for the maker (the basal
// energy, goal and goal type of a summary copy). Reads and writes are locked, so a record may be
// read on another queue than the one that made it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/Quantity.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace kestros::health {

inline constexpr char kWorkoutClassName[] = "HealthWorkout";
inline constexpr char kQuantitySampleClassName[] = "HealthQuantitySample";
inline constexpr char kActiveWorkoutClassName[] = "HealthActiveWorkout";

// Every class name a health record archive may hold (add the caller's own to this set).
std::set<std::string> allowedArchiveClassNames();
// Registers the decoders of the classes above (idempotent; the record types also do it on first
// use, so a reader that made no record yet calls this before unarchiving).
void registerArchivableClasses();

// Metadata key: the workout took place indoors (a boolean number).
inline constexpr char kMetadataKeyIndoorWorkout[] = "HealthMetadataKeyIndoorWorkout";

// The activity-type numbers 1-57 and 3000 (other) are workout activity types; 0 and the rest are
// not.
bool isValidWorkoutActivityType(uint64_t activityType);
inline constexpr uint32_t kWorkoutActivityTypeCycling = 13;
inline constexpr uint32_t kWorkoutActivityTypeRunning = 37;
inline constexpr uint32_t kWorkoutActivityTypeWalking = 52;
inline constexpr uint32_t kWorkoutActivityTypeOther = 3000;
// Whether the activity's pace is shown as a speed (cycling), which the odometer measures.
bool workoutActivityTypeTracksPaceAsSpeed(uint64_t activityType);

// Workout goal types as records carry them: 0 open, 1 distance, 2 time, 3 energy.
inline constexpr int64_t kWorkoutGoalTypeOpen = 0;
inline constexpr int64_t kWorkoutGoalTypeDistance = 1;
inline constexpr int64_t kWorkoutGoalTypeTime = 2;
inline constexpr int64_t kWorkoutGoalTypeEnergy = 3;

// Who recorded a sample.
struct Source {
    std::string name;
    std::string bundleIdentifier;

    // The wrist device this system runs on.
    static Source thisWristDevice();
    bool isThisWristDevice() const;
    friend bool operator==(const Source&, const Source&) = default;
};

enum class SampleType { Workout, HeartRate };

class Sample : public plist::Archivable {
public:
    virtual SampleType sampleType() const = 0;
    double startDate() const;
    double endDate() const;
    UUID uuid() const;
    Source source() const;
    // The record's own metadata: a dictionary (empty when none).
    plist::Value metadata() const;

    // For makers and tests (a workout from another device).
    void setSource(Source source);

protected:
    friend class HealthService;
    friend class HealthStore;
    friend class ActiveWorkout;
    Sample(double startDate, double endDate, plist::Value metadata);
    void encodeSampleFields(plist::Archiver& coder) const;
    Status decodeSampleFields(plist::Unarchiver& coder);

    mutable std::mutex mutex_;
    double startDate_ = 0;
    double endDate_ = 0;
    UUID uuid_;
    Source source_;
    plist::Value metadata_;
};
using SamplePtr = std::shared_ptr<const Sample>;

// A heart-rate reading (count/min).
class QuantitySample final : public Sample {
public:
    static std::shared_ptr<QuantitySample> heartRateSample(double beatsPerMinute, double startDate, double endDate);
    static std::shared_ptr<QuantitySample> quantitySample(SampleType type, QuantityPtr quantity, double startDate,
                                                          double endDate, plist::Value metadata = {});

    SampleType sampleType() const override { return type_; }
    QuantityPtr quantity() const { return quantity_; }

    std::string className() const override { return kQuantitySampleClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<QuantitySample>> decode(plist::Unarchiver& coder);

private:
    QuantitySample(SampleType type, QuantityPtr quantity, double startDate, double endDate, plist::Value metadata);
    SampleType type_;
    QuantityPtr quantity_;
};
using QuantitySamplePtr = std::shared_ptr<const QuantitySample>;

inline constexpr int64_t kWorkoutEventTypePause = 1;
inline constexpr int64_t kWorkoutEventTypeResume = 2;

struct WorkoutEvent {
    double date = 0;
    int64_t type = 0;  // 1 pause, 2 resume; others are carried and ignored
    friend bool operator==(const WorkoutEvent&, const WorkoutEvent&) = default;
};

// A finished workout record.
class Workout : public Sample {
public:
    static std::shared_ptr<Workout> workoutWithActivityType(uint64_t activityType, double startDate, double endDate,
                                                            std::vector<WorkoutEvent> workoutEvents,
                                                            QuantityPtr totalEnergyBurned, QuantityPtr totalDistance,
                                                            plist::Value metadata);

    SampleType sampleType() const override { return SampleType::Workout; }
    uint64_t workoutActivityType() const;
    std::vector<WorkoutEvent> workoutEvents() const;
    // Seconds between start and end without the paused stretches (pause to the next resume).
    virtual double duration() const;
    QuantityPtr totalEnergyBurned() const;
    QuantityPtr totalDistance() const;
    QuantityPtr totalBasalEnergyBurned() const;
    QuantityPtr goal() const;
    int64_t goalType() const;
    // The indoor metadata value; false when absent.
    bool isIndoor() const;

    void setTotalBasalEnergyBurned(QuantityPtr quantity);
    void setGoal(QuantityPtr goal);
    void setGoalType(int64_t goalType);

    // "<HealthWorkout UUID type=37 start=... duration=...>", as logs show a workout.
    std::string description() const;

    std::string className() const override { return kWorkoutClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<Workout>> decode(plist::Unarchiver& coder);

protected:
    friend class HealthService;
    friend class HealthStore;
    friend class ActiveWorkout;
    Workout(uint64_t activityType, double startDate, double endDate, std::vector<WorkoutEvent> events,
            QuantityPtr totalEnergyBurned, QuantityPtr totalDistance, plist::Value metadata);
    void encodeWorkoutFields(plist::Archiver& coder) const;
    Status decodeWorkoutFields(plist::Unarchiver& coder);
    // The duration up to `end` of a workout with these events (the lock held).
    double durationUntil_locked(double end) const;

    uint64_t activityType_ = 0;
    std::vector<WorkoutEvent> events_;
    QuantityPtr totalEnergyBurned_;
    QuantityPtr totalDistance_;
    QuantityPtr totalBasalEnergyBurned_;
    QuantityPtr goal_;
    int64_t goalType_ = 0;
};
using WorkoutPtr = std::shared_ptr<Workout>;

}  // namespace kestros::health
