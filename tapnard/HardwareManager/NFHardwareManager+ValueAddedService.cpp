// The hardware manager's side of host card emulation: the manager of the host applets and the
// value-added service sessions that are its applets.
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"

namespace tapnard {

std::shared_ptr<NFHostCardEmulationManager> NFHardwareManager::hostCardEmulationManager() {
    std::call_once(hostCardEmulationManagerOnce_, [this] {
        std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
        hostCardEmulationManager_ = NFHostCardEmulationManager::init([weak](bool enabled) {
            auto self = weak.lock();
            return self && self->setHostEmulationEnabled(enabled);
        });
    });
    return hostCardEmulationManager_;
}

bool NFHardwareManager::_currentSessionIsReadyForPayment() const {
    // No contactless payment session runs here yet: a reader is never offered payment.
    return false;
}

}  // namespace tapnard
