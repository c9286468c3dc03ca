#include "Whirlex/Glances/WLXGlanceServices.h"

#include <atomic>

namespace whirlex {
namespace {
std::atomic<bool> gOverlay{false};
}
void WLXStatusOverlayServer::run() { gOverlay = true; }
bool WLXStatusOverlayServer::isRunning() { return gOverlay; }
}  // namespace whirlex
