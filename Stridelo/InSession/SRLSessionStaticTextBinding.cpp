/*
 * Replaces the fixed text and refreshes the views with it.
 */
#include "Stridelo/InSession/SRLSessionStaticTextBinding.h"

namespace stridelo {

void SRLSessionStaticTextBinding::setText(const std::string& text) {
    text_ = text;
    updateLabels();
}

}  // namespace stridelo
