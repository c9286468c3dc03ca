#include "Whirlex/UI/TileNavigation/WLXNavigationServices.h"

#include <atomic>

namespace whirlex {

using namespace kestros;

namespace {
std::atomic<bool> gButtonHandler{false};
}
void WLXUIApplicationViewControllerInitializeButtonHandler() { gButtonHandler = true; }
bool WLXUIApplicationViewControllerButtonHandlerInitialized() { return gButtonHandler; }

}  // namespace whirlex
