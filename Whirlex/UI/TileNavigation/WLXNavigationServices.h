#pragma once

// The navigation and app-view components the start-up creates (their behaviour belongs to the
// shell's navigation; here each offers what the start-up calls).

#include <memory>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace whirlex {

class WLXUIOverlayHack : public WLXSharedComponent<WLXUIOverlayHack> {
public:
    static constexpr const char* kComponentName = "WLXUIOverlayHack";
    // Adds the overlay view to the window, once.
    void addMultiplyView(const kestros::ui::WindowPtr& window);
    bool hasOverlay() const { return overlay_ != nullptr; }

private:
    friend class WLXSharedComponent<WLXUIOverlayHack>;
    WLXUIOverlayHack() = default;
    kestros::ui::ViewPtr overlay_;
};

WLX_STARTUP_COMPONENT(WLXUIActivateApplicationViewManager);
WLX_STARTUP_COMPONENT(WLXNavigationLogManager);

// Once during launch, before any application view exists.
void WLXUIApplicationViewControllerInitializeButtonHandler();
bool WLXUIApplicationViewControllerButtonHandlerInitialized();

}  // namespace whirlex
