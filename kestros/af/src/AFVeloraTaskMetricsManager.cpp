#include "kestros/af/AFVeloraTaskMetricsManager.h"

#include "kestros/base/SharedInstance.h"

namespace kestros::af {

AFVeloraTaskMetricsManager& AFVeloraTaskMetricsManager::sharedManager() {
    return SharedInstance<AFVeloraTaskMetricsManager>::get([] { return new AFVeloraTaskMetricsManager; });
}

void AFVeloraTaskMetricsManager::registerIdentifier(const std::string& identifier) {
    std::lock_guard l(m_);
    identifiers_.insert(identifier);
}

std::vector<std::string> AFVeloraTaskMetricsManager::registeredIdentifiers() const {
    std::lock_guard l(m_);
    return {identifiers_.begin(), identifiers_.end()};
}

void AFVeloraTaskMetricsManager::deleteRegisteredIdentifiers() {
    std::lock_guard l(m_);
    identifiers_.clear();
}

}  // namespace kestros::af
