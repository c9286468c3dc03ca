/*
 * Keeps the elapsed seconds as the binding's current value and formats them as workout time
 * whenever the labels ask for their text.
 */
#include "Stridelo/InSession/SRLSessionDurationLabelDataBinding.h"

#include "kestros/fitness/Formatting.h"

namespace stridelo {

void SRLSessionDurationLabelDataBinding::updateWithDuration(double seconds) {
    setCurrentValue(seconds);
    updateLabels();
}

std::optional<std::string> SRLSessionDurationLabelDataBinding::_valueString() {
    return kestros::fitness::timeText(currentValue(), kestros::fitness::TimeFormatType::Workout);
}

}  // namespace stridelo
