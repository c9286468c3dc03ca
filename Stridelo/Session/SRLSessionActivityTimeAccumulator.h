#pragma once

// Elapsed time of the workout, in seconds, from its own activity timer that fires every second.
// Nothing is archived: a decoded accumulator has a fresh timer and reports 0 until started.

#include <memory>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityDataAccumulator.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {

class SRLSessionActivityTimer;

class SRLSessionActivityTimeAccumulator : public SRLSessionActivityDataAccumulator,
                                          public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityTimeAccumulator";
    static constexpr double kFireInterval = 1.0;

    SRLSessionActivityTimeAccumulator();
    ~SRLSessionActivityTimeAccumulator() override;

    // The timer's delegate call, every second while started: calls the update callback if set.
    void activityTimerFired(SRLSessionActivityTimer& timer);

    // The timer's elapsed seconds (0 before the start, frozen after the stop), or the
    // demonstration duration when demonstration data is on. The timer cannot be restarted: a
    // start after a stop leaves the value frozen.
    double elapsedTime() const;
    // The timer's start date (0 before the start).
    double startDate() const;
    const std::shared_ptr<SRLSessionActivityTimer>& timer() const { return timer_; }

    std::string className() const override { return kClassName; }
    std::vector<std::string> superclassNames() const override;
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityTimeAccumulator>> decode(kestros::plist::Unarchiver& coder);

protected:
    void accumulatorDidStartWithStartDate(double startDate, const SRLSessionActivityUpdateHandler& handler) override;
    void accumulatorDidStop() override;

private:
    class TimerRelay;

    std::shared_ptr<SRLSessionActivityTimer> timer_;
    // The timer holds its delegate weakly; this object is it and forwards to the accumulator.
    std::shared_ptr<TimerRelay> timerRelay_;
};

}  // namespace stridelo
