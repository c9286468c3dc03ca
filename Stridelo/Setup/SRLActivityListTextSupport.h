#pragma once

// Attributed texts of the activity list's rows: attributes laid over a UTF-16 range of a text.

#include <string>

#include "Stridelo/Setup/SRLActivityListCollectionViewCell.h"
#include "kestros/ui/Text.h"

namespace stridelo {

// The text with base attributes, and inside range (UTF-16 units, cut to the text) the extra
// attributes laid over them (only the values they set).
kestros::ui::AttributedString SRLAttributedStringWithRange(const std::string& text,
                                                          const kestros::ui::TextAttributes& base, SRLTextRange range,
                                                          const kestros::ui::TextAttributes& overlay);

}  // namespace stridelo
