/*
 * Forwards each call unchanged to kestros::maps, so the meaning of a format and its replacements
 * is decided there and not here.
 */
#pragma once

// The app's names for the map framework's binding formats on attributed strings.

#include "kestros/maps/BindingFormat.h"

namespace peltomaps::MapsFormatStrings {

inline kestros::ui::AttributedString _maps_attributedStringWithBindingFormat(
    const std::string& format, const kestros::maps::BindingReplacements& replacements,
    const kestros::ui::TextAttributes& attributes) {
    return kestros::maps::attributedStringWithBindingFormat(format, replacements, attributes);
}

// Starts from text that already has attributes, where the function above starts from a plain
// format string.
inline kestros::ui::AttributedString _maps_attributedStringByApplyingBindingFormatReplacements(
    const kestros::ui::AttributedString& text, const kestros::maps::BindingReplacements& replacements,
    const kestros::ui::TextAttributes& defaultReplacementAttributes) {
    return kestros::maps::attributedStringByApplyingBindingFormatReplacements(text, replacements,
                                                                             defaultReplacementAttributes);
}

// Calls the framework's own two-argument form instead of passing empty attributes, which leaves
// the look of replaced text without a default to the framework.
inline kestros::ui::AttributedString _maps_attributedStringByApplyingBindingFormatReplacements(
    const kestros::ui::AttributedString& text, const kestros::maps::BindingReplacements& replacements) {
    return kestros::maps::attributedStringByApplyingBindingFormatReplacements(text, replacements);
}

}  // namespace peltomaps::MapsFormatStrings
