/*
 * Creates the button through makeView followed by setUp, and enlarges its hit test.
 */
#include "Stridelo/InSession/SRLSessionAdjustmentButton.h"

namespace stridelo {

namespace {
constexpr double kTouchSlop = 10;
}

std::shared_ptr<SRLSessionAdjustmentButton> SRLSessionAdjustmentButton::create(const kestros::ui::Rect& frame) {
    auto button = kestros::ui::makeView<SRLSessionAdjustmentButton>(frame);
    button->setUp();
    return button;
}

bool SRLSessionAdjustmentButton::pointInside(kestros::ui::Point p) const {
    // Negative insets grow the rectangle: a 20 by 20 button takes touches over 40 by 40.
    return bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p);
}

}  // namespace stridelo
