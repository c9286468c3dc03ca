/*
 * Draws the clock icon as a bordered circle and holds the state of a zoom from that icon to the
 * face. A zoom starts with prepareToZoomWithIconView(), follows setZoomFraction() on each change
 * and ends with cleanupAfterZoom(), which releases the icon view.
 */
#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"

namespace whirlex {

namespace ui = kestros::ui;

PKCCircleClockIconView::PKCCircleClockIconView(const ui::Rect& frame) : View(frame) {
    // A dark dial with a light rim, as the icon field shows the clock at rest.
    setBackgroundColor(ui::Color::black());
    layer()->setBorderColor(ui::Color::white(0.8));
    layer()->setBorderWidth(1);
    setUserInteractionEnabled(false);
    setCornerRadius(frame.width() / 2);
}

// Half the width is the radius of a circle, so it must follow the size: a width of 80 needs 40.
void PKCCircleClockIconView::boundsSizeChanged(ui::Size oldSize) {
    View::boundsSizeChanged(oldSize);
    setCornerRadius(bounds().width() / 2);
}

std::shared_ptr<PKCCircleClockIconView> PKCCircleClockIconView::create(const ui::Rect& frame) {
    return ui::makeView<PKCCircleClockIconView>(frame);
}

std::shared_ptr<PKCClockIconZoomViewController> PKCClockIconZoomViewController::create() {
    return ui::makeViewController<PKCClockIconZoomViewController>();
}

void PKCClockIconZoomViewController::prepareToZoomWithIconView(const std::shared_ptr<PKCCircleClockIconView>& iconView,
                                                               float minDiameter, float maxDiameter) {
    iconView_ = iconView;
    minDiameter_ = minDiameter;
    maxDiameter_ = maxDiameter;
}

void PKCClockIconZoomViewController::setZoomFraction(float fraction, float iconDiameter) {
    zoomFraction_ = fraction;
    iconDiameter_ = iconDiameter;
    // The face fades in over the icon's clock as it grows.
    if (isViewLoaded()) view()->setAlpha(fraction);
}

void PKCClockIconZoomViewController::cleanupAfterZoom() {
    // Dropping the icon view also makes isPreparedToZoom() false again.
    iconView_.reset();
    zoomFraction_ = 0;
}

}  // namespace whirlex
