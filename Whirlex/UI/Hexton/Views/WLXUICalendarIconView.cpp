/*
 * Builds a calendar icon view from a live image source and replaces its image each time the source
 * reports a new one. Each image is cropped to a circle before setIcon() gets it; a null image
 * stays null and leaves the view at its current width.
 */
#include "Whirlex/UI/Hexton/Views/WLXUICalendarIconView.h"

#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconGenerator.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

ui::ImagePtr circular(const ui::ImagePtr& image) {
    return image ? WLXUIApplicationIconGenerator::resizeImage(*image, image->size()) : nullptr;
}

}  // namespace

std::shared_ptr<WLXUICalendarIconView> WLXUICalendarIconView::create() {
    auto source = WLXUILiveCalendarIconSource::create();
    auto icon = circular(source->image());
    double w = icon ? icon->size().width : defaultIconSize();
    auto v = ui::makeView<WLXUICalendarIconView>(ui::Rect{0, 0, w, w});
    v->screenSize_ = ui::Screen::main().bounds().size;
    v->isDeletable_ = false;
    v->setCenter({0, 0});
    v->setIcon(icon);
    v->iconSource_ = source;
    // The first image is installed before the delegate is set; later ones arrive through
    // calendarLiveImageSource().
    source->setDelegate(std::static_pointer_cast<WLXUICalendarIconView>(v->shared()));
    return v;
}

void WLXUICalendarIconView::calendarLiveImageSource(WLXUILiveCalendarIconSource&, ui::ImagePtr image) {
    setIcon(circular(image));
}

}  // namespace whirlex
