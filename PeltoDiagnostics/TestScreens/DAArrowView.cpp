#include "PeltoDiagnostics/TestScreens/DAArrowView.h"

namespace diagnostics {

namespace ui = kestros::ui;

std::shared_ptr<DAArrowView> DAArrowView::create(const ui::Rect& frame, double scale) {
    return ui::makeView<DAArrowView>(frame, ui::ShapeLayer::create(), scale);
}

void DAArrowView::strokeArrow(const ui::BezierPath& arrow) {
    ui::BezierPath scaled = arrow;
    scaled.apply(ui::AffineTransform::scale(scale_, scale_));
    arrowPath_.append(scaled);
    arrow_->setPath(arrowPath_);
    arrow_->setStrokeColor(ui::Color::whiteColor());
    arrow_->setFillColor(ui::Color::clear());
    arrow_->setLineWidth(5);
    arrow_->setStrokeStart(0);
    arrow_->setStrokeEnd(1);
    arrow_->setLineCap(ui::LineCap::Round);
    arrow_->setLineJoin(ui::LineJoin::Round);
}

void DAArrowView::presentUpArrow() {
    ui::BezierPath p;
    p.moveTo({0, 10});
    p.lineTo({10, 0});
    p.lineTo({20, 10});
    p.moveTo({10, 1});
    p.lineTo({10, 30});
    strokeArrow(p);
}

void DAArrowView::presentDownArrow() {
    ui::BezierPath p;
    p.moveTo({0, 20});
    p.lineTo({10, 30});
    p.lineTo({20, 20});
    p.moveTo({10, 29});
    p.lineTo({10, 0});
    strokeArrow(p);
}

void DAArrowView::hideArrow() {
    arrowPath_ = ui::BezierPath();
    arrow_->setPath(arrowPath_);
    arrow_->setStrokeEnd(0);
}

}  // namespace diagnostics
