#include "meshold/InterfaceManager/NETInterfaceManagerNeighbours.h"

#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Managers/NETQualityManager.h"

namespace {

// The watcher as a change handler of the interface and quality managers.
class FallbackWatcherHandler : public NETInterfaceManagerDelegate, public NETQualityManagerDelegate {
public:
    explicit FallbackWatcherHandler(std::weak_ptr<NETCellularFallbackWatcher> watcher) : watcher_(std::move(watcher)) {}
    void handleInterfaceChangeArray(const NETChangeArray&) override {
        if (auto w = watcher_.lock()) w->handleInterfaceChangeArray();
    }
    void handleWiFiAlternateNetworkAdviceLevelChanged(NETQualityManager&, uint32_t newAdviceLevel) override {
        if (auto w = watcher_.lock()) w->handleWiFiAlternateNetworkAdviceLevelChanged(nullptr, newAdviceLevel);
    }

private:
    std::weak_ptr<NETCellularFallbackWatcher> watcher_;
};

}  // namespace

void meshold_interface_manager_install_neighbours() {
    meshold_interface_manager_set_cellular_readers(&cellular_is_roaming, &cellular_radio_is_transmitting);

    cellular_neighbours_t cellular;
    cellular.handleChange = &meshold_connections_handle_change;
    cellular.handleAgentChange = &meshold_connections_handle_agent_change;
    cellular.interfaceManagerCellularChanged = &meshold_interface_manager_cellular_changed;
    cellular.opportunisticInterfaceInUse = [](uint32_t index) { return opportunistic_interface_in_use(int32_t(index)); };
    cellular.checkInterfaceSettings = [] { (void)meshold_privileged_check_interface_settings(nullptr); };
    cellular_set_neighbours(cellular);

    NETCellularFallbackWatcher::Neighbours watcher;
    watcher.currentPrimaryInterface = []() -> std::optional<NETFallbackPrimaryInterface> {
        auto manager = NETInterfaceManager::sharedInterfaceManager();
        auto primary = manager ? manager->primaryInterface() : nullptr;
        if (!primary) return std::nullopt;
        return NETFallbackPrimaryInterface{primary->interfaceName(), primary->type()};
    };
    watcher.registerWithManagers = [](const std::shared_ptr<NETCellularFallbackWatcher>& w) {
        auto handler = std::make_shared<FallbackWatcherHandler>(w);
        if (auto manager = NETInterfaceManager::sharedInterfaceManager()) manager->registerChangeHandler(handler);
        if (auto quality = NETQualityManager::sharedManager()) quality->registerChangeHandler(handler);
    };
    NETCellularFallbackWatcher::setNeighbours(std::move(watcher));
}
