/*
 * Toggles a map between following the user and not, and picks its image from the map's current
 * mode. Images are kept by mode and control state, backgrounds by state alone, and a lookup with
 * no entry gives null. The mode is read from the map at each use, so the button stores no copy
 * that could fall out of step.
 */
#include "kestros/maps/UserTrackingButton.h"

namespace kestros::maps {

std::shared_ptr<UserTrackingButton> UserTrackingButton::buttonWithUserTrackingView(const MapViewPtr& mapView) {
    return attach(ui::makeView<UserTrackingButton>(ui::Rect{0, 0, 30, 30}), mapView);
}

UserTrackingButton::UserTrackingButton(const ui::Rect& frame) : View(frame) {}

void UserTrackingButton::setBackgroundImage(ui::ImagePtr image, ui::ControlState state) {
    backgrounds_[static_cast<int>(state)] = std::move(image);
}

ui::ImagePtr UserTrackingButton::backgroundImage(ui::ControlState state) const {
    auto it = backgrounds_.find(static_cast<int>(state));
    return it == backgrounds_.end() ? nullptr : it->second;
}

void UserTrackingButton::setImageForUserTrackingMode(ui::ImagePtr image, int mode, ui::ControlState state) {
    images_[{mode, static_cast<int>(state)}] = std::move(image);
}

ui::ImagePtr UserTrackingButton::imageForUserTrackingMode(int mode, ui::ControlState state) const {
    auto it = images_.find({mode, static_cast<int>(state)});
    return it == images_.end() ? nullptr : it->second;
}

ui::ImagePtr UserTrackingButton::currentImage() const {
    auto map = mapView();
    // Without a map the button shows the image for the mode that follows nothing.
    return imageForUserTrackingMode(map ? map->userTrackingMode() : kUserTrackingModeNone, ui::ControlState::Normal);
}

// Each mode but none leads back to none, so one tap also switches off a mode other than plain
// following.
void UserTrackingButton::tap() {
    auto map = mapView();
    if (!map) return;
    // Following turns off when it is on; otherwise the map starts following.
    const int next = map->userTrackingMode() == kUserTrackingModeNone ? kUserTrackingModeFollow : kUserTrackingModeNone;
    map->setUserTrackingModeFromTrackingButton(next, true);
}

void UserTrackingButton::touchesEnded(const std::vector<ui::Touch>& t) {
    View::touchesEnded(t);
    tap();
}

}  // namespace kestros::maps
