/*
 * Passes touches that land on a page's bare root view to a view found through two delegates: the
 * view asks its controller, which asks its own delegate. Both links are weak, so with either gone
 * the touch stays on the root view.
 */
#include "PeltoMaps/Wrist/PassThroughViewController.h"

namespace peltomaps {

using kestros::ui::Point;
using kestros::ui::ViewPtr;

std::shared_ptr<PassThroughView> PassThroughView::create(const kestros::ui::Rect& frame) {
    return kestros::ui::makeView<PassThroughView>(frame);
}

ViewPtr PassThroughView::hitTest(Point p) {
    ViewPtr hit = View::hitTest(p);
    if (hit.get() != this) return hit;
    auto d = delegate();
    ViewPtr target = d ? d->passThroughView() : nullptr;
    // A target that is this view itself would call this method again without end.
    if (!target || target.get() == this) return hit;
    return target->hitTest(convertPointTo(p, target.get()));
}

std::shared_ptr<PassThroughViewController> PassThroughViewController::create() {
    return kestros::ui::makeViewController<PassThroughViewController>();
}

void PassThroughViewController::loadView() {
    auto v = PassThroughView::create({});
    auto self = std::dynamic_pointer_cast<PassThroughViewController>(shared());
    v->setDelegate(std::weak_ptr<PassThroughViewDelegate>(std::static_pointer_cast<PassThroughViewDelegate>(self)));
    setView(v);
}

ViewPtr PassThroughViewController::passThroughView() {
    auto d = delegate();
    return d ? d->passThroughView() : nullptr;
}

}  // namespace peltomaps
