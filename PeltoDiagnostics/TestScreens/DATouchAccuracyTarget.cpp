/*
 * Turns raw touches on the target into two delegate calls, one at the start and one at the end,
 * with the start location kept between them. A cancelled touch takes the same path as an ended
 * one.
 */
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyTarget.h"

#include "PeltoDiagnostics/Views/UIColorHexColor.h"

namespace diagnostics {

namespace ui = kestros::ui;

std::shared_ptr<DATouchAccuracyTarget> DATouchAccuracyTarget::create(const ui::Rect& frame) {
    return ui::makeView<DATouchAccuracyTarget>(frame);
}

void DATouchAccuracyTarget::touchesBegan(const std::vector<ui::Touch>& touches) {
    if (auto d = delegate()) d->targetBeganTap();
    if (!touches.empty()) touchedLocation_ = touches.front().locationIn(this);
    ui::View::animate(kHighlightDuration, [this] { setBackgroundColor(colorWithHexValue("#007AFF")); });
}

void DATouchAccuracyTarget::touchesEnded(const std::vector<ui::Touch>&) { endTouch(); }
void DATouchAccuracyTarget::touchesCancelled(const std::vector<ui::Touch>&) { endTouch(); }

// The location is copied before the reset, and the delegate comes last because it may move this
// view to its next position.
void DATouchAccuracyTarget::endTouch() {
    const ui::Point began = touchedLocation_;
    touchedLocation_ = {};
    ui::View::performWithoutAnimation([this] { setBackgroundColor(ui::Color::clear()); });
    if (auto d = delegate()) d->targetFinishedTapAtLocation(began);
}

}  // namespace diagnostics
