/*
 * Moves the glance view into the animation window, slides it down by its own height and then ends
 * the transaction, or ends it at once when there is no view.
 */
#include "Whirlex/Glances/WLXUIDismissGlanceTransaction.h"

#include "kestros/ui/Window.h"

namespace whirlex {

namespace ui = kestros::ui;

void WLXUIDismissGlanceTransaction::beginAnimation() {
    auto view = glanceView_;
    if (!view) return endAnimation();
    animationWindow()->addSubview(view);
    // Held weakly so the pending completion doesn't keep the transaction alive.
    std::weak_ptr<WLXUIDismissGlanceTransaction> weak =
        std::static_pointer_cast<WLXUIDismissGlanceTransaction>(shared_from_this());
    const double height = view->bounds().size.height;
    ui::View::animate(
        kDuration, 0, ui::AnimationOptions::kCurveEaseOut,
        [view, height] { view->setTransform(ui::AffineTransform::translation(0, height)); },
        [weak](bool) {
            if (auto self = weak.lock()) self->endAnimation();
        });
}

}  // namespace whirlex
