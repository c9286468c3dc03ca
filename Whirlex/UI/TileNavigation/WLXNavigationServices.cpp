#include "Whirlex/UI/TileNavigation/WLXNavigationServices.h"

#include <atomic>

namespace whirlex {

using namespace kestros;

void WLXUIOverlayHack::addMultiplyView(const ui::WindowPtr& window) {
    if (overlay_ || !window) return;
    overlay_ = ui::View::create(window->bounds());
    overlay_->setUserInteractionEnabled(false);
    window->addSubview(overlay_);
}

namespace {
std::atomic<bool> gButtonHandler{false};
}
void WLXUIApplicationViewControllerInitializeButtonHandler() { gButtonHandler = true; }
bool WLXUIApplicationViewControllerButtonHandlerInitialized() { return gButtonHandler; }

}  // namespace whirlex
