/*
 * Connects the modules through callbacks: the cellular module's roaming and transmitting readers
 * go to the interface manager, a filled set of handlers goes back to the cellular module, and the
 * fallback watcher gets a query for the current primary interface. Nothing here asks for interface
 * state itself; the calls happen later, when a module uses its callback.
 */
#include "meshold/InterfaceManager/NETInterfaceManagerNeighbours.h"

#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Kernel/meshold_kernel.h"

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
        // The manager is looked up on each call, not captured, so installing this callback does
        // not create the instance. No manager and no primary interface both give nullopt.
        auto manager = NETInterfaceManager::sharedInterfaceManager();
        auto primary = manager ? manager->primaryInterface() : nullptr;
        if (!primary) return std::nullopt;
        return NETFallbackPrimaryInterface{primary->interfaceName(), primary->type()};
    };
    NETCellularFallbackWatcher::setNeighbours(std::move(watcher));
}
