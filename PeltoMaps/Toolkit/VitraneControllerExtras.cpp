/*
 * Answers small questions about controllers, screens and image views for the app's screens,
 * holding no state of its own.
 */
#include "PeltoMaps/Toolkit/VitraneControllerExtras.h"

#include "PeltoMaps/Toolkit/VitraneImageExtras.h"

namespace peltomaps::VitraneExtras {

std::shared_ptr<kestros::ui::Window> _maps_containingWindow(const kestros::ui::ViewControllerPtr& controller) {
    // A presentation chain is a few controllers deep; the bound only guards against a cycle.
    constexpr int kMaxChain = 64;
    auto current = controller;
    for (int i = 0; current && i < kMaxChain; ++i) {
        // The controller's own view is tried before anything it presents, so the nearest window
        // wins. A null controller skips the loop and gives nullptr.
        if (auto window = current->view()->window()) return window;
        current = current->presentedViewController();
    }
    return nullptr;
}

kestros::ui::ViewControllerPtr rootViewController(const kestros::ui::NavigationController& navigation) {
    const auto& stack = navigation.viewControllers();
    return stack.empty() ? nullptr : stack.front();
}

int64_t _maps_compactPresentationStyle() { return kestros::ui::kModalPresentationFormSheet; }

bool mapsIsIronel(const kestros::ui::Screen&) { return false; }

void _maps_setImageNamed(kestros::ui::ImageView& imageView, const std::string& name) {
    // Passing the main screen's address selects the toolkit's own lookup, not the cache in the
    // image helpers. A name that is not found hands nullptr to setImage.
    imageView.setImage(_maps_imageNamedForScreen(name, &kestros::ui::Screen::main()));
}

}  // namespace peltomaps::VitraneExtras
