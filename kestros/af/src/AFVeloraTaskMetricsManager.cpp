#include "kestros/af/AFVeloraTaskMetricsManager.h"

#include <utility>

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

void AFVeloraTaskMetricsManager::setMetricsForPreviousPunchout(std::optional<plist::Value> metrics) {
    std::lock_guard l(m_);
    previousPunchoutMetrics_ = std::move(metrics);
}

void AFVeloraTaskMetricsManager::retrieveMetricsFromPreviousPunchout(
    const std::function<void(std::optional<plist::Value>)>& completion) {
    std::optional<plist::Value> metrics;
    {
        std::lock_guard l(m_);
        metrics = std::exchange(previousPunchoutMetrics_, std::nullopt);
    }
    if (completion) completion(std::move(metrics));
}

}  // namespace kestros::af
