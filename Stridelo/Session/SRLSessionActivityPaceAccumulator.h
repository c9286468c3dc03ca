#pragma once

// The live pace of a running workout (seconds per metre, from the step-based pedometer) or, for
// activity types tracked by speed, the live speed (metres per second, from the GPS-backed
// odometer). A value not refreshed within 30 s expires to -1 ("no current pace"). The odometer's
// GPS-availability changes are relayed to the GPS delegate. Motion callbacks arrive on any queue
// and only hand over; everything else runs on the main queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityDataAccumulator.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::motion {
class Pedometer;
class Odometer;
}  // namespace kestros::motion

namespace kestros::runloop {
class Timer;
}

namespace stridelo {

class SRLSessionActivityType;
class SRLSessionActivityPaceAccumulator;

inline constexpr const char* kSRLSessionActivityPaceAccumulatorCurrentPaceKey =
    "SRLSessionActivityPaceAccumulatorCurrentPace";
inline constexpr const char* kSRLSessionActivityPaceAccumulatorActivityTypeKey =
    "SRLSessionActivityPaceAccumulatorActivityType";

class SRLSessionActivityPaceAccumulatorDelegate {
public:
    virtual ~SRLSessionActivityPaceAccumulatorDelegate() = default;
    // Main queue; only the odometer (speed tracking) reports it.
    virtual void paceAccumulatorDidUpdateIsGPSAvailable(SRLSessionActivityPaceAccumulator& accumulator,
                                                        bool available) = 0;
};

class SRLSessionActivityPaceAccumulator : public SRLSessionActivityDataAccumulator,
                                          public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityPaceAccumulator";
    static constexpr double kPaceExpirationInterval = 30.0;
    static constexpr double kNoCurrentPace = -1.0;
    // The odometer's activity code for GPS-backed speed.
    static constexpr int32_t kOdometerActivityCode = 2;

    SRLSessionActivityPaceAccumulator();  // what decoding starts from
    explicit SRLSessionActivityPaceAccumulator(std::shared_ptr<const SRLSessionActivityType> activityType);
    ~SRLSessionActivityPaceAccumulator() override;

    // Whether the activity type has a pace at all: its supported workout metrics contain
    // current pace (4) or average pace (8).
    bool isPaceAvailable() const;
    // The demonstration current pace when demonstration data is on, else the stored value (0
    // before the first value, -1 after an expiry).
    double currentPace() const;
    // Whether this activity type's pace is tracked as a speed (odometer) rather than a pace.
    bool tracksPaceAsSpeed() const;

    const std::shared_ptr<const SRLSessionActivityType>& activityType() const { return activityType_; }
    std::weak_ptr<SRLSessionActivityPaceAccumulatorDelegate> gpsDelegate() const { return gpsDelegate_; }
    void setGpsDelegate(std::weak_ptr<SRLSessionActivityPaceAccumulatorDelegate> delegate) {
        gpsDelegate_ = std::move(delegate);
    }

    const std::shared_ptr<kestros::motion::Pedometer>& pedometer() const { return pedometer_; }
    const std::shared_ptr<kestros::motion::Odometer>& odometer() const { return odometer_; }
    bool isExpirationTimerArmed() const { return paceExpirationTimer_ != nullptr; }

    std::string className() const override { return kClassName; }
    std::vector<std::string> superclassNames() const override;
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityPaceAccumulator>> decode(kestros::plist::Unarchiver& coder);

protected:
    void accumulatorDidStartWithStartDate(double startDate, const SRLSessionActivityUpdateHandler& handler) override;
    // Stops the motion source that runs (pedometer or odometer) and disarms the expiry, so that a
    // stopped session's pace never changes again.
    void accumulatorDidStop() override;

private:
    // The odometer's delegate (odometerDidUpdateGpsAvailability), tied to one run.
    class OdometerRelay;

    // Any queue.
    void receivedPace(double pace);
    void callUpdateHandlerWithPace(double pace);
    void paceExpirationTimerFired();
    void invalidateExpirationTimer();

    SRLSessionActivityUpdateHandler paceUpdateHandler_;
    std::shared_ptr<const SRLSessionActivityType> activityType_;
    std::shared_ptr<kestros::motion::Pedometer> pedometer_;
    std::shared_ptr<kestros::motion::Odometer> odometer_;
    std::shared_ptr<OdometerRelay> odometerRelay_;
    double currentPace_ = 0;
    std::shared_ptr<kestros::runloop::Timer> paceExpirationTimer_;
    std::weak_ptr<SRLSessionActivityPaceAccumulatorDelegate> gpsDelegate_;
    // Bumped at every start and stop, so that a motion callback of an earlier run that is still on
    // its way to the main queue changes nothing.
    uint64_t generation_ = 0;
};

}  // namespace stridelo
