/*
 * Builds a view whose backing layer is a shape layer and passes the fill rule on to it.
 */
#include "Whirlex/UI/TileNavigation/WLXShapeView.h"

namespace whirlex {

namespace ui = kestros::ui;

WLXShapeView::WLXShapeView(const ui::Rect& frame) : View(frame, ui::ShapeLayer::create()) {}

std::shared_ptr<WLXShapeView> WLXShapeView::create(const ui::Rect& frame) { return ui::makeView<WLXShapeView>(frame); }

void WLXShapeView::setFillRule(int rule) {
    _shapeLayer()->setFillRule(rule == kWLXShapeFillRuleEvenOdd ? ui::FillRule::EvenOdd : ui::FillRule::NonZero);
}

// The unchecked cast holds because the constructor hands View a ShapeLayer.
std::shared_ptr<ui::ShapeLayer> WLXShapeView::_shapeLayer() const {
    return std::static_pointer_cast<ui::ShapeLayer>(layer());
}

}  // namespace whirlex
