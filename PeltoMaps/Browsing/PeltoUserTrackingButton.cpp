/*
 * Dresses the tracking button in the app's artwork in two stages: initWithFrame supplies the white
 * arrows, and buttonWithUserTrackingView calls it, attaches the result to the map view and adds
 * tint and background. Picture names are put together from the screen's variant when the button is
 * made, so a later change of variant does not reach a button that exists.
 */
#include "PeltoMaps/Browsing/PeltoUserTrackingButton.h"

#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace ui = kestros::ui;

namespace {

ui::ImagePtr artwork(const std::string& base) {
    return VitraneExtras::_maps_imageNamed(base + "-" + PeltoUserTrackingButton::sizeWord(), float(ui::Screen::main().scale()));
}

// The arrows are drawn white over the tinted background; a launch image would show them clear,
// but this app never renders one.
ui::ImagePtr arrow(const std::string& base) {
    // Missing artwork gives null here, and initWithFrame hands that null on as the image.
    auto image = artwork(base);
    if (!image) return nullptr;
    // AlwaysOriginal keeps the white; a template image would take the button's blue tint.
    return image->filledWithColor(ui::Color::white(1))->withRenderingMode(ui::ImageRenderingMode::AlwaysOriginal);
}

}  // namespace

std::string PeltoUserTrackingButton::sizeWord() {
    return ui::Screen::main().variant() == ui::DeviceVariant::Compact ? "compact" : "regular";
}

std::shared_ptr<PeltoUserTrackingButton> PeltoUserTrackingButton::initWithFrame(const ui::Rect& frame) {
    auto button = ui::makeView<PeltoUserTrackingButton>(frame);
    button->setImageForUserTrackingMode(arrow("LocationArrowOff"), kestros::maps::kUserTrackingModeNone, ui::ControlState::Normal);
    button->setImageForUserTrackingMode(arrow("LocationArrowOn"), kestros::maps::kUserTrackingModeFollow, ui::ControlState::Normal);
    return button;
}

std::shared_ptr<PeltoUserTrackingButton> PeltoUserTrackingButton::buttonWithUserTrackingView(const kestros::maps::MapViewPtr& view) {
    auto button = attach(initWithFrame(ui::Rect{0, 0, 30, 30}), view);
    button->setTintColor(PeltoTheme::peltoBlue().withAlpha(0.85));
    button->setSelectsWhenTracking(false);
    if (auto background = artwork("LocationButton")) {
        button->setBackgroundImage(background->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate), ui::ControlState::Normal);
    }
    return button;
}

}  // namespace peltomaps
