#include "Whirlex/UI/TileNavigation/WLXNavigationServices.h"

#include <atomic>

#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"

namespace whirlex {

using namespace kestros;

namespace {
std::atomic<bool> gButtonHandler{false};
}
void WLXUIApplicationViewControllerInitializeButtonHandler() {
    WLXUIApplicationViewController::initializeButtonHandler();
    gButtonHandler = true;
}
bool WLXUIApplicationViewControllerButtonHandlerInitialized() { return gButtonHandler; }

}  // namespace whirlex
