#pragma once

// Controller, screen, image-view and press helpers the app's screens share. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "kestros/ui/Label.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace peltomaps::VitraneExtras {

// The window of the controller's view; else of the first controller down its chain of presented
// controllers whose view has one; nullptr when none has.
std::shared_ptr<kestros::ui::Window> _maps_containingWindow(const kestros::ui::ViewControllerPtr& controller);
// The bottom of the navigation stack, nullptr when it is empty.
kestros::ui::ViewControllerPtr rootViewController(const kestros::ui::NavigationController& navigation);
// Form sheet: this device is never a tablet, whose compact style would be the popover.
int64_t _maps_compactPresentationStyle();
// Whether the screen is the in-car display; the wrist screen never is.
bool mapsIsIronel(const kestros::ui::Screen& screen);
// The named image for the screen of the view's window (every window is on the main screen).
void _maps_setImageNamed(kestros::ui::ImageView& imageView, const std::string& name);

// Drops the presses of the type; result hears the rest only when a press remains.
template <class Press, class Type>
void _filterPressesByRemovingPressesOfType(const std::vector<Press>& presses, Type type,
                                           const std::function<void(const std::vector<Press>&)>& result) {
    std::vector<Press> remaining;
    for (const auto& press : presses)
        if (press.type != type) remaining.push_back(press);
    if (result && !remaining.empty()) result(remaining);
}

}  // namespace peltomaps::VitraneExtras
