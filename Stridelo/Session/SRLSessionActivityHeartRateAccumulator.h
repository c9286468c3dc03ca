#pragma once

// The wearer's heart rate during a workout: a long-lived heart-rate query from the workout's
// start keeps every reading (for the summary's average) and the latest usable one (for the live
// display), and calls the update callback after each batch. The session suspends and resumes the
// query with pauses and with the heart-rate setting; in the platform's store-demo mode the
// accumulator invents readings instead. Main queue, except the query's results, which arrive on
// the health framework's queue and are handed over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityHealthDataAccumulator.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::runloop {
class Timer;
}

namespace stridelo {

class SRLSessionActivityType;

inline constexpr const char* kSRLSessionActivityHeartRateAccumulatorHeartRateDataKey =
    "SRLSessionActivityHeartRateAccumulatorHeartRateData";
inline constexpr const char* kSRLSessionActivityHeartRateAccumulatorActivityTypeKey =
    "SRLSessionActivityHeartRateAccumulatorActivityType";
// Demonstration readings (the app's preferences).
inline constexpr const char* kSRLWorkoutFakeHeartRateCenterValueKey = "SRLWorkoutFakeHeartRateCenterValue";
inline constexpr const char* kSRLWorkoutFakeHeartRateValueRangeLengthKey = "SRLWorkoutFakeHeartRateValueRangeLength";

// One heart-rate reading as the accumulator keeps it.
struct SRLHeartRateSample {
    double beatsPerMinute = 0;
    double startDate = 0;  // seconds since 2001
    double endDate = 0;
};

class SRLSessionActivityHeartRateAccumulator : public SRLSessionActivityHealthDataAccumulator,
                                               public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityHeartRateAccumulator";
    // A reading dated further ahead than this counts for the average only.
    static constexpr double kMaximumFutureInterval = 3600;
    static constexpr double kFakeFirstReadingDelay = 3.0;

    // A plain accumulator without store or activity type (what decoding starts from).
    SRLSessionActivityHeartRateAccumulator();
    SRLSessionActivityHeartRateAccumulator(std::shared_ptr<kestros::health::HealthStore> healthStore,
                                           std::shared_ptr<const SRLSessionActivityType> activityType);
    ~SRLSessionActivityHeartRateAccumulator() override;

    // Stops the running query; readings taken while suspended are never collected.
    void suspendUpdates();
    // Starts a query from now when none runs (a disabled or unsupported accumulator stays silent).
    void resumeUpdates();
    // Ignores an unchanged value; YES also suspends updates. Never switched on again by the
    // accumulator itself.
    void setDisabledForSession(bool disabled);
    bool disabledForSession() const { return disabledForSession_; }

    // Beats per minute of the most recent usable reading (0 without one), or the demonstration
    // heart rate when demonstration data is on.
    double currentHeartRate() const;
    // The weighted average of the buffered readings between the two dates, beats per minute.
    double averageHeartRateWithStartDate(double startDate, double endDate) const;

    const std::optional<SRLHeartRateSample>& mostRecentHeartRateSample() const { return mostRecentHeartRateSample_; }
    // Every reading (rate and date) in the fitness framework's heart-rate buffer layout.
    const std::vector<uint8_t>& heartRateData() const { return heartRateData_; }
    const std::shared_ptr<const SRLSessionActivityType>& activityType() const { return activityType_; }
    // Whether a heart-rate query is in place.
    bool isQueryRunning() const;
    // Whether invented readings are being made (store-demo mode).
    bool isFakingData() const { return fakeDataTimer_ != nullptr; }

    // The readings of one batch, in order (main queue). The query's results come here; so do the
    // invented readings.
    void receivedNewHeartRateSamples(const std::vector<SRLHeartRateSample>& samples);

    std::string className() const override { return kClassName; }
    std::vector<std::string> superclassNames() const override;
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityHeartRateAccumulator>> decode(
        kestros::plist::Unarchiver& coder);

protected:
    void accumulatorDidStartWithStartDate(double startDate, const SRLSessionActivityUpdateHandler& handler) override;
    void accumulatorDidStop() override;

private:
    struct QueryHolder;

    void startHeartRateQueryWithStartDate(double startDate);
    void stopQuery();
    void queryFailed(const QueryHolder* failed);
    void startFakingData();
    void stopFakingDataIfNeeded();
    void fakeReading();

    std::unique_ptr<QueryHolder> query_;
    SRLSessionActivityUpdateHandler heartRateUpdateHandler_;
    std::shared_ptr<const SRLSessionActivityType> activityType_;
    std::shared_ptr<kestros::runloop::Timer> fakeDataTimer_;
    bool disabledForSession_ = false;
    std::optional<SRLHeartRateSample> mostRecentHeartRateSample_;
    std::vector<uint8_t> heartRateData_;
};

}  // namespace stridelo
