/*
 * Shows the clock icon in the launcher field and hands its running clock over to the face during a
 * zoom. The controller creates the icon, puts the face's view on top of it and lends the circle
 * view to the face's animator. Clean-up on the icon calls back into the controller, which returns
 * the circle and lets go of the face. The icon holds its controller weakly, so each callback first
 * checks that it still exists.
 */
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"

#include <cstdio>
#include <stdexcept>

#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

PKCClockIconView::PKCClockIconView(const ui::Rect& frame) : WLXUIIconView(frame) {}

// The circle view is added here and not in the constructor, so an icon must be made through
// create(): setDiameter(), setPaused() and layout use the circle without a null check.
std::shared_ptr<PKCClockIconView> PKCClockIconView::create(const ui::Rect& frame) {
    auto v = ui::makeView<PKCClockIconView>(frame);
    v->circleView_ = PKCCircleClockIconView::create(v->bounds());
    v->circleView_->setFullDiameter(centerIconDiameter());
    v->addSubview(v->circleView_);
    return v;
}

void PKCClockIconView::applyLayoutAttributes(const WLXHexLayoutAttributes& a) {
    WLXUIIconView::applyLayoutAttributes(a);
    setCenter({a.centerX(), a.centerY()});
    setDiameter(a.diameter());
}

// Below the full diameter the bounds stay at full size and a transform shrinks the view; from
// there up the bounds themselves grow. With a full diameter of 80, a diameter of 40 means bounds
// of 80 scaled by 0.5, and 120 means bounds of 120 unscaled.
void PKCClockIconView::setDiameter(float d) {
    float previous = diameter_;
    diameter_ = d;
    float full = circleView_->fullDiameter();
    auto zc = zoomController_.lock();
    if (d < full) {
        // Runs only when the size drops from full or above to below it. It settles the bounds and
        // the zoom at exactly full size, since further shrinking changes just the transform.
        if (!(previous < full)) {
            setBounds({0, 0, full, full});
            if (zc) zc->clockIconViewSetZoomDiameter(*this, full);
        }
        setTransform(ui::AffineTransform::scale(d / full, d / full));
        return;
    }
    setTransform(ui::AffineTransform::identity());
    setBounds({0, 0, d, d});
    if (zc) zc->clockIconViewSetZoomDiameter(*this, d);
}

void PKCClockIconView::setCircleViewHidden(bool h) {
    circleViewHidden_ = h;
    circleView_->setHidden(h);
}

void PKCClockIconView::setPaused(bool p) { circleView_->setPaused(p); }

// There is one circle view, so a second borrow before restoreCircleView() throws.
std::shared_ptr<PKCCircleClockIconView> PKCClockIconView::borrowCircleView() {
    if (circleViewBorrowed_)
        throw std::logic_error("Attempt to borrow circleView from " + className() + " -- but it's already borrowed");
    circleViewBorrowed_ = true;
    circleView_->setTransform(ui::AffineTransform::identity());
    return circleView_;
}

// Does nothing unless the circle is borrowed. The borrower may have moved, faded or hidden it, so
// all of that is reset before it is added back to this icon.
void PKCClockIconView::restoreCircleView() {
    if (!circleViewBorrowed_) return;
    circleViewBorrowed_ = false;
    circleView_->setHidden(false);
    circleView_->setAlpha(1);
    circleView_->setTransform(ui::AffineTransform::identity());
    circleView_->setFrame(bounds());
    addSubview(circleView_);
}

void PKCClockIconView::prepareToZoom() {
    WLXUIIconView::prepareToZoom();
    if (auto zc = zoomController_.lock()) zc->clockIconViewPrepareZoom(*this);
}

void PKCClockIconView::cleanupAfterZoom() {
    WLXUIIconView::cleanupAfterZoom();
    if (auto zc = zoomController_.lock()) zc->clockIconViewCleanupZoom(*this);
}

void PKCClockIconView::layoutSubviews() {
    WLXUIIconView::layoutSubviews();
    // While the circle is lent out its frame belongs to the borrower, and layout must leave it
    // alone.
    if (!circleViewBorrowed_) circleView_->setFrame(bounds());
    if (zoomView_) zoomView_->setCenter({bounds().midX(), bounds().midY()});
}

std::string PKCClockIconView::accessibilityLabel() const {
    auto b = kestros::bundle::Bundle::main();
    return b ? b->localizedString("Clock", "") : std::string();
}

std::string PKCClockIconView::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "<%s: %p> diameter=%g", className().c_str(), static_cast<const void*>(this),
                  double(diameter_));
    return buf;
}

std::shared_ptr<PKCClockIconViewController> PKCClockIconViewController::create() {
    return ui::makeViewController<PKCClockIconViewController>();
}

// The icon view can outlive its controller if something else holds it, so the link back is
// cleared.
PKCClockIconViewController::~PKCClockIconViewController() {
    if (clockIconView_) clockIconView_->setZoomController({});
}

void PKCClockIconViewController::loadView() {
    float side = WLXUIIconView::defaultIconSize();
    clockIconView_ = PKCClockIconView::create({0, 0, side, side});
    clockIconView_->setZoomController(std::static_pointer_cast<PKCClockIconViewController>(shared()));
    setView(clockIconView_);
}

std::shared_ptr<PKCClockIconView> PKCClockIconViewController::clockIconView() {
    // Asking for view() runs loadView() if needed, which is what fills clockIconView_.
    view();
    return clockIconView_;
}

// The face is made a child before its view is added and is told of its parent afterwards, the
// order view controller containment expects. A null controller is ignored.
void PKCClockIconViewController::addClockZoomViewController(const ui::ViewControllerPtr& zoomViewController) {
    if (!zoomViewController) return;
    auto icon = clockIconView();
    zoomViewController_ = zoomViewController;
    addChildViewController(zoomViewController);
    auto faceView = zoomViewController->view();
    faceView->setFrame(ui::Screen::main().bounds());
    icon->setZoomView(faceView);
    icon->addSubview(faceView);
    zoomViewController->didMoveToParentViewController(shared());
    // The circle is lent only to a controller that adopts the animator interface; for others it
    // stays in the icon.
    if (auto* animator = dynamic_cast<PKCIconZoomAnimator*>(zoomViewController.get()))
        animator->prepareToZoomWithIconView(icon->borrowCircleView(), WLXUIIconView::centerIconDiameter(),
                                            WLXUIIconView::maximumZoomDiameter());
}

void PKCClockIconViewController::pauseClockIcon(bool paused) { clockIconView()->setPaused(paused); }

void PKCClockIconViewController::clockIconViewCleanupZoom(PKCClockIconView& icon) {
    // The circle goes back first; the call is harmless if it was not lent.
    icon.restoreCircleView();
    icon.setZoomView(nullptr);
    zoomViewController_.reset();
}

}  // namespace whirlex
