/*
 * Turns a distance in metres into the text the target views show, and tells the owner which unit
 * that text is in. An update stores the value and refreshes the labels, and the text is made on
 * demand from the stored value and the current settings. With adaptive units, making the text can
 * itself change the current unit and call the owner's handler.
 */
#include "Stridelo/InSession/SRLSessionDistanceLabelDataBinding.h"

#include <fmt/format.h>

#include "Stridelo/App/SRLLocalizedString.h"
#include "kestros/health/HealthLog.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/Units.h"

namespace stridelo {

namespace {

kestros::fitness::DistanceType fitnessDistanceType(int type) {
    // A number the platform does not know renders as on foot rather than as garbage.
    if (type < 0 || type > int(kestros::fitness::DistanceType::Cycling)) return kestros::fitness::DistanceType::WalkingRunning;
    return kestros::fitness::DistanceType(type);
}

}  // namespace

SRLSessionDistanceLabelDataBinding::SRLSessionDistanceLabelDataBinding()
    : currentUnit_(int(kestros::fitness::userDistanceUnit(kestros::fitness::DistanceType::WalkingRunning))) {}

void SRLSessionDistanceLabelDataBinding::addTargetView(const SRLSessionLabelDataBindingTargetViewPtr& view) {
    SRLSessionLabelDataBinding::addTargetView(view);
    _didChangeToDistanceUnit(currentUnit_);
}

void SRLSessionDistanceLabelDataBinding::updateWithDistance(double metres) {
    if (gpsUnavailable_)
        _logValueWithoutGps("distance", "distance=", metres);
    // Stored even without GPS, so once the flag is cleared the next updateLabels shows the latest
    // distance instead of an old one.
    setCurrentValue(metres);
    updateLabels();
}

std::string SRLSessionDistanceLabelDataBinding::_distanceStringWithDistance(double metres) {
    // Returns before any unit is worked out, so the placeholder does not cause a unit change.
    if (gpsUnavailable_) return SRLLocalizedString("DISTANCE_SPEED_GPS_NOVALUE");
    auto type = fitnessDistanceType(distanceType_);
    if (allowAdaptiveUnits_) {
        auto adaptive = kestros::fitness::adaptiveDistanceText(metres, type, kestros::fitness::kUnitStyleValueOnly);
        if (int(adaptive.unit) != currentUnit_) {
            // Stored before the handler runs: a handler that reads currentUnit() sees the new
            // unit, and asking for the same text again does not report it twice. The handler also
            // runs before the new text is returned.
            currentUnit_ = int(adaptive.unit);
            _didChangeToDistanceUnit(currentUnit_);
        }
        return adaptive.text;
    }
    return kestros::fitness::distanceText(metres, type, kestros::fitness::kUnitStyleValueOnly);
}

// A member of the base binding, although defined here. For 12.5 m an internal install logs
// "distance=12.500000"; others log just the word "distance", without the value.
void SRLSessionLabelDataBinding::_logValueWithoutGps(std::string_view what, std::string_view valuePrefix,
                                                     double value) {
    using namespace kestros::health;
    if (!isHealthLogLevelEnabled(kHealthLogLevelInfo)) return;
    if (isQuillonInternalInstall())
        healthLogWrite(kHealthLogLevelInfo,
                       fmt::format("[WRKT] Received {}{:f} while GPS unavailable", valuePrefix, value));
    else
        healthLogWrite(kHealthLogLevelInfo, fmt::format("[WRKT] Received {} while GPS unavailable", what));
}

void SRLSessionDistanceLabelDataBinding::_didChangeToDistanceUnit(int unit) {
    if (adaptiveUnitUpdateHandler_) adaptiveUnitUpdateHandler_(unit);
}

}  // namespace stridelo
