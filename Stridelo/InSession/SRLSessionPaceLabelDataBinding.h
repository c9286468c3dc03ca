#pragma once

// Pace (seconds per metre) or, for the distance type tracked as speed, speed (metres per
// second). With the wearer's show-average-pace preference on, the text is the average over the
// stored distance and duration totals, refreshed at most once per 5 s of workout time through
// the duration path; otherwise it is the current pace, refreshed on every pace update.

#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace stridelo {

class SRLSessionPaceLabelDataBinding : public SRLSessionLabelDataBinding {
public:
    static std::shared_ptr<SRLSessionPaceLabelDataBinding> create() {
        return std::make_shared<SRLSessionPaceLabelDataBinding>();
    }

    double distance() const { return distance_; }
    void setDistance(double metres) { distance_ = metres; }
    double durationLastUsed() const { return durationLastUsed_; }
    void setDurationLastUsed(double seconds) { durationLastUsed_ = seconds; }
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    bool gpsUnavailable() const { return gpsUnavailable_; }
    void setGpsUnavailable(bool u) { gpsUnavailable_ = u; }
    int distanceType() const { return distanceType_; }
    void setDistanceType(int t) { distanceType_ = t; }
    // True exactly for distance type 2, whose pace is shown as a speed.
    bool shouldFormatPaceAsSpeed() const { return distanceType_ == 2; }

    void updateWithValue(double pace) override { updateWithPace(pace); }
    // The current pace or speed (-1: none); refreshes only with average pace off.
    void updateWithPace(double pace);
    // The distance total; refreshes only with average pace on.
    void updateWithDistance(double metres) override;
    // The duration total; with average pace on, refreshes when more than 5 s have passed since
    // the last refresh (or none happened yet).
    void updateWithDuration(double seconds) override;
    std::optional<std::string> _valueString() override;

    std::string _speedStringWithPace(double metresPerSecond);
    std::string _paceStringWithPace(double secondsPerMetre);

private:
    double distance_ = 0;
    double durationLastUsed_ = 0;
    double duration_ = 0;
    int distanceType_ = 0;
    bool gpsUnavailable_ = false;
};

}  // namespace stridelo
