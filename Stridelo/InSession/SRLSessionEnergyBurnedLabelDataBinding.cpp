/*
 * Stores each new energy before refreshing the labels, so that text formatted from then on uses
 * the new value: the active-energy number without its unit.
 */
#include "Stridelo/InSession/SRLSessionEnergyBurnedLabelDataBinding.h"

#include "kestros/fitness/Formatting.h"

namespace stridelo {

void SRLSessionEnergyBurnedLabelDataBinding::updateWithEnergyBurned(double energy) {
    setCurrentValue(energy);
    updateLabels();
}

std::optional<std::string> SRLSessionEnergyBurnedLabelDataBinding::_valueString() {
    return kestros::fitness::energyText(currentValue(), kestros::fitness::EnergyType::Active,
                                        kestros::fitness::kUnitStyleValueOnly);
}

}  // namespace stridelo
