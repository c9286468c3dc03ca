#include "meshold/meshold_wiring.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/InterfaceManager/NETInterfaceManagerNeighbours.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Managers/NETManagersCoreHooks.h"
#include "meshold/Policy/meshold_policy.h"
#include "meshold/Managers/NETMTXManager.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelLocalClient.h"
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

// The relay hands its metrics record to the metrics manager. (The endpoint-list hooks are the
// fetcher's own: NETPandrel::installRelayHooks.)
void installRelayNeighbours() {
    pipenel_set_metrics_reporter([](uint32_t metricID, const std::string& className, const kestros::plist::Value& fields) {
        auto manager = NETMTXManager::sharedMTXManager();
        NETMTXRecord record{className, fields};
        return manager && manager->reportStats(&record, metricID);
    });
}

}  // namespace

void meshold_install_neighbours() {
    trelvo_log_set_interface_name_function(&interfaceNameForLog);
    NETClient::installCoreHooks();
    meshold_managers_install_core_hooks();
    // The cellular module and the fallback watcher meet the interface manager (and the watcher
    // the quality manager's advice).
    meshold_interface_manager_install_neighbours();

    auto& glue = meshold_neighbours();
    glue.managers.power = [] {
        // The relay connections without clients are suspended or cancelled before the system sleeps.
        // Called on the main queue before the sleep is allowed, so it runs directly.
        NETPowerManager::sharedPowerManager()->setSleepHandler(&NETPipenel::sleep);
    };
    installRelayNeighbours();
    glue.relayStopFastFail = &NETPipenel::stopFastFail;
    // The policy manager and then the agent manager, which tells the interface manager of agents.
    glue.managers.policy = &meshold_policy_create_policy_and_agent_managers;
    glue.managers.interface = &meshold_interface_manager_setup;
    glue.managers.dataProtection = &meshold_policy_create_data_protection_manager;
    glue.managers.brisel = &meshold_policy_setup_brisel;
    glue.managers.pools = &NETConnectionPool::setupPools;
    glue.managers.fallbackWatcher = [] { NETCellularFallbackWatcher::sharedWatcher(); };
    glue.managers.proxies = &NETProxyLookup::setupProxies;
    glue.managers.pipenelClients = &NETPipenelLocalClient::setupPipenelClients;
    glue.fallbackWatcherApplicationState = [](const std::string& bundleId, uint64_t state) {
        if (auto watcher = NETCellularFallbackWatcher::sharedWatcher())
            watcher->handleApplicationStateChangeForBundleID(bundleId.empty() ? nullptr : bundleId.c_str(),
                                                             uint32_t(state));
    };
    glue.info.cellular = textOf(&cellular_copy_description);
    glue.info.interfaceManager = [] {
        auto manager = NETInterfaceManager::sharedInterfaceManager();
        return manager ? manager->privateDescription() + "\n" : std::string();
    };
    glue.info.systemConfiguration = textOf(&pvn_copy_state_description);
    glue.info.power = [] { return descriptionOf(NETPowerManager::sharedPowerManager()); };
    glue.info.dataProtection = &meshold_policy_data_protection_section;
    glue.info.fallbackWatcher = [] { return descriptionOf(NETCellularFallbackWatcher::sharedWatcher()); };
    glue.info.pandrel = &NETPandrel::getStateDump;
    NETPandrel::installRelayHooks();
    glue.endpointListStop = &NETPandrel::stopShared;
    glue.info.pools = &NETConnectionPool::getPoolDump;
    glue.info.pipenel = &NETPipenel::getStateDump;
}
