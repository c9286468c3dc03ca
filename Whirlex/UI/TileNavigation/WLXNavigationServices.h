#pragma once

// The navigation and app-view components the start-up creates (their behaviour belongs to the
// shell's navigation; here each offers what the start-up calls).

#include <memory>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace whirlex {


// Once during launch, before any application view exists.
void WLXUIApplicationViewControllerInitializeButtonHandler();
bool WLXUIApplicationViewControllerButtonHandlerInitialized();

}  // namespace whirlex
