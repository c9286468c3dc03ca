/*
 * Remembers the width of the last layout pass, so that a later size query without a width is
 * answered for that one.
 */
#include "PeltoMaps/Navigation/InstructionsLayoutAwareLabel.h"

#include <cmath>

namespace peltomaps {

std::shared_ptr<LayoutAwareLabel> LayoutAwareLabel::create(const kestros::ui::Rect& frame) {
    return kestros::ui::makeView<LayoutAwareLabel>(frame);
}

void LayoutAwareLabel::setPreferredMaxLayoutWidth(double width) {
    preferredMaxLayoutWidth_ = std::isfinite(width) && width > 0 ? width : 0;
}

void LayoutAwareLabel::layoutSubviews() {
    setPreferredMaxLayoutWidth(frame().size.width);
    Label::layoutSubviews();
}

kestros::ui::Size LayoutAwareLabel::sizeThatFits(kestros::ui::Size size) const {
    // Written as a negation so that a NaN width also falls back to the stored one.
    if (!(size.width > 0) && preferredMaxLayoutWidth_ > 0) size.width = preferredMaxLayoutWidth_;
    return Label::sizeThatFits(size);
}

}  // namespace peltomaps
