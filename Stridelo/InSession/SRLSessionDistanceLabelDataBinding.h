#pragma once

// Distance in metres, in the wearer's unit for the workout's distance type or, with adaptive
// units, in the unit the fitness formatter picks for the value; the owner hears of each unit
// change through the adaptive-unit handler so that it can label its views.

#include <functional>

#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace stridelo {

class SRLSessionDistanceLabelDataBinding : public SRLSessionLabelDataBinding {
public:
    using AdaptiveUnitUpdateHandler = std::function<void(int unit)>;

    // Takes the wearer's distance unit for distance type 0 as the current unit.
    SRLSessionDistanceLabelDataBinding();
    static std::shared_ptr<SRLSessionDistanceLabelDataBinding> create() {
        return std::make_shared<SRLSessionDistanceLabelDataBinding>();
    }

    int currentUnit() const { return currentUnit_; }
    void setCurrentUnit(int unit) { currentUnit_ = unit; }
    // While set the views show the no-GPS placeholder; the next updateLabels applies a change.
    bool gpsUnavailable() const { return gpsUnavailable_; }
    void setGpsUnavailable(bool u) { gpsUnavailable_ = u; }
    bool allowAdaptiveUnits() const { return allowAdaptiveUnits_; }
    void setAllowAdaptiveUnits(bool a) { allowAdaptiveUnits_ = a; }
    // The fitness distance type of the workout's activity; only used to render metres.
    int distanceType() const { return distanceType_; }
    void setDistanceType(int t) { distanceType_ = t; }
    const AdaptiveUnitUpdateHandler& adaptiveUnitUpdateHandler() const { return adaptiveUnitUpdateHandler_; }
    void setAdaptiveUnitUpdateHandler(AdaptiveUnitUpdateHandler h) { adaptiveUnitUpdateHandler_ = std::move(h); }

    // Then reports the current unit, so that the owner can label the new view.
    void addTargetView(const SRLSessionLabelDataBindingTargetViewPtr& view) override;
    void updateWithValue(double metres) override { updateWithDistance(metres); }
    // Always stores the value and refreshes; a value received without GPS is logged first.
    void updateWithDistance(double metres) override;
    std::optional<std::string> _valueString() override { return _distanceStringWithDistance(currentValue()); }

    std::string _distanceStringWithDistance(double metres);
    void _didChangeToDistanceUnit(int unit);

private:
    AdaptiveUnitUpdateHandler adaptiveUnitUpdateHandler_;
    int currentUnit_ = 0;
    int distanceType_ = 0;
    bool gpsUnavailable_ = false;
    bool allowAdaptiveUnits_ = false;
};

}  // namespace stridelo
