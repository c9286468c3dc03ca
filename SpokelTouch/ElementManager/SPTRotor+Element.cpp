/*
 * Rebuilds the element rotor's list from what the focused element offers, then selects a type from
 * it. The new list and actions are swapped in under the lock, and the old list is kept for the
 * comparison that decides whether the wearer's selection survives.
 */
#include "SpokelTouch/ElementManager/SPTRotor.h"

#include <algorithm>

#include "kestros/accessibility/AXConstants.h"

#include "SpokelTouch/Elements/SPTElement.h"

// The element rotor's list per focused element (apart from the rest of the rotor, which does
// not need the element wrapper).

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

void SPTElementRotor::peltoUpdateRotorForElement(const std::shared_ptr<SPTElement>& element) {
    std::vector<SPTRotorType> old;
    std::vector<SPTRotorType> rotors;
    std::vector<Value> actions;
    if (element) {
        if (element->doesHaveTraits(ax::kAXTraitAdjustable)) rotors.push_back(kSPTRotorTypeAdjust);
        actions = element->customRotorActions();
    }
    // One action with a non-empty name is enough to offer the custom actions type. This has to be
    // worked out before the actions are moved into the member below.
    const bool named = std::any_of(actions.begin(), actions.end(), [](const Value& action) {
        auto name = action.isDictionary() ? action.getString("CustomActionName") : std::nullopt;
        return name && !name->empty();
    });
    if (named) rotors.push_back(kSPTRotorTypeCustomActions);
    {
        std::lock_guard lock(mutex_);
        old = std::move(currentRotors_);
        currentRotors_ = rotors;
        customRotorActions_ = std::move(actions);
    }
    // An unchanged list keeps the selected type, so moving between two adjustable elements does
    // not reset it. An empty list always goes on to select custom actions.
    if (!rotors.empty() && rotors == old) return;
    setCurrentRotorType(rotors.empty() ? kSPTRotorTypeCustomActions : rotors.front());
}

void SPTElementRotor::updateRotorForElement(const std::shared_ptr<SPTElement>& element, bool) {
    peltoUpdateRotorForElement(element);
}

}  // namespace spokeltouch
