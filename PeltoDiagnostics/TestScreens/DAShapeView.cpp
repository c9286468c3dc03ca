/*
 * Builds the marker square in one factory call; the opacity is set on the view, not on the fill
 * colour, so the border and the fill fade together.
 */
#include "PeltoDiagnostics/TestScreens/DAShapeView.h"

namespace diagnostics {

namespace ui = kestros::ui;

std::shared_ptr<DAShapeView> DAShapeView::rectangleWithFrame(const ui::Rect& frame, ui::Color borderColor,
                                                             ui::Color fillColor) {
    auto view = ui::makeView<DAShapeView>(frame);
    view->setBackgroundColor(fillColor);
    view->layer()->setBorderColor(borderColor);
    view->layer()->setBorderWidth(kBorderWidth);
    view->setClipsToBounds(true);
    view->setAlpha(kAlpha);
    return view;
}

}  // namespace diagnostics
