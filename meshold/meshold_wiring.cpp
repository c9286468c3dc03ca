#include "meshold/meshold_wiring.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "meshold/Broker/NETClient.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Managers/NETManagersCoreHooks.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

namespace {

// A malloc'd dump as a section of the information text.
std::function<std::string()> textOf(char* (*dump)()) {
    return [dump] {
        char* text = dump();
        std::string out = text ? text : "";
        free(text);
        return out;
    };
}

template <class Manager>
std::string descriptionOf(const std::shared_ptr<Manager>& manager) {
    return manager ? manager->privateDescription() : std::string();
}

const char* interfaceNameForLog(unsigned index, char* buffer) {
    // The log's buffers hold a kernel interface name and its terminator.
    return interface_name_for_index(index, buffer, 17);
}

// The quality manager's advice reaches the fallback watcher; the watcher may be gone first.
class FallbackWatcherQualityAdapter : public NETQualityManagerDelegate {
public:
    explicit FallbackWatcherQualityAdapter(std::weak_ptr<NETCellularFallbackWatcher> watcher)
        : watcher_(std::move(watcher)) {}
    void handleWiFiAlternateNetworkAdviceLevelChanged(NETQualityManager& manager, uint32_t newAdviceLevel) override {
        if (auto watcher = watcher_.lock()) watcher->handleWiFiAlternateNetworkAdviceLevelChanged(&manager, newAdviceLevel);
    }

private:
    std::weak_ptr<NETCellularFallbackWatcher> watcher_;
};

void installCellularNeighbours() {
    cellular_neighbours_t n;
    n.handleChange = &meshold_connections_handle_change;
    n.handleAgentChange = &meshold_connections_handle_agent_change;
    n.opportunisticInterfaceInUse = [](uint32_t ifIndex) { return opportunistic_interface_in_use(int32_t(ifIndex)); };
    n.checkInterfaceSettings = [] { (void)meshold_privileged_check_interface_settings(nullptr); };
    n.nameToIndex = &interface_index_for_name;
    cellular_set_neighbours(n);
}

void installFallbackWatcherNeighbours() {
    NETCellularFallbackWatcher::Neighbours n;
    n.registerWithManagers = [](const std::shared_ptr<NETCellularFallbackWatcher>& watcher) {
        if (auto quality = NETQualityManager::sharedManager())
            quality->registerChangeHandler(std::make_shared<FallbackWatcherQualityAdapter>(watcher));
    };
    NETCellularFallbackWatcher::setNeighbours(std::move(n));
}

}  // namespace

void meshold_install_neighbours() {
    trelvo_log_set_interface_name_function(&interfaceNameForLog);
    NETClient::installCoreHooks();
    meshold_managers_install_core_hooks();
    installCellularNeighbours();
    installFallbackWatcherNeighbours();

    auto& glue = meshold_neighbours();
    glue.managers.power = [] { NETPowerManager::sharedPowerManager(); };
    glue.managers.fallbackWatcher = [] { NETCellularFallbackWatcher::sharedWatcher(); };
    glue.fallbackWatcherApplicationState = [](const std::string& bundleId, uint64_t state) {
        if (auto watcher = NETCellularFallbackWatcher::sharedWatcher())
            watcher->handleApplicationStateChangeForBundleID(bundleId.empty() ? nullptr : bundleId.c_str(),
                                                             uint32_t(state));
    };
    glue.info.cellular = textOf(&cellular_copy_description);
    glue.info.systemConfiguration = textOf(&pvn_copy_state_description);
    glue.info.power = [] { return descriptionOf(NETPowerManager::sharedPowerManager()); };
    glue.info.fallbackWatcher = [] { return descriptionOf(NETCellularFallbackWatcher::sharedWatcher()); };
}
