/*
 * Turns pace, distance and duration updates into one pace or speed text. Each update stores its
 * input first and then asks the average-pace preference whether it should refresh. _valueString
 * reads the same preference and takes either the stored current value or a quotient of the two
 * totals, and the distance type picks the quotient's direction and the formatter.
 */
#include "Stridelo/InSession/SRLSessionPaceLabelDataBinding.h"

#include "Stridelo/App/SRLLocalizedString.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/Units.h"

namespace stridelo {

namespace {

// A number outside the enum, such as -1, counts as walking or running.
kestros::fitness::DistanceType fitnessDistanceType(int type) {
    if (type < 0 || type > int(kestros::fitness::DistanceType::Cycling)) return kestros::fitness::DistanceType::WalkingRunning;
    return kestros::fitness::DistanceType(type);
}

// Refreshes of the average from the duration path are at least this far apart in workout time.
constexpr double kAverageRefreshInterval = 5.0;

}  // namespace

void SRLSessionPaceLabelDataBinding::updateWithPace(double pace) {
    if (gpsUnavailable_)
        _logValueWithoutGps("pace", "pace ", pace);
    setCurrentValue(pace);
    if (!kestros::fitness::showsAveragePace()) updateLabels();
}

void SRLSessionPaceLabelDataBinding::updateWithDistance(double metres) {
    distance_ = metres;
    if (kestros::fitness::showsAveragePace()) updateLabels();
}

void SRLSessionPaceLabelDataBinding::updateWithDuration(double seconds) {
    duration_ = seconds;
    if (!kestros::fitness::showsAveragePace()) return;
    // The comparison is strict: after a refresh at 12 s, an update at 17 s is skipped and one at
    // 18 s refreshes.
    if (durationLastUsed_ == 0 || seconds - durationLastUsed_ > kAverageRefreshInterval) {
        durationLastUsed_ = seconds;
        updateLabels();
    }
}

std::optional<std::string> SRLSessionPaceLabelDataBinding::_valueString() {
    double v = currentValue();
    if (kestros::fitness::showsAveragePace()) {
        // 1000 m in 250 s gives 4 m/s as speed or 0.25 s/m as pace; a zero divisor gives 0 instead
        // of a division.
        if (shouldFormatPaceAsSpeed())
            v = duration_ == 0 ? 0 : distance_ / duration_;
        else
            v = distance_ == 0 ? 0 : duration_ / distance_;
    }
    return shouldFormatPaceAsSpeed() ? _speedStringWithPace(v) : _paceStringWithPace(v);
}

std::string SRLSessionPaceLabelDataBinding::_speedStringWithPace(double metresPerSecond) {
    // A negative speed is the accumulator's "no current pace".
    if (metresPerSecond < 0 || gpsUnavailable_) return SRLLocalizedString("DISTANCE_SPEED_GPS_NOVALUE");
    return kestros::fitness::speedText(metresPerSecond, 1.0, fitnessDistanceType(distanceType_),
                                       kestros::fitness::kUnitStyleValueOnly);
}

std::string SRLSessionPaceLabelDataBinding::_paceStringWithPace(double secondsPerMetre) {
    // With 1000 m per unit, 0.25 s/m becomes 250 s per unit.
    double metresPerUnit = kestros::fitness::metersPerUserUnit(fitnessDistanceType(distanceType_));
    return kestros::fitness::paceText(metresPerUnit * secondsPerMetre, /*gateInvalid=*/true);
}

}  // namespace stridelo
