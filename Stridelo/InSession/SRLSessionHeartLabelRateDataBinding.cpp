#include "Stridelo/InSession/SRLSessionHeartLabelRateDataBinding.h"

#include "Stridelo/App/SRLLocalizedString.h"
#include "kestros/fitness/Formatting.h"

namespace stridelo {

void SRLSessionHeartLabelRateDataBinding::updateWithHeartRate(double beatsPerMinute) {
    setCurrentValue(beatsPerMinute);
    updateLabels();
}

std::optional<std::string> SRLSessionHeartLabelRateDataBinding::_valueString() {
    // Only exactly 0 means no reading: a rate that rounds to 0 is still a reading.
    if (currentValue() == 0) return SRLLocalizedString("HEARTRATE_NOVALUE");
    return kestros::fitness::localizedNumber(currentValue(), 0);
}

}  // namespace stridelo
