/*
 * Turns a perform event into one call of the braille manager, with a default for each option the
 * action lacks; the base class posts the event, so this runs on the component's thread.
 */
#include "SpokelTouch/Output/SPTOutputBrailleComponent.h"

#include "SpokelTouch/Output/SPTBrailleManager.h"

namespace spokeltouch {

std::shared_ptr<SPTOutputBrailleComponent> SPTOutputBrailleComponent::create() {
    return std::shared_ptr<SPTOutputBrailleComponent>(new SPTOutputBrailleComponent());
}

SPTOutputComponentPtr SPTMakeOutputBrailleComponent() { return SPTOutputBrailleComponent::create(); }

void SPTOutputBrailleComponent::handleEvent(const SPTOutputEvent& event) {
    if (event.type() == SPTOutputEventPerformAction) handlePerformAction(event);
}

void SPTOutputBrailleComponent::handlePerformAction(const SPTOutputEvent& event) {
    const SPTOutputActionPtr action = event.action();
    if (!action) return;
    int32_t type = static_cast<int32_t>(action->numberForVariant(SPTOutputVariantBrailleType).value_or(0));
    if (type == 0) type = 2;
    // Stays at the not-found location with length 0 when the action carries no line range.
    SPTOutputRange lineRange;
    if (auto any = action->objectForVariant(SPTOutputVariantBrailleLineRange); any.has_value())
        if (const auto* r = std::any_cast<SPTOutputRange>(&any)) lineRange = *r;
    // Must come before the text is read below: determining the language can rewrite the action's
    // string.
    const std::string language = determineLanguageForEvent(event);
    const double timeout = action->numberForVariant(SPTOutputVariantBrailleAlertTimeout)
                               .value_or(SPTBrailleManager::currentDefaultBrailleAlertTimeout());
    // Braille actions are not waited for: nothing is reported back.
    SPTBrailleManager::manager().setBrailleString(action->string(), type, timeout, language, lineRange);
}

}  // namespace spokeltouch
