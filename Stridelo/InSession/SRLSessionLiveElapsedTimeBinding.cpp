/*
 * Accepts elapsed-time label views only and pushes the stored duration to them as a number.
 */
#include "Stridelo/InSession/SRLSessionLiveElapsedTimeBinding.h"

#include <stdexcept>

#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"

namespace stridelo {

void SRLSessionLiveElapsedTimeBinding::addTargetView(const SRLSessionLabelDataBindingTargetViewPtr& view) {
    // The cast of a null pointer is null too, so a null view throws here, before anything is
    // registered, instead of being ignored as in the base.
    if (!std::dynamic_pointer_cast<SRLSessionElapsedTimeInfoLabelView>(view))
        throw std::invalid_argument(
            "Target views for SRLSessionLiveElapsedTimeBinding must be of type SRLSessionElapsedTimeInfoLabel");
    SRLSessionDurationLabelDataBinding::addTargetView(view);
}

void SRLSessionLiveElapsedTimeBinding::updateLabels() {
    auto views = targetViews();
    for (auto& view : views)
        if (auto elapsed = std::dynamic_pointer_cast<SRLSessionElapsedTimeInfoLabelView>(view))
            elapsed->setDuration(currentValue());
}

}  // namespace stridelo
