#include "PeltoMaps/Navigation/PeltoNavMapRepresentationView.h"

#include "PeltoMaps/Browsing/PeltoUserTrackingButton.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;

std::shared_ptr<PeltoNavMapRepresentationView> PeltoNavMapRepresentationView::create(const ui::Rect& frame) {
    auto v = ui::makeView<PeltoNavMapRepresentationView>(frame);
    v->setUp();
    return v;
}

PeltoNavMapRepresentationView::PeltoNavMapRepresentationView(const ui::Rect& frame) : View(frame) {}

void PeltoNavMapRepresentationView::setUp() {
    // The inside stays clear: the map under the page is what shows there.
    setBackgroundColor(std::nullopt);
    setClipsToBounds(true);
    setCornerRadius(kFrameCornerRadius);
    frameView_ = ui::View::create(bounds());
    frameView_->setUserInteractionEnabled(false);
    frameView_->setBackgroundColor(std::nullopt);
    frameView_->layer()->setBorderWidth(kFrameLineWidth);
    frameView_->layer()->setBorderColor(ui::Color::white(0.35));
    frameView_->setCornerRadius(kFrameCornerRadius);
    addSubview(frameView_);

    trackingButton_ = ui::ButtonView::create({0, 0, kTrackingButtonSide, kTrackingButtonSide});
    trackingButton_->setBackgroundColor(ui::Color::white(0.1, 0.85));
    trackingButton_->setCornerRadius(kTrackingButtonSide / 2);
    auto arrow = ui::ImageView::create(
        VitraneExtras::_maps_imageNamed("LocationArrowOff-" + PeltoUserTrackingButton::sizeWord(),
                                        float(ui::Screen::main().scale())));
    arrow->setUserInteractionEnabled(false);
    arrow->setContentMode(ui::ContentMode::ScaleAspectFit);
    arrow->setFrame(ui::Rect{0, 0, kTrackingButtonSide, kTrackingButtonSide}.insetBy(7, 7));
    trackingButton_->addSubview(arrow);
    trackingButton_->setHidden(true);
    addSubview(trackingButton_);
}

void PeltoNavMapRepresentationView::setSnapshotView(const ui::ViewPtr& snapshot) {
    if (snapshot_ == snapshot) return;
    if (snapshot_) snapshot_->removeFromSuperview();
    snapshot_ = snapshot;
    if (!snapshot_) return;
    snapshot_->setUserInteractionEnabled(false);
    // Under the frame and the button, where the caller placed it.
    insertSubview(snapshot_, 0);
}

void PeltoNavMapRepresentationView::layoutSubviews() {
    View::layoutSubviews();
    const ui::Rect b = bounds();
    frameView_->setFrame(b);
    trackingButton_->setFrame({b.maxX() - kTrackingButtonMargin - kTrackingButtonSide,
                               b.maxY() - kTrackingButtonMargin - kTrackingButtonSide, kTrackingButtonSide,
                               kTrackingButtonSide});
}

}  // namespace peltomaps
