/*
 * Stores the touch-down point in window coordinates and converts it on request.
 */
#include "Whirlex/UI/Hexton/Views/WLXPanGestureRecognizer.h"

#include "Whirlex/UI/Hexton/Views/WLXIconTapGestureRecognizer.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace whirlex {

namespace ui = kestros::ui;

void WLXPanGestureRecognizer::touchesBegan(const std::vector<ui::Touch>& t) {
    // Stored before the base call, so that whatever it triggers sees the new point; an empty list
    // keeps the old one.
    if (!t.empty()) touchPoint_ = t.front().location;
    PanGestureRecognizer::touchesBegan(t);
}

ui::Point WLXPanGestureRecognizer::touchPointInView(const ui::View& v) const {
    auto w = v.window();
    return v.convertPointFrom(touchPoint_, w.get());
}

bool WLXPanGestureRecognizer::canBePreventedByGestureRecognizer(const ui::GestureRecognizer& g) const {
    // Other recognisers still get the base class's answer.
    if (dynamic_cast<const WLXIconTapGestureRecognizer*>(&g)) return false;
    return PanGestureRecognizer::canBePreventedByGestureRecognizer(g);
}

}  // namespace whirlex
