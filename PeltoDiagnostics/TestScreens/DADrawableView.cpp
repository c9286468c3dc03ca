#include "PeltoDiagnostics/TestScreens/DADrawableView.h"

#include "kestros/ui/ImageContext.h"

namespace diagnostics {

namespace ui = kestros::ui;

std::shared_ptr<DADrawableView> DADrawableView::initWithFrame(const ui::Rect& frame, ui::Color rectangleFillColor,
                                                              ui::Color rectangleEdgeColor) {
    auto view = ui::makeView<DADrawableView>(frame);
    view->fillColor_ = rectangleFillColor;
    view->edgeColor_ = rectangleEdgeColor;
    view->setBackgroundColor(ui::Color::clear());
    // The overlay never takes a touch from the picture's gestures.
    view->setUserInteractionEnabled(false);
    return view;
}

void DADrawableView::drawRect(const ui::Rect&) {
    const ui::Size size = bounds().size;
    if (!shouldDraw_ || size.width <= 0 || size.height <= 0) {
        // Nothing drawn: the cleared view shows what lies below it.
        layer()->setContents(nullptr);
        return;
    }
    ui::ImageContext context(size, /*opaque=*/false);
    const ui::Rect r = rectangle_;
    context.fillRect(r, fillColor_);
    // The stroke straddles the outline, half inside and half outside; the corners are squared off
    // by the overlapping strips, which is what a round cap on a closed path shows at this width.
    const double w = kLineWidth, h = kLineWidth / 2;
    const double x = r.origin.x, y = r.origin.y, rw = r.size.width, rh = r.size.height;
    context.fillRect({x - h, y - h, rw + w, w}, edgeColor_);
    context.fillRect({x - h, y + rh - h, rw + w, w}, edgeColor_);
    context.fillRect({x - h, y + h, w, rh - w}, edgeColor_);
    context.fillRect({x + rw - h, y + h, w, rh - w}, edgeColor_);
    layer()->setContents(context.image());
}

}  // namespace diagnostics
