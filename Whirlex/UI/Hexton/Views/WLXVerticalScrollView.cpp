/*
 * Finds by dynamic cast whether a touched view is a control with its own answer, and falls back to
 * the base scroll view's rule when it is not.
 */
#include "Whirlex/UI/Hexton/Views/WLXVerticalScrollView.h"

namespace whirlex {

namespace ui = kestros::ui;

std::shared_ptr<WLXVerticalScrollView> WLXVerticalScrollView::create(const ui::Rect& frame) {
    auto v = ui::makeView<WLXVerticalScrollView>(frame);
    v->setUp();
    return v;
}

bool WLXVerticalScrollView::touchesShouldCancelInContentView(const ui::View& v) const {
    if (auto* control = dynamic_cast<const PKCControl*>(&v)) return control->shouldCancelTouchesInScrollview();
    return ScrollView::touchesShouldCancelInContentView(v);
}

}  // namespace whirlex
