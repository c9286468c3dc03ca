#pragma once

// Binding formats: attributed texts with named placeholders, "{name}", that a caller fills with
// attributed replacements (the place card's "From {name}"). A placeholder lies within one run of
// the text; one that names no replacement, or is not closed, stays as written.

#include <map>
#include <string>

#include "kestros/ui/Text.h"

namespace kestros::maps {

using BindingReplacements = std::map<std::string, ui::AttributedString>;

// The format's own text takes the attributes; a replacement's runs keep theirs and take the
// format's attributes where they set none.
ui::AttributedString attributedStringWithBindingFormat(const std::string& format,
                                                       const BindingReplacements& replacements,
                                                       const ui::TextAttributes& attributes);

// The text's placeholders replaced; a replacement's runs take, where they set none, the default
// attributes and then those of the run the placeholder stood in.
ui::AttributedString attributedStringByApplyingBindingFormatReplacements(
    const ui::AttributedString& text, const BindingReplacements& replacements,
    const ui::TextAttributes& defaultReplacementAttributes = {});

}  // namespace kestros::maps
