#include "PeltoMaps/Navigation/PeltoNavPassThroughScrollView.h"

namespace peltomaps {

using namespace kestros;

std::shared_ptr<PeltoNavPassThroughScrollView> PeltoNavPassThroughScrollView::create(const ui::Rect& frame) {
    auto s = ui::makeView<PeltoNavPassThroughScrollView>(frame);
    s->setUp();
    return s;
}

bool PeltoNavPassThroughScrollView::pointInside(ui::Point p) const {
    auto hole = holeView();
    if (!hole) return ScrollView::pointInside(p);
    const auto& button = hole->navTrackingButton();
    if (button && !button->isHidden()) {
        if (auto buttonParent = button->superview()) {
            if (convertRectFrom(button->frame(), buttonParent.get()).contains(p)) return true;
        }
    }
    auto holeParent = hole->superview();
    ui::Rect holeFrame = holeParent ? convertRectFrom(hole->frame(), holeParent.get()) : hole->frame();
    holeFrame = holeFrame.standardized();
    ui::Rect inner{holeFrame.origin.x + kHoleHorizontalInset, holeFrame.origin.y,
                   std::max(0.0, holeFrame.size.width - 2 * kHoleHorizontalInset), holeFrame.size.height};
    if (inner.contains(p)) return false;
    return true;
}

}  // namespace peltomaps
